/*
 * Checks the app's configuration record: how it rounds and bounds stored settings, derives a
 * playback mode from two switches, keeps mark-label presets in order, exports itself with songs
 * and playlists, and settles identifier clashes between songs. Each test starts with a fresh
 * record from SetUp, writes through keys or typed accessors and often reads back through the other
 * of the two. The restore tests pass the exported dictionary through jsonRoundTrip first, so the
 * values must survive a trip through JSON. The shared equalizer lists and the persistent
 * identifier registry outlive a single test, so what a test puts there is taken out again.
 */
#include "ModelFixture.h"

#include "model/CVNAudioMarkLabel.h"
#include "model/CVNEqualizerPresetLists.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "utilities/CVNPersistentIDManager.h"

namespace {

// The equalizer model's preset lists, as far as the settings export calls them.
class FakePresetLists : public CVNEqualizerPresetLists {
public:
    // Handed out unchanged, so a test can compare the exported value with the very list it put in
    // here.
    QVariant userDefined;
    QVariantList loaded;
    // Counts the calls, so a test can tell that malformed input was turned away before it got this
    // far, and not merely loaded as an empty list.
    int loads = 0;
    QVariant equalizerUserDefinedPresetsAsPList(CVNConfigData&) override { return userDefined; }
    void equalizerLoadPresetsFromPList(CVNConfigData&, const QVariantList& presets, bool userDefinedFlag) override {
        ++loads;
        loaded = presets;
        // Checked here because the flag is not recorded: a restore has to load the lists as
        // user-defined ones.
        EXPECT_TRUE(userDefinedFlag);
    }
};

// Adds one configuration record to the model fixture. The base SetUp runs before the insert, and
// the base TearDown runs last, after the shared preset lists have been withdrawn.
struct ConfigData : ModelFixture {
    std::shared_ptr<CVNConfigData> config = nullptr;
    void SetUp() override {
        ModelFixture::SetUp();
        config = insert<CVNConfigData>(CVNConfigData::kEntityName);
    }
    void TearDown() override {
        // Done for every test, including those that set no fake. A fake left in place would go on
        // answering the exports of later tests.
        CVNEqualizerPresetLists::setShared(nullptr);
        ModelFixture::TearDown();
    }
    // Writes through the keys and then attaches the song to the configuration. Calls made in
    // sequence therefore fix the library's order, which the export test compares with the order of
    // its tracks.
    std::shared_ptr<CVNMediaItemLocalData> addSong(const QString& title, qint64 persistentID, int mildType = 1) {
        auto song = insert<CVNMediaItemLocalData>(CVNMediaItemLocalData::kEntityName);
        song->setValueForKey(title, QStringLiteral("title"));
        song->setValueForKey(persistentID, QStringLiteral("persistentID"));
        song->setValueForKey(mildType, QStringLiteral("mildType"));
        config->addMediaItemsObject(song);
        return song;
    }
};

} // namespace

TEST_F(ConfigData, TimeSettingsAreRoundedWhereTheyAreStored) {
    // The loop delay keeps one decimal, so 1.26 becomes 1.3, while the other times go to whole
    // seconds. Halves move away from zero: 7.5 gives 8, 0.5 gives 1 and -2.5 gives -3. An invalid
    // value reads back as 0.
    const struct {
        const char* key;
        QVariant value;
        double stored;
    } cases[] = {
        {"loopDelaySeconds", 1.26, 1.3}, {"jumpForwardSeconds", 7.5, 8},         {"jumpBackwardSeconds", -2.5, -3},
        {"delayedPlaybackTime", 2.4, 2}, {"displayAudioMarkLeadInTime", 0.5, 1}, {"displayAudioMarkDisplayTime", {}, 0},
    };
    for (const auto& c : cases) {
        // Both the write and the read use the key, so the rounding has to show to key-value
        // callers too, not just in a typed accessor. The assertion stops the test if a key is
        // refused, since the read would then compare an older value.
        ASSERT_TRUE(config->setValueForKey(c.value, QString::fromLatin1(c.key)));
        EXPECT_DOUBLE_EQ(config->valueForKey(QString::fromLatin1(c.key)).toDouble(), c.stored) << c.key;
    }
}

