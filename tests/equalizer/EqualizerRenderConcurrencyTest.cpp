/*
 * Runs the music equalizer's render entry in two settings: on a second thread at a steady pace
 * while the main thread swaps settings, filter types and presets, and inline over pink noise to
 * measure a cut. Both tests take their controller from one fixture and give the main queue a turn
 * before they rely on a new setting. The render thread adds up what each call allocated, freed or
 * locked. Apart from the call counter and the stop flag, its results are plain members, so they
 * are read after stop() has joined it.
 */
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace platform;

namespace {

constexpr uint32_t kFrames = 128; // 2.9 ms at 44100 Hz

// The music equalizer with two settings and two presets to switch between.
struct RenderFixture : ModelFixture {
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();
    std::shared_ptr<CVNEqualizerData> settings[2];

    void SetUp() override {
        ModelFixture::SetUp();
        config = insert<CVNConfigData>("CVNConfigData");
        eq->setConfigData(config);
        for (int s = 0; s < 2; ++s) {
            settings[s] = CVNEqualizerData::createInContext(context);
            settings[s]->setBypassAsBool(false);
            // The offset s makes the two settings differ in each slot: types 0 to 8 at 60 to 540
            // Hz for the first, types 1 to 9 at 120 to 1080 Hz for the second.
            for (int i = 0; i < 9; ++i)
                addFilter(*settings[s], (i + s) % 11, 60.0 * (i + 1) * (s + 1), -3);
        }
        for (const char* name : {"Stress A", "Stress B"}) {
            QVariantList filters;
            // Stepping the type by 3 modulo 11 gives 0, 3, 6, 9, 1, 4, 7, 10, 2, so a preset has
            // nine different types. Character 7 of the name is its letter, which puts "Stress B"
            // 50 Hz above "Stress A".
            for (int i = 0; i < 9; ++i)
                filters.append(QVariantMap{{"type", (i * 3) % 11},
                                           {"frequency", 100.0 * (i + 1) + (name[7] == 'B' ? 50 : 0)},
                                           {"bandwidthOctaves", 1.0},
                                           {"gain", -2.0},
                                           {"resonance", 1.0},
                                           {"indexAsNumber", i}});
            CVNEqualizerPresets::equalizerCreatePresetFromPList(
                *config, QVariantMap{{"name", name}, {"modifiable", true}, {"equalizerFilters", filters}}, 0, true);
        }
    }
    void addFilter(CVNEqualizerData& data, int type, double hz, double gain) {
        auto f = CVNEqualizerFilterData::createInContext(context);
        f->setTypeAsEnum(type);
        f->setFrequencyAsDouble(hz);
        f->setBandwidthOctavesAsDouble(1);
        f->setGainAsDouble(gain);
        f->setResonanceAsDouble(1);
        data.insertObjectInEqualizerFiltersAtIndex(f, data.equalizerFilters().size());
    }
};

// Calls the render entry every 2.9 ms on its own thread, each call marked real-time.
class RenderThread {
public:
    // The thread starts in the body, when the members declared after the buffer already have their
    // initial values; run() reads m_stop at once. The controller is held by plain pointer and must
    // outlive the thread.
    explicit RenderThread(EqualizerController* eq) : m_eq(eq), m_buffer(2, kFrames) {
        m_thread = std::thread([this] { run(); });
    }
    ~RenderThread() { stop(); }
    // Can be called twice: the test stops the thread itself and the destructor calls this again,
    // when joinable() is false and join() would throw.
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    vtest::RealTimeCounts counts() const { return m_counts; }
    uint64_t calls() const { return m_calls; }
    bool finite() const { return m_finite; }

private:
    void run() {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        // Deadlines are counted from the start, not from the end of each call, so a late call is
        // followed by quicker ones until the pace of 2.9 ms is caught up.
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < kFrames; ++i)
                    m_buffer.channel(c)[i] = noise(random);
            // The noise is made before the check begins and the samples are tested after it ends,
            // so the counts cover the render call alone.
            vtest::beginRealTimeCheck();
            EqualizerControllerProcessBuffers(m_eq, m_buffer.get(), kFrames);
            const vtest::RealTimeCounts c = vtest::endRealTimeCheck();
            m_counts.allocations += c.allocations;
            m_counts.frees += c.frees;
            m_counts.mutexLocks += c.mutexLocks;
            for (uint32_t i = 0; i < kFrames; ++i)
                m_finite = m_finite && std::isfinite(m_buffer.channel(0)[i]) && std::isfinite(m_buffer.channel(1)[i]);
            ++m_calls;
            next += std::chrono::microseconds(2900);
            std::this_thread::sleep_until(next);
        }
    }

    EqualizerController* m_eq;
    OwnedAudioBufferList m_buffer;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_calls{0};
    vtest::RealTimeCounts m_counts;
    bool m_finite = true;
    std::thread m_thread;
};

// Power of a signal at one frequency, averaged over Hann-windowed blocks.
double bandPower(const std::vector<float>& x, double hz, double rate) {
    constexpr size_t kBlock = 8192;
    double total = 0;
    int blocks = 0;
    for (size_t start = kBlock; start + kBlock <= x.size(); start += kBlock / 2, ++blocks) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kBlock - 1));
            sum += w * double(x[start + i]) * std::polar(1.0, -2 * M_PI * hz * double(i) / rate);
        }
        total += std::norm(sum);
    }
    return total / blocks;
}

