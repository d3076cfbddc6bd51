/*
 * Provides the output-folder dialog, a tree of the file system's folders with Ok and Cancel
 * buttons, and the check applied to a folder chosen through the dialog seam. Each showing clears
 * the result and starts at the home folder; Ok is enabled only while a folder is current, and a
 * CD-ROM folder is refused with a message while the dialog stays open. CheckChosenFolder returns
 * nothing for an empty, unchanged or too short path, returns the folder when it is writable, and
 * otherwise warns and falls back to UsableOutputFolder.
 */
#include "qthost/Directory.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/Platform.h"
#include "qthost/DialogSeam.h"
#include "settings/GlobalObject.h"

TfmDirectory::TfmDirectory(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Brows"));
  setFixedSize(322, 351);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Please select an output directory:"), this));

  FModel = new QFileSystemModel(this);
  // Only folders, without "." and ".."; the tree later hides every column but the name.
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  FModel->setRootPath(QDir::rootPath());
  tvFolders = new QTreeView(this);
  tvFolders->setObjectName(QStringLiteral("tvFolders"));
  tvFolders->setModel(FModel);
  tvFolders->setRootIndex(FModel->index(QDir::rootPath()));
  for (int column = 1; column < FModel->columnCount(); ++column) tvFolders->hideColumn(column);
  tvFolders->header()->hide();
  layout->addWidget(tvFolders, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnOk->setDefault(true);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, &TfmDirectory::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmDirectory::btnCancelClick);
  connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this, &TfmDirectory::tvFoldersChange);
}

void TfmDirectory::SelectFolder(const QString& folder) {
  // A path the model does not know gives an invalid index, and the current folder stays as it was.
  const QModelIndex index = FModel->index(folder);
  if (!index.isValid()) return;
  tvFolders->setCurrentIndex(index);
  tvFolders->scrollTo(index);
}

QString TfmDirectory::SelectedFolder() const {
  const QModelIndex index = tvFolders->currentIndex();
  return index.isValid() ? FModel->filePath(index) : QString();
}

void TfmDirectory::showEvent(QShowEvent* event) {
  // Cleared so a result from an earlier showing is never reported.
  FResult.clear();
  // The home folder is where a user's own folders start, as the system drive is on Windows.
  SelectFolder(QDir::homePath());
  tvFoldersChange();
  QDialog::showEvent(event);
}

void TfmDirectory::tvFoldersChange() { btnOk->setEnabled(tvFolders->currentIndex().isValid()); }

void TfmDirectory::btnOkClick() {
  FResult = SelectedFolder().toStdString();
  // The dialog stays open after the message, so another folder can be chosen.
  if (!FResult.empty() && Platform().IsCdRom(FResult)) {
    FResult.clear();
    DialogSeam().ShowMessage(ApplicationTitle(), CdRomFolderRefused, TMessageIcon::miInformation);
    return;
  }
  accept();
}

void TfmDirectory::btnCancelClick() {
  FResult.clear();
  reject();
}

std::optional<std::string> ChooseWritableFolder(const TGlobalObject& global, const std::string& shown) {
  // Qt's own folder dialog: a path can be typed and a new folder made.
  return CheckChosenFolder(global, shown, DialogSeam().BrowseForFolder("Output folder", shown));
}

std::optional<std::string> CheckChosenFolder(const TGlobalObject& global, const std::string& shown,
                                             const std::string& folder) {
  // An empty folder means Cancel and the shown folder means no change; both give no result and no
  // message.
  if (folder.empty() || folder == shown) return std::nullopt;
  // Paths of under four characters are refused: "/" or "C:\" gives this warning, while "/tmp"
  // passes on to the write check.
  if (folder.size() < 4) {
    DialogSeam().ShowMessage("Warning", "The path " + folder + " is not a valid directory.", TMessageIcon::miWarning);
    return std::nullopt;
  }
  if (global.IsDirectoryWritable(folder)) return folder;
  DialogSeam().ShowMessage("Warning",
                           "You login as " + QString::fromStdString(global.GetLoginUserName()).trimmed().toStdString() +
                               " .You don't have permission to write to directory:" + folder,
                           TMessageIcon::miWarning);
  // After the warning, the fallback folder is returned instead of the refused one.
  return UsableOutputFolder();
}
