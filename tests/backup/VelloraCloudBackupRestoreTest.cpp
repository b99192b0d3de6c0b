// The restorable status of a backup's songs and lists, and a restore through the backup service into a store.
#include "../store/PlaylistTreeFixture.h"

#include "backup/VelloraCloudSyncController.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "utilities/CVNPerformBlock.h"

#include <QTemporaryDir>
#include <condition_variable>

namespace {

using ItemPtr = VelloraCloudBackupItemPtr;
using PlaylistPtr = VelloraCloudBackupPlaylistPtr;

ItemPtr typed(int type, const QString& title = {}) {
    auto item = std::make_shared<VelloraCloudBackupItem>();
    item->setTitle(title);
    item->setRestorationType(type);
    return item;
}

PlaylistPtr node(int type, const QList<ItemPtr>& songs = {}, const QList<PlaylistPtr>& children = {}) {
    auto p = std::make_shared<VelloraCloudBackupPlaylist>();
    p->setPlaylistType(type);
    p->setBackupItems(songs);
    p->setChildren(children);
    return p;
}

QVariantMap songEntry(const QString& id, const QString& title) {
    return {{QStringLiteral("persistentIDAsString"), id}, {QStringLiteral("title"), title}};
}

QVariantMap listEntry(int type, const QString& id, const QVariantList& songs, const QVariantList& children = {}) {
    return {{QStringLiteral("playlistType"), type},
            {QStringLiteral("persistentIDAsString"), id},
            {QStringLiteral("name"), QStringLiteral("List ") + id},
            {QStringLiteral("mediaItems"), songs},
            {QStringLiteral("children"), children}};
}

QList<int> types(const QList<ItemPtr>& items) {
    QList<int> out;
    for (const auto& i : items)
        out.append(i->restorationType());
    return out;
}

} // namespace

TEST(BackupPlaylistCounts, ListsCountSongsFoldersCountListsAndEachSongIsTakenOnce) {
    const ItemPtr inStore = typed(2), importable = typed(1), missing = typed(0);
    const PlaylistPtr mixed = node(0, {inStore, importable, missing});
    const PlaylistPtr complete = node(0, {inStore, importable});
    const PlaylistPtr folder = node(1, {}, {mixed, complete});
    const PlaylistPtr outer = node(2, {}, {folder, node(4, {missing})});

    EXPECT_EQ(mixed->itemsCount(), 3u);
    EXPECT_EQ(mixed->incompleteItemsCount(), 1u);
    EXPECT_EQ(folder->itemsCount(), 2u);
    EXPECT_EQ(folder->incompleteItemsCount(), 1u);
    EXPECT_EQ(outer->itemsCount(), 3u) << "the folder's two lists and the list of marked songs";
    EXPECT_EQ(outer->incompleteItemsCount(), 2u);

    // Counts stay until they are marked stale, which reaches every descendant.
    missing->setRestorationType(2);
    EXPECT_EQ(mixed->incompleteItemsCount(), 1u);
    outer->setItemsCounted(false);
    EXPECT_FALSE(mixed->itemsCounted());
    EXPECT_EQ(outer->incompleteItemsCount(), 0u);

    EXPECT_EQ(VelloraCloudBackupPlaylist::backupItemsFromPlaylists({complete, folder}),
              (QList<ItemPtr>{inStore, importable, missing}));
    EXPECT_EQ(VelloraCloudBackupPlaylist::numberOfItemsRecursive(*folder), 1u + (1 + 3) + (1 + 2));
    EXPECT_EQ(VelloraCloudBackupPlaylist::numberOfItemsRecursive(*node(6)), 1u);
}

struct RestorableStatusConcurrency : ::testing::Test {
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("status"));
    // Song title → the match type the store gives ("" for no match).
    QHash<QString, QString> matches{{"here", "mild"}, {"library", "iTunes"}, {"gone", ""}};
    std::mutex lock;
    std::condition_variable changed;
    QString holdAt; // the matcher waits at this title until released
    bool held = false, released = false;
    QList<bool> searchedLibrary;
    QList<float> progress;

    std::shared_ptr<VelloraCloudBackupData> backup(const QVariantList& songs, const QVariantList& lists) {
        auto data = std::make_shared<VelloraCloudBackupData>(
            QString(), QVariantMap{{QStringLiteral("trackData"), songs}, {QStringLiteral("playlists"), lists}});
        data->setStatusSource(queue, [this](const VelloraCloudBackupItem& item, bool searchLibrary) {
            std::unique_lock guard(lock);
            searchedLibrary.append(searchLibrary);
            if (item.title() == holdAt) {
                held = true;
                changed.notify_all();
                changed.wait(guard, [&] { return released; });
            }
            const QString type = matches.value(item.title());
            return type.isEmpty() ? QVariantList() : QVariantList{QVariantMap{{QStringLiteral("matchType"), type}}};
        });
        data->setProgressObserver([this](float p) {
            std::lock_guard guard(lock);
            progress.append(p);
        });
        return data;
    }
};

