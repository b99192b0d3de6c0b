/*
 * Keeps one process-wide factory through which analysis items are made, so callers need not know
 * the implementing class.
 */
#include "audio/CVNAudioAnalysisItem.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<CVNAudioAnalysisItem::Factory>& factorySlot() {
    static CVNSharedSlot<CVNAudioAnalysisItem::Factory> slot;
    return slot;
}
} // namespace

void CVNAudioAnalysisItem::setFactory(Factory factory) {
    factorySlot().set(std::move(factory));
}

CVNAudioAnalysisItem::Ptr CVNAudioAnalysisItem::importTrackerForMild(const std::shared_ptr<CVNMediaItemLocalData>& mild) {
    if (!mild)
        return nullptr;
    // Calls its own copy, so replacing the slot's factory meanwhile cannot disturb this call.
    const Factory factory = factorySlot().get();
    return factory ? factory(mild) : nullptr;
}
