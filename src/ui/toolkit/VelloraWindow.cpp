#include "ui/toolkit/VelloraWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {
std::function<void(bool)>& lyricsScroller() {
    static std::function<void(bool)> scroller;
    return scroller;
}
} // namespace

VelloraWindow::VelloraWindow(QWidget* parent) : appkit::Window(parent) {
    // A click would move the focus on its own: hold it while changes are disallowed.
    qApp->installEventFilter(this);
}

void VelloraWindow::setDisallowChangesToFirstResponder(bool disallow) {
    m_disallow = disallow;
    m_frozenFocus = disallow ? firstResponderWidget() : nullptr;
}

bool VelloraWindow::makeFirstResponder(QWidget* widget) {
    if (m_disallow)
        return false;
    return appkit::Window::makeFirstResponder(widget);
}

bool VelloraWindow::eventFilter(QObject* watched, QEvent* event) {
    if (m_disallow && event->type() == QEvent::FocusIn) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this && w != m_frozenFocus && m_frozenFocus) {
            m_frozenFocus->setFocus(Qt::OtherFocusReason);
        }
    }
    return appkit::Window::eventFilter(watched, event);
}

void VelloraWindow::setLyricsPageScroller(std::function<void(bool)> scroller) { lyricsScroller() = std::move(scroller); }

void VelloraWindow::pageUp() {
    if (lyricsScroller())
        lyricsScroller()(true);
}

void VelloraWindow::pageDown() {
    if (lyricsScroller())
        lyricsScroller()(false);
}

// Reached only when no view before the window took the key.
void VelloraWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_PageUp) {
        pageUp();
        return;
    }
    if (event->key() == Qt::Key_PageDown) {
        pageDown();
        return;
    }
    appkit::Window::keyPressEvent(event);
}

CVNAutoCloseWindow::CVNAutoCloseWindow(QWidget* parent) : appkit::Window(parent) {}

void CVNAutoCloseWindow::awakeFromNib(appkit::Window* mainWindow) {
    appkit::Window* followed = mainWindow ? mainWindow : appkit::Window::mainWindow();
    if (followed)
        connect(followed, &appkit::Window::windowWillClose, this, [this] { close(); });
}

void CVNMacSlider::mousePressEvent(QMouseEvent* event) {
    emit action(this);
    QSlider::mousePressEvent(event);
}
