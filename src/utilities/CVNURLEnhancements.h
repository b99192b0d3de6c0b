#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace CVNURL {

// The query's pairs: split at "&", then at "="; keys and values decoded with CVNString::decodedURLString
// (a part without "=" has the empty value, pieces after a second "=" are ignored, a repeated key keeps its
// last value). A part whose escapes do not decode is skipped.
QVariantMap parseQuery(const QUrl& url);
// The same with values exactly as they stand in the URL.
QVariantMap parseQueryNonDecodedValues(const QUrl& url);
// The file URL of the path with symbolic links resolved (the path as given when it does not exist).
QUrl fileURLFromStringResolvedSymlinksAndAliases(const QString& path);

} // namespace CVNURL

namespace CVNURLConnection {

constexpr int kDownloadTimeoutMilliseconds = 10000;
// Fetches the URL synchronously (cached data when there is any), with a 10 s limit.
QByteArray downloadDataFromURL(const QUrl& url, platform::Error* error = nullptr);
// Standard base64 (RFC 4648), padded with "=".
QString base64forData(const QByteArray& data);

} // namespace CVNURLConnection
