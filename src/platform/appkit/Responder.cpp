#include "platform/appkit/Responder.h"

#include "platform/appkit/Window.h"

#include <QApplication>
#include <QSet>
#include <QWidget>

namespace appkit {

namespace {
QSet<const Responder*>& liveResponders() {
    static QSet<const Responder*> live;
    return live;
}
QHash<const QWidget*, Responder*>& widgetResponders() {
    static QHash<const QWidget*, Responder*> map;
    return map;
}
Responder*& appControllerSlot() {
    static Responder* r = nullptr;
    return r;
}
Responder*& appDelegateSlot() {
    static Responder* r = nullptr;
    return r;
}
} // namespace

Responder::Responder() { liveResponders().insert(this); }

Responder::~Responder() {
    liveResponders().remove(this);
    if (m_widget)
        widgetResponders().remove(m_widget);
    if (appControllerSlot() == this)
        appControllerSlot() = nullptr;
    if (appDelegateSlot() == this)
        appDelegateSlot() = nullptr;
}

bool Responder::isAlive(const Responder* responder) { return responder && liveResponders().contains(responder); }

Responder* Responder::explicitNextResponder() const { return isAlive(m_next) ? m_next : nullptr; }

Responder* Responder::nextResponder() const {
    if (Responder* next = explicitNextResponder())
        return next;
    return defaultNextResponder();
}

void Responder::setNextResponder(Responder* responder) { m_next = responder; }

Responder* Responder::defaultNextResponder() const {
    if (!m_widget)
        return nullptr;
    if (m_widget->isWindow())
        return ApplicationResponders::afterWindows();
    return nearestResponder(m_widget->parentWidget());
}

void Responder::handleAction(const QString& action, Handler handler, Validator validator) {
    m_actions.insert(action, Action{std::move(handler), std::move(validator)});
}

void Responder::stopHandlingAction(const QString& action) { m_actions.remove(action); }

bool Responder::respondsToAction(const QString& action) const { return m_actions.contains(action); }

bool Responder::performAction(const QString& action, QObject* sender) {
    auto it = m_actions.constFind(action);
    if (it == m_actions.constEnd())
        return false;
    Handler handler = it->handler; // the handler may remove its own action
    if (handler)
        handler(sender);
    return true;
}

bool Responder::validateUserInterfaceItem(const ValidatedItem& item) const {
    auto it = m_actions.constFind(item.action);
    if (it == m_actions.constEnd())
        return false;
    return it->validator ? it->validator(item) : true;
}

Responder* Responder::targetForAction(const QString& action) {
    // A chain made into a loop by mistake must not hang the application.
    QSet<const Responder*> seen;
    for (Responder* r = this; r && !seen.contains(r); r = r->nextResponder()) {
        seen.insert(r);
        if (r->respondsToAction(action))
            return r;
    }
    return nullptr;
}

bool Responder::tryToPerform(const QString& action, QObject* sender) {
    Responder* target = targetForAction(action);
    return target && target->performAction(action, sender);
}

void Responder::attachToWidget(QWidget* widget) {
    if (m_widget)
        widgetResponders().remove(m_widget);
    m_widget = widget;
    if (widget)
        widgetResponders().insert(widget, this);
}

Responder* Responder::forWidget(const QWidget* widget) {
    Responder* r = widget ? widgetResponders().value(widget) : nullptr;
    return isAlive(r) ? r : nullptr;
}

Responder* Responder::nearestResponder(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (Responder* r = forWidget(w))
            return r;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

namespace {
// The application controller passes on to the delegate.
void linkApplicationTail() {
    Responder* controller = ApplicationResponders::appController();
    Responder* delegate = ApplicationResponders::appDelegate();
    if (controller && controller != delegate)
        controller->setNextResponder(delegate);
}
} // namespace

void ApplicationResponders::setAppController(Responder* controller) {
    appControllerSlot() = controller;
    linkApplicationTail();
}
void ApplicationResponders::setAppDelegate(Responder* delegate) {
    appDelegateSlot() = delegate;
    linkApplicationTail();
}
Responder* ApplicationResponders::appController() {
    return Responder::isAlive(appControllerSlot()) ? appControllerSlot() : nullptr;
}
Responder* ApplicationResponders::appDelegate() {
    return Responder::isAlive(appDelegateSlot()) ? appDelegateSlot() : nullptr;
}

Responder* ApplicationResponders::afterWindows() {
    if (Responder* controller = appController())
        return controller;
    return appDelegate();
}

Responder* firstResponderOfKeyWindow() {
    Window* window = Window::keyWindow();
    if (!window)
        return ApplicationResponders::afterWindows();
    QWidget* focus = window->firstResponderWidget();
    if (Responder* r = Responder::nearestResponder(focus))
        return r;
    return window;
}

Responder* targetForAction(const QString& action) {
    Responder* first = firstResponderOfKeyWindow();
    if (!first)
        return nullptr;
    return first->targetForAction(action);
}

bool sendAction(const QString& action, Responder* target, QObject* sender) {
    if (target)
        return target->performAction(action, sender);
    Responder* found = targetForAction(action);
    return found && found->performAction(action, sender);
}

} // namespace appkit
