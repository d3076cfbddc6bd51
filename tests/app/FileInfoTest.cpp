// The file information dialog: the display rules on their own, then the dialog reading
// generated clips (with and without audio or video, odd frame rates, unreadable files) and
// letting the file go when it closes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <fstream>

#include "ShellTestSupport.h"
#include "app/WinFileInfo.h"
#include "tests/support/TestMedia.h"

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// Every box and label of the dialog in one row, for whole-dialog comparisons.
struct TShown {
  std::string Name, Length, Format, Resolution, FrameRate, TotalFrame, BitRate;
  std::string AudioFormat, SampleRate, Channel, AudioBitRate;
  bool operator==(const TShown&) const = default;
};

TShown Shown(const TfrmFileInfo& d) {
  return {Text(d.lblSourceName->text()), Text(d.lblFileLength->text()), Text(d.edtFormat->text()),
          Text(d.edtResloution->text()),  Text(d.edtFrameRate->text()),  Text(d.edtTotalFrame->text()),
          Text(d.edtBitRate->text()),     Text(d.edtAudioForamt->text()), Text(d.edtSampleRate->text()),
          Text(d.edtChannel->text()),     Text(d.edtAudioBitRate->text())};
}

void PrintTo(const TShown& s, std::ostream* os) {
  *os << "{" << s.Name << " | " << s.Length << " | " << s.Format << " | " << s.Resolution << " | " << s.FrameRate
      << " | " << s.TotalFrame << " | " << s.BitRate << " | " << s.AudioFormat << " | " << s.SampleRate << " | "
      << s.Channel << " | " << s.AudioBitRate << "}";
}

class TFileInfoTest : public ::testing::Test, public TShellFixture {
 protected:
  std::string Media(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Root.File(name);
    EXPECT_EQ(MakeTestMedia(path, spec), "") << name;
    return path;
  }
  // Reads `path` as a showing does.
  TShown Show(const std::string& path) {
    Dialog.SetSourceFile(path);
    Dialog.FormShow();
    return Shown(Dialog);
  }

  TfrmFileInfo Dialog;
};

TEST(FileInfoText, ShortSourceName) {
  const std::string name45 = std::string(41, 'a') + ".avi";
  const std::string name46 = std::string(42, 'a') + ".avi";
  // Three bytes per character: a byte count would cut after 13 of them, mid-character.
  std::string kana46;
  for (int i = 0; i < 42; ++i) kana46 += "ビ";
  // "e" and a combining accent are one character; two emoji are one UTF-16 unit pair each.
  std::string combined;
  for (int i = 0; i < 19; ++i) combined += "e\xCC\x81";
  struct TCase {
    const char* Name;
    std::string In, Out;
  } cases[] = {
      {"45 shown whole", name45, name45},
      {"46 shortened", name46, std::string(40, 'a') + "...avi  "},
      {"no extension", std::string(50, 'b'), std::string(40, 'b') + "..  "},
      {"dot only in a folder", "/x.d/" + std::string(45, 'c'), "/x.d/" + std::string(35, 'c') + "..  "},
      {"UTF-8 characters", kana46 + ".mkv", kana46.substr(0, 40 * 3) + "...mkv  "},
      {"combining marks", combined + "\U0001F3AC\U0001F3AC" + std::string(24, 'd') + ".ts",
       combined + "\U0001F3AC\U0001F3AC" + std::string(19, 'd') + "...ts  "},
      {"empty", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Text(ShortSourceName(QString::fromStdString(c.In))), c.Out);
  }
}

