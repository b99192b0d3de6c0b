/*
 * Pairs a registration block with its deregistration block, using m_registered to ignore repeated
 * calls.
 */
#include "ui/toolkit/CVNNotificationManager.h"

CVNNotificationManager::CVNNotificationManager(Block registrationBlock, Block deregistrationBlock)
    : m_registrationBlock(std::move(registrationBlock)), m_deregistrationBlock(std::move(deregistrationBlock)) {}

// Does nothing if already deregistered; otherwise the block runs with the stored owner, which must
// still be usable.
CVNNotificationManager::~CVNNotificationManager() { deregisterNotifications(m_parentSelf); }

void CVNNotificationManager::registerNotifications(void* owner) {
    if (m_registered)
        return;
    if (m_registrationBlock)
        m_registrationBlock(platform::NotificationCenter::defaultCenter(), owner);
    m_parentSelf = owner;
    m_registered = true;
}

void CVNNotificationManager::deregisterNotifications(void*) {
    if (!m_registered)
        return;
    if (m_deregistrationBlock)
        m_deregistrationBlock(platform::NotificationCenter::defaultCenter(), m_parentSelf);
    // Clearing the flag lets a later registerNotifications run the block again.
    m_registered = false;
}
