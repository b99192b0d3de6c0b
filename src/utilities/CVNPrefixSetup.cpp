// Compiled into each deliverable (the application and libCVNIMediaPlayer.so), so each carries its own
// load-time initializer.
#include "utilities/CVNPrefixSetup.h"

#include "platform/foundation/DispatchQueue.h"

#include <cstdio>

namespace {
// Taken at run time: the variable below may not be initialized yet when the loader runs the initializer.
const void* mainQueueKeyValue() { return reinterpret_cast<const void*>(&std::printf); }
} // namespace

extern "C" {
const void* const kCVNMainQueueSpecificKey = mainQueueKeyValue();

__attribute__((visibility("hidden"))) void CVNPrefixSetup(void) {
    const void* key = mainQueueKeyValue();
    auto main = platform::DispatchQueue::main();
    if (!main->getSpecific(key))
        main->setSpecific(key, const_cast<void*>(key));
}
}

__attribute__((constructor)) static void runPrefixSetupAtLoad() { CVNPrefixSetup(); }
