// The main window: first show, the job list's commands, menus, row drawing, the output
// folder, closing and a real run through the progress window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/Skins.h"
#include "conversion/progress/ConversionEvents.h"
#include "conversion/progress/FormProgress.h"
#include "profiles/ui/FormatChooser.h"
#include "qthost/QtDialogSeam.h"
#include "qthost/VideoSurfaceWidget.h"
#include "app/About.h"
#include "app/WinFileInfo.h"
#include "app/WinPreference.h"
#include "editing/WinCrop.h"
#include "editing/WinTrim.h"
#include "editing/WinWaterMark.h"

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// Reads the Source column of each row from top to bottom, so the whole list can be checked in one
// comparison. An empty list gives an empty vector.
std::vector<std::string> Captions(TfrmMain& w) {
  std::vector<std::string> rows;
  for (int row = 0; row < w.JobCount(); ++row) rows.push_back(Text(w.CellText(row, jcSource)));
  return rows;
}

// Window(), Root, Clip, Seam, Fake, Settings and AddThroughDialog used unqualified below all come
// from TShellFixture, since ::testing::Test supplies none of them.
class TMainWindowTest : public ::testing::Test, public TShellFixture {};

TEST_F(TMainWindowTest, FirstStartWithoutSettingsFile) {
  // The videos folder's "videoconverter", made when missing; the home folder's fallback only
  // when it cannot be made.
  enum TVideos { vdMissing, vdThere, vdBlocked };
  // Each folder state gets its own TShellFixture f, so a file or folder made for one state never
  // reaches the next. The test's own fixture stays unused here.
  for (const TVideos videos : {vdMissing, vdThere, vdBlocked}) {
    SCOPED_TRACE(videos);
    TShellFixture f;
    // The vdThere case makes the default folder beforehand, so the window must reuse it rather
    // than fail on an existing folder.
    if (videos == vdThere) f.Fake.ForceDirectories(f.Fake.DefaultOutputFolderResult);
    // A plain file named Videos stands where the folder would go. Making the default folder then
    // fails, and only this case expects the fallback.
    if (videos == vdBlocked) std::ofstream(f.Root.File("Videos")) << "a file, not a folder";
    TfrmMain& w = f.Window();
    // Both vdMissing and vdThere end in the default folder. Only vdBlocked expects the fallback
    // result.
    const std::string expected =
        videos == vdBlocked ? f.Fake.FallbackOutputFolderResult : f.Fake.DefaultOutputFolderResult;
    EXPECT_EQ(Text(w.edDirectory->text()), expected);
    // The output folder and the snapshot folder are both stored from the same choice.
    EXPECT_EQ(f.Settings().OutPutDir(), expected);
    EXPECT_EQ(f.Settings().SnapOutPutDir(), expected);
    EXPECT_TRUE(f.Fake.DirectoryExists(expected));
    EXPECT_EQ(CurrentSkin(), 0);
    EXPECT_EQ(w.trcVolume->value(), 0);
    // The slider runs from 0 to 128. StoredVolumeAndMute relies on this range when it maps stored
    // values.
    EXPECT_EQ(w.trcVolume->maximum(), 128);
    EXPECT_FALSE(w.ckMute->isChecked());
    EXPECT_EQ(w.CurrentFormatCode, "1");
    EXPECT_EQ(w.CurrentFormatName, "iPod Video MPEG-4");
    EXPECT_EQ(Text(w.edt1->FormatBox()->text()), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(Text(w.windowTitle()), "Ondrel XviD Converter" + GetVersionString());
    EXPECT_EQ(w.size(), QSize(786, 480));
    EXPECT_TRUE(w.lvFiles->ReportStyle());
    EXPECT_EQ(Text(w.lvFiles->headerItem()->text(jcDestination)), "Destination File");
    // At least its designed width, and wide enough for its caption.
    EXPECT_GE(w.lvFiles->columnWidth(jcTrimmedLength), 90);
    // The column needs its designed 90 pixels and must also be wide enough for its heading text in
    // the header's current font.
    EXPECT_GE(w.lvFiles->columnWidth(jcTrimmedLength),
              w.lvFiles->header()->fontMetrics().horizontalAdvance(QStringLiteral("Trimmed Length")));
    EXPECT_EQ(w.lvFiles->columnWidth(jcLength), 65);
    // The preview pane is idle: only Play is offered.
    EXPECT_TRUE(w.imgbtnPlay->isEnabled());
    // Before anything is loaded, Pause, Stop, Snap and the position slider must all be disabled.
    EXPECT_FALSE(w.imgbtnPAuse->isEnabled() || w.imgbtnStop->isEnabled() || w.imgbtnSnap->isEnabled() ||
                 w.trcPreview->isEnabled());
    // The window system adds Qt's application display name to every title; there is none, so
    // the caption stands alone.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    // The run-only controls and the log stay hidden until a conversion starts.
    EXPECT_FALSE(w.btnStop->isVisible() || w.btnPause->isVisible() || w.btnResume->isVisible() || w.mmoLog->isVisible());
    // A first start must finish without raising any message box.
    EXPECT_TRUE(f.Seam.Records().empty());
  }
}

TEST_F(TMainWindowTest, StoredVolumeAndMute) {
  struct TCase {
    int Volume, Mute, Slider;
    bool Muted;
  };
  // Worked cases. A volume of 200 and one of -1 both fall outside 0..128 and show as 64, while 128
  // and 5 are kept. Among these Mute values only 1 ticks the box, and 7 reads as unmuted.
  for (const TCase c : {TCase{200, 1, 64, true}, TCase{-1, 0, 64, false}, TCase{128, 7, 128, false}, TCase{5, 1, 5, true}}) {
    SCOPED_TRACE(c.Volume);
    TShellFixture f;
    f.Settings().SetVolume(c.Volume);
    // Mute is written raw through Ini, so values other than 0 and 1 can be stored.
    f.Settings().Ini().WriteInteger(SettingsSection, SettingKey::Mute, c.Mute);
    TfrmMain& w = f.Window();
    EXPECT_EQ(w.trcVolume->value(), c.Slider);
    EXPECT_EQ(w.ckMute->isChecked(), c.Muted);
    // The player's own mute state must match the box, not just the checkbox.
    EXPECT_EQ(w.FFPlayer.Mute(), c.Muted);
  }
}

TEST_F(TMainWindowTest, AddSkipsDuplicatesAndFoldersSilently) {
  const std::string a = Clip(Root.File("in/a.avi"));
  const std::string upper = Clip(Root.File("in/A.AVI"));
  // A folder whose name ends in .avi must be skipped like any other folder, with no warning.
  std::filesystem::create_directories(Root.File("in/folder.avi"));

  TfrmMain& w = Window();
  // The first call adds a once and passes over the second a and the folder. The second call passes
  // over a again and adds upper.
  AddThroughDialog({a, a, Root.File("in/folder.avi")});
  AddThroughDialog({a, upper});
  EXPECT_EQ(Seam.OpenFilesCalls(), 2);
  EXPECT_EQ(Seam.LastFilter(), AddFilesFilter);
  // Letter case counts: a.avi and A.AVI are two files.
  EXPECT_EQ(Captions(w), (std::vector<std::string>{a, upper}));
  // Duplicates and folders are skipped silently: no message is recorded.
  EXPECT_TRUE(Seam.Records().empty());
  // After adding, the converter holds no task, so probing a file leaves nothing open behind it.
  EXPECT_EQ(w.CCAVC.TasksCount(), 0);

  // Cancel adds nothing.
  Window().btnAddClick();
  EXPECT_EQ(w.JobCount(), 2);
}

// "path: reason" of each line after the heading of a not-added message.
std::vector<std::pair<std::string, std::string>> NotAddedLines(const std::string& text, const std::string& heading) {
  std::vector<std::pair<std::string, std::string>> lines;
  // rfind with position 0 tests for a prefix: the text must begin with the heading followed by a
  // blank line.
  EXPECT_EQ(text.rfind(heading + "\n\n", 0), 0u) << text;
  // std::min keeps substr in range when the text is shorter than the heading plus two. substr at
  // size() yields an empty string, which gives no lines.
  std::istringstream in(text.substr(std::min(text.size(), heading.size() + 2)));
  for (std::string line; std::getline(in, line);) {
    // The split is at the first ": ". A line without one becomes a path with an empty reason.
    const size_t colon = line.find(": ");
    lines.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
  }
  return lines;
}

TEST_F(TMainWindowTest, FilesThatCannotBeAddedAreListedWithTheirReasonsInOneMessage) {
  const std::string good = Clip(Root.File("in/good.avi"));
  const std::string missing = Root.File("in/missing.avi");
  const std::string noise = Root.File("in/noise.mp4");
  {
    std::ofstream out(noise, std::ios::binary);
    // A fixed seed means the same 8192 bytes every run. Each step computes state * 1103515245 +
    // 12345, and the byte written is bits 16 to 23 of the new state.
    unsigned state = 12345;  // the same bytes every run
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((state = state * 1103515245u + 12345u) >> 16));
  }
  TfrmMain& w = Window();
  AddThroughDialog({missing, good, noise});
  // Only the readable clip becomes a row. The missing file and the noise file are both refused.
  EXPECT_EQ(Captions(w), std::vector<std::string>{good});
  // Both refusals are reported together in a single warning, not one box per file.
  ASSERT_EQ(Seam.Records().size(), 1u);
  const TSeamRecord message = Seam.Records()[0];
  EXPECT_EQ(message.Caption, "Warning");
  EXPECT_EQ(message.Icon, TMessageIcon::miWarning);
  const auto lines = NotAddedLines(message.Text, "Some files were not added:");
  ASSERT_EQ(lines.size(), 2u) << message.Text;
  // Lines follow the input order with the good file left out, so missing comes first and noise
  // second.
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& path = i == 0 ? missing : noise;
    SCOPED_TRACE(path);
    EXPECT_EQ(lines[i].first, path);
    EXPECT_FALSE(lines[i].second.empty());
    // The reason must not repeat the path that already starts its line.
    EXPECT_EQ(lines[i].second.find(path), std::string::npos);  // the path is said once
  }
  EXPECT_EQ(w.CCAVC.TasksCount(), 0);

  // One file of the kind, by drop or command line alike, and nothing for the good one again.
  Seam.Clear();
  // AddFiles is the path used by drops and the command line. good is already a row and is skipped
  // silently, so only missing is reported, under the singular heading.
  w.AddFiles({good, missing});
  ASSERT_EQ(Seam.Records().size(), 1u);
  const auto one = NotAddedLines(Seam.Records()[0].Text, "A file was not added:");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, missing);
  EXPECT_EQ(w.JobCount(), 1);
}

