// Pasteboard items of dragged songs and playlists: what is written under each type, and what data from outside
// is refused.
#include "platform/foundation/KeyedArchiver.h"
#include "ui/library/CVNPasteboardItems.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <gtest/gtest.h>

// One negative and one top-bit identifier go through writeItems and readItems on the same
// QMimeData and must come back in the order written. Each is compared through the conversion that
// matches its sign, so a lost sign or top bit fails the test.
TEST(PasteboardItems, SongItemsRoundTripSignedAndUnsignedIdentifiers) {
    DraggableMediaItemLocalData own;
    own.persistentID = qint64(-1234567890123LL);
    own.fileUrlAsString = QStringLiteral("file:///songs/a.m4a");
    DraggableMediaItemLocalData track;
    // Read as a signed 64-bit number, the same bits would be -9223372036854775807, which is why
    // the check below uses toULongLong.
    track.persistentID = QVariant::fromValue(quint64(0x8000000000000001ULL)); // top bit set: kept unsigned
    QMimeData mime;
    DraggableMediaItemLocalData::writeItems({own, track}, mime);
    EXPECT_EQ(DraggableMediaItemLocalData::writableTypesForPasteboard(), QStringList{kCVNPasteboardTypePersistentID});
    const auto back = DraggableMediaItemLocalData::readItems(mime);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].persistentID.toLongLong(), -1234567890123LL);
    EXPECT_TRUE(back[0].fileUrlAsString.isEmpty()); // the location is not placed on the pasteboard
    EXPECT_EQ(back[1].persistentID.toULongLong(), 0x8000000000000001ULL);
}

TEST(PasteboardItems, AnEntryWithTheSongTypeAndTextIsReadFromTheSongType) {
    DraggableMediaItemLocalData song;
    song.persistentID = qint64(42);
    QMimeData mime;
    DraggableMediaItemLocalData::writeItems({song}, mime);
    // The entry now carries both forms. A single result with identifier 42 shows that the text is
    // neither preferred nor added as a second item; the text-only entry further down is the one
    // that falls back to fileUrlAsString.
    mime.setText(QStringLiteral("Some text"));
    const auto back = DraggableMediaItemLocalData::readItems(mime);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].persistentID.toLongLong(), 42);
    QMimeData text;
    text.setText(QStringLiteral("file:///x.mp3"));
    const auto fromText = DraggableMediaItemLocalData::readItems(text);
    ASSERT_EQ(fromText.size(), 1);
    EXPECT_FALSE(fromText[0].persistentID.isValid());
    EXPECT_EQ(fromText[0].fileUrlAsString, "file:///x.mp3");
}

TEST(PasteboardItems, OutsideDataOfTheWrongRootTypeOversizedOrTruncatedGivesNoIdentifier) {
    // The three archives differ in their root: a number suits a song, a string suits a playlist,
    // and a list suits neither.
    const QByteArray good = *platform::KeyedArchiver::archivedDataWithRootObject(qint64(7));
    const QByteArray stringRoot = *platform::KeyedArchiver::archivedDataWithRootObject(QStringLiteral("7"));
    const QByteArray listRoot = *platform::KeyedArchiver::archivedDataWithRootObject(QVariantList{qint64(7)});
    // The size is the limit plus that of the good archive, so it exceeds the limit however small
    // the archive is.
    QByteArray oversized = good;
    oversized.append(QByteArray(kCVNPasteboardMaxItemBytes, 'x'));
    const struct {
        const char* what;
        QByteArray data;
        bool accepted;
    } cases[] = {
        {"a number", good, true},
        {"a string root", stringRoot, false},
        {"an array root", listRoot, false},
        {"truncated", good.left(good.size() / 2), false},
        {"oversized", oversized, false},
        {"empty", QByteArray(), false},
        {"not an archive", QByteArray("bplist00garbage"), false},
    };
    // Both classes get the same bytes. The accepted column holds for songs only; a playlist takes
    // just the string root.
    for (const auto& c : cases) {
        const auto item =
            DraggableMediaItemLocalData::initWithPasteboardPropertyList(c.data, kCVNPasteboardTypePersistentID);
        EXPECT_EQ(item.persistentID.isValid(), c.accepted) << c.what;
        const auto playlist =
            DraggableMediaPlaylist::initWithPasteboardPropertyList(c.data, kCVNPasteboardTypePlaylist);
        // Wrapping c.what in a QByteArray compares the characters, where two char pointers would
        // be compared by address.
        EXPECT_EQ(!playlist.path.isEmpty(), QByteArray(c.what) == "a string root") << c.what;
    }
}

