/*
 * Keeps the counters of one restore behind a single mutex and turns them into a fraction done.
 * setValue and setComplete note the percent before their change, apply it under the lock, then let
 * go and hand the old percent to announce. The notes on songs fill their own sets and leave the
 * progress alone.
 */
#include "store/VelloraCloudRestoreStats.h"

#include <algorithm>

uint64_t VelloraCloudRestoreStats::value(Counter counter) const {
    std::lock_guard guard(m_lock);
    return m_values[counter];
}

void VelloraCloudRestoreStats::setValue(Counter counter, uint64_t value) {
    double before;
    {
        // The lock ends with this block because announce calls percentDone, which takes the same
        // non-recursive mutex.
        std::lock_guard guard(m_lock);
        before = percentLocked();
        const uint64_t old = m_values[counter];
        m_values[counter] = value;
        if (isPlanned(counter))
            m_total = m_values[FoldersToDo] + m_values[PlaylistsToDo] + m_values[TracksToDo];
        else
            m_done += int64_t(value - old); // the difference, either way
    }
    announce(before);
}

uint64_t VelloraCloudRestoreStats::totalItems() const {
    std::lock_guard guard(m_lock);
    return m_total;
}

uint64_t VelloraCloudRestoreStats::itemsDone() const {
    std::lock_guard guard(m_lock);
    return uint64_t(std::max<int64_t>(m_done, 0));
}

// The caller must hold m_lock. With 50 of 200 done this gives 0.25, and with 200 of 200 it gives
// 0.99 until m_complete is set.
double VelloraCloudRestoreStats::percentLocked() const {
    if (m_complete)
        return 1.0;
    if (m_total == 0 || m_done <= 0)
        return 0.0;
    // Counts can pass the plan (a song found twice) or fall short of it (a list that failed): only completion
    // says the restore is over.
    return std::min(double(m_done) / double(m_total), 0.99);
}

double VelloraCloudRestoreStats::percentDone() const {
    std::lock_guard guard(m_lock);
    return percentLocked();
}

bool VelloraCloudRestoreStats::isComplete() const {
    std::lock_guard guard(m_lock);
    return m_complete;
}

void VelloraCloudRestoreStats::setComplete(bool complete) {
    double before;
    {
        std::lock_guard guard(m_lock);
        before = percentLocked();
        m_complete = complete;
    }
    announce(before);
}

void VelloraCloudRestoreStats::announce(double before) {
    const double now = percentDone();
    if (now != before && m_progress)
        m_progress(now);
}

bool VelloraCloudRestoreStats::changesToSave() const {
    std::lock_guard guard(m_lock);
    // Failed and considered counts are left out, so a restore that only failed has nothing to
    // save.
    for (Counter c : {PlaylistsCreated, PlaylistsUpdated, FoldersCreated, TracksAdded, TracksRemoved, TracksUpdated})
        if (m_values[c] != 0)
            return true;
    return false;
}

void VelloraCloudRestoreStats::noteSongRestored(const void* song, uint64_t marks) {
    std::lock_guard guard(m_lock);
    // The pointer serves only as an identity, so a song met again in a second list adds no marks.
    if (!m_songsRestored.contains(song)) {
        m_songsRestored.insert(song);
        m_marksRestored += marks;
    }
}

void VelloraCloudRestoreStats::noteSongFailed(const void* song, const QString& title, const QString& reason) {
    std::lock_guard guard(m_lock);
    // The first reason given for a song is the one that stays.
    if (!m_songsFailed.contains(song)) {
        m_songsFailed.insert(song);
        m_failedSongs.append({title, reason});
    }
}

uint64_t VelloraCloudRestoreStats::songsRestored() const {
    std::lock_guard guard(m_lock);
    return uint64_t(m_songsRestored.size());
}

uint64_t VelloraCloudRestoreStats::marksRestored() const {
    std::lock_guard guard(m_lock);
    return m_marksRestored;
}

QList<VelloraCloudRestoreStats::FailedSong> VelloraCloudRestoreStats::failedSongs() const {
    std::lock_guard guard(m_lock);
    return m_failedSongs;
}
