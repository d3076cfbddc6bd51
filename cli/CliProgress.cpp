/*
 * Turns the conversion engine's progress reports into what ondrel-convert prints. TCliProgress
 * keeps one TTask per job and feeds each report's done and total microseconds to a TBatchProgress,
 * which gives the batch's share, total and oldest running job. In line style ShowLine draws the
 * batch on stderr; in JSON style each report becomes one object on stdout. The caller gives the
 * jobs with SetJobs before the first Update, calls JobEnded as each job finishes and ends with
 * Summary. The free functions build the text, so tests can check it without a run.
 */
#include "cli/CliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "conversion/run/ProgressTexts.h"
#include "media/FFUtils.h"

namespace {

// The converted files' names (or the JSON events) go to stdout for scripts. When nobody reads
// them any more the jobs go on; the failure is said once.
void WriteStdout(const std::string& line) {
  // Static across calls, so the error is printed at most once per process, while later lines are
  // still tried.
  static bool reported = false;
  if ((std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) && !reported) {
    reported = true;
    std::fprintf(stderr, "ondrel-convert: cannot write to standard output: %s\n", std::strerror(errno));
  }
}

// Measures stderr because that is where the line is drawn; 80 when stderr is not a terminal or
// reports no width.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Drops the fraction: 1,999,999 µs shows as one second.
std::string Clock(int64_t microseconds) { return FormatClock(microseconds / 1000000); }

// Cuts `text` to `width` characters (not bytes), the last one an ellipsis when cut.
std::string FitText(const std::string& text, size_t width) {
  size_t characters = 0;
  // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
  // once.
  for (const unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters <= width) return text;
  if (width == 0) return "";
  std::string cut;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Stops at the lead byte of character number `width`, so the multi-byte characters that are
    // kept stay whole. Example: "abcdef" at width 4 keeps "abc", and the ellipsis makes it 4
    // characters.
    if ((c & 0xC0) != 0x80 && ++kept > width - 1) break;
    cut += text[i];
  }
  return cut + "\u2026";
}

const char* OutcomeName(TJobOutcome outcome) {
  switch (outcome) {
    case TJobOutcome::joConverted: return "converted";
    case TJobOutcome::joFailed: return "failed";
    default: return "stopped";
  }
}

std::string Number(double value) {
  // JSON has no literal for NaN or infinity, so those are written as null.
  return std::isfinite(value) ? Format("%.2f", value) : std::string("null");
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += Format("\\u%04x", c);
        else out += ch;
    }
  }
  return out + "\"";
}

std::string ProgressLineText(int task, int count, const std::string& name, const TProgressFigures& f, int columns,
                             int others) {
  // An unknown total shows as "?"; times are whole seconds.
  std::string stats = Format(" %3d%% %s / %s", f.Percent, Clock(f.Done).c_str(), f.Total > 0 ? Clock(f.Total).c_str() : "?");
  if (f.Fps > 0) stats += Format("  %d fps", f.Fps);
  stats += Format("  %.1fx  %s", f.Speed, FormatByteSize(f.Size).c_str());
  // Rounded up, so a job with 0.2 s left shows one second and not zero.
  if (f.EtaSeconds >= 0) stats += "  ETA " + FormatClock(static_cast<int64_t>(std::ceil(f.EtaSeconds)));
  const std::string number = Format("[%d/%d] ", task + 1, count);
  // The count of the other jobs stays when a long name is cut.
  const std::string more = others > 0 ? Format(" (+%d)", others) : std::string();
  // The last column stays free: a terminal that wraps there would break the redrawn line.
  const size_t width = static_cast<size_t>(std::max(columns, 20)) - 1;
  // When the number, count and figures fill the width alone, the name is dropped and the whole
  // line is cut instead.
  if (number.size() + more.size() + stats.size() >= width) return FitText(number + more + stats, width);
  // The name gets what is left. Example: width 79, "[1/3] " 6, " (+2)" 5 and figures 50 leave 18
  // characters.
  return number + FitText(name, width - number.size() - more.size() - stats.size()) + more + stats;
}

