// A playlist renamed in the real window while a song is loaded and paused: the name typed is ended with Return,
// which goes to the editor, not to Play or Pause. The new name is kept (also after a new start) and the song stays
// paused.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {

// Opens the song given at the start, plays it from the keyboard and pauses it again.
void openPlayAndPauseForRename(VelloraProcess& app, XKeyboard& keyboard) {
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Rename Tune"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
}

} // namespace

TEST(ScenarioPlaylistRename, ReturnEndsThePlaylistNameWhileTheSongStaysPaused) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString song = home.filePath(QStringLiteral("Rename Tune.wav"));
    ASSERT_TRUE(home.makeSine(song, 12, 440));
    const QString renamed = QStringLiteral("Playlist renamed to \"scales\"");
    {
        VelloraProcess app(home.environment(x.display()), {song});
        openPlayAndPauseForRename(app, keyboard);
        // The library steps aside for the ready song; the toolbar's button brings it back.
        ASSERT_TRUE(bringTheLibraryBack(app, pointer));

        // The playlists' add button offers New Playlist first; choosing it opens the new playlist's name.
        ASSERT_TRUE(chooseFromPlaylistsAddMenu(pointer, keyboard, app, false));

        // The editor holds the whole default name selected: typing replaces it, Return ends the edit.
        const int starts = app.count(QStringLiteral("Playback started at"));
        keyboard.type(QStringLiteral("scales"));
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(renamed)) << app.output().toStdString();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        // The song never started again: the Return was the editor's.
        EXPECT_EQ(app.count(QStringLiteral("Playback started at")), starts) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }

    // A new start finds the playlist under its new name.
    VelloraProcess again(home.environment(x.display()), {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Song table shows 0 songs of \"scales\"")))
        << again.output().toStdString();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
