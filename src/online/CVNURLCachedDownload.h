#pragma once

#include "online/CVNURLDownload.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class DispatchQueue;
}

// A local copy of one remote file, refreshed through the download queue. Readers get the cached bytes at once
// and fresh ones when a download brings something new; the owner's block decides whether a downloaded file
// may replace the cached one.
class CVNURLCachedDownload : public std::enable_shared_from_this<CVNURLCachedDownload> {
public:
    using Ptr = std::shared_ptr<CVNURLCachedDownload>;
    using ShouldReplaceBlock = std::function<bool(CVNURLCachedDownload& cached, const QUrl& cacheFile,
                                                  const QUrl& downloadedFile, const QByteArray& downloadedBytes)>;
    using DidUpdateBlock =
        std::function<void(CVNURLCachedDownload& cached, const QUrl& cacheFile, const QByteArray& contents)>;
    using DownloadCompletion =
        std::function<void(const CVNURLDownload::Ptr& download, bool downloadedSuccessfully, bool cacheFileUpdated)>;
    using ContentsBlock = std::function<void(const QByteArray& contents, const platform::Error* error)>;

    static inline const QString kErrorDomain = QStringLiteral("com.corvanetech.CVNURLDownload");

    // None for a missing URL. The new object starts a refresh at once. A file larger than `maximumLength` bytes
    // is neither downloaded nor read from the cache.
    static Ptr cachedDownloadForRemoteURL(const QUrl& url, ShouldReplaceBlock shouldReplace, DidUpdateBlock didUpdate,
                                          qint64 maximumLength = CVNURLDownload::kDocumentMaximumLength);
    // The same with the cache under `cacheRoot` in place of the application's cached-data folder.
    static Ptr cachedDownloadForRemoteURL(const QUrl& url, ShouldReplaceBlock shouldReplace, DidUpdateBlock didUpdate,
                                          const QString& cacheRoot,
                                          qint64 maximumLength = CVNURLDownload::kDocumentMaximumLength);
    CVNURLCachedDownload(const QUrl& url, const QString& cacheRoot);
    ~CVNURLCachedDownload();

    QUrl remoteURL() const { return m_remoteURL; }
    // Empty when the URL names no place inside the cache (then nothing is ever cached).
    QUrl localCacheFileURL();
    // Where the URL's file is cached under `cacheRoot`: each host and path segment encoded, never outside it.
    static QString cachePathForURL(const QUrl& url, const QString& cacheRoot);
    static QString defaultCacheRoot();

    void refresh() { downloadRemoteFileWithCompletionBlock({}); }
    void downloadRemoteFileWithCompletionBlock(DownloadCompletion block);
    void getFileContentsWithCompletionBlock(ContentsBlock block);
    QByteArray contents();
    bool downloadInProgress();

private:
    void doDownloadRemoteFile();
    void downloadEnded(const CVNURLDownload::Ptr& download);
    void runQueuedBlocks(const CVNURLDownload::Ptr& download, bool success, bool updated);

    QUrl m_remoteURL;
    QString m_cacheRoot;
    qint64 m_maximumLength = CVNURLDownload::kDocumentMaximumLength;
    QUrl m_localCacheFileURL;
    bool m_localCacheFileDerived = false;
    ShouldReplaceBlock m_shouldReplace;
    DidUpdateBlock m_didUpdate;
    std::shared_ptr<platform::DispatchQueue> m_downloadSerialQueue;
    bool m_downloadInProgress = false;              // on the serial queue only
    std::vector<DownloadCompletion> m_queuedBlocks; // on the serial queue only
    std::recursive_mutex m_localCacheFileLock;
    QByteArray m_contents;
    bool m_contentsLoaded = false;
};
