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

// Copies one entity of a finalized model into another model, leaving out the named relationships.
EntityDescription& copyEntity(ManagedObjectModel& into, const EntityDescription& from,
                              const QSet<QString>& dropRelationships) {
    EntityDescription& e = into.addEntity(from.name());
    e.setFactory([] { return std::make_shared<ManagedObject>(); });
    for (const auto& a : from.attributes()) {
        AttributeDescription& copy = e.addAttribute(a->name(), a->attributeType());
        copy.setOptional(a->isOptional()).setTransient(a->isTransient());
        if (a->defaultValue().isValid())
            copy.setDefaultValue(a->defaultValue());
    }
    for (const auto& r : from.relationships()) {
        if (dropRelationships.contains(r->name()))
            continue;
        e.addRelationship(r->name(), r->destinationEntityName(), r->isToMany())
            .setInverse(r->inverseName())
            .setOrdered(r->isOrdered())
            .setOptional(r->isOptional())
            .setDeleteRule(r->deleteRule());
    }
    return e;
}

ManagedObjectPtr lastDestination(MigrationManager& manager, const EntityMapping& mapping,
                                 const ManagedObjectPtr& source) {
    const auto made = manager.destinationInstancesForEntityMappingNamed(mapping.name(), {source});
    return made.isEmpty() ? nullptr : made.back();
}

bool hasRecord(const ManagedObjectPtr& record, const QString& key) {
    return record->primitiveValueForKey(key).value<ObjectPtr>() != nullptr;
}

} // namespace

// ----- policies

bool CVNAudioMark16MigrationPolicy::createDestinationInstancesForSourceInstance(const ManagedObjectPtr& source,
                                                                                const EntityMapping& mapping,
                                                                                MigrationManager& manager,
                                                                                StoreError* error) {
    if (!EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error))
        return false;
    const auto mark = lastDestination(manager, mapping, source);
    if (!mark)
        return false;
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
    if (!EntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error) ||
        !destination)
        return false;
    const QString key = QStringLiteral("changePlaybackParams");
    if (!hasRecord(destination, key))
        if (auto params = CVNPlaybackParams::createInContext(manager.destinationContext()))
            destination->setValueForKey(QVariant::fromValue(ObjectPtr(params)), key);
    return hasRecord(destination, key);
}

bool CVNMediaItemLocalData16MigrationPolicy::createRelationshipsForDestinationInstance(
    const ManagedObjectPtr& destination, const EntityMapping& mapping, MigrationManager& manager, StoreError* error) {
    const bool ok =
        EntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error);
    if (!ok || !destination)
        return ok;
    const auto& context = manager.destinationContext();
    const QString morphcue = QStringLiteral("morphcueParams");
    if (!hasRecord(destination, morphcue))
        destination->setValueForKey(QVariant::fromValue(ObjectPtr(context->insertNewObject(kParams))), morphcue);
    for (const QString& key : {QStringLiteral("playbackEQ"), QStringLiteral("lineEQ")}) {
        if (hasRecord(destination, key))
            continue;
        auto eq = context->insertNewObject(kEqualizer);
        if (eq)
            eq->setValueForKey(true, QStringLiteral("bypass"));
        destination->setValueForKey(QVariant::fromValue(ObjectPtr(eq)), key);
    }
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
    if (error)
        *error = StoreError();
    FetchRequest request(kSong);
    StoreError fetchError;
    const auto songs = manager.destinationContext()->executeFetchRequest(request, &fetchError);
    if (!songs) {
        if (error)
            *error = fetchError;
        return false;
    }
    for (const auto& song : *songs)
        destination->addObject(QStringLiteral("mediaItems"), song); // an ordered set: present ones stay once
    return true;
}

// ----- models and mapping

