// The equalizer preset reader: the bytes as a property list of presets (an import of user presets, or the
// bundled list), merged into the configuration record, then written out again.
#include "FuzzStore.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "model/CVNConfigData.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::initializeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto root = platform::plist::read(fuzz::bytes(data, size));
    if (!root)
        return 0;
    const auto& context = fuzz::store().context;
    const auto config =
        std::dynamic_pointer_cast<CVNConfigData>(context->insertNewObject(QStringLiteral("CVNConfigData")));
    if (!config)
        fuzz::broken("no configuration record");
    // A list of presets as imported, or a dictionary holding one under "presets" as the bundled file does.
    const QVariant presets =
        root->metaType().id() == QMetaType::QVariantMap ? root->toMap().value(QStringLiteral("presets"), *root) : *root;
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(*config, presets, true);
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(*config, presets, false);
    CVNEqualizerPresets::equalizerCreatePresetFromPList(*config, *root, 0, true);
    (void)CVNEqualizerPresets::equalizerUserDefinedPresetsAsPList(*config);
    fuzz::finishInput();
    return 0;
}
