/*
 * Gives panes under test their services from one store and one playback controller held by a
 * fixture. The install function fills a new object and makes it the current services, and each
 * getter then looks its answer up at the moment it is called.
 */
#pragma once

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <memory>

// The panes talk to the fixture's store and controller.
class FixtureServices : public CVNPaneServices {
public:
    // Weak, so the services do not keep the fixture's objects alive. Once these are gone, the
    // getters below return null.
    std::weak_ptr<CVNMediaController> store;
    std::weak_ptr<AudioPlaybackController> apc;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return apc.lock(); }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store.lock(); }
    std::shared_ptr<CVNConfigData> configData() override {
        auto s = store.lock();
        return s ? s->configData() : nullptr;
    }
    platform::ManagedObjectContextPtr managedObjectContext() override {
        auto s = store.lock();
        return s ? s->managedObjectContext() : nullptr;
    }
    platform::ObjectPtr currentItemLocalData() override {
        auto c = apc.lock();
        return c ? c->currentItemLocalData() : nullptr;
    }
};

// Installs the panes' services over the store and controller (and returns them).
inline std::shared_ptr<FixtureServices> installFixtureServices(const std::shared_ptr<CVNMediaController>& store,
                                                               const std::shared_ptr<AudioPlaybackController>& apc) {
    auto services = std::make_shared<FixtureServices>();
    services->store = store;
    services->apc = apc;
    // Installed only after both members are set, so nobody can fetch services that are still
    // empty.
    CVNPaneServices::install(services);
    return services;
}
