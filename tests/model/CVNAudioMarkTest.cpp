/*
 * Checks how an audio mark keeps its own fields, its neighbours and its song consistent. Setters
 * trim, round or clamp what they are given, derive labels and flag mirrors from it, and announce
 * the derived keys along with their own. Marks of one song form a linked, numbered order that must
 * be checked again after a time changes, and a loop mark may share its ends with the song's loop
 * points. The later tests carry marks through dictionaries, JSON and a fresh load, where stored
 * values must survive and derived ones must be rebuilt.
 */
#include "ModelFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {

struct AudioMarks : ModelFixture {
    // Sets the playback end along with the duration, so a song of 300 s also plays to 300 s.
    std::shared_ptr<CVNMediaItemLocalData> song(double duration = 300) {
        auto s = insert<CVNMediaItemLocalData>(CVNMediaItemLocalData::kEntityName);
        s->setPlaybackDurationAsInterval(duration);
        s->setPlaybackEndTime(duration);
        return s;
    }
    std::shared_ptr<CVNAudioMark> mark(const std::shared_ptr<CVNMediaItemLocalData>& owner, double time, int type,
                                       QVariant loopTime = {}) {
        auto m = CVNAudioMark::createInContext(context);
        // The owner comes first because the time setter limits the time to the song's length, and
        // the loop end comes last because it is held against the start. A mark without an owner
        // has no song to limit it.
        if (owner)
            m->setValueForKey(recordValue(owner), QStringLiteral("mediaItemLocalData"));
        m->setType(type);
        m->setTimeAsInterval(time);
        if (loopTime.isValid())
            m->setLoopTime(loopTime);
        return m;
    }
    // Marks at the given times, sorted and linked as the song keeps them.
    QList<std::shared_ptr<CVNAudioMark>> sortedMarks(const std::shared_ptr<CVNMediaItemLocalData>& owner,
                                                     std::initializer_list<double> times) {
        // The marks may be created in any order; the sorted array asked for below is what puts
        // them in order and links and numbers them.
        for (double t : times)
            mark(owner, t, CVNAudioMarkTypePosition);
        return owner->mutableSortedAudioMarkArrayAscending(true);
    }
    static QList<double> walk(const std::shared_ptr<CVNAudioMark>& first) {
        QList<double> times;
        // Follows the links rather than the array. The limit of ten keeps a chain that wrongly
        // runs in a circle from hanging the test.
        for (auto m = first; m && times.size() < 10; m = m->nextAudioMark())
            times.append(m->timeAsInterval());
        return times;
    }
};

} // namespace

TEST_F(AudioMarks, DerivedLabelsFollowLabelShortLabelIndexAndType) {
    auto m = mark(nullptr, 0, CVNAudioMarkTypePosition);
    // With no short label set, the index supplies it, so the number 3 turns up in the short and
    // long labels below.
    m->setIndex(3);
    struct Step {
        std::function<void()> change;
        const char* label;
        const char* shortLabel;
        const char* longLabel;
    } steps[] = {
        {[] {}, "Position Mark", "3", "3 - Position Mark"},
        {[&] { m->setShortLabel(QStringLiteral(" 3 ")); }, "Position Mark", "3", "3 - Position Mark"},
        {[&] { m->setShortLabel(QStringLiteral("V1")); }, "Position Mark", "V1", "V1 - Position Mark"},
        {[&] {
             // Taking away V1 brings the index back as the short label. The label is trimmed, so
             // the spaces around Chorus are gone.
             m->setShortLabel({});
             m->setLabel(QStringLiteral("  Chorus "));
         },
         "Chorus", "3", "3 - Chorus"},
        {[&] { m->setLabel(QStringLiteral("   ")); }, "Position Mark", "3", "3 - Position Mark"},
        {[&] { m->setType(CVNAudioMarkTypeSkip); }, "Skip Mark", "", "3 - Skip Mark"},
        {[&] { m->setAudioMarkType(4); }, "Undefined", "", "3 - Undefined"},
    };
    // The steps build on one another: each starts from the state the one before it left, so their
    // order matters. A skip mark shows no short label, yet its long label still carries the index.
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(m->audioMarkLabel(), QString::fromUtf8(s.label));
        EXPECT_EQ(m->audioMarkShortLabel(), QString::fromUtf8(s.shortLabel));
        EXPECT_EQ(m->audioMarkLongLabel(), QString::fromUtf8(s.longLabel));
    }
    EXPECT_FALSE(m->label().isValid()) << "a blank label is stored as none";
    EXPECT_EQ(m->type(), 0) << "a stored 4 reads as undefined";
    // The last step left the type undefined, so it is set back first. An entry that matches the
    // index once trimmed is taken as the automatic one: storing it would freeze the 3 when the
    // mark moves to another place.
    m->setType(CVNAudioMarkTypePosition);
    m->setShortLabel(QStringLiteral(" 3 "));
    EXPECT_FALSE(m->shortLabel().isValid()) << "the automatic short label is not stored";
}

