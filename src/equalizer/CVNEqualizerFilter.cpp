/*
 * Holds the live state of one equalizer filter and keeps it in step with a stored record, a
 * digital filter and key-value observers. Edits run through the change functions, which clamp to
 * the data source's ranges if there is one, store the values, write the record and then push to
 * the digital filter. Changes made in the record come back through updateWithChanges. The width is
 * held in Hz, octaves and Q at once, and the record keeps only octaves. A filter comes from
 * create, and the two functions at the end serve the render thread.
 */
#include "equalizer/CVNEqualizerFilter.h"

#include "equalizer/CVNEqualizerFilterData.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNKeyValueObserver.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

namespace {

constexpr CVNRange kOctavesRange{0.05, 5};
constexpr CVNRange kResonanceRange{0.05, 5};
// The ranges named without a data source are what the filter reports until one is attached. They
// do not limit edits, since the change functions clamp only when a data source is there.
constexpr CVNRange kFrequencyRangeWithoutDataSource{20, 48000};
constexpr CVNRange kGainRangeWithoutDataSource{-24, 24};
constexpr CVNRange kOneSidedBandwidthRange{0, 48000};
constexpr double kSampleRateWithoutDataSource = 44100;

bool isBandType(int type) {
    return type == CVNEqualizerFilterTypeParametric || type == CVNEqualizerFilterTypeBandPass ||
           type == CVNEqualizerFilterTypeBandStop;
}

// A NaN fails both comparisons and comes back unchanged, so callers must not count on this to
// filter one out.
double clampInto(double value, CVNRange range) {
    return value > range.max ? range.max : value < range.min ? range.min : value;
}

} // namespace

const platform::ClassInfo& CVNEqualizerFilter::staticClassInfo() {
    using F = CVNEqualizerFilter;
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<F> b(QStringLiteral("CVNEqualizerFilter"), platform::Object::staticClassInfo());
        b.readonly(QStringLiteral("name"), &F::name)
            .readonly(QStringLiteral("nameBypassed"), &F::nameBypassed)
            .property(QStringLiteral("type"), &F::type, &F::setType)
            .property(QStringLiteral("bypass"), &F::bypass, &F::setBypass)
            .property(QStringLiteral("frequency"), &F::frequency, &F::setFrequency)
            .property(QStringLiteral("bandwidth"), &F::bandwidth, &F::setBandwidth)
            .property(QStringLiteral("bandwidthHz"), &F::bandwidthHz, &F::setBandwidthHz)
            .property(QStringLiteral("octaves"), &F::octaves, &F::setOctaves)
            .property(QStringLiteral("q"), &F::q, &F::setQ)
            .property(QStringLiteral("gain"), &F::gain, &F::setGain)
            .property(QStringLiteral("resonance"), &F::resonance, &F::setResonance)
            .property(QStringLiteral("bandwidthUnits"), &F::bandwidthUnits, &F::setBandwidthUnits)
            .property(QStringLiteral("bandwidthSymmetric"), &F::bandwidthSymmetric, &F::setBandwidthSymmetric)
            .property(QStringLiteral("frequencyLocked"), &F::frequencyLocked, &F::setFrequencyLocked)
            .property(QStringLiteral("bandwidthLocked"), &F::bandwidthLocked, &F::setBandwidthLocked)
            .property(QStringLiteral("gainLocked"), &F::gainLocked, &F::setGainLocked)
            .property(QStringLiteral("resonanceLocked"), &F::resonanceLocked, &F::setResonanceLocked)
            .readonly(QStringLiteral("index"), &F::index)
            .readonly(QStringLiteral("frequencyIncrement"), &F::frequencyIncrement)
            .readonly(QStringLiteral("frequencyDecrement"), &F::frequencyDecrement)
            .readonly(QStringLiteral("bandwidthIncrement"), &F::bandwidthIncrement)
            .readonly(QStringLiteral("bandwidthDecrement"), &F::bandwidthDecrement)
            .readonly(QStringLiteral("gainIncrement"), &F::gainIncrement)
            .readonly(QStringLiteral("gainDecrement"), &F::gainDecrement)
            .readonly(QStringLiteral("bandwidthSupported"), &F::bandwidthSupported)
            .readonly(QStringLiteral("gainSupported"), &F::gainSupported)
            .readonly(QStringLiteral("resonanceSupported"), &F::resonanceSupported);
        // setIndex, storeBypass and setPresetFilterData send willChange and didChange themselves
        // around the assignment, and announce sends the pair for an edit that changed nothing. The
        // keys they use are therefore on this manual list, and a new key announced by hand belongs
        // here too.
        for (const char* key : {"frequency",
                                "frequencyLocked",
                                "frequencyIncrement",
                                "frequencyDecrement",
                                "frequencyRange",
                                "bandwidthUnits",
                                "bandwidth",
                                "bandwidthIncrement",
                                "bandwidthDecrement",
                                "bandwidthRange",
                                "bandwidthSymmetric",
                                "bandwidthLocked",
                                "bandwidthHz",
                                "bandwidthHzRange",
                                "octaves",
                                "octavesRange",
                                "q",
                                "qRange",
                                "gain",
                                "gainLocked",
                                "gainIncrement",
                                "gainDecrement",
                                "resonance",
                                "resonanceLocked",
                                "bypass",
                                "index",
                                "presetFilterData"})
            b.manual(QString::fromLatin1(key));
        return b.build();
    }();
    return info;
}

// Setup runs apart from the constructor, once a shared_ptr owns the object. Later calls such as
// changeFilterData and writeRecord need that ownership for shared_from_this.
std::shared_ptr<CVNEqualizerFilter> CVNEqualizerFilter::create() {
    auto filter = std::make_shared<CVNEqualizerFilter>();
    filter->setup();
    return filter;
}

