// The current song's import status: its audio is loaded as soon as it can play, the import or the analysis is
// started when due, an invalid file moves the queue on, and a moved file asks the user where it went, once per
// path. Every status written here comes back through the status observation, so the statuses chain.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNAudioFileAnalyzer.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/AudioImportController.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QFileInfo>
#include <cmath>
#include <utility>

using namespace playback_support;

// An importer given in the options wins over the shared one, so a controller can work with its
// own.
std::shared_ptr<AudioImportController> AudioPlaybackController::importController() const {
    return m_options.importController ? m_options.importController : AudioImportController::sharedAudioImportController();
}

// Without a song the player and the waveform are emptied at once. With one, the work goes to
// handleImportStatus in the song's context, and both flags travel with the block as they were at
// this call.
void AudioPlaybackController::mediaItemImportStatusChanged(bool becameCurrent, bool resetLastPlayedPosition) {
    if (!m_audioPlayer)
        return;
    const SongPtr song = m_currentItemLocalData;
    if (!song) {
        m_audioPlayer->replaceCurrentItemWithURL({}, {});
        clearWaveformData();
        return;
    }
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    // Queued behind the change that led here, on the record's context.
    cvnPerformBlock(song, [weak, weakSong, becameCurrent, resetLastPlayedPosition] {
        // Checked when the block runs and not when it is queued, since the controller may be torn
        // down or the record deleted in between.
        const auto c = weak.lock();
        const auto s = weakSong.lock();
        if (!c || !s || c->m_tornDown || !c->m_audioPlayer || s->isRecordDeleted())
            return;
        c->handleImportStatus(s, becameCurrent, resetLastPlayedPosition);
    });
}

// Works in two steps: the player is first brought in line with what the song can play, then the
// status decides what happens next. Each case does one step at most and leaves the rest to the
// status it writes.
void AudioPlaybackController::handleImportStatus(const SongPtr& s, bool becameCurrent, bool reset) {
    if (s->canPlay()) {
        const QUrl url = s->cachedAudioDataURLAsURL();
        // The same song passes here once for each status it goes through. Audio that is already
        // loaded is left alone, so its position is not reset along the way.
        if (url != m_audioPlayer->playerURL()) {
            const QUrl meta = CVNFileManager::sharedCVNFileManager().cachedDataURLFor(url, QStringLiteral("meta"));
            const int result = m_audioPlayer->replaceCurrentItemWithURL(url, meta);
            // Result 22 marks the file invalid and 2 marks the import failed. Any other result but
            // 0 changes neither the status nor the position.
            if (result == 22)
                s->setImportStatus(CVNImportStatusInvalidFile);
            else if (result == 2)
                s->setImportStatus(CVNImportStatusFailed);
            else if (result == 0) {
                // A reset asked for by the switch holds for the first load, also one after an import.
                const bool asked = s == m_currentItemLocalData && std::exchange(m_resetPositionWhenLoaded, false);
                // The pending reset is cleared as it is read, so it works for one load. If s is no
                // longer the current song, the flag is not read and stays set for the song it was
                // meant for.
                currentItemGetOrResetCurrentPosition(reset || asked);
            }
        }
    } else {
        m_audioPlayer->replaceCurrentItemWithURL({}, {});
        clearWaveformData();
    }
    // Read only now, because a load that went wrong above has just written a new status.
    const int status = s->importStatus();
    // Once the song leaves the failed state the remembered path is dropped, so a later failure of
    // the same path asks the user again.
    if (status != CVNImportStatusFailed)
        m_lastPromptedFailedImportPath.clear();
    switch (status) {
    case CVNImportStatusNotImported:
        // Without an asset there is nothing to import from. Audio already in the cache can still
        // be analyzed; with none there either, the file is invalid.
        if (!s->assetURLasURL().isEmpty()) {
            if (const auto importer = importController())
                importer->import(s, {});
        } else {
            s->setImportStatus(s->cachedAudioDataURLAsURL().isEmpty() ? CVNImportStatusInvalidFile
                                                                      : CVNImportStatusRedoAnalysis);
        }
        break;
    case CVNImportStatusInvalidFile:
        // Tried again once when it becomes current; while playing through a queue, skipped.
        if (becameCurrent)
            s->setImportStatus(CVNImportStatusNotImported);
        else if (m_isPlaying)
            nextItem();
        break;
    case CVNImportStatusFailed:
        // The file can be read again, for example after it was put back, so the import starts over
        // without asking.
        if (!readableURLFromAssetURL(s->assetURLasURL()).isEmpty()) {
            s->setImportStatus(CVNImportStatusNotImported);
            if (!becameCurrent && m_isPlaying)
                stop();
        } else {
            const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
            // Posted to the main queue, so the question comes after this block has gone on. It
            // concerns the song that is current by then, which need not be s.
            platform::DispatchQueue::main()->async([weak] {
                if (const auto c = weak.lock(); c && !c->m_tornDown)
                    c->promptUserToFindFileForMild(c->m_currentItemLocalData);
            });
            if (m_isPlaying)
                stop();
        }
        break;
    case CVNImportStatusNeedsAnalysis:
        // Both the finished analysis and a known duration are needed. With a duration of 0 the
        // analysis runs again even if its results exist.
        if (CVNMediaItemLocalData::analysisDidCompleteForAudioDataURL(s->cachedAudioDataURLAsURL()) &&
            m_mediaItemDuration != 0) {
            s->setImportStatus(CVNImportStatusReadyToPlay);
            cvnSaveContextAsync(s);
        } else {
            s->setImportStatus(CVNImportStatusRedoAnalysis);
        }
        break;
    case CVNImportStatusAnalyzing:
        loadWaveformDataForMild(s);
        break;
    case CVNImportStatusReadyToPlay: {
        waveformUpdateTimerStop();
        loadWaveformDataForMild(s);
        const double stored = s->playbackDurationAsInterval();
        const double duration = m_audioPlayer->duration();
        // The duration stored with the song wins over the player's: 180.0 in the player against
        // 180.02 stored becomes 180.02, while a difference of 0.00005 is left. The URL check keeps
        // the value off a player that holds other audio.
        if (std::fabs(duration - stored) > 0.0001 && m_audioPlayer->playerURL() == s->cachedAudioDataURLAsURL()) {
            CVNLog(QStringLiteral("Had to change audio player's duration from %1 to %2.")
                       .arg(duration, 0, 'f', 6)
                       .arg(stored, 0, 'f', 6));
            m_audioPlayer->setDuration(stored);
        }
        break;
    }
    case CVNImportStatusRedoAnalysis:
        CVNAudioFileAnalyzer::sharedFileAnalyzer().analyze(s, false);
        break;
    default:
        break;
    }
}

