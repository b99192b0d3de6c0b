/*
 * Keeps a list of downloads, decides when each may start, and writes the list to a file so
 * unfinished entries can be queued again at the next start. A download enters through
 * enqueueDownload, which lists it, attaches observers and asks for a pass; the pass runs later on
 * the main queue, starts what may start and saves the list. Every later status change asks for
 * another pass, so the end of one download is what lets a waiting one begin. Archived copies, not
 * live downloads, cross to the serial save queue. A manager must be owned by a shared_ptr before
 * it restores or observes, because the callbacks hold weak pointers to it.
 */
#include "online/CVNURLDownloadManager.h"

#include "online/OnlineNetwork.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace {
// Written into the archive with each item and used by the reader to pick its decoder, so both
// sides have to use the same name.
const QString kClassName = QStringLiteral("CVNURLDownload");

// The eight archived values, taken on the main thread so the save queue never reads a live download.
class ArchivedDownload : public platform::Coding {
public:
    QUrl downloadURL;
    QVariantMap extraInfo;
    qint32 downloadStatus = 0;
    QString statusString;
    qint64 expectedLength = 0;
    qint64 currentLength = 0;
    QUrl destinationDirectory;
    QString suggestedFilename;

    QString archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        // These keys are repeated in the decoder in downloadsFromArchiveData; a key changed in one
        // place alone loses that value on the next restore.
        coder.encodeObject(downloadURL, QStringLiteral("downloadURL"));
        coder.encodeObject(extraInfo, QStringLiteral("extraInfo"));
        coder.encodeInt64(downloadStatus, QStringLiteral("downloadStatus"));
        coder.encodeObject(statusString, QStringLiteral("statusString"));
        coder.encodeInt64(expectedLength, QStringLiteral("expectedLength"));
        coder.encodeInt64(currentLength, QStringLiteral("currentLength"));
        coder.encodeObject(destinationDirectory, QStringLiteral("destinationDirectory"));
        coder.encodeObject(suggestedFilename, QStringLiteral("suggestedFilename"));
    }
};

// Copies the values out at the time of the call, so later changes to the download do not show in
// the archived object.
std::shared_ptr<ArchivedDownload> snapshotOf(const CVNURLDownload::Ptr& download) {
    auto archived = std::make_shared<ArchivedDownload>();
    archived->downloadURL = download->downloadURL();
    archived->extraInfo = download->extraInfo();
    archived->downloadStatus = download->downloadStatus();
    archived->statusString = download->statusString();
    archived->expectedLength = download->expectedLength();
    archived->currentLength = download->currentLength();
    archived->destinationDirectory = download->destinationDirectory();
    archived->suggestedFilename = download->suggestedFilename();
    return archived;
}

// New is left out: such a download holds no claim on its file name yet, and
// updateNumActiveDownloads treats it separately.
bool isRunning(CVNURLDownloadStatus status) {
    return status == kCVNURLDownloadStatusQueued || status == kCVNURLDownloadStatusDownloading ||
           status == kCVNURLDownloadStatusCancelling;
}
bool isFinal(CVNURLDownloadStatus status) {
    return status == kCVNURLDownloadStatusCancelled || status == kCVNURLDownloadStatusFailed ||
           status == kCVNURLDownloadStatusComplete;
}

// Returned by reference so that setShared can replace the manager and sharedCVNURLDownloadManager
// can fill an empty slot.
CVNURLDownloadManager::Ptr& sharedSlot() {
    static CVNURLDownloadManager::Ptr manager;
    return manager;
}

// Restored downloads write only where downloads may go: the download and cache folders of the application.
bool isDownloadFolder(const QUrl& folder) {
    if (!folder.isLocalFile())
        return false;
    // Cleaning resolves ".." before the comparison: "/data/cache/../other" becomes "/data/other"
    // and no longer matches the root "/data/cache".
    const QString path = QDir::cleanPath(QFileInfo(folder.toLocalFile()).absoluteFilePath());
    auto& files = CVNFileManager::sharedCVNFileManager();
    for (const QString& root : {files.tmpDataDirectory(), files.cachedDataDirectory()}) {
        const QString clean = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
        // The added slash keeps the match to whole folder names: with the root "/data/cache",
        // "/data/cache/a" passes but "/data/cache2" does not.
        if (path == clean || path.startsWith(clean + QLatin1Char('/')))
            return true;
    }
    return false;
}
} // namespace

