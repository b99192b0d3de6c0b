/*
 * Drives a media library browser: an optional source tree beside a sortable, filterable song table
 * whose selection feeds the play queue. Both lists load on one serial background queue under the
 * library lock and are delivered on the main thread. Songs then pass from m_items through a cached
 * order and the filter to m_arranged, which the table shows and the queue arrays follow. Positions
 * in m_items tie these stages together, so orders, folded texts and prepared entries are replaced
 * whenever the items are. Where a selection made by code must not count as the user's choice,
 * m_syncingSelection is set around it.
 */
#include "ui/library/ITunesBaseViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "media-library/CVNIPlaylistMediaItem.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaItemSummaryDataBuilders.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Responder.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/library/CVNLibraryCells.h"
#include "ui/library/CVNPasteboardItems.h"
#include "ui/library/LibraryEventAction.h"
#include "ui/library/MediaSearchViewController.h"
#include "utilities/CVNPerformBlock.h"

#include <QCoreApplication>
#include <QDrag>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

using platform::ObjectPtr;

// Takes a song as it is and a playlist entry for the song it refers to. Null or any other kind of
// object gives null, which callers use to leave out rows that have no song.
std::shared_ptr<CVNIMediaItem> iTunesMediaItemOf(const ObjectPtr& object) {
    if (auto item = std::dynamic_pointer_cast<CVNIMediaItem>(object))
        return item;
    if (auto entry = std::dynamic_pointer_cast<CVNIPlaylistMediaItem>(object))
        return entry->mediaItem();
    return nullptr;
}

// Without a store the lock stays null, and libraryAccess() then supplies one. The library falls
// back to the default one when the store has none of its own. The lock is held by address and not
// owned.
ITunesLibraryAccess ITunesLibraryAccess::forStore(const std::shared_ptr<CVNMediaController>& store) {
    ITunesLibraryAccess access;
    if (store) {
        access.lock = &store->mpMediaLibraryLock();
        if (store->options().musicLibrary)
            access.library = store->options().musicLibrary->mediaLibrary();
    }
    if (!access.library)
        access.library = CVNIMediaLibrary::defaultMediaLibrary();
    return access;
}

namespace {

// An absent ID becomes 0. An ID above the signed range keeps its bits and turns negative
// (18446744073709551615 becomes -1), so two IDs may be compared only when both went through this
// conversion.
qint64 signedID(const std::optional<quint64>& id) {
    return id ? qint64(*id) : 0;
}

// Column keys of the items list, in order.
struct Column {
    const char* title;
    const char* key;
};
// The positions matter beyond this table: ITunesItemsModel::data() switches on them, the width
// list in makeView() follows them, and a header click treats 0 and 4 as numeric columns.
// Reordering or inserting a column means changing all three.
const Column kColumns[] = {
    {"#", "trackNumber"}, {"Title", "title"}, {"Artist", "artist"}, {"Album", "album"}, {"Time", "playbackDuration"}};
constexpr int kColumnCount = int(sizeof(kColumns) / sizeof(kColumns[0]));

// Rounds to the nearest second and never shows hours: 125.4 gives "2:05" and 3725 gives "62:05".
// Zero or negative lengths give an empty text.
QString durationText(double seconds) {
    if (seconds <= 0)
        return {};
    const int total = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Space is the play command of both lists; every other key type-selects as usual.
class TypeSelectFilter : public QObject {
public:
    // The ask callback gets the typed text and answers true to let the list type-select with it,
    // or false when the key has been dealt with.
    TypeSelectFilter(QObject* parent, std::function<bool(const QString&)> ask)
        : QObject(parent), m_ask(std::move(ask)) {}
    // Returning true swallows the key and false passes it on to the list. An event claimed from
    // the menus also goes on, so that the space can arrive here afterwards as an ordinary key
    // press.
    bool eventFilter(QObject*, QEvent* event) override {
        if (claimSpaceFromTheMenus(event))
            return false;
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not among these modifiers, so capital letters still reach the callback, while
        // command combinations go straight through.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        // The callback comes last because it may act on the key: it runs only for printable text.
        // Arrows carry no text and Return is not printable, so both reach the list untouched.
        return !key->text().isEmpty() && key->text().at(0).isPrint() && !m_ask(key->text());
    }

private:
    std::function<bool(const QString&)> m_ask;
};

// Reports the left button going down and up on the list.
class PointerChoiceFilter : public QObject {
public:
    PointerChoiceFilter(QObject* parent, std::function<void(bool)> report)
        : QObject(parent), m_report(std::move(report)) {}
    // Only watches: it returns false in every case, so the table still handles the mouse itself.
    // Being the filter installed last on the viewport, it runs before the table's own handling,
    // and a press is therefore reported before the selection it causes changes.
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        // The second press of a double click arrives as MouseButtonDblClick and is not reported.
        // The release after it then finds m_pointerDown already false and chooses nothing a second
        // time.
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_report(type == QEvent::MouseButtonPress);
        return false;
    }

private:
    std::function<void(bool)> m_report;
};

} // namespace

// ----- models

class ITunesSourceListModel : public QAbstractItemModel {
public:
    // Keeps no data of its own: rows are read from the owner's m_sourceListItems. Each index
    // carries a raw pointer to its node, so the nodes may be replaced only between beginReset()
    // and endReset(), which invalidate all indexes.
    explicit ITunesSourceListModel(ITunesBaseViewController* owner) : QAbstractItemModel(nullptr), m_owner(owner) {}
    ITunesTreeNode* nodeForIndex(const QModelIndex& index) const {
        return index.isValid() ? static_cast<ITunesTreeNode*>(index.internalPointer()) : nullptr;
    }
    // Nodes do not know their row, so it is searched among the siblings: the parent's children or,
    // for a node without a parent, the top-level list. Null, or a node no longer in the tree,
    // gives the invalid index.
    QModelIndex indexForNode(ITunesTreeNode* node) const {
        if (!node)
            return {};
        const ITunesTreeNodeList& siblings =
            node->parentNode ? node->parentNode->childNodes : m_owner->m_sourceListItems;
        for (int row = 0; row < siblings.size(); ++row)
            if (siblings[row].get() == node)
                return createIndex(row, 0, node);
        return {};
    }
    // The content changes between the two.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        const ITunesTreeNodeList& list =
            parent.isValid() ? nodeForIndex(parent)->childNodes : m_owner->m_sourceListItems;
        if (row < 0 || row >= list.size() || column != 0)
            return {};
        return createIndex(row, 0, list[row].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        ITunesTreeNode* node = nodeForIndex(child);
        return node ? indexForNode(node->parentNode) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override {
        // Only the first column has children, as Qt's tree models expect.
        if (parent.column() > 0)
            return 0;
        return int(parent.isValid() ? nodeForIndex(parent)->childNodes.size() : m_owner->m_sourceListItems.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        ITunesTreeNode* node = nodeForIndex(index);
        if (!node)
            return Qt::NoItemFlags;
        // Group headings are enabled but cannot be selected, so a click on one does not change the
        // source.
        if (m_owner->sourceListIsGroupItem(node->representedObject))
            return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        ITunesTreeNode* node = nodeForIndex(index);
        if (!node)
            return {};
        const bool top = node->parentNode == nullptr;
        // The title, subtitle and image hooks read library objects that a background load may be
        // reading too, so they are called with the library lock held.
        std::lock_guard guard(*m_owner->libraryAccess().lock);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_owner->sourceListTitle(node->representedObject, top);
        case CVNImageAndTextDelegate::kSubtitleRole:
            return m_owner->sourceListSubtitle(node->representedObject, top);
        case Qt::DecorationRole: {
            // A null image is turned into an invalid variant, so that the delegate sees no
            // decoration instead of an empty one.
            const QImage image = m_owner->sourceListImage(node->representedObject, top);
            return image.isNull() ? QVariant() : QVariant(image);
        }
        default:
            return {};
        }
    }

private:
    ITunesBaseViewController* m_owner;
};

class ITunesItemsModel : public QAbstractTableModel {
public:
    // The rows are the owner's m_arranged, already sorted and filtered. The model never sorts, and
    // showArranged() brackets each replacement of the list with a reset.
    explicit ITunesItemsModel(ITunesBaseViewController* owner) : QAbstractTableModel(nullptr), m_owner(owner) {}
    // The content changes between the two.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_owner->m_arranged.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
            return {};
        return QObject::tr(kColumns[section].title);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_owner->m_arranged.size())
            return {};
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
            return {};
        const ObjectPtr& object = m_owner->m_arranged[index.row()];
        std::lock_guard guard(*m_owner->libraryAccess().lock);
        auto item = iTunesMediaItemOf(object);
        if (!item)
            return {};
        switch (index.column()) {
        case 0:
            // A playlist entry shows its place in the playlist, and a plain song its album track
            // number when that is above zero. This is why a sort on "index" puts its arrow on the
            // same column.
            if (auto entry = std::dynamic_pointer_cast<CVNIPlaylistMediaItem>(object))
                return QString::number(entry->index());
            if (auto n = item->albumTrackNumber(); n && *n > 0)
                return QString::number(*n);
            return {};
        case 1:
            return item->title();
        case 2:
            return item->artist();
        case 3:
            return item->albumTitle();
        case 4:
            return durationText(item->playbackDuration());
        default:
            return {};
        }
    }

