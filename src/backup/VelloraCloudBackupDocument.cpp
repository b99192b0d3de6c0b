/*
 * Reads and writes one backup file as gzip around a keyed archive, with an uncompressed cache and
 * a lock file kept in separate places. A read tries the cache first; if that is absent or does not
 * decode, the file's bytes pass through the lock, inflation and decoding, and the inflated archive
 * becomes the new cache. A save runs the other way, from dictionary to archive to gzip, then
 * writes the file, then the cache, and removes the lock last. Both directions share the dictionary
 * held in memory, which a failed read leaves as it was.
 */
#include "backup/VelloraCloudBackupDocument.h"

#include "platform/foundation/KeyedArchiver.h"
#include "utilities/CVNDataConversion.h"
#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

using platform::Error;

std::function<void(const VelloraCloudBackupDocument&)> VelloraCloudBackupDocument::s_inflationHook;

namespace {

Error posixError(qint64 code, const QString& text) {
    return Error(Error::kPOSIXDomain, code, text);
}

// A new unarchiver is built for each archive, so root keys left out of one decode cannot carry
// over to the next.
platform::KeyedUnarchiver strictUnarchiver() {
    platform::KeyedUnarchiver::Limits limits;
    limits.maxBytes = VelloraCloudBackupDocument::kMaxInflatedBytes;
    limits.maxDepth = VelloraCloudBackupDocument::kMaxDepth;
    limits.maxDecodedValues = VelloraCloudBackupDocument::kMaxValues;
    return platform::KeyedUnarchiver(limits);
}

// The dictionary a keyed archive holds, or none for anything else (wrong root, malformed, beyond the bounds).
std::optional<QVariantMap> dictionaryFromArchive(const QByteArray& data, bool leaveOutSongs) {
    if (data.isEmpty())
        return std::nullopt;
    auto unarchiver = strictUnarchiver();
    // The key must match VelloraCloudBackupData::kTrackDataKey, under which that class keeps the
    // song list.
    if (leaveOutSongs)
        unarchiver.setRootKeysLeftOut({QStringLiteral("trackData")});
    const auto root = unarchiver.unarchiveObjectWithData(data);
    // The root's type is tested exactly, because QVariant::toMap turns a list or a number into an
    // empty map, and a wrong archive would then pass for an empty backup.
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root->toMap();
}

// Loads a whole file, backup or cache; `out` is filled only once the file is open and within the
// size limit.
bool readBounded(const QString& path, QByteArray* out, Error* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::setError(error,
                           Error(Error::kCocoaDomain, QFileInfo::exists(path) ? 257 : 260,
                                 QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(path).fileName())));
        return false;
    }
    // Tested before readAll, so an oversized file is not loaded first. The limit itself is
    // allowed: 134217728 bytes (128 << 20) pass, one more is refused.
    if (file.size() > VelloraCloudBackupDocument::kMaxFileBytes) {
        platform::setError(error, posixError(27, QStringLiteral("File too large")));
        return false;
    }
    *out = file.readAll();
    return true;
}

} // namespace

VelloraCloudBackupDocument::Places VelloraCloudBackupDocument::Places::standard() {
    auto& files = CVNFileManager::sharedCVNFileManager();
    return {files.cachedDataDirectory(), QDir(files.criticalDataDirectory()).filePath(kLockSubfolder)};
}

VelloraCloudBackupDocument::VelloraCloudBackupDocument(QString filePath, Places places)
    : m_filePath(std::move(filePath)), m_places(std::move(places)) {}

// The cache and the lock are both named after this file name, without its folder, so backups that
// share the same Places need distinct names.
QString VelloraCloudBackupDocument::key() const {
    return QFileInfo(m_filePath).fileName();
}

QString VelloraCloudBackupDocument::cachedFilePathFor(const QString& backupFilePath, const Places& places) {
    return QDir(places.cacheFolder).filePath(QFileInfo(backupFilePath).fileName());
}

QString VelloraCloudBackupDocument::decompressedCachedFilePath() const {
    return cachedFilePathFor(m_filePath, m_places);
}

// completeBaseName drops only the last extension. Names from keyFor have a dot inside the time, so
// "acb_000700000000.50_mac.vlcfgdata" gives "acb_000700000000.50_mac.ziplock"; cutting at the
// first dot would lose the host name and the fraction.
QString VelloraCloudBackupDocument::zipLockFile() const {
    return QDir(m_places.lockFolder)
        .filePath(QFileInfo(m_filePath).completeBaseName() + QLatin1Char('.') + kLockExtension);
}

