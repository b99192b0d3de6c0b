#include "store/AudioImportController.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/audio/FFmpegInput.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "store/AudioImportTracker.h"
#include "store/CVNLyricsFile.h"
#include "store/CVNMediaAsset.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "store/TSLibraryImport.h"
#include "utilities/CVNDispatchManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNTypeIdentifiers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>
#include <utility>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

std::mutex g_sharedLock;
AudioImportController::Ptr g_shared;

// Seconds of audio in the file; 0 when it cannot be told. A length the header counts (samples or frames) is
// exact and needs no further reading; otherwise the container's duration serves when it is exact, and an
// estimate from the bit rate (a VBR MP3 without a Xing header: 58 s for 20 s) gives way to the reader's own
// length, counted from the packets.
double durationOfFile(const QString& path) {
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (platform::ffmpeg::openInput(&format, path) < 0)
        return 0;
    double seconds = 0;
    bool estimated = false;
    if (const int audio = CVNMediaAsset::decodableAudioStream(format);
        audio >= 0 && format->streams[audio]->duration > 0) {
        seconds = format->streams[audio]->duration * av_q2d(format->streams[audio]->time_base);
    } else if (platform::ffmpeg::avformat_find_stream_info(format, nullptr) >= 0) {
        const int audio = platform::ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audio >= 0 && format->streams[audio]->duration > 0)
            seconds = format->streams[audio]->duration * av_q2d(format->streams[audio]->time_base);
        else if (format->duration > 0)
            seconds = double(format->duration) / AV_TIME_BASE;
        estimated = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    }
    platform::ffmpeg::avformat_close_input(&format);
    if (estimated || seconds <= 0) {
        platform::OSStatus status = 0;
        int64_t frames = 0;
        if (const auto reader = platform::ExtAudioFile::openURL(path, &status);
            reader && status == 0 && reader->fileLengthFrames(&frames) == 0 && frames > 0 &&
            reader->fileDataFormat().mSampleRate > 0)
            seconds = double(frames) / reader->fileDataFormat().mSampleRate;
    }
    return seconds;
}

// The text files of a folder by their name without extension, lower-cased: the first in name order of each.
// Listed once while the folder stays as it was (its modification time), not once for every song of the folder
// that is imported: a folder of a thousand songs is otherwise read a thousand times. A listing made within a
// second of the folder's last change is not kept: a change in the same tick of the clock would not show.
class SideFileFolders {
public:
    QString textFileFor(const QString& folder, const QString& stem) {
        const QDateTime modified = QFileInfo(folder).lastModified();
        std::lock_guard guard(m_lock);
        auto it = m_folders.find(folder);
        if (it == m_folders.end() || it->modified != modified || !it->settled) {
            Listing listing{modified, modified.isValid() && modified.msecsTo(QDateTime::currentDateTime()) > 1000, {}};
            const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& entry : entries)
                if (const QString key = entry.completeBaseName().toLower();
                    !listing.textByStem.contains(key) &&
                    CVNTypeIdentifiers::typeConformsTo(CVNTypeIdentifiers::typeForExtension(entry.suffix()),
                                                       CVNTypeIdentifiers::kText))
                    listing.textByStem.insert(key, entry.filePath());
            if (m_folders.size() >= kFolders)
                m_folders.clear();
            it = m_folders.insert(folder, std::move(listing));
        }
        return it->textByStem.value(stem);
    }

private:
    static constexpr qsizetype kFolders = 16;
    struct Listing {
        QDateTime modified;
        bool settled = false;
        QHash<QString, QString> textByStem;
    };
    std::mutex m_lock;
    QHash<QString, Listing> m_folders;
};

// The text file beside the source whose name without its extension is the source's (ignoring case).
QString sideLyricsFile(const QUrl& asset) {
    if (!asset.isLocalFile())
        return {};
    static SideFileFolders folders;
    const QFileInfo source(asset.toLocalFile());
    return folders.textFileFor(source.path(), source.completeBaseName().toLower());
}

} // namespace

const platform::ClassInfo& AudioImportController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("AudioImportController"),
                                          &platform::Object::staticClassInfo());
    return info;
}

AudioImportController::Ptr AudioImportController::sharedAudioImportController() {
    std::lock_guard guard(g_sharedLock);
    if (!g_shared) {
        auto& dispatch = CVNDispatchManager::sharedCVNDispatchManager();
        auto queue = dispatch.queueForKey(QStringLiteral("import"));
        if (!queue)
            queue = dispatch.newQueueForKey(QStringLiteral("import"));
        g_shared = create(CVNMediaController::sharedCVNMediaController(), queue);
    }
    return g_shared;
}

void AudioImportController::setSharedAudioImportController(Ptr controller) {
    std::lock_guard guard(g_sharedLock);
    g_shared = std::move(controller);
}

