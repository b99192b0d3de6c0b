#include "export/ExportStartup.h"

#include "export/ExportLeftovers.h"
#include "export/MacExportSavePanelAccessoryViewController.h"
#include "utilities/CVNFileManager.h"

#include <QDir>

void registerExportAccessory() {
    // What an export killed in an earlier run left behind, also where older versions rendered.
    ExportLeftovers::removeAbandonedFolders(CVNFileManager::sharedCVNFileManager().exportTemporaryDirectory());
    ExportLeftovers::removeAbandonedFolders(QDir::tempPath());
    AudioExportAccessoryFactory::registerMaker([]() -> std::shared_ptr<AudioExportSavePanelAccessory> {
        return MacAudioBaseViewController::make<MacExportSavePanelAccessoryViewController>();
    });
}
