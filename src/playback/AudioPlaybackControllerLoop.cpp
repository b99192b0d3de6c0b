// Loop A/B: the loop mirrors, the loop commands and their limits, and the auto loop between marks.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "store/CVNStoreServices.h"
#include "utilities/CVNPerformBlock.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace playback_support;

namespace {

using SongPtr = AudioPlaybackController::SongPtr;
using MarkPtr = AudioPlaybackController::MarkPtr;

// Runs the block later in the song's context, with the song and the controller both still there.
void inSongLater(const std::weak_ptr<AudioPlaybackController>& controller, const SongPtr& song,
                 std::function<void(AudioPlaybackController&, CVNMediaItemLocalData&)> block) {
    // With no current song the command is dropped.
    if (!song)
        return;
    // The queued block holds only weak references, so it keeps neither the song nor the controller
    // alive, and does nothing if one of them is gone when its turn comes.
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    cvnPerformBlock(song, [controller, weakSong, block = std::move(block)] {
        const auto c = controller.lock();
        const auto s = weakSong.lock();
        if (c && s)
            block(*c, *s);
    });
}

} // namespace

// Writes the record only; the mirror m_loopPositionA is changed by doSetLoopPositionA. The lower
// limit is applied with its value at the time of the call: with a minimum of 12, a request for 10
// gives 12.
void AudioPlaybackController::setLoopPositionA(double seconds) {
    const double a = std::max(seconds, m_loopPositionAMinimum);
    inSongLater(weakSelf(), m_currentItemLocalData,
                [a](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setLoopPositionATimeInterval(a); });
}

// The counterpart for B, held down to its maximum: with a maximum of 60, a request for 65 gives
// 60.
void AudioPlaybackController::setLoopPositionB(double seconds) {
    const double b = std::min(seconds, m_loopPositionBMaximum);
    inSongLater(weakSelf(), m_currentItemLocalData,
                [b](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setLoopPositionBTimeInterval(b); });
}

void AudioPlaybackController::setLoopEnabled(bool on) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [on](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setLoopEnabledAsBool(on); });
}

void AudioPlaybackController::setLoopType(int type) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [type](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setLoopTypeAsEnum(type); });
}

void AudioPlaybackController::setLoopDelayType(int type) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [type](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setLoopDelayTypeAsEnum(type); });
}

// The delay belongs to the configuration and not to the song. Unlike the song setters this one
// waits, so the value is written when it returns.
void AudioPlaybackController::setLoopDelaySeconds(double seconds) {
    if (const auto config = m_configData)
        cvnPerformBlockAndWait(config, [&] { config->setLoopDelaySeconds(seconds); });
}

void AudioPlaybackController::setPlaybackStartTime(double seconds) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [seconds](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setPlaybackStartTime(seconds); });
}

void AudioPlaybackController::setPlaybackEndTime(double seconds) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [seconds](AudioPlaybackController&, CVNMediaItemLocalData& s) { s.setPlaybackEndTime(seconds); });
}

// Marks are attached through the engine and not written to the record here. A null mark detaches,
// and without an engine the call does nothing.
void AudioPlaybackController::setAudioMarkForLoopA(const MarkPtr& mark) {
    if (m_engine)
        m_engine->setLoopStartMark(mark);
}

void AudioPlaybackController::setAudioMarkForLoopB(const MarkPtr& mark) {
    if (m_engine)
        m_engine->setLoopEndMark(mark);
}

// A NaN never equals itself, so it always counts as a change.
void AudioPlaybackController::doSetLoopPositionA(double seconds) {
    if (!changeValue(m_loopPositionA, seconds, QStringLiteral("loopPositionA")))
        return;
    // The limits and the button states are worked out from the loop ends, so they are refreshed
    // after each real change of the mirror.
    updateLoopAdjustProperties();
    updateLoopControlStates();
}

void AudioPlaybackController::doSetLoopPositionB(double seconds) {
    if (!changeValue(m_loopPositionB, seconds, QStringLiteral("loopPositionB")))
        return;
    updateLoopAdjustProperties();
    updateLoopControlStates();
}

