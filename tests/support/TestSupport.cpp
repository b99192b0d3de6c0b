#include "support/TestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

namespace vtest {

bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::DispatchQueue::drainMainQueue();
        QThread::usleep(200);
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    // At least one turn, so that a zero duration still runs what is queued.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::DispatchQueue::drainMainQueue();
        QThread::usleep(200);
    } while (timer.elapsed() < duration.count());
}

LogCapture::LogCapture() {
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

QString findProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

} // namespace vtest
