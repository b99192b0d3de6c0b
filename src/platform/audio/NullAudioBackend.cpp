/*
 * Runs an output and an input device without hardware. A started stream owns a thread that zeroes
 * a buffer, calls the I/O procedure with it and sleeps until the next deadline, so the procedure
 * is driven at the pace of the stream's rate. openStream() only makes the stream; start() looks
 * the device up and launches the thread, and stop() joins it. The device list is shared under the
 * backend's mutex: setBufferFrames() changes it and each stream's thread reads its size again
 * every cycle.
 */
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/ThreadPriority.h"

#include "platform/foundation/Log.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

namespace platform {

namespace {

int64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The time is absolute, so a sleep broken by a signal resumes towards the same deadline, and a
// deadline already past returns at once.
void sleepUntilNs(int64_t ns) {
    timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The level of one frequency in what the output is given, measured over half-second blocks (a Goertzel filter on
// the first channel), so that a run can check what it would have heard. Off unless VELLORA_NULL_OUTPUT_TONE_HZ
// names the frequency; it runs on the device's thread after each call of the I/O procedure.
class ToneMeter {
public:
    // A block is half a second of frames, 22050 at 44100 Hz, and at least 1 because add() divides
    // by it.
    ToneMeter(double frequency, double rate)
        : m_frequency(frequency), m_block(std::max<uint32_t>(1, uint32_t(std::lround(rate / 2)))),
          m_coefficient(2 * std::cos(2 * M_PI * frequency / rate)) {}
    static std::unique_ptr<ToneMeter> fromEnvironment(double rate) {
        const char* text = std::getenv("VELLORA_NULL_OUTPUT_TONE_HZ");
        const double hz = text ? std::atof(text) : 0;
        // Only frequencies below half the rate can be measured. Missing or non-numeric text gives
        // 0 and so no meter.
        return hz > 0 && hz < rate / 2 ? std::make_unique<ToneMeter>(hz, rate) : nullptr;
    }
    // Filter state and count carry over between calls, so a block spans buffers: with 512 frames
    // at 44100 Hz the first level comes during the 44th call.
    void add(const float* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            const double s = samples[i] + m_coefficient * m_s1 - m_s2;
            m_s2 = m_s1;
            m_s1 = s;
            if (++m_count < m_block)
                continue;
            // Rounding can leave a tiny negative power, which would make the square root NaN.
            const double power = std::max(0.0, m_s1 * m_s1 + m_s2 * m_s2 - m_coefficient * m_s1 * m_s2);
            // A sine of amplitude A builds up a magnitude of about A * m_block / 2, so this gives
            // back A: 0.5 reads about -6.02 dB. Silence reads -180, since its logarithm is not
            // finite.
            const double amplitude = 2 * std::sqrt(power) / double(m_block);
            const double db = amplitude > 1e-9 ? 20 * std::log10(amplitude) : -180.0;
            CVNTrace(QStringLiteral("Null output level at %1 Hz: %2 dB").arg(m_frequency).arg(db, 0, 'f', 2));
            m_s1 = m_s2 = 0;
            m_count = 0;
        }
    }

private:
    double m_frequency;
    uint32_t m_block;
    double m_coefficient;
    double m_s1 = 0, m_s2 = 0;
    uint32_t m_count = 0;
};

} // namespace

class NullAudioStream : public AudioStream {
public:
    // At least one channel, because run() meters channel 0 and reads its size.
    NullAudioStream(NullAudioBackend& backend, AudioObjectID device, bool input, uint32_t channels, double rate,
                    AudioDeviceIOProc proc, void* refCon)
        : m_backend(backend), m_device(device), m_input(input), m_channels(std::max(1u, channels)), m_rate(rate),
          m_proc(proc), m_refCon(refCon) {}
    // The thread uses this object and the backend, so it is joined before the members go, and the
    // backend must outlive the stream.
    ~NullAudioStream() override { stop(); }

    OSStatus start() override {
        if (m_running.load())
            return 0;
        AudioDeviceDescription d;
        {
            std::lock_guard guard(m_backend.m_mutex);
            for (const auto& e : m_backend.m_devices)
                if (e.id == m_device)
                    d = e;
        }
        if (d.id == kAudioObjectUnknown)
            return kAudioHardwareBadDeviceError;
        m_latency = d.latency(m_input);
        // Set before the thread exists, or run() could see false and end at once.
        m_running = true;
        m_thread = std::thread([this] { run(m_rate); });
        return 0;
    }
    // Returns after the last call of the I/O procedure, which may take the rest of a sleep. Not to
    // be called from that procedure: the thread would be joining itself.
    OSStatus stop() override {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return 0;
    }
    bool isRunning() const override { return m_running.load(); }
    uint32_t latencyFrames() const override { return m_latency; }
    double sampleRate() const override { return m_rate; }

private:
    uint32_t bufferFrames() {
        std::lock_guard guard(m_backend.m_mutex);
        for (const auto& e : m_backend.m_devices)
            if (e.id == m_device)
                return e.bufferFrames;
        return 512;
    }

