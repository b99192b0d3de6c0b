/*
 * Runs the library pane: an outline of playlists beside a song table, with the commands that
 * create, move, duplicate, rename and delete playlists. The playlists come from the configuration
 * data into a tree controller; when it arranges them the outline's rows are rebuilt, and
 * treeArranged() puts expansion and selection back. Selection travels both ways between outline
 * and tree controller under one shared flag, and the playlist it settles on decides the tab and
 * the sort of the songs. Commands change the store first, then reload the tree and look their
 * nodes up again by playlist object, because nodes do not outlast a reload. Observers are
 * connected in loadView() before the first content goes in, so that load passes through them too.
 */
#include "ui/library/MacTunesOutlineViewController.h"

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/AppShellPanes.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "app/AppShellPanes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "store/CVNPlaylistRestore.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QAbstractItemView>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace CVNLibraryRules;
using platform::ObjectPtr;

namespace {

// Gives null both for a null node and for a node whose object is not a playlist, so callers can
// hand over the result of parentNode() or nodeForObject() unchecked.
std::shared_ptr<CVNMediaPlaylist> playlistOfNode(const CVNTreeNode* node) {
    return node ? std::dynamic_pointer_cast<CVNMediaPlaylist>(node->representedObject()) : nullptr;
}

// Null is allowed and gives -1, which lets callers compare the kind without testing the playlist
// first. The block writes into a local by reference, so it has to be finished before the return:
// hence the waiting form.
int typeOf(const std::shared_ptr<CVNMediaPlaylist>& playlist) {
    int type = -1;
    if (playlist)
        cvnPerformBlockAndWait(playlist, [&] { type = playlist->playlistTypeAsEnum(); });
    return type;
}

// Shows and hides of the pane's view tell it whether it is visible.
class VisibilityWatcher : public QObject {
public:
    // The view is the parent, so the watcher goes when the view goes. The pane is held weakly
    // because the widgets can outlive it, and a late hide event must then find nothing to call.
    VisibilityWatcher(QWidget* view, std::weak_ptr<MacTunesOutlineViewController> pane)
        : QObject(view), m_pane(std::move(pane)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            if (auto pane = m_pane.lock())
                pane->setViewIsVisible(event->type() == QEvent::Show);
        // The event is only looked at: returning true would keep shows and hides from reaching the
        // view itself.
        return false;
    }

private:
    std::weak_ptr<MacTunesOutlineViewController> m_pane;
};

// Text wins over the icon: a button given "+" shows that, and the standard icon is used just for
// an empty text. The accessible name doubles as the tool tip.
QPushButton* smallButton(QWidget* parent, const QString& name, const QString& accessible, QStyle::StandardPixmap icon,
                         const QString& text) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(accessible);
    button->setToolTip(accessible);
    button->setFlat(true);
    button->setFixedSize(28, 22);
    if (!text.isEmpty())
        button->setText(text);
    else
        button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

QMenu* namedMenu(QWidget* parent, const QString& name) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(name);
    menu->setAccessibleName(name);
    return menu;
}

// The menu is the connection's context, so the action's callback is dropped together with the menu
// and is not called after it.
QAction* namedAction(QMenu* menu, const QString& name, const QString& title, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setObjectName(name);
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

const platform::ClassInfo& MacTunesOutlineViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("MacTunesOutlineViewController"),
                                          &MacAudioBaseViewController::staticClassInfo());
    return info;
}

MacTunesOutlineViewController::MacTunesOutlineViewController()
    : m_kvoManager(std::make_shared<CVNKVOManager>()), m_loadingKvo(std::make_shared<CVNKVOManager>()) {
    // The tree controller knows its objects only as ObjectPtr, so these three functions teach it
    // about playlists: how to list children, what counts as a leaf, and how to record a new parent
    // after a move. An object that is not a playlist has no children and is no leaf.
    m_treeController = std::make_shared<CVNTreeController>(
        [](const ObjectPtr& object) {
            CVNTreeController::ObjectList children;
            if (auto playlist = std::dynamic_pointer_cast<CVNMediaPlaylist>(object))
                for (const auto& child : playlist->children())
                    children.append(child);
            return children;
        },
        [](const ObjectPtr& object) {
            auto playlist = std::dynamic_pointer_cast<CVNMediaPlaylist>(object);
            return playlist && playlist->isLeaf();
        },
        [](const ObjectPtr& object, const ObjectPtr& parent) {
            // A move within the same folder leaves the parent alone; setParent() is called just
            // when the playlist really changes folder.
            auto playlist = std::dynamic_pointer_cast<CVNMediaPlaylist>(object);
            auto to = std::dynamic_pointer_cast<CVNMediaPlaylist>(parent);
            if (playlist && to && playlist->parent() != to)
                playlist->setParent(to);
        });
}

MacTunesOutlineViewController::~MacTunesOutlineViewController() {
    // The table outlives this object a little (its widgets go with the view): an editor still open would commit into
    // the list that goes with us, so the rows are let go first, closing it without a commit.
    if (m_table && m_songModel)
        m_songModel->setSongs(nullptr, true);
    m_kvoManager->removeAllKvos();
    m_loadingKvo->removeAllKvos();
    // Set in loadView(), so a pane whose view was never loaded has no observer to take away.
    if (m_restoreToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_restoreToken);
}

// Works only while a shared_ptr owns the pane. It must not be called from the constructor or the
// destructor, where shared_from_this() has no owner to share; the weak pointers are therefore made
// in loadView() and later.
std::shared_ptr<MacTunesOutlineViewController> MacTunesOutlineViewController::self() {
    return std::static_pointer_cast<MacTunesOutlineViewController>(shared_from_this());
}

// The store's own defaults come first and the standard ones are the fallback. The stored sorts are
// both read and written through here, so both sides have to keep using it to meet in the same
// place.
platform::UserDefaults& MacTunesOutlineViewController::defaults() const {
    auto* me = const_cast<MacTunesOutlineViewController*>(this);
    if (auto store = me->cvnMediaController(); store && store->options().defaults)
        return *store->options().defaults;
    return platform::UserDefaults::standard();
}

// ----- view

