/*
 * Tests the bridge between the store's song records and the items of the user's music library. It
 * covers finding and re-linking items, deciding whether an item can be imported and what to tell
 * the user if not, reading tempo and lyrics, and the store's own use of the bridge. A test first
 * lists tracks with addTrack, then calls openWithLibrary(), and then hands records made by song()
 * to the bridge. Alerts and opened pages are recorded by the fixture, so the tests can count and
 * inspect them. Tests that need real audio are skipped when ffmpeg cannot make it.
 */
#include "MusicLibraryFixture.h"

#include "media-library/CVNILibraryDocument.h"
#include "model/CVNModelTypes.h"
#include "utilities/CVNIMediaItemEnhancements.h"

namespace {

QString libraryAsset(const QString& extension, qint64 id = 1) {
    return QStringLiteral("ipod-library://item/item.%1?id=%2").arg(extension).arg(id);
}

struct CVNMediaLibraryBridgeTest : MusicLibraryFixture {
    // Looks an item up by its identifier; null if the library does not have it.
    std::shared_ptr<CVNIMediaItem> item(qint64 id) { return bridge->mpMediaItemFromPersistentID(qint64(id)); }
};

// A record whose library item is gone is re-linked to the item of the same title, album and artist whose
// duration is nearest (strictly within 1.5 s) and whose file type is the record's.
TEST_F(CVNMediaLibraryBridgeTest, RelinkTable) {
    // Locations as another machine would list them, on a Windows drive and on a mounted volume.
    // Nothing can be opened there, so a match has to rest on the listed names, duration and
    // extension.
    const QString elsewhereC = QStringLiteral("file://localhost/C:/Users/someone/Music/Other%20Drive%20Song.mp3");
    const QString elsewhereVolume = QStringLiteral("file:///Volumes/Backup%20Disk/Music/Kept.m4a");
    // The same names for every candidate of a row; identifiers 100 + row * 10 + n.
    struct Row {
        const char* name;
        QString extension; // the record's, empty for none
        // The record's duration; its distance from a candidate's duration decides between them.
        double seconds;
        QList<std::tuple<qint64, double, QString>> candidates; // id, seconds, location
        qint64 expected;                                     // 0: none
    };
    // No file is written at these locations; only their extension counts here.
    const auto local = [&](const char* ext) { return here(QStringLiteral("x.%1").arg(QLatin1String(ext))); };
    // In the row of equal distances, 100.3 and 99.7 are both 0.3 s from 100, so a later candidate
    // must be strictly nearer to win. 101.5 - 100 is exactly 1.5 in binary, so that row tests the
    // limit itself and not a rounding. In the next row, 141 fits to the second but is an mp3, so
    // 142 wins at 1.0 s. On the other machine's drives, 162 has the exact duration but is an m4a,
    // so 161 is taken for the mp3 record.
    const QList<Row> rows = {
        {"re-added 0.4 s away, same type", "mp3", 200.0, {{101, 200.4, local("mp3")}}, 101},
        {"the nearer of 0.4 and 0.2 s", "mp3", 100.0, {{111, 100.4, local("mp3")}, {112, 100.2, local("mp3")}}, 112},
        {"equal distances: the first in query order", "mp3", 100.0,
         {{121, 100.3, local("mp3")}, {122, 99.7, local("mp3")}}, 121},
        {"exactly 1.5 s away: none", "mp3", 100.0, {{131, 101.5, local("mp3")}}, 0},
        {"another file type is never taken", "m4a", 100.0, {{141, 100.0, local("mp3")}, {142, 101.0, local("m4a")}},
         142},
        {"a record without extension takes any type", "", 100.0,
         {{151, 100.9, local("mp3")}, {152, 100.1, local("m4a")}}, 152},
        {"library files on another machine's drives", "mp3", 180.0,
         {{161, 180.2, elsewhereC}, {162, 180.0, elsewhereVolume}}, 161},
        {"nothing of those names", "mp3", 100.0, {}, 0},
    };
    // All rows share one library. The row number in title, album and artist keeps the candidates
    // of one row out of the others.
    for (int r = 0; r < rows.size(); ++r)
        for (const auto& [id, seconds, location] : rows[r].candidates)
            addTrack(id, QStringLiteral("Song %1").arg(r), QStringLiteral("Album %1").arg(r),
                     QStringLiteral("Artist %1").arg(r), seconds, location);
    // Still in the library, on another machine's drive: found by its identifier.
    addTrack(900, QStringLiteral("Kept"), QStringLiteral("Away"), QStringLiteral("Far"), 60,
             QStringLiteral("file:///Volumes/Backup%20Disk/Music/Kept.m4a"));
    openWithLibrary();

    for (int r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // No track has an identifier from 999000 up, so the look-up by identifier fails and the
        // search by names begins. The names differ from the library's only in case ("song 1" and
        // "ALBUM 1" against "Song 1" and "Album 1"), so the comparison has to ignore it.
        const auto record = song(CVNMildTypeMusicLibrary, qint64(999000 + r), QStringLiteral("song %1").arg(r),
                                 QStringLiteral("ALBUM %1").arg(r), QStringLiteral("artist %1").arg(r), row.seconds,
                                 row.extension.isEmpty() ? QString() : libraryAsset(row.extension));
        // Preset to true, so that a call which leaves the flag untouched fails the checks for
        // false.
        bool changed = true;
        const auto found = bridge->mpMediaItemForMild(record, &changed);
        if (row.expected == 0) {
            EXPECT_FALSE(found) << row.name;
            EXPECT_FALSE(changed) << row.name;
            EXPECT_EQ(record->persistentID().toLongLong(), 999000 + r) << row.name << ": kept";
        } else {
            ASSERT_TRUE(found) << row.name;
            EXPECT_EQ(cvnPersistentIDAsInt64(*found), row.expected) << row.name;
            EXPECT_TRUE(changed) << row.name;
            EXPECT_EQ(record->persistentID().toLongLong(), row.expected) << row.name << ": re-linked";
            // The record now carries the item's identifier, so the plain look-up, which does no
            // matching by names, gets the same object.
            EXPECT_EQ(bridge->mpMediaItemFromMild(record), found) << row.name << ": found by identifier now";
        }
    }

    const auto kept = song(CVNMildTypeMusicLibrary, qint64(900), QStringLiteral("Kept"), QStringLiteral("Away"),
                           QStringLiteral("Far"), 60, libraryAsset(QStringLiteral("m4a")));
    bool changed = true;
    ASSERT_TRUE(bridge->mpMediaItemForMild(kept, &changed));
    EXPECT_FALSE(changed) << "found by its own identifier";
    // False for a record whose identifier the library still has.
    EXPECT_FALSE(bridge->checkMildPersistentID(kept));

    // Has the identifier and the names of the track above, so its type is what must stop the
    // look-up.
    const auto imported = song(CVNMildTypeImportedFile, qint64(900), QStringLiteral("Kept"), QStringLiteral("Away"),
                               QStringLiteral("Far"), 60);
    EXPECT_FALSE(bridge->mpMediaItemFromMild(imported)) << "a file import is never looked up";
}

TEST_F(CVNMediaLibraryBridgeTest, ImportabilityWarnings) {
    const QString playable = tone(QStringLiteral("playable.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")});
    if (playable.isEmpty())
        GTEST_SKIP() << "ffmpeg makes the audio fixture";
    // This file exists and has a plausible name but no usable content, so checking for existence
    // alone would take it for playable.
    QFile broken(dir.filePath(QStringLiteral("broken.m4a")));
    broken.open(QIODevice::WriteOnly);
    broken.write("ftypM4A not really a movie");
    broken.close();
    addTrack(1, QStringLiteral("Local"), {}, {}, 1, QUrl::fromLocalFile(playable).toString());
    // Lists the same playable file as track 1. Being stored online does not matter as long as the
    // local copy can be opened.
    addTrack(2, QStringLiteral("Downloaded cloud"), {}, {}, 1, QUrl::fromLocalFile(playable).toString(),
             {{QStringLiteral("Track Type"), QStringLiteral("Remote")}});
    addTrack(3, QStringLiteral("Streamed cloud"), {}, {}, 1, here(QStringLiteral("broken.m4a")),
             {{QStringLiteral("Track Type"), QStringLiteral("Remote")}});
    // With neither a location nor a type, the track counts as a cloud item that was never
    // downloaded. Track 6 also lacks a location, but its type "File" makes it unsupported instead.
    addTrack(4, QStringLiteral("Cloud, never downloaded"), {}, {}, 1, QString());
    addTrack(5, QStringLiteral("On another machine"), {}, {}, 1,
             QStringLiteral("file://localhost/C:/Users/someone/Music/missing.m4a"),
             {{QStringLiteral("Track Type"), QStringLiteral("Remote")}});
    addTrack(6, QStringLiteral("Local file without location"), {}, {}, 1, QString(),
             {{QStringLiteral("Track Type"), QStringLiteral("File")}});
    openWithLibrary();
    // The last track fails the library's type filter; it is read from the file as the framework would.
    const auto document = CVNILibraryDocument::readFromFile(dir.filePath(QStringLiteral("Library.xml")));
    ASSERT_TRUE(document);
    // Built by hand from the parsed document, because the bridge's look-up would not return this
    // track.
    std::shared_ptr<CVNIMediaItem> withoutLocation;
    for (size_t i = 0; i < document->trackCount(); ++i)
        if (document->track(i).integerValue(CVNILibraryKey::TrackID) == 6)
            withoutLocation = std::make_shared<CVNIMediaItem>(document->track(i), mediaLibrary);

