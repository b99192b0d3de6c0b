/*
 * Runs the backup service against real files in a temporary folder, with the clock, host name,
 * configuration and key-value store supplied by the fixture. Most tests write backups, build a new
 * service over the same folder as a restart would, list the folder and compare what is listed with
 * what lies on disk. A listing runs in the background, so a test has to wait for it before it
 * looks at the results. Some tests put hooks in place of reading or of the media store, and two
 * fork a child process and kill it to leave interrupted work behind.
 */
#include "backup/VelloraCloudSyncController.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "utilities/CVNDataConversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::Error;

namespace {

// Builds one library song as the configuration holds it. The default loop position of 10.2 and the
// two marks at times 1 and 2 are the baseline that the equivalence test varies, so changing them
// here shifts which of its cases count as a change.
QVariantMap song(const QString& id, double loopB = 10.2) {
    return {{QStringLiteral("persistentIDAsString"), id},
            {QStringLiteral("title"), QStringLiteral("Song ") + id},
            {QStringLiteral("loopPositionB"), loopB},
            {QStringLiteral("lastAccessedDate"), 1000.0},
            {QStringLiteral("audioMarks"),
             QVariantList{QVariantMap{{QStringLiteral("time"), 1.0}}, QVariantMap{{QStringLiteral("time"), 2.0}}}}};
}

// Holds everything that outlives a single service: the folder, the store, the clock and the
// configuration. Tests change these and call make() to act as the next run of the program. The
// service reads the configuration and clock through this object at each call, while the other
// settings are taken when make() runs.
struct BackupService : ::testing::Test {
    // Declared first and so destroyed last: the store's file and the folders of the service are
    // still there while those two are being torn down.
    QTemporaryDir root;
    QVariantMap configuration{
        {QStringLiteral("trackData"), QVariantList{song(QStringLiteral("1"))}},
        {QStringLiteral("configData"), QVariantMap{{QStringLiteral("equalizerPresets"), QVariantList{}}}},
        {QStringLiteral("playlists"), QVariantList{}}};
    double clock = 473385600.25;
    QString host = QStringLiteral("studio-mac");
    platform::CloudKeyValueStore store{root.filePath(QStringLiteral("kvs.json"))};
    std::unique_ptr<VelloraCloudSyncController> service;

