// The rectangle tracker: its zones, every kind of drag through mouse events, the 10 x 10
// floor, cursors, painting, OnChange and the linked control.
#include "widgets/RectTracker.h"

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "WidgetsTestSupport.h"

namespace {

// A tracker at (100, 100, 65, 65) on a white 400 x 300 parent, and a mouse that stays where
// the user's hand is while the tracker moves under it.
class TRectTrackerTest : public ::testing::Test, public TWidgetsApplication {
 protected:
  TRectTrackerTest() {
    Parent.resize(400, 300);
    Parent.setAutoFillBackground(true);
    Parent.setPalette(QPalette(Qt::white));
    Tracker.setGeometry(100, 100, 65, 65);
    Tracker.OnChange = [this](TCustomRectTracker*, const QRect& rect) { Changes.push_back(rect); };
  }

  // Presses at `local` (tracker coordinates), moves the mouse by (dx, dy) in `steps` equal
  // steps over the parent, and releases.
  void Drag(QPoint local, int dx, int dy, int steps = 1) {
    const QPoint hand = Tracker.pos() + local;  // in the parent
    SendMouse(Tracker, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    QPoint mouse = hand;
    for (int i = 1; i <= steps; ++i) {
      mouse = hand + QPoint(dx * i / steps, dy * i / steps);
      SendMouse(Tracker, QEvent::MouseMove, mouse - Tracker.pos(), Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(Tracker, QEvent::MouseButtonRelease, mouse - Tracker.pos(), Qt::LeftButton, Qt::NoButton);
  }

  QWidget Parent;
  TRectTracker Tracker{&Parent};
  std::vector<QRect> Changes;
};

TEST_F(TRectTrackerTest, ZonesByHitTest) {
  const QSize size(65, 65);  // H2 = W2 = 29
  const struct {
    QPoint Point;
    TDragZone Zone;
  } cases[] = {
      {{0, 0}, dzTopLeft},      {{4, 4}, dzTopLeft},      {{64, 64}, dzBottomRight}, {{0, 64}, dzBottomLeft},
      {{64, 0}, dzTopRight},    {{0, 29}, dzLeft},        {{4, 33}, dzLeft},         {{0, 34}, dzNone},
      {{64, 31}, dzRight},      {{29, 0}, dzTop},         {{33, 64}, dzBottom},      {{2, 2}, dzTopLeft},
      {{5, 5}, dzMove},         {{58, 59}, dzMove},       {{63, 40}, dzNone},        {{1, 20}, dzNone},
      {{40, 1}, dzNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCustomRectTracker::HitTest(c.Point, size), c.Zone) << c.Point.x() << "," << c.Point.y();
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzLeft), Qt::SizeHorCursor);
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzBottom), Qt::SizeVerCursor);
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzBottomRight), Qt::SizeFDiagCursor);
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzBottomLeft), Qt::SizeBDiagCursor);
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzMove), Qt::SizeAllCursor);
  EXPECT_EQ(TCustomRectTracker::CursorOf(dzNone), Qt::ArrowCursor);
}

