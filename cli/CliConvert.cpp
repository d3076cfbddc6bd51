#include "cli/CliConvert.h"

#include "cli/CliProgress.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <system_error>

#include "conversion/hook/ConverterHook.h"
#include "conversion/run/ConversionRun.h"
#include "conversion/run/OptionBuilder.h"
#include "conversion/run/ProgressTexts.h"
#include "media/FFUtils.h"
#include "media/FFmpegLogger.h"
#include "media/MainThreadDispatcher.h"
#include "profiles/model/FormatCatalogue.h"
#include "profiles/model/ParameterEditors.h"
#include "platform/Platform.h"
#include "settings/GlobalObject.h"

namespace fs = std::filesystem;

namespace {

// The first of Ctrl-C, SIGTERM and SIGHUP (the terminal closed) that arrived; 0 for none.
// Each of them, and a second one, stops the run the same way: the running jobs stop within
// half a second and every output of the run that is not complete is removed.
std::atomic<int> StopSignal{0};

extern "C" void OnStopSignal(int number) {
  int none = 0;
  StopSignal.compare_exchange_strong(none, number);
}

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handlers for the life of the run; SIGPIPE is ignored so a reader that went away
// (`ondrel-convert ... | head -n1`) ends no conversion: the failed write is reported instead.
class TSignalScope {
 public:
  TSignalScope() {
    StopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &action, &FPrevious[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &FPreviousPipe);
  }
  ~TSignalScope() {
    for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &FPrevious[i], nullptr);
    sigaction(SIGPIPE, &FPreviousPipe, nullptr);
  }
  TSignalScope(const TSignalScope&) = delete;
  TSignalScope& operator=(const TSignalScope&) = delete;

 private:
  struct sigaction FPrevious[std::size(StopSignals)] {};
  struct sigaction FPreviousPipe {};
};

// The shell's convention for a program ended by a signal.
int SignalExitStatus() { return 128 + StopSignal.load(); }

void Error(const std::string& text) { std::fprintf(stderr, "ondrel-convert: %s\n", text.c_str()); }

// Warnings go to stderr; the frame-size question is answered from the command line.
TRunPrompts CliPrompts(bool yes, bool quiet) {
  TRunPrompts prompts;
  prompts.OnWarning = [quiet](const std::string& caption, const std::string& text) {
    if (!quiet) Error(caption + ": " + text);
  };
  prompts.OnQuestion = [yes, quiet](const std::string& caption, const std::string& text) {
    if (!quiet) Error(caption + ": " + text + (yes ? " Yes (--yes)" : " No (see --yes)"));
    return yes;
  };
  return prompts;
}

// The settings are read from a private copy, so the command-line choices (format, folder,
// zoom) apply to this run only and the user's settings file stays as it is.
class TSettingsCopy {
 public:
  ~TSettingsCopy() {
    std::error_code ec;
    if (!FFolder.empty()) fs::remove_all(FFolder, ec);
  }
  bool Make(const std::string& original, std::string& error) {
    RemoveOrphans();
    std::string pattern =
        (fs::temp_directory_path() / ("ondrel-convert-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot create a temporary folder";
      return false;
    }
    FFolder = pattern;
    FFile = (fs::path(FFolder) / SettingsFileName).string();
    std::error_code ec;
    // A settings file that cannot be read (a folder, no permission) counts as missing: every
    // key then has its default, as for the desktop program.
    if (fs::is_regular_file(original, ec)) fs::copy_file(original, FFile, ec);
    return true;
  }
  const std::string& File() const { return FFile; }

 private:
  // A run killed outright (SIGKILL, a power cut) leaves its copy behind; the folder's name
  // holds the process id, so the next run removes the copies of processes that are gone.
  static void RemoveOrphans() {
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::temp_directory_path(ec), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("ondrel-convert-", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 15, nullptr, 10);
      std::error_code removeError;
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), removeError);
    }
  }

  std::string FFolder;
  std::string FFile;
};

// Warnings come from the jobs' threads; the main thread prints them between progress lines.
class TWarningQueue {
 public:
  void Add(const std::string& text) {
    std::lock_guard lock(FMutex);
    FTexts.push_back(text);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(FMutex);
    return std::exchange(FTexts, {});
  }

