/*
 * Builds media items from small in-memory library property lists and checks what each item
 * reports. Every test makes an ItemFixture and passes a map of track fields to its make(), which
 * writes them as XML and reads them back, so the values reach the item in the form a library file
 * gives them. The tests cover decoded fields and their fallbacks, location URLs, media type, the
 * cloud flag, lookup by property key, comparison and artwork. The last part of the artwork test
 * creates a tagged song on disk and needs ffmpeg for that.
 */
#include "LibraryFixtures.h"

#include "platform/foundation/PropertyList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using mltest::track;

struct ItemFixture {
    // One library serves all items of a fixture, which lets the artwork test compare an item's
    // artwork with the placeholder object that this same library returns.
    std::shared_ptr<CVNIMediaLibrary> library = std::make_shared<CVNIMediaLibrary>();
    // The fields become the single entry under "Tracks", so track(0) finds them whatever "Track
    // ID" they carry: track(3) is still at position 0. The document goes out of scope on return,
    // so the item has to keep whatever it needs from it.
    CVNIMediaItemPtr make(const QVariantMap& fields) {
        const QVariantMap root{{QStringLiteral("Tracks"), QVariantMap{{QStringLiteral("1"), fields}}}};
        const auto doc =
            CVNILibraryDocument::readFromData(*platform::plist::write(root, platform::PropertyListFormat::Xml));
        return std::make_shared<CVNIMediaItem>(doc->track(0), library);
    }
};

const QString kLocation = QStringLiteral("Location");

// Four items in turn: one with every field set, one with nothing beyond its track number, one with
// values of the wrong type or range, and one whose identifier is not a number. The last two show
// that a present but unusable value takes the same fallback as an absent one.
TEST(CVNIMediaItem, DecodesTrackFieldsWithTheirFallbacks) {
    ItemFixture f;
    const auto full = f.make(track(1, {{QStringLiteral("Persistent ID"), QStringLiteral("00000000000000FF")},
                                       {kLocation, QStringLiteral("file:///music/A%20Song.MP3")},
                                       {QStringLiteral("Name"), QStringLiteral("Sång")},
                                       {QStringLiteral("Album"), QStringLiteral("Album")},
                                       {QStringLiteral("Artist"), QStringLiteral("Artist")},
                                       {QStringLiteral("Composer"), QStringLiteral("Composer")},
                                       {QStringLiteral("Total Time"), 215000},
                                       {QStringLiteral("Track Number"), 4},
                                       {QStringLiteral("Track Count"), 12},
                                       {QStringLiteral("BPM"), 120}}));
    // The identifier is stored as hexadecimal text without a prefix, so "00000000000000FF" reads
    // as 255.
    EXPECT_EQ(full->persistentID(), 255u);
    // The asset URL does not carry the path. It is built from the location's extension in lower
    // case, here "MP3" to "mp3", and the identifier in decimal.
    EXPECT_EQ(full->assetURL().toString(), QStringLiteral("ipod-library://item/item.mp3?id=255"));
    EXPECT_EQ(full->pathURL().toLocalFile(), QStringLiteral("/music/A Song.MP3"));
    EXPECT_EQ(full->title(), QStringLiteral("Sång"));
    EXPECT_EQ(full->album(), QStringLiteral("Album"));
    EXPECT_EQ(full->albumArtist(), QStringLiteral("Artist")) << "no album artist: the artist";
    EXPECT_EQ(full->composer(), QStringLiteral("Composer"));
    // "Total Time" is in milliseconds and the duration in seconds: 215000 / 1000 = 215.0.
    EXPECT_DOUBLE_EQ(full->playbackDuration(), 215.0);
    EXPECT_EQ(full->trackNumber(), 4);
    EXPECT_EQ(full->trackCount(), 12);
    EXPECT_EQ(full->bpmValue(), 120u);

    // The fallbacks are not uniform. Title and composer turn into an "Unknown" text, while album
    // title, artist and album artist stay null, so a caller can tell that they are missing.
    // Numbers fall back to zero, and both URLs are empty because there is no location to build
    // them from.
    const auto bare = f.make(track(2));
    EXPECT_FALSE(bare->persistentID());
    EXPECT_TRUE(bare->assetURL().isEmpty());
    EXPECT_TRUE(bare->pathURL().isEmpty());
    EXPECT_EQ(bare->title(), QStringLiteral("Unknown Title"));
    EXPECT_TRUE(bare->albumTitle().isNull());
    EXPECT_TRUE(bare->artist().isNull());
    EXPECT_TRUE(bare->albumArtist().isNull());
    EXPECT_EQ(bare->composer(), QStringLiteral("Unknown Composer"));
    EXPECT_DOUBLE_EQ(bare->playbackDuration(), 0.0);
    EXPECT_FALSE(bare->trackNumber());
    EXPECT_EQ(bare->trackCount(), 0);
    EXPECT_EQ(bare->bpmValue(), 0u);

    // Malformed values fall back as if absent; the top bit of the identifier prints as a negative number.
    const auto odd = f.make(track(3, {{QStringLiteral("Persistent ID"), QStringLiteral("FFFFFFFFFFFFFFFE")},
                                      {kLocation, QStringLiteral("file:///music/noext")},
                                      {QStringLiteral("Name"), 42},
                                      {QStringLiteral("Total Time"), -5}}));
    // The identifier keeps all 64 bits as an unsigned value. Read as signed, 0xfffffffffffffffe is
    // -2, and that is the form the asset URL below prints. A location without an extension leaves
    // nothing after the dot.
    EXPECT_EQ(odd->persistentID(), 0xfffffffffffffffeull);
    EXPECT_EQ(odd->assetURL().toString(), QStringLiteral("ipod-library://item/item.?id=-2"));
    // The name is the number 42, which is not converted to the text "42". Likewise the negative
    // time of -5 gives 0.0 below rather than a negative duration.
    EXPECT_EQ(odd->title(), QStringLiteral("Unknown Title"));
    EXPECT_DOUBLE_EQ(odd->playbackDuration(), 0.0);
    // "XYZ" is not hexadecimal, so there is no identifier, yet the asset URL exists because the
    // location does. It then prints id=0, unlike the item without a location, whose asset URL is
    // empty.
    const auto badID = f.make(track(
        4, {{QStringLiteral("Persistent ID"), QStringLiteral("XYZ")}, {kLocation, QStringLiteral("file:///m/a.m4a")}}));
    EXPECT_FALSE(badID->persistentID());
    EXPECT_EQ(badID->assetURL().toString(), QStringLiteral("ipod-library://item/item.m4a?id=0"));
}

