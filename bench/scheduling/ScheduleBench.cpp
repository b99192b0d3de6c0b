// The scheduling engine on a song of 1,000 marks (loops, skips, positions with Morphcue ramps): building the
// schedule when the song is attached, a full rebuild of every mark, the rebuild after one mark moved, and the
// processing thread's questions for a whole pass over the song. Beside them, the anchor: the same actions as
// plain (frame, type) pairs sorted with std::sort, and the same questions answered by a binary search over
// that array.
#include "BenchSupport.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "model/CVNTessalineModel.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMarks = 1000;
constexpr double kSongSeconds = 1200.0;
const int kRuns = vbench::size(5, 1);

// The player's observable side as the engine reads it: playing, so stopped-state evaluation stays out.
class BenchPlayer : public platform::Object {
    VELLORA_OBJECT(BenchPlayer)
public:
    int playingMode() const { return 1; }
};

const platform::ClassInfo& BenchPlayer::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<BenchPlayer> b(QStringLiteral("BenchPlayer"), Object::staticClassInfo());
        b.readonly(QStringLiteral("playingMode"), &BenchPlayer::playingMode);
        return b.build();
    }();
    return info;
}

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <class F> double bestOf(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, microsecondsSince(start));
    }
    return best;
}

void line(const char* what, double us, double anchorUs) {
    std::printf("%-44s %12.1f us   anchor %10.1f us   ratio %7.1f\n", what, us, anchorUs, anchorUs > 0 ? us / anchorUs : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(CVNTessalineModel::createCurrentModel());
    platform::StoreError error;
    if (!coordinator->addPersistentStore(dir.filePath(QStringLiteral("Bench.sqlite")), {}, &error)) {
        std::fprintf(stderr, "no store: %s\n", qPrintable(error.description()));
        return 1;
    }
    auto context = platform::ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    context->setRetainsRegisteredObjects(true);

    auto song = CVNMediaItemLocalData::createInContext(context);
    song->setPlaybackDurationAsInterval(kSongSeconds);
    song->setPlaybackEndTime(kSongSeconds);
    song->setPlaybackStartTime(0.0);
    std::vector<std::shared_ptr<CVNAudioMark>> marks;
    const double spacing = (kSongSeconds - 2.0) / kMarks;
    for (int i = 0; i < kMarks; ++i) {
        auto m = CVNAudioMark::createInContext(context);
        const double t = 1.0 + i * spacing;
        const int kind = i % 10;
        m->setType(kind == 9 ? CVNAudioMarkTypeSkip : kind % 3 == 0 ? CVNAudioMarkTypeLoop : CVNAudioMarkTypePosition);
        m->setTimeAsInterval(t);
        if (m->type() == CVNAudioMarkTypeLoop)
            m->setLoopTimeAsInterval(t + spacing * 2);
        if (i % 2 == 0) {
            m->setChangePeriodAsInterval(0.5 + (i % 5) * 0.5);
            m->changePlaybackParams()->setValue(double(i % 30), CVNPlaybackParamTypeTempo);
            m->changePlaybackParams()->setValue(0.5, CVNPlaybackParamTypeFileGain);
            m->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagFileGain);
        }
        if (i % 7 == 0)
            m->setDelayTimeAsInterval(0.5);
        m->setValueForKey(QVariant::fromValue(platform::ObjectPtr(song)), QStringLiteral("mediaItemLocalData"));
        marks.push_back(m);
    }

    auto player = std::make_shared<BenchPlayer>();
    std::vector<CVNAudioPlaybackEngine::Ptr> engines;
    const double attach = bestOf(kRuns, [&] {
        auto engine = CVNAudioPlaybackEngine::init();
        engine->setAudioPlayer(player);
        engine->setMild(song);
        engine->setMildMorphcue(true);
        engines.push_back(engine);
    });
    const auto engine = engines.back();

    // The anchor: the schedule's actions as plain pairs.
    std::vector<std::pair<int64_t, int32_t>> plain;
    for (const auto& slice : engine->slicesSnapshot())
        for (const auto& a : slice->actionsSorted())
            plain.emplace_back(a->frame(), a->type());
    const size_t actions = plain.size();
    std::vector<std::pair<int64_t, int32_t>> shuffled = plain;
    std::reverse(shuffled.begin(), shuffled.end());
    const double anchorSort = bestOf(kRuns, [&] {
        auto copy = shuffled;
        std::sort(copy.begin(), copy.end());
    });

    const double fullRebuild = bestOf(kRuns, [&] {
        for (const auto& m : engine->marksSnapshot())
            engine->updateActionsForMark(m);
        engine->updateNow();
    });
    const double oneMark = bestOf(kRuns, [&] {
        engine->updateActionsForMark(engine->marksSnapshot()[kMarks / 2]);
        engine->updateNow();
    });

    // A whole pass: each answer is the next frame the processing thread reads to.
    size_t queries = 0;
    int64_t sink = 0;
    const double pass = bestOf(kRuns, [&] {
        queries = 0;
        int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
        while (next != CVNAudioPlaybackSlice::kNoFrame) {
            sink += engine->inputActionFrame();
            next = engine->inputExecuteActionsAtFrame(next, 1, false);
            ++queries;
        }
    });
    const double anchorPass = bestOf(kRuns, [&] {
        int64_t next = -1;
        for (size_t q = 0; q < queries && q < plain.size(); ++q) {
            const auto it = std::upper_bound(plain.begin(), plain.end(), std::make_pair(next, INT32_MAX));
            next = it == plain.end() ? INT64_MAX : it->first;
            sink += next;
        }
    });

    std::printf("Schedule of %d marks over %.0f s: %zu actions in %zu slices; a pass asks %zu times\n", kMarks,
                kSongSeconds, actions, engine->slicesSnapshot().size(), queries);
    line("attach the song (build everything)", attach, anchorSort);
    line("full rebuild of every mark", fullRebuild, anchorSort);
    line("rebuild after one mark changed", oneMark, anchorSort);
    line("one query of the processing thread", pass / double(std::max<size_t>(queries, 1)),
         anchorPass / double(std::max<size_t>(queries, 1)));
    line("whole pass over the song", pass, anchorPass);
    std::printf("(anchor of the builds: std::sort of the same %zu plain pairs; of the queries: binary search)\n",
                actions);
    for (auto& e : engines)
        e->setMild(nullptr);
    return sink == 42 ? 2 : 0;
}
