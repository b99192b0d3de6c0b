// The ALSA sequencer through RtMidi's ALSA API only (its JACK port needs a running server). RtMidi throws when
// there is no sequencer (no /dev/snd/seq): the backend then reports that it could not start.

#include "platform/midi/MidiBus.h"

#include "platform/foundation/Log.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace {

// ALSA names a port "client:port C:P"; the numbers change when a device is plugged in again, the name does not.
QString stableName(const std::string& portName) {
    // For example "Synth:Synth MIDI 1 20:0" is cut at its last space to "Synth:Synth MIDI 1",
    // because "20:0" holds a colon. A name whose last word has no colon stays whole.
    QString name = QString::fromStdString(portName);
    const int space = int(name.lastIndexOf(QLatin1Char(' ')));
    if (space > 0 && name.mid(space + 1).contains(QLatin1Char(':')))
        name.truncate(space);
    return name;
}

// One RtMidiIn, m_lister, lists the ports and also carries the virtual port; a port opened by name
// gets an RtMidiIn of its own. start() has to succeed first, since without m_lister nothing is
// listed or opened.
class AlsaMidiBusBackend final : public MidiBusBackend {
public:
    ~AlsaMidiBusBackend() override { stop(); }

    bool start(const QString& clientName, MessageHandler handler) override {
        m_clientName = clientName;
        m_handler = std::move(handler);
        try {
            // The error callback can only be installed once the object exists, so a failing
            // constructor is caught here.
            m_lister = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName.toStdString());
            m_lister->setErrorCallback(&AlsaMidiBusBackend::quietError, nullptr);
        } catch (const RtMidiError& error) {
            CVNLog(QStringLiteral("MIDI: the ALSA sequencer is not available (%1)")
                       .arg(QString::fromStdString(error.getMessage())));
            // A null m_lister is the mark of a failed start that the listing and opening methods
            // test.
            m_lister.reset();
            return false;
        }
        return true;
    }

    QStringList inputPortNames() override {
        QStringList names;
        if (!m_lister)
            return names;
        // RtMidi's names begin with the client's name: for a client "Show" whatever starts with
        // "Show:" is skipped, so the client does not connect to itself.
        const QString own = m_clientName + QLatin1Char(':');
        try {
            const unsigned count = m_lister->getPortCount();
            for (unsigned k = 0; k < count; ++k) {
                const QString name = stableName(m_lister->getPortName(k));
                // Ports that share a stable name are listed once; openPort() then takes the first
                // of them.
                if (!name.isEmpty() && !name.startsWith(own) && !names.contains(name))
                    names.append(name);
            }
        } catch (const RtMidiError&) {
        }
        return names;
    }

    bool openVirtualPort(const QString& name, uint8_t index) override {
        if (!m_lister)
            return false;
        try {
            auto& port = m_ports[index];
            port.index = index;
            port.backend = this;
            port.ownsInput = false;
            // The entry's address stays good while other ports come and go, because std::map does
            // not move its nodes.
            m_lister->setCallback(&AlsaMidiBusBackend::received, &port);
            // System exclusive, timing and active sensing messages are dropped inside RtMidi and
            // do not reach the handler.
            m_lister->ignoreTypes(true, true, true);
            m_lister->openVirtualPort(name.toStdString());
            return true;
        } catch (const RtMidiError& error) {
            CVNLogWarning(QStringLiteral("MIDI: could not open the virtual port (%1)")
                       .arg(QString::fromStdString(error.getMessage())));
            return false;
        }
    }

    // Looks the name up again on each call, because RtMidi's port numbers shift as devices come
    // and go. False also when no port has the name any more.
    bool openPort(const QString& name, uint8_t index) override {
        if (!m_lister)
            return false;
        try {
            const unsigned count = m_lister->getPortCount();
            for (unsigned k = 0; k < count; ++k) {
                if (stableName(m_lister->getPortName(k)) != name)
                    continue;
                auto& port = m_ports[index];
                // Index and backend are filled in before the callback is set, as the input thread
                // reads them through the entry's address.
                port.index = index;
                port.backend = this;
                port.ownsInput = true;
                port.input = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, m_clientName.toStdString());
                port.input->setErrorCallback(&AlsaMidiBusBackend::quietError, nullptr);
                port.input->setCallback(&AlsaMidiBusBackend::received, &port);
                port.input->ignoreTypes(true, true, true);
                // Opened last, so that the callback and the filter are in place before the first
                // message can arrive.
                port.input->openPort(k, (m_clientName + QStringLiteral(" In")).toStdString());
                return true;
            }
        } catch (const RtMidiError& error) {
            CVNLogWarning(QStringLiteral("MIDI: could not open \"%1\" (%2)")
                       .arg(name, QString::fromStdString(error.getMessage())));
            // Drops the half-made entry together with its input; erasing an index that has no
            // entry does nothing.
            m_ports.erase(index);
        }
        return false;
    }

    // Leaves the virtual port alone, since that one lives on m_lister, and ignores an index that
    // was not opened.
    void closePort(uint8_t index) override {
        auto it = m_ports.find(index);
        if (it == m_ports.end() || !it->second.ownsInput)
            return;
        m_ports.erase(it); // the input's destructor closes the port and ends its thread
    }

    void watchPorts(std::function<void()> changed) override {
        m_watcher = std::thread([this, changed = std::move(changed)] {
            std::unique_lock lock(m_watchMutex);
            // The names at the thread's start are the baseline; only a later difference calls the
            // function.
            QStringList last = inputPortNames();
            while (!m_stopping) {
                // ALSA announces port changes on its own system port; a short poll of the names is enough here.
                m_watchWake.wait_for(lock, std::chrono::seconds(1));
                if (m_stopping)
                    break;
                // Unlocked for the slow part, so that stop() can set its flag meanwhile; the loop
                // sees the flag once this round is over.
                lock.unlock();
                const QStringList now = inputPortNames();
                if (now != last) {
                    last = now;
                    changed();
                }
                lock.lock();
            }
        });
    }

    // The watcher is joined before the ports and the lister go, because it lists through m_lister
    // and its rescans open and close entries of m_ports. The caller must not hold a mutex the
    // watcher's function needs, or the join never returns. A second call finds nothing left to do.
    void stop() override {
        {
            std::lock_guard lock(m_watchMutex);
            m_stopping = true;
        }
        m_watchWake.notify_all();
        if (m_watcher.joinable())
            m_watcher.join();
        m_ports.clear();
        m_lister.reset();
    }

