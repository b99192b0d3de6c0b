#pragma once

#include "platform/audio/AudioFileErrors.h"

#include <QString>
#include <memory>

namespace platform {

// An audio file read or written through a client format of the caller's choice (rate, channel count,
// 32-bit float non-interleaved or 16-bit interleaved/non-interleaved), on FFmpeg.
//
// Reading: any format FFmpeg decodes. File frames count from the first frame of the decoder's own output,
// priming included: a file with L priming frames (primeInfo) delivers its first audible frame at file
// frame L, which is where a fresh open starts reading. seek() is frame-exact in that timeline; the
// length excludes priming and end padding.
//
// Writing: M4A (AAC), AIFF and WAV, 16-bit PCM or AAC, from the client format.
class ExtAudioFile {
public:
    static std::unique_ptr<ExtAudioFile> openURL(const QString& path, OSStatus* status);
    // For a reader that goes once from start to end (analysis, conversion): the decoder runs straight through
    // instead of restarting at fixed points, which only seeks need to land in the state reading through has.
    static std::unique_ptr<ExtAudioFile> openURLForSequentialReading(const QString& path, OSStatus* status);
    // fileType is kAudioFileM4AType, kAudioFileAIFFType or kAudioFileWAVEType. A zero sample rate or
    // channel count in fileFormat means 44100 Hz or 2 channels.
    static std::unique_ptr<ExtAudioFile> createWithURL(const QString& path, uint32_t fileType,
                                                       const AudioStreamBasicDescription& fileFormat,
                                                       bool eraseExisting, OSStatus* status);
    ~ExtAudioFile();
    ExtAudioFile(const ExtAudioFile&) = delete;
    ExtAudioFile& operator=(const ExtAudioFile&) = delete;

    bool isWritable() const;
    const AudioStreamBasicDescription& fileDataFormat() const;
    const AudioStreamBasicDescription& clientDataFormat() const;
    OSStatus setClientDataFormat(const AudioStreamBasicDescription& format);

    // Length in file frames without priming and padding (reading only).
    OSStatus fileLengthFrames(int64_t* frames);
    // File frame of the next frame read, priming included.
    OSStatus tell(int64_t* frame) const;
    OSStatus seek(int64_t fileFrame);
    // Reads up to *ioFrames client frames; *ioFrames becomes the frames delivered (0 at the end) and the
    // buffers' byte sizes are set to match.
    OSStatus read(uint32_t* ioFrames, AudioBufferList* list);
    OSStatus write(uint32_t frames, const AudioBufferList* list);
    // Once a read has delivered 0 frames: 0 when the stream ended where the file said it would; a failure
    // (kAudioFileInvalidFileError) when it stopped short, as a file truncated or damaged while being read does.
    OSStatus endOfStreamStatus() const;

    // Decoder priming (leading) and end padding (trailing) in file frames; kAudioConverterErr_PropertyNotSupported
    // when the codec has none.
    OSStatus primeInfo(uint32_t* leadingFrames, uint32_t* trailingFrames) const;
    // AAC bit rate in bits per second; before the first write.
    OSStatus setEncodeBitRate(uint32_t bitsPerSecond);

    // Closes the file; a writer finishes it here and reports whether that worked. Later calls return 0.
    OSStatus dispose();

    class Impl;

private:
    explicit ExtAudioFile(std::unique_ptr<Impl> impl);
    static std::unique_ptr<ExtAudioFile> openReader(const QString& path, OSStatus* status, bool sequential);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
