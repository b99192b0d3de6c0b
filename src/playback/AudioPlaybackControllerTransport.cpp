// Transport: play, pause and stop with their fades, the delayed-start countdown, the player's status and time
// notifications, the end-of-song rules, silence and mode.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/appkit/RunLoopClock.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

using namespace playback_support;

// ---- Starting playback

void AudioPlaybackController::play() {
    // The setting passes through float, so the countdown works with its single-precision value.
    // With the delay switched off, 0 is passed, which starts at once and also ends a countdown
    // already under way.
    playWithDelay(m_delayedPlaybackEnabled ? double(float(m_delayedPlaybackTime)) : 0.0);
}

// Starts playback after a countdown in one-second steps. A delay of 3 goes 3, 2, 1, 0 and starts
// on the third tick; 2.5 goes 1.5, 0.5, -0.5 and also starts on the third, so fractions are
// rounded up to whole ticks.
void AudioPlaybackController::playWithDelay(double seconds) {
    const bool wasCounting = cancelDelayedPlaybackTimer();
    // A second request during a countdown starts at once.
    if (seconds <= 0 || wasCounting) {
        doActualPlayIncludeFade(true);
        return;
    }
    // Silence goes on before the first tick is scheduled and stays on until endDelayedPlayback.
    // The remaining time is set here too, so a second request counts as one made during a
    // countdown even while the timer is still queued for the main thread.
    setDelayedPlaybackSilence(true);
    setDelayedPlaybackCurrentDelayTime(seconds);
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak] {
        const auto c = weak.lock();
        if (!c || c->m_tornDown)
            return;
        c->scheduleDelayedPlaybackTick();
    });
}

void AudioPlaybackController::scheduleDelayedPlaybackTick() {
    // The run-loop timers fire once: each tick schedules the next, as a repeating timer would.
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    m_delayedPlaybackTimer = appkit::RunLoopClock::main().schedule(1.0, [weak] {
        if (const auto c = weak.lock()) {
            // The fired timer is dropped before the tick runs, so the test below sees a timer only
            // if the tick itself led to a new one. A tick that ended the countdown has left -1 as
            // the remaining time, and nothing more is scheduled.
            c->m_delayedPlaybackTimer.reset();
            c->delayedPlaybackTimerFired();
            if (!c->m_delayedPlaybackTimer && c->m_delayedPlaybackCurrentDelayTime > 0)
                c->scheduleDelayedPlaybackTick();
        }
    });
}

void AudioPlaybackController::delayedPlaybackTimerFired() {
    const double left = double(float(m_delayedPlaybackCurrentDelayTime)) - 1.0;
    setDelayedPlaybackCurrentDelayTime(left);
    if (left <= 0) {
        // Playback is requested before the countdown is ended, so silence mode is not lifted until
        // the player has been told to start.
        doActualPlayIncludeFade(true);
        endDelayedPlayback();
    }
}

// Returns whether a countdown was on. Either sign is enough, since the remaining time is set
// before the timer exists, and the timer is gone while its own tick runs. Off the main thread the
// cleanup is only queued, so the answer is taken from the state before it.
bool AudioPlaybackController::cancelDelayedPlaybackTimer() {
    if (!m_delayedPlaybackTimer && !(m_delayedPlaybackCurrentDelayTime > 0))
        return false;
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak] {
        if (const auto c = weak.lock())
            c->endDelayedPlayback();
    });
    return true;
}

void AudioPlaybackController::endDelayedPlayback() {
    if (m_delayedPlaybackTimer)
        m_delayedPlaybackTimer->invalidate();
    m_delayedPlaybackTimer.reset();
    // -1 stands for no countdown; the other methods only test whether the value is above 0.
    setDelayedPlaybackCurrentDelayTime(-1.0);
    setDelayedPlaybackSilence(false);
}

// Three cases: a playing song pauses without a fade, an idle one starts the countdown whether or
// not delayed playback is enabled, and a press during the countdown starts playback at once
// without a fade.
void AudioPlaybackController::delayPlayButtonAction() {
    if (m_isPlaying)
        pauseNoFade();
    else if (m_delayedPlaybackCurrentDelayTime <= 0)
        playWithDelay(m_delayedPlaybackTime);
    else
        playNoFade();
}

void AudioPlaybackController::playNoFade() {
    cancelDelayedPlaybackTimer();
    doActualPlayIncludeFade(false);
}

