// The current song: switching, what is followed of the record, and the lookups of queue entries.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

using platform::KeyValueChange;
using platform::KeyValueChangeKind;
using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using platform::KeyValueObservingOptionOld;
using platform::KeyValueObservingOptionPrior;
using platform::ObjectPtr;
using namespace playback_support;

namespace {

// Switches the controller from one song to another and keeps its mirrors in step with the song's
// record. A request may come from another thread: it is noted under a lock and handed to the main
// thread, where the old song is saved and released from observation before the new one is observed
// and its state built up. The current-song flags of the other records are corrected afterwards in
// the configuration's context. While a song is current, observers pass its changes to the doSet
// methods. The rest maps positions in the queue to persistent IDs and songs.
AudioPlaybackController& controllerOf(const ObjectPtr& observer) {
    return static_cast<AudioPlaybackController&>(*observer);
}

// Two missing IDs are equal, and a missing one never equals a present one. Without that test a
// missing ID would convert to 0 and match a real ID of 0.
bool samePersistentID(const QVariant& a, const QVariant& b) {
    const bool aNil = isNilOrNull(a), bNil = isNilOrNull(b);
    if (aNil || bNil)
        return aNil == bNil;
    return a.toLongLong() == b.toLongLong();
}

// Entries that are not marks are left out, and a value that is no list gives an empty result.
QList<std::shared_ptr<CVNAudioMark>> marksIn(const QVariant& list) {
    QList<std::shared_ptr<CVNAudioMark>> marks;
    for (const QVariant& v : list.toList())
        if (auto mark = objectFrom<CVNAudioMark>(v))
            marks.append(mark);
    return marks;
}

} // namespace

// Comparing with the last request rather than the current song matters when switches overlap. If A
// is current and B, then A are requested before the main thread gets to either, the second request
// differs from B and is accepted, so A ends up current. Compared with the current song it would be
// dropped and B would stay.
void AudioPlaybackController::setCurrentItemLocalData(const SongPtr& song, bool resetPosition) {
    // The identity test happens on the caller's thread, against the last switch requested.
    {
        std::lock_guard lock(m_currentItemRequestLock);
        if (song.get() == m_currentItemRequested)
            return;
        m_currentItemRequested = song.get();
    }
    // The waiting block does not keep the controller alive, and does nothing once it is torn down.
    // It does hold the song, which therefore lasts until the switch.
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak, song, resetPosition] {
        if (auto c = weak.lock(); c && !c->m_tornDown)
            c->doSetCurrentItemLocalData(song, resetPosition);
    });
}

// The order matters: everything that concerns the old song happens before the member is replaced.
// The end of the change is announced only when the new state is complete, so observers of
// currentItemLocalData do not see a half-built one.
void AudioPlaybackController::doSetCurrentItemLocalData(const SongPtr& song, bool resetPosition) {
    if (song == m_currentItemLocalData)
        return;
    setLoopTrainerEnabled(false);
    willChangeValueForKey(QStringLiteral("currentItemLocalData"));
    // Stays true during the rebuild; updateStateForNewCurrentItemLocalData clears it again.
    assignValue(m_currentItemLocalDataChanging, true, QStringLiteral("currentItemLocalDataChanging"));
    // A paused song already saved its position when it paused.
    saveCurrentItemStateSaveLastPosition(m_isPlaying, false);
    // Held weakly, so the later bookkeeping does not keep the old song alive.
    const std::weak_ptr<CVNMediaItemLocalData> outgoing = m_currentItemLocalData;
    // Ends all observation of the old song, whose later changes would otherwise overwrite the
    // mirrors of the new one.
    if (m_currentItemLocalData)
        m_kvoManager->removeAllKvosForObject(m_currentItemLocalData.get());
    doSetAudioMarkForLoopA(nullptr);
    doSetAudioMarkForLoopB(nullptr);
    m_currentItemLocalData = song;
    {
        // Also keeps the note right for a call that gets here without passing through
        // setCurrentItemLocalData.
        std::lock_guard lock(m_currentItemRequestLock);
        m_currentItemRequested = song.get();
    }
    observeCurrentItem(song);
    // The state is read from the record in the record's own context. Without a song there is no
    // such context, and the same method runs directly to reset everything.
    if (song)
        cvnPerformBlockAndWait(song, [this, resetPosition] { updateStateForNewCurrentItemLocalData(resetPosition); });
    else
        updateStateForNewCurrentItemLocalData(resetPosition);
    setupCurrentItemNowPlayingInfo();
    updateCurrentItemNowPlayingInfoIsPlaying(false);
    didChangeValueForKey(QStringLiteral("currentItemLocalData"));
    currentItemBookkeeping(outgoing);
}

