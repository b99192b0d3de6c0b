/*
 * Supplies the shared network access manager, builds requests with common settings and decides
 * which URLs, redirects and hosts are acceptable. The redirect policy leaves each redirect to the
 * code that handles the reply, and isAllowedRedirect holds the rule for that decision.
 */
#include "online/OnlineNetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace OnlineNetwork {

QNetworkAccessManager& accessManager() {
    // Lives as long as the application; replies are parented to it.
    static QNetworkAccessManager* manager = [] {
        auto* made = new QNetworkAccessManager(QCoreApplication::instance());
        // Under this policy a reply announces a redirect and waits; it goes on only after its
        // redirectAllowed signal is emitted.
        made->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        return made;
    }();
    return *manager;
}

bool isFetchableURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !url.host().isEmpty();
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to) {
    if (!isFetchableURL(to))
        return false;
    // Staying on the same scheme or moving from http to https passes; only the step from https
    // down to http is refused.
    return !(from.scheme().toLower() == QStringLiteral("https") && to.scheme().toLower() != QStringLiteral("https"));
}

QNetworkRequest request(const QUrl& url, int timeoutMilliseconds) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("%1/%2 (Linux)")
                          .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    return request;
}

bool hostMatchesDomainSuffix(const QString& host, const QString& suffix) {
    // A lone dot is refused, since it names no domain.
    if (!suffix.startsWith(QLatin1Char('.')) || suffix.size() < 2 || host.isEmpty())
        return false;
    const QString h = host.toLower();
    const QString s = suffix.toLower();
    return h.endsWith(s) || h == s.mid(1);
}

} // namespace OnlineNetwork
