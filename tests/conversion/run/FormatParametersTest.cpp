// A format's stored values on their way to the engine when the format store or the user's
// section is damaged, when a value is beyond what the encoder takes, and what a crop does to
// the picture's shape, measured on real conversions.
#include "conversion/run/ConversionRun.h"
#include "conversion/run/OptionBuilder.h"
#include "RunOneJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "conversion/progress/DialogPrompts.h"
#include "media/FFmpegEntryPoints.h"
#include "media/MainThreadDispatcher.h"
#include "profiles/model/FormatCatalogue.h"
#include "profiles/model/ParameterEditors.h"
#include "settings/GlobalObject.h"
#include "tests/support/FakeDialogSeam.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

namespace K = ProfileKey;

constexpr int Avi = 404;  // "AVI Video": mpeg-4 (its default), xvid, h264, ...

// What the program sees at a conversion: a data folder that may hold its own copy of the
// format store, the store shipped beside the program, a settings file and a small clip.
struct TStoreFixture : TConversionSetting {
  std::string Copy;  // the data folder's store
  std::string Clip = Root.File("clip.avi");
  TAVProbe Probe;  // open on the clip
  TlvFilesRecord Job;
  TOutputOptions Output;
  TInputOptions Input;

  explicit TStoreFixture(int width = 160, int height = 120) {
    EXPECT_TRUE(Fake.ForceDirectories(Fake.DataFolderResult));
    Copy = Fake.DataFolderResult + FormatStoreFileName;
    TTestMediaSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Duration = 0.4;
    EXPECT_EQ(MakeTestMedia(Clip, spec), "");
    EXPECT_TRUE(Probe.LoadFile(Clip)) << Probe.LastErrorMessage();
    Job.SourcePath = Clip;
    Job.ZoomMode = ZoomLetterbox;
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A settings file whose current format is `code`, with the user's section of it as
  // "key=value" lines; written in one go.
  void UserSection(int code, const std::string& lines) {
    WriteFile(Settings.Ini().FileName(), std::string("[") + SettingsSection + "]\n" + SettingKey::OutPutDir + "=" +
                                             Root.File("out") + "\n" + SettingKey::FormatCode + "=" +
                                             std::to_string(code) + "\n[" + FormatSectionName(code) + "]\n" + lines);
  }
  // The options of the job for `code`, from the store the program would locate.
  void Build(int code) {
    Output = TOutputOptions();
    Output.FileName = Root.File("out/clip.out");
    Input = TInputOptions();
    BuildOutputOptions(Job, code, Output, Probe, Input, Settings, TFormatStore(LocateFormatStore()), DialogPrompts());
  }
  // Build's error text; empty when it built.
  std::string BuildError(int code) {
    try {
      Build(code);
      return "";
    } catch (const EConvertError& e) {
      return e.what();
    }
  }
  // Converts the job through a real run with the settings as they are; the failure's text,
  // empty when it converted into `output`.
  std::string Convert(std::string& output) {
    return ConvertOneJob(Job, Settings, output);
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> texts;
    for (const TSeamRecord& r : Seam.Records())
      if (!r.Question && r.Icon == TMessageIcon::miWarning) texts.push_back(r.Text);
    return texts;
  }
};

std::string ShippedFallback(const std::string& store, const std::string& problem) {
  return "The format store " + store + " " + problem +
         "; the settings shipped with the program are used for this format.";
}

// A whole section of the AVI format whose encoder list is `encoders`.
std::string AviSection(const std::string& encoders) {
  return "[formatInfo404]\nFormat=avi\nFileExt=avi\nVideoSize=as source,320x240\nVideoEncoder=" + encoders +
         "\nAudioEncoder=mp3\nSampleRate=44100\nChannel=stereo 2 channels\nAudioBitRate=128\niVideoSize=1\n";
}

// Every way the store copy or the user's section can lose a video format's encoder gives
// video all the same, from the shipped store or the format's default, with a warning; where
// nothing can mend it, the job is refused with the bad value named.
TEST(FormatStoreDamage, AVideoFormatKeepsItsVideoOrIsRefused) {
  const std::string noEncoder =
      "The settings of format 404 name no video encoder; the format's default encoder mpeg4 is used.";
  struct TCase {
    std::string Name;
    std::optional<std::string> CopyText;  // nullopt: no copy in the data folder
    std::string UserLines;                // the user's section
    int Code;
    std::string StoreProblem;  // the copy's, warned of as the shipped store takes over; empty: none
    std::string Warning;       // any other warning; empty: none
    std::string Error;         // "{store}" stands for the copy's path; empty: builds
  } const cases[] = {
      {"no copy", std::nullopt, "", Avi, "", "", ""},
      {"copy without the format", "[formatInfo0]\nFormat=avi\nVideoEncoder=xvid\n", "", Avi, "has no format 404", "",
       ""},
      {"empty copy", "", "", Avi, "has no format 404", "", ""},
      {"damaged copy", std::string("\x01\x02[formatInfo404\nFormat=avi\n\xff\xfe===garbage"), "", Avi,
       "has no format 404", "", ""},
      {"copy cut short", "[formatInfo404]\nFormat=avi\nFileExt=avi\nVideoSize=as sou", "", Avi,
       "gives format 404 no video encoder the program knows (VideoEncoder=null, iVideoEncoder=0)", "", ""},
      {"unknown encoder in the copy", AviSection("divx,mpeg-4"), "", Avi,
       "gives format 404 no video encoder the program knows (VideoEncoder=divx,mpeg-4, iVideoEncoder=0)", "", ""},
      {"default index beyond the list", AviSection("mpeg-4") + "iVideoEncoder=5\n", "", Avi,
       "gives format 404 no video encoder the program knows (VideoEncoder=mpeg-4, iVideoEncoder=5)", "", ""},
      {"user section without an encoder", std::nullopt, "paraVideoSize=320x240\nparaAudioEncoder=mp2\n", Avi, "",
       noEncoder, ""},
      {"user section with a blank encoder", std::nullopt, "paraVideoEncoder=  \nparaAudioEncoder=mp2\n", Avi, "",
       noEncoder, ""},
      // The copy's encoder list is not read when the user names an encoder.
      {"user's encoder, copy without one", AviSection("divx"), "paraVideoEncoder=mpeg4\nparaAudioEncoder=mp2\n",
       Avi, "", "", ""},
      {"unknown encoder of the user", std::nullopt, "paraVideoEncoder=bogus\nparaAudioEncoder=mp2\n", Avi, "", "",
       "The video encoder 'bogus' of the format is unknown"},
      {"a code no store knows", "", "", 999, "", "", "The format store {store} has no format 999."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStoreFixture f;
    if (c.CopyText) f.WriteFile(f.Copy, *c.CopyText);
    f.UserSection(c.Code, c.UserLines);
    std::string expectedError = c.Error;
    if (const size_t at = expectedError.find("{store}"); at != std::string::npos) expectedError.replace(at, 7, f.Copy);
    const std::string error = f.BuildError(c.Code);
    EXPECT_EQ(error, expectedError);
    std::vector<std::string> warnings;
    if (!c.StoreProblem.empty()) warnings.push_back(ShippedFallback(f.Copy, c.StoreProblem));
    if (!c.Warning.empty()) warnings.push_back(c.Warning);
    EXPECT_EQ(f.Warnings(), warnings);
    if (!error.empty()) continue;
    EXPECT_EQ(f.Output.VideoCodec, "mpeg4");
    EXPECT_FALSE(f.Output.DisableVideo);
    EXPECT_EQ(f.Input.ExtOptions, "");  // the input's video is read
    EXPECT_EQ(f.Output.FileFormat, "avi");
  }
}

// When the shipped store is damaged as well, nothing can tell the format's encoder: the job
// is refused, naming the store and what it lacks.
TEST(FormatStoreDamage, BothStoresDamagedIsARefusal) {
  TStoreFixture f;
  const std::string shipped = f.Root.File("share/ondrel-converter/") + FormatStoreFileName;
  std::filesystem::create_directories(f.Root.File("share/ondrel-converter"));
  f.Fake.ProgramFolderResult = f.Root.File("bin/");
  f.WriteFile(shipped, AviSection("divx"));
  f.WriteFile(f.Copy, "");
  EXPECT_EQ(f.BuildError(Avi), "The format store " + f.Copy + " has no format 404.");
  f.WriteFile(f.Copy, AviSection("divx"));
  EXPECT_EQ(f.BuildError(Avi), "The format store " + f.Copy +
                                   " gives format 404 no video encoder the program knows (VideoEncoder=divx, "
                                   "iVideoEncoder=0).");
  // With no copy the shipped store is the one in use, and it is the one named.
  std::filesystem::remove(f.Copy);
  EXPECT_EQ(f.BuildError(Avi), "The format store " + shipped +
                                   " gives format 404 no video encoder the program knows (VideoEncoder=divx, "
                                   "iVideoEncoder=0).");
}

// The run of the program converts the clip into a file with video and sound, where before
// these gave a sound-only file.
TEST(FormatStoreDamage, TheConversionWritesVideo) {
  struct TCase {
    const char* Name;
    const char* CopyText;
    const char* UserLines;
  } const cases[] = {
      {"empty copy", "", ""},
      {"unknown encoder in the copy", "[formatInfo404]\nFormat=avi\nFileExt=avi\nVideoEncoder=divx\n", ""},
      {"user section without an encoder", nullptr, "paraVideoSize=320x240\nparaAudioEncoder=libmp3lame\n"},
  };
  TQueueDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStoreFixture f;
    if (c.CopyText) f.WriteFile(f.Copy, c.CopyText);
    f.UserSection(Avi, c.UserLines);
    ASSERT_EQ(f.Settings.FormatCode(), Avi);
    std::string output;
    ASSERT_EQ(f.Convert(output), "");
    EXPECT_EQ(f.Warnings().size(), 1u);
    const TMediaFacts facts = InspectMedia(output);
    EXPECT_EQ(facts.VideoStreams, 1);
    EXPECT_EQ(facts.VideoCodec, "mpeg4");
    EXPECT_EQ(facts.AudioStreams, 1);
    EXPECT_GT(DecodeAll(output).VideoFrames, 0);
  }
  SetMainThreadDispatcher(nullptr);
}

// Values the encoder cannot take are refused with the setting and the value named; values
// just inside take. The user's section holds mpeg4 at 320x240 with mp2 sound unless a row
// says otherwise.
TEST(FormatValues, BeyondWhatTheEncoderTakesIsRefused) {
  struct TCase {
    const char* Key;
    const char* Value;
    const char* VideoEncoder;
    const char* AudioEncoder;
    const char* Error;  // empty: taken
  } const cases[] = {
      {K::paraFrameRate, "1000000000", "mpeg4", "mp2",
       "The frame rate 1000000000 of the format is out of range (1 to 240)"},
      {K::paraFrameRate, "0.5", "mpeg4", "mp2", "The frame rate 0.5 of the format is out of range (1 to 240)"},
      {K::paraFrameRate, "-25", "mpeg4", "mp2", "The frame rate -25 of the format is out of range (1 to 240)"},
      {K::paraFrameRate, "240", "mpeg4", "mp2", ""},
      // MPEG-1 has a table of rates; the engine would quietly take the nearest.
      {K::paraFrameRate, "45", "mpeg1video", "mp2",
       "The frame rate 45 of the format is not one the encoder mpeg1video takes (the nearest it takes is 50)"},
      {K::paraFrameRate, "29.97", "mpeg1video", "mp2", ""},
      {K::paraVideoSize, "8192x8192", "mpeg4", "mp2",
       "The frame size 8192x8192 of the format is out of range (16x16 to 4096x4096)"},
      {K::paraVideoSize, "8x8", "mpeg4", "mp2",
       "The frame size 8x8 of the format is out of range (16x16 to 4096x4096)"},
      {K::paraVideoSize, "4096x2160", "mpeg4", "mp2", ""},
      {K::paraVideoSize, "321x241", "mpeg4", "mp2",
       "The frame size 321x241 of the format is not a multiple of 2 (320x240 would be)"},
      {K::paraVideoSize, "322x242", "libx264", "mp2", ""},
      {K::paraVideoSize, "170x100", "h263", "mp2",
       "The frame size 170x100 of the format is not one the encoder h263 takes (128x96, 176x144, 352x288, 704x576 or "
       "1408x1152)"},
      {K::paraVideoSize, "as source", "h263", "mp2",
       "The frame size as source (160x120) of the format is not one the encoder h263 takes (128x96, 176x144, "
       "352x288, 704x576 or 1408x1152)"},
      {K::paraVideoSize, "322x240", "h263p", "mp2",
       "The frame size 322x240 of the format is not one the encoder h263p takes (sides that are multiples of 4, up to "
       "2048x1152)"},
      {K::paraVideoSize, "320x240", "dvvideo", "mp2",
       "The frame size 320x240 of the format is not one the encoder dvvideo takes (720x480 or 720x576)"},
      {K::paraVideoSize, "4096x2160", "mpeg1video", "mp2",
       "The frame size 4096x2160 of the format is not one the encoder mpeg1video takes (sizes up to 4095x4095)"},
      {K::paraVideoBitRate, "99999999", "mpeg4", "mp2",
       "The video bit rate 99999999 of the format is out of range (8 to 100000 kbit/s)"},
      {K::paraVideoBitRate, "99999999999999999999999", "mpeg4", "mp2",
       "The video bit rate 99999999999999999999999 of the format is out of range (8 to 100000 kbit/s)"},
      {K::paraVideoBitRate, "100000", "mpeg4", "mp2", ""},
      {K::paraChannel, "64", "mpeg4", "mp2",
       "The channel count 64 of the format is not one the encoder mp2 takes (1 or 2)"},
      {K::paraChannel, "64", "mpeg4", "pcm_s16le", "The channel count 64 of the format is out of range (1 to 8)"},
      {K::paraChannel, "8", "mpeg4", "pcm_s16le", ""},
      {K::paraChannel, "6", "mpeg4", "ac3", ""},
      {K::paraSampleRate, "7000", "mpeg4", "mp2",
       "The sample rate 7000 of the format is not one the encoder mp2 takes (16000, 22050, 24000, 32000, 44100 or "
       "48000)"},
      {K::paraSampleRate, "500", "mpeg4", "pcm_s16le",
       "The sample rate 500 of the format is out of range (8000 to 192000)"},
      {K::paraSampleRate, "96000", "mpeg4", "pcm_s16le", ""},
      {K::paraAudioBitRate, "2000", "mpeg4", "mp2",
       "The audio bit rate 2000 of the format is out of range (8 to 640 kbit/s)"},
      {K::paraAudioBitRate, ".5", "mpeg4", "mp2",
       "The audio bit rate .5 of the format is out of range (8 to 640 kbit/s)"},
      {K::paraAudioBitRate, "-96", "mpeg4", "mp2",
       "The audio bit rate -96 of the format is out of range (8 to 640 kbit/s)"},
      {K::paraVolume, "5000", "mpeg4", "mp2",
       "The volume 5000 of the format is out of range (0 to 1024, where 256 leaves it unchanged)"},
      {K::paraVolume, "-1", "mpeg4", "mp2",
       "The volume -1 of the format is out of range (0 to 1024, where 256 leaves it unchanged)"},
      {K::paraVolume, "1024", "mpeg4", "mp2", ""},
      // An audio encoder the libraries do not have is named before the job runs.
      {K::paraVolume, "256", "mpeg4", "nosuchaudio",
       "The audio encoder 'nosuchaudio' of the format cannot be used: Unknown encoder 'nosuchaudio'"},
  };
  TStoreFixture f;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value + " " + c.VideoEncoder + "/" + c.AudioEncoder);
    std::string lines = std::string(c.Key) + "=" + c.Value + "\nparaVideoEncoder=" + c.VideoEncoder +
                        "\nparaAudioEncoder=" + c.AudioEncoder + "\n";
    // The row's key comes first, and the first of a key is the one read.
    lines += "paraVideoSize=320x240\nparaFrameRate=25\nparaZoom=full\n";
    f.UserSection(Avi, lines);
    f.Job.ZoomMode = ZoomFull;
    EXPECT_EQ(f.BuildError(Avi), c.Error);
  }
  // A sound-only format is held to the same bounds.
  f.UserSection(500, "paraAudioEncoder=libmp3lame\nparaChannel=64\n");
  EXPECT_EQ(f.BuildError(500), "The channel count 64 of the format is not one the encoder libmp3lame takes (1 or 2)");
  // A source without sound gets no audio stream: its values are not used, so not refused.
  TTestMediaSpec silent;
  silent.AudioCodec.clear();
  silent.Duration = 0.2;
  ASSERT_EQ(MakeTestMedia(f.Root.File("silent.avi"), silent), "");
  f.Probe.Close();
  ASSERT_TRUE(f.Probe.LoadFile(f.Root.File("silent.avi")));
  f.UserSection(Avi, "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\nparaAudioEncoder=nosuchaudio\nparaChannel=64\n");
  EXPECT_EQ(f.BuildError(Avi), "");
}