// Clears the flag of the old song, which updateStateForNewCurrentItemLocalData has already set on
// the new one. The work is queued, so the switch does not wait for it.
void AudioPlaybackController::currentItemBookkeeping(const std::weak_ptr<CVNMediaItemLocalData>& outgoing) {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    const std::weak_ptr<CVNConfigData> config = m_configData;
    cvnPerformBlock(m_configData, [weak, config, outgoing] {
        const auto c = weak.lock();
        if (!c)
            return;
        // The song current when this runs: a later switch may already have happened, and its song keeps its flag.
        const SongPtr current = c->m_currentItemLocalData;
        // Left alone if the song has become current again in the meantime, or if its record has
        // been deleted.
        if (const auto previous = outgoing.lock(); previous && previous != current && !previous->isRecordDeleted())
            previous->setIsCurrentItem(false);
        if (c->m_didCheckAllMildIsCurrentItem)
            return;
        // The sweep over all songs happens once per controller and clears flags left on other
        // records. If X, Y and Z are flagged and Z is current, X and Y are cleared; songs that are
        // already right are not written.
        c->m_didCheckAllMildIsCurrentItem = true;
        if (const auto record = config.lock())
            for (const SongPtr& song : record->mediaItems())
                if (song->isCurrentItem() != (song == current))
                    song->setIsCurrentItem(song == current);
    });
}

// Builds up the state for the song in m_currentItemLocalData, which must already be replaced. A
// null song is allowed and resets the mirrors to empty values.
void AudioPlaybackController::updateStateForNewCurrentItemLocalData(bool resetPosition) {
    const SongPtr song = m_currentItemLocalData;
    // These marks belong to the previous song, so they are dropped before anything of the new one
    // is set up.
    setAudioMarkForCurrentTime(nullptr);
    setAudioMarkCurrent(nullptr);
    setAudioMarkSelectedByUser(nullptr, true);
    if (song) {
        song->setIsCurrentItem(true);
        song->setLastAccessedDateToNow();
        // Every song is bound to equalizer data of its own, so the equalizers never see a song without.
        const auto context = song->managedObjectContext();
        // Equalizer data is created only for a key that has none, and only if the song has a
        // context to create it in. Existing settings are kept.
        for (const QString& key : {QStringLiteral("playbackEQ"), QStringLiteral("lineEQ")}) {
            if (!isNilOrNull(song->valueForKey(key)) || !context)
                continue;
            if (auto eq = CVNEqualizerData::createInContext(context)) {
                song->setValueForKey(QVariant::fromValue(ObjectPtr(eq)), key);
                cvnSaveContextAsync(song);
            }
        }
    }
    assignValue(m_currentItemPid, song ? song->persistentID() : QVariant(), QStringLiteral("currentItemPid"));
    checkSetPlaybackParams();
    assignValue(m_morphcuePlaybackParams, song ? song->morphcueParams() : ParamsPtr(),
                QStringLiteral("morphcuePlaybackParams"));
    doUpdateMorphcue(song && song->morphcue());
    m_engine->setMild(song);
    assignValue(m_mediaItemDuration, song ? song->playbackDurationAsInterval() : 0.0,
                QStringLiteral("mediaItemDuration"));
    assignValue(m_mediaItemLastSavedPosition, int32_t(-1), QStringLiteral("mediaItemLastSavedPosition"));
    // Kept in a member as well as passed on, because later calls from the import status observer
    // carry false for the reset.
    m_resetPositionWhenLoaded = resetPosition;
    mediaItemImportStatusChanged(true, resetPosition);
    // The equalizers are designed for the player's fixed 44100 Hz.
    doResetCurrentItemSortedAudioMarkArray();
    // Cleared before the notification below, so its receivers find the flag already off.
    assignValue(m_currentItemLocalDataChanging, false, QStringLiteral("currentItemLocalDataChanging"));
    updateCanSkipToMarksBooleans();
    // The entry for the new song is missing when there is none, so receivers must not rely on it.
    QVariantMap userInfo;
    if (song)
        userInfo.insert(platform::kKeyValueChangeNewKey, QVariant::fromValue(ObjectPtr(song)));
    platform::NotificationCenter::defaultCenter().post(kAPCCurrentItemLocalDataChangedNotification, self(), userInfo);
    const QString notes = song ? song->valueForKey(QStringLiteral("notes")).toString() : QString();
    const QString title = song ? song->title().toString() : QString();
    // Called with the value it already has, to apply the setting to the new song; the mark array
    // has been reset by then.
    doSetAutoSetupLoopBetweenMarks(m_autoSetupLoopBetweenMarks);
    // The title appears only together with notes, separated by a blank line. Without notes the
    // whole text is empty, even if the song has a title.
    assignValue(m_mildTitleAndNotes, notes.isEmpty() ? QString() : title + QStringLiteral("\n\n") + notes,
                QStringLiteral("mildTitleAndNotes"));
}

