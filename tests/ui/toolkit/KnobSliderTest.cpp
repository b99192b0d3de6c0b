/*
 * Checks how a 50 by 50 knob turns mouse, key and step input into a value inside its range, and
 * how its cell places and draws that value. The first tests use a bare knob and call pressAt,
 * dragTo and releaseAt directly, in that order, because the press picks the drag mode that the
 * later calls follow. The last group puts a knob in a shown window and sends it Qt events, so that
 * focus, shortcuts and the responder chain take part. Dial points are in the knob's own
 * coordinates, with the centre at (25, 25) and y growing downwards.
 */
#include "ui/toolkit/VelloraKnobSlider.h"

#include "support/TestObjects.h"
#include "support/TestSupport.h"

#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A fresh knob with its range already set, 0 to 1 unless a test names another. It has no window,
// so input has to come through direct calls.
struct Knob {
    VelloraKnobSlider knob;
    Knob(double min = 0, double max = 1) {
        knob.setMinValue(min);
        knob.setMaxValue(max);
    }
};

// Draws the cell off screen so that two knobs can be compared pixel by pixel. The value, range,
// tick count and enabled state are handed to the cell with each call.
QImage render(VelloraKnobSlider& knob) {
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Without this fill, two identical drawings could still
    // compare as different.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    knob.cell().drawBarInside(painter, QRectF(0, 0, 50, 50), knob.doubleValue(), knob.minValue(), knob.maxValue(),
                              knob.numberOfTickMarks(), knob.isEnabled());
    return image;
}

} // namespace

// The angle is measured from straight down, and the dead arc takes 1.0854 rad on either side of
// it, which leaves 4.1124 rad of travel. The leftmost point is π/2 round the dial and gives
// (1.5708 - 1.0854) / 4.1124 = 0.118; the rightmost is 3π/2 round and gives 0.882. A point inside
// the dead arc takes the end of the range on its own side.
TEST(KnobSlider, AngleModeMapsThePointerAroundTheDial) {
    struct Row {
        QPointF point;
        double percent;
    };
    const Row rows[] = {
        {{25, 0}, 0.5},                         // straight above the centre: the middle
        {{20, 49}, 0.0},                        // dead arc, the minimum's half
        {{30, 49}, 1.0},                        // dead arc, the maximum's half
        {{0, 25}, (3.14159265358979 / 2 - 1.0853981633974483) / 4.11238898038469},
        {{50, 25}, (3 * 3.14159265358979 / 2 - 1.0853981633974483) / 4.11238898038469},
    };
    for (const Row& row : rows) {
        Knob k;
        EXPECT_NEAR(k.knob.mousePointToPercent(row.point), row.percent, 1e-9) << row.point.x() << "," << row.point.y();
    }
}

// With the pointer on the centre there is no direction, and the angle comes out as NaN. The drag
// has to drop that result, because comparisons with NaN are false and an ordinary clamp could let
// it through into the value.
TEST(KnobSlider, ADragThroughTheExactCentreChangesNothing) {
    Knob k;
    k.knob.setDoubleValue(0.3);
    k.knob.pressAt({25, 0}); // angle mode
    EXPECT_EQ(k.knob.mouseState(), VelloraKnobSlider::Angle);
    EXPECT_NEAR(k.knob.doubleValue(), 0.5, 1e-9);
    k.knob.dragTo({25, 25});
    EXPECT_NEAR(k.knob.doubleValue(), 0.5, 1e-9);
    EXPECT_TRUE(std::isnan(VelloraKnobSlider::angleOfLineFrom({25, 25}, {25, 25})));
}

// The limit is 14 points from the centre, and 14 itself still counts as near. A near press leaves
// the value at 0.2 and waits for a drag. A press at 14.01 turns the knob at once, here to about
// 0.882, because the point lies due right of the centre.
TEST(KnobSlider, PressDistanceChoosesStraightLineOrAngleMode) {
    Knob straight, angle;
    straight.knob.setDoubleValue(0.2);
    straight.knob.pressAt({25 + 14, 25});
    EXPECT_EQ(straight.knob.mouseState(), VelloraKnobSlider::PressedNearCentre);
    EXPECT_EQ(straight.knob.doubleValue(), 0.2);
    angle.knob.setDoubleValue(0.2);
    angle.knob.pressAt({25 + 14.01, 25});
    EXPECT_EQ(angle.knob.mouseState(), VelloraKnobSlider::Angle);
    EXPECT_NE(angle.knob.doubleValue(), 0.2);
}