TEST_F(ConfigData, TypedReadsOfAbsentAndOutOfRangeValues) {
    // These four reads come before any write, so they show what the typed accessors answer for a
    // new record: 5 seconds, true, a gain of 1 and sort order 0.
    EXPECT_EQ(config->delayedPlaybackTimeAsInterval(), 5);
    EXPECT_TRUE(config->saveLastPlayedPositionAsBool());
    EXPECT_EQ(config->mixerOutputGainAsFloat(), 1.0f);
    EXPECT_EQ(config->tunesSortOrderAsEnum(), 0);
    config->setTunesSortOrderAsEnum(4);
    config->setTunesSortOrderAsEnum(11);
    EXPECT_EQ(config->tunesSortOrderAsEnum(), 4) << "values above 10 are ignored";
    // Written through the key, 12 gets past the enum setter that ignored 11 above. The typed read
    // then answers with the title order and does not return to the earlier 4.
    config->setValueForKey(12, QStringLiteral("tunesSortOrder"));
    EXPECT_EQ(config->tunesSortOrderAsEnum(), CVNMediaFetchSortTitle);
    // 0x1FF is 511, one bit more than a byte holds; the typed read gives 255.
    config->setValueForKey(0x1FF, QStringLiteral("playbackSelectedModalView"));
    EXPECT_EQ(config->playbackSelectedModalViewAsEnum(), 0xFF);

    const std::pair<QVariant, int> qualities[] = {
        {QStringLiteral("Normal"), 0}, {QVariant(), 0}, {QStringLiteral("Better"), 0}, {QStringLiteral("Best"), 1}};
    // Of these texts only "Best" reads as 1. "Better" reads as 0, the same as "Normal" and an
    // absent value.
    for (const auto& [stored, quality] : qualities) {
        config->setValueForKey(stored, QStringLiteral("audioQuality"));
        EXPECT_EQ(config->audioQualityAsEnum(), quality);
    }
    config->setAudioQualityAsEnum(1);
    EXPECT_EQ(config->valueForKey(QStringLiteral("audioQuality")).toString(), QStringLiteral("Best"));
    // Quality 2 has no text of its own here and is stored as "Unknown", which reads back as 0.
    // Writing 2 and reading it again therefore does not return 2.
    config->setAudioQualityAsEnum(2);
    EXPECT_EQ(config->valueForKey(QStringLiteral("audioQuality")).toString(), QStringLiteral("Unknown"));
    EXPECT_EQ(config->audioQualityAsEnum(), 0);
}

TEST_F(ConfigData, PlaybackModeFromTheTwoSwitches) {
    EXPECT_EQ(config->playbackMode(), CVNPlaybackModeContinue);
    // The order matters: mode 1 follows mode 2, so setting it must also clear the stop switch that
    // mode 2 turned on. The unknown mode 7 leaves both switches off and so reads as 0.
    const std::pair<int, std::pair<bool, bool>> modes[] = {
        {2, {true, false}}, {1, {false, true}}, {0, {false, false}}, {7, {false, false}}};
    for (const auto& [mode, switches] : modes) {
        config->setPlaybackMode(mode);
        EXPECT_EQ(config->stopAtEndOfSongAsBool(), switches.first) << mode;
        EXPECT_EQ(config->restartPlaylistWhenReachEndAsBool(), switches.second) << mode;
        EXPECT_EQ(config->playbackMode(), mode == 7 ? 0 : mode);
    }
    // None of the modes above turns both switches on, but the separate setters can. Stopping at
    // the end of the song then takes precedence over restarting the playlist.
    config->setStopAtEndOfSongAsBool(true);
    config->setRestartPlaylistWhenReachEndAsBool(true);
    EXPECT_EQ(config->playbackMode(), CVNPlaybackModeStopAtEndOfSong);
}