QWidget* MacTunesOutlineViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacTunesOutlineViewController"));
    view->setAccessibleName(tr("Library"));
    // A plain child widget does not paint its window colour by itself; without this the palette
    // set below would not show.
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, AppColors::velloraMacToolbarLineColor());
    view->setPalette(palette);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setObjectName(QStringLiteral("tunesSplitView"));
    // Neither side can be dragged shut, so the playlists box keeps at least its minimum width of
    // 160.
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);
    buildOutline(splitter);
    buildSongTable(splitter);
    // Stretch 0 against 1 gives the extra width of a growing window to the song table, while the
    // outline stays near its starting 220.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 800});
    return view;
}

void MacTunesOutlineViewController::buildOutline(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("playlistsBox"));
    box->setMinimumWidth(160);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_outline = new CVNLibraryOutlineView(box);
    m_outline->setObjectName(QStringLiteral("playlistOutlineView"));
    m_outline->viewport()->installEventFilter(new CVNOutlineRowPositionLogger(m_outline, QStringLiteral("Playlist")));
    m_outline->setAccessibleName(tr("Playlists"));
    m_outline->setHeaderHidden(true);
    m_outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A name opens for editing with the edit key or by a click on a row that is already selected.
    // A double click is not among the triggers.
    m_outline->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_outline->setDragEnabled(true);
    m_outline->setAcceptDrops(true);
    m_outline->setDropIndicatorShown(true);
    m_outline->setDragDropMode(QAbstractItemView::DragDrop);
    m_outline->setContextMenuPolicy(Qt::CustomContextMenu);
    m_outline->setIndentation(14);
    m_outline->setItemDelegate(new CVNImageAndTextDelegate(m_outline));
    m_outline->dragAndDrop = this;
    m_outlineModel = new CVNPlaylistOutlineModel(m_treeController, m_outline);
    // Setting a model gives the view a new selection model, so this has to come before loadView()
    // connects to selectionModel(). A model set later would leave that connection on the old one.
    m_outline->setModel(m_outlineModel);
    column->addWidget(m_outline, 1);

    auto* bar = new QWidget(box);
    bar->setObjectName(QStringLiteral("playlistsBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    m_playlistsAddButton = smallButton(bar, QStringLiteral("playlistsAddButton"), tr("Add Playlist"),
                                       QStyle::SP_FileDialogNewFolder, QStringLiteral("+"));
    m_playlistsDelButton = smallButton(bar, QStringLiteral("playlistsDelButton"), tr("Delete Playlist"),
                                       QStyle::SP_TrashIcon, QStringLiteral("−"));
    row->addWidget(m_playlistsAddButton);
    row->addWidget(m_playlistsDelButton);
    // Whoever drives the window from outside clicks them where they are.
    logPositionWhenShown(m_playlistsAddButton);
    logPositionWhenShown(m_playlistsDelButton);
    row->addStretch(1);
    column->addWidget(bar);

    m_playlistsAddButtonMenu = namedMenu(box, QStringLiteral("playlistsAddButtonMenu"));
    namedAction(m_playlistsAddButtonMenu, QStringLiteral("newPlaylistMenuItem"), tr("New Playlist"),
                [this] { newPlaylistMenuPressed(); });
    namedAction(m_playlistsAddButtonMenu, QStringLiteral("newPlaylistFolderMenuItem"), tr("New Folder"),
                [this] { newPlaylistFolderMenuPressed(); });
    // The order of these four actions is a contract: showPlaylistsContextMenu() reaches them by
    // position, 0 to 2 for the two deletions and the new folder, 3 for the duplicate. An action
    // put in between needs the indexes there changed as well.
    m_playlistsContextMenu = namedMenu(box, QStringLiteral("playlistsContextMenu"));
    namedAction(m_playlistsContextMenu, QStringLiteral("playlistsContextDeleteMenuItem"), tr("Delete Selection"),
                [this] { playlistsDeleteButtonPressed(); });
    namedAction(m_playlistsContextMenu, QStringLiteral("playlistsContextPermDeleteMenuItem"),
                tr("Delete Selection and Tunes"), [this] { playlistsDeleteSelectionAndTunesMenuItemPressed(); });
    namedAction(m_playlistsContextMenu, QStringLiteral("playlistsContextNewFolderWithSelMenuItem"),
                tr("New Folder with Selection"), [this] { newFolderWithSelectionMenuPressed(); });
    namedAction(m_playlistsContextMenu, QStringLiteral("playlistsContextDuplicateMenuItem"), tr("Duplicate"),
                [this] { playlistDuplicateMenuItemPressed(); });

    logPositionWhenShown(m_playlistsAddButton);
    logPositionWhenShown(m_playlistsAddButtonMenu);
    QObject::connect(m_playlistsAddButton, &QPushButton::clicked, box, [this] {
        const QPoint at(0, m_playlistsAddButton->height() + 4);
        m_playlistsAddButtonMenu->popup(m_playlistsAddButton->mapToGlobal(at));
        CVNLog(QStringLiteral("Shown the menu \"%1\"").arg(m_playlistsAddButtonMenu->objectName()));
    });
    QObject::connect(m_playlistsDelButton, &QPushButton::clicked, box, [this] { playlistsDeleteButtonPressed(); });
    // The Delete key deletes the selected playlists as the button does (a name being edited keeps the key).
    auto* deleteKey = new QAction(tr("Delete Playlist"), m_outline);
    deleteKey->setObjectName(QStringLiteral("playlistsDeleteKeyAction"));
    deleteKey->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    // The shortcut fires when the outline itself has the focus. An open name editor is a widget of
    // its own with the focus, so Delete and Backspace go on editing the text there.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    m_outline->addAction(deleteKey);
    QObject::connect(deleteKey, &QAction::triggered, box, [this] { playlistsDeleteButtonPressed(); });
    QObject::connect(m_outline, &QWidget::customContextMenuRequested, box,
                     [this](const QPoint& at) { showPlaylistsContextMenu(at); });
    // Open folders are remembered by playlist object and not by row, so that treeArranged() can
    // open them again after the rows were replaced. The stored pointers are compared, not
    // followed.
    QObject::connect(m_outline, &QTreeView::expanded, box, [this](const QModelIndex& index) {
        if (CVNTreeNode* n = m_outlineModel->nodeForIndex(index); n && index.isValid())
            m_expanded.insert(n->representedObject().get());
    });
    QObject::connect(m_outline, &QTreeView::collapsed, box, [this](const QModelIndex& index) {
        if (CVNTreeNode* n = m_outlineModel->nodeForIndex(index); n && index.isValid())
            m_expanded.remove(n->representedObject().get());
    });
    // A list whose kind may not be renamed, or a node without a playlist, is passed over silently
    // and keeps its name. An accepted name is set on the playlist first, then the save is started
    // without waiting for it.
    m_outlineModel->renamePlaylist = [this](CVNTreeNode* node, const QString& name) {
        auto playlist = playlistOfNode(node);
        if (!playlist || !rulesForPlaylistType(typeOf(playlist)).renamable)
            return;
        playlist->setName(name);
        CVNLog(QStringLiteral("Playlist renamed to \"%1\"").arg(name));
        if (auto store = cvnMediaController())
            store->saveContextAsync();
    };
}

