#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace appkit {

class RunLoopClock;

// A one-shot timer on the main run loop. Invalidating it (or dropping the last reference) cancels it.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
public:
    using Callback = std::function<void()>;
    ~RunLoopTimer();

    void invalidate();
    bool isValid() const { return m_valid; }
    // Whether it is still waiting on this clock (false once that clock has gone or the timer was invalidated).
    bool isScheduledOn(const RunLoopClock& clock) const { return m_valid && m_clock == &clock; }
    // Clock time (seconds) at which the timer fires.
    double fireDate() const { return m_fireDate; }

private:
    friend class RunLoopClock;
    friend class RealRunLoopClock;
    friend class VirtualRunLoopClock;
    RunLoopTimer(RunLoopClock* clock, double fireDate, Callback callback)
        : m_clock(clock), m_fireDate(fireDate), m_callback(std::move(callback)) {}
    void fire();

    RunLoopClock* m_clock;
    double m_fireDate;
    Callback m_callback;
    bool m_valid = true;
    void* m_native = nullptr; // the real clock's QTimer
};

using RunLoopTimerPtr = std::shared_ptr<RunLoopTimer>;

// The time source of every interface timer and animation of the main thread. The real clock runs on the Qt event
// loop; tests install a virtual clock and move time by hand, so timer-driven behaviour is exact and fast.
class RunLoopClock {
public:
    virtual ~RunLoopClock();

    static RunLoopClock& main();
    // Replaces the main clock (tests); null restores the real one.
    static void setMain(std::shared_ptr<RunLoopClock> clock);

    // Seconds since an arbitrary origin.
    virtual double now() const = 0;
    // Fires `callback` once on the main thread after `delay` seconds (0 or less: on the next turn).
    virtual RunLoopTimerPtr schedule(double delay, RunLoopTimer::Callback callback) = 0;
    // A fire-and-forget delayed call that nobody cancels.
    void after(double delay, RunLoopTimer::Callback callback);

protected:
    friend class RunLoopTimer;
    virtual void cancel(RunLoopTimer& timer) = 0;
    void forgetDetached(const RunLoopTimer* timer);

private:
    std::vector<RunLoopTimerPtr> m_detached; // the fire-and-forget timers, held until they fire
};

// The clock of the Qt event loop.
class RealRunLoopClock : public RunLoopClock {
public:
    RealRunLoopClock();
    ~RealRunLoopClock() override;
    double now() const override;
    RunLoopTimerPtr schedule(double delay, RunLoopTimer::Callback callback) override;

protected:
    void cancel(RunLoopTimer& timer) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A clock that only moves when told. `advance` fires the due timers in time order, draining the main queue after
// each, so work a timer queues runs before the next timer fires.
class VirtualRunLoopClock : public RunLoopClock {
public:
    ~VirtualRunLoopClock() override;
    double now() const override { return m_now; }
    RunLoopTimerPtr schedule(double delay, RunLoopTimer::Callback callback) override;
    void advance(double seconds);
    // Runs what is due now and what the main queue holds.
    void settle() { advance(0); }
    size_t pendingTimers() const;

protected:
    void cancel(RunLoopTimer& timer) override;

private:
    double m_now = 1000.0;
    std::vector<std::weak_ptr<RunLoopTimer>> m_timers;
};

// Installs a virtual main clock for the lifetime of the scope.
class VirtualClockScope {
public:
    VirtualClockScope();
    ~VirtualClockScope();
    VirtualRunLoopClock& clock() { return *m_clock; }
    void advance(double seconds) { m_clock->advance(seconds); }
    void settle() { m_clock->settle(); }

private:
    std::shared_ptr<VirtualRunLoopClock> m_clock;
};

} // namespace appkit
