// Which parameter sets and equalizer data the current song is bound to, and the values passed to the player.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParams.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using namespace playback_support;

// The names stand in the order of the kTempo, kPitch and other bound constants, and
// boundAttributeKey follows the same order, so a new bound value needs an entry at the same
// position in both tables. The index is not range-checked and must lie between 0 and kBoundCount -
// 1. The table is static, so the returned reference outlives the call.
const QString& AudioPlaybackController::boundPropertyKey(int which) {
    static const QString keys[kBoundCount] = {
        QStringLiteral("tempoPlaybackParams"),     QStringLiteral("pitchPlaybackParams"),
        QStringLiteral("mediaGainPlaybackParams"), QStringLiteral("mediaPanPlaybackParams"),
        QStringLiteral("mediaPanModePlaybackParams"), QStringLiteral("inputGainPlaybackParams"),
        QStringLiteral("inputPanPlaybackParams"),  QStringLiteral("inputPanModePlaybackParams")};
    return keys[which];
}

// These are attributes of a parameter set, while boundPropertyKey names properties of the
// controller: media gain pairs "mediaGainPlaybackParams" here with "fileGain" in the set.
// bindPlaybackParams uses the same key to start and to end an observation, so the two must stay
// matched.
const QString& AudioPlaybackController::boundAttributeKey(int which) {
    static const QString keys[kBoundCount] = {
        QStringLiteral("tempo"),    QStringLiteral("pitch"),   QStringLiteral("fileGain"),
        QStringLiteral("filePan"),  QStringLiteral("filePanModeCombined"), QStringLiteral("lineGain"),
        QStringLiteral("linePan"),  QStringLiteral("linePanModeCombined")};
    return keys[which];
}

// Decides for the current song which set supplies each bound value, then binds the result. It can
// be called again after any change of song or global switch, because bindPlaybackParams ignores a
// set that is already bound.
void AudioPlaybackController::checkSetPlaybackParams() {
    const SongPtr song = m_currentItemLocalData;
    // Without a song, every observation is ended, so later edits to the old song's sets or to the
    // global set no longer reach the player through these bindings.
    if (!song) {
        doUpdateMorphcue(false);
        for (int which : {kInputGain, kInputPanMode, kInputPan, kMediaGain, kMediaPanMode, kMediaPan, kTempo, kPitch})
            bindPlaybackParams(which, nullptr);
        m_mediaEqController->setEqualizerData(nullptr);
        m_inputEqController->setEqualizerData(nullptr);
        if (m_audioPlayer)
            m_audioPlayer->setMorphcueChangedParamFlags(0);
        return;
    }
    // The block fills these locals by reference and they are read right after it, so the waiting
    // form of the call is required. If the block leaves early they stay null and claims stays 0,
    // which unbinds everything.
    ParamsPtr chosen[kBoundCount];
    std::shared_ptr<CVNEqualizerData> mediaEQ, lineEQ;
    uint32_t claims = 0;
    const std::weak_ptr<CVNMediaItemLocalData> weak = song;
    const std::shared_ptr<CVNConfigData> config = m_configData;
    cvnPerformBlockAndWait(song, [&] {
        const auto s = weak.lock();
        if (!s)
            return;
        const ParamsPtr own = s->playbackParams();
        const ParamsPtr global = config ? config->globalPlaybackParams() : nullptr;
        claims = s->morphcueChangedParamFlagsAsBits();
        // With no configuration the three switches are false, and pick then falls back to the
        // song's own set.
        const bool tempoPitch = config && config->globalTempoPitchAsBool();
        const bool mediaGainPan = config && config->globalPlaybackGainPanAsBool();
        const bool lineGainPan = config && config->globalLineGainPanAsBool();
        // A value the song's Morphcue marks change always comes from the song's own set.
        const auto pick = [&](bool global_, CVNPlaybackParamFlags claim) {
            // The claim is tested per value, not per switch: with the tempo and pitch switch on
            // and just the tempo flag set in claims, tempo comes from the song's own set and pitch
            // from the global one.
            return global_ && !(claims & claim) ? global : own;
        };
        chosen[kTempo] = pick(tempoPitch, CVNPlaybackParamFlagTempo);
        chosen[kPitch] = pick(tempoPitch, CVNPlaybackParamFlagPitch);
        chosen[kMediaGain] = pick(mediaGainPan, CVNPlaybackParamFlagFileGain);
        chosen[kMediaPan] = pick(mediaGainPan, CVNPlaybackParamFlagFilePan);
        chosen[kInputGain] = pick(lineGainPan, CVNPlaybackParamFlagLineGain);
        chosen[kInputPan] = pick(lineGainPan, CVNPlaybackParamFlagLinePan);
        // The pan modes have no claim flag here, so the switch alone decides. The same holds for
        // the two equalizers below.
        chosen[kMediaPanMode] = mediaGainPan ? global : own;
        chosen[kInputPanMode] = lineGainPan ? global : own;
        // The cast gives null for a missing object or one of another type, and the equalizer
        // controller then receives null.
        mediaEQ = std::dynamic_pointer_cast<CVNEqualizerData>(
            config && config->globalPlaybackEQAsBool() ? config->globalPlaybackEQData() : s->playbackEQ());
        lineEQ = std::dynamic_pointer_cast<CVNEqualizerData>(config && config->globalLineEQAsBool() ? config->globalLineEQData()
                                                                                                   : s->lineEQ());
    });
    // Binding waits until the block has returned, so the change notices and player calls it sets
    // off do not run inside the song's block.
    for (int which : {kInputGain, kInputPan, kInputPanMode, kMediaGain, kMediaPan, kMediaPanMode, kTempo, kPitch})
        bindPlaybackParams(which, chosen[which]);
    m_mediaEqController->setEqualizerData(mediaEQ);
    m_inputEqController->setEqualizerData(lineEQ);
    if (m_audioPlayer)
        m_audioPlayer->setMorphcueChangedParamFlags(claims);
}

