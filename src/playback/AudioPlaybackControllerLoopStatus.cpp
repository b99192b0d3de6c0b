// The loop status text: the running delay and the loop trainer's messages; switching the trainer and Morphcue.

#include "playback/AudioPlaybackController.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackControllerSupport.h"

using namespace playback_support;

void AudioPlaybackController::doSetLoopTrainerEnabled(bool, const SongPtr&) {
}

void AudioPlaybackController::setMorphcue(bool) {
}

void AudioPlaybackController::doSetMorphcue(bool) {
}

void AudioPlaybackController::setPlaybackDelayTimeRemaining(double) {
}

void AudioPlaybackController::loopTrainerMessageTimerStart() {
}

void AudioPlaybackController::loopTrainerMessageTimerExpired() {
}

void AudioPlaybackController::setupLoopStatusText() {
}

void AudioPlaybackController::doUpdateMorphcue(bool songMorphcue) {
    const bool on = songMorphcue && !m_loopTrainerEnabled;
    if (changeValue(m_morphcue, on, QStringLiteral("morphcue")) && m_engine)
        m_engine->setMildMorphcue(on);
}

void AudioPlaybackController::setLoopTrainerEnabled(bool on) {
    if (on == m_loopTrainerEnabled)
        return;
    // Switching the trainer on (its settings copied into the engine first) comes with the loop trainer.
    changeValue(m_loopTrainerEnabled, on, QStringLiteral("loopTrainerEnabled"));
    if (m_engine)
        m_engine->setLoopTrainerEnabled(on);
    doUpdateMorphcue(m_currentItemLocalData && m_currentItemLocalData->morphcue());
}
