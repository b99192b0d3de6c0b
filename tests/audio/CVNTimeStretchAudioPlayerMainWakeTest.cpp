// The real-time threads' wake of the main thread and an animation's frames: while an animation steps at the
// display's rate, a wake-up leaves the main thread asleep and what it announced is taken as the next frame begins;
// when the last animation stops, what still waits wakes the main thread at once; with none stepping, a wake-up
// wakes it at once, as always. A turn of the event loop that does not take it shows the main thread was not woken.
#include "audio/CVNTimeStretchAudioPlayerMainWake.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainThreadFrames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mainwaketest {

struct Subscriber {
    std::atomic<bool> pending{false};
    int taken = 0; // main thread: how often its drain ran
};

enum class Op {
    Step,  // an animation starts stepping
    Stop,  // the last animation stops
    Wake,  // a real-time thread asks for a wake-up
    Turn,  // one turn of the main loop that waits for nothing: a written wake-up is read in it
    Frame, // a stepping animation's frame begins
};

struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<int> takenAfter; // after each op
};

} // namespace mainwaketest

using namespace mainwaketest;

TEST(CVNTimeStretchAudioPlayerMainWake, AWakeUpWaitsForAnAnimationsFrameAndWakesTheMainThreadOnceNoneSteps) {
    auto subscriber = std::make_shared<Subscriber>();
    CVNTimeStretchAudioPlayerMainWake::subscribe(subscriber, [](const std::shared_ptr<void>& owner) {
        auto* s = static_cast<Subscriber*>(owner.get());
        s->pending.exchange(false);
        ++s->taken;
    });
    platform::DispatchQueue::drainMainQueue();
    const auto turn = [] { QCoreApplication::processEvents(); };
    using enum Op;
    const std::vector<Case> cases = {
        {"none steps: the wake-up wakes the main thread", {Wake, Turn}, {0, 1}},
        {"stepping: the main thread sleeps on, the frame takes it",
         {Step, Wake, Turn, Frame, Turn, Stop, Turn},
         {0, 0, 0, 1, 1, 1, 1}},
        {"stepping: wake-ups between two frames are taken once",
         {Step, Wake, Wake, Frame, Wake, Frame, Stop, Turn},
         {0, 0, 0, 1, 1, 2, 2, 2}},
        {"a frame with nothing left takes nothing", {Step, Frame, Frame, Stop, Turn}, {0, 0, 0, 0, 0}},
        {"the animation stops before its frame: the wake-up wakes the main thread",
         {Step, Wake, Stop, Turn},
         {0, 0, 0, 1}},
        {"written before the animation stepped: the frame takes it and the loop is not woken again",
         {Wake, Step, Frame, Turn, Stop, Turn},
         {0, 0, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.ops.size(), c.takenAfter.size());
        for (int i = 0; i < 3; ++i)
            turn(); // whatever an earlier test left
        ASSERT_FALSE(platform::MainThreadFrames::stepping());
        subscriber->taken = 0;
        std::optional<platform::MainThreadFrames::Stepping> stepping;
        for (size_t i = 0; i < c.ops.size(); ++i) {
            switch (c.ops[i]) {
            case Step:
                stepping.emplace();
                break;
            case Stop:
                stepping.reset();
                break;
            case Wake:
                std::thread([&] { CVNTimeStretchAudioPlayerMainWake::wake(subscriber->pending); }).join();
                break;
            case Turn:
                turn();
                break;
            case Frame:
                platform::MainThreadFrames::frameBegins();
                break;
            }
            EXPECT_EQ(subscriber->taken, c.takenAfter[i]) << "after step " << i;
        }
        EXPECT_FALSE(platform::MainThreadFrames::stepping());
    }
}
