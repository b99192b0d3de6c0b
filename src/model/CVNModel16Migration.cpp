/*
 * Supplies the custom steps of a store migration and builds the older models that describe the
 * stores it starts from. The policies let the base class copy first and then fill what the copy
 * left empty: a mark's type, absent parameter sets and equalizer records, and the configuration's
 * song list. The older models are derived from the current one by leaving out, adding and
 * retyping, so a change to the current model also appears in them unless it is listed among the
 * differences here. registerPolicies has to run before a mapping looks up one of the policies by
 * name.
 */
#include "model/CVNModel16Migration.h"

#include "model/CVNPlaybackParams.h"
#include "model/CVNTessalineModel.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QSet>

using namespace platform;

namespace {

const QString kSong = QStringLiteral("CVNMediaItemLocalData");
const QString kMark = QStringLiteral("CVNAudioMark");
const QString kConfig = QStringLiteral("CVNConfigData");
const QString kEqualizer = QStringLiteral("CVNEqualizerData");
const QString kParams = QStringLiteral("CVNPlaybackParams");

// Copies one entity of a finalized model into another model, leaving out the named relationships and giving
// the named attributes another type.
EntityDescription& copyEntity(ManagedObjectModel& into, const EntityDescription& from,
                              const QSet<QString>& dropRelationships, const QHash<QString, AttributeType>& retyped) {
    // The copy makes plain ManagedObject records, so reading an old store does not run the setters
    // of the current record classes.
    EntityDescription& e = into.addEntity(from.name());
    e.setFactory([] { return std::make_shared<ManagedObject>(); });
    // Retyping goes by attribute name alone, whatever the entity: a name found in retyped takes
    // the type given there, the others keep their own.
    for (const auto& a : from.attributes()) {
        AttributeDescription& copy = e.addAttribute(a->name(), retyped.value(a->name(), a->attributeType()));
        copy.setOptional(a->isOptional()).setTransient(a->isTransient());
        if (a->defaultValue().isValid())
            copy.setDefaultValue(a->defaultValue());
    }
    for (const auto& r : from.relationships()) {
        if (dropRelationships.contains(r->name()))
            continue;
        // Destination and inverse are carried over as names, so the entities they refer to may be
        // added later; they have to exist by the time the model is finalized.
        e.addRelationship(r->name(), r->destinationEntityName(), r->isToMany())
            .setInverse(r->inverseName())
            .setOrdered(r->isOrdered())
            .setOptional(r->isOptional())
            .setDeleteRule(r->deleteRule());
    }
    return e;
}

// Returns the newest record that this mapping has made from the source, or null if it has made
// none.
ManagedObjectPtr lastDestination(MigrationManager& manager, const EntityMapping& mapping,
                                 const ManagedObjectPtr& source) {
    const auto made = manager.destinationInstancesForEntityMappingNamed(mapping.name(), {source});
    return made.isEmpty() ? nullptr : made.back();
}

// An unset relationship yields a null pointer here, so absent and null both count as no record.
bool hasRecord(const ManagedObjectPtr& record, const QString& key) {
    return record->primitiveValueForKey(key).value<ObjectPtr>() != nullptr;
}

} // namespace

// ----- policies

bool CVNAudioMark16MigrationPolicy::createDestinationInstancesForSourceInstance(const ManagedObjectPtr& source,
                                                                                const EntityMapping& mapping,
                                                                                MigrationManager& manager,
                                                                                StoreError* error) {
    // The base class creates the mark and copies its attributes; the type can be judged only after
    // that, from the copied values.
    if (!EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error))
        return false;
    const auto mark = lastDestination(manager, mapping, source);
    if (!mark)
        return false;
    // A missing type converts to 0 and so is treated like an undefined one. With a loopTime
    // present the mark becomes 1 (loop), without one 2 (position); a type that is already set,
    // such as 3 (skip), is kept.
    if (mark->primitiveValueForKey(QStringLiteral("audioMarkType")).toLongLong() == 0) {
        const bool loop = !isNilOrNull(mark->primitiveValueForKey(QStringLiteral("loopTime")));
        mark->setPrimitiveValueForKey(qint64(loop ? 1 : 2), QStringLiteral("audioMarkType"));
    }
    return true;
}

