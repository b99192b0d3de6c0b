#pragma once

#include "online/CVNURLDownload.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class DispatchQueue;
}

// The application's one queue of HTTP downloads to files. Its list survives restarts in a keyed archive;
// downloads whose URLs end in the same file name run one after the other. Main thread only, except the writing
// of the list file, which runs on a serial queue of its own.
class CVNURLDownloadManager : public std::enable_shared_from_this<CVNURLDownloadManager> {
public:
    using Ptr = std::shared_ptr<CVNURLDownloadManager>;
    using DownloadsObserver = std::function<void()>;

    static Ptr sharedCVNURLDownloadManager();
    // Tests and the start-up put their own in place (none: the next use makes the standard one).
    static void setShared(Ptr manager);
    // Reads the list file at `archivePath` and queues what was waiting or running.
    static Ptr create(const QString& archivePath, const QUrl& defaultDownloadDirectory);
    CVNURLDownloadManager(const QString& archivePath, const QUrl& defaultDownloadDirectory);
    ~CVNURLDownloadManager();

    // The download refuses a file larger than `maximumLength` bytes (by default the most a song may be).
    CVNURLDownload::Ptr enqueueDownloadWithURL(const QUrl& url, const QVariantMap& extraInfo,
                                               CVNURLDownload::CompletionBlock completion,
                                               qint64 maximumLength = CVNURLDownload::kSongMaximumLength);
    void enqueueDownload(const CVNURLDownload::Ptr& download);
    void cancelDownload(const CVNURLDownload::Ptr& download);
    void cleanupDownload(const CVNURLDownload::Ptr& download);
    void clearAllDownloads();

    QList<CVNURLDownload::Ptr> downloads() const;
    int numActiveDownloads() const { return m_numActiveDownloads; }
    CVNURLDownload::CompletionBlock defaultCompletionBlock() const { return m_defaultCompletion; }
    void setDefaultCompletionBlock(CVNURLDownload::CompletionBlock block) { m_defaultCompletion = std::move(block); }
    QUrl defaultDownloadDirectory() const { return m_defaultDownloadDirectory; }
    void setDefaultDownloadDirectory(const QUrl& url) { m_defaultDownloadDirectory = url; }
    QString keyedArchivePath() const { return m_archivePath; }
    static QString standardKeyedArchivePath();

    // The interface follows the list and each download's progress through this (main thread).
    void setDownloadsObserver(DownloadsObserver observer) { m_downloadsObserver = std::move(observer); }
    // Returns once every write of the list file asked for so far has run.
    void waitForPendingSaves();

    // The list file's contents (for the reader's tests): the archived downloads, none for a bad file.
    static QList<CVNURLDownload::Ptr> downloadsFromArchiveData(const QByteArray& data);
    static QByteArray archiveDataForDownloads(const QList<CVNURLDownload::Ptr>& downloads);

private:
    void restoreDownloads();
    void observe(const CVNURLDownload::Ptr& download);
    void statusChanged();
    void updateNumActiveDownloads(const QList<CVNURLDownload::Ptr>& snapshot);
    void saveDownloads(const QList<CVNURLDownload::Ptr>& snapshot);
    void listChanged();
    void notifyObserver();

    QString m_archivePath;
    QUrl m_defaultDownloadDirectory;
    mutable std::mutex m_listLock; // the list's property is atomic
    QList<CVNURLDownload::Ptr> m_mutableDownloads;
    int m_numActiveDownloads = 0;
    CVNURLDownload::CompletionBlock m_defaultCompletion;
    std::shared_ptr<platform::DispatchQueue> m_saveQueue;
    DownloadsObserver m_downloadsObserver;
};
