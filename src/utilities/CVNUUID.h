#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>

class QVariant;
namespace platform {
class UserDefaults;
}

// A 128-bit identifier in the forms the system stores and shows. An identifier made from text that is not
// one is absent: its text, short text, bytes and number are absent too, and it equals only absent ones.
class CVNUUID {
public:
    static inline const QString kSharedAppUUIDKey = QStringLiteral("com.corvontech.sharedAppUUID");

    CVNUUID(); // a new random identifier
    explicit CVNUUID(const QUuid& uuid) { setUuid(uuid); }

    static CVNUUID uuid() { return CVNUUID(); }
    static CVNUUID uuidFromString(const QString& text);
    static CVNUUID uuidFromData(const QByteArray& data);
    // The per-installation identifier, stored in the standard user defaults; the same object for the whole run.
    static const CVNUUID& sharedAppUUID();
    // The identifier stored in the defaults; a missing, empty or damaged text is replaced by a new one.
    static CVNUUID appUUIDFromDefaults(platform::UserDefaults& defaults);

    const std::optional<QUuid>& systemUuid() const { return m_uuid; }
    void setUuid(const std::optional<QUuid>& uuid);
    bool isAbsent() const { return !m_uuid.has_value(); }

    // The first eight bytes as a little-endian unsigned number.
    std::optional<quint64> asNumber() const { return m_asNumber; }
    QString asString() const;      // 36 upper-case characters; null when absent
    QString asShortString() const; // "1B4E-A427"; null when absent
    QByteArray asData() const;     // 16 bytes; null when absent

    int compare(const CVNUUID& other) const;
    bool operator==(const CVNUUID& other) const { return compare(other) == 0; }
    bool operator!=(const CVNUUID& other) const { return compare(other) != 0; }
    size_t hash() const;

private:
    struct Absent {};
    explicit CVNUUID(Absent) {}
    std::optional<QUuid> m_uuid;
    std::optional<quint64> m_asNumber;
};
