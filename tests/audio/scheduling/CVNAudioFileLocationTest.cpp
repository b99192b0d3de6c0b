/*
 * Checks a location that holds one playback position as seconds and as a frame number at a given
 * rate. Each test builds its own locations, changes one side and reads the other back, so no state
 * passes between tests. Two pairs of values stand outside the arithmetic: -1 s with frame -1 for
 * unset, and infinite time with the largest frame for unbounded. The later tests attach a key
 * recorder to see which changes are announced and in what order, and link locations so that one
 * follows another's time.
 */
#include "audio/scheduling/CVNAudioFileLocation.h"
#include "model/ModelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(CVNAudioFileLocation, NewLocationIsUnsetAt44100) {
    const auto l = CVNAudioFileLocation::init();
    EXPECT_EQ(l->time(), -1.0);
    EXPECT_EQ(l->frame(), -1);
    EXPECT_EQ(l->framesPerSecond(), 44100.0);
    EXPECT_EQ(l->description(), QStringLiteral("-1.000000 (-1)"));
}

// The unset time maps to frame -1, not to -44100 as multiplying by the rate would give. Ordinary
// times round to the nearest frame: 0.00001 s is 0.441 frames, so frame 0.
TEST(CVNAudioFileLocation, TimeAndFrameKeptInStep) {
    struct Case {
        double time;
        int64_t frame;
        double rate;
    } cases[] = {
        {1.5, 66150, 44100},     {0.00001, 0, 44100},       {-1, -1, 44100},       {kInf, kMax, 44100},
        {2.0, 96000, 48000},     {0.5 / 44100, 1, 44100},   // halves round away from zero
        {-0.5 / 44100, -1, 44100}, {1e300, kMax, 44100},     // beyond any frame: unbounded, not undefined
    };
    for (const Case& c : cases) {
        const auto l = CVNAudioFileLocation::locationWithTime(c.time, c.rate);
        EXPECT_EQ(l->frame(), c.frame) << c.time;
    }
    // The way back needs the same special cases: plain division would turn the largest frame into
    // a finite time and frame -1 into about -0.00002 s.
    EXPECT_EQ(CVNAudioFileLocation::locationWithFrame(44100, 44100)->time(), 1.0);
    EXPECT_EQ(CVNAudioFileLocation::locationWithFrame(kMax, 44100)->time(), kInf);
    EXPECT_EQ(CVNAudioFileLocation::locationWithFrame(-1, 44100)->time(), -1.0);
}

// The time is what holds: 2 s moves from frame 88200 to 96000, while unset and unbounded locations
// keep their markers instead of being rescaled.
TEST(CVNAudioFileLocation, RateChangeMovesTheFrameNotTheTime) {
    const auto l = CVNAudioFileLocation::locationWithTime(2.0, 44100);
    const auto unset = CVNAudioFileLocation::init();
    const auto unbounded = CVNAudioFileLocation::locationWithTime(kInf, 44100);
    for (const auto& x : {l, unset, unbounded})
        x->setFramesPerSecond(48000);
    EXPECT_EQ(l->time(), 2.0);
    EXPECT_EQ(l->frame(), 96000);
    EXPECT_EQ(unset->frame(), -1);
    EXPECT_EQ(unset->time(), -1.0);
    EXPECT_EQ(unbounded->frame(), kMax);
}

