// The modern formats, constant quality and keeping streams as they are, on real conversions
// through the run the desktop program and ondrel-convert share.
#include "conversion/run/ConversionRun.h"
#include "conversion/run/OptionBuilder.h"
#include "RunOneJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "conversion/progress/DialogPrompts.h"
#include "media/FFmpegEntryPoints.h"
#include "media/FFmpegLogger.h"
#include "media/FFmpegRAII.h"
#include "media/TextUtils.h"
#include "profiles/model/ParameterEditors.h"
#include "settings/GlobalObject.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

namespace fs = std::filesystem;

struct TFixture : TConversionSetting {
  std::string Clip(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Root.File(name);
    EXPECT_EQ(MakeTestMedia(path, spec), "");
    return path;
  }
  // The current format is `code`; `lines` ("key=value\n"...) its user section, none: its defaults.
  void Use(int code, const std::string& lines = "") {
    std::ofstream(Settings.Ini().FileName(), std::ios::trunc)
        << "[" << SettingsSection << "]\n" << SettingKey::OutPutDir << "=" << Root.File("out") << "\n"
        << SettingKey::FormatCode << "=" << code << "\n[" << FormatSectionName(code) << "]\n" << lines;
  }
  // Converts `job` with the current format; the failure's text, empty when `output` was written.
  std::string Convert(TlvFilesRecord& job, std::string& output) {
    return ConvertOneJob(job, Settings, output);
  }
  std::string Convert(const std::string& source, std::string& output) {
    TlvFilesRecord job;
    job.SourcePath = source;
    return Convert(job, output);
  }
  // The options the builder makes for `source` with the current format.
  TOutputOptions Options(const std::string& source) {
    TAVProbe probe;
    EXPECT_TRUE(probe.LoadFile(source));
    TlvFilesRecord job;
    job.SourcePath = source;
    TOutputOptions output;
    output.FileName = Root.File("out/x.out");
    TInputOptions input;
    BuildOutputOptions(job, Settings.FormatCode(), output, probe, input, Settings, TFormatStore(LocateFormatStore()),
                       DialogPrompts());
    return output;
  }
};

TTestMediaSpec Hd264() {
  TTestMediaSpec spec;
  spec.Container = "matroska";
  spec.VideoCodec = "libx264";
  spec.Width = 1280;
  spec.Height = 720;
  spec.VideoBitRate = 2000000;
  spec.AudioCodec = "aac";
  spec.SampleRate = 48000;
  spec.Channels = 6;
  spec.AudioBitRate = 256000;
  spec.Duration = 1.0;
  return spec;
}

TTestMediaSpec Sound51() {
  TTestMediaSpec spec;
  spec.Container = "wav";
  spec.VideoCodec = "";
  spec.AudioCodec = "pcm_s16le";
  spec.SampleRate = 48000;
  spec.Channels = 6;
  spec.Duration = 1.0;
  return spec;
}

struct TStreams {
  std::string Container, Video, Audio;
  int Channels = 0;
  uint32_t VideoTag = 0;
  double Seconds = 0;
};

TStreams Describe(const std::string& path) {
  TStreams s;
  AVFormatContext* raw = nullptr;
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return s;
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(ctx.get(), nullptr) < 0) return s;
  s.Container = ctx->iformat->name;
  s.Seconds = ctx->duration > 0 ? ctx->duration / 1e6 : 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && s.Video.empty()) {
      s.Video = Lib.avcodec_get_name(par->codec_id);
      s.VideoTag = par->codec_tag;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && s.Audio.empty()) {
      s.Audio = Lib.avcodec_get_name(par->codec_id);
      s.Channels = par->ch_layout.nb_channels;
    }
  }
  return s;
}

// Every packet of the first video stream: its data and whether it is a key frame, with its time.
struct TVideoPacket {
  std::string Data;
  bool Key = false;
  double Seconds = 0;
};

