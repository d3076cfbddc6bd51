/*
 * A preferences dialog that fills its controls from TSettingsStore on each showing the program
 * asks for, and writes them back through the store's ini file when "&Ok" is pressed. TRadioGroup
 * wraps a QButtonGroup whose button ids are the buttons' positions, so the priority index read and
 * written is a plain position. Two pairs of check boxes are kept from both being cleared, and the
 * JPEG spin box and slider mirror each other. A folder that is not writable on showing, or one
 * picked with "&Brows", is stored at once; every other value reaches the file only through "&Ok".
 * If any write fails, a warning is shown and the dialog is rejected.
 */
#include "app/WinPreference.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/Platform.h"
#include "qthost/DialogSeam.h"
#include "qthost/Directory.h"
#include "settings/GlobalObject.h"
#include "settings/SettingsStore.h"

namespace {

// Turns a std::string into a QString for display; used for folder paths.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// "&Ok" writes the folder under this spelling; keys match regardless of case, so it is the
// key the other readers know as SnapOutPutDir.
constexpr const char* SnapOutPutDirAsWritten = "snapOutPutDir";
constexpr const char* SnapshotFolderCaption = "Snapshot folder";
// The quality that "&Default" puts in the spin box, which also moves the slider through
// spedCmpChange.
constexpr int DefaultButtonQuality = 20;
// Position of "Normal" in the priority group's items: Idle 0, Normal 1.
constexpr int NormalPriority = 1;

// Shown as the spin box's tooltip.
const char* const QualityHint =
    "Use Compression Quality to set the compression quality of the \n"
    "JPEG image when writing out a snapshot jpeg image. Higher compression \n"
    "results in a poorer picture quality, but a smaller file size. \n"
    "\n"
    " The higher the Compression Quality value (up to a maximum of 100), \n"
    "the better the image quality, but the larger the file size. \n"
    "The lower the Compression Quality value (to a minimum of 1),\n"
    " the smaller the resulting file size, but at the expense of picture quality.";

// A pair of boxes of which one stays checked: clearing `box` while `other` is clear checks
// `box` again.
void KeepOneChecked(QCheckBox* box, const QCheckBox* other) {
  // Only `box` is ever changed, so the handler of the box just cleared is what restores it. The
  // setChecked(true) emits toggled again, and that second call sees `box` checked and does
  // nothing.
  if (!box->isChecked() && !other->isChecked()) box->setChecked(true);
}

}  // namespace

// Buttons fill the grid row by row, with id equal to position: with 4 columns, item 5 would sit at
// row 1, column 1.
TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), FButtons(new QButtonGroup(this)) {
  auto* grid = new QGridLayout(this);
  for (int index = 0; index < items.size(); ++index) {
    auto* button = new QRadioButton(items[index], this);
    FButtons->addButton(button, index);
    grid->addWidget(button, index / columns, index % columns);
  }
}

int TRadioGroup::Count() const { return static_cast<int>(FButtons->buttons().size()); }

QRadioButton* TRadioGroup::Button(int index) const { return static_cast<QRadioButton*>(FButtons->button(index)); }

int TRadioGroup::ItemIndex() const { return FButtons->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  // An index in range checks one button; exclusivity clears the previously checked one.
  if (index >= 0 && index < Count()) {
    Button(index)->setChecked(true);
    return;
  }
  // An exclusive group never lets its last checked button go.
  FButtons->setExclusive(false);
  // With exclusivity off, the previously checked button can be cleared, leaving none checked.
  for (QAbstractButton* button : FButtons->buttons()) button->setChecked(false);
  FButtons->setExclusive(true);
}

