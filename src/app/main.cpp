#include "app/AppStartup.h"
#include "app/QuietStartup.h"
#include "backup/BackupWindows.h"
#include "backup/VelloraBackupAppServices.h"

#include "platform/foundation/Log.h"

#include <QApplication>
#include <clocale>

int main(int argc, char* argv[]) {
    QuietStartup::silenceAudioServers();
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setOrganizationName(QStringLiteral("Vellora"));
    QApplication::setApplicationVersion(QStringLiteral(VELLORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.corvanetech.Vellora"));
    QApplication app(argc, argv);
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
        CVNLog(QStringLiteral("Vellora is running but did not take the files"));
        return 1;
    case SingleInstance::HandOver::NoInstance:
        break;
    }
    auto backupServices = std::make_shared<VelloraBackupAppServices>();
    AppServices::install(backupServices);
    registerBackupWindows(backupServices);
    startup.launch(files);
    const int code = app.exec();
    startup.finish();
    AppServices::install(nullptr); // the backup service's watcher goes while the application still exists
    backupServices.reset();
    CVNLog(QStringLiteral("Leaving with status %1").arg(code));
    return code;
}