std::vector<TVideoPacket> VideoPackets(const std::string& path) {
  std::vector<TVideoPacket> packets;
  AVFormatContext* raw = nullptr;
  if (Lib.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return packets;
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(ctx.get(), nullptr) < 0) return packets;
  const int video = Lib.av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  TPacket pkt(Lib.av_packet_alloc());
  while (video >= 0 && Lib.av_read_frame(ctx.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      const AVRational base = ctx->streams[video]->time_base;
      packets.push_back({std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size)),
                         (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->pts * static_cast<double>(base.num) / base.den});
    }
    Lib.av_packet_unref(pkt.get());
  }
  return packets;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each modern format converts a 720p H.264/AAC 5.1 film and a 5.1 sound clip into the codecs
// it names; the output decodes whole, keeps the length and the six channels.
TEST(ModernFormats, EachConvertsFilmAndSoundIntoItsCodecs) {
  struct TCase {
    int Code;
    const char* Container;  // demuxer
    const char* Video;      // empty: a sound format
    const char* Audio;
  } const cases[] = {
      {600, "matroska,webm", "h264", "aac"}, {601, "matroska,webm", "vp9", "opus"},
      {602, "mov,mp4,m4a,3gp,3g2,mj2", "hevc", "aac"}, {603, "matroska,webm", "av1", "opus"},
      {604, "ogg", "", "opus"},              {605, "flac", "", "flac"},
      {606, "matroska,webm", "", "opus"},
  };
  TFixture f;
  const std::string film = f.Clip("film.mkv", Hd264()), sound = f.Clip("sound.wav", Sound51());
  for (const TCase& c : cases) {
    for (const std::string& source : {film, sound}) {
      SCOPED_TRACE(std::to_string(c.Code) + " " + source);
      f.Use(c.Code);
      std::string output;
      ASSERT_EQ(f.Convert(source, output), "");
      const TStreams s = Describe(output);
      EXPECT_EQ(s.Container, c.Container);
      EXPECT_EQ(s.Video, source == film ? c.Video : "");
      EXPECT_EQ(s.Audio, c.Audio);
      EXPECT_EQ(s.Channels, 6);
      EXPECT_NEAR(s.Seconds, 1.0, 0.1);
      const TDecodedCounts decoded = DecodeAll(output);
      EXPECT_EQ(decoded.Errors, 0);
      EXPECT_GT(decoded.AudioFrames, 0);
      if (source == film && *c.Video) {
        EXPECT_GE(decoded.VideoFrames, 24);
      }
      // Apple's players take HEVC in MP4 only as "hvc1".
      if (c.Code == 602 && source == film) {
        EXPECT_EQ(s.VideoTag, MKTAG('h', 'v', 'c', '1'));
      }
    }
  }
}

