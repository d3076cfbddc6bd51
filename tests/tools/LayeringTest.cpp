/*
 * Tests CheckLayering against small trees written into a temporary folder. A fixed table of folder
 * layers has a clean tree that keeps to it, and each case lays files over that tree. CheckFixture
 * writes the merged tree and the table and runs the check. ExpectErrors compares the returned
 * errors, in order, by file, line and a piece of the message. Cases cover include rules, directive
 * spacing, comments and raw strings, dangling names, skipped folders, Qt headers, folders without
 * rows, faulty tables, CRLF tables and the formatted error text.
 */
#include "tools/layering/Layering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using TFiles = std::map<std::string, std::string>;

// Each row names a folder and the folders it may include. Uses are transitive, so engine may
// include platform through probe and media. "tests: *" lets tests include any folder; the no-qt
// row lists folders barred from Qt headers; text after "#" is a comment, even beside a row.
const std::string Table =
    "# fixture layers\n"
    "platform:\n"
    "media: platform\n"
    "\n"
    "probe: media   # beside a row\n"
    "engine: probe\n"
    "app: engine\n"
    "tests: *\n"
    "no-qt: platform media probe engine\n";

// Keeps to Table: engine reaches platform only through probe and media, tests include a
// neighbour by its bare name, app (not no-qt) includes Qt, and a file that is no source is
// not read.
const TFiles CleanTree = {
    {"platform/P.h", "#pragma once\n"},
    {"media/M.h", "#pragma once\n#include \"platform/P.h\"\n"},
    {"probe/Pr.h", "#include \"media/M.h\"\n"},
    {"engine/E.h", "#include <vector>\n#include \"probe/Pr.h\"\n"},
    {"engine/E.cpp", "#include \"engine/E.h\"\n#include \"platform/P.h\"\n#include \"E.h\"\n"},
    {"app/A.cpp", "#include <QImage>\n#include \"engine/E.h\"\n#include \"media/M.h\"\n"},
    {"tests/engine/Local.h", ""},
    {"tests/engine/T.cpp",
     "#include \"Local.h\"\n#include \"app/A.cpp\"\n#include \"../engine/Local.h\"\n"
     "#include <QtCore/qglobal.h>\n"},
    {"data/notes.txt", "#include \"nothing.h\"\n"},
};

// One wanted error; Says only has to appear somewhere in the message.
struct TExpected {
  std::string File;
  int Line;
  std::string Says;
};

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode writes CRLF fixture text exactly as given.
  std::ofstream(path, std::ios::binary) << text;
}

// `files` go over CleanTree; a name starting "../" lands beside the tree.
std::vector<TLayeringError> CheckFixture(const TTempDir& dir, const TFiles& files, const std::string& table) {
  // The tree sits one level down, so a "../" name lands in the temporary folder beside it rather
  // than above that folder.
  const fs::path root = fs::path(dir.Path()) / "tree";
  TFiles tree = CleanTree;
  // A case file with a CleanTree name replaces that file.
  for (const auto& [name, text] : files) tree[name] = text;
  for (const auto& [name, text] : tree) WriteFile(root / name, text);
  WriteFile(root / "LAYERS", table);
  return CheckLayering(root, root / "LAYERS");
}

void ExpectErrors(const std::vector<TLayeringError>& errors, const std::vector<TExpected>& expected) {
  std::string all;
  for (const TLayeringError& error : errors) all += FormatLayeringError(error) + "\n";
  // Counts must match before the errors are indexed. Every failure prints all the errors,
  // formatted, to show what was found.
  ASSERT_EQ(errors.size(), expected.size()) << all;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(errors[i].File, expected[i].File) << all;
    EXPECT_EQ(errors[i].Line, expected[i].Line) << all;
    EXPECT_NE(errors[i].Message.find(expected[i].Says), std::string::npos) << all;
  }
}

struct TTreeCase {
  const char* Name;
  TFiles Files;
  std::vector<TExpected> Errors;
};

}  // namespace

