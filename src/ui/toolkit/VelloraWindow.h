#pragma once

#include "platform/appkit/Window.h"

#include <QSlider>
#include <QVariant>
#include <functional>

// The main window: a pane may freeze the first responder for a moment, and Page Up and Page Down that no view
// handled scroll the lyrics by one page.
class VelloraWindow : public appkit::Window {
    Q_OBJECT
public:
    explicit VelloraWindow(QWidget* parent = nullptr);
    bool disallowChangesToFirstResponder() const { return m_disallow; }
    void setDisallowChangesToFirstResponder(bool disallow);
    bool makeFirstResponder(QWidget* widget) override;

    // Where the pages go: the application controller's scrollLyricsOnePageUp: with YES for up, NO for down.
    static void setLyricsPageScroller(std::function<void(bool up)> scroller);
    void pageUp();
    void pageDown();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void restoreFrozenFocus(QWidget* old, QWidget* now);
    bool m_disallow = false;
    QMetaObject::Connection m_focusWatch;
    QPointer<QWidget> m_frozenFocus;
};

// An auxiliary window that closes itself when the main window closes.
class CVNAutoCloseWindow : public appkit::Window {
    Q_OBJECT
public:
    explicit CVNAutoCloseWindow(QWidget* parent = nullptr);
    // Follows the given main window (the application delegate's window by default).
    void awakeFromNib(appkit::Window* mainWindow = nullptr);
};

// A slider that sends its action once when the mouse goes down, before tracking starts.
class CVNMacSlider : public QSlider {
    Q_OBJECT
public:
    using QSlider::QSlider;
signals:
    void action(CVNMacSlider* sender);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
