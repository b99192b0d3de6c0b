#pragma once

#include <functional>

namespace platform {

// The queue-owning context of store records, as far as observation and callers off its queue need it.
class RecordContext {
public:
    virtual ~RecordContext() = default;
    // Runs the callback on the context's queue, asynchronously.
    virtual void performBlock(std::function<void()> block) = 0;
    // Runs the callback on the context's queue and returns after it ran (inline when already there).
    virtual void performBlockAndWait(std::function<void()> block) = 0;
};

} // namespace platform