// Every entry the shipped store offers is taken with every encoder the format offers: the
// bounds refuse nothing the program itself proposes (the headless converter's tests convert
// each format's defaults).
TEST(FormatValues, EveryEntryTheShippedStoreOffersIsTaken) {
  TStoreFixture f(640, 360);
  const TFormatStore shipped(ShippedFormatStoreFile());
  std::vector<int> codes{DefaultFormatCode};
  for (const int code : CatalogueCodes()) codes.push_back(code);
  int builds = 0;
  const auto build = [&](int code, const TParameterModel& model, const std::string& what) {
    std::string lines;
    for (const auto& [key, value] : model.StoredValues(shipped, code)) lines += key + "=" + value + "\n";
    f.UserSection(code, lines);
    const std::string error = f.BuildError(code);
    ++builds;
    EXPECT_EQ(error, "") << "format " << code << ", " << what;
    EXPECT_EQ(f.Output.DisableVideo, !shipped.HasVideo(code)) << "format " << code << ", " << what;
  };
  for (const int code : codes) {
    TParameterModel model;
    model.LoadLists(shipped, code);
    model.ApplyDefaults(shipped, code);
    // Each video entry with each video encoder, then each sound entry with each audio encoder.
    const std::pair<TParamBox, std::vector<TParamBox>> groups[] = {
        {TParamBox::pbVideoEncoder, {TParamBox::pbVideoSize, TParamBox::pbFrameRate, TParamBox::pbVideoBitRate}},
        {TParamBox::pbAudioEncoder,
         {TParamBox::pbSampleRate, TParamBox::pbChannel, TParamBox::pbAudioBitRate, TParamBox::pbVolume}},
    };
    for (const auto& [encoderBox, boxes] : groups) {
      TParameterModel withEncoder = model;
      for (size_t e = 0; e < model.Box(encoderBox).Entries.size(); ++e) {
        withEncoder.Select(encoderBox, static_cast<int>(e));
        // Whether a stream can be copied depends on the source's codec: tested on its own.
        if (withEncoder.Box(encoderBox).Text == CopyEncoderEntry) continue;
        for (const TParamBox box : boxes) {
          TParameterModel one = withEncoder;
          for (size_t i = 0; i < model.Box(box).Entries.size(); ++i) {
            one.Select(box, static_cast<int>(i));
            build(code, one, withEncoder.Box(encoderBox).Text + " " + one.Box(box).Text);
          }
        }
      }
    }
  }
  EXPECT_GT(builds, 1000);  // every format with each of its encoders
}

