#pragma once

#include "audio/CVNAudioAnalysisItem.h"
#include "platform/foundation/Object.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QUrl>
#include <QVariant>
#include <memory>

class CVNMediaController;
class CVNMediaItemLocalData;
class CVNKeyValueObserver;
class TSLibraryImport;
namespace platform {
class DispatchQueue;
}

// One song being imported: the source, the local file it becomes (the offline-data copy, or the source itself
// when linked), its waveform file and mirrors of the record's import status and progress. Two trackers are equal
// when they stand for the same record, so a set holds at most one per song. When the last holder lets go of a
// failed job's tracker, its partial output goes with it. The analyzer queues trackers as its items.
class AudioImportTracker : public platform::Object, public CVNAudioAnalysisItem {
    VELLORA_OBJECT(AudioImportTracker)

public:
    using Ptr = std::shared_ptr<AudioImportTracker>;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;

    static Ptr importTrackerForMild(const SongPtr& song, const QString& fileName,
                                    const std::shared_ptr<CVNMediaController>& store,
                                    const std::shared_ptr<platform::DispatchQueue>& importQueue);
    static Ptr importTrackerForMild(const SongPtr& song, const std::shared_ptr<CVNMediaController>& store,
                                    const std::shared_ptr<platform::DispatchQueue>& importQueue) {
        return importTrackerForMild(song, {}, store, importQueue);
    }
    // A probe that carries only the record's identifier, to look a song up in sets of trackers.
    static Ptr importTrackerSearchingForMild(const SongPtr& song);
    ~AudioImportTracker() override;

    void setMild(const SongPtr& song, const QString& fileName);
    void setMild(const SongPtr& song) { setMild(song, {}); }
    // Written to the record (while it belongs to the store); the tracker's own value follows the record.
    void setImportStatus(int status) override;
    void setImportProgress(float progress) override;
    // Removes the local file unless it is the source itself.
    void deleteOutputFile();

    // A record's identifier changes when it is first saved; the record itself knows the current one.
    platform::ManagedObjectID songObjectID() const override;
    QString description() const override;

    SongPtr mild() const override { return m_mild; }
    int importStatus() const override { return m_importStatus; }
    float importProgress() const { return m_importProgress; }
    bool overwriteBpmValue() const override { return m_overwriteBpmValue; }
    void setOverwriteBpmValue(bool on) override { m_overwriteBpmValue = on; }
    QUrl assetURL() const { return m_assetURL; }
    QUrl outputURL() const override { return m_outputURL; }
    QUrl analysisURL() const override { return m_analysisURL; }
    QVariant persistentID() const { return m_persistentID; }
    platform::ManagedObjectID objectID() const { return m_objectID; }
    QUrl securityURL() const override { return m_securityURL; }
    void setSecurityURL(const QUrl& url) override { m_securityURL = url; }
    int mildType() const { return m_mildType; }
    std::shared_ptr<TSLibraryImport> importer();
    std::shared_ptr<CVNMediaController> cvnMediaController() const { return m_store.lock(); }

private:
    AudioImportTracker() = default;
    void removeObservations();
    void doSetImportStatus(int status);
    void doSetImportProgress(float progress);

    bool m_overwriteBpmValue = false;
    int m_importStatus = 4;
    float m_importProgress = -1.0f;
    int m_mildType = 0;
    SongPtr m_mild;
    QUrl m_securityURL;
    std::shared_ptr<TSLibraryImport> m_importer;
    std::weak_ptr<CVNMediaController> m_store;
    std::weak_ptr<platform::DispatchQueue> m_importQueue;
    QVariant m_persistentID;
    QUrl m_assetURL;
    QUrl m_outputURL;
    QUrl m_analysisURL;
    platform::ManagedObjectID m_objectID;
    std::shared_ptr<CVNKeyValueObserver> m_statusKVO;
    std::shared_ptr<CVNKeyValueObserver> m_progressKVO;
    std::shared_ptr<CVNKeyValueObserver> m_persistentIDKVO;
};
