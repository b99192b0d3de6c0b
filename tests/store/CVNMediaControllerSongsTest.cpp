/*
 * Tests how song records are made from audio files and found again through them. Short tones with
 * chosen tags are written by ffmpeg, and the look-up by path then makes or finds the record, whose
 * fields, list membership and object identity are checked. Later tests rename, delete, save and
 * reopen between look-ups, because the answer depends on the stored paths and also on whether a
 * record's own file still exists. The last test covers the repair that puts loose records into the
 * list of all songs.
 */
#include "StoreFixture.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "store/CVNAudioAssetMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// A short tone with the given tags, made by ffmpeg (no randomness: the same file every run).
bool makeTaggedFile(const QString& path, const QStringList& tags) {
    // Without ffmpeg the result is false, and since the callers assert on it, these tests fail and
    // are not skipped.
    const QString ffmpeg = vtest::findProgram(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return false;
    // The tone comes from ffmpeg's own signal source, so no input file is needed. -y overwrites an
    // existing file without asking, and +bitexact keeps build and time data out of the output.
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=0.3"),
                     QStringLiteral("-fflags"),
                     QStringLiteral("+bitexact")};
    // ffmpeg applies options to the file that follows them, so the tags have to come before the
    // output path.
    for (const QString& tag : tags)
        args << QStringLiteral("-metadata") << tag;
    args << path;
    QProcess p;
    p.start(ffmpeg, args);
    // waitForFinished is also false when the program could not be started or runs longer than 30
    // s. The size check catches a run that ends well but leaves no data.
    return p.waitForFinished(30000) && p.exitCode() == 0 && QFileInfo(path).size() > 0;
}

} // namespace

using SongRecords = StoreFixture;

