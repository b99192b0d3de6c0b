#pragma once

#include "model/CVNConfigData.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <memory>

// The panes talk to the fixture's store and controller.
class FixtureServices : public CVNPaneServices {
public:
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
