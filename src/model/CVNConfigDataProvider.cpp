/*
 * Keeps a weak reference to the shared provider in one slot and answers lookups through it, giving
 * null once the provider is gone.
 */
#include "model/CVNConfigDataProvider.h"

#include "model/CVNSharedSlot.h"

namespace {
CVNSharedSlot<std::weak_ptr<CVNConfigDataProvider>>& slot() {
    static CVNSharedSlot<std::weak_ptr<CVNConfigDataProvider>> provider;
    return provider;
}
} // namespace

void CVNConfigDataProvider::setSharedProvider(const std::weak_ptr<CVNConfigDataProvider>& provider) {
    slot().set(provider);
}

// The returned pointer keeps the provider alive for as long as the caller holds it.
std::shared_ptr<CVNConfigDataProvider> CVNConfigDataProvider::sharedProvider() {
    return slot().get().lock();
}

std::shared_ptr<CVNConfigData> CVNConfigDataProvider::sharedConfigData() {
    auto provider = sharedProvider(); // asked outside the slot's lock: the provider may take its own
    return provider ? provider->configData() : nullptr;
}
