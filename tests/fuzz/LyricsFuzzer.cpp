// The lyrics side-file reader: the bytes as the content of a text, HTML or RTF document.
#include "FuzzSupport.h"
#include "store/CVNLyricsFile.h"

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (qint64(size) > CVNLyricsFile::kMaximumSize)
        return 0; // the reader refuses larger files before reading them
    const QString text = CVNLyricsFile::plainTextFromData(fuzz::bytes(data, size));
    if (text.size() > qsizetype(size) * 2 + 16)
        fuzz::broken("the plain text is longer than the document could hold");
    return 0;
}
