/*
 * Checks the row objects that wrap a song's audio marks for display: their identity across
 * rebuilds, their summary cells, their write path and their ordering. The fixture installs a row
 * builder and a formatter, makes a song with marks current in the playback controller and waits
 * until the controller's array holds one row per mark. Tests then edit marks or the song inside
 * blocks run on the song, drain the main loop and read the rows again. Edits made through a row go
 * to the mark first and show in the row once the mark reports them back.
 */
#include "playback/PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace vtest::playback;
using MarkPtr = std::shared_ptr<CVNAudioMark>;
using RowPtr = CVNAudioMarkProxy::Ptr;

namespace {

// Marks are kept in the order they were created. The tests pass ascending times, so marks[i]
// belongs to rows()[i] until Morphcue puts a row in front.
struct MarkRows : PlaybackFixture {
    SongPtr song;
    QList<MarkPtr> marks;

    // The builder has to be in place before current() makes a song current, because the rows are
    // built from then on.
    void SetUp() override {
        PlaybackFixture::SetUp();
        CVNTimeIntervalFormatter::installAsRecordFormatter();
        CVNAudioMarkProxy::installAsRowBuilder();
    }
    // The builder and the provider are static, so they would outlive this test and reach the next
    // one. They are cleared before the base fixture takes the controller down.
    void TearDown() override {
        AudioPlaybackController::setAudioMarkProxyArrayBuilder({});
        AudioPlaybackController::setSharedControllerProvider({});
        PlaybackFixture::TearDown();
    }

    // Makes the song, its marks and then the controller, and sets the song as the current item
    // last, so the first row array already covers every mark. The wait is needed because the rows
    // arrive through the main loop.
    AudioPlaybackController& current(const QList<double>& times) {
        song = addSong(QStringLiteral("Tone"), 6.0);
        for (double t : times)
            marks.append(controller->addAudioMarkToMediaItemLocalData(song, t, QVariant()));
        auto& c = make();
        // The static provider holds a weak pointer, so it does not keep the controller alive.
        // After the controller is gone, lock() gives null.
        const std::weak_ptr<AudioPlaybackController> weak = apc;
        AudioPlaybackController::setSharedControllerProvider([weak] { return weak.lock(); });
        c.setCurrentItemLocalData(song);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == times.size(); }));
        return c;
    }
    // Asks the controller anew on each call, so an earlier result is a snapshot to compare with.
    // An entry of another type becomes a null pointer through the dynamic cast.
    QList<RowPtr> rows() const {
        QList<RowPtr> list;
        if (!apc)
            return list;
        for (const QVariant& v : apc->sortedAudioMarkProxyArray())
            list.append(std::dynamic_pointer_cast<CVNAudioMarkProxy>(v.value<platform::ObjectPtr>()));
        return list;
    }
    // The drain after the block lets change notices queued for the main thread arrive before the
    // caller's next check.
    void inSong(const std::function<void()>& block) {
        cvnPerformBlockAndWait(song, block);
        drainMain();
    }
    // The song is written and the controller is waited for, since it takes the value over later. A
    // failed ASSERT leaves this helper but not the calling test.
    void setMorphcue(bool on) {
        inSong([&] { song->setValueForKey(on, QStringLiteral("morphcueEnabled")); });
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->morphcue() == on; }));
    }
    // Joins each cell's name and value with a bar, so a blank cell reads "|" and a filled one
    // "Tempo:|1.25x". Blank cells stay in the list, which lets the tests check positions too.
    static QStringList cells(const RowPtr& row) {
        QStringList texts;
        for (int i = 0; i < CVNAudioMarkProxy::kMorphcueCellCount; ++i) {
            const auto cell = row->morphcueNameValue(i);
            texts.append(cell->name() + QLatin1Char('|') + cell->value().toString());
        }
        return texts;
    }
};

} // namespace

