// The scheduling engine on songs of 100 and 1,000 marks (loops, skips, positions with Morphcue ramps): building
// the schedule when the song is attached, a full rebuild of every mark, the rebuild after one mark moved, and the
// processing thread's questions for a whole pass over the song. Beside them, the anchor: the same actions as
// plain (frame, type) pairs in a random order sorted with std::sort, and the same questions answered by a binary
// search over that array. Each line gives the mean and the worst run beside the anchor's mean.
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
#include <random>
#include <vector>

namespace {

const int kRuns = vbench::size(7, 1);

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

struct Timing {
    double mean = 0;
    double worst = 0;
};

template <class F> Timing timed(int runs, F&& f) {
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        const double us = microsecondsSince(start);
        t.mean += us / runs;
        t.worst = std::max(t.worst, us);
    }
    return t;
}

void line(const char* what, Timing t, Timing anchor) {
    std::printf("%-40s mean %11.1f us  worst %11.1f us   anchor %9.1f us   ratio %6.1f\n", what, t.mean, t.worst,
                anchor.mean, anchor.mean > 0 ? t.mean / anchor.mean : 0.0);
}

} // namespace

// One song of `marks` marks over `songSeconds`, measured.
int64_t measure(const std::shared_ptr<platform::ManagedObjectContext>& context, int marks, double songSeconds) {
    auto song = CVNMediaItemLocalData::createInContext(context);
    song->setPlaybackDurationAsInterval(songSeconds);
    song->setPlaybackEndTime(songSeconds);
    song->setPlaybackStartTime(0.0);
    std::vector<std::shared_ptr<CVNAudioMark>> made;
    const double spacing = (songSeconds - 2.0) / marks;
    for (int i = 0; i < marks; ++i) {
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
        made.push_back(m);
    }

    auto player = std::make_shared<BenchPlayer>();
    std::vector<CVNAudioPlaybackEngine::Ptr> engines;
    const Timing attach = timed(kRuns, [&] {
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
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const Timing anchorSort = timed(kRuns, [&] {
        auto copy = shuffled;
        std::sort(copy.begin(), copy.end());
    });

    const Timing fullRebuild = timed(kRuns, [&] {
        for (const auto& m : engine->marksSnapshot())
            engine->updateActionsForMark(m);
        engine->updateNow();
    });
    const Timing oneMark = timed(kRuns, [&] {
        engine->updateActionsForMark(engine->marksSnapshot()[marks / 2]);
        engine->updateNow();
    });

    // A whole pass: each answer is the next frame the processing thread reads to.
    size_t queries = 0;
    int64_t sink = 0;
    const Timing pass = timed(kRuns, [&] {
        queries = 0;
        int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
        while (next != CVNAudioPlaybackSlice::kNoFrame) {
            sink += engine->inputActionFrame();
            next = engine->inputExecuteActionsAtFrame(next, 1, false);
            ++queries;
        }
    });
    const Timing anchorPass = timed(kRuns, [&] {
        int64_t next = -1;
        for (size_t q = 0; q < queries && q < plain.size(); ++q) {
            const auto it = std::upper_bound(plain.begin(), plain.end(), std::make_pair(next, INT32_MAX));
            next = it == plain.end() ? INT64_MAX : it->first;
            sink += next;
        }
    });

    // Every mark moved by a frame (back and forth, run by run): every action is filed and copied again. Last, for
    // the engine's marks then stand apart from the song's.
    int64_t step = 1;
    const Timing everyMoved = timed(kRuns, [&] {
        for (const auto& m : engine->marksSnapshot()) {
            m->location()->setFrame(m->location()->frame() + step);
            engine->updateActionsForMark(m);
        }
        engine->updateNow();
        step = -step;
    });

    std::printf("\nSchedule of %d marks over %.0f s: %zu actions in %zu slices; a pass asks %zu times\n", marks,
                songSeconds, actions, engine->slicesSnapshot().size(), queries);
    line("attach the song (build everything)", attach, anchorSort);
    line("full rebuild of every mark", fullRebuild, anchorSort);
    line("rebuild after one mark changed", oneMark, anchorSort);
    line("rebuild after every mark moved", everyMoved, anchorSort);
    const double perQuery = 1.0 / double(std::max<size_t>(queries, 1));
    line("one query of the processing thread", {pass.mean * perQuery, pass.worst * perQuery},
         {anchorPass.mean * perQuery, anchorPass.worst * perQuery});
    line("whole pass over the song", pass, anchorPass);
    std::printf("(anchor of the builds: std::sort of the same %zu plain pairs in a random order; of the queries: "
                "binary search)\n",
                actions);
    for (auto& e : engines)
        e->setMild(nullptr);
    return sink;
}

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

    int64_t sink = 0;
    sink += measure(context, 100, 120.0);
    sink += measure(context, 1000, 1200.0);
    return sink == 42 ? 2 : 0;
}
