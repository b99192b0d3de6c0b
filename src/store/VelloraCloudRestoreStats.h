#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

// The counters of one playlist restore and the progress they make. The planned counters set the total; every
// change of a done counter moves the items done by its difference. The percent done stays at 0.99 at most until
// the restore is marked complete; the progress block hears every change of it, on the queue that made the change.
class VelloraCloudRestoreStats {
public:
    enum Counter {
        FoldersToDo,
        PlaylistsToDo,
        TracksToDo,
        FoldersCreated,
        PlaylistsCreated,
        PlaylistsUpdated,
        PlaylistsFailed,
        TracksConsidered,
        TracksAdded,
        TracksUpdated,
        TracksRemoved,
        TracksFailed,
        CounterCount
    };
    using ProgressBlock = std::function<void(double percentDone)>;

    explicit VelloraCloudRestoreStats(ProgressBlock progress = {}) : m_progress(std::move(progress)) {}

    uint64_t value(Counter counter) const;
    void setValue(Counter counter, uint64_t value);
    void add(Counter counter, uint64_t by) { setValue(counter, value(counter) + by); }

    uint64_t foldersToDo() const { return value(FoldersToDo); }
    void setFoldersToDo(uint64_t v) { setValue(FoldersToDo, v); }
    uint64_t playlistsToDo() const { return value(PlaylistsToDo); }
    void setPlaylistsToDo(uint64_t v) { setValue(PlaylistsToDo, v); }
    uint64_t tracksToDo() const { return value(TracksToDo); }
    void setTracksToDo(uint64_t v) { setValue(TracksToDo, v); }
    uint64_t foldersCreated() const { return value(FoldersCreated); }
    void setFoldersCreated(uint64_t v) { setValue(FoldersCreated, v); }
    uint64_t playlistsCreated() const { return value(PlaylistsCreated); }
    void setPlaylistsCreated(uint64_t v) { setValue(PlaylistsCreated, v); }
    uint64_t playlistsUpdated() const { return value(PlaylistsUpdated); }
    void setPlaylistsUpdated(uint64_t v) { setValue(PlaylistsUpdated, v); }
    uint64_t playlistsFailed() const { return value(PlaylistsFailed); }
    void setPlaylistsFailed(uint64_t v) { setValue(PlaylistsFailed, v); }
    uint64_t tracksConsidered() const { return value(TracksConsidered); }
    void setTracksConsidered(uint64_t v) { setValue(TracksConsidered, v); }
    uint64_t tracksAdded() const { return value(TracksAdded); }
    void setTracksAdded(uint64_t v) { setValue(TracksAdded, v); }
    uint64_t tracksUpdated() const { return value(TracksUpdated); }
    void setTracksUpdated(uint64_t v) { setValue(TracksUpdated, v); }
    uint64_t tracksRemoved() const { return value(TracksRemoved); }
    void setTracksRemoved(uint64_t v) { setValue(TracksRemoved, v); }
    uint64_t tracksFailed() const { return value(TracksFailed); }
    void setTracksFailed(uint64_t v) { setValue(TracksFailed, v); }

    // The songs themselves, each once however many lists hold it, for the summary (the counters above count
    // list entries and drive the progress).
    struct FailedSong {
        QString title, reason;
    };
    void noteSongRestored(const void* song, uint64_t marks);
    void noteSongFailed(const void* song, const QString& title, const QString& reason);
    uint64_t songsRestored() const;
    uint64_t marksRestored() const;
    QList<FailedSong> failedSongs() const;

    uint64_t totalItems() const;
    uint64_t itemsDone() const;
    double percentDone() const;
    bool isComplete() const;
    // Lets the percent reach 1.
    void setComplete(bool complete);
    // Whether the restore changed anything that must be saved.
    bool changesToSave() const;

private:
    static bool isPlanned(Counter counter) { return counter <= TracksToDo; }
    double percentLocked() const;
    void announce(double before);

    mutable std::mutex m_lock;
    std::array<uint64_t, CounterCount> m_values{};
    uint64_t m_total = 0;
    int64_t m_done = 0;
    bool m_complete = false;
    ProgressBlock m_progress;
    QSet<const void*> m_songsRestored, m_songsFailed;
    uint64_t m_marksRestored = 0;
    QList<FailedSong> m_failedSongs;
};
