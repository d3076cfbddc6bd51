// Start of a batch: one converter task per ticked job, in list order, with the options the
// builder makes from the current format. Shared by the desktop program and ondrel-convert.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/run/JobRecord.h"
#include "conversion/run/OutputNaming.h"
#include "conversion/run/RunPrompts.h"
#include "engine/FFConverter.h"
#include "profiles/model/ProfileStore.h"
#include "settings/SettingsStore.h"

// A ticked job whose source cannot be opened; the text names the file and the reason.
class EConversionRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reason the libraries give for a file, without the file's name in front, for a message that
// names the file itself; "the file cannot be opened" when nothing is left.
std::string ReasonWithoutFileName(const std::string& path, const std::string& reason);

// One row of the job list as the run sees it.
struct TRunJob {
  TlvFilesRecord* Record = nullptr;  // not owned; must outlive the run's tasks
  bool Ticked = false;
};

struct TRunFailure {
  int Row = -1;
  std::string Message;
};

enum class TRunErrorPolicy {
  epAbandon,  // a job that cannot be prepared throws and ends the preparation (desktop program)
  epSkip      // it is left out and listed in Failures(); the others are queued (ondrel-convert)
};

// The "priority" setting as the converter's thread priority: 0 idle, 1 normal, 2 lower,
// 3 lowest; false for any other value (the priority stays as it is).
bool PriorityFromSetting(int setting, TTaskPriority& priority);

class TConversionRun {
 public:
  TConversionRun(TCustomFFConverter& converter, TSettingsStore& settings, TFormatStore& formats,
                 TRunPrompts prompts = {})
      : FConverter(converter), FSettings(settings), FFormats(formats), FPrompts(std::move(prompts)) {}

  // Clears the converter's tasks and queues one per ticked row. Returns the number of tasks
  // queued. With no ticked row, warns "Please select a file by clicking the check box!" and
  // returns 0. Errors of the option builder (EConvertError) propagate in both policies; an
  // error that ends the preparation leaves no task queued.
  int Prepare(const std::vector<TRunJob>& rows, TRunErrorPolicy policy = TRunErrorPolicy::epAbandon);
  // A zoom mode for every job of the next runs instead of the format's stored one (the
  // headless converter's --zoom); empty: the stored one.
  void SetZoomOverride(std::string mode) { FZoomOverride = std::move(mode); }
  // The output name of a run of one job, instead of the numbered name in the output folder
  // (the headless converter's -o). An existing file of that name is not overwritten.
  void SetOutputFileOverride(std::string path) { FOutputOverride = std::move(path); }

  // Told of the converter's probe each time it has opened a job's source, while that job is
  // prepared (the main window keeps it as its current probe).
  std::function<void(TCustomAVProbe* probe)> OnProbeOpened;

  // Starts the queued tasks, one after the other.
  void Start() { FConverter.StartTask(1); }

  // Entry t: the row of the job that became task t.
  const std::vector<int>& TaskRows() const { return FTaskRows; }
  int RowOfTask(int task) const;
  TlvFilesRecord* JobOfTask(int task) const;  // nullptr when there is no such task
  const std::string& OutputFileOfTask(int task) const;
  const std::vector<TRunFailure>& Failures() const { return FFailures; }

  // Every task's notice comes here: the output of a task that did not finish (failed,
  // stopped, or never started because the run was cancelled) is removed, half a file being
  // no use and an empty one taking the next run's name.
  void TaskEnded(const TTerminateInfo& info);
  // Removes the outputs of every task that has not finished; for a run that ends without its
  // notices (the program closing).
  void DiscardUnfinished();

 private:
  void PrepareTasks(const std::vector<TRunJob>& rows, TRunErrorPolicy policy);
  void DiscardPrepared();

  TCustomFFConverter& FConverter;
  TSettingsStore& FSettings;
  TFormatStore& FFormats;
  TRunPrompts FPrompts;
  TRunPrompts FJobPrompts;  // FPrompts, each warning once per preparation
  TOutputNameReserver FNames;
  std::string FZoomOverride;
  std::string FOutputOverride;
  std::vector<int> FTaskRows;
  std::vector<TlvFilesRecord*> FTaskJobs;
  std::vector<std::string> FTaskOutputs;
  std::vector<bool> FTaskFinished;
  std::vector<TRunFailure> FFailures;
};
