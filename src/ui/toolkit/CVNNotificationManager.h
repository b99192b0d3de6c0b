#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <functional>

// Runs a pair of registration and deregistration blocks exactly once each; dropping the manager deregisters.
class CVNNotificationManager {
public:
    using Block = std::function<void(platform::NotificationCenter& center, void* owner)>;

    CVNNotificationManager(Block registrationBlock, Block deregistrationBlock);
    ~CVNNotificationManager();
    CVNNotificationManager(const CVNNotificationManager&) = delete;
    CVNNotificationManager& operator=(const CVNNotificationManager&) = delete;

    void registerNotifications(void* owner);
    // With the owner of the registration, whatever the argument.
    void deregisterNotifications(void* owner);
    bool registered() const { return m_registered; }
    void* parentSelf() const { return m_parentSelf; }

private:
    Block m_registrationBlock;
    Block m_deregistrationBlock;
    void* m_parentSelf = nullptr; // neither owned nor weak: the owner deregisters before it goes
    bool m_registered = false;
};
