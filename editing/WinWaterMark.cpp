/*
 * Plays the edited job's source in a preview, lets the user lay text and image items over it, each
 * with a period in whole seconds, and set brightness, contrast, saturation and exposure; OK writes
 * all of it back into the job record. The constructor builds the preview group and two tab pages
 * and forwards the player's callbacks to member handlers. Each non-spontaneous show runs FormShow,
 * which reads the job and opens its file; the file-open callback sizes the sliders, rebuilds the
 * rows and only then turns the frame hook on. Frames reach FFPlayerHook off the GUI thread, are
 * kept and adjusted under FFrameMutex, and are shown by ShowLatestFrame on the GUI thread. Every
 * close ends in done, which stops the player and drops the kept frame.
 */
#include "editing/WinWaterMark.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGraphicsPixmapItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "editing/ColorList.h"
#include "media/FFUtils.h"
#include "platform/Platform.h"
#include "qthost/VideoSurfaceWidget.h"
#include "render/FrameRender.h"
#include "settings/GlobalObject.h"
#include "widgets/ImageButton.h"
#include "widgets/ShortName.h"
#include "widgets/TrackBar.h"
#include "widgets/Tracker2.h"

namespace {

// The preview stage's size in pixels; the layer view and the video surface both cover all of it,
// one above the other, and FFPlayerFileOpen reports this size to the player as its screen.
constexpr int ViewWidth = 440, ViewHeight = 330;
// Height of one item row: the delegate forces it, and the list is 4 * 24 + 4 = 100 pixels high,
// room for four rows.
constexpr int RowHeight = 24;
// The size list holds every size from 7 to 70, so 64 items, and item i shows size 7 + i.
constexpr int FirstFontSize = 7, LastFontSize = 70;
// Item 19 holds 7 + 19 = 26.
constexpr int DefaultFontSizeItem = 19;  // "26"
constexpr int DefaultTextColorItem = 12;  // blue
constexpr int DefaultBackColorItem = 2;   // green
// Set on the transparency slider, whose range is kWmOpacityMin to kWmOpacityMax.
constexpr int DefaultOpacity = 125;

QString Q(const std::string& text) { return QString::fromStdString(text); }
// Rounds through RoundHalfEven, then narrows to int; used for the layer geometry OK stores.
int Rounded(double value) { return static_cast<int>(RoundHalfEven(value)); }

// True only when all four values equal their defaults; both render paths then leave the frame
// unadjusted.
bool Neutral(int brightness, int contrast, int saturation, int exposure) {
  return brightness == kBrightnessDefault && contrast == kContrastDefault && saturation == kSaturationDefault &&
         exposure == kExposureDefault;
}

// A copy of a 24-bit frame as an image.
QImage ToImage(const TBitmap24& frame) {
  // The constructor over an outside buffer does not own the pixels, so copy() gives the image its
  // own data before the bitmap is freed; BGR888 reads three bytes per pixel and Stride bytes per
  // line.
  return QImage(frame.Pixels.data(), frame.Width, frame.Height, frame.Stride, QImage::Format_BGR888).copy();
}

// The item list's rows: the focused row filled and framed, the others light grey, an icon of
// the item's kind before the text.
class TItemDelegate : public QStyledItemDelegate {
 public:
  // Holds the dialog's Rows by reference, so the index lookup in paint follows the list as items
  // are added, moved or deleted.
  explicit TItemDelegate(const std::vector<TWmItemRow>& rows, QObject* parent)
      : QStyledItemDelegate(parent), FRows(rows) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect cell = option.rect;
    const bool current = option.state & QStyle::State_Selected;
    if (current) {
      // The fill is inset 2 pixels; the frame's rect is one pixel smaller on the right and bottom
      // because a one-pixel pen draws one pixel past them: in a 24-high cell both cover rows 2 to
      // 21.
      painter->fillRect(cell.adjusted(2, 2, -2, -2), QColor(185, 204, 236));
      painter->setPen(QColor(122, 160, 218));
      painter->drawRect(cell.adjusted(2, 2, -3, -3));
    } else {
      painter->fillRect(cell, QColor(246, 247, 248));
    }
    const size_t row = static_cast<size_t>(index.row());
    // A list row with no matching entry in Rows gets the text icon, not an out-of-range read.
    const bool image = row < FRows.size() && FRows[row].Item.Kind == kWmKindImage;
    const QIcon icon = QApplication::style()->standardIcon(image ? QStyle::SP_FileIcon : QStyle::SP_FileDialogDetailedView);
    // A 16-pixel icon 2 pixels from the left, centred: in a 24-high row it starts 4 pixels down.
    icon.paint(painter, QRect(cell.left() + 2, cell.top() + (cell.height() - 16) / 2, 16, 16));
    // Text begins 19 pixels in, past the 2-pixel margin and the 16-pixel icon.
    const QRect textArea = cell.adjusted(19, 0, -2, 0);
    // Long names end in an ellipsis instead of running under the next row's area.
    const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textArea.width());
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The width is the base class's; the height is fixed so the list's fixed height shows four
    // rows.
    return {QStyledItemDelegate::sizeHint(option, index).width(), RowHeight};
  }

 private:
  const std::vector<TWmItemRow>& FRows;
};