// "Quality N" gives the encoder's constant quality and no bit rate: not from the format, not
// from a preset; a better quality is a larger file.
TEST(QualityMode, QualityEntriesReachTheEncoderWithoutABitRate) {
  TFixture f;
  TTestMediaSpec spec = Hd264();
  spec.Width = 640;
  spec.Height = 360;
  const std::string film = f.Clip("film.mkv", spec);
  const auto noRate = [](const TOutputOptions& o) {
    EXPECT_LE(o.VideoBitrate, 0);
    EXPECT_LE(o.VideoMaxRate, 0);
    EXPECT_LE(o.VideoBufSize, 0);
    for (const TNameValueLine& l : ParseNameValueLines(o.ExtOptions, TCrlfMarker::LineBreak))
      if (l.Name == "b" || l.Name == "vb" || l.Name == "maxrate" || l.Name == "bufsize") {
        EXPECT_EQ(l.Value, "0") << l.Name;
      }
  };
  struct TCase {
    int Code;
    const char* Encoder;  // the stored value
    const char* Crf;      // the option line the quality becomes
  } const cases[] = {{600, "libx264", "crf=18"},    {602, "libx265", "crf=18"}, {601, "libvpx-vp9", "crf=18"},
                     {603, "libsvtav1", "crf=18"}, {1, "libx264", "crf=18"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    f.Use(c.Code, std::string("paraVideoEncoder=") + c.Encoder + "\nparaAudioEncoder=libfaac\nparaVideoBitRate=Quality 18\n" +
                      (c.Code == 1 ? "paraVideoSize=320x240\n" : "paraVideoSize=as source\n"));
    const TOutputOptions o = f.Options(film);
    EXPECT_EQ(o.VideoCodec, c.Encoder);
    EXPECT_NE(o.ExtOptions.find(c.Crf), std::string::npos) << o.ExtOptions;
    noRate(o);
  }
  // VP9 takes a bit rate beside a crf as a cap: it is set to none.
  f.Use(601);
  EXPECT_NE(f.Options(film).ExtOptions.find("b=0"), std::string::npos);

  // Two qualities, two sizes in order; x264 says in its stream that it ran by crf and unbounded,
  // even under the iPod preset's bit rate, cap and buffer.
  std::vector<uintmax_t> sizes;
  for (const char* quality : {"Quality 18", "Quality 30"}) {
    f.Use(1, std::string("paraVideoEncoder=libx264\nparaAudioEncoder=libfaac\nparaVideoSize=320x240\nparaVideoBitRate=") +
                 quality + "\n");
    std::string output;
    ASSERT_EQ(f.Convert(film, output), "");
    const std::string bytes = ReadFile(output);
    EXPECT_NE(bytes.find("rc=crf"), std::string::npos);
    EXPECT_EQ(bytes.find("vbv_maxrate"), std::string::npos);
    sizes.push_back(fs::file_size(output));
  }
  EXPECT_GT(sizes[0], sizes[1]);
}

constexpr const char* CopyBoth = "paraVideoEncoder=copy\nparaAudioEncoder=copy\nparaVideoSize=as source\n";

// MKV H.264/AAC into MP4 without re-encoding: the very packets of the source.
TEST(StreamCopy, VideoPacketsArriveAsTheyWere) {
  TFixture f;
  TTestMediaSpec spec = Hd264();
  spec.Width = 320;
  spec.Height = 180;
  spec.Channels = 2;
  const std::string film = f.Clip("film.mkv", spec);
  f.Use(403, CopyBoth);
  std::string output;
  ASSERT_EQ(f.Convert(film, output), "");
  const TStreams s = Describe(output);
  EXPECT_EQ(s.Video, "h264");
  EXPECT_EQ(s.Audio, "aac");
  const std::vector<TVideoPacket> in = VideoPackets(film), out = VideoPackets(output);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(out[i].Data == in[i].Data) << "packet " << i;
  EXPECT_EQ(DecodeAll(output).Errors, 0);
}

// A codec the container cannot hold stops every such job at Start, in one message, before a
// file is written; the engine refuses a task built by hand the same way.
TEST(StreamCopy, ACodecTheContainerCannotHoldIsRefusedBeforeWriting) {
  TFixture f;
  TTestMediaSpec spec;
  spec.Container = "matroska";
  spec.VideoCodec = "libx265";
  spec.AudioCodec = "libopus";
  spec.SampleRate = 48000;
  const std::string a = f.Clip("a.mkv", spec), b = f.Clip("b.mkv", spec);
  f.Use(200, CopyBoth);  // FLV
  TlvFilesRecord ja, jb;
  ja.SourcePath = a;
  jb.SourcePath = b;
  TFormatStore formats(LocateFormatStore());
  TFFConverter converter;
  TConversionRun run(converter, f.Settings, formats, DialogPrompts());
  try {
    run.Prepare({{&ja, true}, {&jb, true}});
    ADD_FAILURE() << "prepared";
  } catch (const EConversionRunError& e) {
    const std::string text = e.what();
    for (const std::string& source : {a, b})
      EXPECT_NE(text.find("Cannot convert \"" + source + "\": HEVC cannot be kept in an FLV file; choose an encoder"),
                std::string::npos)
          << text;
  }
  EXPECT_TRUE(fs::is_empty(f.Root.File("out")));

  // ondrel-convert's policy: each is listed, nothing queued.
  EXPECT_EQ(run.Prepare({{&ja, true}}, TRunErrorPolicy::epSkip), 0);
  ASSERT_EQ(run.Failures().size(), 1u);
  EXPECT_TRUE(fs::is_empty(f.Root.File("out")));

  // By hand, past the run: the engine says the same before the header.
  TInputOptions input;
  input.FileName = a;
  const int task = converter.AddTask(a, input);
  ASSERT_GE(task, 0);
  TOutputOptions out;
  out.VideoCodec = "copy";
  out.AudioCodec = "copy";
  const std::string flv = f.Root.File("hand.flv");
  converter.SetOutputFile(task, flv, out);
  std::string failure;
  converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) failure = info.ExceptionMsg;
  });
  converter.StartTask(0);
  EXPECT_NE(failure.find("HEVC cannot be kept in an FLV file; choose an encoder"), std::string::npos) << failure;
  EXPECT_TRUE(!fs::exists(flv) || fs::file_size(flv) == 0);
}

