/*
 * Reads URL queries into maps, resolves symbolic links in file paths, and offers a blocking
 * download and base64 text. Both query functions share one parser and differ only in whether
 * values are decoded; keys are decoded in either case.
 */
#include "utilities/CVNURLEnhancements.h"

#include "platform/net/UrlFetch.h"
#include "utilities/CVNStringEnhancements.h"

#include <QFileInfo>

namespace CVNURL {

namespace {
QVariantMap parse(const QUrl& url, bool decodeValues) {
    QVariantMap result;
    if (!url.hasQuery())
        return result;
    // The encoded form keeps an escaped "&" or "=" inside a value from being taken as a separator.
    // For "a=1&b&a=2" the result is a = "2" and b = "".
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const QStringList pieces = part.split(QLatin1Char('='));
        const QString key = CVNString::decodedURLString(pieces.at(0));
        // Empty rather than null, because a null value marks a failed decoding and would drop the
        // part below.
        const QString raw = pieces.size() > 1 ? pieces.at(1) : QString(QLatin1String(""));
        const QString value = decodeValues ? CVNString::decodedURLString(raw) : raw;
        if (key.isNull() || value.isNull())
            continue;
        result.insert(key, value);
    }
    return result;
}
} // namespace

QVariantMap parseQuery(const QUrl& url) { return parse(url, true); }
QVariantMap parseQueryNonDecodedValues(const QUrl& url) { return parse(url, false); }

QUrl fileURLFromStringResolvedSymlinksAndAliases(const QString& path) {
    // Linux has no alias files; symbolic links are all there is to resolve.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is also empty for a link whose target is missing, so such a link keeps its
    // own path.
    return QUrl::fromLocalFile(canonical.isEmpty() ? path : canonical);
}

} // namespace CVNURL

namespace CVNURLConnection {

QByteArray downloadDataFromURL(const QUrl& url, platform::Error* error) {
    return platform::net::fetchSynchronously(url, kDownloadTimeoutMilliseconds, platform::net::CachePolicy::ReturnCacheDataElseLoad,
                                             error);
}

QString base64forData(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

} // namespace CVNURLConnection
