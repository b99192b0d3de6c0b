/*
 * Presses, drags, clicks and keys go into a live equalizer graph here, and the filter behind the
 * touched control is then read back. Most tests add a filter through the controller, turn a part
 * of its control into graph coordinates, send the input and compare frequency, gain, width or
 * resonance. Some skip the mouse and call the control helper's gesture methods, where state,
 * translation and scale can be given exactly. A filter that was just added is selected, so tests
 * about unselected controls call deselect() first. Posted work has to be settled before results
 * that depend on it are read.
 */
#include "EqualizerGraphTestSupport.h"

#include "ui/equalizer/CVNMacEqualizerHandle.h"

#include <QMouseEvent>
#include <cmath>

using namespace eqgraph;

namespace {

struct Gestures : GraphFixture {
    void deselect() {
        manager().setSelectedControl(nullptr);
        settle();
    }
    // The handle's frame is relative to the control's body, so both the body's and the control's
    // origins are added before the point is in graph coordinates.
    QPoint leftHandle(const std::shared_ptr<CVNEqualizerFilter>& f) const {
        return inGraphFromBody(control(f), control(f)->helper()->layout().leftHandleFrame.center());
    }
    // Sends a raw press or release with its own time stamp, as the windowing system would.
    void send(QEvent::Type type, const QPoint& at, quint64 time) {
        // A release names the left button as its cause but reports no button as still held; a
        // press reports it as held.
        QMouseEvent event(type, QPointF(at), graph()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        // The click count is worked out from these stamps, so the spacing of clicks doesn't depend
        // on how fast the test runs.
        event.setTimestamp(time);
        QApplication::sendEvent(graph(), &event);
        settle();
    }
};

} // namespace

// The first step goes 1 point sideways and 3 down, which settles the drag on gain. The pointer
// then travels 60 points further right, yet the frequency must stay exactly 1000.
TEST_F(Gestures, ACentreDragThatFirstMovesDownChangesOnlyTheGain) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    const QPoint c = centre(f);
    drag(c, {c + QPoint(1, 3), c + QPoint(31, 3), c + QPoint(61, 13)});
    EXPECT_EQ(f->frequency(), 1000) << "sideways movement after the decision is ignored";
    // The pointer ends 13 points below the press, so the gain is the one 13 points below the 0 dB
    // line. The press lands on a whole point while the line may lie between two, hence the
    // tolerance.
    EXPECT_NEAR(f->gain(), geometry()->gainForPoint(geometry()->pointForGain(0) + 13), 0.5);
    EXPECT_LT(f->gain(), 0) << "down lowers the gain";
}

// A filter without gain has just one direction to offer, so vertical movement must neither change
// it nor settle the drag.
TEST_F(Gestures, ALowPassFrequencyMovesOnlyWithTwoPointsSideways) {
    const auto f = add(CVNEqualizerFilterTypeLowPass, 1000, 0);
    const QPoint c = centre(f);
    QTest::mousePress(graph(), Qt::LeftButton, {}, c);
    QTest::mouseMove(graph(), c + QPoint(0, 10));
    QTest::mouseMove(graph(), c + QPoint(1, 20));
    settle();
    EXPECT_EQ(f->frequency(), 1000) << "no gain to change, and not far enough sideways";
    // This move is 20 points right of the last one and 21 right of the press. The filter is
    // expected 20 points further on: the single point covered before the decision doesn't count,
    // and the tolerance of 0.6 would reject 21.
    QTest::mouseMove(graph(), c + QPoint(21, 20));
    QTest::mouseRelease(graph(), Qt::LeftButton, {}, c + QPoint(21, 20));
    settle();
    EXPECT_GT(f->frequency(), 1000);
    EXPECT_NEAR(geometry()->pointForFrequency(f->frequency()), geometry()->pointForFrequency(1000) + 20, 0.6);
}

