// Start-up of the real application to its main window over a library of 20,000 songs and 100,000 marks, warm,
// beside a bare Qt window that reads the same 20,000 song rows with plain SQLite and lists them. Both run as fresh
// processes, timed from the start to the moment their window is shown, then from a logout's signal to their end:
// once with nothing changed since the last automatic backup, once with changes the backups do not hold yet (as
// after a session whose last changes came just before the quit). Then over an empty home, beside an empty Qt window:
// to the window's first frame and to the moment its main thread has done its start-up work (idle), in all and from
// main() on, so that what the dynamic linker costs before main() is told apart from what the program does.
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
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
    // Until the logout's signal, which ends a plain window at once.
    return QApplication::exec();
}

double clockMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The bare anchor: an empty window, as the application's start-up with nothing to read is compared with. It tells
// its times since main() as the application does.
int runBareAnchor(double mainWallMs, double mainCpuMs) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1180, 760);
    window.show();
    QCoreApplication::processEvents();
    std::printf("Showing the bare window %.1f ms after main() started (main thread %.1f ms); %.1f ms of processor "
                "time before main()\n",
                clockMs(CLOCK_MONOTONIC) - mainWallMs, clockMs(CLOCK_THREAD_CPUTIME_ID) - mainCpuMs, mainCpuMs);
    std::fflush(stdout);
    return QApplication::exec();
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
    // The lines the runs wait for are the window's narration, off unless asked for.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vellora*=true"));
    return env;
}

struct Timing {
    double shownMs = -1;    // from the start to the line
    double quitMs = -1;     // from the signal to the end
    double residentMB = -1; // once settled (after `settledLine`, or at once)
};

double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Starts the program with its output and errors in one stream, and the timer with it.
void start(QProcess& process, QElapsedTimer& timer, const QString& program, const QStringList& args,
           const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    timer.start();
    process.start(program, args);
}

// The start to the line, then (with `stopAfter`) a SIGTERM and its end.
Timing runOnce(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& line,
               bool stopAfter, const QString& settledLine = {}) {
    Timing timing;
    QProcess process;
    QElapsedTimer timer;
    start(process, timer, program, args, env);
    QByteArray output;
    double ms = -1;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(100);
        output += process.readAll();
        if (output.contains(line.toUtf8())) {
            timing.shownMs = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        if (timer.elapsed() > kTimeoutMs)
            break;
    }
    while (!settledLine.isEmpty() && timing.shownMs >= 0 && !output.contains(settledLine.toUtf8()) &&
           process.state() != QProcess::NotRunning && timer.elapsed() < kTimeoutMs) {
        process.waitForReadyRead(100);
        output += process.readAll();
    }
    if (process.state() != QProcess::NotRunning)
        timing.residentMB = residentMB(process.processId());
    if (stopAfter && process.state() != QProcess::NotRunning) {
        QElapsedTimer quit;
        quit.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(kTimeoutMs);
        timing.quitMs = double(quit.nsecsElapsed()) / 1e6;
    }
    process.waitForFinished(kTimeoutMs);
    return timing;
}

// The processor time the process's main thread has had, in ms (-1 once it has gone).
double mainThreadCpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    return stat.readAll().split(' ').first().toDouble() / 1e6;
}

struct EmptyHomeTiming {
    double shownMs = -1;      // from the start to the first frame on the screen
    double idleMs = -1;       // from the start to the main thread's idle
    double cpuAtIdleMs = -1;  // the main thread's processor time by then
    double beforeMainMs = -1; // of which before main()
    double shownAfterMainMs = -1, shownAfterMainCpuMs = -1;
};