// The record is loaded before the data source is attached, so its values first arrive as stored.
// Attaching the data source then clamps them to the equalizer's ranges and writes back those that
// moved, unless the equalizer only draws. Both steps pass false, so neither notifies the record's
// listeners.
std::shared_ptr<CVNEqualizerFilter> CVNEqualizerFilter::filterWithFilterData(const FilterDataPtr& filterData,
                                                                             const DataSourcePtr& dataSource) {
    auto filter = create();
    filter->changeFilterData(filterData, false);
    filter->setDataSource(dataSource, false);
    return filter;
}

// The data source is attached first, so that each value is clamped on its way in. The type comes
// before the values because setOctaves, the bandwidth units and the gain depend on what the type
// supports. A key that is absent leaves the value from setup, and no record is attached, so
// nothing is written back.
std::shared_ptr<CVNEqualizerFilter> CVNEqualizerFilter::filterFromPList(const QVariantMap& d,
                                                                        const DataSourcePtr& dataSource) {
    auto f = create();
    f->setDataSource(dataSource);
    auto has = [&d](const char* key) { return d.contains(QString::fromLatin1(key)); };
    auto value = [&d](const char* key) { return d.value(QString::fromLatin1(key)); };
    if (has("type"))
        f->m_type = value("type").toInt();
    if (has("bandwidthLocked"))
        f->setBandwidthLocked(value("bandwidthLocked").toBool());
    if (has("bandwidthOctaves"))
        f->setOctaves(value("bandwidthOctaves").toDouble());
    if (has("bandwidthUnits"))
        f->setBandwidthUnits(value("bandwidthUnits").toInt());
    if (has("bypass"))
        f->setBypass(value("bypass").toBool());
    if (has("frequency"))
        f->setFrequency(value("frequency").toDouble());
    if (has("frequencyLocked"))
        f->setFrequencyLocked(value("frequencyLocked").toBool());
    if (has("gain"))
        f->setGain(value("gain").toDouble());
    if (has("gainLocked"))
        f->setGainLocked(value("gainLocked").toBool());
    if (has("resonance"))
        f->setResonance(value("resonance").toDouble());
    if (has("resonanceLocked"))
        f->setResonanceLocked(value("resonanceLocked").toBool());
    return f;
}

CVNEqualizerFilter::CVNEqualizerFilter() = default;

// The record can outlive this filter, so its index observation is ended here.
CVNEqualizerFilter::~CVNEqualizerFilter() {
    if (m_indexChangeKvo)
        m_indexChangeKvo->removeObservation();
}

// ----- set-up and links

void CVNEqualizerFilter::setup() {
    // The units are set before calculateBandwidthRanges, which picks the range to show by them,
    // and the index before buildNames, which numbers the filter by it. The last two calls derive
    // the step sizes and defaults from the stored frequency and gain.
    m_bandwidthSymmetric = true;
    m_bandwidthUnits = CVNEqualizerBandwidthUnitsHz;
    m_resonanceIncrement = m_resonanceDecrement = 0.5;
    m_index = kCVNEqualizerFilterIndexNotFound;
    setupGainAndResonanceRanges();
    calculateFrequencyRange();
    calculateBandwidthRanges();
    setupForType();
    buildNames();
    frequencyStored();
    gainStored();
}

// Clears the values the current type has no use for and chooses how its band edges are computed.
// Base 0 makes frequenciesUsed work from the width in Hz, base 1 from octaves. The zero width of a
// one-sided type does not last once a data source is attached, as changeFrequencyBandwidth then
// derives a width from the edges of the equalizer's range.
void CVNEqualizerFilter::setupForType() {
    switch (m_type) {
    case CVNEqualizerFilterTypeParametric:
    case CVNEqualizerFilterTypeBandPass:
    case CVNEqualizerFilterTypeBandStop:
        m_bandwidthBase = 0;
        break;
    default:
        store(m_bandwidthHz, 0, "bandwidthHz");
        store(m_octaves, 0, "octaves");
        store(m_q, 0, "q");
        m_bandwidthBase = 1;
        break;
    }
    switch (m_type) {
    case CVNEqualizerFilterTypeLowPass:
    case CVNEqualizerFilterTypeHighPass:
    case CVNEqualizerFilterTypeResonantLowPass:
    case CVNEqualizerFilterTypeResonantHighPass:
    case CVNEqualizerFilterTypeBandStop:
        if (store(m_gain, 0, "gain"))
            gainStored();
        break;
    default:
        break;
    }
    switch (m_type) {
    case CVNEqualizerFilterTypeParametric:
    case CVNEqualizerFilterTypeLowPass:
    case CVNEqualizerFilterTypeHighPass:
    case CVNEqualizerFilterTypeBandPass:
    case CVNEqualizerFilterTypeBandStop:
    case CVNEqualizerFilterTypeLowShelf:
    case CVNEqualizerFilterTypeHighShelf:
        store(m_resonance, 0, "resonance");
        break;
    default:
        break;
    }
    widthStored();
}

// Returns false if the record is already attached. The old observation is removed before the
// member changes, so the previous record can no longer set this filter's index. The initial option
// delivers the current index while the observer is being added, and therefore before
// updateWithChanges loads the other values. Without a record the index becomes the not-found
// value.
bool CVNEqualizerFilter::changeFilterData(const FilterDataPtr& filterData, bool notify) {
    if (filterData == m_filterData)
        return false;
    if (m_indexChangeKvo) {
        m_indexChangeKvo->removeObservation();
        m_indexChangeKvo.reset();
    }
    m_filterData = filterData;
    if (filterData) {
        m_indexChangeKvo = CVNKeyValueObserver::addKvoWithObject(
            filterData, shared_from_this(), QStringLiteral("indexAsNumber"),
            platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
            [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
                auto self = std::static_pointer_cast<CVNEqualizerFilter>(observer);
                self->setIndex(platform::isNilOrNull(change.newValue) ? kCVNEqualizerFilterIndexNotFound
                                                                      : change.newValue.toLongLong());
            });
    } else {
        setIndex(kCVNEqualizerFilterIndexNotFound);
    }
    updateWithChanges(CVNEqualizerFilterChangeAll);
    if (notify && filterData)
        filterData->notifyOfChanges(CVNEqualizerFilterChangeAll, shared_from_this());
    return true;
}