// The pointer ends 4 points away in both directions, but no step between two moves is longer than
// 1 point each way. The decision therefore depends on the single step and not on the sum.
TEST_F(Gestures, SmallStepsNeverDecide) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 2);
    const QPoint c = centre(f);
    drag(c, {c + QPoint(1, 1), c + QPoint(2, 2), c + QPoint(3, 3), c + QPoint(4, 4)});
    EXPECT_EQ(f->frequency(), 1000);
    EXPECT_EQ(f->gain(), 2);
    EXPECT_EQ(control(f)->helper()->centerGestureRecognized(), 0u) << "the release ends the gesture";
}

// With symmetric editing on, pulling the left edge 10 points inward brings the right edge in as
// well, and the centre frequency stays.
TEST_F(Gestures, DraggingALeftEdgeNarrowsASymmetricBandOnBothSides) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    const double width = f->bandwidthHz();
    const QPoint p = leftHandle(f);
    drag(p, {p + QPoint(10, 0)});
    EXPECT_EQ(f->frequency(), 1000);
    EXPECT_LT(f->bandwidthHz(), width);
    // Symmetric means equal distances in Hz: both edges are compared with 1000 by subtraction, not
    // by ratio.
    const CVNRange edges = f->frequenciesUsed();
    EXPECT_NEAR(edges.max - 1000, 1000 - edges.min, 1e-6);
}

// With symmetric editing off, the right edge is the fixed one. The band can then only narrow if
// its centre frequency moves up, so here the frequency does change during a width drag.
TEST_F(Gestures, OneSidedEditingKeepsTheOtherEdgeInPlace) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    f->setBandwidthSymmetric(false);
    settle();
    const CVNRange before = f->frequenciesUsed();
    const QPoint p = leftHandle(f);
    drag(p, {p + QPoint(10, 0)});
    const CVNRange after = f->frequenciesUsed();
    EXPECT_NEAR(after.max, before.max, 1e-6 * before.max);
    EXPECT_GT(after.min, before.min);
    EXPECT_NEAR(f->frequency(), (after.min + after.max) / 2, 1e-6 * f->frequency()) << "the centre is the middle";
}

TEST_F(Gestures, AOneSidedDragStopsAtTheMinimumWidthAnchoredAtTheOtherEdge) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    f->setBandwidthSymmetric(false);
    settle();
    // The helper is driven directly, because the translation has to match the band's width exactly
    // and mouse positions are whole points.
    auto& h = *control(f)->helper();
    const CVNRange before = f->frequenciesUsed();
    const QPointF start = h.layout().leftHandleFrame.center();
    // The start point is in the body's coordinates. It lies on the left handle, which decides that
    // the left edge is the one being dragged.
    ASSERT_TRUE(h.bodyGesture(CVNEqualizerGestureStateBegan, start, {}, 1.0));
    const QPointF t(h.bandwidthPointsWidth(), 0); // the left edge onto the right one
    // The translation counts from the start of the gesture, so the position passed along with it
    // is start + t.
    ASSERT_TRUE(h.bodyGesture(CVNEqualizerGestureStateChanged, start + t, t, 1.0));
    const CVNRange after = f->frequenciesUsed();
    // The filter's own minimum grows with its frequency, so the kept edge moves by that growth only.
    EXPECT_NEAR(after.max, before.max, 0.01 * before.max);
    // Asking for no width at all must leave a narrow band; less than a quarter of the old width
    // shows that the drag went through and wasn't refused.
    EXPECT_LT(after.max - after.min, (before.max - before.min) / 4);
    // The range is read after the drag, since the minimum belongs to the frequency the filter has
    // ended up at.
    EXPECT_NEAR(f->bandwidthHz(), f->bandwidthRange().min, 1e-9);
}

// A changed state without a began before it is accepted when it carries a scale. The translation
// is empty, so the width alone changes, by the factor 1.5.
TEST_F(Gestures, AMagnifyScalesTheBandwidth) {
    const auto f = add(CVNEqualizerFilterTypeBandPass, 1000, 0);
    auto& h = *control(f)->helper();
    const double width = f->bandwidthHz();
    // The body's frame is given in the control's coordinates; taking off its own corner gives the
    // centre in the body's coordinates, which the gesture expects.
    const QPointF at = h.layout().bodyHandleFrame.center() - h.layout().bodyHandleFrame.topLeft();
    ASSERT_TRUE(h.bodyGesture(CVNEqualizerGestureStateChanged, at, {}, 1.5));
    EXPECT_NEAR(f->bandwidthHz(), width * 1.5, 1e-9 * width);
}

