#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QString>
#include <algorithm>
#include <ctime>

namespace vbench {

// The application of a benchmark that watches its main thread: every event the main loop hands out is timed from
// its delivery to its return (events sent from inside it count in it), and the longest since the last reset() is
// kept with what it was, so a step can print the longest stall a person would have felt while it ran.
class WatchedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const int type = event->type();
        const char* name = receiver ? receiver->metaObject()->className() : "?";
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        m_longestCpu = std::max(m_longestCpu, threadCpuMs() - cpuBefore);
        --m_depth;
        ++m_events;
        if (ms > m_longest) {
            m_longest = ms;
            m_longestType = type;
            m_longestReceiver = name;
        }
        return handled;
    }

    void reset() {
        m_longest = 0;
        m_longestCpu = 0;
        m_events = 0;
        m_longestType = 0;
        m_longestReceiver = "";
    }
    double longest() const { return m_longest; }
    // The most processor time one event took on the main thread: the longest event less the time the thread
    // waited for a processor, which a loaded machine adds.
    double longestCpu() const { return m_longestCpu; }
    long events() const { return m_events; }
    // "QMetaCall to QObject" and the like, for the report.
    QString longestWhat() const {
        return QStringLiteral("event %1 to %2").arg(m_longestType).arg(QString::fromLatin1(m_longestReceiver));
    }

    static WatchedApplication* instance() { return static_cast<WatchedApplication*>(QCoreApplication::instance()); }

private:
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    int m_depth = 0;
    double m_longestCpu = 0;
    long m_events = 0;
    double m_longest = 0;
    int m_longestType = 0;
    const char* m_longestReceiver = "";
};

// Posts a typed character's press and release to `field`, as the keyboard delivers them.
inline void postKey(QObject* field, QChar c) {
    const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
}

} // namespace vbench
