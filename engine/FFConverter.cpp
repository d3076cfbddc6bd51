// The converter component: task list, runs, threads and event delivery.
#include "engine/FFConverter.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/FFConverterInternal.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MainThreadDispatcher.h"
#include "platform/Files.h"
#include "platform/Platform.h"

// A thread of the component, joined once it has ended.
struct TComponentThread {
  // Virtual so that the Threads list, which owns each TConvertThread or TDoTerminateThread through
  // a base pointer, destroys the derived object whole.
  virtual ~TComponentThread() = default;
  std::thread Thread;
  // Set by the wrapper in Spawn only after the body has returned and released its captures;
  // ReapThreads and the destructor join a thread only once this reads true.
  std::atomic<bool> Done{false};
};
// A task's worker.
struct TConvertThread : TComponentThread {};
// A short-lived thread that delivers a termination notice, or runs the terminate step of a task
// that never started.
struct TDoTerminateThread : TComponentThread {};

namespace {

// The components whose progress, preview, hook or synchronous termination handler this thread
// is running.
thread_local std::vector<const TCustomFFConverter*> ActiveHandlers;

// Pushes this component on the thread-local stack for the handler's duration and pops it on any
// exit, exceptions included; handlers of several converters nest on the one stack. Copying is
// deleted because a copy would pop twice.
struct THandlerScope {
  explicit THandlerScope(const TCustomFFConverter* owner) { ActiveHandlers.push_back(owner); }
  ~THandlerScope() { ActiveHandlers.pop_back(); }
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;
};

// Guards the preview flags of every converter's tasks.
std::mutex& PreviewFlagsLock() {
  // A function-local static is built on first use and shared by every converter; ApplyPreviewFlags
  // takes it before StateMutex.
  static std::mutex lock;
  return lock;
}

TThreadPriority PlatformPriority(TTaskPriority priority) {
  switch (priority) {
    case TTaskPriority::tpIdle: return TThreadPriority::tpIdle;
    case TTaskPriority::tpLowest: return TThreadPriority::tpLowest;
    case TTaskPriority::tpLower: return TThreadPriority::tpLower;
    // tpNormal and the three higher values (tpHigher, tpHighest, tpTimeCritical) all fall here and
    // map to the platform's normal priority.
    default: return TThreadPriority::tpNormal;
  }
}

// Any exception from the logger is swallowed, so this can be called from catch blocks and from
// worker threads.
void LogQuietly(void* sender, TLogLevel level, const std::string& text) {
  try {
    TFFLogger::Instance().Log(sender, level, text);
  } catch (...) {
    // A failing log handler must not take a worker thread down with it.
  }
}

template <class T>
std::shared_ptr<const T> Share(T handler) {
  // An empty std::function becomes a null slot, so clearing a handler and setting an empty one
  // read the same way; otherwise the callable moves into a shared, immutable copy.
  return handler ? std::make_shared<const T>(std::move(handler)) : nullptr;
}

}  // namespace

TCustomFFConverter::TCustomFFConverter() = default;

// The handler slots are emptied before stopping, so events raised from here on find no handler and
// return early.
TCustomFFConverter::~TCustomFFConverter() {
  SetOnCustomHook(nullptr);
  SetOnPreviewBitmap(nullptr);
  SetOnProgress(nullptr);
  SetOnTerminate(nullptr);
  // When the destructor runs inside this component's own handler, Stop does not wait; the wait
  // below still holds until every thread has marked itself Done.
  Stop(true);
  // Every thread started here uses this object until its very end.
  WaitPumping([this] {
    std::lock_guard lock(ThreadsMutex);
    return std::all_of(Threads.begin(), Threads.end(), [](const auto& t) { return t->Done.load(); });
  });
  // Each thread here is Done, so every join returns quickly; ThreadsMutex is held so no Spawn can
  // add a thread meanwhile.
  std::lock_guard lock(ThreadsMutex);
  for (auto& t : Threads)
    if (t->Thread.joinable()) t->Thread.join();
}

// --- properties and handlers --------------------------------------------------------------

void TCustomFFConverter::SetPreview(bool value) {
  PreviewOn = value;
  ApplyPreviewFlags();
}

void TCustomFFConverter::SetPreviewBitmap(bool value) {
  PreviewBitmapOn = value;
  ApplyPreviewFlags();
}

// Bit 0 is Preview and bit 1 is PreviewBitmap: Preview off with PreviewBitmap on gives 2, both on
// give 3.
unsigned TCustomFFConverter::PreviewFlags() const { return (PreviewOn ? 1u : 0u) | (PreviewBitmapOn ? 2u : 0u); }

void TCustomFFConverter::ApplyPreviewFlags() {
  // Lock order is the global preview lock first, then StateMutex; any path that takes both has to
  // keep that order.
  std::lock_guard flagsLock(PreviewFlagsLock());
  std::lock_guard lock(StateMutex);
  for (const auto& task : Tasks) task->Engine.SetPreviewFlags(PreviewFlags());
}

