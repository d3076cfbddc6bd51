// What ondrel-convert tells while it converts: a progress line per job on stderr (one line
// redrawn on a terminal, a line per tenth otherwise), or one JSON object per event on stdout
// for scripts and batch runners; and the run's summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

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

// `columns`: the width the line must fit (a terminal's; at least 20 is used).
std::string ProgressLineText(int task, int count, const std::string& name, const TProgressFigures& figures,
                             int columns);
// The JSON object of a progress event, without the line break.
std::string ProgressJson(int task, int count, const std::string& source, const TProgressFigures& figures);
// A JSON string literal of `text` (UTF-8 passes as it is; control characters are escaped).
std::string JsonString(const std::string& text);

enum class TJobOutcome { joConverted, joFailed, joStopped };

class TCliProgress {
 public:
  TCliProgress(TProgressStyle style, int taskCount);

  void Start(int task, const TlvFilesRecord& job);
  void Update(const TProgressInfo& info);
  // Ends the job's line before anything else is printed.
  void Break();
  // A job's end; `detail` is the output for a converted job, the reason otherwise.
  void JobEnded(int task, const std::string& source, TJobOutcome outcome, const std::string& detail);
  // The closing line ("3 converted, 1 failed, 0 stopped in 0:00:12"), or its JSON object.
  void Summary();

  int Converted() const { return FConverted; }
  int Failed() const { return FFailed; }
  int Stopped() const { return FStopped; }

 private:
  TProgressStyle FStyle;
  bool FTerminal;
  int FCount;
  int FTask = -1;
  std::string FSource, FName;
  int64_t FExpected = 0;  // the job's length when the converter does not know it
  std::chrono::steady_clock::time_point FStarted, FRunStarted;
  int FLastStep = -1;
  bool FShown = false;
  int FConverted = 0, FFailed = 0, FStopped = 0;
};