// The start to `line` (which tells its times since main()), then to the main thread's idle: the moment after which
// it uses less than 1 ms of processor time, judged once it has used none for 500 ms (the timers of an idle window
// wake it for far less). The thread's processor time is read from the kernel every millisecond.
EmptyHomeTiming runToIdle(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                          const QString& line) {
    EmptyHomeTiming timing;
    QProcess process;
    QElapsedTimer timer;
    start(process, timer, program, args, env);
    QByteArray output;
    std::vector<std::pair<double, double>> cpu; // (ms since the start, the main thread's ms) at each change
    double lastChangeMs = 0;
    while (process.state() != QProcess::NotRunning && timer.elapsed() < kTimeoutMs) {
        process.waitForReadyRead(1);
        output += process.readAll();
        const double now = double(timer.nsecsElapsed()) / 1e6;
        if (timing.shownMs < 0 && output.contains(line.toUtf8()))
            timing.shownMs = now;
        const double ms = mainThreadCpuMs(process.processId());
        if (ms >= 0 && (cpu.empty() || ms != cpu.back().second)) {
            cpu.emplace_back(now, ms);
            lastChangeMs = now;
        }
        if (timing.shownMs >= 0 && now - lastChangeMs >= 500 && !cpu.empty())
            break;
    }
    if (!cpu.empty() && timing.shownMs >= 0) {
        const double settled = cpu.back().second;
        for (const auto& [at, ms] : cpu)
            if (ms >= settled - 1.0) {
                timing.idleMs = std::max(at, timing.shownMs);
                timing.cpuAtIdleMs = ms;
                break;
            }
    }
    static const QRegularExpression times(QStringLiteral(
        "([0-9.]+) ms after main\\(\\) started \\(main thread ([0-9.]+) ms\\); ([0-9.]+) ms of processor"));
    const QRegularExpressionMatch m = times.match(QString::fromUtf8(output));
    if (m.hasMatch()) {
        timing.shownAfterMainMs = m.captured(1).toDouble();
        timing.shownAfterMainCpuMs = m.captured(2).toDouble();
        timing.beforeMainMs = m.captured(3).toDouble();
    }
    if (process.state() != QProcess::NotRunning) {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(kTimeoutMs);
    }
    return timing;
}

double timeToLine(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& line,
                  bool stopAfter) {
    return runOnce(program, args, env, line, stopAfter).shownMs;
}

