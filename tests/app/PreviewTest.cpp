// The main window's preview pane with a real player: Play, Pause and Stop through their
// states, the end of a file, seeking, volume, the time labels, snapshots of the pane and of
// the progress window, and the Help items.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ShellTestSupport.h"
#include "app/About.h"
#include "qthost/VideoSurfaceWidget.h"
#include "tests/support/GuiTestApplication.h"
#include "tests/support/TestMedia.h"

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// The buttons and slider of one row of the pane's state table.
struct TPaneState {
  // Each flag is whether that control is enabled: Play, Pause, Stop, Snapshot, then the preview
  // slider. The defaulted == lets EXPECT_EQ compare a whole row at once.
  bool Play, Pause, Stop, Snap, Slider;
  bool operator==(const TPaneState&) const = default;
};
// Idle is the state before a file is open and after Stop or the end of a file. Only Play works
// there, and the slider is locked too.
const TPaneState Idle{true, false, false, false, false};
const TPaneState Playing{false, true, true, true, true};
// Paused differs from Playing only in that Play is enabled again and Pause is disabled. Stop, Snap
// and the slider stay usable while paused.
const TPaneState Paused{true, false, true, true, true};

// The braces fill TPaneState by position, so the five reads must stay in the order of its fields.
// Otherwise a Pause mismatch would be reported as Play.
TPaneState StateOf(const TfrmMain& w) {
  return {w.imgbtnPlay->isEnabled(), w.imgbtnPAuse->isEnabled(), w.imgbtnStop->isEnabled(), w.imgbtnSnap->isEnabled(),
          w.trcPreview->isEnabled()};
}

// gtest finds this by argument-dependent lookup in the same namespace. A failed comparison then
// prints the named flags instead of raw bytes.
void PrintTo(const TPaneState& s, std::ostream* os) {
  *os << "play " << s.Play << " pause " << s.Pause << " stop " << s.Stop << " snap " << s.Snap << " slider "
      << s.Slider;
}

// How often a file was opened: each opening logs its "duration: ..." line.
int Openings(const TfrmMain& w) { return static_cast<int>(w.mmoLog->toPlainText().count(QStringLiteral("duration: "))); }

class TPreviewTest : public ::testing::Test, public TShellFixture {
 protected:
  // MakeTestMedia returns an empty string on success. A failure is recorded here, but the path is
  // still returned, so the test goes on and fails at its later checks.
  std::string MakeClip(const std::string& name, const TTestMediaSpec& spec) {
    const std::string path = Root.File(name);
    EXPECT_EQ(MakeTestMedia(path, spec), "");
    return path;
  }
  // Gives direct access to the pane's PlayStopped and PlayAfterAdd flags, which no button shows.
  TPreviewPane& Pane() { return *Window().grpbxPreview; }
};

// With no rows, Play first runs the file dialog once, adds the scripted clip, then opens and plays
// it. PlayAfterAdd must be cleared once that is done. The 2.01 s duration in the log shows as
// 0:00:02 in lblPTS.
TEST_F(TPreviewTest, PlayOnAnEmptyListAddsAndPlaysWhatWasAdded) {
  TfrmMain& w = Window();
  const std::string clip = Clip(Root.File("in/a.avi"), 2.0);
  Seam.ScriptedFiles.push_back({clip});
  w.imgbtnPlay->click();
  EXPECT_EQ(Seam.OpenFilesCalls(), 1);
  ASSERT_EQ(w.JobCount(), 1);
  EXPECT_EQ(w.FFPlayer.FileName(), clip);
  EXPECT_EQ(StateOf(w), Playing);
  EXPECT_FALSE(Pane().PlayStopped || Pane().PlayAfterAdd);
  EXPECT_EQ(Text(w.lblPTS->text()), "0:00:02");
  EXPECT_EQ(Openings(w), 1);
  EXPECT_TRUE(w.mmoLog->toPlainText().contains(QStringLiteral("duration: 2.01, frame size: 64x48")))
      << Text(w.mmoLog->toPlainText());
  // After an opening, the window's probe pointer refers to the player's own probe, so the stream
  // indexes below come from that file.
  EXPECT_EQ(w.AVProbe, &w.FFPlayer.Probe());
  EXPECT_GE(w.FirstVideoStream, 0);

  // Remove stops the preview first.
  w.btnRemoveClick();
  EXPECT_EQ(StateOf(w), Idle);
  EXPECT_EQ(w.FFPlayer.State(), psStop);
  EXPECT_EQ(Text(w.lblTime->text()), "00:00:00");
}

