#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/Predicate.h"
#include "ui/library/CVNLibraryModels.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QAbstractItemModel>
#include <QCollator>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QTreeView>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CVNIMediaItem;
class CVNIMediaLibrary;
class CVNMediaPlaylist;
class CVNMediaItemLocalData;
namespace platform {
class DispatchQueue;
class UserDefaults;
} // namespace platform

// One row of a music-library source list: the framework object it stands for and its children.
struct ITunesTreeNode {
    platform::ObjectPtr representedObject;
    QList<std::shared_ptr<ITunesTreeNode>> childNodes;
    ITunesTreeNode* parentNode = nullptr;

    static std::shared_ptr<ITunesTreeNode> treeNodeWithRepresentedObject(platform::ObjectPtr object) {
        auto node = std::make_shared<ITunesTreeNode>();
        node->representedObject = std::move(object);
        return node;
    }
    void addChild(const std::shared_ptr<ITunesTreeNode>& child) {
        child->parentNode = this;
        childNodes.append(child);
    }
};
using ITunesTreeNodePtr = std::shared_ptr<ITunesTreeNode>;
using ITunesTreeNodeList = QList<ITunesTreeNodePtr>;

// The music library the tabs read and the lock that serializes every use of its objects (the store's).
struct ITunesLibraryAccess {
    std::shared_ptr<CVNIMediaLibrary> library;
    std::recursive_mutex* lock = nullptr;
    // The store's, when it has a music library; the shared library with a lock of its own otherwise.
    static ITunesLibraryAccess forStore(const std::shared_ptr<class CVNMediaController>& store);
};

// The music-library item behind a list object: the item itself, or a playlist entry's item.
std::shared_ptr<CVNIMediaItem> iTunesMediaItemOf(const platform::ObjectPtr& object);

class ITunesBaseViewController;
class ITunesBaseViewControllerPlaylistCreationDelegate {
public:
    virtual ~ITunesBaseViewControllerPlaylistCreationDelegate() = default;
    virtual void itunesBaseViewControllerDidCreateNewPlaylist(const std::shared_ptr<CVNMediaPlaylist>& playlist) = 0;
};

class ITunesSourceListModel;
class ITunesItemsModel;

// What the four music-library tabs share: the source list and the items list, loaded from the framework on one
// serial queue under the store's media-library lock and handed to the main thread as finished arrays; pending
// selections that survive reloads; filter and sort of the items; playing the chosen song with the shown list as
// the play queue; a context menu that makes a playlist of the selection.
//
// A load asked for while one of the same list runs is run once more after that one has delivered, so a change
// that arrives during a load is never lost.
//
// The items table is a drag source: a drag carries the selected songs to the playlists of the own library. A song
// is chosen (and handed to the playback controller) when the pointer lets go of it or the keys move onto it, so a
// press that becomes a drag chooses nothing.
class ITunesBaseViewController : public MacAudioBaseViewController, public CVNLibraryDragAndDrop {
    VELLORA_OBJECT(ITunesBaseViewController)
public:
    using ObjectList = QList<platform::ObjectPtr>;

    ITunesBaseViewController();
    ~ITunesBaseViewController() override;

    // A list this long is sorted by a new column, and filtered, on the library queue, its rows following when
    // they are worked out; a shorter one at once.
    static qsizetype sortOffTheMainThreadFrom();
    static void setSortOffTheMainThreadFrom(qsizetype items); // tests try both ways

    static std::shared_ptr<platform::DispatchQueue> itunesLibraryBackgroundQueue();