TfrmPreference::TfrmPreference(TSettingsStore& settings, TGlobalObject& global, QWidget* parent)
    : QDialog(parent), FSettings(settings), FGlobal(global) {
  setObjectName(QStringLiteral("frmPreference"));
  setWindowTitle(QStringLiteral("Preference"));
  setFixedSize(480, 430);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CreateSnapshotGroup());
  rdGrpPriority = new TRadioGroup(
      QStringLiteral("Work priority"),
      {QStringLiteral("Idle"), QStringLiteral("Normal"), QStringLiteral("Lower"), QStringLiteral("Lowest")}, 4, this);
  rdGrpPriority->setObjectName(QStringLiteral("rdGrpPriority"));
  layout->addWidget(rdGrpPriority);
  cmbSimultaneous = new QComboBox(this);
  cmbSimultaneous->setObjectName(QStringLiteral("cmbSimultaneous"));
  cmbSimultaneous->addItem(QStringLiteral("Automatic"));
  // "Automatic" sits at index 0, so each count's index equals the count: index 3 holds "3". That
  // is why the index is stored as is.
  for (int count = 1; count <= SettingDef(SettingKey::SimultaneousJobs).Max; ++count)
    cmbSimultaneous->addItem(QString::number(count));
  cmbSimultaneous->setToolTip(
      QStringLiteral("How many files convert at once. Automatic: as many as the processors and\n"
                     "the kind of job allow (many sound files, one large H.264 film)."));
  auto* simultaneous = new QHBoxLayout;
  auto* simultaneousLabel = new QLabel(QStringLiteral("&Simultaneous conversions:"), this);
  simultaneousLabel->setBuddy(cmbSimultaneous);
  simultaneous->addWidget(simultaneousLabel);
  simultaneous->addWidget(cmbSimultaneous);
  simultaneous->addStretch(1);
  layout->addLayout(simultaneous);
  layout->addStretch(1);

  btnDefault = new QPushButton(QStringLiteral("&Default"), this);
  btnOk = new QPushButton(QStringLiteral("&Ok"), this);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDefault);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // CreateSnapshotGroup has already made btnBrows, btnOpen, the boxes and the quality controls, so
  // these pointers are valid here.
  connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);
  connect(ckFullSize, &QCheckBox::toggled, this, &TfrmPreference::ckFullSizeClick);
  connect(ckSmallSize, &QCheckBox::toggled, this, &TfrmPreference::ckSmallSizeClick);
  connect(ckBmp, &QCheckBox::toggled, this, &TfrmPreference::ckBmpClick);
  connect(ckJpg, &QCheckBox::toggled, this, &TfrmPreference::ckJpgClick);
  connect(trcCmp, &QSlider::valueChanged, this, &TfrmPreference::trcCmpChange);
  connect(spedCmp, &QSpinBox::valueChanged, this, &TfrmPreference::spedCmpChange);
}