QSlider* Slider(QWidget* parent, int min, int max) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(min, max);
  return slider;
}

// Read-only value boxes, 48 pixels wide unless widened later, as the start and end boxes are.
QLineEdit* ValueBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setFixedWidth(48);
  return box;
}

}  // namespace

// ---- the dialog --------------------------------------------------------------------------

TfrmWaterMark::TfrmWaterMark(TEditHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
  setObjectName(QStringLiteral("frmWaterMark"));
  setWindowTitle(QStringLiteral("Water Mark"));
  // Fixed size: the 440 by 330 stage and the pages are laid out for it.
  setFixedSize(786, 605);

  auto* layout = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;
  // The preview keeps its size at the top; the tab widget takes the spare width.
  columns->addWidget(CreatePreviewGroup(), 0, Qt::AlignTop);
  pgcWatermark = new QTabWidget(this);
  pgcWatermark->addTab(CreateWatermarkPage(), QStringLiteral("Watermark"));
  pgcWatermark->addTab(CreateEffectPage(), QStringLiteral("Effect"));
  // The adjustments need a picture to be seen: the page opens with the file.
  pgcWatermark->setTabEnabled(1, false);
  columns->addWidget(pgcWatermark, 1);
  layout->addLayout(columns, 1);
  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton(QStringLiteral("&Help"), this);
  btnOk = new QPushButton(QStringLiteral("&Ok"), this);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // Switching tabs swaps which of the layer view and the video surface is visible.
  connect(pgcWatermark, &QTabWidget::currentChanged, this, &TfrmWaterMark::pgcWatermarkChange);
  connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::btnCancelClick);
  connect(btnHelp, &QPushButton::clicked, this, &TfrmWaterMark::btnHelpClick);

  // Each player callback captures this and forwards to a member handler, which is why the
  // destructor clears them.
  FFPlayer.SetOnFileOpen([this](TFFPlayer* sender, int64_t duration, int32_t width, int32_t height,
                                int32_t& screenWidth, int32_t& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  });
  // The hook gets the frame by non-const reference: FFPlayerHook draws the crop outline and the
  // adjustments into it in place.
  FFPlayer.SetOnHook([this](TFFPlayer* sender, TBitmap24& bitmap, int64_t pts) { FFPlayerHook(sender, bitmap, pts); });
  FFPlayer.SetOnPosition([this](TFFPlayer* sender, int64_t pts) { FFPlayerPosition(sender, pts); });
  FFPlayer.SetOnState([this](TFFPlayer* sender, TPlayState state) { FFPlayerState(sender, state); });
}

TfrmWaterMark::~TfrmWaterMark() {
  // The player's threads end while the dialog can still take what they send; then no
  // handler is left to reach it.
  FFPlayer.SetHook(false);
  FFPlayer.Close(true);
  FFPlayer.ClearHandlers();
  // A focused editor finishes its edit when the base class deletes it; this dialog is gone by then.
  disconnect(edt1, nullptr, this, nullptr);
}

