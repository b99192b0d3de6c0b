// Parameter adjustments: tempo, pitch and gain steps, values from MIDI, the pitch rounding and range checks, the
// audio quality, and the output values the player reports as audible.
//
// The steps read the player's value and write the bound parameter set; the binding passes it on to the player.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNConfigData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using namespace playback_support;

// Turns relative steps, MIDI values and direct edits into values of tempo, pitch, gain and pan,
// and hands them to the matching parameter set through writeParams. Tempo and pitch steps start
// from what the player currently has and are queued, while gain steps read and write the set
// itself inside one waited block. A quality change runs from the desired value to the
// configuration record and the player, then checks the pitch again. In the other direction,
// observers of the player fill the output mirrors through the doSetOutput methods, whereas the
// setOutput methods write only to the parameter sets.
const QString kAudioPlaybackControllerDidChangeAudioQuality = QStringLiteral("kAudioPlaybackControllerDidChangeAudioQuality");
// Posted on each change of the desired quality, even without a player. The notification above it
// is posted only when the player itself takes another quality.
const QString CVNAudioPlayerSettingsQualityChangeNotification =
    QStringLiteral("CVNAudioPlayerSettingsQualityChangeNotification");
// Posted by doSetMode after the mode is stored, without user info.
const QString kAudioPlaybackControllerBlendlineStatusChangedNotification =
    QStringLiteral("kAudioPlaybackControllerBlendlineStatusChangedNotification");

namespace {

// Values inside the range come back unchanged, and both limits belong to the range. The
// comparisons use the range's own number type; only a returned limit is converted to float.
float clampTo(float value, CVNRange range) {
    if (value > range.max)
        return float(range.max);
    if (value < range.min)
        return float(range.min);
    return value;
}

// Writes one value of a parameter set in its context: queued (the set held weakly) or waited for.
void writeParams(const std::shared_ptr<CVNPlaybackParams>& params, bool wait,
                 const std::function<void(CVNPlaybackParams&)>& write) {
    // Without a bound set the write is dropped silently, so callers need not test for one.
    if (!params)
        return;
    // The block may refer to locals of this call and of the caller, because neither returns before
    // it has run. Gain steps rely on this with their by-reference captures.
    if (wait) {
        cvnPerformBlockAndWait(params, [&] { write(*params); });
        return;
    }
    // A queued write can run after the caller has returned, so the function is copied into the
    // block and must itself capture by value. If the set is gone by then, nothing is written.
    const std::weak_ptr<CVNPlaybackParams> weak = params;
    cvnPerformBlock(params, [weak, write] {
        if (const auto p = weak.lock())
            write(*p);
    });
}

// The gain lands on a multiple of the step; one closer than a quarter step is passed over.
double steppedGain(double g, double step, bool up) {
    // fmod keeps the sign of g, so g - r is the multiple of the step next to g on the side of
    // zero. For a step of 3, a gain of 4 leaves 1 and a gain of -4 leaves -1; hence the separate
    // tests for negative remainders.
    const double r = std::fmod(g, step);
    if (up) {
        // With a step of 3, -4 goes up to -3, because r = -1 is beyond -0.75. But -3.5 has r =
        // -0.5: -3 is too near, and the result is 0.
        if (r < -0.25 * step)
            return g - r;
        // 4 goes up to 6. A gain that is already a multiple has r = 0 and moves one full step.
        if (r <= 0.75 * step)
            return g - r + step;
        // 5.5 leaves 2.5, more than 2.25, so 6 is passed over and the result is 9.
        return g - r + 2 * step;
    }
    // Downwards the cases mirror those above: -5.5 leaves -2.5, so -6 is too near and the result
    // is -9.
    if (r < -0.75 * step)
        return g - r - 2 * step;
    // 3.5 leaves 0.5, at most 0.75, so 3 is passed over and the result is 0; 4 leaves 1 and takes
    // the last return, to 3.
    if (r <= 0.25 * step)
        return g - r - step;
    return g - r;
}

} // namespace

// ---- Tempo and pitch steps

float AudioPlaybackController::playerTempoChange() const {
    // Without a player the controller's own value is the starting point, so the steps work before
    // one exists.
    return m_audioPlayer ? m_audioPlayer->tempoChange() : m_tempoChange;
}

