#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

// One backup file: a gzip stream of a keyed archive whose root is the backup dictionary. Saving and reading keep
// an uncompressed copy in the cache folder (so a backup is inflated at most once) and guard the inflation with a
// lock file that counts the attempts: a lock left behind means an earlier inflation of this file stopped the
// application half-way. That file is inflated once more under a fresh lock; only when that retry stops half-way
// too is the file refused from then on.
//
// Reading is strict and bounded: the file's size, the inflated size, the archive's nesting and its number of
// values are capped, and only property-list values are accepted. A refused file changes nothing on disk (no
// cache is written). Several documents may be read at once; one document is used by one thread at a time.
class VelloraCloudBackupDocument {
public:
    static inline const QString kErrorDomain = QStringLiteral("com.corvanetech.vellora.cloudbackup.document");
    static constexpr qint64 kLockFileExistsCode = 5723;
    static constexpr int kMaxInflationAttempts = 2;
    static inline const QString kExtension = QStringLiteral("vlcfgdata");
    static inline const QString kLockExtension = QStringLiteral("ziplock");
    static inline const QString kLockSubfolder = QStringLiteral("VelloraCloudBackupDocument");
    static inline const QString kCompressedFileURLKey = QStringLiteral("compressedFileURL");
    static inline const QString kAutomaticPrefix = QStringLiteral("acb_");
    static inline const QString kUserPrefix = QStringLiteral("ucb_");

    // Bounds of what a backup file may hold: well above a library of 20,000 songs with 100,000 marks.
    static constexpr qint64 kMaxFileBytes = qint64(128) << 20;
    static constexpr qint64 kMaxInflatedBytes = qint64(256) << 20;
    static constexpr int kMaxDepth = 128;
    static constexpr qint64 kMaxValues = qint64(32) << 20;
    static constexpr int kCompressionLevel = 1; // zlib's fastest

    // The folders of the decompressed caches and of the lock files.
    struct Places {
        QString cacheFolder;
        QString lockFolder;
        static Places standard(); // the cached-data folder and the critical-data folder's lock subfolder
    };

    explicit VelloraCloudBackupDocument(QString filePath, Places places = Places::standard());

    QString filePath() const { return m_filePath; }
    // The file's name, which is the backup's key.
    QString key() const;
    QString decompressedCachedFilePath() const;
    QString zipLockFile() const;
    static QString cachedFilePathFor(const QString& backupFilePath, const Places& places = Places::standard());

    // Reads the cache when it decodes to a dictionary, else the backup file.
    bool read(platform::Error* error = nullptr);
    // The next reads leave the song list ("trackData") out of the dictionary: what a listing of the backups needs
    // is read without decoding the songs, which a backup read from a file reads again when they are wanted.
    void setLeavesOutSongs(bool leaves) { m_leavesOutSongs = leaves; }
    // "uncompressed": a dictionary; "compressed": the file's bytes.
    bool loadFromContents(const QVariant& contents, const QString& typeName, platform::Error* error = nullptr);

    // The dictionary read (with "compressedFileURL"), or the one to write.
    const QVariantMap& backupDictionary() const { return m_backupDictionary; }
    void setBackupDictionary(const QVariantMap& dictionary) { m_backupDictionary = dictionary; }

    // The file's bytes for the dictionary to write.
    std::optional<QByteArray> contents(platform::Error* error = nullptr) const;
    // Writes the file atomically (a crash leaves either the old file or the complete new one), then its cache.
    bool save(platform::Error* error = nullptr) const;

    // Called after the lock is written and before the inflation starts (a test stops a process there).
    static void setInflationHookForTesting(std::function<void(const VelloraCloudBackupDocument&)> hook);

    // "%@%015.2f%@.vlcfgdata" with the prefix, the creation time and "_" + the short host name.
    static QString keyFor(const QString& prefix, double dateCreated, const QString& shortHostname);
    // The host name without its last extension ("studio-mac.local" → "studio-mac").
    static QString hostNameWithoutExtension(const QString& hostName);
    // That name, cut to its last 16 characters when longer.
    static QString shortHostname(const QString& hostNameWithoutExtension);

private:
    bool loadCompressed(const QByteArray& data, platform::Error* error);
    std::optional<QByteArray> archive(platform::Error* error) const;
    static std::optional<QByteArray> compressed(const QByteArray& archive, platform::Error* error);
    void writeCache(const QByteArray& archive) const;
    QVariantMap withFileURL(const QVariantMap& dictionary) const;

    QString m_filePath;
    bool m_leavesOutSongs = false;
    Places m_places;
    QVariantMap m_backupDictionary;
    static std::function<void(const VelloraCloudBackupDocument&)> s_inflationHook;
};
