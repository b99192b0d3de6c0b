// The equalizer pane is made when the equalizer mode first shows: chosen in one run, the input equalizer is what
// that pane shows in the next, made late, as it was when the pane was made at start.
#include "ScenarioSupport.h"

using namespace scenario;

// Both runs get the same environment and home, and the log lines each process prints are the
// evidence. The inner block ends the first run before the second starts, so the second finds the
// choice already stored.
TEST(ScenarioEqualizerChoice, TheInputEqualizerChosenComesBackInAPaneMadeOnlyWhenTheModeFirstShows) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Choice Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 30, 440));
    const QProcessEnvironment env = home.environment(x.display());
    // The common start of the music and the input line, so a count of 0 rules out both.
    const QString made = QStringLiteral("The equalizer mode shows the");
    {
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Choice Song"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The main window became key"))) << app.output().toStdString();
        // Counted only once the window is key: an earlier 0 could just mean that startup had not
        // got that far.
        EXPECT_EQ(app.count(made), 0) << "no equalizer pane before its mode shows\n" << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The equalizer mode shows the music equalizer")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("inputButton shown at"))) << app.output().toStdString();
        const QString input = QStringLiteral("The equalizer mode shows the input equalizer");
        // Up to five clicks, each at the button's last logged place. The loop ends once the input
        // line appears, and the assertion after it decides.
        for (int attempt = 0; attempt < 5 && !app.count(input); ++attempt) {
            const auto button = app.lastPoint(QStringLiteral("inputButton shown at"));
            ASSERT_TRUE(button);
            mouse.click(button->x(), button->y());
            app.pollUntil([&] { return app.count(input) > 0; });
        }
        ASSERT_TRUE(app.count(input)) << app.output().toStdString();
        // Back to the waveform, so the next start has no reason to make the equalizer pane.
        keyboard.press({XKeyboard::kControl, XKeyboard::key('1')});
        // Waits for the second such line, since the first belongs to the waveform shown before the
        // equalizer; waiting for one would return before the key took effect.
        ASSERT_TRUE(app.waitFor(QStringLiteral("The mode pane shows MacZoomedWaveformViewController (mode 0)"), 2))
            << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }

    VelloraProcess again(env, {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("The main window became key"))) << again.output().toStdString();
    EXPECT_EQ(again.count(made), 0) << "the waveform came back; the equalizer pane waits\n"
                                    << again.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
    ASSERT_TRUE(again.waitFor(QStringLiteral("The equalizer mode shows the input equalizer")))
        << again.output().toStdString();
    // Checked after the input line arrived, so a pane that showed the music equalizer first and
    // then switched would fail here.
    EXPECT_EQ(again.count(QStringLiteral("The equalizer mode shows the music equalizer")), 0)
        << again.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
    // Read after the exit, so reports printed during shutdown count too.
    EXPECT_FALSE(again.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << again.output().toStdString();
}