// Swaps the set behind one bound value and moves the observation along with it. An unchanged set
// returns at once, with no notices and no second observation.
void AudioPlaybackController::bindPlaybackParams(int which, const ParamsPtr& params) {
    BoundParams& bound = m_bound[which];
    if (params == bound.params)
        return;
    const QString& key = boundPropertyKey(which);
    willChangeValueForKey(key);
    // Only this property's observation ends: the same set may stay bound to other properties.
    if (bound.params)
        m_kvoManager->removeKvoForObject(bound.params.get(), boundAttributeKey(which));
    // Replaced after the removal above, which still needs the old pointer; this assignment may
    // drop the last reference to the old set.
    bound.params = params;
    // The Initial option asks for the present value as well as later edits, so applyBoundValue
    // receives the new set's value without waiting for someone to change it.
    observe(params, boundAttributeKey(which), KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
            [which](AudioPlaybackController& c, const QVariant& v) { c.applyBoundValue(which, v); });
    didChangeValueForKey(key);
}

// Routes an observed value to the setter that stores it and forwards it to the player. The pan
// modes have no setter here, so their cases do both steps themselves, reading the value as an
// integer instead of the float.
void AudioPlaybackController::applyBoundValue(int which, const QVariant& value) {
    const float v = float(doubleFrom(value));
    switch (which) {
    case kTempo:
        setTempoChange(v);
        break;
    case kPitch:
        setPitchSemiTones(v);
        break;
    case kMediaGain:
        setMixerAudioFileInputGain(v);
        break;
    case kMediaPan:
        setMixerAudioFileInputPan(v);
        break;
    case kInputGain:
        setMixerLineInputGain(v);
        break;
    case kInputPan:
        setMixerLineInputPan(v);
        break;
    case kMediaPanMode:
        assignValue(m_mediaPanMode, intFrom(value), QStringLiteral("mediaPanMode"));
        if (m_audioPlayer)
            m_audioPlayer->setAudioFilePanMode(m_mediaPanMode);
        break;
    case kInputPanMode:
        assignValue(m_inputPanMode, intFrom(value), QStringLiteral("inputPanMode"));
        if (m_audioPlayer)
            m_audioPlayer->setLineInputPanMode(m_inputPanMode);
        break;
    default:
        break;
    }
}

void AudioPlaybackController::setDefaultPlaybackParams(const ParamsPtr& params) {
    changeValue(m_defaultPlaybackParams, params, QStringLiteral("defaultPlaybackParams"));
}

// ---- Values passed to the player

void AudioPlaybackController::setTempoChange(float percent) {
    // Stored before the player check, so the value is kept even while there is no player.
    assignValue(m_tempoChange, percent, QStringLiteral("tempoChange"));
    if (!m_audioPlayer)
        return;
    // The flag is good for one call: exchange reads and clears it together. With no player the
    // function has already returned, so the flag waits for the next call that reaches one.
    if (std::exchange(m_nextTempoChangeAsync, false))
        m_audioPlayer->setTempoChangeAsync(percent);
    else
        m_audioPlayer->setTempoChange(percent);
}

void AudioPlaybackController::setPitchSemiTones(float semitones) {
    assignValue(m_pitchSemiTones, semitones, QStringLiteral("pitchSemiTones"));
    if (!m_audioPlayer)
        return;
    // Works like the tempo flag, but separately, so one asynchronous pitch change does not make
    // the next tempo change asynchronous.
    if (std::exchange(m_nextPitchChangeAsync, false))
        m_audioPlayer->setPitchSemiTonesAsync(semitones);
    else
        m_audioPlayer->setPitchSemiTones(semitones);
}

void AudioPlaybackController::setMixerAudioFileInputGain(float gain) {
    assignValue(m_mixerAudioFileInputGain, gain, QStringLiteral("mixerAudioFileInputGain"));
    if (m_audioPlayer)
        m_audioPlayer->setMixerAudioFileInputGain(gain);
    // Posted even without a player, and after the new gain is stored, so a receiver that reads the
    // property gets the new value. The file pan setter does the same; the line input setters post
    // nothing.
    platform::NotificationCenter::defaultCenter().post(kAudioPlaybackControllerBlendlineStatusChangedNotification, self());
}

void AudioPlaybackController::setMixerAudioFileInputPan(float pan) {
    assignValue(m_mixerAudioFileInputPan, pan, QStringLiteral("mixerAudioFileInputPan"));
    if (m_audioPlayer)
        m_audioPlayer->setMixerAudioFileInputPan(pan);
    platform::NotificationCenter::defaultCenter().post(kAudioPlaybackControllerBlendlineStatusChangedNotification, self());
}

void AudioPlaybackController::setMixerLineInputGain(float gain) {
    assignValue(m_mixerLineInputGain, gain, QStringLiteral("mixerLineInputGain"));
    if (m_audioPlayer)
        m_audioPlayer->setMixerLineInputGain(gain);
}

void AudioPlaybackController::setMixerLineInputPan(float pan) {
    assignValue(m_mixerLineInputPan, pan, QStringLiteral("mixerLineInputPan"));
    if (m_audioPlayer)
        m_audioPlayer->setMixerLineInputPan(pan);
}

void AudioPlaybackController::setMixerOutputGain(float gain) {
    assignValue(m_mixerOutputGain, gain, QStringLiteral("mixerOutputGain"));
    if (m_audioPlayer)
        m_audioPlayer->setMixerOutputGain(gain);
}
