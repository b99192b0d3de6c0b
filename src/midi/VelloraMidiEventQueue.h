#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

// What the MIDI receiving threads hand to the main queue: (status, controller, value) triples in a bounded
// lock-free ring (several producers, one consumer). A producer never waits: when the ring is full the message
// goes into a slot of its own kind (one per controller, pitch bend and transport message) that keeps only the
// newest value, so a flood thins out but the last value of every control arrives.
class VelloraMidiEventQueue {
public:
    enum Status : uint8_t { NoteOn = 1, ControlChange = 2, PitchBend = 3, Start = 4, Continue = 5, Stop = 6 };
    struct Event {
        uint8_t status = 0;
        uint16_t controller = 0; // 0 to 255 (notes have bit 0x80 set); 0 for the others
        int32_t value = 0;       // velocity, controller value or the signed bend
    };
    static constexpr size_t kCapacity = 1024;

    VelloraMidiEventQueue();

    // Receiving thread: no lock, no allocation. True when the consumer must be woken (it was idle).
    bool push(const Event& event);
    // Main queue: runs the handler for every waiting event in arrival order, then the newest of each overflowed
    // kind that is newer than what the ring gave for it.
    void drain(const std::function<void(const Event&)>& handler);
    // Messages that went to an overflow slot (tests).
    uint64_t overflowCount() const { return m_overflowed.load(); }

private:
    static constexpr size_t kSlots = 256 + 4; // controllers, pitch bend, start, continue, stop
    static size_t slotOf(const Event& event);

    struct Cell {
        std::atomic<uint64_t> sequence;
        Event event;
        uint64_t stamp = 0;
    };
    struct Slot {
        std::atomic<uint64_t> stamp{0}; // 0: empty
        std::atomic<int32_t> value{0};
        std::atomic<uint8_t> status{0};
        std::atomic<uint16_t> controller{0};
    };

    std::array<Cell, kCapacity> m_cells;
    alignas(64) std::atomic<uint64_t> m_enqueue{0};
    alignas(64) uint64_t m_dequeue = 0;
    alignas(64) std::atomic<uint64_t> m_stamps{0};
    std::atomic<bool> m_drainScheduled{false};
    std::atomic<bool> m_slotsPending{false};
    std::atomic<uint64_t> m_overflowed{0};
    std::array<Slot, kSlots> m_slots;
    std::array<uint64_t, kSlots> m_applied{}; // consumer only: newest stamp handled per kind
};
