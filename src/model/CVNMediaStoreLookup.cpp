/*
 * Keeps one process-wide weak reference to the media store lookup, so shared() yields null before
 * installation and after its owner releases it.
 */
#include "model/CVNMediaStoreLookup.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<std::weak_ptr<CVNMediaStoreLookup>>& slot() {
    static CVNSharedSlot<std::weak_ptr<CVNMediaStoreLookup>> lookup;
    return lookup;
}
} // namespace

void CVNMediaStoreLookup::setShared(const std::weak_ptr<CVNMediaStoreLookup>& lookup) {
    slot().set(lookup);
}

std::shared_ptr<CVNMediaStoreLookup> CVNMediaStoreLookup::shared() {
    return slot().get().lock();
}
