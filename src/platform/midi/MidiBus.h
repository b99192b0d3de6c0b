#pragma once

// The MIDI transport of the remote control: a client started once with the application's name, its interfaces
// (input ports, known by name) listed through filtered queries and enabled by index, a 16-bit mask of accepted
// channels, and complete channel and transport messages delivered one by one to a delegate on the transport's
// receiving thread. A backend brings the ports: the ALSA sequencer where there is one, a fake in tests; without
// a sequencer the client runs with no ports.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Message types in the transport's numbering.
enum midibus_midi_type : uint8_t {
    MidiBusTypeUnknown = 0,
    MidiBusTypeNoteOff = 1,
    MidiBusTypeNoteOn = 2,
    MidiBusTypeKeyPressure = 3,
    MidiBusTypeController = 4,
    MidiBusTypeProgram = 5,
    MidiBusTypeChannelPressure = 6,
    MidiBusTypePitchBend = 7,
    MidiBusTypeSysEx = 8,
    MidiBusTypeTimeCode = 9,
    MidiBusTypeSongPosition = 10,
    MidiBusTypeSongSelect = 11,
    MidiBusTypeTuneRequest = 12,
    MidiBusTypeClock = 14,
    MidiBusTypeStart = 15,
    MidiBusTypeContinue = 16,
    MidiBusTypeStop = 17,
    MidiBusTypeActiveSensing = 18,
    MidiBusTypeReset = 19,
};

enum midibus_midi_class : uint8_t {
    MidiBusClassUnknown = 0,
    MidiBusClassNote = 1,
    MidiBusClassProgram = 2,
    MidiBusClassController = 3, // control changes and pitch bend
    MidiBusClassSystem = 4,
};

struct midibus_midi_identity {
    uint8_t type = MidiBusTypeUnknown;
    uint8_t messageClass = MidiBusClassUnknown;
    uint8_t channel = 0; // 1 to 16; 0 for messages without a channel
    uint16_t length = 0; // the length a complete message of this type has (0: any, system exclusive)
};

struct midibus_midi_event {
    uint16_t length = 0;
    const uint8_t* msg = nullptr;
    midibus_midi_identity identity;
};

// What a message's bytes say it is; length 0 when the first byte is not a status byte.
midibus_midi_identity midiBusIdentify(const uint8_t* bytes, size_t length);

// Query filter bits: directions and kinds of an interface.
enum MidiBusInterfaceFilter : uint8_t {
    MidiBusFilterInput = 1,
    MidiBusFilterOutput = 2,
    MidiBusFilterPhysical = 4,
    MidiBusFilterNetwork = 8,
    MidiBusFilterVirtual = 16,
    MidiBusFilterAll = 31,
    MidiBusFilterOwnVirtual = 32,
};

// One interface record: the first byte is its index, which stays the interface's for the whole run (also when
// it is unplugged and comes back under the same name).
struct MidiBusInterface {
    uint8_t index = 0;
    QString name;
    uint8_t kind = MidiBusFilterInput | MidiBusFilterPhysical;
    bool present = true;
};

class MidiBusClientDelegate {
public:
    virtual ~MidiBusClientDelegate() = default;
    // On the receiving thread; must not block.
    virtual void receivedMidiBusClientEvent(const midibus_midi_event& event) = 0;
    // A change of the set-up (ports came or went, the client started); on a transport thread.
    virtual void handleMidiBusClientNotification(uint8_t notification) = 0;
    // 1: the client opens a virtual input port of its own that other programs can connect to.
    virtual int virtualMidiBusMode() { return 0; }
};

// Where the ports come from. start() returns false without a sequencer; the client then has no ports. Messages
// arrive through the handler on the backend's receiving thread, tagged with the index the port was opened with.
class MidiBusBackend {
public:
    using MessageHandler = std::function<void(uint8_t index, const uint8_t* bytes, size_t length)>;
    virtual ~MidiBusBackend() = default;
    virtual bool start(const QString& clientName, MessageHandler handler) = 0;
    // The input ports there are now, by name (the client's own ports are not among them).
    virtual QStringList inputPortNames() = 0;
    virtual bool openVirtualPort(const QString& name, uint8_t index) = 0;
    virtual bool openPort(const QString& name, uint8_t index) = 0;
    virtual void closePort(uint8_t index) = 0;
    // Calls the function whenever the ports may have changed, from a thread of the backend, until stop().
    virtual void watchPorts(std::function<void()> changed) = 0;
    virtual void stop() = 0;
};

// The ALSA sequencer through RtMidi.
std::shared_ptr<MidiBusBackend> makeAlsaMidiBusBackend();
// One raw MIDI byte stream (a raw MIDI device node or a named pipe) as the only input port.
std::shared_ptr<MidiBusBackend> makeRawMidiBusBackend(const QString& path);

class MidiBusInterfaceQuery {
public:
    explicit MidiBusInterfaceQuery(uint8_t filter) : m_filter(filter) {}
    uint8_t filter() const { return m_filter; }
    // The interfaces that match the filter now, in index order.
    std::vector<MidiBusInterface> getInterfaces() const;

private:
    uint8_t m_filter;
};

class MidiBusClient {
public:
    // Starts the client once per process; later calls change nothing and return false.
    static bool startWithApp(const QString& clientName, MidiBusClientDelegate* delegate);
    static bool isStarted();
    // The backend the next start uses (the ALSA one by default). Tests install a fake before starting.
    static void setBackend(std::shared_ptr<MidiBusBackend> backend);
    static std::shared_ptr<MidiBusBackend> backend();
    // Stops the client and forgets it, its interfaces and its delegate (tests, and the end of the process).
    static void reset();

    static void enableMidiBusInterface(uint8_t index, bool flag);
    static bool isMidiBusInterfaceEnabled(uint8_t index);
    static void setMidiBusChannels(uint16_t mask);
    static uint16_t midiBusChannels();

    // Looks at the ports again: opens the enabled ones that came back, forgets the gone ones, and tells the
    // delegate when anything changed. The ALSA backend runs it from a watcher; tests call it.
    static void rescan();

    static std::vector<MidiBusInterface> interfaces();
    // What the receiving thread does with one message of the interface at the index: no lock, no allocation.
    static void deliver(uint8_t index, const uint8_t* bytes, size_t length);
};
