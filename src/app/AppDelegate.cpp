/*
 * Carries the application from launch to quit: it runs the process-wide set-up, watches the
 * store's status, brings the saved play queue back and ends with an ordered shut-down. A restored
 * queue waits in the m_startup fields until the store reports status 3 or 4; status 4 also shows
 * the main window and lets waiting files through. Quitting goes through terminate(), which may
 * stop for a question, then saves the window state before the store and the backup. Callbacks hold
 * the delegate weakly through shared_from_this(), so it must be owned by a shared_ptr before most
 * of its methods are called. Store reports may arrive on another thread, but the state they change
 * is touched only on the main queue.
 */
#include "app/AppDelegate.h"

#include "app/AppServices.h"
#include "app/QuitFromAnyWindow.h"
#include "audio/CVNAudioFileAnalyzer.h"
#include "backup/VelloraBackupAppServices.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/ModalEnding.h"
#include "platform/appkit/RestorationState.h"
#include "platform/appkit/Window.h"
#include "platform/audio/FFmpegLoader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNApplicationExitState.h"
#include "utilities/CVNDispatchManager.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNHeapTrim.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNMediaItemSummaryData.h"
#include "utilities/CVNUUID.h"
#include "utilities/DataFolderMigration.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <mutex>

namespace {
// How long after the window shows the start-up's deferred work has settled.
constexpr auto kStartupSettleTime = std::chrono::seconds(5);
// These keys are both written by willEncodeRestorableState and looked up by
// didDecodeRestorableState. Changing the text of one makes state saved earlier under the old key
// read as absent.
const QString kCurrentItemIndex = QStringLiteral("currentItemIndex");
const QString kPersistentIDArray = QStringLiteral("playbackItemsPersistentIDArray");
const QString kPlaylist = QStringLiteral("playbackItemsPlaylist");
const QString kPlaylistName = QStringLiteral("playbackPlaylistName");
const QString kSummaryArray = QStringLiteral("playbackItemSummaryArray");
const QString kApplicationStateIdentifier = QStringLiteral("application");
const QString kWindowGeometry = QStringLiteral("mainWindowGeometry");

// A weak slot, so it never keeps the delegate alive; once the last owner lets go,
// sharedAppDelegate() returns null. The local static is made on first call, which frees it from
// the order in which globals are initialised.
std::weak_ptr<AppDelegate>& sharedSlot() {
    static std::weak_ptr<AppDelegate> slot;
    return slot;
}

std::once_flag& earlySetupOnce() {
    static std::once_flag once;
    return once;
}
// Set as the last step of the early set-up, so true means that every step was gone through, not
// merely that the set-up began.
bool& earlySetupRan() {
    static bool ran = false;
    return ran;
}

QString tr(const QString& key) {
    return platform::localizedString(key, {}, QString());
}

} // namespace

const platform::ClassInfo& AppDelegate::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("AppDelegate"), &platform::Object::staticClassInfo());
    return info;
}

// No shared_ptr owns the object yet, so shared_from_this() cannot be used here. Work that needs a
// weak pointer waits for later calls such as installPlaybackController() and setAppController().
AppDelegate::AppDelegate() {
    m_kvoManager = std::make_shared<CVNKVOManager>();
    registerCommandHandlers();
    appkit::ApplicationResponders::setAppDelegate(this);
}

// The observations go first, so that no store report is handed on while the playback controller is
// being taken down.
AppDelegate::~AppDelegate() {
    m_kvoManager->removeAllKvos();
    shutDownPlaybackController();
}

AppDelegate::Ptr AppDelegate::sharedAppDelegate() {
    return sharedSlot().lock();
}

// ----- shared objects

std::shared_ptr<CVNMediaController> AppDelegate::cvnMediaController() const {
    // A store set from outside wins; otherwise the shared one is asked for on each call and not
    // kept in m_store.
    return m_store ? m_store : CVNMediaController::sharedCVNMediaController();
}

// A controller set from outside comes before the delegate's own. The own one is made on first need
// and takes the store that is current at that moment, so another store has to be set before the
// first call.
std::shared_ptr<AudioPlaybackController> AppDelegate::audioPlaybackController() {
    if (m_audioPlaybackController)
        return m_audioPlaybackController;
    if (!m_playback)
        m_playback = std::make_unique<PlaybackControllerStartup>(cvnMediaController());
    return m_playback->audioPlaybackController();
}

void AppDelegate::setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller) {
    m_audioPlaybackController = controller;
}

