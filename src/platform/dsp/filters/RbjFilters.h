#pragma once

#include "platform/dsp/filters/Filter.h"

namespace platform::filters {

// Single biquads after the widely published Audio EQ Cookbook formulas (bilinear transforms of the analog
// second-order sections, prewarped at the cutoff).

// Parameters: sample rate, cutoff, Q. The gain at the cutoff is Q.
class RbjLowPass : public Filter {
public:
    explicit RbjLowPass(int channels = 2);
    const char* name() const override { return "RBJ Low Pass"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, cutoff, Q.
class RbjHighPass : public Filter {
public:
    explicit RbjHighPass(int channels = 2);
    const char* name() const override { return "RBJ High Pass"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, cutoff, gain in dB, shelf slope. Half the gain (in dB) at the cutoff.
class RbjLowShelf : public Filter {
public:
    explicit RbjLowShelf(int channels = 2);
    const char* name() const override { return "RBJ Low Shelf"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, cutoff, gain in dB, shelf slope.
class RbjHighShelf : public Filter {
public:
    explicit RbjHighShelf(int channels = 2);
    const char* name() const override { return "RBJ High Shelf"; }

protected:
    Cascade design(const Params& p) const override;
};

namespace rbj {
// 1/Q of a shelf with gain A = 10^(dB/40) and slope S. Slopes steeper than the gain allows would take the
// square root of a negative number; the result is held at 1/16 (Q 16, the steepest the designs take).
double shelfInverseQ(double a, double slope);
} // namespace rbj

} // namespace platform::filters
