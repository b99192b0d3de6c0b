#pragma once

#include "model/CVNManagedRecord.h"

#include <QVariantList>
#include <QVariantMap>

class CVNEqualizerFilterData;

// One stored equalizer setting: bypass, the preset it was loaded from, whether it still matches it, and its
// ordered filters, each numbered with its position.
class CVNEqualizerData : public CVNManagedRecord {
    VELLORA_OBJECT(CVNEqualizerData)

public:
    static inline const QString kEntityName = QStringLiteral("CVNEqualizerData");
    static constexpr int kMaximumFilterCount = 9;

    // A new, bypassed setting without filters.
    static std::shared_ptr<CVNEqualizerData> createInContext(const platform::ManagedObjectContextPtr& context);

    bool bypassAsBool() const { return boolValue(QStringLiteral("bypass")); }
    void setBypassAsBool(bool on) { setValueForKey(on, QStringLiteral("bypass")); }
    QString presetBasis() const { return stored(QStringLiteral("presetBasis")).toString(); }
    void setPresetBasis(const QString& name) {
        setValueForKey(name.isNull() ? QVariant() : QVariant(name), QStringLiteral("presetBasis"));
    }
    bool presetMatchesAsBool() const { return boolValue(QStringLiteral("presetMatches")); }
    void setPresetMatchesAsBool(bool on) { setValueForKey(on, QStringLiteral("presetMatches")); }

    QList<std::shared_ptr<CVNEqualizerFilterData>> equalizerFilters() const;
    void insertObjectInEqualizerFiltersAtIndex(const std::shared_ptr<CVNEqualizerFilterData>& filter, qsizetype index);
    void removeEqualizerFiltersObject(const std::shared_ptr<CVNEqualizerFilterData>& filter);
    void moveEqualizerFitlersObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);
    // Gives every filter whose number differs from its position that position.
    void updateFilterIndexes();

    // Same number of filters and, position by position, the preset's filter equal to this one's.
    bool matchesEqualizerPreset(const platform::ManagedObjectPtr& preset) const;

    QVariantList equalizerFiltersAsPList() const;
    // Replaces the filters with one per element of the array, at most nine; anything but an array is ignored.
    void equalizerFiltersLoadFromPList(const QVariant& array);
    QVariantMap asMutableDictionary() const;
    QVariantMap asDictionary() const { return asMutableDictionary(); }
    void updateFromDictionary(const QVariant& dictionary);

    void awakeFromFetch() override { updateFilterIndexes(); }
};
