/*
 * Builds and starts the media controller, publishes its status, saves its context and keeps two
 * caches: the configuration record per context, and the songs by identifier per record. create
 * constructs the object and then calls startUp, which obtains a core data manager, registers the
 * observers, sets up the record and queues the maintenance. Song lookups go from a context to its
 * record and on to that record's song table, which is dropped when the record's songs or a song's
 * identifier change. The locks cover only short field or table accesses, so no queue is waited for
 * while one is held.
 */
#include "store/CVNMediaController.h"

#include "platform/objectstore/StoreSyncer.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNApplicationExitState.h"
#include "utilities/CVNDispatchManager.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>

using platform::ManagedObjectContext;

namespace {

// Tells this controller's "mediaItems" observations from any other.
int g_mediaItemsObservationTag = 0;
void* const kMediaItemsObservationContext = &g_mediaItemsObservationTag;

std::mutex g_sharedLock;
CVNMediaController::Options g_sharedOptions;

QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

void defaultExit(int code) {
    CVNLog(QStringLiteral("Ending the application with status %1").arg(code));
    // With an application object the exit is only queued: this function returns and its caller
    // runs on until the main queue gets to it.
    if (QCoreApplication::instance()) {
        // exec() returns the code: the stack unwinds and every owner closes its files.
        platform::DispatchQueue::main()->async([code] { QCoreApplication::exit(code); });
        return;
    }
    // Without an event loop the process ends at once; static objects are destroyed, but the
    // objects on the stack are not.
    std::exit(code);
}

} // namespace

// The "status" property is declared manual because setStatus sends the change notifications
// itself, and only for a real change.
const platform::ClassInfo& CVNMediaController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNMediaController>(QStringLiteral("CVNMediaController"),
                                                       platform::Object::staticClassInfo())
            .readonly(QStringLiteral("status"), &CVNMediaController::status)
            .manual(QStringLiteral("status"))
            .build();
    return info;
}

// ----- creation

void CVNMediaController::setSharedOptions(Options options) {
    // Options set after the first sharedCVNMediaController() call have no effect on the shared
    // instance, which has taken its copy by then.
    std::lock_guard guard(g_sharedLock);
    g_sharedOptions = std::move(options);
}

std::shared_ptr<CVNMediaController> CVNMediaController::sharedCVNMediaController() {
    static std::shared_ptr<CVNMediaController> shared;
    static std::once_flag once;
    // The start-up runs inside call_once, so code it reaches on this thread must not ask for the
    // shared controller: it would wait for itself. Other threads wait until the start-up returns.
    std::call_once(once, [] {
        Options options;
        {
            // The lock covers only the copy, so it is not held during the whole start-up.
            std::lock_guard guard(g_sharedLock);
            options = g_sharedOptions;
        }
        shared = create(std::move(options));
    });
    return shared;
}

// Returns a plain file path. It is built from the file manager's folder and not from m_options, so
// it does not follow a controller given another libraryDirectory.
QString CVNMediaController::persistentStoreURL() {
    return QDir(CVNFileManager::sharedCVNFileManager().applicationLibraryDirectory())
        .filePath(QStringLiteral("Tessalin.sqlite"));
}

// Start-up is a separate step because it calls self(), which works only once a shared_ptr owns the
// object; the constructor cannot do that.
std::shared_ptr<CVNMediaController> CVNMediaController::create(Options options, bool started) {
    auto controller = std::shared_ptr<CVNMediaController>(new CVNMediaController(std::move(options)));
    // Set before startUp, so the maintenance object knows its controller before any maintenance is
    // queued.
    controller->m_options.libraryMaintenance->setMediaController(controller);
    if (started)
        controller->startUp();
    return controller;
}

