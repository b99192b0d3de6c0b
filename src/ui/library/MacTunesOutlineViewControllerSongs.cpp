/*
 * Builds the library's song table and carries out what is done with its rows: sorting, filtering,
 * selecting, queueing for playback, copying, pasting and removing. Changes of order or filter end
 * in updateMediaItemsArrangedObjectsAndReload, which on the main queue works out m_unfiltered, the
 * playlist's songs in order, and m_arranged, those the filter lets through. The table model reads
 * m_arranged, so a table row is an index into that list, while the play queue is built from
 * m_unfiltered. Sorted lists and folded filter texts are cached and thrown away when the stamps
 * they were taken with no longer match.
 */
#include "ui/library/MacTunesOutlineViewController.h"

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/AppShellPanes.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaItemSummaryDataBuilders.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/library/CVNPasteboardItems.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/library/LibraryEventAction.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

using namespace CVNLibraryRules;
using platform::ObjectPtr;

namespace {

// Gives null when the pane has no playback controller or one of another type, so callers test the
// result before use.
std::shared_ptr<AudioPlaybackController> playbackControllerOf(MacAudioBaseViewController& pane) {
    return std::dynamic_pointer_cast<AudioPlaybackController>(pane.audioPlaybackController());
}

QPushButton* barButton(QWidget* parent, const QString& name, const QString& accessible, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(accessible);
    button->setToolTip(accessible);
    button->setFlat(true);
    button->setFixedSize(28, 22);
    return button;
}

// The menu is the context of the connection, so the action stops being called once the menu is
// gone. The checked state that triggered() carries is dropped by the lambda.
QAction* menuItem(QMenu* menu, const QString& name, const QString& title, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setObjectName(name);
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

// Widgets are created from the outside in: box, top bar, stacked pages, table, bottom bar, then
// menus, keys, timers and connections. The connections come last because they use members filled
// further up, such as m_filterField, m_table and the two buttons.
void MacTunesOutlineViewController::buildSongTable(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("mediaItemsBox"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QWidget(box);
    top->setObjectName(QStringLiteral("mediaItemsTopBar"));
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(6, 4, 6, 4);
    topRow->addStretch(1);
    m_filterField = new QLineEdit(top);
    m_filterField->setObjectName(QStringLiteral("filterSearchField"));
    m_filterField->setAccessibleName(tr("Filter Songs"));
    m_filterField->setPlaceholderText(tr("Filter"));
    m_filterField->setClearButtonEnabled(true);
    m_filterField->setFixedWidth(220);
    topRow->addWidget(m_filterField);
    column->addWidget(top);

    m_tabView = new QStackedWidget(box);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    auto* page = new QWidget(m_tabView);
    page->setObjectName(QStringLiteral("tunesTab"));
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    m_table = new CVNLibrarySongTableView(page);
    m_table->setObjectName(QStringLiteral("mediaItemsTableView"));
    m_table->setAccessibleName(tr("Songs"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // SelectedClicked opens a cell editor on a click into a row that is already selected. That is
    // why editing is locked for a moment after a selection change, see
    // tableViewSelectionDidChange: otherwise the second click of a double click could open an
    // editor instead of just handing over the queue.
    m_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->setSortingEnabled(false); // the store sorts; the header only reports clicks
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDropIndicatorShown(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->dragAndDrop = this;
    m_songModel = new CVNSongTableModel(m_table);
    // The model gets a question to ask, not a copy of the flag, so the lock set in
    // tableViewSelectionDidChange and lifted by m_reenableRowEditing counts without the model
    // being told.
    m_songModel->editingDisabled = [this] { return m_disableRowEditing; };
    m_songModel->songEdited = [this] {
        if (auto store = cvnMediaController())
            store->saveContextAsync();
    };
    m_table->setModel(m_songModel);
    // The model is handed the address of m_arranged, not a list of its own. Whoever assigns
    // m_arranged has to follow up with rearrange() or setSongs(), as
    // doUpdateMediaItemsArrangedObjectsAndReload does, or the view goes on with rows that no
    // longer fit the list.
    m_songModel->setSongs(&m_arranged, m_sortAscending);
    // One width per column, in column order. If kColumnCount grows without a number being added
    // here, the new column gets the width 0; if it shrinks below nine, the array no longer
    // compiles.
    static const int widths[kColumnCount] = {56, 240, 56, 150, 150, 130, 50, 50, 200};
    for (int c = 0; c < kColumnCount; ++c)
        m_table->setColumnWidth(c, widths[c]);
    pageColumn->addWidget(m_table, 1);

    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("mediaItemsBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    m_mediaItemsAddButton = barButton(bar, QStringLiteral("mediaItemsAddButton"), tr("Add Songs"), QStringLiteral("+"));
    m_mediaItemsDelButton =
        barButton(bar, QStringLiteral("mediaItemsDelButton"), tr("Remove Songs"), QStringLiteral("−"));
    row->addWidget(m_mediaItemsAddButton);
    row->addWidget(m_mediaItemsDelButton);
    row->addStretch(1);
    pageColumn->addWidget(bar);
    m_tabView->addWidget(page);
    buildTabs(top, topRow);
    column->addWidget(m_tabView, 1);

    m_mediaItemsAddButtonMenu = new QMenu(box);
    m_mediaItemsAddButtonMenu->setObjectName(QStringLiteral("mediaItemsAddButtonMenu"));
    menuItem(m_mediaItemsAddButtonMenu, QStringLiteral("mediaItemsImportFileMenuItem"), tr("Import Files…"),
             [this] { mediaItemsImportFileMenuPressed(); });
    menuItem(m_mediaItemsAddButtonMenu, QStringLiteral("mediaItemsNewPlaylistMenuItem"), tr("New Playlist"),
             [this] { newPlaylistMenuPressed(); });
    m_mediaItemsContextMenu = new QMenu(box);
    m_mediaItemsContextMenu->setObjectName(QStringLiteral("mediaItemsContextMenu"));
    // The first three entries are addressed by position in showSongsContextMenu, which sets their
    // titles and enabled state from items[0] to items[2]. An entry put in front of them or between
    // them would receive a title meant for its neighbour.
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsDeleteSelMenuItem"), tr("Delete Selection"),
             [this] { mediaItemsDeleteMenuItemPressed(); });
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsRemoveSelMenuItem"),
             tr("Remove Selection from Playlist"), [this] { mediaItemsRemoveFromPlaylistMenuItemPressed(); });
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsNewPlaylistWithSelMenuItem"),
             tr("New Playlist with Selection"), [this] { newPlaylistWithSelectionMenuPressed(); });
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsGetInfoMenuItem"), tr("Get Info"),
             [this] { getInfoWithSelectionMenuClicked(); });
    m_mediaItemsContextMenu->addSeparator();
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsCopyMenuItem"), tr("Copy"),
             [this] { copySelectedMediaItems(); });
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsPasteMenuItem"), tr("Paste"),
             [this] { pasteMediaItems(); });
    m_mediaItemsContextMenu->addSeparator();
    menuItem(m_mediaItemsContextMenu, QStringLiteral("mediaItemsReloadBPMMenuItem"), tr("Reload BPM From File"),
             [this] { reloadBPMFromFile(); });

    // The Delete key removes the selected songs from the playlist (after the store's question, if any).
    auto* deleteKey = new QAction(tr("Remove from Playlist"), m_table);
    deleteKey->setObjectName(QStringLiteral("mediaItemsDeleteKeyAction"));
    deleteKey->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    // With WidgetShortcut the keys count when the table itself has the focus. In the filter field
    // or in an open cell editor, Delete and Backspace go on erasing text instead of removing
    // songs.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(deleteKey);
    QObject::connect(deleteKey, &QAction::triggered, m_table, [this] { mediaItemsDeleteButtonPressed(); });

    // Copy and paste carry songs from one playlist to another, as a drag does.
    for (const auto& [name, keys, run] : {std::tuple{"mediaItemsCopyKeyAction", QKeySequence(QKeySequence::Copy),
                                                     std::function<void()>([this] { copySelectedMediaItems(); })},
                                          std::tuple{"mediaItemsPasteKeyAction", QKeySequence(QKeySequence::Paste),
                                                     std::function<void()>([this] { pasteMediaItems(); })}}) {
        // Both lambdas are wrapped in std::function in the list above so that the two tuples have
        // one type, which the braced list of the loop needs.
        auto* action = new QAction(m_table);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        m_table->addAction(action);
        QObject::connect(action, &QAction::triggered, m_table, run);
    }
    // Space plays the selected song (the one the keys are on), then starts or pauses it.
    m_table->installEventFilter(new LibrarySpaceKeyFilter(m_table, [this](const QString&) {
        tableViewSpaceKeyPressed();
        return false;
    }));

    m_table->viewport()->installEventFilter(new CVNRowPositionLogger(m_table, QStringLiteral("Song table row")));
    logPositionWhenShown(m_table);
    m_table->horizontalHeader()->viewport()->setObjectName(QStringLiteral("mediaItemsTableHeader"));
    logPositionWhenShown(m_table->horizontalHeader()->viewport());

    // Single shot: each start() during the countdown begins the 1500 ms anew, so cells become
    // editable 1.5 seconds after the last selection change, not after the first.
    m_reenableRowEditing = new QTimer(m_table);
    m_reenableRowEditing->setSingleShot(true);
    m_reenableRowEditing->setInterval(1500);
    QObject::connect(m_reenableRowEditing, &QTimer::timeout, m_table, [this] {
        m_disableRowEditing = false;
        CVNLog(QStringLiteral("Song table cells editable again"));
    });

    QObject::connect(m_filterField, &QLineEdit::textChanged, box, [this](const QString& text) { updateFilter(text); });
    // The songs' texts are folded while the musician is about to type, a slice per turn, not at the first key.
    m_prepareTimer = new QTimer(m_filterField);
    // An interval of 0 fires whenever the event loop has dealt with what was waiting, so
    // keystrokes and painting come in between two slices. The timer repeats until
    // prepareFilterTextsSlice stops it.
    m_prepareTimer->setInterval(0);
    QObject::connect(m_prepareTimer, &QTimer::timeout, m_filterField, [this] { prepareFilterTextsSlice(); });
    new LibraryEventAction(
        m_filterField, QEvent::FocusIn, [this] { prepareFilterTexts(); }, false);
    QObject::connect(m_table, &QAbstractItemView::doubleClicked, box,
                     [this] { mediaItemsTableViewDoubleClickAction(); });
    // A click on the column already sorted by turns the direction round; another column starts
    // ascending. Sorted by column 3 ascending, a click on 3 gives descending, and a click on 5
    // then gives 5 ascending.
    QObject::connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, box, [this](int section) {
        const int current = columnForSortOrder(m_sortMethod);
        const bool ascending = section == current ? !m_sortAscending : true;
        tableViewSortDescriptorsDidChange(section, ascending);
    });
    QObject::connect(m_table, &QWidget::customContextMenuRequested, box,
                     [this](const QPoint& at) { showSongsContextMenu(at); });
    QObject::connect(m_mediaItemsAddButton, &QPushButton::clicked, box, [this] {
        m_mediaItemsAddButtonMenu->popup(
            m_mediaItemsAddButton->mapToGlobal(QPoint(0, m_mediaItemsAddButton->height() + 4)));
    });
    QObject::connect(m_mediaItemsDelButton, &QPushButton::clicked, box, [this] { mediaItemsDeleteButtonPressed(); });
    // This has to come after setModel(), which gives the view a new selection model; a connection
    // made before it would listen to the old one.
    QObject::connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, box,
                     [this] { tableViewSelectionDidChange(); });
}

