/*
 * Turns the call counts left by the device thread into one-time stall reports, and keeps a due
 * rescan pending while a stream not just found stalled is running.
 */
#include "platform/audio/DevicePoll.h"

namespace platform {

bool StreamWatch::stalled(bool running, int polls) {
    const uint64_t calls = m_calls.load(std::memory_order_relaxed);
    if (!running || calls != m_seen) {
        m_seen = calls;
        m_quietPolls = 0;
        return false;
    }
    // With polls at 4, three quiet polls return false and the fourth true; m_reported then keeps
    // the stream from being reported again until started().
    if (m_reported || ++m_quietPolls < polls)
        return false;
    m_reported = true;
    return true;
}

DevicePollSchedule::Decision DevicePollSchedule::poll(const std::vector<Stream>& streams) {
    Decision d;
    bool othersRunning = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].watch->stalled(streams[i].running, kStallPolls))
            d.stalled.push_back(i);
        else if (streams[i].running)
            othersRunning = true;
    }
    // A stall may be a device that went: look at once, as soon as nothing plays.
    if (++m_polls % kRescanPolls == 0 || !d.stalled.empty())
        m_rescanPending = true;
    if (m_rescanPending && !othersRunning) {
        d.rescan = true;
        m_rescanPending = false;
    }
    return d;
}

} // namespace platform
