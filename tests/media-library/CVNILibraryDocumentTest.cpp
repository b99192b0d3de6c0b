/*
 * Builds property lists as byte strings, reads them through CVNILibraryDocument and compares what
 * comes back with what was written. Small helpers wrap a body in the surrounding XML, so a test
 * spells out just the part it is about. The same content is often read both from memory and from a
 * file, since the file arrives in pieces. Values are then checked through several views: typed
 * reads, reads by name, the key list and the variant map, which must agree. Other tests bound the
 * storage a document takes, or expect a null document with an error for bad input.
 */
#include "LibraryFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// The body goes in unchecked, which lets the refusal cases pass broken or empty content through
// the same wrapper.
QByteArray plist(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A library of one track dictionary with this body.
QByteArray oneTrack(const QByteArray& trackBody) {
    // The outer key is 1 whatever the body says, so a body may leave out its Track ID or repeat
    // it.
    return plist("<dict><key>Tracks</key><dict><key>1</key><dict>" + trackBody + "</dict></dict></dict>");
}

// Reads with the default limits; a test that needs others calls readFromData itself. The
// description is copied after success too, so a caller has to judge by the returned pointer, not
// by the text.
std::shared_ptr<const CVNILibraryDocument> read(const QByteArray& data, QString* why = nullptr) {
    platform::Error error;
    auto document = CVNILibraryDocument::readFromData(data, &error);
    if (why)
        *why = error.localizedDescription();
    return document;
}

// One document carries a sample of each value type, a repeated key, nested containers and an empty
// text. Its two tracks are written as 7 and then 3, so sorting by key would show.
TEST(CVNILibraryDocument, ReadsTracksPlaylistsAndRootValuesInFileOrder) {
    // A raw string keeps the line breaks and spaces as written. They matter for the padded Total
    // Time and for the Artwork data, whose base64 text is broken over two lines.
    const QByteArray xml = plist(R"(<dict>
  <key>Major Version</key><integer>1</integer>
  <key>Date</key><date>2024-05-01T12:30:00Z</date>
  <key>Music Folder</key><string>file:///music/</string>
  <key>Features</key><dict><key>x</key><integer>5</integer></dict>
  <key>Tracks</key>
  <dict>
    <key>7</key>
    <dict>
      <key>Track ID</key><integer>7</integer>
      <key>Name</key><string>Caf&#233; &amp; Bar</string>
      <key>Total Time</key><integer> 215000 </integer>
      <key>Big</key><integer>18446744073709551615</integer>
      <key>Negative</key><integer>-3</integer>
      <key>Gain</key><real>-1.5</real>
      <key>Podcast</key><true/>
      <key>Has Video</key><false/>
      <key>Artwork</key><data>AAEC
        Aw==</data>
      <key>Nested</key><array><string>ignored</string></array>
      <key>Album</key><string>First</string>
      <key>Album</key><string>Second</string>
    </dict>
    <key>3</key>
    <dict><key>Track ID</key><integer>3</integer><key>Name</key><string></string></dict>
  </dict>
  <key>Playlists</key>
  <array>
    <dict>
      <key>Name</key><string>Mix</string>
      <key>Playlist Items</key>
      <array>
        <dict><key>Track ID</key><integer>3</integer></dict>
        <dict><key>Other</key><integer>9</integer></dict>
        <dict><key>Track ID</key><integer>7</integer></dict>
      </array>
    </dict>
    <dict><key>Name</key><string>Empty</string></dict>
  </array>
</dict>)");
    QString why;
    const auto doc = read(xml, &why);
    // Fatal on failure, because everything below goes through the pointer.
    ASSERT_TRUE(doc) << why.toStdString();

    const CVNILibraryDictionary root = doc->root();
    EXPECT_EQ(root.dateValue(CVNILibraryKey::Date), QDateTime(QDate(2024, 5, 1), QTime(12, 30), QTimeZone::utc()));
    EXPECT_EQ(root.value(QStringLiteral("Major Version")).toLongLong(), 1);
    // A dictionary under a key the document has no use for keeps its key but not its content. The
    // value alone therefore cannot tell it from an absent key; contains can.
    EXPECT_TRUE(root.contains(QStringLiteral("Features")));
    EXPECT_FALSE(root.value(QStringLiteral("Features")).isValid());

    ASSERT_EQ(doc->trackCount(), 2u);
    // Tracks are addressed by their position in the file. Position 0 holds key 7, so an index must
    // not be taken for a track number.
    EXPECT_EQ(doc->trackKey(0), QStringLiteral("7"));
    EXPECT_EQ(doc->trackKey(1), QStringLiteral("3"));
    const CVNILibraryDictionary t = doc->track(0);
    EXPECT_EQ(t.stringValue(CVNILibraryKey::Name), QStringLiteral("Caf\u00e9 & Bar"));
    EXPECT_EQ(t.integerValue(CVNILibraryKey::TotalTime), 215000);
    // This is 2^64 - 1, past the signed 64-bit range, so it has to be read back as unsigned. The
    // negative number beside it needs the signed reading.
    EXPECT_EQ(t.value(QStringLiteral("Big")).toULongLong(), 18446744073709551615ull);
    EXPECT_EQ(t.value(QStringLiteral("Negative")).toLongLong(), -3);
    EXPECT_DOUBLE_EQ(t.value(QStringLiteral("Gain")).toDouble(), -1.5);
    EXPECT_EQ(t.boolValue(CVNILibraryKey::Podcast), true);
    EXPECT_EQ(t.boolValue(CVNILibraryKey::HasVideo), false);
    // The two pieces join to AAECAw==, the bytes 0, 1, 2 and 3. The length 4 is passed explicitly
    // because the leading zero byte would otherwise end the literal at once.
    EXPECT_EQ(t.value(QStringLiteral("Artwork")).toByteArray(), QByteArray("\x00\x01\x02\x03", 4));
    EXPECT_TRUE(t.contains(QStringLiteral("Nested")));
    EXPECT_EQ(t.stringValue(CVNILibraryKey::Album), QStringLiteral("Second")); // a repeated key: the last counts
    EXPECT_FALSE(t.integerValue(CVNILibraryKey::Name)) << "typed reads refuse other types";
    // An empty string element is a present value of length zero. Were it dropped, the read would
    // give an empty optional, which does not equal an empty text.
    EXPECT_EQ(doc->track(1).stringValue(CVNILibraryKey::Name), QString(QLatin1String("")));

    ASSERT_EQ(doc->playlistCount(), 2u);
    const auto ids = doc->playlist(0).playlistTrackIDs();
    // The middle entry has no Track ID and adds nothing, not even a zero in its place, so three
    // entries give the two numbers 3 and 7.
    EXPECT_EQ(std::vector<qint64>(ids.begin(), ids.end()), (std::vector<qint64>{3, 7}));
    EXPECT_TRUE(doc->playlist(1).playlistTrackIDs().empty());
    // A playlist written without items gives the same empty number list as one with an empty array
    // would; the missing key is what tells them apart.
    EXPECT_FALSE(doc->playlist(1).contains(CVNILibraryKey::PlaylistItems));
    // The untyped view is built from the track numbers as well: the entry holding just Other is
    // gone here too, which leaves 2 of 3.
    EXPECT_EQ(doc->playlist(0).value(QStringLiteral("Playlist Items")).toList().size(), 2);

    // Keys in the order they first appear, each once; the map holds the value that counts.
    EXPECT_EQ(t.keys(), (QStringList{"Track ID", "Name", "Total Time", "Big", "Negative", "Gain", "Podcast",
                                     "Has Video", "Artwork", "Nested", "Album"}));
    // The track body writes twelve keys, but Album stands there twice, so the map has eleven
    // entries. Nested counts as one of them although its value is invalid.
    const QVariantMap map = t.toVariantMap();
    EXPECT_EQ(map.size(), 11);
    EXPECT_EQ(map.value(QStringLiteral("Album")).toString(), QStringLiteral("Second"));
    EXPECT_EQ(map.value(QStringLiteral("Total Time")).toLongLong(), 215000);
    EXPECT_TRUE(map.contains(QStringLiteral("Nested")));
    EXPECT_FALSE(map.value(QStringLiteral("Nested")).isValid());
    EXPECT_EQ(doc->playlist(0).keys(), (QStringList{"Name", "Playlist Items"}));
    EXPECT_EQ(doc->playlist(0).toVariantMap().value(QStringLiteral("Playlist Items")).toList().size(), 2);
    EXPECT_EQ(doc->playlist(1).keys(), QStringList{"Name"});
}

// Guards the listing of keys at a size where comparing each key with those before it would mean
// well over a billion comparisons. The order of first appearance and the last value both have to
// survive.
TEST(CVNILibraryDocument, TrackWithTensOfThousandsOfKeysListsEachOnce) {
    constexpr int kKeys = 60000;
    // Five digits with leading zeros, so 42 becomes k00042 and the names have one length.
    auto name = [](int i) { return "k" + QByteArray::number(i).rightJustified(5, '0'); };
    QByteArray body = "<key>Track ID</key><integer>1</integer>";
    for (int i = 0; i < kKeys; ++i)
        body += "<key>" + name(i) + "</key><integer>" + QByteArray::number(i) + "</integer>";
    // Every hundredth key once more: listed once, in its first place, with its last value.
    for (int i = 0; i < kKeys; i += 100)
        body += "<key>" + name(i) + "</key><string>again</string>";
    CVNILibraryReadLimits limits;
    // There are 60,001 distinct names, the numbered ones and Track ID, and they have to fit below
    // this limit. The 600 repeats bring no new name.
    limits.maxDistinctKeys = 65000;
    platform::Error error;
    const auto doc = CVNILibraryDocument::readFromData(oneTrack(body), &error, limits);
    ASSERT_TRUE(doc) << error.localizedDescription().toStdString();
    const CVNILibraryDictionary t = doc->track(0);

    const QStringList keys = t.keys();
    // The 600 repeated keys must not lengthen the list. The check is fatal since the loop below
    // indexes up to the last numbered key.
    ASSERT_EQ(keys.size(), kKeys + 1);
    EXPECT_EQ(keys.front(), QStringLiteral("Track ID"));
    // Track ID takes place 0, which moves numbered key i to place i + 1.
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(keys[i + 1], QString::fromLatin1(name(i))) << i;

    const QVariantMap map = t.toVariantMap();
    ASSERT_EQ(map.size(), kKeys + 1);
    EXPECT_EQ(map.value(QStringLiteral("Track ID")).toLongLong(), 1);
    for (int i = 0; i < kKeys; ++i) {
        const QVariant v = map.value(QString::fromLatin1(name(i)));
        // The repeat changes the type as well as the value: k00100 is first the integer 100 and
        // ends as a text, while k00101 stays 101.
        if (i % 100 == 0)
            ASSERT_EQ(v.toString(), QStringLiteral("again")) << i;
        else
            ASSERT_EQ(v.toLongLong(), i) << i;
    }
}

// Gives the document 66,000 distinct names, more than the 65,536 values that sixteen bits can tell
// apart. Names beyond the range may be lost, but none may end up under the identifier of another.
TEST(CVNILibraryDocument, KeysPastTheIdentifierRangeAreDroppedNotConfused) {
    CVNILibraryReadLimits unlimited;
    // Zero lifts the limit on distinct keys; the document would otherwise be judged by that limit
    // and not by the range of identifiers.
    unlimited.maxDistinctKeys = 0;
    QByteArray body;
    for (int i = 0; i < 66000; ++i)
        body += "<key>k" + QByteArray::number(i) + "</key><integer>" + QByteArray::number(i) + "</integer>";
    const auto doc = CVNILibraryDocument::readFromData(plist("<dict>" + body + "</dict>"), nullptr, unlimited);
    ASSERT_TRUE(doc);
    const CVNILibraryDictionary root = doc->root();
    // The file has neither of these keys. An identifier that wrapped around to a low number could
    // make one of them appear to be present.
    EXPECT_FALSE(root.contains(CVNILibraryKey::Date));
    EXPECT_FALSE(root.contains(CVNILibraryKey::Tracks));
    const QVariantMap map = root.toVariantMap();
    // The bounds sit a little below 65,536 and leave the exact number kept open: nearly the whole
    // range has to be used, and some of the 66,000 keys have to be missing.
    EXPECT_GT(map.size(), 65000);
    EXPECT_LT(map.size(), 65535);
    // Each name carries its own number as its value, such as k123 with 123, so a value filed under
    // a foreign name is caught whichever pair is mixed up.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        ASSERT_EQ(it.key(), QStringLiteral("k%1").arg(it.value().toLongLong()));
}

// Looks at both ends of the sizing: a tiny file must not reserve much memory, and a file with far
// more values than its start suggests must still be read correctly.
TEST(CVNILibraryDocument, StorageIsSizedToTheFileAndGrows) {
    QTemporaryDir dir;
    const QByteArray small = oneTrack("<key>Track ID</key><integer>1</integer><key>Name</key><string>One</string>");
    // The same bytes are read from memory and from a file, as the two ways in learn the size of
    // the input differently.
    for (const auto& doc : {read(small), CVNILibraryDocument::readFromFile(
                                             mltest::writeText(dir.filePath(QStringLiteral("small.xml")), small))}) {
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->track(0).stringValue(CVNILibraryKey::Name), QStringLiteral("One"));
        // The bound is generous for a single track with two short values, yet low enough to catch
        // a fixed large first block.
        EXPECT_LT(doc->storageBytes(), 16u * 1024);
    }

    // Tracks denser in values than the first blocks expect: values stay right across every block they fill.
    QByteArray body;
    constexpr int kTracks = 300;
    for (int i = 1; i <= kTracks; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The pair of an empty key and true takes 13 bytes, about as dense as values get. With
        // Track ID and Name a track has 102 pairs, or 30,600 over the 300 tracks.
        body += "<key>" + n + "</key><dict><key>Track ID</key><integer>" + n + "</integer>" +
                QByteArray("<key/><true/>").repeated(100) + "<key>Name</key><string>Song " + n + "</string></dict>";
    }
    const QByteArray dense = plist("<dict><key>Tracks</key><dict>" + body + "</dict></dict>");
    const auto doc =
        CVNILibraryDocument::readFromFile(mltest::writeText(dir.filePath(QStringLiteral("dense.xml")), dense));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->trackCount(), size_t(kTracks));
    for (int i = 1; i <= kTracks; ++i) {
        const CVNILibraryDictionary t = doc->track(size_t(i - 1));
        // Track ID stands before the hundred pairs and Name after them. If values were misplaced
        // where a block fills up, one of the two would come from a neighbouring track.
        ASSERT_EQ(t.integerValue(CVNILibraryKey::TrackID), i);
        ASSERT_EQ(t.stringValue(CVNILibraryKey::Name), QStringLiteral("Song %1").arg(i));
        // The hundred pairs share the empty name, which is a valid key like any other and is
        // listed once between its neighbours.
        ASSERT_EQ(t.keys(), (QStringList{"Track ID", "", "Name"})) << i;
    }
}

