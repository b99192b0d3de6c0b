#pragma once

#include "equalizer/CVNDspFilter.h"
#include "platform/dsp/filters/ButterworthFilters.h"
#include "platform/dsp/filters/RbjFilters.h"

#include <initializer_list>
#include <utility>

// A wrapper over one design, made for one or two channels.
template <class Design> class CVNDspDesignFilter : public CVNDspFilter {
protected:
    std::unique_ptr<Filter> allocFilterWithNumberOfChannels(unsigned channels) override {
        if (channels != 1 && channels != 2)
            return nullptr;
        return std::make_unique<Design>(int(channels));
    }
    // Looks a kind up in a table of (kind, position) pairs.
    static int positionOf(int kind, std::initializer_list<std::pair<int, int>> table) {
        for (const auto& [k, position] : table) {
            if (k == kind)
                return position;
        }
        return -1;
    }
};

// Parametric: Butterworth band shelf (sample rate, order, centre, bandwidth Hz, gain).
class CVNDspParametricFilter : public CVNDspDesignFilter<platform::filters::ButterworthBandShelf> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// Low pass: Butterworth (sample rate, order, cutoff).
class CVNDsp2ndOrderButterworthLowPassFilter : public CVNDspDesignFilter<platform::filters::ButterworthLowPass> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// High pass: Butterworth (sample rate, order, cutoff).
class CVNDsp2ndOrderButterworthHighPassFilter : public CVNDspDesignFilter<platform::filters::ButterworthHighPass> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// Resonant low pass: cookbook low pass (sample rate, cutoff, Q); resonance maps onto Q 1/16 to 4.
class CVNDspResonantLowPassFilter : public CVNDspDesignFilter<platform::filters::RbjLowPass> {
protected:
    int paramsIndexForParameterType(int kind) const override;
    CVNRange paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const override;
};

// Resonant high pass: cookbook high pass (sample rate, cutoff, Q); resonance maps onto Q 1/16 to 4.
class CVNDspResonantHighPassFilter : public CVNDspDesignFilter<platform::filters::RbjHighPass> {
protected:
    int paramsIndexForParameterType(int kind) const override;
    CVNRange paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const override;
};

// Band stop: Butterworth (sample rate, order, centre, bandwidth Hz).
class CVNDspBandStopFilter : public CVNDspDesignFilter<platform::filters::ButterworthBandStop> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// Low shelf: Butterworth (sample rate, order, cutoff, gain).
class CVNDspLowShelfFilter : public CVNDspDesignFilter<platform::filters::ButterworthLowShelf> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// High shelf: Butterworth (sample rate, order, cutoff, gain).
class CVNDspHighShelfFilter : public CVNDspDesignFilter<platform::filters::ButterworthHighShelf> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// Resonant low shelf: cookbook low shelf (sample rate, cutoff, gain, slope); resonance maps onto the slope.
class CVNDspResonantLowShelfFilter : public CVNDspDesignFilter<platform::filters::RbjLowShelf> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};

// Resonant high shelf: cookbook high shelf (sample rate, cutoff, gain, slope); resonance maps onto the slope.
class CVNDspResonantHighShelfFilter : public CVNDspDesignFilter<platform::filters::RbjHighShelf> {
protected:
    int paramsIndexForParameterType(int kind) const override;
};
