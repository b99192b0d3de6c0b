/*
 * Builds a small store of songs and marks under one model, migrates it to a second model through
 * entity mappings and policies, and reads the result back. The fixture writes the source store
 * before each test; a test then hands a MigrationManager the store's path, a mapping model and a
 * temporary path for the output. Policies are named in the mappings as strings, so their classes
 * are registered once before the tests run. Putting the migrated file in the old one's place is a
 * second, separate call that needs the first to have succeeded. Failing migrations are judged by
 * hashing the source file before and after.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/MigrationManager.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Version 1 keeps the gain on the song and lets a mark's type be 0; version 2 moves the gain into a parameter
// record, requires a rating and types every mark.
ManagedObjectModelPtr modelV1() {
    auto m = ManagedObjectModel::create(QStringLiteral("v1"));
    auto& song = m->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    song.addAttribute(QStringLiteral("gain"), AttributeType::Float);
    // Ordered, because the migration test expects the marks back in the order they were added. The
    // inverse names here and on the mark's side must match each other.
    song.addRelationship(QStringLiteral("marks"), QStringLiteral("Mark"), true).setInverse(QStringLiteral("song")).setOrdered(true);
    auto& mark = m->addEntity(QStringLiteral("Mark"));
    // An integer here but a double in version 2, so the plain key copy of time also crosses
    // attribute types.
    mark.addAttribute(QStringLiteral("time"), AttributeType::Integer32);
    mark.addAttribute(QStringLiteral("type"), AttributeType::Integer16);
    mark.addAttribute(QStringLiteral("loopEnd"), AttributeType::Double);
    mark.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("marks"));
    return m;
}

ManagedObjectModelPtr modelV2() {
    auto m = ManagedObjectModel::create(QStringLiteral("v2"));
    auto& song = m->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    // The mapping sets the same 7 explicitly and the migration test expects 7, so the three
    // numbers change together.
    song.addAttribute(QStringLiteral("rating"), AttributeType::Integer32).setOptional(false).setDefaultValue(7);
    song.addRelationship(QStringLiteral("marks"), QStringLiteral("Mark"), true).setInverse(QStringLiteral("song")).setOrdered(true);
    song.addRelationship(QStringLiteral("params"), QStringLiteral("Params"), false).setInverse(QStringLiteral("song"));
    auto& mark = m->addEntity(QStringLiteral("Mark"));
    mark.addAttribute(QStringLiteral("time"), AttributeType::Double);
    // Required only means that a value must be present, and 0 is a value. Turning 0 into a real
    // type is therefore left to the policy.
    mark.addAttribute(QStringLiteral("type"), AttributeType::Integer16).setOptional(false);
    mark.addAttribute(QStringLiteral("loopEnd"), AttributeType::Double);
    mark.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("marks"));
    auto& params = m->addEntity(QStringLiteral("Params"));
    params.addAttribute(QStringLiteral("fileGain"), AttributeType::Double);
    params.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("params"));
    return m;
}

// A mark of type 0 becomes a loop (1) when it has a loop end, else a position (2).
class MarkTypePolicy : public EntityMigrationPolicy {
public:
    // Lets the base class make the mark and copy its attributes, then corrects the type on the
    // result. Of the fixture's marks, type 0 with loop end 12.5 becomes 1, type 0 without a loop
    // end becomes 2, and type 3 is kept.
    bool createDestinationInstancesForSourceInstance(const ManagedObjectPtr& source, const EntityMapping& mapping,
                                                     MigrationManager& manager, StoreError* error) override {
        if (!EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error))
            return false;
        // The base call reports only success or failure, so the new mark is looked up by mapping
        // name and source record. This has to follow the base call, which makes it.
        auto made = manager.destinationInstancesForEntityMappingNamed(mapping.name(), {source});
        if (made.isEmpty())
            return false;
        auto mark = made.back();
        // An unset type also reads as 0 through toInt(). The loop end is tested for presence, not
        // size, so a loop end of 0.0 would still give a loop.
        if (mark->valueForKey(QStringLiteral("type")).toInt() == 0)
            mark->setValueForKey(mark->valueForKey(QStringLiteral("loopEnd")).isValid() ? 1 : 2, QStringLiteral("type"));
        return true;
    }
};

// Inherits the creation of instances and refuses only when relationships are made, so the failure
// comes when a destination record already exists. It needs at least one record of its entity to be
// reached; the fixture's three marks provide that.
class FailingPolicy : public EntityMigrationPolicy {
public:
    bool createRelationshipsForDestinationInstance(const ManagedObjectPtr&, const EntityMapping&, MigrationManager&,
                                                   StoreError* error) override {
        setError(error, StoreError::make(StoreMigrationError, QStringLiteral("refused")));
        return false;
    }
};

// Maps an entity to the one of the same name, so "Mark" gives the mapping name "MarkToMark". Other
// mappings refer to that name as a string, so the pattern can't change alone.
EntityMapping copyMapping(const QString& entity, const QStringList& attributes, const QStringList& relationships) {
    EntityMapping m;
    m.setName(entity + QStringLiteral("To") + entity);
    m.setMappingType(EntityMappingType::Transform);
    m.setSourceEntityName(entity);
    m.setDestinationEntityName(entity);
    m.setSourceFetch(entity, QStringLiteral("TRUEPREDICATE"));
    for (const QString& a : attributes)
        m.attributeMappings().append(PropertyMapping::fromSourceKey(a, a));
    // The targets are taken from what "MarkToMark" made, whatever the relationship is called, so
    // only relationships that lead to marks may be passed in.
    for (const QString& r : relationships)
        m.relationshipMappings().append(PropertyMapping::relationship(r, QStringLiteral("MarkToMark"), r));
    return m;
}

// Reads each old song twice: "SongToSong" makes the new song and "SongToParams" makes its
// parameter record. A song with gain 0.5 thus ends as a song without a gain, linked to a record
// whose fileGain is 0.5.
MappingModel mappingV1ToV2(const QString& markPolicy) {
    EntityMapping songs = copyMapping(QStringLiteral("Song"), {QStringLiteral("title")}, {QStringLiteral("marks")});
    songs.attributeMappings().append(PropertyMapping::settingValue(QStringLiteral("rating"), 7));
    // Has no source key, since an old song has no such relationship. The target is the record that
    // "SongToParams" made from the same source song.
    songs.relationshipMappings().append(PropertyMapping::relationship(QStringLiteral("params"), QStringLiteral("SongToParams"), {}));
    EntityMapping params;
    params.setName(QStringLiteral("SongToParams"));
    params.setMappingType(EntityMappingType::Custom);
    params.setSourceEntityName(QStringLiteral("Song"));
    params.setDestinationEntityName(QStringLiteral("Params"));
    params.setSourceFetch(QStringLiteral("Song"), QStringLiteral("TRUEPREDICATE"));
    params.attributeMappings().append(PropertyMapping::fromSourceKey(QStringLiteral("fileGain"), QStringLiteral("gain")));
    // No relationship is mapped from the mark's side. Its song is filled in as the inverse when
    // the song receives its marks, which the migration test checks for each mark.
    EntityMapping marks = copyMapping(QStringLiteral("Mark"), {QStringLiteral("time"), QStringLiteral("type"), QStringLiteral("loopEnd")}, {});
    marks.setEntityMigrationPolicyClassName(markPolicy);
    MappingModel mapping;
    mapping.setEntityMappings({songs, params, marks});
    return mapping;
}

// Returns an empty array if the file can't be opened. A SHA-256 result is never empty, so a store
// that was readable at first and then vanished shows up as a difference.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Each test gets its own fixture object and so its own directory. The directory is declared first
// because both paths are built from it; it is removed with its contents when the fixture goes
// away.
struct MigrationFixture : ::testing::Test {
    QTemporaryDir dir;
    QString store = dir.filePath(QStringLiteral("Store.sqlite"));
    QString temp = dir.filePath(QStringLiteral("StoreTmp.sqlite"));
    ManagedObjectModelPtr v1 = modelV1();
    ManagedObjectModelPtr v2 = modelV2();

    static void SetUpTestSuite() {
        EntityMigrationPolicy::registerPolicyClass(QStringLiteral("MarkTypePolicy"), [] { return std::make_unique<MarkTypePolicy>(); });
        EntityMigrationPolicy::registerPolicyClass(QStringLiteral("FailingPolicy"), [] { return std::make_unique<FailingPolicy>(); });
    }

    // Writes the version 1 store that both tests start from. The coordinator and context are
    // locals, so the fixture keeps no hold on them once a test begins to hash or migrate the file.
    void SetUp() override {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(v1);
        ASSERT_NE(coordinator->addPersistentStore(store, {}), nullptr);
        auto context = ManagedObjectContext::create();
        context->setPersistentStoreCoordinator(coordinator);
        // The three marks cover the branches of the type policy, and the second song covers an
        // empty relationship. The titles sort in the order listed, which the migration test relies
        // on when it matches gains by index.
        const struct {
            const char* title;
            double gain;
            QList<QVariantList> marks; // time, type, loop end
        } songs[] = {{"one", 0.5, {{10, 0, 12.5}, {20, 0, QVariant()}, {30, 3, QVariant()}}}, {"two", 2.0, {}}};
        for (const auto& s : songs) {
            auto song = context->insertNewObject(QStringLiteral("Song"));
            song->setValueForKey(QString::fromLatin1(s.title), QStringLiteral("title"));
            song->setValueForKey(s.gain, QStringLiteral("gain"));
            for (const QVariantList& m : s.marks) {
                auto mark = context->insertNewObject(QStringLiteral("Mark"));
                mark->setValueForKey(m[0], QStringLiteral("time"));
                mark->setValueForKey(m[1], QStringLiteral("type"));
                mark->setValueForKey(m[2], QStringLiteral("loopEnd"));
                song->addObject(QStringLiteral("marks"), mark);
            }
        }
        StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }
};

} // namespace

TEST_F(MigrationFixture, AStoreOfTheOldVersionMigratesThroughItsMappingAndPolicies) {
    auto metadata = PersistentStoreCoordinator::metadataForPersistentStore(store);
    ASSERT_TRUE(metadata.has_value());
    // The newer model is listed first, so taking the first entry would fail: the choice has to
    // come from the metadata.
    EXPECT_EQ(ManagedObjectModel::modelMatchingMetadata({v2, v1}, *metadata), v1);

    MigrationManager manager(v1, v2);
    StoreError error;
    ASSERT_TRUE(manager.migrateStore(store, {}, mappingV1ToV2(QStringLiteral("MarkTypePolicy")), temp, {}, &error))
        << error.description().toStdString();
    ASSERT_TRUE(MigrationManager::replacePersistentStore(store, temp, &error));
    EXPECT_FALSE(QFileInfo::exists(temp));

    // Read again because the earlier value describes the file that has just been replaced.
    metadata = PersistentStoreCoordinator::metadataForPersistentStore(store);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->value(StoreModelVersionIdentifierKey).toString(), QStringLiteral("v2"));
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(v2);
    ASSERT_NE(coordinator->addPersistentStore(store, {}, &error), nullptr) << error.description().toStdString();
    auto context = ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    FetchRequest request(QStringLiteral("Song"));
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    auto songs = *context->executeFetchRequest(request);
    ASSERT_EQ(songs.size(), 2);
    const double gains[] = {0.5, 2.0};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(songs[i]->valueForKey(QStringLiteral("rating")).toInt(), 7);
        auto params = songs[i]->objectsForKey(QStringLiteral("params"));
        ASSERT_EQ(params.size(), 1);
        EXPECT_EQ(params[0]->valueForKey(QStringLiteral("fileGain")).toDouble(), gains[i]);
        // Checks the link from the other end too: each parameter record must belong to the song
        // whose gain it carries, not merely to some song.
        EXPECT_EQ(params[0]->valueForKey(QStringLiteral("song")).value<ObjectPtr>(), ObjectPtr(songs[i]));
    }
    QList<int> types;
    QList<double> times;
    for (const auto& mark : songs[0]->objectsForKey(QStringLiteral("marks"))) {
        types.append(mark->valueForKey(QStringLiteral("type")).toInt());
        times.append(mark->valueForKey(QStringLiteral("time")).toDouble());
        EXPECT_EQ(mark->valueForKey(QStringLiteral("song")).value<ObjectPtr>(), ObjectPtr(songs[0]));
    }
    EXPECT_EQ(types, (QList<int>{1, 2, 3})) << "in the stored order, typed by the policy";
    EXPECT_EQ(times, (QList<double>{10, 20, 30}));
    EXPECT_TRUE(songs[1]->objectsForKey(QStringLiteral("marks")).isEmpty());
}

// Covers a policy that refuses, a policy name that was never registered, and a working policy
// whose destination path is already taken.
TEST_F(MigrationFixture, AFailingMigrationLeavesTheOldFileUntouched) {
    const QByteArray before = fileHash(store);
    const struct {
        const char* policy;
        // Serves both as setup and as expectation: a failed migration must leave no output of its
        // own, yet must keep a file that was there before it.
        bool leftoverTemp;
    } cases[] = {{"FailingPolicy", false}, {"NoSuchPolicy", false}, {"MarkTypePolicy", true}};
    for (const auto& c : cases) {
        if (c.leftoverTemp) { // a destination that exists already is never overwritten
            QFile f(temp);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("left over");
        }
        MigrationManager manager(v1, v2);
        StoreError error;
        EXPECT_FALSE(manager.migrateStore(store, {}, mappingV1ToV2(QString::fromLatin1(c.policy)), temp, {}, &error)) << c.policy;
        EXPECT_EQ(error.code(), StoreMigrationError) << c.policy;
        EXPECT_EQ(QFileInfo::exists(temp), c.leftoverTemp) << c.policy;
        EXPECT_EQ(fileHash(store), before) << c.policy;
        // Clears the leftover so that the next case, and the replace call after the loop, find
        // nothing at the temporary path.
        QFile::remove(temp);
    }
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(v1);
    EXPECT_NE(coordinator->addPersistentStore(store, {}), nullptr) << "the old store still opens";
    StoreError error;
    // With no file to move in, the call must fail before it touches the store; the hash below
    // confirms that the old file is still whole.
    EXPECT_FALSE(MigrationManager::replacePersistentStore(store, temp, &error)) << "nothing to put in place";
    EXPECT_EQ(fileHash(store), before);
}