// Each case has to be refused as a whole: a null document with a reason, and no partly read
// library. The cases cover wrong structure, unknown elements, entity declarations and excessive
// nesting.
TEST(CVNILibraryDocument, RefusesMalformedOrHostileInput) {
    // Counting the plist and its dictionary, 62 arrays reach level 64, and the empty array put
    // inside them is level 65. This checks that an element which opens and closes at once counts
    // towards the depth.
    const QByteArray deep = QByteArray("<array>").repeated(62);
    const QByteArray undeep = QByteArray("</array>").repeated(62);
    const struct {
        // Printed with a failed check, since the loop gives no other hint of which case it was on.
        const char* what;
        QByteArray xml;
    } cases[] = {
        // A root or a container refused where it starts, also an empty one whose end follows at once.
        {"bare empty dictionary", "<dict/>"},
        {"bare empty array", "<array/>"},
        {"bare dictionary", "<dict><key>Tracks</key><dict/></dict>"},
        {"bare array", "<array><dict/></array>"},
        {"bare value", "<string/>"},
        {"bare key", "<key/>"},
        {"empty array root", plist("<array/>")},
        {"second root", plist("<dict/><dict/>")},
        {"array after the root", plist("<dict/><array/>")},
        {"nested plist", plist("<plist/>")},
        {"plist inside the root", plist("<dict><key>a</key><plist/></dict>")},
        {"plist inside a track", oneTrack("<key>a</key><plist/>")},
        {"container without key", plist("<dict><dict/></dict>")},
        {"container without key in a track", oneTrack("<array/>")},
        {"empty too deep", plist("<dict><key>a</key>" + deep + "<array/>" + undeep + "</dict>")},
        {"unknown empty element in a track", oneTrack("<key>x</key><blob/>")},
        {"key in a playlist's items",
         plist("<dict><key>Playlists</key><array><dict><key>Playlist Items</key><array><key/></array></dict></array>"
               "</dict>")},
        {"container inside a value", oneTrack("<key>x</key><string><dict/></string>")},
        {"not a property list", "<?xml version=\"1.0\"?><html></html>"},
        {"array root", plist("<array/>")},
        {"scalar root", plist("<string>x</string>")},
        {"no root", plist("")},
        {"unterminated", "<plist><dict><key>Tracks</key><dict>"},
        {"value without key", plist("<dict><string>x</string></dict>")},
        {"key outside dictionary", plist("<dict><key>P</key><array><key>x</key></array></dict>")},
        {"unknown element", plist("<dict><key>x</key><blob/></dict>")},
        {"element inside value", plist("<dict><key>x</key><string><b/></string></dict>")},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><plist><dict><key>x</key><string>&b;</string></dict></plist>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                            "<plist><dict><key>x</key><string>&e;</string></dict></plist>"},
        {"too deep", plist("<dict><key>a</key>" + QByteArray("<array>").repeated(80) +
                           QByteArray("</array>").repeated(80) + "</dict>")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        QString why;
        // From memory the text of the reason is checked, from the file its domain. Both ways must
        // refuse, though the file is taken in by pieces.
        EXPECT_FALSE(read(c.xml, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        platform::Error error;
        // The cases share one path, so the content has to be written anew before each read.
        const QString path = mltest::writeText(dir.filePath(QStringLiteral("Library.xml")), c.xml);
        EXPECT_FALSE(CVNILibraryDocument::readFromFile(path, &error)) << c.what;
        EXPECT_EQ(error.domain, CVNILibraryDocument::kErrorDomain) << c.what;
    }
    CVNILibraryReadLimits small;
    // Seventeen bytes of text against a limit of sixteen is the smallest excess. The text is
    // refused, not cut to length, and the null error pointer has to be accepted on failure.
    small.maxTextBytes = 16;
    EXPECT_FALSE(CVNILibraryDocument::readFromData(
        plist("<dict><key>x</key><string>" + QByteArray(17, 'a') + "</string></dict>"), nullptr, small));
    // A file that cannot be opened gives a null document like a malformed one does, here with the
    // error argument left out.
    EXPECT_FALSE(CVNILibraryDocument::readFromFile(QStringLiteral("/nonexistent/Library.xml")));
}

// Bad bytes inside a text do not cost the user the library: they become U+FFFD, the replacement
// character, and the text around them stays.
TEST(CVNILibraryDocument, ReplacesOnlyInvalidTextAndKeepsUnicode) {
    // The number of replacements follows how far a sequence was valid. After E0 the next byte must
    // be A0 to BF, and after ED it must be 80 to 9F, so the overlong form and the surrogate fail
    // at their first byte and give three marks, one per byte.
    const struct {
        QByteArray raw;
        QString expected;
    } cases[] = {
        {"Bj\xc3\xb6rk \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb8",
         QStringLiteral("Bj\u00f6rk \u65e5\u672c \U0001F3B8")},
        {"a\xffz", QStringLiteral("a\ufffdz")},                     // a byte that starts nothing
        {"a\xc3z", QStringLiteral("a\ufffdz")},                     // a sequence cut short
        {"a\xe0\x80\xafz", QStringLiteral("a\ufffd\ufffd\ufffdz")}, // an overlong form
        {"a\xed\xa0\x80z", QStringLiteral("a\ufffd\ufffd\ufffdz")}, // a surrogate
        {"a\x01z", QStringLiteral("a\ufffdz")},                     // a control character XML forbids
        {"tab\there", QStringLiteral("tab\there")},
    };
    for (const auto& c : cases) {
        // The raw bytes go in unescaped, so what the parser sees is exactly the left column of the
        // table.
        const auto doc = read(plist("<dict><key>Name</key><string>" + c.raw + "</string></dict>"));
        ASSERT_TRUE(doc) << c.raw.toHex().toStdString();
        EXPECT_EQ(doc->root().stringValue(CVNILibraryKey::Name), c.expected) << c.raw.toHex().toStdString();
    }
    // A declared single-byte encoding does not change how the bytes are read.
    const auto latin = read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>Name</key><string>"
                            "\xc3\xa9</string></dict></plist>");
    // As ISO-8859-1 the bytes C3 A9 would be two characters. One é shows that they were taken as
    // UTF-8 despite the declaration.
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->root().stringValue(CVNILibraryKey::Name), QStringLiteral("\u00e9"));
}

