#pragma once

#include "audio/CVNRenderEpoch.h"
#include "platform/audio/AudioBufferList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// The equalizer the player's render callbacks run, implemented by the equalizer controllers. Both calls
// come from real-time threads: no locks, no allocation.
class CVNAudioPlayerEqualizer {
public:
    virtual ~CVNAudioPlayerEqualizer() = default;
    // Marks every filter for a state reset before its next processing.
    virtual void resetFilters() = 0;
    // Filters the list in place.
    virtual void processBuffers(platform::AudioBufferList* list, uint32_t frames) = 0;
};

// Until an equalizer is attached: the sound passes unchanged.
class CVNPassThroughEqualizer final : public CVNAudioPlayerEqualizer {
public:
    void resetFilters() override {}
    void processBuffers(platform::AudioBufferList*, uint32_t) override {}
};

// The equalizer one bus renders through, replaced on the main thread while the bus renders. A render call
// holds what it read for as long as it keeps its Hold, at the cost of two atomic operations and no lock or
// allocation; the replacing thread lets the old equalizer go only once no call that could have read it is still
// running, so the last reference never drops on a render thread.
class CVNAudioPlayerEqualizerSlot {
public:
    class Hold {
    public:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { m_epoch.leave(); }
        CVNAudioPlayerEqualizer* get() const { return m_equalizer; }
        CVNAudioPlayerEqualizer* operator->() const { return m_equalizer; }
        explicit operator bool() const { return m_equalizer != nullptr; }

    private:
        friend class CVNAudioPlayerEqualizerSlot;
        explicit Hold(const CVNAudioPlayerEqualizerSlot& slot) : m_epoch(slot.m_epoch) {
            // Counted in before the read: the replacing thread either sees this call or this call sees the new
            // equalizer.
            m_epoch.enter();
            m_equalizer = slot.m_render.load(std::memory_order_seq_cst);
        }
        CVNRenderEpoch& m_epoch;
        CVNAudioPlayerEqualizer* m_equalizer = nullptr;
    };

    // Any thread.
    Hold hold() const { return Hold(*this); }

    // One replacing thread at a time. Waits at most for the render call under way, then drops the old one.
    void set(std::shared_ptr<CVNAudioPlayerEqualizer> equalizer) {
        m_render.store(equalizer.get(), std::memory_order_seq_cst);
        const CVNRenderEpoch::Ticket ticket = m_epoch.ticket();
        while (!m_epoch.passed(ticket))
            std::this_thread::yield();
        m_owner.swap(equalizer);
    }
    // The replacing thread.
    const std::shared_ptr<CVNAudioPlayerEqualizer>& current() const { return m_owner; }

private:
    std::shared_ptr<CVNAudioPlayerEqualizer> m_owner;
    std::atomic<CVNAudioPlayerEqualizer*> m_render{nullptr};
    mutable CVNRenderEpoch m_epoch;
};
