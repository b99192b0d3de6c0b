/*
 * Identifies raw MIDI messages and keeps the process-wide client that decides which of them reach
 * the delegate. Starting brings up the backend, records its ports as interfaces and has the
 * backend call for a rescan when ports change. Messages flow the other way: the backend's handler
 * leads to deliver(), which tests the interface's enabled flag, identifies the bytes and tests the
 * channel mask before it calls the delegate. Set-up works under one mutex, while delivery reads
 * only atomics and so does not wait for a rescan. Interfaces start disabled, so no message passes
 * until one is enabled.
 */
#include "platform/midi/MidiBus.h"

#include "platform/foundation/Log.h"

#include <array>

midibus_midi_identity midiBusIdentify(const uint8_t* bytes, size_t length) {
    midibus_midi_identity id;
    // A first byte below 0x80 is a data byte; running status is not resolved here, so such bytes
    // stay unknown and deliver() drops them.
    if (!bytes || length == 0 || !(bytes[0] & 0x80))
        return id;
    const uint8_t status = bytes[0];
    if (status < 0xF0) {
        // 0x93 has the low half 3, so it is channel 4, and the high half 0x90 makes it a note-on.
        // Counting from 1 leaves 0 free for messages without a channel.
        id.channel = uint8_t((status & 0x0F) + 1);
        switch (status & 0xF0) {
        case 0x80:
            // The assignment replaces the whole identity, so the channel worked out above is
            // passed in again.
            id = {MidiBusTypeNoteOff, MidiBusClassNote, id.channel, 3};
            break;
        case 0x90:
            // A note-on with velocity 0 stays a note-on: the command rules look at the velocity.
            id = {MidiBusTypeNoteOn, MidiBusClassNote, id.channel, 3};
            break;
        case 0xA0:
            id = {MidiBusTypeKeyPressure, MidiBusClassNote, id.channel, 3};
            break;
        case 0xB0:
            id = {MidiBusTypeController, MidiBusClassController, id.channel, 3};
            break;
        case 0xC0:
            // Program change and channel pressure carry one data byte, hence length 2; the other
            // channel messages carry two.
            id = {MidiBusTypeProgram, MidiBusClassProgram, id.channel, 2};
            break;
        case 0xD0:
            id = {MidiBusTypeChannelPressure, MidiBusClassNote, id.channel, 2};
            break;
        default: // 0xE0
            id = {MidiBusTypePitchBend, MidiBusClassController, id.channel, 3};
            break;
        }
        return id;
    }
    // The channel stays 0 from here on, which is what lets system messages past the channel mask.
    id.messageClass = MidiBusClassSystem;
    switch (status) {
    case 0xF0:
        id.type = MidiBusTypeSysEx;
        id.length = 0;
        break;
    case 0xF1:
        id.type = MidiBusTypeTimeCode;
        id.length = 2;
        break;
    case 0xF2:
        id.type = MidiBusTypeSongPosition;
        id.length = 3;
        break;
    case 0xF3:
        id.type = MidiBusTypeSongSelect;
        id.length = 2;
        break;
    case 0xF6:
        id.type = MidiBusTypeTuneRequest;
        id.length = 1;
        break;
    case 0xF8:
        id.type = MidiBusTypeClock;
        id.length = 1;
        break;
    case 0xFA:
        id.type = MidiBusTypeStart;
        id.length = 1;
        break;
    case 0xFB:
        id.type = MidiBusTypeContinue;
        id.length = 1;
        break;
    case 0xFC:
        id.type = MidiBusTypeStop;
        id.length = 1;
        break;
    case 0xFE:
        id.type = MidiBusTypeActiveSensing;
        id.length = 1;
        break;
    case 0xFF:
        id.type = MidiBusTypeReset;
        id.length = 1;
        break;
    default:
        // Reached by 0xF4, 0xF5, 0xF7, 0xF9 and 0xFD; the unknown type makes deliver() drop them.
        id.type = MidiBusTypeUnknown;
        id.length = 1;
        break;
    }
    return id;
}

