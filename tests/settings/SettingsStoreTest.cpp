/*
 * Tests the settings store, the volume slider rule and the startup folder helpers against a
 * TAppCoreFixture, whose fake platform places the data, default output and fallback output folders
 * under a fresh temporary root. Every store from f.Settings() opens the same ini file in the
 * fake's data folder, so a second store reads what the first one wrote. The fake's answer fields,
 * such as WritableFolders or DefaultOutputFolderResult, are changed before the code under test
 * runs, because that code asks the installed platform at call time.
 */
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AppCoreTestSupport.h"

namespace {

// Nothing has been written yet, so each getter gives its default; SkinIndex(1) returning 1 shows
// that the argument is what comes back when no skin is stored.
TEST(SettingsStore, FirstStartReadsTheDefaults) {
  TAppCoreFixture f;
  const TSettingsStore s = f.Settings();
  EXPECT_EQ(s.OutPutDir(), f.Fake.DefaultOutputFolderResult);
  EXPECT_EQ(s.SnapOutPutDir(), f.Fake.DefaultOutputFolderResult);
  EXPECT_EQ(s.OutPutFormat(), 0);
  EXPECT_EQ(s.FormatCodeText(), "1");
  EXPECT_EQ(s.FormatCode(), 1);
  EXPECT_EQ(s.FormatName(), "iPod Video MPEG-4");
  EXPECT_EQ(s.SkinIndex(), 0);
  EXPECT_EQ(s.SkinIndex(1), 1);
  EXPECT_EQ(s.Volume(), 0);
  EXPECT_EQ(s.Mute(), 0);
  EXPECT_EQ(s.Priority(), 1);
  EXPECT_TRUE(s.SnapFullSize() && s.SnapSmallSize() && s.SnapBmp() && s.SnapJpg());
  EXPECT_EQ(s.JpgCmp(), 30);
}

TEST(SettingsStore, WritesReachTheFileAndKeysMatchInAnyCase) {
  TAppCoreFixture f;
  TSettingsStore s = f.Settings();
  // The Preferences dialog spells the key with a lower-case s.
  ASSERT_TRUE(s.Ini().WriteString(SettingsSection, "snapOutPutDir", "/shots"));
  // These setters go through the same file, and the store `reread` below is built afresh, so each
  // value it shows must have reached the ini file.
  ASSERT_TRUE(s.SetCurrentFormat("AVI Video (*.avi)", 404));
  ASSERT_TRUE(s.SetSnapOptions(false, true, false, true, 85));
  const TSettingsStore reread = f.Settings();
  EXPECT_EQ(reread.SnapOutPutDir(), "/shots");
  EXPECT_EQ(reread.FormatName(), "AVI Video (*.avi)");
  EXPECT_EQ(reread.FormatCodeText(), "404");
  EXPECT_EQ(reread.FormatCode(), 404);
  EXPECT_FALSE(reread.SnapFullSize());
  EXPECT_TRUE(reread.SnapSmallSize());
  EXPECT_FALSE(reread.SnapBmp());
  EXPECT_EQ(reread.JpgCmp(), 85);
  // The key is written as FormatCode under SettingsSection and found here as "formatcode" under
  // "SETTINGS", so sections and keys match regardless of case.
  EXPECT_EQ(reread.Ini().ReadString("SETTINGS", "formatcode", ""), "404");
}

// A snapshot switch is on only for the exact text "1"; "0", "2" and "-1" all read as off.
TEST(SettingsStore, OnlyOneSwitchesASnapshotOutputOn) {
  TAppCoreFixture f;
  TSettingsStore s = f.Settings();
  for (const char* value : {"0", "2", "-1"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(s.Ini().WriteString(SettingsSection, SettingKey::SnapBmp, value));
    EXPECT_FALSE(s.SnapBmp());
  }
  ASSERT_TRUE(s.Ini().WriteString(SettingsSection, SettingKey::SnapBmp, "1"));
  EXPECT_TRUE(s.SnapBmp());
}

// The raw text stays readable as it was stored, while the numeric code falls back to 1, the same
// code a first start gives.
TEST(SettingsStore, FormatCodeThatIsNoNumberReadsAsCodeOne) {
  TAppCoreFixture f;
  TSettingsStore s = f.Settings();
  s.Ini().WriteString(SettingsSection, SettingKey::FormatCode, "abc");
  EXPECT_EQ(s.FormatCodeText(), "abc");
  EXPECT_EQ(s.FormatCode(), 1);
}

// Stored volumes from 0 to 128 are shown as they are; anything outside that range, such as 200, -1
// or 129, puts the slider at 64.
TEST(VolumeSliderPosition, OutOfRangeShowsTheMiddle) {
  for (const auto& [stored, shown] : {std::pair{0, 0}, {128, 128}, {200, 64}, {-1, 64}, {129, 64}, {37, 37}}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(VolumeSliderPosition(stored), shown);
  }
}

TEST(SettleStartupFolders, UnusableFoldersAreReplacedByTheDefaultOneAndStored) {
  TAppCoreFixture f;
  TSettingsStore s = f.Settings();
  const std::string good = f.Folder("good"), refusing = f.Folder("refusing");
  // Only this folder refuses the temporary file test, so the output folder is kept while the
  // snapshot folder is replaced by the default and written back to the store.
  f.Fake.WritableFolders[refusing] = false;

  s.SetOutPutDir(good);
  s.SetSnapOutPutDir(refusing);
  TStartupFolders folders = SettleStartupFolders(s);
  EXPECT_EQ(folders.Output, good);
  EXPECT_EQ(folders.Snapshot, f.Fake.DefaultOutputFolderResult);
  EXPECT_EQ(s.OutPutDir(), good);
  EXPECT_EQ(s.SnapOutPutDir(), f.Fake.DefaultOutputFolderResult);
  EXPECT_TRUE(f.Fake.DirectoryExists(f.Fake.DefaultOutputFolderResult));

  // First start: the default folder does not exist yet; it is made, as ondrel-convert makes it.
  TAppCoreFixture fresh;
  // A second fixture has its own empty root, so the default output folder does not exist until
  // SettleStartupFolders makes it.
  TSettingsStore first = fresh.Settings();
  folders = SettleStartupFolders(first);
  EXPECT_EQ(folders.Output, fresh.Fake.DefaultOutputFolderResult);
  EXPECT_EQ(folders.Snapshot, fresh.Fake.DefaultOutputFolderResult);
  EXPECT_EQ(first.OutPutDir(), fresh.Fake.DefaultOutputFolderResult);
  EXPECT_TRUE(fresh.Fake.DirectoryExists(fresh.Fake.DefaultOutputFolderResult));

  // Only when the default folder cannot be made does the home folder's fallback take over.
  TAppCoreFixture blocked;
  // A plain file named Videos sits where root/Videos/videoconverter would need a folder, so the
  // default cannot be made and root/videoconverter is used and stored instead.
  TAppCoreFixture::Touch(blocked.Root.File("Videos"));
  TSettingsStore third = blocked.Settings();
  folders = SettleStartupFolders(third);
  EXPECT_EQ(folders.Output, blocked.Fake.FallbackOutputFolderResult);
  EXPECT_EQ(third.SnapOutPutDir(), blocked.Fake.FallbackOutputFolderResult);
  EXPECT_TRUE(blocked.Fake.DirectoryExists(blocked.Fake.FallbackOutputFolderResult));
}

TEST(CreateFolderOrDefault, AFolderThatCannotBeMadeGivesWayToTheUsableDefault) {
  TAppCoreFixture f;
  TAppCoreFixture::Touch(f.Root.File("file"));
  // The parent is a file, so this path can never be created.
  const std::string unusable = f.Root.File("file/sub");
  std::vector<std::string> said;
  const auto warn = [&](const std::string& text) { said.push_back(text); };

  // A new nested path is created in full and returned, and no warning is given.
  EXPECT_EQ(CreateFolderOrDefault(f.Root.File("new/deeper"), warn), f.Root.File("new/deeper"));
  EXPECT_TRUE(said.empty());
  const std::string usualDefault = f.Fake.DefaultOutputFolderResult;
  // The first failure falls back to the default folder and adds one warning that names it.
  EXPECT_EQ(CreateFolderOrDefault(unusable, warn), usualDefault);
  // With the videos folder blocked too, the fallback is made and named.
  TAppCoreFixture::Touch(f.Root.File("Videos-blocker"));
  // With the default also under a file, both the requested folder and the default fail, so the
  // fallback folder is made and named in the second warning.
  f.Fake.DefaultOutputFolderResult = f.Root.File("Videos-blocker/videoconverter");
  EXPECT_EQ(CreateFolderOrDefault(unusable, warn), f.Fake.FallbackOutputFolderResult);
  EXPECT_TRUE(f.Fake.DirectoryExists(f.Fake.FallbackOutputFolderResult));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Cannot create output directory:" + unusable + ".It will create default directory " +
                          usualDefault + "!",
                      "Cannot create output directory:" + unusable + ".It will create default directory " +
                          f.Fake.FallbackOutputFolderResult + "!"}));
}

}  // namespace
