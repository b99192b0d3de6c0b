/*
 * Turns a variant map into indented JSON and back, saves it to disk whole or not at all, and
 * applies the song entries of such a file to the store. On the way out the data passes through
 * serialize and then write. On the way in, read checks the file first, and importUserConfig then
 * looks up a song for each entry and updates it. No song is touched before read has accepted the
 * file, so a refused file changes nothing.
 */
#include "app/SongSettingsFile.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/Object.h"
#include "store/CVNBackupSongMatching.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace {

// Record dictionaries hold texts, numbers, flags, lists and dictionaries; anything else (the null marker
// included) becomes JSON null rather than a value JSON cannot carry.
QJsonValue toJson(const QVariant& value) {
    if (platform::isNilOrNull(value))
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Whole numbers stay 64-bit integers; through a double, which is exact only up to 2^53, a
        // long identifier could lose its last digits.
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity.
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Null);
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        // Converts element by element, so a list 1, NaN, 3 becomes [1, null, 3]: the bad number
        // keeps its place and the later indexes do not shift.
        for (const QVariant& v : value.toList())
            array.append(toJson(v));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        // A type without a case of its own, such as a date or a URL, goes out as text when
        // QVariant can convert it, and is read back as a string.
        return value.canConvert<QString>() ? QJsonValue(value.toString()) : QJsonValue(QJsonValue::Null);
    }
}

platform::Error fileError(const QString& description) {
    return platform::Error(platform::Error::kCocoaDomain, 259, description); // the file is not in the right format
}

} // namespace

namespace SongSettingsFile {

// Year first and zero-padded, so the names sort by date. An invalid date leaves that part of the
// name empty.
QString exportAllFileName(const QDate& date) {
    return QStringLiteral("vellora-export-%1.vlcfg").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

QByteArray serialize(const QVariantMap& topLevel) {
    return QJsonDocument(toJson(topLevel).toObject()).toJson(QJsonDocument::Indented);
}

bool write(const QByteArray& data, const QString& path, QString* errorDescription) {
    QSaveFile file(path);
    // Without direct-write fallback: a folder where no file can be made beside the destination fails the save
    // instead of truncating the old file in place.
    file.setDirectWriteFallback(false);
    // Unbuffered, so that a short write (a full disk, a size limit) shows in the count written here instead of
    // going unnoticed in a late flush and leaving a cut-off file in place of the old one.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size() &&
                    file.size() == data.size() && file.commit();
    // The error text is fetched before cancelWriting() below, which puts its own message in place
    // of the real cause.
    if (!ok && errorDescription)
        *errorDescription = file.errorString().isEmpty()
                                ? QStringLiteral("The file “%1” could not be saved.").arg(QFileInfo(path).fileName())
                                : file.errorString();
    if (!ok)
        file.cancelWriting();
    return ok;
}

std::optional<QVariantMap> read(const QString& path, platform::Error* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::setError(error, platform::Error(platform::Error::kCocoaDomain, 260, file.errorString()));
        return std::nullopt;
    }
    if (file.size() > kMaximumFileSize) {
        platform::setError(error, fileError(QStringLiteral("The settings file is too large.")));
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        platform::setError(error, fileError(QStringLiteral("The file is not a Vellora settings file.")));
        return std::nullopt;
    }
    const QJsonObject top = document.object();
    const QJsonValue version = top.value(QStringLiteral("version"));
    // Must be the JSON number 1 (1.0 is the same). A missing version, the text "1" and the number
    // 2 are all refused.
    if (!version.isDouble() || version.toDouble() != 1.0) {
        platform::setError(error, fileError(QStringLiteral("The settings file's version is not supported.")));
        return std::nullopt;
    }
    const QJsonValue tracks = top.value(QStringLiteral("trackData"));
    // A file without the key is accepted; a key that is there but holds null, or anything else
    // that is not an array, is refused.
    if (!tracks.isUndefined()) {
        const bool allObjects = tracks.isArray() && std::all_of(tracks.toArray().begin(), tracks.toArray().end(),
                                                                [](const QJsonValue& v) { return v.isObject(); });
        if (!allObjects) {
            platform::setError(error, fileError(QStringLiteral("The settings file's song data is damaged.")));
            return std::nullopt;
        }
    }
    return top.toVariantMap();
}

} // namespace SongSettingsFile

// No value means the file was refused and the error is set by read; an empty list means a valid
// file without songs.
std::optional<QList<QVariantMap>> SongSettingsImporter::importUserConfig(const QUrl& url, const QString&,
                                                                         platform::Error* error) {
    // A URL that is not a local file gives an empty path, which then fails to open.
    const auto top = SongSettingsFile::read(url.toLocalFile(), error);
    if (!top)
        return std::nullopt;
    QList<QVariantMap> items;
    for (const QVariant& item : top->value(QStringLiteral("trackData")).toList())
        items.append(item.toMap());
    // The store is held only weakly. If it is gone, the entries are still returned, but no song is
    // updated.
    auto store = m_store.lock();
    if (!store)
        return items;
    CVNBackupSongMatching matching(store);
    for (const QVariantMap& item : std::as_const(items)) {
        const auto candidates = matching.persistentIdsForPersistentID(
            item.value(QStringLiteral("persistentID")), item.value(QStringLiteral("artist")).toString(),
            item.value(QStringLiteral("albumTitle")).toString(), item.value(QStringLiteral("title")).toString(),
            item.value(QStringLiteral("playbackDuration")), item.value(QStringLiteral("cachedAudioDataURL")).toString(),
            false);
        if (candidates.isEmpty())
            continue;
        // The first candidate wins; the others are not tried, even when the store has no song for
        // it.
        const auto song =
            store->mediaItemLocalDataCachedForPersistentID(candidates.constFirst().toMap().value(QStringLiteral("persistentID")));
        if (!song)
            continue;
        // The block captures by reference, so it must have finished before the loop moves on.
        cvnPerformBlockAndWait(song, [&] { song->updateWithDictionary(item); });
        // Counts applied entries over the life of the importer: two entries that match one song
        // count twice, and a second import adds to the first.
        ++m_songsUpdated;
    }
    return items;
}