// Replaces only the options left empty, so the rest of the class can use them without testing. The
// exception is loadPredefinedEqualizerPresets, which gets no default and may still be empty.
CVNMediaController::CVNMediaController(Options options) : m_options(std::move(options)) {
    auto& files = CVNFileManager::sharedCVNFileManager();
    if (m_options.libraryDirectory.isEmpty())
        m_options.libraryDirectory = files.applicationLibraryDirectory();
    if (m_options.criticalDataDirectory.isEmpty())
        m_options.criticalDataDirectory = files.criticalDataDirectory();
    if (m_options.offlineDataDirectory.isEmpty())
        m_options.offlineDataDirectory = files.offlineDataDirectory();
    if (m_options.cachedDataDirectory.isEmpty())
        m_options.cachedDataDirectory = files.cachedDataDirectory();
    if (m_options.homePath.isEmpty())
        m_options.homePath = QDir::homePath();
    if (!m_options.defaults)
        m_options.defaults = &platform::UserDefaults::standard();
    if (!m_options.alertPresenter)
        m_options.alertPresenter = std::make_shared<CVNStoreAlertPresenter>();
    if (!m_options.scheduler)
        m_options.scheduler = std::make_shared<CVNDelayScheduler>();
    if (!m_options.libraryMaintenance)
        m_options.libraryMaintenance = std::make_shared<CVNLibraryMaintenance>();
    if (!m_options.musicLibrary)
        m_options.musicLibrary = std::make_shared<CVNMusicLibraryBridge>();
    if (!m_options.exitHandler)
        m_options.exitHandler = defaultExit;
    if (m_options.markLabelPresetsPath.isEmpty())
        m_options.markLabelPresetsPath = QStringLiteral(":/AudioMarkLabelPresets.plist");
    // The exit state is asked for when the function is called, not while the controller is built.
    if (!m_options.previousRunEndedCleanly)
        m_options.previousRunEndedCleanly = [] {
            return CVNApplicationExitState::sharedApplicationExitState().applicationDidExitCleanly();
        };
    // The serial "ipodcache" queue, made here when start-up has not registered it yet: the maintenance must never
    // fall onto a concurrent queue beside the later work of that queue.
    if (!m_options.maintenanceQueue)
        m_options.maintenanceQueue =
            CVNDispatchManager::sharedCVNDispatchManager().newQueueForKey(QStringLiteral("ipodcache"));
}

// Undoes the registrations of registerNotifications and setConfigDataForKey. It passes this, since
// self() cannot work once the last shared owner is gone. The context pointer must be the one used
// when the observer was added.
CVNMediaController::~CVNMediaController() {
    for (const auto& token : std::as_const(m_tokens))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    for (auto it = m_configDataPerMoc.cbegin(); it != m_configDataPerMoc.cend(); ++it)
        if (it.value())
            it.value()->removeObserver(this, QStringLiteral("mediaItems"), kMediaItemsObservationContext);
    if (m_pendingLibraryChange)
        m_options.scheduler->cancel(*m_pendingLibraryChange);
}

// A second call does nothing.
void CVNMediaController::startUp() {
    if (m_started)
        return;
    m_started = true;
    // The flag is stored as the home path it was set under. It counts as on only when that text
    // equals the present home path: stored "/home/one" with the home now at "/home/two" reads as
    // off, and so does a value that is not a string.
    const QVariant stored = m_options.defaults->objectForKey(kCVNMediaControllerOneTimeFileSystemCleanupKey);
    m_oneTimeFileSystemCleanup =
        stored.metaType().id() == QMetaType::QString && stored.toString() == m_options.homePath;
    m_redoAnalysis = m_options.defaults->integerForKey(kCVNMediaControllerRedoAnalysisKey);

    auto me = self();
    CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(me, uint64_t(platform::ConcurrencyType::MainQueue));
    m_coreDataManager = CVNCoreDataManager::sharedCoreDataManager();
    if (!m_coreDataManager || m_coreDataManager->dataSource() != me) {
        // Another controller owns the shared manager (tests): this one keeps a manager of its own.
        m_coreDataManager = std::make_shared<CVNCoreDataManager>(uint64_t(platform::ConcurrencyType::MainQueue));
        m_coreDataManager->setDataSource(me);
    }
    // Registered before the record is fetched or created, so a save error from that work is
    // already heard.
    registerNotifications();
    CVNMediaStoreLookup::setShared(me);
    CVNConfigDataProvider::setSharedProvider(me);

    // One entry for each view type from 0 to 8, the range persistentIdForMediaItemViewType
    // accepts. They stay 0 when there is no record to set up.
    QVariantList viewIDs;
    for (int i = 0; i < 9; ++i)
        viewIDs.append(qint64(0));
    auto record = configData();
    // The call waits for the record's queue, so capturing the local list by reference is sound
    // here.
    if (record)
        cvnPerformBlockAndWait(record, [&] { setupConfigData(record, viewIDs); });
    m_mediaItemViewPersistentIDs = viewIDs;

    const qint64 redo = m_redoAnalysis;
    // The block holds the controller strongly, so it lives at least until the maintenance has run.
    // The record may be null here if none could be fetched or created.
    m_options.maintenanceQueue->async([me, record, redo] { me->runStartupMaintenance(record, redo); });
}