    QWidget* makeView() override;
    void loadView() override;
    void registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                          platform::NotificationCenter& center) override;
    void deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                              platform::NotificationCenter& center) override;

    // ----- what the tabs supply (the two loaders run on the serial queue with the library lock held)
    virtual ObjectList itemsForItemsArray(const ITunesLibraryAccess& access, const platform::ObjectPtr& source);
    virtual ITunesTreeNodeList itemsForSourceListItemsArray(const ITunesLibraryAccess& access);
    virtual bool hasSourceList() const { return true; }
    virtual QString defaultSortKey() const { return {}; }
    virtual QString defaultSortSelector() const { return QStringLiteral("compare:"); }
    // With the variable $FILTER, bound to the filter text at evaluation (never spliced into the text).
    virtual std::optional<platform::Predicate> filterPredicateTemplate() const { return std::nullopt; }
    virtual QString playlistName() const { return {}; }
    virtual bool sourceListItemIsEqualTo(const platform::ObjectPtr& a, const platform::ObjectPtr& b) const;
    virtual QString sourceListTitle(const platform::ObjectPtr& object, bool topLevel) const;
    virtual QString sourceListSubtitle(const platform::ObjectPtr&, bool) const { return {}; }
    virtual QImage sourceListImage(const platform::ObjectPtr& object, bool topLevel) const;
    virtual bool sourceListIsGroupItem(const platform::ObjectPtr&) const { return false; }
    QString sortDescriptorUserDefaultsKey() const;

    // ----- driven by the browser and the search
    virtual void refresh();
    virtual void refreshSourceList();
    void selectCurrentItemAndScroll(bool scroll);
    void setSelectedItem(const platform::ObjectPtr& item);
    platform::ObjectPtr selectedItem() const { return m_selectedItem; }
    virtual void setSelectedSourceListItem(const platform::ObjectPtr& item);
    platform::ObjectPtr selectedSourceListItem() const { return m_selectedSourceListItem; }
    void setItemBeingSelectedFromSearchList(bool on) { m_itemBeingSelectedFromSearchList = on; }
    bool itemBeingSelectedFromSearchList() const { return m_itemBeingSelectedFromSearchList; }
    virtual void updateFilter(const QString& text);
    void setViewIsVisible(bool visible);

    QTableView* itemsTableView() const { return m_itemsTableView; }
    QTreeView* sourceListOutlineView() const { return m_sourceListOutlineView; }
    QLineEdit* filterSearchField() const { return m_filterSearchField; }

    // ----- state
    const ObjectList& items() const { return m_items; }
    const ObjectList& arrangedItems() const { return m_arranged; }
    const ITunesTreeNodeList& sourceListItems() const { return m_sourceListItems; }
    bool isLoading() const { return m_itemsLoading || m_sourceListItemsLoading; }
    bool itemsLoading() const { return m_itemsLoading; }
    bool sourceListItemsLoading() const { return m_sourceListItemsLoading; }
    platform::ObjectPtr pendingItemSelectionObject() const { return m_pendingItemSelectionObject; }
    platform::ObjectPtr pendingSourceListSelectionObject() const { return m_pendingSourceListSelectionObject; }
    const CVNSortDescriptors& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const CVNSortDescriptors& descriptors);
    std::optional<platform::Predicate> filterPredicate() const { return m_filterPredicate; }
    QList<int> selectedItemRows() const;
    void selectItemRows(const QList<int>& rows, bool scroll);
    ITunesTreeNode* treeNodeForSourceListItem(const platform::ObjectPtr& item) const;
    ITunesTreeNode* selectedSourceListNode() const;
    // How many loads of each list have delivered (tests and the log follow them).
    int itemsLoadCount() const { return m_itemsLoadCount; }
    int sourceListLoadCount() const { return m_sourceListLoadCount; }

    QVariantList playbackItemsArray();
    QVariantList playbackItemSummaryArray();

    // ----- actions
    void handleDoubleClickAction();
    void selectedObjectsDidChange();
    void createPlaylistWithSelection();
    void menuNeedsUpdate();
    QMenu* itemsTableViewMenu();
    void setClickedRow(int row) { m_clickedRow = row; }
    void moveUp() { handleKeyboardEquivalent(Qt::Key_Up, Qt::NoModifier); }
    void moveDown() { handleKeyboardEquivalent(Qt::Key_Down, Qt::NoModifier); }
    // The arrow that reached the controller as a command goes back to the focused list as the key it was.
    void handleKeyboardEquivalent(int key, Qt::KeyboardModifiers modifiers);
    bool respondsToAction(const QString& action) const override;
    // The items table or the source list when it has the keys.
    QAbstractItemView* focusedList() const;
    // Space in the items table: plays the selection like a double click, then toggles play and pause.
    bool tableViewShouldTypeSelect(const QString& characters);
    bool outlineViewShouldTypeSelect(const QString& characters);
    void iTunesLibraryDidChange();

    // ----- dragging songs out (the table takes no drops)
    void startDragFromView(QAbstractItemView* view, Qt::DropActions supported) override;
    uint32_t validateDropOnView(QAbstractItemView*, const QMimeData*, const QObject*, uint32_t,
                                const QPoint&) override {
        return 0;
    }
    bool acceptDropOnView(QAbstractItemView*, const QMimeData*, const QObject*, uint32_t, const QPoint&) override {
        return false;
    }
    // The pasteboard entry and the drag text ("title - artist - album", one a row) of the selected rows.
    QMimeData* mimeDataForSelectedRows(QStringList* dragTexts);
    // The pointer is down on the items table: selection changes wait for its release.
    bool choosingWithPointer() const { return m_pointerDown; }

    std::weak_ptr<ITunesBaseViewControllerPlaylistCreationDelegate> delegate;
    // Where a play queue goes: the playback controller (tests catch it).
    using QueueSink = std::function<void(const QVariantList& items, const platform::ObjectPtr& provider,
                                         const QString& name, qint64 index, const QVariant& summaries)>;
    QueueSink playbackQueueSink;
    // Sends the play/pause command (the application controller's by default).
    std::function<void()> playPauseCommand;