// The crop removes the picture: said in words, not by the engine's filters.
TEST(FormatValues, ACropThatRemovesThePictureIsRefused) {
  TStoreFixture f;
  f.UserSection(Avi, "paraVideoEncoder=mpeg4\nparaAudioEncoder=mp2\nparaVideoSize=as source\n");
  f.Job.CropLeft = 80;
  f.Job.CropRight = 80;
  EXPECT_EQ(f.BuildError(Avi), "The crop (top 0, bottom 0, left 80, right 80) removes the whole 160x120 picture");
  f.Job.CropLeft = f.Job.CropRight = 0;
  f.Job.CropTop = 200;
  EXPECT_EQ(f.BuildError(Avi), "The crop (top 200, bottom 0, left 0, right 0) removes the whole 160x120 picture");
  f.Job.CropTop = 119;  // one line is left, too few for 4:2:0 pictures
  EXPECT_EQ(f.BuildError(Avi),
            "The crop (top 119, bottom 0, left 0, right 0) leaves a picture of 160x1, too small to convert");
}

// The white circle's extent in one decoded picture, and the frame's.
struct TCircle {
  int FrameW = 0, FrameH = 0;
  int W = 0, H = 0;
  double PixelAspect = 1;
  // The circle's width over its height as it is shown: 1 when it kept its shape.
  double Shape() const { return H > 0 ? W * PixelAspect / H : 0; }
};

