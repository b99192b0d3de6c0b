/*
 * Fills the songs, playlists, albums and artists tabs: library queries become item rows or
 * source-list trees, sorted and narrowed where a tab needs it. The loaders run on the library
 * queue with the library lock held, and the playlist names and saved states read outside a load
 * take that same lock themselves. Songs and playlists give the base class a predicate that filters
 * their items, while albums and artists keep a filter text under its own lock and reload the
 * source list when it changes. Restoring a selection searches on the library queue and then hands
 * the match to the main queue, where a pane that has gone meanwhile is skipped.
 */
#include "ui/library/ITunesViewControllers.h"

#include "media-library/CVNIMediaLibrary.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "media-library/CVNIPlaylistMediaItem.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/library/CVNLibraryCells.h"

#include <algorithm>

using platform::ObjectPtr;

namespace {

// Makes a fresh query with the shared one's predicates and grouping but bound to the given
// library, so the shared query itself is never changed.
CVNIMediaQueryPtr over(const CVNIMediaQueryPtr& shared, const std::shared_ptr<CVNIMediaLibrary>& library) {
    auto query = std::make_shared<CVNIMediaQuery>(shared->filterPredicates(), library);
    // The constructor is given only predicates and library, so the grouping has to be carried over
    // separately; albums and artists rely on it to come back as collections.
    query->setGroupingType(shared->groupingType());
    return query;
}

// Copies the collections into a list the caller may sort without touching the query's array. A
// null array gives an empty list and null entries are dropped, so callers use each element without
// a check.
QList<std::shared_ptr<CVNIMediaItemCollection>> listOf(const CVNIMediaCollectionArray& collections) {
    QList<std::shared_ptr<CVNIMediaItemCollection>> list;
    if (collections)
        for (const auto& c : *collections)
            if (c)
                list.append(c);
    return list;
}

bool containsIgnoringCase(const QString& text, const QString& filter) {
    return text.contains(filter, Qt::CaseInsensitive);
}

// Gives null for a null object and for a row that is not a collection, so callers test only the
// item they get back.
std::shared_ptr<CVNIMediaItem> representative(const ObjectPtr& object) {
    auto collection = std::dynamic_pointer_cast<CVNIMediaItemCollection>(object);
    return collection ? collection->representativeItem() : nullptr;
}

} // namespace

namespace ITunesQueries {
// This and the three functions below share one signature, which lets restoreCollection() take a
// query as a plain function pointer.
CVNIMediaQueryPtr songs(const std::shared_ptr<CVNIMediaLibrary>& library) {
    return over(CVNIMediaQuery::songsQuery(), library);
}
CVNIMediaQueryPtr playlists(const std::shared_ptr<CVNIMediaLibrary>& library) {
    return over(CVNIMediaQuery::playlistsQuery(), library);
}
CVNIMediaQueryPtr albums(const std::shared_ptr<CVNIMediaLibrary>& library) {
    return over(CVNIMediaQuery::albumsQuery(), library);
}
CVNIMediaQueryPtr artists(const std::shared_ptr<CVNIMediaLibrary>& library) {
    return over(CVNIMediaQuery::artistsQuery(), library);
}
QString unknownAlbum() {
    return platform::localizedString(QStringLiteral("Unknown Album"));
}
QString unknownArtist() {
    return platform::localizedString(QStringLiteral("Unknown Artist"));
}
// A null item, a missing title and an empty title all give the placeholder. The album filter tests
// this same text, so typing part of the placeholder finds the albums without a title.
QString albumOrUnknown(const std::shared_ptr<CVNIMediaItem>& item) {
    const QString album = item ? item->albumTitle() : QString();
    return album.isEmpty() ? unknownAlbum() : album;
}
QString artistOrUnknown(const std::shared_ptr<CVNIMediaItem>& item) {
    const QString artist = item ? item->artist() : QString();
    return artist.isEmpty() ? unknownArtist() : artist;
}
} // namespace ITunesQueries

using namespace ITunesQueries;

// ----- playlist root

