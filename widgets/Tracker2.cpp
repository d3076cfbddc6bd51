#include "widgets/Tracker2.h"

#include <QBrush>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

const QColor Silver(192, 192, 192);
const QColor Grey(128, 128, 128);

// Values are int32, but a step past either end must not wrap around.
int ToInt(int64_t value) {
  return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Disabled parts: an 8 x 8 checker of silver and grey, anchored to the control.
QBrush Hatch() {
  static const QImage pattern = [] {
    QImage image(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) image.setPixelColor(x, y, (x + y) % 2 ? Grey : Silver);
    return image;
  }();
  return QBrush(pattern);
}

// A one-pixel ring: the top and left sides in one colour, the bottom and right in another.
void Ring(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
  if (r.width() <= 0 || r.height() <= 0) return;
  painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
  painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
  painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
  painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

enum TBoxLook { blOutlined, blRaised, blLowered };

// Track, square ticks and rectangle thumbs share one look: a fill with a black outline or a
// two-pixel bevel (raised: light top-left; lowered: the colours of each ring swapped).
void Box(QPainter& painter, const QRect& r, const QBrush& fill, TBoxLook look) {
  if (r.width() <= 0 || r.height() <= 0) return;  // a control too small for its track
  painter.fillRect(r, fill);
  switch (look) {
    case blOutlined:
      Ring(painter, r, Qt::black, Qt::black);
      break;
    case blRaised:
      Ring(painter, r, Qt::white, Qt::black);
      Ring(painter, r.adjusted(1, 1, -1, -1), Silver, Grey);
      break;
    case blLowered:
      Ring(painter, r, Qt::black, Qt::white);
      Ring(painter, r.adjusted(1, 1, -1, -1), Grey, Silver);
      break;
  }
}

bool IsRectangle(TThumbStyle style) {
  return style == tsRectangle || style == tsRaisedRectangle || style == tsLoweredRectangle;
}

}  // namespace

TTrackBar2::TTrackBar2(QWidget* parent) : QWidget(parent) {
  FTickColor = palette().color(QPalette::Button);
  FThumbColor = FTickColor;
  setFocusPolicy(Qt::StrongFocus);
  // Every pixel is painted here; nothing needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(500, 50);
}

// ---- Values

void TTrackBar2::SetMin(int value) {
  if (value == FMin) return;
  FMin = value;
  if (FPositionL < value) FPositionL = value;
  update();
}

// Pulls the upper thumb down only; the owner sets the positions it wants next.
void TTrackBar2::SetMax(int value) {
  if (value == FMax) return;
  FMax = value;
  if (FPositionU > value) FPositionU = value;
  update();
}

// OnChange comes whenever the value asked for differs from the one held, even when the rules
// put the old one back (a thumb pushed against the other one).
void TTrackBar2::SetPositionL(int value) {
  if (value == FPositionL) return;
  FPositionL = value;
  if (FSecondThumb && value >= FPositionU)
    FPositionL = ToInt(int64_t(FPositionU) - 1);
  else if (value > FMax)
    FPositionL = FMax;
  else if (value < FMin)
    FPositionL = FMin;
  if (OnChange) OnChange(this);
  update();
}

void TTrackBar2::SetPositionU(int value) {
  if (value == FPositionU) return;
  FPositionU = value;
  if (value > FMax)
    FPositionU = FMax;
  else if (FPositionL >= value)
    FPositionU = ToInt(int64_t(FPositionL) + 1);
  if (OnChange) OnChange(this);
  update();
}

void TTrackBar2::SetSecondThumb(bool value) {
  if (value == FSecondThumb) return;
  FSecondThumb = value;
  FTrackingU = FTrackingU && value;
  update();
}

void TTrackBar2::SetOrientation(TOrientation value) {
  if (value == FOrientation) return;
  FOrientation = value;
  update();
}

// ---- Looks

void TTrackBar2::SetTrackSize(int value) {
  FTrackSize = std::max(value, 0);
  update();
}

void TTrackBar2::SetTrackStyle(TTrackStyle value) {
  FTrackStyle = value;
  update();
}

void TTrackBar2::SetTrackColor(const QColor& value) {
  FTrackColor = value;
  update();
}

void TTrackBar2::SetTickSize(int value) {
  FTickSize = std::max(value, 0);
  update();
}

void TTrackBar2::SetTickStyle(TTickStyle value) {
  FTickStyle = value;
  update();
}

void TTrackBar2::SetTickColor(const QColor& value) {
  FTickColor = value;
  update();
}

void TTrackBar2::SetTickOrientation(TTickOrientation value) {
  FTickOrientation = value;
  update();
}

void TTrackBar2::SetTickInterval(int value) {
  FTickInterval = value;
  update();
}

void TTrackBar2::SetThumbSize(int value) {
  FThumbSize = std::max(value, 0);
  update();
}

void TTrackBar2::SetThumbStyle(TThumbStyle value) {
  FThumbStyle = value;
  update();
}

void TTrackBar2::SetThumbColor(const QColor& value) {
  FThumbColor = value;
  update();
}

void TTrackBar2::SetDitherThumb(bool value) {
  FDitherThumb = value;
  update();
}

// ---- Layout

QSize TTrackBar2::ThumbExtent() const {
  int along = FThumbSize, across = FThumbSize;
  switch (FThumbStyle) {
    case tsRectangle:
    case tsRaisedRectangle:
    case tsLoweredRectangle: along = FThumbSize / 2; break;
    case tsUserDrawn:
    case tsSmallPointer: break;
    case tsMediumPointer: across = FThumbSize * 3 / 2; break;
    case tsLargePointer: across = FThumbSize * 2; break;
  }
  return FOrientation == toHorizontal ? QSize(along, across) : QSize(across, along);
}

int TTrackBar2::ThumbOffset() const { return IsRectangle(FThumbStyle) ? FThumbSize / 4 : FThumbSize / 2; }

int TTrackBar2::TrackLength() const { return (FOrientation == toHorizontal ? width() : height()) - FThumbSize; }

// The track starts half a thumb in from the control's edge; a thumb at its start is drawn q
// before that.
int TTrackBar2::TrackOrigin() const { return FThumbSize / 2 - ThumbOffset(); }

QRect TTrackBar2::Place(int along, int across, int alongExtent, int acrossExtent) const {
  return FOrientation == toHorizontal ? QRect(along, across, alongExtent, acrossExtent)
                                      : QRect(across, along, acrossExtent, alongExtent);
}

QRect TTrackBar2::TrackRect() const {
  const int middle = (FOrientation == toHorizontal ? height() : width()) / 2;
  const int half = FTrackSize / 2;
  return Place(FThumbSize / 2, middle - half, TrackLength(), 2 * half);
}

int TTrackBar2::ThumbStart(int position) const {
  const int64_t span = int64_t(FMax) - FMin;
  // An empty (or upside-down) range has one place only: the start of the track.
  int64_t offset = 0;
  if (span > 0) {
    const int64_t len = TrackLength();
    offset = FOrientation == toHorizontal ? len * (int64_t(position) - FMin) / span
                                          : len * (int64_t(FMax) - position) / span;
  }
  return ToInt(offset + TrackOrigin());
}

QRect TTrackBar2::ThumbRect(int position) const {
  const QSize extent = ThumbExtent();
  const bool horizontal = FOrientation == toHorizontal;
  const int along = horizontal ? extent.width() : extent.height();
  const int across = horizontal ? extent.height() : extent.width();
  const int breadth = horizontal ? height() : width();
  return Place(ThumbStart(position), breadth / 2 - across / 2, along, across);
}

int TTrackBar2::TickPos(int value) const { return ToInt(int64_t(ThumbStart(value)) + ThumbOffset()); }

int TTrackBar2::MiddleLinePos() const {
  const QSize extent = ThumbExtent();
  const int along = FOrientation == toHorizontal ? extent.width() : extent.height();
  return ToInt((int64_t(along) + ThumbStart(FPositionU) + ThumbStart(FPositionL)) / 2);
}

int TTrackBar2::PositionAt(const QPoint& point) const {
  const int64_t span = int64_t(FMax) - FMin;
  const int64_t len = TrackLength();
  if (span <= 0 || len <= 0) return FMin;
  const int64_t q = ThumbOffset();
  if (FOrientation == toHorizontal) return ToInt(FMin + (point.x() - q) * span / len);
  return ToInt(FMax - (point.y() + q) * span / len);
}

QSize TTrackBar2::sizeHint() const { return FOrientation == toHorizontal ? QSize(500, 50) : QSize(50, 500); }

// ---- Input

void TTrackBar2::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const bool horizontal = FOrientation == toHorizontal;
  const QPoint at = event->position().toPoint();
  const int along = Along(at);
  // Past the middle between the thumbs on the upper one's side (right, or up when vertical).
  const int middle = MiddleLinePos();
  const bool upper = FSecondThumb && (horizontal ? along > middle : along < middle);
  const int position = upper ? FPositionU : FPositionL;
  const QRect thumb = ThumbRect(position);
  if (thumb.contains(at)) {
    (upper ? FTrackingU : FTrackingL) = true;
    return;
  }
  int target = PositionAt(at);
  if (event->modifiers() & Qt::ShiftModifier) {
    // One small step towards the press; none for a press level with the thumb.
    int step = along > Along(thumb.bottomRight()) ? 1 : along < Along(thumb.topLeft()) ? -1 : 0;
    if (!horizontal) step = -step;
    if (step == 0) return;
    target = ToInt(position + int64_t(step) * FSmallChange);
  }
  if (upper)
    SetPositionU(target);
  else
    SetPositionL(target);
}

