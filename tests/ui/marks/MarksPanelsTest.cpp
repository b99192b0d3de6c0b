/*
 * Drives the tempo and pitch wheel, the panels around it and the modal entry sheets through real
 * widgets, and checks what reaches the playback controller and the song. The first group of tests
 * uses a bare wheel; the later ones build a playback controller with a song, and the sheet tests
 * add a main window and a loop from 2 to 5 seconds. Changes travel both ways: a press, key or
 * typed text writes to the controller or song, and the widgets then follow the model. Much of that
 * arrives through the main loop, so tests wait with runMainLoopUntil or drainMain before they
 * compare. A song is present from setup but becomes the current item only when load() is called,
 * which lets a test start from the empty state.
 */
#include "playback/PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"
#include "ui/marks/BasicLoopPanelViewController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNMacScrollSliderViewController.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/JumpToPositionWindowController.h"
#include "ui/marks/MacLoopTrainerSettingsViewController.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "ui/marks/TempoPitchViewController.h"
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// ----- the wheel slider on its own

struct Wheel : ::testing::Test {
    // Built anew for each test, since gtest constructs the fixture per test. Value, default and
    // gesture state therefore never carry over from one test to the next.
    CVNMacScrollSliderViewController::Ptr wheel = CVNMacScrollSliderViewController::make();

    // The view gets a size and is shown before anything is measured, because the travel checks
    // compare the strip's width with the viewport's. Processing events lets the layout settle
    // first.
    void SetUp() override {
        QWidget* view = wheel->view();
        view->resize(400, 30);
        view->show();
        QApplication::processEvents();
    }
    // Range and precision together fix the strip's length, so events are processed once more after
    // both are set. A rounding of 0 leaves the value unrounded by default.
    void configure(const CVNRange& range, double precision, double rounding = 0) {
        wheel->setValueRange(range);
        wheel->setIndentPrecision(precision);
        wheel->setValueRounding(rounding);
        QApplication::processEvents();
    }
    // The setup shared by most wheel tests: -95 to 300 in whole percents, with buttons that step
    // by 5 and snap to multiples of 5. One percent is three points of strip, which the numbers in
    // those tests rely on.
    void tempo() {
        configure({-95, 300}, 1, 1);
        wheel->setIncrementValue(5);
        wheel->setIncrementValueButtonSnap(true);
    }
};

// Travel is (max - min) / precision * 3. For the tempo range that is 395 / 1 * 3 = 1185 points,
// for the second case 49.8 / 0.01 * 3 = 14940, and for the last 1 / 0.1 * 3 = 30.
TEST_F(Wheel, TravelIsThreePointsPerPrecisionStep) {
    struct Case {
        CVNRange range;
        double precision;
        double travel;
    };
    const Case cases[] = {{{-95, 300}, 1, 1185}, {{-24.9, 24.9}, 0.01, 14940}, {{0, 1}, 0.1, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.travel);
        configure(c.range, c.precision);
        EXPECT_NEAR(wheel->travelLength(), c.travel, 1e-6);
        // The value per point is a fraction of the whole range, not a value in the wheel's unit:
        // 1/1185 for the tempo range, although a point there is worth a third of a percent.
        EXPECT_NEAR(wheel->valuePerPoint(), 1.0 / c.travel, 1e-12);
        // The document must be wider than the viewport by just the travel, or the scroll bar could
        // not reach both ends. Widget widths are whole pixels, hence the tolerance of 1.
        EXPECT_NEAR(wheel->documentView()->width() - wheel->scrollView()->viewport()->width(), c.travel, 1.0);
        // Fully left shows the maximum, fully right the minimum.
        EXPECT_NEAR(wheel->valueToXPosition(c.range.max), 0, 1e-9);
        EXPECT_NEAR(wheel->valueToXPosition(c.range.min), c.travel, 1e-6);
    }
}

