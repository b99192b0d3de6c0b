#pragma once

#include "platform/foundation/Log.h"

#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the libFuzzer targets: quiet logging, input as bytes, and a hard stop for a broken invariant.
namespace fuzz {

inline void quietLogging() {
    platform::log::setEchoToStderr(false);
    platform::log::setFilePath(QStringLiteral("/dev/null"));
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Writes the input as the file at `path` (the readers of files take a path); false when it cannot be written.
inline bool writeFile(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// A reader accepted what its own writer made, or the other way round: that is a fault worth a crash report.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace fuzz

#define VELLORA_FUZZ_INIT                                                                                              \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                                               \
        fuzz::quietLogging();                                                                                          \
        return 0;                                                                                                      \
    }