TEST_F(AudioMarks, SettersAnnounceTheDerivedKeysNestedInTheirOwn) {
    auto m = mark(nullptr, 0, CVNAudioMarkTypePosition);
    // Sets the tempo bit before anyone watches, so the change to 9 below adds a single new bit.
    m->setChangeFlagsAsBits(1);
    auto recorder = std::make_shared<KeyRecorder>();
    const QStringList keys{"label",           "audioMarkLabel",     "audioMarkLongLabel", "changeFlags",
                           "changeFlagTempo", "changeFlagFileGain", "changeFlagPitch"};
    recorder->watch(*m, keys);
    m->setLabel(QStringLiteral("Intro"));
    // The label's own announcement comes last: the derived keys are finished inside it, so whoever
    // hears of the label finds the other two up to date.
    EXPECT_EQ(recorder->seen, (QStringList{"audioMarkLongLabel", "audioMarkLabel", "label"}));
    recorder->seen.clear();
    // 9 is 8 + 1. The tempo bit 1 was set already, so its mirror stays silent, and the file gain
    // bit 8 is the one that changes.
    m->setChangeFlags(9);
    EXPECT_EQ(recorder->seen, (QStringList{"changeFlagFileGain", "changeFlags"}))
        << "only the mirror whose bit changed";
    recorder->seen.clear();
    m->setChangeFlags(9);
    EXPECT_TRUE(recorder->seen.isEmpty());
    // The mirrors can be written too: switching tempo off clears bit 1 and turns 9 into 8, leaving
    // file gain alone.
    m->setValueForKey(false, QStringLiteral("changeFlagTempo"));
    EXPECT_EQ(m->changeFlagsAsBits(), 8u);
    EXPECT_FALSE(m->valueForKey(QStringLiteral("changeFlagTempo")).toBool());
    EXPECT_TRUE(m->valueForKey(QStringLiteral("changeFlagFileGain")).toBool());
    m->setValueForKey(true, QStringLiteral("changeIncrementalPitch"));
    EXPECT_EQ(m->changeIncrementalAsBits(), 2u);
    recorder->unwatch(*m, keys);
}

TEST_F(AudioMarks, OrderByTimeThenTypeThenLoopEnd) {
    auto s = song();
    // Type 1 is a loop, 2 a position and 3 a skip. Times that differ by less than about a
    // ten-thousandth count as equal: 10.00005 ties with 10 and the type decides, and 10.00009
    // still ties, so two position marks there are the same.
    const struct {
        double aTime;
        int aType;
        double aLoop;
        double bTime;
        int bType;
        double bLoop;
        CVNComparisonResult result;
    } cases[] = {
        {10, 2, 0, 20, 2, 0, CVNOrderedAscending},
        {20, 1, 30, 10, 2, 0, CVNOrderedDescending},
        {10.00000, 3, 0, 10.00005, 2, 0, CVNOrderedDescending}, // same time within tolerance: by type
        {10, 1, 20, 10, 2, 0, CVNOrderedAscending},             // a loop before a position
        {10, 1, 15, 10, 1, 25, CVNOrderedAscending},            // the shorter loop first
        {10, 2, 0, 10.00009, 2, 0, CVNOrderedSame},
    };
    for (const auto& c : cases) {
        // Loop marks alone get a loop end; for the others the column's 0 is a filler and is not
        // set.
        auto a = mark(s, c.aTime, c.aType, c.aType == 1 ? QVariant(c.aLoop) : QVariant());
        auto b = mark(s, c.bTime, c.bType, c.bType == 1 ? QVariant(c.bLoop) : QVariant());
        EXPECT_EQ(a->compare(*b), c.result) << c.aTime << " vs " << c.bTime;
        // Swapping the operands and comparing backwards must cancel out and give the same result.
        EXPECT_EQ(b->compareBackwards(*a), c.result);
    }
}