// A movement to the right lowers the x position and so raises the value, because the maximum sits
// at x 0. The result is rounded up when rising and down when falling: from 10.2, three points give
// 11.2 and then 12, while one point to the left gives 9.87 and then 9. A result that is already
// whole, as from 10 by 3 points, stays at 11.
TEST_F(Wheel, MappingRoundsInTheDirectionOfTheMovement) {
    tempo();
    struct Case {
        double from;
        double points; // strip movement to the right
        double result;
    };
    const Case cases[] = {{10.2, 3, 12}, {10.2, 1, 11}, {10.2, -1, 9}, {10, 3, 11},
                          {10, -3, 9},   {0, 15, 5},    {0, -15, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        SCOPED_TRACE(c.points);
        // The second argument of xPositionToValue carries only the direction and size of the
        // movement; the position already includes it. The strip moves right by c.points, so the
        // position shrinks by as much.
        const double position = wheel->valueToXPosition(c.from) - c.points;
        const double value = wheel->xPositionToValue(position, c.points);
        EXPECT_NEAR(value, c.result, 1e-9);
    }
    // Without a delta (the scroller dragged) the value is not rounded; a drag of 3 points changes it by 1.
    EXPECT_NEAR(wheel->xPositionToValue(wheel->valueToXPosition(10.2) - 3, 0), 11.2, 1e-9);
    // Not-a-number passes through the mapping instead of turning into an end of the range.
    EXPECT_TRUE(std::isnan(wheel->xPositionToValue(std::nan(""), 1)));
}

// With steps of 5 a quarter step is 1.25. From 11 a press down skips 10, only 1 away, and lands on
// 5, while from 12 it stops at 10, which is 2 away. The same holds upwards: from 14 the multiple
// 15 is too near, so the result is 20. The negative cases show that the rule mirrors below zero.
TEST_F(Wheel, StepButtonsSnapToMultiplesMoreThanAQuarterStepAway) {
    tempo();
    struct Case {
        double from;
        double up;
        double down;
    };
    const Case cases[] = {{10, 15, 5},     {11, 15, 5},    {12, 15, 10},   {14, 20, 10},
                          {-12, -10, -15}, {-11, -5, -15}, {-14, -10, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        wheel->setValue(c.from);
        wheel->incrementButtonPressed();
        EXPECT_DOUBLE_EQ(wheel->value(), c.up);
        // The value is set again because the press up has already moved it; both directions start
        // from the same number.
        wheel->setValue(c.from);
        wheel->decrementButtonPressed();
        EXPECT_DOUBLE_EQ(wheel->value(), c.down);
    }
    // Without snapping the step is simply added, so 11 becomes 16 and not 15.
    wheel->setIncrementValueButtonSnap(false);
    wheel->setValue(11);
    wheel->incrementButtonPressed();
    EXPECT_DOUBLE_EQ(wheel->value(), 16);
    // Clamped at the ends.
    wheel->setValue(298);
    // The plain step would give 303; the result stops at the range's maximum.
    wheel->incrementButtonPressed();
    EXPECT_DOUBLE_EQ(wheel->value(), 300);
}

// The wheel with the keyboard focus takes its keys before any window shortcut on them, and a screen reader reads
// and sets its value through the slider it is shown as.
TEST_F(Wheel, TheFocusedWheelTakesItsKeysAndScreenReadersReadAndSetItsValue) {
    tempo();
    // The formatter supplies the text that the screen reader gets further down, so 40 is read as
    // "40 %" there.
    wheel->setNumberFormatted([](double v) { return QString::number(v) + QStringLiteral(" %"); });
    QWidget* face = wheel->scrollingContentView();
    QWidget* window = face->window();
    int shortcutFired = 0;
    auto* up = new QAction(window);
    // These keys are among those the wheel handles too. Qt offers a key to the focused widget as a
    // shortcut override before it matches shortcuts, and a focused wheel has to claim it there for
    // the action to stay silent.
    up->setShortcuts({QKeySequence(Qt::Key_Up), QKeySequence(Qt::Key_Home), QKeySequence(Qt::Key_PageUp)});
    window->addAction(up);
    QObject::connect(up, &QAction::triggered, window, [&] { ++shortcutFired; });
    window->activateWindow();
    face->setFocus(Qt::TabFocusReason);
    // Activation and focus are granted through the event loop, so the focus is awaited. Without it
    // the keys below would not test the focused wheel.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return face->hasFocus(); }));
    ASSERT_TRUE(face->findChild<QWidget*>(QStringLiteral("wheelFocusRing")));
    EXPECT_TRUE(face->findChild<QWidget*>(QStringLiteral("wheelFocusRing"))->isVisible()) << "no focus ring";
    struct Step {
        Qt::Key key;
        double value;
    };
    wheel->setValue(12);
    // The steps build on each other, each starting where the last one ended. Up takes 12 to 15
    // because the arrows snap like the buttons, the page keys move by 25, which is five steps, and
    // End and Home go to 300 and -95. The arrow after each of those two proves that the value
    // stays inside the range.
    const Step steps[] = {{Qt::Key_Up, 15},       {Qt::Key_Right, 20},   {Qt::Key_Down, 15},   {Qt::Key_Left, 10},
                          {Qt::Key_PageUp, 35},   {Qt::Key_PageDown, 10}, {Qt::Key_End, 300},   {Qt::Key_Up, 300},
                          {Qt::Key_Home, -95},    {Qt::Key_Down, -95}};
    for (const Step& step : steps) {
        QTest::keyClick(face, step.key);
        EXPECT_DOUBLE_EQ(wheel->value(), step.value) << QKeySequence(step.key).toString().toStdString();
    }
    // Read before the wheel is disabled below, since from then on the wheel no longer claims the
    // keys.
    EXPECT_EQ(shortcutFired, 0) << "the window's shortcut took the wheel's key";

    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(face);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::Slider);
    QAccessibleValueInterface* value = reader->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), -95);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 300);
    // The step reported to assistive software is the increment value set in tempo(), not the
    // rounding of 1.
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 5);
    // Setting through the accessibility interface has to move the real wheel, so both sides are
    // read back.
    value->setCurrentValue(40);
    EXPECT_DOUBLE_EQ(wheel->value(), 40);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 40);
    EXPECT_EQ(reader->text(QAccessible::Value), QStringLiteral("40 %"));

    // Disabled, the wheel leaves the keys to the window and refuses values.
    wheel->setEnabled(false);
    QTest::keyClick(face, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(wheel->value(), 40);
    // The accessible setter is a second way in beside the keys and has to respect the disabled
    // state as well.
    value->setCurrentValue(60);
    EXPECT_DOUBLE_EQ(wheel->value(), 40);
    EXPECT_TRUE(reader->state().disabled);
}

// At an end of the range only the button that leads further out is disabled. The text colour
// depends on whether the value equals the default, and disabling everything overrides both.
TEST_F(Wheel, ButtonsStripAndColourFollowTheValue) {
    tempo();
    wheel->setValueDefault(0);
    wheel->setValue(300);
    EXPECT_FALSE(wheel->incrementButton()->isEnabled());
    EXPECT_TRUE(wheel->decrementButton()->isEnabled());
    EXPECT_EQ(wheel->scrollView()->horizontalScrollBar()->value(), 0); // the maximum scrolls fully left
    wheel->setValue(-100);                                             // below the range through the display path
    EXPECT_FALSE(wheel->decrementButton()->isEnabled());
    EXPECT_TRUE(wheel->incrementButton()->isEnabled());
    wheel->setValue(0);
    EXPECT_EQ(wheel->valueTextColor(), wheel->numberDefaultColor());
    // Even a difference of 0.0001 counts as not being the default. A value set directly is not
    // rounded to whole percents, or this one would become 0 and keep the default colour.
    wheel->setValue(0.0001);
    EXPECT_EQ(wheel->valueTextColor(), wheel->numberColor());
    // Takes the whole control away from the user: both buttons go off whatever the value is, the
    // text turns to its disabled colour and the strip fades to half opacity.
    wheel->setEnabled2(false);
    EXPECT_FALSE(wheel->incrementButton()->isEnabled());
    EXPECT_FALSE(wheel->decrementButton()->isEnabled());
    EXPECT_EQ(wheel->valueTextColor(), wheel->numberDisabledColor());
    EXPECT_DOUBLE_EQ(wheel->scrollingContentView()->alpha(), 0.5);
    wheel->setEnabled2(true);
    EXPECT_TRUE(wheel->enabledAll());
}