void CVNMediaController::registerNotifications() {
    // The blocks hold the controller weakly. A strong reference would keep it alive through its
    // own registrations, and the destructor that removes them would not run.
    std::weak_ptr<CVNMediaController> weak = self();
    auto& center = platform::NotificationCenter::defaultCenter();
    m_tokens.append(
        center.addObserver(CVNCoreDataManagerContextSaveError, nullptr, [weak](const platform::Notification& n) {
            if (auto me = weak.lock())
                me->coreDataErrorNotification(n);
        }));
    m_tokens.append(center.addObserver(CVNMediaItemLocalDataPersistentIDChangeNotification, nullptr,
                                       [weak](const platform::Notification& n) {
                                           auto me = weak.lock();
                                           auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(n.object);
                                           // The song table is keyed by identifier, so a changed
                                           // identifier leaves a wrong key behind. The record's
                                           // whole table is dropped and built anew at the next
                                           // lookup.
                                           if (me && song)
                                               me->clearPersistentIDCacheListForConfigData(song->configData().get());
                                       }));
}

// ----- status

int32_t CVNMediaController::status() const {
    std::lock_guard guard(m_statusLock);
    return m_status;
}

// Setting the present value again notifies nobody. The lock is released around both notifications
// because an observer may call status(), which takes the same non-recursive lock.
void CVNMediaController::setStatus(int32_t status) {
    {
        std::lock_guard guard(m_statusLock);
        if (m_status == status)
            return;
    }
    // Sent before the field changes, so the old value can still be read at this point.
    willChangeValueForKey(QStringLiteral("status"));
    {
        std::lock_guard guard(m_statusLock);
        m_status = status;
    }
    didChangeValueForKey(QStringLiteral("status"));
}

void CVNMediaController::setOneTimeFileSystemCleanup(bool on) {
    // Without a home path there is nothing to store or compare with, so the flag stays off even
    // when asked for.
    const bool value = on && !m_options.homePath.isEmpty();
    if (value == m_oneTimeFileSystemCleanup)
        return;
    if (value)
        m_options.defaults->setObject(m_options.homePath, kCVNMediaControllerOneTimeFileSystemCleanupKey);
    else
        m_options.defaults->removeObject(kCVNMediaControllerOneTimeFileSystemCleanupKey);
    m_oneTimeFileSystemCleanup = value;
}

// Writes the preference only. m_redoAnalysis keeps the value that startUp read and handed to the
// maintenance.
void CVNMediaController::setRedoAnalysis(qint64 value) {
    m_options.defaults->setInteger(value, kCVNMediaControllerRedoAnalysisKey);
}

// ----- context and saving

platform::PersistentStoreCoordinatorPtr CVNMediaController::coreDataManagerPersistentStoreCoordinator() {
    // The answer may still be null after the second request, so callers must be ready for that.
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        CVNLogWarning(QStringLiteral("No persistent store coordinator!"));
        coordinator = persistentStoreCoordinator();
        if (!coordinator)
            CVNLogWarning(QStringLiteral("Really no persistent store coordinator!"));
    }
    return coordinator;
}

