/*
 * Covers the media controller's basic services: the reaction to a failed save, the delayed
 * handling of music library changes, lookup of songs and views by persistent identifier, and steps
 * that run once at start. The fixture's alerts, library, scheduler, maintenance and exit codes
 * record what reaches them, so a test can count calls and no process ends. Timers move only with
 * scheduler->advance(), whereas alerts and notifications need the main loop to run. Preferences
 * that steer the start have to be set before open() or reopen().
 */
#include "StoreFixture.h"

#include "media-library/CVNIMediaItem.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNPerformBlock.h"

using Store = StoreFixture;

TEST_F(Store, AFailedSaveAlertsOnceAndThenEndsTheApplicationWithAFailure) {
    open();
    // Leaves the answer waiting, so the state between alert and reply can be examined.
    alerts->answerAtOnce = false;
    auto manager = CVNCoreDataManager::sharedCoreDataManager();
    ASSERT_NE(manager, nullptr);
    const platform::StoreError error =
        platform::StoreError::make(platform::StoreSaveError, QStringLiteral("disk full"));
    // The failure is reported by hand; no real save has to go wrong.
    manager->managedObjectContext(context(), error);
    manager->managedObjectContext(context(), error); // a second failure before the user answered
    // Long enough for the alert to appear, and for an unwanted second one to show itself.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    ASSERT_EQ(alerts->count(), 1);
    EXPECT_EQ(alerts->shown.first().title, QStringLiteral("An error occurred"));
    EXPECT_TRUE(alerts->shown.first().message.contains(QStringLiteral("Vellora will now cleanup and exit.")));
    EXPECT_EQ(alerts->shown.first().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(exitCodes.isEmpty()) << "nothing ends before the user has read the alert";

    // Answers with button index 0, the only button, and the exit code is recorded at once.
    alerts->waiting.takeFirst()(0);
    EXPECT_EQ(exitCodes, QList<int>{EXIT_FAILURE});
    // A failure after the answer has to bring neither another alert nor a second exit.
    manager->managedObjectContext(context(), error);
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(alerts->count(), 1);
    EXPECT_EQ(exitCodes.size(), 1);
}

// Each change starts the wait afresh. With changes at 0 s and 3 s the work is due at 13 s, not at
// 10 s.
TEST_F(Store, LibraryChangesAreHandledOnceTenSecondsAfterTheLastOne) {
    open();
    ASSERT_TRUE(library->onChange) << "start-up connects the store to the music library";
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNiPodLibraryChangedNotification, nullptr, [&](const platform::Notification&) { ++posted; });
    // Start-up may have run a cleanup of its own, so counting begins here.
    maintenance->cleanups = 0;
    library->onChange();
    scheduler->advance(std::chrono::seconds(3));
    library->onChange();
    EXPECT_TRUE(controller->hasPendingMediaLibraryNotification());
    scheduler->advance(std::chrono::milliseconds(9999)); // 12.999 s after the first, 9.999 s after the second
    EXPECT_EQ(maintenance->cleanups, 0);
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(maintenance->cleanups, 1);
    EXPECT_FALSE(controller->hasPendingMediaLibraryNotification());
    // The notification arrives through the main loop, not within advance(). The further 20 ms
    // would reveal a duplicate.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return posted > 0; }));
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(posted, 1);
    // Shows that the wait begun by the first change was dropped and does not fire late.
    scheduler->advance(std::chrono::seconds(60));
    EXPECT_EQ(maintenance->cleanups, 1);
    // The observer refers to a local counter, so it has to go before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(Store, LibraryViewIdentifiers) {
    open();
    auto record = controller->configData();
    ASSERT_NE(record, nullptr);
    const QVariant tunes = record->tunes()->persistentID();
    const QVariant songs = record->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeSongs)->persistentID();
    // View types 1 and 2 share the identifier of the tunes list, which is why the reverse lookup
    // below can give only one of them, 1.
    EXPECT_EQ(controller->persistentIdForMediaItemViewType(1), tunes);
    EXPECT_EQ(controller->persistentIdForMediaItemViewType(2), tunes);
    EXPECT_EQ(controller->persistentIdForMediaItemViewType(3),
              record->valueForKey(QStringLiteral("marksMediaViewPersistentID")));
    EXPECT_EQ(controller->persistentIdForMediaItemViewType(4), songs);
    // Zero stands for "no such view", and the reverse lookup answers an unknown identifier with
    // zero too.
    for (int outside : {-1, 9, 1000})
        EXPECT_EQ(controller->persistentIdForMediaItemViewType(outside).toLongLong(), 0) << outside;
    EXPECT_EQ(controller->mediaItemViewTypeForPersistentID(songs), 4);
    EXPECT_EQ(controller->mediaItemViewTypeForPersistentID(tunes), 1);
    EXPECT_EQ(controller->mediaItemViewTypeForPersistentID(qint64(987654321)), 0);
}

