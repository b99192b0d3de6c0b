#pragma once

#include <QString>

namespace platform {

// The text for a key of a strings table ("Localizable" when empty), or the default text, or the key.
// Tables are JSON objects at ":/strings/<language>/<table>.json"; English is the only language for now.
QString localizedString(const QString& key, const QString& table = {}, const QString& defaultText = {});

} // namespace platform
