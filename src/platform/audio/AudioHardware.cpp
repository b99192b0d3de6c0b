/*
 * Puts one process-wide object in front of a replaceable audio backend and hands its change
 * notices to listeners on their own queues. Device queries and stream opening go to the current
 * backend, which setBackend() installs, or backend() on first use. A notice from the backend
 * enters dispatch(), which picks the listeners registered for that object and selector and queues
 * their blocks. One mutex guards the backend pointer and the listener table; it is released before
 * a backend method is called or a block is queued.
 */
#include "platform/audio/AudioHardware.h"

#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/PortAudioBackend.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>

namespace platform {

AudioHardware& AudioHardware::shared() {
    static AudioHardware hardware;
    return hardware;
}

std::shared_ptr<AudioBackend> AudioHardware::makeDefaultBackend() {
    if (qgetenv("VELLORA_AUDIO_BACKEND") != "null") {
        auto pa = PortAudioBackend::create();
        // The argument false asks for the output side, so a machine with only an input device gets
        // the null backend.
        if (pa && pa->defaultDevice(false) != kAudioObjectUnknown)
            return pa;
    }
    return std::make_shared<NullAudioBackend>();
}

void AudioHardware::setBackend(std::shared_ptr<AudioBackend> backend) {
    if (!backend)
        backend = makeDefaultBackend();
    std::shared_ptr<AudioBackend> old;
    {
        std::lock_guard guard(m_mutex);
        old = std::move(m_backend);
        m_backend = backend;
    }
    // The old backend is silenced before the new one is connected, and outside the lock, since a
    // notice leads to dispatch(), which takes the same non-recursive mutex.
    if (old)
        old->setNotify({});
    backend->setNotify([this](AudioObjectID object, uint32_t selector) { dispatch(object, selector); });
    // The new backend is already in place, so a listener that queries devices in response reads
    // the new list.
    dispatch(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
    dispatch(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    dispatch(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
}

std::shared_ptr<AudioBackend> AudioHardware::backend() {
    {
        std::lock_guard guard(m_mutex);
        if (m_backend)
            return m_backend;
    }
    // Called with the mutex released, because setBackend() locks it itself.
    setBackend(nullptr);
    std::lock_guard guard(m_mutex);
    return m_backend;
}

OSStatus AudioHardware::getDevices(std::vector<AudioObjectID>* ids) {
    ids->clear();
    for (const auto& d : backend()->devices())
        ids->push_back(d.id);
    return 0;
}

// On failure *id is still written, as kAudioObjectUnknown.
OSStatus AudioHardware::getDefaultDevice(bool input, AudioObjectID* id) {
    *id = backend()->defaultDevice(input);
    return *id == kAudioObjectUnknown ? kAudioHardwareBadDeviceError : 0;
}

// An unknown id leaves *description untouched.
OSStatus AudioHardware::getDevice(AudioObjectID id, AudioDeviceDescription* description) {
    for (const auto& d : backend()->devices())
        if (d.id == id) {
            *description = d;
            return 0;
        }
    return kAudioHardwareBadDeviceError;
}

OSStatus AudioHardware::setBufferFrameSize(AudioObjectID id, uint32_t frames) {
    return backend()->setBufferFrames(id, frames);
}

std::unique_ptr<AudioStream> AudioHardware::openStream(AudioObjectID id, bool input, uint32_t channels,
                                                       double sampleRate, AudioDeviceIOProc proc, void* refCon,
                                                       OSStatus* status) {
    return backend()->openStream(id, input, channels, sampleRate, proc, refCon, status);
}

uint64_t AudioHardware::addPropertyListener(AudioObjectID object, uint32_t selector,
                                            std::shared_ptr<DispatchQueue> queue, Listener block) {
    std::lock_guard guard(m_mutex);
    // Tokens start at 1 and count up, so a caller can use 0 for "no listener".
    const uint64_t token = m_nextToken++;
    // Without a queue the block goes to the main one.
    m_listeners[token] = {object, selector, queue ? std::move(queue) : DispatchQueue::main(), std::move(block)};
    return token;
}

void AudioHardware::removePropertyListener(uint64_t token) {
    std::lock_guard guard(m_mutex);
    m_listeners.erase(token);
}

void AudioHardware::dispatch(AudioObjectID object, uint32_t selector) {
    // Entries are copied so that blocks are queued without the lock, leaving them free to add or
    // remove listeners. A listener removed after the copy can therefore still run once more.
    std::vector<Entry> due;
    {
        std::lock_guard guard(m_mutex);
        for (const auto& [token, e] : m_listeners)
            if (e.object == object && e.selector == selector)
                due.push_back(e);
    }
    for (auto& e : due)
        e.queue->async(e.block);
}

} // namespace platform