// Changes the mirror and brings playhead, trainer and auto loop in line with it. All of this
// happens between the will and did notifications, so observers of the latter find it done.
void AudioPlaybackController::doSetLoopEnabled(bool on) {
    if (on == m_loopEnabled)
        return;
    willChangeValueForKey(QStringLiteral("loopEnabled"));
    m_loopEnabled = on;
    if (on) {
        // Only a playhead past B is moved. With a loop from 10 to 20, a playhead at 25 jumps to
        // 10, while one at 5 stays and plays into the loop.
        if (mediaItemCurrentPosition() > m_loopPositionB)
            setMediaItemCurrentPositionAndStopScrubbing(m_loopPositionA);
    } else {
        setLoopTrainerEnabled(false);
        // While a loop is on and playing, the auto loop is not refitted, so it catches up with the
        // playhead here. This needs m_loopEnabled to be false already.
        updateLoopControlPositionsForce(false);
    }
    didChangeValueForKey(QStringLiteral("loopEnabled"));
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
    if (!changeValue(m_playbackStartTime, seconds, QStringLiteral("playbackStartTime")))
        return;
    // The playback range bounds the loop, so a new start changes the limit of A and what the loop
    // buttons allow.
    updateLoopAdjustProperties();
    updateLoopControlStates();
}

void AudioPlaybackController::doSetPlaybackEndTime(double seconds) {
    if (!changeValue(m_playbackEndTime, seconds, QStringLiteral("playbackEndTime")))
        return;
    updateLoopAdjustProperties();
    updateLoopControlStates();
}

void AudioPlaybackController::doSetAudioMarkForLoopA(const MarkPtr& mark) {
    changeValue(m_audioMarkForLoopA, mark, QStringLiteral("audioMarkForLoopA"));
}

void AudioPlaybackController::doSetAudioMarkForLoopB(const MarkPtr& mark) {
    changeValue(m_audioMarkForLoopB, mark, QStringLiteral("audioMarkForLoopB"));
}

// ---- Loop type tables

namespace {

// The artwork drawn in any colour, then every pixel turned to the colour, keeping its coverage.
QImage tinted(QImage image, const QColor& color) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// Qt counts arc angles in sixteenths of a degree, counter-clockwise from the right. The ring
// starts at 30 degrees and runs for 300, which leaves a gap of 60 degrees on the right, with the
// arrow head at its upper end.
QImage loopArtwork(bool once) {
    QImage image(16, once ? 16 : 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::darkGray, 1.5));
    // A ring with an arrow head: the segment goes round; "once" adds a bar below for the single pass.
    painter.drawArc(QRectF(2, 2, 12, 8), 30 * 16, 300 * 16);
    painter.setBrush(Qt::darkGray);
    painter.drawPolygon(QPolygonF({QPointF(12, 0.5), QPointF(15.5, 3.5), QPointF(11, 5)}));
    if (once)
        painter.drawRect(QRectF(4, 13, 8, 1.5));
    // Drawing has to be finished before the image is handed on to be tinted.
    painter.end();
    return tinted(image, Qt::black);
}

} // namespace

void AudioPlaybackController::setupLoopImagesAndStrings() {
    const QString loopForever = platform::localizedString(QStringLiteral("Loop Forever"));
    const QString once = platform::localizedString(QStringLiteral("Loop Once"));
    const QString foreverTip =
        platform::localizedString(QStringLiteral("Loop Forever ToolTip"), {},
                                  QStringLiteral("The song segment between A and B is repeated without interruption."));
    const QString onceTip = platform::localizedString(
        QStringLiteral("Loop Once ToolTip"), {},
        QStringLiteral("The song segment between A and B is played once, then playback stops and the playhead "
                       "moves to A."));
    const QImage foreverImage = loopArtwork(false), onceImage = loopArtwork(true);
    // The tables are indexed by loop type. Type 0, which is unset, shows the same as type 1, loop
    // forever; type 2 is loop once.
    m_loopTypeStrings = {loopForever, loopForever, once};
    m_loopTypeToolTips = {foreverTip, foreverTip, onceTip};
    m_loopTypeImages = {foreverImage, foreverImage, onceImage};
}

namespace {

// A type outside 0 to 2 falls back to entry 0, so 7 is shown as loop forever.
int loopTableIndex(int type) {
    return type >= 0 && type <= 2 ? type : 0;
}

} // namespace

