// Pictures as cameras and phones store them: turned by a display rotation, in 10-bit or 4:4:4
// samples, or as interlaced fields. The converter writes them upright, in the format asked,
// and woven into whole frames when asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "FFmpegOptionsTestSupport.h"
#include "engine/FFmpeg.h"
#include "media/Rotation.h"
#include "probe/AVProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

class TranscodePictureTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireConverterLibraries(); }

  // Converts `source` into a file of the folder; "" when the task finished, else the fault.
  std::string Convert(const std::string& source, const std::string& output, const TOptionList& options) {
    Task.Reset();
    if (!Task.OpenInput(source)) return "input: " + Task.LastErrorMessage();
    for (const auto& [name, value] : options) Task.ApplyOption(name, value);
    if (Task.OpenOutput(output, false) != 1) return "output: " + Task.LastErrorMessage();
    try {
      Task.Transcode();
    } catch (const std::exception& e) {
      return e.what();
    }
    return Task.Finished() ? "" : "the task did not finish";
  }
  std::string Source(const char* name, const TTestMediaSpec& spec) {
    const std::string path = Folder.File(name);
    EXPECT_EQ(MakeTestMedia(path, spec), "") << name;
    return path;
  }

  TTempDir Folder;
  TFFmpeg Task;
};

TTestMediaSpec Marked(int rotation, bool asTag = false) {
  TTestMediaSpec spec;
  spec.Duration = 0.4;
  spec.AudioCodec.clear();
  spec.MarkTopLeft = true;
  spec.Rotation = rotation;
  spec.RotationAsTag = asTag;
  return spec;
}

// The first picture of a file, as the decoder gives it, looked at by `look`.
template <typename F>
void FirstPicture(const std::string& path, F look) {
  bool seen = false;
  const TDecodedCounts counts = DecodeAll(path, [&](const AVFrame& frame, double) {
    if (!seen) look(frame);
    seen = true;
  });
  EXPECT_EQ(counts.Errors, 0);
  EXPECT_TRUE(seen) << path;
}

}  // namespace