    void run(double rate) {
        pthread_setname_np(pthread_self(), m_input ? "Null Input" : "Null Output");
        // As a device's callback thread: above the player's processing thread.
        setCurrentThreadPriority(ThreadPriority::DeviceCallback);
        const uint32_t capacity = 8192;
        // Allocated once at the largest size; the frame count is capped to it on every read, so a
        // size change never reallocates.
        OwnedAudioBufferList list(m_channels, capacity);
        AudioTimeStamp ts;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        int64_t deadline = nowNs();
        uint32_t frames = std::min(bufferFrames(), capacity);
        const std::unique_ptr<ToneMeter> meter = m_input ? nullptr : ToneMeter::fromEnvironment(rate);
        while (m_running.load()) {
            list.resetSizes();
            for (uint32_t c = 0; c < m_channels; ++c)
                std::memset(list.channel(c), 0, size_t(frames) * 4);
            // Set on every cycle, since the procedure may change the sizes; the meter reads back
            // what it left.
            for (uint32_t c = 0; c < m_channels; ++c)
                list->mBuffers[c].mDataByteSize = frames * 4;
            // The time the buffer is due on the device's clock, as a device stamps it, not the moment the
            // thread woke.
            ts.mHostTime = uint64_t(deadline);
            if (m_input)
                m_proc(m_refCon, ts, frames, list.get(), nullptr);
            else
                m_proc(m_refCon, ts, frames, nullptr, list.get());
            if (meter)
                meter->add(list.channel(0), std::min(frames, list->mBuffers[0].mDataByteSize / 4));
            ts.mSampleTime += frames;
            // 512 frames at 44100 Hz give 11609977 ns. Adding to the deadline rather than to the
            // present time keeps wake-up delays from accumulating.
            const int64_t period = int64_t(std::llround(double(frames) * 1e9 / rate));
            deadline += period;
            const int64_t now = nowNs();
            // A smaller lag keeps its deadline, and shorter sleeps make it up. A restart moves
            // only the host time; the sample time still counts the frames handed over.
            if (now > deadline + period) {
                // Fell behind by more than a buffer (the machine was busy): start the clock again from now
                // rather than rushing to catch up.
                m_backend.m_lateWakeUps.fetch_add(1, std::memory_order_relaxed);
                deadline = now;
            }
            sleepUntilNs(deadline);
            // A size change arrives between calls, as on a device.
            frames = std::min(bufferFrames(), capacity);
        }
    }

    NullAudioBackend& m_backend;
    AudioObjectID m_device;
    bool m_input;
    uint32_t m_channels;
    double m_rate;
    AudioDeviceIOProc m_proc;
    void* m_refCon;
    uint32_t m_latency = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

NullAudioBackend::NullAudioBackend() {
    AudioDeviceDescription out;
    out.id = kOutputID;
    out.uid = QStringLiteral("vellora-null-output");
    out.name = QStringLiteral("Null Output");
    out.manufacturer = QStringLiteral("Vellora");
    out.outputChannels = 2;
    out.minBufferFrames = 14;
    out.maxBufferFrames = 8192;
    out.bufferFrames = 512;
    // Copied so that both devices share the buffer range and starting size.
    AudioDeviceDescription in = out;
    in.id = kInputID;
    in.uid = QStringLiteral("vellora-null-input");
    in.name = QStringLiteral("Null Input");
    in.outputChannels = 0;
    in.inputChannels = 2;
    m_devices = {out, in};
}

std::vector<AudioDeviceDescription> NullAudioBackend::devices() {
    std::lock_guard guard(m_mutex);
    return m_devices;
}

OSStatus NullAudioBackend::setBufferFrames(AudioObjectID device, uint32_t frames) {
    {
        std::lock_guard guard(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == device; });
        if (it == m_devices.end())
            return kAudioHardwareBadDeviceError;
        // A request of 5 becomes 14, and 10000 becomes 8192.
        it->bufferFrames = uint32_t(std::clamp<double>(frames, it->minBufferFrames, it->maxBufferFrames));
    }
    // Sent after the lock is released, so a listener can call devices() without deadlocking.
    notify(device, kAudioDevicePropertyBufferFrameSize);
    return 0;
}

// The stream comes back stopped. A rate of zero or less becomes 44100, so the period in run()
// never divides by zero.
std::unique_ptr<AudioStream> NullAudioBackend::openStream(AudioObjectID device, bool input, uint32_t channels,
                                                          double sampleRate, AudioDeviceIOProc proc, void* refCon,
                                                          OSStatus* status) {
    if (device != kOutputID && device != kInputID) {
        if (status)
            *status = kAudioHardwareBadDeviceError;
        return nullptr;
    }
    if (status)
        *status = 0;
    // Discarding or capturing silence, it runs at any rate.
    return std::make_unique<NullAudioStream>(*this, device, input, channels, sampleRate > 0 ? sampleRate : 44100.0,
                                             proc, refCon);
}

} // namespace platform
