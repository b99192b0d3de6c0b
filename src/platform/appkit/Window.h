#pragma once

#include "platform/appkit/Responder.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace appkit {

class WindowController;

// A top-level window that is a responder of its own and may have a controller and window-modal sheets.
class Window : public QWidget, public Responder {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~Window() override;

    WindowController* windowController() const;
    void setWindowController(WindowController* controller);

    // Gives the focus to `widget` (none: the window itself). False when refused.
    virtual bool makeFirstResponder(QWidget* widget);
    QWidget* firstResponderWidget() const;

    // The sheet shown on this window, if any.
    QWidget* attachedSheet() const;

    // Every open Window, newest last.
    static QList<Window*> windows();
    // The active window, else the one shown last.
    static Window* keyWindow();
    static Window* mainWindow();
    static void setMainWindow(Window* window);

    // Asked before the window closes (its close button, the window manager); false keeps it open.
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

signals:
    void windowWillClose(appkit::Window* window);
    // The window became the one that takes the keys.
    void windowDidBecomeKey(appkit::Window* window);
    // Another window (a sheet, an alert, a panel) takes the keys now.
    void windowDidResignKey(appkit::Window* window);

protected:
    Responder* defaultNextResponder() const override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class SheetQueue;
    QPointer<QWidget> m_sheet;
    ResponderRef m_controller;
    std::function<bool()> m_shouldClose;
};

// Owns a window and follows it in the responder chain.
class WindowController : public Responder {
public:
    WindowController();
    ~WindowController() override;

    // Made on first use by loadWindow (subclasses build their window there), then windowDidLoad.
    Window* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    void setWindow(Window* window);
    void showWindow();
    void close();

protected:
    virtual Window* loadWindow();
    virtual void windowDidLoad() {}
    Responder* defaultNextResponder() const override;

private:
    QPointer<Window> m_window;
    bool m_ownsWindow = true;
};

} // namespace appkit
