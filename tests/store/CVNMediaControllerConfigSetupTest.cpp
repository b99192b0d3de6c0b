/*
 * Checks what the media controller writes into the config record when a store opens: the fixed
 * playlist tree, default settings and audio mark label presets. Most tests open a store, alter the
 * record, reopen and read it again, because this set-up runs at start. Flags on the record, one
 * per defaults version and one for the presets, tell which steps a store has already had, and
 * clearing a flag makes its step run again. After a reopen the record is fetched anew from the new
 * controller.
 */
#include "StoreFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>

namespace {

// Joins both texts, as in "Verse/V", so that one list comparison covers labels, short labels and
// order.
QStringList presetLabels(const CVNConfigData& record) {
    QStringList out;
    for (const auto& label : record.audioMarkLabels())
        out.append(label->label() + QLatin1Char('/') + label->shortLabel());
    return out;
}

} // namespace

using ConfigSetup = StoreFixture;

TEST_F(ConfigSetup, ANewStoreHasTheFixedTreeDefaultsAndPresets) {
    vtest::LogCapture log;
    open();
    auto record = controller->configData();
    ASSERT_NE(record, nullptr);

    // The three roots have no parent and sort as iTunes 0, Tunes 1, Playlists 2. Lists under
    // iTunes use their type number as sort index, 5 to 8, while the two under Tunes use 0 and 1.
    const struct {
        std::shared_ptr<CVNMediaPlaylist> node;
        int type;
        const char* name;
        qint64 sortIndex;
        std::shared_ptr<CVNMediaPlaylist> parent;
    } tree[] = {
        {record->tunes(), CVNMediaPlaylistTypeGroup, "Vellora Tunes", 1, nullptr},
        {record->mediaPlaylistAllTunesOfType(3), 3, "All Tunes", 0, record->tunes()},
        {record->mediaPlaylistAllTunesOfType(4), 4, "Marked Tunes", 1, record->tunes()},
        {record->playlists(), CVNMediaPlaylistTypeGroup, "Vellora Playlists", 2, nullptr},
        {record->iTunesLists(), CVNMediaPlaylistTypeGroup, "iTunes", 0, nullptr},
        {record->mediaPlaylistITunesOfType(5), 5, "Songs", 5, record->iTunesLists()},
        {record->mediaPlaylistITunesOfType(6), 6, "Playlists", 6, record->iTunesLists()},
        {record->mediaPlaylistITunesOfType(7), 7, "Artists", 7, record->iTunesLists()},
        {record->mediaPlaylistITunesOfType(8), 8, "Albums", 8, record->iTunesLists()},
    };
    for (const auto& t : tree) {
        SCOPED_TRACE(t.name);
        // Stops the test here, since the node is dereferenced in the lines that follow.
        ASSERT_NE(t.node, nullptr);
        EXPECT_EQ(t.node->playlistTypeAsEnum(), t.type);
        EXPECT_EQ(t.node->name(), QLatin1String(t.name));
        EXPECT_EQ(t.node->valueForKey(QStringLiteral("sortIndex")).toLongLong(), t.sortIndex);
        EXPECT_EQ(t.node->parent(), t.parent);
        // The sort order is checked just for the lists below a root; the roots themselves are left
        // out.
        if (t.parent) {
            EXPECT_EQ(t.node->mediaSortOrder().toInt(), 1);
        }
    }
    // The table proves that the expected lists are there; the counts prove that there are no
    // others.
    EXPECT_EQ(record->tunes()->children().size(), 2);
    EXPECT_EQ(record->iTunesLists()->children().size(), 4);
    EXPECT_TRUE(record->playlists()->children().isEmpty());

    EXPECT_NE(record->defaultPlaybackParams(), nullptr);
    EXPECT_NE(record->globalPlaybackParams(), nullptr);
    // Two separate objects, so that editing the global parameters cannot alter the defaults.
    EXPECT_NE(record->defaultPlaybackParams(), record->globalPlaybackParams());
    EXPECT_NE(record->globalPlaybackEQData(), nullptr);
    EXPECT_NE(record->globalLineEQData(), nullptr);

    // Zero means no cache limit, so a new store evicts nothing until the user sets one.
    EXPECT_DOUBLE_EQ(record->valueForKey(QStringLiteral("megabytesOfDataToCache")).toDouble(), 0.0);
    EXPECT_EQ(record->valueForKey(QStringLiteral("audioQuality")).toString(), QStringLiteral("Best"));
    EXPECT_EQ(record->valueForKey(QStringLiteral("lyricColorScheme")).toString(), QStringLiteral("Black"));
    EXPECT_DOUBLE_EQ(record->valueForKey(QStringLiteral("jumpForwardSeconds")).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(record->valueForKey(QStringLiteral("jumpBackwardSeconds")).toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(record->valueForKey(QStringLiteral("lyricFontSize")).toDouble(), 17.0);
    EXPECT_DOUBLE_EQ(record->displayAudioMarkLeadInTimeAsInterval(), 3.0);
    EXPECT_TRUE(record->displayAudioMarksDuringPlaybackAsBool());
    // A new store already has the current defaults, so these flags are set at once; otherwise the
    // next start would apply the steps over the user's choices.
    for (int v : {5, 6, 8, 10, 11, 12})
        EXPECT_TRUE(record->boolValue(QStringLiteral("updatedDefaultsModelVersion%1").arg(v))) << v;

    // Presets: the bundle's list, in its order, with their short labels.
    QFile resource(QStringLiteral(":/AudioMarkLabelPresets.plist"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    // The expected list is read from the bundled resource, so editing the presets there needs no
    // change here.
    QStringList expected;
    for (const QVariant& p :
         platform::plist::read(resource.readAll())->toMap().value(QStringLiteral("AudioMarkLabelPresets")).toList())
        expected.append(p.toMap().value(QStringLiteral("label")).toString() + QLatin1Char('/') +
                        p.toMap().value(QStringLiteral("shortLabel")).toString());
    // Guards the comparison below: had the resource failed to parse, two empty lists would compare
    // equal.
    EXPECT_GE(expected.size(), 5);
    EXPECT_EQ(presetLabels(*record), expected);
    EXPECT_TRUE(record->boolValue(QStringLiteral("didAddNewMarkLabelPresets")));

    // The marks view has an identifier of its own, and everything above was saved without being asked.
    EXPECT_NE(record->valueForKey(QStringLiteral("marksMediaViewPersistentID")).toLongLong(), 0);
    // Lets go of the record before its store closes; from here on it is read through the
    // controller.
    record.reset();
    close();
    // Capturing starts after the close, so the message counted below stems from the second opening
    // alone.
    vtest::LogCapture second;
    open();
    EXPECT_EQ(second.count(QStringLiteral("Loading database storage with compatible object model.")), 1);
    // An unchanged list also shows that the second start did not append the presets again.
    EXPECT_EQ(presetLabels(*controller->configData()), expected);
    EXPECT_EQ(controller->configData()->tunes()->name(), QStringLiteral("Vellora Tunes"));
}

// The fixed tree belongs to the application and is put right at each start, while the label
// presets belong to the user once they have been merged.
TEST_F(ConfigSetup, EveryStartRepairsTheTreeButKeepsTheUsersPresets) {
    open();
    auto record = controller->configData();
    record->tunes()->setName(QStringLiteral("My Tunes"));
    record->tunes()->setValueForKey(qint64(7), QStringLiteral("sortIndex"));
    record->iTunesLists()->removeChildrenObject(record->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeAlbums));
    // Fetched before the first preset is removed, as the removal moves this one from index 1 to
    // index 0.
    auto verse = record->audioMarkLabels().at(1);
    verse->setShortLabel(QStringLiteral("Vs"));
    record->removeAudioMarkLabelsObject(record->audioMarkLabels().first());
    // Taken after both edits, so it is the user's version that has to survive the reopen.
    const QStringList userPresets = presetLabels(*record);
    reopen();
    record = controller->configData();
    EXPECT_EQ(record->tunes()->name(), QStringLiteral("Vellora Tunes"));
    EXPECT_EQ(record->tunes()->valueForKey(QStringLiteral("sortIndex")).toLongLong(), 1);
    ASSERT_NE(record->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeAlbums), nullptr);
    EXPECT_EQ(presetLabels(*record), userPresets);
}

// Only the flags for versions 11 and 12 are cleared. Font size and colour scheme therefore go back
// to their defaults, from 25 to 17 and from White to Black, while the audio quality, whose step is
// still flagged as done, keeps the user's value.
TEST_F(ConfigSetup, AnEarlierStoreGetsOnlyTheSettingsItHasNotSeen) {
    open();
    auto record = controller->configData();
    for (int v : {11, 12})
        record->setValueForKey(false, QStringLiteral("updatedDefaultsModelVersion%1").arg(v));
    record->setValueForKey(QStringLiteral("Better"), QStringLiteral("audioQuality"));
    record->setValueForKey(25.0f, QStringLiteral("lyricFontSize"));
    record->setValueForKey(QStringLiteral("White"), QStringLiteral("lyricColorScheme"));
    reopen();
    record = controller->configData();
    EXPECT_EQ(record->valueForKey(QStringLiteral("audioQuality")).toString(), QStringLiteral("Better"));
    EXPECT_DOUBLE_EQ(record->valueForKey(QStringLiteral("lyricFontSize")).toDouble(), 17.0);
    EXPECT_EQ(record->valueForKey(QStringLiteral("lyricColorScheme")).toString(), QStringLiteral("Black"));
}

// Merging again matches presets by label: the mark labelled Verse has its short label changed from
// "old" to "V", and the number of presets stays the same.
TEST_F(ConfigSetup, PresetsMergedAgainGiveExistingMarksTheShortLabelWithoutAsking) {
    open();
    auto record = controller->configData();
    auto song = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("song.m4a")), true, true, context());
    auto mark = controller->addAudioMarkToMediaItemLocalData(song, 5.0, {});
    mark->setLabel(QStringLiteral("Verse"));
    mark->setShortLabel(QStringLiteral("old"));
    // Without this the start would regard the presets as merged and leave the mark alone.
    record->setValueForKey(false, QStringLiteral("didAddNewMarkLabelPresets"));
    const qsizetype presets = record->audioMarkLabels().size();
    reopen();
    // Gives work queued by the start a turn on the main loop, so that an alert it asked for would
    // be counted below.
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    record = controller->configData();
    EXPECT_EQ(record->audioMarkLabels().size(), presets) << "existing presets keep their objects";
    // Looked up by identifier, because the song object at hand comes from the store before the
    // reopen.
    auto again = controller->mediaItemLocalDataForPersistentID(song->persistentID());
    EXPECT_EQ(again->audioMarks().first()->shortLabel().toString(), QStringLiteral("V"));
    EXPECT_EQ(alerts->count(), 0);
}

