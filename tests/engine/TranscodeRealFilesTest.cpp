// What files from cameras, rippers and recorders carry besides pictures and sound, through a
// conversion: global tags, stream languages, chapters, and timestamps that jump.
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "FFmpegOptionsTestSupport.h"
#include "media/FFmpegRAII.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

// Error is filled by Convert from the first stage that failed, prefixed "input: " or "output: ",
// or with an exception's text. A test that asserts Error == "" therefore prints which stage
// stopped the run.
struct TConvertResult {
  std::string Error;  // empty: the task finished
  TProgressInfo Last;  // the final progress report
  int Discontinuities = 0;  // "timestamp discontinuity" lines the task logged
};

// Opens `inputs` (each after `inputOptions`), then the output after `options`, and runs the task.
TConvertResult Convert(const std::vector<std::string>& inputs, const TOptionList& inputOptions,
                       const std::string& output, const TOptionList& options) {
  // Every failure path returns this same object, so the caller always gets a TConvertResult and
  // never an exception.
  TConvertResult result;
  // The capture exists before the task is built, so the lines read back through log.From(&task) at
  // the end can include everything the task logged.
  TLogCapture log;
  TFFmpeg task;
  task.Reset();
  // Each progress report overwrites Last, so once Transcode returns it holds the final report. The
  // lambda captures result by reference, which holds only while task lives inside this call.
  task.OnProgress = [&](TProgressInfo& info) { result.Last = info; };
  for (const std::string& input : inputs) {
    // The input options are applied again before each OpenInput, so every input gets the same set.
    // Applying them before the open is what makes an option such as "ss" act on the input rather
    // than on the output.
    for (const auto& [name, value] : inputOptions) task.ApplyOption(name, value);
    if (!task.OpenInput(input)) {
      result.Error = "input: " + task.LastErrorMessage();
      return result;
    }
  }
  // These options are applied after all inputs are open and before OpenOutput, so they bind to the
  // output.
  for (const auto& [name, value] : options) task.ApplyOption(name, value);
  // OpenOutput returns an int, and only 1 counts as success here. Any other value ends the run
  // with the task's last error message.
  if (task.OpenOutput(output, false) != 1) {
    result.Error = "output: " + task.LastErrorMessage();
    return result;
  }
  // Two things count as failure: a Transcode that throws, and a Transcode that returns without
  // Finished() being true.
  try {
    task.Transcode();
    if (!task.Finished()) result.Error = "the task did not finish";
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  // Lines are counted only after the run, and only those whose text begins with the phrase.
  // ATimestampJumpIsClosed expects exactly one such line when the jump is closed and none when the
  // threshold keeps the gap.
  for (const TLoggedLine& line : log.From(&task))
    if (line.Text.starts_with("timestamp discontinuity")) ++result.Discontinuities;
  return result;
}

// A file as libavformat reads it back.
struct TReadBack {
  std::string Error;
  std::map<std::string, std::string> Tags;  // keys in lower case
  std::vector<TTestChapter> Chapters;
  std::string VideoLanguage, AudioLanguage;
  // This stays 0 when the container reports no positive duration.
  double Seconds = 0;                 // the container's duration
  // Both ends are measured from the file's start_time, not from timestamp zero.
  double VideoEnd = 0, AudioEnd = 0;  // seconds, where the last packet of the kind ends
};

// Returns "" when the stream has no language tag, so an empty result cannot be told apart from an
// empty tag.
std::string Language(const AVStream* s) {
  const AVDictionaryEntry* e = Lib.av_dict_get(s->metadata, "language", nullptr, 0);
  return e ? e->value : "";
}

// Error is preset and cleared only after both the open and the stream probe succeed. The two early
// returns therefore report failure with no further code. raw is handed to ctx as soon as it is
// opened.
TReadBack ReadBack(const std::string& path) {
  TReadBack r;
  AVFormatContext* raw = nullptr;
  r.Error = "cannot read " + path;
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return r;
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(raw, nullptr) < 0) return r;
  r.Error.clear();
  const AVDictionaryEntry* tag = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks all global
  // tags. Keys are lowered so the tests can compare without regard to case. If two keys lower to
  // the same text, the later value wins.
  while ((tag = Lib.av_dict_get(raw->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = tag->key;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    r.Tags[key] = tag->value;
  }
  for (unsigned i = 0; i < raw->nb_chapters; ++i) {
    const AVChapter* c = raw->chapters[i];
    const AVDictionaryEntry* title = Lib.av_dict_get(c->metadata, "title", nullptr, 0);
    // Each chapter bound is converted to seconds with its own time_base. For example, start 2500
    // in 1/1000 gives 2.5. A chapter without a title is stored with an empty title.
    r.Chapters.push_back({c->start * av_q2d(c->time_base), c->end * av_q2d(c->time_base), title ? title->value : ""});
  }
  // duration is in AV_TIME_BASE (microsecond) units, so 4000000 becomes 4.0.
  r.Seconds = raw->duration > 0 ? raw->duration / 1e6 : 0;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVMediaType type = raw->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && r.VideoLanguage.empty()) r.VideoLanguage = Language(raw->streams[i]);
    if (type == AVMEDIA_TYPE_AUDIO && r.AudioLanguage.empty()) r.AudioLanguage = Language(raw->streams[i]);
  }
  // With no start_time the offset is 0. Otherwise subtracting it makes an output whose timestamps
  // begin at an offset still measure from zero.
  const double start = raw->start_time != AV_NOPTS_VALUE ? raw->start_time / 1e6 : 0;
  TPacket pkt(Lib.av_packet_alloc());
  while (Lib.av_read_frame(raw, pkt.get()) >= 0) {
    const AVStream* s = raw->streams[pkt->stream_index];
    const AVMediaType type = s->codecpar->codec_type;
    // Packets without a pts, and streams that are neither video nor audio, are left out of both
    // ends.
    if (pkt->pts != AV_NOPTS_VALUE && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
      double& last = type == AVMEDIA_TYPE_VIDEO ? r.VideoEnd : r.AudioEnd;
      // Each end is pts plus duration in the stream's time_base, minus start. For example, pts
      // 3960 and duration 40 in 1/1000 give 4.0. The maximum is kept because packets need not
      // arrive in pts order.
      last = std::max(last, (pkt->pts + pkt->duration) * av_q2d(s->time_base) - start);
    }
    // Each packet is unreferenced before the next read so its data is released and the packet can
    // be reused.
    Lib.av_packet_unref(pkt.get());
  }
  return r;
}