private:
    ITunesBaseViewController* m_owner;
};

// ----- the controller

const platform::ClassInfo& ITunesBaseViewController::staticClassInfo() {
    using I = ITunesBaseViewController;
    // Only the two separate flags are ever announced, by setLoadingFlag(); affectedBy makes each
    // of those announcements count as a change of isLoading as well.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<I>(QStringLiteral("ITunesBaseViewController"),
                                      MacAudioBaseViewController::staticClassInfo())
            .computed(QStringLiteral("isLoading"), [](const I& i) { return QVariant(i.isLoading()); })
            .computed(QStringLiteral("itemsLoading"), [](const I& i) { return QVariant(i.itemsLoading()); })
            .computed(QStringLiteral("sourceListItemsLoading"),
                      [](const I& i) { return QVariant(i.sourceListItemsLoading()); })
            .affectedBy(QStringLiteral("isLoading"),
                        {QStringLiteral("itemsLoading"), QStringLiteral("sourceListItemsLoading")})
            .build();
    return info;
}

ITunesBaseViewController::ITunesBaseViewController() = default;

// Both models are built without a QObject parent, and a view does not take ownership of the model
// it is given, so they have to be deleted here.
ITunesBaseViewController::~ITunesBaseViewController() {
    delete m_sourceModel;
    delete m_itemsModel;
}

// One serial queue shared by every instance, created on first use. Loads, sorts and filters run
// one at a time in the order they were asked for, so a long load in one browser holds back a sort
// in another.
std::shared_ptr<platform::DispatchQueue> ITunesBaseViewController::itunesLibraryBackgroundQueue() {
    static const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("iTunesLibraryBackgroundQueue"));
    return queue;
}

// Needs the controller to be owned by a shared_ptr already, so it cannot be used in the
// constructor or the destructor.
std::shared_ptr<ITunesBaseViewController> ITunesBaseViewController::self() {
    return std::static_pointer_cast<ITunesBaseViewController>(shared_from_this());
}

// The result has a lock in every case: without a store it is the controller's own, so callers may
// dereference it without a check.
ITunesLibraryAccess ITunesBaseViewController::libraryAccess() {
    ITunesLibraryAccess access = ITunesLibraryAccess::forStore(cvnMediaController());
    if (!access.lock)
        access.lock = &m_ownLock;
    return access;
}

platform::UserDefaults& ITunesBaseViewController::defaults() {
    if (auto store = cvnMediaController(); store && store->options().defaults)
        return *store->options().defaults;
    return platform::UserDefaults::standard();
}

// The class name is part of the key, so each kind of browser remembers its own sort; for this
// class it is "ITunesBaseViewControllerSortDescriptorsKey".
QString ITunesBaseViewController::sortDescriptorUserDefaultsKey() const {
    return classInfo().name() + QStringLiteral("SortDescriptorsKey");
}

// ----- hooks

ITunesBaseViewController::ObjectList ITunesBaseViewController::itemsForItemsArray(const ITunesLibraryAccess&,
                                                                                  const ObjectPtr&) {
    // No songs by default. refresh() calls the hook on the library queue with the lock held, so an
    // override must not touch widgets and should work from the access and the source it is handed.
    return {};
}

// The roots of the source tree, none by default. As with the songs, an override runs on the
// library queue under the lock and must stay away from widgets.
ITunesTreeNodeList ITunesBaseViewController::itemsForSourceListItemsArray(const ITunesLibraryAccess&) {
    return {};
}

// Collections match by their representative items and not by address, because a reload may hand
// over new objects for the same collections. Both sides need a representative item to match;
// anything that is not a collection matches only itself.
bool ITunesBaseViewController::sourceListItemIsEqualTo(const ObjectPtr& a, const ObjectPtr& b) const {
    auto ca = std::dynamic_pointer_cast<CVNIMediaItemCollection>(a);
    auto cb = std::dynamic_pointer_cast<CVNIMediaItemCollection>(b);
    if (!ca || !cb)
        return a == b;
    auto ra = ca->representativeItem(), rb = cb->representativeItem();
    return ra && rb && ra->isEqual(rb);
}

QString ITunesBaseViewController::sourceListTitle(const ObjectPtr& object, bool) const {
    if (auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(object))
        return playlist->name();
    return object ? object->valueForKey(QStringLiteral("name")).toString() : QString();
}

QImage ITunesBaseViewController::sourceListImage(const ObjectPtr&, bool) const {
    return {};
}

// Called by setSourceListItems() when the new rows are in place but before the pending selection
// is restored, and with m_syncingSelection set. An override can expand or adjust rows here without
// a source being chosen.
void ITunesBaseViewController::sourceListArranged() {}

// ----- view

QWidget* ITunesBaseViewController::makeView() {
    // Only builds and configures the widgets. Their signals are connected in loadView(), after the
    // stored sort has been read.
    auto* view = new QWidget;
    view->setObjectName(classInfo().name());
    view->setAccessibleName(classInfo().name());
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QWidget(view);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(6, 4, 6, 4);
    topRow->addStretch(1);
    m_filterSearchField = new QLineEdit(top);
    m_filterSearchField->setObjectName(QStringLiteral("filterSearchField"));
    m_filterSearchField->setAccessibleName(QObject::tr("Filter"));
    m_filterSearchField->setPlaceholderText(QObject::tr("Filter"));
    m_filterSearchField->setClearButtonEnabled(true);
    m_filterSearchField->setFixedWidth(200);
    topRow->addWidget(m_filterSearchField);
    column->addWidget(top);

    auto* splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setChildrenCollapsible(false);
    column->addWidget(splitter, 1);
    // Without a source list the outline view and its model are never made, which is why the source
    // methods test m_sourceListOutlineView before they use it.
    if (hasSourceList()) {
        auto* outline = new CVNMacOutlineView(splitter);
        m_sourceListOutlineView = outline;
        outline->setObjectName(QStringLiteral("sourceListOutlineView"));
        outline->setAccessibleName(QObject::tr("Sources"));
        outline->setHeaderHidden(true);
        outline->setIndentation(14);
        outline->setMinimumWidth(180);
        outline->setItemDelegate(new CVNImageAndTextDelegate(outline));
        outline->setUniformRowHeights(false);
        m_sourceModel = new ITunesSourceListModel(this);
        outline->setModel(m_sourceModel);
    }
    auto* table = new CVNLibrarySongTableView(splitter);
    table->dragAndDrop = this;
    m_itemsTableView = table;
    table->setObjectName(QStringLiteral("itemsTableView"));
    table->setAccessibleName(QObject::tr("Songs"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false); // the view controller sorts; the header reports clicks
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(22);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Pressing and moving drags the selected songs; it draws no rubber band over rows that would each be chosen.
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragOnly);
    table->setAcceptDrops(false);
    m_itemsModel = new ITunesItemsModel(this);
    table->setModel(m_itemsModel);
    // Together 700, the width the splitter gives the table beside a source list of 240. The last
    // column stretches over whatever is left.
    static const int widths[kColumnCount] = {40, 260, 170, 170, 60};
    for (int c = 0; c < kColumnCount; ++c)
        table->setColumnWidth(c, widths[c]);
    // The log name drops the 14 letters of "ViewController", so this class logs as "ITunesBase
    // row". A subclass name has to be at least that long, and should end the same way.
    table->viewport()->installEventFilter(
        new CVNRowPositionLogger(table, classInfo().name().chopped(14) + QStringLiteral(" row")));
    // The table is the last pane with or without a source list, so counting from the end gives it
    // the extra width in both cases.
    splitter->setStretchFactor(splitter->count() - 1, 1);
    if (hasSourceList())
        splitter->setSizes({240, 700});
    return view;
}

