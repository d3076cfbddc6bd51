// The layering check: which folder's sources may include which, as the LAYERS table says.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TLayeringError {
  // Relative to the root; for a fault in the table, the table's name.
  std::string File;
  // 0 when the fault concerns the whole file.
  int Line = 0;
  std::string Message;
};

// Checks every .h, .cpp and .c file under `root` against the table at `table`. Hidden folders
// and top-level folders whose name starts with "build" are not part of the tree. A quoted
// include resolves beside the including file first, then from the root; it must name a file
// in the tree whose folder the includer's row may use. A folder on the table's no-qt line
// must include no Qt header. A file in a folder without a row is reported once, at its first
// include. When the table itself is faulty only its faults are reported, since checking the
// tree against it would bury them. The result is sorted by file and line; empty when clean.
std::vector<TLayeringError> CheckLayering(const std::filesystem::path& root, const std::filesystem::path& table);

// "file:line: message", or "file: message" when the fault has no line.
std::string FormatLayeringError(const TLayeringError& error);
