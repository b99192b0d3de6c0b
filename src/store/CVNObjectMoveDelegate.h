#pragma once

#include <QList>
#include <memory>
#include <optional>

class CVNMediaItemLocalData;
namespace platform {
class Object;
}

// Tells a reordering of a list's songs (seen by observers as a removal and an insertion) from a real removal:
// whoever reorders registers the songs being moved for the container, reorders, then clears the entry.
// The container is only an identity: it is neither retained nor read. Callable from any thread.
class CVNObjectMoveDelegate {
public:
    using SongList = QList<std::shared_ptr<CVNMediaItemLocalData>>;
    virtual ~CVNObjectMoveDelegate() = default;
    // Replaces the container's entry; nullopt removes it.
    virtual void objectsAreMovingInContainer(const std::optional<SongList>& objects,
                                             const platform::Object* container) = 0;
    // Nullopt when the container is null or nothing of it is moving.
    virtual std::optional<SongList> objectsMovingInContainer(const platform::Object* container) = 0;
};