// A trimmed copy starts at the key frame at or before the start, says so, and keeps the
// chosen span; a crop cannot be made without re-encoding and is refused.
TEST(StreamCopy, TrimStartsAtTheKeyFrameBeforeAndACropIsRefused) {
  TFixture f;
  TTestMediaSpec spec;  // mpeg4 in AVI, a key frame every 12 pictures
  spec.Duration = 3.0;
  const std::string clip = f.Clip("clip.avi", spec);
  const std::vector<TVideoPacket> in = VideoPackets(clip);
  double keyFrame = 0;
  for (const TVideoPacket& p : in)
    if (p.Key && p.Seconds <= 1.2 + 1e-6) keyFrame = p.Seconds;
  ASSERT_GT(keyFrame, 0.5);
  ASSERT_LT(keyFrame, 1.2);

  std::vector<std::string> log;
  TFFLogger::Instance().SetTriggerEventInMainThread(false);
  TFFLogger::Instance().SetOnLog([&](void*, uint32_t, TLogLevel, const std::string& m) { log.push_back(m); });
  f.Use(404, CopyBoth);  // AVI
  TlvFilesRecord job;
  job.SourcePath = clip;
  job.TrimStart = 1'200'000;
  job.TrimLength = 1'000'000;
  std::string output;
  const std::string failure = f.Convert(job, output);
  TFFLogger::Instance().SetOnLog(nullptr);
  ASSERT_EQ(failure, "");
  const std::vector<TVideoPacket> out = VideoPackets(output);
  ASSERT_FALSE(out.empty());
  // The first packet is the source's key frame, and the chosen second follows it whole.
  size_t first = 0;
  while (first < in.size() && std::abs(in[first].Seconds - keyFrame) > 1e-6) ++first;
  ASSERT_LT(first, in.size());
  EXPECT_TRUE(out[0].Data == in[first].Data);
  EXPECT_NEAR(out.back().Seconds - out.front().Seconds + 0.04, 2.2 - keyFrame, 0.1);
  char expected[96];
  std::snprintf(expected, sizeof expected, "the cut starts at the key frame at 0:00:0%.3f before the chosen start", keyFrame);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) { return m.find(expected) != std::string::npos; }))
      << expected;

  job.TrimStart = job.TrimLength = 0;
  job.CropTop = 8;
  try {
    f.Convert(job, output);
    ADD_FAILURE() << "converted";
  } catch (const EConversionRunError& e) {
    EXPECT_NE(std::string(e.what()).find("Video is copied, so it cannot be cropped; choose an encoder"), std::string::npos);
  }
}

}  // namespace