// The order counts: the stored sort is read first, so that the first load already comes back
// sorted, then the signals are connected, and only then do the loads start.
void ITunesBaseViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // The callbacks below are kept by widgets and by the controller itself. A shared pointer in
    // them would keep the controller alive for as long as they exist, so each one takes the weak
    // pointer and does nothing once the controller is gone.
    std::weak_ptr<ITunesBaseViewController> weak = self();
    // What the interface file would bind: the stored sort, then the default one on the first notification.
    m_sortDescriptors = CVNSortDescriptorDefaults::sortDescriptorArrayFromUserDefaultsForKey(
                            sortDescriptorUserDefaultsKey(), defaults(), defaultSortSelector())
                            .value_or(CVNSortDescriptors{});
    // Falls back to the default sort when none was stored, and sets the header arrow. There are no
    // items yet, so the rearrangement it makes shows an empty list.
    updateSortDescriptors();

    QObject::connect(m_itemsTableView, &QAbstractItemView::doubleClicked, m_itemsTableView, [weak] {
        if (auto me = weak.lock())
            me->handleDoubleClickAction();
    });
    // The selection model came into being with setModel() in makeView(). Giving the table another
    // model would replace it and silently drop this connection.
    QObject::connect(
        m_itemsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_itemsTableView, [weak] {
            auto me = weak.lock();
            if (!me || me->m_syncingSelection)
                return;
            // While the button is down the change is only noted. The pressed song is kept as an
            // object and not as a row number, because a reload before the release can move it.
            // Changes from the keyboard are chosen at once.
            if (me->m_pointerDown) {
                me->m_choiceWaitsForRelease = true;
                const QList<int> rows = me->selectedItemRows();
                me->m_pressedItem =
                    rows.isEmpty() || rows.first() >= me->m_arranged.size() ? nullptr : me->m_arranged[rows.first()];
            } else
                me->selectedObjectsDidChange();
        });
    // A row is chosen by a click: the press selects, the release chooses (unless the press became a drag).
    m_itemsTableView->viewport()->installEventFilter(new PointerChoiceFilter(m_itemsTableView, [weak](bool down) {
        auto me = weak.lock();
        if (!me)
            return;
        if (down) {
            me->m_pointerDown = true;
            return;
        }
        // The release ends the hold on the pressed row whatever happened in between. Reading both
        // flags through exchange clears them, so one press leads to at most one choice, and a
        // click that changed no selection leads to none.
        me->m_pressedItem.reset();
        if (std::exchange(me->m_pointerDown, false) && std::exchange(me->m_choiceWaitsForRelease, false))
            me->selectedObjectsDidChange();
    }));
    QObject::connect(
        m_itemsTableView->horizontalHeader(), &QHeaderView::sectionClicked, m_itemsTableView, [weak](int section) {
            auto me = weak.lock();
            if (!me || section < 0 || section >= kColumnCount)
                return;
            const QString key = QString::fromLatin1(kColumns[section].key);
            // A click on the column already sorted on flips its direction, and any other column
            // starts ascending. Sorted on "index", a click on "#" asks for "trackNumber", which is
            // a different key and so starts ascending.
            const bool same = !me->m_sortDescriptors.isEmpty() && me->m_sortDescriptors.first().key == key;
            const QString selector = section == 0 || section == 4 ? QStringLiteral("compare:")
                                                                  : QStringLiteral("localizedCaseInsensitiveCompare:");
            me->setSortDescriptors({{key, same ? !me->m_sortDescriptors.first().ascending : true, selector}});
        });
    QObject::connect(m_itemsTableView, &QWidget::customContextMenuRequested, m_itemsTableView,
                     [weak](const QPoint& at) {
                         auto me = weak.lock();
                         if (!me)
                             return;
                         // The row under the pointer, or -1 over empty space. It has to be set
                         // before the menu is updated and stays valid while exec() runs, because
                         // createPlaylistWithSelection() reads it; afterwards it is cleared so
                         // that it cannot affect a later call.
                         me->m_clickedRow = me->m_itemsTableView->indexAt(at).row();
                         me->menuNeedsUpdate();
                         me->itemsTableViewMenu()->exec(me->m_itemsTableView->viewport()->mapToGlobal(at));
                         me->m_clickedRow = -1;
                     });
    QObject::connect(m_filterSearchField, &QLineEdit::textChanged, m_filterSearchField, [weak](const QString& text) {
        if (auto me = weak.lock())
            me->updateFilter(text);
    });
    // If the controller is gone the answer is true, which leaves the key to the list.
    m_itemsTableView->installEventFilter(new TypeSelectFilter(m_itemsTableView, [weak](const QString& text) {
        auto me = weak.lock();
        return !me || me->tableViewShouldTypeSelect(text);
    }));
    if (m_sourceListOutlineView) {
        QObject::connect(m_sourceListOutlineView->selectionModel(), &QItemSelectionModel::selectionChanged,
                         m_sourceListOutlineView, [weak] {
                             if (auto me = weak.lock(); me && !me->m_syncingSelection)
                                 me->selectedSourceDidChange();
                         });
        m_sourceListOutlineView->installEventFilter(
            new TypeSelectFilter(m_sourceListOutlineView, [weak](const QString& text) {
                auto me = weak.lock();
                return !me || me->outlineViewShouldTypeSelect(text);
            }));
    }
    // The arrows reach the controller as the playback menu's move commands while one of its lists has the keys.
    for (const auto& [action, key, modifiers] :
         {std::tuple{"moveUp:", Qt::Key_Up, Qt::NoModifier}, std::tuple{"moveDown:", Qt::Key_Down, Qt::NoModifier},
          std::tuple{"moveUpAndModifySelection:", Qt::Key_Up, Qt::ShiftModifier},
          std::tuple{"moveDownAndModifySelection:", Qt::Key_Down, Qt::ShiftModifier}})
        handleAction(QString::fromLatin1(action), [weak, key = key, modifiers = modifiers](QObject*) {
            if (auto me = weak.lock())
                me->handleKeyboardEquivalent(key, modifiers);
        });
    // Selects the row of the current song again without scrolling, so that the list stays where
    // the user left it.
    setMediaItemLocalDataChangedBlock(cvnBlock<Pane, ObjectPtr>([weak](Pane, const ObjectPtr&) {
        if (auto me = weak.lock())
            me->selectCurrentItemAndScroll(false);
    }));
    // The source load is queued first and the queue is serial, so the tree is read before the
    // songs. If restoring the source selection then changes the source, selectedSourceDidChange()
    // asks for the songs once more.
    refreshSourceList();
    refresh();
}

void ITunesBaseViewController::registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                                                platform::NotificationCenter& center) {
    MacAudioBaseViewController::registerNotificationsForWeakSelf(pane, center);
    std::weak_ptr<ITunesBaseViewController> weak = self();
    // Delivered on the main queue because the handler starts loads, which read widgets and change
    // the loading flags. The token is kept so that the observer can be removed later.
    m_libraryChangeToken = center.addObserver(CVNIMediaLibraryDidChangeNotification, nullptr,
                                              platform::DispatchQueue::main(), [weak](const platform::Notification&) {
                                                  if (auto me = weak.lock())
                                                      me->iTunesLibraryDidChange();
                                              });
}

void ITunesBaseViewController::deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                                                    platform::NotificationCenter& center) {
    if (m_libraryChangeToken)
        center.removeObserver(m_libraryChangeToken);
    // With the token cleared, a second call removes nothing twice.
    m_libraryChangeToken.reset();
    MacAudioBaseViewController::deregisterNotificationsForParentSelf(pane, center);
}

