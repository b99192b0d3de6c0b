/*
 * Turns Qt's asynchronous network request into a blocking call, with a manager, a reply and an
 * event loop that live for one fetch. The request gets a disk cache and the caller's cache policy,
 * then the loop runs until the reply finishes or a timer aborts it. The outcome is sorted in a
 * fixed order: time-out, missing local file, other network errors, success.
 */
#include "platform/net/UrlFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

namespace platform::net {

namespace {
const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");
constexpr int kTimedOut = -1001;
constexpr int kBadURL = -1000;
constexpr int kUnknown = -1;
constexpr int kBadServerResponse = -1011;
constexpr int kFileDoesNotExist = -1100;
} // namespace

QByteArray fetchSynchronously(const QUrl& url, int timeoutMilliseconds, CachePolicy policy, Error* error) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        setError(error, Error(kURLErrorDomain, kBadURL, QStringLiteral("unsupported URL")));
        return {};
    }
    QNetworkAccessManager manager;
    const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cacheDir.isEmpty()) {
        auto* cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(cacheDir + QStringLiteral("/url-cache"));
        manager.setCache(cache);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    switch (policy) {
    case CachePolicy::ReturnCacheDataElseLoad:
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        break;
    case CachePolicy::ReloadIgnoringCache:
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        break;
    case CachePolicy::UseProtocolCachePolicy:
        break;
    }
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The transfer time-out covers stalls; this covers the whole fetch.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        // Aborting makes the reply emit finished, and that is what quits the loop.
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMilliseconds);
    // A reply that finished earlier would not signal again to end the loop, so the loop is entered
    // only while one is still running.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    // The transfer time-out also aborts the reply, which can show up as a cancelled operation
    // without timedOut being set.
    if (timedOut || networkError == QNetworkReply::TimeoutError || networkError == QNetworkReply::OperationCanceledError) {
        setError(error, Error(kURLErrorDomain, kTimedOut, QStringLiteral("The request timed out.")));
        return {};
    }
    if (networkError == QNetworkReply::ContentNotFoundError && url.isLocalFile()) {
        setError(error, Error(kURLErrorDomain, kFileDoesNotExist, errorText));
        return {};
    }
    if (networkError != QNetworkReply::NoError) {
        // Without an HTTP answer the status is 0: a 404 gives kBadServerResponse, a refused
        // connection kUnknown.
        setError(error, Error(kURLErrorDomain, status >= 400 ? kBadServerResponse : kUnknown, errorText));
        return {};
    }
    // A null array means failure to the caller, so an empty body is returned as empty but not
    // null.
    return body.isNull() ? QByteArray("") : body;
}

} // namespace platform::net
