#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/DevicePoll.h"

#include <functional>

namespace platform {

// For tests: a scripted device list, hot-plug events and manual pulls. Streams run only when the test pulls
// them, on the pulling thread (which then plays the device's I/O thread). It can also present what real
// hardware does to a player: devices that run only at some rates, streams whose callbacks stop, and, polled,
// changes that are seen only on the schedule of a backend that cannot report them.
class FakeAudioBackend : public AudioBackend {
public:
    QString name() const override { return QStringLiteral("fake"); }
    std::vector<AudioDeviceDescription> devices() override;
    AudioObjectID defaultDevice(bool input) override;
    OSStatus setBufferFrames(AudioObjectID device, uint32_t frames) override;
    std::unique_ptr<AudioStream> openStream(AudioObjectID device, bool input, uint32_t channels, double sampleRate,
                                            AudioDeviceIOProc proc, void* refCon, OSStatus* status) override;

    // Script. Each change is reported as the hardware would report it.
    void plug(const AudioDeviceDescription& device);
    void unplug(AudioObjectID device);
    void setDefaultDevice(bool input, AudioObjectID device);
    // Another program changes the device's buffer size (taken as given, not clamped).
    void changeBufferFramesExternally(AudioObjectID device, uint32_t frames);
    void setLatency(AudioObjectID device, bool input, uint32_t frames);
    void setSampleRate(AudioObjectID device, double rate);
    // Refuses every buffer-size request for this device.
    void setRefusesBufferSizes(AudioObjectID device, bool refuses);
    // The rates the device's streams can run at (none: any). A stream asked for another rate runs at the
    // device's own rate when it is one of them, else at the first.
    void setSupportedSampleRates(AudioObjectID device, std::vector<double> rates);
    // The rate of the device's first open stream; 0 with none.
    double streamSampleRate(AudioObjectID device) const;

    // Behaves as a backend that cannot report changes and polls for them: from now on a plug or an unplug
    // reaches the list only at the rescan of a poll(), and a device unplugged meanwhile stops calling its
    // streams, which stay started, as a lost device does.
    void setPolled(bool polled);
    // One poll of the backend's schedule (DevicePollSchedule), as a polling backend's own thread runs it.
    void poll();
    // The device's started streams are no longer called (pulls pass them by), though they stay started.
    void stopCallbacks(AudioObjectID device);

    // Runs the running output streams of the device for `frames` frames into their own buffers; false when
    // none runs. `out` (optional) receives the first stream's channels.
    bool pullOutput(AudioObjectID device, uint32_t frames, std::vector<std::vector<float>>* out = nullptr);
    // Hands captured frames to the running input streams of the device: fill(channel, frame) gives each sample.
    bool pushInput(AudioObjectID device, uint32_t frames, const std::function<float(uint32_t, uint64_t)>& fill);
    int runningStreams(AudioObjectID device) const;
    int openStreams() const;
    // The buffer size the device runs at now.
    uint32_t bufferFrames(AudioObjectID device) const;

    // Called on the pulling thread just before (true) and after (false) each call of a stream's I/O procedure,
    // so a test can check what the real-time path does there.
    using ProcProbe = void (*)(void* context, bool entering);
    void setProcProbe(ProcProbe probe, void* context) {
        m_probeContext = context;
        m_probe = probe;
    }

    static AudioDeviceDescription device(AudioObjectID id, const QString& uid, uint32_t inputChannels,
                                         uint32_t outputChannels, double minFrames = 14, double maxFrames = 4096);

private:
    friend class FakeAudioStream;
    struct StreamEntry;
    mutable std::mutex m_mutex;
    // Held for a whole pull or push, and while a stream is made or destroyed.
    std::mutex m_pullMutex;
    std::vector<AudioDeviceDescription> m_devices;
    std::vector<AudioObjectID> m_refusing;
    std::vector<std::pair<AudioObjectID, std::vector<double>>> m_rates;
    bool m_polled = false;
    std::vector<AudioDeviceDescription> m_pendingPlugs;
    std::vector<AudioObjectID> m_pendingUnplugs;
    DevicePollSchedule m_schedule;
    void publishPlug(const AudioDeviceDescription& device);
    void publishUnplug(AudioObjectID device);
    AudioObjectID m_defaultInput = kAudioObjectUnknown;
    AudioObjectID m_defaultOutput = kAudioObjectUnknown;
    std::vector<class FakeAudioStream*> m_streams;
    std::atomic<ProcProbe> m_probe{nullptr};
    std::atomic<void*> m_probeContext{nullptr};
    void probe(bool entering) {
        if (ProcProbe p = m_probe.load())
            p(m_probeContext.load(), entering);
    }
};

} // namespace platform