TEST(CVNILibraryDocument, SequencesSplitAcrossReadChunksStayWhole) {
    // The file is read in 256 KiB pieces; put a four-byte character and an invalid byte across the first seams.
    QTemporaryDir dir;
    // Its length is subtracted from the filler below, so the offsets count from the start of the
    // file and not from the start of the text.
    const QByteArray head = "<?xml version=\"1.0\"?><plist><dict><key>Name</key><string>";
    // The shift is the number of bytes of the four-byte character that lie before the first seam.
    // The values 1 to 3 are the ways to split it; the rest of it opens the second piece.
    for (int shift : {1, 2, 3}) {
        QByteArray body = head;
        // Fills up to the shift: with 2, the filler ends at offset 262,142, and the character
        // occupies 262,142 to 262,145 around the seam at 262,144.
        body += QByteArray(256 * 1024 - body.size() - shift, 'x');
        body += "\xf0\x9f\x8e\xb8";
        // One byte short of a piece, which puts the invalid byte at offset 524,290, 524,289 or
        // 524,288 for the shifts 1, 2 and 3. The last of these is the first byte after the second
        // seam.
        body += QByteArray(256 * 1024 - 1, 'y');
        body += "\xff";
        body += "</string></dict></plist>";
        const QString path = mltest::writeText(dir.filePath(QStringLiteral("big.xml")), body);
        const auto doc = CVNILibraryDocument::readFromFile(path);
        ASSERT_TRUE(doc) << shift;
        const QString name = *doc->root().stringValue(CVNILibraryKey::Name);
        // The letters on both sides belong to the check: they show that no byte next to the seam
        // was lost or read twice.
        EXPECT_TRUE(name.contains(QStringLiteral("x\U0001F3B8y"))) << shift;
        EXPECT_TRUE(name.endsWith(QStringLiteral("y\ufffd"))) << shift;
        // The one replacement belongs to the final FF. Any more would mean that the split
        // character was judged in halves.
        EXPECT_EQ(name.count(QChar(0xfffd)), 1) << shift;
    }
}