const platform::ClassInfo& ITunesPlaylistRoot::staticClassInfo() {
    using R = ITunesPlaylistRoot;
    // Built once, on the first call, and shared from then on. The three read-only properties let
    // the root row be read by key like other objects.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<R>(QStringLiteral("ITunesPlaylistRoot"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("persistentID"), &R::persistentID)
            .readonly(QStringLiteral("parentPersistentID"), &R::parentPersistentID)
            .readonly(QStringLiteral("name"), &R::name)
            .build();
    return info;
}

QString ITunesPlaylistRoot::name() const {
    // Upper-cased after translation, so the lookup key keeps its mixed case.
    return platform::localizedString(QStringLiteral("Music Library Playlists")).toUpper();
}

// ----- songs

const platform::ClassInfo& ITunesSongsViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("ITunesSongsViewController"),
                                          &ITunesBaseViewController::staticClassInfo());
    return info;
}

// The source is ignored, since this list is the whole library in the query's own order.
ITunesBaseViewController::ObjectList ITunesSongsViewController::itemsForItemsArray(const ITunesLibraryAccess& access,
                                                                                   const ObjectPtr&) {
    ObjectList list;
    const auto items = songs(access.library)->items();
    list.reserve(qsizetype(items->size()));
    for (const auto& item : *items)
        list.append(item);
    return list;
}

std::optional<platform::Predicate> ITunesSongsViewController::filterPredicateTemplate() const {
    // Parsed once and reused; a song passes when any one of the three texts contains the filter,
    // whatever its case or accents.
    static const platform::Predicate predicate = platform::Predicate::fromFormat(QStringLiteral(
        "(title contains[cd] $FILTER) || (artist contains[cd] $FILTER) || (album contains[cd] $FILTER)"));
    return predicate;
}

QString ITunesSongsViewController::playlistName() const {
    return platform::localizedString(QStringLiteral("Music Library Songs"));
}

// ----- playlists

const platform::ClassInfo& ITunesPlaylistsViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("ITunesPlaylistsViewController"),
                                          &ITunesBaseViewController::staticClassInfo());
    return info;
}

// Searches depth first by persistent ID and returns a pointer the tree still owns, or null when
// the playlist is null, has no ID or is not there. A node that is not a playlist is skipped
// together with everything below it, so the list passed in must start at playlists.
ITunesTreeNode* ITunesPlaylistsViewController::treeNodeForPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist,
                                                                   const ITunesTreeNodeList& top) {
    const auto wanted = playlist ? playlist->persistentID() : std::nullopt;
    if (!wanted)
        return nullptr;
    // A std::function because the lambda calls itself by name.
    std::function<ITunesTreeNode*(const ITunesTreeNodeList&)> walk = [&](const ITunesTreeNodeList& nodes) {
        for (const ITunesTreeNodePtr& node : nodes) {
            auto p = std::dynamic_pointer_cast<CVNIMediaPlaylist>(node->representedObject);
            if (!p)
                continue;
            if (p->persistentID() == wanted)
                return node.get();
            // Only folders are descended into; addChildPlaylist() hangs children nowhere else.
            if (p->isFolder())
                if (ITunesTreeNode* below = walk(node->childNodes))
                    return below;
        }
        // The cast gives this return the same type as the two above; a bare nullptr would break
        // the lambda's return type deduction.
        return static_cast<ITunesTreeNode*>(nullptr);
    };
    return walk(top);
}

// Places a playlist under its folder, creating missing folders first by calling itself up the
// parent chain. If P lies in folder F and F in folder G, and P comes first, then G goes to the top
// level, F under G and P under F; when F and G come up later in the list they are found and left
// alone.
void ITunesPlaylistsViewController::addChildPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist,
                                                     const std::shared_ptr<CVNIMediaPlaylist>& parent,
                                                     ITunesTreeNodeList& top) {
    if (treeNodeForPlaylist(playlist, top))
        return; // placed already, as the folder of an earlier playlist
    auto node = ITunesTreeNode::treeNodeWithRepresentedObject(playlist);
    if (parent && parent->isFolder()) {
        // The nodes live behind shared pointers, so this raw pointer stays valid even when the
        // list of top nodes grows.
        ITunesTreeNode* parentNode = treeNodeForPlaylist(parent, top);
        if (!parentNode) {
            addChildPlaylist(parent, parent->parent(), top);
            parentNode = treeNodeForPlaylist(parent, top);
        }
        // Still null when the folder has no persistent ID to be found by; the playlist then goes
        // to the top level, as does one whose parent is not a folder.
        if (parentNode) {
            parentNode->addChild(node);
            return;
        }
    }
    top.append(node);
}

