// The current song's waveform peaks: read from its cache file on a background queue, and read again at short
// intervals while the analyzer is still writing it.
//
// The file is read whole (about 70 KB), never mapped: the analyzer replaces it while the song is analysed.

#include "playback/AudioPlaybackController.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>

using namespace playback_support;

// The loaded and loading marks and the timer are handled on the main thread, so they need no lock.
// A song already loaded or being loaded is not started again, while a null song passes the test
// and ends in clearing the data.
void AudioPlaybackController::loadWaveformDataForMild(const SongPtr& song) {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    onMain([weak, weakSong] {
        const auto c = weak.lock();
        const auto s = weakSong.lock();
        if (!c || c->m_tornDown)
            return;
        if (s && (s == c->m_waveFormDataLoadedForMild.lock() || s == c->m_waveFormDataLoadingForMild.lock()))
            return;
        c->m_waveFormDataLoadedForMild.reset();
        // Stopping the timer also clears the loading mark, so the new song must be marked after
        // this call.
        c->waveformUpdateTimerStop();
        c->m_waveFormDataLoadingForMild = s;
        c->dispatchLoadWaveformDataForMild(s);
    });
}

void AudioPlaybackController::dispatchLoadWaveformDataForMild(const SongPtr& song) {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    ++m_waveformReadings;
    // The song is held strongly until the reading is done, the controller only weakly.
    platform::DispatchQueue::global()->async([weak, song] {
        if (const auto c = weak.lock())
            c->doLoadWaveformDataForMild(song);
    });
}

// Runs on the background queue: takes what it needs from the song, reads the file, and hands the
// result to the main queue, where the members are changed.
void AudioPlaybackController::doLoadWaveformDataForMild(const SongPtr& song) {
    if (!song) {
        clearWaveformData();
        return;
    }
    int status = 0;
    QString path;
    // Status and path are copied out in one visit to the song's context, so they belong together
    // and the file is read without holding up that context.
    cvnPerformBlockAndWait(song, [&] {
        status = song->importStatus();
        path = song->cachedAudioDataURLAsPath();
    });
    // Any status but ready to play asks for another reading, even one where the file is not opened
    // at all.
    const bool poll = status != CVNImportStatusReadyToPlay;
    QByteArray data;
    bool haveData = false;
    if (!path.isEmpty() && QFileInfo::exists(path) &&
        (status == CVNImportStatusAnalyzing || status == CVNImportStatusReadyToPlay)) {
        const QUrl audio = QUrl::fromLocalFile(path);
        auto& files = CVNFileManager::sharedCVNFileManager();
        files.findCachedDataFor(audio, QStringLiteral("waveformdata"));
        QFile file(files.cachedDataURLFor(audio, QStringLiteral("waveformdata")).toLocalFile());
        if (file.open(QIODevice::ReadOnly)) {
            data = file.readAll();
            // Kept apart from the bytes, so an empty file read without error still counts as data,
            // while a failed read publishes nil.
            haveData = file.error() == QFileDevice::NoError;
        }
    }
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    platform::DispatchQueue::main()->async([weak, weakSong, data, haveData, poll] {
        const auto c = weak.lock();
        const auto s = weakSong.lock();
        // A reading for a song no longer being loaded publishes nothing.
        if (!c || c->m_tornDown || !s || s != c->m_waveFormDataLoadingForMild.lock())
            return;
        c->setCurrentItemWaveFormData(haveData ? QVariant(data) : QVariant());
        if (poll) {
            // Waits a second when there is already something to show, and a quarter of a second
            // while there is nothing yet.
            c->waveformUpdateTimerStartWithMild(s, haveData ? 1.0 : 0.25);
        } else {
            c->m_waveFormDataLoadingForMild.reset();
            c->m_waveFormDataLoadedForMild = s;
        }
    });
}

void AudioPlaybackController::setCurrentItemWaveFormData(const QVariant& data) {
    // Nil to nil is not a change.
    if (!data.isValid() && !m_currentItemWaveFormData.isValid())
        return;
    assignValue(m_currentItemWaveFormData, data, QStringLiteral("currentItemWaveFormData"));
}

// Only one timer runs at a time: a request made while one is pending is dropped, and its timeout
// with it.
void AudioPlaybackController::waveformUpdateTimerStartWithMild(const SongPtr& song, double timeout) {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    onMain([weak, weakSong, timeout] {
        const auto c = weak.lock();
        if (!c || c->m_tornDown || c->m_waveFormDataTimer)
            return;
        c->m_waveFormDataTimer = appkit::RunLoopClock::main().schedule(timeout, [weak, weakSong] {
            if (const auto controller = weak.lock())
                controller->waveformUpdateTimerExpired(weakSong);
        });
    });
}

void AudioPlaybackController::waveformUpdateTimerExpired(const std::weak_ptr<CVNMediaItemLocalData>& song) {
    // The timer is let go first; otherwise the next reading could not start a new one.
    m_waveFormDataTimer.reset();
    const auto s = song.lock();
    // Polling ends here if the song is gone or another one is being loaded.
    if (s && s == m_waveFormDataLoadingForMild.lock())
        dispatchLoadWaveformDataForMild(s);
}

void AudioPlaybackController::waveformUpdateTimerStop() {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak] {
        const auto c = weak.lock();
        if (!c)
            return;
        if (c->m_waveFormDataTimer)
            c->m_waveFormDataTimer->invalidate();
        c->m_waveFormDataTimer.reset();
        // Without this mark, a reading still under way finds its song no longer wanted and
        // publishes nothing.
        c->m_waveFormDataLoadingForMild.reset();
    });
}

void AudioPlaybackController::clearWaveformData() {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak] {
        const auto c = weak.lock();
        if (!c)
            return;
        c->waveformUpdateTimerStop();
        // With the loaded mark gone, the same song can be loaded again later.
        c->m_waveFormDataLoadedForMild.reset();
        c->setCurrentItemWaveFormData({});
    });
}