// Handlers are swapped whole under the lock, so a running task always calls a complete one.
template <typename T>
T ReadHandler(std::mutex& mutex, const std::shared_ptr<const T>& slot) {
  // Returns a copy of the callable, or an empty one when the slot is null, so the caller can
  // invoke it after the lock is gone.
  std::lock_guard lock(mutex);
  return slot ? *slot : nullptr;
}
template <typename T>
void WriteHandler(std::mutex& mutex, std::shared_ptr<const T>& slot, T handler) {
  // The shared copy is built before locking, so only the pointer swap happens under the mutex. A
  // delivery already under way holds its own pointer, so the old handler lives until that call
  // returns.
  auto shared = Share(std::move(handler));
  std::lock_guard lock(mutex);
  slot = std::move(shared);
}

TCustomHookEvent TCustomFFConverter::OnCustomHook() const { return ReadHandler(HandlerMutex, HookHandler); }
void TCustomFFConverter::SetOnCustomHook(TCustomHookEvent handler) {
  WriteHandler(HandlerMutex, HookHandler, std::move(handler));
}
TPreviewBitmapEvent TCustomFFConverter::OnPreviewBitmap() const { return ReadHandler(HandlerMutex, PreviewHandler); }
void TCustomFFConverter::SetOnPreviewBitmap(TPreviewBitmapEvent handler) {
  WriteHandler(HandlerMutex, PreviewHandler, std::move(handler));
}
TProgressEvent TCustomFFConverter::OnProgress() const { return ReadHandler(HandlerMutex, ProgressHandler); }
void TCustomFFConverter::SetOnProgress(TProgressEvent handler) {
  WriteHandler(HandlerMutex, ProgressHandler, std::move(handler));
}
TTerminateEvent TCustomFFConverter::OnTerminate() const { return ReadHandler(HandlerMutex, TerminateHandler); }
void TCustomFFConverter::SetOnTerminate(TTerminateEvent handler) {
  WriteHandler(HandlerMutex, TerminateHandler, std::move(handler));
}

// LastError shares StateMutex with the task list because workers and callers may touch it from
// different threads.
std::string TCustomFFConverter::LastErrorMessage() const {
  std::lock_guard lock(StateMutex);
  return LastError;
}

void TCustomFFConverter::SetLastError(const std::string& text) {
  std::lock_guard lock(StateMutex);
  LastError = text;
}

bool TCustomFFConverter::LoadLibraries(const std::string& folder) {
  TFFmpegLoader& loader = TFFmpegLoader::Instance();
  // The loader is a process-wide singleton, so the library folder set here applies to every
  // converter.
  loader.SetLibraryPath(folder);
  if (loader.Load(ConverterLibraries)) return true;
  SetLastError(loader.LastErrorMessage());
  return false;
}

bool TCustomFFConverter::LibrariesLoaded() const { return TFFmpegLoader::Instance().Loaded(ConverterLibraries); }

// --- the task list -------------------------------------------------------------------------

void TCustomFFConverter::RejectWhileWorking(const char* operation) const {
  std::lock_guard lock(StateMutex);
  // Working is set by StartTask and cleared only by ClearTasks, so this refuses list changes for
  // the whole run, even after all tasks have ended.
  if (Working) throw EFFmpegError(Format("Cannot %s while working.", operation));
}

// Returns a shared reference, so the caller keeps the task even if it is later removed from the
// list.
std::shared_ptr<TConverterTask> TCustomFFConverter::TaskAt(int index) const {
  std::lock_guard lock(StateMutex);
  if (index < 0 || index >= static_cast<int>(Tasks.size()))
    throw EAssertionFailed(Format("List index out of bounds (%d)", index));
  return Tasks[index];
}

int TCustomFFConverter::TasksCount() const {
  std::lock_guard lock(StateMutex);
  return static_cast<int>(Tasks.size());
}

TAVProbe* TCustomFFConverter::InputProbe(int task, int input) const {
  std::lock_guard lock(StateMutex);
  // A parked task's engine has been reset and its files closed, so no probe is handed out for it.
  if (task < 0 || task >= static_cast<int>(Tasks.size()) || Tasks[task]->Parked) return nullptr;
  return Tasks[task]->Engine.InputProbe(input);
}

