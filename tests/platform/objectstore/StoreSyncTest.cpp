#include "StoreFixture.h"

#include "platform/objectstore/StoreSyncer.h"
#include "support/SyncWatchVfs.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

using namespace platform;

namespace {

// A store whose commits a store thread makes durable, over a file system that watches the syncs.
struct StoreSync : ::testing::Test {
    vtest::SyncWatchVfs disk;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Synced.sqlite"));
    ManagedObjectModelPtr model = makeLibraryModel();
    PersistentStoreCoordinatorPtr coordinator;
    ManagedObjectContextPtr context;

    void open() {
        coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        StoreError error;
        ASSERT_NE(coordinator->addPersistentStore(path, {{BackgroundSyncPersistentStoreOption, true}}, &error),
                  nullptr)
            << error.description().toStdString();
        ASSERT_NE(syncer(), nullptr);
        // Its first round (the new log started) is done before the test's first commit.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return syncer()->roundsDone() > 0; }, std::chrono::seconds(30)));
        context = ManagedObjectContext::create();
        context->setPersistentStoreCoordinator(coordinator);
    }
    // What the next process finds: after the store was closed, or after it died with the files as they were.
    void close() {
        context.reset();
        coordinator.reset();
    }
    StoreSyncer* syncer() const { return coordinator->persistentStore()->syncer(); }
    void save() {
        StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }
    ManagedObjectPtr insertSong(const QString& title) {
        auto song = context->insertNewObject(QStringLiteral("Song"));
        song->setValueForKey(title, QStringLiteral("title"));
        return song;
    }
    ManagedObjectPtr song(const QString& title) {
        FetchRequest request(QStringLiteral("Song"));
        request.setPredicate(Predicate::fromFormat(QStringLiteral("title == %@"), {title}));
        const auto found = context->executeFetchRequest(request).value_or(QList<ManagedObjectPtr>{});
        return found.isEmpty() ? nullptr : found.first();
    }
};

// What another connection (the next start) reads from `file`: song titles with their tempo and marks, and the
// playlists with their songs, in one text.
QString contentsOf(const QString& file) {
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeLibraryModel());
    if (!coordinator->addPersistentStore(file, {}))
        return QStringLiteral("(unreadable)");
    auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    FetchRequest songs(QStringLiteral("Song"));
    songs.setSortDescriptors({SortDescriptor(QStringLiteral("title"), true)});
    QStringList out;
    for (const auto& s : context->executeFetchRequest(songs).value_or(QList<ManagedObjectPtr>{})) {
        QStringList marks;
        for (const auto& m : s->valueForKey(QStringLiteral("marks")).toList())
            marks.append(m.value<ObjectPtr>() ? QString::number(std::static_pointer_cast<ManagedObject>(
                                                                    m.value<ObjectPtr>())
                                                                    ->valueForKey(QStringLiteral("time"))
                                                                    .toDouble())
                                              : QStringLiteral("?"));
        out.append(QStringLiteral("%1@%2[%3]")
                       .arg(s->valueForKey(QStringLiteral("title")).toString())
                       .arg(s->valueForKey(QStringLiteral("tempo")).toDouble())
                       .arg(marks.join(QLatin1Char(','))));
    }
    FetchRequest lists(QStringLiteral("Playlist"));
    for (const auto& p : context->executeFetchRequest(lists).value_or(QList<ManagedObjectPtr>{})) {
        QStringList members;
        for (const auto& m : p->valueForKey(QStringLiteral("songs")).toList())
            members.append(std::static_pointer_cast<ManagedObject>(m.value<ObjectPtr>())
                               ->valueForKey(QStringLiteral("title"))
                               .toString());
        out.append(QStringLiteral("%1:{%2}").arg(p->valueForKey(QStringLiteral("name")).toString(),
                                                 members.join(QLatin1Char(','))));
    }
    return out.join(QLatin1Char(' '));
}

// Its store thread runs beside the test's saves: ThreadSanitizer runs these too.
using StoreSyncConcurrency = StoreSync;

} // namespace

// Every save of a session returns while the disk holds every sync, and none of them syncs on the saving thread:
// not a commit, nor the first commit after the grown log went into the file (which starts a new log).
TEST_F(StoreSyncConcurrency, SavesNeverWaitForTheDiskOnTheirThread) {
    ASSERT_NO_FATAL_FAILURE(open());
    disk.hold();
    const int before = disk.mainThreadSyncs();
    const QByteArray artwork(4000, 'a'); // a page a song: the log outgrows its bound
    for (int batch = 0; batch < 6; ++batch) {
        for (int i = 0; i < 250; ++i)
            insertSong(QStringLiteral("Song %1-%2").arg(batch).arg(i))
                ->setValueForKey(artwork, QStringLiteral("artwork"));
        save();
        song(QStringLiteral("Song %1-0").arg(batch))->setValueForKey(120.0 + batch, QStringLiteral("tempo"));
        save();
        EXPECT_FALSE(syncer()->settle(std::chrono::milliseconds(0), false)) << "held by the disk, not yet durable";
        // The disk answers now and then: the store thread copies the grown log into the file and starts anew.
        if (batch % 2 == 1) {
            disk.release();
            ASSERT_TRUE(syncer()->settle(std::chrono::seconds(60), false));
            disk.hold();
        }
    }
    EXPECT_EQ(disk.mainThreadSyncs(), before) << "a save waited for the disk";
    disk.release();
    EXPECT_TRUE(syncer()->settle(std::chrono::seconds(60), true));
    EXPECT_GT(disk.otherThreadSyncs(), 0);
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "settled into the file, the log is empty";
}

