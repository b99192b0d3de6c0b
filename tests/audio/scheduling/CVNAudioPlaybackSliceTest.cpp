/*
 * Exercises the slices that file playback actions by stretches of 8192 frames, and the ramp
 * arithmetic of parameter change actions. Actions are made from engine marks or bare locations,
 * added to a slice, and read back sorted or through actionsFromFrame, which answers with a range
 * of sorted places and the frame of the next action. Whether an action is isolated decides if it
 * may run ahead of its frame. The ramp tests call changeParameter directly, feeding it the current
 * value and the previous and present frames.
 */
#include "EngineFixture.h"

#include "audio/scheduling/CVNAudioPlaybackSlice.h"

#include <gtest/gtest.h>

using namespace vtest::engine;
using Range = CVNAudioPlaybackSlice::Range;

namespace {

constexpr uint64_t kNotFound = CVNAudioPlaybackSlice::kNotFound;
constexpr int64_t kNoFrame = CVNAudioPlaybackSlice::kNoFrame;

struct Slices : EngineFixture {
    // The marks get no delegate, as these tests never wait for a rebuild. Without a loopTime the
    // stored mark is made with an empty variant.
    CVNAudioPlaybackMark::Ptr engineMark(double time, int type, QVariant loopTime = {}) {
        return CVNAudioPlaybackMark::markForAudioMark(mark(time, type, loopTime), {}, kRate);
    }
    static CVNAudioFileLocation::Ptr at(int64_t frame) { return CVNAudioFileLocation::locationWithFrame(frame, kRate); }
    static CVNAudioPlaybackAction::Ptr block(int64_t frame) { return CVNAudioPlaybackAction::atLocation(at(frame), {}, [] {}); }
    // The destination comes first and the place where the jump happens second, so the action is
    // filed under frame.
    static CVNAudioPlaybackAction::Ptr jump(int64_t frame) { return CVNAudioPlaybackAction::jumpToLocation(at(0), at(frame)); }
};

TEST_F(Slices, SliceNumbersAreFramesShiftedBy13) {
    struct Case {
        int64_t frame;
        int64_t slice;
    } cases[] = {{0, 0}, {8191, 0}, {8192, 1}, {-1, -1}, {30000, 3}};
    // The shift rounds down, so frame -1 falls in slice -1, where a division would give 0. For
    // 30000, 3 * 8192 = 24576 is the start of its slice.
    for (const Case& c : cases)
        EXPECT_EQ(CVNAudioPlaybackSlice::sliceNumberForFrame(c.frame), c.slice) << c.frame;
}

TEST_F(Slices, OneActionPerMarkAndTypeAndSearchingActionsRemoveAMark) {
    const auto m = engineMark(0.05, CVNAudioMarkTypePosition);
    const auto other = engineMark(0.1, CVNAudioMarkTypePosition);
    const auto slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(m));
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(m)); // equal: ignored
    slice->addAction(CVNAudioPlaybackAction::morphcuePositionActionForMark(m));
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(other));
    slice->addAction(CVNAudioPlaybackAction::searchingActionForMark(m)); // type 0: never stored
    slice->addAction(nullptr);
    // Two actions remain for m, position and morphcue, and one for the other mark; the duplicate,
    // the searching action and the null add nothing.
    EXPECT_EQ(slice->numberOfActions(), 3u);
    EXPECT_EQ(slice->countForMark(*m), 2u);
    EXPECT_EQ(slice->marks().size(), 2u);
    EXPECT_EQ(slice->actionsSorted().front()->slice(), slice);

    // Removing by mark takes out its actions of every type at once, here two of the three.
    slice->removeMark(m);
    EXPECT_EQ(slice->numberOfActions(), 1u);
    EXPECT_EQ(slice->countForMark(*m), 0u);
    EXPECT_EQ(slice->marks().size(), 1u);
    slice->removeAction(*CVNAudioPlaybackAction::searchingActionForMark(m)); // nothing left of m: no change
    EXPECT_EQ(slice->numberOfActions(), 1u);

    // Actions without a mark are equal only to themselves.
    const auto a = block(10), b = block(10);
    slice->addAction(a);
    slice->addAction(b);
    EXPECT_EQ(slice->numberOfActions(), 3u);
    slice->removeAction(*a);
    EXPECT_EQ(slice->numberOfActions(), 2u);
}