bool CVNAudioMark16MigrationPolicy::createRelationshipsForDestinationInstance(const ManagedObjectPtr& destination,
                                                                              const EntityMapping& mapping,
                                                                              MigrationManager& manager,
                                                                              StoreError* error) {
    // A null destination counts as failure here, since there would be no mark to attach a
    // parameter set to.
    if (!EntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error) ||
        !destination)
        return false;
    const QString key = QStringLiteral("changePlaybackParams");
    // A set that the base class has already connected is kept. Otherwise a new one is made in the
    // destination context, filled with the default values by createInContext.
    if (!hasRecord(destination, key))
        if (auto params = CVNPlaybackParams::createInContext(manager.destinationContext()))
            destination->setValueForKey(QVariant::fromValue(ObjectPtr(params)), key);
    // Checking the relationship again covers both a failed insert and a set that did not attach:
    // each mark must leave this step with its parameter set.
    return hasRecord(destination, key);
}

bool CVNMediaItemLocalData16MigrationPolicy::createRelationshipsForDestinationInstance(
    const ManagedObjectPtr& destination, const EntityMapping& mapping, MigrationManager& manager, StoreError* error) {
    const bool ok =
        EntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error);
    // Unlike in the mark policy, a null destination is passed over here and the base class's
    // success is returned.
    if (!ok || !destination)
        return ok;
    const auto& context = manager.destinationContext();
    const QString morphcue = QStringLiteral("morphcueParams");
    // The set is inserted directly, so it keeps what the insert gives it and does not go through
    // the defaults loop of CVNPlaybackParams::createInContext.
    if (!hasRecord(destination, morphcue))
        destination->setValueForKey(QVariant::fromValue(ObjectPtr(context->insertNewObject(kParams))), morphcue);
    // The two equalizers are handled separately, so a song that already has one of them gets only
    // the other.
    for (const QString& key : {QStringLiteral("playbackEQ"), QStringLiteral("lineEQ")}) {
        if (hasRecord(destination, key))
            continue;
        auto eq = context->insertNewObject(kEqualizer);
        // An added equalizer starts bypassed, so the migration does not switch on filtering for a
        // song that had no such record.
        if (eq)
            eq->setValueForKey(true, QStringLiteral("bypass"));
        destination->setValueForKey(QVariant::fromValue(ObjectPtr(eq)), key);
    }
    // A failed insert stored a null record above, and this check turns that into a failed
    // migration step.
    return hasRecord(destination, morphcue) && hasRecord(destination, QStringLiteral("playbackEQ")) &&
           hasRecord(destination, QStringLiteral("lineEQ"));
}

bool CVNConfigData16MigrationPolicy::createRelationshipsForDestinationInstance(const ManagedObjectPtr& destination,
                                                                               const EntityMapping& mapping,
                                                                               MigrationManager& manager,
                                                                               StoreError* error) {
    if (!EntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error) ||
        !destination)
        return false;
    // From here on the error describes only the fetch below, not something left over from the base
    // class.
    if (error)
        *error = StoreError();
    // The songs are looked up in the destination context, so they need to have been created there
    // before this step runs. The request has no filter, which makes the list cover every song.
    FetchRequest request(kSong);
    StoreError fetchError;
    const auto songs = manager.destinationContext()->executeFetchRequest(request, &fetchError);
    // No result means that the fetch failed; an empty list of songs is a success and simply adds
    // nothing.
    if (!songs) {
        if (error)
            *error = fetchError;
        return false;
    }
    for (const auto& song : *songs)
        destination->addObject(QStringLiteral("mediaItems"), song); // an ordered set: present ones stay once
    return true;
}

// ----- earlier models

