// The Ramp-Wise loop trainer of the real window, set up in its settings sheet with the mouse and keyboard through the
// X server: 0.60x to 0.80x in three steps over a loop set from the loop panel. The passes are timed by the frames the
// device pulled between two returns to A, so what is measured is what was heard.
#include "ScenarioSupport.h"

#include <algorithm>
#include <cstdio>

using namespace scenario;

namespace {

QList<double> allNumbers(const QString& output, const QString& pattern) {
    QList<double> numbers;
    const QRegularExpression re(pattern);
    for (auto it = re.globalMatch(output); it.hasNext();)
        numbers << it.next().captured(1).toDouble();
    return numbers;
}

constexpr double kOutputFramesPerSecond = 44100.0;
constexpr unsigned long kA = 0x61, kZero = 0x30, kPeriod = 0x2e, kHome = 0xff50, kRight = 0xff53, kDown = 0xff54;

} // namespace

TEST(ScenarioMarksTrainer, TheTrainerSetInItsSheetPlaysEachPassAtTheNextStep) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Trainer Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 30, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Trainer Song"))) << app.output().toStdString();
    for (const char* control : {"playButton", "loopAButton", "loopBButton", "intervalTrainerButton"})
        ASSERT_TRUE(app.waitFor(QStringLiteral("%1 shown at").arg(QLatin1String(control))))
            << control << app.output().toStdString();
    auto at = [&](const char* control) {
        const auto point = app.lastPoint(QStringLiteral("%1 shown at").arg(QLatin1String(control)));
        EXPECT_TRUE(point) << control;
        return point.value_or(QPoint());
    };

    // The trainer's sheet from the trainer button's menu.
    const QString sheetKey = QStringLiteral("The sheet \"MacLoopTrainerSettingsWindowController\" became key");
    mouse.rightClick(at("intervalTrainerButton"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("intervalTrainerMenu shown"))) << app.output().toStdString();
    keyboard.press({kDown});
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(sheetKey)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("stepCountSlider shown at"))) << app.output().toStdString();
    // An untouched song's trainer steps the tempo, one pass a step: the sheet shows it and the song keeps it.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The loop trainer settings show tempo on from 0.50x to 1.00x, pitch off "
                                           "from 0.00 to 0.00, 10 steps, 1 repeats per step")))
        << app.output().toStdString();

    // Start and end typed over the fields' text, three steps with the keyboard on the slider.
    const auto type = [&](const char* field, const QString& text) {
        mouse.click(at(field));
        keyboard.press({XKeyboard::kControl, kA});
        for (const QChar c : text)
            keyboard.press({c == QLatin1Char('.') ? kPeriod : kZero + unsigned(c.digitValue())});
    };
    type("startTempoValueTextField", QStringLiteral("0.6"));
    type("endTempoValueTextField", QStringLiteral("0.8"));
    mouse.click(at("stepCountSlider"));
    keyboard.press({kHome});
    keyboard.press({kRight});
    keyboard.press({kRight});
    const QString shown = QStringLiteral(
        "The loop trainer settings show tempo on from 0.60x to 0.80x, pitch off from 0.00 to 0.00, 3 steps, 1 repeats "
        "per step");
    ASSERT_TRUE(app.waitFor(shown)) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"MacLoopTrainerSettingsWindowController\" (Done)")))
        << app.output().toStdString();

    // Play, A at once and B two seconds on.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
    mouse.click(at("playButton"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"))) << app.output().toStdString();
    int loopLines = app.count(QStringLiteral("Loop from "));
    mouse.click(at("loopAButton"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();
    const int second = int(app.lastNumber(QStringLiteral("Loop from ([0-9.]+) s to")).value_or(0)) + 3;
    ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes %1 s").arg(second))) << app.output().toStdString();
    loopLines = app.count(QStringLiteral("Loop from "));
    mouse.click(at("loopBButton"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();
    const double loopA = app.lastNumber(QStringLiteral("Loop from ([0-9.]+) s to")).value_or(0);
    const double loopB = app.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s")).value_or(0);
    ASSERT_GT(loopB - loopA, 1.5) << app.output().toStdString();

    // The trainer on: it turns the loop on, and each pass after a return to A plays at the next step.
    const int returnsBefore = app.count(QStringLiteral("The loop went back to A"));
    mouse.click(at("intervalTrainerButton"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Looping on"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The loop went back to A"), returnsBefore + 4))
        << app.output().toStdString();
    const QString returned = QStringLiteral("The loop went back to A at [0-9.]+ s, output frame ");
    const QList<double> frames = allNumbers(app.output(), returned + QStringLiteral("([0-9]+)"));
    const QList<double> nows = allNumbers(app.output(), returned + QStringLiteral("[0-9]+, now at ([0-9.]+) s"));
    ASSERT_GE(frames.size(), returnsBefore + 4);
    ASSERT_EQ(nows.size(), frames.size());
    const double expected[] = {0.60, 0.70, 0.80, 0.80};
    // The frame pulled when A was heard: a line logged late is taken back by what was heard since A at the pace of
    // the pass that began there.
    const auto atA = [&](int k) {
        const double late = std::max(0.0, nows[returnsBefore + k] - loopA);
        return frames[returnsBefore + k] - late / expected[k] * kOutputFramesPerSecond;
    };
    for (int pass = 0; pass < 3; ++pass) {
        const double seconds = (atA(pass + 1) - atA(pass)) / kOutputFramesPerSecond;
        ASSERT_GT(seconds, 0);
        const double speed = (loopB - loopA) / seconds;
        std::fprintf(stderr, "pass %d of %.3f s in %.3f s of output: speed %.3f\n", pass + 1, loopB - loopA, seconds,
                     speed);
        // Half the distance between two steps: each pass is told from its neighbours. (The first return comes from
        // the jump out of the place past B, whose log is timed less well than a return heard at B.)
        EXPECT_NEAR(speed, expected[pass], 0.05) << "pass " << pass + 1 << "\n" << app.output().toStdString();
    }

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
