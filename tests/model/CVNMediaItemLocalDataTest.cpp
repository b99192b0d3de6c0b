/*
 * Drives the song record through its setters, key-value access, notifications, dictionary form and
 * file handling, and checks that attributes which depend on one another stay consistent. A test
 * makes songs in the fixture's context, adds marks or a configuration record where a rule needs
 * them, and reads back typed or stored values. The load tests write primitive values past the
 * setters, reopen the store and find the records again by URI, so the repair on load has something
 * to do. The identifier registry, usage statistics, store lookup and offline folder are shared by
 * the process, so a test that puts in a fake withdraws it again.
 */
#include "ModelFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaItemSummaryDataBuilders.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNMediaStoreLookup.h"
#include "model/CVNPlaybackParams.h"
#include "model/ZOVStats.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNFileNameFormatter.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <limits>

using namespace platform;

namespace {

struct SongRecord : ModelFixture {
    std::shared_ptr<CVNMediaItemLocalData> song() { return CVNMediaItemLocalData::createInContext(context); }
    // Sets the outer bounds before the inner ones, because the setters clamp against what the song
    // already holds: the end against the duration, loop B against loop A. In another order, a
    // value could be cut before the case under test begins.
    std::shared_ptr<CVNMediaItemLocalData> timedSong(double duration, double start, double end, double a, double b) {
        auto s = song();
        s->setPlaybackDurationAsInterval(duration);
        s->setPlaybackEndTime(end);
        s->setPlaybackStartTime(start);
        s->setLoopPositionBTimeInterval(b);
        s->setLoopPositionATimeInterval(a);
        return s;
    }
    // The mark joins the song before it gets its type and time, so the time is set while an owner
    // is present, as for a mark edited in a song.
    std::shared_ptr<CVNAudioMark> mark(const std::shared_ptr<CVNMediaItemLocalData>& owner, double time) {
        auto m = CVNAudioMark::createInContext(context);
        owner->addAudioMarkObject(m);
        m->setType(CVNAudioMarkTypePosition);
        m->setTimeAsInterval(time);
        return m;
    }
    // A configuration record with the library's "All Tunes with Marks" list.
    std::shared_ptr<CVNConfigData> library(std::shared_ptr<CVNMediaPlaylist>* withMarks) {
        auto config = insert<CVNConfigData>(CVNConfigData::kEntityName);
        auto tunes = insert<CVNMediaPlaylist>(QStringLiteral("CVNMediaPlaylist"));
        auto list = insert<CVNMediaPlaylist>(QStringLiteral("CVNMediaPlaylist"));
        // The list is recognised by its type and by its place under the tunes group, so it needs
        // both keys, and the configuration needs the link to that group.
        list->setValueForKey(qint64(CVNMediaPlaylistTypeAllTunesWithMarks), QStringLiteral("playlistType"));
        list->setValueForKey(recordValue(tunes), QStringLiteral("parent"));
        config->setValueForKey(recordValue(tunes), QStringLiteral("tunes"));
        *withMarks = list;
        return config;
    }
};

// ----- time bounds

TEST_F(SongRecord, TimeSettersClampAndPushTheirDependents) {
    // One starting state, one setter call and the expected result. All five times are compared
    // after each change, so a setter that pushes a value it should leave alone also fails.
    struct Case {
        const char* what;
        double duration, start, end, a, b;
        std::function<void(CVNMediaItemLocalData&)> change;
        double wantStart, wantEnd, wantDuration, wantA, wantB;
    };
    // Loop A moves with the start only if it sits on it within a small tolerance: 10.00005 counts
    // as 10 and follows to 12, while 20 stays when the start goes to 10. Shrinking the duration to
    // 150 pulls the end from 200 and the loop from 160 and 180, all to 150.
    const std::vector<Case> cases = {
        {"start carries loop A that sat on it", 200, 0, 200, 0, 30, [](auto& s) { s.setPlaybackStartTime(10.0); }, 10,
         200, 200, 10, 30},
        {"start leaves a later loop A", 200, 0, 200, 20, 30, [](auto& s) { s.setPlaybackStartTime(10.0); }, 10, 200,
         200, 20, 30},
        {"loop A within tolerance follows", 200, 10, 200, 10.00005, 30, [](auto& s) { s.setPlaybackStartTime(12.0); },
         12, 200, 200, 12, 30},
        {"end above the duration", 200, 0, 200, 0, 30, [](auto& s) { s.setPlaybackEndTime(250.0); }, 0, 200, 200, 0,
         30},
        {"end below the start", 200, 10, 200, 10, 30, [](auto& s) { s.setPlaybackEndTime(5.0); }, 10, 10, 200, 10, 10},
        {"shrinking duration pulls end and loop", 200, 0, 200, 160, 180,
         [](auto& s) { s.setPlaybackDurationAsInterval(150); }, 0, 150, 150, 150, 150},
        {"start to none", 200, 10, 200, 20, 30, [](auto& s) { s.setPlaybackStartTime(QVariant()); }, 0, 200, 200, 20,
         30},
        {"end to none with start 10", 200, 10, 200, 10, 30, [](auto& s) { s.setPlaybackEndTime(QVariant()); }, 10, 10,
         200, 10, 10},
        {"loop B bounded by loop A", 200, 0, 200, 40, 50, [](auto& s) { s.setLoopPositionBTimeInterval(30); }, 0, 200,
         200, 40, 40},
        {"loop moves later by more than its length", 200, 0, 200, 10, 20, [](auto& s) { s.setLoopA(40, 50); }, 0, 200,
         200, 40, 50},
        {"loop moves earlier by more than its length", 200, 0, 200, 40, 50, [](auto& s) { s.setLoopA(10, 20); }, 0, 200,
         200, 10, 20},
    };
    // The setLoopA cases shift a ten-second loop by thirty. Going later, A passes the old B, and
    // going earlier, B passes the old A. Set one at a time, an edge can be clamped against the
    // other's old place, as loop B set to 30 with A at 40 shows, so both directions are listed.
    for (const Case& c : cases) {
        auto s = timedSong(c.duration, c.start, c.end, c.a, c.b);
        c.change(*s);
        EXPECT_DOUBLE_EQ(s->doubleValue(QStringLiteral("playbackStartTime")), c.wantStart) << c.what;
        EXPECT_DOUBLE_EQ(s->doubleValue(QStringLiteral("playbackEndTime")), c.wantEnd) << c.what;
        EXPECT_DOUBLE_EQ(s->playbackDurationAsInterval(), c.wantDuration) << c.what;
        EXPECT_DOUBLE_EQ(s->loopPositionATimeInterval(), c.wantA) << c.what;
        EXPECT_DOUBLE_EQ(s->loopPositionBTimeInterval(), c.wantB) << c.what;
    }
}

TEST_F(SongRecord, StartPushesMarksAndEndToNoneWithZeroStartStaysAbsent) {
    auto s = timedSong(200, 0, 200, 0, 30);
    auto m = mark(s, 5);
    // A mark may not lie before the start, so the one at 5 is carried to 10.
    s->setPlaybackStartTime(10.0);
    EXPECT_DOUBLE_EQ(m->timeAsInterval(), 10);

    // With a start of 10, clearing the end stores 10, as the table above shows. With a start of 0
    // there is nothing to raise it to, so the key stays without a value. has() tells that apart
    // from a stored 0.
    auto t = timedSong(200, 0, 200, 0, 0);
    t->setPlaybackEndTime(QVariant());
    EXPECT_FALSE(t->has(QStringLiteral("playbackEndTime")));
}

// ----- import status and progress

TEST_F(SongRecord, StatusAndProgressChangeTogether) {
    std::shared_ptr<CVNMediaPlaylist> marksList;
    auto config = library(&marksList);
    auto s = song();
    s->setConfigData(config);
    s->setImportStatus(CVNImportStatusNotImported);
    EXPECT_FLOAT_EQ(s->importProgressAsFloat(), -1);

    // The steps share one song and run in order, so each begins with the status and progress the
    // previous one left. Moving or removing a step changes what the next one proves.
    struct Step {
        const char* what;
        std::function<void()> change;
        int wantStatus;
        float wantProgress;
    };
    // Reported progress stays between 0.001 and 99 while a job runs: 150 becomes 99, as 100
    // belongs to the ready status, and 0 becomes 0.001, as 0 is what a job holds before its first
    // report. In status 5 the progress is fixed at -1 and a report of 50 is ignored.
    const std::vector<Step> steps = {
        {"copy starts from zero", [&] { s->setImportStatus(CVNImportStatusCopyingFile); }, 2, 0},
        {"progress while copying", [&] { s->setImportProgressAsFloat(42.5f); }, 2, 42.5f},
        {"progress clamps high", [&] { s->setImportProgressAsFloat(150); }, 2, 99},
        {"ready stores 100", [&] { s->setImportStatus(CVNImportStatusReadyToPlay); }, 7, 100},
        {"analysis starts from zero", [&] { s->setImportStatus(CVNImportStatusAnalyzing); }, 6, 0},
        {"progress clamps low", [&] { s->setImportProgressAsFloat(0); }, 6, 0.001f},
        {"needs analysis is fixed", [&] { s->setImportStatus(CVNImportStatusNeedsAnalysis); }, 5, -1},
        {"progress ignored under 5", [&] { s->setImportProgressAsFloat(50); }, 5, -1},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(s->importStatus(), step.wantStatus) << step.what;
        EXPECT_FLOAT_EQ(s->importProgressAsFloat(), step.wantProgress) << step.what;
    }
    // The song ends the steps in status 5, which already allows playing although the analysis is
    // still to be done.
    EXPECT_TRUE(s->canPlay());

    // Writing the key directly gets a number past the enum setter; the read has to cope with it.
    s->setValueForKey(qint64(12), QStringLiteral("importStatusNumber"));
    EXPECT_EQ(s->importStatus(), 0) << "out-of-range status reads as 0";
    EXPECT_FALSE(s->couldPlay());
}

TEST_F(SongRecord, DetachingForgetsTheFileAndLeavesAllTunesWithMarks) {
    std::shared_ptr<CVNMediaPlaylist> marksList;
    auto config = library(&marksList);
    auto s = song();
    s->setConfigData(config);
    // The song has an asset URL as well as a cached file. The second half of this test leaves the
    // asset URL out, and there the cached path is kept.
    s->setAssetURLasURL(QUrl::fromLocalFile(QStringLiteral("/music/a.mp3")));
    s->setCachedAudioDataURLAsPath(QStringLiteral("/data/a.m4a"));
    s->setImportStatus(CVNImportStatusReadyToPlay);
    mark(s, 5);
    // Shows that the song was on the list to begin with. Without this, the check after detaching
    // would also pass if the mark had never put the song there.
    ASSERT_TRUE(marksList->mediaItems().contains(s));

    // Losing the configuration resets the status to 0 and the progress to -1, drops the cached
    // path and takes the song off the marks list, although it still has its mark. That list
    // belongs to the configuration being left, so the song must come off it as part of this call.
    s->setConfigData(nullptr);
    EXPECT_EQ(s->importStatus(), 0);
    EXPECT_FLOAT_EQ(s->importProgressAsFloat(), -1);
    EXPECT_TRUE(s->cachedAudioDataURLAsURL().isEmpty());
    EXPECT_FALSE(marksList->mediaItems().contains(s));

    // Falling back to "not imported" without an asset URL keeps the file.
    auto t = song();
    t->setConfigData(config);
    t->setCachedAudioDataURLAsPath(QStringLiteral("/data/b.m4a"));
    t->setImportStatus(CVNImportStatusReadyToPlay);
    // Status 1 is set by hand while the song stays attached. With no asset URL to import from
    // again, the cached file is all the song has, so its path must survive.
    t->setImportStatus(CVNImportStatusNotImported);
    EXPECT_FALSE(t->cachedAudioDataURLAsURL().isEmpty());
}

// The percentage is shown without decimals, so 42.4 reads as 42%. A progress of 0 means that the
// job is queued, for copying and analysis alike, which is why a running job's reports do not go
// below 0.001. A song ready to play has no message, and the result is then a null string.
TEST_F(SongRecord, UserMessagesFollowStatusAndProgress) {
    EXPECT_EQ(CVNMediaItemLocalData::userMessageForImportStatus(2, 42.4f), QStringLiteral("Importing 42%"));
    EXPECT_EQ(CVNMediaItemLocalData::userMessageForImportStatus(2, 0), QStringLiteral("Queued for Import"));
    EXPECT_EQ(CVNMediaItemLocalData::userMessageForImportStatus(6, 0), QStringLiteral("Queued for Analysis"));
    EXPECT_EQ(CVNMediaItemLocalData::userMessageForImportStatus(3, 0), QStringLiteral("Unsupported File Type"));
    EXPECT_TRUE(CVNMediaItemLocalData::userMessageForImportStatus(7, 0).isNull());
    EXPECT_EQ(CVNMediaItemLocalData::stringFromImportStatus(9), QStringLiteral("unknown"));
}

// ----- repair on load

TEST_F(SongRecord, LoadingRepairsInconsistentStoredValues) {
    std::shared_ptr<CVNMediaPlaylist> marksList;
    auto config = library(&marksList);
    // Describes one damaged record: the stored status, file, source and times, and what they must
    // read as once loaded. A null cached or asset text stands for an absent value.
    struct Case {
        const char* what;
        int status;
        const char* cached;
        const char* asset;
        double duration, start, end;
        int wantStatus;
        double wantStart, wantEnd;
    };
    // In the second case the start of 200 lies beyond the duration of 180 and goes back to 0, and
    // the end of 0 becomes 180. In the third, the end of 250 is cut to 180 while the start of 10
    // is valid and stays. The last case has nothing to repair in its status or times and must come
    // through unchanged.
    const std::vector<Case> cases = {
        {"ready with a file needs analysis", 7, "file:///d/a.m4a", nullptr, 180, 0, 0, 5, 0, 180},
        {"ready without any file is invalid", 7, nullptr, nullptr, 180, 200, 0, 3, 0, 180},
        {"copying with a source is not imported", 2, nullptr, "file:///m/a.mp3", 180, 10, 250, 1, 10, 180},
        {"redo analysis stays", 8, nullptr, nullptr, 180, 0, 100, 8, 0, 100},
    };
    QList<QString> uris;
    for (const Case& c : cases) {
        auto s = song();
        s->setConfigData(config);
        // Written behind the setters, as an older version or a damaged store might have left them.
        s->setPrimitiveValueForKey(c.status, QStringLiteral("importStatusNumber"));
        s->setPrimitiveValueForKey(c.cached ? QVariant(QString::fromLatin1(c.cached)) : QVariant(),
                                   QStringLiteral("cachedAudioDataURL"));
        s->setPrimitiveValueForKey(c.asset ? QVariant(QString::fromLatin1(c.asset)) : QVariant(),
                                   QStringLiteral("assetURL"));
        s->setPrimitiveValueForKey(c.duration, QStringLiteral("playbackDuration"));
        s->setPrimitiveValueForKey(c.start, QStringLiteral("playbackStartTime"));
        s->setPrimitiveValueForKey(c.end, QStringLiteral("playbackEndTime"));
        s->setPrimitiveValueForKey(QStringLiteral("éclair"), QStringLiteral("title"));
        // From here the damage is the same in every case. Loop type 7 reads as forever, an enabled
        // delay without a type becomes the loop length, and a count of 3 without marks becomes 0.
        // The flags 5 are 1 and 4, so the tempo and file pan mirrors turn on and pitch stays off.
        // From -50 to 0 in 11 loops gives steps of 50 / 10 = 5.
        s->setPrimitiveValueForKey(qint64(7), QStringLiteral("loopType"));
        s->setPrimitiveValueForKey(true, QStringLiteral("loopDelayEnabled"));
        s->setPrimitiveValueForKey(QVariant(), QStringLiteral("loopDelayType"));
        s->setPrimitiveValueForKey(qint64(3), QStringLiteral("audioMarkCount"));
        s->setPrimitiveValueForKey(true, QStringLiteral("morphcueEnabled"));
        s->setPrimitiveValueForKey(qint64(5), QStringLiteral("morphcueUserParamFlags"));
        s->setPrimitiveValueForKey(-50.0f, QStringLiteral("loopTrainerStartTempo"));
        s->setPrimitiveValueForKey(0.0f, QStringLiteral("loopTrainerEndTempo"));
        s->setPrimitiveValueForKey(qint64(11), QStringLiteral("loopTrainerNumLoops"));
        // The URI is kept because it can still be used to find the record after the store has been
        // reopened, when the objects made here no longer serve.
        uris.append(s->objectID().uriRepresentation());
    }
    save();
    for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
        // Reopened once, before the first lookup. The records then have to be loaded from the
        // store, and it is the loading that sets off the repair.
        if (i == 0)
            reopen();
        const Case& c = cases[size_t(i)];
        auto s = std::dynamic_pointer_cast<CVNMediaItemLocalData>(
            context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(uris[i])));
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->importStatus(), c.wantStatus) << c.what;
        EXPECT_DOUBLE_EQ(s->doubleValue(QStringLiteral("playbackStartTime")), c.wantStart) << c.what;
        EXPECT_DOUBLE_EQ(s->doubleValue(QStringLiteral("playbackEndTime")), c.wantEnd) << c.what;
        // The accent is dropped before the letter is taken, so "éclair" belongs under E.
        EXPECT_EQ(s->stored(QStringLiteral("sectionIdentifier")).toString(), QStringLiteral("E")) << c.what;
        EXPECT_EQ(s->loopTypeAsEnum(), CVNLoopTypeForever) << c.what;
        EXPECT_EQ(s->loopDelayTypeAsEnum(), CVNLoopDelayTypeLoopLength) << c.what;
        EXPECT_EQ(s->integerValue(QStringLiteral("audioMarkCount")), 0) << c.what;
        EXPECT_TRUE(s->boolValue(QStringLiteral("morphcueUserParamTempo")) &&
                    s->boolValue(QStringLiteral("morphcueChangedParamFilePan")) &&
                    !s->boolValue(QStringLiteral("morphcueUserParamPitch")))
            << c.what;
        EXPECT_FLOAT_EQ(s->loopTrainerTempoIncrement(), 5) << c.what;
    }
}

