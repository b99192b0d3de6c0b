#include "model/ZOVStats.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<std::shared_ptr<ZOVStats>>& slot() {
    static CVNSharedSlot<std::shared_ptr<ZOVStats>> stats;
    return stats;
}
} // namespace

void ZOVStats::setShared(const std::shared_ptr<ZOVStats>& stats) {
    slot().set(stats);
}

std::shared_ptr<ZOVStats> ZOVStats::shared() {
    return slot().get();
}
