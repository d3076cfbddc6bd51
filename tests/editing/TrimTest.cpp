// The Trim dialog: what OK stores for a chosen part, and the dialog on a playing clip.
#include "editing/WinTrim.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "EditingTestSupport.h"
#include "media/FFUtils.h"
#include "widgets/TrackBar.h"

namespace {

// One second in the dialog's time unit: 5 * S shows as 00:00:05.000 in the start field, and 200000
// is a fifth of a second.
constexpr int64_t S = 1000000;

// Turns the Qt string into a std::string so a failed EXPECT_EQ prints both sides as plain text.
std::string Text(const QString& text) { return text.toStdString(); }

// Each expected value is {start, kept length, seconds shown}, and a kept length of 0 stands for
// "to the end". For 10 s to 40 s of a 60 s file the start is 10 s, the length is 40 - 10 = 30 s
// and the column shows 30. Choosing from 10 s to the very end still stores 50 s as a length, while
// choosing from 0 to the end becomes {0, 0, 60}.
TEST(TrimChoice, WhatOkStores) {
  const struct {
    const char* Name;
    int64_t Start, End, Duration;
    TTrimChoice Expected;
  } cases[] = {
      {"10 to 40 of 60", 10 * S, 40 * S, 60 * S, {10 * S, 30 * S, 30}},
      {"10 to the end: 50 s is kept as a length", 10 * S, 60 * S, 60 * S, {10 * S, 50 * S, 50}},
      {"the whole file", 0, 60 * S, 60 * S, {0, 0, 60}},
      {"less than a millisecond short of the end is the whole file", 0, 60 * S - 500, 60 * S, {0, 0, 60}},
      // An inconsistent choice keeps the file from the start to its end; the column says how
      // much that is.
      {"start after end", 40 * S, 10 * S, 60 * S, {40 * S, 0, 20}},
      {"end beyond the file", 10 * S, 70 * S, 60 * S, {10 * S, 0, 50}},
      {"half a millisecond is no part: the whole file", 0, 500, 60 * S, {0, 0, 60}},
      {"nothing open yet", 0, 0, 0, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // SCOPED_TRACE puts the case name into every failure message of this pass.
    EXPECT_EQ(TrimChoice(c.Start, c.End, c.Duration), c.Expected);
  }
}

// The fixture supplies Host, Root and the clip maker that the dialog tests share.
class TTrimTest : public ::testing::Test, public TEditingFixture {
 protected:
  // Only the length is set; every other media property keeps the default of TTestMediaSpec.
  std::string Clip(double seconds, const std::string& name = "clip.avi") {
    TTestMediaSpec spec;
    spec.Duration = seconds;
    return TEditingFixture::Clip(name, spec);
  }
  // Shows the dialog (its showing opens the selected job) without a modal loop.
  TfrmTrim& Shown() {
    Dialog.show();
    return Dialog;
  }
  // A single dialog per test, bound to the fixture's Host; the caption test shows it and closes it
  // again for each path.
  TfrmTrim Dialog{Host};
};

TEST_F(TTrimTest, CaptionIsThePathOrItsShortForm) {
  for (const size_t length : {50u, 51u}) {
    SCOPED_TRACE(length);
    const std::string folder = Root.Path() + "/";
    // Four characters go to ".avi", so the name pads the path to exactly `length` characters; for
    // 50 that is 50 - folder.size() - 4 letters.
    const std::string name = std::string(length - folder.size() - 4, 'n') + ".avi";
    const std::string path = Clip(1.0, name);
    ASSERT_EQ(path.size(), length);
    // Clearing the jobs leaves the new clip as the only one the dialog can open.
    Host.Jobs.clear();
    Host.Add(path);
    Shown();
    // Up to 50 characters the title is the bare path; at 51 it becomes "Trim   ", the first 50
    // characters, then "...avi  ".
    const std::string expected =
        length <= 50 ? path : "Trim   " + path.substr(0, 50) + "...avi  ";
    EXPECT_EQ(Text(Dialog.windowTitle()), expected);
    // Closed so that the next pass shows the dialog afresh on the new path.
    Dialog.close();
  }
}

TEST_F(TTrimTest, AStoredStartIsShownWithTheRestOfTheFile) {
  TlvFilesRecord& job = Host.Add(Clip(10.0));
  // Only a start is stored, with no length, so the dialog is expected to end the choice at the end
  // of the file.
  job.TrimStart = 5 * S;
  Shown();
  // Checked first, so that the ratio computed below divides by a real duration.
  ASSERT_GT(Dialog.FileDuration, 9 * S);
  EXPECT_EQ(Dialog.TrimStartTime, 5 * S);
  EXPECT_EQ(Dialog.TrimEndTime, Dialog.FileDuration);
  EXPECT_EQ(Text(Dialog.edtStart->text()), "00:00:05.000");
  // This field holds the end time rather than end minus start; here that is the whole duration.
  EXPECT_EQ(Text(Dialog.edtTrimLength->text()), FormatTimeCode(Dialog.FileDuration));
  const int maximum = Dialog.trcPreview->maximum();
  // The track bar has one step per pixel, so the selection starts at maximum * 5 s / duration, for
  // example 150 on a 300-pixel bar over a 10 s file.
  EXPECT_EQ(maximum, Dialog.trcPreview->width());
  EXPECT_EQ(Dialog.trcPreview->SelStart(), static_cast<int>(maximum * 5 * S / Dialog.FileDuration));
  EXPECT_EQ(Dialog.trcPreview->SelEnd(), maximum);
  // Play disabled and pause enabled show that opening the dialog started playback.
  EXPECT_FALSE(Dialog.imgbtnPlay->isEnabled());
  EXPECT_TRUE(Dialog.imgbtnpause->isEnabled());

  // Default drops the stored start; the field then reads "00:00:00", without the milliseconds that
  // the opening wrote.
  Dialog.btnDefault->click();
  EXPECT_EQ(Text(Dialog.edtStart->text()), "00:00:00");
  EXPECT_EQ(Dialog.TrimStartTime, 0);
  EXPECT_EQ(Dialog.TrimEndTime, Dialog.FileDuration);
  EXPECT_EQ(Dialog.trcPreview->SelStart(), 0);
  EXPECT_EQ(Dialog.trcPreview->SelEnd(), maximum);
}

TEST_F(TTrimTest, SetStartAndEndWhilePlayingThenOk) {
  Host.Add(Clip(4.0));
  Host.Add(Clip(1.0, "other.avi"));
  // The dialog opens the selected 4 s clip; the second job checks that OK changes the selected job
  // only.
  Host.Selected = 0;
  Shown();
  // Waits until a second has played, in the same unit as S.
  ASSERT_TRUE(WaitUntil([&] { return Dialog.FFPlayer.CurrentPosition() >= S; }));
  Dialog.btnSetStart->click();
  const int64_t start = Dialog.TrimStartTime;
  EXPECT_GE(start, S);
  EXPECT_EQ(Text(Dialog.edtStart->text()), FormatTimeCode(start));
  // Setting the start moves the selection start to wherever the thumb is now.
  EXPECT_EQ(Dialog.trcPreview->SelStart(), Dialog.trcPreview->value());
  ASSERT_TRUE(WaitUntil([&] { return Dialog.FFPlayer.CurrentPosition() >= 5 * S / 2; }));
  Dialog.btnSetEnd->click();
  const int64_t end = Dialog.TrimEndTime;
  EXPECT_GE(end, 5 * S / 2);
  // As on opening, the length field shows the end time itself.
  EXPECT_EQ(Text(Dialog.edtTrimLength->text()), FormatTimeCode(end));
  Dialog.btnOk->click();
  EXPECT_EQ(Host.Jobs[0].TrimStart, start);
  EXPECT_EQ(Host.Jobs[0].TrimLength, end - start);
  // Host records the row together with the kept length in whole seconds, truncated: 1.6 s would be
  // recorded as "1".
  EXPECT_EQ(Host.TrimmedTexts, (std::vector<std::pair<int, std::string>>{{0, std::to_string((end - start) / S)}}));
  EXPECT_EQ(Host.Jobs[1].TrimLength, 0);
}

TEST_F(TTrimTest, TheEndOfTheFileHoldsItsStartAndSetStartAtZeroDoesNothing) {
  Host.Add(Clip(1.0));
  Shown();
  // A 1 s clip must reach its end within the 10 s allowed; the end enables play and disables pause
  // and the track bar.
  ASSERT_TRUE(WaitUntil([&] { return Dialog.imgbtnPlay->isEnabled(); }, 10)) << "no end of stream";
  EXPECT_FALSE(Dialog.imgbtnpause->isEnabled());
  EXPECT_FALSE(Dialog.trcPreview->isEnabled());
  EXPECT_EQ(Text(Dialog.lblLength->text()), "00:00:00");
  // After the end the position returns to 0, which the set-start check below depends on.
  ASSERT_TRUE(WaitUntil([&] { return Dialog.FFPlayer.CurrentPosition() == 0; })) << Dialog.FFPlayer.CurrentPosition();
  // At position 0, setting the start leaves it at 0 but still writes the field with milliseconds.
  Dialog.btnSetStart->click();
  EXPECT_EQ(Dialog.TrimStartTime, 0);
  EXPECT_EQ(Text(Dialog.edtStart->text()), "00:00:00.000");
  // Play resumes from the start.
  Dialog.imgbtnPlay->click();
  // The track bar is enabled again, and a position past 0.2 s shows that playback restarted.
  EXPECT_TRUE(Dialog.trcPreview->isEnabled());
  EXPECT_TRUE(WaitUntil([&] { return Dialog.FFPlayer.CurrentPosition() > 200000; }));
}

TEST_F(TTrimTest, OkWithoutAnOpenFileLeavesTheJobAsItWas) {
  // The file is never created, so the dialog has nothing open.
  TlvFilesRecord& job = Host.Add(Root.File("missing.avi"));
  job.TrimStart = 3 * S;
  job.TrimLength = 2 * S;
  Shown();
  // OK keeps the stored 3 s start and 2 s length and reports no trimmed row.
  Dialog.btnOk->click();
  EXPECT_EQ(Host.Jobs[0].TrimStart, 3 * S);
  EXPECT_EQ(Host.Jobs[0].TrimLength, 2 * S);
  EXPECT_TRUE(Host.TrimmedTexts.empty());
  // With no job at all the dialog shows empty.
  Host.Jobs.clear();
  // An empty job list with no selection gives the dialog no job to open.
  Host.Selected = -1;
  Shown();
  Dialog.btnOk->click();
  EXPECT_TRUE(Host.TrimmedTexts.empty());
}

}  // namespace
