/*
 * Builds store files of earlier models, opens them through the controller and checks that the
 * songs, marks and configuration come out in the current form. OldStore writes such a file,
 * fillOldStore gives it known contents, openMigrating starts the controller on it while recording
 * its statuses, and expectMigrated compares the result with those contents. The values in
 * fillOldStore and expectMigrated therefore belong together and have to be changed together. Other
 * tests look at the mapping models alone, at migrations that fail, and at a child process killed
 * while it migrates. The old store has to be closed before anything else opens the file.
 */
#include "StoreFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModel16Migration.h"
#include "model/CVNPlaybackParams.h"
#include "model/CVNTessalineModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/CVNMigrationManager.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <set>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

const QString kSong = QStringLiteral("CVNMediaItemLocalData");
const QString kMark = QStringLiteral("CVNAudioMark");
const QString kConfig = QStringLiteral("CVNConfigData");

// A QVariant remembers the exact type it was made from, so the record is first turned into the
// general object pointer rather than stored as a managed object pointer.
QVariant recordValue(const ManagedObjectPtr& r) { return QVariant::fromValue(ObjectPtr(r)); }

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A store file of an earlier model, written the way the application writes its store (single file).
class OldStore {
public:
    // Failures are reported with EXPECT, as ASSERT returns from the function and cannot be used in
    // a constructor. The file stays open as long as this object lives, which is why the tests
    // create it in a block of its own.
    OldStore(const ManagedObjectModelPtr& model, const QString& path)
        : m_coordinator(std::make_shared<PersistentStoreCoordinator>(model)) {
        StoreError error;
        // With a rollback journal that is deleted after each commit, the saved data is all in the
        // one file. In write-ahead mode part of it could still be in a side file, and comparing
        // the store byte for byte would prove little.
        const QVariantMap options{
            {SQLitePragmasOption, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
        EXPECT_NE(m_coordinator->addPersistentStore(path, options, &error), nullptr)
            << error.description().toStdString();
        m_context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        m_context->setPersistentStoreCoordinator(m_coordinator);
    }
    // A key that the old model does not accept fails the test by name. Nothing reaches the file
    // until save is called.
    ManagedObjectPtr add(const QString& entity, const QVariantMap& values) {
        auto record = m_context->insertNewObject(entity);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            EXPECT_TRUE(record->setValueForKey(it.value(), it.key())) << it.key().toStdString();
        return record;
    }
    void save() {
        StoreError error;
        EXPECT_TRUE(m_context->save(&error)) << error.description().toStdString();
    }

private:
    // Declared before the context, so it is destroyed after it.
    PersistentStoreCoordinatorPtr m_coordinator;
    ManagedObjectContextPtr m_context;
};

// Songs as an earlier version kept them: its configuration record lists the first one only.
void fillOldStore(OldStore& store, bool hasParams, int extraSongs = 0) {
    // With hasParams false, the gain, pan and tempo are set on the song itself, as the older model
    // has no parameter sets. With it true they are left out, and no parameter set is made for the
    // song either.
    auto config = store.add(kConfig, {{"skinName", "old"}});
    QVariantMap a{{"title", "A with settings"},
                  {"persistentID", qint64(1001)},
                  {"playbackDuration", 200.0},
                  {"playbackStartTime", 20.0},
                  {"loopPositionA", 30.0},
                  {"loopPositionB", 40.0},
                  {"bpm", 121},
                  {"equalizerBypassed", false},
                  {"equalizerPresetMatches", true},
                  {"equalizerPresetBasis", "Rock"}};
    if (!hasParams) {
        a.insert(QStringLiteral("audioFileGain"), 0.5);
        a.insert(QStringLiteral("audioFilePan"), -0.25);
        a.insert(QStringLiteral("tempo"), 12.0);
        a.insert(QStringLiteral("lastAccessedDay"), QStringLiteral("Tuesday")); // a text, not taken for a number
    }
    auto withSettings = store.add(kSong, a);
    auto plain = store.add(kSong, {{"title", "B plain"}, {"persistentID", qint64(1002)}});
    // The second song and the extra ones are deliberately left out of the list, so that the
    // migration has songs to add to it.
    config->addObject(QStringLiteral("mediaItems"), withSettings);
    // The marks differ in what their type is worked out from: a loop time and no type gives a
    // loop, neither gives a position, and the stored type 3 gives a skip. Their times 1, 2 and 3
    // let expectMigrated tell them apart.
    store.add(kMark, {{"time", 1.0}, {"loopTime", 12.5}, {"mediaItemLocalData", recordValue(withSettings)}});
    store.add(kMark, {{"time", 2.0}, {"mediaItemLocalData", recordValue(withSettings)}});
    store.add(kMark, {{"time", 3.0}, {"audioMarkType", 3}, {"mediaItemLocalData", recordValue(plain)}});
    for (int i = 0; i < extraSongs; ++i) {
        // Identifiers run from 5000, so with 60 extra songs the last is 5059. Each song has one
        // mark, which gives a migration many more rows to be interrupted in.
        auto song = store.add(kSong, {{"title", QStringLiteral("Extra %1").arg(i)}, {"persistentID", qint64(5000 + i)}});
        store.add(kMark, {{"time", 4.0 + i}, {"mediaItemLocalData", recordValue(song)}});
    }
    store.save();
}

// The migrated store as the application reads it.
void expectMigrated(CVNMediaController& controller, bool hadParams) {
    // The songs are found by identifier, so this also shows that the identifiers came through. The
    // assertions end only this function, not the test that calls it.
    const auto a = controller.mediaItemLocalDataForPersistentID(qint64(1001));
    const auto b = controller.mediaItemLocalDataForPersistentID(qint64(1002));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->title().toString(), QStringLiteral("A with settings"));
    EXPECT_DOUBLE_EQ(a->doubleValue(QStringLiteral("playbackStartTime")), 20);
    EXPECT_DOUBLE_EQ(a->loopPositionATimeInterval(), 30);
    EXPECT_DOUBLE_EQ(a->loopPositionBTimeInterval(), 40);
    EXPECT_DOUBLE_EQ(a->doubleValue(QStringLiteral("bpm")), 121) << "a number of another width is copied";

    // The equalizer settings moved off the song into its music equalizer; a song without any gets a bypassed one.
    ASSERT_NE(a->playbackEQ(), nullptr);
    EXPECT_EQ(a->playbackEQ()->primitiveValueForKey(QStringLiteral("bypass")), QVariant(false));
    EXPECT_EQ(a->playbackEQ()->primitiveValueForKey(QStringLiteral("presetMatches")), QVariant(true));
    EXPECT_EQ(a->playbackEQ()->primitiveValueForKey(QStringLiteral("presetBasis")), QVariant(QStringLiteral("Rock")));
    ASSERT_NE(b->playbackEQ(), nullptr);
    EXPECT_EQ(b->playbackEQ()->primitiveValueForKey(QStringLiteral("bypass")), QVariant(true));
    // The line equalizer is always a new, bypassed one, even for the song whose old settings were
    // not bypassed; those go to the music equalizer alone.
    for (const auto& song : {a, b}) {
        ASSERT_NE(song->lineEQ(), nullptr);
        EXPECT_EQ(song->lineEQ()->primitiveValueForKey(QStringLiteral("bypass")), QVariant(true));
        EXPECT_NE(song->lineEQ(), song->playbackEQ());
        EXPECT_NE(song->morphcueParams(), nullptr);
    }

    // Parameter sets: made from the song's own gain, pan and tempo when the old version had none.
    const auto params = a->playbackParams();
    // Nothing is checked for a store that could have parameter sets, because fillOldStore gives
    // its songs none.
    if (!hadParams) {
        ASSERT_NE(params, nullptr);
        EXPECT_FLOAT_EQ(params->fileGainAsFloat(), 0.5f);
        // The old store held only the linear gain, so the decibel value has to be worked out from
        // it: a gain of 0.5 is about -6.02 dB.
        EXPECT_NEAR(params->fileGainDb().toDouble(), 20 * std::log10(0.5), 1e-3) << "kept in step with the gain";
        EXPECT_DOUBLE_EQ(params->primitiveValueForKey(QStringLiteral("filePan")).toDouble(), -0.25);
        EXPECT_DOUBLE_EQ(params->tempo().toDouble(), 12.0);
        ASSERT_NE(b->playbackParams(), nullptr);
        EXPECT_FLOAT_EQ(b->playbackParams()->fileGainAsFloat(), 1.0f) << "no old gain: unity";
        EXPECT_NE(b->playbackParams(), a->playbackParams());
    }

    // Marks get a type and a change set each.
    QList<std::shared_ptr<CVNAudioMark>> marks = a->audioMarks();
    marks += b->audioMarks();
    // The order in which a song gives its marks is not relied on. Sorting by time brings them back
    // to the order in which fillOldStore made them.
    std::sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) { return x->time().toDouble() < y->time().toDouble(); });
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0]->type(), CVNAudioMarkTypeLoop);
    EXPECT_EQ(marks[1]->type(), CVNAudioMarkTypePosition);
    EXPECT_EQ(marks[2]->type(), CVNAudioMarkTypeSkip);
    std::set<std::shared_ptr<CVNPlaybackParams>> changeSets; // held, so no two can share an address
    for (const auto& mark : marks) {
        ASSERT_NE(mark->changePlaybackParams(), nullptr);
        changeSets.insert(mark->changePlaybackParams());
    }
    EXPECT_EQ(changeSets.size(), 3) << "every mark has a change set of its own";

    // The configuration record lists every song once, the one it listed before first.
    const auto listed = controller.configData()->mediaItems();
    // At least two, since a store may have been filled with extra songs as well.
    ASSERT_GE(listed.size(), 2);
    EXPECT_EQ(listed.first(), a);
    EXPECT_TRUE(listed.contains(b));
    // A set drops repeats, so equal sizes mean that no song is listed twice, in particular not the
    // one that was listed before the migration.
    EXPECT_EQ(QSet<CVNMediaController::SongPtr>(listed.begin(), listed.end()).size(), listed.size());
}

