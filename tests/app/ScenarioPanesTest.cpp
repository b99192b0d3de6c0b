// The transport and the mode buttons of the real window, clicked with the mouse through the X server.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kControl = 0xffe3, kQ = 0x71;
}

TEST(ScenarioPanes, ClickingPlayAdvancesTheSongAndTheModeButtonsChangeThePane) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Clicked Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 30, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Clicked Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("playButton shown at"))) << app.output().toStdString();

    // Play, then pause with the same button once the null device has played; twice, so the time is seen to go on
    // from where the pause left it.
    std::optional<double> first, position;
    for (int round = 1; round <= 2; ++round) {
        const auto play = app.lastPoint(QStringLiteral("playButton shown at"));
        ASSERT_TRUE(play);
        mouse.click(play->x(), play->y());
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"), round)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"), round)) << app.output().toStdString();
        mouse.click(play->x(), play->y());
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"), round)) << app.output().toStdString();
        position = app.lastNumber(QStringLiteral("Playback stopped at ([0-9.]+) s"));
        if (!first)
            first = position;
    }
    ASSERT_TRUE(position && first);
    EXPECT_GT(*first, 0.0) << app.output().toStdString();
    EXPECT_GT(*position, *first) << "the time advances while the song plays";
    EXPECT_TRUE(app.output().contains(QStringLiteral("Play button pressed in play-button state")));

    // The lyrics button puts up the lyrics pane, the waveform button the waveform again.
    ASSERT_TRUE(app.waitFor(QStringLiteral("lyricsButton shown at"))) << app.output().toStdString();
    const auto lyrics = app.lastPoint(QStringLiteral("lyricsButton shown at"));
    ASSERT_TRUE(lyrics);
    mouse.click(lyrics->x(), lyrics->y());
    ASSERT_TRUE(app.waitFor(QStringLiteral("The mode pane shows MacLyricsViewController (mode 2)")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("waveformButton shown at"))) << app.output().toStdString();
    const auto waveform = app.lastPoint(QStringLiteral("waveformButton shown at"));
    ASSERT_TRUE(waveform);
    mouse.click(waveform->x(), waveform->y());
    ASSERT_TRUE(app.waitFor(QStringLiteral("(mode 0)"))) << app.output().toStdString();

    keyboard.press({kControl, kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}