void TTrackBar2::mouseMoveEvent(QMouseEvent* event) {
  if (!FTrackingL && !FTrackingU) return;
  const int target = PositionAt(event->position().toPoint());
  if (FTrackingL)
    SetPositionL(target);
  else
    SetPositionU(target);
}

void TTrackBar2::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FTrackingL = false;
  FTrackingU = false;
}

void TTrackBar2::keyPressEvent(QKeyEvent* event) {
  int64_t delta = 0;
  switch (event->key()) {
    case Qt::Key_PageUp: delta = FLargeChange; break;
    case Qt::Key_PageDown: delta = -int64_t(FLargeChange); break;
    case Qt::Key_Left:
    case Qt::Key_Down: delta = -int64_t(FSmallChange); break;
    case Qt::Key_Up:
    case Qt::Key_Right: delta = FSmallChange; break;
    default: QWidget::keyPressEvent(event); return;
  }
  if (FSecondThumb && (event->modifiers() & Qt::ShiftModifier))
    SetPositionU(ToInt(FPositionU + delta));
  else
    SetPositionL(ToInt(FPositionL + delta));
}

void TTrackBar2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() != height()) SetOrientation(height() > width() ? toVertical : toHorizontal);
}

// A disabled control hears no release, so a drag must not outlive it.
void TTrackBar2::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) FTrackingL = FTrackingU = false;
  QWidget::changeEvent(event);
}

