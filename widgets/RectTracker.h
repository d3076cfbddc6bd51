// The rectangle tracker: a frame with eight handles laid over another control (the crop
// dialog's picture), which the user drags by its edges, corners or body. It never gets
// smaller than 10 x 10.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

// Where a press on the tracker grabs it.
enum TDragZone {
  dzLeft = 0,
  dzRight = 1,
  dzTop = 2,
  dzBottom = 3,
  dzTopLeft = 4,
  dzTopRight = 5,
  dzBottomLeft = 6,
  dzBottomRight = 7,
  dzMove = 8,
  dzNone = 9
};

class TCustomRectTracker;
// The inner rectangle (the bounds less 2 on every side), in the parent's coordinates.
using TTrackerEvent = std::function<void(TCustomRectTracker* sender, const QRect& trackRect)>;

class TCustomRectTracker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int MinimumSide = 10;

  explicit TCustomRectTracker(QWidget* parent = nullptr);

  // The zone of a point in the tracker's own coordinates, for a tracker of `size`.
  static TDragZone HitTest(const QPoint& point, const QSize& size);
  static Qt::CursorShape CursorOf(TDragZone zone);
  TDragZone DragZone() const { return FZone; }

  // Fired on the release of a drag that changed the bounds.
  TTrackerEvent OnChange;
  // A control the tracker keeps 5 pixels inside it: assigning one places the tracker around
  // it, and resizing the tracker places the control again. nullptr (or the tracker itself)
  // drops the link.
  QWidget* AcControl() const { return FControl; }
  void SetAcControl(QWidget* control);

 signals:
  // In the tracker's coordinates; MouseMove comes after every drag step and on plain moves.
  void MouseDown(Qt::MouseButton button, const QPoint& position);
  void MouseMove(const QPoint& position);
  void MouseUp(Qt::MouseButton button, const QPoint& position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void Drag(const QPoint& position);
  void PlaceControl();

  TDragZone FZone = dzNone;
  QPoint FLast{-1, -1};
  QRect FPressBounds;
  QPointer<QWidget> FControl;
  bool FUpdating = false;
};

class TRectTracker : public TCustomRectTracker {
  Q_OBJECT

 public:
  using TCustomRectTracker::TCustomRectTracker;
};