// ----- the list

void MacTunesOutlineViewController::updateMediaItemsArrangedObjectsAndReload(bool reload) {
    // On the main queue the work is done before this returns, and callers rely on that when they
    // raise m_onlyFilterChanged or m_onlySortChanged just before. From another queue it is posted
    // with a weak pointer, so a pane closed in the meantime is neither kept alive nor touched.
    if (platform::DispatchQueue::current() == platform::DispatchQueue::main()) {
        doUpdateMediaItemsArrangedObjectsAndReload(reload);
        return;
    }
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, reload] {
        if (auto me = weak.lock())
            me->doUpdateMediaItemsArrangedObjectsAndReload(reload);
    });
}

// Takes the ordered list from the cheapest source that fits: the list in hand if the filter alone
// changed, a kept order, a sort on the library queue that ends in a second call, or a sort by the
// store right here. Then it filters, swaps m_arranged and brings the table, its selection and the
// sort indicator in line. Main queue only, as it touches widgets.
void MacTunesOutlineViewController::doUpdateMediaItemsArrangedObjectsAndReload(bool reload) {
    auto store = cvnMediaController();
    const UnfilteredFor arrangement{m_selectedPlaylist, m_sortMethod, m_sortAscending};
    // Only the filter changed: the list arranged for this playlist and order is filtered again, not sorted again.
    const bool reuse = std::exchange(m_onlyFilterChanged, false) && arrangement == m_unfilteredFor;
    // std::exchange stands left of && so that the flag is cleared even if the comparison then
    // fails. A flag left raised would make a later, unrelated update pass for a mere change of
    // order.
    const bool onlySort = std::exchange(m_onlySortChanged, false) && arrangement.playlist == m_unfilteredFor.playlist;
    // The table goes on showing the old order meanwhile. A filter typed while the sort runs is not
    // lost: m_filter and m_filterText are read afresh when the completion calls this method again.
    if (!reuse && m_arrangingFor == arrangement)
        return; // its order is on the way, and this runs again when it comes
    // The pointer leads into m_keptOrders and goes stale as soon as an order is added or dropped
    // there. It is copied into unfiltered below before anything changes the cache.
    const SongList* kept = reuse ? nullptr : keptOrder(arrangement);
    // A sort elsewhere is tried for a change of order within the same playlist. After a switch of
    // playlist the table still shows the songs of the former one, so the list is fetched at once
    // instead of leaving those on screen.
    if (!reuse && !kept && onlySort && arrangeElsewhere(arrangement, reload))
        return;
    // The completion in arrangeElsewhere compares its own serial with this one. Once it is raised,
    // a result still under way finds a different number and returns without touching the table.
    ++m_arrangeSerial; // an order still on the way is shown no more
    m_arrangingFor.reset();
    SongList unfiltered;
    if (reuse) {
        unfiltered = m_unfiltered;
    } else if (kept) {
        unfiltered = *kept;
    } else if (store && m_selectedPlaylist) {
        // The store is given no filter (nullopt), since m_unfiltered has to hold the whole
        // playlist: the play queue is built from it and the next filter text starts from it.
        unfiltered =
            store->mediaPlaylistMediaItemsArrangedBy(m_selectedPlaylist, m_sortMethod, m_sortAscending, std::nullopt)
                .value_or(SongList{});
        keepOrder(arrangement, unfiltered);
    }
    // Filtering keeps the order: the filtered rows are the arranged ones that match.
    SongList displayed;
    if (m_filter && m_selectedPlaylist && !m_filterText.isEmpty()) {
        const QString folded = platform::Predicate::fold(
            m_filterText, platform::Predicate::CaseInsensitive | platform::Predicate::DiacriticInsensitive);
        // The stamp of the first song's entity speaks for the whole list; an empty list counts as
        // 0. If it moved since the last text, a song left out then may match now, and narrowing is
        // given up.
        const quint64 stamp =
            unfiltered.isEmpty() || !unfiltered.first() ? 0 : unfiltered.first()->entity().attributeStamp();
        // Typing on: what the longer text matches is among what the shorter one showed, in the same order.
        const bool narrowing =
            reuse && !m_lastFolded.isEmpty() && folded.contains(m_lastFolded) && stamp == m_lastFoldedStamp;
        // After "lo" the rows shown are those containing "lo"; going on to "lov" searches just
        // these, as "lov" contains "lo". Going back to "lo" searches the whole list, because "lo"
        // does not contain "lov". Without reuse m_arranged may belong to another playlist or
        // order, so it is no base for narrowing.
        for (const SongPtr& song : std::as_const(narrowing ? m_arranged : unfiltered))
            if (song && matchesTypedFilter(song, folded))
                displayed.append(song);
        m_lastFolded = folded;
        m_lastFoldedStamp = stamp;
    } else if (m_filter && m_selectedPlaylist) {
        // Rows chosen by a predicate say nothing about a typed text. With the remembered text
        // emptied, the next typed filter searches the whole list again.
        m_lastFolded.clear();
        for (const SongPtr& song : std::as_const(unfiltered))
            if (song && m_filter->evaluate(*song))
                displayed.append(song);
    } else {
        m_lastFolded.clear();
        displayed = unfiltered;
    }
    // The same songs in another order: the rows move with the selection, the current row and the song the musician
    // looks at kept where it stands on screen. Read from the rows shown, before they change.
    const SongList before = m_arranged;
    // Compared with m_unfilteredFor while that still describes the rows on screen; it is
    // overwritten further down. An equal count is just a first test, and rearrange() has the last
    // word by returning false, in which case the rows are set anew.
    const bool rearranging = m_songModel && arrangement.playlist == m_unfilteredFor.playlist && m_selectedPlaylist &&
                             displayed.size() == before.size();
    const ScreenAnchor anchor = rearranging ? screenAnchor() : ScreenAnchor();
    // Otherwise the selection follows the songs, not the rows.
    SongList selectedSongs;
    if (!rearranging)
        for (int row : selectedRows())
            if (row < before.size())
                selectedSongs.append(before[row]);
    m_arranged = displayed;
    // When the filter alone changed, the songs and their order are the same, so the prepared play
    // queue stays and nothing is handed to playback. This is what keeps typing in the filter field
    // from disturbing what plays.
    if (!reuse)
        setUnfilteredMediaItemsArrangedObjects(unfiltered);
    m_unfilteredFor = arrangement;
    if (m_songModel) {
        // The model already sees the new order through its pointer to m_arranged, so it is given
        // the old list to work out which row went where.
        if (rearranging && m_songModel->rearrange(before, m_sortAscending)) {
            keepOnScreen(anchor);
        } else {
            QHash<const CVNMediaItemLocalData*, int> rowOf;
            // Filled from the last row to the first, since a later insert replaces an earlier one:
            // a song at rows 7 and 2 is entered with 7 and then overwritten with 2. The hash also
            // spares a search through the list for each selected song.
            rowOf.reserve(m_arranged.size());
            for (qsizetype row = m_arranged.size() - 1; row >= 0; --row)
                rowOf.insert(m_arranged[row].get(), int(row)); // a song listed twice: its first row
            QList<int> rows;
            for (const SongPtr& song : std::as_const(selectedSongs))
                if (const int at = rowOf.value(song.get(), -1); at >= 0)
                    rows.append(at);
            m_songModel->setSongs(&m_arranged, m_sortAscending);
            selectRows(rows);
        }
        m_table->horizontalHeader()->setSortIndicator(columnForSortOrder(m_sortMethod),
                                                      m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // Called outright because the same rows may now hold other songs without the selection model
    // reporting a change. It also locks cell editing for the usual moment after an update.
    tableViewSelectionDidChange();
    logSongTable();
    if (m_filterField && m_filterField->hasFocus())
        prepareFilterTexts(); // the list changed under the field: its new songs are folded ahead too
}

// Returns a kept order if the playlist is the same and neither its list nor the songs' values
// changed since, otherwise null. Finding an outdated stamp empties the cache on the way. The
// result points into m_keptOrders, so use or copy it before the cache is changed.
const MacTunesOutlineViewController::SongList*
MacTunesOutlineViewController::keptOrder(const UnfilteredFor& arrangement) {
    KeptOrders& kept = m_keptOrders;
    if (!arrangement.playlist || kept.playlist.lock() != arrangement.playlist)
        return nullptr;
    if (arrangement.playlist->relationsStamp() != kept.relationsStamp) {
        kept = {}; // the list changed: no song is held for it any longer
        return nullptr;
    }
    for (const auto& [order, songs] : kept.orders) {
        if (order != arrangement)
            continue;
        // keepOrder noted the stamp of the first song's entity, so the same source is asked here.
        // Empty lists are not kept by keepOrder; the test for one guards first().
        if (!songs.isEmpty() && songs.first()->entity().attributeStamp() != kept.attributeStamp) {
            kept = {}; // a song's values changed: every order may have
            return nullptr;
        }
        return &songs;
    }
    return nullptr;
}

// Remembers the sorted list so that going back to an order used before needs no new sort. It is
// called after keptOrder found nothing for this arrangement, so an order is not entered twice.
void MacTunesOutlineViewController::keepOrder(const UnfilteredFor& arrangement, const SongList& songs) {
    const PlaylistPtr& playlist = arrangement.playlist;
    // A folder's songs are its playlists' and change without the folder: those are asked for each time.
    if (!playlist || playlist->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder || songs.isEmpty() ||
        !songs.first()) {
        m_keptOrders = {};
        return;
    }
    KeptOrders& kept = m_keptOrders;
    const quint64 relations = playlist->relationsStamp();
    const quint64 attributes = songs.first()->entity().attributeStamp();
    // What is kept belongs to one playlist at one pair of stamps. If one of the three differs, the
    // older orders describe another state and are dropped together before the new one goes in.
    if (kept.playlist.lock() != playlist || kept.relationsStamp != relations || kept.attributeStamp != attributes)
        kept = {playlist, relations, attributes, {}};
    constexpr size_t kOrders = 4;
    // Four orders are held at most, the oldest in front. With A, B, C and D kept, adding E erases
    // A and leaves B, C, D, E.
    if (kept.orders.size() >= kOrders)
        kept.orders.erase(kept.orders.begin());
    kept.orders.emplace_back(arrangement, songs);
}

// Looks for a row the eye can hold on to: the current row first, then the selected ones, and takes
// the first that lies at least partly in the viewport. If none is visible the anchor stays invalid
// and keepOnScreen leaves the scroll position alone. It has to be taken before the rows change.
MacTunesOutlineViewController::ScreenAnchor MacTunesOutlineViewController::screenAnchor() const {
    ScreenAnchor anchor;
    if (!m_table || !m_table->selectionModel())
        return anchor;
    const QRect shown = m_table->viewport()->rect();
    QModelIndexList candidates{m_table->currentIndex()};
    candidates += m_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : std::as_const(candidates)) {
        const QRect at = index.isValid() ? m_table->visualRect(index) : QRect();
        if (!at.isEmpty() && shown.intersects(at)) {
            anchor.index = index;
            anchor.top = at.top();
            break;
        }
    }
    return anchor;
}

void MacTunesOutlineViewController::keepOnScreen(const ScreenAnchor& anchor) {
    if (!anchor.index.isValid() || !m_table)
        return;
    m_table->doItemsLayout(); // the scroll range for the rows handed over
    const int moved = m_table->rowViewportPosition(anchor.index.row()) - anchor.top;
    QScrollBar* bar = m_table->verticalScrollBar();
    // The height is used as a divisor below, hence at least 1.
    const int rowHeight = std::max(1, m_table->verticalHeader()->defaultSectionSize());
    // The bar counts rows or pixels, depending on the scroll mode. If the anchor row stood at 44
    // and now stands at 220, it moved by 176: with rows 22 high that is 8 steps per item, or 176
    // per pixel. Near the ends of the list setValue() stops at the range, and the row comes as
    // close as it can.
    bar->setValue(bar->value() +
                  (m_table->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? moved / rowHeight : moved));
}

// Returns true if the store took the sort on; the caller then leaves the table as it is and the
// completion finishes the update. On false, for a short list, no store or playlist, or a refused
// start, the caller sorts in place.
bool MacTunesOutlineViewController::arrangeElsewhere(const UnfilteredFor& arrangement, bool reload) {
    auto store = cvnMediaController();
    // The length tested is that of the list on screen. It fits because the caller gets here for a
    // new order of that same playlist.
    if (!store || !arrangement.playlist || m_unfiltered.size() < sortElsewhereFrom)
        return false;
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    const int serial = ++m_arrangeSerial;
    const bool started = store->mediaPlaylistWorkOutArrangementElsewhere(
        arrangement.playlist, arrangement.sortMethod, arrangement.ascending,
        ITunesBaseViewController::itunesLibraryBackgroundQueue(), [weak, serial, reload](bool) {
            auto me = weak.lock();
            if (!me || me->m_arrangeSerial != serial)
                return; // a later arrangement replaced it
            // Cleared before the call that follows: left set, the update would take the order for
            // one still on its way and return without showing it.
            me->m_arrangingFor.reset();
            // Kept: shown from the kept order; dropped (the list or a song changed): arranged anew.
            me->doUpdateMediaItemsArrangedObjectsAndReload(reload);
        });
    if (!started)
        return false;
    // Noted once the store has accepted the work. The completion resets it, so the completion has
    // to run after this line; if it ran inside the call above, the order would count as under way
    // from then on and updates for it would return early.
    m_arrangingFor = arrangement;
    CVNLog(QStringLiteral("Song table sorts %1 songs on the library queue").arg(m_unfiltered.size()));
    return true;
}

// Starts the folding from the beginning, also when a run is going on. Emptying m_preparing makes
// the first slice see a difference from m_unfiltered and take that list over.
void MacTunesOutlineViewController::prepareFilterTexts() {
    if (!m_prepareTimer)
        return;
    m_preparePasses = 0;
    m_preparing.clear(); // the slices take the list shown then
    m_prepareTimer->start();
}

void MacTunesOutlineViewController::prepareFilterTextsSlice() {
    // The list shown now, not one let go since.
    if (m_preparing != m_unfiltered) {
        // Reached for the first slice and whenever the table's list was replaced between two
        // slices. The position starts at 0 again, as it counted in the old list; songs folded
        // already are found in the cache and cost little.
        m_preparing = m_unfiltered;
        m_preparedUpTo = 0;
        m_prepareStamp = m_foldedSongsStamp;
    }
    QElapsedTimer slice;
    slice.start();
    // A slice ends after 4000000 ns, that is 4 ms, or with the list. The time is checked before
    // each song, so a slice runs over by one song at most.
    while (m_preparedUpTo < m_preparing.size() && slice.nsecsElapsed() < 4000000) {
        if (const SongPtr& song = m_preparing[m_preparedUpTo])
            foldedTextsOf(song);
        ++m_preparedUpTo;
    }
    if (m_preparedUpTo < m_preparing.size())
        return;
    // A song changed while the slices ran (or a record filled as it was read) let the texts go: once more.
    if (m_foldedSongsStamp != m_prepareStamp && ++m_preparePasses < 2) {
        // The stamp also moves when the cache began with an older one, since the first fold brings
        // it up to date; the second round then mostly finds its texts in place. One repeat is the
        // limit: the first mismatch raises m_preparePasses to 1 and goes round again, a second
        // raises it to 2 and ends the run, so steady changes cannot keep the timer busy.
        m_preparedUpTo = 0;
        m_prepareStamp = m_foldedSongsStamp;
        return;
    }
    m_prepareTimer->stop();
    m_preparing.clear(); // no hold on songs once done
    m_preparedUpTo = 0;
}

// Counts the songs whose texts the next typed filter would still have to fold. It walks the whole
// unfiltered list but folds nothing itself.
qsizetype MacTunesOutlineViewController::filterTextsPending() const {
    qsizetype pending = 0;
    for (const SongPtr& song : m_unfiltered)
        if (song && !hasFoldedTexts(song))
            ++pending;
    return pending;
}

// The cache is valid for one stamp as a whole, so an outdated stamp settles the question without a
// lookup.
bool MacTunesOutlineViewController::hasFoldedTexts(const SongPtr& song) const {
    if (song->entity().attributeStamp() != m_foldedSongsStamp)
        return false;
    auto found = m_foldedSongs.constFind(song.get());
    // The key is a plain address, so the entry must also have been made for this very song. If
    // neither pointer is ordered before the other by owner, both share one control block and mean
    // the same object.
    return found != m_foldedSongs.constEnd() && !found->song.owner_before(song) && !song.owner_before(found->song);
}

// Returns the song's filterable texts, folded for comparison without regard to case and accents,
// from the cache if possible. The reference leads into m_foldedSongs and holds until the next
// insert or clear, so don't keep it across a call for another song.
const QStringList& MacTunesOutlineViewController::foldedTextsOf(const SongPtr& song) {
    static const QStringList keys = CVNMediaController::mediaItemsFilterKeys();
    const quint64 stamp = song->entity().attributeStamp();
    // One stamp covers the whole cache: a change of values empties it rather than leaving a mix of
    // old and new texts. The limit of 200000 entries keeps it from growing without end.
    if (stamp != m_foldedSongsStamp || m_foldedSongs.size() > 200000) {
        m_foldedSongs.clear(); // a value changed somewhere, or songs long gone
        m_foldedSongsStamp = stamp;
    }
    auto found = m_foldedSongs.find(song.get());
    if (found != m_foldedSongs.end() && !found->song.owner_before(song) && !song.owner_before(found->song))
        return found->texts;
    // This second cache goes from a text to its folded form, so an artist or album shared by many
    // songs is folded once. It need not follow the stamp, because the folded form depends on the
    // text alone; it is emptied for size only.
    if (m_foldedTexts.size() > 400000)
        m_foldedTexts.clear();
    QStringList texts;
    ++m_songTextsFolded;
    for (const QString& key : keys) {
        const QString text = song->valueForKey(key).toString();
        if (text.isEmpty()) {
            // An empty value keeps its place, so that texts has one entry per filter key.
            // matchesTypedFilter passes over it.
            texts.append(QString());
            continue;
        }
        auto it = m_foldedTexts.constFind(text);
        if (it == m_foldedTexts.constEnd())
            it = m_foldedTexts.insert(
                text, platform::Predicate::fold(text, platform::Predicate::CaseInsensitive |
                                                          platform::Predicate::DiacriticInsensitive));
        texts.append(*it);
    }
    // Reading the values may have filled the record (its worked-out values set): the stamp read before stands.
    m_foldedSongsStamp = stamp;
    return m_foldedSongs.insert(song.get(), FoldedSong{song, std::move(texts)})->texts;
}

// One text has to contain the typed filter as a whole, wherever in it. A song titled "Love" by
// "Beatles" is found with "lov" or "eat", but not with "love beatles", which stands in neither
// text. The filter must come in already folded, as the song's texts are.
bool MacTunesOutlineViewController::matchesTypedFilter(const SongPtr& song, const QString& foldedFilter) {
    if (foldedFilter.isEmpty())
        return true; // every text contains nothing, as the predicate has it
    for (const QString& text : foldedTextsOf(song))
        if (!text.isEmpty() && text.contains(foldedFilter))
            return true;
    return false;
}

void MacTunesOutlineViewController::logSongTable() {
    QString name;
    // Record values are read inside cvnPerformBlockAndWait throughout these methods; it waits for
    // the block, which is why locals can be captured by reference.
    if (m_selectedPlaylist)
        cvnPerformBlockAndWait(m_selectedPlaylist, [&] { name = m_selectedPlaylist->name(); });
    CVNTrace(QStringLiteral("Song table shows %1 songs of \"%2\"").arg(m_arranged.size()).arg(name));
    QStringList titles;
    for (qsizetype row = 0; row < std::min<qsizetype>(3, m_arranged.size()); ++row)
        cvnPerformBlockAndWait(m_arranged[row], [&] {
            titles.append(QLatin1Char('"') + m_arranged[row]->title().toString() + QLatin1Char('"'));
        });
    if (!titles.isEmpty())
        CVNTrace(QStringLiteral("Song table first titles: %1").arg(titles.join(QStringLiteral(", "))));
}

// Takes over a newly ordered list and, if this pane supplied the queue now in use for the selected
// playlist, hands the queue over again in the new order. Both prepared arrays are dropped first,
// as the getters below would otherwise return the ones built from the former list.
void MacTunesOutlineViewController::setUnfilteredMediaItemsArrangedObjects(const SongList& songs) {
    m_unfiltered = songs;
    setPlaybackItemsArray(std::nullopt);
    setPlaybackItemSummaryArray(std::nullopt);
    auto apc = playbackControllerOf(*this);
    // With a sink in place the pane remembers for itself what it handed out, in
    // queueProvidedPlaylist; otherwise the controller is asked for its provider and playlist. The
    // extra test for a selected playlist matters with the sink, since an expired weak pointer and
    // no selection are both null and would count as equal.
    const bool providing =
        playbackQueueSink
            ? bool(queueProvidedPlaylist.lock() == m_selectedPlaylist && m_selectedPlaylist)
            : apc && apc->playbackItemsProvider().get() == this && apc->playbackPlaylist() == m_selectedPlaylist;
    if (providing) {
        // The index -1 is no position in the list, unlike the start that
        // setupPlaybackItemsFromCurrentSelection passes. An empty list of summaries goes out as an
        // invalid QVariant, so the receiver can tell "none" from a list.
        const QVariantList summaries = playbackItemSummaryArray();
        handOverQueue(playbackItemsArray(), m_selectedPlaylist, -1,
                      summaries.isEmpty() ? QVariant() : QVariant(summaries));
    }
}

// Reacts to a change in a playlist's list of songs; changes to a playlist other than the selected
// one are passed over. Prior notices come before the change and serve just to note what is about
// to leave; the table is updated by the notice that follows.
void MacTunesOutlineViewController::updateMediaItemsArrangedObjectsForPlaylist(const PlaylistPtr& playlist,
                                                                               const platform::KeyValueChange& change) {
    if (playlist != m_selectedPlaylist)
        return;
    auto narrowed = [this](const QVariant& value) {
        SongList songs;
        for (const QVariant& v : value.toList()) {
            auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(v.value<platform::ObjectPtr>());
            if (song && (!m_filter || m_filter->evaluate(*song)))
                songs.append(song);
        }
        return songs;
    };
    switch (change.kind) {
    case platform::KeyValueChangeKind::Insertion:
        if (!change.isPrior && !narrowed(change.newValue).isEmpty())
            updateMediaItemsArrangedObjectsAndReload(true);
        break;
    case platform::KeyValueChangeKind::Removal:
        if (change.isPrior) {
            auto store = cvnMediaController();
            // A move within the list shows up as a removal too. It is not noted as one, so the
            // notice after it finds nothing and the table is not rebuilt while the moved songs are
            // missing from the list.
            const bool moving = store && store->objectsMovingInContainer(playlist.get()).has_value();
            m_mediaItemsRemoved = moving ? std::nullopt : std::optional<SongList>(narrowed(change.oldValue));
        } else if (m_mediaItemsRemoved && !m_mediaItemsRemoved->isEmpty()) {
            // Reset before the update, so that a later removal notice without a prior one does not
            // act on songs from this change.
            m_mediaItemsRemoved.reset();
            updateMediaItemsArrangedObjectsAndReload(true);
        }
        break;
    case platform::KeyValueChangeKind::Setting:
    case platform::KeyValueChangeKind::Replacement:
        if (!change.isPrior)
            updateMediaItemsArrangedObjectsAndReload(true);
        break;
    }
}

// ----- sorting and filter

void MacTunesOutlineViewController::setMediaItemsSortMethod(int order, bool ascending, bool updateTableSortDescriptor) {
    // Sets order and direction without writing them to the playlist or the defaults, as a click on
    // the header does. Nor does it raise m_onlySortChanged: on the main queue the list is ready on
    // return, unless this same order is already being worked out on the library queue.
    m_sortMethod = order;
    m_sortAscending = ascending;
    if (updateTableSortDescriptor && m_table)
        m_table->horizontalHeader()->setSortIndicator(columnForSortOrder(order),
                                                      ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    updateMediaItemsArrangedObjectsAndReload(true);
}

void MacTunesOutlineViewController::setMediaItemsSortMethod(int order) {
    m_sortMethod = order;
    updateMediaItemsArrangedObjectsAndReload(true);
}

void MacTunesOutlineViewController::setMediaItemsSortAscending(bool ascending) {
    m_sortAscending = ascending;
    updateMediaItemsArrangedObjectsAndReload(true);
}

void MacTunesOutlineViewController::setMediaItemsFilterPredicate(const std::optional<platform::Predicate>& filter) {
    // Without a typed text the update judges songs by the predicate itself instead of the folded
    // texts, which would know nothing of this filter.
    m_filterText.clear();
    m_filter = filter;
    // Arranged at once on the main queue (elsewhere later, after other changes may have come).
    m_onlyFilterChanged = platform::DispatchQueue::current() == platform::DispatchQueue::main();
    updateMediaItemsArrangedObjectsAndReload(true);
}

// The header click's way in: notes the new order for this pane, for the playlist and as the
// default, then arranges. The playlist is written before the update and saved in the background.
void MacTunesOutlineViewController::tableViewSortDescriptorsDidChange(int column, bool ascending) {
    const QStringList keys = CVNMediaController::mediaItemSortKeys();
    const int order = sortOrderForColumn(column);
    m_sortMethod = order;
    m_sortAscending = ascending;
    if (m_selectedPlaylist) {
        m_selectedPlaylist->setValueForKey(ascending, QStringLiteral("mediaSortAscending"));
        m_selectedPlaylist->setMediaSortOrder(qint64(order));
        if (auto store = cvnMediaController())
            store->saveContextAsync();
    }
    // keys is indexed by sort order, not by column, hence the translation above. value() gives an
    // empty key for an order outside the list instead of failing.
    CVNSortDescriptorDefaults::storeSortDescriptors({{keys.value(order), ascending, QStringLiteral("compare:")}},
                                                    kTunesMediaItemsSortDescriptorsUserDefaultsKey, defaults());
    if (m_table)
        m_table->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Lets a long list be sorted on the library queue. From another queue the update runs later,
    // when the playlist may have changed as well, so the flag stays down.
    m_onlySortChanged = platform::DispatchQueue::current() == platform::DispatchQueue::main();
    updateMediaItemsArrangedObjectsAndReload(true);
}

// Runs for every change of the field's text. m_filterText is kept just together with a predicate:
// a text that yields none means no filter, and both members then say so.
void MacTunesOutlineViewController::updateFilter(const QString& text) {
    auto store = cvnMediaController();
    m_filter = store ? store->predicateForMediaItemLocalDataFilter(text) : std::nullopt;
    m_filterText = m_filter ? text : QString();
    m_onlyFilterChanged = platform::DispatchQueue::current() == platform::DispatchQueue::main();
    updateMediaItemsArrangedObjectsAndReload(true);
}

void MacTunesOutlineViewController::clearFilterSearchField() {
    if (m_filterField) {
        // clear() would send textChanged and run updateFilter, and the call below would run it a
        // second time. The explicit call also lifts the filter if the field is missing or was
        // already empty.
        const QSignalBlocker quiet(m_filterField);
        m_filterField->clear();
    }
    updateFilter(QString());
}

// ----- selection and editing

QList<int> MacTunesOutlineViewController::selectedRows() const {
    QList<int> rows;
    if (!m_table || !m_table->selectionModel())
        return rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model gives rows in the order they were selected. Callers take first() as the
    // topmost and last() as the lowest row, so the sorting is part of what this method promises.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MacTunesOutlineViewController::selectRows(const QList<int>& rows) {
    if (!m_table)
        return;
    QItemSelection selection;
    for (int row : rows) {
        // The row is fetched before its index is asked for, here as in scrollToMediaItem; rows far
        // down may not have been handed to the view yet.
        m_songModel->fetchThrough(row);
        // The range spans every column because selectedRows() of the selection model reports a row
        // just when all its columns are selected.
        selection.select(m_songModel->index(row, 0), m_songModel->index(row, kColumnCount - 1));
    }
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without altering the selection made above; the default would
    // put a selection of its own in its place.
    if (!rows.isEmpty())
        m_table->selectionModel()->setCurrentIndex(m_songModel->index(rows.first(), 1), QItemSelectionModel::NoUpdate);
}

// Keeps m_mediaItemsAreSelected up to date, logs the choice and locks cell editing. The current
// row is checked against m_arranged, since the view may still point past the end of a list that
// has become shorter.
void MacTunesOutlineViewController::tableViewSelectionDidChange() {
    const qsizetype selected = selectedRows().size();
    m_mediaItemsAreSelected = selected > 0;
    // For a report of what the musician had chosen: how many songs, and the one the keys are on.
    QString current;
    if (const QModelIndex at = m_table ? m_table->currentIndex() : QModelIndex();
        at.isValid() && at.row() < m_arranged.size() && m_arranged[at.row()])
        cvnPerformBlockAndWait(m_arranged[at.row()], [&] { current = m_arranged[at.row()]->title().toString(); });
    CVNTrace(QStringLiteral("Song table selection: %1 songs, current \"%2\"").arg(selected).arg(current));
    // No cell starts editing while the selection changes, nor for a moment after.
    m_disableRowEditing = true;
    if (m_reenableRowEditing)
        m_reenableRowEditing->start();
}

// ----- playback

std::shared_ptr<platform::DispatchQueue> MacTunesOutlineViewController::playbackItemsArraySerialQueue() {
    // One serial queue serves all panes and guards m_playbackItemsArray and
    // m_playbackItemSummaryArray. Don't call the getters or setters from a block running on it:
    // sync() onto a serial queue from within that queue waits for itself.
    static const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("playbackItemsArraySerialQueue"));
    return queue;
}

// Lists the persistent IDs of the unfiltered songs, so playback covers the whole playlist even
// while a filter hides rows. Built on first use and held until
// setPlaybackItemsArray(std::nullopt).
QVariantList MacTunesOutlineViewController::playbackItemsArray() {
    std::optional<QVariantList> held;
    playbackItemsArraySerialQueue()->sync([&] { held = m_playbackItemsArray; });
    if (held)
        return *held;
    // Built here, on the main thread, where the records live: the queue never waits for the main thread.
    QVariantList built;
    for (const SongPtr& song : m_unfiltered)
        cvnPerformBlockAndWait(song, [&] {
            built.append(QVariantMap{{QStringLiteral("persistentID"), song->persistentID()}});
        });
    playbackItemsArraySerialQueue()->sync([&] {
        // Another thread may have stored its list while this one was built outside the queue. The
        // first one stored stays and is returned to both, so callers don't end up with different
        // lists.
        if (!m_playbackItemsArray)
            m_playbackItemsArray = built;
        built = *m_playbackItemsArray;
    });
    return built;
}

void MacTunesOutlineViewController::setPlaybackItemsArray(const std::optional<QVariantList>& items) {
    playbackItemsArraySerialQueue()->sync([&] { m_playbackItemsArray = items; });
}

// Works like playbackItemsArray, with summaries in place of IDs: look, build outside the queue,
// store unless another was quicker. Both come from m_unfiltered, so entry n in one and in the
// other stem from the same list.
QVariantList MacTunesOutlineViewController::playbackItemSummaryArray() {
    std::optional<QVariantList> held;
    playbackItemsArraySerialQueue()->sync([&] { held = m_playbackItemSummaryArray; });
    if (held)
        return *held;
    QList<ObjectPtr> songs;
    for (const SongPtr& song : m_unfiltered)
        songs.append(song);
    QVariantList built;
    for (const auto& summary : mediaItemSummaryArrayFromMediaItemLocalDataArray(songs))
        built.append(QVariant::fromValue<platform::CodingPtr>(summary));
    playbackItemsArraySerialQueue()->sync([&] {
        if (!m_playbackItemSummaryArray)
            m_playbackItemSummaryArray = built;
        built = *m_playbackItemSummaryArray;
    });
    return built;
}

void MacTunesOutlineViewController::setPlaybackItemSummaryArray(const std::optional<QVariantList>& summaries) {
    playbackItemsArraySerialQueue()->sync([&] { m_playbackItemSummaryArray = summaries; });
}

// The single way out for a play queue: to the sink if one is set, otherwise to the controller, and
// to nobody if neither is there. shared_from_this() needs the pane to be owned by a shared_ptr, so
// this cannot be called from its constructor.
void MacTunesOutlineViewController::handOverQueue(const QVariantList& items, const PlaylistPtr& playlist, qint64 index,
                                                  const QVariant& summaries) {
    if (playbackQueueSink) {
        // Noted so that setUnfilteredMediaItemsArrangedObjects can tell whether a new order
        // concerns the queue handed out.
        queueProvidedPlaylist = playlist;
        playbackQueueSink(items, shared_from_this(), playlist, QString(), index, summaries);
        return;
    }
    if (auto apc = playbackControllerOf(*this))
        apc->setPlaybackItemsPersistentIDArray(items, shared_from_this(), playlist, QString(), index, summaries);
}

void MacTunesOutlineViewController::mediaItemsTableViewDoubleClickAction() {
    setupPlaybackItemsFromCurrentSelection();
}

// Queues the whole playlist and starts at the topmost selected row; further selected rows make no
// difference.
void MacTunesOutlineViewController::setupPlaybackItemsFromCurrentSelection() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || rows.first() >= m_arranged.size())
        return;
    qint64 start = rows.first();
    // A row of the filtered table is not a position in the queue. If the filter shows the songs at
    // 12, 40 and 57 of the playlist, a double click on the second row (row 1) has to start at 40.
    if (m_filter)
        start = m_unfiltered.indexOf(m_arranged[rows.first()]);
    setPlaybackItemsArray(std::nullopt);
    setPlaybackItemSummaryArray(std::nullopt);
    const QVariantList items = playbackItemsArray();
    const QVariantList summaries = playbackItemSummaryArray();
    CVNLog(
        QStringLiteral("Song table hands the play queue: %1 songs from position %2").arg(items.size()).arg(start + 1));
    handOverQueue(items, m_selectedPlaylist, start, summaries.isEmpty() ? QVariant() : QVariant(summaries));
    if (auto app = std::dynamic_pointer_cast<AppController>(appController()))
        app->setShowTunesList(false);
}

