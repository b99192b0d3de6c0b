// What a musician sees when the desktop cannot open a Help page or an installed document: the alert naming it.
#include "Screens.h"

#include "app/DesktopOpenFailure.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

int desktopOpenFailureScreens(ScreensContext& c) {
    int failures = 0;
    const struct {
        QString what;
        QUrl url;
        QString file;
    } rows[] = {
        {QStringLiteral("the User Guide"), QUrl(QStringLiteral("https://vellora.app/help/vellora-user-guide/")),
         QStringLiteral("help-could-not-open-page.png")},
        {QStringLiteral("the Credits"), QUrl(), QStringLiteral("help-credits-not-installed.png")},
    };
    // The alert comes down on a window, as on the About window.
    appkit::Window window;
    window.resize(480, 200);
    window.show();
    for (const auto& row : rows) {
        showDesktopOpenFailure(row.what, row.url, &window);
        appkit::Alert* alert = PRPAlertView::lastAlert();
        if (alert && ScreensContext::runUntil([&] { return alert->isVisible(); }, 5000)) {
            alert->adjustSize();
            failures += c.save(alert, row.file) ? 0 : 1;
            alert->endWithReturnCode(alert->cancelReturnCode());
            QCoreApplication::processEvents();
        } else {
            ++failures;
        }
    }
    return failures;
}

const ScreensRegistration desktopOpenFailure("desktop-open-failure", desktopOpenFailureScreens);

} // namespace