CVNURLDownloadManager::Ptr CVNURLDownloadManager::sharedCVNURLDownloadManager() {
    // Held through the whole creation, so two first calls cannot make two managers. The mutex is
    // not recursive, so nothing called from create() may come back into this function.
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto& slot = sharedSlot();
    if (!slot) {
        // Downloads go to a folder of the cache, the application's alone. Nothing in it outlives a run: a song is
        // imported from there at once, and a download that starts again starts from its beginning.
        const QString folder = QDir(CVNFileManager::sharedCVNFileManager().cachedDataDirectory())
                                   .filePath(QStringLiteral("CVNURLDownloadManager/Downloads"));
        // Has to come before create(), which queues restored downloads that may write into this
        // very folder.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        slot = create(standardKeyedArchivePath(), QUrl::fromLocalFile(folder));
    }
    return slot;
}

void CVNURLDownloadManager::setShared(Ptr manager) {
    sharedSlot() = std::move(manager);
}

QString CVNURLDownloadManager::standardKeyedArchivePath() {
    return CVNFileManager::sharedCVNFileManager().criticalDataFilenameFor(
        QStringLiteral("urlDownloadList"), QStringLiteral("archive"), QStringLiteral("CVNURLDownloadManager"));
}

CVNURLDownloadManager::Ptr CVNURLDownloadManager::create(const QString& archivePath,
                                                         const QUrl& defaultDownloadDirectory) {
    auto manager = std::make_shared<CVNURLDownloadManager>(archivePath, defaultDownloadDirectory);
    // Kept out of the constructor because weak_from_this() gives an empty pointer until the
    // shared_ptr owns the object, and the restored downloads' observers would then never reach the
    // manager.
    manager->restoreDownloads();
    return manager;
}

CVNURLDownloadManager::CVNURLDownloadManager(const QString& archivePath, const QUrl& defaultDownloadDirectory)
    : m_archivePath(archivePath), m_defaultDownloadDirectory(defaultDownloadDirectory),
      m_saveQueue(platform::DispatchQueue::createSerial(
          QStringLiteral("com.corvanetech.vellora.downloadmanager.save.serialqueue"))) {}

CVNURLDownloadManager::~CVNURLDownloadManager() {
    // Downloads may outlive the manager when others hold them. The progress observers can stay,
    // since they hold a weak pointer and do nothing once the manager is gone.
    for (const auto& download : std::as_const(m_mutableDownloads))
        download->setStatusObserver({});
    // Pending list writes keep their queue alive and finish on their own.
}

QList<CVNURLDownload::Ptr> CVNURLDownloadManager::downloads() const {
    // The caller gets its own copy, so it can walk the list while entries are added or removed.
    std::lock_guard lock(m_listLock);
    return m_mutableDownloads;
}