// No playlists give no rows at all, not a lone root. Otherwise the result is a single root that
// owns all the top-level nodes.
ITunesTreeNodeList ITunesPlaylistsViewController::playlistTree(const QList<std::shared_ptr<CVNIMediaPlaylist>>& list) {
    if (list.isEmpty())
        return {};
    ITunesTreeNodeList top;
    for (const auto& playlist : list)
        addChildPlaylist(playlist, playlist->parent(), top);
    // The root comes last because treeNodeForPlaylist() does not look below a node that is not a
    // playlist; with the root already in place, no folder would be found.
    auto root = ITunesTreeNode::treeNodeWithRepresentedObject(std::make_shared<ITunesPlaylistRoot>());
    for (const ITunesTreeNodePtr& node : top)
        root->addChild(node);
    return {root};
}

ITunesTreeNodeList ITunesPlaylistsViewController::itemsForSourceListItemsArray(const ITunesLibraryAccess& access) {
    QList<std::shared_ptr<CVNIMediaPlaylist>> list;
    for (const auto& c : listOf(playlists(access.library)->collections()))
        if (auto p = std::dynamic_pointer_cast<CVNIMediaPlaylist>(c))
            list.append(p);
    return playlistTree(list);
}

// A null source or the root row gives an empty list. The rows are playlist entries, not the songs
// themselves, which is why the filter below reaches the texts through mediaItem.
ITunesBaseViewController::ObjectList ITunesPlaylistsViewController::itemsForItemsArray(const ITunesLibraryAccess&,
                                                                                       const ObjectPtr& source) {
    ObjectList list;
    if (auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(source))
        if (const auto entries = playlist->playlistMediaItemsArray())
            for (const auto& entry : *entries)
                list.append(entry);
    return list;
}

std::optional<platform::Predicate> ITunesPlaylistsViewController::filterPredicateTemplate() const {
    static const platform::Predicate predicate = platform::Predicate::fromFormat(
        QStringLiteral("(mediaItem.title contains[cd] $FILTER) || (mediaItem.artist contains[cd] $FILTER) || "
                       "(mediaItem.album contains[cd] $FILTER)"));
    return predicate;
}

QString ITunesPlaylistsViewController::playlistName() const {
    auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(selectedSourceListItem());
    if (!playlist)
        return {};
    // Reading the name touches a library object, hence the lock. The cast is needed because
    // libraryAccess() is not const, and the mutex is recursive, so a caller on this thread may
    // already hold it.
    std::lock_guard guard(*const_cast<ITunesPlaylistsViewController*>(this)->libraryAccess().lock);
    return playlist->name();
}

bool ITunesPlaylistsViewController::sourceListItemIsEqualTo(const ObjectPtr& a, const ObjectPtr& b) const {
    auto pa = std::dynamic_pointer_cast<CVNIMediaPlaylist>(a);
    auto pb = std::dynamic_pointer_cast<CVNIMediaPlaylist>(b);
    // The middle test matters: two absent IDs compare equal, and without it two playlists lacking
    // an ID would pass for the same one.
    return pa && pb && pa->persistentID() && pa->persistentID() == pb->persistentID();
}

QImage ITunesPlaylistsViewController::sourceListImage(const ObjectPtr& object, bool) const {
    auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(object);
    return playlist ? CVNImageForIMediaPlaylist::transformedValue(playlist->isFolder()) : QImage();
}

bool ITunesPlaylistsViewController::sourceListIsGroupItem(const ObjectPtr& object) const {
    // Anything but a playlist counts as a group heading, which here means the root.
    return !std::dynamic_pointer_cast<CVNIMediaPlaylist>(object);
}

void ITunesPlaylistsViewController::refreshSourceList() {
    // Cleared before the base call, so that the arrangement this refresh leads to expands the root
    // again.
    m_didFirstExpansion = false;
    ITunesBaseViewController::refreshSourceList();
}

