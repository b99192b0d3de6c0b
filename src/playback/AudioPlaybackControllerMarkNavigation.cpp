// Mark navigation: the next and previous targets, skipping to marks and the play-next queue.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>

using namespace playback_support;

namespace {

using MarkPtr = AudioPlaybackController::MarkPtr;

// The mark navigation starts from: the mark at or before the playhead, or the selected mark when both are at
// the same time (two marks can share a time; the user means the one they chose).
MarkPtr baseMark(const MarkPtr& forCurrentTime, const MarkPtr& selected) {
    if (forCurrentTime && selected && samePosition(forCurrentTime->timeAsInterval(), selected->timeAsInterval()))
        return selected;
    return forCurrentTime;
}

// The song's first mark in time order; record context.
MarkPtr firstMarkOf(const CVNMediaItemLocalData& song) {
    const QList<MarkPtr> marks = song.audioMarks();
    const auto first = std::min_element(marks.begin(), marks.end(), [](const MarkPtr& a, const MarkPtr& b) {
        return a->compare(*b) == CVNOrderedAscending;
    });
    return first == marks.end() ? nullptr : *first;
}

// While playing, a press meant for a skip mark or the marks stacked on it would land inside the skipped
// region again: step past the whole group. Record context.
MarkPtr pastSkipGroup(const MarkPtr& candidate) {
    const double t = candidate->timeAsInterval();
    bool hasSkip = false;
    MarkPtr m = candidate;
    while (m && t - m->timeAsInterval() <= kMarkAtPlayheadSeconds) {
        hasSkip = hasSkip || m->type() == CVNAudioMarkTypeSkip;
        m = m->previousAudioMark();
    }
    return hasSkip ? m : candidate;
}

// The arrow keys in play-next mode during playback walk the marks list instead of jumping.
bool movesSecondarySelection(bool secondary, uint64_t selectionMode, bool playing) {
    return secondary && (selectionMode & CVNMarkSelectionModePlayNext) && playing;
}

// One press of next or previous: the skip flag is on while the target is found and reached.
void skipToTarget(AudioPlaybackController& c, bool& skipping,
                  QVariant (AudioPlaybackController::*find)(MarkPtr*, int*, bool), bool autoPlay) {
    const QString key = QStringLiteral("skippingToMark");
    c.willChangeValueForKey(key);
    skipping = true;
    c.didChangeValueForKey(key);
    MarkPtr mark;
    const QVariant t = (c.*find)(&mark, nullptr, c.showingLoopControls());
    if (mark)
        c.skipToAudioMark(mark, false, true, autoPlay, false);
    else if (t.isValid())
        c.setMediaItemCurrentPositionAndStopScrubbing(t.toDouble());
    c.willChangeValueForKey(key);
    skipping = false;
    c.didChangeValueForKey(key);
}

// A target that is the song's end (or start) is no target when the playhead is already there.
QVariant unlessAlreadyThere(const QVariant& target, const MarkPtr& mark, double songEdge, double playhead) {
    if (target.isValid() && !mark && samePosition(target.toDouble(), songEdge) && samePosition(playhead, songEdge))
        return {};
    return target;
}

void setOut(MarkPtr* mark, int* type, const MarkPtr& m, int t) {
    if (mark)
        *mark = m;
    if (type)
        *type = t;
}

} // namespace

// ---- Selection mode and the up-next mark

void AudioPlaybackController::setMarkSelectionMode(uint64_t bits) {
    const auto config = m_configData;
    if (!config)
        return;
    const std::weak_ptr<CVNConfigData> weak = config;
    cvnPerformBlock(config, [weak, bits] {
        if (const auto c = weak.lock())
            c->setMarkSelectionModeAsEnum(CVNMarkSelectionMode(bits));
    });
}

void AudioPlaybackController::doSetMarkSelectionMode(uint64_t bits) {
    changeValue(m_markSelectionMode, bits, QStringLiteral("markSelectionMode"));
    if (!(m_markSelectionMode & CVNMarkSelectionModePlayNext))
        setAudioMarkUpNext(nullptr);
}

void AudioPlaybackController::setAudioMarkUpNext(const MarkPtr& mark) {
    if (m_engine)
        m_engine->setUpNextMark(mark);
}

void AudioPlaybackController::doSetAudioMarkUpNext(const MarkPtr& mark) {
    changeValue(m_audioMarkUpNext, mark, QStringLiteral("audioMarkUpNext"));
}

void AudioPlaybackController::setShowingLoopControls(bool showing) {
    if (changeValue(m_showingLoopControls, showing, QStringLiteral("showingLoopControls")))
        updateCanSkipToMarksBooleans();
}

// ---- Targets

