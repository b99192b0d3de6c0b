// The now-playing description of the current song and its hand-over to the now-playing centre.

#include "playback/AudioPlaybackController.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaItem.h"
#include "media-library/CVNIMediaItemArtwork.h"
#include "media-library/CVNINowPlayingInfoCenter.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModelTypes.h"
#include "platform/foundation/Timer.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"

#include <QImage>

using namespace playback_support;

namespace {

// Builds a description of the current song and hands it to the now-playing centre. The setup step
// fills in what stays the same for a song, such as title and artwork, and publishes nothing. Each
// publish then adds rate, position, queue and duration on the main thread and sends the whole map.
// A one-shot timer spaces out updates during tempo changes, and every publish cancels a pending
// one.
constexpr auto kNowPlayingInfoTimerInterval = std::chrono::milliseconds(1000);

// A missing value leaves its key out of the map, so the centre is not given an empty entry.
void insertIfPresent(QVariantMap& info, const QString& key, const QVariant& value) {
    if (!isNilOrNull(value))
        info.insert(key, value);
}

// Gives null if the image resource cannot be loaded; the description then goes out without
// artwork.
std::shared_ptr<CVNIMediaItemArtwork> noArtArtwork() {
    const QImage image(QStringLiteral(":/nowPlayingInfoNoArt.jpg"));
    return image.isNull() ? nullptr : std::make_shared<CVNIMediaItemArtwork>(image);
}

} // namespace

// Setting a null centre brings back the default one.
std::shared_ptr<CVNINowPlayingInfoCenter> AudioPlaybackController::nowPlayingInfoCenter() const {
    return m_nowPlayingInfoCenter ? m_nowPlayingInfoCenter : CVNINowPlayingInfoCenter::defaultCenter();
}

void AudioPlaybackController::setNowPlayingInfoCenter(const std::shared_ptr<CVNINowPlayingInfoCenter>& center) {
    m_nowPlayingInfoCenter = center;
}

void AudioPlaybackController::setupCurrentItemNowPlayingInfo() {
    // Cleared first, so no field of the previous song survives when the new one lacks it.
    m_currentItemNowPlayingInfo.clear();
    const SongPtr song = m_currentItemLocalData;
    if (!song)
        return;
    // Stays unset for songs of other kinds and so also tells whether the music library is worth
    // asking.
    QVariant libraryPid;
    // The record's fields are copied here and the block is left before the library lock is taken,
    // so the two are not held together.
    cvnPerformBlockAndWait(song, [&] {
        if (song->mildTypeAsEnum() == CVNMildTypeMusicLibrary) {
            libraryPid = song->persistentID();
            m_currentItemNowPlayingInfo.insert(CVNIMediaItemPropertyPersistentID, libraryPid);
        }
        insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyTitle, song->title());
        insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyArtist, song->artist());
        insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyAlbumTitle, song->albumTitle());
    });
    std::shared_ptr<CVNIMediaItemArtwork> artwork;
    const auto store = cvnMediaController();
    if (!isNilOrNull(libraryPid) && store && store->options().musicLibrary) {
        // Music-library objects are touched only under the store's media-library lock.
        std::lock_guard lock(store->mpMediaLibraryLock());
        if (const auto item = store->options().musicLibrary->mpMediaItemFromPersistentID(libraryPid)) {
            if (const auto art = cvnArtworkAsArtwork(*item)) {
                // The picture is drawn at its full size while the lock is held and wrapped in a
                // new artwork, so the library's own object is not used after the lock is released.
                const QImage image = art->imageWithSize(art->bounds().size());
                if (!image.isNull())
                    artwork = std::make_shared<CVNIMediaItemArtwork>(image);
            }
            insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyAlbumTrackNumber,
                            cvnTrackNumberAsNumber(*item));
            insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyAlbumTrackCount,
                            cvnTrackCountAsNumber(*item));
            insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyComposer,
                            textValue(cvnComposerAsString(*item)));
            insertIfPresent(m_currentItemNowPlayingInfo, CVNIMediaItemPropertyGenre,
                            item->valueForProperty(CVNIMediaItemPropertyGenre));
        }
    }
    cvnPerformBlockAndWait(song, [&] {
        // Gives songs from outside the library their ID, and replaces a library ID that changed
        // while the library was being read.
        if (isNilOrNull(libraryPid) || libraryPid != song->persistentID())
            m_currentItemNowPlayingInfo.insert(CVNIMediaItemPropertyPersistentID, song->persistentID());
    });
    if (!artwork)
        artwork = noArtArtwork();
    if (!artwork)
        return;
    m_currentItemNowPlayingInfo.insert(CVNIMediaItemPropertyArtwork, QVariant::fromValue(platform::ObjectPtr(artwork)));
}

