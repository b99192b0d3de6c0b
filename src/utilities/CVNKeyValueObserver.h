#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Object.h"

#include <QStringList>
#include <atomic>
#include <functional>

// Where an observation's callback runs.
enum CVNKeyValueObserverBlockMethod : int32_t {
    CVNKeyValueObserverBlockMethodCurrentThread = 0, // at once, on the reporting thread
    CVNKeyValueObserverBlockMethodMainAsync = 1,     // at once on the main thread, else queued on the main queue
    CVNKeyValueObserverBlockMethodMainSync = 2,      // at once on the main thread, else run on it while waiting
    CVNKeyValueObserverBlockMethodQueueAsync = 3,    // always queued on the observation's queue (main by default)
};

// One block-based observation of one object for one or more key paths. The observed object and the observer
// are held weakly; reports are dropped once either is gone, and queued deliveries re-check that when they run.
// Registering goes through the record rules (cvnAddObserver), so observations of records register inside their
// context. Releasing a registered observation unregisters it.
class CVNKeyValueObserver : public platform::Object {
    VELLORA_OBJECT(CVNKeyValueObserver)
public:
    using Block = std::function<void(const platform::ObjectPtr& observer, const QString& keyPath,
                                     const platform::ObjectPtr& object, const platform::KeyValueChange& change)>;
    using Ptr = std::shared_ptr<CVNKeyValueObserver>;
    using QueuePtr = std::shared_ptr<platform::DispatchQueue>;

    // Null unless object, observer and block are given and there is at least one key path. Not registered.
    static Ptr initWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                              const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                              const QueuePtr& blockQueue, Block block);

    static Ptr kvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                             const QString& keyPath, uint64_t options, Block block);
    static Ptr kvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                             const QString& keyPath, uint64_t options, int32_t blockMethod, const QueuePtr& blockQueue,
                             Block block);
    static Ptr kvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                             const QStringList& keyPaths, uint64_t options, Block block);
    static Ptr kvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                             const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                             const QueuePtr& blockQueue, Block block);

    // The same, registered.
    static Ptr addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                const QString& keyPath, uint64_t options, Block block);
    static Ptr addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                const QString& keyPath, uint64_t options, int32_t blockMethod,
                                const QueuePtr& blockQueue, Block block);
    static Ptr addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                const QStringList& keyPaths, uint64_t options, Block block);
    static Ptr addKvoWithObject(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                                const QStringList& keyPaths, uint64_t options, int32_t blockMethod,
                                const QueuePtr& blockQueue, Block block);

    ~CVNKeyValueObserver() override;

    void addObservation();
    void removeObservation();

    void observeValueForKeyPath(const QString& keyPath, platform::Object* object,
                                const platform::KeyValueChange& change, void* context) override;
    void observationForKeyPath(const QString& keyPath, platform::Object* object, const platform::KeyValueChange& change);

    platform::ObjectPtr object() const { return m_object.lock(); }
    // The observed object's address, kept for filing after the object is gone.
    const platform::Object* objectId() const { return m_objectId; }
    platform::ObjectPtr weakObserver() const { return m_weakObserver.lock(); }
    // The observer without ownership, for identity only.
    const platform::Object* observer() const { return m_observer; }
    const QStringList& keyPaths() const { return m_keyPaths; }
    uint64_t options() const { return m_options; }
    int32_t blockMethod() const { return m_blockMethod; }
    QueuePtr blockQueue() const;
    const Block& block() const { return m_block; }
    void* context() const { return const_cast<CVNKeyValueObserver*>(this); }
    bool addedObserver() const { return m_addedObserver; }
    bool disabled() const { return m_disabled; }

    QString description() const override;

    CVNKeyValueObserver(const platform::ObjectPtr& object, const platform::ObjectPtr& observer,
                        const QStringList& keyPaths, uint64_t options, int32_t blockMethod, QueuePtr blockQueue,
                        Block block);

private:
    void queueDelivery(const QueuePtr& queue, const QString& keyPath, const platform::KeyValueChange& change);
    void unregisterAll(platform::Object& object);

    platform::WeakObjectPtr m_object;
    const platform::Object* m_objectId;
    platform::WeakObjectPtr m_weakObserver;
    const platform::Object* m_observer;
    QStringList m_keyPaths;
    uint64_t m_options;
    int32_t m_blockMethod;
    mutable std::mutex m_queueMutex;
    QueuePtr m_blockQueue;
    Block m_block;
    std::atomic<bool> m_addedObserver{false};
    std::atomic<bool> m_disabled{false};
};
