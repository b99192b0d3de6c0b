#pragma once

#include "support/AllocationCounter.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <mutex>

namespace vtest {

// Runs the Qt event loop (and so the main queue) until the predicate holds or the timeout passes.
bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for a while, delivering whatever is queued.
void runMainLoopFor(std::chrono::milliseconds duration);
// Runs `work` on a thread of its own while the main loop turns, until it returns: for a teardown that joins a
// thread which may be waiting for the main queue at that moment.
void runWhileMainLoopTurns(const std::function<void()>& work);

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;
    int count(const QString& text) const;

private:
    int m_handle;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A number as the default locale shows it: `text` written with a point ("1.25x"), the point the locale's
// decimal separator (for the runs of a program under a comma-decimal locale).
QString shownNumber(const char* text);

// The fixtures folder of the source tree.
QString fixturesPath();
// An executable on PATH, or empty.
QString findProgram(const QString& name);
// Runs `program` (looked up on PATH) with a plain fork and exec, not QProcess: Qt starts its children with
// vfork-like clones that ThreadSanitizer does not follow, and the parent then loses track of every lock it takes
// afterwards. Standard input and output go to /dev/null, standard error too unless kept. The raw wait status, or
// -1 when the child could not be started or waited for.
int runProgram(const QString& program, const QStringList& args, bool keepStandardError = false);

// How far the process's resident memory rose above its size at the start while the work ran, in bytes (the
// high-water mark is reset first where the kernel allows; elsewhere only a rise above the earlier peak shows).
size_t peakResidentGrowth(const std::function<void()>& work);

} // namespace vtest