namespace CVNModel16Migration {

ManagedObjectModelPtr createModel15() {
    const auto current = CVNTessalineModel::createCurrentModel();
    auto model = ManagedObjectModel::create(kModel15VersionIdentifier);
    const QHash<QString, QSet<QString>> dropped = {
        {kSong, {QStringLiteral("morphcueParams"), QStringLiteral("playbackEQ"), QStringLiteral("lineEQ")}},
        {kMark, {QStringLiteral("changePlaybackParams")}},
        {kParams, {QStringLiteral("audioMark"), QStringLiteral("morphcueMILD")}},
        {kEqualizer, {QStringLiteral("mildForPlaybackEQ"), QStringLiteral("mildForLineEQ")}},
    };
    for (const auto& entity : current->entities()) {
        EntityDescription& copy = copyEntity(*model, *entity, dropped.value(entity->name()));
        if (entity->name() != kSong)
            continue;
        // The music equalizer's switch and preset were kept on the song.
        copy.addAttribute(QStringLiteral("equalizerBypassed"), AttributeType::Boolean);
        copy.addAttribute(QStringLiteral("equalizerPresetBasis"), AttributeType::String);
    }
    QString text;
    if (!model->finalize(&text))
        qFatal("Model 15 does not finalize: %s", qPrintable(text));
    return model;
}

ManagedObjectModelPtr createMigrationDestinationModel() {
    auto model = CVNTessalineModel::createCurrentModel();
    for (const auto& entity : model->entities())
        if (entity->name() == kSong || entity->name() == kMark || entity->name() == kConfig)
            entity->setFactory([] { return std::make_shared<ManagedObject>(); });
    return model;
}

MappingModel createMappingModel(const ManagedObjectModel& source, const ManagedObjectModel& destination) {
    MappingModel mapping;
    const QHash<QString, QString> policies = {{kMark, QStringLiteral("CVNAudioMark16MigrationPolicy")},
                                              {kSong, QStringLiteral("CVNMediaItemLocalData16MigrationPolicy")},
                                              {kConfig, QStringLiteral("CVNConfigData16MigrationPolicy")}};
    for (const auto& to : destination.entities()) {
        const EntityDescription* from = source.entity(to->name());
        if (!from)
            continue;
        EntityMapping m;
        m.setName(to->name());
        m.setMappingType(EntityMappingType::Transform);
        m.setSourceEntityName(from->name());
        m.setDestinationEntityName(to->name());
        m.setSourceFetch(from->name(), {});
        for (const auto& a : to->attributes())
            if (!a->isTransient() && from->attribute(a->name()))
                m.attributeMappings().append(PropertyMapping::fromSourceKey(a->name(), a->name()));
        for (const auto& r : to->relationships())
            if (const auto* old = from->relationship(r->name());
                old && old->destinationEntityName() == r->destinationEntityName())
                m.relationshipMappings().append(
                    PropertyMapping::relationship(r->name(), r->destinationEntityName(), r->name()));
        if (to->name() == kSong)
            m.relationshipMappings().append(
                PropertyMapping::relationship(QStringLiteral("playbackEQ"), kEqualizerFromSongMapping, {}));
        m.setEntityMigrationPolicyClassName(policies.value(to->name()));
        mapping.entityMappings().append(std::move(m));
    }
    // A song that kept an equalizer setting gets a record of it.
    EntityMapping eq;
    eq.setName(kEqualizerFromSongMapping);
    eq.setMappingType(EntityMappingType::Custom);
    eq.setSourceEntityName(kSong);
    eq.setDestinationEntityName(kEqualizer);
    eq.setSourceFetch(kSong, QStringLiteral("equalizerBypassed != nil OR equalizerPresetBasis != nil"));
    eq.attributeMappings().append(
        PropertyMapping::fromSourceKey(QStringLiteral("bypass"), QStringLiteral("equalizerBypassed")));
    eq.attributeMappings().append(
        PropertyMapping::fromSourceKey(QStringLiteral("presetBasis"), QStringLiteral("equalizerPresetBasis")));
    mapping.entityMappings().append(std::move(eq));
    return mapping;
}

void registerPolicies() {
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNAudioMark16MigrationPolicy"),
                                               [] { return std::make_unique<CVNAudioMark16MigrationPolicy>(); });
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNMediaItemLocalData16MigrationPolicy"), [] {
        return std::make_unique<CVNMediaItemLocalData16MigrationPolicy>();
    });
    EntityMigrationPolicy::registerPolicyClass(QStringLiteral("CVNConfigData16MigrationPolicy"),
                                               [] { return std::make_unique<CVNConfigData16MigrationPolicy>(); });
}

bool migrateStore(const QString& sourcePath, const QString& destinationPath, StoreError* error) {
    registerPolicies();
    const auto source = createModel15();
    const auto destination = createMigrationDestinationModel();
    const MappingModel mapping = createMappingModel(*source, *destination);
    MigrationManager manager(source, destination);
    return manager.migrateStore(sourcePath, {}, mapping, destinationPath, {}, error);
}

} // namespace CVNModel16Migration