// A turned picture is written upright, and the written file carries no turn of its own, so
// no player turns it a second time. The probe reports the picture as it is shown.
TEST_F(TranscodePictureTest, TurnedPicturesAreWrittenUpright) {
  const struct {
    const char* Name;
    TTestMediaSpec Spec;
    const char* File;
    const char* Corner;  // where the stored top-left corner is shown
    int Width, Height;
  } cases[] = {
      {"none", Marked(0), "turned.mp4", "tl", 160, 120},
      {"90", Marked(90), "turned.mp4", "tr", 120, 160},
      {"180", Marked(180), "turned.mp4", "br", 160, 120},
      {"270", Marked(270), "turned.mp4", "bl", 120, 160},
      {"90 as a tag", Marked(90, true), "turned.mkv", "tr", 120, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = Source(c.File, c.Spec), output = Folder.File("upright.mp4");
    TAVProbe in;
    ASSERT_TRUE(in.LoadFile(source)) << in.LastErrorMessage();
    TVideoStreamInfo shown;
    ASSERT_TRUE(in.GetVideoStreamInfo(-1, shown));
    EXPECT_EQ(shown.Rotation, c.Spec.Rotation);
    EXPECT_EQ(shown.Width, c.Width);
    EXPECT_EQ(shown.Height, c.Height);
    EXPECT_EQ(in.GetFileInfoText().find(", rotation 90") != std::string::npos, c.Spec.Rotation == 90);

    ASSERT_EQ(Convert(source, output, {{"vcodec", "mpeg4"}}), "");
    TAVProbe out;
    ASSERT_TRUE(out.LoadFile(output)) << out.LastErrorMessage();
    EXPECT_EQ(StreamRotation(out.FormatContext()->streams[out.FirstVideoStream()]), 0);
    FirstPicture(output, [&](const AVFrame& frame) {
      EXPECT_EQ(frame.width, c.Width);
      EXPECT_EQ(frame.height, c.Height);
      EXPECT_EQ(MarkedCorners(frame), c.Corner);
    });
  }
}

// A crop names the margins of the picture as it is shown.
TEST_F(TranscodePictureTest, CropMarginsAreThoseOfTheUprightPicture) {
  const std::string source = Source("turned.mp4", Marked(90)), output = Folder.File("cropped.mp4");
  // The mark is the shown top-right: cutting 40 columns on the left keeps it, on the right drops it.
  for (const auto& [side, kept] : {std::pair{"cropleft", true}, std::pair{"cropright", false}}) {
    SCOPED_TRACE(side);
    ASSERT_EQ(Convert(source, output, {{side, "40"}, {"vcodec", "mpeg4"}}), "");
    FirstPicture(output, [&](const AVFrame& frame) {
      EXPECT_EQ(frame.width, 80);
      EXPECT_EQ(frame.height, 160);
      EXPECT_EQ(MarkedCorners(frame) == "tr", kept) << MarkedCorners(frame);
    });
  }
}

// Deep and full-chroma pictures become 8-bit 4:2:0 when "pix_fmt" asks for it, whatever the
// encoder; an encoder that cannot take the asked format gets its nearest, with a warning.
TEST_F(TranscodePictureTest, PixelFormats) {
  TTestMediaSpec deep = Marked(0), full = Marked(0);
  deep.VideoCodec = full.VideoCodec = "libx264";
  deep.PixelFormat = "yuv420p10le";
  full.PixelFormat = "yuv444p";
  const std::string sources[] = {Source("deep.mkv", deep), Source("full.mkv", full)};
  const struct {
    const char* Encoder;
    const char* File;
  } targets[] = {{"libx264", "out.mp4"}, {"mpeg4", "out.avi"}, {"mpeg2video", "out.mpg"}, {"flv", "out.flv"},
                 {"wmv2", "out.wmv"}};
  for (const std::string& source : sources) {
    for (const auto& t : targets) {
      SCOPED_TRACE(source + " to " + t.Encoder);
      const std::string output = Folder.File(t.File);
      ASSERT_EQ(Convert(source, output, {{"vcodec", t.Encoder}, {"pix_fmt", "yuv420p"}}), "");
      FirstPicture(output, [&](const AVFrame& frame) {
        EXPECT_EQ(frame.format, AV_PIX_FMT_YUV420P) << Lib.av_get_pix_fmt_name(AVPixelFormat(frame.format));
        EXPECT_EQ(MarkedCorners(frame), "tl");
      });
    }
  }
  TLogCapture log;
  const std::string output = Folder.File("nearest.avi");
  ASSERT_EQ(Convert(sources[1], output, {{"vcodec", "mpeg4"}, {"pix_fmt", "yuv444p"}}), "");
  FirstPicture(output, [&](const AVFrame& frame) { EXPECT_EQ(frame.format, AV_PIX_FMT_YUV420P); });
  int warnings = 0;
  for (const TLoggedLine& l : log.From(&Task))
    warnings += l.Level == llWarning && l.Text == "The encoder mpeg4 cannot take pixel format yuv444p; yuv420p is used";
  EXPECT_EQ(warnings, 1);
}

// A wide-gamut HDR picture keeps its colour description when it becomes 8-bit; a full-range
// JPEG-style picture is written in the video range it is converted to.
TEST_F(TranscodePictureTest, ColourDescriptionIsCarried) {
  TTestMediaSpec hdr = Marked(0);
  hdr.VideoCodec = "libx264";
  hdr.PixelFormat = "yuv420p10le";
  hdr.ColourPrimaries = AVCOL_PRI_BT2020;
  hdr.ColourTransfer = AVCOL_TRC_SMPTE2084;
  hdr.ColourMatrix = AVCOL_SPC_BT2020_NCL;
  hdr.ColourRange = AVCOL_RANGE_MPEG;
  TTestMediaSpec jpeg = Marked(0);
  jpeg.VideoCodec = "mjpeg";
  jpeg.PixelFormat = "yuvj420p";
  const struct {
    const char* Name;
    std::string Source;
    TOptionList Options;
    const char* File;
    int Primaries, Transfer, Matrix;
    int Range;  // unspecified: the video range, said or not (MPEG-4 Part 2 cannot say it)
  } cases[] = {
      {"HDR10 to 8-bit H.264", Source("hdr.mkv", hdr), {{"vcodec", "libx264"}, {"pix_fmt", "yuv420p"}}, "hdr.mp4",
       AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
      {"full range to MPEG-4", Source("jpeg.avi", jpeg), {{"vcodec", "mpeg4"}}, "jpeg.mp4", AVCOL_PRI_UNSPECIFIED,
       AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Folder.File(c.File);
    ASSERT_EQ(Convert(c.Source, output, c.Options), "");
    TAVProbe out;
    ASSERT_TRUE(out.LoadFile(output)) << out.LastErrorMessage();
    const AVCodecParameters* par = out.FormatContext()->streams[out.FirstVideoStream()]->codecpar;
    EXPECT_EQ(par->color_primaries, c.Primaries);
    EXPECT_EQ(par->color_trc, c.Transfer);
    EXPECT_EQ(par->color_space, c.Matrix);
    if (c.Range == AVCOL_RANGE_UNSPECIFIED) {
      EXPECT_NE(par->color_range, AVCOL_RANGE_JPEG);
    } else {
      EXPECT_EQ(par->color_range, c.Range);
    }
    // The red mark is still red: the samples were converted along with the range.
    FirstPicture(output, [&](const AVFrame& frame) { EXPECT_EQ(MarkedCorners(frame), "tl"); });
  }
}

namespace {

// How much the picture combsnamespace {

// How much the picture combs: the mean difference of each line from the average of its two
// neighbours. Lines of two moments, woven, differ from their neighbours wherever things move.
double Combing(const AVFrame& frame) {
  double sum = 0;
  int n = 0;
  for (int y = 1; y + 1 < frame.height; ++y) {
    const uint8_t* above = frame.data[0] + (y - 1) * frame.linesize[0];
    const uint8_t* line = above + frame.linesize[0];
    const uint8_t* below = line + frame.linesize[0];
    for (int x = 0; x < frame.width; ++x, ++n) sum += std::abs(2 * line[x] - above[x] - below[x]);
  }
  return n ? sum / n : 0;
}

double MeanCombing(const std::string& path) {
  double sum = 0;
  int frames = 0;
  const TDecodedCounts counts = DecodeAll(path, [&](const AVFrame& frame, double) {
    sum += Combing(frame);
    ++frames;
  });
  EXPECT_EQ(counts.Errors, 0);
  return frames ? sum / frames : 0;
}

}  // namespace

// Interlaced fields are woven into whole pictures: the moving parts no longer comb. A
// progressive source goes through untouched.
TEST_F(TranscodePictureTest, DeinterlacingWeavesTheFields) {
  TTestMediaSpec spec;
  spec.Duration = 1.0;
  spec.AudioCodec.clear();
  spec.Width = 320;
  spec.Height = 240;
  spec.VideoCodec = "mpeg2video";
  spec.VideoBitRate = 2000000;
  spec.Interlaced = true;
  const std::string interlaced = Source("fields.mpg", spec);
  spec.Interlaced = false;
  const std::string progressive = Source("frames.mpg", spec);

  const TOptionList encode{{"vcodec", "mpeg4"}, {"qscale", "2"}};
  TOptionList deinterlace = encode;
  deinterlace.push_back({"deinterlace", "1"});
  ASSERT_EQ(Convert(interlaced, Folder.File("combed.avi"), encode), "");
  ASSERT_EQ(Convert(interlaced, Folder.File("woven.avi"), deinterlace), "");
  ASSERT_EQ(Convert(progressive, Folder.File("plain.avi"), encode), "");
  ASSERT_EQ(Convert(progressive, Folder.File("plain-deinterlaced.avi"), deinterlace), "");
  const double combed = MeanCombing(Folder.File("combed.avi")), woven = MeanCombing(Folder.File("woven.avi"));
  const double plain = MeanCombing(Folder.File("plain.avi"));
  EXPECT_LT(woven, combed / 2) << "combed " << combed << ", woven " << woven;
  EXPECT_LT(woven, plain * 1.5) << "plain " << plain << ", woven " << woven;
  EXPECT_NEAR(MeanCombing(Folder.File("plain-deinterlaced.avi")), plain, plain * 0.05);
}

// Settings that have no effect any more are named once each, and the conversion goes on.
TEST_F(TranscodePictureTest, SettingsWithoutEffectAreNamed) {
  const std::string source = Source("clip.mp4", Marked(0)), output = Folder.File("out.avi");
  TLogCapture log;
  ASSERT_EQ(Convert(source, output,
                    {{"dframes", "5"}, {"programid", "2"}, {"sameq", "1"}, {"qphist", "1"}, {"vc", "1"},
                     {"tvstd", "pal"}, {"vglobal", "2"}, {"vcodec", "mpeg4"}}),
            "");
  const std::vector<TLoggedLine> lines = log.From(&Task);
  for (const char* option : {"dframes", "programid", "sameq", "qphist", "vc", "tvstd", "vglobal"}) {
    const std::string start = std::string("Option '") + option + "' has no equivalent";
    int count = 0;
    for (const TLoggedLine& l : lines) count += l.Level == llWarning && l.Text.rfind(start, 0) == 0;
    EXPECT_EQ(count, 1) << option;
  }
  EXPECT_GT(DecodeAll(output).VideoFrames, 0);
}
