/*
 * Converts values for bindings: ordered sets to and from lists, collections to a "not empty" flag,
 * and image bytes to a QImage. Unsuitable input gives an invalid QVariant, except for the flag,
 * which is then false. registerCVNValueTransformers has to run before a binding looks one of them
 * up by name.
 */
#include "utilities/CVNValueTransformers.h"

#include "utilities/CVNCollectionEnhancements.h"

#include <QImage>

QVariant OrderedSetValueTransformer::transformedValue(const QVariant& value) const {
    if (!value.canConvert<QVariantList>() || platform::isNilOrNull(value))
        return {};
    return value.toList();
}

QVariant OrderedSetValueTransformer::reverseTransformedValue(const QVariant& value) const {
    if (!value.canConvert<QVariantList>() || platform::isNilOrNull(value))
        return {};
    // Only this direction goes through orderedSetFromArray, since a plain list may hold repeats
    // that a set must not.
    return CVNCollection::orderedSetFromArray(value.toList());
}

QVariant CVNArrayIsNotEmptyTransformer::transformedValue(const QVariant& value) const {
    if (platform::isNilOrNull(value))
        return false;
    const int type = value.metaType().id();
    // Maps are measured as maps, so their answer does not depend on a conversion to a list.
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash)
        return !value.toMap().isEmpty();
    return value.canConvert<QVariantList>() && !value.toList().isEmpty();
}

QVariant CVNNSDataToNSImageTransformer::transformedValue(const QVariant& value) const {
    // The exact type is required, so text is not silently converted to bytes and tried as an
    // image.
    if (value.metaType().id() != QMetaType::QByteArray)
        return {};
    const QImage image = QImage::fromData(value.toByteArray());
    // A failed decoding becomes an invalid QVariant, so the receiver need not check for a null
    // QImage.
    return image.isNull() ? QVariant() : QVariant(image);
}

void registerCVNValueTransformers() {
    using platform::ValueTransformer;
    ValueTransformer::setValueTransformer(std::make_shared<OrderedSetValueTransformer>(), OrderedSetValueTransformer::kName);
    ValueTransformer::setValueTransformer(std::make_shared<CVNArrayIsNotEmptyTransformer>(), CVNArrayIsNotEmptyTransformer::kName);
    ValueTransformer::setValueTransformer(std::make_shared<CVNNSDataToNSImageTransformer>(), CVNNSDataToNSImageTransformer::kName);
}