// Each row presses at the centre, which leaves the value alone, and then drags. The change is
// distance / 75 times the range, so 37.5 points on a range of 1 add 0.5.
TEST(KnobSlider, StraightLineDragsMoveTheRangePerSeventyFivePoints) {
    struct Row {
        QList<QPointF> drags;
        double value;
        int state;
    };
    // The first drag to cover 2 points along an axis fixes the direction until the release. In the
    // last row that is 2 points down, which would take the value below 0 and is held at the
    // minimum. The 15 points to the right that follow then count for nothing.
    const Row rows[] = {
        {{{26.9, 26.9}}, 0.0, VelloraKnobSlider::PressedNearCentre}, // under 2 points either way
        {{{100, 25}}, 1.0, VelloraKnobSlider::StraightHorizontal},  // 75 points: the whole range
        {{{62.5, 25}}, 0.5, VelloraKnobSlider::StraightHorizontal},
        {{{25, 25 - 37.5}}, 0.5, VelloraKnobSlider::StraightVertical}, // up increases
        {{{25, 27}, {40, 27}}, 0.0, VelloraKnobSlider::StraightVertical}, // first 2 points decide: vertical (down)
    };
    for (const Row& row : rows) {
        Knob k;
        k.knob.pressAt({25, 25});
        for (const QPointF& p : row.drags)
            k.knob.dragTo(p);
        EXPECT_NEAR(k.knob.doubleValue(), row.value, 1e-9);
        EXPECT_EQ(k.knob.mouseState(), row.state);
        // The click count is 1 because an even count near the centre would be taken as a double
        // click.
        k.knob.releaseAt(row.drags.last(), 1);
        EXPECT_EQ(k.knob.mouseState(), VelloraKnobSlider::Idle);
    }
}

// A value strictly closer to the snap value than the threshold becomes the snap value, and one
// exactly at the threshold passes unchanged. With 0 and 0.05, 0.049 turns into 0 while 0.05 stays
// as it is, and the same holds below zero.
TEST(KnobSlider, SnapZoneIsOpenAndHoldsTheDragStart) {
    Knob k(-1, 1);
    k.knob.setValueToSnapTo(0.0);
    k.knob.setValueToSnapThreshold({0.05, 0});
    const struct {
        double in, out;
        bool snapped;
    } rows[] = {{0.049, 0.0, true}, {0.05, 0.05, false}, {-0.049, 0.0, true}, {-0.05, -0.05, false}};
    // The return value says whether the input was replaced. The knob takes the resulting value in
    // both cases.
    for (const auto& row : rows) {
        EXPECT_EQ(k.knob.didSnapForValueUpdate(row.in), row.snapped) << row.in;
        EXPECT_DOUBLE_EQ(k.knob.doubleValue(), row.out);
    }
    // A snapped straight-line drag keeps its start point until the value leaves the zone.
    k.knob.setDoubleValue(0);
    k.knob.pressAt({25, 25});
    // One point is less than the 2 needed to choose a direction, so the next drag is still
    // measured from 25.
    k.knob.dragTo({26, 25});
    k.knob.dragTo({27, 25}); // +2 points = 0.0533 of the range 2: 0.053 leaves the zone
    EXPECT_NEAR(k.knob.doubleValue(), 2.0 * 2 / 75, 1e-9);
    Knob held(-1, 1);
    held.knob.setValueToSnapTo(0.0);
    held.knob.setValueToSnapThreshold({0.2, 0});
    held.knob.pressAt({25, 25});
    held.knob.dragTo({27, 25}); // 0.053: snapped to 0, start stays at 25
    EXPECT_EQ(held.knob.doubleValue(), 0.0);
    EXPECT_EQ(held.knob.mouseDragStartPoint(), QPointF(25, 25));
    // Measured from 25, the 8 points pass the 0.2 threshold. Had the start followed the pointer to
    // 27, the remaining 6 points would make only 0.16, and the value would stay stuck at 0.
    held.knob.dragTo({33, 25}); // 8 points from the start: 0.213 leaves the zone
    EXPECT_NEAR(held.knob.doubleValue(), 2.0 * 8 / 75, 1e-9);
}

