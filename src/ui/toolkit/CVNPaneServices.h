#pragma once

#include "platform/foundation/Object.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <functional>
#include <memory>

class CVNConfigData;
class CVNMediaController;

// The shared objects a pane talks to. By default they are the application's own: the playback controller and the
// media-store controller as their owners hand them out, and the application controller through the provider the
// application installs at start-up (it lives above the toolkit). Tests install doubles.
class CVNPaneServices {
public:
    virtual ~CVNPaneServices() = default;

    static CVNPaneServices& shared();
    // Null restores the application's own services.
    static void install(std::shared_ptr<CVNPaneServices> services);
    // The application controller, as the application delegate hands it out.
    static void setAppControllerProvider(std::function<platform::ObjectPtr()> provider);

    virtual platform::ObjectPtr appController();
    virtual platform::ObjectPtr audioPlaybackController();
    virtual std::shared_ptr<CVNMediaController> cvnMediaController();
    virtual std::shared_ptr<CVNConfigData> configData();
    virtual platform::ManagedObjectContextPtr managedObjectContext();
    // The playback controller's current song, or none.
    virtual platform::ObjectPtr currentItemLocalData();
    // On while at least one of the two equalizers (music, input) is active.
    virtual bool equalizationEnabled();
};
