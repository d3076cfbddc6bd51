// Real runs of generated clips through the converter, the run and the progress window, with
// a recording main window, a fake platform and a plain dispatcher pumped by the Qt loop.
#include "conversion/progress/ConversionEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conversion/progress/DialogPrompts.h"
#include "conversion/progress/FormProgress.h"
#include "media/MainThreadDispatcher.h"
#include "probe/AVProbe.h"
#include "settings/GlobalObject.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "progress_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

class TRecordingHost : public TProgressHost {
 public:
  std::vector<std::pair<int, std::string>> RowTexts;
  std::vector<bool> PausedCalls;
  int RunsFinished = 0;
  std::function<void()> OnRowProgress;  // the test's look at the window at each report

  void SetRowProgress(int row, const std::string& text) override {
    RowTexts.emplace_back(row, text);
    if (OnRowProgress) OnRowProgress();
  }
  void SetPaused(bool paused) override { PausedCalls.push_back(paused); }
  void RunFinished() override { ++RunsFinished; }

  std::vector<std::string> TextsOf(int row) const {
    std::vector<std::string> texts;
    for (const auto& [r, text] : RowTexts)
      if (r == row) texts.push_back(text);
    return texts;
  }
};

// Installs a plain dispatcher whose queue the Qt loop works off, as the Qt dispatcher's
// queued calls would be.
class TPumpedDispatcher {
 public:
  TPumpedDispatcher() : FPrevious(GetMainThreadDispatcher()) {
    SetMainThreadDispatcher(&FDispatcher);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { FDispatcher.pump(); });
    FTimer.start(1);
  }
  ~TPumpedDispatcher() { SetMainThreadDispatcher(FPrevious); }

 private:
  TQueueDispatcher FDispatcher;
  MainThreadDispatcher* FPrevious;
  QTimer FTimer;
};

std::string PlatformFolders(TFakePlatform& fake) {
  // The shipped format store lies beside the test programs.
  fake.ProgramFolderResult = fake.TLinuxPlatform::ProgramFolder();
  return LocateFormatStore();
}

class TConversionEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App(); }

  void SetUp() override {
    RequireConverterLibraries();
    ASSERT_TRUE(Fake.ForceDirectories(Fake.DataFolderResult));
    ASSERT_TRUE(Fake.ForceDirectories(OutputFolder));
    ASSERT_TRUE(Settings.SetOutPutDir(OutputFolder));
    // Automatic on a machine of four processors: up to four small jobs at once.
    Fake.ProcessorCountResult = 4;
  }

  // Generated clips of `seconds` each and their job records, all ticked.
  std::vector<TRunJob> Jobs(const std::vector<double>& seconds, TTestMediaSpec spec = {}) {
    std::vector<TRunJob> rows;
    for (size_t i = 0; i < seconds.size(); ++i) {
      spec.Duration = seconds[i];
      const std::string path = Root.File("clip" + std::to_string(i) + ".avi");
      EXPECT_EQ(MakeTestMedia(path, spec), "");
      auto job = std::make_unique<TlvFilesRecord>();
      job->SourcePath = path;
      job->DurationSeconds = static_cast<int32_t>(seconds[i]);
      rows.push_back({job.get(), true});
      Records.push_back(std::move(job));
    }
    return rows;
  }

  // Three 320x240 jobs of `seconds` each, prepared by `run` (Automatic: all three at once),
  // with the events attached and a report every 100 ms.
  std::vector<TRunJob> PrepareThreeAtOnce(TConversionRun& run, double seconds) {
    TTestMediaSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    std::vector<TRunJob> rows = Jobs({seconds, seconds, seconds}, spec);
    Converter.SetProgressInterval(100);
    Events.Attach();
    EXPECT_EQ(run.Prepare(rows), 3);
    return rows;
  }

  TTempDir Root;
  TFakePlatform Fake{Root.Path()};
  TPlatformOverride PlatformScope{Fake};
  TFakeDialogSeam Seam;
  TDialogSeamOverride SeamScope{Seam};
  TPumpedDispatcher Dispatcher;
  const std::string OutputFolder = Root.File("out");
  TSettingsStore Settings{Fake.DataFolderResult + SettingsFileName};
  TFormatStore Formats{PlatformFolders(Fake)};
  TFFConverter Converter;
  TRecordingHost Host;
  std::vector<std::unique_ptr<TlvFilesRecord>> Records;
  TConversionEvents Events{Converter, Host, Settings, nullptr};
};

