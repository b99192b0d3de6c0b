#pragma once

#include <atomic>
#include <cstdint>

// Tells the main thread when the render threads have passed a change, without the render side locking or
// waiting: the render entry counts itself in and out, and every time the count falls to zero the idle count
// grows. A ticket taken after a change has been published has passed once no render call that could have
// seen the state before it is still running: either none was running when the ticket was taken, or the
// running ones have all left since (the count fell to zero).
class CVNRenderEpoch {
public:
    struct Ticket {
        uint64_t idle = 0;
        bool immediate = true;
    };

    // Render thread: one atomic increment in, one decrement (and, when last, one increment) out.
    // The fences pair the render side's reads after entering with the main thread's publication before it
    // takes a ticket, so that one of them always sees the other.
    void enter() {
        m_active.fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    void leave() {
        if (m_active.fetch_sub(1, std::memory_order_seq_cst) == 1)
            m_idle.fetch_add(1, std::memory_order_seq_cst);
    }

    // Main thread, after the change is published.
    Ticket ticket() const {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint64_t idle = m_idle.load(std::memory_order_seq_cst);
        return {idle, m_active.load(std::memory_order_seq_cst) == 0};
    }
    bool passed(const Ticket& t) const { return t.immediate || m_idle.load(std::memory_order_acquire) > t.idle; }

private:
    std::atomic<uint32_t> m_active{0};
    std::atomic<uint64_t> m_idle{0};
};
