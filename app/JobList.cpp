/*
 * Draws and drives the job list. TJobListView is a flat, single-selection tree that accepts drops
 * of local files only. Its report-style columns take widths from the header captions and the
 * viewport, and it signals dropped files and right presses. TJobListDelegate paints every cell
 * itself, reading the view's skin index for odd rows and its focus for the selection colours. It
 * toggles a row's tick on a left release inside the box or on Space, and JobCheckBoxRect is the
 * single box geometry that both painting and hit testing use.
 */
#include "app/JobList.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <algorithm>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QUrl>

#include "app/Skins.h"

namespace {

// Designed widths in pixels, indexed by TJobColumn. The source column's width is also its floor
// when the list shrinks.
constexpr int ColumnWidths[JobColumnCount] = {140, 65, 90, 120, 60};
const char* const ColumnCaptions[JobColumnCount] = {"Source", "Length", "Trimmed Length", "Destination File",
                                                    "Progress"};

// The stronger selection fill and frame are used while the list has the focus.
const QColor SelectedFocused(185, 204, 236);
const QColor SelectedUnfocused(229, 236, 248);
const QColor FrameFocused(122, 160, 218);
const QColor FrameUnfocused(152, 181, 226);

// Only URLs naming local files count, so a drag of web links or plain text yields an empty list
// and is refused.
QStringList LocalFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

}  // namespace

QRect JobCheckBoxRect(const QRect& cell) {
  // E.g. a cell at (0,0) with bottom 17 gives a box from (2,2) to (14,15).
  return QRect(QPoint(cell.left() + 2, cell.top() + 2), QPoint(cell.left() + 14, cell.bottom() - 2));
}

void TJobListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* view = qobject_cast<const TJobListView*>(option.widget);
  const bool focused = view != nullptr && view->hasFocus();
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QRect cell = option.rect;
  painter->save();

  // Even rows are white and odd rows take the skin's colour. Without a TJobListView widget, skin
  // 0's colour is used.
  QColor background = index.row() % 2 == 0 ? QColor(Qt::white) : OddRowColour(view ? view->SkinIndex() : 0);
  if (selected) background = focused ? SelectedFocused : SelectedUnfocused;
  painter->fillRect(cell, background);

  QRect textRect = cell.adjusted(3, 0, -3, 0);
  if (index.column() == jcSource) {
    const QRect box = JobCheckBoxRect(cell);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(Qt::black, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(box);
    if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
      // Relative to the cell, the tick runs down from (4,6) to (6,11), then up to (11,5), staying
      // inside the box.
      const QPoint tick[] = {{cell.left() + 4, cell.top() + 6},
                             {cell.left() + 6, cell.top() + 11},
                             {cell.left() + 11, cell.top() + 5}};
      painter->drawPolyline(tick, 3);
    }
    // Text starts 5 pixels right of the box. When the row has an icon, it starts after the icon
    // plus 3 more pixels.
    textRect.setLeft(box.right() + 5);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
      const int side = option.decorationSize.height();
      icon.paint(painter, QRect(textRect.left(), cell.top() + (cell.height() - side) / 2, side, side));
      textRect.setLeft(textRect.left() + side + 3);
    }
  }

  painter->setPen(Qt::black);
  painter->setFont(option.font);
  // Only the model's horizontal alignment is kept, defaulting to left when the model gives none.
  // Vertical centring is always added.
  const Qt::Alignment columnAlign =
      Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
  const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                     textRect.width());
  painter->drawText(textRect, (columnAlign ? columnAlign : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                    text);

  if (selected) {
    // One frame around the whole row: top and bottom in every cell, the ends in the first
    // and the last column.
    painter->setPen(QPen(focused ? FrameFocused : FrameUnfocused, 1));
    painter->drawLine(cell.topLeft(), cell.topRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    if (index.column() == 0) painter->drawLine(cell.topLeft(), cell.bottomLeft());
    if (index.column() == index.model()->columnCount(index.parent()) - 1)
      painter->drawLine(cell.topRight(), cell.bottomRight());
  }
  painter->restore();
}

QSize TJobListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Rows are at least 18 pixels high, so the box, inset 2 pixels at top and bottom, stays 14
  // pixels tall.
  size.setHeight(std::max(size.height(), 18));
  return size;
}

