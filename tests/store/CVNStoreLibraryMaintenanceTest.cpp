/*
 * Checks the library repairs against real files: records sharing a file get copies of their own,
 * files found in the data folders get records, records whose file moved are pointed at it, and
 * missing names and asset URLs come from the music library. The fixture gives the controller the
 * same repair object it keeps, so a test can run a repair directly on the context or through the
 * controller. A test lays out files and records, runs a repair, then compares the records with
 * what is on disk. offline() is the Private Documents folder and critical() the Documents folder,
 * and stored locations are kept relative to them.
 */
#include "ImportFixture.h"

#include "store/CVNStoreLibraryMaintenance.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"

// The track with identifier 42 and its file are known to every test here, so a file named 42 or a
// song with that identifier can be matched to the library.
struct LibraryMaintenance : ImportFixture {
    std::shared_ptr<CVNStoreLibraryMaintenance> repairs = std::make_shared<CVNStoreLibraryMaintenance>();
    QString libraryTrackFile;

    // The repair object and the track are put in place before the base set-up runs, so whatever
    // that set-up builds can already find them.
    void SetUp() override {
        maintenanceImpl = repairs;
        libraryTrackFile = dir.filePath(QStringLiteral("Music/Library Song.m4a"));
        writeFile(libraryTrackFile, "m4a");
        addTrack(42, QStringLiteral("Library Song"), QStringLiteral("Real Album"), QStringLiteral("Real Artist"), 3.0,
                 QUrl::fromLocalFile(libraryTrackFile).toString(QUrl::FullyEncoded));
        ImportFixture::SetUp();
    }
    // Makes an imported song whose cached audio is at the given path; the file need not exist.
    // Without an asset the song has no source to import from again. With an asset equal to the
    // path it stands for a song linked to the user's own file. The ready status is set last, after
    // the song is listed, so a test can tell from a changed status that a repair touched it.
    SongPtr cachedAt(const QString& title, const QString& path, const QString& asset = {}) {
        auto s = CVNMediaItemLocalData::createInContext(context());
        s->setTitle(title);
        s->setMildTypeAsEnum(CVNMildTypeImportedFile);
        s->getUniquePersistentID();
        if (!asset.isEmpty())
            s->setAssetURLasURL(QUrl::fromLocalFile(asset));
        s->setCachedAudioDataURLAsPath(path);
        controller->addMediaItemLocalDataToMediaItems(s);
        s->setImportStatus(CVNImportStatusReadyToPlay);
        return s;
    }
    // Looks a song up by its file without making one: with both flags false an unknown path gives
    // null, which the scan test relies on for the link. The call waits for the block to finish, so
    // the block may write to the local variable by reference.
    SongPtr songAt(const QString& path) {
        SongPtr found;
        cvnPerformBlockAndWait(context(), [&] { found = controller->mediaItemLocalDataFromPath(path, false, false, context()); });
        return found;
    }
};