// Selects the row of the song that plays, if the pane is visible. With nothing current, or a song
// not among the rows shown, the selection is cleared rather than left on another song.
void MacTunesOutlineViewController::selectCurrentItemAndScroll(bool scroll) {
    const bool visible = viewIsVisible() || (viewIfLoaded() && viewIfLoaded()->isVisible());
    auto apc = playbackControllerOf(*this);
    if (!visible || !apc || !m_table)
        return;
    if (apc->currentItemIndex() < 0) {
        m_table->clearSelection();
        return;
    }
    PlaylistPtr playlist = apc->playbackPlaylist() ? apc->playbackPlaylist() : m_selectedPlaylist;
    if (playlist && m_treeController->selectedObjects().isEmpty())
        selectMediaPlaylist(playlist);
    // Read after the selection above, which may have put the playing playlist into the tree. If
    // that playlist is shown unfiltered, the queue index is the row, which also holds for a song
    // listed twice: playing at 9, it is marked at 9, while a search would stop at its first row,
    // say 3. Otherwise the song is looked up among the rows.
    const auto selected = m_treeController->selectedObjects();
    qsizetype row = -1;
    if (playlist && playlist == apc->playbackPlaylist() && !selected.isEmpty() && selected.first() == playlist &&
        !m_filter)
        row = apc->currentItemIndex();
    else if (auto current = apc->currentItemLocalData())
        row = m_arranged.indexOf(current);
    // The index can come from the queue and not from the table's list, so it is checked against
    // the rows that are really there.
    if (row < 0 || row >= m_arranged.size()) {
        m_table->clearSelection();
        return;
    }
    selectRows({int(row)});
    if (scroll) {
        if (playlist)
            scrollToPlaylist(playlist);
        m_table->scrollTo(m_songModel->index(int(row), 1), QAbstractItemView::PositionAtCenter);
    }
}