TEST_F(RestorableStatusConcurrency, APassTypesEverySongAndCountsTheLists) {
    auto data = backup({songEntry("1", "here"), songEntry("2", "library"), songEntry("3", "gone")},
                       {listEntry(0, "10", {"1", "2"}), listEntry(1, "20", {}, {listEntry(0, "21", {"3", "1"})})});
    data->updateIsRestorableStatusOnBackupItems();
    queue->sync([] {});
    EXPECT_TRUE(progress.isEmpty()) << "no pass while no client wants one";

    data->setNeedRestorableStatus(1);
    queue->sync([] {});
    EXPECT_EQ(types(data->backupItems()), (QList<int>{2, 1, 0}));
    EXPECT_EQ(progress.last(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The all-songs list and list 10 at the top, the folder's one list: two of three lack a song.
    EXPECT_EQ(data->playlistCount(), 3u);
    EXPECT_EQ(data->incompletePlaylistsCount(), 2u);
    EXPECT_EQ(searchedLibrary, (QList<bool>{true, true, true}));

    // Turning the music-library search off looks again, without it.
    matches["library"] = "";
    data->setAutoImportIfNecessary(false);
    queue->sync([] {});
    EXPECT_EQ(types(data->backupItems()), (QList<int>{2, 0, 0}));
    EXPECT_EQ(searchedLibrary.mid(3), (QList<bool>{false, false, false}));
    EXPECT_EQ(data->incompletePlaylistsCount(), 3u);

    // A second client only counts; negative counts are stored as none.
    const quint64 loop = data->restorableStatusUpdateLoop();
    data->setNeedRestorableStatus(2);
    EXPECT_EQ(data->restorableStatusUpdateLoop(), loop);
    data->setNeedRestorableStatus(-3);
    EXPECT_EQ(data->needRestorableStatus(), 0);
}

TEST_F(RestorableStatusConcurrency, TheLastClientLeavingStopsARunningPassBeforeTheNextSong) {
    auto data = backup({songEntry("1", "here"), songEntry("2", "library"), songEntry("3", "gone")},
                       {listEntry(0, "10", {"1", "2", "3"})});
    data->setNeedRestorableStatus(1);
    queue->sync([] {});
    const quint64 counted = data->playlistCount();
    matches["here"] = "";
    holdAt = QStringLiteral("library");

    data->updateIsRestorableStatusOnBackupItems();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return held; }));
    }
    data->setNeedRestorableStatus(0);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    queue->sync([] {});

    EXPECT_EQ(types(data->backupItems()), (QList<int>{0, 1, 0})) << "the song being looked at keeps its type";
    EXPECT_EQ(data->playlistCount(), counted);
    EXPECT_LT(data->restorableStatusUpdateProgress(), 1.0f);
}

// A backup made from the store, the store losing its lists and marks, and the backup restored through the service.
struct BackupRestoreConcurrency : PlaylistTreeFixture {
    QTemporaryDir root;
    std::unique_ptr<VelloraCloudSyncController> service;

    void SetUp() override {
        PlaylistTreeFixture::SetUp();
        platform::UserDefaults::standard().removeObject(VelloraCloudBackupData::kAutoImportDefaultsKey);
        platform::UserDefaults::standard().removeObject(VelloraCloudSyncController::kRemoveExtraSongsDefaultsKey);
        VelloraCloudSyncController::Settings s;
        s.backupFolder = root.filePath(QStringLiteral("Config Export"));
        s.quarantineFolder = root.filePath(QStringLiteral("Quarantine"));
        s.places = {root.filePath(QStringLiteral("cache")), root.filePath(QStringLiteral("critical"))};
        s.machine.hostName = QStringLiteral("studio");
        s.currentConfiguration = [this] {
            QVariantMap d;
            record()->addConfigExportToDictionary(d);
            return d;
        };
        s.mediaController = [this] { return controller; };
        QDir().mkpath(s.backupFolder);
        service = std::make_unique<VelloraCloudSyncController>(s);
    }
    void TearDown() override {
        service.reset();
        PlaylistTreeFixture::TearDown();
    }
    // Runs the restore and waits for its completion and the status pass that follows it.
    QList<double> restore(const VelloraCloudBackupDataPtr& data, const QList<PlaylistPtr>& lists,
                          const QList<ItemPtr>& items = {}) {
        std::mutex progressLock;
        QList<double> progress;
        std::atomic<bool> statusDone{false};
        data->setProgressObserver([&](float p) { statusDone = statusDone || p == 1.0f; });
        service->restoreFromCloudBackupData(data, lists, items, [&](double p) {
            std::lock_guard guard(progressLock);
            progress.append(p);
        });
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return statusDone.load(); }));
        drain();
        data->setProgressObserver({});
        std::lock_guard guard(progressLock);
        return progress;
    }
};