TEST_F(Wheel, AWheelWithoutPhasesMovesTheValueAndADisabledWheelIgnoresIt) {
    tempo();
    wheel->setValue(0);
    // A real wheel event through the strip: one notch down, no phases.
    QWheelEvent notch(QPointF(10, 10), wheel->documentView()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the strip's widget and not to the handler, so the route from a Qt event into the
    // wheel is covered as well. An angle of 120 is one notch in Qt, and one notch moves the value
    // by the increment of 5.
    QApplication::sendEvent(wheel->documentView(), &notch);
    EXPECT_DOUBLE_EQ(wheel->value(), -5);
    // Trackpad phases: began and ended only mark the gesture; changes move the strip.
    wheel->scrollWheelEvent({{}, QPoint(0, 0), Qt::ScrollBegin, {}});
    EXPECT_TRUE(wheel->userIsSwipingDraggingWithMouse());
    wheel->scrollWheelEvent({{}, QPoint(6, 0), Qt::ScrollUpdate, {}});
    EXPECT_DOUBLE_EQ(wheel->value(), -3);
    wheel->scrollWheelEvent({{}, QPoint(0, 0), Qt::ScrollEnd, {}});
    EXPECT_FALSE(wheel->userIsSwipingDraggingWithMouse());
    wheel->setEnabled(false);
    // One notch up would give 2 if the disabled wheel still listened.
    wheel->scrollWheelEvent({QPoint(0, 120), {}, Qt::NoScrollPhase, {}});
    EXPECT_DOUBLE_EQ(wheel->value(), -3);
}

// Each case travels ten points in total, split differently over the events. Rounding must apply to
// the distance from where the drag began: if every event were rounded by itself, ten moves of one
// point would each round up to a whole percent and give 10 instead of 4.
TEST_F(Wheel, ADragMovesThreePointsAPercentHoweverManyEventsThePointerSends) {
    tempo();
    const QPointF at(100, 10);
    struct Case {
        int events;
        double pointsEach;
    };
    const Case cases[] = {{10, 1}, {10, -1}, {5, 2}, {1, 10}, {20, 0.5}, {4, -2.5}};
    for (const Case& c : cases) {
        // Packs both numbers of the case into one trace value: 10 events of 1 point read 1010, and
        // 4 events of -2.5 points read 375.
        SCOPED_TRACE(c.events * 100 + int(c.pointsEach * 10));
        wheel->setValue(0);
        QPointF p = at;
        QMouseEvent press(QEvent::MouseButtonPress, p, wheel->scrollingContentView()->mapToGlobal(p), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        wheel->mouseDown(&press);
        for (int k = 0; k < c.events; ++k) {
            p.rx() += c.pointsEach;
            // Follows Qt's convention for moves: no button caused the event, while the left one is
            // reported as held.
            QMouseEvent move(QEvent::MouseMove, p, wheel->scrollingContentView()->mapToGlobal(p), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            wheel->mouseDragged(&move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, p, wheel->scrollingContentView()->mapToGlobal(p),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        wheel->mouseUp(&release);
        // Ten points are 3 1/3 %: rounded away from where the drag began, to a whole percent.
        const double travelled = c.events * c.pointsEach;
        // 10 / 3 is 3.33, which rounds up to 4, and the sign is put back afterwards. The small
        // subtraction keeps a quotient that floating point leaves a hair above a whole number from
        // being rounded up by one more.
        EXPECT_DOUBLE_EQ(wheel->value(), (travelled > 0 ? 1 : -1) * std::ceil(std::abs(travelled) / 3 - 1e-9));
    }
}

TEST_F(Wheel, DoubleClicksGoToTheDefaultAndBack) {
    tempo();
    wheel->setValue(20);
    const QPointF at(50, 10);
    // Only the event type tells the wheel that this press is a double click. The release follows
    // because a press opens a gesture that mouseUp has to close.
    auto doubleClick = [&] {
        QMouseEvent press(QEvent::MouseButtonDblClick, at, wheel->scrollingContentView()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        wheel->mouseDown(&press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, wheel->scrollingContentView()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        wheel->mouseUp(&release);
    };
    doubleClick(); // no default: only the gesture ends
    EXPECT_DOUBLE_EQ(wheel->value(), 20);
    EXPECT_FALSE(wheel->userIsSwipingDraggingWithMouse());
    // With a default set, the first double click remembers 20 and goes to 0; the second, made at
    // the default, returns to the remembered 20.
    wheel->setValueDefault(0);
    doubleClick();
    EXPECT_DOUBLE_EQ(wheel->value(), 0);
    doubleClick();
    EXPECT_DOUBLE_EQ(wheel->value(), 20);
}

// Setting a value scrolls the strip, and scrolling the strip sets the value, so the wheel has to
// tell its own scrolling from the user's.
TEST_F(Wheel, TheControlsOwnScrollIsNotReadBackButTheUsersScrollerIs) {
    tempo();
    wheel->setValue(0);
    ASSERT_TRUE(wheel->hasInitialized());
    wheel->setValue(50); // scrolls the strip itself
    EXPECT_DOUBLE_EQ(wheel->value(), 50);
    // The mark that hides the wheel's own scroll must be used up by now. If it stayed set, the
    // user's next scroll would be swallowed.
    EXPECT_FALSE(wheel->ignoreNextScrollRectUpdate());
    // The user drags the scroller knob.
    wheel->scrollView()->horizontalScrollBar()->setValue(int(wheel->valueToXPosition(100)));
    EXPECT_NEAR(wheel->value(), 100, 0.5);
}

// ----- the panels on a playback controller with a song

struct Panels : PlaybackFixture {
    // Eight seconds long. It leaves room around the loops the tests set, and times typed beyond
    // its end must be clamped.
    SongPtr song;

    void SetUp() override {
        PlaybackFixture::SetUp();
        song = addSong(QStringLiteral("Tone"), 8.0);
        make();
    }
    void TearDown() override { PlaybackFixture::TearDown(); }
    // Makes the song current and waits until its tempo parameters exist and the loop has an end,
    // since both arrive later. A failed assertion here ends only this method.
    void load() {
        apc->setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->tempoPlaybackParams() && apc->loopPositionB() > 0; }));
    }
    // Wires up a panel in the order controller, current item, view, and then drains the main loop
    // so that its first update is done on return. It may also be called before load(); the panel
    // then has to pick up the song by itself.
    template <class T> std::shared_ptr<T> pane() {
        auto p = MacAudioBaseViewController::make<T>();
        p->setAudioPlaybackController(apc);
        p->setMild(apc->currentItemLocalData());
        p->view()->resize(640, 96);
        p->view()->show();
        drainMain();
        return p;
    }
    float stored(const QString& key) {
        float v = 0;
        // The song's values are accessed inside a block run for the song. The local may be
        // captured by reference because it is read only after the waiting call returns. A value
        // the song lacks converts to 0.
        cvnPerformBlockAndWait(song, [&] { v = song->valueForKey(key).toFloat(); });
        return v;
    }
};

TEST_F(Panels, WithoutASongBothWheelsAndTheirButtonsAreDisabled) {
    auto panel = pane<TempoPitchViewController>();
    // The panel was made before the song was loaded, so this is its state without an item. The
    // same panel object is kept for the checks after load().
    for (const auto& wheel : {panel->tempoSliderViewController(), panel->pitchSliderViewController()}) {
        EXPECT_FALSE(wheel->enabledAll());
        EXPECT_FALSE(wheel->incrementButton()->isEnabled());
        EXPECT_FALSE(wheel->decrementButton()->isEnabled());
        EXPECT_DOUBLE_EQ(wheel->scrollingContentView()->alpha(), 0.5);
    }
    load();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->tempoSliderViewController()->enabledAll(); }));
    EXPECT_TRUE(panel->pitchSliderViewController()->enabledAll());
    // A Morphcue change that drives the tempo takes the tempo wheel (only) away from the user.
    cvnPerformBlockAndWait(song, [&] { song->setValueForKey(true, QStringLiteral("morphcueChangedParamTempo")); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !panel->tempoSliderViewController()->enabledAll(); }));
    EXPECT_TRUE(panel->pitchSliderViewController()->enabledAll());
    EXPECT_EQ(panel->tempoSliderViewController()->valueTextColor(),
              panel->tempoSliderViewController()->numberDisabledColor());
}