    struct Case {
        std::shared_ptr<CVNIMediaItem> item;
        // Null title and path stand for an importable item without a warning.
        QString title, path;
    } cases[] = {
        {item(1), {}, {}},
        {item(2), {}, {}},
        // Stored online with a copy listed that cannot be opened (damaged, or on another machine): streamed only.
        {item(3), QStringLiteral("Streamed Song"), QStringLiteral("/discussion/23/ios6-itunes-match-changes")},
        {item(4), QStringLiteral("Song Not Downloaded"), QStringLiteral("/discussion/5/does-vellora-work-with-itunes-match")},
        {item(5), QStringLiteral("Streamed Song"), QStringLiteral("/discussion/23/ios6-itunes-match-changes")},
        {withoutLocation, QStringLiteral("Song Unsupported"),
         QStringLiteral("/discussion/7/what-file-types-are-supported")},
    };
    // The expectations in the table rest on these two classifications, so the test stops here if
    // they differ.
    ASSERT_EQ(cvnCloudItemType(*item(3)), 1) << "a \"Remote\" track is stored online";
    ASSERT_EQ(cvnCloudItemType(*item(1)), 0) << "a track that lists its file and has no type is local";
    for (const auto& c : cases) {
        ASSERT_TRUE(c.item);
        // The preset text shows that the call clears both outputs when there is no warning, and
        // does not merely leave them alone.
        QString title = QStringLiteral("unset"), path = QStringLiteral("unset");
        const QString message = bridge->warningMessageForMPMediaItem(c.item, &title, &path);
        EXPECT_EQ(title, c.title) << cvnTitleAsString(*c.item).toStdString();
        EXPECT_EQ(path, c.path) << cvnTitleAsString(*c.item).toStdString();
        // Message, title and the yes or no answer have to agree: an item is importable exactly
        // when there is no message.
        EXPECT_EQ(message.isNull(), c.title.isNull());
        EXPECT_EQ(bridge->isMPMediaItemImportable(c.item, false), c.title.isNull());
    }
    EXPECT_EQ(alerts->count(), 0) << "no alert unless asked for";
    // A caller that only wants the message may pass null for title and path.
    EXPECT_EQ(bridge->warningMessageForMPMediaItem(item(4), nullptr, nullptr),
              QStringLiteral("This song has not been downloaded yet. Please download it in the music application."));
    // Alerts are allowed in these three calls, yet none appears: null and an object of another
    // kind are refused silently, and item 1 has nothing to warn about.
    EXPECT_FALSE(bridge->isMPMediaItemImportable(nullptr, true));
    EXPECT_FALSE(bridge->isMPMediaItemImportable(controller, true)) << "not a library item";
    EXPECT_TRUE(bridge->isMPMediaItemImportable(item(1), true));
    EXPECT_EQ(alerts->count(), 0);

