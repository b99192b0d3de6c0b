/*
 * Runs songs of several formats and file names through a real import session and, where one comes
 * in, through the waveform analyzer. The fixture's run() starts a session and turns the main loop
 * until its callback has delivered the results; songFor() then picks a song out of them by its
 * source URL, and analyse() takes that song to its end. An import leaves a song waiting for
 * analysis, so analyse() has to follow run(). The cases within a test share one store, which is
 * why their files carry different names.
 */
#include "ImportFixture.h"

#include "audio/CVNAudioFileAnalyzer.h"
#include "platform/audio/FFmpegLoader.h"
#include "store/AudioImportTracker.h"
#include "store/CVNFileImport.h"

// The formats a Linux musician's songs come in, the files the import refuses and the names of the files it keeps
// beside each song.
struct ImportFormats : ImportFixture {
    CVNFileImport::Ptr files;
    std::unique_ptr<CVNAudioFileAnalyzer> analyzer = CVNAudioFileAnalyzer::create();

    void SetUp() override {
        ImportFixture::SetUp();
        files = CVNFileImport::create(controller, {});
        analyzer->setEnabled(true);
    }
    void TearDown() override {
        // The analysis of a song the test imported may be under way, waiting for the main queue to record its
        // progress.
        vtest::runWhileMainLoopTurns([&] { analyzer.reset(); });
        // The import was created on the fixture's controller, so it goes before the base class
        // takes its own parts down.
        files.reset();
        ImportFixture::TearDown();
    }
    QVariantMap run(const QStringList& paths, quint64 flags = 0) {
        QVariantList urls;
        for (const QString& p : paths)
            urls.append(QUrl::fromLocalFile(p));
        std::optional<QVariantMap> results;
        // The callback writes into a local by reference, so the method has to stay here until the
        // session has answered.
        files->importFileURLs(urls, {}, CVNMildTypeImportedFile, flags, [&](const QVariantMap& r) { results = r; });
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // this method returns a map. If the wait fails, the caller gets an empty map.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return results.has_value(); }));
        drainImports();
        return results.value_or(QVariantMap());
    }
    // The results map media by the URL of the source file, not of the copy, so the path must be
    // the one handed to run(). A path without an entry yields an invalid QVariant, hence the
    // ASSERT_TRUE on the song in the tests.
    SongPtr songFor(const QVariantMap& results, const QString& path) {
        return CVNFileImport::songOf(
            results.value(kCVNImportResultsKeyMediaItems).value<QMap<QUrl, QVariant>>().value(QUrl::fromLocalFile(path)));
    }
    // Analyses the song as the player has it analysed, to its end.
    int analyse(const SongPtr& song) {
        auto tracker = AudioImportTracker::importTrackerForMild(song, controller, importQueue);
        // Read before the analysis starts: a count taken afterwards could already include this
        // song, and the wait below would then never see it rise.
        const uint64_t before = analyzer->analysesDone();
        analyzer->analyzeWithTracker(tracker);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return analyzer->analysesDone() > before; }));
        // One more turn of the main loop before the status is read, for whatever the finished
        // analysis may still have queued there.
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        return song->importStatus();
    }
    // `source` converted by ffmpeg with `codec`, tagged as a tagger leaves a song.
    QString tagged(const QString& source, const QString& codec, const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        // No container is named, so ffmpeg picks it from the extension of the path, while the
        // codec is set apart from it. That is how one helper makes both Vorbis and Opus inside an
        // .ogg. With -y an existing file is overwritten instead of ffmpeg asking about it.
        EXPECT_TRUE(vtest::audio::runTool(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), source,
             QStringLiteral("-c:a"), codec, QStringLiteral("-metadata"), QStringLiteral("title=Morning Reel"),
             QStringLiteral("-metadata"), QStringLiteral("artist=The Fiddlers"), QStringLiteral("-metadata"),
             QStringLiteral("album=Sessions"), QStringLiteral("-metadata"), QStringLiteral("LYRICS=la la la"),
             QStringLiteral("-metadata"), QStringLiteral("BPM=123"), path}));
        return path;
    }
};

