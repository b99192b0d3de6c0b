/*
 * Checks the allocation and lock counters against operations whose counts are known. The first two
 * tests run tables of small cases, each between marking and unmarking the thread, and compare
 * exact numbers. The others cover excluded mutexes, nested scopes and marked threads running
 * beside unmarked ones. Results are copied into locals before they are asserted where the
 * assertion's own allocations could disturb them.
 */
#include "support/AllocationCounter.h"

#include <QString>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Keeps the compiler from dropping an allocation whose memory is never used.
void escape(void* p) {
    // The empty assembly takes the pointer as input and claims to touch memory, so the compiler
    // has to treat the block as used.
    asm volatile("" : : "g"(p) : "memory");
}

// One table row: an operation and the exact counts it must produce, so an extra call fails the
// case as surely as a missed one.
struct Case {
    const char* name;
    std::function<void()> run;
    size_t allocations;
    size_t frees;
    size_t locks;
};

void expectCounts(const Case& c) {
    // The callable was built before the thread is marked, so storage it may have needed is not in
    // the numbers.
    vtest::beginRealTimeCheck();
    c.run();
    const vtest::RealTimeCounts seen = vtest::endRealTimeCheck();
    EXPECT_EQ(seen.allocations, c.allocations) << c.name;
    EXPECT_EQ(seen.frees, c.frees) << c.name;
    EXPECT_EQ(seen.mutexLocks, c.locks) << c.name;
}

} // namespace

