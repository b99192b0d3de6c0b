// Songs as a Linux musician has them: an Ogg Vorbis file and an Opus file handed to `vellora` open, play slowed
// down by 30 %, and a file of a kind Vellora does not take is named in the import results with why; a FLAC file
// dropped onto the window opens and plays, and an Opus file chosen in the open panel opens, each told in the status
// line.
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

TEST(ScenarioSongFormats, AFlacDroppedOnTheWindowPlaysSlowedDownAndAnOpusChosenInTheOpenPanelOpens) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    XMouse pointer(x.display());
    ASSERT_TRUE(keyboard.isOpen() && pointer.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString wav = home.filePath(QStringLiteral("source.wav"));
    ASSERT_TRUE(home.makeTremolo(wav, 6, 440, 3));
    const QString flac = home.filePath(QStringLiteral("Lossless.flac"));
    const QString opus = home.filePath(QStringLiteral("Air.opus"));
    ASSERT_TRUE(convert(wav, QStringLiteral("flac"), flac));
    ASSERT_TRUE(convert(wav, QStringLiteral("libopus"), opus));
    const QProcessEnvironment env = home.environment(x.display());

    // A first start shows the library; Lossless.flac is dragged from a file manager onto its song table.
    VelloraProcess app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 0 songs of \"All Tunes\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("mediaItemsTableView shown at"))) << app.output().toStdString();
    {
        FileDrag drag(env, {flac});
        ASSERT_TRUE(drag.dropAt(pointer, app, *app.lastPoint(QStringLiteral("mediaItemsTableView shown at")),
                                QStringLiteral("Library drop position accepted")))
            << app.output().toStdString() << "\n"
            << drag.sourceOutput().toStdString();
        // The question before importing dropped songs, answered with its default button, Import.
        const QString importButton = QStringLiteral("Alert \"dragAndDropAlert\" default button at");
        ASSERT_TRUE(app.waitFor(importButton)) << app.output().toStdString();
        pointer.click(*app.lastPoint(importButton));
    }
    ASSERT_TRUE(app.waitFor(QStringLiteral("Library drop imports 1 files"))) << app.output().toStdString();
    // One dropped song is told in the status line, with no alert to click away.
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Lossless"))) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Showing the import results"))) << app.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(playSlowedDown(app, keyboard));
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();

    // Air.opus chosen in the open panel (File > Add to Vellora…), its path typed into the panel's name field.
    keyboard.press({XKeyboard::kControl, XKeyboard::key('o')});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The open panel became key"))) << app.output().toStdString();
    keyboard.type(opus);
    // The name field's completion may take the first Return.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        keyboard.press({XKeyboard::kReturn});
        chosen = app.waitFor(QStringLiteral("The open panel chose 1 files"), 1, attempt < 2 ? 5000 : kEventTimeoutMs);
    }
    ASSERT_TRUE(chosen) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The status shows \"Imported \u201cAir\u201d\"")))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Showing the import results"))) << app.output().toStdString();
    // Without a window manager nothing hands the window the keys back when the panel goes: a click into its
    // waveform does, as a desktop's would.
    if (!app.mainWindowHasKeys())
        pointer.click(*app.lastPoint(QStringLiteral("MacZoomedWaveformViewController shown at")));
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Air"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
