/*
 * Hands the pane factory one lambda for each of two controller names, so a controller is built
 * through MacAudioBaseViewController::make when its lambda runs, not at registration.
 */
#include "ui/waveform/WaveformPanes.h"

#include "app/AppPanes.h"
#include "ui/waveform/MacScrubberWaveformViewController.h"
#include "ui/waveform/MacZoomedWaveformViewController.h"

void registerWaveformPanes() {
    AppPaneFactory::registerPane(QStringLiteral("MacZoomedWaveformViewController"),
                                 [] { return MacAudioBaseViewController::make<MacZoomedWaveformViewController>(); });
    AppPaneFactory::registerPane(QStringLiteral("MacScrubberWaveformViewController"),
                                 [] { return MacAudioBaseViewController::make<MacScrubberWaveformViewController>(); });
}
