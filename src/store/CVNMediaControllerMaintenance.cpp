// The start-up maintenance on the "ipodcache" queue: status 3, the music-library connection, the repair of every
// song record, the scan of the data folders when there is reason to, then status 4.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "utilities/CVNPerformBlock.h"

#include <unordered_set>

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
    if (record && context) {
        context->performBlockAndWait([&] {
            auto configData = configDataForManagedObjectContext(context);
            if (!configData)
                return;
            const auto allTunes = configData->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes);
            const auto marked = configData->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
            const auto songs = configData->mediaItems();
            // The songs' records are filled together (their marks with them), not one statement per song.
            context->fillFaults(QList<platform::ManagedObjectPtr>(songs.begin(), songs.end()));
            const auto members = [](const std::shared_ptr<CVNMediaPlaylist>& list) {
                std::unordered_set<const platform::ManagedObject*> set;
                if (list)
                    for (const auto& song : list->objectsForKey(QStringLiteral("mediaItems")))
                        set.insert(song.get());
                return set;
            };
            const auto inAllTunes = members(allTunes);
            const auto inMarked = members(marked);
            for (const auto& song : songs) {
                song->addMissingLastAccessedDates();
                if (song->mildTypeAsEnum() == CVNMildTypeUndefined) {
                    song->setupMildTypeFromUndefined();
                    changed = true;
                }
                if (allTunes && !inAllTunes.count(song.get())) {
                    allTunes->addMediaItemsObject(song);
                    changed = true;
                }
                if (marked) {
                    const bool wanted =
                        song->integerValue(QStringLiteral("audioMarkCount")) > 0 || song->isCurrentItem();
                    const bool member = inMarked.count(song.get()) > 0;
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
            configData->createPidCacheForMediaItemLocalData();
            setRedoAnalysis(1);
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