namespace {

// Records a step of a task's set-up, once.
void RecordStep(TConverterTask& task, const TConverterTask::TFileStep& step) {
  // Steps are keyed by direction and slot. Unpark replays every step through OpenTaskFile, which
  // comes back here, and this check keeps a replay from adding the same step twice.
  const bool recorded = std::find_if(task.Steps.begin(), task.Steps.end(), [&](const auto& s) {
                          return s.Output == step.Output && s.Slot == step.Slot;
                        }) != task.Steps.end();
  if (recorded) return;
  task.Steps.push_back(step);
  // An output must be a regular file or not exist yet; an input must exist as a file. Anything
  // else marks the task as unable to close and reopen its files.
  const bool regular = step.Output ? IsRegularFileOrMissing(step.Name) : Platform().FileExists(step.Name);
  // "pipe:1", "http://..." and the like are not files that can be opened twice.
  const bool scheme = step.Name.find(':') < step.Name.find('/');
  // A colon before the first slash counts as a scheme: "pipe:1" has ':' at 4 and no '/', so 4 <
  // npos is true; "/tmp/a:b" has '/' at 0 before ':' at 6; "a.mp4" has neither, and npos < npos is
  // false.
  if (!regular || scheme) task.Reopenable = false;
}

// One step of a task's set-up; the step is recorded when it succeeds for the first time.
bool OpenTaskFile(TConverterTask& task, const TConverterTask::TFileStep& step, std::string& error) {
  // Errors come back through `error`, never as exceptions: engine failures copy the engine's
  // message, and exceptions from applying the options or opening become their text.
  TFFmpeg& engine = task.Engine;
  try {
    if (!step.Output) {
      if (step.HasRecord) ApplyInputOptions(engine, task.InputRecords[step.Slot]);
      if (!engine.OpenInput(step.Name)) {
        error = engine.LastErrorMessage();
        return false;
      }
    } else {
      TOutputStreamPlan plan;
      bool join = false;
      // Output options are applied before OpenOutput, and the streams they ask for are added only
      // after the output is open; Join comes from the same record.
      if (step.HasRecord) {
        plan = ApplyOutputOptions(engine, task.OutputRecords[step.Slot]);
        join = task.OutputRecords[step.Slot].Join;
      }
      if (engine.OpenOutput(step.Name, join) < 0) {
        error = engine.LastErrorMessage();
        return false;
      }
      if (step.HasRecord) AddRequestedStreams(engine, plan);
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // A step is recorded only when it has opened successfully, so a failed opening leaves no step to
  // replay.
  RecordStep(task, step);
  // Opened marks a task that has opened its files at least once; Unpark mutes the log when it
  // replays such a task.
  task.Opened = true;
  return true;
}

}  // namespace

int TCustomFFConverter::AddTask(const std::string& fileName) { return AddTaskWith(fileName, nullptr); }

int TCustomFFConverter::AddTask(const std::string& fileName, const TInputOptions& options) {
  return AddTaskWith(fileName, &options);
}

int TCustomFFConverter::AddTaskWith(const std::string& fileName, const TInputOptions* options) {
  RejectWhileWorking("AddTask");
  if (!LibrariesLoaded()) {
    SetLastError("The converter's libraries are not loaded.");
    return -1;
  }
  // The task is built and opened outside the state lock and joins the list only at the end, so a
  // failure leaves the list untouched.
  auto task = std::make_shared<TConverterTask>();
  try {
    // The engine's callbacks capture a raw pointer: the task owns the engine and the engine owns
    // the callbacks, so the pointer lives exactly as long as they do, and a shared_ptr here would
    // make a cycle.
    TConverterTask* raw = task.get();
    TFFmpeg& engine = task->Engine;
    engine.Reset();
    engine.Options.Verbosity = 1;
    {
      // Only the preview lock is needed here, because the task is not in the list yet.
      std::lock_guard flagsLock(PreviewFlagsLock());
      engine.SetPreviewFlags(PreviewFlags());
    }
    engine.OnPreviewBitmap = [this, raw](const TPreviewInfo& info) { DoPreviewBitmap(*raw, info); };
    TConverterTask::TFileStep step;
    step.Name = fileName;
    step.Slot = engine.InputCount();
    if (options) {
      TInputOptions record = *options;
      // An empty FileName in the record means fileName; a non-empty one replaces fileName as the
      // name actually opened.
      if (record.FileName.empty()) record.FileName = fileName;
      step.Name = record.FileName;
      step.HasRecord = true;
      task->InputRecords[step.Slot] = record;
    }
    std::string error;
    // With OpenAtStart the input is only recorded, but RecordStep still checks whether the file
    // can be reopened. A task that is Parked but never Opened has its outputs recorded only, by
    // SetOutputFileWith.
    if (OpenAtStart) {
      RecordStep(*task, step);
      task->Parked = true;  // not yet in the list: nobody else sees it
    } else if (!OpenTaskFile(*task, step, error)) {
      SetLastError(error);
      return -1;
    }
    engine.OnProgress = [this, raw](TProgressInfo& info) { DoProgress(*raw, info); };
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return -1;
  }
  std::vector<std::shared_ptr<TConverterTask>> waiting;
  {
    std::lock_guard lock(StateMutex);
    // Checked again under the lock because RejectWhileWorking released it; a StartTask in between
    // would otherwise see a task join a running list.
    if (Working) throw EFFmpegError("Cannot AddTask while working.");
    // The tasks before this one are set up as far as callers go on to set up tasks; their
    // files wait closed.
    for (const auto& earlier : Tasks)
      if (earlier->Reopenable && !earlier->Parked) {
        earlier->Parked = true;
        waiting.push_back(earlier);
      }
    Tasks.push_back(std::move(task));
  }
  // Resetting the engines closes the earlier tasks' files outside the lock. For example, adding a
  // third task parks the second (the first was parked when the second was added), so only the
  // newest task and those that cannot reopen keep files open.
  for (const auto& earlier : waiting) earlier->Engine.Reset();
  // The index is read under the lock; since nothing can start while this runs, it is the slot just
  // appended.
  std::lock_guard lock(StateMutex);
  return static_cast<int>(Tasks.size()) - 1;
}

bool TCustomFFConverter::SetOutputFile(int task, const std::string& fileName) {
  return SetOutputFileWith(task, fileName, nullptr);
}

bool TCustomFFConverter::SetOutputFile(int task, const std::string& fileName, const TOutputOptions& options) {
  return SetOutputFileWith(task, fileName, &options);
}

bool TCustomFFConverter::SetOutputFileWith(int index, const std::string& fileName, const TOutputOptions* options) {
  RejectWhileWorking("SetOutputFile");
  const std::shared_ptr<TConverterTask> task = TaskAt(index);
  TConverterTask* raw = task.get();
  TFFmpeg& engine = task->Engine;
  std::string error;
  bool recordOnly;
  {
    std::lock_guard lock(StateMutex);
    // A task that is parked but was never opened is in OpenAtStart mode: its outputs are recorded
    // now and opened only when it starts.
    recordOnly = task->Parked && !task->Opened;
  }
  // A task parked by a later AddTask is reopened here, quietly, so outputs can still be added to
  // any earlier task.
  if (!recordOnly && !Unpark(*task, error)) {
    SetLastError(error);
    return false;
  }
  // When only recording, the slot is the number of output steps so far: steps [input, output 0]
  // give slot 1. Otherwise it is the engine's own output count.
  const int slot = recordOnly ? static_cast<int>(std::count_if(task->Steps.begin(), task->Steps.end(),
                                                               [](const auto& s) { return s.Output; }))
                              : engine.OutputCount();
  if (slot >= MaxFiles) {
    SetLastError(Format("max output files %d reached", MaxFiles));
    return false;
  }
  TConverterTask::TFileStep step;
  step.Output = true;
  step.Slot = slot;
  step.Name = fileName;
  // The slot's record is reset first, so a plain call does not inherit the options of an earlier
  // failed attempt in that slot.
  task->OutputRecords[slot] = TOutputOptions();
  if (options) {
    TOutputOptions record = *options;
    if (record.FileName.empty()) record.FileName = fileName;
    step.Name = record.FileName;
    step.HasRecord = true;
    task->OutputRecords[slot] = record;
    // The hook is installed once any output of the task asks for it; a later output without
    // CustomHook leaves it in place.
    if (record.CustomHook) engine.OnCustomHook = [this, raw](THookInfo& info) { DoCustomHook(*raw, info); };
  }
  if (recordOnly) {
    RecordStep(*task, step);
    return true;
  }
  if (!OpenTaskFile(*task, step, error)) {
    SetLastError(error);
    // If the output count did not advance, the slot stays free, so its record is cleared for the
    // next attempt.
    if (engine.OutputCount() == slot) task->OutputRecords[slot] = TOutputOptions();
    return false;
  }
  return true;
}

// Opens a waiting task's files: again, quietly, when what they had to say was said at set-up.
bool TCustomFFConverter::Unpark(TConverterTask& task, std::string& error) {
  {
    std::lock_guard lock(StateMutex);
    if (!task.Parked) return true;
  }
  TFFmpeg& engine = task.Engine;
  std::optional<TLogMute> mute;
  // Only a task that has opened before is muted, so the messages of its first opening are still
  // logged.
  if (task.Opened) mute.emplace();
  engine.Reset();
  engine.Options.Verbosity = 1;
  // Every recorded step is replayed in its original order. The first failure resets the engine and
  // leaves the task Parked, so a later call can try again.
  for (const TConverterTask::TFileStep& step : task.Steps)
    if (!OpenTaskFile(task, step, error)) {
      engine.Reset();
      return false;
    }
  // A stop asked before or during the reopening is handed to the engine once its files are open
  // again.
  if (task.StopAsked) engine.RequestStop();
  std::lock_guard lock(StateMutex);
  // Cleared last, under the lock, so InputProbe hands out probes only once every file is open.
  task.Parked = false;
  return true;
}

void TCustomFFConverter::RemoveTask(int index) {
  RejectWhileWorking("RemoveTask");
  std::shared_ptr<TConverterTask> removed;
  {
    std::lock_guard lock(StateMutex);
    if (index < 0 || index >= static_cast<int>(Tasks.size()))
      throw EAssertionFailed(Format("List index out of bounds (%d)", index));
    // The task is moved out under the lock but released when the function returns, outside it;
    // every later task's index drops by one.
    removed = std::move(Tasks[index]);
    Tasks.erase(Tasks.begin() + index);
  }
}

void TCustomFFConverter::ClearTasks() {
  std::vector<std::shared_ptr<TConverterTask>> freed;
  {
    std::lock_guard lock(StateMutex);
    // During a run this is allowed only once every task has terminated, for example from the final
    // notice.
    if (Working && !AllTerminated) throw EFFmpegError("Cannot ClearTasks while working.");
    // A job that is still unwinding holds its own reference, so its task outlives this.
    freed.swap(Tasks);
    LastError.clear();
    FinishedCount = NextIndex = ToStart = Capacity = 0;
    Costs.clear();
    AllTerminated = Threaded = Working = RunPaused = false;
  }
  // The tasks are released outside StateMutex; ReapThreads then joins the threads that have
  // already finished.
  freed.clear();
  ReapThreads();
}

// --- runs ----------------------------------------------------------------------------------

void TCustomFFConverter::StartTask(int count) {
  std::vector<std::shared_ptr<TConverterTask>> run;
  const bool threaded = count > 0;
  {
    std::lock_guard lock(StateMutex);
    if (Working) throw EFFmpegError("Cannot StartTask while working.");
    FinishedCount = 0;
    NextIndex = 0;
    ToStart = static_cast<int>(Tasks.size());
    // An empty list counts as fully terminated from the start, so ClearTasks is allowed right
    // after.
    AllTerminated = Tasks.empty();
    Threaded = threaded;
    // The synchronous mode runs one job at a time, so AtOnce is 1 there.
    AtOnce = threaded ? count : 1;
    Working = true;
    RunPaused = false;
    for (size_t i = 0; i < Tasks.size(); ++i) {
      Tasks[i]->Index = static_cast<int>(i);
      Tasks[i]->Engine.TaskIndex = static_cast<int>(i);
    }
    run = Tasks;
  }
  // Joins the finished threads of an earlier run before new ones are spawned.
  ReapThreads();
  if (run.empty()) {
    // Nothing to run is a run that has ended: the final notice lets the host close up.
    if (auto handler = [this] { std::lock_guard lock(HandlerMutex); return TerminateHandler; }())
      DeliverTerminate(handler, TTerminateInfo{-1, true, false, std::string()}, threaded, true);
    return;
  }
  if (threaded) {
    // StartNextTask returns false as soon as Admits refuses, so fewer than `count` may start now;
    // DoTerminate starts the rest as running tasks end.
    for (int i = 0; i < count && StartNextTask(); ++i) {
    }
    return;
  }
  // Each call runs a whole job in this thread, so this loop runs the tasks one after the other
  // until none is left.
  while (StartNextTask()) {
  }
  WaitForSynchronousRun(run);
}

// Tasks stopped from a handler terminate on threads of their own; the synchronous call ends
// only when they, and the final notice, are through.
void TCustomFFConverter::WaitForSynchronousRun(const std::vector<std::shared_ptr<TConverterTask>>& tasks) {
  WaitPumping([&] {
    std::lock_guard lock(StateMutex);
    // A task still Created never began; every other task must have finished unwinding, including
    // those whose terminate step Stop moved to a thread of its own.
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) {
      return t->State == TConverterTask::TState::Created || t->Unwound.load();
    });
  });
}

