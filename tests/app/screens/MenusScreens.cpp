// The menus of the main menu, each opened over the main window as the menu bar shows it.
#include "Screens.h"

#include "app/MainWindowInterface.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdio>

namespace {

// The window with the menu drawn where it drops from its title in the menu bar (a submenu beside its item).
bool saveOpened(ScreensContext& c, QMenu* menu, QMenu* parent, const QString& name) {
    MainWindowInterface* ui = c.controller->interface();
    QMenuBar* bar = ui->menuBar;
    QPoint at;
    // A top-level menu hangs from the bottom-left corner of its title. The bar's coordinates are
    // mapped into the window's, because the picture is of the whole window.
    if (!parent) {
        const QRect title = bar->actionGeometry(menu->menuAction());
        at = bar->mapTo(c.window, title.bottomLeft());
    } else {
        // The parent is announced and resized before it is measured, since both its width and the
        // row's position depend on the items it ends up with.
        emit parent->aboutToShow();
        parent->adjustSize();
        const QRect title = bar->actionGeometry(parent->menuAction());
        const QPoint parentAt = bar->mapTo(c.window, title.bottomLeft());
        const QRect row = parent->actionGeometry(menu->menuAction());
        // The submenu starts 4 pixels inside the parent's right edge, level with its item. With
        // the title's corner at (100, 21), a parent 200 wide and a row top of 60, it lands at
        // (296, 81).
        at = parentAt + QPoint(parent->sizeHint().width() - 4, row.top());
    }
    emit menu->aboutToShow(); // the controller fills and validates it, as on opening
    menu->adjustSize();
    QPixmap picture = c.window->grab();
    QPainter painter(&picture);
    if (parent) {
        const QRect title = bar->actionGeometry(parent->menuAction());
        painter.drawPixmap(bar->mapTo(c.window, title.bottomLeft()), parent->grab());
    }
    const QPixmap drop = menu->grab();
    // Moves the menu left when it would run past the window's right edge. At a pixel ratio of 1,
    // an 800-wide window and a 300-wide menu hold x to 500 at most.
    at.setX(std::min(at.x(), picture.width() / int(picture.devicePixelRatio()) - drop.width()));
    painter.drawPixmap(at, drop);
    painter.end();
    const QString path = c.folder + QLatin1Char('/') + name;
    const bool ok = picture.save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

const ScreensRegistration menus("menus", [](ScreensContext& c) {
    MainWindowInterface* ui = c.controller ? c.controller->interface() : nullptr;
    if (!ui)
        return 1;
    int failed = 0;
    for (QAction* top : ui->menuBar->actions())
        if (QMenu* menu = top->menu())
            failed += saveOpened(c, menu, nullptr, QStringLiteral("menu-%1.png").arg(menu->objectName())) ? 0 : 1;
    const std::pair<const char*, const char*> submenus[] = {
        {"audioMenu", "musicGainMenu"},   {"audioMenu", "musicMixMenu"},      {"audioMenu", "eqMusicPresetsMenu"},
        {"audioMenu", "outputDeviceMenu"}, {"audioMenu", "inputLatencyMenu"}, {"marksMenu", "addMarkMenu"},
        {"loopMenu", "loopModeMenu"},
    };
    // Both names must resolve to a menu. A pair with either one missing counts as one picture not
    // made.
    for (const auto& [parent, sub] : submenus) {
        QMenu* p = ui->menu(QString::fromLatin1(parent));
        QMenu* s = ui->menu(QString::fromLatin1(sub));
        if (p && s)
            failed += saveOpened(c, s, p, QStringLiteral("menu-%1.png").arg(s->objectName())) ? 0 : 1;
        else
            ++failed;
    }
    return failed;
});

} // namespace