float AudioPlaybackController::playerPitchSemiTones() const {
    return m_audioPlayer ? m_audioPlayer->pitchSemiTones() : m_pitchSemiTones;
}

// The sum is limited before it is queued, so a step near the end of the range lands on the limit:
// with a maximum of 100, 98 plus 5 gives 100. The block carries the finished number and needs
// nothing from the controller.
void AudioPlaybackController::stepTempo(float step) {
    const float tempo = clampTo(playerTempoChange() + step, m_tempoRange);
    writeParams(tempoPlaybackParams(), false, [tempo](CVNPlaybackParams& p) { p.setTempoAsFloat(tempo); });
}

void AudioPlaybackController::incrementTempo(bool fine) {
    stepTempo(fine ? 1.0f : 5.0f);
}
void AudioPlaybackController::decrementTempo(bool fine) {
    stepTempo(fine ? -1.0f : -5.0f);
}

// The sum goes through pitchInRange, so repeated steps of 0.01 stay on whole hundredths instead of
// gathering float errors.
void AudioPlaybackController::stepPitch(float step) {
    const float pitch = pitchInRange(playerPitchSemiTones() + step);
    writeParams(pitchPlaybackParams(), false, [pitch](CVNPlaybackParams& p) { p.setPitchAsFloat(pitch); });
}

void AudioPlaybackController::incrementPitch(bool fine) {
    stepPitch(fine ? 0.01f : 1.0f);
}
void AudioPlaybackController::decrementPitch(bool fine) {
    stepPitch(fine ? -0.01f : -1.0f);
}

// Rounds to hundredths of a semitone first and limits afterwards, so the limit is returned as it
// stands even if it is no whole hundredth. For example 1.237 becomes 124 hundredths and then 1.24.
float AudioPlaybackController::pitchInRange(float semitones) const {
    const float hundredths = std::round(float(double(semitones) / 0.01));
    return clampTo(float(double(hundredths) * 0.01), m_pitchRange);
}

// Each MIDI step is worth 2.5, counted up from the size of the minimum below zero. With a minimum
// of -50, value 0 gives -50 and value 20 gives 0. The top value 127 goes straight to the maximum,
// whatever the scale would yield there.
void AudioPlaybackController::setTempoFromMIDIValue(uint8_t value) {
    float tempo = value == 127 ? float(m_tempoRange.max)
                               : clampTo(float(value) * 2.5f - std::fabs(float(m_tempoRange.min)), m_tempoRange);
    writeParams(tempoPlaybackParams(), false, [tempo](CVNPlaybackParams& p) { p.setTempoAsFloat(tempo); });
}

void AudioPlaybackController::setPitchFromMIDIValue(uint8_t value) {
    const float x = value == 127 ? 24.0f : value == 0 ? -24.0f : float(value) * 0.25f - 16.0f;
    const float pitch = pitchInRange(x);
    writeParams(pitchPlaybackParams(), false, [pitch](CVNPlaybackParams& p) { p.setPitchAsFloat(pitch); });
}

// ---- Gain steps

void AudioPlaybackController::adjustMusicGainDb(float step, bool up) {
    // Reading, stepping and writing happen in one waited block, so quick repeats each start from
    // the result of the one before. The limit comes after the stepping and may be off the grid:
    // with a maximum of 10, a step of 3 takes 9 to 10, and the next step down returns to 9.
    const ParamsPtr params = mediaGainPlaybackParams();
    writeParams(params, true, [&](CVNPlaybackParams& p) {
        const double g = p.fileGainDbAsFloat();
        p.setFileGainDbAsFloat(clampTo(float(steppedGain(g, step, up)), m_gainRangeDb));
    });
}

// Works like adjustMusicGainDb, but on the line gain of the input's parameter set.
void AudioPlaybackController::adjustInputGainDb(float step, bool up) {
    const ParamsPtr params = inputGainPlaybackParams();
    writeParams(params, true, [&](CVNPlaybackParams& p) {
        const double g = p.lineGainDbAsFloat();
        p.setLineGainDbAsFloat(clampTo(float(steppedGain(g, step, up)), m_gainRangeDb));
    });
}

