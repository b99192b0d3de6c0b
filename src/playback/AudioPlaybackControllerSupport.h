#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Object.h"
#include "utilities/CVNPerformBlock.h"

#include <QStringList>
#include <cmath>
#include <functional>
#include <memory>

// Value conversions of the controller's observation blocks: a missing or null value reads as 0, NO or nil.
namespace playback_support {

using platform::isNilOrNull;

inline bool boolFrom(const QVariant& v) {
    return !isNilOrNull(v) && v.toBool();
}
inline double doubleFrom(const QVariant& v) {
    return isNilOrNull(v) ? 0.0 : v.toDouble();
}
inline int intFrom(const QVariant& v) {
    return isNilOrNull(v) ? 0 : v.toInt();
}
template <class T> std::shared_ptr<T> objectFrom(const QVariant& v) {
    return isNilOrNull(v) ? nullptr : std::dynamic_pointer_cast<T>(v.value<platform::ObjectPtr>());
}
template <class T> QVariant objectValue(const std::shared_ptr<T>& o) {
    return platform::toVariant(o);
}
inline QVariant textValue(const QString& text) {
    return text.isNull() ? platform::nullValue() : QVariant(text);
}
// Positions closer than this are the same position.
constexpr double kSamePositionSeconds = 0.0001;
inline bool samePosition(double a, double b) {
    return std::fabs(a - b) <= kSamePositionSeconds;
}
// A mark this close to the playhead is at it.
constexpr double kMarkAtPlayheadSeconds = 0.1;
inline bool atMarkDistance(double a, double b) {
    return std::fabs(a - b) <= kMarkAtPlayheadSeconds;
}

// Walks a string-table format: `place` gets each "%@" (a text) and "%.0f" (a number in whole units) in order,
// `literal` every other character.
template <class Place, class Literal> void walkFormat(const QString& format, Place place, Literal literal) {
    static const QString kPlaces[] = {QStringLiteral("%@"), QStringLiteral("%.0f")};
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QString* found = nullptr;
        for (const QString& p : kPlaces)
            if (QStringView(format).mid(i).startsWith(p))
                found = &p;
        if (found) {
            place(*found);
            i += found->size() - 1;
        } else {
            literal(format[i]);
        }
    }
}
inline QStringList formatPlaces(const QString& format) {
    QStringList places;
    walkFormat(
        format, [&](const QString& p) { places.append(p); }, [](QChar) {});
    return places;
}
// Fills the localized format of `english`: each "%@" takes the next text, "%.0f" the number. The format comes
// from a strings table, so it never reaches printf; a translation with other places than the English one is
// not used.
inline QString fillLocalizedFormat(const QString& english, const QStringList& texts, double number = 0) {
    QString format = platform::localizedString(english);
    if (formatPlaces(format) != formatPlaces(english))
        format = english;
    QString out;
    qsizetype next = 0;
    walkFormat(
        format,
        [&](const QString& p) {
            out += p == QLatin1String("%@") ? texts.value(next++) : QString::number(number, 'f', 0);
        },
        [&](QChar c) { out += c; });
    return out;
}
// Main-thread work: at once on the main thread, else queued on the main queue.
inline void onMain(std::function<void()> block) {
    if (platform::isMainThread())
        block();
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

// Writes one attribute of a record inside its context, later; the record is held weakly.
inline void writeLater(const platform::ObjectPtr& record, const QString& key, const QVariant& value) {
    if (!record)
        return;
    const std::weak_ptr<platform::Object> weak = record;
    cvnPerformBlock(record, [weak, key, value] {
        if (const auto r = weak.lock())
            r->setValueForKey(value, key);
    });
}

// The player's status groups and fade statuses.
inline bool isRunning(int status) {
    return status == 4 || status == 6 || status == 8;
}
inline bool canStart(int status) {
    return status == 3 || status == 5 || status == 7 || status == 10;
}
inline bool isAtEnd(int status) {
    return status == 9;
}
constexpr int kFadeNone = 0;
constexpr int kFadeOut = 1;
constexpr int kFadeIn = 2;

} // namespace playback_support
