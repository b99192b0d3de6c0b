/*
 * Simulates audio hardware in memory: devices are plain descriptions in a list, and time passes
 * only when a caller pulls output or pushes input, which runs the streams' procs on the calling
 * thread. Streams register themselves with the backend, so it must outlive them. m_pullMutex keeps
 * streams from coming or going during a pull, m_mutex guards the lists, and a stream's callMutex
 * covers one call of its proc; m_pullMutex is taken before either of the others. Changes are
 * announced after m_mutex is released. In polled mode, plugging and unplugging wait until poll()
 * publishes them.
 */
#include "platform/audio/FakeAudioBackend.h"

#include <algorithm>
#include <cmath>

namespace platform {

// A stream registered with its backend from construction to destruction, whether it runs or not.
// Its proc must neither stop nor destroy it, nor open another stream: each would wait for a lock
// that the pull calling the proc already holds.
class FakeAudioStream : public AudioStream {
public:
    // The list is sized from the member, which is at least 1, and not from the parameter of the
    // same name; this relies on channels being declared before list.
    FakeAudioStream(FakeAudioBackend& backend, AudioObjectID device, bool input, uint32_t channels, double rate,
                    AudioDeviceIOProc proc, void* refCon)
        : backend(backend), device(device), input(input), channels(std::max(1u, channels)), rate(rate), proc(proc),
          refCon(refCon), list(this->channels, 8192) {
        std::lock_guard pulls(backend.m_pullMutex);
        std::lock_guard guard(backend.m_mutex);
        backend.m_streams.push_back(this);
    }
    ~FakeAudioStream() override {
        // Waits for a pull in progress, which may hold this stream: it goes only between pulls.
        std::lock_guard pulls(backend.m_pullMutex);
        running = false;
        std::lock_guard guard(backend.m_mutex);
        backend.m_streams.erase(std::find(backend.m_streams.begin(), backend.m_streams.end(), this));
    }
    OSStatus start() override {
        std::lock_guard guard(backend.m_mutex);
        const bool present = std::any_of(backend.m_devices.begin(), backend.m_devices.end(),
                                         [&](const auto& d) { return d.id == device; });
        // In polled mode an unplugged device is still listed until poll() publishes the change, so
        // the pending list has to be searched as well.
        const auto& gone = backend.m_pendingUnplugs;
        if (!present || std::find(gone.begin(), gone.end(), device) != gone.end())
            return kAudioHardwareBadDeviceError;
        watch.started();
        // Starting again is what ends a stall; nothing else clears the flag.
        stalled = false;
        running = true;
        return 0;
    }
    OSStatus stop() override {
        // A pull in progress holds the call lock: stopping waits for it, as a device stop waits for its thread.
        std::lock_guard call(callMutex);
        running = false;
        return 0;
    }
    bool isRunning() const override { return running.load(); }
    // Looked up at each call, so a setLatency() shows in streams already open; 0 once the device
    // has left the list.
    uint32_t latencyFrames() const override {
        std::lock_guard guard(backend.m_mutex);
        for (const auto& d : backend.m_devices)
            if (d.id == device)
                return d.latency(input);
        return 0;
    }
    double sampleRate() const override { return rate; }

    FakeAudioBackend& backend;
    AudioObjectID device;
    bool input;
    uint32_t channels;
    // Fixed when the stream is opened; a later setSampleRate() on the device does not change it.
    double rate;
    AudioDeviceIOProc proc;
    void* refCon;
    OwnedAudioBufferList list;
    // Moves on by the frames of each call. start() does not reset it, so the sample time continues
    // across a stop.
    AudioTimeStamp ts;
    std::atomic<bool> running{false};
    // Still running as far as its owner can tell, but passed over by pulls, like hardware that has
    // gone quiet.
    std::atomic<bool> stalled{false};
    std::mutex callMutex;
    // Told of each start and each call of the proc; poll() hands it to the schedule, which picks
    // out the stalled streams.
    StreamWatch watch;
};

AudioDeviceDescription FakeAudioBackend::device(AudioObjectID id, const QString& uid, uint32_t inputChannels,
                                                uint32_t outputChannels, double minFrames, double maxFrames) {
    AudioDeviceDescription d;
    d.id = id;
    d.uid = uid;
    d.name = uid;
    d.manufacturer = QStringLiteral("Fake");
    d.inputChannels = inputChannels;
    d.outputChannels = outputChannels;
    d.minBufferFrames = minFrames;
    d.maxBufferFrames = maxFrames;
    // 512 frames unless the range excludes it: a minimum of 1024 gives 1024, a maximum of 256
    // gives 256. The minimum must not exceed the maximum.
    d.bufferFrames = uint32_t(std::clamp(512.0, minFrames, maxFrames));
    return d;
}

std::vector<AudioDeviceDescription> FakeAudioBackend::devices() {
    std::lock_guard guard(m_mutex);
    return m_devices;
}

AudioObjectID FakeAudioBackend::defaultDevice(bool input) {
    std::lock_guard guard(m_mutex);
    return input ? m_defaultInput : m_defaultOutput;
}

// A size outside the device's range is clamped, not refused: with 64 to 4096, asking for 16 sets
// 64. When the clamped size is already in force, the call succeeds without a notification.
OSStatus FakeAudioBackend::setBufferFrames(AudioObjectID id, uint32_t frames) {
    {
        std::lock_guard guard(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == id; });
        if (it == m_devices.end())
            return kAudioHardwareBadDeviceError;
        if (std::find(m_refusing.begin(), m_refusing.end(), id) != m_refusing.end())
            return kAudioHardwareIllegalOperationError;
        const auto c = uint32_t(std::clamp<double>(frames, it->minBufferFrames, it->maxBufferFrames));
        if (c == it->bufferFrames)
            return 0;
        it->bufferFrames = c;
    }
    // Sent outside the block above, because a listener that asks the backend for the new size on
    // this thread would lock m_mutex a second time.
    notify(id, kAudioDevicePropertyBufferFrameSize);
    notify(id, kAudioDevicePropertyBufferSize);
    return 0;
}