// A burst of changes stays cheap: while a load is running, further requests only set its rerun
// flag, so they add a single load after it.
void ITunesBaseViewController::iTunesLibraryDidChange() {
    refreshSourceList();
    refresh();
}

// ----- loading

void ITunesBaseViewController::setLoadingFlag(bool& flag, bool on) {
    // The key is found by comparing addresses, so the flag passed in must be one of the two
    // loading members. Any other reference would be announced as "sourceListItemsLoading".
    const QString key =
        &flag == &m_itemsLoading ? QStringLiteral("itemsLoading") : QStringLiteral("sourceListItemsLoading");
    // An unchanged value is not announced, so observers hear only of real starts and ends.
    if (flag == on)
        return;
    willChangeValueForKey(key);
    flag = on;
    didChangeValueForKey(key);
}

// Loads the songs of the selected source. The main thread takes copies of all the load needs, the
// library queue reads, prepares and sorts under the lock, and the main thread shows the result.
// Before the view exists there is nothing to fill and the call does nothing. Call it on the main
// thread, where the flags live.
void ITunesBaseViewController::refresh() {
    if (!m_itemsTableView)
        return;
    if (m_itemsLoading) {
        m_itemsRerun = true; // run again once the running load has delivered
        return;
    }
    setLoadingFlag(m_itemsLoading, true);
    // The selection as it is now, on the main thread, is what the new list selects.
    if (m_selectedItem)
        m_pendingItemSelectionObject = m_selectedItem;
    // Taken now for the whole load. If another source is chosen meanwhile, its refresh() finds the
    // load running and sets m_itemsRerun, so the new source is loaded right after this one.
    const ObjectPtr source = m_selectedSourceListItem;
    const ITunesLibraryAccess access = libraryAccess();
    // A shared pointer on purpose: it keeps the controller alive until the result has been
    // delivered.
    auto me = self();
    // The filter template and the first sort descriptor are fetched here because the block runs on
    // another thread, where the controller's members must not be read.
    const std::optional<platform::Predicate> filterTemplate = filterPredicateTemplate();
    const std::optional<CVNSortDescriptor> sort =
        m_sortDescriptors.isEmpty() ? std::nullopt : std::optional(m_sortDescriptors.first());
    itunesLibraryBackgroundQueue()->async([me, source, access, filterTemplate, sort] {
        ObjectList result;
        auto prepared = std::make_shared<Prepared>();
        {
            // Held over the load, the preparation and the sort, as all three read library objects.
            std::lock_guard guard(*access.lock);
            result = me->itemsForItemsArray(access, source);
            *prepared = prepare(result, filterTemplate);
            // The rows come sorted as the list is now: a long list shows in its order at once.
            if (sort) {
                // The same key that rearrangeItems() looks up, so the order made here is found
                // there and the songs are not sorted again on the main thread.
                prepared->orderKey = CVNCachingArrayController::cacheKeyForDescriptor(*sort);
                prepared->order = orderOf(result, *sort);
            }
        }
        platform::DispatchQueue::main()->async([me, result, prepared] {
            me->setItems(result, std::move(*prepared));
            // Cleared after the items are in, so an observer that sees loading end finds the new
            // list. It must also come before the rerun below, since refresh() would otherwise only
            // note yet another rerun.
            me->setLoadingFlag(me->m_itemsLoading, false);
            ++me->m_itemsLoadCount;
            CVNLog(QStringLiteral("%1 loaded %2 items").arg(me->classInfo().name()).arg(result.size()));
            if (std::exchange(me->m_itemsRerun, false))
                me->refresh();
        });
    });
}

// Works like refresh() for the source tree: one load at a time, with requests during a load folded
// into one rerun. The source selected now is remembered so that setSourceListItems() can find it
// among the new nodes.
void ITunesBaseViewController::refreshSourceList() {
    if (!m_sourceListOutlineView)
        return;
    if (m_sourceListItemsLoading) {
        m_sourceListRerun = true;
        return;
    }
    setLoadingFlag(m_sourceListItemsLoading, true);
    if (m_selectedSourceListItem)
        m_pendingSourceListSelectionObject = m_selectedSourceListItem;
    const ITunesLibraryAccess access = libraryAccess();
    auto me = self();
    itunesLibraryBackgroundQueue()->async([me, access] {
        ITunesTreeNodeList result;
        {
            std::lock_guard guard(*access.lock);
            result = me->itemsForSourceListItemsArray(access);
        }
        platform::DispatchQueue::main()->async([me, result] {
            me->setSourceListItems(result);
            me->setLoadingFlag(me->m_sourceListItemsLoading, false);
            ++me->m_sourceListLoadCount;
            if (std::exchange(me->m_sourceListRerun, false))
                me->refreshSourceList();
        });
    });
}

// For items set directly on the calling thread. No order is prepared, so rearrangeItems() sorts
// them itself, or on the library queue for a long list.
void ITunesBaseViewController::setItems(const ObjectList& items) {
    Prepared prepared;
    {
        std::lock_guard guard(*libraryAccess().lock);
        prepared = prepare(items, filterPredicateTemplate());
    }
    setItems(items, std::move(prepared));
}

// All that is keyed by positions in the old list has to go before the new one is arranged: cached
// orders, running sorts and the last filter texts. The generation is raised before rearranging, so
// that background results for the old items are dropped when they arrive.
void ITunesBaseViewController::setItems(const ObjectList& items, Prepared prepared) {
    m_items = items;
    m_prepared = std::move(prepared);
    // Moved into a shared constant vector, so that a filter running on the library queue keeps its
    // own hold on the texts even if the items are replaced meanwhile.
    m_folded = std::make_shared<const std::vector<QStringList>>(std::exchange(m_prepared.folded, {}));
    m_orders.clear();
    m_sorting.clear();
    m_lastWanted.clear();
    // Used only if it covers every item. The user may have changed the sort during the load; since
    // the order is stored under its own key, it then simply waits in the cache.
    if (!m_prepared.orderKey.isEmpty() && m_prepared.order.size() == size_t(items.size()))
        m_orders.insert(m_prepared.orderKey, std::exchange(m_prepared.order, {}));
    ++m_itemsGeneration;
    rearrangeItems();
}

namespace {
// The length from which sorting and filtering leave the main thread, shared by all instances: 4999
// songs are sorted at once, 5000 on the library queue. A lower value sends shorter lists there
// too.
qsizetype sortOffTheMainThreadItems = 5000;
} // namespace

qsizetype ITunesBaseViewController::sortOffTheMainThreadFrom() {
    return sortOffTheMainThreadItems;
}

void ITunesBaseViewController::setSortOffTheMainThreadFrom(qsizetype items) {
    sortOffTheMainThreadItems = items;
}

// Works out per item what filtering and the play queue need later, so that they need not read the
// library again. The caller holds the library lock. The entry, summary and ID lists run parallel
// to the items; an item without a song keeps ID 0 and invalid variants, which the queue arrays
// leave out.
ITunesBaseViewController::Prepared ITunesBaseViewController::prepare(const ObjectList& items,
                                                                     const std::optional<platform::Predicate>& filter) {
    Prepared p;
    if (filter)
        MediaSearchViewController::foldForTemplate(items, {}, *filter, p.folded, p.foldOptions);
    QList<ObjectPtr> songs;
    // Maps a place among the songs back to a place among the items. With a song, an entry without
    // one and another song, it holds 0 and 2, and the data of the second song is stored at 2.
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (auto item = iTunesMediaItemOf(items[i])) {
            songs.append(item);
            at.push_back(i);
        }
    // The summaries are built in one batch for the songs alone. The batch may come back shorter
    // than the songs, so its size is checked before each use below.
    const auto summaries = mediaItemSummaryArrayFromMPMediaItemArray(songs);
    p.entries = QVariantList(items.size());
    p.summaries = QVariantList(items.size());
    p.ids.assign(size_t(items.size()), 0);
    for (size_t k = 0; k < at.size(); ++k) {
        const qsizetype i = at[k];
        const qint64 id = signedID(std::static_pointer_cast<CVNIMediaItem>(songs[qsizetype(k)])->persistentID());
        p.ids[size_t(i)] = id;
        p.entries[i] = QVariantMap{{QStringLiteral("persistentID"), id}};
        if (qsizetype(k) < summaries.size())
            p.summaries[i] = QVariant::fromValue<platform::CodingPtr>(summaries[qsizetype(k)]);
    }
    return p;
}

