// Snapshot files: which are written, their pictures, the folder fallback and write failures.
#include "preview/Snapshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "tests/support/AppCoreTestSupport.h"
#include "tests/support/GuiTestApplication.h"

namespace {

// A picture with a different colour in each quarter, so stretching and orientation show.
QImage Quarters(int width, int height) {
  // Red top left, blue top right, green bottom left and black bottom right, so a flip, a rotation
  // or a crop moves a colour to another corner.
  QImage picture(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.setPixelColor(x, y, x < width / 2 ? (y < height / 2 ? Qt::red : Qt::green)
                                                : (y < height / 2 ? Qt::blue : Qt::black));
  return picture;
}

// Each test writes into its own "shots" folder, set in the settings before any capture. Switch
// writes raw integers, so values other than 0 and 1 can be tried.
class TSnapshotTest : public ::testing::Test, public TAppCoreFixture {
 protected:
  TSnapshotTest() {
    RequireGuiApplication();
    Folder = TAppCoreFixture::Folder("shots");
    Settings().SetSnapOutPutDir(Folder);
  }
  // Written straight into the INI section, so the next store taken from Settings() reads it.
  void Switch(const char* key, int value) { Settings().Ini().WriteInteger(SettingsSection, key, value); }
  std::string Folder;
};

TEST_F(TSnapshotTest, TheSwitchesChooseTheFiles) {
  const struct {
    const char* Name;
    int Full, Small, Bmp, Jpg;
    std::vector<std::string> Files;
  } cases[] = {
      {"defaults", 1, 1, 1, 1,
       {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"}},
      {"small and JPEG off", 1, 0, 1, 0, {"Snapshot_full.bmp"}},
      {"JPEG of the small picture only", 0, 1, 0, 1, {"Snapshot_small.jpg"}},
      {"2 is not on", 2, 1, 1, 1, {"Snapshot_small.bmp", "Snapshot_small.jpg"}},
  };
  // A portrait 480x640 full picture and a 256x183 small one, so the size read back tells which
  // picture a file holds.
  const QImage full = Quarters(480, 640);
  const QImage small = StretchedSnapshot(full, QSize(256, 183));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Emptied before each case, so only this case's files are counted.
    std::filesystem::remove_all(Folder);
    Switch(SettingKey::SnapFullSize, c.Full);
    Switch(SettingKey::SnapSmallSize, c.Small);
    Switch(SettingKey::SnapBmp, c.Bmp);
    Switch(SettingKey::SnapJpg, c.Jpg);
    // Taken after the four switches were written, so the capture reads this case's values.
    TSettingsStore settings = Settings();
    const TSnapshotResult result = SaveSnapshots(settings, full, small);
    EXPECT_TRUE(result.Complete);
    EXPECT_EQ(result.Folder, Folder + "/");
    std::vector<std::string> expected;
    for (const std::string& name : c.Files) expected.push_back(Folder + "/" + name);
    // Besides which files are made, the order of the list is checked: bitmaps before JPEGs, full
    // before small.
    EXPECT_EQ(result.Files, expected);
    size_t present = 0;
    // Only regular files count toward the total.
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) present += entry.is_regular_file();
    EXPECT_EQ(present, c.Files.size());
    for (const std::string& file : result.Files) {
      const QImage read(QString::fromStdString(file));
      ASSERT_FALSE(read.isNull()) << file;
      // A file with "_full" in its name must hold the 480x640 picture, and any other file the
      // 256x183 one.
      EXPECT_EQ(read.size(), file.find("_full") != std::string::npos ? QSize(480, 640) : QSize(256, 183)) << file;
    }
  }
  // None of the cases may show a message.
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TSnapshotTest, TheSmallPictureIsStretchedOverTheWholeFrame) {
  // A portrait picture is distorted to the landscape frame, with no white bars left.
  const QImage small = StretchedSnapshot(Quarters(120, 160), QSize(256, 183));
  EXPECT_EQ(small.size(), QSize(256, 183));
  // Pixels 2 in from each edge are checked, so each corner must keep its quarter's colour after
  // the 120x160 source is stretched to 256x183.
  EXPECT_EQ(small.pixelColor(2, 2), QColor(Qt::red));
  EXPECT_EQ(small.pixelColor(253, 2), QColor(Qt::blue));
  EXPECT_EQ(small.pixelColor(2, 180), QColor(Qt::green));
  EXPECT_EQ(small.pixelColor(253, 180), QColor(Qt::black));
}

TEST_F(TSnapshotTest, JpegQualityFollowsTheSetting) {
  Switch(SettingKey::SnapBmp, 0);
  Switch(SettingKey::SnapSmallSize, 0);
  // A busy pattern, so the JPEG size depends strongly on the quality setting.
  QImage noisy(320, 240, QImage::Format_RGB888);
  for (int y = 0; y < noisy.height(); ++y)
    for (int x = 0; x < noisy.width(); ++x) noisy.setPixelColor(x, y, QColor((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
  // With bitmaps and the small picture switched off, each call writes only Snapshot_full.jpg, and
  // its size is read back.
  const auto sizeAt = [&](int quality) {
    Switch(SettingKey::JpgCmp, quality);
    TSettingsStore settings = Settings();
    // The small picture is empty because the small files are switched off.
    EXPECT_TRUE(SaveSnapshots(settings, noisy, QImage()).Complete);
    return std::filesystem::file_size(Folder + "/Snapshot_full.jpg");
  };
  // Quality 100 must give a file more than three times the size of quality 1.
  const auto best = sizeAt(100), worst = sizeAt(1);
  EXPECT_GT(best, 3 * worst);
}

TEST_F(TSnapshotTest, AFolderThatCannotBeMadeGivesWayToTheDefaultOne) {
  // Below a file, no folder can be made.
  Touch(Root.File("blocker"));
  const std::string unusable = Root.File("blocker/shots");
  Settings().SetSnapOutPutDir(unusable);
  TSettingsStore settings = Settings();
  const TSnapshotResult result = SaveSnapshots(settings, Quarters(64, 48), Quarters(256, 183));
  const std::string fallback = Fake.DefaultOutputFolderResult;
  // Exactly one warning, naming both the folder that failed and the one used instead.
  EXPECT_EQ(Seam.Records(), (std::vector<TSeamRecord>{
                                {false, "Warning",
                                 "Cannot create output directory:" + unusable +
                                     ".It will create default directory " + fallback + "!",
                                 TMessageIcon::miWarning}}));
  // The capture is not lost: it goes to the default folder, which later captures use too.
  EXPECT_TRUE(result.Complete);
  EXPECT_EQ(result.Folder, fallback + "/");
  EXPECT_TRUE(std::filesystem::is_regular_file(fallback + "/Snapshot_small.jpg"));
  // The setting now names the fallback folder, so later captures go there without another warning.
  EXPECT_EQ(Settings().SnapOutPutDir(), fallback);
}

TEST_F(TSnapshotTest, AFileThatCannotBeWrittenEndsTheCaptureAndSaysWhy) {
  // A folder in the place of the second file: the first is written, then the capture stops.
  std::filesystem::create_directory(Folder + "/Snapshot_small.bmp");
  TSettingsStore settings = Settings();
  const TSnapshotResult result = SaveSnapshots(settings, Quarters(64, 48), Quarters(256, 183));
  EXPECT_FALSE(result.Complete);
  // Only the first file is listed, and the JPEG after the failure is never attempted.
  EXPECT_EQ(result.Files, std::vector<std::string>{Folder + "/Snapshot_full.bmp"});
  EXPECT_FALSE(std::filesystem::exists(Folder + "/Snapshot_full.jpg"));
  const std::vector<TSeamRecord> records = Seam.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Icon, TMessageIcon::miError);
  // rfind with position 0 checks for a prefix: the message must begin with the path and a colon,
  // whatever reason follows.
  EXPECT_EQ(records[0].Text.rfind("Cannot write " + Folder + "/Snapshot_small.bmp: ", 0), 0u) << records[0].Text;
}

}  // namespace
