#include "equalizer/CVNEqualizerRecordForms.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerPreset.h"

// The store makes every equalizer record with its class once the classes are registered, which happens in the
// same step that installs these forms; a record of another class has no filters to give or take.

QVariantList CVNEqualizerRecordForms::equalizerFiltersAsPList(const platform::ManagedObject& equalizer) {
    const auto* data = dynamic_cast<const CVNEqualizerData*>(&equalizer);
    return data ? data->equalizerFiltersAsPList() : QVariantList();
}

void CVNEqualizerRecordForms::equalizerFiltersLoadFromPList(platform::ManagedObject& equalizer, const QVariant& array) {
    if (auto* data = dynamic_cast<CVNEqualizerData*>(&equalizer))
        data->equalizerFiltersLoadFromPList(array);
}

QVariantMap CVNEqualizerRecordForms::asDictionary(const platform::ManagedObject& equalizer) {
    const auto* data = dynamic_cast<const CVNEqualizerData*>(&equalizer);
    return data ? data->asDictionary() : QVariantMap();
}

void CVNEqualizerRecordForms::updateFromDictionary(platform::ManagedObject& equalizer, const QVariant& dictionary) {
    if (auto* data = dynamic_cast<CVNEqualizerData*>(&equalizer))
        data->updateFromDictionary(dictionary);
}

QVariant CVNEqualizerRecordPresetLists::equalizerUserDefinedPresetsAsPList(CVNConfigData& configData) {
    const QVariantList presets = CVNEqualizerPresets::equalizerUserDefinedPresetsAsPList(configData);
    return presets.isEmpty() ? QVariant() : QVariant(presets);
}

void CVNEqualizerRecordPresetLists::equalizerLoadPresetsFromPList(CVNConfigData& configData,
                                                                  const QVariantList& presets, bool userDefined) {
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(configData, presets, userDefined);
}