TEST_F(Panels, PresetsSetTheParametersAndTheWheelsFollow) {
    load();
    auto panel = pane<TempoPitchViewController>();
    const auto tempo = panel->tempoSliderViewController();
    const QList<QAction*> items = panel->tempoMenu()->actions();
    // The presets are expected to be the first entries of the menu, in the same order; further
    // actions may follow them.
    ASSERT_GE(items.size(), TempoPitchViewController::tempoPresets().size());
    for (qsizetype i = 0; i < TempoPitchViewController::tempoPresets().size(); ++i) {
        const float change = TempoPitchViewController::tempoPresets()[i];
        SCOPED_TRACE(change);
        items[i]->trigger();
        // The wheel is awaited first because it follows the controller. Once it shows the preset,
        // the parameter it came from must hold the same number.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempo->value() == change; }));
        EXPECT_FLOAT_EQ(apc->tempoPlaybackParams()->tempoAsFloat(), change);
    }
    EXPECT_EQ(TempoPitchViewController::tempoPresets().first(), -95);
    // The pitch menu's extremes are whole octaves, not the wheel's ends.
    const QList<QAction*> pitchItems = panel->pitchMenu()->actions();
    pitchItems.first()->trigger();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->pitchSliderViewController()->value() == -24; }));
    EXPECT_FLOAT_EQ(apc->pitchPlaybackParams()->pitchAsFloat(), -24);
    EXPECT_EQ(TempoPitchViewController::pitchPresets().last(), 24);
    // The wheel's text is the speed factor.
    EXPECT_EQ(tempo->valueTextField()->text(), CVNPlaybackParams::stringFromTempo(150.0f, false, 0, 1));
}

TEST_F(Panels, TurningTheTempoWheelWritesTheTempoAndTheModelMovesTheStrip) {
    load();
    auto panel = pane<TempoPitchViewController>();
    const auto tempo = panel->tempoSliderViewController();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempo->enabledAll(); }));
    // Each notch is followed by a wait until the new value is shown, so the next one starts from a
    // settled wheel. Ten notches of -5 lead from 0 to -50, and a model update that pushed the
    // strip back would break the chain.
    for (int notch = 0; notch < 10; ++notch) {
        const double before = tempo->value();
        tempo->scrollWheelEvent({QPoint(0, -120), {}, Qt::NoScrollPhase, {}});
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempo->value() == before - 5; }))
            << tempo->value() << " per point " << tempo->valuePerPoint() << " origin "
            << tempo->scrollView()->horizontalScrollBar()->value() << " of "
            << tempo->scrollView()->horizontalScrollBar()->maximum() << " viewport "
            << tempo->scrollView()->viewport()->width();
    }
    EXPECT_FLOAT_EQ(apc->tempoPlaybackParams()->tempoAsFloat(), -50);
    EXPECT_EQ(tempo->valueTextField()->text(), CVNPlaybackParams::stringFromTempo(-50.0f, false, 0, 1));
}

TEST_F(Panels, TheTempoWheelShowsWhatTheLoopTrainerPlays) {
    load();
    auto panel = pane<TempoPitchViewController>();
    const auto tempo = panel->tempoSliderViewController();
    // Starting from a confirmed 0 makes sure that the -30 seen later comes from the trainer and
    // not from an earlier state.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempo->enabledAll() && tempo->value() == 0; }));
    // The trainer's first step plays at its start tempo.
    cvnPerformBlockAndWait(song, [&] {
        // Four passes from -30 to 0, one per step. The song's own tempo stays at 0, so the wheel
        // can reach -30 only by showing what is being played.
        song->setLoopTrainerNumLoopsAsInt(4);
        song->setLoopTrainerRepeatStep(1);
        song->setLoopTrainerTempoEnabled(true);
        song->setLoopTrainerStartTempoAsFloat(-30);
        song->setLoopTrainerEndTempoAsFloat(0);
    });
    apc->setLoopPositionA(0);
    apc->setLoopPositionB(2);
    apc->setLoopEnabled(true);
    apc->setLoopTrainerEnabled(true);
    // Lets the song, loop and trainer changes arrive before playback starts.
    drainMain();
    apc->play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempo->value() == -30; }))
        << tempo->value() << " controller " << apc->outputTempoChange() << " player "
        << apc->audioPlayer()->outputTempoChange() << " playing " << apc->isPlaying() << " trainer "
        << apc->loopTrainerEnabled() << " loop " << apc->loopEnabled() << " at " << apc->mediaItemCurrentPosition();
    EXPECT_EQ(tempo->valueTextField()->text(), CVNPlaybackParams::stringFromTempo(-30.0f, false, 0, 1));
    // Playback is stopped and the queue drained, so the fixture is not taken down around a running
    // player.
    apc->stop();
    drainMain();
}

