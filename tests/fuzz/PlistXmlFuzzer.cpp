// XML property lists: read, written in both forms, read back.
#include "PlistRoundTrip.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    if (platform::plist::isBinary(input))
        return 0; // the binary target covers those
    fuzz::plistRoundTrip(input);
    return 0;
}