TEST_F(TMainWindowTest, AddFillsRowsAndRecords) {
  const std::string out = Folder("out");
  Settings().SetOutPutDir(out);
  // The current format code is "1" at first start, so the zoom mode stored for formatInfo1 is the
  // one each new job takes.
  Settings().Ini().WriteString("formatInfo1", "paraZoom", "pan");
  Fake.ForceDirectories(out);
  { std::ofstream(out + "/c_(new).mp4") << "taken"; }
  std::vector<std::string> files;
  // Each clip is made 3 seconds long, which both length columns and DurationSeconds must show.
  for (const char* name : {"a", "b", "c"}) files.push_back(Clip(Root.File(std::string("in/") + name + ".avi"), 3.0));

  TfrmMain& w = Window();
  AddThroughDialog(files);
  ASSERT_EQ(w.JobCount(), 3);
  // The names a run would write: the format's extension after "_(new)", numbered when taken.
  const char* destinations[] = {"a_(new).mp4", "b_(new).mp4", "c_(new_1).mp4"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Text(w.CellText(row, jcLength)), "3");
    EXPECT_EQ(Text(w.CellText(row, jcTrimmedLength)), "3");
    EXPECT_EQ(Text(w.CellText(row, jcDestination)), destinations[row]);
    EXPECT_EQ(Text(w.CellText(row, jcProgress)), "");
    EXPECT_TRUE(w.IsTicked(row));
    const TlvFilesRecord& job = w.Job(row);
    EXPECT_EQ(job.SourcePath, files[row]);
    EXPECT_EQ(job.DestinationPath, out + "/" + destinations[row]);
    EXPECT_EQ(job.DurationSeconds, 3);
    EXPECT_EQ(job.ZoomMode, "pan");
    // New jobs start with Brightness and Saturation at 255.
    EXPECT_EQ(job.Brightness, 255);
    EXPECT_EQ(job.Saturation, 255);
    EXPECT_TRUE(job.Watermarks.empty());
  }
  // After an add, the first row is selected.
  EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
}

