/*
 * Turns notifications into texts for the one show callback given at construction. Set-aside files
 * go through fileSetAside, which gathers names and lets one task on the main queue show them
 * together; texts posted by tell go straight to the callback. Both observers and the queued task
 * hold m_alive weakly, so they do nothing once the object is gone.
 */
#include "backup/BackupNotices.h"

#include "backup/VelloraCloudSyncController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>

BackupNotices::BackupNotices(Show show) : m_show(std::move(show)) {
    m_token = platform::NotificationCenter::defaultCenter().addObserver(
        VelloraCloudSyncController::kBadFileExistsNotificationName, nullptr,
        [this, alive = std::weak_ptr<bool>(m_alive)](const platform::Notification& notification) {
            if (alive.expired())
                return;
            const QString name = notification.userInfo.value(VelloraCloudSyncController::kBadFileNameKey).toString();
            if (!name.isEmpty())
                fileSetAside(name,
                             notification.userInfo.value(VelloraCloudSyncController::kBadFileFolderKey).toString());
        });
    m_tellToken = platform::NotificationCenter::defaultCenter().addObserver(
        kTellNotification, nullptr, [this, alive = std::weak_ptr<bool>(m_alive)](const platform::Notification& n) {
            if (const QString text = n.userInfo.value(QStringLiteral("text")).toString();
                !alive.expired() && !text.isEmpty())
                m_show(text);
        });
}

BackupNotices::~BackupNotices() {
    platform::NotificationCenter::defaultCenter().removeObserver(m_token);
    platform::NotificationCenter::defaultCenter().removeObserver(m_tellToken);
}

void BackupNotices::tell(const QString& text) {
    platform::NotificationCenter::defaultCenter().post(kTellNotification, nullptr, {{QStringLiteral("text"), text}});
}

QString BackupNotices::textForSetAsideFiles(const QStringList& fileNames, const QString& folder) {
    const QString where = QDir::toNativeSeparators(folder);
    if (fileNames.size() == 1)
        return platform::localizedString(QStringLiteral("The backup “%1” could not be read. It was set aside in “%2”."))
            .arg(fileNames.first(), where);
    // The count fills %1 first; the two-argument arg then fills %2 and %3 in a single pass, so a
    // "%3" inside a file name stays as it is.
    return platform::localizedString(QStringLiteral("%1 backups could not be read: %2. They were set aside in “%3”."))
        .arg(fileNames.size())
        .arg(quotedList(fileNames), where);
}

QString BackupNotices::quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(QStringLiteral("“%1”").arg(name));
    return quoted.join(QStringLiteral(", "));
}

void BackupNotices::fileSetAside(const QString& fileName, const QString& folder) {
    // An empty list means no flush is queued yet. It is read before the folder check clears the
    // list: with "a" in X and then "b" in Y, "a" is shown at once and the task already queued
    // shows "b".
    const bool first = m_pendingNames.isEmpty();
    if (!first && folder != m_pendingFolder) {
        m_show(textForSetAsideFiles(m_pendingNames, m_pendingFolder));
        m_pendingNames.clear();
    }
    m_pendingNames.append(fileName);
    m_pendingFolder = folder;
    if (!first)
        return;
    platform::DispatchQueue::main()->async([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired() || m_pendingNames.isEmpty())
            return;
        const QString text = textForSetAsideFiles(m_pendingNames, m_pendingFolder);
        // Cleared before the callback runs, so a file set aside during it starts a new batch with
        // its own task.
        m_pendingNames.clear();
        m_show(text);
    });
}