private:
    // Its address is the user data given to RtMidi, which is how the static callback finds the
    // backend and the index.
    struct Port {
        uint8_t index = 0;
        AlsaMidiBusBackend* backend = nullptr;
        bool ownsInput = false;
        std::unique_ptr<RtMidiIn> input;
    };

    // On RtMidi's input thread.
    static void received(double, std::vector<unsigned char>* message, void* user) {
        auto* port = static_cast<Port*>(user);
        // The handler gets a pointer into RtMidi's own vector, good only during the call.
        if (message && !message->empty() && port && port->backend->m_handler)
            port->backend->m_handler(port->index, message->data(), message->size());
    }
    static void quietError(RtMidiError::Type, const std::string& text, void*) {
        CVNLog(QStringLiteral("MIDI: %1").arg(QString::fromStdString(text)));
    }

    QString m_clientName;
    MessageHandler m_handler;
    std::unique_ptr<RtMidiIn> m_lister;
    // Keyed by the client's interface index, not by RtMidi's port number.
    std::map<uint8_t, Port> m_ports;
    std::thread m_watcher;
    // Guards m_stopping, so that a stop cannot slip in between the watcher's test of the flag and
    // its wait.
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_stopping = false;
};

} // namespace

std::shared_ptr<MidiBusBackend> makeAlsaMidiBusBackend() {
    return std::make_shared<AlsaMidiBusBackend>();
}
