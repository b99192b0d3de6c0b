/*
 * Builds predicates that pair a readable condition text with a closure testing one media item.
 * predicateWithValue() picks the closure from the comparison type: equality goes through
 * valuesEqual(), while "contains" is a bit test reserved for the media type property.
 * valuesEqual() in turn chooses by the stored types of both values: folded text, 64-bit integers,
 * doubles, or plain QVariant equality. Unsupported combinations give null, so callers must check
 * the result.
 */
#include "media-library/CVNIMediaPredicate.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaItem.h"

namespace {

// Letters without their marks, case-folded: "Café" and "CAFE" fold alike.
QString folded(const QString& text) {
    // Decomposition splits "é" into "e" and a combining accent, which the loop can then drop; a
    // precomposed letter is not itself a mark and would keep its accent.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (!c.isMark())
            out.append(c);
    return out.toCaseFolded();
}

bool isText(const QVariant& v) {
    // Tests the stored type, not convertibility, since a QVariant holding a number also converts
    // to a string.
    return v.metaType() == QMetaType::fromType<QString>();
}

bool isIntegral(const QVariant& v) {
    // Bool is left out on purpose of the integer path: isNumber() accepts it, so true and 1 are
    // compared as doubles and match.
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant& v) {
    return isIntegral(v) || v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float ||
           v.metaType().id() == QMetaType::Bool;
}

quint64 bits(const QVariant& v) {
    // Signed values are sign-extended and reinterpreted, so a qint64 of -1 equals a quint64 with
    // all 64 bits set. A 32-bit unsigned 4294967295 keeps its value and does not equal -1.
    return v.metaType().id() == QMetaType::ULongLong || v.metaType().id() == QMetaType::ULong ? v.toULongLong()
                                                                                              : quint64(v.toLongLong());
}

QString describeValue(const QVariant& v) {
    if (isText(v))
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (!v.isValid())
        return QStringLiteral("nil");
    return v.toString();
}

} // namespace

const platform::ClassInfo& CVNIMediaPredicate::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaPredicate"), &Object::staticClassInfo());
    return info;
}

const platform::ClassInfo& CVNIMediaPropertyPredicate::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaPropertyPredicate"),
                                          &CVNIMediaPredicate::staticClassInfo());
    return info;
}

bool CVNIMediaPropertyPredicate::valuesEqual(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid())
        return false; // no value satisfies no comparison
    // One text operand is enough to settle it here: the text "5" never equals the number 5.
    if (isText(a) || isText(b))
        return isText(a) && isText(b) && folded(a.toString()) == folded(b.toString());
    if (isNumber(a) && isNumber(b)) {
        // Integers stay out of the double comparison below because doubles cannot tell apart all
        // integers above 2^53, such as large 64-bit identifiers.
        if (isIntegral(a) && isIntegral(b))
            return bits(a) == bits(b);
        return a.toDouble() == b.toDouble();
    }
    return a == b;
}

std::shared_ptr<CVNIMediaPropertyPredicate> CVNIMediaPropertyPredicate::predicateWithValue(const QVariant& value,
                                                                                           const QString& property) {
    return predicateWithValue(value, property, CVNIMediaPredicateComparisonEqualTo);
}

std::shared_ptr<CVNIMediaPropertyPredicate>
CVNIMediaPropertyPredicate::predicateWithValue(const QVariant& value, const QString& property,
                                               CVNIMediaPredicateComparison comparisonType) {
    if (property.isEmpty())
        return nullptr;
    CVNIMediaFilterCondition condition;
    if (comparisonType == CVNIMediaPredicateComparisonEqualTo) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the property or
        // value is left as it stands.
        condition = CVNIMediaFilterCondition(QStringLiteral("%1 ==[cd] %2").arg(property, describeValue(value)),
                                             [property, value](const CVNIMediaItem& item) {
                                                 // Works on captured copies and reads the item at
                                                 // match time; an item without the property gives an
                                                 // invalid value and does not match.
                                                 return valuesEqual(item.valueForProperty(property), value);
                                             });
    } else if (comparisonType == CVNIMediaPredicateComparisonContains && property == CVNIMediaItemPropertyMediaType) {
        if (!isNumber(value))
            return nullptr;
        const qint64 mask = value.toLongLong();
        condition = CVNIMediaFilterCondition(QStringLiteral("(%1 & %2) > 0").arg(property).arg(mask),
                                             [property, mask](const CVNIMediaItem& item) {
                                                 const QVariant v = item.valueForProperty(property);
                                                 // One shared bit is enough: with mask 6, a type of 5
                                                 // gives 4 and matches, while 1 gives 0 and does not.
                                                 // A mask of 0 matches nothing.
                                                 return v.isValid() && (v.toLongLong() & mask) > 0;
                                             });
    } else {
        return nullptr;
    }
    // Created only once the condition is complete, so the early returns never hand out a
    // half-filled predicate.
    auto predicate = std::make_shared<CVNIMediaPropertyPredicate>();
    predicate->m_property = property;
    predicate->m_value = value;
    predicate->m_comparisonType = comparisonType;
    predicate->m_filterPredicate = std::move(condition);
    return predicate;
}
