// The automatic backup of a large library written while the program runs, from a copy of the saved store read on a
// thread of its own: it holds what the quit's own backup would hold, the backups of one run replace each other, a
// change while the store is read keeps the backup from being taken as holding the store, and a quit in the middle
// of a pass loses nothing: the store keeps the change, no half-written file is left, the next run writes it.
#include "../store/PlaylistTreeFixture.h"

#include "backup/VelloraAutomaticBackupCoverage.h"
#include "backup/VelloraAutomaticBackupWriter.h"
#include "backup/VelloraCloudSyncController.h"
#include "backup/VelloraStoreSnapshotExport.h"
#include "model/CVNAudioMark.h"
#include "platform/cloud/CloudKeyValueStore.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/KeyedArchiver.h"
#include "utilities/CVNDataConversion.h"

#include <QDirIterator>
#include <sqlite3.h>
#include <thread>

namespace {

using Step = VelloraAutomaticBackupWriter::Step;

struct AutomaticBackupWriterConcurrency : PlaylistTreeFixture {
    QString backups = dir.filePath(QStringLiteral("Config Export"));
    QString scratch = dir.filePath(QStringLiteral("Backup Copies"));
    platform::CloudKeyValueStore keyValues{dir.filePath(QStringLiteral("kvs.json"))};
    platform::UserDefaults coverageDefaults{dir.filePath(QStringLiteral("coverage.ini"))};
    double clock = 820000000.0;
    std::unique_ptr<VelloraCloudSyncController> service;
    std::unique_ptr<VelloraAutomaticBackupCoverage> coverage;
    std::unique_ptr<VelloraAutomaticBackupWriter> writer;
    // A pass waits at `holdAt` until released; `reached` tells the test it is there.
    std::atomic<int> holdAt{-1};
    std::atomic<bool> reached{false}, release{false}, untilCancelled{false};

    void SetUp() override {
        PlaylistTreeFixture::SetUp();
        QDir().mkpath(backups);
        VelloraCloudSyncController::Settings s;
        s.backupFolder = backups;
        s.quarantineFolder = dir.filePath(QStringLiteral("Quarantine"));
        s.places = {dir.filePath(QStringLiteral("cache")), dir.filePath(QStringLiteral("lock"))};
        s.machine.hostName = QStringLiteral("studio");
        s.machine.shortUUID = QStringLiteral("A1B2");
        // What the quit exports: the window's own context.
        s.currentConfiguration = [this] {
            QVariantMap d;
            record()->addConfigExportToDictionary(d);
            return d;
        };
        s.keyValueStore = &keyValues;
        s.now = [this] { return clock; };
        s.mediaController = [this] { return controller; };
        service = std::make_unique<VelloraCloudSyncController>(s);
        coverage = std::make_unique<VelloraAutomaticBackupCoverage>(coverageDefaults);
        makeWriter();
        // Songs with marks, as saved.
        for (const QString& title : {QStringLiteral("Blue Train"), QStringLiteral("Moment's Notice")}) {
            auto s = song(title);
            auto mark = CVNAudioMark::createInContext(context());
            mark->setTime(12.5);
            mark->setType(CVNAudioMarkTypePosition);
            s->addAudioMarkObject(mark);
        }
        saveSync();
    }
    void TearDown() override {
        writer.reset();
        service.reset();
        PlaylistTreeFixture::TearDown();
    }
    void makeWriter() {
        writer.reset();
        VelloraAutomaticBackupWriter::Settings w;
        w.storePath = [this] { return controller->persistentStorePath(); };
        w.songCount = [] { return qint64(2); };
        w.scratchFolder = scratch;
        w.smallestLibrary = 1;
        w.stepReached = [this](Step step) {
            if (int(step) != holdAt.load())
                return;
            reached = true;
            // Released by the test, or by the quit's cancellation of this thread's scope.
            while (!release.load() && !(untilCancelled.load() && platform::CancellationScope::cancelled()))
                std::this_thread::yield();
        };
        writer = std::make_unique<VelloraAutomaticBackupWriter>(*service, *coverage, std::move(w));
    }
    void waitUntilHeld() {
        while (!reached.load())
            std::this_thread::yield();
    }
    // Every file under the backup and scratch folders, hidden ones too (a save's temporary file).
    QStringList leftFiles() const {
        QStringList out;
        for (const QString& folder : {backups, scratch}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
            while (it.hasNext())
                out.append(QFileInfo(it.next()).fileName());
        }
        out.sort();
        return out;
    }
    QStringList titlesIn(const VelloraCloudBackupDataPtr& backup) const {
        QStringList out;
        for (const QVariant& track : backup->trackDataArray())
            out.append(track.toMap().value(QStringLiteral("title")).toString());
        out.sort();
        return out;
    }
    // The titles in the store file itself, as another program would read them.
    QStringList titlesOnDisk() const {
        QStringList out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(controller->persistentStorePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM e_CVNMediaItemLocalData", -1, &st, nullptr) == SQLITE_OK) {
            int column = -1;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                if (QByteArray(sqlite3_column_name(st, c)).endsWith("title"))
                    column = c;
            while (column >= 0 && sqlite3_step(st) == SQLITE_ROW)
                out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column))));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        out.sort();
        return out;
    }
    QString newest() const { return VelloraAutomaticBackupCoverage::newestBackupIn(backups); }
    void retitle(const QString& from, const QString& to) {
        for (const auto& s : typedSongs(record()->objectsForKey(QStringLiteral("mediaItems"))))
            if (s->title().toString() == from)
                s->setTitle(to);
        saveSync();
    }
};

} // namespace

