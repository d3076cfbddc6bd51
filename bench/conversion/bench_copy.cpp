// Keeping streams as they are against re-encoding them: one MKV H.264/AAC clip converted to
// MP4 by copying both streams, and by encoding both anew (libx264 at its own settings, AAC),
// through the converter component as the conversion run drives it.
// Run: build/bin/bench_copy [seconds-of-video]   (default 10, 1280x720, 25 fps)
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/FFConverter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

// Seconds the converter takes for `source` into `output`; negative when it failed.
double Convert(const std::string& source, const std::string& output, const TOutputOptions& options) {
  TFFConverter converter;
  TInputOptions input;
  input.FileName = source;
  const int task = converter.AddTask(source, input);
  if (task < 0) return -1;
  converter.SetOutputFile(task, output, options);
  bool finished = false;
  std::string failure;
  converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) {
      finished = info.Finished;
      failure = info.ExceptionMsg;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  converter.StartTask(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!finished) std::fprintf(stderr, "failed: %s\n", failure.c_str());
  return finished ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double length = argc > 1 ? std::atof(argv[1]) : 10.0;
  RequireConverterLibraries();
  TTempDir dir;
  TTestMediaSpec spec;
  spec.Container = "matroska";
  spec.VideoCodec = "libx264";
  spec.Width = 1280;
  spec.Height = 720;
  spec.VideoBitRate = 3000000;
  spec.AudioCodec = "aac";
  spec.SampleRate = 48000;
  spec.Duration = length;
  const std::string source = dir.File("source.mkv");
  if (const std::string error = MakeTestMedia(source, spec); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  TOutputOptions copy;
  copy.VideoCodec = "copy";
  copy.AudioCodec = "copy";
  TOutputOptions encode;
  encode.VideoCodec = "libx264";
  encode.AudioCodec = "aac";
  encode.PixelFormat = "yuv420p";
  const double copied = Convert(source, dir.File("copy.mp4"), copy);
  const double encoded = Convert(source, dir.File("encode.mp4"), encode);
  if (copied <= 0 || encoded <= 0) return 1;
  std::printf("%.0f s of 1280x720 H.264/AAC, MKV -> MP4\n", length);
  const TMediaFacts facts = InspectMedia(dir.File("copy.mp4"));
  std::printf("copy:      %8.3f s (%.2f s of %s, %ju bytes)\n", copied, facts.Seconds, facts.VideoCodec.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(dir.File("copy.mp4"))));
  std::printf("re-encode: %8.3f s\n", encoded);
  std::printf("copy is %.0fx faster (target: at least 20x)\n", encoded / copied);
  return encoded / copied >= 20 ? 0 : 2;
}