// These tags serve both as the fixture's tags and as the expected output. A case that passes them
// checks that all seven come through.
const std::vector<std::pair<std::string, std::string>> kAlbumTags = {
    {"title", "Night Train"}, {"artist", "The Testers"},      {"album", "Generated"}, {"date", "2021"},
    {"genre", "Ambient"},     {"comment", "made at run time"}, {"track", "3"}};

}  // namespace

class TranscodeRealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }

  // This uses EXPECT_EQ, not ASSERT_EQ, because gtest's ASSERT macros can only appear in functions
  // returning void. A broken fixture is recorded here, and the later Convert then reports its own
  // error.
  std::string Make(const char* name, const TTestMediaSpec& spec) {
    const std::string path = Folder.File(name);
    EXPECT_EQ(MakeTestMedia(path, spec), "");
    return path;
  }

  // A four-second film with tags, languages and three chapters.
  TTestMediaSpec Film() {
    TTestMediaSpec spec;
    spec.Duration = 4;
    spec.Tags = kAlbumTags;
    spec.VideoLanguage = "spa";
    spec.AudioLanguage = "jpn";
    spec.Chapters = {{0, 1, "One"}, {1, 2.5, "Two"}, {2.5, 4, "Three"}};
    return spec;
  }

  // gtest builds a new fixture object for each test, so each test writes into its own fresh
  // folder.
  TTempDir Folder;
};

