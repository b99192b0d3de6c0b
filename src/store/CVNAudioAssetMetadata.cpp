/*
 * Reads title, album, artist and lyrics from the tags FFmpeg finds in a media file. readFromFile
 * opens the file, hands the context to fromFormat and closes it again; fromFormat does the lookups
 * through tag and leaves closing to its caller.
 */
#include "store/CVNAudioAssetMetadata.h"

#include "platform/audio/FFmpegInput.h"
#include <QFileInfo>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace {

// The first non-empty value of the keys, tried in order (container tags, then the first audio stream's).
QString tag(const AVFormatContext* format, std::initializer_list<const char*> keys, bool prefix = false) {
    const AVDictionary* dictionaries[2] = {format->metadata, nullptr};
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            dictionaries[1] = format->streams[i]->metadata;
            break;
        }
    // All keys are tried in the container before the stream is looked at, so a container's
    // "album_artist" wins over a stream's "artist". Empty values are skipped.
    for (const AVDictionary* dictionary : dictionaries) {
        if (!dictionary)
            continue;
        for (const char* key : keys) {
            const AVDictionaryEntry* entry =
                platform::ffmpeg::av_dict_get(dictionary, key, nullptr, prefix ? AV_DICT_IGNORE_SUFFIX : 0);
            if (entry && entry->value && *entry->value)
                return QString::fromUtf8(entry->value);
        }
    }
    return {};
}

} // namespace

std::optional<CVNAudioAssetMetadata> CVNAudioAssetMetadata::readFromFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    // This level is global to FFmpeg, so it also silences messages from its other users in the
    // process.
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (platform::ffmpeg::openInput(&format, path) < 0)
        return std::nullopt;
    // The values are copied into QStrings, so they outlive the context closed on the next line.
    const CVNAudioAssetMetadata out = fromFormat(format);
    platform::ffmpeg::avformat_close_input(&format);
    return out;
}

CVNAudioAssetMetadata CVNAudioAssetMetadata::fromFormat(const AVFormatContext* format) {
    CVNAudioAssetMetadata out;
    out.title = tag(format, {"title"});
    out.albumName = tag(format, {"album"});
    out.artist = tag(format, {"artist", "album_artist"});
    // Lyrics tags carry a language suffix in some containers ("lyrics-eng"): matched by prefix.
    out.lyrics = tag(format, {"lyrics", "unsyncedlyrics"}, true);
    return out;
}
