// Measures the conversion engine against a direct decode -> encode loop with the same codec
// settings, the per-frame hook's cost, how fast a stop takes effect, memory use, and what the
// pipelined run (decoding, filters, encoding on threads of their own) gains over one thread.
// Run: build/bin/bench_transcode [--hook | --pipeline] [seconds-of-video]
//   (default 10; --hook: only the hook's cost; --pipeline: only the pipeline, default 4 s)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Median.h"
#include "engine/FFmpeg.h"
#include "media/EngineError.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/FFmpegRAII.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

// Passed to posix_spawn in ConversionPeakMiB so the measuring child inherits this process's
// environment.
extern char** environ;

namespace {

// User plus system CPU time of the whole process, so threads started by codecs or by the engine's
// pipeline count as well as the calling thread; EngineRun and DirectRun report this, not wall
// time.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The second field of /proc/self/statm is the resident page count; page size over 1024 gives KiB
// per page, and one more division gives MiB, e.g. 51200 pages of 4096 bytes give 51200 * 4 / 1024
// = 200 MiB.
long CurrentRssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Exit status 1 is what ConversionPeakMiB sees when a child run in one of the measuring modes
// fails.
void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_transcode: %s\n", what.c_str());
  std::exit(1);
}

// FFmpeg calls report errors as negative values; zero and positive results pass.
void Check(int result, const char* what) {
  if (result < 0) Fail(what);
}

// The engine converting `source` with `codec` into `output`.
using THookHandler = std::function<void(THookInfo&)>;

// Only Transcode is inside the CPU timing, not the opening of input and output. An empty hook
// gives the unhooked run MeasureHook compares against, and only the child mode --convert-once-off
// turns the pipeline off.
double EngineRun(const std::string& source, const std::string& output, const std::string& codec,
                 THookHandler hook = nullptr, bool pipeline = true) {
  TFFmpeg task;
  task.Reset();
  if (!task.OpenInput(source)) Fail(task.LastErrorMessage());
  task.ApplyOption("pipeline", pipeline ? "1" : "0");
  task.ApplyOption("vcodec", codec);
  if (task.OpenOutput(output, false) < 1) Fail(task.LastErrorMessage());
  task.OnCustomHook = std::move(hook);
  const double start = CpuSeconds();
  task.Transcode();
  return CpuSeconds() - start;
}

