// The current song's position: seeking, saving and restoring the last played position, jumps, and the repeat
// start point.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>

using namespace playback_support;

namespace {

const QString kLastPlayedPosition = QStringLiteral("lastPlayedPosition");

} // namespace

double AudioPlaybackController::mediaItemCurrentPosition() const {
    return m_audioPlayer ? m_audioPlayer->currentTime() : m_mediaItemCurrentPosition;
}

void AudioPlaybackController::setMediaItemCurrentPosition(double seconds) {
    if (m_audioPlayer)
        m_audioPlayer->setCurrentTime(seconds);
}

void AudioPlaybackController::setMediaItemCurrentPositionAndStopScrubbing(double seconds) {
    if (m_audioPlayer)
        m_audioPlayer->setCurrentTimeAndStopScrubbing(seconds);
}

void AudioPlaybackController::setMediaItemPrevStartPosition(double seconds) {
    // The player keeps the point (a running status reads it back); it has no observable key, so the mirror is
    // set here.
    if (m_audioPlayer && m_audioPlayer->previousStartTime() != seconds)
        m_audioPlayer->setPreviousStartTime(seconds);
    changeMediaItemPrevStartPosition(seconds);
}

void AudioPlaybackController::changeMediaItemPrevStartPosition(double seconds) {
    changeValue(m_mediaItemPrevStartPosition, seconds, QStringLiteral("mediaItemPrevStartPosition"));
}

void AudioPlaybackController::saveCurrentItemStateSaveLastPosition(bool save, bool resetPosition, bool saveContext) {
    const SongPtr song = m_currentItemLocalData;
    if (!song)
        return;
    const double position = resetPosition ? (m_repeatPlaybackStartPoint ? m_mediaItemPrevStartPosition : 0.0)
                                          : mediaItemCurrentPosition();
    const std::weak_ptr<CVNMediaItemLocalData> weak = song;
    cvnPerformBlock(song, [weak, save, saveContext, position] {
        const auto record = weak.lock();
        if (!record || record->isRecordDeleted() || record->isRecordFault())
            return;
        // The same place again (a song put back where it was saved, to the frame) leaves the record as it is, so a
        // start changes nothing the quit would save or back up.
        const QVariant saved = record->valueForKey(kLastPlayedPosition);
        const bool same = !isNilOrNull(saved) && std::fabs(saved.toDouble() - double(float(position))) < 0.001;
        if (save && !same)
            record->setValueForKey(double(float(position)), kLastPlayedPosition);
        if (saveContext)
            cvnSaveContextAsync(record);
    });
}

void AudioPlaybackController::currentItemGetOrResetCurrentPosition(bool reset) {
    const SongPtr song = m_currentItemLocalData;
    QVariant stored;
    bool resume = true;
    if (song)
        cvnPerformBlockAndWait(song, [&] { stored = song->valueForKey(kLastPlayedPosition); });
    if (const auto config = m_configData)
        cvnPerformBlockAndWait(config, [&] { resume = config->saveLastPlayedPositionAsBool(); });
    const float last = isNilOrNull(stored) ? 0.0f : stored.toFloat();
    // A song stopped within 5 s of its end starts from the beginning again.
    const bool fromStart = reset || !song || std::fabs(float(m_playbackEndTime) - last) < 5.0f || !resume;
    const double start = fromStart ? m_playbackStartTime : double(last);
    // The views show where the song starts at once (never a position before it); the next time notice counts as a
    // change whatever it says.
    if (m_mediaItemCurrentPosition != start) {
        willChangeValueForKey(QStringLiteral("mediaItemCurrentPosition"));
        m_mediaItemCurrentPosition = start;
        didChangeValueForKey(QStringLiteral("mediaItemCurrentPosition"));
    }
    m_mediaItemCurrentPositionStale = true;
    setMediaItemPrevStartPosition(start);
    setMediaItemCurrentPositionAndStopScrubbing(start);
    if (song && (isNilOrNull(stored) || fromStart)) {
        const std::weak_ptr<CVNMediaItemLocalData> weak = song;
        cvnPerformBlock(song, [weak, start] {
            if (const auto record = weak.lock(); record && !record->isRecordDeleted())
                record->setValueForKey(double(float(start)), kLastPlayedPosition);
        });
    }
    if (m_engine)
        m_engine->updateIfNotPlaying();
}

// ---- Jumps

void AudioPlaybackController::doJumpForwardEnableTranscribe(bool transcribe) {
    const double position = mediaItemCurrentPosition();
    if (m_repeatPlaybackStartPoint && transcribe) {
        setMediaItemPrevStartPosition(position);
        if (m_audioPlayer && !isRunning(m_audioPlayer->status()))
            play();
        return;
    }
    setMediaItemCurrentPositionAndStopScrubbing(std::min(position + m_jumpForwardSeconds, m_playbackEndTime));
}

void AudioPlaybackController::doJumpBackwardEnableTranscribe(bool transcribe) {
    const double target = m_repeatPlaybackStartPoint && transcribe ? m_mediaItemPrevStartPosition
                                                                   : mediaItemCurrentPosition() - m_jumpBackwardSeconds;
    setMediaItemCurrentPositionAndStopScrubbing(std::max(target, m_playbackStartTime));
}

void AudioPlaybackController::jumpForward() {
    doJumpForwardEnableTranscribe(false);
}
void AudioPlaybackController::jumpBackward() {
    doJumpBackwardEnableTranscribe(false);
}
void AudioPlaybackController::jumpForwardOrMoveAndPlay() {
    doJumpForwardEnableTranscribe(true);
}
void AudioPlaybackController::jumpBackwardOrPlayAtPoint() {
    doJumpBackwardEnableTranscribe(true);
}
void AudioPlaybackController::transcribeMoveAndPlay() {
    if (m_repeatPlaybackStartPoint)
        doJumpForwardEnableTranscribe(true);
}
void AudioPlaybackController::transcribePlayAtPoint() {
    if (m_repeatPlaybackStartPoint)
        doJumpBackwardEnableTranscribe(true);
}

// ---- The repeat start point switch, kept in the configuration record

void AudioPlaybackController::setRepeatPlaybackStartPoint(bool on) {
    if (const auto config = m_configData)
        cvnPerformBlockAndWait(config, [&] { config->setValueForKey(on, QStringLiteral("repeatPlaybackStartPointAsNumber")); });
}

void AudioPlaybackController::doSetRepeatPlaybackStartPoint(bool on) {
    if (on == m_repeatPlaybackStartPoint)
        return;
    willChangeValueForKey(QStringLiteral("repeatPlaybackStartPoint"));
    m_repeatPlaybackStartPoint = on;
    if (on && m_audioPlayer)
        changeMediaItemPrevStartPosition(isRunning(m_audioPlayer->status()) ? m_audioPlayer->previousStartTime()
                                                                           : m_audioPlayer->currentTime());
    didChangeValueForKey(QStringLiteral("repeatPlaybackStartPoint"));
    setupPlayButtonState();
}
