#pragma once

#include <memory>

class CVNConfigData;

// Where records find the store's one configuration record: the media store controller implements this and
// installs itself at start. The provider is held weakly.
class CVNConfigDataProvider {
public:
    virtual ~CVNConfigDataProvider() = default;
    // The configuration record of the main context; never null once the store is open.
    virtual std::shared_ptr<CVNConfigData> configData() = 0;

    static void setSharedProvider(const std::weak_ptr<CVNConfigDataProvider>& provider);
    static std::shared_ptr<CVNConfigDataProvider> sharedProvider();
    // The shared provider's record, or null without a provider.
    static std::shared_ptr<CVNConfigData> sharedConfigData();
};
