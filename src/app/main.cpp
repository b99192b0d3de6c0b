#include "app/AppStartup.h"
#include "app/MprisService.h"
#include "app/QuietStartup.h"
#include "app/StartupClock.h"
#include "backup/BackupWindows.h"
#include "backup/VelloraBackupAppServices.h"
#include "utilities/DataFolderMigration.h"

#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

const char kUsage[] =
    "Usage: vellora [OPTION]... [FILE|URL]...\n"
    "Practise along with recorded music: play a song slower or faster without changing its pitch,\n"
    "transpose it, loop and mark sections, equalize it.\n"
    "\n"
    "Songs (MP3, M4A, WAV, AIFF, FLAC, Ogg Vorbis, Opus) and settings files (.vlcfg) given are imported\n"
    "into the running Vellora, which is started when none runs; vellora: links are handed to it as well.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  -v, --verbose  show every log line on the terminal, not only warnings and errors\n"
    "  --             every argument after it is a file\n"
    "\n"
    "The log is kept in $XDG_STATE_HOME/Vellora/vellora.log (~/.local/state/Vellora), with timestamps and\n"
    "levels; the older ones beside it as vellora.log.1 and on. QT_LOGGING_RULES chooses what the terminal\n"
    "shows by category, e.g. \"vellora.store.debug=true\" or \"vellora*=true\".\n"
    "\n"
    "Environment: VELLORA_AUDIO_BACKEND=null keeps Vellora off the sound card;\n"
    "VELLORA_MIDI_RAW_INPUT names a raw MIDI device or pipe to listen to.\n"
    "See vellora(1).\n";

// --help and --version answer before anything starts, so they need no display and reach no running instance.
std::optional<int> answerOnTheCommandLine(int argc, char* argv[], bool* verbose) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "-v" || argument == "--verbose")
            *verbose = true;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "-V" || argument == "--version") {
            std::printf("vellora %s\n", VELLORA_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    StartupClock::mainStarted();
    bool verbose = false;
    if (const auto code = answerOnTheCommandLine(argc, argv, &verbose))
        return *code;
    platform::log::setVerbose(verbose);
    platform::log::captureQtMessages();
    QuietStartup::silenceAudioServers();
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    // No organisation: the folders are the application's own (~/.config/Vellora, ~/.local/share/Vellora, …).
    QApplication::setApplicationVersion(QStringLiteral(VELLORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.corvanetech.Vellora"));
    QApplication app(argc, argv);
    StartupClock::mark("the application object made");
    // Qt took the user's locale for the C library too; the libraries that read and write stored files (property
    // lists among them) format and parse numbers through it, so under a comma-decimal locale they would write
    // "0,5" and read "1.5" as 1. What the user reads is formatted with QLocale, which keeps the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    const QStringList files = AppStartup::filesFromArguments(QApplication::arguments());

    AppStartup startup;
    // One instance per user: a later start hands its files over and ends.
    switch (startup.handOverToRunningInstance(files)) {
    case SingleInstance::HandOver::Handed:
        CVNLog(QStringLiteral("Handed %1 files to the running instance").arg(files.size()));
        return 0;
    case SingleInstance::HandOver::NotAnswered:
        CVNLogWarning(QStringLiteral("Vellora is running but did not take the files"));
        return 1;
    case SingleInstance::HandOver::NoInstance:
        break;
    }
    // Before the settings are first read.
    DataFolderMigration::unnestApplicationFolders();
    auto backupServices = std::make_shared<VelloraBackupAppServices>();
    AppServices::install(backupServices);
    registerBackupWindows(backupServices);
    startup.launch(files);
    // The desktop's media keys and now-playing panels reach the player over the session bus.
    auto mpris = std::make_unique<MprisService>(
        AudioPlaybackController::sharedAudioPlaybackController(),
        MprisService::Hooks{[&startup] {
                                if (auto* window = startup.interface() ? startup.interface()->window : nullptr) {
                                    window->show();
                                    window->raise();
                                    window->activateWindow();
                                }
                            },
                            [delegate = std::weak_ptr(startup.delegate())] {
                                // Not inside the bus call: the quit ends the event loop the call came through.
                                QTimer::singleShot(0, [delegate] {
                                    if (auto d = delegate.lock())
                                        d->terminate();
                                });
                            }});
    if (!mpris->registerOn(QDBusConnection::sessionBus()))
        CVNLogWarning(QStringLiteral("No media keys: the session bus did not take %1")
                   .arg(QString::fromLatin1(MprisService::kServiceName)));
    StartupClock::mark("the event loop starts");
    const int code = app.exec();
    mpris.reset();
    startup.finish();
    AppServices::install(nullptr); // the backup service's watcher goes while the application still exists
    backupServices.reset();
    CVNLog(QStringLiteral("Leaving with status %1").arg(code));
    return code;
}