TEST_F(Gestures, DoubleClickingTheCentreTogglesBypassAndSelects) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    deselect();
    const QPoint c = centre(f);
    QTest::mouseClick(graph(), Qt::LeftButton, {}, c);
    QTest::mouseDClick(graph(), Qt::LeftButton, {}, c);
    // The double click event stands for the second press, so a release of its own has to end it.
    QTest::mouseRelease(graph(), Qt::LeftButton, {}, c);
    settle();
    EXPECT_TRUE(f->bypass());
    EXPECT_EQ(manager().selectedControl(), control(f));
}

// The added filter is already selected, so its side handles react. A press and release without
// movement is a switch, not a drag of the edge.
TEST_F(Gestures, ClickingASideHandleSwitchesSymmetricEditing) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    ASSERT_TRUE(f->bandwidthSymmetric());
    QTest::mouseClick(graph(), Qt::LeftButton, {}, leftHandle(f));
    settle();
    EXPECT_FALSE(f->bandwidthSymmetric());
    EXPECT_EQ(manager().selectedControl(), control(f));
}

TEST_F(Gestures, TheBandOfAnUnselectedControlIsNotUsed) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    // The handle's place is taken while the filter is still selected, then the same point is
    // clicked after the selection is gone.
    const QPoint side = leftHandle(f);
    deselect();
    QTest::mouseClick(graph(), Qt::LeftButton, {}, side);
    settle();
    EXPECT_TRUE(f->bandwidthSymmetric());
    // The click must not select the filter either: off the centre, an unselected control lets it
    // pass as a click on the empty graph.
    EXPECT_EQ(manager().selectedControl(), nullptr);
}

TEST_F(Gestures, DraggingTheResonanceHandleAwayFromTheLineRaisesTheResonance) {
    const auto f = add(CVNEqualizerFilterTypeResonantLowPass, 1000, 0);
    const auto c = control(f);
    const double before = f->resonance();
    const QPoint p = inGraph(c, c->helper()->layout().resonanceHandleCenter);
    // handleForPoint takes window coordinates. The check makes sure the press will land on the
    // resonance handle and not on another part of the control.
    ASSERT_EQ(c->handleForPoint(graph()->mapTo(graph()->window(), QPointF(p))), CVNEqualizerControlHandleResonance);
    // With no gain the handle lies above the line; up is away from it. Until the pointer has moved more than
    // 2 points the drag is measured from the press.
    drag(p, {p + QPoint(0, -1), p + QPoint(0, -11)});
    EXPECT_GT(f->resonance(), before);
    // The expected 11 points include the first step of 1. A drag measured from that first step
    // would come out at 10.
    EXPECT_NEAR(geometry()->lengthForResonance(f->resonance()), geometry()->lengthForResonance(before) + 11, 1e-6);
}

// Began reports false and the first change starts the drag. Locking in the middle gives one more
// true, for the change that ends the drag, and false from then on. The value reached before the
// lock stays.
TEST_F(Gestures, ALockedResonanceRefusesAndEndsARunningDrag) {
    const auto f = add(CVNEqualizerFilterTypeResonantHighShelf, 2000, 6);
    auto& h = *control(f)->helper();
    const double before = f->resonance();
    ASSERT_FALSE(h.resonanceGesture(CVNEqualizerGestureStateBegan, {}));
    ASSERT_TRUE(h.resonanceGesture(CVNEqualizerGestureStateChanged, {0, 5}));
    ASSERT_EQ(h.resonanceGestureRecognized(), uint32_t(CVNEqualizerHandleResonance));
    const double dragged = f->resonance();
    // Just a difference is required, since the direction depends on which side of the line the
    // handle lies.
    EXPECT_NE(dragged, before);
    f->setResonanceLocked(true);
    EXPECT_TRUE(h.resonanceGesture(CVNEqualizerGestureStateChanged, {0, 5}));
    EXPECT_EQ(h.resonanceGestureRecognized(), 0u);
    EXPECT_FALSE(h.resonanceGesture(CVNEqualizerGestureStateChanged, {0, 5}));
    EXPECT_EQ(f->resonance(), dragged);
}

