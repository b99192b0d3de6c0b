#pragma once

// The audio hardware layer: the system object with its device list and defaults, per-device properties,
// property listeners delivered on a dispatch queue, and I/O streams. A backend (PortAudio, null, fake)
// supplies the devices; the system object is what the rest of the program talks to.

#include "platform/audio/AudioBufferList.h"

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DispatchQueue;

using AudioObjectID = uint32_t;
constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Scopes.
constexpr uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
constexpr uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");
constexpr uint32_t kAudioObjectPropertyScopeInput = fourCharCode("inpt");
constexpr uint32_t kAudioObjectPropertyScopePlayThrough = fourCharCode("ptru");

// Selectors of the system object and of devices.
constexpr uint32_t kAudioHardwarePropertyDevices = fourCharCode("#dev");
constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCharCode("dIn ");
constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
constexpr uint32_t kAudioDevicePropertyLatency = fourCharCode("ltnc");
constexpr uint32_t kAudioDevicePropertyBufferFrameSize = fourCharCode("fsiz");
constexpr uint32_t kAudioDevicePropertyBufferSize = fourCharCode("bsiz");
constexpr uint32_t kAudioDevicePropertyStreamFormat = fourCharCode("sfmt");
constexpr uint32_t kAudioDevicePropertyDeviceHasChanged = fourCharCode("diff");

// Errors.
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourCharCode("!dev"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCharCode("what"));
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCharCode("stop"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCharCode("nope"));

// What a backend knows of one device. Channels and latency are per direction; a device with no channels
// in a direction has no streams there.
struct AudioDeviceDescription {
    AudioObjectID id = kAudioObjectUnknown;
    QString uid;
    QString name;
    QString manufacturer;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    double sampleRate = 44100.0;
    double minBufferFrames = 14;
    double maxBufferFrames = 4096;
    uint32_t bufferFrames = 512;
    uint32_t inputLatency = 0;
    uint32_t outputLatency = 0;
    uint32_t safetyOffset = 0;

    uint32_t channels(bool input) const { return input ? inputChannels : outputChannels; }
    uint32_t latency(bool input) const { return input ? inputLatency : outputLatency; }
};

// The I/O procedure of a stream, called on the device's thread: an input stream passes the captured frames
// in `input`, an output stream asks for `frames` frames in `output` (non-interleaved float).
using AudioDeviceIOProc = void (*)(void* refCon, const AudioTimeStamp& now, uint32_t frames,
                                   const AudioBufferList* input, AudioBufferList* output);

class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual OSStatus start() = 0;
    // Returns after the last call of the I/O procedure.
    virtual OSStatus stop() = 0;
    virtual bool isRunning() const = 0;
    // Frames of the opened stream's own latency (the device's latency as the stream reports it).
    virtual uint32_t latencyFrames() const = 0;
    // The rate the stream runs at: the one asked for when the device can run at it, else one it can.
    virtual double sampleRate() const = 0;
};

class AudioBackend {
public:
    // Called from any thread when a property of the system object or of a device changes.
    using Notify = std::function<void(AudioObjectID object, uint32_t selector)>;

    virtual ~AudioBackend() = default;
    virtual QString name() const = 0;
    virtual std::vector<AudioDeviceDescription> devices() = 0;
    virtual AudioObjectID defaultDevice(bool input) = 0;
    // Asks for a buffer size; the device settles on what it can do (reported through 'fsiz').
    virtual OSStatus setBufferFrames(AudioObjectID device, uint32_t frames) = 0;
    // Opens at `sampleRate` when the device can run at it, else at a rate it can (the stream tells which).
    virtual std::unique_ptr<AudioStream> openStream(AudioObjectID device, bool input, uint32_t channels,
                                                    double sampleRate, AudioDeviceIOProc proc, void* refCon,
                                                    OSStatus* status) = 0;

    void setNotify(Notify notify) {
        std::lock_guard guard(m_notifyMutex);
        m_notify = std::move(notify);
    }

protected:
    void notify(AudioObjectID object, uint32_t selector) {
        Notify n;
        {
            std::lock_guard guard(m_notifyMutex);
            n = m_notify;
        }
        if (n)
            n(object, selector);
    }

private:
    std::mutex m_notifyMutex;
    Notify m_notify;
};

// The system object.
class AudioHardware {
public:
    using Listener = std::function<void()>;

    static AudioHardware& shared();
    // PortAudio when it finds an output device, else the null backend (which keeps real time).
    static std::shared_ptr<AudioBackend> makeDefaultBackend();

    // Installs a backend (none: the default one on first use) and tells the listeners of the system object
    // that the devices and the defaults changed.
    void setBackend(std::shared_ptr<AudioBackend> backend);
    std::shared_ptr<AudioBackend> backend();

    OSStatus getDevices(std::vector<AudioObjectID>* ids);
    OSStatus getDefaultDevice(bool input, AudioObjectID* id);
    OSStatus getDevice(AudioObjectID id, AudioDeviceDescription* description);
    OSStatus setBufferFrameSize(AudioObjectID id, uint32_t frames);
    std::unique_ptr<AudioStream> openStream(AudioObjectID id, bool input, uint32_t channels, double sampleRate,
                                            AudioDeviceIOProc proc, void* refCon, OSStatus* status);

    // The block runs on the queue each time the property changes; the token removes it.
    uint64_t addPropertyListener(AudioObjectID object, uint32_t selector, std::shared_ptr<DispatchQueue> queue,
                                 Listener block);
    void removePropertyListener(uint64_t token);

private:
    AudioHardware() = default;
    void dispatch(AudioObjectID object, uint32_t selector);

    struct Entry {
        AudioObjectID object;
        uint32_t selector;
        std::shared_ptr<DispatchQueue> queue;
        Listener block;
    };
    std::mutex m_mutex;
    std::shared_ptr<AudioBackend> m_backend;
    std::map<uint64_t, Entry> m_listeners;
    uint64_t m_nextToken = 1;
};

} // namespace platform
