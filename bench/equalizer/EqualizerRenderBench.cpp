// Nine active filters through the equalizer's render entry, beside the same biquad sections run as the plain
// direct-form loop (the floor for this work), on 128-frame stereo buffers (2.9 ms at 44100 Hz). Prints
// nanoseconds per frame for both and their ratio (goal: at most 1.2).
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include "BenchSupport.h"
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kFrames = 128;
// The full size of 20,000 buffers of 128 frames is 2,560,000 frames a round, about 58 seconds of
// audio at 44100 Hz, so the two clock reads around the loop vanish in the per-frame figure.
const int kBuffers = vbench::size(20000, 200);

// The channel number is added to the phase in radians, so left and right carry the same tone at
// different points, with a peak of at most 0.5.
void fill(platform::OwnedAudioBufferList& list) {
    for (uint32_t c = 0; c < list.channels(); ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            list.channel(c)[i] = float(0.5 * std::sin(0.031 * i + c));
}

// Keeps the fastest round, since interruptions by other work can only add time. The result is per
// stereo frame, not per sample: both channels are covered by one count of kFrames.
template <class F> double bestNsPerFrame(F&& run) {
    double best = 1e300;
    for (int round = 0; round < vbench::size(7, 1); ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBuffers; ++b)
            run();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ns / (double(kBuffers) * kFrames));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto model = CVNTessalineModel::createCurrentModel();
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
    platform::StoreError error;
    if (!coordinator->addPersistentStore(dir.filePath("bench.sqlite"), {}, &error)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error.description()));
        return 1;
    }
    auto context = platform::ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    context->setRetainsRegisteredObjects(true);

    auto data = CVNEqualizerData::createInContext(context);
    data->setBypassAsBool(false);
    auto eq = EqualizerController::create();
    eq->setEqualizerData(data);
    const struct {
        int type;
        double hz, gain;
    } setup[] = {{0, 1000, 6}, {1, 15000, 0}, {2, 40, 0},    {3, 9000, 0}, {4, 60, 0},
                 {6, 3000, 0}, {7, 120, 4},   {8, 8000, -3}, {9, 250, -5}};
    for (const auto& s : setup)
        eq->equalizerFilterAdd(s.type, s.hz, s.gain);
    // Runs what the set-up left on the main queue and in Qt's event loop before the filter list
    // and the bypass state are checked and the coefficients are copied.
    platform::DispatchQueue::drainMainQueue();
    QCoreApplication::processEvents();
    if (eq->equalizerFilters().size() != 9 || eq->equalizerBypassed()) {
        std::fprintf(stderr, "set-up failed: %lld filters\n", qlonglong(eq->equalizerFilters().size()));
        return 1;
    }

    // The same sections, state in double, one section at a time over each channel.
    std::vector<platform::filters::Biquad> sections;
    for (const auto& f : eq->equalizerFilters()) {
        const auto& c = f->dspFilter()->filter()->cascade();
        // Only the first stageCount entries of stages belong to the filter's cascade. They are
        // copied in filter order, so the flat list is the same chain of sections.
        sections.insert(sections.end(), c.stages.begin(), c.stages.begin() + c.stageCount);
    }
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // One history per section and channel, found at s * 2 + c: section 3 on the right channel uses
    // entry 7.
    std::vector<State> states(sections.size() * 2);

    platform::OwnedAudioBufferList list(2, kFrames);
    fill(list);
    auto plain = [&] {
        // The list is filtered in place, so a section reads what the one before it wrote, and the
        // sections must run in order.
        for (size_t s = 0; s < sections.size(); ++s) {
            const auto& q = sections[s];
            for (int c = 0; c < 2; ++c) {
                State& st = states[s * 2 + size_t(c)];
                // The history is worked on in locals and stored back after the last frame, so the
                // next call goes on where this buffer ended.
                double x1 = st.x1, x2 = st.x2, y1 = st.y1, y2 = st.y2;
                float* d = list.channel(uint32_t(c));
                for (uint32_t i = 0; i < kFrames; ++i) {
                    const double x = d[i];
                    const double y = q.b0 * x + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
                    // The older value is moved first; setting x1 before x2 would lose the previous
                    // input. The outputs below shift in the same way.
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                    d[i] = float(y);
                }
                st = {x1, x2, y1, y2};
            }
        }
    };
    auto render = [&] { EqualizerControllerProcessBuffers(eq.get(), list.get(), kFrames); };

    const double plainNs = bestNsPerFrame(plain);
    // The plain loop has overwritten the list with its own output, so the tone is written again to
    // give the render entry the same starting signal.
    fill(list);
    const double renderNs = bestNsPerFrame(render);
    std::printf("nine filters, %zu biquad sections, %u-frame stereo buffers\n", sections.size(), kFrames);
    std::printf("plain biquad loop      %8.2f ns/frame\n", plainNs);
    std::printf("equalizer render entry %8.2f ns/frame\n", renderNs);
    std::printf("ratio                  %8.3f (goal <= 1.2)\n", renderNs / plainNs);
    return 0;
}
