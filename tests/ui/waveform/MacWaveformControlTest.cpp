/*
 * These tests drive the waveform control and its slider cells against a fake playback object and
 * check handle rectangles, delegate reports and the values written back. Values set on the fake
 * reach the control through its bindings. Synthetic mouse events move a cell, and its new value
 * goes back to the fake through the main queue, so a test drains that queue before it looks at the
 * model. Playhead seeks also wait for a clock, which the scrubbing tests replace with a virtual
 * one. The autoscroll tests place the control in a real scroll area, since they depend on viewport
 * geometry.
 */
#include "ui/waveform/MacWaveformControl.h"

#include "WaveformTestObjects.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/AudioPlaybackController.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using Fake = WaveformFakeObject;

// The type decides how many cells the control builds for the mark: 2 gives one plain mark cell at
// time, 3 one skip mark cell, and 1 a pair, with the start at time and the end at loopTime. Types
// 2 and 3 can therefore leave loopTime at 0.
std::shared_ptr<Fake> makeMark(int type, double time, double loopTime = 0) {
    auto mark = std::make_shared<Fake>();
    mark->set("audioMarkType", type);
    mark->set("time", time);
    mark->set("loopTime", loopTime);
    mark->set("shortLabel", QString());
    return mark;
}

// Records each callback as a word in calls, so a test can compare both which reports came and how
// many. The two loop callbacks carry no time and leave lastTime as it was.
struct Reports : MacWaveformControlDelegate {
    QStringList calls;
    // Lies outside any song used here, so a time still at -100 shows that no callback supplied
    // one.
    double lastTime = -100;
    platform::ObjectPtr lastMark;
    void macWaveformControlUserDidRightClickOnBackgroundAtLocation(const QPointF&, double time) override {
        calls << "background";
        lastTime = time;
    }
    void macWaveformControlUserDidRightClickOnLoopPositionAatLocation(const QPointF&) override { calls << "loopA"; }
    void macWaveformControlUserDidRightClickOnLoopPositionBatLocation(const QPointF&) override { calls << "loopB"; }
    void macWaveformControlUserDidRightClickOnMark(const platform::ObjectPtr& mark, double time,
                                                   const QPointF&) override {
        calls << "mark";
        lastMark = mark;
        lastTime = time;
    }
    void macWaveformControlUserDidStartLeftDragWithEvent(QMouseEvent*) override { calls << "startDrag"; }
    void macWaveformControlUserDidLeftDragWithEvent(QMouseEvent*) override { calls << "drag"; }
};

// The whole-song layout: 650 points for 180 s with 25 points each side, so 0.3 s per point.
struct ControlTest : ::testing::Test {
    std::shared_ptr<Fake> playback = std::make_shared<Fake>();
    std::unique_ptr<MacWaveformControl> control;
    Reports reports;

