#pragma once

// The one way an outside file is opened with FFmpeg, whoever reads it (the song reader, tag, tempo and duration
// readers, the artwork reader, the copier). Its FFmpeg calls go through FFmpegFunctions.h.

#include <QString>

#include <cstddef>

struct AVFormatContext;

namespace platform::ffmpeg {

// The largest block FFmpeg may allocate at once, for the whole process: a hostile size field can then ask for
// no more than this (FFmpeg's own bound is 2 GB), and the index of a very long book (about 4.6 million packets,
// 30 hours of AAC, 110 MB) still fits.
inline constexpr size_t kLargestAllocation = size_t(256) << 20;

// The loader sets the bound above as it loads FFmpeg, so the bound never depends on who started the process.

// Whether the container's own size fields fit the file, checked from its header before FFmpeg sees it: in a
// RIFF/RF64 "WAVE" file every chunk before the audio ("data", which a truncated recording may leave short) and
// every sub-chunk of a "LIST" must end within the file and its list. Other files pass (FFmpeg checks them).
bool containerSizesFit(const QString& path);

// avformat_open_input for an outside file, after the two checks above: 0, or FFmpeg's negative error
// (AVERROR_INVALIDDATA for a container whose sizes do not fit, AVERROR(ENOSYS) when FFmpeg cannot be loaded, which
// ffmpeg::loadError() then tells). On failure *format is null, as with FFmpeg.
int openInput(AVFormatContext** format, const QString& path);

} // namespace platform::ffmpeg
