// The equalizer mode: the pane with filters of every type and one selected, its value panel for each kind of
// filter and with nine filters, the add-filter chooser and the presets window with a new preset's name ready.
#include "Screens.h"

#include "app/AppController.h"
#include "app/MacVelloraModeViewController.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"
#include "ui/equalizer/MacEqualizerChoiceViewController.h"
#include "ui/equalizer/MacEqualizerControlViewController.h"
#include "ui/equalizer/MacEqualizerPresets.h"
#include "ui/equalizer/MacEqualizerViewController.h"

#include <QCoreApplication>
#include <QWidget>

namespace {

// Drives the live equalizer pane through two sets of filters, an add-filter chooser and the
// presets window, saving a picture at each stage. Filters are added and removed on the equalizer
// controller, while the selection goes through the pane's control manager, which must have caught
// up first. That is why changes are followed by a settle: four rounds of Qt events and then the
// main queue, so work that one posts to the other gets a later round. The equalizer is emptied
// between sets and at the end, and the application returns to mode 0.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        platform::DispatchQueue::drainMainQueue();
    }
}

// Goes through all controls without stopping, so of several filters of one type the last in the
// manager's order stays selected. With no match the earlier selection stays. The filters must have
// settled first, or their controls may not be there yet.
void selectType(MacEqualizerViewController& pane, int type) {
    for (CVNMacEqualizerControl* control : pane.controlManager()->equalizerControls())
        if (control && control->filter() && control->filter()->type() == type)
            pane.controlManager()->setSelectedControl(control);
    settle();
}

