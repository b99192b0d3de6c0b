/*
 * Creates, parses, stores and compares 128-bit identifiers. Every change of value goes through
 * setUuid, which keeps the cached number in step with the identifier: both are present or both are
 * absent. The shared identifier is read from the user defaults once per run, or created and stored
 * there.
 */
#include "utilities/CVNUUID.h"

#include "platform/foundation/UserDefaults.h"

#include <QRegularExpression>
#include <cstring>
#include <functional>
#include <mutex>

CVNUUID::CVNUUID() { setUuid(QUuid::createUuid()); }

CVNUUID CVNUUID::uuidFromString(const QString& text) {
    // QUuid::fromString takes other spellings too and answers malformed text with a null QUuid,
    // which would count as present here; the pattern makes such text absent instead.
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!canonical.match(text).hasMatch())
        return CVNUUID(Absent{});
    return CVNUUID(QUuid::fromString(text));
}

CVNUUID CVNUUID::uuidFromData(const QByteArray& data) {
    // fromRfc4122 needs exactly 16 bytes: longer data is cut, and 10 bytes get six zeros at the
    // end. Even empty data gives a present identifier.
    QByteArray bytes = data.left(16);
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    return CVNUUID(QUuid::fromRfc4122(bytes));
}

const CVNUUID& CVNUUID::sharedAppUUID() {
    static CVNUUID* shared = nullptr;
    static std::once_flag once;
    // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
    std::call_once(once, [] { shared = new CVNUUID(appUUIDFromDefaults(platform::UserDefaults::standard())); });
    return *shared;
}

CVNUUID CVNUUID::appUUIDFromDefaults(platform::UserDefaults& defaults) {
    const CVNUUID stored = uuidFromString(defaults.stringForKey(kSharedAppUUIDKey));
    if (!stored.isAbsent())
        return stored;
    // A damaged text would leave the installation without an identifier for good.
    CVNUUID fresh;
    defaults.setObject(fresh.asString(), kSharedAppUUIDKey);
    defaults.synchronize();
    return fresh;
}

void CVNUUID::setUuid(const std::optional<QUuid>& uuid) {
    if (uuid == m_uuid)
        return;
    m_uuid = uuid;
    if (!m_uuid) {
        m_asNumber.reset();
        return;
    }
    const QByteArray bytes = m_uuid->toRfc4122();
    quint64 n = 0;
    // Starts at byte 7 so that byte 0 ends up lowest: bytes 01 02 followed by zeros give 0x0201.
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | uchar(bytes.at(i));
    m_asNumber = n;
}

QString CVNUUID::asString() const {
    if (!m_uuid)
        return {};
    return m_uuid->toString(QUuid::WithoutBraces).toUpper();
}

QString CVNUUID::asShortString() const {
    const QString text = asString();
    if (text.isNull())
        return {};
    if (text.size() < 4)
        return text;
    return text.left(4) + QLatin1Char('-') + text.right(4);
}

QByteArray CVNUUID::asData() const { return m_uuid ? m_uuid->toRfc4122() : QByteArray(); }

int CVNUUID::compare(const CVNUUID& other) const {
    // An absent identifier sorts before a present one. Present ones compare as unsigned bytes, the
    // same order as their upper-case texts.
    if (!m_uuid || !other.m_uuid)
        return m_uuid ? 1 : (other.m_uuid ? -1 : 0);
    const QByteArray a = asData(), b = other.asData();
    const int c = std::memcmp(a.constData(), b.constData(), 16);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Uses only the first eight bytes; equal identifiers still hash alike, and those differing only in
// the last eight share a hash.
size_t CVNUUID::hash() const { return m_asNumber ? std::hash<quint64>()(*m_asNumber) : 0; }
