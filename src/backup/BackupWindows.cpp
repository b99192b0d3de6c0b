/*
 * Registers two window factories by name, one for the backup sheet and one for the restore sheet.
 * Each locks a weak reference when a window is asked for: if the services are gone it returns
 * null, otherwise it hands the controller both the raw backup service pointer and the owner, whose
 * shared reference keeps the services alive as long as the controller holds it.
 */
#include "backup/BackupWindows.h"

#include "app/AppWindowControllers.h"
#include "backup/CloudBackupWindowController.h"
#include "backup/CloudRestoreWindowController.h"
#include "backup/VelloraBackupAppServices.h"

void registerBackupWindows(const std::shared_ptr<VelloraBackupAppServices>& services) {
    // The sheets hold the services while they are open; the services may be replaced after the sheet is made.
    std::weak_ptr<VelloraBackupAppServices> weak = services;
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("CloudBackupWindowController"),
        [weak](const QVariantMap&) -> std::shared_ptr<appkit::WindowController> {
            const auto owner = weak.lock();
            if (!owner)
                return nullptr;
            return std::make_shared<CloudBackupWindowController>(&owner->backupService(), owner);
        });
    AppWindowControllerFactory::registerWindowController(
        CloudRestoreWindowController::kInterfaceName,
        [weak](const QVariantMap&) -> std::shared_ptr<appkit::WindowController> {
            const auto owner = weak.lock();
            if (!owner)
                return nullptr;
            return std::make_shared<CloudRestoreWindowController>(&owner->backupService(), owner);
        });
}