TEST_F(Slices, ActionsSortByPlaceThenTypeThenLoopEnd) {
    // The longer loop is created and added first, so the final order cannot come from insertion
    // order.
    const auto longLoop = engineMark(0.1, CVNAudioMarkTypeLoop, 5.0);
    const auto shortLoop = engineMark(0.1, CVNAudioMarkTypeLoop, 2.0);
    const auto slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
    const auto place = longLoop->location();
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(longLoop));
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(shortLoop));
    slice->addAction(CVNAudioPlaybackAction::parameterChangesActionForMark(longLoop));
    slice->addAction(CVNAudioPlaybackAction::delayActionForMark(longLoop));
    slice->addAction(CVNAudioPlaybackAction::jumpToLocation(at(0), place));
    slice->addAction(CVNAudioPlaybackAction::endSongAtLocation(place));
    slice->addAction(CVNAudioPlaybackAction::atLocation(at(0), {}, [] {})); // earlier place
    std::vector<int32_t> types;
    for (const auto& a : slice->actionsSorted())
        types.push_back(a->type());
    // Type 7 leads because its frame 0 outranks its type. At the shared place types ascend, and
    // the two of type 8 are settled by loop end, 2.0 before 5.0.
    EXPECT_EQ(types, (std::vector<int32_t>{7, 1, 3, 4, 6, 8, 8}));
    EXPECT_EQ(slice->actionsSorted()[5]->mark(), shortLoop) << "the shorter loop first";

    // Loop ends 0.00005 s apart compare equal.
    const auto twin = engineMark(0.1, CVNAudioMarkTypeLoop, 2.00005);
    EXPECT_EQ(twin->compare(*shortLoop), 0);
    EXPECT_EQ(longLoop->compare(*shortLoop), 1);
}

TEST_F(Slices, IsolatedActions) {
    const auto m = engineMark(1.0, CVNAudioMarkTypePosition);
    const int64_t f = m->location()->frame();
    EXPECT_TRUE(CVNAudioPlaybackAction::parameterChangesActionForMark(m)->isolated()) << "completes in one step";
    // The frames are the step's own place and the ramp's end. A step short of the end is not
    // isolated; the one that lands on it is.
    EXPECT_FALSE(CVNAudioPlaybackAction::parameterChangesActionForMark(m, f, f + 9000, 2)->isolated());
    EXPECT_TRUE(CVNAudioPlaybackAction::parameterChangesActionForMark(m, f + 9000, f + 9000, 2)->isolated());
    EXPECT_TRUE(CVNAudioPlaybackAction::markPositionActionForMark(m)->isolated());
    EXPECT_FALSE(CVNAudioPlaybackAction::nonLoopMarkPositionActionForMark(m)->isolated());
    EXPECT_FALSE(block(f)->isolated());
    EXPECT_FALSE(CVNAudioPlaybackAction::notifyUpNextMark({})->isolated());
}

