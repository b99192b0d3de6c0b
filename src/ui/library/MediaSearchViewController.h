#pragma once

#include "platform/objectstore/Predicate.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QListView>
#include <QPointer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CVNIMediaItem;
class CVNIMediaItemCollection;
class CVNIMediaPlaylist;
class CVNIMediaQuery;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
class MediaSearchResultsModel;
struct ITunesLibraryAccess;

// What the search popover tells its owner when a result row is chosen.
class MediaSearchSelectionProtocol {
public:
    virtual ~MediaSearchSelectionProtocol() = default;
    virtual void didSelectSongWithMediaItem(const std::shared_ptr<CVNIMediaItem>& item) = 0;
    virtual void didSelectTuneWithMILD(const std::shared_ptr<CVNMediaItemLocalData>& song) = 0;
    virtual void didSelectPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist) = 0;
    virtual void didSelectArtist(const std::shared_ptr<CVNIMediaItemCollection>& artist) = 0;
    virtual void didSelectAlbum(const std::shared_ptr<CVNIMediaItemCollection>& album) = 0;
    virtual void didSelectVelloraPlaylist(const std::shared_ptr<CVNMediaPlaylist>& playlist) = 0;
};

// The library search's result list: everything that matches the text, in groups under headers (own songs and
// playlists, then the music library's songs, playlists, albums and artists). The music-library groups are found
// on the shared music-library queue under the store's lock; the own groups on the main thread, where the records
// live. The text is bound to the templates' $FILTER variable, never spliced into predicate text.
class MediaSearchViewController : public MacAudioBaseViewController {
    VELLORA_OBJECT(MediaSearchViewController)
public:
    MediaSearchViewController();
    ~MediaSearchViewController() override;

    QWidget* makeView() override;
    void loadView() override;
    void registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                          platform::NotificationCenter& center) override;
    void deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                              platform::NotificationCenter& center) override;

    // A text runs the search; nothing drops the queries (the popover closed).
    void updateForFilterString(const std::optional<QString>& text);
    // Builds the queries and their sorted groups ahead of the first keystroke (the field got the focus).
    void prepareSearch();
    const QVariantList& filteredItemsArray() const { return m_filteredItemsArray; }
    // How many searches have delivered.
    int deliveredSearches() const { return m_delivered; }
    QListView* tableView() const { return m_tableView; }
    double heightOfRow(int row) const;
    void selectedObjectsDidChange(const QList<int>& rows);

    std::weak_ptr<MediaSearchSelectionProtocol> delegate;
    QPointer<QWidget> parentPopover;

    // A group's objects ready for repeated searches: for a template that is an OR of "key contains[..] $FILTER"
    // comparisons, each object's key values folded once; the row of each object made once.
    struct SearchIndex {
        QList<platform::ObjectPtr> objects;
        QVariantList rows;
        std::vector<QStringList> folded; // per object, one text per comparison; empty: evaluate the template
        std::vector<int> options;        // per comparison
        std::vector<QVariant> subjects;  // per object, what the template reads instead of it (none: the object)
    };
    static SearchIndex searchIndex(const QList<platform::ObjectPtr>& objects,
                                   const platform::Predicate& predicateTemplate, const QString& cellType,
                                   const std::function<QVariant(const platform::ObjectPtr&)>& subject = {});
    // For a template that is an OR of "key contains[..] $FILTER" comparisons: each object's (or its subject's) key
    // values folded as each comparison folds them, and each comparison's options. False for any other template.
    static bool foldForTemplate(const QList<platform::ObjectPtr>& objects, const std::vector<QVariant>& subjects,
                                const platform::Predicate& predicateTemplate, std::vector<QStringList>& folded,
                                std::vector<int>& options);
    // Whether any of an object's folded texts holds the filter text as folded for its comparison.
    static bool foldedMatch(const QStringList& texts, const std::vector<QString>& wanted);
    // The same with each object's values given as a subject of its own, read beforehand (off the records' thread
    // the index is then made from those alone).
    static SearchIndex searchIndex(const QList<platform::ObjectPtr>& objects, std::vector<QVariant> subjects,
                                   const platform::Predicate& predicateTemplate, const QString& cellType);
    static void addFilteredItems(const SearchIndex& index, const platform::Predicate& predicateTemplate,
                                 const QString& headerName, const QString& filterString, QVariantList& rows,
                                 const std::function<QVariant(const platform::ObjectPtr&)>& subject = {});
    // One group's rows: the header and the matches, or nothing without a match.
    static void addFilteredItems(const QList<platform::ObjectPtr>& objects,
                                 const platform::Predicate& predicateTemplate, const QString& headerName,
                                 const QString& cellType, const QString& filterString, QVariantList& rows,
                                 const std::function<QVariant(const platform::ObjectPtr&)>& subject = {});
    // The objects in the order of the descriptors (texts by collation keys; none keeps the order).
    static QList<platform::ObjectPtr> sorted(const QList<platform::ObjectPtr>& objects,
                                             const CVNSortDescriptors& descriptors);

    static const platform::Predicate& tunesFilterPredicateTemplate();
    static const platform::Predicate& playlistsFilterPredicateTemplate();
    static const platform::Predicate& songsFilterPredicateTemplate();
    static const platform::Predicate& albumsFilterPredicateTemplate();
    static const platform::Predicate& artistsFilterPredicateTemplate();

    // The own songs' group as the search last read it: the songs and the texts it looks in, read on the main
    // thread, where the records live, and kept while no song or the library's list of songs changed; its index is
    // folded on the search queue. How many times the songs were read (tests follow it).
    struct OwnTunes;
    int ownTunesReads() const { return m_ownTunesReads; }

private:
    struct Queries;
    static void prepareQueries(Queries& q, const ITunesLibraryAccess& access);
    // The own songs' group, read again when a song or the list changed since.
    std::shared_ptr<OwnTunes> currentOwnTunes();
    std::shared_ptr<Queries> m_queries; // touched on the shared queue only
    std::shared_ptr<OwnTunes> m_ownTunes; // main thread; the search queue reads it through its lock
    int m_ownTunesReads = 0;
    // The latest search asked for: one still queued behind it is dropped, and its rows are never shown.
    std::shared_ptr<std::atomic<int>> m_latestSearch = std::make_shared<std::atomic<int>>(0);
    platform::NotificationCenter::TokenPtr m_libraryChangeToken;
    QVariantList m_filteredItemsArray;
    QPointer<QListView> m_tableView;
    MediaSearchResultsModel* m_model = nullptr;
    int m_delivered = 0;
    bool m_settingRows = false;
};
