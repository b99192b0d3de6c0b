// The main window at its smallest and at its usual size: the knobs, wheels and loop buttons whole, the status text
// above them, and the up-next list opened from the toolbar inside the window (drawn onto the window's picture where
// it shows on the screen).
#include "Screens.h"

#include "app/AppController.h"
#include "app/MacTopToolbarViewController.h"
#include "app/MainWindowInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>

namespace {

void settleLayout(int ms = 400) {
    QElapsedTimer t;
    t.start();
    ScreensContext::runUntil([&] { return t.elapsed() > ms; }, ms + 5000);
}

QWidget* shownUpNextPopover() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("upNextQueuePopover") && w->isVisible())
            return w;
    return nullptr;
}

int windowLayoutScreens(ScreensContext& c) {
    MainWindowInterface* ui = c.startup.interface();
    const auto top = std::dynamic_pointer_cast<MacTopToolbarViewController>(c.controller->topToolbarViewController());
    if (!ui || !top)
        return 1;
    const QSize before = c.window->size();
    int failures = 0;
    for (const QSize size : {QSize(1024, 640), QSize(1180, 760)}) {
        c.window->resize(size);
        c.controller->showStateLabelFieldWithText(QStringLiteral("Imported \u201cScreens Song\u201d"));
        settleLayout();
        const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        failures += c.save(c.window, QStringLiteral("window-layout-%1.png").arg(suffix)) ? 0 : 1;

        top->upNextQueueButtonClicked();
        settleLayout();
        QWidget* popover = shownUpNextPopover();
        if (!popover) {
            ++failures;
            continue;
        }
        QPixmap picture = c.window->grab();
        {
            QPainter painter(&picture);
            painter.drawPixmap(popover->frameGeometry().topLeft() - c.window->frameGeometry().topLeft(),
                               popover->grab());
        }
        failures += picture.save(c.folder + QStringLiteral("/window-layout-up-next-%1.png").arg(suffix)) ? 0 : 1;
        popover->hide();
        settleLayout(100);
    }
    c.window->resize(before);
    settleLayout();
    return failures;
}

const ScreensRegistration windowLayout("window-layout", windowLayoutScreens);

} // namespace
