/*
 * Checks how the controller finds, adds, deletes and relabels the audio marks of one song in an
 * opened store. A lookup tries the identifier first and then the time, and adding applies the same
 * match, so a near duplicate yields the existing mark or null instead of a second one. The fixture
 * makes the song before each test, and the tests compare the pointers they get back with the marks
 * they added. The relabelling test also runs through an alert, whose answer has to be set before
 * the call that asks.
 */
#include "StoreFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"

// The duration of 300 s lies past the latest time used in the tests, 200 s, so each mark and
// lookup falls inside the song.
struct StoreMarks : StoreFixture {
    CVNMediaController::SongPtr song;
    void SetUp() override {
        StoreFixture::SetUp();
        open();
        song = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("marks.m4a")), true, true, context());
        ASSERT_NE(song, nullptr);
        song->setPlaybackDurationAsInterval(300);
    }
};

TEST_F(StoreMarks, MatchingAddingAndTheTolerance) {
    auto position = controller->addAudioMarkToMediaItemLocalData(song, 12.0, {});
    auto loop = controller->addAudioMarkToMediaItemLocalData(song, 40.0, 50.0);
    ASSERT_NE(position, nullptr);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(position->type(), CVNAudioMarkTypePosition);
    EXPECT_EQ(loop->type(), CVNAudioMarkTypeLoop);
    EXPECT_FALSE(position->valueForKey(QStringLiteral("uuid")).toString().isEmpty());

    // A null uuid asks by time alone. Start and end each have to lie within 0.1 s: 40.05 and 50.09
    // are off by 0.05 and 0.09 and find the loop, while 49.85 misses the end at 50.0 by 0.15. The
    // kind counts too, so an exact start does not help when a loop end is given for a position
    // mark or left out for a loop.
    const struct {
        double time;
        QVariant loopEnd;
        const char* uuid;
        CVNMediaController::MarkPtr expected;
        const char* why;
    } cases[] = {
        {12.08, {}, nullptr, position, "within 0.1 s"},
        {11.9, {}, nullptr, position, "within 0.1 s before"},
        {12.11, {}, nullptr, nullptr, "beyond the tolerance"},
        {40.05, 50.09, nullptr, loop, "loop start and end within"},
        {40.05, 49.85, nullptr, nullptr, "loop end too early ends the walk"},
        {40.0, 50.2, nullptr, nullptr, "loop end too late"},
        {40.0, {}, nullptr, nullptr, "a loop mark is passed over without a loop end"},
        {12.0, 20.0, nullptr, nullptr, "a position mark is passed over with a loop end"},
        {99.0, {}, "no-such-identifier", nullptr, "an unknown identifier falls back to the time"},
        {12.05, {}, "no-such-identifier", position, "fallback to the time finds it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(controller->audioMarkFromMediaItemLocalData(song, c.time, c.loopEnd,
                                                              c.uuid ? QString::fromLatin1(c.uuid) : QString()),
                  c.expected);
    }
    const QString id = loop->valueForKey(QStringLiteral("uuid")).toString();
    // No mark is near 200 s, so this hit can come from the identifier alone.
    EXPECT_EQ(controller->audioMarkFromMediaItemLocalData(song, 200.0, {}, id), loop) << "the identifier wins";
    EXPECT_EQ(controller->audioMarkForMILD(song, id), loop);
    EXPECT_EQ(controller->audioMarkForMILD(song, {}), nullptr);

    // Adding next to an existing mark creates nothing; findExisting decides what comes back.
    EXPECT_EQ(controller->addAudioMarkToMediaItemLocalData(song, 12.05, {}, {}, false), nullptr);
    EXPECT_EQ(controller->addAudioMarkToMediaItemLocalData(song, 12.05, {}, {}, true), position);
    EXPECT_EQ(controller->addAudioMarkToMediaItemLocalData(song, 40.02, 50.01, {}, true), loop);
    // The three adds beside existing marks left the count at two.
    EXPECT_EQ(song->audioMarks().size(), 2);
    auto withID = controller->addAudioMarkToMediaItemLocalData(song, 80.0, {}, QStringLiteral("given-id"), false);
    ASSERT_NE(withID, nullptr);
    EXPECT_EQ(withID->valueForKey(QStringLiteral("uuid")).toString(), QStringLiteral("given-id"));
    EXPECT_EQ(controller->audioMarkForObjectID(withID->objectID()), withID);
}

