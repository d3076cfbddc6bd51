// Small file-system questions and actions that need the system's own answers (no fake: tests
// use real temporary folders).
#pragma once

#include <string>

// Creates an empty regular file at `path` only when nothing of that name exists; the check and
// the creation are one step, so two programs can never both get the same name. 0 on success,
// else the system's error number (EEXIST when the name is taken).
int CreateFileExclusive(const std::string& path);
// Removes a file (not a folder); true when it is gone afterwards.
bool RemoveFile(const std::string& path);
// True when nothing exists at `path` or it is a regular file (links followed): a name that can
// be opened, closed and opened again with the same result, unlike a pipe or a device.
bool IsRegularFileOrMissing(const std::string& path);
// The longest file name (one path component, in bytes) the file system of `folder` takes.
int MaxFileNameLength(const std::string& folder);
