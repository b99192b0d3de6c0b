// Repairs of song records written by earlier versions: titles and cached files that kept the "Cachesimport" prefix
// of an old import folder, and cached files outside the data folders. Nothing runs them at start-up; they stay
// available as operations. Record changes happen inside the record's context, file moves outside it.
#include "store/CVNMediaController.h"

#include "model/CVNMediaItemLocalData.h"
#include "store/CVNOwnFiles.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

using platform::FetchRequest;

namespace {

const QString kCachesImport = QStringLiteral("Cachesimport");
const QStringList kSideFileExtensions{QStringLiteral("meta"), QStringLiteral("png")};

QString withoutCachesImport(QString text) { return text.remove(kCachesImport); }

// The side file beside the old cached file, by its name with another extension.
QString sideFilePath(const QString& path, const QString& extension) {
    return CVNFileManager::changeFileExtension(path, extension);
}

} // namespace

bool CVNMediaController::moveOrRemoveItemAtPath(const QString& path, const QString& toPath, platform::Error* error) {
    const QFileInfo source(path), destination(toPath);
    // A file already where it belongs is neither moved nor removed (removing it would lose the only copy).
    if (source.exists() && destination.exists() &&
        (source.absoluteFilePath() == destination.absoluteFilePath() ||
         source.canonicalFilePath() == destination.canonicalFilePath()))
        return true;
    if (destination.exists() || destination.isSymLink()) {
        // The destination already holds the file: the stray copy goes.
        if (QFile::remove(path))
            return true;
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, QFileInfo::exists(path) ? EACCES : ENOENT,
                                                  QStringLiteral("Could not remove '%1'.").arg(path)));
        return false;
    }
    if (QFile::rename(path, toPath))
        return true;
    platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, QFileInfo::exists(path) ? EIO : ENOENT,
                                              QStringLiteral("Could not move '%1' to '%2'.").arg(path, toPath)));
    return false;
}

namespace {

std::optional<QList<CVNMediaController::SongPtr>> songsOf(const CVNMediaController::ContextPtr& context,
                                                          const FetchRequest& request) {
    if (!context)
        return std::nullopt;
    std::optional<QList<CVNMediaController::SongPtr>> out;
    cvnPerformBlockAndWait(context, [&] {
        const auto fetched = context->executeFetchRequest(request);
        if (!fetched)
            return;
        out.emplace();
        for (const auto& record : *fetched)
            if (auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(record))
                out->append(song);
    });
    return out;
}

} // namespace

// ----- titles and files named after the old import folder

FetchRequest CVNMediaController::fetchRequestForMediaItemLocalDataBadImportTitleInContext(const ContextPtr&) {
    FetchRequest request(CVNMediaItemLocalData::kEntityName);
    request.setPredicate(cachedPredicate(QStringLiteral("kMediaItemLocalDataBadImportTitleFilesFetchPredicate"),
                                         QStringLiteral("(title != nil) AND (title like 'Cachesimport*')")));
    return request;
}

std::optional<QList<CVNMediaController::SongPtr>>
CVNMediaController::mediaItemLocalDataArrayForMediaItemLocalDataBadImportTitleInContext(const ContextPtr& context) {
    return songsOf(context, fetchRequestForMediaItemLocalDataBadImportTitleInContext(context));
}

bool CVNMediaController::fixBadImportTitlesInContext(const ContextPtr& context) {
    const auto songs = mediaItemLocalDataArrayForMediaItemLocalDataBadImportTitleInContext(context);
    if (!songs || songs->isEmpty())
        return false;
    relocateCachedFiles(
        *songs, [](CVNMediaItemLocalData& song) { song.setTitle(withoutCachesImport(song.title().toString())); },
        [](const QString& path) { return withoutCachesImport(path); });
    return true;
}

// ----- cached files outside the data folders

FetchRequest CVNMediaController::fetchRequestForPreOS5MediaItemLocalDataCacheFilesInContext(const ContextPtr&) {
    FetchRequest request(CVNMediaItemLocalData::kEntityName);
    request.setPredicate(cachedPredicate(
        QStringLiteral("kMediaItemLocalDataOldDirectoryCacheFilesFetchPredicate"),
        QStringLiteral("(cachedAudioDataURL != nil) AND (NOT (cachedAudioDataURL like '*/Library/Private*/*')) AND "
                       "(NOT (cachedAudioDataURL like '*/Documents/*'))")));
    return request;
}

std::optional<QList<CVNMediaController::SongPtr>>
CVNMediaController::mediaItemLocalDataArrayForPreOS5CacheFilesInContext(const ContextPtr& context) {
    auto songs = songsOf(context, fetchRequestForPreOS5MediaItemLocalDataCacheFilesInContext(context));
    if (!songs)
        return songs;
    // The pattern alone matches every song linked where it lies (the user's own music): only files left in this
    // application's own folders, outside its data folders, are strays to bring home.
    const QStringList own{m_options.cachedDataDirectory, m_options.libraryDirectory};
    const QStringList home{m_options.offlineDataDirectory, m_options.criticalDataDirectory};
    QList<SongPtr> strays;
    for (const auto& song : std::as_const(*songs)) {
        QString path;
        cvnPerformBlockAndWait(song, [&] { path = song->cachedAudioDataURLAsPath(); });
        if (!path.isEmpty() && !CVNOwnFiles::realPathInsideAny(path, own).isEmpty() &&
            CVNOwnFiles::realPathInsideAny(path, home).isEmpty())
            strays.append(song);
    }
    return strays;
}

bool CVNMediaController::migrateDataFromLibraryToCachesDirectoryInContext(const ContextPtr& context) {
    const auto songs = mediaItemLocalDataArrayForPreOS5CacheFilesInContext(context);
    if (!songs || songs->isEmpty())
        return false;
    relocateCachedFiles(*songs, {}, [](const QString& path) { return path; });
    return true;
}

void CVNMediaController::relocateCachedFiles(const QList<SongPtr>& songs,
                                             const std::function<void(CVNMediaItemLocalData&)>& repair,
                                             const std::function<QString(const QString&)>& newName) {
    for (const auto& song : songs) {
        QString oldPath, newPath;
        cvnPerformBlockAndWait(song, [&] {
            if (repair)
                repair(*song);
            oldPath = song->cachedAudioDataURLAsPath();
            // A record without a cached file keeps having none: no path may point at the folder itself.
            if (oldPath.isEmpty())
                return;
            newPath = CVNFileManager::filenameForBaseFilename(newName(oldPath), m_options.offlineDataDirectory, {}, {});
            if (!newPath.isEmpty())
                song->setCachedAudioDataURLAsPath(newPath);
        });
        if (oldPath.isEmpty() || newPath.isEmpty())
            continue;
        moveOrRemoveItemAtPath(oldPath, newPath, nullptr);
        for (const QString& extension : kSideFileExtensions) {
            const QString side = sideFilePath(oldPath, extension);
            const QString target =
                CVNFileManager::filenameForBaseFilename(newName(side), m_options.cachedDataDirectory, {}, {});
            if (!target.isEmpty() && QFileInfo::exists(side))
                moveOrRemoveItemAtPath(side, target, nullptr);
        }
    }
}

// ----- import state

QObject* CVNMediaController::importModalWindow() const {
    std::lock_guard guard(m_importModalWindowLock);
    return m_importModalWindow.data();
}

void CVNMediaController::setImportModalWindow(QObject* window) {
    std::lock_guard guard(m_importModalWindowLock);
    m_importModalWindow = window;
}
