#pragma once

#include "equalizer/CVNDspFilter.h"
#include "equalizer/CVNDspFilterParent.h"
#include "equalizer/CVNEqualizerDataSource.h"
#include "equalizer/CVNEqualizerTypes.h"
#include "model/CVNRange.h"
#include "platform/audio/AudioBufferList.h"
#include "platform/foundation/Object.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <limits>
#include <memory>
#include <type_traits>

class CVNEqualizerFilterData;
class CVNKeyValueObserver;

// The index of a filter outside any list.
constexpr qint64 kCVNEqualizerFilterIndexNotFound = std::numeric_limits<qint64>::max();

// One live filter of an equalizer: mirrors its filter record, owns the digital filter for its type, and
// gives the editor the parameters in every unit (Hz, octaves, Q), with their ranges, steps and defaults.
// Every edit clamps, keeps the derived widths consistent, pushes to the digital filter and writes the record
// asynchronously. Main thread, except the two render functions at the end.
class CVNEqualizerFilter : public platform::Object, public CVNDspFilterParent {
    VELLORA_OBJECT(CVNEqualizerFilter)

public:
    using DataSourcePtr = std::shared_ptr<CVNEqualizerDataSource>;
    using FilterDataPtr = std::shared_ptr<CVNEqualizerFilterData>;

    static std::shared_ptr<CVNEqualizerFilter> create();
    static std::shared_ptr<CVNEqualizerFilter> filterWithFilterData(const FilterDataPtr& filterData,
                                                                    const DataSourcePtr& dataSource);
    // A filter for drawing a preset dictionary's filters: no record, no digital filter.
    static std::shared_ptr<CVNEqualizerFilter> filterFromPList(const QVariantMap& dictionary,
                                                               const DataSourcePtr& dataSource);

    CVNEqualizerFilter();
    ~CVNEqualizerFilter() override;