TEST(KnobSlider, SteppingGoesToTheNextMultipleAtLeastAQuarterStepAway) {
    const struct {
        double from;
        double increment;
        bool up;
        double to;
    } rows[] = {
        {0.8, 1, true, 2}, {0.74, 1, true, 1}, {0.2, 1, false, -1}, {0.5, 1, false, 0},
        {-0.1, 1, true, 1}, {4.9, 1, true, 5}, // clamped to the range end
        {0.3, 0, true, 0.3},                  // a step of 0 changes nothing
        {0.3, std::numeric_limits<double>::infinity(), true, 5}, // an infinite one goes to the range's end
    };
    for (const auto& row : rows) {
        Knob k(-5, 5);
        k.knob.setDoubleValue(row.from);
        // Rounding to a multiple breaks down for the last two increments: 0.3 / 0 is infinite, and
        // 0 times infinity is NaN. Both still have to end in a finite value inside the range.
        k.knob.changeValueWithIncrement(row.increment, row.up);
        EXPECT_NEAR(k.knob.doubleValue(), row.to, 1e-12) << row.from << " by " << row.increment;
    }
}

// Without ticks the step is a tenth of the range, 12 / 10 = 1.2. Its multiples count from 0 and
// not from the minimum, so 3 goes up to 3.6; counted from -2 it would go to 4. A single tick
// leaves no gap between ticks to step by, so the value runs to the end of the range.
TEST(KnobSlider, NoTickStepsByATenthAndOneTickGoesToTheRangesEnd) {
    const struct {
        int ticks;
        bool up;
        double to;
    } rows[] = {{0, true, 3.6}, {0, false, 2.4}, {1, true, 10}, {1, false, -2}}; // multiples of 1.2 from 0
    for (const auto& row : rows) {
        Knob k(-2, 10);
        k.knob.setNumberOfTickMarks(row.ticks);
        k.knob.setDoubleValue(3);
        k.knob.changeValueToNextTickIncrease(row.up);
        EXPECT_NEAR(k.knob.doubleValue(), row.to, 1e-12) << row.ticks << (row.up ? " up" : " down");
    }
    Knob none, one, two;
    one.knob.setNumberOfTickMarks(1);
    two.knob.setNumberOfTickMarks(2);
    // A single tick draws the same picture as none, while two ticks change it.
    EXPECT_EQ(render(one.knob), render(none.knob));
    EXPECT_NE(render(two.knob), render(none.knob));
    // Eleven ticks divide 0 to 10 into ten gaps of 1, so a step down from 3 reaches 2. Dividing by
    // the number of ticks would give steps of 0.909 and miss it.
    Knob eleven(0, 10);
    eleven.knob.setNumberOfTickMarks(11);
    eleven.knob.setDoubleValue(3);
    eleven.knob.changeValueToNextTickIncrease(false);
    EXPECT_DOUBLE_EQ(eleven.knob.doubleValue(), 2);
}

// A double click away from the default remembers the current value, 0.3, before going to 0.5. One
// made at the default brings the remembered value back.
TEST(KnobSlider, DoubleClickTogglesTheDefault) {
    Knob k;
    k.knob.setDoubleValue(0.3);
    k.knob.doubleClickAction(); // no default: nothing
    EXPECT_EQ(k.knob.doubleValue(), 0.3);
    k.knob.setValueDefault(0.5);
    k.knob.doubleClickAction();
    EXPECT_EQ(k.knob.doubleValue(), 0.5);
    k.knob.doubleClickAction();
    EXPECT_EQ(k.knob.doubleValue(), 0.3);
    // A press near the centre with an even click count is a double click.
    k.knob.pressAt({25, 25});
    k.knob.releaseAt({25, 25}, 2);
    EXPECT_EQ(k.knob.doubleValue(), 0.5);
}