// ---- Painting

void TTrackBar2::paintEvent(QPaintEvent*) {
  if (OnPaint) OnPaint(this);
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(backgroundRole()));
  PaintTrack(painter);
  PaintTicks(painter);
  if (FSecondThumb) {
    const QRect track = TrackRect();
    const int middle = MiddleLinePos();
    painter.fillRect(FOrientation == toHorizontal ? QRect(middle, track.top(), 1, track.height())
                                                  : QRect(track.left(), middle, track.width(), 1),
                     Qt::black);
  }
  PaintThumb(painter, FPositionL);
  if (FSecondThumb) PaintThumb(painter, FPositionU);
}

void TTrackBar2::PaintTrack(QPainter& painter) {
  if (FTrackStyle == trUserDrawn) {
    if (!OnDrawTrack) return;
    painter.save();
    OnDrawTrack(this, painter);
    painter.restore();
    return;
  }
  const QBrush fill = isEnabled() ? QBrush(FTrackColor) : Hatch();
  const TBoxLook look = FTrackStyle == trFlat ? blOutlined : FTrackStyle == trRaised ? blRaised : blLowered;
  Box(painter, TrackRect(), fill, look);
}

void TTrackBar2::PaintTicks(QPainter& painter) {
  if (FTickStyle == tiUserDrawn && !OnDrawTick) return;
  const int64_t span = int64_t(FMax) - FMin;
  if (span < 0) return;
  // A range much wider than the track would mean millions of ticks on the same pixels:
  // keep to whole multiples of the interval, at most about one tick per pixel.
  int64_t step = std::max(FTickInterval, 1);
  const int64_t count = span / step + 1;
  const int64_t room = int64_t(std::max(TrackLength(), 0)) + 1;
  if (count > room) step *= (count + room - 1) / room;
  const int breadth = FOrientation == toHorizontal ? height() : width();
  for (int64_t value = FMin; value <= FMax; value += step) {
    const int along = TickPos(int(value));
    if (FTickOrientation != toBottomRight) PaintTick(painter, along, 2, int(value));
    if (FTickOrientation != toTopLeft) PaintTick(painter, along, breadth - FTickSize - 2, int(value));
  }
}

