/*
 * Selects a library's media items by a set of predicates and arranges them into collections.
 * items() filters once and keeps the result; collections() either takes the library's playlists or
 * sorts and splits that item list by album or artist. Every predicate edit goes through
 * setFilterPredicates(), which compares set objects, not contents, and drops the caches. Changing
 * a predicate object in place therefore leaves cached results as they were.
 */
#include "media-library/CVNIMediaQuery.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Nothing sorts first; texts compare case-sensitively.
int compareSortValues(const QString& a, const QString& b) {
    // A null text sorts before an empty one, and two nulls are equal.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    return a.compare(b, Qt::CaseSensitive);
}

// The first item whose persistent identifier is the value, searched on several threads at once; each item is
// read by one thread only.
CVNIMediaItemPtr findByPersistentID(const std::vector<CVNIMediaItemPtr>& items, const QVariant& value) {
    // found holds the lowest matching index so far and n means no match, so the result does not
    // depend on which thread finishes first.
    const size_t n = items.size();
    std::atomic<size_t> found{n};
    const auto search = [&](size_t begin, size_t end) {
        // found only ever decreases, so a stale relaxed read is too high at worst: it costs extra
        // reads but cannot skip a lower match.
        for (size_t i = begin; i < end && i < found.load(std::memory_order_relaxed); ++i) {
            const auto id = items[i]->persistentID();
            if (id && CVNIMediaPropertyPredicate::valuesEqual(QVariant::fromValue(*id), value)) {
                size_t current = found.load();
                // A failed exchange reloads current, so the loop ends either when i is stored or
                // when another thread has stored a lower index.
                while (i < current && !found.compare_exchange_weak(current, i)) {
                }
                return;
            }
        }
    };
    // hardware_concurrency() may return 0, which the clamp raises to 1. Short lists stay on the
    // calling thread.
    const size_t threads = n < 8192 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (threads == 1) {
        search(0, n);
    } else {
        std::vector<std::thread> workers;
        // Rounds up so that the chunks cover the tail: 8193 items on 8 threads give chunks of
        // 1025, and the last one runs from 7175 to 8193.
        const size_t chunk = (n + threads - 1) / threads;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back(search, t * chunk, std::min(n, (t + 1) * chunk));
        // The workers use this function's locals by reference, so they must all end before found
        // is read and the function returns.
        for (auto& w : workers)
            w.join();
    }
    return found < n ? items[found] : nullptr;
}

} // namespace

const platform::ClassInfo& CVNIMediaQuery::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaQuery"), &Object::staticClassInfo());
    return info;
}

CVNIMediaQuery::CVNIMediaQuery(CVNIMediaPredicateSet filterPredicates, std::shared_ptr<CVNIMediaLibrary> library)
    : m_filterPredicates(std::move(filterPredicates)),
      m_library(library ? std::move(library) : CVNIMediaLibrary::defaultMediaLibrary()) {}

// The copy gets its own set object but shares the predicate objects, so setValue() on one of them
// reaches both queries.
std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::copy() const {
    auto query = std::make_shared<CVNIMediaQuery>(nullptr, m_library);
    if (m_filterPredicates)
        query->m_filterPredicates = predicateSet(*m_filterPredicates);
    query->m_groupingType = m_groupingType;
    return query;
}

