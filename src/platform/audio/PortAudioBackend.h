#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/DevicePoll.h"

#include <condition_variable>
#include <thread>

namespace platform {

// Real devices through PortAudio's ALSA and JACK host APIs. Devices are known by name (their identifier is
// derived from it), never by PortAudio's index, which changes with every rescan. The list is polled, since
// PortAudio cannot report changes (DevicePollSchedule): a rescan waits while a stream runs, and closes the
// idle ones. A running stream whose callbacks stop is stopped and reported as a changed device ('diff'), and
// the devices are rescanned at once, so a device lost while playing is noticed.
class PortAudioBackend : public AudioBackend, public std::enable_shared_from_this<PortAudioBackend> {
public:
    // None when PortAudio cannot be initialized.
    static std::shared_ptr<PortAudioBackend> create();
    ~PortAudioBackend() override;

    QString name() const override { return QStringLiteral("portaudio"); }
    std::vector<AudioDeviceDescription> devices() override;
    AudioObjectID defaultDevice(bool input) override;
    OSStatus setBufferFrames(AudioObjectID device, uint32_t frames) override;
    std::unique_ptr<AudioStream> openStream(AudioObjectID device, bool input, uint32_t channels, double sampleRate,
                                            AudioDeviceIOProc proc, void* refCon, OSStatus* status) override;

    // Streams that the watchdog found stalled.
    uint64_t failedStreams() const { return m_failedStreams.load(); }

private:
    friend class PortAudioStream;
    PortAudioBackend() = default;
    void scanLocked();
    // Opens the PortAudio stream of `stream` on its device, at `sampleRate` or (unless `again`) another rate.
    OSStatus openLocked(class PortAudioStream& stream, uint32_t channels, double sampleRate, bool again,
                        bool* latencyChanged);
    void pollLoop();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_quit = false;
    std::vector<AudioDeviceDescription> m_devices;
    std::vector<QString> m_paNames; // the PortAudio name of each device, by position in m_devices
    AudioObjectID m_defaultInput = kAudioObjectUnknown;
    AudioObjectID m_defaultOutput = kAudioObjectUnknown;
    std::vector<class PortAudioStream*> m_streams;
    uint64_t m_streamSerial = 0;
    DevicePollSchedule m_schedule;
    std::atomic<uint64_t> m_failedStreams{0};
    std::thread m_poll;
};

} // namespace platform