QWidget* TfrmWaterMark::CreatePreviewGroup() {
  auto* group = new QGroupBox(QStringLiteral("Source Preview"), this);
  auto* layout = new QVBoxLayout(group);
  auto* stage = new QWidget(group);
  stage->setFixedSize(ViewWidth, ViewHeight);
  // The layer view holds the frame and the watermark layers; it and the video surface below share
  // the same rectangle.
  ImgView = new TLayerView(stage);
  ImgView->setObjectName(QStringLiteral("ImgView"));
  ImgView->setGeometry(0, 0, ViewWidth, ViewHeight);
  imgPreview = new TVideoSurfaceWidget(stage);
  imgPreview->setObjectName(QStringLiteral("imgPreview"));
  imgPreview->setGeometry(0, 0, ViewWidth, ViewHeight);
  // Hidden at first, so the watermark page opens on the layer view.
  imgPreview->hide();
  layout->addWidget(stage);
  trcPreview = new TTrackBar(group);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  layout->addWidget(trcPreview);
  auto* playback = new QHBoxLayout;
  spdBtnPlay = ImageButton(group, style()->standardIcon(QStyle::SP_MediaPlay), "play");
  spdBtnPause = ImageButton(group, style()->standardIcon(QStyle::SP_MediaPause), "pause");
  lblPTS = new QLabel(QStringLiteral("Play Time"), group);
  lblLength = new QLabel(QStringLiteral("Length"), group);
  playback->addWidget(spdBtnPlay);
  playback->addWidget(spdBtnPause);
  playback->addSpacing(8);
  playback->addWidget(lblPTS);
  playback->addStretch(1);
  playback->addWidget(lblLength);
  layout->addLayout(playback);
  layout->addStretch(1);

  connect(ImgView, &TLayerView::LayerPressed, this, &TfrmWaterMark::ImgViewMouseDown);
  connect(ImgView, &TLayerView::SelectedMoved, this, &TfrmWaterMark::ImgViewMouseMove);
  connect(spdBtnPlay, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPlayClick);
  connect(spdBtnPause, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPauseClick);
  // A press only raises SeekGuard; the seek itself waits for the release.
  connect(trcPreview, &TTrackBar::LeftButtonPressed, this, [this] { SeekGuard = true; });
  connect(trcPreview, &TTrackBar::LeftButtonReleased, this, [this] {
    // The thumb's share of the bar times the duration: value 220 of maximum 440 with a 10,000,000
    // µs file gives 5,000,000 µs; the max with 1 keeps a zero maximum from dividing by zero.
    const double target = static_cast<double>(trcPreview->value()) / std::max(trcPreview->maximum(), 1) * FileDuration;
    FFPlayer.Seek(static_cast<int64_t>(std::trunc(target)), 0, false);
    SeekGuard = false;
  });
  return group;
}

