// Runs that must not end as a success: outputs without streams, sources that yield nothing, a
// start past the end, an output that went away while it was written; and a source cut short,
// which converts as far as it goes but says so.
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <utility>

#include "FFmpegOptionsTestSupport.h"
#include "media/FFmpegRAII.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

struct TRun {
  std::string Error;  // empty: the task finished
  std::vector<std::string> Warnings;  // what the task logged at warning level
};

// Opens `source` after `inputOptions`, then `output` after `outputOptions`, and runs the task;
// `prepare` may set the task's callbacks before it runs.
TRun Convert(const std::string& source, const TOptionList& inputOptions, const std::string& output,
             const TOptionList& outputOptions, const std::function<void(TFFmpeg&)>& prepare = nullptr) {
  TRun run;
  TLogCapture log;
  TFFmpeg task;
  task.Reset();
  for (const auto& [name, value] : inputOptions) task.ApplyOption(name, value);
  if (!task.OpenInput(source)) {
    run.Error = "input: " + task.LastErrorMessage();
    return run;
  }
  for (const auto& [name, value] : outputOptions) task.ApplyOption(name, value);
  if (task.OpenOutput(output, false) != 1) {
    run.Error = "output: " + task.LastErrorMessage();
    return run;
  }
  if (prepare) prepare(task);
  try {
    task.Transcode();
    if (!task.Finished()) run.Error = "the task did not finish";
  } catch (const EFFmpegError& e) {
    run.Error = e.what();
    if (task.Finished()) run.Error += " (yet the task says it finished)";
  }
  for (const TLoggedLine& line : log.From(&task))
    if (line.Level == llWarning) run.Warnings.push_back(line.Text);
  return run;
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites everything from the first occurrence of `marker` on (the container's headers stay
// whole) with random bytes. False when the marker is not there.
bool ScrambleFrom(const std::string& path, const std::string& marker) {
  std::vector<char> bytes = ReadBytes(path);
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (at == bytes.end()) return false;
  std::mt19937 random(20240607);
  for (auto i = at + static_cast<std::ptrdiff_t>(marker.size()); i != bytes.end(); ++i)
    *i = static_cast<char>(random() & 0xff);
  WriteBytes(path, bytes);
  return true;
}

// A transport stream whose only stream carries timed metadata (KLV): a real file with
// packets, and nothing in it to see or hear.
std::string MakeDataOnly(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (Lib.avformat_alloc_output_context2(&raw, nullptr, "mpegts", path.c_str()) < 0) return "no muxer";
  TOutputFormat ctx(raw);
  AVStream* st = Lib.avformat_new_stream(raw, nullptr);
  if (!st) return "no stream";
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->codecpar->codec_id = AV_CODEC_ID_SMPTE_KLV;
  st->time_base = AVRational{1, 90000};
  if (Lib.avio_open2(&raw->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) return "cannot create";
  bool ok = Lib.avformat_write_header(raw, nullptr) >= 0;
  TPacket pkt(Lib.av_packet_alloc());
  for (int i = 0; ok && i < 10; ++i) {
    ok = pkt && Lib.av_new_packet(pkt.get(), 32) >= 0;
    if (!ok) break;
    std::memset(pkt->data, 0x40 + i, 32);
    pkt->pts = pkt->dts = Lib.av_rescale_q(i * 100000, AV_TIME_BASE_Q, st->time_base);
    pkt->stream_index = st->index;
    ok = Lib.av_interleaved_write_frame(raw, pkt.get()) >= 0;
  }
  ok = ok && Lib.av_write_trailer(raw) >= 0;
  Lib.avio_closep(&raw->pb);
  return ok ? "" : "cannot write";
}

TTestMediaSpec Clip(const char* video, const char* audio, double seconds, const char* container = "") {
  TTestMediaSpec spec;
  spec.Container = container;
  spec.VideoCodec = video;
  spec.AudioCodec = audio;
  spec.Duration = seconds;
  spec.Width = 64;
  spec.Height = 48;
  spec.VideoBitRate = 100000;
  spec.Channels = 1;
  spec.AudioBitRate = 64000;
  return spec;
}

const char* const CutShort = "; the rest of the file is missing or damaged";

}  // namespace

class TranscodeFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }
  TTempDir Folder;
};

