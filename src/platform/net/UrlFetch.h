#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QUrl>

namespace platform::net {

enum class CachePolicy { UseProtocolCachePolicy, ReturnCacheDataElseLoad, ReloadIgnoringCache };

// Fetches the URL on the calling thread (a local event loop runs until the reply ends) and returns the body.
// Failures (no URL, network errors, HTTP status 400 and above, the time limit) come back as a null result and
// an error in the "NSURLErrorDomain" domain.
QByteArray fetchSynchronously(const QUrl& url, int timeoutMilliseconds, CachePolicy policy, Error* error = nullptr);

} // namespace platform::net
