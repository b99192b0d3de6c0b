#pragma once

#include <array>

namespace platform::filters {

// A design's whole parameter set; a design reads only its first paramCount() entries.
using Params = std::array<double, 8>;

enum class ParamId { SampleRate, Order, Frequency, Bandwidth, Gain, Q, Slope };

enum class ParamScale {
    Linear,     // native = min + control * (max - min)
    Logarithmic // native = min * (max / min)^control
};

// Description of one design parameter. Controls run from 0 to 1; their native values at 0 and 1 are the
// parameter's range.
struct ParamInfo {
    ParamId id;
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    ParamScale scale;
    bool integral;

    double toNativeValue(double control) const;
    double toControlValue(double native) const;
    // The value inside the range (rounded for integral parameters); NaN gives the default.
    double clamp(double native) const;
};

namespace params {
// The descriptions the designs share.
const ParamInfo& sampleRate();
const ParamInfo& order();
const ParamInfo& frequency();
const ParamInfo& bandwidth();
const ParamInfo& gain();
const ParamInfo& q();
const ParamInfo& slope();
} // namespace params

} // namespace platform::filters