QWidget* TfrmWaterMark::CreateWatermarkPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(4);

  auto* adding = new QHBoxLayout;
  btnAddText = new QPushButton(QStringLiteral("Add Text"), page);
  btnAddImage = new QPushButton(QStringLiteral("Add Image"), page);
  adding->addWidget(btnAddText);
  adding->addWidget(btnAddImage);
  layout->addLayout(adding);

  auto* listRow = new QHBoxLayout;
  lsbox = new QListWidget(page);
  lsbox->setObjectName(QStringLiteral("lsbox"));
  // The delegate reads Rows, owned by the dialog; the list owns the delegate.
  lsbox->setItemDelegate(new TItemDelegate(Rows, lsbox));
  lsbox->setFixedHeight(4 * RowHeight + 4);
  // A child of the list's viewport, so it can be placed over a row for in-place editing; hidden
  // until then.
  edt1 = new QLineEdit(lsbox->viewport());
  edt1->hide();
  listRow->addWidget(lsbox, 1);
  auto* order = new QVBoxLayout;
  btnUp = new QPushButton(QStringLiteral("Up"), page);
  btnDown = new QPushButton(QStringLiteral("Down"), page);
  btnDelete = new QPushButton(QStringLiteral("Delete"), page);
  for (QPushButton* button : {btnUp, btnDown, btnDelete}) order->addWidget(button);
  order->addStretch(1);
  listRow->addLayout(order);
  layout->addLayout(listRow);

  auto* font = new QFormLayout;
  font->setVerticalSpacing(3);
  cmbFont = new QFontComboBox(page);
  cmbFontSize = new QComboBox(page);
  for (int size = FirstFontSize; size <= LastFontSize; ++size) cmbFontSize->addItem(QString::number(size));
  auto* styles = new QGridLayout;
  chkBold = new QCheckBox(QStringLiteral("Bold"), page);
  chkItalic = new QCheckBox(QStringLiteral("Italic"), page);
  chkUnderline = new QCheckBox(QStringLiteral("Underline"), page);
  chkStrikeOut = new QCheckBox(QStringLiteral("Strikeout"), page);
  styles->addWidget(chkBold, 0, 0);
  styles->addWidget(chkItalic, 0, 1);
  styles->addWidget(chkUnderline, 1, 0);
  styles->addWidget(chkStrikeOut, 1, 1);
  cmbFontColor = ColorList(page);
  font->addRow(QStringLiteral("Font:"), cmbFont);
  font->addRow(QStringLiteral("Font Size:"), cmbFontSize);
  font->addRow(QStringLiteral("Font Style:"), styles);
  font->addRow(QStringLiteral("Font Color:"), cmbFontColor);
  layout->addLayout(font);

  auto* background = new QGroupBox(QStringLiteral("Font background color"), page);
  auto* backgroundLayout = new QGridLayout(background);
  backgroundLayout->setContentsMargins(6, 2, 6, 2);
  rb1 = new QRadioButton(QStringLiteral("Background color"), background);
  rb2 = new QRadioButton(QStringLiteral("Transparent"), background);
  cmbBackColor = ColorList(background);
  backgroundLayout->addWidget(rb1, 0, 0);
  backgroundLayout->addWidget(cmbBackColor, 0, 1);
  backgroundLayout->addWidget(rb2, 1, 0);
  layout->addWidget(background);

  auto* place = new QGridLayout;
  place->setVerticalSpacing(2);
  trcTextHoriz = Slider(page, 0, 100);
  trcTextVert = Slider(page, 0, 100);
  trcTextTran = Slider(page, kWmOpacityMin, kWmOpacityMax);
  edtTextHoriz = ValueBox(page);
  edtTextVert = ValueBox(page);
  edtTextTran = ValueBox(page);
  // Label, slider and value box for each of the three rows, laid out as grid rows 0 to 2.
  const std::pair<const char*, std::pair<QSlider*, QLineEdit*>> placeRows[] = {
      {"Horizontal Position:", {trcTextHoriz, edtTextHoriz}},
      {"Vertical Position:", {trcTextVert, edtTextVert}},
      {"Transparency:", {trcTextTran, edtTextTran}}};
  int line = 0;
  for (const auto& [label, controls] : placeRows) {
    place->addWidget(new QLabel(QLatin1String(label), page), line, 0);
    place->addWidget(controls.first, line, 1);
    place->addWidget(controls.second, line, 2);
    ++line;
  }
  layout->addLayout(place);

  trcRange = new TTrackBar2(page);
  ApplyWatermarkRangeStyle(*trcRange);
  layout->addWidget(trcRange, 0, Qt::AlignHCenter);
  auto* period = new QGridLayout;
  period->setVerticalSpacing(2);
  edtStart = ValueBox(page);
  edtEnd = ValueBox(page);
  // Widened to 70 pixels for the time values.
  edtStart->setFixedWidth(70);
  edtEnd->setFixedWidth(70);
  // Drawn as text: the themes' style sheets shrink the style's own arrows to dashes.
  const auto arrow = [page](bool up) {
    auto* button = new QToolButton(page);
    button->setText(up ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
    button->setFixedSize(22, 20);
    return button;
  };
  // The first pair moves the range's lower thumb and the second its upper thumb, one step per
  // click; once a file opens a step is one second.
  btnStartUp1 = arrow(true);
  btnStartUpStartDown = arrow(false);
  btnStartUpEndUp = arrow(true);
  btnStartUpEndDown = arrow(false);
  period->addWidget(new QLabel(QStringLiteral("Start time:"), page), 0, 0);
  period->addWidget(edtStart, 0, 1);
  period->addWidget(btnStartUp1, 0, 2);
  period->addWidget(btnStartUpStartDown, 0, 3);
  period->addWidget(new QLabel(QStringLiteral("End Time:"), page), 1, 0);
  period->addWidget(edtEnd, 1, 1);
  period->addWidget(btnStartUpEndUp, 1, 2);
  period->addWidget(btnStartUpEndDown, 1, 3);
  period->setColumnStretch(4, 1);
  layout->addLayout(period);
  auto* hint = new QLabel(QStringLiteral("Set the period of time when a watermark will be \nshow in the video"), page);
  layout->addWidget(hint);
  layout->addStretch(1);

  connect(btnAddText, &QPushButton::clicked, this, &TfrmWaterMark::btnAddTextClick);
  connect(btnAddImage, &QPushButton::clicked, this, &TfrmWaterMark::btnAddImageClick);
  connect(btnUp, &QPushButton::clicked, this, &TfrmWaterMark::btnUpClick);
  connect(btnDown, &QPushButton::clicked, this, &TfrmWaterMark::btnDownClick);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmWaterMark::btnDeleteClick);
  // The clicked item is dropped: the handlers work from the list's current row.
  connect(lsbox, &QListWidget::itemClicked, this, [this] { lsboxClick(); });
  connect(lsbox, &QListWidget::itemDoubleClicked, this, [this] { lsboxDblClick(); });
  // textEdited fires on typing only, not on setText, so filling the editor does not count as a
  // change.
  connect(edt1, &QLineEdit::textEdited, this, &TfrmWaterMark::edt1Change);
  // editingFinished also comes on focus loss; OK calls EndEditing itself as well.
  connect(edt1, &QLineEdit::editingFinished, this, &TfrmWaterMark::EndEditing);
  connect(cmbFont, &QFontComboBox::currentFontChanged, this, &TfrmWaterMark::cmbFontChange);
  connect(cmbFontSize, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::cmbFontSizeChange);
  connect(cmbFontColor, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::cmbFontColorChange);
  connect(cmbBackColor, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::cmbBackColorChange);
  for (QCheckBox* box : {chkBold, chkItalic, chkUnderline, chkStrikeOut})
    connect(box, &QCheckBox::toggled, this, &TfrmWaterMark::StyleClick);
  connect(rb1, &QRadioButton::clicked, this, &TfrmWaterMark::rb1Click);
  connect(rb2, &QRadioButton::clicked, this, &TfrmWaterMark::rb2Click);
  connect(trcTextHoriz, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextHorizChange);
  connect(trcTextVert, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextVertChange);
  connect(trcTextTran, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextTranChange);
  // The range bar reports through a callback member, not a signal.
  trcRange->OnChange = [this](TTrackBar2*) { trcRangeChange(); };
  connect(btnStartUp1, &QToolButton::clicked, this, [this] { trcRange->SetPositionL(trcRange->PositionL() + 1); });
  connect(btnStartUpStartDown, &QToolButton::clicked, this,
          [this] { trcRange->SetPositionL(trcRange->PositionL() - 1); });
  connect(btnStartUpEndUp, &QToolButton::clicked, this, [this] { trcRange->SetPositionU(trcRange->PositionU() + 1); });
  connect(btnStartUpEndDown, &QToolButton::clicked, this,
          [this] { trcRange->SetPositionU(trcRange->PositionU() - 1); });
  return page;
}