TEST_F(MarkRows, RowsSurviveRebuildsByTheRecordTheyWrap) {
    auto& c = current({1.0, 2.0, 3.0});
    const QList<RowPtr> before = rows();
    ASSERT_EQ(before.size(), 3);
    for (qsizetype i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(before[i]);
        EXPECT_EQ(before[i]->audioMark(), marks[i]);
        // A row counts as equal to the bare mark it wraps, not just to another row.
        EXPECT_TRUE(before[i]->isEqual(marks[i]));
        // Mark rows count from 1, which leaves 0 for the initial-values row.
        EXPECT_EQ(before[i]->value(QStringLiteral("sortedIndex")).toInt(), i + 1);
        EXPECT_EQ(before[i]->value(QStringLiteral("imageName")).toString(), QStringLiteral("icon_marks_position"));
    }
    c.updateSortedAudioMarkProxyArray();
    // Comparing lists of shared pointers compares addresses, so this demands the same objects and
    // not merely rows with equal contents.
    EXPECT_EQ(rows(), before);

    // Morphcue on: a first row for the initial values, the mark rows as they were.
    setMorphcue(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 4; }));
    const RowPtr initial = rows().first();
    EXPECT_EQ(initial->morphcueParams(), c.morphcuePlaybackParams());
    EXPECT_EQ(initial->value(QStringLiteral("sortedIndex")).toInt(), 0);
    EXPECT_EQ(initial->value(QStringLiteral("label")).toString(), QStringLiteral("Morphcue Initial Values"));
    EXPECT_EQ(initial->value(QStringLiteral("imageName")).toString(), QStringLiteral("icon_marks_morphcue"));
    EXPECT_EQ(rows().mid(1), before);

    // A deleted mark leaves; the rest are the same objects.
    c.deleteAudioMark(marks[1]);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 3; }));
    EXPECT_EQ(rows(), (QList<RowPtr>{initial, before[0], before[2]}));

    setMorphcue(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 2; }));
    EXPECT_EQ(rows(), (QList<RowPtr>{before[0], before[2]}));

    // The class operation alone: the same set and marks give the same rows; no set and no marks give none.
    const QVariantList current = c.sortedAudioMarkProxyArray();
    // The third argument is the pool of earlier rows to reuse. With two marks left and no
    // parameter set, the result is those two rows without an initial-values row.
    const QVariantList again =
        CVNAudioMarkProxy::proxyArrayForMorphcueParams(nullptr, c.sortedAudioMarkArray(), current, apc);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].value<platform::ObjectPtr>(), current[0].value<platform::ObjectPtr>());
    EXPECT_TRUE(CVNAudioMarkProxy::proxyArrayForMorphcueParams(nullptr, {}, current, apc).isEmpty());
    // A parameter set alone gives one row even though there is no earlier row to take over.
    const QVariantList onlyInitial =
        CVNAudioMarkProxy::proxyArrayForMorphcueParams(c.morphcuePlaybackParams(), {}, {}, apc);
    ASSERT_EQ(onlyInitial.size(), 1);
}