// The order matters here. The base call comes first because the rest uses the view and the
// outline; observers and sort descriptors follow; the tree is loaded after them, so that its first
// arrangement is already sorted and reaches treeArranged().
void MacTunesOutlineViewController::loadView() {
    MacAudioBaseViewController::loadView();
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    setMediaItemLocalDataChangedBlock(cvnBlock<Pane, platform::ObjectPtr>([weak](Pane, const platform::ObjectPtr&) {
        if (auto me = weak.lock()) {
            me->selectCurrentItemAndScroll(false);
            // The switch changed songs' values, which lets their folded texts go: folded again ahead of the keys.
            if (me->m_filterField && me->m_filterField->hasFocus())
                me->prepareFilterTexts();
        }
    }));
    view()->installEventFilter(new VisibilityWatcher(view(), weak));

    // While a selection is being carried across, the model is not told to rebuild. This observer
    // and the next must test the same flag, or an arrangement could be begun and not ended.
    m_treeController->observeWillArrange([this] {
        if (!m_syncingSelection)
            m_outlineModel->beginArrangement();
    });
    // The model finishes its new rows before treeArranged() runs, since that method asks it for
    // the indexes of nodes to expand and select.
    m_treeController->observeArrangedObjects([this] {
        if (!m_syncingSelection)
            m_outlineModel->endArrangement();
        treeArranged();
    });
    m_treeController->observeSelectedObjects([this] { treeSelectionChanged(); });
    m_treeController->observeSortDescriptors([this] { sortDescriptorsChanged(); });
    QObject::connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, m_outline,
                     [this] { syncControllerSelectionFromOutline(); });

    // What the interface file would bind: stored sorts, and upkeep of the playlists' sort indexes.
    m_treeController->setShouldSetSortIndex(true);
    // Just the first stored descriptor is used for the songs. It serves as a starting order: a
    // playlist, folder or tunes list selected afterwards brings its own in setSelectedPlaylist().
    if (auto stored = CVNSortDescriptorDefaults::sortDescriptorArrayFromUserDefaultsForKey(
            kTunesMediaItemsSortDescriptorsUserDefaultsKey, defaults()))
        setMediaItemsSortMethod(CVNMediaController::mediaItemSortForKey(stored->first().key), stored->first().ascending,
                                true);
    const auto storedPlaylists = CVNSortDescriptorDefaults::sortDescriptorArrayFromUserDefaultsForKey(
        kTunesPlaylistsSortDescriptorsUserDefaultsKey, defaults());
    // With nothing stored the list set here is empty, and the handler is then called by hand. The
    // fallback to the index order thus does not depend on the controller reporting an empty list
    // as a change.
    m_treeController->setSortDescriptors(storedPlaylists.value_or(CVNSortDescriptors{}));
    if (!storedPlaylists)
        sortDescriptorsChanged();
    reloadPlaylistTree();
    // A restore makes lists and folders behind the outline's back: it reads the tree again.
    std::weak_ptr<MacTunesOutlineViewController> weakForRestore = self();
    // Delivered on the main queue, because reloading the tree touches widgets. The block holds the
    // pane weakly, and the token is kept so that the destructor can end the observation.
    m_restoreToken = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNMediaPlaylistsRestoredNotification, nullptr, platform::DispatchQueue::main(),
        [weakForRestore](const platform::Notification&) {
            if (auto me = weakForRestore.lock())
                me->reloadPlaylistTree();
        });
    loadTabs();
}

// The old state is read before the base class changes it. Only a real step from hidden to visible
// scrolls to the current song; a repeated show leaves the musician's scroll position alone.
void MacTunesOutlineViewController::setViewIsVisible(bool visible) {
    const bool was = viewIsVisible();
    MacAudioBaseViewController::setViewIsVisible(visible);
    if (visible && !was)
        selectCurrentItemAndScroll(true);
}

// The three groups go in a fixed order and a missing one is skipped. Without configuration data
// the content becomes empty, which also empties the outline. Setting the content replaces nodes,
// so callers keep playlists or index paths across this call and not node pointers.
void MacTunesOutlineViewController::reloadPlaylistTree() {
    CVNTreeController::ObjectList top;
    if (auto config = cd())
        for (const auto& root : {config->tunes(), config->playlists(), config->iTunesLists()})
            if (root)
                top.append(root);
    m_treeController->setContent(top);
}

// ----- outline

