#include "online/CVNURLCachedDownload.h"

#include "online/CVNURLDownloadManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNStringEnhancements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// One folder or file name from a URL part: encoded, and never a name that walks the tree.
QString cacheComponent(const QString& part) {
    QString encoded = CVNString::encodedURLString(part);
    if (encoded.isEmpty() || encoded == QStringLiteral(".") || encoded == QStringLiteral(".."))
        encoded.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    if (encoded.isEmpty())
        encoded = QStringLiteral("%00");
    return encoded;
}

// The whole file, or nothing (and *ok false) when it cannot be read or is larger than the limit.
QByteArray readFile(const QString& path, qint64 maximumLength, bool* ok) {
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly) && file.size() <= maximumLength;
    return *ok ? file.readAll() : QByteArray();
}
} // namespace

CVNURLCachedDownload::Ptr CVNURLCachedDownload::cachedDownloadForRemoteURL(const QUrl& url,
                                                                           ShouldReplaceBlock shouldReplace,
                                                                           DidUpdateBlock didUpdate,
                                                                           qint64 maximumLength) {
    return cachedDownloadForRemoteURL(url, std::move(shouldReplace), std::move(didUpdate), defaultCacheRoot(),
                                      maximumLength);
}

CVNURLCachedDownload::Ptr CVNURLCachedDownload::cachedDownloadForRemoteURL(const QUrl& url,
                                                                           ShouldReplaceBlock shouldReplace,
                                                                           DidUpdateBlock didUpdate,
                                                                           const QString& cacheRoot,
                                                                           qint64 maximumLength) {
    if (url.isEmpty() || !url.isValid())
        return nullptr;
    auto cached = std::make_shared<CVNURLCachedDownload>(url, cacheRoot);
    cached->m_maximumLength = maximumLength;
    cached->m_shouldReplace = std::move(shouldReplace);
    cached->m_didUpdate = std::move(didUpdate);
    cached->refresh();
    return cached;
}

CVNURLCachedDownload::CVNURLCachedDownload(const QUrl& url, const QString& cacheRoot)
    : m_remoteURL(url), m_cacheRoot(cacheRoot), m_downloadSerialQueue(platform::DispatchQueue::createSerial(
                                                    QStringLiteral("com.corvanetech.CVNURLCachedDownload"))) {}

CVNURLCachedDownload::~CVNURLCachedDownload() = default;

QString CVNURLCachedDownload::defaultCacheRoot() {
    return CVNFileManager::sharedCVNFileManager().cachedDataDirectory();
}

QString CVNURLCachedDownload::cachePathForURL(const QUrl& url, const QString& cacheRoot) {
    if (cacheRoot.isEmpty() || url.fileName().isEmpty() || url.host().isEmpty())
        return {};
    const QString base =
        QDir::cleanPath(QDir(cacheRoot).absoluteFilePath(QStringLiteral("CVNURLDownloadManager/CVNURLCachedDownload")));
    QStringList parts{base, cacheComponent(url.host())};
    // Split before decoding: an escaped separator stays inside its segment.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments)
        parts.append(cacheComponent(QUrl::fromPercentEncoding(segment.toUtf8())));
    const QString path = QDir::cleanPath(parts.join(QLatin1Char('/')));
    // Encoding leaves no separator in a part; the check holds the result inside the cache whatever comes.
    if (!path.startsWith(base + QLatin1Char('/')))
        return {};
    return path;
}

QUrl CVNURLCachedDownload::localCacheFileURL() {
    std::lock_guard lock(m_localCacheFileLock);
    if (!m_localCacheFileDerived) {
        m_localCacheFileDerived = true;
        const QString path = cachePathForURL(m_remoteURL, m_cacheRoot);
        if (!path.isEmpty()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            m_localCacheFileURL = QUrl::fromLocalFile(path);
        }
    }
    return m_localCacheFileURL;
}

bool CVNURLCachedDownload::downloadInProgress() {
    bool running = false;
    m_downloadSerialQueue->sync([&] { running = m_downloadInProgress; });
    return running;
}

void CVNURLCachedDownload::downloadRemoteFileWithCompletionBlock(DownloadCompletion block) {
    std::weak_ptr<CVNURLCachedDownload> weak = weak_from_this();
    m_downloadSerialQueue->async([weak, block] {
        auto me = weak.lock();
        if (!me)
            return;
        if (block)
            me->m_queuedBlocks.push_back(block);
        if (me->m_downloadInProgress)
            return; // the block waits for the running download
        me->m_downloadInProgress = true;
        platform::DispatchQueue::main()->async([weak] {
            if (auto cached = weak.lock())
                cached->doDownloadRemoteFile();
        });
    });
}