// The smallest loop that does the same work: demux, decode, encode with default settings and
// automatic threads, mux.
double DirectRun(const std::string& source, const std::string& output, const std::string& codecName) {
  // The clock starts before the input is opened, so this count also covers opening, probing and
  // writing the header, which EngineRun leaves out.
  const double start = CpuSeconds();
  AVFormatContext* raw = nullptr;
  Check(Lib.avformat_open_input(&raw, source.c_str(), nullptr, nullptr), "open input");
  TInputFormat in(raw);
  Check(Lib.avformat_find_stream_info(raw, nullptr), "stream info");
  // Only the best video stream is decoded; packets of other streams are read and dropped below,
  // and the output gets a single video stream.
  const int vi = Lib.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  Check(vi, "no video");
  AVStream* ist = raw->streams[vi];
  const AVCodec* decoder = Lib.avcodec_find_decoder(ist->codecpar->codec_id);
  TCodecContext dec(Lib.avcodec_alloc_context3(decoder));
  Lib.avcodec_parameters_to_context(dec.get(), ist->codecpar);
  // Zero asks the library to choose the thread count itself.
  dec->thread_count = 0;
  Check(Lib.avcodec_open2(dec.get(), decoder, nullptr), "open decoder");
  AVFormatContext* rawOut = nullptr;
  Check(Lib.avformat_alloc_output_context2(&rawOut, nullptr, nullptr, output.c_str()), "output");
  TOutputFormat out(rawOut);
  const AVCodec* encoder = Lib.avcodec_find_encoder_by_name(codecName.c_str());
  TCodecContext enc(Lib.avcodec_alloc_context3(encoder));
  // The time base is the inverse of the guessed frame rate, so one tick is one frame: at 25/1 fps
  // it is 1/25, and the frame numbers drainDecoder assigns are valid timestamps as they stand.
  const AVRational rate = Lib.av_guess_frame_rate(raw, ist, nullptr);
  enc->width = dec->width;
  enc->height = dec->height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{rate.den, rate.num};
  enc->framerate = rate;
  enc->thread_count = 0;
  // Formats that want codec headers in the stream parameters get them there; the flag has to be
  // set before avcodec_open2.
  if (rawOut->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(Lib.avcodec_open2(enc.get(), encoder, nullptr), "open encoder");
  AVStream* ost = Lib.avformat_new_stream(rawOut, nullptr);
  Lib.avcodec_parameters_from_context(ost->codecpar, enc.get());
  // Only a starting value: avformat_write_header may pick another stream time base, which is why
  // drainEncoder rescales every packet to ost->time_base.
  ost->time_base = enc->time_base;
  Check(Lib.avio_open2(&rawOut->pb, output.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), "open file");
  Check(Lib.avformat_write_header(rawOut, nullptr), "header");
  TPacket pkt(Lib.av_packet_alloc()), encoded(Lib.av_packet_alloc());
  TFrame frame(Lib.av_frame_alloc());
  int64_t next = 0;
  auto drainEncoder = [&] {
    while (Lib.avcodec_receive_packet(enc.get(), encoded.get()) >= 0) {
      Lib.av_packet_rescale_ts(encoded.get(), enc->time_base, ost->time_base);
      encoded->stream_index = ost->index;
      Lib.av_interleaved_write_frame(rawOut, encoded.get());
    }
  };
  // Each decoded frame is renumbered 0, 1, 2, ... instead of keeping its source timestamp, and its
  // picture type is cleared so the encoder chooses frame types itself; the encoder is drained
  // after every frame it is sent.
  auto drainDecoder = [&] {
    while (Lib.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      frame->pts = next++;
      frame->pict_type = AV_PICTURE_TYPE_NONE;
      Lib.avcodec_send_frame(enc.get(), frame.get());
      Lib.av_frame_unref(frame.get());
      drainEncoder();
    }
  };
  // Every packet is unreferenced after use so the one TPacket can be refilled by the next read.
  while (Lib.av_read_frame(raw, pkt.get()) >= 0) {
    if (pkt->stream_index == vi) {
      Lib.avcodec_send_packet(dec.get(), pkt.get());
      drainDecoder();
    }
    Lib.av_packet_unref(pkt.get());
  }
  // A null packet makes the decoder release frames it still holds, then a null frame does the same
  // for the encoder; the trailer is written only after both are drained.
  Lib.avcodec_send_packet(dec.get(), nullptr);
  drainDecoder();
  Lib.avcodec_send_frame(enc.get(), nullptr);
  drainEncoder();
  Lib.av_write_trailer(rawOut);
  return CpuSeconds() - start;
}

std::string MakeSource(const TTempDir& dir, int width, int height, double seconds, const char* codec,
                       const char* audio = "") {
  TTestMediaSpec spec;
  spec.VideoCodec = codec;
  spec.AudioCodec = audio;
  spec.Width = width;
  spec.Height = height;
  spec.Duration = seconds;
  // Four bits per pixel: 640x480 asks for 1,228,800 bit/s, 1280x720 for 3,686,400.
  spec.VideoBitRate = width * height * 4;
  // Named by size, codec and "-av" when an audio codec is given, e.g. 1280x720-mpeg4-av.mp4.
  const std::string path =
      dir.File(std::to_string(width) + "x" + std::to_string(height) + "-" + codec + (*audio ? "-av" : "") + ".mp4");
  const std::string error = MakeTestMedia(path, spec);
  if (!error.empty()) Fail(error);
  return path;
}

// The fastest of several runs of each of two conversions, taken in turns so that both see the
// same machine: at least three each, more (up to seven) while they add up to less than six
// CPU seconds, as short runs vary most with what else the machine does.
// Also the median of the rounds' own ratios first/second: on a machine whose speed changes
// from one second to the next (a shared host), the two fastest runs may come from different
// moments, while the two runs of a round saw nearly the same machine.
struct TBothRuns {
  double BestA = 0, BestB = 0, MedianRatio = 0;
};

template <typename A, typename B>
TBothRuns BothRuns(A first, B second, int minRounds = 3) {
  TBothRuns runs;
  std::vector<double> ratios;
  double total = 0;
  // Stops at the larger of 7 and minRounds; rounds past minRounds run only while the total stays
  // under 6 s. With minRounds 3 and rounds of 1.5 s (a + b), three rounds make 4.5 s, so a fourth
  // runs and reaches 6.0, which ends the loop.
  for (int i = 0; i < std::max(7, minRounds) && (i < minRounds || total < 6.0); ++i) {
    const double a = first(), b = second();
    total += a + b;
    // The first round seeds both minimums, since they start at 0 and a minimum against 0 would
    // stay 0.
    runs.BestA = i == 0 ? a : std::min(runs.BestA, a);
    runs.BestB = i == 0 ? b : std::min(runs.BestB, b);
    ratios.push_back(a / b);
  }
  runs.MedianRatio = Median(ratios);
  return runs;
}

template <typename A, typename B>
std::pair<double, double> BestOfBoth(A first, B second) {
  const TBothRuns runs = BothRuns(first, second);
  return {runs.BestA, runs.BestB};
}

void CompareWithDirectLoop(const TTempDir& dir, double seconds) {
  std::printf("%-10s %-8s %12s %12s %10s\n", "size", "codec", "engine cpu s", "direct cpu s", "overhead");
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    const std::string source = MakeSource(dir, w, h, seconds, "libx264");
    for (const char* codec : {"mpeg4", "libx264"}) {
      // mpeg4 goes to AVI and libx264 to MP4; engine and direct runs write separate files.
      const std::string ext = std::string(codec) == "mpeg4" ? ".avi" : ".mp4";
      const auto [engine, direct] =
          BestOfBoth([&] { return EngineRun(source, dir.File(std::string("engine") + ext), codec); },
                     [&] { return DirectRun(source, dir.File(std::string("direct") + ext), codec); });
      // Overhead is engine over direct minus one, in percent: 2.20 s against 2.00 s prints 10.0%.
      std::printf("%4dx%-5d %-8s %12.2f %12.2f %9.1f%%\n", w, h, codec, engine, direct, (engine / direct - 1) * 100);
    }
  }
}