// Each text that is checked as it lies in the parser's buffer, or made valid from its first bad byte on, reads the
// same with the seam between two read chunks at each of its bytes, from the file and from memory alike.
TEST(CVNILibraryDocument, TextAtEverySeamOfTheReadChunksReadsAsWhole) {
    // A valid beginning that is cut short, such as E6 97, counts as one error and gives one mark,
    // and the byte that cut it short is read afresh. EF BF BF and EF BF BE are well-formed UTF-8
    // for characters XML excludes, so each gives one mark for its three bytes.
    const struct {
        QByteArray raw;
        QString expected;
    } cases[] = {
        {"\xf0\x9f\x8e\xb8", QStringLiteral("\U0001F3B8")},           // four bytes, all valid
        {"\xc3\xa9\xe6\x97\xa5", QStringLiteral("\u00e9\u65e5")},     // two and three
        {"\xe6\x97z", QStringLiteral("\ufffdz")},                     // cut short by a plain byte
        {"\xe6\x97\xc3\xa9", QStringLiteral("\ufffd\u00e9")},         // cut short by a new sequence
        {"\xed\xa0\x80", QStringLiteral("\ufffd\ufffd\ufffd")},       // a surrogate
        {"\xef\xbf\xbf\xef\xbf\xbe", QStringLiteral("\ufffd\ufffd")}, // the two non-characters
        {"\xff\x01\xc3\xa9", QStringLiteral("\ufffd\ufffd\u00e9")},   // bytes that start nothing, then text
    };
    QTemporaryDir dir;
    const QByteArray head = "<?xml version=\"1.0\"?><plist><dict><key>Name</key><string>";
    const QByteArray tail = "</string></dict></plist>";
    for (const auto& c : cases) {
        // Both ends are included: at 0 the case starts the second piece, and at its full size it
        // ends the first. A four-byte case is therefore read at five positions.
        for (int before = 0; before <= c.raw.size(); ++before) {
            // `before` bytes of the case fall in the first chunk.
            const int filler = 256 * 1024 - int(head.size()) - before;
            // The trailing letters keep the case away from the closing tag, so a cut sequence is
            // ended by its own bytes or by text and not by markup.
            const QByteArray body = head + QByteArray(filler, 'x') + c.raw + QByteArray(20, 'y') + tail;
            const QString expected = QString(filler, QLatin1Char('x')) + c.expected + QString(20, QLatin1Char('y'));
            const QString path = mltest::writeText(dir.filePath(QStringLiteral("seam.xml")), body);
            const auto fromFile = CVNILibraryDocument::readFromFile(path);
            // The same bytes from memory are the counterpart: a difference between the two results
            // points at the seam, an error in both at the check of the text.
            const auto fromData = read(body);
            ASSERT_TRUE(fromFile && fromData) << c.raw.toHex().toStdString() << " " << before;
            EXPECT_EQ(fromFile->root().stringValue(CVNILibraryKey::Name), expected)
                << c.raw.toHex().toStdString() << " " << before;
            EXPECT_EQ(fromData->root().stringValue(CVNILibraryKey::Name), expected)
                << c.raw.toHex().toStdString() << " " << before;
        }
    }
}

} // namespace

