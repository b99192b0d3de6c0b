// The loop panel with its switches off and on (loop, delay, trainer), and the tempo panel's Blendline button on,
// as the main window holds them while the song plays.
#include "Screens.h"

#include "app/AppController.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/TempoPitchViewController.h"
#include "ui/toolkit/VelloraMacButton.h"

namespace {

// Switches loop, delay and trainer off, then on, through the shared playback controller, and saves
// the loop panel in both states, then the tempo panel in another mode. After the switches change
// it polls the buttons, since the picture shows what they display and not what the controller
// holds. A missing controller, panel or button returns 1 before anything is changed. All the
// switches are off again at the end.
int loopPanelStatesScreens(ScreensContext& c) {
    const auto controller = AudioPlaybackController::sharedAudioPlaybackController();
    QWidget* loop = c.window->findChild<QWidget*>(QStringLiteral("BasicLoopPanelViewController"));
    auto* loopButton = c.window->findChild<VelloraMacButton*>(QStringLiteral("loopTypeButton"));
    auto* trainerButton = c.window->findChild<VelloraMacButton*>(QStringLiteral("intervalTrainerButton"));
    if (!controller || !loop || !loopButton || !trainerButton)
        return 1;
    int failures = 0;
    controller->setLoopTrainerEnabled(false);
    controller->setLoopEnabled(false);
    controller->setLoopDelayType(0);
    // The 20 seconds are an upper limit; the wait ends as soon as both buttons read off. The delay
    // has no part in the condition.
    ScreensContext::runUntil([&] { return loopButton->state() == 0 && trainerButton->state() == 0; }, 20000);
    failures += c.save(loop, QStringLiteral("loop-panel-off.png")) ? 0 : 1;
    controller->setLoopEnabled(true);
    controller->setLoopDelayType(1);
    controller->setLoopTrainerEnabled(true);
    ScreensContext::runUntil([&] { return loopButton->state() == 1 && trainerButton->state() == 1; }, 20000);
    failures += c.save(loop, QStringLiteral("loop-panel-on.png")) ? 0 : 1;
    // With no such panel this step is skipped and not counted as a failure.
    if (auto panel = std::dynamic_pointer_cast<TempoPitchViewController>(c.controller->tempoPitchViewController())) {
        controller->setMode(2);
        ScreensContext::runUntil([&] { return panel->blendlineButton()->isChecked(); }, 20000);
        failures += c.save(panel->view(), QStringLiteral("tempo-pitch-blendline-on.png")) ? 0 : 1;
        controller->setMode(0);
    }
    controller->setLoopTrainerEnabled(false);
    controller->setLoopDelayType(0);
    controller->setLoopEnabled(false);
    ScreensContext::runUntil([&] { return loopButton->state() == 0; }, 20000);
    return failures;
}

const ScreensRegistration loopPanelStates("loop-panel-states", loopPanelStatesScreens);

} // namespace
