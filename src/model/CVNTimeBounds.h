#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// The time-bounds rules that song and mark records share: a time attribute is clamped against the attributes
// that bound it, stored, and the attributes that depend on it are pushed along or carried along. Comparisons
// of dependents use a tolerance of 0.0001 s.
namespace CVNTimeBounds {

constexpr double kTolerance = 0.0001;

// A bound: the attribute name and the record that holds it (skipped when the record is null).
using Bound = QPair<QString, platform::ManagedObjectPtr>;
// A dependent attribute of the record being changed, with its match flag (it follows the old value).
using Dependent = QPair<QString, bool>;

// updateTimeProperty:withValue:minimumProperties:maximumProperties:rangeCheckMinimum:rangeCheckMaximum:
// nilReplacement: → the value stored.
QVariant updateTimeProperty(platform::ManagedObject& record, const QString& key, QVariant value,
                            const QList<Bound>& minimumProperties, const QList<Bound>& maximumProperties,
                            const QList<Dependent>& rangeCheckMinimum, const QList<Dependent>& rangeCheckMaximum,
                            const QVariant& nilReplacement);

// Moves one dependent (a time number, or the times of a to-many relationship's marks) after a change from
// oldValue to newValue; minimum: the dependent must stay at or above the new value.
void rangeCheckTimeObject(platform::ManagedObject& record, const QString& key, double oldValue, double newValue,
                          bool match, bool minimum);

} // namespace CVNTimeBounds
