#include "conversion/run/ConversionRun.h"

#include "conversion/run/OptionBuilder.h"

#include "media/FFUtils.h"
#include "platform/Files.h"

#include <cerrno>

#include <memory>
#include <set>

bool PriorityFromSetting(int setting, TTaskPriority& priority) {
  switch (setting) {
    case 0: priority = TTaskPriority::tpIdle; return true;
    case 1: priority = TTaskPriority::tpNormal; return true;
    case 2: priority = TTaskPriority::tpLower; return true;
    case 3: priority = TTaskPriority::tpLowest; return true;
    default: return false;
  }
}

std::string ReasonWithoutFileName(const std::string& path, const std::string& reason) {
  const std::string why = reason.rfind(path + ": ", 0) == 0 ? reason.substr(path.size() + 2) : reason;
  return why.empty() ? std::string("the file cannot be opened") : why;
}

namespace {

std::string CannotConvert(const std::string& path, const std::string& reason) {
  return "Cannot convert \"" + path + "\": " + ReasonWithoutFileName(path, reason);
}

// Why a job would give a file with no stream at all; empty when it takes picture or sound.
std::string NothingToTake(const TOutputOptions& options, TCustomAVProbe& probe) {
  const bool picture = probe.VideoStreamCount() > 0, sound = probe.AudioStreamCount() > 0;
  if ((picture && !options.DisableVideo) || (sound && !options.DisableAudio)) return "";
  if (picture && !sound) return "it has no sound, and the format takes only sound";
  if (sound && !picture) return "it has no picture, and the format takes only pictures";
  return "it has neither picture nor sound";
}

// Removes the empty file that holds a job's output name unless the job was queued.
struct TNameHolder {
  std::string Path;
  ~TNameHolder() {
    if (!Path.empty()) RemoveFile(Path);
  }
};

// Closes the converter's probe however the job's preparation ends.
struct TProbeCloser {
  TCustomAVProbe& Probe;
  ~TProbeCloser() { Probe.Close(); }
};

}  // namespace

int TConversionRun::Prepare(const std::vector<TRunJob>& rows, TRunErrorPolicy policy) {
  TTaskPriority priority;
  if (PriorityFromSetting(FSettings.Priority(), priority)) FConverter.SetThreadPriority(priority);

  FTaskRows.clear();
  FTaskJobs.clear();
  FTaskOutputs.clear();
  FTaskFinished.clear();
  FFailures.clear();
  FNames.Clear();

  bool anyTicked = false;
  for (const TRunJob& row : rows) anyTicked = anyTicked || (row.Ticked && row.Record != nullptr);
  if (!anyTicked) {
    FPrompts.Warning("Warning", "Please select a file by clicking the check box!");
    return 0;
  }
  FConverter.ClearTasks();
  // A damaged format store or setting is the same for every job: it is said once per run.
  auto said = std::make_shared<std::set<std::string>>();
  FJobPrompts = FPrompts;
  FJobPrompts.OnWarning = [said, prompts = FPrompts](const std::string& caption, const std::string& text) {
    if (said->insert(caption + '\n' + text).second) prompts.Warning(caption, text);
  };
  try {
    PrepareTasks(rows, policy);
  } catch (...) {
    DiscardPrepared();
    throw;
  }
  return static_cast<int>(FTaskRows.size());
}

// The tasks queued before the failing job go, and so do the empty files that hold their
// names; otherwise they would stay on disk and push the next run's names along.
void TConversionRun::DiscardPrepared() {
  FConverter.ClearTasks();
  DiscardUnfinished();
  FTaskRows.clear();
  FTaskJobs.clear();
  FTaskOutputs.clear();
  FTaskFinished.clear();
}

void TConversionRun::TaskEnded(const TTerminateInfo& info) {
  if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(FTaskOutputs.size())) return;
  FTaskFinished[info.TaskIndex] = info.Finished;
  if (!info.Finished) RemoveFile(FTaskOutputs[info.TaskIndex]);
}

