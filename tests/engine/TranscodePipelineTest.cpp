// A pipelined run (decoding, filters and encoding on threads of their own) against the same
// run on one thread: the same packets reach the muxer, stops and failures end it the same way.
#include "engine/FFmpeg.h"
#include "engine/TranscodePipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/EngineError.h"
#include "media/FFmpegRAII.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

using namespace std::chrono_literals;

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

// One conversion with the pipeline on or off; "" when the task finished, else what went wrong.
std::string Convert(const std::vector<std::string>& sources, const std::string& output, const TOptionList& options,
                    bool pipeline, bool join = false) {
  TFFmpeg task;
  task.Reset();
  for (const std::string& source : sources)
    if (!task.OpenInput(source)) return "input: " + task.LastErrorMessage();
  task.ApplyOption("pipeline", pipeline ? "1" : "0");
  for (const auto& [name, value] : options) task.ApplyOption(name, value);
  if (task.OpenOutput(output, join) != 1) return "output: " + task.LastErrorMessage();
  try {
    task.Transcode();
  } catch (const std::exception& e) {
    return e.what();
  }
  return task.Finished() ? "" : "the task did not finish";
}

uint64_t Mix(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;  // FNV-1a
  return hash;
}

// The packets of the file in the order the muxer wrote them: stream, times, flags and bytes.
std::string PacketSequence(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return "cannot open " + path;
  TInputFormat ctx(raw);
  TPacket pkt(Lib.av_packet_alloc());
  std::ostringstream text;
  int count = 0;
  uint64_t hash = 14695981039346656037ULL;
  while (Lib.av_read_frame(ctx.get(), pkt.get()) >= 0) {
    ++count;
    const int64_t fields[] = {pkt->stream_index, pkt->pts, pkt->dts, pkt->duration, pkt->flags, pkt->size};
    hash = Mix(hash, fields, sizeof fields);
    hash = Mix(hash, pkt->data, static_cast<size_t>(pkt->size));
    Lib.av_packet_unref(pkt.get());
  }
  text << count << " packets, " << std::hex << hash;
  return text.str();
}

// A checksum of every decoded picture, with its count.
std::string PictureChecksum(const std::string& path) {
  uint64_t hash = 14695981039346656037ULL;
  const TDecodedCounts counts = DecodeAll(path, [&](const AVFrame& f, double seconds) {
    hash = Mix(hash, &seconds, sizeof seconds);
    for (int plane = 0; plane < 3 && f.data[plane]; ++plane) {
      const int h = plane == 0 ? f.height : (f.height + 1) / 2;
      const int w = plane == 0 ? f.width : (f.width + 1) / 2;  // the tests' sources are 4:2:0
      for (int y = 0; y < h; ++y) hash = Mix(hash, f.data[plane] + static_cast<ptrdiff_t>(y) * f.linesize[plane], w);
    }
  });
  std::ostringstream text;
  text << counts.VideoFrames << " pictures, " << counts.AudioFrames << " sound frames, " << counts.Errors
       << " errors, " << std::hex << hash;
  return text.str();
}

TTestMediaSpec Clip(const char* video, const char* audio, double seconds) {
  TTestMediaSpec spec;
  spec.VideoCodec = video;
  spec.AudioCodec = audio;
  spec.Duration = seconds;
  return spec;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class TranscodePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }
  TTempDir Folder;
};