QString AudioPlaybackController::stringForLoopType(int type) const {
    // Before setupLoopImagesAndStrings has filled the tables, value() gives an empty string
    // instead of reading out of range.
    return m_loopTypeStrings.value(loopTableIndex(type));
}

QString AudioPlaybackController::toolTipForLoopType(int type) const {
    return m_loopTypeToolTips.value(loopTableIndex(type));
}

// The flag is ignored: a type has one image for both of its values.
QImage AudioPlaybackController::imageForLoopType(int type, bool) const {
    return m_loopTypeImages.value(loopTableIndex(type));
}

QImage AudioPlaybackController::pressedImageForLoopType(int, bool) const {
    return {};
}

// ---- Loop commands

void AudioPlaybackController::loopHalfLength() {
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController&, CVNMediaItemLocalData& s) {
        // Both ends are read from the record in its own context, so commands queued one after
        // another build on each other. A stays and B moves: 10 to 14 becomes 10 to 12. Short loops
        // are left alone, so the result is longer than 1 second.
        const double a = s.loopPositionATimeInterval(), length = s.loopPositionBTimeInterval() - a;
        if (length > 2.0)
            s.setLoopPositionBTimeInterval(a + length * 0.5);
    });
}

void AudioPlaybackController::loopDoubleLength() {
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // A stays and B moves out: 10 to 14 becomes 10 to 18. If that passes the maximum of B, the
        // loop is left as it is and not cut to fit.
        const double a = s.loopPositionATimeInterval(), b = a + 2 * (s.loopPositionBTimeInterval() - a);
        if (b <= c.m_loopPositionBMaximum)
            s.setLoopPositionBTimeInterval(b);
    });
}

void AudioPlaybackController::loopSetLength(double length) {
    inSongLater(weakSelf(), m_currentItemLocalData, [length](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // Here a length that does not fit is cut: with A at 10, a length of 8 and a maximum of 15,
        // B lands on 15.
        s.setLoopPositionBTimeInterval(std::min(s.loopPositionATimeInterval() + length, c.m_loopPositionBMaximum));
    });
}

// Moves the whole loop to a new A and keeps its length; the nudge and shift commands go through
// here. The callback tells the caller that A did not move. It runs in the song's context, and not
// at all without a song.
void AudioPlaybackController::loopSetPosition(double position, const std::function<void()>& reachedLimit) {
    inSongLater(weakSelf(), m_currentItemLocalData,
                [position, reachedLimit](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
                    // The length comes from the record and not from the mirrors, so it holds even
                    // if an earlier queued command has just changed the loop.
                    const double recordA = s.loopPositionATimeInterval();
                    const double length = s.loopPositionBTimeInterval() - recordA;
                    double a = std::max(position, c.m_loopPositionAMinimum);
                    double b = a + length;
                    // At the upper limit the loop is pushed back and not shortened: in a range of
                    // 0 to 60, a loop of 8 seconds sent to 55 would end at 63, so it becomes 52 to
                    // 60. With a length of 70, A would be -10 and is raised to 0.
                    if (b > c.m_loopPositionBMaximum) {
                        b = c.m_loopPositionBMaximum;
                        // A loop longer than the range shrinks to the range.
                        a = std::max(b - length, c.m_loopPositionAMinimum);
                    }
                    // A came out where it was, either stopped by a limit or asked for its present
                    // place. Nothing is written then.
                    if (a == recordA) {
                        if (reachedLimit)
                            reachedLimit();
                        return;
                    }
                    // Both ends are written in one call, so the loop does not pass through a state
                    // with only one of them moved.
                    s.setLoopA(a, b);
                });
}

void AudioPlaybackController::loopNudgeLeft() {
    loopSetPosition(m_loopPositionA - 0.0058);
}

void AudioPlaybackController::loopNudgeRight() {
    loopSetPosition(m_loopPositionA + 0.0058);
}

void AudioPlaybackController::shiftLoopLeft() {
    // Moves back by the loop's own length: 10 to 14 goes to 6 to 10. If A may not go below 8, it
    // becomes 8 to 12.
    loopSetPosition(m_loopPositionA - (m_loopPositionB - m_loopPositionA));
}

void AudioPlaybackController::shiftLoopRight() {
    // The old B becomes the new A, so 10 to 14 goes on as 14 to 18, within the limits of
    // loopSetPosition.
    loopSetPosition(m_loopPositionB);
}

