// The equalizer in the real window: a peaking filter added on the graph and dragged down at the song's tone lowers
// what the null device is given at that frequency by the filter's gain, keeps its width in Hz through the move and
// the restart, and keeps the keys when clicked again.
#include "ScenarioSupport.h"

#include <QRegularExpression>
#include <cmath>
#include <functional>

using namespace scenario;

namespace {

constexpr double kTone = 440;
constexpr double kCut = -12;
const QString kLevel = QStringLiteral("Null output level at 440 Hz:");

struct Reading {
    double frequency = 0, gain = 0, widthHz = 0;
};

// The last values a line of the pane logged.
std::optional<Reading> lastReading(const QString& output, const QString& pattern) {
    const QRegularExpression re(pattern);
    std::optional<Reading> found;
    for (auto it = re.globalMatch(output); it.hasNext();) {
        const auto m = it.next();
        found = Reading{m.captured(1).toDouble(), m.captured(2).toDouble(),
                        m.lastCapturedIndex() >= 3 ? m.captured(3).toDouble() : 0};
    }
    return found;
}

const QString kHeld =
    QStringLiteral("Equalizer Music holds 1 filters: Parametric ([0-9.]+) Hz (-?[0-9.]+) dB ([0-9.]+) Hz wide");

// The level once it is steady: the next reading that agrees with the one before it (a loaded machine may starve
// the device of a few buffers, which shows as a lower reading); none when the run ends first. Blocks of digital
// silence (the meter's floor) are not readings of the tone: on a loaded machine the first ones after the start of
// playback come before any audio does, and two of them would agree.
std::optional<double> steadyLevel(VelloraProcess& app) {
    constexpr double kSilence = -180;
    const QRegularExpression re(QRegularExpression::escape(kLevel) + QStringLiteral(" (-?[0-9.]+) dB"));
    std::optional<double> previous;
    for (int reading = 0; reading < 60; ++reading) {
        if (!app.waitFor(kLevel, app.count(kLevel) + 1))
            return std::nullopt;
        double level = 0;
        for (auto it = re.globalMatch(app.output()); it.hasNext();)
            level = it.next().captured(1).toDouble();
        if (level <= kSilence) {
            previous.reset();
            continue;
        }
        if (previous && std::abs(level - *previous) < 0.05)
            return level;
        previous = level;
    }
    return std::nullopt;
}

// The graph logs each press, drag and release it handles with the pointer's place and what the selected filter
// then holds. A step the X server or the toolkit lost (or folded into a later one) is sent again: the run never
// guesses how long the window takes to catch up.
constexpr int kStepWaitMs = 8000;
constexpr int kStepTries = 4;

QString graphLine(const QString& phase, QPoint at) {
    return QStringLiteral("equalizerGraph %1 at %2,%3 ").arg(phase).arg(at.x()).arg(at.y());
}

std::optional<Reading> graphReading(const QString& output, const QString& phase, QPoint at) {
    return lastReading(output,
                       QRegularExpression::escape(graphLine(phase, at) + QStringLiteral("holding Parametric ")) +
                           QStringLiteral("([0-9.]+) Hz (-?[0-9.]+) dB ([0-9.]+) Hz wide"));
}

// Sends `send` until the graph reports the step at `at`.
bool stepUntilLogged(VelloraProcess& app, const QString& phase, QPoint at, const std::function<void(int)>& send) {
    const QString line = graphLine(phase, at);
    const int seen = app.count(line);
    for (int attempt = 0; attempt < kStepTries; ++attempt) {
        send(attempt);
        if (app.waitFor(line, seen + 1, kStepWaitMs))
            return true;
    }
    return false;
}

// Where a double click is tried again: a few pixels aside, so that the first click of the retry does not pair
// with the last click before it.
QPoint aside(QPoint at, int attempt) {
    return at + QPoint(6 * attempt, 0);
}

// Presses the left button on the handle at `at`; the filter it holds, or none when no press landed on it.
std::optional<Reading> press(VelloraProcess& app, XMouse& mouse, QPoint at) {
    const bool logged = stepUntilLogged(app, QStringLiteral("pressed"), at, [&](int attempt) {
        if (attempt > 0)
            mouse.press(false);
        mouse.moveTo(at.x(), at.y());
        mouse.press(true);
    });
    return logged ? graphReading(app.output(), QStringLiteral("pressed"), at) : std::nullopt;
}

// Moves the held pointer to `at`. Again by way of the next pixel: the X server reports no motion to where the
// pointer already is, and the drag follows the pointer's movement, so the detour leaves no trace.
std::optional<Reading> moveHeld(VelloraProcess& app, XMouse& mouse, QPoint at) {
    const bool logged = stepUntilLogged(app, QStringLiteral("dragged"), at, [&](int attempt) {
        if (attempt > 0)
            mouse.moveTo(at.x() + 1, at.y());
        mouse.moveTo(at.x(), at.y());
    });
    return logged ? graphReading(app.output(), QStringLiteral("dragged"), at) : std::nullopt;
}

// Lets the button go at `at` (pressing it again first when a release went astray, so the next one counts).
std::optional<Reading> release(VelloraProcess& app, XMouse& mouse, QPoint at) {
    const bool logged = stepUntilLogged(app, QStringLiteral("released"), at, [&](int attempt) {
        if (attempt > 0)
            mouse.press(true);
        mouse.press(false);
    });
    return logged ? graphReading(app.output(), QStringLiteral("released"), at) : std::nullopt;
}

// Waits for the song given at the start to be opened and plays it.
void startPlaying(VelloraProcess& app, XKeyboard& keyboard) {
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Tone Song"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
}

// Shows the music equalizer and adds a Parametric filter left of the graph's middle, as a musician does: a double
// click on the graph, then one on the first row of the offered types.
void addParametricOnTheGraph(VelloraProcess& app, XKeyboard& keyboard, XMouse& mouse) {
    keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The equalizer mode shows the music equalizer")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("equalizerGraph shown at"))) << app.output().toStdString();
    const auto graph = app.lastPoint(QStringLiteral("equalizerGraph shown at"));
    ASSERT_TRUE(graph);
    // A double click left of the middle of the graph offers the filter types; the first row is Parametric.
    const QPoint spot(graph->x() - 120, graph->y() + 10);
    const QString offered = QStringLiteral("The add-filter list offers 10 types");
    bool opened = false;
    for (int attempt = 0; attempt < kStepTries && !opened; ++attempt) {
        const QPoint at = aside(spot, attempt);
        const int seen = app.count(offered);
        const int releases = app.count(graphLine(QStringLiteral("released"), at));
        mouse.click(at);
        mouse.click(at);
        ASSERT_TRUE(app.waitFor(graphLine(QStringLiteral("released"), at), releases + 2)) << app.output().toStdString();
        // The popover opens on the second press, before its release is logged.
        opened = app.count(offered) > seen;
    }
    ASSERT_TRUE(opened) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("addFilterPopover shown at"))) << app.output().toStdString();
    const auto popover = app.lastPoint(QStringLiteral("addFilterPopover shown at"));
    const QRegularExpression sizeRe(
        QStringLiteral("addFilterPopover shown at -?[0-9]+,-?[0-9]+ size ([0-9]+)x([0-9]+)"));
    int popoverHeight = 0;
    for (auto it = sizeRe.globalMatch(app.output()); it.hasNext();)
        popoverHeight = it.next().captured(2).toInt();
    ASSERT_TRUE(popover && popoverHeight > 0);
    const QPoint firstRow(popover->x(), popover->y() - popoverHeight / 2 + 32);
    const QString pressedRow = QStringLiteral("The add-filter list pressed row 0");
    const QString holds = QStringLiteral("Equalizer Music holds 1 filters: Parametric");
    for (int attempt = 0; attempt < kStepTries && !app.count(holds); ++attempt) {
        const QPoint at = aside(firstRow, attempt);
        const int presses = app.count(pressedRow);
        mouse.click(at);
        mouse.click(at);
        // A double click adds the filter; two single clicks show as two presses.
        ASSERT_TRUE(app.pollUntil([&] { return app.count(holds) || app.count(pressedRow) >= presses + 2; }))
            << app.output().toStdString();
    }
    ASSERT_TRUE(app.count(holds)) << app.output().toStdString();
}
} // namespace

