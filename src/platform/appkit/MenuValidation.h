#pragma once

#include <QString>

class QAction;
class QKeyEvent;
class QMenu;
class QWidget;

namespace appkit {

class Responder;

// Fills a menu whose content depends on data, just before it opens.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(QMenu* menu) = 0;
};

// Menu items that send actions along the responder chain, enabled by their targets' validation.
// An item is enabled while a responder that handles its action is reachable and that responder validates it.
class MenuValidation {
public:
    // The item sends `action` to `target`, or along the chain from the key window when no target is given.
    static void setAction(QAction* item, const QString& action, Responder* target = nullptr);
    static QString actionOf(const QAction* item);
    // The item's tag, handed to validators with the item (the "tag" property of the action; 0 when unset).
    static void setTag(QAction* item, int tag);
    static int tagOf(const QAction* item);

    // Validates the menu (after its delegate filled it) each time it is about to show, and on state changes.
    static void install(QMenu* menu, MenuDelegate* delegate = nullptr);
    static void uninstall(QMenu* menu);
    static void validateMenu(QMenu* menu);
    static void validateItem(QAction* item);
    // Validates every installed menu now.
    static void validateAll();
    // Validates every installed menu on the next turn of the main queue; calls in between coalesce.
    static void setNeedsValidation();

    // Validates the items whose shortcut is this key before the shortcut is looked up, so a shortcut follows its
    // target's state now, not at the last opening of its menu. Windows watch their own key events with it.
    static void validateItemsForShortcut(const QKeyEvent& event);
    static void watchShortcuts(QWidget* window);
};

} // namespace appkit