// The result of the repair tells whether it changed anything: true while records share a file,
// false on the second run, when each has its own.
TEST_F(LibraryMaintenance, RecordsSharingOneFileGetCopiesOfTheirOwn) {
    const QString shared = QDir(offline()).filePath(QStringLiteral("Shared.mp3"));
    ASSERT_TRUE(writeFile(shared, "audio"));
    auto first = cachedAt(QStringLiteral("one"), shared);
    auto second = cachedAt(QStringLiteral("two"), shared);
    auto third = cachedAt(QStringLiteral("three"), shared);
    EXPECT_TRUE(repairs->detectMildWithDuplicateAudioDataAndCorrectInContext(context()));
    const QStringList paths{first->cachedAudioDataURLAsPath(), second->cachedAudioDataURLAsPath(),
                            third->cachedAudioDataURLAsPath()};
    EXPECT_EQ(paths.count(shared), 1) << "one record keeps the file";
    for (const QString& p : paths) {
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
        EXPECT_EQ(QFileInfo(p).path(), offline());
        EXPECT_EQ(contents(p), "audio");
    }
    // Three different paths, of which one is the shared one, mean that two copies were made and
    // that they do not share a name with each other either.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3);
    EXPECT_FALSE(repairs->detectMildWithDuplicateAudioDataAndCorrectInContext(context())) << "nothing left to do";

    // A missing shared file, and a linked one outside our folders, change nothing.
    const QString missing = QDir(offline()).filePath(QStringLiteral("Missing.mp3"));
    cachedAt(QStringLiteral("m1"), missing);
    cachedAt(QStringLiteral("m2"), missing);
    const QString users = music(QStringLiteral("Linked.mp3"));
    ASSERT_TRUE(writeFile(users, "theirs"));
    // Both songs have the user's file as asset and as cached audio, so sharing it is intended and
    // must not produce a copy in the user's folder.
    auto l1 = cachedAt(QStringLiteral("l1"), users, users);
    auto l2 = cachedAt(QStringLiteral("l2"), users, users);
    EXPECT_FALSE(repairs->detectMildWithDuplicateAudioDataAndCorrectInContext(context()));
    EXPECT_EQ(l2->cachedAudioDataURLAsPath(), users);
    EXPECT_EQ(QDir(music()).entryList({QStringLiteral("Linked*")}, QDir::Files), QStringList{QStringLiteral("Linked.mp3")})
        << "no copies beside the user's file";
}

TEST_F(LibraryMaintenance, TheControllersOwnContextFormCorrectsAndSaves) {
    const QString shared = QDir(offline()).filePath(QStringLiteral("Both.mp3"));
    ASSERT_TRUE(writeFile(shared, "audio"));
    auto first = cachedAt(QStringLiteral("one"), shared);
    auto second = cachedAt(QStringLiteral("two"), shared);
    // Saving first leaves the context without changes, so the later wait for a clean context is
    // about the correction and not about the new songs.
    saveSync();
    EXPECT_TRUE(controller->detectMildWithDuplicateAudioDataAndCorrect());
    EXPECT_NE(first->cachedAudioDataURLAsPath(), second->cachedAudioDataURLAsPath());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !context()->hasChanges(); })) << "the correction is saved";
    EXPECT_FALSE(controller->detectMildWithDuplicateAudioDataAndCorrect()) << "nothing left to do";
}