QList<CVNURLDownload::Ptr> CVNURLDownloadManager::downloadsFromArchiveData(const QByteArray& data) {
    platform::KeyedUnarchiver reader;
    reader.setClass(kClassName, [](platform::KeyedUnarchiver& coder) -> platform::CodingPtr {
        auto archived = std::make_shared<ArchivedDownload>();
        archived->downloadURL = coder.decodeObjectForKey(QStringLiteral("downloadURL")).toUrl();
        archived->extraInfo = coder.decodeObjectForKey(QStringLiteral("extraInfo")).toMap();
        archived->downloadStatus = qint32(coder.decodeInt64ForKey(QStringLiteral("downloadStatus")));
        archived->statusString = coder.decodeObjectForKey(QStringLiteral("statusString")).toString();
        archived->expectedLength = coder.decodeInt64ForKey(QStringLiteral("expectedLength"));
        archived->currentLength = coder.decodeInt64ForKey(QStringLiteral("currentLength"));
        archived->destinationDirectory = coder.decodeObjectForKey(QStringLiteral("destinationDirectory")).toUrl();
        archived->suggestedFilename = coder.decodeObjectForKey(QStringLiteral("suggestedFilename")).toString();
        return archived;
    });
    const auto root = reader.unarchiveObjectWithData(data);
    QList<CVNURLDownload::Ptr> result;
    // Data that does not decode to a list gives no downloads rather than an error.
    if (!root || root->metaType().id() != QMetaType::QVariantList)
        return result;
    for (const QVariant& item : root->toList()) {
        const auto coding = item.value<platform::CodingPtr>();
        const auto* archived = dynamic_cast<const ArchivedDownload*>(coding.get());
        // Only downloads this queue would fetch come back.
        if (!archived || !OnlineNetwork::isFetchableURL(archived->downloadURL))
            continue;
        auto download = CVNURLDownload::downloadWithURL(archived->downloadURL, archived->destinationDirectory,
                                                        archived->extraInfo, {});
        const qint32 status = archived->downloadStatus;
        // A number outside 0 to 6 becomes Failed, which restoreDownloads then drops: an archived 9
        // never reaches the scheduling pass.
        download->forceDownloadStatusTo(status >= kCVNURLDownloadStatusNew && status <= kCVNURLDownloadStatusComplete
                                            ? CVNURLDownloadStatus(status)
                                            : kCVNURLDownloadStatusFailed);
        download->setStatusString(archived->statusString);
        download->setExpectedLength(archived->expectedLength);
        download->setCurrentLength(archived->currentLength);
        download->setSuggestedFilename(archived->suggestedFilename);
        result.append(download);
    }
    return result;
}

// Keeps every download given, including those marked doNotRestart, which saveDownloads leaves out.
// A failed encoding gives an empty array.
QByteArray CVNURLDownloadManager::archiveDataForDownloads(const QList<CVNURLDownload::Ptr>& downloads) {
    QVariantList items;
    for (const auto& download : downloads)
        items.append(QVariant::fromValue(platform::CodingPtr(snapshotOf(download))));
    return platform::KeyedArchiver::archivedDataWithRootObject(items).value_or(QByteArray());
}

void CVNURLDownloadManager::restoreDownloads() {
    QFile file(m_archivePath);
    QList<CVNURLDownload::Ptr> restored;
    // Reads at most 64 MiB (67,108,864 bytes). A file that cannot be opened, as on a first run,
    // leaves the list empty.
    if (file.open(QIODevice::ReadOnly))
        restored = downloadsFromArchiveData(file.read(qint64(64) << 20));
    // Finished downloads were the last run's to show; the list keeps only what is still to fetch.
    const qsizetype listed = restored.size();
    restored.removeIf([](const CVNURLDownload::Ptr& download) {
        const CVNURLDownloadStatus status = download->downloadStatus();
        return download->doNotRestart() || status == kCVNURLDownloadStatusCancelled ||
               status == kCVNURLDownloadStatusFailed || status == kCVNURLDownloadStatusComplete;
    });
    // Rewrites the file when entries were dropped, even if none remain. With five listed and two
    // complete, three are left, and the shorter list is saved at once.
    if (restored.size() != listed)
        saveDownloads(restored);
    if (restored.isEmpty())
        return;
    for (const auto& download : restored)
        if (!isDownloadFolder(download->destinationDirectory()))
            download->setDestinationDirectory(m_defaultDownloadDirectory);
    {
        std::lock_guard lock(m_listLock);
        m_mutableDownloads = restored;
    }
    std::weak_ptr<CVNURLDownloadManager> weak = weak_from_this();
    for (const auto& download : restored) {
        // Done here because enqueueDownload attaches observers just to downloads it adds, and
        // these are in the list already.
        observe(download);
        const CVNURLDownloadStatus status = download->downloadStatus();
        if (status == kCVNURLDownloadStatusNew || status == kCVNURLDownloadStatusQueued ||
            status == kCVNURLDownloadStatusDownloading) {
            // An entry archived as Queued or Downloading has no transfer behind it after a
            // restart, and the pass starts nothing but New ones, so the status is reset first.
            // Posting this also lets the creator set a default completion block before the
            // downloads are enqueued.
            platform::DispatchQueue::main()->async([weak, download] {
                if (auto me = weak.lock()) {
                    download->forceDownloadStatusTo(kCVNURLDownloadStatusNew);
                    me->enqueueDownload(download);
                }
            });
        }
    }
}

