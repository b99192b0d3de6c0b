/*
 * Ties menu items to named actions: triggering an item sends its action to a target or along the
 * responder chain, and validation enables it only while a target accepts it. One static table maps
 * items to their action and target, and triggering, validation and shortcut matching read it; a
 * static list holds the installed menus and their delegates. Validation runs when a menu is about
 * to show, before a shortcut is looked up, and for the installed menus on request. Items without a
 * table entry are left as they are.
 */
#include "platform/appkit/MenuValidation.h"

#include "platform/appkit/Responder.h"
#include "platform/foundation/DispatchQueue.h"

#include <QAction>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace appkit {

namespace {
struct ItemInfo {
    QString action;
    ResponderRef target;
};
QHash<const QAction*, ItemInfo>& items() {
    static QHash<const QAction*, ItemInfo> map;
    return map;
}
struct MenuInfo {
    QPointer<QMenu> menu;
    // Not owned and not watched: it must outlive the menu or be taken off with uninstall first.
    MenuDelegate* delegate = nullptr;
};
QList<MenuInfo>& menus() {
    static QList<MenuInfo> list;
    return list;
}
bool& validationPending() {
    static bool pending = false;
    return pending;
}
} // namespace

void MenuValidation::setAction(QAction* item, const QString& action, Responder* target) {
    if (!item)
        return;
    // The signals are connected once per item. A later call only swaps the table entry, which the
    // handler reads at each trigger; connecting again would send the action twice.
    const bool known = items().contains(item);
    items().insert(item, ItemInfo{action, target});
    if (known)
        return;
    QObject::connect(item, &QObject::destroyed, [item] { items().remove(item); });
    QObject::connect(item, &QAction::triggered, item, [item] {
        auto it = items().constFind(item);
        if (it == items().constEnd())
            return;
        if (it->target.wasSet() && !it->target.get())
            return; // an explicit target that has gone receives nothing
        sendAction(it->action, it->target.get(), item);
    });
}

QString MenuValidation::actionOf(const QAction* item) { return items().value(item).action; }

void MenuValidation::setTag(QAction* item, int tag) {
    if (item)
        item->setProperty("tag", tag);
}

int MenuValidation::tagOf(const QAction* item) { return item ? item->property("tag").toInt() : 0; }

void MenuValidation::validateItemsForShortcut(const QKeyEvent& event) {
    const int key = event.key();
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta)
        return;
    // The keypad flag is dropped so that Ctrl+5 on the number pad matches a Ctrl+5 shortcut.
    const QKeySequence pressed(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(key)));
    // Validation may change the registry (a validator may set up items): walk a copy.
    QList<QAction*> matching;
    for (auto it = items().cbegin(); it != items().cend(); ++it) {
        auto* item = const_cast<QAction*>(it.key());
        for (const QKeySequence& shortcut : item->shortcuts())
            if (shortcut.matches(pressed) == QKeySequence::ExactMatch) {
                matching.append(item);
                break;
            }
    }
    for (QAction* item : matching)
        validateItem(item);
}

namespace {
class ShortcutWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Sent before the shortcut map decides, while the key is still only a candidate shortcut.
        if (event->type() == QEvent::ShortcutOverride)
            MenuValidation::validateItemsForShortcut(*static_cast<QKeyEvent*>(event));
        // The event is not consumed and goes on to the window as usual.
        return false;
    }
};
} // namespace

// The watcher is the window's child and goes with it. Each call adds another, so call this once
// per window.
void MenuValidation::watchShortcuts(QWidget* window) {
    if (window)
        window->installEventFilter(new ShortcutWatcher(window));
}

void MenuValidation::install(QMenu* menu, MenuDelegate* delegate) {
    if (!menu)
        return;
    menus().append(MenuInfo{menu, delegate});
    // The delegate goes first, so that items it adds are validated too.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (const auto& m : menus())
            if (m.menu == menu && m.delegate)
                m.delegate->menuNeedsUpdate(menu);
        validateMenu(menu);
    });
}

void MenuValidation::uninstall(QMenu* menu) {
    menus().erase(std::remove_if(menus().begin(), menus().end(),
                                 [menu](const MenuInfo& m) { return !m.menu || m.menu == menu; }),
                  menus().end());
}

void MenuValidation::validateItem(QAction* item) {
    auto it = items().constFind(item);
    if (it == items().constEnd())
        return;
    // An explicit target that has gone enables nothing.
    Responder* target = it->target.wasSet() ? it->target.get() : targetForAction(it->action);
    const bool enabled = target && target->validateUserInterfaceItem(ValidatedItem{it->action, item, tagOf(item)});
    item->setEnabled(enabled);
}

void MenuValidation::validateMenu(QMenu* menu) {
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        validateItem(item);
        if (QMenu* sub = item->menu())
            validateMenu(sub);
    }
}

void MenuValidation::validateAll() {
    uninstall(nullptr); // drops menus that have gone
    // A copy, because a validator may install or remove menus during the walk; a menu destroyed
    // meanwhile reads null here and is skipped.
    const auto list = menus();
    for (const auto& m : list)
        validateMenu(m.menu);
}

void MenuValidation::setNeedsValidation() {
    if (validationPending())
        return;
    validationPending() = true;
    platform::DispatchQueue::main()->async([] {
        // Cleared before validating, so a request made by a validator queues another pass instead
        // of being lost.
        validationPending() = false;
        validateAll();
    });
}

} // namespace appkit