void AudioPlaybackController::shiftLoop(double seconds, const std::function<void()>& reachedLimit) {
    loopSetPosition(m_loopPositionA + seconds, reachedLimit);
}

// The auto loop ties the loop ends to marks, so moving them by hand is off while it works. The
// same test guards the other mark commands below.
void AudioPlaybackController::moveLoopAToPreviousMark() {
    if (m_autoLoopEnabledAndThereAreMarks || !m_canMoveLoopAToPreviousMark)
        return;
    // The mark is looked up inside the block, because the times of marks are read in the song's
    // context.
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        s.setLoopPositionATimeInterval(c.previousMarkTimeFromPosition(c.m_loopPositionA));
    });
}

void AudioPlaybackController::moveLoopAToNextMark() {
    // The flag is true only when a mark lies between A and B, as worked out in
    // updateLoopAdjustProperties.
    if (m_autoLoopEnabledAndThereAreMarks || !m_canMoveLoopAToNextMark)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        s.setLoopPositionATimeInterval(c.nextMarkTimeFromPosition(c.m_loopPositionA));
    });
}

void AudioPlaybackController::moveLoopBToPreviousMark() {
    // This too needs a mark between A and B, so that there is a place inside the loop for B to go
    // back to.
    if (m_autoLoopEnabledAndThereAreMarks || !m_canMoveLoopBToPreviousMark)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        s.setLoopPositionBTimeInterval(c.previousMarkTimeFromPosition(c.m_loopPositionB));
    });
}

void AudioPlaybackController::moveLoopBToNextMark() {
    if (m_autoLoopEnabledAndThereAreMarks || !m_canMoveLoopBToNextMark)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        s.setLoopPositionBTimeInterval(c.nextMarkTimeFromPosition(c.m_loopPositionB));
    });
}

void AudioPlaybackController::shiftLoopToPreviousMark() {
    if (m_autoLoopEnabledAndThereAreMarks)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // The loop keeps its length: 20 to 24 with an earlier mark at 12 becomes 12 to 16. Without
        // an earlier mark the lookup gives back A, and the loop stays.
        const double a = s.loopPositionATimeInterval(), length = s.loopPositionBTimeInterval() - a;
        const double start = c.previousMarkTimeFromPosition(a);
        s.setLoopA(start, start + length);
    });
}

void AudioPlaybackController::shiftLoopToNextMark() {
    if (m_autoLoopEnabledAndThereAreMarks)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        const double start = c.nextMarkTimeFromPosition(c.m_loopPositionA);
        const double length = s.loopPositionBTimeInterval() - c.m_loopPositionA;
        // A loop that would run past the playback end is not shifted at all: with a length of 4, a
        // next mark at 57 and an end of 60, it would end at 61.
        if (start + length > doubleFrom(s.playbackEndTime()))
            return;
        s.setLoopA(start, start + length);
    });
}

// ---- Loop panel buttons

void AudioPlaybackController::loopAButtonAction() {
    // Only an end that the auto loop has attached to a mark is locked, and the user is told why.
    // If A has no mark it can still be set by hand.
    if (m_autoLoopEnabledAndThereAreMarks && m_audioMarkForLoopA) {
        autoLoopEnabledAlert();
        return;
    }
    // The time is taken at the press, so the delay until the block runs does not shift A.
    const double t = offsetTimeForMarkPlacement(mediaItemCurrentPosition());
    inSongLater(weakSelf(), m_currentItemLocalData, [t](AudioPlaybackController&, CVNMediaItemLocalData& s) {
        if (s.loopPositionATimeInterval() != t)
            s.setLoopPositionATimeInterval(t);
    });
}

void AudioPlaybackController::loopBButtonAction() {
    if (m_autoLoopEnabledAndThereAreMarks && m_audioMarkForLoopB) {
        autoLoopEnabledAlert();
        return;
    }
    const double t = offsetTimeForMarkPlacement(mediaItemCurrentPosition());
    inSongLater(weakSelf(), m_currentItemLocalData, [t](AudioPlaybackController&, CVNMediaItemLocalData& s) {
        if (s.loopPositionBTimeInterval() != t)
            s.setLoopPositionBTimeInterval(t);
    });
}