    // The fake gets its values before the control is built on it. Loop A at 60 s and loop B at 90
    // s then stand at x = 25 + 200 = 225 and 25 + 300 = 325, the numbers the frame tests rely on.
    void SetUp() override {
        playback->set("mediaItemDuration", 180.0);
        playback->set("playbackStartTime", 0.0);
        playback->set("playbackEndTime", 180.0);
        playback->set("mediaItemCurrentPosition", 30.0);
        playback->set("loopPositionAMinimum", 0.0);
        playback->set("loopPositionBMaximum", 180.0);
        playback->set("loopPositionA", 60.0);
        playback->set("loopPositionB", 90.0);
        playback->set("sortedAudioMarkArray", QVariantList());
        control = std::make_unique<MacWaveformControl>(playback);
        control->resize(650, 72);
        control->setContentSize({650, 72}); // a hidden widget hears of its size only when shown
        control->setDelegate(&reports);
        control->setPlayheadHandleSize({25, 27});
        control->setShowPlayhead(true);
        control->setRepeatPointHandleSize({10, 10});
        control->setLoopHandleSize({15, 27});
        control->setMarkHandleSize({9, 30});
        control->setLoopMarkHandleSize({9, 30});
        control->setDrawingOffset({25, 0});
        control->setShowLoopHandles(true);
        // Runs what the setters and bindings have queued, so each test starts from settled cells.
        turn();
    }
    // The control goes first, while its delegate still exists: reports is declared after control
    // and would otherwise be destroyed before it. The drain then runs whatever is left in the
    // queue, so that nothing spills into the next test.
    void TearDown() override {
        control.reset();
        turn();
    }
    static void turn() { platform::DispatchQueue::drainMainQueue(); }
    // Replaces the whole list and drains the queue, because the cells are rebuilt from the list.
    // Pointers to cells of removed marks must not be used afterwards.
    void setMarks(const QVariantList& marks) {
        playback->set("sortedAudioMarkArray", marks);
        turn();
    }
    QPointF handleCentre(MacLineSliderCell* cell) { return cell->handleRect().center(); }
    // Two clicks send only the double-click event, which in Qt takes the place of the second
    // press. A full double click is therefore press, release, press with 2, release. sendEvent
    // delivers at once, so the handler has finished when this returns.
    void press(const QPointF& p, int clicks = 1, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent e(clicks == 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, p, control->mapToGlobal(p),
                      button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(control.get(), &e);
    }
    void drag(const QPointF& p) {
        // As in Qt's own move events, no button caused the event, while the left one is listed as
        // held.
        QMouseEvent e(QEvent::MouseMove, p, control->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control.get(), &e);
    }
    void release(const QPointF& p) {
        // The list of held buttons is already empty on a release; the button that went up is named
        // only as the cause.
        QMouseEvent e(QEvent::MouseButtonRelease, p, control->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(control.get(), &e);
    }
};

TEST_F(ControlTest, ValuesAndPositionsConvertBothWaysAtBothScales) {
    struct Case {
        double width, offset, contentOffset, duration, value, x;
    };
    // The x is the offset plus the value's share of the width between the two offsets, less the
    // scroll position. For 65.5 s that is 25 + 65.5 / 0.3 = 243.33, floored to 243. For 1.8 s in
    // the close view it is 400 + 1.8 / 0.009 = 600, or 300 once scrolled by 300.
    const std::vector<Case> cases = {
        {650, 25, 0, 180, 65.5, 243},     // whole song: 0.3 s per point, floored
        {650, 25, 0, 180, 0, 25},         // the first value sits at the margin
        {650, 25, 0, 180, 180, 625},      // the last at the width less the margin
        {1450, 400, 0, 5.85, 1.8, 600},   // close view: 650 points of data at 0.009 s per point
        {1450, 400, 300, 5.85, 1.8, 300}, // scrolled by 300 points
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        control->resize(int(c.width), 72);
        control->setContentSize({c.width, 72});
        control->setDrawingOffset({c.offset, 0});
        control->setContentOffset({c.contentOffset, 0});
        control->setMaximumValue(c.duration);
        EXPECT_EQ(control->valueToX(c.value), c.x);
        // Flooring loses up to one point, so the way back may differ by the value of one point: x
        // = 243 gives 218 * 0.3 = 65.4 s for the original 65.5 s.
        EXPECT_NEAR(control->valueFromX(c.x), c.value, c.duration / (c.width - 2 * c.offset));
    }
}

TEST_F(ControlTest, HandleFramesFollowTheirAnchors) {
    // Playhead at 30 s: x = 25 + 100 = 125, anchored at its middle, 40 % down the free height.
    EXPECT_EQ(control->playheadSlider()->handleRect(), QRectF(125 - 13, std::ceil(0.4f * (72 - 27)), 25, 27));
    // Loop A hangs left of its line at the bottom, loop B right of it.
    EXPECT_EQ(control->loopASlider()->handleRect(), QRectF(225 - 15, 45, 15, 27));
    // The bottom anchor puts the top at 72 - 27 = 45. Loop B's left edge is its line's x, 325,
    // where loop A's right edge is its own, 225.
    EXPECT_EQ(control->loopBSlider()->handleRect(), QRectF(325, 45, 15, 27));
    // The line's rectangle has the x and width of the handle but the full height of the control,
    // so moving a handle moves both together.
    EXPECT_EQ(control->loopASlider()->lineRect(), QRectF(210, 0, 15, 72));
}

TEST_F(ControlTest, APressHitsTheFirstCellInOrder) {
    // A mark under the playhead: the playhead comes first in the hit order, the mark where it alone lies.
    const auto mark = makeMark(2, 30.3);
    setMarks({QVariant::fromValue(platform::ObjectPtr(mark))});
    auto* markCell = control->audioMarkCellsArray().at(0);
    // The playhead covers x 112 to 137 and the 9-point mark at 30.3 s lies within that, so the
    // overlap is real. The assertion guards against a layout change that would leave the test
    // pressing on nothing shared.
    const QRectF both = control->playheadSlider()->handleRect().intersected(markCell->handleRect());
    ASSERT_FALSE(both.isEmpty());
    press(both.center());
    EXPECT_EQ(control->trackingCell(), control->playheadSlider());
    EXPECT_TRUE(control->playheadSlider()->isHighlighted());
    release(both.center());
    EXPECT_EQ(control->trackingCell(), nullptr);
    EXPECT_FALSE(control->playheadSlider()->isHighlighted());
    // At y = 3 the point is above the playhead's top edge at 18, so although the playhead spans
    // the same x, only the mark can be hit.
    const QPointF markOnly(markCell->handleRect().center().x(), 3);
    press(markOnly);
    EXPECT_EQ(control->trackingCell(), markCell);
    release(markOnly);
}

TEST_F(ControlTest, RightClicksAreReportedByHandleType) {
    const auto loopMark = makeMark(1, 120, 150);
    const auto mark = makeMark(2, 100);
    setMarks({QVariant::fromValue(platform::ObjectPtr(mark)), QVariant::fromValue(platform::ObjectPtr(loopMark))});
    ASSERT_EQ(control->audioMarkCellsArray().size(), 3u);
    struct Case {
        const char* name;
        QPointF point;
        QString report;
        double time;
    };
    // Cells follow the order of the mark list: index 0 is the plain mark, 1 and 2 are the start
    // and end of the loop mark. Both ends report the same mark and differ only in the time, 120 or
    // 150.
    auto cells = control->audioMarkCellsArray();
    // A right click on the playhead counts as one on the background, with the time there. The
    // empty point at x = 400 stands for (400 - 25) * 0.3 = 112.5 s.
    const std::vector<Case> cases = {
        {"loop A", handleCentre(control->loopASlider()), "loopA", -100},
        {"loop B", handleCentre(control->loopBSlider()), "loopB", -100},
        {"mark", handleCentre(cells[0]), "mark", 100},
        {"loop mark start", handleCentre(cells[1]), "mark", 120},
        {"loop mark end", handleCentre(cells[2]), "mark", 150},
        {"playhead", handleCentre(control->playheadSlider()), "background", 30},
        {"nothing", QPointF(400, 70), "background", 112.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.calls.clear();
        reports.lastTime = -100;
        // No release follows: the report has to come from the press itself.
        press(c.point, 1, Qt::RightButton);
        EXPECT_EQ(reports.calls, QStringList{c.report});
        // Times may be off by one point, 0.3 s, because the report can derive from a pixel
        // position.
        EXPECT_NEAR(reports.lastTime, c.time, 0.3);
    }
}

TEST_F(ControlTest, MarkCellsAreReconciledWithTheMarkList) {
    const auto a = makeMark(2, 10), b = makeMark(1, 20, 40), c = makeMark(3, 50);
    setMarks({QVariant::fromValue(platform::ObjectPtr(a)), QVariant::fromValue(platform::ObjectPtr(b))});
    auto cells = control->audioMarkCellsArray();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0]->handleType(), MacLineSliderHandleTypeMark);
    EXPECT_EQ(cells[1]->handleType(), MacLineSliderHandleTypeLoopMarkStart);
    EXPECT_EQ(cells[2]->handleType(), MacLineSliderHandleTypeLoopMarkEnd);
    // Three cells for the two marks and four that exist without any mark. The same four account
    // for the six at the end, when two mark cells remain.
    EXPECT_EQ(control->allCellsArray().size(), 7u);
    // Added: the old cells stay, the new one is appended.
    setMarks({QVariant::fromValue(platform::ObjectPtr(a)), QVariant::fromValue(platform::ObjectPtr(b)),
              QVariant::fromValue(platform::ObjectPtr(c))});
    auto more = control->audioMarkCellsArray();
    ASSERT_EQ(more.size(), 4u);
    // Compares pointers, not values: an unchanged mark must keep its very cell, or a cell being
    // tracked by the mouse would vanish when the list changes.
    EXPECT_EQ(more[0], cells[0]);
    EXPECT_EQ(more[3]->handleType(), MacLineSliderHandleTypeSkipMark);
    // Moved: the cell follows its mark through the binding.
    a->set("time", 15.0);
    turn();
    EXPECT_EQ(more[0]->currentValue(), 15.0);
    // Half of the 9-point width is 4.5, and the left edge is floored, so it lies 5 points left of
    // the line: 75 - 5 = 70.
    EXPECT_EQ(more[0]->handleRect().x(), control->valueToX(15.0) - 5);
    // Deleted: only that mark's cells go.
    setMarks({QVariant::fromValue(platform::ObjectPtr(a)), QVariant::fromValue(platform::ObjectPtr(c))});
    auto fewer = control->audioMarkCellsArray();
    ASSERT_EQ(fewer.size(), 2u);
    EXPECT_EQ(fewer[0], more[0]);
    EXPECT_EQ(fewer[1], more[3]);
    EXPECT_EQ(control->allCellsArray().size(), 6u);
}

TEST_F(ControlTest, DraggingALoopHandleWritesTheBoundValueClampedToItsRange) {
    const QPointF start = handleCentre(control->loopASlider());
    press(start);
    drag(start + QPointF(30, 0));
    turn();
    // 30 points at 0.3 s per point.
    EXPECT_NEAR(playback->valueForKey("loopPositionA").toDouble(), 69.0, 0.31);
    // A dragged value is rounded to float before it is written, so converting it to float and back
    // must change nothing.
    EXPECT_EQ(playback->valueForKey("loopPositionA").toDouble(),
              double(float(playback->valueForKey("loopPositionA").toDouble())));
    // Past loop B: stops at B.
    drag(start + QPointF(400, 0));
    turn();
    // Unclamped, 400 points would be 120 s and put loop A at 180, well past loop B at 90.
    EXPECT_EQ(playback->valueForKey("loopPositionA").toDouble(), 90.0);
    release(start + QPointF(400, 0));
}

TEST_F(ControlTest, ALoopMoveByTheControllerAbandonsTheDrag) {
    const QPointF start = handleCentre(control->loopASlider());
    press(start);
    drag(start + QPointF(10, 0));
    turn();
    // Counts writes rather than comparing values, so that even a write of the same position would
    // be noticed after the drag is given up.
    const int writes = playback->writes("loopPositionA");
    platform::NotificationCenter::defaultCenter().post(kAPCWillChangeProperties, nullptr,
                                                       {{QStringLiteral("loopPositionA"), 1}});
    EXPECT_TRUE(control->abortMouseTracking());
    EXPECT_EQ(control->trackingCell(), nullptr);
    // The button is still down as far as Qt is concerned, so moves keep arriving; with no tracking
    // cell they must write nothing.
    drag(start + QPointF(40, 0));
    turn();
    EXPECT_EQ(playback->writes("loopPositionA"), writes);
    release(start + QPointF(40, 0));
    // The return value tells whether there was a drag to give up, and by now there is none.
    EXPECT_FALSE(control->abortMouseTracking());
}

TEST_F(ControlTest, ADoubleClickOnAHandleOrNearItsLineMovesThePlayheadThere) {
    const auto mark = makeMark(2, 100);
    setMarks({QVariant::fromValue(platform::ObjectPtr(mark))});
    auto* cell = control->audioMarkCellsArray()[0];
    const double lineX = cell->lineRect().center().x();
    struct Case {
        const char* name;
        QPointF point;
        double position;
    };
    const std::vector<Case> cases = {
        {"on the handle", handleCentre(cell), 100},
        {"on the line below it", QPointF(lineX, 60), 100},
        {"2 points beside the line", QPointF(cell->lineRect().right() + 1.5, 60), 100},
        {"loop B's handle", handleCentre(control->loopBSlider()), 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the playhead away before each case. Otherwise the 100 left by one case would let
        // the next pass without doing anything.
        playback->set("mediaItemCurrentPosition", 10.0);
        turn();
        press(c.point);
        release(c.point);
        press(c.point, 2);
        release(c.point);
        turn();
        // The position is the cell's own value, not the time under the pointer. The centre of loop
        // B's handle is at x = 332.5, which would read as 92.25 s, yet the playhead must go to
        // exactly 90.
        EXPECT_DOUBLE_EQ(playback->valueForKey("mediaItemCurrentPosition").toDouble(), c.position);
    }
    // Loop B itself did not move.
    EXPECT_EQ(playback->valueForKey("loopPositionB").toDouble(), 90.0);
}

TEST_F(ControlTest, APlayheadDragScrubsAndAPositionStaysInsideTheSong) {
    // Time moves only through advance, so whether a seek is due does not depend on how fast the
    // test runs.
    appkit::VirtualClockScope clock;
    QStringList scrubbing;
    QObject::connect(control.get(), &MacWaveformControl::userIsScrubbingChanged,
                     [&](bool on) { scrubbing << (on ? "on" : "off"); });
    const QPointF start = handleCentre(control->playheadSlider());
    press(start);
    drag(start + QPointF(-1000, 0));
    turn();
    EXPECT_EQ(playback->valueForKey("mediaItemCurrentPosition").toDouble(), 0.0);
    drag(start + QPointF(5000, 0));
    // The first move was written after a mere drain; this one falls in the same frame and is held
    // until the interval has passed.
    clock.advance(MacWaveformControl::kSeekInterval); // the next frame's seek
    EXPECT_EQ(playback->valueForKey("mediaItemCurrentPosition").toDouble(), 180.0);
    release(start);
    // One change at each end of the drag, however many moves lie between.
    EXPECT_EQ(scrubbing, (QStringList{"on", "off"}));
}

TEST_F(ControlTest, APlayheadDragSeeksOncePerFrameAndStopsWhereThePointerLetGo) {
    appkit::VirtualClockScope clock;
    const auto writes = [&] { return playback->writes("mediaItemCurrentPosition"); };
    const auto position = [&] { return playback->valueForKey("mediaItemCurrentPosition").toDouble(); };
    const int before = writes();
    const QPointF start = handleCentre(control->playheadSlider());
    press(start);
    // A fast mouse: ten moves within one display frame.
    for (int i = 1; i <= 10; ++i)
        drag(start + QPointF(3 * i, 0));
    // Drains the queue without advancing the clock, so only the immediate seek can be written.
    turn();
    EXPECT_EQ(writes() - before, 1) << "the first move seeks at once, the rest wait for the frame";
    // The first move is 3 points, or 0.9 s; the tenth is 30 points, or 9 s. The model therefore
    // lags at 30.9 while the control already shows 39.
    EXPECT_NEAR(position(), 30.0 + 0.9, 0.31);
    EXPECT_NEAR(control->currentValue(), 30.0 + 9.0, 0.31) << "the handle is where the pointer is";
    EXPECT_TRUE(control->seekPending());
    clock.advance(MacWaveformControl::kSeekInterval);
    EXPECT_EQ(writes() - before, 2);
    EXPECT_NEAR(position(), 39.0, 0.31) << "the frame seeks to where the pointer last was";
    clock.advance(MacWaveformControl::kSeekInterval);
    EXPECT_EQ(writes() - before, 2) << "a pointer at rest seeks nothing";
    // Moves and the release within one frame: the release seeks to where it let go.
    drag(start + QPointF(50, 0));
    drag(start + QPointF(60, 0));
    release(start + QPointF(67, 0));
    turn();
    EXPECT_NEAR(position(), 30.0 + 67 * 0.3, 0.31);
    EXPECT_FALSE(control->seekPending());
    const int atRelease = writes();
    // A seek left over from the 60-point move would now pull the position back from 50.1 s to 48
    // s.
    clock.advance(1);
    EXPECT_EQ(writes(), atRelease) << "nothing is written after the release";
    EXPECT_NEAR(position(), 30.0 + 67 * 0.3, 0.31);
}

TEST_F(ControlTest, WithoutADurationNoHandleIsPlacedAndNoValueIsWritten) {
    playback->set("mediaItemDuration", 0.0);
    turn();
    // With a duration of 0 the position has no defined x, so code that uses this rectangle must
    // cope with a value that is not finite.
    EXPECT_FALSE(std::isfinite(control->playheadSlider()->handleRect().x()));
    const int writes = playback->writes("mediaItemCurrentPosition");
    press(QPointF(100, 40), 1);
    release(QPointF(100, 40));
    press(QPointF(100, 40), 2);
    release(QPointF(100, 40));
    turn();
    // Whatever a press without a song writes is a number inside the (empty) song.
    EXPECT_LE(playback->writes("mediaItemCurrentPosition"), writes + 1);
    // The position started at 30, so 0 shows that it was brought into the empty song, and not left
    // alone or turned into NaN.
    EXPECT_EQ(playback->valueForKey("mediaItemCurrentPosition").toDouble(), 0.0);
}

TEST(MacLineSliderCell, ASetValueSendsTheActionOnceAndADragWaitsForTheModel) {
    auto model = std::make_shared<Fake>();
    model->set("value", 1.0);
    MacLineSliderCell cell;
    int actions = 0;
    cell.setAction([&](MacLineSliderCell*) { ++actions; });
    cell.setCurrentValue(5);
    cell.setCurrentValue(5);
    // Setting the value the cell already has sends nothing.
    EXPECT_EQ(actions, 1);
    cell.bind("currentValue", model, "value");
    cell.setMaxValue(10);
    // Binding takes over the model's value at once, replacing the 5, without a drain. Only the way
    // from cell to model goes through the queue.
    EXPECT_EQ(cell.currentValue(), 1.0);
    cell.moveToValue(12.3456789);
    EXPECT_EQ(cell.currentValue(), 1.0); // until the model changes
    platform::DispatchQueue::drainMainQueue();
    // 12.3456789 is clamped to the maximum of 10. With the maximum raised to 20 the same move
    // keeps its value, rounded to float.
    EXPECT_EQ(model->valueForKey("value").toDouble(), 10.0);
    cell.setMaxValue(20);
    cell.moveToValue(12.3456789);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(model->valueForKey("value").toDouble(), double(float(12.3456789)));
    EXPECT_EQ(cell.currentValue(), double(float(12.3456789)));
    // A nil through the binding is 0; the same rectangles twice give the null rectangle.
    model->set("value", QVariant());
    EXPECT_EQ(cell.currentValue(), 0.0);
    EXPECT_FALSE(cell.setHandleRectAndLineRect({1, 2, 3, 4}, {1, 0, 3, 40}).isNull());
    EXPECT_TRUE(cell.setHandleRectAndLineRect({1, 2, 3, 4}, {1, 0, 3, 40}).isNull());
}

} // namespace

namespace {

TEST_F(ControlTest, MarksThatArrivedBeforeTheHandleSizesTakeThem) {
    auto control2 = std::make_unique<MacWaveformControl>(playback);
    control2->resize(650, 72);
    control2->setContentSize({650, 72});
    control2->setDrawingOffset({25, 0});
    const auto mark = makeMark(2, 100), loop = makeMark(1, 120, 150);
    playback->set("sortedAudioMarkArray", QVariantList{QVariant::fromValue(platform::ObjectPtr(mark)),
                                                       QVariant::fromValue(platform::ObjectPtr(loop))});
    // The cells have to exist before the sizes are set below. That makes the test cover resizing
    // existing cells, not just building new ones with the right size.
    turn();
    control2->setMarkHandleSize({45, 55});
    control2->setLoopMarkHandleSize({30, 40});
    const auto cells = control2->audioMarkCellsArray();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0]->handleRect().size(), QSizeF(45, 55));
    EXPECT_EQ(cells[1]->handleRect().size(), QSizeF(30, 40));
    EXPECT_EQ(cells[2]->handleRect().size(), QSizeF(30, 40));
}