// Returns positions in the items and not the items themselves: titles "b", "A", "c" sorted
// ascending without regard to case give 1, 0, 2. The caller holds the library lock, as the values
// are read from library objects.
ITunesBaseViewController::Order ITunesBaseViewController::orderOf(const ObjectList& items, const CVNSortDescriptor& d) {
    // Each key is read once per item, and texts compare by collation keys.
    const bool onEntry = d.key == QStringLiteral("index");
    // The value of one item, its collation key when the value is a text, and the position it came
    // from. The key is worked out once, so the many comparisons of a sort do not collate the texts
    // afresh.
    struct Keyed {
        QVariant value;
        std::optional<QCollatorSortKey> text;
        qsizetype at;
    };
    // Folded first: the collator ignores its case setting where the system has no collation library.
    const bool caseless = !d.selector.startsWith(QStringLiteral("compare"));
    QCollator collator;
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ObjectPtr& object = items[i];
        QVariant value;
        if (onEntry)
            value = object->valueForKey(d.key);
        else if (auto item = iTunesMediaItemOf(object))
            value = item->valueForKey(d.key);
        std::optional<QCollatorSortKey> text;
        // A null text gets no collation key and is compared by compareValues(), which places
        // absent values first.
        if (value.typeId() == QMetaType::QString && !value.toString().isNull())
            text = collator.sortKey(caseless ? value.toString().toCaseFolded() : value.toString());
        keyed.push_back({value, std::move(text), i});
    }
    // Stable, so songs with equal values keep their loaded order. Descending swaps the test
    // instead of reversing the result, so such songs stay in loaded order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&d](const Keyed& a, const Keyed& b) {
        int c;
        if (a.text && b.text)
            c = a.text->compare(*b.text);
        else
            c = CVNSortDescriptor::compareValues(a.value, b.value, d.selector);
        return d.ascending ? c < 0 : c > 0;
    });
    Order order;
    order.reserve(keyed.size());
    for (const Keyed& k : keyed)
        order.push_back(k.at);
    return order;
}

// Sorts on the library queue, then has rearrangeItems() show the result. m_sorting holds the keys
// under way, so asking again for an order that is being worked out does not queue it twice.
void ITunesBaseViewController::sortOffTheMainThread(const QString& key, const CVNSortDescriptor& descriptor) {
    if (m_sorting.contains(key))
        return;
    m_sorting.insert(key);
    const ITunesLibraryAccess access = libraryAccess();
    const ObjectList items = m_items;
    const quint64 generation = m_itemsGeneration;
    std::weak_ptr<ITunesBaseViewController> weak = self();
    itunesLibraryBackgroundQueue()->async([weak, access, items, descriptor, key, generation] {
        auto order = std::make_shared<Order>();
        {
            std::lock_guard guard(*access.lock);
            *order = orderOf(items, descriptor);
        }
        platform::DispatchQueue::main()->async([weak, order, key, generation] {
            auto me = weak.lock();
            if (!me || generation != me->m_itemsGeneration)
                return; // the items were replaced meanwhile: their own sort runs
            // The order is cached even if the user has moved on to another sort. rearrangeItems()
            // looks up whichever sort is current, so a late order is never shown in place of the
            // chosen one.
            me->m_sorting.remove(key);
            me->m_orders.insert(key, std::move(*order));
            me->rearrangeItems();
        });
    });
}

// Replaces the source tree and restores the selection. Needs the outline view and its model, which
// refreshSourceList() checks before it loads. Selection signals are ignored throughout, and the
// selected object is compared with the earlier one at the end, so the songs are reloaded at most
// once, and only if the source object differs.
void ITunesBaseViewController::setSourceListItems(const ITunesTreeNodeList& nodes) {
    const ObjectPtr before = m_selectedSourceListItem;
    m_syncingSelection = true;
    m_sourceModel->beginReset();
    m_sourceListItems = nodes;
    m_sourceModel->endReset();
    sourceListArranged();
    if (m_pendingSourceListSelectionObject)
        if (ITunesTreeNode* node = treeNodeForSourceListItem(m_pendingSourceListSelectionObject)) {
            const QModelIndex index = m_sourceModel->indexForNode(node);
            // All ancestors are expanded first, because a row inside a collapsed parent could not
            // be scrolled to.
            for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                m_sourceListOutlineView->expand(up);
            m_sourceListOutlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            m_sourceListOutlineView->scrollTo(index, QAbstractItemView::PositionAtCenter);
            // Forgotten only once it has been found. A source that this load did not bring stays
            // pending for a later one.
            m_pendingSourceListSelectionObject.reset();
        }
    m_syncingSelection = false;
    ITunesTreeNode* selected = selectedSourceListNode();
    const ObjectPtr now = selected ? selected->representedObject : nullptr;
    if (now != before)
        selectedSourceDidChange();
}

// ----- arrangement

void ITunesBaseViewController::setSortDescriptors(const CVNSortDescriptors& descriptors) {
    m_sortDescriptors = descriptors;
    updateSortDescriptors();
}