// Resets as much of the loop as the auto loop leaves free. If it holds neither end, or is off, the
// code runs on to the full reset at the bottom.
void AudioPlaybackController::loopXButtonAction() {
    if (m_autoLoopEnabledAndThereAreMarks) {
        const bool a = m_audioMarkForLoopA != nullptr, b = m_audioMarkForLoopB != nullptr;
        if (a && !b) {
            // Only B is free. It goes back to the playback end, or if it is there already nothing
            // is left to reset and the alert explains why.
            if (!samePosition(m_loopPositionB, m_playbackEndTime))
                loopBResetAction();
            else
                autoLoopEnabledAlert();
            return;
        }
        if (!a && b) {
            // The mirrored case: only A is free, and its place of rest is the playback start.
            if (!samePosition(m_loopPositionA, m_playbackStartTime))
                loopAResetAction();
            else
                autoLoopEnabledAlert();
            return;
        }
        if (a && b) {
            autoLoopEnabledAlert();
            return;
        }
    }
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // Detached first: the record moves an attached mark along with its loop end.
        c.setAudioMarkForLoopA(nullptr);
        c.setAudioMarkForLoopB(nullptr);
        // The loop then spans the whole playback range: with a start of 3 and an end of 180, A is
        // 3 and B is 180.
        s.setLoopA(doubleFrom(s.playbackStartTime()), doubleFrom(s.playbackEndTime()));
    });
}

void AudioPlaybackController::loopAResetAction() {
    // Returns without an alert; loopXButtonAction shows one itself where it is needed.
    if (m_autoLoopEnabledAndThereAreMarks && m_audioMarkForLoopA)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // The mark has to be let go before A moves, or it would be carried to the playback start.
        c.setAudioMarkForLoopA(nullptr);
        s.setLoopPositionATimeInterval(doubleFrom(s.playbackStartTime()));
    });
}

void AudioPlaybackController::loopBResetAction() {
    if (m_autoLoopEnabledAndThereAreMarks && m_audioMarkForLoopB)
        return;
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController& c, CVNMediaItemLocalData& s) {
        // As with A: detached first, so the mark keeps its time when B goes to the playback end.
        c.setAudioMarkForLoopB(nullptr);
        s.setLoopPositionBTimeInterval(doubleFrom(s.playbackEndTime()));
    });
}

void AudioPlaybackController::loopDelayButtonAction() {
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController&, CVNMediaItemLocalData& s) {
        const int type = s.loopDelayTypeAsEnum();
        // Goes round 0, 1, 2 and back to 0. A value outside that range also starts again at 0.
        s.setLoopDelayTypeAsEnum(type >= 0 && type < 2 ? type + 1 : 0);
    });
}

void AudioPlaybackController::selectNextLoopType() {
    inSongLater(weakSelf(), m_currentItemLocalData, [](AudioPlaybackController&, CVNMediaItemLocalData& s) {
        // After the first press the type alternates between 1 and 2. A value outside 0 to 2 is
        // written back unchanged.
        const int type = s.loopTypeAsEnum();
        // An unset type (0) becomes an explicit loop forever first.
        s.setLoopTypeAsEnum(type == 0 ? 1 : type == 1 ? 2 : type == 2 ? 1 : type);
    });
}

// ---- Adjacent marks and limits

double AudioPlaybackController::nextMarkTimeFromPosition(double position) const {
    // Takes the first mark clearly later than the position; the tolerance keeps a mark at the
    // position itself from being found again. With marks at 5, 12 and 20, position 12 gives 20,
    // and position 20 gives itself since nothing follows.
    for (const MarkPtr& mark : m_currentItemSortedAudioMarkArray)
        if (mark->timeAsInterval() > position + kSamePositionSeconds)
            return mark->timeAsInterval();
    return position;
}

double AudioPlaybackController::previousMarkTimeFromPosition(double position) const {
    const QList<MarkPtr> marks = m_currentItemSortedAudioMarkArray;
    if (marks.isEmpty())
        return position;
    // Finds the first mark at or after the position and steps back from it. With marks at 5, 12
    // and 20, position 12 gives 5 and position 15 gives 12. Position 5 has no mark before it and
    // gives itself.
    for (const MarkPtr& mark : marks) {
        if (mark->timeAsInterval() >= position - kSamePositionSeconds) {
            const MarkPtr previous = mark->previousAudioMark();
            return previous ? previous->timeAsInterval() : position;
        }
    }
    // No mark at or after the position was found, so the last one is the nearest before it:
    // position 30 gives 20.
    return marks.last()->timeAsInterval();
}