// Views are found by identifier in both directions. If the marks view shared the number of the
// tunes list, a lookup by that number could not tell the two apart.
TEST_F(ConfigSetup, AMarksViewIdentifierTakenByAPlaylistIsReplaced) {
    open();
    auto record = controller->configData();
    const QVariant taken = record->tunes()->persistentID();
    record->setValueForKey(taken, QStringLiteral("marksMediaViewPersistentID"));
    reopen();
    record = controller->configData();
    const QVariant marks = record->valueForKey(QStringLiteral("marksMediaViewPersistentID"));
    EXPECT_NE(marks.toLongLong(), record->tunes()->persistentID().toLongLong());
    EXPECT_EQ(controller->persistentIdForMediaItemViewType(CVNMediaItemViewTypeMarks), marks);
}

TEST_F(ConfigSetup, AMissingPresetResourceMergesNothingButMarksTheMergeDone) {
    auto o = options();
    o.markLabelPresetsPath = dir.filePath(QStringLiteral("missing.plist"));
    // Created directly instead of through open(), because the options differ; waitReady() then has
    // to be called before the record is used.
    controller = CVNMediaController::create(o);
    waitReady();
    auto record = controller->configData();
    EXPECT_TRUE(record->audioMarkLabels().isEmpty());
    // The flag is set although nothing was merged, so later starts treat the presets as done.
    EXPECT_TRUE(record->boolValue(QStringLiteral("didAddNewMarkLabelPresets")));
}
