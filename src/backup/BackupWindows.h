#pragma once

#include <memory>

class VelloraBackupAppServices;

// Makes the shell's Back Up and Restore commands open the user-backup sheet and the restore sheet, working with
// the services' backup service. Called once at start-up after the services are installed.
void registerBackupWindows(const std::shared_ptr<VelloraBackupAppServices>& services);
