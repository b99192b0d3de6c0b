#pragma once

// The audio units the player's graphs are made of: a two-bus multichannel mixer, the device (HAL) output
// unit, which also captures from an input device when input is enabled, and the generic output unit, which
// renders only when pulled (export and tests). Render calls run on the device's thread and allocate nothing.

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioHardware.h"

#include <atomic>
#include <memory>

namespace platform {

using AURenderCallback = OSStatus (*)(void* refCon, uint32_t* actionFlags, const AudioTimeStamp* timestamp,
                                      uint32_t bus, uint32_t frames, AudioBufferList* io);
struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr uint32_t kAudioUnitMaximumFramesPerSliceDefault = 4096;

class MultiChannelMixerUnit {
public:
    static constexpr uint32_t kMaxBuses = 2;

    OSStatus setMaximumFramesPerSlice(uint32_t frames);
    uint32_t maximumFramesPerSlice() const { return m_maxFrames; }
    OSStatus setBusCount(uint32_t buses);
    uint32_t busCount() const { return m_buses; }
    OSStatus setRenderCallback(uint32_t bus, AURenderCallbackStruct callback);
    OSStatus setStreamFormat(uint32_t bus, const AudioStreamBasicDescription& format);
    // Parameters: enable (1) and volume (0) of an input, and the output volume.
    OSStatus setInputEnabled(uint32_t bus, bool enabled);
    OSStatus setInputVolume(uint32_t bus, float volume);
    float inputVolume(uint32_t bus) const { return bus < kMaxBuses ? m_volume[bus].load() : 0.0f; }
    bool inputEnabled(uint32_t bus) const { return bus < kMaxBuses && m_enabled[bus].load(); }
    void setOutputVolume(float volume) { m_outputVolume = volume; }
    float outputVolume() const { return m_outputVolume.load(); }

    OSStatus initialize();
    void uninitialize() { m_initialized = false; }
    bool isInitialized() const { return m_initialized.load(); }

    // Renders every enabled input through its callback and sums them at their volumes into `io`.
    OSStatus render(uint32_t* flags, const AudioTimeStamp* ts, uint32_t frames, AudioBufferList* io);

private:
    uint32_t m_maxFrames = kAudioUnitMaximumFramesPerSliceDefault;
    uint32_t m_buses = 1;
    AURenderCallbackStruct m_callbacks[kMaxBuses];
    std::atomic<bool> m_enabled[kMaxBuses] = {true, true};
    std::atomic<float> m_volume[kMaxBuses] = {1.0f, 1.0f};
    std::atomic<float> m_outputVolume{1.0f};
    std::atomic<bool> m_initialized{false};
    OwnedAudioBufferList m_scratch;
};

class OutputUnit {
public:
    enum class Kind { HAL, Generic };
    // The rate the render callback of an output is pulled at. A device that cannot run at it runs at a rate it
    // can, and the unit converts.
    static constexpr double kClientSampleRate = 44100.0;

    explicit OutputUnit(Kind kind) : m_kind(kind) {}
    ~OutputUnit();
    OutputUnit(const OutputUnit&) = delete;
    OutputUnit& operator=(const OutputUnit&) = delete;

    Kind kind() const { return m_kind; }
    OSStatus setMaximumFramesPerSlice(uint32_t frames);
    uint32_t maximumFramesPerSlice() const { return m_maxFrames; }
    // The audio the unit plays (input scope, element 0).
    OSStatus setRenderCallback(AURenderCallbackStruct callback);
    // Capture: input on element 1, output on element 0.
    OSStatus enableIO(bool input, bool output);
    bool inputEnabled() const { return m_inputEnabled; }
    // Called on the input device's thread when captured frames are ready; it fetches them with render(…, 1, …).
    OSStatus setInputCallback(AURenderCallbackStruct callback);
    // The device (the system default while none is set). Unknown devices are refused.
    OSStatus setCurrentDevice(AudioObjectID device);
    AudioObjectID currentDevice() const { return m_device; }
    // The hardware format of the input element (the input device's rate, 2 channels of float).
    OSStatus inputHardwareFormat(AudioStreamBasicDescription* format) const;
    // The format the client takes captured frames in (its rate must be the device's: no conversion here).
    OSStatus setInputClientFormat(const AudioStreamBasicDescription& format);

    OSStatus initialize();
    void uninitialize();
    bool isInitialized() const { return m_initialized; }
    OSStatus start();
    OSStatus stop();
    bool isRunning() const;
    // The opened stream's latency in frames; 0 while stopped.
    uint32_t streamLatencyFrames() const { return m_stream ? m_stream->latencyFrames() : 0; }
    // The rate the opened stream runs at; 0 with none.
    double streamSampleRate() const { return m_stream ? m_stream->sampleRate() : 0.0; }

    // Generic unit: renders `frames` frames of its input into `io` (element 0). HAL unit capturing: copies the
    // frames just captured into `io` (element 1), valid only inside the input callback.
    OSStatus render(uint32_t* flags, const AudioTimeStamp* ts, uint32_t element, uint32_t frames, AudioBufferList* io);

private:
    static void ioProc(void* refCon, const AudioTimeStamp& now, uint32_t frames, const AudioBufferList* input,
                       AudioBufferList* output);
    AudioObjectID resolvedDevice() const;
    OSStatus prepareRateConversion(double deviceRate);
    void renderConverted(const AudioTimeStamp& now, uint32_t frames, AudioBufferList* output);
    static OSStatus converterInput(AudioConverter* converter, uint32_t* ioPackets, AudioBufferList* ioData,
                                   void* userData);

    Kind m_kind;
    uint32_t m_maxFrames = kAudioUnitMaximumFramesPerSliceDefault;
    AURenderCallbackStruct m_render;
    AURenderCallbackStruct m_inputCallback;
    bool m_inputEnabled = false;
    bool m_outputEnabled = true;
    AudioObjectID m_device = kAudioObjectUnknown;
    bool m_initialized = false;
    std::unique_ptr<AudioStream> m_stream;
    bool m_genericStarted = false;
    const AudioBufferList* m_captured = nullptr; // during the input callback only
    uint32_t m_capturedFrames = 0;
    // Output to a device at another rate: made before the stream starts, used only by its I/O procedure.
    std::unique_ptr<AudioConverter> m_converter;
    OwnedAudioBufferList m_clientFrames;
    OwnedAudioBufferList m_deviceFrames;
    AudioTimeStamp m_clientTime;
    bool m_priming = false;
};

} // namespace platform
