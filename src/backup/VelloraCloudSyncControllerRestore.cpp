// The restore half of the backup service: the restore options, the background restore of playlists and songs,
// the equalizer presets, and the restorable status of the backups the service knows.
#include "backup/VelloraCloudRestoreSummary.h"
#include "backup/VelloraCloudSyncController.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNBackupSongMatching.h"
#include "store/CVNMediaController.h"
#include "store/CVNPlaylistRestore.h"

#include <QSet>

namespace {

// A switch read through here counts as on until something is stored: a missing key gives an
// invalid variant and so true, while a stored false stays false.
bool defaultOn(const QString& key) {
    const QVariant value = platform::UserDefaults::standard().objectForKey(key);
    return value.isValid() ? value.toBool() : true;
}

} // namespace

// A getter in the settings takes precedence over the shared store and is asked again at each call.
// The result can be null, so callers here check it before use.
std::shared_ptr<CVNMediaController> VelloraCloudSyncController::mediaController() const {
    return m_settings.mediaController ? m_settings.mediaController() : CVNMediaController::sharedCVNMediaController();
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::makeBackupData(const QString& key,
                                                                     const QVariantMap& dictionary) {
    auto data = std::make_shared<VelloraCloudBackupData>(key, dictionary, m_settings.places);
    // The handler gets just a file name, so it keeps its own copy of the places to rebuild the
    // document that setAside takes. The error is not used.
    data->setBadDocumentHandler([this, places = m_settings.places](const QString& file, const platform::Error&) {
        setAside(VelloraCloudBackupDocument(file, places));
    });
    // The matcher holds copies of the open flag's pointer and of the store getter instead of this,
    // so a later call does not go through the controller's members.
    auto matcher = [open = m_statusSourceOpen, store = m_settings.mediaController](
                       const VelloraCloudBackupItem& item, bool searchLibrary) -> std::optional<QVariantList> {
        // No value and an empty list mean different things: no value says that matching is closed
        // and the store was not asked, an empty list that there is no store or no match.
        if (!open->load())
            return std::nullopt;
        const auto controller = store ? store() : CVNMediaController::sharedCVNMediaController();
        if (!controller)
            return QVariantList();
        return CVNBackupSongMatching(controller)
            .persistentIdsForPersistentID(item.persistentID(), item.artist(), item.albumTitle(), item.title(),
                                          item.playbackDuration(), item.cachedAudioDataURL(), searchLibrary);
    };
    data->setStatusSource(m_statusQueue, std::move(matcher));
    return data;
}

bool VelloraCloudSyncController::autoImportIfNecessary() const {
    return defaultOn(VelloraCloudBackupData::kAutoImportDefaultsKey);
}

void VelloraCloudSyncController::setAutoImportIfNecessary(bool on) {
    platform::UserDefaults::standard().setBool(on, VelloraCloudBackupData::kAutoImportDefaultsKey);
    // Every backup already known works its songs' status out again: one shown as importable must not fail.
    QList<VelloraCloudBackupDataPtr> known;
    {
        // The lock covers just the copying of the list. The shared pointers keep the backups
        // alive, and their setters run after the lock is released, so they cannot hold up or
        // deadlock other users of m_backups.
        std::lock_guard guard(m_backupsLock);
        known = m_backups.values();
    }
    for (const auto& data : known)
        data->setAutoImportIfNecessary(on);
}

bool VelloraCloudSyncController::removeExtraSongsFromPlaylists() const {
    return defaultOn(kRemoveExtraSongsDefaultsKey);
}

// Unlike the auto-import switch, this one is not passed on to the known backups:
// restoreFromCloudBackupData reads it when its work begins.
void VelloraCloudSyncController::setRemoveExtraSongsFromPlaylists(bool on) {
    platform::UserDefaults::standard().setBool(on, kRemoveExtraSongsDefaultsKey);
}

// Checks its input on the calling thread, then does the whole restore in one block on a global
// queue. Progress and completion are moved into that block, and completion runs on the queue's
// thread, so a caller that touches the window must switch to the main thread itself. Without a
// backup or a store nothing is queued and completion is not called.
void VelloraCloudSyncController::restoreFromCloudBackupData(const VelloraCloudBackupDataPtr& data,
                                                            const QList<VelloraCloudBackupPlaylistPtr>& playlists,
                                                            const QList<VelloraCloudBackupItemPtr>& items,
                                                            VelloraCloudRestoreStats::ProgressBlock progress,
                                                            RestoreCompletion completion) {
    const auto controller = mediaController();
    if (!data || !controller) {
        CVNLog(QStringLiteral("Restore asked for without a backup or a store"));
        return;
    }
    // The service may be gone when the restore ends: the block holds only the backup and the store.
    platform::DispatchQueue::global()->async([data, playlists, items, controller, progress = std::move(progress),
                                              completion = std::move(completion)] {
        VelloraCloudRestoreStats stats(progress);
        // The chosen songs, each once, in the order given.
        QList<VelloraCloudBackupItemPtr> chosen;
        // Duplicates are told apart by object address, not by song: A, null, B, A becomes A, B,
        // but two separate objects describing one song both stay.
        QSet<const VelloraCloudBackupItem*> seen;
        for (const VelloraCloudBackupItemPtr& item : items)
            if (item && !seen.contains(item.get())) {
                seen.insert(item.get());
                chosen.append(item);
            }
        // The mark-label presets the songs' marks may name, before the songs.
        if (const int labels =
                CVNBackupSongMatching(controller).updateAudioMarkLabelsFromDictionary(data->configDataDictionary()))
            CVNLog(QStringLiteral("Restored %1 mark-label presets").arg(labels));
        // The options as they are when the work begins.
        CVNPlaylistRestore(controller)
            .updateMediaPlaylistsFromCloud(playlists, chosen, defaultOn(VelloraCloudBackupData::kAutoImportDefaultsKey),
                                           defaultOn(kRemoveExtraSongsDefaultsKey), stats);
        // The statistics are marked complete before the summary text is made from them.
        stats.setComplete(true);
        // Observers are told on the main thread. The post is queued without waiting, so it may
        // come before or after the completion below.
        platform::DispatchQueue::main()->async(
            [] { platform::NotificationCenter::defaultCenter().post(kCVNMediaPlaylistsRestoredNotification); });
        const QString results = VelloraCloudRestoreSummary::resultsString(stats);
        CVNLog(QStringLiteral("Restored from backup \"%1\": %2").arg(data->backupName(), results.simplified()));
        // The restore may have changed which songs the store holds, so the status worked out
        // earlier is renewed before the caller hears of the end.
        data->updateIsRestorableStatusOnBackupItems();
        if (completion)
            completion(results);
    });
}

// Runs on the calling thread and returns the result as a map. A backup with 3 presets gives
// presetsUpdated 3 and a status string of the localized title followed by ": 3"; a null backup
// gives 0 in both.
QVariantMap
VelloraCloudSyncController::restoreEqualizerPresetsFromCloudBackupData(const VelloraCloudBackupDataPtr& data) {
    const quint64 count = data ? data->numberOfEqualizerPresets() : 0;
    if (const auto controller = mediaController(); controller && count > 0)
        CVNBackupSongMatching(controller).updateEqualizerPresetsFromDictionary(data->configDataDictionary());
    return {{QStringLiteral("presetsUpdated"), QVariant::fromValue<qulonglong>(count)},
            {QStringLiteral("presetsStatusString"),
             QStringLiteral("%1: %2").arg(platform::localizedString(QStringLiteral("Equalizer Presets"))).arg(count)}};
}

QString VelloraCloudSyncController::resultCounterString(quint64 count, const QString& manyFormat, const QString& one) {
    return VelloraCloudRestoreSummary::resultCounterString(count, manyFormat, one);
}