void MacTunesOutlineViewController::selectMediaItemLocalData(const SongPtr& song, const PlaylistPtr& playlist) {
    if (!song) {
        if (m_table)
            m_table->clearSelection();
        return;
    }
    PlaylistPtr in = playlist;
    if (!in)
        if (auto store = cvnMediaController())
            in = store->mediaPlaylistAllTunes();
    // Has to come before the search, since the selected playlist decides what m_arranged holds.
    // Without a playlist given, the one with all tunes is taken. A song hidden by the filter is
    // not found, and then no row is selected for it.
    selectMediaPlaylist(in);
    if (const qsizetype row = m_arranged.indexOf(song); row >= 0)
        selectRows({int(row)});
}

void MacTunesOutlineViewController::scrollToMediaItem(const SongPtr& song) {
    if (const qsizetype row = m_arranged.indexOf(song); row >= 0 && m_table) {
        m_songModel->fetchThrough(int(row));
        m_table->scrollTo(m_songModel->index(int(row), 1), QAbstractItemView::PositionAtCenter);
    }
}

// ----- removing and deleting

QList<qsizetype> MacTunesOutlineViewController::selectedMediaItemsWithClick() const {
    // A click outside the selection means the clicked row alone. With rows 2 and 3 selected, a
    // click on 7 gives {7} and a click on 3 gives {2, 3}. m_clickedRow is -1 except while the
    // context menu is open, so the copy key gets the plain selection.
    const QList<int> rows = selectedRows();
    if (m_clickedRow >= 0 && !rows.contains(m_clickedRow))
        return {qsizetype(m_clickedRow)};
    QList<qsizetype> indexes;
    for (int row : rows)
        indexes.append(row);
    return indexes;
}

