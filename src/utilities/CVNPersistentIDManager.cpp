/*
 * Each domain name maps to a set of reserved identifiers, guarded by one mutex. Incoming values
 * are first normalised by signedPersistentID, so numbers and texts meet as the same signed key;
 * reserving inserts into the set and putting back removes from it. The bulk loaders reserve what
 * they can and report the rest to a callback with the mutex released, so that the callback can
 * call back into the registry.
 */
#include "utilities/CVNPersistentIDManager.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Object.h"
#include "utilities/CVNStringEnhancements.h"
#include "utilities/CVNUUID.h"

CVNPersistentIDManager& CVNPersistentIDManager::sharedPersistentIDManager() {
    // Never deleted, so code that runs during static destruction can still reach it.
    static CVNPersistentIDManager* manager = new CVNPersistentIDManager; // lives until the process ends
    return *manager;
}

CVNPersistentIDManager::PersistentID CVNPersistentIDManager::signedPersistentID(const QVariant& number) {
    if (platform::isNilOrNull(number))
        return std::nullopt;
    const int type = number.metaType().id();
    // Values above the signed maximum wrap to negative: 18446744073709551615 becomes -1, and
    // unsignedPersistentID turns -1 back into the same number.
    if (type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt)
        return qint64(number.toULongLong());
    // A text yields some identifier in every case, as the parser has no failure result; other
    // types give none when the conversion fails.
    if (type == QMetaType::QString)
        return persisentIDFromString(number.toString());
    bool ok = false;
    const qint64 v = number.toLongLong(&ok);
    return ok ? PersistentID(v) : std::nullopt;
}

std::optional<quint64> CVNPersistentIDManager::unsignedPersistentID(const QVariant& number) {
    const PersistentID v = signedPersistentID(number);
    return v ? std::optional<quint64>(quint64(*v)) : std::nullopt;
}

qint64 CVNPersistentIDManager::persisentIDFromString(const QString& text) { return CVNString::integerValue(text); }

bool CVNPersistentIDManager::persistentIDInUse(const QVariant& persistentID, const QString& domain) {
    const PersistentID pid = signedPersistentID(persistentID);
    if (!pid || domain.isNull())
        return false;
    std::lock_guard guard(lock);
    // A const lookup, so that asking about an unknown domain does not create it.
    auto it = pidDomains.constFind(domain);
    return it != pidDomains.constEnd() && it->contains(*pid);
}

CVNPersistentIDManager::PersistentID
CVNPersistentIDManager::getUniquePersitentIDForSuggestedPersistentID(const QVariant& suggested, const QString& domain) {
    if (domain.isNull())
        return std::nullopt;
    const PersistentID suggestion = signedPersistentID(suggested);
    // Held from the test to the insertion, so two threads cannot both be given the same
    // identifier.
    std::lock_guard guard(lock);
    // The subscript creates a missing domain, which is why the failure path below removes it again
    // if it is still empty.
    QSet<qint64>& ids = pidDomains[domain];
    if (suggestion && !ids.contains(*suggestion)) {
        ids.insert(*suggestion);
        return suggestion;
    }
    // Reached when the suggestion is absent or taken. The number of tries is bounded so that the
    // lock is not held forever.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const qint64 candidate = qint64(*CVNUUID::uuid().asNumber());
        if (!ids.contains(candidate)) {
            ids.insert(candidate);
            return candidate;
        }
    }
    CVNLogWarning(QStringLiteral("Could not generate a persistentID!"));
    if (ids.isEmpty())
        pidDomains.remove(domain);
    return std::nullopt;
}

void CVNPersistentIDManager::putPersistentID(const QVariant& persistentID, const QString& domain) {
    const PersistentID pid = signedPersistentID(persistentID);
    if (!pid || domain.isNull())
        return;
    std::lock_guard guard(lock);
    auto it = pidDomains.find(domain);
    if (it == pidDomains.end() || !it->remove(*pid))
        return;
    // Returning the last identifier drops the domain too, so hasDomain then answers false.
    if (it->isEmpty())
        pidDomains.erase(it);
}

void CVNPersistentIDManager::removeAllPersistentIDsInDomain(const QString& domain) {
    if (domain.isNull())
        return;
    std::lock_guard guard(lock);
    pidDomains.remove(domain);
}

void CVNPersistentIDManager::addPersistentIDs(const QVariantList& ids, const QString& domain,
                                              const std::function<void(qsizetype)>& alreadyUsed) {
    if (domain.isNull())
        return;
    QList<qsizetype> clashes;
    {
        std::lock_guard guard(lock);
        QSet<qint64>& reserved = pidDomains[domain]; // left in place even when nothing is reserved
        reserved.reserve(reserved.size() + ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const PersistentID pid = signedPersistentID(ids[i]);
            // Duplicates within the list clash as well: 5, 5, null on an empty domain reserves the
            // first 5 and reports indexes 1 and 2.
            if (pid && !reserved.contains(*pid))
                reserved.insert(*pid);
            else
                clashes.append(i);
        }
    }
    // Outside the lock: the callback takes identifiers of its own.
    if (alreadyUsed)
        for (qsizetype i : clashes)
            alreadyUsed(i);
}

void CVNPersistentIDManager::addPersistentIDsFromObjects(const QVariantList& objects, const QString& key,
                                                         const QString& domain, const AlreadyUsedBlock& alreadyUsedBlock) {
    if (domain.isNull())
        return;
    // The callback may change the caller's list while the lock is released; the copy keeps the
    // iteration on the original entries.
    const QVariantList copy = objects;
    std::unique_lock guard(lock);
    pidDomains[domain]; // a bulk load leaves the domain in place even when it reserves nothing
    for (const QVariant& object : copy) {
        QVariant value;
        if (object.canConvert<platform::ObjectPtr>() && object.value<platform::ObjectPtr>()) {
            // Key-value coding may run the object's own code: not under the lock.
            guard.unlock();
            value = object.value<platform::ObjectPtr>()->valueForKey(key);
            guard.lock();
        } else {
            value = object.toMap().value(key);
        }
        const PersistentID pid = signedPersistentID(value);
        // Looked up anew for each object, because a reference kept across an unlock could dangle
        // once another thread changes the hash.
        QSet<qint64>& ids = pidDomains[domain];
        if (pid && !ids.contains(*pid)) {
            ids.insert(*pid);
            continue;
        }
        if (alreadyUsedBlock) {
            guard.unlock();
            alreadyUsedBlock(object);
            guard.lock();
        }
    }
}

void CVNPersistentIDManager::setDefaultDomain(const QString& domain) {
    std::lock_guard guard(lock);
    // A null domain selects "pids", so after the first call the default can no longer be none.
    // Before that it is null and the default-domain overloads do nothing.
    m_defaultDomain = domain.isNull() ? QStringLiteral("pids") : domain;
}

QString CVNPersistentIDManager::defaultDomain() const {
    // The lock is released on return, before a default-domain overload calls the form that locks
    // again; std::mutex is not recursive, so nesting the two would deadlock.
    std::lock_guard guard(lock);
    return m_defaultDomain;
}

bool CVNPersistentIDManager::hasDomain(const QString& domain) {
    std::lock_guard guard(lock);
    return pidDomains.contains(domain);
}