// ----- consistency rules

TEST_F(SongRecord, DerivedAttributesFollowTheirSources) {
    auto s = song();
    // A missing title is stored as an empty text, yet itemTitle answers with a null string, and
    // the section becomes "?". The "#" section is for titles that exist but do not begin with a
    // letter.
    s->setTitle(QVariant());
    EXPECT_EQ(s->stored(QStringLiteral("title")).toString(), QStringLiteral(""));
    EXPECT_TRUE(s->itemTitle().isNull());
    EXPECT_EQ(s->stored(QStringLiteral("sectionIdentifier")).toString(), QStringLiteral("?"));

    // The separator appears when both parts are present. An album of blanks counts as absent, so
    // the first row gives "Band" and not "   - Band".
    const std::vector<std::tuple<QString, QString, QString>> joins = {
        {QStringLiteral("  "), QStringLiteral("Band"), QStringLiteral("Band")},
        {QStringLiteral("Best Of"), QStringLiteral(""), QStringLiteral("Best Of")},
        {QStringLiteral("Best Of"), QStringLiteral("Band"), QStringLiteral("Best Of - Band")},
    };
    for (const auto& [album, artist, want] : joins) {
        s->setAlbumTitle(album);
        s->setArtist(artist);
        EXPECT_EQ(s->stored(QStringLiteral("albumArtistTitle")).toString(), want);
    }
    // The first character decides: a digit or a leading space gives "#", and a letter gives its
    // capital without the accent.
    for (const auto& [title, want] :
         std::vector<std::pair<QString, QString>>{{QStringLiteral("9 lives"), QStringLiteral("#")},
                                                  {QStringLiteral(" x"), QStringLiteral("#")},
                                                  {QStringLiteral("étude"), QStringLiteral("E")},
                                                  {QStringLiteral("abc"), QStringLiteral("A")}})
        EXPECT_EQ(CVNMediaItemLocalData::sectionIdentifierFromTitle(title), want) << title.toStdString();

    // The delay's type and its switch follow each other. Choosing a type turns the delay on, and
    // turning it off resets the type to 0. Turning it on again gives the fixed type, so the loop
    // length chosen earlier is not remembered.
    s->setLoopDelayTypeAsEnum(CVNLoopDelayTypeLoopLength);
    EXPECT_TRUE(s->boolValue(QStringLiteral("loopDelayEnabled")));
    s->setLoopDelayEnabled(false);
    EXPECT_EQ(s->loopDelayTypeAsEnum(), 0);
    s->setLoopDelayEnabled(true);
    EXPECT_EQ(s->loopDelayTypeAsEnum(), CVNLoopDelayTypeFixed);

    // Turning the pitch trainer off turns the tempo trainer on, so the loop trainer is not left
    // with neither of its two parts.
    s->setLoopTrainerPitchEnabled(false);
    EXPECT_TRUE(s->boolValue(QStringLiteral("loopTrainerTempoEnabled")));
}

