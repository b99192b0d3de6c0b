#pragma once

#include "platform/objectstore/StoreError.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// Makes a store's commits durable away from the thread that commits them. The store's connection writes its
// write-ahead log without waiting for the disk (synchronous NORMAL, no checkpoints of its own); this thread, on a
// connection of its own to the same file, syncs the log after the commits it is told of, copies a grown log into
// the file (a checkpoint, which syncs both) and writes the first frame of each new log itself (SQLite syncs a new
// log's header), so that a commit never meets a sync. A process that dies keeps every commit (they are in the
// log); a power loss keeps every commit this thread has synced and may take back later ones, never part of one.
class StoreSyncer {
public:
    using FailureHandler = std::function<void(const StoreError&)>;

    // Opens the second connection to `path`, whose store must already be in WAL mode.
    static std::unique_ptr<StoreSyncer> start(const QString& path, StoreError* error);
    // Finishes the round under way (waiting a bounded time for a disk that does not answer) and stops.
    ~StoreSyncer();

    // The store committed and its log now holds `frames` frames. Takes a lock only for a moment.
    void committed(int frames);
    // Waits at most `bound` until every commit announced so far is synced and, with `intoFile`, copied into the
    // file with the log emptied (for the end of a run: the next commit then starts the log itself). False when
    // the bound passed first or a sync failed.
    bool settle(std::chrono::milliseconds bound, bool intoFile);
    // Called on this thread when a sync or a checkpoint failed: commits since the last good round may not be on
    // the disk. The error names the file and the reason.
    void setFailureHandler(FailureHandler handler);
    // Rounds finished so far.
    quint64 roundsDone() const;

    struct State;

private:
    StoreSyncer() = default;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace platform
