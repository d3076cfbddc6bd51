// The Crop dialog: the fitted picture, the tracker placed on it, the margin fields, dragging,
// and what OK stores in both sets of margins.
#include "editing/WinCrop.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "EditingTestSupport.h"
#include "widgets/RectTracker.h"

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

TEST(EvenVideoMargin, ScaledRoundedHalvesToEvenThenEven) {
  const struct {
    int32_t Margin, Video, Picture, Expected;
  } cases[] = {
      {10, 480, 253, 18},  // 18.97 rounds to 19, then down to even
      {5, 1, 2, 2},        // 2.5 rounds to 2
      {7, 1, 2, 4},        // 3.5 rounds to 4
      {9, 100, 100, 8},    // the same size: no scaling, only even
      {0, 480, 253, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EvenVideoMargin(c.Margin, c.Video, c.Picture), c.Expected)
        << c.Margin << " " << c.Video << "/" << c.Picture;
}

class TCropTest : public ::testing::Test, public TEditingFixture {
 protected:
  // A 640x480 clip as the selected job, with the dialog shown.
  TfrmCrop& ShowOn(const TTestMediaSpec& spec, const std::string& name = "clip.avi") {
    Host.Add(Clip(name, spec));
    Dialog->show();
    return *Dialog;
  }
  static TTestMediaSpec Vga() {
    TTestMediaSpec spec;
    spec.Width = 640;
    spec.Height = 480;
    spec.Duration = 3.0;
    return spec;
  }
  QRect Picture() const {
    return {Dialog->PictureLeft, Dialog->PictureTop, Dialog->PictureWidth, Dialog->PictureHeight};
  }
  // Drags the tracker: press at `local`, one move by (dx, dy) of the user's hand, release.
  void Drag(QPoint local, int dx, int dy) {
    TRectTracker& t = *Dialog->RectTracker;
    const QPoint hand = t.pos() + local + QPoint(dx, dy);
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(at), QPointF(t.mapToGlobal(at)), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(&t, &event);
    };
    send(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, hand - t.pos(), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, hand - t.pos(), Qt::LeftButton, Qt::NoButton);
  }

  std::unique_ptr<TfrmCrop> Dialog = std::make_unique<TfrmCrop>(Host);
};

TEST_F(TCropTest, ThePictureIsFittedAndTheTrackerLiesOnIt) {
  ShowOn(Vga());
  EXPECT_EQ(Dialog->VideoWidth, 640);
  EXPECT_EQ(Dialog->VideoHeight, 480);
  EXPECT_EQ(Dialog->PictureWidth, 338);
  EXPECT_EQ(Dialog->PictureHeight, 253);
  EXPECT_EQ(Dialog->PictureLeft, Dialog->imgPreview->x() + 16);
  EXPECT_EQ(Dialog->PictureTop, Dialog->imgPreview->y());
  EXPECT_EQ(Dialog->RectTracker->geometry(), Picture());
  EXPECT_TRUE(Dialog->RectTracker->isVisible());
  EXPECT_FALSE(Dialog->imgbtnPlay->isEnabled());
  EXPECT_TRUE(Dialog->imgbtnpause->isEnabled());
  // The timer draws the played frames into the picture, inside the fitted rectangle only.
  ASSERT_TRUE(WaitUntil([&] {
    const QImage shown = Dialog->imgPreview->pixmap().toImage();
    return shown.pixelColor(185, 126) != QColor(166, 202, 240) && shown.pixelColor(185, 126) != QColor(Qt::black);
  }));
  EXPECT_EQ(Dialog->imgPreview->pixmap().toImage().pixelColor(5, 126), QColor(166, 202, 240));
}

TEST_F(TCropTest, UpTenIsEighteenVideoPixels) {
  ShowOn(Vga());
  Dialog->spedUp->setValue(10);
  EXPECT_EQ(Dialog->RectTracker->geometry(), Picture().adjusted(0, 10, 0, 0));
  Dialog->btnOk->click();
  const TlvFilesRecord& job = Host.Jobs[0];
  EXPECT_EQ(job.CropTopView, 10);
  EXPECT_EQ(job.CropTop, 18);
  EXPECT_EQ(job.CropBottom + job.CropLeft + job.CropRight + job.CropBottomView, 0);
  EXPECT_EQ(job.ZoomMode, "lbox");  // the stored mode's item of the zoom list
}

