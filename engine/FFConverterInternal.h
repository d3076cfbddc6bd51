// The converter's task record and the translation of its option records into engine options.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFConverter.h"
#include "engine/FFmpeg.h"

struct TConverterTask {
  enum class TState { Created, Running, Terminated };

  TFFmpeg Engine;
  // The records given for each input and output; a default record where none was given.
  std::array<TInputOptions, MaxFiles> InputRecords;
  std::array<TOutputOptions, MaxFiles> OutputRecords;

  // How the task was set up, in order. A batch of hundreds of tasks would run out of file
  // handles if each kept its files open until its turn, so a waiting task closes them and
  // opens them again, by these steps, when it starts.
  struct TFileStep {
    bool Output = false;
    int Slot = 0;            // index into InputRecords / OutputRecords
    bool HasRecord = false;  // set up with an option record
    std::string Name;
  };
  std::vector<TFileStep> Steps;
  // Only tasks whose files are regular files can be opened twice with the same result: a
  // pipe's first bytes would be gone.
  bool Reopenable = true;
  // Its files were opened once, so what opening them has to say was said.
  bool Opened = false;
  // Started with a job beside it for every core: it converts on its worker thread alone.
  bool OneThread = false;
  // Asked to stop; kept apart from the engine, which forgets it when it is set up again.
  std::atomic<bool> StopAsked{false};

  // Guarded by the converter's state lock.
  bool Parked = false;     // the files are closed; the engine is empty until the task starts
  TState State = TState::Created;
  bool HasWorker = false;  // a worker thread runs the job (threaded mode)
  bool Suspended = false;
  int Index = 0;           // place in the list when the run started

  // Written by the job before it terminates, read by the termination.
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;

  // The thread running the job, so Stop never waits for itself.
  std::atomic<std::thread::id> Runner{};
  // Set once the job (or the terminate step of a never-started task) has returned.
  std::atomic<bool> Unwound{false};
};

// One "name=value" line per pair (ParseNameValueLines, "<CRLF>" a line break too), names
// lower-cased; a line without "=" is a name with an empty value.
std::vector<TOptionPair> ParseOptionText(const std::string& text);

// Applies an input record to the engine before its input is opened.
void ApplyInputOptions(TFFmpeg& engine, const TInputOptions& options);

// What an output record asks for beyond the options applied before opening: the default stream
// settings and the pending stream settings from its option text, used by the extra streams.
struct TOutputStreamPlan {
  std::map<std::string, std::string> Defaults;  // "acodec", "vcodec", "scodec", "apre", ..., "s", "vf"
  std::vector<TOptionPair> Pending;
  std::vector<TOptionPair> Lines;
};

// Applies an output record to the engine before the output is opened.
TOutputStreamPlan ApplyOutputOptions(TFFmpeg& engine, const TOutputOptions& options);
// After the output has opened: the "newaudio", "newvideo" and "newsubtitle" lines, in order.
void AddRequestedStreams(TFFmpeg& engine, TOutputStreamPlan& plan);
