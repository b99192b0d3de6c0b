/*
 * Wires the store to its maintenance and import helpers in two phases: the first fills in the
 * options, the second needs a finished store.
 */
#include "app/StoreStartup.h"

#include "app/AppServices.h"
#include "store/AudioImportController.h"
#include "store/CVNFileImport.h"
#include "store/CVNStoreLibraryMaintenance.h"
#include "utilities/CVNDispatchManager.h"

namespace StoreStartup {

void installStoreServices(CVNMediaController::Options& options) {
    options.libraryMaintenance = std::make_shared<CVNStoreLibraryMaintenance>();
}

void startImportServices(const std::shared_ptr<CVNMediaController>& store) {
    auto& dispatch = CVNDispatchManager::sharedCVNDispatchManager();
    auto queue = dispatch.queueForKey(QStringLiteral("import"));
    // An existing queue under this key is reused, so the importer shares it with its other users.
    if (!queue)
        queue = dispatch.newQueueForKey(QStringLiteral("import"));
    auto importer = AudioImportController::create(store, queue);
    // The same importer becomes the shared instance and backs the item factory, so both work with
    // one object.
    AudioImportController::setSharedAudioImportController(importer);
    AudioImportController::installAnalysisItemFactory(importer);
    CVNFileImport::Options options;
    options.configImporter = AppServices::shared().backupUserConfigImporter();
    CVNFileImport::setSharedFileImport(CVNFileImport::create(store, options));
}

} // namespace StoreStartup