// Numbers without a text end in two ways: the image and tab bar names come back as null strings,
// while the quality and sort order give a readable "Unknown" text.
TEST_F(ConfigData, ClassTexts) {
    using C = CVNConfigData;
    EXPECT_EQ(C::localizedStringForMarkSelectionMode(3), QStringLiteral("Play Next"));
    EXPECT_EQ(C::localizedStringForMarkSelectionMode(1), QStringLiteral("Go To"));
    EXPECT_EQ(C::imageNameForAudioQuality(1), QStringLiteral("label_status_hq_lrg.png"));
    EXPECT_TRUE(C::imageNameForAudioQuality(2).isNull());
    EXPECT_EQ(C::imageNameForAudioQuality(3), QStringLiteral("label_status_pro_lrg.png"));
    EXPECT_EQ(C::localizedStringForAudioPlayerQuality(1), QStringLiteral("HQ"));
    EXPECT_EQ(C::localizedStringForAudioPlayerQuality(5), QStringLiteral("Unknown"));
    // Eleven texts cover the indexes 0 to 10, the same range that setTunesSortOrderAsEnum accepts.
    // Index 11 is the first one past the end.
    EXPECT_EQ(C::localizedMediaFetchSortStrings().size(), 11);
    EXPECT_EQ(C::localizedStringFromMediaFetchSort(5), QStringLiteral("Number of Audiomarks"));
    EXPECT_EQ(C::localizedStringFromMediaFetchSort(11), QStringLiteral("Unknown Sort Order"));
    EXPECT_EQ(C::tabBarNameForMediaItemViewType(2), QStringLiteral("Tunes"));
    EXPECT_EQ(C::tabBarNameForMediaItemViewType(8), QStringLiteral("Videos"));
    EXPECT_TRUE(C::tabBarNameForMediaItemViewType(0).isNull());
}

TEST_F(ConfigData, OrderedLabelPresets) {
    for (const char* text : {"Verse", "Chorus", "Bridge"})
        config->addAudioMarkLabelsObject(CVNAudioMarkLabel::createInContext(context, QString::fromLatin1(text)));
    // Moves Bridge from index 2 to the front: Verse, Chorus, Bridge becomes Bridge, Verse, Chorus.
    config->moveAudioMarkLabelsObjectsAtIndexes({2}, 0);
    EXPECT_EQ(config->sortedAudioMarkLabelStringsArray(), (QStringList{"Bridge", "Verse", "Chorus"}));
    auto intro = CVNAudioMarkLabel::createInContext(context, QStringLiteral("Intro"));
    EXPECT_TRUE(intro->shortLabel().isNull());
    // Inserting at 1 gives Bridge, Intro, Verse, Chorus. Removing the last one then drops Chorus,
    // so the stored order has seen a move, an insertion and a removal.
    config->insertObjectInAudioMarkLabelsAtIndex(intro, 1);
    config->removeAudioMarkLabelsObject(config->audioMarkLabels().back());
    // The record is fetched anew after reopening, so the order compared below has to come from the
    // store and not from objects still in memory.
    reopen();
    auto loaded = fetchOne<CVNConfigData>(CVNConfigData::kEntityName);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->sortedAudioMarkLabelStringsArray(), (QStringList{"Bridge", "Intro", "Verse"}));
}

