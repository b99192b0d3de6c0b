#pragma once

#include <QVariant>
#include <QVariantList>
#include <memory>

class CVNConfigData;

// The configuration record's preset-list operations that the equalizer model owns; it installs an
// implementation at start. Without one there are no user-defined presets to export and imports are dropped.
class CVNEqualizerPresetLists {
public:
    virtual ~CVNEqualizerPresetLists() = default;
    // The user-defined presets as dictionaries without images, or an invalid value when there are none.
    virtual QVariant equalizerUserDefinedPresetsAsPList(CVNConfigData& configData) = 0;
    // Merges preset dictionaries into the record's ordered presets.
    virtual void equalizerLoadPresetsFromPList(CVNConfigData& configData, const QVariantList& presets,
                                               bool userDefined) = 0;

    static void setShared(const std::shared_ptr<CVNEqualizerPresetLists>& lists);
    static std::shared_ptr<CVNEqualizerPresetLists> shared();
};
