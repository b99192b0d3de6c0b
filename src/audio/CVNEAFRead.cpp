/*
 * Decodes an audio file through ExtAudioFile into the caller's sample rate, channel count and
 * sample layout. Opening fixes the client format and prepares two buffer lists: one that float
 * reads point at caller memory, and one that takes the frames a seek throws away. The read methods
 * end in readBlock, which calls the decoder and moves mRpos, so the position follows the decoder
 * in client frames. Seeking restarts the decoder early and reads up to the requested frame.
 * mReadMutex is not recursive, so helpers called under it must not lock it again.
 */
#include "audio/CVNEAFRead.h"

#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Log.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

// Serves twice: as the furthest back-off of a seek, in file frames, and as the capacity of the
// seek list, in client frames.
constexpr int64_t kSeekBackFrames = 2112;
constexpr int kMaxChannels = 16;

// For a client rate that differs from the file's, a decoder restarted at file frame s lines up with the
// client frames read from the top only when s × ratio is whole: the step between such file frames.
int64_t alignmentStep(double clientRate, double fileRate) {
    // For a 44100 file read at 48000 the common divisor is 300 and the step 147: 147 file frames
    // are exactly 160 client frames.
    const double cr = std::round(clientRate), fr = std::round(fileRate);
    if (cr != clientRate || fr != fileRate || cr < 1 || fr < 1)
        return 1;
    return int64_t(fr) / std::gcd(int64_t(cr), int64_t(fr));
}

int64_t floorToMultiple(int64_t v, int64_t step) {
    // The remainder takes the sign of v, so a negative value needs one more step down: with step
    // 147, 300 gives 294 and -5 gives -147.
    const int64_t r = v % step;
    return r < 0 ? v - r - step : v - r;
}

} // namespace

CVNEAFRead::CVNEAFRead() = default;

CVNEAFRead::~CVNEAFRead() {
    closeFile();
    freeBufferLists();
}

void CVNEAFRead::freeBufferLists() {
    // Only the list header was allocated; its data pointers refer to caller memory and must not be
    // freed. The seek list owns its sample buffers, so it goes through the matching free function.
    std::free(mBufferList);
    mBufferList = nullptr;
    cvnFreeAudioBufferList(mSeekBufferList);
    mSeekBufferList = nullptr;
}

OSStatus CVNEAFRead::openFileForRead(const QUrl& url, double sampleRate, int channels) {
    return openFileForRead(url, sampleRate, channels, false);
}