namespace CVNModel16Migration {

namespace {

// The current model without the entities, relationships and attributes named, plus the song's attributes given.
ManagedObjectModelPtr earlierModel(const QString& version, const QSet<QString>& droppedEntities,
                                   const QHash<QString, QSet<QString>>& droppedRelationships,
                                   const QList<std::pair<QString, AttributeType>>& songAttributes,
                                   const QHash<QString, AttributeType>& retyped) {
    const auto current = CVNTessalineModel::createCurrentModel();
    auto model = ManagedObjectModel::create(version);
    for (const auto& entity : current->entities()) {
        if (droppedEntities.contains(entity->name()))
            continue;
        // Relationships that lead to a dropped entity go as well, because their destination would
        // not exist in this model. They need no entry in droppedRelationships.
        QSet<QString> dropped = droppedRelationships.value(entity->name());
        for (const auto& r : entity->relationships())
            if (droppedEntities.contains(r->destinationEntityName()))
                dropped.insert(r->name());
        EntityDescription& copy = copyEntity(*model, *entity, dropped, retyped);
        // These attributes belong to the older song only, so they are added to the copy after the
        // shared ones.
        if (entity->name() == kSong)
            for (const auto& [name, type] : songAttributes)
                copy.addAttribute(name, type);
    }
    QString text;
    // A model that does not finalize means that the lists below no longer fit the current model.
    // The program stops here, because no old store could be opened with it.
    if (!model->finalize(&text))
        qFatal("Model %s does not finalize: %s", qPrintable(version), qPrintable(text));
    return model;
}

// These tables use kSong, kMark and the other names above. Objects at namespace scope are
// initialized from top to bottom within a file, so they have to stay below those names.
const QSet<QString> kEntitiesBefore16 = {kEqualizer, QStringLiteral("CVNAudioMarkLabel")};
// Needed for relationships whose destination entity still exists in version 15; a copied
// relationship would otherwise name an inverse that is absent.
const QHash<QString, QSet<QString>> kRelationshipsBefore16 = {
    {kSong, {QStringLiteral("morphcueParams")}},
    {kMark, {QStringLiteral("changePlaybackParams")}},
    {kParams, {QStringLiteral("audioMark"), QStringLiteral("morphcueMILD")}},
};
const QList<std::pair<QString, AttributeType>> kSongEqualizerAttributes = {
    {QStringLiteral("equalizerBypassed"), AttributeType::Boolean},
    {QStringLiteral("equalizerPresetMatches"), AttributeType::Boolean},
    {QStringLiteral("equalizerPresetBasis"), AttributeType::String},
};

} // namespace

ManagedObjectModelPtr createModel15() {
    return earlierModel(kModel15VersionIdentifier, kEntitiesBefore16, kRelationshipsBefore16,
                        kSongEqualizerAttributes, {});
}

// Starts from the same differences as version 15 and adds to them. Dropping the parameter sets
// also removes the relationships that lead to them, and the kParams entry of
// kRelationshipsBefore16 then has no effect.
ManagedObjectModelPtr createModel9() {
    QSet<QString> entities = kEntitiesBefore16;
    entities.insert(kParams);
    auto songAttributes = kSongEqualizerAttributes;
    songAttributes += {{QStringLiteral("audioFileGain"), AttributeType::Float},
                       {QStringLiteral("audioFilePan"), AttributeType::Float},
                       {QStringLiteral("tempo"), AttributeType::Float},
                       {QStringLiteral("pitch"), AttributeType::Float}};
    // These types apply to every entity that has an attribute of that name, not just to the song.
    const QHash<QString, AttributeType> retyped = {{QStringLiteral("trackNumber"), AttributeType::Integer32},
                                                   {QStringLiteral("bpm"), AttributeType::Integer32},
                                                   {QStringLiteral("audioMarkCount"), AttributeType::Integer32},
                                                   {QStringLiteral("sortedIndex"), AttributeType::Integer32},
                                                   {QStringLiteral("lastAccessedDay"), AttributeType::String}};
    return earlierModel(kModel9VersionIdentifier, entities, kRelationshipsBefore16, songAttributes, retyped);
}

std::vector<ManagedObjectModelPtr> earlierModels() {
    return {createModel15(), createModel9()};
}

// Parameter sets keep the factory of the current model, so the mark policy can still create them
// through CVNPlaybackParams.
ManagedObjectModelPtr createMigrationDestinationModel() {
    auto model = CVNTessalineModel::createCurrentModel();
    for (const auto& entity : model->entities())
        if (entity->name() == kSong || entity->name() == kMark || entity->name() == kConfig)
            entity->setFactory([] { return std::make_shared<ManagedObject>(); });
    return model;
}

// The strings are looked up by name and not checked by the compiler, so renaming a class here
// means changing the mappings too. Each lookup that calls the factory gets a policy of its own.
void registerPolicies() {
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNAudioMark16MigrationPolicy"),
                                               [] { return std::make_unique<CVNAudioMark16MigrationPolicy>(); });
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNMediaItemLocalData16MigrationPolicy"), [] {
        return std::make_unique<CVNMediaItemLocalData16MigrationPolicy>();
    });
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNConfigData16MigrationPolicy"),
                                               [] { return std::make_unique<CVNConfigData16MigrationPolicy>(); });
}

} // namespace CVNModel16Migration