QWidget* TfrmPreference::CreateSnapshotGroup() {
  auto* group = new QGroupBox(QStringLiteral("Snapshot"), this);
  auto* grid = new QGridLayout(group);
  const TSettingDef& quality = SettingDef(SettingKey::JpgCmp);

  edtSnapDirectory = new QLineEdit(group);
  edtSnapDirectory->setObjectName(QStringLiteral("edtSnapDirectory"));
  edtSnapDirectory->setReadOnly(true);
  btnBrows = new QPushButton(QStringLiteral("&Brows"), group);
  // "O&pen": Alt+O belongs to "&Ok".
  btnOpen = new QPushButton(QStringLiteral("O&pen"), group);
  grid->addWidget(new QLabel(QStringLiteral("Snapshot folder:"), group), 0, 0, 1, 4);
  grid->addWidget(edtSnapDirectory, 1, 0, 1, 2);
  grid->addWidget(btnBrows, 1, 2);
  grid->addWidget(btnOpen, 1, 3);

  ckFullSize = new QCheckBox(QStringLiteral("Full Size"), group);
  ckSmallSize = new QCheckBox(QStringLiteral("Small Size"), group);
  grid->addWidget(new QLabel(QStringLiteral("Snapshot size:"), group), 2, 0);
  grid->addWidget(ckFullSize, 2, 1);
  grid->addWidget(ckSmallSize, 2, 2, 1, 2);

  ckBmp = new QCheckBox(QStringLiteral("BMP"), group);
  ckJpg = new QCheckBox(QStringLiteral("JPG"), group);
  grid->addWidget(new QLabel(QStringLiteral("Snapshot format:"), group), 3, 0);
  grid->addWidget(ckBmp, 3, 1);
  grid->addWidget(ckJpg, 3, 2, 1, 2);

  spedCmp = new QSpinBox(group);
  spedCmp->setRange(quality.Min, quality.Max);
  spedCmp->setSingleStep(1);
  spedCmp->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spedCmp->setToolTip(QLatin1String(QualityHint));
  trcCmp = new QSlider(Qt::Horizontal, group);
  // The same range as the spin box; trcCmpChange and spedCmpChange rely on it to stop trading
  // values.
  trcCmp->setRange(quality.Min, quality.Max);
  trcCmp->setTickPosition(QSlider::TicksBelow);
  trcCmp->setTickInterval(10);
  grid->addWidget(new QLabel(QStringLiteral("Jpg Compression Quality:"), group), 4, 0);
  grid->addWidget(spedCmp, 4, 1);
  grid->addWidget(trcCmp, 4, 2, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("(The higher the value, the better the image quality.)"), group), 5, 0, 1,
                  4);
  grid->setColumnStretch(1, 1);
  return group;
}

void TfrmPreference::showEvent(QShowEvent* event) {
  // A window restored by the window system is not a new showing.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TfrmPreference::FormShow() {
  std::string folder = FSettings.SnapOutPutDir();
  if (!FGlobal.IsDirectoryWritable(folder)) {
    // The replacement is written to the settings at once, so it stays even if the dialog is then
    // cancelled.
    folder = UsableOutputFolder();
    FSettings.SetSnapOutPutDir(folder);
  }
  edtSnapDirectory->setText(Q(folder));

  {
    // The blockers keep the pair handlers from running mid-load. Without them, loading ckFullSize
    // as cleared before ckSmallSize is loaded would check ckFullSize again.
    const QSignalBlocker full(ckFullSize), small(ckSmallSize), bmp(ckBmp), jpg(ckJpg);
    ckFullSize->setChecked(FSettings.SnapFullSize());
    ckSmallSize->setChecked(FSettings.SnapSmallSize());
    ckBmp->setChecked(FSettings.SnapBmp());
    ckJpg->setChecked(FSettings.SnapJpg());
    // A file edited by hand can switch off both of a pair, which the dialog never shows: it
    // would store a choice that writes no snapshot at all. The "&Default" choice wins.
    KeepOneChecked(ckFullSize, ckSmallSize);
    KeepOneChecked(ckBmp, ckJpg);
  }
  // ckJpgClick was blocked while loading, so the enabled state of the quality controls is set here
  // from the loaded box.
  SetQualityEnabled(ckJpg->isChecked());
  spedCmp->setValue(FSettings.JpgCmp());  // a stored value out of range shows its nearest end
  // A stored priority outside 0 to 3 leaves no button checked.
  rdGrpPriority->SetItemIndex(FSettings.Priority());
  cmbSimultaneous->setCurrentIndex(FSettings.SimultaneousJobs());
}

void TfrmPreference::SetQualityEnabled(bool enabled) {
  spedCmp->setEnabled(enabled);
  trcCmp->setEnabled(enabled);
}

void TfrmPreference::ckFullSizeClick() { KeepOneChecked(ckFullSize, ckSmallSize); }
void TfrmPreference::ckSmallSizeClick() { KeepOneChecked(ckSmallSize, ckFullSize); }
void TfrmPreference::ckBmpClick() { KeepOneChecked(ckBmp, ckJpg); }

void TfrmPreference::ckJpgClick() {
  KeepOneChecked(ckJpg, ckBmp);
  // The quality controls are enabled only while "JPG" is checked.
  SetQualityEnabled(ckJpg->isChecked());
}