TEST_F(TMainWindowTest, RemoveSelectsTheRowThatTakesThePlace) {
  TfrmMain& w = Window();
  std::vector<std::string> files;
  for (const char* name : {"a", "b", "c"}) files.push_back(Clip(Root.File(std::string("in/") + name + ".avi")));
  AddThroughDialog(files);

  w.lvFiles->SelectRow(2);  // the last row: the new last row follows
  w.btnRemoveClick();
  EXPECT_EQ(Captions(w), (std::vector<std::string>{files[0], files[1]}));
  // After removing the last of three rows, the new last row, index 1, takes the selection.
  EXPECT_EQ(w.lvFiles->SelectedRow(), 1);

  // The list goes back to a, b, c. Removing b then leaves a, c, with c moved up to index 1.
  AddThroughDialog({files[2]});
  w.lvFiles->SelectRow(1);  // the middle row: the row below moves into its place
  w.btnRemoveClick();
  EXPECT_EQ(Captions(w), (std::vector<std::string>{files[0], files[2]}));
  EXPECT_EQ(w.lvFiles->SelectedRow(), 1);
  // Each job record moves with its row, so the record at index 1 now names c.
  EXPECT_EQ(w.Job(1).SourcePath, files[2]);  // the records went with their rows

  w.lvFiles->clearSelection();
  // With no selection, Remove does nothing and raises no error.
  w.btnRemoveClick();  // nothing selected: nothing removed
  EXPECT_EQ(w.JobCount(), 2);

  w.lvFiles->SelectRow(0);
  w.btnRemoveClick();
  w.lvFiles->SelectRow(0);
  w.btnRemoveClick();
  EXPECT_EQ(w.JobCount(), 0);
  // Once the last row is gone, the list leaves report style, drops its columns and hides its
  // header.
  EXPECT_FALSE(w.lvFiles->ReportStyle());
  EXPECT_EQ(w.lvFiles->columnCount(), 0);
  EXPECT_TRUE(w.lvFiles->isHeaderHidden());

  // The first new row brings the columns back; Clear empties the list again.
  AddThroughDialog({files[0], files[1]});
  // The first add after the list was emptied restores report style and the Source column.
  EXPECT_TRUE(w.lvFiles->ReportStyle());
  EXPECT_EQ(Text(w.CellText(0, jcSource)), files[0]);
  w.btnClearClick();
  EXPECT_EQ(w.JobCount(), 0);
  EXPECT_FALSE(w.lvFiles->ReportStyle());
}

TEST_F(TMainWindowTest, CheckCommands) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi")), Clip(Root.File("b.avi")), Clip(Root.File("c.avi"))});
  const auto ticks = [&] { return std::vector<bool>{w.IsTicked(0), w.IsTicked(1), w.IsTicked(2)}; };
  // Worked trace. All three rows start ticked, so unticking row 1 gives T,F,T, and reversing gives
  // F,T,F.
  w.SetTicked(1, false);
  w.ReverseCheck1Click();
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false}));
  w.lvFiles->SelectRow(2);
  // Check and Uncheck act only on the selected row: row 2 is ticked here, then row 1 is unticked.
  w.Check1Click();
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, true}));
  w.lvFiles->SelectRow(1);
  w.Uncheck1Click();
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true}));
  w.CheckAll1Click();
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
  w.UncheckAll1Click();
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
}

TEST_F(TMainWindowTest, MenusFollowTheListAndItsSelection) {
  TfrmMain& w = Window();
  const auto editEnabled = [&] {
    // Emitting aboutToShow runs the menu's enabling handler without opening the menu on screen.
    emit w.Edit1->aboutToShow();
    std::vector<bool> states;
    for (QAction* a : {w.Crop1, w.Trim1, w.WaterMark1, w.CheckAll1, w.UncheckAll1, w.ReverseCheck1, w.Check1, w.Uncheck1})
      states.push_back(a->isEnabled());
    return states;
  };
  const auto popupEnabled = [&] {
    emit w.PopupMenu1->aboutToShow();
    std::vector<bool> states;
    for (QAction* a : {w.Crop2, w.Trim2, w.WaterMark2, w.Add2, w.Remove2, w.Clear2, w.Start2, w.VideoInfo2})
      states.push_back(a->isEnabled());
    return states;
  };
  // The popup never offers Trim; the other items follow the list and its selection.
  const std::vector<bool> none(8, false), all(8, true);
  // The popup's fourth item, Add2, is enabled even with an empty list. Trim2, the second item,
  // stays disabled even with a selection.
  const std::vector<bool> popupIdle{false, false, false, true, false, false, false, false};
  const std::vector<bool> popupSelected{true, false, true, true, true, true, true, true};

  EXPECT_EQ(editEnabled(), none);
  EXPECT_EQ(popupEnabled(), popupIdle);
  AddThroughDialog({Clip(Root.File("a.avi")), Clip(Root.File("b.avi"))});
  w.lvFiles->clearSelection();
  EXPECT_EQ(editEnabled(), none);  // rows, but none selected
  EXPECT_EQ(popupEnabled(), popupIdle);
  w.lvFiles->SelectRow(1);
  EXPECT_EQ(editEnabled(), all);
  EXPECT_EQ(popupEnabled(), popupSelected);
  // WaterMark appears in both menus, while Settings1 stays hidden.
  EXPECT_TRUE(w.WaterMark1->isVisible() && w.WaterMark2->isVisible());
  EXPECT_FALSE(w.Settings1->isVisible());
}