// Works out how far A and B may go and which loop commands are possible. It reads the four
// mirrors, the marks and the auto loop flag, so it has to run again after a change to one of them.
void AudioPlaybackController::updateLoopAdjustProperties() {
    const double a = m_loopPositionA, b = m_loopPositionB, start = m_playbackStartTime, end = m_playbackEndTime;
    // Each value starts at its outer bound and the marks only narrow it, in whatever order they
    // come. With a range of 0 to 60, a loop of 10 to 30 and marks at 4, 15, 25 and 40, before is
    // 4, firstInside 15, lastInside 25 and after 40.
    double before = start, lastInside = a, firstInside = b, after = end;
    const QList<MarkPtr> marks = m_currentItemSortedAudioMarkArray;
    const auto walk = [&] {
        for (const MarkPtr& mark : marks) {
            const double t = mark->timeAsInterval();
            if (t < a && t > before)
                before = t;
            if (t < b && t > lastInside)
                lastInside = t;
            if (t > a && t < firstInside)
                firstInside = t;
            if (t > b && t < after)
                after = t;
        }
    };
    // The times of marks are read in the song's context. The call waits, so the results are
    // complete before they are used below.
    if (const SongPtr song = m_currentItemLocalData)
        cvnPerformBlockAndWait(song, walk);
    else
        walk();
    const bool autoLoop = m_autoLoopEnabledAndThereAreMarks;
    // With the auto loop on, an end may go only as far as the neighbouring mark: 4 and 40 in the
    // example above, against 0 and 60 without it.
    changeValue(m_loopPositionAMinimum, autoLoop ? before : start, QStringLiteral("loopPositionAMinimum"));
    changeValue(m_loopPositionBMaximum, autoLoop ? after : end, QStringLiteral("loopPositionBMaximum"));
    changeValue(m_canHalveLoopSize, b - a >= 2.0, QStringLiteral("canHalveLoopSize"));
    // Uses the maximum set just above, so it has to come after it. A loop of 10 to 30 needs room
    // up to 50: possible with a maximum of 60, not with 40.
    changeValue(m_canDoubleLoopSize, m_loopPositionBMaximum >= b + (b - a), QStringLiteral("canDoubleLoopSize"));
    // Shifting needs at least 5 milliseconds of room on that side, so a loop resting on the edge
    // counts as unable to move.
    changeValue(m_canShiftLoopLeft, a - 0.005 >= start, QStringLiteral("canShiftLoopLeft"));
    changeValue(m_canShiftLoopRight, end >= b + 0.005, QStringLiteral("canShiftLoopRight"));
    // These flags go off with the auto loop, in line with the tests in the mark commands.
    changeValue(m_canMoveLoopAToPreviousMark, !autoLoop && a > before, QStringLiteral("canMoveLoopAToPreviousMark"));
    changeValue(m_canMoveLoopBToNextMark, !autoLoop && after > b, QStringLiteral("canMoveLoopBToNextMark"));
    changeValue(m_canMoveLoopAToNextMark, !autoLoop && b > firstInside, QStringLiteral("canMoveLoopAToNextMark"));
    changeValue(m_canMoveLoopBToPreviousMark, !autoLoop && lastInside > a,
                QStringLiteral("canMoveLoopBToPreviousMark"));
    changeValue(m_canShiftLoopToNextMark, !autoLoop && after > b, QStringLiteral("canShiftLoopToNextMark"));
    changeValue(m_canShiftLoopToPreviousMark, !autoLoop && a > before, QStringLiteral("canShiftLoopToPreviousMark"));
}

// Keeps a press from putting A behind B or B before A. With a loop of 10 to 20, a playhead at 25
// disables A, one at 5 disables B, and one at 15 leaves both on. The tests are negated, so a NaN
// leaves the buttons enabled.
void AudioPlaybackController::updateLoopControlStates() {
    const double p = mediaItemCurrentPosition();
    changeValue(m_loopAButtonEnabled, !(p > m_loopPositionB + kSamePositionSeconds),
                QStringLiteral("loopAButtonEnabled"));
    changeValue(m_loopBButtonEnabled, !(p < m_loopPositionA - kSamePositionSeconds),
                QStringLiteral("loopBButtonEnabled"));
}

