/*
 * Mixes callback-fed inputs and drives a device stream from client callbacks, with pulls running
 * from the device back to the client. The mixer silences the caller's buffers, pulls each enabled
 * bus into one shared scratch list and adds it at its gain. The output unit opens its stream in
 * start(); ioProc then hands captured buffers to the input callback, plays the render callback
 * directly, or goes through the converter when the device rate differs from the client rate. Frame
 * limits must be set before initialize(), and both units refuse to render until it has run.
 */
#include "platform/audio/AudioUnits.h"

#include <algorithm>

namespace platform {

// ---- Mixer

OSStatus MultiChannelMixerUnit::setMaximumFramesPerSlice(uint32_t frames) {
    // The scratch buffers are sized from this limit in initialize(), so it is fixed while the unit
    // is initialized.
    if (m_initialized || frames == 0)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_maxFrames = frames;
    return 0;
}

OSStatus MultiChannelMixerUnit::setBusCount(uint32_t buses) {
    if (buses == 0 || buses > kMaxBuses)
        return kAudioUnitErr_InvalidElement;
    m_buses = buses;
    return 0;
}

OSStatus MultiChannelMixerUnit::setRenderCallback(uint32_t bus, AURenderCallbackStruct callback) {
    if (bus >= m_buses)
        return kAudioUnitErr_InvalidElement;
    m_callbacks[bus] = callback;
    return 0;
}

// Only validates: nothing is stored and the sample rate is not looked at, so the caller has to
// keep all inputs at one rate.
OSStatus MultiChannelMixerUnit::setStreamFormat(uint32_t bus, const AudioStreamBasicDescription& format) {
    if (bus >= m_buses)
        return kAudioUnitErr_InvalidElement;
    // Only the player's format: 2 non-interleaved float channels.
    return format.mFormatID == kAudioFormatLinearPCM && (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
                   isNonInterleaved(format) && format.mChannelsPerFrame == 2
               ? 0
               : OSStatus(fourCharCode("fmt?"));
}

OSStatus MultiChannelMixerUnit::setInputEnabled(uint32_t bus, bool enabled) {
    // Checked against kMaxBuses rather than the current bus count, so bus 1 can be switched before
    // setBusCount(2) brings it into the mix.
    if (bus >= kMaxBuses)
        return kAudioUnitErr_InvalidElement;
    m_enabled[bus] = enabled;
    return 0;
}

OSStatus MultiChannelMixerUnit::setInputVolume(uint32_t bus, float volume) {
    if (bus >= m_buses)
        return kAudioUnitErr_InvalidElement;
    m_volume[bus] = volume;
    return 0;
}

OSStatus MultiChannelMixerUnit::initialize() {
    if (m_initialized)
        return 0;
    // Scratch from an earlier initialize() is kept when its capacity still matches the limit.
    // Allocating here keeps render() free of allocation.
    if (m_scratch.capacityFrames() != m_maxFrames && !m_scratch.allocate(2, m_maxFrames))
        return -108;
    m_initialized = true;
    return 0;
}

OSStatus MultiChannelMixerUnit::render(uint32_t* flags, const AudioTimeStamp* ts, uint32_t frames,
                                       AudioBufferList* io) {
    if (!m_initialized)
        return kAudioUnitErr_Uninitialized;
    if (frames > m_maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    const uint32_t outs = io->mNumberBuffers;
    // The buses are added onto the output below, so it has to start at zero; with no active bus
    // this silence is the result. Samples are 4-byte floats, hence frames * 4.
    for (uint32_t b = 0; b < outs; ++b)
        std::memset(io->mBuffers[b].mData, 0, std::min<size_t>(io->mBuffers[b].mDataByteSize, size_t(frames) * 4));
    const float master = m_outputVolume.load(std::memory_order_relaxed);
    for (uint32_t bus = 0; bus < m_buses; ++bus) {
        const AURenderCallbackStruct cb = m_callbacks[bus];
        // A disabled bus is not pulled at all, so its source does not advance, unlike a bus whose
        // volume is zero.
        if (!cb.inputProc || !m_enabled[bus].load(std::memory_order_relaxed))
            continue;
        // All buses share the scratch list, and a callback may alter its sizes, so they are set
        // again before each pull: 512 frames give 2048 bytes per channel.
        m_scratch.resetSizes();
        for (uint32_t c = 0; c < m_scratch.channels(); ++c)
            m_scratch->mBuffers[c].mDataByteSize = frames * 4;
        // Each input gets its own copy of the caller's flags, so what one callback writes reaches
        // neither the next bus nor the caller.
        uint32_t f = flags ? *flags : 0;
        // An input that fails contributes silence for this call.
        if (cb.inputProc(cb.inputProcRefCon, &f, ts, bus, frames, m_scratch.get()) != 0)
            continue;
        const float gain = m_volume[bus].load(std::memory_order_relaxed) * master;
        // Tested after the pull on purpose: a muted input has still consumed its frames and stays
        // in time with the others. Volumes multiply, so 0.5 on the bus and 0.5 on the output give
        // 0.25.
        if (gain == 0.0f)
            continue;
        for (uint32_t b = 0; b < outs && b < m_scratch.channels(); ++b) {
            float* dst = static_cast<float*>(io->mBuffers[b].mData);
            const float* src = m_scratch.channel(b);
            for (uint32_t k = 0; k < frames; ++k)
                dst[k] += gain * src[k];
        }
    }
    return 0;
}

// ---- Output unit

OutputUnit::~OutputUnit() {
    // The stream goes explicitly and first. Members are destroyed in reverse order of declaration,
    // which would otherwise free the converter and its buffers while the stream that calls into
    // them still exists.
    stop();
    m_stream.reset();
}

OSStatus OutputUnit::setMaximumFramesPerSlice(uint32_t frames) {
    if (m_initialized || frames == 0)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_maxFrames = frames;
    return 0;
}

OSStatus OutputUnit::setRenderCallback(AURenderCallbackStruct callback) {
    m_render = callback;
    return 0;
}

OSStatus OutputUnit::enableIO(bool input, bool output) {
    // start() picks the default device, the stream rate and the need for a converter from these
    // switches, so they must be settled before initialize().
    if (m_kind != Kind::HAL || m_initialized)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_inputEnabled = input;
    m_outputEnabled = output;
    return 0;
}

OSStatus OutputUnit::setInputCallback(AURenderCallbackStruct callback) {
    if (m_kind != Kind::HAL)
        return kAudioUnitErr_InvalidElement;
    m_inputCallback = callback;
    return 0;
}

OSStatus OutputUnit::setCurrentDevice(AudioObjectID device) {
    if (m_kind != Kind::HAL)
        return kAudioUnitErr_InvalidElement;
    // The description is fetched only to prove that the device exists. A running stream stays on
    // its old device; the choice applies when start() next opens one.
    AudioDeviceDescription d;
    if (const OSStatus s = AudioHardware::shared().getDevice(device, &d))
        return s;
    m_device = device;
    return 0;
}

AudioObjectID OutputUnit::resolvedDevice() const {
    if (m_device != kAudioObjectUnknown)
        return m_device;
    AudioObjectID id = kAudioObjectUnknown;
    AudioHardware::shared().getDefaultDevice(m_inputEnabled, &id);
    return id;
}

OSStatus OutputUnit::inputHardwareFormat(AudioStreamBasicDescription* format) const {
    AudioDeviceDescription d;
    if (const OSStatus s = AudioHardware::shared().getDevice(resolvedDevice(), &d))
        return s;
    *format = floatNonInterleavedFormat(d.sampleRate, 2);
    return 0;
}

OSStatus OutputUnit::setInputClientFormat(const AudioStreamBasicDescription& format) {
    AudioStreamBasicDescription hw;
    if (const OSStatus s = inputHardwareFormat(&hw))
        return s;
    // Only the rate is compared, and exactly: a 44100 client on a 48000 device is refused. The
    // format is not stored.
    return format.mSampleRate == hw.mSampleRate ? 0 : OSStatus(fourCharCode("fmt?"));
}

OSStatus OutputUnit::initialize() {
    m_initialized = true;
    return 0;
}

void OutputUnit::uninitialize() {
    stop();
    m_stream.reset();
    m_converter.reset();
    m_initialized = false;
}

OSStatus OutputUnit::start() {
    if (!m_initialized)
        return kAudioUnitErr_Uninitialized;
    // A generic unit has no stream or thread of its own; starting it only sets the flag that
    // isRunning() reports.
    if (m_kind == Kind::Generic) {
        m_genericStarted = true;
        return 0;
    }
    if (m_stream && m_stream->isRunning())
        return 0;
    // Opened at every start, so that the device's current buffer size and the current device apply.
    m_stream.reset();
    // Released after the old stream, whose I/O procedure uses it. A null converter is also how
    // ioProc knows that no conversion is needed.
    m_converter.reset();
    OSStatus status = 0;
    const AudioObjectID device = resolvedDevice();
    // Capture runs at the device's own rate (its client converts); output at the client rate when it can.
    double rate = kClientSampleRate;
    AudioDeviceDescription d;
    if (m_inputEnabled && AudioHardware::shared().getDevice(device, &d) == 0)
        rate = d.sampleRate;
    m_stream = AudioHardware::shared().openStream(device, m_inputEnabled, 2, rate, &ioProc, this, &status);
    if (!m_stream)
        return status ? status : kAudioHardwareBadDeviceError;
    // The stream reports the rate it really got, which may differ from the one requested. The
    // converter must be complete before m_stream->start(), as the device's thread may call at
    // once.
    if (!m_inputEnabled && m_stream->sampleRate() != kClientSampleRate) {
        if (const OSStatus s = prepareRateConversion(m_stream->sampleRate())) {
            m_stream.reset();
            return s;
        }
    }
    return m_stream->start();
}

OSStatus OutputUnit::prepareRateConversion(double deviceRate) {
    OSStatus status = 0;
    m_converter = AudioConverter::create(floatNonInterleavedFormat(kClientSampleRate, 2),
                                         floatNonInterleavedFormat(deviceRate, 2), &status);
    if (!m_converter)
        return status ? status : kAudioHardwareUnspecifiedError;
    if (!m_clientFrames.allocate(2, m_maxFrames) || !m_deviceFrames.allocate(2, 8192))
        return -108;
    m_clientTime = AudioTimeStamp();
    m_clientTime.mFlags = kAudioTimeStampSampleTimeValid;
    // The resampler sizes its buffers on its first calls: run it here on silence at the largest sizes, so that
    // the device's thread never allocates.
    m_priming = true;
    // While m_priming is set, converterInput supplies zeros and leaves the client's callback
    // alone, so no real audio is used up here.
    for (int k = 0; k < 3; ++k) {
        m_deviceFrames.resetSizes();
        uint32_t n = m_deviceFrames.capacityFrames();
        m_converter->fillComplexBuffer(&converterInput, this, &n, m_deviceFrames.get());
    }
    m_priming = false;
    // The priming pulls advanced the sample clock, so it is set back for the client's first real
    // callback to see time 0.
    m_clientTime.mSampleTime = 0;
    return 0;
}

OSStatus OutputUnit::converterInput(AudioConverter*, uint32_t* ioPackets, AudioBufferList* ioData, void* userData) {
    auto* self = static_cast<OutputUnit*>(userData);
    // A request beyond the buffer or the client's slice limit is answered short: 6000 frames asked
    // with a limit of 4096 yield 4096, reported through ioPackets.
    const uint32_t frames = std::min({*ioPackets, self->m_clientFrames.capacityFrames(), self->m_maxFrames});
    AudioBufferList* list = self->m_clientFrames.get();
    self->m_clientFrames.resetSizes();
    for (uint32_t b = 0; b < list->mNumberBuffers; ++b)
        list->mBuffers[b].mDataByteSize = frames * 4;
    uint32_t flags = 0;
    const AURenderCallbackStruct cb = self->m_render;
    // Silence replaces a missing or failing callback, and the full frame count is still reported
    // with success, so the converter does not take the gap for an error.
    if (self->m_priming || !cb.inputProc ||
        cb.inputProc(cb.inputProcRefCon, &flags, &self->m_clientTime, 0, frames, list) != 0)
        for (uint32_t b = 0; b < list->mNumberBuffers; ++b)
            std::memset(self->m_clientFrames.channel(b), 0, size_t(frames) * 4);
    self->m_clientTime.mSampleTime += double(frames);
    // Hands over pointers into m_clientFrames instead of copying, so the samples hold only until
    // the next pull overwrites them.
    for (uint32_t b = 0; b < ioData->mNumberBuffers && b < list->mNumberBuffers; ++b)
        ioData->mBuffers[b] = {1, frames * 4, self->m_clientFrames.channel(b)};
    *ioPackets = frames;
    return 0;
}

void OutputUnit::renderConverted(const AudioTimeStamp& now, uint32_t frames, AudioBufferList* output) {
    // Only the host time comes from the device. The sample time counts client-rate frames and is
    // advanced in converterInput.
    m_clientTime.mHostTime = now.mHostTime;
    m_deviceFrames.resetSizes();
    uint32_t n = std::min(frames, m_deviceFrames.capacityFrames());
    m_converter->fillComplexBuffer(&converterInput, this, &n, m_deviceFrames.get());
    for (uint32_t b = 0; b < output->mNumberBuffers; ++b) {
        auto* dst = static_cast<float*>(output->mBuffers[b].mData);
        const uint32_t room = output->mBuffers[b].mDataByteSize / 4;
        const uint32_t copied = std::min(n, room);
        // Output channels past the second repeat the second. Whatever the converter left short is
        // zeroed: room for 512 with 500 converted leaves 12 silent samples.
        std::memcpy(dst, m_deviceFrames.channel(std::min(b, 1u)), size_t(copied) * 4);
        if (room > copied)
            std::memset(dst + copied, 0, size_t(room - copied) * 4);
    }
}

OSStatus OutputUnit::stop() {
    m_genericStarted = false;
    if (m_stream)
        m_stream->stop();
    return 0;
}

bool OutputUnit::isRunning() const {
    return m_kind == Kind::Generic ? m_genericStarted : m_stream && m_stream->isRunning();
}

void OutputUnit::ioProc(void* refCon, const AudioTimeStamp& now, uint32_t frames, const AudioBufferList* input,
                        AudioBufferList* output) {
    auto* self = static_cast<OutputUnit*>(refCon);
    uint32_t flags = 0;
    if (input) {
        const AURenderCallbackStruct cb = self->m_inputCallback;
        self->m_captured = input;
        self->m_capturedFrames = frames;
        // The input callback gets no buffers; it calls render() with element 1, which reads
        // m_captured. The pointer is cleared right after, so a later fetch fails with
        // kAudioUnitErr_NoConnection.
        if (cb.inputProc)
            cb.inputProc(cb.inputProcRefCon, &flags, &now, 1, frames, nullptr);
        self->m_captured = nullptr;
        return;
    }
    if (!output)
        return;
    if (self->m_converter) {
        self->renderConverted(now, frames, output);
        return;
    }
    const AURenderCallbackStruct cb = self->m_render;
    // A slice above the agreed maximum is played as silence rather than passed to a client that
    // prepared for fewer frames.
    if (!cb.inputProc || frames > self->m_maxFrames ||
        cb.inputProc(cb.inputProcRefCon, &flags, &now, 0, frames, output) != 0) {
        for (uint32_t b = 0; b < output->mNumberBuffers; ++b)
            std::memset(output->mBuffers[b].mData, 0, output->mBuffers[b].mDataByteSize);
    }
}

OSStatus OutputUnit::render(uint32_t* flags, const AudioTimeStamp* ts, uint32_t element, uint32_t frames,
                            AudioBufferList* io) {
    if (!m_initialized)
        return kAudioUnitErr_Uninitialized;
    if (frames > m_maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    if (element == 1) {
        if (!m_captured)
            return kAudioUnitErr_NoConnection;
        // Never copies more than was captured: asking 512 of 480 yields 480, and mDataByteSize
        // becomes 1920 to tell the caller. A mono capture fills every requested channel from its
        // single buffer.
        const uint32_t n = std::min(frames, m_capturedFrames);
        for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
            const AudioBuffer& src = m_captured->mBuffers[std::min(b, m_captured->mNumberBuffers - 1)];
            std::memcpy(io->mBuffers[b].mData, src.mData, size_t(n) * 4);
            io->mBuffers[b].mDataByteSize = n * 4;
        }
        return 0;
    }
    if (m_kind != Kind::Generic || !m_render.inputProc)
        return kAudioUnitErr_NoConnection;
    return m_render.inputProc(m_render.inputProcRefCon, flags, ts, 0, frames, io);
}

} // namespace platform
