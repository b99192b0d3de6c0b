#pragma once

#include "equalizer/CVNDspFilterParent.h"
#include "equalizer/CVNEqualizerTypes.h"
#include "model/CVNRange.h"
#include "platform/audio/AudioBufferList.h"
#include "platform/dsp/filters/Filter.h"
#include "platform/foundation/Object.h"

#include <QString>
#include <array>
#include <complex>
#include <cstdint>
#include <memory>

// The digital filter of one live equalizer filter: maps the parent's parameters onto one filter design,
// clamps them to the design's ranges, pushes them to the design and evaluates its response. Everything but
// the two render functions below runs on the main thread.
class CVNDspFilter : public platform::Object {
public:
    using Filter = platform::filters::Filter;
    using ParentPtr = std::weak_ptr<CVNDspFilterParent>;

    // A new wrapper of the type's class set up with the parent; null for Band Pass, no type and unknown types.
    static std::shared_ptr<CVNDspFilter> dspFilterForType(int type, const ParentPtr& parent);
    // A new wrapper of class T set up with the parent (or none).
    template <class T> static std::shared_ptr<T> create(const ParentPtr& parent = {}) {
        auto filter = std::make_shared<T>();
        filter->setupWithParent(parent);
        return filter;
    }

    // Use create() or dspFilterForType(): setup calls overridden operations, which a constructor cannot.
    CVNDspFilter();
    ~CVNDspFilter() override;

    void setupWithParent(const ParentPtr& parent);
    void setParent(const ParentPtr& parent);
    std::shared_ptr<CVNDspFilterParent> parent() const { return m_parent.lock(); }

    // Pushes the parent's current parameters to the design.
    void parametersChanged();
    // The design's response in dB at a frequency in Hz; 0 without a design.
    double frequencyResponse(double frequency);

    // The parent's values as the design receives them, clamped.
    double frequency();
    double bandwidth();
    double octaves();
    double gain();
    double resonance();
    double sampleRate();

    // The design instance; null in the base class.
    Filter* filter() const { return m_filter.get(); }
    CVNRange parameterRange(int kind) const;
    static QString parameterName(int kind);

protected:
    virtual void setup() {}
    virtual std::unique_ptr<Filter> allocFilterWithNumberOfChannels(unsigned channels);
    // The design's parameter position of a kind, or -1.
    virtual int paramsIndexForParameterType(int kind) const;
    void getParameterRanges();
    virtual CVNRange paramRangeForParamIndex(int index, platform::filters::ParamInfo info) const;
    void setFilterParameterRange(int kind, CVNRange range);
    double clamp(int kind, double value) const;
    double clampCheck(int kind, double value);
    double scaleParameter(int kind, double value, CVNRange range) const;
    virtual void updateParametersInFilter(Filter& filter);
    virtual double gainFromResponse(std::complex<double> response) const;

private:
    double parentValue(int kind) const;
    double reading(int kind);

    std::unique_ptr<Filter> m_filter;
    ParentPtr m_parent;
    std::array<uint8_t, CVNEqualizerParameterCount> m_parameterSet{};
    std::array<double, CVNEqualizerParameterCount> m_parameterValue{};
    std::array<double, CVNEqualizerParameterCount> m_clampedParameterValue{};
    std::array<CVNRange, CVNEqualizerParameterCount> m_parameterRange{};
    std::array<double, CVNEqualizerParameterCount> m_parameterRangeLength{};
};

// Render thread: no locks, no allocation, no messages.
// Clears the design's processing state.
void DspFilterResetState(CVNDspFilter* filter);
// Filters the first two buffers of the list in place (32-bit float, one channel per buffer); a list with one
// buffer has only that channel filtered. No buffer is run past the size it declares.
void DspFilterProcessBuffers(CVNDspFilter* filter, platform::AudioBufferList* bufferList, uint32_t frames);
