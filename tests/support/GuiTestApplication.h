// One offscreen application per GUI test program, with the Qt dispatcher installed so engine
// events reach the GUI thread, and a wait that keeps that thread turning.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

// Made at the first call and ended when the tests are over, before the exit handlers: at
// exit Qt's own statics (the pointing devices of the tests' mouse events) are already gone.
// SDL's audio goes to its dummy driver. `make` builds an application of the caller's type
// (the desktop program's, with its error handler); the first call decides.
QApplication& RequireGuiApplication(
    const std::function<std::unique_ptr<QApplication>(int& argc, char** argv)>& make = {});

// Pumps the GUI thread until `done` holds or `seconds` have passed; false on time-out.
bool WaitUntil(const std::function<bool()>& done, double seconds = 5.0);