OSStatus CVNEAFRead::openFileForRead(const QUrl& url, double sampleRate, int channels, bool nonInterleavedFloats) {
    std::lock_guard lock(mReadMutex);
    mNonInterleaved = nonInterleavedFloats;
    mDataSize = nonInterleavedFloats ? 4 : 2;
    mRpos = 0;

    // Whatever step fails, the reader is left without a file, so every later call answers an error.
    auto fail = [this](OSStatus status) {
        // The mutex is already held here, which is why this calls releaseFile and not closeFile,
        // which would lock it again.
        releaseFile();
        freeBufferLists();
        return status;
    };
    releaseFile();
    // A URL that is not a local file keeps this status and fails the check below without an open
    // attempt.
    OSStatus status = platform::kAudioFileFileNotFoundError;
    if (url.isLocalFile())
        mExtAFRef = platform::ExtAudioFile::openURL(url.toLocalFile(), &status);
    if (!cvnCheckStatus(status, "ExtAudioFileOpenURL"))
        return fail(status);

    mFileABSD = mExtAFRef->fileDataFormat();
    const double clientRate = sampleRate < 0 ? mFileABSD.mSampleRate : sampleRate;
    mPlaybackSampleRate = clientRate;
    mExtAFSampleRate = mFileABSD.mSampleRate;
    mExtAFRateRatio = clientRate / mFileABSD.mSampleRate;

    mOutputABSD = {};
    mOutputABSD.mFormatID = platform::kAudioFormatLinearPCM;
    mOutputABSD.mSampleRate = clientRate;
    mOutputABSD.mFramesPerPacket = 1;
    mOutputABSD.mBitsPerChannel = uint32_t(8 * mDataSize);
    mOutputABSD.mFormatFlags = nonInterleavedFloats
                                   ? (platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked |
                                      platform::kAudioFormatFlagIsNonInterleaved)
                                   : (platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked);
    // A non-interleaved format describes one channel's buffer, so a float frame is 4 bytes. An
    // interleaved frame spans the channels: 2 × 2 = 4 bytes for 16-bit stereo.
    mOutputABSD.mBytesPerFrame = uint32_t(nonInterleavedFloats ? mDataSize : mDataSize * channels);
    mOutputABSD.mChannelsPerFrame = uint32_t(channels);
    mOutputABSD.mBytesPerPacket = mOutputABSD.mBytesPerFrame;

    // A channel count the client format cannot have fails at the client-format step, before any memory
    // is sized by it.
    if (channels >= 1 && channels <= kMaxChannels) {
        freeBufferLists();
        const uint32_t buffers = nonInterleavedFloats ? uint32_t(channels) : 1;
        mBufferList = static_cast<AudioBufferList*>(std::calloc(1, platform::audioBufferListByteSize(buffers)));
        if (mBufferList) {
            mBufferList->mNumberBuffers = buffers;
            for (uint32_t i = 0; i < buffers; ++i)
                mBufferList->mBuffers[i].mNumberChannels = uint32_t(channels);
        }
        // Passing the frame size as the sample size gives each buffer room for 2112 whole client
        // frames, 8448 bytes for 16-bit stereo.
        mSeekBufferList = cvnAllocateAudioBufferList(buffers, mOutputABSD.mBytesPerFrame, uint32_t(kSeekBackFrames));
        status = mBufferList && mSeekBufferList ? mExtAFRef->setClientDataFormat(mOutputABSD)
                                                : platform::kAudioFileUnspecifiedError;
    } else {
        status = platform::kAudioConverterErr_FormatNotSupported;
    }
    if (!cvnCheckStatus(status, "Set client data format."))
        return fail(status);

    // Only the status matters: a file that cannot tell its position does not open.
    int64_t position = 0;
    status = mExtAFRef->tell(&position);
    if (!cvnCheckStatus(status, "Get initial file location."))
        return fail(status);
    mExtAFNumChannels = channels;
    return 0;
}

// Keeps the rates, mRpos and the buffer lists; the lists are freed by a later open or the
// destructor.
void CVNEAFRead::releaseFile() {
    if (mExtAFRef) {
        mExtAFRef->dispose();
        mExtAFRef.reset();
    }
    mFileABSD = {};
    mOutputABSD = {};
    mExtAFNumChannels = 0;
}

OSStatus CVNEAFRead::closeFile() {
    std::lock_guard lock(mReadMutex);
    releaseFile();
    return 0;
}

