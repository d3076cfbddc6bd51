/*
 * Draws and drives the format chooser: a read-only box and an arrow button that open and close an
 * owner-drawn drop-down list of category headers and format rows kept in TFormatChooserModel. The
 * list reads the rows and the selected row straight from the chooser's model through friendship,
 * and hands each press, move and key to the chooser's SetHotRow, ToggleCategory or ChooseRow,
 * which update the model and repaint. While open, the list is a child of the chooser's window, and
 * an application-wide event hook, a focus connection and an application-state connection close it
 * on an outside press, a focus move or deactivation. ChooseRow passes the settings to the model's
 * Choose only on the main window, so only there does a choice reach the settings file at once.
 */
#include "profiles/ui/FormatChooser.h"

#include "profiles/ui/OwnerDrawColours.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <functional>

namespace {

const QColor FormatText(0, 0, 128);  // navy
// Horizontal offsets within a row: a header's glyph takes x 0 to 19, its icon 20 to 39 and its
// text starts at 45; a format row has no glyph or icon and its text starts at 25, just past the
// glyph column.
constexpr int IconLeft = 20, IconSize = 20, HeaderTextLeft = 45, FormatTextLeft = 25;

// Forwards the events of the objects it watches to a function; a second object, so the
// chooser's own filter on its box never sees an event twice.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> hook) : QObject(parent), FHook(std::move(hook)) {}
  // Returns whatever the function answers, so true would swallow the event; ApplicationEvent
  // always answers false, so every event still reaches its target.
  bool eventFilter(QObject* watched, QEvent* event) override { return FHook(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> FHook;
};

// The category icons: a film frame in the category's colour for a category with video
// formats, a note for one that holds only sound formats.
void PaintCategoryIcon(QPainter& painter, const QRect& cell, int category) {
  // Seven colours picked by category code modulo seven, a negative code taking the first: code 9
  // gives 9 % 7 = 2, the red (200, 60, 40).
  static const QColor colours[] = {{0, 128, 128},  {46, 139, 87},  {200, 60, 40}, {70, 100, 160},
                                   {120, 70, 160}, {220, 120, 20}, {30, 120, 200}};
  const QColor colour = colours[static_cast<size_t>(category < 0 ? 0 : category) % std::size(colours)];
  // Inset 3 pixels at the sides and 4 at top and bottom, so a 20 by 20 cell leaves a 14 by 12
  // drawing area.
  const QRect r = cell.adjusted(3, 4, -3, -4);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The note: two filled heads at the bottom left and bottom right, joined by two stems and a beam
  // that rises 2 pixels towards the right.
  if (CategoryIsAudio(category)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(r.left(), r.bottom() - 4.5, 6, 5));
    painter.drawEllipse(QRectF(r.right() - 6, r.bottom() - 6.5, 6, 5));
    QPainterPath beam;
    beam.moveTo(r.left() + 4.5, r.bottom() - 2);
    beam.lineTo(r.left() + 4.5, r.top());
    beam.lineTo(r.right() + 0.5, r.top() - 2);
    beam.lineTo(r.right() + 0.5, r.bottom() - 4);
    painter.setPen(QPen(colour, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(beam);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(r, 2, 2);
    painter.setBrush(Qt::white);
    // Sprocket holes: 2 by 2 white squares every 4 pixels along the top and bottom edges, stopping
    // once a square would pass the frame's right edge.
    for (int x = r.left() + 2; x + 2 <= r.right(); x += 4) {
      painter.drawRect(x, r.top() + 1, 2, 2);
      painter.drawRect(x, r.bottom() - 2, 2, 2);
    }
  }
  painter.restore();
}

// Plus when collapsed, minus when expanded, in a small box centred in the glyph column.
void PaintGlyph(QPainter& painter, const QRect& row, bool collapsed) {
  // The 10-pixel box starts (20 - 11) / 2 = 4 pixels from the row's left and 5 above its middle;
  // the strokes reach 3 pixels either side of the box centre.
  const QRect box(row.left() + (TFormatList::GlyphWidth - 11) / 2, row.center().y() - 5, 10, 10);
  painter.save();
  painter.setPen(QPen(QColor(90, 90, 90), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(box);
  painter.setPen(QPen(Qt::black, 2));
  const int cx = box.left() + 5, cy = box.top() + 5;
  painter.drawLine(cx - 3, cy, cx + 3, cy);
  if (collapsed) painter.drawLine(cx, cy - 3, cx, cy + 3);
  painter.restore();
}

// What the main window's box shows of the stored choice.
std::string StoredFormatCaption(const TSettingsStore& settings) {
  // Falls back to the default caption when the key is missing; the main window shows this stored
  // choice rather than the model's current name.
  return settings.Ini().ReadString(SettingsSection, SettingKey::FormatName, DefaultFormatCaption);
}

// F4, Space or Alt+Down toggle the list from the box, as the arrow button does.
bool IsOpenKey(const QKeyEvent& key) {
  return key.key() == Qt::Key_F4 || key.key() == Qt::Key_Space ||
         (key.key() == Qt::Key_Down && (key.modifiers() & Qt::AltModifier));
}

}  // namespace

// Built without a parent and hidden; OpenListAs makes the chooser's window its parent on the first
// opening, and the chooser's destructor deletes it. WindowText colours the one-pixel frame.
TFormatList::TFormatList(TFormatChooser& chooser) : FChooser(chooser) {
  setObjectName("lst1");
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, HighlightFrameColour);
  colours.setColor(QPalette::Base, ChooserBackgroundColour);
  colours.setColor(QPalette::Window, ChooserBackgroundColour);
  setPalette(colours);
  setAutoFillBackground(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // One arrow or wheel step scrolls exactly one row.
  verticalScrollBar()->setSingleStep(RowHeight);
  // Tracking on the viewport delivers moves without a pressed button, which drive the hot row.
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  hide();
}

QRect TFormatList::RowRect(int row) const {
  // Rows stack at 20 pixels each, shifted up by the scroll value: row 3 with the scroll bar at 25
  // starts at y = 60 - 25 = 35.
  return QRect(0, row * RowHeight - verticalScrollBar()->value(), viewport()->width(), RowHeight);
}

int TFormatList::RowAt(const QPoint& point) const {
  if (point.y() < 0) return -1;
  // With the scroll bar at 20, y = 45 lands in row (45 + 20) / 20 = 3; a row past the last one
  // gives -1.
  const int row = (point.y() + verticalScrollBar()->value()) / RowHeight;
  return row < static_cast<int>(FChooser.FModel.Rows().size()) ? row : -1;
}

void TFormatList::UpdateScrollRange() {
  const int total = static_cast<int>(FChooser.FModel.Rows().size()) * RowHeight;
  // The range lets the last row end at the viewport's bottom: 15 rows make 300 pixels, so a
  // 200-pixel viewport scrolls 0 to 100; rows that all fit give a range of 0 to 0.
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  viewport()->update();
}

void TFormatList::EnsureVisible(int row) {
  if (row < 0) return;
  // Scrolls as little as needed: a row above the view is put at the top, a row below it is put at
  // the bottom; a visible row changes nothing.
  const int top = row * RowHeight, shown = verticalScrollBar()->value(), height = viewport()->height();
  if (top < shown)
    verticalScrollBar()->setValue(top);
  else if (top + RowHeight > shown + height)
    verticalScrollBar()->setValue(top + RowHeight - height);
}

void TFormatList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), ChooserBackgroundColour);
  const int rows = static_cast<int>(FChooser.FModel.Rows().size());
  // Starts at the first row partly in view and stops at the first row that begins below the
  // viewport, so only visible rows are drawn.
  const int first = verticalScrollBar()->value() / RowHeight;
  for (int row = first; row < rows && RowRect(row).top() < viewport()->height(); ++row) PaintRow(painter, row);
}

void TFormatList::PaintRow(QPainter& painter, int row) const {
  const TFormatRow& item = FChooser.FModel.Rows()[static_cast<size_t>(row)];
  const QRect rect = RowRect(row);
  // The model's selected row is the hot row moved by the mouse and the arrow keys; it is drawn
  // filled and framed, every other row plain.
  if (row == FChooser.FModel.SelectedRow()) {
    painter.fillRect(rect, HighlightFillColour);
    painter.setPen(HighlightFrameColour);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
  } else {
    painter.fillRect(rect, ChooserBackgroundColour);
  }
  QFont font = painter.font();
  font.setBold(item.Info.IsCategory);
  painter.setFont(font);
  const int textLeft = item.Info.IsCategory ? HeaderTextLeft : FormatTextLeft;
  // Text runs from the row's text offset to 2 pixels before the right edge and is cut with an
  // ellipsis to that width.
  const QRect textRect(rect.left() + textLeft, rect.top(), rect.width() - textLeft - 2, rect.height());
  if (item.Info.IsCategory) {
    PaintGlyph(painter, rect, item.Info.Collapsed);
    // The icon cell is 20 by 20 at x = 20; the header's code picks both the colour and whether a
    // film frame or a note is drawn.
    PaintCategoryIcon(painter, QRect(rect.left() + IconLeft, rect.top(), IconSize, IconSize), item.Info.Code);
    painter.setPen(Qt::black);
  } else {
    painter.setPen(FormatText);
  }
  const QString text = painter.fontMetrics().elidedText(QString::fromStdString(item.Text), Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TFormatList::mouseMoveEvent(QMouseEvent* event) {
  const int row = RowAt(event->position().toPoint());
  // Moving below the last row leaves the hot row where it was.
  if (row >= 0) FChooser.SetHotRow(row);
}

void TFormatList::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int row = RowAt(point);
  if (row < 0) return;
  const TItemInfo& info = FChooser.FModel.Rows()[static_cast<size_t>(row)].Info;
  // A header row toggles only when pressed on its glyph column; a press elsewhere on a header does
  // nothing here, and a press on a format row chooses it and closes the list.
  if (info.IsCategory && point.x() < GlyphWidth)
    FChooser.ToggleCategory(row);
  else if (info.IsFormat)
    FChooser.ChooseRow(row);
}

void TFormatList::mouseDoubleClickEvent(QMouseEvent* event) {
  // The press before it has already chosen a format row, or toggled a header on its glyph;
  // so a double-click toggles a header once wherever it lands.
  const QPoint point = event->position().toPoint();
  const int row = RowAt(point);
  if (row >= 0 && point.x() >= GlyphWidth && FChooser.FModel.Rows()[static_cast<size_t>(row)].Info.IsCategory)
    FChooser.ToggleCategory(row);
}

void TFormatList::keyPressEvent(QKeyEvent* event) {
  const int rows = static_cast<int>(FChooser.FModel.Rows().size());
  const int selected = FChooser.FModel.SelectedRow();
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (rows == 0) return;
      // With no selected row either arrow goes to row 0; otherwise the step is clamped, so Up on
      // row 0 stays on row 0. Header rows can become hot too.
      const int next = selected < 0 ? 0 : std::clamp(selected + (event->key() == Qt::Key_Up ? -1 : 1), 0, rows - 1);
      FChooser.SetHotRow(next);
      EnsureVisible(next);
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Return, Enter and Space act on the hot row: a header toggles, a format row is chosen.
      if (selected < 0) return;
      if (FChooser.FModel.Rows()[static_cast<size_t>(selected)].Info.IsCategory)
        FChooser.ToggleCategory(selected);
      else
        FChooser.ChooseRow(selected);
      return;
    case Qt::Key_Escape:
      FChooser.CloseList();
      return;
    default:
      // Other keys, such as Page Up and Page Down, get the scroll area's own handling.
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void TFormatList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The scroll range depends on the viewport height, so it is recomputed after each resize.
  UpdateScrollRange();
}

TFormatChooser::TFormatChooser(const TSettingsStore& settings, TChooserHost host, QWidget* parent)
    : QWidget(parent), FSettings(settings), FHost(host) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FBox = new QLineEdit(this);
  FBox->setObjectName("edt1");
  // Read-only shows no caret; the arrow pointer says the box is not for typing.
  FBox->setReadOnly(true);
  FBox->setCursor(Qt::ArrowCursor);
  // The box takes the focus only by Tab; a mouse press is caught by the filter and toggles the
  // list instead.
  FBox->setFocusPolicy(Qt::TabFocus);
  QPalette colours = FBox->palette();
  colours.setColor(QPalette::Base, ChooserBackgroundColour);
  FBox->setPalette(colours);
  // The chooser's own filter handles the box's presses, double-clicks and opening keys.
  FBox->installEventFilter(this);
  FArrow = new QToolButton(this);
  FArrow->setObjectName("imgbtn1");
  FArrow->setArrowType(Qt::DownArrow);
  FArrow->setFixedWidth(22);
  layout->addWidget(FBox, 1);
  layout->addWidget(FArrow);
  // An arrow opening on the main window also puts the stored caption back into the box.
  connect(FArrow, &QToolButton::clicked, this, [this] { ToggleList(TOpenKind::okArrow); });

  FList = new TFormatList(*this);
  // The hook is installed on the application only while the list is open and removed again by
  // CloseList.
  FApplicationWatch = new TEventHook(this, [this](QObject* watched, QEvent* event) { return ApplicationEvent(watched, event); });
  // The connection is kept so the destructor can cut it before the child widgets give up the
  // focus.
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (IsListOpen() && !(now && IsChooserPart(now))) CloseList();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) CloseList();
  });

  // BuildFormatList hides the list and sets the box text; LoadCurrentFormat then sets the model's
  // current code and name from the settings.
  BuildFormatList();
  LoadCurrentFormat();
}

