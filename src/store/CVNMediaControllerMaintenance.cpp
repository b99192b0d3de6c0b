// The start-up maintenance on the "ipodcache" queue: status 3, the music-library connection, the repair of every
// song record, the scan of the data folders when there is reason to, then status 4.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool sentBackToAnalysis(int status) {
    switch (status) {
    case CVNImportStatusUninitialized:
    case CVNImportStatusNotImported:
    case CVNImportStatusInvalidFile:
    case CVNImportStatusFailed:
    case CVNImportStatusNeedsAnalysis:
    case CVNImportStatusReadyToPlay:
    case CVNImportStatusRedoAnalysis:
        return true;
    default:
        return false; // copying or analyzing: left alone
    }
}

const QString kStartupLastDate = QStringLiteral("lastAccessedDate");
const QString kStartupLastDay = QStringLiteral("lastAccessedDay");
const QString kStartupMildType = QStringLiteral("mildType");
const QString kStartupCurrent = QStringLiteral("isCurrentItemAsNumber");

qint64 storedNumber(const QVariant& value) {
    if (platform::isNilOrNull(value))
        return 0;
    return value.metaType().id() == QMetaType::Double ? qint64(value.toDouble()) : value.toLongLong();
}

bool storedTruth(const QVariant& value) {
    if (platform::isNilOrNull(value))
        return false;
    return value.metaType().id() == QMetaType::Bool ? value.toBool() : value.toDouble() != 0.0;
}

// Whether the repairs that read a song's values would change it, from its stored access dates and origin (the
// first three keys of `stored`).
bool needsStartupRepair(const std::vector<std::vector<QVariant>>& stored, qsizetype song) {
    const auto at = size_t(song);
    return platform::isNilOrNull(stored[0][at]) || platform::isNilOrNull(stored[1][at]) ||
           storedNumber(stored[2][at]) == CVNMildTypeUndefined;
}

using UnfilledSongs = std::vector<std::shared_ptr<CVNMediaItemLocalData>>;

// The songs the start left unfilled fill once the window is up, a slice per turn of the main queue: what reads
// every song later (the filter's texts, the search groups) finds them filled, as it did when the start filled
// every song, and no turn holds the window long. Each slice lets its songs go once filled.
void fillUnfilledSongsInSlices(const std::weak_ptr<platform::ManagedObjectContext>& weakContext,
                               const std::shared_ptr<UnfilledSongs>& songs, size_t from) {
    constexpr size_t kSlice = 200;
    const auto context = weakContext.lock();
    if (!context || from >= songs->size()) {
        if (context && !songs->empty())
            CVNLog(QStringLiteral("Filled the %1 songs the start left unfilled").arg(songs->size()));
        songs->clear();
        return;
    }
    QList<platform::ManagedObjectPtr> slice;
    const size_t end = std::min(songs->size(), from + kSlice);
    for (size_t i = from; i < end; ++i)
        if (auto song = std::exchange((*songs)[i], nullptr); song && song->isFault() && !song->isDeleted())
            slice.append(std::move(song));
    context->fillFaults(slice);
    platform::DispatchQueue::main()->async(
        [weakContext, songs, end] { fillUnfilledSongsInSlices(weakContext, songs, end); });
}

} // namespace

