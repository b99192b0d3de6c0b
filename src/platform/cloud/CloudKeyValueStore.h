#pragma once

#include <QString>
#include <QVariantMap>
#include <mutex>

namespace platform {

// The container's key-value store: one JSON object in a file of the backup folder, so that every machine that
// syncs the folder sees the same values. Writes replace the file atomically; a file that is not a JSON object
// (damaged, half-synced) reads as empty and is overwritten by the next change. Any thread may call.
class CloudKeyValueStore {
public:
    static inline const QString kFileName = QStringLiteral("KeyValueStore.json");
    // Files larger than this are not read: the store holds a few counters and small legacy entries.
    static constexpr qint64 kMaxFileBytes = qint64(16) << 20;

    explicit CloudKeyValueStore(QString filePath = {}) : m_path(std::move(filePath)) {}

    // Where the values live; an empty path keeps them in memory only.
    void setFilePath(const QString& path);
    QString filePath() const;

    // Re-reads the file, so that values written by another machine are seen; answers whether the file was read.
    bool synchronize();

    qint64 longLongForKey(const QString& key) const;
    void setLongLong(qint64 value, const QString& key);
    QVariant objectForKey(const QString& key) const;
    // Only JSON-representable values survive the file: texts, numbers, bools, lists and maps of them. Byte data
    // is kept as base64 text under the key and read back as bytes.
    void setObject(const QVariant& value, const QString& key);
    void removeObjectForKey(const QString& key);
    QVariantMap dictionaryRepresentation() const;

private:
    bool writeLocked(); // callers hold m_lock
    QString m_path;
    QVariantMap m_values;
    mutable std::mutex m_lock;
};

} // namespace platform