std::unique_ptr<AudioStream> FakeAudioBackend::openStream(AudioObjectID id, bool input, uint32_t channels,
                                                          double sampleRate, AudioDeviceIOProc proc, void* refCon,
                                                          OSStatus* status) {
    AudioDeviceDescription d;
    bool found = false;
    double rate = sampleRate;
    {
        std::lock_guard guard(m_mutex);
        for (const auto& e : m_devices)
            if (e.id == id) {
                d = e;
                found = true;
            }
        // A rate the device does not support is replaced instead of refused. With 44100 and 48000
        // supported and 96000 asked for, a device set to 48000 gives 48000, while one set to a
        // rate outside the list gives 44100, the first entry. A device without a list takes the
        // rate as asked.
        for (const auto& [device, rates] : m_rates)
            if (device == id && !rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end())
                rate =
                    std::find(rates.begin(), rates.end(), d.sampleRate) != rates.end() ? d.sampleRate : rates.front();
    }
    if (!found || d.channels(input) == 0) {
        if (status)
            *status = kAudioHardwareBadDeviceError;
        return nullptr;
    }
    if (status)
        *status = 0;
    // Built with m_mutex released, as the constructor takes m_pullMutex and then m_mutex itself.
    // The stream does not run until start().
    return std::make_unique<FakeAudioStream>(*this, id, input, channels, rate, proc, refCon);
}

void FakeAudioBackend::plug(const AudioDeviceDescription& device) {
    {
        std::lock_guard guard(m_mutex);
        if (m_polled) {
            // Neither listed nor announced until a poll() that rescans.
            m_pendingPlugs.push_back(device);
            return;
        }
    }
    publishPlug(device);
}

void FakeAudioBackend::publishPlug(const AudioDeviceDescription& device) {
    {
        std::lock_guard guard(m_mutex);
        m_devices.push_back(device);
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
}

void FakeAudioBackend::unplug(AudioObjectID id) {
    {
        std::lock_guard guard(m_mutex);
        if (m_polled) {
            // Gone from the hardware, not yet from the list: its streams are simply no longer called.
            m_pendingUnplugs.push_back(id);
            // The streams keep their running flag, so the loss shows only as missing calls, which
            // is what poll() looks for.
            for (auto* s : m_streams)
                if (s->device == id)
                    s->stalled = true;
            return;
        }
    }
    publishUnplug(id);
}

// Streams of the device stay registered, only stopped, until their owners destroy them. A default
// that pointed to it passes to the first remaining device with channels in that direction, or to
// kAudioObjectUnknown when there is none.
void FakeAudioBackend::publishUnplug(AudioObjectID id) {
    bool input = false, output = false;
    {
        std::lock_guard guard(m_mutex);
        m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == id; }),
                        m_devices.end());
        // A device that goes stops calling its streams.
        for (auto* s : m_streams)
            if (s->device == id)
                s->running = false;
        if (m_defaultInput == id) {
            m_defaultInput = kAudioObjectUnknown;
            for (const auto& d : m_devices)
                if (d.inputChannels && m_defaultInput == kAudioObjectUnknown)
                    m_defaultInput = d.id;
            input = true;
        }
        if (m_defaultOutput == id) {
            m_defaultOutput = kAudioObjectUnknown;
            for (const auto& d : m_devices)
                if (d.outputChannels && m_defaultOutput == kAudioObjectUnknown)
                    m_defaultOutput = d.id;
            output = true;
        }
    }
    // Listeners hear of the list first and of a default only if it moved; by then the state
    // already holds both changes.
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
    if (input)
        notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
    if (output)
        notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
}

