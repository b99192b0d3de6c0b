/*
 * Exercises the manager that keeps one control per filter, picks the frequency of new filters and
 * tracks the selection. The fixture supplies the equalizer, the graph and its window; tests change
 * filters or selection and then compare the manager's list and selected control with the filters.
 * Placement is checked in points, because free space is measured on the logarithmic axis. The
 * gesture recognizer and the thumbnail image are tested on their own, without that fixture.
 */
#include "EqualizerGraphTestSupport.h"

#include "ui/equalizer/CVNMacEqualizerGestureRecognizer.h"
#include "ui/equalizer/CVNMacEqualizerHandle.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <cmath>

using namespace eqgraph;

namespace {

struct Manager : GraphFixture {
    double middleFrequency() const { return geometry()->frequencyForPoint(300); }
    std::shared_ptr<CVNEqualizerFilter> addDefault(int type) {
        // The add call's result is not used here, so the new filter is found by comparing the list
        // before and after. Filters have no fixed place in the list, and null means that nothing
        // was added.
        const auto before = eq->equalizerFilters();
        // A frequency of 0 asks the manager to choose one. The gain of 7 is then replaced, which
        // the caller sees as 1 dB.
        manager().equalizerControlAddWithType(type, 0, 7);
        settle();
        for (const auto& f : eq->equalizerFilters())
            if (!before.contains(f))
                return f;
        return nullptr;
    }
};

} // namespace

TEST_F(Manager, TheFirstFilterLandsByItsType) {
    struct Case {
        int type;
        double frequency;
    };
    // On an empty graph the pass and shelf types go to fixed frequencies near their end of the
    // axis. A parametric band goes to the middle of the logarithmic axis, the geometric mean of 20
    // and 22040 Hz, about 664 Hz.
    const Case cases[] = {{CVNEqualizerFilterTypeLowPass, 7040},
                          {CVNEqualizerFilterTypeHighShelf, 7040},
                          {CVNEqualizerFilterTypeHighPass, 110},
                          {CVNEqualizerFilterTypeLowShelf, 110},
                          {CVNEqualizerFilterTypeParametric, std::sqrt(20.0 * 22040.0)}};
    for (const Case& c : cases) {
        const auto f = addDefault(c.type);
        ASSERT_TRUE(f) << c.type;
        EXPECT_NEAR(f->frequency(), c.frequency, 1e-6 * c.frequency) << c.type;
        // Types without a gain, such as the low pass, report 0 and not the 1 dB.
        EXPECT_EQ(f->gain(), f->gainSupported() ? 1.0 : 0.0) << "a chosen frequency gets 1 dB";
        // The next case needs an empty graph again, because filters already present change where a
        // new one lands.
        eq->equalizerFilterRemove(f);
        settle();
    }
}

TEST_F(Manager, AGivenFrequencyKeepsItsGain) {
    manager().equalizerControlAddWithType(CVNEqualizerFilterTypeParametric, 2500, -5);
    settle();
    ASSERT_EQ(eq->equalizerFilters().size(), 1);
    EXPECT_EQ(eq->equalizerFilters()[0]->frequency(), 2500);
    EXPECT_EQ(eq->equalizerFilters()[0]->gain(), -5);
}

TEST_F(Manager, NewBandsLandInTheWidestFreeStretch) {
    add(CVNEqualizerFilterTypeParametric, 200, 0);
    add(CVNEqualizerFilterTypeParametric, 400, 0);
    // Free: 20–200, 200–400 and 400–22040 Hz; the last is widest on the log axis.
    const double x = geometry()->pointForFrequency(manager().defaultFrequencyForType(CVNEqualizerFilterTypeParametric));
    // The stretches span about 3.3, 1 and 5.8 octaves. 400 Hz lies near point 257 and the right
    // edge is at 600, so the new band lands near point 428.
    EXPECT_NEAR(x, (geometry()->pointForFrequency(400) + 600) / 2, 1e-6);
}

TEST_F(Manager, NothingLandsAboveALastLowPassOrBelowAFirstHighPass) {
    add(CVNEqualizerFilterTypeHighPass, 300, 0);
    add(CVNEqualizerFilterTypeLowPass, 2000, 0);
    // The band goes between the two filters although that stretch is the narrowest: about 2.7
    // octaves, against 3.9 below 300 Hz and 3.5 above 2000 Hz. Width alone would have chosen the
    // part below the high pass.
    const double f = manager().defaultFrequencyForType(CVNEqualizerFilterTypeParametric);
    EXPECT_GT(f, 300);
    EXPECT_LT(f, 2000);
    EXPECT_NEAR(geometry()->pointForFrequency(f),
                (geometry()->pointForFrequency(300) + geometry()->pointForFrequency(2000)) / 2, 1e-6);
    // The end types take the stretch beside the last or first filter.
    EXPECT_NEAR(geometry()->pointForFrequency(manager().defaultFrequencyForType(CVNEqualizerFilterTypeHighShelf)),
                (geometry()->pointForFrequency(2000) + 600) / 2, 1e-6);
    EXPECT_NEAR(geometry()->pointForFrequency(manager().defaultFrequencyForType(CVNEqualizerFilterTypeLowShelf)),
                geometry()->pointForFrequency(300) / 2, 1e-6);
}

