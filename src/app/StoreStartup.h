#pragma once

#include "store/CVNMediaController.h"

#include <memory>

// What the application sets up of the media store before and after it is first used.
namespace StoreStartup {

// The library repairs that the store's start-up maintenance runs on the "ipodcache" queue.
void installStoreServices(CVNMediaController::Options& options);
// Once the store exists: the audio import controller on the "import" queue, the analyzer's item factory (the
// import trackers) and the file import.
void startImportServices(const std::shared_ptr<CVNMediaController>& store);

} // namespace StoreStartup