    QString folder() const { return root.filePath(QStringLiteral("Config Export")); }
    // Cache and locks lie under the root, so each test starts with neither, yet a service built
    // later in the same test, or a forked child, finds what an earlier one left.
    VelloraCloudBackupDocument::Places places() const {
        return {root.filePath(QStringLiteral("cache")),
                root.filePath(QStringLiteral("critical/VelloraCloudBackupDocument"))};
    }
    // Hooks that are empty by default, which leaves the service to its own reading. They are
    // copied into the settings, so a test has to assign them before it calls make(); setting one
    // afterwards does not reach the existing service.
    std::function<bool(VelloraCloudBackupDocument&, Error*)> readDocument;
    std::function<std::shared_ptr<CVNMediaController>()> mediaController;
    void SetUp() override { make(); }
    // Replaces the service with a new one over the same folder. The host name is copied, so a test
    // that changes it needs another make(); clock and configuration are captured through this, so
    // changes to them take effect without one. The new service is constructed before the old one
    // is destroyed, as the assignment happens last.
    void make() {
        QDir().mkpath(folder());
        VelloraCloudSyncController::Settings s;
        s.backupFolder = folder();
        s.quarantineFolder = root.filePath(QStringLiteral("Quarantine"));
        s.places = places();
        s.machine.hostName = host;
        s.currentConfiguration = [this] { return configuration; };
        s.keyValueStore = &store;
        s.now = [this] { return clock; };
        s.readDocument = readDocument;
        s.mediaController = mediaController;
        service = std::make_unique<VelloraCloudSyncController>(s);
    }
    // Starts a listing and blocks until it ends, for at most 30 seconds. The assertion returns
    // from this helper only, so after a timeout the test itself goes on and fails at its own
    // checks too.
    void list() {
        service->updateAvailableConfigBackups();
        ASSERT_TRUE(service->waitForListing(std::chrono::seconds(30)));
    }
    // Names come back sorted. The date in a backup's name is padded with zeros to twelve digits,
    // so for names with the same prefix this is also the order of age. A folder that does not
    // exist gives an empty list.
    QStringList files(const QString& dir) const {
        return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList keys() const {
        QStringList out;
        for (const auto& b : service->availableConfigBackups())
            out.append(b->key());
        return out;
    }
    void writeRaw(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Writes five automatic backups, at 610.25, 620.25, 630.25, 640.25 and 650.25 in the last digits
// of the clock, the third under "Studio" and the rest under "studio". Compared without case they
// are one host, so the newest three stay. If case counted, the lone "Studio" file would be kept
// beside three others and four would remain. The user backup is the oldest of all and must not be
// touched.
TEST_F(BackupService, AutomaticBackupsArePrunedToThreePerHostIgnoringCase) {
    ASSERT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("Mine")));
    for (int i = 0; i < 5; ++i) {
        clock += 10;
        host = i == 2 ? QStringLiteral("Studio") : QStringLiteral("studio");
        make();
        list();
        // Each round needs a different song, since an automatic backup equal to the newest one is
        // skipped and there would be nothing to prune.
        configuration[QStringLiteral("trackData")] = QVariantList{song(QString::number(i + 2))};
        ASSERT_TRUE(service->createAutomatedConfigBackup()) << i;
    }
    list();
    const QStringList names = files(folder());
    EXPECT_EQ(names.filter(QStringLiteral("acb_")).size(), 3);
    EXPECT_EQ(names.filter(QStringLiteral("ucb_")).size(), 1);
    // The two oldest automatic ones went.
    EXPECT_FALSE(names.contains(QStringLiteral("acb_000473385610.25_studio.vlcfgdata")));
    EXPECT_FALSE(names.contains(QStringLiteral("acb_000473385620.25_studio.vlcfgdata")));
    EXPECT_EQ(service->numUserConfigBackups(), 1);
}

TEST_F(BackupService, AnAutomaticBackupThatWouldRepeatTheNewestOrIsEmptyIsSkipped) {
    list();
    const auto first = service->createAutomatedConfigBackup();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->backupName(), QStringLiteral("Mac Automatic Backup (studio-mac)"));
    struct Case {
        const char* what;
        QVariantMap songChange;
        bool written;
    };
    // The cases that write nothing leave the first backup the newest, so each is compared with
    // loop position 10.2. Both 10.2 and 10.4 round to 10 and count as equal, while 10.6 rounds to
    // 11 and is written. That case must stay last, because it becomes the newest and would alter
    // the comparison for any case after it.
    const Case cases[] = {
        {"nothing changed", {}, false},
        {"access date and duration only",
         {{QStringLiteral("lastAccessedDate"), 5.0}, {QStringLiteral("playbackDuration"), 99.0}},
         false},
        {"marks in another order",
         {{QStringLiteral("audioMarks"),
           QVariantList{QVariantMap{{QStringLiteral("time"), 2.0}}, QVariantMap{{QStringLiteral("time"), 1.0}}}}},
         false},
        {"loop B to 10.4", {{QStringLiteral("loopPositionB"), 10.4}}, false},
        {"loop B to 10.6", {{QStringLiteral("loopPositionB"), 10.6}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock += 1;
        QVariantMap s = song(QStringLiteral("1"));
        for (auto it = c.songChange.begin(); it != c.songChange.end(); ++it)
            s.insert(it.key(), it.value());
        configuration[QStringLiteral("trackData")] = QVariantList{s};
        EXPECT_EQ(bool(service->createAutomatedConfigBackup()), c.written);
    }
    clock += 1;
    // With no songs in the configuration the automatic backup is skipped, although it differs from
    // the newest one.
    configuration.remove(QStringLiteral("trackData"));
    EXPECT_FALSE(service->createAutomatedConfigBackup());
    // A user backup is written even when it repeats the newest one.
    configuration[QStringLiteral("trackData")] = QVariantList{song(QStringLiteral("1"), 10.6)};
    EXPECT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("Same")));
    // The three files are the first automatic backup, the one for 10.6 and the user backup.
    EXPECT_EQ(files(folder()).size(), 3);
}

// The clock stands still between the two saves, and the name carries the time in hundredths. The
// second backup therefore moves from .25 to .26, in its creation date as well as its name, instead
// of overwriting the first. After a restart the listing puts the newer one first, so the order in
// which they were made survives.
TEST_F(BackupService, TwoBackupsInTheSameHundredthAreBothKept) {
    auto a = service->createUserConfigBackupWithName(QStringLiteral("A"));
    auto b = service->createUserConfigBackupWithName(QStringLiteral("B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key(), QStringLiteral("ucb_000473385600.25_studio-mac.vlcfgdata"));
    EXPECT_EQ(b->key(), QStringLiteral("ucb_000473385600.26_studio-mac.vlcfgdata"));
    EXPECT_DOUBLE_EQ(b->dateCreated(), 473385600.26);
    make();
    list();
    EXPECT_EQ(keys(), (QStringList{b->key(), a->key()}));
}

TEST_F(BackupService, AUserBackupThatCannotBeSavedIsReported) {
    QDir(folder()).removeRecursively();
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    // A user asked for this backup by name, so a failed save must come back with a valid error and
    // not just a null result.
    Error error;
    EXPECT_FALSE(service->createUserConfigBackupWithName(QStringLiteral("Nowhere"), &error));
    EXPECT_TRUE(error.isValid());
}

// Three files fail in different ways: damaged data, no data at all, and a lock that records two
// interrupted attempts. All three must leave the list but stay whole in the quarantine folder,
// with one notification for each, while the good backup is still listed.
TEST_F(BackupService, UnreadableFilesAreQuarantinedNotDeleted) {
    ASSERT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("Good")));
    static const char kDamaged[] = "\x1f\x8b\x08\x00 damaged gzip";
    // The size is given because the data contains a zero byte, at which a plain C string would
    // end. The 1 taken off leaves out the terminator that the literal adds.
    const QByteArray damaged(kDamaged, sizeof kDamaged - 1);
    writeRaw(QStringLiteral("ucb_000000000001.00_other.vlcfgdata"), damaged);
    writeRaw(QStringLiteral("ucb_000000000002.00_other.vlcfgdata"), QByteArray());
    // A file whose decompression was interrupted twice (saved elsewhere: no cache here).
    clock = 3;
    auto flagged = service->createUserConfigBackupWithName(QStringLiteral("Flagged"));
    ASSERT_TRUE(flagged);
    QDir().mkpath(places().lockFolder);
    // Made only to learn where the cache and the lock of this file lie. Saving the backup left a
    // cached copy, which has to go for the file to look like one that came from elsewhere.
    VelloraCloudBackupDocument flaggedDoc(QDir(folder()).filePath(flagged->key()), places());
    QFile::remove(flaggedDoc.decompressedCachedFilePath());
    {
        QFile lock(flaggedDoc.zipLockFile());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("2");
    }

    std::atomic<int> posted{0};
    QStringList named;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VelloraCloudSyncController::kBadFileExistsNotificationName, nullptr, [&](const platform::Notification& n) {
            ++posted;
            named.append(n.userInfo.value(VelloraCloudSyncController::kBadFileNameKey).toString());
            EXPECT_EQ(n.userInfo.value(VelloraCloudSyncController::kBadFileFolderKey).toString(),
                      service->quarantineFolder());
        });
    make();
    list();
    EXPECT_EQ(keys().size(), 1);
    const QStringList quarantined = files(service->quarantineFolder());
    EXPECT_EQ(quarantined.size(), 3);
    EXPECT_TRUE(quarantined.contains(flagged->key()));
    QFile kept(QDir(service->quarantineFolder()).filePath(QStringLiteral("ucb_000000000001.00_other.vlcfgdata")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_FALSE(QFileInfo::exists(flaggedDoc.zipLockFile()));
    // The notifications arrive through the main loop, so the test has to run it; the listing being
    // finished does not mean that they have been delivered. Their order is not relied on, hence
    // the sort below.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return posted == 3; }));
    named.sort();
    EXPECT_EQ(named, quarantined);
    EXPECT_EQ(service->setAsideFileNames(), quarantined);
}

// A read that fails with an error about opening the file says nothing about its contents, so the
// file must be neither moved nor reported. It is only missing from this listing, and the next one
// tries it again.
TEST_F(BackupService, AFileNotReadableYetStaysAndTheNextPassListsIt) {
    const auto made = service->createUserConfigBackupWithName(QStringLiteral("Syncing"));
    ASSERT_TRUE(made);
    // The sync tool still holds the file when the first pass reads it.
    std::atomic<int> reads{0};
    readDocument = [&](VelloraCloudBackupDocument& document, Error* error) {
        if (reads++ == 0) {
            platform::setError(error, Error(Error::kCocoaDomain, 257, QStringLiteral("The file couldn’t be opened.")));
            return false;
        }
        return document.read(error);
    };
    std::atomic<int> posted{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VelloraCloudSyncController::kBadFileExistsNotificationName, nullptr, [&](const auto&) { ++posted; });
    make();
    list();
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_TRUE(files(folder()).contains(made->key())) << "left where it is";
    EXPECT_TRUE(files(service->quarantineFolder()).isEmpty());

    list();
    EXPECT_EQ(keys(), QStringList{made->key()});
    EXPECT_EQ(reads, 2);
    // Runs whatever still waits on the main queue first. Without this, a notification posted but
    // not yet delivered would escape the check for zero.
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(posted, 0) << "nothing was set aside";
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The store starts with one readable backup, one that cannot be unpacked, one automatic entry and
// the counter. Migration turns the first into a file, removes all three backup entries and leaves
// the counter. The file is named after the old date, so 400000000.5 becomes 000400000000.50, and
// carries this machine's host name.
TEST_F(BackupService, OldKeyValueBackupsBecomeUserBackups) {
    const QVariantMap old{{QStringLiteral("backupName"), QStringLiteral("From the old release")},
                          {QStringLiteral("dateCreated"), 400000000.5},
                          {QStringLiteral("trackData"), QVariantList{song(QStringLiteral("9"))}}};
    store.setObject(CVNDataConversion::gzipDeflateWithError(*platform::KeyedArchiver::archivedDataWithRootObject(old)),
                    QStringLiteral("ucb/1"));
    store.setObject(QByteArray("not gzip"), QStringLiteral("ucb/2"));
    store.setObject(QStringLiteral("x"), QStringLiteral("acb/3"));
    store.setLongLong(4, QStringLiteral("kVelloraCloudSyncNumUserBackupsKey"));
    service->migrateOldKVSUserBackups();
    EXPECT_EQ(store.dictionaryRepresentation().keys(),
              QStringList{QStringLiteral("kVelloraCloudSyncNumUserBackupsKey")});
    list();
    ASSERT_EQ(service->availableConfigBackups().size(), 1);
    const auto converted = service->availableConfigBackups().first();
    EXPECT_EQ(converted->backupName(), QStringLiteral("From the old release"));
    EXPECT_EQ(converted->key(), QStringLiteral("ucb_000400000000.50_studio-mac.vlcfgdata"));
    EXPECT_EQ(converted->backupItems().size(), 1);
}

// The store entry is the sole copy until the file exists. A plain file blocks the folder here, so
// the conversion cannot be saved and the entry must remain for a later attempt.
TEST_F(BackupService, AKeyValueBackupStaysUntilItsConversionIsSaved) {
    const QVariantMap old{{QStringLiteral("backupName"), QStringLiteral("Old")}};
    store.setObject(CVNDataConversion::gzipDeflateWithError(*platform::KeyedArchiver::archivedDataWithRootObject(old)),
                    QStringLiteral("ucb/1"));
    QDir(folder()).removeRecursively();
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    service->migrateOldKVSUserBackups();
    EXPECT_TRUE(store.dictionaryRepresentation().contains(QStringLiteral("ucb/1")));
}

// The name passed by the caller wins over "theirs" in the file, and the version becomes 1 in place
// of the 3 that was read. A JSON array parses but is no dictionary, and broken JSON does not
// parse; both are refused and leave the folder with the one file from the first import.
TEST_F(BackupService, AnImportedFileBecomesAUserBackupUnlessItIsNoDictionary) {
    const QString json = root.filePath(QStringLiteral("Song settings.json"));
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"version": 3, "backupName": "theirs", "trackData": [{"persistentIDAsString": "5", "title": "T"}]})");
    f.close();
    Error error;
    auto data = service->importUserConfig(json, QStringLiteral("Song settings"), &error);
    ASSERT_TRUE(data) << error.toString().toStdString();
    EXPECT_EQ(data->backupName(), QStringLiteral("Song settings"));
    EXPECT_EQ(data->backupDictionary().value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(data->backupItems().size(), 1);

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[1, 2]");
    f.close();
    EXPECT_FALSE(service->importUserConfig(json, QStringLiteral("x"), &error));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{ broken");
    f.close();
    // Cleared so that the check below sees an error from this call and not one left by the array
    // before it.
    error = {};
    EXPECT_FALSE(service->importUserConfig(json, QStringLiteral("x"), &error));
    EXPECT_TRUE(error.isValid());
    EXPECT_EQ(files(folder()).size(), 1);
}

TEST_F(BackupService, BackupsFollowTheFolderBothWays) {
    auto a = service->createUserConfigBackupWithName(QStringLiteral("A"));
    ASSERT_TRUE(a);
    const QString synced = root.filePath(QStringLiteral("Sync/Config Export"));
    QDir().mkpath(synced);
    // The other machine's backup, and one of the same name as ours, which stays where it is.
    QFile::copy(QDir(folder()).filePath(a->key()),
                QDir(synced).filePath(QStringLiteral("ucb_000000000009.00_other.vlcfgdata")));
    // Same name as the copy in the new folder but with other contents, so the move has a collision
    // to deal with. It must neither overwrite the other machine's backup nor be deleted.
    writeRaw(QStringLiteral("ucb_000000000009.00_other.vlcfgdata"), "local copy");

    service->moveBackupsToFolder(synced);
    ASSERT_TRUE(service->waitForListing(std::chrono::seconds(30)));
    EXPECT_EQ(files(synced), (QStringList{QStringLiteral("ucb_000000000009.00_other.vlcfgdata"), a->key()}));
    // The colliding file is the only one left behind. The two keys counted next are those in the
    // new folder, as listing follows the move.
    EXPECT_EQ(files(folder()), QStringList{QStringLiteral("ucb_000000000009.00_other.vlcfgdata")});
    EXPECT_EQ(keys().size(), 2);

    // Takes the collision away, so that on the way back both files can move and the synced folder
    // ends up empty.
    QFile::remove(QDir(folder()).filePath(QStringLiteral("ucb_000000000009.00_other.vlcfgdata")));
    service->moveBackupsToFolder(folder());
    ASSERT_TRUE(service->waitForListing(std::chrono::seconds(30)));
    EXPECT_TRUE(files(synced).isEmpty());
    EXPECT_EQ(files(folder()).size(), 2);
    EXPECT_EQ(keys().size(), 2);
}

// A backup's restorable status asks the service's settings for the store, on the status queue, and searches
// the store on its context, which waits for the main queue. When the service goes, a pass under way ends first
// (the main queue keeps running meanwhile) and no pass of a backup that outlives the service asks again.
TEST_F(BackupService, TheStatusPassesOfItsBackupsAskForTheStoreOnlyWhileTheServiceLives) {
    QVariantList songs;
    for (int i = 1; i <= 40; ++i)
        songs.append(song(QString::number(i)));
    configuration[QStringLiteral("trackData")] = songs;
    std::mutex lock;
    std::condition_variable changed;
    int asked = 0, answered = 0;
    QList<float> progress;
    // Stands in for the lookup of the media store and counts its entry and its exit separately.
    // The mutex must be free during the sync call: the test thread takes it while this hook waits
    // for the main queue, and holding it would block both.
    mediaController = [&]() -> std::shared_ptr<CVNMediaController> {
        {
            std::lock_guard guard(lock);
            ++asked;
        }
        changed.notify_all();
        platform::DispatchQueue::main()->sync([] {}); // as the store's search on a main-queue context
        std::lock_guard guard(lock);
        ++answered;
        return nullptr;
    };
    make();
    const auto data = service->createUserConfigBackupWithName(QStringLiteral("Many"));
    ASSERT_TRUE(data);
    data->setProgressObserver([&](float p) {
        std::lock_guard guard(lock);
        progress.append(p);
    });
    data->setNeedRestorableStatus(1);
    {
        // Waits without running the main queue, so the hook stays stuck in its sync call: one
        // asked, none answered. The service is thus destroyed while a pass is certainly under way.
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked == 1; }));
    }

