// Songs as a Linux musician has them: an Ogg Vorbis file and an Opus file handed to `vellora` open, play slowed
// down by 30 %, and a file of a kind Vellora does not take is named in the import results with why.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {

bool convert(const QString& from, const QString& codec, const QString& to) {
    return makeAudio(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                QStringLiteral("-i"), from, QStringLiteral("-c:a"), codec, to});
}

// Closes the import results shown so far (`shown` of them, the later ones over the earlier), each once it has the
// keyboard, and waits for the window to have it again.
void closeImportResults(VelloraProcess& app, XKeyboard& keyboard, int shown) {
    const QString closed = QStringLiteral("Closed the import results");
    const int closedBefore = app.count(closed);
    int key = 0;
    for (int n = 1; n <= shown; ++n) {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Alert \"cvnAlert\" became key"), closedBefore + n))
            << app.output().toStdString();
        key = app.count(QStringLiteral("The main window became key"));
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(closed, closedBefore + n)) << app.output().toStdString();
    }
    ASSERT_TRUE(app.waitFor(QStringLiteral("The main window became key"), key + 1)) << app.output().toStdString();
}

// Sets the tempo to -30 % through the Set Tempo sheet, then plays until the position has moved on.
void playSlowedDown(VelloraProcess& app, XKeyboard& keyboard) {
    const QString tempoLine = QStringLiteral("Current song tempo");
    const int tempoLines = app.count(tempoLine);
    keyboard.press({XKeyboard::kControl, XKeyboard::key('t')});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"SetTempoWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::key('a')});
    for (unsigned long key : {XKeyboard::key('0'), XKeyboard::key('.'), XKeyboard::key('7')})
        keyboard.press({key});
    const int mainKey = app.count(QStringLiteral("The main window became key"));
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"SetTempoWindowController\" (Done)")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The main window became key"), mainKey + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(tempoLine, tempoLines + 1)) << app.output().toStdString();
    EXPECT_NEAR(*app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)")), -30.0, 0.01);
    const int started = app.count(QStringLiteral("Playback started at"));
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"), started + 1)) << app.output().toStdString();
}

} // namespace

TEST(ScenarioSongFormats, OggVorbisAndOpusOpenAndPlaySlowedDownAndARefusedFileIsNamed) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString wav = home.filePath(QStringLiteral("source.wav"));
    ASSERT_TRUE(home.makeTremolo(wav, 8, 440, 3));
    const QString vorbis = home.filePath(QStringLiteral("Reel.ogg"));
    const QString opus = home.filePath(QStringLiteral("Air.opus"));
    ASSERT_TRUE(convert(wav, QStringLiteral("libvorbis"), vorbis));
    ASSERT_TRUE(convert(wav, QStringLiteral("libopus"), opus));
    const QString refused = home.filePath(QStringLiteral("Jig.wma"));
    {
        QFile file(refused);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x30'));
    }

    {
        // `vellora Reel.ogg`: the song is imported, analysed and played at -30 %.
        VelloraProcess app(home.environment(x.display()), {vorbis});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song import status 7"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Import results: Successfully imported 1 media file.")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Reel"))) << app.output().toStdString();
        playSlowedDown(app, keyboard);
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }
    {
        // The next start is handed the Opus song and a file of a kind Vellora does not take: the song plays, and
        // the other file is named with why.
        VelloraProcess app(home.environment(x.display()), {opus, refused});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Import results: Successfully imported 1 media file.")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Import results: Failed to import the following media files:     "
                                               "Jig.wma cannot be played by Vellora: Vellora does not know files of "
                                               "type WMA")))
            << app.output().toStdString();
        // The song is told in the status line; only the refused file brings the alert.
        closeImportResults(app, keyboard, 1);
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Air"))) << app.output().toStdString();
        EXPECT_EQ(app.count(QStringLiteral("Showing the import results \"Import Results\"")), 1);
        playSlowedDown(app, keyboard);
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }
}
