// Mark display during playback (which mark, its lead-in and label) and mark placement.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNAudioMark.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>

using namespace playback_support;

namespace {

// The English text serves as the lookup key.
QString localized(const QString& english) {
    return platform::localizedString(english);
}

// The store makes the mark; while stopped it becomes the selection (while playing the selection follows the
// playhead, so a new mark would only flash).
AudioPlaybackController::MarkPtr addMarkToCurrentSong(AudioPlaybackController& c, double seconds,
                                                      const QVariant& loopTime) {
    // Returns null when there is no store or no song. An invalid loopTime asks for a plain mark;
    // addAudioMarkAsLoopMark passes the position of B instead.
    const auto store = c.cvnMediaController();
    const auto song = c.currentItemLocalData();
    if (!store || !song)
        return nullptr;
    const auto mark = store->addAudioMarkToMediaItemLocalData(song, seconds, loopTime);
    if (mark && !c.isPlaying())
        c.userSelectAudioMark(mark);
    return mark;
}

} // namespace

void AudioPlaybackController::setNavigatingMarks(bool on) {
    changeValue(m_navigatingMarks, on, QStringLiteral("navigatingMarks"));
}

// ---- Which mark to show

AudioPlaybackController::MarkPtr AudioPlaybackController::audioMarkToDisplayLeadInTime(double* leadInTime,
                                                                                      double* leadOutTime) {
    // Each return goes through answer, so the caller's times are written even when no mark is
    // shown. At least one of them is then 0, and either pointer may be null.
    double leadIn = 0, leadOut = 0;
    const auto answer = [&](const MarkPtr& mark) {
        if (leadInTime)
            *leadInTime = leadIn;
        if (leadOutTime)
            *leadOutTime = leadOut;
        return mark;
    };
    if (!m_displayAudioMarksDuringPlayback)
        return answer(nullptr);
    // Playback that returns to A need not announce the loop it is in.
    const auto isLoopAtA = [this](const MarkPtr& mark, int type, double time) {
        return mark && m_loopEnabled && type == CVNAudioMarkTypeLoop && atMarkDistance(time, m_loopPositionA);
    };
    double currentTime = 0;
    int currentType = 0;
    // A mark at the playhead wins over its neighbours. If it is the loop starting at A, nothing is
    // shown at all, and the search does not go on to the previous or next mark.
    if (const MarkPtr current = currentMarkMustBeNonLoopMark(false, &currentTime, &currentType))
        return answer(isLoopAtA(current, currentType, currentTime) ? nullptr : current);
    // While stopped, only a mark right at the playhead is shown; lead-in and display time apply to
    // playback.
    if (!m_isPlaying)
        return answer(nullptr);

    MarkPtr previous, next;
    int previousType = 0, nextType = 0;
    const QVariant q = previousAudioMarkTime(&previous, &previousType, false);
    const QVariant n = nextAudioMarkTime(&next, &nextType, false);
    if (!previous && !next)
        return answer(nullptr);
    const double p = mediaItemCurrentPosition();
    if (next) {
        // With the next mark at 60, a lead-in of 5 and the playhead at 57, the mark is shown with
        // 3 seconds to go. The small negative tolerance keeps it when the playhead has just passed
        // it, and the lead-in is then held at 0.
        const double until = n.toDouble() - p;
        if (p >= n.toDouble() - m_displayAudioMarkLeadInTime && until >= -kMarkAtPlayheadSeconds) {
            leadIn = std::max(0.0, until);
            return answer(next);
        }
    }
    // Reached only when the next mark is not yet due, so an approaching mark replaces the previous
    // one even if that still has display time left.
    if (previous) {
        const double since = p - q.toDouble();
        if (isLoopAtA(previous, previousType, q.toDouble()))
            return answer(nullptr);
        // A display time of 0 means no limit. With a limit of 4, a mark at 20 is no longer shown
        // at 25.
        if (m_displayAudioMarkDisplayTime != 0 && since > m_displayAudioMarkDisplayTime)
            return answer(nullptr);
        leadOut = since;
        return answer(previous);
    }
    return answer(nullptr);
}