QWidget* TfrmWaterMark::CreateEffectPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  // The reference members bind to the dialog's own pointer members, so the loop below stores each
  // new slider and spin box in trcBrightness, spedtBrightness and the others.
  const struct {
    const char* Label;
    QSlider*& Slider;
    QSpinBox*& Field;
    int Min, Max;
  } rows[] = {{"Brightness:", trcBrightness, spedtBrightness, kBrightnessMin, kBrightnessMax},
              {"Contrast:", trcContrast, spedtContrast, kContrastMin, kContrastMax},
              {"Saturation:", trcSaturation, spedtSaturation, kSaturationMin, kSaturationMax},
              {"Exposure:", trcExposure, spedtExposure, kExposureMin, kExposureMax}};
  int line = 0;
  for (const auto& row : rows) {
    row.Slider = Slider(page, row.Min, row.Max);
    row.Field = new QSpinBox(page);
    row.Field->setRange(row.Min, row.Max);
    // Arrows only: the field's text cannot be typed.
    row.Field->findChild<QLineEdit*>()->setReadOnly(true);
    grid->addWidget(new QLabel(QLatin1String(row.Label), page), line, 0);
    grid->addWidget(row.Slider, line, 1);
    grid->addWidget(row.Field, line, 2);
    QSlider* slider = row.Slider;
    QSpinBox* field = row.Field;
    // Slider and field follow each other: a slider move sets the field and runs EffectChange, a
    // field arrow sets the slider, whose own signal then does the same; setting an equal value
    // emits nothing, which ends the round trip.
    connect(slider, &QSlider::valueChanged, this, [this, field](int value) {
      field->setValue(value);
      EffectChange();
    });
    connect(field, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    ++line;
  }
  btnReset = new QPushButton(QStringLiteral("Reset"), page);
  grid->addWidget(btnReset, line, 2);
  // Hidden, but their state still goes from the job through FormShow to OK and back.
  chkProcessText = new QCheckBox(page);
  chkProcessImage = new QCheckBox(page);
  chkProcessText->hide();
  chkProcessImage->hide();
  grid->setRowStretch(line + 1, 1);
  // Run before the Reset button is connected to set the sliders to their defaults; the slider
  // handlers already run EffectChange on each change.
  btnResetClick();
  connect(btnReset, &QPushButton::clicked, this, &TfrmWaterMark::btnResetClick);
  return page;
}