TEST_F(TMainWindowTest, ExitAnsweredNoKeepsEverything) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi"))});
  // The settings file is read in full before the question, so any write caused by answering No
  // would show up.
  const std::string before = [&] {
    std::ifstream in(SettingsFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The scripted answer false plays the part of No to the exit question.
  Seam.ScriptedAnswers = {false};
  // close() returns false when the close is refused, and the window stays up with its rows.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.JobCount(), 1);
  ASSERT_EQ(Seam.Records().size(), 1u);
  // The question must match in all four fields. It carries true where the plain warnings in these
  // tests carry false.
  EXPECT_EQ(Seam.Records()[0], (TSeamRecord{true, "Warning", "Do you really want to exit?", TMessageIcon::miQuestion}));
  std::ifstream in(SettingsFile());
  // Answering No must leave the settings file unchanged, byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);

  // Yes closes, storing the format categories' states.
  Seam.ScriptedAnswers = {true};
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  // Closing with Yes stores the state of category "0" as "1".
  EXPECT_EQ(Settings().Ini().ReadString(CategoryStateSection, "0", ""), "1");
}

TEST_F(TMainWindowTest, RowColoursFollowTheTheme) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi")), Clip(Root.File("b.avi")), Clip(Root.File("c.avi"))});
  // 30 pixels into the Progress column lands on an empty cell, since no run has filled it, so only
  // the row background shows.
  const int x = w.lvFiles->columnViewportPosition(jcProgress) + 30;  // an empty cell
  const auto rowY = [&](int row) { return w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(row)).center().y(); };
  // One odd-row colour per theme, indexed by skin. Rows 0 and 2 stay white under every theme.
  const QColor expected[SkinCount] = {{226, 230, 246}, {236, 236, 236}, {248, 242, 224}, {246, 230, 241},
                                      {247, 225, 225}, {226, 247, 225}, {225, 240, 247}};
  // The selection is cleared so its highlight cannot cover the row being sampled.
  w.lvFiles->clearSelection();
  // The loop runs backwards, so its first click moves off the theme already applied. Clicking the
  // ticked theme does nothing, and the loop ends back on theme 0.
  for (int skin = SkinCount - 1; skin >= 0; --skin) {
    SCOPED_TRACE(SkinTheme(skin)->Caption);
    w.SkinItemClick(skin);
    // SkinIndex(-1) returns the stored index, or -1 when none is stored, so each click must have
    // stored its theme.
    EXPECT_EQ(Settings().SkinIndex(-1), skin);
    const QImage picture = ListPicture();
    EXPECT_EQ(QColor(picture.pixel(x, rowY(0))), QColor(Qt::white));
    EXPECT_EQ(QColor(picture.pixel(x, rowY(1))), expected[skin]);
    EXPECT_EQ(QColor(picture.pixel(x, rowY(2))), QColor(Qt::white));
  }
  // An index past the last theme gives the grey fallback colour.
  EXPECT_EQ(OddRowColour(SkinCount), QColor(235, 235, 235));

  // A selected row without the focus: its fill and its frame.
  w.btnAdd->setFocus();
  w.lvFiles->SelectRow(1);
  const QRect rect = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(1));
  QImage picture = ListPicture();
  EXPECT_EQ(QColor(picture.pixel(x, rect.center().y())), QColor(229, 236, 248));
  // The top edge of the selected row is checked for its frame colour, apart from its fill.
  EXPECT_EQ(QColor(picture.pixel(x, rect.top())), QColor(152, 181, 226));
  // The tick box of row 0: black frame, and its tick.
  const QRect first = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(0));
  // Two pixels in from the row's left edge lies the black frame of the tick box.
  EXPECT_EQ(QColor(picture.pixel(first.left() + 2, first.center().y())), QColor(Qt::black));
  w.SetTicked(0, false);
  picture = ListPicture();
  // Once row 0 is unticked, the pixel where the tick was drawn is white.
  EXPECT_EQ(QColor(picture.pixel(first.left() + 6, first.top() + 10)), QColor(Qt::white));
}

TEST_F(TMainWindowTest, ChoosingTheTickedSkinDoesNothing) {
  TfrmMain& w = Window();
  emit w.Skin1->aboutToShow();
  // Theme 0 is ticked on first show, even though nothing is stored yet.
  EXPECT_TRUE(w.SkinItems[0]->isChecked());  // the applied theme, even with no stored index
  w.SkinItemClick(0);
  // Clicking the theme already ticked stores nothing, so SkinIndex still reads the -1 default.
  EXPECT_EQ(Settings().SkinIndex(-1), -1);
  w.SkinItemClick(3);
  EXPECT_TRUE(w.SkinItems[3]->isChecked());
  EXPECT_FALSE(w.SkinItems[0]->isChecked());
  EXPECT_EQ(CurrentSkin(), 3);
  EXPECT_TRUE(w.isVisible());
  // CurrentSkin() takes no window, so theme 0 is set again here; otherwise theme 3 would remain
  // for the windows that follow.
  w.SkinItemClick(0);
}

TEST_F(TMainWindowTest, BrowseChecksTheChosenFolder) {
  TfrmMain& w = Window();
  const std::string shown = Text(w.edDirectory->text());
  const std::string locked = Folder("locked");
  const std::string open = Folder("open");
  // The fake filesystem reports locked as not writable, which drives the permission message below.
  Fake.WritableFolders[locked] = false;

  // The four folder answers are used in order, one per btnBrowsClick call below.
  Seam.ScriptedFolders = {"/", shown, open, locked};
  w.btnBrowsClick();
  // Choosing "/" is refused with a warning, and the shown folder is kept.
  EXPECT_EQ(Seam.Records().back(),
            (TSeamRecord{false, "Warning", "The path / is not a valid directory.", TMessageIcon::miWarning}));
  EXPECT_EQ(Text(w.edDirectory->text()), shown);
  // Choosing the folder already shown changes nothing and raises no message.
  w.btnBrowsClick();  // the folder already shown: nothing
  EXPECT_EQ(Seam.Records().size(), 1u);
  w.btnBrowsClick();
  EXPECT_EQ(Text(w.edDirectory->text()), open);
  EXPECT_EQ(Settings().OutPutDir(), open);
  // Open goes through the fake, which records the folder it was asked to show.
  w.btnOpenClick();
  EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{open});

  // A folder that cannot be written to: the default folder instead, as at the first start.
  w.btnBrowsClick();
  // The message gives the fake's login name. The folder then falls back to the default, as at the
  // first start.
  EXPECT_EQ(Seam.Records().back().Text, "You login as tester .You don't have permission to write to directory:" + locked);
  EXPECT_EQ(Text(w.edDirectory->text()), Fake.DefaultOutputFolderResult);
  EXPECT_EQ(Settings().OutPutDir(), Fake.DefaultOutputFolderResult);
  // All four browse clicks reached the folder chooser, including the two that changed nothing.
  EXPECT_EQ(Seam.ChooseFolderCalls(), 4);
}

