#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <optional>

// Lyrics side files read as text, never run or fetched: plain text (UTF-8, UTF-16 with a byte-order mark, else
// Latin-1), and HTML and RTF documents reduced to their characters; nothing they refer to is loaded. Files above
// the size bound are refused.
namespace CVNLyricsFile {

inline constexpr qint64 kMaximumSize = 1024 * 1024;

// The plain text of the file; nullopt with the error when it cannot be read or is too large. An empty text is
// the caller's to judge.
std::optional<QString> readPlainText(const QString& path, platform::Error* error);
// The characters of a document's data, whatever its kind.
QString plainTextFromData(const QByteArray& data);

} // namespace CVNLyricsFile