void MacTunesOutlineViewController::treeArranged() {
    // Expansion follows the objects, since each arrangement makes new rows.
    for (CVNTreeNode* node : m_treeController->arrangedRoot()->descendants())
        if (m_expanded.contains(node->representedObject().get()))
            m_outline->expand(m_outlineModel->indexForNode(node));
    // Does its work once, on the first arrangement that has rows; later ones rely on the loop
    // above. It comes before the selection is copied, so the rows of restored folders are open by
    // then.
    outlineViewRestoreExpandedNodes();
    syncOutlineSelectionFromController();
    // A restored playlist is shown before the tree exists; the outline selects it once it does.
    if (m_selectedPlaylist && m_treeController->selectedNodes().empty())
        selectMediaPlaylist(m_selectedPlaylist);
    // With no playlist chosen, the All Tunes list directly under a top group is selected. This
    // also applies after a deletion: doDeleteTreeNodes() clears the selected playlist and reloads,
    // and the pane falls back to All Tunes unless something else was selected meanwhile.
    if (!m_selectedPlaylist)
        for (const auto& top : m_treeController->arrangedRoot()->childNodes())
            for (const auto& child : top->childNodes())
                if (typeOf(playlistOfNode(child.get())) == kAllTunes)
                    selectMediaPlaylist(playlistOfNode(child.get()));
    // The musician's own lists and folders as the outline shows them, said when they change.
    QStringList names;
    if (auto config = cd(); config && config->playlists())
        for (CVNTreeNode* node : m_treeController->arrangedRoot()->descendants())
            if (auto playlist = playlistOfNode(node); playlist && playlist != config->playlists()) {
                QString name;
                bool mine = false;
                // Climbs the parents until it meets the playlists root, so a list inside nested
                // folders counts too. Lists under the other groups run out of parents first and
                // stay out of the names.
                cvnPerformBlockAndWait(playlist, [&] {
                    for (auto up = playlist->parent(); up && !mine; up = up->parent())
                        mine = up == config->playlists();
                    name = playlist->name();
                });
                if (mine)
                    names.append(QLatin1Char('"') + name + QLatin1Char('"'));
            }
    // Comparing the joined text keeps repeated arrangements quiet: two lists A and B give "A", "B"
    // with a count of 2, and the line is written again only after a name, the order or the
    // membership differs.
    if (const QString listed = names.join(QStringLiteral(", ")); listed != m_listedPlaylists) {
        m_listedPlaylists = listed;
        CVNTrace(QStringLiteral("Playlist outline lists %1 playlists: %2").arg(names.size()).arg(listed));
    }
}

// Setting the default for an empty list brings control back here through the observer. That second
// pass finds one descriptor, so it stores it and the recursion ends there.
void MacTunesOutlineViewController::sortDescriptorsChanged() {
    if (m_treeController->sortDescriptors().isEmpty()) {
        const CVNSortDescriptors byIndex{{QStringLiteral("sortIndex"), true, QStringLiteral("compare:")}};
        m_treeController->setSortDescriptors(byIndex);
        return; // stored by the change this makes
    }
    CVNSortDescriptorDefaults::storeSortDescriptors(m_treeController->sortDescriptors(),
                                                    kTunesPlaylistsSortDescriptorsUserDefaultsKey, defaults());
}

// Selecting rows makes the outline report a change, which would come straight back through
// syncControllerSelectionFromOutline(). The flag stops that echo, so it has to be set before the
// select() call and cleared after the current index is moved.
void MacTunesOutlineViewController::syncOutlineSelectionFromController() {
    if (!m_outline || m_syncingSelection)
        return;
    m_syncingSelection = true;
    QItemSelection selection;
    for (CVNTreeNode* node : m_treeController->selectedNodes()) {
        const QModelIndex index = m_outlineModel->indexForNode(node);
        selection.select(index, index);
    }
    m_outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the keyboard's current row without touching the selection; otherwise a
    // selection of several rows could shrink to this one.
    if (!selection.indexes().isEmpty())
        m_outline->selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
    m_syncingSelection = false;
}

// The way back from outline to tree controller. Besides stopping the echo, the flag tells the
// observers from loadView() to leave the model's rows in place and treeSelectionChanged() not to
// write the selection back while the musician is still making it.
void MacTunesOutlineViewController::syncControllerSelectionFromOutline() {
    if (m_syncingSelection)
        return;
    m_syncingSelection = true;
    QList<QList<int>> paths;
    for (const QModelIndex& index : m_outline->selectionModel()->selectedRows())
        if (CVNTreeNode* node = m_outlineModel->nodeForIndex(index); node && index.isValid())
            paths.append(node->indexPath());
    m_treeController->setSelectionIndexPaths(paths);
    m_syncingSelection = false;
}

void MacTunesOutlineViewController::treeSelectionChanged() {
    const auto selected = m_treeController->selectedObjects();
    if (!m_syncingSelection)
        syncOutlineSelectionFromController();
    if (selected.isEmpty()) {
        setSelectedPlaylist(nullptr);
        return;
    }
    // The playlist on show stays as long as it is part of the selection. With A shown, extending
    // the selection to A and B keeps A; taking A out then leaves B as the first one, and B is
    // shown.
    const bool keep = std::any_of(selected.begin(), selected.end(),
                                  [this](const ObjectPtr& o) { return o.get() == m_selectedPlaylist.get(); });
    if (!keep)
        setSelectedPlaylist(std::dynamic_pointer_cast<CVNMediaPlaylist>(selected.first()));
    // One matching list is enough, even in a mixed selection: a direct child of the tunes root of
    // any kind but the one with marks.
    bool allTunes = false;
    for (const ObjectPtr& o : selected) {
        auto playlist = std::dynamic_pointer_cast<CVNMediaPlaylist>(o);
        if (playlist && isChildOfTunesRoot(playlist) && typeOf(playlist) != kAllTunesWithMarks)
            allTunes = true;
    }
    m_playlistAllTunesSelected = allTunes;
}

// A root is known by its link back to the configuration data: the inverse key, such as
// "configDataTunes", holds a value there. Null playlists are no root.
bool MacTunesOutlineViewController::isRoot(const PlaylistPtr& playlist, const QString& inverseKey) const {
    if (!playlist)
        return false;
    bool root = false;
    cvnPerformBlockAndWait(playlist, [&] { root = !platform::isNilOrNull(playlist->valueForKey(inverseKey)); });
    return root;
}

// Looks one level up and no further, so a list deeper in the tree does not count as a child of the
// tunes root.
bool MacTunesOutlineViewController::isChildOfTunesRoot(const PlaylistPtr& playlist) const {
    if (!playlist)
        return false;
    PlaylistPtr parent;
    cvnPerformBlockAndWait(playlist, [&] { parent = playlist->parent(); });
    return isRoot(parent, QStringLiteral("configDataTunes"));
}

