#pragma once

#include <array>
#include <atomic>

namespace platform::filters {

// Hands the latest value from one writer thread to one reader thread without locks: the reader always sees a
// whole value, never one half written. The writer may publish faster than the reader reads; values in between
// are dropped.
template <class T> class TripleBuffer {
public:
    explicit TripleBuffer(const T& initial = T()) { m_slots.fill(initial); }

    // Writer side.
    void publish(const T& value) {
        m_slots[m_back] = value;
        m_back = m_middle.exchange(m_back | kFresh, std::memory_order_acq_rel) & kIndex;
    }

    // Reader side: takes the newest published value if there is one; true when it did.
    bool acquire() {
        if (!(m_middle.load(std::memory_order_relaxed) & kFresh))
            return false;
        m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    const T& front() const { return m_slots[m_front]; }

private:
    static constexpr unsigned kIndex = 3;
    static constexpr unsigned kFresh = 4;

    std::array<T, 3> m_slots;
    unsigned m_front = 0;              // the reader's
    unsigned m_back = 2;               // the writer's
    std::atomic<unsigned> m_middle{1}; // the one in between, with the fresh mark
};

} // namespace platform::filters
