/*
 * Tests for the conversion run. The first tests check the pure rules on their own: when a job
 * needs the custom hook, how the priority setting maps to thread priorities, how many jobs run at
 * once, and how batch progress is measured. The fixture tests then prepare real runs over small
 * generated clips in a temporary folder, with the output folder set in the settings and dialogs
 * sent to a fake seam. Prepare turns ticked rows into converter tasks and keeps, for each task,
 * its row, its job and its output file. Start or StartTask then runs them, and the tests collect
 * each end through OnTerminate. Tests that leave tasks queued clear them before the fixture ends.
 */
#include "conversion/run/ConversionRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion/progress/DialogPrompts.h"
#include "settings/GlobalObject.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

// Builds a watermark item with the given text and an optional image path; with neither set, the
// item is empty.
TWmRec Item(const std::string& text, const std::string& image = "") {
  TWmRec item;
  item.Text = text;
  item.ImagePath = image;
  return item;
}

TEST(JobRecordTest, TheHookIsAskedForByAdjustmentsOrAFirstItem) {
  // Starts from a default record, applies one change and asks whether the hook is needed, so each
  // case isolates a single field.
  const auto job = [](auto change) {
    TlvFilesRecord r;
    change(r);
    return r.NeedsCustomHook();
  };
  EXPECT_FALSE(job([](TlvFilesRecord&) {}));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Brightness = 256; }));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Contrast = -1; }));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Saturation = 0; }));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Exposure = 5; }));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Watermarks.push_back(Item("hi")); }));
  EXPECT_TRUE(job([](TlvFilesRecord& r) { r.Watermarks.push_back(Item("", "/x.bmp")); }));
  // Only the first item counts.
  EXPECT_FALSE(job([](TlvFilesRecord& r) {
    // An empty first item hides the later item that has text, so no hook is asked for.
    r.Watermarks.push_back(TWmRec{});
    r.Watermarks.push_back(Item("later"));
  }));
}

// Settings 0 to 3 are known; any other value returns false and leaves the priority passed in
// untouched.
TEST(PrioritySettingTest, MapsToThreadPriorities) {
  const struct {
    int Setting;
    bool Known;
    TTaskPriority Priority;
  } cases[] = {{0, true, TTaskPriority::tpIdle},
               {1, true, TTaskPriority::tpNormal},
               {2, true, TTaskPriority::tpLower},
               {3, true, TTaskPriority::tpLowest},
               {7, false, TTaskPriority::tpHighest},
               {-1, false, TTaskPriority::tpHighest}};
  for (const auto& c : cases) {
    // Seeding tpHighest before each call shows an unknown setting left it unchanged, as for 7 and
    // -1.
    TTaskPriority p = TTaskPriority::tpHighest;
    EXPECT_EQ(PriorityFromSetting(c.Setting, p), c.Known) << c.Setting;
    EXPECT_EQ(p, c.Priority) << c.Setting;
  }
}

