#pragma once

#include "store/CVNAudioAssetMetadata.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

struct AVFormatContext;

// The metadata formats a media file's tags come in, and their tempo keys.
inline const QString kCVNMetadataFormatiTunes = QStringLiteral("com.apple.itunes");
inline const QString kCVNMetadataFormatID3 = QStringLiteral("org.id3");
inline const QString kCVNMetadataiTunesKeyBeatsPerMin = QStringLiteral("tmpo");
inline const QString kCVNMetadataID3KeyBeatsPerMinute = QStringLiteral("TBPM");

// One tag of a media file. The key is a text or a four-character code as a number.
struct CVNMetadataItem {
    QVariant key;
    QVariant value;
    // A text key as it is; a number key as its four-character code (leading zero bytes dropped, read up to the
    // first zero byte); another key as its text; no key, a null text.
    QString cvnKeyAsString() const;
    QVariant numberValue() const;
};

// A media file opened through FFmpeg: its tags by format, its embedded lyrics, and whether its audio can be
// decoded (what an export needs). Containers of the MP4 family carry iTunes-style tags; the tags of other
// containers are read as ID3 frames.
class CVNMediaAsset {
public:
    static std::optional<CVNMediaAsset> open(const QString& path);
    static std::optional<CVNMediaAsset> open(const QUrl& url) {
        return url.isLocalFile() ? open(url.toLocalFile()) : std::nullopt;
    }
    CVNMediaAsset() = default;

    QList<CVNMetadataItem> metadataForFormat(const QString& format) const {
        return format == kCVNMetadataFormatiTunes ? m_iTunes : format == kCVNMetadataFormatID3 ? m_id3
                                                                                                 : QList<CVNMetadataItem>{};
    }
    void addMetadataItem(const QString& format, CVNMetadataItem item) {
        (format == kCVNMetadataFormatiTunes ? m_iTunes : m_id3).append(std::move(item));
    }
    const QString& lyrics() const { return m_lyrics; }
    // Title, album, artist and lyrics of an opened file; none for an asset made by hand.
    const std::optional<CVNAudioAssetMetadata>& metadata() const { return m_metadata; }
    // The file it was opened from.
    const QString& path() const { return m_path; }
    bool isExportable() const { return m_exportable; }
    // FFmpeg's short name of the codec of the first decodable audio stream ("aac", "mp3"); empty for none.
    const QString& audioCodec() const { return m_audioCodec; }
    // The first audio stream of an opened file that this build can decode, -1 for none. Most containers name
    // their codec in the header; only files whose header names no decodable audio need avformat_find_stream_info,
    // whose packet-by-packet probing costs a short PCM file more than all the rest of its import.
    static int decodableAudioStream(const AVFormatContext* format);

private:
    void addTempoAtom(const QString& path);
    // Vorbis comments of an Ogg (Vorbis or Opus) or FLAC file: what FFmpeg left out, and the tempo.
    void addXiphComments(const QString& path, bool flac);
    QList<CVNMetadataItem> m_iTunes, m_id3;
    QString m_lyrics;
    QString m_path;
    QString m_audioCodec;
    std::optional<CVNAudioAssetMetadata> m_metadata;
    bool m_exportable = false;
};
