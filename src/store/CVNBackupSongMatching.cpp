/*
 * Finds the songs that a backup's track dictionaries describe and writes the saved values into
 * their local records. Each track passes from updateMediaItemLocalDataWithDictionary to
 * mediaItemLocalDataFromTrackDictionary, which asks persistentIdsForPersistentID for candidates
 * and updates the first one. Candidates come from the local store and, when asked for, the music
 * library, and are sorted by how close their duration is. Audio mark labels and equalizer presets
 * are restored separately through the controller's config data. Records are read and changed
 * inside cvnPerformBlockAndWait, and saving is left to the controller.
 */
#include "store/CVNBackupSongMatching.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"
#include "media-library/CVNIMediaQuery.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/Log.h"
#include "platform/objectstore/FetchRequest.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

const QString kPersistentID = QStringLiteral("persistentID");
const QString kMatchType = QStringLiteral("matchType");
const QString kDeltaDuration = QStringLiteral("deltaDuration");
const QString kMild = QStringLiteral("mild");
const QString kITunes = QStringLiteral("iTunes");

// Qt treats a null and an empty string as equal, so null is checked first: a missing text matches
// only another missing text.
bool sameText(const QString& a, const QString& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

// Gives null unless the value really is a string, so a number stored under the key is not turned
// into digits.
QString text(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return v.isValid() && !v.isNull() && v.metaType() == QMetaType::fromType<QString>() ? v.toString() : QString();
}

} // namespace

// A null result means that the artist does not narrow the search. The comparison is exact and
// case-sensitive, so "unknown artist" in lower case is still searched for.
QString CVNBackupSongMatching::artistToSearchForFromString(const QString& artist) {
    static const QStringList placeholders = {
        QStringLiteral("Unknown Artist"), QStringLiteral("Artiste inconnu"), QStringLiteral("Unbekannter Künstler"),
        QStringLiteral("未知のアーティスト"), QStringLiteral("Artista desconocido"), QStringLiteral("Unknown"),
        QStringLiteral("(null)"), QString(""),
    };
    return artist.isNull() || placeholders.contains(artist) ? QString() : artist;
}

// Works like the artist version: a placeholder or empty album becomes null and drops out of the
// search.
QString CVNBackupSongMatching::albumToSearchForFromString(const QString& album) {
    static const QStringList placeholders = {
        QStringLiteral("Unknown Album"), QStringLiteral("Album inconnu"), QStringLiteral("Unbekanntes Album"),
        QStringLiteral("不明のアルバム"), QStringLiteral("Álbum desconocido"), QStringLiteral("Unknown"),
        QStringLiteral("(null)"), QString(""),
    };
    return album.isNull() || placeholders.contains(album) ? QString() : album;
}

// A ready song is compared as it is. Before that, a duration of 0 counts as not known yet: with
// 200 expected, 0 gives distance 0 while analyzing but 200 when ready. Failed or invalid songs get
// the largest finite distance and so sort last, yet remain candidates.
double CVNBackupSongMatching::durationDistance(int status, double duration, double expected) {
    switch (status) {
    case CVNImportStatusReadyToPlay:
        return std::fabs(duration - expected);
    case CVNImportStatusNotImported:
    case CVNImportStatusCopyingFile:
    case CVNImportStatusNeedsAnalysis:
    case CVNImportStatusAnalyzing:
    case CVNImportStatusRedoAnalysis:
        return duration != 0 ? std::fabs(duration - expected) : 0;
    case CVNImportStatusUninitialized:
    case CVNImportStatusInvalidFile:
    case CVNImportStatusFailed:
        return DBL_MAX;
    default:
        return 0;
    }
}

void CVNBackupSongMatching::sortCandidates(QVariantList& candidates) {
    // Rounded as doubles: the largest finite distance must not overflow an integer.
    const auto key = [](const QVariant& c) {
        const QVariantMap m = c.toMap();
        return std::make_pair(std::round(m.value(kDeltaDuration).toDouble()), m.value(kMatchType).toString() == kMild ? 0 : 1);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const QVariant& a, const QVariant& b) { return key(a) < key(b); });
}