TEST_F(SongRecord, LoopTrainerIncrementsFollowTheFormulaSaveForASingleLoop) {
    struct Case {
        QVariant loops;
        float want;
    };
    // (end − start) / (loops − 1): without a count that is start − end; one loop has no step and stays at 0.
    const std::vector<Case> cases = {{11, 5}, {6, 10}, {1, 0}, {0, -50}, {QVariant(), -50}, {-3, -12.5}};
    QList<QString> uris;
    for (const Case& c : cases) {
        auto s = song();
        s->setLoopTrainerStartTempoAsFloat(-50);
        s->setLoopTrainerEndTempoAsFloat(0);
        // The count is set last, so the step is worked out from the final start and end. With -50
        // to 0 and a count of -3, that is 50 / -4 = -12.5, and a count of 0 gives 50 / -1 = -50.
        s->setLoopTrainerNumLoops(c.loops);
        EXPECT_FLOAT_EQ(s->loopTrainerTempoIncrement(), c.want) << c.loops.toString().toStdString();
        // A single loop would divide 50 by 0. An infinite step would then spread into whatever is
        // computed from it, so the result has to stay finite for every count.
        EXPECT_TRUE(std::isfinite(s->loopTrainerTempoIncrement()));
        // A stale increment, as an older version may have stored it, is recomputed on load.
        s->setPrimitiveValueForKey(7.0f, QStringLiteral("loopTrainerTempoIncrementAsNumber"));
        uris.append(s->objectID().uriRepresentation());
    }
    reopen();
    for (qsizetype i = 0; i < uris.size(); ++i) {
        auto loaded = std::dynamic_pointer_cast<CVNMediaItemLocalData>(
            context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(uris[i])));
        ASSERT_NE(loaded, nullptr);
        EXPECT_FLOAT_EQ(loaded->loopTrainerTempoIncrement(), cases[size_t(i)].want)
            << "loaded with " << cases[size_t(i)].loops.toString().toStdString();
    }
    auto s = song();
    // Six loops with each step repeated twice make 12 repetitions.
    s->setLoopTrainerNumLoopsAsInt(6);
    s->setLoopTrainerRepeatStep(2);
    EXPECT_EQ(s->loopTrainerRepetitions(), 12);
    // A song nobody has set up already has trainer values: a start tempo of -50 and 10 loops.
    auto fresh = song();
    EXPECT_FLOAT_EQ(fresh->loopTrainerStartTempoAsFloat(), -50);
    EXPECT_EQ(fresh->loopTrainerNumLoopsAsInt(), 10);
}

TEST_F(SongRecord, MorphcueFlagsRewriteOnlyTheMirrorsThatDiffer) {
    auto s = song();
    s->setMorphcueChangedParamFlagsAsBits(5);
    auto recorder = std::make_shared<KeyRecorder>();
    const QStringList mirrors = {QStringLiteral("morphcueChangedParamTempo"),
                                 QStringLiteral("morphcueChangedParamPitch"),
                                 QStringLiteral("morphcueChangedParamFilePan")};
    recorder->watch(*s, mirrors);
    // Going from 5 (1 for tempo, 4 for file pan) to 6 (2 for pitch, 4 for file pan) clears tempo
    // and sets pitch. File pan is on in both, so its mirror is not written and its observers hear
    // nothing.
    s->setMorphcueChangedParamFlagsAsBits(6);
    EXPECT_EQ(recorder->seen, (QStringList{mirrors[0], mirrors[1]}));
    recorder->unwatch(*s, mirrors);
    EXPECT_FALSE(s->boolValue(mirrors[0]));
    EXPECT_TRUE(s->boolValue(mirrors[1]));

    s->setMorphcueUserParamFlagsAsBits(1);
    // The mirrors also work the other way: switching the pitch mirror on adds 2 to the flags, so 1
    // becomes 3.
    s->setValueForKey(true, QStringLiteral("morphcueUserParamPitch"));
    EXPECT_EQ(s->morphcueUserParamFlagsAsBits(), 3u);
    EXPECT_TRUE(s->boolValue(QStringLiteral("morphcueUserParamPitch")));
}

