/*
 * Repairs the links between song records and audio files in separate passes that the caller
 * starts. A pass first takes hold of the media controller and answers false if that or the context
 * is gone. It then fetches records on the context's queue, does its file work outside that queue,
 * and goes back to the queue of the context or song for reading and writing properties. Look-ups
 * in the music library run under the controller's own library lock. The folders from ownFolders
 * bound the copies made for duplicates and the moves and removals of a scan.
 */
#include "store/CVNStoreLibraryMaintenance.h"

#include "media-library/CVNIMediaItem.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/objectstore/FetchRequest.h"
#include "store/AudioImportController.h"
#include "store/CVNAudioAssetMetadata.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "store/CVNOwnFiles.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNUUID.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <vector>

namespace {

using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;

QString localized(const QString& english) { return platform::localizedString(english, {}, {}); }

// A failed fetch arrives without a list and is treated like an empty one, so the passes simply
// find nothing to do. Records of another class are dropped.
QList<SongPtr> songsOf(const std::optional<QList<platform::ManagedObjectPtr>>& records) {
    QList<SongPtr> out;
    for (const auto& r : records.value_or(QList<platform::ManagedObjectPtr>{}))
        if (auto s = std::dynamic_pointer_cast<CVNMediaItemLocalData>(r))
            out.append(s);
    return out;
}

// Null values become a null string, which lets callers test isEmpty() for both a missing and an
// empty property.
QString text(const QVariant& v) { return platform::isNilOrNull(v) ? QString() : v.toString(); }

// The digits of a name as a persistent identifier; none unless every character is a digit.
std::optional<qint64> numericName(const QString& stem) {
    if (stem.isEmpty())
        return std::nullopt;
    for (QChar c : stem)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 n = stem.toLongLong(&ok);
    // A name made of digits can still be too large for 64 bits: "9223372036854775807" is accepted,
    // "9223372036854775808" gives none.
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QDateTime creationDate(const QFileInfo& info) {
    const QDateTime birth = info.birthTime();
    // Not every file system records a birth time; the last modification stands in for it.
    return birth.isValid() ? birth : info.lastModified();
}

// What follows the last occurrence of the marker (ignoring case); none without one.
std::optional<QString> restAfter(const QString& path, const QString& marker) {
    const qsizetype at = path.lastIndexOf(marker, -1, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    return path.mid(at + marker.size());
}

} // namespace

QStringList CVNStoreLibraryMaintenance::ownFolders() const {
    QStringList folders;
    if (auto controller = m_controller.lock()) {
        const auto& o = controller->options();
        folders << o.offlineDataDirectory << o.criticalDataDirectory << o.cachedDataDirectory << o.libraryDirectory;
    }
    auto& files = CVNFileManager::sharedCVNFileManager();
    folders << files.offlineDataDirectory() << files.criticalDataDirectory() << files.cachedDataDirectory();
    // An unset folder shows up as an empty string and must not take part in the containment
    // checks. Without a controller the list holds only the file manager's folders.
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

bool CVNStoreLibraryMaintenance::detectMildWithDuplicateAudioDataAndCorrectInContext(const ContextPtr& context) {
    return detectDuplicates(context, std::nullopt);
}

bool CVNStoreLibraryMaintenance::detectMildWithDuplicateAudioDataAtLocationAndCorrectInContext(
    const QString& cachedAudioDataURL, const ContextPtr& context) {
    // An empty location is refused here, because songs without a cached file share that value
    // without sharing any file.
    return !cachedAudioDataURL.isEmpty() && detectDuplicates(context, cachedAudioDataURL);
}

// Sorts the songs by location so that sharers of one file stand next to each other, then walks the
// list comparing each location with the previous one. The first song of a run keeps the file and
// the later ones are given copies: with locations A, A, A, B the second and third songs get copies
// of A, while the first A and B stay as they are.
bool CVNStoreLibraryMaintenance::detectDuplicates(const ContextPtr& context, const std::optional<QString>& location) {
    auto controller = m_controller.lock();
    if (!controller || !context)
        return false;
    std::optional<QList<platform::ManagedObjectPtr>> fetched;
    cvnPerformBlockAndWait(context, [&] {
        platform::FetchRequest request(CVNMediaItemLocalData::kEntityName);
        // One location: its records alone, by key, instead of every song of the library.
        if (location)
            request.setPredicate(platform::Predicate::fromFormat(
                QStringLiteral("cachedAudioDataURL == %@ OR cachedAudioDataURL == %@"),
                {*location, CVNMediaItemLocalData::storedFormOfCachedAudioDataURL(*location)}));
        request.setSortDescriptors({platform::SortDescriptor(QStringLiteral("cachedAudioDataURL"), true)});
        fetched = context->executeFetchRequest(request);
    });
    auto songs = songsOf(fetched);
    // A duplicate needs at least two records.
    if (songs.size() < 2)
        return false;
    // Older records keep absolute locations, newer ones relative: the same file sorts together only by the
    // location it resolves to.
    {
        std::vector<std::pair<QString, SongPtr>> keyed;
        keyed.reserve(size_t(songs.size()));
        // The locations are read once on the context's queue, so the sort afterwards compares
        // plain strings and touches no record.
        cvnPerformBlockAndWait(context, [&] {
            for (const auto& song : std::as_const(songs))
                keyed.emplace_back(text(song->valueForKey(QStringLiteral("cachedAudioDataURL"))), song);
        });
        // Stable, so songs with equal locations keep the order of the fetch, and with it the
        // choice of which one retains the original file.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        songs.clear();
        for (auto& entry : keyed)
            songs.append(std::move(entry.second));
    }
    const QString uuid = CVNUUID::sharedAppUUID().asString();
    const QStringList own = ownFolders();
    bool changed = false;
    QString previousURL;
    for (const auto& song : songs) {
        QString url, title, pid;
        cvnPerformBlockAndWait(song, [&] {
            url = text(song->valueForKey(QStringLiteral("cachedAudioDataURL")));
            title = text(song->title());
            pid = text(song->persistentID());
        });
        const QString path = QUrl(url).toLocalFile();
        // A location that differs from the previous one starts a new run. Songs without a location
        // never form a run, since an empty value is not compared as a match.
        if (url.isEmpty() || previousURL.isEmpty() || url != previousURL) {
            previousURL = url;
            continue;
        }
        // A location that is not a file URL gives an empty path and is skipped here too, as there
        // is nothing to copy.
        if (!QFileInfo::exists(path))
            continue;
        const QString newPath = CVNFileManager::duplicateFilePathFromPath(path);
        // A shared file outside our folders is the user's (a linked song): no copies are made beside it.
        if (!CVNOwnFiles::targetLiesInsideAny(newPath, own)) {
            CVNSystemLog(QStringLiteral("Duplicate MILD path: UUID: %1; '%2' lies outside the application's folders")
                             .arg(uuid, path));
            continue;
        }
        bool copied = QFile::copy(path, newPath);
        // A failed copy is tried once more after the controller has flushed its audio cache files.
        if (!copied) {
            controller->flushAudioCacheFiles();
            copied = QFile::copy(path, newPath);
        }
        if (copied) {
            // The record is pointed at the copy only once the copy exists; after a failure it goes
            // on sharing the old file.
            cvnPerformBlockAndWait(song, [&] { song->setCachedAudioDataURLAsPath(newPath); });
            CVNSystemLog(QStringLiteral("Duplicate MILD path: UUID %1: Duplicate MILD path for %2 '%3': Copied '%4' to '%5'")
                             .arg(uuid, pid, title, path, newPath));
        } else {
            CVNSystemLogWarning(QStringLiteral("Duplicate MILD path: UUID: %1; Could not copy '%2' to '%3'")
                             .arg(uuid, path, newPath));
        }
        changed = true;
    }
    return changed;
}

// Walks the folder tree depth first. The base stays fixed while subPath grows with each level:
// subPath "a" and the folder "b" continue as "a/b". A supported audio file without a record is
// tried as a recording, then as an item of the music library, and last by its path alone.
bool CVNStoreLibraryMaintenance::addMildForApplicableFilesRelativeToPath(const QString& base, const QString& subPath,
                                                                         bool treatCAFasRecording,
                                                                         const ContextPtr& context) {
    auto controller = m_controller.lock();
    if (!controller || !context || base.isEmpty())
        return false;
    const QString folder = subPath.isEmpty() ? base : QDir(base).filePath(subPath);
    const QStringList own = ownFolders();
    std::shared_ptr<CVNIMediaQuery> query; // reused across this folder's entries
    // Null when the configured library is of another class; the look-up by identifier is then left
    // out.
    auto bridge = std::dynamic_pointer_cast<CVNMediaLibraryBridge>(controller->options().musicLibrary);
    auto importer = AudioImportController::sharedAudioImportController();
    bool changed = false;
    const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Links are not followed: a link could lead out of our folders or round in a circle.
        if (entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        const QString entrySub = subPath.isEmpty() ? name : subPath + QLatin1Char('/') + name;
        const QString path = entry.absoluteFilePath();
        if (entry.isDir()) {
            // The compound assignment always makes the call, so later folders are still scanned
            // after an earlier one reported a change.
            changed |= addMildForApplicableFilesRelativeToPath(base, entrySub, treatCAFasRecording, context);
            continue;
        }
        if (!entry.isFile())
            continue;
        const QString extension = entry.suffix();
        if (CVNMediaController::extensionIsForSupportedMediaFileType(extension.toLower())) {
            SongPtr existing;
            cvnPerformBlockAndWait(context, [&] {
                existing = controller->mediaItemLocalDataFromPath(path, false, true, context);
            });
            // A file that already has a record is left alone, which lets the scan be repeated
            // without adding the song again.
            if (existing)
                continue;
            // The name up to its last dot is tried as a persistent identifier: "4711.mp3" gives
            // 4711, while "4711b.mp3" and "47.11.mp3" give none.
            const auto pid = numericName(entry.completeBaseName());
            if (treatCAFasRecording && extension == QLatin1String("caf") && pid) {
                const QString title = QStringLiteral("%1 %2").arg(
                    localized(QStringLiteral("Recording")),
                    QLocale().toString(creationDate(entry).date(), QLocale::ShortFormat));
                platform::Error error;
                // The identifier from the file name is handed on to the new recording. If this
                // fails, the file is only logged and not tried in the other ways.
                if (auto recording = controller->createMediaRecordingFromURL(path, title, QVariant(*pid), &error)) {
                    cvnPerformBlockAndWait(recording, [&] {
                        recording->setAlbumTitle(localized(QStringLiteral("Recordings")));
                        recording->setArtist(localized(QStringLiteral("Vellora")));
                    });
                    changed = true;
                } else {
                    CVNLogWarning(QStringLiteral("Failed to recover:%1; error: %2").arg(name, error.toString()));
                }
                continue;
            }
            if (pid && bridge) {
                std::shared_ptr<CVNIMediaItem> item;
                {
                    // The library lock is held for the look-up alone and released before the
                    // context's queue is entered, so the two are not held together here.
                    std::lock_guard guard(controller->mpMediaLibraryLock());
                    item = bridge->mpMediaItemFromPersistentID(QVariant(*pid), &query);
                }
                if (item) {
                    SongPtr song;
                    cvnPerformBlockAndWait(context, [&] {
                        song = controller->createMediaForMPMediaItem(item, context);
                        if (!song)
                            return;
                        song->setCachedAudioDataURLAsPath(path);
                        const QDateTime created = creationDate(entry);
                        const QVariant added = song->valueForKey(QStringLiteral("dateAdded"));
                        // The earlier date wins. A song added on 10 May whose file dates from 2
                        // May gets 2 May; a file from 20 May leaves the date alone unless none was
                        // set.
                        if (created.isValid() && (platform::isNilOrNull(added) || created < added.toDateTime()))
                            song->setValueForKey(created, QStringLiteral("dateAdded"));
                        song->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
                    });
                    if (song) {
                        changed = true;
                        // Only a song that has not been imported yet is handed to the importer.
                        if (song->importStatus() == CVNImportStatusNotImported)
                            importer->import(song);
                        continue;
                    }
                }
            }
            SongPtr song;
            // Reached when the name is no identifier, when the library does not know it, or when
            // no song could be made from the library's item.
            cvnPerformBlockAndWait(context, [&] { song = controller->mediaItemLocalDataFromPath(path, true, true, context); });
            if (song && song->importStatus() == CVNImportStatusNotImported)
                importer->import(song);
            if (!song)
                CVNLogWarning(QStringLiteral("Failed to recover: %1").arg(name));
            changed = true;
        } else if (extension == QLatin1String("meta")) {
            // Frame-count caches belong in the caches folder.
            const QString target = CVNFileManager::sharedCVNFileManager().cachedDataFilenameFor(name);
            // The file already lies where it belongs; going on would take it for its own duplicate
            // and remove it.
            if (target == path)
                continue;
            if (!CVNOwnFiles::targetLiesInsideAny(target, own))
                continue;
            // With a file in both places neither is kept; otherwise the stray one is moved,
            // provided that its real path lies inside the application's folders.
            if (QFileInfo::exists(target)) {
                CVNOwnFiles::removeOwnFileInAny(path, own);
                CVNOwnFiles::removeOwnFileInAny(target, own);
            } else if (!CVNOwnFiles::realPathInsideAny(path, own).isEmpty()) {
                // A rename does not create missing folders, so the target's folder has to be there
                // first.
                QDir().mkpath(QFileInfo(target).path());
                QFile::rename(path, target);
            }
            changed = true;
        }
    }
    return changed;
}

// Handles songs whose cached file is missing from its recorded place. If the file turns up under
// the current folders, the song is pointed there; if not, a song with an asset URL is sent back to
// import.
bool CVNStoreLibraryMaintenance::cleanupStaleObjectsInContext(const ContextPtr& context) {
    auto controller = m_controller.lock();
    if (!controller || !context)
        return false;
    std::optional<QList<SongPtr>> songs;
    cvnPerformBlockAndWait(context, [&] { songs = controller->mediaItemLocalDataCacheFilesFetchSortByName(false, context); });
    const QString libraryFolder = controller->applicationLibraryDirectory();
    const QString documents = controller->options().criticalDataDirectory;
    bool changed = false;
    for (const auto& song : songs.value_or(QList<SongPtr>{})) {
        QString path;
        bool hasAsset = false;
        cvnPerformBlockAndWait(song, [&] {
            path = song->cachedAudioDataURLAsPath();
            const QVariant asset = song->valueForKey(QStringLiteral("assetURL"));
            hasAsset = !platform::isNilOrNull(asset) && !asset.toString().isEmpty();
        });
        // Songs without a cached file, and those whose file is still in place, need no repair.
        if (path.isEmpty() || QFileInfo::exists(path))
            continue;
        // An old container's path: the same place below the current library or documents folder. The rest of the
        // old path must not climb out of that folder.
        QString candidate;
        // The rest of the path keeps its leading slash, so it can be appended directly:
        // "/old/Library/Caches/a.mp3" with the library folder "/new/Library" becomes
        // "/new/Library/Caches/a.mp3". The documents folder is tried only when the path has no
        // "Library" in it.
        if (const auto rest = restAfter(path, QStringLiteral("Library")))
            candidate = libraryFolder + *rest;
        else if (const auto rest = restAfter(path, QStringLiteral("Documents")))
            candidate = documents + *rest;
        const bool inside = !candidate.isEmpty() &&
                            (CVNOwnFiles::targetLiesInside(candidate, libraryFolder) ||
                             CVNOwnFiles::targetLiesInside(candidate, documents));
        const bool exists = inside && QFileInfo(candidate).isFile();
        // With nothing found the old path is put back, which the comparison below relies on to
        // recognise an unchanged song.
        if (!exists)
            candidate = path;
        cvnPerformBlockAndWait(song, [&] {
            if (exists || !hasAsset) {
                // Without a found file and without an asset URL the candidate equals the current
                // path, so the song stays untouched and is not reported as changed.
                if (song->cachedAudioDataURLAsPath() == candidate)
                    return;
                song->setCachedAudioDataURLAsPath(candidate);
                // The file was found at a new place, so the song is marked for analysis again.
                song->setImportStatus(CVNImportStatusNeedsAnalysis);
            } else {
                song->setImportStatus(CVNImportStatusNotImported); // clears the location: imported again
            }
            changed = true;
        });
    }
    return changed;
}

// Works in two steps: songs without an asset URL get the one of their library item, then
// placeholder album and artist names are replaced from the library item or, failing that, from the
// tags of the cached file.
bool CVNStoreLibraryMaintenance::cleanupObjectsWithNoRelationshipsInContext(const ContextPtr& context) {
    auto controller = m_controller.lock();
    if (!controller || !context)
        return false;
    auto library = controller->options().musicLibrary;
    bool changed = false;
    // The lock ends with the look-up, so callers take it again before reading properties of the
    // item.
    const auto itemFor = [&](const QVariant& pid) {
        std::lock_guard guard(controller->mpMediaLibraryLock());
        return library->mpMediaItemFromPersistentID(pid);
    };

    std::optional<QList<platform::ManagedObjectPtr>> noAsset;
    cvnPerformBlockAndWait(context, [&] {
        noAsset = fetchObjectsForEntityName(context, CVNMediaItemLocalData::kEntityName, QStringLiteral("(assetURL == nil)"));
    });
    for (const auto& song : songsOf(noAsset)) {
        QVariant pid;
        cvnPerformBlockAndWait(song, [&] { pid = song->persistentID(); });
        QString asset;
        if (auto item = itemFor(pid)) {
            std::lock_guard guard(controller->mpMediaLibraryLock());
            asset = cvnAssetURLAsURL(*item).toString(QUrl::FullyEncoded);
        }
        if (asset.isEmpty())
            continue;
        cvnPerformBlockAndWait(song, [&] {
            // Tested again on the song's queue, because the value may have been filled in since
            // the fetch and must not be overwritten.
            if (!text(song->valueForKey(QStringLiteral("assetURL"))).isEmpty())
                return;
            song->setValueForKey(asset, QStringLiteral("assetURL"));
            changed = true;
        });
    }

    // Records may hold the plain English word or the localized text, so both count as unknown.
    const QString unknown = QStringLiteral("Unknown");
    const QString unknownArtist = localized(QStringLiteral("Unknown Artist"));
    const QString unknownAlbum = localized(QStringLiteral("Unknown Album"));
    std::optional<QList<platform::ManagedObjectPtr>> unknowns;
    cvnPerformBlockAndWait(context, [&] {
        unknowns = fetchObjectsForEntityName(
            context, CVNMediaItemLocalData::kEntityName,
            QStringLiteral("((albumTitle == 'Unknown') OR (artist == 'Unknown') OR (albumTitle == %@) OR (artist == %@))"),
            {unknownAlbum, unknownArtist});
    });
    for (const auto& song : songsOf(unknowns)) {
        QVariant pid;
        QString album, artist;
        QUrl cached;
        cvnPerformBlockAndWait(song, [&] {
            pid = song->persistentID();
            album = text(song->albumTitle());
            artist = text(song->artist());
            cached = song->cachedAudioDataURLAsURL();
        });
        const bool albumUnknown = album == unknown || album == unknownAlbum;
        const bool artistUnknown = artist == unknown || artist == unknownArtist;
        // The names are read anew after the fetch; a song that no longer carries a placeholder in
        // either field is passed over.
        if (!albumUnknown && !artistUnknown)
            continue;
        changed = true;
        // Both start as the current values, so a field for which nothing better is found is
        // written back as it was.
        QVariant newAlbum = album, newArtist = artist;
        if (auto item = itemFor(pid)) {
            std::lock_guard guard(controller->mpMediaLibraryLock());
            const QString itemAlbum = cvnAlbumAsString(*item), itemArtist = cvnArtistAsString(*item);
            // A library item without an album clears the placeholder to null instead of storing an
            // empty text. The artist is treated alike.
            if (albumUnknown && itemAlbum != album)
                newAlbum = itemAlbum.isNull() ? QVariant() : QVariant(itemAlbum);
            if (artistUnknown && itemArtist != artist)
                newArtist = itemArtist.isNull() ? QVariant() : QVariant(itemArtist);
        } else if (cached.isLocalFile()) {
            // Tags are read only when the library has no such item. Unlike a missing library name,
            // an empty tag does not replace the placeholder.
            if (const auto tags = CVNAudioAssetMetadata::readFromFile(cached.toLocalFile())) {
                if (albumUnknown && !tags->albumName.isEmpty() && tags->albumName != album)
                    newAlbum = tags->albumName;
                if (artistUnknown && !tags->artist.isEmpty() && tags->artist != artist)
                    newArtist = tags->artist;
            }
        }
        // The block captures copies, so it does not depend on the variables of this loop round.
        // Only a field that held a placeholder is written: with a known album and an unknown
        // artist, the album is not touched.
        cvnPerformBlock(song, [song, albumUnknown, artistUnknown, newAlbum, newArtist] {
            if (albumUnknown)
                song->setAlbumTitle(newAlbum);
            if (artistUnknown)
                song->setArtist(newArtist);
        });
    }
    return changed;
}