// Each location is checked for its scheme, its host, its decoded local path and the extension that
// ends up in the asset URL. The percent sequences matter most: "%23" has to become a "#" in the
// name and "%3F" a "?", and neither may cut the path short as a fragment or query would.
TEST(CVNIMediaItem, PathURLOfLocationsWrittenOnOtherMachines) {
    const struct {
        // Raw UTF-8 bytes, since one case holds an unescaped "é" as \xc3\xa9 while others spell
        // such letters with percent sequences.
        const char* location;
        QString path; // the URL's local file
        // Empty for a file on this machine, "localhost" included. A named host is kept, and
        // toLocalFile() then puts it in front of the path, as in "//nas/share/a.mp3". An empty and
        // a null QString compare equal, so {} matches either.
        QString host;
    } cases[] = {
        // "localhost" is this machine: the path alone.
        {"file://localhost/Users/me/Music/iTunes%20Media/AC%23DC/Song%20%231.mp3",
         QStringLiteral("/Users/me/Music/iTunes Media/AC#DC/Song #1.mp3"),
         {}},
        {"file://LOCALHOST/Users/me/100%25%20Pure%3F.mp3", QStringLiteral("/Users/me/100% Pure?.mp3"), {}},
        {"file://localhost/Users/me/Beyonc%C3%A9%20%E6%97%A5%E6%9C%AC.m4a",
         QStringLiteral("/Users/me/Beyonc\u00e9 \u65e5\u672c.m4a"),
         {}},
        // A drive letter is kept as written; such a file is not here, and is relinked later.
        {"file://localhost/C:/Users/me/Music/Caf%C3%A9%20Bar.mp3",
         QStringLiteral("/C:/Users/me/Music/Caf\u00e9 Bar.mp3"),
         {}},
        {"file:///C:/Users/me/a.mp3", QStringLiteral("/C:/Users/me/a.mp3"), {}},
        // No host, written as three slashes or none.
        {"file:///home/me/Music/A%20%26%20B.flac", QStringLiteral("/home/me/Music/A & B.flac"), {}},
        {"file:/home/me/Music/a.mp3", QStringLiteral("/home/me/Music/a.mp3"), {}},
        // Names are not re-normalised: precomposed and decomposed stay what they were.
        {"file:///home/me/Beyonc\xc3\xa9.mp3", QStringLiteral("/home/me/Beyonc\u00e9.mp3"), {}},
        {"file:///home/me/Beyonce%CC%81.mp3", QStringLiteral("/home/me/Beyonce\u0301.mp3"), {}},
        // Another machine's share stays on that machine.
        {"file://nas/share/a.mp3", QStringLiteral("//nas/share/a.mp3"), QStringLiteral("nas")},
    };
    ItemFixture f;
    for (const auto& c : cases) {
        // Has to be fromUtf8: read as Latin-1, the two bytes of the unescaped "é" would turn into
        // two separate letters and the path would not match.
        const auto item = f.make(track(1, {{kLocation, QString::fromUtf8(c.location)}}));
        const QUrl url = item->pathURL();
        // QUrl judges this by the "file" scheme, so it holds for the share on "nas" as well; the
        // host check below is what tells the two apart.
        EXPECT_TRUE(url.isLocalFile()) << c.location;
        EXPECT_EQ(url.host(), c.host) << c.location;
        EXPECT_EQ(url.toLocalFile(), c.path) << c.location;
        // The expected extension is taken from the decoded path: "/Users/me/Music/iTunes
        // Media/AC#DC/Song #1.mp3" gives "mp3". These tracks have no persistent identifier, hence
        // id=0 throughout.
        EXPECT_EQ(item->assetURL().toString(),
                  QStringLiteral("ipod-library://item/item.%1?id=0").arg(QFileInfo(c.path).suffix().toLower()))
            << c.location;
    }
}