TEST_F(ImportFormats, OggVorbisFlacAndOpusAreCopiedAsTheyAreWithTheirTagsAndAnalysed) {
    const QString source = vtest::audio::variableBlockFile(QStringLiteral("ogg"), {}, 5);
    // The pairs vary one thing at a time: Vorbis under two extensions, and .ogg with two codecs. A
    // decision made by extension alone would treat Vorbis.ogg and OpusInOgg.ogg alike.
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {{"Vorbis.ogg", "libvorbis"}, {"Vorbis.oga", "libvorbis"}, {"Lossless.flac", "flac"},
                 {"Opus.opus", "libopus"},    {"OpusInOgg.ogg", "libopus"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tagged(source, QString::fromLatin1(c.codec), music(QString::fromLatin1(c.name)));
        const auto results = run({path});
        EXPECT_EQ(results.value(kCVNImportResultsKeyResultSummaryDesc).toString(),
                  QStringLiteral("Successfully imported 1 media file."));
        const SongPtr song = songFor(results, path);
        ASSERT_TRUE(song);
        // The import ends with the song still to be analysed; the ready status is expected only
        // after analyse() below.
        EXPECT_EQ(song->importStatus(), CVNImportStatusNeedsAnalysis);
        // Copied byte for byte, under its own extension.
        const QString copy = song->cachedAudioDataURLAsPath();
        // Vorbis.ogg and Vorbis.oga land in the same store with the same stem, so the kept
        // extension is what holds their copies apart.
        EXPECT_EQ(QFileInfo(copy).fileName(), QString::fromLatin1(c.name));
        EXPECT_EQ(contents(copy), contents(path));
        EXPECT_EQ(song->title().toString(), QStringLiteral("Morning Reel"));
        EXPECT_EQ(song->artist().toString(), QStringLiteral("The Fiddlers"));
        EXPECT_EQ(song->albumTitle().toString(), QStringLiteral("Sessions"));
        EXPECT_EQ(song->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("la la la"));
        // The tag is written as the text 123 and read back as a number.
        EXPECT_DOUBLE_EQ(song->valueForKey(QStringLiteral("bpm")).toDouble(), 123.0);
        EXPECT_EQ(analyse(song), CVNImportStatusReadyToPlay);
        // The source was made 5 seconds long, and the duration may be off by one frame at 44100
        // Hz, about 0.00002 s. A length estimated from the bit rate would hardly come that close.
        EXPECT_NEAR(song->playbackDurationAsInterval(), 5.0, 1.0 / 44100);
        EXPECT_TRUE(QFileInfo::exists(song->waveformDataURL().toLocalFile()));
    }
}

TEST_F(ImportFormats, RefusedFilesAreNamedWithTheirReasonAndLeaveNothingBehind) {
    // A movie whose audio is MP3, which an M4A cannot hold.
    const QString clip = music(QStringLiteral("Clip.mp4"));
    // With -c copy the MP3 stream is put into the MP4 as it is, not encoded again; otherwise
    // ffmpeg would choose a codec that suits MP4 and there would be nothing to refuse.
    ASSERT_TRUE(vtest::audio::runTool(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                       QStringLiteral("-i"), vtest::audio::toneFile(QStringLiteral("mp3")),
                                       QStringLiteral("-c"), QStringLiteral("copy"), clip}));
    const QString unknown = music(QStringLiteral("Track.wma"));
    // The content is one repeated byte, so the type WMA in the expected message can come from
    // nothing but the file's extension.
    ASSERT_TRUE(writeFile(unknown, QByteArray(4096, '\x30')));
    // This path is handed over without a file being written to it.
    const QString missing = music(QStringLiteral("Gone.mp3"));
    const QString good = toneAt(music(QStringLiteral("Good.mp3")));
    const qsizetype songsBefore = controller->configData()->mediaItems().size();
    // The good song stands last on purpose: three refusals before it must not end the session or
    // keep it out.
    const auto results = run({clip, unknown, missing, good});
    const QString summary = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
    // Each line is looked for on its own, so the test does not depend on the order or the headings
    // of the summary.
    for (const QString& line : {QStringLiteral("Clip.mp4 cannot be played by Vellora: its audio is MP3 inside MP4"),
                                QStringLiteral("Track.wma cannot be played by Vellora: Vellora does not know files of "
                                               "type WMA"),
                                QStringLiteral("Gone.mp3 cannot be played by Vellora: the file cannot be found"),
                                QStringLiteral("Successfully imported 1 media file.")})
        EXPECT_TRUE(summary.contains(line)) << summary.toStdString();
    EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 3u);
    // Only the good song became a record, and only its copy is in our folder: no dead song for the clip.
    EXPECT_EQ(controller->configData()->mediaItems().size(), songsBefore + 1);
    EXPECT_EQ(filesIn(offline()), QStringList{QStringLiteral("Good.mp3")});
}