QStringList keptAsideFiles(const QString& folder) {
    // The hyphen in the pattern keeps the temporary store, TessalinTmp.sqlite, out of the result.
    return QDir(folder).entryList({QStringLiteral("Tessalin-*")}, QDir::Files, QDir::Name);
}

// Runs the helper with a plain fork and exec (ThreadSanitizer follows it, unlike QProcess); the raw wait status.
int runChild(const QStringList& args) {
    return vtest::runProgram(QStringLiteral(MIGRATION_CHILD), args, true);
}

struct StoreMigration : StoreFixture {
    // Opens the store, which migrates it; the statuses the controller went through.
    QList<int> openMigrating() {
        // The controller is made without being started, so that the recorder is attached before
        // the first status is set; otherwise the early ones would be missed. The recorder is taken
        // off again once the controller is ready, which keeps later changes out of the list.
        auto recorder = std::make_shared<StatusRecorder>();
        controller = CVNMediaController::create(options(), false);
        controller->addObserver(recorder, QStringLiteral("status"), 0, nullptr);
        controller->startUp();
        waitReady();
        controller->removeObserver(recorder.get(), QStringLiteral("status"));
        return recorder->statuses();
    }
};

} // namespace

// Which extra mappings and policies the mapping of each earlier version has.
TEST(StoreMigrationMapping, ExtraMappingsAndPoliciesPerEarlierVersion) {
    const auto destination = CVNModel16Migration::createMigrationDestinationModel();
    const struct {
        ManagedObjectModelPtr source;
        QStringList extra;
    } versions[] = {
        {CVNModel16Migration::createModel15(), {"CVNMediaItemLocalDataToCVNEqualizerData"}},
        {CVNModel16Migration::createModel9(),
         {"CVNMediaItemLocalDataToCVNEqualizerData", "CVNMediaItemLocalDataToCVNPlaybackParams"}},
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.source->versionIdentifier().toStdString());
        const auto mapping = CVNMigrationManager::mappingModelForSourceModel(*v.source, *destination);
        ASSERT_TRUE(mapping.has_value());
        QStringList extra, added;
        QHash<QString, QString> policies;
        for (const auto& m : mapping->entityMappings()) {
            // Mappings that add an entity have no source to compare, so they are sorted out first.
            // Of the rest, those between entities of different names are the extra ones that split
            // a song's old fields into new records.
            if (m.mappingType() == EntityMappingType::Add)
                added.append(m.name());
            else if (m.sourceEntityName() != m.destinationEntityName())
                extra.append(m.name());
            if (!m.entityMigrationPolicyClassName().isEmpty())
                policies.insert(m.name(), m.entityMigrationPolicyClassName());
        }
        // Lists are compared in order, so the equalizer mapping has to come before the one for
        // parameter sets.
        EXPECT_EQ(extra, v.extra);
        EXPECT_TRUE(added.contains(QStringLiteral("CVNEqualizerData")));
        EXPECT_TRUE(added.contains(QStringLiteral("CVNAudioMarkLabel")));
        // The whole table is compared, so a policy on any other mapping, including the extra ones,
        // also fails here.
        EXPECT_EQ(policies, (QHash<QString, QString>{
                                {"CVNMediaItemLocalDataToCVNMediaItemLocalData", "CVNMediaItemLocalData16MigrationPolicy"},
                                {"CVNAudioMarkToCVNAudioMark", "CVNAudioMark16MigrationPolicy"},
                                {"CVNConfigDataToCVNConfigData", "CVNConfigData16MigrationPolicy"}}));
        const auto* song = mapping->entityMapping(QStringLiteral("CVNMediaItemLocalDataToCVNMediaItemLocalData"));
        ASSERT_NE(song, nullptr);
        QStringList relationships;
        for (const auto& r : song->relationshipMappings())
            relationships.append(r.name());
        // Music equalizer and parameter set are linked by the mapping itself. The line equalizer
        // has no old data to come from, so the mapping must not name it, though a migrated song
        // does have one.
        EXPECT_TRUE(relationships.contains(QStringLiteral("playbackEQ")));
        EXPECT_TRUE(relationships.contains(QStringLiteral("playbackParams")));
        EXPECT_FALSE(relationships.contains(QStringLiteral("lineEQ")));
    }
    // A current store needs no policies and nothing extra.
    const auto same = CVNMigrationManager::mappingModelForSourceModel(*CVNTessalineModel::createCurrentModel(), *destination);
    ASSERT_TRUE(same.has_value());
    for (const auto& m : same->entityMappings()) {
        EXPECT_EQ(m.mappingType(), EntityMappingType::Transform) << m.name().toStdString();
        EXPECT_TRUE(m.entityMigrationPolicyClassName().isEmpty()) << m.name().toStdString();
    }
}

