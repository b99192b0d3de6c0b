#pragma once

// A MIDI service on the fake transport, with the user defaults in a temporary file.

#include "midi/VelloraMidiController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/FakeMidiBusBackend.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vtest::midi {

inline const QString kKeyboard = QStringLiteral("Keyboard MIDI 1");

// Points the shared defaults at a fresh file and the transport at a fake with one keyboard plugged in.
struct MidiEnvironment {
    QTemporaryDir dir;
    QString previousDefaults;
    std::shared_ptr<FakeMidiBusBackend> bus = std::make_shared<FakeMidiBusBackend>();

    MidiEnvironment() {
        previousDefaults = platform::UserDefaults::standard().filePath();
        platform::UserDefaults::standard().setFilePath(dir.filePath(QStringLiteral("defaults.ini")));
        MidiBusClient::reset();
        MidiBusClient::setBackend(bus);
        bus->plug(kKeyboard);
    }
    ~MidiEnvironment() {
        MidiBusClient::reset();
        MidiBusClient::setBackend(nullptr);
        platform::DispatchQueue::drainMainQueue();
        platform::UserDefaults::standard().setFilePath(previousDefaults);
    }

    // A service switched on (the first set-up ran) on the given channel.
    VelloraMidiController::Ptr makeRunning(uint16_t channel = 1) {
        auto service = std::make_shared<VelloraMidiController>();
        service->init();
        service->setEnabled(true);
        settle();
        service->setMidiChannel(channel);
        return service;
    }
    static void settle() {
        platform::DispatchQueue::drainMainQueue();
        vtest::runMainLoopFor(std::chrono::milliseconds(2));
        platform::DispatchQueue::drainMainQueue();
    }
    // Sends the bytes from the keyboard and lets the main queue run what they asked for.
    void send(std::vector<uint8_t> bytes) {
        bus->send(kKeyboard, std::move(bytes));
        settle();
    }
    void noteOn(uint8_t note, uint8_t velocity, uint8_t channel = 1) {
        send({uint8_t(0x90 | (channel - 1)), note, velocity});
    }
    void controlChange(uint8_t controller, uint8_t value, uint8_t channel = 1) {
        send({uint8_t(0xB0 | (channel - 1)), controller, value});
    }
};

inline VelloraMIDICommand::Ptr commandWithDefault(VelloraMidiController& service, uint16_t defaultController) {
    for (const auto& c : service.midiCommands())
        if (c->defaultController() == defaultController)
            return c;
    return nullptr;
}

} // namespace vtest::midi