// The data source is held weakly, so one that has gone compares equal to null and a call with null
// then returns at once. Detaching a live one resets the gain range to its fallback but leaves the
// frequency and bandwidth ranges as they were. Running the current values through the change
// functions afterwards applies the new ranges, so a gain of 30 becomes 24 in a range of -24 to 24.
void CVNEqualizerFilter::setDataSource(const DataSourcePtr& dataSource, bool notify) {
    if (dataSource == m_dataSource.lock())
        return;
    m_dataSource = dataSource;
    if (dataSource) {
        calculateFrequencyRange();
        calculateBandwidthRanges();
    }
    setupGainAndResonanceRanges();
    changeFrequencyOctaves(m_frequency, m_octaves, notify);
    changeGain(m_gain, notify);
    changeResonance(m_resonance, notify);
}

// Copies the parts named by the bits from the record into this filter, inside the record's block.
// The record has no width in Hz or Q, so either of those bits is turned into the bandwidth bit,
// which reloads the octaves and derives the other two. The type is loaded first, because the later
// steps depend on it.
void CVNEqualizerFilter::updateWithChanges(CVNEqualizerFilterChanges m) {
    if (m == 0)
        return;
    if (m & (CVNEqualizerFilterChangeBandwidthHz | CVNEqualizerFilterChangeQ))
        m |= CVNEqualizerFilterChangeBandwidth;
    const auto record = m_filterData;
    cvnPerformBlockAndWait(record, [&] {
        const CVNEqualizerFilterData& r = *record;
        if (m & CVNEqualizerFilterChangeType) {
            m_type = r.typeAsEnum();
            // The digital filter gets only a weak reference to this object. This object owns it
            // through m_dspFilter, so a strong one would form a cycle and neither would be freed.
            replaceDspFilter(CVNDspFilter::dspFilterForType(
                m_type,
                std::weak_ptr<CVNDspFilterParent>(std::static_pointer_cast<CVNEqualizerFilter>(shared_from_this()))));
            setupForType();
        }
        if (m & CVNEqualizerFilterChangeBypass)
            storeBypass(r.bypassAsBool());
        if (m & CVNEqualizerFilterChangeFrequency) {
            store(m_frequency, r.frequencyAsDouble(), "frequency");
            frequencyStored();
        }
        if (m & CVNEqualizerFilterChangeBandwidth)
            store(m_octaves, r.bandwidthOctavesAsDouble(), "octaves");
        if (m & (CVNEqualizerFilterChangeFrequency | CVNEqualizerFilterChangeBandwidth)) {
            store(m_bandwidthHz, bandwidthForFrequencyOctaves(m_frequency, m_octaves), "bandwidthHz");
            store(m_q, qForFrequencyBandwidth(m_frequency, m_bandwidthHz), "q");
            widthStored();
        }
        if (m & CVNEqualizerFilterChangeGain) {
            store(m_gain, r.gainAsDouble(), "gain");
            gainStored();
        }
        if (m & CVNEqualizerFilterChangeResonance)
            store(m_resonance, r.resonanceAsDouble(), "resonance");
        if (m & CVNEqualizerFilterChangeBandwidthUnits) {
            store(m_bandwidthUnits, r.bandwidthUnitsAsEnum(), "bandwidthUnits");
            widthStored();
            setupBandwidthRange();
            setupBandwidthDefault();
        }
        if (m & CVNEqualizerFilterChangeLock) {
            store(m_frequencyLocked, r.frequencyLockedAsBool(), "frequencyLocked");
            store(m_bandwidthLocked, r.bandwidthLockedAsBool(), "bandwidthLocked");
            store(m_gainLocked, r.gainLockedAsBool(), "gainLocked");
            store(m_resonanceLocked, r.resonanceLockedAsBool(), "resonanceLocked");
        }
        // The loads above may have put back a width, gain or resonance that the record still holds
        // but the type does not use, so these are cleared a second time.
        if (m & CVNEqualizerFilterChangeType)
            setupForType();
    });
    // The values now match the record but may lie outside the equalizer's ranges. Passing them
    // through the change functions clamps them and writes the result back without notifying.
    // Values already in range, or a filter without a data source, normally leave these calls with
    // nothing to do.
    if (m & (CVNEqualizerFilterChangeFrequency | CVNEqualizerFilterChangeBandwidth))
        changeFrequencyOctaves(m_frequency, m_octaves, false);
    if (m & CVNEqualizerFilterChangeGain)
        changeGain(m_gain, false);
    if (m & CVNEqualizerFilterChangeResonance)
        changeResonance(m_resonance, false);
    push();
}

void CVNEqualizerFilter::setPresetFilterData(const FilterDataPtr& filterData) {
    if (filterData == m_presetFilterData)
        return;
    // Observers read the new record when they are told.
    willChangeValueForKey(QStringLiteral("presetFilterData"));
    m_presetFilterData = filterData;
    didChangeValueForKey(QStringLiteral("presetFilterData"));
    setupFrequencyDefault();
    setupBandwidthDefault();
    setupGainDefault();
    setupResonanceDefault();
}

void CVNEqualizerFilter::setIndex(qint64 index) {
    if (index == m_index)
        return;
    willChangeValueForKey(QStringLiteral("index"));
    m_index = index;
    didChangeValueForKey(QStringLiteral("index"));
    buildNames();
}

double CVNEqualizerFilter::sampleRate() const {
    const auto ds = dataSource();
    return ds ? ds->equalizerSampleRate() : kSampleRateWithoutDataSource;
}