TEST_F(TMainWindowTest, DroppedFilesAreAdded) {
  TfrmMain& w = Window();
  const std::string a = Clip(Root.File("a.avi"));
  const std::string b = Clip(Root.File("b.avi"));
  QMimeData mime;
  // The drop holds a, b, the test's root folder and a again. The folder and the repeated a must
  // both be passed over.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b)),
                QUrl::fromLocalFile(QString::fromStdString(Root.Path())), QUrl::fromLocalFile(QString::fromStdString(a))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.lvFiles->viewport(), &enter);
  // The list's viewport must accept the drag enter; otherwise no drop would follow.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.lvFiles->viewport(), &drop);
  EXPECT_EQ(Captions(w), (std::vector<std::string>{a, b}));
  // Dropped files are added without opening the file dialog.
  EXPECT_EQ(Seam.OpenFilesCalls(), 0);
}

TEST_F(TMainWindowTest, StartWithoutTickedRowOnlyWarns) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi"))});
  w.UncheckAll1Click();
  w.btnStartClick();
  ASSERT_EQ(Seam.Records().size(), 1u);
  EXPECT_EQ(Seam.Records()[0],
            (TSeamRecord{false, "Warning", "Please select a file by clicking the check box!", TMessageIcon::miWarning}));
  // Without a ticked row no progress window is made, and the converter stays empty.
  EXPECT_EQ(w.ConversionEvents().ProgressForm(), nullptr);
  EXPECT_EQ(w.CCAVC.TasksCount(), 0);
}

TEST_F(TMainWindowTest, RunConvertsTheTickedRows) {
  const std::string out = Folder("out");
  Settings().SetOutPutDir(out);
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("in/one.avi")), Clip(Root.File("in/skip.avi")), Clip(Root.File("in/two.avi"))});
  w.SetTicked(1, false);
  std::map<int, std::vector<int>> percents;  // every "Progress" text of each row, in order
  const QMetaObject::Connection watch =
      QObject::connect(w.lvFiles, &QTreeWidget::itemChanged, [&](QTreeWidgetItem* item, int column) {
        const QString text = item->text(column);
        if (column == jcProgress) percents[w.lvFiles->indexOfTopLevelItem(item)].push_back(
            text.endsWith(QLatin1Char('%')) ? text.chopped(1).toInt() : -1);
      });
  w.btnStartClick();  // returns when the progress window has closed
  // The connection is dropped before the checks, because the lambda captures percents and w by
  // reference.
  QObject::disconnect(watch);

  // TaskRows lists the rows the run took, in order, leaving out unticked row 1.
  EXPECT_EQ(w.TaskRows, (std::vector<int>{0, 2}));
  EXPECT_EQ(Text(w.CellText(0, jcProgress)), "100%");
  EXPECT_EQ(Text(w.CellText(1, jcProgress)), "");
  EXPECT_EQ(Text(w.CellText(2, jcProgress)), "100%");
  // A finished job's percentage only rises, and its last word is 100 %, in the list and the
  // progress window alike.
  for (const int row : {0, 2}) {
    SCOPED_TRACE(row);
    ASSERT_FALSE(percents[row].empty());
    EXPECT_TRUE(std::is_sorted(percents[row].begin(), percents[row].end()));
    EXPECT_EQ(percents[row].back(), 100);
  }
  // The unticked row's Progress cell is never written during the run.
  EXPECT_EQ(percents.count(1), 0u);
  EXPECT_EQ(w.ConversionEvents().ProgressForm()->progbarFile->value(), 100);
  for (const char* name : {"one", "two"}) {
    SCOPED_TRACE(name);
    const std::string output = out + "/" + name + "_(new).mp4";
    ASSERT_TRUE(std::filesystem::exists(output));
    TAVProbe probe;
    // Each output must open as media and report more than 1000000 as its duration.
    ASSERT_TRUE(probe.LoadFile(output));
    TFileStreamInfo info;
    ASSERT_TRUE(probe.GetFileStreamInfo(info));
    EXPECT_GT(info.Duration, 1000000);
  }
  // The unticked row writes no file.
  EXPECT_FALSE(std::filesystem::exists(out + "/skip_(new).mp4"));
  // The output folder opens once, after the last job; nothing shuts down.
  EXPECT_EQ(Fake.OpenedFolders, std::vector<std::string>{out});
  EXPECT_TRUE(Fake.ShutdownCalls.empty());
  // After the run, Add and Start are enabled again and Stop and Pause are disabled.
  EXPECT_TRUE(w.btnAdd->isEnabled() && w.btnStart->isEnabled());
  EXPECT_FALSE(w.btnStop->isEnabled() || w.btnPause->isEnabled());
  EXPECT_EQ(w.CCAVC.TasksCount(), 0);
  EXPECT_TRUE(Seam.Records().empty());
  // The converter's probe described the jobs as they were prepared.
  EXPECT_EQ(w.AVProbe, &w.CCAVC.AVProbe());
  EXPECT_GE(w.FirstVideoStream, 0);
}