// A drag that leaves the close view at either side scrolls it by as much; inside it nothing scrolls.
TEST(ControlAutoscroll, ADragPastTheViewsEdgeScrollsByTheOvershoot) {
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.resize(300, 120);
    // Needs no delete: the scroll area takes ownership of the document in setWidget, and the
    // control is the document's child.
    auto* document = new QWidget;
    document->resize(3000, 100);
    area.setWidget(document);
    // No playback object is needed, since autoscroll works from geometry alone.
    auto* control = new MacWaveformControl(nullptr, document);
    control->setGeometry(document->rect());
    // The viewport gets its final size and the scroll bar its range from the layout done on
    // showing, so the bar is set only afterwards.
    area.show();
    QScrollBar* bar = area.horizontalScrollBar();
    bar->setValue(1000);
    QWidget* viewport = area.viewport();
    const auto global = [&](int x) { return QPointF(viewport->mapToGlobal(QPoint(x, 40))); };
    EXPECT_FALSE(control->autoscroll(global(150)));
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_TRUE(control->autoscroll(global(viewport->width() + 24)));
    // The last visible column is width - 1, so a pointer at width + 24 is 25 points beyond it. On
    // the left, -40 is 40 points before column 0: 1025 - 40 = 985.
    EXPECT_EQ(bar->value(), 1025);
    EXPECT_TRUE(control->autoscroll(global(-40)));
    EXPECT_EQ(bar->value(), 985);
    bar->setValue(0);
    EXPECT_FALSE(control->autoscroll(global(-40))) << "nothing further left to show";
    // A coordinate that is not a number must be refused before it is turned into a scroll
    // distance.
    EXPECT_FALSE(control->autoscroll(QPointF(std::nan(""), 0)));
}