// The drawing angle grows with the value and does not wrap at 2π: 4.227 at the minimum, 6.283 at
// the top and 8.339 at the maximum. The difference of 4.112 is the same travel that the pointer
// mapping uses.
TEST(KnobSlider, ValueAnglesAndHandleColours) {
    VelloraKnobSliderCell cell;
    const double gap = VelloraKnobSliderCell::kDefaultGapArcSize;
    EXPECT_NEAR(cell.valueToRadians(0, 0, 1), gap / 2 + M_PI, 1e-9);
    EXPECT_NEAR(cell.valueToRadians(1, 0, 1), 3 * M_PI - gap / 2, 1e-6);
    EXPECT_NEAR(cell.valueToRadians(0.5, 0, 1), 2 * M_PI, 1e-6); // the top
    EXPECT_EQ(cell.handleAdjustedColor(), QColor::fromRgbF(0.244f, 0.512f, 0.999f, 1.0f));
    EXPECT_EQ(cell.handleDisabledColor().alpha(), 0);
    // With a default set, a value less than 0.01 away from it on this range of 1 counts as
    // unadjusted. A distance of 0.01 already counts as adjusted.
    cell.setValueDefault(0.0);
    EXPECT_FALSE(cell.isAdjusted(0.009, 0, 1));
    EXPECT_TRUE(cell.isAdjusted(0.01, 0, 1));
}

// The press is at the top of the dial, where an enabled knob would jump to 0.5. The Idle state
// shows that no drag was started either.
TEST(KnobSlider, DisabledKnobIgnoresTheMouse) {
    Knob k;
    k.knob.setEnabled(false);
    k.knob.pressAt({25, 0});
    EXPECT_EQ(k.knob.doubleValue(), 0.0);
    EXPECT_EQ(k.knob.mouseState(), VelloraKnobSlider::Idle);
}

// The press writes 5 to the bound object before pressAt returns. The step to 6 reaches the object
// only when the main loop runs, so the score still reads 5 right after the call and the test has
// to wait for it.
TEST(KnobSlider, BoundValueIsWrittenAtOnceByDragsAndLaterByKeys) {
    auto person = std::make_shared<vtest::Person>();
    Knob k(0, 10);
    ASSERT_TRUE(k.knob.bind("value", person, "score"));
    k.knob.pressAt({25, 0});
    EXPECT_DOUBLE_EQ(person->score(), 5.0); // snapping writes synchronously
    EXPECT_DOUBLE_EQ(k.knob.doubleValue(), 5.0);
    k.knob.releaseAt({25, 0}, 1);
    k.knob.changeValueWithIncrement(1, true);
    EXPECT_DOUBLE_EQ(person->score(), 5.0); // inside the object's perform block, later
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return person->score() == 6.0; }));
    EXPECT_DOUBLE_EQ(k.knob.doubleValue(), 6.0);
}

namespace {
// A knob in a shown window, with the window's chain ending in a responder that logs play/pause.
struct KnobInWindow : ::testing::Test {
    appkit::Window window;
    // The window owns the knob as its Qt child, so the fixture does not delete it.
    VelloraKnobSlider* knob = new VelloraKnobSlider(&window);
    struct Player : appkit::Responder {
        int playPause = 0;
        Player() { handleAction("playPauseMenuItemSelected:", [this](QObject*) { ++playPause; }); }
    } player;
    void SetUp() override {
        appkit::ApplicationResponders::setAppController(&player);
        knob->setMinValue(0);
        knob->setMaxValue(10);
        knob->setDoubleValue(2);
        window.resize(120, 120);
        knob->move(10, 10);
        window.show();
        QApplication::setActiveWindow(&window);
        // Focus and key tests need the window on screen. A failed assertion in SetUp keeps the
        // test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The player is registered by address and dies with the fixture, so the registration has to be
    // cleared first or it would dangle into the next test.
    void TearDown() override { appkit::ApplicationResponders::setAppController(nullptr); }
};
} // namespace

// The knob starts at 2, and a press at this point would set 5 if it got through. The left button
// at the end proves that the point does turn the knob, so the unchanged value above is due to the
// button.
TEST_F(KnobInWindow, OnlyThePrimaryButtonTurnsTheKnob) {
    const QPoint top(25, 1); // the top of the dial: the middle of the range
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(knob, button, {}, top);
        QTest::mouseMove(knob, QPoint(48, 25));
        QTest::mouseRelease(knob, button, {}, QPoint(48, 25));
        EXPECT_DOUBLE_EQ(knob->doubleValue(), 2) << int(button);
        EXPECT_EQ(knob->mouseState(), VelloraKnobSlider::Idle);
    }
    QTest::mousePress(knob, Qt::LeftButton, {}, top);
    EXPECT_DOUBLE_EQ(knob->doubleValue(), 5);
    QTest::mouseRelease(knob, Qt::LeftButton, {}, top);
}

