#pragma once

#include "platform/dsp/filters/Biquad.h"
#include "platform/dsp/filters/ParamInfo.h"
#include "platform/dsp/filters/TripleBuffer.h"

#include <complex>
#include <vector>

namespace platform::filters {

// One filter design for one or two channels of 32-bit float samples.
//
// Parameters are set on one thread (the main thread) and the filter runs on another (the render thread).
// A parameter change designs the new coefficients at once and hands them over whole, without a lock; the next
// processed block glides from the old coefficients to the new ones, so changes do not click.
class Filter {
public:
    virtual ~Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    virtual const char* name() const = 0;
    int channelCount() const { return m_channelCount; }

    int paramCount() const { return int(m_paramInfo.size()); }
    // The description of parameter `index`, 0 <= index < paramCount().
    const ParamInfo& paramInfo(int index) const { return *m_paramInfo[index]; }
    // The position of a parameter, or -1 when the design has none.
    int paramIndex(ParamId id) const;
    Params defaultParams() const;

    // Main thread.
    const Params& params() const { return m_params; }
    // Stores the first paramCount() values, each clamped into its range, and redesigns.
    void setParams(const Params& params);
    void setParam(int index, double value);
    // The complex response of the current parameters at frequency / sample rate.
    std::complex<double> response(double normalizedFrequency) const { return m_design.response(normalizedFrequency); }
    const Cascade& cascade() const { return m_design; }

    // Render thread. Clears the processing state of every channel.
    void reset();
    // Filters `frames` samples in place on each of the first `count` channels (at most channelCount()); a null
    // channel pointer is skipped.
    void process(int frames, float* const* channels, int count);

    // Frames over which a coefficient change glides.
    static constexpr int kGlideFrames = 512;

protected:
    Filter(int channelCount, std::vector<const ParamInfo*> paramInfo);
    // Called by the subclass constructor once the design can run.
    void initialize();
    // The coefficients for a set of clamped parameters.
    virtual Cascade design(const Params& params) const = 0;

private:
    struct StageState {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    using ChannelState = std::array<StageState, kMaxStages>;

    void redesign();
    void flushDenormals(int stageCount);

    const int m_channelCount;
    const std::vector<const ParamInfo*> m_paramInfo;

    // Main thread.
    Params m_params{};
    Cascade m_design;

    TripleBuffer<Cascade> m_published;

    // Render thread.
    Cascade m_running;
    bool m_primed = false;
    std::array<ChannelState, kMaxChannels> m_state{};
};

// What makes a design: its name, its parameters in order and the function that turns clamped parameters into
// coefficients.
struct Design {
    const char* name;
    std::vector<const ParamInfo*> (*paramInfo)();
    Cascade (*design)(const Params& params);
};

// The filter of one design.
template <const Design& D> class DesignFilter final : public Filter {
public:
    explicit DesignFilter(int channels = 2) : Filter(channels, D.paramInfo()) { initialize(); }
    const char* name() const override { return D.name; }

protected:
    Cascade design(const Params& params) const override { return D.design(params); }
};

} // namespace platform::filters