namespace {

// Indexes run from 0 to 254, so a table position always fits the uint8_t it is cast to.
constexpr size_t kMaxInterfaces = 255; // index 255 means "none"

// The client's state. The receiving threads read only the atomics; everything else is guarded by the mutex and
// touched from the threads that set up, enable and rescan.
struct ClientState {
    std::mutex mutex;
    std::shared_ptr<MidiBusBackend> backend;
    // Set by the first start even when the backend finds no sequencer.
    bool started = false;
    bool running = false; // the backend started (a sequencer exists)
    QString clientName;
    // Entries are only appended until a reset; removing one would shift the indexes that open
    // ports and enabled flags rely on.
    std::vector<MidiBusInterface> interfaces; // index = position
    // Kept apart from the interfaces so that a receiving thread need not touch the vector, which
    // may reallocate in a rescan.
    std::array<std::atomic<bool>, kMaxInterfaces> enabled{};
    std::atomic<uint16_t> channels{0xFFFF};
    // Not owned: the delegate has to live until a reset has stopped the backend.
    std::atomic<MidiBusClientDelegate*> delegate{nullptr};
};

ClientState& state() {
    static ClientState s;
    return s;
}

// The interface with the name, made when the name is new; null when the table is full. Under the mutex.
MidiBusInterface* interfaceNamed(ClientState& s, const QString& name, uint8_t kind) {
    // Only the name is compared, so an existing entry keeps its kind whatever is passed.
    for (auto& i : s.interfaces)
        if (i.name == name)
            return &i;
    if (s.interfaces.size() >= kMaxInterfaces)
        return nullptr;
    MidiBusInterface i;
    i.index = uint8_t(s.interfaces.size());
    i.name = name;
    i.kind = kind;
    i.present = false;
    s.interfaces.push_back(i);
    // Points into the vector, so it is good only until the next new name is added.
    return &s.interfaces.back();
}

// Opens the ports that are there and were not, closes the gone ones. Under the mutex; true when anything changed.
bool rescanLocked(ClientState& s) {
    if (!s.running)
        return false;
    // The backend is called with the mutex held, so its listing, opening and closing must not call
    // the client's locking functions.
    const QStringList names = s.backend->inputPortNames();
    bool changed = false;
    for (auto& i : s.interfaces) {
        // The backend does not list the client's own port, so without this it would be taken for
        // unplugged and closed.
        if (i.kind & MidiBusFilterOwnVirtual)
            continue;
        if (i.present && !names.contains(i.name)) {
            s.backend->closePort(i.index);
            i.present = false;
            changed = true;
        }
    }
    for (const QString& name : names) {
        // A port that comes back finds its old entry: unplugged at index 2 it returns at index 2,
        // with its enabled flag as it was. Ports are opened whether enabled or not; deliver() does
        // the filtering.
        MidiBusInterface* i = interfaceNamed(s, name, MidiBusFilterInput | MidiBusFilterPhysical);
        if (!i || i->present)
            continue;
        // A port that fails to open stays absent and is tried again at the next rescan.
        if (s.backend->openPort(name, i->index)) {
            i->present = true;
            changed = true;
        }
    }
    return changed;
}

// Sends 0 for the start and 1 for a change of ports. Called with the mutex released, so the
// delegate may ask for the interfaces.
void notifyDelegate(ClientState& s, uint8_t notification) {
    if (MidiBusClientDelegate* d = s.delegate.load())
        d->handleMidiBusClientNotification(notification);
}

} // namespace

std::vector<MidiBusInterface> MidiBusInterfaceQuery::getInterfaces() const {
    std::vector<MidiBusInterface> result;
    for (const MidiBusInterface& i : MidiBusClient::interfaces()) {
        if (!i.present)
            continue;
        // This bit overrides the others: only the client's own port is returned.
        if (m_filter & MidiBusFilterOwnVirtual) {
            if (i.kind & MidiBusFilterOwnVirtual)
                result.push_back(i);
            continue;
        }
        const uint8_t directions = MidiBusFilterInput | MidiBusFilterOutput;
        const uint8_t kinds = MidiBusFilterPhysical | MidiBusFilterNetwork | MidiBusFilterVirtual;
        // Both a direction and a kind must match. Filter 5, input and physical, finds a physical
        // input; filter 1 alone names no kind and finds nothing. Filter 31 finds the own port too,
        // as that is also marked input and virtual.
        if ((i.kind & m_filter & directions) && (i.kind & m_filter & kinds))
            result.push_back(i);
    }
    return result;
}