// Deterministic encoders on fixed settings: the pipeline must hand the muxer the very packets
// a run on one thread does, in the same order.
TEST_F(TranscodePipelineTest, GivesTheSamePacketsAsOneThread) {
  TTestMediaSpec subtitled = Clip("mpeg4", "mp2", 3.0);
  subtitled.SubtitleCodec = "subrip";
  const struct {
    const char* Name;
    TTestMediaSpec Source;
    const char* SourceFile;
    TOptionList Options;
    const char* OutputFile;
  } cases[] = {
      {"mpeg4 and mp3", Clip("mpeg4", "mp2", 2.0), "src.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, "out.avi"},
      {"lossless", Clip("mpeg4", "mp2", 2.0), "src.avi", {{"vcodec", "ffv1"}, {"acodec", "pcm_s16le"}}, "out.mkv"},
      {"sound copied between pictures", Clip("mpeg4", "mp2", 2.0), "src.avi", {{"vcodec", "mpeg4"}, {"acodec", "copy"}},
       "copy.avi"},
      {"pictures copied between sound", Clip("mpeg4", "mp2", 2.0), "src.avi", {{"vcodec", "copy"}, {"acodec", "mp2"}},
       "copyv.avi"},
      {"everything copied (no stage threads)", Clip("libx264", "aac", 2.0), "src.mkv",
       {{"vcodec", "copy"}, {"acodec", "copy"}}, "copied.mp4"},
      {"start and recording time", Clip("mpeg4", "mp2", 3.0), "src.avi", {{"ss", "0.5"}, {"t", "1.2"}}, "trim.avi"},
      {"frame limit", Clip("mpeg4", "mp2", 2.0), "src.avi", {{"vframes", "17"}}, "limit.avi"},
      {"size limit", Clip("mpeg4", "mp2", 3.0), "src.avi", {{"fs", "30000"}}, "size.avi"},
      {"cues converted", subtitled, "sub.mkv", {{"t", "2.5"}}, "sub.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = Folder.File(c.SourceFile);
    ASSERT_EQ(MakeTestMedia(source, c.Source), "");
    const std::string off = Folder.File(std::string("off-") + c.OutputFile);
    const std::string on = Folder.File(std::string("on-") + c.OutputFile);
    ASSERT_EQ(Convert({source}, off, c.Options, false), "");
    ASSERT_EQ(Convert({source}, on, c.Options, true), "");
    // The size limit is read by the reader from a copy that lags by the queues: it may stop
    // a few packets later, never sooner.
    if (std::string(c.Name) == "size limit") {
      EXPECT_GE(std::filesystem::file_size(on), std::filesystem::file_size(off));
      EXPECT_LT(std::filesystem::file_size(on), 60000u);
      continue;
    }
    EXPECT_EQ(PacketSequence(on), PacketSequence(off));
    const std::string pictures = PictureChecksum(on);
    EXPECT_EQ(pictures, PictureChecksum(off));
    EXPECT_NE(pictures.find(" 0 errors"), std::string::npos) << pictures;
  }
}

TEST_F(TranscodePipelineTest, JoinsAndRunsTwoPassesLikeOneThread) {
  const std::string first = Folder.File("a.avi"), second = Folder.File("b.avi");
  ASSERT_EQ(MakeTestMedia(first, Clip("mpeg4", "mp2", 1.5)), "");
  TTestMediaSpec larger = Clip("mpeg4", "mp2", 2.0);
  larger.Width = 320;
  larger.Height = 240;
  ASSERT_EQ(MakeTestMedia(second, larger), "");
  for (const bool pipeline : {false, true})
    ASSERT_EQ(Convert({first, second}, Folder.File(pipeline ? "join-on.avi" : "join-off.avi"), {}, pipeline, true), "");
  EXPECT_EQ(PacketSequence(Folder.File("join-on.avi")), PacketSequence(Folder.File("join-off.avi")));
  EXPECT_EQ(PictureChecksum(Folder.File("join-on.avi")), PictureChecksum(Folder.File("join-off.avi")));

  for (const bool pipeline : {false, true}) {
    const std::string log = Folder.File(pipeline ? "on" : "off");
    for (const char* pass : {"1", "2"})
      ASSERT_EQ(Convert({first}, log + pass + ".avi", {{"pass", pass}, {"passlogfile", log}, {"b", "150000"}}, pipeline),
                "");
  }
  EXPECT_EQ(ReadFile(Folder.File("on-0.log")), ReadFile(Folder.File("off-0.log")));
  EXPECT_FALSE(ReadFile(Folder.File("on-0.log")).empty());
  EXPECT_EQ(PacketSequence(Folder.File("on2.avi")), PacketSequence(Folder.File("off2.avi")));
}

// The hook runs on the filtering stage's thread, never the caller's; "pipeline=0" keeps
// everything on the thread that runs the task, as before.
TEST_F(TranscodePipelineTest, HookSeesThePicturesInOrderOnAStageThread) {
  const std::string source = Folder.File("src.avi");
  ASSERT_EQ(MakeTestMedia(source, Clip("mpeg4", "mp2", 2.0)), "");
  for (const bool pipeline : {true, false}) {
    SCOPED_TRACE(pipeline ? "pipeline" : "one thread");
    TFFmpeg task;
    task.Reset();
    ASSERT_TRUE(task.OpenInput(source));
    task.ApplyOption("pipeline", pipeline ? "1" : "0");
    ASSERT_EQ(task.OpenOutput(Folder.File("out.avi"), false), 1);
    std::vector<std::pair<int, int64_t>> seen;
    std::atomic<int> onCallingThread{0};
    const std::thread::id caller = std::this_thread::get_id();
    task.OnCustomHook = [&](THookInfo& info) {
      if (std::this_thread::get_id() == caller) ++onCallingThread;
      seen.emplace_back(info.FrameNumber, info.PTS);
    };
    ASSERT_NO_THROW(task.Transcode());
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(onCallingThread, pipeline ? 0 : 50);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, static_cast<int>(i + 1));
      if (i > 0) {
        EXPECT_GT(seen[i].second, seen[i - 1].second);
      }
    }
  }
}

