#pragma once

#include "equalizer/CVNDspFilter.h"
#include "platform/dsp/filters/ButterworthFilters.h"
#include "platform/dsp/filters/RbjFilters.h"

#include <algorithm>
#include <array>

// For each parameter kind, the design position it goes to, or -1.
using CVNDspParameterPositions = std::array<int, CVNEqualizerParameterCount>;

// A wrapper over one design, made for one or two channels, with its kinds at the given positions.
template <class Design, const CVNDspParameterPositions& Positions> class CVNDspDesignFilter : public CVNDspFilter {
protected:
    std::unique_ptr<Filter> allocFilterWithNumberOfChannels(unsigned channels) override {
        if (channels != 1 && channels != 2)
            return nullptr;
        return std::make_unique<Design>(int(channels));
    }
    int paramsIndexForParameterType(int kind) const override {
        return kind >= 0 && kind < CVNEqualizerParameterCount ? Positions[kind] : -1;
    }
};

// Positions by kind:                                       bypass . frequency bandwidth octaves Q gain resonance rate
inline constexpr CVNDspParameterPositions kCVNDspBandShelfPositions{-1, -1, 2, 3, -1, -1, 4, -1, 0};
inline constexpr CVNDspParameterPositions kCVNDspBandStopPositions{-1, -1, 2, 3, -1, -1, -1, -1, 0};
inline constexpr CVNDspParameterPositions kCVNDspPassPositions{-1, -1, 2, -1, -1, -1, -1, -1, 0};
inline constexpr CVNDspParameterPositions kCVNDspShelfPositions{-1, -1, 2, -1, -1, -1, 3, -1, 0};
inline constexpr CVNDspParameterPositions kCVNDspResonantPassPositions{-1, -1, 1, -1, -1, -1, -1, 2, 0};
inline constexpr CVNDspParameterPositions kCVNDspResonantShelfPositions{-1, -1, 1, -1, -1, -1, 2, 3, 0};

// The cookbook pass designs, whose Q the resonance reaches only up to 4 (a 12 dB peak).
template <class Design>
class CVNDspResonantPassFilter : public CVNDspDesignFilter<Design, kCVNDspResonantPassPositions> {
protected:
    CVNRange paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const override {
        const CVNRange range = CVNDspFilter::paramRangeForParamIndex(index, info);
        if (index != kCVNDspResonantPassPositions[CVNEqualizerParameterResonance])
            return range;
        const double low = info.toNativeValue(0), high = 4;
        return {std::min(low, high), std::max(low, high)};
    }
};

// Parametric: Butterworth band shelf (sample rate, order, centre, bandwidth Hz, gain).
class CVNDspParametricFilter
    : public CVNDspDesignFilter<platform::filters::ButterworthBandShelf, kCVNDspBandShelfPositions> {};

// Low pass and high pass: Butterworth (sample rate, order, cutoff).
class CVNDsp2ndOrderButterworthLowPassFilter
    : public CVNDspDesignFilter<platform::filters::ButterworthLowPass, kCVNDspPassPositions> {};
class CVNDsp2ndOrderButterworthHighPassFilter
    : public CVNDspDesignFilter<platform::filters::ButterworthHighPass, kCVNDspPassPositions> {};

// Resonant low pass and high pass: cookbook (sample rate, cutoff, Q); resonance maps onto Q 1/16 to 4.
class CVNDspResonantLowPassFilter : public CVNDspResonantPassFilter<platform::filters::RbjLowPass> {};
class CVNDspResonantHighPassFilter : public CVNDspResonantPassFilter<platform::filters::RbjHighPass> {};

// Band stop: Butterworth (sample rate, order, centre, bandwidth Hz).
class CVNDspBandStopFilter
    : public CVNDspDesignFilter<platform::filters::ButterworthBandStop, kCVNDspBandStopPositions> {};

// Low shelf and high shelf: Butterworth (sample rate, order, cutoff, gain).
class CVNDspLowShelfFilter : public CVNDspDesignFilter<platform::filters::ButterworthLowShelf, kCVNDspShelfPositions> {
};
class CVNDspHighShelfFilter
    : public CVNDspDesignFilter<platform::filters::ButterworthHighShelf, kCVNDspShelfPositions> {};

// Resonant low shelf and high shelf: cookbook (sample rate, cutoff, gain, slope); resonance maps onto the slope.
class CVNDspResonantLowShelfFilter
    : public CVNDspDesignFilter<platform::filters::RbjLowShelf, kCVNDspResonantShelfPositions> {};
class CVNDspResonantHighShelfFilter
    : public CVNDspDesignFilter<platform::filters::RbjHighShelf, kCVNDspResonantShelfPositions> {};
