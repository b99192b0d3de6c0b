#include "app/AppStartup.h"

#include "app/AppShellPanes.h"
#include "app/AppValueSheets.h"
#include "app/FolderAccessOpenPanel.h"
#include "app/MediaLibraryStartup.h"
#include "app/MusicLibraryFileCommand.h"
#include "app/StoreAlertPresenter.h"
#include "app/StartupClock.h"
#include "app/StoreStartup.h"
#include "app/WindowReach.h"

#include "artwork/CVNArtworkInstall.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "export/ExportStartup.h"
#include "media-library/CVNIMediaLibrary.h"
#include "midi/MidiPanes.h"
#include "online/OnlineServices.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/equalizer/EqualizerPanes.h"
#include "ui/library/LibraryPanes.h"
#include "ui/marks/MarksInterfaceStartup.h"
#include "ui/marks/MarksListPanes.h"
#include "ui/marks/MarksPanels.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/CVNToolkitTransformers.h"
#include "ui/toolkit/VelloraWindow.h"
#include "ui/waveform/WaveformPanes.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

AppStartup::AppStartup() = default;

AppStartup::~AppStartup() {
    // The delegate and the controller go before the window they point into.
    m_controller.reset();
    m_delegate.reset();
    m_ui.reset();
}

QStringList AppStartup::filesFromArguments(const QStringList& arguments) {
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')))
            continue;
        // The desktop hands over file URLs and application URLs.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("file")) {
            files.append(url.toLocalFile());
            continue;
        }
        // Application URLs travel as they are written; the delegate hands them to the download handler.
        if (url.isValid() && url.scheme() == QStringLiteral("vellora")) {
            files.append(argument);
            continue;
        }
        files.append(QFileInfo(argument).absoluteFilePath());
    }
    return files;
}

void AppStartup::configureStore() {
    CVNMediaController::Options storeOptions;
    storeOptions.alertPresenter = std::make_shared<StoreAlertPresenter>();
    // Every start merges the bundled equalizer presets into the configuration record.
    storeOptions.loadPredefinedEqualizerPresets = [](CVNConfigData& config) {
        return CVNEqualizerPresets::equalizerLoadPredefinedPresets(config);
    };
    // The music library: the store reads it through the bridge; access requests show a folder dialog.
    const auto mediaLibrary = CVNIMediaLibrary::defaultMediaLibrary();
    MediaLibraryStartup::installFolderChooser(mediaLibrary);
    storeOptions.musicLibrary = MediaLibraryStartup::makeBridge(mediaLibrary, storeOptions.alertPresenter);
    StoreStartup::installStoreServices(storeOptions);
    CVNMediaController::setSharedOptions(storeOptions);
    // First use opens (and if needed migrates) the store on this thread, then queues its maintenance.
    auto store = CVNMediaController::sharedCVNMediaController();
    MediaLibraryStartup::serializeWith(mediaLibrary, store->mpMediaLibraryLock());
    StoreStartup::startImportServices(store);
}

SingleInstance::HandOver AppStartup::handOverToRunningInstance(const QStringList& files) {
    m_instance = std::make_unique<SingleInstance>();
    return m_instance->handOverToRunningInstance(files);
}

void AppStartup::launch(const QStringList& files, bool singleInstance) {
    m_quitOnSignal = std::make_unique<QuitOnSignal>();
    // Callbacks queued on the main queue before the event loop existed.
    QTimer::singleShot(0, [] { platform::DispatchQueue::drainMainQueue(); });

    // What the main interface file would load: the delegate, the window controller, the window and the menus.
    m_ui.reset(MainWindowInterface::build());
    StartupClock::watchFirstPaint(m_ui->window);
    StartupClock::mark("the window and menus built");
    m_delegate = std::make_shared<AppDelegate>();
    m_controller = std::make_shared<AppController>();
    m_controller->setInterface(m_ui.get());
    m_delegate->setWindow(m_ui->window);
    installMarksInterface();
    registerValueSheets();
    m_delegate->installPlaybackController();
    CVNPaneServices::setAppControllerProvider([weak = std::weak_ptr<AppController>(m_controller)] {
        return std::static_pointer_cast<platform::Object>(weak.lock());
    });
    // Connecting the controller runs the early set-up, before the store is first used.
    m_delegate->setAppController(m_controller);
    registerToolkitValueTransformers();
    installArtworkIconDrawings();
    registerWaveformPanes();
    registerMarksListPanes();
    registerMarksPanels();
    registerLibraryPanes();
    registerAppShellPanes();
    registerMidiPanes();
    registerExportAccessory();
    registerEqualizerPanes();
    // Before the store starts its imports: an unreadable source asks for its folder.
    installFolderAccessPanel(*m_controller);
    configureStore();
    StartupClock::mark("the store open");
    installOnlineServices(m_delegate, m_controller);

    // The objects wake.
    m_delegate->awakeFromNib(m_ui->menuItems);
    m_controller->awakeFromNib();
    StartupClock::mark("the panes in place");
    installAppShellCommands(*m_controller);
    installMusicLibraryFileCommand(*m_controller);
    installWindowReachCommands(*m_controller, *m_ui);
    std::weak_ptr<AppDelegate> weakDelegate = m_delegate;
    m_ui->window->setShouldClose([weakDelegate] {
        auto d = weakDelegate.lock();
        return !d || d->windowShouldClose();
    });
    QObject::connect(m_ui->window, &appkit::Window::windowWillClose, [weakDelegate] {
        if (auto d = weakDelegate.lock())
            d->windowWillClose();
    });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [weakDelegate](Qt::ApplicationState state) {
        auto delegate = weakDelegate.lock();
        if (!delegate)
            return;
        if (state == Qt::ApplicationActive)
            delegate->applicationDidBecomeActive();
        else if (state == Qt::ApplicationInactive)
            delegate->applicationWillResignActive();
        else if (state == Qt::ApplicationHidden)
            delegate->applicationWillHide();
    });
    m_quitOnSignal->setQuit([weakDelegate] {
        if (auto d = weakDelegate.lock())
            d->terminateWithoutAsking();
    });
    // Closing the main window quits through the delegate.
    qApp->setQuitOnLastWindowClosed(false);

    m_delegate->applicationWillFinishLaunching();
    m_delegate->restoreSavedState();
    updateSideBarControls(*m_controller, *m_ui);
    m_delegate->applicationDidFinishLaunching();
    // From here on the state is saved soon after each change, not only at the quit.
    m_autosave = std::make_unique<StateAutosave>(m_ui->window, [weakDelegate] {
        if (auto d = weakDelegate.lock())
            d->saveStateIfChanged();
    });
    m_autosaveToken = platform::NotificationCenter::defaultCenter().addObserver(
        kAPCCurrentItemLocalDataChangedNotification, nullptr,
        [autosave = QPointer<StateAutosave>(m_autosave.get())](const platform::Notification&) {
            QMetaObject::invokeMethod(
                qApp, [autosave] { if (autosave) autosave->noteChange(); }, Qt::QueuedConnection);
        });

    // Files of later starts, and of this one, arrive as open-file events.
    if (singleInstance) {
        if (!m_instance)
            m_instance = std::make_unique<SingleInstance>();
        if (!m_instance->listen([weakDelegate](const QStringList& paths) {
                if (auto d = weakDelegate.lock())
                    d->openFiles(paths);
            }))
            CVNLogWarning(QStringLiteral("Running without the single-instance channel"));
    }
    m_delegate->openFiles(files);
    StartupClock::mark("launched");
}

void AppStartup::finish() {
    if (m_delegate)
        m_delegate->shutDownPlaybackController();
}