// A range is the first sorted index and a count. Starting from the requested frames, the run goes
// on past the last frame through non-isolated actions and stops at an isolated one, whose frame is
// then reported as next.
TEST_F(Slices, QueryRunsNonIsolatedActionsEarlyUntilAnIsolatedOne) {
    struct Case {
        int64_t blockAt, jumpAt, from, to;
        Range range;
        int64_t next;
    } cases[] = {
        {5000, 6000, 0, 4000, {0, 1}, 6000},    // the block runs early, the jump waits
        {5000, 6000, 4500, 5500, {0, 1}, 6000},
        {5000, 4800, 4500, 4900, {0, 1}, 5000}, // the jump is taken: nothing beyond the last frame runs early
        {5000, 6000, 0, 8191, {0, 2}, kNoFrame},
        {5000, 6000, 6001, 8191, {kNotFound, 0}, kNoFrame},
        {5000, 6000, 8192, 9000, {kNotFound, 0}, kNoFrame}, // beyond the slice
    };
    for (const Case& c : cases) {
        const auto slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
        slice->addAction(block(c.blockAt));
        slice->addAction(jump(c.jumpAt));
        // Seeded with 0, which no case expects, so a query that left it unwritten would fail.
        int64_t next = 0;
        EXPECT_EQ(slice->actionsFromFrame(c.from, c.to, &next), c.range) << c.from << ".." << c.to;
        EXPECT_EQ(next, c.next) << c.from << ".." << c.to;
    }

    // Slice 1 covers frames 8192 to 16383, so the first query ends just before it and finds
    // nothing to run, only the jump at 9000 as next.
    const auto single = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(1);
    single->addAction(jump(9000));
    int64_t next = 0;
    EXPECT_EQ(single->actionsFromFrame(0, 8191, &next), (Range{kNotFound, 0}));
    EXPECT_EQ(next, 9000);
    // The last frame is inclusive, as the jump at exactly 9000 is returned. The next frame is
    // optional and may be null.
    EXPECT_EQ(single->actionsFromFrame(8192, 9000, nullptr), (Range{0, 1}));

    const auto before = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(2);
    before->addAction(jump(17000));
    before->addAction(block(17500));
    // The first action is an isolated jump, so the block behind it at 17500 cannot be pulled
    // forward either.
    EXPECT_EQ(before->actionsFromFrame(0, 8191, &next), (Range{kNotFound, 0}));
    EXPECT_EQ(next, 17000) << "a slice ahead reports its first action";

    const auto empty = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
    EXPECT_EQ(empty->actionsFromFrame(0, 100, &next), (Range{kNotFound, 0}));
    EXPECT_EQ(next, kNoFrame);
    EXPECT_EQ(empty->firstActionFrame(), -1);
}

TEST_F(Slices, CopiesShareNothingWithTheOriginal) {
    const auto m = engineMark(0.05, CVNAudioMarkTypePosition);
    const auto slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
    slice->addAction(CVNAudioPlaybackAction::markPositionActionForMark(m));
    slice->addAction(block(10));
    const auto copy = slice->copy();
    ASSERT_EQ(copy->numberOfActions(), 2u);
    EXPECT_EQ(copy->countForMark(*m), 1u);
    // The copied actions must point back to the copy, not to the slice they were copied from.
    EXPECT_EQ(copy->actionsSorted()[0]->slice(), copy);
    EXPECT_NE(copy->actionsSorted()[1]->location(), m->location()) << "a copied position action stays put";
    // Moves the location object in place. The copied action still reports the frame of 0.05, so it
    // holds a location of its own.
    m->location()->setTime(0.15);
    EXPECT_EQ(copy->actionsSorted()[1]->frame(), frameAt(0.05));
}

// The ramp step a change action performs.
struct Ramps : Slices {
    // Puts one parameter change on a stored mark at time 0; the ramp's extent comes from the
    // frames given to the action, not from the mark.
    CVNAudioPlaybackMark::Ptr rampMark(int type, double target, bool incremental = false) {
        auto stored = mark(0, CVNAudioMarkTypePosition);
        change(stored, type, target, incremental);
        return CVNAudioPlaybackMark::markForAudioMark(stored, {}, kRate);
    }
};

