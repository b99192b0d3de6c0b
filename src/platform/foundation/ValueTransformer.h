#pragma once

#include <QString>
#include <QVariant>
#include <memory>

namespace platform {

// Converts bound values on their way to a control (and back, where reversible). Registered by name.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant reverseTransformedValue(const QVariant& value) const { return value; }

    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const QString& name);
};

using ValueTransformerPtr = std::shared_ptr<ValueTransformer>;

} // namespace platform

Q_DECLARE_METATYPE(platform::ValueTransformerPtr)
