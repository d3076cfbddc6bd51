// The install as a packager makes it: `cmake --install` into a prefix, which is then copied
// elsewhere and the original removed. The copy has the GNU layout, its programs still find the
// files they read at run time, and the desktop entry, the AppStream file and the manual pages
// pass their validators.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "profiles/model/FormatCatalogue.h"
#include "profiles/model/ProfileStore.h"
#include "settings/SettingsStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

// The process environment is read from environ so every spawned program inherits it, apart from
// what RunProgram removes or overrides.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The whole file is read as bytes. A file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TRun {
  // Status also stays -1 when waitpid does not return the child's pid.
  int Status = -1;  // exit status; -1 when it did not start or a signal ended it
  std::string Out, Err;
};

// Runs a program (looked up in PATH) with the test's environment plus `env`; its output goes
// through files, so neither stream can block it.
TRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // The pid and the call counter together make the output file names unique within a run and
  // between test processes running at once.
  static int counter = 0;
  const std::string base = fs::temp_directory_path() / ("ondrel-install-run-" + std::to_string(getpid()) + "-" +
                                                        std::to_string(++counter));
  const std::string out = base + ".out", err = base + ".err";
  // The entries from env come first. An inherited entry with the same name is then skipped, so
  // passing MANWIDTH=80 replaces any inherited MANWIDTH.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A staging folder from outside would move the install away from the prefix asked for.
    if (name == "DESTDIR") continue;
    bool overridden = false;
    // rfind with position 0 is a prefix test, so an env entry overrides an inherited one only when
    // it starts with that name followed by '='.
    for (const std::string& own : env) overridden = overridden || own.rfind(name + "=", 0) == 0;
    if (!overridden) environment.push_back(entry);
  }
  std::vector<char*> argv, envp;
  // posix_spawn takes non-const char pointers. The strings stay alive in args and environment
  // until the call returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that reads input gets end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TRun result;
  pid_t pid = -1;
  // posix_spawnp searches PATH only when argv[0] has no slash, so the absolute program and cmake
  // paths are run as given.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    // Only a normal exit sets Status. A child ended by a signal leaves it at -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  } else {
    // The spawn failure text is put first; whatever the output file holds is appended after it.
    result.Err = args[0] + " did not start";
  }
  // Both files are read and removed on every path, including a failed spawn.
  result.Out = ReadAll(out);
  result.Err += ReadAll(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Splits PATH on ':' and skips empty fields. A tool counts as present only where its file is
// executable. The validator tests use this to skip, rather than fail, when their tool is missing.
bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Every match of the first group of `pattern` in `text`.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

class TInstalledTree : public testing::Test {
 protected:
  // One install for all the tests: they only read it.
  static void SetUpTestSuite() {
    // Root owns the folder for the whole suite; TearDownTestSuite releases it after the last test.
    Root = std::make_unique<TTempDir>();
    const std::string staged = Root->File("staged");
    const TRun install = RunProgram({ONDREL_CMAKE_COMMAND, "--install", ONDREL_BUILD_DIR, "--prefix", staged});
    if (install.Status != 0) {
      InstallError = "cmake --install failed:\n" + install.Out + install.Err;
      return;
    }
    // cp -a keeps file modes. The staged tree is then removed, so a program that still points into
    // "staged" for its run-time files would fail the tests below.
    const TRun copy = RunProgram({"cp", "-a", staged, Root->File("moved")});
    if (copy.Status != 0) {
      InstallError = "cp -a failed: " + copy.Err;
      return;
    }
    fs::remove_all(staged);
    // Prefix is set only after every step succeeded. Any failure leaves InstallError set instead,
    // and SetUp then fails each test with that text.
    Prefix = Root->File("moved");
  }
  static void TearDownTestSuite() { Root.reset(); }

  void SetUp() override { ASSERT_TRUE(InstallError.empty()) << InstallError; }

  static std::string File(const std::string& relative) { return Prefix + "/" + relative; }

  static inline std::unique_ptr<TTempDir> Root;
  static inline std::string Prefix, InstallError;
};

// The expected paths are written out literally for the GNU layout, which is why other install
// directories skip this test. Comparing whole sets fails on extra files as well as missing ones.
TEST_F(TInstalledTree, HoldsExactlyTheGnuLayout) {
#if !ONDREL_GNU_DIRS
  GTEST_SKIP() << "built for install directories other than the GNU defaults";
#endif
  const std::set<std::string> expected{
      "bin/ondrel-convert",
      "bin/ondrel-converter",
      "share/ondrel-converter/ondrelxvidformat.ini",
      "share/ondrel-converter/manual.html",
      "share/applications/ondrel-converter.desktop",
      "share/icons/hicolor/scalable/apps/ondrel-converter.svg",
      "share/metainfo/io.github.ondrel.converter.metainfo.xml",
      "share/man/man1/ondrel-convert.1",
      "share/man/man1/ondrel-converter.1",
      "share/doc/ondrel-converter/LICENSE",
  };
  std::set<std::string> installed;
  // Only entries that are not directories are listed, each relative to the prefix, so the set
  // matches the form of the expected paths.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Prefix))
    if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), Prefix).string());
  EXPECT_EQ(installed, expected);
  for (const char* program : {"bin/ondrel-convert", "bin/ondrel-converter"})
    EXPECT_EQ(access(File(program).c_str(), X_OK), 0) << program;
  // The shipped files are the source tree's, not something the build made up.
  EXPECT_EQ(ReadAll(File("share/ondrel-converter/ondrelxvidformat.ini")), ReadAll(ONDREL_SOURCE_DATA "/ondrelxvidformat.ini"));
  EXPECT_EQ(ReadAll(File("share/ondrel-converter/manual.html")), ReadAll(ONDREL_SOURCE_DATA "/manual.html"));
}

