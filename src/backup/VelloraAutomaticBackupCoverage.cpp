#include "backup/VelloraAutomaticBackupCoverage.h"

#include "backup/VelloraCloudBackupDocument.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QDir>
#include <QSet>

VelloraAutomaticBackupCoverage::VelloraAutomaticBackupCoverage(platform::UserDefaults& defaults)
    : m_defaults(defaults) {
    // Before the save, while the records still tell what changed.
    m_saves = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ManagedObjectContextWillSaveNotification, nullptr,
        [this](const platform::Notification& n) { storeWillSave(n); });
}

QString VelloraAutomaticBackupCoverage::newestBackupIn(const QString& folder) {
    if (folder.isEmpty())
        return {};
    const QString suffix = QStringLiteral(".") + VelloraCloudBackupDocument::kExtension;
    QString newest;
    double newestTime = -1;
    const qsizetype prefixLength = VelloraCloudBackupDocument::kAutomaticPrefix.size();
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*") + suffix}, QDir::Files)) {
        bool ok = false;
        const double time = QStringView(name).mid(prefixLength, 15).toDouble(&ok);
        if (ok && (time > newestTime || (time == newestTime && name > newest))) {
            newestTime = time;
            newest = name;
        }
    }
    return newest;
}

bool VelloraAutomaticBackupCoverage::covers(const QString& newestKey) const {
    return !m_changed && !newestKey.isEmpty() && m_defaults.stringForKey(kCoveringBackupKey) == newestKey;
}

void VelloraAutomaticBackupCoverage::noteCoveredBy(const QString& key) {
    m_changed = false;
    if (key.isEmpty())
        m_defaults.removeObject(kCoveringBackupKey);
    else
        m_defaults.setObject(key, kCoveringBackupKey);
    m_defaults.synchronize();
}

namespace {

// What a song's record changes without changing what an automatic backup compares: its import status (not in a
// backup) and the times it was last opened (an equivalent backup leaves them out). Each start that opens a song
// changes these.
bool changesNothingBackedUp(const platform::ManagedObject& record) {
    static const QSet<QString> outside = {QStringLiteral("importStatusNumber"), QStringLiteral("lastAccessedDate"),
                                          QStringLiteral("lastAccessedDay"), QStringLiteral("playbackDuration")};
    if (record.entityName() != QLatin1String("CVNMediaItemLocalData"))
        return false;
    const QVariantMap changed = record.changedValues();
    if (changed.isEmpty())
        return false; // nothing seen: counted as a change
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        if (!outside.contains(it.key()))
            return false;
    return true;
}

} // namespace

void VelloraAutomaticBackupCoverage::storeWillSave(const platform::Notification& notification) {
    bool changes = !notification.userInfo.value(platform::InsertedObjectsKey).toList().isEmpty() ||
                   !notification.userInfo.value(platform::DeletedObjectsKey).toList().isEmpty();
    for (const QVariant& v : notification.userInfo.value(platform::UpdatedObjectsKey).toList()) {
        if (changes)
            break;
        const auto record = std::dynamic_pointer_cast<platform::ManagedObject>(v.value<platform::ObjectPtr>());
        changes = !record || !changesNothingBackedUp(*record);
    }
    if (!changes)
        return;
    ++m_changes;
    if (m_changeSeen)
        m_changeSeen();
    if (m_changed)
        return;
    m_changed = true;
    // On disk at once: a run that ends without its quit must not leave it standing over the change.
    m_defaults.removeObject(kCoveringBackupKey);
    m_defaults.synchronize();
}
