/*
 * Finds which object handles a named action and runs it there. A responder keeps a table of
 * handlers and validators; the search starts near the key window's focus widget and follows
 * nextResponder, by default up the parent widgets to the window, then to the application
 * controller and delegate. A static map links widgets to their responders, and attaching, lookup
 * and destruction keep it in step. Links are held as ResponderRef, which yields null once its
 * responder is destroyed.
 */
#include "platform/appkit/Responder.h"

#include "platform/appkit/Window.h"

#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace appkit {

namespace {
// A widget's responder; the widget is watched too, so an entry left by a destroyed widget never answers for a new
// widget made at the same address.
struct WidgetResponder {
    QPointer<const QWidget> widget;
    ResponderRef responder;
};
QHash<const QWidget*, WidgetResponder>& widgetResponders() {
    static QHash<const QWidget*, WidgetResponder> map;
    return map;
}
ResponderRef& appControllerSlot() {
    static ResponderRef r;
    return r;
}
ResponderRef& appDelegateSlot() {
    static ResponderRef r;
    return r;
}
} // namespace

ResponderRef::ResponderRef(Responder* responder) : m_responder(responder) {
    if (responder)
        m_guard = responder->m_guard;
}

Responder::Responder() : m_guard(std::make_shared<int>(0)) {}

Responder::~Responder() {
    // Released first, so a ResponderRef to this object reads null. An entry that still yields a
    // responder then belongs to another one attached to the same widget, and stays.
    m_guard.reset();
    if (m_widget) {
        auto it = widgetResponders().find(m_widget);
        if (it != widgetResponders().end() && !it->responder.get())
            widgetResponders().erase(it);
    }
}

Responder* Responder::explicitNextResponder() const { return m_next.get(); }

Responder* Responder::nextResponder() const {
    // An explicit link wins; when it is unset or its responder has gone, the default applies
    // again.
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
    // Null when nothing up to the window has a responder: the chain then ends here, without
    // reaching the application's responders.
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
    // An action registered without a handler does nothing but still counts as performed. The
    // validator is not consulted here.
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

// Picks the first responder that has the action, even one whose validator would refuse it. With
// links A to B to A and no handler in either, it looks at each once and returns null.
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
    if (m_widget) {
        // Another responder may have been attached to the old widget since; its entry must stay.
        auto it = widgetResponders().find(m_widget);
        if (it != widgetResponders().end() && it->responder.get() == this)
            widgetResponders().erase(it);
    }
    m_widget = widget;
    if (widget)
        widgetResponders().insert(widget, WidgetResponder{widget, ResponderRef(this)});
}

Responder* Responder::forWidget(const QWidget* widget) {
    if (!widget)
        return nullptr;
    auto it = widgetResponders().constFind(widget);
    if (it == widgetResponders().constEnd())
        return nullptr;
    if (!it->widget) {
        // The widget this entry was made for has gone; this is another at its address.
        widgetResponders().remove(widget);
        return nullptr;
    }
    return it->responder.get();
}

Responder* Responder::nearestResponder(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (Responder* r = forWidget(w))
            return r;
        // Checked after the window itself: a dialog's parent widget lies in another window, whose
        // responders must not answer for it.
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
    // A controller that is also the delegate would link to itself. Both setters come here, so they
    // can be called in either order; a null delegate clears the link.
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
Responder* ApplicationResponders::appController() { return appControllerSlot().get(); }
Responder* ApplicationResponders::appDelegate() { return appDelegateSlot().get(); }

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
    // Reached when nothing has focus or no widget up to the window has a responder.
    return window;
}

Responder* targetForAction(const QString& action) {
    Responder* first = firstResponderOfKeyWindow();
    if (!first)
        return nullptr;
    return first->targetForAction(action);
}

bool sendAction(const QString& action, Responder* target, QObject* sender) {
    // An explicit target gets the action directly; if it does not handle it, the result is false
    // and the chain is not tried.
    if (target)
        return target->performAction(action, sender);
    Responder* found = targetForAction(action);
    return found && found->performAction(action, sender);
}

} // namespace appkit
