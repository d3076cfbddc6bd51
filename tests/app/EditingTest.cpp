// The editing dialogs from the main window: a job trimmed and cropped in the dialogs converts
// to exactly that part and that picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ShellTestSupport.h"
#include "editing/WinCrop.h"
#include "editing/WinTrim.h"
#include "editing/WinWaterMark.h"
#include "probe/AVProbe.h"
#include "tests/support/GuiTestApplication.h"
#include "tests/support/TestMedia.h"
#include "widgets/Tracker2.h"

extern "C" {
#include <libavutil/frame.h>
}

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

// Jobs convert with H.264 at the source's size into out/; each test adds one generated clip.
class TEditingTest : public ::testing::Test, public TShellFixture {
 protected:
  TfrmMain& WindowWithClip(const std::string& name, int width, int height, double seconds) {
    TTestMediaSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Duration = seconds;
    return WindowWithClip(name, spec);
  }
  TfrmMain& WindowWithClip(const std::string& name, const TTestMediaSpec& spec) {
    TSettingsStore settings = Settings();
    settings.SetOutPutDir(Out);
    settings.SetCurrentFormat("H.264/MPEG-4 AVC Video (*.mp4)", 403);
    TfrmMain& w = Window();
    AddClip(w, name, spec);
    return w;
  }
  void AddClip(TfrmMain& w, const std::string& name, const TTestMediaSpec& spec) {
    const std::string source = Folder("in") + "/" + name;
    EXPECT_EQ(MakeTestMedia(source, spec), "");
    w.AddFiles({source});
  }
  const std::string Out = Folder("out");
};

TEST_F(TEditingTest, ATrimmedAndCroppedJobConvertsToThatPartAndPicture) {
  TfrmMain& w = WindowWithClip("film.avi", 640, 480, 6.0);
  ASSERT_EQ(w.JobCount(), 1);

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
  const std::string output = Out + "/film_(new).mp4";
  TMediaFacts facts = InspectMedia(output);
  ASSERT_TRUE(facts.Opened) << output;
  EXPECT_EQ(facts.Width, 640 - 18);
  EXPECT_EQ(facts.Height, 480 - 18);
  EXPECT_NEAR(facts.Seconds, (end - start) / 1e6, 0.1);
  EXPECT_TRUE(Seam.Records().empty());
}

// Luma of a decoded picture at (x, y).
int Luma(const AVFrame& picture, int x, int y) { return picture.data[0][y * picture.linesize[0] + x]; }

// How far the picture's colour is from grey: the mean distance of its chroma from 128.
double ChromaSpread(const AVFrame& picture) {
  double sum = 0;
  int count = 0;
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < picture.height / 2; ++y)
      for (int x = 0; x < picture.width / 2; ++x, ++count)
        sum += std::abs(picture.data[plane][y * picture.linesize[plane] + x] - 128);
  return sum / count;
}

// The share of a box's inner pixels (2 pixels in from its edges) that are dark.
double DarkInside(const AVFrame& picture, const TWmRec& item) {
  int dark = 0, count = 0;
  for (int y = item.TextY + 2; y < item.TextY + item.TextHeight - 2; ++y)
    for (int x = item.TextX + 2; x < item.TextX + item.TextWidth - 2; ++x, ++count) dark += Luma(picture, x, y) < 40;
  return count > 0 ? static_cast<double>(dark) / count : 0;
}

// The share of the pixels on the outline 4 pixels outside a box that are dark: the box is
// drawn where it is stored and no larger.
double DarkAround(const AVFrame& picture, const TWmRec& item) {
  int dark = 0, count = 0;
  const int left = item.TextX - 4, top = item.TextY - 4;
  const int right = item.TextX + item.TextWidth + 3, bottom = item.TextY + item.TextHeight + 3;
  for (int x = left; x <= right; ++x, count += 2) dark += (Luma(picture, x, top) < 40) + (Luma(picture, x, bottom) < 40);
  for (int y = top; y <= bottom; ++y, count += 2) dark += (Luma(picture, left, y) < 40) + (Luma(picture, right, y) < 40);
  return static_cast<double>(dark) / count;
}

