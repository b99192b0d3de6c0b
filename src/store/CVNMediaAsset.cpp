/*
 * Opens a media file through FFmpeg, gathers its tags and lyrics, and decides whether its audio
 * can be decoded. CVNMediaAsset::open drives it: the container's dictionary becomes metadata
 * items, the stream table gives the codec, and the common tags go into m_metadata. Once the FFmpeg
 * context is closed, a second pass with TagLib opens the file again by path, for the tempo atom of
 * MP4 files or the comments of Ogg and FLAC files. That pass only fills gaps, so it has to follow
 * the FFmpeg pass, and the lyrics are copied out last.
 */
#include "store/CVNMediaAsset.h"

#include "platform/audio/FFmpegInput.h"
#include "store/CVNAudioAssetMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <memory>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

QString CVNMetadataItem::cvnKeyAsString() const {
    if (!key.isValid() || key.isNull())
        return {};
    if (key.metaType() == QMetaType::fromType<QString>())
        return key.toString();
    // A byte array holding digits would also convert to a number, so byte arrays are kept out of
    // this branch and read as text below. Example: 0x746D706F gives the bytes 74 6D 70 6F, "tmpo";
    // 0x00000041 loses its three leading zeros and gives "A".
    bool isNumber = false;
    const qulonglong n = key.toULongLong(&isNumber);
    if (isNumber && key.metaType() != QMetaType::fromType<QByteArray>()) {
        const quint32 code = quint32(n);
        QByteArray bytes;
        bool leading = true;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = char((code >> shift) & 0xff);
            if (leading && c == 0)
                continue;
            leading = false;
            if (c == 0)
                break;
            bytes.append(c);
        }
        // Mac OS Roman agrees with Latin-1 on the printable ASCII that four-character codes use.
        const QString text = QString::fromLatin1(bytes);
        // A key of 0 yields no bytes. It answers an empty text that is not null, because a null
        // text means that there is no key.
        return text.isNull() ? QStringLiteral("") : text;
    }
    return key.toString();
}

// Answers a double, or an invalid QVariant when the value is no number: " 120 " gives 120.0, "120
// BPM" gives nothing.
QVariant CVNMetadataItem::numberValue() const {
    bool ok = false;
    const double v = value.toString().trimmed().toDouble(&ok);
    if (ok)
        return v;
    // Reached by values whose text does not parse, such as a bool: true reads "true" but converts
    // to 1.0. Strings are excluded because their type counts as convertible, and unreadable text
    // would come back as 0.
    if (value.canConvert<double>() && value.metaType() != QMetaType::fromType<QString>())
        return value.toDouble();
    return {};
}

void CVNMediaAsset::addTempoAtom(const QString& path) {
    for (const CVNMetadataItem& item : std::as_const(m_iTunes))
        if (item.cvnKeyAsString() == kCVNMetadataiTunesKeyBeatsPerMin)
            return; // FFmpeg gave it (a custom metadata key)
    // The standard "tmpo" atom, which FFmpeg reads but does not expose.
    TagLib::MP4::File file(QFile::encodeName(path).constData(), false);
    // The tag belongs to the file object, so it may be used only while that object lives.
    const TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag || !tag->contains("tmpo"))
        return;
    // A tempo of 0 or less counts as none and adds no item.
    if (const int bpm = tag->item("tmpo").toInt(); bpm > 0)
        addMetadataItem(kCVNMetadataFormatiTunes, {kCVNMetadataiTunesKeyBeatsPerMin, bpm});
}

namespace {

// Tries the keys in the order given and returns the first value that is not empty. A key that is
// present with only empty values does not stop the search. TagLib keeps the field names in upper
// case, so the keys must be written that way.
QString firstField(const TagLib::Ogg::FieldListMap& fields, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = fields.find(key);
        if (it == fields.end())
            continue;
        for (const TagLib::String& value : it->second)
            if (!value.isEmpty())
                return QString::fromStdString(value.to8Bit(true));
    }
    return {};
}

} // namespace

