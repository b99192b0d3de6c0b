#include "StoreFixture.h"

#include "support/SyncWatchVfs.h"

#include <QFileInfo>

namespace {

// The store controller over a file system that watches the syncs of its store.
struct StoreSyncing : StoreFixture {
    vtest::SyncWatchVfs disk;

    void addSong(const QString& name) {
        ASSERT_NE(controller->mediaItemLocalDataFromPath(dir.filePath(name + QStringLiteral(".m4a")), true, true,
                                                         context()),
                  nullptr);
    }
    QStringList titles() {
        QStringList out;
        for (const auto& song : controller->allMediaItemLocalDataInSortOrder(0, true).value_or(
                 QList<CVNMediaController::SongPtr>{}))
            out.append(song->title().toString());
        out.sort();
        return out;
    }
};

} // namespace

// The quit's save waits for the store's thread: the file holds everything and its log is empty, which the next
// clean start takes as the file the run left; a disk that does not answer holds the quit only as long as allowed,
// and its saves are still found.
TEST_F(StoreSyncing, TheQuitWaitsABoundedTimeForTheSavesToReachTheFile) {
    open();
    addSong(QStringLiteral("first"));
    const int mainSyncs = disk.mainThreadSyncs();
    EXPECT_TRUE(controller->saveContextBeforeQuit(std::chrono::seconds(60)));
    EXPECT_EQ(disk.mainThreadSyncs(), mainSyncs) << "the quit's save itself does not sync on the main thread";
    EXPECT_EQ(QFileInfo(storePath + QStringLiteral("-wal")).size(), 0);
    EXPECT_FALSE(defaults.stringForKey(kCVNMediaControllerStoreFileCheckedKey).isEmpty())
        << "the next clean start need not walk the pages";

    addSong(QStringLiteral("second"));
    disk.hold();
    EXPECT_FALSE(controller->saveContextBeforeQuit(std::chrono::milliseconds(1)));
    disk.release();
    close();
    open();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// A sync the disk refuses is a save that failed: the user hears it as of a failed save, and the application ends.
TEST_F(StoreSyncing, AFailedSyncIsReportedAsAFailedSave) {
    open();
    alerts->answerAtOnce = false;
    disk.failSyncs(true);
    addSong(QStringLiteral("unlucky"));
    saveSync();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return alerts->count() > 0; }, std::chrono::seconds(60)));
    disk.failSyncs(false);
    EXPECT_EQ(alerts->shown.first().title, QStringLiteral("An error occurred"));
    EXPECT_TRUE(alerts->shown.first().message.contains(QStringLiteral("Vellora will now cleanup and exit.")));
    EXPECT_TRUE(exitCodes.isEmpty());
    alerts->waiting.takeFirst()(0);
    EXPECT_EQ(exitCodes, QList<int>{EXIT_FAILURE});
}