TEST_F(SongRecords, RecordsFromTaggedFiles) {
    open();
    // A null artist, album or lyrics means the record must have none. An empty title tag counts as
    // no title: "title=" in "empty title.aiff" gives the base name of the file, "empty title".
    const struct {
        const char* file;
        QStringList tags;
        const char* title;
        const char* artist;
        const char* album;
        const char* lyrics;
    } cases[] = {
        {"tagged.m4a",
         {"title=Tagged Title", "artist=Tag Artist", "album=Tag Album", "lyrics=la la la"},
         "Tagged Title",
         "Tag Artist",
         "Tag Album",
         "la la la"},
        {"tagged.mp3",
         {"title=MP3 Title", "artist=Mp3 Artist", "lyrics=mp3 lyrics"},
         "MP3 Title",
         "Mp3 Artist",
         nullptr,
         "mp3 lyrics"},
        {"Ünïcode — title.wav", {"title=Wave Tïtle"}, "Wave Tïtle", nullptr, nullptr, nullptr},
        {"empty title.aiff", {"title="}, "empty title", nullptr, nullptr, nullptr},
        {"untagged.wav", {}, "untagged", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        ASSERT_TRUE(makeTaggedFile(path, c.tags));
        // The first flag allows making a record when none is found; the second allows updating the
        // path and the import status of one that is found.
        auto song = controller->mediaItemLocalDataFromPath(path, true, true, context());
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->title().toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(song->itemArtist(), c.artist ? QString::fromUtf8(c.artist) : QString());
        EXPECT_EQ(song->itemAlbumTitle(), c.album ? QString::fromUtf8(c.album) : QString());
        EXPECT_EQ(song->valueForKey(QStringLiteral("lyrics")).toString(),
                  c.lyrics ? QString::fromUtf8(c.lyrics) : QString());
        EXPECT_EQ(song->valueForKey(QStringLiteral("cachedAudioDataFileSize")).toLongLong(), QFileInfo(path).size());
        EXPECT_EQ(song->importStatus(), CVNImportStatusNotImported);
        EXPECT_EQ(song->mildTypeAsEnum(), CVNMildTypeImportedFile);
        EXPECT_NE(song->configData(), nullptr);
        EXPECT_TRUE(CVNMediaController::songIsInList(*song, controller->mediaPlaylistAllTunes()));
        // A second look-up finds the same record and makes no other.
        EXPECT_EQ(controller->mediaItemLocalDataFromPath(path), song);
    }
    // Five files, five records: the second look-ups in the loop added none.
    EXPECT_EQ(controller->allMediaItemLocalDataInSortOrder(0, true)->size(), qsizetype(std::size(cases)));
    // A missing file gives no metadata object at all, not one with empty fields.
    EXPECT_FALSE(CVNAudioAssetMetadata::readFromFile(dir.filePath(QStringLiteral("missing.m4a"))).has_value());
}

TEST_F(SongRecords, TitlesFromFileNamesAndSuggestions) {
    open();
    // The name as stored in the URL, decoded; a name that is not an escape stays as it is.
    auto spaced =
        controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("my song.m4a")), true, true, context());
    // No file exists at this path or the next, so there are no tags and the title can only come
    // from the name.
    EXPECT_EQ(spaced->title().toString(), QStringLiteral("my song"));
    auto percent =
        controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("100% sure.m4a")), true, true, context());
    // The percent sign is followed by a space, not by two hex digits, so decoding has to leave it
    // alone.
    EXPECT_EQ(percent->title().toString(), QStringLiteral("100% sure"));
    // A recording keeps the suggested title unless its file carries one, and moves into the documents folder.
    const QString recorded = dir.filePath(QStringLiteral("take.wav"));
    // Written without tags, so nothing in the file competes with the suggested title.
    ASSERT_TRUE(makeTaggedFile(recorded, {}));
    platform::Error error;
    auto recording = controller->createMediaRecordingFromURL(recorded, QStringLiteral("Take One"), qint64(777), &error);
    ASSERT_NE(recording, nullptr) << error.toString().toStdString();
    EXPECT_EQ(recording->title().toString(), QStringLiteral("Take One"));
    EXPECT_EQ(recording->mildTypeAsEnum(), CVNMildTypeRecording);
    EXPECT_EQ(recording->itemAlbumTitle(), QStringLiteral("Recordings"));
    EXPECT_EQ(recording->itemArtist(), QStringLiteral("Vellora"));
    EXPECT_EQ(recording->importStatus(), CVNImportStatusNeedsAnalysis);
    // The file is moved, not copied. Its new name is the persistent identifier, so it does not
    // depend on the title.
    EXPECT_FALSE(QFileInfo::exists(recorded));
    EXPECT_TRUE(QFileInfo::exists(recording->cachedAudioDataURLAsPath()));
    EXPECT_EQ(QFileInfo(recording->cachedAudioDataURLAsPath()).completeBaseName(),
              recording->persistentID().toString());
    // The source was moved away above, so the same path now fails and fills in the error.
    EXPECT_EQ(controller->createMediaRecordingFromURL(recorded, QStringLiteral("Gone"), &error), nullptr);
    EXPECT_TRUE(error.isValid());
    // An empty path fails too, and a caller not interested in the reason may pass null for the
    // error.
    EXPECT_EQ(controller->createMediaRecordingFromURL({}, QStringLiteral("x"), nullptr), nullptr);
}

TEST_F(SongRecords, SavedSongsAreFoundByTheirFileThroughEveryChange) {
    open();
    const QString one = dir.filePath(QStringLiteral("one.m4a"));
    const QString two = dir.filePath(QStringLiteral("two.m4a"));
    ASSERT_TRUE(makeTaggedFile(one, {}));
    ASSERT_TRUE(makeTaggedFile(two, {}));
    // The first look-up reads the stored names; songs saved after it are found as well.
    auto a = controller->mediaItemLocalDataFromPath(one, true, true, context());
    saveSync();
    // With the path alone, the call only looks up and makes no record.
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(one), a);
    auto b = controller->mediaItemLocalDataFromPath(two, true, true, context());
    saveSync();
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(two), b);
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(one), a);

    // Moved to a new name and saved: found under it.
    const QString renamed = dir.filePath(QStringLiteral("renamed.m4a"));
    ASSERT_TRUE(QFile::rename(one, renamed));
    // The file was renamed behind the store's back; the record learns of it only through this
    // call.
    a->setCachedAudioDataURLAsPath(renamed);
    saveSync();
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(renamed), a);
    // Deleted and saved: gone.
    context()->deleteObject(b);
    saveSync();
    // two.m4a is still on disk: the look-up answers from the records, not from the files.
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(two), nullptr);

    // Opened again: found from the stored rows, by its path and, its file gone, by its name elsewhere.
    reopen();
    // The record is fetched anew because the earlier pointer belongs to the store as it was before
    // the reopening.
    const auto again = controller->mediaItemLocalDataFromPath(renamed);
    ASSERT_NE(again, nullptr);
    // The removal is what allows the match by name below; while the file exists, the same name in
    // another folder is a different song.
    ASSERT_TRUE(QFile::remove(renamed));
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("elsewhere/renamed.m4a"))), again);
    EXPECT_EQ(controller->mediaItemLocalDataFromPath(two), nullptr);
}

