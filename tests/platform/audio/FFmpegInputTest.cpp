#include "platform/audio/FFmpegInput.h"
#include "platform/audio/ExtAudioFile.h"

#include "audio/AudioFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

using namespace platform;

namespace {

AudioStreamBasicDescription floatClient() { return floatNonInterleavedFormat(44100, 2); }

QByteArray le32(uint32_t v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// A chunk whose size field says `claimed` (its real length by default), padded to an even length.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<uint32_t> claimed = std::nullopt) {
    QByteArray out = QByteArray(id, 4) + le32(claimed.value_or(uint32_t(body.size()))) + body;
    if (body.size() & 1)
        out.append('\0');
    return out;
}

QByteArray wave(const QByteArray& chunks, const char* form = "RIFF") {
    return QByteArray(form, 4) + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// 16-bit stereo at 44.1 kHz.
QByteArray fmtChunk() {
    QByteArray body;
    body += QByteArray("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) + QByteArray("\x04\x00\x10\x00", 4);
    return chunk("fmt ", body);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray hostileFile() {
    return fileBytes(vtest::fixturesPath() + QStringLiteral("/hostile/wav_LIST_chunk_size_oom.wav"));
}

} // namespace

// The header walk refuses only size fields that cannot be true of the file, never the audio of a recording that
// was cut short.
TEST(FFmpegInput, RefusesWaveChunksThatClaimMoreThanTheFile) {
    const QByteArray audio(4000, '\x11');
    const QByteArray info = chunk("INAM", "Title") + chunk("IART", "Artist!"); // an odd length, padded
    struct Case {
        const char* what;
        QByteArray bytes;
        bool fits;
    } cases[] = {
        {"a plain file", wave(fmtChunk() + chunk("LIST", "INFO" + info) + chunk("data", audio)), true},
        {"the audio cut short, as a truncated recording", wave(fmtChunk() + chunk("data", audio, 1u << 30)), true},
        {"a chunk after the audio is not looked at", wave(fmtChunk() + chunk("data", audio) + chunk("junk", "", ~0u)),
         true},
        {"RF64 audio sized by its table",
         wave(chunk("ds64", QByteArray(28, '\0')) + fmtChunk() + chunk("data", audio, 0xffffffffu), "RF64"), true},
        {"not a wave file", fileBytes(vtest::audio::toneFile(QStringLiteral("mp3"))), true},
        {"a list claiming about 3.9 GB (33 bytes)", hostileFile(), false},
        {"a list claiming more than the file",
         wave(fmtChunk() + chunk("LIST", "INFO" + info, 5000) + chunk("data", audio)), false},
        {"an entry running past its list",
         wave(fmtChunk() + chunk("LIST", "INFO" + chunk("INAM", "Title", 60)) + chunk("data", audio)), false},
        {"the format chunk past the end", wave(chunk("fmt ", "", 1u << 20) + chunk("data", audio)), false},
        {"an unknown chunk past the end", wave(fmtChunk() + chunk("bext", "", 4000000000u)), false},
    };
    for (const Case& c : cases) {
        const QString path = vtest::audio::fileWithBytes(QStringLiteral("case.wav"), c.bytes);
        EXPECT_EQ(ffmpeg::containerSizesFit(path), c.fits) << c.what;
        AVFormatContext* format = nullptr;
        const int err = ffmpeg::openInput(&format, path);
        if (c.fits) {
            EXPECT_EQ(err, 0) << c.what;
        } else {
            EXPECT_EQ(err, AVERROR_INVALIDDATA) << c.what;
            EXPECT_EQ(format, nullptr) << c.what;
        }
        ffmpeg::avformat_close_input(&format);
    }
}

// A hostile size field leaves the song reader with a clear status after a small allocation, and no block FFmpeg
// asks for can pass the process's bound once any outside file was opened.
TEST(FFmpegInput, AHostileFileIsRefusedAfterASmallAllocation) {
    const QString path = vtest::fixturesPath() + QStringLiteral("/hostile/wav_LIST_chunk_size_oom.wav");
    OSStatus st = 0;
    std::unique_ptr<ExtAudioFile> file;
    const size_t growth = vtest::peakResidentGrowth([&] { file = ExtAudioFile::openURL(path, &st); });
    EXPECT_FALSE(file);
    EXPECT_EQ(st, kAudioFileInvalidFileError);
    EXPECT_LT(growth, size_t(100) << 20);

    void* tooLarge = ffmpeg::av_malloc(ffmpeg::kLargestAllocation + 1);
    EXPECT_EQ(tooLarge, nullptr);
    ffmpeg::av_free(tooLarge);
    void* fine = ffmpeg::av_malloc(size_t(1) << 20);
    EXPECT_NE(fine, nullptr);
    ffmpeg::av_free(fine);
}

// Every file that once made a reader of outside input exhaust memory or time, through each way FFmpeg meets an
// outside file: probed for its streams (tags, tempo, duration and the copier open it so) and read through as a
// song. Each is refused with a status or read, in bounded memory.
TEST(FFmpegInput, EachHostileFileIsRefusedOrReadInBoundedMemory) {
    struct Case {
        const char* name;
        bool audio;
    } cases[] = {
        {"wav_LIST_chunk_size_oom.wav", false},
        {"mp3_TBPM_inf_infinite_tempo.mp3", true},
        {"mp3_TBPM_1e39_infinite_tempo.mp3", true},
        {"music_library_playlist_own_parent_cycle.xml", false},
        {"lyrics_txt_html_unclosed_head_384KB_hang.txt", false},
    };
    for (const Case& c : cases) {
        const QString path = vtest::fixturesPath() + QStringLiteral("/hostile/") + QLatin1String(c.name);
        int probed = -1;
        size_t growth = vtest::peakResidentGrowth([&] {
            AVFormatContext* format = nullptr;
            probed = ffmpeg::openInput(&format, path);
            if (probed == 0)
                probed = ffmpeg::avformat_find_stream_info(format, nullptr);
            ffmpeg::avformat_close_input(&format);
        });
        EXPECT_LT(growth, size_t(100) << 20) << c.name;
        if (c.audio) {
            EXPECT_GE(probed, 0) << c.name;
        }

        OSStatus st = 0;
        std::vector<float> samples;
        growth = vtest::peakResidentGrowth([&] {
            auto file = ExtAudioFile::openURL(path, &st);
            if (!file)
                return;
            if (file->setClientDataFormat(floatClient()) != 0) {
                st = -1;
                return;
            }
            OwnedAudioBufferList list(2, 4096);
            for (;;) {
                list.resetSizes();
                uint32_t frames = 4096;
                if (file->read(&frames, list.get()) != 0 || frames == 0)
                    break;
                samples.insert(samples.end(), list.channel(0), list.channel(0) + frames);
            }
        });
        EXPECT_LT(growth, size_t(100) << 20) << c.name;
        if (c.audio) {
            EXPECT_EQ(st, 0) << c.name;
            EXPECT_GT(samples.size(), 0u) << c.name;
        } else {
            EXPECT_NE(st, 0) << c.name << ": refused with a status";
        }
    }
}