size_t FilesIn(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Runs `act` once the progress window's modal loop turns: the run has just started.
void WhenShown(std::function<void()> act) { QTimer::singleShot(0, std::move(act)); }

// Percentages a row showed, each "<n>%", never going back.
void ExpectRisingPercentages(const std::vector<std::string>& texts) {
  int previous = -1;
  for (const std::string& text : texts) {
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '%') << text;
    const int percent = std::stoi(text);
    EXPECT_GE(percent, previous) << text;
    EXPECT_LE(percent, 100) << text;
    previous = percent;
  }
}

void ExpectValidTwoSecondClip(const std::string& path) {
  SCOPED_TRACE(path);
  const TDecodedCounts decoded = DecodeAll(path);
  EXPECT_EQ(decoded.Errors, 0);
  EXPECT_GT(decoded.VideoFrames, 40);
  EXPECT_GT(decoded.AudioFrames, 0);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(path)) << probe.LastErrorMessage();
  TFileStreamInfo info;
  ASSERT_TRUE(probe.GetFileStreamInfo(info));
  EXPECT_NEAR(static_cast<double>(info.Duration), 2'000'000.0, 250'000.0);
}

TEST_F(TConversionEventsTest, TwoJobsRunInTurnAndTheCompletionOptionsFollowTheBoxes) {
  Settings.SetSimultaneousJobs(1);
  const std::vector<TRunJob> rows = Jobs({2, 2});
  Events.Attach();
  int captures = 0;
  QSize fullSize, shownSize;
  Events.SetSnapshotHandler([&](const TBitmap24& full, const QImage& shown) {
    ++captures;
    fullSize = QSize(full.Width, full.Height);
    shownSize = shown.size();
  });
  // The number label at every report, without repeats.
  std::vector<std::string> numbers;
  Host.OnRowProgress = [&] {
    const std::string number = Events.ProgressForm()->lblProgress->text().toStdString();
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
  };

  // First run: the folder box unticked, the shutdown box ticked.
  {
    TConversionRun run(Converter, Settings, Formats, DialogPrompts());
    ASSERT_EQ(run.Prepare(rows), 2);
    WhenShown([this] {
      TfrmProgress& form = *Events.ProgressForm();
      EXPECT_TRUE(form.ckOpen->isChecked());
      EXPECT_FALSE(form.ckShutDown->isChecked());
      EXPECT_TRUE(form.btnPause->isEnabled());
      EXPECT_FALSE(form.btnResume->isEnabled());
      form.ckOpen->setChecked(false);
      form.ckShutDown->setChecked(true);
    });
    Events.Execute(run);

    // The number counts the jobs that have ended.
    EXPECT_EQ(numbers, (std::vector<std::string>{"[0/2]", "[1/2]", "[2/2]"}));
    for (int row : {0, 1}) {
      SCOPED_TRACE(row);
      const std::vector<std::string> texts = Host.TextsOf(row);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), "100%");
      ExpectRisingPercentages(texts);
      ExpectValidTwoSecondClip(run.OutputFileOfTask(row));
    }
    EXPECT_TRUE(Fake.OpenedFolders.empty());
    EXPECT_EQ(Fake.ShutdownCalls, std::vector<bool>{false});
    EXPECT_EQ(Host.RunsFinished, 1);
    EXPECT_EQ(Converter.TasksCount(), 0);
    ASSERT_NE(Events.ProgressForm(), nullptr);
    EXPECT_FALSE(Events.ProgressForm()->isVisible());
    EXPECT_EQ(Events.ProgressForm()->progbarFile->value(), 100);
    EXPECT_TRUE(Seam.Records().empty());

    // The live picture shows the last encoded frame, not the empty background.
    EXPECT_FALSE(Events.ConversionPreviewBitmap().Empty());
    const QImage shown = Events.ProgressForm()->PreviewPicture();
    EXPECT_NE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(166, 202, 240));
    // The snapshot button hands both pictures to the capture.
    ASSERT_TRUE(Events.ProgressForm()->imgbtnSnap->isEnabled());
    Events.ProgressForm()->imgbtnSnap->click();
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(fullSize, QSize(Events.ConversionPreviewBitmap().Width, Events.ConversionPreviewBitmap().Height));
    EXPECT_EQ(shownSize, QSize(372, 210));
  }

  // Second run on the same window: the folder box is ticked again, the shutdown box kept.
  Host.RowTexts.clear();
  numbers.clear();
  {
    TConversionRun run(Converter, Settings, Formats, DialogPrompts());
    ASSERT_EQ(run.Prepare(rows), 2);
    WhenShown([this] {
      TfrmProgress& form = *Events.ProgressForm();
      EXPECT_TRUE(form.ckOpen->isChecked());
      EXPECT_TRUE(form.ckShutDown->isChecked());
    });
    Events.Execute(run);
    EXPECT_EQ(numbers, (std::vector<std::string>{"[0/2]", "[1/2]", "[2/2]"}));
    EXPECT_EQ(Host.TextsOf(0).back(), "100%");
    EXPECT_EQ(Host.TextsOf(1).back(), "100%");
    EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{OutputFolder});
    EXPECT_EQ(Fake.ShutdownCalls, (std::vector<bool>{false, false}));
    EXPECT_EQ(Host.RunsFinished, 2);
  }
}