 private:
  std::mutex FMutex;
  std::vector<std::string> FTexts;
};

// The output folder in effect must be usable before any job starts; otherwise every job would
// fail one after the other with the same reason.
bool PrepareOutputFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!IsDirectoryWritable(folder)) {
    error = "the output folder \"" + folder + "\" cannot be written";
    return false;
  }
  return true;
}

}  // namespace

int RunCliConversion(const TCliOptions& o) {
  const TSignalScope signalScope;
  const TGlobalObject global;

  TSettingsCopy copy;
  std::string error;
  if (!copy.Make(global.SettingsFile(), error)) {
    Error(error);
    return 1;
  }
  TSettingsStore settings(copy.File());
  TFormatStore formats(global.FormatStoreFile());
  if (o.FormatCode) settings.SetCurrentFormat(FormatCaptionOf(*o.FormatCode), *o.FormatCode);
  if (o.OutputDir) settings.SetOutPutDir(*o.OutputDir);
  // Into the private copy only: the user's own settings never see them.
  {
    const int code = settings.FormatCode();
    std::vector<std::pair<std::string, std::string>> overrides = o.Overrides;
    if (!FormatEncoderOverrides(o, StoreHolding(formats, code), code, overrides, error)) {
      Error(error);
      return 2;
    }
    StoreFormatOverrides(settings.Ini(), StoreHolding(formats, code), code, overrides);
  }
  // With -o the output's own folder counts, which opening the file tests.
  if (!o.OutputFile && !PrepareOutputFolder(settings.OutPutDir(), error)) {
    // A folder asked for on the command line must be the one; a stored one that went away is
    // replaced as the desktop program replaces it.
    if (o.OutputDir) {
      Error(error);
      return 1;
    }
    const std::string usable = UsableOutputFolder();
    Error(error + "; converting into \"" + usable + "\" instead");
    settings.SetOutPutDir(usable);  // the private copy
    if (!PrepareOutputFolder(usable, error)) {
      Error(error);
      return 1;
    }
  }

  TFFConverter converter;
  if (!converter.LoadLibraries(MediaLibraryFolder())) {
    Error(converter.LastErrorMessage());
    return 1;
  }
  // Without --log-level the engine's own warnings (a source that ends early, a setting that
  // has no effect) still reach the user, between the progress lines.
  TWarningQueue warnings;
  if (!o.LogLevel && !o.Quiet) {
    TFFLogger& logger = TFFLogger::Instance();
    logger.SetTriggerEventInMainThread(false);
    // The libraries' own chatter (their lines come from the logger itself) stays for --log-level.
    logger.SetOnLog([&warnings, &logger](void* sender, uint32_t, TLogLevel level, const std::string& msg) {
      // Errors reach the user as the failed job's reason; warnings have no other way.
      if (sender != &logger && level == llWarning) warnings.Add(msg);
    });
  }
  struct TLogReset {
    ~TLogReset() { TFFLogger::Instance().SetOnLog(nullptr); }
  } logReset;
  if (o.LogLevel) {
    TFFLogger& logger = TFFLogger::Instance();
    logger.SetTriggerEventInMainThread(false);
    logger.SetOnLog([](void*, uint32_t, TLogLevel, const std::string& msg) { std::fprintf(stderr, "%s\n", msg.c_str()); });
    logger.InstallLibraryHook();
    logger.SetLevelFromText(*o.LogLevel);
  }
  TQueueDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  struct TDispatcherReset {
    ~TDispatcherReset() { SetMainThreadDispatcher(nullptr); }
  } dispatcherReset;
  converter.SetTriggerEventInMainThread(true);

  std::vector<std::unique_ptr<TlvFilesRecord>> jobs;
  std::vector<TRunJob> rows;
  for (const std::string& file : o.Files) {
    auto job = std::make_unique<TlvFilesRecord>();
    job->SourcePath = file;
    job->TrimStart = o.TrimStart;
    job->TrimLength = o.TrimLength;
    job->CropTop = o.CropTop;
    job->CropBottom = o.CropBottom;
    job->CropLeft = o.CropLeft;
    job->CropRight = o.CropRight;
    job->Brightness = o.Brightness;
    job->Contrast = o.Contrast;
    job->Saturation = o.Saturation;
    job->Exposure = o.Exposure;
    job->Watermarks = o.Items;
    rows.push_back({job.get(), true});
    jobs.push_back(std::move(job));
  }

  TConversionRun run(converter, settings, formats, CliPrompts(o.Yes, o.Quiet));
  // Not written into the settings copy: a stored zoom would make the format count as set up
  // by the user, and its other parameters would lose the format's defaults.
  if (o.Zoom) run.SetZoomOverride(*o.Zoom);
  if (o.OutputFile) run.SetOutputFileOverride(*o.OutputFile);
  // The headless converter does not read the desktop program's choice: --jobs or automatic.
  run.SetSimultaneousOverride(o.Jobs);
  int taskCount = 0;
  try {
    taskCount = run.Prepare(rows, TRunErrorPolicy::epSkip);
  } catch (const std::exception& e) {
    // A setting the builder cannot use (a volume that is not a number) stops the whole run.
    Error(e.what());
    converter.ClearTasks();
    return 1;
  }
  if (StopSignal) {
    converter.ClearTasks();
    run.DiscardUnfinished();
    return SignalExitStatus();
  }
  const TProgressStyle style =
      o.Progress == "json" ? TProgressStyle::psJson : o.Quiet ? TProgressStyle::psNone : TProgressStyle::psLine;
  TCliProgress progress(style, taskCount);
  {
    std::vector<const TlvFilesRecord*> taskJobs;
    for (int task = 0; task < taskCount; ++task) taskJobs.push_back(run.JobOfTask(task));
    progress.SetJobs(taskJobs, run.ExpectedDurations());
  }
  for (const TRunFailure& failure : run.Failures()) {
    Error(failure.Message);
    progress.JobEnded(-1, rows[failure.Row].Record->SourcePath, TJobOutcome::joFailed, failure.Message);
  }
  if (taskCount == 0) {
    progress.Summary();
    return 1;
  }
  bool allDone = false;
  converter.SetOnProgress([&](TCustomFFConverter*, PProgressInfo info) {
    if (info->TaskIndex >= 0) progress.Update(*info);
  });
  const auto taskEnded = [&](const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      allDone = true;
      return;
    }
    progress.Break();
    run.TaskEnded(info);
    const TlvFilesRecord* job = run.JobOfTask(info.TaskIndex);
    const std::string& output = run.OutputFileOfTask(info.TaskIndex);
    const std::string source = job ? job->SourcePath : output;
    if (info.Finished) {
      progress.JobEnded(info.TaskIndex, source, TJobOutcome::joConverted, output);
    } else {
      const std::string reason = info.ExceptionMsg.empty() ? "stopped" : info.ExceptionMsg;
      Error(source + ": " + reason);
      progress.JobEnded(info.TaskIndex, source, info.Exception ? TJobOutcome::joFailed : TJobOutcome::joStopped, reason);
    }
  };
  // Task notices may come from threads of their own; the state above belongs to this thread.
  converter.SetOnTerminate([&taskEnded](TCustomFFConverter*, const TTerminateInfo& notice) {
    RunEvent(true, [&taskEnded, &notice] { taskEnded(notice); });
  });

  converter.SetOnCustomHook(MakeConverterHook([&run](int task) -> const TlvFilesRecord* { return run.JobOfTask(task); }));

  run.Start();
  bool stopping = false;
  const auto sayWarnings = [&] {
    for (const std::string& warning : warnings.Take()) {
      progress.Break();
      Error(warning);
    }
  };
  while (!allDone) {
    dispatcher.pumpFor(std::chrono::milliseconds(50));
    sayWarnings();
    if (StopSignal && !stopping) {
      stopping = true;
      converter.Stop(false);
    }
  }
  sayWarnings();
  converter.ClearTasks();
  progress.Summary();
  if (stopping) return SignalExitStatus();
  return progress.Failed() + progress.Stopped() > 0 ? 1 : 0;
}
