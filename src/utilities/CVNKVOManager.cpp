/*
 * Keeps observations in two lists guarded by one lock: a flat one of everything registered, and
 * one filed by the observed object's address for lookups. Removal takes an observation out of
 * both, and whoever takes it out of the flat list is the one that stops it. Observations are
 * started and stopped after the lock is released, so their code does not run inside it. Destroying
 * the manager stops whatever is left.
 */
#include "utilities/CVNKVOManager.h"

#include <algorithm>

namespace {
// The caller must hold the lock. Removing the first match is enough because an observation is
// filed once per list, and the result tells the caller whether it was the one to remove it.
bool eraseFrom(std::vector<CVNKVOManager::Kvo>& set, const CVNKVOManager::Kvo& kvo) {
    auto it = std::find(set.begin(), set.end(), kvo);
    if (it == set.end())
        return false;
    set.erase(it);
    return true;
}
} // namespace

std::shared_ptr<CVNKVOManager> CVNKVOManager::kvoManager() { return std::make_shared<CVNKVOManager>(); }

CVNKVOManager::~CVNKVOManager() { removeAllKvos(); }

void CVNKVOManager::addKvo(const Kvo& kvo) {
    if (!kvo)
        return;
    {
        std::lock_guard guard(lock);
        KvoSet& set = objects[kvo->objectId()];
        // Both lists are checked, so handing in the same observation twice leaves one entry in
        // each.
        if (std::find(set.begin(), set.end(), kvo) == set.end())
            set.push_back(kvo);
        if (std::find(kvos.begin(), kvos.end(), kvo) == kvos.end())
            kvos.push_back(kvo);
    }
    kvo->addObservation();
}

void CVNKVOManager::addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                     const QString& keyPath, uint64_t options, Block block) {
    // A null result from the factory is dropped by addKvo, as in the other overloads.
    addKvo(CVNKeyValueObserver::kvoWithObject(object, observer, keyPath, options, std::move(block)));
}

void CVNKVOManager::addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                     const QString& keyPath, uint64_t options, int32_t blockMethod,
                                     const QueuePtr& blockQueue, Block block) {
    addKvo(CVNKeyValueObserver::kvoWithObject(object, observer, keyPath, options, blockMethod, blockQueue,
                                              std::move(block)));
}

void CVNKVOManager::addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                     const QStringList& keyPaths, uint64_t options, Block block) {
    addKvo(CVNKeyValueObserver::kvoWithObject(object, observer, keyPaths, options, std::move(block)));
}

void CVNKVOManager::addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                     const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                                     const QueuePtr& blockQueue, Block block) {
    addKvo(CVNKeyValueObserver::kvoWithObject(object, observer, keyPaths, options, blockMethod, blockQueue,
                                              std::move(block)));
}

void CVNKVOManager::removeKvo(const Kvo& kvo) {
    if (!kvo)
        return;
    {
        std::lock_guard guard(lock);
        // The observed object may be gone; the observation keeps the address it was filed under.
        auto it = objects.find(kvo->objectId());
        // The entry goes with its last observation, so the map holds no address without
        // observations.
        if (it != objects.end() && eraseFrom(it.value(), kvo) && it.value().empty())
            objects.erase(it);
    }
    bool wasThere = false;
    {
        std::lock_guard guard(lock);
        wasThere = eraseFrom(kvos, kvo);
    }
    // When two threads remove the same observation, only one finds it in the flat list, so
    // removeObservation is called once.
    if (wasThere)
        kvo->removeObservation();
}

void CVNKVOManager::removeAllKvosForObject(const platform::Object* object) {
    KvoSet set;
    {
        std::lock_guard guard(lock);
        // The pointer serves as a key and is not dereferenced. An unknown object yields an empty
        // set and the loop does nothing.
        set = objects.take(object);
    }
    for (const Kvo& kvo : set) {
        bool wasThere = false;
        {
            std::lock_guard guard(lock);
            wasThere = eraseFrom(kvos, kvo);
        }
        if (wasThere)
            kvo->removeObservation();
    }
}

