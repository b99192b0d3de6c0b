/*
 * Checks the export model's settings and texts without rendering a file. A model made on the
 * playback controller reads the stored format and bit rate, takes a range and a list of processes
 * from the current song settings, and hands the format, bit rate and range to the player. The
 * tests therefore change stored defaults or playback settings first, wait until the playback
 * controller shows them, and then make a model or ask an existing one to set itself up again.
 * Static conversions between indexes and texts are checked as tables.
 */
#include "ExportFixture.h"

#include "model/CVNPlaybackParams.h"
#include "playback/AudioPlaybackController.h"

using namespace vtest::exporting;
using platform::UserDefaults;

namespace {
// Compared as a whole string at the end of the information texts, so it must match the model's
// wording to the letter.
const QString kClosing =
    QStringLiteral("Track Tuned by Vellora. With a copy of Vellora, you can tune your own tracks!");
}

using AudioExportSettings = ExportFixture;

TEST_F(AudioExportSettings, AFirstStartExportsM4AAt128WithTheBitRateEnabled) {
    current();
    const auto model = AudioExportController::make(apc);
    EXPECT_EQ(model->exportFileFormat(), 0u);
    EXPECT_EQ(model->exportBitRate(), 0u);
    EXPECT_TRUE(model->exportFileFormatSupportsBitRate());
    EXPECT_EQ(model->exportFileFormatTypes(), QStringList{QStringLiteral("com.apple.m4a-audio")});
    EXPECT_EQ(model->exportAudioViaType(), 4);
    EXPECT_EQ(player()->exportFileFormat(), 0u);
    EXPECT_EQ(player()->exportBitRate(), 0u);
    // Making a model must not write the defaults back: the key stays absent until a format is set.
    EXPECT_FALSE(UserDefaults::standard().containsStoredKey(AudioExportController::kFileFormatDefaultsKey));
}

TEST_F(AudioExportSettings, FormatAndBitRateAreStoredAsTheirTextsAndReadBackByTheNextModel) {
    current();
    {
        const auto model = AudioExportController::make(apc);
        model->setExportFileFormat(2);
        // The stored value is the text, not the index, so reading it back depends on these exact
        // spellings.
        EXPECT_EQ(UserDefaults::standard().stringForKey(AudioExportController::kFileFormatDefaultsKey), "WAV");
        EXPECT_EQ(model->exportFileFormatTypes(), QStringList{QStringLiteral("wav")});
        // WAV has no bit rate, yet the bit rate can still be set, stored and passed to the player
        // while WAV is chosen.
        EXPECT_FALSE(model->exportFileFormatSupportsBitRate());
        EXPECT_EQ(player()->exportFileFormat(), 2u);
        // The first change of the bit rate ever made is stored too.
        model->setExportBitRate(2);
        EXPECT_EQ(UserDefaults::standard().stringForKey(AudioExportController::kBitRateDefaultsKey), "256");
        EXPECT_EQ(player()->exportBitRate(), 2u);
    }
    // The first model has gone with its block, so these values can come from the stored defaults.
    const auto next = AudioExportController::make(apc);
    EXPECT_EQ(next->exportFileFormat(), 2u);
    EXPECT_EQ(next->exportBitRate(), 2u);

    // Out of range: back to the first entry, stored as such.
    next->setExportFileFormat(3);
    // Formats run from 0 to 2 and bit rates from 0 to 3, so 3 and 4 are the first values outside.
    // The fallback also overwrites the stored text, here "WAV" with "M4A/AAC".
    EXPECT_EQ(next->exportFileFormat(), 0u);
    EXPECT_EQ(UserDefaults::standard().stringForKey(AudioExportController::kFileFormatDefaultsKey), "M4A/AAC");
    next->setExportBitRate(4);
    EXPECT_EQ(next->exportBitRate(), 0u);
    EXPECT_EQ(UserDefaults::standard().stringForKey(AudioExportController::kBitRateDefaultsKey), "128");
}

TEST_F(AudioExportSettings, UnknownStoredTextsFallBackToM4AAt128) {
    // Both texts have to be stored before the model is made, since that is when it reads them.
    UserDefaults::standard().setObject(QStringLiteral("FLAC"), AudioExportController::kFileFormatDefaultsKey);
    UserDefaults::standard().setObject(QStringLiteral("999"), AudioExportController::kBitRateDefaultsKey);
    current();
    const auto model = AudioExportController::make(apc);
    EXPECT_EQ(model->exportFileFormat(), 0u);
    EXPECT_EQ(model->exportBitRate(), 0u);
}