// The provider asks this delegate at each request instead of keeping a controller, so one set
// later is found too. The weak pointer keeps the provider from owning the delegate; after its end
// the provider answers null.
void AppDelegate::installPlaybackController() {
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    AudioPlaybackController::setSharedControllerProvider([weak] {
        auto me = weak.lock();
        return me ? me->audioPlaybackController() : nullptr;
    });
}

// Handles both kinds of controller, since an own one may have been made before another was set
// from outside. Each is stopped before its pointer is dropped, and calling this again with nothing
// left only clears the provider once more.
void AppDelegate::shutDownPlaybackController() {
    if (m_playback)
        m_playback->shutDown();
    m_playback.reset();
    if (m_audioPlaybackController)
        m_audioPlaybackController->tearDown();
    m_audioPlaybackController.reset();
    AudioPlaybackController::setSharedControllerProvider({});
}

// Setting the controller already held changes nothing. Any other one makes this delegate the
// shared one before the early set-up runs, so code called from the set-up can already find it.
void AppDelegate::setAppController(const AppController::Ptr& controller) {
    if (controller == m_appController)
        return;
    m_appController = controller;
    sharedSlot() = std::static_pointer_cast<AppDelegate>(shared_from_this());
    doEarlyItemSetup();
}

// ----- early set-up

bool AppDelegate::earlyItemSetupDidRun() {
    return earlySetupRan();
}

// Whichever of setAppController() and applicationWillFinishLaunching() comes first does the work,
// and the later call passes straight through. Nothing inside the block may call this method again:
// std::call_once does not allow re-entry on the same flag.
void AppDelegate::doEarlyItemSetup() {
    std::call_once(earlySetupOnce(), [] {
        auto& services = AppServices::shared();
        // Comes before the other steps because the log line below and whatever happens during the
        // rest of the set-up need the reporter running.
        services.startCrashReporter(AppServices::setting(QStringLiteral("crashReporterAPIKey")),
                                    CVNUUID::sharedAppUUID().asString());
        services.crashReporterLog(QStringLiteral("%1 line %2 $ Starting.")
                                      .arg(QStringLiteral("AppDelegate::doEarlyItemSetup"))
                                      .arg(__LINE__));
        // Reads and clears the previous run's clean-exit flag.
        CVNApplicationExitState::sharedApplicationExitState();

        const QString baseURL = AppServices::setting(QStringLiteral("versionsBaseURL"));
        // The file name goes through the translations, so a language can name a list of its own.
        // The same name serves the local list and the end of the remote address.
        const QString versions = tr(QStringLiteral("vellora-mac-versions.plist"));
        AppServices::UpdateCheckConfiguration update;
        update.storeIdentifier = AppServices::setting(QStringLiteral("storeIdentifier"));
        update.localVersionsList = versions;
        // Without a base address the result stays empty. Joining anyway would give the bare file
        // name "vellora-mac-versions.plist", which is no address. The notices address below
        // follows the same rule.
        update.remoteVersionsURL = baseURL.isEmpty() ? QString() : baseURL + versions;
        update.texts = {tr(QStringLiteral("New Version Available")),
                        tr(QStringLiteral("New in this version")),
                        tr(QStringLiteral("Version %@")),
                        tr(QStringLiteral("OK")),
                        tr(QStringLiteral("Ignore")),
                        tr(QStringLiteral("Remind Me Later")),
                        tr(QStringLiteral("Download"))};
        services.configureUpdateCheck(update);
        AppServices::NoticesConfiguration notices;
        notices.noticesURL = baseURL.isEmpty() ? QString() : baseURL + tr(QStringLiteral("vellora-mac-notify.plist"));
        notices.buttons = {tr(QStringLiteral("OK")), tr(QStringLiteral("Ignore")),
                           tr(QStringLiteral("Remind Me Later"))};
        notices.defaultActionButton = tr(QStringLiteral("More..."));
        services.configureNotices(notices);

        // Older versions kept the store, the songs and the backups in a group container; they move to the data
        // folder once, and stay read where they are when the move cannot be made.
        auto& files = CVNFileManager::sharedCVNFileManager();
        // The container's identifier has to be set before applicationGroupContainerPath() is asked
        // for below, as that path belongs to this container.
        files.setApplicationGroupContainerID(AppServices::setting(QStringLiteral("teamIdentifier")) +
                                             QStringLiteral(".com.corvanetech.Vellora"));
        // The data folder is the home unless the migration reports KeptOldPlace, which alone
        // switches back to the container. This is settled before the store is first used, so the
        // store opens in the place where its files are.
        files.setUseApplicationGroupContainerAsHome(false);
        const auto moved =
            DataFolderMigration::run(files.applicationGroupContainerPath(), files.applicationLibraryDirectory());
        if (moved.outcome == DataFolderMigration::Outcome::KeptOldPlace) {
            files.setUseApplicationGroupContainerAsHome(true);
        } else if (moved.outcome == DataFolderMigration::Outcome::Moved) {
            // A backup folder the user chose stays where it is, unless it was inside the tree that moved.
            auto& defaults = platform::UserDefaults::standard();
            const QString chosen = defaults.stringForKey(VelloraBackupAppServices::kBackupFolderDefaultsKey);
            // Takes the same two folders as the migration above, so the stored path is changed
            // just as the files were moved. A result equal to the chosen path means the folder lay
            // outside the moved tree, and the setting is then not written.
            const QString now = DataFolderMigration::movedPath(files.applicationGroupContainerPath(),
                                                               files.applicationLibraryDirectory(), chosen);
            if (!chosen.isEmpty() && now != chosen)
                defaults.setObject(now, VelloraBackupAppServices::kBackupFolderDefaultsKey);
        }

        // Before the store is first used.
        auto& dispatch = CVNDispatchManager::sharedCVNDispatchManager();
        // Each queue is made only when its key has none, so a queue that other code made earlier,
        // perhaps with work in it, is not replaced.
        for (const char* key : {"ipodcache", "import", "download"})
            if (!dispatch.queueForKey(QString::fromLatin1(key)))
                dispatch.newQueueForKey(QString::fromLatin1(key));

        // No hardware address is read: the analytics get no device identifier.
        const AppServices::AnalyticsConfiguration analytics = services.analyticsConfiguration();
        CVNAudioFileAnalyzer::sharedFileAnalyzer().setEnabled(true);
        services.createAnalyticsClient(AppServices::setting(QStringLiteral("analyticsAccountName")),
                                       AppServices::setting(QStringLiteral("analyticsDeveloperSecret")), analytics);
        // Application URLs arrive through the single-instance channel (the downloads that serve them come later).
        CVNSystemLogDebug(QStringLiteral("Ran early item setup"));
        earlySetupRan() = true;
    });
}