TEST_F(TRectTrackerTest, EachZoneDragsItsEdges) {
  const struct {
    const char* Name;
    QPoint Press;
    int Dx, Dy;
    QRect Expected;
  } cases[] = {
      {"left edge", {2, 31}, -20, 7, {80, 100, 85, 65}},
      {"right edge", {62, 31}, 15, -9, {100, 100, 80, 65}},
      {"top edge", {31, 2}, 4, -30, {100, 70, 65, 95}},
      {"bottom edge", {31, 62}, 0, 25, {100, 100, 65, 90}},
      {"top left", {1, 1}, -10, 12, {90, 112, 75, 53}},
      {"top right", {63, 1}, 12, -10, {100, 90, 77, 75}},
      {"bottom left", {1, 63}, 8, 8, {108, 100, 57, 73}},
      {"bottom right", {63, 63}, -20, -30, {100, 100, 45, 35}},
      {"body", {30, 40}, 37, -21, {137, 79, 65, 65}},
      {"outside every zone", {1, 20}, 30, 30, {100, 100, 65, 65}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Tracker.setGeometry(100, 100, 65, 65);
    Drag(c.Press, c.Dx, c.Dy, 4);
    EXPECT_EQ(Tracker.geometry(), c.Expected);
  }
}

TEST_F(TRectTrackerTest, NeverSmallerThanTenByTen) {
  // The left edge pushed far to the right in small steps stops at a width of 10, and the
  // right edge stays where it was.
  Drag({2, 31}, 80, 0, 80);
  EXPECT_EQ(Tracker.geometry(), QRect(155, 100, 10, 65));
  // The top-left corner past the bottom-right one.
  Tracker.setGeometry(100, 100, 65, 65);
  Drag({1, 1}, 90, 90, 90);
  EXPECT_EQ(Tracker.geometry(), QRect(155, 155, 10, 10));
  // The right and bottom edges: the floor holds them too.
  Tracker.setGeometry(100, 100, 65, 65);
  Drag({63, 63}, -200, -200, 1);
  EXPECT_EQ(Tracker.size(), QSize(10, 10));
}

TEST_F(TRectTrackerTest, OnChangeGivesTheInnerRectangleWhenTheBoundsChanged) {
  Drag({30, 30}, 0, 0);  // a click: nothing changed
  EXPECT_TRUE(Changes.empty());
  Drag({30, 30}, 10, 5);
  EXPECT_EQ(Changes, std::vector<QRect>{QRect(112, 107, 61, 61)});
  EXPECT_EQ(Tracker.DragZone(), dzNone);
  // A plain move afterwards drags nothing; it sets the cursor of the zone under the mouse.
  SendMouse(Tracker, QEvent::MouseMove, {2, 31}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(Tracker.geometry(), QRect(110, 105, 65, 65));
  EXPECT_EQ(Tracker.cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(TRectTrackerTest, PaintsADottedFrameAndEightHandles) {
  Parent.show();
  const QImage picture = Parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = Tracker.pos();
  for (const QPoint handle : {QPoint(0, 0), QPoint(0, 29), QPoint(0, 60), QPoint(29, 0), QPoint(29, 60), QPoint(60, 0),
                              QPoint(60, 29), QPoint(60, 60)})
    for (const QPoint inside : {QPoint(0, 0), QPoint(4, 4)})
      EXPECT_EQ(picture.pixelColor(at + handle + inside), QColor(Qt::black)) << handle.x() << "," << handle.y();
  // The frame inverts the white under it, every other pixel of it, along x = 2.
  int dark = 0;
  for (int y = 10; y < 25; ++y) dark += picture.pixelColor(at + QPoint(2, y)) == QColor(Qt::black);
  EXPECT_GE(dark, 5);
  EXPECT_LE(dark, 10);
  EXPECT_EQ(picture.pixelColor(at + QPoint(30, 30)), QColor(Qt::white));  // the body is clear
}

TEST_F(TRectTrackerTest, ALinkedControlStaysFivePixelsInside) {
  Parent.show();  // a hidden widget hears of its new size only when it is shown
  QWidget control(&Parent);
  control.setGeometry(50, 60, 100, 80);
  Tracker.SetAcControl(&control);
  EXPECT_EQ(Tracker.geometry(), QRect(45, 55, 110, 90));
  Drag({108, 88}, 20, 10);  // the bottom-right corner
  EXPECT_EQ(control.geometry(), QRect(50, 60, 120, 90));
  Drag({50, 40}, -15, 5);  // the body
  EXPECT_EQ(control.geometry(), QRect(35, 65, 120, 90));
  Tracker.SetAcControl(&Tracker);  // the tracker itself is no control
  EXPECT_EQ(Tracker.AcControl(), nullptr);
}

}  // namespace