TEST(AudioExportTables, IndexesAndTextsConvertBothWaysWithTheirFallbacks) {
    struct Case {
        uint64_t index;
        const char* format;
        const char* bitRate;
    };
    // Index 3 separates the two tables: it is past the last format and falls back to "M4A/AAC",
    // but is still a bit rate, "320". Index 7 is outside both and gives each table's first entry.
    for (const Case& c : {Case{0, "M4A/AAC", "128"}, Case{1, "AIFF", "192"}, Case{2, "WAV", "256"},
                          Case{3, "M4A/AAC", "320"}, Case{7, "M4A/AAC", "128"}}) {
        EXPECT_EQ(AudioExportController::stringForExportFileFormat(c.index), c.format) << c.index;
        EXPECT_EQ(AudioExportController::stringForExportBitRate(c.index), c.bitRate) << c.index;
    }
    EXPECT_EQ(AudioExportController::exportFileFormatFromString(QStringLiteral("AIFF")), 1u);
    // Matching is case-sensitive, so "aiff" counts as unknown and gives 0, the index of M4A/AAC.
    EXPECT_EQ(AudioExportController::exportFileFormatFromString(QStringLiteral("aiff")), 0u);
    EXPECT_EQ(AudioExportController::exportBitRateFromString(QStringLiteral("320")), 3u);
    EXPECT_EQ(AudioExportController::exportBitRateFromString(QString()), 0u);
    EXPECT_EQ(AudioExportController::stringForExportAudioViaType(0), "EMail");
    // Destination kinds fall back to the file kind, 4, and not to entry 0 as formats and bit rates
    // do.
    EXPECT_EQ(AudioExportController::stringForExportAudioViaType(9), "File");
    EXPECT_EQ(AudioExportController::exportAudioViaTypeFromString(QStringLiteral("OpenIn")), 1);
    EXPECT_EQ(AudioExportController::exportAudioViaTypeFromString(QStringLiteral("Fax")), 4);
    // The text shown for kind 1, "Open-In", differs from "OpenIn", which the conversion from text
    // accepts.
    EXPECT_EQ(AudioExportController::localizedStringForExportAudioViaType(1), "Open-In");
    EXPECT_EQ(AudioExportController::localizedStringForExportAudioViaType(4), "File");
    EXPECT_EQ(AudioExportController::exportFileBitrateKbpsStrings().value(3), "320 kbps");
    // The new process goes behind the existing text with a bar between; an empty text gets no bar.
    EXPECT_EQ(AudioExportController::appendExportProcess(QStringLiteral("EQ"), QString()), "EQ");
    EXPECT_EQ(AudioExportController::appendExportProcess(QStringLiteral("EQ"), QStringLiteral("Skip")), "Skip | EQ");
    EXPECT_EQ(
        AudioExportController::removeAudioFileExtensionFromFilename(QStringLiteral("Song.mp3"), QStringLiteral("m4a")),
        "Song.m4a");
    // What follows the last dot is cut only when it is an audio extension. "80x" is part of the
    // tempo in the name, so it stays and ".wav" is added.
    EXPECT_EQ(AudioExportController::removeAudioFileExtensionFromFilename(QStringLiteral("Song 0.80x"),
                                                                          QStringLiteral("wav")),
              "Song 0.80x.wav");
}

TEST_F(AudioExportSettings, TheSummaryNamesTheRangeAndWhatTheExportApplies) {
    current(4.0);
    // Not trimmed: a start within 0.0001 s of the beginning is the whole track, and nothing applies.
    apc->setPlaybackStartTime(0.00005);
    {
        const auto model = AudioExportController::make(apc);
        EXPECT_EQ(model->exportWholeTrackString(), "Whole Track");
        EXPECT_EQ(model->exportSettingsString(), "None");
        EXPECT_EQ(model->getExportInfoWithSeparator(QStringLiteral("\n")), kClosing);
    }
    apc->setPlaybackStartTime(0.5);
    // The setter's value may show up later, so the test waits for it before making the model that
    // reads it.
    until([&] { return std::abs(apc->playbackStartTime() - 0.5) < 1e-9; });
    {
        const auto model = AudioExportController::make(apc);
        EXPECT_EQ(model->exportWholeTrackString(), "Playback Start to End");
        EXPECT_TRUE(model->exportSettingsString().startsWith(QStringLiteral("Playback Start to End")))
            << model->exportSettingsString().toStdString();
        EXPECT_DOUBLE_EQ(player()->exportStartTime(), 0.5);
    }
    // A loop with tempo and pitch: no range text for a file, the tempo and pitch texts joined by a blank.
    apc->setLoopPositionA(1.0);
    apc->setLoopPositionB(3.0);
    apc->setLoopEnabled(true);
    apc->setTempoChange(10);
    apc->setPitchSemiTones(2);
    // Waits for the last of the changes as well; a model made too early would describe a mix of
    // old and new settings.
    until([&] { return apc->loopEnabled() && apc->tempoChange() == 10 && apc->pitchSemiTones() == 2; });
    const auto model = AudioExportController::make(apc);
    EXPECT_TRUE(model->exportLoop());
    // The expected tempo and pitch texts come from the same formatter the app uses, so this test
    // checks how they are joined, not their wording.
    const QString tempo = CVNPlaybackParams::stringFromTempo(10, false, 0, 1);
    const QString pitch = CVNPlaybackParams::stringFromPitch(2, false, 0, 1);
    EXPECT_EQ(model->exportSettingsString(), tempo + QLatin1Char(' ') + pitch);
    EXPECT_EQ(model->exportLoopString(), "Loop 00:01.000 to 00:03.000");
    // The loop from 1 s to 3 s takes precedence over the playback start of 0.5 s set before.
    EXPECT_DOUBLE_EQ(player()->exportStartTime(), 1.0);
    EXPECT_DOUBLE_EQ(player()->exportEndTime(), 3.0);
    EXPECT_EQ(model->getExportInfoWithSeparator(QStringLiteral("\n")),
              QStringLiteral("Section: 00:01.000 - 00:03.000\nPitch: %1\nTempo: %2\nAudio Quality: %3\n\n%4")
                  .arg(pitch, tempo, apc->localizedStringForCurrentAudioQuality(), kClosing));
    // The unprocessed song file: its own summary and name, help kept as it was.
    const QString help = model->exportHelpString();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Export uses the current song settings."))) << help.toStdString();
    // Switching to the unprocessed song replaces the summary and drops tempo and pitch from the
    // file name, but leaves the help text alone for this destination kind.
    model->setExportOriginalFile(true);
    EXPECT_EQ(model->exportSettingsString(), "Original Song");
    EXPECT_EQ(model->exportHelpString(), help);
    EXPECT_TRUE(player()->exportBypassProcessing());
    EXPECT_EQ(model->fileNameToExport(), "Export Tone");
    EXPECT_TRUE(model->getExportInfoWithSeparator(QStringLiteral("\n"))
                    .startsWith(QStringLiteral("Original track and Vellora settings.")));
}

