/*
 * Hands panes their shared objects, from an installed replacement if there is one and from the
 * application's controllers otherwise. The derived lookups go through the virtual getters, so
 * overriding cvnMediaController() or audioPlaybackController() also redirects what is read from
 * them. A missing controller gives null or false.
 */
#include "ui/toolkit/CVNPaneServices.h"

#include "equalizer/EqualizerController.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"

namespace {
// A static inside a function is built on first use, so installing during start-up does not depend
// on the order of static initialisation.
std::shared_ptr<CVNPaneServices>& installed() {
    static std::shared_ptr<CVNPaneServices> services;
    return services;
}
std::function<platform::ObjectPtr()>& appControllerProvider() {
    static std::function<platform::ObjectPtr()> provider;
    return provider;
}
} // namespace

CVNPaneServices& CVNPaneServices::shared() {
    static CVNPaneServices application;
    // Do not keep the reference across install(), which may destroy the replacement it refers to.
    return installed() ? *installed() : application;
}

void CVNPaneServices::install(std::shared_ptr<CVNPaneServices> services) { installed() = std::move(services); }

void CVNPaneServices::setAppControllerProvider(std::function<platform::ObjectPtr()> provider) {
    appControllerProvider() = std::move(provider);
}

platform::ObjectPtr CVNPaneServices::appController() {
    return appControllerProvider() ? appControllerProvider()() : nullptr;
}

platform::ObjectPtr CVNPaneServices::audioPlaybackController() {
    return AudioPlaybackController::sharedAudioPlaybackController();
}

std::shared_ptr<CVNMediaController> CVNPaneServices::cvnMediaController() {
    return CVNMediaController::sharedCVNMediaController();
}

std::shared_ptr<CVNConfigData> CVNPaneServices::configData() {
    auto controller = cvnMediaController();
    return controller ? controller->configData() : nullptr;
}

platform::ManagedObjectContextPtr CVNPaneServices::managedObjectContext() {
    auto controller = cvnMediaController();
    return controller ? controller->managedObjectContext() : nullptr;
}

platform::ObjectPtr CVNPaneServices::currentItemLocalData() {
    // An object of another type casts to null and reads as no current song.
    auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    return controller ? controller->currentItemLocalData() : nullptr;
}

bool CVNPaneServices::equalizationEnabled() {
    auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    if (!controller)
        return false;
    auto music = controller->mediaEqController();
    auto input = controller->inputEqController();
    // A missing equalizer counts as bypassed: with no music equalizer and an active input one, the
    // result is true.
    const bool musicBypassed = !music || music->equalizerBypassed();
    const bool inputBypassed = !input || input->equalizerBypassed();
    return !(musicBypassed && inputBypassed);
}
