/*
 * Answers a dialog seam from scripts and records each call. Every method locks FMutex, so threads
 * that show dialogs can append records and use up scripts while a test reads the results. Readers
 * get copies, not references to the shared vectors.
 */
#include "tests/support/FakeDialogSeam.h"

void TFakeDialogSeam::ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) {
  std::lock_guard lock(FMutex);
  FRecords.push_back({false, caption, text, icon});
}

// The question is recorded before it is answered; scripted answers are used front to back, and
// once they run out every call returns DefaultAnswer.
bool TFakeDialogSeam::AskYesNo(const std::string& caption, const std::string& text) {
  std::lock_guard lock(FMutex);
  FRecords.push_back({true, caption, text, TMessageIcon::miQuestion});
  if (ScriptedAnswers.empty()) return DefaultAnswer;
  const bool answer = ScriptedAnswers.front();
  ScriptedAnswers.pop_front();
  return answer;
}

// Hands back a copy taken under the lock, so the caller can inspect it while other threads keep
// recording.
std::vector<TSeamRecord> TFakeDialogSeam::Records() const {
  std::lock_guard lock(FMutex);
  return FRecords;
}

void TFakeDialogSeam::Clear() {
  std::lock_guard lock(FMutex);
  FRecords.clear();
}

// The call count and filter are updated even when no script is left; the caption is ignored, and
// an empty list is returned as the cancelled answer.
std::vector<std::string> TFakeDialogSeam::OpenFiles(const std::string&, const std::string& filter) {
  std::lock_guard lock(FMutex);
  ++FOpenFilesCalls;
  FLastFilter = filter;
  if (ScriptedFiles.empty()) return {};
  std::vector<std::string> files = std::move(ScriptedFiles.front());
  ScriptedFiles.pop_front();
  return files;
}

// An empty string is returned once the folder script is used up.
std::string TFakeDialogSeam::ChooseFolder() {
  std::lock_guard lock(FMutex);
  ++FChooseFolderCalls;
  if (ScriptedFolders.empty()) return {};
  std::string folder = std::move(ScriptedFolders.front());
  ScriptedFolders.pop_front();
  return folder;
}

int TFakeDialogSeam::OpenFilesCalls() const {
  std::lock_guard lock(FMutex);
  return FOpenFilesCalls;
}

int TFakeDialogSeam::ChooseFolderCalls() const {
  std::lock_guard lock(FMutex);
  return FChooseFolderCalls;
}

std::string TFakeDialogSeam::LastFilter() const {
  std::lock_guard lock(FMutex);
  return FLastFilter;
}
