#pragma once
// Small helpers the equalizer's views share: localized texts, named widgets, a preset error's reason.

#include "equalizer/EqualizerController.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LocalizedString.h"

#include <QString>

namespace equalizerviews {

inline QString loc(const char* text) {
    return platform::localizedString(QString::fromLatin1(text));
}

// The object name the tests and scenarios find a widget by, and the name read aloud.
template <class W> W* named(W* widget, const char* name, const QString& accessible) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessible);
    return widget;
}

inline QString reasonOf(const platform::Error& error) {
    return error.userInfo.value(kCVNEqualizerPresetErrorReasonKey).toString();
}

} // namespace equalizerviews