TEST(LayeringTest, TreesAreHeldToTheTable) {
  const std::vector<TTreeCase> cases = {
      {"the clean tree", {}, {}},
      {"includes against the layers",
       {{"media/Bad.cpp", "// why\n\n#include \"engine/E.h\"\n"},
        {"platform/Bad.h", "#include \"media/M.h\"\n"},
        {"probe/Bad.cpp", "#include \"platform/P.h\"\n#include \"app/A.cpp\"\n"}},
       {{"media/Bad.cpp", 3, "media may not include engine/E.h (media may use: platform)"},
        {"platform/Bad.h", 1, "platform may not include media/M.h (platform may use no other folder)"},
        {"probe/Bad.cpp", 2, "probe may not include app/A.cpp (probe may use: media, platform)"}}},
      {"spaced directives and CRLF lines",
       {{"media/Crlf.cpp",
         "#include \"platform/P.h\"\r\n  #  include \"engine/E.h\"\r\n\t#\tinclude \"app/A.cpp\"\r\n"}},
       {{"media/Crlf.cpp", 2, "media may not include engine/E.h ("},
        {"media/Crlf.cpp", 3, "media may not include app/A.cpp ("}}},
      {"includes inside comments and raw strings are not read",
       {{"media/Quiet.cpp",
         "// #include \"engine/E.h\"\n"
         "/* a block\n"
         "#include \"engine/E.h\"\n"
         "*/ int x;\n"
         "const char* s = R\"x(\n"
         "#include \"engine/E.h\"\n"
         ")\" still inside\n"
         ")x\";\n"
         "const char* t = \"/* not a comment\";\n"
         "#include \"engine/E.h\" /* a comment that\n"
         "#include \"engine/E.h\"\n"
         "ends */ #include \"engine/E.h\"\n"
         "#include \"engine/E.h\"\n"}},
       {{"media/Quiet.cpp", 10, "media may not include engine/E.h"},
        {"media/Quiet.cpp", 13, "media may not include engine/E.h"}}},
      {"includes that name no file in the tree",
       {{"engine/Dangling.cpp",
         "#include \"engine/Missing.h\"\n#include \"Missing.h\"\n#include \"../outside.h\"\n"
         "#include \"probe\"\n#include \"build/Gen.h\"\n#include \".git/G.h\"\n#include \"\"\n"},
        {"../outside.h", ""},
        {"build/Gen.h", ""},
        {".git/G.h", ""}},
       {{"engine/Dangling.cpp", 1, "\"engine/Missing.h\" names no file in the tree"},
        {"engine/Dangling.cpp", 2, "\"Missing.h\" names no file"},
        {"engine/Dangling.cpp", 3, "\"../outside.h\" names no file"},
        {"engine/Dangling.cpp", 4, "\"probe\" names no file"},
        {"engine/Dangling.cpp", 5, "\"build/Gen.h\" names no file"},
        {"engine/Dangling.cpp", 6, "\".git/G.h\" names no file"},
        {"engine/Dangling.cpp", 7, "\"\" names no file"}}},
      {"only hidden and top-level build folders are skipped",
       {{"build/X.cpp", "#include \"nothing.h\"\n"},
        {"build-asan/X.cpp", "#include \"nothing.h\"\n"},
        {".git/X.h", "#include \"nothing.h\"\n"},
        {"media/.cache/X.h", "#include \"nothing.h\"\n"},
        {"media/build/X.cpp", "#include \"engine/E.h\"\n"}},
       {{"media/build/X.cpp", 1, "media may not include engine/E.h"}}},
      {"Qt headers in no-qt folders",
       {{"probe/Q.cpp",
         "#include <QImage>\n#include <QtCore/qglobal.h>\n#include <QtWidgets>\n#include <QuickLook.h>\n"
         "#include <queue>\n#include \"media/M.h\"\n"}},
       {{"probe/Q.cpp", 1, "probe may not include the Qt header <QImage>"},
        {"probe/Q.cpp", 2, "<QtCore/qglobal.h>"},
        {"probe/Q.cpp", 3, "<QtWidgets>"}}},
      {"folders without a row",
       {{"newpart/N.h", ""},
        {"newpart/Empty.c", "int none;\n"},
        {"newpart/N.cpp", "int a;\n#include <cstdio>\n#include \"platform/P.h\"\n#include \"nothing.h\"\n"},
        {"app/U.cpp", "#include \"newpart/N.h\"\n"},
        {"Top.cpp", "#include \"platform/P.h\"\n"}},
       {{"Top.cpp", 1, "the top of the tree has no row in LAYERS"},
        {"app/U.cpp", 1, "app may not include newpart/N.h (newpart has no row in LAYERS)"},
        {"newpart/N.cpp", 2, "newpart has no row in LAYERS"},
        {"newpart/N.cpp", 4, "\"nothing.h\" names no file"}}},
  };
  for (const TTreeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh folder per case, so one case's files never reach the next.
    TTempDir dir;
    ExpectErrors(CheckFixture(dir, c.Files, Table), c.Errors);
  }
}

