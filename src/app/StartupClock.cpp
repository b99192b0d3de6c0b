/*
 * Measures the launch against two readings taken at the start, one of elapsed time and one of the
 * calling thread's processor time, and logs the differences. mainStarted has to run before the
 * other functions, since they read the shared g_entry without a lock.
 */
#include "app/StartupClock.h"

#include "platform/foundation/Log.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <ctime>

namespace {

double clockMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Entry {
    // Negative until mainStarted has run; sinceEntry then gives a placeholder instead of a
    // meaningless difference.
    double wallMs = -1;
    double threadMs = 0;
};
Entry g_entry;

QString sinceEntry() {
    if (g_entry.wallMs < 0)
        return QStringLiteral("(no entry time)");
    // With wallMs at 1000.0 and the clock now at 1250.5, the first figure is 250.5 ms. The second
    // is right only on the thread that called mainStarted.
    return QStringLiteral("%1 ms after main() started (main thread %2 ms)")
        .arg(clockMs(CLOCK_MONOTONIC) - g_entry.wallMs, 0, 'f', 1)
        .arg(clockMs(CLOCK_THREAD_CPUTIME_ID) - g_entry.threadMs, 0, 'f', 1);
}

// The window's first paint event comes before the frame is flushed; the line goes out on the turn after it.
class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            // Set at once, because another paint may arrive before the queued call has run.
            m_seen = true;
            QMetaObject::invokeMethod(
                this,
                [this, watched] {
                    if (auto* widget = qobject_cast<QWidget*>(watched))
                        widget->removeEventFilter(this);
                    CVNLog(QStringLiteral("The main window is on the screen %1; %2 ms of processor time before main()")
                               .arg(sinceEntry())
                               .arg(g_entry.threadMs, 0, 'f', 1));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // The event is only observed; returning true would keep the window from painting.
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void StartupClock::mainStarted() {
    g_entry.wallMs = clockMs(CLOCK_MONOTONIC);
    g_entry.threadMs = clockMs(CLOCK_THREAD_CPUTIME_ID);
}

void StartupClock::mark(const char* step) {
    CVNLogDebug(QStringLiteral("Start-up: %1 at %2").arg(QString::fromLatin1(step), sinceEntry()));
}

void StartupClock::watchFirstPaint(QWidget* window) {
    if (window)
        window->installEventFilter(new FirstPaint(window));
}
