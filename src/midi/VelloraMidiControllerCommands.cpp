// What each command does. These run on the main queue (the lookup that calls them already does); a toggle reads
// the state here and applies the opposite.

#include "midi/VelloraMidiController.h"

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNConfigData.h"
#include "model/CVNPlaybackParams.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

namespace {
// Runs the action with the playback controller, when there is one.
template <class F> void withController(VelloraMidiController& service, F&& action) {
    // The shared pointer held in apc keeps the playback controller alive until the action returns,
    // and with no controller the command does nothing. The reference handed to the action is good
    // for that call only, so work that may run later must hold its own weak pointer, as
    // doTogglePlayPauseDelayed does.
    if (auto apc = service.audioPlaybackController())
        action(*apc);
}
} // namespace

// The playing state is read when the command runs, not when the message arrived, so two queued
// presses act as pause then play, each seeing what the one before it left.
void VelloraMidiController::doTogglePlayPause() {
    withController(*this, [](AudioPlaybackController& c) { c.isPlaying() ? c.pause() : c.play(); });
}
void VelloraMidiController::doToggleLoopMode() {
    withController(*this, [](AudioPlaybackController& c) { c.setLoopEnabled(!c.loopEnabled()); });
}
void VelloraMidiController::doSelectPreviousMark() {
    withController(*this, [](AudioPlaybackController& c) { c.audioMarkSecondarySelectPrev(); });
}
void VelloraMidiController::doSelectNextMark() {
    withController(*this, [](AudioPlaybackController& c) { c.audioMarkSecondarySelectNext(); });
}
void VelloraMidiController::doReplay() {
    withController(*this, [](AudioPlaybackController& c) { c.jumpBackward(); });
}
void VelloraMidiController::doSkip() {
    withController(*this, [](AudioPlaybackController& c) { c.jumpForward(); });
}
void VelloraMidiController::doMoveAndPlay() {
    withController(*this, [](AudioPlaybackController& c) { c.transcribeMoveAndPlay(); });
}
void VelloraMidiController::doPlayAtPoint() {
    withController(*this, [](AudioPlaybackController& c) { c.transcribePlayAtPoint(); });
}
void VelloraMidiController::doMoveToPreviousMark() {
    withController(*this, [](AudioPlaybackController& c) { c.skipToPreviousAudioMarkAndAutoPlay(true); });
}
void VelloraMidiController::doMoveToNextMark() {
    withController(*this, [](AudioPlaybackController& c) { c.skipToNextAudioMarkAndAutoPlay(true); });
}
// Goes to position 0 of the item itself, while doMoveToMarkNumber with value 0 goes to
// playbackStartTime(), which can be a different place.
void VelloraMidiController::doStartOfSong() {
    withController(*this, [](AudioPlaybackController& c) { c.setMediaItemCurrentPosition(0); });
}
void VelloraMidiController::doIncreaseTempo(bool fine) {
    withController(*this, [fine](AudioPlaybackController& c) { c.incrementTempo(fine); });
}
void VelloraMidiController::doDecreaseTempo(bool fine) {
    withController(*this, [fine](AudioPlaybackController& c) { c.decrementTempo(fine); });
}
// The mask keeps the low seven bits, so the value handed on stays within 0 to 127; 200, for
// example, would become 72.
void VelloraMidiController::doSetTempo(uint16_t value) {
    withController(*this, [value](AudioPlaybackController& c) { c.setTempoFromMIDIValue(uint8_t(value & 0x7F)); });
}
// The index is passed on unchanged and counts from 0, whereas doMoveToMarkNumber counts from 1:
// selectMarkNumber(0) and doMoveToMarkNumber(1) make the same call.
void VelloraMidiController::selectMarkNumber(int index) {
    withController(*this, [index](AudioPlaybackController& c) { c.skipToAudioMarkNumber(index, true, true); });
}
void VelloraMidiController::doMoveToLoopA() {
    withController(*this, [](AudioPlaybackController& c) {
        c.setMediaItemCurrentPosition(c.loopPositionA());
        // Bit 0 of the mark selection mode is the one doToggleAutoPlay flips. The position is set
        // first so that playback begins at loop point A; when already playing, only the position
        // changes.
        if ((c.markSelectionMode() & 1) && !c.isPlaying())
            c.play();
    });
}
// Spreads one controller's range over the item: 0 is the playback start, 127 the playback end, and
// the values between are mark numbers counted from 1. A value of 1 selects index 0 and 126 selects
// index 125, so this command cannot reach marks beyond that through a 7-bit value.
void VelloraMidiController::doMoveToMarkNumber(uint16_t value) {
    withController(*this, [value](AudioPlaybackController& c) {
        if (value == 0)
            c.setMediaItemCurrentPosition(c.playbackStartTime());
        else if (value == 127)
            c.setMediaItemCurrentPosition(c.playbackEndTime());
        else
            c.skipToAudioMarkNumber(qint64(value) - 1, true, true);
    });
}
void VelloraMidiController::doSkipToSelectedMark() {
    withController(*this, [](AudioPlaybackController& c) { c.audioMarkSecondarySelectMoveTo(); });
}
void VelloraMidiController::doAddMark() {
    withController(*this, [](AudioPlaybackController& c) { c.addAudioMarkAsLoopMark(false); });
}
void VelloraMidiController::doIncreasePitch() {
    withController(*this, [](AudioPlaybackController& c) { c.incrementPitch(true); });
}
void VelloraMidiController::doDecreasePitch() {
    withController(*this, [](AudioPlaybackController& c) { c.decrementPitch(true); });
}
// Takes the same seven bits as doSetTempo; turning them into a pitch is left to the playback
// controller.
void VelloraMidiController::doSetPitch(uint16_t value) {
    withController(*this, [value](AudioPlaybackController& c) { c.setPitchFromMIDIValue(uint8_t(value & 0x7F)); });
}
void VelloraMidiController::doMoveToPreviousTrack() {
    withController(*this, [](AudioPlaybackController& c) { c.previousItem(); });
}
void VelloraMidiController::doMoveToNextTrack() {
    withController(*this, [](AudioPlaybackController& c) { c.nextItem(); });
}
void VelloraMidiController::doMoveToTrackNumber(uint16_t value) {
    // Track numbers count from 1, so 1 selects item 0. Without this return, 0 would ask for item
    // -1.
    if (value == 0)
        return;
    withController(*this, [value](AudioPlaybackController& c) { c.setCurrentItemIndex(qint64(value) - 1); });
}
void VelloraMidiController::doToggleMusicEQBypass() {
    withController(*this, [](AudioPlaybackController& c) {
        // The equalizer controller can be absent, in which case the toggle is dropped.
        if (auto eq = c.mediaEqController())
            eq->setEqualizerBypassed(!eq->equalizerBypassed());
    });
}
void VelloraMidiController::doToggleAutoPlay() {
    // The exclusive or flips bit 0 and leaves the other mode bits alone: mode 2 becomes 3, and the
    // next press makes it 2 again.
    withController(*this, [](AudioPlaybackController& c) { c.setMarkSelectionMode(c.markSelectionMode() ^ 1u); });
}
// Flips bit 1 of the same mode value, independently of doToggleAutoPlay: mode 1 becomes 3, then 1
// again.
void VelloraMidiController::doTogglePlayNext() {
    withController(*this, [](AudioPlaybackController& c) { c.setMarkSelectionMode(c.markSelectionMode() ^ 2u); });
}
void VelloraMidiController::doToggleAutoLoop() {
    withController(*this,
                   [](AudioPlaybackController& c) { c.setAutoSetupLoopBetweenMarks(!c.autoSetupLoopBetweenMarks()); });
}
void VelloraMidiController::doToggleMorphcue() {
    withController(*this, [](AudioPlaybackController& c) { c.setMorphcue(!c.morphcue()); });
}
void VelloraMidiController::doToggleTranscribe() {
    withController(*this, [](AudioPlaybackController& c) {
        auto config = c.configData();
        if (!config)
            return;
        // The read and the write sit in one block, so the flag is inverted from the value the
        // config data holds at that moment. Capturing by reference relies on this call waiting:
        // config is a local and must outlive the block.
        cvnPerformBlockAndWait(config,
                               [&] { config->setRepeatPlaybackStartPoint(!config->repeatPlaybackStartPoint()); });
    });
}
// Only the start is delayed; a press during playback pauses at once. The delay comes from the
// config data, which is read inside its own block, so the start is requested from there.
void VelloraMidiController::doTogglePlayPauseDelayed() {
    std::weak_ptr<AudioPlaybackController> weak = audioPlaybackController();
    auto c = weak.lock();
    if (!c)
        return;
    if (c->isPlaying()) {
        c->pause();
        return;
    }
    auto config = c->configData();
    if (!config) {
        // With no config data there is no stored delay to read, so a fixed 5 is used.
        c->playWithDelay(5);
        return;
    }
    // The block may outlive this call, so it holds the playback controller weakly and does nothing
    // if that has gone by then. The config is captured by value, not by reference, because the
    // local variable ends with this function.
    cvnPerformBlock(config, [weak, config] {
        if (auto apc = weak.lock())
            apc->playWithDelay(config->delayedPlaybackTimeAsInterval());
    });
}
void VelloraMidiController::doTogglePlayPauseFadeInFadeOut() {
    withController(*this,
                   [](AudioPlaybackController& c) { c.isPlaying() ? c.pauseWithFadeOut() : c.playWithFadeIn(); });
}
// Works through the app controller instead of the playback controller, so it needs no playback
// controller. If the delegate or its app controller is missing, nothing scrolls.
void VelloraMidiController::doLyricsScrollUp(bool up) {
    auto delegate = AppDelegate::sharedAppDelegate();
    if (auto app = delegate ? delegate->appController() : nullptr)
        app->scrollLyricsOnePageUp(up);
}
void VelloraMidiController::doToggleRampwiseTrainer() {
    withController(*this, [](AudioPlaybackController& c) { c.setLoopTrainerEnabled(!c.loopTrainerEnabled()); });
}
void VelloraMidiController::doIncreaseGain() {
    withController(*this, [](AudioPlaybackController& c) { c.increaseMusicGain(); });
}
void VelloraMidiController::doDecreaseGain() {
    withController(*this, [](AudioPlaybackController& c) { c.decreaseMusicGain(); });
}
void VelloraMidiController::doVolumeChange(uint16_t value) {
    withController(*this, [value](AudioPlaybackController& c) {
        // The gain range's floor is what the controls show as "Muted"; a factor of 0 lies outside the range.
        const float floor = float(c.gainRange().min);
        // Scales the seven bits to a factor from 0 to 1, then limits it to the gain range: 127
        // gives 1.0 and 64 about 0.504, unless the range's ends cut them. Small values that fall
        // below the floor are raised to it.
        const float gain = std::clamp(float(value & 0x7F) / 127.0f, floor, float(c.gainRange().max));
        c.setOutputFileGain(value == 0 ? floor : gain);
    });
}
