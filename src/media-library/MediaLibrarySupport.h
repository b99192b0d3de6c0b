#pragma once

// Helpers shared by the framework's classes; not part of its interface.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace cvni_detail {

// Hexadecimal text of up to 16 digits (an optional "0x" first) as an unsigned 64-bit number.
std::optional<quint64> parseHex64(const QString& text);

// The English text's entry in the application's strings table, or the text itself.
QString localized(const QString& english);
// Fills each "%@" of the format with the next argument.
QString fillFormat(const QString& format, const QStringList& arguments);

// Library files and the recent-library list write "file://localhost/…": that host is this machine, so it is
// dropped and the URL's local file is the path itself. A drive-letter path ("/C:/Users/…") is left as written.
QUrl withoutLocalHost(QUrl url);
// The URL a track's "Location" names; empty when the text is no valid URL.
QUrl urlFromLocation(const QString& location);

// The lower-cased extension of the last component of a path ("" when it has none).
QString pathExtension(const QString& path);

// Type identifiers for file-name extensions (lower case), and whether a type is audio or a movie.
QStringList typeIdentifiersForExtension(const QString& extension);
QString preferredTypeForExtension(const QString& extension);
bool typeConformsToAudio(const QString& type);
bool typeConformsToMovie(const QString& type);
// The document types the application declares.
QStringList declaredDocumentTypes();

// The first attached picture (cover art) of a media file, or empty.
QByteArray readAttachedPicture(const QString& path);

} // namespace cvni_detail