// Applies the current sort everywhere it shows: the default if there is none, the header arrow,
// the arrangement and the stored setting. Only the first descriptor decides the arrow and the
// order.
void ITunesBaseViewController::updateSortDescriptors() {
    if (m_sortDescriptors.isEmpty() && !defaultSortKey().isEmpty())
        m_sortDescriptors = {{defaultSortKey(), true, defaultSortSelector()}};
    if (m_itemsTableView && !m_sortDescriptors.isEmpty())
        for (int c = 0; c < kColumnCount; ++c)
            if (QString::fromLatin1(kColumns[c].key) == m_sortDescriptors.first().key ||
                (c == 0 && m_sortDescriptors.first().key == QStringLiteral("index")))
                m_itemsTableView->horizontalHeader()->setSortIndicator(
                    c, m_sortDescriptors.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    rearrangeItems();
    // An empty sort is not written, so whatever was stored before remains.
    if (!m_sortDescriptors.isEmpty())
        CVNSortDescriptorDefaults::storeSortDescriptors(m_sortDescriptors, sortDescriptorUserDefaultsKey(), defaults());
}

// The predicate doubles as the switch: none means no filtering. The typed text is not built into
// it but handed over when songs are tested, so the template stays the same from one keystroke to
// the next.
void ITunesBaseViewController::updateFilter(const QString& text) {
    m_filterText = text;
    m_filterPredicate = text.isEmpty() ? std::nullopt : filterPredicateTemplate();
    rearrangeItems();
}

// The items in the sort order (worked out once per order while the items stay, a long list's on the library
// queue), then filtered on the texts folded when the items came: a keystroke or a sort already used only gathers.
void ITunesBaseViewController::rearrangeItems() {
    // The model is made together with the view, so before that there is nothing to arrange.
    if (!m_itemsModel)
        return;
    ++m_arrangeSerial; // a filter still running on the library queue shows nothing now
    Order order;
    QString orderKey;
    // Without a sort the order is simply 0, 1, 2 and so on, the order in which the items were
    // loaded.
    if (m_sortDescriptors.isEmpty()) {
        order.resize(size_t(m_items.size()));
        for (qsizetype i = 0; i < m_items.size(); ++i)
            order[size_t(i)] = i;
    } else {
        const CVNSortDescriptor& d = m_sortDescriptors.first();
        const QString key = CVNCachingArrayController::cacheKeyForDescriptor(d);
        orderKey = key;
        auto found = m_orders.constFind(key);
        if (found == m_orders.constEnd()) {
            if (m_items.size() >= sortOffTheMainThreadItems) {
                sortOffTheMainThread(key, d); // the rows follow when it is there
                return;
            }
            // A short list is sorted right here, and the lock is needed because orderOf() reads
            // the songs.
            std::lock_guard guard(*libraryAccess().lock);
            found = m_orders.insert(key, orderOf(m_items, d));
        }
        order = *found;
    }
    Order positions;
    positions.reserve(order.size());
    const bool filtering = m_filterPredicate.has_value();
    // The quick way needs a folded text row for every item and the options they were folded with.
    // Otherwise each song is tested with the predicate itself, under the library lock.
    if (filtering && m_folded && m_folded->size() == size_t(m_items.size()) && !m_prepared.foldOptions.empty()) {
        // The same test as the template's, on texts folded once: the filter text is only ever a value.
        std::vector<QString> wanted;
        // One wanted text for each set of fold options, so that the typed text is folded the same
        // way as the song texts it is compared with.
        for (int options : m_prepared.foldOptions)
            wanted.push_back(platform::Predicate::fold(m_filterText, options));
        // Typing on: what the longer text matches is among what the shorter one showed, in the same order.
        bool narrowing = orderKey == m_lastWantedOrder && m_lastWanted.size() == wanted.size() &&
                         m_arrangedPositions.size() == size_t(m_arranged.size());
        // From "be" to "beat" every text still contains the earlier one, so only the rows now
        // shown need testing. From "beat" back to "be", or on to "bat", the test fails and the
        // whole order is searched again.
        for (size_t c = 0; narrowing && c < wanted.size(); ++c)
            narrowing = !m_lastWanted[c].isEmpty() && wanted[c].contains(m_lastWanted[c]);
        // Only a reference, so m_arrangedPositions must not change before the loop below is done.
        // That is why the matches go into a list of their own.
        const Order& candidates = narrowing ? m_arrangedPositions : order;
        // What counts is the number of candidates and not of all items: with 20000 songs already
        // narrowed to 300, the next keystroke is filtered at once.
        if (qsizetype(candidates.size()) >= sortOffTheMainThreadItems) {
            filterOffTheMainThread(candidates, std::move(wanted), orderKey);
            return;
        }
        for (qsizetype i : candidates)
            if (MediaSearchViewController::foldedMatch((*m_folded)[size_t(i)], wanted))
                positions.push_back(i);
        // Remembered only when the rows for this text are about to be shown, so m_lastWanted
        // describes m_arrangedPositions. Narrowing relies on that; a filter on the library queue
        // sets it on delivery for the same reason.
        m_lastWanted = wanted;
        m_lastWantedOrder = orderKey;
    } else if (filtering) {
        m_lastWanted.clear();
        std::lock_guard guard(*libraryAccess().lock);
        const QVariantMap variables{{QStringLiteral("FILTER"), m_filterText}};
        for (qsizetype i : order)
            if (m_filterPredicate->evaluate(*m_items[i], variables))
                positions.push_back(i);
    } else {
        // With the filter off, the next text typed has to start from the full order.
        m_lastWanted.clear();
        positions = std::move(order);
    }
    showArranged(std::move(positions));
}

void ITunesBaseViewController::filterOffTheMainThread(Order candidates, std::vector<QString> wanted,
                                                      const QString& orderKey) {
    // The serial and the generation are noted now and compared on delivery: the first changes with
    // every rearrangement, the second with every new list. No library lock is taken, because the
    // block reads only the folded texts and never the songs.
    const int serial = m_arrangeSerial;
    const quint64 generation = m_itemsGeneration;
    std::weak_ptr<ITunesBaseViewController> weak = self();
    itunesLibraryBackgroundQueue()->async(
        [weak, folded = m_folded, candidates = std::move(candidates), wanted, orderKey, serial, generation] {
            auto positions = std::make_shared<Order>();
            for (qsizetype i : candidates)
                if (MediaSearchViewController::foldedMatch((*folded)[size_t(i)], wanted))
                    positions->push_back(i);
            platform::DispatchQueue::main()->async([weak, positions, wanted, orderKey, serial, generation] {
                auto me = weak.lock();
                if (!me || serial != me->m_arrangeSerial || generation != me->m_itemsGeneration)
                    return; // another arrangement came since
                me->m_lastWanted = wanted;
                me->m_lastWantedOrder = orderKey;
                me->showArranged(std::move(*positions));
            });
        });
}

// Turns positions into rows. m_arranged and m_arrangedPositions change together inside the reset
// and stay parallel: row r shows the item at m_arrangedPositions[r]. The reset clears the table's
// selection, which is not the user's doing, so signals are ignored until arrangedItemsDidChange()
// selects anew.
void ITunesBaseViewController::showArranged(Order positions) {
    ObjectList arranged;
    arranged.reserve(qsizetype(positions.size()));
    for (qsizetype i : positions)
        arranged.append(m_items[i]);
    m_syncingSelection = true;
    m_itemsModel->beginReset();
    m_arranged = std::move(arranged);
    m_arrangedPositions = std::move(positions);
    m_itemsModel->endReset();
    m_syncingSelection = false;
    arrangedItemsDidChange();
}

void ITunesBaseViewController::arrangedItemsDidChange() {
    // Both arrays follow the arranged order, so they are rebuilt on the next request.
    m_playbackItemsArray.reset();
    m_playbackItemSummaryArray.reset();
    // A reload while the button is down on a row keeps that row for the release to choose.
    if (m_pointerDown && m_pressedItem) {
        if (const qsizetype at = m_arranged.indexOf(m_pressedItem); at >= 0) {
            m_syncingSelection = true;
            // Bracketed, because putting the pressed row back is not a choice; the choice follows
            // with the release.
            selectItemRows({int(at)}, false);
            m_syncingSelection = false;
            return;
        }
    }
    // After a held row, a song waiting to be selected comes next, and the current song last. If a
    // filter hides the waiting song it stays pending, and the current song is selected in the
    // meantime.
    if (m_pendingItemSelectionObject) {
        const qsizetype at = m_arranged.indexOf(m_pendingItemSelectionObject);
        if (at >= 0) {
            m_pendingItemSelectionObject.reset();
            selectItemRows({int(at)}, true);
            return;
        }
    }
    selectCurrentItemAndScroll(true);
}

// ----- selection

QList<int> ITunesBaseViewController::selectedItemRows() const {
    QList<int> rows;
    if (!m_itemsTableView)
        return rows;
    for (const QModelIndex& index : m_itemsTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model lists rows in no fixed order. Sorting makes the first one the topmost,
    // which is the song that callers start from.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ITunesBaseViewController::selectItemRows(const QList<int>& rows, bool scroll) {
    if (!m_itemsTableView)
        return;
    // Collected into one selection, so that selectionChanged fires once and not for each row. An
    // empty list of rows clears the selection.
    QItemSelection selection;
    for (int row : rows)
        selection.select(m_itemsModel->index(row, 0), m_itemsModel->index(row, kColumnCount - 1));
    m_itemsTableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty()) {
        // Moves the keyboard position without touching the selection, so that the arrow keys go on
        // from the selected row.
        m_itemsTableView->selectionModel()->setCurrentIndex(m_itemsModel->index(rows.first(), 1),
                                                            QItemSelectionModel::NoUpdate);
        if (scroll)
            m_itemsTableView->scrollTo(m_itemsModel->index(rows.first(), 1), QAbstractItemView::PositionAtCenter);
    }
}

// The player's current song where there is an AudioPlaybackController, otherwise the record from
// mildRecord(). The result may be null, and callers check for it.
std::shared_ptr<CVNMediaItemLocalData> ITunesBaseViewController::currentSong() {
    if (auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
        return apc->currentItemLocalData();
    return mildRecord();
}

void ITunesBaseViewController::selectCurrentItemAndScroll(bool scroll) {
    auto song = currentSong();
    QVariant current;
    // The ID is read inside the song's block, and the call waits for it, so the variant is filled
    // before it is tested.
    if (song)
        cvnPerformBlockAndWait(song, [&] { current = song->persistentID(); });
    if (current.isNull()) {
        // With no current song the selection is emptied with the selection model's signals
        // blocked, so that clearing it is not handled as a choice.
        const QSignalBlocker quiet(m_itemsTableView ? m_itemsTableView->selectionModel() : nullptr);
        selectItemRows({}, false);
        return;
    }
    const QVariantList entries = playbackItemsArray();
    const qint64 wanted = current.toLongLong();
    int found = -1;
    // The first match wins, so a song that is in a playlist twice is selected at its upper place.
    // Without a match the selection is cleared.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].toMap().value(QStringLiteral("persistentID")).toLongLong() == wanted) {
            found = i;
            break;
        }
    m_syncingSelection = true;
    selectItemRows(found >= 0 ? QList<int>{found} : QList<int>{}, scroll && found >= 0);
    m_syncingSelection = false;
}

// Selects the song if it is in the arrangement and otherwise leaves it pending until an
// arrangement contains it; null drops a pending song. The same song again does nothing, unless it
// comes from the search list, where it has to be scrolled to once more.
void ITunesBaseViewController::setSelectedItem(const ObjectPtr& item) {
    if (item == m_selectedItem && !m_itemBeingSelectedFromSearchList)
        return;
    m_selectedItem = item;
    const qsizetype at = item ? m_arranged.indexOf(item) : -1;
    if (at >= 0)
        selectItemRows({int(at)}, true);
    else
        m_pendingItemSelectionObject = item;
    m_itemBeingSelectedFromSearchList = false;
}

// Depth first, each node before its children, so the topmost match wins. The comparison reads
// library objects, so the caller holds the library lock.
ITunesTreeNode* ITunesBaseViewController::findNode(const ITunesTreeNodeList& nodes, const ObjectPtr& item) const {
    for (const ITunesTreeNodePtr& node : nodes) {
        if (sourceListItemIsEqualTo(node->representedObject, item))
            return node.get();
        if (ITunesTreeNode* below = findNode(node->childNodes, item))
            return below;
    }
    return nullptr;
}

ITunesTreeNode* ITunesBaseViewController::treeNodeForSourceListItem(const ObjectPtr& item) const {
    if (!item)
        return nullptr;
    std::lock_guard guard(*const_cast<ITunesBaseViewController*>(this)->libraryAccess().lock);
    return findNode(m_sourceListItems, item);
}

// The pointer belongs to the tree and is good only until setSourceListItems() puts in new nodes,
// so it should be used at once and not kept.
ITunesTreeNode* ITunesBaseViewController::selectedSourceListNode() const {
    if (!m_sourceListOutlineView)
        return nullptr;
    const QModelIndexList rows = m_sourceListOutlineView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_sourceModel->nodeForIndex(rows.first());
}

// With nothing selected the source becomes null, and the songs are then loaded without one.
void ITunesBaseViewController::selectedSourceDidChange() {
    m_playbackItemsArray.reset();
    m_playbackItemSummaryArray.reset();
    ITunesTreeNode* node = selectedSourceListNode();
    setSelectedSourceListItem(node ? node->representedObject : nullptr);
}

// Serves both directions: a source the user selected in the outline, and one set by code that the
// outline still has to show. Either way the songs are reloaded through refresh().
void ITunesBaseViewController::setSelectedSourceListItem(const ObjectPtr& item) {
    if (item == m_selectedSourceListItem && !m_itemBeingSelectedFromSearchList)
        return;
    m_selectedSourceListItem = item;
    if (item && m_sourceListOutlineView) {
        ITunesTreeNode* selected = selectedSourceListNode();
        // If the outline already shows this source selected, its selection is left alone, so a
        // click does not scroll the list under the pointer.
        if (!(selected && selected->representedObject == item && !m_itemBeingSelectedFromSearchList)) {
            if (ITunesTreeNode* node = treeNodeForSourceListItem(item)) {
                const QModelIndex index = m_sourceModel->indexForNode(node);
                for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                    m_sourceListOutlineView->expand(up);
                // Without this the selection change would come back here through
                // selectedSourceDidChange().
                m_syncingSelection = true;
                m_sourceListOutlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
                m_syncingSelection = false;
                m_sourceListOutlineView->scrollTo(index, QAbstractItemView::PositionAtCenter);
            } else {
                // The tree does not hold this source yet; setSourceListItems() selects it when a
                // load brings it.
                m_pendingSourceListSelectionObject = item;
            }
        }
    }
    m_itemBeingSelectedFromSearchList = false;
    refresh();
}

// Lists that are still empty are loaded again each time the view appears. The current song is not
// selected while a song from the search list is awaited, since that would displace it.
void ITunesBaseViewController::setViewIsVisible(bool visible) {
    MacAudioBaseViewController::setViewIsVisible(visible);
    if (!visible || !didLoadView())
        return;
    if (m_sourceListItems.isEmpty())
        refreshSourceList();
    if (m_items.isEmpty())
        refresh();
    if (!m_itemBeingSelectedFromSearchList)
        selectCurrentItemAndScroll(true);
}

// ----- the play queue

// Gathered from what the load prepared for each item, in the arranged order (entries without a song left out).
QVariantList ITunesBaseViewController::playbackItemsArray() {
    // Kept until the arrangement or the source changes, so handing over the same list again costs
    // nothing. The second branch reads the songs themselves, under the lock, when the prepared
    // entries do not cover the items.
    if (!m_playbackItemsArray) {
        QVariantList built;
        built.reserve(m_arranged.size());
        if (m_prepared.entries.size() == m_items.size() && m_arrangedPositions.size() == size_t(m_arranged.size())) {
            for (qsizetype i : m_arrangedPositions)
                if (m_prepared.entries[i].isValid())
                    built.append(m_prepared.entries[i]);
        } else {
            std::lock_guard guard(*libraryAccess().lock);
            for (const ObjectPtr& object : m_arranged)
                if (auto item = iTunesMediaItemOf(object))
                    built.append(QVariantMap{{QStringLiteral("persistentID"), signedID(item->persistentID())}});
        }
        m_playbackItemsArray = built;
    }
    return *m_playbackItemsArray;
}

QVariantList ITunesBaseViewController::playbackItemSummaryArray() {
    if (!m_playbackItemSummaryArray) {
        QVariantList built;
        // The same two ways as in playbackItemsArray(): gathering the prepared summaries, or
        // building them under the library lock.
        if (m_prepared.summaries.size() == m_items.size() && m_arrangedPositions.size() == size_t(m_arranged.size())) {
            built.reserve(m_arranged.size());
            for (qsizetype i : m_arrangedPositions)
                if (m_prepared.summaries[i].isValid())
                    built.append(m_prepared.summaries[i]);
        } else {
            QList<ObjectPtr> items;
            std::lock_guard guard(*libraryAccess().lock);
            for (const ObjectPtr& object : m_arranged)
                if (auto item = iTunesMediaItemOf(object))
                    items.append(item);
            for (const auto& summary : mediaItemSummaryArrayFromMPMediaItemArray(items))
                built.append(QVariant::fromValue<platform::CodingPtr>(summary));
        }
        m_playbackItemSummaryArray = built;
    }
    return *m_playbackItemSummaryArray;
}

// Hands the whole arranged list to the play queue, starting at the topmost selected song, even if
// several are selected.
void ITunesBaseViewController::selectedObjectsDidChange() {
    const QList<int> rows = selectedItemRows();
    // A hidden browser also selects rows after a reload; that must not change what is playing.
    if (rows.isEmpty() || !viewIsVisible() || rows.first() >= m_arranged.size())
        return;
    const ObjectPtr first = m_arranged[rows.first()];
    auto item = iTunesMediaItemOf(first);
    if (!item)
        return;
    auto store = cvnMediaController();
    qint64 id = 0;
    {
        std::lock_guard guard(*libraryAccess().lock);
        id = signedID(item->persistentID());
    }
    if (store)
        if (auto bridge = std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary))
            bridge->isMPMediaItemImportable(item, true);
    QVariant current;
    if (auto song = currentSong())
        cvnPerformBlockAndWait(song, [&] { current = song->persistentID(); });
    // The chosen song is already the current one, so the queue is left alone and playback is not
    // started over. Both IDs are compared in their signed form.
    if (!current.isNull() && current.toLongLong() == id)
        return;
    // The browser is up only because no song was chosen yet: it stays once this one loads, so that the user can
    // go on choosing; playing (a double click, Space) puts it aside.
    if (auto app = std::dynamic_pointer_cast<AppController>(appController()); app && app->forceShowTunesList())
        app->setShowTunesList(true);
    const QVariantList items = playbackItemsArray();
    const QVariantList summaries = playbackItemSummaryArray();
    CVNLog(QStringLiteral("%1 hands the play queue: %2 songs from position %3")
               .arg(classInfo().name())
               .arg(items.size())
               .arg(rows.first() + 1));
    // When a sink is set it receives the queue in place of the player. The position passed on
    // counts from 0; only the log line above counts from 1.
    if (playbackQueueSink) {
        playbackQueueSink(items, shared_from_this(), playlistName(), rows.first(), QVariant(summaries));
        return;
    }
    if (auto apc = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
        apc->setPlaybackItemsPersistentIDArray(items, shared_from_this(), nullptr, playlistName(), rows.first(),
                                               QVariant(summaries));
}

void ITunesBaseViewController::handleDoubleClickAction() {
    // The song is chosen before the list is hidden, because choosing may itself ask for the list
    // to stay up, and the later call decides.
    selectedObjectsDidChange();
    if (auto app = std::dynamic_pointer_cast<AppController>(appController()))
        app->setShowTunesList(false);
}

bool ITunesBaseViewController::tableViewShouldTypeSelect(const QString& characters) {
    if (characters != QStringLiteral(" "))
        return true;
    // Space first chooses the selected song and then sends the play command. If that song is
    // already current the first step changes nothing, so Space just toggles between play and
    // pause.
    handleDoubleClickAction();
    if (playPauseCommand)
        playPauseCommand();
    else
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, m_itemsTableView);
    return false;
}

