#include "EngineFixture.h"

#include "support/AllocationCounter.h"
#include "utilities/CVNKeyValueObserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

using namespace vtest::engine;

namespace {

using Engine = EngineFixture;

std::vector<int64_t> framesOf(const std::vector<CVNAudioPlaybackAction::Ptr>& actions) {
    std::vector<int64_t> frames;
    for (const auto& a : actions)
        frames.push_back(a->frame());
    std::sort(frames.begin(), frames.end());
    return frames;
}

TEST_F(Engine, NewEngineIsEmptyAndUnset) {
    const auto e = CVNAudioPlaybackEngine::init();
    EXPECT_EQ(e->inputActionFrame(), -1);
    EXPECT_EQ(e->framesPerSecond(), 44100.0);
    EXPECT_TRUE(e->updateIsReset());
    for (const auto& l : e->locations()) {
        EXPECT_EQ(l->time(), -1.0);
        EXPECT_EQ(l->frame(), -1);
    }
    EXPECT_TRUE(e->slicesSnapshot().empty());
    EXPECT_TRUE(e->marksSnapshot().empty());
    EXPECT_EQ(CVNAudioPlaybackEngine::workerQueue()->label(), QStringLiteral("com.corvanetech.playbackEngine"));
    EXPECT_EQ(CVNAudioPlaybackEngine::workerQueue(), e->workerQueue());
}

TEST_F(Engine, ChangeActionsStepTheRampOncePerSlice) {
    struct Case {
        int64_t from, to;
        std::vector<int64_t> frames;
        uint64_t changes;
    } cases[] = {
        {1000, 30000, {1000, 9192, 17384, 30000}, 4},
        {1000, 9000, {1000, 9000}, 2},
        {1000, 1000, {1000}, 1},
    };
    for (const Case& c : cases) {
        const auto e = CVNAudioPlaybackEngine::init();
        auto stored = mark(1.0, CVNAudioMarkTypePosition);
        change(stored, CVNPlaybackParamTypeTempo, 10);
        const auto m = CVNAudioPlaybackMark::markForAudioMark(stored, {}, kRate);
        m->location()->setFrame(c.from);
        m->endLocation()->setFrame(c.to);
        e->addActionsForMark(m);
        std::vector<int64_t> frames;
        for (const auto& slice : e->slicesSnapshot())
            for (const auto& a : slice->actionsSorted())
                if (a->type() == CVNAudioPlaybackActionTypeChange) {
                    frames.push_back(a->frame());
                    EXPECT_EQ(a->numberOfChanges(), c.changes);
                    EXPECT_EQ(a->endFrame(), c.to);
                    EXPECT_EQ(a->actionLocation()->frame(), c.from) << "where the ramp starts";
                    EXPECT_EQ(slice->sliceNumber(), a->frame() >> 13);
                }
        EXPECT_EQ(frames, c.frames) << c.from << ".." << c.to;
    }
}

TEST_F(Engine, ActionsOfEachMarkType) {
    auto plain = mark(10.0, CVNAudioMarkTypePosition);
    auto paused = mark(20.0, CVNAudioMarkTypePosition);
    paused->setDelayTimeAsInterval(1.5);
    auto loop = mark(30.0, CVNAudioMarkTypeLoop, 40.0);
    auto skip = mark(50.0, CVNAudioMarkTypeSkip);
    change(skip, CVNPlaybackParamTypeTempo, 10);
    engine->setMild(song);

    EXPECT_EQ(actionsOfMark(plain, CVNAudioPlaybackActionTypeDelay).size(), 0u);
    ASSERT_EQ(actionsOfMark(paused, CVNAudioPlaybackActionTypeDelay).size(), 1u);
    EXPECT_EQ(actionsOfMark(paused, CVNAudioPlaybackActionTypeDelay)[0]->actionTime(), 1.5);
    EXPECT_EQ(framesOf(actionsOfMark(loop, CVNAudioPlaybackActionTypeLoopMarkEnd)), std::vector<int64_t>{frameAt(40)});
    for (const auto& m : {plain, paused, loop}) {
        EXPECT_EQ(actionsOfMark(m, CVNAudioPlaybackActionTypeMark).size(), 1u);
        EXPECT_EQ(actionsOfMark(m, CVNAudioPlaybackActionTypeMorphcue).size(), 1u);
        EXPECT_EQ(actionsOfMark(m, CVNAudioPlaybackActionTypeChange).size(), 0u) << "no change bits";
    }
    size_t ofSkip = 0;
    for (const auto& slice : engine->slicesSnapshot())
        for (const auto& a : slice->actionsSorted())
            ofSkip += a->mark() && a->mark()->audioMark() == skip;
    EXPECT_EQ(ofSkip, 2u) << "a skip mark files its position and the skip, nothing else";
    EXPECT_EQ(actionsOfMark(skip, CVNAudioPlaybackActionTypeSkip).size(), 1u);

    // The working copy matches the schedule and shares no action with it.
    const auto working = engine->workingSlicesSnapshot();
    const auto schedule = engine->slicesSnapshot();
    ASSERT_EQ(working.size(), schedule.size());
    for (size_t i = 0; i < working.size(); ++i) {
        EXPECT_EQ(working[i]->numberOfActions(), schedule[i]->numberOfActions());
        EXPECT_NE(working[i]->actionsSorted().front(), schedule[i]->actionsSorted().front());
    }
}

TEST_F(Engine, PlaybackRangeActions) {
    engine->setMild(song);
    auto start = engine->playbackStartAction();
    ASSERT_NE(start, nullptr);
    ASSERT_NE(engine->playbackEndAction(), nullptr);
    EXPECT_EQ(engine->playbackEndAction()->frame(), frameAt(180));
    song->setPlaybackStartTime(20.0);
    settle();
    start = engine->playbackStartAction();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->frame(), 0);
    EXPECT_EQ(start->actionLocation()->frame(), frameAt(20));
    EXPECT_EQ(engine->workingSlicesSnapshot().front()->actionsSorted().front()->actionLocation()->frame(), frameAt(20));