TEST_F(StoreMigration, StoresOfEarlierVersionsOpenMigrated) {
    const struct {
        const char* name;
        ManagedObjectModelPtr model;
        bool hasParams;
    } versions[] = {{"15", CVNModel16Migration::createModel15(), true}, {"9", CVNModel16Migration::createModel9(), false}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.name);
        // The controller has to let go of its store before the folder is removed and filled anew
        // for the next version.
        close();
        QDir(libraryDir).removeRecursively();
        QDir().mkpath(libraryDir);
        {
            OldStore store(v.model, storePath);
            fillOldStore(store, v.hasParams);
        }
        vtest::LogCapture log;
        // The statuses must come in this order without a repeat or a gap. A failed migration goes
        // through the same ones, so it is the other checks that tell the two apart.
        EXPECT_EQ(openMigrating(), (QList<int>{1, 2, 3, 4}));
        EXPECT_EQ(log.count(QStringLiteral("Loading migrated database storage")), 1);
        // True after a migration too, and not only for an empty new store. After the reopening
        // below it is false, which shows that the migrated file was loaded as it is.
        EXPECT_TRUE(controller->databaseWasCreated());
        EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(libraryDir + QStringLiteral("/TessalinTmp.sqlite")));
        EXPECT_EQ(alerts->count(), 0);
        expectMigrated(*controller, v.hasParams);
        // The set-up at start gives the record what the earlier version did not have.
        EXPECT_NE(controller->configData()->defaultPlaybackParams(), nullptr);
        EXPECT_FALSE(controller->configData()->audioMarkLabels().isEmpty());
        // Migrated once: the next start loads it as it is.
        reopen();
        EXPECT_FALSE(controller->databaseWasCreated());
        expectMigrated(*controller, v.hasParams);
    }
}