// A stop while every stage is busy (a long clip at a size the encoder takes its time over).
TEST_F(TranscodePipelineTest, StopsPromptlyAndCleanly) {
  const std::string source = Folder.File("long.avi");
  TTestMediaSpec spec = Clip("mpeg4", "mp2", 10.0);
  spec.Width = 640;
  spec.Height = 360;
  ASSERT_EQ(MakeTestMedia(source, spec), "");
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "while paused" : "while converting");
    TFFmpeg task;
    task.Reset();
    ASSERT_TRUE(task.OpenInput(source));
    task.ApplyOption("vcodec", "libx264");
    ASSERT_EQ(task.OpenOutput(Folder.File(paused ? "paused.mp4" : "stopped.mp4"), false), 1);
    std::atomic<int> reports{0};
    task.ReportInterval = 0;
    task.OnProgress = [&](TProgressInfo&) { ++reports; };
    std::atomic<bool> done{false};
    std::string error;
    std::thread worker([&] {
      try {
        task.Transcode();
      } catch (const std::exception& e) {
        error = e.what();
      }
      done = true;
    });
    for (int i = 0; i < 500 && reports < 5; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(reports, 5);
    if (paused) {
      task.SetPaused(true);
      std::this_thread::sleep_for(200ms);
    }
    const auto asked = std::chrono::steady_clock::now();
    task.RequestStop();
    task.SetPaused(false);  // as the converter stops a paused task
    while (!done && std::chrono::steady_clock::now() - asked < 5s) std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - asked;
    worker.join();
    EXPECT_LT(took, 500ms);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(task.Finished());
  }
}

// Failures on the encoding stage (the statistics file cannot be made when the first picture is
// encoded) and after it (the device is full when the trailer goes out) end the run with the text
// a run on one thread gives.
TEST_F(TranscodePipelineTest, AFailureEndsTheRunWithTheSameMessage) {
  const std::string source = Folder.File("src.avi");
  ASSERT_EQ(MakeTestMedia(source, Clip("mpeg4", "mp2", 3.0)), "");
  const std::string stats = Folder.File("missing/stats.log");
  const struct {
    const char* Name;
    std::string Output;
    TOptionList Options;
    std::string Message;
  } cases[] = {
      {"statistics file", Folder.File("out.avi"), {{"vstats_file", stats}}, "fopen fail: " + stats},
      {"full device", "/dev/full", {{"f", "avi"}}, "/dev/full: No space left on the device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Output == "/dev/full" && !std::filesystem::exists(c.Output)) continue;
    for (const bool pipeline : {false, true}) EXPECT_EQ(Convert({source}, c.Output, c.Options, pipeline), c.Message);
  }
}

// A sound stream's encoder runs on a thread of its own, ahead of the muxing: whatever the
// threads' timing, the encoding stage takes its packets in the order the items came, and a
// failure of that encoder ends the run with its own text at its own place.
TEST(TranscodePipelineEncoderThreads, KeepTheOrderAndPassOnAFailure) {
  RequireConverterLibraries();
  // The pipeline only compares the streams' addresses.
  alignas(8) static char sound[1], picture[1];
  auto* soundStream = reinterpret_cast<TOutputStream*>(sound);
  auto* pictureStream = reinterpret_cast<TOutputStream*>(picture);
  for (const int failAt : {-1, 41}) {
    SCOPED_TRACE(failAt);
    std::atomic<bool> stop{false};
    std::vector<int64_t> written;
    std::atomic<int> encodedApart{0};
    std::unique_ptr<TTranscodePipeline> pipeline;
    pipeline = std::make_unique<TTranscodePipeline>(
        [&](TStage stage, TStageItem& item) {
          if (stage == stFilter) return pipeline->Send(stFilter, std::move(item));
          if (stage == stEncodeAhead) {
            ++encodedApart;
            // Uneven work, so that the encoder thread is sometimes behind, sometimes ahead.
            if (item.Time % 7 == 0) std::this_thread::sleep_for(1ms);
            if (item.Time == failAt) {
              item.Encoding->set_exception(std::make_exception_ptr(EFFmpegError("Audio encoding failed")));
              return;
            }
            TPacketList packets;
            packets.emplace_back(Lib.av_packet_alloc());
            packets.back()->pts = item.Time;
            item.Encoding->set_value(std::move(packets));
            return;
          }
          if (item.Kind != TStageItem::kFrame) return;
          if (!item.Encoded.valid()) return written.push_back(item.Time);
          for (const TPacket& pkt : pipeline->Collect(item)) written.push_back(pkt->pts);
        },
        stop);
    pipeline->AddEncoderThread(soundStream);
    pipeline->Start();
    std::string error;
    try {
      for (int64_t i = 0; i < 100; ++i)
        pipeline->Send(stRead, {.Kind = TStageItem::kFrame, .Output = i % 3 ? soundStream : pictureStream, .Time = i});
      pipeline->Finish();
    } catch (const EFFmpegError& e) {
      error = e.what();
    }
    if (failAt < 0) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(encodedApart, 66);
      ASSERT_EQ(written.size(), 100u);
      for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(written[i], i);
    } else {
      EXPECT_EQ(error, "Audio encoding failed");
      ASSERT_EQ(written.size(), static_cast<size_t>(failAt));
      for (int64_t i = 0; i < failAt; ++i) EXPECT_EQ(written[i], i);
    }
  }
}
