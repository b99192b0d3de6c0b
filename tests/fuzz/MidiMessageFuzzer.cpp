// A message as the ALSA sequencer backend hands it to the transport (RtMidi's decoding of a sequencer event: any
// length, system exclusive included), through the transport's identification, interface and channel filters to a
// delegate that reads it as the MIDI service does. The bytes are a list of messages, each a length byte and then
// that many bytes.
#include "FuzzSupport.h"
#include "platform/midi/FakeMidiBusBackend.h"
#include "platform/midi/MidiBus.h"

#include <vector>

namespace {

struct Reader : MidiBusClientDelegate {
    unsigned sum = 0;
    void receivedMidiBusClientEvent(const midibus_midi_event& event) override {
        if (!event.msg || event.length == 0)
            fuzz::broken("an empty message delivered");
        const midibus_midi_identity& id = event.identity;
        if (id.type == MidiBusTypeUnknown)
            fuzz::broken("a message of no known type delivered");
        if ((event.msg[0] < 0xF0) != (id.channel >= 1 && id.channel <= 16))
            fuzz::broken("a channel that does not match the status byte");
        // What the service reads: every byte of a message of its type's length.
        if (event.length == id.length)
            for (size_t k = 0; k < event.length; ++k)
                sum += event.msg[k];
    }
    void handleMidiBusClientNotification(uint8_t) override {}
};

Reader& reader() {
    static Reader r;
    return r;
}

const QString kKeyboard = QStringLiteral("Keyboard");

std::shared_ptr<FakeMidiBusBackend> startTransport() {
    auto bus = std::make_shared<FakeMidiBusBackend>();
    bus->plug(kKeyboard);
    MidiBusClient::setBackend(bus);
    MidiBusClient::startWithApp(QStringLiteral("Fuzz"), &reader());
    MidiBusClient::enableMidiBusInterface(MidiBusClient::interfaces().front().index, true);
    return bus;
}

} // namespace

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<FakeMidiBusBackend> bus = startTransport();
    if (size == 0)
        return 0;
    MidiBusClient::setMidiBusChannels(uint16_t(data[0] | (data[0] << 8)));
    size_t at = 1;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        // A copy of exactly the message's size, so that any read past it is caught.
        bus->send(kKeyboard, std::vector<uint8_t>(data + at, data + at + length));
        at += length;
    }
    return 0;
}
