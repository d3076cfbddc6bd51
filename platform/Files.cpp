/*
 * Thin POSIX wrappers that create, remove and inspect files and report the result as a bool or an
 * errno value. RemoveFile counts a file that is already missing as removed, and MaxFileNameLength
 * uses NAME_MAX when pathconf gives no usable limit.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

int CreateFileExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The errno is read at once, before close can change it.
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool IsRegularFileOrMissing(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

int MaxFileNameLength(const std::string& folder) {
  const long length = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return length > 0 && length < INT_MAX ? static_cast<int>(length) : NAME_MAX;
}
