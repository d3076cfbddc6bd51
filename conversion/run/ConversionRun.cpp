#include "conversion/run/ConversionRun.h"

#include "conversion/run/OptionBuilder.h"
#include "conversion/run/ProgressTexts.h"
#include "conversion/run/StreamCopyCheck.h"

#include "media/FFUtils.h"
#include "media/TextUtils.h"
#include "platform/Files.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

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

std::string CannotConvert(const std::string& path, const std::string& reason) {
  return "Cannot convert \"" + path + "\": " + ReasonWithoutFileName(path, reason);
}

namespace {

// Why a job would give a file with no stream at all; empty when it takes picture or sound.
std::string NothingToTake(const TOutputOptions& options, TCustomAVProbe& probe) {
  const bool picture = probe.VideoStreamCount() > 0, sound = probe.AudioStreamCount() > 0;
  if ((picture && !options.DisableVideo) || (sound && !options.DisableAudio)) return "";
  if (picture && !sound) return "it has no sound, and the format takes only sound";
  if (sound && !picture) return "it has no picture, and the format takes only pictures";
  return "it has neither picture nor sound";
}

// What the automatic choice needs to know of a job about to be queued.
TJobLoad LoadOf(const TOutputOptions& options, TCustomAVProbe& probe) {
  TJobLoad load;
  load.Picture = !options.DisableVideo && probe.VideoStreamCount() > 0;
  if (!load.Picture) return load;
  load.VideoCodec = options.VideoCodec;
  int width = 0, height = 0;
  if (std::sscanf(options.FrameSize.c_str(), "%dx%d", &width, &height) != 2) {
    TVideoStreamInfo video;
    if (probe.GetVideoStreamInfo(-1, video)) width = video.Width, height = video.Height;
  }
  load.Width = std::max(width, 0);
  load.Height = std::max(height, 0);
  return load;
}

// The job's length as its source tells, less what its trim leaves out; 0 when unknown.
int64_t ProbedDuration(const TlvFilesRecord& job, TCustomAVProbe& probe) {
  if (const int64_t expected = ExpectedJobDuration(job); expected > 0) return expected;
  TFileStreamInfo info;
  if (!probe.GetFileStreamInfo(info) || info.Duration <= 0) return 0;
  return std::max<int64_t>(info.Duration - std::max<int64_t>(job.TrimStart, 0), 0);
}

}  // namespace

int JobCost(const TJobLoad& job) {
  if (!job.Picture) return 1;
  const bool large = int64_t{job.Width} * job.Height >= int64_t{1280} * 720;
  if (!large) return 4;
  const std::string codec = LowerCase(job.VideoCodec);
  const bool avc = codec.find("264") != std::string::npos || codec.find("265") != std::string::npos ||
                   codec.find("hevc") != std::string::npos;
  return avc ? 32 : 8;
}

namespace {

// Removes the empty file that holds a job's output name unless the job was queued.
struct TNameHolder {
  std::string Path;
  ~TNameHolder() {
    if (!Path.empty()) RemoveFile(Path);
  }
};

}  // namespace

int SimultaneousJobCount(int setting, int cores, const std::vector<TJobLoad>& jobs) {
  const int most = std::clamp(static_cast<int>(jobs.size()), 1, MaxSimultaneousJobs);
  if (setting >= 1 && setting <= MaxSimultaneousJobs) return std::min(setting, most);
  int cheapest = INT32_MAX;
  for (const TJobLoad& job : jobs) cheapest = std::min(cheapest, JobCost(job));
  return std::clamp(std::max(cores, 1) * 4 / cheapest, 1, most);
}

void TBatchProgress::Reset(std::vector<int64_t> expected) {
  FJobs.assign(expected.size(), TJob{});
  for (size_t i = 0; i < expected.size(); ++i) FJobs[i].Expected = std::max<int64_t>(expected[i], 0);
  FEnded = 0;
}

void TBatchProgress::Report(int task, int64_t done, int64_t total) {
  if (task < 0 || task >= Count() || FJobs[task].Ended) return;
  TJob& job = FJobs[task];
  if (total > 0) job.Reported = total;
  job.Done = std::max<int64_t>(done, 0);
}

void TBatchProgress::Ended(int task) {
  if (task < 0 || task >= Count() || FJobs[task].Ended) return;
  FJobs[task].Ended = true;
  ++FEnded;
}

bool TBatchProgress::HasEnded(int task) const { return task >= 0 && task < Count() && FJobs[task].Ended; }