// Expects the window to be set already, because the quit item is installed with m_window. The
// items are looked up by outlet name, and a name missing from the map is passed over without an
// error.
void AppDelegate::awakeFromNib(const QHash<QString, QAction*>& menuItems) {
    // Collected in the menu's order of collection, each without a target: the responder chain finds its handler.
    static const char* const kCollectionOrder[] = {"nextMarkMenuItem",
                                                   "previousMarkMenuItem",
                                                   "extendLoopToNextMark",
                                                   "extendLoopToPreviousMark",
                                                   "replayMenuItem",
                                                   "skipMenuItem",
                                                   "increaseTempoMenuItem",
                                                   "fineIncreaseTempoMenuItem",
                                                   "decreaseTempoMenuItem",
                                                   "fineDecreaseTempoMenuItem",
                                                   "increasePitchMenuItem",
                                                   "fineIncreasePitchMenuItem",
                                                   "decreasePitchMenuItem",
                                                   "fineDecreasePitchMenuItem",
                                                   "forwardMenuItem",
                                                   "reverseMenuItem",
                                                   "deleteMenuItem",
                                                   "previousTrackMenuItem",
                                                   "nextTrackMenuItem",
                                                   "startOfTrackMenuItem",
                                                   "endOfTrackMenuItem",
                                                   "selectNextMarkMenuItem",
                                                   "selectPreviousMarkMenuItem"};
    // Emptied first, so a second call rebuilds the list instead of doubling it.
    m_playbackItems.clear();
    for (const char* outlet : kCollectionOrder) {
        QAction* item = menuItems.value(QString::fromLatin1(outlet));
        // Missing items are appended as null, so the list has 23 entries whichever items the menu
        // holds and each position stays tied to its outlet. Whoever walks the list must check for
        // null, also because a QPointer turns null when its action is deleted.
        m_playbackItems.append(item);
        if (item)
            appkit::MenuValidation::setAction(item, actionForOutlet(QString::fromLatin1(outlet)), nullptr);
    }
    if (QAction* item = menuItems.value(QStringLiteral("playOrPauseAction")))
        appkit::MenuValidation::setAction(item, QStringLiteral("playOrPause:"), nullptr);
    if (QAction* item = menuItems.value(QStringLiteral("openFileMenuItem")))
        appkit::MenuValidation::setAction(item, QStringLiteral("openFileMenuSelected:"), nullptr);
    if (QAction* item = menuItems.value(QStringLiteral("quitMenuItem"))) {
        appkit::MenuValidation::setAction(item, QStringLiteral("terminate:"), nullptr);
        std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
        // Calls terminate() and not terminateWithoutAsking(), so a quit from here still asks about
        // unfinished work.
        QuitFromAnyWindow::install(item, m_window, [weak] {
            if (auto delegate = weak.lock())
                delegate->terminate();
        });
    }
}