void CVNURLCachedDownload::doDownloadRemoteFile() {
    std::weak_ptr<CVNURLCachedDownload> weak = weak_from_this();
    CVNURLDownloadManager::sharedCVNURLDownloadManager()->enqueueDownloadWithURL(
        m_remoteURL, {{kCVNURLDownloadManagerDoNotRestartDownloadExtraInfoKey, true}},
        [weak](const CVNURLDownload::Ptr& download) {
            if (auto me = weak.lock())
                me->downloadEnded(download);
            else if (download->downloadStatus() == kCVNURLDownloadStatusComplete)
                QFile::remove(download->localFileURL().toLocalFile());
        },
        m_maximumLength);
}

void CVNURLCachedDownload::downloadEnded(const CVNURLDownload::Ptr& download) {
    if (download->downloadStatus() != kCVNURLDownloadStatusComplete) {
        runQueuedBlocks(download, false, false);
        return;
    }
    const QString downloaded = download->localFileURL().toLocalFile();
    const QUrl cacheURL = localCacheFileURL();
    if (cacheURL.isEmpty()) {
        QFile::remove(downloaded);
        runQueuedBlocks(download, false, false);
        return;
    }
    const QString cachePath = cacheURL.toLocalFile();
    bool updated = false;
    {
        std::unique_lock lock(m_localCacheFileLock);
        if (!QFileInfo::exists(cachePath)) {
            if (!QFile::rename(downloaded, cachePath))
                QFile::remove(downloaded);
            m_contentsLoaded = false;
            updated = true;
        } else {
            bool cacheRead = false;
            bool downloadRead = false;
            const QByteArray old = readFile(cachePath, m_maximumLength, &cacheRead);
            const QByteArray fresh = readFile(downloaded, m_maximumLength, &downloadRead);
            if (cacheRead && downloadRead && old == fresh) {
                QFile::remove(downloaded);
            } else if (m_shouldReplace && !m_shouldReplace(*this, cacheURL, download->localFileURL(), fresh)) {
                QFile::remove(downloaded);
            } else {
                QFile::remove(cachePath);
                if (!QFile::rename(downloaded, cachePath))
                    QFile::remove(downloaded);
                m_contentsLoaded = false;
                updated = true;
            }
        }
    }
    if (updated && m_didUpdate)
        m_didUpdate(*this, cacheURL, contents());
    runQueuedBlocks(download, true, updated);
}

void CVNURLCachedDownload::runQueuedBlocks(const CVNURLDownload::Ptr& download, bool success, bool updated) {
    CVNURLDownloadManager::sharedCVNURLDownloadManager()->cleanupDownload(download);
    const CVNURLDownload::Ptr copy = download->copy();
    std::weak_ptr<CVNURLCachedDownload> weak = weak_from_this();
    m_downloadSerialQueue->async([weak, copy, success, updated] {
        auto me = weak.lock();
        if (!me)
            return;
        const auto blocks = std::move(me->m_queuedBlocks);
        me->m_queuedBlocks.clear();
        for (const auto& block : blocks)
            block(copy, success, updated);
        me->m_downloadInProgress = false;
    });
}

QByteArray CVNURLCachedDownload::contents() {
    const QUrl cacheURL = localCacheFileURL();
    bool fetch = false;
    QByteArray result;
    {
        std::lock_guard lock(m_localCacheFileLock);
        if (!m_contentsLoaded) {
            bool ok = false;
            const QString path = cacheURL.toLocalFile();
            m_contents = cacheURL.isEmpty() ? QByteArray() : readFile(path, m_maximumLength, &ok);
            if (ok) {
                m_contentsLoaded = true;
            } else {
                if (!path.isEmpty() && QFileInfo::exists(path))
                    QFile::remove(path);
                m_contents.clear();
                fetch = true;
            }
        }
        result = m_contents;
    }
    if (fetch)
        refresh();
    return result;
}

void CVNURLCachedDownload::getFileContentsWithCompletionBlock(ContentsBlock block) {
    if (!block)
        return;
    const QByteArray cached = contents();
    if (!cached.isEmpty())
        block(cached, nullptr);
    std::weak_ptr<CVNURLCachedDownload> weak = weak_from_this();
    downloadRemoteFileWithCompletionBlock([weak, block](const CVNURLDownload::Ptr& download, bool success, bool) {
        const QString status = download->statusString();
        platform::DispatchQueue::main()->async([weak, block, success, status] {
            auto me = weak.lock();
            if (success) {
                block(me ? me->contents() : QByteArray(), nullptr);
            } else {
                platform::Error error(kErrorDomain, -1, QVariantMap{{QStringLiteral("status"), status}});
                block(QByteArray(), &error);
            }
        });
    });
}