int TBatchProgress::Oldest() const {
  for (int task = 0; task < Count(); ++task)
    if (!FJobs[task].Ended) return task;
  return -1;
}

int64_t TBatchProgress::Done() const {
  int64_t done = 0;
  for (const TJob& job : FJobs)
    if (job.Length() > 0) done += job.Ended ? job.Length() : std::min(job.Done, job.Length());
  return done;
}

int64_t TBatchProgress::Total() const {
  int64_t total = 0;
  for (const TJob& job : FJobs) total += job.Length();
  return total;
}

int TBatchProgress::Percent() const {
  if (FJobs.empty()) return 0;
  int known = 0;
  for (const TJob& job : FJobs) known += job.Length() > 0;
  if (known == 0) return FEnded * 100 / Count();
  // A job of unknown length is as long as the average known one: done when it has ended.
  const double average = static_cast<double>(Total()) / known;
  double done = static_cast<double>(Done()), total = static_cast<double>(Total());
  for (const TJob& job : FJobs)
    if (job.Length() <= 0) {
      total += average;
      if (job.Ended) done += average;
    }
  return std::clamp(static_cast<int>(done * 100 / total), 0, 100);
}

int TConversionRun::Prepare(const std::vector<TRunJob>& rows, TRunErrorPolicy policy) {
  TTaskPriority priority;
  if (PriorityFromSetting(FSettings.Priority(), priority)) FConverter.SetThreadPriority(priority);

  FTaskRows.clear();
  FTaskJobs.clear();
  FTaskOutputs.clear();
  FTaskFinished.clear();
  FTaskDurations.clear();
  FTaskLoads.clear();
  FFailures.clear();
  FNames.Clear();
  FSimultaneous = 1;
  FCapacity = 0;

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
  // Each source is opened here already: the converter opens it again only when its job starts.
  struct TOpenAtStart {
    TCustomFFConverter& Converter;
    const bool Before = Converter.OpenTasksAtStart();
    ~TOpenAtStart() { Converter.SetOpenTasksAtStart(Before); }
  } openAtStart{FConverter};
  FConverter.SetOpenTasksAtStart(true);
  try {
    // Every job whose streams cannot be kept as they are is said at once, before any is queued.
    PrepareTasks(SetAsideUnfitCopies(rows, policy, FConverter.AVProbe(), FSettings, FFormats, FOutputOverride, FFailures),
                 policy);
  } catch (...) {
    DiscardPrepared();
    throw;
  }
  const int setting = FSimultaneousOverride >= 0 ? FSimultaneousOverride : FSettings.SimultaneousJobs();
  const int cores = Platform().ProcessorCount();
  FSimultaneous = SimultaneousJobCount(setting, cores, FTaskLoads);
  // Automatic: each job's cost decides which run together, so a large H.264 job runs alone
  // while the sound jobs of the same batch run side by side.
  FCapacity = setting >= 1 && setting <= MaxSimultaneousJobs ? 0 : std::max(cores, 1) * 4;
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
  FTaskDurations.clear();
  FTaskLoads.clear();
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

    const TJobLoad load = LoadOf(options, probe);
    const int64_t duration = ProbedDuration(job, probe);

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
    FTaskDurations.push_back(duration);
    FTaskLoads.push_back(load);
    holder.Path.clear();
  }
}

void TConversionRun::Start() {
  std::vector<int> costs;
  if (FCapacity > 0)
    for (const TJobLoad& load : FTaskLoads) costs.push_back(JobCost(load));
  FConverter.SetTaskCosts(std::move(costs), FCapacity);
  FConverter.StartTask(FSimultaneous);
}

int TConversionRun::RowOfTask(int task) const {
  return task >= 0 && task < static_cast<int>(FTaskRows.size()) ? FTaskRows[task] : -1;
}

TlvFilesRecord* TConversionRun::JobOfTask(int task) const {
  return task >= 0 && task < static_cast<int>(FTaskJobs.size()) ? FTaskJobs[task] : nullptr;
}

int64_t TConversionRun::ExpectedDurationOfTask(int task) const {
  return task >= 0 && task < static_cast<int>(FTaskDurations.size()) ? FTaskDurations[task] : 0;
}

const std::string& TConversionRun::OutputFileOfTask(int task) const {
  static const std::string none;
  return task >= 0 && task < static_cast<int>(FTaskOutputs.size()) ? FTaskOutputs[task] : none;
}
