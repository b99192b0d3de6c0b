/*
 * Keeps a mutex-guarded list of observer entries and calls those that match a posted name and
 * sender. A post copies the matching entries under the lock and calls their blocks after releasing
 * it, so a block may itself post, add or remove observers. Because that copy can outlive a
 * removal, an entry also carries a flag that is tested again just before its block is called.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

struct NotificationCenter::Entry {
    QString name;
    const Object* sender = nullptr;
    WeakObjectPtr senderRef;
    std::shared_ptr<DispatchQueue> queue;
    Block block;
    std::atomic<bool> active{true};
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void remove(const std::shared_ptr<Entry>& entry) {
        // The flag is cleared before the lock is taken, so a post that has already copied this
        // entry can skip it even while another thread holds the list.
        entry->active = false;
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }
};

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter; // tokens may be released during exit
    return *center;
}

NotificationCenter::TokenPtr NotificationCenter::addObserver(const QString& name, const ObjectPtr& sender,
                                                             std::shared_ptr<DispatchQueue> queue, Block block) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender.get();
    entry->senderRef = sender;
    entry->queue = std::move(queue);
    entry->block = std::move(block);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->entries.push_back(entry);
    }
    auto token = std::shared_ptr<Token>(new Token);
    // Held weakly: a token that outlives its center finds no state and has nothing to erase.
    token->m_state = m_state;
    token->m_entry = entry;
    return token;
}

void NotificationCenter::removeObserver(const TokenPtr& token) {
    if (token)
        token->remove();
}

bool NotificationCenter::hasObservers(const QString& name, const Object* sender) const {
    std::lock_guard lock(m_state->mutex);
    return std::any_of(m_state->entries.cbegin(), m_state->entries.cend(), [&](const auto& e) {
        return (e->name.isEmpty() || e->name == name) && (!e->sender || e->sender == sender);
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& e : m_state->entries) {
            if (!e->name.isEmpty() && e->name != notification.name)
                continue;
            if (e->sender && e->sender != notification.object.get())
                continue;
            matching.push_back(e);
        }
    }
    for (const auto& e : matching) {
        if (!e->active)
            continue;
        if (e->queue && !e->queue->isCurrent()) {
            // The block may run after post has returned, so the entry and the notification are
            // captured by value.
            e->queue->async([e, notification] {
                // The observer may have been removed while this waited in the queue.
                if (e->active)
                    e->block(notification);
            });
        } else {
            e->block(notification);
        }
    }
}

NotificationCenter::Token::~Token() { remove(); }

void NotificationCenter::Token::remove() {
    if (!m_entry)
        return;
    if (auto state = m_state.lock())
        state->remove(m_entry);
    m_entry->active = false;
    // With no entry left, a second call, such as the destructor's after an explicit remove,
    // returns at once.
    m_entry.reset();
}

} // namespace platform
