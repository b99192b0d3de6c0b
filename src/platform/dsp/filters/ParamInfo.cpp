/*
 * Maps design parameters between a 0 to 1 control position and native units, limits native values
 * to their range, and holds the shared descriptions that designs list by pointer.
 */
#include "platform/dsp/filters/ParamInfo.h"

#include "platform/dsp/filters/Biquad.h"

#include <algorithm>
#include <cmath>

namespace platform::filters {

// The control is neither limited nor rounded here: order at 0.5 gives 2.5, which clamp() turns
// into 3. A logarithmic scale needs a minimum above zero; frequency at 0.5 gives about 469.5, the
// geometric mean of 10 and 22040.
double ParamInfo::toNativeValue(double control) const {
    if (scale == ParamScale::Logarithmic)
        return minimum * std::pow(maximum / minimum, control);
    return minimum + control * (maximum - minimum);
}

double ParamInfo::toControlValue(double native) const {
    const double v = clamp(native);
    if (scale == ParamScale::Logarithmic)
        return std::log(v / minimum) / std::log(maximum / minimum);
    return (v - minimum) / (maximum - minimum);
}

double ParamInfo::clamp(double native) const {
    // Tested first because NaN compares false with both bounds and would come out of std::clamp
    // unchanged.
    if (std::isnan(native))
        return defaultValue;
    const double v = std::clamp(native, minimum, maximum);
    return integral ? std::round(v) : v;
}

namespace params {

const ParamInfo& sampleRate() {
    // Built on the first call and kept at one address until exit, so the pointers a Filter stores
    // stay valid.
    static const ParamInfo info{ParamId::SampleRate, "Sample Rate", 11025, 192000, 44100, ParamScale::Linear, false};
    return info;
}

const ParamInfo& order() {
    static const ParamInfo info{ParamId::Order, "Order", 1, kMaxOrder, 2, ParamScale::Linear, true};
    return info;
}

const ParamInfo& frequency() {
    static const ParamInfo info{ParamId::Frequency, "Frequency", 10, 22040, 1000, ParamScale::Logarithmic, false};
    return info;
}

const ParamInfo& bandwidth() {
    static const ParamInfo info{ParamId::Bandwidth, "Bandwidth", 10, 22040, 1000, ParamScale::Logarithmic, false};
    return info;
}

const ParamInfo& gain() {
    static const ParamInfo info{ParamId::Gain, "Gain", -96, 24, 0, ParamScale::Linear, false};
    return info;
}

const ParamInfo& q() {
    static const ParamInfo info{ParamId::Q, "Q", 1.0 / 16, 16, M_SQRT1_2, ParamScale::Logarithmic, false};
    return info;
}

const ParamInfo& slope() {
    static const ParamInfo info{ParamId::Slope, "Shelf Slope", 0.25, 4, 1, ParamScale::Logarithmic, false};
    return info;
}

} // namespace params

} // namespace platform::filters
