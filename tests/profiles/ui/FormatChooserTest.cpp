// The format chooser driven by the mouse and keys as a user drives it.
#include "ProfilesUiTestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <functional>
#include <vector>

#include "profiles/ui/FormatChooser.h"
#include "profiles/ui/OwnerDrawColours.h"

namespace {

// A form hosting a chooser at `top`, with another button to click and focus.
struct TChooserWindow {
  // The top-level form. The chooser and the other button are created with it as parent, so they
  // share its lifetime.
  QWidget Window;
  TFormatChooser* Chooser;
  QPushButton* Other;

  // The chooser is a 400 x 24 strip at x 20. The other button goes to the opposite half of the
  // window: with top 12 and height 370 it sits at y 330, and with top 320 at y 10, so it stays
  // clear of the box. The window must be active before a test presses keys or watches the focus.
  TChooserWindow(const TSettingsStore& settings, TChooserHost host, int top, int height = 370) {
    Window.resize(475, height);
    Chooser = new TFormatChooser(settings, host, &Window);
    Chooser->setGeometry(20, top, 400, 24);
    Other = new QPushButton("Other", &Window);
    Other->setGeometry(20, top < height / 2 ? height - 40 : 10, 100, 28);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  TFormatList& List() const { return *Chooser->List(); }
  // Counts what the model shows now: the headers plus the formats of expanded categories, so it
  // changes as categories are toggled.
  int Rows() const { return static_cast<int>(Chooser->Model().Rows().size()); }
  // Both return -1 when no such row is shown, as for a format whose category is collapsed.
  int HeaderRow(int category) const { return RowWhere([&](const TItemInfo& i) { return i.IsCategory && i.Code == category; }); }
  int FormatRow(int code) const { return RowWhere([&](const TItemInfo& i) { return i.IsFormat && i.Code == code; }); }
  // A linear search over the model's rows in order; the first match wins.
  int RowWhere(const std::function<bool(const TItemInfo&)>& wanted) const {
    const auto& rows = Chooser->Model().Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (wanted(rows[i].Info)) return static_cast<int>(i);
    return -1;
  }
  // The codes of the format rows directly under a header.
  std::vector<int> CodesUnder(int category) const {
    std::vector<int> codes;
    const auto& rows = Chooser->Model().Rows();
    // Starts on the row after the header and stops at the first row that is not a format, which is
    // the next header or the end. A collapsed header therefore gives an empty list.
    for (size_t i = static_cast<size_t>(HeaderRow(category)) + 1; i < rows.size() && rows[i].Info.IsFormat; ++i)
      codes.push_back(rows[i].Info.Code);
    return codes;
  }
  // x is the horizontal offset within the row; y is the vertical centre of the row's rectangle,
  // used as a viewport point by the click helpers.
  QPoint RowPoint(int row, int x) const { return {x, List().RowRect(row).center().y()}; }
  // Scrolled into view first, as a user would.
  void ClickRow(int row, int x) {
    // Scrolling first makes the row's rectangle lie in the visible area, so the press lands on
    // that row.
    List().EnsureVisible(row);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, RowPoint(row, x));
  }
  void DoubleClickRow(int row, int x) {
    List().EnsureVisible(row);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, RowPoint(row, x));
  }
  void OpenByArrow() {
    // Opens the list through the arrow button; the assertion stops this helper if the list stayed
    // shut.
    QTest::mouseClick(Chooser->ArrowButton(), Qt::LeftButton);
    ASSERT_TRUE(Chooser->IsListOpen());
  }
};

// gtest builds a new fixture per test, so each test gets its own temporary folder, settings store
// and format store.
class FormatChooserTest : public ::testing::Test, protected TProfilesUiFixture {
 protected:
  void Expanded(std::initializer_list<int> categories) {
    // Writes false under "lstformat" for each category, which the chooser reads as expanded when
    // it is built. It must therefore run before the TChooserWindow is made.
    for (int category : categories) Settings.Ini().WriteBool("lstformat", std::to_string(category), false);
  }
};

// Inclusive at both ends: Range(100, 102) is {100, 101, 102}.
std::vector<int> Range(int first, int last) {
  std::vector<int> codes;
  for (int code = first; code <= last; ++code) codes.push_back(code);
  return codes;
}