    // The alert's Explain button opens the forum page over https.
    alerts->answer = 1;
    // The fixture answers the alert with button 1. The buttons are Cancel (0) and Explain (1), so
    // the page gets opened.
    EXPECT_FALSE(bridge->isMPMediaItemImportable(item(4), true));
    ASSERT_EQ(alerts->count(), 1);
    EXPECT_EQ(alerts->shown[0].title, QStringLiteral("Song Not Downloaded"));
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{"Cancel", "Explain"}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(kCVNSupportForumDefaultBaseURL + CVNMediaLibraryBridge::kExplainPagePath));

    // A forum setting that is not plain https gives no link and no Explain button.
    for (const char* base : {"http://forum.example.com", "javascript:alert(1)", "https://user:pw@forum.example.com",
                             "file:///etc", "https://"}) {
        // Each base fails for its own reason: no encryption, a script scheme, a user name and
        // password in the address, a local file, and no host.
        defaults.setObject(QString::fromLatin1(base), kCVNSupportForumBaseURLKey);
        EXPECT_TRUE(bridge->supportForumURL(CVNMediaLibraryBridge::kExplainPagePath).isEmpty()) << base;
    }
    EXPECT_FALSE(bridge->isMPMediaItemImportable(item(4), true));
    ASSERT_EQ(alerts->count(), 2);
    EXPECT_EQ(alerts->shown[1].buttons, QStringList{"Cancel"});
    // The fixture still answers with button 1, which this alert does not have, so no second page
    // may open.
    EXPECT_EQ(opened.size(), 1);
    defaults.setObject(QStringLiteral("https://help.example.org/"), kCVNSupportForumBaseURLKey);
    // The slash that ends the base and the one that starts the path become a single one.
    EXPECT_EQ(bridge->supportForumURL(QStringLiteral("/discussion/7/x")),
              QUrl(QStringLiteral("https://help.example.org/discussion/7/x")));
}