namespace {

// Tracks that share their artist, album and kind, each with a genre and values no item reads.
QByteArray sharedTextsLibrary(int tracks) {
    // The artist text is 1,536 bytes long and the same for each track, while the album alternates
    // between two names. Genre, Kind, Play Count and Comments are there to be skipped.
    QByteArray body;
    for (int i = 1; i <= tracks; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<key>" + n + "</key><dict><key>Track ID</key><integer>" + n + "</integer>" +
                "<key>Name</key><string>Song " + n + "</string>" + "<key>Artist</key><string>" +
                QByteArray("An Artist of Many Songs ").repeated(64) + "</string>" + "<key>Album</key><string>Album " +
                QByteArray::number(i % 2) + "</string>" +
                "<key>Kind</key><string>MPEG audio file</string><key>Genre</key><string>Jazz</string>" +
                "<key>Play Count</key><integer>7</integer><key>Comments</key><string>" +
                QByteArray("a long comment ").repeated(20) + "</string>" + "<key>Location</key><string>file:///Music/" +
                n + ".mp3</string></dict>";
    }
    // Major Version and Smart Criteria place a key no item reads in the root and in a playlist
    // too, so skipping is tested at each level and not just inside tracks.
    return plist("<dict><key>Major Version</key><integer>1</integer><key>Tracks</key><dict>" + body +
                 "</dict><key>Playlists</key><array><dict><key>Name</key><string>List</string>"
                 "<key>Smart Criteria</key><data>AAEC</data><key>Playlist Items</key><array>"
                 "<dict><key>Track ID</key><integer>2</integer></dict></array></dict></array></dict>");
}

} // namespace

