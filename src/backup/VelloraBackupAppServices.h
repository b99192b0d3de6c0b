#pragma once

#include "app/AppServices.h"
#include "backup/BackupNotices.h"
#include "backup/VelloraAutomaticBackupCoverage.h"
#include "backup/VelloraAutomaticBackupWriter.h"
#include "backup/VelloraCloudSyncController.h"
#include "platform/cloud/CloudContainer.h"

// The application's services with the real backup service in place of the inert one: the container folder
// (the local "Config Export" folder, or the folder the user chose for their own sync tool) with its watcher, and
// the backup service working in it, and the notices of backup files set aside as unreadable. Created and used on
// the main thread.
class VelloraBackupAppServices : public AppServices, public std::enable_shared_from_this<VelloraBackupAppServices> {
public:
    // The folder the user chose for their backups; empty: the local folder.
    static inline const QString kBackupFolderDefaultsKey =
        QStringLiteral("com.corvanetech.VelloraCloudSyncController.backupFolder");

    VelloraBackupAppServices();
    ~VelloraBackupAppServices() override;

    void backupSynchronize() override;
    void backupFlushBackupItems() override;
    void backupCreateAutomatedConfigBackup() override;
    std::shared_ptr<CVNUserConfigImporter> backupUserConfigImporter() override;
    QString backupFolder() override;
    // Remembers the folder (the local one forgets the choice), moves the backups there and lists them.
    bool setBackupFolder(const QString& folder) override;

    VelloraCloudSyncController& backupService();
    static QString localBackupFolder();

private:
    void start();
    void availabilityChanged(bool available);

    platform::CloudContainer m_container;
    std::unique_ptr<VelloraCloudSyncController> m_service;
    BackupNotices m_notices;                                // the set-aside files, told in the main window's notice
    VelloraAutomaticBackupCoverage m_coverage;              // whether the newest backup holds the store as it is
    std::unique_ptr<VelloraAutomaticBackupWriter> m_writer; // a large library's backups, while the program runs
};