    song->setPlaybackDurationAsInterval(0);
    settle();
    EXPECT_EQ(engine->playbackStartAction(), nullptr);

    const auto bare = CVNAudioPlaybackEngine::init();
    bare->setupPlaybackStartAction();
    EXPECT_EQ(bare->playbackStartAction(), nullptr) << "no playback start";
}

TEST_F(Engine, AudibleRangeAndPreviousSongThreshold) {
    mark(0.0, CVNAudioMarkTypeSkip);
    mark(5.0, CVNAudioMarkTypePosition);
    mark(60.0, CVNAudioMarkTypeSkip);
    mark(120.0, CVNAudioMarkTypePosition);
    engine->setMild(song);
    EXPECT_DOUBLE_EQ(engine->audioStart()->time(), 5.0);
    EXPECT_DOUBLE_EQ(engine->audioEnd()->time(), 180.0);
    EXPECT_DOUBLE_EQ(engine->prevSongThresholdTime(), 8.0);

    song->addAudioMarkObject(mark(170.0, CVNAudioMarkTypeSkip));
    EXPECT_DOUBLE_EQ(engine->audioEnd()->time(), 170.0) << "an open skip region ends the audible range";
}

TEST_F(Engine, ExportSkipParts) {
    struct Case {
        bool song;
        bool skipMark;
        double from, to;
        bool loop;
        bool skipParts;
    } cases[] = {
        {true, false, 0, 180, false, false},
        {true, true, 0, 180, false, true},
        {true, false, 10, 20, false, true},
        {true, false, 10, 20, true, false},
        // Nothing to skip: no song (the range left as it was, or never set), or an empty section.
        {false, true, 10, 20, false, false},
        {false, false, 0, 0, false, false},
        {true, false, 20, 20, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from the flag on, as an earlier export may have left it.
        player->setExportFileSkipParts(true);
        auto s = newSong(180);
        if (c.skipMark)
            mark(90.0, CVNAudioMarkTypeSkip, {}, s);
        engine->setMild(s);
        if (!c.song)
            engine->setMild(nullptr);
        player->setExportLoop(!c.loop); // the flag follows every change of the three keys
        player->setExportLoop(c.loop);
        player->setExportStartTime(c.from);
        player->setExportEndTime(c.to);
        EXPECT_EQ(player->exportFileSkipParts(), c.skipParts)
            << c.song << " " << c.skipMark << " " << c.from << ".." << c.to << " " << c.loop;
    }
}

TEST_F(Engine, MovesWithinHalfASecondCauseOneFullRebuild) {
    auto a = mark(10.0, CVNAudioMarkTypePosition);
    auto b = mark(20.0, CVNAudioMarkTypePosition);
    engine->setMild(song);
    settle();
    const uint64_t rebuilds = engine->fullRebuildCount();
    // The deferred rebuild cannot run before this. A loaded machine may let it pass before the loop point has
    // moved; the rebuild then comes first, and only what it leaves behind is checked.
    const auto earliestRebuild = std::chrono::steady_clock::now() + CVNAudioPlaybackEngine::kUpdateDelay;
    a->setTimeAsInterval(11.0);
    b->setTimeAsInterval(21.0);
    vtest::runMainLoopUntil([&] { return engine->hasPendingUpdate(); }, std::chrono::seconds(2));
    // A loop point moved while the mark change is pending asks for a reset only: the rebuild stays full.
    song->setLoopA(1.0, 5.0);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    const bool pendingAllAlong = std::chrono::steady_clock::now() < earliestRebuild;
    if (pendingAllAlong)
        EXPECT_FALSE(engine->updateIsReset());
    settle();
    if (pendingAllAlong)
        EXPECT_EQ(engine->fullRebuildCount(), rebuilds + 1);
    else
        EXPECT_GE(engine->fullRebuildCount(), rebuilds + 1);
    EXPECT_TRUE(engine->updateIsReset());
    EXPECT_EQ(framesOf(actionsOfMark(a, CVNAudioPlaybackActionTypeMark)), std::vector<int64_t>{frameAt(11)});
    EXPECT_EQ(framesOf(actionsOfMark(b, CVNAudioPlaybackActionTypeMark)), std::vector<int64_t>{frameAt(21)});
    bool inWorkingCopy = false;
    for (const auto& slice : engine->workingSlicesSnapshot())
        for (const auto& act : slice->actionsSorted())
            inWorkingCopy |= act->mark() && act->mark()->audioMark() == b && act->frame() == frameAt(21);
    EXPECT_TRUE(inWorkingCopy);
    EXPECT_EQ(engine->internalLoopStart()->frame(), frameAt(1.0));

    // updateNow turns a pending rebuild into an immediate one.
    const uint64_t before = engine->fullRebuildCount();
    a->setTimeAsInterval(12.0);
    vtest::runMainLoopUntil([&] { return engine->hasPendingUpdate(); }, std::chrono::seconds(2));
    engine->updateNow();
    EXPECT_EQ(engine->fullRebuildCount(), before + 1);
    EXPECT_EQ(framesOf(actionsOfMark(a, CVNAudioPlaybackActionTypeMark)), std::vector<int64_t>{frameAt(12)});
    vtest::runMainLoopFor(std::chrono::milliseconds(700));
    drainWorker();
    EXPECT_EQ(engine->fullRebuildCount(), before + 1) << "the timer was dropped";
}

// Rebuilds touch only the slices a change reaches: after marks of every kind moved (some within their slice,
// some across slices, a ramp shortened) and the playback end moved within its slice, the processing thread's
// working copy is what an engine attached afresh builds, action for action.
TEST_F(Engine, ARebuiltScheduleIsTheOneBuiltAfresh) {
    std::vector<std::shared_ptr<CVNAudioMark>> marks;
    for (int k = 0; k < 30; ++k) {
        const double t = 2.0 + 5.0 * k;
        const int type = k % 3 == 0   ? CVNAudioMarkTypeLoop
                         : k % 5 == 0 ? CVNAudioMarkTypeSkip
                                      : CVNAudioMarkTypePosition;
        auto m = mark(t, type, k % 3 == 0 ? QVariant(t + 3.0) : QVariant());
        if (k % 2 == 0) {
            m->setChangePeriodAsInterval(2.5);
            change(m, CVNPlaybackParamTypeTempo, -20);
        }
        if (k % 7 == 0)
            m->setDelayTimeAsInterval(0.5);
        marks.push_back(m);
    }
    engine->setMild(song);
    settle();
    const auto working = [](const CVNAudioPlaybackEngine::Ptr& e) {
        std::vector<std::tuple<int64_t, int64_t, int32_t, const void*>> out;
        for (const auto& slice : e->workingSlicesSnapshot())
            for (const auto& a : slice->actionsSorted())
                out.emplace_back(slice->sliceNumber(), a->frame(), a->type(),
                                 a->mark() ? static_cast<const void*>(a->mark()->audioMark().get()) : nullptr);
        return out;
    };
    const auto before = working(engine);
    marks[1]->setTimeAsInterval(7.01);  // within its slice
    marks[4]->setTimeAsInterval(60.0);  // across many
    marks[6]->setChangePeriodAsInterval(0.1);
    marks[9]->setTimeAsInterval(1.0);
    marks[12]->setDelayTimeAsInterval(0);
    song->setPlaybackEndTime(179.99); // within its slice
    settle();
    engine->updateNow();
    const auto fresh = CVNAudioPlaybackEngine::init();
    fresh->setAudioPlayer(player);
    fresh->setMild(song);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    fresh->updateNow();
    EXPECT_NE(working(engine), before);
    EXPECT_EQ(working(engine), working(fresh));
    EXPECT_EQ(engine->workingSlicesSnapshot().size(), fresh->workingSlicesSnapshot().size()) << "no empty slice left";
    fresh->setMild(nullptr);
}

// Everything the processing thread reads of each action, in slice order: of its working copy, or of the slices the
// engine files in (what the next copies are read from).
std::vector<std::tuple<int64_t, int64_t, double, int32_t, const void*, int64_t, uint64_t, int64_t, double>>
scheduleOf(const CVNAudioPlaybackEngine::Slices& slices) {
    std::vector<std::tuple<int64_t, int64_t, double, int32_t, const void*, int64_t, uint64_t, int64_t, double>> out;
    for (const auto& slice : slices)
        for (const auto& a : slice->actionsSorted())
            out.emplace_back(slice->sliceNumber(), a->frame(), a->location() ? a->location()->time() : -1.0, a->type(),
                             a->mark() ? static_cast<const void*>(a->mark()->audioMark().get()) : nullptr,
                             a->endFrame(), a->numberOfChanges(),
                             a->actionLocation() ? a->actionLocation()->frame() : -1, a->actionTime());
    return out;
}
auto workingScheduleOf(const CVNAudioPlaybackEngine::Ptr& e) {
    return scheduleOf(e->workingSlicesSnapshot());
}

// A rebuild of every mark (a full request) files again only the marks whose actions would differ from what the
// processing thread holds, and still ends as an engine attached afresh builds it: after moves within a slice
// (the place an action shares with its mark has moved already), across slices, back again, a ramp and a delay
// changed, a delay made longer, a mark moved past another's actions in their slice, a loop whose ends share a slice
// moved, a mark removed while it waits for its rebuild, many rebuilds in a row, and after nothing changed at all.
TEST_F(Engine, ARebuildOfEveryMarkIsTheOneBuiltAfresh) {
    std::vector<std::shared_ptr<CVNAudioMark>> marks;
    for (int k = 0; k < 12; ++k) {
        const double t = 3.0 + 4.0 * k;
        const int type = k % 3 == 0   ? CVNAudioMarkTypeLoop
                         : k % 4 == 1 ? CVNAudioMarkTypeSkip
                                      : CVNAudioMarkTypePosition;
        auto m = mark(t, type, k % 3 == 0 ? QVariant(t + 2.0) : QVariant());
        if (k % 2 == 0) {
            m->setChangePeriodAsInterval(1.5);
            change(m, CVNPlaybackParamTypeTempo, -10);
        }
        if (k % 5 == 0)
            m->setDelayTimeAsInterval(0.25);
        marks.push_back(m);
    }
    // Three marks in one slice, and a loop whose start and end share another.
    const auto first = mark(50.0, CVNAudioMarkTypePosition), second = mark(50.05, CVNAudioMarkTypeLoop, 51.0);
    const auto third = mark(50.06, CVNAudioMarkTypePosition);
    const auto shortLoop = mark(54.0, CVNAudioMarkTypeLoop, 54.05);
    for (const double t : {50.05, 50.06, 50.1})
        ASSERT_EQ(CVNAudioPlaybackSlice::sliceNumberForFrame(frameAt(50.0)),
                  CVNAudioPlaybackSlice::sliceNumberForFrame(frameAt(t)));
    for (const double t : {54.01, 54.05})
        ASSERT_EQ(CVNAudioPlaybackSlice::sliceNumberForFrame(frameAt(54.0)),
                  CVNAudioPlaybackSlice::sliceNumberForFrame(frameAt(t)));
    engine->setMild(song);
    settle();
    const auto rebuildEveryMark = [&] {
        for (const auto& m : engine->marksSnapshot())
            engine->updateActionsForMark(m);
        engine->updateNow();
    };
    const auto freshSchedule = [&] {
        const auto fresh = CVNAudioPlaybackEngine::init();
        fresh->setAudioPlayer(player);
        fresh->setMild(song);
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        fresh->updateNow();
        auto schedule = std::make_pair(workingScheduleOf(fresh), scheduleOf(fresh->slicesSnapshot()));
        fresh->setMild(nullptr);
        return schedule;
    };
    constexpr int kNotCounted = -1;
    struct Step {
        const char* what;
        std::function<void()> change;
        // Slices read afresh besides those of the playback range's own actions (kNotCounted: not counted).
        int readAfresh;
    };
    const std::vector<Step> steps = {
        {"moved within their slices",
         [&] {
             marks[0]->setTimeAsInterval(3.02);
             marks[1]->setTimeAsInterval(7.01);
             marks[3]->setTimeAsInterval(15.01); // a loop and a position without ramps: only shared places
             marks[7]->setTimeAsInterval(31.01);
         },
         0},
        {"a ramp moved within its slices (its steps keep their slices, their places move)",
         [&] { marks[2]->setTimeAsInterval(11.004); }, 0},
        {"moved back",
         [&] {
             marks[1]->setTimeAsInterval(7.0);
             marks[7]->setTimeAsInterval(31.0);
         },
         0},
        {"moved across slices, a ramp and a delay changed",
         [&] {
             marks[4]->setTimeAsInterval(40.5);
             marks[6]->setChangePeriodAsInterval(0.05);
             marks[5]->setDelayTimeAsInterval(0);
         },
         kNotCounted},
        {"a delay made longer in place", [&] { marks[10]->setDelayTimeAsInterval(0.5); }, kNotCounted},
        {"one of three marks in a slice moved within it", [&] { first->setTimeAsInterval(50.02); }, 0},
        {"moved across slices out of a slice whose other mark moves within it",
         [&] {
             first->setTimeAsInterval(50.03);
             second->setTimeAsInterval(52.0);
         },
         kNotCounted},
        // Their order in the slice changes: the slice is read again from its actions.
        {"moved past another mark's actions within their slice", [&] { first->setTimeAsInterval(50.1); }, 1},
        {"a loop whose start and end share a slice moved within it", [&] { shortLoop->setTimeAsInterval(54.01); }, 0},
        {"a mark removed while it waits for its rebuild",
         [&] {
             marks[11]->setTimeAsInterval(47.01);
             vtest::runMainLoopFor(std::chrono::milliseconds(0)); // the moved mark asks for its rebuild
             song->removeAudioMarkObject(marks[11]);
         },
         0},
        // Many schedules in a row, each carried over from the one before.
        {"moved to and fro by many rebuilds",
         [&] {
             for (int i = 0; i < 2 * int(CVNAudioPlaybackEngine::ActionKeep::kLongest); ++i) {
                 marks[3]->setTimeAsInterval(i % 2 ? 15.02 : 15.03);
                 vtest::runMainLoopFor(std::chrono::milliseconds(0));
                 rebuildEveryMark();
             }
         },
         0},
        {"nothing changed", [] {}, 0},
    };
    for (const Step& step : steps) {
        step.change();
        // The marks' own places follow at once on the main queue; the deferred rebuild is then replaced by one
        // of every mark.
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        rebuildEveryMark();
        drainWorker();
        const auto fresh = freshSchedule();
        EXPECT_EQ(workingScheduleOf(engine), fresh.first) << step.what;
        EXPECT_EQ(scheduleOf(engine->slicesSnapshot()), fresh.second) << step.what << " (the filed actions)";
        EXPECT_EQ(engine->workingSlicesSnapshot().size(), engine->slicesSnapshot().size()) << step.what;
        if (step.readAfresh == kNotCounted)
            continue;
        // Marks that stay in their slices (or do not move) have their actions' new values patched into the
        // processing thread's copies: only the slices of the playback range's own actions are read again (the
        // range may move within them).
        const auto slices = engine->slicesSnapshot();
        const auto ofTheRange = std::count_if(slices.begin(), slices.end(), [](const auto& slice) {
            const auto& actions = slice->actionsSorted();
            return std::any_of(actions.begin(), actions.end(), [](const auto& a) { return a->mark() == nullptr; });
        });
        EXPECT_EQ(engine->slicesReadAfresh(), uint64_t(ofTheRange + step.readAfresh)) << step.what;
    }
}

TEST_F(Engine, MarkSetChangesRebuildAtOnceAndTheUpNextMarkGoesFirst) {
    auto keep = mark(10.0, CVNAudioMarkTypePosition);
    auto gone = mark(20.0, CVNAudioMarkTypePosition);
    engine->setMild(song);
    engine->doSetUpNextMark(gone);
    bool actionsAtClear = false;
    auto observer = std::make_shared<platform::Object>();
    auto token = CVNKeyValueObserver::addKvoWithObject(
        engine, observer, QStringLiteral("upNextMark"), 0,
        [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const platform::KeyValueChange&) {
            actionsAtClear = !actionsOfMark(gone, CVNAudioPlaybackActionTypeMark).empty();
        });
    song->removeAudioMarkObject(gone);
    EXPECT_EQ(engine->upNextMark(), nullptr);
    EXPECT_TRUE(actionsAtClear) << "cleared before the mark's actions went";
    EXPECT_TRUE(actionsOfMark(gone, CVNAudioPlaybackActionTypeMark).empty());
    EXPECT_EQ(engine->marksSnapshot().size(), 1u);

    auto added = mark(30.0, CVNAudioMarkTypePosition);
    song->addAudioMarkObject(added);
    EXPECT_EQ(engine->marksSnapshot().size(), 2u);
    EXPECT_EQ(actionsOfMark(added, CVNAudioPlaybackActionTypeMark).size(), 1u);
    (void)keep;
}

TEST_F(Engine, ReplacingTheSongLeavesNothingOfThePreviousOne) {
    auto old = mark(10.0, CVNAudioMarkTypePosition);
    engine->setMild(song);
    engine->doSetUpNextMark(old);
    const uint64_t rebuildsBefore = engine->resetCount();
    engine->setMild(song); // the same song: nothing happens
    EXPECT_EQ(engine->resetCount(), rebuildsBefore);

    auto next = newSong(60);
    mark(5.0, CVNAudioMarkTypePosition, {}, next);
    engine->setMild(next);
    EXPECT_EQ(engine->upNextMark(), nullptr);
    EXPECT_TRUE(actionsOfMark(old, CVNAudioPlaybackActionTypeMark).empty());
    EXPECT_EQ(engine->marksSnapshot().size(), 1u);
    EXPECT_EQ(engine->playbackEndAction()->frame(), frameAt(60));
    old->setTimeAsInterval(12.0); // no longer followed
    settle();
    EXPECT_EQ(engine->marksSnapshot().size(), 1u);

    engine->setMild(nullptr);
    EXPECT_TRUE(engine->marksSnapshot().empty());
}

TEST_F(Engine, LoopPointsFollowTheSongAndTheFrameRate) {
    song->setLoopA(12.5, 20.0);
    auto m = mark(10.0, CVNAudioMarkTypePosition);
    engine->setMild(song);
    EXPECT_EQ(engine->loopStart()->frame(), frameAt(12.5));
    const uint64_t rebuilds = engine->fullRebuildCount();
    player->setFramesPerSecond(48000);
    drainWorker();
    EXPECT_EQ(engine->loopStart()->frame(), frameAt(12.5, 48000));
    EXPECT_EQ(engine->fullRebuildCount(), rebuilds + 1);
    EXPECT_EQ(framesOf(actionsOfMark(m, CVNAudioPlaybackActionTypeMark)), std::vector<int64_t>{frameAt(10, 48000)});
    settle();
}

// A controller that hands out parameter sets, as the playback controller does.
class FakeController : public platform::Object {
    VELLORA_OBJECT(FakeController)
public:
    std::shared_ptr<CVNPlaybackParams> params;
    std::shared_ptr<CVNPlaybackParams> tempoPlaybackParams() const { return params; }
};

const platform::ClassInfo& FakeController::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<FakeController> b(QStringLiteral("FakeController"), Object::staticClassInfo());
        for (const char* key : {"tempoPlaybackParams", "pitchPlaybackParams", "mediaGainPlaybackParams",
                                "mediaPanPlaybackParams", "inputGainPlaybackParams", "inputPanPlaybackParams"})
            b.computed(QString::fromLatin1(key), [](const FakeController& c) {
                return c.params ? QVariant::fromValue(platform::ObjectPtr(c.params)) : QVariant();
            });
        return b.build();
    }();
    return info;
}