// The id is not checked against the list, and the notification goes out even if the default stays
// the same.
void FakeAudioBackend::setDefaultDevice(bool input, AudioObjectID id) {
    {
        std::lock_guard guard(m_mutex);
        (input ? m_defaultInput : m_defaultOutput) = id;
    }
    notify(kAudioObjectSystemObject,
           input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
}

// Unlike setBufferFrames(), this ignores the device's range and its refusals and notifies even
// when the size is unchanged, as when another program sets it.
void FakeAudioBackend::changeBufferFramesExternally(AudioObjectID id, uint32_t frames) {
    {
        std::lock_guard guard(m_mutex);
        for (auto& d : m_devices)
            if (d.id == id)
                d.bufferFrames = frames;
    }
    notify(id, kAudioDevicePropertyBufferFrameSize);
    notify(id, kAudioDevicePropertyBufferSize);
}

void FakeAudioBackend::setLatency(AudioObjectID id, bool input, uint32_t frames) {
    {
        std::lock_guard guard(m_mutex);
        for (auto& d : m_devices)
            if (d.id == id)
                (input ? d.inputLatency : d.outputLatency) = frames;
    }
    notify(id, kAudioDevicePropertyLatency);
}

// Affects the device and streams opened later; open streams keep the rate they were given.
void FakeAudioBackend::setSampleRate(AudioObjectID id, double rate) {
    {
        std::lock_guard guard(m_mutex);
        for (auto& d : m_devices)
            if (d.id == id)
                d.sampleRate = rate;
    }
    notify(id, kAudioDevicePropertyStreamFormat);
}

void FakeAudioBackend::setRefusesBufferSizes(AudioObjectID id, bool refuses) {
    std::lock_guard guard(m_mutex);
    // Removing first keeps an id in the list at most once, however often it is set.
    m_refusing.erase(std::remove(m_refusing.begin(), m_refusing.end(), id), m_refusing.end());
    if (refuses)
        m_refusing.push_back(id);
}

// Replaces the earlier list for the device and is consulted only when a stream opens. An empty
// list means that any rate is accepted.
void FakeAudioBackend::setSupportedSampleRates(AudioObjectID id, std::vector<double> rates) {
    std::lock_guard guard(m_mutex);
    m_rates.erase(std::remove_if(m_rates.begin(), m_rates.end(), [&](const auto& e) { return e.first == id; }),
                  m_rates.end());
    m_rates.emplace_back(id, std::move(rates));
}

// The rate of the earliest opened stream still registered for the device, in either direction and
// running or not; 0 if it has none.
double FakeAudioBackend::streamSampleRate(AudioObjectID id) const {
    std::lock_guard guard(m_mutex);
    for (const auto* s : m_streams)
        if (s->device == id)
            return s->rate;
    return 0;
}

// Turning this off does not publish what is already pending; that still takes a poll().
void FakeAudioBackend::setPolled(bool polled) {
    std::lock_guard guard(m_mutex);
    m_polled = polled;
}

// Makes the device go quiet without removing it. Streams that are stopped at this moment are
// unaffected and can start normally later.
void FakeAudioBackend::stopCallbacks(AudioObjectID id) {
    std::lock_guard guard(m_mutex);
    for (auto* s : m_streams)
        if (s->device == id && s->running.load())
            s->stalled = true;
}

// Decides under the locks what has changed, then publishes it with the locks released, because
// publishUnplug() and publishPlug() take m_mutex themselves.
void FakeAudioBackend::poll() {
    std::vector<AudioObjectID> failed;
    std::vector<AudioDeviceDescription> plugs;
    std::vector<AudioObjectID> unplugs;
    {
        // No pull runs meanwhile, and no stream comes or goes.
        std::lock_guard pulls(m_pullMutex);
        std::lock_guard guard(m_mutex);
        std::vector<DevicePollSchedule::Stream> polled;
        // Pushed in the order of m_streams, as the decision names stalled streams by their index
        // here; m_mutex stays held until those indexes are used.
        for (auto* s : m_streams)
            polled.push_back({&s->watch, s->running.load()});
        const DevicePollSchedule::Decision decision = m_schedule.poll(polled);
        for (size_t i : decision.stalled) {
            m_streams[i]->running = false;
            failed.push_back(m_streams[i]->device);
        }
        // Without a rescan the pending changes stay queued for a later poll.
        if (decision.rescan) {
            plugs.swap(m_pendingPlugs);
            unplugs.swap(m_pendingUnplugs);
        }
    }
    // Removals go first: for a device unplugged and plugged in again under the same id between two
    // polls, the other order would remove the new entry along with the old one.
    for (AudioObjectID id : unplugs)
        publishUnplug(id);
    for (const auto& d : plugs)
        publishPlug(d);
    for (AudioObjectID id : failed)
        notify(id, kAudioDevicePropertyDeviceHasChanged);
}

// Runs the proc of each output stream due on the device and appends the samples of the first one
// called to *out, one vector per channel, so repeated pulls build up a continuous recording. The
// result tells whether a stream was due, not whether samples were written.
bool FakeAudioBackend::pullOutput(AudioObjectID id, uint32_t frames, std::vector<std::vector<float>>* out) {
    std::lock_guard pulls(m_pullMutex);
    std::vector<FakeAudioStream*> due;
    {
        std::lock_guard guard(m_mutex);
        // Collected under m_mutex but called after its release, so that a proc can ask for the
        // latency, for example. m_pullMutex keeps the pointers valid meanwhile.
        for (auto* s : m_streams)
            if (s->device == id && !s->input && s->running.load() && !s->stalled.load())
                due.push_back(s);
    }
    bool first = true;
    for (auto* s : due) {
        std::lock_guard call(s->callMutex);
        // A stop() may have come in since the streams were collected; once it has returned, the
        // proc must not be called again.
        if (!s->running.load())
            continue;
        // A request beyond the capacity is cut, not split into several calls, so fewer frames may
        // arrive than were asked for.
        frames = std::min(frames, s->list.capacityFrames());
        s->list.resetSizes();
        for (uint32_t c = 0; c < s->channels; ++c) {
            s->list->mBuffers[c].mDataByteSize = frames * 4;
            // Cleared before the call, so a proc that writes nothing yields silence instead of the
            // previous block. Samples are 4-byte floats: 512 frames take 2048 bytes per channel.
            std::memset(s->list.channel(c), 0, size_t(frames) * 4);
        }
        s->ts.mFlags = kAudioTimeStampSampleTimeValid;
        probe(true);
        s->watch.called();
        s->proc(s->refCon, s->ts, frames, nullptr, s->list.get());
        probe(false);
        s->ts.mSampleTime += frames;
        if (out && first) {
            out->resize(s->channels);
            for (uint32_t c = 0; c < s->channels; ++c)
                (*out)[c].insert((*out)[c].end(), s->list.channel(c), s->list.channel(c) + frames);
        }
        first = false;
    }
    return !due.empty();
}

// The counterpart of pullOutput() for input streams, with the same locking and the same second
// look at the running flag.
bool FakeAudioBackend::pushInput(AudioObjectID id, uint32_t frames,
                                 const std::function<float(uint32_t, uint64_t)>& fill) {
    std::lock_guard pulls(m_pullMutex);
    std::vector<FakeAudioStream*> due;
    {
        std::lock_guard guard(m_mutex);
        for (auto* s : m_streams)
            if (s->device == id && s->input && s->running.load() && !s->stalled.load())
                due.push_back(s);
    }
    for (auto* s : due) {
        std::lock_guard call(s->callMutex);
        if (!s->running.load())
            continue;
        frames = std::min(frames, s->list.capacityFrames());
        for (uint32_t c = 0; c < s->channels; ++c) {
            s->list->mBuffers[c].mDataByteSize = frames * 4;
            // fill gets the channel and the position in the stream, not in the block: at sample
            // time 1024 the fourth frame asks for 1027, so a generated signal runs on smoothly
            // across calls. Without a fill the input is silence.
            for (uint32_t k = 0; k < frames; ++k)
                s->list.channel(c)[k] = fill ? fill(c, uint64_t(s->ts.mSampleTime) + k) : 0.0f;
        }
        s->ts.mFlags = kAudioTimeStampSampleTimeValid;
        probe(true);
        s->watch.called();
        s->proc(s->refCon, s->ts, frames, s->list.get(), nullptr);
        probe(false);
        s->ts.mSampleTime += frames;
    }
    return !due.empty();
}

// Stalled streams count as running until poll() finds them or they are stopped.
int FakeAudioBackend::runningStreams(AudioObjectID id) const {
    std::lock_guard guard(m_mutex);
    return int(std::count_if(m_streams.begin(), m_streams.end(),
                             [&](const auto* s) { return s->device == id && s->running.load(); }));
}

int FakeAudioBackend::openStreams() const {
    std::lock_guard guard(m_mutex);
    return int(m_streams.size());
}

// 0 stands for a device that is not in the list.
uint32_t FakeAudioBackend::bufferFrames(AudioObjectID id) const {
    std::lock_guard guard(m_mutex);
    for (const auto& d : m_devices)
        if (d.id == id)
            return d.bufferFrames;
    return 0;
}

} // namespace platform