// Needs m_metadata to be set already, since it is dereferenced without a test.
void CVNMediaAsset::addXiphComments(const QString& path, bool flac) {
    const QByteArray name = QFile::encodeName(path);
    std::unique_ptr<TagLib::File> file;
    const TagLib::Ogg::XiphComment* comment = nullptr;
    if (flac) {
        auto f = std::make_unique<TagLib::FLAC::File>(name.constData(), false);
        // False keeps TagLib from creating a comment block when the file has none; the pointer is
        // then null.
        comment = f->isValid() ? f->xiphComment(false) : nullptr;
        // The comment points into the file object. Moving the unique_ptr leaves that object where
        // it is and keeps it alive until the fields are copied.
        file = std::move(f);
    } else {
        // An Ogg file holds Vorbis or Opus, whatever its extension says.
        auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(name.constData(), false);
        if (vorbis->isValid()) {
            comment = vorbis->tag();
            file = std::move(vorbis);
        } else {
            auto opus = std::make_unique<TagLib::Ogg::Opus::File>(name.constData(), false);
            comment = opus->isValid() ? opus->tag() : nullptr;
            file = std::move(opus);
        }
    }
    if (!comment)
        return;
    const TagLib::Ogg::FieldListMap fields = comment->fieldListMap();
    CVNAudioAssetMetadata& metadata = *m_metadata;
    // A field that FFmpeg has filled is kept; the comments only supply what is still empty.
    const auto fill = [&fields](QString& field, std::initializer_list<const char*> keys) {
        if (field.isEmpty())
            if (const QString value = firstField(fields, keys); !value.isEmpty())
                field = value;
    };
    fill(metadata.title, {"TITLE"});
    fill(metadata.albumName, {"ALBUM"});
    fill(metadata.artist, {"ARTIST", "ALBUMARTIST"});
    fill(metadata.lyrics, {"LYRICS", "UNSYNCEDLYRICS"});
    // Leaving here skips just the tempo, as the text fields are filled by now.
    for (const CVNMetadataItem& item : std::as_const(m_id3))
        if (item.cvnKeyAsString() == kCVNMetadataID3KeyBeatsPerMinute)
            return;
    // Tempo is "BPM" in Vorbis comments (some taggers write "TEMPO"); it stands where an ID3 tag keeps it.
    if (const QString bpm = firstField(fields, {"BPM", "TEMPO"}); !bpm.isEmpty())
        addMetadataItem(kCVNMetadataFormatID3, {kCVNMetadataID3KeyBeatsPerMinute, bpm});
}

// The result indexes format->streams. A null format has no streams to look at and gives -1.
int CVNMediaAsset::decodableAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; format && i < format->nb_streams; ++i) {
        const AVCodecParameters* codec = format->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->codec_id != AV_CODEC_ID_NONE &&
            platform::ffmpeg::avcodec_find_decoder(codec->codec_id))
            return int(i);
    }
    return -1;
}

std::optional<CVNMediaAsset> CVNMediaAsset::open(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    // This level holds for the whole process, not just for this file.
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (platform::ffmpeg::openInput(&format, path) < 0)
        return std::nullopt;
    CVNMediaAsset asset;
    // FFmpeg may list several short names here, such as "mov,mp4,m4a,3gp,3g2,mj2", hence the
    // search for a part of the name. The array is a copy, so it can still be compared after the
    // context is closed.
    const QByteArray demuxer(format->iformat->name);
    const bool mp4Family = demuxer.contains("mp4");
    const bool xiph = demuxer == "ogg" || demuxer == "flac";
    const QString tagFormat = mp4Family ? kCVNMetadataFormatiTunes : kCVNMetadataFormatID3;
    const AVDictionaryEntry* entry = nullptr;
    // Handing the previous entry back continues the walk; a null answer ends it.
    while ((entry = platform::ffmpeg::av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        asset.addMetadataItem(tagFormat, {QString::fromUtf8(entry->key), QString::fromUtf8(entry->value)});

    // Exportable: an audio stream whose codec this build can decode, from the header when it tells.
    int audio = decodableAudioStream(format);
    if (audio < 0 && platform::ffmpeg::avformat_find_stream_info(format, nullptr) >= 0)
        audio = decodableAudioStream(format);
    asset.m_exportable = audio >= 0;
    if (const AVCodecDescriptor* codec =
            audio >= 0 ? platform::ffmpeg::avcodec_descriptor_get(format->streams[audio]->codecpar->codec_id) : nullptr)
        asset.m_audioCodec = QString::fromLatin1(codec->name);
    // The common tags from this same opening: a file is opened once for all that is read of it here.
    asset.m_metadata = CVNAudioAssetMetadata::fromFormat(format);
    asset.m_path = path;
    // Whatever comes from the context must be read before this call, which frees it and its
    // streams.
    platform::ffmpeg::avformat_close_input(&format);
    if (mp4Family)
        asset.addTempoAtom(path);
    if (xiph)
        asset.addXiphComments(path, demuxer == "flac");
    // Taken after addXiphComments, which may have supplied lyrics that FFmpeg did not give.
    asset.m_lyrics = asset.m_metadata->lyrics;
    return asset;
}