TEST_F(CVNMediaLibraryBridgeTest, TempoFromTheLibraryFirstThenTheFile) {
    // use_metadata_tags makes ffmpeg store "tmpo" as a custom metadata key and not as the usual
    // atom; the file made without it further down covers the atom.
    const QString itunesTagged = tone(QStringLiteral("tagged.m4a"),
                                      {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
                                       QStringLiteral("use_metadata_tags"), QStringLiteral("-metadata"),
                                       QStringLiteral("tmpo=98")});
    const QString id3Tagged = tone(QStringLiteral("tagged.mp3"), {QStringLiteral("-metadata"), QStringLiteral("TBPM=133")});
    if (itunesTagged.isEmpty() || id3Tagged.isEmpty())
        GTEST_SKIP() << "ffmpeg makes the tagged fixtures";
    // Both tracks list the file tagged 98, but only the first has a tempo in the library, so the
    // number read tells its source: 120 is the library and 98 the file.
    addTrack(1, QStringLiteral("With tempo"), {}, {}, 1, QUrl::fromLocalFile(itunesTagged).toString(),
             {{QStringLiteral("BPM"), 120}});
    addTrack(2, QStringLiteral("Without tempo"), {}, {}, 1, QUrl::fromLocalFile(itunesTagged).toString());
    openWithLibrary();
    // An unset tempo converts to 0, so 0 stands for none.
    const auto bpm = [](const std::shared_ptr<CVNMediaItemLocalData>& s) {
        return s->stored(QStringLiteral("bpm")).toDouble();
    };

    const auto fromLibrary = song(CVNMildTypeMusicLibrary, qint64(1), QStringLiteral("With tempo"), {}, {}, 1,
                                  libraryAsset(QStringLiteral("m4a")), QUrl::fromLocalFile(itunesTagged).toString());
    EXPECT_TRUE(bridge->loadBPMFromFileForMild(fromLibrary));
    EXPECT_EQ(bpm(fromLibrary), 120.0) << "the library's tempo wins over the file's";

    const auto libraryWithout = song(CVNMildTypeMusicLibrary, qint64(2), QStringLiteral("Without tempo"), {}, {}, 1,
                                     libraryAsset(QStringLiteral("m4a")), QUrl::fromLocalFile(itunesTagged).toString());
    EXPECT_FALSE(bridge->loadBPMFromFileForMild(libraryWithout));
    EXPECT_EQ(bpm(libraryWithout), 0.0) << "the file is not read when the library has the song";

    // This song has no asset address, so its tempo has to come from the cached file, the last
    // argument.
    const auto fileM4a = song(CVNMildTypeImportedFile, qint64(77), QStringLiteral("file"), {}, {}, 1, {},
                              QUrl::fromLocalFile(itunesTagged).toString());
    EXPECT_TRUE(bridge->loadBPMFromFileForMild(fileM4a));
    EXPECT_EQ(bpm(fileM4a), 98.0);
    const auto fileMp3 = song(CVNMildTypeImportedFile, qint64(78), QStringLiteral("file"), {}, {}, 1,
                              QUrl::fromLocalFile(id3Tagged).toString());
    EXPECT_TRUE(bridge->loadBPMFromFileForMild(fileMp3));
    EXPECT_EQ(bpm(fileMp3), 133.0) << "an asset URL that is a file is read first";
    // The tempo atom as music applications write it (not a custom metadata key), which FFmpeg does not expose.
    const QString atomTagged = tone(QStringLiteral("atom.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                                QStringLiteral("-metadata"), QStringLiteral("tmpo=112")});
    // Asserted and not skipped: ffmpeg has already made two files in this test, so a failure here
    // is a real one.
    ASSERT_FALSE(atomTagged.isEmpty());
    const auto fileAtom = song(CVNMildTypeImportedFile, qint64(81), QStringLiteral("atom"), {}, {}, 1, {},
                               QUrl::fromLocalFile(atomTagged).toString());
    EXPECT_TRUE(bridge->loadBPMFromFileForMild(fileAtom));
    EXPECT_EQ(bpm(fileAtom), 112.0);
    const auto missing = song(CVNMildTypeImportedFile, qint64(79), QStringLiteral("gone"), {}, {}, 1, {},
                              here(QStringLiteral("gone.m4a")));
    EXPECT_FALSE(bridge->loadBPMFromFileForMild(missing));

    // An iTunes-style tag wins over an ID3 one, whatever their order; zero or unreadable values are no tempo.
    struct Case {
        // Format and item, in the order in which they are added to the asset. A text key counts
        // only within its own format, so the ID3 key under the iTunes format finds nothing. The
        // numeric key is the four letters "tmpo" packed into 32 bits and counts like the text.
        QList<std::pair<QString, CVNMetadataItem>> items;
        bool found;
        // The limits of float matter here: 1e39 is beyond its largest value, about 3.4e38, and
        // would turn into infinity. A rejected iTunes value does not end the search: with "inf"
        // there, the ID3 value 140 is used.
        float bpm;
    } cases[] = {
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("140")}},
          {kCVNMetadataFormatiTunes, {kCVNMetadataiTunesKeyBeatsPerMin, 91}}},
         true, 91},
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("140")}}}, true, 140},
        {{{kCVNMetadataFormatiTunes, {kCVNMetadataID3KeyBeatsPerMinute, 70}}}, false, 0},
        {{{kCVNMetadataFormatiTunes, {QVariant::fromValue(quint32(0x746d706f)), 88}}}, true, 88},
        {{{kCVNMetadataFormatiTunes, {kCVNMetadataiTunesKeyBeatsPerMin, 0}}}, false, 0},
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("fast")}}}, false, 0},
        // Values that are no tempo, and would be stored as one that a settings export cannot write.
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("inf")}}}, false, 0},
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("nan")}}}, false, 0},
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("1e39")}}}, false, 0},
        {{{kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("-120")}}}, false, 0},
        {{{kCVNMetadataFormatiTunes, {kCVNMetadataiTunesKeyBeatsPerMin, QStringLiteral("inf")}},
          {kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, QStringLiteral("140")}}},
         true, 140},
    };
    for (const auto& c : cases) {
        CVNMediaAsset asset;
        for (const auto& [format, item] : c.items)
            asset.addMetadataItem(format, item);
        // A new record for each case, so that a tempo from the case before cannot pass for a
        // result.
        const auto record = song(CVNMildTypeImportedFile, qint64(80), QStringLiteral("synthetic"), {}, {}, 1);
        EXPECT_EQ(CVNMediaLibraryBridge::loadBPMFromAVAsset(asset, record), c.found);
        // When nothing is found the record must stay without a tempo, which reads as 0.
        EXPECT_EQ(bpm(record), c.bpm);
    }
    // Having no asset is an ordinary "not found", even for a record that already has a tempo.
    EXPECT_FALSE(CVNMediaLibraryBridge::loadBPMFromAVAsset(std::nullopt, fileM4a));
    // Key and value are good, but the format is neither of the two known ones, so the answer is an
    // invalid value and not 0.
    EXPECT_FALSE(CVNMediaLibraryBridge::bpmFromAVMetadataItem({kCVNMetadataiTunesKeyBeatsPerMin, 90},
                                                              QStringLiteral("org.mp4ra"))
                     .isValid())
        << "another format";
}

