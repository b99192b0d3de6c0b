/*
 * Keeps named serial queues and hands blocks to them by key. Three tables change together under
 * one lock: queues by key, a value table with queue addresses and suspension flags, and keys by
 * queue address. Dispatching copies the shared queue pointer under the lock and releases the lock
 * before handing over the block, so a block may call the manager itself.
 */
#include "utilities/CVNDispatchManager.h"

#include "platform/foundation/Log.h"

CVNDispatchManager::CVNDispatchManager() {
    const Queue main = platform::DispatchQueue::main();
    dispatchQueueDictionary.insert(kMainQueueKey, queueAsValue(main));
    m_queues.insert(kMainQueueKey, main);
    reverseDispatchQueueDictionary.insert(queueAsValue(main), kMainQueueKey);
}

CVNDispatchManager::~CVNDispatchManager() {
    // queueKeys returns a copy, so entries can be removed during the walk. removeQueueForKey
    // returns early for the main key and for flag names that have no queue.
    for (const QString& key : queueKeys())
        removeQueueForKey(key);
}

CVNDispatchManager& CVNDispatchManager::sharedCVNDispatchManager() {
    static CVNDispatchManager* manager = new CVNDispatchManager; // lives until the process ends
    return *manager;
}

CVNDispatchManager::Queue CVNDispatchManager::newQueueForKey(const QString& key) {
    std::lock_guard guard(lock);
    if (Queue q = m_queues.value(key))
        return q;
    // The label is reduced to Latin-1 while the tables keep the full key, so two keys that end up
    // with the same label still name separate queues.
    Queue q = platform::DispatchQueue::createSerial(QString::fromLatin1(key.toLatin1()));
    m_queues.insert(key, q);
    dispatchQueueDictionary.insert(key, queueAsValue(q));
    reverseDispatchQueueDictionary.insert(queueAsValue(q), key);
    return q;
}

CVNDispatchManager::Queue CVNDispatchManager::queueForKey(const QString& key) {
    std::lock_guard guard(lock);
    return m_queues.value(key);
}

void CVNDispatchManager::removeQueueForKey(const QString& key) {
    Queue q;
    bool wasSuspended = false;
    {
        std::lock_guard guard(lock);
        // This reference outlives the table entries, so the queue still exists when it is resumed
        // after the lock is released.
        q = m_queues.value(key);
        if (!q || key == kMainQueueKey)
            return;
        m_queues.remove(key);
        dispatchQueueDictionary.remove(key);
        reverseDispatchQueueDictionary.remove(queueAsValue(q));
        // A removed queue must not leave a flag that would make a later queue of that key look suspended,
        // nor stay suspended with nobody left to resume it.
        wasSuspended = dispatchQueueDictionary.take(suspendKey(key)).toBool();
    }
    if (wasSuspended)
        q->resume();
}

QStringList CVNDispatchManager::queueKeys() {
    std::lock_guard guard(lock);
    return dispatchQueueDictionary.keys();
}

void CVNDispatchManager::dispatchAsyncOnQueueForKey(const QString& key, Block block) {
    if (Queue q = queueForKey(key))
        q->async(std::move(block));
    else
        CVNLogWarning(QStringLiteral("no queue for key %1").arg(key));
}

void CVNDispatchManager::dispatchSyncOnQueueForKey(const QString& key, const Block& block) {
    if (Queue q = queueForKey(key))
        q->sync(block);
    else
        CVNLogWarning(QStringLiteral("no queue for key %1").arg(key));
}

void CVNDispatchManager::dispatchAsyncOnMainQueue(Block block) { platform::DispatchQueue::main()->async(std::move(block)); }

void CVNDispatchManager::dispatchSyncOnMainQueue(const Block& block) { platform::DispatchQueue::main()->sync(block); }

void CVNDispatchManager::suspendQueueForKey(const QString& key) {
    // queueForKey takes the lock and lets it go before it is taken again below; std::mutex is not
    // recursive, so the two must not be nested.
    Queue q = queueForKey(key);
    if (!q)
        return;
    std::lock_guard guard(lock);
    if (!isSuspendedQueueWithKey(key)) {
        q->suspend();
        setQueueWithKey(key, true);
    }
}

void CVNDispatchManager::resumeQueueForKey(const QString& key) {
    Queue q = queueForKey(key);
    if (!q)
        return;
    std::lock_guard guard(lock);
    if (isSuspendedQueueWithKey(key)) {
        q->resume();
        // The flag stays in the table as false, so queueKeys goes on listing its "_suspend" name
        // until the queue is removed.
        setQueueWithKey(key, false);
    }
}

bool CVNDispatchManager::isSuspendedQueueWithKey(const QString& key) const {
    return dispatchQueueDictionary.value(suspendKey(key)).toBool();
}

void CVNDispatchManager::setQueueWithKey(const QString& key, bool suspended) {
    dispatchQueueDictionary.insert(suspendKey(key), suspended);
}