// The copied program lists the store's extensions and converts with a format code: it found
// the store from its own folder, with nothing in the data folder to fall back on.
TEST_F(TInstalledTree, CopiedProgramFindsTheFormatStoreAndConverts) {
  RequireConverterLibraries();
  TTempDir work;
  const std::string data = work.File("data"), out = work.File("out");
  fs::create_directories(data);
  const std::vector<std::string> env{"ONDREL_DATA_DIR=" + data, "TMPDIR=" + work.Path()};
  const std::string program = File(ONDREL_INSTALL_BINDIR "/ondrel-convert");

  const TRun list = RunProgram({program, "--list-formats"}, env);
  ASSERT_EQ(list.Status, 0) << list.Err;
  const TFormatStore source(ONDREL_SOURCE_DATA "/ondrelxvidformat.ini");
  // The expected listing is the default code first, then the catalogue's codes in the order
  // CatalogueCodes gives. Each line must start with its code and end with a space and the store's
  // extension for that code.
  std::vector<int> codes{DefaultFormatCode};
  for (const int code : CatalogueCodes()) codes.push_back(code);
  std::istringstream lines(list.Out);
  std::string line;
  for (const int code : codes) {
    SCOPED_TRACE("format " + std::to_string(code));
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(std::stoi(line), code);
    const std::string ext = " " + source.FileExt(code);
    // The length check guarantees there is something before the extension, so a line holding only
    // " ext" fails.
    EXPECT_TRUE(line.size() > ext.size() && line.compare(line.size() - ext.size(), ext.size(), ext) == 0) << line;
  }
  // Any line after the last expected code is an unexpected format.
  EXPECT_FALSE(std::getline(lines, line)) << line;

  const std::string clip = work.File("clip.mkv");
  TTestMediaSpec spec;
  spec.Duration = 0.5;
  ASSERT_EQ(MakeTestMedia(clip, spec), "");
  const TRun convert = RunProgram({program, "--format", "404", "--output-dir", out, clip}, env);
  ASSERT_EQ(convert.Status, 0) << convert.Err;
  // The output folder must hold exactly one file: the converted clip.
  std::vector<fs::path> outputs(fs::directory_iterator(out), fs::directory_iterator{});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].extension(), "." + source.FileExt(404));
  const TMediaFacts facts = InspectMedia(outputs[0].string());
  EXPECT_TRUE(facts.Opened);
  EXPECT_EQ(facts.VideoStreams, 1);
  EXPECT_EQ(facts.AudioStreams, 1);
  EXPECT_EQ(DecodeAll(outputs[0].string()).Errors, 0);
}

