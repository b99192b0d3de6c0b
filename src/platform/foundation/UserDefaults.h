#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

class QSettings;

namespace platform {

// Preferences over QSettings, with registered defaults that are answered but never written. Thread-safe.
class UserDefaults {
public:
    // Posted on the writing thread after a key of the shared store was set or removed; its user info holds the
    // key under "key".
    static inline const QString kDidChangeNotification = QStringLiteral("UserDefaultsDidChangeNotification");

    static UserDefaults& standard();
    // A separate store on the given file (tests, tools, other domains).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();

    // Points the shared store at another file (tests use a temporary one).
    void setFilePath(const QString& filePath);
    QString filePath() const;

    void registerDefaults(const QVariantMap& defaults);

    QVariant objectForKey(const QString& key) const;
    void setObject(const QVariant& value, const QString& key);
    void removeObject(const QString& key);
    // True when the key is stored (registered defaults do not count).
    bool containsStoredKey(const QString& key) const;

    QString stringForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;

    void setBool(bool value, const QString& key) { setObject(value, key); }
    void setInteger(qint64 value, const QString& key) { setObject(value, key); }
    void setDouble(double value, const QString& key) { setObject(value, key); }

    // Writes pending changes to disk; false when the file cannot be written.
    bool synchronize();

private:
    UserDefaults();
    void announceChange(const QString& key);
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace platform
