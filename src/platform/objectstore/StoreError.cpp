/*
 * Builds store errors, reads message and nested errors back out of their user info, and renders an
 * error as text. The rendering is recursive: an error describes its user info, each value there is
 * described by its type, and a map, list or error among the values starts the same path again.
 */
#include "platform/objectstore/StoreError.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Object.h"

#include <QDateTime>

namespace platform {

StoreError StoreError::make(int code, const QString& description, QVariantMap userInfo) {
    // An empty description leaves a text the caller already put in the user info; any other
    // replaces it.
    if (!description.isEmpty())
        userInfo.insert(StoreLocalizedDescriptionKey, description);
    return StoreError(StoreErrorDomain, code, std::move(userInfo));
}

QString StoreError::localizedDescription() const {
    const QString text = m_userInfo.value(StoreLocalizedDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QList<StoreError> StoreError::detailedErrors() const {
    QList<StoreError> out;
    // A missing key gives an empty list, and entries of other types are skipped. Only one level is
    // read: details inside a detail stay there.
    for (const QVariant& v : m_userInfo.value(StoreDetailedErrorsKey).toList())
        if (v.canConvert<StoreError>())
            out.append(v.value<StoreError>());
    return out;
}

QString StoreError::description() const {
    // The user info goes in last, so a "%2" inside one of its values is not taken for a
    // placeholder.
    return QStringLiteral("Error Domain=%1 Code=%2 UserInfo=%3").arg(m_domain).arg(m_code).arg(describeUserInfo(m_userInfo));
}

QString StoreError::describeValue(const QVariant& value) {
    if (isNilOrNull(value))
        return QStringLiteral("<null>");
    if (value.canConvert<StoreError>() && value.metaType() == QMetaType::fromType<StoreError>())
        return value.value<StoreError>().description();
    if (value.metaType() == QMetaType::fromType<ObjectPtr>()) {
        const ObjectPtr o = value.value<ObjectPtr>();
        return o ? o->description() : QStringLiteral("<null>");
    }
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap:
        return describeUserInfo(value.toMap());
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& e : value.toList())
            parts.append(describeValue(e));
        // Elements 1 and 2 give "(", "    1,", "    2" and ")" on four lines; nested text is not
        // indented further.
        return QStringLiteral("(\n    ") + parts.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODate);
    case QMetaType::QByteArray:
        return QStringLiteral("<") + QString::fromLatin1(value.toByteArray().toHex()) + QStringLiteral(">");
    default:
        // A type without a string conversion yields empty text here.
        return value.toString();
    }
}

QString StoreError::describeUserInfo(const QVariantMap& userInfo) {
    QString out = QStringLiteral("{");
    // The map iterates in key order, so equal contents list alike.
    for (auto it = userInfo.constBegin(); it != userInfo.constEnd(); ++it)
        out += QStringLiteral("\n    %1 = %2;").arg(it.key(), describeValue(it.value()));
    out += userInfo.isEmpty() ? QStringLiteral("}") : QStringLiteral("\n}");
    return out;
}

} // namespace platform
