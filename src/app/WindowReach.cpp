/*
 * Wires the side bar toggles and the Morphcue switch to named actions. installWindowReachCommands
 * registers a handler and a validator for each action name, then sets the initial check marks. A
 * side bar toggle changes the side bar first and then calls updateSideBarControls, which reads the
 * side bar back and sets menu items and toolbar buttons alike. The side bar validators run the
 * same refresh, so the side bar itself remains the one source of the state.
 */
#include "app/WindowReach.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "app/MacTunesAndMarksSideBarViewController.h"
#include "app/MainWindowInterface.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace {
const QString kToggleMarks = QStringLiteral("toggleMarksListMenuItemSelected:");
const QString kToggleUpNext = QStringLiteral("toggleUpNextListMenuItemSelected:");
const QString kMorphcue = QStringLiteral("morphcueMenuItemSelected:");

void check(QAction* item, bool on) {
    // Null arrives, for one, when the cast in the Morphcue validator fails; it is ignored.
    if (!item)
        return;
    item->setCheckable(true);
    item->setChecked(on);
}

void checkButton(MainWindowInterface& ui, const QString& name, bool on) {
    if (!ui.window)
        return;
    if (auto* button = ui.window->findChild<QToolButton*>(name)) {
        // A tool button ignores setChecked until it is checkable. setChecked emits toggled but not
        // clicked, so updating the look does not press the button.
        button->setCheckable(true);
        button->setChecked(on);
    }
}
} // namespace

void updateSideBarControls(AppController& controller, MainWindowInterface& ui) {
    auto sideBar = controller.tunesAndMarksSideBarViewController();
    // Without a side bar both states are false, so its controls show as off.
    const bool marks = sideBar && sideBar->marksVisible();
    const bool upNext = sideBar && sideBar->upNextVisible();
    check(ui.item(QStringLiteral("marksListMenuItem")), marks);
    check(ui.item(QStringLiteral("upNextListMenuItem")), upNext);
    checkButton(ui, QStringLiteral("marksListButton"), marks);
    checkButton(ui, QStringLiteral("upNextListButton"), upNext);
    CVNTrace(QStringLiteral("Side bar controls: marks list %1, up-next list %2").arg(marks ? 1 : 0).arg(upNext ? 1 : 0));
}

void installWindowReachCommands(AppController& controller, MainWindowInterface& ui) {
    // The handlers hold the controller weakly, so registering them does not keep it alive.
    // shared_from_this requires that a shared_ptr already owns the controller.
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(controller.shared_from_this());
    MainWindowInterface* shell = &ui; // lives as long as the controller's window
    // Makes the handler for one list: true gives the marks list, false the up-next list.
    const auto toggle = [weak, shell](bool marks) {
        return [weak, shell, marks](QObject*) {
            auto me = weak.lock();
            auto sideBar = me ? me->tunesAndMarksSideBarViewController() : nullptr;
            if (!sideBar)
                return;
            if (marks)
                sideBar->setMarksVisible(!sideBar->marksVisible(), true);
            else
                sideBar->setUpNextVisible(!sideBar->upNextVisible(), true);
            CVNTrace(QStringLiteral("The side bar shows the marks list %1, the up-next list %2")
                       .arg(sideBar->marksVisible() ? 1 : 0)
                       .arg(sideBar->upNextVisible() ? 1 : 0));
            updateSideBarControls(*me, *shell);
        };
    };
    const auto validateSideBar = [weak, shell](const appkit::ValidatedItem&) {
        if (auto me = weak.lock())
            updateSideBarControls(*me, *shell);
        // The item stays enabled in every case; validation serves here to refresh the check marks.
        return true;
    };
    controller.handleAction(kToggleMarks, toggle(true), validateSideBar);
    controller.handleAction(kToggleUpNext, toggle(false), validateSideBar);

    // The song's own switch: on only with a song, checked while the song has Morphcue on.
    controller.handleAction(
        kMorphcue,
        [weak](QObject*) {
            auto me = weak.lock();
            auto apc = me ? me->audioPlaybackController() : nullptr;
            if (!apc || !apc->currentItemLocalData())
                return;
            apc->setMorphcue(!apc->morphcue());
            CVNLog(QStringLiteral("Morphcue %1 for the current song").arg(apc->morphcue() ? "on" : "off"));
        },
        [weak](const appkit::ValidatedItem& item) {
            auto me = weak.lock();
            auto apc = me ? me->audioPlaybackController() : nullptr;
            // Without a player the check is cleared, and the item is then disabled by the result
            // below.
            check(qobject_cast<QAction*>(item.item), apc && apc->morphcue());
            return apc && apc->currentItemLocalData();
        });

    appkit::MenuValidation::setAction(ui.item(QStringLiteral("marksListMenuItem")), kToggleMarks);
    appkit::MenuValidation::setAction(ui.item(QStringLiteral("upNextListMenuItem")), kToggleUpNext);
    logItemPositionsWhenShown(ui.menu(QStringLiteral("marksMenu")));
    logItemPositionsWhenShown(ui.viewMenu);
    // All three start checkable and off; the call after this loop sets the side bar's two from its
    // actual state, so it has to come last.
    for (const char* name : {"marksListMenuItem", "upNextListMenuItem", "morphcueMenuItem"})
        check(ui.item(QString::fromLatin1(name)), false);
    updateSideBarControls(controller, ui);
}
