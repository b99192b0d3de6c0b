/*
 * Pairs a shared media item with a playlist position and takes its identifier from that item.
 */
#pragma once

#include "media-library/CVNIMediaItem.h"

// An item with its 1-based position in a playlist.
class CVNIPlaylistMediaItem : public platform::Object {
    VELLORA_OBJECT(CVNIPlaylistMediaItem)
public:
    CVNIPlaylistMediaItem(CVNIMediaItemPtr item, quint64 index) : m_mediaItem(std::move(item)), m_index(index) {}

    // Asks the item on each call, so it follows setMediaItem(); without an item there is no
    // identifier.
    std::optional<quint64> persistentID() const { return m_mediaItem ? m_mediaItem->persistentID() : std::nullopt; }
    const CVNIMediaItemPtr& mediaItem() const { return m_mediaItem; }
    void setMediaItem(CVNIMediaItemPtr item) { m_mediaItem = std::move(item); }
    quint64 index() const { return m_index; }
    void setIndex(quint64 index) { m_index = index; }

private:
    CVNIMediaItemPtr m_mediaItem;
    quint64 m_index;
};
