/*
 * A QSlider drawn through the style, with two additions: the handle can be left out, and a
 * highlight band between two values is painted over the groove. Press and release of the left
 * button are signalled around the slider's own handling; the release signal comes after the base
 * class has handled it, and only when the pointer is still inside the bar.
 */
#include "widgets/TrackBar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <algorithm>

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setTickPosition(QSlider::NoTicks); }

void TTrackBar::SetThumbVisible(bool visible) {
  if (visible == FThumbVisible) return;
  FThumbVisible = visible;
  update();
}

void TTrackBar::SetSelection(int start, int end) {
  // Stored in order, so SetSelStart past the end swaps the two.
  FSelStart = std::min(start, end);
  FSelEnd = std::max(start, end);
  update();
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit LeftButtonPressed();
  QSlider::mousePressEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit LeftButtonReleased();
}

void TTrackBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  // Without a thumb only the groove is drawn: a file without a length has no place to show.
  option.subControls = FThumbVisible ? QStyle::SC_SliderGroove | QStyle::SC_SliderHandle : QStyle::SC_SliderGroove;
  if (tickPosition() != QSlider::NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  painter.drawComplexControl(QStyle::CC_Slider, option);
  // Nothing more for an empty selection or a range with no width.
  if (FSelEnd <= FSelStart || maximum() <= minimum()) return;
  // The selection as a band along the groove, between the thumb centres of its two ends.
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // Handle centres travel over the groove less one handle width; a groove 200 wide with a 20-pixel
  // handle maps values to 10 to 190 from the groove's left.
  const int span = groove.width() - handle.width();
  const auto x = [&](int value) {
    return groove.left() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
  };
  // From centre - 2 to centre + 2, so the band is 5 pixels high.
  const QRect band(QPoint(x(FSelStart), groove.center().y() - 2), QPoint(x(FSelEnd), groove.center().y() + 2));
  painter.fillRect(band, palette().color(QPalette::Highlight));
}
