/*
 * Gives a record typed access to its ordered song list by forwarding each call, under one shared
 * key, to the generic to-many operations of CVNManagedRecord, so no list is kept here.
 */
#include "model/CVNSongListRecord.h"

#include "model/CVNMediaItemLocalData.h"

namespace {
// Must equal the relationship name that CVNTessalineModel declares on CVNConfigData and
// CVNMediaPlaylist. Both declare it ordered, which the index-based methods below depend on.
const QString kMediaItems = QStringLiteral("mediaItems");
} // namespace

const platform::ClassInfo& CVNSongListRecord::staticClassInfo() {
    // Built on the first call. The base class's info is fetched while building, so it exists
    // before this one refers to it.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNSongListRecord>(QStringLiteral("CVNSongListRecord"),
                                                      CVNManagedRecord::staticClassInfo())
            .build();
    return info;
}

QList<CVNSongListRecord::SongPtr> CVNSongListRecord::mediaItems() const {
    return cvnRecordsForKey<CVNMediaItemLocalData>(*this, kMediaItems);
}

void CVNSongListRecord::insertObjectInMediaItemsAtIndex(const SongPtr& song, qsizetype index) {
    insertObject(kMediaItems, song, index);
}

void CVNSongListRecord::addMediaItemsObject(const SongPtr& song) {
    addObject(kMediaItems, song);
}

void CVNSongListRecord::removeMediaItemsObject(const SongPtr& song) {
    removeObject(kMediaItems, song);
}

void CVNSongListRecord::moveMediaItemsObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex) {
    moveObjects(kMediaItems, indexes, toIndex);
}

void CVNSongListRecord::addMediaItems(const QList<SongPtr>& songs) {
    appendMembers(kMediaItems, songs);
}

void CVNSongListRecord::insertMediaItems(const QList<SongPtr>& songs, const QList<qsizetype>& indexes) {
    insertMembers(kMediaItems, songs, indexes);
}

void CVNSongListRecord::removeMediaItems(const QList<SongPtr>& songs) {
    removeMembers(kMediaItems, songs);
}