TEST_F(KnobInWindow, SecondaryClickShowsTheKnobsMenuOnlyWhileEnabled) {
    QMenu menu;
    menu.addAction("Center");
    knob->setMenu(&menu);
    EXPECT_EQ(knob->menu(), &menu);
    // The event is sent directly, so sendEvent returns only after the knob has handled it. A menu
    // that is visible at that moment was opened without a blocking loop.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(25, 25), knob->mapToGlobal(QPoint(25, 25)));
    QCoreApplication::sendEvent(knob, &event);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    // The menu stays set on the knob here; being disabled is enough to withhold it.
    knob->setEnabled(false);
    EXPECT_EQ(knob->menuForEvent(), nullptr);
    QCoreApplication::sendEvent(knob, &event);
    EXPECT_FALSE(menu.isVisible());
}

// The focused knob takes the arrows, Page Up and Down, Home and End before the window's shortcuts on them.
TEST_F(KnobInWindow, TheFocusedKnobTakesItsKeysBeforeTheWindowsShortcuts) {
    // Qt offers a key to the focused widget as a shortcut override before it matches shortcuts.
    // The action below claims several of the knob's keys, so this counter stays at 0 only if the
    // knob takes up that offer.
    int shortcutFired = 0;
    auto* action = new QAction(&window);
    action->setShortcuts({QKeySequence(Qt::Key_Up), QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Home),
                          QKeySequence(Qt::Key_End), QKeySequence(Qt::Key_PageDown)});
    window.addAction(action);
    QObject::connect(action, &QAction::triggered, &window, [&] { ++shortcutFired; });
    knob->setFocus();
    ASSERT_TRUE(knob->hasFocus());
    struct Step {
        Qt::Key key;
        double value;
    };
    // From 2 on 0…10 with no ticks: a tenth per arrow, a quarter per page, the ends for Home and End.
    const Step steps[] = {{Qt::Key_Up, 3},       {Qt::Key_Left, 2},     {Qt::Key_PageUp, 5},
                          {Qt::Key_PageDown, 2.5}, {Qt::Key_End, 10},    {Qt::Key_Home, 0}};
    // Each step starts from the value the last one left. Page Up from 2 reaches 5 and not 2.5,
    // because 2.5 is only 0.5 away and a quarter of the 2.5 step is 0.625.
    for (const Step& step : steps) {
        QTest::keyClick(knob, step.key);
        EXPECT_DOUBLE_EQ(knob->doubleValue(), step.value) << QKeySequence(step.key).toString().toStdString();
    }
    EXPECT_EQ(shortcutFired, 0) << "the window's shortcut took the knob's key";
}

// Space leaves the value at 2 and sends an action that the player at the end of the chain counts.
// The knob then has to be focused again before Up can step it, and that key must not raise the
// count.
TEST_F(KnobInWindow, SpaceSendsPlayPauseUpTheChainAndGivesUpTheFocus) {
    knob->setFocus();
    ASSERT_TRUE(knob->hasFocus());
    QTest::keyClick(knob, Qt::Key_Space);
    EXPECT_EQ(player.playPause, 1);
    EXPECT_FALSE(knob->hasFocus());
    EXPECT_DOUBLE_EQ(knob->doubleValue(), 2);
    knob->setFocus();
    QTest::keyClick(knob, Qt::Key_Up); // the arrows still step
    EXPECT_DOUBLE_EQ(knob->doubleValue(), 3);
    EXPECT_EQ(player.playPause, 1);
}
