// The run's warnings and questions as the desktop program's message boxes (through the dialog
// seam, so a test's recording seam sees them too).
#pragma once

#include "conversion/run/RunPrompts.h"
#include "qthost/DialogSeam.h"

inline TRunPrompts DialogPrompts() {
  TRunPrompts prompts;
  prompts.OnWarning = [](const std::string& caption, const std::string& text) {
    DialogSeam().ShowMessage(caption, text, TMessageIcon::miWarning);
  };
  prompts.OnQuestion = [](const std::string& caption, const std::string& text) {
    return DialogSeam().AskYesNo(caption, text);
  };
  return prompts;
}