TEST_F(AudioMarks, CheckSortedIndexSwapsWithOneNeighbourAndReSortsBeyond) {
    auto s = song();
    // The list keeps naming the marks by their first order (10, 20, 30, 40) whatever happens
    // later. marks[2] is the mark made at 30 even once it has become the first in the chain.
    auto marks = sortedMarks(s, {40, 10, 30, 20});
    ASSERT_EQ(walk(marks.front()), (QList<double>{10, 20, 30, 40}));
    for (qsizetype i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks[i]->index(), i + 1);

    auto second = marks[1];
    second->setTimeAsInterval(35);
    // 20 became 35 and passed the mark at 30 but not the one at 40. The result is the place the
    // mark had, 2, which its neighbour now holds; the mark itself reads 3.
    EXPECT_EQ(second->checkSortedIndex(), 2) << "past one neighbour: a swap";
    EXPECT_EQ(second->index(), 3);
    EXPECT_EQ(marks[2]->index(), 2);
    EXPECT_EQ(walk(marks.front()), (QList<double>{10, 30, 35, 40}));
    EXPECT_EQ(marks[3]->previousAudioMark(), second);

    // 10 becomes 45 and passes three marks. A swap cannot mend that, so the song is sorted anew,
    // and the result is kNotFound instead of a place. Callers must then read the new index from
    // the mark.
    auto first = marks[0];
    first->setTimeAsInterval(45);
    EXPECT_EQ(first->checkSortedIndex(), CVNAudioMark::kNotFound) << "past several: a full re-sort";
    EXPECT_EQ(first->index(), 4);
    EXPECT_EQ(walk(marks[2]), (QList<double>{30, 35, 40, 45}));
    // The mark at 30 is now the head of the chain, so it must have lost its link back to the mark
    // that used to stand before it.
    EXPECT_FALSE(marks[2]->previousAudioMark());
    EXPECT_EQ(marks[2]->index(), 1);

    marks[3]->setTimeAsInterval(33); // 40 → 33: before its previous (35), after 30
    // The same swap in the other direction: the result is again the old place, 3, while the mark
    // moves to place 2.
    EXPECT_EQ(marks[3]->checkSortedIndex(), 3);
    EXPECT_EQ(walk(marks[2]), (QList<double>{30, 33, 35, 45}));
    EXPECT_EQ(second->checkSortedIndex(), second->index()) << "in place: unchanged";
}

TEST_F(AudioMarks, TimesStayInsideTheSongAndPushTheLoopEnd) {
    auto short200 = song(200);
    // The song is 200 s long, so a time of 250 is pulled back to 200 and not refused.
    EXPECT_EQ(mark(short200, 250, CVNAudioMarkTypePosition)->timeAsInterval(), 200);
    auto s = song(300);
    auto loop = mark(s, 10, CVNAudioMarkTypeLoop, 220.0);
    // The start is 0.00005 s before the end, close enough to count as equal. It must not push the
    // end.
    loop->setTimeAsInterval(219.99995);
    EXPECT_EQ(loop->loopTimeAsInterval(), 220) << "within the tolerance the end stays";
    // Moving the start past the end takes the end along, so a loop does not end before it begins.
    // Here it shrinks to zero length at 230.
    loop->setTimeAsInterval(230);
    EXPECT_EQ(loop->loopTimeAsInterval(), 230);
    loop->setLoopTimeAsInterval(400);
    EXPECT_EQ(loop->loopTimeAsInterval(), 300);
    auto at12 = mark(s, 12, CVNAudioMarkTypeLoop, 20.0);
    // A loop whose end is taken away reads as ending at its own start, 12. Taking away the time
    // gives 0.
    at12->setLoopTime({});
    EXPECT_EQ(at12->loopTimeAsInterval(), 12);
    at12->setTime({});
    EXPECT_EQ(at12->timeAsInterval(), 0);
}