TEST_F(Engine, ParameterValuesInForceAndMorphcueStartValues) {
    engine->setMild(song);
    settle();
    auto controller = std::make_shared<FakeController>();
    controller->params = CVNPlaybackParams::createInContext(context);
    controller->params->setValue(10, CVNPlaybackParamTypeTempo);
    controller->params->setValue(0.5, CVNPlaybackParamTypeFilePan);
    engine->setPlaybackController(controller);
    EXPECT_EQ(engine->tempoPlaybackParams(), controller->params);
    EXPECT_FLOAT_EQ(engine->currentParameters().paramValue[0].value, 10);
    EXPECT_FLOAT_EQ(engine->currentParameters().paramValue[3].value, 0.5);
    // Attaching reads the controller's auto-loop setting, which asks for a reset; let that one pass.
    settle();
    controller->params->setValue(25, CVNPlaybackParamTypeTempo);
    EXPECT_FLOAT_EQ(engine->currentParameters().paramValue[0].value, 25);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_FALSE(engine->hasPendingUpdate()) << "values in force start no rebuild";

    song->morphcueParams()->setValue(-20, CVNPlaybackParamTypeTempo);
    EXPECT_FLOAT_EQ(engine->morphcueParameters().paramValue[0].value, -20);
    EXPECT_TRUE(engine->hasPendingUpdate());
    EXPECT_TRUE(engine->updateIsReset()) << "a reset-only rebuild";
    const uint64_t full = engine->fullRebuildCount(), resets = engine->resetCount();
    settle();
    EXPECT_EQ(engine->fullRebuildCount(), full);
    EXPECT_GT(engine->resetCount(), resets);

    // A rescan starts each Morphcue-controlled parameter from its start value and every other one from the
    // value in force.
    auto ramp = mark(30.0, CVNAudioMarkTypePosition);
    change(ramp, CVNPlaybackParamTypeTempo, 40);
    settle(); // the engine mark takes its changes
    engine->setMildMorphcue(true);
    EXPECT_EQ(engine->morphcueChangeFlags(), uint64_t(CVNPlaybackParamFlagTempo));
    controller->params->setValue(0.25, CVNPlaybackParamTypeLineGain);
    song->morphcueParams()->setValue(0.75, CVNPlaybackParamTypeLineGain);
    player->setPlayingMode(0);
    engine->updateNow();
    ASSERT_NE(engine->currentParameters().paramValue[CVNPlaybackParamTypeLineGain].value,
              engine->morphcueParameters().paramValue[CVNPlaybackParamTypeLineGain].value);
    const CVNAudioParametersStruct working = engine->audioParameters();
    EXPECT_FLOAT_EQ(working.paramValue[CVNPlaybackParamTypeTempo].value, -20) << "controlled";
    EXPECT_FLOAT_EQ(working.paramValue[CVNPlaybackParamTypeFilePan].value, 0.5) << "in force";
    EXPECT_FLOAT_EQ(working.paramValue[CVNPlaybackParamTypeLineGain].value,
                    engine->currentParameters().paramValue[CVNPlaybackParamTypeLineGain].value)
        << "in force";
    settle();

    CVNAudioParametersStruct p;
    CVNAudioPlaybackEngine::setAudioParameters(p, 6, 3.0);
    for (const auto& entry : p.paramValue)
        EXPECT_EQ(entry.value, 0) << "types above 5 are ignored";
    CVNAudioPlaybackEngine::setAudioParameters(p, CVNPlaybackParamTypeFileGain, {});
    EXPECT_FLOAT_EQ(p.paramValue[2].value, CVNPlaybackParams::defaultValueForType(2, false).toFloat());
    engine->setPlaybackController(nullptr);
}