// What the items read is the same whether the other keys are kept or skipped; repeated texts are held once.
TEST(CVNILibraryDocument, KnownKeysOnlyKeepsWhatTheItemsReadAndRepeatedTextsOnce) {
    constexpr int kTracks = 2500;
    // The artist text of 24 characters is repeated 64 times, which makes 1,536 bytes. It has to be
    // kept in step with sharedTextsLibrary, as the storage bound below is worked out from it.
    constexpr size_t kArtistBytes = 24 * 64;
    const QByteArray data = sharedTextsLibrary(kTracks);
    CVNILibraryReadLimits knownOnly;
    knownOnly.knownKeysOnly = true;
    QTemporaryDir dir;
    const QString path = mltest::writeText(dir.filePath(QStringLiteral("shared.xml")), data);
    // Read with the default limits, this document keeps the other keys and serves as the reference
    // for the values.
    const auto full = read(data);
    ASSERT_TRUE(full);
    for (const auto& known : {CVNILibraryDocument::readFromData(data, nullptr, knownOnly),
                              CVNILibraryDocument::readFromFile(path, nullptr, knownOnly)}) {
        ASSERT_TRUE(known);
        ASSERT_EQ(known->trackCount(), size_t(kTracks));
        for (size_t i = 0; i < known->trackCount(); ++i) {
            const CVNILibraryDictionary t = known->track(i);
            // The remaining keys stay in file order, with no gap or placeholder where a key was
            // skipped.
            ASSERT_EQ(t.keys(), (QStringList{"Track ID", "Name", "Artist", "Album", "Location"})) << i;
            // Composer is in no track. Including it checks that a known but absent key reads the
            // same in both modes.
            for (CVNILibraryKey key : {CVNILibraryKey::TrackID, CVNILibraryKey::Name, CVNILibraryKey::Artist,
                                       CVNILibraryKey::Album, CVNILibraryKey::Location, CVNILibraryKey::Composer})
                ASSERT_EQ(t.value(key), full->track(i).value(key)) << i << " " << int(key);
            EXPECT_EQ(full->track(i).value(QStringLiteral("Genre")).toString(), QStringLiteral("Jazz"));
            EXPECT_FALSE(t.contains(QStringLiteral("Genre")));
        }
        // Tracks and Playlists are not listed among the root's keys either; they are reached
        // through the counts and positions.
        EXPECT_TRUE(known->root().keys().isEmpty()); // "Major Version" is not read
        ASSERT_EQ(known->playlistCount(), 1u);
        // Smart Criteria stands between these two in the file, so skipping its data must not
        // disturb the items that follow.
        EXPECT_EQ(known->playlist(0).keys(), (QStringList{"Name", "Playlist Items"}));
        const auto ids = known->playlist(0).playlistTrackIDs();
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids[0], 2);
    }
    // The artist is held once, not once per track.
    EXPECT_EQ(full->root().keys(), QStringList{QStringLiteral("Major Version")});
    // A copy per track would take 2,500 times 1,536, or 3,840,000 bytes, for the artist alone.
    // Staying under half of that is impossible without sharing, and it is measured on the full
    // document, so skipped keys cannot account for it.
    EXPECT_LT(full->storageBytes(), size_t(kTracks) * kArtistBytes / 2);
}