TEST_F(TConversionEventsTest, CancelDuringTheFirstOfThreeJobsEndsTheRunWithoutCompletion) {
  Settings.SetSimultaneousJobs(1);
  const std::vector<TRunJob> rows = Jobs({4, 2, 2});
  Events.Attach();
  TConversionRun run(Converter, Settings, Formats, DialogPrompts());
  ASSERT_EQ(run.Prepare(rows), 3);

  bool resumeOfferedWhilePaused = false;
  WhenShown([&] {
    TfrmProgress& form = *Events.ProgressForm();
    EXPECT_FALSE(form.imgbtnSnap->isEnabled());  // no capture installed
    form.ckShutDown->setChecked(true);
    // A paused job must still stop.
    form.btnPause->click();
    resumeOfferedWhilePaused = form.btnResume->isEnabled() && !form.btnPause->isEnabled();
    form.btnCancel->click();
  });
  Events.Execute(run);

  EXPECT_TRUE(resumeOfferedWhilePaused);
  EXPECT_EQ(Host.PausedCalls, std::vector<bool>{true});
  for (const auto& [row, text] : Host.RowTexts) EXPECT_NE(text, "100%") << "row " << row;
  EXPECT_TRUE(Fake.OpenedFolders.empty());
  EXPECT_TRUE(Fake.ShutdownCalls.empty());
  EXPECT_EQ(Host.RunsFinished, 1);
  EXPECT_EQ(Converter.TasksCount(), 0);
  EXPECT_FALSE(Events.ProgressForm()->isVisible());
  EXPECT_TRUE(Seam.Records().empty()) << Seam.Records().front().Text;
  // Neither the running job's half file nor the names held for the two queued jobs stay.
  EXPECT_EQ(FilesIn(OutputFolder), 0u);
}

