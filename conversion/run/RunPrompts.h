// How the run warns the user and asks its questions. The front end answers: the desktop
// program with message boxes, the headless converter from its command line. Without answers
// a warning goes to stderr and a question is answered No, so nothing waits for a user who is
// not there.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct TRunPrompts {
  std::function<void(const std::string& caption, const std::string& text)> OnWarning;
  std::function<bool(const std::string& caption, const std::string& text)> OnQuestion;

  void Warning(const std::string& caption, const std::string& text) const {
    if (OnWarning)
      OnWarning(caption, text);
    else
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  // True for Yes.
  bool Question(const std::string& caption, const std::string& text) const {
    return OnQuestion ? OnQuestion(caption, text) : false;
  }
};