TEST_F(Panels, BlendlineDoesNothingWhileExporting) {
    load();
    auto panel = pane<TempoPitchViewController>();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->blendlineButton()->isEnabled(); }));
    // The first press enters mode 2 and the second returns to mode 0. The button's checked state
    // is awaited together with the mode because it follows the controller.
    panel->blendlineButtonPressed();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->mode() == 2 && panel->blendlineButton()->isChecked(); }));
    panel->blendlineButtonPressed();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->mode() == 0 && !panel->blendlineButton()->isChecked(); }));
    apc->setMode(3);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !panel->blendlineButton()->isEnabled(); }));
    // Calls the handler directly, because Qt gives a disabled button no clicks. The handler has to
    // refuse by itself in mode 3.
    panel->blendlineButtonPressed();
    drainMain();
    EXPECT_EQ(apc->mode(), 3);
    // Leaves mode 3 before teardown, so the controller is not taken down in it.
    apc->returnToPreviousMode();
    drainMain();
}

// The main window's controller as the loop panel reaches it: records the commands it is sent.
class CommandRecorder : public platform::Object, public appkit::Responder {
public:
    QStringList received;
    // Registers one action and appends its name each time it arrives, so the list shows order and
    // repeats. The name is captured by value because the handler runs after this call has
    // returned. Actions that were not registered leave no entry.
    void handle(const QString& action) {
        handleAction(action, [this, action](QObject*) { received << action; });
    }
};

TEST_F(Panels, LoopPanelButtonsFollowThePlaybackController) {
    load();
    auto panel = pane<BasicLoopPanelViewController>();
    // Type 2 is set before type 1 so that each label has to change in response to the controller;
    // a label that was right from the start would prove nothing.
    apc->setLoopType(2);
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return panel->loopTypeButton()->velloraButtonLabelType() == QStringLiteral("labelLoopOnce"); }));
    apc->setLoopType(1);
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return panel->loopTypeButton()->velloraButtonLabelType() == QStringLiteral("labelLoop"); }));
    const int delays[] = {1, -1, 0}; // delay types 1, 2, 0 as the button cycles them
    for (int state : delays) {
        // Three clicks go once round the cycle and end where they began. The state is awaited
        // after each click, since the next click moves on from the current delay type.
        QTest::mouseClick(panel->loopDelayButton(), Qt::LeftButton);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->loopDelayButton()->state() == state; }));
    }
    // From here the clicks go the other way, from button to controller. Both sides are awaited
    // together, so the button must show what the controller actually took.
    QTest::mouseClick(panel->loopTypeButton(), Qt::LeftButton);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->loopEnabled() && panel->loopTypeButton()->state() == 1; }));
    QTest::mouseClick(panel->intervalTrainerButton(), Qt::LeftButton);
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return apc->loopTrainerEnabled() && panel->intervalTrainerButton()->state() == 1; }));
    // Switched off behind the panel's back, the trainer still has to release its button.
    apc->setLoopTrainerEnabled(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->intervalTrainerButton()->state() == 0; }));
}

// Pixels that differ clearly between two pictures of one control.
int differingPixels(const QImage& a, const QImage& b) {
    // Pictures of different size give -1, which fails both uses: it is not above a fifth of the
    // area and it is not 0.
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // Adds up the differences of the three colour channels and ignores alpha. A shift of
            // 10 in each channel sums to 30 and does not count yet, which keeps slight shade
            // changes out of the result.
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 30)
                ++n;
        }
    return n;
}

TEST_F(Panels, TheLoopDelayTrainerAndBlendlineSwitchesLookOnWhenOn) {
    load();
    auto loopPanel = pane<BasicLoopPanelViewController>();
    auto tempoPanel = pane<TempoPitchViewController>();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return tempoPanel->blendlineButton()->isEnabled(); }));
    // Pairs the way to switch a control through the controller with the test that the control has
    // followed. The picture is taken only after done() agrees, as an earlier one could still show
    // the old state.
    struct Case {
        const char* name;
        QWidget* button;
        std::function<void(bool)> set;
        std::function<bool(bool)> done;
    };
    auto* loop = loopPanel->loopTypeButton();
    auto* delay = loopPanel->loopDelayButton();
    auto* trainer = loopPanel->intervalTrainerButton();
    auto* blendline = tempoPanel->blendlineButton();
    const Case cases[] = {
        {"loop", loop, [&](bool on) { apc->setLoopEnabled(on); }, [&](bool on) { return loop->state() == int(on); }},
        {"delay", delay, [&](bool on) { apc->setLoopDelayType(on ? 1 : 0); },
         [&](bool on) { return delay->state() == int(on); }},
        {"trainer", trainer, [&](bool on) { apc->setLoopTrainerEnabled(on); },
         [&](bool on) { return trainer->state() == int(on); }},
        {"Blendline", blendline, [&](bool on) { apc->setMode(on ? 2 : 0); },
         [&](bool on) { return blendline->isChecked() == on; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Switched off first, so the reference picture does not depend on the state in which the
        // song or an earlier case left the control.
        c.set(false);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.done(false); }));
        const QImage off = c.button->grab().toImage();
        c.set(true);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.done(true); }));
        const QImage on = c.button->grab().toImage();
        // When the variable is set, both pictures are written four times enlarged, for example as
        // loop-off.png and loop-on.png. The checks do not use them.
        if (qEnvironmentVariableIsSet("DUMP66")) {
            off.scaled(off.size() * 4).save(QStringLiteral("/tmp/%1-off.png").arg(QLatin1String(c.name)));
            on.scaled(on.size() * 4).save(QStringLiteral("/tmp/%1-on.png").arg(QLatin1String(c.name)));
        }
        // At a glance: a good part of the button changes, not a few edge pixels.
        EXPECT_GT(differingPixels(off, on), off.width() * off.height() / 5);
        c.set(false);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.done(false); }));
        // Back off, the control must look as it did at first, with nothing of the on state left
        // behind.
        EXPECT_EQ(differingPixels(off, c.button->grab().toImage()), 0);
    }
}

