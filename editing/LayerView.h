// The watermark dialog's layered view: the frame fitted and centred over a checkerboard, and
// one layer per watermark item placed in frame pixels.
#pragma once

#include <QGraphicsView>
#include <QImage>

class QGraphicsPixmapItem;
class QGraphicsRectItem;

// The selected layer wears a frame and moves with the mouse.
class TLayerView : public QGraphicsView {
  Q_OBJECT

 public:
  static constexpr int SquareSize = 13;

  explicit TLayerView(QWidget* parent = nullptr);

  // The picture under the layers; a new size refits the view.
  void SetFrame(const QImage& frame);
  void SetFrameSize(QSize size);
  QSize FrameSize() const { return FFrameSize; }
  const QImage& Frame() const { return FFrame; }

  // A layer of `image` with its top-left corner at `topLeft` (frame pixels) and master alpha
  // `alpha` (0..255), drawn over the layers made before it.
  QGraphicsPixmapItem* AddLayer(const QImage& image, QPointF topLeft, int alpha);
  void RemoveLayer(QGraphicsPixmapItem* layer);
  // Puts the selection frame on `layer` (nullptr clears the selection).
  void Select(QGraphicsPixmapItem* layer);
  QGraphicsPixmapItem* Selected() const { return FSelected; }
  // The frame pixel under the middle of the view.
  QPointF CentreInFrame() const;
  static int Alpha(const QGraphicsPixmapItem* layer);
  static void SetAlpha(QGraphicsPixmapItem* layer, int alpha);

 signals:
  // A left press in the view: on a layer (the topmost under the mouse), or beside them all.
  void LayerPressed(QGraphicsPixmapItem* layer);
  // The selected layer was dragged.
  void SelectedMoved();

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void Refit();

  QImage FFrame;
  QSize FFrameSize;
  QGraphicsPixmapItem* FFrameItem;
  QGraphicsPixmapItem* FSelected = nullptr;
  QGraphicsRectItem* FSelectionFrame = nullptr;
};
