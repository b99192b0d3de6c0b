/*
 * Checks how an engine mark, built by markForAudioMark, mirrors a stored mark and keeps up with
 * later edits to it. An edit takes effect in stages: the setter returns at once, the refresh waits
 * on the main loop, and then the engine mark's fields, the notifications and the delegate call
 * follow. Tests therefore edit, run the main loop until a condition holds, and only then assert.
 * The fixture's counting delegate is shared by the marks of one test, so its call count is
 * cumulative within that test.
 */
#include "EngineFixture.h"

#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace vtest::engine;

namespace {

// Counts the rebuild requests an engine mark makes.
struct CountingDelegate : CVNAudioPlaybackMarkProtocol {
    int calls = 0;
    void updateActionsForMark(const CVNAudioPlaybackMark::Ptr&) override { ++calls; }
};

struct EngineMarks : EngineFixture {
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    // Hands every followed mark the same delegate, so calls adds up the rebuild requests of all
    // marks followed in a test.
    CVNAudioPlaybackMark::Ptr follow(const std::shared_ptr<CVNAudioMark>& stored) {
        return CVNAudioPlaybackMark::markForAudioMark(stored, delegate, kRate);
    }
};

TEST_F(EngineMarks, FilledFromTheStoredMark) {
    auto stored = mark(10.0, CVNAudioMarkTypePosition);
    stored->setChangePeriodAsInterval(2.5);
    stored->setDelayTimeAsInterval(1.5);
    change(stored, CVNPlaybackParamTypeTempo, 20);
    change(stored, CVNPlaybackParamTypePitch, 3, true);
    const auto m = follow(stored);
    EXPECT_EQ(m->location()->frame(), frameAt(10.0));
    // The change period is a length, so the end location is derived from it: 10.0 + 2.5 = 12.5
    // seconds.
    EXPECT_EQ(m->endLocation()->frame(), frameAt(12.5));
    EXPECT_EQ(m->delayTime(), 1.5);
    EXPECT_EQ(m->audioMarkType(), CVNAudioMarkTypePosition);
    EXPECT_EQ(m->loopEndLocation(), nullptr);
    const auto& p = *m->parameterChanges();
    // changes() has a bit for each altered parameter, while incremental() has only those given as
    // relative, here pitch.
    EXPECT_EQ(p.changes(), uint64_t(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagPitch));
    EXPECT_EQ(p.incremental(), uint64_t(CVNPlaybackParamFlagPitch));
    // The kind is 1 for an absolute change, 2 for an incremental one and 0 for a parameter left
    // alone.
    EXPECT_EQ(p.changeForParamType(CVNPlaybackParamTypeTempo), 1);
    EXPECT_FLOAT_EQ(p.valueForParamType(CVNPlaybackParamTypeTempo), 20);
    EXPECT_EQ(p.changeForParamType(CVNPlaybackParamTypePitch), 2);
    EXPECT_FLOAT_EQ(p.valueForParamType(CVNPlaybackParamTypePitch), 3);
    for (int type = 2; type < 6; ++type) {
        EXPECT_EQ(p.changeForParamType(type), 0) << type;
        EXPECT_EQ(p.valueForParamType(type), 0) << type;
    }
    // A type outside the known parameters reads as unchanged instead of failing.
    EXPECT_EQ(p.changeForParamType(9), 0);
}

TEST_F(EngineMarks, FollowsAMoveValueThenIndexNotification) {
    auto first = mark(10.0, CVNAudioMarkTypePosition);
    auto second = mark(20.0, CVNAudioMarkTypePosition);
    song->mutableSortedAudioMarkArrayAscending(true);
    const auto m = follow(first);
    ASSERT_EQ(m->index(), 1u) << "sorted places count from 1";

    QStringList posted;
    QVariantMap indexInfo;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers write to posted and indexInfo by reference, so both are declared before the
    // tokens and outlive them.
    std::vector<platform::NotificationCenter::TokenPtr> tokens;
    for (const QString& name : {kCVNAudioMarkValueChangedNotificationName, kCVNAudioMarkIndexChangeNotificationName,
                                kCVNLoopMarkEndValueChangedNotificationName})
        tokens.push_back(center.addObserver(name, first, [&](const platform::Notification& n) {
            posted.append(n.name);
            if (n.name == kCVNAudioMarkIndexChangeNotificationName)
                indexInfo = n.userInfo;
        }));

    first->setTimeAsInterval(30.0); // past its neighbour
    EXPECT_EQ(m->location()->frame(), frameAt(10.0)) << "the refresh is queued";
    vtest::runMainLoopUntil([&] { return posted.size() >= 2; }, std::chrono::seconds(2));
    EXPECT_EQ(m->location()->frame(), frameAt(30.0));
    EXPECT_EQ(posted, (QStringList{kCVNAudioMarkValueChangedNotificationName, kCVNAudioMarkIndexChangeNotificationName}));
    // The notification carries the old place, 1, while the engine mark already answers with the
    // new one, 2, since 30.0 lies beyond the neighbour at 20.0.
    EXPECT_EQ(indexInfo.value(QStringLiteral("sortedIndex")).toLongLong(), 1) << "the place it had";
    EXPECT_EQ(m->index(), 2u);
    // Two notifications were posted, yet the move asked for a single rebuild.
    EXPECT_EQ(delegate->calls, 1);

    posted.clear();
    first->setTimeAsInterval(35.0); // stays in place: no index change
    vtest::runMainLoopUntil([&] { return !posted.isEmpty(); }, std::chrono::seconds(2));
    // One more pass of the main loop gives an unwanted index notification the chance to show up
    // before the exact comparison.
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(posted, (QStringList{kCVNAudioMarkValueChangedNotificationName}));
    EXPECT_EQ(delegate->calls, 2);
    (void)second;
}

TEST_F(EngineMarks, DraggingPostsTouchingAndNeedsNoRebuild) {
    auto stored = mark(10.0, CVNAudioMarkTypePosition);
    const auto m = follow(stored);
    int touching = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNAudioMarkUserTouchingChangeNotificationName, stored, [&](const platform::Notification&) { ++touching; });
    stored->setUserTouching(true);
    vtest::runMainLoopUntil([&] { return touching > 0; }, std::chrono::seconds(2));
    EXPECT_EQ(touching, 1);
    // The touching state reaches observers but changes nothing that is scheduled, so the delegate
    // stays uncalled.
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(EngineMarks, RetypingKeepsTheLoopEndAndComparesByTypeAlone) {
    auto stored = mark(10.0, CVNAudioMarkTypePosition);
    const auto m = follow(stored);
    stored->setType(CVNAudioMarkTypeLoop);
    stored->setLoopTimeAsInterval(14.0);
    // A position mark starts without a loop end, so the null test has to come before time() is
    // read.
    vtest::runMainLoopUntil([&] { return m->loopEndLocation() != nullptr && m->loopEndLocation()->time() == 14.0; },
                            std::chrono::seconds(2));
    ASSERT_NE(m->loopEndLocation(), nullptr);
    EXPECT_EQ(m->loopEndLocation()->frame(), frameAt(14.0));

    stored->setType(CVNAudioMarkTypePosition);
    vtest::runMainLoopUntil([&] { return m->audioMarkType() == CVNAudioMarkTypePosition; }, std::chrono::seconds(2));
    ASSERT_NE(m->loopEndLocation(), nullptr) << "kept";
    const auto other = follow(mark(10.0, CVNAudioMarkTypePosition));
    // One mark still holds the loop end at 14.0 and the other never had one; they compare equal
    // because position marks ignore it.
    EXPECT_EQ(m->compare(*other), 0);
    EXPECT_EQ(m->compareTypes(*other), 0);
}

TEST_F(EngineMarks, SearchingMarkEqualsItsMarkAndHashesAlike) {
    auto stored = mark(10.0, CVNAudioMarkTypeSkip);
    const auto m = follow(stored);
    const auto key = CVNAudioPlaybackMark::markSearchingForAudioMark(stored);
    EXPECT_TRUE(key->isEqual(*m));
    EXPECT_EQ(key->hash(), m->hash());
    EXPECT_EQ(key->location(), nullptr);
    // Equality follows the identity of the stored mark: another one with the same time and type
    // does not match.
    EXPECT_FALSE(key->isEqual(*follow(mark(10.0, CVNAudioMarkTypeSkip))));
}

TEST_F(EngineMarks, AChangedParameterSetRebuildsAndAGoneMarkCallsNobody) {
    auto stored = mark(10.0, CVNAudioMarkTypePosition);
    change(stored, CVNPlaybackParamTypeTempo, 20);
    auto m = follow(stored);
    // The edit goes through the parameter object and not the mark, and must still reach the engine
    // mark.
    stored->changePlaybackParams()->setValue(30, CVNPlaybackParamTypeTempo);
    vtest::runMainLoopUntil([&] { return delegate->calls > 0; }, std::chrono::seconds(2));
    EXPECT_FLOAT_EQ(m->parameterChanges()->valueForParamType(CVNPlaybackParamTypeTempo), 30);

    // The wait above only guarantees at least one call, so the count is taken as a baseline
    // instead of assuming 1.
    const int before = delegate->calls;
    stored->setTimeAsInterval(11.0);
    m.reset(); // the queued refresh finds nobody
    // That nothing happens cannot be polled for, so the loop runs for a fixed time.
    vtest::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate->calls, before);
}

} // namespace
