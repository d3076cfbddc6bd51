/*
 * Derives the fake's folder answers from a root folder and records each desktop or system request
 * under a mutex, returning the matching settable result. The version starts as the real build's
 * version, so tests that do not set it see genuine values.
 */
#include "tests/support/FakePlatform.h"

TFakePlatform::TFakePlatform(const std::string& root) : VersionResult(TLinuxPlatform::ProgramVersion()) {
  if (root.empty()) return;
  // A separator is added only when missing, so "/tmp/x" and "/tmp/x/" give the same folders.
  const std::string base = root.back() == '/' ? root : root + "/";
  DataFolderResult = base + "data/";
  ProgramFolderResult = base + "bin/";
  DefaultOutputFolderResult = base + "Videos/videoconverter";
  FallbackOutputFolderResult = base + "videoconverter";
}

// A per-folder entry wins over WritableByDefault; nothing is written to disk.
bool TFakePlatform::CreateAndDeleteTempFile(const std::string& folder) const {
  const auto found = WritableFolders.find(folder);
  return found != WritableFolders.end() ? found->second : WritableByDefault;
}

bool TFakePlatform::OpenFolder(const std::string& path) {
  std::lock_guard lock(FRecordMutex);
  OpenedFolders.push_back(path);
  return OpenResult;
}

bool TFakePlatform::OpenUrl(const std::string& url) {
  std::lock_guard lock(FRecordMutex);
  OpenedUrls.push_back(url);
  return OpenResult;
}

bool TFakePlatform::Shutdown(bool force) {
  std::lock_guard lock(FRecordMutex);
  ShutdownCalls.push_back(force);
  return ShutdownResult;
}

bool TFakePlatform::SetCurrentThreadPriority(TThreadPriority priority) {
  std::lock_guard lock(FRecordMutex);
  PriorityCalls.push_back(priority);
  return PriorityResult;
}
