#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {

// A failure reported as a value: a domain, a code within it and user information
// ("NSLocalizedDescription" holds the text shown to the user).
struct Error {
    static inline const QString kPOSIXDomain = QStringLiteral("NSPOSIXErrorDomain");
    static inline const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
    static inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");

    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    Error() = default;
    Error(QString d, qint64 c, QVariantMap info = {}) : domain(std::move(d)), code(c), userInfo(std::move(info)) {}
    Error(QString d, qint64 c, const QString& description) : domain(std::move(d)), code(c) {
        userInfo.insert(kLocalizedDescriptionKey, description);
    }

    bool isValid() const { return !domain.isEmpty(); }
    QString localizedDescription() const { return userInfo.value(kLocalizedDescriptionKey).toString(); }
    QString toString() const {
        QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(localizedDescription());
        const QString debug = userInfo.value(QStringLiteral("NSDebugDescription")).toString();
        return debug.isEmpty() ? text : text + QStringLiteral(" (") + debug + QLatin1Char(')');
    }
};

// Fills an optional error place.
inline void setError(Error* place, Error error) {
    if (place)
        *place = std::move(error);
}

} // namespace platform
