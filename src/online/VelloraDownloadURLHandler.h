#pragma once

#include "online/CVNURLDownload.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class MacWebViewWindowController;

// The application's own URLs ("vellora:…?action=download-song&songurl=…[&vlcfg=…]"): the song is downloaded
// and imported, then the song-settings file if one is named, after the user agreed to its source. Also the
// queue's default completion for downloads without one of their own. Main thread.
class VelloraDownloadURLHandler {
public:
    static VelloraDownloadURLHandler& shared();

    // Hands a downloaded file to the import (the start-up puts the application's in place).
    std::function<void(const QUrl& fileURL)> openFile;
    // Asks the user whether a settings file from `host` may be applied; `answer` runs with the choice.
    std::function<void(const QString& host, std::function<void(bool apply)> answer)> confirmSettingsFromHost;
    // Tells the user a download failed (title, message).
    std::function<void(const QString& title, const QString& message)> alert;

    bool handleVelloraDownloadURL(const QUrl& url);
    void songCompletion(const CVNURLDownload::Ptr& download);
    void settingsCompletion(const CVNURLDownload::Ptr& download);
    void defaultCompletion(const CVNURLDownload::Ptr& download);

    MacWebViewWindowController& webViewWindowController();
    bool hasWebViewWindowController() const { return m_webView != nullptr; }
    void releaseWindows();

    // The settings file's name without a second extension "txt"; the original when the move fails.
    static QUrl stripTextExtension(const QUrl& fileURL);

    VelloraDownloadURLHandler();
    ~VelloraDownloadURLHandler();

private:
    std::unique_ptr<MacWebViewWindowController> m_webView;
};
