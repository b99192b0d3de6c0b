/*
 * Takes application links that ask for a song, queues the download and deals with what arrives.
 * handleVelloraDownloadURL() checks the link and sends its parameters along with the download;
 * songCompletion() opens the song and reads those parameters to fetch the settings named in the
 * same link. settingsCompletion() opens the settings only after the user has agreed to their host.
 * The completions run on shared(), so the openFile, alert and confirmSettingsFromHost hooks must
 * be set on that object.
 */
#include "online/VelloraDownloadURLHandler.h"

#include "online/CVNURLDownloadManager.h"
#include "online/MacWebViewWindowController.h"
#include "online/OnlineNetwork.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNURLEnhancements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString tr(const QString& text) {
    return platform::localizedString(text);
}
const QString kActionKey = QStringLiteral("action");
const QString kSongURLKey = QStringLiteral("songurl");
const QString kSettingsURLKey = QStringLiteral("vlcfg");
} // namespace

VelloraDownloadURLHandler& VelloraDownloadURLHandler::shared() {
    static VelloraDownloadURLHandler handler;
    return handler;
}

VelloraDownloadURLHandler::VelloraDownloadURLHandler() = default;
VelloraDownloadURLHandler::~VelloraDownloadURLHandler() {
    // At the end of the process the widgets' world is gone; a window still held is left to the system.
    (void)m_webView.release();
}

// Has to run while the widgets still exist: this deletes the window, whereas the destructor only
// lets go of it.
void VelloraDownloadURLHandler::releaseWindows() {
    m_webView.reset();
}

MacWebViewWindowController& VelloraDownloadURLHandler::webViewWindowController() {
    // Built on first need without a page; after releaseWindows() the next call builds a new one.
    if (!m_webView)
        m_webView = MacWebViewWindowController::webViewWindowControllerForURL({});
    return *m_webView;
}

// Returns true once a download is queued, not when it succeeds. The link needs
// action=download-song and a songurl; an optional vlcfg is looked at only after the song has
// arrived.
bool VelloraDownloadURLHandler::handleVelloraDownloadURL(const QUrl& url) {
    const QVariantMap parameters = CVNURL::parseQueryNonDecodedValues(url);
    if (parameters.value(kActionKey).toString() != QStringLiteral("download-song") || !parameters.contains(kSongURLKey))
        return false;
    const QUrl songURL(parameters.value(kSongURLKey).toString(), QUrl::StrictMode);
    // Only web downloads: a file or other scheme in a link must never reach the queue.
    if (!OnlineNetwork::isFetchableURL(songURL) || songURL.fileName() == QStringLiteral("partnerData.json")) {
        CVNLog(QStringLiteral("Ignored an application URL"));
        return false;
    }
    CVNLog(QStringLiteral("Downloading the song of an application URL from %1").arg(songURL.host()));
    // The whole parameter map goes along as the download's extra info, which is how
    // songCompletion() later finds the settings address.
    CVNURLDownloadManager::sharedCVNURLDownloadManager()->enqueueDownloadWithURL(
        songURL, parameters, [](const CVNURLDownload::Ptr& download) { shared().songCompletion(download); });
    return true;
}

void VelloraDownloadURLHandler::songCompletion(const CVNURLDownload::Ptr& download) {
    if (download->downloadStatus() != kCVNURLDownloadStatusComplete) {
        CVNLog(QStringLiteral("Song download ended: %1").arg(download->statusString()));
        return;
    }
    CVNLog(QStringLiteral("Downloaded the song to %1").arg(download->localFileURL().toLocalFile()));
    if (openFile)
        openFile(download->localFileURL());
    const CVNURLResponse& response = download->response();
    // Both signs are needed: a changed path alone may be an ordinary redirect to the file. If
    // /a/song is answered from /login with "text/html; charset=utf-8", the page is shown in the
    // web window and the settings are not fetched.
    if (response.url.path() != download->requestURL().path() &&
        response.mimeType.contains(QStringLiteral("html"), Qt::CaseInsensitive)) {
        auto& web = webViewWindowController();
        web.setHomeURL(response.url);
        web.showWindow();
        return;
    }
    const QVariantMap parameters = download->extraInfo();
    if (!parameters.contains(kSettingsURLKey))
        return;
    const QUrl settingsURL(parameters.value(kSettingsURLKey).toString(), QUrl::StrictMode);
    // The settings address comes from the same link as the song's, so it must pass the same test
    // before it is queued.
    if (!OnlineNetwork::isFetchableURL(settingsURL))
        return;
    CVNURLDownloadManager::sharedCVNURLDownloadManager()->enqueueDownloadWithURL(
        settingsURL, parameters, [](const CVNURLDownload::Ptr& settings) { shared().settingsCompletion(settings); },
        CVNURLDownload::kDocumentMaximumLength);
}

// "song.cfg.txt" becomes "song.cfg" and "song.TXT" becomes "song". A file called just ".txt" keeps
// its name, as nothing would be left of it.
QUrl VelloraDownloadURLHandler::stripTextExtension(const QUrl& fileURL) {
    const QFileInfo info(fileURL.toLocalFile());
    if (info.suffix().compare(QStringLiteral("txt"), Qt::CaseInsensitive) != 0 || info.completeBaseName().isEmpty())
        return fileURL;
    const QString target = info.dir().filePath(info.completeBaseName());
    // QFile::rename() doesn't overwrite, so an existing file has to go first. A folder of that
    // name is left alone; the rename then fails and the original address is returned.
    if (QFileInfo(target).isFile())
        QFile::remove(target); // an earlier download of the same name
    if (!QFile::rename(info.filePath(), target))
        return fileURL;
    return QUrl::fromLocalFile(target);
}

void VelloraDownloadURLHandler::settingsCompletion(const CVNURLDownload::Ptr& download) {
    if (download->downloadStatus() != kCVNURLDownloadStatusComplete)
        return;
    const QUrl file = stripTextExtension(download->localFileURL());
    // Prefers the host that finally answered, so after a redirect the user is asked about the real
    // source and not the one in the link.
    const QString host =
        download->response().url.host().isEmpty() ? download->requestURL().host() : download->response().url.host();
    // Settings change how every song plays: the user sees where they come from before they apply.
    auto apply = [this, file](bool yes) {
        // The lambda has its own copy of the file address and can be called after this method has
        // returned. A refusal deletes the file, so declined settings don't stay beside the song.
        if (!yes) {
            CVNLog(QStringLiteral("Declined the downloaded song settings"));
            QFile::remove(file.toLocalFile());
            return;
        }
        if (openFile)
            openFile(file);
    };
    // With nobody to ask, the answer counts as no and the settings are deleted.
    if (confirmSettingsFromHost)
        confirmSettingsFromHost(host, apply);
    else
        apply(false);
}

// Opens a finished file and reports a failed one; a download that ended in another state, such as
// a cancelled one, passes without a message.
void VelloraDownloadURLHandler::defaultCompletion(const CVNURLDownload::Ptr& download) {
    if (download->downloadStatus() == kCVNURLDownloadStatusComplete) {
        if (openFile)
            openFile(download->localFileURL());
    } else if (download->downloadStatus() == kCVNURLDownloadStatusFailed) {
        if (alert)
            alert(tr(QStringLiteral("Download Error")), download->statusString());
    }
}
