// Compiled into each deliverable (the application and libCVNIMediaPlayer.so), so each carries its own
// load-time initializer.
#include "utilities/CVNPrefixSetup.h"

#include "platform/foundation/DispatchQueue.h"

#include <cstdio>

namespace {
// The key's value, for the initializer below that runs at load.
const void* mainQueueKeyValue() { return reinterpret_cast<const void*>(&std::printf); }
} // namespace

extern "C" {
// Initialized by the compiler, not at load: the program and the library both export the key, so a library's
// load-time write would land on the program's copy, which the loader has already made read-only.
const void* const kCVNMainQueueSpecificKey = reinterpret_cast<const void*>(&std::printf);

__attribute__((visibility("hidden"))) void CVNPrefixSetup(void) {
    const void* key = mainQueueKeyValue();
    auto main = platform::DispatchQueue::main();
    if (!main->getSpecific(key))
        main->setSpecific(key, const_cast<void*>(key));
}
}

__attribute__((constructor)) static void runPrefixSetupAtLoad() { CVNPrefixSetup(); }
