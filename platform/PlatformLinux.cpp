/*
 * Implements TPlatform for Linux. Folders come from environment variables, the XDG configuration
 * and the passwd entry of the effective user. Desktop actions run xdg-open or systemctl through
 * posix_spawnp without waiting. Thread priority is set with pthread scheduling policies and
 * per-thread niceness, and every environment access shares one mutex. The build must supply the
 * four version macros.
 */
#include "platform/PlatformLinux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"

#if !defined(ONDREL_VERSION_MAJOR) || !defined(ONDREL_VERSION_MINOR) || \
    !defined(ONDREL_VERSION_RELEASE) || !defined(ONDREL_VERSION_BUILD)
#error "The build must define ONDREL_VERSION_MAJOR, _MINOR, _RELEASE and _BUILD"
#endif

// Passed to posix_spawnp so the child gets this process's current environment.
extern char** environ;

namespace {

const char* const KProgramFolderName = "ondrelxvidconverter";
const char* const KOutputFolderName = "videoconverter";

// getenv and setenv race with each other; every access from this library goes through here.
std::mutex& EnvMutex() {
  // Shared by EnvValue, SetEnv and SpawnDetached.
  static std::mutex mutex;
  return mutex;
}

std::string EnvValue(const std::string& name) {
  std::lock_guard lock(EnvMutex());
  const char* value = std::getenv(name.c_str());
  // An unset variable and one set to "" look the same to callers.
  return value != nullptr ? value : "";
}

struct TUserEntry {
  std::string Name;
  std::string Home;
};

std::optional<TUserEntry> EffectiveUser() {
  // The buffer starts at 16 KiB and doubles on ERANGE until it reaches 1 MiB; beyond that, or when
  // no entry exists for the uid, the result is nullopt.
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    passwd entry {};
    passwd* found = nullptr;
    const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return TUserEntry{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : ""};
  }
}

std::string HomeFolder() {
  // $HOME wins over the passwd entry; only an empty or unset value falls back to it.
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  const auto user = EffectiveUser();
  // When both are unknown this is "", and JoinPath then gives root-based paths such as "/.config".
  return user ? user->Home : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // JoinPath("/home/u/", "x") gives "/home/u/x", and JoinPath("/", "x") gives "/x".
  return WithoutTrailingSlash(folder) + "/" + name;
}

std::string ConfigHome() {
  const std::string xdg = EnvValue("XDG_CONFIG_HOME");
  // The XDG rules say a relative value is invalid and must be ignored.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  return JoinPath(HomeFolder(), ".config");
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// A shell word as user-dirs.dirs writes it: "quoted with \ escapes" or bare up to a blank.
std::string ShellWord(std::string_view text) {
  std::string word;
  // A bare word ends at the first blank, or at the end of the text.
  if (text.empty() || text.front() != '"') return std::string(text.substr(0, text.find_first_of(" \t")));
  for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
    // A backslash takes the next character literally; a missing closing quote takes the rest of
    // the line.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    word += text[i];
  }
  return word;
}

std::optional<std::string> ExpandHome(const std::string& value, const std::string& home) {
  // "$HOME" must be followed by the end or a '/', so "$HOMEDIR/x" is not expanded and, not being
  // absolute, gives nullopt.
  for (const std::string_view var : {"$HOME", "${HOME}"}) {
    if (value.starts_with(var) && (value.size() == var.size() || value[var.size()] == '/'))
      return WithoutTrailingSlash(home) + value.substr(var.size());
  }
  if (value.starts_with('/')) return value;
  return std::nullopt;  // relative entries are not valid there
}

// The value of an XDG_VIDEOS_DIR="$HOME/Videos" line, or nothing for any other line.
std::optional<std::string> VideosEntry(std::string_view line, const std::string& home) {
  constexpr std::string_view key = "XDG_VIDEOS_DIR";
  line = TrimBlanks(line);
  // The key is matched as a prefix; "XDG_VIDEOS_DIRS=..." is still rejected by the '=' check
  // below.
  if (!line.starts_with(key)) return std::nullopt;
  line = TrimBlanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  return ExpandHome(ShellWord(TrimBlanks(line.substr(1))), home);
}