// Expands the top-level rows once after each refresh, so a root the user has since collapsed stays
// collapsed when the rows are merely rearranged. An empty list returns before the flag is set,
// leaving the expansion to the first list that has rows.
void ITunesPlaylistsViewController::sourceListArranged() {
    if (m_didFirstExpansion || sourceListItems().isEmpty() || !sourceListOutlineView())
        return;
    QAbstractItemModel* model = sourceListOutlineView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        sourceListOutlineView()->expand(model->index(row, 0));
    m_didFirstExpansion = true;
}

void ITunesPlaylistsViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    if (auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(selectedSourceListItem())) {
        std::lock_guard guard(*const_cast<ITunesPlaylistsViewController*>(this)->libraryAccess().lock);
        // Nothing is written for a playlist without an ID, and restoring then stops at the missing
        // key.
        if (auto id = playlist->persistentID())
            coder.insert(QStringLiteral("playlistPersistentID"), QVariant::fromValue(*id));
    }
}

void ITunesPlaylistsViewController::restoreStateWithCoder(const QVariantMap& coder) {
    if (!coder.contains(QStringLiteral("playlistPersistentID")))
        return;
    // Read before queuing, so the queued work carries the plain number and not the coder.
    const quint64 wanted = coder.value(QStringLiteral("playlistPersistentID")).toULongLong();
    const ITunesLibraryAccess access = libraryAccess();
    std::weak_ptr<ITunesPlaylistsViewController> weak = std::static_pointer_cast<ITunesPlaylistsViewController>(self());
    itunesLibraryBackgroundQueue()->async([weak, wanted, access] {
        ObjectPtr found;
        {
            std::lock_guard guard(*access.lock);
            // The saved number is compared with an optional ID, so a playlist without one never
            // matches, even when the saved value reads as 0.
            for (const auto& c : listOf(playlists(access.library)->collections()))
                if (auto p = std::dynamic_pointer_cast<CVNIMediaPlaylist>(c); p && p->persistentID() == wanted) {
                    found = p;
                    break;
                }
        }
        // Reached with the lock released. If the playlist no longer exists, the selection is left
        // as it is.
        if (found)
            platform::DispatchQueue::main()->async([weak, found] {
                if (auto me = weak.lock())
                    me->setSelectedSourceListItem(found);
            });
    });
}

// ----- albums and artists

const platform::ClassInfo& ITunesCollectionsViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("ITunesCollectionsViewController"),
                                          &ITunesBaseViewController::staticClassInfo());
    return info;
}

// Serves both levels of the artists tree: an artist's row holds all the artist's songs and an
// album row below it one run of them, each as a collection.
ITunesBaseViewController::ObjectList ITunesCollectionsViewController::itemsForItemsArray(const ITunesLibraryAccess&,
                                                                                         const ObjectPtr& source) {
    ObjectList list;
    if (auto collection = std::dynamic_pointer_cast<CVNIMediaItemCollection>(source))
        if (const auto items = collection->items())
            for (const auto& item : *items)
                list.append(item);
    return list;
}

// Replaces the base class's filtering of the items: here the text narrows the source list, and the
// items follow from the row chosen there.
void ITunesCollectionsViewController::updateFilter(const QString& text) {
    setFilterString(text);
}

QString ITunesCollectionsViewController::filterString() const {
    // The main thread sets the text while a load on the library queue reads it, so both go through
    // this lock and the reader gets its own copy.
    std::lock_guard guard(m_filterLock);
    return m_filterString;
}

void ITunesCollectionsViewController::setFilterString(const QString& text) {
    const QString value = text.isEmpty() ? QString() : text;
    {
        std::lock_guard guard(m_filterLock);
        // Setting the same text again causes no reload; null and empty text count as equal here.
        if (value == m_filterString)
            return;
        m_filterString = value;
    }
    // Outside the guard and after the text is stored: the load reads it through filterString(),
    // which takes the same lock, and must see the new value.
    refreshSourceList();
}

