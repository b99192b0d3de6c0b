#include "platform/appkit/ModalEnding.h"

#include "platform/appkit/Alert.h"
#include "platform/appkit/Sheet.h"
#include "platform/foundation/Log.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <utility>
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

struct Question {
    QPointer<QObject> owner;
    std::function<void(ModalEnding::QuitAnswer)> ask;
};
std::vector<Question>& questions() {
    static std::vector<Question> list; // main thread only
    return list;
}
bool& asking() {
    static bool flag = false;
    return flag;
}

QString nameOf(const QObject* object) {
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

// One round of questions for one quit.
struct Round {
    std::vector<Question> pending;
    std::function<void()> proceed;
    bool synchronous = true; // still inside askBeforeQuit
    bool allYes = false;
};

// Poses the questions from `next` back to the first; after the last yes the quit goes on.
void askFrom(const std::shared_ptr<Round>& round, size_t next) {
    while (next > 0 && !round->pending[next - 1].owner)
        --next;
    if (next == 0) {
        asking() = false;
        round->allYes = true;
        // Answered at once: the caller's quit simply goes on.
        if (!round->synchronous && round->proceed)
            round->proceed();
        return;
    }
    auto answered = std::make_shared<bool>(false);
    const auto ask = round->pending[next - 1].ask;
    ask([round, next, answered](bool quit) {
        if (std::exchange(*answered, true))
            return; // one answer per question
        if (!quit) {
            CVNLog(QStringLiteral("The quit was called off"));
            asking() = false;
            return;
        }
        askFrom(round, next - 1);
    });
}
} // namespace

void ModalEnding::addEnder(QObject* owner, std::function<void()> end) {
    if (!owner || !end)
        return;
    auto& list = enders();
    std::erase_if(list, [](const Ender& e) { return !e.owner; });
    list.push_back(Ender{owner, std::move(end)});
}

void ModalEnding::addQuitQuestion(QObject* owner, std::function<void(QuitAnswer)> ask) {
    if (!owner || !ask)
        return;
    auto& list = questions();
    std::erase_if(list, [](const Question& q) { return !q.owner; });
    list.push_back(Question{owner, std::move(ask)});
}

bool ModalEnding::askBeforeQuit(std::function<void()> proceed) {
    if (asking())
        return true;
    auto& list = questions();
    std::erase_if(list, [](const Question& q) { return !q.owner; });
    if (list.empty())
        return false;
    asking() = true;
    // The answers may come later: what is asked is what was registered now.
    auto round = std::make_shared<Round>();
    round->pending = list;
    round->proceed = std::move(proceed);
    askFrom(round, round->pending.size());
    round->synchronous = false;
    return !round->allYes;
}

bool ModalEnding::isAskingBeforeQuit() {
    return asking();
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
