/*
 * Evaluates and checks second-order sections, singly or as a chain whose responses multiply and
 * whose stability needs every active stage stable.
 */
#include "platform/dsp/filters/Biquad.h"

#include <cmath>

namespace platform::filters {

std::complex<double> Biquad::responseAt(std::complex<double> z) const {
    const std::complex<double> zi = 1.0 / z;
    const std::complex<double> zi2 = zi * zi;
    return (b0 + b1 * zi + b2 * zi2) / (1.0 + a1 * zi + a2 * zi2);
}

std::complex<double> Biquad::response(double normalizedFrequency) const {
    return responseAt(std::polar(1.0, 2 * M_PI * normalizedFrequency));
}

bool Biquad::isStable() const {
    // The triangle below tests only a1 and a2, so a NaN or infinite b would slip past it. For
    // example, a1 = -1.8 and a2 = 0.81 pass, since 1.8 < 1.81.
    for (double c : {b0, b1, b2, a1, a2}) {
        if (!std::isfinite(c))
            return false;
    }
    // The stability triangle of 1 + a1 z^-1 + a2 z^-2.
    return std::fabs(a2) < 1 && std::fabs(a1) < 1 + a2;
}

std::complex<double> Cascade::response(double normalizedFrequency) const {
    std::complex<double> h = 1;
    for (int i = 0; i < stageCount; ++i)
        h *= stages[i].response(normalizedFrequency);
    return h;
}

bool Cascade::isStable() const {
    // With no stages this returns true, and response() gives 1.
    for (int i = 0; i < stageCount; ++i) {
        if (!stages[i].isStable())
            return false;
    }
    return true;
}

} // namespace platform::filters
