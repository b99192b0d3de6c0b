#pragma once

#include "platform/foundation/Object.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AudioImportTracker;
class CVNMediaController;
class CVNMediaItemLocalData;
class TSLibraryImport;
namespace platform {
class DispatchQueue;
}

// Copies or links one song's audio into the store's audio folder on the "import" queue, one job at a time, and
// records the outcome on the song: 1 not imported → 2 copying → 5 needs analysis, or 3 (invalid file) / 4 (failed).
// At most one job per song is under way; a job leaves the tracked set on every path that ends it.
class AudioImportController : public platform::Object {
    VELLORA_OBJECT(AudioImportController)

public:
    using Ptr = std::shared_ptr<AudioImportController>;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using TrackerPtr = std::shared_ptr<AudioImportTracker>;

    // The one instance of the application, on the shared store and the dispatch manager's "import" queue.
    static Ptr sharedAudioImportController();
    // Replaces the shared instance (start-up, tests); null goes back to making one on first use.
    static void setSharedAudioImportController(Ptr controller);
    // The analyzer queues this controller's trackers: its item factory makes them on this controller's store.
    static void installAnalysisItemFactory(const Ptr& controller);
    static Ptr create(const std::shared_ptr<CVNMediaController>& store,
                      const std::shared_ptr<platform::DispatchQueue>& importQueue);
    ~AudioImportController() override;

    bool import(const SongPtr& song, const QString& fileName = {});
    bool isItemImporting(const SongPtr& song);
    void doImportForImportTracker(const TrackerPtr& tracker);
    void testDeleteDuringImportForImportTracker(const TrackerPtr&) {}
    qsizetype numberOfTrackedJobs();
    // Runs once the song's audio has been copied (not linked) into place; dropped when its job fails or ends
    // otherwise. Runs on the import queue.
    void whenCopied(const SongPtr& song, std::function<void()> block);
    std::shared_ptr<platform::DispatchQueue> importQueue() const { return m_importQueue; }
    std::shared_ptr<CVNMediaController> cvnMediaController() const { return m_store.lock(); }
    bool deleteNextImportDuringImport() const { return m_deleteNextImportDuringImport; }
    void setDeleteNextImportDuringImport(bool on) { m_deleteNextImportDuringImport = on; }

    // The import status that a failure gives: 3 for the codes of unreadable or unparsable media, else 4.
    static int statusForImportError(const QString& domain, qint64 code);

    // Songs brought in by a run of jobs are saved together, every this many and when the run's last job ends:
    // a commit (a journal and three fdatasyncs) for each song cost more than a short file's whole import.
    static constexpr int kJobsPerSave = 100;

private:
    AudioImportController() = default;
    Ptr self() { return std::static_pointer_cast<AudioImportController>(shared_from_this()); }
    void importCompleted(const TrackerPtr& tracker, const std::shared_ptr<TSLibraryImport>& importer);
    void untrack(const TrackerPtr& tracker);
    // Notes a song brought in whose record waits for a save, and saves when a batch is full.
    void saveWhenDue(const platform::ManagedObjectContextPtr& context);
    // The context whose batch is due (taken under the lock): the given one when full, or when the run is over.
    platform::ManagedObjectContextPtr takeDueContextLocked(bool runEnded);
    bool isTrackedLocked(const AudioImportTracker& probe) const;

    std::weak_ptr<CVNMediaController> m_store;
    std::shared_ptr<platform::DispatchQueue> m_importQueue;
    std::mutex m_trackedMildLock; // "com.corvanetech.Vellora.AudioImportController.lock"
    std::vector<TrackerPtr> m_trackedMild;
    std::vector<std::pair<std::weak_ptr<CVNMediaItemLocalData>, std::function<void()>>> m_whenCopied;
    std::vector<std::function<void()>> takeWhenCopied(const SongPtr& song);
    bool m_deleteNextImportDuringImport = false;
    // Under m_trackedMildLock: songs brought in since the last save, and their context.
    int m_unsavedJobs = 0;
    std::weak_ptr<platform::ManagedObjectContext> m_unsavedContext;
};
