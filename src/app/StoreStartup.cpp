#include "app/StoreStartup.h"

#include "platform/foundation/DispatchQueue.h"
#include "store/AudioImportController.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "store/CVNStoreLibraryMaintenance.h"
#include "utilities/CVNDispatchManager.h"

const platform::ClassInfo& StoreStartup::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("StoreStartup"), &platform::Object::staticClassInfo());
    return info;
}

void StoreStartup::installStoreServices(CVNMediaController::Options& options) {
    options.libraryMaintenance = std::make_shared<CVNStoreLibraryMaintenance>();
}

void StoreStartup::startImportServices(const std::shared_ptr<CVNMediaController>& store) {
    auto& dispatch = CVNDispatchManager::sharedCVNDispatchManager();
    auto queue = dispatch.queueForKey(QStringLiteral("import"));
    if (!queue)
        queue = dispatch.newQueueForKey(QStringLiteral("import"));
    auto importer = AudioImportController::create(store, queue);
    AudioImportController::setSharedAudioImportController(importer);
    AudioImportController::installAnalysisItemFactory(importer);
    CVNFileImport::setSharedFileImport(CVNFileImport::create(store));
}

std::shared_ptr<StoreStartup> StoreStartup::whenReady(const std::shared_ptr<CVNMediaController>& store,
                                                      std::function<void(int)> ready) {
    auto startup = std::shared_ptr<StoreStartup>(new StoreStartup);
    startup->m_store = store;
    startup->m_ready = std::move(ready);
    store->addObserver(startup, QStringLiteral("status"), 0, nullptr);
    startup->check(); // the store may be ready already
    return startup;
}

StoreStartup::~StoreStartup() {
    if (auto store = m_store.lock())
        store->removeObserver(this, QStringLiteral("status"));
}

void StoreStartup::observeValueForKeyPath(const QString&, platform::Object*, const platform::KeyValueChange&, void*) {
    check();
}

void StoreStartup::check() {
    auto store = m_store.lock();
    if (!store || store->status() != 4)
        return;
    // The status arrives on the maintenance queue; the window belongs to the main thread.
    std::weak_ptr<StoreStartup> weak = std::static_pointer_cast<StoreStartup>(shared_from_this());
    platform::DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        if (!me || me->m_done)
            return;
        me->m_done = true;
        if (auto store = me->m_store.lock())
            me->m_ready(store->status());
    });
}
