/*
 * Connects an equalizer filter's settings to the filter design that computes the sound. Setting a
 * parent creates the design if there is none, learns the range of each parameter it accepts and
 * pushes the current values. Each value is read fresh from the parent, with resonance rescaled,
 * and clamped to the design's range before it is passed on or returned. The response graph and the
 * two render functions work on that same design. Without a design, pushing, graphing and rendering
 * do nothing or give 0.
 */
#include "equalizer/CVNDspFilter.h"

#include "equalizer/CVNDspFilters.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace {

// The live filter's resonance runs over this range; the designs take it mapped onto their own.
constexpr CVNRange kParentResonanceRange{0.05, 5};

// The response graph's floor: an exact null would otherwise give minus infinity.
constexpr double kSmallestMagnitude = 1e-15;

} // namespace

CVNDspFilter::CVNDspFilter() = default;

CVNDspFilter::~CVNDspFilter() = default;

std::shared_ptr<CVNDspFilter> CVNDspFilter::dspFilterForType(int type, const ParentPtr& parent) {
    switch (type) {
    case CVNEqualizerFilterTypeParametric:
        return create<CVNDspParametricFilter>(parent);
    case CVNEqualizerFilterTypeLowPass:
        return create<CVNDsp2ndOrderButterworthLowPassFilter>(parent);
    case CVNEqualizerFilterTypeHighPass:
        return create<CVNDsp2ndOrderButterworthHighPassFilter>(parent);
    case CVNEqualizerFilterTypeResonantLowPass:
        return create<CVNDspResonantLowPassFilter>(parent);
    case CVNEqualizerFilterTypeResonantHighPass:
        return create<CVNDspResonantHighPassFilter>(parent);
    case CVNEqualizerFilterTypeBandStop:
        return create<CVNDspBandStopFilter>(parent);
    case CVNEqualizerFilterTypeLowShelf:
        return create<CVNDspLowShelfFilter>(parent);
    case CVNEqualizerFilterTypeHighShelf:
        return create<CVNDspHighShelfFilter>(parent);
    case CVNEqualizerFilterTypeResonantLowShelf:
        return create<CVNDspResonantLowShelfFilter>(parent);
    case CVNEqualizerFilterTypeResonantHighShelf:
        return create<CVNDspResonantHighShelfFilter>(parent);
    default:
        return nullptr;
    }
}

// The parent comes first, so an overriding setup() already finds the design, its ranges and its
// first parameters in place.
void CVNDspFilter::setupWithParent(const ParentPtr& parent) {
    setParent(parent);
    setup();
}

void CVNDspFilter::setParent(const ParentPtr& parent) {
    // The design instance is made once: the render thread may already be running this wrapper, so it is
    // never swapped under it. Its design is fixed by the class, so a new parent only needs new parameters.
    if (!m_filter)
        m_filter = allocFilterWithNumberOfChannels(2);
    m_parent = parent;
    // Ranges must be known before the values are pushed, because reading() scales and clamps
    // against them.
    getParameterRanges();
    parametersChanged();
}

void CVNDspFilter::parametersChanged() {
    if (m_filter)
        updateParametersInFilter(*m_filter);
}

// The design takes frequency as a fraction of the sample rate: 11025 Hz at 44100 Hz is asked for
// as 0.25.
double CVNDspFilter::frequencyResponse(double frequency) {
    if (!m_filter)
        return 0;
    return gainFromResponse(m_filter->response(frequency / sampleRate()));
}

// This and the five readers after it are not const: each asks the parent again through reading()
// and updates the stored value for its kind.
double CVNDspFilter::frequency() {
    return reading(CVNEqualizerParameterFrequency);
}
double CVNDspFilter::bandwidth() {
    return reading(CVNEqualizerParameterBandwidth);
}
double CVNDspFilter::octaves() {
    return reading(CVNEqualizerParameterOctaves);
}
double CVNDspFilter::gain() {
    return reading(CVNEqualizerParameterGain);
}
double CVNDspFilter::resonance() {
    return reading(CVNEqualizerParameterResonance);
}
double CVNDspFilter::sampleRate() {
    return reading(CVNEqualizerParameterSampleRate);
}

// A kind below 0 or from CVNEqualizerParameterCount upwards gets a default range instead of
// reading outside the array.
CVNRange CVNDspFilter::parameterRange(int kind) const {
    return kind >= 0 && kind < CVNEqualizerParameterCount ? m_parameterRange[kind] : CVNRange{};
}

QString CVNDspFilter::parameterName(int kind) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return QStringLiteral("frequency");
    case CVNEqualizerParameterBandwidth:
        return QStringLiteral("bandwidth");
    case CVNEqualizerParameterOctaves:
        return QStringLiteral("octaves");
    case CVNEqualizerParameterGain:
        return QStringLiteral("gain");
    case CVNEqualizerParameterResonance:
        return QStringLiteral("resonance");
    case CVNEqualizerParameterSampleRate:
        return QStringLiteral("sampleRate");
    default:
        return QStringLiteral("unknown");
    }
}

// The base class has no design. A subclass returns its own here, and setParent() keeps the first
// one it gets.
std::unique_ptr<CVNDspFilter::Filter> CVNDspFilter::allocFilterWithNumberOfChannels(unsigned) {
    return nullptr;
}

// With -1 for a kind, its range is not fetched and its value is not pushed. Subclasses return a
// position for the kinds their design takes.
int CVNDspFilter::paramsIndexForParameterType(int) const {
    return -1;
}