// Null until startUp has obtained a core data manager.
CVNMediaController::ContextPtr CVNMediaController::managedObjectContext() {
    return m_coreDataManager ? m_coreDataManager->managedObjectContext() : nullptr;
}

void CVNMediaController::saveContextAsync() {
    cvnSaveContextAsync(managedObjectContext());
}
// The file is noted as sound only when a store was opened and no other process held it; a busy
// store means that this run does not work on that file.
void CVNMediaController::saveContextSync() {
    cvnSaveContextSync(managedObjectContext());
    // The last save of a run (the quit's) leaves the file as the next clean start will find it.
    if (m_persistentStoreCoordinator && !m_storeBusy)
        noteStoreFileSound();
}

bool CVNMediaController::saveContextBeforeQuit(std::chrono::milliseconds bound) {
    cvnSaveContextSync(managedObjectContext());
    // With no store, or one held by another process, there is nothing to wait for, so the answer
    // is true.
    if (!m_persistentStoreCoordinator || m_storeBusy)
        return true;
    // Stays true when the store has no syncer, as no write is then pending with one.
    bool durable = true;
    if (auto* store = m_persistentStoreCoordinator->persistentStore())
        if (auto* syncer = store->syncer()) {
            // The saves are in the log, which a crash keeps; the wait is for a power loss right after the quit.
            durable = syncer->settle(bound, true);
            if (!durable)
                CVNLogWarning(QStringLiteral("The store's last changes were not on the disk within %1 ms; the next "
                                             "start finds them in its log")
                                  .arg(qint64(bound.count())));
        }
    noteStoreFileSound();
    return durable;
}

QString CVNMediaController::errorStringFromCoreDataError(const platform::StoreError& error, const QString& identifier) {
    return CVNCoreDataManager::errorStringFromCoreDataError(error, identifier);
}

void CVNMediaController::coreDataErrorNotification(const platform::Notification& notification) {
    // The exchange lets exactly one caller through, even when failures arrive on several threads
    // at once. Later failures are neither logged nor shown here.
    if (m_saveFailureHandled.exchange(true))
        return;
    const QString reason = notification.userInfo.value(kCVNCoreDataManagerErrorMessageKey).toString();
    CVNLogWarning(QStringLiteral("%1: %2").arg(kCVNCoreDataSaveContextFailedException, reason));
    std::weak_ptr<CVNMediaController> weak = self();
    // The alert belongs on the main thread, while the notification may come from the thread of a
    // failed save.
    platform::DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        if (!me)
            return;
        me->m_options.alertPresenter->showAlert(
            localized(QStringLiteral("An error occurred")),
            localized(QStringLiteral("There was a problem saving, but it was not your fault. An error log will be sent "
                                     "to the developer. Vellora will now cleanup and exit.")),
            {localized(QStringLiteral("OK"))}, [weak](int) {
                // An orderly end instead of an uncaught exception: the owners close the store and the log.
                if (auto me = weak.lock())
                    me->m_options.exitHandler(EXIT_FAILURE);
            });
    });
}

// ----- configuration record

std::shared_ptr<CVNConfigData> CVNMediaController::configData() {
    return configDataForManagedObjectContext(managedObjectContext());
}