TEST_F(BackupRestoreConcurrency, ListsAndMarksComeBackAndTheSongsShowAsInTheStore) {
    const SongList s = songs({"Intro", "Verse", "Coda"});
    controller->addAudioMarkToMediaItemLocalData(s[0], 12.0, {});
    controller->addAudioMarkToMediaItemLocalData(s[0], 40.0, 50.0);
    const NodePtr band = folder(QStringLiteral("Band"));
    const NodePtr set = playlist(QStringLiteral("Set"), band);
    controller->mediaPlaylistAddMediaItems(set, {s[2], s[0]});
    saveSync();
    const qint64 bandID = band->persistentID().toLongLong(), setID = set->persistentID().toLongLong();

    ASSERT_NE(service->createUserConfigBackupWithName(QStringLiteral("Before the gig")), nullptr);
    // What a later run finds in the folder, read back from the file.
    service->updateAvailableConfigBackups();
    ASSERT_TRUE(service->waitForListing(std::chrono::seconds(60)));
    ASSERT_EQ(service->availableConfigBackups().size(), 1);
    const VelloraCloudBackupDataPtr data = service->availableConfigBackups().first();
    EXPECT_EQ(data->backupName(), QStringLiteral("Before the gig"));

    controller->mediaPlaylistDelete({band}, false);
    for (const auto& mark : s[0]->audioMarks())
        controller->deleteAudioMark(mark);
    saveSync();
    ASSERT_EQ(controller->mediaPlaylistForPersistentID(setID), nullptr);
    ASSERT_TRUE(s[0]->audioMarks().isEmpty());

    data->setNeedRestorableStatus(1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return data->restorableStatusUpdateProgress() == 1.0f; }));
    EXPECT_EQ(types(data->backupItems()), (QList<int>{2, 2, 2}));

    const QList<double> progress = restore(data, data->backupPlaylistsNoAllTunes());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);

    const NodePtr restoredBand = controller->mediaPlaylistForPersistentID(bandID);
    const NodePtr restoredSet = controller->mediaPlaylistForPersistentID(setID);
    ASSERT_NE(restoredBand, nullptr);
    ASSERT_NE(restoredSet, nullptr);
    EXPECT_EQ(restoredSet->parent(), restoredBand);
    EXPECT_EQ(titlesOf(restoredSet->mediaItems()), (QStringList{"Coda", "Intro"}));
    EXPECT_EQ(s[0]->audioMarks().size(), 2) << "the song's marks come back with its settings";
    EXPECT_FALSE(context()->hasChanges()) << "saved";

    // Restored twice in one run: the bookkeeping starts afresh and nothing doubles.
    restore(data, data->backupPlaylistsNoAllTunes(), {data->backupItems().at(2)});
    EXPECT_EQ(titlesOf(restoredSet->mediaItems()), (QStringList{"Coda", "Intro"}));
    EXPECT_EQ(s[0]->audioMarks().size(), 2);
}

TEST_F(BackupRestoreConcurrency, EqualizerPresetsReportTheirCount) {
    auto none = std::make_shared<VelloraCloudBackupData>(QString(), QVariantMap{});
    const QVariantMap nothing = service->restoreEqualizerPresetsFromCloudBackupData(none);
    EXPECT_EQ(nothing.value("presetsUpdated").toULongLong(), 0u);
    EXPECT_EQ(nothing.value("presetsStatusString").toString(), QStringLiteral("Equalizer Presets: 0"));

    auto two = std::make_shared<VelloraCloudBackupData>(
        QString(),
        QVariantMap{{"configData", QVariantMap{{"equalizerPresets", QVariantList{QVariantMap{}, QVariantMap{}}}}}});
    EXPECT_EQ(service->restoreEqualizerPresetsFromCloudBackupData(two).value("presetsStatusString").toString(),
              QStringLiteral("Equalizer Presets: 2"));
    EXPECT_EQ(VelloraCloudSyncController::resultCounterString(7, QStringLiteral("%lu created"),
                                                              QStringLiteral("one created")),
              QStringLiteral("7 created"));
}