TEST_F(AudioMarks, ALoopAMarkCarriesTheSongsLoopPoints) {
    auto s = song(300);
    auto loop = mark(s, 10, CVNAudioMarkTypeLoop, 20.0);
    // One loop mark serves as both A and B. Its start then stands for the song's point A and its
    // loop end for point B.
    s->setValueForKey(recordValue(loop), QStringLiteral("loopAAudioMark"));
    s->setValueForKey(recordValue(loop), QStringLiteral("loopBAudioMark"));
    s->setLoopPositionBTimeInterval(20);
    s->setLoopPositionATimeInterval(10);
    // The link works both ways: moving the mark's ends moves the song's points, and moving the
    // song's point A moves the mark's start.
    loop->setLoopTimeAsInterval(50);
    EXPECT_EQ(s->loopPositionBTimeInterval(), 50);
    loop->setTimeAsInterval(40);
    EXPECT_EQ(s->loopPositionATimeInterval(), 40);
    s->setLoopPositionATimeInterval(30);
    EXPECT_EQ(loop->timeAsInterval(), 30) << "and the song's loop points carry the mark";
}

TEST_F(AudioMarks, MorphcueTimesRoundToTenths) {
    auto m = mark(nullptr, 0, CVNAudioMarkTypePosition);
    // Half a tenth rounds away from zero, so -0.25 becomes -0.3, and 0.04 falls to 0. Setting
    // nothing stores a real 0, which is why the value is still valid afterwards.
    const std::pair<QVariant, double> cases[] = {{1.26, 1.3}, {0.04, 0.0}, {QVariant(), 0.0}, {-0.25, -0.3}};
    for (const auto& [value, stored] : cases) {
        m->setDelayTime(value);
        m->setChangePeriod(value);
        EXPECT_DOUBLE_EQ(m->delayTimeAsInterval(), stored);
        EXPECT_DOUBLE_EQ(m->changePeriodAsInterval(), stored);
        EXPECT_TRUE(m->delayTime().isValid());
    }
}

TEST_F(AudioMarks, DictionaryFormRoundTripsThroughJson) {
    auto s = song();
    auto m = mark(s, 12.5, CVNAudioMarkTypeLoop, 20.25);
    m->setLabel(QStringLiteral("Solo"));
    m->setValueForKey(QStringLiteral("red"), QStringLiteral("colorName"));
    m->setValueForKey(QStringLiteral("e1d9c1a2-0000-4000-8000-000000000001"), QStringLiteral("uuid"));
    // Bits 1 and 8 are tempo and file gain. The repeat count of -1 below means forever, so the
    // sign has to survive the JSON as well.
    m->setChangeFlagsAsBits(1 | 8);
    m->setChangeIncrementalAsBits(1);
    m->setLoopRepeatCountAsInt(-1);
    m->setDelayTimeAsInterval(2);
    m->changePlaybackParams()->setTempoAsFloat(15);
    const QVariantMap dictionary = m->asDictionary();
    // Derived keys would repeat what the stored ones say and could contradict them on reading.
    // They are left out and worked out again from the label and the flags.
    EXPECT_FALSE(dictionary.contains(QStringLiteral("audioMarkLabel"))) << "derived keys are not written";
    EXPECT_FALSE(dictionary.contains(QStringLiteral("changeFlagTempo")));

    // The target starts with another time and type, so the two dictionaries can match only if the
    // values were really carried over. That includes the identifier: the copy takes over the
    // original's.
    auto copy = mark(s, 100, CVNAudioMarkTypePosition);
    copy->updateFromDictionary(jsonRoundTrip(dictionary));
    QVariantMap again = copy->asDictionary();
    EXPECT_EQ(again, dictionary);
    EXPECT_EQ(copy->changePlaybackParams()->tempoAsFloat(), 15.0f);
    EXPECT_TRUE(copy->valueForKey(QStringLiteral("changeFlagFileGain")).toBool());
}

