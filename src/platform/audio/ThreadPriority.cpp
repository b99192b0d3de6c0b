/*
 * Switches the calling thread between ordinary and FIFO scheduling, and keeps two process-wide
 * flags so that a refusal is reported only once.
 */
#include "platform/audio/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

std::atomic<bool> s_refused{false};
std::atomic<bool> s_logged{false};

} // namespace

bool setCurrentThreadPriority(ThreadPriority priority) {
    sched_param param{};
    if (priority == ThreadPriority::Normal) {
        param.sched_priority = 0;
        return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0;
    }
    const int top = sched_get_priority_max(SCHED_FIFO);
    if (top <= 0)
        return false;
    // With Linux's FIFO maximum of 99 this gives 94 for DeviceCallback and 89 for Processing.
    param.sched_priority = std::max(1, top - (priority == ThreadPriority::DeviceCallback ? 5 : 10));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return true;
    s_refused.store(true, std::memory_order_relaxed);
    return false;
}

bool takeRealTimeRefusalToLog() {
    // The exchange runs only after a refusal, so earlier calls do not use up the single report.
    return s_refused.load(std::memory_order_relaxed) && !s_logged.exchange(true);
}

} // namespace platform
