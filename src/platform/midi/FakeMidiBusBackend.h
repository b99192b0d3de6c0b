#pragma once

#include "platform/midi/MidiBus.h"

#include <map>

// Ports that tests plug in, unplug and send messages from. send() runs the transport's receiving path on the
// calling thread, as the sequencer's input thread would.
class FakeMidiBusBackend final : public MidiBusBackend {
public:
    bool start(const QString& clientName, MessageHandler handler) override;
    QStringList inputPortNames() override;
    bool openVirtualPort(const QString& name, uint8_t index) override;
    bool openPort(const QString& name, uint8_t index) override;
    void closePort(uint8_t index) override;
    void watchPorts(std::function<void()>) override {}
    void stop() override;

    // A sequencer is there (start succeeds); true by default.
    void setAvailable(bool available) { m_available = available; }
    // Plugging and unplugging rescan the client as the sequencer's announcement would.
    void plug(const QString& name);
    void unplug(const QString& name);
    // Sends the bytes from the named port (or the own virtual port when the name is the client's); false when
    // that port is not open.
    bool send(const QString& portName, std::vector<uint8_t> bytes);
    bool isOpen(const QString& portName) const;

private:
    mutable std::mutex m_mutex;
    bool m_available = true;
    MessageHandler m_handler;
    QStringList m_ports;
    std::map<QString, uint8_t> m_open; // name → index
};
