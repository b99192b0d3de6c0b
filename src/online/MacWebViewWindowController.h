#pragma once

#include "platform/appkit/Window.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

#include <QLabel>
#include <QPushButton>

// The window for a page a download was redirected to. There is no browser engine here: the window shows the
// page's address and hands the page to the user's web browser. Main thread.
class MacWebViewWindowController : public appkit::WindowController {
public:
    static std::unique_ptr<MacWebViewWindowController> webViewWindowControllerForURL(const QUrl& url);

    QUrl homeURL() const { return m_homeURL; }
    // A different URL titles the window with its text and loads it.
    void setHomeURL(const QUrl& url);
    void loadHomeURL();
    // Opens the page in the web browser (tests put their own in place).
    std::function<bool(const QUrl& url)> openURL;

    QLabel* addressLabel() const { return m_addressLabel; }
    QPushButton* openInBrowserButton() const { return m_openButton; }

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    QUrl m_homeURL;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_addressLabel;
    QPointer<QPushButton> m_openButton;
};