TFormatChooser::~TFormatChooser() {
  // Our child widgets give up the focus while QWidget's destructor deletes them, after this
  // object's own part is gone: the focus handler must not run then.
  disconnect(FFocusWatch);
  // The list may lie on the window rather than on this widget; it must not outlive us.
  delete FList.data();
}

void TFormatChooser::BuildFormatList() {
  // Rebuilding hides the list first, then resets the box text and scrolls back to the top;
  // UpdateScrollRange fits the scroll bar to the new row count.
  CloseList();
  FModel.Build(FSettings);
  FBox->setText(QString::fromStdString(FModel.BoxText()));
  FList->verticalScrollBar()->setValue(0);
  FList->UpdateScrollRange();
}

void TFormatChooser::LoadCurrentFormat() {
  FModel.CurrentFormatCode = FSettings.FormatCodeText();
  FModel.CurrentFormatName = FSettings.FormatName();
}

bool TFormatChooser::SetCurrentCode(int code) {
  // An empty caption marks a code the catalogue lacks, and then nothing is changed; otherwise the
  // row with that caption becomes the hot row.
  const std::string caption = FormatCaptionOf(code);
  if (caption.empty()) return false;
  FModel.CurrentFormatName = caption;
  FModel.CurrentFormatCode = std::to_string(code);
  FBox->setText(QString::fromStdString(caption));
  SetHotRow(FModel.FindRow(caption));
  return true;
}

