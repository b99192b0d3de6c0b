#include "export/ExportStartup.h"

#include "export/ExportLeftovers.h"
#include "export/MacExportSavePanelAccessoryViewController.h"

#include <QDir>

void registerExportAccessory() {
    // What an export killed in an earlier run left behind.
    ExportLeftovers::removeAbandonedFolders(QDir::tempPath());
    AudioExportAccessoryFactory::registerMaker([]() -> std::shared_ptr<AudioExportSavePanelAccessory> {
        return MacAudioBaseViewController::make<MacExportSavePanelAccessoryViewController>();
    });
}
