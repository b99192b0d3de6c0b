/*
 * Checks where an equalizer control puts its handles, edges and gain area, and how visible each of
 * them is. Tests add filters through the fixture, change them, let the graph settle and then read
 * the layout kept by the control's helper. That layout is read through a reference, so one
 * variable shows the state before and after a change. Expected values are fixed numbers or come
 * from the graph's own geometry, and one test compares a text line per combination of type, bypass
 * and gain with a stored list.
 */
#include "EqualizerGraphTestSupport.h"

#include "ui/equalizer/CVNEqualizerHandleImages.h"

#include <QElapsedTimer>

using namespace eqgraph;

namespace {

struct Layout : GraphFixture {
    // The 0 dB line of the graph.
    double y0() const { return geometry()->pointForGain(0); }
    // Returns a reference into the helper, not a copy. Tests keep it across later changes and
    // expect new values in it, so the helper has to update this same object in place.
    const CVNEqualizerControlHelper::Layout& layoutOf(const std::shared_ptr<CVNEqualizerFilter>& f) const {
        return control(f)->helper()->layout();
    }
};

// One fixed decimal keeps the text stable against tiny rounding differences: QRectF(0.5, 0, 22,
// 22) becomes "0.5,0.0,22.0,22.0".
QString r(const QRectF& rect) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x(), 0, 'f', 1)
        .arg(rect.y(), 0, 'f', 1)
        .arg(rect.width(), 0, 'f', 1)
        .arg(rect.height(), 0, 'f', 1);
}

// Positions, sizes and alphas of one layout, as one line.
QString summary(const CVNEqualizerControlHelper::Layout& l) {
    // Each arg() call fills the lowest numbers still open, so the order of the calls has to follow
    // the numbering. The first call takes four strings and fills %1 to %4 at once, then the gain
    // area's alpha becomes %5, and so on up to %14.
    return QStringLiteral("frame %1 body %2 centre %3 gain %4/%5 res %6/%7 edge %8/%9 sides %10 %11/%12 line %13/%14")
        .arg(r(l.frame), r(l.bodyHandleFrame), r(l.centerHandleFrame), r(l.gainAreaFrame))
        .arg(l.gainAreaAlpha)
        .arg(r(l.resonanceHandleFrame))
        .arg(l.resonanceLineHandleAlpha)
        .arg(r(l.leftBandwidthEdgeFrame))
        .arg(l.leftBandwidthEdgeAlpha)
        .arg(r(l.leftHandleFrame), r(l.rightHandleFrame))
        .arg(l.leftRightHandleAlpha)
        .arg(r(l.bandwidthLineFrame))
        .arg(l.bandwidthLineAlpha);
}

} // namespace

TEST_F(Layout, ABypassedFilterShowsOnlyItsCentreHandle) {
    // A resonant shelf that is selected and has a gain, so that bypassing is what takes the alphas
    // below to 0.
    const auto f = add(CVNEqualizerFilterTypeResonantLowShelf, 500, 6);
    select(f);
    f->setBypass(true);
    settle();
    const auto& l = layoutOf(f);
    EXPECT_EQ(l.gainAreaAlpha, 0);
    EXPECT_EQ(l.resonanceLineHandleAlpha, 0);
    EXPECT_EQ(l.resonanceEdgeAlpha, 0);
    EXPECT_EQ(l.leftBandwidthEdgeAlpha, 0);
    EXPECT_EQ(l.rightBandwidthEdgeAlpha, 0);
    EXPECT_EQ(l.leftRightHandleAlpha, 0);
    EXPECT_EQ(l.bandwidthLineAlpha, 0);
    // Copies of a QImage share one cache key until one is modified, so equal keys mean the very
    // same image without comparing pixels.
    EXPECT_EQ(control(f)->helper()->centerHandleImage().cacheKey(),
              CVNEqualizerHandleImages::image("handle_eq_bypassed").cacheKey());
}