void MeasureHook(const TTempDir& dir, double seconds) {
  const std::string source = MakeSource(dir, 640, 480, seconds, "libx264");
  // Handlers of rising cost: one doing nothing, so only the call is measured; one writing 96 bytes
  // of 255 into rows 100 to 131 from byte 300; one flipping the lowest bit of each row's first
  // byte, so every row is altered.
  const std::pair<const char*, THookHandler> handlers[] = {
      {"empty handler", [](THookInfo&) {}},
      {"a 32-row box drawn", [](THookInfo& info) {
         for (int y = 100; y < 132; ++y) std::fill_n(info.Bitmap->Row(y) + 300, 96, uint8_t{255});
       }},
      {"every row changed", [](THookInfo& info) {
         for (int y = 0; y < info.Bitmap->Height; ++y) info.Bitmap->Row(y)[0] ^= 1;
       }},
  };
  std::printf("custom hook, 640x480 mpeg4, against the same conversion without a hook:\n");
  for (const auto& [name, handler] : handlers) {
    const auto [hooked, plain] =
        BestOfBoth([&] { return EngineRun(source, dir.File("hook.avi"), "mpeg4", handler); },
                   [&] { return EngineRun(source, dir.File("plain.avi"), "mpeg4"); });
    std::printf("  %-20s %.2f s vs %.2f s: %+.1f%%\n", name, hooked, plain, (hooked / plain - 1) * 100);
  }
}

void MeasureStop(const TTempDir& dir, double seconds) {
  const std::string source = MakeSource(dir, 1280, 720, seconds, "libx264");
  TFFmpeg task;
  task.Reset();
  if (!task.OpenInput(source)) Fail(task.LastErrorMessage());
  task.ApplyOption("vcodec", "libx264");
  if (task.OpenOutput(dir.File("stopped.mp4"), false) < 1) Fail(task.LastErrorMessage());
  std::atomic<bool> done{false};
  // Transcode runs on its own thread so this one can ask for the stop; an exception escaping the
  // thread function would end the process through std::terminate, hence the catch.
  std::thread worker([&] {
    try {
      task.Transcode();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "stop run: %s\n", e.what());
    }
    done = true;
  });
  // One second lets the task get well into converting; the latency spans RequestStop to the
  // worker's return from Transcode.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto asked = std::chrono::steady_clock::now();
  task.RequestStop();
  worker.join();
  const double latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  std::printf("stop of a running 1280x720 libx264 task returned after %.3f s\n", latency);
}