TEST(SimultaneousJobsTest, AutomaticChoosesByProcessorsAndKindOfJob) {
  // audio is a default TJobLoad with no picture; unknownSize has a picture of 0x0 with no codec,
  // which counts as small.
  const TJobLoad audio{}, small{true, 640, 360, "mpeg4"}, hd264{true, 1280, 720, "libx264"},
      uhd265{true, 3840, 2160, "libx265"}, hdOther{true, 1920, 1080, "mpeg4"}, unknownSize{true, 0, 0, ""};
  const auto many = [](const TJobLoad& job, int n) { return std::vector<TJobLoad>(n, job); };
  const struct {
    const char* Name;
    int Setting, Cores;
    std::vector<TJobLoad> Jobs;
    int Count;
  } cases[] = {
      {"audio, more than cores", 0, 2, many(audio, 8), 8},
      {"audio, capped by the machine", 0, 2, many(audio, 20), 8},
      {"audio, capped at 16", 0, 64, many(audio, 40), 16},
      {"small pictures, one a core", 0, 2, many(small, 4), 2},
      {"small pictures, no more than the jobs", 0, 4, many(small, 3), 3},
      {"a picture of unknown size counts as small", 0, 4, many(unknownSize, 6), 4},
      {"720p H.264 beside sound: the count is the sound's, the cost keeps it alone", 0, 4, {hd264, audio, audio}, 3},
      {"H.265 alone up to eight cores", 0, 8, many(uhd265, 4), 1},
      {"small pictures beside sound: as many as the sound fits", 0, 2, {small, audio, audio, audio, audio, audio, audio, audio, audio, audio}, 8},
      {"H.264 two at once on sixteen cores", 0, 16, many(hd264, 4), 2},
      {"large non-H.264, two cores each", 0, 4, many(hdOther, 4), 2},
      {"one core", 0, 1, many(small, 3), 1},
      {"one job", 0, 8, many(audio, 1), 1},
      {"no job", 0, 8, {}, 1},
      {"a setting is taken", 3, 2, many(hd264, 8), 3},
      {"a setting, not more than the jobs", 5, 2, many(audio, 2), 2},
      {"out of range is automatic", 17, 2, many(audio, 8), 8},
      {"negative is automatic", -1, 2, many(small, 4), 2},
  };
  // A setting of 0, or one out of range such as 17 or -1, chooses automatically. A setting in
  // range is taken but capped by the number of jobs, as 5 with 2 jobs gives 2. An empty job list
  // still gives 1.
  for (const auto& c : cases) EXPECT_EQ(SimultaneousJobCount(c.Setting, c.Cores, c.Jobs), c.Count) << c.Name;
}

TEST(BatchProgressTest, TheBarIsTheShareOfTheWholeLength) {
  // Lengths are in microseconds, so 10'000'000 is 10 s; the third job's length is unknown.
  TBatchProgress batch;
  batch.Reset({10'000'000, 30'000'000, 0});
  EXPECT_EQ(batch.Percent(), 0);
  EXPECT_EQ(batch.Oldest(), 0);
  batch.Report(1, 15'000'000, 0);  // the expected length counts while the converter knows none
  // 15 of 40 known seconds, the unknown job weighing the average (20 s): 15 / 60.
  EXPECT_EQ(batch.Percent(), 25);
  batch.Report(0, 10'000'000, 20'000'000);  // the converter's length wins
  // Job 0's 20 s replaces its expected 10 s, making the known total 20 + 30 = 50 s; done is 10 +
  // 15 = 25 s.
  EXPECT_EQ(batch.Total(), 50'000'000);
  EXPECT_EQ(batch.Done(), 25'000'000);
  // Ending job 0 counts its whole 20 s, so done goes from 25 s to 35 s, and Oldest moves to job 1,
  // the first job not yet ended.
  batch.Ended(0);
  batch.Ended(0);  // a second notice changes nothing
  EXPECT_EQ(batch.EndedCount(), 1);
  EXPECT_EQ(batch.Oldest(), 1);
  EXPECT_EQ(batch.Done(), 35'000'000);
  batch.Report(0, 1, 1);  // a late report of an ended job changes nothing
  EXPECT_EQ(batch.Done(), 35'000'000);
  batch.Ended(2);  // failed or stopped: its share is over too
  EXPECT_EQ(batch.Oldest(), 1);
  // Ended job 2 counts as the 25 s average of the known jobs. The total becomes 50 + 25 = 75 s and
  // done becomes 35 + 25 = 60 s, which gives 80.
  EXPECT_EQ(batch.Percent(), (35 + 25) * 100 / 75);
  batch.Ended(1);
  // Once every job has ended, Oldest has no job to name and gives -1.
  EXPECT_EQ(batch.Oldest(), -1);
  EXPECT_EQ(batch.Percent(), 100);

  // No length known at all: the share of the ended jobs.
  batch.Reset({0, 0, 0, 0});
  batch.Report(0, 5'000'000, 0);
  // With no length known, the percentage is the share of ended jobs: 1 of 4 gives 25, and the 5 s
  // reported for job 0 does not count.
  batch.Ended(3);
  EXPECT_EQ(batch.Percent(), 25);
}