TEST_F(StoreMigration, AFailedMigrationKeepsTheOldFileAndStartsAnEmptyStore) {
    const struct {
        const char* name;
        // Runs after the old store is filled and closed, and makes its migration fail. The first
        // case puts a folder with something in it where the temporary file would go; the second
        // takes a table out of the old file.
        std::function<void()> spoil;
    } cases[] = {
        {"the temporary store cannot be made",
         [&] { QDir().mkpath(libraryDir + QStringLiteral("/TessalinTmp.sqlite/inside")); }},
        {"a table of the old store is missing",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "DROP TABLE e_CVNAudioMark", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        QDir(libraryDir).removeRecursively();
        QDir().mkpath(libraryDir);
        alerts->shown.clear();
        {
            OldStore store(CVNModel16Migration::createModel9(), storePath);
            fillOldStore(store, false);
        }
        c.spoil();
        // Read after the spoiling, since the file kept aside has to match what the controller
        // found, dropped table included.
        const QByteArray original = readAll(storePath);
        vtest::LogCapture log;
        EXPECT_EQ(openMigrating(), (QList<int>{1, 2, 3, 4}));
        EXPECT_EQ(log.count(QStringLiteral("Migration failed")), 1);
        const QStringList kept = keptAsideFiles(libraryDir);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Tessalin-not-migrated-")));
        EXPECT_EQ(readAll(QDir(libraryDir).filePath(kept.first())), original) << "kept byte for byte";
        EXPECT_EQ(alerts->count(), 1);
        // The old songs are only in the file kept aside, not in the new store. The user is told
        // once, and the program goes on running instead of exiting.
        EXPECT_EQ(controller->mediaItemLocalDataForPersistentID(qint64(1001)), nullptr);
        EXPECT_TRUE(exitCodes.isEmpty());
        // The new store is the one used from now on.
        ASSERT_NE(controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("new.m4a")), true, true, context()),
                  nullptr);
        reopen();
        EXPECT_FALSE(controller->databaseWasCreated());
        // One song is the one just added, so the reopened store is the new one, and the old file
        // was not tried again.
        EXPECT_EQ(controller->allMediaItemLocalDataInSortOrder(0, true).value_or(QList<CVNMediaController::SongPtr>{}).size(),
                  1);
    }
}