TEST(PasteboardItems, TheItemListOfAnEntryRefusesBadFramingWithoutAllocatingForIt) {
    DraggableMediaItemLocalData song;
    song.persistentID = qint64(1);
    QMimeData mime;
    DraggableMediaItemLocalData::writeItems({song, song}, mime);
    const QByteArray whole = mime.data(kCVNPasteboardTypePersistentID);
    EXPECT_TRUE(CVNPasteboard::splitItems(whole));
    // Without its last three bytes, the second entry is shorter than the length stated for it.
    EXPECT_FALSE(CVNPasteboard::splitItems(whole.left(whole.size() - 3))) << "cut short";
    EXPECT_FALSE(CVNPasteboard::splitItems(whole + QByteArray("x"))) << "trailing bytes";
    QByteArray huge;
    QDataStream stream(&huge, QIODevice::WriteOnly);
    stream << quint32(1) << quint32(0x7fffffff); // a length far beyond the bound, no data
    EXPECT_FALSE(CVNPasteboard::splitItems(huge));
    QByteArray many;
    QDataStream manyStream(&many, QIODevice::WriteOnly);
    // This announces 4294967040 entries in a buffer of four bytes, so space reserved from the
    // count alone would be enormous.
    manyStream << quint32(0xffffff00);
    EXPECT_FALSE(CVNPasteboard::splitItems(many));
    QMimeData bad;
    // The explicit length of 11 is needed because the literal starts with zero bytes, where a
    // plain conversion would stop. The count reads as 5, then "garb" reads as a length above 1.7
    // billion with three bytes left.
    bad.setData(kCVNPasteboardTypePersistentID, QByteArray("\x00\x00\x00\x05garbage", 11));
    EXPECT_TRUE(DraggableMediaItemLocalData::readItems(bad).isEmpty());
}

TEST(PasteboardItems, APlaylistIsWrittenAsTextAndAsAnArchiveOfItsPath) {
    DraggableMediaPlaylist item;
    item.path = QStringLiteral("Playlists/Folder/Rock");
    EXPECT_EQ(DraggableMediaPlaylist::writableTypesForPasteboard(),
              QStringList({kCVNPasteboardTypeString, kCVNPasteboardTypePlaylist}));
    EXPECT_EQ(*item.pasteboardPropertyListForType(kCVNPasteboardTypeString), QByteArray("Playlists/Folder/Rock"));
    const auto archived = item.pasteboardPropertyListForType(kCVNPasteboardTypePlaylist);
    ASSERT_TRUE(archived);
    EXPECT_EQ(platform::KeyedUnarchiver::unarchivedObjectWithData(*archived)->toString(), item.path);
    // A type that playlists do not write yields no value at all, not an empty byte array.
    EXPECT_FALSE(item.pasteboardPropertyListForType(kCVNPasteboardTypePersistentID));
    QMimeData mime;
    DraggableMediaPlaylist::writeItems({item}, mime);
    EXPECT_EQ(mime.text(), item.path);
    // Both types on the entry hold the path, yet they must be read as one playlist, not two.
    ASSERT_EQ(DraggableMediaPlaylist::readItems(mime).size(), 1);
    EXPECT_EQ(DraggableMediaPlaylist::readItems(mime).first().path, item.path);
}
