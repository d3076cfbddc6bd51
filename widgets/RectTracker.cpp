/*
 * A left press records the bounds, the press point and the zone HitTest finds; later moves feed
 * Drag, which reshapes or moves the widget from that point, and the release reports the inner
 * rectangle through OnChange when the bounds differ from those at the press. Every change of
 * geometry passes through resizeEvent or moveEvent, which place the linked control inside.
 * Painting draws an inverting dotted frame and eight handles at the spots HitTest checks.
 */
#include "widgets/RectTracker.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Side of each square handle, for hit-testing and painting alike.
constexpr int HandleSize = 5;
constexpr int ControlInset = 5;

// Half-open: the left and top edges count, the right and bottom ones don't.
bool Inside(const QPoint& p, int left, int top, int right, int bottom) {
  return left <= p.x() && p.x() < right && top <= p.y() && p.y() < bottom;
}

}  // namespace

TCustomRectTracker::TCustomRectTracker(QWidget* parent) : QWidget(parent) {
  setMinimumSize(MinimumSide, MinimumSide);
  resize(65, 65);
  // Moves without a button pressed set the cursor and reach the owner too.
  setMouseTracking(true);
}

TDragZone TCustomRectTracker::HitTest(const QPoint& p, const QSize& size) {
  const int w = size.width(), h = size.height();
  // Start of the middle handles; for a side of 65, 65 / 2 - 3 = 29, so the handle spans 29 to 33.
  const int h2 = h / 2 - 3, w2 = w / 2 - 3;
  const int s = HandleSize;
  // Corners come before sides and sides before the body, so where areas overlap on a small tracker
  // the handle wins; the 2-pixel rim outside the handles gives dzNone.
  if (Inside(p, 0, 0, s, s)) return dzTopLeft;
  if (Inside(p, w - s, h - s, w, h)) return dzBottomRight;
  if (Inside(p, 0, h - s, s, h)) return dzBottomLeft;
  if (Inside(p, w - s, 0, w, s)) return dzTopRight;
  if (Inside(p, 0, h2, s, h2 + s)) return dzLeft;
  if (Inside(p, w - s, h2, w, h2 + s)) return dzRight;
  if (Inside(p, w2, 0, w2 + s, s)) return dzTop;
  if (Inside(p, w2, h - s, w2 + s, h)) return dzBottom;
  if (Inside(p, 2, 2, w - 2, h - 2)) return dzMove;
  return dzNone;
}

Qt::CursorShape TCustomRectTracker::CursorOf(TDragZone zone) {
  switch (zone) {
    case dzLeft:
    case dzRight: return Qt::SizeHorCursor;
    case dzTop:
    case dzBottom: return Qt::SizeVerCursor;
    case dzTopLeft:
    case dzBottomRight: return Qt::SizeFDiagCursor;
    case dzTopRight:
    case dzBottomLeft: return Qt::SizeBDiagCursor;
    case dzMove: return Qt::SizeAllCursor;
    case dzNone: break;
  }
  return Qt::ArrowCursor;
}

void TCustomRectTracker::mousePressEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    FPressBounds = geometry();
    FLast = position;
    // Only the left button starts a drag; any button still reaches the owner through MouseDown.
    FZone = HitTest(position, size());
  }
  emit MouseDown(event->button(), position);
}

void TCustomRectTracker::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  // FLast.x() is -1 until a left press and again after each release, so moves alone never drag.
  if (FZone != dzNone && FLast.x() != -1) Drag(position);
  setCursor(CursorOf(HitTest(position, size())));
  emit MouseMove(position);
}