// Setting the same playlist again returns at once, which keeps the song list from being rebuilt
// and scrolled on every arrangement. For a new one the old observation ends first, then the new
// one starts, then the tab and the sort follow.
void MacTunesOutlineViewController::setSelectedPlaylist(const PlaylistPtr& playlist) {
    if (playlist == m_selectedPlaylist)
        return;
    if (m_selectedPlaylist)
        m_kvoManager->removeAllKvosForObject(m_selectedPlaylist.get());
    m_selectedPlaylist = playlist;
    if (playlist) {
        std::weak_ptr<MacTunesOutlineViewController> weak = self();
        // With the Prior option the block is called before a change of the songs as well as after
        // it. It holds the pane weakly: the manager that keeps the block belongs to the pane, so a
        // strong pointer would keep both alive.
        m_kvoManager->addKvoWithObject(
            playlist, self(), QStringLiteral("mediaItems"),
            platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionOld |
                platform::KeyValueObservingOptionPrior,
            [weak](const ObjectPtr&, const QString&, const ObjectPtr& object, const platform::KeyValueChange& change) {
                if (auto me = weak.lock())
                    me->updateMediaItemsArrangedObjectsForPlaylist(std::dynamic_pointer_cast<CVNMediaPlaylist>(object),
                                                                   change);
            });
    }
    const int type = typeOf(playlist);
    showTabOfPlaylistType(type);
    if (type == kPlaylist || type == kFolder || type == kAllTunes || type == kAllTunesWithMarks) {
        m_selectedPlaylistAllowsFileImport = allowsFileImport(type);
        int order = 0;
        bool ascending = true;
        cvnPerformBlockAndWait(playlist, [&] {
            order = int(playlist->mediaSortOrder().toLongLong());
            // A missing direction counts as ascending; only a stored false turns the order around.
            const QVariant asc = playlist->valueForKey(QStringLiteral("mediaSortAscending"));
            ascending = platform::isNilOrNull(asc) || asc.toBool();
        });
        // Sets the order, rebuilds the list and shows the current song.
        setMediaItemsSortMethod(order, ascending, true);
        selectCurrentItemAndScroll(true);
        return;
    }
    // The music-library lists show in tabs of their own; a group and nothing change nothing here.
    m_selectedPlaylistAllowsFileImport = false;
}

CVNTreeNode* MacTunesOutlineViewController::selectedPlaylistNode() const {
    const auto nodes = m_treeController->selectedNodes();
    return nodes.empty() ? nullptr : nodes.front();
}

// Does nothing when the playlist has no node yet. restoreStateWithCoder() can therefore call it
// before the tree is loaded, and treeArranged() repeats the attempt once there are rows.
void MacTunesOutlineViewController::selectMediaPlaylist(const PlaylistPtr& playlist) {
    if (CVNTreeNode* node = m_treeController->nodeForObject(playlist.get()))
        m_treeController->setSelectionIndexPath(node->indexPath());
}

void MacTunesOutlineViewController::scrollToPlaylist(const PlaylistPtr& playlist) {
    if (CVNTreeNode* node = m_treeController->nodeForObject(playlist.get()))
        m_outline->scrollTo(m_outlineModel->indexForNode(node), QAbstractItemView::PositionAtCenter);
}

// A node with a grandparent is a playlist or folder inside a group: its parent is opened, it is
// selected and its name goes into editing. A top group has just the hidden root above it, so it is
// opened and the outline gets the focus, with no editor.
void MacTunesOutlineViewController::selectPlaylistNodeAndMakeFirstResponder(CVNTreeNode* node) {
    if (!node)
        return;
    const QModelIndex index = m_outlineModel->indexForNode(node);
    if (node->parentNode() && node->parentNode()->parentNode()) {
        m_outline->expand(m_outlineModel->indexForNode(node->parentNode()));
        m_treeController->setSelectionIndexPath(node->indexPath());
        // An editor is opened in a visible outline only, and the log line is written after asking
        // whether it really opened, since an item may refuse editing.
        if (m_outline->isVisible()) {
            m_outline->edit(index);
            if (m_outline->isEditing())
                CVNLog(QStringLiteral("Playlist outline editor opened"));
        }
    } else {
        m_outline->expand(index);
        m_outline->setFocus();
    }
}

// ----- placement

std::vector<CVNTreeNode*> MacTunesOutlineViewController::selectedPlaylistNodesIncludingClick() const {
    // A click outside the selection stands for itself, a click inside it for the whole selection.
    // With A and B selected, a right click on C gives C alone and one on B gives A and B. The
    // clicked playlist is set while the context menu is up, so the button and the Delete key work
    // on the selection.
    auto nodes = m_treeController->selectedNodes();
    if (m_clickedPlaylist) {
        CVNTreeNode* clicked = m_treeController->nodeForObject(m_clickedPlaylist.get());
        if (clicked && std::find(nodes.begin(), nodes.end(), clicked) == nodes.end())
            return {clicked};
    }
    return nodes;
}

// Returns the playlist's node wherever it ends up, or null if it has none. Without a path this is
// a plain lookup. A playlist that is not in the tree yet is inserted instead of moved.
CVNTreeNode* MacTunesOutlineViewController::movePlaylist(const PlaylistPtr& playlist,
                                                         const std::optional<QList<int>>& path) {
    CVNTreeNode* node = m_treeController->nodeForObject(playlist.get());
    if (!path)
        return node;
    // A path that leads nowhere, into a leaf or into the tunes root is refused, and the playlist
    // stays where it is. Callers can tell by the parent of the returned node.
    CVNTreeNode* destination = m_treeController->parentOfNodeAtIndexPath(*path);
    if (!destination || destination->isLeaf() || isRoot(playlistOfNode(destination), QStringLiteral("configDataTunes")))
        return node;
    if (node)
        m_treeController->moveNode(node, *path);
    else
        m_treeController->insertObject(playlist, *path);
    // Looked up again after the change, as the node from before the move may no longer be the
    // right one.
    return m_treeController->nodeForObject(playlist.get());
}

