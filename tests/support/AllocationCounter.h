#pragma once

#include <cstddef>

namespace vtest {

// Counts operator new calls on the current thread while a scope is open. Real-time code paths run inside
// one and must leave the count at zero.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    size_t count() const;

private:
    size_t m_start;
    bool m_wasCounting;
};

// For threads that the test does not run itself (a worker's callback): start/stop counting there.
void beginCountingAllocations();
size_t endCountingAllocations();

} // namespace vtest
