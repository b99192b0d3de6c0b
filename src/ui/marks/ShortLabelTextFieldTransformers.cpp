/*
 * Turns a mark type into the enabled and the hidden state of a text field. Both transformers share
 * one test and return opposite answers, so a field is never enabled and hidden at once: type 1
 * gives enabled true and hidden false, type 3 the reverse.
 */
#include "ui/marks/ShortLabelTextFieldTransformers.h"

#include "ui/marks/CVNFormatter.h"

namespace {
bool showsShortLabel(const QVariant& value) {
    // Checked before the conversion, because toLongLong would also accept text such as "1".
    if (!cvnIsNumber(value))
        return false;
    const qint64 type = value.toLongLong();
    return type == 1 || type == 2;
}
} // namespace

QVariant ShortLabelTextFieldEnabledValueTransformer::transformedValue(const QVariant& value) const {
    return showsShortLabel(value);
}

QVariant ShortLabelTextFieldHiddenValueTransformer::transformedValue(const QVariant& value) const {
    return !showsShortLabel(value);
}

void registerShortLabelTextFieldTransformers() {
    platform::ValueTransformer::setValueTransformer(std::make_shared<ShortLabelTextFieldEnabledValueTransformer>(),
                                                    QStringLiteral("ShortLabelTextFieldEnabledValueTransformer"));
    platform::ValueTransformer::setValueTransformer(std::make_shared<ShortLabelTextFieldHiddenValueTransformer>(),
                                                    QStringLiteral("ShortLabelTextFieldHiddenValueTransformer"));
}