    // Has to keep the main queue running while it waits for the pass to end, as the hook needs
    // that queue to return. A plain wait here would never finish. The backup itself lives on
    // through the pointer held by the test.
    service.reset();
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(answered, asked) << "the service went while its settings were still asked";
    }
    // Another pass of the backup, queued behind the first: it starts at no progress and asks nothing.
    data->setNeedRestorableStatus(0);
    data->setNeedRestorableStatus(1);
    // A progress of 0 shows that the second pass has really started. Checking the count without it
    // could succeed simply because nothing had run yet.
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] {
            std::lock_guard guard(lock);
            return progress.contains(0.0f);
        },
        std::chrono::seconds(30)));
    std::lock_guard guard(lock);
    EXPECT_EQ(asked, 1);
}

// Checks that a save cut off at any point leaves nothing that a listing takes for a damaged
// backup. The 3000 songs make each save take longer, so the kill is more likely to land inside
// one.
TEST_F(BackupService, KillDuringASaveLeavesThePreviousBackupsReadable) {
    ASSERT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("Before")));
    QVariantList many;
    for (int i = 0; i < 3000; ++i)
        many.append(song(QString::number(i + 100)));
    configuration[QStringLiteral("trackData")] = many;
    // Puts every backup of the child well after the first. The list is newest first, so "Before"
    // has to be its last entry.
    clock += 100;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Never leaves the loop, so the child cannot run on into the parent's checks or the
        // remaining tests. It advances its own copy of the clock, and the parent's stays as it
        // was.
        for (;;) {
            clock += 1;
            service->createUserConfigBackupWithName(QStringLiteral("Loop"));
        }
    }
    // The child saves without pause: once two of its backups are complete, it is killed inside a later one.
    const bool inside = vtest::runMainLoopUntil([&] { return files(folder()).size() >= 3; }, std::chrono::seconds(120));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Checked only after the child is killed and reaped, so a timeout does not leave a process
    // behind that goes on writing.
    ASSERT_TRUE(inside);
    make();
    list();
    EXPECT_TRUE(files(service->quarantineFolder()).isEmpty());
    const auto all = service->availableConfigBackups();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.last()->backupName(), QStringLiteral("Before"));
}