void AudioPlaybackController::increaseMusicGain() {
    adjustMusicGainDb(3.0f, true);
}
void AudioPlaybackController::decreaseMusicGain() {
    adjustMusicGainDb(3.0f, false);
}
void AudioPlaybackController::increaseInputGain() {
    adjustInputGainDb(3.0f, true);
}
void AudioPlaybackController::decreaseInputGain() {
    adjustInputGainDb(3.0f, false);
}

// ---- Range checks

void AudioPlaybackController::checkPitchValue() {
    // The pitch is computed from the player's value now, on the calling thread; only the
    // comparison and the write are queued. The set is left alone if it already holds that pitch.
    const float pitch = pitchInRange(playerPitchSemiTones());
    writeParams(pitchPlaybackParams(), false, [pitch](CVNPlaybackParams& p) {
        if (p.pitchAsFloat() != pitch)
            p.setPitchAsFloat(pitch);
    });
}

// Limits what the sets themselves hold, not what the player reports. The ranges are copied first,
// because the queued blocks run later and do not hold the controller.
void AudioPlaybackController::checkTempoPitchRanges() {
    const CVNRange tempoRange = m_tempoRange, pitchRange = m_pitchRange;
    writeParams(tempoPlaybackParams(), false, [tempoRange](CVNPlaybackParams& p) {
        const float tempo = clampTo(p.tempoAsFloat(), tempoRange);
        if (tempo != p.tempoAsFloat())
            p.setTempoAsFloat(tempo);
    });
    // Pitch is only limited here and not brought to whole hundredths, in contrast to
    // checkPitchValue, so a value inside the range is not rewritten.
    writeParams(pitchPlaybackParams(), false, [pitchRange](CVNPlaybackParams& p) {
        const float pitch = clampTo(p.pitchAsFloat(), pitchRange);
        if (pitch != p.pitchAsFloat())
            p.setPitchAsFloatNoRounding(pitch);
    });
}

// ---- Audio quality

void AudioPlaybackController::setAudioQualityDesired(int quality) {
    // The new value is stored before anything else is told of it, so a call that comes back with
    // the same quality ends here.
    if (quality == m_audioQualityDesired)
        return;
    assignValue(m_audioQualityDesired, quality, QStringLiteral("audioQualityDesired"));
    const auto config = m_configData;
    const std::weak_ptr<CVNConfigData> weak = config;
    // The record is compared in its own context, and one that already has this quality is not
    // written again.
    if (config)
        cvnPerformBlock(config, [weak, quality] {
            if (const auto r = weak.lock(); r && r->audioQualityAsEnum() != quality)
                r->setAudioQualityAsEnum(quality);
        });
    setAudioPlayerQuality(quality);
    // Carries the key string for the quality, not its number.
    platform::NotificationCenter::defaultCenter().post(
        CVNAudioPlayerSettingsQualityChangeNotification, self(),
        {{QStringLiteral("audioQuality"), CVNConfigData::keyForAudioPlayerQuality(quality)}});
}

// Reads as 0 without a player.
int AudioPlaybackController::audioPlayerQuality() const {
    return m_audioPlayer ? m_audioPlayer->audioQuality() : 0;
}

// The old quality is read before the player changes, since the closing notification reports both.
// The value lives in the player, so the change of the controller's key has to be announced by hand
// around the call.
void AudioPlaybackController::setAudioPlayerQuality(int quality) {
    const int old = audioPlayerQuality();
    if (quality == old || !m_audioPlayer)
        return;
    willChangeValueForKey(QStringLiteral("audioPlayerQuality"));
    m_audioPlayer->setAudioQuality(quality);
    CVNLog(QStringLiteral("The player stretches time with the %1 quality")
               .arg(CVNConfigData::localizedStringForAudioPlayerQuality(quality)));
    // The player's observation of its quality delivers on the main thread at once: the ranges are in place.
    checkPitchValue();
    didChangeValueForKey(QStringLiteral("audioPlayerQuality"));
    platform::NotificationCenter::defaultCenter().post(
        kAudioPlaybackControllerDidChangeAudioQuality, self(),
        {{QStringLiteral("fromAudioQuality"), old}, {QStringLiteral("toAudioQuality"), quality}});
}

QString AudioPlaybackController::localizedStringForCurrentAudioQuality() const {
    return CVNConfigData::localizedStringForAudioPlayerQuality(audioPlayerQuality());
}