// Serves the button and the Delete key, which remove from the playlist: deleteMild is false. The
// context menu's commands go through selectedMediaItemsWithClick instead, as a clicked row may
// count there.
void MacTunesOutlineViewController::mediaItemsDeleteButtonPressed() {
    QList<qsizetype> indexes;
    for (int row : selectedRows())
        indexes.append(row);
    deleteMediaItemsAtIndexes(indexes, false);
}

void MacTunesOutlineViewController::mediaItemsDeleteMenuItemPressed() {
    deleteMediaItemsAtIndexes(selectedMediaItemsWithClick(), true);
}

void MacTunesOutlineViewController::mediaItemsRemoveFromPlaylistMenuItemPressed() {
    deleteMediaItemsAtIndexes(selectedMediaItemsWithClick(), false);
}

void MacTunesOutlineViewController::deleteMediaItemsAtIndexes(const QList<qsizetype>& indexes, bool deleteMild) {
    auto store = cvnMediaController();
    if (!store)
        return;
    // The indexes are rows of the list as it is now. While the question is on screen the table may
    // be sorted or filtered anew, so this copy travels with them to doDeleteMediaItems and decides
    // which songs are meant.
    const SongList arranged = m_arranged;
    QString message, title;
    const bool warn = store->mediaPlaylistWithArrangedMediaItemsWarningForDeleteMediaItemsAtIndexes(
        m_selectedPlaylist, arranged, indexes, deleteMild, &message, &title);
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    auto run = [weak, arranged, indexes, deleteMild] {
        // The user's settings are backed up before any song leaves the library.
        AppServices::shared().backupCreateAutomatedConfigBackup();
        if (auto me = weak.lock())
            me->doDeleteMediaItems(arranged, indexes, deleteMild);
    };
    if (!warn) {
        // With no question to ask, the removal is done before this method returns; after a
        // confirmed question it runs on a later turn of the main queue.
        run();
        return;
    }
    CVNLog(QStringLiteral("Asking \"%1\" before removing %2 songs").arg(title).arg(indexes.size()));
    PRPAlertView::showWithTitle(title, message, tr("Cancel"), {}, tr("Delete"),
                                [run](PRPAlertView&) { platform::DispatchQueue::main()->async(run); });
}

