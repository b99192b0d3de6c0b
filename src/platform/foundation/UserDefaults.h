#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Preferences in an ini file, with registered defaults that are answered but never written. Thread-safe.
//
// The values live in memory: reading and setting never touch the disk. A change is written by a writer thread of
// the file's own, soon after, every change since the last write in one go, through a temporary file renamed over
// the old one; a window thread never waits for the disk (one under load takes seconds). synchronize() writes what
// is pending and waits for it, as the quit does; the last object on a file writes what is pending before it goes,
// and the shared store writes at the program's exit. Objects made on the same file in one process share its
// values.
class UserDefaults {
public:
    // Posted on the writing thread after a key of the shared store was set or removed; its user info holds the
    // key under "key".
    static inline const QString kDidChangeNotification = QStringLiteral("UserDefaultsDidChangeNotification");

    static UserDefaults& standard();
    // A separate store on the given file (tests, tools, other domains).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();

    // Points the shared store at another file (tests use a temporary one); what is pending goes to the old file.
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

    // Writes pending changes to disk and waits for them; false when the file cannot be written.
    bool synchronize();

    // Called on the writing thread after each write of any store's file, with the file (tests follow where and
    // when the disk is written).
    static void setWriteObserver(std::function<void(const QString& filePath)> observer);

    struct File; // the values of one file, shared by the objects on it

private:
    UserDefaults();
    void announceChange(const QString& key);
    std::shared_ptr<File> file() const;
    mutable std::mutex m_mutex; // m_file, m_registered
    std::shared_ptr<File> m_file;
    QVariantMap m_registered;
};

} // namespace platform
