// A track bar that paints itself, with one thumb or, with SecondThumb, two that choose a range
// (PositionL < PositionU). The watermark dialog picks the first and last second of an item
// with it. Vertical bars grow upwards: Max is at the top.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

class QPainter;

enum TOrientation { toHorizontal, toVertical };
enum TTrackStyle { trUserDrawn, trFlat, trRaised, trLowered };
enum TTickStyle { tiUserDrawn, tiLine, tiSquare, tiRaisedSquare, tiLoweredSquare };
enum TTickOrientation { toTopLeft, toBottomRight, toBoth };
enum TThumbStyle {
  tsUserDrawn,
  tsRectangle,
  tsRaisedRectangle,
  tsLoweredRectangle,
  tsSmallPointer,
  tsMediumPointer,
  tsLargePointer
};

class TTrackBar2;
using TTrackBar2NotifyEvent = std::function<void(TTrackBar2* sender)>;
using TDrawTrackEvent = std::function<void(TTrackBar2* sender, QPainter& canvas)>;
// (x, y): the thumb's top-left corner in the control.
using TDrawThumbEvent = std::function<void(TTrackBar2* sender, QPainter& canvas, int x, int y)>;
// (x, y): the tick's place along the track and the start of its side, as widget coordinates
// (a vertical bar passes its left/right side as x and the place as y); position: its value.
using TDrawTickEvent = std::function<void(TTrackBar2* sender, QPainter& canvas, int x, int y, int position)>;

class TTrackBar2 : public QWidget {
  Q_OBJECT

 public:
  explicit TTrackBar2(QWidget* parent = nullptr);

  int Min() const { return FMin; }
  void SetMin(int value);
  int Max() const { return FMax; }
  void SetMax(int value);
  int PositionL() const { return FPositionL; }
  void SetPositionL(int value);
  int PositionU() const { return FPositionU; }
  void SetPositionU(int value);
  bool SecondThumb() const { return FSecondThumb; }
  void SetSecondThumb(bool value);
  // Follows the shape on every resize whose width and height differ.
  TOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TOrientation value);
  int SmallChange() const { return FSmallChange; }
  void SetSmallChange(int value) { FSmallChange = value; }
  int LargeChange() const { return FLargeChange; }
  void SetLargeChange(int value) { FLargeChange = value; }

  // Sizes below 0 are taken as 0.
  int TrackSize() const { return FTrackSize; }
  void SetTrackSize(int value);
  TTrackStyle TrackStyle() const { return FTrackStyle; }
  void SetTrackStyle(TTrackStyle value);
  QColor TrackColor() const { return FTrackColor; }
  void SetTrackColor(const QColor& value);
  int TickSize() const { return FTickSize; }
  void SetTickSize(int value);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle value);
  QColor TickColor() const { return FTickColor; }
  void SetTickColor(const QColor& value);
  TTickOrientation TickOrientation() const { return FTickOrientation; }
  void SetTickOrientation(TTickOrientation value);
  // An interval below 1 paints as 1.
  int TickInterval() const { return FTickInterval; }
  void SetTickInterval(int value);
  int ThumbSize() const { return FThumbSize; }
  void SetThumbSize(int value);
  TThumbStyle ThumbStyle() const { return FThumbStyle; }
  void SetThumbStyle(TThumbStyle value);
  QColor ThumbColor() const { return FThumbColor; }
  void SetThumbColor(const QColor& value);
  // Hatch the thumbs while the control is disabled.
  bool DitherThumb() const { return FDitherThumb; }
  void SetDitherThumb(bool value);
  // A thumb is being dragged.
  bool TrackingL() const { return FTrackingL; }
  bool TrackingU() const { return FTrackingU; }

  // Layout, from the current size, orientation, range and thumb settings. "Along" is x for a
  // horizontal bar and y for a vertical one.
  // The thumb's width and height.
  QSize ThumbExtent() const;
  // q: from a thumb's leading edge to the point that stands for its value.
  int ThumbOffset() const;
  // len: the pixels the range spreads over (the control's length less ThumbSize).
  int TrackLength() const;
  // o: the leading edge of a thumb at the start of the track (Min, or Max when vertical).
  int TrackOrigin() const;
  QRect TrackRect() const;
  // Where a thumb at `position` is drawn and can be grabbed.
  QRect ThumbRect(int position) const;
  // Along the track: the place of the tick for `value`, and of the line between the thumbs.
  int TickPos(int value) const;
  int MiddleLinePos() const;
  // The value a press at `point` stands for; Min when the range or the track is empty.
  int PositionAt(const QPoint& point) const;

  TTrackBar2NotifyEvent OnChange;  // PositionL or PositionU set through its setter
  TTrackBar2NotifyEvent OnPaint;   // at the start of every paint
  TDrawTrackEvent OnDrawTrack;     // trUserDrawn
  TDrawThumbEvent OnDrawThumb;     // tsUserDrawn
  TDrawTickEvent OnDrawTick;       // tiUserDrawn; without it there are no ticks

  // A new control's size, turned for a vertical bar.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int Along(const QPoint& point) const { return FOrientation == toHorizontal ? point.x() : point.y(); }
  // A rectangle given along and across the track, in widget coordinates.
  QRect Place(int along, int across, int alongExtent, int acrossExtent) const;
  int ThumbStart(int position) const;
  void PaintTrack(QPainter& painter);
  void PaintTicks(QPainter& painter);
  void PaintTick(QPainter& painter, int along, int across, int value);
  void PaintThumb(QPainter& painter, int position);
  void PaintPointer(QPainter& painter, const QRect& rect, const QBrush& fill);

  int FMin = 0;
  int FMax = 20;
  int FPositionL = 0;
  int FPositionU = 10;
  bool FSecondThumb = false;
  TOrientation FOrientation = toHorizontal;
  int FSmallChange = 1;
  int FLargeChange = 2;
  int FTrackSize = 10;
  TTrackStyle FTrackStyle = trLowered;
  QColor FTrackColor{Qt::white};
  int FTickSize = 6;
  TTickStyle FTickStyle = tiRaisedSquare;
  QColor FTickColor;
  TTickOrientation FTickOrientation = toBoth;
  int FTickInterval = 1;
  int FThumbSize = 20;
  TThumbStyle FThumbStyle = tsRaisedRectangle;
  QColor FThumbColor;
  bool FDitherThumb = true;
  bool FTrackingL = false;
  bool FTrackingU = false;
};

// The look of the watermark dialog's range bar: a fixed 237 x 21, Max 20, a thin money-green
// track without ticks, small light-blue rectangle thumbs, two of them.
void ApplyWatermarkRangeStyle(TTrackBar2& bar);