// A reader killed inside its first inflation of a backup saved elsewhere leaves its lock: the next start reads
// the file once more and lists it. Only a file whose retry is killed as well is set aside.
TEST_F(BackupService, AReaderKilledInsideItsFirstInflationLosesNoBackup) {
    QVariantList many;
    for (int i = 0; i < 2000; ++i)
        many.append(song(QString::number(i + 100)));
    configuration[QStringLiteral("trackData")] = many;
    const auto made = service->createUserConfigBackupWithName(QStringLiteral("Large"));
    ASSERT_TRUE(made);
    const QString path = QDir(folder()).filePath(made->key());
    VelloraCloudBackupDocument document(path, places());
    // Saving wrote the cache: a backup made here is never inflated at its first listing.
    ASSERT_TRUE(QFileInfo::exists(document.decompressedCachedFilePath()));

    // A process reads the file (as a listing does) and is killed once its inflation has begun.
    const auto killReaderInsideInflation = [&] {
        QFile::remove(document.decompressedCachedFilePath()); // as if synced from another machine
        // The child reports through this pipe that it has reached the inflation. That is more
        // exact than a delay, which could kill it before the lock is written or after the work is
        // done.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            // Set in the child alone, so the listings in the parent run without it. The hook sends
            // its one byte and then sleeps until the kill, which keeps the reader inside the
            // inflation with its lock in place.
            VelloraCloudBackupDocument::setInflationHookForTesting([&](const auto&) {
                const char inside = 'i';
                (void)!::write(pipe[1], &inside, 1);
                for (;;)
                    ::pause();
            });
            VelloraCloudBackupDocument(path, places()).read();
            // Reached only if the file was read without inflating it. Leaving through _exit skips
            // the cleanup of the test program, which belongs to the parent.
            _exit(3);
        }
        ::close(pipe[1]);
        char got = 0;
        // Blocks until the byte arrives or the child ends. The parent has closed its own writing
        // end, so a child that exits early gives a result of 0 here and not an endless wait.
        const ssize_t n = ::read(pipe[0], &got, 1);
        ::close(pipe[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(n, 1) << "the reader ended before inflating";
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(QFileInfo::exists(document.zipLockFile()));
    };

    // An assertion inside the lambda returns from the lambda only; this wrapper makes the test
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(killReaderInsideInflation());
    make();
    list();
    EXPECT_EQ(keys(), QStringList{made->key()}) << "one interrupted read condemned a good backup";
    EXPECT_TRUE(files(service->quarantineFolder()).isEmpty());
    // The successful retry removes the lock, so the count starts afresh and the two kills below
    // are needed to reach 2.
    EXPECT_FALSE(QFileInfo::exists(document.zipLockFile()));
    EXPECT_EQ(service->availableConfigBackups().first()->trackDataArray().size(), 2000);

    // Killed at the first read and again at its retry: now it is set aside, and kept whole.
    ASSERT_NO_FATAL_FAILURE(killReaderInsideInflation());
    ASSERT_NO_FATAL_FAILURE(killReaderInsideInflation());
    QFile lock(document.zipLockFile());
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    // The second reader found the first one's lock, tried once more and was killed in turn, so the
    // lock now holds 2. That is the same content that the quarantine test writes by hand.
    EXPECT_EQ(lock.readAll(), QByteArray("2"));
    lock.close();
    make();
    list();
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_EQ(files(service->quarantineFolder()), QStringList{made->key()});
}

// The quarantine folder sits beside the backups, where the user can find it.
TEST_F(BackupService, TheQuarantineFolderIsBesideTheBackupsUnlessChosen) {
    // No quarantine folder is set here, so the service derives one next to the backup folder.
    VelloraCloudSyncController::Settings s;
    s.backupFolder = folder();
    s.places = places();
    VelloraCloudSyncController beside(s);
    EXPECT_EQ(beside.quarantineFolder(), root.filePath(QStringLiteral("Config Export Quarantine")));
    // The derived folder follows the parent of the new backup folder, but its name is fixed: it
    // stays "Config Export Quarantine" although the backups now lie in "Backups".
    beside.setBackupFolder(root.filePath(QStringLiteral("Elsewhere/Backups")));
    EXPECT_EQ(beside.quarantineFolder(), root.filePath(QStringLiteral("Elsewhere/Config Export Quarantine")));
    ASSERT_TRUE(beside.waitForListing(std::chrono::seconds(30)));
}

// Future-dated automatic backups (a clock that ran ahead) never make the one just written the one pruned, and
// two machines of one host name sharing the folder prune only their own.
TEST_F(BackupService, TheBackupJustWrittenIsNeverPrunedAndInstallationsPruneTheirOwn) {
    // Acts as one run on a given machine at a given time: a service of its own lists the folder,
    // writes one automatic backup and goes away. Only the short UUID tells the machines apart, as
    // the host name is the same. The song id must differ between calls, or the backup would be
    // skipped as a repeat.
    const auto automatic = [&](const QString& uuid, double when, const QString& id) {
        clock = when;
        configuration[QStringLiteral("trackData")] = QVariantList{song(id)};
        VelloraCloudSyncController::Settings s;
        s.backupFolder = folder();
        s.quarantineFolder = root.filePath(QStringLiteral("Quarantine"));
        s.places = places();
        s.machine.hostName = host;
        s.machine.shortUUID = uuid;
        s.currentConfiguration = [this] { return configuration; };
        s.keyValueStore = &store;
        s.now = [this] { return clock; };
        VelloraCloudSyncController other(s);
        other.updateAvailableConfigBackups();
        EXPECT_TRUE(other.waitForListing(std::chrono::seconds(30)));
        const auto made = other.createAutomatedConfigBackup();
        EXPECT_TRUE(made) << id.toStdString();
        return made ? made->key() : QString();
    };
    // Three backups from the future, then two written today: each of today's survives its own writing and the
    // listings after it.
    for (int i = 0; i < 3; ++i)
        automatic(QStringLiteral("AAAA"), 900000000.0 + i, QStringLiteral("future %1").arg(i));
    const QString today = automatic(QStringLiteral("AAAA"), 473385600.0, QStringLiteral("today"));
    EXPECT_TRUE(files(folder()).contains(today));
    // By date alone, today's two backups are older than the three from the future and would be the
    // first to go. Both are still there among three files, so two of the future ones were pruned
    // instead.
    const QString later = automatic(QStringLiteral("AAAA"), 473385700.0, QStringLiteral("later"));
    QStringList names = files(folder());
    EXPECT_TRUE(names.contains(later));
    EXPECT_TRUE(names.contains(today));
    EXPECT_EQ(names.size(), 3);

    // Another machine of the same host name: its three backups take nothing from the first.
    for (int i = 0; i < 3; ++i)
        automatic(QStringLiteral("BBBB"), 473385800.0 + i, QStringLiteral("other %1").arg(i));
    names = files(folder());
    // Three files for each of the two machines. If pruning went by host name alone, only three
    // would be left in all.
    EXPECT_EQ(names.size(), 6);
    EXPECT_TRUE(names.contains(later));
    EXPECT_TRUE(names.contains(today));
}

} // namespace