TEST_F(Gestures, BasicModeLocksTheFrequencyOfBandsButNotOfCuts) {
    const auto band = add(CVNEqualizerFilterTypeParametric, 500, 0);
    const auto cut = add(CVNEqualizerFilterTypeHighPass, 100, 0);
    manager().setEqualizerControlsMode(1);
    settle();
    // In basic mode a band keeps its frequency, while a cut may still be moved but not widened.
    // The three answers are taken before the observer exists, so the reasons collected below come
    // from the drag.
    EXPECT_TRUE(control(band)->helper()->frequencyLockedOrBasicShowNotice(false));
    EXPECT_FALSE(control(cut)->helper()->frequencyLockedOrBasicShowNotice(false));
    EXPECT_TRUE(control(cut)->helper()->bandwidthLockedOrBasicShowNotice(false));
    QStringList reasons;
    // The block writes into the local list by reference; the token is declared after that list and
    // is destroyed before it.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNEqualizerControlHelperBasicModeNotification, nullptr,
        [&](const platform::Notification& n) { reasons << n.userInfo.value("reason").toString(); });
    const QPoint c = centre(band);
    // The first step, 5 points sideways, would settle the drag on frequency. The lock turns it
    // down there and announces the reason; the first announcement is the one checked.
    drag(c, {c + QPoint(5, 0), c + QPoint(15, 0)});
    EXPECT_EQ(band->frequency(), 500);
    ASSERT_FALSE(reasons.isEmpty());
    EXPECT_EQ(reasons.front(), "EQ control frequency is locked in basic configuration mode.");
}

TEST_F(Gestures, ClickCountsGoOnBeyondTwo) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    const QPoint c = centre(f);
    quint64 t = 100000;
    // Clicks start 100 ms apart, close enough to belong together, and each is released after 10
    // ms.
    const auto click = [&](bool withDoubleClickEvent) {
        send(QEvent::MouseButtonPress, c, t);
        // The double click event shares its stamp with the press before it and must not count as a
        // click of its own: after two calls the count is 2, not 3.
        if (withDoubleClickEvent)
            send(QEvent::MouseButtonDblClick, c, t);
        send(QEvent::MouseButtonRelease, c, t + 10);
        t += 100;
    };
    click(false);
    click(true);
    EXPECT_EQ(graph()->clickCount(), 2);
    EXPECT_TRUE(f->bypass()) << "a double click toggles";
    // The third and fourth clicks come without a double click event, so the count has to come from
    // the presses and their times. Bypass goes on at 2, stays on at 3 and goes off at 4.
    click(false);
    EXPECT_EQ(graph()->clickCount(), 3);
    EXPECT_TRUE(f->bypass()) << "a triple click counts as one tap";
    click(false);
    EXPECT_EQ(graph()->clickCount(), 4);
    EXPECT_FALSE(f->bypass()) << "a quadruple click as two";
    t += 10000;
    click(false);
    EXPECT_EQ(graph()->clickCount(), 1) << "a late press starts over";
}

TEST_F(Gestures, ClicksIntoEmptySpaceDeselectAndADoubleClickAddsAFilterThere) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    ASSERT_EQ(manager().selectedControl(), control(f));
    // A place away from the filter at 1000 Hz and 3 dB, so that neither click touches its control.
    const QPoint empty(100, 60);
    QTest::mouseClick(graph(), Qt::LeftButton, {}, empty);
    settle();
    EXPECT_EQ(manager().selectedControl(), nullptr);
    QTest::mouseDClick(graph(), Qt::LeftButton, {}, empty);
    QTest::mouseRelease(graph(), Qt::LeftButton, {}, empty);
    settle();
    ASSERT_EQ(eq->equalizerFilters().size(), 2);
    // The new filter is expected at the front of the list. Its frequency comes from x = 100 and
    // its gain from y = 60 of the click.
    const auto added = eq->equalizerFilters().front();
    EXPECT_NEAR(added->frequency(), geometry()->frequencyForPoint(100), 0.01);
    EXPECT_NEAR(added->gain(), geometry()->gainForPoint(60), 0.01);
    EXPECT_EQ(manager().selectedControl(), control(added));
}

