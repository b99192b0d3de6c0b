// Loop A/B: the loop mirrors, the loop commands and their limits, and the auto loop between marks.

#include "playback/AudioPlaybackController.h"

#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"

using namespace playback_support;

void AudioPlaybackController::setLoopPositionA(double) {
}

void AudioPlaybackController::setLoopPositionB(double) {
}

void AudioPlaybackController::setLoopEnabled(bool) {
}

void AudioPlaybackController::setLoopType(int) {
}

void AudioPlaybackController::setLoopDelayType(int) {
}

void AudioPlaybackController::setLoopDelaySeconds(double) {
}

void AudioPlaybackController::setPlaybackStartTime(double) {
}

void AudioPlaybackController::setPlaybackEndTime(double) {
}

void AudioPlaybackController::setAudioMarkForLoopA(const MarkPtr&) {
}

void AudioPlaybackController::setAudioMarkForLoopB(const MarkPtr&) {
}

void AudioPlaybackController::doSetLoopPositionA(double seconds) {
    changeValue(m_loopPositionA, seconds, QStringLiteral("loopPositionA"));
}

void AudioPlaybackController::doSetLoopPositionB(double seconds) {
    changeValue(m_loopPositionB, seconds, QStringLiteral("loopPositionB"));
}

void AudioPlaybackController::doSetLoopEnabled(bool on) {
    changeValue(m_loopEnabled, on, QStringLiteral("loopEnabled"));
}

void AudioPlaybackController::doSetLoopType(int type) {
    changeValue(m_loopType, type, QStringLiteral("loopType"));
}

void AudioPlaybackController::doSetLoopDelayType(int type) {
    changeValue(m_loopDelayType, type, QStringLiteral("loopDelayType"));
}

void AudioPlaybackController::doSetLoopDelaySeconds(double seconds) {
    changeValue(m_loopDelaySeconds, seconds, QStringLiteral("loopDelaySeconds"));
}

void AudioPlaybackController::doSetPlaybackStartTime(double seconds) {
    changeValue(m_playbackStartTime, seconds, QStringLiteral("playbackStartTime"));
}

void AudioPlaybackController::doSetPlaybackEndTime(double seconds) {
    changeValue(m_playbackEndTime, seconds, QStringLiteral("playbackEndTime"));
}

void AudioPlaybackController::doSetAudioMarkForLoopA(const MarkPtr& mark) {
    changeValue(m_audioMarkForLoopA, mark, QStringLiteral("audioMarkForLoopA"));
}

void AudioPlaybackController::doSetAudioMarkForLoopB(const MarkPtr& mark) {
    changeValue(m_audioMarkForLoopB, mark, QStringLiteral("audioMarkForLoopB"));
}

void AudioPlaybackController::setupLoopImagesAndStrings() {
}

void AudioPlaybackController::loopHalfLength() {
}

void AudioPlaybackController::loopDoubleLength() {
}

void AudioPlaybackController::loopSetLength(double) {
}

void AudioPlaybackController::loopSetPosition(double, const std::function<void()>&) {
}

void AudioPlaybackController::loopNudgeLeft() {
}

void AudioPlaybackController::loopNudgeRight() {
}

void AudioPlaybackController::shiftLoopLeft() {
}

void AudioPlaybackController::shiftLoopRight() {
}

void AudioPlaybackController::shiftLoop(double, const std::function<void()>&) {
}

void AudioPlaybackController::moveLoopAToPreviousMark() {
}

void AudioPlaybackController::moveLoopAToNextMark() {
}

void AudioPlaybackController::moveLoopBToPreviousMark() {
}

void AudioPlaybackController::moveLoopBToNextMark() {
}

void AudioPlaybackController::shiftLoopToPreviousMark() {
}

void AudioPlaybackController::shiftLoopToNextMark() {
}

void AudioPlaybackController::loopAButtonAction() {
}

void AudioPlaybackController::loopBButtonAction() {
}

void AudioPlaybackController::loopXButtonAction() {
}

void AudioPlaybackController::loopAResetAction() {
}

void AudioPlaybackController::loopBResetAction() {
}

void AudioPlaybackController::loopDelayButtonAction() {
}

void AudioPlaybackController::selectNextLoopType() {
}

QString AudioPlaybackController::stringForLoopType(int) const {
    return {};
}

QString AudioPlaybackController::toolTipForLoopType(int) const {
    return {};
}

QImage AudioPlaybackController::imageForLoopType(int, bool) const {
    return {};
}

QImage AudioPlaybackController::pressedImageForLoopType(int, bool) const {
    return {};
}

double AudioPlaybackController::nextMarkTimeFromPosition(double position) const {
    return position;
}

double AudioPlaybackController::previousMarkTimeFromPosition(double position) const {
    return position;
}

void AudioPlaybackController::updateLoopAdjustProperties() {
}

void AudioPlaybackController::updateLoopControlStates() {
}

void AudioPlaybackController::setupAutoSetupLoopBetweenMarks() {
    doSetAutoSetupLoopBetweenMarks(defaults().boolForKey(kAPCAutoSetupLoopsBetweenMarksDefaultsKey));
}

void AudioPlaybackController::setAutoSetupLoopBetweenMarks(bool) {
}

void AudioPlaybackController::doSetAutoSetupLoopBetweenMarks(bool on) {
    changeValue(m_autoSetupLoopBetweenMarks, on, QStringLiteral("autoSetupLoopBetweenMarks"));
}

void AudioPlaybackController::updateAutoLoopEnabled() {
}

void AudioPlaybackController::updateLoopControlPositionsForce(bool) {
}

void AudioPlaybackController::autoLoopEnabledAlert() {
}
