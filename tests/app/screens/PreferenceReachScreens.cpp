// The preferences' settings within reach: the Playback tab with Stop at End of Track chosen, whose gap holds the
// next-track option.
#include "Screens.h"

#include "app/AppController.h"
#include "app/PreferencesWindowController.h"
#include "model/CVNConfigData.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <QElapsedTimer>

namespace {

int preferenceReachScreens(ScreensContext& c) {
    auto store = c.controller->cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!config)
        return 1;
    bool wasStop = false;
    cvnPerformBlockAndWait(config, [&] {
        wasStop = config->stopAtEndOfSongAsBool();
        config->setStopAtEndOfSongAsBool(true);
    });
    auto prefs = c.controller->prefsWindowController();
    prefs->showWindow();
    prefs->selectTab(PreferencesWindowController::Playback);
    QElapsedTimer t;
    t.start();
    ScreensContext::runUntil([&] { return t.elapsed() > 800; }, 5000); // the gap's animation
    const int failures = c.save(prefs->window(), QStringLiteral("prefs-playback-stop-at-end.png")) ? 0 : 1;
    prefs->close();
    cvnPerformBlockAndWait(config, [&] { config->setStopAtEndOfSongAsBool(wasStop); });
    return failures;
}

const ScreensRegistration preferenceReach("preference-reach", preferenceReachScreens);

} // namespace