TEST(FileInfoText, DurationAndFrames) {
  EXPECT_EQ(Text(DurationText(5025400)), "5.025 Second");
  EXPECT_EQ(Text(DurationText(-1)), "0.000 Second");
  EXPECT_EQ(Text(DurationText(3600000999)), "3600.000 Second");

  struct TRate {
    int32_t Num, Den;
    const char* Rate;
    int64_t DurationUs;
    const char* Frames;
  } rates[] = {
      {30000, 1001, "29.97", 2002000, "60"},
      {25, 1, "25", 2000000, "50"},
      {24000, 1001, "23.976", 10000000, "240"},
      {50, 2, "25", 1019999, "25"},  // 25.49975 rounds down
      {1, 3, "0.333", 3000000, "1"},
      {25, 1, "25", -1, ""},  // unknown duration
      {25, 0, "", 2000000, ""},
      {0, 1, "", 2000000, ""},
      {-25, -1, "", 2000000, ""},
  };
  for (const TRate& r : rates) {
    SCOPED_TRACE(std::to_string(r.Num) + "/" + std::to_string(r.Den));
    EXPECT_EQ(Text(FrameRateText(r.Num, r.Den)), r.Rate);
    EXPECT_EQ(Text(TotalFrameText(r.DurationUs, r.Num, r.Den)), r.Frames);
  }
}

TEST(FileInfoText, AudioFormatFromReport) {
  const std::string report =
      "File Name: x.mkv\n"
      "Metadata:\n"
      "  title           : Audio: fake, 1 Hz\n"
      "Stream #0, 1/1000: Video: mpeg4, yuv420p, 64x48, 25 fps\n"
      "Stream #1(eng), 1/1000: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n"
      "Stream #10, 1/1000: Audio: flac\n"
      "Stream #11, 1/1000: Subtitle: subrip\n"
      "Stream #12, 1/48000: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz\n"
      "Stream #13, 32/1225: Audio: mp2 (P[0][0][0] / 0x0050), 44100 Hz\n";
  struct TCase {
    int Stream;
    const char* Format;
  } cases[] = {{1, "mp3"}, {10, "flac"}, {12, "aac (LC)"}, {13, "mp2"}, {0, ""}, {11, ""}, {2, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stream);
    EXPECT_EQ(Text(AudioFormatText(report, c.Stream)), c.Format);
  }
}