void TCustomFFConverter::SetTaskCosts(std::vector<int> costs, int capacity) {
  std::lock_guard lock(StateMutex);
  if (Working) throw EFFmpegError("Cannot SetTaskCosts while working.");
  Costs = std::move(costs);
  Capacity = capacity;
}

int TCustomFFConverter::CostOf(int task) const {
  // A missing or non-positive cost counts as 1: with costs {3, 0}, task 0 costs 3, and tasks 1 and
  // 2 cost 1.
  return task >= 0 && task < static_cast<int>(Costs.size()) ? std::max(Costs[task], 1) : 1;
}

int TCustomFFConverter::RunningTasks(int& spent) const {
  int running = 0;
  spent = 0;
  // The caller holds StateMutex; the Running state includes the task StartNextTask has just
  // marked.
  for (int t = 0; t < static_cast<int>(Tasks.size()); ++t)
    if (Tasks[t]->State == TConverterTask::TState::Running) {
      ++running;
      spent += CostOf(t);
    }
  return running;
}

bool TCustomFFConverter::Admits(int task) const {
  int spent;
  const int running = RunningTasks(spent);
  // When nothing runs, any task may start, even one that costs more than Capacity, so a single
  // costly task cannot stall the run.
  if (running == 0) return true;
  // With AtOnce 3, Capacity 4 and costs {3, 2, 1}: task 0 starts, and task 1 is refused because 3
  // + 2 > 4. Once task 0 ends, task 1 starts on an empty run, then task 2 fits, since 2 + 1 <= 4.
  return running < AtOnce && (Capacity <= 0 || spent + CostOf(task) <= Capacity);
}

