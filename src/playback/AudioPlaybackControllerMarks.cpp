// The current song's marks in time order, the marks that play a role now and the mark selections.

#include "playback/AudioPlaybackController.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"

#include <algorithm>

using namespace playback_support;
using platform::ObjectPtr;

void AudioPlaybackController::setAudioMarkProxyArrayBuilder(AudioMarkProxyArrayBuilder) {
}

void AudioPlaybackController::doResetCurrentItemSortedAudioMarkArray() {
}

void AudioPlaybackController::setSortedAudioMarkArray(const QVariantList&) {
}

void AudioPlaybackController::updateSortedAudioMarkProxyArray() {
}

void AudioPlaybackController::audioMarkIndexChangedNotification(const platform::Notification&) {
}

void AudioPlaybackController::audioMarkTimeChangeNotification(const platform::Notification&) {
}

void AudioPlaybackController::audioMarkTouchChanged(const platform::Notification&) {
}

void AudioPlaybackController::setAudioMarkCurrent(const MarkPtr& mark) {
    assignValue(m_audioMarkCurrent, mark, QStringLiteral("audioMarkCurrent"));
}

void AudioPlaybackController::setAudioMarkForCurrentTime(const MarkPtr& mark) {
    assignValue(m_audioMarkForCurrentTime, mark, QStringLiteral("audioMarkForCurrentTime"));
}

void AudioPlaybackController::setAudioMarkCurrentNonLoop(const MarkPtr& mark) {
    assignValue(m_audioMarkCurrentNonLoop, mark, QStringLiteral("audioMarkCurrentNonLoop"));
}

void AudioPlaybackController::setAudioMarkCurrentLoop(const MarkPtr& mark) {
    assignValue(m_audioMarkCurrentLoop, mark, QStringLiteral("audioMarkCurrentLoop"));
}

void AudioPlaybackController::setAudioMarkSelectedByUser(const MarkPtr& mark, bool byUser) {
    m_audioMarkSelectedByUserSetByUser = byUser;
    changeValue(m_audioMarkSelectedByUser, mark, QStringLiteral("audioMarkSelectedByUser"));
}

void AudioPlaybackController::updateAudioMarkSelectedByUser() {
}

void AudioPlaybackController::setAudioMarkSecondarySelect(const MarkPtr& mark, bool) {
    changeValue(m_audioMarkSecondarySelect, mark, QStringLiteral("audioMarkSecondarySelect"));
}

void AudioPlaybackController::setAudioMarkSecondarySelectHide(bool) {
}

void AudioPlaybackController::doSetAudioMarkSecondarySelectHide(bool) {
}

void AudioPlaybackController::audioMarkSecondarySelectNext() {
}

void AudioPlaybackController::audioMarkSecondarySelectPrev() {
}

void AudioPlaybackController::audioMarkSecondarySelectMark(const MarkPtr&) {
}

void AudioPlaybackController::audioMarkSecondarySelectMoveTo() {
}

void AudioPlaybackController::initAutoSelectOnSecondaryMarkNavigation() {
    defaults().registerDefaults({{kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey, true}});
    m_autoSelectOnSecondaryMarkNavigation = defaults().boolForKey(kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey);
}

void AudioPlaybackController::setAutoSelectOnSecondaryMarkNavigation(bool) {
}

bool AudioPlaybackController::audioMarkIsInTimeWindow(const MarkPtr&, bool) const {
    return false;
}

AudioPlaybackController::MarkPtr AudioPlaybackController::currentMarkMustBeNonLoopMark(bool, double*, int*) const {
    return {};
}

void AudioPlaybackController::updateCanDeleteAudioMark() {
}

void AudioPlaybackController::setCanDeleteLoopMark(const MarkPtr& mark) {
    m_canDeleteLoopMark = mark;
}

void AudioPlaybackController::resetCurrentItemSortedAudioMarkArray() {
    QList<MarkPtr> marks;
    if (const SongPtr song = m_currentItemLocalData)
        cvnPerformBlockAndWait(song, [&] { marks = song->audioMarks(); });
    std::stable_sort(marks.begin(), marks.end(),
                     [](const MarkPtr& a, const MarkPtr& b) { return a->timeAsInterval() < b->timeAsInterval(); });
    QVariantList sorted;
    for (const MarkPtr& mark : marks)
        sorted.append(QVariant::fromValue(ObjectPtr(mark)));
    if (sorted.size() == m_sortedAudioMarkArray.size() &&
        std::equal(sorted.begin(), sorted.end(), m_sortedAudioMarkArray.begin(), [](const QVariant& a, const QVariant& b) {
            return a.value<ObjectPtr>() == b.value<ObjectPtr>();
        }))
        return;
    assignValue(m_sortedAudioMarkArray, sorted, QStringLiteral("sortedAudioMarkArray"));
}