// The early set-up runs even without a window; everything after the check needs one. The window
// must therefore be set before this call, and the app controller as well if it is to receive the
// window here.
void AppDelegate::applicationWillFinishLaunching() {
    doEarlyItemSetup();
    if (!m_window)
        return;
    m_window->setWindowTitle(QStringLiteral("Vellora"));
    // The window is also the context object, so the connection ends with it and cannot outlive
    // what it reports on.
    QObject::connect(m_window, &appkit::Window::windowDidBecomeKey, m_window,
                     [] { CVNTrace(QStringLiteral("The main window became key")); });
    QObject::connect(m_window, &appkit::Window::windowDidResignKey, m_window,
                     [] { CVNTrace(QStringLiteral("The main window resigned key")); });
    PRPAlertView::setDefaultFromWindow(m_window);
    if (m_appController)
        m_appController->setMainWindow(m_window);
}

// Observing starts before the MIDI controller is made, yet the first status does not overtake it:
// the report is queued on the main queue and handled after the running code gives way.
void AppDelegate::applicationDidFinishLaunching() {
    AppServices::shared().backupSynchronize();
    observeStoreStatus();
    midiController();
    AppServices::shared().usageReporterActivate();
}

namespace {
// Kept inside a function so that another part can install its maker during static initialisation,
// whatever order the globals are made in.
std::function<platform::ObjectPtr()>& midiControllerMaker() {
    static std::function<platform::ObjectPtr()> maker;
    return maker;
}
} // namespace

void AppDelegate::setMidiControllerMaker(std::function<platform::ObjectPtr()> maker) {
    midiControllerMaker() = std::move(maker);
}

// Without a maker this returns null and remembers nothing, so a call after one is installed still
// makes the controller. Once made, the same object is returned each time.
platform::ObjectPtr AppDelegate::midiController() {
    if (!m_midiController && midiControllerMaker())
        m_midiController = midiControllerMaker()();
    return m_midiController;
}

// The Initial option also reports the status the store has now. Without it, a store that was ready
// before observing began would bring no report and the main window would stay hidden.
void AppDelegate::observeStoreStatus() {
    auto store = cvnMediaController();
    if (!store)
        return;
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    // The report may come from the maintenance queue: read the status there, act on the main queue.
    m_kvoManager->addKvoWithObject(store, shared_from_this(), QStringLiteral("status"),
                                   platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
                                   CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                                   [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                          const platform::KeyValueChange&) {
                                       auto store = std::dynamic_pointer_cast<CVNMediaController>(object);
                                       if (!store)
                                           return;
                                       // The number travels with the queued block. If the status
                                       // goes from 3 to 4 before the main queue gets to it, both
                                       // values are still handled, in order; reading it there
                                       // instead could give 4 twice.
                                       const int status = store->status();
                                       platform::DispatchQueue::main()->async([weak, status] {
                                           if (auto me = weak.lock())
                                               me->storeStatusChanged(status);
                                       });
                                   });
}