TEST_F(SongRecord, SwitchingMorphcueOnRecordsAUsageEvent) {
    // Records what would have been sent as usage statistics. The names and values are added in
    // pairs, so they share their indexes.
    struct Stats : ZOVStats {
        QStringList names;
        QVariantList values;
        void addEventNamed(const QString& name, const QVariant& value) override {
            names.append(name);
            values.append(value);
        }
    };
    auto stats = std::make_shared<Stats>();
    ZOVStats::setShared(stats);
    auto s = song();
    // Setting Morphcue to off comes first and must record nothing, so the single event expected
    // below belongs to switching it on.
    s->setMorphcue(false);
    s->setMorphcue(true);
    // Withdrawn before the checks, because a failing assertion leaves the test at once and would
    // otherwise leave the fake in place for the tests that follow.
    ZOVStats::setShared({});
    EXPECT_EQ(stats->names, QStringList{QStringLiteral("morphcue.enabled")});
    // The value is an empty dictionary, as every usage event's is; a null value went out as such.
    ASSERT_EQ(stats->values.size(), 1);
    EXPECT_EQ(stats->values.at(0).typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(stats->values.at(0).toMap().isEmpty());
    EXPECT_TRUE(s->morphcue());
}

TEST_F(SongRecord, AllTunesWithMarksHoldsSongsWithMarksOrCurrent) {
    std::shared_ptr<CVNMediaPlaylist> marksList;
    auto config = library(&marksList);
    auto s = song();
    s->setConfigData(config);
    auto m = mark(s, 3);
    EXPECT_TRUE(marksList->mediaItems().contains(s));
    // Two conditions keep a song on the list, having marks or being current. Becoming current
    // before the last mark goes means that neither step alone removes it; clearing the current
    // state then leaves no reason to stay.
    s->setIsCurrentItem(true);
    s->removeAudioMarkObject(m);
    EXPECT_TRUE(marksList->mediaItems().contains(s)) << "current songs stay";
    s->setIsCurrentItem(false);
    EXPECT_FALSE(marksList->mediaItems().contains(s));
}

// Inside each report of a song's "audioMark", notes its marks in time order as "index@time(previous,next)".
class MarkOrderProbe : public platform::Object {
public:
    QStringList seen;
    void observeValueForKeyPath(const QString&, platform::Object* object, const platform::KeyValueChange& change,
                                void*) override {
        // A report sent before the change would still show the old marks. Skipping it leaves one
        // entry per change in seen.
        if (change.isPrior)
            return;
        // The cast is valid because this observer is registered on song records alone. The list is
        // a copy, so sorting it does not touch the song.
        auto marks = static_cast<CVNMediaItemLocalData*>(object)->audioMarks();
        // Sorted here by time, so the text does not depend on the order in which the song returns
        // its marks. The index printed for each mark comes from the mark itself and shows whether
        // the song numbered them correctly.
        std::sort(marks.begin(), marks.end(),
                  [](const auto& a, const auto& b) { return a->timeAsInterval() < b->timeAsInterval(); });
        const auto time = [](const std::shared_ptr<CVNAudioMark>& m) {
            return m ? QString::number(m->timeAsInterval()) : QStringLiteral("-");
        };
        QStringList parts;
        // An index that was never assigned shows as "?" and a missing neighbour as "-", so an
        // unfinished update is visible in the text and does not pass as 0.
        for (const auto& m : marks)
            parts.append(QStringLiteral("%1@%2(%3,%4)")
                             .arg(m->sortedIndex().isValid() ? m->sortedIndex().toString() : QStringLiteral("?"),
                                  time(m), time(m->previousAudioMark()), time(m->nextAudioMark())));
        seen.append(parts.join(QLatin1Char(' ')));
    }
};

TEST_F(SongRecord, MarksAreSortedAndLinkedBeforeTheirChangeEnds) {
    auto s = song();
    s->setPlaybackDurationAsInterval(60);
    s->setPlaybackEndTime(60.0);
    // Unlike the fixture's mark(), this sets the time before the mark joins a song. The song must
    // therefore sort it on joining and cannot rely on a later time change to do so.
    const auto unattached = [&](double time) {
        auto m = CVNAudioMark::createInContext(context);
        m->setType(CVNAudioMarkTypePosition);
        m->setTimeAsInterval(time);
        return m;
    };
    auto first = unattached(1), last = unattached(5);
    // Handed over in the wrong order on purpose: the later mark comes first.
    s->addAudioMark({last, first});
    auto probe = std::make_shared<MarkOrderProbe>();
    s->addObserver(probe, QStringLiteral("audioMark"), KeyValueObservingOptionPrior | KeyValueObservingOptionNew,
                   nullptr);
    // The marks at 1 and 5 gain one at 3 between them, which becomes number 2 and the neighbour of
    // both. Removing the first then renumbers 3 and 5 as 1 and 2. The last call adds 0.5 and 9
    // together, at both ends, and must make a single report.
    s->addAudioMarkObject(unattached(3));
    s->removeAudioMarkObject(first);
    s->addAudioMark({unattached(0.5), unattached(9)});
    s->removeObserver(probe.get(), QStringLiteral("audioMark"));
    EXPECT_EQ(probe->seen,
              (QStringList{QStringLiteral("1@1(-,3) 2@3(1,5) 3@5(3,-)"), QStringLiteral("1@3(-,5) 2@5(3,-)"),
                           QStringLiteral("1@0.5(-,3) 2@3(0.5,5) 3@5(3,9) 4@9(5,-)")}))
        << "one report per change, each seeing the finished order";
    EXPECT_EQ(first->previousAudioMark(), nullptr);
    EXPECT_EQ(first->nextAudioMark(), nullptr) << "a removed mark keeps no neighbours";
    EXPECT_TRUE(isNilOrNull(first->valueForKey(QStringLiteral("mediaItemLocalData")))) << "nor its song";
    EXPECT_EQ(s->integerValue(QStringLiteral("audioMarkCount")), 4);
    // Fetched again from the store, which shows that marks added one at a time and in a set are
    // both saved with the song.
    auto loaded = refetch(s);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->audioMarks().size(), 4) << "the marks are stored with their song";
}

// ----- identity

TEST_F(SongRecord, IdentifierChangesPostAroundOneChange) {
    auto& registry = CVNPersistentIDManager::sharedPersistentIDManager();
    // The registry keeps its entries between tests. Clearing the domain makes sure that 9 and 7
    // are free here.
    registry.removeAllPersistentIDsInDomain(CVNMediaItemLocalData::kPersistentIDDomain);
    auto s = song();
    QList<bool> priors;
    QList<QVariantMap> infos;
    auto token = NotificationCenter::defaultCenter().addObserver(
        CVNMediaItemLocalDataPersistentIDChangeNotification, s, nullptr, [&](const Notification& n) {
            priors.append(n.userInfo.value(QStringLiteral("notificationIsPrior")).toBool());
            infos.append(n.userInfo);
        });
    s->setPersistentID(9);
    EXPECT_TRUE(priors.isEmpty()) << "a first identifier is not announced";
    // Zero is no identifier, so the call is ignored and 9 stays. It must not be announced either,
    // as the list of exactly two reports further down confirms.
    s->setPersistentID(0);
    EXPECT_EQ(s->persistentID().toLongLong(), 9);
    // Enters 9 in the registry. Without this, the last check, that 9 is released once the song has
    // moved to 7, would pass without showing anything.
    registry.getUniquePersitentIDForSuggestedPersistentID(9, CVNMediaItemLocalData::kPersistentIDDomain);
    s->setPersistentID(7);
    // One change gives two notifications, the first marked as prior and the second not, in that
    // order.
    EXPECT_EQ(priors, (QList<bool>{true, false}));
    // The user info speaks the keys of the platform's change reports.
    KeyValueChange change;
    change.oldValue = qint64(9);
    change.newValue = qint64(7);
    change.isPrior = true;
    QVariantMap report = change.toMap();
    // The notification carries no kind, so that key is taken out before the two sets of keys are
    // compared. Both are maps sorted by key, so their order agrees.
    report.remove(QStringLiteral("kind"));
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0].keys(), report.keys());
    EXPECT_EQ(infos[0].value(QStringLiteral("old")).toLongLong(), 9);
    EXPECT_EQ(infos[0].value(QStringLiteral("new")).toLongLong(), 7);
    EXPECT_EQ(infos[1].value(QStringLiteral("notificationIsPrior")), QVariant(false));
    EXPECT_FALSE(registry.persistentIDInUse(9, CVNMediaItemLocalData::kPersistentIDDomain));
    // The callback holds references to the local lists, so it must be removed before they go out
    // of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
}

// Stands in for the lookup of songs by library identifier. The lock is recursive, so code that
// already holds it on the same thread can take it again. An identifier not in the table gives a
// null pointer.
struct FakeStoreLookup : CVNMediaStoreLookup {
    std::recursive_mutex lock;
    QHash<qint64, std::shared_ptr<CVNMediaItemLocalData>> songs;
    std::recursive_mutex& mpMediaLibraryLock() override { return lock; }
    std::shared_ptr<CVNMediaItemLocalData> mediaItemLocalDataCachedForPersistentID(const QVariant& pid) override {
        return songs.value(pid.toLongLong());
    }
};

