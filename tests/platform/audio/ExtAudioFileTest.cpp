/*
 * Reads, seeks, writes and converts audio, and compares the samples with known tones, with
 * FFmpeg's decode or with an earlier pass over the same file. The reading tests open a file, set a
 * float client format and pull blocks until a read fails or delivers no frames; seeks are judged
 * by the samples that follow them. Tables of formats feed the same checks, and a lossy flag or a
 * tolerance in them sets how exact the match must be.
 */
#include "platform/audio/ExtAudioFile.h"
#include "platform/audio/AudioConverter.h"

#include "audio/AudioFixtures.h"

#include <gtest/gtest.h>

using namespace platform;
using vtest::audio::peakAbs;
using vtest::audio::peakFrequency;
using vtest::audio::toneFile;

namespace {

// Non-interleaved, so each channel has a buffer of its own and can be read without a stride. A
// rate or channel count of 0 is passed on as it is, which the refusal tests use.
AudioStreamBasicDescription floatClient(double rate = 44100, uint32_t channels = 2) {
    return floatNonInterleavedFormat(rate, channels);
}

// Reads everything from the current position; left channel only.
std::vector<float> readAll(ExtAudioFile& file, OSStatus* lastStatus = nullptr) {
    std::vector<float> out;
    OwnedAudioBufferList list(2, 4096);
    while (true) {
        list.resetSizes();
        // Goes in as the room in the list and comes back as the count delivered, so it is set
        // again on each pass; a short read would otherwise shrink the ones after it.
        uint32_t frames = 4096;
        const OSStatus st = file.read(&frames, list.get());
        if (lastStatus)
            *lastStatus = st;
        // Frames of a failing read are not appended. A caller that passed lastStatus finds 0 there
        // after a normal end.
        if (st != 0 || frames == 0)
            break;
        out.insert(out.end(), list.channel(0), list.channel(0) + frames);
    }
    return out;
}

// The checks in here do not stop the test and a failed open returns null, so callers assert the
// pointer before using it. The status starts at -1 so that an open which sets none fails the
// check.
std::unique_ptr<ExtAudioFile> openFloat(const QString& path, double rate = 44100) {
    OSStatus st = -1;
    auto file = ExtAudioFile::openURL(path, &st);
    EXPECT_EQ(st, 0) << path.toStdString();
    if (file) {
        EXPECT_EQ(file->setClientDataFormat(floatClient(rate)), 0);
    }
    return file;
}

struct FormatCase {
    const char* extension;
    bool lossy;
    bool hiss = false; // over a noise floor, which AAC encodes as substituted noise
};
const FormatCase kFormats[] = {{"wav", false}, {"aiff", false},     {"flac", false},    {"mp3", true},
                               {"m4a", true},  {"m4a", true, true}, {"mp3", true, true}};

QString fixtureFor(const FormatCase& c) {
    const QString ext = QString::fromLatin1(c.extension);
    return c.hiss ? vtest::audio::hissingToneFile(ext) : toneFile(ext);
}

class ExtAudioFileFormats : public ::testing::TestWithParam<FormatCase> {};

} // namespace

TEST_P(ExtAudioFileFormats, DecodesTheToneAtItsExactLength) {
    auto file = openFloat(fixtureFor(GetParam()));
    ASSERT_TRUE(file);
    int64_t length = 0;
    ASSERT_EQ(file->fileLengthFrames(&length), 0);
    EXPECT_EQ(length, 132300);
    const std::vector<float> samples = readAll(*file);
    // Priming and end padding are trimmed, so every format yields exactly the tone's frames.
    EXPECT_EQ(int64_t(samples.size()), 132300);
    // The checks below reach up to sample 20000 + 8192 = 28192 and 10000 + 20000 = 30000, so a
    // short decode has to stop here.
    ASSERT_GT(samples.size(), 40000u);
    EXPECT_NEAR(peakFrequency(samples.data() + 20000, 8192, 44100, 420, 460), 440.0, 0.5);
    EXPECT_NEAR(peakAbs(samples.data() + 10000, 20000), 0.5f, 0.03f);
}