TEST_F(Gestures, TheReadoutFollowsTheDraggedFilterOrThePointer) {
    const auto f = add(CVNEqualizerFilterTypeLowPass, 1000, 0);
    const QPoint c = centre(f);
    QTest::mousePress(graph(), Qt::LeftButton, {}, c);
    QTest::mouseMove(graph(), c + QPoint(10, 40));
    settle();
    // The move goes 40 points down and 10 sideways, yet it still moves the frequency because a low
    // pass has no gain. The readout must equal the filter's frequency exactly, not the one under
    // the pointer.
    EXPECT_EQ(manager().cursorPositionFrequency(), f->frequency());
    EXPECT_NEAR(manager().cursorPositionGain(), geometry()->gainForPoint(c.y() + 40), 1e-9)
        << "a cut filter has no gain: the pointer's";
    QTest::mouseRelease(graph(), Qt::LeftButton, {}, c + QPoint(10, 40));
    const QPointF leftOfGraph = graph()->mapTo(graph()->window(), QPointF(-20, 100));
    // The button is up again, so the readout follows the pointer. Its place 20 points left of the
    // graph is passed in window coordinates, and the frequency stops at 20 Hz.
    graph()->mouseMoved(leftOfGraph);
    EXPECT_EQ(manager().cursorPositionFrequency(), 20);
}

TEST_F(Gestures, KeysStepTheFocusedFilter) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    deselect();
    CVNMacEqualizerHandle* handle = control(f)->centerHandle();
    // One key press does two things: it selects the control and already makes the step.
    QTest::keyClick(handle, Qt::Key_Right);
    settle();
    EXPECT_EQ(manager().selectedControl(), control(f)) << "the key selects first";
    EXPECT_EQ(f->frequency(), 1100);
    // Back to the start value, because the steps differ by direction: from 1000 Hz, right goes to
    // 1100 and left to 950. From 0 dB, up gives +1 and down gives -4.
    f->setFrequency(1000);
    QTest::keyClick(handle, Qt::Key_Left);
    EXPECT_EQ(f->frequency(), 950);
    QTest::keyClick(handle, Qt::Key_Up);
    EXPECT_EQ(f->gain(), 1);
    f->setGain(0);
    QTest::keyClick(handle, Qt::Key_Down);
    EXPECT_EQ(f->gain(), -4);
    const double resonance = f->resonance();
    QTest::keyClick(handle, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(f->resonance(), resonance) << "a parametric filter has no resonance";
    // At the lower end of the range another step down must leave the gain exactly on the limit.
    f->setGain(f->gainRange().min);
    QTest::keyClick(handle, Qt::Key_Down);
    EXPECT_EQ(f->gain(), f->gainRange().min);
    const double width = f->bandwidthHz();
    QTest::keyClick(handle, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_GT(f->bandwidthHz(), width);
}

TEST_F(Gestures, SpaceSelectsAndDeleteRemovesTheFilter) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    deselect();
    CVNMacEqualizerHandle* handle = control(f)->centerHandle();
    QTest::keyClick(handle, Qt::Key_Space);
    settle();
    EXPECT_EQ(manager().selectedControl(), control(f));
    // The filter leaves the controller and its control leaves the manager, so the handle isn't
    // used after this. The local shared pointer keeps the filter object itself alive.
    QTest::keyClick(handle, Qt::Key_Backspace);
    settle();
    EXPECT_TRUE(eq->equalizerFilters().isEmpty());
    EXPECT_TRUE(manager().equalizerControls().isEmpty());
}
