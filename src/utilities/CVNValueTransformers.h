#pragma once

#include "platform/foundation/ValueTransformer.h"

// The transformers that bindings name by class name. An ordered set travels as a QVariantList without repeats.
class OrderedSetValueTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("OrderedSetValueTransformer");
    QVariant transformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override;
};

class CVNArrayIsNotEmptyTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNArrayIsNotEmptyTransformer");
    QVariant transformedValue(const QVariant& value) const override;
};

// Image file data to a QImage; none for data that is not an image.
class CVNNSDataToNSImageTransformer : public platform::ValueTransformer {
public:
    static inline const QString kName = QStringLiteral("CVNNSDataToNSImageTransformer");
    QVariant transformedValue(const QVariant& value) const override;
};

// Registers the three under their names.
void registerCVNValueTransformers();