std::string ProgressJson(int task, int count, const std::string& source, const TProgressFigures& f) {
  // The task is 1-based; times are in seconds with two decimals, and total and eta are null when
  // unknown.
  return Format("{\"event\":\"progress\",\"task\":%d,\"tasks\":%d,\"source\":%s,\"percent\":%d,\"time\":%s,"
                "\"total\":%s,\"fps\":%d,\"speed\":%s,\"size\":%lld,\"eta\":%s}",
                task + 1, count, JsonString(source).c_str(), f.Percent, Number(f.Done / 1e6).c_str(),
                f.Total > 0 ? Number(f.Total / 1e6).c_str() : "null", f.Fps, Number(f.Speed).c_str(),
                static_cast<long long>(f.Size), f.EtaSeconds >= 0 ? Number(f.EtaSeconds).c_str() : "null");
}

// FTerminal chooses between a line redrawn in place and a printed line per tenth.
TCliProgress::TCliProgress(TProgressStyle style, int taskCount)
    : FStyle(style), FTerminal(isatty(STDERR_FILENO) == 1), FCount(taskCount), FRunStarted(std::chrono::steady_clock::now()) {}

void TCliProgress::SetJobs(const std::vector<const TlvFilesRecord*>& jobs, const std::vector<int64_t>& expected) {
  // A null job keeps an empty task with Expected 0.
  FTasks.assign(jobs.size(), TTask{});
  for (size_t t = 0; t < jobs.size(); ++t) {
    if (jobs[t] == nullptr) continue;
    FTasks[t].Source = jobs[t]->SourcePath;
    FTasks[t].Name = std::filesystem::path(jobs[t]->SourcePath).filename().string();
    FTasks[t].Expected = ExpectedJobDuration(*jobs[t]);
  }
  // The run's lengths already put a trim before what the source's length says.
  std::vector<int64_t> lengths = expected;
  // Pads with 0 (unknown), or cuts, so there is exactly one length per job.
  lengths.resize(jobs.size(), 0);
  FBatch.Reset(std::move(lengths));
  // -1 makes the first report print a line when stderr is not a terminal.
  FLastStep = FLastShownTask = -1;
}

void TCliProgress::Update(const TProgressInfo& info) {
  const int t = info.TaskIndex;
  // Reports that arrive for a job after JobEnded are dropped, so they cannot move the batch back.
  if (FStyle == TProgressStyle::psNone || t < 0 || t >= static_cast<int>(FTasks.size()) || FBatch.HasEnded(t)) return;
  TTask& task = FTasks[t];
  const auto now = std::chrono::steady_clock::now();
  // A job's speed counts from its first report: the jobs of a batch start at different times.
  if (!task.Reported) task.Started = now;
  task.Reported = true;
  task.Fps = info.FPS;
  task.Size = info.TotalSize;
  const int64_t total = std::max<int64_t>(EffectiveTotalDuration(info.TotalDuration, task.Expected), 0);
  const int64_t done = KnownCurrentDuration(info.CurrentDuration);
  FBatch.Report(t, done, total);

  if (FStyle == TProgressStyle::psJson) {
    // Scripts follow each job by its own figures.
    TProgressFigures f;
    // Per job, not per batch. Example: 30 s done 10 s after the job's first report gives speed
    // 3.0; with a 90 s total the ETA is 20 s.
    f.Percent = ProgressPercent(info.CurrentDuration, info.TotalDuration, task.Expected);
    f.Done = done;
    f.Total = total;
    f.Fps = info.FPS;
    f.Size = info.TotalSize;
    const double elapsed = std::chrono::duration<double>(now - task.Started).count();
    // The first report has zero elapsed time, so its speed is 0 and its ETA stays unknown unless
    // the job is already done.
    f.Speed = elapsed > 0 ? f.Done / 1e6 / elapsed : 0;
    if (f.Speed > 0 && f.Total > f.Done) f.EtaSeconds = (f.Total - f.Done) / 1e6 / f.Speed;
    else if (f.Total > 0 && f.Done >= f.Total) f.EtaSeconds = 0;
    WriteStdout(ProgressJson(t, FCount, task.Source, f));
    return;
  }
  ShowLine();
}