// Looks in the table first, then on the context's queue tries the known object ID, then a fetch,
// and at last inserts a new record. Returns null for a null context or a failed fetch.
std::shared_ptr<CVNConfigData> CVNMediaController::configDataForManagedObjectContext(const ContextPtr& context) {
    if (!context)
        return nullptr;
    const ManagedObjectContext* key = context.get();
    {
        std::lock_guard guard(m_configDataLock);
        if (auto hit = m_configDataPerMoc.value(key))
            return hit;
    }
    std::shared_ptr<CVNConfigData> result;
    context->performBlockAndWait([&] {
        {
            // Looked up again because another caller may have stored the record while this one
            // waited for the queue.
            std::lock_guard guard(m_configDataLock);
            if ((result = m_configDataPerMoc.value(key)))
                return;
        }
        // Copied under the lock and used after it is released, since finding the object may take
        // long. The ID found through one context leads the others to the same record without a
        // fetch.
        std::optional<platform::ManagedObjectID> known;
        {
            std::lock_guard guard(m_configDataLock);
            known = m_configDataObjectID;
        }
        if (known) {
            // When the object is gone or has another type, the cast gives null and the fetch below
            // takes over.
            if (auto existing = std::dynamic_pointer_cast<CVNConfigData>(context->existingObjectWithID(*known))) {
                setConfigDataForKey(existing, key);
                result = existing;
                return;
            }
        }
        platform::StoreError error;
        auto fetched = context->executeFetchRequest(platform::FetchRequest(CVNConfigData::kEntityName), &error);
        // A failed fetch must not fall through to the insertion: an existing record that merely
        // could not be read would get a second one beside it.
        if (!fetched) {
            errorStringFromCoreDataError(error, QStringLiteral("configDataFetch"));
            return;
        }
        std::shared_ptr<CVNConfigData> record;
        if (!fetched->isEmpty())
            record = std::dynamic_pointer_cast<CVNConfigData>(fetched->first());
        if (!record) {
            record = context->insertNewObject<CVNConfigData>(CVNConfigData::kEntityName);
        }
        if (record)
            setConfigDataForKey(record, key);
        result = record;
    });
    return result;
}

void CVNMediaController::setConfigDataForKey(const std::shared_ptr<CVNConfigData>& record,
                                             const ManagedObjectContext* key) {
    {
        std::lock_guard guard(m_configDataLock);
        // The first record to arrive sets the ID; later contexts leave it as it is.
        if (!m_configDataObjectID)
            m_configDataObjectID = record->objectID();
        m_configDataPerMoc.insert(key, record);
    }
    // Added after the lock is released, as observers may be called during registration. The
    // Initial option asks for one such call, which drops any song table kept for this record. The
    // destructor removes the observer through m_configDataPerMoc, so the record must be in that
    // table.
    record->addObserver(self(), QStringLiteral("mediaItems"), platform::KeyValueObservingOptionInitial,
                        kMediaItemsObservationContext);
}

// ----- song cache

CVNMediaController::PidCache
CVNMediaController::persistentIDCacheForConfigData(const std::shared_ptr<CVNConfigData>& record) {
    // The result is a snapshot: clearing the kept table later does not change a copy already
    // handed out. A null record gives an empty table.
    if (!record)
        return {};
    {
        std::lock_guard guard(m_pidCacheLock);
        auto it = m_pidCachePerConfigData.constFind(record.get());
        if (it != m_pidCachePerConfigData.cend())
            return it.value();
    }
    PidCache cache;
    // The songs are read on the record's own queue. The table is checked again there, since
    // another caller may have built it during the wait.
    cvnPerformBlockAndWait(record, [&] {
        {
            std::lock_guard guard(m_pidCacheLock);
            auto it = m_pidCachePerConfigData.constFind(record.get());
            if (it != m_pidCachePerConfigData.cend()) {
                cache = it.value();
                return;
            }
        }
        const auto songs = record->mediaItems();
        cache.reserve(songs.size());
        // Songs whose identifier has no signed form are left out and cannot be found through this
        // table.
        for (const auto& song : songs)
            if (auto pid = CVNPersistentIDManager::signedPersistentID(song->persistentID()))
                cache.insert(*pid, song); // a later song with the same identifier wins
        std::lock_guard guard(m_pidCacheLock);
        m_pidCachePerConfigData.insert(record.get(), cache);
    });
    return cache;
}

// The first lookup after a change builds the whole table again; further ones are plain hash
// lookups.
CVNMediaController::SongPtr CVNMediaController::mediaItemLocalDataCachedForPersistentID(const QVariant& persistentID) {
    const auto pid = CVNPersistentIDManager::signedPersistentID(persistentID);
    if (!pid)
        return nullptr;
    return persistentIDCacheForCurrentQueue().value(*pid);
}

