#pragma once

// What a device's I/O procedure did, call by call, on the pulling thread: set as the fake backend's probe.

#include "support/AllocationCounter.h"

#include <cstdint>

namespace vtest::graph {

struct ProcCounts {
    vtest::RealTimeCounts sum;
    uint64_t calls = 0;
    static void probe(void* context, bool entering) {
        auto* self = static_cast<ProcCounts*>(context);
        if (entering) {
            vtest::beginRealTimeCheck();
            return;
        }
        const vtest::RealTimeCounts c = vtest::endRealTimeCheck();
        self->sum.allocations += c.allocations;
        self->sum.frees += c.frees;
        self->sum.mutexLocks += c.mutexLocks;
        ++self->calls;
    }
};

} // namespace vtest::graph