TEST_F(SongRecord, AdoptingALibraryIdentifier) {
    auto& registry = CVNPersistentIDManager::sharedPersistentIDManager();
    const QString domain = CVNMediaItemLocalData::kPersistentIDDomain;
    auto lookup = std::make_shared<FakeStoreLookup>();
    CVNMediaStoreLookup::setShared(lookup);
    const QUrl asset(QStringLiteral("ipod-library://item/item.mp3?id=42"));
    // States who holds identifier 42, whether the song itself already has it, and what must
    // follow: whether the call reports a change, whether the song ends with 42 and whether the
    // holder had to give it up.
    struct Case {
        const char* what;
        int holderType; // -1: nobody holds 42
        bool songHasID;
        bool wantChanged, wantForty2, wantHolderMoved;
    };
    const std::vector<Case> cases = {
        {"free identifier is taken", -1, false, true, true, false},
        {"an imported file's record moves aside", CVNMildTypeImportedFile, false, true, true, true},
        {"another library record keeps it", CVNMildTypeMusicLibrary, false, true, false, false},
        {"the same identifier stays", -1, true, false, true, false},
    };
    for (const Case& c : cases) {
        // Every case starts with nobody holding 42, in the registry as well as in the lookup, or
        // the holder of the case before would decide the result.
        registry.removeAllPersistentIDsInDomain(domain);
        lookup->songs.clear();
        std::shared_ptr<CVNMediaItemLocalData> holder;
        if (c.holderType >= 0) {
            holder = song();
            holder->setMildTypeAsEnum(c.holderType);
            // The holder takes 42 through the registry, so the number is marked as in use and not
            // just stored in the record. The result is dereferenced without a check, which needs
            // the registry to return a value here.
            holder->setPersistentID(*registry.getUniquePersitentIDForSuggestedPersistentID(42, domain));
            lookup->songs.insert(42, holder);
        }
        auto s = song();
        s->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
        if (c.songHasID)
            s->setPersistentID(*registry.getUniquePersitentIDForSuggestedPersistentID(42, domain));
        // The returned flag speaks of the identifier and not of the URL. It is false if the song
        // already had 42, although the asset URL was new to it. It is true if another library
        // record keeps 42, because the song then gets a different identifier, which may not be 0.
        EXPECT_EQ(s->updatePersistentIDFromLibraryIdentifier(42, asset), c.wantChanged) << c.what;
        EXPECT_EQ(s->persistentID().toLongLong() == 42, c.wantForty2) << c.what;
        EXPECT_NE(s->integerValue(QStringLiteral("persistentID")), 0) << c.what;
        EXPECT_EQ(s->assetURLasURL(), asset) << c.what;
        if (holder) {
            EXPECT_EQ(holder->persistentID().toLongLong() != 42, c.wantHolderMoved) << c.what;
        }
    }
    CVNMediaStoreLookup::setShared({});
}

// ----- dictionary form and export names

TEST_F(SongRecord, DictionaryFormRoundTripsThroughJson) {
    auto s = song();
    s->setTitle(QStringLiteral("Song"));
    s->setArtist(QStringLiteral("Band"));
    s->setValueForKey(120.0, QStringLiteral("bpm"));
    s->setPlaybackDurationAsInterval(200);
    s->setPlaybackEndTime(200.0);
    s->setLoopPositionBTimeInterval(30);
    s->setLoopPositionATimeInterval(10);
    s->setTempoAsFloat(-20);
    mark(s, 5);
    mark(s, 50);
    // Passing through JSON first shows that the dictionary holds nothing JSON cannot carry and
    // that the restore accepts the types that come back from it.
    const QVariantMap d = jsonRoundTrip(s->asDictionary());
    // The identifier is exported as text under a key of its own and not as a number. Text keeps
    // all the digits of a 64-bit integer, while a double is exact only up to 2^53. A song without
    // an identifier writes "0".
    EXPECT_EQ(d.value(QStringLiteral("persistentIDAsString")).toString(), QStringLiteral("0"));
    EXPECT_FALSE(d.contains(QStringLiteral("persistentID")));
    EXPECT_EQ(d.value(QStringLiteral("audioMarks")).toList().size(), 2);
    EXPECT_TRUE(d.contains(QStringLiteral("lineEQ")));

    auto t = song();
    // The target gets its duration and end before the restore, so the loop from 10 to 30 has room
    // when it is applied.
    t->setPlaybackDurationAsInterval(200);
    t->setPlaybackEndTime(200.0);
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kCVNMediaItemLocalDataUpdatedNotification, t, nullptr,
                                                                 [&](const Notification&) { ++posted; });
    t->updateWithDictionary(d);
    t->updateWithDictionary(d); // the same marks again: found, not doubled
    NotificationCenter::defaultCenter().removeObserver(token);
    // One notification for each restore, however many keys it changed.
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(t->stored(QStringLiteral("title")).toString(), QStringLiteral("Song"));
    // The song has no album, so the derived title is the artist alone. It is worked out again
    // during the restore, after the artist arrives.
    EXPECT_EQ(t->stored(QStringLiteral("albumArtistTitle")).toString(), QStringLiteral("Band"));
    EXPECT_DOUBLE_EQ(t->doubleValue(QStringLiteral("bpm")), 120);
    EXPECT_DOUBLE_EQ(t->loopPositionATimeInterval(), 10);
    EXPECT_DOUBLE_EQ(t->loopPositionBTimeInterval(), 30);
    EXPECT_FLOAT_EQ(t->tempoAsFloat(), -20);
    EXPECT_EQ(t->audioMarks().size(), 2);
    EXPECT_EQ(t->integerValue(QStringLiteral("audioMarkCount")), 2);
}

TEST_F(SongRecord, DictionaryValuesOfTheWrongTypeSkipOnlyTheirKey) {
    auto s = song();
    s->setTitle(QStringLiteral("Kept"));
    s->setValueForKey(90.0, QStringLiteral("bpm"));
    s->setPlaybackDurationAsInterval(180);
    s->setPlaybackEndTime(180.0);
    // These values are put in first because the restore has to leave them alone. Absent ones would
    // not show whether a bad value was skipped or had cleared them.
    s->playbackEQ()->setValueForKey(QStringLiteral("Rock"), QStringLiteral("presetBasis"));
    const QDateTime added = s->stored(QStringLiteral("dateAdded")).toDateTime();
    std::shared_ptr<CVNMediaPlaylist> marksList;
    s->setConfigData(library(&marksList));
    // Once the song is ready to play, its duration of 180 counts as measured. That is why the
    // valid 100 in the dictionary is not taken over.
    s->setImportStatus(CVNImportStatusReadyToPlay);
    QVariantMap d;
    d.insert(QStringLiteral("dateAdded"), QStringLiteral("yesterday"));
    d.insert(QStringLiteral("title"), QStringLiteral(""));
    d.insert(QStringLiteral("artist"), 12);
    d.insert(QStringLiteral("trackNumber"), QStringLiteral("three"));
    d.insert(QStringLiteral("audioMarks"), QStringLiteral("none"));
    d.insert(QStringLiteral("equalizerPresetBasis"), QStringLiteral(""));
    d.insert(QStringLiteral("playbackDuration"), 100.0);
    // The notes are valid and stand among the damaged keys. Their arrival shows that a bad value
    // costs just its own key and does not stop the restore.
    d.insert(QStringLiteral("notes"), QStringLiteral("practise slowly"));
    d.insert(QStringLiteral("lyrics"), QVariantList{1, 2});
    d.insert(QStringLiteral("morphcueParams"), 5);
    d.insert(QStringLiteral("loopPositionA"), std::nan(""));
    d.insert(QStringLiteral("bpm"), 1e308);
    s->updateWithDictionary(d);
    EXPECT_EQ(s->stored(QStringLiteral("dateAdded")).toDateTime(), added);
    EXPECT_EQ(s->stored(QStringLiteral("title")).toString(), QStringLiteral("Kept"));
    EXPECT_FALSE(s->has(QStringLiteral("artist")));
    EXPECT_FALSE(s->has(QStringLiteral("trackNumber")));
    EXPECT_EQ(s->playbackEQ()->primitiveValueForKey(QStringLiteral("presetBasis")).toString(), QStringLiteral("Rock"));
    EXPECT_DOUBLE_EQ(s->playbackDurationAsInterval(), 180) << "a measured duration stays";
    EXPECT_EQ(s->stored(QStringLiteral("notes")).toString(), QStringLiteral("practise slowly"));
    EXPECT_FALSE(s->has(QStringLiteral("lyrics")));
    EXPECT_FALSE(s->has(QStringLiteral("loopPositionA")));
    EXPECT_DOUBLE_EQ(s->doubleValue(QStringLiteral("bpm")), 1e308) << "large but finite numbers are numbers";
    // 1e300 is a finite number, but no date lies that far away, so the date keeps its value.
    s->updateWithDictionary(QVariantMap{{QStringLiteral("dateAdded"), 1e300}});
    EXPECT_EQ(s->stored(QStringLiteral("dateAdded")).toDateTime(), added);

    // A null is not a value of the wrong type: it clears the key, so the 1e308 stored above is
    // gone afterwards.
    QVariantMap nullBpm{{QStringLiteral("bpm"), QVariant::fromValue(nullptr)}};
    s->updateWithDictionary(jsonRoundTrip(nullBpm));
    EXPECT_FALSE(s->has(QStringLiteral("bpm")));
}

