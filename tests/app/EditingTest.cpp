// The editing dialogs from the main window: a job trimmed and cropped in the dialogs converts
// to exactly that part and that picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ShellTestSupport.h"
#include "editing/WinCrop.h"
#include "editing/WinTrim.h"
#include "probe/AVProbe.h"
#include "tests/support/GuiTestApplication.h"
#include "tests/support/TestMedia.h"

namespace {

// Runs `act` on the modal dialog of type T once it is up and has shown its file: opening
// the file turns the event loop before the dialog is modal.
template <class T>
void WhenModal(std::function<void(T&)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    T* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(20);
}

class TEditingTest : public ::testing::Test, public TShellFixture {};

TEST_F(TEditingTest, ATrimmedAndCroppedJobConvertsToThatPartAndPicture) {
  const std::string out = Folder("out");
  TSettingsStore settings = Settings();
  settings.SetOutPutDir(out);
  settings.SetCurrentFormat("H.264/MPEG-4 AVC Video (*.mp4)", 403);  // the source's size
  TfrmMain& w = Window();
  TTestMediaSpec spec;
  spec.Width = 640;
  spec.Height = 480;
  spec.Duration = 6.0;
  const std::string source = Root.File("in/film.avi");
  std::filesystem::create_directories(Root.File("in"));
  ASSERT_EQ(MakeTestMedia(source, spec), "");
  w.AddFiles({source});

  int64_t start = 0, end = 0;
  WhenModal<TfrmTrim>([&](TfrmTrim& trim) {
    EXPECT_TRUE(WaitUntil([&] { return trim.FFPlayer.CurrentPosition() >= 1000000; }));
    trim.btnSetStart->click();
    EXPECT_TRUE(WaitUntil([&] { return trim.FFPlayer.CurrentPosition() >= 3000000; }));
    trim.btnSetEnd->click();
    start = trim.TrimStartTime;
    end = trim.TrimEndTime;
    trim.btnOk->click();
  });
  w.Trim1Click();
  const TlvFilesRecord& job = w.Job(0);
  ASSERT_GT(end, start);
  EXPECT_EQ(job.TrimStart, start);
  EXPECT_EQ(job.TrimLength, end - start);
  EXPECT_EQ(w.CellText(0, jcTrimmedLength).toStdString(), std::to_string((end - start) / 1000000));

  WhenModal<TfrmCrop>([](TfrmCrop& crop) {
    crop.spedUp->setValue(10);
    crop.spedLeft->setValue(10);
    crop.btnOk->click();
  });
  w.Crop1Click();
  EXPECT_EQ(job.CropTop, 18);   // 10 of 253 picture rows: 18.97 video rows, rounded, even
  EXPECT_EQ(job.CropLeft, 18);  // 10 of 338 picture columns
  EXPECT_EQ(job.CropBottom + job.CropRight, 0);

  w.btnStartClick();  // returns when the run is over
  const std::string output = out + "/film_(new).mp4";
  TMediaFacts facts = InspectMedia(output);
  ASSERT_TRUE(facts.Opened) << output;
  EXPECT_EQ(facts.Width, 640 - 18);
  EXPECT_EQ(facts.Height, 480 - 18);
  EXPECT_NEAR(facts.Seconds, (end - start) / 1e6, 0.1);
  EXPECT_TRUE(Seam.Records().empty());
}

}  // namespace
