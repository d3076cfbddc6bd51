// The time sliders' track bar: the selection band, the hidden thumb and the button signals.
#include "widgets/TrackBar.h"

#include <gtest/gtest.h>

#include <QImage>

#include "WidgetsTestSupport.h"

namespace {

// Counts the pixels of a rendered grab that equal the palette's highlight colour exactly.
// Converting to RGB32 first makes each pixel() an opaque QRgb that can be compared with the
// colour's rgb().
int HighlightPixels(TTrackBar& bar) {
  const QImage picture = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb highlight = bar.palette().color(QPalette::Highlight).rgb();
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) == highlight;
  return count;
}

TEST(TrackBar, SelectionBandThumbAndButtons) {
  RequireGuiApplication();
  TTrackBar bar;
  bar.resize(300, 24);
  bar.setRange(0, 300);
  // The ends are given in reverse order, and the bar is expected to report them as 50 and 200.
  bar.SetSelection(200, 50);  // kept in order
  EXPECT_EQ(bar.SelStart(), 50);
  EXPECT_EQ(bar.SelEnd(), 200);
  const int band = HighlightPixels(bar);
  // The selection covers 150 of the 300 values on a 300-pixel bar, so the band is about 150 pixels
  // long; more than three rows of it must be highlighted.
  EXPECT_GT(band, 150 * 3);  // about 150 pixels long, a few high
  bar.SetSelection(0, 0);
  EXPECT_LT(HighlightPixels(bar), band / 4);

  const QImage withThumb = bar.grab().toImage();
  // Hiding the thumb must change the picture.
  bar.SetThumbVisible(false);
  EXPECT_NE(bar.grab().toImage(), withThumb);

  int pressed = 0, released = 0;
  QObject::connect(&bar, &TTrackBar::LeftButtonPressed, [&] { ++pressed; });
  QObject::connect(&bar, &TTrackBar::LeftButtonReleased, [&] { ++released; });
  SendMouse(bar, QEvent::MouseButtonPress, {100, 12}, Qt::LeftButton, Qt::LeftButton);
  SendMouse(bar, QEvent::MouseButtonRelease, {100, 12}, Qt::LeftButton, Qt::NoButton);
  // Only the first release counts: one is outside the bar and one is for the right button, and
  // neither may emit LeftButtonReleased.
  SendMouse(bar, QEvent::MouseButtonRelease, {100, 40}, Qt::LeftButton, Qt::NoButton);  // let go outside
  SendMouse(bar, QEvent::MouseButtonRelease, {100, 12}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);
}

}  // namespace
