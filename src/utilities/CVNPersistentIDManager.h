#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>
#include <optional>

// The process-wide registry of persistent identifiers in use, per domain. Identifiers are compared as signed
// 64-bit values; unsigned ones (from the music library) are reinterpreted bit for bit. A null domain text is
// "none". Callbacks run without the lock held.
class CVNPersistentIDManager {
public:
    using PersistentID = std::optional<qint64>;
    using AlreadyUsedBlock = std::function<void(const QVariant& object)>;

    static inline const QString kMediaItemLocalDataDomain = QStringLiteral("CVNMediaItemLocalData");
    static inline const QString kMediaPlaylistDomain = QStringLiteral("CVNMediaPlaylist");

    static CVNPersistentIDManager& sharedPersistentIDManager();
    CVNPersistentIDManager() = default; // tests use their own registries

    static PersistentID signedPersistentID(const QVariant& number);
    static std::optional<quint64> unsignedPersistentID(const QVariant& number);
    // Leading white space skipped, reading stops at the first non-digit, clamped to the signed range.
    static qint64 persisentIDFromString(const QString& text);

    bool persistentIDInUse(const QVariant& persistentID, const QString& domain);
    PersistentID getUniquePersitentIDForSuggestedPersistentID(const QVariant& suggested, const QString& domain);
    PersistentID getUniquePersitentIDInDomain(const QString& domain) { return getUniquePersitentIDForSuggestedPersistentID({}, domain); }
    void putPersistentID(const QVariant& persistentID, const QString& domain);
    void removeAllPersistentIDsInDomain(const QString& domain);
    // Reserves the identifier each object holds under the key (objects are platform::ObjectPtr or QVariantMap);
    // objects without one, or whose identifier is already reserved, go to the callback.
    void addPersistentIDsFromObjects(const QVariantList& objects, const QString& key, const QString& domain,
                                     const AlreadyUsedBlock& alreadyUsedBlock);
    // The same for identifiers already read (a long list of records need not be filled, nor wrapped): each one
    // missing or already reserved goes to the callback by its index.
    void addPersistentIDs(const QVariantList& ids, const QString& domain,
                          const std::function<void(qsizetype index)>& alreadyUsed);

    // The same on the default domain (nothing while it is none).
    void setDefaultDomain(const QString& domain);
    QString defaultDomain() const;
    bool persistentIDInUse(const QVariant& persistentID) { return persistentIDInUse(persistentID, defaultDomain()); }
    PersistentID getUniquePersitentIDForSuggestedPersistentID(const QVariant& suggested) {
        return getUniquePersitentIDForSuggestedPersistentID(suggested, defaultDomain());
    }
    PersistentID getUniquePersitentID() { return getUniquePersitentIDInDomain(defaultDomain()); }
    void putPersistentID(const QVariant& persistentID) { putPersistentID(persistentID, defaultDomain()); }
    void removeAllPersistentIDs() { removeAllPersistentIDsInDomain(defaultDomain()); }
    void addPersistentIDsFromObjects(const QVariantList& objects, const QString& key, const AlreadyUsedBlock& block) {
        addPersistentIDsFromObjects(objects, key, defaultDomain(), block);
    }

    bool hasDomain(const QString& domain);

private:
    mutable std::mutex lock;
    QHash<QString, QSet<qint64>> pidDomains;
    QString m_defaultDomain;
};