// The reference decides the place. For a leaf at {1, 2} the first playlist goes to {1, 2} with
// before set and to {1, 3} without it. For a folder at {1, 2} it goes inside, to {1, 2, 0}, and
// before makes no difference.
CVNTreeNode* MacTunesOutlineViewController::movePlaylists(const QList<PlaylistPtr>& playlists, bool before,
                                                          CVNTreeNode* selectedNode) {
    CVNTreeNode* reference = selectedNode ? selectedNode : selectedPlaylistNode();
    if (!reference)
        return nullptr;
    CVNTreeNode* destination = reference->isLeaf() ? reference->parentNode() : reference;
    QList<int> path = reference->indexPath();
    if (reference->isLeaf()) {
        if (!before)
            path.last() += 1;
    } else {
        path.append(0);
    }
    CVNTreeNode* first = nullptr;
    for (const PlaylistPtr& playlist : playlists) {
        CVNTreeNode* moved = movePlaylist(playlist, path);
        if (!first)
            first = moved;
        // The next place is counted from where this playlist landed, not from the path asked for:
        // taking a playlist from further up the same folder can shift the rest. If it did not land
        // in the destination, the path is kept for the next one.
        if (moved && moved->parentNode() == destination) {
            path = moved->indexPath();
            path.last() += 1;
        }
    }
    return first;
}

// The save is started even when there is nothing to select, so callers may pass the null of a
// failed creation straight on. The node is searched for here, after the reload, and not taken from
// the caller.
void MacTunesOutlineViewController::afterTreeChange(const PlaylistPtr& select, bool edit) {
    if (auto store = cvnMediaController())
        store->saveContextAsync();
    if (!select)
        return;
    CVNTreeNode* node = m_treeController->nodeForObject(select.get());
    if (!node)
        return;
    if (edit)
        selectPlaylistNodeAndMakeFirstResponder(node);
    else
        m_treeController->setSelectionIndexPath(node->indexPath());
}

MacTunesOutlineViewController::PlaylistPtr
MacTunesOutlineViewController::createNewPlaylistFromTreeNode(CVNTreeNode** node, const QString& name) {
    auto store = cvnMediaController();
    // The node pointer works in both directions: it brings the reference in and takes the new
    // playlist's node out. If the creation fails it is left as it was.
    CVNTreeNode* reference = node ? *node : nullptr;
    const PlaylistPtr referencePlaylist = playlistOfNode(reference);
    // Read before the reload below, which replaces the nodes. From then on the reference is
    // reached through its playlist object.
    const bool leaf = reference && reference->isLeaf();
    PlaylistPtr created = store ? store->mediaPlaylistCreateWithName(name, referencePlaylist) : nullptr;
    if (!created)
        return nullptr;
    reloadPlaylistTree();
    CVNTreeNode* placed = nullptr;
    // Beside a leaf (never beside the fixed lists of the Tunes root, where the store does not put it).
    if (leaf && created->parent() == referencePlaylist->parent())
        placed = movePlaylists({created}, false, m_treeController->nodeForObject(referencePlaylist.get()));
    if (!placed)
        placed = m_treeController->nodeForObject(created.get());
    if (node)
        *node = placed;
    return created;
}

CVNTreeNode* MacTunesOutlineViewController::createNewPlaylistFolderFromTreeNode(CVNTreeNode* node,
                                                                                const QString& name) {
    auto store = cvnMediaController();
    PlaylistPtr reference = playlistOfNode(node);
    // The music-library lists hold no folders of the musician's, so All Tunes takes over as the
    // reference. Its node has to be fetched with it, since the leaf test below reads the node.
    if (reference && reference->isITunesList() && store) {
        reference = store->mediaPlaylistAllTunes();
        node = m_treeController->nodeForObject(reference.get());
    }
    const bool leaf = node && node->isLeaf();
    PlaylistPtr folder = store ? store->mediaPlaylistCreateFolderWithName(name, reference) : nullptr;
    if (!folder)
        return nullptr;
    reloadPlaylistTree();
    CVNTreeNode* placed = nullptr;
    // A folder goes in front of the leaf it was made from, while a new playlist goes after it. If
    // the store chose another parent, the folder stays where the store put it.
    if (leaf && folder->parent() == reference->parent())
        placed = movePlaylists({folder}, true, m_treeController->nodeForObject(reference.get()));
    return placed ? placed : m_treeController->nodeForObject(folder.get());
}

// Starts from the selected node, or from All Tunes when a music-library list is on show. The new
// playlist is selected with its name open for editing; if none was created, just the save in
// afterTreeChange() remains.
MacTunesOutlineViewController::PlaylistPtr MacTunesOutlineViewController::doNewPlaylistAction() {
    CVNTreeNode* reference = selectedPlaylistNode();
    if (m_selectedPlaylist && m_selectedPlaylist->isITunesList())
        if (auto store = cvnMediaController())
            reference = m_treeController->nodeForObject(store->mediaPlaylistAllTunes().get());
    CVNTreeNode* node = reference;
    PlaylistPtr created = createNewPlaylistFromTreeNode(&node, tr("Untitled Playlist"));
    afterTreeChange(created, true);
    return created;
}

void MacTunesOutlineViewController::newPlaylistMenuPressed() {
    doNewPlaylistAction();
}

void MacTunesOutlineViewController::newPlaylistFolderMenuPressed() {
    CVNTreeNode* node = createNewPlaylistFolderFromTreeNode(selectedPlaylistNode(), tr("Untitled Folder"));
    afterTreeChange(playlistOfNode(node), true);
}

void MacTunesOutlineViewController::newFolderWithSelectionMenuPressed() {
    const auto nodes = selectedPlaylistNodesIncludingClick();
    if (nodes.empty()) {
        newPlaylistFolderMenuPressed();
        return;
    }
    // Playlists, path and parent are all gathered before the reload, because the nodes cannot be
    // used after it.
    QList<PlaylistPtr> moving;
    for (CVNTreeNode* n : nodes)
        moving.append(playlistOfNode(n));
    const QList<int> path = nodes.front()->indexPath();
    const PlaylistPtr parent = playlistOfNode(nodes.front()->parentNode());
    auto store = cvnMediaController();
    PlaylistPtr folder = store ? store->mediaPlaylistCreateFolderWithName(tr("Untitled Folder"), parent) : nullptr;
    if (!folder)
        return;
    reloadPlaylistTree();
    // The folder takes the place of the first selected node. With that node at {1, 2} the folder
    // goes to {1, 2} and the selection then moves to {1, 2, 0} onwards. The folder's path is read
    // again for that, in case the move was refused and it sits elsewhere.
    movePlaylist(folder, path);
    CVNTreeNode* folderNode = m_treeController->nodeForObject(folder.get());
    std::vector<CVNTreeNode*> movingNodes;
    for (const PlaylistPtr& p : moving)
        if (CVNTreeNode* n = m_treeController->nodeForObject(p.get()))
            movingNodes.push_back(n);
    if (folderNode)
        m_treeController->moveNodes(movingNodes, folderNode->indexPath() + QList<int>{0});
    afterTreeChange(folder, true);
}

