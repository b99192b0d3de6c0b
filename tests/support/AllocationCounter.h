#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vtest {

// The test programs interpose the allocator (operator new, malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc, free) and the pthread locks (mutex lock/trylock/timedlock/
// clocklock, rwlock rd/wr lock, try and timed forms; std::mutex and std::shared_mutex go through these).
// Counting happens only on a thread that is marked; an unmarked thread pays one thread-local test per call.
// Futex-based locks (QMutex, std::atomic waits) are not seen.

// Counts allocations on the current thread while a scope is open. Real-time code paths run inside one and
// must leave the count at zero.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    size_t count() const;

private:
    size_t m_start;
    bool m_wasCounting;
};

// For threads that the test does not run itself (a worker's callback): start/stop counting there.
void beginCountingAllocations();
size_t endCountingAllocations();

// What a marked thread did. Reallocations count as allocations; free(nullptr) is not counted. Lock counts
// are calls (a trylock that fails counts too).
struct RealTimeCounts {
    size_t allocations = 0;
    size_t frees = 0;
    size_t mutexLocks = 0;
};

// Marks the calling thread and counts from zero.
void beginRealTimeCheck();
// Unmarks the calling thread and returns what it did while marked. Assert after this call: the test
// framework allocates.
RealTimeCounts endRealTimeCheck();

// The RAII form, on the thread that creates it; nests inside another scope or check.
class RealTimeScope {
public:
    RealTimeScope();
    ~RealTimeScope();
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;
    RealTimeCounts counts() const;

private:
    RealTimeCounts m_start;
    bool m_wasMarked;
};

// A lock the design names for a real-time path (pass std::mutex::native_handle()): its acquisitions are not
// counted on any thread. Up to 32 at a time.
void excludeMutexFromRealTimeCounts(const void* mutex);
void includeMutexInRealTimeCounts(const void* mutex);

// Marks a real-time thread from its pass hook (`hook`, called on that thread) once armed, counts the passes while
// marked, and unmarks it once disarmed, keeping what it did in `counts`.
struct PassHookProbe {
    enum : int { kIdle, kArm, kMarked, kDisarm, kDone };
    std::atomic<int> phase{kIdle};
    std::atomic<uint64_t> passes{0};
    RealTimeCounts counts;
    static void hook(void* context, int64_t) {
        auto* self = static_cast<PassHookProbe*>(context);
        switch (self->phase.load()) {
        case kArm:
            beginRealTimeCheck();
            self->phase = kMarked;
            break;
        case kMarked:
            self->passes.fetch_add(1);
            break;
        case kDisarm:
            self->counts = endRealTimeCheck();
            self->phase = kDone;
            break;
        default:
            break;
        }
    }
};

} // namespace vtest