// Every stored attribute of a mark and of its change parameter set, each away from its default, comes back through
// the dictionary a backup holds, into a mark that had other values. A new attribute fails here until it is carried.
TEST_F(AudioMarks, AMarksEverySettingRoundTripsThroughItsDictionaryFieldByField) {
    auto s = song();
    auto m = mark(s, 12.5, CVNAudioMarkTypeLoop, 20.25);
    // Time, type and loop end are set by mark() above; these are the remaining stored attributes.
    // The values avoid the defaults, because a lost default would look the same as a kept one.
    const QList<std::pair<QString, QVariant>> values = {
        {QStringLiteral("label"), QStringLiteral("Bridge")},
        {QStringLiteral("shortLabel"), QStringLiteral("B")},
        {QStringLiteral("colorName"), QStringLiteral("purple")},
        {QStringLiteral("sortedIndex"), qint64(4)},
        {QStringLiteral("uuid"), QStringLiteral("e1d9c1a2-0000-4000-8000-00000000002a")},
        {QStringLiteral("textNote"), QStringLiteral("watch the pickup")},
        {QStringLiteral("audioNoteURL"), QStringLiteral("file:///notes/bridge.m4a")},
        {QStringLiteral("delayTime"), 2.5},
        {QStringLiteral("changePeriod"), 1.5},
        {QStringLiteral("loopRepeatCount"), qint64(3)},
        {QStringLiteral("changeFlags"), qint64(1 | 2 | 8 | 32)},
        {QStringLiteral("changeIncremental"), qint64(1)},
    };
    for (const auto& [key, value] : values)
        m->setValueForKey(value, key);
    const auto params = m->changePlaybackParams();
    ASSERT_TRUE(params);
    const QList<std::pair<QString, QVariant>> paramValues = {
        {QStringLiteral("tempo"), 8.0f},
        {QStringLiteral("pitch"), -2.0f},
        {QStringLiteral("fileGainDb"), -3.0f},
        {QStringLiteral("filePan"), 0.5f},
        {QStringLiteral("filePanMode"), qint64(2)},
        {QStringLiteral("lineGainDb"), 2.0f},
        {QStringLiteral("linePan"), -0.5f},
        {QStringLiteral("linePanMode"), qint64(3)},
    };
    for (const auto& [key, value] : paramValues)
        params->setValueForKey(value, key);

    // The target differs in time, type, label and tempo, so a value that is left alone by the
    // update shows up as a difference.
    auto t = mark(s, 100, CVNAudioMarkTypeSkip);
    t->setLabel(QStringLiteral("other"));
    t->changePlaybackParams()->setTempoAsFloat(-30);
    t->updateFromDictionary(jsonRoundTrip(m->asDictionary()));
    // The loop follows the entity's own attribute list, not the one in this test. An attribute
    // added to the model but not set above fails at the first check, which asks that the source
    // mark holds a value for it.
    for (const QString& key : m->entity().attributeNames()) {
        if (m->entity().attribute(key)->isTransient())
            continue;
        EXPECT_TRUE(m->has(key)) << key.toStdString() << " was left at its default";
        EXPECT_EQ(t->stored(key), m->stored(key)) << key.toStdString();
    }
    for (const auto& [key, value] : paramValues)
        EXPECT_EQ(t->changePlaybackParams()->stored(key), params->stored(key)) << "change " << key.toStdString();
    // Goes over the parameter set's schema as well, so a stored parameter missing from the list
    // above is compared too.
    for (const QString& key : params->entity().attributeNames())
        if (!params->entity().attribute(key)->isTransient())
            EXPECT_EQ(t->changePlaybackParams()->stored(key), params->stored(key)) << "change " << key.toStdString();
}

