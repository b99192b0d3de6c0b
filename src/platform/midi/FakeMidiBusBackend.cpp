/*
 * Plays a sequencer in memory: plugging and unplugging change the list of names and make the
 * client rescan, and the rescan comes back here to open or close the ports. Sending passes bytes
 * to the handler that start() was given. Calls out to the client are made with the mutex released,
 * because they can lead back into these methods.
 */
#include "platform/midi/FakeMidiBusBackend.h"

bool FakeMidiBusBackend::start(const QString&, MessageHandler handler) {
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return false;
    m_handler = std::move(handler);
    return true;
}

QStringList FakeMidiBusBackend::inputPortNames() {
    std::lock_guard lock(m_mutex);
    return m_ports;
}

bool FakeMidiBusBackend::openVirtualPort(const QString& name, uint8_t index) {
    std::lock_guard lock(m_mutex);
    m_open[name] = index;
    return true;
}

bool FakeMidiBusBackend::openPort(const QString& name, uint8_t index) {
    std::lock_guard lock(m_mutex);
    if (!m_ports.contains(name))
        return false;
    m_open[name] = index;
    return true;
}

void FakeMidiBusBackend::closePort(uint8_t index) {
    std::lock_guard lock(m_mutex);
    // The map is keyed by name, so the index has to be searched for; an unknown one changes
    // nothing.
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->second == index) {
            m_open.erase(it);
            return;
        }
    }
}

void FakeMidiBusBackend::stop() {
    std::lock_guard lock(m_mutex);
    // The plugged names stay, so a later start finds the same ports.
    m_open.clear();
    m_handler = nullptr;
}

void FakeMidiBusBackend::plug(const QString& name) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_ports.contains(name))
            m_ports.append(name);
    }
    // Outside the lock: the rescan calls inputPortNames() and openPort(), which take the same
    // non-recursive mutex.
    MidiBusClient::rescan();
}

void FakeMidiBusBackend::unplug(const QString& name) {
    {
        std::lock_guard lock(m_mutex);
        m_ports.removeAll(name);
    }
    MidiBusClient::rescan();
}

bool FakeMidiBusBackend::send(const QString& portName, std::vector<uint8_t> bytes) {
    MessageHandler handler;
    uint8_t index = 0;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(portName);
        if (it == m_open.end() || !m_handler)
            return false;
        index = it->second;
        // A copy, so that the handler still exists if stop() clears the member during the call.
        handler = m_handler;
    }
    handler(index, bytes.data(), bytes.size());
    return true;
}

bool FakeMidiBusBackend::isOpen(const QString& portName) const {
    std::lock_guard lock(m_mutex);
    return m_open.count(portName) != 0;
}