bool TJobListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  // Other cells, and rows without the checkable flag, return false and leave the event to the
  // default handling.
  if (index.column() != jcSource || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
  bool toggle = false;
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    toggle = mouse->button() == Qt::LeftButton && JobCheckBoxRect(option.rect).contains(mouse->position().toPoint());
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    toggle = key == Qt::Key_Space || key == Qt::Key_Select;
  }
  if (!toggle) return false;
  const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  // Returns whether the model took the flipped state, which tells the view whether the event was
  // handled.
  return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

TJobListView::TJobListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("lvFiles"));
  setItemDelegate(new TJobListDelegate(this));
  setRootIsDecorated(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setAllColumnsShowFocus(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  // A long path or name is seen whole by dragging its column's edge.
  header()->setSectionResizeMode(QHeaderView::Interactive);
  header()->setStretchLastSection(false);
  SetReportStyle(true);
}

void TJobListView::SetReportStyle(bool report) {
  if (!report) {
    setColumnCount(0);
    setHeaderHidden(true);
    return;
  }
  setColumnCount(JobColumnCount);
  QStringList captions;
  for (const char* caption : ColumnCaptions) captions << QString::fromLatin1(caption);
  setHeaderLabels(captions);
  // A caption wider than its column in the desktop's font widens the column to fit it.
  int others = 0;
  for (int column = 0; column < JobColumnCount; ++column) {
    // E.g. a caption needing 104 pixels in a 90-pixel column gets 104.
    setColumnWidth(column, std::max(ColumnWidths[column], header()->sectionSizeHint(column)));
    if (column != jcSource) others += columnWidth(column);
  }
  // In a list wider than designed the source path gets the room.
  setColumnWidth(jcSource, std::max(columnWidth(jcSource), viewport()->width() - others));
  setHeaderHidden(false);
}

void TJobListView::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // The source column takes what the list gains or loses, down to its designed width; the
  // widths the user gave the columns stay.
  const int gained = event->size().width() - event->oldSize().width();
  // Skipped in list style, on the first resize (old width -1) and when only the height changed.
  if (!ReportStyle() || event->oldSize().width() < 0 || gained == 0) return;
  // E.g. growing by 100 takes a 200-wide source column to 300; shrinking by 100 stops it at 140,
  // not 100.
  setColumnWidth(jcSource, std::max(ColumnWidths[jcSource], columnWidth(jcSource) + gained));
}

void TJobListView::SetSkinIndex(int skinIndex) {
  FSkinIndex = skinIndex;
  viewport()->update();
}

int TJobListView::SelectedRow() const {
  const QList<QTreeWidgetItem*> items = selectedItems();
  return items.isEmpty() ? -1 : indexOfTopLevelItem(items.front());
}

void TJobListView::SelectRow(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return;
  setCurrentItem(item);
  item->setSelected(true);
  scrollToItem(item);
}

void TJobListView::dragEnterEvent(QDragEnterEvent* event) {
  // Refused both on entering and on every move, so a drag without local files is never accepted.
  if (LocalFiles(event->mimeData()).isEmpty()) return event->ignore();
  event->acceptProposedAction();
}

void TJobListView::dragMoveEvent(QDragMoveEvent* event) {
  if (LocalFiles(event->mimeData()).isEmpty()) return event->ignore();
  event->acceptProposedAction();
}

void TJobListView::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(event->mimeData());
  if (files.isEmpty()) return event->ignore();
  event->acceptProposedAction();
  emit FilesDropped(files);
}

void TJobListView::mousePressEvent(QMouseEvent* event) {
  // The base handling runs first, so a right press selects its row before the popup is requested.
  QTreeWidget::mousePressEvent(event);
  if (event->button() == Qt::RightButton) emit PopupRequested(event->globalPosition().toPoint());
}

// The selection's colours depend on the focus.
void TJobListView::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  viewport()->update();
}

void TJobListView::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  viewport()->update();
}
