/*
 * Stores a time after clamping it, then adjusts the attributes that depend on it.
 * updateTimeProperty finds the strongest bounds, writes the value and hands each dependent to
 * rangeCheckTimeObject, which resolves it to a number or a set of marks for checkNumber to move.
 */
#include "model/CVNTimeBounds.h"

#include "platform/foundation/KeyValueChange.h"

#include <cmath>
#include <optional>

using platform::isNilOrNull;

namespace CVNTimeBounds {

namespace {

// A missing time counts as 0 in every comparison here.
double timeOf(const QVariant& v) {
    return isNilOrNull(v) ? 0.0 : v.toDouble();
}

// The strongest bound's stored number: the largest of the lower bounds or the smallest of the upper bounds.
std::optional<QVariant> strongestBound(const QList<Bound>& bounds, bool lower) {
    std::optional<QVariant> best;
    for (const Bound& b : bounds) {
        if (!b.second)
            continue;
        const QVariant v = b.second->primitiveValueForKey(b.first);
        if (!best || (lower ? timeOf(v) > timeOf(*best) : timeOf(v) < timeOf(*best)))
            best = v;
    }
    return best;
}

// The match test comes first: with a change from 10 to 12, a matching dependent at 10 is carried
// to 12. Otherwise only a violated limit moves it: a minimum pushes 11 up to 12, a maximum pulls
// 15 down to 12.
void checkNumber(platform::ManagedObject& record, const QString& key, double oldValue, double newValue, bool match,
                 bool minimum) {
    const double current = timeOf(record.primitiveValueForKey(key));
    double target = current;
    if (match && std::fabs(oldValue - current) <= kTolerance)
        target = newValue;
    else if (minimum && newValue - current > kTolerance)
        target = newValue;
    else if (!minimum && newValue - current < -kTolerance)
        target = newValue;
    if (target != current)
        record.setValueForKey(target, key);
}

} // namespace

QVariant updateTimeProperty(platform::ManagedObject& record, const QString& key, QVariant value,
                            const QList<Bound>& minimumProperties, const QList<Bound>& maximumProperties,
                            const QList<Dependent>& rangeCheckMinimum, const QList<Dependent>& rangeCheckMaximum,
                            const QVariant& nilReplacement) {
    if (isNilOrNull(value))
        value = nilReplacement;
    if (isNilOrNull(value))
        value = QVariant();
    if (const auto lower = strongestBound(minimumProperties, true); lower && timeOf(*lower) > timeOf(value))
        value = *lower;
    // Runs after the lower bound, so the upper one wins a conflict: value 4 with lower 5 and upper
    // 3 becomes 5, then 3.
    if (const auto upper = strongestBound(maximumProperties, false); upper && timeOf(value) > timeOf(*upper))
        value = *upper;
    // Must be read before the write below, since matching dependents are recognized by the old
    // value.
    const double oldValue = timeOf(record.primitiveValueForKey(key));
    const double newValue = timeOf(value);
    record.willChangeValueForKey(key);
    record.setPrimitiveValueForKey(value, key);
    for (const Dependent& d : rangeCheckMinimum)
        rangeCheckTimeObject(record, d.first, oldValue, newValue, d.second, true);
    for (const Dependent& d : rangeCheckMaximum)
        rangeCheckTimeObject(record, d.first, oldValue, newValue, d.second, false);
    record.didChangeValueForKey(key);
    return record.primitiveValueForKey(key);
}

void rangeCheckTimeObject(platform::ManagedObject& record, const QString& key, double oldValue, double newValue,
                          bool match, bool minimum) {
    if (const platform::AttributeDescription* a = record.entity().attribute(key)) {
        if (a->isNumber())
            checkNumber(record, key, oldValue, newValue, match, minimum);
        return;
    }
    const platform::RelationshipDescription* r = record.entity().relationship(key);
    if (!r || !r->isToMany())
        return;
    // Members of other entities are skipped; each mark is compared and moved separately.
    for (const auto& member : record.objectsForKey(key))
        if (member->entityName() == QLatin1String("CVNAudioMark"))
            checkNumber(*member, QStringLiteral("time"), oldValue, newValue, match, minimum);
}

} // namespace CVNTimeBounds