// A cancelled dialog must also clear PlayAfterAdd. If it did not, the next plain Add would start
// playing, which the empty FileName later rules out.
TEST_F(TPreviewTest, ACancelledAddLeavesNothingWaitingToPlay) {
  TfrmMain& w = Window();
  w.imgbtnPlay->click();  // the file dialog is cancelled
  EXPECT_EQ(Seam.OpenFilesCalls(), 1);
  EXPECT_FALSE(Pane().PlayAfterAdd);
  EXPECT_EQ(StateOf(w), Idle);
  // A later Add only adds.
  AddThroughDialog({Clip(Root.File("in/a.avi"))});
  EXPECT_EQ(Seam.OpenFilesCalls(), 2);
  EXPECT_EQ(w.JobCount(), 1);
  EXPECT_EQ(w.FFPlayer.FileName(), "");  // never opened
  EXPECT_EQ(StateOf(w), Idle);
}

TEST_F(TPreviewTest, PlayWithoutASelectionPlaysTheFirstRow) {
  TfrmMain& w = Window();
  const std::string first = Clip(Root.File("in/first.avi")), second = Clip(Root.File("in/second.avi"));
  w.AddFiles({first, second});
  w.lvFiles->clearSelection();
  ASSERT_EQ(w.SelectedRow(), -1);
  w.imgbtnPlayClick();
  EXPECT_EQ(w.SelectedRow(), 0);
  EXPECT_EQ(w.FFPlayer.FileName(), first);
  // A double-click on another row opens it, even while playing.
  w.lvFiles->SelectRow(1);
  // Emitting the signal runs the connected slot just as a real double-click would. The second
  // opening logged proves that row 1 was opened.
  emit w.lvFiles->itemDoubleClicked(w.lvFiles->topLevelItem(1), 0);
  EXPECT_EQ(w.FFPlayer.FileName(), second);
  EXPECT_EQ(Openings(w), 2);
}

TEST_F(TPreviewTest, PauseResumeAndStopFollowTheStateTable) {
  TfrmMain& w = Window();
  w.AddFiles({Clip(Root.File("in/a.avi"), 4.0)});
  w.imgbtnPlayClick();
  ASSERT_EQ(StateOf(w), Playing);
  w.imgbtnPauseClick();
  EXPECT_EQ(StateOf(w), Paused);
  EXPECT_TRUE(w.FFPlayer.Paused());
  // A second Pause calls nothing: a player's pause would otherwise be undone.
  w.imgbtnPauseClick();
  EXPECT_TRUE(w.FFPlayer.Paused());
  EXPECT_EQ(StateOf(w), Paused);
  // Play resumes; it does not open the file again.
  w.imgbtnPlayClick();
  EXPECT_FALSE(w.FFPlayer.Paused());
  EXPECT_EQ(StateOf(w), Playing);
  EXPECT_EQ(Openings(w), 1);
  w.imgbtnStopClick();
  EXPECT_EQ(StateOf(w), Idle);
  EXPECT_TRUE(Pane().PlayStopped);
  // Stop also clears the picture panel. lblPTS resets to the zero text "00:00:00", not the h:mm:ss
  // form a duration uses.
  EXPECT_FALSE(w.pan1->HasPicture());
  EXPECT_EQ(Text(w.lblPTS->text()), "00:00:00");
}

TEST_F(TPreviewTest, TheEndOfAFileHoldsItsStartAndPlayOpensItAgain) {
  TfrmMain& w = Window();
  const std::string clip = Clip(Root.File("in/short.avi"), 1.0);
  w.AddFiles({clip});
  w.imgbtnPlayClick();
  // Waits up to 10 for the end of the 1 s clip. After that the pane holds the file paused rather
  // than closing it, which is why the player is not psStop.
  ASSERT_TRUE(WaitUntil([&] { return Pane().PlayStopped; }, 10)) << "no end of stream";
  EXPECT_EQ(StateOf(w), Idle);
  // The seek back to the start may report its position after the reset ("00:00:00.000").
  EXPECT_TRUE(w.lblTime->text().startsWith(QStringLiteral("00:00:00"))) << Text(w.lblTime->text());
  EXPECT_EQ(Text(w.lblPTS->text()), "00:00:00");
  EXPECT_TRUE(w.FFPlayer.Paused());
  // Stop while stopped calls nothing: the file stays open, held at its start.
  w.imgbtnStopClick();
  EXPECT_NE(w.FFPlayer.State(), psStop);

  // Play after the end opens the file again, so the log gains a second duration line. A 1.0 s clip
  // shows as 0:00:01.
  w.imgbtnPlayClick();
  EXPECT_EQ(Openings(w), 2);
  EXPECT_EQ(StateOf(w), Playing);
  EXPECT_EQ(Text(w.lblPTS->text()), "0:00:01");
  ASSERT_TRUE(WaitUntil([&] { return w.lblTime->text() != QStringLiteral("00:00:00"); }));
  // Playback has moved off zero, but the prefix shows it is still under ten seconds.
  EXPECT_TRUE(w.lblTime->text().startsWith(QStringLiteral("00:00:0")));
}

