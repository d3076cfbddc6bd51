// An offscreen application for the controls' tests, and mouse events as a user's would come.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <memory>

inline void RequireWidgetsApplication() {
  static int argc = 1;
  static char name[] = "widgets_tests";
  static char* argv[] = {name, nullptr};
  // Ended when the tests are over, before the exit handlers: at exit Qt's own statics (the
  // pointing devices of the tests' mouse events) are already gone.
  static std::unique_ptr<QApplication> app;
  struct TEnding : ::testing::Environment {
    void TearDown() override { app.reset(); }
  };
  if (!app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QApplication>(argc, argv);
    ::testing::AddGlobalTestEnvironment(new TEnding);
  }
}

// A base to inherit first: the application exists before any widget member is made.
struct TWidgetsApplication {
  TWidgetsApplication() { RequireWidgetsApplication(); }
};

// A mouse event at `local` in `widget`'s coordinates, sent as the window system would.
inline void SendMouse(QWidget& widget, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(widget.mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}
