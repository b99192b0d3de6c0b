/*
 * Runs songs through the importer and checks what is left afterwards: the song's record, the files
 * in the offline folder and the number of tracked jobs. A test usually creates a source file under
 * music(), wraps it in a record with sourceSong, hands it to importer->import and runs the main
 * loop in waitForStatus until the record's status shows the end of the job. Where a test needs a
 * fixed state between accepting a job and running it, it suspends importQueue first and resumes it
 * once everything is in place. Import's return value tells only whether a job was accepted; how
 * the job went is read from the status.
 */
#include "ImportFixture.h"

#include "store/AudioImportTracker.h"
#include "store/TSLibraryImport.h"

#include "store/CVNMediaAsset.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

using AudioImport = ImportFixture;

// Each row is one path through the importer: a plain copy, a link, or audio taken out of a video.
// The last row shows that linking is ignored for a video: Clip.mp4 still ends as Clip.m4a in the
// offline folder.
TEST_F(AudioImport, CopiesLinksAndExtractsTheAudioOfAVideo) {
    const struct {
        const char* what;
        const char* source;
        const char* linkSetting; // set to YES when given
        bool linked;
        const char* outputName;
    } cases[] = {
        {"an mp3 is copied", "Copied.mp3", nullptr, false, "Copied.mp3"},
        {"a wav is copied", "Wave.wav", nullptr, false, "Wave.wav"},
        {"linked in place when asked", "Linked.mp3", "linkToAddToVelloraSongs", true, nullptr},
        {"an mp4 becomes an m4a", "Movie.mp4", nullptr, false, "Movie.m4a"},
        {"a video is copied even when linking is asked for", "Clip.mp4", "linkToAddToVelloraSongs", false, "Clip.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written in every round, false included, so that the link row does not leave the setting
        // on for the mp4 row after it.
        defaults.setBool(c.linkSetting != nullptr, QStringLiteral("linkToAddToVelloraSongs"));
        const QString source = toneAt(music(QString::fromLatin1(c.source)));
        ASSERT_FALSE(source.isEmpty());
        auto s = sourceSong(source);
        // Cleared so that the 3 seconds expected below can come only from the import, not from
        // what sourceSong put in the record.
        s->setPlaybackDurationAsInterval(0);
        ASSERT_TRUE(importer->import(s));
        ASSERT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
        const QString cached = s->cachedAudioDataURLAsPath();
        if (c.linked) {
            EXPECT_EQ(cached, source);
            // A linked song keeps pointing at its source, so a file of that name in the offline
            // folder would mean it had been copied as well.
            EXPECT_FALSE(QFileInfo::exists(QDir(offline()).filePath(QString::fromLatin1(c.source))));
        } else {
            EXPECT_EQ(cached, QDir(offline()).filePath(QString::fromLatin1(c.outputName)));
        }
        EXPECT_EQ(s->valueForKey(QStringLiteral("cachedAudioDataFileSize")).toLongLong(), QFileInfo(cached).size());
        const auto asset = CVNMediaAsset::open(cached);
        ASSERT_TRUE(asset);
        EXPECT_TRUE(asset->isExportable()) << "decodable audio";
        EXPECT_NEAR(s->playbackDurationAsInterval(), 3.0, 0.1);
        // Bytes are compared only for plain copies. An m4a extracted from an mp4 is a different
        // file, and for a linked song both paths are the same, which would prove nothing.
        if (QFileInfo(source).suffix() != QStringLiteral("mp4") && !c.linked) {
            EXPECT_EQ(contents(cached), contents(source));
        }
        EXPECT_TRUE(QFileInfo::exists(source)); // the source stays
    }
}

TEST_F(AudioImport, AVbrMp3WithoutAnIndexHeaderGetsItsRealDuration) {
    // 4 s of silence (the lowest bit rate) then 2 s of noise (the highest): the container's estimate from the first
    // frames' bit rate is twice the length.
    const QString source = music(QStringLiteral("Vbr.mp3"));
    // Leaving out the Xing header with -write_xing 0 takes away the frame count a reader would use
    // for the length. The two parts add up to 4 + 2 = 6 seconds, while an estimate of twice that
    // would give 12, far outside the tolerance of 0.1 used below.
    ASSERT_TRUE(vtest::audio::runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("aevalsrc=0:d=4:s=44100"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("anoisesrc=d=2:a=0.5:r=44100"),
         QStringLiteral("-filter_complex"), QStringLiteral("[0][1]concat=n=2:v=0:a=1"), QStringLiteral("-c:a"),
         QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("0"), QStringLiteral("-write_xing"),
         QStringLiteral("0"), source}));
    auto s = sourceSong(source);
    s->setPlaybackDurationAsInterval(0);
    ASSERT_TRUE(importer->import(s));
    ASSERT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
    EXPECT_NEAR(s->playbackDurationAsInterval(), 6.0, 0.1);
}