// Acts on the player's status: a standing player is started, a running one at most has its fade
// turned round, one at the end starts over, and any other status is left alone. Without a current
// song the playable check is skipped.
void AudioPlaybackController::doActualPlayIncludeFade(bool includeFade) {
    if (!m_audioPlayer)
        return;
    // A song that is not imported or analysed yet is left to the import-status handling.
    if (const SongPtr song = m_currentItemLocalData) {
        bool playable = false;
        // The song is read inside its own context, and the call waits, so the local captured by
        // reference is filled before it is tested.
        cvnPerformBlockAndWait(song, [&] { playable = song->canPlay(); });
        if (!playable)
            return;
    }
    const int status = m_audioPlayer->status();
    // Repeating from the start point suppresses the fade-in, as it suppresses the fade-out in
    // pause().
    const bool fade = m_fadeInEnabled && !m_repeatPlaybackStartPoint && includeFade;
    if (canStart(status)) {
        doPlayWithFadeIn(fade, false);
    } else if (isRunning(status)) {
        // Turns a fade-out back into a fade-in from the level reached.
        if (m_audioPlayer->fadeStatus() == kFadeOut && includeFade)
            m_audioPlayer->fadeIn(m_fadeInTime);
    } else if (isAtEnd(status)) {
        doPlayWithFadeIn(fade, true);
    }
}

// Places the playhead first and then starts the player. With repeat on, a playback start time of 5
// and a previous start of 12, playback goes back to 12. A previous start of 3 lies before the
// start time, so a standing player goes on from where it is; only at the end of the song is 3
// used.
void AudioPlaybackController::doPlayWithFadeIn(bool fade, bool atEnd) {
    if (!m_audioPlayer)
        return;
    if (atEnd)
        setMediaItemCurrentPositionAndStopScrubbing(m_repeatPlaybackStartPoint ? m_mediaItemPrevStartPosition
                                                                              : m_playbackStartTime);
    else if (m_repeatPlaybackStartPoint && m_mediaItemPrevStartPosition >= m_playbackStartTime)
        setMediaItemCurrentPositionAndStopScrubbing(m_mediaItemPrevStartPosition);
    if (fade)
        m_audioPlayer->fadeIn(m_fadeInTime);
    else
        m_audioPlayer->play();
}

// Fades in even when the fade-in setting is off. Without a player the status reads 0, which
// belongs to no group, so nothing happens.
void AudioPlaybackController::playWithFadeIn() {
    const int status = m_audioPlayer ? m_audioPlayer->status() : 0;
    if (canStart(status))
        doPlayWithFadeIn(true, false);
    else if (isAtEnd(status))
        doPlayWithFadeIn(true, true);
}

// ---- Pausing and stopping

void AudioPlaybackController::pause() {
    if (!m_audioPlayer)
        return;
    // A fade-out already under way fails the test below, so a second pause during the fade stops
    // at once.
    const int fade = m_audioPlayer->fadeStatus();
    // isPlaying stays on during the fade; the player's holding status ends it.
    if (isRunning(m_audioPlayer->status()) && m_fadeOutEnabled && !m_repeatPlaybackStartPoint &&
        (fade == kFadeNone || fade == kFadeIn)) {
        m_audioPlayer->fadeOut(m_fadeOutTime);
        return;
    }
    pauseNoFade();
}

// Also the last step of a faded pause: when the fade-out leaves the player holding, the status
// handler calls this to stop it, clear isPlaying and save the place.
void AudioPlaybackController::pauseNoFade() {
    if (m_audioPlayer)
        m_audioPlayer->stop();
    setIsPlaying(false);
    saveCurrentItemStateSaveLastPosition(true, false);
}

void AudioPlaybackController::stop() {
    if (m_audioPlayer)
        m_audioPlayer->stop();
    setIsPlaying(false);
    saveCurrentItemStateSaveLastPosition(true, true);
    // The beginning of the file, not the playback start time.
    setMediaItemCurrentPositionAndStopScrubbing(m_repeatPlaybackStartPoint ? m_mediaItemPrevStartPosition : 0.0);
}

// Fades out whatever the fade-out setting says. isPlaying is not touched here; it changes when the
// player reports its holding status.
void AudioPlaybackController::pauseWithFadeOut() {
    if (m_audioPlayer && isRunning(m_audioPlayer->status()))
        m_audioPlayer->fadeOut(m_fadeOutTime);
}

// ---- Toggles

void AudioPlaybackController::playOrStop() {
    // The player's status decides, not m_isPlaying, so a song at its end counts as one to start.
    const int status = m_audioPlayer ? m_audioPlayer->status() : 0;
    if (canStart(status) || isAtEnd(status))
        play();
    else if (isRunning(status))
        pause();
}