QVariant AudioPlaybackController::nextAudioMarkTime(MarkPtr* mark, int* type, bool includeLoopStartEnd) {
    setOut(mark, type, nullptr, 0);
    const double p = mediaItemCurrentPosition();
    MarkPtr candidate;
    int candidateType = 0;
    double t = m_playbackEndTime;
    if (const SongPtr song = m_currentItemLocalData) {
        cvnPerformBlockAndWait(song, [&] {
            const MarkPtr base = baseMark(m_audioMarkForCurrentTime, m_audioMarkSelectedByUser);
            candidate = base ? base->nextAudioMark() : firstMarkOf(*song);
            if (candidate) {
                candidateType = candidate->type();
                t = candidate->timeAsInterval();
            }
        });
    }
    const double a = m_loopPositionA, b = m_loopPositionB;
    if (includeLoopStartEnd) {
        if (a < t - kSamePositionSeconds && p < a - kSamePositionSeconds)
            return a;
        if (b < t - kSamePositionSeconds && p < b - kSamePositionSeconds)
            return b;
    }
    if (candidate) {
        setOut(mark, type, candidate, candidateType);
        return t;
    }
    if (p < m_playbackEndTime &&
        (!m_isPlaying || (includeLoopStartEnd && samePosition(b, m_playbackEndTime))))
        return m_playbackEndTime;
    return {};
}

QVariant AudioPlaybackController::previousAudioMarkTime(MarkPtr* mark, int* type, bool includeLoopStartEnd) {
    setOut(mark, type, nullptr, 0);
    // A skip during playback treats the playhead as a little earlier: the user pressed after hearing the mark.
    const double r = mediaItemCurrentPosition() - extraTimeForJumpDuringPlayback(m_skippingToMark);
    MarkPtr candidate;
    int candidateType = 0;
    double t = 0;
    if (const SongPtr song = m_currentItemLocalData) {
        cvnPerformBlockAndWait(song, [&] {
            const MarkPtr base = baseMark(m_audioMarkForCurrentTime, m_audioMarkSelectedByUser);
            if (!base)
                return;
            // Inside a mark's section, back goes to its start first.
            candidate = base->timeAsInterval() < r - kSamePositionSeconds ? base : base->previousAudioMark();
            if (candidate && m_isPlaying)
                candidate = pastSkipGroup(candidate);
            if (candidate) {
                candidateType = candidate->type();
                t = candidate->timeAsInterval();
            }
        });
    }
    const double a = m_loopPositionA, b = m_loopPositionB;
    if (includeLoopStartEnd) {
        if (b > t + kSamePositionSeconds && b < r - kSamePositionSeconds)
            return b;
        if (a > t + kSamePositionSeconds && a < r - kSamePositionSeconds)
            return a;
    }
    if (candidate) {
        setOut(mark, type, candidate, candidateType);
        return t;
    }
    if (r > m_playbackStartTime)
        return m_playbackStartTime;
    return {};
}

QVariant AudioPlaybackController::nextAudioMarkTimeIncludeLoopStartEnd(bool include) {
    MarkPtr mark;
    const QVariant t = nextAudioMarkTime(&mark, nullptr, include);
    return unlessAlreadyThere(t, mark, m_playbackEndTime, mediaItemCurrentPosition());
}

QVariant AudioPlaybackController::previousAudioMarkTimeIncludeLoopStartEnd(bool include) {
    MarkPtr mark;
    const QVariant t = previousAudioMarkTime(&mark, nullptr, include);
    return unlessAlreadyThere(t, mark, m_playbackStartTime, mediaItemCurrentPosition());
}

void AudioPlaybackController::updateCanSkipToMarksBooleans() {
    const bool next = nextAudioMarkTimeIncludeLoopStartEnd(m_showingLoopControls).isValid();
    const bool previous = previousAudioMarkTimeIncludeLoopStartEnd(m_showingLoopControls).isValid();
    changeValue(m_canSkipToNextMark, next, QStringLiteral("canSkipToNextMark"));
    changeValue(m_canSkipToPrevMark, previous, QStringLiteral("canSkipToPrevMark"));
}

// ---- Skipping