// The added URL is what makes VelloraCloudBackupData::isReadFromFile true. It is put into a copy
// here and taken out again by `archive`, so it stays out of the written file.
QVariantMap VelloraCloudBackupDocument::withFileURL(const QVariantMap& dictionary) const {
    QVariantMap copy = dictionary;
    copy.insert(kCompressedFileURLKey, QUrl::fromLocalFile(m_filePath));
    return copy;
}

bool VelloraCloudBackupDocument::read(Error* error) {
    if (m_filePath.isEmpty()) {
        platform::setError(error, posixError(2, QStringLiteral("Could not read from nil URL")));
        return false;
    }
    QByteArray cached;
    // An unreadable or undecodable cache is not an error: its reason is dropped through the null
    // pointer and control falls through to the backup file. When the cache decodes, the backup
    // file is not opened at all.
    if (QFileInfo(decompressedCachedFilePath()).isFile() &&
        readBounded(decompressedCachedFilePath(), &cached, nullptr)) {
        if (auto dictionary = dictionaryFromArchive(cached, m_leavesOutSongs)) {
            QFile::remove(zipLockFile()); // whatever stopped an earlier inflation, this read needs none
            return loadFromContents(*dictionary, QStringLiteral("uncompressed"), error);
        }
    }
    QByteArray data;
    if (!readBounded(m_filePath, &data, error))
        return false;
    return loadFromContents(data, QStringLiteral("compressed"), error);
}

// `read` hands over its result here under one of two type names. The contents' type must match the
// name, and an unknown name is refused; the uncompressed way touches neither lock nor cache.
bool VelloraCloudBackupDocument::loadFromContents(const QVariant& contents, const QString& typeName, Error* error) {
    if (typeName == QLatin1String("uncompressed")) {
        if (contents.typeId() != QMetaType::QVariantMap) {
            platform::setError(error, posixError(22, QStringLiteral("Expected NSDictionary type.")));
            return false;
        }
        m_backupDictionary = withFileURL(contents.toMap());
        return true;
    }
    if (typeName == QLatin1String("compressed")) {
        if (contents.typeId() != QMetaType::QByteArray) {
            platform::setError(error, posixError(22, QStringLiteral("Expected NSData type.")));
            return false;
        }
        return loadCompressed(contents.toByteArray(), error);
    }
    platform::setError(error, posixError(22, QStringLiteral("Unexpected input typeName")));
    return false;
}

bool VelloraCloudBackupDocument::loadCompressed(const QByteArray& data, Error* error) {
    // The lock holds how many inflations of this file were begun. One left behind is one interrupted attempt (a
    // kill, a crash, a power cut): the file is tried once more; only a file whose retry was interrupted as well
    // is refused, so a single unlucky read never condemns a good backup.
    const QString lock = zipLockFile();
    // With a limit of 2: no lock gives 0 and writes 1; a lock left at 1 allows the retry and
    // writes 2; a lock left at 2 is refused. An empty or non-numeric lock parses as 0 and is
    // raised to 1, since its mere presence means an attempt was begun.
    int attempts = 0;
    if (QFile lockFile(lock); lockFile.open(QIODevice::ReadOnly))
        attempts = qMax(1, lockFile.read(16).trimmed().toInt());
    if (attempts >= kMaxInflationAttempts) {
        platform::setError(error, Error(kErrorDomain, kLockFileExistsCode,
                                        QVariantMap{{QStringLiteral("NSFilePath"), QUrl::fromLocalFile(m_filePath)}}));
        return false;
    }
    QDir().mkpath(QFileInfo(lock).absolutePath());
    {
        // The count must be on disk before inflation starts, or an interruption would leave no
        // trace. The inner scope closes the file before the hook and the inflation run.
        QSaveFile lockFile(lock);
        if (lockFile.open(QIODevice::WriteOnly)) {
            lockFile.write(QByteArray::number(attempts + 1));
            lockFile.commit();
        }
    }
    if (s_inflationHook)
        s_inflationHook(*this);
    Error inflateError;
    const QByteArray inflated = CVNDataConversion::gzipInflateWithError(data, &inflateError, kMaxInflatedBytes);
    // Removed before the result is looked at: an inflation that returns, even with an error, was
    // not interrupted and must not count towards the limit.
    QFile::remove(lock);
    if (inflateError.isValid()) {
        platform::setError(error, inflateError);
        return false;
    }
    // Leaving out the songs affects only this decoded dictionary. The cache below gets the full
    // inflated bytes, so a later read that wants the songs finds them there.
    const auto dictionary = dictionaryFromArchive(inflated, m_leavesOutSongs);
    if (!dictionary) {
        platform::setError(error, posixError(96, QStringLiteral("Could not decompress data.")));
        return false;
    }
    m_backupDictionary = withFileURL(*dictionary);
    // The cache spares the next read the inflation; failing to write it does not fail the read.
    writeCache(inflated);
    return true;
}