// Space on the source list only toggles playback; unlike on the song table, no song is chosen
// first.
bool ITunesBaseViewController::outlineViewShouldTypeSelect(const QString& characters) {
    if (characters != QStringLiteral(" "))
        return true;
    if (playPauseCommand)
        playPauseCommand();
    else
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, m_sourceListOutlineView);
    return false;
}

QAbstractItemView* ITunesBaseViewController::focusedList() const {
    // Asks the window and not the application, so the answer holds while the window is in the
    // background too.
    QWidget* focus = m_itemsTableView ? m_itemsTableView->window()->focusWidget() : nullptr;
    if (focus && focus == m_itemsTableView.data())
        return m_itemsTableView;
    if (focus && focus == m_sourceListOutlineView.data())
        return m_sourceListOutlineView;
    return nullptr;
}

bool ITunesBaseViewController::respondsToAction(const QString& action) const {
    // Only while a list has the keys; otherwise the commands go on to their menu's meaning.
    if (action.startsWith(QStringLiteral("moveUp")) || action.startsWith(QStringLiteral("moveDown")))
        return focusedList() && MacAudioBaseViewController::respondsToAction(action);
    return MacAudioBaseViewController::respondsToAction(action);
}

void ITunesBaseViewController::handleKeyboardEquivalent(int key, Qt::KeyboardModifiers modifiers) {
    QAbstractItemView* list = focusedList();
    if (!list || !list->model() || list->model()->rowCount() == 0)
        return;
    // The arrow is given to the list as a key press, so moving and extending with Shift work as Qt
    // does them. It passes the type-select filter because it carries no text. The event can live
    // on the stack, as sendEvent() returns after it has been handled.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(list, &press);
}

