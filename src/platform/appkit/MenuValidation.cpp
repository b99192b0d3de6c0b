#include "platform/appkit/MenuValidation.h"

#include "platform/appkit/Responder.h"
#include "platform/foundation/DispatchQueue.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QPointer>

namespace appkit {

namespace {
struct ItemInfo {
    QString action;
    Responder* target = nullptr;
};
QHash<const QAction*, ItemInfo>& items() {
    static QHash<const QAction*, ItemInfo> map;
    return map;
}
struct MenuInfo {
    QPointer<QMenu> menu;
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
    const bool known = items().contains(item);
    items().insert(item, ItemInfo{action, target});
    if (known)
        return;
    QObject::connect(item, &QObject::destroyed, [item] { items().remove(item); });
    QObject::connect(item, &QAction::triggered, item, [item] {
        auto it = items().constFind(item);
        if (it == items().constEnd())
            return;
        Responder* target = Responder::isAlive(it->target) ? it->target : nullptr;
        sendAction(it->action, target, item);
    });
}

QString MenuValidation::actionOf(const QAction* item) { return items().value(item).action; }

void MenuValidation::install(QMenu* menu, MenuDelegate* delegate) {
    if (!menu)
        return;
    menus().append(MenuInfo{menu, delegate});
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
    Responder* target = Responder::isAlive(it->target) ? it->target : targetForAction(it->action);
    if (!Responder::isAlive(it->target) && it->target)
        target = nullptr; // an explicit target that has gone enables nothing
    const bool enabled = target && target->validateUserInterfaceItem(ValidatedItem{it->action, item, 0});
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
    const auto list = menus();
    for (const auto& m : list)
        validateMenu(m.menu);
}

void MenuValidation::setNeedsValidation() {
    if (validationPending())
        return;
    validationPending() = true;
    platform::DispatchQueue::main()->async([] {
        validationPending() = false;
        validateAll();
    });
}

} // namespace appkit
