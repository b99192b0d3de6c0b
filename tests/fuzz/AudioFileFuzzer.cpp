// The audio reader. The first byte picks the file name extension from its low three bits (0 .wav, 1 .aiff,
// 2 .mp3, 3 .m4a, 4 .flac, 5 .ogg, 6 .caf, 7 .aac) and a mono read with bit 3 (stereo otherwise); the rest is the
// file. It is opened at 44100 Hz, read to its end, sought and read again.
#include "FuzzSupport.h"
#include "audio/CVNEAFRead.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {
const char* const kExtensions[] = {"wav", "aiff", "mp3", "m4a", "flac", "ogg", "caf", "aac"};
constexpr int64_t kChunk = 4096;
constexpr int64_t kMaxFrames = 1 << 20; // bounds the time one input may take

void readThrough(CVNEAFRead& reader, int channels) {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    for (int c = 0; c < channels; ++c)
        pointers.push_back(buffers.emplace_back(size_t(kChunk)).data());
    int64_t total = 0;
    while (total < kMaxFrames) {
        const int64_t got = reader.read(kChunk, pointers.data());
        if (got <= 0)
            break;
        total += got;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET); // the decoders' complaints about broken input are expected here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vellora-fuzz-audio-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("input.") + QLatin1String(kExtensions[data[0] % 8]));
    if (!fuzz::writeFile(path, data + 1, size - 1))
        return 0;
    const int channels = (data[0] & 0x08) ? 1 : 2;
    CVNEAFRead reader;
    if (reader.openFileForRead(QUrl::fromLocalFile(path), 44100.0, channels) == 0) {
        readThrough(reader, channels);
        reader.seekToPercent(0.5);
        readThrough(reader, channels);
        reader.seekToFrame(1);
        readThrough(reader, channels);
    }
    reader.closeFile();
    QFile::remove(path);
    return 0;
}
