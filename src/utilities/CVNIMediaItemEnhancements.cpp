/*
 * Reads single values from a media-library item and settles what a caller gets when one is absent
 * or unusable: a zero, an empty URL, an invalid variant or a placeholder image. Plain getters are
 * forwarded unchanged; the functions with logic of their own deal with those gaps.
 */
#include "utilities/CVNIMediaItemEnhancements.h"

#include "media-library/CVNIMediaItemArtwork.h"
#include "media-library/CVNIMediaLibrary.h"

QString cvnTitleAsString(const CVNIMediaItem& item) { return item.title(); }
QString cvnArtistAsString(const CVNIMediaItem& item) { return item.artist(); }
QString cvnAlbumAsString(const CVNIMediaItem& item) { return item.album(); }
QString cvnComposerAsString(const CVNIMediaItem& item) { return item.composer(); }
double cvnPlaybackDurationAsInterval(const CVNIMediaItem& item) { return item.playbackDurationAsInterval(); }

QUrl cvnAssetURLAsURL(const CVNIMediaItem& item) {
    const QUrl url = item.assetURL();
    // "item.?id=…" names no file type, which nothing downstream can use.
    if (url.isEmpty() || url.path().endsWith(QLatin1Char('.')))
        return {};
    return url;
}

QUrl cvnPathURLAsURL(const CVNIMediaItem& item) { return item.pathURL(); }

// The cast keeps the bit pattern, so an identifier with its top bit set comes out negative:
// 0xFFFFFFFFFFFFFFFF reads as -1.
qint64 cvnPersistentIDAsInt64(const CVNIMediaItem& item) { return qint64(item.persistentID().value_or(0)); }

// Valid even for an item without an identifier, when it holds 0; test the number, not isValid().
QVariant cvnPersistentIDAsNumber(const CVNIMediaItem& item) {
    return QVariant::fromValue(cvnPersistentIDAsInt64(item));
}

QVariant cvnArtistPersistentIDAsNumber(const CVNIMediaItem& item) {
    return item.valueForProperty(CVNIMediaItemPropertyArtistPersistentID);
}

QVariant cvnAlbumPersistentIDAsNumber(const CVNIMediaItem& item) {
    return item.valueForProperty(CVNIMediaItemPropertyAlbumPersistentID);
}

bool cvnIsCompilationAsBool(const CVNIMediaItem& item) {
    const QVariant v = item.valueForProperty(CVNIMediaItemPropertyIsCompilation);
    // An item that lacks the property counts as not being a compilation.
    return v.isValid() && v.toBool();
}

quint64 cvnBpmValueAsInt(const CVNIMediaItem& item) { return item.bpmValue(); }
qint64 cvnCloudItemType(const CVNIMediaItem& item) { return item.cloudItem(); }

QVariant cvnTrackNumberAsNumber(const CVNIMediaItem& item) {
    const auto n = item.trackNumber();
    // A missing number gives an invalid variant, which keeps it distinct from a stored 0.
    return n ? QVariant::fromValue(*n) : QVariant();
}

QVariant cvnTrackCountAsNumber(const CVNIMediaItem& item) { return QVariant::fromValue(item.trackCount()); }

std::shared_ptr<CVNIMediaItemArtwork> cvnArtworkAsArtwork(const CVNIMediaItem& item) { return item.artwork(); }

QImage cvnAlbumArtworkForSize(const CVNIMediaItem& item, const QSizeF& size) {
    const auto artwork = item.artwork();
    // The requested size applies to the item's own artwork only; both fallbacks below come back at
    // their own size, so a caller that needs exact dimensions must scale.
    const QImage image = artwork ? artwork->imageWithSize(size) : QImage();
    if (!image.isNull() && image.width() > 0)
        return image;
    const QImage bundled(QStringLiteral(":/images/noartplaceholder-50x50.jpg"));
    if (!bundled.isNull())
        return bundled;
    // Reached only when the bundled resource fails to load.
    return CVNIMediaLibrary::defaultMediaLibrary()->noArtworkPlaceholderArtwork()->artworkImage();
}

QString cvnLyricsAsString(const CVNIMediaItem&) { return {}; }
