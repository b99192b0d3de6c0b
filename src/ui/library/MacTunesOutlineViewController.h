#pragma once

#include "app/AppWindowControllers.h"
#include "platform/appkit/RestorationState.h"
#include "platform/objectstore/Predicate.h"
#include "ui/library/CVNLibraryModels.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/library/ITunesBaseViewController.h"
#include "ui/library/MediaSearchViewController.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QLineEdit>
#include <QMenu>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

class CVNKVOManager;
class CVNMediaItemLocalData;
class ITunesSongsViewController;
class ITunesPlaylistsViewController;
class ITunesArtistsViewController;
class ITunesAlbumsViewController;
class CVNMediaPlaylist;
class CVNTreeController;
class CVNTreeNode;
namespace platform {
class DispatchQueue;
class UserDefaults;
} // namespace platform

inline const QString kTunesMediaItemsSortDescriptorsUserDefaultsKey =
    QStringLiteral("kTunesMediaItemsSortDescriptorsUserDefaultsKey");
inline const QString kTunesPlaylistsSortDescriptorsUserDefaultsKey =
    QStringLiteral("kTunesPlaylistsSortDescriptorsUserDefaultsKey");
inline const QString kSuppressDragAndDropAlertKey = QStringLiteral("suppressDragAndDropAlert");
inline const QString kLinkToDragAndDropSongsKey = QStringLiteral("linkToDragAndDropSongs");

