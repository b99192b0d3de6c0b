#pragma once

#include "platform/appkit/Window.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include <QLabel>

// The About window: version and build, the installation's identifier (which support asks for), where the music
// library file is (and a button that shows it in the file manager), the credits and what's-new documents, and the
// maker's mailing list and social pages. Main thread.
class VelloraAboutWindowController : public appkit::WindowController {
public:
    VelloraAboutWindowController();

    // "Version 1.2.3 (45)", from the build; made once.
    const QString& versionString();
    // "ID: " and the installation identifier; made once.
    const QString& uuidString();
    QLabel* itunesLibraryLocationLabel() const { return m_itunesLibraryLocationLabel; }

    void creditsButtonPressed();
    // Opens the what's-new document; the rating prompt then asks nothing for this version.
    void whatsNewButtonPressed();
    // Each opens its page in the browser and counts one event, the first time only, for the installation.
    void joinMailingListButtonPressed();
    void followTwitterButtonPressed();
    void likeOnFacebookButtonPressed();
    // Shows the music library file in the file manager (its folder when the file manager cannot select it).
    void showiTunesXmlInFinderMenuSelected();
    // The settings keys of the three pages' addresses.
    static inline const QString kMailingListURLKey = QStringLiteral("aboutMailingListURL");
    static inline const QString kTwitterURLKey = QStringLiteral("aboutTwitterURL");
    static inline const QString kFacebookURLKey = QStringLiteral("aboutFacebookURL");
    // Where an installed document of the application lies, or an empty URL when it is not installed.
    static QUrl documentURL(const QString& name, const QString& type);
    // Opens documents with the desktop (tests watch them).
    std::function<bool(const QUrl& url)> openURL;
    // Asks the file manager to show the file selected; false when none answers (tests watch it).
    std::function<bool(const QString& path)> showFileInFileManager;

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    void openPage(const QString& key, const QString& event);

    QString m_versionString;
    QString m_uuidString;
    QPointer<QLabel> m_itunesLibraryLocationLabel;
};
