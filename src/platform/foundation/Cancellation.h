#pragma once

#include <atomic>

namespace platform {

// Long work on a thread of its own (a backup read from a copy of the store) asked to stop soon: while a scope is
// open on a thread, the long loops that thread runs (a store's fetches, keyed archiving and unarchiving, the
// compression, the configuration export) look at its flag now and then and stop early, each failing as it fails
// otherwise. Without a scope nothing is ever cancelled. Scopes nest; the innermost one counts.
class CancellationScope {
public:
    explicit CancellationScope(const std::atomic<bool>& flag) : m_outer(t_flag) { t_flag = &flag; }
    ~CancellationScope() { t_flag = m_outer; }
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

    static bool cancelled() { return t_flag && t_flag->load(std::memory_order_relaxed); }

private:
    static inline thread_local const std::atomic<bool>* t_flag = nullptr;
    const std::atomic<bool>* m_outer;
};

} // namespace platform
