#include "app/VelloraAboutWindowController.h"

#include "artwork/VelloraMacLogoView.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNUUID.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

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
QString tr(const char* text) {
    return QCoreApplication::translate("VelloraAboutWindowController", text);
}
} // namespace

VelloraAboutWindowController::VelloraAboutWindowController() {
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

const QString& VelloraAboutWindowController::versionString() {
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

QUrl VelloraAboutWindowController::documentURL(const QString& name, const QString& type) {
    const QString file = name + QLatin1Char('.') + type;
    // Installed beside the program's data; a build runs from its own tree.
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("vellora/documents"));
    folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/vellora/documents"));
    folders << QString::fromUtf8(VELLORA_DOCUMENTS_DIR);
    for (const QString& folder : folders) {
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
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(8);
    auto* logo = new VelloraMacLogoView(window);
    logo->setFixedSize(362, 80); // the emblem and the word mark
    logo->setAccessibleName(QStringLiteral("Vellora"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(6);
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
    auto* buttons = new QHBoxLayout;
    auto* credits = new QPushButton(tr("Credits"), window);
    credits->setObjectName(QStringLiteral("creditsButton"));
    auto* whatsNew = new QPushButton(tr("What's New"), window);
    whatsNew->setObjectName(QStringLiteral("whatsNewButton"));
    buttons->addStretch(1);
    buttons->addWidget(credits);
    buttons->addWidget(whatsNew);
    buttons->addStretch(1);
    column->addLayout(buttons);
    QObject::connect(credits, &QPushButton::clicked, window, [this] { creditsButtonPressed(); });
    QObject::connect(whatsNew, &QPushButton::clicked, window, [this] { whatsNewButtonPressed(); });
    window->resize(420, 360);
    return window;
}

void VelloraAboutWindowController::windowDidLoad() {
    QString path;
    if (auto library = CVNIMediaLibrary::defaultMediaLibrary())
        path = library->iTunesLibraryFileURL().toLocalFile();
    m_itunesLibraryLocationLabel->setText(tr("Music library: %1").arg(path.isEmpty() ? tr("not found") : path));
}

void VelloraAboutWindowController::creditsButtonPressed() {
    const QUrl url = documentURL(QStringLiteral("Credits"), QStringLiteral("rtf"));
    if (url.isEmpty() || !openURL(url))
        CVNLog(QStringLiteral("The credits document could not be opened"));
}

void VelloraAboutWindowController::whatsNewButtonPressed() {
    const QUrl url = documentURL(QStringLiteral("WhatsNewMac"), QStringLiteral("html"));
    if (url.isEmpty() || !openURL(url))
        CVNLog(QStringLiteral("The what's-new document could not be opened"));
}
