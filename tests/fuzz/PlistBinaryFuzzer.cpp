// Binary property lists: read, written in both forms, read back.
#include "PlistRoundTrip.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input is taken as binary, so mutations of the header keep reaching the binary reader.
    QByteArray input = fuzz::bytes(data, size);
    if (!platform::plist::isBinary(input))
        input.prepend("bplist00");
    fuzz::plistRoundTrip(input);
    return 0;
}