TEST_P(ExtAudioFileFormats, SeekLandsOnTheSameSamplesAsReadingThrough) {
    auto file = openFloat(fixtureFor(GetParam()));
    ASSERT_TRUE(file);
    const std::vector<float> all = readAll(*file);
    ASSERT_EQ(all.size(), 132300u);
    uint32_t leading = 0;
    // Seek positions count the priming frames that reads leave out: frame 1000 of the song is
    // found at 1000 + leading.
    file->primeInfo(&leading, nullptr);
    if (GetParam().lossy) {
        EXPECT_GT(leading, 0u);
    }
    // Each seek goes backwards, since the readAll before it ran to the end. Target 131000 leaves
    // just 1300 frames, fewer than the 4096 compared, hence the minimum below.
    for (int64_t target : {int64_t(0), int64_t(1), int64_t(1000), int64_t(47123), int64_t(131000), int64_t(120000)}) {
        ASSERT_EQ(file->seek(target + leading), 0);
        const std::vector<float> rest = readAll(*file);
        ASSERT_EQ(int64_t(rest.size()), 132300 - target) << "target " << target;
        // On a 440 Hz tone of amplitude 0.5, neighbouring frames differ by at most 0.5 * 2 * pi *
        // 440 / 44100, about 0.031, which is far above both tolerances.
        float worst = 0;
        for (size_t k = 0; k < std::min<size_t>(rest.size(), 4096); ++k)
            worst = std::max(worst, std::fabs(rest[k] - all[size_t(target) + k]));
        // A lossy decoder restarted by a seek meets the state reading through has, noise generator included;
        // a seek one frame off would differ by about 0.03 on this tone.
        EXPECT_LE(worst, GetParam().lossy ? 1e-5f : 0.0f) << "target " << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtAudioFileFormats, ::testing::ValuesIn(kFormats), [](const auto& info) {
    return std::string(info.param.extension) + (info.param.hiss ? "_hiss" : "");
});

namespace {

// Songs converted from a source with variable block sizes, in every codec the import takes (and the source).
struct VariableBlockCase {
    const char* extension;
    const char* codec;
    bool lossy;
};
const VariableBlockCase kVariableBlockCases[] = {
    {"ogg", "", true},           {"mp3", "libmp3lame", true}, {"m4a", "aac", true},
    {"mov", "aac", true},        {"m4a", "alac", false},      {"caf", "alac", false},
    {"caf", "pcm_s16le", false}, {"wav", "pcm_s16le", false}, {"aiff", "pcm_s16be", false},
    {"flac", "flac", false},     {"oga", "libvorbis", true}};

class ExtAudioFileVariableBlocks : public ::testing::TestWithParam<VariableBlockCase> {};

} // namespace

// Reads `file` through and compares it with FFmpeg's decode: the frames delivered and the largest difference on
// each channel over the song's length.
struct Comparison {
    // Counts what was delivered past the compared length too, so a file that runs on shows up here
    // and not in worst.
    int64_t frames = 0;
    float worst[2] = {0, 0};
    // Stays -1 until a difference above 1e-4 is met. Smaller ones still count in worst, so a
    // lossless case can fail and print -1.
    int64_t firstOff[2] = {-1, -1};
    OSStatus endStatus = 0;
};
Comparison compareWithReference(ExtAudioFile& file, const std::vector<float>& reference, int64_t length) {
    Comparison r;
    OwnedAudioBufferList list(2, 4096);
    while (true) {
        list.resetSizes();
        uint32_t frames = 4096;
        if (file.read(&frames, list.get()) != 0 || frames == 0)
            break;
        // The reference is interleaved stereo: with 4096 frames done, k = 0 on the right channel
        // is compared with reference[8193]. The length bound keeps surplus frames from indexing
        // past the reference.
        for (uint32_t k = 0; k < frames && r.frames + k < length; ++k)
            for (int ch = 0; ch < 2; ++ch) {
                const float d = std::fabs(list.channel(ch)[k] - reference[size_t(2 * (r.frames + k) + ch)]);
                r.worst[ch] = std::max(r.worst[ch], d);
                if (d > 1e-4f && r.firstOff[ch] < 0)
                    r.firstOff[ch] = r.frames + k;
            }
        r.frames += frames;
    }
    r.endStatus = file.endOfStreamStatus();
    return r;
}

TEST_P(ExtAudioFileVariableBlocks, DeliversEveryDecodedSampleInOrder) {
    const VariableBlockCase& c = GetParam();
    const QString path =
        vtest::audio::variableBlockFile(QString::fromLatin1(c.extension), QString::fromLatin1(c.codec));
    // The song is 20 s long; FFmpeg's decode of an AAC file runs on into the encoder's end padding.
    constexpr int64_t kFrames = 20 * 44100;
    const std::vector<float> reference = vtest::audio::ffmpegDecode(path);
    // 20 s are 882000 frames, so 1764000 interleaved values. More is accepted; fewer would let the
    // comparison read past the end of the vector.
    ASSERT_GE(int64_t(reference.size()), 2 * kFrames) << path.toStdString();
    for (const bool sequential : {true, false}) {
        SCOPED_TRACE(sequential ? "read straight through" : "restarting at fixed points, as the player reads");
        OSStatus st = -1;
        auto file =
            sequential ? ExtAudioFile::openURLForSequentialReading(path, &st) : ExtAudioFile::openURL(path, &st);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->setClientDataFormat(floatClient()), 0);
        int64_t length = 0;
        ASSERT_EQ(file->fileLengthFrames(&length), 0);
        EXPECT_EQ(length, kFrames);
        const Comparison r = compareWithReference(*file, reference, kFrames);
        EXPECT_EQ(r.frames, kFrames);
        EXPECT_EQ(r.endStatus, 0);
        // Read straight through, the decoder is FFmpeg's and gives the same numbers. Restarted, a lossy decoder
        // gives the same numbers but for substituted noise, which the clicks of the left channel have and which
        // leaks a little into the right one; a frame placed one off would differ by 0.03 on the right's tone.
        if (sequential || !c.lossy) {
            const float tolerance = c.lossy ? 1e-4f : 0.0f;
            EXPECT_LE(r.worst[0], tolerance) << "first differing frame " << r.firstOff[0];
            EXPECT_LE(r.worst[1], tolerance) << "first differing frame " << r.firstOff[1];
        } else {
            // The left channel is not compared in this case. 0.01 leaves room for the leaked noise
            // and is still a third of what a shift by one frame gives.
            EXPECT_LE(r.worst[1], 0.01f) << "first differing frame " << r.firstOff[1];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, ExtAudioFileVariableBlocks, ::testing::ValuesIn(kVariableBlockCases),
                         [](const auto& info) {
                             // The codec belongs in the name because m4a and caf each occur with
                             // two of them, and GoogleTest rejects duplicate names: m4a_aac,
                             // m4a_alac.
                             return std::string(info.param.extension) + "_" +
                                    (info.param.codec[0] ? std::string(info.param.codec) : std::string("vorbis"));
                         });

// Every format the import takes, Opus (48 kHz) included, each read at its own rate: a seek to any of 40 places
// delivers what reading through delivers there, sample for sample, and the length is the song's to the frame.
TEST(ExtAudioFile, SeeksInEveryAcceptedFormatLandWhereReadingThroughDoes) {
    // Rows with tolerance 0 must match exactly, the lossy Vorbis ones included; AAC gets the
    // widest margin, 1e-2.
    struct Case {
        const char* extension;
        const char* codec;
        double rate;
        float tolerance; // lossy decoders restarted by a seek: substituted noise only
    } cases[] = {{"ogg", "paged", 44100, 0},      {"ogg", "", 44100, 0},
                 {"oga", "libvorbis", 44100, 0}, {"flac", "flac", 44100, 0},
                 {"opus", "libopus", 48000, 1e-4f}, {"ogg", "libopus", 48000, 1e-4f}, {"mp3", "libmp3lame", 44100, 1e-4f},
                 {"m4a", "aac", 44100, 1e-2f},      {"wav", "pcm_s16le", 44100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << c.codec);
        // "paged": a song an encoder of songs wrote, pages ending mid-packet.
        const QString path =
            QLatin1String(c.codec) == QLatin1String("paged")
                ? vtest::audio::pagedVorbisFile()
                : vtest::audio::variableBlockFile(QString::fromLatin1(c.extension), QString::fromLatin1(c.codec));
        OSStatus st = -1;
        auto file = ExtAudioFile::openURL(path, &st);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->setClientDataFormat(floatClient(c.rate)), 0);
        int64_t length = 0;
        ASSERT_EQ(file->fileLengthFrames(&length), 0);
        EXPECT_EQ(length, int64_t(20 * c.rate));
        const std::vector<float> all = readAll(*file);
        ASSERT_EQ(int64_t(all.size()), int64_t(20 * c.rate));
        uint32_t leading = 0;
        file->primeInfo(&leading, nullptr);
        int wrong = 0;
        // For n = 8 the target is 8 * 21611 + 317 * 1 = 173205. The modulo keeps more than 4096
        // frames after the target, so a full read of 2048 fits and the index into all stays in
        // range.
        for (int n = 0; n < 40; ++n) {
            // Spread over the song, off any block grid.
            const int64_t target = (int64_t(n) * 21611 + 317 * (n % 7)) % (int64_t(all.size()) - 4096);
            ASSERT_EQ(file->seek(target + leading), 0);
            OwnedAudioBufferList list(2, 2048);
            uint32_t frames = 2048;
            ASSERT_EQ(file->read(&frames, list.get()), 0);
            ASSERT_EQ(frames, 2048u);
            float worst = 0;
            for (uint32_t k = 0; k < frames; ++k)
                worst = std::max(worst, std::fabs(list.channel(0)[k] - all[size_t(target) + k]));
            // The failure is not fatal, so a bad format reports each target that missed and not
            // just the first.
            if (worst > c.tolerance) {
                ++wrong;
                ADD_FAILURE() << "target " << target << ": off by up to " << worst;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ExtAudioFile, ResamplesToTheClientRateWithTheRightLength) {
    // 3 s at 48000 Hz are 144000 file frames, which become 144000 * 44100 / 48000 = 132300 client
    // frames. Setting the client rate must not change the rate the file reports.
    auto file = openFloat(toneFile(QStringLiteral("wav"), 440, 3.0, 48000), 44100);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileDataFormat().mSampleRate, 48000);
    const std::vector<float> samples = readAll(*file);
    EXPECT_EQ(int64_t(samples.size()), 132300);
    EXPECT_NEAR(peakFrequency(samples.data() + 20000, 8192, 44100, 420, 460), 440.0, 0.5);
}

TEST(ExtAudioFile, DamagedFilesFailWithAStatusOrEndEarly) {
    using vtest::audio::fileWithBytes;
    OSStatus st = 0;
    EXPECT_FALSE(ExtAudioFile::openURL(QStringLiteral("/nonexistent/x.wav"), &st));
    EXPECT_EQ(st, kAudioFileFileNotFoundError);
    // A fixed pattern that repeats after 251 bytes (0, 138, 25, ...), so each run meets the same
    // noise.
    QByteArray noise(20000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) % 251);
    for (const QString& name :
         {QStringLiteral("noise.wav"), QStringLiteral("noise.mp3"), QStringLiteral("empty.m4a")}) {
        st = 0;
        const QString path = fileWithBytes(name, name.startsWith(QStringLiteral("empty")) ? QByteArray() : noise);
        auto file = ExtAudioFile::openURL(path, &st);
        if (file) {
            // A demuxer may accept noise as raw audio; reading it must still end cleanly.
            file->setClientDataFormat(floatClient());
            readAll(*file);
        } else {
            EXPECT_NE(st, 0) << name.toStdString();
        }
    }
    for (const char* ext : {"wav", "mp3", "m4a", "flac"}) {
        const QString cut = vtest::audio::truncatedCopy(toneFile(QString::fromLatin1(ext)), 0.5);
        st = 0;
        auto file = ExtAudioFile::openURL(cut, &st);
        if (!file) {
            EXPECT_NE(st, 0) << ext; // an M4A cut before its index cannot be opened
            continue;
        }
        ASSERT_EQ(file->setClientDataFormat(floatClient()), 0);
        const std::vector<float> samples = readAll(*file);
        EXPECT_LT(samples.size(), 132300u) << ext;
        // Frame 100000 lies inside the whole tone but may lie past what the cut file still holds.
        // The seek has to be accepted even so, and the read after it only has to return.
        EXPECT_EQ(file->seek(100000), 0) << ext;
        readAll(*file);
    }
}

TEST(ExtAudioFile, RefusesClientFormatsItCannotDeliver) {
    auto file = ExtAudioFile::openURL(toneFile(QStringLiteral("wav")), nullptr);
    ASSERT_TRUE(file);
    // Each bad format starts again from a valid one, so a refusal can only be due to the one field
    // changed.
    AudioStreamBasicDescription bad = floatClient();
    bad.mSampleRate = 0;
    EXPECT_NE(file->setClientDataFormat(bad), 0);
    bad = floatClient();
    bad.mBitsPerChannel = 24;
    EXPECT_NE(file->setClientDataFormat(bad), 0);
    bad = floatClient(44100, 0);
    EXPECT_NE(file->setClientDataFormat(bad), 0);
    // The three refusals must leave no client format behind, so this read has to fail as it would
    // on a newly opened file.
    uint32_t frames = 16;
    OwnedAudioBufferList list(2, 16);
    EXPECT_NE(file->read(&frames, list.get()), 0); // no client format yet
}

TEST(ExtAudioFile, WritesWavAiffAndM4AThatReadBackAsTheTone) {
    struct Case {
        uint32_t type;
        const char* extension;
        uint32_t formatId;
        uint32_t flags;
    };
    const Case cases[] = {
        {kAudioFileWAVEType, "wav", kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked},
        {kAudioFileAIFFType, "aiff", kAudioFormatLinearPCM,
         kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian},
        {kAudioFileM4AType, "m4a", kAudioFormatMPEG4AAC, 0},
    };
    // 88323 frames, deliberately no multiple of the block size: ten writes of 8192 and a last one
    // of 6403.
    const int frames = 44100 * 2 + 123;
    OwnedAudioBufferList tone(2, 8192);
    for (const Case& c : cases) {
        AudioStreamBasicDescription fileFormat;
        fileFormat.mFormatID = c.formatId;
        fileFormat.mFormatFlags = c.flags;
        fileFormat.mSampleRate = 44100;
        fileFormat.mChannelsPerFrame = 2;
        fileFormat.mBitsPerChannel = c.formatId == kAudioFormatLinearPCM ? 16 : 0;
        const QString path =
            vtest::audio::fixtureDir().filePath(QStringLiteral("written.") + QLatin1String(c.extension));
        OSStatus st = -1;
        auto out = ExtAudioFile::createWithURL(path, c.type, fileFormat, true, &st);
        ASSERT_EQ(st, 0) << c.extension;
        ASSERT_EQ(out->setClientDataFormat(floatClient()), 0);
        // A bit rate only means something to the AAC encoder. The PCM files refuse it, and the
        // writes after that refusal must still succeed.
        if (c.type == kAudioFileM4AType)
            EXPECT_EQ(out->setEncodeBitRate(192000), 0);
        else
            EXPECT_EQ(out->setEncodeBitRate(192000), kAudioConverterErr_PropertyNotSupported);
        // The phase is taken from done + k and not from k alone, so the tone runs on across blocks
        // without a jump at each boundary.
        for (int done = 0; done < frames;) {
            const int n = std::min(8192, frames - done);
            for (int k = 0; k < n; ++k)
                tone.channel(0)[k] = tone.channel(1)[k] =
                    0.5f * float(std::sin(2 * M_PI * 440.0 * (done + k) / 44100.0));
            tone.resetSizes();
            ASSERT_EQ(out->write(uint32_t(n), tone.get()), 0);
            done += n;
        }
        // The writer is still in scope when the path is opened again, so this call, not its
        // destructor, has to finish the file.
        EXPECT_EQ(out->dispose(), 0);

        auto in = openFloat(path);
        ASSERT_TRUE(in);
        const std::vector<float> samples = readAll(*in);
        // AAC ends on a packet: a few frames of encoder padding may remain.
        EXPECT_NEAR(int(samples.size()), frames, c.formatId == kAudioFormatLinearPCM ? 0 : 64) << c.extension;
        ASSERT_GT(samples.size(), 30000u);
        EXPECT_NEAR(peakFrequency(samples.data() + 20000, 8192, 44100, 420, 460), 440.0, 0.5);
        // Checks the position as well as the pitch: at this point a shift by one frame changes the
        // tone by about 0.013, far over the PCM tolerance of 1e-4, which is itself about three
        // 16-bit steps. The AAC tolerance of 0.05 would let such a shift pass.
        EXPECT_NEAR(samples[30000], 0.5f * float(std::sin(2 * M_PI * 440.0 * 30000 / 44100.0)),
                    c.formatId == kAudioFormatLinearPCM ? 1e-4 : 0.05)
            << c.extension;
    }
}

namespace {
// The vectors live here and not in the callback because the buffers handed out point into them;
// they have to stay valid after it returns, until the next call resizes them.
struct ToneSource {
    int rate;
    int64_t produced = 0;
    std::vector<float> left, right;
};

OSStatus feedTone(AudioConverter*, uint32_t* packets, AudioBufferList* data, void* user) {
    auto* s = static_cast<ToneSource*>(user);
    // Gives at most 512 frames however many are asked for, so the converter has to call again for
    // the rest. The input is PCM, where one packet is one frame.
    const uint32_t n = std::min<uint32_t>(*packets, 512);
    s->left.resize(n);
    s->right.resize(n);
    for (uint32_t k = 0; k < n; ++k)
        s->left[k] = s->right[k] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(s->produced + k) / s->rate));
    s->produced += n;
    // One channel to a buffer and 4 bytes to a float: 512 frames are 2048 bytes.
    data->mBuffers[0] = {1, n * 4, s->left.data()};
    data->mBuffers[1] = {1, n * 4, s->right.data()};
    *packets = n;
    return 0;
}
} // namespace

TEST(AudioConverter, ConvertsTheRateThroughItsInputCallback) {
    OSStatus st = -1;
    auto converter = AudioConverter::create(floatClient(48000), floatClient(44100), &st);
    ASSERT_EQ(st, 0);
    ToneSource source{48000, 0, {}, {}};
    OwnedAudioBufferList out(2, 44100);
    uint32_t frames = 44100;
    EXPECT_EQ(converter->fillComplexBuffer(feedTone, &source, &frames, out.get()), 0);
    EXPECT_EQ(frames, 44100u);
    // One second of output takes about 48000 input frames. The margin of 1024 is two full callback
    // blocks, for input taken in but not yet turned into output.
    EXPECT_NEAR(double(source.produced), 48000.0, 1024.0);
    EXPECT_NEAR(peakFrequency(out.channel(0) + 20000, 8192, 44100, 980, 1020), 1000.0, 0.5);

    EXPECT_FALSE(AudioConverter::create(floatClient(0), floatClient(44100), &st));
    EXPECT_NE(st, 0);
}
