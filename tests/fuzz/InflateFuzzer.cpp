// gzip and zlib inflation of outside data, with a small output bound so that bombs are refused quickly.
#include "FuzzSupport.h"
#include "utilities/CVNDataConversion.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Error error;
    const QByteArray out = CVNDataConversion::gzipInflateWithError(fuzz::bytes(data, size), &error, 4 << 20);
    if (out.size() > (4 << 20))
        fuzz::broken("inflation went past its bound");
    return 0;
}
