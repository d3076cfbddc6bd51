/*
 * Provides the shell tests' shared setup: the application and converter libraries, made on demand,
 * and a fixture that creates a fake data folder and program folder, copies the shipped format
 * store into place, and creates the main window only when first asked. Tests add files by queueing
 * a file list on the dialog seam before clicking Add, and read the job list back as a grabbed
 * image once events have run. Generated clips are kept per length in a temporary folder that lasts
 * the whole program, then copied to each path asked for.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/ErrorHandler.h"
#include "settings/GlobalObject.h"
#include "tests/support/GuiTestApplication.h"
#include "tests/support/TestMedia.h"

void RequireShellApplication() {
  RequireGuiApplication([](int& argc, char** argv) { return std::make_unique<TOndrelApplication>(argc, argv); });
  RequireConverterLibraries();
}

void ProcessEvents() {
  // Three passes give events posted while handling earlier events a chance to run too.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void WhenFileDialogOpens(std::function<void(QFileDialog&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto tries = std::make_shared<int>(0);
  // Polls every 10 ms, so 500 tries allow about five seconds; the timer stops and schedules its
  // own deletion once a dialog is found or the tries run out.
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    // A modal window of another kind casts to null, so it keeps the polling going just as no
    // window would.
    if (dialog == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (dialog != nullptr && dialog->isVisible()) {
      act(*dialog);
      return;
    }
    ADD_FAILURE() << "no file dialog opened";
    if (modal != nullptr) modal->close();
  });
  timer->start();
}

TShellFixture::TShellFixture() {
  RequireShellApplication();
  Fake.ForceDirectories(Fake.DataFolderResult);
  Fake.ForceDirectories(Fake.ProgramFolderResult);
  // Where the program finds the store it ships, below the fake program folder.
  const std::string store = LocateFormatStore();
  std::filesystem::create_directories(std::filesystem::path(store).parent_path());
  std::filesystem::copy_file(ONDREL_SHIPPED_FORMAT_STORE, store);
}

TShellFixture::~TShellFixture() {
  if (FWindow) {
    FWindow->hide();
    FWindow.reset();
  }
  ProcessEvents();
}

std::string TShellFixture::Folder(const std::string& name) {
  const std::string path = Root.File(name);
  Fake.ForceDirectories(path);
  return path;
}

std::string TShellFixture::Clip(const std::string& path, double seconds) {
  static std::map<double, std::string> made;  // one generated clip per length, for all tests
  static TTempDir store;
  // operator[] inserts the empty entry first, so size() already counts it: the first length gets
  // clip1.avi, the second clip2.avi.
  std::string& source = made[seconds];
  if (source.empty()) {
    source = store.File("clip" + std::to_string(made.size()) + ".avi");
    TTestMediaSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    spec.Duration = seconds;
    const std::string error = MakeTestMedia(source, spec);
    EXPECT_EQ(error, "");
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

TfrmMain& TShellFixture::Window() {
  if (!FWindow) {
    FWindow = std::make_unique<TfrmMain>();
    FWindow->show();
    ProcessEvents();
  }
  return *FWindow;
}

void TShellFixture::AddThroughDialog(const std::vector<std::string>& files) {
  // The list is queued before the click because the click opens the dialog that the seam answers
  // from this queue.
  Seam.ScriptedFiles.push_back(files);
  Window().btnAddClick();
}

QImage TShellFixture::ListPicture() {
  ProcessEvents();
  // Converted to one pixel format so pictures compare alike whatever format the grab returns.
  return Window().lvFiles->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}
