// Measures simultaneous jobs through the real conversion run (the path of the desktop program
// and ondrel-convert): a batch of short audio-only jobs and a batch of short 640x360 video jobs,
// each one at a time and with the automatic choice, in turns; and how long a Stop takes to end
// four running jobs.
// Run: build/bin/bench_batch [rounds]   (default 2; each round runs every batch both ways)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Median.h"
#include "conversion/run/ConversionRun.h"
#include "media/FFmpegLoader.h"
#include "platform/Platform.h"
#include "profiles/model/FormatCatalogue.h"
#include "settings/GlobalObject.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

using TClock = std::chrono::steady_clock;

void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_batch: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TBatch {
  const char* Name;
  int FormatCode;
  std::vector<std::string> Sources;
};

struct TTiming {
  double Prepare = 0;  // probing every source and queueing its task
  double Run = 0;      // from the start to the final notice
  int AtOnce = 0;
  double Whole() const { return Prepare + Run; }
};

class TBench {
 public:
  explicit TBench(const std::string& root)
      : FRoot(root), FSettings(root + "/settings.ini"), FFormats(LocateFormatStore()) {
    std::filesystem::create_directories(root + "/out");
    FSettings.SetOutPutDir(root + "/out");
  }

  // Makes the batch's format current with `setting` simultaneous jobs, and one ticked job per
  // source (kept in `jobs`).
  std::vector<TRunJob> Select(const TBatch& batch, int setting, std::vector<std::unique_ptr<TlvFilesRecord>>& jobs) {
    FSettings.SetCurrentFormat(FormatCaptionOf(batch.FormatCode), batch.FormatCode);
    FSettings.SetSimultaneousJobs(setting);
    std::vector<TRunJob> rows;
    for (const std::string& source : batch.Sources) {
      jobs.push_back(std::make_unique<TlvFilesRecord>());
      jobs.back()->SourcePath = source;
      rows.push_back({jobs.back().get(), true});
    }
    return rows;
  }

  // Converts the batch with `setting` simultaneous jobs (0: automatic); the outputs are removed
  // afterwards so every turn writes the same names.
  TTiming Convert(const TBatch& batch, int setting) {
    std::vector<std::unique_ptr<TlvFilesRecord>> jobs;
    const std::vector<TRunJob> rows = Select(batch, setting, jobs);
    TFFConverter converter;
    converter.SetTriggerEventInMainThread(false);
    std::atomic<bool> over{false};
    std::atomic<int> failed{0};
    converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
      if (info.TaskIndex < 0) over = true;
      else if (!info.Finished) ++failed;
    });
    TConversionRun run(converter, FSettings, FFormats);
    TTiming timing;
    const auto prepared = TClock::now();
    if (run.Prepare(rows, TRunErrorPolicy::epAbandon) != static_cast<int>(rows.size())) Fail("a job was not queued");
    const auto started = TClock::now();
    timing.Prepare = Seconds(started - prepared);
    timing.AtOnce = run.SimultaneousJobs();
    run.Start();
    while (!over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timing.Run = Seconds(TClock::now() - started);
    converter.ClearTasks();
    if (failed > 0) Fail(std::string(batch.Name) + ": " + std::to_string(failed.load()) + " jobs failed");
    Clean();
    return timing;
  }

  // Starts four jobs at once, waits until each has reported, and times Stop(true) and the
  // final notice after it.
  double StopLatency(const TBatch& batch) {
    std::vector<std::unique_ptr<TlvFilesRecord>> jobs;
    const std::vector<TRunJob> rows = Select(batch, 4, jobs);
    TFFConverter converter;
    converter.SetTriggerEventInMainThread(false);
    converter.SetProgressInterval(100);
    std::atomic<bool> over{false};
    std::atomic<unsigned> reported{0};
    converter.SetOnProgress([&](TCustomFFConverter*, PProgressInfo info) {
      if (info->TaskIndex >= 0 && info->TaskIndex < 32) reported |= 1u << info->TaskIndex;
    });
    converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
      if (info.TaskIndex < 0) over = true;
    });
    TConversionRun run(converter, FSettings, FFormats);
    if (run.Prepare(rows, TRunErrorPolicy::epAbandon) != 4 || run.SimultaneousJobs() != 4) Fail("four jobs expected");
    run.Start();
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (reported != 0xFu && !over && TClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reported != 0xFu) Fail("the four jobs did not all run before the stop");
    const auto stopped = TClock::now();
    converter.Stop(true);
    while (!over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double latency = Seconds(TClock::now() - stopped);
    converter.ClearTasks();
    Clean();
    return latency;
  }

 private:
  void Clean() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FRoot + "/out", ec))
      std::filesystem::remove(entry.path(), ec);
  }

  std::string FRoot;
  TSettingsStore FSettings;
  TFormatStore FFormats;
};