TEST_F(StoreMarks, DeletingTheMiddleMarkClosesTheChain) {
    auto first = controller->addAudioMarkToMediaItemLocalData(song, 10.0, {});
    auto middle = controller->addAudioMarkToMediaItemLocalData(song, 20.0, {});
    auto last = controller->addAudioMarkToMediaItemLocalData(song, 30.0, {});
    song->sortedAudioMarkArrayAscending(true);
    // Checking the link before the deletion shows that the neighbour checks after it see a change
    // made by deleteAudioMark.
    ASSERT_EQ(first->nextAudioMark(), middle);
    controller->deleteAudioMark(middle);
    EXPECT_EQ(first->nextAudioMark(), last);
    EXPECT_EQ(last->previousAudioMark(), first);
    EXPECT_EQ(song->audioMarks().size(), 2);
    EXPECT_TRUE(middle->isDeleted());
    // Null has to be tolerated, and the save then has to succeed with a mark just taken out of the
    // chain.
    controller->deleteAudioMark(nullptr);
    saveSync();
}

TEST_F(StoreMarks, ShortLabelsOfAPresetAreComparedExactly) {
    // The row number here is the index that the expectations use, because made is filled in the
    // same order.
    const struct {
        double time;
        const char* label;
        const char* shortLabel;
    } marks[] = {{1, "Verse", "V"}, {2, "Verse", "V"}, {3, "Verse", "X"}, {4, "Verse 2", "X"},
                 {5, "verse", "X"}, {6, "V*", "X"},    {7, "Vers?", "X"}, {8, "Chorus", "C"}};
    QList<CVNMediaController::MarkPtr> made;
    for (const auto& m : marks) {
        auto mark = controller->addAudioMarkToMediaItemLocalData(song, m.time, {});
        mark->setLabel(QString::fromLatin1(m.label));
        mark->setShortLabel(QString::fromLatin1(m.shortLabel));
        made.append(mark);
    }
    // Expected are the marks with exactly this label and a different short label. For Verse with V
    // that is index 2: 0 and 1 already have V, 3 is Verse 2, and 4 differs in case. Taken as a
    // wildcard, V* would also bring in 2, 3 and 6.
    const struct {
        const char* label;
        const char* shortLabel;
        QList<int> expected;
    } cases[] = {
        {"Verse", "V", {2}}, {"V*", "V", {5}}, // a user's * is a character
        {"Vers?", "V", {6}},                   // and so is ?
        {"Vers*", "V", {}},  {"Chorus", "C", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found =
            controller->marksUsingPresetLabel(QString::fromLatin1(c.label), QString::fromLatin1(c.shortLabel), nullptr);
        QList<int> indexes;
        // Finding nothing is reported as no value, not as an empty list, hence the fallback here
        // and the has_value check below.
        for (const auto& m : found.value_or(QList<CVNMediaController::MarkPtr>{}))
            indexes.append(int(made.indexOf(m)));
        std::sort(indexes.begin(), indexes.end());
        EXPECT_EQ(indexes, c.expected);
        EXPECT_EQ(found.has_value(), !c.expected.isEmpty());
    }
    EXPECT_FALSE(controller->marksUsingPresetLabel({}, QStringLiteral("V"), nullptr));

    // With a prompt: the count is reported, Cancel changes nothing, OK updates and calls back.
    alerts->answer = 0;
    bool called = false;
    controller->updateExistingMarksToShortLabel(QStringLiteral("V"), QStringLiteral("Verse"), nullptr, true,
                                                [&] { called = true; });
    ASSERT_EQ(alerts->count(), 1);
    EXPECT_TRUE(alerts->shown.first().message.contains(QStringLiteral("Found 1 mark(s) using label 'Verse'")));
    // Lets work already queued on the main loop run first; otherwise an update still waiting there
    // would look like one that was cancelled.
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(made[2]->shortLabel().toString(), QStringLiteral("X"));
    EXPECT_FALSE(called);
    alerts->answer = 1;
    controller->updateExistingMarksToShortLabel(QStringLiteral("V"), QStringLiteral("Verse"), nullptr, true,
                                                [&] { called = true; });
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return made[2]->shortLabel().toString() == QLatin1String("V"); }));
    // Indexes 3 and 5 are labelled Verse 2 and V*, so an update for Verse has to leave their X
    // alone.
    EXPECT_EQ(made[3]->shortLabel().toString(), QStringLiteral("X"));
    EXPECT_EQ(made[5]->shortLabel().toString(), QStringLiteral("X"));
    EXPECT_TRUE(called);
    EXPECT_EQ(controller->numberOfExistingMarksUsingPresetLabel(QStringLiteral("Verse"), QStringLiteral("V")), 0);
}
