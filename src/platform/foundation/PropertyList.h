#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QVariant>
#include <optional>

namespace platform {

// A keyed archive's object reference inside a property list.
struct PlistUid {
    quint64 value = 0;
    bool operator==(const PlistUid& o) const { return value == o.value; }
};

// Property-list values travel as QVariant: QVariantMap (string keys), QVariantList, QString, qint64 (also
// the other integer types; quint64 above the signed range is kept), double, bool, QDateTime, QByteArray and
// PlistUid.
enum class PropertyListFormat { Xml, Binary };

struct PropertyListLimits {
    qint64 maxBytes = qint64(256) << 20;
    int maxDepth = 512;
    // Values of the tree read, an object shared by several containers counted at each place: a binary list
    // can share objects, and a small one must not stand for a tree too large to walk.
    qint64 maxValues = qint64(64) << 20;
};

// Seconds between 1970-01-01 and the property lists' reference date 2001-01-01 (UTC).
constexpr double kPlistReferenceDateOffset = 978307200.0;

namespace plist {
// Reads an XML or binary property list. Anything malformed, too large, too deep or cyclic is an error.
std::optional<QVariant> read(const QByteArray& data, Error* error = nullptr, const PropertyListLimits& limits = {});
// Writes the value; fails for values that have no property-list form (the error says which).
std::optional<QByteArray> write(const QVariant& value, PropertyListFormat format, Error* error = nullptr);
bool isBinary(const QByteArray& data);
// The error for data that is not a well-formed property list.
Error corruptError(const QString& why);

// How a QVariant is written as a number; None for everything else.
enum class NumberKind { None, Bool, Signed, Unsigned, Real };
NumberKind numberKind(const QVariant& value);
// Dates as seconds since the reference date. An invalid date gives NaN; seconds that are not finite (or
// beyond about 31 million years) give an invalid date, which readers refuse and writers do not write.
double secondsSinceReferenceDate(const QDateTime& date);
QDateTime dateFromSecondsSinceReferenceDate(double seconds);
} // namespace plist

} // namespace platform

Q_DECLARE_METATYPE(platform::PlistUid)