// An observation covers several key paths and is replaced rather than edited: removing "b" from
// one on "a", "b" and "c" stops it and starts a new one on "a" and "c" with the same options,
// queue and block. Observations that share no key path with the request are left alone.
void CVNKVOManager::removeKvosForObject(const platform::Object* object, const QStringList& keyPaths) {
    if (!object || keyPaths.isEmpty())
        return;
    // Changes are collected first and applied after the loop, since altering the set while walking
    // it would invalidate the iteration.
    KvoSet stopping;
    KvoSet replacements;
    {
        std::lock_guard guard(lock);
        auto it = objects.find(object);
        if (it == objects.end())
            return;
        for (const Kvo& kvo : it.value()) {
            QStringList remaining;
            bool meets = false;
            for (const QString& k : kvo->keyPaths()) {
                if (keyPaths.contains(k))
                    meets = true;
                else
                    remaining.append(k);
            }
            if (!meets)
                continue;
            stopping.push_back(kvo);
            if (remaining.isEmpty())
                continue;
            const platform::ObjectPtr observed = kvo->object();
            const platform::ObjectPtr observer = kvo->weakObserver();
            // With either end gone there is nothing to rebuild from, so the remaining key paths
            // end with the old observation.
            if (!observed || !observer)
                continue;
            if (Kvo replacement = CVNKeyValueObserver::initWithObject(observed, observer, remaining, kvo->options(),
                                                                      kvo->blockMethod(), kvo->blockQueue(),
                                                                      kvo->block()))
                replacements.push_back(replacement);
        }
        // These stay in the flat list for now; the loop after the lock removes them there and so
        // decides who stops each one.
        for (const Kvo& kvo : stopping)
            eraseFrom(it.value(), kvo);
        for (const Kvo& kvo : replacements) {
            it.value().push_back(kvo);
            kvos.push_back(kvo);
        }
        if (it.value().empty())
            objects.erase(it);
    }
    for (const Kvo& kvo : stopping) {
        bool wasThere = false;
        {
            std::lock_guard guard(lock);
            wasThere = eraseFrom(kvos, kvo);
        }
        if (wasThere)
            kvo->removeObservation();
    }
    // Started only after the old ones are stopped, so that a remaining key path is not observed by
    // both at once.
    for (const Kvo& kvo : replacements)
        kvo->addObservation();
}

void CVNKVOManager::removeKvoForObject(const platform::Object* object, const QString& keyPath) {
    if (!keyPath.isEmpty())
        removeKvosForObject(object, QStringList{keyPath});
}

void CVNKVOManager::removeAllKvos() {
    KvoSet all;
    {
        std::lock_guard guard(lock);
        // Emptying the flat list in one step means a removal running at the same time finds
        // nothing left to stop, while the local copy keeps the observations for the loop below.
        all.swap(kvos);
        objects.clear();
    }
    for (const Kvo& kvo : all)
        kvo->removeObservation();
}

// Counts observations, not key paths: one that covers three key paths counts as 1.
size_t CVNKVOManager::count() const {
    std::lock_guard guard(lock);
    return kvos.size();
}

QString CVNKVOManager::description() const {
    std::lock_guard guard(lock);
    QStringList objectTexts;
    // Prints the addresses without following them, as an observed object may already be gone.
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        objectTexts.append(QStringLiteral("0x%1").arg(quintptr(it.key()), 0, 16));
    QStringList kvoTexts;
    for (const Kvo& kvo : kvos)
        kvoTexts.append(kvo->description());
    // The two joined texts go in through a single arg call, so a "%3" inside the first is not
    // taken for a placeholder.
    return QStringLiteral("kvoManager 0x%1 : objects: (%2)  kvos: (%3)")
        .arg(quintptr(this), 0, 16)
        .arg(objectTexts.join(QStringLiteral(", ")), kvoTexts.join(QStringLiteral(", ")));
}
