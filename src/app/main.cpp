#include "app/MediaLibraryStartup.h"
#include "app/PlaybackControllerStartup.h"
#include "app/QuitOnSignal.h"
#include "app/StoreAlertPresenter.h"
#include "app/StoreStartup.h"

#include "artwork/CVNArtworkInstall.h"
#include "audio/CVNAudioFileAnalyzer.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "utilities/CVNDispatchManager.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setOrganizationName(QStringLiteral("Vellora"));
    QApplication app(argc, argv);
    QuitOnSignal quitOnSignal;
    // Callbacks queued on the main queue before the event loop existed.
    QTimer::singleShot(0, [] { platform::DispatchQueue::drainMainQueue(); });

    // The store's background start-up runs on its own queue.
    CVNDispatchManager::sharedCVNDispatchManager().newQueueForKey(QStringLiteral("ipodcache"));
    // Songs handed to the analyzer are worked through from now on.
    CVNAudioFileAnalyzer::sharedFileAnalyzer().setEnabled(true);
    // Styled buttons find their icons through the artwork's drawings.
    installArtworkIconDrawings();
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

    // The playback controller, made on its first use as the main window's controller will make it: the player,
    // the scheduling engine, the equalizers and the audio devices come with it.
    PlaybackControllerStartup playback(store);
    playback.install();
    playback.audioPlaybackController();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vellora"));
    window.resize(1100, 720);
    // The window appears once, over a ready store.
    auto startup = StoreStartup::whenReady(store, [&window](int status) {
        CVNLog(QStringLiteral("Showing the main window at store status %1").arg(status));
        window.show();
    });
    // Closing the main window quits the application.
    app.setQuitOnLastWindowClosed(true);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [store, &playback] {
        playback.shutDown();
        store->saveContextSync();
    });
    const int code = app.exec();
    CVNLog(QStringLiteral("Leaving with status %1").arg(code));
    return code;
}
