#include "platform/audio/FFmpegLoader.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/audio/FFmpegFunctions.h"
#include "platform/audio/FFmpegInput.h"

#include "audio/AudioFixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>

using namespace platform;
namespace loader = platform::ffmpeg::testing;

namespace {

// The built sonames with one of them swapped for a library no machine has.
std::array<const char*, loader::kLibraryCount> withMissing(loader::Library missing, const char* soname) {
    auto names = loader::builtLibraryNames();
    names[size_t(missing)] = soname;
    return names;
}

// Reads the file through to its end; the frames read.
int64_t framesReadFrom(const QString& path) {
    OSStatus st = -1;
    auto file = ExtAudioFile::openURL(path, &st);
    if (!file || st != 0 || file->setClientDataFormat(floatNonInterleavedFormat(44100, 2)) != 0)
        return -1;
    OwnedAudioBufferList list(2, 4096);
    int64_t total = 0;
    for (uint32_t frames = 4096; frames > 0; total += frames) {
        list.resetSizes();
        frames = 4096;
        if (file->read(&frames, list.get()) != 0)
            return -1;
    }
    return total;
}

} // namespace

// The libraries of the versions the program was built against load, and every function the program calls is found
// in them, the allocation bound included.
TEST(FFmpegLoader, TheBuiltLibrariesLoadWithEveryFunctionTheProgramCalls) {
    QString why = QStringLiteral("not asked");
    ASSERT_TRUE(ffmpeg::load(&why)) << why.toStdString();
    EXPECT_TRUE(why.isEmpty());
    EXPECT_TRUE(ffmpeg::loadError().isEmpty());
    const ffmpeg::Functions* functions = ffmpeg::functions();
    ASSERT_TRUE(functions);
#define VELLORA_FFMPEG_CHECK(library, name) EXPECT_TRUE(functions->name) << #name;
    VELLORA_FFMPEG_FUNCTIONS(VELLORA_FFMPEG_CHECK)
#undef VELLORA_FFMPEG_CHECK
    for (const char* soname : loader::builtLibraryNames())
        EXPECT_TRUE(dlopen(soname, RTLD_NOLOAD | RTLD_LAZY)) << soname << " is not the library that was loaded";
    EXPECT_TRUE(ffmpeg::avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE));
    void* tooLarge = ffmpeg::av_malloc(ffmpeg::kLargestAllocation + 1);
    EXPECT_FALSE(tooLarge);
    ffmpeg::av_free(tooLarge);
    EXPECT_EQ(framesReadFrom(vtest::audio::toneFile(QStringLiteral("mp3"))) > 44100, true);
}

// Without one of the libraries (or with one lacking a function) every way into a file fails with a status, and the
// reason names the library; nothing crashes. Once the libraries are there again, the same file reads.
TEST(FFmpegLoader, AMissingLibraryFailsEveryFileWithItsNameAndNothingCrashes) {
    const QString song = vtest::audio::toneFile(QStringLiteral("flac"));
    const QString written = vtest::audio::fixtureDir().filePath(QStringLiteral("written-without-ffmpeg.wav"));
    const struct {
        loader::Library missing;
        const char* soname;
        const char* named; // in the reason
    } cases[] = {
        {loader::kAvutil, "libvellora-absent-avutil.so.57", "libvellora-absent-avutil.so.57"},
        {loader::kSwresample, "libvellora-absent-swresample.so.4", "libvellora-absent-swresample.so.4"},
        {loader::kAvcodec, "libvellora-absent-avcodec.so.59", "libvellora-absent-avcodec.so.59"},
        {loader::kAvformat, "libvellora-absent-avformat.so.59", "libvellora-absent-avformat.so.59"},
        // A library that loads but holds none of FFmpeg's functions: the first one looked for is named.
        {loader::kAvutil, "libm.so.6", "av_audio_fifo_alloc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        {
            const loader::ScopedLibraryNames scope(withMissing(c.missing, c.soname));
            QString why;
            EXPECT_FALSE(ffmpeg::load(&why));
            EXPECT_TRUE(why.contains(QLatin1String(c.soname))) << why.toStdString();
            EXPECT_TRUE(why.contains(QLatin1String(c.named))) << why.toStdString();
            EXPECT_EQ(ffmpeg::loadError(), why);

            OSStatus st = 0;
            EXPECT_FALSE(ExtAudioFile::openURL(song, &st));
            EXPECT_EQ(st, kAudioFileCodecLibraryError);
            st = 0;
            EXPECT_FALSE(ExtAudioFile::openURLForSequentialReading(song, &st));
            EXPECT_EQ(st, kAudioFileCodecLibraryError);
            st = 0;
            EXPECT_FALSE(ExtAudioFile::createWithURL(written, kAudioFileWAVEType, floatNonInterleavedFormat(44100, 2),
                                                     true, &st));
            EXPECT_EQ(st, kAudioFileCodecLibraryError);
            EXPECT_FALSE(QFileInfo::exists(written));
            st = 0;
            EXPECT_FALSE(
                AudioConverter::create(floatNonInterleavedFormat(48000, 2), floatNonInterleavedFormat(44100, 2), &st));
            EXPECT_EQ(st, kAudioFileCodecLibraryError);
            AVFormatContext* format = nullptr;
            EXPECT_EQ(ffmpeg::openInput(&format, song), AVERROR(ENOSYS));
            EXPECT_FALSE(format);
            // A call made without asking first answers a failure instead of jumping through a null pointer.
            EXPECT_FALSE(ffmpeg::av_packet_alloc());
            EXPECT_LT(ffmpeg::avformat_open_input(&format, "x.wav", nullptr, nullptr), 0);
            ffmpeg::avformat_close_input(&format);
        }
        EXPECT_TRUE(ffmpeg::load());
        EXPECT_TRUE(ffmpeg::loadError().isEmpty());
        EXPECT_GT(framesReadFrom(song), 44100);
    }
}

// The load started once the window is shown and the first files opened while it runs: each open waits for that
// one load, none loads again, and every one of them reads its file.
TEST(FFmpegLoaderConcurrency, OpensDuringTheBackgroundLoadWaitForItAndNothingLoadsTwice) {
    const QString song = vtest::audio::toneFile(QStringLiteral("mp3"));
    const loader::ScopedLibraryNames fresh(loader::builtLibraryNames());
    const int before = loader::loadsTried();
    ffmpeg::loadInBackground();
    std::vector<int64_t> frames(4, -1);
    std::vector<std::thread> openers;
    for (size_t i = 0; i < frames.size(); ++i)
        openers.emplace_back([&, i] { frames[i] = framesReadFrom(song); });
    ffmpeg::loadInBackground();
    for (auto& t : openers)
        t.join();
    for (const int64_t n : frames)
        EXPECT_GT(n, 44100);
    EXPECT_EQ(loader::loadsTried(), before + 1);
}