// The configuration's mark-label presets, every stored attribute of each away from its default, come back through the
// configuration dictionary a backup holds, in their order, into a record that had others: merged by label (one it
// had is updated, not doubled), and a record whose backup had none keeps its own.
TEST_F(ConfigData, MarkLabelPresetsRoundTripThroughTheConfigurationFieldByField) {
    const QList<QList<std::pair<QString, QVariant>>> presets = {
        {{QStringLiteral("label"), QStringLiteral("Chorus 2")},
         {QStringLiteral("shortLabel"), QStringLiteral("C2")},
         {QStringLiteral("colorName"), QStringLiteral("orange")}},
        {{QStringLiteral("label"), QStringLiteral("Solo")},
         {QStringLiteral("shortLabel"), QStringLiteral("S")},
         {QStringLiteral("colorName"), QStringLiteral("teal")}},
    };
    for (const auto& values : presets) {
        // The label must stay the first pair of each list, because the preset is created from
        // values[0] before the loop writes all the keys.
        auto preset = CVNAudioMarkLabel::createInContext(context, values[0].second.toString());
        for (const auto& [key, value] : values)
            preset->setValueForKey(value, key);
        config->addAudioMarkLabelsObject(preset);
    }
    QVariantMap exported;
    config->addConfigExportToDictionary(exported);
    const QVariant configuration = jsonRoundTrip(exported).value(QStringLiteral("configData"));

    auto other = insert<CVNConfigData>(CVNConfigData::kEntityName);
    auto solo = CVNAudioMarkLabel::createInContext(context, QStringLiteral("Solo"));
    solo->setColorName(QStringLiteral("blue"));
    other->addAudioMarkLabelsObject(solo);
    // Two presets change: Solo gets the exported colour and short label, and Chorus 2 is new. Solo
    // keeps its place at the front although the export lists it second, so a merge does not
    // reorder what was there.
    EXPECT_EQ(other->updateAudioMarkLabelsFromDictionary(configuration), 2);
    EXPECT_EQ(other->sortedAudioMarkLabelStringsArray(), (QStringList{"Solo", "Chorus 2"}));
    for (const auto& original : config->audioMarkLabels()) {
        std::shared_ptr<CVNAudioMarkLabel> back;
        for (const auto& candidate : other->audioMarkLabels())
            if (candidate->label() == original->label())
                back = candidate;
        ASSERT_TRUE(back) << original->label().toStdString();
        // Goes through the entity's attributes and not through the list above. An attribute added
        // to the model later fails the has() check until the presets here give it a value.
        for (const QString& key : original->entity().attributeNames()) {
            if (original->entity().attribute(key)->isTransient())
                continue;
            EXPECT_TRUE(original->has(key)) << key.toStdString() << " was left at its default";
            EXPECT_EQ(back->stored(key), original->stored(key))
                << original->label().toStdString() << " " << key.toStdString();
        }
    }
    EXPECT_EQ(other->updateAudioMarkLabelsFromDictionary(configuration), 0) << "a second restore changes nothing";

    // Damaged entries are passed over; a backup of an older release changes nothing.
    const QVariantMap damaged{{QStringLiteral("audioMarkLabels"),
                               QVariantList{QVariantMap{{QStringLiteral("label"), 42}},
                                            QVariantMap{{QStringLiteral("label"), QStringLiteral("  ")}}, 7,
                                            QVariantMap{{QStringLiteral("label"), QStringLiteral("Coda")},
                                                        {QStringLiteral("colorName"), QVariantList{}}}}}};
    // One of the four entries counts. The numeric label, the blank label and the bare 7 are
    // dropped, while Coda is added although its colour is a list and not a text.
    EXPECT_EQ(other->updateAudioMarkLabelsFromDictionary(damaged), 1);
    EXPECT_EQ(other->sortedAudioMarkLabelStringsArray(), (QStringList{"Solo", "Chorus 2", "Coda"}));
    EXPECT_EQ(other->updateAudioMarkLabelsFromDictionary(QVariantMap{}), 0);
    EXPECT_EQ(other->updateAudioMarkLabelsFromDictionary(QVariant()), 0);
    EXPECT_EQ(other->audioMarkLabels().size(), 3);
}