TEST_F(AudioMarks, DictionaryUpdateRestoresTheLoopAgainstTheNewTimeAndSkipsWhatItMustNot) {
    auto s = song();
    auto m = mark(s, 100, CVNAudioMarkTypeLoop, 120.0);
    const QString uuid = m->valueForKey(QStringLiteral("uuid")).toString();
    m->setValueForKey(QStringLiteral("keep-me"), QStringLiteral("uuid"));
    // The new end, 8, lies before the old start, 100, so the time has to be taken first or the end
    // would be pushed up to 100. The label 42 is not text and is dropped. The derived label, the
    // flag mirror, the dotted parameter path and the touching state are passed over.
    m->updateFromDictionary(QVariantMap{{"audioMarkType", 1},
                                        {"time", 5.0},
                                        {"loopTime", 8.0},
                                        {"label", 42},
                                        {"audioMarkLabel", "derived"},
                                        {"changeFlagTempo", true},
                                        {"changePlaybackParams.tempo", 50},
                                        {"userTouchingAsNumber", true}});
    EXPECT_EQ(m->timeAsInterval(), 5);
    EXPECT_EQ(m->loopTimeAsInterval(), 8) << "never clamped against the old time";
    EXPECT_EQ(m->changeFlagsAsBits(), 0u);
    EXPECT_EQ(m->audioMarkLabel(), QStringLiteral("Loop Mark"));
    EXPECT_FALSE(m->userTouching());
    EXPECT_EQ(m->changePlaybackParams()->tempoAsFloat(), 0.0f);
    EXPECT_EQ(m->valueForKey(QStringLiteral("uuid")).toString(), QStringLiteral("keep-me"))
        << "no uuid keeps the old one";
    Q_UNUSED(uuid);

    // The mark is still a loop from the last update. A dictionary that gives neither a type nor a
    // loop end turns it into a position mark and clears the old end.
    m->updateFromDictionary(QVariantMap{{"time", 7.0}});
    EXPECT_EQ(m->type(), CVNAudioMarkTypePosition) << "no type and no loop end: a position mark";
    EXPECT_FALSE(m->loopTime().isValid()) << "not a zero-length loop at the time";
    // Here the loop end alone decides: without a type, its presence makes the mark a loop.
    m->updateFromDictionary(QVariantMap{{"time", 7.0}, {"loopTime", 9.0}});
    EXPECT_EQ(m->type(), CVNAudioMarkTypeLoop);
    // A list is not a dictionary, so the mark stays as it was.
    m->updateFromDictionary(QVariantList{1, 2});
    EXPECT_EQ(m->type(), CVNAudioMarkTypeLoop);

    // Inserted directly instead of through createInContext, so the update itself has to provide
    // the parameter set.
    auto bare = insert<CVNAudioMark>(CVNAudioMark::kEntityName);
    bare->updateFromDictionary(QVariantMap{{"time", 3.0}});
    ASSERT_NE(bare->changePlaybackParams(), nullptr) << "a mark without a change set gets one";
}

TEST_F(AudioMarks, OptionsSummaryUsesTheTimeFormatterWithOneDigit) {
    // The factory is shared by the whole process. It is cleared near the end of this test, which
    // also checks the plain form; left in place, it would serve the tests that follow.
    CVNTimeIntervalFormatting::setFactory([] { return std::make_unique<FakeTimeFormatter>(); });
    auto m = mark(nullptr, 0, CVNAudioMarkTypePosition);
    m->setDelayTimeAsInterval(2.0);
    m->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo);
    m->changePlaybackParams()->setTempoAsFloat(10);
    m->setChangePeriodAsInterval(4.0);
    EXPECT_EQ(m->optionsAsStringWithFilePanMode(0, 0),
              QStringLiteral("Delay Time: 2.0s/1; Tempo: 1.10x; Change Period: 4.0s/1"));
    m->setLoopRepeatCountAsInt(3);
    // The change period is still 4 s but is no longer listed: with no change flag set there is
    // nothing for it to apply to.
    m->setChangeFlagsAsBits(0);
    m->setDelayTimeAsInterval(0);
    EXPECT_EQ(m->optionsAsStringWithFilePanMode(0, 0), QStringLiteral("Loop Repeat: 3 times"));
    m->setLoopRepeatCountAsInt(0);
    // With nothing to report the summary is a null string, not an empty one.
    EXPECT_TRUE(m->optionsAsStringWithFilePanMode(0, 0).isNull());
    CVNTimeIntervalFormatting::setFactory({});
    m->setDelayTimeAsInterval(1.5);
    EXPECT_EQ(m->optionsAsStringWithFilePanMode(0, 0), QStringLiteral("Delay Time: 1.5s")) << "without the interface";
}