TEST(RealTimeCheck, SeesEveryAllocatorEntryOnTheMarkedThread) {
    const std::vector<Case> cases = {
        {"nothing", [] { escape(nullptr); }, 0, 0, 0},
        {"malloc/free",
         [] {
             void* p = std::malloc(24);
             escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"calloc",
         [] {
             void* p = std::calloc(3, 8);
             escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"realloc grows",
         [] {
             void* p = std::malloc(8);
             escape(p);
             // A realloc counts as one allocation and never as a free, even when the block moves:
             // malloc and realloc make 2, the final free makes 1.
             p = std::realloc(p, 4096);
             escape(p);
             std::free(p);
         },
         2, 1, 0},
        {"free(nullptr)", [] { std::free(nullptr); }, 0, 0, 0},
        {"posix_memalign",
         [] {
             // Starts as null, so the free below is harmless if the allocation fails.
             void* p = nullptr;
             if (posix_memalign(&p, 64, 100) == 0)
                 escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"aligned_alloc",
         [] {
             void* p = aligned_alloc(64, 128);
             escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"memalign",
         [] {
             void* p = memalign(32, 100);
             escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"valloc",
         [] {
             void* p = valloc(100);
             escape(p);
             std::free(p);
         },
         1, 1, 0},
        {"new/delete",
         [] {
             // Two blocks each way: the vector object itself and its buffer of 100 ints.
             auto* v = new std::vector<int>(100);
             escape(v);
             delete v;
         },
         2, 2, 0},
        {"aligned new",
         [] {
             // An alignment above the default for new selects the aligned forms of operator new
             // and delete, which are separate entries to interpose.
             struct alignas(128) Wide {
                 char bytes[128];
             };
             auto* w = new Wide;
             escape(w);
             delete w;
         },
         1, 1, 0},
        // A library's allocations count as well: Qt allocates through malloc in its own code.
        {"QString",
         [] {
             // The string's one block is given back when `s` leaves the lambda, still inside the
             // marked stretch, so the free is seen too.
             QString s(200, QLatin1Char('x'));
             escape(s.data());
         },
         1, 1, 0},
    };
    for (const Case& c : cases)
        expectCounts(c);
}

TEST(RealTimeCheck, SeesEveryKindOfPthreadLock) {
    std::mutex plain;
    std::recursive_mutex recursive;
    std::shared_mutex shared;
    const std::vector<Case> cases = {
        {"std::mutex", [&] { std::lock_guard lock(plain); }, 0, 0, 1},
        {"try_lock",
         [&] {
             // Unlocking is not counted, so the case stays at one.
             if (plain.try_lock())
                 plain.unlock();
         },
         0, 0, 1},
        {"recursive",
         [&] {
             // The second lock succeeds at once because the thread already owns the mutex, yet
             // each call counts, which gives 2.
             std::lock_guard a(recursive);
             std::lock_guard b(recursive);
         },
         0, 0, 2},
        // Called directly: std::timed_mutex uses pthread_mutex_clocklock, which ThreadSanitizer does not follow.
        {"timed",
         [&] {
             timespec deadline{};
             // pthread_mutex_timedlock takes an absolute time on this clock, hence now plus one
             // second. The mutex is free, so the case does not wait.
             clock_gettime(CLOCK_REALTIME, &deadline);
             ++deadline.tv_sec;
             if (pthread_mutex_timedlock(plain.native_handle(), &deadline) == 0)
                 plain.unlock();
         },
         0, 0, 1},
        {"shared", [&] { std::shared_lock lock(shared); }, 0, 0, 1},
        {"exclusive", [&] { std::unique_lock lock(shared); }, 0, 0, 1},
        {"try shared",
         [&] {
             if (shared.try_lock_shared())
                 shared.unlock_shared();
         },
         0, 0, 1},
    };
    for (const Case& c : cases)
        expectCounts(c);
}

TEST(RealTimeCheck, AnExcludedMutexIsNotCountedUntilIncludedAgain) {
    std::mutex named;
    std::mutex other;
    // The exclusion goes by the address of the native handle, the same pointer the pthread calls
    // receive.
    vtest::excludeMutexFromRealTimeCounts(named.native_handle());
    vtest::excludeMutexFromRealTimeCounts(named.native_handle()); // twice is once
    vtest::beginRealTimeCheck();
    { std::lock_guard lock(named); }
    { std::lock_guard lock(other); }
    const vtest::RealTimeCounts excluded = vtest::endRealTimeCheck();
    // One include undoes both excludes above, so exclusions do not add up.
    vtest::includeMutexInRealTimeCounts(named.native_handle());
    vtest::beginRealTimeCheck();
    { std::lock_guard lock(named); }
    const vtest::RealTimeCounts included = vtest::endRealTimeCheck();
    // Two locks were taken, and the 1 is `other`; below, the 1 is `named` itself.
    EXPECT_EQ(excluded.mutexLocks, 1u);
    EXPECT_EQ(included.mutexLocks, 1u);
}

TEST(RealTimeCheck, ScopesNestAndTheAllocationCounterSeesMalloc) {
    vtest::AllocationCounter outer;
    void* a = std::malloc(16);
    escape(a);
    size_t inner = 0;
    size_t innerLocks = 0;
    {
        vtest::RealTimeScope scope;
        std::mutex m;
        { std::lock_guard lock(m); }
        void* b = std::malloc(16);
        escape(b);
        std::free(b);
        // Read while the scope is open and after the free: the one malloc of `b` counts, the free
        // does not add to it.
        inner = scope.counts().allocations;
        innerLocks = scope.counts().mutexLocks;
    }
    std::free(a);
    // The inner scope ending leaves the outer one counting.
    void* c = std::malloc(16);
    escape(c);
    std::free(c);
    // `a`, `b` and `c` make 3: what the inner scope saw belongs to the outer count as well. It is
    // read before the first assertion, which may allocate.
    const size_t total = outer.count();
    EXPECT_EQ(inner, 1u);
    EXPECT_EQ(innerLocks, 1u);
    EXPECT_EQ(total, 3u);

    // Starts from zero although `outer` is still open, so the calloc alone gives 1.
    vtest::beginCountingAllocations();
    void* d = std::calloc(1, 8);
    escape(d);
    std::free(d);
    EXPECT_EQ(vtest::endCountingAllocations(), 1u);
}

// Threads: a marked thread is seen whatever the others do; an unmarked one costs the marked one nothing.
TEST(RealTimeCheckConcurrency, OnlyTheMarkedThreadIsCounted) {
    std::atomic<bool> stop{false};
    std::mutex busy;
    // Background load on the same mutex and the same allocator; 300 characters are too many for
    // the string's inline buffer, so each round allocates.
    std::thread unmarked([&] {
        while (!stop.load()) {
            std::lock_guard lock(busy);
            std::string s(300, 'x');
            escape(s.data());
        }
    });
    // Written by the worker and read after its join, so it needs no lock.
    vtest::RealTimeCounts marked;
    std::thread worker([&] {
        vtest::beginRealTimeCheck();
        // Each round makes one lock, one malloc and one free, so 100 rounds give 100 of each.
        // Waiting for `busy` adds nothing, since calls are counted.
        for (int i = 0; i < 100; ++i) {
            std::lock_guard lock(busy);
            void* p = std::malloc(64);
            escape(p);
            std::free(p);
        }
        marked = vtest::endRealTimeCheck();
    });
    worker.join();

    // Now the main thread is marked while the background thread is still locking and allocating;
    // the loop itself does neither, so all three counts must stay at zero.
    vtest::beginRealTimeCheck();
    for (int i = 0; i < 1000; ++i)
        escape(&i);
    const vtest::RealTimeCounts quiet = vtest::endRealTimeCheck();
    // Stopped after the quiet stretch has been measured, so the load lasts through it.
    stop = true;
    unmarked.join();

    EXPECT_EQ(marked.allocations, 100u);
    EXPECT_EQ(marked.frees, 100u);
    EXPECT_EQ(marked.mutexLocks, 100u);
    EXPECT_EQ(quiet.allocations, 0u);
    EXPECT_EQ(quiet.frees, 0u);
    EXPECT_EQ(quiet.mutexLocks, 0u);
}

TEST(RealTimeCheckConcurrency, AnExcludedMutexIsNotCountedOnAnyThread) {
    std::mutex named;
    vtest::excludeMutexFromRealTimeCounts(named.native_handle());
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes an element of its own.
    std::vector<vtest::RealTimeCounts> seen(3);
    std::vector<std::thread> threads;
    // A plain int, protected by `named` alone.
    int shared = 0;
    for (auto& counts : seen)
        threads.emplace_back([&] {
            // Opened inside the thread, because marking applies to the thread that creates the
            // scope.
            vtest::RealTimeScope scope;
            for (int i = 0; i < 1000; ++i) {
                std::lock_guard lock(named);
                ++shared;
            }
            counts = scope.counts();
        });
    for (auto& t : threads)
        t.join();
    // Included again after the joins, so no lock taken in the loops can fall outside the
    // exclusion.
    vtest::includeMutexInRealTimeCounts(named.native_handle());
    // 3 threads times 1000 rounds: the excluded mutex still locks, it is merely left out of the
    // counts.
    EXPECT_EQ(shared, 3000);
    for (const auto& counts : seen) {
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_EQ(counts.allocations, 0u);
    }
}
