/*
 * Checks the free functions that read one media item: the values they give for a full track, the
 * defaults for a bare one, and the placeholders when artwork is missing. Each item is made from a
 * map of library fields that is written as an XML property list and parsed again, so the functions
 * see values as a real library file would deliver them. The artwork test also compares against the
 * shared default library.
 */
#include "utilities/CVNIMediaItemEnhancements.h"

#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// Wraps the fields as the only entry under Tracks, so track(0) is that track. The results of
// writing and reading are dereferenced unchecked, so the fields must be types a property list can
// hold.
CVNIMediaItemPtr item(const QVariantMap& fields) {
    const QVariantMap root{{QStringLiteral("Tracks"), QVariantMap{{QStringLiteral("1"), fields}}}};
    const auto doc = CVNILibraryDocument::readFromData(*platform::plist::write(root, platform::PropertyListFormat::Xml));
    return std::make_shared<CVNIMediaItem>(doc->track(0));
}

TEST(CVNIMediaItemEnhancements, ReadTheItemWithTheLibrarysDefaults) {
    const auto full = item({{QStringLiteral("Name"), QStringLiteral("Song")},
                            {QStringLiteral("Artist"), QStringLiteral("Band")},
                            {QStringLiteral("Album"), QStringLiteral("Record")},
                            {QStringLiteral("Composer"), QStringLiteral("Writer")},
                            {QStringLiteral("Total Time"), 500},
                            {QStringLiteral("Persistent ID"), QStringLiteral("8000000000000001")},
                            {QStringLiteral("Location"), QStringLiteral("file:///m/Song.M4A")},
                            {QStringLiteral("BPM"), 96},
                            {QStringLiteral("Track Number"), 3},
                            {QStringLiteral("Track Count"), 9}});
    EXPECT_EQ(cvnTitleAsString(*full), QStringLiteral("Song"));
    EXPECT_EQ(cvnArtistAsString(*full), QStringLiteral("Band"));
    EXPECT_EQ(cvnAlbumAsString(*full), QStringLiteral("Record"));
    EXPECT_EQ(cvnComposerAsString(*full), QStringLiteral("Writer"));
    // Total Time is in milliseconds and the interval in seconds: 500 becomes 0.5.
    EXPECT_DOUBLE_EQ(cvnPlaybackDurationAsInterval(*full), 0.5);
    // The hexadecimal text is read as 64 unsigned bits and reinterpreted as signed, here
    // -9223372036854775807.
    EXPECT_EQ(cvnPersistentIDAsInt64(*full), qint64(0x8000000000000001ull)) << "the top bit makes it negative";
    EXPECT_LT(cvnPersistentIDAsInt64(*full), 0);
    EXPECT_EQ(cvnPersistentIDAsNumber(*full).metaType(), QMetaType::fromType<qint64>());
    EXPECT_EQ(cvnPersistentIDAsNumber(*full).toLongLong(), cvnPersistentIDAsInt64(*full));
    // The extension comes from the location in lower case, M4A to m4a, and the id is the signed
    // value, minus sign included.
    EXPECT_EQ(cvnAssetURLAsURL(*full).toString(),
              QStringLiteral("ipod-library://item/item.m4a?id=%1").arg(cvnPersistentIDAsInt64(*full)));
    EXPECT_EQ(cvnPathURLAsURL(*full).toLocalFile(), QStringLiteral("/m/Song.M4A"));
    EXPECT_EQ(cvnBpmValueAsInt(*full), 96u);
    EXPECT_EQ(cvnCloudItemType(*full), 0);
    EXPECT_EQ(cvnTrackNumberAsNumber(*full).toLongLong(), 3);
    EXPECT_EQ(cvnTrackCountAsNumber(*full).toLongLong(), 9);
    EXPECT_FALSE(cvnArtistPersistentIDAsNumber(*full).isValid());
    EXPECT_FALSE(cvnAlbumPersistentIDAsNumber(*full).isValid());
    EXPECT_FALSE(cvnIsCompilationAsBool(*full));
    EXPECT_TRUE(cvnLyricsAsString(*full).isNull());

    // With nothing but a location, title and composer fall back to a text, while artist and album
    // stay null so callers can tell that they are missing.
    const auto bare = item({{QStringLiteral("Location"), QStringLiteral("file:///m/noextension")}});
    EXPECT_EQ(cvnTitleAsString(*bare), QStringLiteral("Unknown Title"));
    EXPECT_TRUE(cvnArtistAsString(*bare).isNull());
    EXPECT_TRUE(cvnAlbumAsString(*bare).isNull());
    EXPECT_EQ(cvnComposerAsString(*bare), QStringLiteral("Unknown Composer"));
    EXPECT_TRUE(cvnAssetURLAsURL(*bare).isEmpty()) << "no extension: no asset URL";
    EXPECT_EQ(cvnPersistentIDAsInt64(*bare), 0);
    EXPECT_FALSE(cvnTrackNumberAsNumber(*bare).isValid());
    // A missing track count reads as 0, unlike the missing track number, which is an invalid
    // variant.
    EXPECT_EQ(cvnTrackCountAsNumber(*bare).toLongLong(), 0);
    EXPECT_EQ(cvnBpmValueAsInt(*bare), 0u);
    EXPECT_TRUE(cvnLyricsAsString(*bare).isNull());
}

TEST(CVNIMediaItemEnhancements, MissingArtworkGivesThePlaceholders) {
    const auto without = item({{QStringLiteral("Name"), QStringLiteral("Song")}});
    EXPECT_EQ(cvnArtworkAsArtwork(*without), CVNIMediaLibrary::defaultMediaLibrary()->noArtworkPlaceholderArtwork());
    const QImage image = cvnAlbumArtworkForSize(*without, QSizeF(100, 100));
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);

    // Artwork that holds no image still yields a placeholder image.
    without->setArtwork(std::make_shared<CVNIMediaItemArtwork>());
    EXPECT_FALSE(cvnAlbumArtworkForSize(*without, QSizeF(10, 10)).isNull());
}

} // namespace