protected:
    std::shared_ptr<ITunesBaseViewController> self();
    ITunesLibraryAccess libraryAccess();
    // The playback controller's current song (the pane's copy without one).
    std::shared_ptr<CVNMediaItemLocalData> currentSong();
    void setSourceListItems(const ITunesTreeNodeList& nodes);
    void setItems(const ObjectList& items);
    // The source list's rows were rebuilt (the playlists tab expands its root).
    virtual void sourceListArranged();
    platform::UserDefaults& defaults();
    int m_clickedRow = -1;

private:
    friend class ITunesSourceListModel;
    friend class ITunesItemsModel;
    void setLoadingFlag(bool& flag, bool on);
    void rearrangeItems();
    void arrangedItemsDidChange();
    void selectedSourceDidChange();
    void updateSortDescriptors();
    void logPositions();
    ITunesTreeNode* findNode(const ITunesTreeNodeList& nodes, const platform::ObjectPtr& item) const;

    // What a load works out beside its items, on the library queue under the lock: each item's texts folded as
    // the filter template compares them, its play-queue entry, summary and identifier, so that a keystroke, a
    // sort or a chosen row only gathers them on the main thread.
    struct Prepared {
        std::vector<QStringList> folded; // per item, one text per comparison; empty: evaluate the template
        std::vector<int> foldOptions;    // per comparison
        QVariantList entries;            // per item: its play-queue entry, or nothing for an entry without a song
        QVariantList summaries;          // per item, likewise
        std::vector<qint64> ids;         // per item, with its entry
        QString orderKey;                // the order worked out with them (the sort when the load began)
        std::vector<qsizetype> order;
    };
    using Order = std::vector<qsizetype>;
    static Prepared prepare(const ObjectList& items, const std::optional<platform::Predicate>& filterTemplate);
    // The positions of `items` in the descriptor's order (texts by collation keys); under the library lock.
    static Order orderOf(const ObjectList& items, const CVNSortDescriptor& descriptor);
    void sortOffTheMainThread(const QString& key, const CVNSortDescriptor& descriptor);
    void filterOffTheMainThread(Order candidates, std::vector<QString> wanted, const QString& orderKey);
    // Shows the items at `positions`, in that order.
    void showArranged(Order positions);
    void setItems(const ObjectList& items, Prepared prepared);
    Prepared m_prepared;
    QHash<QString, Order> m_orders; // of m_items, by descriptor
    QSet<QString> m_sorting;        // orders being worked out on the library queue
    quint64 m_itemsGeneration = 0;
    Order m_arrangedPositions; // of m_arranged in m_items
    // The folded texts, shared with a filter run on the library queue; each arrangement asked for drops the
    // result of one still running.
    std::shared_ptr<const std::vector<QStringList>> m_folded;
    int m_arrangeSerial = 0;
    // What the last typed filter showed: a longer text that contains it looks only among those rows.
    std::vector<QString> m_lastWanted;
    QString m_lastWantedOrder;

    QPointer<QTableView> m_itemsTableView;
    QPointer<QTreeView> m_sourceListOutlineView;
    QPointer<QLineEdit> m_filterSearchField;
    QPointer<QMenu> m_itemsTableViewMenu;
    ITunesSourceListModel* m_sourceModel = nullptr;
    ITunesItemsModel* m_itemsModel = nullptr;

    ITunesTreeNodeList m_sourceListItems;
    ObjectList m_items;
    ObjectList m_arranged;
    platform::ObjectPtr m_selectedSourceListItem;
    platform::ObjectPtr m_pendingSourceListSelectionObject;
    platform::ObjectPtr m_selectedItem;
    platform::ObjectPtr m_pendingItemSelectionObject;
    bool m_itemBeingSelectedFromSearchList = false;
    bool m_itemsLoading = false;
    bool m_sourceListItemsLoading = false;
    bool m_itemsRerun = false;
    bool m_sourceListRerun = false;
    bool m_syncingSelection = false;
    bool m_pointerDown = false;
    bool m_choiceWaitsForRelease = false;
    platform::ObjectPtr m_pressedItem; // the row the button went down on, while it is down
    int m_itemsLoadCount = 0;
    int m_sourceListLoadCount = 0;
    CVNSortDescriptors m_sortDescriptors;
    std::optional<platform::Predicate> m_filterPredicate;
    QString m_filterText;
    std::optional<QVariantList> m_playbackItemsArray;
    std::optional<QVariantList> m_playbackItemSummaryArray;
    platform::NotificationCenter::TokenPtr m_libraryChangeToken;
    std::recursive_mutex m_ownLock; // for a library that is not the store's
};
