#include "app/QuietStartup.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace QuietStartup {

namespace {
void ignoreMessage(const char*) {}
} // namespace

void silenceAudioServers() {
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 0);
    // The JACK library comes in with the device layer; its messages go nowhere.
    using Setter = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto setter = reinterpret_cast<Setter>(::dlsym(RTLD_DEFAULT, name)))
            setter(&ignoreMessage);
}

} // namespace QuietStartup
