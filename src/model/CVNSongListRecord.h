#pragma once

#include "model/CVNManagedRecord.h"

class CVNMediaItemLocalData;

// A record with an ordered list of songs under "mediaItems" (the configuration record's library, a playlist's
// songs). Every change goes through the ordered to-many key, so observers see each insertion and removal.
class CVNSongListRecord : public CVNManagedRecord {
    VELLORA_OBJECT(CVNSongListRecord)

public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;

    QList<SongPtr> mediaItems() const;
    void insertObjectInMediaItemsAtIndex(const SongPtr& song, qsizetype index);
    // A song already in the list is not added again.
    void addMediaItemsObject(const SongPtr& song);
    void removeMediaItemsObject(const SongPtr& song);
    void moveMediaItemsObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);
    void addMediaItems(const QList<SongPtr>& songs);
    void insertMediaItems(const QList<SongPtr>& songs, const QList<qsizetype>& indexes);
    void removeMediaItems(const QList<SongPtr>& songs);
};
