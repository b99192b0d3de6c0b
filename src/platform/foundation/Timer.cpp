#include "platform/foundation/Timer.h"

#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct TimerState {
    std::atomic<bool> valid{true};
};

struct Timer::Clock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::mutex mutex;
    std::condition_variable cv;
    std::multimap<TimePoint, std::shared_ptr<Timer>> due;
    bool started = false;

    static Clock& instance() {
        static Clock* c = new Clock; // the clock thread may outlive static destruction
        return *c;
    }

    void add(TimePoint when, std::shared_ptr<Timer> timer) {
        std::lock_guard lock(mutex);
        const auto added = due.emplace(when, std::move(timer));
        if (!started) {
            started = true;
            std::thread([this] { run(); }).detach();
        }
        // The clock sleeps until the first timer: a later one need not wake it.
        if (added == due.begin())
            cv.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (due.empty()) {
                cv.wait(lock);
                continue;
            }
            const TimePoint next = due.begin()->first;
            if (std::chrono::steady_clock::now() < next) {
                cv.wait_until(lock, next);
                continue;
            }
            std::shared_ptr<Timer> timer = due.begin()->second;
            due.erase(due.begin());
            lock.unlock();
            if (timer->isValid())
                timer->fire();
            timer.reset();
            lock.lock();
        }
    }
};

Timer::Timer(std::shared_ptr<DispatchQueue> queue, std::chrono::milliseconds interval, bool repeats, Callback cb)
    : m_queue(std::move(queue)), m_interval(interval), m_repeats(repeats), m_callback(std::move(cb)),
      m_state(std::make_shared<TimerState>()) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::schedule(std::shared_ptr<DispatchQueue> queue, std::chrono::milliseconds interval,
                                       bool repeats, Callback callback) {
    if (!queue)
        queue = DispatchQueue::main();
    std::shared_ptr<Timer> timer(new Timer(std::move(queue), interval, repeats, std::move(callback)));
    Clock::instance().add(std::chrono::steady_clock::now() + interval, timer);
    return timer;
}

void Timer::fire() {
    // Runs on the clock thread: hand the callback to the queue, and plan the next shot.
    // Like a run-loop timer, a scheduled timer is kept alive until it fired for the last time or is invalidated.
    m_queue->async([t = shared_from_this()] {
        if (t->isValid()) {
            t->m_callback(*t);
            if (!t->m_repeats)
                t->invalidate();
        }
    });
    if (m_repeats && isValid())
        Clock::instance().add(std::chrono::steady_clock::now() + m_interval, shared_from_this());
}

void Timer::invalidate() { m_state->valid = false; }
bool Timer::isValid() const { return m_state->valid; }

} // namespace platform
