/*
 * Drives the gain and pan knobs the way a user does, with synthetic mouse drags, key presses and
 * menu actions, and then reads the value back. The geometry helpers turn a wanted value into a
 * point on the dial, so that a drag can be written in decibels or pan units. Where a knob is bound
 * to a model, a menu action only queues the write, and the main queue has to be drained before the
 * model and the knob show it.
 */
#include "platform/foundation/DispatchQueue.h"
#include "support/TestObjects.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "ui/marks/PanKnobSlider.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Where the knob's angle dragging starts and how far it reaches (the dial's fixed usable arc).
constexpr double kAngleStart = kPi / 4 + 0.3;
// The arc is three quarters of a turn less 0.3 radians at both ends, so it runs from pi/4 + 0.3 to
// 7pi/4 - 0.3.
constexpr double kAngleRange = 3 * kPi / 2 - 0.6;

// The point on the dial, 20 points from the centre, that angle dragging reads as the value.
QPointF pointForValue(const VelloraKnobSlider& knob, double value) {
    // The value's share of the range: 0 dB between -96 and 24 is 96 / 120 = 0.8.
    const double percent = (value - knob.minValue()) / (knob.maxValue() - knob.minValue());
    // The quarter turn taken off puts the middle of the range at the top. For a share of 0.5 the
    // angle is pi/2, which gives the point (25, 5); a share of 0 gives about (7.3, 34.3), at the
    // lower left, since y grows downwards.
    const double angle = kAngleStart + percent * kAngleRange - kPi / 2;
    return {25 - 20 * std::cos(angle), 25 - 20 * std::sin(angle)};
}

// Qt reports the buttons still held after the event, so a release carries none. sendEvent()
// delivers at once, and the knob has handled the event when this returns.
void mouse(QWidget& w, QEvent::Type type, const QPointF& at) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// The press lands on the minimum's point whatever the knob shows, so a drag takes the same route
// in each case.
void dragTo(VelloraKnobSlider& knob, double value) {
    mouse(knob, QEvent::MouseButtonPress, pointForValue(knob, knob.minValue()));
    mouse(knob, QEvent::MouseMove, pointForValue(knob, value));
    mouse(knob, QEvent::MouseButtonRelease, pointForValue(knob, value));
}

// Titles must match exactly. No match gives null, and the tests trigger the result directly, so
// they need a title that the menu really has.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

} // namespace

TEST(GainAndPanKnobs, DragsSnapToZeroDecibelsAndToTheCentre) {
    GainKnobSlider gain;
    gain.setMinValue(-96);
    gain.setMaxValue(24);
    PanKnobSlider pan(nullptr, nullptr);
    struct Case {
        VelloraKnobSlider* knob;
        double dragged, result;
    };
    // Gain snaps to 0 from 1.4 dB away but not from 1.6, and pan from 0.05 but not from 0.06. The
    // rows beyond the snap zone show that other values pass unchanged on both sides of zero.
    const Case cases[] = {
        {&gain, 1.4, 0.0}, {&gain, -1.4, 0.0}, {&gain, 1.6, 1.6},  {&gain, -1.6, -1.6}, {&gain, -30, -30},
        {&pan, 0.05, 0.0}, {&pan, -0.05, 0.0}, {&pan, 0.06, 0.06}, {&pan, -0.5, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dragged);
        dragTo(*c.knob, c.dragged);
        // The value went through sine and cosine and back to an angle, so it is compared with a
        // tolerance.
        EXPECT_NEAR(c.knob->doubleValue(), c.result, 1e-6);
    }
}

TEST(GainAndPanKnobs, ZeroDecibelsKeepsItsAngleWhateverTheRange) {
    GainKnobSlider gain;
    EXPECT_DOUBLE_EQ(gain.cell().gapArcSize(), 3 * kPi / 4);
    // Empty during the first round, which has nothing to compare with; after that each range is
    // checked against the one before.
    std::optional<double> angle;
    for (const auto& [min, max] : {std::pair{-96.0, 24.0}, {-48.0, 24.0}, {-24.0, 12.0}, {-6.0, 6.0}}) {
        SCOPED_TRACE(min);
        gain.setMinValue(min);
        gain.setMaxValue(max);
        // Zero lies at 96 / 120 = 0.8 of the first range but at 6 / 12 = 0.5 of the last. The
        // cell's rotation has to make up the difference, so the sum is compared and not the bare
        // angle.
        const double drawn = gain.cell().valueToRadians(0, min, max) + gain.cell().rotation();
        if (angle) {
            EXPECT_NEAR(drawn, *angle, 1e-9);
        }
        angle = drawn;
    }
}

