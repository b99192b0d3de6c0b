/*
 * Decodes a playlist dictionary lazily: a getter reads its key on the first call and keeps the
 * result in a mutable field, which is why const methods write and callers must serialize. The
 * setters fill some of those same fields, so a value set by hand wins over the dictionary. Tracks
 * take a longer path: items() resolves the listed numbers through the library's track index, and
 * playlistMediaItemsArray() wraps that result. Parent links are weak and go through setParent(),
 * which keeps the tree free of loops.
 */
#include "media-library/CVNIMediaPlaylist.h"

#include "media-library/CVNIMediaLibrary.h"
#include "media-library/MediaLibrarySupport.h"

using Key = CVNILibraryKey;

const platform::ClassInfo& CVNIMediaPlaylist::staticClassInfo() {
    using P = CVNIMediaPlaylist;
    // An absent identifier becomes an invalid QVariant, not 0. The getters below capture this
    // lambda by copy because they live on in the static info after this call returns.
    auto number = [](const std::optional<quint64>& v) { return v ? QVariant::fromValue(*v) : QVariant(); };
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<P>(QStringLiteral("CVNIMediaPlaylist"), CVNIMediaItemCollection::staticClassInfo())
            .computed(QStringLiteral("persistentID"), [number](const P& p) { return number(p.persistentID()); })
            .computed(QStringLiteral("name"), [](const P& p) { return QVariant(p.name()); })
            .computed(QStringLiteral("playlistAttributes"),
                      [](const P& p) { return QVariant::fromValue(p.playlistAttributes()); })
            .computed(QStringLiteral("parentPersistentID"),
                      [number](const P& p) { return number(p.parentPersistentID()); })
            .computed(QStringLiteral("isFolder"), [](const P& p) { return QVariant(p.isFolder()); })
            .computed(QStringLiteral("parent"), [](const P& p) { return platform::toVariant(p.parent()); })
            .build();
    return info;
}

CVNIMediaPlaylist::CVNIMediaPlaylist(CVNILibraryDictionary playlist, std::weak_ptr<CVNIMediaLibrary> library)
    : m_playlist(std::move(playlist)), m_library(std::move(library)) {}

std::shared_ptr<CVNIMediaLibrary> CVNIMediaPlaylist::defaultMediaLibrary() const {
    // The lock fails when no library was given or it is already gone; the shared default then
    // stands in.
    auto library = m_library.lock();
    return library ? library : CVNIMediaLibrary::defaultMediaLibrary();
}

std::optional<quint64> CVNIMediaPlaylist::persistentID() const {
    if (!m_persistentID) {
        if (const auto text = m_playlist.stringValue(Key::PlaylistPersistentID))
            m_persistentID = cvni_detail::parseHex64(*text);
    }
    return m_persistentID;
}

QString CVNIMediaPlaylist::name() const {
    if (!m_name)
        m_name = m_playlist.stringValue(Key::Name).value_or(cvni_detail::localized(QStringLiteral("Unknown Title")));
    return *m_name;
}

qint64 CVNIMediaPlaylist::playlistAttributes() const {
    return 0;
}

bool CVNIMediaPlaylist::setParent(const std::shared_ptr<CVNIMediaPlaylist>& parent) {
    // Walks from the proposed parent to the root. If A is B's parent, A.setParent(B) visits B,
    // then A, and is refused. A null parent skips the loop and clears the link.
    for (auto above = parent; above; above = above->parent()) {
        if (above.get() == this)
            return false;
    }
    m_parent = parent;
    return true;
}

std::optional<quint64> CVNIMediaPlaylist::parentPersistentID() const {
    if (!m_parentPersistentID) {
        // A missing key is stored as 0 so that it is looked up only once; the check below turns 0
        // back into "no parent".
        if (!m_playlist.contains(Key::ParentPersistentID))
            m_parentPersistentID = 0;
        else if (const auto text = m_playlist.stringValue(Key::ParentPersistentID))
            m_parentPersistentID = cvni_detail::parseHex64(*text);
    }
    if (!m_parentPersistentID || *m_parentPersistentID == 0)
        return std::nullopt;
    return m_parentPersistentID;
}

bool CVNIMediaPlaylist::isFolder() const {
    if (!m_isFolder)
        m_isFolder = m_playlist.boolValue(Key::Folder).value_or(false);
    return *m_isFolder;
}

CVNIMediaItemArray CVNIMediaPlaylist::items() const {
    if (m_items)
        return m_items;
    auto list = std::make_shared<std::vector<CVNIMediaItemPtr>>();
    // The local reference keeps the index alive while the loop uses pointers into it.
    const auto index = defaultMediaLibrary()->trackIndexToMediaItemDictionary();
    const auto ids = m_playlist.playlistTrackIDs();
    if (index) {
        list->reserve(ids.size());
        // Numbers without an item are skipped, and a number listed twice gives two entries.
        for (qint64 id : ids)
            if (const CVNIMediaItemPtr* item = index->find(id))
                list->push_back(*item);
        list->shrink_to_fit();
    }
    // Without an index this stores an empty list rather than null, so playlistMediaItemsArray()
    // can dereference it.
    m_items = std::move(list);
    return m_items;
}

std::shared_ptr<const std::vector<std::shared_ptr<CVNIPlaylistMediaItem>>>
CVNIMediaPlaylist::playlistMediaItemsArray() const {
    if (m_playlistMediaItems)
        return m_playlistMediaItems;
    const CVNIMediaItemArray list = items();
    auto out = std::make_shared<std::vector<std::shared_ptr<CVNIPlaylistMediaItem>>>();
    out->reserve(list->size());
    // Numbering starts at 1 and counts resolved items, not listed ones: for tracks 7, 8, 9 with 8
    // missing, 7 gets 1 and 9 gets 2.
    for (size_t i = 0; i < list->size(); ++i)
        out->push_back(std::make_shared<CVNIPlaylistMediaItem>((*list)[i], quint64(i + 1)));
    m_playlistMediaItems = std::move(out);
    return m_playlistMediaItems;
}