void CVNDspFilter::getParameterRanges() {
    if (!m_filter)
        return;
    for (int kind = 0; kind < CVNEqualizerParameterCount; ++kind) {
        const int index = paramsIndexForParameterType(kind);
        if (index >= 0 && index < m_filter->paramCount())
            setFilterParameterRange(kind, paramRangeForParamIndex(index, m_filter->paramInfo(index)));
    }
}

// The native values at 0 and 1 are the two ends of the parameter. They are put in order because a
// mapping may run downwards: ends of 6 and -6 give the range -6 to 6.
CVNRange CVNDspFilter::paramRangeForParamIndex(int, platform::filters::ParamInfo info) const {
    const double a = info.toNativeValue(0), b = info.toNativeValue(1);
    return {std::min(a, b), std::max(a, b)};
}

// The length is stored for scaleParameter() and must change together with the range.
void CVNDspFilter::setFilterParameterRange(int kind, CVNRange range) {
    m_parameterRange[kind] = range;
    m_parameterRangeLength[kind] = range.max - range.min;
}

double CVNDspFilter::clamp(int kind, double value) const {
    const CVNRange& r = m_parameterRange[kind];
    if (value > r.max)
        return r.max;
    if (value < r.min)
        return r.min;
    return value;
}

// Remembers the last value and its clamped result for each kind. The same value returns the stored
// result without looking at the range again, which holds because setParent() refills the ranges
// from the same design.
double CVNDspFilter::clampCheck(int kind, double value) {
    if (m_parameterSet[kind] && value == m_parameterValue[kind])
        return m_clampedParameterValue[kind];
    m_parameterValue[kind] = value;
    const double clamped = clamp(kind, value);
    m_clampedParameterValue[kind] = clamped;
    // The first reading of a kind is clamped silently, so the flag is set after this test. An
    // unchanged value returned above, so it is not logged again at each reading. Without a parent
    // the value is a mere stand-by 0 and not worth a message.
    if (m_parameterSet[kind] && clamped != value && parent()) {
        CVNLog(QString::asprintf("%p: %s value clamped to %1.2f from %1.2f", static_cast<const void*>(this),
                                 qPrintable(parameterName(kind)), clamped, value));
    }
    m_parameterSet[kind] = 1;
    return clamped;
}

double CVNDspFilter::scaleParameter(int kind, double value, CVNRange range) const {
    return (value - range.min) / range.length() * m_parameterRangeLength[kind] + m_parameterRange[kind].min;
}

// Builds the full parameter set and hands it over in one call. Positions that no kind maps to stay
// 0, apart from the order.
void CVNDspFilter::updateParametersInFilter(Filter& filter) {
    platform::filters::Params params{};
    for (int kind = 0; kind < CVNEqualizerParameterCount; ++kind) {
        const int index = paramsIndexForParameterType(kind);
        if (index >= 0 && index < filter.paramCount())
            params[index] = reading(kind);
    }
    // Butterworth designs here are second order.
    const int order = filter.paramIndex(platform::filters::ParamId::Order);
    // A design without an order parameter gives a negative index and is left alone.
    if (order >= 0)
        params[order] = 2.0;
    filter.setParams(params);
}

// Turns the magnitude into decibels: 1 gives 0 dB, 0.5 about -6 dB, and the floor of 1e-15 limits
// a null to -300 dB.
double CVNDspFilter::gainFromResponse(std::complex<double> response) const {
    return 20 * std::log10(std::max(std::hypot(response.real(), response.imag()), kSmallestMagnitude));
}

// The parent is held weakly and may be gone; locking it keeps it alive for this one read. A
// missing parent gives 0, which reading() still clamps into the design's range.
double CVNDspFilter::parentValue(int kind) const {
    const auto p = parent();
    if (!p)
        return 0;
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return p->frequency();
    case CVNEqualizerParameterBandwidth:
        return p->bandwidthHz();
    case CVNEqualizerParameterOctaves:
        return p->octaves();
    case CVNEqualizerParameterGain:
        return p->gain();
    case CVNEqualizerParameterResonance:
        return p->resonance();
    case CVNEqualizerParameterSampleRate:
        return p->sampleRate();
    default:
        return 0;
    }
}

double CVNDspFilter::reading(int kind) {
    double value = parentValue(kind);
    // Scaling has to come before the clamp, since the clamp range is the design's and not the
    // parent's. The stored value is therefore the scaled one.
    if (kind == CVNEqualizerParameterResonance)
        value = scaleParameter(kind, value, kParentResonanceRange);
    return clampCheck(kind, value);
}

void DspFilterResetState(CVNDspFilter* filter) {
    if (filter && filter->filter())
        filter->filter()->reset();
}

void DspFilterProcessBuffers(CVNDspFilter* filter, platform::AudioBufferList* bufferList, uint32_t frames) {
    if (!filter || !filter->filter() || !bufferList)
        return;
    float* channels[2] = {nullptr, nullptr};
    // At most two buffers are used, matching the two channels the design was created with.
    const uint32_t count = std::min<uint32_t>(bufferList->mNumberBuffers, 2);
    // The shortest buffer sets the length for both channels: with 512 frames asked for and a
    // buffer of 1024 bytes, which holds 256 floats, 256 frames are processed.
    for (uint32_t i = 0; i < count; ++i) {
        const platform::AudioBuffer& b = bufferList->mBuffers[i];
        channels[i] = static_cast<float*>(b.mData);
        if (channels[i])
            frames = std::min<uint32_t>(frames, b.mDataByteSize / sizeof(float));
    }
    if (count > 0)
        filter->filter()->process(int(frames), channels, int(count));
}
