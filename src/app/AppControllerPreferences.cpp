/*
 * Creates the preferences window controller on first request and connects the menu action that
 * shows it. Later requests return the same object, which is restored from saved state before it is
 * registered with the store. Installing the command twice has no effect, and its handler refers to
 * the controller by plain reference, so the controller must outlive it.
 */
#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "app/PreferencesWindowController.h"

#include "platform/appkit/RestorationState.h"
#include "platform/foundation/Log.h"

std::shared_ptr<PreferencesWindowController> AppController::prefsWindowController() {
    if (!m_prefsWindowController) {
        m_prefsWindowController = std::make_shared<PreferencesWindowController>();
        auto& saved = appkit::RestorationStore::shared();
        const QString identifier = QString::fromLatin1(PreferencesWindowController::kRestorationIdentifier);
        saved.restore(identifier, m_prefsWindowController.get());
        saved.registerObject(identifier, m_prefsWindowController.get());
    }
    return m_prefsWindowController;
}

void installAppShellCommands(AppController& controller) {
    if (controller.respondsToAction(QStringLiteral("preferencesMenuSelected:")))
        return;
    controller.handleAction(QStringLiteral("preferencesMenuSelected:"), [&controller](QObject*) {
        if (auto prefs = controller.prefsWindowController()) {
            prefs->showWindow();
            CVNLog(QStringLiteral("Showing the preferences"));
        }
    });
}
