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

VelloraWindow::VelloraWindow(QWidget* parent) : appkit::Window(parent) {}

void VelloraWindow::setDisallowChangesToFirstResponder(bool disallow) {
    m_disallow = disallow;
    m_frozenFocus = disallow ? firstResponderWidget() : nullptr;
    // A click would move the focus on its own: while changes are disallowed, this window takes it back. Only this
    // window's focus changes are looked at, and only for as long as they are frozen.
    disconnect(m_focusWatch);
    if (disallow)
        m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &VelloraWindow::restoreFrozenFocus);
}

bool VelloraWindow::makeFirstResponder(QWidget* widget) {
    if (m_disallow)
        return false;
    return appkit::Window::makeFirstResponder(widget);
}

void VelloraWindow::restoreFrozenFocus(QWidget*, QWidget* now) {
    if (m_disallow && now && now->window() == this && m_frozenFocus && now != m_frozenFocus)
        m_frozenFocus->setFocus(Qt::OtherFocusReason);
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
