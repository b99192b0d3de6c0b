#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Object.h"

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
inline bool samePosition(double a, double b) {
    return std::fabs(a - b) <= 0.0001;
}
// Main-thread work: at once on the main thread, else queued on the main queue.
inline void onMain(std::function<void()> block) {
    if (platform::isMainThread())
        block();
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

} // namespace playback_support
