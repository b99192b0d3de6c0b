/*
 * Maps each parameter kind of the equalizer to the position that parameter has in a filter design,
 * and caps the Q of the two resonant pass filters. Position 0 is the sample rate in all of them.
 * The Butterworth designs take their order at position 1, so their frequency sits at 2, while the
 * cookbook designs have no order and take the frequency at 1. A wrong position would feed one
 * parameter's value into another.
 */
#include "equalizer/CVNDspFilters.h"

#include <algorithm>

namespace {

constexpr int kSampleRate = CVNEqualizerParameterSampleRate;
constexpr int kFrequency = CVNEqualizerParameterFrequency;
constexpr int kBandwidth = CVNEqualizerParameterBandwidth;
constexpr int kGain = CVNEqualizerParameterGain;
constexpr int kResonance = CVNEqualizerParameterResonance;

// The resonant pass designs are kept below Q 4, where their peak stays within 12 dB.
constexpr int kQIndex = 2;
constexpr double kHighestResonantPassQ = 4;

// Both resonant pass filters hand over the range the base class worked out, and only the Q
// position gets a new one. Its lower end is the design's own native value at 0 and its upper end
// is 4, so a design starting at 1/16 gives 0.0625 to 4. The min and max keep the range ordered
// even if a design started above 4.
CVNRange resonantPassRange(int index, const platform::filters::ParamInfo& info, CVNRange range) {
    if (index != kQIndex)
        return range;
    const double low = info.toNativeValue(0);
    return {std::min(low, kHighestResonantPassQ), std::max(low, kHighestResonantPassQ)};
}

} // namespace

int CVNDspParametricFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}, {kBandwidth, 3}, {kGain, 4}});
}

int CVNDsp2ndOrderButterworthLowPassFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}});
}

int CVNDsp2ndOrderButterworthHighPassFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}});
}

int CVNDspResonantLowPassFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 1}, {kResonance, kQIndex}});
}

CVNRange CVNDspResonantLowPassFilter::paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const {
    return resonantPassRange(index, info, CVNDspFilter::paramRangeForParamIndex(index, info));
}

int CVNDspResonantHighPassFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 1}, {kResonance, kQIndex}});
}

CVNRange CVNDspResonantHighPassFilter::paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const {
    return resonantPassRange(index, info, CVNDspFilter::paramRangeForParamIndex(index, info));
}

int CVNDspBandStopFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}, {kBandwidth, 3}});
}

int CVNDspLowShelfFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}, {kGain, 3}});
}

int CVNDspHighShelfFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 2}, {kGain, 3}});
}

int CVNDspResonantLowShelfFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 1}, {kGain, 2}, {kResonance, 3}});
}

int CVNDspResonantHighShelfFilter::paramsIndexForParameterType(int kind) const {
    return positionOf(kind, {{kSampleRate, 0}, {kFrequency, 1}, {kGain, 2}, {kResonance, 3}});
}
