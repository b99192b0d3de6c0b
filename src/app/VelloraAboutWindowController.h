#pragma once

#include "platform/appkit/Window.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include <QLabel>

// The About window: version and build, the installation's identifier (which support asks for), where the music
// library file is, and the credits and what's-new documents. Main thread.
class VelloraAboutWindowController : public appkit::WindowController {
public:
    VelloraAboutWindowController();

    // "Version 1.2.3 (45)", from the build; made once.
    const QString& versionString();
    // "ID: " and the installation identifier; made once.
    const QString& uuidString();
    QLabel* itunesLibraryLocationLabel() const { return m_itunesLibraryLocationLabel; }

    void creditsButtonPressed();
    void whatsNewButtonPressed();
    // Where an installed document of the application lies, or an empty URL when it is not installed.
    static QUrl documentURL(const QString& name, const QString& type);
    // Opens documents with the desktop (tests watch them).
    std::function<bool(const QUrl& url)> openURL;

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    QString m_versionString;
    QString m_uuidString;
    QPointer<QLabel> m_itunesLibraryLocationLabel;
};