// The library browser pane: the playlist tree of Vellora's own library on the left, the songs of the selected
// playlist on the right, shown over the main window's panes. It builds and sorts the song list through the
// store, starts playback by handing the playback controller the playlist as its queue, runs the playlist and
// song commands and takes drags and drops. Main thread, but for the play-queue arrays, which live on the serial
// queue "playbackItemsArraySerialQueue".
class MacTunesOutlineViewController : public MacAudioBaseViewController,
                                      public AppSongSelection,
                                      public CVNLibraryDragAndDrop,
                                      public appkit::RestorableState,
                                      public MediaSearchSelectionProtocol,
                                      public ITunesBaseViewControllerPlaylistCreationDelegate {
    VELLORA_OBJECT(MacTunesOutlineViewController)
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using SongList = QList<SongPtr>;
    using PlaylistPtr = std::shared_ptr<CVNMediaPlaylist>;

    MacTunesOutlineViewController();
    ~MacTunesOutlineViewController() override;

    QWidget* makeView() override;
    void loadView() override;
    void setViewIsVisible(bool visible);

    // ----- outline
    const std::shared_ptr<CVNTreeController>& playlistTreeController() const { return m_treeController; }
    CVNLibraryOutlineView* playlistOutlineView() const { return m_outline; }
    PlaylistPtr selectedPlaylist() const { return m_selectedPlaylist; }
    void setSelectedPlaylist(const PlaylistPtr& playlist);
    CVNTreeNode* selectedPlaylistNode() const;
    bool playlistAllTunesSelected() const { return m_playlistAllTunesSelected; }
    bool selectedPlaylistAllowsFileImport() const { return m_selectedPlaylistAllowsFileImport; }
    void selectMediaPlaylist(const PlaylistPtr& playlist);
    void scrollToPlaylist(const PlaylistPtr& playlist);
    void selectPlaylistNodeAndMakeFirstResponder(CVNTreeNode* node);
    // Rebuilds the tree from the store (after the store changed it).
    void reloadPlaylistTree();

    // ----- playlist commands
    PlaylistPtr doNewPlaylistAction();
    void newPlaylistMenuPressed();
    void newPlaylistFolderMenuPressed();
    void newFolderWithSelectionMenuPressed();
    void playlistDuplicateMenuItemPressed();
    void playlistsDeleteButtonPressed();
    void playlistsDeleteSelectionAndTunesMenuItemPressed();
    // A right-clicked row (none: -1 path) for the commands that take it.
    void setClickedPlaylistNode(CVNTreeNode* node) { m_clickedPlaylist = node ? node->representedObject() : nullptr; }
    std::vector<CVNTreeNode*> selectedPlaylistNodesIncludingClick() const;
    CVNTreeNode* movePlaylist(const PlaylistPtr& playlist, const std::optional<QList<int>>& toIndexPath);
    CVNTreeNode* movePlaylists(const QList<PlaylistPtr>& playlists, bool before, CVNTreeNode* selectedNode);
    PlaylistPtr createNewPlaylistFromTreeNode(CVNTreeNode** node, const QString& name);
    CVNTreeNode* createNewPlaylistFolderFromTreeNode(CVNTreeNode* node, const QString& name);
    QList<PlaylistPtr> sanitizedPlaylistsForDeletionFromTreeNodes(std::vector<CVNTreeNode*>& nodes) const;
    void deleteTreeNodes(const std::vector<CVNTreeNode*>& nodes, const QList<PlaylistPtr>& playlists,
                         bool deleteMediaItems);
    void doDeleteTreeNodes(const QList<PlaylistPtr>& parents, const QList<PlaylistPtr>& playlists,
                           bool deleteMediaItems);
    // The outline's context menu for the clicked node (none: the selection).
    CVNLibraryRules::ContextMenuState playlistsContextMenuState() const;

    // ----- song table
    CVNLibrarySongTableView* mediaItemsTableView() const { return m_table; }
    CVNSongTableModel* songTableModel() const { return m_songModel; }
    const SongList& mediaItemsArrangedObjects() const { return m_arranged; }
    const SongList& unfilteredMediaItemsArrangedObjects() const { return m_unfiltered; }
    int mediaItemsSortMethod() const { return m_sortMethod; }
    bool mediaItemsSortAscending() const { return m_sortAscending; }
    bool mediaItemsAreSelected() const { return m_mediaItemsAreSelected; }
    bool disableRowEditing() const { return m_disableRowEditing; }
    void updateMediaItemsArrangedObjectsAndReload(bool reload);
    void doUpdateMediaItemsArrangedObjectsAndReload(bool reload);
    void setUnfilteredMediaItemsArrangedObjects(const SongList& songs);
    void updateMediaItemsArrangedObjectsForPlaylist(const PlaylistPtr& playlist,
                                                    const platform::KeyValueChange& change);
    void setMediaItemsSortMethod(int order, bool ascending, bool updateTableSortDescriptor);
    void setMediaItemsSortMethod(int order);
    void setMediaItemsSortAscending(bool ascending);
    void setMediaItemsFilterPredicate(const std::optional<platform::Predicate>& filter);
    bool hasFilter() const { return m_filter.has_value(); }
    // The user clicked a column header (or the sort was set): the playlist remembers it.
    void tableViewSortDescriptorsDidChange(int column, bool ascending);
    // A list at least this long is sorted by a newly clicked column on the library queue: its rows follow once the
    // order is worked out, and a later arrangement drops the result of one still running.
    qsizetype sortElsewhereFrom = 2000;
    bool arrangementPending() const { return m_arrangingFor.has_value(); }
    void updateFilter(const QString& text);
    void clearFilterSearchField();
    // The shown list's songs whose texts the filter has yet to fold: from the moment the filter field takes the
    // keys they are folded a slice per turn of the main loop, so that the first keystroke finds them ready.
    qsizetype filterTextsPending() const;
    bool filterTextsBeingPrepared() const { return m_prepareTimer && m_prepareTimer->isActive(); }
    // How many songs' texts were folded so far (tests follow where the folding happens).
    qint64 songTextsFolded() const { return m_songTextsFolded; }
    QLineEdit* filterSearchField() const { return m_filterField; }
    void tableViewSelectionDidChange();

    // ----- playback
    void mediaItemsTableViewDoubleClickAction();
    void setupPlaybackItemsFromCurrentSelection();
    QVariantList playbackItemsArray();
    void setPlaybackItemsArray(const std::optional<QVariantList>& items);
    QVariantList playbackItemSummaryArray();
    void setPlaybackItemSummaryArray(const std::optional<QVariantList>& summaries);
    static std::shared_ptr<platform::DispatchQueue> playbackItemsArraySerialQueue();
    // Where a play queue goes: the playback controller (tests catch it).
    using QueueSink =
        std::function<void(const QVariantList& items, const platform::ObjectPtr& provider, const PlaylistPtr& playlist,
                           const QString& name, qint64 index, const QVariant& summaries)>;
    QueueSink playbackQueueSink;
    // With a sink: the playlist of the queue last handed to it (the playback controller's provider otherwise).
    std::weak_ptr<CVNMediaPlaylist> queueProvidedPlaylist;
    void selectCurrentItemAndScroll(bool scroll);
    void selectMediaItemLocalData(const SongPtr& song, const PlaylistPtr& playlist);
    void scrollToMediaItem(const SongPtr& song);
    QList<int> selectedRows() const;
    void selectRows(const QList<int>& rows);

    // ----- song commands
    void mediaItemsDeleteButtonPressed();
    void mediaItemsDeleteMenuItemPressed();
    void mediaItemsRemoveFromPlaylistMenuItemPressed();
    void deleteMediaItemsAtIndexes(const QList<qsizetype>& indexes, bool deleteMild);
    void doDeleteMediaItems(const SongList& arranged, const QList<qsizetype>& indexes, bool deleteMild);
    QList<qsizetype> selectedMediaItemsWithClick() const;
    // The selected songs, for Get Info while the keyboard is in the library.
    QList<std::shared_ptr<CVNMediaItemLocalData>> songsForGetInfo() const override;
    void setClickedRow(int row) { m_clickedRow = row; }
    void newPlaylistWithSelectionMenuPressed();
    // The Get Info window on the shown songs, at the right-clicked row, else the first selected, else the first.
    void getInfoWithSelectionMenuClicked();
    // Where Get Info goes: the main window controller's window (tests catch it).
    std::function<void(const SongList& songs, int index)> getInfoHandler;
    // The selected (or right-clicked) songs onto the clipboard; the clipboard's songs into the selected playlist,
    // after the selected rows. False when nothing was pasted.
    void copySelectedMediaItems();
    bool pasteMediaItems();
    // The song records of a pasteboard entry's songs.
    SongList songsFromPasteboard(const QMimeData& mime);
    // Space in the song table: plays the selected song as a double click does, then starts or pauses it.
    void tableViewSpaceKeyPressed();
    // Sends the play/pause command (up the responder chain by default).
    std::function<void()> playPauseCommand;
    void reloadBPMFromFile();
    void mediaItemsImportFileMenuPressed();
    CVNLibraryRules::ContextMenuState mediaItemsContextMenuState() const;

    // ----- drag and drop
    void startDragFromView(QAbstractItemView* view, Qt::DropActions supported) override;
    uint32_t validateDropOnView(QAbstractItemView* view, const QMimeData* mime, const QObject* source, uint32_t mask,
                                const QPoint& position) override;
    bool acceptDropOnView(QAbstractItemView* view, const QMimeData* mime, const QObject* source, uint32_t mask,
                          const QPoint& position) override;
    // The table's drop at a gap between rows (0 before the first row, count after the last).
    uint32_t tableViewValidateDrop(const QMimeData* mime, const QObject* source, uint32_t mask, int row, bool ontoRow);
    bool tableViewAcceptDrop(const QMimeData* mime, const QObject* source, uint32_t mask, int row, bool ontoRow);
    // The outline's drop onto an item (childIndex -1) or between its children; no item is the empty area.
    uint32_t outlineViewValidateDrop(const QMimeData* mime, const QObject* source, uint32_t mask, CVNTreeNode* item,
                                     int childIndex);
    bool outlineViewAcceptDrop(const QMimeData* mime, const QObject* source, uint32_t mask, CVNTreeNode* item,
                               int childIndex);
    // The drag state of a drag that started here (set while it lasts).
    void setDraggedMediaItemIndexes(const std::optional<QList<qsizetype>>& rows) { m_draggedRows = rows; }
    void setDraggedPlaylists(const std::optional<QList<PlaylistPtr>>& playlists) { m_draggedPlaylists = playlists; }
    CVNLibraryRules::DropSource internalDraggingSource(const QObject* source, const QMimeData* mime) const;
    // The items table of the music-library view a drag came from; none for a drag from another application.
    const QObject* iTunesDraggingSource(const QObject* source, const QMimeData* mime) const;
    // Asks before importing dropped songs unless the user said not to; true to go on.
    bool presentModalDragAndDropAlert();
    // Runs the import at once, or after the question (on a later turn, once the drop has been delivered).
    void askThenImport(bool ask, std::function<void()> import);
    // Where imports go: the main window controller (tests catch it).
    using ImportHandler = std::function<void(const QList<QUrl>& urls, const PlaylistPtr& playlist, quint32 mildType,
                                             quint64 flags, std::function<void(const SongList&)> completion)>;
    ImportHandler importHandler;
    // How the drag-and-drop question is answered (tests answer it; the default runs the alert).
    std::function<bool()> dragAndDropQuestion;

    // ----- restoration (the main window's mode container hands its coder to the pane)
    QStringList restorableStateKeyPaths() const override { return {}; }
    QVariant restorableValue(const QString&) const override { return {}; }
    void restoreValue(const QString&, const QVariant&) override {}
    void encodeRestorableState(QVariantMap& coder) const override { encodeRestorableStateWithCoder(coder); }
    void restoreState(const QVariantMap& coder) override { restoreStateWithCoder(coder); }
    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);
    QStringList saveExpandedNodePaths() const;
    void outlineViewRestoreExpandedNodes();
    bool isPlaylistExpanded(const PlaylistPtr& playlist) const;
    void setPlaylistExpanded(const PlaylistPtr& playlist, bool expanded);

    // ----- tabs: the own library's songs and the four music-library views (MacTunesOutlineViewControllerTabs.cpp)
    static inline const QString kTunesSelectedTabIdentifier = QStringLiteral("kTunesSelectedTabIdentifier");
    static inline const QString kSongsSelectedTabIdentifier = QStringLiteral("kSongsSelectedTabIdentifier");
    static inline const QString kPlaylistsSelectedTabIdentifier = QStringLiteral("kPlaylistsSelectedTabIdentifier");
    static inline const QString kArtistsSelectedTabIdentifier = QStringLiteral("kArtistsSelectedTabIdentifier");
    static inline const QString kAlbumsSelectedTabIdentifier = QStringLiteral("kAlbumsSelectedTabIdentifier");
    QTabBar* tabBar() const { return m_tabBar; }
    QString selectedTabIdentifier() const { return m_selectedTabIdentifier; }
    void setSelectedTabIdentifier(const QString& identifier);
    std::shared_ptr<MacAudioBaseViewController> selectedViewController() const {
        return m_selectedViewController.lock();
    }
    void tabViewWillSelectTabViewItem(const QString& identifier);
    void selectTunesMenuItem() { doSelectTabViewItem(kTunesSelectedTabIdentifier); }
    void selectSongsMenuItem() { doSelectTabViewItem(kSongsSelectedTabIdentifier); }
    void selectPlaylistsMenuItem() { doSelectTabViewItem(kPlaylistsSelectedTabIdentifier); }
    void selectArtistsMenuItem() { doSelectTabViewItem(kArtistsSelectedTabIdentifier); }
    void selectAlbumsMenuItem() { doSelectTabViewItem(kAlbumsSelectedTabIdentifier); }
    void doSelectTabViewItem(const QString& identifier);
    void selectITunesPlaylistInSourceList();
    std::shared_ptr<ITunesSongsViewController> iTunesSongsViewController();
    std::shared_ptr<ITunesPlaylistsViewController> iTunesPlaylistsViewController();
    std::shared_ptr<ITunesArtistsViewController> iTunesArtistsViewController();
    std::shared_ptr<ITunesAlbumsViewController> iTunesAlbumsViewController();
    // The music-library views made so far: albums, artists, playlists, songs.
    QList<std::shared_ptr<ITunesBaseViewController>> musicLibraryViewControllersMade() const;
    // The view controller of a tab (the pane itself for the own songs); made on first use.
    std::shared_ptr<MacAudioBaseViewController> viewControllerForTab(const QString& identifier);
    QWidget* loadingIndicator() const { return m_loadingIndicator; }
    bool loadingIndicatorAnimating() const { return m_loadingAnimating; }
    // The library search field and its popover.
    QLineEdit* songSearchField() const { return m_songSearchField; }
    std::shared_ptr<MediaSearchViewController> mediaSearchViewController();
    QWidget* mediaSearchPopover() const { return m_mediaSearchPopover; }
    void searchFieldFilterChanged(const QString& text);
    void controlTextDidEndEditing();
    void clearFilterSearchFieldForITunesController(ITunesBaseViewController& controller);
    void didSelectSongWithMediaItem(const std::shared_ptr<CVNIMediaItem>& item) override;
    void didSelectTuneWithMILD(const SongPtr& song) override;
    void didSelectPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist) override;
    void didSelectArtist(const std::shared_ptr<CVNIMediaItemCollection>& artist) override;
    void didSelectAlbum(const std::shared_ptr<CVNIMediaItemCollection>& album) override;
    void didSelectVelloraPlaylist(const PlaylistPtr& playlist) override;
    void didSelectSourceListForViewController(const std::shared_ptr<ITunesBaseViewController>& controller,
                                              const platform::ObjectPtr& item,
                                              void (MacTunesOutlineViewController::*selectTab)());
    void itunesBaseViewControllerDidCreateNewPlaylist(const PlaylistPtr& playlist) override;
    // Arrow keys that came as menu commands go to the focused list (taken only while a list has the keys).
    void handleKeyboardEquivalent(int key, Qt::KeyboardModifiers modifiers);
    bool respondsToAction(const QString& action) const override;