// Opens the format list and picks a format as a user does: expand its category, click its row.
void ChooseFormat(TfrmMain& w, int code) {
  w.edt1->OpenList();
  TFormatList& list = *w.edt1->List();
  // The model is searched for a category row or a format row with the wanted code. It returns -1
  // when no such row exists, as with a format inside a collapsed category.
  const auto rowOf = [&](bool category, int wanted) {
    const auto& rows = w.edt1->Model().Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if ((category ? rows[i].Info.IsCategory : rows[i].Info.IsFormat) && rows[i].Info.Code == wanted)
        return static_cast<int>(i);
    return -1;
  };
  // The row is scrolled into view first, then clicked at its vertical centre at the given x.
  const auto click = [&](int row, int x) {
    ASSERT_GE(row, 0);
    list.EnsureVisible(row);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(x, list.RowRect(row).center().y()));
  };
  // A format's category code is its code divided by 100; for 404 that is 4. When the format row is
  // not listed, a click at x = 5 on the category's glyph expands it.
  if (rowOf(false, code) < 0) click(rowOf(true, code / 100), 5);  // the header's glyph
  click(rowOf(false, code), 100);
  // After the click, the chooser's current code must equal the one picked.
  ASSERT_EQ(w.edt1->CurrentCode(), code);
}

TEST_F(TMainWindowTest, DestinationIsTheNameTheRunWrites) {
  const std::string out = Folder("out");
  const std::string other = Folder("other");
  Settings().SetOutPutDir(out);
  { std::ofstream(out + "/clip_(new).avi") << "taken"; }
  TfrmMain& w = Window();
  w.activateWindow();
  // The window must be active before the format list is opened and clicked with the mouse.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  AddThroughDialog({Clip(Root.File("in/clip.avi")), Clip(Root.File("in/left.avi"))});
  w.SetTicked(1, false);
  const auto shown = [&](int row) { return Text(w.CellText(row, jcDestination)); };
  // Under the default format there is no clash, so the name carries no number.
  EXPECT_EQ(shown(0), "clip_(new).mp4");

  // It follows the format, numbered as the run would number it, and the output folder.
  ChooseFormat(w, 404);  // AVI
  EXPECT_EQ(shown(0), "clip_(new_1).avi");
  // The unticked row follows the format too. left_(new).avi is free, so it carries no number.
  EXPECT_EQ(shown(1), "left_(new).avi");
  EXPECT_EQ(w.Job(0).DestinationPath, out + "/clip_(new_1).avi");
  Seam.ScriptedFolders = {other};
  w.btnBrowsClick();
  // other holds no clip_(new).avi, so the number disappears when the folder changes.
  EXPECT_EQ(shown(0), "clip_(new).avi");
  EXPECT_EQ(w.Job(0).DestinationPath, other + "/clip_(new).avi");
  // Nothing is made for a name that is only shown.
  EXPECT_TRUE(std::filesystem::is_empty(other));

  // The run converts only the ticked first row into other.
  w.btnStartClick();
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(other)) written.push_back(entry.path().string());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(w.Job(0).DestinationPath, written[0]);
  // The shown destination is the written file's name with its folder and separator removed.
  EXPECT_EQ(shown(0), written[0].substr(other.size() + 1));
  EXPECT_EQ(Text(w.CellText(0, jcProgress)), "100%");
  // The row left out of the run shows what the next run would write.
  EXPECT_EQ(shown(1), "left_(new).avi");
  EXPECT_TRUE(Seam.Records().empty());
}

TEST_F(TMainWindowTest, StandardKeysReachTheirCommands) {
  TfrmMain& w = Window();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  const std::string a = Clip(Root.File("a.avi")), b = Clip(Root.File("b.avi"));

  // One file list is queued for the open-files dialog that Ctrl+O raises.
  Seam.ScriptedFiles.push_back({a, b});
  QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(Seam.OpenFilesCalls(), 1);
  EXPECT_EQ(Captions(w), (std::vector<std::string>{a, b}));

  // Delete removes the selected row while the list has the focus, not from another control.
  w.lvFiles->SelectRow(1);
  w.edDirectory->setFocus();
  // Delete pressed in the folder box must leave the rows untouched.
  QTest::keyClick(w.edDirectory, Qt::Key_Delete);
  EXPECT_EQ(w.JobCount(), 2);
  w.lvFiles->setFocus();
  QTest::keyClick(w.lvFiles, Qt::Key_Delete);
  EXPECT_EQ(Captions(w), std::vector<std::string>{a});

  QTest::keyClick(&w, Qt::Key_F1);
  // F1 opens the help page through the fake, which records the URL.
  EXPECT_EQ(Fake.OpenedUrls, std::vector<std::string>{w.Global().HelpPageUrl()});
  EXPECT_TRUE(Fake.OpenedUrls[0].ends_with("manual.html"));

  Seam.ScriptedAnswers = {true};
  // Ctrl+Q asks the exit question, and the scripted Yes closes the window.
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(Seam.Records(), (std::vector<TSeamRecord>{{true, "Warning", "Do you really want to exit?",
                                                      TMessageIcon::miQuestion}}));
}

// The Alt+letter keys of one window (or open menu) and the texts that carry each.
using TAltKeys = std::map<std::string, std::vector<std::string>>;

void NoteAltKey(TAltKeys& keys, const QString& text) {
  // QKeySequence::mnemonic gives Alt plus the letter after a single "&", and an empty sequence
  // when the text has none. Texts without one are skipped.
  const QKeySequence key = QKeySequence::mnemonic(text);
  if (!key.isEmpty()) keys[Text(key.toString())].push_back(Text(text));
}