bool TFormatChooser::SaveCategoryStates() { return FModel.SaveCategoryStates(FSettings.Ini()); }

int TFormatChooser::CurrentCode() const {
  const std::string& text = FModel.CurrentFormatCode;
  int code = 0;
  // The whole text must be a number: "12" gives 12, while "12a" or an empty text gives
  // DefaultFormatCode.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  return error == std::errc() && end == text.data() + text.size() ? code : DefaultFormatCode;
}

void TFormatChooser::OpenList() {
  if (!IsListOpen()) OpenListAs(TOpenKind::okArrow);
}

void TFormatChooser::CloseList() {
  // The QPointer check covers a list already deleted; removing the hook first keeps
  // ApplicationEvent from running while the list is hidden.
  if (!FList || FList->isHidden()) return;
  qApp->removeEventFilter(FApplicationWatch);
  FList->hide();
}

bool TFormatChooser::IsListOpen() const { return FList && FList->isVisible(); }

void TFormatChooser::ToggleList(TOpenKind kind) {
  if (IsListOpen())
    CloseList();
  else
    OpenListAs(kind);
}

void TFormatChooser::OpenListAs(TOpenKind kind) {
  // The dialog selects the model's current format; the main window selects the stored caption
  // instead, and an arrow opening also shows that caption in the box.
  std::string name = FModel.CurrentFormatName;
  if (FHost == TChooserHost::chMainWindow) {
    name = StoredFormatCaption(FSettings);
    if (kind == TOpenKind::okArrow) FBox->setText(QString::fromStdString(name));
  }
  FModel.SetSelectedRow(FModel.FindRow(name));
  // The first opening moves the list onto the window and places it; later openings place it again,
  // except a double-click opening, which keeps the place of its last opening.
  if (FList->parentWidget() != window()) {
    FList->setParent(window());
    PlaceList();
  } else if (kind != TOpenKind::okDoubleClick) {
    PlaceList();
  }
  FList->show();
  // Raised because the list overlies the window's other children.
  FList->raise();
  // Not the popup reason: a parameter box that loses the focus to the list checks its value.
  FList->setFocus(Qt::OtherFocusReason);
  FList->EnsureVisible(FModel.SelectedRow());
  qApp->installEventFilter(FApplicationWatch);
  // Only a click opening on the main window moves the mouse pointer to the centre of the selected
  // row.
  if (FHost == TChooserHost::chMainWindow && kind == TOpenKind::okClick && FModel.SelectedRow() >= 0)
    QCursor::setPos(FList->viewport()->mapToGlobal(FList->RowRect(FModel.SelectedRow()).center()));
}

