/*
 * Holds the installed preset-list implementation in one shared slot and hands out shared pointers,
 * so a caller's copy outlives a later replacement.
 */
#include "model/CVNEqualizerPresetLists.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<std::shared_ptr<CVNEqualizerPresetLists>>& slot() {
    static CVNSharedSlot<std::shared_ptr<CVNEqualizerPresetLists>> lists;
    return lists;
}
} // namespace

void CVNEqualizerPresetLists::setShared(const std::shared_ptr<CVNEqualizerPresetLists>& lists) {
    slot().set(lists);
}

std::shared_ptr<CVNEqualizerPresetLists> CVNEqualizerPresetLists::shared() {
    return slot().get();
}