void AudioPlaybackController::observeCurrentItem(const SongPtr& song) {
    if (!song) {
        // Without a song its range and loop read as none, so nothing is left to skip or loop to.
        doSetPlaybackStartTime(0);
        doSetPlaybackEndTime(0);
        doSetLoopPositionA(0);
        doSetLoopPositionB(0);
        doSetLoopEnabled(false);
        return;
    }
    using C = AudioPlaybackController;
    // Keys observed for changes only get their first value in
    // updateStateForNewCurrentItemLocalData, such as duration and persistent ID. Range and loop
    // keys ask for the initial value as well, because that method does not set them.
    constexpr uint64_t changes = KeyValueObservingOptionNew;
    constexpr uint64_t initial = KeyValueObservingOptionNew | KeyValueObservingOptionInitial;
    observe(song, QStringLiteral("morphcueEnabled"), changes,
            [](C& c, const QVariant& v) { c.doUpdateMorphcue(boolFrom(v)); });
    observe(song, QStringLiteral("morphcueChangedParamFlags"), changes,
            [](C& c, const QVariant&) { c.checkSetPlaybackParams(); });
    observe(song, QStringLiteral("importStatusNumber"), changes,
            [](C& c, const QVariant&) { c.mediaItemImportStatusChanged(false, false); });
    observe(song, QStringLiteral("playbackDuration"), changes, [](C& c, const QVariant& v) {
        c.assignValue(c.m_mediaItemDuration, doubleFrom(v), QStringLiteral("mediaItemDuration"));
    });
    observe(song, QStringLiteral("playbackStartTime"), initial,
            [](C& c, const QVariant& v) { c.doSetPlaybackStartTime(doubleFrom(v)); });
    observe(song, QStringLiteral("playbackEndTime"), initial,
            [](C& c, const QVariant& v) { c.doSetPlaybackEndTime(doubleFrom(v)); });
    observe(song, QStringLiteral("loopPositionA"), initial,
            [](C& c, const QVariant& v) { c.doSetLoopPositionA(doubleFrom(v)); });
    observe(song, QStringLiteral("loopPositionB"), initial,
            [](C& c, const QVariant& v) { c.doSetLoopPositionB(doubleFrom(v)); });
    observe(song, QStringLiteral("loopType"), initial, [](C& c, const QVariant& v) { c.doSetLoopType(intFrom(v)); });
    observe(song, QStringLiteral("loopEnabled"), initial,
            [](C& c, const QVariant& v) { c.doSetLoopEnabled(boolFrom(v)); });
    observe(song, QStringLiteral("loopDelayType"), initial,
            [](C& c, const QVariant& v) { c.doSetLoopDelayType(intFrom(v)); });
    // Marks need more than the new value: the old one names the removed marks, and the prior
    // option adds a call before the change. currentItemMarksChanged tells the two calls apart.
    m_kvoManager->addKvoWithObject(
        song, self(), QStringLiteral("audioMark"),
        KeyValueObservingOptionNew | KeyValueObservingOptionOld | KeyValueObservingOptionPrior,
        CVNKeyValueObserverBlockMethodMainAsync, {},
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            controllerOf(observer).currentItemMarksChanged(change);
        });
    observe(song, QStringLiteral("persistentID"), changes,
            [](C& c, const QVariant& v) { c.assignValue(c.m_currentItemPid, v, QStringLiteral("currentItemPid")); });
}