// Only 3 and 4 matter here: both release a waiting queue, and 4 also shows the window and delivers
// files. The method may run for 3 and then for 4, or for 4 alone, so each step has to bear both.
void AppDelegate::storeStatusChanged(int status) {
    if (status != 3 && status != 4)
        return;
    // Applying the queue also empties it. With 3 followed by 4, the first call restores the queue
    // and the second takes the other branch, so the songs are not set twice.
    if (m_hasStartupQueue && m_startupItemIndex >= 0) {
        applyWaitingQueue();
    } else if (m_appController) {
        const int32_t state = m_appController->controlState();
        // Only a controller still in one of its two start states is moved to NoSong. One that has
        // gone further, for instance because a queue was restored at status 3, keeps its state.
        if (state == AppController::NotSetUp || state == AppController::Starting)
            m_appController->setControlState(AppController::NoSong, false);
    }
    if (status == 4 && m_appController) {
        // Asked before showMainWindow() below, since afterwards the answer would be yes and the
        // memory clean-up would never be scheduled. A repeated status 4 skips this block.
        if (!m_appController->didShowMainWindow()) {
            CVNLog(QStringLiteral("Showing the main window at store status %1").arg(status));
            // Reading 20,000 songs and filling the window leaves hundreds of megabytes freed but resident.
            platform::DispatchQueue::main()->after(kStartupSettleTime, [] {
                // The wait is counted on the main queue, but the memory is handed back on a
                // background queue so that the window does not stall meanwhile.
                platform::DispatchQueue::global()->async([] {
                    cvnReturnFreedHeapToSystem();
                    CVNLog(QStringLiteral("Handed the memory the start-up freed back to the system"));
                });
            });
        }
        m_appController->showMainWindow();
        // The audio libraries are opened once the window is up, not before it, and not when the first song opens.
        platform::ffmpeg::loadInBackground();
        // Set only at status 4, and before the call below, which returns at once while this is
        // false. It also lets files that arrive later go straight through.
        m_storeReady = true;
        deliverPendingFiles();
    }
}

// Needs a store that can look up playlists, which is why callers wait for status 3 or 4. The
// playlist was saved as a path and is turned back into an object here; with no path, null is
// passed and the saved name alone describes the queue.
void AppDelegate::applyWaitingQueue() {
    auto store = cvnMediaController();
    auto apc = audioPlaybackController();
    if (apc && store) {
        auto playlist =
            m_startupPlaylistPath.isEmpty() ? nullptr : store->mediaPlaylistFromIDPath(m_startupPlaylistPath);
        CVNLog(QStringLiteral("Restoring the play queue: %1 songs, index %2")
                   .arg(m_startupPersistentIDs.size())
                   .arg(m_startupItemIndex));
        apc->setPlaybackItemsPersistentIDArray(m_startupPersistentIDs, shared_from_this(), playlist,
                                               m_startupPlaylistName, m_startupItemIndex,
                                               m_startupPlaybackItemSummaryArray);
    }
    // Comes after the hand-over because the call above reads these fields. The queue is dropped as
    // well when the controller or the store is missing, so it is tried once and not again at the
    // next report.
    clearWaitingQueue();
}

// Resets the fields together so that the flag and the index agree: no waiting queue means false
// and -1. A partial reset could pair a new queue with an old playlist name.
void AppDelegate::clearWaitingQueue() {
    m_startupPersistentIDs.clear();
    m_hasStartupQueue = false;
    m_startupItemIndex = -1;
    m_startupPlaylistPath.clear();
    m_startupPlaylistName.clear();
    m_startupPlaybackItemSummaryArray = QVariant();
}

// ----- activation and windows

void AppDelegate::applicationDidBecomeActive() {
    AppServices::shared().backupSynchronize();
    AppServices::shared().lessonsRefresh();
}

// Saves synchronously, so the store's changes are dealt with before the application goes to the
// background. Hiding takes the same path.
void AppDelegate::applicationWillResignActive() {
    if (auto store = cvnMediaController())
        store->saveContextSync();
}

void AppDelegate::applicationWillHide() {
    applicationWillResignActive();
}

// False keeps the window open while a question is pending; a yes later calls
// terminateWithoutAsking(). With nothing to ask, the window may close and windowWillClose() starts
// the quit. During a quit the answer is yes at once, so the shut-down is not held up by its own
// question.
bool AppDelegate::windowShouldClose() {
    if (m_terminating || m_quitWithoutAsking)
        return true;
    return !appkit::ModalEnding::askBeforeQuit(quitAfterQuestions());
}

// Closing the main window ends the program. When a running quit is what closes it, terminate()
// returns at once.
void AppDelegate::windowWillClose() {
    terminate();
}

// ----- shut-down

std::function<void()> AppDelegate::quitAfterQuestions() {
    // The question can outlast the delegate; the weak pointer then turns a late answer into
    // nothing.
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    return [weak] {
        if (auto delegate = weak.lock())
            delegate->terminateWithoutAsking();
    };
}

// False means the quit is on hold, not refused for good: the question's answer may start it again.
// The usage event is recorded only when the quit goes ahead, so a cancelled one is not counted.
bool AppDelegate::applicationShouldTerminate() {
    // The user's quit asks first about work it would throw away; a yes quits without asking again.
    if (!m_quitWithoutAsking && appkit::ModalEnding::askBeforeQuit(quitAfterQuestions()))
        return false;
    AppServices::shared().usageStatsAddEvent(QStringLiteral("AppDelegate.applicationShouldTerminate"), {});
    return true;
}

