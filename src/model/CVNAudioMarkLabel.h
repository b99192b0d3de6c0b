#pragma once

#include "model/CVNManagedRecord.h"

// A mark-label preset: label, short label and colour name.
class CVNAudioMarkLabel : public CVNManagedRecord {
    VELLORA_OBJECT(CVNAudioMarkLabel)

public:
    static inline const QString kEntityName = QStringLiteral("CVNAudioMarkLabel");

    // A new preset with the label; short label and colour stay absent.
    static std::shared_ptr<CVNAudioMarkLabel> createInContext(const platform::ManagedObjectContextPtr& context,
                                                              const QString& label);

    QString label() const { return stored(QStringLiteral("label")).toString(); }
    void setLabel(const QString& label) { setValueForKey(label, QStringLiteral("label")); }
    QString shortLabel() const { return stored(QStringLiteral("shortLabel")).toString(); }
    void setShortLabel(const QString& shortLabel) { setValueForKey(shortLabel, QStringLiteral("shortLabel")); }
    QString colorName() const { return stored(QStringLiteral("colorName")).toString(); }
    void setColorName(const QString& colorName) { setValueForKey(colorName, QStringLiteral("colorName")); }
};