// Publishes the new digital filter to the render thread before giving up the old one. The local
// pointer keeps the old one alive during the switch, and the release store makes the new one
// visible only in its fully built state. A null argument leaves the render thread without a
// digital filter to run.
void CVNEqualizerFilter::replaceDspFilter(std::shared_ptr<CVNDspFilter> dsp) {
    std::shared_ptr<CVNDspFilter> old = std::move(m_dspFilter);
    m_dspFilter = std::move(dsp);
    m_renderDsp.store(m_dspFilter.get(), std::memory_order_release);
    // The render thread may be inside the old one: it goes only once every pass that could see it ended.
    if (old) {
        if (const auto ds = dataSource())
            ds->equalizerReleaseAfterRender(std::move(old));
    }
}

// Carries no values itself, since the digital filter reads them from this object through
// CVNDspFilterParent. It must therefore follow the stores. Until updateWithChanges has built a
// digital filter there is nothing to tell.
void CVNEqualizerFilter::push() {
    if (m_dspFilter)
        m_dspFilter->parametersChanged();
}

// Index 0 gives "Filter 1". The addition is done unsigned because adding 1 to the largest qint64
// would overflow; unsigned, it gives 2 to the power 63, whose low 32 bits are 0. The translated
// suffix is trimmed and joined with one space, so stray blanks in a translation do not show.
void CVNEqualizerFilter::buildNames() {
    const uint32_t number = uint32_t(uint64_t(m_index) + 1);
    const QString name = QString::asprintf(qPrintable(platform::localizedString(QStringLiteral("Filter %u"))), number);
    const QString suffix = m_bypass ? platform::localizedString(QStringLiteral(" (Bypassed)")).trimmed() : QString();
    store(m_name, name, "name");
    store(m_nameBypassed, name + (m_bypass ? QStringLiteral(" ") : QString()) + suffix, "nameBypassed");
}

void CVNEqualizerFilter::storeBypass(bool on) {
    if (on == m_bypass)
        return;
    // Whoever hears of the bypass reads the names that go with it.
    const QString key = QStringLiteral("bypass");
    willChangeValueForKey(key);
    m_bypass = on;
    // Relaxed order is enough because the flag stands alone and publishes no other data to the
    // render thread.
    m_renderBypass.store(on, std::memory_order_relaxed);
    buildNames();
    didChangeValueForKey(key);
}

// ----- derived values

bool CVNEqualizerFilter::bandwidthSupported() const {
    return isBandType(m_type);
}

bool CVNEqualizerFilter::gainSupported() const {
    switch (m_type) {
    case CVNEqualizerFilterTypeParametric:
    case CVNEqualizerFilterTypeLowShelf:
    case CVNEqualizerFilterTypeHighShelf:
    case CVNEqualizerFilterTypeResonantLowShelf:
    case CVNEqualizerFilterTypeResonantHighShelf:
        return true;
    default:
        return false;
    }
}

bool CVNEqualizerFilter::resonanceSupported() const {
    switch (m_type) {
    case CVNEqualizerFilterTypeResonantLowPass:
    case CVNEqualizerFilterTypeResonantHighPass:
    case CVNEqualizerFilterTypeResonantLowShelf:
    case CVNEqualizerFilterTypeResonantHighShelf:
        return true;
    default:
        return false;
    }
}

// The two branches give different edges for the same band. Centred on 1000 Hz with two octaves,
// the octave form gives 500 to 2000 Hz, while the Hz form uses the matching width of 1200 Hz and
// gives 400 to 1600 Hz.
CVNRange CVNEqualizerFilter::frequenciesUsed() const {
    return m_bandwidthBase == 1 ? frequencyRangeForFrequencyOctaves(m_frequency, m_octaves)
                                : frequencyRangeForFrequencyBandwidth(m_frequency, m_bandwidthHz);
}

// ----- conversions

double CVNEqualizerFilter::bandwidthForFrequencyOctaves(double f, double n) const {
    // p is the ratio of the upper edge to the lower one. A centred band has f halfway between its
    // edges in Hz, which gives the first formula: 1000 Hz and 2 octaves make p 4 and a width of
    // 1200 Hz, from 400 to 1600. With f as the lower edge the width is 3000 Hz, and with f as the
    // upper edge it is 750 Hz.
    const double p = std::exp2(n);
    switch (justification()) {
    case CVNEqualizerFilterJustificationCenter:
        return 2 * f * (p - 1) / (p + 1);
    case CVNEqualizerFilterJustificationLowerEdge:
        return f * (p - 1);
    case CVNEqualizerFilterJustificationUpperEdge:
        return f * (1 - 1 / p);
    default:
        return 0;
    }
}

// Reverses bandwidthForFrequencyOctaves by taking the edges in Hz and the base 2 logarithm of
// their ratio, so 1000 Hz and 1200 Hz give 400 to 1600 and 2 octaves.
double CVNEqualizerFilter::octavesForFrequencyBandwidth(double f, double w) const {
    const CVNRange edges = frequencyRangeForFrequencyBandwidth(f, w);
    double n = std::log2(edges.max) - std::log2(edges.min);
    // A centred band wider than twice its frequency has a lower edge below zero, which has no
    // logarithm. The upper half is doubled instead: 1000 Hz and 3000 Hz reach up to 2500 Hz, which
    // makes about 2.64 octaves.
    if (justification() == CVNEqualizerFilterJustificationCenter && edges.min < 0)
        n = 2 * (std::log2(edges.max) - std::log2(f));
    // A band without width or frequency (nothing loaded yet) spans no octaves.
    return std::isfinite(n) ? n : 0;
}

// A width of 0 means there is no band, and Q is then 0 rather than a division by zero.
// bandwidthForFrequencyQ answers a Q of 0 with a width of 0 in the same way, so an empty band
// survives the trip both ways. For 1000 Hz and 1200 Hz the Q is about 0.83.
double CVNEqualizerFilter::qForFrequencyBandwidth(double f, double w) {
    return w != 0 ? f / w : 0;
}

double CVNEqualizerFilter::bandwidthForFrequencyQ(double f, double q) {
    return q != 0 ? f / q : 0;
}