// Walks every visible descendant and collects the mnemonics of buttons, labels, group titles, tabs
// and top-level menu bar entries.
TAltKeys AltKeys(QWidget& window) {
  TAltKeys keys;
  for (QWidget* child : window.findChildren<QWidget*>()) {
    // Widgets that belong to another top-level window, or that would be hidden once this window
    // shows, are skipped. isVisibleTo answers this even while the window itself is hidden.
    if (child->window() != &window || !child->isVisibleTo(&window)) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(child)) NoteAltKey(keys, button->text());
    if (auto* label = qobject_cast<QLabel*>(child)) NoteAltKey(keys, label->text());
    if (auto* group = qobject_cast<QGroupBox*>(child)) NoteAltKey(keys, group->title());
    if (auto* tabs = qobject_cast<QTabBar*>(child))
      for (int i = 0; i < tabs->count(); ++i) NoteAltKey(keys, tabs->tabText(i));
    if (auto* bar = qobject_cast<QMenuBar*>(child))
      for (QAction* action : bar->actions())
        if (action->isVisible()) NoteAltKey(keys, action->text());
  }
  return keys;
}

// Only this menu's own visible, non-separator actions are collected; submenus are not walked.
TAltKeys AltKeys(QMenu& menu) {
  TAltKeys keys;
  for (QAction* action : menu.actions())
    if (action->isVisible() && !action->isSeparator()) NoteAltKey(keys, action->text());
  return keys;
}

// "Alt+X: &Xa, &Xb" for every key that more than one text carries.
std::string Clashes(const TAltKeys& keys) {
  std::string clashes;
  for (const auto& [key, texts] : keys) {
    if (texts.size() < 2) continue;
    clashes += key + ":";
    for (const std::string& text : texts) clashes += " " + text;
    clashes += "; ";
  }
  return clashes;
}

TEST_F(TMainWindowTest, NoTwoControlsOfAWindowShareAnAltKey) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi"))});
  const TAltKeys main = AltKeys(w);
  EXPECT_EQ(Clashes(main), "");
  // The walk sees the menu bar and the toolbar: Alt+E opens the menu, Alt+S starts.
  EXPECT_EQ(main.at("Alt+E"), std::vector<std::string>{"&Edit"});
  EXPECT_EQ(main.at("Alt+S"), std::vector<std::string>{"&Start"});
  for (QMenu* menu : {w.File1, w.Edit1, w.Tools1, w.Skin1, w.Help1, w.PopupMenu1}) {
    // aboutToShow is emitted first so each item's visibility is current before its key is read.
    emit menu->aboutToShow();
    EXPECT_EQ(Clashes(AltKeys(*menu)), "") << Text(menu->title());
  }

  TfrmPreference preference(w.Settings(), w.Global(), &w);
  TfrmFileInfo information(&w);
  TfrmAbout about(w.Global(), &w);
  TfrmTrim trim(w, &w);
  TfrmCrop crop(w, &w);
  TfrmWaterMark watermark(w, &w);
  const std::pair<const char*, QWidget*> dialogs[] = {{"Preference", &preference}, {"File information", &information},
                                                      {"About", &about},           {"Trim", &trim},
                                                      {"Crop", &crop},             {"Watermark", &watermark}};
  // Each dialog is walked as a window of its own, with clashes checked only inside it.
  for (const auto& [name, dialog] : dialogs) EXPECT_EQ(Clashes(AltKeys(*dialog)), "") << name;
  // "&Brows", "O&pen", "&Simultaneous conversions:", "&Default", "&Ok", "&Cancel"
  EXPECT_EQ(AltKeys(preference).size(), 6u);
}

TEST_F(TMainWindowTest, AddFilterBecomesQtNameFilters) {
  // Each "text|patterns" pair becomes "text (patterns)", with semicolons turned into spaces.
  const QStringList filters = QtNameFilters(AddFilesFilter);
  ASSERT_GE(filters.size(), 30);
  EXPECT_TRUE(filters[0].startsWith(QStringLiteral("All Supported Video Formats (*.AVI *.AVM ")));
  EXPECT_TRUE(filters[0].endsWith(QStringLiteral("*.OGV)")));  // the trailing ";" gives no pattern
  // A display text that already names its pattern gets the bracketed patterns appended again.
  EXPECT_EQ(filters[3], QStringLiteral("MPEG4 files (*.mp4) (*.mp4)"));
  EXPECT_EQ(filters.back(), QStringLiteral("All files (*.*) (*.*)"));
}

TEST_F(TMainWindowTest, AddFilterKnowsTodaysExtensions) {
  // Display text and patterns, in pairs.
  const QStringList parts = QString::fromLatin1(AddFilesFilter).split(QLatin1Char('|'));
  // The filter alternates display text and patterns, so an odd count would mean a broken pair.
  ASSERT_EQ(parts.size() % 2, 0);
  // Pair n has its text at index 2n and its patterns at 2n+1. The trailing ";" leaves an empty
  // piece, which is dropped.
  const auto patternsOf = [&](qsizetype pair) { return parts[2 * pair + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts); };
  const struct {
    const char* Extension;
    bool Audio;
  } cases[] = {{"webm", false}, {"mkv", false}, {"m4v", false}, {"mts", false},
               {"m2ts", false}, {"ogv", false}, {"opus", true}, {"flac", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Extension);
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(c.Extension);
    // The two catch-all entries list upper-case patterns: pair 0 for video, pair 1 for audio.
    EXPECT_TRUE(patternsOf(c.Audio ? 1 : 0).contains(pattern.toUpper()));
    // And an entry of its kind that names it.
    bool own = false;
    // The entry of a format's own kind is looked for between the two catch-alls and the final All
    // files pair, in lower case, in both its patterns and its text.
    for (qsizetype pair = 2; pair < parts.size() / 2 - 1; ++pair)
      own = own || (patternsOf(pair).contains(pattern) && parts[2 * pair].contains(pattern));
    EXPECT_TRUE(own);
  }
  EXPECT_EQ(parts[0], QStringLiteral("All Supported Video Formats"));
  EXPECT_EQ(parts[2], QStringLiteral("All Supported Audio Formats"));
  EXPECT_EQ(parts[parts.size() - 2], QStringLiteral("All files (*.*)"));
}

}  // namespace