std::vector<std::string> MakeSources(const std::string& folder, const char* stem, const char* extension,
                                     const TTestMediaSpec& spec, int count) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/" + stem + std::to_string(i) + extension;
    if (const std::string error = MakeTestMedia(path, spec); !error.empty()) Fail(path + ": " + error);
    sources.push_back(path);
  }
  return sources;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10) : 5;
  TTempDir folder;
  // The user's own data folder (and any format store copied there) stays out of the figures.
  Platform().SetEnv("ONDREL_DATA_DIR", folder.File("data"));
  if (!TFFmpegLoader::Instance().Load(ConverterLibraries)) Fail(TFFmpegLoader::Instance().LastErrorMessage());

  TTestMediaSpec audio;
  audio.VideoCodec.clear();
  audio.AudioCodec = "pcm_s16le";
  audio.Container = "wav";
  audio.Duration = 10;
  TTestMediaSpec video;
  video.Width = 640;
  video.Height = 360;
  video.Duration = 5;
  TTestMediaSpec longVideo = video;
  longVideo.Duration = 60;
  const TBatch batches[] = {
      {"8 audio jobs, 10 s WAV -> MP3", 500, MakeSources(folder.Path(), "tone", ".wav", audio, 8)},
      {"4 video jobs, 5 s 640x360 -> AVI (MPEG-4)", 404, MakeSources(folder.Path(), "clip", ".avi", video, 4)},
  };
  const TBatch stopBatch{"4 long video jobs", 404, MakeSources(folder.Path(), "long", ".avi", longVideo, 4)};

  TBench bench(folder.Path());
  std::printf("%d processors; %d round(s); figures are wall times, best of the rounds\n", Platform().ProcessorCount(),
              rounds);
  for (const TBatch& batch : batches) {
    TTiming one, automatic;
    std::vector<double> runRatios, wholeRatios;
    for (int round = 0; round < rounds; ++round) {
      // In turns, so a change of the machine's load touches both.
      const TTiming a = bench.Convert(batch, 1);
      const TTiming b = bench.Convert(batch, 0);
      if (round == 0 || a.Run < one.Run) one = a;
      if (round == 0 || b.Run < automatic.Run) automatic = b;
      runRatios.push_back(a.Run / b.Run);
      wholeRatios.push_back(a.Whole() / b.Whole());
    }
    std::printf("%s\n", batch.Name);
    std::printf("  one at a time:      run %6.2f s  (with preparation %6.2f s)\n", one.Run, one.Whole());
    std::printf("  automatic (%2d):     run %6.2f s  (with preparation %6.2f s)\n", automatic.AtOnce, automatic.Run,
                automatic.Whole());
    std::printf("  speedup:            run %5.2fx    (with preparation %5.2fx)\n", one.Run / automatic.Run,
                one.Whole() / automatic.Whole());
    // The two runs of a round saw nearly the same machine; the fastest of each arm may not.
    std::printf("  median of rounds:   run %5.2fx    (with preparation %5.2fx)\n", Median(runRatios),
                Median(wholeRatios));
  }
  double worst = 0;
  for (int round = 0; round < rounds; ++round) worst = std::max(worst, bench.StopLatency(stopBatch));
  std::printf("Stop with four jobs running: %.3f s to the end of every task (worst of %d; target < 0.5 s)\n", worst,
              rounds);
  return 0;
}
