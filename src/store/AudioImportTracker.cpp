/*
 * Works out, for one song, where its audio is read from and which local file it becomes, then
 * follows the song's record while the import runs. setMild gathers this in one pass: it observes
 * the record, reads its fields through cvnPerformBlockAndWait, picks the output and fills the
 * mirrored values. Status and progress then travel in a circle: the public setters write to the
 * record, its observers call the doSet methods, and these update the mirrors and notify whoever
 * watches the tracker. The last mirrored status decides at destruction whether the output file is
 * deleted.
 */
#include "store/AudioImportTracker.h"

#include "media-library/CVNIMediaItem.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "store/CVNOwnFiles.h"
#include "store/TSLibraryImport.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNKeyValueObserver.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The setting that links songs of an origin in place, and its default when unset.
std::optional<std::pair<QString, bool>> linkSettingForMildType(int type) {
    // A type without a setting of its own is never linked: the caller keeps the output it has
    // already worked out.
    switch (type) {
    case CVNMildTypeImportedFile:
        return std::pair{QStringLiteral("linkToAddToVelloraSongs"), false};
    case CVNMildTypeMusicLibrary:
        return std::pair{QStringLiteral("linkToITunesSongs"), true};
    case CVNMildTypeImport:
        return std::pair{QStringLiteral("linkToDragAndDropSongs"), false};
    default:
        return std::nullopt;
    }
}

} // namespace

const platform::ClassInfo& AudioImportTracker::staticClassInfo() {
    // Both keys are marked manual because doSetImportStatus and doSetImportProgress announce the
    // changes themselves.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<AudioImportTracker>(QStringLiteral("AudioImportTracker"),
                                                       platform::Object::staticClassInfo())
            .readonly(QStringLiteral("importStatus"), &AudioImportTracker::importStatus)
            .readonly(QStringLiteral("importProgress"), &AudioImportTracker::importProgress)
            .manual(QStringLiteral("importStatus"))
            .manual(QStringLiteral("importProgress"))
            .build();
    return info;
}

AudioImportTracker::Ptr AudioImportTracker::importTrackerForMild(const SongPtr& song, const QString& fileName,
                                                                 const std::shared_ptr<CVNMediaController>& store,
                                                                 const std::shared_ptr<platform::DispatchQueue>& queue) {
    // The store has to be set before setMild, which takes the library item and the link settings
    // from it. setMild also calls shared_from_this, so it can run only once a shared pointer owns
    // the tracker, not in the constructor.
    Ptr tracker(new AudioImportTracker);
    tracker->m_store = store;
    tracker->m_importQueue = queue;
    tracker->setMild(song, fileName);
    return tracker;
}

// A probe observes nothing and has no URLs. Its status stays at the initial 4 (failed), so its
// destructor does call deleteOutputFile, which returns at once on the empty output URL.
AudioImportTracker::Ptr AudioImportTracker::importTrackerSearchingForMild(const SongPtr& song) {
    Ptr probe(new AudioImportTracker);
    if (song)
        probe->m_objectID = song->objectID();
    return probe;
}

AudioImportTracker::~AudioImportTracker() {
    removeObservations();
    m_securityURL.clear();
    if (m_importStatus == CVNImportStatusInvalidFile || m_importStatus == CVNImportStatusFailed)
        deleteOutputFile();
}

void AudioImportTracker::removeObservations() {
    m_statusKVO.reset();
    m_progressKVO.reset();
    m_persistentIDKVO.reset();
}

platform::ManagedObjectID AudioImportTracker::songObjectID() const {
    return m_mild ? m_mild->objectID() : m_objectID;
}

QString AudioImportTracker::description() const {
    return QStringLiteral("pid:%1 assetURL:%2 outputURL:%3 status:%4")
        .arg(m_persistentID.toString(), m_assetURL.toString(), m_outputURL.toString())
        .arg(m_importStatus);
}

std::shared_ptr<TSLibraryImport> AudioImportTracker::importer() {
    if (!m_importer) {
        m_importer = TSLibraryImport::create();
        m_importer->setBlockExecutionQueue(m_importQueue.lock());
    }
    return m_importer;
}

