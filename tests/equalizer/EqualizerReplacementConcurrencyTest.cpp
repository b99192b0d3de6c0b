// Replacing a bus's equalizer controller itself, not only its filters, while the bus renders back to back.

#include "../audio/PlayerFixtures.h"
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "audio/CVNAudioPlayerEqualizer.h"
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/EqualizerController.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace platform;

namespace {

constexpr uint32_t kFrames = 64;

struct EqualizerReplacementConcurrency : ModelFixture {
    std::shared_ptr<CVNEqualizerData> settings[2];

    void SetUp() override {
        ModelFixture::SetUp();
        for (int s = 0; s < 2; ++s) {
            settings[s] = CVNEqualizerData::createInContext(context);
            settings[s]->setBypassAsBool(false);
            for (int i = 0; i < 9; ++i) {
                auto f = CVNEqualizerFilterData::createInContext(context);
                f->setTypeAsEnum((i + s) % 11);
                f->setFrequencyAsDouble(80.0 * (i + 1) * (s + 1));
                f->setBandwidthOctavesAsDouble(1);
                f->setGainAsDouble(-4);
                f->setResonanceAsDouble(1);
                settings[s]->insertObjectInEqualizerFiltersAtIndex(f, i);
            }
        }
    }
    // A controller of its own, showing nine filters, active.
    std::shared_ptr<EqualizerController> controller(int n) {
        auto eq = EqualizerController::create();
        eq->setEqualizerData(settings[n % 2]);
        eqtest::nextTurns();
        return eq;
    }
};

// Counts calls so the main thread can wait for the render side to have moved on.
struct CallCount {
    std::atomic<uint64_t> value{0};
    void waitPast(uint64_t from, const std::atomic<bool>& failed) const {
        while (value.load() < from + 2 && !failed.load())
            std::this_thread::yield();
    }
};

} // namespace

// The slot a bus renders through: calls back to back, each holding what it read, while the controller itself
// is replaced and the old one dropped by the main thread.
TEST_F(EqualizerReplacementConcurrency, AReplacedControllerOutlivesTheRenderCallRunningIt) {
    CVNAudioPlayerEqualizerSlot slot;
    slot.set(controller(0));
    std::atomic<bool> stop{false}, failed{false};
    CallCount calls;
    std::atomic<uint64_t> ran{0};
    vtest::RealTimeCounts counts;
    bool finite = true;
    std::thread render([&] {
        OwnedAudioBufferList buffer(2, kFrames);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        while (!stop.load()) {
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < kFrames; ++i)
                    buffer.channel(c)[i] = noise(random);
            vtest::beginRealTimeCheck();
            {
                const auto eq = slot.hold();
                if (eq) {
                    eq->processBuffers(buffer.get(), kFrames);
                    ran.fetch_add(1);
                }
            }
            const vtest::RealTimeCounts c = vtest::endRealTimeCheck();
            counts.allocations += c.allocations;
            counts.frees += c.frees;
            counts.mutexLocks += c.mutexLocks;
            for (uint32_t i = 0; i < kFrames; ++i)
                finite = finite && std::isfinite(buffer.channel(0)[i]);
            calls.value.fetch_add(1);
        }
    });
    for (int n = 1; n <= 60; ++n) {
        auto next = controller(n);
        const uint64_t before = calls.value.load();
        slot.set(n % 10 == 0 ? nullptr : std::move(next)); // now and then the bus runs without one
        calls.waitPast(before, failed);
    }
    stop = true;
    render.join();
    slot.set(nullptr);
    EXPECT_GT(ran.load(), 50u);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_TRUE(finite);
}

// The same through the player: the song bus renders block after block while the music controller is replaced.
TEST_F(EqualizerReplacementConcurrency, ReplacingTheMusicControllerWhileTheSongBusRenders) {
    vtest::player::Rig rig;
    rig.player->setEqualizerControllerForMediaEQ(controller(0));
    ASSERT_TRUE(rig.openAndPlay(vtest::player::tone(1000, 20.0)));
    std::atomic<bool> stop{false}, failed{false};
    CallCount blocks;
    std::thread render([&] {
        while (!stop.load()) {
            if (rig.driver.pullBlock() != 0) {
                failed = true;
                return;
            }
            blocks.value.fetch_add(1);
        }
    });
    for (int n = 1; n <= 40 && !failed.load(); ++n) {
        auto next = controller(n);
        const uint64_t before = blocks.value.load();
        rig.player->setEqualizerControllerForMediaEQ(std::move(next));
        blocks.waitPast(before, failed);
    }
    stop = true;
    render.join();
    EXPECT_FALSE(failed.load());
    rig.player->setEqualizerControllerForMediaEQ(nullptr);
}
