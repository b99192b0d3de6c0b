#include "platform/audio/PortAudioBackend.h"
#include "platform/audio/ThreadPriority.h"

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
                    AudioDeviceIOProc proc, void* refCon)
        : backend(backend), device(device), input(input), channels(channels), proc(proc), refCon(refCon) {
        std::lock_guard guard(backend.m_mutex);
        serial = ++backend.m_streamSerial;
        backend.m_streams.push_back(this);
    }
    ~PortAudioStream() override {
        std::lock_guard guard(backend.m_mutex);
        stopLocked();
        closeLocked();
        backend.m_streams.erase(std::find(backend.m_streams.begin(), backend.m_streams.end(), this));
        backend.m_cv.notify_all();
    }
    // Under the backend's lock, so that a rescan, which restarts PortAudio, never meets a stream half started.
    OSStatus start() override {
        bool latencyChanged = false;
        {
            std::lock_guard guard(backend.m_mutex);
            if (running.load())
                return 0;
            // Closed by a rescan while idle (even between its opening and its start): opened again at its rate.
            if (!stream)
                if (const OSStatus s = backend.openLocked(*this, channels, rate, true, &latencyChanged))
                    return s;
            if (Pa_StartStream(stream) != paNoError)
                return kAudioHardwareUnspecifiedError;
            watch.started();
            running = true;
        }
        if (latencyChanged)
            backend.notify(device, kAudioDevicePropertyLatency);
        return 0;
    }
    OSStatus stop() override {
        std::lock_guard guard(backend.m_mutex);
        stopLocked();
        return 0;
    }
    bool isRunning() const override { return running.load(); }
    uint32_t latencyFrames() const override { return latency; }
    double sampleRate() const override { return rate; }

    // Returns after the last callback.
    void stopLocked() {
        if (running.exchange(false) && stream)
            Pa_StopStream(stream);
    }
    void closeLocked() {
        if (stream)
            Pa_CloseStream(stream);
        stream = nullptr;
    }

    static int callback(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        // The host API's callback thread runs above the player's processing thread (once per thread).
        thread_local bool prioritySet = false;
        if (!prioritySet) {
            prioritySet = true;
            setCurrentThreadPriority(ThreadPriority::DeviceCallback);
        }
        self->watch.called();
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
    PaStream* stream = nullptr;
    uint32_t latency = 0;
    double rate = 44100.0;
    AudioTimeStamp ts;
    std::atomic<bool> running{false};
    StreamWatch watch;
    uint64_t serial = 0; // tells this stream from a later one at the same address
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
    while (!m_quit) {
        m_cv.wait_for(lock, std::chrono::milliseconds(500));
        if (m_quit)
            break;
        std::vector<DevicePollSchedule::Stream> polled;
        for (auto* s : m_streams)
            polled.push_back({&s->watch, s->running.load()});
        const DevicePollSchedule::Decision decision = m_schedule.poll(polled);
        // A stream whose callbacks stopped has failed (its device may have gone). It is reported first, since
        // aborting it waits for the device's thread; then aborted, so that the rescan can run. Its owner opens a
        // new one.
        std::vector<std::pair<PortAudioStream*, uint64_t>> stalled;
        for (size_t i : decision.stalled) {
            stalled.emplace_back(m_streams[i], m_streams[i]->serial);
            m_streams[i]->running = false;
            m_failedStreams.fetch_add(1);
        }
        if (!stalled.empty()) {
            std::vector<AudioObjectID> failed;
            for (const auto& entry : stalled)
                failed.push_back(entry.first->device);
            lock.unlock();
            for (AudioObjectID id : failed)
                notify(id, kAudioDevicePropertyDeviceHasChanged);
            lock.lock();
            // Unless its owner closed it meanwhile.
            for (const auto& [s, serial] : stalled)
                for (auto* open : m_streams)
                    if (open == s && open->serial == serial && open->stream)
                        Pa_AbortStream(open->stream);
        }
        const bool running = std::any_of(m_streams.begin(), m_streams.end(), [](auto* s) { return s->running.load(); });
        if (decision.rescan && running)
            m_schedule.rescanLater(); // a stream started meanwhile
        if (decision.rescan && !running) {
            // Rescanning restarts PortAudio, which closes every stream: the idle ones are closed here.
            for (auto* s : m_streams)
                s->closeLocked();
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
            const bool inChanged = in != m_defaultInput, outChanged = out != m_defaultOutput;
            lock.unlock();
            if (listChanged)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
            if (inChanged)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
            if (outChanged)
                notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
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

OSStatus PortAudioBackend::openLocked(PortAudioStream& s, uint32_t channels, double sampleRate, bool again,
                                      bool* latencyChanged) {
    QString paName;
    AudioDeviceDescription* d = nullptr;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].id == s.device) {
            d = &m_devices[i];
            paName = m_paNames[i];
        }
    if (!d || d->channels(s.input) == 0)
        return kAudioHardwareBadDeviceError;
    // Found again by name: indexes move when devices come and go.
    PaDeviceIndex index = paNoDevice;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && QString::fromUtf8(info->name) == paName && usableHost(info->hostApi) &&
            hostApiName(info->hostApi) + QLatin1Char(':') + paName == d->uid)
            index = i;
    }
    if (index == paNoDevice)
        return kAudioHardwareBadDeviceError;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = int(std::min(channels, d->channels(s.input)));
    params.sampleFormat = paFloat32 | paNonInterleaved;
    params.suggestedLatency = s.input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    // The rate asked for when the device can run at it, else its own, else a common one; opened again, the rate
    // its owner already converts for, or none.
    const PaStreamParameters* inParams = s.input ? &params : nullptr;
    const PaStreamParameters* outParams = s.input ? nullptr : &params;
    double rate = 0;
    const std::initializer_list<double> first = {sampleRate};
    const std::initializer_list<double> any = {sampleRate, info->defaultSampleRate, 48000.0, 44100.0, 96000.0, 88200.0,
                                               32000.0};
    for (double r : again ? first : any)
        if (r > 0 && Pa_IsFormatSupported(inParams, outParams, r) == paFormatIsSupported) {
            rate = r;
            break;
        }
    if (rate == 0 || Pa_OpenStream(&s.stream, inParams, outParams, rate, d->bufferFrames, paNoFlag,
                                   &PortAudioStream::callback, &s) != paNoError) {
        s.stream = nullptr;
        return rate == 0 ? kAudioHardwareIllegalOperationError : kAudioHardwareUnspecifiedError;
    }
    s.channels = uint32_t(params.channelCount);
    s.rate = rate;
    // The latency of the opened stream, not the device's nominal one.
    if (const PaStreamInfo* si = Pa_GetStreamInfo(s.stream))
        s.latency = uint32_t(std::lround((s.input ? si->inputLatency : si->outputLatency) * rate));
    // The device reports it from now on ('ltnc'), so the player's output latency follows the stream. PortAudio
    // counts the stream's buffer in it; the device's latency is what lies beyond its buffer size.
    const uint32_t beyond = s.latency > d->bufferFrames ? s.latency - d->bufferFrames : 0;
    uint32_t& l = s.input ? d->inputLatency : d->outputLatency;
    *latencyChanged = l != beyond;
    l = beyond;
    return 0;
}

std::unique_ptr<AudioStream> PortAudioBackend::openStream(AudioObjectID id, bool input, uint32_t channels,
                                                          double sampleRate, AudioDeviceIOProc proc, void* refCon,
                                                          OSStatus* status) {
    auto s = std::make_unique<PortAudioStream>(*this, id, input, channels, proc, refCon);
    bool latencyChanged = false;
    OSStatus opened;
    {
        // PortAudio is not restarted by a rescan meanwhile. The stream is released after the lock, if at all.
        std::lock_guard guard(m_mutex);
        opened = openLocked(*s, channels, sampleRate, false, &latencyChanged);
    }
    if (status)
        *status = opened;
    if (opened != 0)
        return nullptr;
    if (latencyChanged)
        notify(id, kAudioDevicePropertyLatency);
    return s;
}

} // namespace platform