TEST_F(ConfigData, ExportCarriesSongsConfigurationAndPlaylists) {
    QVariantMap empty;
    config->addConfigExportToDictionary(empty);
    EXPECT_EQ(empty.keys(), (QStringList{"configData", "playlists"})) << "no songs: no trackData";

    auto presets = std::make_shared<FakePresetLists>();
    presets->userDefined = QVariantList{QVariantMap{{"name", "Warm"}}};
    CVNEqualizerPresetLists::setShared(presets);
    // B goes in first and has the higher identifier, so the library's order differs from both the
    // title order and the identifier order. An export that sorted by either would fail the
    // comparison below.
    addSong(QStringLiteral("B"), 2);
    addSong(QStringLiteral("A"), 1);
    auto root = CVNMediaPlaylist::createPlaylistOfType(CVNMediaPlaylistTypeGroup, QStringLiteral("Playlists"), nullptr,
                                                       {}, context);
    config->setValueForKey(recordValue(root), QStringLiteral("playlists"));
    // Gig hangs below the root group. The exported list has one entry, Gig itself with its
    // identifier 77 as text, so the root is not an entry of its own.
    CVNMediaPlaylist::createPlaylistOfType(CVNMediaPlaylistTypePlaylist, QStringLiteral("Gig"), root, 77, context);

    QVariantMap fromLibrary;
    config->addConfigExportToDictionary(fromLibrary);
    auto titles = [](const QVariantMap& d) {
        QStringList out;
        for (const QVariant& t : d.value(QStringLiteral("trackData")).toList())
            out.append(t.toMap().value(QStringLiteral("title")).toString());
        return out;
    };
    EXPECT_EQ(titles(fromLibrary), (QStringList{"B", "A"})) << "without All Tunes: the library's order";
    EXPECT_EQ(fromLibrary.value("configData").toMap().value("equalizerPresets"), presets->userDefined);
    ASSERT_EQ(fromLibrary.value("playlists").toList().size(), 1);
    EXPECT_EQ(fromLibrary.value("playlists").toList()[0].toMap().value("persistentIDAsString"), QStringLiteral("77"));

    auto tunes = CVNMediaPlaylist::createPlaylistOfType(CVNMediaPlaylistTypeGroup, QStringLiteral("Tunes"), nullptr, {},
                                                        context);
    config->setValueForKey(recordValue(tunes), QStringLiteral("tunes"));
    auto all =
        CVNMediaPlaylist::createPlaylistOfType(CVNMediaPlaylistTypeAllTunes, QStringLiteral("All"), tunes, {}, context);
    all->setMediaSortOrder(CVNMediaFetchSortArtist);
    // Index 1 is song A. B stays outside the All Tunes list, so the next export shows whether the
    // tracks come from that list or from the whole library.
    all->addMediaItemsObject(config->mediaItems()[1]);
    ASSERT_EQ(config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes), all);
    EXPECT_EQ(config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks), nullptr);
    QVariantMap fromAllTunes;
    config->addConfigExportToDictionary(fromAllTunes);
    EXPECT_EQ(titles(fromAllTunes), (QStringList{"A"}));
    EXPECT_EQ(fromAllTunes.value("allTunesMediaSortOrder").toInt(), CVNMediaFetchSortArtist);
    // No direction was set on the list, so the export leaves the key out and does not write a
    // default.
    EXPECT_FALSE(fromAllTunes.contains("allTunesMediaSortAscending"));

    const QVariantMap json = jsonRoundTrip(fromAllTunes);
    config->updateEqualizerPresetsFromDictionary(json.value("configData"));
    EXPECT_EQ(presets->loads, 1);
    EXPECT_EQ(presets->loaded, presets->userDefined.toList());
    // Neither a text in place of the list nor a text in place of the dictionary may reach the
    // preset lists, so the count stays at 1.
    config->updateEqualizerPresetsFromDictionary(QVariantMap{{"equalizerPresets", "not a list"}});
    config->updateEqualizerPresetsFromDictionary(QStringLiteral("not a dictionary"));
    EXPECT_EQ(presets->loads, 1);
}

TEST_F(ConfigData, IdentifierCacheKeepsMusicLibrarySongsOnAClash) {
    CVNPersistentIDManager& registry = CVNPersistentIDManager::sharedPersistentIDManager();
    // The imported file is added before the library song with the same number. Keeping 4242 for
    // the library song must therefore depend on its type and not on which came first.
    auto imported = addSong(QStringLiteral("imported"), 4242, CVNMildTypeImportedFile);
    auto library = addSong(QStringLiteral("library"), 4242, CVNMildTypeMusicLibrary);
    auto missing = addSong(QStringLiteral("none"), 0, CVNMildTypeImportedFile);
    // addSong has just written 0, so the value is cleared to get a song with no identifier at all.
    // Building the cache must give it one.
    missing->setValueForKey({}, QStringLiteral("persistentID"));
    config->createPidCacheForMediaItemLocalData();
    EXPECT_EQ(library->valueForKey("persistentID").toLongLong(), 4242);
    EXPECT_NE(imported->valueForKey("persistentID").toLongLong(), 4242);
    EXPECT_TRUE(missing->valueForKey("persistentID").isValid());
    for (const auto& song : {imported, library, missing})
        EXPECT_TRUE(registry.persistentIDInUse(song->valueForKey("persistentID"),
                                               CVNPersistentIDManager::kMediaItemLocalDataDomain));
    // The registry is shared by the whole process. Identifiers left in this domain would count as
    // taken in later tests.
    registry.removeAllPersistentIDsInDomain(CVNPersistentIDManager::kMediaItemLocalDataDomain);
}
