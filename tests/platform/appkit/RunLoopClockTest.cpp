/*
 * Drives timers on the main run-loop clock by hand through a VirtualClockScope, so that firing
 * order, cancelling and the fate of dropped handles are checked without waiting for real time.
 */
#include "platform/appkit/RunLoopClock.h"

#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

using appkit::VirtualClockScope;

TEST(RunLoopClockTest, VirtualTimersFireInTimeOrderAndRunQueuedWorkBetween) {
    VirtualClockScope scope;
    auto& clock = appkit::RunLoopClock::main();
    std::vector<std::string> order;
    auto late = clock.schedule(2.0, [&] { order.push_back("late"); });
    auto early = clock.schedule(1.0, [&] {
        order.push_back("early");
        platform::DispatchQueue::main()->async([&] { order.push_back("queued"); });
    });
    auto cancelled = clock.schedule(1.5, [&] { order.push_back("cancelled"); });
    cancelled->invalidate();
    scope.advance(0.5);
    EXPECT_TRUE(order.empty());
    // Moves the clock from 0.5 to 2.5, past all three due times; the block queued at 1.0 must
    // still run before the timer due at 2.0.
    scope.advance(2.0);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "queued", "late"}));
    EXPECT_FALSE(late->isValid());
}

TEST(RunLoopClockTest, DroppedTimerNeverFiresAndDetachedOnesDo) {
    VirtualClockScope scope;
    int fired = 0;
    appkit::RunLoopClock::main().schedule(1.0, [&] { ++fired; }); // dropped at once
    appkit::RunLoopClock::main().after(1.0, [&] { fired += 10; });
    scope.advance(1.0);
    EXPECT_EQ(fired, 10);
    EXPECT_EQ(scope.clock().pendingTimers(), 0u);
}
