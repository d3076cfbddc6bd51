// The desktop program's dialog seam: message boxes, the file-open dialog and the folder
// chooser, parented to the active window.
#pragma once

#include <QStringList>
#include <memory>

#include "qthost/DialogSeam.h"

class TfmDirectory;

// "Text|*.a;*.b|..." as Qt name filters "Text (*.a *.b)"; empty patterns are dropped.
QStringList QtNameFilters(const std::string& filter);

class TQtDialogSeam : public TDialogSeam {
 public:
  TQtDialogSeam();
  ~TQtDialogSeam() override;

  void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  std::vector<std::string> OpenFiles(const std::string& caption, const std::string& filter) override;
  std::string ChooseFolder() override;
  // Qt's own file dialog in folder mode (never the desktop's), so it looks and works the same
  // everywhere; a folder on a CD-ROM is refused as the folder chooser refuses it.
  std::string BrowseForFolder(const std::string& caption, const std::string& start) override;

 private:
  std::unique_ptr<TfmDirectory> FDirectory;  // made at first use, then reused
};
