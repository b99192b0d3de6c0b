// The play queue: replacement, the current index, next and previous, shuffle, the source playlist's removals
// and identifier changes.
//
// playbackItemsLock is a plain mutex. Operations named …AndUnlock receive it held (in their QueueLock argument)
// and release it before they select a song, so no operation that takes it runs while it is held.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <random>

using platform::KeyValueChange;
using platform::KeyValueChangeKind;
using platform::ObjectPtr;
using namespace playback_support;

namespace {

const QString kPersistentIDKey = QStringLiteral("persistentID");

// Dictionaries give their "persistentID", numbers are taken as they are; anything else is skipped.
QList<qint64> identifiersOf(const QVariantList& items) {
    QList<qint64> ids;
    ids.reserve(items.size());
    for (const QVariant& item : items) {
        // A string can convert to qlonglong, so canConvert alone would let text in; the type
        // checks below keep it out. Repeated identifiers survive this step and are dropped later
        // by orderedSetOf.
        if (item.typeId() == QMetaType::QVariantMap) {
            const QVariant pid = item.toMap().value(kPersistentIDKey);
            if (!isNilOrNull(pid))
                ids.append(pid.toLongLong());
        } else if (!isNilOrNull(item) && item.canConvert<qlonglong>() && item.typeId() != QMetaType::QString &&
                   item.typeId() != QMetaType::QVariantList) {
            ids.append(item.toLongLong());
        }
    }
    return ids;
}

QList<qint64> identifiersOfQueue(const QVariantList& queue) {
    QList<qint64> ids;
    ids.reserve(queue.size());
    for (const QVariant& pid : queue)
        ids.append(pid.toLongLong());
    return ids;
}

// An ordered set: a repeated identifier keeps its first position.
QVariantList orderedSetOf(const QList<qint64>& ids) {
    QSet<qint64> seen;
    QVariantList set;
    for (qint64 id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            set.append(QVariant::fromValue<qlonglong>(id));
        }
    return set;
}

// Compares as 64-bit integers, so the numeric type held by the variant does not matter. Gives the
// first match, or -1 for a null identifier or one that is absent.
qint64 indexOfIdentifier(const QVariantList& queue, const QVariant& pid) {
    if (isNilOrNull(pid))
        return -1;
    const qint64 wanted = pid.toLongLong();
    for (qsizetype k = 0; k < queue.size(); ++k)
        if (queue.at(k).toLongLong() == wanted)
            return k;
    return -1;
}

// Returns a number from 0 to bound - 1. Zero is handled apart because bound - 1 would wrap around
// to the largest uint32_t. Each thread has its own engine, so no lock is needed.
uint32_t systemRandom(uint32_t bound) {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return bound == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

} // namespace

void AudioPlaybackController::restorableStateChanged() {
    if (m_restorableStateChanged)
        m_restorableStateChanged();
}

// ---- Replacing the queue

void AudioPlaybackController::setPlaybackItemsPersistentIDArray(const QVariantList& items,
                                                                const ObjectPtr& provider,
                                                                const PlaylistPtr& playlist, const QString& name,
                                                                qint64 index, const QVariant& summaries) {
    // The index parameter counts positions in the queue as stored, after skipped items and repeats
    // are gone: from 5, 7, 5, 9 the queue becomes 5, 7, 9, and song 9 is index 2.
    const QList<qint64> ids = identifiersOf(items);
    bool sameItems, providerChanged, playlistChanged, sameSummaries;
    {
        // The comparisons are made under the lock, but the change notices go out after it is
        // released, since an observer that calls shuffleOrder() would otherwise wait on a mutex
        // its own thread holds.
        std::lock_guard lock(m_playbackItemsLock);
        sameItems = identifiersOfQueue(m_playbackItemsPersistentIDs) == ids;
        // Provider and playlist are held weakly. One that has been destroyed reads as null, so
        // passing null afterwards counts as no change.
        providerChanged = m_playbackItemsProvider.lock() != provider;
        playlistChanged = m_playbackPlaylist.lock() != playlist;
        sameSummaries = m_playbackItemSummaryArray.isValid() && m_playbackItemSummaryArray == summaries;
    }
    if (!sameItems)
        willChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
    if (providerChanged) {
        willChangeValueForKey(QStringLiteral("playbackItemsProvider"));
        m_playbackItemsProvider = provider;
    }
    if (playlistChanged) {
        willChangeValueForKey(QStringLiteral("playbackPlaylist"));
        m_playbackPlaylist = playlist;
    }
    if (!sameSummaries) {
        willChangeValueForKey(QStringLiteral("playbackItemSummaryArray"));
        m_playbackItemSummaryArray = summaries;
    }
    QString title = name;
    // An explicit name wins, even an empty one, because the test is for null. Otherwise the
    // playlist's name is read in its own block, and with neither the title becomes an empty,
    // non-null string.
    if (title.isNull() && playlist)
        cvnPerformBlockAndWait(playlist, [&] { title = playlist->name(); });
    if (title.isNull())
        title = QLatin1String("");
    changeValue(m_playbackPlaylistName, title, QStringLiteral("playbackPlaylistName"));

    QueueLock lock(m_playbackItemsLock);
    if (!sameItems)
        m_playbackItemsPersistentIDs = orderedSetOf(ids);
    // Ownership of the lock goes with the call, which releases it before selecting a song. The
    // matching didChange notices below therefore run unlocked, with queue, index and song already
    // in agreement.
    playbackItemsPersistentIDsUpdatedWithCurrentItemIndexAndUnlock(std::move(lock), index, providerChanged);
    if (!sameItems)
        didChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
    if (providerChanged)
        didChangeValueForKey(QStringLiteral("playbackItemsProvider"));
    if (playlistChanged)
        didChangeValueForKey(QStringLiteral("playbackPlaylist"));
    if (!sameSummaries)
        didChangeValueForKey(QStringLiteral("playbackItemSummaryArray"));
    setPlaybackItemsTrackingPlaylist(playlist);
    if (!sameItems || providerChanged || playlistChanged || !sameSummaries)
        restorableStateChanged();
}

// Brings everything derived from the queue into line after its contents change. An index inside
// the queue is used as given. Otherwise the current song is looked up by identifier; if it is gone
// and the provider is the same, its old position is kept. With 10, 20, 30 and song 20 current at
// index 1, removing 20 leaves 10, 30, and index 1 now selects 30. If that position no longer
// exists, or the provider changed, the result is kNotFound.
void AudioPlaybackController::playbackItemsPersistentIDsUpdatedWithCurrentItemIndexAndUnlock(QueueLock lock,
                                                                                            qint64 index,
                                                                                            bool providerChanged) {
    // Taken while the lock is held, because the count is needed again after the call that gives
    // the lock up.
    const qint64 n = m_playbackItemsPersistentIDs.size();
    if (m_currentItemLocalData && (index < 0 || index >= n)) {
        index = indexOfIdentifier(m_playbackItemsPersistentIDs, m_currentItemPid);
        if (index < 0 && !providerChanged)
            index = m_currentItemIndex >= 0 && m_currentItemIndex < n ? m_currentItemIndex : qint64(kNotFound);
        else if (index < 0)
            index = qint64(kNotFound);
    }
    updatePlaybackItemsPersistentIDArray();
    // The order is rebuilt before the index is set, because a change of index looks the song up in
    // m_shuffleOrder. The second argument is still the old index, which lets the new order avoid
    // opening with that song.
    setupShuffleWithFirstIndex(index, m_currentItemIndex);
    safeSetCurrentItemIndexAndUnlock(std::move(lock), index, false);
    if (n != m_numMediaItems)
        assignValue(m_numMediaItems, n, QStringLiteral("numMediaItems"));
}

// Wraps every identifier in a dictionary, a form that identifiersOf accepts back. It takes no lock
// itself; its callers hold it.
void AudioPlaybackController::updatePlaybackItemsPersistentIDArray() {
    QVariantList array;
    array.reserve(m_playbackItemsPersistentIDs.size());
    for (const QVariant& pid : m_playbackItemsPersistentIDs)
        array.append(QVariantMap{{kPersistentIDKey, pid}});
    m_playbackItemsPersistentIDArray = array;
}

// ---- The current index

void AudioPlaybackController::setCurrentItemIndex(qint64 index, bool resetLastPlayedPosition) {
    // Takes the lock itself, so it must not be called by code that already holds it.
    safeSetCurrentItemIndexAndUnlock(QueueLock(m_playbackItemsLock), index, resetLastPlayedPosition);
}

// Selects the song at an index, or none for a negative one. There are two outcomes: a real switch
// pauses the player and loads the song, while a mere change of position, as when an earlier entry
// was removed, updates the number and lets playback go on. resetLastPlayedPosition has an effect
// just in the first case.
void AudioPlaybackController::safeSetCurrentItemIndexAndUnlock(QueueLock lock, qint64 index,
                                                              bool resetLastPlayedPosition) {
    if (index < 0)
        index = -1;
    // The callee gets a pointer and may rewrite the index, hence the second clamp to -1 below. It
    // runs with the lock still held.
    const bool switches = willChangeCurrentItemLocalDataForItemIndex(&index);
    if (index < 0)
        index = -1;
    // Has to come before the notices and before setShuffleIndexFromCurrentItemIndex, which takes
    // the same mutex.
    lock.unlock();
    const QString key = QStringLiteral("currentItemIndex");
    if (switches) {
        changeValue(m_didReachEndOfPlaylist, false, QStringLiteral("didReachEndOfPlaylist"));
        willChangeValueForKey(key);
        // isPlaying stays: the next song plays once the player reports it ready.
        if (m_audioPlayer && isRunning(m_audioPlayer->status()))
            m_audioPlayer->pause();
        // The index and the shuffle position are set before the song, so code that runs while the
        // song is being installed already sees where it stands in the queue.
        m_currentItemIndex = index;
        setShuffleIndexFromCurrentItemIndex();
        const SongPtr song = mediaItemLocalDataFromIndex(index);
        setCurrentItemLocalData(song, resetLastPlayedPosition);
    } else {
        // Same song and same index: no notice is sent, and the next and previous flags are not
        // refreshed. setShuffle refreshes them itself for this reason.
        if (m_currentItemIndex == index)
            return;
        willChangeValueForKey(key);
        m_currentItemIndex = index;
        setShuffleIndexFromCurrentItemIndex();
    }
    updateNextPreviousItemExists();
    didChangeValueForKey(key);
    restorableStateChanged();
}

// ---- Next and previous

bool AudioPlaybackController::nextItem() {
    return nextItemResetLastPlayedPosition(m_isPlaying);
}

// Raises the flag for observers and lowers it at once, so it reads false after the call and the
// next end of the queue can raise it again.
void AudioPlaybackController::pulseDidReachEndOfPlaylist() {
    assignValue(m_didReachEndOfPlaylist, true, QStringLiteral("didReachEndOfPlaylist"));
    assignValue(m_didReachEndOfPlaylist, false, QStringLiteral("didReachEndOfPlaylist"));
}

// Returns true when the queue has ended and nothing further was selected, false otherwise. In
// plain order, with three songs, index 1 moves to 2; at index 2 it wraps to 0 if restarting is on,
// or else stops and pulses the end flag.
bool AudioPlaybackController::nextItemResetLastPlayedPosition(bool reset) {
    if (m_shuffle)
        return shuffleNextResetLastPlayedPosition(reset);
    qint64 target;
    if (m_currentItemIndex < m_numMediaItems - 1) {
        if (m_audioPlayer)
            m_audioPlayer->pause();
        target = m_currentItemIndex + 1;
    } else if (!m_restartPlaylistWhenReachEnd) {
        if (m_isPlaying)
            stop();
        pulseDidReachEndOfPlaylist();
        return true;
    } else {
        if (m_audioPlayer)
            m_audioPlayer->pause();
        target = 0;
    }
    setCurrentItemIndex(target, reset);
    return false;
}

double AudioPlaybackController::extraTimeForJumpDuringPlayback(bool duringPlayback) const {
    if (!duringPlayback || !m_isPlaying)
        return 0;
    // A tempo change of 0 percent gives f = 1 and 0.4 s; +100 gives f = 2 and 0.8 s; -50 gives f =
    // 0.5 and 0.275 s. Both formulas yield 0.4 at f = 1, so the allowance has no jump there.
    const double f = (double(m_tempoChange) + 100.0) / 100.0;
    return f >= 1 ? f * 0.4 : f * 0.25 + 0.15;
}

// Beyond the threshold the current song starts over; up to it, the previous song is chosen. If the
// engine's threshold were 3 s, playing at normal tempo would make it 3.4 s. Returns true when
// there is nothing before the first song; unlike the forward direction, this does not pulse the
// end flag.
bool AudioPlaybackController::previousItem() {
    const double threshold = (m_engine ? m_engine->prevSongThresholdTime() : 0) + extraTimeForJumpDuringPlayback(true);
    if (m_audioPlayer && m_audioPlayer->currentTime() > threshold) {
        setMediaItemCurrentPositionAndStopScrubbing(0.0);
        return false;
    }
    if (m_shuffle)
        return shufflePrevious();
    qint64 target;
    // An index of -1, meaning no selection, is treated like the first song.
    if (m_currentItemIndex <= 0) {
        if (!m_restartPlaylistWhenReachEnd) {
            if (m_isPlaying)
                stop();
            return true;
        }
        target = m_numMediaItems - 1;
    } else {
        target = m_currentItemIndex - 1;
    }
    if (m_audioPlayer)
        m_audioPlayer->pause();
    setCurrentItemIndex(target, m_isPlaying);
    return false;
}

// Uses the same threshold as previousItem, so the flags match what a press would do. It takes the
// lock itself and must be called without it.
void AudioPlaybackController::updateNextPreviousItemExists() {
    const double threshold = (m_engine ? m_engine->prevSongThresholdTime() : 0) + extraTimeForJumpDuringPlayback(true);
    const bool past = mediaItemCurrentPosition() > threshold;
    bool previous = false, next = false;
    {
        std::lock_guard lock(m_playbackItemsLock);
        const qint64 c = m_shuffle ? m_shuffleOrder.size() : m_playbackItemsPersistentIDs.size();
        const qint64 k = m_shuffle ? qint64(m_shuffleIndex) : m_currentItemIndex;
        // With one song, "previous" can just mean starting it over, so it depends on the position.
        // An empty queue offers neither direction, even with restarting on.
        if (c <= 1) {
            previous = past && c == 1;
        } else if (m_restartPlaylistWhenReachEnd) {
            previous = next = true;
        } else if (m_shuffle) {
            previous = past || k != 0;
            next = m_shuffleIndex < uint64_t(c - 1);
        } else {
            // Without restarting, three songs at index 2 give previous but no next; at index 0,
            // previous appears once the position is past the threshold. The k >= 0 test gives no
            // next while nothing is selected.
            previous = past || k > 0;
            next = k >= 0 && k < c - 1;
        }
    }
    changeValue(m_nextItemExists, next, QStringLiteral("nextItemExists"));
    changeValue(m_previousItemExists, previous, QStringLiteral("previousItemExists"));
    changeValue(m_previousItemIsStartOfTrack, past, QStringLiteral("previousItemIsStartOfTrack"));
}

// ---- Shuffle

void AudioPlaybackController::setShuffleRandomSource(std::function<uint32_t(uint32_t)> source) {
    // The source receives the number of songs left and must return a value below it, which is used
    // as a list position. It also has to vary, since the first draw is repeated while it hits the
    // song to be avoided. An empty function brings systemRandom back.
    m_shuffleRandom = std::move(source);
}

QList<qint64> AudioPlaybackController::shuffleOrder() const {
    std::lock_guard lock(m_playbackItemsLock);
    return m_shuffleOrder;
}

uint64_t AudioPlaybackController::shuffleIndex() const {
    std::lock_guard lock(m_playbackItemsLock);
    return m_shuffleIndex;
}

void AudioPlaybackController::initShuffle() {
    // Assigned directly, without a change notice. The order stays empty until the queue is filled
    // or shuffle is switched.
    m_shuffle = defaults().boolForKey(kAPCShuffleDefaultsKey);
    std::lock_guard lock(m_playbackItemsLock);
    m_shuffleOrder.clear();
    m_shuffleIndex = kNotFound;
}

// Draws a new order of queue indexes, led by the first argument if that is a valid index. Callers
// hold the lock. For two or more songs m_shuffleIndex is left alone, so the caller must position
// it.
void AudioPlaybackController::setupShuffleWithFirstIndex(qint64 first, qint64 current) {
    m_shuffleOrder.clear();
    const qint64 n = m_playbackItemsPersistentIDs.size();
    if (!m_shuffle || n == 0) {
        m_shuffleIndex = kNotFound;
        return;
    }
    // One song is settled here because the loop below could not end: with that song to be avoided,
    // every pick would be rejected.
    if (n == 1) {
        m_shuffleOrder = {0};
        m_shuffleIndex = 0;
        return;
    }
    const qint64 notFound = qint64(kNotFound);
    // Without a leading index, a new order never starts with the song just played.
    qint64 avoid = first != notFound && first == current ? notFound : current;
    QList<qint64> pool;
    pool.reserve(n);
    for (qint64 k = 0; k < n; ++k)
        pool.append(k);
    const auto draw = m_shuffleRandom ? m_shuffleRandom : systemRandom;
    bool firstUsable = true;
    while (!pool.isEmpty()) {
        qint64 pick;
        if (firstUsable && first >= 0 && first < pool.size()) {
            pick = first;
            firstUsable = false;
        } else {
            firstUsable = false;
            // Picks are positions in the shrinking pool, not queue indexes. From 0, 1, 2, 3 with 2
            // leading, the pool becomes 0, 1, 3; drawing 2 then takes song 3, drawing 0 takes song
            // 0, and the last one, 1, needs no draw. The order is 2, 3, 0, 1.
            pick = pool.size() == 1 ? 0 : qint64(draw(uint32_t(pool.size())));
        }
        if (avoid != notFound && pick == avoid)
            continue;
        m_shuffleOrder.append(pool.takeAt(pick));
        // Avoidance ends after the first entry. It compares a pool position with a queue index,
        // and the two agree just until something has been taken out.
        avoid = notFound;
    }
}

// Finds the current song's position in the shuffle order. With shuffle off the order is empty and
// the result is kNotFound. It takes the lock, so callers must have released it.
void AudioPlaybackController::setShuffleIndexFromCurrentItemIndex() {
    std::lock_guard lock(m_playbackItemsLock);
    const qsizetype at = m_shuffleOrder.indexOf(m_currentItemIndex);
    m_shuffleIndex = at < 0 ? kNotFound : uint64_t(at);
}

void AudioPlaybackController::setShuffle(bool on) {
    if (on == m_shuffle)
        return;
    willChangeValueForKey(QStringLiteral("shuffle"));
    QueueLock lock(m_playbackItemsLock);
    m_shuffle = on;
    // The current song leads the new order, so position 0 below selects the song that is already
    // current and playback is not interrupted. With nothing selected, the first song is drawn at
    // random.
    setupShuffleWithFirstIndex(m_currentItemIndex, m_currentItemIndex);
    if (on) {
        m_shuffleIndex = 0;
        shuffleSetCurrentItemIndexAndUnlockResetLastPlayedPosition(std::move(lock), m_isPlaying);
    } else {
        lock.unlock();
    }
    didChangeValueForKey(QStringLiteral("shuffle"));
    defaults().setBool(on, kAPCShuffleDefaultsKey);
    // Needed even after a selection, which returns early when the index is unchanged, and also
    // when shuffle was turned off, where no selection takes place.
    updateNextPreviousItemExists();
}

// Translates the shuffle position into a queue index while the lock is held, then releases it
// because setCurrentItemIndex locks again. A position outside the order, such as 0 in an empty
// queue, falls back to the current index.
void AudioPlaybackController::shuffleSetCurrentItemIndexAndUnlockResetLastPlayedPosition(QueueLock lock, bool reset) {
    qint64 target = m_currentItemIndex;
    if (m_shuffleIndex != kNotFound && m_shuffleIndex < uint64_t(m_shuffleOrder.size()))
        target = m_shuffleOrder.at(qsizetype(m_shuffleIndex));
    lock.unlock();
    setCurrentItemIndex(target, reset);
}

bool AudioPlaybackController::shuffleNextResetLastPlayedPosition(bool reset) {
    QueueLock lock(m_playbackItemsLock);
    if (m_shuffleIndex == kNotFound)
        return false;
    // In an order of four songs, position 3 advances to 4 and the round is over. With restarting
    // on, a fresh order is drawn that does not open with the song just heard, and play continues
    // at its position 0.
    if (++m_shuffleIndex >= uint64_t(m_shuffleOrder.size())) {
        if (!m_restartPlaylistWhenReachEnd) {
            // Released before stop() and the end pulse, so neither they nor their observers run
            // with the queue locked.
            lock.unlock();
            if (m_isPlaying)
                stop();
            pulseDidReachEndOfPlaylist();
            return true;
        }
        setupShuffleWithFirstIndex(qint64(kNotFound), m_currentItemIndex);
        m_shuffleIndex = 0;
    }
    shuffleSetCurrentItemIndexAndUnlockResetLastPlayedPosition(std::move(lock), reset);
    return false;
}

bool AudioPlaybackController::shufflePrevious() {
    QueueLock lock(m_playbackItemsLock);
    if (m_shuffleIndex == 0) {
        if (!m_restartPlaylistWhenReachEnd) {
            lock.unlock();
            if (m_isPlaying)
                stop();
            return true;
        }
        // Going back from the first position draws a fresh order and enters it at the last entry,
        // so that repeated steps back can walk through the whole of it.
        setupShuffleWithFirstIndex(qint64(kNotFound), m_currentItemIndex);
        m_shuffleIndex = m_shuffleOrder.isEmpty() ? kNotFound : uint64_t(m_shuffleOrder.size() - 1);
    } else if (m_shuffleIndex == kNotFound) {
        return false;
    } else {
        --m_shuffleIndex;
    }
    shuffleSetCurrentItemIndexAndUnlockResetLastPlayedPosition(std::move(lock), m_isPlaying);
    return false;
}

// ---- Tracking the source playlist

void AudioPlaybackController::setPlaybackItemsTrackingPlaylist(const PlaylistPtr& given) {
    // Follows the playlist whose removals should reach the queue. Without one, the store's list of
    // all songs is followed instead, and the flag records that choice. An unchanged playlist
    // returns early, so its changes are not observed twice.
    PlaylistPtr playlist = given;
    m_playbackItemsTrackingAllTunes = !given;
    if (!playlist)
        if (const auto store = cvnMediaController())
            playlist = store->mediaPlaylistAllTunes();
    if (playlist == m_playbackItemsTrackingPlaylist)
        return;
    if (m_playbackItemsTrackingPlaylist)
        m_kvoManager->removeAllKvosForObject(m_playbackItemsTrackingPlaylist.get());
    m_playbackItemsTrackingPlaylist = playlist;
    if (!playlist)
        return;
    // On the thread that changes the playlist: the removed records are read before they may be deleted.
    m_kvoManager->addKvoWithObject(
        playlist, self(), QStringLiteral("mediaItems"),
        platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionOld |
            platform::KeyValueObservingOptionPrior,
        CVNKeyValueObserverBlockMethodCurrentThread, {},
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            static_cast<AudioPlaybackController&>(*observer).updatePlaybackItemsForChange(change);
        });
}

