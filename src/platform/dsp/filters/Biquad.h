#pragma once

#include <array>
#include <complex>

namespace platform::filters {

// The highest Butterworth order the designs take; band designs double it, so a design has at most this many
// second-order stages.
constexpr int kMaxOrder = 4;
constexpr int kMaxStages = kMaxOrder;
constexpr int kMaxChannels = 2;

// One second-order section, normalized so that a0 = 1:
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Biquad identity() { return {}; }
    // The response at z = e^(j 2 pi f), f = frequency / sample rate.
    std::complex<double> response(double normalizedFrequency) const;
    std::complex<double> responseAt(std::complex<double> z) const;
    // Poles strictly inside the unit circle and every coefficient finite.
    bool isStable() const;
    bool operator==(const Biquad&) const = default;
};

// The stages of one design, run in order. Stages from stageCount on are identities.
struct Cascade {
    int stageCount = 0;
    std::array<Biquad, kMaxStages> stages{};

    std::complex<double> response(double normalizedFrequency) const;
    bool isStable() const;
    bool operator==(const Cascade&) const = default;
};

} // namespace platform::filters
