/*
 * Puts the dialog seam on Qt widgets: message boxes, a yes/no question, a multi-file open dialog,
 * the reused folder chooser and Qt's own folder dialog. Each dialog runs modally through exec()
 * and, except for the folder chooser, is parented to the active window. Open-dialog filters are
 * turned into Qt name filters first. The folder browser keeps reopening until a folder not on a
 * CD-ROM is chosen or it is cancelled, and reports a refusal through DialogSeam().
 */
#include "qthost/QtDialogSeam.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/Platform.h"
#include "qthost/Directory.h"

namespace {

QMessageBox::Icon IconOf(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::miInformation: return QMessageBox::Information;
    case TMessageIcon::miWarning: return QMessageBox::Warning;
    case TMessageIcon::miError: return QMessageBox::Critical;
    case TMessageIcon::miQuestion: return QMessageBox::Question;
  }
  // Reached only for a value outside the four enumerators.
  return QMessageBox::NoIcon;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Entries come in pairs, display text then patterns. For example, "Text|*.a;*.b|All|" splits
  // into four parts and gives only "Text (*.a *.b)", because "All" has no patterns. A trailing
  // display text with no patterns part fails the i + 1 test and is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (patterns.isEmpty()) continue;
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

TQtDialogSeam::TQtDialogSeam() = default;
TQtDialogSeam::~TQtDialogSeam() = default;

void TQtDialogSeam::ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) {
  QMessageBox box(IconOf(icon), Q(caption), Q(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

bool TQtDialogSeam::AskYesNo(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No,
                  QApplication::activeWindow());
  return box.exec() == QMessageBox::Yes;
}

std::vector<std::string> TQtDialogSeam::OpenFiles(const std::string& caption, const std::string& filter) {
  QFileDialog dialog(QApplication::activeWindow(), Q(caption));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Qt's own dialog follows the theme; the display texts already name their patterns.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  dialog.setSizeGripEnabled(true);
  dialog.setNameFilters(QtNameFilters(filter));
  std::vector<std::string> files;
  // Cancel gives an empty list.
  if (dialog.exec() != QDialog::Accepted) return files;
  for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
  return files;
}

std::string TQtDialogSeam::ChooseFolder() {
  // The seam owns the chooser: a Qt parent would delete it a second time when the window goes.
  if (!FDirectory) FDirectory = std::make_unique<TfmDirectory>(nullptr);
  // Reruns the same chooser each time, so what it last showed stays in it.
  FDirectory->exec();
  return FDirectory->Result();
}

std::string TQtDialogSeam::BrowseForFolder(const std::string& caption, const std::string& start) {
  const QString folder = Q(start);
  QFileDialog dialog(QApplication::activeWindow(), Q(caption),
                     !folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
  dialog.setSizeGripEnabled(true);
  // As the folder chooser does, a refused folder leaves the dialog open for another choice.
  while (dialog.exec() == QDialog::Accepted) {
    const QStringList chosen = dialog.selectedFiles();
    // No selection ends the loop as Cancel does.
    if (chosen.isEmpty()) break;
    const std::string path = chosen.front().toStdString();
    if (!Platform().IsCdRom(path)) return path;
    DialogSeam().ShowMessage(ApplicationTitle(), CdRomFolderRefused, TMessageIcon::miInformation);
  }
  // An empty path means nothing was chosen.
  return {};
}