TEST_F(SongRecords, TheSameNameElsewhereMatchesOnlyWhenTheRecordsOwnFileIsGone) {
    open();
    // ffmpeg does not create missing output folders.
    QDir().mkpath(dir.filePath(QStringLiteral("a")));
    QDir().mkpath(dir.filePath(QStringLiteral("b")));
    const QString first = dir.filePath(QStringLiteral("a/song.m4a"));
    const QString second = dir.filePath(QStringLiteral("b/song.m4a"));
    ASSERT_TRUE(makeTaggedFile(first, {"title=First"}));
    ASSERT_TRUE(makeTaggedFile(second, {"title=Second"}));
    auto a = controller->mediaItemLocalDataFromPath(first, true, true, context());
    a->setCachedAudioDataURLAsPath(first);
    // Set to ready, so that the fall back to needing analysis at the end can be seen.
    a->setImportStatusNumber(CVNImportStatusReadyToPlay);

    // Another song of the same name whose file exists: a record of its own.
    auto b = controller->mediaItemLocalDataFromPath(second, true, true, context());
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(a->cachedAudioDataURLAsPath(), first);
    // Both songs of this name still have their files, so neither may stand in for a third path,
    // and without the first flag no record is made.
    EXPECT_EQ(
        controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("c/song.m4a")), false, true, context()),
        nullptr);

    // The record's own file moved away: the same name elsewhere is that file, the record follows it.
    QFile::remove(first);
    // Nothing is written at this path: the record follows the name without the new file being
    // present. The record b does not compete, as its own file still exists.
    const QString third = dir.filePath(QStringLiteral("moved/song.m4a"));
    auto found = controller->mediaItemLocalDataFromPath(third, false, false, context());
    EXPECT_EQ(found, a) << "without the update flag only size and membership change";
    EXPECT_EQ(a->cachedAudioDataURLAsPath(), first);
    found = controller->mediaItemLocalDataFromPath(third, false, true, context());
    EXPECT_EQ(found, a);
    EXPECT_EQ(a->cachedAudioDataURLAsURL(), QUrl::fromLocalFile(third));
    // A record that is pointed at another file has to be analysed again.
    EXPECT_EQ(a->importStatus(), CVNImportStatusNeedsAnalysis);
}

TEST_F(SongRecords, EverySongRecordEndsUpInTheListOfAllSongs) {
    open();
    // False means there was nothing to add.
    EXPECT_FALSE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    auto loose = CVNMediaItemLocalData::createInContext(context());
    // Gives the record the identifier by which it is looked up after the reopening.
    loose->getUniquePersistentID();
    EXPECT_TRUE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    EXPECT_NE(loose->configData(), nullptr);
    EXPECT_TRUE(CVNMediaController::songIsInList(*loose, controller->mediaPlaylistAllTunes()));
    EXPECT_FALSE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    // A song in no list at the next start is put into All Tunes by the start-up repairs.
    controller->mediaPlaylistAllTunes()->removeMediaItemsObject(loose);
    // Only the identifier is carried across the reopening, since the object itself belongs to the
    // store being closed.
    const QVariant pid = loose->persistentID();
    reopen();
    auto again = controller->mediaItemLocalDataForPersistentID(pid);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CVNMediaController::songIsInList(*again, controller->mediaPlaylistAllTunes()));
}