// Nothing to put into the output is told before a header is written: the file stays empty.
TEST_F(TranscodeFailureTest, AnOutputWithoutStreamsFails) {
  const std::string silent = Folder.File("silent.avi"), data = Folder.File("data.ts");
  ASSERT_EQ(MakeTestMedia(silent, Clip("mpeg4", "", 0.4)), "");
  ASSERT_EQ(MakeDataOnly(data), "");
  const struct {
    const char* Name;
    std::string Source;
    TOptionList Options;
  } cases[] = {
      {"pictures disabled, no sound", silent, {{"vn", "1"}}},
      {"only timed metadata", data, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(std::string(c.Name) + ".avi");
    EXPECT_EQ(Convert(c.Source, {}, output, c.Options).Error, "Output file #0 does not contain any stream");
    EXPECT_EQ(FileSizeOf(output), 0);
  }
}

// A damaged file whose headers are whole but whose packets are noise opens, yet gives nothing:
// pictures that probing could not make out are told before the output's header, sound whose
// decoder opened all the same when the run has found no frame in it.
TEST_F(TranscodeFailureTest, ASourceThatYieldsNothingFails) {
  const struct {
    const char* File;
    TTestMediaSpec Spec;
    std::string Body;  // where the packets start
    const char* Nothing;
  } cases[] = {
      {"noise.avi", Clip("mpeg4", "mp2", 2.0), "movi", "picture"},
      {"noise.mkv", Clip("mpeg4", "mp2", 2.0), "\x1f\x43\xb6\x75", "picture"},  // the first cluster
      {"sound noise.avi", Clip("", "mp2", 2.0), "movi", "picture or sound"},
      {"sound noise.mkv", Clip("", "mp2", 2.0), "\x1f\x43\xb6\x75", "picture or sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string source = Folder.File(c.File);
    ASSERT_EQ(MakeTestMedia(source, c.Spec), "");
    ASSERT_TRUE(ScrambleFrom(source, c.Body));
    const TRun run = Convert(source, {}, Folder.File(std::string(c.File) + ".avi"), {});
    EXPECT_EQ(run.Error, "No " + std::string(c.Nothing) + " could be decoded from \"" + source + "\"");
  }
}

TEST_F(TranscodeFailureTest, AStartPastTheEndFails) {
  const std::string source = Folder.File("two.avi");
  ASSERT_EQ(MakeTestMedia(source, Clip("mpeg4", "mp2", 2.0)), "");
  const std::string expected = "The start time 0:00:03.0 is past the end of \"" + source + "\" (0:00:02.0)";
  // The container knows its length: the task stops before the header, the output stays empty.
  const struct {
    const char* Name;
    TOptionList Input, Output;
  } known[] = {
      {"input start", {{"ss", "3"}}, {}},
      {"output start", {}, {{"ss", "3"}}},
      {"output start, streams copied", {}, {{"ss", "3"}, {"vcodec", "copy"}, {"acodec", "copy"}}},
  };
  for (const auto& c : known) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(std::string(c.Name) + ".avi");
    EXPECT_EQ(Convert(source, c.Input, output, c.Output).Error, expected);
    EXPECT_EQ(FileSizeOf(output), 0);
  }

  // A raw stream's length is a guess from its bit rate, so the run finds out at the end, from
  // the frames that all lay before the start (the output then holds a header and no frame).
  const std::string raw = Folder.File("two.m4v");
  ASSERT_EQ(MakeTestMedia(raw, Clip("mpeg4", "", 2.0)), "");
  EXPECT_EQ(Convert(raw, {}, Folder.File("raw.avi"), {{"ss", "3"}}).Error,
            "The start time 0:00:03.0 is past the end of \"" + raw + "\" (0:00:02.0)");
  // A start inside the last frame lies before the container's length (which the sound makes a
  // little longer), so only the end of the run finds that no frame came after it. The two
  // times round to the same tenth.
  EXPECT_EQ(Convert(source, {}, Folder.File("last.avi"), {{"ss", "1.99"}, {"an", "1"}}).Error,
            "The start time 0:00:02.0 is past the end of \"" + source + "\" (0:00:02.0)");
}

// Someone deletes the output, moves its folder or puts another file in its place while the
// task writes: the run ends with an error instead of a result that is not there.
TEST_F(TranscodeFailureTest, AnOutputThatWentAwayFails) {
  namespace fs = std::filesystem;
  const std::string source = Folder.File("src.avi");
  ASSERT_EQ(MakeTestMedia(source, Clip("mpeg4", "mp2", 2.0)), "");
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Act;
    const char* Message;
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, "was removed while it was written"},
      {"folder renamed", [](const fs::path& p) { fs::rename(p.parent_path(), p.parent_path().string() + "-moved"); },
       "was removed while it was written"},
      {"replaced",
       [](const fs::path& p) {
         fs::remove(p);
         std::ofstream(p) << "another file";
       },
       "was replaced by another file while it was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = Folder.File(c.Name);
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path output = folder / "out.avi";
    bool done = false;
    const TRun run = Convert(source, {}, output, {}, [&](TFFmpeg& task) {
      task.ReportInterval = 0;
      task.OnProgress = [&](TProgressInfo&) {
        if (!std::exchange(done, true)) c.Act(output);
      };
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(run.Error, "The output file \"" + output.string() + "\" " + c.Message);
  }
  // Left alone, the same run succeeds.
  EXPECT_EQ(Convert(source, {}, Folder.File("kept.avi"), {}).Error, "");
}

// A file cut short converts as far as it goes and says, once, where it ended.
TEST_F(TranscodeFailureTest, ASourceCutShortIsToldAndConverted) {
  const std::pair<const char*, TTestMediaSpec> cases[] = {
      {"cut.mkv", Clip("mpeg4", "mp2", 10.0)},
      {"cut.flv", Clip("flv", "libmp3lame", 10.0)},
  };
  for (const auto& [file, spec] : cases) {
    SCOPED_TRACE(file);
    const std::string source = Folder.File(file);
    ASSERT_EQ(MakeTestMedia(source, spec), "");
    std::vector<char> bytes = ReadBytes(source);
    bytes.resize(bytes.size() * 4 / 10);
    WriteBytes(source, bytes);

    const std::string output = Folder.File(std::string(file) + ".out.avi");
    const TRun run = Convert(source, {}, output, {});
    EXPECT_EQ(run.Error, "");
    ASSERT_EQ(run.Warnings.size(), 1u) << ::testing::PrintToString(run.Warnings);
    std::smatch m;
    const std::regex told("\"(.*)\" ended at 0:00:0(\\d\\.\\d) of 0:00:10\\.0" + std::string(CutShort));
    ASSERT_TRUE(std::regex_match(run.Warnings[0], m, told)) << run.Warnings[0];
    EXPECT_EQ(m[1], source);
    const double reached = std::stod(m[2]);
    EXPECT_GT(reached, 2.5);
    EXPECT_LT(reached, 5.0);
    const TMediaFacts facts = InspectMedia(output);
    EXPECT_NEAR(facts.Seconds, reached, 0.6);
    EXPECT_EQ(DecodeAll(output).Errors, 0);
  }
}

// Whole files in the common containers end where they say: not a word about a cut, whether
// their timestamps start at 0 or not (MPEG), their length comes from the streams or the
// container, or a stream is left out.
TEST_F(TranscodeFailureTest, AWholeSourceIsNotToldCutShort) {
  const struct {
    const char* File;
    TTestMediaSpec Spec;
    TOptionList Options;
  } cases[] = {
      {"whole.avi", Clip("mpeg4", "mp2", 2.0), {}},
      {"whole.mkv", Clip("mpeg4", "mp2", 2.0), {}},
      {"whole.mp4", Clip("libx264", "aac", 2.0), {}},
      {"sound of.mp4", Clip("libx264", "aac", 2.0), {{"vn", "1"}}},
      {"whole.mpg", Clip("mpeg2video", "mp2", 2.0), {}},
      {"whole.flv", Clip("flv", "libmp3lame", 2.0), {}},
      {"whole.mp3", Clip("", "libmp3lame", 2.0), {}},
      {"whole.ogg", Clip("", "libvorbis", 2.0), {}},
      {"whole.wav", Clip("", "pcm_s16le", 2.0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string source = Folder.File(c.File);
    ASSERT_EQ(MakeTestMedia(source, c.Spec), "");
    const TRun run = Convert(source, {}, Folder.File(std::string(c.File) + ".out.avi"), c.Options);
    EXPECT_EQ(run.Error, "");
    for (const std::string& line : run.Warnings) EXPECT_EQ(line.find(CutShort), std::string::npos) << line;
  }
}