// A process killed while it writes the migrated store leaves the old store as it was; the next start migrates it.
TEST_F(StoreMigration, AProcessKilledMidMigrationLeavesTheOldStoreUsable) {
    // The rows lie at the very start and further into the writing, so the process dies with
    // different amounts of the new store written.
    for (const int killAtRow : {1, 40, 400}) {
        SCOPED_TRACE(killAtRow);
        close();
        QDir(libraryDir).removeRecursively();
        QDir().mkpath(libraryDir);
        {
            OldStore store(CVNModel16Migration::createModel9(), storePath);
            fillOldStore(store, false, 60);
        }
        const QByteArray original = readAll(storePath);
        const int status = runChild({dir.path(), QString::number(killAtRow)});
        // The raw wait status tells a kill from a normal exit. Had the child finished by itself,
        // the store would already be migrated and the checks below would say nothing about an
        // interruption.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed mid-way (status " << status << ")";
        EXPECT_TRUE(QFileInfo::exists(libraryDir + QStringLiteral("/TessalinTmp.sqlite"))) << "killed while writing it";
        EXPECT_EQ(readAll(storePath), original) << "the old store was never written";
        // SQLite rolls a journal left beside a store back into it at the next opening, so the old
        // store counts as untouched only if there is none.
        EXPECT_FALSE(QFileInfo::exists(storePath + QStringLiteral("-journal")));

        EXPECT_EQ(openMigrating(), (QList<int>{1, 2, 3, 4}));
        EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
        EXPECT_EQ(alerts->count(), 0);
        // The killed process may leave the temporary store and its side files behind. The next
        // migration has to clear them, or it could start from a half-written store.
        for (const char* leftover : {"", "-journal", "-wal", "-shm"})
            EXPECT_FALSE(QFileInfo::exists(libraryDir + QStringLiteral("/TessalinTmp.sqlite") + QLatin1String(leftover)))
                << leftover;
        expectMigrated(*controller, false);
        // The last of the 60 extra songs, 5000 + 59, so the second attempt went through to the
        // end.
        EXPECT_NE(controller->mediaItemLocalDataForPersistentID(qint64(5059)), nullptr);
    }
    // The same child, not killed, migrates the store itself.
    close();
    QDir(libraryDir).removeRecursively();
    QDir().mkpath(libraryDir);
    {
        OldStore store(CVNModel16Migration::createModel9(), storePath);
        fillOldStore(store, false, 60);
    }
    // Row 0 means that the child is not killed. Its clean exit shows that the deaths above came
    // from the kill and not from a child that cannot migrate at all.
    const int status = runChild({dir.path(), QStringLiteral("0")});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    open();
    EXPECT_FALSE(controller->databaseWasCreated()) << "already migrated by the child";
    expectMigrated(*controller, false);
}