QImage ITunesCollectionsViewController::sourceListImage(const ObjectPtr& object, bool) const {
    // Thumbnails made once per row object, so painting scales nothing.
    if (const auto found = m_thumbnails.constFind(object.get()); found != m_thumbnails.constEnd())
        return *found;
    auto item = representative(object);
    QImage image = item ? item->artworkImage() : QImage();
    // Fits the cover into 28 by 28 and keeps its shape: 600 by 300 becomes 28 by 14.
    if (!image.isNull())
        image = image.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A null image is stored as well, so a row without artwork is looked up only once.
    m_thumbnails.insert(object.get(), image);
    return image;
}

void ITunesCollectionsViewController::sourceListArranged() {
    // The keys are bare addresses that keep no object alive. After a reload a new collection may
    // sit at an old address and would show the old cover if the entries stayed.
    m_thumbnails.clear();
}

const platform::ClassInfo& ITunesAlbumsViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("ITunesAlbumsViewController"),
                                          &ITunesCollectionsViewController::staticClassInfo());
    return info;
}

// Sorts by album and then by artist, so two albums with the same title by different artists stand
// in artist order. With a filter, a row stays when either its album or its artist text contains
// it; an empty filter keeps every row.
ITunesTreeNodeList ITunesAlbumsViewController::albumNodes(const CVNIMediaCollectionArray& collections,
                                                          const QString& filter) {
    auto list = listOf(collections);
    // Compared on this thread alone: the framework's objects are not safe to read from two at once.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const auto ra = a->representativeItem(), rb = b->representativeItem();
        const int album = CVNIMediaItem::compareAlbumFromMediaItem(ra, rb);
        if (album != 0)
            return album < 0;
        return CVNIMediaItem::compareArtistFromMediaItem(ra, rb) < 0;
    });
    ITunesTreeNodeList nodes;
    for (const auto& collection : list) {
        const auto item = collection->representativeItem();
        if (!filter.isEmpty() && !containsIgnoringCase(albumOrUnknown(item), filter) &&
            !containsIgnoringCase(artistOrUnknown(item), filter))
            continue;
        nodes.append(ITunesTreeNode::treeNodeWithRepresentedObject(collection));
    }
    return nodes;
}

ITunesTreeNodeList ITunesAlbumsViewController::itemsForSourceListItemsArray(const ITunesLibraryAccess& access) {
    // The load works with a copy of the filter text; a later change asks for another load instead
    // of affecting this one.
    return albumNodes(albums(access.library)->collections(), filterString());
}

QString ITunesAlbumsViewController::playlistName() const {
    std::lock_guard guard(*const_cast<ITunesAlbumsViewController*>(this)->libraryAccess().lock);
    auto item = representative(selectedSourceListItem());
    // The plain title, without the placeholder, so a selection with no album title names no
    // playlist.
    return item ? item->albumTitle() : QString();
}

// Compares by artist and album instead of by object, so a collection from a new load can match the
// one chosen before it. A row without a representative item equals nothing.
bool ITunesAlbumsViewController::sourceListItemIsEqualTo(const ObjectPtr& a, const ObjectPtr& b) const {
    auto ra = representative(a), rb = representative(b);
    if (!ra || !rb)
        return false;
    return CVNIMediaItem::compareArtistFromMediaItem(ra, rb) == 0 &&
           CVNIMediaItem::compareAlbumFromMediaItem(ra, rb) == 0;
}

QString ITunesAlbumsViewController::sourceListTitle(const ObjectPtr& object, bool) const {
    return albumOrUnknown(representative(object));
}

QString ITunesAlbumsViewController::sourceListSubtitle(const ObjectPtr& object, bool) const {
    return artistOrUnknown(representative(object));
}

void ITunesAlbumsViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    std::lock_guard guard(*const_cast<ITunesAlbumsViewController*>(this)->libraryAccess().lock);
    auto item = representative(selectedSourceListItem());
    if (!item)
        return;
    const QString album = item->albumTitle(), artist = item->artist();
    // A missing text is stored as an explicit null and not left out, because restoring requires
    // both keys to be present.
    coder.insert(QStringLiteral("album"), album.isNull() ? QVariant::fromValue(nullptr) : QVariant(album));
    coder.insert(QStringLiteral("artist"), artist.isNull() ? QVariant::fromValue(nullptr) : QVariant(artist));
}

