#pragma once

#include "media-library/CVNIMediaItemCollection.h"
#include "media-library/CVNIMediaPredicate.h"
#include "media-library/CVNIMediaQuerySection.h"

#include <memory>
#include <optional>
#include <vector>

class CVNIMediaLibrary;

using CVNIMediaGrouping = qint64;
constexpr CVNIMediaGrouping CVNIMediaGroupingTitle = 0;
constexpr CVNIMediaGrouping CVNIMediaGroupingAlbum = 1;
constexpr CVNIMediaGrouping CVNIMediaGroupingArtist = 2;
constexpr CVNIMediaGrouping CVNIMediaGroupingPlaylist = 6;

// A set of predicates: a new set object is a change, the same object is none.
using CVNIMediaPredicateSet = std::shared_ptr<const std::vector<CVNIMediaPropertyPredicatePtr>>;
using CVNIMediaCollectionArray = std::shared_ptr<const std::vector<std::shared_ptr<CVNIMediaItemCollection>>>;

// The library's items that satisfy every predicate, taken from the special lists the media-type predicates
// select, and their grouping into albums, artists or the playlists. Computed on first request and kept until
// the predicates or the grouping change; a change of the library file does not reach a query.
// Not thread-safe: callers serialize, as for every framework object.
class CVNIMediaQuery : public platform::Object {
    VELLORA_OBJECT(CVNIMediaQuery)
public:
    CVNIMediaQuery() : CVNIMediaQuery(nullptr) {}
    explicit CVNIMediaQuery(CVNIMediaPredicateSet filterPredicates,
                            std::shared_ptr<CVNIMediaLibrary> library = nullptr);
    // A new query with a copy of the predicate set and the same grouping; no cache is copied.
    std::shared_ptr<CVNIMediaQuery> copy() const;

    static std::shared_ptr<CVNIMediaQuery> songsQuery();
    static std::shared_ptr<CVNIMediaQuery> albumsQuery();
    static std::shared_ptr<CVNIMediaQuery> artistsQuery();
    static std::shared_ptr<CVNIMediaQuery> videosQuery();
    static std::shared_ptr<CVNIMediaQuery> playlistsQuery();
    static std::shared_ptr<CVNIMediaQuery> podcastsQuery() { return nullptr; }
    static std::shared_ptr<CVNIMediaQuery> audiobooksQuery() { return nullptr; }
    static std::shared_ptr<CVNIMediaQuery> compilationsQuery() { return nullptr; }
    static std::shared_ptr<CVNIMediaQuery> composersQuery() { return nullptr; }
    static std::shared_ptr<CVNIMediaQuery> genresQuery() { return nullptr; }

    static CVNIMediaPredicateSet predicateSet(std::vector<CVNIMediaPropertyPredicatePtr> predicates);

    // Never null: an empty set is made and kept when there is none.
    CVNIMediaPredicateSet filterPredicates();
    void setFilterPredicates(CVNIMediaPredicateSet predicates);
    void addFilterPredicate(const CVNIMediaPropertyPredicatePtr& predicate);
    void removeFilterPredicate(const CVNIMediaPropertyPredicatePtr& predicate);
    CVNIMediaGrouping groupingType() const { return m_groupingType; }
    void setGroupingType(CVNIMediaGrouping grouping);
    const std::shared_ptr<CVNIMediaLibrary>& defaultMediaLibrary() const { return m_library; }

    // Never null.
    CVNIMediaItemArray items();
    // Null for a grouping other than album, artist or playlist, and for playlists of an unreadable library.
    CVNIMediaCollectionArray collections();
    CVNIMediaCollectionArray albumsCollectionArray();
    CVNIMediaCollectionArray artistsCollectionArray();
    CVNIMediaQuerySectionArray itemSections() const { return m_itemSections; }
    void setItemSections(CVNIMediaQuerySectionArray sections) { m_itemSections = std::move(sections); }
    CVNIMediaQuerySectionArray collectionSections() const { return m_collectionSections; }
    void setCollectionSections(CVNIMediaQuerySectionArray sections) { m_collectionSections = std::move(sections); }

private:
    static std::shared_ptr<CVNIMediaQuery> mediaTypeQuery(CVNIMediaType types, CVNIMediaPredicateComparison comparison,
                                                          CVNIMediaGrouping grouping);
    CVNIMediaItemArray computeItems();
    CVNIMediaCollectionArray grouped(bool byAlbum);

    CVNIMediaPredicateSet m_filterPredicates;
    CVNIMediaGrouping m_groupingType = CVNIMediaGroupingTitle;
    std::shared_ptr<CVNIMediaLibrary> m_library;
    CVNIMediaItemArray m_items;
    CVNIMediaCollectionArray m_collections;
    CVNIMediaQuerySectionArray m_itemSections;
    CVNIMediaQuerySectionArray m_collectionSections;
};

using CVNIMediaQueryPtr = std::shared_ptr<CVNIMediaQuery>;
