// Start-up of the real application to its main window over a library of 20,000 songs and 100,000 marks, warm,
// beside a bare Qt window that reads the same 20,000 song rows with plain SQLite and lists them. Both run as fresh
// processes, timed from the start to the moment their window is shown.
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <signal.h>
#include <sqlite3.h>
#include <vector>

namespace {

const int kRuns = vbench::size(5, 1);
const int kSongs = vbench::size(20000, 200);
constexpr int kTimeoutMs = 600000;

// The anchor: a window listing every song title read with plain statements.
int runAnchor(const QString& storePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    sqlite3_stmt* st = nullptr;
    QStringList titles;
    if (sqlite3_prepare_v2(db, "SELECT * FROM e_CVNMediaItemLocalData", -1, &st, nullptr) == SQLITE_OK) {
        const int columns = sqlite3_column_count(st);
        int title = 0;
        for (int c = 0; c < columns; ++c)
            if (QByteArray(sqlite3_column_name(st, c)).endsWith("title"))
                title = c;
        while (sqlite3_step(st) == SQLITE_ROW)
            titles.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, title))));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    QListWidget window;
    window.setWindowTitle(QStringLiteral("Anchor"));
    window.addItems(titles);
    window.resize(1180, 760);
    window.show();
    QCoreApplication::processEvents();
    std::printf("Showing the anchor window with %lld rows\n", static_cast<long long>(titles.size()));
    std::fflush(stdout);
    return 0;
}

QProcessEnvironment environmentFor(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELLORA_AUDIO_BACKEND"), QStringLiteral("null"));
    return env;
}

// Milliseconds from the start of the program to the line, or -1.
double timeToLine(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& line,
                  bool stopAfter) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    QByteArray output;
    double ms = -1;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(100);
        output += process.readAll();
        if (output.contains(line.toUtf8())) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        if (timer.elapsed() > kTimeoutMs)
            break;
    }
    if (stopAfter && process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), SIGTERM);
    process.waitForFinished(kTimeoutMs);
    return ms;
}

QString findStore(const QString& root) {
    QDirIterator it(root, {QStringLiteral("Tessalin.sqlite")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && QByteArray(argv[1]) == "--anchor") {
        QApplication app(argc, argv);
        return runAnchor(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QProcessEnvironment env = environmentFor(home.path());
    const QString shown = QStringLiteral("Showing the main window");

    // A first run makes the store where the application keeps it; the library builder then fills one of the same
    // model, which replaces it.
    if (timeToLine(QStringLiteral(VELLORA_BINARY), {}, env, shown, true) < 0) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    const QString store = findStore(home.path());
    QTemporaryDir built;
    QProcess builder;
    builder.start(QStringLiteral(STORE_BUILDER), {QString::number(kSongs), built.path()});
    builder.waitForFinished(kTimeoutMs);
    const QString library = findStore(built.path());
    if (store.isEmpty() || library.isEmpty()) {
        std::fprintf(stderr, "no store to start with\n");
        return 1;
    }
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(store + suffix);
        if (QFile::exists(library + suffix))
            QFile::copy(library + suffix, store + suffix);
    }

    std::vector<double> appMs, anchorMs;
    // The first of each warms the file cache and is not counted.
    for (int run = 0; run <= kRuns; ++run) {
        const double a = timeToLine(QStringLiteral(VELLORA_BINARY), {}, env, shown, true);
        const double b = timeToLine(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor"), store}, env,
                                    QStringLiteral("Showing the anchor window"), false);
        if (run > 0) {
            appMs.push_back(a);
            anchorMs.push_back(b);
        }
    }
    const double vellora = median(appMs);
    const double anchor = median(anchorMs);
    std::printf("start-up to the main window, %d songs and %d marks, warm (median of %d):\n", kSongs, kSongs * 5,
                kRuns);
    std::printf("  vellora          %9.1f ms\n", vellora);
    std::printf("  bare Qt + SQLite %9.1f ms\n", anchor);
    std::printf("  ratio            %9.2f (goal: at most 3, and under 500 ms)\n", anchor > 0 ? vellora / anchor : -1.0);
    return 0;
}
