// The waveform panes with the generated song: the whole song in the main window with a loop and three marks, and
// the close view at the playhead.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "playback/AudioPlaybackController.h"
#include "ui/waveform/MacScrubberWaveformViewController.h"
#include "ui/waveform/MacZoomedWaveformViewController.h"

#include <QElapsedTimer>
#include <QWidget>

namespace {

int waveformScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    if (!playback)
        return 1;
    const double duration = playback->mediaItemDuration();
    for (double t : {0.15, 0.4, 0.7})
        playback->addAudioMarkAtTime(duration * t);
    playback->setLoopPositionA(duration * 0.25);
    playback->setLoopPositionB(duration * 0.45);
    playback->setLoopEnabled(true);
    ScreensContext::runUntil([&] { return playback->sortedAudioMarkArray().size() >= 3; }, 10000);
    // Let the loop texts finish fading in.
    QElapsedTimer fade;
    fade.start();
    ScreensContext::runUntil([&] { return fade.elapsed() > 400; }, 5000);
    int failures = 0;
    QWidget* scrubber = c.window->findChild<QWidget*>(QStringLiteral("MacScrubberWaveformViewController"));
    if (!scrubber || !c.save(scrubber, QStringLiteral("waveform-whole-song.png")))
        ++failures;
    if (!c.save(c.window, QStringLiteral("waveform-main-window.png")))
        ++failures;
    // The close view, as the mode container hosts it.
    auto zoomed = std::dynamic_pointer_cast<MacZoomedWaveformViewController>(
        AppPaneFactory::make(QStringLiteral("MacZoomedWaveformViewController")));
    if (!zoomed)
        return failures + 1;
    QWidget* view = zoomed->view();
    view->resize(900, 260);
    view->show();
    ScreensContext::runUntil([&] { return zoomed->helper()->numSamplesForDisplay() > 0; }, 10000);
    playback->setMediaItemCurrentPosition(duration * 0.3);
    ScreensContext::runUntil([&] { return zoomed->clipOriginX() > 0; }, 5000);
    if (!c.save(view, QStringLiteral("waveform-close-view.png")))
        ++failures;
    view->hide();
    return failures;
}

const ScreensRegistration waveform("waveform", waveformScreens);

} // namespace