std::optional<std::string> VideosFromUserDirs(const std::string& home) {
  std::string text;
  // The file is read up to 1 MiB; an unreadable or missing file gives nullopt, so VideosFolder
  // uses ~/Videos.
  if (ReadWholeFile(JoinPath(ConfigHome(), "user-dirs.dirs"), text, 1 << 20) != TReadResult::rrOk)
    return std::nullopt;
  std::optional<std::string> result;
  std::string_view rest = text;
  while (!rest.empty()) {  // like the shell that sources the file, the last entry wins
    const std::size_t end = rest.find('\n');
    if (auto entry = VideosEntry(rest.substr(0, end), home)) result = std::move(entry);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return result;
}

std::string VideosFolder() {
  // The environment value is used as given, with no expansion or checks.
  const std::string fromEnv = EnvValue("XDG_VIDEOS_DIR");
  if (!fromEnv.empty()) return fromEnv;
  const std::string home = HomeFolder();
  if (auto fromFile = VideosFromUserDirs(home)) return *fromFile;
  return JoinPath(home, "Videos");
}

std::string ExecutablePath() {
  std::string buffer(256, '\0');
  // readlink writes no terminator and truncates silently, so a result that fills the buffer is
  // retried with double the size, up to 64 KiB.
  while (buffer.size() <= (1u << 16)) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string ParentFolder(const std::string& path) {
  std::string trimmed = WithoutTrailingSlash(path);
  // Examples: "/a/b" gives "/a", "/a" gives "/", "a" gives ".", and "/" gives "/".
  if (trimmed.empty()) return "/";
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

std::string TLinuxPlatform::DataFolder() const {
  const std::string fromEnv = EnvValue("ONDREL_DATA_DIR");
  // The trailing '/' is added to keep the folder rule for DataFolder.
  if (!fromEnv.empty()) return fromEnv.back() == '/' ? fromEnv : fromEnv + "/";
  return JoinPath(ConfigHome(), KProgramFolderName) + "/";
}

std::string TLinuxPlatform::ProgramFolder() const {
  const std::string executable = ExecutablePath();
  const std::size_t slash = executable.rfind('/');
  // The slash is kept, and the result is empty when the executable path is unknown.
  return slash == std::string::npos ? std::string() : executable.substr(0, slash + 1);
}

std::string TLinuxPlatform::DefaultOutputFolder() const {
  return JoinPath(VideosFolder(), KOutputFolderName);
}

std::string TLinuxPlatform::FallbackOutputFolder() const {
  return JoinPath(HomeFolder(), KOutputFolderName);
}

// Asks the installed platform, not this class: tests give their own folders.
std::string UsableOutputFolder() {
  TPlatform& platform = Platform();
  const auto usable = [&](const std::string& folder) {
    // A folder counts as usable only when it exists afterwards and a file can be created and
    // removed in it.
    return !folder.empty() && platform.ForceDirectories(folder) && platform.CreateAndDeleteTempFile(folder);
  };
  const std::string folder = platform.DefaultOutputFolder();
  if (usable(folder)) return folder;
  const std::string fallback = platform.FallbackOutputFolder();
  // Called only to create the fallback; the result is ignored.
  usable(fallback);
  return fallback;
}

bool TLinuxPlatform::CreateAndDeleteTempFile(const std::string& folder) const {
  if (folder.empty()) return false;
  std::string path = JoinPath(folder, "DAXXXXXX");
  // mkostemp replaces the six X's to make a new unique name and creates the file exclusively.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool closed = close(fd) == 0;
  const bool removed = unlink(path.c_str()) == 0;
  // Both the close and the unlink must succeed.
  return closed && removed;
}

std::string TLinuxPlatform::LoginUserName() const {
  const auto user = EffectiveUser();
  return user ? user->Name : std::string();
}

bool TLinuxPlatform::IsCdRom(const std::string& folder) const {
  // An empty folder is probed as the current directory.
  std::string probe = folder.empty() ? "." : folder;
  for (;;) {
    struct statfs info {};
    // A path that does not exist yet is judged by its nearest existing parent.
    if (statfs(probe.c_str(), &info) == 0)
      return info.f_type == ISOFS_SUPER_MAGIC || info.f_type == UDF_SUPER_MAGIC;
    std::string parent = ParentFolder(probe);
    // ParentFolder returns its input only for "/" and ".", which ends the walk.
    if (parent == probe) return false;
    probe = std::move(parent);
  }
}

namespace {

class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&FAttr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child must not inherit our blocked or ignored signals, nor our session: it is a
    // desktop program that outlives us and must not get our terminal's Ctrl+C.
    posix_spawnattr_setsigmask(&FAttr, &none);
    // Every signal is reset to its default disposition in the child.
    posix_spawnattr_setsigdefault(&FAttr, &all);
    // POSIX_SPAWN_SETSID puts the child in a new session, away from our terminal.
    posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttr); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &FAttr; }

 private:
  posix_spawnattr_t FAttr;
};

void ReapInBackground(pid_t pid) {
  try {
    // The detached thread waits so the exited child does not remain a zombie, and it retries when
    // interrupted.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; the start still succeeded.
  }
}

// Starts args[0], searched in PATH, with args as its argument vector (no shell involved)
// and does not wait for it.
bool SpawnDetached(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv points into the strings of args, which live until the function returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const TSpawnAttributes attributes;
  pid_t pid = 0;
  int rc = 0;
  {
    std::lock_guard lock(EnvMutex());  // posix_spawnp reads PATH and environ
    // No file actions are passed, so the child inherits our open descriptors except those marked
    // close-on-exec.
    rc = posix_spawnp(&pid, argv[0], nullptr, attributes.Get(), argv.data(), environ);
  }
  if (rc != 0) return false;
  ReapInBackground(pid);
  return true;
}

}  // namespace

