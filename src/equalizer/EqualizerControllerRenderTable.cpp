// The render filter table of an equalizer controller: the main thread's nine slots, the published copy the
// render entry reads, and the release of what the render threads may still be reading.
#include "equalizer/EqualizerController.h"

#include "platform/foundation/DispatchQueue.h"

#include <chrono>
#include <thread>

void EqualizerController::equalizerReleaseAfterRender(std::shared_ptr<void> object) {
    if (!object)
        return;
    std::lock_guard lock(m_lock);
    m_retired.retire(std::move(object), m_epoch.ticket());
    scheduleRelease();
}

size_t EqualizerController::deletedFilterCount() const {
    std::lock_guard lock(m_lock);
    return m_deleted.size();
}

void EqualizerController::sweepPendingSlots() {
    // A slot marked for removal is free once the render entry has passed it.
    for (Slot& s : m_slots)
        if (s.filter && s.pendingRemoval && m_epoch.passed(s.pendingTicket))
            s.filter = nullptr;
}

int EqualizerController::filterEntryForEqFilter(const CVNEqualizerFilter* filter) {
    sweepPendingSlots();
    for (int i = 0; i < kMaximumNumberOfFilters; ++i)
        if (m_slots[size_t(i)].filter == filter)
            return i;
    return -1;
}

EqualizerController::filter_entry EqualizerController::filterEntryAt(int slot) {
    if (slot < 0 || slot >= kMaximumNumberOfFilters)
        return {};
    sweepPendingSlots();
    const Slot& s = m_slots[size_t(slot)];
    return {s.filter, s.pendingRemoval, m_needsReset[size_t(slot)].load(std::memory_order_acquire)};
}

void EqualizerController::addFilterEntryForEqFilter(CVNEqualizerFilter* filter) {
    if (!filter)
        return;
    int slot = filterEntryForEqFilter(filter);
    if (slot < 0)
        slot = filterEntryForEqFilter(nullptr);
    if (slot < 0) {
        // A list rebuilt within one turn must find room: slots waiting for the render entry to pass them are
        // free once the render call under way (if any) has ended.
        bool pending = false;
        for (const Slot& s : m_slots)
            if (s.filter && s.pendingRemoval) {
                pending = true;
                while (!m_epoch.passed(s.pendingTicket))
                    std::this_thread::yield();
            }
        if (pending)
            slot = filterEntryForEqFilter(nullptr);
    }
    if (slot < 0)
        return; // a tenth filter is listed but not rendered
    Slot& s = m_slots[size_t(slot)];
    s.pendingRemoval = 0;
    s.filter = filter;
    publishTable();
}

void EqualizerController::removeFilterEntryForEqFilter(CVNEqualizerFilter* filter) {
    const int slot = filter ? filterEntryForEqFilter(filter) : -1;
    if (slot >= 0) {
        Slot& s = m_slots[size_t(slot)];
        if (m_equalizerActive)
            s.pendingRemoval = 1;
        else
            s.filter = nullptr;
        publishTable();
        if (s.pendingRemoval)
            s.pendingTicket = m_epoch.ticket();
    }
    releaseDeletedFilters();
}

void EqualizerController::removeAllFilterEntries() {
    for (Slot& s : m_slots)
        s.filter = nullptr;
    publishTable();
    releaseDeletedFilters();
}

void EqualizerController::cleanupFilterEntries() {
    for (Slot& s : m_slots)
        if (s.filter && s.pendingRemoval)
            s.filter = nullptr;
    releaseDeletedFilters();
}

void EqualizerController::releaseDeletedFilters() {
    sweepPendingSlots();
    bool waiting = false;
    std::vector<FilterPtr> released;
    const RenderTable* published = m_published.load(std::memory_order_relaxed);
    for (auto it = m_deleted.begin(); it != m_deleted.end();) {
        bool referenced = false;
        for (const Slot& s : m_slots)
            referenced = referenced || s.filter == it->filter.get();
        bool inTable = false;
        for (CVNEqualizerFilter* f : published->filters)
            inTable = inTable || f == it->filter.get();
        // Gone from the published copy: a render call that starts from now on cannot reach it.
        if (!inTable && !it->unpublished) {
            it->unpublished = true;
            it->ticket = m_epoch.ticket();
        }
        // Out of the slots is not enough: the render entry may still be running it from the copy it read.
        if (!referenced && it->unpublished && m_epoch.passed(it->ticket)) {
            released.push_back(std::move(it->filter));
            it = m_deleted.erase(it);
        } else {
            waiting = waiting || !referenced;
            ++it;
        }
    }
    waiting = m_retired.collect(m_epoch) || waiting;
    if (waiting)
        scheduleRelease();
    // The filters go here, outside the loop; their records' observations end with them.
}

void EqualizerController::scheduleRelease() {
    if (m_releaseScheduled)
        return;
    m_releaseScheduled = true;
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    platform::DispatchQueue::main()->after(std::chrono::milliseconds(5), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->m_lock);
        self->m_releaseScheduled = false;
        self->releaseDeletedFilters();
    });
}

void EqualizerController::publishTable() {
    RenderTable* current = m_published.load(std::memory_order_relaxed);
    const int next = current == &m_tables[0] ? 1 : 0;
    // The copy not in use may still be read by a render call that started before the last publication; that
    // call lasts one buffer, so this wait is short and happens only when a render call is under way.
    while (!m_epoch.passed(m_tableTickets[next]))
        std::this_thread::yield();
    RenderTable& table = m_tables[next];
    for (int i = 0; i < kMaximumNumberOfFilters; ++i) {
        const Slot& s = m_slots[size_t(i)];
        table.filters[size_t(i)] = s.pendingRemoval ? nullptr : s.filter;
    }
    m_published.store(&table, std::memory_order_seq_cst);
    const CVNEqualizerRenderEpoch::Ticket ticket = m_epoch.ticket();
    m_tableTickets[current == &m_tables[0] ? 0 : 1] = ticket;
}

void EqualizerController::resetFilters() {
    for (auto& flag : m_needsReset)
        flag.store(1, std::memory_order_release);
}

void EqualizerController::setEqualizerActive(bool on) {
    m_equalizerActive = on;
    if (on) {
        resetFilters();
    } else {
        std::lock_guard lock(m_lock);
        cleanupFilterEntries();
    }
}

void EqualizerController::processBuffers(platform::AudioBufferList* list, uint32_t frames) {
    EqualizerControllerProcessBuffers(this, list, frames);
}

void EqualizerControllerProcessBuffers(EqualizerController* controller, platform::AudioBufferList* bufferList,
                                       uint32_t frames) {
    if (!controller)
        return;
    controller->m_epoch.enter();
    const EqualizerController::RenderTable* table = controller->m_published.load(std::memory_order_seq_cst);
    for (size_t i = 0; i < table->filters.size(); ++i) {
        CVNEqualizerFilter* filter = table->filters[i];
        // A reset asked for while this slot is free waits for the filter that comes into it.
        if (filter && controller->m_needsReset[i].load(std::memory_order_relaxed) &&
            controller->m_needsReset[i].exchange(0, std::memory_order_acq_rel))
            EqualizerFilterResetState(filter);
    }
    if (!controller->m_renderBypassed.load(std::memory_order_relaxed))
        for (CVNEqualizerFilter* filter : table->filters)
            if (filter)
                EqualizerFilterProcessBuffers(filter, bufferList, frames);
    controller->m_epoch.leave();
}