namespace {
// The restore option reaches the backups already listed, not only those listed later.
TEST_F(BackupService, TheImportOptionReachesEveryListedBackup) {
    // Set before the backups are made, so that they start with the option on and switching it off
    // below is a visible change.
    platform::UserDefaults::standard().setBool(true, VelloraCloudBackupData::kAutoImportDefaultsKey);
    ASSERT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("One")));
    clock += 10;
    ASSERT_TRUE(service->createUserConfigBackupWithName(QStringLiteral("Two")));
    make();
    list();
    const auto known = service->availableConfigBackups();
    ASSERT_EQ(known.size(), 2);
    for (const auto& data : known)
        ASSERT_TRUE(data->autoImportIfNecessary());
    service->setAutoImportIfNecessary(false);
    for (const auto& data : known)
        EXPECT_FALSE(data->autoImportIfNecessary()) << data->backupName().toStdString();
    service->setAutoImportIfNecessary(true);
    for (const auto& data : known)
        EXPECT_TRUE(data->autoImportIfNecessary()) << data->backupName().toStdString();
    // The defaults are shared by the whole process, so the value is taken out again for the tests
    // that follow.
    platform::UserDefaults::standard().removeObject(VelloraCloudBackupData::kAutoImportDefaultsKey);
}
} // namespace

