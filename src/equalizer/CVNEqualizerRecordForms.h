#pragma once

#include "model/CVNEqualizerDataForms.h"
#include "model/CVNEqualizerPresetLists.h"

// The dictionary forms of the equalizer records, as the song record's dictionary embeds them: the records' own
// property-list operations, so filters are written and read back with their numbering and change notices.
// Installed together with the record classes (CVNEqualizerFilterData::registerRecordClasses).
class CVNEqualizerRecordForms : public CVNEqualizerDataForms {
public:
    QVariantList equalizerFiltersAsPList(const platform::ManagedObject& equalizer) override;
    void equalizerFiltersLoadFromPList(platform::ManagedObject& equalizer, const QVariant& array) override;
    QVariantMap asDictionary(const platform::ManagedObject& equalizer) override;
    void updateFromDictionary(platform::ManagedObject& equalizer, const QVariant& dictionary) override;
};

// The configuration record's preset-list operations, for the settings export and import.
class CVNEqualizerRecordPresetLists : public CVNEqualizerPresetLists {
public:
    QVariant equalizerUserDefinedPresetsAsPList(CVNConfigData& configData) override;
    void equalizerLoadPresetsFromPList(CVNConfigData& configData, const QVariantList& presets,
                                       bool userDefined) override;
};