// Both rows are accepted by import and fail later, inside the job: a missing source ends as
// failed, while a file that exists but cannot be read as media ends as invalid.
TEST_F(AudioImport, FailuresGiveInvalidOrFailedAndLeaveNoCopy) {
    const struct {
        const char* what;
        const char* name;
        QByteArray bytes; // empty: no file at all
        int status;
    } cases[] = {
        {"a missing source fails", "Gone.mp3", {}, CVNImportStatusFailed},
        {"a video that is no media file is invalid", "Broken.mp4", QByteArray(4096, 'x'), CVNImportStatusInvalidFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = music(QString::fromLatin1(c.name));
        // Makes sure the path is free, so that the row without bytes really has no source file.
        QFile::remove(source);
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(writeFile(source, c.bytes));
        }
        auto s = sourceSong(source);
        ASSERT_TRUE(importer->import(s));
        // Waits for either failure status, so that a mix-up of the two shows at once in the
        // comparison below instead of as a timeout.
        ASSERT_TRUE(waitForStatus(s, {CVNImportStatusInvalidFile, CVNImportStatusFailed}));
        EXPECT_EQ(s->importStatus(), c.status);
        drainImports(); // the job's last holder lets go
        EXPECT_EQ(filesIn(offline()), QStringList());
    }
}

// Domain and code must both match. Code -11828 gives 3 in the AVFoundation domain but 4 in the
// POSIX domain, and -11800 gives 4 although its domain is the AVFoundation one.
TEST_F(AudioImport, StatusForImportErrorTellsInvalidFilesByDomainAndCode) {
    EXPECT_EQ(AudioImportController::statusForImportError(kCVNAVFoundationErrorDomain, -11828), 3);
    EXPECT_EQ(AudioImportController::statusForImportError(kCVNAVFoundationErrorDomain, -11800), 4);
    EXPECT_EQ(AudioImportController::statusForImportError(platform::Error::kPOSIXDomain, -11828), 4);
}

TEST_F(AudioImport, OneJobPerSongAndOnlyForSongsNotImported) {
    const QString source = toneAt(music(QStringLiteral("Once.mp3")));
    auto s = sourceSong(source);
    // Holds the first job back, so that the song is still being imported when the second request
    // for it arrives.
    importQueue->suspend();
    EXPECT_TRUE(importer->import(s));
    EXPECT_TRUE(importer->isItemImporting(s));
    EXPECT_FALSE(importer->import(s)) << "a second job for the same song";
    EXPECT_FALSE(importer->import(nullptr));
    auto ready = sourceSong(toneAt(music(QStringLiteral("Ready.mp3"))));
    // The status alone rules this song out: its source file exists and no job is running for it.
    ready->setImportStatus(CVNImportStatusReadyToPlay);
    EXPECT_FALSE(importer->import(ready));
    EXPECT_FALSE(importer->isItemImporting(ready));
    importQueue->resume();
    ASSERT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
    // There is no drain before this check, so the job must already have left the tracked set when
    // the wait for its final status returns.
    EXPECT_FALSE(importer->isItemImporting(s));
}

TEST_F(AudioImport, EveryEndOfAJobLeavesTheTrackedSet) {
    // A song whose status moved on before its job started.
    auto moved = sourceSong(toneAt(music(QStringLiteral("Moved.mp3"))));
    importQueue->suspend();
    ASSERT_TRUE(importer->import(moved));
    // Changes the status after the job was accepted but before it can run. The job must notice
    // this when it starts, keep the new status and copy nothing.
    moved->setImportStatus(CVNImportStatusReadyToPlay);
    importQueue->resume();
    drainImports();
    EXPECT_EQ(importer->numberOfTrackedJobs(), 0);
    EXPECT_EQ(moved->importStatus(), CVNImportStatusReadyToPlay);
    EXPECT_EQ(filesIn(offline()), QStringList());

    // A song deleted while its copy was queued: the output goes, nothing is written.
    auto gone = sourceSong(toneAt(music(QStringLiteral("Deleted.mp3"))));
    importQueue->suspend();
    ASSERT_TRUE(importer->import(gone));
    // Queued behind the import and passed to the main queue with a blocking sync. The main thread
    // therefore has to keep its loop running, as the wait below does; if it blocked on the import
    // queue instead, the two would wait for each other forever.
    importQueue->async([this, gone] {
        platform::DispatchQueue::main()->sync([&] { context()->deleteObject(gone); });
    });
    importQueue->resume();
    // With the record gone there is no status to wait for, so the end of the job is seen in the
    // tracked count.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return importer->numberOfTrackedJobs() == 0; }));
    drainImports();
    EXPECT_EQ(filesIn(offline()), QStringList());
}