// The file's extension decides between audio and video first, then the flags pick the kind within
// that group. The same flag therefore gives different values: "Podcast" is 0x2 on an mp3 and 0x400
// on an m4v. Audio flags combine by bits, 0x2 | 0x8 = 0xa. With no location, "Has Video" stands in
// for the extension, and an unknown extension without flags counts as 0x1.
TEST(CVNIMediaItem, MediaTypeFollowsFileTypeAndFlags) {
    const struct {
        const char* location; // nullptr: none
        QStringList flags;
        CVNIMediaType expected;
    } cases[] = {
        {"file:///m/a.mp3", {}, 0x1},
        {"file:///m/a.mp3", {"Podcast"}, 0x2},
        {"file:///m/a.mp3", {"iTunesU"}, 0x8},
        {"file:///m/a.mp3", {"Podcast", "iTunesU"}, 0xa},
        {"file:///m/a.mp3", {"Has Video", "Music Video"}, 0x1}, // an audio file stays audio
        {"file:///m/a.m4v", {"Music Video"}, 0x800},
        {"file:///m/a.m4v", {"TV Show"}, 0x200},
        {"file:///m/a.m4v", {"Podcast"}, 0x400},
        {"file:///m/a.mov", {"iTunesU"}, 0x1000},
        {"file:///m/a.m4v", {}, 0x100},
        {nullptr, {"Has Video"}, 0x100},
        {nullptr, {"Has Video", "TV Show"}, 0x200},
        {nullptr, {}, 0x1},
        {"file:///m/a.xyz", {}, 0x1},
    };
    ItemFixture f;
    for (const auto& c : cases) {
        QVariantMap fields;
        // A null location leaves the key out altogether, which is the case of a track that lists
        // no file, and not that of an empty location.
        if (c.location)
            fields.insert(kLocation, QString::fromLatin1(c.location));
        for (const QString& flag : c.flags)
            fields.insert(flag, true);
        const auto item = f.make(track(1, fields));
        EXPECT_EQ(item->mediaType(), c.expected)
            << (c.location ? c.location : "none") << " " << c.flags.join(',').toStdString();
    }
}

// A "remote" track type, in any letter case, makes an item a cloud item even when a file is
// listed. With no type given, the location decides: listed means local, missing means cloud.
TEST(CVNIMediaItem, CloudItemByTrackTypeOrWithoutALocalFile) {
    const struct {
        bool location;
        const char* type; // nullptr: none
        bool cloud;
    } cases[] = {
        {true, "File", false},
        {false, "remote", true},
        {false, "REMOTE", true},
        {false, nullptr, true},
        // Without a type, a track that lists its file is local; "Remote" stays online with a copy listed.
        {true, nullptr, false},
        {true, "Remote", true},
    };
    ItemFixture f;
    for (const auto& c : cases) {
        QVariantMap fields;
        if (c.location)
            fields.insert(kLocation, QStringLiteral("file:///m/a.mp3"));
        if (c.type)
            fields.insert(QStringLiteral("Track Type"), QString::fromLatin1(c.type));
        const auto item = f.make(track(1, fields));
        EXPECT_EQ(item->isCloudItem(), c.cloud) << c.location << " " << (c.type ? c.type : "none");
        // The same answer as a number, 1 or 0; it has to agree with isCloudItem() for every row.
        EXPECT_EQ(item->cloudItem(), c.cloud ? 1 : 0);
        const QVariant v = item->valueForProperty(CVNIMediaItemPropertyIsCloudItem);
        // The stored type is checked separately because toBool() would also turn an integer 1 into
        // true, and the check below would then pass for a variant that holds no bool.
        EXPECT_EQ(v.metaType(), QMetaType::fromType<bool>());
        EXPECT_EQ(v.toBool(), c.cloud);
    }
}