void MacTunesOutlineViewController::doDeleteMediaItems(const SongList& arranged, const QList<qsizetype>& indexes,
                                                       bool deleteMild) {
    auto store = cvnMediaController();
    if (!store)
        return;
    auto apc = playbackControllerOf(*this);
    const SongPtr current = apc ? apc->currentItemLocalData() : nullptr;
    bool includesCurrent = false;
    for (qsizetype i : indexes)
        if (i >= 0 && i < arranged.size() && current && arranged[i] == current)
            includesCurrent = true;
    // If the playing song is among those leaving, the queue is emptied before the store removes
    // it, so playback is not left holding a queue with a song that is going away.
    if (includesCurrent)
        handOverQueue({}, m_selectedPlaylist, -1, QVariant());
    store->mediaPlaylistWithArrangedMediaItemsDeleteMediaItemsAtIndexes(m_selectedPlaylist, arranged, indexes,
                                                                        deleteMild);
    CVNLog(QStringLiteral("Song table %1 %2 songs")
               .arg(deleteMild ? QStringLiteral("deleted") : QStringLiteral("removed"))
               .arg(indexes.size()));
    // Deleting from the library changes more than this playlist's list.
    if (deleteMild)
        updateMediaItemsArrangedObjectsAndReload(true);
}

QList<std::shared_ptr<CVNMediaItemLocalData>> MacTunesOutlineViewController::songsForGetInfo() const {
    QList<std::shared_ptr<CVNMediaItemLocalData>> songs;
    for (int row : selectedRows())
        if (row >= 0 && row < m_arranged.size())
            songs.append(m_arranged[row]);
    return songs;
}

