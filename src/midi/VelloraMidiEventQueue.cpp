/*
 * Passes MIDI events from several producer threads to one consumer through a ring of numbered
 * cells, with a newest-value slot per kind of event for when the ring is full. Each push takes a
 * stamp from a shared counter, and drain compares stamps per kind so that an older value does not
 * follow a newer one. Drain must run on one thread at a time, because its read position and the
 * table of handled stamps are plain variables.
 */
#include "midi/VelloraMidiEventQueue.h"

VelloraMidiEventQueue::VelloraMidiEventQueue() {
    for (size_t k = 0; k < kCapacity; ++k)
        m_cells[k].sequence.store(k, std::memory_order_relaxed);
}

size_t VelloraMidiEventQueue::slotOf(const Event& event) {
    switch (event.status) {
    case PitchBend:
        return 256;
    case Start:
        return 257;
    case Continue:
        return 258;
    case Stop:
        return 259;
    default:
        // Notes carry bit 0x80, so note 60 uses slot 188 and stays apart from controller 60.
        return event.controller & 0xFF;
    }
}

bool VelloraMidiEventQueue::push(const Event& event) {
    // Adding one makes the first stamp 1, since a slot stamp of 0 means empty.
    const uint64_t stamp = m_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t position = m_enqueue.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = m_cells[position % kCapacity];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Zero means the cell is free for this position. Position 1024 maps to cell 0: a sequence
        // of 1 there is an unread event, so the ring is full, while 1024 means it was drained. A
        // positive difference means another producer took the position.
        const int64_t difference = int64_t(sequence) - int64_t(position);
        if (difference == 0) {
            if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.event = event;
                cell.stamp = stamp;
                // The release store publishes the event and stamp written above; the consumer
                // reads them only after seeing this number.
                cell.sequence.store(position + 1, std::memory_order_release);
                break;
            }
        } else if (difference < 0) {
            // Full: keep the newest value of this kind instead of waiting for the main queue.
            Slot& slot = m_slots[slotOf(event)];
            slot.value.store(event.value, std::memory_order_relaxed);
            slot.status.store(event.status, std::memory_order_relaxed);
            slot.controller.store(event.controller, std::memory_order_relaxed);
            uint64_t old = slot.stamp.load(std::memory_order_relaxed);
            while (old < stamp && !slot.stamp.compare_exchange_weak(old, stamp, std::memory_order_release))
                ;
            m_overflowed.fetch_add(1, std::memory_order_relaxed);
            m_slotsPending.store(true, std::memory_order_release);
            break;
        } else {
            position = m_enqueue.load(std::memory_order_relaxed);
        }
    }
    return !m_drainScheduled.exchange(true, std::memory_order_acq_rel);
}

void VelloraMidiEventQueue::drain(const std::function<void(const Event&)>& handler) {
    // Cleared first: a message pushed while this runs schedules another drain.
    m_drainScheduled.store(false, std::memory_order_release);
    for (;;) {
        Cell& cell = m_cells[m_dequeue % kCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != m_dequeue + 1)
            break;
        const Event event = cell.event;
        const uint64_t stamp = cell.stamp;
        // Frees the cell for the next lap, so the event must be copied out first.
        cell.sequence.store(m_dequeue + kCapacity, std::memory_order_release);
        ++m_dequeue;
        uint64_t& applied = m_applied[slotOf(event)];
        if (stamp < applied)
            continue; // an overflowed newer value of this kind was already handled
        applied = stamp;
        handler(event);
    }
    if (!m_slotsPending.exchange(false, std::memory_order_acq_rel))
        return;
    for (size_t k = 0; k < kSlots; ++k) {
        Slot& slot = m_slots[k];
        // Taking the stamp empties the slot, so a value is not delivered again by the next drain.
        const uint64_t stamp = slot.stamp.exchange(0, std::memory_order_acquire);
        if (stamp == 0 || stamp <= m_applied[k])
            continue;
        m_applied[k] = stamp;
        Event event;
        event.status = slot.status.load(std::memory_order_relaxed);
        event.controller = slot.controller.load(std::memory_order_relaxed);
        event.value = slot.value.load(std::memory_order_relaxed);
        handler(event);
    }
}