// The pointer serves only as a key and is not dereferenced. Null or an unknown record removes
// nothing.
void CVNMediaController::clearPersistentIDCacheListForConfigData(const CVNConfigData* record) {
    std::lock_guard guard(m_pidCacheLock);
    m_pidCachePerConfigData.remove(record);
}

void CVNMediaController::observeValueForKeyPath(const QString& keyPath, platform::Object* object,
                                                const platform::KeyValueChange& change, void* context) {
    // The context pointer, not the key path, decides whether the call is this class's own; other
    // observations go on to the base class.
    if (context == kMediaItemsObservationContext) {
        clearPersistentIDCacheListForConfigData(dynamic_cast<const CVNConfigData*>(object));
        return;
    }
    platform::Object::observeValueForKeyPath(keyPath, object, change, context);
}

// ----- library views

QVariantList CVNMediaController::mediaItemViewPersistentIDs() const {
    return m_mediaItemViewPersistentIDs;
}

QVariant CVNMediaController::persistentIdForMediaItemViewType(int32_t viewType) const {
    // The unsigned cast turns a negative type into a large number, so -1 becomes 4294967295 and
    // answers 0. The size test covers the time before startUp, when the list is empty.
    if (uint32_t(viewType) > 8u || uint32_t(viewType) >= uint32_t(m_mediaItemViewPersistentIDs.size()))
        return qint64(0);
    return m_mediaItemViewPersistentIDs.at(viewType);
}

// Both sides are compared in their signed form, so identifiers held in different number types can
// match. The first match wins; 0 means either the first view or no match.
int32_t CVNMediaController::mediaItemViewTypeForPersistentID(const QVariant& persistentID) const {
    const auto wanted = CVNPersistentIDManager::signedPersistentID(persistentID);
    if (!wanted)
        return 0;
    for (qsizetype i = 0; i < m_mediaItemViewPersistentIDs.size(); ++i)
        if (CVNPersistentIDManager::signedPersistentID(m_mediaItemViewPersistentIDs.at(i)) == wanted)
            return int32_t(i);
    return 0;
}

// ----- music-library changes

void CVNMediaController::mediaLibraryDidChangeNotificationDebounce() {
    // A new call cancels the waiting one and starts the full delay again: calls at 0, 4 and 9
    // seconds lead to one run at 19 seconds.
    if (m_pendingLibraryChange)
        m_options.scheduler->cancel(*m_pendingLibraryChange);
    std::weak_ptr<CVNMediaController> weak = self();
    m_pendingLibraryChange = m_options.scheduler->schedule(kMediaLibraryChangeDelay, [weak] {
        if (auto me = weak.lock())
            me->mediaLibraryDidChangeDelayed();
    });
}

void CVNMediaController::mediaLibraryDidChangeDelayed() {
    mediaLibraryDidChange();
    // Cleared after the work, so hasPendingMediaLibraryNotification() stays true while it runs.
    // The destructor then has no finished job to cancel.
    m_pendingLibraryChange.reset();
}

void CVNMediaController::mediaLibraryDidChange() {
    auto context = managedObjectContext();
    const bool changed = m_options.libraryMaintenance->cleanupObjectsWithNoRelationshipsInContext(context);
    std::weak_ptr<ManagedObjectContext> weakContext = context;
    std::weak_ptr<CVNMediaController> weak = self();
    // Saving comes before posting on the context's queue, so observers find the clean-up already
    // through its save. The notification is posted even when nothing was removed, but not if the
    // controller is gone by then.
    cvnPerformBlock(context, [weakContext, weak, changed] {
        auto context = weakContext.lock();
        if (changed && context)
            cvnSaveContextSync(context);
        if (auto me = weak.lock())
            platform::NotificationCenter::defaultCenter().post(kCVNiPodLibraryChangedNotification, me);
    });
}