void TfrmWaterMark::showEvent(QShowEvent* event) {
  // A spontaneous show, such as restoring the window, keeps the current state; only a show from
  // code reloads the job.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TfrmWaterMark::FormShow() {
  // Each showing starts on the watermark page with nothing selected, and the position sliders at 0
  // to 100 until the file reports its frame size.
  pgcWatermark->setCurrentIndex(0);
  ImgView->Select(nullptr);
  trcTextHoriz->setRange(0, 100);
  trcTextVert->setRange(0, 100);
  // A negative row means no job: only the defaults below apply and no file is opened.
  FJobRow = FHost.EditRow();
  if (FJobRow >= 0) {
    const TlvFilesRecord& job = FHost.EditJob(FJobRow);
    // Each setValue runs EffectChange through the slider's handler, so the fields the hook reads
    // follow the job.
    trcBrightness->setValue(job.Brightness);
    trcContrast->setValue(job.Contrast);
    trcSaturation->setValue(job.Saturation);
    trcExposure->setValue(job.Exposure);
    chkProcessText->setChecked(job.ProcessText);
    chkProcessImage->setChecked(job.ProcessImage);
    FCropTop = job.CropTop;
    FCropLeft = job.CropLeft;
    FCropBottom = job.CropBottom;
    FCropRight = job.CropRight;
  }
  // Only with no items yet: the controls are set to the look a new text item starts with.
  if (Rows.empty()) {
    // The first text item's look.
    FUpdatingControls = true;
    cmbFont->setCurrentIndex(0);
    cmbFontSize->setCurrentIndex(DefaultFontSizeItem);
    cmbFontColor->setCurrentIndex(DefaultTextColorItem);
    cmbBackColor->setCurrentIndex(DefaultBackColorItem);
    trcTextTran->setValue(DefaultOpacity);
    rb1->setChecked(true);
    FUpdatingControls = false;
  }
  if (FJobRow < 0) return;
  const std::string& path = FHost.EditJob(FJobRow).SourcePath;
  setWindowTitle(QStringLiteral("Water Mark  ") + ShortenedName(Q(path), 55, 50));
  // The media libraries load once; if they fail, the dialog stays without a preview and the Effect
  // tab stays disabled.
  if (!FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries(MediaLibraryFolder())) return;
  // A file that opens is playing, so Play is disabled and Pause enabled.
  if (FFPlayer.Open(path, imgPreview, false)) {
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(true);
  }
}

void TfrmWaterMark::FFPlayerFileOpen(TFFPlayer*, int64_t duration, int32_t frameWidth, int32_t frameHeight,
                                     int32_t& screenWidth, int32_t& screenHeight) {
  // The player draws at the preview's size, 440 by 330.
  screenWidth = imgPreview->width();
  screenHeight = imgPreview->height();
  // The hook stays off while the controls and rows are rebuilt and comes back on at the end.
  FFPlayer.SetHook(false);
  FileDuration = duration;
  lblLength->setText(QStringLiteral("Duration:    ") + Q(FormatTimeCode(duration)));
  lblPTS->setText(QStringLiteral("0.0"));
  // Whole seconds, negative durations as 0: 2,500,000 µs gives 2.
  const int seconds = static_cast<int>(std::max<int64_t>(duration, 0) / 1000000);
  // The lower thumb goes home first: a file shorter than a second pulls the upper one to 0,
  // below which the lower one must not be pushed.
  trcRange->SetPositionL(0);
  trcRange->SetMax(seconds);
  trcRange->SetMin(0);
  // The upper thumb goes to the end, so the range starts as the whole file.
  trcRange->SetPositionU(trcRange->Max());
  SeekGuard = true;
  // One step per pixel of the bar; the release handler turns the value back into a time by value /
  // maximum * duration.
  trcPreview->setMaximum(trcPreview->width());
  trcPreview->SetSelection(0, 0);
  // With no known duration there is no thumb to drag.
  trcPreview->SetThumbVisible(duration > 0);
  trcPreview->setValue(0);
  trcPreview->setEnabled(true);
  SeekGuard = false;
  // Positions range over the frame's pixels: a 1920 by 1080 frame gives 0 to 1920 and 0 to 1080.
  trcTextHoriz->setRange(0, frameWidth);
  trcTextVert->setRange(0, frameHeight);
  ImgView->SetFrameSize(QSize(frameWidth, frameHeight));
  RebuildRowsFromJob();
  if (!Rows.empty()) {
    // The last row is selected; its controls are filled only while the layer view is visible.
    SelectRow(static_cast<int>(Rows.size()) - 1);
    if (ImgView->isVisible()) ShowRowControls(static_cast<int>(Rows.size()) - 1);
  }
  // The adjustments can be seen now that frames arrive.
  pgcWatermark->setTabEnabled(1, true);
  FFPlayer.SetHook(true);
}