TEST_F(AudioImport, ARunOfJobsIsSavedInBatchesAndWhenItsLastJobEnds) {
    // Linked in place, so that a run of more than a batch stays short; each song its own file.
    defaults.setBool(true, QStringLiteral("linkToAddToVelloraSongs"));
    const QString tone = toneAt(music(QStringLiteral("Tone.mp3")));
    const struct {
        const char* what;
        int jobs;
        // How many songs had reached NeedsAnalysis at each save, so the length of the list is also
        // the number of saves. With three jobs more than a batch, the first save sees kJobsPerSave
        // songs and the second sees all of them.
        QList<int> inPlaceAtEachSave;
    } cases[] = {
        {"a single job is saved as it ends", 1, {1}},
        {"a full batch, then the rest once the run is over", AudioImportController::kJobsPerSave + 3,
         {AudioImportController::kJobsPerSave, AudioImportController::kJobsPerSave + 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SongPtr> songs;
        for (int i = 0; i < c.jobs; ++i) {
            // The job count names the folder, so the files of the two rounds never collide: the
            // first round uses 1/0.mp3 and the second has a folder of its own.
            const QString path = music(QStringLiteral("%1/%2.mp3").arg(c.jobs).arg(i));
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(QFile::copy(tone, path));
            songs.append(sourceSong(path));
        }
        // Saves the new records before the observer is set up, so that their creation does not
        // show up as an extra save.
        cvnSaveContextSync(context());
        QList<int> inPlaceAtEachSave;
        // Declared after the two lists its callback refers to, so it is destroyed before them at
        // the end of the round.
        const auto token = whenSaved([&](const QList<SongPtr>&) {
            inPlaceAtEachSave.append(int(std::count_if(songs.begin(), songs.end(), [](const SongPtr& s) {
                return s->importStatus() == CVNImportStatusNeedsAnalysis;
            })));
        });
        // Collects all the jobs before the first one runs. Otherwise the queue could run empty
        // between two imports, and each short run would end with a save of its own.
        importQueue->suspend();
        for (const auto& s : songs)
            ASSERT_TRUE(importer->import(s));
        importQueue->resume();
        drainImports();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !context()->hasChanges(); })) << "everything is saved";
        EXPECT_EQ(inPlaceAtEachSave, c.inPlaceAtEachSave);
    }
}

TEST_F(AudioImport, ATrackerBoundToADeletedRecordIsRefused) {
    auto s = sourceSong(toneAt(music(QStringLiteral("Refused.mp3"))));
    // Here the record is deleted before the request, not while its job is queued, so import itself
    // must refuse it and leave nothing tracked.
    context()->deleteObject(s);
    EXPECT_FALSE(importer->import(s));
    EXPECT_EQ(importer->numberOfTrackedJobs(), 0);
}

TEST_F(AudioImport, TrackersAreEqualBySongAndMirrorTheRecord) {
    auto a = sourceSong(toneAt(music(QStringLiteral("A.mp3"))));
    auto b = sourceSong(toneAt(music(QStringLiteral("B.mp3"))));
    auto ta = AudioImportTracker::importTrackerForMild(a, controller, importQueue);
    // Built from the song alone, without controller or queue, and still equal to the full tracker.
    // This is what lets it serve as a search key.
    auto probe = AudioImportTracker::importTrackerSearchingForMild(a);
    EXPECT_TRUE(ta->isEqual(*probe));
    EXPECT_FALSE(ta->isEqual(*AudioImportTracker::importTrackerSearchingForMild(b)));
    EXPECT_EQ(ta->outputURL(), QUrl::fromLocalFile(QDir(offline()).filePath(QStringLiteral("A.mp3"))));
    EXPECT_EQ(QFileInfo(ta->analysisURL().toLocalFile()).path(), caches());
    EXPECT_EQ(QFileInfo(ta->analysisURL().toLocalFile()).suffix(), QStringLiteral("waveformdata"));
    // The status passes in both directions: a change on the record is seen through the tracker,
    // and one made through the tracker reaches the record.
    a->setImportStatus(CVNImportStatusAnalyzing);
    EXPECT_EQ(ta->importStatus(), CVNImportStatusAnalyzing);
    ta->setImportStatus(CVNImportStatusReadyToPlay);
    EXPECT_EQ(a->importStatus(), CVNImportStatusReadyToPlay);
    // The analyzer's factory makes the same trackers.
    AudioImportController::installAnalysisItemFactory(importer);
    auto item = CVNAudioAnalysisItem::importTrackerForMild(a);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEqual(*ta));
    // The factory is installed through a static function and so is not tied to this test's
    // objects. Clearing it keeps later tests from reaching this importer.
    AudioImportController::installAnalysisItemFactory({});
}

