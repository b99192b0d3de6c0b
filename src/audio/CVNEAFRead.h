#pragma once

#include "audio/CVNAudioUtilities.h"

#include <QUrl>
#include <memory>
#include <mutex>

namespace platform {
class ExtAudioFile;
}

// Reads one audio file at a chosen sample rate and channel count, as 32-bit float with one buffer per
// channel or as interleaved signed 16-bit, keeping its own read position in those (client) frames.
// One mutex serializes every operation, so the processing thread, the player and the export may share it.
class CVNEAFRead {
public:
    CVNEAFRead();
    ~CVNEAFRead();
    CVNEAFRead(const CVNEAFRead&) = delete;
    CVNEAFRead& operator=(const CVNEAFRead&) = delete;

    // 0 on success, else the status of the step that failed. A negative rate reads at the file's own rate.
    OSStatus openFileForRead(const QUrl& url, double sampleRate, int channels, bool nonInterleavedFloats);
    OSStatus openFileForRead(const QUrl& url, double sampleRate, int channels);
    OSStatus closeFile();

    void seekToFrame(int64_t frame);
    void seekToPercent(double percent);
    void seekToStart();

    // Frames read (0 at the end), or -1 without a file or on a failed read.
    int64_t read(int64_t frames, AudioBufferList* list);
    int64_t read(int64_t frames, float* const* channels, int64_t offset);
    int64_t read(int64_t frames, float* const* channels) { return read(frames, channels, 0); }
    // For a reader opened as 16-bit interleaved: per-channel arrays, zero-filled past the end of the file.
    int64_t readFloatsConsecutive(int64_t frames, float* const* channels, int64_t offset);
    int64_t readFloatsConsecutive(int64_t frames, float* const* channels) {
        return readFloatsConsecutive(frames, channels, 0);
    }
    int64_t readSInt16Consecutive(int64_t frames, int16_t* const* channels, int64_t offset);
    int64_t readSInt16Consecutive(int64_t frames, int16_t* const* channels) {
        return readSInt16Consecutive(frames, channels, 0);
    }

    int64_t fileNumFrames();
    int64_t tell();
    double sampleRate();
    double fileSampleRate();
    bool isSeeking() const { return false; }
    int32_t lastError() const { return mError; }
    double rateRatio() const { return mExtAFRateRatio; }
    int channels() const { return mExtAFNumChannels; }

    const AudioStreamBasicDescription* fileABSD() const { return &mFileABSD; }
    const AudioStreamBasicDescription* outputABSD() const { return &mOutputABSD; }

private:
    int64_t readBlock(int64_t frames, AudioBufferList* list);
    template <class Sample>
    int64_t readConsecutive(int64_t frames, Sample* const* channels, int64_t offset, bool toFloat);
    void freeBufferLists();
    void releaseFile();

    std::unique_ptr<platform::ExtAudioFile> mExtAFRef;
    std::mutex mReadMutex;
    bool mNonInterleaved = true;
    int32_t mDataSize = 4;
    double mPlaybackSampleRate = 0;
    double mExtAFSampleRate = 0;
    double mExtAFRateRatio = 1.0;
    int32_t mExtAFNumChannels = 0;
    int64_t mRpos = 0;
    int32_t mError = 0;
    AudioStreamBasicDescription mFileABSD;
    AudioStreamBasicDescription mOutputABSD;
    AudioBufferList* mBufferList = nullptr;
    AudioBufferList* mSeekBufferList = nullptr;
};