    // Links.
    FilterDataPtr filterData() const { return m_filterData; }
    void setFilterData(const FilterDataPtr& filterData) { changeFilterData(filterData, true); }
    bool changeFilterData(const FilterDataPtr& filterData, bool notify);
    DataSourcePtr dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const DataSourcePtr& dataSource) { setDataSource(dataSource, true); }
    void setDataSource(const DataSourcePtr& dataSource, bool notify);
    // Reloads the named values from the record.
    void updateWithChanges(CVNEqualizerFilterChanges changes);
    FilterDataPtr presetFilterData() const { return m_presetFilterData; }
    void setPresetFilterData(const FilterDataPtr& filterData);
    qint64 index() const { return m_index; }
    void setIndex(qint64 index);
    std::shared_ptr<CVNDspFilter> dspFilter() const { return m_dspFilter; }

    // CVNDspFilterParent.
    double frequency() const override { return m_frequency; }
    double bandwidthHz() const override { return m_bandwidthHz; }
    double octaves() const override { return m_octaves; }
    double gain() const override { return m_gain; }
    double resonance() const override { return m_resonance; }
    double sampleRate() const override;

    QString name() const { return m_name; }
    QString nameBypassed() const { return m_nameBypassed; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    bool bypass() const { return m_bypass; }
    CVNRange frequencyRange() const { return m_frequencyRange; }
    int bandwidthUnits() const { return m_bandwidthUnits; }
    int bandwidthBase() const { return m_bandwidthBase; }
    bool bandwidthSymmetric() const { return m_bandwidthSymmetric; }
    double bandwidth() const { return m_bandwidth; }
    CVNRange bandwidthRange() const { return m_bandwidthRange; }
    CVNRange bandwidthHzRange() const { return m_bandwidthHzRange; }
    CVNRange octavesRange() const { return m_octavesRange; }
    double q() const { return m_q; }
    CVNRange qRange() const { return m_qRange; }
    CVNRange gainRange() const { return m_gainRange; }
    CVNRange resonanceRange() const { return m_resonanceRange; }
    bool frequencyLocked() const { return m_frequencyLocked; }
    bool bandwidthLocked() const { return m_bandwidthLocked; }
    bool gainLocked() const { return m_gainLocked; }
    bool resonanceLocked() const { return m_resonanceLocked; }
    uint32_t changingParameters() const { return m_changingParameters; }
    void setChangingParameters(uint32_t mask) { m_changingParameters = mask; }

    int justification() const { return EqualizerFilterJustificationForType(m_type); }
    bool bandwidthSupported() const;
    bool gainSupported() const;
    bool resonanceSupported() const;
    // The band's edges in Hz.
    CVNRange frequenciesUsed() const;

    // Editing. Setters clamp and, when a value was clamped back to the current one, announce the key again.
    void setFrequency(double hz);
    void setBandwidth(double width);
    void setBandwidthHz(double hz);
    void setOctaves(double octaves);
    void setQ(double q);
    void setFrequencyAndBandwidthHz(double hz, double widthHz);
    void setFrequencyAndOctaves(double hz, double octaves);
    void setGain(double db) { changeGain(db); }
    void setResonance(double r) { changeResonance(r); }
    void setBypass(bool on) { changeBypass(on); }
    void setBandwidthUnits(int units) { changeBandwidthUnits(units); }
    void setFrequencyLocked(bool on) { changeFrequencyLocked(on); }
    void setBandwidthLocked(bool on) { changeBandwidthLocked(on); }
    void setGainLocked(bool on) { changeGainLocked(on); }
    void setResonanceLocked(bool on) { changeResonanceLocked(on); }
    void setBandwidthSymmetric(bool on);

    CVNEqualizerFilterChanges changeFrequency(double hz);
    CVNEqualizerFilterChanges changeBandwidthHz(double hz);
    CVNEqualizerFilterChanges changeOctaves(double octaves);
    bool changeQ(double q);
    CVNEqualizerFilterChanges changeFrequencyBandwidth(double hz, double widthHz, bool notify = true);
    CVNEqualizerFilterChanges changeFrequencyOctaves(double hz, double octaves, bool notify = true);
    CVNEqualizerFilterChanges changeGain(double db, bool notify = true);
    CVNEqualizerFilterChanges changeResonance(double r, bool notify = true);
    bool changeBypass(bool on);
    bool changeBandwidthUnits(int units);
    bool changeFrequencyLocked(bool on);
    bool changeBandwidthLocked(bool on);
    bool changeGainLocked(bool on);
    bool changeResonanceLocked(bool on);

    // Conversions by the type's justification and bandwidth base.
    double bandwidthForFrequencyOctaves(double hz, double octaves) const;
    double octavesForFrequencyBandwidth(double hz, double widthHz) const;
    static double qForFrequencyBandwidth(double hz, double widthHz);
    static double bandwidthForFrequencyQ(double hz, double q);
    CVNRange frequencyRangeForFrequencyBandwidth(double hz, double widthHz) const;
    CVNRange frequencyRangeForFrequencyOctaves(double hz, double octaves) const;
    double frequencyForFrequencyRange(CVNRange edges) const;
    double frequencyOctavesForOctavesRange(CVNRange log2Edges) const;
    CVNRange bandwidthRangeForFrequency(double hz) const;
    static CVNRange octavesRangeForFrequency(double hz);

    // The digital filter's response in dB; 0 when bypassed or without one.
    double frequencyResponse(double hz) const;

    // Steps and defaults.
    double frequencyIncrement() const { return m_frequencyIncrement; }
    double frequencyDecrement() const { return m_frequencyDecrement; }
    double frequencyDefault() const { return m_frequencyDefault; }
    double bandwidthIncrement() const { return m_bandwidthIncrement; }
    double bandwidthDecrement() const { return m_bandwidthDecrement; }
    double bandwidthDefault() const { return m_bandwidthDefault; }
    double gainIncrement() const { return m_gainIncrement; }
    double gainDecrement() const { return m_gainDecrement; }
    double gainDefault() const { return m_gainDefault; }
    double resonanceIncrement() const { return m_resonanceIncrement; }
    double resonanceDecrement() const { return m_resonanceDecrement; }
    double resonanceDefault() const { return m_resonanceDefault; }
    // Steps one parameter up or down to the next multiple of its step.
    void parameterIncrease(int kind, bool up);
    void setupFrequencyDefault();
    void setupBandwidthDefault();
    void setupGainDefault();
    void setupResonanceDefault();

    static double frequencyNumberIncrementForFrequency(double hz);
    static double frequencyNumberDecrementForFrequency(double hz);
    static double qIncrementForQ(double q);
    static double qDecrementForQ(double q);
    static double gainIncrementForGain(double db);
    static double gainDecrementForGain(double db);

    // Texts.
    static QString parameterToString(int kind);
    static QString parameterToShortString(int kind);
    static QString parameterToUnits(int kind);
    static QString formattedValue(double value, int kind, const QString& prefix = {});
    static QString typeToString(int type);
    static QString typeToDetail(int type);

    // Render thread (read without locks).
    bool renderBypass() const { return m_renderBypass.load(std::memory_order_relaxed); }
    CVNDspFilter* renderDspFilter() const { return m_renderDsp.load(std::memory_order_acquire); }

private:
    void setup();
    void setupForType();
    void replaceDspFilter(std::shared_ptr<CVNDspFilter> dsp);
    void push();
    // Stores the names and announces those that changed.
    void buildNames();
    void storeBypass(bool on);
    void calculateFrequencyRange();
    void calculateBandwidthRanges();
    void setupBandwidthRange();
    void setupGainAndResonanceRanges();
    double widthInUnits(int units) const;
    // Stores and announces; true when the value changed.
    template <class T> bool store(T& member, std::type_identity_t<T> value, const char* key) {
        if (member == value)
            return false;
        const QString k = QString::fromLatin1(key);
        willChangeValueForKey(k);
        member = value;
        didChangeValueForKey(k);
        return true;
    }
    void announce(const char* key);
    // After a frequency, width or unit is stored: the width in the current unit, its steps and the defaults.
    void frequencyStored();
    void widthStored();
    void gainStored();
    void setBandwidthSteps();
    // After a frequency or width was stored: steps, ranges, the record write and the push.
    CVNEqualizerFilterChanges widthChanged(CVNEqualizerFilterChanges bits, bool notify);
    // The record write queued on the record's context, then the announcement when notify is set.
    void writeRecord(std::function<void(CVNEqualizerFilterData&)> write, CVNEqualizerFilterChanges bits, bool notify);
    bool changeLock(bool& member, bool on, const char* key, CVNEqualizerFilterChanges bit,
                    void (CVNEqualizerFilterData::*write)(bool));
    double parameterValue(int kind) const;
    void setParameterValue(int kind, double value);

    FilterDataPtr m_filterData;
    FilterDataPtr m_presetFilterData;
    std::weak_ptr<CVNEqualizerDataSource> m_dataSource;
    std::shared_ptr<CVNDspFilter> m_dspFilter;
    std::shared_ptr<CVNKeyValueObserver> m_indexChangeKvo;
    qint64 m_index = kCVNEqualizerFilterIndexNotFound;
    QString m_name, m_nameBypassed;
    int m_type = CVNEqualizerFilterTypeParametric;
    bool m_bypass = false;
    double m_frequency = 0;
    CVNRange m_frequencyRange;
    int m_bandwidthUnits = CVNEqualizerBandwidthUnitsHz;
    int m_bandwidthBase = 0;
    bool m_bandwidthSymmetric = true;
    double m_bandwidth = 0;
    CVNRange m_bandwidthRange, m_bandwidthHzRange, m_octavesRange, m_qRange, m_gainRange, m_resonanceRange;
    double m_bandwidthHz = 0, m_octaves = 0, m_q = 0, m_gain = 0, m_resonance = 0;
    bool m_frequencyLocked = false, m_bandwidthLocked = false, m_gainLocked = false, m_resonanceLocked = false;
    uint32_t m_changingParameters = 0;
    double m_frequencyIncrement = 0, m_frequencyDecrement = 0, m_frequencyDefault = 0;
    double m_bandwidthIncrement = 0, m_bandwidthDecrement = 0, m_bandwidthDefault = 0;
    double m_gainIncrement = 0, m_gainDecrement = 0, m_gainDefault = 0;
    double m_resonanceIncrement = 0, m_resonanceDecrement = 0, m_resonanceDefault = 0;

    std::atomic<bool> m_renderBypass{false};
    std::atomic<CVNDspFilter*> m_renderDsp{nullptr};
};

// Render thread: no locks, no allocation, no messages.
void EqualizerFilterResetState(CVNEqualizerFilter* filter);
void EqualizerFilterProcessBuffers(CVNEqualizerFilter* filter, platform::AudioBufferList* bufferList, uint32_t frames);
