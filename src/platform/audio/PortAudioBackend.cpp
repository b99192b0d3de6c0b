#include "platform/audio/PortAudioBackend.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <QHash>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>

namespace platform {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

AudioObjectID idForUID(const QString& uid) {
    // Stable across rescans and runs; kept clear of the system object and the unknown id.
    return (uint32_t(qHash(uid, 0x5eed)) & 0x7fffffffu) | 0x10000u;
}

QString hostApiName(PaHostApiIndex index) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    return info ? QString::fromUtf8(info->name) : QString();
}

bool usableHost(PaHostApiIndex index) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    return info && (info->type == paALSA || info->type == paJACK);
}

} // namespace

class PortAudioStream : public AudioStream {
public:
    PortAudioStream(PortAudioBackend& backend, AudioObjectID device, bool input, uint32_t channels,
                    AudioDeviceIOProc proc, void* refCon, PaStream* stream, uint32_t latency)
        : backend(backend), device(device), input(input), channels(channels), proc(proc), refCon(refCon),
          stream(stream), latency(latency) {
        std::lock_guard guard(backend.m_mutex);
        backend.m_streams.push_back(this);
    }
    ~PortAudioStream() override {
        stop();
        if (stream)
            Pa_CloseStream(stream);
        std::lock_guard guard(backend.m_mutex);
        backend.m_streams.erase(std::find(backend.m_streams.begin(), backend.m_streams.end(), this));
        backend.m_cv.notify_all();
    }
    OSStatus start() override {
        if (running.load())
            return 0;
        calls = 0;
        startedAt = std::chrono::steady_clock::now();
        if (!stream || Pa_StartStream(stream) != paNoError)
            return kAudioHardwareUnspecifiedError;
        running = true;
        return 0;
    }
    OSStatus stop() override {
        if (!running.exchange(false))
            return 0;
        Pa_StopStream(stream);
        return 0;
    }
    bool isRunning() const override { return running.load(); }
    uint32_t latencyFrames() const override { return latency; }

    static int callback(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        self->calls.fetch_add(1, std::memory_order_relaxed);
        // Non-interleaved: PortAudio hands arrays of channel pointers.
        alignas(AudioBufferList) unsigned char storage[audioBufferListByteSize(16)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        const uint32_t n = std::min<uint32_t>(self->channels, 16);
        list->mNumberBuffers = n;
        void* const* planes = self->input ? const_cast<void* const*>(static_cast<const void* const*>(in))
                                          : static_cast<void* const*>(out);
        for (uint32_t c = 0; c < n; ++c)
            list->mBuffers[c] = {1, uint32_t(frames * 4), planes[c]};
        self->ts.mFlags = kAudioTimeStampSampleTimeValid;
        if (self->input)
            self->proc(self->refCon, self->ts, uint32_t(frames), list, nullptr);
        else
            self->proc(self->refCon, self->ts, uint32_t(frames), nullptr, list);
        self->ts.mSampleTime += double(frames);
        return paContinue;
    }

    PortAudioBackend& backend;
    AudioObjectID device;
    bool input;
    uint32_t channels;
    AudioDeviceIOProc proc;
    void* refCon;
    PaStream* stream;
    uint32_t latency;
    AudioTimeStamp ts;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> calls{0};
    std::chrono::steady_clock::time_point startedAt;
    bool reported = false;
};

std::shared_ptr<PortAudioBackend> PortAudioBackend::create() {
    snd_lib_error_set_handler(&quietAlsa);
    if (Pa_Initialize() != paNoError)
        return nullptr;
    std::shared_ptr<PortAudioBackend> b(new PortAudioBackend);
    {
        std::lock_guard guard(b->m_mutex);
        b->scanLocked();
    }
    b->m_poll = std::thread([raw = b.get()] { raw->pollLoop(); });
    return b;
}

PortAudioBackend::~PortAudioBackend() {
    {
        std::lock_guard guard(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    if (m_poll.joinable())
        m_poll.join();
    Pa_Terminate();
}

void PortAudioBackend::scanLocked() {
    m_devices.clear();
    m_paNames.clear();
    m_defaultInput = m_defaultOutput = kAudioObjectUnknown;
    AudioObjectID preferredIn = 0, preferredOut = 0, plainIn = 0, plainOut = 0;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || !usableHost(info->hostApi))
            continue;
        AudioDeviceDescription d;
        const QString paName = QString::fromUtf8(info->name);
        d.uid = hostApiName(info->hostApi) + QLatin1Char(':') + paName;
        d.id = idForUID(d.uid);
        d.name = paName.trimmed();
        d.manufacturer = hostApiName(info->hostApi);
        d.inputChannels = uint32_t(std::max(0, info->maxInputChannels));
        d.outputChannels = uint32_t(std::max(0, info->maxOutputChannels));
        d.sampleRate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 44100.0;
        d.minBufferFrames = 64;
        d.maxBufferFrames = 4096;
        d.bufferFrames = 512;
        d.inputLatency = uint32_t(std::lround(info->defaultLowInputLatency * d.sampleRate));
        d.outputLatency = uint32_t(std::lround(info->defaultLowOutputLatency * d.sampleRate));
        m_devices.push_back(d);
        m_paNames.push_back(paName);
        // Under PipeWire a bare "default" can hang: the "pipewire" or "pulse" device is the better default.
        const bool preferred = paName == QLatin1String("pipewire") || paName == QLatin1String("pulse");
        if (d.outputChannels && preferred && !preferredOut)
            preferredOut = d.id;
        if (d.inputChannels && preferred && !preferredIn)
            preferredIn = d.id;
        if (d.outputChannels && (i == Pa_GetDefaultOutputDevice() || !plainOut))
            plainOut = d.id;
        if (d.inputChannels && (i == Pa_GetDefaultInputDevice() || !plainIn))
            plainIn = d.id;
    }
    m_defaultOutput = preferredOut ? preferredOut : plainOut;
    m_defaultInput = preferredIn ? preferredIn : plainIn;
}

void PortAudioBackend::pollLoop() {
    std::unique_lock lock(m_mutex);
    int ticks = 0;
    while (!m_quit) {
        m_cv.wait_for(lock, std::chrono::milliseconds(500));
        if (m_quit)
            break;
        // Watchdog: a running stream whose callback has not come for 2 s has failed.
        const auto now = std::chrono::steady_clock::now();
        std::vector<AudioObjectID> failed;
        for (auto* s : m_streams)
            if (s->running.load() && !s->reported && s->calls.load() == 0 && now - s->startedAt > std::chrono::seconds(2)) {
                s->reported = true;
                failed.push_back(s->device);
                m_failedStreams.fetch_add(1);
            }
        if (++ticks % 6 == 0 && m_streams.empty()) {
            // Rescanning restarts PortAudio, which would close open streams: only while none is open.
            std::vector<QString> before;
            for (const auto& d : m_devices)
                before.push_back(d.uid);
            const AudioObjectID in = m_defaultInput, out = m_defaultOutput;
            Pa_Terminate();
            Pa_Initialize();
            scanLocked();
            std::vector<QString> after;
            for (const auto& d : m_devices)
                after.push_back(d.uid);
            const bool listChanged = before != after;
            lock.unlock();
            if (listChanged)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
            if (in != m_defaultInput)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
            if (out != m_defaultOutput)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
            lock.lock();
        }
        if (!failed.empty()) {
            lock.unlock();
            for (AudioObjectID id : failed)
                notify(id, kAudioDevicePropertyDeviceHasChanged);
            lock.lock();
        }
    }
}

std::vector<AudioDeviceDescription> PortAudioBackend::devices() {
    std::lock_guard guard(m_mutex);
    return m_devices;
}

AudioObjectID PortAudioBackend::defaultDevice(bool input) {
    std::lock_guard guard(m_mutex);
    return input ? m_defaultInput : m_defaultOutput;
}

OSStatus PortAudioBackend::setBufferFrames(AudioObjectID id, uint32_t frames) {
    {
        std::lock_guard guard(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == id; });
        if (it == m_devices.end())
            return kAudioHardwareBadDeviceError;
        // PortAudio fixes the size when a stream opens: the owner reopens its stream on the change.
        it->bufferFrames = uint32_t(std::clamp<double>(frames, it->minBufferFrames, it->maxBufferFrames));
    }
    notify(id, kAudioDevicePropertyBufferFrameSize);
    return 0;
}