TEST_F(AudioImport, LyricsFromTheSideFileAreKept) {
    const struct {
        const char* what;
        const char* source;
        const char* sideFile;
        QByteArray text;
        QString expected;
    } cases[] = {
        {"a same-named text file, any case", "Song.MP3", "song.txt", "la la la", QStringLiteral("la la la")},
        {"an html file is read as its text", "Html.mp3", "Html.txt",
         "<html><body><p>one &amp; two</p><img src=\"http://example.invalid/x.png\"></body></html>",
         QStringLiteral("one & two")},
        {"the audio name with its extension does not match", "Other.mp3", "Other.mp3.txt", "no", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a folder named after its description, so that no row can pick up the side
        // file of another.
        const QString source = toneAt(music(QStringLiteral("%1/%2").arg(c.what, c.source)));
        ASSERT_TRUE(writeFile(QFileInfo(source).dir().filePath(QString::fromLatin1(c.sideFile)), c.text));
        auto s = sourceSong(source);
        ASSERT_TRUE(importer->import(s));
        ASSERT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
        // The reload from the library or the file runs after the copy, on the main queue.
        vtest::runMainLoopFor(std::chrono::milliseconds(50));
        // For the html row the tags are dropped, the entity &amp; becomes a plain ampersand and
        // the image adds nothing. A song without a matching file has no lyrics, which reads as an
        // empty string.
        EXPECT_EQ(s->valueForKey(QStringLiteral("lyrics")).toString(), c.expected);
    }
}

TEST_F(AudioImport, SongsOfOneFolderEachFindTheirOwnSideFile) {
    // The folder is listed once for all its songs: each still gets the first text file of its own name, and a
    // side file added later is found.
    const QString one = toneAt(music(QStringLiteral("Album/One.mp3")));
    const QString two = toneAt(music(QStringLiteral("Album/Two.mp3")));
    const QString three = toneAt(music(QStringLiteral("Album/Three.mp3")));
    ASSERT_TRUE(writeFile(music(QStringLiteral("Album/one.TXT")), "first"));
    ASSERT_TRUE(writeFile(music(QStringLiteral("Album/Two.txt")), "second"));
    // Shares its base name with Two.mp3 and Two.txt, so a match on the name alone could pick the
    // wrong file.
    ASSERT_TRUE(writeFile(music(QStringLiteral("Album/Two.wav")), "not a text"));
    QList<SongPtr> songs{sourceSong(one), sourceSong(two), sourceSong(three)};
    // Keeps all three jobs waiting until the last is accepted, so that they run as one group over
    // the same folder.
    importQueue->suspend();
    for (const auto& s : songs)
        ASSERT_TRUE(importer->import(s));
    importQueue->resume();
    drainImports();
    EXPECT_EQ(songs[0]->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("first"));
    EXPECT_EQ(songs[1]->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("second"));
    EXPECT_EQ(songs[2]->valueForKey(QStringLiteral("lyrics")).toString(), QString());

    ASSERT_TRUE(writeFile(music(QStringLiteral("Album/Three.txt")), "third"));
    // Import refuses songs that are past this status, so the song has to be set back before it can
    // be imported again. Its first import found no side file; the second must see the one just
    // written.
    songs[2]->setImportStatus(CVNImportStatusNotImported);
    ASSERT_TRUE(importer->import(songs[2]));
    ASSERT_TRUE(waitForStatus(songs[2], {CVNImportStatusNeedsAnalysis}));
    EXPECT_EQ(songs[2]->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("third"));
}