TEST_F(AutomaticBackupWriterConcurrency, APassWritesWhatTheQuitWouldAndThisRunsPassesReplaceEachOther) {
    // Two automatic backups of earlier runs, with other contents.
    for (int run = 0; run < 2; ++run) {
        clock += 100;
        QVariantMap earlier = service->currentConfigDictionaryWithName(QStringLiteral("earlier"));
        earlier.insert(QStringLiteral("trackData"),
                       QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Run %1").arg(run)}}});
        ASSERT_TRUE(service->createBackup(VelloraCloudBackupDocument::kAutomaticPrefix, earlier,
                                          VelloraCloudSyncController::kMaxAutomaticBackupsPerHost));
    }
    const QStringList earlierRuns = QDir(backups).entryList(QDir::Files);
    ASSERT_EQ(earlierRuns.size(), 2);

    // The marks made in this run get their identifiers from the window's export, saved with it, as at a quit.
    service->currentConfigDictionaryWithName(QStringLiteral("settling"));
    saveSync();
    clock += 100;
    writer->startPass();
    const auto first = writer->waitForPass();
    ASSERT_TRUE(first && first->written) << (first ? first->failure.toStdString() : "no pass");
    EXPECT_TRUE(first->heldStore);
    EXPECT_TRUE(coverage->covers(newest())) << "the quit finds nothing to write";
    EXPECT_EQ(titlesIn(first->written), (QStringList{"Blue Train", "Moment's Notice"}));
    // The quit's own export of the window's context finds the backup read from the copy equivalent: the same songs,
    // marks, lists and configuration.
    bool empty = true;
    EXPECT_EQ(service->doesEquivalentBackupExist(service->currentConfigDictionaryWithName(QStringLiteral("quit")),
                                                 VelloraCloudBackupDocument::kAutomaticPrefix, &empty),
              first->written);
    EXPECT_FALSE(empty);

    // Nothing changed: a second pass finds its backup holding the store and writes none.
    writer->startPass();
    const auto again = writer->waitForPass();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->written);
    EXPECT_EQ(again->holding, first->written);

    // A change: its pass replaces this run's backup, and the earlier runs' backups all stay.
    retitle(QStringLiteral("Blue Train"), QStringLiteral("Giant Steps"));
    EXPECT_FALSE(coverage->covers(newest()));
    clock += 100;
    writer->startPass();
    const auto second = writer->waitForPass();
    ASSERT_TRUE(second && second->written) << (second ? second->failure.toStdString() : "no pass");
    EXPECT_TRUE(coverage->covers(newest()));
    EXPECT_EQ(titlesIn(second->written), (QStringList{"Giant Steps", "Moment's Notice"}));
    QStringList expected = earlierRuns;
    expected.append(second->written->key());
    expected.sort();
    EXPECT_EQ(leftFiles(), expected) << "the run's first backup replaced, nothing left in the scratch folder";
}

