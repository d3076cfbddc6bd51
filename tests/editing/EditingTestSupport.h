// The editing dialogs under test: one offscreen application with the Qt dispatcher, a job
// list of the test's own, generated clips, and a wait that keeps the GUI thread turning.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editing/EditHost.h"
#include "qthost/QtDispatcher.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

inline void RequireEditingApplication() {
  static int argc = 1;
  static char name[] = "editing_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app;
  static std::unique_ptr<TQtDispatcherScope> dispatcher;
  struct TEnding : ::testing::Environment {
    void TearDown() override {
      dispatcher.reset();
      app.reset();
    }
  };
  if (!app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    app = std::make_unique<QApplication>(argc, argv);
    dispatcher = std::make_unique<TQtDispatcherScope>();
    ::testing::AddGlobalTestEnvironment(new TEnding);
  }
  RequireConverterLibraries();
}

// Pumps the GUI thread until `done` holds or `seconds` have passed.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A job list: the selected row (-1: none), the records, and what the dialogs wrote into
// the "Trimmed Length" column.
class TFakeEditHost : public TEditHost {
 public:
  std::vector<TlvFilesRecord> Jobs;
  int Selected = -1;
  std::vector<std::pair<int, std::string>> TrimmedTexts;

  int EditRow() override {
    if (!Jobs.empty() && Selected < 0) Selected = 0;
    return Selected;
  }
  TlvFilesRecord& EditJob(int row) override { return Jobs.at(static_cast<size_t>(row)); }
  void SetTrimmedLength(int row, const std::string& text) override { TrimmedTexts.emplace_back(row, text); }

  TlvFilesRecord& Add(const std::string& source) {
    Jobs.emplace_back();
    Jobs.back().SourcePath = source;
    return Jobs.back();
  }
};

class TEditingFixture {
 public:
  TEditingFixture() { RequireEditingApplication(); }

  // A clip of `spec` at `name` in the test's folder; the test fails when it cannot be made.
  std::string Clip(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Root.File(name);
    const std::string error = MakeTestMedia(path, spec);
    EXPECT_EQ(error, "");
    return path;
  }

  TTempDir Root;
  TFakeEditHost Host;
};
