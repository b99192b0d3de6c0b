#pragma once

#include "platform/foundation/Object.h"
#include "store/CVNMediaController.h"

#include <functional>


// Waits for the media store to be ready (status 4) and then runs the given step once on the main thread: the
// main window is shown only over a usable store.
class StoreStartup : public platform::Object {
    VELLORA_OBJECT(StoreStartup)

public:
    // The library repairs that the store's start-up maintenance runs on the "ipodcache" queue.
    static void installStoreServices(CVNMediaController::Options& options);
    // Once the store exists: the audio import controller on the "import" queue, the analyzer's item factory (the
    // import trackers) and the file import.
    static void startImportServices(const std::shared_ptr<CVNMediaController>& store);

    static std::shared_ptr<StoreStartup> whenReady(const std::shared_ptr<CVNMediaController>& store,
                                                   std::function<void(int status)> ready);
    ~StoreStartup() override;

    void observeValueForKeyPath(const QString& keyPath, platform::Object* object,
                                const platform::KeyValueChange& change, void* context) override;

private:
    StoreStartup() = default;
    void check();
    std::weak_ptr<CVNMediaController> m_store;
    std::function<void(int)> m_ready;
    bool m_done = false;
};
