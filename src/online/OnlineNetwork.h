#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// What every request of the online services shares: one access manager on the main thread, only http and
// https, redirects that never leave them nor fall from https to http, and no caching.
namespace OnlineNetwork {

QNetworkAccessManager& accessManager();
// An absolute http or https URL with a host.
bool isFetchableURL(const QUrl& url);
bool isAllowedRedirect(const QUrl& from, const QUrl& to);
// A GET or POST request that bypasses every cache, with the time limit and the user-verified redirects.
QNetworkRequest request(const QUrl& url, int timeoutMilliseconds);
// Whether `host` is `suffix` without its leading dot or ends with the suffix (which begins with a dot).
bool hostMatchesDomainSuffix(const QString& host, const QString& suffix);

} // namespace OnlineNetwork
