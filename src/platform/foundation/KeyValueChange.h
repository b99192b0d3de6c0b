#pragma once

#include <QList>
#include <QVariant>
#include <cstdint>

namespace platform {

// Observing options, the platform's bits.
enum KeyValueObservingOption : uint64_t {
    KeyValueObservingOptionNew = 1,
    KeyValueObservingOptionOld = 2,
    KeyValueObservingOptionInitial = 4,
    KeyValueObservingOptionPrior = 8,
};

enum class KeyValueChangeKind { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

// Key names of a change's dictionary form, also used by notifications that report a change the same way.
inline const QString kKeyValueChangeKindKey = QStringLiteral("kind");
inline const QString kKeyValueChangeNewKey = QStringLiteral("new");
inline const QString kKeyValueChangeOldKey = QStringLiteral("old");
inline const QString kKeyValueChangeIndexesKey = QStringLiteral("indexes");
inline const QString kKeyValueChangeNotificationIsPriorKey = QStringLiteral("notificationIsPrior");

// One change report. Values are invalid QVariants where the options did not ask for them; an absent
// value that was asked for is the null value (see nullValue()). For to-many changes newValue/oldValue
// hold a QVariantList of the elements at `indexes`.
struct KeyValueChange {
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    QVariant newValue;
    QVariant oldValue;
    QList<qsizetype> indexes;
    bool isPrior = false;

    bool hasNew() const { return newValue.isValid(); }
    bool hasOld() const { return oldValue.isValid(); }
    // Dictionary form with the platform's key names ("kind", "new", "old", "indexes", "notificationIsPrior").
    QVariantMap toMap() const;
};

// The platform's null object: a valid QVariant that stands for "no value" inside collections and changes.
QVariant nullValue();
bool isNullValue(const QVariant& v);
// True for an invalid QVariant or the null value.
bool isNilOrNull(const QVariant& v);

} // namespace platform