void AudioPlaybackController::fadeInOrOut() {
    const int status = m_audioPlayer ? m_audioPlayer->status() : 0;
    if (canStart(status)) {
        doPlayWithFadeIn(true, false);
    } else if (isRunning(status)) {
        // Pressing again in mid-fade reverses the direction. Neither fade setting is looked at.
        if (m_audioPlayer->fadeStatus() == kFadeOut)
            m_audioPlayer->fadeIn(m_fadeInTime);
        else
            m_audioPlayer->fadeOut(m_fadeOutTime);
    } else if (isAtEnd(status)) {
        doPlayWithFadeIn(true, true);
    }
}

// ---- The player's notifications

void AudioPlaybackController::handleAudioPlayerStatusChanged(const platform::Notification& notification) {
    if (!m_audioPlayer)
        return;
    setupPlayButtonState();
    const QVariant given = notification.userInfo.value(QStringLiteral("status"));
    // The status sent with the notice takes precedence; the player is asked only when the notice
    // carries none.
    const int status = isNilOrNull(given) ? m_audioPlayer->status() : given.toInt();
    if (status == CVNAudioPlayerStatusReady) {
        // A song the queue has just loaded carries on playing.
        if (m_isPlaying)
            play();
    } else if (isRunning(status)) {
        // The player has no observable start point: it is read when playback starts.
        changeMediaItemPrevStartPosition(m_audioPlayer->previousStartTime());
        if (!m_isPlaying)
            setIsPlaying(true);
    } else if (status == CVNAudioPlayerStatusHolding) {
        pauseNoFade();
    } else if (isAtEnd(status)) {
        // The player was checked at the top of this handler, and reachedEndOfSong relies on that.
        reachedEndOfSong();
    } else if (status == CVNAudioPlayerStatusStopped) {
        if (m_isPlaying)
            setIsPlaying(false);
    }
    updateLoopControlPositionsForce(false);
}

// While an export status is set, the end of the song only stops. Otherwise nextItem() leaves
// isPlaying on, and that flag makes the next song play once the player reports ready.
void AudioPlaybackController::reachedEndOfSong() {
    if (m_audioPlayer->exportStatus() != 0) {
        stop();
    } else if (m_stopAtEndOfSong) {
        // Stopping first clears isPlaying, so the song chosen next is loaded but not started by
        // the ready status.
        stop();
        if (m_nextTrackAfterStopAtEndOfSong)
            nextItemResetLastPlayedPosition(true);
    } else {
        nextItem();
    }
}

void AudioPlaybackController::handleAudioPlayerCurrentTimeChanged(const platform::Notification& notification) {
    const QVariant given = notification.userInfo.value(QStringLiteral("currentTime"));
    const double t = isNilOrNull(given) && m_audioPlayer ? m_audioPlayer->currentTime() : given.toDouble();
    m_mediaItemPositionUpdatedByPlayer = notification.userInfo.value(QStringLiteral("fromPlayer")).toBool();
    // The comparison is exact, so even a tiny move is published. The stale flag lets an equal time
    // through once.
    if (t == m_mediaItemCurrentPosition && !m_mediaItemCurrentPositionStale)
        return;
    m_mediaItemCurrentPositionStale = false;
    willChangeValueForKey(QStringLiteral("mediaItemCurrentPosition"));
    m_mediaItemCurrentPosition = t;
    didChangeValueForKey(QStringLiteral("mediaItemCurrentPosition"));
    // The new position has been published by now, so mode 3 skips only the saving and the control
    // updates.
    if (m_mode == 3 || !m_audioPlayer)
        return;
    const int status = m_audioPlayer->status();
    if (isRunning(status)) {
        // Every two seconds of song time, and on every notice in the last stretch before the end of the file.
        const auto second = int32_t(std::trunc(t));
        // At 12.7 the second is 12: even and not yet saved, so it is saved once. Later notices
        // within second 12 match the saved value, 13 is odd, and the next save comes at 14.
        if ((second % 2 == 0 && second != m_mediaItemLastSavedPosition) || status == CVNAudioPlayerStatusPlayingToEnd) {
            assignValue(m_mediaItemLastSavedPosition, second, QStringLiteral("mediaItemLastSavedPosition"));
            saveCurrentItemStateSaveLastPosition(true, false, false);
        }
    } else if (!m_mediaItemPositionUpdatedByPlayer && !m_currentItemLocalDataChanging && canStart(status)) {
        // A place set by hand while the song stands (a click, a jump, the position sheet) is where it goes on from,
        // at the next start as after a switch: kept as a pause keeps its place.
        saveCurrentItemStateSaveLastPosition(true, false, false);
    }
    updateLoopControlPositionsForce(false);
    // Hidden controls are not refreshed on each time notice; setUiIsVisible brings them up to date
    // when they are shown.
    if (!m_uiIsVisible)
        return;
    updateNextPreviousItemExists();
    updateLoopControlStates();
    if (const SongPtr song = m_currentItemLocalData) {
        const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
        cvnPerformBlock(song, [weak] {
            if (const auto c = weak.lock(); c && !c->m_tornDown) {
                c->updateCanDeleteAudioMark();
                c->updateCanSkipToMarksBooleans();
            }
        });
    }
}