class ConversionRunTest : public ::testing::Test {
 protected:
  // Points the output folder setting at the temporary out folder and creates it, so every output
  // file lands where the tests look.
  void SetUp() override {
    RequireConverterLibraries();
    Settings.Ini().WriteString(SettingsSection, SettingKey::OutPutDir, Folder.File("out"));
    std::filesystem::create_directories(Folder.File("out"));
  }
  // Makes a 0.3 s test clip at a path relative to the temporary folder, creating its parent
  // folders first; an empty string means it was made.
  std::string Clip(const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(Folder.File(name)).parent_path());
    TTestMediaSpec spec;
    spec.Duration = 0.3;
    EXPECT_EQ(MakeTestMedia(Folder.File(name), spec), "");
    return Folder.File(name);
  }
  // The records are held through unique_ptr so that the references handed out stay valid as more
  // jobs are added.
  TlvFilesRecord& Job(const std::string& path) {
    Jobs.push_back(std::make_unique<TlvFilesRecord>());
    Jobs.back()->SourcePath = path;
    return *Jobs.back();
  }

  // Members are built in the order they are declared. Folder comes before Settings, which uses its
  // path; Seam comes before SeamScope; and the converter, settings and formats come before Run.
  TTempDir Folder;
  TFakeDialogSeam Seam;
  // Routes the run's prompts to Seam, whose Records the tests check.
  TDialogSeamOverride SeamScope{Seam};
  TSettingsStore Settings{Folder.File("settings.ini")};
  TFormatStore Formats{LocateFormatStore()};
  TFFConverter Converter;
  TConversionRun Run{Converter, Settings, Formats, DialogPrompts()};
  std::vector<std::unique_ptr<TlvFilesRecord>> Jobs;
};

