// The equalizer's response graph with its on-graph filter controls: every filter type, some bypassed, one
// selected, and a bypassed equalizer with its dashed curve.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/DispatchQueue.h"
#include "playback/AudioPlaybackController.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNEqualizerGraphHostView.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"

#include <QCoreApplication>

namespace {

struct Filter {
    int type;
    double frequency;
    double gain;
    bool bypassed = false;
};

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        platform::DispatchQueue::drainMainQueue();
    }
}

// Shows the filters on the equalizer and saves the graph with the filter at `selected` chosen.
bool picture(ScreensContext& c, const std::shared_ptr<EqualizerController>& eq, const QList<Filter>& filters,
             int selected, bool bypassEqualizer, const QString& name) {
    for (const auto& f : eq->equalizerFilters())
        eq->equalizerFilterRemove(f);
    settle();
    for (const Filter& f : filters)
        eq->equalizerFilterAdd(f.type, f.frequency, f.gain);
    settle();
    for (const auto& live : eq->equalizerFilters())
        for (const Filter& f : filters)
            if (f.type == live->type() && f.frequency == live->frequency() && f.bypassed)
                live->setBypass(true);
    eq->setEqualizerBypassed(bypassEqualizer);
    CVNEqualizerGraphHostView host;
    host.resize(900, 380);
    host.setEqualizer(eq);
    host.show();
    settle();
    const auto controls = host.manager()->equalizerControls();
    host.manager()->setSelectedControl(selected >= 0 && selected < controls.size() ? controls[selected] : nullptr);
    settle();
    const bool saved = c.save(&host, name);
    host.hide();
    eq->setEqualizerBypassed(false);
    return saved;
}

int equalizerGraphScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    const auto eq = playback ? playback->mediaEqController() : nullptr;
    if (!eq)
        return 1;
    int failures = 0;
    // Bands and shelves; the second parametric is selected.
    if (!picture(c, eq,
                 {{CVNEqualizerFilterTypeLowShelf, 80, 6},
                  {CVNEqualizerFilterTypeParametric, 250, -6},
                  {CVNEqualizerFilterTypeParametric, 900, 9},
                  {CVNEqualizerFilterTypeBandStop, 2000, 0},
                  {CVNEqualizerFilterTypeBandPass, 3500, 0, true},
                  {CVNEqualizerFilterTypeParametric, 5000, -12, true},
                  {CVNEqualizerFilterTypeHighShelf, 9000, -4},
                  {CVNEqualizerFilterTypeResonantLowShelf, 40, -3}},
                 3, false, QStringLiteral("equalizer-graph-bands.png")))
        ++failures;
    // Cuts and resonant types; the resonant low pass is selected and shows its resonance handle.
    if (!picture(c, eq,
                 {{CVNEqualizerFilterTypeHighPass, 40, 0},
                  {CVNEqualizerFilterTypeResonantHighPass, 120, 0},
                  {CVNEqualizerFilterTypeParametric, 600, 4},
                  {CVNEqualizerFilterTypeResonantHighShelf, 4000, 5},
                  {CVNEqualizerFilterTypeResonantLowPass, 9000, 0},
                  {CVNEqualizerFilterTypeLowPass, 16000, 0, true},
                  {CVNEqualizerFilterTypeResonantLowShelf, 300, -5}},
                 5, false, QStringLiteral("equalizer-graph-cuts-resonant.png")))
        ++failures;
    // The whole equalizer bypassed: the curve is dashed; the selected high shelf is itself bypassed.
    if (!picture(c, eq,
                 {{CVNEqualizerFilterTypeLowShelf, 100, 4},
                  {CVNEqualizerFilterTypeParametric, 1000, -8},
                  {CVNEqualizerFilterTypeHighShelf, 8000, 6, true}},
                 2, true, QStringLiteral("equalizer-graph-bypassed.png")))
        ++failures;
    for (const auto& f : eq->equalizerFilters())
        eq->equalizerFilterRemove(f);
    settle();
    return failures;
}

const ScreensRegistration equalizerGraph("equalizer-graph", equalizerGraphScreens);

} // namespace
