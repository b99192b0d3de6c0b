/*
 * Gives top-level windows a process-wide list, a way to move the focus and a place in the
 * responder chain, and ties each to an optional controller that makes its window on first use. The
 * link between window and controller runs both ways, and whichever of the two is destroyed first
 * clears it on the other side. The chain goes from a window to its controller if it has one, and
 * from there to ApplicationResponders::afterWindows().
 */
#include "platform/appkit/Window.h"

#include "platform/appkit/MenuValidation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>

namespace appkit {

namespace {
QList<Window*>& openWindows() {
    static QList<Window*> list;
    return list;
}
// A QPointer, so the main window reads as null once it has been deleted.
QPointer<Window>& mainWindowSlot() {
    static QPointer<Window> w;
    return w;
}
} // namespace

Window::Window(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    attachToWidget(this);
    openWindows().append(this);
    MenuValidation::watchShortcuts(this);
}

Window::~Window() {
    openWindows().removeAll(this);
    // The controller drops its pointer here, so its own destructor finds no window and does not
    // delete this one again.
    if (WindowController* controller = windowController())
        controller->setWindow(nullptr);
}

WindowController* Window::windowController() const { return static_cast<WindowController*>(m_controller.get()); }
void Window::setWindowController(WindowController* controller) { m_controller = controller; }

bool Window::makeFirstResponder(QWidget* widget) {
    QWidget* target = widget ? widget : this;
    // Refuses a widget of another window, and also a child that is a window itself, since window()
    // then returns that child.
    if (target->window() != this)
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

QWidget* Window::firstResponderWidget() const {
    QWidget* focus = focusWidget();
    return focus ? focus : const_cast<Window*>(this);
}

QWidget* Window::attachedSheet() const { return m_sheet.data(); }

QList<Window*> Window::windows() { return openWindows(); }

Window* Window::keyWindow() {
    // Null when the active window is a plain Qt dialog or belongs to another program; the search
    // below then decides.
    if (auto* active = qobject_cast<Window*>(QApplication::activeWindow()))
        return active;
    // Offscreen there is often no active window: take the one shown last.
    const auto& list = openWindows();
    // Backwards from the newest; hidden windows stay in the list until destroyed, hence the
    // visibility test.
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return mainWindow();
}

Window* Window::mainWindow() { return mainWindowSlot().data(); }
void Window::setMainWindow(Window* window) { mainWindowSlot() = window; }

Responder* Window::defaultNextResponder() const {
    if (WindowController* controller = windowController())
        return controller;
    return ApplicationResponders::afterWindows();
}

void Window::closeEvent(QCloseEvent* event) {
    if (m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    // Sent only after the veto has passed, while the window is still showing.
    emit windowWillClose(this);
    QWidget::closeEvent(event);
}

void Window::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends the same event for gaining and losing activation, so the current state tells which
    // it was.
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            emit windowDidBecomeKey(this);
        else
            emit windowDidResignKey(this);
    }
}

WindowController::WindowController() = default;

WindowController::~WindowController() {
    if (m_window) {
        // Unlink before deleting, or ~Window would call back into this half-destroyed controller.
        m_window->setWindowController(nullptr);
        if (m_ownsWindow && !m_window->parent())
            delete m_window.data();
    }
}

Window* WindowController::window() {
    if (!m_window) {
        if (Window* w = loadWindow()) {
            // Linked before the hook runs, so windowDidLoad can call window() without loading a
            // second one.
            setWindow(w);
            windowDidLoad();
        }
    }
    return m_window.data();
}

void WindowController::setWindow(Window* window) {
    if (m_window == window)
        return;
    if (m_window)
        m_window->setWindowController(nullptr);
    m_window = window;
    if (window)
        window->setWindowController(this);
}

Window* WindowController::loadWindow() { return new Window; }

void WindowController::showWindow() {
    if (Window* w = window()) {
        w->show();
        w->raise();
    }
}

void WindowController::close() {
    // Uses m_window, not window(), so that closing never builds a window just to close it.
    if (m_window)
        m_window->close();
}

Responder* WindowController::defaultNextResponder() const { return ApplicationResponders::afterWindows(); }

} // namespace appkit
