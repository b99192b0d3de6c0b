// Song records: by persistent identifier, by the path of their audio, from music-library items and recordings;
// refreshing a record from its audio; and the list of all songs with the fixed lists it feeds.
#include "store/CVNMediaController.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaItem.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "store/CVNAudioAssetMetadata.h"
#include "store/CVNMediaAsset.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>

using platform::FetchRequest;
using platform::Predicate;

namespace {

QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

// The value when it passes the record's check for the key; null otherwise.
QString validated(CVNMediaItemLocalData& song, const QString& key, const QString& text) {
    // An empty text comes back null without reaching the record's check, so callers treat absent
    // and rejected values alike.
    if (text.isEmpty())
        return {};
    QVariant value = text;
    platform::StoreError error;
    if (!song.validateValue(value, key, &error))
        return {};
    // The text is read back from the variant handed to the check, not from the argument, so any
    // adjustment the check made to it is kept.
    return value.toString();
}

// A missing file and a folder both count as 0 bytes, the same as an empty file.
qint64 fileSize(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// A relative path is resolved against the current folder, without following symbolic links.
// Locations are compared as text, so both sides of a comparison have to be built in this form.
QString absoluteFileURLString(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
}

} // namespace

// ----- by persistent identifier

CVNMediaController::SongPtr CVNMediaController::mediaItemLocalDataForPersistentID(const QVariant& persistentID) {
    // An identifier that cannot be read as a signed number ends the lookup here, before the store
    // or the music library is asked.
    const auto pid = CVNPersistentIDManager::signedPersistentID(persistentID);
    if (!pid)
        return nullptr;
    auto context = managedObjectContext();
    SongPtr song;
    // A failed fetch, an empty result and a record of another class all leave song null, which
    // sends the lookup on to the music library. If several records share the identifier, the first
    // one fetched is taken.
    cvnPerformBlockAndWait(context, [&] {
        FetchRequest request(CVNMediaItemLocalData::kEntityName);
        request.setPredicate(
            cachedPredicate(QStringLiteral("kPersistentIDPredicate"), QStringLiteral("persistentID == $KEY"))
                .withSubstitutionVariables({{QStringLiteral("KEY"), *pid}}));
        const auto fetched = context->executeFetchRequest(request);
        if (fetched && !fetched->isEmpty())
            if ((song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(fetched->first())))
                song->addMissingLastAccessedDates();
    });
    if (song)
        return song;
    std::shared_ptr<CVNIMediaItem> item;
    {
        // The lock covers just the library lookup and is released before
        // createMediaForMPMediaItem, which enters the context's block and then takes this same
        // lock. Holding it across that call would reverse the order (lock, then context) and could
        // deadlock with a thread already creating a song.
        std::lock_guard guard(m_mpMediaLibraryLock);
        item = m_options.musicLibrary->mpMediaItemFromPersistentID(persistentID);
    }
    return item ? createMediaForMPMediaItem(item) : nullptr;
}

// Enters the block of the controller's own context and lets the other overload do the work there.
CVNMediaController::SongPtr CVNMediaController::createMediaForMPMediaItem(const std::shared_ptr<CVNIMediaItem>& item) {
    auto context = managedObjectContext();
    SongPtr song;
    cvnPerformBlockAndWait(context, [&] { song = createMediaForMPMediaItem(item, context); });
    return song;
}

// Runs on the caller's thread without entering the context's block, so the caller must already be
// inside it, as the overload above is. The save is only queued: the record is returned before it
// is written.
CVNMediaController::SongPtr CVNMediaController::createMediaForMPMediaItem(const std::shared_ptr<CVNIMediaItem>& item,
                                                                          const ContextPtr& context) {
    if (!item || !context)
        return nullptr;
    auto song = CVNMediaItemLocalData::createInContext(context);
    if (!song)
        return nullptr;
    std::lock_guard guard(m_mpMediaLibraryLock);
    song->updatePersistentIDFromMpMediaItem(*item);
    song->setTitle(cvnTitleAsString(*item));
    song->setArtist(cvnArtistAsString(*item));
    song->setAlbumTitle(cvnAlbumAsString(*item));
    song->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
    const double duration = cvnPlaybackDurationAsInterval(*item);
    song->setPlaybackDurationAsInterval(duration);
    // The loop's end point starts at the full length, so a song of 180 seconds gets B at 180.
    song->setLoopPositionBTimeInterval(duration);
    m_options.musicLibrary->loadBPMFromMPMediaItem(*item, *song);
    const QString lyrics = validated(*song, QStringLiteral("lyrics"), cvnLyricsAsString(*item));
    // Lyrics that are empty or fail the check are written as a null value, not as an empty string.
    song->setValueForKey(lyrics.isNull() ? QVariant() : QVariant(lyrics), QStringLiteral("lyrics"));
    addMediaItemLocalDataToMediaItems(song);
    song->setImportStatus(CVNImportStatusNotImported);
    cvnSaveContextAsync(context);
    return song;
}

// ----- by the path of the audio

CVNMediaController::SongPtr CVNMediaController::mediaItemLocalDataFromPath(const QString& path) {
    // Creates no record and changes no stored location, yet it is not a pure read: a match can
    // still get missing dates, a file size, an import status or a place in the list of all songs.
    auto context = managedObjectContext();
    SongPtr song;
    cvnPerformBlockAndWait(context, [&] { song = mediaItemLocalDataFromPath(path, false, false, context); });
    return song;
}

// Finds candidates by location or file name, drops those whose own file is elsewhere and still
// there, and refreshes the rest. With updateURL a match may be pointed at this path; with
// createIfNeeded a path without a match gets a new record. The caller must already be inside the
// context's block.
CVNMediaController::SongPtr CVNMediaController::mediaItemLocalDataFromPath(const QString& path, bool createIfNeeded,
                                                                           bool updateURL, const ContextPtr& context) {
    if (path.isEmpty() || !context)
        return nullptr;
    const QString fullURL = absoluteFileURLString(path);
    const QString relativeURL = QLatin1Char('/') + fullURL.section(QLatin1Char('/'), -1);
    const platform::Predicate predicate =
        cachedPredicate(QStringLiteral("kCachedAudioDataURLPredicate"),
                        QStringLiteral("(cachedAudioDataURL == $FULLURL) OR (cachedAudioDataURL == $STOREDURL) OR "
                                       "(cachedAudioDataURL endswith $RELATIVEURL) OR (assetURL == $FULLURL)"))
            .withSubstitutionVariables(
                {{QStringLiteral("FULLURL"), fullURL},
                 {QStringLiteral("STOREDURL"), CVNMediaItemLocalData::storedFormOfCachedAudioDataURL(fullURL)},
                 {QStringLiteral("RELATIVEURL"), relativeURL}});
    QList<platform::ManagedObjectPtr> fetched;
    if (context == managedObjectContext()) {
        // Only songs of the file's name can match: found by name, not by reading every song's row.
        fetched = m_songsByFileName.songsMatching(context, CVNSongsByFileName::fileNameOf(fullURL), predicate);
    } else {
        // Any other context runs an ordinary fetch, because the index by file name is used with
        // the controller's own context. A failed fetch counts as no match.
        FetchRequest request(CVNMediaItemLocalData::kEntityName);
        request.setPredicate(predicate);
        fetched = context->executeFetchRequest(request).value_or(QList<platform::ManagedObjectPtr>{});
    }
    bool changed = false;
    SongPtr answer;
    // The loop does not stop at the first match: all accepted records are refreshed, and the last
    // of them is the answer.
    for (const auto& record : std::as_const(fetched)) {
        auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(record);
        if (!song)
            continue;
        // The location as it resolves in the current data folders (a home restored elsewhere finds its files).
        const QString cached = song->cachedAudioDataURLAsURL().toString();
        // Unlike the cached location, this is the stored text as it stands, not resolved against
        // the current data folders.
        const QString asset = song->stored(QStringLiteral("assetURL")).toString();
        // A record found by its file's name alone (its file lies in another folder) is only this file's record
        // when its own file is gone: two songs may well share a file name.
        if (cached != fullURL && asset != fullURL && QFileInfo::exists(song->cachedAudioDataURLAsPath()))
            continue;
        // Points the record at the new place and asks for a new analysis. For example, a record
        // whose cached "old/a.mp3" is gone takes over "new/a.mp3". A song that has an asset
        // location but no cached one is left alone, so a linked song does not turn into a cached
        // one.
        if ((!cached.isEmpty() || asset.isEmpty()) && updateURL && cached != fullURL) {
            song->setCachedAudioDataURLAsURL(QUrl(fullURL));
            song->setImportStatus(CVNImportStatusNeedsAnalysis);
            changed = true;
        } else if (!cached.isEmpty() && cached == fullURL && updateURL &&
                   song->stored(QStringLiteral("cachedAudioDataURL")).toString() !=
                       CVNMediaItemLocalData::storedFormOfCachedAudioDataURL(fullURL)) {
            song->setCachedAudioDataURLAsURL(QUrl(fullURL)); // an older absolute form, kept relative from now on
            changed = true;
        }
        song->addMissingLastAccessedDates();
        // A song without a configuration record is not yet in the list of all songs, so it is
        // added now.
        if (!song->configData()) {
            addMediaItemLocalDataToMediaItems(song);
            changed = true;
        }
        const qint64 size = fileSize(path);
        // The size is written just when it differs, so an unchanged record is not marked as
        // modified. The second test matters for size 0: a missing value also reads as 0 and would
        // otherwise look up to date.
        if (song->stored(QStringLiteral("cachedAudioDataFileSize")).toLongLong() != size ||
            !song->has(QStringLiteral("cachedAudioDataFileSize")))
            song->setValueForKey(size, QStringLiteral("cachedAudioDataFileSize"));
        if (song->importStatus() == CVNImportStatusUninitialized)
            song->setImportStatus(CVNImportStatusRedoAnalysis);
        answer = song;
    }
    if (!answer && createIfNeeded) {
        auto song = CVNMediaItemLocalData::createInContext(context);
        if (!song)
            return nullptr;
        // Identifier and location come before the metadata update, which reads the location to
        // find the file, its tags and a title. The path goes in as the asset location, so a still
        // uninitialized status becomes "not imported" there.
        song->getUniquePersistentID();
        song->setAssetURLasURL(QUrl(fullURL));
        song->setupMildTypeFromUndefined();
        doUpdateMediaItemLocalDataMetaData(song, {});
        cvnSaveContextAsync(context);
        return song;
    }
    if (changed)
        cvnSaveContextAsync(context);
    return answer;
}

// Fills the record from its audio file. The title is the file's own tag if it passes the check,
// else suggestedTitle, else the file's name. The opened asset is optional and spares reading the
// file again. Saving is left to the caller, who must be inside the context's block.
void CVNMediaController::doUpdateMediaItemLocalDataMetaData(const SongPtr& song, const QString& suggestedTitle,
                                                            const CVNMediaAsset* opened) {
    if (!song)
        return;
    // The cached copy takes precedence over the asset location when the record has both.
    QUrl url = song->cachedAudioDataURLAsURL();
    if (url.isEmpty())
        url = song->assetURLasURL();
    // A location that is not a local file gives an empty path, and tags, tempo and file size are
    // then skipped.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QString title = suggestedTitle;
    if (title.isEmpty() && !url.isEmpty()) {
        // The stored text of the file's name, its percent escapes decoded when they decode.
        const QString name = url.toString(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
        // Cuts just the last extension: "My%20Song.v2.mp3" gives "My%20Song.v2", decoded to "My
        // Song.v2". If the escapes are not valid UTF-8, as in "%E9", decoding yields a replacement
        // character and the undecoded text is kept.
        const QString base = name.contains(QLatin1Char('.')) ? name.section(QLatin1Char('.'), 0, -2) : name;
        const QString decoded = QUrl::fromPercentEncoding(base.toUtf8());
        title = decoded.contains(QChar::ReplacementCharacter) ? base : decoded;
    }
    if (opened && (path.isEmpty() || opened->path() != path))
        opened = nullptr; // another file
    const auto metadata = opened       ? opened->metadata()
                          : path.isEmpty() ? std::nullopt
                                           : CVNAudioAssetMetadata::readFromFile(path);
    // A tag replaces a value just when it is present and passes the check, so album and artist set
    // beforehand survive a file without tags. createMediaRecordingFromURL relies on this for its
    // defaults.
    if (metadata) {
        if (const QString t = validated(*song, QStringLiteral("title"), metadata->title); !t.isEmpty())
            title = t;
        if (const QString album = validated(*song, QStringLiteral("albumTitle"), metadata->albumName); !album.isEmpty())
            song->setAlbumTitle(album);
        if (const QString artist = validated(*song, QStringLiteral("artist"), metadata->artist); !artist.isEmpty())
            song->setArtist(artist);
    }
    if (opened)
        m_options.musicLibrary->loadBPMFromOpenedAsset(*opened, *song);
    else if (!path.isEmpty())
        m_options.musicLibrary->loadBPMFromAVAsset(path, *song);
    song->setTitle(title);
    // Missing lyrics leave those already stored untouched, whereas createMediaForMPMediaItem
    // overwrites them with null.
    if (metadata)
        if (const QString lyrics = validated(*song, QStringLiteral("lyrics"), metadata->lyrics); !lyrics.isEmpty())
            song->setValueForKey(lyrics, QStringLiteral("lyrics"));
    if (url.isLocalFile())
        song->setValueForKey(fileSize(path), QStringLiteral("cachedAudioDataFileSize"));
    if (!song->configData())
        addMediaItemLocalDataToMediaItems(song);
    // A status that is already set stays. The asset location is tested first, so a record with
    // both locations starts as "not imported", and one with just a cached file starts as "needs
    // analysis".
    if (song->importStatus() == CVNImportStatusUninitialized) {
        if (!song->assetURLasURL().isEmpty())
            song->setImportStatus(CVNImportStatusNotImported);
        else if (!song->cachedAudioDataURLAsURL().isEmpty())
            song->setImportStatus(CVNImportStatusNeedsAnalysis);
    }
}

// ----- recordings

CVNMediaController::SongPtr CVNMediaController::createMediaRecordingFromURL(const QString& path, const QString& title,
                                                                            const QVariant& suggestedPid,
                                                                            platform::Error* error) {
    // An empty path or title returns null without filling in error.
    if (path.isEmpty() || title.isEmpty())
        return nullptr;
    // The identifier is settled before the move because the file is named after it: identifier 42
    // and "take.m4a" give "42.m4a". The record later receives the same identifier, which keeps
    // file and record matched.
    const QVariant pid = CVNMediaItemLocalData::getUniquePersitentIDForSuggestedPersistentID(suggestedPid);
    const QString extension = QFileInfo(path).suffix();
    QString name = QString::number(CVNPersistentIDManager::signedPersistentID(pid).value_or(0));
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    QDir().mkpath(m_options.criticalDataDirectory);
    const QString destination = QDir(m_options.criticalDataDirectory).filePath(name);
    // A recording that already lies at its destination is not moved; the exists test below would
    // otherwise take it for a conflict.
    if (QFileInfo(path).absoluteFilePath() != QFileInfo(destination).absoluteFilePath()) {
        // An existing file of that name makes the call fail instead of being overwritten.
        if (QFileInfo::exists(destination) || !QFile::rename(path, destination)) {
            platform::setError(error,
                               platform::Error(platform::Error::kPOSIXDomain, EIO,
                                               QStringLiteral("Could not move '%1' to '%2'.").arg(path, destination)));
            // No record will carry this identifier, so it is handed back.
            CVNMediaItemLocalData::putPersistentID(pid);
            return nullptr;
        }
    }
    auto context = managedObjectContext();
    SongPtr song;
    cvnPerformBlockAndWait(context, [&] {
        song = CVNMediaItemLocalData::createInContext(context);
        if (!song)
            return;
        song->setPersistentID(pid);
        song->setMildTypeAsEnum(CVNMildTypeRecording);
        // The file is set as the cached audio, not as an asset, so the metadata update moves an
        // uninitialized status to "needs analysis".
        song->setCachedAudioDataURLAsPath(destination);
        song->setAlbumTitle(localized(QStringLiteral("Recordings")));
        song->setArtist(localized(QStringLiteral("Vellora")));
        // Runs after the location, album and artist are set: it needs the first to find the file,
        // and valid tags may replace the other two. The given title is likewise used just when the
        // file has no valid one.
        doUpdateMediaItemLocalDataMetaData(song, title);
        cvnSaveContextAsync(context);
    });
    return song;
}

// ----- the list of all songs

bool CVNMediaController::addAllMildToConfigDataMediaItemsInContext(const ContextPtr& context) {
    // Returns true when at least one song was added, and false both for nothing to add and for a
    // failed fetch. Nothing is saved here, and running it again adds no song twice, since songs
    // that have a configuration record are passed over.
    if (!context)
        return false;
    platform::StoreError error;
    const auto fetched = context->executeFetchRequest(FetchRequest(CVNMediaItemLocalData::kEntityName), &error);
    if (!fetched) {
        CVNLogWarning(QStringLiteral("%1 %2: %3: %4:")
                   .arg(QLatin1String(__func__), QStringLiteral("database startup"),
                        QStringLiteral("Couldn't fetch all media items."), error.description()));
        return false;
    }
    bool added = false;
    for (const auto& record : *fetched)
        if (auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(record); song && !song->configData()) {
            addMediaItemLocalDataToMediaItems(song);
            added = true;
        }
    return added;
}

std::shared_ptr<CVNMediaPlaylist> CVNMediaController::mediaPlaylistAllTunes() {
    auto record = configData();
    std::shared_ptr<CVNMediaPlaylist> list;
    // The list is read inside the record's block, but the returned pointer outlives it, so callers
    // have to enter the block themselves before using the list.
    cvnPerformBlockAndWait(record, [&] { list = record->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes); });
    return list;
}

std::shared_ptr<CVNMediaPlaylist> CVNMediaController::mediaPlaylistAllTunesWithMarks() {
    auto record = configData();
    std::shared_ptr<CVNMediaPlaylist> list;
    cvnPerformBlockAndWait(record,
                           [&] { list = record->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks); });
    return list;
}

