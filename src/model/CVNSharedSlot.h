#pragma once

#include <mutex>

// One process-wide value that later subsystems install at start and records read from any thread.
template <class T> class CVNSharedSlot {
public:
    void set(T value) {
        std::lock_guard lock(m_lock);
        m_value = std::move(value);
    }
    template <class F> void update(F&& change) {
        std::lock_guard lock(m_lock);
        change(m_value);
    }
    T get() const {
        std::lock_guard lock(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};
