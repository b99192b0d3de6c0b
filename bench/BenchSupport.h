#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Every benchmark also runs in the test run as a smoke test: with VELLORA_BENCH_SMOKE set it takes its whole course
// at a small size, in seconds, so that a benchmark that stops building or running shows at once. Its figures then
// mean nothing.
namespace vbench {

inline bool smoke() {
    const char* value = std::getenv("VELLORA_BENCH_SMOKE");
    return value && *value && *value != '0';
}

// The measured size, or the smoke run's.
template <typename T> T size(T measured, T smokeSize) {
    return smoke() ? smokeSize : measured;
}

// A field of this process's /proc status in KiB ("VmRSS:", "VmHWM:" for the peak), 0 when absent.
inline long long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field)));
    }
    return 0;
}

} // namespace vbench
