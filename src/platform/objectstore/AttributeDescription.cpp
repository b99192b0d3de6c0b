/*
 * Converts loose QVariant values to the form each attribute type stores, and tells which types and
 * values count as numbers. The work centres on coerce(), which switches on the attribute's type,
 * tests the type held by the value, and breaks out to a shared failure exit when the two do not
 * fit. Defaults pass through it as well.
 */
#include "platform/objectstore/AttributeDescription.h"

#include "platform/foundation/KeyValueChange.h"

#include <QDateTime>
#include <cmath>

namespace platform {

bool AttributeDescription::isNumberType(AttributeType type) {
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Boolean:
        return true;
    default:
        return false;
    }
}

bool AttributeDescription::isNumericValue(const QVariant& v) {
    // The type held decides, not whether QVariant could convert it: the text "12" is no number
    // here.
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The result flag is written without a check, so ok must not be null.
QVariant AttributeDescription::coerce(const QVariant& value, bool* ok) const {
    *ok = true;
    if (isNilOrNull(value))
        return {};
    switch (m_type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64: {
        if (!isNumericValue(value))
            break;
        if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
            const double d = value.toDouble();
            // Casting NaN or a double outside the 64-bit range (about 9.22e18) is undefined, so
            // the bound sits just below it. The fraction is then dropped toward zero: -3.9 gives
            // -3.
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
                break;
            return qlonglong(std::trunc(d));
        }
        return value.toLongLong();
    }
    case AttributeType::Decimal:
    case AttributeType::Double:
        if (!isNumericValue(value))
            break;
        return value.toDouble();
    case AttributeType::Float:
        if (!isNumericValue(value))
            break;
        // Going through float drops the extra precision: 0.1 is kept as about 0.100000001.
        return double(float(value.toDouble()));
    case AttributeType::Boolean:
        if (!isNumericValue(value))
            break;
        // Compared as a double, so 0.5 is true rather than being cut to 0 first.
        return value.metaType().id() == QMetaType::Bool ? value.toBool() : value.toDouble() != 0.0;
    case AttributeType::String:
        if (value.metaType().id() != QMetaType::QString)
            break;
        return value;
    case AttributeType::Date:
        if (value.metaType().id() != QMetaType::QDateTime || !value.toDateTime().isValid())
            break;
        return value.toDateTime().toUTC();
    case AttributeType::Binary:
        if (value.metaType().id() != QMetaType::QByteArray)
            break;
        return value;
    case AttributeType::Undefined:
        return value;
    }
    *ok = false;
    return {};
}

AttributeDescription& AttributeDescription::setDefaultValue(const QVariant& value) {
    bool ok = false;
    // A refused value comes back invalid and replaces any earlier default.
    m_default = coerce(value, &ok);
    return *this;
}

} // namespace platform