TEST_F(Store, SongCacheByPersistentIdentifierFollowsTheListOfAllSongs) {
    open();
    auto a = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("a.m4a")), true, true, context());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(controller->mediaItemLocalDataCachedForPersistentID(a->persistentID()), a);
    EXPECT_EQ(controller->mediaItemLocalDataCachedForPersistentID({}), nullptr);
    // A song added later drops the cache; the new one is found at once.
    auto b = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("b.m4a")), true, true, context());
    EXPECT_EQ(controller->mediaItemLocalDataCachedForPersistentID(b->persistentID()), b);
    // Two songs with one identifier: the later in the list wins.
    const qint64 shared = a->persistentID().toLongLong();
    // Sets the stored value directly and then clears the cache by hand, so the next lookup has to
    // work from the list as it now stands.
    b->setPrimitiveValueForKey(shared, QStringLiteral("persistentID"));
    controller->clearPersistentIDCacheListForConfigData(controller->configData().get());
    EXPECT_EQ(controller->mediaItemLocalDataCachedForPersistentID(shared), b);
}

// The preference holds the path of the home folder that was scanned, not a plain yes. A path from
// another home counts as not done, so the scans run and the present folder is stored.
TEST_F(Store, OneTimeScanFlagBelongsToTheHomeFolder) {
    defaults.setObject(QStringLiteral("/home/someone-else"), kCVNMediaControllerOneTimeFileSystemCleanupKey);
    open();
    EXPECT_EQ(maintenance->scans, 2);
    EXPECT_EQ(defaults.stringForKey(kCVNMediaControllerOneTimeFileSystemCleanupKey), dir.path());
    // Switching the flag off removes the key altogether instead of storing a false value.
    controller->setOneTimeFileSystemCleanup(false);
    EXPECT_FALSE(defaults.containsStoredKey(kCVNMediaControllerOneTimeFileSystemCleanupKey));
}

TEST_F(Store, StartUpSendsEverySongBackToAnalysisOncePerInstallation) {
    open();
    // Identifiers are kept rather than objects, since the songs are looked up again in the
    // reopened store.
    QList<QVariant> pids;
    for (int status : {0, 1, 3, 4, 5, 7, 8}) {
        auto song = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("s%1.m4a").arg(status)), true,
                                                           true, context());
        song->setImportStatusNumber(status);
        pids.append(song->persistentID());
    }
    // The first open() has already set this key; without it the next start acts as on an
    // installation that never redid the analysis.
    defaults.removeObject(kCVNMediaControllerRedoAnalysisKey);
    reopen();
    for (const QVariant& pid : pids)
        EXPECT_EQ(controller->mediaItemLocalDataForPersistentID(pid)->importStatus(), CVNImportStatusRedoAnalysis);
    EXPECT_EQ(defaults.integerForKey(kCVNMediaControllerRedoAnalysisKey), 1);
    // Once per installation: the next start leaves a song's status alone.
    controller->mediaItemLocalDataForPersistentID(pids[1])->setImportStatusNumber(CVNImportStatusNotImported);
    reopen();
    EXPECT_EQ(controller->mediaItemLocalDataForPersistentID(pids[1])->importStatus(), CVNImportStatusNotImported);
}

// A lookup that finds no record asks the music library and creates one from the item it gets.
// Later lookups return that same record.
TEST_F(Store, ASongThatOnlyTheMusicLibraryKnowsGetsOneRecord) {
    open();
    auto item = std::make_shared<CVNIMediaItem>(CVNILibraryDictionary{});
    item->setPersistentID(quint64(0x1234567890ABCDEFull));
    item->setTitle(QStringLiteral("Library Song"));
    item->setArtist(QStringLiteral("Library Artist"));
    item->setAlbumTitle(QStringLiteral("Library Album"));
    item->setPlaybackDuration(215.5);
    // The value lies below 2^63, so the change from unsigned to signed keeps it positive and
    // unaltered.
    const qint64 pid = qint64(0x1234567890ABCDEFull);
    library->items.insert(pid, item);
    auto song = controller->mediaItemLocalDataForPersistentID(pid);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->mildTypeAsEnum(), CVNMildTypeMusicLibrary);
    EXPECT_EQ(song->importStatus(), CVNImportStatusNotImported);
    // The end of the loop starts at the item's full length.
    EXPECT_DOUBLE_EQ(song->loopPositionBTimeInterval(), 215.5);
    EXPECT_EQ(song->title().toString(), QStringLiteral("Library Song"));
    EXPECT_NE(song->configData(), nullptr);
    EXPECT_EQ(controller->mediaItemLocalDataForPersistentID(pid), song);
    EXPECT_EQ(controller->allMediaItemLocalDataInSortOrder(0, true)->size(), 1);
    // Known to neither the store nor the library, so nothing is created.
    EXPECT_EQ(controller->mediaItemLocalDataForPersistentID(qint64(5)), nullptr);
}