// One step of a drag. Edges that move with the mouse (left, top, the whole body) keep the
// last position: the mouse stays where it was relative to the tracker.
void TCustomRectTracker::Drag(const QPoint& position) {
  // Positions are in the tracker's coordinates. Dragging the left edge right by 3 moves the widget
  // 3 too, so the mouse is back at FLast; the right edge does not move the widget, so FLast must
  // follow.
  const int dx = position.x() - FLast.x(), dy = position.y() - FLast.y();
  const int l = x(), t = y(), w = width(), h = height();
  const int m = MinimumSide;
  switch (FZone) {
    case dzLeft:
      // setGeometry clamps the width to the minimum but would still shift the left edge, sliding
      // the tracker; so shrinking stops at the minimum while growing (dx <= 0) always runs.
      if (w > m || dx <= 0) setGeometry(l + dx, t, w - dx, h);
      break;
    case dzRight:
      // No guard needed: resize keeps the size at least the minimum set in the constructor.
      resize(w + dx, h);
      FLast.setX(position.x());
      break;
    case dzTop:
      if (h > m || dy <= 0) setGeometry(l, t + dy, w, h - dy);
      break;
    case dzBottom:
      resize(w, h + dy);
      FLast.setY(position.y());
      break;
    case dzTopLeft:
      if (w > m || dx <= 0) {
        // Each axis is guarded as on its single edge: a blocked side keeps its edge while the
        // other still moves.
        if (h <= m && dy > 0)
          setGeometry(l + dx, t, w - dx, h);
        else
          setGeometry(l + dx, t + dy, w - dx, h - dy);
      } else if (h > m || dy <= 0) {
        setGeometry(l, t + dy, w, h - dy);
      }
      break;
    case dzTopRight: {
      // The top is held once the height is at the minimum and the mouse goes down; the width is
      // clamped by setGeometry.
      const bool keepTop = h <= m && dy > 0;
      setGeometry(l, keepTop ? t : t + dy, w + dx, keepTop ? h : h - dy);
      FLast.setX(position.x());
      break;
    }
    case dzBottomLeft:
      if (w > m || dx <= 0)
        setGeometry(l + dx, t, w - dx, h + dy);
      else
        setGeometry(l, t, w, h + dy);
      FLast.setY(position.y());
      break;
    case dzBottomRight:
      resize(w + dx, h + dy);
      FLast = position;
      break;
    case dzMove:
      // The whole body moves with the mouse, so FLast stays.
      move(l + dx, t + dy);
      break;
    case dzNone:
      break;
  }
}

void TCustomRectTracker::mouseReleaseEvent(QMouseEvent* event) {
  FLast = QPoint(-1, -1);
  const bool dragged = FZone != dzNone;
  FZone = dzNone;
  emit MouseUp(event->button(), event->position().toPoint());
  // Compared with the bounds at the press, so a drag that ends where it began reports nothing.
  if (dragged && geometry() != FPressBounds && OnChange) OnChange(this, geometry().adjusted(2, 2, -2, -2));
}

void TCustomRectTracker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width(), h = height();
  // The frame inverts what lies under it, so it shows on any picture.
  painter.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
  painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  // With a 1-pixel pen this covers 2 to w - 3, the same rectangle OnChange reports.
  painter.drawRect(2, 2, w - 5, h - 5);
  // Back to normal blending so the handles are plain black.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const int h2 = h / 2 - 3, w2 = w / 2 - 3, s = HandleSize;
  for (const QPoint corner : {QPoint(0, 0), QPoint(0, h2), QPoint(0, h - s), QPoint(w2, 0), QPoint(w2, h - s),
                              QPoint(w - s, 0), QPoint(w - s, h2), QPoint(w - s, h - s)})
    painter.fillRect(QRect(corner, QSize(s, s)), Qt::black);
}

void TCustomRectTracker::SetAcControl(QWidget* control) {
  // Assigning the tracker to itself drops the link as nullptr does.
  FControl = control == this ? nullptr : control;
  if (!FControl) return;
  // Keeps the resize and move events caused here from placing the control while the tracker is
  // being fitted around it.
  FUpdating = true;
  // A control at (20, 20) sized 100 x 50 gives a tracker at (15, 15) sized 110 x 60.
  setGeometry(FControl->geometry().adjusted(-ControlInset, -ControlInset, ControlInset, ControlInset));
  FUpdating = false;
}

void TCustomRectTracker::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControl();
}

// A tracker dragged by its body takes the control along too, not only when it changes size.
void TCustomRectTracker::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  PlaceControl();
}

void TCustomRectTracker::PlaceControl() {
  if (FUpdating || !FControl) return;
  // The control can only follow a tracker that shares its parent.
  if (FControl->parentWidget() != parentWidget()) {
    // The link is dropped for good; a later change of parent does not restore it.
    FControl = nullptr;
    return;
  }
  FControl->setGeometry(geometry().adjusted(ControlInset, ControlInset, -ControlInset, -ControlInset));
}
