// The tag and tempo readers of media files. The first byte picks the file name extension from its low three bits
// as the audio reader's target does (0 .wav, 1 .aiff, 2 .mp3, 3 .m4a, 4 .flac, 5 .ogg, 6 .caf, 7 .mov), so the
// two share seeds; the rest is the file. Its common metadata,
// its tags of both formats with their tempo values and its embedded lyrics are read.
#include "FuzzSupport.h"
#include "store/CVNAudioAssetMetadata.h"
#include "store/CVNMediaAsset.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
const char* const kExtensions[] = {"wav", "aiff", "mp3", "m4a", "flac", "ogg", "caf", "mov"};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vellora-fuzz-tags-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("input.") + QLatin1String(kExtensions[data[0] % 8]));
    if (!fuzz::writeFile(path, data + 1, size - 1))
        return 0;
    if (const auto metadata = CVNAudioAssetMetadata::readFromFile(path))
        (void)(metadata->title.size() + metadata->lyrics.size());
    if (const auto asset = CVNMediaAsset::open(path)) {
        for (const QString& format : {kCVNMetadataFormatiTunes, kCVNMetadataFormatID3}) {
            for (const CVNMetadataItem& item : asset->metadataForFormat(format)) {
                const QString key = item.cvnKeyAsString();
                const QVariant number = item.numberValue();
                if (key == kCVNMetadataiTunesKeyBeatsPerMin || key == kCVNMetadataID3KeyBeatsPerMinute)
                    (void)number.toDouble();
            }
        }
        (void)asset->lyrics().size();
    }
    QFile::remove(path);
    return 0;
}
