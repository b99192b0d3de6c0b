#include "platform/appkit/ModalEnding.h"

#include "platform/appkit/Alert.h"
#include "platform/appkit/Sheet.h"
#include "platform/foundation/Log.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace appkit {

namespace {
struct Ender {
    QPointer<QObject> owner;
    std::function<void()> end;
};
std::vector<Ender>& enders() {
    static std::vector<Ender> list; // main thread only
    return list;
}

QString nameOf(const QObject* object) {
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}
} // namespace

void ModalEnding::addEnder(QObject* owner, std::function<void()> end) {
    if (!owner || !end)
        return;
    auto& list = enders();
    std::erase_if(list, [](const Ender& e) { return !e.owner; });
    list.push_back(Ender{owner, std::move(end)});
}

int ModalEnding::endAll(const QWidget* keep) {
    int ended = 0;
    // An ender may open or register another: the ones present now run, once each.
    std::vector<Ender> list;
    list.swap(enders());
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->owner) {
            CVNLog(QStringLiteral("The quit ends \"%1\"").arg(nameOf(it->owner)));
            it->end();
            ++ended;
        }
    // Sheets end through their cancel, so their completions run and the next waiting one is dropped, not shown.
    ended += Sheets::endAllSheets([](const QWidget* sheet) {
        CVNLog(QStringLiteral("The quit ends the sheet \"%1\"").arg(nameOf(sheet)));
    });
    // What is left open on its own: alerts without a window, dialogs (a nested run returns), popups, modal windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == keep || !widget->isVisible())
            continue;
        const bool modal = widget->isModal() || widget->windowType() == Qt::Popup || widget->windowType() == Qt::Sheet;
        auto* alert = qobject_cast<Alert*>(widget);
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!alert && !dialog && !modal)
            continue;
        CVNLog(QStringLiteral("The quit ends \"%1\"").arg(nameOf(widget)));
        ++ended;
        if (alert)
            alert->endWithReturnCode(alert->cancelReturnCode());
        else if (dialog)
            dialog->reject();
        if (widget->isVisible())
            widget->hide();
    }
    return ended;
}

} // namespace appkit
