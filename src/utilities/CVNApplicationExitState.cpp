/*
 * Works out at start-up whether the last run got as far as its termination notification, using one
 * defaults key whose presence means yes. The constructor reads the key, clears it and subscribes
 * to the notification, whose handler writes it back. A run that dies before then leaves the key
 * absent, so the next start reads false.
 */
#include "utilities/CVNApplicationExitState.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>

CVNApplicationExitState& CVNApplicationExitState::sharedApplicationExitState() {
    static CVNApplicationExitState* shared = new CVNApplicationExitState(platform::UserDefaults::standard());
    return *shared;
}

CVNApplicationExitState::CVNApplicationExitState(platform::UserDefaults& defaults) : m_defaults(defaults) {
    setupCVNApplicationExitState();
}

CVNApplicationExitState::~CVNApplicationExitState() {
    if (m_terminateToken)
        m_terminateToken->remove();
}

void CVNApplicationExitState::setupCVNApplicationExitState() {
    m_applicationDidExitCleanly = m_defaults.boolForKey(kApplicationDidExitCleanlyKey);
    CVNSystemLog(QStringLiteral("Application %1 cleanly.")
                     .arg(m_applicationDidExitCleanly ? QStringLiteral("exited") : QStringLiteral("did not exit")));
    // Must come after the read above: clearing first would make every previous run look unclean.
    storeApplicationDidExitCleanly(false);
    m_terminateToken = platform::NotificationCenter::defaultCenter().addObserver(
        kApplicationWillTerminateNotification, nullptr,
        [this](const platform::Notification& n) { applicationWillTerminateNotification(n); });
}

void CVNApplicationExitState::storeApplicationDidExitCleanly(bool cleanly) {
    if (cleanly)
        m_defaults.setBool(true, kApplicationDidExitCleanlyKey);
    else
        m_defaults.removeObject(kApplicationDidExitCleanlyKey);
    m_defaults.synchronize();
}

void CVNApplicationExitState::applicationWillTerminateNotification(const platform::Notification&) {
    storeApplicationDidExitCleanly(true);
}