// Without commit, QSaveFile discards what was written, so a short write leaves the previous cache
// in place.
void VelloraCloudBackupDocument::writeCache(const QByteArray& archive) const {
    QDir().mkpath(m_places.cacheFolder);
    QSaveFile cache(decompressedCachedFilePath());
    if (cache.open(QIODevice::WriteOnly) && cache.write(archive) == archive.size())
        cache.commit();
}

void VelloraCloudBackupDocument::setInflationHookForTesting(
    std::function<void(const VelloraCloudBackupDocument&)> hook) {
    s_inflationHook = std::move(hook);
}

// An empty dictionary gives none without setting `error`; a failed archiving sets it.
std::optional<QByteArray> VelloraCloudBackupDocument::archive(Error* error) const {
    if (m_backupDictionary.isEmpty())
        return std::nullopt;
    QVariantMap toWrite = m_backupDictionary;
    toWrite.remove(kCompressedFileURLKey); // where a copy was read from is not part of the backup
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(toWrite);
    if (!archive)
        platform::setError(error, posixError(12, QStringLiteral("Could not compress data.")));
    return archive;
}

std::optional<QByteArray> VelloraCloudBackupDocument::compressed(const QByteArray& archive, Error* error) {
    Error deflateError;
    // A keyed archive is mostly references and offsets, which the fastest level packs as tightly as the
    // default one (tighter, for a large song list) in a quarter of the time.
    QByteArray compressed = CVNDataConversion::gzipDeflateWithError(archive, &deflateError, kCompressionLevel);
    if (deflateError.isValid()) {
        platform::setError(error, deflateError);
        return std::nullopt;
    }
    return compressed;
}

std::optional<QByteArray> VelloraCloudBackupDocument::contents(Error* error) const {
    const auto plain = archive(error);
    return plain ? compressed(*plain, error) : std::nullopt;
}

bool VelloraCloudBackupDocument::save(Error* error) const {
    // The plain archive is kept beside the compressed bytes because it is written as the cache
    // further down. Both are complete before the disk is touched, so a failure here leaves the old
    // file, cache and lock alone.
    const auto plain = archive(error);
    const auto bytes = plain ? compressed(*plain, error) : std::nullopt;
    if (!bytes)
        return false;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
        platform::setError(
            error, Error(Error::kCocoaDomain, 512, QStringLiteral("The file “%1” couldn’t be saved.").arg(key())));
        return false;
    }
    // The backup just written is never inflated here: its first read, the riskiest moment of a large backup,
    // finds the cache. A stale lock of an earlier file of this name is no longer true.
    writeCache(*plain);
    QFile::remove(zipLockFile());
    return true;
}

// Zero padding to 15 characters makes names with the same prefix sort by time as plain text:
// 700000000.5 becomes "000700000000.50".
QString VelloraCloudBackupDocument::keyFor(const QString& prefix, double dateCreated, const QString& shortHostname) {
    return prefix + QString::asprintf("%015.2f", dateCreated) + QLatin1Char('_') + shortHostname + QLatin1Char('.') +
           kExtension;
}

// Only the last extension goes, so "a.b.local" gives "a.b". A dot in first place does not count,
// which keeps ".local" from becoming an empty name.
QString VelloraCloudBackupDocument::hostNameWithoutExtension(const QString& hostName) {
    const qsizetype dot = hostName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? hostName.left(dot) : hostName;
}

// The end of the name is kept, not its start: "conference-room-mac" (19 characters) becomes
// "ference-room-mac".
QString VelloraCloudBackupDocument::shortHostname(const QString& hostNameWithoutExtension) {
    return hostNameWithoutExtension.size() > 16 ? hostNameWithoutExtension.right(16) : hostNameWithoutExtension;
}