TEST_F(TInstalledTree, DesktopEntryPassesItsValidatorAndNamesInstalledFiles) {
  const std::string entry = File(ONDREL_INSTALL_DATAROOTDIR "/applications/ondrel-converter.desktop");
  const std::string text = ReadAll(entry);
  // The pattern needs a newline before "Exec=", so it reads only lines after the first. It stops
  // at a space, so field codes after the program name are ignored.
  EXPECT_EQ(Matches(text, "\nExec=([^ \n]+)"), std::set<std::string>{"ondrel-converter"});
  EXPECT_TRUE(fs::exists(File(ONDREL_INSTALL_BINDIR "/ondrel-converter")));
  const std::set<std::string> icons = Matches(text, "\nIcon=([^\n]+)");
  ASSERT_EQ(icons.size(), 1u);
  // The Icon value is a bare name; it must exist as an SVG in the scalable hicolor folder.
  EXPECT_TRUE(fs::exists(File(ONDREL_INSTALL_DATAROOTDIR "/icons/hicolor/scalable/apps/" + *icons.begin() + ".svg")));
  if (!OnPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  const TRun validate = RunProgram({"desktop-file-validate", entry});
  EXPECT_EQ(validate.Status, 0);
  // An empty combined output means the validator printed neither errors nor warnings.
  EXPECT_EQ(validate.Out + validate.Err, "");  // not even a hint
}

TEST_F(TInstalledTree, AppStreamFilePassesItsValidatorAndLaunchesTheDesktopEntry) {
  const std::string metainfo = File(ONDREL_INSTALL_DATAROOTDIR "/metainfo/io.github.ondrel.converter.metainfo.xml");
  const std::string text = ReadAll(metainfo);
  // The file is named after the component, and its launchable is the installed entry.
  EXPECT_EQ(Matches(text, "<id>([^<]*)</id>"), std::set<std::string>{"io.github.ondrel.converter"});
  const std::set<std::string> launchables = Matches(text, "<launchable type=\"desktop-id\">([^<]*)</launchable>");
  ASSERT_EQ(launchables.size(), 1u);
  EXPECT_TRUE(fs::exists(File(ONDREL_INSTALL_DATAROOTDIR "/applications/" + *launchables.begin())));
  // Every <binary> entry must name a program in the installed bin folder; a file with none passes
  // this loop.
  for (const std::string& binary : Matches(text, "<binary>([^<]*)</binary>"))
    EXPECT_TRUE(fs::exists(File(ONDREL_INSTALL_BINDIR "/" + binary))) << binary;
  if (!OnPath("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed";
  // --no-net keeps the validator from using the network, so the result depends only on the file.
  const TRun validate = RunProgram({"appstreamcli", "validate", "--no-net", "--no-color", metainfo});
  EXPECT_EQ(validate.Status, 0) << validate.Out << validate.Err;
}

TEST_F(TInstalledTree, ManualPagesRenderWithoutWarningsAndMatchTheOptions) {
  if (!OnPath("man")) GTEST_SKIP() << "man is not installed";
  // These settings fix the page width, send output straight through without a pager, and fix the
  // locale, so the rendered text is the same on every machine.
  const std::vector<std::string> env{"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"};
  const std::string versionText = "Ondrel Video Converter " + std::to_string(ONDREL_VERSION_MAJOR) + "." +
                                  std::to_string(ONDREL_VERSION_MINOR) + "." + std::to_string(ONDREL_VERSION_RELEASE);
  for (const char* program : {"ondrel-convert", "ondrel-converter"}) {
    SCOPED_TRACE(program);
    const std::string page = File(ONDREL_INSTALL_MANDIR "/man1/" + std::string(program) + ".1");
    // --warnings makes man report formatting problems on standard error, which must stay empty.
    const TRun man = RunProgram({"man", "--warnings", "-l", page}, env);
    EXPECT_EQ(man.Status, 0);
    EXPECT_EQ(man.Err, "");
    EXPECT_NE(man.Out.find("NAME"), std::string::npos);
    EXPECT_NE(man.Out.find(program), std::string::npos);
    // The expected version is built from the build's version numbers, so a page with a stale
    // footer fails.
    EXPECT_NE(man.Out.find(versionText), std::string::npos) << "the footer names another version";
  }
  // The terminal program's page describes exactly the options its --help lists.
  const TRun help = RunProgram({File(ONDREL_INSTALL_BINDIR "/ondrel-convert"), "--help"});
  ASSERT_EQ(help.Status, 0);
  // The page source writes a hyphen as "\-". Replacing it with "-" lets options from the page
  // compare directly with --help output.
  const std::string page =
      std::regex_replace(ReadAll(File(ONDREL_INSTALL_MANDIR "/man1/ondrel-convert.1")), std::regex(R"(\\-)"), "-");
  // A long option is "--" plus at least two lowercase letters or hyphens, ending in a letter. A
  // short option is a dash and one letter, with neither a dash nor a letter or digit on either
  // side. So " -o " yields "-o", while "--output" and "re-encode" yield none.
  const std::string longOption = "(--[a-z][a-z-]*[a-z])", shortOption = "[^-[:alnum:]](-[a-zA-Z])[^-[:alnum:]]";
  // The sets are compared whole, so an option found only on the page fails, and so does one found
  // only in --help.
  EXPECT_EQ(Matches(page, longOption), Matches(help.Out, longOption));
  EXPECT_EQ(Matches(page, shortOption), Matches(help.Out, shortOption));
}

}  // namespace