TCircle MeasureCircle(const std::string& path) {
  TCircle circle;
  int pictures = 0;
  DecodeAll(path, [&](const AVFrame& f, double) {
    if (++pictures != 3) return;
    circle.FrameW = f.width, circle.FrameH = f.height;
    if (f.sample_aspect_ratio.num > 0 && f.sample_aspect_ratio.den > 0)
      circle.PixelAspect = double(f.sample_aspect_ratio.num) / f.sample_aspect_ratio.den;
    int x0 = f.width, x1 = -1, y0 = f.height, y1 = -1;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (f.data[0][y * f.linesize[0] + x] > 128) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    circle.W = x1 - x0 + 1, circle.H = y1 - y0 + 1;
  });
  return circle;
}

// Converts `source` into `output` with `options`; the failure text, empty when it converted.
std::string Convert(const std::string& source, const std::string& output, const TOutputOptions& options) {
  TFFConverter converter;
  std::string failure = "not run";
  converter.SetOnTerminate([&](TCustomFFConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) failure = info.Finished ? "" : info.ExceptionMsg;
  });
  const int task = converter.AddTask(source, TInputOptions());
  if (task < 0) return converter.LastErrorMessage();
  if (!converter.SetOutputFile(task, output, options)) return converter.LastErrorMessage();
  converter.StartTask(0);
  return failure;
}

