#include "conversion/run/OutputNaming.h"

#include <cerrno>

#include "platform/Files.h"
#include "platform/Platform.h"

bool TOutputNameReserver::IsReserved(const std::string& path) const {
  std::lock_guard lock(FMutex);
  return FNames.count(path) != 0;
}

bool TOutputNameReserver::Reserve(const std::string& path) {
  std::lock_guard lock(FMutex);
  return FNames.insert(path).second;
}

void TOutputNameReserver::Clear() {
  std::lock_guard lock(FMutex);
  FNames.clear();
}

namespace {

// The file name without its folder and without its last extension ("a.b.avi" gives "a.b").
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// Cuts `name` to at most `bytes` bytes without splitting a UTF-8 character.
std::string CutName(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void EnsureOutputFolder(TSettingsStore& settings, const std::string& folder, const TRunPrompts& prompts) {
  const std::string usable =
      CreateFolderOrDefault(folder, [&](const std::string& text) { prompts.Warning("Warning", text); });
  if (usable != folder) settings.SetOutPutDir(usable);
}

}  // namespace

std::string MakeOutputFileName(TSettingsStore& settings, const std::string& sourcePath, const std::string& suffix,
                               TOutputNameReserver* run, const TRunPrompts& prompts) {
  std::string folder = settings.OutPutDir();
  EnsureOutputFolder(settings, folder, prompts);
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string name = BaseName(sourcePath);
  const size_t longest = static_cast<size_t>(MaxFileNameLength(folder));

  // A folder of that name blocks the file as much as a file does. In a run the name is taken
  // on disk by creating the file, in one step with the test, so another run or another program
  // converting into the same folder never writes the same file.
  for (int n = 0;; ++n) {
    const std::string tail = (n == 0 ? std::string("_(new)") : "_(new_" + std::to_string(n) + ")") + suffix;
    // A source name that fills the file system's limit still gets its suffix and extension.
    const std::string candidate = folder + CutName(name, longest > tail.size() ? longest - tail.size() : 0) + tail;
    if (Platform().FileExists(candidate) || Platform().DirectoryExists(candidate)) continue;
    if (!run) return candidate;
    if (run->IsReserved(candidate)) continue;
    const int error = CreateFileExclusive(candidate);
    if (error == EEXIST) continue;
    // Any other failure (no permission, no space) is the job's to report when it opens the file.
    if (!run->Reserve(candidate)) continue;
    return candidate;
  }
}
