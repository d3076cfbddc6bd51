// Start of a batch: one converter task per ticked job, in list order, with the options the
// builder makes from the current format, up to SimultaneousJobs() of them converting at once.
// Shared by the desktop program and ondrel-convert.
#pragma once

#include <cstdint>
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
// "Cannot convert "<path>": <reason>", the reason without the file's name in front.
std::string CannotConvert(const std::string& path, const std::string& reason);

// Closes the converter's probe however a job's preparation ends.
struct TProbeCloser {
  TCustomAVProbe& Probe;
  ~TProbeCloser() { Probe.Close(); }
};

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

// What the automatic choice of simultaneous jobs knows of a job.
struct TJobLoad {
  bool Picture = false;       // the output has a picture
  int Width = 0, Height = 0;  // the output picture's size; 0 when unknown
  std::string VideoCodec;     // the encoder; empty: the container's choice
};

inline constexpr int MaxSimultaneousJobs = 16;

// The share of the machine a job keeps busy, in quarters of a core: a short audio job a
// quarter (opening and probing leave the processor idle), a picture below 720p one core, a
// larger one two, and a 720p-or-larger H.264/H.265 picture eight (its encoder alone fills a
// machine of that size).
int JobCost(const TJobLoad& job);

// How many jobs of a run may convert at once. `setting` 1..16 is taken as it is; anything
// else (0, "Automatic") chooses by `cores` and the jobs: as many as the cheapest job fits on
// the machine, and the run starts each job only while it and those running fit (JobCost), so
// a large H.264 job runs alone while the sound jobs of the same batch run side by side. Never
// more than the jobs, never less than 1.
int SimultaneousJobCount(int setting, int cores, const std::vector<TJobLoad>& jobs);

// The share of a batch that is done, for a progress bar over several jobs running at once:
// the sum of the converted times over the sum of the jobs' lengths.
class TBatchProgress {
 public:
  // One entry per task: its expected length in µs, 0 when unknown.
  void Reset(std::vector<int64_t> expected);
  // A progress report of `task`: µs converted, and the length the converter knows (<= 0: not
  // known; the expected one counts then).
  void Report(int task, int64_t done, int64_t total);
  // The task has ended, in whatever way; it counts as done from now on.
  void Ended(int task);
  bool HasEnded(int task) const;

  int Count() const { return static_cast<int>(FJobs.size()); }
  int EndedCount() const { return FEnded; }
  // The oldest task that has not ended (tasks start in order, so it is running or about to);
  // -1 once every task has ended.
  int Oldest() const;
  int64_t Done() const;   // µs, over the jobs of known length
  int64_t Total() const;  // µs, over the jobs of known length
  // 0..100. A job of unknown length weighs as much as the average known one; with no length
  // known at all, the share of ended jobs.
  int Percent() const;

 private:
  struct TJob {
    int64_t Expected = 0, Reported = 0, Done = 0;
    bool Ended = false;
    int64_t Length() const { return Reported > 0 ? Reported : Expected; }
  };
  std::vector<TJob> FJobs;
  int FEnded = 0;
};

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

  // How many jobs convert at once instead of the "simultaneous jobs" setting (the headless
  // converter's --jobs); 0: automatic; negative: the setting.
  void SetSimultaneousOverride(int count) { FSimultaneousOverride = count; }
  // Chosen by Prepare from the setting (or the override), the processor count and the jobs.
  int SimultaneousJobs() const { return FSimultaneous; }

  // Told of the converter's probe each time it has opened a job's source, while that job is
  // prepared (the main window keeps it as its current probe).
  std::function<void(TCustomAVProbe* probe)> OnProbeOpened;

  // Starts the queued tasks, up to SimultaneousJobs() at once and, with Automatic, as many as
  // fit on the machine by their cost; each task that ends starts the next ones.
  void Start();

  // Entry t: the row of the job that became task t.
  const std::vector<int>& TaskRows() const { return FTaskRows; }
  int RowOfTask(int task) const;
  TlvFilesRecord* JobOfTask(int task) const;  // nullptr when there is no such task
  const std::string& OutputFileOfTask(int task) const;
  // The task's expected length in µs, from its source as probed at preparation and its trim;
  // 0 when unknown.
  int64_t ExpectedDurationOfTask(int task) const;
  std::vector<int64_t> ExpectedDurations() const { return FTaskDurations; }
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
  std::vector<int64_t> FTaskDurations;
  std::vector<TJobLoad> FTaskLoads;
  std::vector<TRunFailure> FFailures;
  int FSimultaneousOverride = -1;
  int FSimultaneous = 1;
  int FCapacity = 0;  // quarters of a core the run may spend at once; 0: the count alone
};
