#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QString>

namespace platform {
class UserDefaults;
}

// Whether the previous run ended cleanly. The flag lives in the user defaults only between a clean
// termination and the next start: it is read and removed when the tracker is made, written at termination.
class CVNApplicationExitState {
public:
    static inline const QString kApplicationDidExitCleanlyKey = QStringLiteral("com.corvanetech.ApplicationDidExitCleanly");
    static inline const QString kApplicationWillTerminateNotification = QStringLiteral("NSApplicationWillTerminateNotification");

    static CVNApplicationExitState& sharedApplicationExitState();
    // A tracker on other defaults (tests simulate launches with it); runs the start-up steps.
    explicit CVNApplicationExitState(platform::UserDefaults& defaults);
    ~CVNApplicationExitState();

    bool applicationDidExitCleanly() const { return m_applicationDidExitCleanly; }
    void storeApplicationDidExitCleanly(bool cleanly);
    void applicationWillTerminateNotification(const platform::Notification& notification);

private:
    void setupCVNApplicationExitState();

    platform::UserDefaults& m_defaults;
    bool m_applicationDidExitCleanly = false;
    platform::NotificationCenter::TokenPtr m_terminateToken;
};
