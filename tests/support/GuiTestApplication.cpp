/*
 * Keeps one QApplication and one Qt dispatcher scope alive for the whole test program, and ends
 * them in a gtest environment's TearDown. WaitUntil runs that application's events while a test
 * waits for a condition.
 */
#include "tests/support/GuiTestApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "qthost/QtDispatcher.h"

QApplication& RequireGuiApplication(const std::function<std::unique_ptr<QApplication>(int&, char**)>& make) {
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app;
  static std::unique_ptr<TQtDispatcherScope> dispatcher;
  struct TEnding : ::testing::Environment {
    void TearDown() override {
      dispatcher.reset();
      app.reset();
    }
  };
  // Only the first call builds anything; later calls ignore `make` and return the same
  // application. The last setenv argument of 0 keeps any value the caller already set.
  if (!app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    app = make ? make(argc, argv) : std::make_unique<QApplication>(argc, argv);
    // The dispatcher is made after the application, and TearDown resets it first, in the reverse
    // order.
    dispatcher = std::make_unique<TQtDispatcherScope>();
    ::testing::AddGlobalTestEnvironment(new TEnding);
  }
  return *app;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Each turn handles events for up to 20 ms and then sleeps 5 ms, so the deadline can pass by
    // about one turn before false is returned.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