// ----- other commands

void MacTunesOutlineViewController::tableViewSpaceKeyPressed() {
    if (selectedRows().isEmpty())
        return;
    // The queue is handed over first, so that the play or pause command below finds the selected
    // song in place.
    mediaItemsTableViewDoubleClickAction();
    if (playPauseCommand)
        playPauseCommand();
    else
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, m_table);
}

void MacTunesOutlineViewController::getInfoWithSelectionMenuClicked() {
    if (m_arranged.isEmpty())
        return;
    const QList<int> rows = selectedRows();
    // The clicked row comes first, then the topmost selected one, then row 0, which exists because
    // an empty list has returned above. The whole shown list is passed on, with this index marking
    // the song to start with.
    const int index = m_clickedRow >= 0 && m_clickedRow < m_arranged.size() ? m_clickedRow
                      : !rows.isEmpty()                                     ? rows.first()
                                                                            : 0;
    if (getInfoHandler) {
        getInfoHandler(m_arranged, index);
        return;
    }
    auto app = std::dynamic_pointer_cast<AppController>(appController());
    auto info = app ? app->getInfoWindowController() : nullptr;
    if (auto* window = dynamic_cast<AppGetInfoWindow*>(info.get())) {
        window->setMediaItems(m_arranged);
        window->setSelectedItemIndex(index);
        info->showWindow();
    }
}

