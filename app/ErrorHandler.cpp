/*
 * Reports exceptions that escape any event handler: notify wraps Qt's dispatch, and the message
 * box uses the application title as its caption. Engine errors get a warning icon and all others
 * an error icon.
 */
#include "app/ErrorHandler.h"

#include <stdexcept>

#include "media/EngineError.h"
#include "qthost/DialogSeam.h"

std::string UnhandledErrorText(const std::string& message) {
  std::string text = message;
  // Appends a full stop when the last byte sorts above '.'. So "Disk full" gets one, but text
  // ending in '.', '!' or ')' does not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

void ShowUnhandledError(const std::exception& error) {
  const std::string caption = ApplicationTitle();
  const bool engineError = dynamic_cast<const EFFmpegError*>(&error) != nullptr;
  DialogSeam().ShowMessage(caption, UnhandledErrorText(error.what()),
                           engineError ? TMessageIcon::miWarning : TMessageIcon::miError);
}

TOndrelApplication::TOndrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOndrelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowUnhandledError(error);
  } catch (...) {
    ShowUnhandledError(std::runtime_error("Unknown error"));
  }
  // The event counts as handled: its handler has run as far as it could.
  return true;
}