TEST_F(TConversionEventsTest, CancelDuringTheSecondOfThreeJobsKeepsOnlyTheFirstFinished) {
  Settings.SetSimultaneousJobs(1);
  const std::vector<TRunJob> rows = Jobs({2, 4, 2});
  Events.Attach();
  TConversionRun run(Converter, Settings, Formats, DialogPrompts());
  ASSERT_EQ(run.Prepare(rows), 3);
  WhenShown([&] { Events.ProgressForm()->ckShutDown->setChecked(true); });
  // Cancel as a click would come: once the first job has finished, from the event loop.
  // Once: the last report and the end of the job both say 100 %, and a second click queued
  // for a test that is over would reach whatever comes next.
  bool cancelQueued = false;
  Host.OnRowProgress = [&] {
    if (!cancelQueued && Host.RowTexts.back() == std::pair<int, std::string>{0, "100%"}) {
      cancelQueued = true;
      QTimer::singleShot(0, [&] { Events.ProgressForm()->btnCancel->click(); });
    }
  };
  Events.Execute(run);

  EXPECT_EQ(Host.TextsOf(0).back(), "100%");
  EXPECT_EQ(FilesIn(OutputFolder), 1u);
  ExpectValidTwoSecondClip(run.OutputFileOfTask(0));
  for (int row : {1, 2})
    for (const std::string& text : Host.TextsOf(row)) EXPECT_NE(text, "100%") << "row " << row;
  EXPECT_TRUE(Fake.OpenedFolders.empty());
  EXPECT_TRUE(Fake.ShutdownCalls.empty());
  EXPECT_EQ(Host.RunsFinished, 1);
  EXPECT_EQ(Converter.TasksCount(), 0);
  EXPECT_FALSE(Events.ProgressForm()->isVisible());
}

// A job that fails says so in its row and, once the run is over, why; the jobs converting
// beside it are converted and its own output does not stay.
TEST_F(TConversionEventsTest, AFailedJobShowsItsReasonAndLeavesNoFile) {
  std::vector<TRunJob> rows = Jobs({2, 2, 2});
  rows[1].Record->TrimStart = 30'000'000;  // past the end of a 2 s clip
  Events.Attach();
  TConversionRun run(Converter, Settings, Formats, DialogPrompts());
  ASSERT_EQ(run.Prepare(rows), 3);
  EXPECT_EQ(run.SimultaneousJobs(), 3);
  Events.Execute(run);

  for (int row : {0, 1, 2}) ASSERT_FALSE(Host.TextsOf(row).empty()) << row;
  EXPECT_EQ(Host.TextsOf(0).back(), "100%");
  EXPECT_EQ(Host.TextsOf(1).back(), "Failed");
  EXPECT_EQ(Host.TextsOf(2).back(), "100%");
  ASSERT_EQ(Seam.Records().size(), 1u);
  const std::string text = Seam.Records()[0].Text;  // Records() hands out a copy
  EXPECT_NE(text.find(rows[1].Record->SourcePath), std::string::npos) << text;
  EXPECT_NE(text.find("past the end"), std::string::npos) << text;
  EXPECT_EQ(FilesIn(OutputFolder), 2u);
  EXPECT_FALSE(Fake.FileExists(run.OutputFileOfTask(1)));
  ExpectValidTwoSecondClip(run.OutputFileOfTask(0));
  ExpectValidTwoSecondClip(run.OutputFileOfTask(2));
  // The others went to their end: the completion options follow.
  EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{OutputFolder});
}