// Runs twice for one removal. The prior notice collects identifiers while the old records can
// still be read, and the later one takes them out of the queue. m_persistentIDsRemoved carries
// them from one to the other; other kinds of change are ignored.
void AudioPlaybackController::updatePlaybackItemsForChange(const KeyValueChange& change) {
    if (change.kind != KeyValueChangeKind::Removal)
        return;
    if (change.isPrior) {
        QList<SongPtr> removed;
        for (const QVariant& v : change.oldValue.toList())
            if (auto song = objectFrom<CVNMediaItemLocalData>(v))
                removed.append(song);
        // A move within the playlist is a removal and an insertion: its songs stay in the queue.
        const auto store = cvnMediaController();
        if (const auto moving = store ? store->objectsMovingInContainer(m_playbackItemsTrackingPlaylist.get())
                                      : std::nullopt)
            for (const SongPtr& song : *moving)
                removed.removeAll(song);
        const auto collect = [&] {
            std::lock_guard lock(m_playbackItemsLock);
            for (const SongPtr& song : removed)
                if (const QVariant pid = song->persistentID(); !isNilOrNull(pid))
                    m_persistentIDsRemoved.insert(pid.toLongLong());
        };
        if (m_configData)
            cvnPerformBlockAndWait(m_configData, collect);
        else
            collect();
        return;
    }
    QVariantList ids;
    {
        // The collected identifiers are copied out and cleared in one locked step. The next change
        // then starts from an empty set, and the removal below can take the lock itself.
        std::lock_guard lock(m_playbackItemsLock);
        for (qint64 id : std::as_const(m_persistentIDsRemoved))
            ids.append(QVariant::fromValue<qlonglong>(id));
        m_persistentIDsRemoved.clear();
    }
    if (ids.isEmpty())
        return;
    if (m_playbackPlaylist.lock()) {
        playbackItemsRemoved(ids);
    } else if (indexOfIdentifier(ids, m_currentItemPid) >= 0) {
        // The all-songs list keeps deleted songs' identifiers; only the current song goes.
        setCurrentItemIndex(-1);
    }
}