// The line tells the batch: the oldest running job by name, how many run beside it, and the
// share, speed and size of the whole run.
void TCliProgress::ShowLine() {
  const int oldest = FBatch.Oldest();
  if (oldest < 0) return;
  TProgressFigures f;
  f.Percent = FBatch.Percent();
  f.Done = FBatch.Done();
  f.Total = FBatch.Total();
  int running = 0, fps = 0;
  bool anyVideo = false;
  for (int t = 0; t < static_cast<int>(FTasks.size()); ++t) {
    // Summed before the skip, so the bytes of jobs that have ended stay in the total.
    f.Size += FTasks[t].Size;
    if (!FTasks[t].Reported || FBatch.HasEnded(t)) continue;
    ++running;
    if (FTasks[t].Fps >= 0) {
      anyVideo = true;
      fps += FTasks[t].Fps;
    }
  }
  // Frames per second are summed only over running jobs that have video; -1 hides them when none
  // has.
  f.Fps = anyVideo ? fps : -1;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FRunStarted).count();
  // Measured from the run's start, not from any job's, so the speed is that of the whole batch.
  f.Speed = elapsed > 0 ? f.Done / 1e6 / elapsed : 0;
  if (f.Speed > 0 && f.Total > f.Done) f.EtaSeconds = (f.Total - f.Done) / 1e6 / f.Speed;
  else if (f.Total > 0 && f.Done >= f.Total) f.EtaSeconds = 0;
  // The named job is not counted among the others, unless it has not reported yet.
  const int others = std::max(running - (FTasks[oldest].Reported ? 1 : 0), 0);
  const std::string& name = FTasks[oldest].Name;

  if (FTerminal) {
    const std::string line = ProgressLineText(oldest, FCount, name, f, TerminalColumns(), others);
    // Clears what a longer line before left on the right.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    // Only set here: a printed line ends with its own line break, so Break has nothing to end.
    FShown = true;
  } else if (f.Percent / 10 != FLastStep || oldest != FLastShownTask) {
    FLastStep = f.Percent / 10;
    FLastShownTask = oldest;
    std::fprintf(stderr, "%s\n", ProgressLineText(oldest, FCount, name, f, 200, others).c_str());
  }
  std::fflush(stderr);
}

void TCliProgress::Break() {
  // A redrawn line has no line break of its own.
  if (FShown) std::fputc('\n', stderr);
  FShown = false;
}

void TCliProgress::JobEnded(int task, const std::string& source, TJobOutcome outcome, const std::string& detail) {
  Break();
  // The counts change before anything is printed, so Converted() and the summary agree with the
  // JSON events.
  FBatch.Ended(task);
  switch (outcome) {
    case TJobOutcome::joConverted: ++FConverted; break;
    case TJobOutcome::joFailed: ++FFailed; break;
    case TJobOutcome::joStopped: ++FStopped; break;
  }
  if (FStyle == TProgressStyle::psJson) {
    WriteStdout(Format("{\"event\":\"job\",\"task\":%d,\"tasks\":%d,\"source\":%s,\"status\":\"%s\",\"%s\":%s}",
                       task + 1, FCount, JsonString(source).c_str(), OutcomeName(outcome),
                       outcome == TJobOutcome::joConverted ? "output" : "message", JsonString(detail).c_str()));
    return;
  }
  // The output's name goes to stdout even in psNone style; failures and stops print nothing here.
  if (outcome == TJobOutcome::joConverted) WriteStdout(detail);
}

void TCliProgress::Summary() {
  Break();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FRunStarted).count();
  if (FStyle == TProgressStyle::psJson) {
    WriteStdout(Format("{\"event\":\"summary\",\"converted\":%d,\"failed\":%d,\"stopped\":%d,\"seconds\":%s}",
                       FConverted, FFailed, FStopped, Number(seconds).c_str()));
    return;
  }
  // JSON is checked first, so a JSON run always ends with a summary object.
  if (FStyle == TProgressStyle::psNone) return;
  std::fprintf(stderr, "%d converted, %d failed, %d stopped in %s\n", FConverted, FFailed, FStopped,
               FormatClock(static_cast<int64_t>(std::lround(seconds))).c_str());
}