bool TCustomFFConverter::StartNextTask() {
  std::shared_ptr<TConverterTask> task;
  bool threaded;
  {
    std::lock_guard lock(StateMutex);
    // Stop sets ToStart to 0, so nothing starts after a stop.
    if (ToStart <= 0 || NextIndex >= static_cast<int>(Tasks.size())) return false;
    if (Threaded && !Admits(NextIndex)) return false;
    --ToStart;
    task = Tasks[NextIndex++];
    threaded = Threaded;
    // A task is started once: one already running or terminated is left alone.
    if (task->State != TConverterTask::TState::Created) return true;
    task->State = TConverterTask::TState::Running;
    // When the jobs that run beside this one (the running ones and those still to come, as
    // many as run at once) take every core, its pipeline's threads would only add switching.
    int spent;
    const int running = RunningTasks(spent);
    // The running count includes this task. For example, AtOnce 4, two running, ten tasks and
    // NextIndex 3 give min(4, 2 + 10 - 3) = 4; with Capacity 6 and this task costing 3, that
    // becomes 6 / 3 = 2.
    int sideBySide = std::min(AtOnce, running + static_cast<int>(Tasks.size()) - NextIndex);
    if (Capacity > 0) sideBySide = std::min(sideBySide, Capacity / CostOf(NextIndex - 1));
    // A single pipeline thread is chosen only when more than one job runs beside it and those jobs
    // are at least as many as the processors.
    task->OneThread = sideBySide > 1 && sideBySide >= Platform().ProcessorCount();
    task->HasWorker = threaded;
    // A task that starts while the run is paused begins paused, as Pause would have left it.
    task->Suspended = threaded && RunPaused;
    task->Engine.SetPaused(task->Suspended);
  }
  // The interval in milliseconds is multiplied by 1000 for the engine: 500 gives 500000.
  task->Engine.ReportInterval = static_cast<int64_t>(ProgressInterval()) * 1000;
  if (!threaded) {
    // Runner lets Stop recognise a call made from inside this job's own thread, which it must not
    // wait for.
    task->Runner = std::this_thread::get_id();
    RunJob(*task);
    return true;
  }
  const TTaskPriority priority = ThreadPriority();
  try {
    // The lambda holds a shared reference, so the task outlives a ClearTasks issued while its job
    // is still unwinding.
    Spawn<TConvertThread>([this, task, priority] {
      Platform().SetCurrentThreadPriority(PlatformPriority(priority));
      task->Runner = std::this_thread::get_id();
      RunJob(*task);
    });
  } catch (const std::system_error& e) {
    // When no thread can be created, the task fails with the system error and terminates right
    // here; it is still counted, so the run still reaches its final notice.
    task->Exception = true;
    task->ExceptionMsg = e.what();
    LogQuietly(&task->Engine, llQuiet, task->ExceptionMsg);
    Terminate(*task);
    task->Unwound = true;
  }
  return true;
}