// The main window's list opens upward onto the box, the dialog's downward below it; when
// the window has no room that way and more the other way, the list opens the other way.
void TFormatChooser::PlaceList() {
  QWidget* host = FList->parentWidget();
  const QPoint topLeft = mapTo(host, QPoint(0, 0));
  const int maxHeight = FHost == TChooserHost::chMainWindow ? MainWindowListHeight : SettingsDialogListHeight;
  // The rows plus one, capped by the host's limit: 10 rows want 11 * 20 = 220 pixels, under the
  // dialog's 247.
  const int wanted = std::min(maxHeight, (static_cast<int>(FModel.Rows().size()) + 1) * TFormatList::RowHeight);
  const int above = topLeft.y(), below = host->height() - topLeft.y() - height();
  bool up = FHost == TChooserHost::chMainWindow;
  // On the main window with the box at y = 100 in a 600-pixel window and a 22-pixel chooser, above
  // is 100 and below 478; 100 < 358 and 478 > 100, so the list opens downward.
  if ((up ? above : below) < wanted && (up ? below : above) > (up ? above : below)) up = !up;
  // The height is cut to the room on the chosen side but never below one row.
  const int listHeight = std::max(TFormatList::RowHeight, std::min(wanted, up ? above : below));
  FList->setGeometry(topLeft.x(), up ? topLeft.y() - listHeight : topLeft.y() + height(), width(), listHeight);
}

