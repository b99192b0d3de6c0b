#include "app/AppValueSheets.h"

#include "app/AppWindowControllers.h"
#include "ui/marks/MacValueEntrySheets.h"

void registerValueSheets() {
    // Each sheet takes the shared playback controller when it first needs it; the gain and pan sheets are told
    // which side (music or line input) they edit.
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("SetGainWindowController"), [](const QVariantMap& configuration) {
            auto sheet = std::make_shared<SetGainWindowController>();
            sheet->setGainKeyPath(configuration.value(QStringLiteral("gainKeyPath")).toString());
            return sheet;
        });
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("SetPanWindowController"), [](const QVariantMap& configuration) {
            auto sheet = std::make_shared<SetPanWindowController>();
            sheet->setPanKeyPath(configuration.value(QStringLiteral("panKeyPath")).toString());
            return sheet;
        });
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("SetTempoWindowController"),
        [](const QVariantMap&) { return std::make_shared<SetTempoWindowController>(); });
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("SetPitchWindowController"),
        [](const QVariantMap&) { return std::make_shared<SetPitchWindowController>(); });
}