// Lookup by key answers for the properties that have a getter wired to it and gives an invalid
// variant for the rest, even where the track holds the value or the item has a method of that
// name.
TEST(CVNIMediaItem, ValueForPropertyReachesOnlyGetters) {
    ItemFixture f;
    const auto item = f.make(track(1, {{QStringLiteral("Persistent ID"), QStringLiteral("0000000000000010")},
                                       {kLocation, QStringLiteral("file:///m/a.mp3")},
                                       {QStringLiteral("Name"), QStringLiteral("T")},
                                       {QStringLiteral("Genre"), QStringLiteral("Rock")},
                                       {QStringLiteral("Total Time"), 1500}}));
    // Hexadecimal again: "0000000000000010" is 16. The duration below is 1500 ms, so 1.5 s.
    EXPECT_EQ(item->valueForProperty(CVNIMediaItemPropertyPersistentID).toULongLong(), 16u);
    EXPECT_EQ(item->valueForProperty(CVNIMediaItemPropertyTitle).toString(), QStringLiteral("T"));
    EXPECT_DOUBLE_EQ(item->valueForProperty(CVNIMediaItemPropertyPlaybackDuration).toDouble(), 1.5);
    EXPECT_EQ(item->valueForProperty(CVNIMediaItemPropertyMediaType).toLongLong(), CVNIMediaTypeMusic);
    EXPECT_EQ(item->valueForProperty(CVNIMediaItemPropertyAssetURL).toUrl().toString(),
              QStringLiteral("ipod-library://item/item.mp3?id=16"));
    // A null album comes back as an invalid variant, not as a valid one holding an empty string,
    // so callers can test isValid() to learn whether there is an album.
    EXPECT_FALSE(item->valueForProperty(CVNIMediaItemPropertyAlbumTitle).isValid()) << "no album: nothing";
    // "Genre" is set to "Rock" above and still yields nothing. The plain text "description" is
    // refused too, though the item has a description() method.
    for (const QString& key :
         {CVNIMediaItemPropertyAlbumPersistentID, CVNIMediaItemPropertyArtistPersistentID, CVNIMediaItemPropertyGenre,
          CVNIMediaItemPropertyLyrics, CVNIMediaItemPropertyIsCompilation, QStringLiteral("description")})
        EXPECT_FALSE(item->valueForProperty(key).isValid()) << key.toStdString();
    // Being readable by key does not make a property filterable: the title, which
    // valueForProperty() returned above, is not.
    EXPECT_FALSE(CVNIMediaEntity::canFilterByProperty(CVNIMediaItemPropertyTitle));
}

// Equality goes by persistent identifier, and ordering by text without regard to case. A missing
// value or a missing item sorts before a present one, and two missing ones are equal in order,
// though never equal as items.
TEST(CVNIMediaItem, EqualityAndOrderingHandleMissingValues) {
    ItemFixture f;
    // "00000000000000AB" here and "ab" below are one number, 171, so the items are equal despite
    // different track numbers and different spellings. Their artists differ in case and compare as
    // 0.
    const auto a = f.make(track(1, {{QStringLiteral("Persistent ID"), QStringLiteral("00000000000000AB")},
                                    {QStringLiteral("Artist"), QStringLiteral("abba")}}));
    const auto b = f.make(track(2, {{QStringLiteral("Persistent ID"), QStringLiteral("ab")},
                                    {QStringLiteral("Artist"), QStringLiteral("ABBA")}}));
    const auto none = f.make(track(3));
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_FALSE(none->isEqual(none)) << "no identifier: equal to nothing";
    // Another kind of object may be passed in; a library is simply not equal to an item.
    EXPECT_FALSE(a->isEqual(f.library));
    EXPECT_EQ(CVNIMediaItem::compareArtistFromMediaItem(a, b), 0);
    EXPECT_EQ(CVNIMediaItem::compareArtistFromMediaItem(none, a), -1);
    EXPECT_EQ(CVNIMediaItem::compareArtistFromMediaItem(a, nullptr), 1);
    EXPECT_EQ(CVNIMediaItem::compareArtistFromMediaItem(nullptr, nullptr), 0);
    EXPECT_EQ(CVNIMediaItem::compareAlbumFromMediaItem(none, none), 0);
    // Case is ignored, so "a" comes before "B". By character code it would be the other way round,
    // with "B" at 66 and "a" at 97.
    EXPECT_EQ(CVNIMediaItem::compareStringsWithNil(QStringLiteral("a"), QStringLiteral("B")), -1);
    EXPECT_TRUE(a->description().startsWith(QStringLiteral("Unknown Title - (null) - abba : MediaType 1\n")));
}

