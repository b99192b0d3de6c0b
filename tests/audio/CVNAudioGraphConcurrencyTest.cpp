#include "GraphFixtures.h"
#include "ProcCounts.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vtest::graph;
using vtest::player::tone;
using vtest::player::waitFor;

// Song bus, mixer, final output, capture and line-input bus (with the rate converter) in steady play: nothing
// allocated, and no lock but the processing mutex (named for the song bus).
TEST(CVNAudioGraphRealTime, RenderCallbacksAllocateNothingAndTakeOnlyTheProcessingMutex) {
    for (double inputRate : {44100.0, 48000.0}) {
        GraphRig rig;
        auto& p = *rig.player;
        rig.fake->setSampleRate(kMic, inputRate);
        p.setInputDevice(CVNAudioDevice::audioDeviceWithID(kMic, CVNAudioDeviceScopeInput));
        p.setMode(2);
        p.setMixerLineInputPan(0.3f);
        p.setAudioFilePanMode(2);
        p.setMixerAudioFileInputPan(-0.2f);
        p.setOutputClipEnabled(true);
        ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
        auto cycle = [&] {
            rig.fake->pushInput(kMic, 256, [](uint32_t, uint64_t k) { return float(k % 100) * 0.001f; });
            rig.pull(256);
        };
        for (int k = 0; k < 100; ++k)
            cycle(); // converter and ring warm
        p.fadeOut(2.0);
        p.setMixerAudioFileInputGainAsync(0.5f);
        ProcCounts counts;
        vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
        rig.fake->setProcProbe(&ProcCounts::probe, &counts);
        for (int k = 0; k < 200; ++k)
            cycle();
        rig.fake->setProcProbe(nullptr, nullptr);
        vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
        EXPECT_EQ(counts.calls, 400u);
        EXPECT_EQ(counts.sum.allocations, 0u) << inputRate;
        EXPECT_EQ(counts.sum.frees, 0u) << inputRate;
        EXPECT_EQ(counts.sum.mutexLocks, 0u) << inputRate;
        p.pause();
    }
}

// The graph rebuilt (mode changes, device changes, buffer sizes) while a device thread renders and another
// thread seeks and changes parameters: no crash, no race.
TEST(CVNAudioGraphConcurrency, RebuildsRaceRendering) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(330, 4.0)));
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done.load()) {
            rig.fake->pushInput(kMic, 256, {});
            rig.fake->pullOutput(kSpeakers, 256);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread controls([&] {
        for (int i = 0; i < 40; ++i) {
            if (i % 4 == 0)
                p.setCurrentTime(0.1 * (i % 20));
            p.setMixerAudioFileInputGainAsync(0.2f * float(i % 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int i = 0; i < 12; ++i) {
        p.setMode(i % 2 ? 2 : 0);
        if (i % 3 == 0)
            p.setDeviceBufferFrames(i % 2 ? 256 : 512);
        drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    controls.join();
    done = true;
    device.join();
    p.setMode(0);
    p.stop();
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusStopped);
}
