/*
 * Wraps special selection states in QVariant so that they can travel where ordinary values do, and
 * tells them apart from those values by their type; it also holds the string keys for bindings.
 */
#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// The selection markers a controller answers for special selections.
enum class SelectionMarker { NoSelection = 1, MultipleValues = 2, NotApplicable = 3 };

} // namespace platform

// The macro specializes a Qt template and must stand at global scope, so the namespace is closed
// before it and reopened after.
Q_DECLARE_METATYPE(platform::SelectionMarker)

namespace platform {

inline QVariant selectionMarker(SelectionMarker m) { return QVariant::fromValue(m); }
// The type is compared first, so a plain integer 1 is not taken for NoSelection.
inline bool isSelectionMarker(const QVariant& v, SelectionMarker m) {
    return v.metaType() == QMetaType::fromType<SelectionMarker>() && v.value<SelectionMarker>() == m;
}
inline bool isAnySelectionMarker(const QVariant& v) { return v.metaType() == QMetaType::fromType<SelectionMarker>(); }

// Keys of a binding's information dictionary and the binding options, with the platform's names.
inline const QString kObservedObjectKey = QStringLiteral("NSObservedObject");
inline const QString kObservedKeyPathKey = QStringLiteral("NSObservedKeyPath");
inline const QString kNullPlaceholderBindingOption = QStringLiteral("NSNullPlaceholder");
inline const QString kNoSelectionPlaceholderBindingOption = QStringLiteral("NSNoSelectionPlaceholder");
inline const QString kMultipleValuesPlaceholderBindingOption = QStringLiteral("NSMultipleValuesPlaceholder");
inline const QString kNotApplicablePlaceholderBindingOption = QStringLiteral("NSNotApplicablePlaceholder");
inline const QString kValueTransformerBindingOption = QStringLiteral("NSValueTransformer");
inline const QString kValueTransformerNameBindingOption = QStringLiteral("NSValueTransformerName");

} // namespace platform
