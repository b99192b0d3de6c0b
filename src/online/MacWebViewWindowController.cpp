/*
 * Shows the address of a web page in a small window and opens that page in the user's browser on
 * request. The URL can be set before or after the window is loaded: setHomeURL stores it, and
 * loadHomeURL fills the widgets only once they exist, called from either setHomeURL or
 * windowDidLoad. The actual opening goes through the replaceable openURL function.
 */
#include "online/MacWebViewWindowController.h"

#include "online/OnlineNetwork.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString tr(const QString& text) {
    return platform::localizedString(text);
}
} // namespace

std::unique_ptr<MacWebViewWindowController> MacWebViewWindowController::webViewWindowControllerForURL(const QUrl& url) {
    auto controller = std::make_unique<MacWebViewWindowController>();
    controller->openURL = [](const QUrl& page) { return QDesktopServices::openUrl(page); };
    // No window is loaded yet, so this normally just stores the URL, and windowDidLoad shows it
    // later.
    controller->setHomeURL(url);
    return controller;
}

appkit::Window* MacWebViewWindowController::loadWindow() {
    auto* window = new appkit::Window();
    window->setObjectName(QStringLiteral("MacWebViewWindowController"));
    window->resize(560, 200);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    m_titleLabel = new QLabel(tr(QStringLiteral("The download led to a web page.")), window);
    m_titleLabel->setObjectName(QStringLiteral("webViewTitleLabel"));
    QFont font = m_titleLabel->font();
    font.setBold(true);
    // The title is a fifth larger than the default font, for example 12 points instead of 10.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_titleLabel->setFont(font);
    layout->addWidget(m_titleLabel);
    m_addressLabel = new QLabel(window);
    m_addressLabel->setTextFormat(Qt::PlainText);
    m_addressLabel->setObjectName(QStringLiteral("webView"));
    m_addressLabel->setAccessibleName(tr(QStringLiteral("Page address")));
    m_addressLabel->setWordWrap(true);
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_addressLabel);
    auto* hint = new QLabel(tr(QStringLiteral("Open the page in your web browser to continue there.")), window);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(tr(QStringLiteral("Close")), window);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(tr(QStringLiteral("Close")));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    m_openButton = new QPushButton(tr(QStringLiteral("Open in Browser")), window);
    m_openButton->setObjectName(QStringLiteral("openInBrowserButton"));
    m_openButton->setAccessibleName(tr(QStringLiteral("Open in Browser")));
    m_openButton->setDefault(true);
    // The URL is read and checked at the click, so the button follows later changes of the home
    // URL. An empty openURL makes the click do nothing.
    QObject::connect(m_openButton, &QPushButton::clicked, window, [this] {
        if (OnlineNetwork::isFetchableURL(m_homeURL) && openURL)
            openURL(m_homeURL);
    });
    buttons->addWidget(m_openButton);
    layout->addLayout(buttons);
    return window;
}

void MacWebViewWindowController::windowDidLoad() {
    loadHomeURL();
}

void MacWebViewWindowController::setHomeURL(const QUrl& url) {
    if (url == m_homeURL)
        return;
    // The URL must be stored before loadHomeURL runs, because that method reads the member.
    m_homeURL = url;
    // The title is set here as well because loadHomeURL returns early for an empty URL, which
    // would otherwise leave the old title standing.
    if (isWindowLoaded())
        window()->setWindowTitle(url.toString(QUrl::FullyEncoded));
    loadHomeURL();
}

void MacWebViewWindowController::loadHomeURL() {
    if (m_homeURL.isEmpty() || !isWindowLoaded())
        return;
    window()->setWindowTitle(m_homeURL.toString(QUrl::FullyEncoded));
    // The label gets the readable, decoded form while the title keeps the encoded one: a space in
    // the path shows as a space here and as %20 there.
    m_addressLabel->setText(m_homeURL.toDisplayString());
    m_openButton->setEnabled(OnlineNetwork::isFetchableURL(m_homeURL));
    CVNTrace(QStringLiteral("Web view shows %1").arg(m_homeURL.toString(QUrl::FullyEncoded)));
}
