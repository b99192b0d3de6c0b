/*
 * Keeps makers and calls one each time something is asked for: window controllers by class name,
 * and the save panel's accessory from a single slot. Both stores are function-local statics built
 * on first use, so a maker can be registered however early in start-up. Asking for something
 * without a maker gives null.
 */
#include "app/AppWindowControllers.h"

#include "platform/appkit/Window.h"

#include <QHash>

namespace {
QHash<QString, AppWindowControllerFactory::Maker>& makers() {
    static QHash<QString, AppWindowControllerFactory::Maker> map;
    return map;
}
AudioExportAccessoryFactory::Maker& accessoryMaker() {
    static AudioExportAccessoryFactory::Maker maker;
    return maker;
}
} // namespace

// A later maker replaces an earlier one of the same name. An empty one removes the name, which is
// why make() can call whatever it finds.
void AppWindowControllerFactory::registerWindowController(const QString& className, Maker maker) {
    if (maker)
        makers().insert(className, std::move(maker));
    else
        makers().remove(className);
}

void AppWindowControllerFactory::unregisterWindowController(const QString& className) { makers().remove(className); }

bool AppWindowControllerFactory::canMake(const QString& className) { return makers().contains(className); }

std::shared_ptr<appkit::WindowController> AppWindowControllerFactory::make(const QString& className,
                                                                           const QVariantMap& configuration) {
    const auto it = makers().constFind(className);
    return it == makers().constEnd() ? nullptr : (*it)(configuration);
}

void AudioExportAccessoryFactory::registerMaker(Maker maker) { accessoryMaker() = std::move(maker); }

bool AudioExportAccessoryFactory::canMake() { return bool(accessoryMaker()); }

std::shared_ptr<AudioExportSavePanelAccessory> AudioExportAccessoryFactory::make() {
    return accessoryMaker() ? accessoryMaker()() : nullptr;
}
