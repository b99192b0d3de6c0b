/*
 * Builds the About window in code and carries out its buttons. The constructor sets the two
 * replaceable opener functions and registers the page addresses. loadWindow lays out the labels
 * and buttons, and windowDidLoad then fills the library location label that loadWindow left empty,
 * so it has to run second. The document and page handlers go through openURL and report failure
 * with showDesktopOpenFailure, while the handler for the library file only logs it.
 */
#include "app/VelloraAboutWindowController.h"

#include "app/AppServices.h"
#include "app/DesktopOpenFailure.h"
#include "app/MediaLibraryStartup.h"
#include "artwork/VelloraMacLogoView.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNUUID.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <tuple>

#ifndef VELLORA_VERSION_STRING
#define VELLORA_VERSION_STRING "0.0.0"
#endif
#ifndef VELLORA_BUILD_NUMBER
#define VELLORA_BUILD_NUMBER "0"
#endif
#ifndef VELLORA_DOCUMENTS_DIR
#define VELLORA_DOCUMENTS_DIR ""
#endif

namespace {
// Texts are looked up under this literal context, so translations must be filed under exactly the
// same name.
QString tr(const char* text) {
    return QCoreApplication::translate("VelloraAboutWindowController", text);
}
} // namespace

VelloraAboutWindowController::VelloraAboutWindowController() {
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    showFileInFileManager = [](const QString& path) {
        // The desktop's file-manager interface selects the file in its folder.
        QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"), QDBusConnection::sessionBus());
        // With no service behind the name, false sends the caller on to opening the folder
        // instead.
        if (!manager.isValid())
            return false;
        // ShowItems takes URIs, not plain paths, hence the file URL; the empty last argument is
        // the startup ID.
        const QDBusMessage reply = manager.call(QStringLiteral("ShowItems"),
                                                QStringList{QUrl::fromLocalFile(path).toString()}, QString());
        // The call waits for its answer; an error reply or a timeout is not a ReplyMessage and so
        // counts as failure.
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    platform::UserDefaults::standard().registerDefaults(
        {{kMailingListURLKey, QStringLiteral("https://vellora.app/mailing-list/")},
         {kTwitterURLKey, QStringLiteral("https://twitter.com/velloraapp")},
         {kFacebookURLKey, QStringLiteral("https://www.facebook.com/velloraapp")}});
}

const QString& VelloraAboutWindowController::versionString() {
    // Empty means not made yet, so the text is put together on the first call.
    if (m_versionString.isEmpty())
        m_versionString = tr("Version") + QStringLiteral(" ") + QString::fromLatin1(VELLORA_VERSION_STRING) +
                          QStringLiteral(" (") + QString::fromLatin1(VELLORA_BUILD_NUMBER) + QStringLiteral(")");
    return m_versionString;
}

const QString& VelloraAboutWindowController::uuidString() {
    if (m_uuidString.isEmpty())
        m_uuidString = tr("ID: %1").arg(CVNUUID::sharedAppUUID().asString());
    return m_uuidString;
}

// Tries the folders in order and returns the first match, so a copy in an earlier folder hides
// later ones; "Credits" and "rtf" look for Credits.rtf in each.
QUrl VelloraAboutWindowController::documentURL(const QString& name, const QString& type) {
    const QString file = name + QLatin1Char('.') + type;
    // Installed beside the program's data; a build runs from its own tree.
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("vellora/documents"));
    // Relative to the program's own folder: a program in /opt/x/bin looks in
    // /opt/x/share/vellora/documents.
    folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/vellora/documents"));
    folders << QString::fromUtf8(VELLORA_DOCUMENTS_DIR);
    for (const QString& folder : folders) {
        // QDir reads an empty path as the working directory, so an empty entry must be skipped,
        // not searched.
        if (folder.isEmpty())
            continue;
        const QFileInfo info(QDir(folder).filePath(file));
        if (info.isFile())
            return QUrl::fromLocalFile(info.absoluteFilePath());
    }
    return {};
}

