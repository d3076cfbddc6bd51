// The Preferences dialog (Tools > Preference): the snapshot folder, sizes, formats and JPEG
// quality, the work priority of conversions and how many convert at once.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QStringList>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class TGlobalObject;
class TSettingsStore;

// A titled group of radio buttons in columns, answering by position.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);

  int Count() const;
  QRadioButton* Button(int index) const;
  // The checked button's position; -1 when none is checked.
  int ItemIndex() const;
  // Checks the button at `index`; any index outside the buttons clears them all.
  void SetItemIndex(int index);

 private:
  QButtonGroup* FButtons;
};

class TfrmPreference : public QDialog {
  Q_OBJECT

 public:
  TfrmPreference(TSettingsStore& settings, TGlobalObject& global, QWidget* parent = nullptr);

  QLineEdit* edtSnapDirectory;
  QPushButton *btnBrows, *btnOpen;
  QCheckBox *ckFullSize, *ckSmallSize;
  QCheckBox *ckBmp, *ckJpg;
  QSpinBox* spedCmp;
  QSlider* trcCmp;
  TRadioGroup* rdGrpPriority;  // 0 Idle, 1 Normal, 2 Lower, 3 Lowest
  QComboBox* cmbSimultaneous;  // "Automatic", "1" ... "16": the index is the stored value
  QPushButton *btnDefault, *btnOk, *btnCancel;

  // Reloads every control from the settings file; each showing calls it.
  void FormShow();

  void btnBrowsClick();
  void btnOpenClick();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();
  // The boxes' handlers run on every change of their box, "&Default"'s included; a showing
  // loads the boxes without them.
  void ckFullSizeClick();
  void ckSmallSizeClick();
  void ckBmpClick();
  void ckJpgClick();
  void trcCmpChange();
  void spedCmpChange();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* CreateSnapshotGroup();
  void SetQualityEnabled(bool enabled);

  TSettingsStore& FSettings;
  TGlobalObject& FGlobal;
};
