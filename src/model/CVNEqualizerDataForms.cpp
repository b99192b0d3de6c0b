/*
 * Holds the installed implementation in one shared slot, which keeps it alive through a shared
 * pointer until another one is set.
 */
#include "model/CVNEqualizerDataForms.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<std::shared_ptr<CVNEqualizerDataForms>>& slot() {
    static CVNSharedSlot<std::shared_ptr<CVNEqualizerDataForms>> forms;
    return forms;
}
} // namespace

void CVNEqualizerDataForms::setShared(const std::shared_ptr<CVNEqualizerDataForms>& forms) {
    slot().set(forms);
}

std::shared_ptr<CVNEqualizerDataForms> CVNEqualizerDataForms::shared() {
    return slot().get();
}