CVNRange CVNEqualizerFilter::frequencyRangeForFrequencyBandwidth(double f, double w) const {
    switch (justification()) {
    case CVNEqualizerFilterJustificationCenter:
        return {f - w / 2, f + w / 2};
    case CVNEqualizerFilterJustificationLowerEdge:
        return {f, f + w};
    case CVNEqualizerFilterJustificationUpperEdge:
        return {f - w, f};
    default:
        return {};
    }
}

CVNRange CVNEqualizerFilter::frequencyRangeForFrequencyOctaves(double f, double n) const {
    switch (justification()) {
    case CVNEqualizerFilterJustificationCenter:
        return {f * std::exp2(-n / 2), f * std::exp2(n / 2)};
    case CVNEqualizerFilterJustificationLowerEdge:
        return {f, f * std::exp2(n)};
    case CVNEqualizerFilterJustificationUpperEdge:
        return {f * std::exp2(-n), f};
    default:
        return {};
    }
}

// Finds the frequency that belongs to a pair of edges and must use the same base as
// frequenciesUsed. With base 1 it takes the geometric middle, so 500 and 2000 give 1000; with base
// 0 the arithmetic one, so 400 and 1600 give 1000. Mixing the two would shift a centred band.
double CVNEqualizerFilter::frequencyForFrequencyRange(CVNRange e) const {
    switch (justification()) {
    case CVNEqualizerFilterJustificationUpperEdge:
        return e.max;
    case CVNEqualizerFilterJustificationLowerEdge:
        return e.min;
    case CVNEqualizerFilterJustificationCenter:
        return m_bandwidthBase == 1 ? std::exp2((std::log2(e.min) + std::log2(e.max)) / 2) : (e.min + e.max) / 2;
    default:
        return 0;
    }
}

double CVNEqualizerFilter::frequencyOctavesForOctavesRange(CVNRange e) const {
    switch (justification()) {
    case CVNEqualizerFilterJustificationCenter:
        return (e.min + e.max) / 2;
    case CVNEqualizerFilterJustificationLowerEdge:
        return e.min;
    case CVNEqualizerFilterJustificationUpperEdge:
        return e.max;
    default:
        return 0;
    }
}

// The limits of a band type are fixed in octaves, so in Hz they grow with the frequency. Centred
// on 1000 Hz, 0.05 octaves is about 35 Hz and 5 octaves about 1879 Hz. This is why the range must
// be worked out again whenever the frequency moves.
CVNRange CVNEqualizerFilter::bandwidthRangeForFrequency(double f) const {
    if (!isBandType(m_type))
        return kOneSidedBandwidthRange;
    return {bandwidthForFrequencyOctaves(f, kOctavesRange.min), bandwidthForFrequencyOctaves(f, kOctavesRange.max)};
}

CVNRange CVNEqualizerFilter::octavesRangeForFrequency(double) {
    return kOctavesRange;
}

double CVNEqualizerFilter::frequencyResponse(double hz) const {
    if (m_bypass || !m_dspFilter)
        return 0;
    return m_dspFilter->frequencyResponse(hz);
}

// ----- ranges

void CVNEqualizerFilter::calculateFrequencyRange() {
    // The data source answers from this filter and its neighbours, so the result holds only for
    // the moment. widthChanged asks again when the width changes.
    const auto ds = dataSource();
    store(m_frequencyRange, ds ? ds->equalizerFrequencyOfNeighbors(*this) : kFrequencyRangeWithoutDataSource,
          "frequencyRange");
}

void CVNEqualizerFilter::calculateBandwidthRanges() {
    const CVNRange hz = bandwidthRangeForFrequency(m_frequency);
    store(m_bandwidthHzRange, hz, "bandwidthHzRange");
    store(m_octavesRange, kOctavesRange, "octavesRange");
    // Q falls as the width grows, so the widest band gives the lowest Q and the two results have
    // to be sorted. Centred on 1000 Hz, widths of about 35 to 1879 Hz become a Q of about 0.53 to
    // 28.9.
    const double a = m_frequency / hz.max, b = m_frequency / hz.min;
    store(m_qRange, {std::min(a, b), std::max(a, b)}, "qRange");
    // Comes last because it copies one of the three ranges stored above into the range for the
    // current units.
    setupBandwidthRange();
}

void CVNEqualizerFilter::setupBandwidthRange() {
    switch (m_bandwidthUnits) {
    case CVNEqualizerBandwidthUnitsOctaves:
        store(m_bandwidthRange, m_octavesRange, "bandwidthRange");
        break;
    case CVNEqualizerBandwidthUnitsQ:
        store(m_bandwidthRange, m_qRange, "bandwidthRange");
        break;
    default:
        store(m_bandwidthRange, m_bandwidthHzRange, "bandwidthRange");
        break;
    }
}

void CVNEqualizerFilter::setupGainAndResonanceRanges() {
    const auto ds = dataSource();
    store(m_gainRange, ds ? ds->equalizerGainRange() : kGainRangeWithoutDataSource, "gainRange");
    store(m_resonanceRange, kResonanceRange, "resonanceRange");
}

// ----- storing and announcing

void CVNEqualizerFilter::announce(const char* key) {
    // Sends the pair although the value stays the same. The setters use it after an edit that
    // changed nothing, so that observers read the kept value again.
    const QString k = QString::fromLatin1(key);
    willChangeValueForKey(k);
    didChangeValueForKey(k);
}

// For an unknown unit the current width is returned, so widthStored then leaves it as it was.
double CVNEqualizerFilter::widthInUnits(int units) const {
    switch (units) {
    case CVNEqualizerBandwidthUnitsHz:
        return m_bandwidthHz;
    case CVNEqualizerBandwidthUnitsOctaves:
        return m_octaves;
    case CVNEqualizerBandwidthUnitsQ:
        return m_q;
    default:
        return m_bandwidth;
    }
}

