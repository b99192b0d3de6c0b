#pragma once

#include <cstddef>

// Vector operations on sample buffers; plain loops that the compiler vectorizes. Safe on real-time
// threads: no allocation, no locks. Input and output may be the same buffer.
namespace platform::dsp {

// out[k] = clamp(in[k], low, high)
void clip(const float* in, float low, float high, float* out, size_t n);
// out[k] = start + k * step
void ramp(float start, float step, float* out, size_t n);
// out[k] = a[k] * b[k]
void multiply(const float* a, const float* b, float* out, size_t n);
// out[k] = a[k] * s
void scale(const float* a, float s, float* out, size_t n);
// out[k] = a[k] * s + b[k]
void multiplyAdd(const float* a, float s, const float* b, float* out, size_t n);
// out[k] = sin(in[k])
void sine(const float* in, float* out, size_t n);
// out[k] = a[k] + b[k]
void add(const float* a, const float* b, float* out, size_t n);
// out[k] = v
void fill(float v, float* out, size_t n);
void copy(const float* in, float* out, size_t n);

} // namespace platform::dsp
