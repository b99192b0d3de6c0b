/*
 * Logs a warning and shows an alert with a single OK button for a page or document that did not
 * open. An empty url selects the "not installed" wording in both.
 */
#include "app/DesktopOpenFailure.h"

#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QCoreApplication>
#include <QVariantMap>

void showDesktopOpenFailure(const QString& what, const QUrl& url, appkit::Window* window) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("DesktopOpenFailure", text); };
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // Passing both values to one arg() call fills them in a single pass, so a name that itself
    // contains "%2" is not overwritten by the path.
    const QString message =
        url.isEmpty()
            ? tr("Vellora could not find %1: it is not installed with this copy.").arg(what)
            : tr("The desktop could not open %1 (%2). Check that an application for it is installed.").arg(what, where);
    CVNLogWarning(QStringLiteral("Could not open %1: %2").arg(what, url.isEmpty() ? QStringLiteral("not installed") : where));
    QVariantMap options;
    if (window)
        options.insert(kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(window));
    PRPAlertView::showWithTitle(tr("Could Not Open %1").arg(what), message, options, tr("OK"), nullptr,
                                PRPAlertView::ButtonList{});
}