private:
    void buildTabs(QWidget* top, class QHBoxLayout* row);
    void loadTabs();
    // An own list shows the tunes tab, a music-library list its tab.
    void showTabOfPlaylistType(int type);
    void encodeTabsState(QVariantMap& coder) const;
    void restoreTabsState(const QVariantMap& coder);
    template <class T> std::shared_ptr<T> tabController(std::shared_ptr<T>& slot, const QString& identifier);
    std::shared_ptr<MacTunesOutlineViewController> self();
    platform::UserDefaults& defaults() const;
    void buildOutline(QWidget* parent);
    void buildSongTable(QWidget* parent);
    void treeArranged();
    void treeSelectionChanged();
    void syncOutlineSelectionFromController();
    void syncControllerSelectionFromOutline();
    void sortDescriptorsChanged();
    void showSongsContextMenu(const QPoint& at);
    void showPlaylistsContextMenu(const QPoint& at);
    void handOverQueue(const QVariantList& items, const PlaylistPtr& playlist, qint64 index, const QVariant& summaries);
    void importURLs(const QList<QUrl>& urls, const PlaylistPtr& playlist, quint64 flags,
                    std::function<void(const SongList&)> completion);
    QList<QUrl> droppedURLs(const QMimeData* mime) const;
    const QMimeData* withDraggedFiles(const QMimeData* mime, QMimeData& carried);
    QList<CVNLibraryRules::FileKind> fileKinds(const QList<QUrl>& urls) const;
    bool isChildOfTunesRoot(const PlaylistPtr& playlist) const;
    bool isRoot(const PlaylistPtr& playlist, const QString& inverseKey) const;
    void tableDropRow(const QPoint& position, int* row, bool* onto) const;
    void outlineDropTarget(const QPoint& position, CVNTreeNode** item, int* childIndex) const;
    void logSongTable();
    void afterTreeChange(const PlaylistPtr& select, bool edit);

    std::shared_ptr<CVNTreeController> m_treeController;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QPointer<CVNLibraryOutlineView> m_outline;
    QPointer<CVNLibrarySongTableView> m_table;
    CVNPlaylistOutlineModel* m_outlineModel = nullptr;
    CVNSongTableModel* m_songModel = nullptr;
    QPointer<QLineEdit> m_filterField;
    QPointer<QPushButton> m_playlistsAddButton, m_playlistsDelButton, m_mediaItemsAddButton, m_mediaItemsDelButton;
    QPointer<QMenu> m_playlistsAddButtonMenu, m_playlistsContextMenu, m_mediaItemsAddButtonMenu,
        m_mediaItemsContextMenu;
    QPointer<QStackedWidget> m_tabView;
    QPointer<QTimer> m_reenableRowEditing;

    PlaylistPtr m_selectedPlaylist;
    bool m_playlistAllTunesSelected = false;
    bool m_selectedPlaylistAllowsFileImport = false;
    QStringList m_playlistRestorePaths;
    bool m_didFirstExpansion = false;
    QSet<const platform::Object*> m_expanded;
    QString m_listedPlaylists{QStringLiteral("-")};
    platform::NotificationCenter::TokenPtr m_restoreToken;
    platform::ObjectPtr m_clickedPlaylist;
    bool m_syncingSelection = false;

    SongList m_arranged;
    SongList m_unfiltered;
    // What m_unfiltered was arranged for: a filter keystroke filters that list again instead of sorting anew.
    struct UnfilteredFor {
        PlaylistPtr playlist;
        int sortMethod = -1;
        bool ascending = true;
        bool operator==(const UnfilteredFor&) const = default;
    };
    UnfilteredFor m_unfilteredFor;
    bool m_onlyFilterChanged = false;
    // Only the sort changed (a header click): a long list's order may be worked out on the library queue.
    bool m_onlySortChanged = false;
    std::optional<UnfilteredFor> m_arrangingFor; // the order being worked out there
    int m_arrangeSerial = 0;                     // the latest arrangement asked for
    bool arrangeElsewhere(const UnfilteredFor& arrangement, bool reload);
    // The last few orders of the shown playlist, kept while it holds the same songs and no song's values changed: a
    // click back on a column already used shows its order without asking the store (which checks every song).
    struct KeptOrders {
        std::weak_ptr<CVNMediaPlaylist> playlist;
        quint64 relationsStamp = 0;
        quint64 attributeStamp = 0;
        std::vector<std::pair<UnfilteredFor, SongList>> orders;
    };
    KeptOrders m_keptOrders;
    const SongList* keptOrder(const UnfilteredFor& arrangement);
    void keepOrder(const UnfilteredFor& arrangement, const SongList& songs);
    // The row the musician looks at (the current one, else the first selected, if shown) and where it stands.
    struct ScreenAnchor {
        QPersistentModelIndex index;
        int top = 0;
    };
    ScreenAnchor screenAnchor() const;
    // Scrolls the anchor's row, wherever it moved, back to where it stood.
    void keepOnScreen(const ScreenAnchor& anchor);
    // The typed text behind m_filter (empty for a filter set as a predicate), and each text the filter looked in,
    // folded as the filter compares it: typing folds only the typed text, not every song's texts again.
    QString m_filterText;
    QHash<QString, QString> m_foldedTexts;
    // Each song's texts folded, kept while no song's values changed (the songs' attribute stamp): a keystroke
    // reads no record. The song is held weakly, and matched by owner, so a record made anew is folded anew.
    struct FoldedSong {
        std::weak_ptr<CVNMediaItemLocalData> song;
        QStringList texts;
    };
    QHash<const void*, FoldedSong> m_foldedSongs;
    quint64 m_foldedSongsStamp = 0;
    // The last typed filter's folded text and the stamp it filtered under: a longer text that contains it filters
    // only the rows that text showed.
    QString m_lastFolded;
    quint64 m_lastFoldedStamp = 0;
    const QStringList& foldedTextsOf(const SongPtr& song);
    bool hasFoldedTexts(const SongPtr& song) const;
    void prepareFilterTexts();
    void prepareFilterTextsSlice();
    qint64 m_songTextsFolded = 0;
    // The list being folded ahead of the keystrokes and how far; it follows the shown list.
    SongList m_preparing;
    qsizetype m_preparedUpTo = 0;
    quint64 m_prepareStamp = 0;
    int m_preparePasses = 0;
    QPointer<QTimer> m_prepareTimer;
    bool matchesTypedFilter(const SongPtr& song, const QString& foldedFilter);
    int m_sortMethod = 0;
    bool m_sortAscending = true;
    std::optional<platform::Predicate> m_filter;
    std::optional<SongList> m_mediaItemsRemoved;
    bool m_mediaItemsAreSelected = false;
    bool m_disableRowEditing = false;
    int m_clickedRow = -1;
    // Only inside blocks on playbackItemsArraySerialQueue.
    std::optional<QVariantList> m_playbackItemsArray;
    std::optional<QVariantList> m_playbackItemSummaryArray;

    // Unknown at a drag's start, so its first position is always reported, accepted or not.
    std::optional<bool> m_lastDropAccepted;
    // The files the drag carried while it moved over the views, for a drop whose data the window system no longer
    // hands over.
    QList<QUrl> m_draggedURLs;
    std::optional<QList<qsizetype>> m_draggedRows;
    std::optional<QList<PlaylistPtr>> m_draggedPlaylists;

    QPointer<QTabBar> m_tabBar;
    QPointer<QLineEdit> m_songSearchField;
    QPointer<QWidget> m_loadingIndicator;
    QPointer<QWidget> m_mediaSearchPopover;
    QString m_selectedTabIdentifier;
    std::weak_ptr<MacAudioBaseViewController> m_selectedViewController;
    std::shared_ptr<ITunesSongsViewController> m_iTunesSongsViewController;
    std::shared_ptr<ITunesPlaylistsViewController> m_iTunesPlaylistsViewController;
    std::shared_ptr<ITunesArtistsViewController> m_iTunesArtistsViewController;
    std::shared_ptr<ITunesAlbumsViewController> m_iTunesAlbumsViewController;
    std::shared_ptr<MediaSearchViewController> m_mediaSearchViewController;
    std::shared_ptr<CVNKVOManager> m_loadingKvo;
    bool m_loadingAnimating = false;
    bool m_allowSearchFieldToResignFirstResponder = true;
    QVariantMap m_iTunesRestoration;
};