void TCustomFFConverter::RunJob(TConverterTask& task) {
  TFFmpeg& engine = task.Engine;
  const auto fail = [&](const std::string& text) {
    task.Exception = true;
    task.ExceptionMsg = text;
    LogQuietly(&engine, llQuiet, text);
  };
  std::string reopenError;
  // A stop asked before the job began skips the opening and the transcoding; the job goes straight
  // to its termination.
  if (task.StopAsked) {
    // Stopped before it began: nothing to open, nothing to say.
  } else if (!Unpark(task, reopenError)) {
    // A stop during the opening ends the reads it waits for; that is no failure.
    if (!task.StopAsked) fail(reopenError);
  } else if (engine.OutputCount() == 0) {
    fail("At least one output file must be specified");
  } else if (engine.InputCount() == 0) {
    fail("At least one input file must be specified");
  } else {
    // Switching off the pipeline applies the choice StartNextTask made from the jobs running
    // beside this one.
    if (task.OneThread) engine.Options.Pipeline = false;
    try {
      engine.Transcode();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("Unknown error");
    }
  }
  // Taken from the engine before its Reset below.
  task.Finished = engine.Finished();
  // The job's files are closed before anyone hears of its end, which may remove its output.
  {
    std::lock_guard lock(StateMutex);
    // Parked is set before the Reset, so InputProbe stops handing out probes of an engine that is
    // being reset.
    task.Parked = true;
  }
  engine.Reset();
  // Terminate marks the task Terminated and raises its event before Unwound is set, so whoever
  // waits on Unwound sees the notice already given.
  Terminate(task);
  // Set last: after this the job no longer touches the task, and Stop, WaitForSynchronousRun and
  // the destructor may return.
  task.Unwound = true;
}

void TCustomFFConverter::Terminate(TConverterTask& task) {
  {
    std::lock_guard lock(StateMutex);
    // The state changes before the event, so Pause and Resume skip this task and its cost no
    // longer counts when DoTerminate starts the next tasks.
    task.State = TConverterTask::TState::Terminated;
    task.HasWorker = false;
    task.Suspended = false;
  }
  try {
    DoTerminate(task);
  } catch (const std::exception& e) {
    LogQuietly(this, llError, std::string("Error occurs OnTerminate: ") + e.what());
  }
}

void TCustomFFConverter::Pause() {
  std::lock_guard lock(StateMutex);
  // RunPaused follows Working, so a Pause outside a run does not pause the next one.
  RunPaused = Working;
  for (const auto& task : Tasks)
    if (task->HasWorker && !task->Suspended) {
      task->Engine.SetPaused(true);
      task->Suspended = true;
    }
}

void TCustomFFConverter::Resume() {
  std::lock_guard lock(StateMutex);
  RunPaused = false;
  for (const auto& task : Tasks)
    if (task->HasWorker && task->Suspended) {
      task->Engine.SetPaused(false);
      task->Suspended = false;
    }
}

bool TCustomFFConverter::InHandler() const {
  // Reads the calling thread's own stack, so it is true only inside a handler of this component
  // running on this thread.
  return std::find(ActiveHandlers.begin(), ActiveHandlers.end(), this) != ActiveHandlers.end();
}