// Gives the file's URL with symbolic links resolved, or an empty URL if it is not local or cannot
// be read.
QUrl AudioPlaybackController::readableURLFromAssetURL(const QUrl& url) {
    if (url.isEmpty() || !url.isLocalFile())
        return {};
    // The canonical path is empty for a file that does not exist, so the path as given is kept for
    // the checks below.
    const QString resolved = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const QUrl u = QUrl::fromLocalFile(resolved.isEmpty() ? url.toLocalFile() : resolved);
    const auto readable = [&u] {
        const QFileInfo info(u.toLocalFile());
        return info.isFile() && info.isReadable();
    };
    if (readable())
        return u;
    // A file outside the container is reachable through a stored bookmark; the access is not left open.
    if (CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(u).isEmpty())
        return {};
    // The bookmark lookup may have made the file reachable, so it is tested a second time. The
    // result is u itself, not the URL the bookmark gave.
    return readable() ? u : QUrl();
}

void AudioPlaybackController::promptUserToFindFileForMild(const SongPtr& song) {
    if (!song)
        return;
    QUrl url;
    QString title, path;
    // The call waits, so the block can fill the locals by reference, and the prompt is then built
    // outside the song's context.
    cvnPerformBlockAndWait(song, [&] {
        url = song->assetURLasURL();
        path = url.isLocalFile() ? url.toLocalFile() : url.path();
        title = song->title().toString();
        // Such a URL names no file on disk, so the cached audio is looked for instead. The path
        // compared below still comes from the asset URL.
        if (url.scheme() == QStringLiteral("ipod-library"))
            url = song->cachedAudioDataURLAsURL();
    });
    // A cleared path is null, and Qt treats null and empty strings as equal. Without the second
    // test a song with an empty path would look as if it had been asked about.
    if (path == m_lastPromptedFailedImportPath && !m_lastPromptedFailedImportPath.isNull())
        return;
    // Remembered before the question is put, so a cancel counts as asked too.
    m_lastPromptedFailedImportPath = path;
    if (url.isEmpty() || !readableURLFromAssetURL(url).isEmpty())
        return;
    const QFileInfo where(url.toLocalFile());
    MovedFilePrompt prompt;
    prompt.directory = where.absolutePath();
    prompt.title = platform::localizedString(QStringLiteral("Vellora could not open %@")).replace(QStringLiteral("%@"), where.fileName());
    QString message = platform::localizedString(
        QStringLiteral("Vellora is unable to open the song file for %@\nIt was last found in the following "
                       "location:\n%@\n\nPlease tell Vellora where it can be found now, or cancel and put it back "
                       "where it used to be."));
    const qsizetype first = message.indexOf(QStringLiteral("%@"));
    if (first >= 0)
        message.replace(first, 2, title);
    // The search goes on behind the inserted title, so a "%@" inside a title is not taken for the
    // location. In the English text the first placeholder is at 44; a title of 4 characters moves
    // the search to 48.
    const qsizetype second = message.indexOf(QStringLiteral("%@"), first < 0 ? 0 : first + title.size());
    if (second >= 0)
        message.replace(second, 2, where.filePath());
    prompt.message = message;
    ++m_movedFilePromptCount;
    // Without an interface to ask (no handler installed) the answer is a cancel.
    const QUrl chosen = m_movedFilePromptHandler ? m_movedFilePromptHandler(prompt) : QUrl();
    if (chosen.isEmpty())
        return;
    CVNFileManager::sharedCVNFileManager().createBookmarkFromFileURL(chosen);
    const std::weak_ptr<CVNMediaItemLocalData> weak = song;
    cvnPerformBlock(song, [weak, chosen] {
        if (const auto s = weak.lock(); s && !s->isRecordDeleted()) {
            // The location goes first: NotImported starts an import from the asset URL, which must
            // already be the chosen one.
            s->setAssetURLasURL(chosen);
            s->setImportStatus(CVNImportStatusNotImported);
        }
    });
}