TEST_F(Layout, AnUnselectedBandShowsDimEdgesAndFoldsItsSideHandles) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 6);
    manager().setSelectedControl(nullptr); // an added filter comes selected
    settle();
    const auto& l = layoutOf(f);
    EXPECT_EQ(l.leftBandwidthEdgeAlpha, 0.6);
    EXPECT_EQ(l.rightBandwidthEdgeAlpha, 0.6);
    EXPECT_EQ(l.leftRightHandleAlpha, 0);
    // Folded, the 22-point side handles sit half a handle to either side of the centre handle's
    // position. With that handle at x, the left one covers x - 11 to x + 11 and the right one x +
    // 11 to x + 33.
    EXPECT_EQ(l.leftHandleFrame, QRectF(l.centerHandleFrame.x() - 11, 0, 22, 22));
    EXPECT_EQ(l.rightHandleFrame, QRectF(l.centerHandleFrame.x() + 11, 0, 22, 22));
    EXPECT_EQ(l.frame.y(), 0);
    EXPECT_EQ(l.frame.height(), 330) << "the control spans the graph's height";
    // The centre is given in the control's own coordinates, so the control's x is taken off. Its y
    // needs no such step because the frame starts at 0.
    EXPECT_EQ(l.centerHandleCenter,
              QPointF(geometry()->pointForFrequency(1000) - l.frame.x(), geometry()->pointForGain(6)));

    select(f);
    EXPECT_EQ(l.leftRightHandleAlpha, 1);
    EXPECT_EQ(l.leftHandleFrame, QRectF(0.5, 0, 22, 22));
    EXPECT_EQ(l.leftBandwidthEdgeAlpha, 1);
    EXPECT_EQ(l.leftBandwidthEdgeFrame.height(), 330) << "bar position 2 runs the edges the whole height";
    EXPECT_EQ(l.gainAreaAlpha, 0.5);
}

TEST_F(Layout, TheBarChangesSidesWithTheGainSign) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    const auto& l = layoutOf(f);
    // A raised gain puts the bar in the lower part. The middle of that part is the handle's
    // centre, and 11, half of its 22 points, leads to its top edge.
    EXPECT_EQ(l.bodyHandleFrame.y(), (330 + y0()) / 2 - 11) << "between the 0 dB line and the bottom";
    f->setGain(-3);
    settle();
    EXPECT_EQ(l.bodyHandleFrame.y(), y0() / 2 - 11) << "between the top and the 0 dB line";
    // The animation flag belongs to the change of side: going from 3 to -3 dB sets it, while going
    // from -3 to -4 dB stays on one side and clears it.
    EXPECT_TRUE(l.animateBodyHandleChange);
    f->setGain(-4);
    settle();
    EXPECT_FALSE(l.animateBodyHandleChange);
}

TEST_F(Layout, TheResonanceEdgeLiesOnTheFarSideOfTheZeroLine) {
    const auto f = add(CVNEqualizerFilterTypeResonantHighShelf, 3000, 6);
    select(f);
    const auto& l = layoutOf(f);
    // The lowest resonance has a handle length of 0, so the edge lies on the 0 dB line itself. The
    // highest one, 5.0, moves it by a third of the inner height.
    f->setResonance(0.05);
    settle();
    EXPECT_DOUBLE_EQ(l.resonanceEdgeCenter.y(), y0());
    f->setResonance(5.0);
    settle();
    EXPECT_DOUBLE_EQ(l.resonanceEdgeCenter.y(), y0() + kInnerHeight / 3) << "below the line for a raised gain";
    EXPECT_EQ(l.resonanceHandleRotation, -90);
    f->setGain(-6);
    settle();
    EXPECT_DOUBLE_EQ(l.resonanceEdgeCenter.y(), y0() - kInnerHeight / 3);
    EXPECT_EQ(l.resonanceHandleRotation, 90);
    EXPECT_EQ(l.resonanceLineHandleAlpha, 1);
    f->setResonanceLocked(true);
    settle();
    EXPECT_EQ(l.resonanceLineHandleAlpha, 0) << "a locked resonance hides its handle";
}

TEST_F(Layout, HandleSizeFollowsTheLargestImage) {
    auto helper = CVNEqualizerControlHelper::controlHelperWithFilter(nullptr);
    QImage small(8, 8, QImage::Format_ARGB32);
    helper->setCenterHandleNormalImage(small);
    // An 8 × 8 image does not shrink the handle below 22 × 22 points.
    EXPECT_EQ(helper->handleSize(), QSizeF(22, 22));
    helper->setSideHandleImage(QImage(10, 30, QImage::Format_ARGB32));
    // Side images are also shown upright, so the longer side of the 10 × 30 image counts for both
    // width and height.
    EXPECT_EQ(helper->handleSize(), QSizeF(30, 30)) << "turned by 90° as well";
}