// Crop 0:0:100:100 (top, bottom, left, right) of a 640x360 picture of a circle: the circle
// stays round in every zoom mode, and "as source" is the cropped picture's own size (pan
// cuts it to 4:3 first). Only "full" into a frame of another shape stretches, as it says.
TEST(CropShape, TheCroppedPictureKeepsItsShapeInEveryZoomMode) {
  TQueueDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  TStoreFixture f;
  // The circle is drawn over the test picture by the engine's own filters: 240 across,
  // in the middle of the 640x360 frame.
  const std::string circle = f.Root.File("circle.mp4");
  TOutputOptions draw;
  draw.VideoCodec = "mpeg4";
  draw.FrameSize = "640x360";
  draw.FrameAspectRatio = "640:360";
  draw.VideoBitrate = 3000000;
  draw.VideoFilters = "geq=lum='if(lt(hypot(X-320,Y-180),120),235,16)':cb=128:cr=128";
  ASSERT_EQ(Convert(f.Clip, circle, draw), "");
  const TCircle original = MeasureCircle(circle);
  ASSERT_NEAR(original.W, 240, 3);
  ASSERT_NEAR(original.Shape(), 1.0, 0.02);
  f.Job.SourcePath = circle;
  f.Job.CropLeft = f.Job.CropRight = 100;

  struct TCase {
    const char* Mode;
    const char* Size;
    int FrameW, FrameH;
  } const cases[] = {
      {ZoomFull, "as source", 440, 360},    {ZoomLetterbox, "as source", 440, 360},
      {ZoomCenter, "as source", 440, 360},  {ZoomPan, "as source", 440, 332},
      {ZoomLetterbox, "320x240", 320, 240}, {ZoomCenter, "320x240", 320, 240},
      {ZoomPan, "320x240", 320, 240},
  };
  const TFormatStore shipped(ShippedFormatStoreFile());
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " " + c.Size);
    std::string lines;
    for (const auto& [key, value] : FormatDefaultValues(shipped, 402))
      if (key != K::paraVideoSize && key != K::paraZoom) lines += key + "=" + value + "\n";
    f.UserSection(402, lines + "paraVideoSize=" + c.Size + "\nparaZoom=" + c.Mode + "\n");
    std::string output;
    ASSERT_EQ(f.Convert(output), "");
    const TCircle out = MeasureCircle(output);
    EXPECT_EQ(out.FrameW, c.FrameW);
    EXPECT_EQ(out.FrameH, c.FrameH);
    EXPECT_NEAR(out.Shape(), 1.0, 0.03) << out.W << "x" << out.H;
    // "As source" scales nothing: the circle is as large as it was.
    if (std::string(c.Size) == "as source") {
      EXPECT_NEAR(out.W, original.W, 3);
    }
  }
  SetMainThreadDispatcher(nullptr);
}

}  // namespace