// Expanding a category adds its format rows under its header and pushes later headers down, which
// this test checks by row counts and header positions.
TEST_F(FormatChooserTest, GlyphClicksAndDoubleClicksToggleACategory) {
  TChooserWindow form(Settings, TChooserHost::chSettingsDialog, 12);
  form.OpenByArrow();
  // With nothing stored every category starts collapsed, leaving only the seven header rows.
  ASSERT_EQ(form.Rows(), 7);
  const int header = form.HeaderRow(4);

  // x 5 is on the expand glyph. Expanding category 4 adds its ten formats 400 to 409, so 7 + 10 =
  // 17 rows, and header 5 moves from header + 1 to header + 11.
  form.ClickRow(header, 5);  // on the glyph
  EXPECT_EQ(form.Rows(), 17);
  EXPECT_EQ(form.CodesUnder(4), Range(400, 409));
  EXPECT_EQ(form.HeaderRow(5), header + 11);

  form.ClickRow(header, 100);  // a single press beside the glyph does nothing
  EXPECT_EQ(form.Rows(), 17);

  // A second glyph click collapses the category again.
  form.ClickRow(header, 5);
  EXPECT_EQ(form.Rows(), 7);
  EXPECT_EQ(form.HeaderRow(5), header + 1);

  // A double-click toggles once wherever it lands on the header, the glyph included.
  form.DoubleClickRow(header, 100);
  EXPECT_EQ(form.CodesUnder(4), Range(400, 409));
  form.DoubleClickRow(header, 5);
  EXPECT_EQ(form.Rows(), 7);
  // Category 1 holds three formats, 100 to 102.
  form.DoubleClickRow(form.HeaderRow(1), 5);
  EXPECT_EQ(form.CodesUnder(1), Range(100, 102));

  // Toggling categories leaves the list open.
  EXPECT_TRUE(form.Chooser->IsListOpen());
  EXPECT_EQ(FileText(SettingsFile), "");  // expanding is not stored by itself
}

TEST_F(FormatChooserTest, ChoosingAFormatStoresItAtOnceOnlyOnTheMainWindow) {
  // The main window chooser sits low in its window (top 320) and the dialog one high (top 12). The
  // settings file is removed on each pass, so the dialog pass starts from an empty file.
  for (const TChooserHost host : {TChooserHost::chMainWindow, TChooserHost::chSettingsDialog}) {
    const bool main = host == TChooserHost::chMainWindow;
    SCOPED_TRACE(main ? "main window" : "Settings dialog");
    std::remove(SettingsFile.c_str());
    TChooserWindow form(Settings, host, main ? 320 : 12);
    QSignalSpy chosen(form.Chooser, &TFormatChooser::FormatChosen);
    // A click on the format box opens the list, as the arrow does.
    QTest::mouseClick(form.Chooser->FormatBox(), Qt::LeftButton);
    ASSERT_TRUE(form.Chooser->IsListOpen());
    // Category 4 must be expanded before its format rows exist to be clicked.
    form.ClickRow(form.HeaderRow(4), 5);

    form.ClickRow(form.FormatRow(404), 100);
    // The signal carries the code and the display name, in that order.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 404);
    EXPECT_EQ(chosen[0][1].toString(), "AVI Video (*.avi)");
    EXPECT_FALSE(form.Chooser->IsListOpen());
    EXPECT_EQ(form.Chooser->FormatBox()->text(), "AVI Video (*.avi)");
    EXPECT_EQ(form.Chooser->CurrentCode(), 404);
    EXPECT_EQ(form.Chooser->CurrentFormatName(), "AVI Video (*.avi)");
    // Only the main window host writes FormatCode and FormatName at once; the dialog host leaves
    // the settings file untouched.
    if (main) {
      EXPECT_EQ(Setting("settings", "FormatCode"), "404");
      EXPECT_EQ(Setting("settings", "FormatName"), "AVI Video (*.avi)");
    } else {
      EXPECT_EQ(FileText(SettingsFile), "");
    }
  }
}