TEST_F(Panels, TheLoopMarkButtonDeletesAnExistingMarkWhateverTheModifiers) {
    load();
    auto recorder = std::make_shared<CommandRecorder>();
    for (const char* action :
         {"deleteLoopMarkMenuSelected:", "addLoopMarkAndEditMenuSelected:", "addLoopMarkMenuSelected:"})
        recorder->handle(QString::fromLatin1(action));
    auto panel = pane<BasicLoopPanelViewController>();
    // The recorder takes the place of the main window's controller. It only notes the commands and
    // adds or deletes nothing, so the two presses below leave the song without a mark.
    panel->setAppController(recorder);
    panel->loopAddMarkButtonPressed(Qt::AltModifier);
    panel->loopAddMarkButtonPressed(Qt::NoModifier);
    EXPECT_EQ(recorder->received, QStringList({QStringLiteral("addLoopMarkAndEditMenuSelected:"),
                                               QStringLiteral("addLoopMarkMenuSelected:")}));
    EXPECT_EQ(panel->loopAddMarkButton()->state(), 0);
    // With a loop mark on the loop the button is on, and Alt still deletes.
    apc->setLoopPositionA(1);
    apc->setLoopPositionB(3);
    ASSERT_TRUE(apc->addAudioMarkAsLoopMark(true));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->loopAddMarkButton()->state() == 1; }));
    // Clears the two earlier commands so that the comparison sees this press alone.
    recorder->received.clear();
    panel->loopAddMarkButtonPressed(Qt::AltModifier);
    EXPECT_EQ(recorder->received, QStringList({QStringLiteral("deleteLoopMarkMenuSelected:")}));
}

TEST_F(Panels, TrainerSettingsDefaultToHalfSpeedAndTheSongsOwnSpeed) {
    load();
    MacLoopTrainerSettingsWindowController sheet;
    sheet.setAudioPlaybackController(apc);
    sheet.window()->show();
    drainMain();
    const auto settings = sheet.settingsViewController();
    ASSERT_TRUE(settings);
    // The placeholders show the defaults in the same form as typed values: a change of -50 is half
    // speed, and 0 is the song's own speed.
    EXPECT_EQ(settings->startTempoValueTextField()->placeholderText(),
              CVNPlaybackParams::stringFromTempo(-50.0f, false, 0, 0));
    EXPECT_EQ(settings->endTempoValueTextField()->placeholderText(),
              CVNPlaybackParams::stringFromTempo(0.0f, false, 0, 0));
    // Typed speed factors are stored as tempo changes; cleared fields enter the defaults.
    struct Case {
        CVNFormattedTextField* field;
        QString key;
        QString typed;
        float stored;
    };
    // A typed factor f is stored as (f - 1) * 100, so 0.8 becomes -20 and 1.2 becomes 20. Each
    // empty entry follows a typed one for the same field, so the default has to replace a stored
    // value and cannot merely be left over.
    const Case cases[] = {
        {settings->startTempoValueTextField(), QStringLiteral("loopTrainerStartTempo"), QStringLiteral("0.8"), -20},
        {settings->startTempoValueTextField(), QStringLiteral("loopTrainerStartTempo"), QString(), -50},
        {settings->endTempoValueTextField(), QStringLiteral("loopTrainerEndTempo"), QStringLiteral("1.2"), 20},
        {settings->endTempoValueTextField(), QStringLiteral("loopTrainerEndTempo"), QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        c.field->setFocus();
        c.field->selectAll();
        // Deletes the old text explicitly, because typing an empty string sends no keys and would
        // leave the field as it was.
        QTest::keyClick(c.field, Qt::Key_Backspace);
        QTest::keyClicks(c.field, c.typed);
        ASSERT_TRUE(c.field->commitEditing());
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(stored(c.key) - c.stored) < 1e-4; }))
            << stored(c.key);
    }
    // The end action's description follows the song.
    EXPECT_EQ(settings->endActionToolTip(), settings->endActionDescriptions().value(0));
    // Changed in the song and not through the pop-up, so both the description and the selected
    // entry have to follow the model.
    cvnPerformBlockAndWait(song, [&] { song->setValueForKey(2, QStringLiteral("loopTrainerEndAction")); });
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return settings->endActionToolTip() == settings->endActionDescriptions().value(2); }));
    EXPECT_EQ(settings->endActionPopUp()->currentIndex(), 2);
    EXPECT_EQ(settings->endActionDescriptions().size(), 4);
    sheet.window()->hide();
}