// The processing thread's questions for a pass over the song, answered without allocating or locking
// anything but the slice and output locks; the ramps' values go back to the main queue in one post however
// many change while it is busy.
TEST_F(Engine, QueryPathAllocatesNothing) {
    vtest::RealTimeCounts onePost;
    {
        vtest::RealTimeScope scope;
        platform::DispatchQueue::main()->async([w = std::weak_ptr(engine)] { (void)w; });
        onePost = scope.counts();
    }
    for (int i = 0; i < 60; ++i) {
        auto m = mark(1.0 + i * 2.5, i % 7 == 3 ? CVNAudioMarkTypeSkip : CVNAudioMarkTypePosition);
        if (i % 3 == 0) {
            m->setChangePeriodAsInterval(1.2);
            change(m, CVNPlaybackParamTypeTempo, 10);
        }
    }
    engine->setMild(song);
    engine->setMildMorphcue(true);
    settle();
    const int64_t end = engine->playbackEnd()->frame();
    vtest::excludeMutexFromRealTimeCounts(engine->sliceMutexHandle());
    vtest::excludeMutexFromRealTimeCounts(engine->outputMutexHandle());
    const uint64_t postsBefore = engine->handBackCount();
    int64_t stops = 0;
    vtest::RealTimeCounts counts;
    {
        vtest::RealTimeScope scope;
        int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
        while (next != CVNAudioPlaybackSlice::kNoFrame && next <= end && stops < 10000) {
            next = engine->inputExecuteActionsAtFrame(next, 1, false);
            ++stops;
            (void)engine->inputActionFrame();
        }
        counts = scope.counts();
    }
    vtest::includeMutexInRealTimeCounts(engine->outputMutexHandle());
    vtest::includeMutexInRealTimeCounts(engine->sliceMutexHandle());
    EXPECT_GT(stops, 60);
    EXPECT_EQ(engine->handBackCount() - postsBefore, 1u);
    // One post's cost varies by a block or two with the state of the event queue.
    EXPECT_LE(counts.allocations, 2 * onePost.allocations);
    EXPECT_LE(counts.mutexLocks, 2 * onePost.mutexLocks);
    EXPECT_EQ(engine->inputActionFrame(), CVNAudioPlaybackSlice::kNoFrame) << "the pass ended after the last action";

    // A seek the engine did not ask for rescans; mode 0 always does.
    EXPECT_EQ(engine->inputSeekedToFrame(frameAt(30)), -1);
    EXPECT_EQ(engine->inputActionFrame(), -1);
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(frameAt(30), 0, true), -1);
}

} // namespace