TEST_F(AudioMarks, TypeTextsAndLogForms) {
    using M = CVNAudioMark;
    // 4 is still a known type number with a name and a description; 5 is the first beyond the
    // table, and both texts are then null.
    EXPECT_EQ(M::stringForAudioMarkType(4), QStringLiteral("Undefined"));
    EXPECT_TRUE(M::stringForAudioMarkType(5).isNull());
    EXPECT_EQ(M::descriptionForAudioMarkType(4), QStringLiteral("Indicates a position within the audio file."));
    EXPECT_TRUE(M::descriptionForAudioMarkType(5).isNull());
    EXPECT_EQ(M::imageNameForAudioMarkType(3), QStringLiteral("icon_marks_skip"));
    EXPECT_EQ(M::stringForLoopRepeatCount(3), QStringLiteral("3 times"));
    EXPECT_EQ(M::stringForLoopRepeatCount(0), QStringLiteral("None"));
    EXPECT_EQ(M::stringForLoopRepeatCount(-1), QStringLiteral("Forever"));
    // Without a mark the time and the index come from the arguments, and the loop end is 0. With a
    // mark, as further down, its own values are used and the two arguments have no effect.
    EXPECT_EQ(M::logStringForAudioMark(nullptr, 1.5, 4), QStringLiteral("4:undef:1.500000:0.000000"));
    auto loop = mark(song(), 10, CVNAudioMarkTypeLoop, 12.0);
    // A negative index is stored as 0.
    loop->setIndex(-3);
    EXPECT_EQ(loop->index(), 0);
    loop->setIndex(2);
    EXPECT_EQ(M::logStringForAudioMark(loop, 0, 0), QStringLiteral("2:loop:10.000000:12.000000"));
    EXPECT_EQ(loop->prependTextForMarkTime(), QStringLiteral("A | "));
    EXPECT_EQ(loop->prependTextForLoopTime(), QStringLiteral("B | "));
    loop->setLabel(QStringLiteral("Bridge"));
    EXPECT_EQ(loop->stringForTypeAndIndex(), QStringLiteral("2 - Loop Mark - Bridge"));
    // Being able to morphcue depends on the type: the same mark can as a loop and cannot once it
    // is a skip mark.
    EXPECT_TRUE(loop->canMorphcue());
    loop->setType(CVNAudioMarkTypeSkip);
    EXPECT_FALSE(loop->canMorphcue());
}

TEST_F(AudioMarks, LoadingGivesAMarkWithoutIdentifierANewOne) {
    auto m = mark(nullptr, 3, CVNAudioMarkTypePosition);
    m->setIndex(1);
    // Bit 4 is the file pan. Its mirror is a derived value, so after loading it has to be set
    // again from the stored flags.
    m->setChangeFlagsAsBits(4);
    auto loaded = refetch(m);
    ASSERT_NE(loaded, nullptr);
    // 36 is the length of a UUID in its usual form: 32 hexadecimal digits and 4 hyphens. The value
    // itself is new and cannot be foretold.
    EXPECT_EQ(loaded->valueForKey(QStringLiteral("uuid")).toString().size(), 36);
    EXPECT_EQ(loaded->audioMarkLongLabel(), QStringLiteral("1 - Position Mark"));
    EXPECT_TRUE(loaded->valueForKey(QStringLiteral("changeFlagFilePan")).toBool());
}

TEST_F(AudioMarks, TouchingIsPostedWithTheMark) {
    auto m = mark(nullptr, 3, CVNAudioMarkTypePosition);
    int posts = 0;
    // The observer is bound to this mark, so posts about other marks would not be counted.
    auto token = NotificationCenter::defaultCenter().addObserver(kCVNAudioMarkUserTouchingChangeNotificationName, m,
                                                                 [&](const Notification& n) {
                                                                     ++posts;
                                                                     EXPECT_EQ(n.object, asObject(m));
                                                                 });
    m->setUserTouching(true);
    EXPECT_TRUE(m->userTouching());
    // The count is read straight after the setter without running the main loop, so the
    // notification has to be delivered before the setter returns.
    EXPECT_EQ(posts, 1);
}