bool MidiBusClient::startWithApp(const QString& clientName, MidiBusClientDelegate* delegate) {
    ClientState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.started)
            return false;
        s.started = true;
        s.clientName = clientName;
        s.delegate = delegate;
        if (!s.backend)
            s.backend = makeAlsaMidiBusBackend();
        s.running = s.backend->start(clientName, [](uint8_t index, const uint8_t* bytes, size_t length) {
            MidiBusClient::deliver(index, bytes, length);
        });
        if (!s.running) {
            CVNLog(QStringLiteral("MIDI: no sequencer; running without ports"));
        } else {
            // Asked under the mutex, so virtualMidiBusMode() must not call the client's locking
            // functions. The own port is entered before the first scan and so takes index 0.
            if (delegate && delegate->virtualMidiBusMode() == 1) {
                if (MidiBusInterface* own = interfaceNamed(
                        s, clientName, MidiBusFilterInput | MidiBusFilterVirtual | MidiBusFilterOwnVirtual)) {
                    own->present = s.backend->openVirtualPort(clientName, own->index);
                }
            }
            rescanLocked(s);
        }
    }
    // Done with the mutex free, since the function handed over ends in rescan(), which locks it.
    if (s.running)
        s.backend->watchPorts([] { MidiBusClient::rescan(); });
    // The first set-up notification, as when the ports are first known.
    notifyDelegate(s, 0);
    // True says that this call started the client, not that a sequencer was found.
    return true;
}

bool MidiBusClient::isStarted() {
    ClientState& s = state();
    std::lock_guard lock(s.mutex);
    return s.started;
}

void MidiBusClient::setBackend(std::shared_ptr<MidiBusBackend> backend) {
    ClientState& s = state();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(backend);
}

std::shared_ptr<MidiBusBackend> MidiBusClient::backend() {
    ClientState& s = state();
    std::lock_guard lock(s.mutex);
    return s.backend;
}

void MidiBusClient::reset() {
    ClientState& s = state();
    std::shared_ptr<MidiBusBackend> backend;
    {
        std::lock_guard lock(s.mutex);
        s.delegate = nullptr;
        // Copied out for the stop below but left in the state, so the next start uses the same
        // backend unless another is set.
        backend = s.backend;
        s.started = false;
        // A rescan that was waiting for the mutex now finds nothing running and returns, so the
        // join can finish.
        s.running = false;
        s.interfaces.clear();
        for (auto& e : s.enabled)
            e = false;
        s.channels = 0xFFFF;
    }
    // Stopping joins the backend's threads, which may be waiting for the mutex in a rescan.
    if (backend)
        backend->stop();
}

// Takes no lock and needs no existing interface, so a flag can be set before its port appears.
// Index 255 is ignored.
void MidiBusClient::enableMidiBusInterface(uint8_t index, bool flag) {
    if (index < kMaxInterfaces)
        state().enabled[index] = flag;
}

bool MidiBusClient::isMidiBusInterfaceEnabled(uint8_t index) {
    return index < kMaxInterfaces && state().enabled[index].load();
}

// Bit n - 1 stands for channel n: channel 10 is tested with 1u << 9, which is 0x200. A mask of 0
// blocks all channel messages, while system messages still pass.
void MidiBusClient::setMidiBusChannels(uint16_t mask) {
    state().channels = mask;
}

uint16_t MidiBusClient::midiBusChannels() {
    return state().channels.load();
}

void MidiBusClient::rescan() {
    ClientState& s = state();
    bool changed;
    {
        std::lock_guard lock(s.mutex);
        changed = rescanLocked(s);
    }
    // After the lock is released, so that the delegate can read the new interfaces without a
    // deadlock.
    if (changed)
        notifyDelegate(s, 1);
}

std::vector<MidiBusInterface> MidiBusClient::interfaces() {
    ClientState& s = state();
    std::lock_guard lock(s.mutex);
    // A copy, which later rescans do not change.
    return s.interfaces;
}

void MidiBusClient::deliver(uint8_t index, const uint8_t* bytes, size_t length) {
    ClientState& s = state();
    // Relaxed is enough, as the flag stands for itself and publishes no other data.
    if (index >= kMaxInterfaces || !s.enabled[index].load(std::memory_order_relaxed))
        return;
    midibus_midi_event event;
    event.identity = midiBusIdentify(bytes, length);
    if (event.identity.type == MidiBusTypeUnknown)
        return;
    // Channel messages pass only on accepted channels; transport and other system messages always pass.
    if (event.identity.channel != 0 &&
        !(s.channels.load(std::memory_order_relaxed) & (1u << (event.identity.channel - 1))))
        return;
    // A longer message, such as a big system exclusive, reports 65535, while the pointer still
    // leads to all its bytes.
    event.length = uint16_t(length > 0xFFFF ? 0xFFFF : length);
    // Not copied: a delegate that needs the bytes after the call has to copy them.
    event.msg = bytes;
    // The acquire pairs with the store in startWithApp(), so whatever the delegate set up before
    // the start is visible on this thread.
    if (MidiBusClientDelegate* d = s.delegate.load(std::memory_order_acquire))
        d->receivedMidiBusClientEvent(event);
}
