// The raw MIDI byte stream reader: the bytes as what a device node or pipe delivers, fed in pieces of the sizes
// the reads bring. Every message it assembles is whole: one status byte, then data bytes, as many as its type has.
#include "FuzzSupport.h"
#include "platform/midi/MidiBus.h"
#include "platform/midi/RawMidiParser.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RawMidiParser parser;
    const auto check = [](const uint8_t* bytes, size_t length) {
        if (length < 1 || length > 3)
            fuzz::broken("a message of no MIDI length");
        if (!(bytes[0] & 0x80))
            fuzz::broken("a message that does not start with a status byte");
        for (size_t k = 1; k < length; ++k)
            if (bytes[k] & 0x80)
                fuzz::broken("a status byte among a message's data");
        const midibus_midi_identity identity = midiBusIdentify(bytes, length);
        if (identity.type != MidiBusTypeUnknown && identity.length != length)
            fuzz::broken("a message shorter or longer than its type");
    };
    // The first byte chooses the read size, so that messages split across reads are tried too.
    const size_t piece = size > 0 ? size_t(data[0] % 16) + 1 : 1;
    for (size_t at = size > 0 ? 1 : 0; at < size; at += piece)
        parser.push(data + at, std::min(piece, size - at), check);
    return 0;
}
