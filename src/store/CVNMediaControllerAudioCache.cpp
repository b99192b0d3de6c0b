// The audio cache: removal of a song's local files, the cache's size limit (least recently used music-library
// copies go first) and the removal of a song's imported data with or without its record.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "store/CVNOwnFiles.h"
#include "store/CVNPlaylistTreeSupport.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using CVNOwnFiles::realPathInside;
using CVNOwnFiles::removeOwnFile;

// Removes files only and leaves the record as it is, so callers set the import status themselves.
// It reads the song's values directly and has to run in the song's block.
void CVNMediaController::removeCacheFilesForMild(const SongPtr& song) {
    if (!song)
        return;
    const QUrl url = song->cachedAudioDataURLAsURL();
    const QString cached = song->cachedAudioDataURLAsPath();
    if (cached.isEmpty())
        return;
    // The audio goes only when the record names the application's own copy: the file of that name in the
    // offline-data folder (an "m4a" name for a video), and that very file. A song linked where it lies keeps
    // its source file, whatever a file of the same name in our folder.
    const bool backup = CVNMediaItemLocalData::shouldBackupAssetForMildType(song->mildTypeAsEnum());
    const QString folder = backup ? m_options.criticalDataDirectory : m_options.offlineDataDirectory;
    const QString extension = CVNFileManager::extensionForAssetURL(url);
    // Rebuilds the name the application would have given its copy: the old extension is dropped,
    // the rest sanitized, and the extension for the asset URL added. With the extension m4a,
    // clip.mov becomes clip.m4a.
    QString ownName =
        CVNFileManager::sanitizedPathComponent(CVNFileManager::changeFileExtension(QFileInfo(cached).fileName(), {}));
    if (!extension.isEmpty())
        ownName += QLatin1Char('.') + CVNFileManager::sanitizedPathComponent(extension);
    // Both sides are compared as resolved paths, so a link can't pass for the copy itself. A
    // missing file has an empty canonical path, which never equals the non-empty ownCopy.
    const QString ownCopy = realPathInside(QDir(folder).filePath(ownName), folder);
    if (!ownCopy.isEmpty() && QFileInfo(cached).canonicalFilePath() == ownCopy)
        QFile::remove(ownCopy);

    const QString cacheFolder = CVNFileManager::sharedCVNFileManager().cachedDataDirectory();
    auto& files = CVNFileManager::sharedCVNFileManager();
    // Files derived from the audio are removed even when the audio itself stays. They are looked
    // up under both naming schemes for each known extension, and only inside the cache folder.
    for (const QString& ext : extensionsForKnownMetadataFileTypes()) {
        removeOwnFile(files.cachedDataURLFor(QUrl::fromLocalFile(cached), ext).toLocalFile(), cacheFolder);
        removeOwnFile(CVNFileManager::filenameForBaseFilename(cached, cacheFolder, ext, {}), cacheFolder);
    }
}

void CVNMediaController::flushAudioCacheFiles() {
    auto record = configData();
    cvnPerformBlockAndWait(record, [&] { doFlushAudioCacheFilesWithConfigData(record); });
}

void CVNMediaController::flushAudioCacheFilesInBackground() {
    auto record = configData();
    // The block may run after the controller has gone, so it holds the controller weakly. The
    // record is held strongly and stays valid until then.
    std::weak_ptr<CVNMediaController> weak = self();
    cvnPerformBlock(record, [weak, record] {
        if (auto me = weak.lock())
            me->doFlushAudioCacheFilesWithConfigData(record);
    });
}

void CVNMediaController::doFlushAudioCacheFilesWithConfigData(const std::shared_ptr<CVNConfigData>& record) {
    if (!record)
        return;
    // The limit is in megabytes. Zero, which is also what a missing value reads as, means no
    // limit, so nothing is evicted.
    const qint64 limit = record->valueForKey(QStringLiteral("megabytesOfDataToCache")).toLongLong();
    if (limit <= 0)
        return;
    const auto cached = mediaItemLocalDataCacheFilesFetchSortByName(false, record->managedObjectContext());
    if (!cached || cached->size() < 2)
        return;
    // Only music-library copies count towards the total, because they are the only ones the loop
    // below may remove.
    float total = 0;
    for (const auto& song : *cached)
        if (song->isValidiPodLibraryImport())
            total += song->fileSizeInMegabytes();
    // With a limit of 100 and library copies of 60, 50 and 40 in order of use, the total is 150.
    // Removing the first brings it to 90 and the loop stops.
    bool evicted = false;
    // The last record, the one used most recently, stays whatever the total.
    for (qsizetype i = 0; i + 1 < cached->size() && total > float(limit); ++i) {
        const auto& song = cached->at(i);
        if (!song->isValidiPodLibraryImport())
            continue;
        // The size is read before the files go, since it may not be available afterwards.
        const float size = song->fileSizeInMegabytes();
        removeCacheFilesForMild(song);
        song->setImportStatus(CVNImportStatusNotImported);
        total -= size;
        evicted = true;
    }
    if (evicted)
        cvnSaveContextAsync(record);
}

// Option 0 always keeps the record. Option 1 keeps it if the song still has an asset URL to import
// from again. Any other value, such as the 2 passed by the deletion code, removes the record as
// well. The local files go in each case if the cached URL is valid.
void CVNMediaController::removeImportedDataForMediaItemLocalData(const SongPtr& song, int removeOption) {
    cvnPerformBlockAndWait(song, [&] {
        if (song->cachedAudioDataURLisValid())
            removeCacheFilesForMild(song);
        song->setIsCurrentItem(false);
        const QVariant asset = song->valueForKey(QStringLiteral("assetURL"));
        // The asset URL decides the status of a record that stays: with one the song counts as not
        // imported, without one as uninitialized.
        const bool hasAsset = !platform::isNilOrNull(asset) && !asset.toString().isEmpty();
        if (removeOption == 0) {
            song->setImportStatus(hasAsset ? CVNImportStatusNotImported : CVNImportStatusUninitialized);
            return;
        }
        if (removeOption == 1 && hasAsset) {
            song->setImportStatus(CVNImportStatusNotImported);
            return;
        }
        song->setImportStatus(CVNImportStatusUninitialized);
        doRemoveMild(song, song->managedObjectContext());
    });
}

// Works in two steps: the song is first detached from the configuration record and its playlists
// and saved, then deleted in a separate block. A song without a configuration record goes straight
// to the second step.
void CVNMediaController::doRemoveMild(const SongPtr& song, const ContextPtr& context) {
    if (!song || !context)
        return;
    if (const auto record = song->configData()) {
        clearPersistentIDCacheListForConfigData(record.get());
        record->removeMediaItemsObject(song);
        for (const auto& list : cvnRecordsForKey<CVNMediaPlaylist>(*song, QStringLiteral("playlists")))
            list->removeMediaItemsObject(song);
        cvnSaveContextSync(context);
    }
    // The deletion may run later, so the context is held weakly and the song is checked again. A
    // second request may have deleted it in the meantime.
    std::weak_ptr<platform::ManagedObjectContext> weakContext = context;
    cvnPerformBlock(context, [weakContext, song] {
        auto moc = weakContext.lock();
        if (!moc || song->isDeleted())
            return;
        moc->deleteObject(song);
        cvnSaveContextSync(moc);
    });
}