TEST_F(TFileInfoTest, ClipWithAudioAndVideo) {
  // A long UTF-8 name: read through the probe and shown shortened, whole characters only.
  std::string stem;
  for (int i = 0; i < 20; ++i) stem += "ビデオ";
  const std::string path = Clip(Root.File(stem + ".avi"));
  const TShown s = Show(path);
  EXPECT_EQ(s.Name, Text(ShortSourceName(QString::fromStdString(stem + ".avi"))));
  EXPECT_TRUE(s.Name.ends_with("...avi  ")) << s.Name;
  EXPECT_EQ(Text(Dialog.lblSourceName->toolTip()), path);
  EXPECT_EQ(s.Length.substr(0, 2), "2.") << s.Length;
  EXPECT_TRUE(s.Length.ends_with(" Second")) << s.Length;
  EXPECT_EQ(s.Format, "avi");
  EXPECT_EQ(s.Resolution, "64x48");
  EXPECT_EQ(s.FrameRate, "25");
  EXPECT_EQ(s.TotalFrame, "50");
  EXPECT_EQ(s.BitRate, "");  // AVI keeps no video bit rate
  // The report reads "mp2 (P[0][0][0] / 0x0050)": the container's codec tag is no format.
  EXPECT_EQ(s.AudioFormat, "mp2");
  EXPECT_EQ(s.SampleRate, "44100");
  EXPECT_EQ(s.Channel, "2");
  EXPECT_EQ(s.AudioBitRate, "128000");
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TFileInfoTest, FrameRatesAndUnknownFigures) {
  // What a container leaves unknown shows as an empty box: AVI and Matroska keep no video bit
  // rate, Matroska no stream duration. The file's duration stands in for that only when the
  // picture is all the file holds.
  struct TCase {
    const char* File;
    int Num, Den;
    bool Audio;
    const char* Rate;
    bool BitRateKnown, FramesKnown;
  } cases[] = {{"ntsc.avi", 30000, 1001, false, "29.97", false, true},
               {"film.mkv", 24000, 1001, false, "23.976", false, true},
               {"film-sound.mkv", 24000, 1001, true, "23.976", false, false},
               {"pal.mp4", 25, 1, false, "25", true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TTestMediaSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    spec.FrameRateNum = c.Num;
    spec.FrameRateDen = c.Den;
    if (!c.Audio) spec.AudioCodec.clear();
    spec.Duration = 2.0;
    const TShown s = Show(Media(c.File, spec));
    EXPECT_EQ(s.Resolution, "64x48");
    EXPECT_EQ(s.FrameRate, c.Rate);
    EXPECT_EQ(s.BitRate.empty(), !c.BitRateKnown) << s.BitRate;
    if (c.BitRateKnown && !s.BitRate.empty()) {
      EXPECT_GT(std::stoi(s.BitRate), 0);
    }
    EXPECT_EQ(s.TotalFrame.empty(), !c.FramesKnown);
    if (c.FramesKnown && !s.TotalFrame.empty()) {
      EXPECT_NEAR(std::stoi(s.TotalFrame), 2.0 * c.Num / c.Den, 1.0);
    }
    // A file without sound shows the picture's facts and empty audio boxes.
    EXPECT_EQ(s.AudioFormat.empty(), !c.Audio);
    EXPECT_EQ(s.SampleRate.empty(), !c.Audio);
    EXPECT_EQ(s.Channel.empty(), !c.Audio);
    EXPECT_EQ(s.AudioBitRate.empty(), !c.Audio);
  }
}

TEST_F(TFileInfoTest, NothingShownForFilesWithoutVideo) {
  TTestMediaSpec audioOnly;
  audioOnly.VideoCodec.clear();
  const std::string sound = Media("sound.mka", audioOnly);
  const std::string junk = Root.File("junk.avi");
  { std::ofstream(junk) << "not a video"; }
  const std::string video = Clip(Root.File("clip.avi"));
  const TShown empty{};
  // Each case right after a clip that fills the dialog: nothing of it may stay behind.
  for (const std::string& file : {sound, junk, Root.File("missing.avi"), std::string()}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(Show(video).Format, "avi");
    EXPECT_EQ(Show(file), empty);
  }
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TFileInfoTest, EveryShowingReadsAndEveryCloseReleases) {
  const std::string path = Clip(Root.File("clip.avi"));
  Dialog.SetSourceFile(path);
  // As the main window runs it: modal, closed by Ok.
  int tasksWhileShown = -1;
  bool probeOpenWhileShown = false;
  QTimer::singleShot(0, &Dialog, [&] {
    tasksWhileShown = Dialog.FFConverter.TasksCount();
    probeOpenWhileShown = Dialog.FFConverter.AVProbe().FormatContext() != nullptr;
    Dialog.btn1->click();
  });
  EXPECT_EQ(Dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(tasksWhileShown, 1);
  EXPECT_TRUE(probeOpenWhileShown);
  EXPECT_EQ(Dialog.FFConverter.TasksCount(), 0);
  EXPECT_EQ(Dialog.FFConverter.AVProbe().FormatContext(), nullptr);
  EXPECT_EQ(Dialog.size(), QSize(420, 460));
  EXPECT_EQ(Text(Dialog.windowTitle()), "File infomation");

  // The next showing reads the file afresh: a file changed in between shows its new facts.
  TTestMediaSpec wide;
  wide.AudioCodec.clear();
  ASSERT_EQ(MakeTestMedia(path, wide), "");
  Dialog.show();
  ProcessEvents();
  EXPECT_EQ(Text(Dialog.edtResloution->text()), "160x120");
  EXPECT_EQ(Text(Dialog.edtAudioForamt->text()), "");
  Dialog.close();
  EXPECT_EQ(Dialog.FFConverter.TasksCount(), 0);
}

}  // namespace
