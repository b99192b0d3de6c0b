#pragma once

#include <QString>
#include <optional>

struct AVFormatContext;

// The common metadata of an audio file (title, album, artist, embedded lyrics), read from its container's tags.
// A field the file does not carry stays null; a file that cannot be opened gives nullopt.
struct CVNAudioAssetMetadata {
    QString title;
    QString albumName;
    QString artist;
    QString lyrics;

    static std::optional<CVNAudioAssetMetadata> readFromFile(const QString& path);
    // The same from a file FFmpeg has opened already.
    static CVNAudioAssetMetadata fromFormat(const AVFormatContext* format);
};