struct EqualizerRenderConcurrency : RenderFixture {};
struct EqualizerOffline : RenderFixture {};

} // namespace

// The render thread at 2.9 ms while the main thread rebuilds lists, changes types and loads presets.
TEST_F(EqualizerRenderConcurrency, RenderThreadNeverSeesFreedFiltersAndNeverLocks) {
    eq->setEqualizerActive(false);
    eq->setEqualizerData(settings[0]);
    eqtest::nextTurns();
    RenderThread render(eq.get());
    for (int i = 0; i < 10000; ++i) {
        switch (i % 4) {
        case 0: // rebuild the list from the other setting
            eq->setEqualizerData(settings[(i / 4) % 2]);
            break;
        case 1: { // change a filter's type: a new digital filter replaces the one the render thread may run
            // With nine filters, i = 1, 5, 9, 13 picks slots 1, 5, 0, 4; the step of 4 shares no
            // factor with 9, so each slot gets its turn. Modulo 11 keeps the type within 0 to 10.
            const auto filters = eq->equalizerFilters();
            if (!filters.isEmpty()) {
                auto record = filters[i % filters.size()]->filterData();
                record->setTypeAsEnum((record->typeAsEnum() + 1) % 11);
                record->notifyOfChanges(CVNEqualizerFilterChangeType, nullptr);
            }
            break;
        }
        case 2: // load a preset: every filter out, nine new ones in
            eq->equalizerLoadPresetNamed((i / 4) % 2 ? "Stress A" : "Stress B");
            break;
        case 3:
            eq->resetFilters();
            // The preset just loaded may have left the list empty. Here i is 3 modulo 4, so the
            // gain runs through -3, -7, -11, -15, -19 and -23.
            if (!eq->equalizerFilters().isEmpty())
                eq->equalizerFilters()[0]->setGain(-(i % 24));
            break;
        }
        // Changes pile up for 64 rounds before the main queue gets a turn, so replaced filters
        // from many rounds wait together.
        if (i % 64 == 0)
            eqtest::nextTurns();
        // The second half active: removed slots then wait, marked, until the render thread has passed them.
        if (i == 5000)
            eq->setEqualizerActive(true);
    }
    // The render thread goes on over the last state while the main queue releases what it has passed; on a
    // loaded machine it may have had few turns so far.
    const uint64_t atEnd = render.calls();
    // More than 10 calls are needed for the check on render.calls() below, and more than three
    // beyond atEnd so that the final state has been rendered.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return render.calls() > std::max<uint64_t>(atEnd + 3, 10); },
                                        std::chrono::seconds(5)));
    render.stop();
    eq->setEqualizerActive(false);
    const vtest::RealTimeCounts c = render.counts();
    EXPECT_GT(render.calls(), 10u);
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.frees, 0u);
    EXPECT_EQ(c.mutexLocks, 0u);
    EXPECT_TRUE(render.finite());
    eq->setEqualizerData(nullptr);
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    {
        // releaseDeletedFilters() is called with the filter lock held; the main thread may take
        // it, the render call may not.
        std::lock_guard lock(eq->equalizerFiltersLock());
        eq->releaseDeletedFilters();
    }
    EXPECT_EQ(eq->deletedFilterCount(), 0u) << "once the render thread has gone, everything is released";
}

TEST_F(EqualizerOffline, PinkNoiseThroughAParametricCutMeasuresItsGain) {
    auto data = CVNEqualizerData::createInContext(context);
    data->setBypassAsBool(false);
    eq->setEqualizerData(data);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -12);
    eqtest::nextTurns();
    ASSERT_EQ(eq->equalizerFilters().size(), 1);
    ASSERT_FALSE(eq->equalizerBypassed());

    // Pink noise (Kellet's filter over white noise), 6 s at 44100 Hz, in 128-frame buffers.
    constexpr size_t kTotal = 44100 * 6;
    std::mt19937 random(11);
    std::normal_distribution<double> white(0, 0.1);
    std::vector<float> in(kTotal), out(kTotal);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (auto& s : in) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is set after the sum, so it adds the white value of the previous sample.
        s = float((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11);
        b6 = w * 0.115926;
    }
    OwnedAudioBufferList buffer(2, kFrames);
    // 264600 samples make 2067 whole buffers; the last 24 stay zero in the output. The last block
    // bandPower() measures ends at sample 262144, before them.
    for (size_t at = 0; at + kFrames <= kTotal; at += kFrames) {
        std::copy_n(in.begin() + long(at), kFrames, buffer.channel(0));
        std::copy_n(in.begin() + long(at), kFrames, buffer.channel(1));
        EqualizerControllerProcessBuffers(eq.get(), buffer.get(), kFrames);
        std::copy_n(buffer.channel(0), kFrames, out.begin() + long(at));
    }
    const double db = 10 * std::log10(bandPower(out, 1000, 44100) / bandPower(in, 1000, 44100));
    EXPECT_NEAR(db, -12, 0.5);
    // Three octaves above the cut the level must be unchanged, which tells a bell at 1000 Hz from
    // a filter that lowers everything.
    const double away = 10 * std::log10(bandPower(out, 8000, 44100) / bandPower(in, 8000, 44100));
    EXPECT_NEAR(away, 0, 0.5);
}
