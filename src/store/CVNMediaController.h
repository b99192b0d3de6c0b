#pragma once

#include "model/CVNConfigDataProvider.h"
#include "model/CVNMediaStoreLookup.h"
#include "model/CVNModelTypes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/CVNObjectMoveDelegate.h"
#include "store/CVNSongsByFileName.h"
#include "store/CVNStoreServices.h"
#include "utilities/CVNCoreDataManager.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <optional>

class CVNAudioMark;
class CVNConfigData;
class CVNFileManager;
class CVNIMediaItem;
class CVNMediaAsset;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
namespace platform {
class DispatchQueue;
class UserDefaults;
} // namespace platform

enum CVNMediaControllerStatus : int32_t {
    CVNMediaControllerStatusNotStarted = 0,
    CVNMediaControllerStatusOpening = 1,
    CVNMediaControllerStatusMigrating = 2,
    CVNMediaControllerStatusMaintenance = 3,
    CVNMediaControllerStatusReady = 4,
};

inline const QString kCVNiPodLibraryChangedNotification = QStringLiteral("kCVNiPodLibraryChangedNotification");
inline const QString kCVNMediaControllerOneTimeFileSystemCleanupKey =
    QStringLiteral("com.corvanetech.CVNMediaController.oneTimeFileSystemCleanup");
inline const QString kCVNMediaControllerRedoAnalysisKey =
    QStringLiteral("com.corvanetech.CVNMediaController.redoAnalysisKey");
// The store file as this program last found it sound or wrote it (size and times): a clean start over the same
// file need not walk every page again.
inline const QString kCVNMediaControllerStoreFileCheckedKey = QStringLiteral("storeFileCheckedAs");
// Bits of a requested move or copy of playlist-tree nodes or songs; Invalid is never requested, only answered
// for a node that no folder may take.
enum CVNPlaylistOperation : uint32_t {
    CVNPlaylistOperationMove = 1,
    CVNPlaylistOperationCopy = 2,
    CVNPlaylistOperationInvalid = 4096,
};

inline const QString kCVNCoreDataSaveContextFailedException = QStringLiteral("CVNCoreDataSaveContextFailedException");

