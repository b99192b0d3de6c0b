/*
 * Checks the manager that hands out serial dispatch queues by key, along with the tag set on the
 * main queue at start-up. All tests share one process-wide manager, so those that add a queue use
 * a key of their own and remove it at the end. Blocks run on other threads and count in atomics.
 * An empty synchronous block serves as a barrier: once it returns, everything queued before it has
 * run.
 */
#include "utilities/CVNDispatchManager.h"
#include "utilities/CVNPrefixSetup.h"

#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

TEST(CVNDispatchManager, NewQueueForKeyIsIdempotentAndLabelled) {
    auto& m = CVNDispatchManager::sharedCVNDispatchManager();
    auto a = m.newQueueForKey(QStringLiteral("test.labelled"));
    auto b = m.newQueueForKey(QStringLiteral("test.labelled"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->label(), QStringLiteral("test.labelled"));
    EXPECT_EQ(m.queueForKey(QStringLiteral("test.labelled")), a);
    // Removal only makes the manager forget the key; the local pointer still holds the queue.
    m.removeQueueForKey(QStringLiteral("test.labelled"));
    EXPECT_EQ(m.queueForKey(QStringLiteral("test.labelled")), nullptr);
}

TEST(CVNDispatchManager, MainQueueIsRegisteredAndNeverRemoved) {
    auto& m = CVNDispatchManager::sharedCVNDispatchManager();
    EXPECT_EQ(m.queueForKey(CVNDispatchManager::kMainQueueKey), platform::DispatchQueue::main());
    m.removeQueueForKey(CVNDispatchManager::kMainQueueKey);
    EXPECT_EQ(m.queueForKey(CVNDispatchManager::kMainQueueKey), platform::DispatchQueue::main());
}

TEST(CVNDispatchManager, SuspensionIsNotCounted) {
    auto& m = CVNDispatchManager::sharedCVNDispatchManager();
    const QString key = QStringLiteral("import");
    m.newQueueForKey(key);
    std::atomic<int> ran{0};
    m.suspendQueueForKey(key);
    // Suspended twice and resumed once below: the state is a flag, so a single resume is enough
    // however many suspends came before.
    m.suspendQueueForKey(key);
    m.dispatchAsyncOnQueueForKey(key, [&] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(m.isSuspendedQueueWithKey(key));
    m.resumeQueueForKey(key);
    // The queue is serial, so this empty block runs after the one held back above, and the count
    // is settled when the call returns.
    m.dispatchSyncOnQueueForKey(key, [] {});
    EXPECT_EQ(ran.load(), 1);
    // The flag is kept next to the queues under the key plus "_suspend", and it stays listed after
    // the resume.
    EXPECT_TRUE(m.queueKeys().contains(QStringLiteral("import_suspend")));
    EXPECT_TRUE(m.queueKeys().contains(key));
    // A resume without a suspend does nothing.
    m.resumeQueueForKey(key);
    m.dispatchSyncOnQueueForKey(key, [&] { ++ran; });
    EXPECT_EQ(ran.load(), 2);
    m.removeQueueForKey(key);
}

TEST(CVNDispatchManager, RemovingASuspendedQueueResumesItAndDropsTheFlag) {
    auto& m = CVNDispatchManager::sharedCVNDispatchManager();
    const QString key = QStringLiteral("test.removedWhileSuspended");
    auto q = m.newQueueForKey(key);
    m.suspendQueueForKey(key);
    std::atomic<bool> ran{false};
    q->async([&] { ran = true; });
    // Removal has to resume the queue first. Otherwise the block already queued would never run
    // and the synchronous call below would not return.
    m.removeQueueForKey(key);
    EXPECT_FALSE(m.queueKeys().contains(key + QStringLiteral("_suspend")));
    q->sync([] {}); // the queue still runs what it was given
    EXPECT_TRUE(ran.load());
    m.newQueueForKey(key);
    // A flag left over from the removed queue would make this new one count as suspended from the
    // start.
    EXPECT_FALSE(m.isSuspendedQueueWithKey(key));
    m.removeQueueForKey(key);
}

TEST(CVNDispatchManagerConcurrency, SyncReturnsAfterTheCallbackAndCallbacksNeverOverlap) {
    auto& m = CVNDispatchManager::sharedCVNDispatchManager();
    const QString key = QStringLiteral("test.serial");
    m.newQueueForKey(key);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool done = false;
                m.dispatchSyncOnQueueForKey(key, [&] {
                    // The value before the increment is 0 unless another callback is still inside.
                    // The yield below gives other threads a chance to get in if the queue allowed
                    // it.
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    ++total;
                    // An ordinary local is enough, since the synchronous call returns only after
                    // the callback has written it.
                    done = true;
                });
                EXPECT_TRUE(done);
                m.dispatchAsyncOnQueueForKey(key, [&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    inside.fetch_sub(1);
                    ++total;
                });
            }
        });
    for (auto& t : threads)
        t.join();
    // Waits for the asynchronous blocks still queued after the threads have ended. They refer to
    // the counters on this stack, so the test must not return before them.
    m.dispatchSyncOnQueueForKey(key, [] {});
    EXPECT_EQ(overlaps.load(), 0);
    // 4 threads, 50 rounds each and 2 blocks a round make 400.
    EXPECT_EQ(total.load(), 400);
    m.removeQueueForKey(key);
}

TEST(CVNPrefixSetup, MainQueueTaggedOnceWithTheKeyItself) {
    // Both this test program and libCVNIMediaPlayer.so (linked through the utilities) carry the initializer;
    // the key has one value. The framework on its own is checked by its tests.
    const void* key = reinterpret_cast<const void*>(&std::printf);
    EXPECT_EQ(kCVNMainQueueSpecificKey, key);
    EXPECT_EQ(platform::DispatchQueue::main()->getSpecific(key), key);
    // Running the set-up again must leave the tag as it is.
    CVNPrefixSetup();
    EXPECT_EQ(platform::DispatchQueue::main()->getSpecific(key), key);
}
