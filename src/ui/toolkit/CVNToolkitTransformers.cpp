/*
 * Converts bound values into what controls show and checks text typed into fields. The
 * transformers are registered under their class names, one new instance for each name per
 * registration, and ensureToolkitValueTransformers() does this only when a marker name is missing.
 * Most conversions depend on the input alone, but the text colour transformer stores its colours
 * on first read. The formatters split their work: getObjectValue() turns finished text into a
 * value, while isPartialStringValid() judges or rewrites an edit in progress.
 */
#include "ui/toolkit/CVNToolkitTransformers.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNStringEnhancements.h"

#include <QApplication>
#include <QPalette>

namespace {

std::optional<CVNRange> rangeFrom(const QVariant& value) {
    // The exact type check is needed because canConvert() also accepts other types that have a
    // registered conversion.
    if (value.canConvert<CVNRange>() && value.metaType() == QMetaType::fromType<CVNRange>())
        return value.value<CVNRange>();
    return std::nullopt;
}

QColor paletteColor(QPalette::ColorGroup group) {
    return QApplication::palette().color(group, QPalette::WindowText);
}

} // namespace

QVariant CVNRangeToMinValueTransformer::transformedValue(const QVariant& value) const {
    const auto range = rangeFrom(value);
    // Anything but a range, a null value included, gives an invalid QVariant rather than a 0 that
    // could pass for a real bound.
    return range ? QVariant(range->min) : QVariant();
}

QVariant CVNRangeToMaxValueTransformer::transformedValue(const QVariant& value) const {
    const auto range = rangeFrom(value);
    return range ? QVariant(range->max) : QVariant();
}

QColor EnabledBoolToControlTextColor::enabledTextColor() const {
    if (!m_enabledTextColor)
        m_enabledTextColor = paletteColor(QPalette::Active);
    return *m_enabledTextColor;
}

QColor EnabledBoolToControlTextColor::disabledTextColor() const {
    if (!m_disabledTextColor)
        m_disabledTextColor = paletteColor(QPalette::Disabled);
    return *m_disabledTextColor;
}

QVariant EnabledBoolToControlTextColor::transformedValue(const QVariant& value) const {
    // A missing or null flag counts as disabled.
    const bool enabled = !platform::isNilOrNull(value) && value.toBool();
    return enabled ? enabledTextColor() : disabledTextColor();
}

QVariant CVNAddOneToIndexTransformer::transformedValue(const QVariant& value) const {
    // Index 4 shows as 5. A missing value counts as index 0 and shows as 1.
    return qlonglong(platform::isNilOrNull(value) ? 0 : value.toLongLong()) + 1;
}

QVariant CVNAddOneToIndexTransformer::reverseTransformedValue(const QVariant& value) const {
    // An entered 5 goes back as 4, but 0 or a missing value gives -1, so the receiver has to cope
    // with an index below the first.
    return qlonglong(platform::isNilOrNull(value) ? 0 : value.toLongLong()) - 1;
}

void registerToolkitValueTransformers() {
    using platform::ValueTransformer;
    ValueTransformer::setValueTransformer(std::make_shared<CVNRangeToMinValueTransformer>(),
                                          CVNRangeToMinValueTransformer::kName);
    ValueTransformer::setValueTransformer(std::make_shared<CVNRangeToMaxValueTransformer>(),
                                          CVNRangeToMaxValueTransformer::kName);
    ValueTransformer::setValueTransformer(std::make_shared<EnabledBoolToControlTextColor>(),
                                          EnabledBoolToControlTextColor::kName);
    ValueTransformer::setValueTransformer(std::make_shared<CVNAddOneToIndexTransformer>(),
                                          CVNAddOneToIndexTransformer::kName);
    ValueTransformer::setValueTransformer(std::make_shared<CVNTransformToEmptyString>(),
                                          CVNTransformToEmptyString::kName);
    // Must stay the last registration of this set, since ensureToolkitValueTransformers() takes
    // its presence as proof that the ones above are there.
    ValueTransformer::setValueTransformer(std::make_shared<CVNIndexSetIsNotEmptyTransformer>(),
                                          CVNIndexSetIsNotEmptyTransformer::kName);
    registerCVNValueTransformers();
}

// If either marker is missing, both sets are registered again, so names of this file that were
// already present are given new instances.
void ensureToolkitValueTransformers() {
    using platform::ValueTransformer;
    // The last of each set to be registered stands for its set.
    if (!ValueTransformer::valueTransformerForName(CVNIndexSetIsNotEmptyTransformer::kName) ||
        !ValueTransformer::valueTransformerForName(CVNNSDataToNSImageTransformer::kName))
        registerToolkitValueTransformers();
}

bool CVNNonNilStringFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const {
    // True for a null string as well as an empty one. On refusal *value is left as it was, and the
    // message is written only if the caller passed a place for it.
    if (text.isEmpty()) {
        if (errorDescription)
            *errorDescription = platform::localizedString(QStringLiteral("This value cannot be empty."), {}, QString(""));
        return false;
    }
    // Callers may pass null to check the text without taking the value.
    if (value)
        *value = text;
    return true;
}

// Accepts text of any length; the limit applies only to edits, in isPartialStringValid().
bool CVNMaxNumberOfCharactersStringFormatter::getObjectValue(QVariant* value, const QString& text, QString*) const {
    if (value)
        *value = text;
    return true;
}

quint32 CVNMaxNumberOfCharactersStringFormatter::maxStringLength() const {
    if (!m_maxStringLength)
        m_maxStringLength = 4294967295u;
    return *m_maxStringLength;
}

bool CVNMaxNumberOfCharactersStringFormatter::isPartialStringValid(CVNPartialString& proposed, const QString&,
                                                                    QString*) const {
    // The limit itself is allowed: with 3 set, a count of 3 passes and 4 is refused. The proposal
    // is left unchanged either way, and both sides are widened to 64 bits so that the default
    // limit compares correctly.
    return quint64(CVNString::numberOfVisibleCharacters(proposed.text)) <= quint64(maxStringLength());
}

bool CVNTakeLastCharacterEnteredStringFormatter::getObjectValue(QVariant* value, const QString& text, QString*) const {
    if (value)
        *value = text;
    return true;
}

bool CVNTakeLastCharacterEnteredStringFormatter::isPartialStringValid(CVNPartialString& proposed, const QString&,
                                                                       QString*) const {
    proposed.text = QString(proposed.text);
    // Selects everything: for "7" the selection starts at 0 with length 1, so typing 8 next gives
    // "8" and not "78".
    proposed.selectionStart = 0;
    proposed.selectionLength = proposed.text.size();
    // False goes with a rewritten proposal here, so that its text and selection are used; it does
    // not mean that the typed text is refused.
    return false;
}
