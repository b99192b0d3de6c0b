/*
 * Lazy getters for what preference panes share: each looks in its member first and asks
 * CVNPaneServices::shared() when that holds nothing. The answer is stored, so a null one leaves
 * the member empty and the next call asks again.
 */
#include "ui/toolkit/MacPreferencesBaseViewController.h"

#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNPaneServices.h"

const platform::ClassInfo& MacPreferencesBaseViewController::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<MacPreferencesBaseViewController>(
                                                QStringLiteral("MacPreferencesBaseViewController"),
                                                appkit::ViewController::staticClassInfo())
                                                .build();
    return info;
}

std::shared_ptr<CVNMediaController> MacPreferencesBaseViewController::cvnMediaController() {
    // lock() gives a strong pointer for the length of the call, so the controller cannot go
    // between the test and the return.
    auto controller = m_cvnMediaController.lock();
    if (!controller) {
        controller = CVNPaneServices::shared().cvnMediaController();
        m_cvnMediaController = controller;
    }
    return controller;
}

platform::ObjectPtr MacPreferencesBaseViewController::audioPlaybackController() {
    auto controller = m_audioPlaybackController.lock();
    if (!controller) {
        controller = CVNPaneServices::shared().audioPlaybackController();
        m_audioPlaybackController = controller;
    }
    return controller;
}

platform::ManagedObjectContextPtr MacPreferencesBaseViewController::managedObjectContext() {
    // Once non-null this is not fetched again, so a context the services replace later does not
    // reach this object.
    if (!m_managedObjectContext)
        m_managedObjectContext = CVNPaneServices::shared().managedObjectContext();
    return m_managedObjectContext;
}
