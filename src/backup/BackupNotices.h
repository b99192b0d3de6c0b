#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QStringList>
#include <functional>

// Tells the user about the backup files the backup service set aside as unreadable: one notice per file, naming
// it and the folder it was kept in. Files set aside in the same turn of the main loop share one notice. Lives on
// the main thread.
class BackupNotices {
public:
    using Show = std::function<void(const QString& text)>;
    explicit BackupNotices(Show show);
    ~BackupNotices();
    BackupNotices(const BackupNotices&) = delete;
    BackupNotices& operator=(const BackupNotices&) = delete;

    // Any other word from the backups for the main window's notice (a backup written, or not): posted with the
    // text under "text", shown by the notices that live.
    static inline const QString kTellNotification = QStringLiteral("VelloraBackupNoticeNotification");
    static void tell(const QString& text);

    static QString textForSetAsideFiles(const QStringList& fileNames, const QString& folder);
    // “a”, “b”, “c”
    static QString quotedList(const QStringList& names);

private:
    void fileSetAside(const QString& fileName, const QString& folder);

    Show m_show;
    platform::NotificationCenter::TokenPtr m_token, m_tellToken;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QStringList m_pendingNames;
    QString m_pendingFolder;
};