// Drops nulls and repeated pointers, keeping the first occurrence and the order. Two separate
// predicates with equal contents both stay. The result is a new object on each call, which
// setFilterPredicates() takes as a change.
CVNIMediaPredicateSet CVNIMediaQuery::predicateSet(std::vector<CVNIMediaPropertyPredicatePtr> predicates) {
    std::vector<CVNIMediaPropertyPredicatePtr> unique;
    unique.reserve(predicates.size());
    for (auto& p : predicates)
        if (p && std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(std::move(p));
    return std::make_shared<const std::vector<CVNIMediaPropertyPredicatePtr>>(std::move(unique));
}

std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::mediaTypeQuery(CVNIMediaType types,
                                                               CVNIMediaPredicateComparison comparison,
                                                               CVNIMediaGrouping grouping) {
    auto predicate = CVNIMediaPropertyPredicate::predicateWithValue(QVariant::fromValue(types),
                                                                    CVNIMediaItemPropertyMediaType, comparison);
    auto query = std::make_shared<CVNIMediaQuery>(predicateSet({predicate}));
    query->m_groupingType = grouping;
    return query;
}

std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::songsQuery() {
    return mediaTypeQuery(CVNIMediaTypeMusic | CVNIMediaTypeMusicVideo, CVNIMediaPredicateComparisonContains,
                          CVNIMediaGroupingTitle);
}
std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::albumsQuery() {
    return mediaTypeQuery(CVNIMediaTypeMusic | CVNIMediaTypeMusicVideo, CVNIMediaPredicateComparisonContains,
                          CVNIMediaGroupingAlbum);
}
std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::artistsQuery() {
    return mediaTypeQuery(CVNIMediaTypeMusic | CVNIMediaTypeMusicVideo, CVNIMediaPredicateComparisonContains,
                          CVNIMediaGroupingArtist);
}
std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::videosQuery() {
    return mediaTypeQuery(CVNIMediaTypeAnyVideo, CVNIMediaPredicateComparisonContains, CVNIMediaGroupingTitle);
}
// With the playlist grouping, collections() reads the library's playlists directly; the predicate
// here only affects items().
std::shared_ptr<CVNIMediaQuery> CVNIMediaQuery::playlistsQuery() {
    return mediaTypeQuery(CVNIMediaTypeAny, CVNIMediaPredicateComparisonEqualTo, CVNIMediaGroupingPlaylist);
}

CVNIMediaPredicateSet CVNIMediaQuery::filterPredicates() {
    if (!m_filterPredicates)
        m_filterPredicates = predicateSet({});
    return m_filterPredicates;
}

void CVNIMediaQuery::setFilterPredicates(CVNIMediaPredicateSet predicates) {
    if (predicates == m_filterPredicates)
        return;
    m_filterPredicates = std::move(predicates);
    // Items depend on the predicates, and collections and sections on the items, so all four go
    // together.
    m_items.reset();
    m_collections.reset();
    m_itemSections.reset();
    m_collectionSections.reset();
}

// Works on a copy because a set is immutable and may be shared. Adding a null or a predicate
// already present leaves the contents alike but still drops the caches.
void CVNIMediaQuery::addFilterPredicate(const CVNIMediaPropertyPredicatePtr& predicate) {
    auto list = *filterPredicates();
    list.push_back(predicate);
    setFilterPredicates(predicateSet(std::move(list)));
}

void CVNIMediaQuery::removeFilterPredicate(const CVNIMediaPropertyPredicatePtr& predicate) {
    auto list = *filterPredicates();
    // Matches by pointer, so an equal but separate predicate is not removed.
    list.erase(std::remove(list.begin(), list.end(), predicate), list.end());
    setFilterPredicates(predicateSet(std::move(list)));
}

void CVNIMediaQuery::setGroupingType(CVNIMediaGrouping grouping) {
    if (grouping == m_groupingType)
        return;
    m_groupingType = grouping;
    // m_items survives because filtering does not look at the grouping.
    m_collections.reset();
    m_itemSections.reset();
    m_collectionSections.reset();
}

CVNIMediaItemArray CVNIMediaQuery::items() {
    if (!m_items)
        m_items = computeItems();
    return m_items;
}

// Picks candidate lists from the library, then tests each item against the predicates. The
// predicates are dereferenced unchecked, so a set must hold no null, which predicateSet() ensures.
CVNIMediaItemArray CVNIMediaQuery::computeItems() {
    const auto predicates = filterPredicates();
    auto result = std::make_shared<std::vector<CVNIMediaItemPtr>>();
    // A lone equality test on the persistent identifier yields at most one item, so the search can
    // stop at the first match. With a second predicate the general path below runs instead.
    if (predicates->size() == 1) {
        const auto& only = predicates->front();
        if (only->property() == CVNIMediaItemPropertyPersistentID &&
            only->comparisonType() == CVNIMediaPredicateComparisonEqualTo) {
            if (const auto all = m_library->allMediaItemsArray())
                if (auto item = findByPersistentID(*all, only->value()))
                    result->push_back(std::move(item));
            return result;
        }
    }
    // The mask joins the bits of all media-type predicates and only narrows which lists are read;
    // evaluate() still decides on each item. For example, 0x6 reads podcasts, then books.
    CVNIMediaType mask = 0;
    for (const auto& p : *predicates)
        if (p->property() == CVNIMediaItemPropertyMediaType)
            mask |= p->value().toLongLong();

    std::vector<CVNIMediaItemArray> lists;
    // No media-type bits, or all eight low bits set, means that the full list is read.
    if (mask == 0 || (mask & 0xff) == 0xff) {
        lists.push_back(m_library->allMediaItemsArray());
    } else {
        if (mask & 0x801)
            lists.push_back(m_library->allMusicItemsArray());
        if (mask & 0x402)
            lists.push_back(m_library->allPodcastsItemsArray());
        if (mask & 0x4)
            lists.push_back(m_library->allBooksItemsArray());
        if (mask & 0x1008)
            lists.push_back(m_library->alliTunesUItemsArray());
        if (mask & 0x100)
            lists.push_back(m_library->allMoviesItemsArray());
        if (mask & 0x200)
            lists.push_back(m_library->allTVShowsItemsArray());
    }
    for (const auto& list : lists) {
        // A missing list contributes nothing, and the result stays non-null.
        if (!list)
            continue;
        for (const CVNIMediaItemPtr& item : *list) {
            bool all = true;
            // Stops at the first predicate that fails; with an empty set each item passes.
            for (const auto& p : *predicates) {
                if (!p->evaluate(*item)) {
                    all = false;
                    break;
                }
            }
            if (all)
                result->push_back(item);
        }
    }
    return result;
}

CVNIMediaCollectionArray CVNIMediaQuery::collections() {
    if (m_collections)
        return m_collections;
    // For an unlisted grouping or missing playlists the cache stays null, so the next call tries
    // again.
    switch (m_groupingType) {
    case CVNIMediaGroupingPlaylist:
        // Copies into a new vector because the element type changes from playlist to its
        // collection base.
        if (const auto playlists = m_library->allMediaPlaylistsArray())
            m_collections = std::make_shared<const std::vector<std::shared_ptr<CVNIMediaItemCollection>>>(
                playlists->begin(), playlists->end());
        break;
    case CVNIMediaGroupingAlbum:
        m_collections = albumsCollectionArray();
        break;
    case CVNIMediaGroupingArtist:
        m_collections = artistsCollectionArray();
        break;
    default:
        break;
    }
    return m_collections;
}

CVNIMediaCollectionArray CVNIMediaQuery::albumsCollectionArray() {
    return grouped(true);
}

CVNIMediaCollectionArray CVNIMediaQuery::artistsCollectionArray() {
    return grouped(false);
}

// Sorts the items so that equal ones become neighbours, then cuts the run wherever neighbours
// differ. It does not cache: only collections() keeps the result. Without items it returns an
// empty array, not null.
CVNIMediaCollectionArray CVNIMediaQuery::grouped(bool byAlbum) {
    const auto all = items();
    struct Row {
        QString album, artist;
        CVNIMediaItemPtr item;
    };
    // Album and artist are read once per item here, so the sort compares stored texts.
    std::vector<Row> rows;
    rows.reserve(all->size());
    for (const auto& item : *all)
        rows.push_back({item->album(), item->artist(), item});
    // By album, Blue/Ann, Red/Ann, Blue/Bob becomes Blue/Ann, Blue/Bob, Red/Ann; by artist it
    // stays as it is. Stability keeps the order of items() where both texts are equal.
    std::stable_sort(rows.begin(), rows.end(), [byAlbum](const Row& a, const Row& b) {
        const int first = byAlbum ? compareSortValues(a.album, b.album) : compareSortValues(a.artist, b.artist);
        if (first != 0)
            return first < 0;
        return (byAlbum ? compareSortValues(a.artist, b.artist) : compareSortValues(a.album, b.album)) < 0;
    });
    auto out = std::make_shared<std::vector<std::shared_ptr<CVNIMediaItemCollection>>>();
    std::vector<CVNIMediaItemPtr> group;
    const auto flush = [&] {
        if (!group.empty())
            out->push_back(CVNIMediaItemCollection::collectionWithItems(
                std::make_shared<const std::vector<CVNIMediaItemPtr>>(std::move(group))));
        // A moved-from vector has an unspecified state, so clear() makes it definitely empty
        // before reuse.
        group.clear();
    };
    CVNIMediaItemPtr previous;
    for (const Row& row : rows) {
        // Album grouping also compares artists, so albums of the same name by different artists
        // stay apart. On the first row previous is null, and flushing the empty group adds
        // nothing.
        const bool same = CVNIMediaItem::compareArtistFromMediaItem(previous, row.item) == 0 &&
                          (!byAlbum || CVNIMediaItem::compareAlbumFromMediaItem(previous, row.item) == 0);
        if (!same)
            flush();
        group.push_back(row.item);
        previous = row.item;
    }
    // The loop flushes only on a difference, so the last group is still pending here.
    flush();
    return out;
}