void TCustomFFConverter::Stop(bool wait) {
  std::vector<std::shared_ptr<TConverterTask>> tasks;
  {
    std::lock_guard lock(StateMutex);
    // ToStart is cleared even outside a run; StartTask sets it again before it is used.
    ToStart = 0;
    // Outside a run no task is part of one; they keep waiting for StartTask.
    if (!Working) return;
    tasks = Tasks;
  }
  // Inside this component's own handler the call never waits.
  const bool mayWait = wait && !InHandler();
  // Every task is asked first and waited for afterwards, so several running jobs wind down
  // side by side rather than one after the other.
  std::vector<std::shared_ptr<TConverterTask>> waitFor;
  for (const auto& task : tasks) {
    bool running = false, neverStarted = false;
    {
      std::lock_guard lock(StateMutex);
      // A running task's Suspended is cleared under the lock; the engine is unpaused below.
      if (task->State == TConverterTask::TState::Running) {
        running = true;
        task->Suspended = false;
      } else if (task->State == TConverterTask::TState::Created) {
        // Claimed here, so no start can take it any more.
        task->State = TConverterTask::TState::Terminated;
        neverStarted = true;
      }
    }
    if (running) {
      task->StopAsked = true;
      task->Engine.RequestStop();
      // The stop is requested before the engine is unpaused, so a paused job sees the stop as soon
      // as it wakes.
      task->Engine.SetPaused(false);
      // A job running in this very thread cannot be waited for here; it ends after this call
      // returns.
      if (task->Runner.load() != std::this_thread::get_id()) waitFor.push_back(task);
    } else if (neverStarted) {
      // A never-started task still raises its termination, on a thread of its own, or in this
      // thread when no thread can be created.
      auto terminate = [this, task] {
        Terminate(*task);
        task->Unwound = true;
      };
      try {
        Spawn<TDoTerminateThread>(terminate);
      } catch (const std::system_error&) {
        terminate();
      }
      waitFor.push_back(task);
    }
  }
  // Every task has been asked by now; only the wait is skipped.
  if (!mayWait) return;
  WaitPumping([&] {
    return std::all_of(waitFor.begin(), waitFor.end(), [](const auto& task) { return task->Unwound.load(); });
  });
}

// --- events --------------------------------------------------------------------------------

void TCustomFFConverter::DoCustomHook(TConverterTask& task, THookInfo& info) {
  // The handler pointer is copied under HandlerMutex and called after it is released, so a
  // concurrent SetOnCustomHook cannot free it in mid-call.
  std::shared_ptr<const TCustomHookEvent> handler;
  {
    std::lock_guard lock(HandlerMutex);
    handler = HookHandler;
  }
  if (!handler) return;
  // One shared record, so hooks from all tasks run one at a time, on the task's worker thread.
  std::lock_guard lock(HookLock);
  HookRecord = info;
  // The record carries the task's position in the list, which StartTask set.
  HookRecord.TaskIndex = task.Index;
  {
    THandlerScope scope(this);
    // An exception goes back to the engine, which logs it and leaves the frame unchanged.
    (*handler)(this, &HookRecord);
  }
  // Only Update and StopHook are copied back into the engine's info; other changes the handler
  // makes to the record stay in the record.
  info.Update = HookRecord.Update;
  info.StopHook = HookRecord.StopHook;
}

void TCustomFFConverter::DoPreviewBitmap(TConverterTask& task, const TPreviewInfo& info) {
  std::shared_ptr<const TPreviewBitmapEvent> handler;
  {
    std::lock_guard lock(HandlerMutex);
    handler = PreviewHandler;
  }
  if (!handler) return;
  std::lock_guard lock(PreviewLock);
  PreviewRecord = info;
  PreviewRecord.TaskIndex = task.Index;
  // The scope is pushed inside the event body, on the thread that actually runs the handler, so
  // InHandler holds there, on the main thread when events are dispatched to it.
  RunEvent(TriggerEventInMainThread(), [&] {
    THandlerScope scope(this);
    (*handler)(this, PreviewRecord);
  });
}

void TCustomFFConverter::DoProgress(TConverterTask& task, TProgressInfo& info) {
  std::shared_ptr<const TProgressEvent> handler;
  {
    std::lock_guard lock(HandlerMutex);
    handler = ProgressHandler;
  }
  if (!handler) return;
  std::lock_guard lock(ProgressLock);
  ProgressRecord = info;
  ProgressRecord.TaskIndex = task.Index;
  // PreviewLock and ProgressLock are held while the handler runs, so each kind reaches the host
  // one at a time, even across tasks.
  RunEvent(TriggerEventInMainThread(), [&] {
    THandlerScope scope(this);
    (*handler)(this, &ProgressRecord);
  });
}