TEST_F(AudioExportSettings, TheInformationTextWithOnlyATempoChange) {
    current(4.0);
    apc->setTempoChange(-20);
    until([&] { return apc->tempoChange() == -20; });
    const auto model = AudioExportController::make(apc);
    // Bit 0x1 stands for the format conversion and 0x2 for the tempo; with the tempo back at 0
    // just 0x1 is left.
    EXPECT_EQ(model->exportProcesses(), 0x1u | 0x2u) << "a wav song exported to m4a, slower";
    EXPECT_EQ(model->getExportInfoWithSeparator(QStringLiteral("\n")),
              QStringLiteral("Tempo: %1\nAudio Quality: %2\n\n%3")
                  .arg(model->tempoString(), model->audioQualityString(), kClosing));
    // Only a format conversion: the closing sentence alone.
    apc->setTempoChange(0);
    until([&] { return apc->tempoChange() == 0; });
    // The same model is used again, so it has to be told to take in the changed tempo.
    model->setupExportForCurrentSettings();
    EXPECT_EQ(model->exportProcesses(), 0x1u);
    EXPECT_EQ(model->getExportInfoWithSeparator(QStringLiteral("\n")), kClosing);
}

TEST_F(AudioExportSettings, HelpTextsFollowTheDestinationKind) {
    current();
    const auto model = AudioExportController::make(apc);
    // Taken at the starting kind, 4, as the base text; kind 0 adds a paragraph to it, and the
    // unprocessed song then replaces the whole text.
    const QString tuned = model->exportHelpString();
    model->setExportAudioViaType(0);
    EXPECT_EQ(model->exportHelpString(),
              tuned + QStringLiteral("\n\nAttaches an m4a version of the song using the current settings."));
    model->setExportOriginalFile(true);
    EXPECT_EQ(model->exportHelpString(),
              "Export attaches the original song and its tempo, pitch, EQ settings, and Audiomarks.");
    model->setExportAudioViaType(3);
    EXPECT_EQ(model->exportHelpString(),
              "Export attaches the original song and its tempo, pitch, EQ settings, and Audiomarks.")
        << "kind 3 keeps the unprocessed help it had";
    EXPECT_EQ(model->exportSettingsString(), "Original Song");
}

TEST_F(AudioExportSettings, ProgressTextsFollowTheStatus) {
    current();
    const auto model = AudioExportController::make(apc);
    struct Case {
        int status, percent;
        const char* text;
    };
    // The percentage shows while the status is 2, 3 or 4. Statuses 6 and 8 show "100%" even when
    // the last value was 99, which percentDone() still returns; 0 and 1 show nothing.
    for (const Case& c : {Case{0, 0, ""}, Case{1, 0, ""}, Case{2, 42, "42%"}, Case{3, 7, "7%"}, Case{4, 99, "99%"},
                          Case{5, 0, "Failed"}, Case{6, 99, "100%"}, Case{7, 0, "Cancelled"}, Case{8, 99, "100%"}}) {
        model->updateExportStatus(c.status, c.percent);
        EXPECT_EQ(model->exportStatus(), c.status);
        EXPECT_EQ(model->percentDone(), c.percent);
        EXPECT_EQ(model->percentDoneText(), QString::fromUtf8(c.text)) << c.status;
    }
}