TEST_F(Ramps, LinearCosineIncrementalAndUnchanged) {
    const auto tempo = rampMark(CVNPlaybackParamTypeTempo, 10);
    const auto ramp = CVNAudioPlaybackAction::parameterChangesActionForMark(tempo, 0, 8192, 2);
    // A previous frame of -1 means no step was done yet, so the value passed in is the start: 0 +
    // (10 - 0) * 4096 / 8192 = 5.
    EXPECT_FLOAT_EQ(ramp->changeParameter(CVNPlaybackParamTypeTempo, 0, -1, 4096), 5);
    const auto end = CVNAudioPlaybackAction::parameterChangesActionForMark(tempo, 8192, 8192, 2);
    EXPECT_FLOAT_EQ(end->changeParameter(CVNPlaybackParamTypeTempo, 5, 4096, 8192), 10);
    // The last step is rounded to the parameter's rule (whole percent for tempo).
    EXPECT_FLOAT_EQ(end->changeParameter(CVNPlaybackParamTypeTempo, 5, 8100, 8192), 10);
    EXPECT_FLOAT_EQ(ramp->changeParameter(CVNPlaybackParamTypePitch, 3, -1, 4096), 3) << "kind 0 keeps its value";
    EXPECT_FLOAT_EQ(ramp->changeParameter(8, 3, -1, 4096), 3) << "not a mark's parameter";

    const auto gain = rampMark(CVNPlaybackParamTypeFileGain, 2.0);
    const auto cosine = CVNAudioPlaybackAction::parameterChangesActionForMark(gain, 0, 20000, 3);
    // File gain follows a cosine curve, which at half of 20000 frames has covered half the way
    // from 1.0 to 2.0.
    EXPECT_NEAR(cosine->changeParameter(CVNPlaybackParamTypeFileGain, 1.0f, -1, 10000), 1.5, 1e-6) << "halfway";
    // From the middle on, the start value is worked back from the progress so far.
    EXPECT_NEAR(cosine->changeParameter(CVNPlaybackParamTypeFileGain, 1.5f, 10000, 15000), 1.0 + 0.5 + 0.5 * std::sin(M_PI / 4), 1e-5);

    const auto inc = rampMark(CVNPlaybackParamTypePitch, 2, true);
    // The last argument is the number of steps. An incremental change of 2 over 4 steps adds 0.5
    // each time, so three steps take 1 to 2.5 whatever the frames passed.
    const auto step = CVNAudioPlaybackAction::parameterChangesActionForMark(inc, 0, 30000, 4);
    float v = 1;
    for (int i = 0; i < 3; ++i)
        v = step->changeParameter(CVNPlaybackParamTypePitch, v, -1, 0);
    EXPECT_FLOAT_EQ(v, 2.5);
}

// A ramp that starts and ends in one slice has both its steps there; the same step filed twice is one.
TEST_F(Ramps, StepsOfOneRampAtTwoPlacesInASliceAreBothKept) {
    const auto m = rampMark(CVNPlaybackParamTypeTempo, 10);
    const auto slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(0);
    slice->addAction(CVNAudioPlaybackAction::parameterChangesActionForMark(m, 0, 4000, 2));
    slice->addAction(CVNAudioPlaybackAction::parameterChangesActionForMark(m, 0, 4000, 2)); // equal: ignored
    // Same mark and type as the step at 0, but another place, which is enough to make it a
    // different action.
    slice->addAction(CVNAudioPlaybackAction::parameterChangesActionForMark(m, 4000, 4000, 2));
    ASSERT_EQ(slice->numberOfActions(), 2u);
    EXPECT_EQ(slice->countForMark(*m), 2u);
    EXPECT_EQ(slice->actionsSorted().back()->frame(), 4000);
    EXPECT_TRUE(slice->actionsSorted().back()->isolated()) << "the end step";
    // The bits tell which parameters the slice's change actions touch; two steps of one tempo ramp
    // still give the single tempo flag.
    EXPECT_EQ(slice->parameterChangeBits(), uint64_t(CVNPlaybackParamFlagTempo));
    // Both steps belong to m, so one removal must empty the slice and bring the mark's count from
    // 2 back to 0.
    slice->removeMark(m);
    EXPECT_TRUE(slice->isEmpty());
    EXPECT_EQ(slice->countForMark(*m), 0u);
}

} // namespace