TEST_F(TPreviewTest, TimeLabelsAndTheSeekTarget) {
  TPreviewPane& pane = Pane();
  int32_t width = 0, height = 0;
  pane.DisplayPanel = pane.pan1;
  // 3725500000 µs is 3725.5 s. The duration label rounds it to the even 3726 (1:02:06). The
  // position label keeps milliseconds: 1 h, 2 min and 5.5 s make 01:02:05.500.
  pane.FFPlayerFileOpen(nullptr, 3725500000, 640, 480, width, height);
  EXPECT_EQ(Text(pane.lblPTS->text()), "1:02:06");  // 3725.5 s rounds to the even 3726
  EXPECT_EQ(QSize(width, height), QSize(256, 183));
  EXPECT_TRUE(pane.trcPreview->ThumbVisible());
  // The slider's range equals its width in pixels, so one step is one pixel. A zero duration hides
  // the thumb instead.
  EXPECT_EQ(pane.trcPreview->maximum(), pane.trcPreview->width());
  pane.FFPlayerPosition(nullptr, 3725500000);
  EXPECT_EQ(Text(pane.lblTime->text()), "01:02:05.500");
  pane.FFPlayerFileOpen(nullptr, 0, 640, 480, width, height);
  EXPECT_EQ(Text(pane.lblPTS->text()), "0:00:00");
  EXPECT_FALSE(pane.trcPreview->ThumbVisible());

  // The arguments are slider position, slider range and duration. 100 × 60000000 / 213 =
  // 28169014.08, kept as 28169014. The full range gives the whole duration, and a zero range gives
  // 0.
  EXPECT_EQ(PreviewSeekTarget(100, 213, 60000000), 28169014);  // truncated, not rounded
  EXPECT_EQ(PreviewSeekTarget(213, 213, 60000000), 60000000);
  EXPECT_EQ(PreviewSeekTarget(5, 0, 60000000), 0);
}

TEST_F(TPreviewTest, ReleasingTheMouseOverTheSliderSeeks) {
  TfrmMain& w = Window();
  w.AddFiles({Clip(Root.File("in/long.avi"), 8.0)});
  w.imgbtnPlayClick();
  ASSERT_GT(w.trcPreview->maximum(), 0);
  // The keyboard moves the slider without seeking.
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(w.trcPreview, &end);
  EXPECT_EQ(w.trcPreview->value(), w.trcPreview->maximum());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QApplication::processEvents();
  EXPECT_LT(w.FFPlayer.CurrentPosition(), 2000000);

  // Three quarters of an 8 s clip is 6 s. Reaching 5.5 s within 1.5 after the mouse release can
  // only come from a seek.
  w.trcPreview->setValue(w.trcPreview->maximum() * 3 / 4);
  const QPointF inside(w.trcPreview->width() / 2.0, w.trcPreview->height() / 2.0);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, w.trcPreview->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w.trcPreview, &release);
  // Playing from the start would take seconds to get there.
  EXPECT_TRUE(WaitUntil([&] { return w.FFPlayer.CurrentPosition() >= 5500000; }, 1.5))
      << w.FFPlayer.CurrentPosition();
}

TEST_F(TPreviewTest, TheVolumeIsStoredWhenTheMouseLetsGo) {
  TfrmMain& w = Window();
  // The slider moves the player's volume at once, but Settings is written only on mouse release.
  // It then takes the value at that moment (90), not an earlier 100.
  w.trcVolume->setValue(100);
  EXPECT_EQ(w.FFPlayer.AudioVolume(), 100);
  EXPECT_EQ(Settings().Volume(), 0);  // not stored yet
  const QPointF inside(5, w.trcVolume->height() / 2.0);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, w.trcVolume->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  w.trcVolume->setValue(90);
  QApplication::sendEvent(w.trcVolume, &release);
  EXPECT_EQ(Settings().Volume(), 90);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(w.trcVolume, &left);
  // Left lowers the volume by one step to 89, but this is not stored. Mute, by contrast, is stored
  // as 1 straight away.
  EXPECT_EQ(w.FFPlayer.AudioVolume(), 89);
  EXPECT_EQ(Settings().Volume(), 90);  // the keyboard's change is not stored
  w.ckMute->click();
  EXPECT_TRUE(w.FFPlayer.Mute());
  EXPECT_EQ(Settings().Mute(), 1);
}

