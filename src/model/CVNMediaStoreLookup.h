#pragma once

#include <QVariant>
#include <memory>
#include <mutex>

class CVNMediaItemLocalData;

// What song records ask of the media store controller, which installs itself at start (held weakly): the
// lock that guards music-library objects and its cache of songs by identifier.
class CVNMediaStoreLookup {
public:
    virtual ~CVNMediaStoreLookup() = default;
    virtual std::recursive_mutex& mpMediaLibraryLock() = 0;
    virtual std::shared_ptr<CVNMediaItemLocalData> mediaItemLocalDataCachedForPersistentID(const QVariant& pid) = 0;

    static void setShared(const std::weak_ptr<CVNMediaStoreLookup>& lookup);
    static std::shared_ptr<CVNMediaStoreLookup> shared();
};
