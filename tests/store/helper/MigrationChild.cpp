// Opens (and so migrates) the store in <folder>/Library the way the application does, and kills itself with
// SIGKILL at the given row written into the temporary migration store; 0 runs to the end. The migration test
// drives it.
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace {

long g_killAtRow = 0;
long g_rows = 0;

void countRow(void*, int, const char*, const char*, sqlite3_int64) {
    if (++g_rows == g_killAtRow)
        ::raise(SIGKILL); // no rollback, no close: as a crash or a forced quit leaves it
}

int watchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && QByteArray(file).endsWith("TessalinTmp.sqlite"))
        sqlite3_update_hook(db, countRow, nullptr);
    return SQLITE_OK;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    g_killAtRow = std::atol(argv[2]);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watchConnection));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    platform::UserDefaults defaults(folder + QStringLiteral("/child-defaults.ini"));
    CVNMediaController::Options options;
    options.libraryDirectory = folder + QStringLiteral("/Library");
    options.criticalDataDirectory = folder + QStringLiteral("/Documents");
    options.offlineDataDirectory = folder + QStringLiteral("/Private Documents");
    options.cachedDataDirectory = folder + QStringLiteral("/Caches");
    options.homePath = folder;
    options.defaults = &defaults;
    options.exitHandler = [](int code) { _exit(code == 0 ? 0 : 3); };
    options.previousRunEndedCleanly = [] { return true; };
    auto controller = CVNMediaController::create(options, false);
    const auto coordinator = controller->persistentStoreCoordinator();
    const bool opened = coordinator && coordinator->persistentStore();
    std::fflush(nullptr);
    _exit(opened ? 0 : 1); // no teardown: the store is closed by the process's end, as after any run
}
