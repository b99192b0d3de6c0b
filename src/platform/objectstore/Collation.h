#pragma once

#include <QString>

namespace platform {

// <0, 0, >0 in the order of the user's collation, the same for sorts in memory and the store's SQL collations.
// A locale without a collation of its own (C, POSIX) sorts by the root collation, not by code points.
int localizedCompare(QStringView a, QStringView b, Qt::CaseSensitivity sensitivity);

} // namespace platform
