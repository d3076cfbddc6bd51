// The two-thumb track bar: its position rules, its layout numbers, the mouse and the keys, and
// what it paints.
#include "widgets/Tracker2.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <climits>
#include <string>
#include <vector>

#include "WidgetsTestSupport.h"

namespace {

// Sends a mouse event at `at` in the widget's coordinates, with its global point mapped as a real
// one would be. Unlike SendMouse, it can carry keyboard modifiers, which the Shift presses need.
void Mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, buttons, modifiers);
  QApplication::sendEvent(&widget, &event);
}

// A press and release at the same point, both with the given modifiers.
void Click(QWidget& widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  Mouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
  Mouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Whether the control took the key.
bool Key(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(&widget, &event);
  return event.isAccepted();
}

QImage Picture(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Each test gets a fresh bar. Each OnChange call is counted in Changes, after checking that the
// sender is this bar.
class TTrackBar2Test : public ::testing::Test, public TWidgetsApplication {
 protected:
  TTrackBar2Test() {
    Bar.OnChange = [this](TTrackBar2* sender) {
      EXPECT_EQ(sender, &Bar);
      ++Changes;
    };
  }

  // The watermark dialog's bar for a file of `seconds`, set in the dialog's order.
  void LoadFile(int seconds) {
    // The order matters. Max is set before Min and the lower position before the upper one, so the
    // upper value can take the new Max. Changes is zeroed at the end because the setters
    // themselves may call OnChange.
    ApplyWatermarkRangeStyle(Bar);
    Bar.SetMax(seconds);
    Bar.SetMin(0);
    Bar.SetPositionL(0);
    Bar.SetPositionU(Bar.Max());
    Changes = 0;
  }

  TTrackBar2 Bar;
  int Changes = 0;
};

// The defaults a bar has before anything is set.
TEST_F(TTrackBar2Test, ANewControl) {
  EXPECT_EQ(Bar.size(), QSize(500, 50));
  EXPECT_EQ(Bar.focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(Bar.Min(), 0);
  EXPECT_EQ(Bar.Max(), 20);
  EXPECT_EQ(Bar.PositionL(), 0);
  EXPECT_EQ(Bar.PositionU(), 10);
  EXPECT_FALSE(Bar.SecondThumb());
  EXPECT_EQ(Bar.Orientation(), toHorizontal);
  EXPECT_EQ(Bar.SmallChange(), 1);
  EXPECT_EQ(Bar.LargeChange(), 2);
  EXPECT_EQ(Bar.TrackSize(), 10);
  EXPECT_EQ(Bar.TrackStyle(), trLowered);
  EXPECT_EQ(Bar.TrackColor(), QColor(Qt::white));
  EXPECT_EQ(Bar.TickSize(), 6);
  EXPECT_EQ(Bar.TickStyle(), tiRaisedSquare);
  EXPECT_EQ(Bar.TickColor(), Bar.palette().color(QPalette::Button));
  EXPECT_EQ(Bar.TickOrientation(), toBoth);
  EXPECT_EQ(Bar.TickInterval(), 1);
  EXPECT_EQ(Bar.ThumbSize(), 20);
  EXPECT_EQ(Bar.ThumbStyle(), tsRaisedRectangle);
  EXPECT_EQ(Bar.ThumbColor(), Bar.palette().color(QPalette::Button));
  EXPECT_TRUE(Bar.DitherThumb());
  EXPECT_FALSE(Bar.TrackingL());
  EXPECT_FALSE(Bar.TrackingU());
}

// Each case starts from a new bar with Min 0 and Max 20. It sets L and then U, then sets one value
// and counts OnChange. With two thumbs the lower value stays at least one below the upper value.
// With one thumb only the upper value keeps that gap.
TEST(TTrackBar2, PositionRules) {
  RequireGuiApplication();
  const struct {
    const char* Name;
    bool SecondThumb;
    int L, U;  // before; Min 0, Max 20
    bool Upper;
    int Value;
    int ExpectedL, ExpectedU, Changes;
  } cases[] = {
      {"the lower at or past the upper stops one below it", true, 5, 6, false, 9, 5, 6, 1},
      {"the upper at or below the lower stops one above it", true, 5, 6, true, 3, 5, 6, 1},
      {"the upper above Max is Max", true, 0, 10, true, 25, 0, 20, 1},
      {"the lower above Max is Max", false, 0, 10, false, 25, 20, 10, 1},
      {"the lower below Min is Min", true, 5, 6, false, -4, 0, 6, 1},
      {"one thumb: the lower may pass the upper", false, 0, 10, false, 15, 15, 10, 1},
      {"one thumb: the upper still stays above the lower", false, 5, 6, true, 3, 5, 6, 1},
      {"the value it has is no change", true, 5, 6, false, 5, 5, 6, 0},
      {"a move in range", true, 5, 6, true, 12, 5, 12, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackBar2 bar;
    bar.SetSecondThumb(c.SecondThumb);
    bar.SetPositionL(c.L);
    bar.SetPositionU(c.U);
    // These guard the starting state, so a failing case points at the setter under test and not at
    // its setup.
    ASSERT_EQ(bar.PositionL(), c.L);
    ASSERT_EQ(bar.PositionU(), c.U);
    int changes = 0;
    // OnChange is attached only after the setup, so `changes` counts only the call being tested.
    bar.OnChange = [&](TTrackBar2*) { ++changes; };
    if (c.Upper)
      bar.SetPositionU(c.Value);
    else
      bar.SetPositionL(c.Value);
    EXPECT_EQ(bar.PositionL(), c.ExpectedL);
    EXPECT_EQ(bar.PositionU(), c.ExpectedU);
    EXPECT_EQ(changes, c.Changes);
  }
}

TEST_F(TTrackBar2Test, NewEndsPullThePositionsInWithoutOnChange) {
  Bar.SetSecondThumb(true);
  // The upper value of 10 lies above the new Max of 7, so it is pulled down to 7. The later checks
  // show that such pulls never call OnChange.
  Bar.SetMax(7);
  EXPECT_EQ(Bar.PositionU(), 7);
  Bar.SetMax(30);  // a wider range leaves it where it is
  EXPECT_EQ(Bar.PositionU(), 7);
  Bar.SetMin(3);
  EXPECT_EQ(Bar.PositionL(), 3);
  Bar.SetMin(1);
  EXPECT_EQ(Bar.PositionL(), 3);
  EXPECT_EQ(Changes, 0);
}

TEST_F(TTrackBar2Test, AFileShorterThanASecond) {
  // With Max 0 the upper value drops to 0. The SetPositionU(0) that follows then changes nothing,
  // so Changes stays 0.
  LoadFile(0);  // Max 0 pulls the upper value down to the lower one; setting 0 again is nothing
  EXPECT_EQ(Bar.PositionL(), 0);
  EXPECT_EQ(Bar.PositionU(), 0);
  EXPECT_EQ(Changes, 0);
  // An empty range: every value has the track's start, a press means Min, and it paints.
  EXPECT_EQ(Bar.ThumbRect(0), QRect(3, 4, 6, 12));
  EXPECT_EQ(Bar.ThumbRect(7), QRect(3, 4, 6, 12));
  // A press anywhere reads as Min, which is already the value, so nothing changes.
  Click(Bar, {100, 10});
  EXPECT_EQ(Bar.PositionU(), 0);
  EXPECT_EQ(Changes, 0);
  Bar.SetTickStyle(tiLine);
  // Line ticks are painted over the empty range, and the grab must still produce a picture.
  EXPECT_FALSE(Picture(Bar).isNull());
}

// The expected numbers fit thumb start = O + (value − Min) × Len / (Max − Min) and track start = O
// + Q. The reverse, value = Min + (x − O) × (Max − Min) / Len, truncates. In the first case the
// thumb for 10 starts at 5 + 10 × 480 / 20 = 245, and a press at x 245 reads (245 − 5) × 20 / 480
// = 10. On the watermark bar, x 100 reads (100 − 3) × 60 / 225 = 25.
TEST(TTrackBar2, Layout) {
  RequireGuiApplication();
  const struct {
    const char* Name;
    QSize Size;
    TOrientation Orientation;
    int ThumbSize;
    TThumbStyle Style;
    int Min, Max;
    int Len, Q, O;
    QRect Track;
    int Position;
    QRect Thumb;
    QPoint Press;
    int Value;
  } cases[] = {
      {"a new control", {500, 50}, toHorizontal, 20, tsRaisedRectangle, 0, 20,  //
       480, 5, 5, {10, 20, 480, 10}, 10, {245, 15, 10, 20}, {245, 25}, 10},
      {"the watermark bar's size and thumb, a minute", {237, 21}, toHorizontal, 12, tsRectangle, 0, 60,  //
       225, 3, 3, {6, 5, 225, 10}, 60, {228, 4, 6, 12}, {100, 10}, 25},
      {"a medium pointer", {500, 50}, toHorizontal, 20, tsMediumPointer, 0, 20,  //
       480, 10, 0, {10, 20, 480, 10}, 20, {480, 10, 20, 30}, {250, 25}, 10},
      {"a user-drawn thumb", {500, 50}, toHorizontal, 20, tsUserDrawn, 0, 20,  //
       480, 10, 0, {10, 20, 480, 10}, 5, {120, 15, 20, 20}, {10, 0}, 0},
      {"a range that starts above 0 keeps Max at the end", {500, 50}, toHorizontal, 20, tsRaisedRectangle, 10, 30,
       480, 5, 5, {10, 20, 480, 10}, 30, {485, 15, 10, 20}, {245, 25}, 20},
      {"Max equal to Min", {500, 50}, toHorizontal, 20, tsRaisedRectangle, 0, 0,  //
       480, 5, 5, {10, 20, 480, 10}, 0, {5, 15, 10, 20}, {300, 25}, 0},
      {"the whole int range", {500, 50}, toHorizontal, 20, tsRaisedRectangle, INT_MIN, INT_MAX,  //
       480, 5, 5, {10, 20, 480, 10}, 0, {245, 15, 10, 20}, {485, 25}, INT_MAX},
      {"no room for a track", {20, 50}, toHorizontal, 20, tsRaisedRectangle, 0, 20,  //
       0, 5, 5, {10, 20, 0, 10}, 10, {5, 15, 10, 20}, {15, 25}, 0},
      {"vertical: Max at the top", {50, 500}, toVertical, 20, tsRaisedRectangle, 0, 20,  //
       480, 5, 5, {20, 10, 10, 480}, 20, {15, 5, 20, 10}, {25, 240}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackBar2 bar;
    bar.resize(c.Size);
    bar.SetOrientation(c.Orientation);
    bar.SetThumbSize(c.ThumbSize);
    bar.SetThumbStyle(c.Style);
    // Max is set before Min, so a Min above the default Max of 20 (10 or INT_MIN here) never meets
    // a Max below it.
    bar.SetMax(c.Max);
    bar.SetMin(c.Min);
    EXPECT_EQ(bar.TrackLength(), c.Len);
    EXPECT_EQ(bar.ThumbOffset(), c.Q);
    EXPECT_EQ(bar.TrackOrigin(), c.O);
    EXPECT_EQ(bar.TrackRect(), c.Track);
    EXPECT_EQ(bar.ThumbRect(c.Position), c.Thumb);
    EXPECT_EQ(bar.PositionAt(c.Press), c.Value);
  }
}

// The bar sits in a shown parent, so each resize reaches it at once. A square keeps the last
// orientation, and only a clearly taller or wider shape switches it.
TEST(TTrackBar2, OrientationFollowsTheShape) {
  RequireGuiApplication();
  QWidget parent;
  parent.resize(600, 600);
  TTrackBar2 bar(&parent);
  parent.show();
  bar.resize(50, 500);
  EXPECT_EQ(bar.Orientation(), toVertical);
  bar.resize(80, 80);  // square: as it was
  EXPECT_EQ(bar.Orientation(), toVertical);
  bar.resize(300, 30);
  EXPECT_EQ(bar.Orientation(), toHorizontal);
}

// The middle line lies halfway between the two thumbs. With 0 at x 3 and 60 at x 228, each thumb 6
// wide, the centres are 6 and 231, and (6 + 231) / 2 = 118. A press left of it moves the lower
// value, and one right of it moves the upper value.
TEST_F(TTrackBar2Test, PressesOnTheWatermarkBar) {
  LoadFile(60);
  EXPECT_EQ(Bar.TrackRect(), QRect(6, 7, 225, 6));
  EXPECT_EQ(Bar.MiddleLinePos(), 118);
  Click(Bar, {100, 10});  // left of the middle, off the thumb: (100 - 3) x 60 / 225
  EXPECT_EQ(Bar.PositionL(), 25);
  EXPECT_EQ(Bar.PositionU(), 60);
  EXPECT_FALSE(Bar.TrackingL());
  EXPECT_EQ(Changes, 1);
  // With Shift, one step towards the press; the lower thumb of 25 spans x 96 to 101.
  const struct {
    const char* Name;
    QPoint At;
    int ExpectedL;
  } steps[] = {
      {"left of the thumb", {60, 10}, 24},    // now x 93 to 98
      {"right of the thumb", {110, 10}, 25},  // back to x 96 to 101
      {"level with the thumb, above it", {98, 1}, 25},
  };
  // Changes goes from 1 to 3. Stepping to 24 and back to 25 each call OnChange, while the press
  // level with the thumb changes nothing.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Name);
    Click(Bar, s.At, Qt::ShiftModifier);
    EXPECT_EQ(Bar.PositionL(), s.ExpectedL);
  }
  EXPECT_EQ(Changes, 3);
  Click(Bar, {200, 10});  // right of the middle: the upper value, (200 - 3) x 60 / 225
  // (200 − 3) × 60 / 225 = 52.5, truncated to 52.
  EXPECT_EQ(Bar.PositionU(), 52);
  EXPECT_EQ(Bar.PositionL(), 25);
  // One thumb: every press is for the lower value.
  Bar.SetSecondThumb(false);
  Click(Bar, {200, 10});
  EXPECT_EQ(Bar.PositionL(), 52);
  EXPECT_EQ(Bar.PositionU(), 52);
}

// A press on a thumb starts tracking it. Each move then sets the value under the mouse, even when
// the mouse is outside the bar, until the release.
TEST_F(TTrackBar2Test, DraggingAThumb) {
  LoadFile(60);
  Bar.SetPositionL(25);
  Changes = 0;
  Mouse(Bar, QEvent::MouseButtonPress, {230, 10}, Qt::LeftButton, Qt::LeftButton);  // on the upper thumb
  EXPECT_TRUE(Bar.TrackingU());
  EXPECT_EQ(Bar.PositionU(), 60);
  Mouse(Bar, QEvent::MouseMove, {153, 10}, Qt::NoButton, Qt::LeftButton);
  // (153 − 3) × 60 / 225 = 40.
  EXPECT_EQ(Bar.PositionU(), 40);
  Mouse(Bar, QEvent::MouseMove, {50, 30}, Qt::NoButton, Qt::LeftButton);  // past the lower thumb
  // x 50 reads (50 − 3) × 60 / 225 = 12. The upper value may not go below lower + 1 = 26.
  EXPECT_EQ(Bar.PositionU(), 26);
  Mouse(Bar, QEvent::MouseButtonRelease, {50, 30}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(Bar.TrackingU());
  Mouse(Bar, QEvent::MouseMove, {200, 10}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(Bar.PositionU(), 26);
  // Only the moves to 40 and to 26 changed the value. The move after the release tracks nothing.
  EXPECT_EQ(Changes, 2);
  // The lower thumb (x 96 to 101) dragged past the upper stops one below it.
  Mouse(Bar, QEvent::MouseButtonPress, {98, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(Bar.TrackingL());
  Mouse(Bar, QEvent::MouseMove, {300, 10}, Qt::NoButton, Qt::LeftButton);
  // The lower value stops at 25, one below the upper value of 26.
  EXPECT_EQ(Bar.PositionL(), 25);
  Mouse(Bar, QEvent::MouseButtonRelease, {300, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(Bar.TrackingL());
}

// SmallChange is 1 and LargeChange is 2. Shift picks the upper value only when there is a second
// thumb. Up and Right raise the value, and Down and Left lower it.
TEST_F(TTrackBar2Test, Keys) {
  const struct {
    const char* Name;
    bool SecondThumb;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    int ExpectedL, ExpectedU;  // from 5 and 10
  } cases[] = {
      {"Shift+Right raises the upper value", true, Qt::Key_Right, Qt::ShiftModifier, 5, 11},
      {"Right raises the lower value", true, Qt::Key_Right, Qt::NoModifier, 6, 10},
      {"Shift+Right with one thumb", false, Qt::Key_Right, Qt::ShiftModifier, 6, 10},
      {"Up", true, Qt::Key_Up, Qt::NoModifier, 6, 10},
      {"Left", true, Qt::Key_Left, Qt::NoModifier, 4, 10},
      {"Down", true, Qt::Key_Down, Qt::NoModifier, 4, 10},
      {"Page Up", true, Qt::Key_PageUp, Qt::NoModifier, 7, 10},
      {"Shift+Page Down", true, Qt::Key_PageDown, Qt::ShiftModifier, 5, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The second thumb is turned off first, so the lower value can be set to 5 wherever the last
    // case left the upper one. The thumb comes back on only after both values are set.
    Bar.SetSecondThumb(false);
    Bar.SetPositionL(5);
    Bar.SetPositionU(10);
    Bar.SetSecondThumb(c.SecondThumb);
    EXPECT_TRUE(Key(Bar, c.Key, c.Modifiers));
    EXPECT_EQ(Bar.PositionL(), c.ExpectedL);
    EXPECT_EQ(Bar.PositionU(), c.ExpectedU);
  }
  Changes = 0;
  // An unhandled key must not be accepted, so the event travels on.
  EXPECT_FALSE(Key(Bar, Qt::Key_A));  // left to the dialog
  EXPECT_EQ(Changes, 0);
}

// LoadFile applies the watermark style. It gives a green band between the thumbs, a black line at
// the middle (x 118) and light blue thumbs with black outlines, and it draws no ticks.
TEST_F(TTrackBar2Test, PaintsTheWatermarkBar) {
  LoadFile(60);
  const QColor green(192, 220, 192), thumb(215, 228, 242), silver(192, 192, 192), grey(128, 128, 128);
  QImage picture = Picture(Bar);
  EXPECT_EQ(picture.pixelColor(118, 10), QColor(Qt::black));  // the line between the thumbs
  EXPECT_EQ(picture.pixelColor(60, 10), green);
  EXPECT_EQ(picture.pixelColor(6, 10), thumb);              // the lower thumb, x 3 to 8
  EXPECT_EQ(picture.pixelColor(3, 10), QColor(Qt::black));  // and its outline
  EXPECT_EQ(picture.pixelColor(230, 10), thumb);            // the upper one
  EXPECT_EQ(picture.pixelColor(60, 2), Bar.palette().color(QPalette::Window));  // no ticks
  // Disabled: the track and the thumbs are hatched silver and grey.
  Bar.setEnabled(false);
  picture = Picture(Bar);
  // When the bar is disabled, neighbouring pixels of the track and of a thumb alternate between
  // silver and grey. Either phase is accepted.
  for (const QPoint at : {QPoint(60, 10), QPoint(5, 10)}) {
    const QColor a = picture.pixelColor(at), b = picture.pixelColor(at + QPoint(1, 0));
    EXPECT_TRUE((a == silver && b == grey) || (a == grey && b == silver)) << at.x();
  }
  // With dithering off, even a disabled thumb keeps its plain colour.
  Bar.SetDitherThumb(false);
  EXPECT_EQ(Picture(Bar).pixelColor(6, 10), thumb);
}

// With every part user-drawn, the log shows the order of the callbacks: paint, then track, then
// the ticks at each interval on both sides, then the thumbs.
TEST_F(TTrackBar2Test, UserDrawnPartsAndTheTicks) {
  std::vector<std::string> log;
  const auto note = [&log](const std::string& what, int x, int y) {
    log.push_back(what + " " + std::to_string(x) + "," + std::to_string(y));
  };
  Bar.OnPaint = [&](TTrackBar2*) { log.push_back("paint"); };
  Bar.OnDrawTrack = [&](TTrackBar2*, QPainter&) { log.push_back("track"); };
  Bar.OnDrawThumb = [&](TTrackBar2*, QPainter&, int x, int y) { note("thumb", x, y); };
  Bar.OnDrawTick = [&](TTrackBar2*, QPainter&, int x, int y, int position) {
    note("tick " + std::to_string(position), x, y);
  };
  Bar.SetTrackStyle(trUserDrawn);
  Bar.SetThumbStyle(tsUserDrawn);
  Bar.SetTickStyle(tiUserDrawn);
  Bar.SetTickInterval(5);
  Bar.SetSecondThumb(true);
  Picture(Bar);
  // Ticks at value x 480 / 20 + q + o on both sides (y = 2 and 50 - 6 - 2); thumbs 20 square.
  std::vector<std::string> expected = {"paint", "track"};
  for (int v = 0; v <= 20; v += 5)
    for (int y : {2, 42})
      expected.push_back("tick " + std::to_string(v) + " " + std::to_string(24 * v + 10) + "," + std::to_string(y));
  // User-drawn thumbs have origin 0, so the values 0 and 10 start at x 0 and x 240, and y 15 is
  // (50 − 20) / 2.
  expected.push_back("thumb 0,15");
  expected.push_back("thumb 240,15");
  EXPECT_EQ(log, expected);

  // A range far wider than the track still paints at once, one tick per pixel at most.
  Bar.SetTickOrientation(toTopLeft);
  Bar.SetTickInterval(1);
  // An interval of 1 over the whole positive int range would mean about two billion ticks. The
  // bound expects at most one per track pixel plus the two ends.
  Bar.SetMax(INT_MAX);
  log.clear();
  Picture(Bar);
  int ticks = 0;
  for (const auto& line : log) ticks += line.rfind("tick", 0) == 0;
  EXPECT_GT(ticks, 100);
  EXPECT_LE(ticks, Bar.TrackLength() + 2);
}

}  // namespace
