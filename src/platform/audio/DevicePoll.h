#pragma once

// The schedule of a backend that cannot report device changes and so polls for them (PortAudio, and the fake
// backend when a test has it behave so): every poll looks for started streams whose device stopped calling
// them, and the device list is rescanned every few polls, or at once after a stall (a lost device shows only
// so), while no stream is running. Idle streams do not hold a rescan back: a backend that must close them to
// rescan does so, and they are opened again when they next start.

#include "platform/audio/AudioHardware.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform {

// What the watchdog keeps of one stream. The device thread only counts its calls.
class StreamWatch {
public:
    // On the device thread, once per I/O call: no lock, no allocation.
    void called() { m_calls.fetch_add(1, std::memory_order_relaxed); }
    // When the stream starts: a stall is looked for afresh.
    void started() {
        m_seen = m_calls.load(std::memory_order_relaxed);
        m_quietPolls = 0;
        m_reported = false;
    }
    // On the polling thread: true on the first poll that finds a running stream uncalled for `polls` polls in a row.
    bool stalled(bool running, int polls);

private:
    std::atomic<uint64_t> m_calls{0};
    uint64_t m_seen = 0;
    int m_quietPolls = 0;
    bool m_reported = false;
};

class DevicePollSchedule {
public:
    // At the backend's poll interval of 500 ms: a stream uncalled for 2 s has stalled; the list is rescanned
    // every 3 s.
    static constexpr int kStallPolls = 4;
    static constexpr int kRescanPolls = 6;

    struct Stream {
        StreamWatch* watch;
        bool running;
    };
    struct Decision {
        std::vector<size_t> stalled; // positions in the streams polled
        bool rescan = false;
    };
    // One poll. The backend stops the stalled streams and reports them as changed devices ('diff') before it
    // rescans; `rescan` is set only when no other stream runs.
    Decision poll(const std::vector<Stream>& streams);
    // A rescan that was due could not run (a stream started meanwhile): the next poll tries again.
    void rescanLater() { m_rescanPending = true; }

private:
    int m_polls = 0;
    bool m_rescanPending = false;
};

} // namespace platform