// Both controls share one range, so each value of one is a value of the other; setting an
// equal value emits nothing, which ends the exchange.
void TfrmPreference::trcCmpChange() { spedCmp->setValue(trcCmp->value()); }
// The slider's range matches the spin box, so a spin box value always fits the slider.
void TfrmPreference::spedCmpChange() { trcCmp->setValue(spedCmp->value()); }

void TfrmPreference::btnBrowsClick() {
  const std::string shown = edtSnapDirectory->text().toStdString();
  // The standard folder dialog: the user can type a path or make a new folder for snapshots.
  const std::optional<std::string> folder =
      CheckChosenFolder(FGlobal, shown, DialogSeam().BrowseForFolder(SnapshotFolderCaption, shown));
  if (!folder) return;
  // Stored at once: the choice holds even when the dialog is then cancelled.
  FSettings.SetSnapOutPutDir(*folder);
  edtSnapDirectory->setText(Q(*folder));
}

void TfrmPreference::btnOpenClick() {
  // Opens the stored folder, not the shown text. The length check skips an empty or nearly empty
  // field.
  if (edtSnapDirectory->text().size() > 2) Platform().OpenFolder(FSettings.SnapOutPutDir());
}

void TfrmPreference::btnDefaultClick() {
  // "&Default" only changes the controls; the file is untouched until "&Ok".
  edtSnapDirectory->setText(Q(Platform().DefaultOutputFolder()));
  // Checked before their partners are cleared, so the pairs never both go off on the way.
  ckBmp->setChecked(true);
  ckJpg->setChecked(false);
  ckFullSize->setChecked(true);
  ckSmallSize->setChecked(false);
  rdGrpPriority->SetItemIndex(NormalPriority);
  cmbSimultaneous->setCurrentIndex(0);
  spedCmp->setValue(DefaultButtonQuality);
}

void TfrmPreference::btnOkClick() {
  TIniFile& ini = FSettings.Ini();
  const QString shown = edtSnapDirectory->text();
  // `written` collects every write's result. Each later line puts its write first, before `&&
  // written`, so a failure never short-circuits the writes after it.
  bool written = ini.WriteString(SettingsSection, SnapOutPutDirAsWritten,
                                 shown.isEmpty() ? Platform().DefaultOutputFolder() : shown.toStdString());
  // Pairs each switch's key with its box; each box is written as 1 when checked and 0 when clear.
  const struct {
    const char* Key;
    const QCheckBox* Box;
  } switches[] = {{SettingKey::SnapBmp, ckBmp},
                  {SettingKey::SnapJpg, ckJpg},
                  {SettingKey::SnapFullSize, ckFullSize},
                  {SettingKey::SnapSmallSize, ckSmallSize}};
  for (const auto& s : switches)
    written = ini.WriteInteger(SettingsSection, s.Key, s.Box->isChecked() ? 1 : 0) && written;
  // The spin box's range starts at 1, so its value is always one to store, even with "JPG"
  // cleared.
  written = ini.WriteInteger(SettingsSection, SettingKey::JpgCmp, spedCmp->value()) && written;
  // A group with no checked button writes -1 here.
  written = ini.WriteInteger(SettingsSection, SettingKey::Priority, rdGrpPriority->ItemIndex()) && written;
  written = ini.WriteInteger(SettingsSection, SettingKey::SimultaneousJobs, cmbSimultaneous->currentIndex()) && written;
  // Writes that already succeeded are not undone; the dialog is rejected with the file partly
  // updated.
  if (!written) {
    DialogSeam().ShowMessage("Warning", "The settings could not be written to " + ini.FileName() + ".",
                             TMessageIcon::miWarning);
    // Rejected, not accepted, so the caller sees the failure in the dialog's result.
    reject();
    return;
  }
  accept();
}

void TfrmPreference::btnCancelClick() { reject(); }