// A phone's clip stored on its side converts upright, and a widescreen clip of narrow pixels
// keeps its widescreen shape.
TEST_F(TEditingTest, PhoneAndWidescreenClipsConvertAsTheyAreSeen) {
  TTestMediaSpec phone;
  phone.Rotation = 90;
  phone.MarkTopLeft = true;
  phone.Duration = 1.0;
  TTestMediaSpec wide;
  wide.Width = 360;
  wide.Height = 288;
  wide.SampleAspectNum = 64;  // PAL 16:9 pixels
  wide.SampleAspectDen = 45;
  wide.Duration = 1.0;
  TfrmMain& w = WindowWithClip("phone.mp4", phone);
  AddClip(w, "wide.mp4", wide);
  ASSERT_EQ(w.JobCount(), 2);

  w.btnStartClick();
  const std::string upright = Out + "/phone_(new).mp4", widescreen = Out + "/wide_(new).mp4";
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(upright)) << upright;
  TVideoStreamInfo video;
  ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
  EXPECT_EQ(video.Rotation, 0);
  EXPECT_EQ(video.Width, 120);
  EXPECT_EQ(video.Height, 160);
  bool first = true;
  EXPECT_EQ(DecodeAll(upright, [&](const AVFrame& frame, double) {
              if (first) {
                EXPECT_EQ(MarkedCorners(frame), "tr");
              }
              first = false;
            }).Errors,
            0);
  ASSERT_TRUE(probe.LoadFile(widescreen)) << widescreen;
  ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
  EXPECT_EQ(video.Width, 360);
  EXPECT_EQ(video.Height, 288);
  EXPECT_NEAR(video.DisplayAspectRatio, 16.0 / 9, 0.01);
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TEditingTest, WatermarksAndAnEffectSetInTheDialogAreDrawnInTheirPeriods) {
  TfrmMain& w = WindowWithClip("clip.avi", 320, 240, 4.0);
  ASSERT_EQ(w.JobCount(), 1);

  WhenModal<TfrmWaterMark>([](TfrmWaterMark& d) {
    ASSERT_TRUE(WaitUntil([&] { return d.FileDuration > 0; }));
    // Two black boxes (black text on black), one in each of two periods.
    const struct {
      const char* Text;
      int X, Y, From, To;
    } items[] = {{"ONE", 100, 60, 0, 1}, {"TWO", 180, 140, 2, 3}};
    for (const auto& item : items) {
      d.btnAddTextClick();
      d.edt1Change(QString::fromLatin1(item.Text));
      d.rb1->click();
      d.cmbFontColor->setCurrentIndex(0);
      d.cmbBackColor->setCurrentIndex(0);
      d.trcTextTran->setValue(255);
      d.trcTextHoriz->setValue(item.X);
      d.trcTextVert->setValue(item.Y);
      d.trcRange->SetPositionL(item.From);
      d.trcRange->SetPositionU(item.To);
    }
    d.trcSaturation->setValue(0);  // every picture grey
    d.btnOkClick();
  });
  w.WaterMark1Click();
  const TlvFilesRecord& job = w.Job(0);
  ASSERT_EQ(job.Watermarks.size(), 2u);
  const TWmRec one = job.Watermarks[0], two = job.Watermarks[1];
  EXPECT_EQ(QPoint(one.TextX, one.TextY), QPoint(100, 60));
  EXPECT_EQ(QPoint(two.TextX, two.TextY), QPoint(180, 140));
  EXPECT_EQ(one.BackColor, WmColor(0, 0, 0));
  EXPECT_EQ(job.Saturation, 0);
  EXPECT_TRUE(job.NeedsCustomHook());

  w.btnStartClick();
  const std::string output = Out + "/clip_(new).mp4";
  int checked = 0;
  const TDecodedCounts counts = DecodeAll(output, [&](const AVFrame& picture, double seconds) {
    ASSERT_EQ(QSize(picture.width, picture.height), QSize(320, 240));
    EXPECT_LT(ChromaSpread(picture), 3.0) << seconds;
    const double middle = seconds - std::floor(seconds);
    if (middle < 0.2 || middle > 0.8) return;  // clear of the periods' edges
    const bool first = seconds < 2, second = seconds >= 2 && seconds < 4;
    EXPECT_EQ(DarkInside(picture, one) > 0.95, first) << seconds;
    EXPECT_EQ(DarkInside(picture, two) > 0.95, second) << seconds;
    EXPECT_LT(DarkAround(picture, first ? one : two), 0.5) << seconds;
    ++checked;
  });
  EXPECT_EQ(counts.Errors, 0);
  EXPECT_GT(checked, 40);
}

}  // namespace
