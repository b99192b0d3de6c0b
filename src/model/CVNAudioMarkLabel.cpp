/*
 * Registers the record class for mark-label presets, adding no property accessors to those of its
 * base class, and creates presets in a given context. If the insert yields no record, the label is
 * skipped and null is returned.
 */
#include "model/CVNAudioMarkLabel.h"

const platform::ClassInfo& CVNAudioMarkLabel::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNAudioMarkLabel>(QStringLiteral("CVNAudioMarkLabel"),
                                                      CVNManagedRecord::staticClassInfo())
            .build();
    return info;
}

std::shared_ptr<CVNAudioMarkLabel> CVNAudioMarkLabel::createInContext(const platform::ManagedObjectContextPtr& context,
                                                                      const QString& label) {
    auto preset = insertInContext<CVNAudioMarkLabel>(context, kEntityName);
    if (preset)
        preset->setLabel(label);
    return preset;
}