// Four sources are built: a Matroska film, an MP4 with AAC audio, an Ogg with Vorbis audio, and
// other.mkv carrying only a title and an artist. Each case converts one of them and reads the
// result back.
TEST_F(TranscodeRealFilesTest, TagsAndLanguagesComeFromTheChosenInput) {
  const std::string film = Make("film.mkv", Film());
  TTestMediaSpec m4a = Film();
  m4a.AudioCodec = "aac";
  const std::string filmMp4 = Make("film.mp4", m4a);
  TTestMediaSpec vorbis = Film();
  vorbis.VideoCodec = "";
  vorbis.AudioCodec = "libvorbis";
  const std::string ogg = Make("film.ogg", vorbis);
  // otherSpec keeps every default except its two tags, so it has no album tag; the second
  // map_meta_data case relies on that.
  TTestMediaSpec otherSpec;
  otherSpec.Tags = {{"title", "Other"}, {"artist", "Someone Else"}};
  const std::string other = Make("other.mkv", otherSpec);
  // Only tags whose value is given are checked; "" means the tag must be absent.
  using TTags = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* Name;
    std::vector<std::string> Inputs;
    TOptionList Options;
    const char* Output;
    TTags Tags;
    // When a language is nullptr its check is skipped rather than compared.
    const char* VideoLanguage;  // nullptr: the container stores none
    const char* AudioLanguage;
  } cases[] = {
      {"mp3 (ID3v2)", {film}, {}, "tags.mp3", kAlbumTags, nullptr, nullptr},
      {"mp4", {film}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "tags.mp4", kAlbumTags, "spa", "jpn"},
      {"mp4 to mkv", {filmMp4}, {}, "tags.mkv", kAlbumTags, "spa", "jpn"},
      {"ogg, whose comments sit with its stream, to mp3", {ogg}, {}, "ogg.mp3", kAlbumTags, nullptr, nullptr},
      {"a language the task sets wins", {film}, {{"alang", "ita"}}, "alang.mkv", {}, "spa", "ita"},
      {"an explicit tag wins", {film}, {{"metadata", "title=Mine"}}, "mine.mkv",
       {{"title", "Mine"}, {"artist", "The Testers"}}, "spa", "jpn"},
      {"map_meta_data chooses the second input", {film, other}, {{"map_meta_data", "0:1"}}, "second.mkv",
       {{"title", "Other"}, {"artist", "Someone Else"}, {"album", ""}}, "spa", "jpn"},
      {"map_meta_data -1 copies none", {film}, {{"map_meta_data", "0:-1"}}, "none.mkv",
       {{"title", ""}, {"artist", ""}}, "spa", "jpn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(c.Output);
    // No input options are passed here; each case's options all apply to the output.
    ASSERT_EQ(Convert(c.Inputs, {}, output, c.Options).Error, "");
    const TReadBack r = ReadBack(output);
    ASSERT_EQ(r.Error, "");
    for (const auto& [key, value] : c.Tags) {
      SCOPED_TRACE(key);
      const auto found = r.Tags.find(key);
      // An empty expected value means the key must be missing altogether, not present with an
      // empty value.
      if (value.empty())
        EXPECT_EQ(found, r.Tags.end());
      else
        EXPECT_TRUE(found != r.Tags.end() && found->second == value) << (found != r.Tags.end() ? found->second : "");
    }
    // The source's container brand says nothing about the output.
    if (std::string(c.Output).ends_with(".mkv")) {
      // This matters most in "mp4 to mkv", where the source's major_brand tag must not be copied
      // into the Matroska tags.
      EXPECT_EQ(r.Tags.count("major_brand"), 0u);
    }
    if (c.VideoLanguage) {
      EXPECT_EQ(r.VideoLanguage, c.VideoLanguage);
    }
    if (c.AudioLanguage) {
      EXPECT_EQ(r.AudioLanguage, c.AudioLanguage);
    }
  }
}