// Keeps the order of the pasteboard, and a song on it twice is returned twice. Without a store the
// list is empty, which pasteMediaItems takes as nothing to paste.
MacTunesOutlineViewController::SongList MacTunesOutlineViewController::songsFromPasteboard(const QMimeData& mime) {
    SongList songs;
    auto store = cvnMediaController();
    if (!store)
        return songs;
    // A music-library track gets its song record on the way; what resolves to nothing is passed over.
    for (const auto& item : DraggableMediaItemLocalData::readItems(mime))
        if (auto song = store->mediaItemLocalDataForPersistentID(item.persistentID))
            songs.append(song);
    return songs;
}

void MacTunesOutlineViewController::copySelectedMediaItems() {
    QList<DraggableMediaItemLocalData> items;
    for (qsizetype i : selectedMediaItemsWithClick())
        if (i < m_arranged.size())
            items.append(DraggableMediaItemLocalData::draggableItemFromMediaItemLocalData(m_arranged[i]));
    // With nothing to copy, the clipboard keeps what it held.
    if (items.isEmpty())
        return;
    auto* mime = new QMimeData;
    DraggableMediaItemLocalData::writeItems(items, *mime);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    CVNLog(QStringLiteral("Song table copied %1 songs").arg(items.size()));
}

// Returns true when songs were handed to the store. The type stays -1 without a selected playlist,
// which fails the test for kPlaylist like a list that takes no songs.
bool MacTunesOutlineViewController::pasteMediaItems() {
    auto store = cvnMediaController();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // Songs go only into a playlist of one's own (not All Tunes, a folder or a music-library list).
    int type = -1;
    if (m_selectedPlaylist)
        cvnPerformBlockAndWait(m_selectedPlaylist, [&] { type = m_selectedPlaylist->playlistTypeAsEnum(); });
    if (!store || !mime || !mime->hasFormat(kCVNPasteboardTypePersistentID) || type != kPlaylist)
        return false;
    const SongList songs = songsFromPasteboard(*mime);
    if (songs.isEmpty())
        return false;
    // After the selected rows, else at the end, in the order the table shows.
    const QList<int> rows = selectedRows();
    // With rows 2 and 5 selected the songs go in at 6; with nothing selected in a table of 10, at
    // 10.
    const int at = rows.isEmpty() ? int(m_arranged.size()) : rows.last() + 1;
    // A row is a place in the playlist just under sort method 0 and without a filter. In other
    // cases the songs are added without a position, and the table's own order decides where they
    // show up.
    if (m_sortMethod == 0 && !m_filter)
        store->mediaPlaylistWithArrangedMediaItemsInsertMediaItems(m_selectedPlaylist, m_arranged, songs, at,
                                                                   m_sortMethod, m_sortAscending, m_filter);
    else
        store->mediaPlaylistAddMediaItems(m_selectedPlaylist, songs);
    CVNLog(QStringLiteral("Song table pasted %1 songs").arg(songs.size()));
    return true;
}

void MacTunesOutlineViewController::newPlaylistWithSelectionMenuPressed() {
    SongList songs;
    for (qsizetype i : selectedMediaItemsWithClick())
        if (i < m_arranged.size())
            songs.append(m_arranged[i]);
    // The songs are gathered before the playlist is made, because making it can change the
    // selected playlist and with it the selection and m_arranged.
    PlaylistPtr created = doNewPlaylistAction();
    if (auto store = cvnMediaController(); store && created)
        store->mediaPlaylistAddMediaItems(created, songs);
}

void MacTunesOutlineViewController::reloadBPMFromFile() {
    auto store = cvnMediaController();
    if (!store)
        return;
    auto bridge = std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary);
    bool anyMissing = false;
    // Goes through the whole choice even after a failure, so one file without the value does not
    // hold up the others. Without a bridge each song counts as missing. The message comes once at
    // the end, however many songs failed.
    for (qsizetype i : selectedMediaItemsWithClick())
        if (i < m_arranged.size() && (!bridge || !bridge->loadBPMFromFileForMild(m_arranged[i])))
            anyMissing = true;
    if (anyMissing)
        PRPAlertView::showWithTitle(tr("Reload BPM From File"),
                                    tr("The original file does not contain BPM information."), tr("OK"));
}

void MacTunesOutlineViewController::mediaItemsImportFileMenuPressed() {
    PlaylistPtr target;
    CVNTreeNode* node = selectedPlaylistNode();
    // Files are imported into the selected playlist if it is a leaf of the tree and not directly
    // under the tunes root. In other cases the target stays null, which selectMediaItemLocalData
    // later reads as the list of all tunes.
    if (viewIsVisible() && node && node->isLeaf()) {
        target = std::dynamic_pointer_cast<CVNMediaPlaylist>(node->representedObject());
        if (isChildOfTunesRoot(target))
            target = nullptr;
    }
    auto app = std::dynamic_pointer_cast<AppController>(appController());
    if (!app)
        return;
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    app->importFileFromOpenPanelIntoPlaylist(target, [weak, target](const SongList& songs) {
        // Selecting touches the table, so it is moved to the main queue whichever queue the import
        // reports on. The pane is looked up there by weak pointer, as it may have been closed
        // during the import.
        platform::DispatchQueue::main()->async([weak, target, songs] {
            if (auto me = weak.lock(); me && !songs.isEmpty())
                me->selectMediaItemLocalData(songs.first(), target);
        });
    });
}

CVNLibraryRules::ContextMenuState MacTunesOutlineViewController::mediaItemsContextMenuState() const {
    const QList<int> rows = selectedRows();
    // True when the command will concern the clicked song alone: it lies outside the selection or
    // is all of it. With {2, 3} selected, 7 is alone and 3 is not; with {3} selected, 3 is alone.
    // The title is then passed on for the menu's texts. Matches the choice made in
    // selectedMediaItemsWithClick.
    const bool clickedAlone =
        m_clickedRow >= 0 && (!rows.contains(m_clickedRow) || rows.size() == 1) && m_clickedRow < m_arranged.size();
    QString title;
    if (clickedAlone) {
        const SongPtr& song = m_arranged[m_clickedRow];
        cvnPerformBlockAndWait(song, [&] { title = song->title().toString(); });
    }
    return songContextMenu(clickedAlone, title, !rows.isEmpty());
}

void MacTunesOutlineViewController::showSongsContextMenu(const QPoint& at) {
    const QModelIndex index = m_table->indexAt(at);
    // Has to be set before the state is asked for, as both the titles and the commands go by it.
    // The position arrives in viewport coordinates, which is what indexAt() expects and why the
    // viewport maps it to the screen below.
    m_clickedRow = index.isValid() ? index.row() : -1;
    const auto state = mediaItemsContextMenuState();
    const auto items = m_mediaItemsContextMenu->actions();
    const QStringList titles{state.deleteTitle, state.secondTitle, state.thirdTitle};
    for (int i = 0; i < 3; ++i) {
        items[i]->setEnabled(state.deleteEnabled);
        items[i]->setText(titles[i]);
    }
    m_mediaItemsContextMenu->exec(m_table->viewport()->mapToGlobal(at));
    // exec() returns after the menu has closed and the chosen command has run, so the clicked row
    // was still known to it. Reset here, or later commands from the keyboard would act on this old
    // row.
    m_clickedRow = -1;
}