void CVNEAFRead::seekToFrame(int64_t frame) {
    std::lock_guard lock(mReadMutex);
    if (!mExtAFRef)
        return;
    if (frame < 0)
        frame = 0;
    mRpos = frame;
    const int64_t target = int64_t(double(frame) / mExtAFRateRatio);
    uint32_t leading = 0;
    if (mExtAFRef->primeInfo(&leading, nullptr) != 0)
        leading = 0;
    // Decoder positions count the leading frames before the audible audio, so they are added to
    // the target. With none and a ratio of 1, frame 5000 restarts at 2888 and discards 2112, while
    // frame 1000 restarts at 0 and discards 1000.
    const int64_t primed = target + int64_t(leading);
    const int64_t back = primed < kSeekBackFrames + 1 ? primed : kSeekBackFrames;
    int64_t start = primed - back;
    int64_t discard = back;
    if (mExtAFRateRatio != 1.0) {
        // The back-off is in file frames, the discard in client frames: restart where file and client
        // frames coincide, and discard up to the client frame asked for.
        const int64_t step = alignmentStep(mPlaybackSampleRate, mExtAFSampleRate);
        // Client frame 48000 of a 44100 file read at 48000, without leading frames, backs off to
        // about file frame 41988. That floors to 41895 (285 × 147), which is client frame 45600,
        // so 2400 frames are discarded.
        int64_t audible = floorToMultiple(start - int64_t(leading), step);
        // Near the top, restart where a fresh open starts: the first audible frame.
        if (audible < 0)
            audible = 0;
        start = audible + int64_t(leading);
        discard = frame - int64_t(std::llround(double(audible) * mExtAFRateRatio));
        if (discard < 0)
            discard = 0;
    }
    if (!cvnCheckStatus(mExtAFRef->seek(start), "ExtAudioFileSeek"))
        return;
    if (discard <= 0)
        return;
    // The decoder now stands before the requested frame. Counting back and adding what each read
    // delivers keeps mRpos right even when the file ends or a read fails on the way.
    mRpos -= discard;
    while (discard > 0) {
        // The discard can exceed the seek list, so it goes in chunks: 2400 frames take passes of
        // 2112 and 288.
        const int64_t n = std::min<int64_t>(discard, kSeekBackFrames);
        for (uint32_t i = 0; i < mSeekBufferList->mNumberBuffers; ++i)
            mSeekBufferList->mBuffers[i].mDataByteSize = uint32_t(n) * mOutputABSD.mBytesPerFrame;
        uint32_t frames = uint32_t(n);
        const OSStatus st = mExtAFRef->read(&frames, mSeekBufferList);
        mRpos += frames;
        if (!cvnCheckStatus(st, "Error during read after seek")) {
            mError = st;
            return;
        }
        // End of file: discard would stop shrinking and the loop would not end.
        if (frames == 0)
            return;
        discard -= frames;
    }
}

void CVNEAFRead::seekToPercent(double percent) {
    // The two calls lock separately, so the pair is not atomic. Percent is on a scale of 100: 25
    // of 96000 frames seeks to 24000.
    const int64_t frames = fileNumFrames();
    seekToFrame(int64_t(double(frames) * percent * 0.01));
}

void CVNEAFRead::seekToStart() {
    seekToFrame(0);
}

// The caller holds mReadMutex and has checked that a file is open. A negative count becomes 0.
int64_t CVNEAFRead::readBlock(int64_t frames, AudioBufferList* list) {
    uint32_t n = uint32_t(std::clamp<int64_t>(frames, 0, INT32_MAX));
    const OSStatus st = mExtAFRef->read(&n, list);
    mRpos += n;
    if (!cvnCheckStatus(st, "read %lld frames", (long long)frames)) {
        mError = st;
        return -1;
    }
    return n;
}

int64_t CVNEAFRead::read(int64_t frames, AudioBufferList* list) {
    std::lock_guard lock(mReadMutex);
    if (!mExtAFRef) {
        CVNLogWarning(QStringLiteral("No file reference!"));
        return -1;
    }
    return readBlock(frames, list);
}

int64_t CVNEAFRead::read(int64_t frames, float* const* channels, int64_t offset) {
    std::unique_lock lock(mReadMutex);
    if (!mExtAFRef) {
        lock.unlock();
        CVNLogWarning(QStringLiteral("No file reference!"));
        return -1;
    }
    if (!channels || frames < 0 || offset < 0 || frames * mDataSize > INT32_MAX)
        return -1;
    // The decoder writes straight into the caller's arrays, without a copy. The offset counts
    // samples, so 512 floats skip 2048 bytes. A null channel ends the call before anything is
    // read.
    for (uint32_t i = 0; i < mBufferList->mNumberBuffers; ++i) {
        if (!channels[i])
            return -1;
        mBufferList->mBuffers[i].mData = reinterpret_cast<uint8_t*>(channels[i]) + offset * mDataSize;
        mBufferList->mBuffers[i].mDataByteSize = uint32_t(frames * mDataSize);
    }
    return readBlock(frames, mBufferList);
}