namespace {

QString restoredText(const QVariantMap& coder, const QString& key) {
    const QVariant value = coder.value(key);
    // A stored null and an absent key both become a null string, which sameText() takes to mean
    // that there is no text.
    return value.isNull() || value.typeId() == QMetaType::Nullptr ? QString() : value.toString();
}

// Finds the first collection of a query on the shared queue and chooses it on the main queue.
template <class Me, class Match, class Then>
void restoreCollection(const std::shared_ptr<Me>& me,
                       CVNIMediaQueryPtr (*query)(const std::shared_ptr<CVNIMediaLibrary>&), Match match, Then then) {
    // Taken from the store directly, since libraryAccess() is protected and a free function cannot
    // call it.
    const ITunesLibraryAccess access = ITunesLibraryAccess::forStore(me->cvnMediaController());
    std::recursive_mutex* lock = access.lock;
    std::weak_ptr<Me> weak = me;
    // Both callables are copied into the queued work and run after the caller has returned, so
    // they must capture by value. The match runs on the library queue under the lock, the
    // follow-up on the main queue.
    ITunesBaseViewController::itunesLibraryBackgroundQueue()->async([weak, access, lock, query, match, then] {
        ObjectPtr found;
        // Without a lock the library is not read, and nothing is restored.
        if (lock) {
            std::lock_guard guard(*lock);
            for (const auto& c : listOf(query(access.library)->collections()))
                if (match(c)) {
                    found = c;
                    break;
                }
        }
        if (found)
            platform::DispatchQueue::main()->async([weak, found, then] {
                if (auto me = weak.lock())
                    then(*me, found);
            });
    });
}

// Null matches only null, so an album with an empty title is not taken for one without a title.
// Otherwise case is ignored: "LIVE" matches "live".
bool sameText(const QString& value, const QString& wanted) {
    if (wanted.isNull())
        return value.isNull();
    return !value.isNull() && value.compare(wanted, Qt::CaseInsensitive) == 0;
}

} // namespace

void ITunesAlbumsViewController::restoreStateWithCoder(const QVariantMap& coder) {
    // Both keys must be there, though either may hold null; the artist tells albums of the same
    // title apart.
    if (!coder.contains(QStringLiteral("album")) || !coder.contains(QStringLiteral("artist")))
        return;
    const QString album = restoredText(coder, QStringLiteral("album"));
    const QString artist = restoredText(coder, QStringLiteral("artist"));
    restoreCollection(
        std::static_pointer_cast<ITunesAlbumsViewController>(self()), &albums,
        [album, artist](const std::shared_ptr<CVNIMediaItemCollection>& c) {
            auto item = c->representativeItem();
            return item && sameText(item->albumTitle(), album) && sameText(item->artist(), artist);
        },
        [](ITunesAlbumsViewController& me, const ObjectPtr& found) { me.setSelectedSourceListItem(found); });
}

const platform::ClassInfo& ITunesArtistsViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("ITunesArtistsViewController"),
                                          &ITunesCollectionsViewController::staticClassInfo());
    return info;
}

// Builds two levels: artists in order, and below each one its albums as collections of consecutive
// songs. Songs on albums A, A, B, A give three children holding two, one and one songs, since a
// run is never joined to an earlier one. The filter looks at the artist's name only, and before
// any album is built.
ITunesTreeNodeList ITunesArtistsViewController::artistNodes(const CVNIMediaCollectionArray& collections,
                                                            const QString& filter) {
    auto list = listOf(collections);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return CVNIMediaItem::compareArtistFromMediaItem(a->representativeItem(), b->representativeItem()) < 0;
    });
    ITunesTreeNodeList nodes;
    for (const auto& collection : list) {
        if (!filter.isEmpty() && !containsIgnoringCase(artistOrUnknown(collection->representativeItem()), filter))
            continue;
        auto artist = ITunesTreeNode::treeNodeWithRepresentedObject(collection);
        // Runs of songs on one album; albums that differ only in case join when adjacent.
        std::vector<CVNIMediaItemPtr> run;
        CVNIMediaItemPtr previous;
        const auto flush = [&] {
            if (run.empty())
                return;
            artist->addChild(ITunesTreeNode::treeNodeWithRepresentedObject(CVNIMediaItemCollection::collectionWithItems(
                std::make_shared<const std::vector<CVNIMediaItemPtr>>(std::move(run)))));
            // A moved-from vector has no guaranteed content, so it is emptied explicitly before
            // the next run starts.
            run.clear();
        };
        if (const auto items = collection->items())
            for (const auto& item : *items) {
                // The first song has no predecessor and so just opens a run.
                if (previous && CVNIMediaItem::compareAlbumFromMediaItem(previous, item) != 0)
                    flush();
                run.push_back(item);
                previous = item;
            }
        // The last run has no following album to close it and would be lost without this call. For
        // an artist without songs it does nothing.
        flush();
        nodes.append(artist);
    }
    return nodes;
}

