#pragma once

#include "media-library/CVNIMediaItem.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <QVariant>

// The application's typed reads of a music-library item: the one place where the store, the playback
// controller and the song record read a library item's values. They change nothing; callers hold the
// media-library lock as for any use of library objects.

QString cvnTitleAsString(const CVNIMediaItem& item);
QString cvnArtistAsString(const CVNIMediaItem& item);
QString cvnAlbumAsString(const CVNIMediaItem& item);
QString cvnComposerAsString(const CVNIMediaItem& item);
double cvnPlaybackDurationAsInterval(const CVNIMediaItem& item);
// Empty when the track's file name has no extension.
QUrl cvnAssetURLAsURL(const CVNIMediaItem& item);
QUrl cvnPathURLAsURL(const CVNIMediaItem& item);
// The identifier's 64 bits as a signed number (0 without one).
qint64 cvnPersistentIDAsInt64(const CVNIMediaItem& item);
QVariant cvnPersistentIDAsNumber(const CVNIMediaItem& item);
QVariant cvnArtistPersistentIDAsNumber(const CVNIMediaItem& item);
QVariant cvnAlbumPersistentIDAsNumber(const CVNIMediaItem& item);
bool cvnIsCompilationAsBool(const CVNIMediaItem& item);
quint64 cvnBpmValueAsInt(const CVNIMediaItem& item);
qint64 cvnCloudItemType(const CVNIMediaItem& item);
QVariant cvnTrackNumberAsNumber(const CVNIMediaItem& item);
QVariant cvnTrackCountAsNumber(const CVNIMediaItem& item);
std::shared_ptr<CVNIMediaItemArtwork> cvnArtworkAsArtwork(const CVNIMediaItem& item);
// The artwork's image, or the application's placeholder image when there is none.
QImage cvnAlbumArtworkForSize(const CVNIMediaItem& item, const QSizeF& size);
// Lyrics are not read from the music library: always null.
QString cvnLyricsAsString(const CVNIMediaItem& item);
