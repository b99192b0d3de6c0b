#pragma once

#include "media-library/CVNIMediaItemCollection.h"
#include "media-library/CVNIPlaylistMediaItem.h"

class CVNIMediaLibrary;

// One playlist or playlist folder of the library, made from its playlist dictionary; decoded on first read
// and kept. Not thread-safe: callers serialize.
class CVNIMediaPlaylist : public CVNIMediaItemCollection {
    VELLORA_OBJECT(CVNIMediaPlaylist)
public:
    // The library supplies the track index (weakly: the library keeps its playlists).
    explicit CVNIMediaPlaylist(CVNILibraryDictionary playlist, std::weak_ptr<CVNIMediaLibrary> library = {});

    const CVNILibraryDictionary& playlistDictionary() const { return m_playlist; }
    std::shared_ptr<CVNIMediaLibrary> defaultMediaLibrary() const;

    std::optional<quint64> persistentID() const;
    QString name() const;
    // 0 for every playlist, smart ones included.
    qint64 playlistAttributes() const;
    // Nothing when the playlist has no parent (or its identifier is 0).
    std::optional<quint64> parentPersistentID() const;
    bool isFolder() const;

    std::shared_ptr<CVNIMediaPlaylist> parent() const { return m_parent.lock(); }
    // Refuses (keeping the parent it has) a parent that is this playlist or lies below it, so every walk up the
    // tree ends; answers whether the parent was taken.
    bool setParent(const std::shared_ptr<CVNIMediaPlaylist>& parent);

    // The listed tracks that are items of the library, in list order.
    CVNIMediaItemArray items() const override;
    std::shared_ptr<const std::vector<std::shared_ptr<CVNIPlaylistMediaItem>>> playlistMediaItemsArray() const;

    // Stored values, 0 unless set.
    quint64 count() const override { return m_storedCount; }
    void setCount(quint64 count) override { m_storedCount = count; }
    CVNIMediaType mediaTypes() const override { return m_storedMediaTypes; }
    void setMediaTypes(CVNIMediaType types) override { m_storedMediaTypes = types; }

    void setPersistentID(std::optional<quint64> v) { m_persistentID = v; }
    void setName(const QString& v) { m_name = v; }
    void setIsFolder(bool v) { m_isFolder = v; }

private:
    CVNILibraryDictionary m_playlist;
    std::weak_ptr<CVNIMediaLibrary> m_library;
    std::weak_ptr<CVNIMediaPlaylist> m_parent;
    mutable std::optional<quint64> m_persistentID;
    mutable std::optional<QString> m_name;
    mutable std::optional<quint64> m_parentPersistentID;
    mutable std::optional<bool> m_isFolder;
    mutable CVNIMediaItemArray m_items;
    mutable std::shared_ptr<const std::vector<std::shared_ptr<CVNIPlaylistMediaItem>>> m_playlistMediaItems;
    quint64 m_storedCount = 0;
    CVNIMediaType m_storedMediaTypes = 0;
};

using CVNIMediaPlaylistPtr = std::shared_ptr<CVNIMediaPlaylist>;
