#pragma once

#include "platform/foundation/ValueTransformer.h"

// Enable and show a short-label field only for the mark types that display a short label (loop 1 and
// position 2). Input: a mark type as a number; anything else counts as another type. No reverse.
class ShortLabelTextFieldEnabledValueTransformer : public platform::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

class ShortLabelTextFieldHiddenValueTransformer : public platform::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// Registers both under their class names.
void registerShortLabelTextFieldTransformers();