QString AudioPlaybackController::localizedStringForDesiredAudioQuality() const {
    return CVNConfigData::localizedStringForAudioPlayerQuality(m_audioQualityDesired);
}

// ---- Output values: what the player reports as audible, and edits of them

void AudioPlaybackController::setupOutputParamKvosFromAudioPlayer() {
    // The initial option delivers the current values too, so the mirrors are filled without
    // waiting for a first change. Each handler reads the player again instead of using the
    // delivered value.
    if (!m_audioPlayer)
        return;
    using C = AudioPlaybackController;
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    observe(m_audioPlayer, QStringLiteral("outputTempoChange"), initial,
            [](C& c, const QVariant&) { c.doSetOutputTempoChange(c.m_audioPlayer->outputTempoChange()); });
    observe(m_audioPlayer, QStringLiteral("outputPitchSemiTones"), initial,
            [](C& c, const QVariant&) { c.doSetOutputPitchSemiTones(c.m_audioPlayer->outputPitchSemiTones()); });
    // One observed gain feeds two mirrors, linear and in decibels: 1 gives 0 dB, 0.5 about -6 dB,
    // and 0 gives minus infinity.
    observe(m_audioPlayer, QStringLiteral("outputFileGain"), initial, [](C& c, const QVariant&) {
        const float gain = c.m_audioPlayer->outputFileGain();
        c.doSetOutputFileGain(gain);
        c.doSetOutputFileGainDb(float(20.0f * std::log10(gain)));
    });
    observe(m_audioPlayer, QStringLiteral("outputFilePan"), initial,
            [](C& c, const QVariant&) { c.doSetOutputFilePan(c.m_audioPlayer->outputFilePan()); });
}

// The doSetOutput methods update only the mirror and return whether it changed; they write nothing
// to the parameter sets.
bool AudioPlaybackController::doSetOutputTempoChange(float percent) {
    return changeValue(m_outputTempoChange, percent, QStringLiteral("outputTempoChange"));
}
bool AudioPlaybackController::doSetOutputPitchSemiTones(float semitones) {
    return changeValue(m_outputPitchSemiTones, semitones, QStringLiteral("outputPitchSemiTones"));
}
bool AudioPlaybackController::doSetOutputFileGain(float gain) {
    return changeValue(m_outputFileGain, gain, QStringLiteral("outputFileGain"));
}
bool AudioPlaybackController::doSetOutputFileGainDb(float gainDb) {
    return changeValue(m_outputFileGainDb, gainDb, QStringLiteral("outputFileGainDb"));
}
bool AudioPlaybackController::doSetOutputFilePan(float pan) {
    return changeValue(m_outputFilePan, pan, QStringLiteral("outputFilePan"));
}

// The setOutput methods wait until the set holds the value and skip the write when it is already
// there. They leave the mirror alone, which follows once the player reports the new value.
void AudioPlaybackController::setOutputTempoChange(float percent) {
    writeParams(tempoPlaybackParams(), true, [percent](CVNPlaybackParams& p) {
        if (p.tempoAsFloat() != percent)
            p.setTempoAsFloat(percent);
    });
}
void AudioPlaybackController::setOutputPitchSemiTones(float semitones) {
    writeParams(pitchPlaybackParams(), true, [semitones](CVNPlaybackParams& p) {
        if (p.pitchAsFloat() != semitones)
            p.setPitchAsFloat(semitones);
    });
}
void AudioPlaybackController::setOutputFileGain(float gain) {
    writeParams(mediaGainPlaybackParams(), true, [gain](CVNPlaybackParams& p) {
        if (p.fileGainAsFloat() != gain)
            p.setFileGainAsFloat(gain);
    });
}
// Edits the same parameter set as setOutputFileGain, with the value in decibels instead of a
// linear factor.
void AudioPlaybackController::setOutputFileGainDb(float gainDb) {
    writeParams(mediaGainPlaybackParams(), true, [gainDb](CVNPlaybackParams& p) {
        if (p.fileGainDbAsFloat() != gainDb)
            p.setFileGainDbAsFloat(gainDb);
    });
}
void AudioPlaybackController::setOutputFilePan(float pan) {
    writeParams(mediaPanPlaybackParams(), true, [pan](CVNPlaybackParams& p) {
        if (p.filePanAsFloat() != pan)
            p.setFilePanAsFloat(pan);
    });
}
