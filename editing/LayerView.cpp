/*
 * A graphics view that shows one video frame under movable picture layers, on a checkerboard, with
 * the picture scaled to fit the widget. The frame item sits at z −1 and ignores the mouse. Layers
 * are pixmap items whose 0–255 alpha is kept in item data and applied as opacity. One layer at a
 * time is selected; it becomes movable and gets a dashed frame as its child. A left press emits
 * LayerPressed with the topmost visible layer hit, or null, and dragging the selected layer emits
 * SelectedMoved.
 */
#include "editing/LayerView.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor CheckerGrey(176, 176, 176);
// The item-data key under which each layer's alpha is kept, so Alpha returns the exact value that
// was set rather than one recovered from the opacity.
constexpr int LayerAlphaKey = 0;

}  // namespace

TLayerView::TLayerView(QWidget* parent) : QGraphicsView(parent) {
  setScene(new QGraphicsScene(this));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setAlignment(Qt::AlignCenter);
  setRenderHint(QPainter::SmoothPixmapTransform);
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  // The frame item is created once; SetFrame only swaps its pixmap.
  FFrameItem = scene()->addPixmap(QPixmap());
  FFrameItem->setZValue(-1);  // under every layer
  FFrameItem->setAcceptedMouseButtons(Qt::NoButton);
}

void TLayerView::SetFrameSize(QSize size) {
  // Frames of an unchanged size skip resetting the scene rect, so a new frame does not re-zoom the
  // view.
  if (size == FFrameSize) return;
  FFrameSize = size;
  scene()->setSceneRect(0, 0, size.width(), size.height());
  Refit();
}

void TLayerView::SetFrame(const QImage& frame) {
  FFrame = frame;
  FFrameItem->setPixmap(QPixmap::fromImage(frame));
  SetFrameSize(frame.size());
}

void TLayerView::Refit() {
  // Without a frame size the scene rect is empty and there is nothing to fit.
  if (FFrameSize.isEmpty()) return;
  fitInView(sceneRect(), Qt::KeepAspectRatio);
}

void TLayerView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  Refit();
}

void TLayerView::drawBackground(QPainter* painter, const QRectF&) {
  // In the view's own pixels, whatever the picture's scale: squares of 13, the top-left grey.
  painter->save();
  painter->resetTransform();
  const QRect area = viewport()->rect();
  for (int row = 0; row * SquareSize < area.height(); ++row)
    for (int column = 0; column * SquareSize < area.width(); ++column)
      painter->fillRect(column * SquareSize, row * SquareSize, SquareSize, SquareSize,
                        (column + row) % 2 == 0 ? CheckerGrey : QColor(Qt::white));
  painter->restore();
}

QGraphicsPixmapItem* TLayerView::AddLayer(const QImage& image, QPointF topLeft, int alpha) {
  QGraphicsPixmapItem* layer = scene()->addPixmap(QPixmap::fromImage(image));
  layer->setPos(topLeft);
  // The whole box takes the mouse, its clear parts too; its frame keeps full strength.
  layer->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
  layer->setFlag(QGraphicsItem::ItemDoesntPropagateOpacityToChildren);
  layer->setTransformationMode(Qt::SmoothTransformation);
  SetAlpha(layer, alpha);
  return layer;
}

void TLayerView::RemoveLayer(QGraphicsPixmapItem* layer) {
  if (layer == nullptr) return;
  // Clearing the selection first deletes the dashed frame, so FSelectionFrame does not keep
  // pointing at a child that is deleted along with the layer.
  if (layer == FSelected) Select(nullptr);
  scene()->removeItem(layer);
  delete layer;
}

void TLayerView::Select(QGraphicsPixmapItem* layer) {
  if (FSelected != nullptr) FSelected->setFlag(QGraphicsItem::ItemIsMovable, false);
  delete FSelectionFrame;  // a child of the layer it framed
  FSelectionFrame = nullptr;
  FSelected = layer;
  if (layer == nullptr) return;
  layer->setFlag(QGraphicsItem::ItemIsMovable, true);
  // The frame is made in the layer's own coordinates, so it follows the layer when dragged and is
  // deleted with it.
  FSelectionFrame = new QGraphicsRectItem(layer->boundingRect(), layer);
  QPen pen(Qt::black, 0, Qt::DashLine);  // cosmetic: one screen pixel at any scale
  FSelectionFrame->setPen(pen);
  FSelectionFrame->setAcceptedMouseButtons(Qt::NoButton);
}

QPointF TLayerView::CentreInFrame() const { return mapToScene(viewport()->rect().center()); }

int TLayerView::Alpha(const QGraphicsPixmapItem* layer) { return layer->data(LayerAlphaKey).toInt(); }

void TLayerView::SetAlpha(QGraphicsPixmapItem* layer, int alpha) {
  layer->setData(LayerAlphaKey, alpha);
  // For example, an alpha of 128 gives an opacity of about 0.502.
  layer->setOpacity(alpha / 255.0);
}

void TLayerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QGraphicsPixmapItem* pressed = nullptr;
    // items() lists the items under the point topmost first, so the first visible pixmap found is
    // the one drawn on top.
    for (QGraphicsItem* item : items(event->position().toPoint())) {
      if (item == FFrameItem) continue;
      // A press on the dashed frame counts as a press on the layer it frames.
      if (item == FSelectionFrame) item = FSelected;
      if (auto* layer = dynamic_cast<QGraphicsPixmapItem*>(item); layer != nullptr && layer->isVisible()) {
        pressed = layer;
        break;
      }
    }
    // The owner selects the layer first, so the press below can start dragging it.
    emit LayerPressed(pressed);
  }
  QGraphicsView::mousePressEvent(event);
}

void TLayerView::mouseMoveEvent(QMouseEvent* event) {
  QGraphicsView::mouseMoveEvent(event);
  // This is emitted after the base class has moved the item, so listeners read the new position.
  if ((event->buttons() & Qt::LeftButton) && FSelected != nullptr) emit SelectedMoved();
}
