// What the main thread hands to the real-time threads and takes back from them while they run: the music
// equalizer, the output-time segments of the song bus, and the song's reader.

#include "PlayerFixtures.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vtest::player;

namespace {

// An equalizer that notices being freed while the song bus still runs it.
struct WatchedEqualizer final : CVNAudioPlayerEqualizer {
    std::atomic<int>* freedInUse;
    std::atomic<int>* calls;
    std::atomic<bool> inUse{false};
    std::vector<float> gains = std::vector<float>(256, 1.0f);

    WatchedEqualizer(std::atomic<int>* freed, std::atomic<int>* counted) : freedInUse(freed), calls(counted) {}
    ~WatchedEqualizer() override {
        if (inUse.load())
            freedInUse->fetch_add(1);
    }
    void resetFilters() override {}
    void processBuffers(platform::AudioBufferList* list, uint32_t frames) override {
        inUse = true;
        for (uint32_t b = 0; b < list->mNumberBuffers; ++b) {
            auto* x = static_cast<float*>(list->mBuffers[b].mData);
            for (uint32_t k = 0; k < frames; ++k)
                x[k] *= gains[k % gains.size()];
        }
        calls->fetch_add(1);
        inUse = false;
    }
};

} // namespace

// The owner replaces the equalizer as often as it likes while the song bus renders: the old one is freed on the
// owner's thread once no render call uses it any more.
TEST(CVNTimeStretchAudioPlayerHandOverConcurrency, AnEqualizerIsNeverFreedWhileTheSongBusRunsIt) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 30.0)));
    std::atomic<int> freedInUse{0}, calls{0};
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load())
            rig.driver.pullBlock();
    });
    // Until the song bus has run a thousand of them (the song lasts longer than that).
    while (calls.load() < 1000 && p.renderedStopBlocks() == 0)
        p.setEqualizerControllerForMediaEQ(std::make_shared<WatchedEqualizer>(&freedInUse, &calls));
    done = true;
    render.join();
    p.setEqualizerControllerForMediaEQ(nullptr);
    EXPECT_GE(calls.load(), 1000);
    EXPECT_EQ(freedInUse.load(), 0);
}

// Seeks hand the output-time gain and pan segments back to the pool (and the pool hands them out again) while
// the song bus walks them: it only ever looks at them under the processing mutex.
TEST(CVNTimeStretchAudioPlayerHandOverConcurrency, OutputTimeSegmentsAreNotReadWhileASeekRecyclesThem) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 30.0)));
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load())
            rig.driver.pullBlock();
    });
    for (int i = 0; i < 200 && p.isPlaying(); ++i) {
        p.setMixerAudioFileInputGainAsync(i % 2 ? 0.5f : 0.75f);
        p.setMixerAudioFileInputPanAsync(i % 2 ? -0.25f : 0.25f);
        if (i % 4 == 3)
            p.setCurrentTime(0.05 * (i % 40));
    }
    done = true;
    render.join();
    p.stop();
    EXPECT_EQ(p.processingErrorCount(), 0u);
    const float gain = p.playbackCallbackMixerFileInputGain();
    EXPECT_TRUE(gain == 1.0f || gain == 0.5f || gain == 0.75f) << gain;
}

namespace {

// Counts the frees the processing thread makes in the passes that read the source.
struct ReadPassProbe {
    std::atomic<bool> armed{false};
    std::atomic<bool> inRead{false};
    std::atomic<uint64_t> frees{0};
    std::atomic<uint64_t> reads{0};
    static void source(void* context, bool entering) {
        auto* self = static_cast<ReadPassProbe*>(context);
        if (!entering)
            return;
        self->reads.fetch_add(1);
        if (!self->armed.load())
            return;
        if (!self->inRead.exchange(true))
            vtest::beginRealTimeCheck();
        // Widens the moment the read is under way, so the owner's release falls into it now and then.
        for (int k = 0; k < 200; ++k)
            std::this_thread::yield();
    }
    static void pass(void* context, int64_t) {
        auto* self = static_cast<ReadPassProbe*>(context);
        if (self->inRead.exchange(false))
            self->frees.fetch_add(vtest::endRealTimeCheck().frees);
    }
};

} // namespace

// The song's reader (its decoding thread, its file) is let go on the thread that owns it, never on the
// processing thread, however the owner's release falls against a read.
TEST(CVNTimeStretchAudioPlayerHandOverConcurrency, TheReaderIsNeverFreedOnTheProcessingThread) {
    Rig rig;
    auto& p = *rig.player;
    const QString songs[] = {tone(440, 20.0), tone(550, 20.0)};
    ReadPassProbe probe;
    p.setSourceAccessHook(&ReadPassProbe::source, &probe);
    p.setProcessingPassHook(&ReadPassProbe::pass, &probe);
    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load())
            rig.driver.pullBlock();
    });
    // In a function of its own, so that a failed step still ends the render thread.
    const auto songsInTurn = [&] {
        for (int i = 0; i < 24; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(rig.open(songs[i % 2]), 0);
            ASSERT_TRUE(rig.waitReady());
            // Past the stretcher's first blocks after the reset (they size its buffers). Counted from before
            // play: the render thread pulls far faster than real time, so on a loaded machine the processing
            // thread can read the whole song before play() has the processing mutex back.
            const uint64_t before = probe.reads.load();
            p.play();
            ASSERT_TRUE(waitFor([&] { return probe.reads.load() >= before + 20; }))
                << "reads " << probe.reads.load() - before << ", status " << p.status() << ", processing thread "
                << p.processAudioThreadState() << ", at frame " << p.currentFrame() << " of "
                << p.fileLengthInFrames();
            probe.armed = true;
            ASSERT_TRUE(waitFor([&] { return probe.reads.load() >= before + 23; }));
            p.closeAudioFileRef();
            probe.armed = false;
            p.stop();
        }
    };
    songsInTurn();
    done = true;
    render.join();
    p.setProcessingPassHook(nullptr, nullptr);
    p.setSourceAccessHook(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    EXPECT_EQ(probe.frees.load(), 0u);
}