// The peak of a process that only converts: this one's peak also holds the source generation
// and the earlier measurements.
long ConversionPeakMiB(const std::string& source, const std::string& output, bool direct, bool pipeline = true) {
  // The child is this same binary, started in one of the modes main checks before anything else:
  // the direct loop, or the engine with the pipeline on or off.
  std::string self = "/proc/self/exe", mode = direct ? "--direct-once" : pipeline ? "--convert-once" : "--convert-once-off";
  std::string in = source, out = output;
  // posix_spawn takes non-const char pointers, so the strings are copied into locals whose data()
  // can be passed; the array ends with the required null.
  char* argv[] = {self.data(), mode.data(), in.data(), out.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) Fail("cannot start the measuring process");
  int status = 0;
  rusage usage{};
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB; a child that did not exit
  // normally with status 0 ends the bench.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the measuring process failed");
  return usage.ru_maxrss / 1024;
}

void MeasureMemory(const TTempDir& dir) {
  const std::string big = MakeSource(dir, 1920, 1080, 3, "libx264");
  std::printf("peak memory of a 1920x1080 libx264 conversion in a process of its own: %ld MiB\n",
              ConversionPeakMiB(big, dir.File("big.mp4"), false));
  std::printf("  the direct loop, same settings: %ld MiB\n", ConversionPeakMiB(big, dir.File("big.mp4"), true));
  const std::string small = MakeSource(dir, 640, 480, 1, "libx264");
  // These 50 tasks run in this process; resident size after task 10 against after task 50 shows
  // whether later tasks add memory that is not given back.
  long after10 = 0;
  for (int i = 1; i <= 50; ++i) {
    EngineRun(small, dir.File("many.mp4"), "libx264");
    if (i == 10) after10 = CurrentRssMiB();
  }
  std::printf("resident memory after 10 tasks: %ld MiB, after 50 tasks: %ld MiB\n", after10, CurrentRssMiB());
}

// Wall time of one whole job (pictures and sound), with the pipeline on or off.
double JobWallSeconds(const std::string& source, const std::string& output, const char* video, const char* audio,
                      bool pipeline) {
  TFFmpeg task;
  task.Reset();
  if (!task.OpenInput(source)) Fail(task.LastErrorMessage());
  task.ApplyOption("pipeline", pipeline ? "1" : "0");
  task.ApplyOption("vcodec", video);
  task.ApplyOption("acodec", audio);
  if (task.OpenOutput(output, false) < 1) Fail(task.LastErrorMessage());
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  task.Transcode();
  // A run that did not finish ends the bench instead of being reported as a time.
  if (!task.Finished()) Fail("the job did not finish");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // How many cores the job kept busy: the codecs' own threads show here as much as the pipeline.
  std::printf("    %-10s pipeline %-3s wall %5.2f s, cpu %5.2f s (%.2f cores)\n", video, pipeline ? "on" : "off", wall,
              CpuSeconds() - cpuStart, (CpuSeconds() - cpuStart) / wall);
  return wall;
}

// What the codecs make of the engine's automatic thread count (0) at 1280x720: what the
// pipeline can add depends on how many cores they keep busy themselves.
void ShowCodecThreads() {
  std::printf("codec threads at 1280x720 with the automatic count:\n");
  for (const char* name : {"libxvid", "mpeg4", "libx264", "h264"}) {
    // Only h264 is looked up as a decoder, standing for an H.264 source's decoding; codecs this
    // build lacks, or that fail to open, are skipped.
    const bool decoder = std::string(name) == "h264";
    const AVCodec* codec = decoder ? Lib.avcodec_find_decoder_by_name(name) : Lib.avcodec_find_encoder_by_name(name);
    if (!codec) continue;
    TCodecContext ctx(Lib.avcodec_alloc_context3(codec));
    ctx->width = 1280;
    ctx->height = 720;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->bit_rate = 2000000;
    ctx->thread_count = 0;
    if (Lib.avcodec_open2(ctx.get(), codec, nullptr) < 0) continue;
    // Read after avcodec_open2: frame threads are tested first, then slice threads, then the
    // capability flag for threads the codec runs itself, else one thread.
    const int type = ctx->active_thread_type;
    std::printf("  %-8s %s: thread_count %d, %s\n", name, decoder ? "decoder" : "encoder", ctx->thread_count,
                type & FF_THREAD_FRAME ? "frame threads" : type & FF_THREAD_SLICE ? "slice threads"
                : (codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) ? "the library's own threads" : "one thread");
  }
}

