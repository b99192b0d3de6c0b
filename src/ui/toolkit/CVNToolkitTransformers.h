#pragma once

#include "model/CVNRange.h"
#include "platform/foundation/ValueTransformer.h"
#include "utilities/CVNValueTransformers.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>

Q_DECLARE_METATYPE(CVNRange)

// Small transformers that bindings name by class name.
class CVNRangeToMinValueTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNRangeToMinValueTransformer");
    QVariant transformedValue(const QVariant& value) const override;
};

class CVNRangeToMaxValueTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNRangeToMaxValueTransformer");
    QVariant transformedValue(const QVariant& value) const override;
};

// The control text colours of an enabled flag; unset colours read as the system's and stay stored.
class EnabledBoolToControlTextColor : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("EnabledBoolToControlTextColor");
    QVariant transformedValue(const QVariant& value) const override;

    QColor enabledTextColor() const;
    void setEnabledTextColor(const std::optional<QColor>& color) { m_enabledTextColor = color; }
    QColor disabledTextColor() const;
    void setDisabledTextColor(const std::optional<QColor>& color) { m_disabledTextColor = color; }

private:
    mutable std::optional<QColor> m_enabledTextColor;
    mutable std::optional<QColor> m_disabledTextColor;
};

// Zero-based indexes shown one-based; entered numbers go back without clamping.
class CVNAddOneToIndexTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNAddOneToIndexTransformer");
    QVariant transformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override;
};

class CVNTransformToEmptyString : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNTransformToEmptyString");
    QVariant transformedValue(const QVariant&) const override { return QString(""); }
};

// Any collection with a count (index sets travel as lists, so the array test answers); nil counts as empty.
class CVNIndexSetIsNotEmptyTransformer : public CVNArrayIsNotEmptyTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNIndexSetIsNotEmptyTransformer");
};

// Registers the transformers above, and those of the utilities, under their class names, for controls built in
// code that look them up.
void registerToolkitValueTransformers();
// Registers them unless they already are (cheap; one look-up). Panes and bindable controls call it before they
// build a view or make a binding, so a named transformer is always found; the shell calls it at start-up too.
void ensureToolkitValueTransformers();

// Text formatters of fields. A partial-string check may rewrite the proposed text and selection.
struct CVNPartialString {
    QString text;
    qsizetype selectionStart = 0;
    qsizetype selectionLength = 0;
};

class CVNNonNilStringFormatter {
public:
    QString stringForObjectValue(const QVariant& value) const { return value.toString(); }
    // Refuses a missing or empty text with "This value cannot be empty."; blanks are a value.
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const;
};

class CVNMaxNumberOfCharactersStringFormatter {
public:
    QString stringForObjectValue(const QVariant& value) const { return value.toString(); }
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const;
    // Accepts an edit whose text has at most maxStringLength visible characters.
    bool isPartialStringValid(CVNPartialString& proposed, const QString& original, QString* errorDescription) const;

    quint32 maxStringLength() const;
    void setMaxStringLength(std::optional<quint32> length) { m_maxStringLength = length; }

private:
    mutable std::optional<quint32> m_maxStringLength;
};

// Every edit is applied with the whole text selected, so the next key replaces it.
class CVNTakeLastCharacterEnteredStringFormatter {
public:
    QString stringForObjectValue(const QVariant& value) const { return value.toString(); }
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const;
    bool isPartialStringValid(CVNPartialString& proposed, const QString& original, QString* errorDescription) const;
};