TEST_F(TPreviewTest, SnapshotOfThePaneWritesTheFilesAndOpensTheFolder) {
  const std::string shots = Folder("shots");
  Settings().SetSnapOutPutDir(shots);
  TfrmMain& w = Window();
  TTestMediaSpec portrait;
  portrait.Width = 48;
  portrait.Height = 64;
  portrait.Duration = 4.0;
  w.AddFiles({MakeClip("portrait.avi", portrait)});
  w.imgbtnPlayClick();
  // The pane must show a frame before Pause, or Snap would have nothing to capture.
  ASSERT_TRUE(WaitUntil([&] { return w.pan1->HasPicture(); }));
  w.imgbtnPauseClick();
  w.imgbtnSnap->click();
  // With default settings all four files are written. The full-size files keep the 48×64 source,
  // even in portrait, while the small ones are always 256×183.
  for (const auto& [name, size] : {std::pair{"Snapshot_full.bmp", QSize(48, 64)}, {"Snapshot_small.bmp", QSize(256, 183)},
                                   {"Snapshot_full.jpg", QSize(48, 64)}, {"Snapshot_small.jpg", QSize(256, 183)}}) {
    const QImage picture(QString::fromStdString(shots + "/" + name));
    EXPECT_EQ(picture.size(), size) << name;
  }
  // The folder opened after a capture is the snapshot folder with a trailing slash.
  EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{shots + "/"});
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TPreviewTest, AnAudioFileShowsTheAudioPictureAndHasNoSnapshot) {
  const std::string shots = Folder("shots");
  Settings().SetSnapOutPutDir(shots);
  TfrmMain& w = Window();
  TTestMediaSpec sound;
  // An empty VideoCodec makes an audio-only file. FirstVideoStream stays -1, so Snap writes
  // nothing and opens no folder.
  sound.VideoCodec.clear();
  sound.Duration = 3.0;
  w.AddFiles({MakeClip("sound.mka", sound)});
  w.imgbtnPlayClick();
  EXPECT_TRUE(WaitUntil([&] { return w.pan1->HasPicture(); })) << "no audio picture";
  EXPECT_EQ(w.FirstVideoStream, -1);
  EXPECT_GE(w.FirstAudioStream, 0);
  w.imgbtnSnap->click();
  EXPECT_TRUE(std::filesystem::is_empty(shots));
  EXPECT_TRUE(Fake.OpenedFolders.empty());
}

TEST_F(TPreviewTest, ProgressSnapshotBeforeAnyPictureWritesNothingAndSaysSo) {
  const std::string shots = Folder("shots");
  Settings().SetSnapOutPutDir(shots);
  TfrmMain& w = Window();
  QImage shown(372, 210, QImage::Format_RGB32);
  shown.fill(Qt::darkCyan);
  // An empty TBitmap24 means no frame has been encoded yet. Only a log line results and the folder
  // stays empty.
  w.SaveProgressSnapshot(TBitmap24(), shown);
  EXPECT_TRUE(std::filesystem::is_empty(shots));
  EXPECT_TRUE(w.mmoLog->toPlainText().contains(QStringLiteral("no picture has been encoded yet")));

  TBitmap24 encoded(320, 240);
  w.SaveProgressSnapshot(encoded, shown);
  // The full file is the encoded 320×240 frame. The small file is the shown image stored as is:
  // same 372×210 size and same colour.
  EXPECT_EQ(QImage(QString::fromStdString(shots + "/Snapshot_full.bmp")).size(), QSize(320, 240));
  const QImage small(QString::fromStdString(shots + "/Snapshot_small.bmp"));
  EXPECT_EQ(small.size(), QSize(372, 210));
  EXPECT_EQ(small.pixelColor(10, 10), QColor(Qt::darkCyan));
  // Only the main window's capture opens the folder.
  EXPECT_TRUE(Fake.OpenedFolders.empty());
}

TEST_F(TPreviewTest, HelpItemsOpenTheInstalledManual) {
  TfrmMain& w = Window();
  // The manual installed with the program, below share/ beside its bin/ folder.
  const std::string manual = FileUrl(LocateManual());
  EXPECT_TRUE(manual.starts_with(FileUrl(Root.Path() + "/share/")) && manual.ends_with("/manual.html")) << manual;
  // The Help, Web Site and Support items and About's website link all open the local manual.
  // Support adds the #support anchor, in the order checked below.
  w.HelpItem1->trigger();
  w.WebSite1->trigger();
  w.Support1->trigger();
  TfrmAbout about(w.Global(), &w);
  emit about.lblWebSite->linkActivated(QString::fromStdString(w.Global().WebSiteUrl()));
  EXPECT_EQ(Fake.OpenedUrls, (std::vector<std::string>{manual, manual, manual + "#support", manual}));
  // The window opens in the middle of its screen.
  const QPoint offset = w.frameGeometry().center() - w.screen()->availableGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 2);
}

}  // namespace