TEST_F(TCropTest, TheMarginsStopAtATenPixelRectangle) {
  ShowOn(Vga());
  Dialog->spedDown->setValue(243);
  ASSERT_EQ(Dialog->RectTracker->height(), 10);
  Dialog->spedUp->stepBy(1);
  EXPECT_EQ(Dialog->spedUp->value(), 0);  // refused
  EXPECT_EQ(Dialog->RectTracker->height(), 10);
  Dialog->spedDown->stepBy(-1);  // lowering is accepted
  EXPECT_EQ(Dialog->spedDown->value(), 242);
  EXPECT_EQ(Dialog->RectTracker->height(), 11);
  // Reset and Default give the whole picture back.
  Dialog->btnReset->click();
  EXPECT_EQ(Dialog->RectTracker->geometry(), Picture());
  EXPECT_EQ(Dialog->spedDown->value(), 0);
}

TEST_F(TCropTest, DraggingKeepsTheTrackerOnThePicture) {
  ShowOn(Vga());
  // The left edge past the picture's left edge goes back to the Left margin.
  Drag({2, 126}, -20, 0);
  EXPECT_EQ(Dialog->RectTracker->geometry(), Picture());
  EXPECT_EQ(Dialog->spedLeft->value(), 0);
  // A drag inside the picture shows its margins.
  Drag({60, 60}, 0, 0);
  Drag({2, 126}, 30, 0);
  EXPECT_EQ(Dialog->spedLeft->value(), 30);
  EXPECT_EQ(Dialog->RectTracker->x(), Dialog->PictureLeft + 30);
  // The whole tracker, held near its top-left corner, beyond the right and bottom edges snaps
  // back to where it was pressed, reaching to both limits.
  Dialog->spedUp->setValue(20);
  Drag({20, 20}, 80, 80);
  EXPECT_EQ(Dialog->RectTracker->geometry(), QRect(Dialog->PictureLeft + 30, Dialog->PictureTop + 20, 308, 233));
  EXPECT_EQ(Dialog->spedUp->value(), 20);
  EXPECT_EQ(Dialog->spedRight->value(), 0);
  EXPECT_EQ(Dialog->spedDown->value(), 0);
}

TEST_F(TCropTest, StoredMarginsComeBackAndALongNameIsShortened) {
  const std::string name = std::string(60 - Root.Path().size() - 5, 'v') + ".avi";
  TlvFilesRecord& job = Host.Add(Clip(name, Vga()));
  job.CropTopView = 12;
  job.CropLeftView = 7;
  job.CropRightView = 3;
  job.ZoomMode = "full";
  ASSERT_EQ(job.SourcePath.size(), 60u);
  Dialog->show();
  EXPECT_EQ(Dialog->spedUp->value(), 12);
  EXPECT_EQ(Dialog->RectTracker->geometry(), Picture().adjusted(7, 12, -3, 0));
  EXPECT_EQ(Dialog->cmbZoom->currentIndex(), 0);
  EXPECT_EQ(Text(Dialog->lblSourceName->text()), job.SourcePath.substr(0, 44) + "...avi  ");
  EXPECT_EQ(Text(Dialog->lblLength->text()).substr(0, 2), "3.");
}

TEST_F(TCropTest, WithoutVideoTheTrackerIsHiddenAndOkStoresZeros) {
  TTestMediaSpec sound;
  sound.VideoCodec.clear();
  TlvFilesRecord& job = Host.Add(Clip("sound.mka", sound));
  job.CropTopView = job.CropTop = 8;
  Dialog->show();
  EXPECT_FALSE(Dialog->RectTracker->isVisible());
  EXPECT_FALSE(Dialog->spedUp->isEnabled());
  EXPECT_EQ(Dialog->spedUp->value(), 0);
  Dialog->btnOk->click();
  EXPECT_EQ(Host.Jobs[0].CropTop, 0);
  EXPECT_EQ(Host.Jobs[0].CropTopView, 0);
}

TEST_F(TCropTest, AFileThatDoesNotOpenKeepsItsCrop) {
  TlvFilesRecord& job = Host.Add(Root.File("missing.avi"));
  job.CropLeftView = 5;
  job.CropLeft = 10;
  Dialog->show();
  EXPECT_FALSE(Dialog->imgbtnPlay->isEnabled() || Dialog->imgbtnpause->isEnabled());
  Dialog->btnOk->click();
  EXPECT_EQ(Host.Jobs[0].CropLeftView, 5);
  EXPECT_EQ(Host.Jobs[0].CropLeft, 10);
}

}  // namespace
