#pragma once

// FFmpeg is opened when a file is first read or written, not when the process starts: its libraries bring about a
// hundred others with them (every codec, TLS, XML, SVG, hardware video), which a start-up that decodes nothing
// would otherwise wait for. The libraries are those of the major versions the program was built against, opened
// by their sonames; the functions the program calls are resolved from them once (FFmpegFunctions.h).

#include <QString>

#include <array>

namespace platform::ffmpeg {

// Loads the libraries, or waits for the load another thread is doing; true once they are loaded. On failure *why
// names the library and the reason, and every later call fails the same way (the load is tried once).
bool load(QString* why = nullptr);

// Why the libraries could not be loaded; empty while they load, are loaded or were not asked for yet.
QString loadError();

// Starts the load on a thread of its own (once; nothing when it is done or running), so that the first file
// opened need not wait for it. The first use waits for it if it is still running.
void loadInBackground();

namespace testing {

enum Library { kAvutil, kSwresample, kAvcodec, kAvformat, kLibraryCount };

// For tests: until the end of its scope the process's loader opens these sonames instead of its own, from
// scratch (a missing one makes the load fail as on a machine without it); then the earlier state comes back.
class ScopedLibraryNames {
public:
    explicit ScopedLibraryNames(const std::array<const char*, kLibraryCount>& sonames);
    ~ScopedLibraryNames();
    ScopedLibraryNames(const ScopedLibraryNames&) = delete;
    ScopedLibraryNames& operator=(const ScopedLibraryNames&) = delete;
};

// How many times the process's loader has tried to open the libraries.
int loadsTried();

// The sonames the loader opens outside a ScopedLibraryNames.
std::array<const char*, kLibraryCount> builtLibraryNames();

} // namespace testing

} // namespace platform::ffmpeg
