/*
 * Checks the migration mapping that is derived from two models by comparing names. Some tests
 * inspect the mapping as data: its names, kinds and property lists. Others save a record with the
 * old model, migrate the file and read it back with the new model. The order is fixed: build and
 * finalize both models, derive the mapping, then migrate, because the mapping is made from
 * finished entities.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/CVNMappingModelEnhancements.h"
#include "store/CVNMigrationManager.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;
using namespace CVNMappingModelEnhancements;

namespace {

// Keeps the order of the mappings, so the comparisons below check order as well as content.
QStringList namesOf(const QList<PropertyMapping>& mappings) {
    QStringList out;
    for (const auto& m : mappings)
        out.append(m.name());
    return out;
}

const EntityMapping* find(const MappingModel& mapping, const QString& name) {
    return mapping.entityMapping(name);
}

// A record of the source model written to a file, migrated by name, and read back with the destination model.
struct NameMatchingMigration : ::testing::Test {
    // Declared first because both paths are built from it. It is also destroyed last, after the
    // context and coordinator that have a store open inside the directory.
    QTemporaryDir dir;
    QString sourcePath = dir.filePath(QStringLiteral("old.sqlite"));
    QString destinationPath = dir.filePath(QStringLiteral("new.sqlite"));

    // Writes one record of `entity` with the values; answers it read back after the migration.
    ManagedObjectPtr migrateOne(const ManagedObjectModelPtr& source, const ManagedObjectModelPtr& destination,
                                const QString& entity, const QVariantMap& values, const QString& destinationEntity) {
        {
            // The block ends the life of this coordinator and context, so the source file is no
            // longer held by them when the migration opens it.
            auto coordinator = std::make_shared<PersistentStoreCoordinator>(source);
            // EXPECT rather than ASSERT, here and below: ASSERT returns without a value and does
            // not compile in a function that returns one.
            EXPECT_NE(coordinator->addPersistentStore(sourcePath, {}), nullptr);
            auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
            context->setPersistentStoreCoordinator(coordinator);
            auto record = context->insertNewObject(entity);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                record->setValueForKey(it.value(), it.key());
            StoreError error;
            EXPECT_TRUE(context->save(&error)) << error.description().toStdString();
        }
        CVNMigrationManager manager(source, destination);
        StoreError error;
        // The mapping is derived afresh from the two models, so a test that alters a mapping
        // cannot use this helper and has to run the migration itself.
        EXPECT_TRUE(manager.migrateStore(sourcePath, {}, matchingEntitiesPropertiesMappingForSourceModel(*source,
                                                                                                      *destination),
                                         destinationPath, {}, &error))
            << error.description().toStdString();
        // Kept in members, not locals, because the test reads the returned record after this
        // function has ended, and that record belongs to this context.
        m_coordinator = std::make_shared<PersistentStoreCoordinator>(destination);
        EXPECT_NE(m_coordinator->addPersistentStore(destinationPath, {}), nullptr);
        m_context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        m_context->setPersistentStoreCoordinator(m_coordinator);
        m_context->setRetainsRegisteredObjects(true);
        const auto found = m_context->executeFetchRequest(FetchRequest(destinationEntity));
        // A failed fetch, no record or more than one record all give null, which the caller has to
        // check.
        return found && found->size() == 1 ? found->first() : nullptr;
    }

private:
    // Members are destroyed in reverse order, so the context goes before the coordinator it uses.
    PersistentStoreCoordinatorPtr m_coordinator;
    ManagedObjectContextPtr m_context;
};

// Call this after the last entity is added: relationships name their target as a string, and that
// target may be added later, as Song's "owner" does with Gone. A failure is reported but the model
// is still returned, so the test goes on.
ManagedObjectModelPtr finalized(const ManagedObjectModelPtr& model) {
    QString error;
    EXPECT_TRUE(model->finalize(&error)) << error.toStdString();
    return model;
}

} // namespace

TEST(CVNMappingModelEnhancements, NamesAndNumberTypes) {
    auto model = ManagedObjectModel::create();
    model->addEntity(QStringLiteral("Song"));
    model->addEntity(QStringLiteral("Mark"));
    finalized(model);
    EXPECT_EQ(entityMappingNameFromEntity(*model->entity(QStringLiteral("Song")), *model->entity(QStringLiteral("Mark"))),
              QStringLiteral("SongToMark"));
    EXPECT_EQ(entityMappingNameForEntityCopy(*model->entity(QStringLiteral("Song"))), QStringLiteral("SongToSong"));
    // This form takes a bare name, so no entity called X has to exist.
    EXPECT_EQ(entityMappingNameForEntityCopyByName(QStringLiteral("X")), QStringLiteral("XToX"));

    // The codes must match exactly. 150 lies between two number types and 801 just after one, so a
    // range check or rounding to hundreds would fail here; 0 and -1 are no numbers either.
    const struct {
        int type;
        bool number;
    } types[] = {{0, false},   {100, true},  {200, true},  {300, true},   {400, true},   {500, true},   {600, true},
                 {700, false}, {800, true},  {900, false}, {1000, false}, {1800, false}, {2000, false}, {-1, false},
                 {150, false}, {801, false}};
    for (const auto& t : types)
        EXPECT_EQ(attributeTypeIsNumber(t.type), t.number) << t.type;
}

TEST(CVNMappingModelEnhancements, EntitiesAreCopiedAddedOrRemovedByName) {
    auto source = ManagedObjectModel::create(QStringLiteral("old"));
    auto& song = source->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    // The two relationships differ in one point: "owner" points to an entity that has another name
    // in the new model, "peer" to one that keeps its name.
    song.addRelationship(QStringLiteral("owner"), QStringLiteral("Gone"), false);
    song.addRelationship(QStringLiteral("peer"), QStringLiteral("Song"), false);
    source->addEntity(QStringLiteral("Gone")).addAttribute(QStringLiteral("x"), AttributeType::Integer64);
    finalized(source);
    auto destination = ManagedObjectModel::create(QStringLiteral("new"));
    auto& newSong = destination->addEntity(QStringLiteral("Song"));
    newSong.addAttribute(QStringLiteral("title"), AttributeType::String);
    newSong.addRelationship(QStringLiteral("owner"), QStringLiteral("Fresh"), false); // target renamed
    newSong.addRelationship(QStringLiteral("peer"), QStringLiteral("Song"), false);
    destination->addEntity(QStringLiteral("Fresh")).addAttribute(QStringLiteral("y"), AttributeType::String);
    finalized(destination);

    const MappingModel mapping = matchingEntitiesPropertiesMappingForSourceModel(*source, *destination);
    QStringList names;
    for (const auto& m : mapping.entityMappings())
        names.append(m.name());
    // An entity found in both models gets the "XToX" name, while one found in a single model keeps
    // its bare name. The addition comes last, after what the source model contributes.
    EXPECT_EQ(names, (QStringList{"SongToSong", "Gone", "Fresh"}));

    const EntityMapping* copy = find(mapping, QStringLiteral("SongToSong"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mappingType(), EntityMappingType::Transform);
    // The hashes tie the mapping to these exact versions of the entity, old on the source side and
    // new on the destination side.
    EXPECT_EQ(copy->sourceEntityVersionHash(), source->entity(QStringLiteral("Song"))->versionHash());
    EXPECT_EQ(copy->destinationEntityVersionHash(), destination->entity(QStringLiteral("Song"))->versionHash());
    EXPECT_EQ(copy->sourceFetchEntityName(), QStringLiteral("Song"));
    // A predicate that is true for any record, so no song is left out of the copy.
    EXPECT_EQ(copy->sourceFetchPredicateFormat(), QStringLiteral("TRUEPREDICATE"));
    EXPECT_EQ(namesOf(copy->attributeMappings()), QStringList{"title"});
    EXPECT_EQ(namesOf(copy->relationshipMappings()), QStringList{"peer"}) << "a renamed target is not mapped";
    // The text reads inside out: take "peer" from the source song, then ask the manager which
    // destination records the mapping "SongToSong" made from it. The argument is a mapping name,
    // not an entity name, so renaming the mapping would break the lookup.
    EXPECT_EQ(copy->relationshipMappings().first().expressionText(),
              QStringLiteral("FUNCTION($manager, \"destinationInstancesForEntityMappingNamed:sourceInstances:\", "
                             "\"SongToSong\", FUNCTION($source, \"valueForKey:\", \"peer\"))"));

    const EntityMapping* removed = find(mapping, QStringLiteral("Gone"));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->mappingType(), EntityMappingType::Remove);
    EXPECT_TRUE(removed->attributeMappings().isEmpty());
    // A removed entity has nowhere to go, so the mapping names no destination and carries no
    // attributes.
    EXPECT_TRUE(removed->destinationEntityName().isEmpty());

    const EntityMapping* added = find(mapping, QStringLiteral("Fresh"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->mappingType(), EntityMappingType::Add);
    // Without a source fetch there is nothing to make records from. The new attribute "y"
    // therefore gets no mapping either.
    EXPECT_FALSE(added->hasSourceFetch());
    EXPECT_TRUE(added->attributeMappings().isEmpty());
    EXPECT_TRUE(added->relationshipMappings().isEmpty());
}

// Each attribute of a source type next to the same name of another type in the destination; required ones with
// a default receive it when the value cannot be copied.
TEST_F(NameMatchingMigration, AttributeTypeCompatibility) {
    // Number types convert into one another, with fractions cut off: 3.75 becomes 3. A string is
    // not parsed into a number: "12" is dropped and the default 5 is expected. The date has
    // neither a matching type nor a default, so its row ends without a value.
    const struct {
        const char* name;
        AttributeType from;
        AttributeType to;
        QVariant stored;
        bool optional;
        QVariant defaultValue;
        QVariant expected; // invalid: no value
    } rows[] = {
        {"int32ToDouble", AttributeType::Integer32, AttributeType::Double, qint64(7), true, {}, 7.0},
        {"doubleToInt64", AttributeType::Double, AttributeType::Integer64, 3.75, true, {}, qint64(3)},
        {"boolToInt16", AttributeType::Boolean, AttributeType::Integer16, true, true, {}, qint64(1)},
        {"floatToDecimal", AttributeType::Float, AttributeType::Decimal, 0.5, true, {}, 0.5},
        {"sameString", AttributeType::String, AttributeType::String, QStringLiteral("kept"), true, {},
         QStringLiteral("kept")},
        {"stringToInt64Optional", AttributeType::String, AttributeType::Integer64, QStringLiteral("12"), true,
         qint64(5), qint64(5)}, // not copied: the new record's default stays
        {"stringToInt64Required", AttributeType::String, AttributeType::Integer64, QStringLiteral("12"), false,
         qint64(5), qint64(5)},
        {"dateToString", AttributeType::Date, AttributeType::String,
         QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC), true, {}, {}},
        {"binaryToBinary", AttributeType::Binary, AttributeType::Binary, QByteArray("\x01\x02", 2), true, {},
         QByteArray("\x01\x02", 2)},
        {"newRequired", AttributeType::Undefined, AttributeType::Double, {}, false, 2.5, 2.5},
        {"newOptional", AttributeType::Undefined, AttributeType::Double, {}, true, 2.5, 2.5},
    };
    auto source = ManagedObjectModel::create(QStringLiteral("old"));
    auto destination = ManagedObjectModel::create(QStringLiteral("new"));
    auto& from = source->addEntity(QStringLiteral("Thing"));
    auto& to = destination->addEntity(QStringLiteral("Thing"));
    QVariantMap values;
    for (const auto& r : rows) {
        const QString name = QString::fromLatin1(r.name);
        // Undefined marks an attribute that is new in the destination: the source model does not
        // get it and no value is stored for it.
        if (r.from != AttributeType::Undefined) {
            from.addAttribute(name, r.from);
            values.insert(name, r.stored);
        }
        auto& a = to.addAttribute(name, r.to);
        a.setOptional(r.optional);
        // An invalid variant means the row has no default. It is skipped, which keeps "no default"
        // apart from a default that happens to be empty.
        if (r.defaultValue.isValid())
            a.setDefaultValue(r.defaultValue);
    }
    finalized(source);
    finalized(destination);

    const MappingModel model = matchingEntitiesPropertiesMappingForSourceModel(*source, *destination);
    const EntityMapping* mapping = find(model, QStringLiteral("ThingToThing"));
    ASSERT_NE(mapping, nullptr);
    // Three rows are missing on purpose: stringToInt64Optional, dateToString and newOptional. They
    // have nothing to copy and are optional, so no mapping is needed. The required ones,
    // stringToInt64Required and newRequired, are listed because their mapping supplies the
    // default.
    EXPECT_EQ(namesOf(mapping->attributeMappings()),
              (QStringList{"int32ToDouble", "doubleToInt64", "boolToInt16", "floatToDecimal", "sameString",
                           "stringToInt64Required", "binaryToBinary", "newRequired"}));

    // This derives the mapping again from the same two models, so the list checked above describes
    // what is run here.
    const auto migrated = migrateOne(source, destination, QStringLiteral("Thing"), values, QStringLiteral("Thing"));
    ASSERT_NE(migrated, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows without a mapping are read too: newOptional still gives 2.5, which comes from the
        // default of the new record. For dateToString the invalid expected value matches a missing
        // one.
        EXPECT_EQ(migrated->primitiveValueForKey(QString::fromLatin1(r.name)), r.expected);
    }
}

TEST_F(NameMatchingMigration, ARelationshipMappingWithoutSourceRelationshipTakesWhatTheSourceItselfMade) {
    auto source = ManagedObjectModel::create(QStringLiteral("old"));
    source->addEntity(QStringLiteral("Song")).addAttribute(QStringLiteral("gain"), AttributeType::Float);
    finalized(source);
    auto destination = ManagedObjectModel::create(QStringLiteral("new"));
    auto& song = destination->addEntity(QStringLiteral("Song"));
    // The two relationships name each other as inverse, so song and params form a pair that can be
    // followed from both sides.
    song.addRelationship(QStringLiteral("params"), QStringLiteral("Params"), false).setInverse(QStringLiteral("song"));
    auto& params = destination->addEntity(QStringLiteral("Params"));
    // A default that differs from the migrated gain of 0.25, so the last check can tell a copied
    // value from an untouched one.
    params.addAttribute(QStringLiteral("fileGain"), AttributeType::Float).setDefaultValue(1.0);
    params.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("params"));
    finalized(destination);

    // The song's gain moves into a record made from the song.
    MappingModel mapping = matchingEntitiesPropertiesMappingForSourceModel(*source, *destination);
    // Song and Params share no property name, so matching cannot carry the gain over; it has to be
    // added by hand below.
    EntityMapping fromSong = matchingPropertiesMappingForSourceEntity(source->entity(QStringLiteral("Song")),
                                                                      destination->entity(QStringLiteral("Params")));
    // The relationship mapping added further down finds these records by this name, so the two
    // must agree.
    EXPECT_EQ(fromSong.name(), QStringLiteral("SongToParams"));
    // The destination property comes first and the source property second: "fileGain" is filled
    // from "gain".
    fromSong.attributeMappings().append(propertyMappingForProperty(QStringLiteral("fileGain"), QStringLiteral("gain")));
    mapping.entityMappings().append(fromSong);
    // The empty third argument says there is no source relationship to follow, so the lookup uses
    // the song itself: its "params" becomes what "SongToParams" made from that same song. That
    // mapping stands after "SongToSong" in the list, and the song must still find its record.
    for (auto& m : mapping.entityMappings())
        if (m.name() == QStringLiteral("SongToSong"))
            m.relationshipMappings().append(
                propertyMappingForRelationship(QStringLiteral("params"), QStringLiteral("SongToParams"), {}));
    // The add mapping of Params makes nothing: it has no source.
    for (const qreal gain : {0.25, -1.0}) {
        SCOPED_TRACE(gain);
        // Both rounds use the same paths. With the old file left in place, the second round would
        // add another song to it and the check for a single song would fail. In the first round
        // there is nothing to remove, and the result is ignored.
        QFile::remove(sourcePath);
        QFile::remove(destinationPath);
        {
            // The round is written out here because migrateOne would derive its own mapping and
            // lose the additions made above.
            auto coordinator = std::make_shared<PersistentStoreCoordinator>(source);
            ASSERT_NE(coordinator->addPersistentStore(sourcePath, {}), nullptr);
            auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
            context->setPersistentStoreCoordinator(coordinator);
            auto record = context->insertNewObject(QStringLiteral("Song"));
            // A negative number is this loop's mark for a song that never had a gain: the value is
            // left unset, not stored as -1.
            if (gain >= 0)
                record->setValueForKey(gain, QStringLiteral("gain"));
            ASSERT_TRUE(context->save());
        }
        CVNMigrationManager manager(source, destination);
        StoreError error;
        ASSERT_TRUE(manager.migrateStore(sourcePath, {}, mapping, destinationPath, {}, &error))
            << error.description().toStdString();
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(destination);
        ASSERT_NE(coordinator->addPersistentStore(destinationPath, {}), nullptr);
        auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        context->setRetainsRegisteredObjects(true);
        const auto songs = context->executeFetchRequest(FetchRequest(QStringLiteral("Song")));
        ASSERT_TRUE(songs && songs->size() == 1);
        // One record, made from the song; a second would mean that the add mapping had made one
        // too. A failed count turns into -1 and so cannot pass.
        EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Params"))).value_or(-1), 1);
        // The variant holds a pointer to the base type, so it is cast down to a record. An empty
        // relationship gives null here and stops at the next check.
        const auto made = songs->first()->primitiveValueForKey(QStringLiteral("params")).value<ObjectPtr>();
        const auto record = std::dynamic_pointer_cast<ManagedObject>(made);
        ASSERT_NE(record, nullptr);
        // Without an old gain the new record reads as a new one would: the default.
        EXPECT_DOUBLE_EQ(record->primitiveValueForKey(QStringLiteral("fileGain")).toDouble(), gain >= 0 ? gain : 1.0);
    }
}