// Equality tolerates a tiny time difference and similarity a wider one: 0.00005 s off is equal
// although the frames differ by 2, 0.05 s is only similar, 0.2 s is neither. The sign of a
// comparison is -1 when the base is the earlier one.
TEST(CVNAudioFileLocation, EqualityAndSimilarity) {
    struct Case {
        double other;
        bool equal;
        bool similar;
        int compare;
    } cases[] = {{10.00005, true, true, 0}, {10.05, false, true, -1}, {9.95, false, true, 1}, {10.2, false, false, -1}};
    const auto base = CVNAudioFileLocation::locationWithTime(10.0, 44100);
    for (const Case& c : cases) {
        const auto other = CVNAudioFileLocation::locationWithTime(c.other, 44100);
        EXPECT_EQ(base->isEqual(*other), c.equal) << c.other;
        EXPECT_EQ(base->isSimilar(*other), c.similar) << c.other;
        EXPECT_EQ(base->compare(*other), c.compare) << c.other;
        EXPECT_EQ(base->compareSimilar(*other), c.similar ? 0 : c.compare) << c.other;
    }
    EXPECT_EQ(base->hash(), 10u);
    EXPECT_FALSE(base->isEqual(platform::ObjectPtr(std::make_shared<platform::Object>())));
    // Equality goes by time across rates: the frames here are 441000 and 480000.
    EXPECT_TRUE(base->isEqual(platform::ObjectPtr(CVNAudioFileLocation::locationWithTime(10.00001, 48000))));
}

TEST(CVNAudioFileLocation, AnnouncesOnlyRealChangesTimeBeforeFrame) {
    const auto l = CVNAudioFileLocation::locationWithTime(1.0, 44100);
    auto recorder = std::make_shared<KeyRecorder>();
    recorder->watch(*l, {"time", "frame", "framesPerSecond"});
    l->setTime(1.0);
    l->setFramesPerSecond(44100);
    EXPECT_TRUE(recorder->seen.isEmpty());
    l->setTime(2.0);
    EXPECT_EQ(recorder->seen, (QStringList{"time", "frame"}));
    recorder->seen.clear();
    l->setTime(2.0 + 0.1 / 44100); // a new time, the same frame
    EXPECT_EQ(recorder->seen, (QStringList{"time"}));
    recorder->seen.clear();
    // The time stays as it was, so it is not announced; the frame is announced ahead of the rate.
    l->setFramesPerSecond(48000);
    EXPECT_EQ(recorder->seen, (QStringList{"frame", "framesPerSecond"}));
    recorder->unwatch(*l, {"time", "frame", "framesPerSecond"});
}

TEST(CVNAudioFileLocation, FollowsAnotherLocationAndCopiesFollowToo) {
    const auto source = CVNAudioFileLocation::locationWithTime(3.0, 44100);
    const auto follower = CVNAudioFileLocation::locationWithTimeFromObject(source, QStringLiteral("time"), 48000);
    EXPECT_EQ(follower->time(), 3.0);
    EXPECT_EQ(follower->frame(), 144000);
    auto recorder = std::make_shared<KeyRecorder>();
    recorder->watch(*follower, {"time"});
    source->setFramesPerSecond(22050); // the followed time does not change: nothing moves
    EXPECT_TRUE(recorder->seen.isEmpty());
    source->setTime(4.0);
    EXPECT_EQ(follower->time(), 4.0);
    EXPECT_EQ(recorder->seen.size(), 1);

    // A copy takes over the link and the rate, not just the current values, so the source's next
    // change reaches it directly: 5 s at 48000 is frame 240000.
    const auto copy = follower->copy();
    EXPECT_EQ(copy->framesPerSecond(), 48000.0);
    EXPECT_EQ(copy->timeObject(), source);
    source->setTime(5.0);
    EXPECT_EQ(copy->time(), 5.0);
    EXPECT_EQ(copy->frame(), 240000);

    // Following stops when another object is set; a missing value reads as 0 and the rate as 44100.
    follower->setTimeObject(nullptr, {});
    // The follower's 5.0 came from the previous change, while it was still linked; 6.0 must no
    // longer reach it.
    source->setTime(6.0);
    EXPECT_EQ(follower->time(), 5.0);
    auto plain = std::make_shared<platform::Object>();
    follower->setTimeObject(plain, QStringLiteral("missing"));
    EXPECT_EQ(follower->time(), 0.0);
    follower->setFramesPerSecondObject(plain, QStringLiteral("missing"));
    EXPECT_EQ(follower->framesPerSecond(), 44100.0);
    recorder->unwatch(*follower, {"time"});
}

} // namespace