// Call after every store of the frequency, as the steps depend on its size. With a preset record
// attached the frequency default is left alone here, and setPresetFilterData renews it when that
// record changes.
void CVNEqualizerFilter::frequencyStored() {
    store(m_frequencyIncrement, frequencyNumberIncrementForFrequency(m_frequency), "frequencyIncrement");
    store(m_frequencyDecrement, frequencyNumberDecrementForFrequency(m_frequency), "frequencyDecrement");
    if (!m_presetFilterData)
        setupFrequencyDefault();
    setupBandwidthDefault();
}

void CVNEqualizerFilter::widthStored() {
    store(m_bandwidth, widthInUnits(m_bandwidthUnits), "bandwidth");
    setBandwidthSteps();
}

// Widths in Hz and Q get steps that depend on the present value, while octaves step by a fixed
// 0.1. An unknown unit keeps the previous steps.
void CVNEqualizerFilter::setBandwidthSteps() {
    switch (m_bandwidthUnits) {
    case CVNEqualizerBandwidthUnitsHz:
        store(m_bandwidthIncrement, frequencyNumberIncrementForFrequency(m_bandwidthHz), "bandwidthIncrement");
        store(m_bandwidthDecrement, frequencyNumberDecrementForFrequency(m_bandwidthHz), "bandwidthDecrement");
        break;
    case CVNEqualizerBandwidthUnitsOctaves:
        store(m_bandwidthIncrement, 0.1, "bandwidthIncrement");
        store(m_bandwidthDecrement, 0.1, "bandwidthDecrement");
        break;
    case CVNEqualizerBandwidthUnitsQ:
        store(m_bandwidthIncrement, qIncrementForQ(m_q), "bandwidthIncrement");
        store(m_bandwidthDecrement, qDecrementForQ(m_q), "bandwidthDecrement");
        break;
    default:
        break;
    }
}

void CVNEqualizerFilter::gainStored() {
    store(m_gainIncrement, gainIncrementForGain(m_gain), "gainIncrement");
    store(m_gainDecrement, gainDecrementForGain(m_gain), "gainDecrement");
}

// Does nothing without a record, or while the equalizer only draws and its records must stay as
// stored. The block owns the record and this filter, and the callers capture their values by copy,
// so it does not matter when it runs or what the members hold by then. The notification follows
// the write, so listeners read the new value.
void CVNEqualizerFilter::writeRecord(std::function<void(CVNEqualizerFilterData&)> write, CVNEqualizerFilterChanges bits,
                                     bool notify) {
    const auto record = m_filterData;
    const auto ds = dataSource();
    if (!record || (ds && !ds->equalizerWritesFilterRecords()))
        return;
    auto self = shared_from_this();
    cvnPerformBlock(record, [record, self, write = std::move(write), bits, notify] {
        write(*record);
        if (notify)
            record->notifyOfChanges(bits, self);
    });
}

// ----- changes

CVNEqualizerFilterChanges CVNEqualizerFilter::widthChanged(CVNEqualizerFilterChanges bits, bool notify) {
    // Shared ending of both frequency and width changes; the members must already be stored.
    // widthStored runs even if only the frequency moved, because a width kept in octaves then
    // differs in Hz.
    if (bits & CVNEqualizerFilterChangeFrequency)
        frequencyStored();
    widthStored();
    if (dataSource()) {
        // The two ranges depend on each other's value: the allowed width follows the frequency,
        // and the allowed frequency is asked for again once the width has changed.
        if (bits & CVNEqualizerFilterChangeFrequency)
            calculateBandwidthRanges();
        if (bits & CVNEqualizerFilterChangeBandwidth)
            calculateFrequencyRange();
    }
    const double frequency = m_frequency, octaves = m_octaves;
    writeRecord(
        [bits, frequency, octaves](CVNEqualizerFilterData& r) {
            if (bits & CVNEqualizerFilterChangeFrequency)
                r.setFrequencyAsDouble(frequency);
            if (bits & CVNEqualizerFilterChangeBandwidth)
                r.setBandwidthOctavesAsDouble(octaves);
        },
        bits, notify);
    push();
    return bits;
}

// Works from the width in Hz and derives Q and octaves from it. With a data source the frequency
// is clamped first, since the width limits of a band depend on it: at 1000 Hz a centred band asked
// for 5000 Hz gets about 1879. The bits are then worked out again from the clamped values, and 0
// is returned if nothing moved.
CVNEqualizerFilterChanges CVNEqualizerFilter::changeFrequencyBandwidth(double f, double w, bool notify) {
    const auto ds = dataSource();
    if (ds && w < m_bandwidthHzRange.min)
        w = m_bandwidthHzRange.min;
    CVNEqualizerFilterChanges bits = 0;
    if (f != m_frequency)
        bits |= CVNEqualizerFilterChangeFrequency;
    if (w != m_bandwidthHz)
        bits |= CVNEqualizerFilterChangeBandwidth;
    if (ds) {
        f = clampInto(f, m_frequencyRange);
        if (isBandType(m_type)) {
            w = clampInto(w, bandwidthRangeForFrequency(f));
        } else {
            // A one-sided type ignores the width it is given and reaches to the end of the
            // equalizer's range. With a range of 20 to 20000 Hz and a frequency of 1000, the width
            // is 980 Hz when the frequency is the upper edge and 19000 Hz when it is the lower
            // one.
            const CVNRange eq = ds->equalizerFrequencyRange();
            switch (justification()) {
            case CVNEqualizerFilterJustificationUpperEdge:
                w = f - eq.min;
                break;
            case CVNEqualizerFilterJustificationLowerEdge:
                w = eq.max - f;
                break;
            default:
                w = m_bandwidthHzRange.min;
                break;
            }
        }
        bits = (f != m_frequency ? CVNEqualizerFilterChangeFrequency : 0) |
               (w != m_bandwidthHz ? CVNEqualizerFilterChangeBandwidth : 0);
    }
    if (!bits)
        return 0;
    if (bits & CVNEqualizerFilterChangeFrequency)
        store(m_frequency, f, "frequency");
    if (bits & CVNEqualizerFilterChangeBandwidth)
        store(m_bandwidthHz, w, "bandwidthHz");
    store(m_q, qForFrequencyBandwidth(m_frequency, m_bandwidthHz), "q");
    double octaves = octavesForFrequencyBandwidth(m_frequency, m_bandwidthHz);
    // A width clamped to the widest band reads back a hair over five octaves; the next edit would take that
    // rounding for a change.
    if (ds && isBandType(m_type))
        octaves = clampInto(octaves, m_octavesRange);
    // The record keeps the width in octaves: a band moved with its width kept in Hz or Q spans other octaves,
    // and the record must say so, or the band comes back another width after a reload.
    if (store(m_octaves, octaves, "octaves"))
        bits |= CVNEqualizerFilterChangeBandwidth;
    return widthChanged(bits, notify);
}