void AudioImportTracker::setMild(const SongPtr& song, const QString& fileName) {
    // Setting the same song again is a no-op: nothing is read afresh and a different fileName is
    // ignored. A null song ends the observations but leaves the URLs, status and identifier of the
    // previous one.
    if (song == m_mild && song)
        return;
    removeObservations();
    m_mild = song;
    if (!song)
        return;
    // The tracker owns its observers, so a block holding the tracker strongly would form a cycle
    // and the destructor would not run.
    std::weak_ptr<AudioImportTracker> weak = std::static_pointer_cast<AudioImportTracker>(shared_from_this());
    const auto observe = [&](const QString& key, std::function<void(AudioImportTracker&, const QVariant&)> apply) {
        // The controller reads importStatus() straight after the record has changed; delivery put
        // off to a later turn of a queue would show it the old status.
        return CVNKeyValueObserver::addKvoWithObject(
            song, shared_from_this(), key, platform::KeyValueObservingOptionNew,
            CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
            [weak, apply](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                          const platform::KeyValueChange& change) {
                if (auto me = weak.lock())
                    apply(*me, change.newValue);
            });
    };
    m_statusKVO = observe(QStringLiteral("importStatusNumber"),
                          [](AudioImportTracker& t, const QVariant& v) { t.doSetImportStatus(int(v.toUInt())); });
    m_progressKVO = observe(QStringLiteral("importProgress"),
                            [](AudioImportTracker& t, const QVariant& v) { t.doSetImportProgress(v.toFloat()); });
    m_persistentIDKVO = observe(QStringLiteral("persistentID"),
                                [](AudioImportTracker& t, const QVariant& v) { t.m_persistentID = v; });
    m_objectID = song->objectID();

    QUrl assetURL, outputURL, analysisURL;
    QVariant persistentID;
    int mildType = 0;
    int status = CVNImportStatusFailed;
    float progress = -1.0f;
    auto store = m_store.lock();
    std::shared_ptr<CVNIMediaItem> item;
    if (store)
        if (auto bridge = std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary))
            item = bridge->mpMediaItemFromMild(song);
    auto& files = CVNFileManager::sharedCVNFileManager();
    cvnPerformBlockAndWait(song, [&] {
        const QVariant asset = song->valueForKey(QStringLiteral("assetURL"));
        if (!platform::isNilOrNull(asset) && !asset.toString().isEmpty())
            assetURL = song->assetURLasURL();
        persistentID = song->persistentID();
        mildType = song->mildTypeAsEnum();
        const bool shouldBackup = CVNMediaItemLocalData::shouldBackupAssetForMildType(mildType);
        const QUrl cached = song->cachedAudioDataURLAsURL();
        QString outputName = fileName;
        // Without a given name, the name of the file already recorded is passed on: a source
        // Intro.mp3 cached as Intro 2.mp3 gives "Intro 2.mp3".
        if (outputName.isEmpty() && assetURL.isLocalFile() && cached.isLocalFile())
            outputName = QFileInfo(cached.toLocalFile()).fileName();
        if (item) {
            const QUrl pathURL = cvnPathURLAsURL(*item);
            // The item's path becomes the source to read, while the output is still derived from
            // the item's asset URL.
            if (!pathURL.isEmpty()) {
                assetURL = pathURL;
                outputURL = files.outputURLFromAssetURL(cvnAssetURLAsURL(*item), shouldBackup, outputName);
            }
        }
        // The second branch also runs when the item has just supplied an output, so a cached local
        // file replaces that one. It serves a song without a source too. With a source but no item
        // output, the cached file contributes at most its name.
        if (!assetURL.isEmpty() && outputURL.isEmpty())
            outputURL = files.outputURLFromAssetURL(assetURL, shouldBackup, outputName);
        else if (cached.isLocalFile())
            outputURL = cached;
        status = song->importStatus();
        progress = song->importProgressAsFloat();
        // Taken before the link decision below, so a linked song's waveform file is still derived
        // from this output and not from the source.
        if (!outputURL.isEmpty())
            analysisURL = files.cachedDataURLFor(outputURL, QStringLiteral("waveformdata"));
    });
    // A stored false counts as a choice; only a missing or null value falls back to the default. A
    // music library song with nothing stored is therefore linked, unless it is a video. Linking
    // makes the output equal to the source, which is how deleteOutputFile and the controller
    // recognise it.
    if (const auto setting = linkSettingForMildType(mildType); setting && store && !assetURL.isEmpty()) {
        platform::UserDefaults& defaults = *store->options().defaults;
        const QVariant stored = defaults.objectForKey(setting->first);
        const bool link = stored.isValid() && !stored.isNull() ? stored.toBool() : setting->second;
        if (link && !CVNFileManager::isVideoAsset(assetURL))
            outputURL = assetURL;
    }
    m_outputURL = outputURL;
    m_analysisURL = analysisURL;
    m_persistentID = persistentID;
    m_assetURL = assetURL;
    m_mildType = mildType;
    // These come last because they notify observers, who may then read the URLs and find those of
    // the new song.
    doSetImportStatus(status);
    doSetImportProgress(progress);
}

// Changes the mirror alone. Going through setImportStatus here would write back to the record that
// has just reported the value.
void AudioImportTracker::doSetImportStatus(int status) {
    willChangeValueForKey(QStringLiteral("importStatus"));
    m_importStatus = status;
    didChangeValueForKey(QStringLiteral("importStatus"));
}

void AudioImportTracker::doSetImportProgress(float progress) {
    willChangeValueForKey(QStringLiteral("importProgress"));
    m_importProgress = progress;
    didChangeValueForKey(QStringLiteral("importProgress"));
}

void AudioImportTracker::setImportStatus(int status) {
    const auto song = m_mild;
    // If the record has no configData, nothing is written and the mirror keeps its old value. A
    // job whose status is then not "copying" has its output deleted by the controller on
    // completion.
    cvnPerformBlockAndWait(song, [&] {
        if (song->configData())
            song->setImportStatus(status);
    });
}

void AudioImportTracker::setImportProgress(float progress) {
    const auto song = m_mild;
    cvnPerformBlockAndWait(song, [&] {
        if (song->configData())
            song->setImportProgressAsFloat(progress);
    });
}

void AudioImportTracker::deleteOutputFile() {
    // A linked song's output is the user's own source file and must stay.
    if (m_outputURL.isEmpty() || m_outputURL == m_assetURL)
        return;
    const QString path = m_outputURL.toLocalFile();
    // Only a file of our own: the output of a job always lies in the data folders.
    auto& files = CVNFileManager::sharedCVNFileManager();
    const QStringList own{files.offlineDataDirectory(), files.criticalDataDirectory()};
    // isFile() follows symbolic links, so the second test is needed to leave a link alone.
    if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink())
        CVNOwnFiles::removeOwnFileInAny(path, own);
    // Cleared even if no file was removed, which turns a later call, such as the destructor's,
    // into a no-op.
    m_outputURL.clear();
}