// The last argument tells the caller where the configuration is stored, even if nothing was
// written. It is the new backup after a write, the equivalent one after a skipped repeat, and null
// for an empty library, which also clears the value left by the call before.
TEST_F(BackupService, AnAutomaticBackupTellsWhichBackupHoldsTheConfiguration) {
    list();
    VelloraCloudBackupDataPtr holding;
    const auto first = service->createAutomatedConfigBackup(std::chrono::seconds(10), &holding);
    ASSERT_TRUE(first);
    EXPECT_EQ(holding, first) << "the one written";
    clock += 1;
    EXPECT_FALSE(service->createAutomatedConfigBackup(std::chrono::seconds(10), &holding));
    ASSERT_TRUE(holding) << "an equivalent one holds it";
    EXPECT_EQ(holding->key(), first->key());
    clock += 1;
    configuration.remove(QStringLiteral("trackData"));
    EXPECT_FALSE(service->createAutomatedConfigBackup(std::chrono::seconds(10), &holding));
    EXPECT_FALSE(holding) << "an empty library is held by none";
}

TEST_F(BackupService, TheListingLeavesTheSongsOnDiskUntilTheyAreWanted) {
    configuration[QStringLiteral("trackData")] = QVariantList{song(QStringLiteral("1")), song(QStringLiteral("2"))};
    list();
    ASSERT_TRUE(service->createAutomatedConfigBackup());
    // The next run lists the file.
    make();
    int reads = 0;
    bool leftOut = false;
    // Does the normal read, then notes whether the songs were left out of the dictionary. A failed
    // read does not count as leaving them out.
    readDocument = [&](VelloraCloudBackupDocument& document, Error* error) {
        ++reads;
        const bool ok = document.read(error);
        leftOut = ok && !document.backupDictionary().contains(QStringLiteral("trackData"));
        return ok;
    };
    // Builds the service again, since the one made above took its settings before the hook was
    // assigned.
    make();
    list();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(leftOut) << "the listing decodes no song";
    const auto listed = service->availableConfigBackups();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first()->backupName(), QStringLiteral("Mac Automatic Backup (studio-mac)"));
    // Wanted, they are read from the file.
    const QVariantList songs = listed.first()->trackDataArray();
    ASSERT_EQ(songs.size(), 2);
    EXPECT_EQ(songs[1].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Song 2"));
    // And an equivalence check against the listed backup still sees them.
    clock += 1;
    // The configuration still equals the file, so no backup may be written. If the check compared
    // against the listed dictionary without its songs, it would find a difference and write a
    // needless copy.
    EXPECT_FALSE(service->createAutomatedConfigBackup());
}