// The counterpart of changeFrequencyBandwidth that takes the octaves as given and derives Hz and
// Q. Moving a centred band of 2 octaves from 1000 to 2000 Hz widens it from 1200 to 2400 Hz and
// leaves Q near 0.83. The octaves are not recomputed from Hz, so no rounding creeps in. Types
// without a bandwidth go to the Hz version.
CVNEqualizerFilterChanges CVNEqualizerFilter::changeFrequencyOctaves(double f, double n, bool notify) {
    if (!bandwidthSupported())
        return changeFrequencyBandwidth(f, m_bandwidthHz, notify);
    const auto ds = dataSource();
    if (ds && n < m_octavesRange.min)
        n = m_octavesRange.min;
    CVNEqualizerFilterChanges bits = (f != m_frequency ? CVNEqualizerFilterChangeFrequency : 0) |
                                     (n != m_octaves ? CVNEqualizerFilterChangeBandwidth : 0);
    if (ds) {
        f = clampInto(f, m_frequencyRange);
        n = clampInto(n, octavesRangeForFrequency(f));
        bits = (f != m_frequency ? CVNEqualizerFilterChangeFrequency : 0) |
               (n != m_octaves ? CVNEqualizerFilterChangeBandwidth : 0);
    }
    if (!bits)
        return 0;
    store(m_frequency, f, "frequency");
    store(m_octaves, n, "octaves");
    store(m_bandwidthHz, bandwidthForFrequencyOctaves(m_frequency, m_octaves), "bandwidthHz");
    store(m_q, qForFrequencyBandwidth(m_frequency, m_bandwidthHz), "q");
    return widthChanged(bits, notify);
}

// With a data source the gain is clamped, or forced to 0 for a type that has none. The comparison
// is repeated after that, so asking for 30 when the gain already stands at a limit of 24 returns 0
// and writes nothing.
CVNEqualizerFilterChanges CVNEqualizerFilter::changeGain(double g, bool notify) {
    CVNEqualizerFilterChanges bits = g != m_gain ? CVNEqualizerFilterChangeGain : 0;
    if (dataSource()) {
        g = gainSupported() ? clampInto(g, m_gainRange) : 0;
        bits = g != m_gain ? CVNEqualizerFilterChangeGain : 0;
    }
    if (!bits)
        return 0;
    store(m_gain, g, "gain");
    gainStored();
    writeRecord([g](CVNEqualizerFilterData& r) { r.setGainAsDouble(g); }, bits, notify);
    push();
    return bits;
}

// With a data source the value is clamped whatever the type, so the 0 that setupForType leaves for
// a type without resonance becomes 0.05 here.
CVNEqualizerFilterChanges CVNEqualizerFilter::changeResonance(double r, bool notify) {
    CVNEqualizerFilterChanges bits = r != m_resonance ? CVNEqualizerFilterChangeResonance : 0;
    if (dataSource()) {
        r = clampInto(r, m_resonanceRange);
        bits = r != m_resonance ? CVNEqualizerFilterChangeResonance : 0;
    }
    if (!bits)
        return 0;
    store(m_resonance, r, "resonance");
    writeRecord([r](CVNEqualizerFilterData& d) { d.setResonanceAsDouble(r); }, bits, notify);
    push();
    return bits;
}

// The chosen units decide which width survives a move. Take a centred band of 1200 Hz moved from
// 1000 to 2000 Hz: in Hz it stays 1200 wide and shrinks from 2 octaves to about 0.89, while in
// octaves or Q it grows to 2400 Hz.
CVNEqualizerFilterChanges CVNEqualizerFilter::changeFrequency(double hz) {
    switch (m_bandwidthUnits) {
    case CVNEqualizerBandwidthUnitsOctaves:
        return changeFrequencyOctaves(hz, m_octaves);
    case CVNEqualizerBandwidthUnitsQ:
        return changeFrequencyBandwidth(hz, bandwidthForFrequencyQ(hz, m_q));
    default:
        return changeFrequencyBandwidth(hz, m_bandwidthHz);
    }
}

CVNEqualizerFilterChanges CVNEqualizerFilter::changeBandwidthHz(double hz) {
    return changeFrequencyBandwidth(m_frequency, hz);
}

CVNEqualizerFilterChanges CVNEqualizerFilter::changeOctaves(double octaves) {
    return changeFrequencyOctaves(m_frequency, octaves);
}

bool CVNEqualizerFilter::changeQ(double q) {
    return changeFrequencyBandwidth(m_frequency, bandwidthForFrequencyQ(m_frequency, q)) != 0;
}

// If clamping leaves the frequency where it was, nothing has been stored or announced, yet the
// caller asked for another value. At a limit of 20000, a request for 25000 is announced so that
// whoever shows the request goes back to 20000. The width setters below do the same.
void CVNEqualizerFilter::setFrequency(double hz) {
    if (!changeFrequency(hz) && hz != m_frequency)
        announce("frequency");
}

void CVNEqualizerFilter::setBandwidth(double width) {
    switch (m_bandwidthUnits) {
    case CVNEqualizerBandwidthUnitsOctaves:
        setOctaves(width);
        break;
    case CVNEqualizerBandwidthUnitsQ:
        setQ(width);
        break;
    default:
        setBandwidthHz(width);
        break;
    }
}