TEST_F(Manager, DeletingTheSelectedControlSelectsTheOneAfterIt) {
    const auto a = add(CVNEqualizerFilterTypeParametric, 100, 0);
    const auto b = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    const auto c = add(CVNEqualizerFilterTypeParametric, 10000, 0);
    select(b);
    eq->equalizerFilterRemove(b);
    settle();
    EXPECT_EQ(manager().selectedControl(), control(c));
    EXPECT_TRUE(control(c)->equalizerControlSelected());
    EXPECT_EQ(manager().equalizerControls().size(), 2);
    // The selected control is now the last in the list. The selection becomes empty and does not
    // fall back to a, which is still there.
    eq->equalizerFilterRemove(c);
    settle();
    EXPECT_EQ(manager().selectedControl(), nullptr) << "the last one has no follower";
    select(a);
    eq->equalizerFilterRemove(a);
    settle();
    EXPECT_EQ(manager().selectedControl(), nullptr);
    EXPECT_TRUE(manager().equalizerControls().isEmpty());
}

TEST_F(Manager, AWholeListReplacementSelectsNothing) {
    add(CVNEqualizerFilterTypeParametric, 100, 0);
    add(CVNEqualizerFilterTypeParametric, 1000, 0);
    ASSERT_NE(manager().selectedControl(), nullptr);
    const auto other = CVNEqualizerData::createInContext(context);
    // Swaps all filters at once. The two bands stay in the old data object, which is put back
    // further down.
    eq->setEqualizerData(other);
    settle();
    EXPECT_TRUE(manager().equalizerControls().isEmpty());
    const auto added = add(CVNEqualizerFilterTypeLowShelf, 200, 2);
    EXPECT_EQ(manager().selectedControl(), control(added)) << "a single addition selects again";
    eq->setEqualizerData(data);
    settle();
    EXPECT_EQ(manager().equalizerControls().size(), 2);
    // Two filters arrive together here, so neither gets the selection that a single added filter
    // would get.
    EXPECT_EQ(manager().selectedControl(), nullptr);
    for (CVNMacEqualizerControl* c : manager().equalizerControls())
        EXPECT_FALSE(c->equalizerControlSelected());
}

TEST_F(Manager, ControlsFollowTheFilterOrderAndAppearOnce) {
    add(CVNEqualizerFilterTypeParametric, 1000, 0);
    add(CVNEqualizerFilterTypeParametric, 100, 0);
    // Added with the higher frequency first. The test takes whatever order the equalizer reports
    // and only asks that the controls match it index by index.
    const auto filters = eq->equalizerFilters();
    const auto controls = manager().equalizerControls();
    ASSERT_EQ(controls.size(), 2);
    EXPECT_EQ(controls[0]->helper()->filter(), filters[0]);
    EXPECT_EQ(controls[1]->helper()->filter(), filters[1]);
    // Announcing the controls again must not create a second control for a filter that already has
    // one.
    manager().controlsWillAppear();
    EXPECT_EQ(manager().equalizerControls().size(), 2);
    manager().setDataSource(eq);
    EXPECT_EQ(manager().equalizerControls().size(), 2) << "the same data source keeps the controls";
}

TEST_F(Manager, SteppingTheSelectionWrapsThroughNothing) {
    const auto a = add(CVNEqualizerFilterTypeParametric, 100, 0);
    const auto b = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    manager().setSelectedControl(nullptr);
    // No selection counts as one stop in the cycle: none, a, b, none. Stepping back from none
    // therefore reaches the last control.
    manager().selectControlNext(true);
    EXPECT_EQ(manager().selectedControl(), control(a));
    manager().selectControlNext(true);
    EXPECT_EQ(manager().selectedControl(), control(b));
    manager().selectControlNext(true);
    EXPECT_EQ(manager().selectedControl(), nullptr);
    manager().selectControlNext(false);
    EXPECT_EQ(manager().selectedControl(), control(b));
}