// Covers each kind of file the scan may meet in one run: a recording, a copy of a library song, an
// upper-case extension in a subfolder, meta files and a link.
TEST_F(LibraryMaintenance, TheScanGivesFilesFoundInTheDataFoldersARecord) {
    const QString recording = QDir(critical()).filePath(QStringLiteral("1234567.caf"));
    ASSERT_TRUE(writeFile(recording, "caf"));
    // The name without its extension is the identifier of the track added in the set-up, which is
    // how the scan is expected to tie the file to song 42.
    const QString libraryCopy = QDir(offline()).filePath(QStringLiteral("42.m4a"));
    ASSERT_TRUE(writeFile(libraryCopy, "m4a"));
    const QString upper = QDir(offline()).filePath(QStringLiteral("sub/song.MP3"));
    ASSERT_TRUE(writeFile(upper, "mp3"));
    const QString upperMeta = QDir(offline()).filePath(QStringLiteral("song.META"));
    ASSERT_TRUE(writeFile(upperMeta, "meta"));
    // Nothing of this name is in the caches folder, so the file is moved there. The twin below has
    // a namesake there, and then neither is kept.
    const QString lonely = QDir(offline()).filePath(QStringLiteral("lonely.meta"));
    ASSERT_TRUE(writeFile(lonely, "meta"));
    const QString twin = QDir(offline()).filePath(QStringLiteral("twin.meta"));
    ASSERT_TRUE(writeFile(twin, "meta"));
    ASSERT_TRUE(writeFile(QDir(caches()).filePath(QStringLiteral("twin.meta")), "meta"));
    // A link out of our folders is not followed.
    const QString outside = music(QStringLiteral("Outside.mp3"));
    ASSERT_TRUE(writeFile(outside, "theirs"));
    ASSERT_TRUE(QFile::link(outside, QDir(offline()).filePath(QStringLiteral("link.mp3"))));
    importQueue->suspend(); // the scan's import jobs wait; only the records count here
    // A shared pointer made from null with a deleter still runs the deleter when it goes out of
    // scope, so the queue is resumed even when an assertion leaves the test early.
    const std::shared_ptr<void> resume(nullptr, [this](void*) { importQueue->resume(); });
    ASSERT_TRUE(bridge->mpMediaItemFromPersistentID(qint64(42))) << "the library knows the song";

    // The third argument turns on the recognition of recordings. It is on for the Documents folder
    // and off for Private Documents, where a numeric name is tried as a library identifier
    // instead.
    EXPECT_TRUE(repairs->addMildForApplicableFilesRelativeToPath(critical(), {}, true, context()));
    EXPECT_TRUE(repairs->addMildForApplicableFilesRelativeToPath(offline(), {}, false, context()));

    auto rec = songAt(recording);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->mildTypeAsEnum(), CVNMildTypeRecording);
    EXPECT_TRUE(rec->itemTitle().startsWith(QStringLiteral("Recording "))) << rec->itemTitle().toStdString();
    EXPECT_EQ(rec->itemAlbumTitle(), QStringLiteral("Recordings"));
    EXPECT_EQ(rec->itemArtist(), QStringLiteral("Vellora"));

    auto lib = songAt(libraryCopy);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->mildTypeAsEnum(), CVNMildTypeMusicLibrary);
    EXPECT_EQ(lib->persistentID().toLongLong(), 42);
    EXPECT_EQ(lib->cachedAudioDataURLAsPath(), libraryCopy);

    EXPECT_TRUE(songAt(upper)) << "the extension is compared lower-cased";
    EXPECT_FALSE(songAt(QDir(offline()).filePath(QStringLiteral("link.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(upperMeta)) << "only \"meta\" exactly is moved";
    EXPECT_FALSE(QFileInfo::exists(lonely));
    EXPECT_TRUE(QFileInfo::exists(QDir(caches()).filePath(QStringLiteral("lonely.meta"))));
    EXPECT_FALSE(QFileInfo::exists(twin));
    EXPECT_FALSE(QFileInfo::exists(QDir(caches()).filePath(QStringLiteral("twin.meta")))) << "both removed";
    EXPECT_TRUE(QFileInfo::exists(outside));

    // The same recording scanned without recordings recognised is taken for a possible library copy.
    const QString again = QDir(offline()).filePath(QStringLiteral("7654321.caf"));
    ASSERT_TRUE(writeFile(again, "caf"));
    EXPECT_TRUE(repairs->addMildForApplicableFilesRelativeToPath(offline(), {}, false, context()));
    auto plain = songAt(again);
    ASSERT_TRUE(plain);
    // Only the type is checked: the name is a number as in the recording above, but the scan ran
    // with recognition off.
    EXPECT_NE(plain->mildTypeAsEnum(), CVNMildTypeRecording);
}

// The part of the old path after the Library folder is tried under the present one:
// /old/container/Library/Caches/x.m4a becomes Caches/x.m4a in libraryDir. If a file is there, the
// song gets the new path and is analysed again. If not, the path is cleared and the song counts as
// not imported, so that it can be made again from its asset.
TEST_F(LibraryMaintenance, RecordsWhoseFileMovedArePointedAtItOrImportedAgain) {
    const QString nowThere = QDir(libraryDir).filePath(QStringLiteral("Caches/x.m4a"));
    ASSERT_TRUE(writeFile(nowThere, "moved"));
    auto moved = cachedAt(QStringLiteral("moved"), QStringLiteral("/old/container/Library/Caches/x.m4a"));
    const QString source = music(QStringLiteral("Source.mp3"));
    ASSERT_TRUE(writeFile(source, "src"));
    auto gone = cachedAt(QStringLiteral("gone"), QStringLiteral("/old/container/Library/Caches/gone.m4a"), source);
    // A rest that climbs out of the library folder is never taken as the new place.
    auto climbing = cachedAt(QStringLiteral("climbing"), QStringLiteral("/x/Library/../../..") + source, source);
    // This song already has the right path, so its status must stay as cachedAt left it.
    auto kept = cachedAt(QStringLiteral("kept"), nowThere);

    EXPECT_TRUE(repairs->cleanupStaleObjectsInContext(context()));
    EXPECT_EQ(moved->cachedAudioDataURLAsPath(), nowThere);
    EXPECT_EQ(moved->importStatus(), CVNImportStatusNeedsAnalysis);
    EXPECT_EQ(gone->importStatus(), CVNImportStatusNotImported);
    EXPECT_TRUE(gone->cachedAudioDataURLAsPath().isEmpty());
    EXPECT_EQ(climbing->importStatus(), CVNImportStatusNotImported);
    EXPECT_EQ(kept->importStatus(), CVNImportStatusReadyToPlay);
}

// The album "Unknown" counts as missing and is replaced by the library's, while an artist that has
// a name is kept even though the library says "Real Artist".
TEST_F(LibraryMaintenance, UnknownAlbumsAndArtistsAndMissingAssetsComeFromTheLibrary) {
    auto s = CVNMediaItemLocalData::createInContext(context());
    s->setTitle(QStringLiteral("Library Song"));
    s->setPersistentID(qint64(42));
    s->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
    s->setAlbumTitle(QStringLiteral("Unknown"));
    s->setArtist(QStringLiteral("Known Artist"));
    controller->addMediaItemLocalDataToMediaItems(s);
    EXPECT_TRUE(repairs->cleanupObjectsWithNoRelationshipsInContext(context()));
    vtest::runMainLoopFor(std::chrono::milliseconds(20)); // the names are written on the context later
    EXPECT_EQ(s->itemAlbumTitle(), QStringLiteral("Real Album"));
    EXPECT_EQ(s->itemArtist(), QStringLiteral("Known Artist"));
    const auto item = bridge->mpMediaItemFromPersistentID(qint64(42));
    ASSERT_TRUE(item);
    // Checked before the comparison, which would also hold if both sides were empty.
    EXPECT_FALSE(s->valueForKey(QStringLiteral("assetURL")).toString().isEmpty());
    EXPECT_EQ(s->valueForKey(QStringLiteral("assetURL")).toString(), cvnAssetURLAsURL(*item).toString(QUrl::FullyEncoded));
}

TEST_F(LibraryMaintenance, AHomeCopiedElsewhereKeepsEachSongOnceAtItsNewPlace) {
    // The record was made in the old home, which still exists beside the copy the program now runs in.
    const QString oldHome = dir.filePath(QStringLiteral("old home"));
    const QString oldCopy = oldHome + QStringLiteral("/Private Documents/555.m4a");
    const QString oldRecording = oldHome + QStringLiteral("/Documents/sub/777.mp3");
    ASSERT_TRUE(writeFile(oldCopy, "old"));
    ASSERT_TRUE(writeFile(oldRecording, "old"));
    const QString newCopy = QDir(offline()).filePath(QStringLiteral("555.m4a"));
    const QString newRecording = QDir(critical()).filePath(QStringLiteral("sub/777.mp3"));
    ASSERT_TRUE(writeFile(newCopy, "new"));
    ASSERT_TRUE(writeFile(newRecording, "new"));
    // Made without a path, because the setter would store a relative location; the absolute one is
    // then written as a primitive value, which goes past that conversion.
    auto song = cachedAt(QStringLiteral("copied"), {});
    auto recording = cachedAt(QStringLiteral("recorded"), {});
    // As an older record holds them: absolute, in the old home.
    song->setPrimitiveValueForKey(QUrl::fromLocalFile(oldCopy).toString(), QStringLiteral("cachedAudioDataURL"));
    recording->setPrimitiveValueForKey(QUrl::fromLocalFile(oldRecording).toString(), QStringLiteral("cachedAudioDataURL"));
    const auto songCount = [&] { return controller->configData()->mediaItems().size(); };
    const qsizetype before = songCount();

    // Reading already gives the new place before any scan has run, both through the path accessor
    // and through the value for the key.
    EXPECT_EQ(song->cachedAudioDataURLAsPath(), newCopy);
    EXPECT_EQ(recording->valueForKey(QStringLiteral("cachedAudioDataURL")).toString(),
              QUrl::fromLocalFile(newRecording).toString());
    repairs->addMildForApplicableFilesRelativeToPath(critical(), {}, true, context());
    repairs->addMildForApplicableFilesRelativeToPath(offline(), {}, false, context());
    EXPECT_EQ(songCount(), before) << "no song was made again for its own file";
    EXPECT_EQ(songAt(newCopy), song);
    EXPECT_EQ(songAt(newRecording), recording);
    // The scan kept the locations relative to their data folders from then on.
    EXPECT_EQ(song->stored(QStringLiteral("cachedAudioDataURL")).toString(), QStringLiteral("Private Documents/555.m4a"));
    EXPECT_EQ(recording->stored(QStringLiteral("cachedAudioDataURL")).toString(), QStringLiteral("Documents/sub/777.mp3"));
    // The two files differ in their contents, so this shows which of them the song really leads
    // to.
    EXPECT_EQ(contents(song->cachedAudioDataURLAsPath()), "new");
}

TEST_F(LibraryMaintenance, CachedLocationsAreStoredRelativeAndNeverLeadOutOfTheirFolder) {
    const QString inside = QDir(offline()).filePath(QStringLiteral("a b.m4a"));
    ASSERT_TRUE(writeFile(inside, "x"));
    auto song = cachedAt(QStringLiteral("inside"), inside);
    // The relative form is a plain path, with the space kept as it is, and not a percent-encoded
    // URL.
    EXPECT_EQ(song->stored(QStringLiteral("cachedAudioDataURL")).toString(), QStringLiteral("Private Documents/a b.m4a"));
    EXPECT_EQ(song->cachedAudioDataURLAsPath(), inside);
    EXPECT_EQ(songAt(inside), song);
    // A file outside the data folders keeps its absolute location; an old one that is nowhere now stays as it was.
    const QString users = music(QStringLiteral("Linked.mp3"));
    song->setCachedAudioDataURLAsPath(users);
    EXPECT_EQ(song->stored(QStringLiteral("cachedAudioDataURL")).toString(), QUrl::fromLocalFile(users).toString());
    const QString nowhere = QStringLiteral("/gone/home/Private Documents/none.m4a");
    song->setPrimitiveValueForKey(QUrl::fromLocalFile(nowhere).toString(), QStringLiteral("cachedAudioDataURL"));
    EXPECT_EQ(song->cachedAudioDataURLAsPath(), nowhere);
    // A damaged record cannot climb out of its folder.
    for (const char* hostile : {"Private Documents/../../../etc/passwd", "Documents/..", "Documents//etc/passwd",
                                "Elsewhere/x.m4a"}) {
        // Written as a primitive value, since the setter would not store such a location. The
        // cases are a rest that climbs with dots, the parent of the folder itself, a rest that
        // begins with a slash, and a first part that names neither data folder.
        song->setPrimitiveValueForKey(QString::fromLatin1(hostile), QStringLiteral("cachedAudioDataURL"));
        const QString path = song->cachedAudioDataURLAsPath();
        EXPECT_TRUE(path.isEmpty() || path.startsWith(critical() + QLatin1Char('/'))) << hostile << " " << path.toStdString();
    }
}