TEST_F(MarkRows, SummaryCellsFollowTheMarksChanges) {
    current({1.0, 2.0, 3.0, 4.0});
    ASSERT_EQ(apc->mediaPanMode(), 2) << "a new song pans";
    // Taken before the edits on purpose: these same objects must show the new values afterwards.
    const QList<RowPtr> r = rows();
    inSong([&] {
        // A delay shows even when no change flag is set, unlike the period of the next mark.
        marks[0]->setDelayTimeAsInterval(2.0);
        marks[1]->setChangePeriodAsInterval(3.0); // a period without a change shows nothing
        // Line gain and line pan have no summary cell of their own, yet they count as a change, so
        // the period of this mark does show.
        marks[2]->setChangeFlagsAsBits(CVNPlaybackParamFlagLineGain | CVNPlaybackParamFlagLinePan);
        marks[2]->setChangePeriodAsInterval(1.5);
        marks[3]->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagPitch |
                                       CVNPlaybackParamFlagFileGain | CVNPlaybackParamFlagFilePan);
        const auto params = marks[3]->changePlaybackParams();
        // Tempo is a percentage offset: 25 reads 1 + 25/100 = 1.25x. A negative pan reads as left,
        // so -0.5 becomes 0.50 L.
        params->setTempoAsFloat(25);
        params->setPitchAsFloat(-2);
        params->setFileGainDbAsFloat(-6);
        params->setFilePanAsFloat(-0.5);
        marks[3]->setDelayTimeAsInterval(2.0);
        marks[3]->setChangePeriodAsInterval(4.0);
    });
    // The cells stand in fixed order: tempo, pitch, gain, pan, delay, period. The second member is
    // the number of summary lines: 0 when all cells are blank, 2 when all six are filled.
    struct Expected {
        QStringList cells;
        uint rows;
    };
    const Expected expected[] = {
        {{"|", "|", "|", "|", "Delay:|2.0s", "|"}, 1},
        {{"|", "|", "|", "|", "|", "|"}, 0},
        {{"|", "|", "|", "|", "Period:|1.5s", "|"}, 1},
        {{"Tempo:|1.25x", "Pitch:|-2.00 semi", "Gain:|-6.0dB", "Pan:|0.50 L", "Delay:|2.0s", "Period:|4.0s"}, 2},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells(r[i]), expected[i].cells);
        EXPECT_EQ(r[i]->morphcueRows(), expected[i].rows);
    }
    EXPECT_TRUE(r[1]->valueForKey(QStringLiteral("morphcueChanges")).isNull());
    EXPECT_FALSE(r[3]->morphcueChanges().isEmpty());

    // The pan cell is named after the music's pan mode: balance, then pan.
    const auto modeParams = apc->mediaPanModePlaybackParams();
    ASSERT_TRUE(modeParams);
    // The mode is changed under an existing row, so the cell name has to be worked out from the
    // controller's present mode: 0 names it balance, 2 names it pan.
    write(modeParams, QStringLiteral("filePanModeCombined"), 0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->mediaPanMode() == 0; }));
    drainMain();
    EXPECT_EQ(r[3]->morphcueNameValue(3)->name(), QStringLiteral("Bal.:"));
    write(modeParams, QStringLiteral("filePanModeCombined"), 2);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->mediaPanMode() == 2; }));
    drainMain();
    EXPECT_EQ(r[3]->morphcueNameValue(3)->name(), QStringLiteral("Pan:"));
}

TEST_F(MarkRows, TheInitialValuesRowSummarisesTheSongsMorphcueParameters) {
    current({1.0});
    setMorphcue(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 2; }));
    const RowPtr initial = rows().first();
    // With no flag set, the first cell carries the text as its name with an empty value, and the
    // row still takes one line.
    inSong([&] { song->setValueForKey(0, QStringLiteral("morphcueChangedParamFlags")); });
    EXPECT_EQ(cells(initial), (QStringList{"No changes.|", "|", "|", "|", "|", "|"}));
    EXPECT_EQ(initial->morphcueRows(), 1u);

    inSong([&] {
        song->setValueForKey(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagFileGain,
                             QStringLiteral("morphcueChangedParamFlags"));
        initial->morphcueParams()->setTempoAsFloat(-20);
    });
    // A set flag shows its value even when that is neutral, hence 0.0dB. Tempo -20 gives 1 - 0.20
    // = 0.80x, and the unflagged pitch leaves its place blank instead of moving the gain up.
    EXPECT_EQ(cells(initial), (QStringList{"Tempo:|0.80x", "|", "Gain:|0.0dB", "|", "|", "|"}));
    EXPECT_EQ(initial->morphcueRows(), 1u);
}

