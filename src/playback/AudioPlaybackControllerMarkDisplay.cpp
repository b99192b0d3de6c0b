// Mark display during playback (which mark, its lead-in and label) and mark placement.

#include "playback/AudioPlaybackController.h"

#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"

using namespace playback_support;

void AudioPlaybackController::setNavigatingMarks(bool) {
}

AudioPlaybackController::MarkPtr AudioPlaybackController::audioMarkToDisplayLeadInTime(double*, double*) {
    return {};
}

QString AudioPlaybackController::audioMarkLabelTextFromAudioMark(const MarkPtr&, double, double*) {
    return {};
}

AudioPlaybackController::MarkPtr AudioPlaybackController::addAudioMarkAtTime(double) {
    return {};
}

AudioPlaybackController::MarkPtr AudioPlaybackController::addAudioMarkAsLoopMark(bool) {
    return {};
}

void AudioPlaybackController::deleteAudioMark(const MarkPtr&) {
}

double AudioPlaybackController::offsetTimeForMarkPlacement(double seconds) const {
    return seconds;
}

void AudioPlaybackController::setupOffsetForMarkPlacementDuringPlayback() {
    m_offsetForMarkPlacementDuringPlayback =
        defaults().containsStoredKey(kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey)
            ? defaults().doubleForKey(kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey)
            : 0.05;
}

void AudioPlaybackController::setOffsetForMarkPlacementDuringPlayback(double) {
}

bool AudioPlaybackController::canAnimate() const {
    return true;
}

bool AudioPlaybackController::mediaItemPositionIsWithinSecondsAfterStart(double) const {
    return false;
}