// ---- Auto loop between marks

void AudioPlaybackController::setupAutoSetupLoopBetweenMarks() {
    // Goes past the public setter, which would return early if the stored value equals the present
    // one and leave the dependent state unset.
    doSetAutoSetupLoopBetweenMarks(defaults().boolForKey(kAPCAutoSetupLoopsBetweenMarksDefaultsKey));
}

void AudioPlaybackController::setAutoSetupLoopBetweenMarks(bool on) {
    if (on == m_autoSetupLoopBetweenMarks)
        return;
    doSetAutoSetupLoopBetweenMarks(on);
    defaults().setBool(on, kAPCAutoSetupLoopsBetweenMarksDefaultsKey);
    defaults().synchronize();
}

void AudioPlaybackController::doSetAutoSetupLoopBetweenMarks(bool on) {
    willChangeValueForKey(QStringLiteral("autoSetupLoopBetweenMarks"));
    m_autoSetupLoopBetweenMarks = on;
    // Has to follow the new setting and come before the refit, which reads the combined flag to
    // tell whether the loop follows marks.
    updateAutoLoopEnabled();
    if (on) {
        updateLoopControlPositionsForce(true);
    } else {
        // Only the marks are let go; A and B stay where the auto loop put them.
        setAudioMarkForLoopA(nullptr);
        setAudioMarkForLoopB(nullptr);
    }
    // The limits depend on the auto loop flag, so they are refreshed even if the loop has not
    // moved.
    updateLoopAdjustProperties();
    updateLoopControlStates();
    didChangeValueForKey(QStringLiteral("autoSetupLoopBetweenMarks"));
}

void AudioPlaybackController::updateAutoLoopEnabled() {
    // The setting alone is not enough: without marks the loop stays under manual control.
    const bool marks = !m_sortedAudioMarkArray.isEmpty();
    changeValue(m_autoLoopEnabledAndThereAreMarks, m_autoSetupLoopBetweenMarks && marks,
                QStringLiteral("autoLoopEnabledAndThereAreMarks"));
}