// Settings files and backups come from outside: tempo, pitch, pan and the Morphcue and mark parameters refuse
// NaN and infinities (keeping what they held) and are clamped to the widest range a player offers.
TEST_F(SongRecord, ParameterValuesFromADictionaryRefuseNonFiniteNumbersAndAreClamped) {
    // The standard library's own NaN and infinity are used, because JSON has no way to write
    // either.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QString key;
        double value;
        float expected; // what the song's parameter then holds, from 7 (tempo, pitch) or 0.5 (pan)
    };
    const Case cases[] = {
        {"a NaN tempo", QStringLiteral("tempo"), nan, 7},
        {"an infinite tempo", QStringLiteral("tempo"), inf, 7},
        {"a tempo beyond the range", QStringLiteral("tempo"), 1e9, 300},
        {"a tempo below it", QStringLiteral("tempo"), -500, -95},
        {"a tempo in range", QStringLiteral("tempo"), 25, 25},
        {"a NaN pitch", QStringLiteral("pitch"), nan, 7},
        {"a pitch beyond the range", QStringLiteral("pitch"), -100, -12.9f},
        {"an infinite pan", QStringLiteral("audioFilePan"), -inf, 0.5f},
        {"a pan beyond the range", QStringLiteral("audioFilePan"), 5, 1},
    };
    for (const Case& c : cases) {
        // A fresh song per case, with values that no limit would produce. A result of 7 or 0.5 can
        // then mean only that the new value was refused, while 300, -95, -12.9 and 1 are limits.
        auto s = song();
        s->setTempoAsFloat(7);
        s->playbackParams()->setPitchAsFloat(7);
        s->playbackParams()->setFilePanAsFloat(0.5f);
        s->updateWithDictionary(QVariantMap{{c.key, c.value}});
        const auto p = s->playbackParams();
        const float got = c.key == QLatin1String("tempo")   ? p->tempoAsFloat()
                          : c.key == QLatin1String("pitch") ? p->pitchAsFloat()
                                                            : p->filePanAsFloat();
        EXPECT_FLOAT_EQ(got, c.expected) << c.what;
        // The tempo is checked in every case, so a bad pitch or pan must not disturb it either.
        EXPECT_TRUE(std::isfinite(p->tempoAsFloat())) << c.what;
    }

    // The Morphcue set and a mark's changes: the same checks, a change (by the mark's flags) within the whole
    // span either way.
    auto s = song();
    s->updateWithDictionary(
        QVariantMap{{QStringLiteral("morphcueParams"), QVariantMap{{QStringLiteral("tempo"), nan},
                                                                   {QStringLiteral("tempoNoRounding"), nan},
                                                                   {QStringLiteral("pitch"), 40.0},
                                                                   {QStringLiteral("pitchNoRounding"), 40.0},
                                                                   {QStringLiteral("filePan"), 3.0},
                                                                   {QStringLiteral("fileGain"), -inf},
                                                                   {QStringLiteral("fileGainDb"), -inf},
                                                                   {QStringLiteral("lineGain"), 1e6},
                                                                   {QStringLiteral("lineGainDb"), 1e6}}},
                    {QStringLiteral("audioMarks"),
                     QVariantList{QVariantMap{{QStringLiteral("time"), 4.0},
                                              {QStringLiteral("changeIncremental"), qint64(CVNPlaybackParamFlagTempo)},
                                              {QStringLiteral("changePlaybackParams"),
                                               QVariantMap{{QStringLiteral("tempo"), -350.0},
                                                           {QStringLiteral("tempoNoRounding"), -350.0},
                                                           {QStringLiteral("pitch"), inf},
                                                           {QStringLiteral("pitchNoRounding"), inf},
                                                           {QStringLiteral("filePan"), -1.5}}}}}}});
    const auto morph = s->morphcueParams();
    // Ends the test if there is no Morphcue set, since the lines below go through the pointer. The
    // pitch of 40 in the dictionary is cut to 12.9, the same limit as for the song itself, and a
    // pan of 3 to 1.
    ASSERT_TRUE(morph);
    EXPECT_TRUE(std::isfinite(morph->tempoAsFloat()));
    EXPECT_FLOAT_EQ(morph->pitchAsFloat(), 12.9f);
    EXPECT_FLOAT_EQ(morph->filePanAsFloat(), 1);
    EXPECT_TRUE(std::isfinite(morph->fileGainDbAsFloat()));
    EXPECT_FLOAT_EQ(morph->lineGainAsFloat(), float(CVNPlaybackParams::kMaximumGain));
    ASSERT_EQ(s->audioMarks().size(), 1);
    // The mark's flags name tempo as the only incremental value. Its -350 is therefore a distance
    // and stays, although an absolute tempo stops at -95. The pan of -1.5 is absolute and is cut
    // to -1.
    const auto change = s->audioMarks().first()->changePlaybackParams();
    ASSERT_TRUE(change);
    EXPECT_FLOAT_EQ(change->tempoAsFloat(), -350) << "an incremental tempo change spans the whole range";
    EXPECT_TRUE(std::isfinite(change->pitchAsFloat()));
    EXPECT_FLOAT_EQ(change->filePanAsFloat(), -1) << "an absolute pan stays within -1 to 1";
}

