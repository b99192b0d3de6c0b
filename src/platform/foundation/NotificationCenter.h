#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

struct Notification {
    QString name;
    ObjectPtr object;
    QVariantMap userInfo;
};

// Named notifications. An observer is a callback registered for a name (empty: every name) and optionally
// one sender; it runs on the posting thread, or on its queue when one is given. The returned token keeps the
// registration: dropping it or passing it to removeObserver ends it.
class NotificationCenter {
public:
    class Token;
    using TokenPtr = std::shared_ptr<Token>;
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    TokenPtr addObserver(const QString& name, const ObjectPtr& sender, std::shared_ptr<DispatchQueue> queue,
                         Block block);
    TokenPtr addObserver(const QString& name, const ObjectPtr& sender, Block block) {
        return addObserver(name, sender, nullptr, std::move(block));
    }
    void removeObserver(const TokenPtr& token);

    // Whether a post of this name by this sender would reach anyone now: a poster may leave out making what only
    // observers read.
    bool hasObservers(const QString& name, const Object* sender) const;
    void post(const Notification& notification);
    void post(const QString& name, const ObjectPtr& object = {}, const QVariantMap& userInfo = {}) {
        post(Notification{name, object, userInfo});
    }

    struct Entry;
    struct State;

    NotificationCenter();
    ~NotificationCenter();

private:
    std::shared_ptr<State> m_state;
};

class NotificationCenter::Token {
public:
    ~Token();
    void remove();

private:
    friend class NotificationCenter;
    std::weak_ptr<State> m_state;
    std::shared_ptr<Entry> m_entry;
};

} // namespace platform