QString findStore(const QString& root) {
    QDirIterator it(root, {QStringLiteral("Tessalin.sqlite")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

struct Summary {
    double median = -1, mean = -1, worst = -1;
};

Summary summarize(std::vector<double> values) {
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.worst = values.back();
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / double(values.size());
    return s;
}

void printRow(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, const char* goal) {
    const Summary a = summarize(ours), b = summarize(anchor);
    std::printf("  %-34s vellora mean %8.1f ms, worst %8.1f | anchor mean %6.1f ms, worst %6.1f | ratio %6.2f, worst "
                "%6.2f   (goal: %s)\n",
                what, a.mean, a.worst, b.mean, b.worst, b.mean > 0 ? a.mean / b.mean : -1.0,
                b.worst > 0 ? a.worst / b.worst : -1.0, goal);
}

// What a session leaves when its last changes came just before its end: the note that the newest backup holds
// the store is gone from the settings.
void forgetTheBackupHoldsTheStore(const QString& home) {
    QDirIterator it(home, {QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArrayList kept;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.contains("backupHoldingTheStore"))
                kept.append(line);
        file.close();
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(kept.join('\n'));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && QByteArray(argv[1]) == "--anchor") {
        QApplication app(argc, argv);
        return runAnchor(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 2 && QByteArray(argv[1]) == "--bare") {
        const double wall = clockMs(CLOCK_MONOTONIC), cpu = clockMs(CLOCK_THREAD_CPUTIME_ID);
        QApplication app(argc, argv);
        return runBareAnchor(wall, cpu);
    }
    QCoreApplication app(argc, argv);
    // "--empty-home" times the empty home alone.
    const bool withLibrary = !(argc == 2 && QByteArray(argv[1]) == "--empty-home");
    std::vector<double> appMs, anchorMs, quitMs, quitChangedMs, anchorQuitMs, appMB, anchorMB;
    if (withLibrary) {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

        // The smoke run does not wait the seconds the start-up takes to settle.
        const QString settled =
            vbench::smoke() ? QString() : QStringLiteral("Handed the memory the start-up freed back to the system");
        // The first of each warms the file cache (and writes the first backup) and is not counted.
        for (int run = 0; run <= kRuns; ++run) {
            const Timing a = runOnce(QStringLiteral(VELLORA_BINARY), {}, env, shown, true, settled);
            const Timing b = runOnce(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor"), store}, env,
                                     QStringLiteral("Showing the anchor window"), true);
            forgetTheBackupHoldsTheStore(home.path());
            const Timing changed = runOnce(QStringLiteral(VELLORA_BINARY), {}, env, shown, true);
            if (run > 0) {
                appMs.push_back(a.shownMs);
                quitMs.push_back(a.quitMs);
                anchorMs.push_back(b.shownMs);
                anchorQuitMs.push_back(b.quitMs);
                quitChangedMs.push_back(changed.quitMs);
                appMB.push_back(a.residentMB);
                anchorMB.push_back(b.residentMB);
            }
        }
    }
    // An empty home: the first run makes the empty store (not counted), the others start over it, each beside
    // a bare Qt window.
    QTemporaryDir emptyHome;
    QDir().mkpath(emptyHome.filePath(QStringLiteral("run")));
    QFile::setPermissions(emptyHome.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QProcessEnvironment emptyEnv = environmentFor(emptyHome.path());
    std::vector<EmptyHomeTiming> empty, bare;
    for (int run = 0; run <= kRuns; ++run) {
        const EmptyHomeTiming a =
            runToIdle(QStringLiteral(VELLORA_BINARY), {}, emptyEnv, QStringLiteral("The main window is on the screen"));
        const EmptyHomeTiming b = runToIdle(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")},
                                            emptyEnv, QStringLiteral("Showing the bare window"));
        if (run > 0) {
            empty.push_back(a);
            bare.push_back(b);
        }
    }
    const auto column = [](const std::vector<EmptyHomeTiming>& runs, double EmptyHomeTiming::*field) {
        std::vector<double> values;
        for (const EmptyHomeTiming& t : runs)
            values.push_back(t.*field);
        return values;
    };
    const auto afterMain = [](const std::vector<EmptyHomeTiming>& runs) {
        std::vector<double> values;
        for (const EmptyHomeTiming& t : runs)
            values.push_back(t.cpuAtIdleMs - t.beforeMainMs);
        return values;
    };

    if (withLibrary) {
        std::printf(
            "%d songs and %d marks, warm, %d runs each, beside a bare Qt window listing the rows read with plain "
            "SQLite:\n",
            kSongs, kSongs * 5, kRuns);
        printRow("start-up to the main window", appMs, anchorMs, "under 500 ms and at most 3x");
        printRow("quit, nothing changed", quitMs, anchorQuitMs, "under 1 s");
        printRow("quit, changes not backed up yet", quitChangedMs, anchorQuitMs, "under 1 s");
    }
    std::printf("An empty home, warm, %d runs each, beside a bare Qt window (the same steps of a window that "
                "shows nothing):\n",
                kRuns);
    printRow("to the first frame", column(empty, &EmptyHomeTiming::shownMs), column(bare, &EmptyHomeTiming::shownMs),
             "at most 3x");
    printRow("to idle", column(empty, &EmptyHomeTiming::idleMs), column(bare, &EmptyHomeTiming::idleMs), "at most 3x");
    printRow("main thread busy to idle", column(empty, &EmptyHomeTiming::cpuAtIdleMs),
             column(bare, &EmptyHomeTiming::cpuAtIdleMs), "at most 3x");
    printRow("  of it before main()", column(empty, &EmptyHomeTiming::beforeMainMs),
             column(bare, &EmptyHomeTiming::beforeMainMs), "the dynamic linker's");
    printRow("  from main() to idle", afterMain(empty), afterMain(bare), "at most 3x");
    printRow("  from main() to the first frame", column(empty, &EmptyHomeTiming::shownAfterMainCpuMs),
             column(bare, &EmptyHomeTiming::shownAfterMainCpuMs), "at most 3x");
    printRow("from main() to the first frame, wall", column(empty, &EmptyHomeTiming::shownAfterMainMs),
             column(bare, &EmptyHomeTiming::shownAfterMainMs), "at most 3x");
    if (withLibrary) {
        const Summary ours = summarize(appMB), theirs = summarize(anchorMB);
        std::printf("  %-34s vellora mean %8.1f MB, worst %8.1f | anchor mean %6.1f MB, worst %6.1f | ratio %6.2f   "
                    "(goal: under 150 MB)\n",
                    "resident, idle after start-up", ours.mean, ours.worst, theirs.mean, theirs.worst,
                    theirs.mean > 0 ? ours.mean / theirs.mean : -1.0);
    }
    return 0;
}