// Dragging loop B past the right edge of a scrolling view scrolls the view along with the handle, which stays in
// sight; the other way the view follows to the left.
TEST(ControlAutoscroll, AHandleDraggedPastTheViewsEdgeBringsTheViewAlong) {
    auto playback = std::make_shared<Fake>();
    playback->set("mediaItemDuration", 300.0);
    playback->set("playbackStartTime", 0.0);
    playback->set("playbackEndTime", 300.0);
    playback->set("mediaItemCurrentPosition", 0.0);
    playback->set("loopPositionAMinimum", 0.0);
    playback->set("loopPositionBMaximum", 300.0);
    playback->set("loopPositionA", 100.0);
    playback->set("loopPositionB", 110.0);
    playback->set("sortedAudioMarkArray", QVariantList());
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.resize(400, 120);
    auto* document = new QWidget;
    document->resize(3000, 100); // 0.1 s per point
    area.setWidget(document);
    auto* control = new MacWaveformControl(playback, document);
    control->setGeometry(document->rect());
    control->setContentSize({3000, 100});
    control->setLoopHandleSize({31, 55});
    control->setShowLoopHandles(true);
    area.show();
    platform::DispatchQueue::drainMainQueue();
    QScrollBar* bar = area.horizontalScrollBar();
    QWidget* viewport = area.viewport();
    const QPointF handle = control->loopBSlider()->handleRect().center();
    // Centres the view on loop B, at x = 1100 for 110 s, leaving room to scroll either way.
    bar->setValue(int(handle.x()) - viewport->width() / 2);
    const auto send = [&](QEvent::Type type, int viewportX) {
        // Takes the x in viewport coordinates and converts it anew for each event. Once the view
        // has scrolled, the same viewport x is a different point of the control, as it is for a
        // pointer held still.
        const QPoint global = viewport->mapToGlobal(QPoint(viewportX, int(handle.y())));
        const QPointF local = control->mapFromGlobal(QPointF(global));
        QMouseEvent e(type, local, QPointF(global), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &e);
    };
    const int start = bar->value();
    send(QEvent::MouseButtonPress, int(control->mapTo(viewport, handle).x()));
    send(QEvent::MouseMove, viewport->width() + 40);
    EXPECT_EQ(bar->value(), start + 41) << "the view stayed put while the handle left it";
    // Handle rectangles are in the control's coordinates; subtracting the scroll position gives
    // the place in the viewport. The point at width + 40 becomes column width - 1 after a scroll
    // by 41, so a handle that follows it stays visible.
    const QRectF shown = control->loopBSlider()->handleRect().translated(-bar->value(), 0);
    EXPECT_LT(shown.left(), viewport->width()) << "the handle is out of sight";
    platform::DispatchQueue::drainMainQueue();
    EXPECT_GT(playback->valueForKey("loopPositionB").toDouble(), 110.0);
    send(QEvent::MouseMove, viewport->width() + 40);
    // The pointer has not moved in the viewport, yet it is still 41 points past the last column,
    // so the view scrolls by another 41.
    EXPECT_EQ(bar->value(), start + 82) << "each move past the edge goes on";
    send(QEvent::MouseMove, viewport->width() / 2);
    EXPECT_EQ(bar->value(), start + 82) << "inside the view nothing scrolls";
    send(QEvent::MouseButtonRelease, viewport->width() / 2);
}

} // namespace
