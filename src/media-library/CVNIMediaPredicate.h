#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class CVNIMediaItem;

using CVNIMediaPredicateComparison = qint64;
constexpr CVNIMediaPredicateComparison CVNIMediaPredicateComparisonEqualTo = 0;
constexpr CVNIMediaPredicateComparison CVNIMediaPredicateComparisonContains = 1;

// The condition a property predicate filters with: its format text and how it is evaluated over an item.
class CVNIMediaFilterCondition {
public:
    using Test = std::function<bool(const CVNIMediaItem&)>;
    CVNIMediaFilterCondition() = default;
    CVNIMediaFilterCondition(QString format, Test test) : m_format(std::move(format)), m_test(std::move(test)) {}
    bool isValid() const { return bool(m_test); }
    bool evaluate(const CVNIMediaItem& item) const { return m_test && m_test(item); }
    const QString& predicateFormat() const { return m_format; }

private:
    QString m_format;
    Test m_test;
};

class CVNIMediaPredicate : public platform::Object {
    VELLORA_OBJECT(CVNIMediaPredicate)
};

// A condition on one item property: equal to a value (texts without regard to case and diacritics), or, for the
// media type only, sharing a bit with it.
class CVNIMediaPropertyPredicate : public CVNIMediaPredicate {
    VELLORA_OBJECT(CVNIMediaPropertyPredicate)
public:
    static std::shared_ptr<CVNIMediaPropertyPredicate> predicateWithValue(const QVariant& value,
                                                                          const QString& property);
    // Null for a contains-comparison on any property but the media type.
    static std::shared_ptr<CVNIMediaPropertyPredicate>
    predicateWithValue(const QVariant& value, const QString& property, CVNIMediaPredicateComparison comparisonType);

    const QString& property() const { return m_property; }
    void setProperty(const QString& property) { m_property = property; }
    const QVariant& value() const { return m_value; }
    void setValue(const QVariant& value) { m_value = value; }
    CVNIMediaPredicateComparison comparisonType() const { return m_comparisonType; }
    void setComparisonType(CVNIMediaPredicateComparison type) { m_comparisonType = type; }
    const CVNIMediaFilterCondition& filterPredicate() const { return m_filterPredicate; }
    void setFilterPredicate(CVNIMediaFilterCondition condition) { m_filterPredicate = std::move(condition); }

    bool evaluate(const CVNIMediaItem& item) const { return m_filterPredicate.evaluate(item); }
    QString description() const override { return m_filterPredicate.predicateFormat(); }

    // Texts equal without regard to letter case and diacritics; other values equal as values (numbers as
    // numbers, integers bit for bit as 64 bits).
    static bool valuesEqual(const QVariant& itemValue, const QVariant& value);

private:
    QString m_property;
    QVariant m_value;
    CVNIMediaPredicateComparison m_comparisonType = CVNIMediaPredicateComparisonEqualTo;
    CVNIMediaFilterCondition m_filterPredicate;
};

using CVNIMediaPropertyPredicatePtr = std::shared_ptr<CVNIMediaPropertyPredicate>;
