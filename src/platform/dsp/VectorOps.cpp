/*
 * Elementwise float loops over caller-owned buffers; the calls share no state, and a count of zero
 * touches no memory.
 */
#include "platform/dsp/VectorOps.h"

#include <cmath>
#include <cstring>

namespace platform::dsp {

void clip(const float* in, float low, float high, float* out, size_t n) {
    // NaN fails both comparisons and passes through unchanged. Should low exceed high, an input
    // under low still gives low.
    for (size_t k = 0; k < n; ++k) {
        const float v = in[k];
        out[k] = v < low ? low : (v > high ? high : v);
    }
}

// Each value comes from its index, not from the previous output, so rounding errors don't build up
// along the buffer.
void ramp(float start, float step, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = start + float(k) * step;
}

void multiply(const float* a, const float* b, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = a[k] * b[k];
}

void scale(const float* a, float s, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = a[k] * s;
}

void multiplyAdd(const float* a, float s, const float* b, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = a[k] * s + b[k];
}

void sine(const float* in, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = std::sin(in[k]);
}

void add(const float* a, const float* b, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = a[k] + b[k];
}

void fill(float v, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k)
        out[k] = v;
}

void copy(const float* in, float* out, size_t n) {
    // memmove allows partly overlapping ranges, which memcpy would not.
    if (in != out && n)
        std::memmove(out, in, n * sizeof(float));
}

} // namespace platform::dsp