TEST_F(Layout, SettingTheSameFilterAgainDoesNotLayOut) {
    // Stands in for the control and counts layout passes. The bounds are fixed, and the other
    // notifications are ignored.
    struct Counter : CVNEqualizerControlHelperDelegate {
        int layouts = 0;
        void eqControlHelperNotifyValueChange(uint32_t) override {}
        void eqControlHelperSetNeedsLayout() override {}
        QRectF eqControlHelperSuperviewBounds() override { return {0, 0, 600, 330}; }
        void eqControlHelperPositionSubviewsAnimated(bool) override { ++layouts; }
        void eqControlHelperUpdateImages() override {}
        void eqControlHelperUpdateHandleHiglighting() override {}
        void eqControlHelperUpdateCenterHandleImage() override {}
        void eqControlHelperSetSelected(bool) override {}
        void eqControlHelperDelete() override {}
    } counter;
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    auto helper = std::make_shared<CVNEqualizerControlHelper>();
    // The delegate has to be set before the filter, or the first layout would go uncounted.
    helper->setDelegate(&counter);
    helper->setFilter(f);
    EXPECT_EQ(counter.layouts, 1);
    helper->setFilter(f);
    EXPECT_EQ(counter.layouts, 1);
    // Takes the pointer to the local counter out of the helper before both go out of scope.
    helper->setDelegate(nullptr);
}

// Every type, selected or bypassed, with a raised or lowered gain, at 1000 Hz and one octave.
TEST_F(Layout, LayoutsOfEveryTypeAsNumbers) {
    QStringList lines;
    // Walks the type values as consecutive integers. Each type gives four lines, with the gain
    // changing fastest and the bypass state next, and the stored lines have to follow this order.
    for (int type = CVNEqualizerFilterTypeParametric; type <= CVNEqualizerFilterTypeResonantHighShelf; ++type)
        for (bool bypassed : {false, true})
            for (double gain : {6.0, -6.0}) {
                const auto f = add(type, 1000, gain);
                ASSERT_TRUE(f);
                select(f);
                f->setBypass(bypassed);
                settle();
                lines << QStringLiteral("%1 %2 %3: %4")
                             .arg(type)
                             .arg(bypassed ? "byp" : "sel")
                             .arg(gain)
                             .arg(summary(layoutOf(f)));
                // Removing the filter leaves the graph empty again, so each line describes a
                // control that is alone.
                eq->equalizerFilterRemove(f);
                settle();
            }
    const QStringList expected = {
#include "EqualizerControlLayoutGoldens.inc"
    };
    // On a mismatch the message prints every actual line, which shows the whole set and not just
    // the first difference.
    EXPECT_EQ(lines, expected) << lines.join("\n").toStdString();
}

TEST_F(Layout, OnlyASelectedControlOffersToolTipsOnItsHandles) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    CVNMacEqualizerControl* c = control(f);
    // The rebuild follows the last layout after a pause.
    QElapsedTimer waited;
    // The wait ends as soon as the left handle has its tip, and after ten seconds at the latest.
    waited.start();
    while (c->leftHandleToolTip() == CVNMacEqualizerControl::kToolTipNotFound && waited.elapsed() < 10000)
        settle();
    ASSERT_NE(c->leftHandleToolTip(), CVNMacEqualizerControl::kToolTipNotFound);
    EXPECT_EQ(c->resonanceHandleToolTip(), CVNMacEqualizerControl::kToolTipNotFound) << "no resonance";
    const auto& l = layoutOf(f);
    // The side handle's frame is relative to the body handle and the body's to the control, so
    // both origins are added to reach a point in the graph.
    const QPointF leftCentre = l.frame.topLeft() + l.bodyHandleFrame.topLeft() + l.leftHandleFrame.center();
    EXPECT_TRUE(c->toolTipAtPoint(leftCentre).contains("bandwidth"));
    EXPECT_TRUE(c->toolTipAtPoint(QPointF(2, 2)).isEmpty());
    manager().setSelectedControl(nullptr);
    settle();
    // Calls the timer's handler directly, so the rebuild happens now and not after the pause.
    c->toolTipUpdateTimerExpired();
    EXPECT_EQ(c->leftHandleToolTip(), CVNMacEqualizerControl::kToolTipNotFound);
    EXPECT_TRUE(c->toolTipAtPoint(leftCentre).isEmpty());
}

TEST_F(Layout, ResizingTheGraphResamplesTheCurve) {
    add(CVNEqualizerFilterTypeParametric, 1000, 3);
    // Sampling is part of drawing, so grab() is needed to force a paint before the count is read.
    // At one sample per 4 points, 600 points give 150 and 800 give 200.
    graph()->grab();
    EXPECT_EQ(geometry()->numberOfFrequencies(), 150u);
    host->resize(800, 330);
    settle();
    EXPECT_EQ(geometry()->graphSize(), QSizeF(800, 330));
    graph()->grab();
    EXPECT_EQ(geometry()->numberOfFrequencies(), 200u);
    for (CVNMacEqualizerControl* c : manager().equalizerControls())
        EXPECT_EQ(c->geometry(), graph()->rect()) << "the controls cover the graph";
}
