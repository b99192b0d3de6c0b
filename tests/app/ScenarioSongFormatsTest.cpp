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

// Brings the preferences window up over the main window with its key (Ctrl+,), and hands it the keys with a click on
// its Advanced button: shown, it does not have them yet, and a key meant for it would reach the window, where Return
// plays or pauses.
void showAdvancedPreferences(VelloraProcess& app, XKeyboard& keyboard, XMouse& pointer) {
    ASSERT_TRUE(app.waitForMainWindowKeys()) << app.output().toStdString();
    const QString shown = QStringLiteral("Showing the preferences");
    const int shownBefore = app.count(shown);
    keyboard.press({XKeyboard::kControl, XKeyboard::key(',')});
    ASSERT_TRUE(app.waitFor(shown, shownBefore + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("advancedToolbarButton shown at"))) << app.output().toStdString();
    const QString key = QStringLiteral("The preferences window became key");
    const int keyBefore = app.count(key);
    pointer.click(*app.lastPoint(QStringLiteral("advancedToolbarButton shown at")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("The preferences show the advanced tab"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(key, keyBefore + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.pollUntil([&] { return !app.mainWindowHasKeys(); })) << app.output().toStdString();
}

// The quality the player stretches time with, as it last told (it starts with Pro).
QString stretchingQuality(const VelloraProcess& app) {
    const QRegularExpression re(QStringLiteral("The player stretches time with the ([A-Za-z]+) quality"));
    QString quality = QStringLiteral("Pro");
    for (auto it = re.globalMatch(app.output()); it.hasNext();)
        quality = it.next().captured(1);
    return quality;
}

// Chooses the quality in the preferences' pop-up (Home: the first item, End: the last), with the preferences over the
// window on their Advanced tab.
void chooseStretchingQuality(VelloraProcess& app, XKeyboard& keyboard, XMouse& pointer, const QString& quality,
                             unsigned long key) {
    if (app.mainWindowHasKeys())
        ASSERT_NO_FATAL_FAILURE(showAdvancedPreferences(app, keyboard, pointer));
    ASSERT_TRUE(app.waitFor(QStringLiteral("audioQualityPopUpButton shown at"))) << app.output().toStdString();
    const QString chosen = QStringLiteral("The preferences choose the %1 time-stretching quality").arg(quality);
    const int chosenBefore = app.count(chosen);
    // A key pressed before the pop-up is open is lost: open it again.
    bool picked = false;
    for (int attempt = 0; attempt < 4 && !picked; ++attempt) {
        pointer.click(*app.lastPoint(QStringLiteral("audioQualityPopUpButton shown at")));
        keyboard.press({key});
        keyboard.press({XKeyboard::kReturn});
        picked = app.waitFor(chosen, chosenBefore + 1, attempt < 3 ? 5000 : kEventTimeoutMs);
    }
    ASSERT_TRUE(picked) << app.output().toStdString();
    ASSERT_TRUE(app.pollUntil([&] { return stretchingQuality(app) == quality; })) << app.output().toStdString();
}

// Waits until the playhead is logged past `seconds`.
bool playheadPassesSecond(VelloraProcess& app, double seconds) {
    return app.pollUntil(
        [&] { return app.lastNumber(QStringLiteral("The playhead passes ([0-9]+) s")).value_or(-1) > seconds; });
}

} // namespace

TEST(ScenarioSongFormats, OggVorbisAndOpusOpenAndPlaySlowedDownAndARefusedFileIsNamed) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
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
    VELLORA_SCENARIO_DESK(keyboard, pointer);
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

// Each format the import takes beyond the common ones, played in both qualities.
struct SongQualitiesCase {
    const char* codec;
    const char* file;
};
class ScenarioSongQualities : public ::testing::TestWithParam<SongQualitiesCase> {};

TEST_P(ScenarioSongQualities, PlaysSlowedDownInBothQualitiesChosenInThePreferences) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString wav = home.filePath(QStringLiteral("source.wav"));
    ASSERT_TRUE(home.makeTremolo(wav, 8, 440, 3));
    const QString song = home.filePath(QLatin1String(GetParam().file));
    ASSERT_TRUE(convert(wav, QLatin1String(GetParam().codec), song));
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Reel"))) << app.output().toStdString();
    // Played at -30 % from the Return key, and paused with it.
    ASSERT_NO_FATAL_FAILURE(playSlowedDown(app, keyboard));
    const QString started = QStringLiteral("Playback started at");
    const QString stopped = QStringLiteral("Playback stopped at");
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(stopped, 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("playButton shown at"))) << app.output().toStdString();
    const auto play = *app.lastPoint(QStringLiteral("playButton shown at"));

    // Each quality chosen in Preferences > Advanced, then the song played on from the window's play button (below
    // the preferences, which cover the window's top left) until the playhead has moved on, and paused with it.
    const struct {
        const char* quality;
        unsigned long key;
    } qualities[] = {{"HQ", 0xff57 /* End */}, {"Pro", 0xff50 /* Home */}};
    for (const auto& row : qualities) {
        SCOPED_TRACE(row.quality);
        const QString quality = QLatin1String(row.quality);
        ASSERT_NO_FATAL_FAILURE(chooseStretchingQuality(app, keyboard, pointer, quality, row.key));
        const int startedBefore = app.count(started), stoppedBefore = app.count(stopped);
        pointer.click(play);
        ASSERT_TRUE(app.waitFor(started, startedBefore + 1)) << app.output().toStdString();
        const double from = *app.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s"));
        ASSERT_TRUE(playheadPassesSecond(app, from)) << app.output().toStdString();
        EXPECT_EQ(app.count(stopped), stoppedBefore) << app.output().toStdString();
        pointer.click(play);
        ASSERT_TRUE(app.waitFor(stopped, stoppedBefore + 1)) << app.output().toStdString();
        EXPECT_GT(*app.lastNumber(QStringLiteral("Playback stopped at ([0-9.]+) s")), from);
        EXPECT_NEAR(*app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)")), -30.0, 0.01);
    }

    // Switched to HQ while it plays, the song plays on.
    const int startedBefore = app.count(started), stoppedBefore = app.count(stopped);
    pointer.click(play);
    ASSERT_TRUE(app.waitFor(started, startedBefore + 1)) << app.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(chooseStretchingQuality(app, keyboard, pointer, QStringLiteral("HQ"), 0xff57));
    const double switched = app.lastNumber(QStringLiteral("The playhead passes ([0-9]+) s")).value_or(0);
    ASSERT_TRUE(playheadPassesSecond(app, switched)) << app.output().toStdString();
    EXPECT_EQ(app.count(stopped), stoppedBefore) << "the switch stopped playback\n" << app.output().toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, ScenarioSongQualities,
                         ::testing::Values(SongQualitiesCase{"libvorbis", "Reel.ogg"},
                                           SongQualitiesCase{"flac", "Reel.flac"},
                                           SongQualitiesCase{"libopus", "Reel.opus"}),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param.file).section(u'.', 1).toStdString();
                         });