std::unique_ptr<AudioStream> PortAudioBackend::openStream(AudioObjectID id, bool input, uint32_t channels,
                                                          AudioDeviceIOProc proc, void* refCon, OSStatus* status) {
    auto fail = [status](OSStatus s) -> std::unique_ptr<AudioStream> {
        if (status)
            *status = s;
        return nullptr;
    };
    QString paName;
    AudioDeviceDescription d;
    {
        std::lock_guard guard(m_mutex);
        for (size_t i = 0; i < m_devices.size(); ++i)
            if (m_devices[i].id == id) {
                d = m_devices[i];
                paName = m_paNames[i];
            }
    }
    if (paName.isEmpty() || d.channels(input) == 0)
        return fail(kAudioHardwareBadDeviceError);
    // Found again by name: indexes move when devices come and go.
    PaDeviceIndex index = paNoDevice;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && QString::fromUtf8(info->name) == paName && usableHost(info->hostApi) &&
            hostApiName(info->hostApi) + QLatin1Char(':') + paName == d.uid)
            index = i;
    }
    if (index == paNoDevice)
        return fail(kAudioHardwareBadDeviceError);
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = int(std::min(channels, d.channels(input)));
    params.sampleFormat = paFloat32 | paNonInterleaved;
    params.suggestedLatency = input ? Pa_GetDeviceInfo(index)->defaultLowInputLatency
                                    : Pa_GetDeviceInfo(index)->defaultLowOutputLatency;
    auto s = std::make_unique<PortAudioStream>(*this, id, input, uint32_t(params.channelCount), proc, refCon,
                                               nullptr, 0);
    if (Pa_OpenStream(&s->stream, input ? &params : nullptr, input ? nullptr : &params, 44100.0, d.bufferFrames,
                      paNoFlag, &PortAudioStream::callback, s.get()) != paNoError) {
        s->stream = nullptr;
        return fail(kAudioHardwareUnspecifiedError);
    }
    // The latency of the opened stream, not the device's nominal one.
    if (const PaStreamInfo* info = Pa_GetStreamInfo(s->stream))
        s->latency = uint32_t(std::lround((input ? info->inputLatency : info->outputLatency) * 44100.0));
    // The device reports it from now on ('ltnc'), so the player's output latency follows the stream. PortAudio
    // counts the stream's buffer in it; the device's latency is what lies beyond its buffer size.
    bool latencyChanged = false;
    {
        std::lock_guard guard(m_mutex);
        for (AudioDeviceDescription& dev : m_devices)
            if (dev.id == id) {
                const uint32_t beyond = s->latency > dev.bufferFrames ? s->latency - dev.bufferFrames : 0;
                uint32_t& l = input ? dev.inputLatency : dev.outputLatency;
                latencyChanged = l != beyond;
                l = beyond;
            }
    }
    if (latencyChanged)
        notify(id, kAudioDevicePropertyLatency);
    if (status)
        *status = 0;
    return s;
}

} // namespace platform