void TfrmWaterMark::EffectChange() {
  // Copied into the fields the hook reads while frames are being decoded.
  FBrightness = trcBrightness->value();
  FContrast = trcContrast->value();
  FSaturation = trcSaturation->value();
  FExposure = trcExposure->value();
  // Playing frames pick the values up in the hook; a paused player needs the kept frame drawn
  // again.
  if (FFPlayer.Paused()) RenderPausedFrame();
}

void TfrmWaterMark::RenderPausedFrame() {
  TBitmap24 frame;
  {
    std::lock_guard lock(FFrameMutex);
    // The kept frame is copied under the lock and adjusted outside it, so FLastFrame stays the raw
    // frame and each new setting starts from it.
    frame = FLastFrame;
  }
  // With no frame, or neutral settings, the view keeps what it shows.
  if (frame.Empty() || Neutral(FBrightness, FContrast, FSaturation, FExposure)) return;
  // A paused player draws nothing new: the view shows the kept frame with the new values.
  AdjustBrightnessContrastSaturation(frame, FBrightness, FContrast, FSaturation);
  AdjustExposure(frame, static_cast<float>(FExposure));
  ImgView->SetFrame(ToImage(frame));
  // Brings the layer view up on either page; Play restores the page's own choice.
  imgPreview->hide();
  ImgView->show();
}

void TfrmWaterMark::btnResetClick() {
  trcBrightness->setValue(kBrightnessDefault);
  trcContrast->setValue(kContrastDefault);
  trcSaturation->setValue(kSaturationDefault);
  trcExposure->setValue(kExposureDefault);
  // Reset also clears the two hidden options.
  chkProcessText->setChecked(false);
  chkProcessImage->setChecked(false);
}

void TfrmWaterMark::pgcWatermarkChange(int page) {
  // Page 0 shows the layer view with its watermark layers; the Effect page shows the video
  // surface.
  const bool watermarks = page == 0;
  ImgView->setVisible(watermarks);
  imgPreview->setVisible(!watermarks);
}

void TfrmWaterMark::spdBtnPlayClick() {
  FFPlayer.Resume();
  spdBtnPlay->setEnabled(false);
  spdBtnPause->setEnabled(true);
  trcPreview->setEnabled(true);
  // Undoes the swap RenderPausedFrame makes, giving each page its own view again.
  pgcWatermarkChange(pgcWatermark->currentIndex());
}

void TfrmWaterMark::spdBtnPauseClick() {
  FFPlayer.Pause();
  spdBtnPause->setEnabled(false);
  spdBtnPlay->setEnabled(true);
}

void TfrmWaterMark::FFPlayerPosition(TFFPlayer*, int64_t pts) {
  lblPTS->setText(QStringLiteral("Time:    ") + Q(FormatTimeCode(pts)));
}

void TfrmWaterMark::FFPlayerState(TFFPlayer*, TPlayState state) {
  // Only the end of the stream is handled: the file rewinds to its start, paused, with the bar
  // disabled.
  if (state != psEnd) return;
  trcPreview->setValue(0);
  FFPlayer.Seek(0, 4, false);
  FFPlayer.Pause();
  spdBtnPlay->setEnabled(true);
  spdBtnPause->setEnabled(false);
  trcPreview->SetSelection(0, 0);
  trcPreview->setEnabled(false);
  std::lock_guard lock(FFrameMutex);
  // With no kept frame, a later adjustment has nothing to redraw until a new frame arrives.
  FLastFrame = TBitmap24();
}

void TfrmWaterMark::FFPlayerHook(TFFPlayer*, TBitmap24& bitmap, int64_t pts) {
  {
    std::lock_guard lock(FFrameMutex);
    // The raw frame is kept before the outline and adjustments are drawn into it.
    FLastFrame = bitmap;
  }
  // Only a cropped job shows its crop: around the whole frame the outline says nothing.
  if (FCropLeft > 0 || FCropTop > 0 || FCropRight > 0 || FCropBottom > 0)
    DrawCropOutline(bitmap, FCropLeft, FCropTop, FCropRight, FCropBottom);
  // Read once, so both adjustment calls use the same values even if the sliders move meanwhile.
  const int brightness = FBrightness, contrast = FContrast, saturation = FSaturation, exposure = FExposure;
  if (!Neutral(brightness, contrast, saturation, exposure)) {
    AdjustBrightnessContrastSaturation(bitmap, brightness, contrast, saturation);
    AdjustExposure(bitmap, static_cast<float>(exposure));
  }
  std::lock_guard lock(FFrameMutex);
  FViewFrame = bitmap;
  FViewPts = pts;
  // While a queued ShowLatestFrame is still waiting, a new frame only replaces FViewFrame: three
  // frames before the GUI thread runs give one call that shows the third.
  if (FViewUpdatePending) return;
  FViewUpdatePending = true;
  // The view and its layers belong to the GUI thread: the frame is shown there.
  QMetaObject::invokeMethod(this, &TfrmWaterMark::ShowLatestFrame, Qt::QueuedConnection);
}