void TFormatChooser::ChooseRow(int row) {
  // When the model's Choose refuses the row, the box, the list and the signal are all left as they
  // were.
  if (!FModel.Choose(static_cast<size_t>(row), FHost == TChooserHost::chMainWindow ? &FSettings : nullptr)) return;
  FBox->setText(QString::fromStdString(FModel.CurrentFormatName));
  CloseList();
  // The signal goes out after the list has closed, with the chosen row's code and the new current
  // name.
  emit FormatChosen(FModel.Rows()[static_cast<size_t>(row)].Info.Code, QString::fromStdString(FModel.CurrentFormatName));
}

void TFormatChooser::ToggleCategory(int row) {
  FModel.Toggle(static_cast<size_t>(row));
  // The list grows with an expanded category (up to its height limit) instead of leaving the
  // user a six-row window to scroll.
  if (IsListOpen()) PlaceList();
  // The scroll range follows the new row count even when the list is closed.
  FList->UpdateScrollRange();
}

void TFormatChooser::SetHotRow(int row) {
  // Repaints only when the hot row actually changes.
  if (row == FModel.SelectedRow()) return;
  FModel.SetSelectedRow(row);
  FList->viewport()->update();
}

bool TFormatChooser::IsChooserPart(const QWidget* widget) const {
  if (!widget) return false;
  // The chooser, its box and arrow button, and the list with its viewport and scroll bar all count
  // as parts.
  if (widget == this || isAncestorOf(widget)) return true;
  return FList && (widget == FList || FList->isAncestorOf(widget));
}

bool TFormatChooser::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FBox) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // The press is consumed so the line edit never sees it.
      ToggleList(TOpenKind::okClick);
      return true;
    case QEvent::MouseButtonDblClick:
      // Its first press has opened or closed the list already; the double-click opens it.
      if (FHost == TChooserHost::chMainWindow)
        FBox->setText(QString::fromStdString(StoredFormatCaption(FSettings)));
      if (!IsListOpen()) OpenListAs(TOpenKind::okDoubleClick);
      return true;
    case QEvent::KeyPress:
      // Any other key falls through to the read-only box.
      if (IsOpenKey(*static_cast<QKeyEvent*>(event))) {
        ToggleList(TOpenKind::okArrow);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// While the list is open: a left press on anything but the list, the box or the arrow
// closes it before the press is handled, and so does the application losing the focus.
bool TFormatChooser::ApplicationEvent(QObject* watched, QEvent* event) {
  // The watched object is the widget that receives the press, so a press on the list's viewport
  // counts as the chooser's own; the hook returns false, so the press still reaches its target.
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !IsChooserPart(static_cast<QWidget*>(watched)))
    CloseList();
  else if (event->type() == QEvent::ApplicationDeactivate)
    CloseList();
  return false;
}