// Gives the text for a mark, or for a notable place when mark is null, and optionally how long to
// show it. The duration is set even when the returned text is empty.
QString AudioPlaybackController::audioMarkLabelTextFromAudioMark(const MarkPtr& mark, double leadInTime,
                                                                 double* duration) {
    if (duration) {
        // The order matters: stepping through marks keeps the label for 2 seconds even during
        // playback, and scrubbing shortens it because the place keeps changing.
        if (m_navigatingMarks)
            *duration = 2.0;
        else if (m_audioPlayer && m_audioPlayer->userIsScrubbing())
            *duration = 0.5;
        else
            *duration = m_isPlaying ? 1.0 : 2.0;
    }
    if (!mark) {
        // Without a mark the label names the place.
        const double p = mediaItemCurrentPosition();
        // The ends of the song are tested before those of the loop, so a loop that begins at the
        // start of the song is labelled as the song's start.
        if (atMarkDistance(p, m_playbackStartTime))
            return localized(QStringLiteral("Start of Song"));
        if (atMarkDistance(p, m_playbackEndTime))
            return localized(QStringLiteral("End of Song"));
        // Loop ends are named only while stopped with the loop controls showing; during playback
        // they would flash by on each pass.
        if (m_showingLoopControls && !m_isPlaying && m_displayAudioMarksDuringPlayback) {
            if (atMarkDistance(p, m_loopPositionA))
                return localized(QStringLiteral("Start of Loop"));
            if (atMarkDistance(p, m_loopPositionB))
                return localized(QStringLiteral("End of Loop"));
        }
        return {};
    }
    QString text, shortLabel;
    QVariant label;
    // The mark is read inside its own block, and the call waits, so the three locals are filled
    // before they are used below.
    cvnPerformBlockAndWait(mark, [&] {
        text = mark->audioMarkLabel();
        label = mark->label();
        shortLabel = mark->audioMarkShortLabel();
    });
    // The short label goes in front only when the mark has no label of its own, so a label the
    // user gave stands unchanged.
    if (isNilOrNull(label) && !shortLabel.isEmpty())
        text = fillLocalizedFormat(QStringLiteral("%@ - %@"), {shortLabel, text});
    // Whole seconds are shown, rounded to the nearest: 2.6 reads as 3. Marks already reached come
    // with a lead-in of 0 and get no second line.
    if (leadInTime != 0)
        text = fillLocalizedFormat(QStringLiteral("%@\n%@: %.0f"), {text, localized(QStringLiteral("Lead-In"))},
                                   leadInTime);
    return text;
}

// ---- Placement

AudioPlaybackController::MarkPtr AudioPlaybackController::addAudioMarkAtTime(double seconds) {
    // The given time is used as it is, without the placement offset.
    return addMarkToCurrentSong(*this, seconds, QVariant());
}

// A loop mark takes A and B exactly as set. Only a plain mark at the playhead gets the placement
// offset.
AudioPlaybackController::MarkPtr AudioPlaybackController::addAudioMarkAsLoopMark(bool asLoop) {
    return asLoop ? addMarkToCurrentSong(*this, m_loopPositionA, m_loopPositionB)
                  : addMarkToCurrentSong(*this, offsetTimeForMarkPlacement(mediaItemCurrentPosition()), QVariant());
}

void AudioPlaybackController::deleteAudioMark(const MarkPtr& mark) {
    if (const auto store = cvnMediaController())
        store->deleteAudioMark(mark);
}

double AudioPlaybackController::offsetTimeForMarkPlacement(double seconds) const {
    // While stopped the playhead stands where the user put it, so there is no reaction time to
    // correct.
    if (!m_isPlaying)
        return seconds;
    // The user taps after hearing the spot; the offset is in heard time, so it scales with the playback speed.
    const float f = m_audioPlayer ? m_audioPlayer->outputTempoFactor() : 1.0f;
    // A factor of 0 cannot be divided by, so the offset is then added unscaled.
    const double t = f == 0 ? seconds + m_offsetForMarkPlacementDuringPlayback
                            : seconds + m_offsetForMarkPlacementDuringPlayback / double(f);
    // The offset never places a mark beyond the playback range.
    return m_playbackEndTime > m_playbackStartTime ? std::clamp(t, m_playbackStartTime, m_playbackEndTime) : t;
}

// Asking whether the key is stored keeps a chosen offset of 0 apart from no choice at all, which
// gives 0.05 seconds.
void AudioPlaybackController::setupOffsetForMarkPlacementDuringPlayback() {
    m_offsetForMarkPlacementDuringPlayback =
        defaults().containsStoredKey(kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey)
            ? defaults().doubleForKey(kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey)
            : 0.05;
}

void AudioPlaybackController::setOffsetForMarkPlacementDuringPlayback(double seconds) {
    changeValue(m_offsetForMarkPlacementDuringPlayback, seconds, QStringLiteral("offsetForMarkPlacementDuringPlayback"));
    // Written even if the value did not change, so choosing 0.05 by hand is stored as a choice
    // too.
    defaults().setDouble(seconds, kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey);
}

bool AudioPlaybackController::canAnimate() const {
    return !(m_isPlaying && m_oldDevice);
}

bool AudioPlaybackController::mediaItemPositionIsWithinSecondsAfterStart(double seconds) const {
    // Measured from position 0, not from m_playbackStartTime, and the limit itself is excluded: at
    // exactly 3 seconds a limit of 3 gives false.
    return mediaItemCurrentPosition() < seconds;
}