// The one controller of Vellora's persistent store: opens (and migrates) "Tessalin.sqlite", sets up the
// configuration record, runs the start-up maintenance on the "ipodcache" queue and publishes its progress as the
// observable "status" (0 not started, 1 opening, 2 migrating, 3 maintenance, 4 ready). It answers song queries,
// song records and mark operations for the rest of the application.
//
// Locks: statusLock, configDataLock, pidCacheLock and predicateLock are held only around one field or dictionary
// access, never while waiting for a queue; mpMediaLibraryLock (recursive) serializes every use of music-library
// objects.
class CVNMediaController : public platform::Object,
                           public CVNCoreDataManagerDataSource,
                           public CVNMediaStoreLookup,
                           public CVNConfigDataProvider,
                           public CVNObjectMoveDelegate {
    VELLORA_OBJECT(CVNMediaController)

public:
    using ContextPtr = platform::ManagedObjectContextPtr;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using MarkPtr = std::shared_ptr<CVNAudioMark>;

    // What the controller is built with; an empty field takes the application's default.
    struct Options {
        QString libraryDirectory; // the application library folder of CVNFileManager
        QString criticalDataDirectory;
        QString offlineDataDirectory;
        QString cachedDataDirectory;
        QString homePath; // QDir::homePath()
        platform::UserDefaults* defaults = nullptr;
        std::shared_ptr<CVNStoreAlertPresenter> alertPresenter;
        std::shared_ptr<CVNDelayScheduler> scheduler;
        std::shared_ptr<CVNLibraryMaintenance> libraryMaintenance;
        std::shared_ptr<CVNMusicLibraryBridge> musicLibrary;
        // The orderly end of the application after a failed save; the default leaves the event loop with the code
        // (or exits the process without one).
        std::function<void(int exitCode)> exitHandler;
        // The mark-label presets resource (":/AudioMarkLabelPresets.plist").
        QString markLabelPresetsPath;
        // Merges the predefined equalizer presets into the record; YES when it changed it. None until the equalizer
        // model installs one.
        std::function<bool(CVNConfigData&)> loadPredefinedEqualizerPresets;
        // Whether the previous run ended cleanly (CVNApplicationExitState).
        std::function<bool()> previousRunEndedCleanly;
        // The queue of the start-up maintenance ("ipodcache" of the dispatch manager).
        std::shared_ptr<platform::DispatchQueue> maintenanceQueue;
        // The songs the start-up maintenance left unfilled fill afterwards, a slice per main-queue turn (off:
        // they fill as they are used).
        bool fillUnfilledSongsAfterStart = true;
    };

    // The one instance, made on first use with the options set before (setSharedOptions).
    static std::shared_ptr<CVNMediaController> sharedCVNMediaController();
    static void setSharedOptions(Options options);
    // A controller of its own (tests). Started, it opens its store and queues its maintenance like the shared one;
    // unstarted, an observer can register for "status" before startUp().
    static std::shared_ptr<CVNMediaController> create(Options options, bool started = true);
    void startUp();
    ~CVNMediaController() override;

    // ----- status
    int32_t status() const;
    void setStatus(int32_t status);
    bool databaseWasCreated() const { return m_databaseWasCreated; }
    // Another process held the store file when it was opened: this run works on an empty, unsaved library.
    bool storeIsBusy() const { return m_storeBusy.load(); }
    void setDatabaseWasCreated(bool on) { m_databaseWasCreated = on; }
    bool oneTimeFileSystemCleanup() const { return m_oneTimeFileSystemCleanup; }
    void setOneTimeFileSystemCleanup(bool on);
    void setRedoAnalysis(qint64 value);
    std::recursive_mutex& mpMediaLibraryLock() override { return m_mpMediaLibraryLock; }

    // ----- store files, context and saving
    QString applicationLibraryDirectory() const { return m_options.libraryDirectory; }
    QString persistentStorePath() const;
    static QString persistentStoreURL(); // the shared store's path
    QStringList listOfPersistentStoreFiles() const;
    // Files kept aside in this run (unreadable, newer or failed stores).
    QStringList storeFilesKeptAside() const { return m_keptAside; }
    platform::ManagedObjectModelPtr managedObjectModel();
    platform::PersistentStoreCoordinatorPtr persistentStoreCoordinator();
    platform::PersistentStoreCoordinatorPtr coreDataManagerPersistentStoreCoordinator() override;
    ContextPtr managedObjectContext();
    void saveContextAsync();
    void saveContextSync();
    // The quit's save: saves, then waits at most `bound` for the store's thread to put every save on the disk
    // and into the file. False when the bound passed or a sync failed (the saves are still in the log).
    bool saveContextBeforeQuit(std::chrono::milliseconds bound = std::chrono::seconds(2));
    static QString errorStringFromCoreDataError(const platform::StoreError& error, const QString& identifier);
    void coreDataErrorNotification(const platform::Notification& notification);

    // ----- configuration record and song cache
    std::shared_ptr<CVNConfigData> configData() override;
    std::shared_ptr<CVNConfigData> configDataForManagedObjectContext(const ContextPtr& context);
    using PidCache = QHash<qint64, SongPtr>;
    PidCache persistentIDCacheForConfigData(const std::shared_ptr<CVNConfigData>& configData);
    PidCache persistentIDCacheForCurrentQueue() { return persistentIDCacheForConfigData(configData()); }
    SongPtr mediaItemLocalDataCachedForPersistentID(const QVariant& persistentID) override;
    void clearPersistentIDCacheListForConfigData(const CVNConfigData* configData);
    void observeValueForKeyPath(const QString& keyPath, platform::Object* object,
                                const platform::KeyValueChange& change, void* context) override;

    // ----- library views
    QVariant persistentIdForMediaItemViewType(int32_t viewType) const;
    int32_t mediaItemViewTypeForPersistentID(const QVariant& persistentID) const;
    QVariantList mediaItemViewPersistentIDs() const;

    // ----- music-library changes (debounced by 10 s)
    static constexpr std::chrono::milliseconds kMediaLibraryChangeDelay{10000};
    void mediaLibraryDidChangeNotificationDebounce();
    void mediaLibraryDidChangeDelayed();
    void mediaLibraryDidChange();
    bool hasPendingMediaLibraryNotification() const { return m_pendingLibraryChange.has_value(); }

    // ----- song queries and sorting
    static QStringList mediaItemSortKeys();
    static int32_t mediaItemSortForKey(const QString& key);
    static bool ascendingFromMediaFetchSortOrder(int32_t order);
    static QString sectionNameKeyPathForSortOrder(int32_t order);
    static std::optional<QList<platform::SortDescriptor>>
    sortDescriptorsForMediaItemLocalDataWithSortOrder(int32_t order, bool ascending);
    platform::Predicate mediaItemsFilterPredicateTemplate() const;
    // The keys the filter template looks in, each "contains[cd]" the typed text (the template is made of them).
    static QStringList mediaItemsFilterKeys();
    std::optional<platform::Predicate> predicateForMediaItemLocalDataFilter(const QString& text) const;
    platform::FetchRequest fetchRequestForMediaItemLocalDataWithSortOrder(
        int32_t order, bool ascending, const std::optional<platform::Predicate>& filter, const ContextPtr& context);
    platform::FetchRequest
    fetchRequestForMediaItemLocalDataWithSortOrder(int32_t order, bool ascending,
                                                   const std::optional<platform::Predicate>& filter);
    std::optional<QList<SongPtr>> allMediaItemLocalDataInSortOrder(int32_t order, bool ascending);
    platform::FetchRequest fetchRequestForMediaItemLocalDataCacheFilesSortByName(bool byName,
                                                                                 const ContextPtr& context);
    std::optional<QList<SongPtr>> mediaItemLocalDataCacheFilesFetchSortByName(bool byName, const ContextPtr& context);
    static QStringList extensionsForKnownMetadataFileTypes();
    static QStringList extensionsForSupportedMediaFileTypes();
    static QStringList avFileTypesForSupportedMediaFileTypes();
    QStringList mediaFileUTIs() const;
    void setMediaFileUTIs(const QStringList& utis);
    static bool extensionIsForKnownMetadataFileType(const QString& extension);
    static bool extensionIsForSupportedMediaFileType(const QString& extension);
    static QString avFileTypeForExtension(const QString& extension);
    void clearPredicateCache();
    // The predicate kept under the name, made from the format on first use (under predicateLock).
    platform::Predicate cachedPredicate(const QString& name, const QString& format);

    // ----- marks
    MarkPtr doAudioMarkForMILD(const SongPtr& song, const QString& uuid);
    MarkPtr audioMarkForMILD(const SongPtr& song, const QString& uuid);
    MarkPtr audioMarkFromMediaItemLocalData(const SongPtr& song, double time, const QVariant& loopTime,
                                            const QString& uuid);
    MarkPtr addAudioMarkToMediaItemLocalData(const SongPtr& song, double time, const QVariant& loopTime,
                                             const QString& uuid, bool findExisting);
    MarkPtr addAudioMarkToMediaItemLocalData(const SongPtr& song, double time, const QVariant& loopTime) {
        return addAudioMarkToMediaItemLocalData(song, time, loopTime, {}, false);
    }
    void deleteAudioMark(const MarkPtr& mark);
    MarkPtr audioMarkForObjectID(const platform::ManagedObjectID& objectID);
    std::optional<QList<MarkPtr>> marksUsingPresetLabel(const QString& label, const QString& shortLabel,
                                                        const ContextPtr& context);
    qsizetype numberOfExistingMarksUsingPresetLabel(const QString& label, const QString& shortLabel);
    void updateMarks(const QList<MarkPtr>& marks, const QString& shortLabel, const ContextPtr& context);
    void updateExistingMarksToShortLabel(const QString& shortLabel, const QString& presetLabel,
                                         const ContextPtr& context, bool promptUser,
                                         std::function<void()> completion = {});

    // ----- song records
    SongPtr mediaItemLocalDataForPersistentID(const QVariant& persistentID);
    SongPtr createMediaForMPMediaItem(const std::shared_ptr<CVNIMediaItem>& item);
    SongPtr createMediaForMPMediaItem(const std::shared_ptr<CVNIMediaItem>& item, const ContextPtr& context);
    SongPtr mediaItemLocalDataFromPath(const QString& path);
    SongPtr mediaItemLocalDataFromPath(const QString& path, bool createIfNeeded, bool updateURL,
                                       const ContextPtr& context);
    // With the song's file opened already (its asset), nothing is opened again.
    void doUpdateMediaItemLocalDataMetaData(const SongPtr& song, const QString& suggestedTitle,
                                            const CVNMediaAsset* opened = nullptr);
    SongPtr createMediaRecordingFromURL(const QString& path, const QString& title, const QVariant& suggestedPid,
                                        platform::Error* error);
    SongPtr createMediaRecordingFromURL(const QString& path, const QString& title, platform::Error* error) {
        return createMediaRecordingFromURL(path, title, {}, error);
    }
    bool addAllMildToConfigDataMediaItemsInContext(const ContextPtr& context);
    // Records sharing one cached file get copies of their own, on this controller's context; when any did, a save
    // of that context is queued on it.
    bool detectMildWithDuplicateAudioDataAndCorrect();

    // ----- repairs of records of earlier versions (CVNMediaControllerRepairs.cpp); nothing calls them at start-up.
    // Both answer whether any record matched; file errors are ignored.
    static bool moveOrRemoveItemAtPath(const QString& path, const QString& toPath, platform::Error* error);
    platform::FetchRequest fetchRequestForMediaItemLocalDataBadImportTitleInContext(const ContextPtr& context);
    std::optional<QList<SongPtr>>
    mediaItemLocalDataArrayForMediaItemLocalDataBadImportTitleInContext(const ContextPtr& context);
    bool fixBadImportTitlesInContext(const ContextPtr& context);
    platform::FetchRequest fetchRequestForPreOS5MediaItemLocalDataCacheFilesInContext(const ContextPtr& context);
    std::optional<QList<SongPtr>> mediaItemLocalDataArrayForPreOS5CacheFilesInContext(const ContextPtr& context);
    bool migrateDataFromLibraryToCachesDirectoryInContext(const ContextPtr& context);

    // ----- state of the file import pipeline, kept here as plain fields. Results are keyed by the file's URL.
    using ImportResults = QMap<QUrl, QVariant>;
    using ImportCompletionBlock = std::function<void(const QVariantMap& results)>;
    quint64 importSession() const { return m_importSession.load(); }
    void setImportSession(quint64 session) { m_importSession.store(session); }
    double importPercentDone() const { return m_importPercentDone; }
    void setImportPercentDone(double done) { m_importPercentDone = done; }
    QObject* importModalWindow() const;
    void setImportModalWindow(QObject* window);
    quint64 importAllOption() const { return m_importAllOption; }
    void setImportAllOption(quint64 option) { m_importAllOption = option; }
    bool importCancelled() const { return m_importCancelled; }
    void setImportCancelled(bool cancelled) { m_importCancelled = cancelled; }
    quint64 importFlags() const { return m_importFlags; }
    void setImportFlags(quint64 flags) { m_importFlags = flags; }
    const QMap<QUrl, QVariantMap>& importMediaExtraInfo() const { return m_importMediaExtraInfo; }
    void setImportMediaExtraInfo(const QMap<QUrl, QVariantMap>& info) { m_importMediaExtraInfo = info; }
    const QList<QUrl>& importMediaURLsOrdered() const { return m_importMediaURLsOrdered; }
    void setImportMediaURLsOrdered(const QList<QUrl>& urls) { m_importMediaURLsOrdered = urls; }
    quint64 importNumberOfItemsDone() const { return m_importNumberOfItemsDone; }
    void setImportNumberOfItemsDone(quint64 n) { m_importNumberOfItemsDone = n; }
    quint64 importNumberOfItemsToDo() const { return m_importNumberOfItemsToDo; }
    void setImportNumberOfItemsToDo(quint64 n) { m_importNumberOfItemsToDo = n; }
    quint64 importMediaCurrentIndex() const { return m_importMediaCurrentIndex; }
    void setImportMediaCurrentIndex(quint64 index) { m_importMediaCurrentIndex = index; }
    const ImportCompletionBlock& importCompletionBlock() const { return m_importCompletionBlock; }
    void setImportCompletionBlock(ImportCompletionBlock block) { m_importCompletionBlock = std::move(block); }
    ImportResults& importConfigResults() { return m_importConfigResults; }
    void setImportConfigResults(const ImportResults& results) { m_importConfigResults = results; }
    ImportResults& importLyricsResults() { return m_importLyricsResults; }
    void setImportLyricsResults(const ImportResults& results) { m_importLyricsResults = results; }
    ImportResults& importExistingMedia() { return m_importExistingMedia; }
    void setImportExistingMedia(const ImportResults& results) { m_importExistingMedia = results; }
    ImportResults& importMediaResults() { return m_importMediaResults; }
    void setImportMediaResults(const ImportResults& results) { m_importMediaResults = results; }
    // An ordered set: a song added twice keeps its first place.
    const QList<SongPtr>& importMediaResultsOrdered() const { return m_importMediaResultsOrdered; }
    void setImportMediaResultsOrdered(const QList<SongPtr>& songs) { m_importMediaResultsOrdered = songs; }
    void addImportMediaResultOrdered(const SongPtr& song) {
        if (song && !m_importMediaResultsOrdered.contains(song))
            m_importMediaResultsOrdered.append(song);
    }
    CVNFileManager* importFileManager() const { return m_importFileManager; }
    void setImportFileManager(CVNFileManager* manager) { m_importFileManager = manager; }

    // ----- the parts of the playlist tree the store itself needs
    std::shared_ptr<CVNMediaPlaylist> mediaPlaylistAllTunes();
    std::shared_ptr<CVNMediaPlaylist> mediaPlaylistAllTunesWithMarks();
    std::shared_ptr<CVNMediaPlaylist> mediaPlaylistITunesOfType(int type);
    void addMediaItemLocalDataToMediaItems(const SongPtr& song);
    void addMediaItemLocalData(const SongPtr& song, const std::shared_ptr<CVNConfigData>& configData);
    void mediaItemCheckMemberShipInAllTunes(const SongPtr& song);
    void mediaPlaylistPrint(const std::shared_ptr<CVNMediaPlaylist>&) {}
    static bool songIsInList(const CVNMediaItemLocalData& song, const std::shared_ptr<CVNMediaPlaylist>& list);

    // ----- the playlist tree (CVNMediaControllerPlaylistTree.cpp). The "do" forms run on the records' context
    // queue; the others wait for that queue and may be called from any thread.
    using NodePtr = std::shared_ptr<CVNMediaPlaylist>;
    using NodeList = QList<NodePtr>;
    using SongList = QList<SongPtr>;
    NodePtr mediaPlaylistForPersistentID(const QVariant& persistentID);
    NodePtr doMediaPlaylistForPersistentID(const QVariant& persistentID, const ContextPtr& context);
    // The child with the name (its type stored through the pointer when found); null for a null parent or name.
    NodePtr mediaPlaylistWithParent(const NodePtr& parent, const QString& name, int32_t* playlistType = nullptr);
    // Whether the ancestor lies above the node (a null ancestor always does; a node is not its own ancestor).
    static bool mediaPlaylistHasParent(const NodePtr& node, const NodePtr& ancestor);
    NodePtr mediaPlaylistForMILD(const SongPtr& song, const NodePtr& parent);
    NodePtr doMediaPlaylistForMILD(const SongPtr& song, const NodePtr& parent);
    NodePtr mediaPlaylistCreateWithName(const QString& name, const NodePtr& parent);
    NodePtr mediaPlaylistCreateFolderWithName(const QString& name, const NodePtr& parent);
    NodePtr mediaPlaylistFindOrCreatePlaylistType(int type, const QString& name, const NodePtr& parent);
    // Places the new node by the placement rule; does not save. Null for a group.
    NodePtr doMediaPlaylistCreate(int type, const QString& name, const NodePtr& parent,
                                  const QVariant& suggestedPersistentID,
                                  const std::shared_ptr<CVNConfigData>& configData);
    NodePtr mediaPlaylistCreateDuplicate(const NodePtr& node, const NodePtr& parent);
    NodePtr doMediaPlaylistCreateDuplicate(const NodePtr& node, const NodePtr& parent,
                                           const std::shared_ptr<CVNConfigData>& configData);
    // "root/…/node" of persistent identifiers; survives renames (window restoration keeps it).
    QString mediaPlaylistIDPath(const NodePtr& node);
    QString doMediaPlaylistIDPath(const NodePtr& node);
    QString mediaPlaylistPath(const NodePtr& node);
    QString doMediaPlaylistPath(const NodePtr& node, bool skipGroup);
    // The node the path names, or the deepest node along it that still exists; null when no root matches.
    NodePtr mediaPlaylistFromIDPath(const QString& path);
    NodeList allMediaPlaylistsAndFolders();
    NodeList allMediaPlaylistsAndFoldersMatchingName(const QString& text);
    NodeList allMediaFolders();
    NodeList allMediaPlaylists(); // empty when there is no playlist
    NodeList doAllMediaPlaylistsAndFoldersFromParent(const NodePtr& parent, bool includePlaylists,
                                                     bool includeEmptyFolders, bool includeFolders,
                                                     bool sortAscending);
    const platform::SortDescriptor& mediaPlaylistSortDescriptorAscending();
    const platform::SortDescriptor& mediaPlaylistSortDescriptorDescending();
    void doMediaPlaylistPrint(const NodePtr&, int) {}

    // ----- arranged songs of a node (CVNMediaControllerArrangedSongs.cpp). Positions are displayed rows.
    std::optional<SongList> mediaPlaylistMediaItemsArrangedBy(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                              const std::optional<platform::Predicate>& filter);
    SongList doMediaPlaylistMediaItemsArrangedBy(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                 const std::optional<platform::Predicate>& filter);
    // How many unfiltered arrangements were sorted rather than taken from those kept since (a list and its songs
    // unchanged keep each order they were shown in).
    int arrangedSongOrdersWorkedOut() const;
    // For an unfiltered list whose order is not kept yet: reads the values it sorts by here (the records' queue), a
    // slice per turn, ranks and sorts them on `queue` and keeps the order, then calls `done` on the main queue (true
    // when kept, false when the list or a song changed meanwhile, so the order was dropped). False, and no call,
    // when there is nothing to work out: mediaPlaylistMediaItemsArrangedBy answers at once.
    bool mediaPlaylistWorkOutArrangementElsewhere(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                  const std::shared_ptr<platform::DispatchQueue>& queue,
                                                  std::function<void(bool kept)> done);
    // How many sort values a turn of the main queue reads for such an order (a long list's take a few turns, each
    // well within a frame).
    qsizetype arrangedSongValuesReadPerTurn = 4000;
    platform::FetchRequest
    mediaPlaylistFetchRequestForMediaItemsInSortOrder(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                      const std::optional<platform::Predicate>& filter);
    platform::FetchRequest
    doMediaPlaylistFetchRequestForMediaItemsInSortOrder(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                        const std::optional<platform::Predicate>& filter);
    void mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(const NodePtr& node, const SongList& arranged,
                                                                     const QList<qsizetype>& indexes,
                                                                     qsizetype toIndex, int32_t sortOrder,
                                                                     bool ascending,
                                                                     const std::optional<platform::Predicate>& filter);
    void mediaPlaylistWithArrangedMediaItemsInsertMediaItems(const NodePtr& node, const SongList& arranged,
                                                             const SongList& songs, qsizetype atIndex,
                                                             int32_t sortOrder, bool ascending,
                                                             const std::optional<platform::Predicate>& filter);
    void mediaPlaylistAddMediaItems(const NodePtr& node, const SongList& songs);
    bool mediaPlaylistWithArrangedMediaItemsWarningForDeleteMediaItemsAtIndexes(
        const NodePtr& node, const SongList& arranged, const QList<qsizetype>& indexes, bool deleteMild,
        QString* warningMessage, QString* warningTitle);
    void mediaPlaylistWithArrangedMediaItemsDeleteMediaItemsAtIndexes(const NodePtr& node, const SongList& arranged,
                                                                       const QList<qsizetype>& indexes,
                                                                       bool deleteMild);

    // ----- moving and copying nodes and songs (CVNMediaControllerPlaylistMoves.cpp)
    uint32_t doMediaPlaylistOperationsAreValidWithPlaylist(const NodePtr& destination, uint32_t operations,
                                                           const NodePtr& node);
    static bool mediaPlaylistIsDescendantOfPlaylist(const NodePtr& node, const NodePtr& other);
    NodeList mediaPlaylistValidDestinationsForOperations(uint32_t operations, const NodeList& nodes,
                                                         const NodePtr& fromFolder);
    void mediaPlaylistsExecuteOperation(const NodeList& nodes, uint32_t operations, const NodePtr& destination);
    NodeList mediaPlaylistValidDestinationsForMediaItemOperation(const NodePtr& source, uint32_t operations);
    void mediaPlaylistExecuteOperation(const NodePtr& source, uint32_t operations, const SongList& songs,
                                       const NodePtr& destination);

    // ----- deletion warnings, deletions and the moving table (CVNMediaControllerDeletion.cpp)
    bool mediaPlaylistWarningForDelete(const NodeList& nodes, bool deleteMild, QString* warningMessage,
                                       QString* warningTitle);
    bool mediaPlaylistWarningForDeleteMediaItems(const NodePtr& node, const SongList& songs, bool deleteMild,
                                                 QString* warningMessage, QString* warningTitle);
    uint32_t doMediaItemsWarningForDelete(const SongList& songs, QString* warningMessage, QString* warningTitle,
                                          uint32_t incomingCount);
    void mediaPlaylistDelete(const NodeList& nodes, bool deleteMild);
    void mediaPlaylistDeleteMediaItems(const NodePtr& node, const SongList& songs, bool deleteMild,
                                       bool deleteITunesMedia);
    bool mediaItemIsITunesImportThatCouldBeDeleted(const SongPtr& song);
    bool doMediaItemIsITunesImportThatCouldBeDeleted(const SongPtr& song);
    QString mediaItemAudiomarkCountString(const SongPtr& song, bool showWith);
    QString mediaItemAudiomarkCountString(const SongPtr& song);
    QString doMediaItemDeletedMarksString(const SongPtr& song);
    QString mediaItemPlaylistsCountWhenGT1(const SongPtr& song);
    QString mediaItemRemoveFromPlaylistsAlert(const SongPtr& song, const QString& text);
    QString mediaPlaylistStringForChildCount(const NodePtr& node);
    NodeList doMediaPlaylistGetDescendants(const NodePtr& node, bool nonEmptyOnly);
    // Collects the songs of the subtree, children first; deletes nothing.
    void doMediaPlaylistDelete(const NodePtr& node, SongList* mildToDelete);
    void objectsAreMovingInContainer(const std::optional<SongList>& objects,
                                     const platform::Object* container) override;
    std::optional<SongList> objectsMovingInContainer(const platform::Object* container) override;
    static quintptr objectDictionaryKey(const platform::Object* object) { return quintptr(object); }

    // ----- audio cache and song removal (CVNMediaControllerAudioCache.cpp). Only files whose real location lies
    // inside the application's own folders are ever deleted.
    void removeCacheFilesForMild(const SongPtr& song);
    void flushAudioCacheFiles();
    void flushAudioCacheFilesInBackground();
    void doFlushAudioCacheFilesWithConfigData(const std::shared_ptr<CVNConfigData>& configData);
    // 0 keep the record, 1 keep it when it has an asset location, 2 (and anything else) remove it.
    void removeImportedDataForMediaItemLocalData(const SongPtr& song, int removeOption);
    void doRemoveMild(const SongPtr& song, const ContextPtr& context);

    const Options& options() const { return m_options; }

private:
    explicit CVNMediaController(Options options);
    void registerNotifications();
    std::shared_ptr<CVNMediaController> self() {
        return std::static_pointer_cast<CVNMediaController>(shared_from_this());
    }

    // Opening (CVNMediaControllerStore.cpp).
    void openStore();
    bool recoverStoreFile(const QString& path, bool check, bool* busy, bool* damaged);
    static QString storeFileStamp(const QString& path);
    void noteStoreFileSound();
    void removeReleasedCompanionFiles();
    bool keepStoreAside(const QString& reason, const QString& why);
    void storeCoordinatorLoad(bool createNew);
    bool migrateStore(const platform::ManagedObjectModelPtr& sourceModel);
    void tellUserOnce(const QString& title, const QString& message);

    // Set-up and maintenance.
    void setupConfigData(const std::shared_ptr<CVNConfigData>& configData, QVariantList& viewIDs);
    QVariantList markLabelPresets() const;
    void runStartupMaintenance(const std::shared_ptr<CVNConfigData>& configData, qint64 redoAnalysis);
    void setConfigDataForKey(const std::shared_ptr<CVNConfigData>& configData,
                             const platform::ManagedObjectContext* key);

    Options m_options;
    mutable std::mutex m_statusLock;
    int32_t m_status = CVNMediaControllerStatusNotStarted;
    std::recursive_mutex m_mpMediaLibraryLock;
    std::mutex m_configDataLock;
    std::mutex m_pidCacheLock;
    mutable std::mutex m_predicateLock;
    std::shared_ptr<CVNCoreDataManager> m_coreDataManager;
    platform::ManagedObjectModelPtr m_managedObjectModel;
    platform::PersistentStoreCoordinatorPtr m_persistentStoreCoordinator;
    std::once_flag m_coordinatorOnce;
    bool m_databaseWasCreated = false;
    std::atomic<bool> m_storeBusy{false};
    bool m_oneTimeFileSystemCleanup = false;
    qint64 m_redoAnalysis = 0;
    std::optional<platform::ManagedObjectID> m_configDataObjectID;
    QHash<const platform::ManagedObjectContext*, std::shared_ptr<CVNConfigData>> m_configDataPerMoc;
    QHash<const CVNConfigData*, PidCache> m_pidCachePerConfigData;
    QHash<QString, platform::Predicate> m_predicateDictionary;
    mutable std::optional<platform::Predicate> m_filterTemplate;
    // The song table's orders of the lists last shown (CVNMediaControllerArrangedSongs.cpp).
    std::shared_ptr<class CVNArrangedSongsCache> m_arrangedSongs;
    QStringList m_mediaFileUTIs;
    QVariantList m_mediaItemViewPersistentIDs;
    std::optional<CVNDelayScheduler::Token> m_pendingLibraryChange;
    std::atomic<bool> m_saveFailureHandled{false};
    bool m_userToldOfKeptStore = false;
    QStringList m_keptAside;
    QList<platform::NotificationCenter::TokenPtr> m_tokens;
    CVNSongsByFileName m_songsByFileName;
    bool m_companionsReleased = false;
    bool m_started = false;
    // The roots and fixed lists stay loaded: the library views refer to them by identifier all run long.
    QList<std::shared_ptr<CVNMediaPlaylist>> m_fixedNodes;
    // Every new song and mark reads the default parameters: held, they are not fetched again each time.
    platform::ManagedObjectPtr m_defaultPlaybackParams;
    // The repairs' shared part: each song's cached file is renamed into the offline folder, its side files into
    // the caches folder (CVNMediaControllerRepairs.cpp).
    void relocateCachedFiles(const QList<SongPtr>& songs, const std::function<void(CVNMediaItemLocalData&)>& repair,
                             const std::function<QString(const QString&)>& newName);
    // The file import pipeline's state (main thread, but for the two atomic fields).
    std::atomic<quint64> m_importSession{0};
    double m_importPercentDone = 0.0;
    mutable std::mutex m_importModalWindowLock;
    QPointer<QObject> m_importModalWindow;
    quint64 m_importAllOption = 0;
    bool m_importCancelled = false;
    quint64 m_importFlags = 0;
    QMap<QUrl, QVariantMap> m_importMediaExtraInfo;
    QList<QUrl> m_importMediaURLsOrdered;
    quint64 m_importNumberOfItemsDone = 0;
    quint64 m_importNumberOfItemsToDo = 0;
    quint64 m_importMediaCurrentIndex = 0;
    ImportCompletionBlock m_importCompletionBlock;
    ImportResults m_importConfigResults;
    ImportResults m_importLyricsResults;
    ImportResults m_importExistingMedia;
    ImportResults m_importMediaResults;
    QList<SongPtr> m_importMediaResultsOrdered;
    CVNFileManager* m_importFileManager = nullptr;
    // Songs being reordered per container (objectDictionaryKey), under objectsMovingLock.
    std::mutex m_objectsMovingLock;
    QHash<quintptr, SongList> m_objectsMovingPerContainer;
};