void CVNEqualizerFilter::setBandwidthHz(double hz) {
    // The width is visible under two keys, the general one and the one for its unit, so a refused
    // edit is announced under both.
    if (!changeBandwidthHz(hz) && hz != m_bandwidthHz) {
        announce("bandwidth");
        announce("bandwidthHz");
    }
}

void CVNEqualizerFilter::setOctaves(double octaves) {
    if (!changeOctaves(octaves) && octaves != m_octaves) {
        announce("bandwidth");
        announce("octaves");
    }
}

void CVNEqualizerFilter::setQ(double q) {
    if (!changeQ(q) && q != m_q) {
        announce("bandwidth");
        announce("q");
    }
}

void CVNEqualizerFilter::setFrequencyAndBandwidthHz(double hz, double widthHz) {
    if (changeFrequencyBandwidth(hz, widthHz))
        return;
    if (hz != m_frequency)
        announce("frequency");
    if (widthHz != m_bandwidth) {
        announce("bandwidthHz");
        announce("bandwidth");
    }
}

void CVNEqualizerFilter::setFrequencyAndOctaves(double hz, double octaves) {
    if (changeFrequencyOctaves(hz, octaves))
        return;
    announce("frequency");
    if (octaves != m_octaves) {
        announce("octaves");
        announce("bandwidth");
    }
}

// Needs no push, because the render thread reads its own copy of the flag, which storeBypass sets.
// updateWithChanges calls storeBypass directly, so loading a record does not write the flag back
// to it.
bool CVNEqualizerFilter::changeBypass(bool on) {
    if (on == m_bypass)
        return false;
    storeBypass(on);
    writeRecord([on](CVNEqualizerFilterData& r) { r.setBypassAsBool(on); }, CVNEqualizerFilterChangeBypass, true);
    return true;
}

// Serves all four locks: the caller supplies the member, its key and the record's setter. The bits
// combine the lock with the value it belongs to, so a gain lock reports both lock and gain. The
// lock is only a flag here, as changeGain and the other change functions do not test it.
bool CVNEqualizerFilter::changeLock(bool& member, bool on, const char* key, CVNEqualizerFilterChanges bit,
                                    void (CVNEqualizerFilterData::*write)(bool)) {
    if (member == on)
        return false;
    store(member, on, key);
    writeRecord([write, on](CVNEqualizerFilterData& r) { (r.*write)(on); }, CVNEqualizerFilterChangeLock | bit, true);
    return true;
}

bool CVNEqualizerFilter::changeFrequencyLocked(bool on) {
    return changeLock(m_frequencyLocked, on, "frequencyLocked", CVNEqualizerFilterChangeFrequency,
                      &CVNEqualizerFilterData::setFrequencyLockedAsBool);
}

bool CVNEqualizerFilter::changeBandwidthLocked(bool on) {
    return changeLock(m_bandwidthLocked, on, "bandwidthLocked", CVNEqualizerFilterChangeBandwidth,
                      &CVNEqualizerFilterData::setBandwidthLockedAsBool);
}

bool CVNEqualizerFilter::changeGainLocked(bool on) {
    return changeLock(m_gainLocked, on, "gainLocked", CVNEqualizerFilterChangeGain,
                      &CVNEqualizerFilterData::setGainLockedAsBool);
}

bool CVNEqualizerFilter::changeResonanceLocked(bool on) {
    return changeLock(m_resonanceLocked, on, "resonanceLocked", CVNEqualizerFilterChangeResonance,
                      &CVNEqualizerFilterData::setResonanceLockedAsBool);
}

// No width is converted, because all three forms are kept; the units only choose which one
// bandwidth shows. Octaves and Q are 0 for types without a band, so a request for either falls
// back to Hz. The width is stored before its range and default are renewed for the new units.
bool CVNEqualizerFilter::changeBandwidthUnits(int units) {
    if ((units == CVNEqualizerBandwidthUnitsOctaves || units == CVNEqualizerBandwidthUnitsQ) && !bandwidthSupported())
        units = CVNEqualizerBandwidthUnitsHz;
    if (units == m_bandwidthUnits)
        return false;
    store(m_bandwidthUnits, units, "bandwidthUnits");
    widthStored();
    setupBandwidthRange();
    setupBandwidthDefault();
    writeRecord([units](CVNEqualizerFilterData& r) { r.setBandwidthUnitsAsEnum(units); },
                CVNEqualizerFilterChangeBandwidthUnits | CVNEqualizerFilterChangeBandwidth, true);
    return true;
}

// Only a centred band can be symmetric, so for other types the request is turned into false. The
// bandwidth ranges are renewed only if the flag really changed.
void CVNEqualizerFilter::setBandwidthSymmetric(bool on) {
    if (justification() != CVNEqualizerFilterJustificationCenter)
        on = false;
    if (store(m_bandwidthSymmetric, on, "bandwidthSymmetric"))
        calculateBandwidthRanges();
}

// ----- render thread

void EqualizerFilterResetState(CVNEqualizerFilter* filter) {
    // Reaches the digital filter through the render thread's accessor, as replaceDspFilter may
    // swap the owning pointer meanwhile.
    if (filter)
        DspFilterResetState(filter->renderDspFilter());
}

// A bypassed filter leaves the buffers as they are, so the sound passes on unchanged. The pointer
// is read once per call, so a swap during the pass cannot change the filter halfway through.
// equalizerReleaseAfterRender keeps a replaced one alive until such a pass has ended.
void EqualizerFilterProcessBuffers(CVNEqualizerFilter* filter, platform::AudioBufferList* bufferList, uint32_t frames) {
    if (!filter || filter->renderBypass())
        return;
    if (CVNDspFilter* dsp = filter->renderDspFilter())
        DspFilterProcessBuffers(dsp, bufferList, frames);
}