void TfrmWaterMark::ShowLatestFrame() {
  QImage frame;
  int64_t pts = 0;
  {
    std::lock_guard lock(FFrameMutex);
    FViewUpdatePending = false;
    // Cleared pending first, so the next frame queues a new call even when this one returns early.
    if (FViewFrame.Empty()) return;
    // Converted under the lock, since the hook can replace FViewFrame at any time.
    frame = ToImage(FViewFrame);
    pts = FViewPts;
  }
  // On the Effect page the layer view is hidden and nothing is drawn into it.
  if (!ImgView->isVisible()) return;
  // Microseconds to whole seconds: at 4,700,000 µs, second is 4, so an item with start 4 and end 6
  // shows from 4.0 s to just before 7 s.
  const int64_t second = pts / 1000000;
  for (const TWmItemRow& row : Rows) {
    if (row.Layer == nullptr) continue;
    const bool shown = row.Item.StartSecond <= second && second <= row.Item.EndSecond;
    // Visibility changes only when it differs, not on every frame.
    if (row.Layer->isVisible() != shown) row.Layer->setVisible(shown);
  }
  ImgView->SetFrame(frame);
}

void TfrmWaterMark::btnOkClick() {
  // Ends an in-place edit first, so the edited text is in the list item read below.
  EndEditing();
  if (FJobRow >= 0) {
    TlvFilesRecord& job = FHost.EditJob(FJobRow);
    // The stored list takes the rows' count and order; deleted items drop off.
    job.Watermarks.resize(Rows.size());
    for (size_t i = 0; i < Rows.size(); ++i) {
      const TWmItemRow& row = Rows[i];
      TWmRec& stored = job.Watermarks[i];
      stored = row.Item;
      if (row.Layer == nullptr) continue;  // kept as it came: no layer was ever made of it
      const QRectF place(row.Layer->pos(), row.Layer->boundingRect().size());
      if (row.Item.Kind == kWmKindText) {
        // The text comes from the list item, where renaming leaves it.
        stored.Text = lsbox->item(static_cast<int>(i))->text().toStdString();
        stored.TextX = Rounded(place.left());
        stored.TextY = Rounded(place.top());
        stored.TextWidth = Rounded(place.width());
        stored.TextHeight = Rounded(place.height());
        // Place, size and opacity come from the layer as it stands in the view.
        stored.TextOpacity = TLayerView::Alpha(row.Layer);
      } else {
        stored.ImageX = Rounded(place.left());
        stored.ImageY = Rounded(place.top());
        stored.ImageWidth = Rounded(place.width());
        stored.ImageHeight = Rounded(place.height());
        stored.ImageOpacity = TLayerView::Alpha(row.Layer);
      }
    }
    // The adjustments are read from the sliders.
    job.Brightness = trcBrightness->value();
    job.Contrast = trcContrast->value();
    job.Saturation = trcSaturation->value();
    job.Exposure = trcExposure->value();
    job.ProcessText = chkProcessText->isChecked();
    job.ProcessImage = chkProcessImage->isChecked();
  }
  // The hook goes off before the player closes, so no frame reaches the dialog while it shuts.
  FFPlayer.SetHook(false);
  FFPlayer.Close(true);
  accept();
}

void TfrmWaterMark::btnCancelClick() {
  FFPlayer.SetHook(false);
  FFPlayer.Close(true);
  reject();
}

// Opens the manual at its editing section through the platform layer.
void TfrmWaterMark::btnHelpClick() { Platform().OpenUrl(FileUrl(LocateManual()) + "#editing"); }

void TfrmWaterMark::done(int result) {
  FFPlayer.SetHook(false);
  // The player is closed here too, whatever path the close took.
  FFPlayer.Close(false);
  {
    std::lock_guard lock(FFrameMutex);
    // Drops the kept frame so the next showing cannot redraw a frame of this file.
    FLastFrame = TBitmap24();
  }
  // No layer stays selected into the next showing.
  ImgView->Select(nullptr);
  QDialog::done(result);
}