void MacTunesOutlineViewController::playlistDuplicateMenuItemPressed() {
    auto store = cvnMediaController();
    if (!store)
        return;
    // Copies are made for the whole selection before the one reload, which keeps the nodes in the
    // loop valid. Pairs of playlists are kept, as the nodes are gone when the copies are placed.
    QList<std::pair<PlaylistPtr, PlaylistPtr>> copies; // original, copy
    for (CVNTreeNode* n : selectedPlaylistNodesIncludingClick())
        if (PlaylistPtr copy = store->mediaPlaylistCreateDuplicate(playlistOfNode(n), playlistOfNode(n->parentNode())))
            copies.append({playlistOfNode(n), copy});
    if (copies.isEmpty())
        return;
    reloadPlaylistTree();
    for (const auto& [original, copy] : copies)
        if (CVNTreeNode* at = m_treeController->nodeForObject(original.get())) {
            // The original's place is read anew for each copy, so earlier moves are counted. With
            // originals at {1, 0} and {1, 1}, the first copy goes to {1, 1} and pushes the second
            // original to {1, 2}, whose copy then goes to {1, 3}.
            QList<int> path = at->indexPath();
            path.last() += 1;
            movePlaylist(copy, path);
        }
    // After several duplicates, the first copy alone is selected and opened for renaming.
    afterTreeChange(copies.first().second, true);
}

// Filters the caller's nodes in place and returns their playlists in the same order, so the two
// lists still match entry by entry. Playlists and folders pass; fixed lists and groups are
// dropped.
QList<MacTunesOutlineViewController::PlaylistPtr>
MacTunesOutlineViewController::sanitizedPlaylistsForDeletionFromTreeNodes(std::vector<CVNTreeNode*>& nodes) const {
    QList<PlaylistPtr> playlists;
    std::vector<CVNTreeNode*> kept;
    for (CVNTreeNode* n : nodes) {
        const PlaylistPtr playlist = playlistOfNode(n);
        const int type = typeOf(playlist);
        if (type == kPlaylist || type == kFolder) {
            kept.push_back(n);
            playlists.append(playlist);
        }
    }
    nodes = kept;
    return playlists;
}

void MacTunesOutlineViewController::deleteTreeNodes(const std::vector<CVNTreeNode*>& nodes,
                                                    const QList<PlaylistPtr>& playlists, bool deleteMediaItems) {
    auto store = cvnMediaController();
    if (!store)
        return;
    // Parents are kept as playlists, each once, because the deletion runs later and the nodes may
    // be gone by then.
    QList<PlaylistPtr> parents;
    for (CVNTreeNode* n : nodes)
        if (auto parent = playlistOfNode(n->parentNode()); parent && !parents.contains(parent))
            parents.append(parent);
    QString message, title;
    // The store decides whether to ask and fills in both texts. Asked or not, the deletion runs as
    // a later turn of the main queue and not inside this call, and it is dropped if the pane has
    // gone by then.
    const bool warn = store->mediaPlaylistWarningForDelete(playlists, deleteMediaItems, &message, &title);
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    auto schedule = [weak, parents, playlists, deleteMediaItems] {
        platform::DispatchQueue::main()->async([weak, parents, playlists, deleteMediaItems] {
            if (auto me = weak.lock())
                me->doDeleteTreeNodes(parents, playlists, deleteMediaItems);
        });
    };
    if (warn)
        PRPAlertView::showWithTitle(title, message, tr("Cancel"), {}, tr("Delete"),
                                    [schedule](PRPAlertView&) { schedule(); });
    else
        schedule();
}

void MacTunesOutlineViewController::doDeleteTreeNodes(const QList<PlaylistPtr>& parents,
                                                      const QList<PlaylistPtr>& playlists, bool deleteMediaItems) {
    auto store = cvnMediaController();
    if (!store || playlists.isEmpty())
        return;
    // The lists (and with them their songs, when asked) go for good: the backup comes first either way.
    AppServices::shared().backupCreateAutomatedConfigBackup();
    store->mediaPlaylistDelete(playlists, deleteMediaItems);
    // Cleared before the reload: treeArranged() tries to select the remembered playlist again, and
    // a deleted one must not be found there.
    if (playlists.contains(m_selectedPlaylist))
        setSelectedPlaylist(nullptr);
    reloadPlaylistTree();
    // A parent that was deleted along with its children has no node any more and is skipped. The
    // others get their sort order updated before the save, so the save includes it.
    QSet<CVNTreeNode*> parentNodes;
    for (const PlaylistPtr& p : parents)
        if (CVNTreeNode* n = m_treeController->nodeForObject(p.get()))
            parentNodes.insert(n);
    m_treeController->updateSortOrderOfNodesWithParentNodes(parentNodes, false);
    store->saveContextAsync();
}

// Fixed lists in a mixed selection are filtered out and do not stop the rest from being deleted. A
// selection of nothing but fixed lists ends in doDeleteTreeNodes() with an empty list and no
// change.
void MacTunesOutlineViewController::playlistsDeleteButtonPressed() {
    auto nodes = selectedPlaylistNodesIncludingClick();
    const auto playlists = sanitizedPlaylistsForDeletionFromTreeNodes(nodes);
    deleteTreeNodes(nodes, playlists, false);
}

void MacTunesOutlineViewController::playlistsDeleteSelectionAndTunesMenuItemPressed() {
    auto nodes = selectedPlaylistNodesIncludingClick();
    const auto playlists = sanitizedPlaylistsForDeletionFromTreeNodes(nodes);
    deleteTreeNodes(nodes, playlists, true);
}