// Reached once per quit, behind the guard in terminate(). A missing store skips only the save; the
// backup and the end of usage reporting still follow.
void AppDelegate::applicationWillTerminate() {
    auto& services = AppServices::shared();
    services.backupFlushBackupItems();
    // The store before the automatic backup: a session that ends the program while the backup is written (a
    // logout gives it a few seconds) loses none of the songs' changes, and the backup holds the store as saved.
    if (auto store = cvnMediaController()) {
        store->saveContextBeforeQuit();
        CVNLog(QStringLiteral("Saved the store"));
    }
    services.backupCreateAutomatedConfigBackup();
    services.usageReporterDeactivate();
}

void AppDelegate::terminateWithoutAsking() {
    // Set before terminate(), because applicationShouldTerminate() and windowShouldClose() read it
    // to skip their questions.
    m_quitWithoutAsking = true;
    terminate();
}

void AppDelegate::terminate() {
    // Ending windows and posting the notification below can lead back here; this check keeps the
    // steps from running a second time.
    if (m_terminating)
        return;
    if (!applicationShouldTerminate())
        return; // asked again later, it runs again
    // Set after the request is granted, or a quit the user cancelled would block every later one.
    // Set before the windows are ended, so that the calls this causes, and any autosave, see that
    // the quit is under way.
    m_terminating = true;
    // Nothing open may hold the quit: every alert, sheet and panel ends (through its cancel) before the shut-down.
    if (const int ended = appkit::ModalEnding::endAll(m_window))
        CVNLog(QStringLiteral("The quit ended %1 open windows").arg(ended));
    // The window state is taken while the play queue is still there.
    saveState();
    applicationWillTerminate();
    // The clean-exit tracker writes its flag from this notification.
    platform::NotificationCenter::defaultCenter().post(CVNApplicationExitState::kApplicationWillTerminateNotification);
    CVNLog(QStringLiteral("Posted the will-terminate notification"));
    // A function set here replaces the exit call entirely, so it has to end the event loop by
    // itself.
    if (quitEventLoop)
        quitEventLoop();
    else
        // Not quit(): that first asks every window to close, and one that refuses (an alert ends through its cancel
        // instead) drops the quit. exit() also ends the nested run of a modal panel.
        QCoreApplication::exit(0);
}

// ----- window restoration

void AppDelegate::willEncodeRestorableState(QVariantMap& coder) {
    // The geometry is stored whether or not there is a queue, ahead of the early return below.
    if (m_window)
        coder.insert(kWindowGeometry, m_window->saveGeometry());
    if (m_hasStartupQueue && m_startupItemIndex >= 0) {
        // Still waiting for the store: saved now, the queue must not be lost.
        coder.insert(kCurrentItemIndex, m_startupItemIndex);
        coder.insert(kPersistentIDArray, m_startupPersistentIDs);
        if (!m_startupPlaylistPath.isEmpty())
            coder.insert(kPlaylist, m_startupPlaylistPath);
        if (!m_startupPlaylistName.isEmpty())
            coder.insert(kPlaylistName, m_startupPlaylistName);
        if (m_startupPlaybackItemSummaryArray.typeId() == QMetaType::QVariantList)
            coder.insert(kSummaryArray,
                         CVNMediaItemSummaryData::propertyListArray(m_startupPlaybackItemSummaryArray.toList()));
        if (m_appController)
            m_appController->encodeRestorableStateWithCoder(coder);
        // Going on would ask the live controller, which does not have this queue yet. Its index,
        // such as -1, would replace the saved one, and the next start would find nothing to
        // restore.
        return;
    }
    auto apc = audioPlaybackController();
    const qint64 index = apc ? apc->currentItemIndex() : -1;
    // Written even when it is -1, which on reading means that no queue was playing. The list and
    // its playlist are added only for an index of 0 or more.
    coder.insert(kCurrentItemIndex, index);
    if (index >= 0 && apc) {
        coder.insert(kPersistentIDArray, apc->playbackItemsPersistentIDArray());
        auto playlist = apc->playbackPlaylist();
        auto store = cvnMediaController();
        // The state file holds no empty values: a key without a value is left out.
        if (playlist && store)
            coder.insert(kPlaylist, store->mediaPlaylistIDPath(playlist));
        // The name is kept only for a queue without a playlist object; otherwise the saved path
        // leads back to the playlist.
        const QString name = apc->playbackPlaylistName();
        if (!playlist && !name.isEmpty())
            coder.insert(kPlaylistName, name);
        // The summaries are objects; the file holds them as dictionaries. The queue's list is turned into them once
        // (a queue can hold a whole library): each save of the same queue hands on the same dictionaries.
        const QVariant summaries = apc->playbackItemSummaryArray();
        if (summaries.typeId() == QMetaType::QVariantList)
            coder.insert(kSummaryArray, m_encodedSummaries.propertyListArray(summaries.toList()));
    }
    if (m_appController)
        m_appController->encodeRestorableStateWithCoder(coder);
}