template <class Sample>
int64_t CVNEAFRead::readConsecutive(int64_t frames, Sample* const* channels, int64_t offset, bool toFloat) {
    std::lock_guard lock(mReadMutex);
    if (!mExtAFRef) {
        CVNLogWarning(QStringLiteral("No file reference!"));
        return -1;
    }
    if (toFloat && mNonInterleaved) {
        CVNLogWarning(QStringLiteral("Non interleaved!"));
        return -1;
    }
    const int ch = mExtAFNumChannels;
    if (frames <= 0 || offset < 0 || ch < 1)
        return 0;
    const double ratio = mExtAFRateRatio;
    // The scratch size grows with the rate ratio in either direction: 1024 stereo frames at ratio
    // 0.5 give 4096 samples, though the read below asks for 2048.
    const double samples = double(frames) * ch * (ratio < 1.0 ? 1.0 / ratio : ratio) + 0.5;
    if (samples * 2 > double(INT32_MAX)) {
        CVNLogWarning(QStringLiteral("data is nil"));
        return 0;
    }
    std::vector<int16_t> data;
    data.resize(std::max<size_t>(size_t(samples), size_t(frames) * size_t(ch)));
    // A one-buffer list built on the stack with the layout of AudioBufferList, so the interleaved
    // scratch data needs no list allocation.
    struct {
        uint32_t count;
        platform::AudioBuffer buffer;
    } one{1, {uint32_t(ch), uint32_t(frames * ch * 2), data.data()}};
    const int64_t got = readBlock(frames, reinterpret_cast<AudioBufferList*>(&one));
    // Without output arrays the frames are still consumed and the position moves. After a failed
    // read the arrays stay untouched.
    if (channels && got >= 0) {
        for (int c = 0; c < ch; ++c) {
            Sample* out = channels[c];
            if (!out)
                continue;
            for (int64_t j = 0; j < frames; ++j) {
                const int16_t s = j < got ? data[size_t(j * ch + c)] : 0;
                // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the largest sample,
                // 32767, stays just below 1.0.
                out[offset + j] = toFloat ? Sample(float(s) * (1.0f / 32768.0f)) : Sample(s);
            }
        }
    }
    return got;
}

int64_t CVNEAFRead::readFloatsConsecutive(int64_t frames, float* const* channels, int64_t offset) {
    return readConsecutive<float>(frames, channels, offset, true);
}

int64_t CVNEAFRead::readSInt16Consecutive(int64_t frames, int16_t* const* channels, int64_t offset) {
    return readConsecutive<int16_t>(frames, channels, offset, false);
}

int64_t CVNEAFRead::fileNumFrames() {
    std::lock_guard lock(mReadMutex);
    if (!mExtAFRef)
        return 0;
    int64_t frames = 0;
    const OSStatus st = mExtAFRef->fileLengthFrames(&frames);
    if (st != 0) {
        CVNLogWarning(QString::asprintf("!!! Error in ExtAudioFileGetProperty kExtAudioFileProperty_FileLengthFrames, %ld",
                                 long(st)));
        frames = 0;
    }
    // Converts file frames to client frames, rounded to the nearest: 1001 file frames at ratio 0.5
    // give 501.
    return int64_t(double(frames) * mExtAFRateRatio + 0.5);
}

int64_t CVNEAFRead::tell() {
    std::lock_guard lock(mReadMutex);
    return mExtAFRef ? mRpos : 0;
}

double CVNEAFRead::sampleRate() {
    std::lock_guard lock(mReadMutex);
    // The stored rate outlives a close, so the file reference decides whether it is reported.
    return mExtAFRef ? mPlaybackSampleRate : 0;
}

double CVNEAFRead::fileSampleRate() {
    std::lock_guard lock(mReadMutex);
    return mExtAFRef ? mExtAFSampleRate : 0;
}
