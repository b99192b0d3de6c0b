// Interface state: the three button states and their labels, the fade and delayed-play settings, and the
// mirrors of the player's status, position, mode and playhead actions that they follow.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

using namespace playback_support;

namespace {

// Condenses the player's status and fade, the fade and delay settings, the repeat flag and a
// running countdown into three small state numbers, and turns each number into a button label.
// Setters for the settings write to the configuration record, while their doSet counterparts store
// the value in the controller and recompute the states where they depend on it. Writes by key are
// routed to the matching setters, with neutral values for empty entries of output controls.
// Changes of the playhead action go on to the now-playing information.
QString label(const char* key) {
    const QString text = QString::fromLatin1(key);
    return platform::localizedString(text, QStringLiteral("Localizable"), text);
}

// Looked up in the default table with an empty default: the key shows where the table has no entry.
QString labelWithoutDefault(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

} // namespace

// ---- Button states

void AudioPlaybackController::setupPlayButtonState() {
    // All inputs are read once at the start, and the three states are derived together. A status
    // that is neither running nor startable nor at the end leaves all of them 0, which shows a
    // plain label and disables fading.
    const int status = m_audioPlayer ? m_audioPlayer->status() : CVNAudioPlayerStatusNone;
    const int fade = m_audioPlayer ? m_audioPlayer->fadeStatus() : kFadeNone;
    const bool fadeIn = m_fadeInEnabled, fadeOut = m_fadeOutEnabled, repeat = m_repeatPlaybackStartPoint;
    const bool delayed = m_delayedPlaybackEnabled, countdown = m_delayedPlaybackCurrentDelayTime > 0;
    int32_t play = 0, fadeState = 0, delayPlay = 0;
    // While playing, the play button pauses, with a fade-out (8) only if that is enabled and no
    // repeat from the start point is set. During a fade-out it shows plain "Pause" (9), and the
    // fade button offers the way back in.
    if (isRunning(status)) {
        delayPlay = 7;
        if (fade == kFadeNone || fade == kFadeIn) {
            play = fadeOut && !repeat ? 8 : 7;
            fadeState = 1;
        } else if (fade == kFadeOut) {
            play = 9;
            fadeState = 2;
        }
    } else if (canStart(status) || isAtEnd(status)) {
        // When stopped, the order of the tests decides: a running countdown comes before repeat,
        // and repeat before the delay setting.
        fadeState = 2;
        // During a countdown the play button takes the states without delay. With delay and
        // fade-in enabled, for example, it goes from 6 to 2 when the countdown starts, and the
        // delay button from 6 to 1.
        if (countdown) {
            play = repeat ? 3 : (fadeIn ? 2 : 1);
            delayPlay = 1;
        } else if (repeat) {
            // Starting from the point takes no account of fade-in, so neither button gets a
            // fade-in state here.
            play = delayed ? 4 : 3;
            delayPlay = 5;
        } else if (delayed) {
            play = fadeIn ? 6 : 5;
            delayPlay = fadeIn ? 6 : 5;
        } else {
            play = fadeIn ? 2 : 1;
            delayPlay = fadeIn ? 6 : 5;
        }
    }
    setPlayButtonState(play);
    setFadeInOutState(fadeState);
    setDelayPlayButtonState(delayPlay);
}

// The label is replaced between the two change announcements, so whoever observes playButtonState
// finds the label that belongs to the new state.
void AudioPlaybackController::setPlayButtonState(int32_t state) {
    if (state == m_playButtonState)
        return;
    willChangeValueForKey(QStringLiteral("playButtonState"));
    m_playButtonState = state;
    // Indexed by state. Slot 3 is empty because that state is looked up separately below, and the
    // test for 3 has to stay ahead of the table access.
    static const char* const keys[] = {"Play",
                                       "Play",
                                       "Play (Fade-In)",
                                       nullptr,
                                       "Play from Point (Delayed)",
                                       "Play (Delayed)",
                                       "Play (Delayed, Fade-In)",
                                       "Pause",
                                       "Pause (Fade-Out)",
                                       "Pause"};
    // The range test keeps an unknown state from reading past the table; the state is stored, but
    // the label stays as it was.
    if (state == 3)
        assignValue(m_playPauseLabel, labelWithoutDefault("Play from Point"), QStringLiteral("playPauseLabel"));
    else if (state >= 0 && state <= 9)
        assignValue(m_playPauseLabel, label(keys[state]), QStringLiteral("playPauseLabel"));
    didChangeValueForKey(QStringLiteral("playButtonState"));
}

void AudioPlaybackController::setFadeInOutState(int32_t state) {
    if (state == m_fadeInOutState)
        return;
    willChangeValueForKey(QStringLiteral("fadeInOutState"));
    m_fadeInOutState = state;
    // The label names the action on offer: state 1 offers the fade-out, state 2 the fade-in. State
    // 0 also reads "Fade-Out", but canFadeInOrOut is false then.
    if (state >= 0 && state <= 2) {
        assignValue(m_fadeInOutLabel, label(state == 2 ? "Fade-In" : "Fade-Out"), QStringLiteral("fadeInOutLabel"));
        assignValue(m_canFadeInOrOut, state != 0, QStringLiteral("canFadeInOrOut"));
    }
    didChangeValueForKey(QStringLiteral("fadeInOutState"));
}

void AudioPlaybackController::setDelayPlayButtonState(int32_t state) {
    if (state == m_delayPlayButtonState)
        return;
    willChangeValueForKey(QStringLiteral("delayPlayButtonState"));
    m_delayPlayButtonState = state;
    // Stays null for a state without a branch, such as 2 to 4, and the previous label is then
    // kept. setupPlayButtonState produces only 0, 1, 5, 6 and 7.
    QString text;
    if (state == 0 || state == 5)
        text = label("Delayed Play");
    else if (state == 1)
        text = m_fadeInEnabled ? label("Play (No Fade-In)") : labelWithoutDefault("Play");
    else if (state == 6)
        text = label("Delayed Play (Fade-In)");
    else if (state == 7)
        text = label("Pause (No Fade-Out)");
    if (!text.isNull())
        assignValue(m_delayPlayLabel, text, QStringLiteral("delayPlayLabel"));
    didChangeValueForKey(QStringLiteral("delayPlayButtonState"));
}

// Skipping to marks is worked out again only when the flag really changes.
void AudioPlaybackController::setIsPlaying(bool playing) {
    if (changeValue(m_isPlaying, playing, QStringLiteral("isPlaying")))
        updateCanSkipToMarksBooleans();
}

// ---- Fade and delayed-play settings, kept in the configuration record


void AudioPlaybackController::setFadeInEnabled(bool on) {
    // The setters of this group write only to the record. The controller's own field is set by the
    // doSet method of the same name.
    writeLater(m_configData, QStringLiteral("fadeInEnabled"), on);
}
void AudioPlaybackController::setFadeOutEnabled(bool on) {
    writeLater(m_configData, QStringLiteral("fadeOutEnabled"), on);
}
void AudioPlaybackController::setFadeInTime(double seconds) {
    writeLater(m_configData, QStringLiteral("fadeInTime"), seconds);
}
void AudioPlaybackController::setFadeOutTime(double seconds) {
    writeLater(m_configData, QStringLiteral("fadeOutTime"), seconds);
}

// Fade-in separates the states 1 and 2 as well as 5 and 6, so the buttons are computed again after
// the field is set.
void AudioPlaybackController::doSetFadeInEnabled(bool on) {
    assignValue(m_fadeInEnabled, on, QStringLiteral("fadeInEnabled"));
    setupPlayButtonState();
}
void AudioPlaybackController::doSetFadeOutEnabled(bool on) {
    assignValue(m_fadeOutEnabled, on, QStringLiteral("fadeOutEnabled"));
    setupPlayButtonState();
}
// The fade times have no part in the button states, so nothing is recomputed.
void AudioPlaybackController::doSetFadeInTime(double seconds) {
    assignValue(m_fadeInTime, seconds, QStringLiteral("fadeInTime"));
}
void AudioPlaybackController::doSetFadeOutTime(double seconds) {
    assignValue(m_fadeOutTime, seconds, QStringLiteral("fadeOutTime"));
}

// Waits, unlike the fade setters: the record holds the flag when this returns.
void AudioPlaybackController::setDelayedPlaybackEnabled(bool on) {
    const auto config = m_configData;
    cvnPerformBlockAndWait(config, [&] { config->setDelayedPlaybackEnabledAsBool(on); });
}

// Recomputes the buttons only on a real change.
void AudioPlaybackController::doSetDelayedPlaybackEnabled(bool on) {
    if (changeValue(m_delayedPlaybackEnabled, on, QStringLiteral("delayedPlaybackEnabled")))
        setupPlayButtonState();
}

// Runs for each new countdown value, yet the button states depend only on whether time is left.
// Going from 3 to 2 seconds they stay the same and their setters return at once; reaching 0 ends
// the countdown states.
void AudioPlaybackController::setDelayedPlaybackCurrentDelayTime(double seconds) {
    if (!changeValue(m_delayedPlaybackCurrentDelayTime, seconds, QStringLiteral("delayedPlaybackCurrentDelayTime")))
        return;
    setupLoopStatusText(); // the countdown shows in the loop status label
    setupPlayButtonState();
}

// ---- Empty entries of bound output controls

bool AudioPlaybackController::setNilValueForKey(const QString& key) {
    // Maps an empty entry to the neutral value: 0 for tempo, pitch and pan, but 1 for the linear
    // gain, which is 0 dB. Other keys, outputFileGainDb among them, return false and are left to
    // the caller.
    if (key == QStringLiteral("outputTempoChange"))
        setOutputTempoChange(0);
    else if (key == QStringLiteral("outputPitchSemiTones"))
        setOutputPitchSemiTones(0);
    else if (key == QStringLiteral("outputFilePan"))
        setOutputFilePan(0);
    else if (key == QStringLiteral("outputFileGain"))
        setOutputFileGain(1.0f);
    else
        return false;
    return true;
}

bool AudioPlaybackController::setValueForKey(const QVariant& value, const QString& key) {
    // Empty values are tried first, since converting them to a number would give 0, which for the
    // gain means silence. Empty values for the remaining keys fall through to the base class.
    if (isNilOrNull(value) && setNilValueForKey(key))
        return true;
    static const QHash<QString, void (AudioPlaybackController::*)(float)> outputs{
        {QStringLiteral("outputTempoChange"), &AudioPlaybackController::setOutputTempoChange},
        {QStringLiteral("outputPitchSemiTones"), &AudioPlaybackController::setOutputPitchSemiTones},
        {QStringLiteral("outputFileGain"), &AudioPlaybackController::setOutputFileGain},
        {QStringLiteral("outputFilePan"), &AudioPlaybackController::setOutputFilePan}};
    // A key missing from the table yields a null member pointer, so the lookup also serves as the
    // test for membership.
    if (const auto setter = outputs.value(key); setter && !isNilOrNull(value)) {
        (this->*setter)(value.toFloat());
        return true;
    }
    // The positions the waveform handles and the ruler write through their bindings.
    static const QHash<QString, void (AudioPlaybackController::*)(double)> positions{
        {QStringLiteral("mediaItemCurrentPosition"), &AudioPlaybackController::setMediaItemCurrentPosition},
        {QStringLiteral("loopPositionA"), &AudioPlaybackController::setLoopPositionA},
        {QStringLiteral("loopPositionB"), &AudioPlaybackController::setLoopPositionB},
        {QStringLiteral("mediaItemPrevStartPosition"), &AudioPlaybackController::setMediaItemPrevStartPosition}};
    if (const auto setter = positions.value(key); setter && !isNilOrNull(value)) {
        const double seconds = value.toDouble();
        // Infinite or NaN positions are dropped, but the key still counts as handled and does not
        // reach the base class.
        if (std::isfinite(seconds))
            (this->*setter)(seconds);
        return true;
    }
    if (key == QStringLiteral("loopEnabled") && !isNilOrNull(value)) {
        setLoopEnabled(value.toBool());
        return true;
    }
    return Object::setValueForKey(value, key);
}

// ---- Player mirrors

void AudioPlaybackController::doSetMode(int mode) {
    // The notification goes out on each call, without comparing with the old mode, and after the
    // new mode can be read.
    assignValue(m_mode, mode, QStringLiteral("mode"));
    platform::NotificationCenter::defaultCenter().post(kAudioPlaybackControllerBlendlineStatusChangedNotification, self());
}

// The same action at another position counts as a new one, so a second move during playback is
// announced again.
void AudioPlaybackController::setPlayheadAction(uint64_t action, double time) {
    if (action == m_playheadAction && samePosition(time, m_playheadActionTime))
        return;
    // Action and time are both set before the change is announced as done, so an observer of
    // playheadAction reads the time that belongs to it.
    willChangeValueForKey(QStringLiteral("playheadAction"));
    m_playheadAction = action;
    m_playheadActionTime = time;
    didChangeValueForKey(QStringLiteral("playheadAction"));
    // Playhead actions: 0 stopped, 4 to 6 started or moved while playing, 7 a tempo change.
    if (action == 0)
        updateCurrentItemNowPlayingInfoIsPlaying(false);
    else if (action >= 4 && action <= 6)
        updateCurrentItemNowPlayingInfoIsPlaying(true);
    else if (action == 7)
        updateCurrentItemNowPlayingInfoForTempoChange();
}