// The summary counts songs once each, however many lists hold them, counts the marks that came back, and names
// the songs that failed with what to do about it.
TEST_F(BackupRestoreConcurrency, TheSummaryCountsSongsAndMarksAndNamesTheFailedSongs) {
    const SongList s = songs({"Intro", "Verse", "Coda"});
    controller->addAudioMarkToMediaItemLocalData(s[0], 12.0, {});
    controller->addAudioMarkToMediaItemLocalData(s[0], 40.0, 50.0);
    const NodePtr set = playlist(QStringLiteral("Set"));
    const NodePtr encore = playlist(QStringLiteral("Encore"));
    controller->mediaPlaylistAddMediaItems(set, {s[0], s[1]});
    controller->mediaPlaylistAddMediaItems(encore, {s[0], s[2]});
    saveSync();
    ASSERT_NE(service->createUserConfigBackupWithName(QStringLiteral("Both lists")), nullptr);
    service->updateAvailableConfigBackups();
    ASSERT_TRUE(service->waitForListing(std::chrono::seconds(60)));
    const VelloraCloudBackupDataPtr data = service->availableConfigBackups().first();

    // "Coda" leaves the store altogether.
    controller->mediaPlaylistDeleteMediaItems(controller->mediaPlaylistAllTunes(), {s[2]}, true, false);
    saveSync();
    data->setNeedRestorableStatus(1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return data->restorableStatusUpdateProgress() == 1.0f; }));

    std::mutex lock;
    QString summary;
    service->restoreFromCloudBackupData(data, data->backupPlaylistsNoAllTunes(), {}, {}, [&](const QString& text) {
        std::lock_guard guard(lock);
        summary = text;
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        std::lock_guard guard(lock);
        return !summary.isEmpty();
    }));
    drain();
    std::lock_guard guard(lock);
    EXPECT_TRUE(summary.contains(QStringLiteral("Songs: 2 updated, one failed"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Marks: 2 restored"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("“Coda”: its file is gone: import it again, then restore")))
        << summary.toStdString();
}

// What a wipe used to lose comes back from a backup read from its file: the custom mark-label presets (merged by
// label: one the musician has meanwhile keeps its place), the lists' and the all-songs list's sort orders, a list
// and folders the musician left empty. A backup of an older release, without those keys, changes none of it.
TEST_F(BackupRestoreConcurrency, LabelPresetsSortOrdersAndEmptyListsAndFoldersComeBack) {
    const SongList s = songs({"Intro", "Verse"});
    const NodePtr band = folder(QStringLiteral("Band"));
    const NodePtr set = playlist(QStringLiteral("Set"), band);
    controller->mediaPlaylistAddMediaItems(set, {s[1], s[0]});
    const NodePtr ideas = playlist(QStringLiteral("Ideas"), band);  // empty
    const NodePtr later = folder(QStringLiteral("Later"));          // empty
    const NodePtr nested = folder(QStringLiteral("Someday"), band); // empty, inside a folder with lists
    cvnPerformBlockAndWait(record(), [&] {
        set->setMediaSortOrder(qlonglong(1));
        set->setValueForKey(false, QStringLiteral("mediaSortAscending"));
        allTunes()->setMediaSortOrder(qlonglong(6));
        allTunes()->setValueForKey(false, QStringLiteral("mediaSortAscending"));
        auto chorus = CVNAudioMarkLabel::createInContext(context(), QStringLiteral("Chorus 2"));
        chorus->setShortLabel(QStringLiteral("C2"));
        chorus->setColorName(QStringLiteral("orange"));
        record()->addAudioMarkLabelsObject(chorus);
        record()->addAudioMarkLabelsObject(CVNAudioMarkLabel::createInContext(context(), QStringLiteral("Solo")));
    });
    saveSync();
    const QStringList labelsBefore = record()->sortedAudioMarkLabelStringsArray();
    const qint64 setID = set->persistentID().toLongLong(), ideasID = ideas->persistentID().toLongLong(),
                 laterID = later->persistentID().toLongLong(), nestedID = nested->persistentID().toLongLong();

    ASSERT_NE(service->createUserConfigBackupWithName(QStringLiteral("Everything")), nullptr);
    service->updateAvailableConfigBackups();
    ASSERT_TRUE(service->waitForListing(std::chrono::seconds(60)));
    ASSERT_EQ(service->availableConfigBackups().size(), 1);
    const VelloraCloudBackupDataPtr data = service->availableConfigBackups().first();

    // The wipe: the lists and folders go, the orders change, the custom presets go and one comes back otherwise.
    controller->mediaPlaylistDelete({band, later}, false);
    cvnPerformBlockAndWait(record(), [&] {
        allTunes()->setMediaSortOrder(qlonglong(1));
        allTunes()->setValueForKey(true, QStringLiteral("mediaSortAscending"));
        for (const auto& preset : record()->audioMarkLabels())
            if (preset->label() == QLatin1String("Chorus 2") || preset->label() == QLatin1String("Solo"))
                record()->removeAudioMarkLabelsObject(preset);
        auto solo = CVNAudioMarkLabel::createInContext(context(), QStringLiteral("Solo"));
        solo->setColorName(QStringLiteral("blue"));
        record()->addAudioMarkLabelsObject(solo);
    });
    saveSync();
    ASSERT_EQ(controller->mediaPlaylistForPersistentID(ideasID), nullptr);
    data->setNeedRestorableStatus(1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return data->restorableStatusUpdateProgress() == 1.0f; }));

    restore(data, data->backupPlaylists());

    const NodePtr restoredSet = controller->mediaPlaylistForPersistentID(setID);
    ASSERT_NE(restoredSet, nullptr);
    EXPECT_EQ(restoredSet->mediaSortOrder(), QVariant(qlonglong(1)));
    EXPECT_EQ(restoredSet->stored(QStringLiteral("mediaSortAscending")), QVariant(false));
    EXPECT_EQ(allTunes()->mediaSortOrder(), QVariant(qlonglong(6)));
    EXPECT_EQ(allTunes()->stored(QStringLiteral("mediaSortAscending")), QVariant(false));
    for (const auto& [id, type, name] : {std::tuple{ideasID, int(CVNMediaPlaylistTypePlaylist), "Ideas"},
                                         std::tuple{laterID, int(CVNMediaPlaylistTypeFolder), "Later"},
                                         std::tuple{nestedID, int(CVNMediaPlaylistTypeFolder), "Someday"}}) {
        const NodePtr back = controller->mediaPlaylistForPersistentID(id);
        ASSERT_NE(back, nullptr) << name << " was left empty and did not come back";
        EXPECT_EQ(back->playlistTypeAsEnum(), type) << name;
        EXPECT_EQ(back->name(), QString::fromLatin1(name));
        EXPECT_TRUE(back->mediaItems().isEmpty() && back->children().isEmpty()) << name;
    }
    EXPECT_EQ(controller->mediaPlaylistForPersistentID(nestedID)->parent(),
              controller->mediaPlaylistForPersistentID(band->persistentID().toLongLong()));
    QStringList labelsAfter = record()->sortedAudioMarkLabelStringsArray();
    EXPECT_EQ(QSet<QString>(labelsAfter.begin(), labelsAfter.end()),
              QSet<QString>(labelsBefore.begin(), labelsBefore.end()));
    EXPECT_EQ(labelsAfter.count(QStringLiteral("Solo")), 1) << "merged by label, not doubled";
    for (const auto& preset : record()->audioMarkLabels()) {
        if (preset->label() == QLatin1String("Chorus 2")) {
            EXPECT_EQ(preset->shortLabel(), QStringLiteral("C2"));
            EXPECT_EQ(preset->colorName(), QStringLiteral("orange"));
        }
    }
    EXPECT_FALSE(context()->hasChanges()) << "saved";

    // An older release's backup: no empty-node marks, no orders, no presets. Its empty list stays out, as before.
    QVariantMap older = data->configDataDictionary();
    older.remove(QStringLiteral("audioMarkLabels"));
    const int before = int(record()->audioMarkLabels().size());
    cvnPerformBlockAndWait(record(), [&] { EXPECT_EQ(record()->updateAudioMarkLabelsFromDictionary(older), 0); });
    EXPECT_EQ(int(record()->audioMarkLabels().size()), before);
    const QVariantMap oldList{{QStringLiteral("playlistType"), 0},
                              {QStringLiteral("persistentIDAsString"), QStringLiteral("4242")},
                              {QStringLiteral("name"), QStringLiteral("Old empty")}};
    const auto oldData = std::make_shared<VelloraCloudBackupData>(
        QString(), QVariantMap{{QStringLiteral("trackData"), QVariantList{}},
                               {QStringLiteral("playlists"), QVariantList{oldList}}});
    EXPECT_EQ(oldData->backupPlaylistsNoAllTunes().size(), 0);
}