TEST_F(Panels, TheTrainerRunsWhatItsSheetShowsAndItsSwitchesChooseWhatSteps) {
    load();
    // The plan the trainer runs, as the engine took it.
    const auto plan = [&](float from, float to, int steps) {
        const auto e = apc->engine();
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->loopTrainerEnabled());
        EXPECT_TRUE(e->loopTrainerTempoEnabled());
        EXPECT_FALSE(e->loopTrainerPitchEnabled());
        EXPECT_NEAR(e->loopTrainerStartTempo(), from, 1e-3);
        EXPECT_NEAR(e->loopTrainerEndTempo(), to, 1e-3);
        EXPECT_EQ(e->loopTrainerNumLoops(), steps);
        EXPECT_EQ(e->loopTrainerStepRepeats(), 1);
        EXPECT_EQ(e->loopTrainerRepetitions(), steps);
        EXPECT_NEAR(e->loopTrainerTempoIncrementAmount(), (to - from) / float(steps - 1), 1e-3);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(apc->tempoChange() - from) < 1e-3; }))
            << apc->tempoChange();
    };
    // A song whose trainer was never set runs what the sheet shows for it: half speed to the song's own speed in
    // ten steps of one pass each, stepping the tempo.
    apc->setLoopTrainerEnabled(true);
    plan(-50, 0, 10);
    apc->setLoopTrainerEnabled(false);
    // Once switched off, the trainer has to give the tempo back to the song, whose own change is
    // still 0.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->tempoChange() == 0.0f; }));

    MacLoopTrainerSettingsWindowController sheet;
    sheet.setAudioPlaybackController(apc);
    sheet.window()->show();
    drainMain();
    const auto settings = sheet.settingsViewController();
    ASSERT_TRUE(settings);
    // What the sheet shows is what the song keeps.
    const auto value = [&](const char* key) {
        QVariant v;
        cvnPerformBlockAndWait(song, [&] { v = song->valueForKey(QString::fromLatin1(key)); });
        return v;
    };
    // Nothing has been typed in the sheet yet, so these are the defaults themselves, now readable
    // from the song. The fields for pitch stay disabled because only the tempo is being stepped.
    EXPECT_EQ(value("loopTrainerRepeatStepAsNumber").toInt(), 1);
    EXPECT_EQ(value("loopTrainerNumLoops").toInt(), 10);
    EXPECT_EQ(value("loopTrainerRepetitionsAsNumber").toInt(), 10);
    EXPECT_TRUE(value("loopTrainerTempoEnabled").toBool());
    EXPECT_FLOAT_EQ(value("loopTrainerStartTempo").toFloat(), -50);
    EXPECT_FLOAT_EQ(value("loopTrainerTempoIncrementAsNumber").toFloat(), 50.0f / 9);
    EXPECT_TRUE(settings->tempoEnabledCheckBox()->isChecked());
    EXPECT_FALSE(settings->pitchEnabledCheckBox()->isChecked());
    EXPECT_TRUE(settings->startTempoValueTextField()->isEnabled());
    EXPECT_FALSE(settings->startPitchValueTextField()->isEnabled());
    EXPECT_EQ(settings->stepRepeatSlider()->doubleValue(), 1);
    // The row names the value; the field shows the speed factor alone.
    EXPECT_EQ(settings->startTempoValueTextField()->text(), QStringLiteral("0.50x"));

    // Each switch is the song's; one of them stays on.
    const auto click = [&](QCheckBox* box, bool tempo, bool pitch) {
        box->click();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return value("loopTrainerTempoEnabled").toBool() == tempo &&
                   value("loopTrainerPitchEnabled").toBool() == pitch &&
                   settings->tempoEnabledCheckBox()->isChecked() == tempo &&
                   settings->pitchEnabledCheckBox()->isChecked() == pitch &&
                   settings->startPitchValueTextField()->isEnabled() == pitch &&
                   settings->endTempoValueTextField()->isEnabled() == tempo;
        })) << box->objectName().toStdString();
    };
    // First both are on, then only the pitch. The third click switches off the last one left, and
    // the tempo comes back on in its place, so the trainer always has something to step.
    click(settings->pitchEnabledCheckBox(), true, true);
    click(settings->tempoEnabledCheckBox(), false, true);
    click(settings->pitchEnabledCheckBox(), true, false);

    // 0.60x to 0.80x in three steps, typed and slid in the sheet, is what the trainer plays.
    for (const auto& [field, typed] : {std::pair{settings->startTempoValueTextField(), QStringLiteral("0.6")},
                                       std::pair{settings->endTempoValueTextField(), QStringLiteral("0.8")}}) {
        field->setFocus();
        field->selectAll();
        // Typing replaces the selected text, so no deletion is needed for a text that is not
        // empty.
        QTest::keyClicks(field, typed);
        ASSERT_TRUE(field->commitEditing());
    }
    settings->stepCountSlider()->setFocus();
    // Home goes to the slider's minimum, which gives the two steps to the right a known start;
    // together they have to end at 3.
    QTest::keyClick(settings->stepCountSlider(), Qt::Key_Home);
    QTest::keyClick(settings->stepCountSlider(), Qt::Key_Right);
    QTest::keyClick(settings->stepCountSlider(), Qt::Key_Right);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        // Waits for the last change of each kind, the end tempo of -20 and the three steps, before
        // the trainer is switched on and reads them.
        return std::abs(stored(QStringLiteral("loopTrainerEndTempo")) + 20) < 1e-4 &&
               value("loopTrainerNumLoops").toInt() == 3;
    }));
    sheet.window()->hide();
    apc->setLoopTrainerEnabled(true);
    plan(-40, -20, 3);
    apc->setLoopTrainerEnabled(false);
}

