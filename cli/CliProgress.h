// What ondrel-convert tells while it converts: a progress line of the batch on stderr (one
// line redrawn on a terminal, a line per tenth otherwise) naming the oldest running job and
// how many more run beside it, or one JSON object per job's progress report and per job's end
// on stdout for scripts and batch runners; and the run's summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/run/ConversionRun.h"
#include "conversion/run/JobRecord.h"
#include "engine/FFmpegEvents.h"

enum class TProgressStyle { psLine, psJson, psNone };

// A progress report as the user reads it.
struct TProgressFigures {
  int Percent = 0;
  int64_t Done = 0;    // µs converted
  int64_t Total = 0;   // µs expected; 0 unknown
  int Fps = -1;        // -1 without video
  double Speed = 0;    // times real time
  int64_t Size = 0;    // bytes written
  double EtaSeconds = -1;  // -1 unknown
};

// `columns`: the width the line must fit (a terminal's; at least 20 is used). `others`: how
// many jobs run beside the one named, said as " (+N)" after its name.
std::string ProgressLineText(int task, int count, const std::string& name, const TProgressFigures& figures,
                             int columns, int others = 0);
// The JSON object of a progress event, without the line break.
std::string ProgressJson(int task, int count, const std::string& source, const TProgressFigures& figures);
// A JSON string literal of `text` (UTF-8 passes as it is; control characters are escaped).
std::string JsonString(const std::string& text);

enum class TJobOutcome { joConverted, joFailed, joStopped };

class TCliProgress {
 public:
  TCliProgress(TProgressStyle style, int taskCount);

  // The run's jobs, before it starts: task t converts jobs[t], expected to be expected[t] µs
  // long (0 unknown).
  void SetJobs(const std::vector<const TlvFilesRecord*>& jobs, const std::vector<int64_t>& expected);
  void Update(const TProgressInfo& info);
  // Ends the progress line before anything else is printed.
  void Break();
  // A job's end; `detail` is the output for a converted job, the reason otherwise. `task` is
  // -1 for a job that never became a task.
  void JobEnded(int task, const std::string& source, TJobOutcome outcome, const std::string& detail);
  // The closing line ("3 converted, 1 failed, 0 stopped in 0:00:12"), or its JSON object.
  void Summary();

  int Converted() const { return FConverted; }
  int Failed() const { return FFailed; }
  int Stopped() const { return FStopped; }

 private:
  struct TTask {
    std::string Source, Name;
    int64_t Expected = 0;  // the job's length when the converter does not know it
    std::chrono::steady_clock::time_point Started;
    bool Reported = false;
    int Fps = -1;
    int64_t Size = 0;
  };
  void ShowLine();

  TProgressStyle FStyle;
  bool FTerminal;
  int FCount;
  std::vector<TTask> FTasks;
  TBatchProgress FBatch;
  std::chrono::steady_clock::time_point FRunStarted;
  int FLastStep = -1;
  int FLastShownTask = -1;
  bool FShown = false;
  int FConverted = 0, FFailed = 0, FStopped = 0;
};
