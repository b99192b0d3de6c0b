#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsInOrderAndSyncReturnsAfterTheCallback) {
    auto q = DispatchQueue::createSerial(QStringLiteral("test.order"));
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        q->async([&order, i] { order.push_back(i); });
    bool ran = false;
    q->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    // sync onto the queue you are on runs inline instead of waiting for itself
    bool inner = false;
    q->sync([&] { q->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_EQ(q->label(), QStringLiteral("test.order"));
}

// The block waits for the main queue while the main thread waits for the block.
TEST(DispatchQueue, SyncServingMainRunsTheMainQueueWhileItWaits) {
    auto q = DispatchQueue::createSerial(QStringLiteral("test.serving"));
    std::vector<QString> steps;
    q->syncServingMain([&] {
        DispatchQueue::main()->sync([&] { steps.push_back(isMainThread() ? "main" : "elsewhere"); });
        steps.push_back(DispatchQueue::current() == q ? "queue" : "elsewhere");
    });
    EXPECT_EQ(steps, (std::vector<QString>{"main", "queue"}));
    // Off the main thread it is a plain sync.
    bool ran = false;
    std::thread([&] { q->syncServingMain([&] { ran = true; }); }).join();
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SuspendIsCountedAndSpecificsBelongToTheRunningQueue) {
    auto q = DispatchQueue::createSerial(QStringLiteral("test.suspend"));
    std::atomic<int> ran{0};
    q->suspend();
    q->suspend();
    q->async([&] { ++ran; });
    q->resume();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ran.load(), 0);
    q->resume();
    q->sync([] {});
    EXPECT_EQ(ran.load(), 1);

    static int key;
    int value = 7;
    q->setSpecific(&key, &value);
    void* seen = nullptr;
    q->sync([&] { seen = DispatchQueue::getCurrentSpecific(&key); });
    EXPECT_EQ(seen, &value);
    EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), nullptr); // the main thread is not on q
}

TEST(DispatchQueue, MainQueueRunsOnTheEventLoopAndAQueueOutlivesItsLastHolderWhileBusy) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    std::weak_ptr<DispatchQueue> weak;
    {
        auto q = DispatchQueue::createSerial(QStringLiteral("test.main"));
        weak = q;
        q->async([&] {
            std::this_thread::sleep_for(20ms);
            DispatchQueue::main()->async([&] {
                onMain = isMainThread() && DispatchQueue::current() == DispatchQueue::main();
                done = true;
            });
        });
    }
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain.load());
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return weak.expired(); }));
}

// Threads outlive main() in a quitting application (the timer clock, queue workers, audio threads), and they
// still reach the main and global queues while the program's statics are destroyed. The helper's threads do
// that as it exits; a queue used after its destruction makes the sanitizers fail it (or hang it, reporting).
TEST(DispatchQueueConcurrency, TheMainAndGlobalQueuesOutliveTheProgramsExit) {
    for (int run = 0; run < 5; ++run) { // before the queues outlived it, 17 exits in 20 failed
        SCOPED_TRACE(run);
        const int status = vtest::runProgram(QStringLiteral(QUEUES_AT_EXIT), {}, true);
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(Timer, OneShotAndRepeatingTimersFireOnTheirQueue) {
    std::atomic<int> once{0};
    std::atomic<int> repeats{0};
    auto oneShot = Timer::schedule(DispatchQueue::main(), 5ms, false, [&](Timer&) { ++once; });
    auto repeating = Timer::schedule(DispatchQueue::main(), 2ms, true, [&](Timer& t) {
        if (++repeats == 3)
            t.invalidate();
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return once == 1 && repeats == 3; }));
    vtest::runMainLoopFor(30ms);
    EXPECT_EQ(once.load(), 1);
    EXPECT_EQ(repeats.load(), 3);
    EXPECT_FALSE(oneShot->isValid());

    auto cancelled = Timer::schedule(DispatchQueue::main(), 5ms, false, [&](Timer&) { ++once; });
    cancelled->invalidate();
    vtest::runMainLoopFor(30ms);
    EXPECT_EQ(once.load(), 1);
}

// The clock sleeps until its first timer: one scheduled to come due before it wakes the clock, and one scheduled
// behind it fires in its turn.
TEST(Timer, TimersFireInTheOrderTheyComeDueWhateverTheOrderTheyWereScheduled) {
    std::vector<int> fired;
    auto latest =
        Timer::schedule(DispatchQueue::main(), std::chrono::hours(1), false, [&](Timer&) { fired.push_back(3); });
    auto first = Timer::schedule(DispatchQueue::main(), 5ms, false, [&](Timer&) { fired.push_back(1); });
    auto behindFirst = Timer::schedule(DispatchQueue::main(), 20ms, false, [&](Timer&) { fired.push_back(2); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    latest->invalidate();
}

TEST(NotificationCenter, DeliversByNameAndSenderUntilTheTokenGoes) {
    auto& center = NotificationCenter::defaultCenter();
    auto sender = std::make_shared<Object>();
    auto other = std::make_shared<Object>();
    QStringList seen;
    auto token = center.addObserver(QStringLiteral("TestNotification"), sender, [&](const Notification& n) {
        seen.append(n.userInfo.value(QStringLiteral("v")).toString());
    });
    center.post(QStringLiteral("TestNotification"), sender, {{QStringLiteral("v"), QStringLiteral("a")}});
    center.post(QStringLiteral("TestNotification"), other, {{QStringLiteral("v"), QStringLiteral("b")}});
    center.post(QStringLiteral("OtherNotification"), sender, {{QStringLiteral("v"), QStringLiteral("c")}});
    token.reset();
    center.post(QStringLiteral("TestNotification"), sender, {{QStringLiteral("v"), QStringLiteral("d")}});
    EXPECT_EQ(seen, QStringList{QStringLiteral("a")});
}

TEST(UserDefaults, RegisteredDefaultsAreAnsweredButNotStored) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    {
        UserDefaults defaults(path);
        defaults.registerDefaults({{QStringLiteral("com.example.flag"), true}, {QStringLiteral("n"), 3}});
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("com.example.flag")));
        EXPECT_FALSE(defaults.containsStoredKey(QStringLiteral("com.example.flag")));
        defaults.setBool(false, QStringLiteral("com.example.flag"));
        defaults.setDouble(2.5, QStringLiteral("d"));
        EXPECT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(path);
    EXPECT_TRUE(reopened.containsStoredKey(QStringLiteral("com.example.flag")));
    EXPECT_FALSE(reopened.boolForKey(QStringLiteral("com.example.flag")));
    EXPECT_DOUBLE_EQ(reopened.doubleForKey(QStringLiteral("d")), 2.5);
    EXPECT_EQ(reopened.integerForKey(QStringLiteral("n")), 0); // defaults are per process, never written
}
