#include "platform/objectstore/ManagedObjectID.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <deque>
#include <mutex>

namespace platform {

namespace {

bool sameText(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// A copy of its own: a name may be text lent by its caller (QString::fromRawData), which a pair outlives.
QString ownCopy(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

} // namespace

const QString& ManagedObjectID::noName() {
    static const QString none;
    return none;
}

const ManagedObjectID::Origin* ManagedObjectID::origin(const QString& entityName, const QString& storeIdentifier) {
    if (entityName.isEmpty() && storeIdentifier.isEmpty())
        return nullptr;
    // The pairs this thread met last: a fetch or a save makes every identifier of an entity in a row, and would
    // otherwise take the lock for each.
    thread_local std::array<const Origin*, 4> recent{};
    thread_local size_t next = 0;
    for (const Origin* o : recent)
        if (o && sameText(o->entity, entityName) && sameText(o->store, storeIdentifier))
            return o;
    struct Pairs {
        std::mutex lock;
        std::deque<Origin> held; // a deque never moves what it holds
        QHash<QPair<QString, QString>, const Origin*> byNames;
    };
    static Pairs* pairs = new Pairs; // never destroyed: identifiers may be read while the process ends
    const Origin* found = nullptr;
    {
        std::lock_guard guard(pairs->lock);
        found = pairs->byNames.value(qMakePair(entityName, storeIdentifier));
        if (!found) {
            found = &pairs->held.emplace_back(Origin{ownCopy(entityName), ownCopy(storeIdentifier)});
            pairs->byNames.insert(qMakePair(found->entity, found->store), found);
        }
    }
    recent[next++ % recent.size()] = found;
    return found;
}

QString ManagedObjectID::uriRepresentation() const {
    if (!isValid() || isTemporaryID())
        return {};
    return QStringLiteral("x-objectstore://%1/%2/p%3").arg(storeIdentifier(), entityName()).arg(m_pk);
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
