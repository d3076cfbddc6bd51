// The watermark dialog's item list: adding, arranging, deleting and editing the items, the
// font and colour controls, the position, opacity and period of the selected item.
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>

#include "conversion/hook/WmText.h"
#include "editing/ColorList.h"
#include "editing/WinWaterMark.h"
#include "media/FFUtils.h"
#include "media/TextUtils.h"
#include "qthost/DialogSeam.h"
#include "widgets/Tracker2.h"
#include "platform/Platform.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
int Rounded(double value) { return static_cast<int>(RoundHalfEven(value)); }

}  // namespace

// Layers leave the view while Rows still holds their pointers, so clearing Rows afterwards loses
// nothing the view still shows from this list.
void TfrmWaterMark::RebuildRowsFromJob() {
  for (TWmItemRow& row : Rows) ImgView->RemoveLayer(row.Layer);
  Rows.clear();
  lsbox->clear();
  // With no job row the list and the view are left without items.
  if (FJobRow < 0) return;
  // One row per stored item in stored order, so a row's index is its item's position in the job's
  // list and, through AppendRow, its stacking order.
  for (const TWmRec& item : FHost.EditJob(FJobRow).Watermarks) {
    TWmItemRow row{item, nullptr};
    if (item.Kind == kWmKindText && !TrimWhiteSpace(item.Text).empty()) {
      // The layer takes the stored box and place rather than a box measured from the text, so it
      // shows the item at the stored extent.
      row.Layer = MakeTextLayer(item.Text, item.Font, QSize(item.TextWidth, item.TextHeight), item.HasBackColor,
                                item.BackColor, QPointF(item.TextX, item.TextY), item.TextOpacity);
    } else if (item.Kind == kWmKindImage && !item.ImagePath.empty()) {
      QImageReader reader(Q(item.ImagePath));
      // A pipe or a device would keep the dialog waiting for ever.
      QImage picture = Platform().FileExists(item.ImagePath) ? reader.read() : QImage();
      if (picture.isNull()) {
        // Kept as it is stored: the conversion reports it again if the file is still missing.
        DialogSeam().ShowMessage(ApplicationTitle(),
                                 "Cannot load the picture " + item.ImagePath + ": " + reader.errorString().toStdString(),
                                 TMessageIcon::miError);
      } else {
        // A stored size of zero or less in either direction keeps the file's own size; otherwise
        // the picture is stretched to the stored size without keeping its aspect ratio.
        if (item.ImageWidth > 0 && item.ImageHeight > 0)
          picture = picture.scaled(item.ImageWidth, item.ImageHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // RGB888 carries no alpha channel, so any transparency in the file shows as opaque; the
        // layer's see-through level comes only from ImageOpacity.
        row.Layer = ImgView->AddLayer(picture.convertToFormat(QImage::Format_RGB888), QPointF(item.ImageX, item.ImageY),
                                      item.ImageOpacity);
      }
    }
    // A row is added even when its picture failed to load, so the stored item survives; image rows
    // show their path, text rows their text.
    AppendRow(Q(item.Kind == kWmKindImage ? item.ImagePath : item.Text), row);
  }
}

// The z value equals the index the row is about to take, so later rows draw over earlier ones;
// rows without a layer still take an index, keeping z in step with positions in Rows.
void TfrmWaterMark::AppendRow(const QString& caption, TWmItemRow row) {
  if (row.Layer != nullptr) {
    row.Layer->setZValue(static_cast<double>(Rows.size()));
    ImgView->Select(row.Layer);
  }
  Rows.push_back(row);
  lsbox->addItem(caption);
}

// `row` must be -1 or a valid index; -1 clears both the list's current row and the view's
// selection.
void TfrmWaterMark::SelectRow(int row) {
  lsbox->setCurrentRow(row);
  ImgView->Select(row >= 0 ? Rows[static_cast<size_t>(row)].Layer : nullptr);
}

// A current row counts only while it is also selected, since clearSelection (used after deleting
// the last row and on a click beside every layer) leaves the current row in place; the size check
// covers a list longer than Rows.
int TfrmWaterMark::SelectedRow() const {
  const int row = lsbox->currentRow();
  return row >= 0 && row < static_cast<int>(Rows.size()) && lsbox->item(row)->isSelected() ? row : -1;
}

// Linear search; a null layer never matches, though rows without a layer hold null.
int TfrmWaterMark::LayerRow(const QGraphicsPixmapItem* layer) const {
  if (layer == nullptr) return -1;
  for (size_t i = 0; i < Rows.size(); ++i)
    if (Rows[i].Layer == layer) return static_cast<int>(i);
  return -1;
}

// The size is the combo's text read as an integer; text that is not a number gives 0.
TWmFont TfrmWaterMark::ControlsFont() const {
  TWmFont font;
  font.Face = cmbFont->currentFont().family().toStdString();
  font.Size = cmbFontSize->currentText().toInt();
  font.Bold = chkBold->isChecked();
  font.Italic = chkItalic->isChecked();
  font.Underline = chkUnderline->isChecked();
  font.StrikeOut = chkStrikeOut->isChecked();
  font.Color = ListColor(cmbFontColor);
  return font;
}

// The box grows to at least 1×1 so an empty extent still yields an image that can be painted; the
// painter's scope closes before AddLayer so drawing is finished when the image is handed over.
QGraphicsPixmapItem* TfrmWaterMark::MakeTextLayer(const std::string& text, const TWmFont& font, QSize box,
                                                  bool hasBack, int32_t backColor, QPointF topLeft, int alpha) {
  // Drawn as the conversion draws it: the same font, resolution and placement in the box.
  QImage image(box.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  SetWmTextResolution(image);
  image.fill(hasBack ? WmQColor(backColor) : QColor(Qt::transparent));
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    DrawWmText(painter, QRect(QPoint(0, 0), box), text, font);
  }
  return ImgView->AddLayer(image, topLeft, alpha);
}

// The new item is centred on the frame: with a measured box of 120×30 and a centre of (320,240)
// its top-left is (260,225). Its period runs from 0 to the file's length in whole seconds,
// FileDuration counting microseconds: 95,700,000 gives 95.
void TfrmWaterMark::btnAddTextClick() {
  EndEditing();
  const std::string text = "Add Text";
  const TWmFont font = ControlsFont();
  const QSize box = WmTextExtent(text, font);
  const QPointF topLeft = ImgView->CentreInFrame() - QPointF(box.width() / 2.0, box.height() / 2.0);
  TWmItemRow row;
  row.Item.Kind = kWmKindText;
  row.Item.Font = font;
  row.Item.BackColor = ListColor(cmbBackColor);
  row.Item.HasBackColor = rb1->isChecked();
  row.Item.TextOpacity = trcTextTran->value();
  row.Item.StartSecond = 0;
  row.Item.EndSecond = static_cast<int32_t>(FileDuration / 1000000);
  row.Layer = MakeTextLayer(text, font, box, row.Item.HasBackColor, row.Item.BackColor, topLeft, row.Item.TextOpacity);
  AppendRow(Q(text), row);
  lsbox->setFocus();
  // Selecting the last row must come before lsboxClick and lsboxDblClick, which both act on
  // SelectedRow; the double click then opens the in-place editor so the user can type the real
  // text at once.
  SelectRow(static_cast<int>(Rows.size()) - 1);
  trcTextHoriz->setEnabled(true);
  trcTextVert->setEnabled(true);
  lsboxClick();
  lsboxDblClick();
}

// Only the first chosen file is used; the opacity comes from the same slider text items use, and
// the stored size is the picture's own.
void TfrmWaterMark::btnAddImageClick() {
  EndEditing();
  const std::vector<std::string> files = DialogSeam().OpenFiles("Open", "Bitmap files (*.bmp)|*.bmp");
  if (files.empty()) return;
  const std::string& path = files.front();
  QImageReader reader(Q(path));
  const QImage picture = Platform().FileExists(path) ? reader.read() : QImage();
  if (picture.isNull()) {
    // Nothing is added for a picture that cannot be read, and the user learns why.
    DialogSeam().ShowMessage(ApplicationTitle(), "Cannot load the picture " + path + ": " + reader.errorString().toStdString(),
                             TMessageIcon::miError);
    return;
  }
  const QPointF topLeft = ImgView->CentreInFrame() - QPointF(picture.width() / 2.0, picture.height() / 2.0);
  TWmItemRow row;
  row.Item.Kind = kWmKindImage;
  row.Item.ImagePath = path;
  row.Item.ImageWidth = picture.width();
  row.Item.ImageHeight = picture.height();
  row.Item.ImageOpacity = trcTextTran->value();
  row.Item.StartSecond = 0;
  row.Item.EndSecond = static_cast<int32_t>(FileDuration / 1000000);
  row.Layer = ImgView->AddLayer(picture.convertToFormat(QImage::Format_RGB888), topLeft, row.Item.ImageOpacity);
  AppendRow(Q(path), row);
  lsbox->setFocus();
  SelectRow(static_cast<int>(Rows.size()) - 1);
  lsboxClick();
}

void TfrmWaterMark::lsboxClick() {
  const int row = SelectedRow();
  if (row >= 0) ShowRowControls(row);
}

// FUpdatingControls stays set while the controls are filled, so the font, colour and style
// handlers do not redraw the layer or write the item back as each control changes.
void TfrmWaterMark::ShowRowControls(int row) {
  TWmItemRow& r = Rows[static_cast<size_t>(row)];
  ImgView->Select(r.Layer);
  FUpdatingControls = true;
  if (r.Layer != nullptr) {
    trcTextHoriz->setValue(Rounded(r.Layer->x()));
    trcTextVert->setValue(Rounded(r.Layer->y()));
    trcTextTran->setValue(TLayerView::Alpha(r.Layer));
  }
  // The thumbs keep their own order and range; the row keeps its stored period.
  const int32_t start = r.Item.StartSecond, end = r.Item.EndSecond;
  // The thumb that moves away from the other goes first, so neither is pushed by the other's
  // old place.
  if (start >= trcRange->PositionU()) {
    trcRange->SetPositionU(end);
    trcRange->SetPositionL(start);
  } else {
    trcRange->SetPositionL(start);
    trcRange->SetPositionU(end);
  }
  // Moving the thumbs may report back through trcRangeChange, which copies thumb positions into
  // the selected row's item; writing start and end again keeps the stored period.
  r.Item.StartSecond = start;
  r.Item.EndSecond = end;
  edtStart->setText(Q(FormatClock(start)));
  edtEnd->setText(Q(FormatClock(end)));
  trcTextHoriz->setEnabled(true);
  trcTextVert->setEnabled(true);
  const bool text = r.Item.Kind == kWmKindText;
  // Image rows turn off every text control; the background colour combo is handled below since it
  // also depends on HasBackColor.
  for (QWidget* control : std::initializer_list<QWidget*>{rb1, rb2, cmbFontColor, cmbFont, cmbFontSize, chkBold, chkItalic,
                                                          chkUnderline, chkStrikeOut})
    control->setEnabled(text);
  if (text) {
    const TWmFont& font = r.Item.Font;
    ShowColor(cmbBackColor, r.Item.BackColor);
    ShowColor(cmbFontColor, font.Color);
    cmbFontSize->setCurrentText(QString::number(font.Size));
    cmbFont->setCurrentFont(QFont(Q(font.Face)));
    chkBold->setChecked(font.Bold);
    chkItalic->setChecked(font.Italic);
    chkUnderline->setChecked(font.Underline);
    chkStrikeOut->setChecked(font.StrikeOut);
    rb1->setChecked(r.Item.HasBackColor);
    rb2->setChecked(!r.Item.HasBackColor);
    cmbBackColor->setEnabled(r.Item.HasBackColor);
  } else {
    cmbBackColor->setEnabled(false);
  }
  FUpdatingControls = false;
}

// Only text rows get the editor; FEditRow fixes which row edt1Change writes to until EndEditing
// clears it, whatever the selection does meanwhile.
void TfrmWaterMark::lsboxDblClick() {
  const int row = SelectedRow();
  if (row < 0 || Rows[static_cast<size_t>(row)].Item.Kind != kWmKindText) return;
  FEditRow = row;
  const QRect cell = lsbox->visualItemRect(lsbox->item(row));
  // The editor is laid over the row's cell with fixed offsets from the list's left edge and width.
  edt1->setGeometry(21, cell.top() + 2, lsbox->viewport()->width() - 25, 20);
  QFont font = edt1->font();
  font.setPointSize(11);
  edt1->setFont(font);
  edt1->setText(lsbox->item(row)->text());
  edt1->show();
  edt1->setFocus();
}

void TfrmWaterMark::edt1Change(const QString& text) {
  // FEditRow is -1 after EndEditing, and the bound check covers a list that has since shrunk.
  if (FEditRow < 0 || FEditRow >= lsbox->count()) return;
  lsbox->item(FEditRow)->setText(text);
  // Each keystroke renames the row and redraws the view's selected layer from the new caption.
  RebuildSelectedText();
}

void TfrmWaterMark::EndEditing() {
  edt1->hide();
  FEditRow = -1;
}

// The text comes from the list caption, not the stored item. Blank text returns early and leaves
// the old layer showing. The new layer keeps the old one's place and opacity, gets a box measured
// from the new text and gets the row index back as z so its stacking order stays. Only face and
// size are written back here; colour and style reach the item through their own handlers before
// they call this.
void TfrmWaterMark::RebuildSelectedText() {
  QGraphicsPixmapItem* layer = ImgView->Selected();
  const int row = LayerRow(layer);
  if (row < 0) return;
  TWmItemRow& r = Rows[static_cast<size_t>(row)];
  const std::string text = lsbox->item(row)->text().toStdString();
  if (r.Item.Kind != kWmKindText || TrimWhiteSpace(text).empty()) return;
  TWmFont font = r.Item.Font;
  font.Face = cmbFont->currentFont().family().toStdString();
  font.Size = cmbFontSize->currentText().toInt();
  font.Color = ListColor(cmbFontColor);
  const QPointF topLeft = layer->pos();
  const int alpha = TLayerView::Alpha(layer);
  ImgView->RemoveLayer(layer);
  r.Layer = MakeTextLayer(text, font, WmTextExtent(text, font), r.Item.HasBackColor, ListColor(cmbBackColor), topLeft,
                          alpha);
  r.Layer->setZValue(row);
  r.Item.Font.Face = font.Face;
  r.Item.Font.Size = font.Size;
  ImgView->Select(r.Layer);
}

// The font and colour controls change the selected text item, then draw it again.
void TfrmWaterMark::cmbFontChange() {
  if (!FUpdatingControls) RebuildSelectedText();
}

// After the redraw the horizontal slider's value is applied again, which also refreshes
// edtTextHoriz.
void TfrmWaterMark::cmbFontSizeChange() {
  if (FUpdatingControls) return;
  RebuildSelectedText();
  trcTextHorizChange(trcTextHoriz->value());
}

void TfrmWaterMark::cmbFontColorChange() {
  const int row = SelectedRow();
  if (FUpdatingControls || row < 0) return;
  // The colour goes into the item before the redraw, since RebuildSelectedText starts from the
  // item's font.
  Rows[static_cast<size_t>(row)].Item.Font.Color = ListColor(cmbFontColor);
  RebuildSelectedText();
}

void TfrmWaterMark::cmbBackColorChange() {
  const int row = SelectedRow();
  if (FUpdatingControls || row < 0) return;
  Rows[static_cast<size_t>(row)].Item.BackColor = ListColor(cmbBackColor);
  RebuildSelectedText();
}

// The four styles go into the item before the redraw, because RebuildSelectedText takes bold,
// italic, underline and strike-out from the item.
void TfrmWaterMark::StyleClick() {
  const int row = SelectedRow();
  if (FUpdatingControls || row < 0) return;
  TWmFont& font = Rows[static_cast<size_t>(row)].Item.Font;
  font.Bold = chkBold->isChecked();
  font.Italic = chkItalic->isChecked();
  font.Underline = chkUnderline->isChecked();
  font.StrikeOut = chkStrikeOut->isChecked();
  RebuildSelectedText();
}

// HasBackColor is set before the redraw, which reads it from the item; the redraw itself is
// skipped when no layer is selected.
void TfrmWaterMark::rb1Click() {
  const int row = SelectedRow();
  if (row >= 0) Rows[static_cast<size_t>(row)].Item.HasBackColor = true;
  RebuildSelectedText();
  cmbBackColor->setEnabled(true);
}

void TfrmWaterMark::rb2Click() {
  const int row = SelectedRow();
  if (row >= 0) Rows[static_cast<size_t>(row)].Item.HasBackColor = false;
  RebuildSelectedText();
  cmbBackColor->setEnabled(false);
}

// The layer moves only while its present x is inside the slider's range: with a range of 0 to 640
// and the layer at 700, moving the slider to 300 updates only the edit box.
void TfrmWaterMark::trcTextHorizChange(int value) {
  edtTextHoriz->setText(QString::number(value));
  QGraphicsPixmapItem* layer = ImgView->Selected();
  if (layer == nullptr) return;
  lsbox->setFocus();
  const int left = Rounded(layer->x());
  if (left < trcTextHoriz->minimum() || left > trcTextHoriz->maximum()) return;
  layer->setX(value);
}

void TfrmWaterMark::trcTextVertChange(int value) {
  edtTextVert->setText(QString::number(value));
  QGraphicsPixmapItem* layer = ImgView->Selected();
  if (layer == nullptr) return;
  lsbox->setFocus();
  const int top = Rounded(layer->y());
  if (top < trcTextVert->minimum() || top > trcTextVert->maximum()) return;
  layer->setY(value);
}

// Only the layer's alpha changes here; the stored opacity of the item is left as it is.
void TfrmWaterMark::trcTextTranChange(int value) {
  edtTextTran->setText(QString::number(value));
  if (QGraphicsPixmapItem* layer = ImgView->Selected()) TLayerView::SetAlpha(layer, value);
}

// The selected row's period follows the thumbs in whole seconds; with no selected row the thumbs
// move without effect.
void TfrmWaterMark::trcRangeChange() {
  const int row = SelectedRow();
  if (row < 0) return;
  TWmRec& item = Rows[static_cast<size_t>(row)].Item;
  item.StartSecond = trcRange->PositionL();
  item.EndSecond = trcRange->PositionU();
  edtStart->setText(Q(FormatClock(item.StartSecond)));
  edtEnd->setText(Q(FormatClock(item.EndSecond)));
}

// Clicks count only on the first page; a click beside every layer clears both the view's and the
// list's selection.
void TfrmWaterMark::ImgViewMouseDown(QGraphicsPixmapItem* layer) {
  if (pgcWatermark->currentIndex() != 0) return;
  const int row = LayerRow(layer);
  if (row < 0) {
    ImgView->Select(nullptr);
    lsbox->clearSelection();
    return;
  }
  SelectRow(row);
  ShowRowControls(row);
}

// While a layer is dragged on the first page the two sliders follow its rounded position.
void TfrmWaterMark::ImgViewMouseMove() {
  QGraphicsPixmapItem* layer = ImgView->Selected();
  if (pgcWatermark->currentIndex() != 0 || layer == nullptr) return;
  lsbox->setFocus();
  trcTextHoriz->setValue(Rounded(layer->x()));
  trcTextVert->setValue(Rounded(layer->y()));
}

// Swapping moves the layer pointers but not their z values, so all are numbered again: rows A (z
// 0), B (z 1) moved as B, A end with B at 0 and A at 1.
void TfrmWaterMark::MoveRow(int from, int to) {
  std::swap(Rows[static_cast<size_t>(from)], Rows[static_cast<size_t>(to)]);
  const QString caption = lsbox->item(from)->text();
  lsbox->item(from)->setText(lsbox->item(to)->text());
  lsbox->item(to)->setText(caption);
  // Later rows are drawn over earlier ones.
  for (size_t i = 0; i < Rows.size(); ++i)
    if (Rows[i].Layer != nullptr) Rows[i].Layer->setZValue(static_cast<double>(i));
  SelectRow(to);
}

void TfrmWaterMark::btnUpClick() {
  EndEditing();
  lsbox->setFocus();
  const int row = SelectedRow();
  // A row with no layer cannot be moved, since the view then has no selected layer; row 0 cannot
  // go up.
  if (ImgView->Selected() == nullptr || row <= 0) return;
  MoveRow(row, row - 1);
}

void TfrmWaterMark::btnDownClick() {
  EndEditing();
  lsbox->setFocus();
  const int row = SelectedRow();
  if (ImgView->Selected() == nullptr || row < 0 || row + 1 >= static_cast<int>(Rows.size())) return;
  MoveRow(row, row + 1);
}

// The view drops its selection before the layer is removed; the row and its list item go together
// to keep Rows parallel to lsbox, and takeItem hands the item over, so it is deleted here.
void TfrmWaterMark::btnDeleteClick() {
  EndEditing();
  const int row = SelectedRow();
  if (row < 0) return;
  ImgView->Select(nullptr);
  ImgView->RemoveLayer(Rows[static_cast<size_t>(row)].Layer);
  Rows.erase(Rows.begin() + row);
  delete lsbox->takeItem(row);
  if (Rows.empty()) {
    lsbox->clearSelection();
    return;
  }
  // The row above takes the selection, or the new first row when the first was deleted: deleting
  // row 2 of 3 selects row 1, deleting row 0 selects the new row 0.
  const int next = row > 0 ? row - 1 : 0;
  SelectRow(next);
  ShowRowControls(next);
}