TEST_F(Manager, AFilterChangeRedrawsWithoutNewControls) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    // The plain pointer is kept to show that the gain change updates the existing control and does
    // not replace it.
    CVNMacEqualizerControl* before = control(f);
    f->setGain(4);
    settle();
    EXPECT_EQ(control(f), before);
    // The curve is the equalizer's own response.
    QImage image(600, 330, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Drawing fills the response bins, so it has to come before they are read below.
    geometry()->drawCurve(painter, false);
    painter.end();
    const AudioUnitFrequencyResponseBin* bins = geometry()->responseBins();
    ASSERT_EQ(geometry()->numberOfFrequencies(), 150u);
    for (size_t i = 0; i < 150; i += 7)
        EXPECT_NEAR(bins[i].mMagnitude, f->frequencyResponse(bins[i].mFrequency), 1e-9);
}

TEST(GestureRecognizer, ReportsItsStatesToItsTarget) {
    QObject target;
    QStringList reports;
    CVNMacEqualizerGestureRecognizer recognizer(&target, [&](QObject* t, CVNMacEqualizerGestureRecognizer& r) {
        EXPECT_EQ(t, &target);
        reports
            << QStringLiteral("%1 %2").arg(CVNMacEqualizerGestureRecognizer::stateToString(r.state())).arg(r.scale());
    });
    // A press reports "began" and a drag cancels it. The second press begins again, and the
    // magnification first cancels that press and then reports its own end with a scale of 1 +
    // 0.25, which makes five reports in all.
    recognizer.mouseDown(QPointF(10, 10));
    recognizer.mouseDragged(QPointF(20, 10));
    EXPECT_EQ(recognizer.location(), QPointF(20, 10));
    recognizer.mouseDown(QPointF(30, 10));
    recognizer.magnify(QPointF(30, 10), 0.25);
    EXPECT_EQ(reports, (QStringList{"began 1", "cancelled 1", "began 1", "cancelled 1", "ended 1.25"}));
    // After the final report the recognizer is back at scale 1 and in the possible state, ready
    // for the next gesture.
    EXPECT_EQ(recognizer.scale(), 1.0);
    EXPECT_EQ(recognizer.state(), CVNEqualizerGestureStatePossible);
    // A number outside the known states gives an empty string.
    EXPECT_EQ(CVNMacEqualizerGestureRecognizer::stateToString(9), QString());
}

TEST_F(Manager, APinchOnTheGraphResizesTheSelectedBand) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    const double width = f->bandwidthHz();
    const QPointF at(graph()->mapTo(graph()->window(), QPointF(centre(f))));
    // The zoom value is the change in scale, so 0.5 stands for a factor of 1.5 on the bandwidth.
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                             graph()->mapToGlobal(at), 0.5, {}, {});
    QApplication::sendEvent(graph(), &zoom);
    settle();
    EXPECT_NEAR(f->bandwidthHz(), width * 1.5, 1e-9 * width);
    QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                            graph()->mapToGlobal(at), 0, {}, {});
    QApplication::sendEvent(graph(), &end);
    // The end event has to clear the record of the running gesture, or the body would still count
    // as being pinched.
    EXPECT_EQ(control(f)->helper()->bodyGestureRecognized(), 0u);
}

TEST_F(Manager, SelectingGivesTheCentreHandleTheFocus) {
    const auto a = add(CVNEqualizerFilterTypeParametric, 100, 0);
    const auto b = add(CVNEqualizerFilterTypeParametric, 1000, 0);
    // The application has a focus widget only while one of its windows is active, so the window is
    // activated before the focus is checked.
    host->activateWindow();
    QApplication::setActiveWindow(host.get());
    // b was added last and came selected, so this is a real change of selection.
    select(a);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(control(a)->centerHandle()));
    manager().setSelectedControl(nullptr);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(control(a)->centerHandle()))
        << "the last deselected keeps it";
    (void)b;
}

TEST(GraphThumbnail, ShowsTheGradientAndASolidCurve) {
    auto source = std::make_shared<FakeGraphSource>();
    const QImage image =
        CVNEqualizerGraphHelper::graphImageWithSize(QSizeF(320, 240), source, {QColor(255, 0, 0), QColor(0, 0, 255)});
    ASSERT_EQ(image.size(), QSize(320, 240));
    // Column 5 near the top and bottom rows lies away from the curve, so these pixels show the
    // gradient alone.
    EXPECT_GT(qRed(image.pixel(5, 1)), 200) << "first colour at the top";
    EXPECT_GT(qBlue(image.pixel(5, 238)), 200);
    const int y0 = 80; // 0 dB a third of the way down
    // Neither gradient colour contains green, so a high green value can only come from the white
    // curve.
    EXPECT_GT(qGreen(image.pixel(160, y0)), 200) << "the flat curve, solid and white, along the unity line";
}