bool TLinuxPlatform::OpenFolder(const std::string& path) {
  // For example, "-x" is passed as "./-x".
  if (path.empty()) return false;
  // xdg-open would take a leading '-' as an option.
  return SpawnDetached({"xdg-open", path.front() == '-' ? "./" + path : path});
}

bool TLinuxPlatform::OpenUrl(const std::string& url) {
  // A URL cannot be prefixed the way a path can, so one starting with '-' is refused.
  if (url.empty() || url.front() == '-') return false;
  return SpawnDetached({"xdg-open", url});
}

bool TLinuxPlatform::Shutdown(bool force) {
  // Only the exact value "1" suppresses the shutdown.
  if (EnvValue("ONDREL_NO_SHUTDOWN") == "1") {
    std::fputs("shutdown requested (ONDREL_NO_SHUTDOWN=1)\n", stderr);
    return true;
  }
  std::vector<std::string> args{"systemctl", "poweroff"};
  if (force) args.push_back("--force");
  // True means systemctl was started, not that the power-off happened.
  return SpawnDetached(std::move(args));
}

namespace {

bool SetThreadPolicy(int policy) {
  sched_param param {};
  // SCHED_OTHER and SCHED_IDLE accept only static priority 0.
  param.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// On Linux the niceness of a thread id affects that thread only.
bool SetThreadNice(int nice) {
  // PRIO_PROCESS with a thread id sets the niceness of that one thread.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

// The niceness goes first: leaving SCHED_IDLE is checked against the current niceness.
bool SetNormalPolicy(int nice) {
  const bool niced = SetThreadNice(nice);
  // Both steps run even when the first fails; the result is true only when both succeed.
  const bool scheduled = SetThreadPolicy(SCHED_OTHER);
  return niced && scheduled;
}

}  // namespace

bool TLinuxPlatform::SetCurrentThreadPriority(TThreadPriority priority) {
  switch (priority) {
    // SCHED_IDLE is set without touching the niceness.
    case TThreadPriority::tpIdle: return SetThreadPolicy(SCHED_IDLE);
    // Niceness 19 is the weakest normal level; tpLower uses 10 and tpNormal uses 0.
    case TThreadPriority::tpLowest: return SetNormalPolicy(19);
    case TThreadPriority::tpLower: return SetNormalPolicy(10);
    case TThreadPriority::tpNormal: return SetNormalPolicy(0);
  }
  // Reached only for a value outside the enumerators.
  return false;
}

int TLinuxPlatform::ProcessorCount() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread's mask.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // hardware_concurrency may return 0, which max turns into 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

TProgramVersion TLinuxPlatform::ProgramVersion() const {
  // The #error above guarantees that all four macros exist.
  return {ONDREL_VERSION_MAJOR, ONDREL_VERSION_MINOR, ONDREL_VERSION_RELEASE, ONDREL_VERSION_BUILD};
}

std::string TLinuxPlatform::GetEnv(const std::string& name) const {
  return EnvValue(name);
}

bool TLinuxPlatform::SetEnv(const std::string& name, const std::string& value) {
  // An empty name or one containing '=' is refused before the lock is taken.
  if (name.empty() || name.find('=') != std::string::npos) return false;
  std::lock_guard lock(EnvMutex());
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool TLinuxPlatform::FileExists(const std::string& path) const {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool TLinuxPlatform::DirectoryExists(const std::string& path) const {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool TLinuxPlatform::ForceDirectories(const std::string& path) {
  const std::string target = WithoutTrailingSlash(path);
  // target is empty only for "" or all slashes; DirectoryExists then gives true for "/" and false
  // for "".
  if (target.empty()) return DirectoryExists(path);  // "" is nothing, "/" is the root
  // Failures on the way show in the final check; a concurrent creator is fine.
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1))
    mkdir(target.substr(0, slash).c_str(), 0777);
  // The loop above calls mkdir for each prefix after the leading slash, so "/a/b/c" tries "/a",
  // "/a/b" and then this full path; "a/b" tries "a" first. Errors such as EEXIST are ignored.
  mkdir(target.c_str(), 0777);
  // Only this check decides the result, so a folder made concurrently by another creator still
  // counts.
  return DirectoryExists(target);
}