// What a save saved is found by the next start, whether the program quit (closing the store) or died right after
// the save with no sync done (its files as it left them: the log holds the commit).
TEST_F(StoreSyncConcurrency, WhatASaveSavedIsFoundAfterAQuitOrACrash) {
    const QString base = QStringLiteral("Changed@0[] Deleted@0[] Kept@0[] List:{Kept}");
    const struct {
        const char* name;
        std::function<void(StoreSync&)> change;
        const char* expected;
    } cases[] = {
        {"new records", [](StoreSync& s) { s.insertSong(QStringLiteral("New")); },
         "Changed@0[] Deleted@0[] Kept@0[] New@0[] List:{Kept}"},
        {"changed values",
         [](StoreSync& s) {
             s.song(QStringLiteral("Changed"))->setValueForKey(96.5, QStringLiteral("tempo"));
         },
         "Changed@96.5[] Deleted@0[] Kept@0[] List:{Kept}"},
        {"deletions", [](StoreSync& s) { s.context->deleteObject(s.song(QStringLiteral("Deleted"))); },
         "Changed@0[] Kept@0[] List:{Kept}"},
        {"relations",
         [](StoreSync& s) {
             auto changed = s.song(QStringLiteral("Changed"));
             for (double time : {1.5, 3.0}) {
                 auto mark = s.context->insertNewObject(QStringLiteral("Mark"));
                 mark->setValueForKey(time, QStringLiteral("time"));
                 mark->setValueForKey(QVariant::fromValue(ObjectPtr(changed)), QStringLiteral("song"));
             }
             FetchRequest lists(QStringLiteral("Playlist"));
             auto list = s.context->executeFetchRequest(lists)->first();
             QVariantList songs = list->valueForKey(QStringLiteral("songs")).toList();
             songs.prepend(QVariant::fromValue(ObjectPtr(changed)));
             list->setValueForKey(songs, QStringLiteral("songs"));
         },
         "Changed@0[1.5,3] Deleted@0[] Kept@0[] List:{Changed,Kept}"},
    };
    for (const bool crash : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (crash ? ", then a crash" : ", then a quit"));
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(path + suffix);
            ASSERT_NO_FATAL_FAILURE(open());
            auto kept = insertSong(QStringLiteral("Kept"));
            insertSong(QStringLiteral("Changed"));
            insertSong(QStringLiteral("Deleted"));
            auto list = context->insertNewObject(QStringLiteral("Playlist"));
            list->setValueForKey(QStringLiteral("List"), QStringLiteral("name"));
            list->setValueForKey(QVariantList{QVariant::fromValue(ObjectPtr(kept))}, QStringLiteral("songs"));
            save();
            ASSERT_TRUE(syncer()->settle(std::chrono::seconds(60), true));
            ASSERT_EQ(contentsOf(path), base);

            disk.hold(); // nothing of the save reaches the disk through a sync
            c.change(*this);
            save();
            if (crash) {
                const QString left = dir.filePath(QStringLiteral("Left.sqlite"));
                for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                    QFile::remove(left + suffix);
                    if (suffix != QStringLiteral("-shm")) // the log's index is made anew from the log
                        ASSERT_TRUE(QFile::copy(path + suffix, left + suffix));
                }
                EXPECT_EQ(contentsOf(left), QLatin1String(c.expected));
                disk.release();
                close();
            } else {
                disk.release();
                close();
                EXPECT_EQ(contentsOf(path), QLatin1String(c.expected));
                EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal"))) << "the closed store is one file";
            }
        }
}

// A sync the disk refuses is reported once the store thread meets it, naming the file and the reason; the
// store's settling then answers that its saves may not be on the disk.
TEST_F(StoreSyncConcurrency, AFailedSyncIsReportedWithTheFileAndTheReason) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::mutex lock;
    QList<StoreError> reported;
    syncer()->setFailureHandler([&](const StoreError& error) {
        std::lock_guard guard(lock);
        reported.append(error);
    });
    disk.failSyncs(true);
    insertSong(QStringLiteral("Unlucky"));
    save();
    EXPECT_FALSE(syncer()->settle(std::chrono::seconds(60), false));
    disk.failSyncs(false);
    std::lock_guard guard(lock);
    ASSERT_FALSE(reported.isEmpty());
    const StoreError& error = reported.first();
    EXPECT_EQ(error.code(), StoreSaveError);
    EXPECT_EQ(error.userInfo().value(StoreFilePathErrorKey).toString(), path);
    EXPECT_EQ(error.userInfo().value(StoreSQLiteErrorCodeKey).toInt() & 0xff, SQLITE_IOERR);
    EXPECT_FALSE(error.userInfo().value(StoreSQLiteErrorMessageKey).toString().isEmpty());
}