ITunesTreeNodeList ITunesArtistsViewController::itemsForSourceListItemsArray(const ITunesLibraryAccess& access) {
    return artistNodes(artists(access.library)->collections(), filterString());
}

QString ITunesArtistsViewController::playlistName() const {
    std::lock_guard guard(*const_cast<ITunesArtistsViewController*>(this)->libraryAccess().lock);
    auto item = representative(selectedSourceListItem());
    return item ? item->artist() : QString();
}

// The artist must match in every case. While a restored album is set, the album of the first
// argument must match it too, which singles out an album row below the artist; the second
// argument's album is not looked at.
bool ITunesArtistsViewController::sourceListItemIsEqualTo(const ObjectPtr& a, const ObjectPtr& b) const {
    auto ra = representative(a), rb = representative(b);
    if (!ra || !rb || CVNIMediaItem::compareArtistFromMediaItem(ra, rb) != 0)
        return false;
    if (m_restoreAlbumString.isNull())
        return true;
    return sameText(ra->albumTitle(), m_restoreAlbumString);
}

QString ITunesArtistsViewController::sourceListTitle(const ObjectPtr& object, bool topLevel) const {
    auto item = representative(object);
    return topLevel ? artistOrUnknown(item) : albumOrUnknown(item);
}

// A new choice ends the narrowing to a restored album, so later comparisons go by artist alone.
void ITunesArtistsViewController::setSelectedSourceListItem(const ObjectPtr& item) {
    ITunesCollectionsViewController::setSelectedSourceListItem(item);
    m_restoreAlbumString.clear();
    m_restoreAlbumString = QString();
}

// Saves the artist, and the album only when every song of the selection is on it. Songs on "Live"
// and "LIVE" save both; songs on "Live" and "Blue", or one song without an album, save the artist
// alone.
void ITunesArtistsViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    std::lock_guard guard(*const_cast<ITunesArtistsViewController*>(this)->libraryAccess().lock);
    auto collection = std::dynamic_pointer_cast<CVNIMediaItemCollection>(selectedSourceListItem());
    auto item = collection ? collection->representativeItem() : nullptr;
    if (!item)
        return;
    const QString artist = item->artist();
    coder.insert(QStringLiteral("artist"), artist.isNull() ? QVariant::fromValue(nullptr) : QVariant(artist));
    const QString album = item->albumTitle();
    if (album.isNull())
        return;
    if (const auto items = collection->items())
        for (const auto& song : *items)
            if (!sameText(song->albumTitle(), album))
                return;
    coder.insert(QStringLiteral("album"), album);
}

void ITunesArtistsViewController::restoreStateWithCoder(const QVariantMap& coder) {
    // Only the artist is required. A missing album reads as null, and the restored selection is
    // then the artist as a whole.
    if (!coder.contains(QStringLiteral("artist")))
        return;
    const QString artist = restoredText(coder, QStringLiteral("artist"));
    const QString album = restoredText(coder, QStringLiteral("album"));
    restoreCollection(
        std::static_pointer_cast<ITunesArtistsViewController>(self()), &artists,
        [artist](const std::shared_ptr<CVNIMediaItemCollection>& c) {
            auto item = c->representativeItem();
            return item && sameText(item->artist(), artist);
        },
        [album](ITunesArtistsViewController& me, const ObjectPtr& found) {
            me.setSelectedSourceListItem(found);
            // Must follow the selection, because setSelectedSourceListItem() clears this text. The
            // query yields whole artists, so the album takes effect later, when
            // sourceListItemIsEqualTo() compares rows.
            me.setRestoreAlbumString(album);
        });
}