void TTrackBar2::PaintTick(QPainter& painter, int along, int across, int value) {
  const QRect square = Place(along - FTickSize / 2, across, FTickSize, FTickSize);
  switch (FTickStyle) {
    case tiUserDrawn: {
      const QPoint at = Place(along, across, 0, 0).topLeft();
      painter.save();
      OnDrawTick(this, painter, at.x(), at.y(), value);
      painter.restore();
      break;
    }
    case tiLine: painter.fillRect(Place(along, across, 1, FTickSize), FTickColor); break;
    case tiSquare: Box(painter, square, FTickColor, blOutlined); break;
    case tiRaisedSquare: Box(painter, square, FTickColor, blRaised); break;
    case tiLoweredSquare: Box(painter, square, FTickColor, blLowered); break;
  }
}

void TTrackBar2::PaintThumb(QPainter& painter, int position) {
  const QRect thumb = ThumbRect(position);
  const QBrush fill = !isEnabled() && FDitherThumb ? Hatch() : QBrush(FThumbColor);
  switch (FThumbStyle) {
    case tsUserDrawn:
      if (!OnDrawThumb) return;
      painter.save();
      OnDrawThumb(this, painter, thumb.x(), thumb.y());
      painter.restore();
      break;
    case tsRectangle: Box(painter, thumb, fill, blOutlined); break;
    case tsRaisedRectangle: Box(painter, thumb, fill, blRaised); break;
    case tsLoweredRectangle: Box(painter, thumb, fill, blLowered); break;
    case tsSmallPointer:
    case tsMediumPointer:
    case tsLargePointer: PaintPointer(painter, thumb, fill); break;
  }
}

// A block that ends in a point on the side the ticks are on (bottom or right when they are on
// both sides), as wide along the track as the thumb.
void TTrackBar2::PaintPointer(QPainter& painter, const QRect& thumb, const QBrush& fill) {
  const bool horizontal = FOrientation == toHorizontal;
  const int along = horizontal ? thumb.width() : thumb.height();
  const int across = horizontal ? thumb.height() : thumb.width();
  if (along <= 0 || across <= 0) return;
  const int shoulder = std::max(0, across - 1 - along / 2);
  const bool pointsToStart = FTickOrientation == toTopLeft;
  const QPoint corners[] = {
      {0, 0}, {along - 1, 0}, {along - 1, shoulder}, {(along - 1) / 2, across - 1}, {0, shoulder}};
  QPolygon shape;
  for (const QPoint& corner : corners) {
    const int a = corner.x();
    const int c = pointsToStart ? across - 1 - corner.y() : corner.y();
    shape << (horizontal ? QPoint(thumb.left() + a, thumb.top() + c) : QPoint(thumb.left() + c, thumb.top() + a));
  }
  painter.save();
  painter.setPen(Qt::black);
  painter.setBrush(fill);
  painter.drawPolygon(shape);
  painter.restore();
}

void ApplyWatermarkRangeStyle(TTrackBar2& bar) {
  // Fixed: the dialog places it by its size, and a layout must neither stretch nor squeeze it.
  bar.setFixedSize(237, 21);
  bar.SetMax(20);
  bar.SetTrackSize(6);
  bar.SetTrackColor(QColor(192, 220, 192));  // money green
  bar.SetTickStyle(tiUserDrawn);             // no handler: no ticks
  bar.SetTickColor(QColor(166, 202, 240));   // sky blue
  bar.SetThumbSize(12);
  bar.SetThumbStyle(tsRectangle);
  bar.SetThumbColor(QColor(215, 228, 242));  // the usual inactive caption gradient
  bar.SetSecondThumb(true);
}