// Artwork is compared by pointer: getting the library's placeholder object itself means that no
// picture was found. The checks that need no song file come first, so they have run even where
// ffmpeg is missing.
TEST(CVNIMediaItem, ArtworkComesFromTheFileOrThePlaceholder) {
    ItemFixture f;
    const auto placeholder = f.library->noArtworkPlaceholderArtwork();
    ASSERT_FALSE(placeholder->artworkImage().isNull());
    // The placeholder is not enlarged to the size asked for: 300 by 300 still gives 50 by 50.
    EXPECT_EQ(placeholder->imageWithSize(QSizeF(300, 300)).size(), QSize(50, 50));

    // No artwork count: the placeholder, without the file being opened (it does not exist).
    const auto without = f.make(track(1, {{kLocation, QStringLiteral("file:///nonexistent/a.mp3")}}));
    EXPECT_EQ(without->artwork(), placeholder);
    // With an artwork count the file is worth opening. It does not exist, and that failure ends in
    // the same placeholder object rather than in null.
    const auto unreadable = f.make(
        track(2, {{kLocation, QStringLiteral("file:///nonexistent/a.mp3")}, {QStringLiteral("Artwork Count"), 1}}));
    EXPECT_EQ(unreadable->artwork(), placeholder);

    const QString ffmpeg = vtest::findProgram(QStringLiteral("ffmpeg"));
    // GTEST_SKIP returns from the test at once, so nothing below runs without the program.
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed to make a tagged file";
    QTemporaryDir dir;
    // The sides differ, so swapped width and height would show, and neither matches the
    // placeholder's 50.
    QImage cover(32, 24, QImage::Format_RGB32);
    cover.fill(Qt::red);
    ASSERT_TRUE(cover.save(dir.filePath(QStringLiteral("cover.png"))));
    // The folder name holds a space, "#", "%" and a non-ASCII letter, so the song is found only if
    // its URL is encoded and decoded correctly; a bare "#" would end the path there.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Caf\u00e9 #1 & 100%")));
    const QString song = dir.filePath(QStringLiteral("Caf\u00e9 #1 & 100%/song.mp3"));
    QProcess p;
    // Two inputs, a generated tone of 0.2 seconds and the cover, are both mapped into the song.
    // Marking the picture stream as attached_pic makes it an embedded cover rather than a video
    // track, and keeping it as PNG preserves the exact colour tested below.
    p.start(ffmpeg, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=0.2"),
                     QStringLiteral("-i"), dir.filePath(QStringLiteral("cover.png")), QStringLiteral("-map"),
                     QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:v"),
                     QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"),
                     QStringLiteral("-id3v2_version"), QStringLiteral("3"), song});
    // False if the program fails to start or is still running after 30 seconds. This has to come
    // first, because the exit code means something only once the process has ended.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const auto tagged = f.make(track(3, {{kLocation, mltest::fileURL(song)}, {QStringLiteral("Artwork Count"), 1}}));
    const auto art = tagged->artwork();
    ASSERT_NE(art, placeholder);
    EXPECT_EQ(tagged->artworkImage().size(), QSize(32, 24));
    EXPECT_EQ(QColor(tagged->artworkImage().pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(tagged->artwork(), art) << "read once";
    // Reading straight from a URL involves no item, and so no "Artwork Count" either.
    EXPECT_EQ(CVNIMediaItem::artworkFromURL(QUrl::fromLocalFile(song))->artworkImage().size(), QSize(32, 24));

    // The same file as another machine's library writes it.
    QString onThisHost = mltest::fileURL(song);
    onThisHost.replace(0, int(strlen("file://")), QStringLiteral("file://localhost"));
    const auto local = f.make(track(4, {{kLocation, onThisHost}, {QStringLiteral("Artwork Count"), 1}}));
    EXPECT_EQ(local->pathURL().toLocalFile(), song);
    EXPECT_EQ(local->artworkImage().size(), QSize(32, 24)) << onThisHost.toStdString();
}

} // namespace
