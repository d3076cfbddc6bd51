/*
 * Checks TLinuxPlatform and the Platform() accessor. It covers folders derived from the
 * environment and user-dirs.dirs, file and folder probes, environment variables, starting
 * xdg-open, the shutdown guard, per-thread priority and the version string. TEnvGuard scopes each
 * environment change, and TFakeProgramFolder replaces PATH with recording scripts, so started
 * programs leave their arguments in files. ChildCount scans /proc to show every started child was
 * reaped. Platform-wide calls such as UsableOutputFolder are routed to a TFakePlatform through
 * TPlatformOverride.
 */
#include "platform/Platform.h"
#include "platform/PlatformLinux.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "PlatformTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TOptText = std::optional<std::string>;

// Home folder from the password database for the effective user, with trailing slashes removed;
// empty when there is no entry.
std::string PasswordHome() {
  const passwd* entry = getpwuid(geteuid());
  std::string home = entry ? entry->pw_dir : "";
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

// Processes whose parent is this one, zombies included.
int ChildCount() {
  // Returns -1 when /proc cannot be listed.
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = readdir(proc)) {
    // Numeric entries in /proc are process ids.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;  // only process ids
    const std::string stat = ReadTextFile(std::string("/proc/") + entry->d_name + "/stat");
    // The command name in parentheses may contain spaces or ')', so fields are parsed after the
    // last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    // After the name come the state letter and then the parent process id.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

template <class TCondition>
bool WaitFor(TCondition condition) {
  // Polls every 10 ms for up to 10 s and checks once more after the deadline, so a condition that
  // turns true at the last moment still counts.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A folder that stands in for PATH: it holds scripts named like the programs the platform
// starts, each recording its arguments, so no real desktop program or shutdown can be reached.
class TFakeProgramFolder {
 public:
  void Add(const std::string& program) {
    const std::string script = FDir / program;
    // The script writes the argument count and then each argument on its own line into
    // <program>.args, and creates <program>.done only afterwards, so .done means .args is
    // complete.
    WriteTextFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + FDir.Path() + "/" + program +
                              ".args'\n: > '" + FDir.Path() + "/" + program + ".done'\n");
    ::chmod(script.c_str(), 0755);
  }
  // The argument lines of the recorded call (count first), or nullopt when there was none.
  TOptText Arguments(const std::string& program) const {
    // Waits for .done and gives nullopt when it does not appear within the timeout.
    if (!WaitFor([&] { return std::filesystem::exists(FDir / (program + ".done")); })) return std::nullopt;
    return ReadTextFile(FDir / (program + ".args"));
  }
  bool WasCalled(const std::string& program) const {
    // Checks without waiting, so a call whose script has not run yet is not seen.
    return std::filesystem::exists(FDir / (program + ".args"));
  }
  const std::string& Path() const { return FDir.Path(); }

 private:
  TTempDir FDir;
};

}  // namespace

TEST(PlatformFolders, DataFolderFollowsTheEnvironment) {
  struct TCase {
    TOptText DataDir, ConfigHome, Home;
    std::string Expected;
  };
  // A non-empty data variable wins and ends in exactly one slash. An empty one counts as unset,
  // then an absolute XDG_CONFIG_HOME is used, and a relative or empty one falls back to
  // HOME/.config. Without HOME the password home is used.
  const std::vector<TCase> cases = {
      {"/srv/ondrel", "/cfg", "/h", "/srv/ondrel/"},
      {"/srv/ondrel/", std::nullopt, "/h", "/srv/ondrel/"},
      {"", "/cfg", "/h", "/cfg/ondrelxvidconverter/"},
      {std::nullopt, "/cfg/", "/h", "/cfg/ondrelxvidconverter/"},
      {std::nullopt, "relative/cfg", "/h", "/h/.config/ondrelxvidconverter/"},
      {std::nullopt, "", "/h/", "/h/.config/ondrelxvidconverter/"},
      {std::nullopt, std::nullopt, std::nullopt, PasswordHome() + "/.config/ondrelxvidconverter/"},
  };
  TLinuxPlatform platform;
  for (const TCase& c : cases) {
    // nullopt unsets the variable; all three are restored after each case.
    TEnvGuard env{{"ONDREL_DATA_DIR", c.DataDir}, {"XDG_CONFIG_HOME", c.ConfigHome}, {"HOME", c.Home}};
    EXPECT_EQ(platform.DataFolder(), c.Expected);
  }
}

TEST(PlatformFolders, DefaultOutputFolderUsesTheVideosFolder) {
  struct TCase {
    const char* Name;
    TOptText VideosEnv;
    bool UnderXdgConfig;    // where user-dirs.dirs lies: $XDG_CONFIG_HOME or ~/.config
    TOptText UserDirs;      // its content, nullopt for no file
    std::string Expected;   // "~" stands for the test's HOME
  };
  // XDG_VIDEOS_DIR from the environment wins. Otherwise the last XDG_VIDEOS_DIR line of
  // user-dirs.dirs is used, with $HOME or ${HOME} expanded, escaped quotes undone and blanks or CR
  // tolerated. Commented, relative or differently named entries fall back to HOME/Videos.
  const std::vector<TCase> cases = {
      {"environment first", "/media/films/", true, "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       "/media/films/videoconverter"},
      {"user-dirs in XDG_CONFIG_HOME", std::nullopt, true,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       "~/Filme/videoconverter"},
      {"user-dirs in ~/.config, absolute and escaped", std::nullopt, false,
       "XDG_VIDEOS_DIR=\"/data/my \\\"clips\\\"\"\r\n", "/data/my \"clips\"/videoconverter"},
      {"braced HOME, the last entry wins", "", true,
       "XDG_VIDEOS_DIR=\"$HOME/old\"\n  XDG_VIDEOS_DIR = \"${HOME}/Vids\"  \n", "~/Vids/videoconverter"},
      {"commented out", std::nullopt, true, "#XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "~/Videos/videoconverter"},
      {"relative entry is invalid", std::nullopt, false, "XDG_VIDEOS_DIR=\"Filme\"\n",
       "~/Videos/videoconverter"},
      {"similar name", std::nullopt, true, "XDG_VIDEOS_DIRECTORY=\"/x\"\n", "~/Videos/videoconverter"},
      {"no file", std::nullopt, true, std::nullopt, "~/Videos/videoconverter"},
  };
  TLinuxPlatform platform;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string home = dir / "home";
    // user-dirs.dirs lies in dir/cfg with XDG_CONFIG_HOME pointing there, or in home/.config with
    // XDG_CONFIG_HOME unset.
    const std::string configFolder = c.UnderXdgConfig ? dir / "cfg" : home + "/.config";
    ASSERT_TRUE(platform.ForceDirectories(configFolder));
    if (c.UserDirs) WriteTextFile(configFolder + "/user-dirs.dirs", *c.UserDirs);
    TEnvGuard env{{"XDG_VIDEOS_DIR", c.VideosEnv},
                  {"XDG_CONFIG_HOME", c.UnderXdgConfig ? TOptText(dir / "cfg") : std::nullopt},
                  {"HOME", home}};
    // A leading '~' in the expectation is replaced by this case's home folder.
    const std::string expected = c.Expected[0] == '~' ? home + c.Expected.substr(1) : c.Expected;
    EXPECT_EQ(platform.DefaultOutputFolder(), expected);
  }
}

TEST(PlatformFolders, FallbackOutputFolderIsInTheHomeFolder) {
  TLinuxPlatform platform;
  {
    // The trailing slash of HOME is dropped; without HOME the password home is used.
    TEnvGuard env{{"HOME", "/home/someone/"}};
    EXPECT_EQ(platform.FallbackOutputFolder(), "/home/someone/videoconverter");
  }
  TEnvGuard env{{"HOME", std::nullopt}};
  EXPECT_EQ(platform.FallbackOutputFolder(), PasswordHome() + "/videoconverter");
}

// Both programs take this folder when none is chosen or the chosen one cannot be used.
TEST(PlatformFolders, UsableOutputFolderIsTheDefaultOneMadeWhenItCanBe) {
  // UsableOutputFolder goes through Platform(), so TPlatformOverride routes it to the
  // TFakePlatform. Its default output folder is dir/Videos/videoconverter, so a file at dir/Videos
  // makes that folder impossible to create.
  struct TCase {
    const char* Name;
    bool BlockDefault;   // a file where the videos folder would be: nothing can be made below it
    bool RefuseDefault;  // the default folder exists but takes no file
    bool BlockFallback;
    bool DefaultWins;
  } const cases[] = {
      {"missing, made with its parents", false, false, false, true},
      {"cannot be made: the fallback is made", true, false, false, false},
      {"refuses files: the fallback", false, true, false, false},
      {"neither can be made: the fallback is still named", true, false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    TFakePlatform fake(dir.Path());
    TPlatformOverride installed(fake);
    if (c.BlockDefault) WriteTextFile(dir / "Videos", "x");
    if (c.RefuseDefault) fake.WritableFolders[fake.DefaultOutputFolderResult] = false;
    if (c.BlockFallback) WriteTextFile(fake.FallbackOutputFolderResult, "x");

    const std::string folder = UsableOutputFolder();
    EXPECT_EQ(folder, c.DefaultWins ? fake.DefaultOutputFolderResult : fake.FallbackOutputFolderResult);
    // The chosen folder is created, except when the fallback is blocked too; then its name is
    // still returned.
    EXPECT_EQ(fake.DirectoryExists(folder), !c.BlockFallback);
  }
}

TEST(PlatformFolders, ProgramFolderHoldsTheRunningExecutable) {
  TLinuxPlatform platform;
  const std::string folder = platform.ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // ProgramFolder ends in '/' and holds this test binary.
  EXPECT_TRUE(platform.FileExists(folder + "platform_tests"));
}

TEST(PlatformFiles, CreateAndDeleteTempFileProbesWritability) {
  TLinuxPlatform platform;
  TTempDir dir;
  // Trailing slashes are accepted and the probe file is removed; missing folders and an empty path
  // fail.
  EXPECT_TRUE(platform.CreateAndDeleteTempFile(dir.Path()));
  EXPECT_TRUE(platform.CreateAndDeleteTempFile(dir.Path() + "/"));
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());
  EXPECT_FALSE(platform.CreateAndDeleteTempFile(dir / "missing"));
  EXPECT_FALSE(platform.CreateAndDeleteTempFile(""));
}

TEST(PlatformFiles, CreateAndDeleteTempFileFailsInAReadOnlyFolder) {
  // root can create files in a 0555 folder, so the probe would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TLinuxPlatform platform;
  TTempDir dir;
  const std::string readOnly = dir / "ro";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  EXPECT_FALSE(platform.CreateAndDeleteTempFile(readOnly));
  ::chmod(readOnly.c_str(), 0755);
}

TEST(PlatformFiles, ForceDirectoriesAndExistence) {
  TLinuxPlatform platform;
  TTempDir dir;
  // Nested folders are made despite doubled and trailing slashes, and an existing folder counts as
  // success.
  EXPECT_TRUE(platform.ForceDirectories(dir / "a/b//c/"));
  EXPECT_TRUE(platform.DirectoryExists(dir / "a/b/c"));
  EXPECT_TRUE(platform.ForceDirectories(dir / "a/b"));  // already there
  EXPECT_FALSE(platform.ForceDirectories(""));

  WriteTextFile(dir / "file", "x");
  // A file on the path or at the path makes ForceDirectories fail. FileExists is false for folders
  // and DirectoryExists is false for files.
  EXPECT_FALSE(platform.ForceDirectories(dir / "file/sub"));
  EXPECT_FALSE(platform.ForceDirectories(dir / "file"));
  EXPECT_TRUE(platform.FileExists(dir / "file"));
  EXPECT_FALSE(platform.FileExists(dir / "a"));
  EXPECT_FALSE(platform.DirectoryExists(dir / "file"));
  EXPECT_FALSE(platform.FileExists(dir / "missing"));
  EXPECT_FALSE(platform.DirectoryExists(dir / "missing"));
}

TEST(PlatformFiles, TemporaryFolderIsNoCdRomNorIsAMissingPathBelowIt) {
  TLinuxPlatform platform;
  TTempDir dir;
  EXPECT_FALSE(platform.IsCdRom(dir.Path()));
  // A path that does not exist yet is not reported as a CD-ROM either.
  EXPECT_FALSE(platform.IsCdRom(dir / "not/yet/there"));
}

TEST(PlatformEnvironment, SetEnvIsSeenByGetEnvAndRejectsBadNames) {
  TLinuxPlatform platform;
  TEnvGuard env{{"ONDREL_TEST_VARIABLE", std::nullopt}};
  // An unset variable reads as "".
  EXPECT_EQ(platform.GetEnv("ONDREL_TEST_VARIABLE"), "");
  // Values may contain blanks and '=', while names that are empty or hold '=' are refused.
  EXPECT_TRUE(platform.SetEnv("ONDREL_TEST_VARIABLE", "a b=c"));
  EXPECT_EQ(platform.GetEnv("ONDREL_TEST_VARIABLE"), "a b=c");
  EXPECT_FALSE(platform.SetEnv("", "x"));
  EXPECT_FALSE(platform.SetEnv("A=B", "x"));
}

TEST(PlatformDesktop, OpenFolderAndUrlStartXdgOpenWithOneArgumentAndReapIt) {
  TFakeProgramFolder programs;
  programs.Add("xdg-open");
  TEnvGuard env{{"PATH", programs.Path()}};
  TLinuxPlatform platform;

  // A shell would split this, expand $HOME and run `id`.
  const std::string folder = "/tmp/my videos/it's \"here\"; $HOME `id`";
  // The folder must reach xdg-open as exactly one unchanged argument, with no shell splitting or
  // expansion.
  ASSERT_TRUE(platform.OpenFolder(folder));
  EXPECT_EQ(programs.Arguments("xdg-open"), "1\n" + folder + "\n");
  // The finished child must be waited for and leave no zombie.
  EXPECT_TRUE(WaitFor([] { return ChildCount() == 0; })) << "xdg-open was not reaped";

  ::unlink((programs.Path() + "/xdg-open.done").c_str());
  // A folder starting with '-' is passed as "./-folder" so it cannot be read as an option. The
  // .done file was removed first so that Arguments waits for this call.
  ASSERT_TRUE(platform.OpenFolder("-folder"));
  EXPECT_EQ(programs.Arguments("xdg-open"), "1\n./-folder\n");

  ::unlink((programs.Path() + "/xdg-open.done").c_str());
  // The query characters '?' and '&' must also arrive unchanged as one argument.
  ASSERT_TRUE(platform.OpenUrl("https://example.org/a?b=1&c=2"));
  EXPECT_EQ(programs.Arguments("xdg-open"), "1\nhttps://example.org/a?b=1&c=2\n");
  EXPECT_TRUE(WaitFor([] { return ChildCount() == 0; })) << "xdg-open was not reaped";
}

TEST(PlatformDesktop, OpenFailsWhenNothingCanBeStarted) {
  TTempDir emptyPath;
  TEnvGuard env{{"PATH", emptyPath.Path()}};
  TLinuxPlatform platform;
  // With no program on PATH, every open reports failure.
  EXPECT_FALSE(platform.OpenFolder("/tmp"));
  EXPECT_FALSE(platform.OpenUrl("https://example.org/"));
  EXPECT_FALSE(platform.OpenFolder(""));
  EXPECT_FALSE(platform.OpenUrl("--help"));
}

TEST(PlatformDesktop, ShutdownIsOnlyReportedWhenSuppressed) {
  // The stand-in systemctl on PATH would catch a start that must not happen.
  TFakeProgramFolder programs;
  programs.Add("systemctl");
  // With ONDREL_NO_SHUTDOWN=1, Shutdown prints one line to stderr and returns true for both force
  // values without starting anything.
  TEnvGuard env{{"ONDREL_NO_SHUTDOWN", "1"}, {"PATH", programs.Path()}};
  TLinuxPlatform platform;
  for (const bool force : {false, true}) {
    ::testing::internal::CaptureStderr();
    const bool result = platform.Shutdown(force);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shutdown requested (ONDREL_NO_SHUTDOWN=1)\n");
    EXPECT_TRUE(result);
  }
  // Gives a wrongly started systemctl time to record its call before the checks.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(programs.WasCalled("systemctl"));
  EXPECT_EQ(ChildCount(), 0);
}

namespace {

int ThreadNice() {
  // errno is cleared because -1 is a valid nice value; -100 marks a failed query.
  errno = 0;
  // On Linux a thread id passed to getpriority with PRIO_PROCESS gives that thread's own nice
  // value.
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : -100;
}

int ThreadPolicy() {
  // Stays -1 if the query fails.
  int policy = -1;
  sched_param param {};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return policy;
}

}  // namespace

TEST(PlatformThreads, LoweredPriorityAffectsOnlyTheCallingThread) {
  TLinuxPlatform platform;
  const int mainNice = ThreadNice();
  // tpLowest maps to nice 19 and tpLower to nice 10, both under SCHED_OTHER. Each runs in a fresh
  // thread, and the main thread's nice value must stay as it was.
  for (const auto& [priority, nice] :
       {std::pair{TThreadPriority::tpLowest, 19}, std::pair{TThreadPriority::tpLower, 10}}) {
    bool result = false;
    int seen = -100;
    int policy = -1;
    std::thread([&] {
      result = platform.SetCurrentThreadPriority(priority);
      seen = ThreadNice();
      policy = ThreadPolicy();
    }).join();
    EXPECT_TRUE(result);
    EXPECT_EQ(seen, nice);
    EXPECT_EQ(policy, SCHED_OTHER);
  }
  EXPECT_EQ(ThreadNice(), mainNice);
}

TEST(PlatformThreads, IdleAndBackToNormalReportWhatHappened) {
  TLinuxPlatform platform;
  std::thread([&] {
    // tpIdle switches the calling thread to SCHED_IDLE.
    EXPECT_TRUE(platform.SetCurrentThreadPriority(TThreadPriority::tpIdle));
    EXPECT_EQ(ThreadPolicy(), SCHED_IDLE);
    // Raising needs privilege; whatever the answer, it must match the thread's state.
    const bool normal = platform.SetCurrentThreadPriority(TThreadPriority::tpNormal);
    // The reported result must match whether the thread really reached SCHED_OTHER with nice 0.
    EXPECT_EQ(normal, ThreadPolicy() == SCHED_OTHER && ThreadNice() == 0);
  }).join();
  std::thread([&] {
    ASSERT_TRUE(platform.SetCurrentThreadPriority(TThreadPriority::tpLower));
    const bool normal = platform.SetCurrentThreadPriority(TThreadPriority::tpNormal);
    // After lowering to nice 10, success must mean the nice value is 0 again.
    EXPECT_EQ(normal, ThreadNice() == 0);
  }).join();
  // The other threads' changes must not reach the main thread.
  EXPECT_NE(ThreadPolicy(), SCHED_IDLE);
}

TEST(PlatformVersion, VersionStringJoinsMinorReleaseAndBuild) {
  struct TCase {
    TProgramVersion Version;
    const char* Expected;
  };
  // Builds " major.minor" and appends release and build as digits: {2, 10, 3, 12} gives " 2.10312
  // " and {3, 6, 0, 0} gives " 3.600 ".
  for (const TCase& c : {TCase{{3, 6, 0, 0}, " 3.600 "}, TCase{{1, 5, 0, 0}, " 1.500 "},
                         TCase{{2, 10, 3, 12}, " 2.10312 "}}) {
    TFakePlatform fake;
    fake.VersionResult = c.Version;
    TPlatformOverride installed(fake);
    EXPECT_EQ(GetVersionString(), c.Expected);
  }
}

TEST(PlatformAccessor, SetPlatformInstallsAndNullRestoresLinux) {
  // The default platform is a TLinuxPlatform. SetPlatform(nullptr) restores a platform that is not
  // the installed fake, and TPlatformOverride installs one only for its scope.
  EXPECT_NE(dynamic_cast<TLinuxPlatform*>(&Platform()), nullptr);
  TFakePlatform fake;
  SetPlatform(&fake);
  EXPECT_EQ(&Platform(), &fake);
  SetPlatform(nullptr);
  EXPECT_NE(&Platform(), &fake);
  EXPECT_EQ(dynamic_cast<TFakePlatform*>(&Platform()), nullptr);
  {
    TPlatformOverride installed(fake);
    EXPECT_EQ(&Platform(), &fake);
  }
  EXPECT_NE(&Platform(), &fake);
}

TEST(FakePlatformTest, RecordsRequestsAndAnswersFromItsFields) {
  TTempDir dir;
  // Folder answers are built under the given root. Folders missing from WritableFolders count as
  // writable, and each request is recorded in the matching list.
  TFakePlatform fake(dir.Path());
  fake.WritableFolders["/ro"] = false;
  fake.ShutdownResult = false;
  TPlatformOverride installed(fake);

  EXPECT_EQ(Platform().DataFolder(), dir.Path() + "/data/");
  EXPECT_EQ(Platform().DefaultOutputFolder(), dir.Path() + "/Videos/videoconverter");
  EXPECT_FALSE(Platform().CreateAndDeleteTempFile("/ro"));
  EXPECT_TRUE(Platform().CreateAndDeleteTempFile("/elsewhere"));
  EXPECT_TRUE(Platform().OpenFolder("/out"));
  EXPECT_FALSE(Platform().Shutdown(true));
  EXPECT_TRUE(Platform().SetCurrentThreadPriority(TThreadPriority::tpIdle));

  EXPECT_EQ(fake.OpenedFolders, std::vector<std::string>{"/out"});
  EXPECT_TRUE(fake.OpenedUrls.empty());
  EXPECT_EQ(fake.ShutdownCalls, std::vector<bool>{true});
  EXPECT_EQ(fake.PriorityCalls, std::vector<TThreadPriority>{TThreadPriority::tpIdle});
  EXPECT_EQ(ThreadPolicy(), SCHED_OTHER);  // the fake changes nothing
  // The fake must create nothing on disk.
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}
