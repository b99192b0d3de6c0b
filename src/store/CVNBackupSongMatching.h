#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class CVNMediaController;
class CVNMediaItemLocalData;

// Finds the songs that a backed-up song (its persistent identifier, names, duration and cached-file location)
// stands for on this computer, in the store and optionally in the music library, ranked by how close their
// durations are; and writes backed-up settings into the songs found. Any thread may call; the store search runs
// on the store's context (waited for) and the library search under the store's media-library lock.
class CVNBackupSongMatching {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    explicit CVNBackupSongMatching(std::shared_ptr<CVNMediaController> controller)
        : m_controller(std::move(controller)) {}

    // Candidates: {"persistentID", "matchType" ("mild" or "iTunes"), "deltaDuration"}, best first.
    QVariantList persistentIdsForPersistentID(const QVariant& persistentID, const QString& artist,
                                              const QString& album, const QString& title,
                                              const QVariant& expectedDuration, const QString& cachedAudioDataURL,
                                              bool searchiTunes);
    // The store's candidates, unranked; none without a title, on a failed fetch or when nothing was found.
    std::optional<QVariantList> persistentIdsFromLocalDataForArtist(const QString& artist, const QString& album,
                                                                    const QString& title, double expectedDuration,
                                                                    const QString& cachedAudioDataURL,
                                                                    const platform::ManagedObjectContextPtr& context);
    // The name, or null for the placeholder names that identify nothing.
    static QString artistToSearchForFromString(const QString& artist);
    static QString albumToSearchForFromString(const QString& album);
    // How far a store song's duration is from the expected one, by its import status.
    static double durationDistance(int importStatus, double duration, double expected);
    // Nearest rounded distance first; at equal rounded distance a store song before a library one.
    static void sortCandidates(QVariantList& candidates);

    // The song a backup's track dictionary describes, updated from it; none when nothing matches.
    SongPtr mediaItemLocalDataFromTrackDictionary(const QVariantMap& track, bool autoImportIfNecessary);
    // Every track of the backup's "trackData": {"tracksFailed", "tracksUpdated"}.
    QVariantMap updateMediaItemLocalDataWithDictionary(const QVariantMap& backup, bool autoImportIfNecessary);
    void updateEqualizerPresetsFromDictionary(const QVariant& dictionary);
    // Merges the backup's mark-label presets (by label) into the store's; how many changed.
    int updateAudioMarkLabelsFromDictionary(const QVariant& dictionary);

private:
    std::shared_ptr<CVNMediaController> m_controller;
};
