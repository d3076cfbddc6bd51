// The output-folder chooser behind the "Brows" button: a folder tree with "Ok" and "Cancel".
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QFileSystemModel;
class TGlobalObject;
class QPushButton;
class QTreeView;

// Said when a folder on a CD-ROM is chosen; the chooser stays open.
inline constexpr const char* CdRomFolderRefused =
    "Output folder cannot be located in CD-ROM.Please select another folder.";

class TfmDirectory : public QDialog {
  Q_OBJECT

 public:
  explicit TfmDirectory(QWidget* parent = nullptr);
  // The folder chosen with "Ok"; empty after "Cancel" or a closed window.
  const std::string& Result() const { return FResult; }
  // Selects `folder` in the tree and scrolls it into view.
  void SelectFolder(const QString& folder);
  QString SelectedFolder() const;

  QTreeView* tvFolders;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void btnOkClick();
  void btnCancelClick();
  void tvFoldersChange();

  QFileSystemModel* FModel;
  std::string FResult;
};

// The "Brows" rule of a folder box: asks Qt's folder dialog for a folder and checks it
// against the folder `shown`. Gives the folder to store and show: the chosen one when it can
// be written to, else, after a warning, UsableOutputFolder() (Platform.h). Gives nothing after
// Cancel, for the folder already shown, and, after a warning, for a path too short to be a
// folder.
std::optional<std::string> ChooseWritableFolder(const TGlobalObject& global, const std::string& shown);
// The same checks for a folder `chosen` through another dialog ("" after its Cancel).
std::optional<std::string> CheckChosenFolder(const TGlobalObject& global, const std::string& shown,
                                             const std::string& chosen);
