/*
 * Provides one-shot timers on a replaceable clock: one backed by QTimer, the other moved by hand.
 * Callers own the timers that schedule returns, while the clocks refer to them weakly or through a
 * QTimer; those made by after are owned by the clock's detached list. Firing and invalidating both
 * end a timer for good, and a timer whose clock has gone has a null m_clock.
 */
#include "platform/appkit/RunLoopClock.h"

#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace appkit {

namespace {
// Null means that no replacement is installed and main gives the real clock.
std::shared_ptr<RunLoopClock>& installedClock() {
    static std::shared_ptr<RunLoopClock> clock;
    return clock;
}
} // namespace

RunLoopTimer::~RunLoopTimer() {
    if (m_valid && m_clock)
        m_clock->cancel(*this);
}

void RunLoopTimer::invalidate() {
    if (!m_valid)
        return;
    // Marked invalid before cancel, which may drop the last reference to a detached timer; its
    // destructor then does not cancel a second time.
    m_valid = false;
    m_callback = nullptr;
    if (m_clock)
        m_clock->cancel(*this);
}

void RunLoopTimer::fire() {
    if (!m_valid)
        return;
    // Keep ourselves alive while the callback runs: it may drop the last owner.
    auto self = shared_from_this();
    // Already invalid while the callback runs, so an invalidate from inside it does nothing.
    m_valid = false;
    auto callback = std::move(m_callback);
    m_callback = nullptr;
    RunLoopClock* clock = m_clock;
    if (callback)
        callback();
    // Releases a timer made by after; for other timers the list holds no match.
    if (clock)
        clock->forgetDetached(this);
}

RunLoopClock::~RunLoopClock() {
    // Timers may outlive their clock (a test's virtual clock): they then cancel nothing.
    auto detached = std::move(m_detached);
    for (auto& t : detached)
        t->m_clock = nullptr;
}

RunLoopClock& RunLoopClock::main() {
    static RealRunLoopClock* real = new RealRunLoopClock; // lives as long as the process; timers refer to it
    auto& clock = installedClock();
    return clock ? *clock : *real;
}

// Pending timers stay with the clock that scheduled them; they do not move to the new one.
void RunLoopClock::setMain(std::shared_ptr<RunLoopClock> clock) { installedClock() = std::move(clock); }

void RunLoopClock::after(double delay, RunLoopTimer::Callback callback) {
    // The list must hold the pointer: dropping it here would cancel the timer at once.
    m_detached.push_back(schedule(delay, std::move(callback)));
}

void RunLoopClock::forgetDetached(const RunLoopTimer* timer) {
    std::erase_if(m_detached, [timer](const RunLoopTimerPtr& t) { return t.get() == timer; });
}

struct RealRunLoopClock::Impl {
    QElapsedTimer elapsed;
};

RealRunLoopClock::RealRunLoopClock() : m_impl(std::make_unique<Impl>()) { m_impl->elapsed.start(); }
RealRunLoopClock::~RealRunLoopClock() = default;

double RealRunLoopClock::now() const { return double(m_impl->elapsed.nsecsElapsed()) / 1e9; }

RunLoopTimerPtr RealRunLoopClock::schedule(double delay, RunLoopTimer::Callback callback) {
    auto timer = RunLoopTimerPtr(new RunLoopTimer(this, now() + std::max(0.0, delay), std::move(callback)));
    auto* qtimer = new QTimer(QCoreApplication::instance());
    qtimer->setSingleShot(true);
    qtimer->setTimerType(Qt::PreciseTimer);
    // A strong reference here would keep the timer alive, and dropping the caller's last one would
    // no longer cancel it.
    std::weak_ptr<RunLoopTimer> weak = timer;
    QObject::connect(qtimer, &QTimer::timeout, qtimer, [weak, qtimer] {
        qtimer->deleteLater();
        if (auto t = weak.lock()) {
            t->m_native = nullptr;
            t->fire();
        }
    });
    timer->m_native = qtimer;
    // QTimer counts whole milliseconds; rounding up avoids firing early, so 0.0164 s becomes 17
    // ms.
    qtimer->start(int(std::ceil(std::max(0.0, delay) * 1000.0)));
    return timer;
}

void RealRunLoopClock::cancel(RunLoopTimer& timer) {
    if (auto* qtimer = static_cast<QTimer*>(timer.m_native)) {
        timer.m_native = nullptr;
        qtimer->stop();
        qtimer->deleteLater();
    }
    forgetDetached(&timer);
}

VirtualRunLoopClock::~VirtualRunLoopClock() {
    for (auto& w : m_timers)
        if (auto t = w.lock())
            t->m_clock = nullptr;
}

RunLoopTimerPtr VirtualRunLoopClock::schedule(double delay, RunLoopTimer::Callback callback) {
    auto timer = RunLoopTimerPtr(new RunLoopTimer(this, m_now + std::max(0.0, delay), std::move(callback)));
    m_timers.push_back(timer);
    return timer;
}

void VirtualRunLoopClock::cancel(RunLoopTimer& timer) {
    std::erase_if(m_timers, [&timer](const std::weak_ptr<RunLoopTimer>& w) {
        auto t = w.lock();
        // When called from the timer's destructor, lock already gives null, so the expired test is
        // what removes its entry.
        return !t || t.get() == &timer;
    });
    forgetDetached(&timer);
}

size_t VirtualRunLoopClock::pendingTimers() const {
    return size_t(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& w) {
        auto t = w.lock();
        return t && t->isValid();
    }));
}

// Timers scheduled by callbacks also fire if due by the end. From 1000, advance(1.0) with a timer
// that reschedules itself every 0.4 s fires at 1000.4 and 1000.8; the one for 1001.2 waits.
void VirtualRunLoopClock::advance(double seconds) {
    const double end = m_now + std::max(0.0, seconds);
    platform::DispatchQueue::drainMainQueue();
    for (;;) {
        // The earliest valid timer due by `end`; ties fire in the order they were scheduled.
        RunLoopTimerPtr next;
        for (const auto& w : m_timers) {
            auto t = w.lock();
            // The small tolerance absorbs rounding in summed times, since doubles near 1000 are
            // about 1e-13 apart.
            if (t && t->isValid() && t->fireDate() <= end + 1e-12 && (!next || t->fireDate() < next->fireDate()))
                next = t;
        }
        if (!next)
            break;
        std::erase_if(m_timers, [&next](const std::weak_ptr<RunLoopTimer>& w) {
            auto t = w.lock();
            return !t || t == next;
        });
        // The callback sees its own due time as now, so delays it schedules count from there.
        m_now = std::max(m_now, next->fireDate());
        next->fire();
        platform::DispatchQueue::drainMainQueue();
    }
    m_now = end;
    platform::DispatchQueue::drainMainQueue();
}

VirtualClockScope::VirtualClockScope() : m_clock(std::make_shared<VirtualRunLoopClock>()) { RunLoopClock::setMain(m_clock); }
// Goes back to the real clock, not to one installed before this scope.
VirtualClockScope::~VirtualClockScope() { RunLoopClock::setMain(nullptr); }

} // namespace appkit
