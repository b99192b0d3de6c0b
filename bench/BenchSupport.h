#pragma once

#include <cstdlib>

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

} // namespace vbench
