/*
 * Collects the state of registered objects into one map by identifier and keeps that map in a
 * property-list file. Saving encodes the registered objects into m_state, then writes it, either
 * directly or on a serial queue. Loading only fills m_state; an object gets its values back when
 * restore is called for it. m_written and m_hasWritten remember the last state handed to a write,
 * so unchanged saves can be skipped.
 */
#include "platform/appkit/RestorationState.h"

#include "platform/foundation/DispatchQueue.h"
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
// Extra state sits in the same map as the object's keys and is inserted last, so an object key of
// this name would be overwritten.
const QString kExtraKey = QStringLiteral("__state");
} // namespace

// The writer's queue and what it tells back; the blocks hold it, so a write ending after the store went is safe.
struct RestorationStore::Background {
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("state"));
    // Atomic because the queue's thread sets it and the saving thread reads it.
    std::atomic<bool> failed{false};
};

RestorationStore::RestorationStore(QString filePath)
    : m_filePath(std::move(filePath)), m_background(std::make_shared<Background>()) {}

RestorationStore::~RestorationStore() {
    waitForBackgroundWrites();
}

void RestorationStore::waitForBackgroundWrites() {
    // The queue is serial, so this empty block runs only after the blocks queued before it.
    m_background->queue->sync([] {});
}

RestorationStore& RestorationStore::shared() {
    // Built on the first call, which fixes the path; AppDataLocation depends on the application
    // and organization names, so set those earlier.
    static RestorationStore store(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                      .filePath(QStringLiteral("SavedState.plist")));
    return store;
}

void RestorationStore::setFilePath(const QString& filePath) {
    waitForBackgroundWrites();
    m_filePath = filePath;
    // Forces the next saveIfChanged to write to the new path even if the state is the same.
    m_hasWritten = false;
}

// The pointer is not owned and each save calls through it, so unregister an object before it is
// destroyed. A second object under the same identifier replaces the first.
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
    waitForBackgroundWrites(); // this write is the last
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        m_state.insert(it.key(), encode(*it.value()));
    return write();
}

RestorationStore::SaveResult RestorationStore::saveIfChanged() {
    waitForBackgroundWrites();
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        m_state.insert(it.key(), encode(*it.value()));
    // Without the flag, a first save of an empty state would match the empty m_written and write
    // no file.
    if (m_hasWritten && m_state == m_written)
        return SaveResult::Unchanged;
    return write() ? SaveResult::Written : SaveResult::Failed;
}

RestorationStore::SaveResult RestorationStore::saveIfChangedInBackground(std::function<void(bool)> written) {
    // Exchange reads and resets the flag in one step, so a failure is reported once. It also means
    // m_written describes a state the file never got, hence the forced write.
    const bool lastFailed = m_background->failed.exchange(false);
    if (lastFailed)
        m_hasWritten = false;
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        m_state.insert(it.key(), encode(*it.value()));
    // Lists kept as they were share their data with the last write's, which makes this comparison short.
    if (m_hasWritten && m_state == m_written)
        return SaveResult::Unchanged;
    // Recorded before the write ends, so a second call with the same state meanwhile returns
    // Unchanged instead of queuing it again.
    m_written = m_state;
    m_hasWritten = true;
    // The maps share their data with the copies handed over; the writer only reads them.
    m_background->queue->async(
        [background = m_background, path = m_filePath, state = m_state, written = std::move(written)] {
            const bool ok = writeFile(path, state);
            if (!ok)
                background->failed = true;
            if (written)
                written(ok);
        });
    return lastFailed ? SaveResult::Failed : SaveResult::Written;
}

bool RestorationStore::writeFile(const QString& path, const QVariantMap& state) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A property list keeps every value's type: window geometry stays data, numbers stay numbers.
    const auto bytes = platform::plist::write(state, platform::PropertyListFormat::Binary);
    if (!bytes)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the previous file whole. Commit also reports an earlier write error.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(*bytes);
    return file.commit();
}

bool RestorationStore::write() {
    if (!writeFile(m_filePath, m_state))
        return false;
    m_written = m_state;
    m_hasWritten = true;
    return true;
}

void RestorationStore::load() {
    waitForBackgroundWrites();
    // Cleared first, so every early return below leaves an empty state.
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
        // A valid property list whose root is not a map ends here with no state; JSON is tried
        // only when parsing fails.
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
    // Keys with no saved value are skipped, so the object keeps its current value for them.
    for (const QString& key : object->restorableStateKeyPaths())
        if (map.contains(key))
            object->restoreValue(key, map.value(key));
    object->restoreState(map.value(kExtraKey).toMap());
    return true;
}

// Empties only the memory: the file stays until the next write, and registered objects are encoded
// again by the next save.
void RestorationStore::clear() {
    m_state.clear();
}

} // namespace appkit