struct JumpSheet : Panels {
    // The window the sheets attach to. It needs a size and has to be shown before a sheet can run
    // on it.
    std::unique_ptr<appkit::Window> mainWindow;
    void SetUp() override {
        Panels::SetUp();
        load();
        mainWindow = std::make_unique<appkit::Window>();
        mainWindow->resize(600, 400);
        mainWindow->show();
        // The loop from 2 to 5 is the common start of the sheet tests, and their limits follow
        // from it: A may go up to 5, B down to 2, and the length is 3.
        apc->setLoopPositionA(2);
        apc->setLoopPositionB(5);
        drainMain();
    }
    void TearDown() override {
        // The window goes first, while the controller and everything else the base fixture owns
        // still exist.
        mainWindow.reset();
        Panels::TearDown();
    }
    // Runs the sheet of the type; the steps run inside its modal loop.
    void run(JumpToPositionWindowController& sheet, const std::function<void()>& steps) {
        sheet.setAudioPlaybackController(apc);
        QTimer::singleShot(0, mainWindow.get(), [&] {
            steps();
            // Without this, steps that forget to close the sheet, or leave early at a failed
            // assertion, would keep the modal loop running and hang the test.
            if (!sheet.endRequested()) {
                ADD_FAILURE() << "the steps did not end the sheet";
                sheet.cancelButtonPressed();
            }
        });
        sheet.showWindowAsModalSheetFromWindow(mainWindow.get());
        drainMain();
    }
    // Clears the field with a key before typing, so an empty text really leaves it empty.
    static void type(CVNFormattedTextField* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

TEST_F(JumpSheet, EverySheetTakesItsWindowAlongWhenItIsReleased) {
    using Make = std::function<std::shared_ptr<MacAudioBaseWindowController>()>;
    // Factories and not finished sheets, so that only one controller exists at a time and its
    // window can be watched as it is released.
    const std::pair<const char*, Make> sheets[] = {
        {"tempo", [] { return std::make_shared<SetTempoWindowController>(); }},
        {"pitch", [] { return std::make_shared<SetPitchWindowController>(); }},
        {"gain", [] { return std::make_shared<SetGainWindowController>(); }},
        {"pan", [] { return std::make_shared<SetPanWindowController>(); }},
        {"jump", [] { return std::make_shared<JumpToPositionWindowController>(); }},
        {"trainer", [] { return std::make_shared<MacLoopTrainerSettingsWindowController>(); }},
    };
    for (const auto& [name, make] : sheets) {
        SCOPED_TRACE(name);
        auto sheet = make();
        sheet->setAudioPlaybackController(apc);
        QTimer::singleShot(0, mainWindow.get(), [&] { sheet->cancelButtonPressed(); });
        sheet->showWindowAsModalSheetFromWindow(mainWindow.get());
        // A guarded pointer turns null when the widget is destroyed, so it can be asked about the
        // window after the controller has gone.
        const QPointer<QWidget> window = sheet->window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->parentWidget(), mainWindow.get()) << "a sheet hangs on its window";
        // Drops the only owner of the controller. The queue is drained before the check so that a
        // deletion put off to the event loop is carried out too.
        sheet.reset();
        drainMain();
        EXPECT_FALSE(window) << "a hidden window stayed behind";
    }
    // Catches windows that the guarded pointer did not follow, such as a second one created for
    // the same sheet.
    EXPECT_TRUE(mainWindow->findChildren<appkit::Window*>().isEmpty());
}

TEST_F(JumpSheet, EachJobStartsFromItsValueAndClampsIntoItsRange) {
    const double end = apc->playbackEndTime();
    // The typed times only test clamping if they lie outside the range, and the range grows with
    // the song. An end above 7 also leaves room for the loop from 2 to 5.
    ASSERT_GT(end, 7.0);
    struct Case {
        int type;
        QString label;
        double start;
        CVNRange range;
        QString typed;
        std::function<double()> result;
        double expected;
    };
    // Read once while the loop is at 2 to 5, since the table below takes its limits from them.
    const double aMin = apc->loopPositionAMinimum(), bMax = apc->loopPositionBMaximum();
    // Each entry is typed beyond the job's limit and must end on it: 6 for A stops at B's 5, and 1
    // for B stops at A's 2. Moving the loop keeps its length of 3, so A can go no further than
    // bMax - 3. The length is limited twice: if aMin were 0 and bMax 8, one minute would be cut to
    // 8 and then to 6, as A stays at 2.
    const Case cases[] = {
        {0,
         QStringLiteral("Jump To Time"),
         apc->mediaItemCurrentPosition(),
         {apc->playbackStartTime(), end},
         QStringLiteral("10:00"),
         [&] { return apc->mediaItemCurrentPosition(); },
         end},
        {1,
         QStringLiteral("Set A Position:"),
         2,
         {aMin, 5},
         QStringLiteral("6"),
         [&] { return apc->loopPositionA(); },
         5},
        {2,
         QStringLiteral("Set B Position:"),
         5,
         {2, bMax},
         QStringLiteral("1"),
         [&] { return apc->loopPositionB(); },
         2},
        {3,
         QStringLiteral("Set Loop Length:"),
         3,
         {0, bMax - aMin},
         QStringLiteral("1:00"),
         [&] { return apc->loopPositionB() - apc->loopPositionA(); },
         bMax - 2}, // the loop ends at its maximum, A stays
        {4,
         QStringLiteral("Move Loop to Position:"),
         2,
         {aMin, bMax - 3},
         QStringLiteral("7.5"),
         [&] { return apc->loopPositionA(); },
         bMax - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        apc->setLoopPositionA(2);
        apc->setLoopPositionB(5);
        // A is set again because its limit depends on B. After the job that moved B to 2, the
        // first call still meets that old B; the second finds B at 5.
        apc->setLoopPositionA(2);
        drainMain();
        JumpToPositionWindowController sheet;
        // The type has to be set before the sheet is shown, because label, range and starting
        // value are checked as soon as it is open.
        sheet.setWindowControllerType(c.type);
        run(sheet, [&] {
            EXPECT_EQ(sheet.timeDescriptionLabel()->text(), c.label);
            EXPECT_NEAR(sheet.timeEntryTextField()->objectValue().toDouble(), c.start, 1e-3);
            EXPECT_NEAR(sheet.timeFormatter()->range().min, c.range.min, 1e-3);
            EXPECT_NEAR(sheet.timeFormatter()->range().max, c.range.max, 1e-3);
            type(sheet.timeEntryTextField(), c.typed);
            QTest::mouseClick(sheet.doneButton(), Qt::LeftButton);
        });
        // The result is awaited because the sheet only hands the value on; for the jump, the
        // position of the player itself has to arrive.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(c.result() - c.expected) < 1e-2; }))
            << c.result() << " expected " << c.expected << " (A minimum " << aMin << ", B maximum " << bMax << ")";
    }
}

TEST_F(JumpSheet, AnEmptyEntryAppliesTheShownValue) {
    JumpToPositionWindowController sheet;
    sheet.setWindowControllerType(2);
    run(sheet, [&] {
        type(sheet.timeEntryTextField(), QString());
        // An empty field is not an invalid time: the sheet closes and B keeps the 5 it was
        // showing.
        sheet.doneButtonPressed();
    });
    EXPECT_NEAR(apc->loopPositionB(), 5, 1e-3);
}

TEST_F(JumpSheet, AnUnreadableTimeAsksAndDiscardRestoresTheText) {
    JumpToPositionWindowController sheet;
    sheet.setWindowControllerType(1);
    QString shownBefore;
    bool alertSeen = false;
    run(sheet, [&] {
        shownBefore = sheet.timeEntryTextField()->text();
        type(sheet.timeEntryTextField(), QStringLiteral("twelve"));
        // Text that cannot be read as a time keeps the sheet open, unlike a readable time outside
        // the range, which is clamped.
        sheet.doneButtonPressed(); // refused: the sheet stays
        EXPECT_FALSE(sheet.endRequested());
        // The alert appears through the main loop and not within the press, so it is awaited
        // before it is looked up.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return sheet.isShowingInvalidTimeAlert(); }));
        appkit::Alert* alert = PRPAlertView::lastAlert();
        ASSERT_TRUE(alert);
        alertSeen = alert->isVisible();
        EXPECT_EQ(alert->messageText(), QStringLiteral("Invalid Time Entered"));
        EXPECT_EQ(sheet.timeEntryTextField()->text(), QStringLiteral("twelve"));
        // "Discard Changes" is the cancel button, the first.
        QPushButton* discard = nullptr;
        // Finds the button by its text, so the check does not depend on the order of the buttons.
        for (QPushButton* b : alert->buttons())
            if (b->text() == QStringLiteral("Discard Changes"))
                discard = b;
        ASSERT_TRUE(discard);
        QTest::mouseClick(discard, Qt::LeftButton);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !sheet.isShowingInvalidTimeAlert(); }));
        // The field shows its value again, as it did before the entry (display or editing form).
        const QVariant value = sheet.timeEntryTextField()->objectValue();
        const QString text = sheet.timeEntryTextField()->text();
        EXPECT_NEAR(value.toDouble(), 2, 1e-3);
        EXPECT_TRUE(text == sheet.timeFormatter()->stringForObjectValue(value) ||
                    text == sheet.timeFormatter()->editingStringForObjectValue(value))
            << text.toStdString() << " was " << shownBefore.toStdString();
        // Discarding closes only the alert. The sheet is still open with its old value and has to
        // be cancelled separately.
        EXPECT_FALSE(sheet.endRequested());
        sheet.cancelButtonPressed();
    });
    EXPECT_TRUE(alertSeen);
    // Neither the refused entry nor the cancelled sheet may have moved A.
    EXPECT_NEAR(apc->loopPositionA(), 2, 1e-3);
}

} // namespace