TEST_F(MarkRows, EditsGoToTheMarkAndComeBackThroughIt) {
    current({1.0});
    const RowPtr row = rows().first();
    row->setValueForKey(QStringLiteral("Chorus"), QStringLiteral("audioMarkLabel"));
    // Read straight after the write, before the main loop runs: the row must not show its own edit
    // ahead of the mark.
    EXPECT_NE(row->value(QStringLiteral("audioMarkLabel")).toString(), QStringLiteral("Chorus"))
        << "the row waits for the mark";
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return row->value(QStringLiteral("audioMarkLabel")).toString() == QStringLiteral("Chorus"); }));
    cvnPerformBlockAndWait(song, [&] { EXPECT_EQ(marks[0]->label().toString(), QStringLiteral("Chorus")); });
    EXPECT_EQ(row->value(QStringLiteral("audioMarkLongLabel")).toString(), QStringLiteral("1 - Chorus"));

    row->setValueForKey(QStringLiteral("  \n "), QStringLiteral("textNote"));
    row->setValueForKey(QStringLiteral(" Verse two "), QStringLiteral("label"));
    row->setValueForKey(3, QStringLiteral("audioMarkType"));
    // Only the last of the three writes is waited for, so the checks below rely on the writes
    // reaching the mark in order.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return row->audioMarkType() == 3; }));
    cvnPerformBlockAndWait(song, [&] {
        // An invalid value and a null one both count as no note. Text made of white space alone is
        // stored as nothing, while a label loses just its outer blanks.
        EXPECT_FALSE(marks[0]->valueForKey(QStringLiteral("textNote")).isValid() &&
                     !marks[0]->valueForKey(QStringLiteral("textNote")).isNull());
        EXPECT_EQ(marks[0]->label().toString(), QStringLiteral("Verse two"));
    });
    EXPECT_EQ(row->value(QStringLiteral("imageName")).toString(), QStringLiteral("icon_marks_skip"));
    EXPECT_FALSE(row->value(QStringLiteral("textNote")).isValid());
}

TEST_F(MarkRows, SortingIsExactWhileTheSamePositionAllowsATenthOfAMillisecond) {
    current({1.0, 2.0, 2.5});
    // The first two times differ by 0.04 ms and the loop ends by 0.02 ms. Both are below the 0.1
    // ms tolerance for the same position but enough to decide the sort.
    inSong([&] {
        marks[0]->setTimeAsInterval(1.00001);
        marks[1]->setTimeAsInterval(1.00005);
        marks[1]->setType(1);
        marks[1]->setLoopTimeAsInterval(3.0);
        marks[2]->setType(1);
        marks[2]->setTimeAsInterval(1.00005);
        marks[2]->setLoopTimeAsInterval(3.00002);
    });
    QList<RowPtr> r;
    // Rows are made from the marks directly, so r[i] wraps marks[i] however the controller sorts
    // its own array.
    for (const auto& mark : marks)
        r.append(CVNAudioMarkProxy::proxyForAudioMark(mark, apc));
    EXPECT_EQ(r[0]->compare(*r[1]), -1) << "the earlier time first, however close";
    EXPECT_EQ(r[1]->compare(*r[0]), 1);
    EXPECT_EQ(r[1]->compare(*r[2]), -1) << "loop marks at one time by their ends";
    // Going backwards turns the result round, including where the loop ends decide it.
    EXPECT_EQ(r[1]->compareBackwards(*r[2]), 1);
    EXPECT_EQ(r[1]->compare(*r[1]), 0);
    EXPECT_TRUE(r[0]->isAtSamePosition(*r[1]));
    EXPECT_TRUE(r[1]->isAtSamePosition(*r[2]));
    EXPECT_EQ(r[1]->prependTextForMarkTime(), QStringLiteral("A"));
    EXPECT_EQ(r[1]->prependTextForLoopTime(), QStringLiteral("B"));
    EXPECT_TRUE(r[0]->prependTextForMarkTime().isNull());

    // A loop mark and a position mark at the same time: the loop mark first.
    inSong([&] { marks[0]->setTimeAsInterval(1.00005); });
    EXPECT_EQ(r[1]->compare(*r[0]), -1);
    // Equality goes by the wrapped mark: two marks at one time differ, and a row obtained
    // separately for the same mark is equal.
    EXPECT_FALSE(r[0]->isEqual(r[1]));
    EXPECT_TRUE(r[0]->isEqual(CVNAudioMarkProxy::proxyForAudioMark(marks[0], apc)));
}