int equalizerPaneScreens(ScreensContext& c) {
    auto& app = *c.controller;
    app.setShowTunesList(false);
    app.setAppMode(1);
    auto mode = app.velloraModeViewController();
    // The cast gives null when the mode's equalizer controller is of another class, and the run
    // then ends as failed.
    const auto choice =
        std::dynamic_pointer_cast<MacEqualizerChoiceViewController>(mode->equalizerChoiceViewController());
    if (!choice)
        return 1;
    // Waits until the pane is visible and neither it nor the mode's own view is still moving; a
    // picture taken earlier could catch the transition halfway.
    ScreensContext::runUntil(
        [&] {
            QWidget* pane = mode->currentModalView();
            return pane && pane->isVisible() && !appkit::hasRunningTransition(pane) &&
                   !appkit::hasRunningTransition(mode->view());
        },
        5000);
    auto& pane = *choice->mediaEqVC();
    const auto eq = pane.equalizerController();
    if (!eq)
        return 1;
    // Filters already on the equalizer would add to the count, and the nine-filter picture relies
    // on exactly eight from the first set plus one.
    for (const auto& f : eq->equalizerFilters())
        eq->equalizerFilterRemove(f);
    settle();
    // Every type but one end's cuts fits into nine filters; the second picture shows those.
    const struct {
        int type;
        double hz, gain;
    } first[] = {{CVNEqualizerFilterTypeLowShelf, 70, 5},          {CVNEqualizerFilterTypeParametric, 250, -6},
                 {CVNEqualizerFilterTypeBandStop, 700, 0},         {CVNEqualizerFilterTypeBandPass, 1500, 0},
                 {CVNEqualizerFilterTypeParametric, 3000, 8},      {CVNEqualizerFilterTypeHighShelf, 9000, -4},
                 {CVNEqualizerFilterTypeResonantLowShelf, 35, -3}, {CVNEqualizerFilterTypeResonantHighShelf, 14000, 4}},
      second[] = {{CVNEqualizerFilterTypeHighPass, 40, 0},
                  {CVNEqualizerFilterTypeResonantHighPass, 90, 0},
                  {CVNEqualizerFilterTypeParametric, 800, 5},
                  {CVNEqualizerFilterTypeLowPass, 16000, 0},
                  {CVNEqualizerFilterTypeResonantLowPass, 7000, 0}};
    int failed = 0;
    for (const auto& f : first)
        eq->equalizerFilterAdd(f.type, f.hz, f.gain);
    settle();
    selectType(pane, CVNEqualizerFilterTypeParametric);
    failed += c.save(c.window, QStringLiteral("equalizer-pane-bands.png")) ? 0 : 1;
    failed += c.save(pane.eqControlContainerView(), QStringLiteral("equalizer-value-panel-parametric.png")) ? 0 : 1;
    // One filter type after another is selected, and only the value panel is saved, since the rest
    // of the pane was pictured above.
    selectType(pane, CVNEqualizerFilterTypeResonantHighShelf);
    failed += c.save(pane.eqControlContainerView(), QStringLiteral("equalizer-value-panel-resonant-shelf.png")) ? 0 : 1;
    selectType(pane, CVNEqualizerFilterTypeBandStop);
    failed += c.save(pane.eqControlContainerView(), QStringLiteral("equalizer-value-panel-band-stop.png")) ? 0 : 1;
    // A ninth filter fills the equalizer: the add button is off.
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 5500, 3);
    // Eight from the first set and this parametric make nine; the panel is pictured after the
    // controls have caught up.
    settle();
    failed += c.save(pane.eqControlContainerView(), QStringLiteral("equalizer-value-panel-nine-filters.png")) ? 0 : 1;

    // Removes all nine, so the chooser opens on an empty equalizer and the second set does not mix
    // with the first.
    for (const auto& f : eq->equalizerFilters())
        eq->equalizerFilterRemove(f);
    settle();
    // The chooser offers every type while no filter is there, no taller than the graph: the rows scroll.
    pane.eqControlViewController()->filterAddButtonPressed();
    settle();
    failed += c.save(pane.addFilterPopover(), QStringLiteral("equalizer-add-filter-chooser.png")) ? 0 : 1;
    // Hidden before the second set goes in, so that the chooser does not lie over the next picture
    // of the window.
    pane.addFilterPopover()->hide();
    for (const auto& f : second)
        eq->equalizerFilterAdd(f.type, f.hz, f.gain);
    settle();
    selectType(pane, CVNEqualizerFilterTypeResonantLowPass);
    failed += c.save(c.window, QStringLiteral("equalizer-pane-cuts.png")) ? 0 : 1;
    failed +=
        c.save(pane.eqControlContainerView(), QStringLiteral("equalizer-value-panel-resonant-low-pass.png")) ? 0 : 1;

    // The presets window with the predefined presets, then a user-defined one just added.
    pane.showPresets();
    // This is the shared controller, held by reference, so its window is only hidden at the end
    // and not destroyed.
    auto& presets = MacEqualizerPresetsWindowController::sharedEqPresetsWindowController();
    settle();
    failed += c.save(presets.window(), QStringLiteral("equalizer-presets-predefined.png")) ? 0 : 1;
    pane.addPreset();
    // The user-defined list must be chosen and visible, and both lists must have finished moving,
    // because either one could still be sliding through the picture.
    ScreensContext::runUntil(
        [&] {
            const auto& chooser = *presets.presetsChooserVC();
            return chooser.userDefined() && chooser.userDefinedPresetsViewController()->view()->isVisible() &&
                   !appkit::hasRunningTransition(chooser.userDefinedPresetsViewController()->view()) &&
                   !appkit::hasRunningTransition(chooser.predefinedPresetsViewController()->view());
        },
        5000);
    settle();
    failed += c.save(presets.window(), QStringLiteral("equalizer-presets-user-defined.png")) ? 0 : 1;
    presets.window()->hide();
    // Leaves the equalizer as empty as the run made it at the start, so the next screens do not
    // inherit these filters.
    for (const auto& f : eq->equalizerFilters())
        eq->equalizerFilterRemove(f);
    settle();
    app.setAppMode(0);
    return failed;
}

const ScreensRegistration equalizerPane("equalizer-pane", equalizerPaneScreens);

} // namespace