TEST_F(CVNMediaLibraryBridgeTest, LyricsFromTheCachedFile) {
    // The lyrics hold a line break, which has to come back from the file unchanged.
    const QString sung = tone(QStringLiteral("sung.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                           QStringLiteral("-metadata"), QStringLiteral("lyrics=la la\nla")});
    const QString blank = tone(QStringLiteral("blank.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                             QStringLiteral("-metadata"), QStringLiteral("lyrics=   ")});
    if (sung.isEmpty() || blank.isEmpty())
        GTEST_SKIP() << "ffmpeg makes the fixtures";
    addTrack(3, QStringLiteral("In the library"), {}, {}, 1, QUrl::fromLocalFile(sung).toString());
    openWithLibrary();
    // The library has no lyrics for its items: the cached file's are read, also for a library song.
    const auto library = song(CVNMildTypeMusicLibrary, qint64(3), QStringLiteral("In the library"), {}, {}, 1,
                              libraryAsset(QStringLiteral("m4a")), QUrl::fromLocalFile(sung).toString());
    EXPECT_EQ(bridge->lyricsFromFileForMild(library), QStringLiteral("la la\nla"));
    const auto whitespace = song(CVNMildTypeImportedFile, qint64(4), QStringLiteral("blank"), {}, {}, 1, {},
                                 QUrl::fromLocalFile(blank).toString());
    // A caller that wants blank lyrics to count as none has to trim them itself.
    EXPECT_EQ(bridge->lyricsFromFileForMild(whitespace), QStringLiteral("   ")) << "answered untrimmed";
    const auto none = song(CVNMildTypeImportedFile, qint64(5), QStringLiteral("none"), {}, {}, 1, {},
                           here(QStringLiteral("nothing.m4a")));
    // Old lyrics marked as edited by the user give the reload something to clear. It respects
    // neither the text nor the mark, so calling it discards what the user typed, even when the
    // file has nothing to offer.
    none->setLyricsUserEditedAsBool(true);
    none->setValueForKey(QStringLiteral("old"), QStringLiteral("lyrics"));
    bridge->reloadLyricsFromFileForMild(none);
    EXPECT_TRUE(none->stored(QStringLiteral("lyrics")).toString().isEmpty()) << "no lyrics in the file clears them";
    EXPECT_FALSE(none->lyricsUserEditedAsBool());
}

TEST_F(CVNMediaLibraryBridgeTest, MetadataKeysAsText) {
    // A number is read as four characters, high byte first. Leading zero bytes are skipped, so
    // 0x00616263 gives "abc", and a later zero byte ends the text, so 0x61620063 gives "ab" and
    // loses the last letter. Zero gives an empty text, while a missing key gives a null one.
    struct Case {
        QVariant key;
        QString text;
    } cases[] = {
        {QStringLiteral("tmpo"), QStringLiteral("tmpo")},
        {QVariant::fromValue(quint32(0x746d706f)), QStringLiteral("tmpo")},
        {QVariant::fromValue(quint32(0x00616263)), QStringLiteral("abc")},
        {QVariant::fromValue(quint32(0x61620063)), QStringLiteral("ab")},
        {QVariant::fromValue(quint32(0)), QStringLiteral("")},
        {QVariant(), QString()},
    };
    for (const auto& c : cases) {
        const QString text = CVNMetadataItem{c.key, {}}.cvnKeyAsString();
        EXPECT_EQ(text, c.text) << c.key.toString().toStdString();
        // QString's comparison treats null and empty as equal, so the difference between the last
        // two cases needs a check of its own.
        EXPECT_EQ(text.isNull(), c.text.isNull());
    }
}

// The store reaches the library through the installed bridge: a song record for a library identifier is made
// from the library's item, with its tempo, and library changes reach the store's debounce.
TEST_F(CVNMediaLibraryBridgeTest, TheStoreGoesThroughTheInstalledBridge) {
    // No file is written at this location, so the tempo of 96 can only come from the library's
    // entry.
    addTrack(7, QStringLiteral("Library song"), QStringLiteral("An album"), QStringLiteral("A band"), 215,
             here(QStringLiteral("song.mp3")), {{QStringLiteral("BPM"), 96}});
    openWithLibrary();
    const auto record = controller->mediaItemLocalDataForPersistentID(qint64(7));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->itemTitle(), QStringLiteral("Library song"));
    EXPECT_EQ(record->mildTypeAsEnum(), int(CVNMildTypeMusicLibrary));
    EXPECT_EQ(record->stored(QStringLiteral("bpm")).toDouble(), 96.0);
    // Compares pointers: both look-ups have to return the same object, not two equal ones.
    EXPECT_EQ(bridge->mpMediaItemFromMild(record), item(7));
    // An invalid identifier finds nothing.
    EXPECT_FALSE(bridge->mpMediaItemFromPersistentID(QVariant()));
    // Starts out null; the first look-up fills it in and the later ones pass it back. The miss for
    // 8 in between must not leave the query in a state that hides 7 from the next call.
    CVNIMediaQueryPtr reused;
    EXPECT_TRUE(bridge->mpMediaItemFromPersistentID(qint64(7), &reused));
    ASSERT_TRUE(reused);
    EXPECT_FALSE(bridge->mpMediaItemFromPersistentID(qint64(8), &reused));
    EXPECT_TRUE(bridge->mpMediaItemFromPersistentID(qint64(7), &reused));

    EXPECT_FALSE(controller->hasPendingMediaLibraryNotification());
    maintenance->cleanups = 0; // the start-up maintenance had its own
    mediaLibrary->postLibraryDidChangeNotification();
    // The main loop has to run for the change to reach the controller, which then only notes it as
    // pending.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return controller->hasPendingMediaLibraryNotification(); }));
    // The scheduler's clock is moved by hand, so the test does not really wait. Once the delay is
    // over the pending mark is gone and the cleanup has run exactly once for the change.
    scheduler->advance(CVNMediaController::kMediaLibraryChangeDelay);
    EXPECT_FALSE(controller->hasPendingMediaLibraryNotification());
    EXPECT_EQ(maintenance->cleanups.load(), 1);
}

} // namespace