CVNLibraryRules::ContextMenuState MacTunesOutlineViewController::playlistsContextMenuState() const {
    const auto selected = m_treeController->selectedNodes();
    CVNTreeNode* clicked = m_clickedPlaylist ? m_treeController->nodeForObject(m_clickedPlaylist.get()) : nullptr;
    const bool clickedInSelection = clicked && std::find(selected.begin(), selected.end(), clicked) != selected.end();
    // The same split as in selectedPlaylistNodesIncludingClick(): a clicked row counts alone if it
    // lies outside the selection or is all of it. With A and B selected, a click on B speaks for
    // both, and one on C for C.
    const bool clickedAlone = clicked && (!clickedInSelection || selected.size() == 1);
    QList<int> types;
    for (CVNTreeNode* n : selected)
        types.append(typeOf(playlistOfNode(n)));
    QString name;
    if (auto playlist = playlistOfNode(clicked))
        cvnPerformBlockAndWait(playlist, [&] { name = playlist->name(); });
    return playlistContextMenu(clickedAlone, typeOf(playlistOfNode(clicked)), name, types);
}

void MacTunesOutlineViewController::showPlaylistsContextMenu(const QPoint& at) {
    const QModelIndex index = m_outline->indexAt(at);
    // A click on empty space clears the clicked playlist, so the menu then speaks for the
    // selection.
    setClickedPlaylistNode(index.isValid() ? m_outlineModel->nodeForIndex(index) : nullptr);
    const auto state = playlistsContextMenuState();
    const auto items = m_playlistsContextMenu->actions();
    for (int i = 0; i < 3; ++i)
        items[i]->setEnabled(state.deleteEnabled);
    items[0]->setText(state.deleteTitle);
    items[1]->setText(state.secondTitle);
    items[2]->setText(state.thirdTitle);
    items[3]->setEnabled(state.duplicateEnabled);
    // exec() waits until the menu closes, and the chosen action runs before it returns. The
    // clicked playlist may therefore be cleared only afterwards; popup() here would clear it
    // before the action could read it.
    m_playlistsContextMenu->exec(m_outline->viewport()->mapToGlobal(at));
    setClickedPlaylistNode(nullptr);
}

// ----- restoration

QStringList MacTunesOutlineViewController::saveExpandedNodePaths() const {
    QStringList paths;
    auto* me = const_cast<MacTunesOutlineViewController*>(this);
    auto store = me->cvnMediaController();
    if (!store)
        return paths;
    // Written as the store's ID paths, since the object pointers in the expanded set mean nothing
    // in the next run. Leaves are left out.
    for (CVNTreeNode* node : m_treeController->arrangedRoot()->descendants())
        if (!node->isLeaf() && m_expanded.contains(node->representedObject().get()))
            paths.append(store->mediaPlaylistIDPath(playlistOfNode(node)));
    return paths;
}

bool MacTunesOutlineViewController::isPlaylistExpanded(const PlaylistPtr& playlist) const {
    return playlist && m_expanded.contains(playlist.get());
}

// Goes through the outline and not through the expanded set, whose upkeep follows from the
// outline's own signals. A playlist without a node is ignored.
void MacTunesOutlineViewController::setPlaylistExpanded(const PlaylistPtr& playlist, bool expanded) {
    CVNTreeNode* node = m_treeController->nodeForObject(playlist.get());
    if (!node)
        return;
    if (expanded)
        m_outline->expand(m_outlineModel->indexForNode(node));
    else
        m_outline->collapse(m_outlineModel->indexForNode(node));
}

// Waits until the tree has rows, then runs once; an earlier call would use up the saved paths with
// nothing to open. Without saved paths or without a store it opens the top groups.
void MacTunesOutlineViewController::outlineViewRestoreExpandedNodes() {
    if (m_didFirstExpansion || m_treeController->arrangedRoot()->childNodes().empty())
        return;
    m_didFirstExpansion = true;
    auto store = cvnMediaController();
    if (!m_playlistRestorePaths.isEmpty() && store) {
        QStringList paths = m_playlistRestorePaths;
        // Sorted text puts a shorter path ahead of the longer ones that begin with it, so folders
        // are opened from the outside in.
        paths.sort(); // a parent's path comes before its children's
        for (const QString& path : paths)
            if (auto playlist = store->mediaPlaylistFromIDPath(path);
                playlist && store->mediaPlaylistIDPath(playlist) == path)
                setPlaylistExpanded(playlist, true);
    } else {
        for (const auto& top : m_treeController->arrangedRoot()->childNodes())
            m_outline->expand(m_outlineModel->indexForNode(top.get()));
    }
    m_playlistRestorePaths.clear();
    selectCurrentItemAndScroll(true);
}

void MacTunesOutlineViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    auto* me = const_cast<MacTunesOutlineViewController*>(this);
    encodeTabsState(coder);
    // Of several selected playlists the first is saved, and with no selection or no store the key
    // is left out, which the restoring side tests for.
    const auto selected = m_treeController->selectedObjects();
    if (auto store = me->cvnMediaController(); store && !selected.isEmpty())
        coder.insert(QStringLiteral("selectedSourceListItem"),
                     store->mediaPlaylistIDPath(std::dynamic_pointer_cast<CVNMediaPlaylist>(selected.first())));
    coder.insert(QStringLiteral("expandedPathsArray"), saveExpandedNodePaths());
}

void MacTunesOutlineViewController::restoreStateWithCoder(const QVariantMap& coder) {
    auto store = cvnMediaController();
    if (store && coder.contains(QStringLiteral("selectedSourceListItem"))) {
        const QString path = coder.value(QStringLiteral("selectedSourceListItem")).toString();
        // The playlist found must give the same path back; a stored path that leads to a different
        // list is dropped and not used as a near match.
        if (auto playlist = store->mediaPlaylistFromIDPath(path);
            playlist && store->mediaPlaylistIDPath(playlist) == path) {
            // Set directly before selecting, because the tree may still be empty. The songs show
            // at once, and treeArranged() selects the row when it exists.
            setSelectedPlaylist(playlist);
            selectMediaPlaylist(playlist);
        }
    }
    restoreTabsState(coder);
    m_playlistRestorePaths = coder.value(QStringLiteral("expandedPathsArray")).toStringList();
    // Restoration that comes after the first arrangement applies at once.
    if (m_didFirstExpansion && !m_playlistRestorePaths.isEmpty()) {
        // Clearing the flag lets the one-time expansion run a second time with the paths just
        // read. Before the first arrangement this is not needed: the paths wait for it.
        m_didFirstExpansion = false;
        outlineViewRestoreExpandedNodes();
    }
}