TEST_F(FormatChooserTest, ClosesWithoutAChoice) {
  // Each case acts on an open list. None may emit FormatChosen or store a format.
  struct TCase {
    const char* Name;
    std::function<void(TChooserWindow&)> Act;
  } const cases[] = {
      {"a click elsewhere in the window", [](TChooserWindow& f) { QTest::mouseClick(f.Other, Qt::LeftButton); }},
      {"a click on the format box", [](TChooserWindow& f) { QTest::mouseClick(f.Chooser->FormatBox(), Qt::LeftButton); }},
      {"a click on the arrow", [](TChooserWindow& f) { QTest::mouseClick(f.Chooser->ArrowButton(), Qt::LeftButton); }},
      {"the focus moving to another control", [](TChooserWindow& f) { f.Other->setFocus(Qt::TabFocusReason); }},
      {"the application losing the focus",
       [](TChooserWindow&) {
         // sendEvent delivers the event at once, so the list's state can be checked right after
         // the action.
         QEvent deactivate(QEvent::ApplicationDeactivate);
         QCoreApplication::sendEvent(qApp, &deactivate);
       }},
      {"Escape", [](TChooserWindow& f) { QTest::keyClick(&f.List(), Qt::Key_Escape); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new form per case, so each case starts with a closed list.
    TChooserWindow form(Settings, TChooserHost::chMainWindow, 320);
    QSignalSpy chosen(form.Chooser, &TFormatChooser::FormatChosen);
    form.OpenByArrow();
    // The opened list holds the keyboard focus, which the focus and Escape cases rely on.
    ASSERT_TRUE(form.List().hasFocus());
    c.Act(form);
    EXPECT_FALSE(form.Chooser->IsListOpen());
    EXPECT_EQ(chosen.count(), 0);
    // Setting returns "<missing>" for an absent key, so this shows nothing was written.
    EXPECT_EQ(Setting("settings", "FormatCode"), "<missing>");
  }
}

TEST_F(FormatChooserTest, SaveCategoryStatesStoresWhatIsExpandedNow) {
  {
    TChooserWindow form(Settings, TChooserHost::chSettingsDialog, 12);
    form.OpenByArrow();
    form.ClickRow(form.HeaderRow(1), 5);
    form.ClickRow(form.HeaderRow(4), 5);
    ASSERT_TRUE(form.Chooser->SaveCategoryStates());
  }
  // Expanded categories are stored as "0" and collapsed ones as "1".
  for (int category = 0; category < CategoryCount(); ++category)
    EXPECT_EQ(Setting("lstformat", std::to_string(category)), category == 1 || category == 4 ? "0" : "1") << category;
  // A new chooser, on the other host, rebuilds its rows from the stored states before its list is
  // opened: seven headers plus three and ten formats.
  TChooserWindow next(Settings, TChooserHost::chMainWindow, 320);
  EXPECT_EQ(next.CodesUnder(1), Range(100, 102));
  EXPECT_EQ(next.CodesUnder(4), Range(400, 409));
  EXPECT_EQ(next.Rows(), 7 + 3 + 10);
}

TEST_F(FormatChooserTest, OpensOnTheBoxWithinItsHeight) {
  // The main window opens the list upward and the dialog downward, unless the window lacks room on
  // that side. A long list is cut to a height that depends on the host and the window.
  struct TCase {
    const char* Name;
    TChooserHost Host;
    int WindowHeight, Top;
    bool ExpandTwo;  // categories 4 and 5: 23 rows
    bool Up;
    int Height;
  } const cases[] = {
      {"dialog, seven rows", TChooserHost::chSettingsDialog, 370, 12, false, false, 8 * 20},
      {"dialog, long list", TChooserHost::chSettingsDialog, 370, 12, true, false, 247},
      {"main window, seven rows", TChooserHost::chMainWindow, 500, 440, false, true, 8 * 20},
      {"main window, long list", TChooserHost::chMainWindow, 500, 440, true, true, 358},
      {"dialog without room below", TChooserHost::chSettingsDialog, 370, 320, false, true, 8 * 20},
      {"main window without room above", TChooserHost::chMainWindow, 370, 12, false, false, 8 * 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty settings file, so only the cases that ask for it expand
    // categories 4 and 5.
    std::remove(SettingsFile.c_str());
    if (c.ExpandTwo) Expanded({4, 5});
    TChooserWindow form(Settings, c.Host, c.Top, c.WindowHeight);
    form.OpenByArrow();
    const QRect list = form.List().geometry(), box = form.Chooser->geometry();
    EXPECT_EQ(list.height(), c.Height);
    EXPECT_EQ(list.left(), box.left());
    EXPECT_EQ(list.width(), box.width());
    // QRect::bottom() is top + height - 1, so the + 1 makes the list's edge meet the box's edge
    // with no gap or overlap.
    if (c.Up)
      EXPECT_EQ(list.bottom() + 1, box.top());
    else
      EXPECT_EQ(list.top(), box.bottom() + 1);
  }
}

TEST_F(FormatChooserTest, ShowsTheStoredFormatAndTracksThePointer) {
  {
    TChooserWindow form(Settings, TChooserHost::chMainWindow, 320);
    // With nothing stored, the box shows the default format, code 1, and the box text differs from
    // CurrentFormatName.
    EXPECT_EQ(form.Chooser->FormatBox()->text(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(form.Chooser->CurrentCode(), 1);
    EXPECT_EQ(form.Chooser->CurrentFormatName(), "iPod Video MPEG-4");
    EXPECT_TRUE(form.Chooser->FormatBox()->isReadOnly());  // no caret
    // The box shows the arrow pointer rather than a text cursor.
    EXPECT_EQ(form.Chooser->FormatBox()->cursor().shape(), Qt::ArrowCursor);
    form.OpenByArrow();
    // Opening on the default settings selects no row.
    EXPECT_EQ(form.Chooser->Model().SelectedRow(), -1);
  }
  // Stores format 404 and expands its category before the second form is built, so the row is
  // shown and selected on opening.
  Settings.SetCurrentFormat("AVI Video (*.avi)", 404);
  Expanded({4});
  TChooserWindow form(Settings, TChooserHost::chMainWindow, 320);
  form.OpenByArrow();
  EXPECT_EQ(form.Chooser->Model().SelectedRow(), form.FormatRow(404));
  // Moving the pointer over a row selects it without a click, header rows included.
  QTest::mouseMove(form.List().viewport(), form.RowPoint(form.FormatRow(401), 60));
  EXPECT_EQ(form.Chooser->Model().SelectedRow(), form.FormatRow(401));
  QTest::mouseMove(form.List().viewport(), form.RowPoint(form.HeaderRow(5), 60));
  EXPECT_EQ(form.Chooser->Model().SelectedRow(), form.HeaderRow(5));
  // Keys move the selection and choose too.
  QTest::keyClick(&form.List(), Qt::Key_Up);
  // From header 5, Up moves to the row above, the last format of category 4, which is 409. Return
  // chooses it, and the main window host stores it at once.
  QTest::keyClick(&form.List(), Qt::Key_Return);
  EXPECT_EQ(Setting("settings", "FormatCode"), "409");
}

TEST_F(FormatChooserTest, PaintsTheSelectedRowHighlighted) {
  Settings.SetCurrentFormat("AVI Video (*.avi)", 404);
  Expanded({4});
  TChooserWindow form(Settings, TChooserHost::chSettingsDialog, 12);
  form.OpenByArrow();
  // The whole window is grabbed, so list pixels are found by mapping viewport points into window
  // coordinates.
  const QImage shot = form.Window.grab().toImage();
  // Setting the folder in the environment keeps the picture for inspection.
  if (const char* folder = std::getenv("ONDREL_SCREENSHOT_DIR")) shot.save(QString(folder) + "/format-chooser.png");
  const auto at = [&](int row, int x, int dy) {
    const QPoint p = form.List().viewport()->mapTo(&form.Window, form.RowPoint(row, x)) + QPoint(0, dy);
    // Logical points are scaled by the image's device pixel ratio to reach the matching pixel.
    return shot.pixelColor(p * shot.devicePixelRatio()).rgb();
  };
  const int selected = form.FormatRow(404);
  // The selected row is filled with the highlight colour and framed, while the next row keeps the
  // list background.
  EXPECT_EQ(at(selected, 380, 0), HighlightFillColour.rgb());
  EXPECT_EQ(at(selected, 380, -9), HighlightFrameColour.rgb());  // the row's top line
  EXPECT_EQ(at(form.FormatRow(405), 380, 0), ChooserBackgroundColour.rgb());
}

}  // namespace
