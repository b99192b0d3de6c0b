#pragma once

#include <QString>
#include <QVariant>
#include <functional>

namespace platform {

// Attribute types; the numbers are the ones mapping code compares (integers 100-300, decimal 400, double 500,
// float 600, string 700, boolean 800, date 900, binary data 1000).
enum class AttributeType : int {
    Undefined = 0,
    Integer16 = 100,
    Integer32 = 200,
    Integer64 = 300,
    Decimal = 400,
    Double = 500,
    Float = 600,
    String = 700,
    Boolean = 800,
    Date = 900,
    Binary = 1000,
};

// One attribute of an entity. Values are held in one canonical form per type: integers as qlonglong,
// decimal/double/float as double (float rounded to single precision), strings as QString, booleans as bool,
// dates as QDateTime in UTC, binary data as QByteArray; "no value" is an invalid QVariant.
class AttributeDescription {
public:
    // A check of the model's own on a present value; returns false and fills `reason` to refuse it.
    using Rule = std::function<bool(const QVariant& value, QString* reason)>;

    AttributeDescription(QString name, AttributeType type) : m_name(std::move(name)), m_type(type) {}

    const QString& name() const { return m_name; }
    AttributeType attributeType() const { return m_type; }
    bool isOptional() const { return m_optional; }
    bool isTransient() const { return m_transient; }
    const QVariant& defaultValue() const { return m_default; }

    AttributeDescription& setOptional(bool on) {
        m_optional = on;
        return *this;
    }
    AttributeDescription& setTransient(bool on) {
        m_transient = on;
        return *this;
    }
    // Stored in canonical form; a value the type cannot hold leaves no default.
    AttributeDescription& setDefaultValue(const QVariant& value);
    AttributeDescription& setMinValue(const QVariant& v) {
        m_min = v;
        return *this;
    }
    AttributeDescription& setMaxValue(const QVariant& v) {
        m_max = v;
        return *this;
    }
    AttributeDescription& setValidationRule(Rule rule) {
        m_rule = std::move(rule);
        return *this;
    }

    const QVariant& minValue() const { return m_min; }
    const QVariant& maxValue() const { return m_max; }
    const Rule& validationRule() const { return m_rule; }

    bool isNumber() const { return isNumberType(m_type); }
    static bool isNumberType(AttributeType type);
    // True for numbers and booleans held in a QVariant.
    static bool isNumericValue(const QVariant& value);
    // The value in this attribute's canonical form. No value (invalid or the null marker) converts to no value.
    // Sets *ok to false for a value the type cannot hold (a text for a number, a number for a date...).
    QVariant coerce(const QVariant& value, bool* ok) const;

private:
    QString m_name;
    AttributeType m_type;
    bool m_optional = true;
    bool m_transient = false;
    QVariant m_default;
    QVariant m_min;
    QVariant m_max;
    Rule m_rule;
};

} // namespace platform