void AudioPlaybackController::updateCurrentItemNowPlayingInfoIsPlaying(bool playing) {
    // The tempo change is a percentage: 0 gives a rate of 1.0, -25 gives 0.75 and 50 gives 1.5. A
    // rate of 0 means paused.
    const float rate = playing ? (m_tempoChange + 100.0f) / 100.0f : 0.0f;
    const std::weak_ptr<CVNMediaItemLocalData> song = m_currentItemLocalData;
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak, song, rate] {
        if (auto c = weak.lock())
            c->publishNowPlayingInfo(song, rate);
    });
}

void AudioPlaybackController::publishNowPlayingInfo(const std::weak_ptr<CVNMediaItemLocalData>& weakSong, float rate) {
    // This publish carries the latest values, so a pending refresh is no longer needed.
    nowPlayingInfoTimerClear();
    const auto center = nowPlayingInfoCenter();
    const SongPtr song = weakSong.lock();
    // Without a usable song the centre is emptied, but only if it still shows something.
    if (!song || song->isRecordDeleted()) {
        if (center && !center->nowPlayingInfo().isEmpty())
            center->setNowPlayingInfo({});
        return;
    }
    qsizetype queueCount = 0;
    {
        // The lock covers only the count; it is released before the centre is called.
        std::lock_guard lock(m_playbackItemsLock);
        queueCount = m_playbackItemsPersistentIDs.size();
    }
    // These entries overwrite those of the last publish, while the song's fixed entries stay in
    // the map.
    m_currentItemNowPlayingInfo.insert(CVNINowPlayingInfoPropertyPlaybackRate, rate);
    m_currentItemNowPlayingInfo.insert(CVNINowPlayingInfoPropertyElapsedPlaybackTime, float(m_mediaItemCurrentPosition));
    m_currentItemNowPlayingInfo.insert(CVNINowPlayingInfoPropertyPlaybackQueueCount, qulonglong(queueCount));
    m_currentItemNowPlayingInfo.insert(CVNINowPlayingInfoPropertyPlaybackQueueIndex, qulonglong(m_currentItemIndex));
    m_currentItemNowPlayingInfo.insert(CVNIMediaItemPropertyPlaybackDuration, float(m_mediaItemDuration));
    if (center)
        center->setNowPlayingInfo(m_currentItemNowPlayingInfo);
}

// Limits updates while the tempo is being dragged. Changes at 0, 0.3 and 0.8 seconds publish at 0
// and again at about 1 second, when the timer reads the tempo reached by then.
void AudioPlaybackController::updateCurrentItemNowPlayingInfoForTempoChange() {
    if (m_nowPlayingInfoTimer)
        return;
    updateCurrentItemNowPlayingInfoIsPlaying(true);
    // Started after the publish, which would otherwise cancel the new timer.
    nowPlayingInfoTimerStartUserUpdated(false, true);
}

void AudioPlaybackController::nowPlayingInfoTimerStartUserUpdated(bool /*userUpdated*/, bool isPlaying) {
    if (m_nowPlayingInfoTimer)
        return;
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    m_nowPlayingInfoTimer = platform::Timer::schedule(
        platform::DispatchQueue::main(), kNowPlayingInfoTimerInterval, false, [weak, isPlaying](platform::Timer& timer) {
            const auto c = weak.lock();
            // A timer that was cleared or replaced may still fire; only the one held in the field
            // may publish.
            if (!c || c->m_nowPlayingInfoTimer.get() != &timer)
                return;
            // Emptied before publishing, so the clear at the start of that publish does not
            // invalidate the timer now firing.
            c->m_nowPlayingInfoTimer.reset();
            c->updateCurrentItemNowPlayingInfoIsPlaying(isPlaying);
        });
}

void AudioPlaybackController::nowPlayingInfoTimerClear() {
    if (const auto timer = std::exchange(m_nowPlayingInfoTimer, nullptr))
        timer->invalidate();
}