void TConversionRun::DiscardUnfinished() {
  for (size_t task = 0; task < FTaskOutputs.size(); ++task)
    if (!FTaskFinished[task]) RemoveFile(FTaskOutputs[task]);
}

void TConversionRun::PrepareTasks(const std::vector<TRunJob>& rows, TRunErrorPolicy policy) {
  for (int rowIndex = 0; rowIndex < static_cast<int>(rows.size()); ++rowIndex) {
    const TRunJob& row = rows[rowIndex];
    if (!row.Ticked || row.Record == nullptr) continue;
    TlvFilesRecord& job = *row.Record;
    const auto fail = [&](const std::string& message) {
      if (policy == TRunErrorPolicy::epAbandon) throw EConversionRunError(message);
      FFailures.push_back({rowIndex, message});
    };

    TInputOptions input;
    input.FileName = job.SourcePath;
    TCustomAVProbe& probe = FConverter.AVProbe();
    TProbeCloser closer{probe};
    if (!probe.LoadFile(job.SourcePath)) {
      fail(CannotConvert(job.SourcePath, probe.LastErrorMessage()));
      continue;
    }
    if (OnProbeOpened) OnProbeOpened(&probe);
    input.FileFormat = probe.InputFormatName();
    if (job.TrimStart >= 0) input.TimeStart = job.TrimStart;

    const int code = FSettings.FormatCode();
    std::string output;
    if (FOutputOverride.empty()) {
      output = MakeOutputFileName(FSettings, job.SourcePath, "." + StoreHolding(FFormats, code).FileExt(code), &FNames,
                                  FJobPrompts);
    } else if (const int error = CreateFileExclusive(FOutputOverride); error != 0) {
      fail(CannotConvert(job.SourcePath, error == EEXIST ? "\"" + FOutputOverride + "\" already exists"
                                                         : FOutputOverride + ": " + ErrorCodeText(-error)));  // the libraries' codes are -errno
      continue;
    } else {
      output = FOutputOverride;
    }
    TNameHolder holder{output};
    const TUserFormatSection section(FSettings.Ini(), code);
    job.ZoomMode = FZoomOverride.empty() ? section.ConversionValue(ProfileKey::paraZoom) : FZoomOverride;

    TOutputOptions options;
    options.FileName = output;
    if (job.IsCropped()) {
      options.CropTop = job.CropTop;
      options.CropBottom = job.CropBottom;
      options.CropLeft = job.CropLeft;
      options.CropRight = job.CropRight;
    }
    // The trimmed length is honoured, so a trimmed job does not run to the source's end.
    if (job.TrimLength > 0) options.TimeLength = job.TrimLength;
    BuildOutputOptions(job, code, options, probe, input, FSettings, FFormats, FJobPrompts);
    if (const std::string why = NothingToTake(options, probe); !why.empty()) {
      fail(CannotConvert(job.SourcePath, why));
      continue;
    }

    const int task = FConverter.AddTask(input.FileName, input);
    if (task < 0) {
      fail(CannotConvert(job.SourcePath, FConverter.LastErrorMessage()));
      continue;
    }
    options.CustomHook = job.NeedsCustomHook();
    // A task without output ends with an error when its turn comes, which its termination
    // reports; the run goes on with the next job.
    FConverter.SetOutputFile(task, output, options);
    FTaskRows.push_back(rowIndex);
    FTaskJobs.push_back(&job);
    FTaskOutputs.push_back(output);
    FTaskFinished.push_back(false);
    holder.Path.clear();
  }
}

int TConversionRun::RowOfTask(int task) const {
  return task >= 0 && task < static_cast<int>(FTaskRows.size()) ? FTaskRows[task] : -1;
}

TlvFilesRecord* TConversionRun::JobOfTask(int task) const {
  return task >= 0 && task < static_cast<int>(FTaskJobs.size()) ? FTaskJobs[task] : nullptr;
}

const std::string& TConversionRun::OutputFileOfTask(int task) const {
  static const std::string none;
  return task >= 0 && task < static_cast<int>(FTaskOutputs.size()) ? FTaskOutputs[task] : none;
}