appkit::Window* VelloraAboutWindowController::loadWindow() {
    auto* window = new appkit::Window;
    window->setObjectName(QStringLiteral("VelloraAboutWindowController"));
    window->setAccessibleName(tr("About Vellora"));
    window->setWindowTitle(tr("About Vellora"));
    // Closing only hides the window, so its widgets, and the label pointer kept below, survive to
    // be shown again.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(8);
    auto* logo = new VelloraMacLogoView(window);
    logo->setFixedSize(362, 80); // the emblem and the word mark
    logo->setAccessibleName(QStringLiteral("Vellora"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    // Adds one centred label to the column, selectable so that the identifier can be copied, and
    // returns it for a caller that fills it later.
    const auto line = [&](const QString& objectName, const QString& text) {
        auto* label = new QLabel(text, window);
        label->setObjectName(objectName);
        label->setAccessibleName(objectName);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        return label;
    };
    line(QStringLiteral("versionString"), versionString());
    line(QStringLiteral("uuidString"), uuidString());
    m_itunesLibraryLocationLabel = line(QStringLiteral("itunesLibraryLocationLabel"), QString());
    m_itunesLibraryLocationLabel->setWordWrap(true);
    const auto row = [&](std::initializer_list<std::tuple<const char*, QString, void (VelloraAboutWindowController::*)()>>
                             items) {
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        for (const auto& [name, title, pressed] : items) {
            auto* button = new QPushButton(title, window);
            button->setObjectName(QString::fromLatin1(name));
            button->setAccessibleName(title);
            buttons->addWidget(button);
            // The window as context ends the connection when it is destroyed. The raw this
            // requires the controller to live as long as the buttons can be clicked. The handler
            // is captured by initializer because C++17 lambdas cannot capture a structured binding
            // directly.
            QObject::connect(button, &QPushButton::clicked, window, [this, pressed = pressed] { (this->*pressed)(); });
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    };
    row({{"showLibraryFileButton", tr("Show Library File"),
          &VelloraAboutWindowController::showiTunesXmlInFinderMenuSelected}});
    row({{"creditsButton", tr("Credits"), &VelloraAboutWindowController::creditsButtonPressed},
         {"whatsNewButton", tr("What's New"), &VelloraAboutWindowController::whatsNewButtonPressed}});
    row({{"joinMailingListButton", tr("Join the Mailing List"),
          &VelloraAboutWindowController::joinMailingListButtonPressed},
         {"followTwitterButton", tr("Follow on Twitter"), &VelloraAboutWindowController::followTwitterButtonPressed},
         {"likeOnFacebookButton", tr("Like on Facebook"), &VelloraAboutWindowController::likeOnFacebookButtonPressed}});
    column->addStretch(1); // the lines and buttons keep together at the top of a larger window
    window->resize(460, 360);
    return window;
}

void VelloraAboutWindowController::windowDidLoad() {
    QString path;
    // No library and a library without a local file path both leave the path empty, giving "Music
    // library: not found".
    if (auto library = CVNIMediaLibrary::defaultMediaLibrary())
        path = library->iTunesLibraryFileURL().toLocalFile();
    m_itunesLibraryLocationLabel->setText(tr("Music library: %1").arg(path.isEmpty() ? tr("not found") : path));
}

void VelloraAboutWindowController::creditsButtonPressed() {
    const QUrl url = documentURL(QStringLiteral("Credits"), QStringLiteral("rtf"));
    // The empty URL from documentURL is tested first, so openURL is not called for a document that
    // was not found.
    if (url.isEmpty() || !openURL(url))
        showDesktopOpenFailure(tr("the Credits"), url, window());
}

void VelloraAboutWindowController::whatsNewButtonPressed() {
    const QUrl url = documentURL(QStringLiteral("WhatsNewMac"), QStringLiteral("html"));
    if (url.isEmpty() || !openURL(url)) {
        showDesktopOpenFailure(tr("What's New"), url, window());
        return;
    }
    // Reached only after the document opened; a failed attempt returns before the version is
    // marked.
    AppServices::shared().ratingPromptMarkCurrentVersionRated();
}

void VelloraAboutWindowController::openPage(const QString& key, const QString& event) {
    auto& defaults = platform::UserDefaults::standard();
    const QString sent = QStringLiteral("aboutEventSent.") + event;
    // The flag is kept per event, for instance under aboutEventSent.open-facebook-page. Counting
    // comes before opening, so a press whose page fails to open still uses up the one count.
    if (!defaults.boolForKey(sent)) {
        AppServices::shared().usageStatsAddEvent(event, {});
        defaults.setBool(true, sent);
    }
    const QUrl url(defaults.stringForKey(key));
    // An empty or malformed stored address is invalid and is reported like a failed opening.
    if (!url.isValid() || !openURL(url))
        showDesktopOpenFailure(tr("the page"), url, window());
}

void VelloraAboutWindowController::joinMailingListButtonPressed() {
    openPage(kMailingListURLKey, QStringLiteral("join-vellora-mailing-list"));
}

void VelloraAboutWindowController::followTwitterButtonPressed() {
    openPage(kTwitterURLKey, QStringLiteral("follow-vellora-on-twitter"));
}

void VelloraAboutWindowController::likeOnFacebookButtonPressed() {
    openPage(kFacebookURLKey, QStringLiteral("open-facebook-page"));
}

void VelloraAboutWindowController::showiTunesXmlInFinderMenuSelected() {
    const QString path = MediaLibraryStartup::libraryFileStatus().path;
    // The disk is asked as well, so a path to a missing file ends here and not in the file
    // manager.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        CVNLog(QStringLiteral("There is no music library file to show"));
        return;
    }
    // An empty function counts as no file manager; openURL below has no such test and must be set.
    if (showFileInFileManager && showFileInFileManager(path))
        return;
    if (!openURL(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        CVNLogWarning(QStringLiteral("The folder of the music library file could not be opened"));
}