// Runs on the context's queue, which the caller must provide. nullopt covers a missing title or
// context, a bad predicate, a failed fetch and no match alike, so a returned list is never empty.
std::optional<QVariantList> CVNBackupSongMatching::persistentIdsFromLocalDataForArtist(
    const QString& artist, const QString& album, const QString& title, double expectedDuration,
    const QString& cachedAudioDataURL, const platform::ManagedObjectContextPtr& context) {
    if (title.isNull() || !context)
        return std::nullopt;
    // Each clause adds its placeholder and its argument together, since arguments are matched by
    // position. A null artist or album adds no clause, while an empty one matches records where
    // the field is empty or missing. The [cd] comparisons ignore case and diacritics.
    QString format = QStringLiteral("(title ==[cd] %@)");
    QVariantList arguments{title};
    if (!artist.isNull()) {
        format += artist.isEmpty() ? QStringLiteral(" AND ((artist ==[cd] %@) OR (artist == NIL))")
                                   : QStringLiteral(" AND (artist ==[cd] %@)");
        arguments.append(artist);
    }
    if (!album.isNull()) {
        format += album.isEmpty() ? QStringLiteral(" AND ((albumTitle ==[cd] %@) OR (albumTitle == NIL))")
                                  : QStringLiteral(" AND (albumTitle ==[cd] %@)");
        arguments.append(album);
    }
    const platform::Predicate predicate = platform::Predicate::fromFormat(format, arguments);
    platform::FetchRequest request(CVNMediaItemLocalData::kEntityName);
    if (!predicate.isValid()) {
        CVNLogWarning(QStringLiteral("fetchRequest: %1\nException: %2\nArtist: %3\nAlbum: %4\nPredicate: %5")
                   .arg(request.entityName(), predicate.errorString(), artist, album, format));
        return std::nullopt;
    }
    request.setPredicate(predicate);
    platform::StoreError error;
    auto fetched = context->executeFetchRequest(request, &error);
    if (!fetched)
        return std::nullopt;
    if (fetched->isEmpty() && !cachedAudioDataURL.isEmpty()) {
        // Nothing by name: the song whose cached file has the same name.
        const QString name = QLatin1Char('/') + cachedAudioDataURL.section(QLatin1Char('/'), -1);
        // The leading slash makes the whole file name match: "music/a.m4a" is searched as
        // "/a.m4a", which does not fit a record ending in "/data.m4a".
        platform::FetchRequest byFile(CVNMediaItemLocalData::kEntityName);
        byFile.setPredicate(platform::Predicate::fromFormat(QStringLiteral("cachedAudioDataURL endswith $FILENAME"))
                                .withSubstitutionVariables({{QStringLiteral("FILENAME"), name}}));
        fetched = context->executeFetchRequest(byFile, &error);
        if (!fetched)
            return std::nullopt;
    }
    QVariantList out;
    for (const auto& record : *fetched) {
        const auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(record);
        if (!song)
            continue;
        out.append(QVariantMap{
            {kPersistentID, song->persistentID()},
            {kMatchType, kMild},
            {kDeltaDuration,
             durationDistance(song->importStatus(), song->playbackDurationAsInterval(), expectedDuration)}});
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// An identifier that already has a local record is returned at once, without comparing texts or
// duration. Otherwise the local store is always searched, and the music library only with
// searchiTunes.
QVariantList CVNBackupSongMatching::persistentIdsForPersistentID(const QVariant& persistentID, const QString& artist,
                                                                 const QString& album, const QString& title,
                                                                 const QVariant& expectedDuration,
                                                                 const QString& cachedAudioDataURL,
                                                                 bool searchiTunes) {
    const bool hasID = persistentID.isValid() && !persistentID.isNull();
    if (hasID && m_controller->mediaItemLocalDataCachedForPersistentID(persistentID))
        return {QVariantMap{{kPersistentID, persistentID}, {kMatchType, kMild}}};

    const QString artistValue = artistToSearchForFromString(artist);
    const QString albumValue = albumToSearchForFromString(album);
    // A missing duration becomes 0, so the distance is then the candidate's own length and shorter
    // songs come first.
    const double expected = expectedDuration.toDouble();

    std::optional<QVariantList> stored;
    const auto context = m_controller->managedObjectContext();
    // The call waits for the block, so capturing locals by reference is fine and `stored` is set
    // when it returns.
    cvnPerformBlockAndWait(context, [&] {
        stored = persistentIdsFromLocalDataForArtist(artistValue, albumValue, title, expected, cachedAudioDataURL,
                                                     context);
    });

    QVariantList candidates;
    if (searchiTunes) {
        auto& bridge = *m_controller->options().musicLibrary;
        const auto byID = hasID ? bridge.mpMediaItemFromPersistentID(persistentID) : nullptr;
        // Held to the end of this block, covering both the query and the reading of item
        // properties.
        std::lock_guard guard(m_controller->mpMediaLibraryLock());
        std::vector<std::shared_ptr<CVNIMediaItem>> found;
        // The item found by identifier is accepted only if its cloud type is 0 and all three texts
        // agree exactly. A placeholder artist or album has become null by now, so the item must
        // lack that text too. Otherwise the library is searched by text.
        if (byID && cvnCloudItemType(*byID) == 0 && sameText(cvnTitleAsString(*byID), title) &&
            sameText(cvnArtistAsString(*byID), artistValue) && sameText(cvnAlbumAsString(*byID), albumValue)) {
            found.push_back(byID);
        } else if (const auto library = bridge.mediaLibrary()) {
            // The title is always required; a null artist or album is left out and so matches
            // anything.
            std::vector<CVNIMediaPropertyPredicatePtr> predicates{
                CVNIMediaPropertyPredicate::predicateWithValue(title, CVNIMediaItemPropertyTitle)};
            if (!artistValue.isNull())
                predicates.push_back(CVNIMediaPropertyPredicate::predicateWithValue(artistValue,
                                                                                    CVNIMediaItemPropertyArtist));
            if (!albumValue.isNull())
                predicates.push_back(CVNIMediaPropertyPredicate::predicateWithValue(albumValue,
                                                                                    CVNIMediaItemPropertyAlbumTitle));
            CVNIMediaQuery query(CVNIMediaQuery::predicateSet(std::move(predicates)), library);
            const auto items = query.items();
            found.assign(items->begin(), items->end());
        }
        for (const auto& item : found)
            candidates.append(QVariantMap{
                {kPersistentID, cvnPersistentIDAsNumber(*item)},
                {kMatchType, kITunes},
                {kDeltaDuration,
                 std::fabs(item->valueForProperty(CVNIMediaItemPropertyPlaybackDuration).toDouble() - expected)}});
    }
    if (stored)
        candidates.append(*stored);
    sortCandidates(candidates);
    return candidates;
}

// ----- track dictionaries of a backup

CVNBackupSongMatching::SongPtr CVNBackupSongMatching::mediaItemLocalDataFromTrackDictionary(const QVariantMap& track,
                                                                                          bool autoImport) {
    QVariant persistentID;
    // The text form of the identifier takes precedence, and the numeric one is used only when no
    // text is present. With neither, matching relies on the texts and the file name.
    if (const QVariant asText = track.value(QStringLiteral("persistentIDAsString"));
        asText.isValid() && !asText.isNull())
        persistentID = CVNPersistentIDManager::persisentIDFromString(asText.toString());
    else if (const QVariant number = track.value(kPersistentID); number.isValid() && !number.isNull())
        persistentID = number;
    const QVariant duration = track.value(QStringLiteral("playbackDuration"));
    const QVariantList candidates = persistentIdsForPersistentID(
        persistentID, text(track, QStringLiteral("artist")), text(track, QStringLiteral("albumTitle")),
        text(track, QStringLiteral("title")), duration.isNull() ? QVariant() : duration,
        text(track, QStringLiteral("cachedAudioDataURL")), autoImport);
    if (candidates.isEmpty())
        return nullptr;
    // Only the best candidate is tried. If no record can be had for it, the track counts as
    // failed, even when other candidates remain.
    const QVariantMap first = candidates.first().toMap();
    const QVariant candidateID = first.value(kPersistentID);
    const SongPtr song = first.value(kMatchType).toString() == kITunes && autoImport
                             ? m_controller->mediaItemLocalDataForPersistentID(candidateID)
                             : m_controller->mediaItemLocalDataCachedForPersistentID(candidateID);
    if (!song)
        return nullptr;
    // The update runs on the song's own queue and is waited for, so `track` stays valid. Saving is
    // left to the caller, so that many tracks can share one save.
    cvnPerformBlockAndWait(song, [&] { song->updateWithDictionary(track); });
    return song;
}

// Counts each track once: ten tracks with seven matched give tracksUpdated 7 and tracksFailed 3.
// Without "trackData" both are 0 and nothing is saved.
QVariantMap CVNBackupSongMatching::updateMediaItemLocalDataWithDictionary(const QVariantMap& backup,
                                                                          bool autoImport) {
    qint64 failed = 0, updated = 0;
    for (const QVariant& track : backup.value(QStringLiteral("trackData")).toList())
        (mediaItemLocalDataFromTrackDictionary(track.toMap(), autoImport) ? updated : failed) += 1;
    if (updated > 0)
        m_controller->saveContextAsync();
    return {{QStringLiteral("tracksFailed"), failed}, {QStringLiteral("tracksUpdated"), updated}};
}

// Returns the number of labels reported as changed. Without config data or changes it is 0 and no
// save is started.
int CVNBackupSongMatching::updateAudioMarkLabelsFromDictionary(const QVariant& dictionary) {
    const auto configData = m_controller->configData();
    if (!configData)
        return 0;
    int changed = 0;
    cvnPerformBlockAndWait(configData, [&] { changed = configData->updateAudioMarkLabelsFromDictionary(dictionary); });
    if (changed > 0)
        m_controller->saveContextAsync();
    return changed;
}

void CVNBackupSongMatching::updateEqualizerPresetsFromDictionary(const QVariant& dictionary) {
    if (!dictionary.isValid() || dictionary.isNull())
        return;
    const auto configData = m_controller->configData();
    if (!configData)
        return;
    cvnPerformBlockAndWait(configData, [&] { configData->updateEqualizerPresetsFromDictionary(dictionary); });
    // No change count is looked at here, so a save is requested each time the update has run.
    m_controller->saveContextAsync();
}