// Every stored attribute of a song and of its playback parameter set, each away from its default, comes back
// through the dictionary form, or is one of those a backup deliberately leaves out (identity, file and import
// state, values the store derives). A new attribute fails here until it is carried or named.
TEST_F(SongRecord, ASongsEverySettingRoundTripsThroughItsDictionaryFieldByField) {
    // Attributes listed here are skipped by the comparison below. Adding a name is a decision that
    // a backup may lose that value, so it belongs under one of the reasons given.
    const QSet<QString> notCarried = {
        // identity and origin: the restore matches songs by them, it does not write them
        QStringLiteral("persistentID"),
        QStringLiteral("assetURL"),
        QStringLiteral("mildType"),
        QStringLiteral("sectionIdentifier"),
        QStringLiteral("albumTitleSectionId"),
        QStringLiteral("artistSectionId"),
        QStringLiteral("albumArtistTitle"),
        // this machine's files and import state
        QStringLiteral("cachedAudioDataURL"),
        QStringLiteral("cachedAudioDataFileSize"),
        QStringLiteral("importStatusNumber"),
        QStringLiteral("importProgress"),
        // when and where it was last played, which a restore sets to now
        QStringLiteral("lastAccessedDate"),
        QStringLiteral("lastAccessedDay"),
        QStringLiteral("lastPlayedPosition"),
        QStringLiteral("isCurrentItemAsNumber"),
        // derived: counted from the marks, drawn from the lyrics text
        QStringLiteral("audioMarkCount"),
        QStringLiteral("lyricsAttributedString"),
        // the mirrors of the two flag sets, which are carried
        QStringLiteral("morphcueUserParamTempo"),
        QStringLiteral("morphcueUserParamPitch"),
        QStringLiteral("morphcueUserParamFilePan"),
        QStringLiteral("morphcueUserParamFileGain"),
        QStringLiteral("morphcueUserParamLinePan"),
        QStringLiteral("morphcueUserParamLineGain"),
        QStringLiteral("morphcueChangedParamTempo"),
        QStringLiteral("morphcueChangedParamPitch"),
        QStringLiteral("morphcueChangedParamFilePan"),
        QStringLiteral("morphcueChangedParamFileGain"),
        QStringLiteral("morphcueChangedParamLinePan"),
        QStringLiteral("morphcueChangedParamLineGain"),
        // the date a song was added is the store's own
        QStringLiteral("dateAdded"),
    };
    auto s = song();
    // Each value must differ from its default, or a restore that ignored the key would still
    // compare as equal. The two flag sets are chosen apart, 1 | 4 | 32 = 37 and 2 | 16 = 18, so
    // swapping them would show.
    const QList<std::pair<QString, QVariant>> values = {
        {QStringLiteral("title"), QStringLiteral("Étude")},
        {QStringLiteral("albumTitle"), QStringLiteral("Book 2")},
        {QStringLiteral("artist"), QStringLiteral("Trio")},
        {QStringLiteral("trackNumber"), qint64(7)},
        {QStringLiteral("bpm"), 96.5},
        {QStringLiteral("playbackDuration"), 240.0},
        {QStringLiteral("playbackEndTime"), 200.0},
        {QStringLiteral("playbackStartTime"), 12.0},
        {QStringLiteral("loopPositionB"), 90.0},
        {QStringLiteral("loopPositionA"), 30.0},
        {QStringLiteral("loopEnabled"), true},
        {QStringLiteral("loopType"), qint64(1)},
        {QStringLiteral("loopDelayEnabled"), true},
        {QStringLiteral("loopDelayType"), qint64(2)},
        {QStringLiteral("loopTrainerTempoEnabled"), true},
        {QStringLiteral("loopTrainerPitchEnabled"), true},
        {QStringLiteral("loopTrainerStartTempo"), -30.0f},
        {QStringLiteral("loopTrainerEndTempo"), -5.0f},
        {QStringLiteral("loopTrainerStartPitch"), -2.0f},
        {QStringLiteral("loopTrainerEndPitch"), 1.0f},
        {QStringLiteral("loopTrainerNumLoops"), qint64(6)},
        {QStringLiteral("loopTrainerRepeatStepAsNumber"), qint64(3)},
        {QStringLiteral("loopTrainerEndAction"), qint64(2)},
        {QStringLiteral("morphcueEnabled"), true},
        {QStringLiteral("morphcueUserParamFlags"), qint64(1 | 4 | 32)},
        {QStringLiteral("morphcueChangedParamFlags"), qint64(2 | 16)},
        {QStringLiteral("lyrics"), QStringLiteral("la la")},
        {QStringLiteral("lyricsUserEdited"), true},
        {QStringLiteral("notes"), QStringLiteral("slow down at bar 12")},
    };
    // Written in the order of the list, which matters because the setters clamp and derive: the
    // duration comes before the end, the end before the start, and loop B before loop A.
    for (const auto& [key, value] : values)
        s->setValueForKey(value, key);
    // What the store derives from the trainer's values is read back, not chosen.
    const QStringList derived = {QStringLiteral("loopTrainerTempoIncrementAsNumber"),
                                 QStringLiteral("loopTrainerPitchIncrement"),
                                 QStringLiteral("loopTrainerRepetitionsAsNumber")};
    const auto params = s->playbackParams();
    ASSERT_TRUE(params);
    const QList<std::pair<QString, QVariant>> paramValues = {
        {QStringLiteral("tempo"), -12.0f},           {QStringLiteral("pitch"), 3.0f},
        {QStringLiteral("fileGainDb"), -6.0f},       {QStringLiteral("filePan"), -0.25f},
        {QStringLiteral("filePanMode"), qint64(2)},  {QStringLiteral("fileMono"), true},
        {QStringLiteral("lineGainDb"), 4.0f},        {QStringLiteral("linePan"), 0.75f},
        {QStringLiteral("linePanMode"), qint64(3)},  {QStringLiteral("lineMono"), true},
        {QStringLiteral("fileCCCState"), qint64(1)}, {QStringLiteral("fileCCCFreq"), 220.0f},
        {QStringLiteral("fileCCCOctaves"), 2.0f},
    };
    for (const auto& [key, value] : paramValues)
        params->setValueForKey(value, key);

    const QVariantMap d = jsonRoundTrip(s->asDictionary());
    auto t = song();
    t->updateWithDictionary(d);
    QStringList checked;
    // Goes through the attributes of the entity and not through the list of values, so an
    // attribute without a test value fails the has() check. The derived ones are exempt from that
    // check but are still compared.
    for (const QString& key : s->entity().attributeNames()) {
        const auto* attribute = s->entity().attribute(key);
        if (attribute->isTransient() || notCarried.contains(key))
            continue;
        checked.append(key);
        EXPECT_TRUE(s->has(key) || derived.contains(key)) << key.toStdString() << " was left at its default";
        EXPECT_EQ(t->stored(key), s->stored(key)) << key.toStdString();
    }
    // The reverse check: each key given a value above must be an attribute that was compared or
    // left out on purpose. A misspelt key would otherwise test nothing and go unnoticed.
    for (const auto& [key, value] : values)
        EXPECT_TRUE(checked.contains(key) || notCarried.contains(key)) << key.toStdString();
    // The playback parameters have no exceptions: all stored attributes must come back.
    for (const QString& key : params->entity().attributeNames()) {
        if (params->entity().attribute(key)->isTransient())
            continue;
        EXPECT_EQ(t->playbackParams()->stored(key), params->stored(key)) << "playback " << key.toStdString();
    }

    // A dictionary of an older release, without the further keys, changes none of those settings.
    QVariantMap older = d;
    // Taking out the nested set leaves the tempo at the top level of the dictionary. So -12 still
    // arrives, while the line pan, which the target set to 0.5, has nothing to overwrite it.
    older.remove(QStringLiteral("playbackParams"));
    for (const QString& key : {QStringLiteral("loopEnabled"), QStringLiteral("loopTrainerStartTempo"),
                               QStringLiteral("loopTrainerNumLoops"), QStringLiteral("morphcueUserParamFlags")})
        older.remove(key);
    auto u = song();
    // Set to the opposite of the exporting song's value, so a restore that filled in the missing
    // key from anywhere would be noticed.
    u->setValueForKey(false, QStringLiteral("loopEnabled"));
    u->setValueForKey(qint64(4), QStringLiteral("loopTrainerNumLoops"));
    u->playbackParams()->setValueForKey(0.5f, QStringLiteral("linePan"));
    u->updateWithDictionary(older);
    EXPECT_EQ(u->stored(QStringLiteral("loopEnabled")), QVariant(false));
    EXPECT_EQ(u->stored(QStringLiteral("loopTrainerNumLoops")).toLongLong(), 4);
    EXPECT_FLOAT_EQ(u->playbackParams()->linePanAsFloat(), 0.5f);
    EXPECT_FLOAT_EQ(u->tempoAsFloat(), -12) << "the first form's keys still apply";
}

TEST_F(SongRecord, ExportFileNamesDescribeTheProcessing) {
    const QDate day(2015, 3, 2);
    auto s = song();
    EXPECT_TRUE(s->fileNameForExport(false, false, true, 0, false, day).isNull()) << "no title, no name";
    s->setTitle(QStringLiteral("AC/DC song"));
    // The slash cannot stand in a file name and becomes a colon. No processing has been set up, so
    // the flags add nothing and only the date is appended. The fifth argument decides about the
    // date, as the next call shows by leaving it out.
    EXPECT_EQ(s->fileNameForExport(true, true, true, 0, true, day), QStringLiteral("AC:DC song 2015-03-02"));
    EXPECT_EQ(s->fileNameForExport(false, false, true, 0, false, day), QStringLiteral("AC:DC song"));

    s->playbackEQ()->setValueForKey(false, QStringLiteral("bypass"));
    EXPECT_EQ(s->fileNameForExport(false, false, false, 0, false, day), QStringLiteral("AC:DC song"))
        << "an equalizer without filters adds nothing";

    s->setTempoAsFloat(-20);
    // The expected name is put together from the same functions that supply the tempo and quality
    // texts, so a change of their wording does not break this test. The whole name then goes
    // through the formatter, which replaces characters such as the slash in the title.
    const QString tempo = CVNPlaybackParams::stringFromTempo(-20, false, 0, 1);
    const QString quality = CVNConfigData::localizedStringForAudioPlayerQuality(1);
    EXPECT_EQ(s->fileNameForExport(false, false, true, 1, true, day),
              CVNFileNameFormatter::validFileNameFromString(QStringLiteral("AC/DC song - Velloraed ") + tempo +
                                                            QLatin1Char(' ') + quality +
                                                            QStringLiteral(" 2015-03-02")));
    s->setPitchAsFloat(2);
    s->setMorphcue(true);
    // The second argument, which had no effect on the unprocessed song above, now adds "Loop".
    // Morphcue is named, while the tempo of -20 and the pitch of 2 do not appear.
    EXPECT_EQ(s->fileNameForExport(false, true, false, 0, false, day),
              QStringLiteral("AC:DC song - Velloraed Morphcue Loop"));
}

} // namespace