void CVNMediaController::runStartupMaintenance(const std::shared_ptr<CVNConfigData>& record, qint64 redoAnalysis) {
    setStatus(CVNMediaControllerStatusMaintenance);
    auto context = managedObjectContext();
    std::weak_ptr<CVNMediaController> weak = self();
    platform::DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        if (!me)
            return;
        std::lock_guard guard(me->m_mpMediaLibraryLock);
        me->m_options.musicLibrary->connectLibraryChanges([weak] {
            if (auto me = weak.lock())
                me->mediaLibraryDidChangeNotificationDebounce();
        });
    });

    if (storeIsBusy()) {
        // Nothing of the real library is here: its repairs and the re-analysis step wait for a run that has it.
        setStatus(CVNMediaControllerStatusReady);
        return;
    }
    bool changed = false;
    const auto unfilled = std::make_shared<UnfilledSongs>();
    if (record && context) {
        context->performBlockAndWait([&] {
            auto configData = configDataForManagedObjectContext(context);
            if (!configData)
                return;
            const auto allTunes = configData->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes);
            const auto marked = configData->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
            const auto songs = configData->mediaItems();
            const QList<platform::ManagedObjectPtr> records(songs.begin(), songs.end());
            // The import statuses sent back to analysis are worked out as a song fills: then every song is filled,
            // together (their marks with them), not one statement per song. Otherwise the songs' stored values
            // tell which ones a repair changes, and only those are filled: the others fill as they are used.
            if (redoAnalysis != 1)
                context->fillFaults(records);
            const auto stored = context->storedValuesForKeys(
                records, {kStartupLastDate, kStartupLastDay, kStartupMildType, kStartupCurrent});
            const auto markCounts = context->countsOfObjectsForKey(records, QStringLiteral("audioMark"));
            QList<platform::ManagedObjectPtr> repaired;
            for (qsizetype i = 0; i < records.size(); ++i)
                if (records[i]->isFault() && needsStartupRepair(stored, i))
                    repaired.append(records[i]);
            context->fillFaults(repaired);
            // The members' keys, sorted and looked up by halving: no record made per member, no hashed set.
            // Songs only: a key names one song (unsaved ones have negative keys).
            const auto members = [](const std::shared_ptr<CVNMediaPlaylist>& list) {
                std::vector<qint64> set;
                if (list)
                    for (const auto& id : list->objectIDsForKey(QStringLiteral("mediaItems")))
                        set.push_back(id.primaryKey());
                std::sort(set.begin(), set.end());
                return set;
            };
            const auto holds = [](const std::vector<qint64>& set, const auto& song) {
                return std::binary_search(set.begin(), set.end(), song->objectID().primaryKey());
            };
            const auto inAllTunes = members(allTunes);
            const auto inMarked = members(marked);
            for (qsizetype i = 0; i < songs.size(); ++i) {
                const auto& song = songs[i];
                // Unfilled, it needs none of the repairs that read its values (its stored ones said so).
                const bool unfilled = song->isFault();
                if (!unfilled) {
                    song->addMissingLastAccessedDates();
                    if (song->mildTypeAsEnum() == CVNMildTypeUndefined) {
                        song->setupMildTypeFromUndefined();
                        changed = true;
                    }
                }
                if (allTunes && !holds(inAllTunes, song.get())) {
                    allTunes->addMediaItemsObject(song);
                    changed = true;
                }
                if (marked) {
                    // An unfilled song's marks as the store counts them, as filling would count them again.
                    const bool wanted =
                        unfilled ? markCounts[size_t(i)] > 0 || storedTruth(stored[3][size_t(i)])
                                 : song->integerValue(QStringLiteral("audioMarkCount")) > 0 || song->isCurrentItem();
                    const bool member = holds(inMarked, song.get());
                    if (wanted && !member)
                        marked->addMediaItemsObject(song);
                    else if (!wanted && member)
                        marked->removeMediaItemsObject(song);
                }
                if (redoAnalysis != 1 && sentBackToAnalysis(song->importStatus())) {
                    song->waveformDeleteFiles();
                    song->setImportStatus(CVNImportStatusRedoAnalysis);
                }
            }
            // The songs missing from the list of all songs. The list holds only songs: when it holds as many as
            // the store, it holds every one, and the store need not be read again.
            const platform::FetchRequest everySongRequest(CVNMediaItemLocalData::kEntityName);
            const auto count = context->countForFetchRequest(everySongRequest);
            const auto everySong = count && *count == songs.size() ? std::optional<QList<platform::ManagedObjectPtr>>{}
                                                                   : context->executeFetchRequest(everySongRequest);
            for (const auto& record : everySong.value_or(QList<platform::ManagedObjectPtr>{}))
                if (auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(record); song && !song->configData()) {
                    addMediaItemLocalData(song, configData);
                    changed = true;
                }
            configData->createPidCacheForMediaItemLocalData(songs);
            setRedoAnalysis(1);
            for (const auto& song : songs)
                if (song->isFault())
                    unfilled->push_back(song);
            unfilled->shrink_to_fit();
        });
    }

    const bool skipScan = !m_databaseWasCreated && m_options.previousRunEndedCleanly() && m_oneTimeFileSystemCleanup;
    if (!skipScan && context) {
        auto& maintenance = *m_options.libraryMaintenance;
        changed |=
            maintenance.addMildForApplicableFilesRelativeToPath(m_options.criticalDataDirectory, {}, true, context);
        changed |=
            maintenance.addMildForApplicableFilesRelativeToPath(m_options.offlineDataDirectory, {}, false, context);
        changed |= maintenance.cleanupStaleObjectsInContext(context);
        if (record)
            context->performBlockAndWait([&] {
                for (const auto& song : record->mediaItems())
                    changed |= song->fixFileLocationForMildType();
            });
        changed |= maintenance.cleanupObjectsWithNoRelationshipsInContext(context);
        platform::DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock())
                me->setOneTimeFileSystemCleanup(true);
        });
    }
    setStatus(CVNMediaControllerStatusReady);
    if (changed && record)
        cvnSaveContextAsync(record);
    if (!unfilled->empty() && m_options.fillUnfilledSongsAfterStart) {
        std::weak_ptr<platform::ManagedObjectContext> weakContext = context;
        platform::DispatchQueue::main()->async(
            [weakContext, unfilled] { fillUnfilledSongsInSlices(weakContext, unfilled, 0); });
    }
}

bool CVNMediaController::detectMildWithDuplicateAudioDataAndCorrect() {
    const auto context = managedObjectContext();
    if (!context || !m_options.libraryMaintenance->detectMildWithDuplicateAudioDataAndCorrectInContext(context))
        return false;
    std::weak_ptr<platform::ManagedObjectContext> weak = context;
    cvnPerformBlock(context, [weak] {
        if (const auto moc = weak.lock())
            cvnSaveContextAsync(moc);
    });
    return true;
}