TEST(ScenarioEqualizer, APeakingFilterDraggedToMinus12dBAtTheToneLowersItsLevelAndSurvivesARestart) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Tone Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 120, int(kTone)));
    QProcessEnvironment env = home.environment(x.display());
    env.insert(QStringLiteral("VELLORA_NULL_OUTPUT_TONE_HZ"), QString::number(kTone));

    Reading dragged;
    {
        VelloraProcess app(env, {song});
        startPlaying(app, keyboard);
        ASSERT_FALSE(HasFatalFailure());
        const auto before = steadyLevel(app);
        ASSERT_TRUE(before) << app.output().toStdString();
        EXPECT_GT(*before, -30) << "the tone reaches the device";

        addParametricOnTheGraph(app, keyboard, mouse);
        ASSERT_FALSE(HasFatalFailure());
        const auto added = lastReading(app.output(), kHeld);
        ASSERT_TRUE(added);
        // A new equalizer starts bypassed; its first filter activates it, so the filter is heard at once.
        ASSERT_TRUE(app.waitFor(QStringLiteral("Equalizer Music bypass button reads Bypass")))
            << app.output().toStdString();

        // Drag the handle sideways to the tone, then down to the cut, reading back where each move put the
        // filter: frequencies lie along x by their logarithm, gains along y, so two readings tell where the
        // target is.
        Reading last = *added;
        QPoint handle;
        const auto dragAlong = [&](bool horizontal) {
            const auto value = [&](const Reading& r) { return horizontal ? std::log2(r.frequency) : r.gain; };
            const double target = horizontal ? std::log2(kTone) : kCut;
            int at = horizontal ? handle.x() : handle.y();
            const auto point = [&](int position) {
                return horizontal ? QPoint(position, handle.y()) : QPoint(handle.x(), position);
            };
            const auto pressed = press(app, mouse, handle);
            if (!pressed) {
                mouse.press(false);
                return false;
            }
            last = *pressed;
            int next = at + (value(last) < target ? 40 : -40) * (horizontal ? 1 : -1);
            bool reached = false;
            for (int step = 0; step < 8 && !reached; ++step) {
                const auto reading = moveHeld(app, mouse, point(next));
                if (!reading)
                    break;
                reached = std::abs(value(*reading) - target) < (horizontal ? 0.01 : 0.3);
                const double moved = value(*reading) - value(last);
                const double perUnit = std::abs(moved) > 1e-4 ? double(next - at) / moved : (horizontal ? 60 : -8);
                at = next;
                last = *reading;
                next = at + int(std::lround((target - value(*reading)) * perUnit));
                if (next == at && !reached)
                    next += (target > value(*reading)) == (perUnit > 0) ? 1 : -1;
            }
            const auto released = release(app, mouse, point(at));
            if (released)
                last = *released;
            // The handle stays where the pointer left it.
            handle = point(at);
            return reached && released;
        };
        ASSERT_TRUE(app.waitFor(QStringLiteral("centerHandle shown at"))) << app.output().toStdString();
        handle = *app.lastPoint(QStringLiteral("centerHandle shown at"));
        EXPECT_TRUE(dragAlong(true)) << app.output().toStdString();
        EXPECT_TRUE(dragAlong(false)) << app.output().toStdString();
        dragged = last;
        EXPECT_NEAR(std::log2(dragged.frequency / kTone), 0, 0.02) << app.output().toStdString();
        EXPECT_NEAR(dragged.gain, kCut, 0.5) << app.output().toStdString();
        // A reading that began before the release does not count.
        ASSERT_TRUE(app.waitFor(kLevel, app.count(kLevel) + 1));
        const auto after = steadyLevel(app);
        ASSERT_TRUE(after) << app.output().toStdString();
        EXPECT_NEAR(*before - *after, -kCut, 1.0) << "before " << *before << " dB, after " << *after << " dB\n"
                                                  << app.output().toStdString();
        // The width in Hz was kept through the move to the tone.
        EXPECT_NEAR(dragged.widthHz, added->widthHz, 0.01) << app.output().toStdString();

        // A click on the filter already selected keeps the keys on it: Right steps its frequency and leaves the
        // playhead alone (it would jump to the song's end).
        const auto clicked = press(app, mouse, handle);
        ASSERT_TRUE(clicked) << app.output().toStdString();
        ASSERT_TRUE(release(app, mouse, handle)) << app.output().toStdString();
        const QString stepped = QStringLiteral("Equalizer handle key stepped Filter 1 to");
        const QString passes = QStringLiteral("The playhead passes");
        const QString passed = QStringLiteral("The playhead passes ([0-9]+) s");
        ASSERT_TRUE(app.waitFor(passes, app.count(passes) + 1)) << app.output().toStdString();
        const double playedBefore = app.lastNumber(passed).value_or(0);
        const int steps = app.count(stepped);
        constexpr unsigned long kRight = 0xff53; // the X keysym
        keyboard.press({kRight});
        ASSERT_TRUE(app.waitFor(stepped, steps + 1)) << app.output().toStdString();
        const auto step = app.lastNumber(QStringLiteral("Equalizer handle key stepped Filter 1 to ([0-9.]+) Hz"));
        ASSERT_TRUE(step);
        EXPECT_GT(*step, dragged.frequency) << app.output().toStdString();
        dragged.frequency = *step;
        ASSERT_TRUE(app.waitFor(passes, app.count(passes) + 1)) << app.output().toStdString();
        EXPECT_LT(app.lastNumber(passed).value_or(1000), playedBefore + 15) << app.output().toStdString();

        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }

    // After a restart the music equalizer holds the filter as it was left.
    VelloraProcess again(env, {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("The main window became key"))) << again.output().toStdString();
    if (!again.output().contains(QStringLiteral("The equalizer mode shows the music equalizer")))
        keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Equalizer Music holds 1 filters: Parametric")))
        << again.output().toStdString();
    const auto kept = lastReading(again.output(), kHeld);
    ASSERT_TRUE(kept);
    EXPECT_NEAR(kept->frequency, dragged.frequency, dragged.frequency * 0.002);
    EXPECT_NEAR(kept->gain, dragged.gain, 0.01);
    EXPECT_NEAR(kept->widthHz, dragged.widthHz, 0.01) << "the band comes back as wide as it was heard";
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
    EXPECT_FALSE(again.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << again.output().toStdString();
}