void AudioPlaybackController::skipToAudioMark(const MarkPtr& mark, bool enableDisableLoopMode,
                                              bool setCurrentPosition, bool doAutoPlay, bool doUpNext) {
    if ((m_markSelectionMode & CVNMarkSelectionModePlayNext) && doUpNext) {
        if (m_isPlaying) {
            // The engine holds the queued mark; the mirror may not have caught up with a quick second press.
            const MarkPtr queued = m_engine ? m_engine->upNextMark() : m_audioMarkUpNext;
            setAudioMarkUpNext(queued == mark ? nullptr : mark);
            setAudioMarkSecondarySelectHide(true);
            return;
        }
        setAudioMarkUpNext(nullptr);
    }
    if (!mark) {
        if (setCurrentPosition)
            setMediaItemCurrentPositionAndStopScrubbing(0.0);
        return;
    }
    // A mark deleted meanwhile is neither selected nor gone to (the block is skipped for a deleted record).
    bool alive = false;
    cvnPerformBlockAndWait(mark, [&] { alive = !mark->isRecordDeleted() && mark->mediaItemLocalData(); });
    if (!alive)
        return;
    setAudioMarkSelectedByUser(mark, true);
    const bool autoLoop = autoLoopEnabledAndThereAreMarks();
    const bool loopMode = enableDisableLoopMode && !autoLoop;
    const bool playerPlaying = m_audioPlayer && m_audioPlayer->isPlaying();
    double t = 0;
    bool found = false, autoPlay = false;
    const auto willMoveLoop = [this](const SongPtr& record) {
        const QVariant r = objectValue(record);
        notifyControllerWillChangeProperties({{QStringLiteral("loopPositionA"), r}, {QStringLiteral("loopPositionB"), r}});
    };
    cvnPerformBlockAndWait(mark, [&] {
        const SongPtr song = mark->mediaItemLocalData();
        if (!song)
            return;
        found = true;
        t = mark->timeAsInterval();
        if (mark->type() == CVNAudioMarkTypeLoop) {
            if (autoLoop) {
                setAudioMarkForLoopA(mark);
                setAudioMarkForLoopB(mark);
            }
            willMoveLoop(song);
            song->setLoopA(t, mark->loopTimeAsInterval());
        } else {
            if (loopMode && song->loopEnabledAsBool() && playerPlaying) {
                // Outside the playing loop the mark could not be reached: the loop gives way.
                if (song->loopPositionATimeInterval() > t + kSamePositionSeconds ||
                    song->loopPositionBTimeInterval() < t - kSamePositionSeconds)
                    song->setLoopEnabledAsBool(false);
            }
            if (autoLoop) {
                const MarkPtr next = mark->nextAudioMark();
                const double end = next ? next->timeAsInterval() : doubleFrom(song->playbackEndTime());
                setAudioMarkForLoopA(mark);
                setAudioMarkForLoopB(next);
                willMoveLoop(song);
                song->setLoopA(t, end);
            }
        }
        if (doAutoPlay && m_configData)
            autoPlay = m_configData->markSelectionModeAsEnum() & CVNMarkSelectionModeAutoPlay;
    });
    // A mark deleted meanwhile has no place to go to.
    if (!found)
        return;
    if (!autoPlay) {
        if (setCurrentPosition)
            setMediaItemCurrentPositionAndStopScrubbing(t);
        return;
    }
    if (m_repeatPlaybackStartPoint)
        setMediaItemPrevStartPosition(t);
    if (setCurrentPosition) {
        // Paused while the plan is rebuilt for the new place, so no audio of the old place slips out.
        if (m_audioPlayer && m_audioPlayer->isPlaying())
            m_audioPlayer->pause();
        if (m_engine)
            m_engine->updateNow();
        setMediaItemCurrentPositionAndStopScrubbing(t);
    }
    if (!(m_audioPlayer && m_audioPlayer->isPlaying()))
        play();
}

void AudioPlaybackController::skipToAudioMarkFromMarksList(const MarkPtr& mark) {
    skipToAudioMark(mark, true, true, true, true);
}

void AudioPlaybackController::skipToAudioMark(const MarkPtr& mark) {
    skipToAudioMark(mark, false, true, false, false);
}

void AudioPlaybackController::userSelectAudioMark(const MarkPtr& mark) {
    skipToAudioMark(mark, true, false, false, false);
}

void AudioPlaybackController::skipToNextAudioMarkAndAutoPlay(bool autoPlay) {
    skipToTarget(*this, m_skippingToMark, &AudioPlaybackController::nextAudioMarkTime, autoPlay);
}

void AudioPlaybackController::skipToPreviousAudioMarkAndAutoPlay(bool autoPlay) {
    skipToTarget(*this, m_skippingToMark, &AudioPlaybackController::previousAudioMarkTime, autoPlay);
}

void AudioPlaybackController::skipToNextAudioMark(bool secondary) {
    if (movesSecondarySelection(secondary, m_markSelectionMode, m_isPlaying))
        audioMarkSecondarySelectNext();
    else
        skipToNextAudioMarkAndAutoPlay(false);
}

void AudioPlaybackController::skipToPreviousAudioMark(bool secondary) {
    if (movesSecondarySelection(secondary, m_markSelectionMode, m_isPlaying))
        audioMarkSecondarySelectPrev();
    else
        skipToPreviousAudioMarkAndAutoPlay(false);
}

void AudioPlaybackController::skipToAudioMarkNumber(qint64 index, bool doAutoPlay, bool doUpNext) {
    const SongPtr song = m_currentItemLocalData;
    if (!song || index < 0)
        return;
    MarkPtr mark;
    cvnPerformBlockAndWait(song, [&] { mark = m_currentItemSortedAudioMarkArray.value(index); });
    if (mark)
        skipToAudioMark(mark, false, true, doAutoPlay, doUpNext);
}
