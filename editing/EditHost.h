// What the editing dialogs need from the job list. Every call comes on the GUI thread.
#pragma once

#include <string>

#include "conversion/run/JobRecord.h"

class TEditHost {
 public:
  virtual ~TEditHost() = default;
  // The row the dialog edits, found as the preview finds the row to play: the selected row;
  // with rows but none selected, row 0 is selected and focused and used when that selected
  // it. -1 when the list is empty.
  virtual int EditRow() = 0;
  virtual TlvFilesRecord& EditJob(int row) = 0;
  // The row's "Trimmed Length" column.
  virtual void SetTrimmedLength(int row, const std::string& text) = 0;
};