TEST(LayeringTest, AFaultyTableIsReportedAloneWithItsLines) {
  // Each table also leaves media/Bad.cpp against the layers; that must not be reported.
  const TFiles wrongWay = {{"media/Bad.cpp", "#include \"engine/E.h\"\n"}};
  // A valid six-line table, so any row appended to it is the seventh line of the file.
  const std::string rows = "platform:\nmedia: platform\nprobe: media\nengine: probe\napp: engine\ntests: *\n";
  // The cycle is reported on engine's row, with the path printed from engine round to itself. The
  // duplicate row names the first row's line. Each bad table must be the only error, with
  // media/Bad.cpp left unreported.
  const std::vector<std::pair<std::string, std::vector<TExpected>>> cases = {
      {"platform:\nmedia: platfrom\nprobe: media\nengine: probe\napp: engine\ntests: *\n",
       {{"LAYERS", 2, "media uses platfrom, which has no row"}}},
      {"platform: engine\nmedia: platform\nprobe: media\nengine: probe\napp: engine\ntests: *\n",
       {{"LAYERS", 4, "circular use: engine -> probe -> media -> platform -> engine"}}},
      {rows + "media: platform\n", {{"LAYERS", 7, "folder media has a second row (the first is on line 2)"}}},
      {rows + "render media\n", {{"LAYERS", 7, "expected \"folder: used folders\""}}},
      {rows + "render: media\n", {{"LAYERS", 7, "row render names no folder in the tree"}}},
      {rows + "../tree: media\n/tmp:\n",
       {{"LAYERS", 7, "not a folder relative to the root"}, {"LAYERS", 8, "not a folder relative to the root"}}},
      {"platform:\nmedia: platform\nprobe: media\nengine: probe\napp: engine\ntests: * app\n",
       {{"LAYERS", 6, "list nothing beside it"}}},
      {rows + "no-qt: platform medai\n", {{"LAYERS", 7, "no-qt names medai, which has no row"}}},
  };
  for (const auto& [table, expected] : cases) {
    SCOPED_TRACE(table);
    TTempDir dir;
    ExpectErrors(CheckFixture(dir, wrongWay, table), expected);
  }
}

TEST(LayeringTest, ACrlfTableReadsTheSame) {
  std::string crlf;
  // Every newline becomes CRLF, including the blank line and the trailing one.
  for (char c : Table) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TTempDir dir;
  ExpectErrors(
      CheckFixture(dir, {{"media/Bad.cpp", "#include \"engine/E.h\"\n"}, {"probe/Q.h", "#include <QImage>\n"}}, crlf),
      {{"media/Bad.cpp", 1, "media may not include engine/E.h"}, {"probe/Q.h", 1, "Qt header <QImage>"}});
}

TEST(LayeringTest, ErrorsReadAsFileLineMessageAndAMissingTableOrRootIsOne) {
  TTempDir dir;
  const std::vector<TLayeringError> wrongWay =
      CheckFixture(dir, {{"media/Bad.cpp", "\n#include \"engine/E.h\"\n"}}, Table);
  ASSERT_EQ(wrongWay.size(), 1u);
  EXPECT_EQ(FormatLayeringError(wrongWay[0]),
            "media/Bad.cpp:2: media may not include engine/E.h (media may use: platform)");

  // The table path lies under a folder that was never made; the error names it relative to the
  // root.
  const fs::path missing = fs::path(dir.Path()) / "none" / "LAYERS";
  const std::vector<TLayeringError> noTable = CheckLayering(dir.Path(), missing);
  ASSERT_EQ(noTable.size(), 1u);
  EXPECT_EQ(FormatLayeringError(noTable[0]), "none/LAYERS: the table cannot be read");

  // The root itself does not exist, so the single error is "is not a folder", carrying the root's
  // full path.
  const std::vector<TLayeringError> noRoot = CheckLayering(dir.File("none"), missing);
  ASSERT_EQ(noRoot.size(), 1u);
  EXPECT_EQ(FormatLayeringError(noRoot[0]), dir.File("none") + ": is not a folder");
}
