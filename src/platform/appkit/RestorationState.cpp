#include "platform/appkit/RestorationState.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace appkit {

namespace {
constexpr qint64 kMaxStateFileSize = 4 * 1024 * 1024;
const QString kExtraKey = QStringLiteral("__state");
} // namespace

RestorationStore::RestorationStore(QString filePath) : m_filePath(std::move(filePath)) {}

RestorationStore& RestorationStore::shared() {
    static RestorationStore store(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                      .filePath(QStringLiteral("SavedState.plist")));
    return store;
}

void RestorationStore::setFilePath(const QString& filePath) {
    m_filePath = filePath;
    m_hasWritten = false;
}

void RestorationStore::registerObject(const QString& identifier, RestorableState* object) {
    if (!identifier.isEmpty() && object)
        m_objects.insert(identifier, object);
}

void RestorationStore::unregisterObject(const QString& identifier, bool encodeNow) {
    // Keep what it last had, so a closed window still reopens as it was.
    if (RestorableState* object = m_objects.take(identifier); object && encodeNow)
        m_state.insert(identifier, encode(*object));
}

QVariantMap RestorationStore::encode(const RestorableState& object) {
    QVariantMap map;
    for (const QString& key : object.restorableStateKeyPaths())
        map.insert(key, object.restorableValue(key));
    QVariantMap extra;
    object.encodeRestorableState(extra);
    if (!extra.isEmpty())
        map.insert(kExtraKey, extra);
    return map;
}

bool RestorationStore::save() {
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        m_state.insert(it.key(), encode(*it.value()));
    return write();
}

RestorationStore::SaveResult RestorationStore::saveIfChanged() {
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        m_state.insert(it.key(), encode(*it.value()));
    if (m_hasWritten && m_state == m_written)
        return SaveResult::Unchanged;
    return write() ? SaveResult::Written : SaveResult::Failed;
}

bool RestorationStore::write() {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // A property list keeps every value's type: window geometry stays data, numbers stay numbers.
    const auto bytes = platform::plist::write(m_state, platform::PropertyListFormat::Binary);
    if (!bytes)
        return false;
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(*bytes);
    if (!file.commit())
        return false;
    m_written = m_state;
    m_hasWritten = true;
    return true;
}

void RestorationStore::load() {
    m_state.clear();
    m_hasWritten = false;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStateFileSize)
        return;
    const QByteArray bytes = file.readAll();
    platform::PropertyListLimits limits;
    limits.maxBytes = kMaxStateFileSize;
    limits.maxDepth = 64;
    if (const auto value = platform::plist::read(bytes, nullptr, limits)) {
        if (value->typeId() == QMetaType::QVariantMap)
            m_state = value->toMap();
        return;
    }
    // A state file written as JSON by an earlier version: its plain values still restore.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject())
        m_state = doc.object().toVariantMap();
}

bool RestorationStore::restore(const QString& identifier, RestorableState* object) const {
    if (!object || !m_state.contains(identifier))
        return false;
    const QVariantMap map = m_state.value(identifier).toMap();
    for (const QString& key : object->restorableStateKeyPaths())
        if (map.contains(key))
            object->restoreValue(key, map.value(key));
    object->restoreState(map.value(kExtraKey).toMap());
    return true;
}

void RestorationStore::clear() { m_state.clear(); }

} // namespace appkit
