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

// Parameters: sample rate, order, cutoff.
class ButterworthLowPass : public Filter {
public:
    explicit ButterworthLowPass(int channels = 2);
    const char* name() const override { return "Butterworth Low Pass"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, order, cutoff.
class ButterworthHighPass : public Filter {
public:
    explicit ButterworthHighPass(int channels = 2);
    const char* name() const override { return "Butterworth High Pass"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, order, cutoff, gain in dB.
class ButterworthLowShelf : public Filter {
public:
    explicit ButterworthLowShelf(int channels = 2);
    const char* name() const override { return "Butterworth Low Shelf"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, order, cutoff, gain in dB.
class ButterworthHighShelf : public Filter {
public:
    explicit ButterworthHighShelf(int channels = 2);
    const char* name() const override { return "Butterworth High Shelf"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, order, centre frequency, bandwidth in Hz, gain in dB.
class ButterworthBandShelf : public Filter {
public:
    explicit ButterworthBandShelf(int channels = 2);
    const char* name() const override { return "Butterworth Band Shelf"; }

protected:
    Cascade design(const Params& p) const override;
};

// Parameters: sample rate, order, centre frequency, bandwidth in Hz.
class ButterworthBandStop : public Filter {
public:
    explicit ButterworthBandStop(int channels = 2);
    const char* name() const override { return "Butterworth Band Stop"; }

protected:
    Cascade design(const Params& p) const override;
};

namespace butterworth {
// The prewarped analog frequency of the bilinear transform s = 2 (z - 1) / (z + 1).
double warp(double frequency, double sampleRate);
// The analog band (centre and width) that the band designs use for a centre and a bandwidth in Hz.
struct AnalogBand {
    double centre;
    double width;
};
AnalogBand analogBand(double centre, double bandwidth, double sampleRate);
} // namespace butterworth

// The highest frequency a design is placed at, as a fraction of the sample rate.
constexpr double kHighestNormalizedFrequency = 0.4999;

} // namespace platform::filters
