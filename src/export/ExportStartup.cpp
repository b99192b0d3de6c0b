#include "export/ExportStartup.h"

#include "export/MacExportSavePanelAccessoryViewController.h"

void registerExportAccessory() {
    AudioExportAccessoryFactory::registerMaker([]() -> std::shared_ptr<AudioExportSavePanelAccessory> {
        return MacAudioBaseViewController::make<MacExportSavePanelAccessoryViewController>();
    });
}