CVNURLDownload::Ptr CVNURLDownloadManager::enqueueDownloadWithURL(const QUrl& url, const QVariantMap& extraInfo,
                                                                  CVNURLDownload::CompletionBlock completion,
                                                                  qint64 maximumLength) {
    // The limit is set before the download is queued, so it is in place by the time a pass starts
    // it. A null download passes through enqueueDownload without effect and is returned as null.
    auto download = CVNURLDownload::downloadWithURL(url, m_defaultDownloadDirectory, extraInfo, std::move(completion));
    if (download)
        download->setMaximumLength(maximumLength);
    enqueueDownload(download);
    return download;
}

void CVNURLDownloadManager::enqueueDownload(const CVNURLDownload::Ptr& download) {
    if (!download)
        return;
    // Restored downloads arrive without a block, as blocks are not archived, and take the default
    // one here. A block already set is kept.
    if (!download->completionBlock() && m_defaultCompletion)
        download->setCompletionBlock(m_defaultCompletion);
    download->setCancelRequested(false);
    bool added = false;
    {
        std::lock_guard lock(m_listLock);
        // Enqueuing a listed download again adds no second entry, but still clears its cancel
        // request and asks for a pass.
        if (!m_mutableDownloads.contains(download)) {
            m_mutableDownloads.append(download);
            added = true;
        }
    }
    // Outside the braces on purpose: listChanged() calls downloads(), which takes the same
    // non-recursive lock.
    if (added) {
        listChanged();
        observe(download);
    }
    // The initial observation: the scheduling pass runs for the new state of the list.
    statusChanged();
}

void CVNURLDownloadManager::observe(const CVNURLDownload::Ptr& download) {
    // The list owns the downloads and they own these observers, so a strong pointer here would
    // form a cycle that keeps the manager alive.
    std::weak_ptr<CVNURLDownloadManager> weak = weak_from_this();
    download->setStatusObserver([weak](CVNURLDownload&) {
        if (auto me = weak.lock())
            me->statusChanged();
    });
    // Progress goes to the interface alone; running a pass here would rewrite the list file as
    // bytes arrive.
    download->setProgressObserver([weak](CVNURLDownload&) {
        if (auto me = weak.lock())
            me->notifyObserver();
    });
}

void CVNURLDownloadManager::statusChanged() {
    std::weak_ptr<CVNURLDownloadManager> weak = weak_from_this();
    const auto snapshot = downloads();
    // Posted rather than run in place, so a pass does not start downloads from inside another
    // download's status callback. The snapshot fixes which downloads are looked at, while their
    // statuses are read when the pass runs.
    platform::DispatchQueue::main()->async([weak, snapshot] {
        if (auto me = weak.lock()) {
            me->updateNumActiveDownloads(snapshot);
            me->saveDownloads(snapshot);
        }
    });
}