// Without the audio libraries a song is refused with the library and why, not as a broken file, and nothing is left
// behind; once they load again the same song comes in.
TEST_F(ImportFormats, WithoutTheAudioLibrariesASongIsRefusedNamingTheLibrary) {
    const QString song = toneAt(music(QStringLiteral("Reel.mp3")));
    const qsizetype songsBefore = controller->configData()->mediaItems().size();
    {
        // Starts from the names the program was built with and replaces one of them, so the
        // failure can be pinned to that library. The replaced names hold until the enclosing block
        // ends, which is why the first run sits in a block of its own.
        auto names = platform::ffmpeg::testing::builtLibraryNames();
        names[platform::ffmpeg::testing::kAvcodec] = "libvellora-absent-avcodec.so.59";
        const platform::ffmpeg::testing::ScopedLibraryNames missing(names);
        const auto results = run({song});
        const QString summary = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
        // The text stops after the colon because what follows is the reason the loader gave, and
        // that differs between systems.
        EXPECT_TRUE(summary.contains(QStringLiteral("Reel.mp3 cannot be played by Vellora: the audio library "
                                                    "libvellora-absent-avcodec.so.59 could not be loaded: ")))
            << summary.toStdString();
        EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 1u);
        EXPECT_EQ(controller->configData()->mediaItems().size(), songsBefore);
        EXPECT_TRUE(filesIn(offline()).isEmpty());
    }
    // The same path again, now outside the block. The final count of one song more than at the
    // start covers both runs, so a record left by the refused one would show up here as a second.
    const auto results = run({song});
    EXPECT_EQ(results.value(kCVNImportResultsKeyResultSummaryDesc).toString(),
              QStringLiteral("Successfully imported 1 media file."));
    EXPECT_EQ(controller->configData()->mediaItems().size(), songsBefore + 1);
}

TEST_F(ImportFormats, AFoldersOtherFilesAreCountedAndItsUnknownSoundIsNamed) {
    // An album folder as a musician keeps it: songs, their art and booklet, a cue sheet, a track in a format
    // Vellora does not take, and what a file manager leaves.
    const struct {
        // Also used to name the folder and its song, so it must differ from case to case.
        int others;         // files beside the song that are not songs
        const char* listed; // how the results name them
    } cases[] = {
        {0, nullptr},
        {1, "1 other file was not a song: art0.jpg"},
        {4, "4 other files were not songs: art0.jpg, art1.jpg, art2.jpg, art3.jpg"},
        {12, "12 other files were not songs: art0.jpg, art1.jpg, art10.jpg and 9 others"},
    };
    // Names are listed in text order, which puts art10 before art2. Four names are written out in
    // full, but of twelve just three are named and the rest counted: 3 + 9 = 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.others);
        const QString folder = music(QStringLiteral("Album %1").arg(c.others));
        QDir().mkpath(folder);
        // A song of the same name in the next case would meet the copy the previous case left in
        // the store and no longer count as a plain new import.
        toneAt(QDir(folder).filePath(QStringLiteral("Song %1.mp3").arg(c.others)));
        for (int i = 0; i < c.others; ++i)
            ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("art%1.jpg").arg(i)), QByteArray(64, 'j')));
        // These get neither a mention nor a place in the count: the number passed over has to
        // equal the number of art files exactly.
        for (const char* litter : {"Thumbs.db", "desktop.ini", ".DS_Store"})
            ASSERT_TRUE(writeFile(QDir(folder).filePath(QString::fromLatin1(litter)), QByteArray(64, 'x')));
        // The flag is what makes the session go into the folder; with flags 0 a folder is ignored.
        const auto results = run({folder}, CVNImportFlagFolderPlaylist);
        const QString summary = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
        EXPECT_TRUE(summary.startsWith(QStringLiteral("Successfully imported 1 media file."))) << summary.toStdString();
        EXPECT_EQ(results.value(kCVNImportResultsKeyPassedOverCount).toULongLong(), quint64(c.others));
        EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 0u);
        if (c.listed)
            EXPECT_TRUE(summary.contains(QString::fromLatin1(c.listed))) << summary.toStdString();
        EXPECT_FALSE(summary.contains(QStringLiteral("Failed"))) << "art is not an alarm: " << summary.toStdString();
        // Here DS_Store has no leading dot, so the check also catches a summary that shows the
        // name without it.
        for (const char* litter : {"Thumbs.db", "desktop.ini", "DS_Store"})
            EXPECT_FALSE(summary.contains(QString::fromLatin1(litter))) << summary.toStdString();
    }

    // Sound in a format Vellora does not take is refused with why, in a folder as when handed over.
    const QString folder = music(QStringLiteral("Mixed"));
    QDir().mkpath(folder);
    toneAt(QDir(folder).filePath(QStringLiteral("Good.mp3")));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("Take 2.wma")), QByteArray(4096, '\x30')));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("cover.jpg")), QByteArray(64, 'j')));
    // Three files with three outcomes: one song imported, one sound refused and counted as an
    // error, one picture passed over. The refused sound must not also turn up in the count of
    // other files.
    const auto results = run({folder}, CVNImportFlagFolderPlaylist);
    const QString summary = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
    for (const QString& line :
         {QStringLiteral("Successfully imported 1 media file."),
          QStringLiteral("Failed to import the following media files:\n    Take 2.wma cannot be played by Vellora: "
                         "Vellora does not know files of type WMA"),
          QStringLiteral("1 other file was not a song: cover.jpg")})
        EXPECT_TRUE(summary.contains(line)) << summary.toStdString();
    EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 1u);
    EXPECT_EQ(results.value(kCVNImportResultsKeyPassedOverCount).toULongLong(), 1u);
}

