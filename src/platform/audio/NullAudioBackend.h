#pragma once

#include "platform/audio/AudioHardware.h"

namespace platform {

// Where there is no sound card: one output device that discards what it is given and one input device that
// captures silence, both paced in real time from the monotonic clock (an ALSA null device is not paced). Each call
// of an I/O procedure is stamped with the time its buffer is due (host time, CLOCK_MONOTONIC nanoseconds) and
// comes no earlier; one that falls behind by more than a buffer starts the clock again from now.
class NullAudioBackend : public AudioBackend {
public:
    static constexpr AudioObjectID kOutputID = 0x4e4f5554; // 'NOUT'
    static constexpr AudioObjectID kInputID = 0x4e494e50;  // 'NINP'

    NullAudioBackend();
    QString name() const override { return QStringLiteral("null"); }
    std::vector<AudioDeviceDescription> devices() override;
    AudioObjectID defaultDevice(bool input) override { return input ? kInputID : kOutputID; }
    OSStatus setBufferFrames(AudioObjectID device, uint32_t frames) override;
    std::unique_ptr<AudioStream> openStream(AudioObjectID device, bool input, uint32_t channels, double sampleRate,
                                            AudioDeviceIOProc proc, void* refCon, OSStatus* status) override;

    // Calls of the I/O procedures that woke after their deadline by more than one buffer.
    uint64_t lateWakeUps() const { return m_lateWakeUps.load(); }

private:
    friend class NullAudioStream;
    std::mutex m_mutex;
    std::vector<AudioDeviceDescription> m_devices;
    std::atomic<uint64_t> m_lateWakeUps{0};
};

} // namespace platform