// Checks the type of each value before using it, so a damaged or foreign entry counts as missing.
// The restored queue is either applied at once or left waiting, depending on how far the store has
// come.
void AppDelegate::didDecodeRestorableState(const QVariantMap& coder) {
    const QVariant indexValue = coder.value(kCurrentItemIndex);
    // The number may come back as any of these three types, depending on how the state was stored.
    // 12 and 12.0 both give index 12, while the text "12" gives -1 and so no queue.
    const bool indexIsNumber = indexValue.typeId() == QMetaType::Double || indexValue.typeId() == QMetaType::LongLong ||
                               indexValue.typeId() == QMetaType::Int;
    const qint64 index = indexIsNumber ? qint64(indexValue.toDouble()) : -1;
    const QVariant ids = coder.value(kPersistentIDArray);
    const QVariant path = coder.value(kPlaylist);
    const QVariant name = coder.value(kPlaylistName);
    const QVariant summaries = coder.value(kSummaryArray);

    // Emptied before reading, so a state without a queue leaves none behind from an earlier call.
    // Both a valid index and a list of songs are required; one without the other restores nothing.
    clearWaitingQueue();
    if (index >= 0 && ids.typeId() == QMetaType::QVariantList) {
        m_startupPersistentIDs = ids.toList();
        m_hasStartupQueue = true;
        m_startupItemIndex = index;
        m_startupPlaylistPath = path.typeId() == QMetaType::QString ? path.toString() : QString();
        m_startupPlaylistName = name.typeId() == QMetaType::QString ? name.toString() : QString();
        // Dictionaries as this file holds them, or archived summaries.
        m_startupPlaybackItemSummaryArray =
            summaries.typeId() == QMetaType::QVariantList
                ? QVariant(CVNMediaItemSummaryData::summaryArrayFromPropertyList(summaries.toList()))
                : QVariant();
    }
    if (const QVariant geometry = coder.value(kWindowGeometry);
        m_window && geometry.typeId() == QMetaType::QByteArray && m_window->restoreGeometry(geometry.toByteArray()))
        CVNLogDebug(QStringLiteral("Restored the main window frame %1x%2 at %3,%4")
                   .arg(m_window->width())
                   .arg(m_window->height())
                   .arg(m_window->x())
                   .arg(m_window->y()));
    // The store may have reached 3 or 4 before the state was read. Its report would then have
    // found no queue, and this one would wait for a change that may not come, so the status is
    // checked here too. A missing store counts as 0 and leaves the queue waiting.
    auto store = cvnMediaController();
    const int status = store ? store->status() : 0;
    if (status == 3 || status == 4) {
        if (m_hasStartupQueue)
            applyWaitingQueue();
        else
            clearWaitingQueue();
    }
    if (m_appController) {
        m_appController->restoreStateWithCoder(coder);
        CVNLogDebug(QStringLiteral("Restored the main window: appMode %1, showTunesList %2")
                   .arg(m_appController->appMode())
                   .arg(m_appController->showTunesList() ? 1 : 0));
    }
}

void AppDelegate::restoreSavedState() {
    auto& saved = appkit::RestorationStore::shared();
    saved.load();
    const QVariantMap state = saved.stateFor(kApplicationStateIdentifier);
    if (state.isEmpty())
        return; // a first launch: nothing was saved
    // A saved entry without this part gives an empty map, which decodes as no queue and no
    // geometry.
    didDecodeRestorableState(state.value(QStringLiteral("__state")).toMap());
}

namespace {
// The delegate's state as the restoration store keeps it.
class DelegateState : public appkit::RestorableState {
public:
    // Holds only a reference, so it must not outlive the delegate. Both save methods make it on
    // the stack and end its registration before they return.
    explicit DelegateState(AppDelegate& delegate) : m_delegate(delegate) {}
    // No single values are offered by key path; the whole state goes through
    // encodeRestorableState(). Reading back does not use this object but goes through
    // restoreSavedState().
    QStringList restorableStateKeyPaths() const override { return {}; }
    QVariant restorableValue(const QString&) const override { return {}; }
    void restoreValue(const QString&, const QVariant&) override {}
    void encodeRestorableState(QVariantMap& coder) const override { m_delegate.willEncodeRestorableState(coder); }

private:
    AppDelegate& m_delegate;
};
} // namespace

