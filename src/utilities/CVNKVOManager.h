#pragma once

#include "utilities/CVNKeyValueObserver.h"

#include <QHash>
#include <QSet>
#include <mutex>
#include <vector>

// The registry of one owner's observations, indexed by observed object. Its lock is never held while an
// observation registers, stops or runs its callback, so callbacks may use the same registry.
class CVNKVOManager {
public:
    using Kvo = CVNKeyValueObserver::Ptr;
    using Block = CVNKeyValueObserver::Block;
    using QueuePtr = CVNKeyValueObserver::QueuePtr;

    static std::shared_ptr<CVNKVOManager> kvoManager();
    CVNKVOManager() = default;
    ~CVNKVOManager();
    CVNKVOManager(const CVNKVOManager&) = delete;
    CVNKVOManager& operator=(const CVNKVOManager&) = delete;

    void addKvo(const Kvo& kvo);
    void addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                          const QString& keyPath, uint64_t options, Block block);
    void addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                          const QString& keyPath, uint64_t options, int32_t blockMethod, const QueuePtr& blockQueue,
                          Block block);
    void addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                          const QStringList& keyPaths, uint64_t options, Block block);
    void addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                          const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                          const QueuePtr& blockQueue, Block block);

    void removeKvo(const Kvo& kvo);
    void removeAllKvosForObject(const platform::Object* object);
    void removeKvosForObject(const platform::Object* object, const QStringList& keyPaths);
    void removeKvoForObject(const platform::Object* object, const QString& keyPath);
    void removeAllKvos();

    size_t count() const;
    QString description() const;

private:
    using KvoSet = std::vector<Kvo>;
    mutable std::mutex lock;
    KvoSet kvos;
    // Keyed by the observed object's address, taken when the observation was added.
    QHash<const platform::Object*, KvoSet> objects;
};