TEST_F(ConversionRunTest, TicksPickTheJobsAndTheirRows) {
  Settings.SetPriority(3);
  TlvFilesRecord& first = Job(Clip("a/clip.avi"));
  TlvFilesRecord& skipped = Job(Clip("b/clip.avi"));
  TlvFilesRecord& third = Job(Clip("c/clip.avi"));
  first.ZoomMode = "full";  // replaced by the format's stored mode, lbox when none is stored
  // Prepare returns the number of ticked jobs it queued; the unticked row 1 gets no task.
  ASSERT_EQ(Run.Prepare({{&first, true}, {&skipped, false}, {&third, true}}), 2);
  EXPECT_EQ(Run.TaskRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(Run.JobOfTask(1), &third);
  // A task index beyond the queue gives no job, and a negative index gives row -1.
  EXPECT_EQ(Run.JobOfTask(2), nullptr);
  EXPECT_EQ(Run.RowOfTask(-1), -1);
  EXPECT_EQ(Converter.TasksCount(), 2);
  // Setting 3 maps to tpLowest.
  EXPECT_EQ(Converter.ThreadPriority(), TTaskPriority::tpLowest);
  EXPECT_EQ(first.ZoomMode, "lbox");
  // Same source name, different folders: the second job does not overwrite the first.
  EXPECT_EQ(Run.OutputFileOfTask(0), Folder.File("out/clip_(new).mp4"));
  EXPECT_EQ(Run.OutputFileOfTask(1), Folder.File("out/clip_(new_1).mp4"));

  Settings.SetPriority(7);  // unknown values leave the priority as it is
  ASSERT_EQ(Run.Prepare({{&first, true}}), 1);
  EXPECT_EQ(Converter.ThreadPriority(), TTaskPriority::tpLowest);
  Converter.ClearTasks();
}

TEST_F(ConversionRunTest, NothingTickedIsAWarning) {
  TlvFilesRecord& job = Job(Clip("clip.avi"));
  // With nothing ticked, Prepare queues nothing, returns 0 and shows exactly one warning.
  EXPECT_EQ(Run.Prepare({{&job, false}}), 0);
  ASSERT_EQ(Seam.Records().size(), 1u);
  EXPECT_EQ(Seam.Records()[0],
            (TSeamRecord{false, "Warning", "Please select a file by clicking the check box!", TMessageIcon::miWarning}));
  EXPECT_EQ(Converter.TasksCount(), 0);
}

TEST_F(ConversionRunTest, AnUnopenableSourceIsNamedWithItsReason) {
  TlvFilesRecord& good = Job(Clip("good.avi"));
  TlvFilesRecord& missing = Job(Folder.File("missing.avi"));
  try {
    // By default an unopenable source throws, and the message names the path and the system's
    // reason.
    Run.Prepare({{&good, true}, {&missing, true}});
    ADD_FAILURE() << "no error";
  } catch (const EConversionRunError& e) {
    EXPECT_NE(std::string(e.what()).find(Folder.File("missing.avi")), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  // The good job queued before it is discarded with the empty file its output had made.
  EXPECT_EQ(Converter.TasksCount(), 0);
  EXPECT_TRUE(Run.TaskRows().empty());
  EXPECT_FALSE(std::filesystem::exists(Folder.File("out/good_(new).mp4")));
  // With epSkip the bad row is recorded as a failure with its row, and the remaining ticked job is
  // still queued.
  ASSERT_EQ(Run.Prepare({{&missing, true}, {&good, true}}, TRunErrorPolicy::epSkip), 1);
  ASSERT_EQ(Run.Failures().size(), 1u);
  EXPECT_EQ(Run.Failures()[0].Row, 0);
  EXPECT_EQ(Run.TaskRows(), (std::vector<int>{1}));
  Converter.ClearTasks();
}

// The run's tasks convert: the trimmed span reaches the output, one task after the other.
TEST_F(ConversionRunTest, TheQueuedTasksConvertTheTrimmedSpan) {
  TTestMediaSpec spec;
  spec.Duration = 2.0;
  ASSERT_EQ(MakeTestMedia(Folder.File("long.avi"), spec), "");
  TlvFilesRecord& job = Job(Folder.File("long.avi"));
  // Times are in microseconds: from 0.5 s, 1 s of the 2 s clip is kept, so the output should last
  // about 1.0 s.
  job.TrimStart = 500000;
  job.TrimLength = 1000000;
  ASSERT_EQ(Run.Prepare({{&job, true}}), 1);
  std::vector<TTerminateInfo> ends;
  Converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) { ends.push_back(info); });
  Converter.StartTask(0);  // in this thread, returning after the final notice
  // One notice for the task and a final one for the run.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(Run.OutputFileOfTask(0)));
  TFileStreamInfo info;
  ASSERT_TRUE(probe.GetFileStreamInfo(info));
  EXPECT_NEAR(info.Duration / 1e6, 1.0, 0.1);
  Converter.ClearTasks();
}

// Automatic on one processor: room for four sound jobs or one small picture job. The picture
// job waits for the sound job before it and runs alone; the sound jobs after it start together
// when it has ended.
TEST_F(ConversionRunTest, AutomaticRunsAPictureJobAloneBesideSoundJobs) {
  TFakePlatform platform;
  // One reported processor makes the automatic count depend only on the kind of each job.
  platform.ProcessorCountResult = 1;
  TPlatformOverride installed(platform);
  TTestMediaSpec sound, picture;
  sound.VideoCodec.clear();
  sound.Duration = picture.Duration = 1.0;
  std::vector<TRunJob> rows;
  for (int i = 0; i < 4; ++i) {
    const std::string path = Folder.File("job" + std::to_string(i) + ".avi");
    ASSERT_EQ(MakeTestMedia(path, i == 1 ? picture : sound), "");
    rows.push_back({&Job(path), true});
  }
  ASSERT_EQ(Run.Prepare(rows), 4);
  EXPECT_EQ(Run.SimultaneousJobs(), 4);
  // Notices arrive on worker threads, which is why the list is guarded by a mutex and the end flag
  // is atomic.
  Converter.SetTriggerEventInMainThread(false);
  std::mutex mutex;
  std::vector<TTerminateInfo> ends;
  std::atomic<bool> over{false};
  Converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
    std::lock_guard lock(mutex);
    ends.push_back(info);
    if (info.TaskIndex < 0) over = true;
  });
  Run.Start();
  // Polls for at most 3000 × 10 ms = 30 s until the final notice, the one with a negative task
  // index, has come.
  for (int i = 0; i < 3000 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(over);
  std::lock_guard lock(mutex);
  // Four task notices followed by the run's final one.
  ASSERT_EQ(ends.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ends[i].Finished) << ends[i].ExceptionMsg;
  EXPECT_EQ(ends[0].TaskIndex, 0);
  EXPECT_EQ(ends[1].TaskIndex, 1);
  Converter.ClearTasks();
}

}  // namespace
