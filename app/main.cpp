// ondrel-converter: the desktop video converter.
#include <QFileInfo>
#include <QIcon>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Cover.h"
#include "app/ErrorHandler.h"
#include "app/WinMain.h"
#include "platform/Platform.h"
#include "qthost/QtDialogSeam.h"
#include "qthost/QtDispatcher.h"
#include "settings/GlobalObject.h"

namespace {

const char* const Usage =
    "Usage: ondrel-converter [FILE]...\n"
    "Starts Ondrel Video Converter; each FILE joins its job list.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the program version and exit\n"
    "\n"
    "To convert from a terminal, without a display, use ondrel-convert (ondrel-convert --help).\n";

// Answered before Qt starts, so they work without a display.
int AnswerWithoutDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::string version = GetVersionString();  // " 1.500 ": drop the blanks around it
      while (!version.empty() && version.back() == ' ') version.pop_back();
      std::printf("ondrel-converter%s\n", version.c_str());
      return 0;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = AnswerWithoutDisplay(argc, argv); answered >= 0) return answered;
  TOndrelApplication app(argc, argv);
  // Qt takes the user's locale; the engine's option values are written with "." decimals.
  std::setlocale(LC_NUMERIC, "C");
  QGuiApplication::setDesktopFileName(QStringLiteral("ondrel-converter"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ondrel-converter")));

  TQtDispatcherScope dispatcher;
  TQtDialogSeam seam;
  TDialogSeamOverride seamScope(seam);

  TfrmCover cover;
  cover.show();
  cover.repaint();
  QApplication::processEvents();

  SetApplicationTitle(ApplicationTitleText);
  TfrmMain frmMain;
  cover.CloseWhenShown(&frmMain);
  frmMain.show();
  // Files named on the command line (an "Open with" of the desktop) join the job list as Add
  // would take them.
  std::vector<std::string> files;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) files.push_back(QFileInfo(arguments[i]).absoluteFilePath().toStdString());
  if (!files.empty()) frmMain.AddFiles(files);
  return app.exec();
}
