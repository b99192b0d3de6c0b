// Mark navigation: the next and previous targets, skipping to marks and the play-next queue.

#include "playback/AudioPlaybackController.h"

#include "playback/AudioPlaybackControllerSupport.h"

using namespace playback_support;

void AudioPlaybackController::setMarkSelectionMode(uint64_t) {
}

void AudioPlaybackController::doSetMarkSelectionMode(uint64_t bits) {
    changeValue(m_markSelectionMode, bits, QStringLiteral("markSelectionMode"));
}

void AudioPlaybackController::setAudioMarkUpNext(const MarkPtr&) {
}

void AudioPlaybackController::doSetAudioMarkUpNext(const MarkPtr& mark) {
    changeValue(m_audioMarkUpNext, mark, QStringLiteral("audioMarkUpNext"));
}

void AudioPlaybackController::setShowingLoopControls(bool) {
}

QVariant AudioPlaybackController::nextAudioMarkTime(MarkPtr*, int*, bool) {
    return {};
}

QVariant AudioPlaybackController::previousAudioMarkTime(MarkPtr*, int*, bool) {
    return {};
}

QVariant AudioPlaybackController::nextAudioMarkTimeIncludeLoopStartEnd(bool) {
    return {};
}

QVariant AudioPlaybackController::previousAudioMarkTimeIncludeLoopStartEnd(bool) {
    return {};
}

void AudioPlaybackController::skipToAudioMark(const MarkPtr&, bool, bool, bool, bool) {
}

void AudioPlaybackController::skipToAudioMarkFromMarksList(const MarkPtr&) {
}

void AudioPlaybackController::skipToAudioMark(const MarkPtr&) {
}

void AudioPlaybackController::userSelectAudioMark(const MarkPtr&) {
}

void AudioPlaybackController::skipToNextAudioMarkAndAutoPlay(bool) {
}

void AudioPlaybackController::skipToPreviousAudioMarkAndAutoPlay(bool) {
}

void AudioPlaybackController::skipToNextAudioMark(bool) {
}

void AudioPlaybackController::skipToPreviousAudioMark(bool) {
}

void AudioPlaybackController::skipToAudioMarkNumber(qint64, bool, bool) {
}

void AudioPlaybackController::updateCanSkipToMarksBooleans() {
}