void AudioImportController::installAnalysisItemFactory(const Ptr& controller) {
    if (!controller) {
        CVNAudioAnalysisItem::setFactory({});
        return;
    }
    std::weak_ptr<AudioImportController> weak = controller;
    CVNAudioAnalysisItem::setFactory([weak](const SongPtr& song) -> CVNAudioAnalysisItem::Ptr {
        auto me = weak.lock();
        if (!me || !song)
            return nullptr;
        return AudioImportTracker::importTrackerForMild(song, me->cvnMediaController(), me->importQueue());
    });
}

AudioImportController::Ptr AudioImportController::create(const std::shared_ptr<CVNMediaController>& store,
                                                         const std::shared_ptr<platform::DispatchQueue>& queue) {
    Ptr controller(new AudioImportController);
    controller->m_store = store;
    controller->m_importQueue = queue ? queue : platform::DispatchQueue::createSerial(QStringLiteral("import"));
    return controller;
}

AudioImportController::~AudioImportController() = default;

int AudioImportController::statusForImportError(const QString& domain, qint64 code) {
    static const qint64 invalid[] = {-11848, -11838, -11836, -11835, -11833, -11831, -11829, -11828, -11822};
    if (domain == kCVNAVFoundationErrorDomain)
        for (qint64 c : invalid)
            if (c == code)
                return CVNImportStatusInvalidFile;
    return CVNImportStatusFailed;
}

bool AudioImportController::isTrackedLocked(const AudioImportTracker& probe) const {
    for (const auto& tracker : m_trackedMild)
        if (tracker->isEqual(probe))
            return true;
    return false;
}

bool AudioImportController::isItemImporting(const SongPtr& song) {
    if (!song)
        return false;
    const auto probe = AudioImportTracker::importTrackerSearchingForMild(song);
    std::lock_guard guard(m_trackedMildLock);
    return isTrackedLocked(*probe);
}

qsizetype AudioImportController::numberOfTrackedJobs() {
    std::lock_guard guard(m_trackedMildLock);
    return qsizetype(m_trackedMild.size());
}

bool AudioImportController::import(const SongPtr& song, const QString& fileName) {
    if (!song)
        return false;
    if (isItemImporting(song))
        return false;
    // Building the tracker reads the record on its context's queue (the main queue for the main context), so it
    // happens outside the tracked-set lock: a caller on that queue must never wait for the lock meanwhile.
    const TrackerPtr tracker = AudioImportTracker::importTrackerForMild(song, fileName, m_store.lock(), m_importQueue);
    if (!tracker) {
        CVNLogWarning(QStringLiteral("Could not allocate a tracker!"));
        return false;
    }
    if (tracker->importStatus() != CVNImportStatusNotImported)
        return false;
    {
        // The test and the insertion under one hold, so two callers cannot both accept one song.
        std::lock_guard guard(m_trackedMildLock);
        if (isTrackedLocked(*tracker))
            return false;
        m_trackedMild.push_back(tracker);
    }
    std::weak_ptr<AudioImportController> weak = self();
    m_importQueue->async([weak, tracker] {
        if (auto me = weak.lock())
            me->doImportForImportTracker(tracker);
    });
    return true;
}

void AudioImportController::whenCopied(const SongPtr& song, std::function<void()> block) {
    if (!song || !block)
        return;
    std::lock_guard guard(m_trackedMildLock);
    m_whenCopied.emplace_back(song, std::move(block));
}

std::vector<std::function<void()>> AudioImportController::takeWhenCopied(const SongPtr& song) {
    std::vector<std::function<void()>> blocks;
    std::lock_guard guard(m_trackedMildLock);
    std::erase_if(m_whenCopied, [&](auto& entry) {
        auto s = entry.first.lock();
        if (s && s != song)
            return false;
        if (s)
            blocks.push_back(std::move(entry.second));
        return true; // this song's, or one that has gone
    });
    return blocks;
}

void AudioImportController::untrack(const TrackerPtr& tracker) {
    platform::ManagedObjectContextPtr due;
    {
        std::lock_guard guard(m_trackedMildLock);
        std::erase_if(m_trackedMild, [&](const TrackerPtr& t) { return t == tracker || t->isEqual(*tracker); });
        due = takeDueContextLocked(m_trackedMild.empty());
    }
    if (due)
        cvnSaveContextAsync(due);
}

platform::ManagedObjectContextPtr AudioImportController::takeDueContextLocked(bool runEnded) {
    if (m_unsavedJobs == 0 || (!runEnded && m_unsavedJobs < kJobsPerSave))
        return nullptr;
    m_unsavedJobs = 0;
    return std::exchange(m_unsavedContext, {}).lock();
}

void AudioImportController::saveWhenDue(const platform::ManagedObjectContextPtr& context) {
    platform::ManagedObjectContextPtr other, due;
    {
        std::lock_guard guard(m_trackedMildLock);
        if (const auto pending = m_unsavedContext.lock(); pending && pending != context)
            other = takeDueContextLocked(true); // a batch of another context is not left behind
        m_unsavedContext = context;
        ++m_unsavedJobs;
        due = takeDueContextLocked(false);
    }
    if (other)
        cvnSaveContextAsync(other);
    if (due)
        cvnSaveContextAsync(due);
}