// Identifiers that are not in the queue have no effect. The index -1 asks the update to find the
// current song again by identifier, and passing false for the provider lets its old position stand
// in if that song was removed.
void AudioPlaybackController::playbackItemsRemoved(const QVariantList& persistentIDs) {
    if (persistentIDs.isEmpty())
        return;
    willChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
    QueueLock lock(m_playbackItemsLock);
    QSet<qint64> gone;
    for (const QVariant& pid : persistentIDs)
        gone.insert(pid.toLongLong());
    m_playbackItemsPersistentIDs.removeIf([&](const QVariant& pid) { return gone.contains(pid.toLongLong()); });
    playbackItemsPersistentIDsUpdatedWithCurrentItemIndexAndUnlock(std::move(lock), -1, false);
    didChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
}

// Follows a song whose identifier has changed. A replacement is made in place, so the song keeps
// its position: with 10, 20, 30, changing 20 to 25 gives 10, 25, 30.
void AudioPlaybackController::mildPersistentIDChanged(const platform::Notification& notification) {
    const QVariantMap& info = notification.userInfo;
    if (info.value(platform::kKeyValueChangeNotificationIsPriorKey).toBool())
        return;
    const QVariant oldID = info.value(platform::kKeyValueChangeOldKey);
    const QVariant newID = info.value(platform::kKeyValueChangeNewKey);
    {
        // A first look under the lock spares observers a notice for songs outside the queue. The
        // lock is dropped for willChange, so the position is searched again afterwards in case the
        // queue changed in between.
        std::lock_guard lock(m_playbackItemsLock);
        if (indexOfIdentifier(m_playbackItemsPersistentIDs, oldID) < 0)
            return;
    }
    willChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
    {
        std::lock_guard lock(m_playbackItemsLock);
        const qint64 at = indexOfIdentifier(m_playbackItemsPersistentIDs, oldID);
        if (at >= 0) {
            // A null identifier, or one the queue already holds, removes the entry instead, which
            // keeps the queue free of repeats: changing 20 to 30 in 10, 20, 30 leaves 10, 30.
            if (!isNilOrNull(newID) && indexOfIdentifier(m_playbackItemsPersistentIDs, newID) < 0)
                m_playbackItemsPersistentIDs[at] = QVariant::fromValue<qlonglong>(newID.toLongLong());
            else
                m_playbackItemsPersistentIDs.removeAt(at);
        }
        updatePlaybackItemsPersistentIDArray();
    }
    didChangeValueForKey(QStringLiteral("playbackItemsPersistentIDArray"));
    restorableStateChanged();
}
