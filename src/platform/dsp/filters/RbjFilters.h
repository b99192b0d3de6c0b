#pragma once

#include "platform/dsp/filters/Filter.h"

namespace platform::filters {

// Single biquads after the widely published Audio EQ Cookbook formulas (bilinear transforms of the analog
// second-order sections, prewarped at the cutoff).
namespace rbj {
extern const Design lowPass;   // sample rate, cutoff, Q; the gain at the cutoff is Q
extern const Design highPass;  // sample rate, cutoff, Q
extern const Design lowShelf;  // sample rate, cutoff, gain in dB, shelf slope; half the gain at the cutoff
extern const Design highShelf; // sample rate, cutoff, gain in dB, shelf slope

// 1/Q of a shelf with gain A = 10^(dB/40) and slope S. Slopes steeper than the gain allows would take the
// square root of a negative number; the result is held at 1/16 (Q 16, the steepest the designs take).
double shelfInverseQ(double a, double slope);
} // namespace rbj

using RbjLowPass = DesignFilter<rbj::lowPass>;
using RbjHighPass = DesignFilter<rbj::highPass>;
using RbjLowShelf = DesignFilter<rbj::lowShelf>;
using RbjHighShelf = DesignFilter<rbj::highShelf>;

} // namespace platform::filters