// ---- End-of-song settings

void AudioPlaybackController::setStopAtEndOfSong(bool on) {
    // Only the stored setting is written, and nothing happens without a config record. The member
    // itself changes through doSetStopAtEndOfSong; the two setters below work the same way.
    writeLater(m_configData, QStringLiteral("stopAtEndOfSong"), on);
}
void AudioPlaybackController::setNextTrackAfterStopAtEndOfSong(bool on) {
    writeLater(m_configData, QStringLiteral("nextTrackAfterStopAtEndOfSong"), on);
}
void AudioPlaybackController::setRestartPlaylistWhenReachEnd(bool on) {
    writeLater(m_configData, QStringLiteral("restartPlaylistWhenReachEnd"), on);
}

void AudioPlaybackController::doSetStopAtEndOfSong(bool on) {
    changeEndOfSongSetting(m_stopAtEndOfSong, on, QStringLiteral("stopAtEndOfSong"));
}
void AudioPlaybackController::doSetNextTrackAfterStopAtEndOfSong(bool on) {
    changeEndOfSongSetting(m_nextTrackAfterStopAtEndOfSong, on, QStringLiteral("nextTrackAfterStopAtEndOfSong"));
}
void AudioPlaybackController::doSetRestartPlaylistWhenReachEnd(bool on) {
    changeEndOfSongSetting(m_restartPlaylistWhenReachEnd, on, QStringLiteral("restartPlaylistWhenReachEnd"));
}

void AudioPlaybackController::changeEndOfSongSetting(bool& member, bool on, const QString& key) {
    if (member == on)
        return;
    willChangeValueForKey(key);
    member = on;
    // The derived stop status is refreshed between the two notices, so observers told of this
    // key's change find both values in step.
    updateRepeatStopStatus();
    didChangeValueForKey(key);
}

void AudioPlaybackController::updateRepeatStopStatus() {
    // With stop, next track and restart all on, no stop is shown; turn either of the last two off
    // and it is.
    const bool showsStop = m_stopAtEndOfSong && !(m_restartPlaylistWhenReachEnd && m_nextTrackAfterStopAtEndOfSong);
    changeValue(m_repeatStopStatusShowsStop, showsStop, QStringLiteral("repeatStopStatusShowsStop"));
}

// ---- Silence, mode and visibility

void AudioPlaybackController::setupSilenceMode() {
    // The output keeps running in silence during a countdown, so playback starts without a device start-up.
    if (m_audioPlayer)
        m_audioPlayer->setSilenceMode(m_silenceMode || m_delayedPlaybackSilence);
}

void AudioPlaybackController::setSilenceMode(bool on) {
    if (on == m_silenceMode)
        return;
    willChangeValueForKey(QStringLiteral("silenceMode"));
    // The member must change before setupSilenceMode, which combines it with the countdown's
    // silence. Turning this one off during a countdown therefore leaves the player silent.
    m_silenceMode = on;
    setupSilenceMode();
    didChangeValueForKey(QStringLiteral("silenceMode"));
}

void AudioPlaybackController::setDelayedPlaybackSilence(bool on) {
    if (on == m_delayedPlaybackSilence)
        return;
    m_delayedPlaybackSilence = on;
    setupSilenceMode();
}

// Only passes the mode to the player; m_mode is not changed here.
void AudioPlaybackController::setMode(int mode) {
    if (m_audioPlayer)
        m_audioPlayer->setMode(mode);
}

void AudioPlaybackController::returnToPreviousMode() {
    if (m_audioPlayer)
        m_audioPlayer->setMode(m_audioPlayer->previousMode());
}

void AudioPlaybackController::setUiIsVisible(bool visible) {
    if (visible == m_uiIsVisible)
        return;
    assignValue(m_uiIsVisible, visible, QStringLiteral("uiIsVisible"));
    if (!visible)
        return;
    // The controls catch up with what changed while they were hidden.
    updateNextPreviousItemExists();
    updateCanDeleteAudioMark();
    updateCanSkipToMarksBooleans();
    updateLoopControlStates();
}