TEST_F(ImportFormats, NamesOfTheFileSystemsLimitInSeveralScriptsImportAndAnalyse) {
    // Adds whole units while the name with its extension still fits, measured in UTF-8 bytes and
    // not in characters. With 255 bytes and .mp3, "a" fits 251 times and fills the limit; a 3-byte
    // character with .flac fits 83 times, 249 + 5 = 254. A unit is never split, so a name may end
    // a few bytes short.
    const auto repeated = [](const QString& unit, int bytes, const QString& extension) {
        QString stem;
        while ((stem + unit + QLatin1Char('.') + extension).toUtf8().size() <= bytes)
            stem += unit;
        return stem + QLatin1Char('.') + extension;
    };
    const QString names[] = {
        repeated(QStringLiteral("a"), 255, QStringLiteral("mp3")),
        repeated(QStringLiteral("\u66f2"), 255, QStringLiteral("flac")),          // Japanese, 3 bytes each
        repeated(QStringLiteral("\u0436"), 255, QStringLiteral("ogg")),           // Cyrillic, 2 bytes each
        repeated(QStringLiteral("e\u0301"), 255, QStringLiteral("wav")),          // a base and its mark
        repeated(QString::fromUcs4(U"\U0001F3BB"), 255, QStringLiteral("m4a")), // outside the BMP, 4 bytes
    };
    const QString source = vtest::audio::variableBlockFile(QStringLiteral("ogg"), {}, 3);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Guards the test itself: a unit takes at most 4 bytes, so the names come to between 252
        // and 255 bytes. A much shorter name would pass without testing the limit.
        ASSERT_GE(name.toUtf8().size(), 250);
        const QString path = music(name);
        // QFile::copy does not overwrite, so a file left under this name would make the copy below
        // fail.
        QFile::remove(path);
        const QString extension = QFileInfo(name).suffix();
        if (extension == QStringLiteral("ogg") || extension == QStringLiteral("flac"))
            tagged(source, extension == QStringLiteral("ogg") ? QStringLiteral("libvorbis") : QStringLiteral("flac"),
                   path);
        else
            ASSERT_TRUE(QFile::copy(vtest::audio::toneFile(extension), path));
        const auto results = run({path});
        const SongPtr song = songFor(results, path);
        ASSERT_TRUE(song) << results.value(kCVNImportResultsKeyResultSummaryDesc).toString().toStdString();
        ASSERT_EQ(song->importStatus(), CVNImportStatusNeedsAnalysis);
        EXPECT_EQ(analyse(song), CVNImportStatusReadyToPlay);
        EXPECT_TRUE(QFileInfo::exists(song->waveformDataURL().toLocalFile()));
    }
    // The files the import and the analysis wrote are measured as encoded on disk and must stay
    // within 248 bytes, although the source names run up to 255. Names therefore have to be
    // shortened on the way in, not merely carried over.
    for (const QString& folder : {offline(), caches()})
        for (const QString& file : filesIn(folder))
            EXPECT_LE(QFile::encodeName(file).size(), 255 - 7) << file.toStdString();
}

