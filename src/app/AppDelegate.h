#pragma once

#include "app/AppController.h"
#include "app/PlaybackControllerStartup.h"
#include "platform/appkit/Responder.h"
#include "platform/foundation/Object.h"
#include "utilities/CVNMediaItemSummaryData.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

class AudioPlaybackController;
class CVNKVOManager;
class CVNMediaController;
class QAction;
namespace appkit {
class Window;
}

// The application's delegate and the place where the program finds its shared objects. It drives start-up (the
// early set-up once per process, launching, waiting for the store, showing the main window once), brings the
// play queue back from the saved window state, saves the store when the application is left, runs the shut-down
// steps in their order, receives opened files and answers the playback commands that travel the responder chain.
// Main thread, except the store's status reports, which it moves to the main queue.
class AppDelegate : public platform::Object, public appkit::Responder {
    VELLORA_OBJECT(AppDelegate)
public:
    using Ptr = std::shared_ptr<AppDelegate>;
    static constexpr double kNudgeSeconds = 0.01;

    AppDelegate();
    ~AppDelegate() override;

    // The delegate of the running application (the last one made), or none.
    static Ptr sharedAppDelegate();

    // ----- shared objects
    std::shared_ptr<CVNMediaController> cvnMediaController() const;
    // Another store than the shared one (tests).
    void setCvnMediaController(const std::shared_ptr<CVNMediaController>& store) { m_store = store; }
    std::shared_ptr<AudioPlaybackController> audioPlaybackController();
    void setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller);
    // Makes this delegate's controller the one AudioPlaybackController::sharedAudioPlaybackController() hands out.
    void installPlaybackController();
    // Ends the playback controller's threads and observations (at the end of the application).
    void shutDownPlaybackController();
    AppController::Ptr appController() const { return m_appController; }
    // A different controller runs the early set-up.
    void setAppController(const AppController::Ptr& controller);
    appkit::Window* window() const { return m_window; }
    // The MIDI remote control, made on first read by the maker its part of the application installs.
    platform::ObjectPtr midiController();
    static void setMidiControllerMaker(std::function<platform::ObjectPtr()> maker);
    void setWindow(appkit::Window* window) { m_window = window; }

    // ----- start-up
    // Steps of the set-up that runs once per process, whoever asks first.
    static void doEarlyItemSetup();
    static bool earlyItemSetupDidRun();
    // Gives the playback items of the main menu no target and their text-navigation actions.
    void awakeFromNib(const QHash<QString, QAction*>& menuItems);
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // What the store's "status" report does on the main queue.
    void storeStatusChanged(int status);

    // ----- activation and windows
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationWillHide();
    // Whether the main window may close now: false while the quit it stands for asks first.
    bool windowShouldClose();
    void windowWillClose();

    // ----- shut-down
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    // The whole quit: the request, the steps, the will-terminate notification, the saved state, the event loop's
    // end. Runs once. The user's quit first asks about work it would throw away (an export under way).
    void terminate();
    // A quit that may not wait for an answer: the session's signal. Whatever asks is ended as the rest is.
    void terminateWithoutAsking();
    bool isTerminating() const { return m_terminating; }
    // Ends the event loop (tests replace it).
    std::function<void()> quitEventLoop;

    // ----- window restoration
    void willEncodeRestorableState(QVariantMap& coder);
    void didDecodeRestorableState(const QVariantMap& coder);
    // Reads and writes the saved state of the application (the identifier "application").
    void restoreSavedState();
    bool saveState();
    // Saves it when it differs from what was written last (the autosave after a change does this).
    bool saveStateIfChanged();
    QVariantList startupPersistentIDs() const { return m_startupPersistentIDs; }
    qint64 startupItemIndex() const { return m_startupItemIndex; }

    // ----- opened files
    // An open-file event; files arriving before the store is ready wait for it.
    bool applicationOpenFile(const QString& path);
    void openFiles(const QStringList& paths);
    void openFileMenuSelected();

    // ----- the playback commands of the responder chain (public for tests)
    static QStringList playbackMenuItemOutlets();
    static QString actionForOutlet(const QString& outlet);
    void validateMenuItem(QAction* item);

private:
    // What a yes to every question does: the quit, without asking again.
    std::function<void()> quitAfterQuestions();
    void registerCommandHandlers();
    void applyWaitingQueue();
    void clearWaitingQueue();
    void observeStoreStatus();
    void deliverPendingFiles();

    AppController::Ptr m_appController;
    std::shared_ptr<CVNMediaController> m_store;
    appkit::Window* m_window = nullptr;
    std::unique_ptr<PlaybackControllerStartup> m_playback;
    std::shared_ptr<AudioPlaybackController> m_audioPlaybackController; // one set from outside
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    platform::ObjectPtr m_midiController;
    QList<QPointer<QAction>> m_playbackItems;

    QVariantList m_startupPersistentIDs;
    bool m_hasStartupQueue = false;
    qint64 m_startupItemIndex = -1;
    QString m_startupPlaylistPath;
    QString m_startupPlaylistName;
    QVariant m_startupPlaybackItemSummaryArray;
    // The queue's summaries as the state file holds them.
    CVNMediaItemSummaryPropertyListCache m_encodedSummaries;

    QStringList m_pendingFiles;
    bool m_storeReady = false;
    bool m_importRunning = false;
    bool m_terminating = false;
    bool m_quitWithoutAsking = false;
};
