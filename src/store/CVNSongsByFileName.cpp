/*
 * Answers song look-ups by file name from a hash of names to primary keys instead of scanning the
 * songs. A look-up builds the hash when it is missing, copies the candidate keys out under the
 * lock, then wakes and tests those records with the lock released. An observer of context saves
 * feeds the same shared state: songs saved by the served context are added, while a song saved by
 * another context on the same coordinator discards the hash, so the next look-up builds it again.
 */
#include "store/CVNSongsByFileName.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <algorithm>
#include <unordered_set>

namespace {

const QString kByNameCachedKey = QStringLiteral("cachedAudioDataURL");
const QString kByNameAssetKey = QStringLiteral("assetURL");

bool isSongRecord(const platform::ManagedObject& o) {
    return o.entityName() == CVNMediaItemLocalData::kEntityName;
}

} // namespace

// Shared by the index and its save observer. The mutex guards the other members, since a save may
// be announced while a look-up runs.
struct CVNSongsByFileName::State {
    std::mutex lock;
    // Weak, so that the index does not keep its context alive; once the context is gone the
    // observer ignores saves.
    std::weak_ptr<platform::ManagedObjectContext> context;
    bool built = false;
    // Primary keys of the songs by file name: a library's worth of names costs little beside its records.
    QMultiHash<QString, qint64> byName;
    QString storeIdentifier;

    // Under the lock.
    void insert(const QString& url, qint64 pk) {
        const QString name = fileNameOf(url);
        // The cached and the asset URL of a song often end in the same name. Without this test its
        // key would be listed twice and the song would appear twice in a result.
        if (!byName.contains(name, pk))
            byName.insert(name, pk);
    }
    // Under the lock. Only the two URL columns of every song's stored row, read once as they are: no record is
    // made (a song that is fetched may change on waking, and 20,000 of them would all be saved again).
    bool build(const platform::ManagedObjectContext& of) {
        const auto& coordinator = of.persistentStoreCoordinator();
        platform::PersistentStore* store = coordinator ? coordinator->persistentStore() : nullptr;
        const platform::EntityDescription* entity =
            coordinator ? coordinator->managedObjectModel()->entity(CVNMediaItemLocalData::kEntityName) : nullptr;
        if (!store || !entity)
            return false;
        // Kept because a look-up needs it to turn a bare primary key back into an object ID of
        // this store.
        storeIdentifier = store->identifier();
        const QVector<int> columns{entity->attributeIndex(kByNameCachedKey), entity->attributeIndex(kByNameAssetKey)};
        built = store->forEachRow(
            *entity, columns,
            [this](qint64 pk, const QVector<QVariant>& urls) {
                for (const QVariant& url : urls)
                    if (!platform::isNilOrNull(url))
                        insert(url.toString(), pk);
            },
            nullptr);
        // A read that fails part way leaves some names out, and a look-up would then miss songs
        // without notice. Dropping them all makes the caller fall back to a plain fetch.
        if (!built)
            byName.clear();
        return built;
    }
    // Under the lock.
    void add(const platform::ManagedObject& song) {
        if (song.objectID().isTemporaryID())
            return; // unsaved: a look-up tests it among the context's changes
        for (const QString& key : {kByNameCachedKey, kByNameAssetKey}) {
            const QVariant url = song.primitiveValueForKey(key);
            if (!platform::isNilOrNull(url))
                insert(url.toString(), song.objectID().primaryKey());
        }
    }
};

CVNSongsByFileName::CVNSongsByFileName() : m_state(std::make_shared<State>()) {
    // The observer holds only a weak reference, so a save announced after the index is destroyed
    // finds no state and does nothing.
    std::weak_ptr<State> weak = m_state;
    m_saves = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ManagedObjectContextDidSaveNotification, nullptr, [weak](const platform::Notification& n) {
            const auto state = weak.lock();
            const auto saver = std::dynamic_pointer_cast<platform::ManagedObjectContext>(n.object);
            if (!state || !saver)
                return;
            std::lock_guard guard(state->lock);
            const auto context = state->context.lock();
            // Before the first build there is nothing to keep up to date, because the build reads
            // the stored rows itself. Saves that go through another coordinator do not concern
            // this store.
            if (!state->built || !context ||
                saver->persistentStoreCoordinator() != context->persistentStoreCoordinator())
                return;
            for (const QString& key : {platform::InsertedObjectsKey, platform::UpdatedObjectsKey})
                for (const QVariant& v : n.userInfo.value(key).toList()) {
                    const auto o = std::dynamic_pointer_cast<platform::ManagedObject>(v.value<platform::ObjectPtr>());
                    if (!o || !isSongRecord(*o))
                        continue;
                    if (saver != context) {
                        // Another context's records are not ours to read here: made again on next use.
                        state->built = false;
                        state->byName.clear();
                        return;
                    }
                    state->add(*o);
                }
        });
}

CVNSongsByFileName::~CVNSongsByFileName() = default;

QString CVNSongsByFileName::fileNameOf(const QString& url) {
    return url.section(QLatin1Char('/'), -1);
}

QList<platform::ManagedObjectPtr> CVNSongsByFileName::songsMatching(const ContextPtr& context, const QString& name,
                                                                    const platform::Predicate& predicate) {
    QList<qint64> candidates;
    QString storeIdentifier;
    {
        std::lock_guard guard(m_state->lock);
        // The hash serves one context at a time; a call with a different one starts it afresh.
        if (m_state->context.lock() != context) {
            m_state->context = context;
            m_state->built = false;
            m_state->byName.clear();
        }
        // When the hash cannot be built, the predicate alone decides through an ordinary fetch,
        // and a failed fetch counts as no songs.
        if (!m_state->built && !m_state->build(*context)) {
            platform::FetchRequest request(CVNMediaItemLocalData::kEntityName);
            request.setPredicate(predicate);
            return context->executeFetchRequest(request).value_or(QList<platform::ManagedObjectPtr>{});
        }
        candidates = m_state->byName.values(name);
        storeIdentifier = m_state->storeIdentifier;
    }
    // The hash gives its values in no useful order; sorting the keys yields the promised
    // primary-key order.
    std::sort(candidates.begin(), candidates.end());

    // As a fetch does: unsaved songs are tested with their current values, after the saved ones.
    QList<platform::ManagedObjectPtr> changed;
    std::unordered_set<const platform::ManagedObject*> changedSet;
    // The set lets in a song that stands in both lists only once.
    for (const auto& list : {context->insertedObjects(), context->updatedObjects()})
        for (const auto& o : list)
            if (isSongRecord(*o) && !o->isDeleted() && changedSet.insert(o.get()).second)
                changed.append(o);
    QList<platform::ManagedObjectPtr> results;
    for (const qint64 pk : std::as_const(candidates)) {
        const auto o = context->existingObjectWithID(
            platform::ManagedObjectID(CVNMediaItemLocalData::kEntityName, pk, storeIdentifier));
        // Changed songs are left out here because the loop below tests them; otherwise a saved
        // song with pending edits could be answered twice.
        if (o && !o->isDeleted() && !changedSet.count(o.get()) && predicate.evaluate(*o))
            results.append(o);
    }
    for (const auto& o : std::as_const(changed))
        if (predicate.evaluate(*o))
            results.append(o);
    return results;
}