// A removal arrives twice. The call before it lets go of loop and secondary marks that are about
// to disappear; the call after it clears the user's selection flag and rebuilds the sorted array.
// Changes other than removal and insertion are ignored.
void AudioPlaybackController::currentItemMarksChanged(const KeyValueChange& change) {
    if (change.kind == KeyValueChangeKind::Removal) {
        const auto removed = marksIn(change.oldValue);
        if (change.isPrior) {
            for (const MarkPtr& mark : removed) {
                if (mark == m_audioMarkForLoopA)
                    doSetAudioMarkForLoopA(nullptr);
                if (mark == m_audioMarkForLoopB)
                    doSetAudioMarkForLoopB(nullptr);
                if (mark == m_audioMarkSecondarySelect)
                    changeValue(m_audioMarkSecondarySelect, MarkPtr(), QStringLiteral("audioMarkSecondarySelect"));
            }
            return;
        }
        for (const MarkPtr& mark : removed) {
            if (mark == m_audioMarkSelectedByUser)
                m_audioMarkSelectedByUserSetByUser = false;
            resetCurrentItemSortedAudioMarkArray();
        }
    } else if (change.kind == KeyValueChangeKind::Insertion && !change.isPrior) {
        // Asks for a rebuild once per inserted mark, so three new marks give three calls.
        for (qsizetype k = 0, n = marksIn(change.newValue).size(); k < n; ++k)
            resetCurrentItemSortedAudioMarkArray();
    }
}

// ---- Queue entries

QVariantList AudioPlaybackController::playbackItemsPersistentIDs() const {
    // Returns a copy made under the lock, which the caller can walk through while the queue is
    // replaced.
    std::lock_guard lock(m_playbackItemsLock);
    return m_playbackItemsPersistentIDs;
}

// Drops missing IDs and keeps the first of equal ones in the given order: 5, 7, 5, none, 9 becomes
// 5, 7, 9. Positions in the stored queue can therefore differ from those in the list passed in.
// The cleaned list is built before the lock is taken, which then covers just the assignment.
void AudioPlaybackController::setPlaybackItemsPersistentIDs(const QVariantList& persistentIDs) {
    QVariantList unique;
    for (const QVariant& pid : persistentIDs)
        if (!isNilOrNull(pid) && std::none_of(unique.begin(), unique.end(),
                                              [&](const QVariant& u) { return samePersistentID(u, pid); }))
            unique.append(pid);
    std::lock_guard lock(m_playbackItemsLock);
    m_playbackItemsPersistentIDs = unique;
}

// An index outside the queue gives null, as does a missing store. The ID is copied out under the
// lock, and the lock is released before the store is asked.
AudioPlaybackController::SongPtr AudioPlaybackController::mediaItemLocalDataFromIndex(qint64 index) {
    QVariant pid;
    {
        std::lock_guard lock(m_playbackItemsLock);
        if (index < 0 || index >= m_playbackItemsPersistentIDs.size())
            return nullptr;
        pid = m_playbackItemsPersistentIDs.at(index);
    }
    const auto store = cvnMediaController();
    return store ? store->mediaItemLocalDataForPersistentID(pid) : nullptr;
}

// Corrects the caller's index as well as answering: with three entries, 5 becomes 2, and with an
// empty queue any index from 0 up becomes -1. A negative index stands for no song, so the answer
// is then true only if there is a current one.
bool AudioPlaybackController::willChangeCurrentItemLocalDataForItemIndex(qint64* index) {
    const qint64 count = m_playbackItemsPersistentIDs.size();
    if (*index >= count)
        *index = count - 1;
    const QVariant pid = *index >= 0 ? m_playbackItemsPersistentIDs.at(*index) : QVariant();
    return !samePersistentID(pid, m_currentItemPid);
}
