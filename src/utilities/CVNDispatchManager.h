#pragma once

#include "platform/foundation/DispatchQueue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <mutex>

// The process-wide registry of named serial queues. The main queue is registered under
// "com.corvanetech.dispatchManager.main" and is never removed. Suspension is not counted: any number of
// suspends is undone by one resume.
class CVNDispatchManager {
public:
    using Queue = std::shared_ptr<platform::DispatchQueue>;
    using Block = platform::DispatchQueue::Block;

    static inline const QString kMainQueueKey = QStringLiteral("com.corvanetech.dispatchManager.main");

    static CVNDispatchManager& sharedCVNDispatchManager();
    ~CVNDispatchManager();

    Queue newQueueForKey(const QString& key);
    Queue queueForKey(const QString& key);
    void removeQueueForKey(const QString& key);
    QStringList queueKeys();

    void dispatchAsyncOnQueueForKey(const QString& key, Block block);
    void dispatchSyncOnQueueForKey(const QString& key, const Block& block);
    void dispatchAsyncOnMainQueue(Block block);
    void dispatchSyncOnMainQueue(const Block& block);

    void suspendQueueForKey(const QString& key);
    void resumeQueueForKey(const QString& key);
    // These two take no lock of their own; callers hold it or accept the race.
    bool isSuspendedQueueWithKey(const QString& key) const;
    void setQueueWithKey(const QString& key, bool suspended);

    static quintptr queueAsValue(const Queue& queue) { return quintptr(queue.get()); }

private:
    CVNDispatchManager();
    static QString suspendKey(const QString& key) { return key + QStringLiteral("_suspend"); }

    std::mutex lock;
    // Queues by key; the same map keeps each key's suspension flag under "<key>_suspend".
    QHash<QString, QVariant> dispatchQueueDictionary;
    QHash<quintptr, QString> reverseDispatchQueueDictionary;
    QHash<QString, Queue> m_queues;
};
