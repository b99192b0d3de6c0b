// Renders the main window of the real application to PNG files for a person to look at: with no song, and with a
// generated song imported, ready and playing on the null device. Not installed; its run is a test.
#include "Screens.h"
#include "app/AppServices.h"
#include "app/AppStartup.h"
#include "app/QuietStartup.h"
#include "backup/BackupWindows.h"
#include "backup/VelloraBackupAppServices.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>

// Checks the condition before the deadline, so one that already holds succeeds even with a timeout
// of 0, and one met during the last pass still counts. Each pass over the events is given 50 ms,
// but a slow handler can overrun both that and the deadline.
bool ScreensContext::runUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Queued events run first, so that pending layout and updates reach the picture. The widget must
// not be null.
bool saveScreen(QWidget* widget, const QString& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    const bool ok = widget->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

bool ScreensContext::save(QWidget* widget, const QString& name) const {
    return saveScreen(widget, folder, name);
}

// The list is created on first use. Registrations in other files run during static initialisation,
// in no fixed order between files, so a plain global might not exist yet when they need it.
std::vector<std::pair<std::string, ScreensStep>>& screensSteps() {
    static std::vector<std::pair<std::string, ScreensStep>> steps;
    return steps;
}

ScreensRegistration::ScreensRegistration(std::string name, ScreensStep step) {
    screensSteps().emplace_back(std::move(name), std::move(step));
}

namespace {

bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    return ScreensContext::runUntil(done, timeoutMs);
}

bool save(QWidget* window, const QString& folder, const QString& name) {
    return saveScreen(window, folder, name);
}

} // namespace

int main(int argc, char* argv[]) {
    // A home of its own: the run must not touch the user's library.
    QTemporaryDir home;
    // Exit code 2 means the run had no temporary home and made nothing; 1 stands for failures
    // later on.
    if (!home.isValid())
        return 2;
    // The environment is set before the application object and the services exist, so that
    // whatever they look up at start already points into the temporary home.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("VELLORA_AUDIO_BACKEND", "null");
    // Draws without a display by default, but a platform chosen by the caller is kept. This must
    // come before QApplication, which reads the variable when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietStartup::silenceAudioServers();
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setOrganizationName(QStringLiteral("Vellora"));
    QApplication app(argc, argv);
    // Must follow the construction of QApplication, which on Unix takes the locale from the
    // environment. Under a locale with a decimal comma, C functions would otherwise read "0.5" as
    // 0.
    std::setlocale(LC_NUMERIC, "C"); // as the application does
    // Read after QApplication has taken its own options out of the arguments, so an option such as
    // -platform is not mistaken for the folder.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELLORA_SCREENS_DIR);
    QDir().mkpath(folder);

    int failures = 0;
    {
        // The services the application itself runs with, so its backup rows and windows show what a musician sees.
        auto backupServices = std::make_shared<VelloraBackupAppServices>();
        // Installed before the startup object is created, and removed only after it has finished.
        AppServices::install(backupServices);
        registerBackupWindows(backupServices);
        AppStartup startup;
        startup.launch({}, false);
        auto controller = startup.appController();
        auto delegate = startup.delegate();
        QWidget* window = startup.interface()->window;
        if (!runUntil([&] { return controller->didShowMainWindow(); })) {
            std::fprintf(stderr, "the main window never showed\n");
            return 1;
        }
        runUntil([&] { return controller->controlState() == AppController::NoSong; });
        failures += !save(window, folder, QStringLiteral("main-window-no-song.png"));

        const QString song = home.filePath(QStringLiteral("Screens Song.wav"));
        QProcess sox;
        // Makes a 20-second stereo tone at 44100 Hz that sweeps from 220 to 880 Hz, so no
        // recording has to be supplied.
        sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-c"), QStringLiteral("2"), song, QStringLiteral("synth"),
                                          QStringLiteral("20"), QStringLiteral("sine"), QStringLiteral("220-880")});
        // The wait also returns false when sox could not be started. Without the song the
        // remaining pictures make no sense, so the run ends here.
        if (!sox.waitForFinished(120000) || sox.exitCode() != 0) {
            std::fprintf(stderr, "sox could not make the song\n");
            return 1;
        }
        delegate->openFiles({song});
        auto apc = delegate->audioPlaybackController();
        // The item is checked for null before its import status is read, as there may be no
        // current item while the import is under way.
        const bool ready = runUntil([&] {
            return controller->controlState() == AppController::SongReady && apc->currentItemLocalData() &&
                   apc->currentItemLocalData()->importStatus() == CVNImportStatusReadyToPlay;
        });
        if (!ready) {
            std::fprintf(stderr, "the song never became ready\n");
            ++failures;
        }
        // The song opened by itself is told in the status line once it is ready, with no alert over the window.
        if (!runUntil([&] {
                return controller->statusText().startsWith(QStringLiteral("Imported")) &&
                       controller->statusAlpha() >= 1.0;
            })) {
            std::fprintf(stderr, "the status line never told of the import\n");
            ++failures;
        }
        failures += !save(window, folder, QStringLiteral("main-window-song-imported.png"));
        apc->playOrStop();
        // A position past 0.5 shows that playback is really moving and has not just been asked
        // for.
        runUntil([&] { return apc->isPlaying() && apc->mediaItemCurrentPosition() > 0.5; }, 60000);
        controller->showStateLabelFieldWithText(QStringLiteral("Morphcue Enabled"));
        runUntil([&] { return controller->statusAlpha() >= 1.0; }, 5000);
        failures += !save(window, folder, QStringLiteral("main-window-song-ready.png"));
        controller->setWarningNoticeText(QStringLiteral("This song is missing.\n\nVellora is looking here:\n") + song);
        QElapsedTimer shown;
        shown.start();
        runUntil([&] { return shown.elapsed() > 400; }, 5000); // the notice's 0.2 s fade-in
        failures += !save(window, folder, QStringLiteral("main-window-warning.png"));
        controller->setWarningNoticeText(QString());

        // Each area's pictures, in a stable order, over the song playing.
        auto steps = screensSteps();
        // Registration order can change with linking, so a copy is sorted by name: "menus" runs
        // before "midi", and "midi" before "music-library".
        std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The values must follow the order of the structure's fields. It holds a reference to
        // `startup`, so it must not outlive it.
        ScreensContext context{startup, controller, delegate, window, folder, song};
        for (const auto& [name, step] : steps) {
            // A step that gives up early returns 1 even if it had several pictures to make, so the
            // total can be lower than the number of files missing.
            const int missed = step(context);
            if (missed)
                std::fprintf(stderr, "%s: %d pictures not made\n", name.c_str(), missed);
            failures += missed;
        }

        // This program runs events by hand and never enters the application's main loop, so the
        // hook for quitting that loop is replaced by one that does nothing before terminating.
        delegate->quitEventLoop = [] {};
        delegate->terminate();
        startup.finish();
        AppServices::install(nullptr);
    }
    // The count is reduced to 0 or 1 because an exit status commonly keeps only 8 bits, and 256
    // failures would then read as success.
    return failures == 0 ? 0 : 1;
}