// The delegate is registered only for the length of the save, since the store is given a pointer
// to a local object. The registration is ended before the result is looked at, so a failed save
// leaves no dangling pointer either.
bool AppDelegate::saveState() {
    DelegateState state(*this);
    auto& saved = appkit::RestorationStore::shared();
    saved.registerObject(kApplicationStateIdentifier, &state);
    const bool ok = saved.save();
    saved.unregisterObject(kApplicationStateIdentifier, false);
    CVNLog(ok ? QStringLiteral("Saved the window state") : QStringLiteral("Could not save the window state"));
    return ok;
}

bool AppDelegate::saveStateIfChanged() {
    if (m_terminating)
        return false; // the quit's own save comes last
    DelegateState state(*this);
    auto& saved = appkit::RestorationStore::shared();
    saved.registerObject(kApplicationStateIdentifier, &state);
    // The file is made and written off the main thread: with a long play queue that takes longer than a frame.
    const auto result = saved.saveIfChangedInBackground([](bool written) {
        if (written)
            CVNLog(QStringLiteral("Saved the changed window state"));
        else
            CVNLogWarning(QStringLiteral("Could not save the window state"));
    });
    // The local object ends with this method even if the file is still being written in the
    // background, so its registration cannot wait for the callback.
    saved.unregisterObject(kApplicationStateIdentifier, false);
    // Outside drivers wait for it: after input, nothing of the window's is due once it has run.
    CVNTrace(QStringLiteral("The window state was looked over"));
    // True covers everything but an outright failure, including a state that needed no writing.
    // Whether a background write worked is known only to the callback above.
    return result != appkit::RestorationStore::SaveResult::Failed;
}

// ----- opened files

bool AppDelegate::applicationOpenFile(const QString& path) {
    // One import runs at a time: the pipeline keeps a single session.
    m_pendingFiles.append(path);
    deliverPendingFiles();
    // True says that the file was taken into the queue, not that its import began or succeeded.
    return true;
}

// Addresses beginning with "vellora:", in upper or lower case, are handled as commands at once;
// everything else counts as a file path and joins the queue. An empty list raises the window only
// if it has been shown before, so a second start cannot reveal it early.
void AppDelegate::openFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (path.startsWith(QStringLiteral("vellora:"), Qt::CaseInsensitive))
            AppServices::handleApplicationURL(QUrl(path, QUrl::StrictMode));
        else
            applicationOpenFile(path);
    }
    // A later start without files brings the window forward.
    if (paths.isEmpty() && m_window && m_appController && m_appController->didShowMainWindow()) {
        m_window->raise();
        m_window->activateWindow();
    }
}

// Called whenever something that held files back may have changed: a new file, a ready store or a
// finished import. Any condition not met leaves the list as it is for the next call. Files are
// taken in order of arrival.
void AppDelegate::deliverPendingFiles() {
    if (!m_storeReady || !m_appController || m_importRunning || m_pendingFiles.isEmpty())
        return;
    const QString path = m_pendingFiles.takeFirst();
    CVNLog(QStringLiteral("Opening %1").arg(path));
    // Set before the import is started because the completion may run during that call. Set
    // afterwards, it would overwrite the completion's false and hold back every later file.
    m_importRunning = true;
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    // The completion clears the mark and then calls back for the next file. With A, B and C
    // waiting, B starts when A has finished and C when B has.
    const bool started = m_appController->openFileFromURL(QUrl::fromLocalFile(path), [weak](const auto&) {
        if (auto me = weak.lock()) {
            me->m_importRunning = false;
            me->deliverPendingFiles();
        }
    });
    // An import that did not start must not block the others: if A is turned down, the mark is
    // cleared and B is tried at once. Each call has removed one file from the list, so this ends
    // when the list is empty.
    if (!started) {
        m_importRunning = false;
        deliverPendingFiles();
    }
}

// The file is chosen in the controller's own panel, so this path does not go through
// m_pendingFiles. Without a controller the command does nothing.
void AppDelegate::openFileMenuSelected() {
    if (m_appController)
        m_appController->importFileFromOpenPanelIntoPlaylist(nullptr, {});
}