void TCustomFFConverter::DoTerminate(TConverterTask& task) {
  // Held for the whole step, so TerminateRecord is written by one task at a time; it is recursive
  // because the StartNextTask below can end a task inline on this thread.
  std::lock_guard terminateLock(TerminateLock);
  std::shared_ptr<const TTerminateEvent> handler;
  {
    std::lock_guard lock(HandlerMutex);
    handler = TerminateHandler;
  }
  bool threaded;
  {
    std::lock_guard lock(StateMutex);
    threaded = Threaded;
  }
  // Without a handler, no notice is sent, but the task is still counted below.
  if (handler) {
    // The record is filled field by field; in threaded mode DeliverTerminate copies it into the
    // delivery thread, so the next task may overwrite it at once.
    TerminateRecord.TaskIndex = task.Index;
    TerminateRecord.Finished = task.Finished;
    TerminateRecord.Exception = task.Exception;
    TerminateRecord.ExceptionMsg = task.Exception ? task.ExceptionMsg : std::string();
    DeliverTerminate(handler, TerminateRecord, threaded, false);
  }
  bool final = false, startNext = false;
  {
    std::lock_guard lock(StateMutex);
    // Every termination is counted, the never-started ones from Stop included.
    ++FinishedCount;
    // With three tasks run one at a time, the first two endings find ToStart above 0 and start the
    // next; the third finds ToStart 0 and FinishedCount 3, so it sends the final notice.
    if (ToStart <= 0) {
      if (FinishedCount == static_cast<int>(Tasks.size())) {
        AllTerminated = true;
        final = true;
      }
    } else {
      // Only the threaded mode starts the next task from here; the synchronous loop in StartTask
      // starts the next one itself.
      startNext = threaded;
    }
  }
  // The final notice carries task index -1 and Finished true.
  if (final && handler) DeliverTerminate(handler, TTerminateInfo{-1, true, false, std::string()}, threaded, true);
  // A costly task that ended may leave room for several cheap ones.
  if (startNext)
    while (StartNextTask()) {
    }
}

void TCustomFFConverter::DeliverTerminate(const std::shared_ptr<const TTerminateEvent>& handler,
                                          const TTerminateInfo& info, bool threaded, bool final) {
  // The handler pointer is captured, so it stays alive on the delivery thread even if the host
  // clears or replaces it.
  const auto call = [this, handler](const TTerminateInfo& record) {
    try {
      (*handler)(this, record);
    } catch (const std::exception& e) {
      LogQuietly(this, llError, std::string("Error occurs OnTerminate: ") + e.what());
    }
  };
  // Synchronous notices run inside a handler scope, so Stop called from them does not wait;
  // threaded notices have no scope, and Stop(true) there does wait.
  if (!threaded) {
    THandlerScope scope(this);
    call(info);
    return;
  }
  // The count goes up before the thread is spawned, so a final notice spawned later cannot miss a
  // task notice that is still on its way.
  if (!final) {
    std::lock_guard lock(NoticeMutex);
    ++PendingNotices;
  }
  // `info` is captured by value, so the delivery thread keeps its own copy of the record.
  auto deliver = [this, call, info, final] {
    if (final) {
      // The final notice comes last: after every task's own notice has been handled.
      std::unique_lock lock(NoticeMutex);
      // Each task notice decrements the count and signals, so this wakes once the count has
      // returned to zero.
      NoticesDelivered.wait(lock, [this] { return PendingNotices == 0; });
    }
    call(info);
    if (!final) {
      std::lock_guard lock(NoticeMutex);
      --PendingNotices;
      NoticesDelivered.notify_all();
    }
  };
  try {
    // Each notice gets its own thread, so the caller, often a worker finishing its job, does not
    // wait for the host's handler.
    Spawn<TDoTerminateThread>(deliver);
  } catch (const std::system_error&) {
    // When no thread can be created, the notice is delivered in the calling thread.
    deliver();
  }
}

// --- threads -------------------------------------------------------------------------------

template <class TThread>
void TCustomFFConverter::Spawn(std::function<void()> body) {
  // Each spawn first joins the threads that have already ended, so finished threads do not pile up
  // in the list.
  ReapThreads();
  auto slot = std::make_unique<TThread>();
  TComponentThread* raw = slot.get();
  // The lock covers both creating the thread and adding its slot, so ReapThreads cannot find a
  // finished thread before its slot is in the list; `raw` stays valid until ReapThreads joins and
  // frees it.
  std::lock_guard lock(ThreadsMutex);
  // If std::thread throws system_error, the slot is freed and the exception reaches the caller;
  // every caller here catches it.
  raw->Thread = std::thread([raw, body = std::move(body)]() mutable {
    body();
    // What the body holds (possibly the last reference to a task) goes before the thread counts
    // as done, so joining it never waits for long.
    body = nullptr;
    raw->Done = true;
  });
  Threads.push_back(std::move(slot));
}

void TCustomFFConverter::ReapThreads() {
  // Finished threads are moved out under the lock and joined after it is released, so a slow join
  // does not block Spawn.
  std::list<std::unique_ptr<TComponentThread>> finished;
  {
    std::lock_guard lock(ThreadsMutex);
    for (auto it = Threads.begin(); it != Threads.end();) {
      const auto next = std::next(it);
      // A thread never joins itself, as std::thread::join would refuse.
      if ((*it)->Done && (*it)->Thread.get_id() != std::this_thread::get_id())
        finished.splice(finished.end(), Threads, it);
      it = next;
    }
  }
  for (auto& t : finished) t->Thread.join();
}