TEST(GainAndPanKnobs, AFocusedKnobStepsByTicksAndByTheAltStep) {
    QWidget window;
    auto* gain = new GainKnobSlider(&window);
    gain->setMinValue(-96);
    gain->setMaxValue(24);
    gain->awakeFromNib(); // 21 ticks: 6 dB apart
    auto* pan = new PanKnobSlider(&window, nullptr);
    pan->move(60, 0);
    window.show();
    struct Step {
        VelloraKnobSlider* knob;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double result;
    };
    // The steps build on each other and their order matters: the gain goes 0, 6, 7, 6, 0, -6. With
    // Alt the gain moves by 1 dB and the pan by 0.1, and Left lowers the value just as Down does.
    const Step steps[] = {
        {gain, Qt::Key_Up, Qt::NoModifier, 6},      {gain, Qt::Key_Up, Qt::AltModifier, 7},
        {gain, Qt::Key_Down, Qt::AltModifier, 6},   {gain, Qt::Key_Left, Qt::NoModifier, 0},
        {gain, Qt::Key_Down, Qt::NoModifier, -6},   {pan, Qt::Key_Right, Qt::AltModifier, 0.1},
        {pan, Qt::Key_Right, Qt::AltModifier, 0.2}, {pan, Qt::Key_Left, Qt::AltModifier, 0.1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.result);
        s.knob->setFocus();
        QTest::keyClick(s.knob, s.key, s.modifiers);
        EXPECT_NEAR(s.knob->doubleValue(), s.result, 1e-9);
    }
}

TEST(GainAndPanKnobs, MenusSetPresetValuesThroughTheBinding) {
    GainKnobSlider gain;
    gain.setMinValue(-96);
    gain.setMaxValue(24);
    QMenu* menu = gain.menuForEvent();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* a : menu->actions())
        titles.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles, (QStringList{"+12.0dB", "+6.0dB", "+3.0dB", "0.0dB", "-3.0dB", "-6.0dB", "-12.0dB", "-24.0dB",
                                   "-48.0dB", "Muted", "-", "Set Gain..."}));
    actionTitled(menu, QStringLiteral("-6.0dB"))->trigger();
    EXPECT_DOUBLE_EQ(gain.doubleValue(), -6);

    // Bound, "Right" writes at the key path on the main queue and the knob follows the model.
    PanKnobSlider pan(nullptr, nullptr);
    auto model = std::make_shared<vtest::Person>();
    ASSERT_TRUE(pan.bind(QStringLiteral("value"), model, QStringLiteral("score")));
    actionTitled(pan.menuForEvent(), QStringLiteral("Right"))->trigger();
    // The model is still at 0 because the bound write is waiting on the main queue; the drain
    // below carries it out.
    EXPECT_DOUBLE_EQ(model->score(), 0.0);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_DOUBLE_EQ(model->score(), 1.0);
    EXPECT_DOUBLE_EQ(pan.doubleValue(), 1.0);
    pan.unbind(QStringLiteral("value"));
    actionTitled(pan.menuForEvent(), QStringLiteral("Left"))->trigger();
    EXPECT_DOUBLE_EQ(pan.doubleValue(), -1.0) << "unbound it keeps the value itself";
    actionTitled(pan.menuForEvent(), QStringLiteral("Center"))->trigger();
    EXPECT_DOUBLE_EQ(pan.doubleValue(), 0.0);

    // The sheets edit the knob's own parameter.
    gain.setGainKeyPath(QStringLiteral("inputGainPlaybackParams.lineGainDb"));
    EXPECT_EQ(gain.makeGainSheet()->gainKeyPath(), QStringLiteral("inputGainPlaybackParams.lineGainDb"));
    pan.setPanKeyPath(QStringLiteral("mediaPanPlaybackParams.filePan"));
    EXPECT_EQ(pan.makePanSheet()->panKeyPath(), QStringLiteral("mediaPanPlaybackParams.filePan"));
}

TEST(GainAndPanKnobs, PanModesShowOnceAndFollowTheBinding) {
    PanKnobSlider pan(nullptr, nullptr);
    // The menu is fetched once and looked at again after the switches, so the modes have to be
    // added to and removed from this same object.
    QMenu* menu = pan.menuForEvent();
    const int plain = int(menu->actions().size());
    pan.setShowEffects(true);
    // The repeated call must not add the entries a second time.
    pan.setShowEffects(true);
    EXPECT_EQ(menu->actions().size(), plain + 4) << "a separator and three modes, once";
    EXPECT_TRUE(menu->actions().at(plain)->isSeparator());
    EXPECT_EQ(menu->actions().at(plain + 3)->text(), QStringLiteral("Pan"));
    EXPECT_TRUE(menu->actions().at(plain + 1)->isChecked());
    pan.setShowEffects(false);
    pan.setShowEffects(false);
    EXPECT_EQ(menu->actions().size(), plain);

    auto model = std::make_shared<vtest::Person>();
    // Set before binding, so the knob has to take over the model's 1 while it binds, with no drain
    // in between.
    model->setAge(1);
    ASSERT_TRUE(pan.bind(QStringLiteral("panMode"), model, QStringLiteral("age")));
    EXPECT_EQ(pan.panMode(), 1);
    // The mode items work although the modes are hidden from the menu at this point.
    pan.panModeMenuItems().at(2)->trigger();
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(model->age(), 2);
    EXPECT_EQ(pan.panMode(), 2);
    EXPECT_TRUE(pan.panModeMenuItems().at(2)->isChecked());
    EXPECT_FALSE(pan.panModeMenuItems().at(1)->isChecked());
    pan.setNilValueForKey(QStringLiteral("panMode"));
    EXPECT_EQ(pan.panMode(), 0);
    EXPECT_TRUE(pan.exposedBindings().contains(QStringLiteral("panMode")));
}
