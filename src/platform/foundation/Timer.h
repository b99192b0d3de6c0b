#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

// A one-shot or repeating timer that fires on a queue. All timers share one clock thread; the callback
// runs on the given queue and is skipped once the timer is invalidated.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> schedule(std::shared_ptr<DispatchQueue> queue, std::chrono::milliseconds interval,
                                           bool repeats, Callback callback);
    ~Timer();

    void invalidate();
    bool isValid() const;
    std::chrono::milliseconds interval() const { return m_interval; }

    struct Clock;

private:
    Timer(std::shared_ptr<DispatchQueue> queue, std::chrono::milliseconds interval, bool repeats, Callback cb);
    void fire();

    std::shared_ptr<DispatchQueue> m_queue;
    std::chrono::milliseconds m_interval;
    bool m_repeats;
    Callback m_callback;
    std::shared_ptr<struct TimerState> m_state;
    friend struct Clock;
};

using TimerPtr = std::shared_ptr<Timer>;

} // namespace platform
