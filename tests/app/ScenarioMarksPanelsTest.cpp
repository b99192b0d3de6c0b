// The tempo and pitch panel and the loop panel of the real window, driven with the mouse through the X server: the
// tempo wheel turned by a wheel without scroll phases slows the playing song, and A and B set from the loop panel
// loop it.
#include "ScenarioSupport.h"

#include <cstdio>

using namespace scenario;

namespace {

// Every number the pattern's one capture takes in the output, in order.
QList<double> allNumbers(const QString& output, const QString& pattern) {
    QList<double> numbers;
    const QRegularExpression re(pattern);
    for (auto it = re.globalMatch(output); it.hasNext();)
        numbers << it.next().captured(1).toDouble();
    return numbers;
}

constexpr double kOutputFramesPerSecond = 44100.0;
constexpr unsigned long kJ = 0x6a, kZero = 0x30, kA = 0x61;

} // namespace

TEST(ScenarioMarksPanels, TheTempoWheelSlowsThePlayingSongAndTheLoopPanelLoopsIt) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Practice Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 30, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Practice Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The tempo wheel shows 1.00"))) << app.output().toStdString();
    for (const char* control : {"tempoSlider", "loopAButton", "loopBButton", "loopTypeButton"})
        ASSERT_TRUE(app.waitFor(QStringLiteral("%1 shown at").arg(QLatin1String(control))))
            << control << app.output().toStdString();
    auto at = [&](const char* control) {
        const auto point = app.lastPoint(QStringLiteral("%1 shown at").arg(QLatin1String(control)));
        EXPECT_TRUE(point) << control;
        return point.value_or(QPoint());
    };

    // Play with the transport's button: a click does not depend on which window has the keyboard yet.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("playButton shown at"))) << app.output().toStdString();
    const QPoint play = at("playButton");
    mouse.click(play.x(), play.y());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"))) << app.output().toStdString();
    const QPoint loopType = at("loopTypeButton");
    mouse.click(loopType.x(), loopType.y());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Looping on"))) << app.output().toStdString();
    const int loopLines = app.count(QStringLiteral("Loop from "));
    const QPoint a = at("loopAButton");
    mouse.click(a.x(), a.y());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();

    // Ten notches down, each waited for as the wheel shows it: 5 % each, to half speed.
    const QPoint wheel = at("tempoSlider");
    for (int notch = 1; notch <= 10; ++notch) {
        const int shown = app.count(QStringLiteral("The tempo wheel shows"));
        mouse.wheel(wheel.x(), wheel.y(), true);
        ASSERT_TRUE(app.waitFor(QStringLiteral("The tempo wheel shows"), shown + 1))
            << "notch " << notch << app.output().toStdString();
    }
    ASSERT_TRUE(app.waitFor(QStringLiteral("The tempo wheel shows 0.50"))) << app.output().toStdString();

    // Jump ahead with the position sheet to a whole second at least three past A, so the loop is long enough to
    // hear, then B at the playhead.
    // The playhead follows what is heard, so B waits until the jump is heard; a loop too short to hear is still
    // made again, as a musician would.
    const QString shown = QStringLiteral("Showing the sheet \"JumpToPositionWindowController\"");
    const QString focused = QStringLiteral("The timeEntryTextField has the keyboard");
    const QString closed = QStringLiteral("Closed the sheet \"JumpToPositionWindowController\" (Done)");
    std::optional<double> loopA, loopB;
    int returnsBeforeB = 0;
    int target = 0;
    for (int jump = 0; jump < 3 && !(loopA && loopB && *loopB - *loopA > 0.5); ++jump) {
        if (jump > 0) {
            // Start the loop again: reset it, then A at the playhead before the jump.
            for (const char* button : {"loopXButton", "loopAButton"}) {
                const int lines = app.count(QStringLiteral("Loop from "));
                const QPoint p = at(button);
                mouse.click(p.x(), p.y());
                ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), lines + 1)) << app.output().toStdString();
            }
        }
        target = int(app.lastNumber(QStringLiteral("Loop from ([0-9.]+) s to")).value_or(0)) + 4;
        ASSERT_LT(target, 29) << app.output().toStdString();
        const QString digits = QString::number(target);
        const QString reads = QStringLiteral("The time entry reads \"%1\"").arg(digits);
        const int sheets = app.count(shown), focus = app.count(focused), closes = app.count(closed);
        keyboard.press({XKeyboard::kControl, kJ});
        ASSERT_TRUE(app.waitFor(shown, sheets + 1)) << app.output().toStdString();
        // The field takes the keyboard with its text selected: the new time types over it.
        ASSERT_TRUE(app.waitFor(focused, focus + 1)) << app.output().toStdString();
        // A key pressed as the sheet comes up can reach the window behind it: select all and type again until
        // the field reads the new time.
        bool typed = false;
        for (int attempt = 0; attempt < 4 && !typed; ++attempt) {
            const int before = app.count(reads);
            if (attempt > 0)
                keyboard.press({XKeyboard::kControl, kA});
            for (const QChar digit : digits)
                keyboard.press({kZero + unsigned(digit.digitValue())});
            typed = app.waitFor(reads, before + 1, 3000);
        }
        ASSERT_TRUE(typed) << app.output().toStdString();
        const QString heard = QStringLiteral("The playhead passes %1 s").arg(target);
        const int heardBefore = app.count(heard);
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(closed, closes + 1)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(heard, heardBefore + 1)) << app.output().toStdString();
        const int loopLinesBeforeB = app.count(QStringLiteral("Loop from "));
        returnsBeforeB = app.count(QStringLiteral("The loop went back to A"));
        const QPoint b = at("loopBButton");
        mouse.click(b.x(), b.y());
        ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLinesBeforeB + 1)) << app.output().toStdString();
        loopA = app.lastNumber(QStringLiteral("Loop from ([0-9.]+) s to"));
        loopB = app.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s"));
        ASSERT_TRUE(loopA && loopB);
    }
    ASSERT_GT(*loopB - *loopA, 0.5) << "a loop long enough to hear it repeat\n" << app.output().toStdString();

    // The song loops: the playhead comes back to A again and again, each pass of the loop taking twice its length
    // in output frames.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The loop went back to A"), returnsBeforeB + 3))
        << app.output().toStdString();
    const QList<double> frames =
        allNumbers(app.output(), QStringLiteral("The loop went back to A at [0-9.]+ s, output frame ([0-9]+)"));
    ASSERT_GE(frames.size(), 3);
    const double passes = 2;
    const double outputSeconds = (frames.last() - frames[frames.size() - 3]) / kOutputFramesPerSecond;
    ASSERT_GT(outputSeconds, 0);
    const double speed = passes * (*loopB - *loopA) / outputSeconds;
    RecordProperty("speed", QString::number(speed, 'f', 3).toStdString());
    std::fprintf(stderr, "loop %.3f to %.3f s, two passes in %.3f s of output: speed %.3f\n", *loopA, *loopB,
                 outputSeconds, speed);
    EXPECT_NEAR(speed, 0.5, 0.1) << "loop " << *loopA << " to " << *loopB << " s, two passes in " << outputSeconds
                                 << " s of output\n"
                                 << app.output().toStdString();
    const QList<double> returns = allNumbers(app.output(), QStringLiteral("The loop went back to A at ([0-9.]+) s"));
    EXPECT_NEAR(returns.last(), *loopA, 0.3);

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
