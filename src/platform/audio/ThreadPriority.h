#pragma once

namespace platform {

// Scheduling of the player's threads. The device's callback thread runs above the processing thread, so a long
// stretch call never delays a device call on a shared core; helpers run at the normal priority.
enum class ThreadPriority {
    DeviceCallback, // real-time, the highest of the player's threads
    Processing,     // real-time, below the device callback
    Normal,         // the system's ordinary scheduling
};

// Sets the calling thread's priority; false when the system refuses a real-time one (an ordinary user without
// an rtprio limit): the thread then keeps the ordinary scheduling and plays on. No allocation, no lock.
bool setCurrentThreadPriority(ThreadPriority priority);

// True once per process, on the first call after some thread was refused a real-time priority: the main thread
// says so in the log then (a real-time thread does not log).
bool takeRealTimeRefusalToLog();

} // namespace platform
