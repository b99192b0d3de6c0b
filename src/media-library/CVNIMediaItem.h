#pragma once

#include "media-library/CVNILibraryDocument.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaEntity.h"

#include <QImage>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <optional>

class CVNIMediaItemArtwork;
class CVNIMediaLibrary;

// One track of the library, made from its track dictionary. Every property is decoded on first read and
// kept; a property that decodes to nothing is decoded again next time. Not thread-safe: callers serialize.
class CVNIMediaItem : public CVNIMediaEntity {
    VELLORA_OBJECT(CVNIMediaItem)
public:
    // The library supplies the placeholder artwork; without one the shared library does.
    explicit CVNIMediaItem(CVNILibraryDictionary track, std::weak_ptr<CVNIMediaLibrary> library = {});
    ~CVNIMediaItem() override;

    const CVNILibraryDictionary& trackDictionary() const { return m_track; }

    std::optional<quint64> persistentID() const;
    std::optional<quint64> persistentIDAsNumber() const { return persistentID(); }
    // Empty when there is none.
    QUrl pathURL() const;
    QUrl assetURL() const;
    CVNIMediaType mediaType() const;
    QString title() const;
    // Null when the track has none.
    QString albumTitle() const;
    QString album() const { return albumTitle(); }
    QString artist() const;
    QString albumArtist() const;
    QString composer() const;
    double playbackDuration() const;
    double playbackDurationAsInterval() const { return playbackDuration(); }
    std::optional<qint64> albumTrackNumber() const;
    std::optional<qint64> trackNumber() const { return albumTrackNumber(); }
    qint64 albumTrackCount() const;
    qint64 trackCount() const { return albumTrackCount(); }
    qint64 beatsPerMinute() const;
    quint64 bpmValue() const { return quint64(std::max<qint64>(0, beatsPerMinute())); }
    qint64 artworkCount() const;
    bool isCloudItem() const;
    qint64 cloudItem() const { return isCloudItem() ? 1 : 0; }
    std::shared_ptr<CVNIMediaItemArtwork> artwork() const;
    QImage artworkImage() const;

    // Each replaces the kept value.
    void setPersistentID(std::optional<quint64> v);
    void setPathURL(const QUrl& v);
    void setAssetURL(const QUrl& v);
    void setMediaType(CVNIMediaType v);
    void setTitle(const QString& v);
    void setAlbumTitle(const QString& v);
    void setArtist(const QString& v);
    void setAlbumArtist(const QString& v);
    void setComposer(const QString& v);
    void setPlaybackDuration(double v);
    void setAlbumTrackNumber(std::optional<qint64> v);
    void setAlbumTrackCount(qint64 v);
    void setBeatsPerMinute(qint64 v);
    void setArtworkCount(qint64 v);
    void setIsCloudItem(bool v);
    void setArtwork(std::shared_ptr<CVNIMediaItemArtwork> v);
    void setArtworkImage(const QImage& v);

    // Artwork read from the media file's attached picture, or the shared library's placeholder.
    static std::shared_ptr<CVNIMediaItemArtwork> artworkFromURL(const QUrl& url);

    // Equal when the other is an item with the same persistent identifier; an item without one equals none.
    bool isEqual(const std::shared_ptr<const platform::Object>& other) const;
    QString description() const override;

    // -1 ascending, 0 same, 1 descending. Nothing sorts before everything.
    static int compareStringsWithNil(const QString& a, const QString& b);
    static int compareArtistFromMediaItem(const std::shared_ptr<CVNIMediaItem>& a,
                                          const std::shared_ptr<CVNIMediaItem>& b);
    static int compareAlbumFromMediaItem(const std::shared_ptr<CVNIMediaItem>& a,
                                         const std::shared_ptr<CVNIMediaItem>& b);

private:
    struct Cache;
    Cache& cache() const;
    std::shared_ptr<CVNIMediaItemArtwork> placeholder() const;

    CVNILibraryDictionary m_track;
    std::weak_ptr<CVNIMediaLibrary> m_library;
    mutable std::unique_ptr<Cache> m_cache; // made on first read, so untouched items stay small
};

using CVNIMediaItemPtr = std::shared_ptr<CVNIMediaItem>;