// Locations are held as a shared folder and the rest of the path, canonical persistent identifiers as numbers: each
// reads back as the file's text, whatever its form, in both reading modes.
TEST(CVNILibraryDocument, LocationsAndPersistentIDsReadBackAsWritten) {
    // The split into folder and rest has to work for every place the last slash can be: at the
    // end, right after the scheme, as the whole text, or nowhere.
    const QStringList locations = {
        "file:///home/user/Music/Library/Artist%20One/Album/01%20Song.m4a",
        "file:///home/user/Music/Library/Artist%20One/Album/02%20Song.m4a", // the same folder again
        "file:///home/user/Music/Library/Artist%20One/Album/",              // a folder, no file name
        "file:///home/user/Music/Library/Artist%20Two/Album/01%20Song.m4a",
        "file:///home/user/Music/Library/Artist%20One/Album/03%20S%C3%B6ng.mp3", // back to the first folder
        "file:///home/user/M\xc3\xbcsik/\xe6\x97\xa5\xe6\x9c\xac/track.mp3",     // non-ASCII folder
        "file:///a.mp3",                                                         // at the top of the disk
        "no folder at all",
        "",
        "/",
    };
    // A number can stand for the text just when writing it out again gives the same characters.
    // Lower case would come back in upper case, and 15 digits would come back with a zero in
    // front, so these have to stay text.
    const QStringList ids = {
        "0123456789ABCDEF", "0000000000000000", "FFFFFFFFFFFFFFFF",  // held as numbers
        "0123456789abcdef", "123456789ABCDEF",  "00123456789ABCDEF", // lower case, 15 and 17 digits: held as text
        "0123456789ABCDEG", " 123456789ABCDEF", "",
    };
    QByteArray tracks;
    // There are ten locations and nine identifiers, so the longer list sets the number of tracks
    // and the tenth has no Persistent ID. The size checks below keep the shorter list from being
    // read past its end.
    const qsizetype count = std::max(locations.size(), ids.size());
    for (qsizetype i = 0; i < count; ++i) {
        tracks += "<key>" + QByteArray::number(i + 1) + "</key><dict><key>Track ID</key><integer>" +
                  QByteArray::number(i + 1) + "</integer>";
        if (i < locations.size())
            tracks += "<key>Location</key><string>" + locations[i].toUtf8() + "</string>";
        if (i < ids.size())
            tracks += "<key>Persistent ID</key><string>" + ids[i].toUtf8() + "</string>";
        tracks += "</dict>";
    }
    QByteArray playlists;
    for (const QString& id : ids)
        playlists += "<dict><key>Playlist Persistent ID</key><string>" + id.toUtf8() +
                     "</string><key>Parent Persistent ID</key><string>" + id.toUtf8() + "</string></dict>";
    const QByteArray data = plist("<dict><key>Tracks</key><dict>" + tracks + "</dict><key>Playlists</key><array>" +
                                  playlists + "</array></dict>");
    // Both modes store these values, and the compact forms must not depend on which of them is on.
    for (const bool knownKeysOnly : {false, true}) {
        CVNILibraryReadLimits limits;
        limits.knownKeysOnly = knownKeysOnly;
        const auto document = CVNILibraryDocument::readFromData(data, nullptr, limits);
        ASSERT_TRUE(document);
        ASSERT_EQ(document->trackCount(), size_t(count));
        for (qsizetype i = 0; i < count; ++i) {
            const CVNILibraryDictionary t = document->track(size_t(i));
            if (i < locations.size()) {
                // The typed read, the read by name and the map each have to put folder and rest
                // together again, so all three are compared with the original text.
                EXPECT_EQ(t.stringValue(CVNILibraryKey::Location), locations[i]) << i;
                EXPECT_EQ(t.value(QStringLiteral("Location")), QVariant(locations[i])) << i;
                EXPECT_EQ(t.toVariantMap().value(QStringLiteral("Location")), QVariant(locations[i])) << i;
            }
            if (i < ids.size()) {
                EXPECT_EQ(t.stringValue(CVNILibraryKey::PersistentID), ids[i]) << i;
                EXPECT_EQ(t.value(CVNILibraryKey::PersistentID), QVariant(ids[i])) << i;
                EXPECT_EQ(t.toVariantMap().value(QStringLiteral("Persistent ID")), QVariant(ids[i])) << i;
            }
        }
        ASSERT_EQ(document->playlistCount(), size_t(ids.size()));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const CVNILibraryDictionary p = document->playlist(size_t(i));
            EXPECT_EQ(p.stringValue(CVNILibraryKey::PlaylistPersistentID), ids[i]) << i;
            EXPECT_EQ(p.value(CVNILibraryKey::ParentPersistentID), QVariant(ids[i])) << i;
            // That some identifiers are held as numbers must not show outside: even
            // 0000000000000000 gives no integer here.
            EXPECT_EQ(p.integerValue(CVNILibraryKey::PlaylistPersistentID), std::nullopt) << i; // a text, not a number
        }
    }
}