namespace {

// Every control lies inside the window without overlapping its neighbours.
void ExpectLaidOut(TfrmMain& w) {
  // Pending events are processed so layout changes are applied before any geometry is read.
  ProcessEvents();
  const QRect inside = w.centralWidget()->rect();
  // Every rectangle is expressed in the central widget's coordinates, so widgets in different
  // parents can be compared.
  const auto area = [&](QWidget* widget) { return QRect(widget->mapTo(w.centralWidget(), QPoint(0, 0)), widget->size()); };
  std::vector<QWidget*> toolbar{w.btnAdd, w.btnRemove, w.btnClear, w.BtnEdit, w.btnSettings, w.btnStart, w.btnExit};
  for (size_t i = 0; i < toolbar.size(); ++i) {
    EXPECT_TRUE(inside.contains(area(toolbar[i]))) << i;
    if (i > 0) {
      // All toolbar buttons share the first button's top edge, which puts them on one row.
      EXPECT_EQ(area(toolbar[i]).top(), area(toolbar[0]).top()) << i;  // one row
    }
  }
  const std::vector<QWidget*> placed{w.lvFiles, w.grpbxPreview, w.SpeedButton1, w.edt1, w.edDirectory,
                                     w.btnBrows, w.btnOpen, w.btnOptions};
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_TRUE(inside.contains(area(placed[i]))) << Text(placed[i]->objectName());
    // Each control is compared with every one placed before it, so any overlapping pair is
    // reported.
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(area(placed[i]).intersects(area(placed[j])))
          << Text(placed[i]->objectName()) << " / " << Text(placed[j]->objectName());
  }
  // The file list starts below the toolbar.
  EXPECT_GE(area(w.lvFiles).top(), area(w.btnAdd).bottom());
  // Inside the preview, the picture above its slider, the slider above the buttons.
  const QRect pane = area(w.grpbxPreview);
  for (QWidget* part : std::initializer_list<QWidget*>{w.pan1, w.trcPreview, w.imgbtnPlay, w.ckMute, w.trcVolume})
    EXPECT_TRUE(pane.contains(area(part))) << Text(part->objectName());
  // Inside the preview, the picture, the slider and the buttons are stacked from top to bottom
  // without overlapping.
  EXPECT_LE(area(w.pan1).bottom(), area(w.trcPreview).top());
  EXPECT_LE(area(w.trcPreview).bottom(), area(w.imgbtnPlay).top());
  EXPECT_LE(area(w.imgbtnPlay).bottom(), area(w.trcVolume).top());
}

// With ONDREL_SCREENSHOT_DIR set, the window and the open format list are saved there as
// pictures.
TEST_F(TMainWindowTest, ControlsFitTheWindow) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a_rather_long_source_file_name_for_the_list.avi")), Clip(Root.File("b.avi"))});
  ExpectLaidOut(w);
  // At the designed size the preview is as designed.
  EXPECT_EQ(w.grpbxPreview->width(), 276);
  EXPECT_EQ(w.pan1->size(), QSize(256, 183));

  // With the variable unset or empty, nothing is saved, and the test checks layout only.
  const QByteArray folder = qgetenv("ONDREL_SCREENSHOT_DIR");
  if (!folder.isEmpty()) w.grab().save(QString::fromUtf8(folder) + QStringLiteral("/main-window.png"));
  w.edt1->OpenList();
  ProcessEvents();
  EXPECT_TRUE(w.edt1->IsListOpen());
  if (!folder.isEmpty()) w.grab().save(QString::fromUtf8(folder) + QStringLiteral("/format-list.png"));
  // The list is closed again so the open popup does not outlive the test.
  w.edt1->CloseList();
}

TEST_F(TMainWindowTest, ALargerWindowGrowsTheListAndThePreview) {
  TfrmMain& w = Window();
  AddThroughDialog({Clip(Root.File("a.avi"))});
  ProcessEvents();
  // These sizes at the designed size are the baseline for both growing and shrinking.
  const QSize list = w.lvFiles->size(), pane = w.grpbxPreview->size(), picture = w.pan1->size();
  const int source = w.lvFiles->columnWidth(jcSource), length = w.lvFiles->columnWidth(jcLength);

  w.resize(1280, 800);
  ExpectLaidOut(w);
  EXPECT_EQ(w.size(), QSize(1280, 800));
  EXPECT_GT(w.lvFiles->width(), list.width() + 200);
  EXPECT_GT(w.lvFiles->height(), list.height() + 200);
  EXPECT_GT(w.grpbxPreview->width(), pane.width() + 100);
  // The picture grows in its designed proportions.
  EXPECT_GT(w.pan1->width(), picture.width() + 100);
  EXPECT_GT(w.pan1->height(), picture.height() + 50);
  // The picture keeps its 256:183 shape within one pixel; at a width of 512, for example, the
  // height must be within 1 of 366.
  EXPECT_NEAR(w.pan1->width() * 183.0 / 256.0, w.pan1->height(), 1.0);
  // The source path gets the list's new width.
  EXPECT_EQ(w.lvFiles->columnWidth(jcSource), source + w.lvFiles->width() - list.width());
  EXPECT_EQ(w.lvFiles->columnWidth(jcLength), length);
  const QByteArray folder = qgetenv("ONDREL_SCREENSHOT_DIR");
  if (!folder.isEmpty()) w.grab().save(QString::fromUtf8(folder) + QStringLiteral("/main-window-large.png"));

  // The designed size is the smallest, and the layout is the designed one again.
  w.resize(500, 300);
  ProcessEvents();
  EXPECT_EQ(w.size(), QSize(786, 480));
  ExpectLaidOut(w);
  EXPECT_EQ(w.lvFiles->size(), list);
  EXPECT_EQ(w.pan1->size(), picture);
  EXPECT_EQ(w.lvFiles->columnWidth(jcSource), source);

  // A column widens when the edge of its heading is dragged.
  QHeaderView* header = w.lvFiles->header();
  const int before = header->sectionSize(jcSource);
  // The press lands on the last pixel of the Source section, its resize edge. Dragging 60 pixels
  // right must widen the section by exactly 60.
  const int edge = header->sectionViewportPosition(jcSource) + before - 1;
  const int y = header->height() / 2;
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
  QTest::mouseMove(header->viewport(), QPoint(edge + 60, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
  EXPECT_EQ(header->sectionSize(jcSource), before + 60);
}

}  // namespace