// Each map is "output:input". With one output (index 0) and one input (index 0), an output index
// of 1 and an input index of 1 are out of range. -2 is rejected while -1 is accepted, as the
// previous test shows. The message names the bad index and repeats both indices.
TEST_F(TranscodeRealFilesTest, AMetadataMapToAMissingFileFailsTheTask) {
  const std::string film = Make("film.mkv", Film());
  const struct {
    const char* Map;
    const char* Error;
  } cases[] = {
      {"1:0", "Invalid output file index 1 map_meta_data(1,0)"},
      {"0:1", "Invalid input file index 1 map_meta_data(0,1)"},
      {"0:-2", "Invalid input file index -2 map_meta_data(0,-2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Map);
    EXPECT_EQ(Convert({film}, {}, Folder.File("bad.mkv"), {{"map_meta_data", c.Map}}).Error, c.Error);
  }
}

// The tests cut the film's chapters (One 0-1, Two 1-2.5, Three 2.5-4) to the span kept and shift
// them to start at 0. For example, ss 1.5 with t 2 keeps 1.5-3.5: One is dropped, Two becomes 0-1,
// and Three becomes 1-2, clipped at 3.5. Input ss 1 with t 2 keeps 1-3, giving Two 0-1.5 and Three
// 1.5-2. ss 1.2 with t 0.5 lies inside Two and gives 0-0.5. AVI output stores no chapters at all.
TEST_F(TranscodeRealFilesTest, ChaptersAreShiftedAndCutToTheKeptSpan) {
  const std::string film = Make("film.mkv", Film());
  const struct {
    const char* Name;
    TOptionList InputOptions, Options;
    const char* Output;
    std::vector<TTestChapter> Chapters;
  } cases[] = {
      {"mkv", {}, {}, "all.mkv", {{0, 1, "One"}, {1, 2.5, "Two"}, {2.5, 4, "Three"}}},
      {"mp4", {}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "all.mp4",
       {{0, 1, "One"}, {1, 2.5, "Two"}, {2.5, 4, "Three"}}},
      {"mp3 (ID3v2)", {}, {}, "all.mp3", {{0, 1, "One"}, {1, 2.5, "Two"}, {2.5, 4, "Three"}}},
      {"avi stores none", {}, {}, "all.avi", {}},
      {"output start and length", {}, {{"ss", "1.5"}, {"t", "2"}}, "out-trim.mkv", {{0, 1, "Two"}, {1, 2, "Three"}}},
      {"input start", {{"ss", "1"}}, {{"t", "2"}}, "in-trim.mkv", {{0, 1.5, "Two"}, {1.5, 2, "Three"}}},
      {"a span inside one chapter", {}, {{"ss", "1.2"}, {"t", "0.5"}}, "inside.mkv", {{0, 0.5, "Two"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(c.Output);
    ASSERT_EQ(Convert({film}, c.InputOptions, output, c.Options).Error, "");
    const TReadBack r = ReadBack(output);
    ASSERT_EQ(r.Error, "");
    // The size is asserted before the loop so a short result is never indexed past its end.
    ASSERT_EQ(r.Chapters.size(), c.Chapters.size());
    for (size_t i = 0; i < c.Chapters.size(); ++i) {
      EXPECT_EQ(r.Chapters[i].Title, c.Chapters[i].Title);
      // A tolerance of 0.01 seconds allows for each container's chapter time base.
      EXPECT_NEAR(r.Chapters[i].Start, c.Chapters[i].Start, 0.01) << c.Chapters[i].Title;
      EXPECT_NEAR(r.Chapters[i].End, c.Chapters[i].End, 0.01) << c.Chapters[i].Title;
    }
  }
}

// The source plays 4 seconds of content, but its timestamps jump ahead by 10 at the 2-second mark.
// A corrected output must be about 4 seconds long, and exactly one discontinuity must be logged.
// In the uncorrected case a last packet ends past 10 seconds, because 4 seconds of content plus
// the 10-second jump reaches about 14.
TEST_F(TranscodeRealFilesTest, ATimestampJumpIsClosed) {
  // Four seconds of a recording whose clock jumps ten seconds ahead in the middle.
  TTestMediaSpec spec;
  spec.Container = "mpegts";
  spec.VideoCodec = "mpeg2video";
  spec.AudioCodec = "mp2";
  spec.Duration = 4;
  spec.JumpAt = 2;
  spec.JumpBy = 10;
  const std::string source = Make("jump.ts", spec);
  const struct {
    const char* Name;
    TOptionList Options;
    const char* Output;
    bool Corrected;
  } cases[] = {
      {"encoded", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "jump.mp4", true},
      {"copied", {{"vcodec", "copy"}, {"acodec", "copy"}}, "jump.mkv", true},
      // Shows the fixture holds the fault the correction removes.
      {"a threshold above the jump keeps the gap", {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"dts_delta_threshold", "100"}},
       "gap.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(c.Output);
    const TConvertResult run = Convert({source}, {}, output, c.Options);
    ASSERT_EQ(run.Error, "");
    const TReadBack r = ReadBack(output);
    ASSERT_EQ(r.Error, "");
    if (!c.Corrected) {
      // With the threshold at 100 seconds the 10-second jump is below it, so nothing is logged and
      // the gap stays in the file.
      EXPECT_EQ(run.Discontinuities, 0);
      EXPECT_GT(std::max(r.VideoEnd, r.AudioEnd), 10);
      continue;
    }
    EXPECT_EQ(run.Discontinuities, 1);
    EXPECT_NEAR(r.Seconds, 4, 0.1);
    EXPECT_NEAR(r.VideoEnd, 4, 0.1);
    // Audio is compared with video, not with 4, so a correction applied to only one of the two
    // streams would fail here.
    EXPECT_NEAR(r.AudioEnd, r.VideoEnd, 0.1);
    // Progress ends at 100%: the expected total lost the gap too.
    EXPECT_NEAR(run.Last.TotalDuration / 1e6, 4, 0.1);
    EXPECT_NEAR(run.Last.CurrentDuration / 1e6, run.Last.TotalDuration / 1e6, 0.1);
  }
}
