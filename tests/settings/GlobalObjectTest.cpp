#include "settings/GlobalObject.h"

#include <gtest/gtest.h>

#include "tests/support/AppCoreTestSupport.h"

namespace {

TEST(RightString, LastCharactersOrAll) {
  struct TCase {
    const char* Text;
    int N;
    const char* Expected;
  } const cases[] = {
      {"abcdef", 3, "def"}, {"abc", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"abc", -1, ""}, {"", 2, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " " + std::to_string(c.N));
    EXPECT_EQ(RightString(c.Text, c.N), c.Expected);
  }
}

// The expectations below spell out the GNU layout; a build for other install directories
// moves the files elsewhere.
bool GnuLayout() { return std::string(ONDREL_DATA_FROM_PROGRAM) == "../share/ondrel-converter/"; }

TEST(ShippedDataFolder, LiesBelowShareBesideTheProgramsFolder) {
  if (!GnuLayout()) GTEST_SKIP() << "built for install directories other than the GNU defaults";
  TAppCoreFixture f;
  const struct {
    const char* Program;
    const char* Expected;
  } cases[] = {
      {"/usr/bin/", "/usr/share/ondrel-converter/"},
      {"/opt/ondrel converter/bin", "/opt/ondrel converter/share/ondrel-converter/"},  // no separator
      {"/home/anna/.local/bin//", "/home/anna/.local/share/ondrel-converter/"},
      {"/", "/share/ondrel-converter/"},  // nothing above the root
      {"", ""},                           // no program folder: no shipped files either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    f.Fake.ProgramFolderResult = c.Program;
    EXPECT_EQ(ShippedDataFolder(), c.Expected);
  }
}

// A program run from the build finds the shipped files where an installed one does.
TEST(ShippedDataFolder, TheBuildHoldsTheShippedFilesAsAnInstallDoes) {
  TAppCoreFixture f;
  f.Fake.ProgramFolderResult = TLinuxPlatform().ProgramFolder();
  EXPECT_TRUE(f.Fake.FileExists(LocateFormatStore())) << LocateFormatStore();
  EXPECT_EQ(LocateFormatStore(), ShippedDataFolder() + FormatStoreFileName);
  EXPECT_TRUE(f.Fake.FileExists(LocateManual())) << LocateManual();
}

TEST(GlobalObject, ThePagesAreTheInstalledManual) {
  if (!GnuLayout()) GTEST_SKIP() << "built for install directories other than the GNU defaults";
  TAppCoreFixture f;
  f.Fake.ProgramFolderResult = "/opt/ondrel converter/bin/";
  const std::string manual = "/opt/ondrel converter/share/ondrel-converter/manual.html";
  EXPECT_EQ(LocateManual(), manual);
  const TGlobalObject global;
  EXPECT_EQ(global.HelpPageUrl(), "file:///opt/ondrel%20converter/share/ondrel-converter/manual.html");
  EXPECT_EQ(global.WebSiteUrl(), global.HelpPageUrl());
  EXPECT_EQ(global.SupportPageUrl(), global.HelpPageUrl() + "#support");
  // Bytes that would end or change an address are encoded, UTF-8 byte by byte.
  EXPECT_EQ(FileUrl("/a b/#1?x=%/\xC3\xA9.html"), "file:///a%20b/%231%3Fx%3D%25/%C3%A9.html");
}

TEST(GlobalObject, FieldsComeFromThePlatformAndSettersIgnoreUnusableValues) {
  TAppCoreFixture f;
  TGlobalObject global;
  EXPECT_EQ(global.SettingsFile(), f.Fake.DataFolderResult + "ondrelxvidconverter.ini");
  EXPECT_EQ(global.ProductTitle(), "Ondrel XviD Converter");
  EXPECT_EQ(global.VersionText(), " ver 1.50 ");
  EXPECT_FALSE(global.HelpPageUrl().empty());
  EXPECT_FALSE(global.WebSiteUrl().empty());

  global.SetSettingsFile("/a/");  // 3 characters: kept out
  global.SetFormatStoreFile("");
  global.SetProductTitle("");
  global.SetVersionText("");
  EXPECT_EQ(global.SettingsFile(), f.Fake.DataFolderResult + "ondrelxvidconverter.ini");
  EXPECT_EQ(global.ProductTitle(), "Ondrel XviD Converter");
  EXPECT_EQ(global.VersionText(), " ver 1.50 ");
  global.SetSettingsFile("/a/b");
  global.SetVersionText(global.GetVersionString());
  EXPECT_EQ(global.SettingsFile(), "/a/b");
  EXPECT_EQ(global.VersionText(), GetVersionString());
}

TEST(GlobalObject, VersionStringJoinsMinorReleaseAndBuild) {
  TAppCoreFixture f;
  f.Fake.VersionResult = {3, 6, 0, 0};
  EXPECT_EQ(TGlobalObject().GetVersionString(), " 3.600 ");
  f.Fake.VersionResult = {1, 5, 12, 7};
  EXPECT_EQ(TGlobalObject().GetVersionString(), " 1.5127 ");
}

TEST(GlobalObject, DirectoryIsWritableOnlyWhenItExistsAndTakesATemporaryFile) {
  TAppCoreFixture f;
  const std::string writable = f.Folder("w"), refusing = f.Folder("r");
  f.Fake.WritableFolders[refusing] = false;
  TGlobalObject global;
  EXPECT_TRUE(global.IsDirectoryWritable(writable));
  EXPECT_FALSE(global.IsDirectoryWritable(refusing));
  // The fake would accept it; a missing folder still is not writable.
  EXPECT_FALSE(global.IsDirectoryWritable(f.Root.File("missing")));
  EXPECT_FALSE(global.IsDirectoryWritable(""));
}

TEST(GlobalObject, UserNameAndSpecialFolders) {
  TAppCoreFixture f;
  f.Fake.LoginUserNameResult = "anna";
  f.Fake.ProgramFolderResult = f.Root.File("prog");  // no trailing separator
  TGlobalObject global;
  EXPECT_EQ(global.GetLoginUserName(), "anna");
  EXPECT_EQ(global.GetSpecialFolderPath(TSpecialFolder::sfCommonAppData), f.Fake.DataFolderResult);
  EXPECT_EQ(global.GetSpecialFolderPath(TSpecialFolder::sfProgram), f.Root.File("prog") + "/");
  f.Fake.ProgramFolderResult.clear();
  EXPECT_EQ(global.GetSpecialFolderPath(TSpecialFolder::sfProgram), "");
}

TEST(FormatStoreLookup, DataFolderCopyWinsOverTheShippedOne) {
  TAppCoreFixture f;
  const std::string shipped = ShippedDataFolder() + "ondrelxvidformat.ini";
  const std::string inData = f.Fake.DataFolderResult + "ondrelxvidformat.ini";
  ASSERT_EQ(shipped.rfind(f.Root.Path() + "/", 0), 0u) << shipped;  // below the fake installation
  // Neither exists: the shipped path, where the installed copy belongs.
  EXPECT_EQ(LocateFormatStore(), shipped);
  ASSERT_TRUE(f.Fake.ForceDirectories(ShippedDataFolder()));
  ASSERT_TRUE(f.Fake.ForceDirectories(f.Fake.ProgramFolderResult));
  TAppCoreFixture::Touch(shipped);
  TAppCoreFixture::Touch(f.Fake.ProgramFolderResult + "ondrelxvidformat.ini");  // where it once was: not looked at
  EXPECT_EQ(LocateFormatStore(), shipped);
  TAppCoreFixture::Touch(inData);
  EXPECT_EQ(LocateFormatStore(), inData);
  EXPECT_EQ(TGlobalObject().FormatStoreFile(), inData);
  // Without a program folder the data folder is the only place left.
  std::remove(inData.c_str());
  f.Fake.ProgramFolderResult.clear();
  EXPECT_EQ(LocateFormatStore(), inData);
}

}  // namespace