// An artist's folder is held once for all its tracks, whichever album folder each lies in: beside the same tracks
// each below an artist folder of its own.
TEST(CVNILibraryDocument, TracksOfOneArtistFolderHoldItOnce) {
    constexpr int kTracks = 16000;
    const QByteArray artist(200, 'f');
    // Both variants have the same length, five letters against five digits, so the files are
    // equally large. The album folder differs for each track in both, which means that sharing
    // complete folders would save nothing; the gain has to come from the artist level.
    const auto location = [&](bool oneArtist, int i) {
        const QByteArray number = QByteArray::number(i).rightJustified(5, '0');
        return "file:///home/user/Music/" + (oneArtist ? QByteArray(5, 'a') : number) + artist + "/Album%20" + number +
               "/" + number + ".mp3";
    };
    // The libraries differ in this one flag, so the storage can be compared directly.
    const auto library = [&](bool oneArtist) {
        QByteArray tracks;
        for (int i = 0; i < kTracks; ++i)
            tracks += "<key>" + QByteArray::number(i) + "</key><dict><key>Location</key><string>" +
                      location(oneArtist, i) + "</string></dict>";
        return read(plist("<dict><key>Tracks</key><dict>" + tracks + "</dict></dict>"));
    };
    const auto shared = library(true);
    const auto separate = library(false);
    ASSERT_TRUE(shared && separate);
    ASSERT_EQ(shared->trackCount(), size_t(kTracks));
    // Samples at both ends are enough here, as the test is about size; the first two tracks
    // already share the artist folder but not the album.
    for (int i : {0, 1, kTracks - 1}) {
        EXPECT_EQ(shared->track(size_t(i)).stringValue(CVNILibraryKey::Location), QString::fromUtf8(location(true, i)));
        EXPECT_EQ(separate->track(size_t(i)).stringValue(CVNILibraryKey::Location),
                  QString::fromUtf8(location(false, i)));
    }
    // Separate artist folders are 16,000 names of 205 bytes, or 3,280,000 bytes, against one name
    // in the shared library. The album and file names weigh the same in both, which is why the
    // bound is a half and not less.
    EXPECT_LT(shared->storageBytes(), separate->storageBytes() / 2);
}

// Short texts keep their size in their entry, long ones beside the text: every size reads back whole, in plain,
// repeated, location and data values alike.
TEST(CVNILibraryDocument, TextsOfEverySizeReadBackWhole) {
    // 255 and 256 lie on either side of what one byte can count, and 70,000 is past the 65,535 of
    // two bytes. The neighbours catch a limit that is off by a few.
    const std::vector<int> sizes = {0, 1, 250, 254, 255, 256, 300, 70000};
    QByteArray tracks;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A letter of its own for each size, so a read that runs on into the next text shows by
        // its content as well as by its length.
        const QByteArray text(sizes[i], char('a' + i));
        for (int copy = 0; copy < 2; ++copy) // the artist is held once for both
            tracks += "<key>" + QByteArray::number(int(i) * 2 + copy) + "</key><dict><key>Name</key><string>" + text +
                      "</string><key>Artist</key><string>" + text + "</string><key>Location</key><string>file:///m/" +
                      text + "/" + text + "</string><key>Artwork</key><data>" + text.toBase64() + "</data></dict>";
    }
    const auto document = read(plist("<dict><key>Tracks</key><dict>" + tracks + "</dict></dict>"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->trackCount(), sizes.size() * 2);
    for (size_t i = 0; i < document->trackCount(); ++i) {
        // Two tracks were written per size, so halving the position finds the size again: track 5
        // belongs to entry 2, which is 250 times the letter c.
        const QByteArray text(sizes[i / 2], char('a' + i / 2));
        const CVNILibraryDictionary t = document->track(i);
        EXPECT_EQ(t.stringValue(CVNILibraryKey::Name), QString::fromLatin1(text)) << sizes[i / 2];
        EXPECT_EQ(t.stringValue(CVNILibraryKey::Artist), QString::fromLatin1(text)) << sizes[i / 2];
        EXPECT_EQ(t.stringValue(CVNILibraryKey::Location), QString::fromLatin1("file:///m/" + text + "/" + text))
            << sizes[i / 2];
        // The data is measured after decoding, so the sizes at the edges apply to the decoded
        // bytes and not to the longer base64 text.
        EXPECT_EQ(t.value(QStringLiteral("Artwork")).toByteArray(), text) << sizes[i / 2];
    }
}

// A playlist's track numbers are held in 32 bits when they all fit and in 64 when one does not: either way each
// reads back as written, in order.
TEST(CVNILibraryDocument, PlaylistTrackIDsOfEveryRangeReadBack) {
    // In the fourth list the large number comes second: the 5 before it and the 6 after it both
    // have to survive the change of width. The last value is written as a subtraction because its
    // digits alone do not fit a signed 64-bit literal.
    const std::vector<std::vector<qint64>> lists = {
        {},
        {1, 2, 3},
        {2147483647, -2147483648LL, 0, 7}, // the ends of 32 bits
        {5, 2147483648LL, 6},              // one past them
        {-2147483649LL, 9},                // below them
        {9223372036854775807LL, 1, -9223372036854775807LL - 1},
    };
    QByteArray playlists;
    for (const auto& list : lists) {
        // The first list writes an empty array, so a playlist whose items are present but empty is
        // covered as well.
        playlists += "<dict><key>Playlist Items</key><array>";
        for (qint64 id : list)
            playlists += "<dict><key>Track ID</key><integer>" + QByteArray::number(id) + "</integer></dict>";
        playlists += "</array></dict>";
    }
    const auto document = read(plist("<dict><key>Playlists</key><array>" + playlists + "</array></dict>"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->playlistCount(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        const auto ids = document->playlist(i).playlistTrackIDs();
        // Going through the numbers and indexing them are separate ways to read the same storage,
        // so both have to know its width.
        EXPECT_EQ(std::vector<qint64>(ids.begin(), ids.end()), lists[i]) << i;
        // Fatal, so that the loop below does not index the expected list past its end.
        ASSERT_EQ(ids.size(), lists[i].size()) << i;
        for (size_t k = 0; k < ids.size(); ++k)
            EXPECT_EQ(ids[k], lists[i][k]) << i << " " << k;
    }
}