TEST_F(AutomaticBackupWriterConcurrency, AQuitInTheMiddleOfAPassLosesNothingAndTheNextRunWritesTheBackup) {
    // Held before the copy, and held while exporting or writing until the quit cancels the thread's scope.
    for (const Step step : {Step::Copying, Step::Writing}) {
        SCOPED_TRACE(int(step));
        const QString title = QStringLiteral("Changed at step %1").arg(int(step));
        const QStringList before = leftFiles();
        retitle(step == Step::Copying ? QStringLiteral("Blue Train") : QStringLiteral("Changed at step 0"), title);
        holdAt = int(step);
        reached = false;
        release = false;
        untilCancelled = true;
        clock += 100;
        writer->startPass();
        waitUntilHeld();
        writer->stop(); // the quit
        ASSERT_TRUE(writer->lastPass());
        EXPECT_TRUE(writer->lastPass()->cancelled);
        EXPECT_FALSE(writer->lastPass()->holding);
        EXPECT_FALSE(coverage->covers(newest())) << "the next run must write it";
        EXPECT_EQ(leftFiles(), before) << "no half-written backup, no copy of the store";
        QStringList changed{QStringLiteral("Moment's Notice"), title};
        changed.sort();
        EXPECT_EQ(titlesOnDisk(), changed) << "the store holds the change";

        // The next run: its pass writes the backup of the saved store.
        holdAt = -1;
        makeWriter();
        writer->startPass(false);
        const auto next = writer->waitForPass();
        ASSERT_TRUE(next && next->written) << (next ? next->failure.toStdString() : "no pass");
        EXPECT_EQ(titlesIn(next->written), changed);
        EXPECT_TRUE(coverage->covers(newest()));
    }
}

TEST_F(AutomaticBackupWriterConcurrency, AChangeSavedWhileTheStoreIsReadKeepsTheBackupFromHoldingTheStore) {
    holdAt = int(Step::Writing); // the copy is read, the backup not written yet
    writer->startPass();
    waitUntilHeld();
    retitle(QStringLiteral("Blue Train"), QStringLiteral("Naima"));
    release = true;
    const auto pass = writer->waitForPass();
    ASSERT_TRUE(pass && pass->written) << (pass ? pass->failure.toStdString() : "no pass");
    EXPECT_EQ(titlesIn(pass->written), (QStringList{"Blue Train", "Moment's Notice"})) << "the store as it was read";
    EXPECT_FALSE(pass->heldStore);
    EXPECT_FALSE(coverage->covers(newest())) << "the change is in no backup yet";
}

TEST(CancellationScope, EachLongLoopStopsUnderACancelledScopeAndRunsWithout) {
    QVariantList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("Song %1").arg(i)}});
    const QByteArray archive = *platform::KeyedArchiver::archivedDataWithRootObject(QVariantMap{{"t", many}});
    struct Case {
        const char* loop;
        std::function<bool()> completes;
    } cases[] = {
        {"keyed archiving", [&] { return platform::KeyedArchiver::archivedDataWithRootObject(many).has_value(); }},
        {"keyed unarchiving", [&] { return platform::KeyedUnarchiver::unarchivedObjectWithData(archive).has_value(); }},
        {"compression",
         [&] {
             platform::Error error;
             CVNDataConversion::gzipDeflateWithError(archive, &error, 1);
             return !error.isValid();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        EXPECT_TRUE(c.completes()) << "no scope";
        std::atomic<bool> flag{false};
        {
            platform::CancellationScope scope(flag);
            EXPECT_TRUE(c.completes()) << "a scope not cancelled";
            flag = true;
            EXPECT_FALSE(c.completes()) << "a cancelled scope";
        }
        EXPECT_TRUE(c.completes()) << "the scope closed";
    }
}

TEST_F(AutomaticBackupWriterConcurrency, AStoreReadUnderACancelledScopeStopsAndLeavesNoCopy) {
    for (int i = 0; i < 300; ++i)
        song(QStringLiteral("Song %1").arg(i));
    saveSync();
    std::atomic<bool> flag{false};
    platform::CancellationScope scope(flag);
    QString why;
    ASSERT_TRUE(VelloraStoreSnapshotExport::exportStore(controller->persistentStorePath(), scratch, &why))
        << why.toStdString();
    auto fetch = [&] {
        return context()->executeFetchRequest(platform::FetchRequest(CVNMediaItemLocalData::kEntityName));
    };
    ASSERT_TRUE(fetch());
    flag = true;
    EXPECT_FALSE(VelloraStoreSnapshotExport::exportStore(controller->persistentStorePath(), scratch, &why));
    EXPECT_EQ(why, QStringLiteral("cancelled"));
    EXPECT_FALSE(fetch()) << "a fetch of 300 songs stops";
    EXPECT_TRUE(leftFiles().isEmpty());
}
