#pragma once

#include "platform/dsp/filters/Filter.h"

namespace platform::filters {

// Butterworth designs: the analog Butterworth prototype of the given order, moved to its frequency (or band)
// by the low-pass, high-pass, band-pass or band-stop transform at prewarped frequencies, then taken to the
// digital domain by the bilinear transform.
//
// Shelves put the prototype's zeros on a Butterworth circle too: the gain is reached at the far end of the
// shelf and half of it (in dB) at the cutoff, or at the band edges of a band shelf. Band designs take a
// centre frequency, where a band shelf has its full gain and a band stop its null, and a bandwidth in Hz.
namespace butterworth {
extern const Design lowPass;   // sample rate, order, cutoff
extern const Design highPass;  // sample rate, order, cutoff
extern const Design lowShelf;  // sample rate, order, cutoff, gain in dB
extern const Design highShelf; // sample rate, order, cutoff, gain in dB
extern const Design bandShelf; // sample rate, order, centre, bandwidth in Hz, gain in dB
extern const Design bandStop;  // sample rate, order, centre, bandwidth in Hz

// The prewarped analog frequency of the bilinear transform s = 2 (z - 1) / (z + 1).
double warp(double frequency, double sampleRate);
// The analog band (centre and width) that the band designs use for a centre and a bandwidth in Hz.
struct AnalogBand {
    double centre;
    double width;
};
AnalogBand analogBand(double centre, double bandwidth, double sampleRate);
} // namespace butterworth

using ButterworthLowPass = DesignFilter<butterworth::lowPass>;
using ButterworthHighPass = DesignFilter<butterworth::highPass>;
using ButterworthLowShelf = DesignFilter<butterworth::lowShelf>;
using ButterworthHighShelf = DesignFilter<butterworth::highShelf>;
using ButterworthBandShelf = DesignFilter<butterworth::bandShelf>;
using ButterworthBandStop = DesignFilter<butterworth::bandStop>;

// The highest frequency a design is placed at, as a fraction of the sample rate.
constexpr double kHighestNormalizedFrequency = 0.4999;

} // namespace platform::filters
