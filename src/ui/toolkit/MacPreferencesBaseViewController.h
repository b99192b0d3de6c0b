#pragma once

#include "platform/appkit/ViewController.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <memory>

class CVNMediaController;

// The base of every preference pane: the shared media-store and playback controllers, held weakly and looked up
// again whenever they have gone, and the store's context, taken on first read.
class MacPreferencesBaseViewController : public appkit::ViewController {
    VELLORA_OBJECT(MacPreferencesBaseViewController)
public:
    std::shared_ptr<CVNMediaController> cvnMediaController();
    platform::ObjectPtr audioPlaybackController();
    platform::ManagedObjectContextPtr managedObjectContext();

private:
    std::weak_ptr<CVNMediaController> m_cvnMediaController;
    std::weak_ptr<platform::Object> m_audioPlaybackController;
    platform::ManagedObjectContextPtr m_managedObjectContext;
};
