// A flood of messages from the receiving thread while the main queue is busy: the thread never waits, takes no
// lock and allocates nothing after it woke the main queue once, and the main queue gets the last value of every
// control.

#include "MidiTestSupport.h"

#include "midi/VelloraMidiEventQueue.h"
#include "playback/PlaybackFixture.h"
#include "support/AllocationCounter.h"

#include <map>
#include <thread>

using namespace vtest::midi;
using namespace vtest::playback;

namespace {
// Must stay well above the queue's capacity, because the tests expect an overflow.
constexpr int kBurst = 10000;
}

// Fills the queue with no consumer running, so that later values have to go through the overflow
// path. After one drain the last value of each control must match what was sent, though values in
// between may be missing.
TEST(MidiQueueConcurrency, ABurstKeepsTheLastValueOfEachControl) {
    VelloraMidiEventQueue queue;
    std::map<uint16_t, int32_t> sent;
    std::thread producer([&] {
        for (int k = 0; k < kBurst; ++k) {
            // Gives 16 keys, eight controls and eight notes marked by 0x80. For k = 9 the key is
            // 0x81, a note with value 63; for k = 10 it is control 2 with value 70.
            const uint16_t controller = uint16_t(k % 8 + (k % 3 == 0 ? 0x80 : 0)); // notes and controls
            const int32_t value = (k * 7) % 128;
            queue.push({controller & 0x80 ? VelloraMidiEventQueue::NoteOn : VelloraMidiEventQueue::ControlChange,
                        controller, value});
            sent[controller] = value;
        }
    });
    producer.join(); // nobody drained meanwhile: the producer never waited for the consumer
    EXPECT_GT(queue.overflowCount(), 0u);
    std::map<uint16_t, int32_t> received;
    size_t handled = 0;
    queue.drain([&](const VelloraMidiEventQueue::Event& e) {
        received[e.controller] = e.value;
        ++handled;
    });
    EXPECT_EQ(received, sent);
    EXPECT_LE(handled, size_t(kBurst));
    // The queue was full before it overflowed, so at least its capacity must be handed out.
    EXPECT_GE(handled, VelloraMidiEventQueue::kCapacity);
}

// Each producer has its own controller, so its last value is known: 9999 % 128 = 15. Only this
// thread drains and touches the received map.
TEST(MidiQueueConcurrency, TwoProducersWhileTheConsumerDrains) {
    VelloraMidiEventQueue queue;
    std::atomic<int> finished{0};
    std::map<uint16_t, int32_t> received;
    auto produce = [&](uint16_t controller) {
        for (int k = 0; k < kBurst; ++k)
            queue.push({VelloraMidiEventQueue::ControlChange, controller, int32_t(k % 128)});
        ++finished;
    };
    std::thread a(produce, uint16_t(10));
    std::thread b(produce, uint16_t(11));
    const auto take = [&](const VelloraMidiEventQueue::Event& e) { received[e.controller] = e.value; };
    while (finished < 2)
        queue.drain(take);
    a.join();
    b.join();
    // A producer can push its last value after the final pass of the loop, so one more drain is
    // needed once both threads have ended.
    queue.drain(take);
    EXPECT_EQ(received[10], (kBurst - 1) % 128);
    EXPECT_EQ(received[11], (kBurst - 1) % 128);
}

struct MidiServiceConcurrency : PlaybackFixture {
    MidiEnvironment env;
};

TEST_F(MidiServiceConcurrency, AFloodNeitherBlocksTheReceivingThreadNorLosesTheLastValues) {
    auto service = env.makeRunning();
    auto song = addSong(QStringLiteral("Flood"), 10.0);
    auto& c = make();
    service->setAudioPlaybackController(apc);
    c.setCurrentItemLocalData(song);
    drainMain();
    vtest::RealTimeCounts counts;
    std::thread receiving([&] {
        // The first message goes out before counting begins, because waking the main queue may
        // allocate. Its identity and length are reused for the whole flood, which works because
        // each message has the status 0xB0 and three bytes.
        const uint8_t first[3] = {0xB0, 88, 0};
        midibus_midi_event event;
        event.identity = midiBusIdentify(first, 3);
        event.length = 3;
        event.msg = first;
        service->receivedMidiBusClientEvent(event); // wakes the main queue once
        vtest::beginRealTimeCheck();
        for (int k = 1; k < kBurst; ++k) {
            // The last message of each control: tempo 127 then 40, volume 100.
            const bool tempo = k % 2 == 0;
            uint8_t bytes[3] = {0xB0, uint8_t(tempo ? 88 : 7), uint8_t(k % 100)};
            // k = 9998 is even and sets tempo control 88 to 40; k = 9999 is odd and sets volume
            // control 7 to 100. Since k % 100 stops at 99, a volume of 100 can only come from the
            // last message.
            if (k == kBurst - 2)
                bytes[2] = 40;
            if (k == kBurst - 1)
                bytes[2] = 100;
            event.msg = bytes;
            service->receivedMidiBusClientEvent(event);
        }
        counts = vtest::endRealTimeCheck();
    });
    // The main thread waits here and runs no queued work, which keeps the main queue busy for the
    // whole flood.
    receiving.join();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_GT(service->eventQueue().overflowCount(), 0u);
    drainMain();
    MidiEnvironment::settle();
    drainMain();
    float gain = -1;
    auto params = c.mediaGainPlaybackParams();
    cvnPerformBlockAndWait(params, [&] { gain = params->fileGainAsFloat(); });
    EXPECT_FLOAT_EQ(gain, 100.0f / 127.0f);
    // Mirrors the expected mapping of 2.5 percent per step from the lower end, clamped to the
    // range. If the range were -75 to 75, 40 would give 100 - 75 = 25.
    const float tempoAt40 = std::clamp(40 * 2.5f - float(std::abs(c.tempoRange().min)), float(c.tempoRange().min),
                                       float(c.tempoRange().max));
    // The tempo may arrive later than the drains above, so it is polled with a small tolerance.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(c.tempoChange() - tempoAt40) < 0.01f; }))
        << c.tempoChange() << " wanted " << tempoAt40;
}
