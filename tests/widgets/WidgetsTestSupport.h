// The controls' tests: the offscreen application first, and mouse events as a user's would come.
#pragma once

#include <QApplication>
#include <QMouseEvent>

#include "tests/support/GuiTestApplication.h"

// A base to inherit first: the application exists before any widget member is made.
struct TWidgetsApplication {
  TWidgetsApplication() { RequireGuiApplication(); }
};

// A mouse event at `local` in `widget`'s coordinates, sent as the window system would.
inline void SendMouse(QWidget& widget, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(widget.mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}