void MeasurePipeline(const TTempDir& dir, double seconds) {
  ShowCodecThreads();
  const struct {
    const char* Name;
    const char* Video;
    const char* Audio;
    const char* File;
  } jobs[] = {
      {"Xvid AVI", "libxvid", "libmp3lame", "job.avi"},
      {"MPEG-4 MP4", "mpeg4", "aac", "job-mpeg4.mp4"},
      {"H.264 MP4", "libx264", "aac", "job-h264.mp4"},
  };
  // An H.264 source decodes on frame threads of its own; an MPEG-4 one (the AVI films of old)
  // decodes on the converting thread, which is where the pipeline has most to give.
  const struct {
    const char* Video;
    const char* Audio;
  } sources[] = {{"libx264", "aac"}, {"mpeg4", "libmp3lame"}};
  for (const auto& from : sources) {
    const std::string source = MakeSource(dir, 1280, 720, seconds, from.Video, from.Audio);
    std::printf("one 1280x720 job, %g s (%s + %s source), wall time, best of runs in turns:\n", seconds, from.Video,
                from.Audio);
    std::printf("  %-12s %10s %10s %8s %11s\n", "job", "off s", "on s", "speedup", "median pair");
    for (const auto& job : jobs) {
      const std::string output = dir.File(job.File);
      // BestA is pipeline off and BestB on, at least five rounds each; speedup is off over on, so
      // 3.00 s against 2.00 s prints 1.50x. Both runs write the same output file in turn.
      const TBothRuns runs = BothRuns([&] { return JobWallSeconds(source, output, job.Video, job.Audio, false); },
                                      [&] { return JobWallSeconds(source, output, job.Video, job.Audio, true); }, 5);
      std::printf("  %-12s %10.2f %10.2f %7.2fx %10.2fx\n", job.Name, runs.BestA, runs.BestB, runs.BestA / runs.BestB,
                  runs.MedianRatio);
    }
  }
  const std::string big = MakeSource(dir, 1920, 1080, 3, "libx264");
  std::printf("peak memory of a 1920x1080 libx264 job, process of its own: pipeline on %ld MiB, off %ld MiB\n",
              ConversionPeakMiB(big, dir.File("big.mp4"), false, true),
              ConversionPeakMiB(big, dir.File("big.mp4"), false, false));
}

}  // namespace

int main(int argc, char** argv) {
  // Libraries load before the child modes are checked, because a child run converts too.
  if (!TFFmpegLoader::Instance().Load(ConverterLibraries)) Fail(TFFmpegLoader::Instance().LastErrorMessage());
  TFFLogger::Instance().SetLogLevel(llError);
  // Modes used by ConversionPeakMiB: with exactly three arguments the process converts once and
  // exits 0, the status the parent checks, and its peak resident size is the reported figure.
  if (argc == 4 && std::string(argv[1]) == "--convert-once") {
    EngineRun(argv[2], argv[3], "libx264");
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--convert-once-off") {
    EngineRun(argv[2], argv[3], "libx264", nullptr, false);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--direct-once") {
    DirectRun(argv[2], argv[3], "libx264");
    return 0;
  }
  const bool hookOnly = argc > 1 && std::string(argv[1]) == "--hook";
  const bool pipelineOnly = argc > 1 && std::string(argv[1]) == "--pipeline";
  // Dropping the flag leaves the optional length in argv[1] in every case.
  if (hookOnly || pipelineOnly) --argc, ++argv;
  const double seconds = argc > 1 ? std::atof(argv[1]) : pipelineOnly ? 4.0 : 10.0;
  TTempDir dir;
  if (pipelineOnly) {
    MeasurePipeline(dir, seconds);
    return 0;
  }
  if (hookOnly) {
    MeasureHook(dir, seconds);
    return 0;
  }
  std::printf("machine: %u cores; %g s of generated video per run\n", std::thread::hardware_concurrency(), seconds);
  CompareWithDirectLoop(dir, seconds);
  MeasureHook(dir, seconds);
  MeasureStop(dir, seconds);
  MeasureMemory(dir);
  // The full run caps the pipeline jobs at 4 s of video, as --pipeline does by default.
  MeasurePipeline(dir, std::min(seconds, 4.0));
  return 0;
}