TEST_F(ImportFormats, SongsWhoseNamesDifferOnlyInTheirExtensionKeepTheirOwnWaveforms) {
    // An exported practice version re-imported beside its original: a different length, its own waveform.
    const QString wav = music(QStringLiteral("Tune.wav"));
    ASSERT_TRUE(QFile::copy(vtest::audio::toneFile(QStringLiteral("wav"), 440, 3.0), wav));
    const QString mp3 = music(QStringLiteral("Tune.mp3"));
    ASSERT_TRUE(QFile::copy(vtest::audio::toneFile(QStringLiteral("mp3"), 440, 5.0), mp3));
    // The first song is imported and analysed before the second comes in, so its waveform already
    // exists when the second is asked whether it has one.
    const SongPtr first = songFor(run({wav}), wav);
    ASSERT_TRUE(first);
    EXPECT_EQ(analyse(first), CVNImportStatusReadyToPlay);
    const SongPtr second = songFor(run({mp3}), mp3);
    ASSERT_TRUE(second);
    EXPECT_NE(second->waveformDataURL(), first->waveformDataURL());
    // Not taken for analysed by the first one's waveform.
    EXPECT_FALSE(second->analysisDidComplete());
    EXPECT_EQ(analyse(second), CVNImportStatusReadyToPlay);
    EXPECT_NEAR(second->playbackDurationAsInterval(), 5.0, 0.001);
    EXPECT_NEAR(first->playbackDurationAsInterval(), 3.0, 0.001);
    // The division rounds up, so frames left over at the end get a peak of their own. Five seconds
    // are 220500 frames, and the file holds two bytes for each peak. The first song has 132300
    // frames, so its file has to be smaller.
    const qint64 peaks = (5 * 44100 + CVNAudioFileAnalyzer::kFramesPerPeak - 1) / CVNAudioFileAnalyzer::kFramesPerPeak;
    EXPECT_EQ(QFileInfo(second->waveformDataURL().toLocalFile()).size(), 2 * peaks);
    EXPECT_LT(QFileInfo(first->waveformDataURL().toLocalFile()).size(), 2 * peaks);

    // A waveform under the name that left out the extension is found once and takes its new name...
    auto& manager = CVNFileManager::sharedCVNFileManager();
    // Kept for the last part of the test, where the old-style name is worked out from it.
    const QUrl firstAudio = first->cachedAudioDataURLAsURL();
    const QByteArray firstPeaks = contents(first->waveformDataURL().toLocalFile());
    const QString alone = toneAt(music(QStringLiteral("Alone.mp3")));
    const SongPtr solo = songFor(run({alone}), alone);
    ASSERT_TRUE(solo);
    const QUrl soloAudio = solo->cachedAudioDataURLAsURL();
    const QString legacy = manager.legacyCachedDataURLFor(soloAudio, QStringLiteral("waveformdata")).toLocalFile();
    // The old name drops the extension of the audio, so Tune.wav and Tune.mp3 would both lead to
    // Tune.waveformdata.
    EXPECT_EQ(QFileInfo(legacy).fileName(), QStringLiteral("Alone.waveformdata"));
    // The new song has not been analysed, so this file alone can make it count as done. It holds
    // the peaks of another song, which lets the comparison below show that the content was moved
    // and not computed.
    ASSERT_TRUE(writeFile(legacy, firstPeaks));
    // The question itself does the renaming, so it has to be asked before the two checks on the
    // files.
    EXPECT_TRUE(solo->analysisDidComplete());
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(contents(solo->waveformDataURL().toLocalFile()), firstPeaks);
    // ...but one that either of two songs of the same stem may own is dropped, and both are analysed anew.
    QFile::remove(first->waveformDataURL().toLocalFile());
    // The first song's own waveform has just been removed, since with it in place the song would
    // count as analysed whatever happened to the shared file. Tune.mp3 is still in the store,
    // which makes the owner of the shared name uncertain.
    const QString shared = manager.legacyCachedDataURLFor(firstAudio, QStringLiteral("waveformdata")).toLocalFile();
    ASSERT_TRUE(writeFile(shared, firstPeaks));
    EXPECT_FALSE(first->analysisDidComplete());
    EXPECT_FALSE(QFileInfo::exists(shared));
}