std::shared_ptr<CVNMediaPlaylist> CVNMediaController::mediaPlaylistITunesOfType(int type) {
    auto record = configData();
    std::shared_ptr<CVNMediaPlaylist> list;
    cvnPerformBlockAndWait(record, [&] { list = record->mediaPlaylistITunesOfType(type); });
    return list;
}

void CVNMediaController::addMediaItemLocalDataToMediaItems(const SongPtr& song) {
    // The configuration record is looked up for the song's own context, so that both ends of the
    // relation belong to the same one.
    if (song)
        addMediaItemLocalData(song, configDataForManagedObjectContext(song->managedObjectContext()));
}

void CVNMediaController::addMediaItemLocalData(const SongPtr& song, const std::shared_ptr<CVNConfigData>& record) {
    if (!song || !record)
        return;
    // The cached identifiers are dropped before the list changes, so they cannot outlast the state
    // they were built from.
    clearPersistentIDCacheListForConfigData(record.get());
    // Appended at the end; a song already in the list stays where it is.
    record->addObject(QStringLiteral("mediaItems"), song);
    // Has to follow the addition: the check finds the playlist through the song's configuration
    // record, which a new song gets by joining the list.
    mediaItemCheckMemberShipInAllTunes(song);
}

void CVNMediaController::mediaItemCheckMemberShipInAllTunes(const SongPtr& song) {
    auto record = song ? song->configData() : nullptr;
    auto allTunes = record ? record->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes) : nullptr;
    // The membership test makes repeated calls harmless: a song already in the playlist is not
    // added a second time.
    if (allTunes && !songIsInList(*song, allTunes))
        allTunes->addMediaItemsObject(song);
}

bool CVNMediaController::songIsInList(const CVNMediaItemLocalData& song,
                                      const std::shared_ptr<CVNMediaPlaylist>& list) {
    // The song's own (small) set of lists rather than the list's whole song order.
    if (!list)
        return false;
    // Compares object identity, not identifiers, so song and list must come from the same context
    // to match.
    for (const auto& owner : song.objectsForKey(QStringLiteral("playlists")))
        if (owner == list)
            return true;
    return false;
}