// Return in the value panel applies the typed frequency and leaves playback alone.
TEST(ScenarioEqualizer, ReturnInTheValuePanelAppliesTheValueAndLeavesPlaybackAlone) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Tone Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 120, int(kTone)));
    const QProcessEnvironment env = home.environment(x.display());
    {
        VelloraProcess app(env, {song});
        startPlaying(app, keyboard);
        ASSERT_FALSE(HasFatalFailure());
        addParametricOnTheGraph(app, keyboard, mouse);
        ASSERT_FALSE(HasFatalFailure());
        const QString fieldShown = QStringLiteral("frequencyValueTextField shown at");
        ASSERT_TRUE(app.waitFor(fieldShown)) << app.output().toStdString();
        const QString stopped = QStringLiteral("Playback stopped at");
        const int stops = app.count(stopped);
        // The click puts the cursor in the field; Ctrl+A selects its text and the typed value replaces it.
        mouse.click(*app.lastPoint(fieldShown));
        keyboard.press({XKeyboard::kControl, XKeyboard::key('a')});
        for (const unsigned long digit : {0x32ul, 0x30ul, 0x30ul, 0x30ul}) // "2000"
            keyboard.press({digit});
        keyboard.press({XKeyboard::kReturn});
        const QString passes = QStringLiteral("The playhead passes");
        ASSERT_TRUE(app.waitFor(passes, app.count(passes) + 2)) << app.output().toStdString();
        EXPECT_EQ(app.count(stopped), stops) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }
    VelloraProcess again(env, {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("The main window became key"))) << again.output().toStdString();
    if (!again.output().contains(QStringLiteral("The equalizer mode shows the music equalizer")))
        keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Equalizer Music holds 1 filters: Parametric")))
        << again.output().toStdString();
    const auto kept = lastReading(again.output(), kHeld);
    ASSERT_TRUE(kept);
    EXPECT_NEAR(kept->frequency, 2000, 0.5) << "the typed value was applied";
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