// Fits the loop to the marks around the playhead. Without force it acts only when the auto loop is
// on, no loop is playing, and the playhead has left the present loop.
void AudioPlaybackController::updateLoopControlPositionsForce(bool force) {
    // In player mode 3 the loop is left alone, even when forced.
    if (m_audioPlayer && m_audioPlayer->mode() == 3)
        return;
    const double p = mediaItemCurrentPosition();
    if (!force) {
        if (!m_autoLoopEnabledAndThereAreMarks)
            return;
        // A running loop is the engine's: it loops back instead.
        if (m_loopEnabled && m_audioPlayer && m_audioPlayer->isPlaying())
            return;
        // The playhead is still inside the loop. A place within the tolerance before B counts as
        // outside already, so the next segment is chosen on arrival at B.
        if (!(p < m_loopPositionA - kSamePositionSeconds) && p < m_loopPositionB - kSamePositionSeconds)
            return;
    }
    // Reached only when forced: the ends are let go and their times stay.
    if (!m_autoLoopEnabledAndThereAreMarks) {
        setAudioMarkForLoopA(nullptr);
        setAudioMarkForLoopB(nullptr);
        return;
    }
    const SongPtr song = m_currentItemLocalData;
    if (!song)
        return;
    const QList<MarkPtr> marks = m_currentItemSortedAudioMarkArray;
    const double end = m_playbackEndTime;
    // A mark past the playback end ends no loop: attached to B it would be moved onto the end with it.
    const auto endMarkOf = [end](const MarkPtr& mark) {
        return mark && mark->timeAsInterval() <= end + kSamePositionSeconds ? mark : nullptr;
    };
    cvnPerformBlockAndWait(song, [&] {
        // The candidate is the mark the loop starts at and endMark the one it ends at. lastBefore
        // is the last mark the playhead has reached, kept for the case that no segment encloses
        // it.
        MarkPtr candidate, endMark, lastBefore;
        for (const MarkPtr& mark : marks) {
            const double t = mark->timeAsInterval();
            // The marks are in order of time, so the rest lie ahead of the playhead too.
            if (t > p + kSamePositionSeconds)
                break;
            lastBefore = mark;
            if (mark->type() == CVNAudioMarkTypeLoop) {
                // A loop mark carries its own end. One that is already over cannot enclose the
                // playhead and is passed by.
                if (mark->loopTimeAsInterval() <= p + kSamePositionSeconds)
                    continue;
                // Loop marks starting together: the first in the sorted order stays.
                if (candidate && candidate->type() == CVNAudioMarkTypeLoop &&
                    samePosition(t, candidate->timeAsInterval()))
                    break;
                // A later start replaces an earlier one, so of nested loop marks the inner one is
                // taken.
                candidate = mark;
                endMark = mark;
            } else if (const MarkPtr next = mark->nextAudioMark();
                       next && next->timeAsInterval() > p + kSamePositionSeconds) {
                // A plain mark counts if its next mark is still ahead. With marks at 5, 12 and 20
                // and a playhead at 14, the mark at 5 is out because 12 has passed, and 12 is
                // taken with 20 as its end.
                candidate = mark;
                endMark = endMarkOf(next);
            }
        }
        if (!candidate && lastBefore) {
            // Nothing encloses the playhead, so the last mark reached is used. With plain marks at
            // 5 and 12, a playhead at 30 and an end of 60, the loop becomes 12 to 60.
            candidate = lastBefore;
            endMark = candidate->type() == CVNAudioMarkTypeLoop ? candidate : endMarkOf(candidate->nextAudioMark());
        } else if (!lastBefore) {
            // The playhead is before the first mark, so the loop runs from the playback start to
            // that mark: 0 to 5 with marks at 5 and 12 and a playhead at 2.
            endMark = marks.isEmpty() ? nullptr : endMarkOf(marks.first());
        }
        // Attached before the times change: the record moves an attached mark along with its loop end.
        setAudioMarkForLoopA(candidate);
        double a = 0, b = 0;
        if (candidate && candidate->type() == CVNAudioMarkTypeLoop) {
            // A loop mark holds both ends, so it is attached to A and B alike.
            setAudioMarkForLoopB(candidate);
            a = candidate->timeAsInterval();
            b = candidate->loopTimeAsInterval();
        } else {
            // A missing mark detaches that end, which then takes the bound of the playback range.
            setAudioMarkForLoopB(endMark);
            a = candidate ? candidate->timeAsInterval() : m_playbackStartTime;
            b = endMark ? endMark->timeAsInterval() : m_playbackEndTime;
        }
        const QVariant record = objectValue(song);
        notifyControllerWillChangeProperties(
            {{QStringLiteral("loopPositionA"), record}, {QStringLiteral("loopPositionB"), record}});
        song->setLoopA(a, b);
    });
}

void AudioPlaybackController::autoLoopEnabledAlert() {
    // The flag stays up until the alert is answered, so repeated presses do not stack alerts.
    if (m_showingAutoLoopAlert)
        return;
    changeValue(m_showingAutoLoopAlert, true, QStringLiteral("showingAutoLoopAlert"));
    // The controller's own presenter comes first, then the one from the store's options, and last
    // a plain default, so there is always one to call.
    std::shared_ptr<CVNStoreAlertPresenter> presenter = m_alertPresenter;
    if (!presenter)
        if (const auto store = cvnMediaController())
            presenter = store->options().alertPresenter;
    if (!presenter)
        presenter = std::make_shared<CVNStoreAlertPresenter>();
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    presenter->showAlert(
        platform::localizedString(QStringLiteral("Auto Loop Between Marks Enabled")),
        platform::localizedString(QStringLiteral("AutoLoop Enabled Alert"), {},
                                  QStringLiteral("Disable AutoLoop to manually adjust A or B.")),
        {platform::localizedString(QStringLiteral("Cancel")), platform::localizedString(QStringLiteral("Disable"))},
        [weak](int button) {
            const auto c = weak.lock();
            if (!c)
                return;
            // Lowered for either answer, so the alert can come up again after a cancel.
            c->changeValue(c->m_showingAutoLoopAlert, false, QStringLiteral("showingAutoLoopAlert"));
            // Buttons count from 0 in the order given above, so 1 is Disable. The setter also
            // saves the choice to the defaults.
            if (button == 1)
                c->setAutoSetupLoopBetweenMarks(false);
        });
}