namespace {

TEST_F(SongRecord, SummariesAreMadeFromSongRecordsOnly) {
    auto a = song();
    a->setTitle(QStringLiteral("One"));
    a->setAlbumTitle(QStringLiteral("Album"));
    a->setArtist(QStringLiteral("Band"));
    a->setPersistentID(11);
    auto b = song();
    b->setTitle(QStringLiteral("Two"));
    // A plain object stands between the two songs. It must be left out without leaving a gap, so
    // the second song becomes summary 1.
    const QList<ObjectPtr> mixed = {a, std::make_shared<Object>(), b};
    const auto summaries = mediaItemSummaryArrayFromMediaItemLocalDataArray(mixed);
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries[0]->title(), QStringLiteral("One"));
    EXPECT_EQ(summaries[0]->albumArtistTitleString(), QStringLiteral("Album - Band"));
    EXPECT_EQ(summaries[0]->persistentID(), std::optional<qint64>(11));
    EXPECT_EQ(summaries[1]->title(), QStringLiteral("Two"));
    // A song without an identifier gives an empty optional and not 0, so callers can tell the two
    // apart.
    EXPECT_FALSE(summaries[1]->persistentID().has_value());
    // The same list passed to the variant for media library items gives nothing, because it
    // contains none.
    EXPECT_TRUE(mediaItemSummaryArrayFromMPMediaItemArray(mixed).isEmpty());
}

} // namespace

namespace {

// Makes a one-byte file, creating its folder if needed and overwriting a file that is already
// there. The function returns void because ASSERT_TRUE requires it. A failed assertion leaves just
// this function, and the calling test goes on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST_F(SongRecord, FilesMoveIntoTheOfflineFolderOnceAndAnalysisFollowsTheMarker) {
    const QString offline = CVNFileManager::sharedCVNFileManager().offlineDataURL().toLocalFile();
    // The temporary directory deletes itself at the end of the test. The files put in the offline
    // folder are not covered by it.
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath(QStringLiteral("take.m4a"));
    touch(source);
    touch(offline + QStringLiteral("/take.m4a")); // the name is taken
    auto s = song();
    s->setCachedAudioDataURLAsPath(source);
    ASSERT_TRUE(s->allowShowInFinder());

    // The name is taken in the offline folder, so the file must arrive there under another one. It
    // is moved and not copied: the source is gone, and the record's path points to the new place.
    ASSERT_TRUE(s->fixFileLocationForMildType());
    const QString moved = s->cachedAudioDataURLAsPath();
    EXPECT_NE(QFileInfo(moved).fileName(), QStringLiteral("take.m4a"));
    EXPECT_EQ(QDir::cleanPath(QFileInfo(moved).absolutePath()), QDir::cleanPath(offline));
    EXPECT_TRUE(QFileInfo::exists(moved));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_FALSE(s->allowShowInFinder());
    // The path shown to the user is not the real one. It keeps the file name and replaces the
    // offline folder with the application's own path.
    EXPECT_EQ(s->customerVisibleURL().toLocalFile(),
              QStringLiteral("/Applications/Vellora.app/") + QFileInfo(moved).fileName());

    auto t = song();
    t->setCachedAudioDataURLAsPath(offline + QStringLiteral("/take.m4a"));
    EXPECT_FALSE(t->fixFileLocationForMildType()) << "already in place";

    // An empty URL counts as analysed, as there is nothing left to do for it.
    EXPECT_TRUE(CVNMediaItemLocalData::analysisDidCompleteForAudioDataURL({}));
    EXPECT_FALSE(s->analysisDidComplete());
    // The analysis is complete when the waveform file exists and the marker for writing does not.
    // Creating both first shows that the data file alone is not enough; removing the marker
    // completes it.
    touch(s->waveformDataURL().toLocalFile());
    touch(s->waveformWritingURL().toLocalFile());
    EXPECT_FALSE(s->analysisDidComplete()) << "still being written";
    QFile::remove(s->waveformWritingURL().toLocalFile());
    EXPECT_TRUE(s->analysisDidComplete());
    s->waveformDeleteFiles();
    EXPECT_FALSE(QFileInfo::exists(s->waveformDataURL().toLocalFile()));
}

TEST_F(SongRecord, AMoveOntoATakenLongestNameGetsADuplicateThatFits) {
    // The longest name the file system takes, already taken where the song goes: the duplicate's name is
    // shortened to fit instead of the move failing.
    QTemporaryDir elsewhere;
    // 251 letters and ".m4a" make 255 bytes, so there is no room to append anything that would
    // make the name unique.
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".m4a");
    const QString source = elsewhere.filePath(name);
    touch(source);
    auto s = song();
    s->setCachedAudioDataURLAsPath(source);
    // Asks the file manager where the song would go and does not build the path here, because the
    // folder depends on the song's type. Occupying exactly that path is what forces a duplicate.
    const QString taken = CVNFileManager::sharedCVNFileManager()
                              .outputURLFromAssetURL(QUrl::fromLocalFile(source),
                                                     CVNMediaItemLocalData::shouldBackupAssetForMildType(
                                                         s->mildTypeAsEnum()))
                              .toLocalFile();
    ASSERT_FALSE(taken.isEmpty());
    touch(taken);
    EXPECT_TRUE(s->fixFileLocationForMildType());
    const QString moved = s->cachedAudioDataURLAsPath();
    EXPECT_NE(moved, taken);
    // The limit is counted in UTF-8 bytes and not in characters, so a name with accents can reach
    // it sooner.
    EXPECT_LE(QFileInfo(moved).fileName().toUtf8().size(), 255);
    EXPECT_TRUE(moved.endsWith(QStringLiteral(".m4a"))) << moved.toStdString();
    EXPECT_TRUE(QFileInfo::exists(moved));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(QFileInfo::exists(taken));
    // Both files lie outside the temporary directory and are not removed with it. Left behind,
    // they would occupy names in a folder that other tests use.
    QFile::remove(taken);
    QFile::remove(moved);
}

TEST_F(SongRecord, OneObservationCoversTheListKeysAndDeletionReleasesTheIdentifier) {
    auto s = song();
    auto recorder = std::make_shared<KeyRecorder>();
    // Observing this one key replaces observing each attribute a list shows. Setting the title
    // also rewrites the section, yet the two sets below give two reports in all.
    recorder->watch(*s, {QStringLiteral("uiKVOs")});
    s->setTitle(QStringLiteral("New"));
    s->setValueForKey(QStringLiteral("note"), QStringLiteral("notes"));
    recorder->unwatch(*s, {QStringLiteral("uiKVOs")});
    EXPECT_EQ(recorder->seen.size(), 2);

    auto& registry = CVNPersistentIDManager::sharedPersistentIDManager();
    // Gives the song an identifier that is entered in the registry, so that there is something to
    // release.
    s->getUniquePersistentID();
    const QVariant pid = s->persistentID();
    ASSERT_TRUE(registry.persistentIDInUse(pid, CVNMediaItemLocalData::kPersistentIDDomain));
    context->deleteObject(s);
    // The release is checked after the deletion has been saved. By then the identifier must be
    // free for another song.
    save();
    EXPECT_FALSE(registry.persistentIDInUse(pid, CVNMediaItemLocalData::kPersistentIDDomain));
}

} // namespace

namespace {

TEST_F(SongRecord, DerivedKeysAreAnnouncedInsideThePairOfTheKeySet) {
    struct Case {
        std::function<void(CVNMediaItemLocalData&)> change;
        QStringList keys;
    };
    // In each row the first key is the one being set and the second is the one derived from it.
    // The check below relies on that order.
    const std::vector<Case> cases = {
        {[](auto& s) { s.setLoopTrainerNumLoopsAsInt(5); },
         {QStringLiteral("loopTrainerNumLoops"), QStringLiteral("loopTrainerTempoIncrementAsNumber")}},
        {[](auto& s) { s.setLoopDelayEnabled(true); },
         {QStringLiteral("loopDelayEnabled"), QStringLiteral("loopDelayType")}},
        {[](auto& s) { s.setTitle(QStringLiteral("Zed")); },
         {QStringLiteral("title"), QStringLiteral("sectionIdentifier")}},
    };
    for (const Case& c : cases) {
        auto s = song();
        // Gives the trainer a known start tempo, so the step has something to be worked out from
        // when the number of loops changes.
        s->setLoopTrainerStartTempoAsFloat(-50);
        auto recorder = std::make_shared<KeyRecorder>();
        // Asking for prior reports gives two for each change. The recorder marks the one sent
        // before the change with "will".
        for (const QString& key : c.keys)
            s->addObserver(recorder, key, KeyValueObservingOptionPrior, nullptr);
        c.change(*s);
        recorder->unwatch(*s, c.keys);
        const QString outer = c.keys[0], inner = c.keys[1];
        // For the title this reads: will title, will sectionIdentifier, sectionIdentifier, title.
        // The derived key changes within the pair of the key that was set, so an observer told
        // that the title has changed already finds the matching section.
        EXPECT_EQ(recorder->seen,
                  (QStringList{QStringLiteral("will ") + outer, QStringLiteral("will ") + inner, inner, outer}))
            << outer.toStdString();
    }
}

} // namespace
