#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

// What a folder chooser shows when the framework asks the user for access to a folder.
struct CVNIMediaAccessRequest {
    QUrl folderURL; // the folder wanted; the chooser starts there
    QString title;
    QString prompt;  // the confirm button
    QString message;
};

// How the framework reaches folders outside what the process may read: readability, persisted grants
// (bookmarks) and the folder chooser. The default one works on the bookmark grants registry and has no
// chooser until the application installs one with setFolderChooser().
class CVNIMediaAccess {
public:
    struct Resolution {
        QUrl url; // empty when resolution failed
        bool stale = false;
        platform::Error error;
    };
    // Runs on the main thread; answers the chosen folder, or an empty URL when the user cancelled.
    using FolderChooser = std::function<QUrl(const CVNIMediaAccessRequest&)>;

    virtual ~CVNIMediaAccess();

    virtual bool isReadable(const QString& path);
    virtual std::optional<QByteArray> createBookmark(const QUrl& url, platform::Error* error);
    virtual Resolution resolveBookmark(const QByteArray& data);
    virtual bool startAccessing(const QUrl& url);
    virtual QUrl chooseFolder(const CVNIMediaAccessRequest& request);

    void setFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

private:
    FolderChooser m_chooser;
};
