// The run's warnings and questions put to the installed (recording) dialog seam, as the
// desktop program puts them to its message boxes.
#pragma once

#include "conversion/run/RunPrompts.h"
#include "tests/support/FakeDialogSeam.h"

inline TRunPrompts SeamPrompts() {
  TRunPrompts prompts;
  prompts.OnWarning = [](const std::string& caption, const std::string& text) {
    DialogSeam().ShowMessage(caption, text, TMessageIcon::miWarning);
  };
  prompts.OnQuestion = [](const std::string& caption, const std::string& text) {
    return DialogSeam().AskYesNo(caption, text);
  };
  return prompts;
}