// Automatic on four processors runs three small jobs at once: each has reported before any
// has ended. Each row shows its own job; the labels stay with the oldest running job, the bar
// with the batch, and the number counts the jobs ended.
TEST_F(TConversionEventsTest, ThreeJobsConvertAtOnceWithTheirOwnRowsAndOneWindow) {
  TConversionRun run(Converter, Settings, Formats, DialogPrompts());
  const std::vector<TRunJob> rows = PrepareThreeAtOnce(run, 3);
  ASSERT_EQ(run.SimultaneousJobs(), 3);

  std::vector<std::string> shownFiles, numbers;
  std::vector<int> bar;
  int reportedBeforeAnyEnd = 0;
  std::set<int> reported;
  bool anyEnded = false;
  Host.OnRowProgress = [&] {
    const TfrmProgress& form = *Events.ProgressForm();
    const auto& [row, text] = Host.RowTexts.back();
    if (text == "100%" || text == "Failed") anyEnded = true;
    if (!anyEnded && reported.insert(row).second) ++reportedBeforeAnyEnd;
    const std::string file = form.lblOutput->toolTip().toStdString();
    if (!file.empty() && (shownFiles.empty() || shownFiles.back() != file)) shownFiles.push_back(file);
    const std::string number = form.lblProgress->text().toStdString();
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
    bar.push_back(form.progbarFile->value());
  };
  Events.Execute(run);

  EXPECT_EQ(reportedBeforeAnyEnd, 3) << "the three jobs did not run at once";
  std::set<std::string> outputs;
  for (int task : {0, 1, 2}) {
    SCOPED_TRACE(task);
    EXPECT_EQ(Host.TextsOf(task).back(), "100%");
    ExpectRisingPercentages(Host.TextsOf(task));
    outputs.insert(run.OutputFileOfTask(task));
    const TMediaFacts facts = InspectMedia(run.OutputFileOfTask(task));
    EXPECT_NEAR(facts.Seconds, 3.0, 0.3);
    EXPECT_EQ(DecodeAll(run.OutputFileOfTask(task)).Errors, 0);
  }
  EXPECT_EQ(outputs.size(), 3u);
  EXPECT_EQ(FilesIn(OutputFolder), 3u);
  // The labels never go back to a younger job's file, nor jump ahead while the oldest runs.
  ASSERT_FALSE(shownFiles.empty());
  EXPECT_EQ(shownFiles.front(), rows[0].Record->SourcePath);
  for (size_t i = 1; i < shownFiles.size(); ++i) EXPECT_NE(shownFiles[i], shownFiles[i - 1]);
  std::vector<std::string> order;
  for (const TRunJob& row : rows) order.push_back(row.Record->SourcePath);
  for (const std::string& file : shownFiles) {
    const auto at = std::find(order.begin(), order.end(), file);
    ASSERT_NE(at, order.end()) << file;
    order.erase(order.begin(), at + 1);  // each job is shown once, in order
  }
  EXPECT_EQ(numbers.front(), "[0/3]");
  EXPECT_EQ(numbers.back(), "[3/3]");
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_EQ(Events.ProgressForm()->progbarFile->value(), 100);
  EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{OutputFolder});
  EXPECT_TRUE(Seam.Records().empty());
}

// Cancel while three jobs convert at once stops them all, removes every partial output and
// runs no completion option; Pause and Resume reach every one of them on the way.
TEST_F(TConversionEventsTest, CancelDuringSimultaneousJobsLeavesNothingAndRunsNoCompletion) {
  TConversionRun run(Converter, Settings, Formats, DialogPrompts());
  PrepareThreeAtOnce(run, 6);
  ASSERT_EQ(run.SimultaneousJobs(), 3);
  WhenShown([&] {
    Events.ProgressForm()->ckShutDown->setChecked(true);
    Events.ProgressForm()->btnPause->click();
    Events.ProgressForm()->btnResume->click();
  });
  std::set<int> reported;
  bool cancelQueued = false;
  Host.OnRowProgress = [&] {
    reported.insert(Host.RowTexts.back().first);
    if (!cancelQueued && reported.size() == 3) {
      cancelQueued = true;
      QTimer::singleShot(0, [&] { Events.ProgressForm()->btnCancel->click(); });
    }
  };
  Events.Execute(run);

  EXPECT_TRUE(cancelQueued) << "the three jobs did not run at once";
  for (const auto& [row, text] : Host.RowTexts) EXPECT_NE(text, "100%") << "row " << row;
  EXPECT_EQ(Host.PausedCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(FilesIn(OutputFolder), 0u);
  EXPECT_TRUE(Fake.OpenedFolders.empty());
  EXPECT_TRUE(Fake.ShutdownCalls.empty());
  EXPECT_EQ(Host.RunsFinished, 1);
  EXPECT_EQ(Converter.TasksCount(), 0);
  EXPECT_TRUE(Seam.Records().empty());
}

}  // namespace