void AudioImportController::doImportForImportTracker(const TrackerPtr& tracker) {
    if (tracker->importStatus() != CVNImportStatusNotImported) {
        // Someone else moved the song on; the job ends here and leaves the tracked set like every other.
        takeWhenCopied(tracker->mild());
        untrack(tracker);
        return;
    }
    tracker->setImportStatus(CVNImportStatusCopyingFile);
    auto importer = tracker->importer();
    if (!importer) {
        CVNLogWarning(QStringLiteral("Failed to allocate importer!"));
        if (tracker->importStatus() == CVNImportStatusCopyingFile)
            tracker->setImportStatus(CVNImportStatusFailed);
        untrack(tracker);
        return;
    }
    std::weak_ptr<AudioImportController> weak = self();
    std::weak_ptr<AudioImportTracker> weakTracker = tracker;
    importer->importAsset(
        tracker->assetURL(), tracker->outputURL(),
        [weak, tracker](const std::shared_ptr<TSLibraryImport>& done) {
            if (auto me = weak.lock())
                me->importCompleted(tracker, done);
        },
        [weakTracker](const std::shared_ptr<TSLibraryImport>& running) {
            if (auto t = weakTracker.lock(); t && t->importStatus() == CVNImportStatusCopyingFile)
                t->setImportProgress(running->progress());
        });
    testDeleteDuringImportForImportTracker(tracker);
}

void AudioImportController::importCompleted(const TrackerPtr& tracker,
                                            const std::shared_ptr<TSLibraryImport>& importer) {
    const auto song = tracker->mild();
    const bool deleted = !song || song->isDeleted() || !song->managedObjectContext();
    if (deleted || tracker->importStatus() != CVNImportStatusCopyingFile) {
        tracker->deleteOutputFile();
    } else if (!importer->importError() && !importer->outputURL().isEmpty() &&
               importer->status() == TSLibraryImport::StatusCompleted) {
        const QUrl output = importer->outputURL();
        const qint64 size = QFileInfo(output.toLocalFile()).size();
        bool wantsReload = false;
        platform::ManagedObjectContextPtr context;
        cvnPerformBlockAndWait(song, [&] {
            if (song->isDeleted() || tracker->importStatus() != CVNImportStatusCopyingFile)
                return;
            const QString sizeKey = QStringLiteral("cachedAudioDataFileSize");
            if (song->valueForKey(sizeKey).toLongLong() != size)
                song->setValueForKey(size, sizeKey);
            song->setCachedAudioDataURLAsURL(output);
            const QString lyricsKey = QStringLiteral("lyrics");
            const QVariant lyrics = song->valueForKey(lyricsKey);
            if (platform::isNilOrNull(lyrics) || lyrics.toString().isEmpty()) {
                bool fromSideFile = false;
                if (const QString side = sideLyricsFile(song->assetURLasURL()); !side.isEmpty())
                    if (const auto text = CVNLyricsFile::readPlainText(side, nullptr); text && !text->isEmpty()) {
                        song->setValueForKey(*text, lyricsKey);
                        fromSideFile = true;
                    }
                // A later reload that finds nothing must not wipe what the side file gave.
                wantsReload = !fromSideFile;
            }
            if (song->playbackDurationAsInterval() == 0.0)
                song->setPlaybackDurationAsInterval(durationOfFile(output.toLocalFile()));
            song->setImportStatus(CVNImportStatusNeedsAnalysis);
            context = song->managedObjectContext();
        });
        const bool copied = tracker->assetURL() != output && tracker->importStatus() == CVNImportStatusNeedsAnalysis;
        const auto afterCopy = takeWhenCopied(song);
        if (copied && !afterCopy.empty()) {
            // What runs once the audio is in place (a source removed) runs once the record that says so is stored.
            cvnSaveContextSync(song);
            for (const auto& block : afterCopy)
                block();
        } else if (context) {
            saveWhenDue(context);
        }
        if (auto store = m_store.lock()) {
            if (wantsReload)
                if (auto bridge = std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary))
                    platform::DispatchQueue::main()->async(
                        [bridge, song] { bridge->reloadLyricsFromFileForMild(song); });
            store->flushAudioCacheFilesInBackground();
        }
    } else {
        const auto error = importer->importError();
        CVNLogWarning(QStringLiteral("Import error for %1: %2 outputURL:%3 status:%4")
                   .arg(tracker->persistentID().toString(), error ? error->toString() : QStringLiteral("(null)"),
                        importer->outputURL().toString())
                   .arg(importer->status()));
        const int status = error ? statusForImportError(error->domain, error->code) : CVNImportStatusFailed;
        cvnPerformBlockAndWait(song, [&] {
            if (song->importStatus() == CVNImportStatusCopyingFile) {
                song->setImportStatus(status);
                cvnSaveContextAsync(song);
            }
        });
        // The tracker's status now says failed: its partial output goes when the last holder lets go.
    }
    takeWhenCopied(song); // a job that did not copy runs none of them
    untrack(tracker);
}