// ----- dragging songs out

QMimeData* ITunesBaseViewController::mimeDataForSelectedRows(QStringList* dragTexts) {
    // Returns null when no selected row has a song; otherwise the caller owns the result. The
    // texts hold one element per song, empty beyond the shown lines, so their count is still the
    // number of songs dragged.
    QList<DraggableMediaItemLocalData> items;
    QStringList texts;
    {
        std::lock_guard guard(*libraryAccess().lock);
        for (int row : selectedItemRows()) {
            if (row < 0 || row >= m_arranged.size())
                continue;
            auto item = iTunesMediaItemOf(m_arranged[row]);
            if (!item)
                continue;
            items.append(DraggableMediaItemLocalData::draggableItemFromMPMediaItem(item));
            // Only the shown lines are read; the others are counted.
            texts.append(texts.size() < CVNImageAndTextCell::kMaxDraggedLines
                             ? QStringLiteral("%1 - %2 - %3").arg(item->title(), item->artist(), item->albumTitle())
                             : QString());
        }
    }
    if (items.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    DraggableMediaItemLocalData::writeItems(items, *mime);
    if (dragTexts)
        *dragTexts = texts;
    return mime;
}

void ITunesBaseViewController::startDragFromView(QAbstractItemView* view, Qt::DropActions) {
    // The press that began the drag chooses nothing.
    m_pointerDown = false;
    m_choiceWaitsForRelease = false;
    m_pressedItem.reset();
    QStringList texts;
    // Only the song table can be dragged from; for any other view, or without songs, no drag
    // starts.
    QMimeData* mime = view == m_itemsTableView.data() ? mimeDataForSelectedRows(&texts) : nullptr;
    if (!mime)
        return;
    // The drag takes ownership of the mime data, and Qt disposes of the drag object once it has
    // ended.
    auto* drag = new QDrag(view);
    drag->setMimeData(mime);
    const QImage image = CVNImageAndTextCell::draggingImageForTexts(texts, view->font(), 22);
    if (!image.isNull())
        drag->setPixmap(QPixmap::fromImage(image));
    CVNLog(QStringLiteral("%1 drags %2 songs").arg(classInfo().name()).arg(texts.size()));
    // Runs an event loop of its own until the drop, so loads can be delivered during the drag. The
    // press flags were therefore cleared beforehand, or a reload would still hold on to the
    // pressed row.
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    CVNLog(QStringLiteral("%1 drag ends (action %2)").arg(classInfo().name()).arg(int(done)));
}

// ----- context menu

QMenu* ITunesBaseViewController::itemsTableViewMenu() {
    // Made on first use and owned by the table. The action is connected here, once, so opening the
    // menu again does not add a second playlist per click.
    if (!m_itemsTableViewMenu) {
        m_itemsTableViewMenu = new QMenu(m_itemsTableView);
        m_itemsTableViewMenu->setObjectName(QStringLiteral("itemsTableViewMenu"));
        logPositionWhenShown(m_itemsTableViewMenu);
        QAction* create = m_itemsTableViewMenu->addAction(QObject::tr("Create Playlist with Selection"));
        create->setObjectName(QStringLiteral("createPlaylistWithSelectionMenuItem"));
        std::weak_ptr<ITunesBaseViewController> weak = self();
        QObject::connect(create, &QAction::triggered, m_itemsTableViewMenu, [weak] {
            if (auto me = weak.lock())
                me->createPlaylistWithSelection();
        });
    }
    return m_itemsTableViewMenu;
}

void ITunesBaseViewController::menuNeedsUpdate() {
    // A click on a row is enough even when nothing is selected, since
    // createPlaylistWithSelection() adds the clicked row.
    const bool enable = m_clickedRow >= 0 || !selectedItemRows().isEmpty();
    for (QAction* action : itemsTableViewMenu()->actions())
        action->setEnabled(enable);
}

void ITunesBaseViewController::createPlaylistWithSelection() {
    auto store = cvnMediaController();
    if (!store)
        return;
    auto playlist = store->mediaPlaylistCreateWithName(QObject::tr("Untitled Playlist"), nullptr);
    if (!playlist)
        return;
    // A right click outside the selection adds its row: rows 2 and 5 selected and 3 clicked give
    // 2, 3, 5. Sorting puts the songs into the playlist in the order shown.
    QList<int> rows = selectedItemRows();
    if (m_clickedRow >= 0 && !rows.contains(m_clickedRow))
        rows.append(m_clickedRow);
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= m_arranged.size())
            continue;
        auto item = iTunesMediaItemOf(m_arranged[row]);
        if (!item)
            continue;
        qint64 id = 0;
        {
            std::lock_guard guard(*libraryAccess().lock);
            id = signedID(item->persistentID());
        }
        // The playlist holds the store's own records, so each song is looked up by its ID, and one
        // for which the store returns nothing is left out.
        if (auto song = store->mediaItemLocalDataForPersistentID(QVariant(id)))
            playlist->addMediaItemsObject(song);
    }
    // Saved once after all songs are added. The save is asynchronous and the delegate is told
    // without waiting for it.
    store->saveContextAsync();
    if (auto d = delegate.lock())
        d->itunesBaseViewControllerDidCreateNewPlaylist(playlist);
}
