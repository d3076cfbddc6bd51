/*
 * Checks TIniFile, which reads and edits an INI file on disk. Section and key names match
 * case-insensitively after trimming, the first occurrence of a key wins, and a repeated section
 * reads as one. Writes keep every other byte of the file, including comments, spelling, spacing,
 * line endings and unparsable lines. Bad names are refused, and unwritable or unreadable targets
 * make writes fail without a trace. The fixture constructs FIni before any file exists, so each
 * read sees what the test wrote afterwards.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "PlatformTestSupport.h"

using TValues = std::vector<std::pair<std::string, std::string>>;

// Members are initialised in declaration order: FPath needs FDir and FIni needs FPath.
class IniFileTest : public ::testing::Test {
 protected:
  TTempDir FDir;
  std::string FPath = FDir / "settings.ini";
  TIniFile FIni{FPath};
};

// Both requested names are trimmed and matched without regard to case, and blanks around '=' are
// allowed.
TEST_F(IniFileTest, NamesMatchWithoutRegardToCaseAndWritesKeepTheFirstSpelling) {
  WriteTextFile(FPath, "[Settings]\nSnapOutPutDir=/a\nparaZoom=3\nPriority = 2\n");

  EXPECT_EQ(FIni.ReadString("settings", "snapOutPutDir", "-"), "/a");
  EXPECT_EQ(FIni.ReadInteger("SETTINGS", "parazoom", 0), 3);
  EXPECT_EQ(FIni.ReadInteger(" Settings ", " priority ", 0), 2);
  EXPECT_TRUE(FIni.ValueExists("settings", "PARAZOOM"));

  ASSERT_TRUE(FIni.WriteString("SETTINGS", "snapOutPutDir", "/b"));
  ASSERT_TRUE(FIni.WriteInteger("settings", "priority", 4));
  // A write replaces only the value, keeping the file's spelling of section and key and the " = "
  // spacing.
  EXPECT_EQ(ReadTextFile(FPath), "[Settings]\nSnapOutPutDir=/b\nparaZoom=3\nPriority = 4\n");
}

TEST_F(IniFileTest, MissingOrIgnoredEntriesGiveTheDefault) {
  // Without a file every read returns its default and no sections exist.
  EXPECT_EQ(FIni.ReadString("s", "k", "dflt"), "dflt");  // no file at all
  EXPECT_FALSE(FIni.SectionExists("s"));
  EXPECT_TRUE(FIni.ReadSections().empty());

  // None of these lines counts as key k of [s]: one comes before any section, two are comments,
  // one has no '=' and one has an empty name.
  WriteTextFile(FPath,
                "k=before any section\n"
                "[s]\n"
                "; k=comment\n"
                "# k=comment\n"
                "k without equals sign\n"
                "=no name\n"
                "[other]\n"
                "k=elsewhere\n");
  EXPECT_TRUE(FIni.SectionExists("S"));
  for (const char* key : {"k", "", "missing"}) EXPECT_EQ(FIni.ReadString("s", key, "dflt"), "dflt") << key;
  EXPECT_EQ(FIni.ReadString("nosection", "k", "dflt"), "dflt");
  EXPECT_FALSE(FIni.ValueExists("s", "k"));
  // The section exists but has no keys.
  EXPECT_TRUE(FIni.ReadSection("s").empty());
}

// Headers and keys are trimmed and CRLF endings are read. "codec=second" loses to the first Codec,
// and the repeated [video] merges into [Video]: it adds Bitrate but not its duplicate CODEC.
TEST_F(IniFileTest, TrimsBlanksFirstKeyWinsAndRepeatedSectionsReadAsOne) {
  WriteTextFile(FPath,
                "  [ Video ]  \r\n"
                "  Codec  =  h264 high  \r\n"
                "codec=second\n"
                "[Audio]\n"
                "rate=44100\n"
                "[video]\n"
                "Bitrate=900\n"
                "CODEC=third\n");

  EXPECT_EQ(FIni.ReadString("video", "codec", ""), "h264 high");
  // Sections and keys are listed once, in file order and with their first spelling.
  EXPECT_EQ(FIni.ReadSections(), (std::vector<std::string>{"Video", "Audio"}));
  EXPECT_EQ(FIni.ReadSection("VIDEO"), (std::vector<std::string>{"Codec", "Bitrate"}));
  EXPECT_EQ(FIni.ReadSectionValues("video"), (TValues{{"Codec", "h264 high"}, {"Bitrate", "900"}}));
}

// A valid integer is decimal with optional surrounding blanks, at most one sign and optional
// leading zeros, and must lie within int. Anything else, such as "2147483648", hex, exponents or a
// lone sign, gives the default.
TEST_F(IniFileTest, IntegersAreDecimalAndMustFitInInt) {
  const std::vector<std::pair<std::string, int>> good = {
      {"42", 42}, {" -17 ", -17}, {"+8", 8}, {"-0", 0}, {"007", 7},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}};
  const std::vector<std::string> bad = {"12abc", "", "1.5", "99999999999", "2147483648", "-2147483649",
                                        "+-1", "-+1", "++1", "0x10", "- 5", "1 2", "+", "-", "1e3"};
  std::string text = "[n]\n";
  // Each value gets its own key good0, good1 and so on, and likewise bad0 onwards.
  for (std::size_t i = 0; i < good.size(); ++i)
    text += "good" + std::to_string(i) + "=" + good[i].first + "\n";
  for (std::size_t i = 0; i < bad.size(); ++i) text += "bad" + std::to_string(i) + "=" + bad[i] + "\n";
  WriteTextFile(FPath, text);

  for (std::size_t i = 0; i < good.size(); ++i)
    EXPECT_EQ(FIni.ReadInteger("n", "good" + std::to_string(i), 555), good[i].second) << good[i].first;
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_EQ(FIni.ReadInteger("n", "bad" + std::to_string(i), 555), 555) << '"' << bad[i] << '"';
}

// Any integer other than 0 reads as true and 0 as false; non-integers, empty values and missing
// keys give the default.
TEST_F(IniFileTest, BooleansAreIntegers) {
  WriteTextFile(FPath, "[b]\none=1\nzero=0\nfive=5\nminus=-1\nx=x\nempty=\n");
  struct TCase {
    const char* Key;
    bool WithFalseDefault;
    bool WithTrueDefault;
  };
  for (const TCase& c : {TCase{"one", true, true}, TCase{"zero", false, false}, TCase{"five", true, true},
                         TCase{"minus", true, true}, TCase{"x", false, true}, TCase{"empty", false, true},
                         TCase{"missing", false, true}}) {
    EXPECT_EQ(FIni.ReadBool("b", c.Key, false), c.WithFalseDefault) << c.Key;
    EXPECT_EQ(FIni.ReadBool("b", c.Key, true), c.WithTrueDefault) << c.Key;
  }
}

// Each write must change exactly the lines concerned and leave every other byte alone.
struct TEditCase {
  const char* Name;
  std::string Before;
  std::function<bool(TIniFile&)> Edit;
  std::string After;
};

TEST_F(IniFileTest, WritesChangeOnlyTheLinesConcerned) {
  // A new key goes after the section's last key and before trailing blank lines, or directly under
  // an empty section's header. A new section follows a single blank line. The file's line ending,
  // a missing final line ending and a leading byte order mark are all handled, and each CR or LF
  // in a value becomes one space. A key above the first header does not belong to it, and an
  // existing key in a repeated section is edited where it stands. Deletes remove every spelling of
  // the key, EraseSection keeps the blank line and comment before the next section, and deleting
  // what is absent succeeds without touching the file.
  const std::vector<TEditCase> cases = {
      {"existing key keeps its line, spelling and spacing",
       "; top comment\nloose=line\n[A]\nKey = old\n# note\nnot a key line\n\n[B]\nx=1\n",
       [](TIniFile& f) { return f.WriteString("a", "KEY", "new"); },
       "; top comment\nloose=line\n[A]\nKey = new\n# note\nnot a key line\n\n[B]\nx=1\n"},
      {"new key goes after the last key, before blank lines",
       "[A]\nk1=1\n; note\nk2=2\n\n\n[B]\ny=1\n",
       [](TIniFile& f) { return f.WriteString("A", "k3", "3"); },
       "[A]\nk1=1\n; note\nk2=2\nk3=3\n\n\n[B]\ny=1\n"},
      {"new key in a section without keys goes under its header",
       "[A]\n\n[B]\nx=1\n",
       [](TIniFile& f) { return f.WriteString("A", "k", "v"); },
       "[A]\nk=v\n\n[B]\nx=1\n"},
      {"new section is appended after a blank line", "[A]\nx=1\n",
       [](TIniFile& f) { return f.WriteString("B", "y", "2"); }, "[A]\nx=1\n\n[B]\ny=2\n"},
      {"no second blank line before a new section", "[A]\nx=1\n\n",
       [](TIniFile& f) { return f.WriteString("B", "y", "2"); }, "[A]\nx=1\n\n[B]\ny=2\n"},
      {"last line without line ending gets one", "[A]\nx=1",
       [](TIniFile& f) { return f.WriteString("A", "z", "2"); }, "[A]\nx=1\nz=2\n"},
      {"missing file is created", "",
       [](TIniFile& f) { return f.WriteBool("A", "on", true) && f.WriteBool("A", "off", false); },
       "[A]\non=1\noff=0\n"},
      {"integers are written in decimal", "",
       [](TIniFile& f) { return f.WriteInteger("N", "min", INT_MIN) && f.WriteInteger("N", "max", INT_MAX); },
       "[N]\nmin=-2147483648\nmax=2147483647\n"},
      {"CRLF file stays CRLF", "[A]\r\nx=1\r\n",
       [](TIniFile& f) { return f.WriteString("A", "x", "2") && f.WriteString("A", "y", "3") &&
                                f.WriteString("B", "z", "4"); },
       "[A]\r\nx=2\r\ny=3\r\n\r\n[B]\r\nz=4\r\n"},
      {"line breaks in a value become spaces", "",
       [](TIniFile& f) { return f.WriteString("A", "k", "one\r\ntwo\nthree"); }, "[A]\nk=one  two three\n"},
      {"key above the first section is not the section's key", "k=0\n[A]\n",
       [](TIniFile& f) { return f.WriteString("A", "k", "1"); }, "k=0\n[A]\nk=1\n"},
      {"a byte order mark stays in front of the first header", "\xEF\xBB\xBF[A]\nx=1\n",
       [](TIniFile& f) { return f.WriteString("a", "x", "2"); }, "\xEF\xBB\xBF[A]\nx=2\n"},
      {"key of a repeated section is changed where it is", "[A]\nx=1\n[B]\n[a]\ny=2\n",
       [](TIniFile& f) { return f.WriteString("A", "y", "3") && f.WriteString("A", "z", "4"); },
       "[A]\nx=1\nz=4\n[B]\n[a]\ny=3\n"},
      {"DeleteKey removes every occurrence", "[A]\nk=1\nx=2\nK=3\n[B]\nk=4\n",
       [](TIniFile& f) { return f.DeleteKey("a", "k"); }, "[A]\nx=2\n[B]\nk=4\n"},
      {"EraseSection keeps what introduces the next section",
       "[A]\nx=1\n[B]\ny=2\nz\n\n; about C\n[C]\nv=3\n",
       [](TIniFile& f) { return f.EraseSection("b"); }, "[A]\nx=1\n\n; about C\n[C]\nv=3\n"},
      {"deleting what is not there changes nothing", "[A]\r\nx=1",
       [](TIniFile& f) { return f.DeleteKey("A", "y") && f.DeleteKey("Q", "x") && f.EraseSection("Q"); },
       "[A]\r\nx=1"},
  };
  for (const TEditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(FPath.c_str());
    if (!c.Before.empty()) WriteTextFile(FPath, c.Before);
    EXPECT_TRUE(c.Edit(FIni));
    EXPECT_EQ(ReadTextFile(FPath), c.After);
  }
}

// Checks that values round-trip exactly: UTF-8 bytes, an empty value (not reported as missing),
// and a value holding '=', where only the first '=' separates key from value.
TEST_F(IniFileTest, WrittenValuesReadBackUnchanged) {
  const std::string utf8 = "/home/jos\xC3\xA9/V\xC3\xAD" "deos \xE2\x82\xAC";
  ASSERT_TRUE(FIni.WriteString("paths", "out", utf8));
  ASSERT_TRUE(FIni.WriteString("paths", "empty", ""));
  ASSERT_TRUE(FIni.WriteString("paths", "equals", "a=b=c"));
  EXPECT_EQ(FIni.ReadString("paths", "out", ""), utf8);
  EXPECT_EQ(FIni.ReadString("paths", "empty", "dflt"), "");
  EXPECT_EQ(FIni.ReadString("paths", "equals", ""), "a=b=c");
}

// Refused are an empty section, a section with ']' or a line break, and a key that is empty,
// blank, holds '=' or CR, or starts with ';', '#' or '['.
TEST_F(IniFileTest, InvalidNamesAreRefusedWithoutTouchingTheFile) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "k"}, {"a]b", "k"}, {"a\nb", "k"}, {"s", ""}, {"s", "  "}, {"s", "a=b"},
      {"s", ";k"}, {"s", "#k"}, {"s", "[k"}, {"s", "a\rb"}};
  for (const auto& [section, key] : names) {
    EXPECT_FALSE(FIni.WriteString(section, key, "v")) << section << "/" << key;
  }
  EXPECT_FALSE(FIni.SectionExists("s"));
  // No refused write may create the file.
  EXPECT_FALSE(std::filesystem::exists(FPath));
}

// A missing folder is not created on the way.
TEST_F(IniFileTest, UnwritableTargetsFailAndLeaveNoTrace) {
  TIniFile inMissingFolder(FDir / "no/such/folder/settings.ini");
  EXPECT_FALSE(inMissingFolder.WriteString("s", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(FDir / "no"));

  // With a folder at FPath reads give defaults and the write fails, leaving the folder and no
  // temporary file beside it.
  ASSERT_EQ(::mkdir(FPath.c_str(), 0755), 0);  // the path is a folder
  EXPECT_EQ(FIni.ReadString("s", "k", "dflt"), "dflt");
  EXPECT_TRUE(FIni.ReadSections().empty());
  EXPECT_FALSE(FIni.WriteString("s", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(FPath));
  EXPECT_EQ(FolderEntries(FDir.Path()), std::vector<std::string>{"settings.ini"});
}

TEST_F(IniFileTest, UnreadableFileReadsAsMissingAndIsNotOverwritten) {
  // root bypasses the permission bits, so the file would not be unreadable.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteTextFile(FPath, "[s]\nk=secret\n");
  ASSERT_EQ(::chmod(FPath.c_str(), 0), 0);
  // An unreadable file reads like a missing one, but the write fails instead of replacing it, so
  // its content survives.
  EXPECT_EQ(FIni.ReadString("s", "k", "dflt"), "dflt");
  EXPECT_FALSE(FIni.WriteString("s", "other", "v"));
  ASSERT_EQ(::chmod(FPath.c_str(), 0600), 0);
  EXPECT_EQ(ReadTextFile(FPath), "[s]\nk=secret\n");
}

TEST_F(IniFileTest, DamagedFilesReadAsFarAsTheyMakeSense) {
  using namespace std::string_literals;
  // Lines with NULs, high bytes and control characters surround a valid section; the s suffix
  // keeps embedded NULs in the string.
  const std::string junk = "\x00\xff\xfe\x01junk\x00=\x00\n[\x00\x80\n=\n\x7f\x1b[2J\n"s;
  WriteTextFile(FPath, junk + "[good]\nkey=value\nnul=a\0b\n[after]\n"s + junk);
  EXPECT_EQ(FIni.ReadString("good", "key", ""), "value");
  // A NUL inside a value is kept, not treated as the end of the line.
  EXPECT_EQ(FIni.ReadString("good", "nul", ""), "a\0b"s);
  ASSERT_TRUE(FIni.WriteString("good", "added", "1"));
  // The added key follows the last key of [good], and the junk around it is written back byte for
  // byte.
  EXPECT_EQ(ReadTextFile(FPath), junk + "[good]\nkey=value\nnul=a\0b\nadded=1\n[after]\n"s + junk);

  // A 5 MiB line without '=', a 3 MiB value and a final unterminated header must not hide the keys
  // between them.
  const std::string longLine(5u << 20, 'x');
  const std::string longValue(3u << 20, 'y');
  WriteTextFile(FPath, "[s]\n" + longLine + "\nk=v\nbig=" + longValue + "\n[" + longLine);
  EXPECT_EQ(FIni.ReadString("s", "k", ""), "v");
  EXPECT_EQ(FIni.ReadString("s", "big", "").size(), longValue.size());
  EXPECT_EQ(FIni.ReadSection("s"), (std::vector<std::string>{"k", "big"}));
}

// Opening a FIFO for reading normally waits for a writer; the test finishing shows neither the
// read nor the write waited, and both treat the FIFO as unusable.
TEST_F(IniFileTest, NamedPipeDoesNotBlockTheReader) {
  ASSERT_EQ(::mkfifo(FPath.c_str(), 0600), 0);
  EXPECT_EQ(FIni.ReadString("s", "k", "dflt"), "dflt");
  EXPECT_FALSE(FIni.WriteString("s", "k", "v"));
}

// Two threads each write 60 distinct keys through their own TIniFile while a third keeps reading
// the marker; torn counts the reads in which it was missing.
TEST_F(IniFileTest, ConcurrentWritersLoseNoUpdateAndReadersNeverSeeAHalfFile) {
  ASSERT_TRUE(FIni.WriteString("s", "marker", "present"));
  constexpr int KWrites = 60;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing) torn += TIniFile(FPath).ReadString("s", "marker", "") != "present";
  });
  auto writer = [&](const std::string& prefix) {
    TIniFile ini(FPath);
    for (int i = 0; i < KWrites; ++i) EXPECT_TRUE(ini.WriteInteger("s", prefix + std::to_string(i), i));
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();
  writing = false;
  reader.join();

  EXPECT_EQ(torn, 0);
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < KWrites; ++i) EXPECT_EQ(FIni.ReadInteger("s", prefix + std::to_string(i), -1), i);
  // All 2 * 60 written keys plus the marker must be present, so no writer overwrote another's
  // update.
  EXPECT_EQ(FIni.ReadSection("s").size(), 2u * KWrites + 1);
}
