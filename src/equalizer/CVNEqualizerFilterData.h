#pragma once

#include "equalizer/CVNEqualizerTypes.h"
#include "model/CVNManagedRecord.h"

#include <QVariantMap>

inline const QString CVNEqualizerFilterDataChangeNotification =
    QStringLiteral("CVNEqualizerFilterDataChangeNotification");
inline const QString kCVNEqualizerFilterDataChangesKey = QStringLiteral("changes");
inline const QString kCVNEqualizerFilterDataNotifierKey = QStringLiteral("notifier");

// One stored equalizer filter, in an equalizer setting or in a preset. Every attribute is a number; an unset
// one reads as 0 or NO through the typed accessors.
class CVNEqualizerFilterData : public CVNManagedRecord {
    VELLORA_OBJECT(CVNEqualizerFilterData)

public:
    static inline const QString kEntityName = QStringLiteral("CVNEqualizerFilterData");
    // Numbers closer than this compare equal.
    static constexpr double kTolerance = 0.005;

    // Makes the store build these records (and the equalizer settings) with their classes, and installs their
    // dictionary forms for the song record. Runs by itself when the library is linked.
    static void registerRecordClasses();

    static std::shared_ptr<CVNEqualizerFilterData> createInContext(const platform::ManagedObjectContextPtr& context);
    // Detaches the record from its equalizer and preset, deletes it and saves its context asynchronously.
    static void deleteFilterData(const std::shared_ptr<CVNEqualizerFilterData>& filter);
    // |a − b| ≤ 0.005, a missing number counting as 0.
    static bool numberMatchesNumber(const QVariant& a, const QVariant& b);

    // Stored values outside 0 to 10 read as 11 (no type).
    int typeAsEnum() const;
    void setTypeAsEnum(int type) { setValueForKey(type, QStringLiteral("type")); }
    bool bypassAsBool() const { return boolValue(QStringLiteral("bypass")); }
    void setBypassAsBool(bool on) { setValueForKey(on, QStringLiteral("bypass")); }
    double frequencyAsDouble() const { return doubleValue(QStringLiteral("frequency")); }
    void setFrequencyAsDouble(double hz) { setValueForKey(hz, QStringLiteral("frequency")); }
    bool frequencyLockedAsBool() const { return boolValue(QStringLiteral("frequencyLocked")); }
    void setFrequencyLockedAsBool(bool on) { setValueForKey(on, QStringLiteral("frequencyLocked")); }
    double bandwidthOctavesAsDouble() const { return doubleValue(QStringLiteral("bandwidthOctaves")); }
    void setBandwidthOctavesAsDouble(double octaves) { setValueForKey(octaves, QStringLiteral("bandwidthOctaves")); }
    bool bandwidthLockedAsBool() const { return boolValue(QStringLiteral("bandwidthLocked")); }
    void setBandwidthLockedAsBool(bool on) { setValueForKey(on, QStringLiteral("bandwidthLocked")); }
    // Stored values outside 0 to 2 read as 0 (Hz).
    int bandwidthUnitsAsEnum() const;
    void setBandwidthUnitsAsEnum(int units) { setValueForKey(units, QStringLiteral("bandwidthUnits")); }
    double gainAsDouble() const { return doubleValue(QStringLiteral("gain")); }
    void setGainAsDouble(double db) { setValueForKey(db, QStringLiteral("gain")); }
    bool gainLockedAsBool() const { return boolValue(QStringLiteral("gainLocked")); }
    void setGainLockedAsBool(bool on) { setValueForKey(on, QStringLiteral("gainLocked")); }
    double resonanceAsDouble() const { return doubleValue(QStringLiteral("resonance")); }
    void setResonanceAsDouble(double r) { setValueForKey(r, QStringLiteral("resonance")); }
    bool resonanceLockedAsBool() const { return boolValue(QStringLiteral("resonanceLocked")); }
    void setResonanceLockedAsBool(bool on) { setValueForKey(on, QStringLiteral("resonanceLocked")); }
    qint64 index() const { return integerValue(QStringLiteral("indexAsNumber")); }
    int justification() const { return EqualizerFilterJustificationForType(typeAsEnum()); }

    // Attribute by attribute within the tolerance, a missing number on the other side counting as 0. An
    // attribute this record leaves unset counts as equal, so the answer may differ with the side that asks.
    bool isEqualToFilterData(const CVNEqualizerFilterData& other) const;
    // The same against a filter dictionary; NO for anything that is not a dictionary.
    bool isEqualToPList(const QVariant& dictionary) const;

    QVariantMap asDictionary() const;
    // Sets the attributes from a filter dictionary (missing or null values reset); posts the change
    // notification with all bits when anything changed.
    void updateWithDictionary(const QVariant& dictionary);
    void notifyOfChanges(CVNEqualizerFilterChanges changes, const platform::ObjectPtr& notifier);

private:
    bool
    attributesMatch(const std::function<QVariant(const platform::AttributeDescription&, bool* ok)>& otherValue) const;
};
