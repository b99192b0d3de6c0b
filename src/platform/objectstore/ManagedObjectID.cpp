#include "platform/objectstore/ManagedObjectID.h"

#include "platform/objectstore/ManagedObjectModel.h"

#include <QRegularExpression>

namespace platform {

QString ManagedObjectID::uriRepresentation() const {
    if (!isValid() || isTemporaryID())
        return {};
    return QStringLiteral("x-objectstore://%1/%2/p%3").arg(m_store, m_entity).arg(m_pk);
}

ManagedObjectID ManagedObjectID::fromURIRepresentation(const QString& uri) {
    static const QRegularExpression re(QStringLiteral("^x-objectstore://([A-Za-z0-9-]{1,64})/([A-Za-z_][A-Za-z0-9_]{0,99})/p([0-9]{1,18})$"));
    const auto m = re.match(uri);
    if (!m.hasMatch())
        return {};
    bool ok = false;
    const qint64 pk = m.captured(3).toLongLong(&ok);
    if (!ok || pk <= 0)
        return {};
    return ManagedObjectID(m.captured(2), pk, m.captured(1));
}

} // namespace platform
