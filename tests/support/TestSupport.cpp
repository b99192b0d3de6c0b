/*
 * Gives tests a hand-driven main loop, log capture, memory measurement and child processes. The
 * loop helpers repeat one short turn, which runs Qt's events and then the main queue, until a
 * condition, a time or a worker's end stops them; they belong on the main thread. Log lines are
 * appended under a lock as they arrive and searched later, and memory figures come from Linux's
 * /proc.
 */
#include "support/TestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vtest {

namespace {
// One turn: Qt's events, then what the main queue holds.
void turnMainLoop() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::DispatchQueue::drainMainQueue();
    // A short sleep keeps the polling loops from using a whole core while they wait.
    QThread::usleep(200);
}
} // namespace

bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // The predicate is tested before the clock, so one that already holds succeeds without a turn,
    // and one that comes true in the last turn still counts.
    while (!predicate()) {
        if (timer.elapsed() > timeout.count())
            return false;
        turnMainLoop();
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    // At least one turn, so that a zero duration still runs what is queued.
    do {
        turnMainLoop();
    } while (timer.elapsed() < duration.count());
}

void runWhileMainLoopTurns(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    // An exception that leaves `work` ends the process, since it would leave a thread function.
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) {
        turnMainLoop();
    }
    worker.join();
}

LogCapture::LogCapture() {
    // The sink keeps `this`, so the destructor has to remove it before the members go.
    m_handle = platform::log::addSink([this](const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

LogCapture::~LogCapture() { platform::log::removeSink(m_handle); }

QStringList LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

// Takes no lock itself: count() does, and the mutex is not recursive.
bool LogCapture::contains(const QString& text) const { return count(text) > 0; }

int LogCapture::count(const QString& text) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const QString& l : m_lines)
        if (l.contains(text))
            ++n;
    return n;
}

QString fixturesPath() { return QStringLiteral(VELLORA_FIXTURES_DIR); }

namespace {

// A "Vm…:" figure of /proc/self/status in bytes, 0 when absent.
size_t statusBytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   1234 kB" becomes "1234 kB", then 1234, and times 1024 gives 1263616 bytes.
        if (line.startsWith(key))
            return size_t(line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toULongLong()) * 1024;
    }
    return 0;
}

} // namespace

size_t peakResidentGrowth(const std::function<void()>& work) {
    // "5" resets the peak to the present size (Linux 4.0 and later).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    // Closing writes out QFile's buffer, so the request reaches the kernel before the sizes are
    // read.
    clear.close();
    const size_t before = reset ? statusBytes("VmRSS:") : statusBytes("VmHWM:");
    work();
    const size_t peak = statusBytes("VmHWM:");
    // The sizes are unsigned, so a plain subtraction would wrap if the peak were below the start.
    return peak > before ? peak - before : 0;
}

QString findProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

int runProgram(const QString& program, const QStringList& args, bool keepStandardError) {
    // All strings and pointers are made before the fork: in the child of a threaded process
    // another thread may have held the allocator's lock.
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (!keepStandardError)
                dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers inherited from
        // the parent; the caller sees the raw status 127 * 256 = 32512.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

QString shownNumber(const char* text) {
    QString shown = QString::fromUtf8(text);
    shown.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return shown;
}

} // namespace vtest
