/*
 * Keeps a map of values in memory under one mutex and mirrors it to a JSON file. A changed key
 * goes into the map first, then the whole map is written out; synchronize goes the other way and
 * replaces the whole map with the file's content. Two recursive converters between map and file
 * carry bytes through at any depth.
 */
#include "platform/cloud/CloudKeyValueStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace platform {

namespace {
// Byte data has no JSON form: it is written as {"$data": base64} and read back as bytes.
const QString kDataTag = QStringLiteral("$data");

// Recurses through maps and lists, so nested bytes are tagged too: the bytes "abc" become
// {"$data": "YWJj"}. Values of other types pass through unchanged.
QVariant toJsonValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray)
        return QVariantMap{{kDataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), toJsonValue(it.value()));
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out.append(toJsonValue(v));
        return out;
    }
    return value;
}

QVariant fromJsonValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap in = value.toMap();
        // Only a map whose sole key is the tag is read as bytes; with a second key it stays a map.
        if (in.size() == 1 && in.contains(kDataTag))
            return QByteArray::fromBase64(in.value(kDataTag).toString().toLatin1());
        QVariantMap out;
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), fromJsonValue(it.value()));
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out.append(fromJsonValue(v));
        return out;
    }
    return value;
}
} // namespace

// Changes the path alone: no file is read or written, and the values in memory stay.
void CloudKeyValueStore::setFilePath(const QString& path) {
    std::lock_guard guard(m_lock);
    m_path = path;
}

QString CloudKeyValueStore::filePath() const {
    std::lock_guard guard(m_lock);
    return m_path;
}

// Each return of false leaves m_values as they were. Success replaces them all, so keys absent
// from the file are gone.
bool CloudKeyValueStore::synchronize() {
    std::lock_guard guard(m_lock);
    if (m_path.isEmpty())
        return false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxFileBytes)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxFileBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    m_values = fromJsonValue(document.object().toVariantMap()).toMap();
    return true;
}

qint64 CloudKeyValueStore::longLongForKey(const QString& key) const {
    std::lock_guard guard(m_lock);
    bool ok = false;
    const qint64 value = m_values.value(key).toLongLong(&ok);
    // A missing key gives an invalid QVariant, whose conversion fails, so it reads as 0, as does
    // text that is no number.
    return ok ? value : 0;
}

void CloudKeyValueStore::setLongLong(qint64 value, const QString& key) {
    // No lock is taken here: setObject takes it, and one thread must not lock a std::mutex twice.
    setObject(QVariant::fromValue(value), key);
}

QVariant CloudKeyValueStore::objectForKey(const QString& key) const {
    std::lock_guard guard(m_lock);
    return m_values.value(key);
}

void CloudKeyValueStore::setObject(const QVariant& value, const QString& key) {
    std::lock_guard guard(m_lock);
    m_values.insert(key, value);
    writeLocked();
}

void CloudKeyValueStore::removeObjectForKey(const QString& key) {
    std::lock_guard guard(m_lock);
    // An absent key leaves the file untouched.
    if (m_values.remove(key))
        writeLocked();
}

QVariantMap CloudKeyValueStore::dictionaryRepresentation() const {
    std::lock_guard guard(m_lock);
    return m_values;
}

bool CloudKeyValueStore::writeLocked() {
    if (m_path.isEmpty())
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject object = QJsonObject::fromVariantMap(toJsonValue(m_values).toMap());
    // A failed write needs no check of its own: QSaveFile remembers it, commit then returns false
    // and the old file stays.
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

} // namespace platform