void CVNURLDownloadManager::updateNumActiveDownloads(const QList<CVNURLDownload::Ptr>& snapshot) {
    const auto current = downloads();
    QSet<QString> busyNames;
    // A full loop of its own, so that a running download blocks its name even for a New one that
    // stands earlier in the list. Names are compared without host or folder.
    for (const auto& download : snapshot)
        if (isRunning(download->downloadStatus()))
            busyNames.insert(download->downloadURL().fileName());
    QList<CVNURLDownload::Ptr> start;
    int count = 0;
    for (const auto& download : snapshot) {
        const CVNURLDownloadStatus status = download->downloadStatus();
        if (isRunning(status)) {
            ++count;
        } else if (status == kCVNURLDownloadStatusNew) {
            ++count;
            const QString name = download->downloadURL().fileName();
            // The snapshot may be older than the list, so a download removed since then is not
            // started.
            if (busyNames.contains(name) || !current.contains(download))
                continue; // waits, new, for a later pass
            busyNames.insert(name);
            start.append(download);
        }
    }
    // Starting comes after the scan, and the status is checked again because an earlier start in
    // this loop may run callbacks that change a later download.
    for (const auto& download : start)
        if (download->downloadStatus() == kCVNURLDownloadStatusNew)
            download->startDownload();
    m_numActiveDownloads = count;
    notifyObserver();
}

// The values are copied here, on the caller's thread. The queued job captures just those copies
// and the path, so it can finish after the manager is destroyed.
void CVNURLDownloadManager::saveDownloads(const QList<CVNURLDownload::Ptr>& snapshot) {
    QVariantList items;
    for (const auto& download : snapshot)
        if (!download->doNotRestart())
            items.append(QVariant::fromValue(platform::CodingPtr(snapshotOf(download))));
    const QString path = m_archivePath;
    // The queue is serial, so lists are written in the order they were asked for and the newest
    // ends up on disk.
    m_saveQueue->async([items, path] {
        const auto data = platform::KeyedArchiver::archivedDataWithRootObject(items);
        if (!data)
            return;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile writes to a temporary file and replaces the real one on commit. It creates no
        // folders, hence the mkpath before it.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(*data) == data->size())
            file.commit(); // a failed write leaves the last list in place
    });
}

// Saves and notifies without a scheduling pass; enqueueDownload asks for that itself once the
// observers are attached.
void CVNURLDownloadManager::listChanged() {
    saveDownloads(downloads());
    notifyObserver();
}

void CVNURLDownloadManager::notifyObserver() {
    if (m_downloadsObserver)
        m_downloadsObserver();
}

void CVNURLDownloadManager::waitForPendingSaves() {
    // An empty job on a serial queue returns after all earlier ones have run. A save that
    // statusChanged() has posted to the main queue but that has not run yet is not waited for.
    m_saveQueue->sync([] {});
}

void CVNURLDownloadManager::cancelDownload(const CVNURLDownload::Ptr& download) {
    if (!download)
        return;
    const CVNURLDownloadStatus status = download->downloadStatus();
    // Requests are made for New, Queued and Downloading; one already cancelling or ended is left
    // as it is. The download stays in the list until cleanupDownload removes it.
    if (status == kCVNURLDownloadStatusNew || status == kCVNURLDownloadStatusQueued ||
        status == kCVNURLDownloadStatusDownloading)
        download->setCancelRequested(true);
}

void CVNURLDownloadManager::cleanupDownload(const CVNURLDownload::Ptr& download) {
    if (!download)
        return;
    // Cancelling comes first, while the observers are still attached, so a status change it causes
    // still reaches the manager. With the block cleared next, a transfer that ends later calls no
    // completion.
    cancelDownload(download);
    download->setCompletionBlock({});
    bool removed = false;
    {
        std::lock_guard lock(m_listLock);
        removed = m_mutableDownloads.removeOne(download);
    }
    // Observers are detached just for a download that was in this list. The lock is released by
    // now, which listChanged() needs.
    if (removed) {
        download->setStatusObserver({});
        download->setProgressObserver({});
        listChanged();
    }
}

void CVNURLDownloadManager::clearAllDownloads() {
    // Walks the copy from downloads(), because cleanupDownload removes entries from the real list
    // during the loop. Waiting and running downloads stay.
    for (const auto& download : downloads())
        if (isFinal(download->downloadStatus()))
            cleanupDownload(download);
}
