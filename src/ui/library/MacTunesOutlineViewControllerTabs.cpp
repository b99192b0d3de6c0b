// The library pane's tabs (its own songs and the four music-library views), the library search field with its
// result popover, and the way to a chosen result.
#include "ui/library/MacTunesOutlineViewController.h"

#include "app/AppShellPanes.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "store/CVNMediaController.h"
#include "ui/library/ITunesViewControllers.h"
#include "ui/library/LibraryEventAction.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/VelloraWindow.h"
#include "utilities/CVNKVOManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProgressBar>
#include <QVBoxLayout>
#include <tuple>

using namespace CVNLibraryRules;
using platform::ObjectPtr;

namespace {

// One row ties together a tab's lasting identifier, its untranslated title and the playlist type
// it stands for. The identifier is held by address, so the table depends on no copy of the static
// string and needs only that the string exists by the time a look-up compares it.
struct TabInfo {
    const QString* identifier;
    const char* title;
    // Negative marks the tab of the library's own songs, which has no music-library playlist
    // behind it; showTabOfPlaylistType tests for that sign.
    int playlistType;
};

// The order is a contract: a row's index is also its index in m_tabBar and its page in m_tabView.
// The own songs must stay at 0, because buildTabs makes pages from row 1 on and
// selectITunesPlaylistInSourceList skips row 0.
const TabInfo kTabs[] = {
    {&MacTunesOutlineViewController::kTunesSelectedTabIdentifier, "Tunes", -1},
    {&MacTunesOutlineViewController::kSongsSelectedTabIdentifier, "Songs", kITunesSongs},
    {&MacTunesOutlineViewController::kPlaylistsSelectedTabIdentifier, "Playlists", kITunesPlaylists},
    {&MacTunesOutlineViewController::kArtistsSelectedTabIdentifier, "Artists", kITunesArtists},
    {&MacTunesOutlineViewController::kAlbumsSelectedTabIdentifier, "Albums", kITunesAlbums},
};

// Gives -1 for an identifier that no row carries, such as one from stored state that is no longer
// known. Callers use this as their validity check before they index kTabs.
int tabIndexOf(const QString& identifier) {
    for (int i = 0; i < int(std::size(kTabs)); ++i)
        if (*kTabs[i].identifier == identifier)
            return i;
    return -1;
}

// Logs where each tab is drawn whenever it moves, so that a scenario can click one.
class TabPositionLogger : public QObject {
public:
    // The bar is both parent and target, so the filter is destroyed with the bar and m_bar cannot
    // outlive it.
    explicit TabPositionLogger(QTabBar* bar) : QObject(bar), m_bar(bar) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // Positions are compared on paint events, so a move is noticed when the bar next repaints.
        // The return value is false on both paths, which lets the bar handle the event as usual.
        if (event->type() != QEvent::Paint)
            return false;
        // Entries added here start as the point 0,0, so a tab's first paint logs it unless its
        // centre lies exactly there. After that a line appears just when the centre differs from
        // the remembered one.
        m_last.resize(m_bar->count());
        for (int i = 0; i < m_bar->count(); ++i) {
            const QPoint centre = m_bar->mapToGlobal(m_bar->tabRect(i).center());
            if (centre != m_last[i]) {
                m_last[i] = centre;
                CVNTrace(QStringLiteral("Library tab \"%1\" shown at %2,%3")
                           .arg(m_bar->tabText(i))
                           .arg(centre.x())
                           .arg(centre.y()));
            }
        }
        return false;
    }

private:
    QTabBar* m_bar;
    QList<QPoint> m_last;
};

} // namespace

// Expects m_tabView to hold the page of the own songs already, since the pages added below must
// land at the indexes of their rows in kTabs.
void MacTunesOutlineViewController::buildTabs(QWidget* top, QHBoxLayout* row) {
    m_tabBar = new QTabBar(top);
    m_tabBar->setObjectName(QStringLiteral("tabView"));
    m_tabBar->setAccessibleName(tr("Library Views"));
    m_tabBar->setDrawBase(false);
    m_tabBar->setExpanding(false);
    for (const TabInfo& tab : kTabs)
        m_tabBar->addTab(tr(tab.title));
    m_tabBar->installEventFilter(new TabPositionLogger(m_tabBar));
    row->insertWidget(0, m_tabBar);

    auto* indicator = new QProgressBar(top);
    indicator->setObjectName(QStringLiteral("loadingIndicator"));
    indicator->setAccessibleName(tr("Loading"));
    // An empty range makes Qt draw a busy indicator instead of a percentage, as the loading state
    // is known only as a yes or no.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(60, 10);
    indicator->setVisible(false);
    m_loadingIndicator = indicator;
    // The indicator goes in front of the row's last item. With the tab bar and two further items
    // the count is 3, so it is inserted at 2 and the last item moves to 3.
    row->insertWidget(row->count() - 1, indicator);

    m_songSearchField = new QLineEdit(top);
    m_songSearchField->setObjectName(QStringLiteral("songSearchField"));
    m_songSearchField->setAccessibleName(tr("Search Library"));
    m_songSearchField->setPlaceholderText(tr("Search Library"));
    m_songSearchField->setClearButtonEnabled(true);
    m_songSearchField->setFixedWidth(220);
    row->addWidget(m_songSearchField);
    logPositionWhenShown(m_songSearchField);
    // The search's sorted lists are built as the field takes the keys, so the first keystroke only filters.
    new LibraryEventAction(
        m_songSearchField, QEvent::FocusIn, [this] { mediaSearchViewController()->prepareSearch(); }, false);

    // The music-library views go into pages of their own, made now and filled on first selection.
    for (int i = 1; i < int(std::size(kTabs)); ++i) {
        // Named after the untranslated title, so the object name stays the same in each language:
        // "Songs" gives "songsTab".
        auto* page = new QWidget(m_tabView);
        page->setObjectName(QString::fromLatin1(kTabs[i].title).toLower() + QStringLiteral("Tab"));
        m_tabView->addWidget(page);
    }

    // Connected after the tabs were added, because QTabBar reports a change as soon as it gets its
    // first tab. The first selection is thus left to loadTabs. The range check also covers the -1
    // that the bar reports when it has no current tab.
    QObject::connect(m_tabBar, &QTabBar::currentChanged, top, [this](int index) {
        if (index >= 0 && index < int(std::size(kTabs)))
            tabViewWillSelectTabViewItem(*kTabs[index].identifier);
    });
    QObject::connect(m_songSearchField, &QLineEdit::textChanged, top,
                     [this](const QString& text) { searchFieldFilterChanged(text); });
    // QLineEdit sends this on Return and on loss of focus. The flag is false while the popover is
    // being opened, so a passing loss of focus at that moment does not clear the text just typed.
    QObject::connect(m_songSearchField, &QLineEdit::editingFinished, top, [this] {
        if (m_allowSearchFieldToResignFirstResponder)
            controlTextDidEndEditing();
    });
}

// Runs after buildTabs. The action handlers hold the controller weakly, so a stored handler does
// not keep it alive, and a call after its end does nothing.
void MacTunesOutlineViewController::loadTabs() {
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    for (const auto& [action, key, modifiers] :
         {std::tuple{"moveUp:", Qt::Key_Up, Qt::NoModifier}, std::tuple{"moveDown:", Qt::Key_Down, Qt::NoModifier},
          std::tuple{"moveUpAndModifySelection:", Qt::Key_Up, Qt::ShiftModifier},
          std::tuple{"moveDownAndModifySelection:", Qt::Key_Down, Qt::ShiftModifier}})
        handleAction(QString::fromLatin1(action), [weak, key = key, modifiers = modifiers](QObject*) {
            if (auto me = weak.lock())
                me->handleKeyboardEquivalent(key, modifiers);
        });
    mediaSearchViewController();
    m_allowSearchFieldToResignFirstResponder = true;
    // The identifier may have been set by doSelectTabViewItem before the view was loaded. It is
    // taken out and cleared first, because setSelectedTabIdentifier returns early on an equal
    // value and would then neither move the tab bar nor select the playlist. A stored Albums tab,
    // for example, moves the bar from 0 to 4 here; an unknown identifier falls back to the own
    // songs.
    const QString restored = m_selectedTabIdentifier;
    m_selectedTabIdentifier.clear();
    tabViewWillSelectTabViewItem(tabIndexOf(restored) >= 0 ? restored : kTunesSelectedTabIdentifier);
}

// ----- tabs

template <class T>
std::shared_ptr<T> MacTunesOutlineViewController::tabController(std::shared_ptr<T>& slot, const QString&) {
    // The slot is a reference to the member, so the first call fills it and later calls return the
    // same controller. The delegate is set at creation, before a caller can use the controller.
    if (!slot) {
        slot = MacAudioBaseViewController::make<T>();
        slot->delegate = std::dynamic_pointer_cast<ITunesBaseViewControllerPlaylistCreationDelegate>(self());
    }
    return slot;
}

std::shared_ptr<ITunesSongsViewController> MacTunesOutlineViewController::iTunesSongsViewController() {
    return tabController(m_iTunesSongsViewController, kSongsSelectedTabIdentifier);
}
std::shared_ptr<ITunesPlaylistsViewController> MacTunesOutlineViewController::iTunesPlaylistsViewController() {
    return tabController(m_iTunesPlaylistsViewController, kPlaylistsSelectedTabIdentifier);
}
std::shared_ptr<ITunesArtistsViewController> MacTunesOutlineViewController::iTunesArtistsViewController() {
    return tabController(m_iTunesArtistsViewController, kArtistsSelectedTabIdentifier);
}
std::shared_ptr<ITunesAlbumsViewController> MacTunesOutlineViewController::iTunesAlbumsViewController() {
    return tabController(m_iTunesAlbumsViewController, kAlbumsSelectedTabIdentifier);
}

// Lists the controllers that exist so far and, unlike the accessors above, creates none. Loops
// over the views can therefore run on each tab change without building views that the user has not
// opened.
QList<std::shared_ptr<ITunesBaseViewController>>
MacTunesOutlineViewController::musicLibraryViewControllersMade() const {
    QList<std::shared_ptr<ITunesBaseViewController>> made;
    for (const auto& tab : {std::static_pointer_cast<ITunesBaseViewController>(m_iTunesAlbumsViewController),
                            std::static_pointer_cast<ITunesBaseViewController>(m_iTunesArtistsViewController),
                            std::static_pointer_cast<ITunesBaseViewController>(m_iTunesPlaylistsViewController),
                            std::static_pointer_cast<ITunesBaseViewController>(m_iTunesSongsViewController)})
        if (tab)
            made.append(tab);
    return made;
}

// Creates the controller of a music-library tab on first use. Any other identifier yields this
// controller itself, so a caller has to reject unknown identifiers beforehand.
std::shared_ptr<MacAudioBaseViewController> MacTunesOutlineViewController::viewControllerForTab(const QString& id) {
    if (id == kSongsSelectedTabIdentifier)
        return iTunesSongsViewController();
    if (id == kPlaylistsSelectedTabIdentifier)
        return iTunesPlaylistsViewController();
    if (id == kArtistsSelectedTabIdentifier)
        return iTunesArtistsViewController();
    if (id == kAlbumsSelectedTabIdentifier)
        return iTunesAlbumsViewController();
    return self();
}

// The entry for selecting a tab from code. Unknown identifiers and the tab already selected are
// ignored, which also ends a call that comes back here during a selection.
void MacTunesOutlineViewController::doSelectTabViewItem(const QString& identifier) {
    const int index = tabIndexOf(identifier);
    if (index < 0 || identifier == m_selectedTabIdentifier)
        return;
    if (!didLoadView() || !m_tabBar) {
        m_selectedTabIdentifier = identifier; // selected while the view loads
        return;
    }
    // Moving the bar is enough when it stands elsewhere, since its signal runs
    // tabViewWillSelectTabViewItem. If it already stands on the index no signal would come, so the
    // method is called directly.
    if (m_tabBar && m_tabBar->currentIndex() != index)
        m_tabBar->setCurrentIndex(index); // reports the change, which selects the tab
    else
        tabViewWillSelectTabViewItem(identifier);
}

// Does the whole switch: loading indicator, page, filter fields, visibility and then the recorded
// selection. Clicks on the bar, doSelectTabViewItem and loadTabs all end here. It does not stop on
// the tab already selected, so its steps must bear being repeated.
void MacTunesOutlineViewController::tabViewWillSelectTabViewItem(const QString& identifier) {
    const int index = tabIndexOf(identifier);
    if (index < 0)
        return;
    const auto controller = viewControllerForTab(identifier);
    // Null when the controller is not a music-library view; the rest of the method reads that as
    // the tab of the own songs.
    auto music = std::dynamic_pointer_cast<ITunesBaseViewController>(controller);
    // One loading observation, of the shown music-library view.
    m_loadingKvo->removeAllKvos();
    if (music) {
        std::weak_ptr<MacTunesOutlineViewController> weak = self();
        m_loadingKvo->addKvoWithObject(
            music, shared_from_this(), QStringLiteral("isLoading"),
            platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
            [weak](const ObjectPtr&, const QString&, const ObjectPtr& object, const platform::KeyValueChange&) {
                // The state is read when the notification arrives and carried by value to the main
                // queue, where the widget may be touched. The controller is locked again there, as
                // it can be gone by the time the block runs.
                const bool loading = object && object->valueForKey(QStringLiteral("isLoading")).toBool();
                platform::DispatchQueue::main()->async([weak, loading] {
                    auto me = weak.lock();
                    if (!me || !me->m_loadingIndicator)
                        return;
                    me->m_loadingAnimating = loading;
                    me->m_loadingIndicator->setVisible(loading);
                });
            });
    } else {
        // Without an observation nothing would switch the indicator off, so a view left while
        // loading would keep it showing over the own songs.
        m_loadingAnimating = false;
        if (m_loadingIndicator)
            m_loadingIndicator->setVisible(false);
    }
    if (music && m_tabView) {
        // The page index is the kTabs index. The comparison of parents adds the view on its first
        // selection and skips that on later ones.
        QWidget* page = m_tabView->widget(index);
        if (page && music->view()->parentWidget() != page)
            CVNViewEnhancements::addAutoLayoutSubview(page, music->view());
    }
    if (m_tabView)
        m_tabView->setCurrentIndex(index);
    // The own songs' filter belongs to the tunes tab; each music-library view has its own, which takes the same
    // place in the row of the tabs rather than a row of its own.
    if (m_filterField)
        m_filterField->setVisible(!music);
    // Null when there is no filter field or its parent has another kind of layout; the fields then
    // stay where they are.
    if (auto* row = m_filterField ? qobject_cast<QHBoxLayout*>(m_filterField->parentWidget()->layout()) : nullptr) {
        // Inserting the field into the row gives it the row's widget as parent, so the comparison
        // fails next time and the move happens once per view.
        if (QLineEdit* field = music ? music->filterSearchField() : nullptr;
            field && field->parentWidget() != m_filterField->parentWidget()) {
            // Must be read before the insertion changes the parent, otherwise the widget hidden
            // below would be the shared row with the tabs in it.
            QWidget* ownRow = field->parentWidget();
            row->insertWidget(row->indexOf(m_filterField), field);
            if (ownRow)
                ownRow->hide();
        }
        // Fields moved here share one row, so those of the other views have to be hidden. On the
        // tab of the own songs music is null, no controller equals it, and each moved field is
        // hidden.
        for (const auto& other : musicLibraryViewControllersMade())
            if (QLineEdit* field = other ? other->filterSearchField() : nullptr;
                field && field->parentWidget() == m_filterField->parentWidget())
                field->setVisible(other == music);
    }
    // The own list counts as visible only if its tab is chosen and the pane itself is on screen.
    // The loop below then leaves at most one music-library view visible.
    setViewIsVisible(!music && view()->isVisible());
    for (const auto& other : musicLibraryViewControllersMade())
        if (other)
            other->setViewIsVisible(other == music);
    // Comes after the page switch and may select a playlist in the source list. During that call
    // m_selectedViewController still names the controller of the former tab.
    setSelectedTabIdentifier(identifier);
    m_selectedViewController = controller;
    CVNTrace(QStringLiteral("Library shows the \"%1\" tab").arg(QString::fromLatin1(kTabs[index].title)));
}

// The new identifier is stored before anything else happens, so a request for the same tab that
// arises from the playlist selection returns early in doSelectTabViewItem.
void MacTunesOutlineViewController::setSelectedTabIdentifier(const QString& identifier) {
    if (identifier == m_selectedTabIdentifier)
        return;
    m_selectedTabIdentifier = identifier;
    const int index = tabIndexOf(identifier);
    if (index >= 0 && m_tabBar && m_tabBar->currentIndex() != index) {
        // Blocked because currentChanged would start tabViewWillSelectTabViewItem again from
        // within its own run.
        const QSignalBlocker quiet(m_tabBar);
        m_tabBar->setCurrentIndex(index);
    }
    selectITunesPlaylistInSourceList();
}

// Leaves the source list alone for the own songs at index 0 and for an unknown identifier at -1,
// and also when the store or the matching playlist is missing.
void MacTunesOutlineViewController::selectITunesPlaylistInSourceList() {
    const int index = tabIndexOf(m_selectedTabIdentifier);
    if (index <= 0)
        return;
    if (auto store = cvnMediaController())
        if (auto playlist = store->mediaPlaylistITunesOfType(kTabs[index].playlistType))
            selectMediaPlaylist(playlist);
}

// Picks the tab that fits a playlist selected elsewhere. A type of kITunesArtists matches the
// Artists row by equality, while kFolder counts as the library's own and matches the row with the
// negative type. Types that fit neither test leave the tab as it is.
void MacTunesOutlineViewController::showTabOfPlaylistType(int type) {
    const bool own = type == kPlaylist || type == kFolder || type == kAllTunes || type == kAllTunesWithMarks;
    for (const TabInfo& tab : kTabs)
        if ((type >= kITunesSongs && tab.playlistType == type) || (own && tab.playlistType < 0)) {
            doSelectTabViewItem(*tab.identifier);
            return;
        }
}

// ----- the search field and its popover

std::shared_ptr<MediaSearchViewController> MacTunesOutlineViewController::mediaSearchViewController() {
    // Controller and popover are created together on the first call, so whoever has called this
    // method may use m_mediaSearchPopover without testing that it was made.
    if (!m_mediaSearchViewController) {
        m_mediaSearchViewController = MacAudioBaseViewController::make<MediaSearchViewController>();
        m_mediaSearchViewController->delegate = std::dynamic_pointer_cast<MediaSearchSelectionProtocol>(self());
        // A window of its own that never takes the keys, so the typing stays in the field.
        auto* popover = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                                Qt::WindowStaysOnTopHint);
        popover->setObjectName(QStringLiteral("mediaSearchPopover"));
        popover->setAccessibleName(tr("Search Results"));
        popover->setAttribute(Qt::WA_ShowWithoutActivating);
        popover->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(m_mediaSearchViewController->view());
        popover->resize(360, 440);
        m_mediaSearchPopover = popover;
        m_mediaSearchViewController->parentPopover = popover;
        // The popover has no parent widget that would delete it, so its end is tied to that of the
        // pane's view.
        if (view())
            QObject::connect(view(), &QObject::destroyed, popover, &QObject::deleteLater);
    }
    return m_mediaSearchViewController;
}

// Follows the text of the field. Typing "ab" opens the popover at "a" and filters by it, then only
// filters by "ab"; clearing the text hides the popover and drops the filter.
void MacTunesOutlineViewController::searchFieldFilterChanged(const QString& text) {
    // Called before the empty check as well, since it is what makes sure the popover exists for
    // the lines below.
    auto search = mediaSearchViewController();
    if (text.isEmpty()) {
        if (m_mediaSearchPopover && m_mediaSearchPopover->isVisible()) {
            m_mediaSearchPopover->hide();
            search->updateForFilterString(std::nullopt); // closed: the queries go
            CVNLog(QStringLiteral("Library search popup closed"));
        }
        return;
    }
    if (!m_mediaSearchPopover->isVisible()) {
        // While it opens the field keeps the keys.
        auto* window = dynamic_cast<VelloraWindow*>(view() ? view()->window() : nullptr);
        if (window)
            window->setDisallowChangesToFirstResponder(true);
        // Both guards are set before show() and lifted straight after it. If editingFinished came
        // through in between, the field would be cleared and the popover closed while it opens.
        m_allowSearchFieldToResignFirstResponder = false;
        const QPoint below =
            m_songSearchField->mapToGlobal(QPoint(m_songSearchField->width(), m_songSearchField->height()));
        // Aligns the right edges and leaves a gap of 2 pixels. A field 220 wide and 24 high at
        // 800,100 has its corner at 1020,124, so a popover 360 wide goes to 660,126.
        m_mediaSearchPopover->move(below - QPoint(m_mediaSearchPopover->width(), -2));
        m_mediaSearchPopover->show();
        if (window)
            window->setDisallowChangesToFirstResponder(false);
        m_allowSearchFieldToResignFirstResponder = true;
        const QPoint at = m_mediaSearchPopover->mapToGlobal(QPoint(0, 0));
        CVNTrace(QStringLiteral("Library search popup shown at %1,%2").arg(at.x()).arg(at.y()));
    }
    search->updateForFilterString(text);
}

void MacTunesOutlineViewController::controlTextDidEndEditing() {
    if (m_songSearchField && !m_songSearchField->text().isEmpty())
        m_songSearchField->clear(); // closes the popover through the change
}

// ----- to a chosen result

void MacTunesOutlineViewController::clearFilterSearchFieldForITunesController(ITunesBaseViewController& controller) {
    // The field's own signal is blocked and the filter reset directly below, so the reset runs
    // once and also happens for a view without a field.
    if (QLineEdit* field = controller.filterSearchField()) {
        const QSignalBlocker quiet(field);
        field->clear();
    }
    controller.updateFilter(QString());
}

namespace {
// Goes through the window's own first-responder handling where the window offers it, and otherwise
// sets the Qt focus. A null list is ignored.
void focusList(QWidget* paneView, QWidget* list) {
    if (!list)
        return;
    if (auto* window = dynamic_cast<appkit::Window*>(paneView ? paneView->window() : nullptr))
        window->makeFirstResponder(list);
    else
        list->setFocus();
}
} // namespace

// Clears the filter at once, so that it cannot hide the chosen song, and leaves the rest to a
// later turn of the main queue. The block owns the item but holds this controller weakly.
void MacTunesOutlineViewController::didSelectSongWithMediaItem(const std::shared_ptr<CVNIMediaItem>& item) {
    auto songs = iTunesSongsViewController();
    clearFilterSearchFieldForITunesController(*songs);
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, item] {
        auto me = weak.lock();
        if (!me)
            return;
        auto songs = me->iTunesSongsViewController();
        // Set before the tab and the selection change, so that the songs view already has the mark
        // when both reach it. Focus comes last, when the list has its selection.
        songs->setItemBeingSelectedFromSearchList(true);
        me->selectSongsMenuItem();
        songs->setSelectedItem(item);
        focusList(me->view(), songs->itemsTableView());
    });
}

// The common path for playlists, artists and albums, which differ in their controller and in the
// method that selects their tab. The controller is dereferenced at once and must not be null; the
// accessors used by the callers create it if needed. The block holds it strongly and runs
// selectTab on this object only after the lock succeeds.
void MacTunesOutlineViewController::didSelectSourceListForViewController(
    const std::shared_ptr<ITunesBaseViewController>& controller, const ObjectPtr& item,
    void (MacTunesOutlineViewController::*selectTab)()) {
    clearFilterSearchFieldForITunesController(*controller);
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, controller, item, selectTab] {
        auto me = weak.lock();
        if (!me)
            return;
        controller->setItemBeingSelectedFromSearchList(true);
        ((*me).*selectTab)();
        controller->setSelectedSourceListItem(item);
        focusList(me->view(), controller->sourceListOutlineView());
    });
}

void MacTunesOutlineViewController::didSelectPlaylist(const std::shared_ptr<CVNIMediaPlaylist>& playlist) {
    didSelectSourceListForViewController(iTunesPlaylistsViewController(),
                                         std::static_pointer_cast<platform::Object>(playlist),
                                         &MacTunesOutlineViewController::selectPlaylistsMenuItem);
}

void MacTunesOutlineViewController::didSelectArtist(const std::shared_ptr<CVNIMediaItemCollection>& artist) {
    didSelectSourceListForViewController(iTunesArtistsViewController(), artist,
                                         &MacTunesOutlineViewController::selectArtistsMenuItem);
}

void MacTunesOutlineViewController::didSelectAlbum(const std::shared_ptr<CVNIMediaItemCollection>& album) {
    didSelectSourceListForViewController(iTunesAlbumsViewController(), album,
                                         &MacTunesOutlineViewController::selectAlbumsMenuItem);
}

// The counterpart for a song of the library itself. The filter is cleared first so that the song
// can be in the list, then the tab is shown, the song selected and scrolled to, and the table
// focused.
void MacTunesOutlineViewController::didSelectTuneWithMILD(const SongPtr& song) {
    clearFilterSearchField();
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, song] {
        auto me = weak.lock();
        if (!me)
            return;
        me->selectTunesMenuItem();
        me->selectMediaItemLocalData(song, nullptr);
        me->scrollToMediaItem(song);
        focusList(me->view(), me->m_table);
    });
}

// Takes the same deferred path as a song, but focuses the song table rather than the outline, so
// the keys go to the playlist's contents.
void MacTunesOutlineViewController::didSelectVelloraPlaylist(const PlaylistPtr& playlist) {
    clearFilterSearchField();
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, playlist] {
        auto me = weak.lock();
        if (!me)
            return;
        me->selectTunesMenuItem();
        me->selectMediaPlaylist(playlist);
        focusList(me->view(), me->m_table);
    });
}

void MacTunesOutlineViewController::itunesBaseViewControllerDidCreateNewPlaylist(const PlaylistPtr& playlist) {
    // The reload comes first, because both the scrolling and the node look-up below need a tree
    // that contains the new playlist.
    reloadPlaylistTree();
    scrollToPlaylist(playlist);
    // Selected (which shows its songs) with its name open, so that the user names it at once.
    selectPlaylistNodeAndMakeFirstResponder(m_treeController->nodeForObject(playlist.get()));
}

// Claims the arrow actions only while the song table or the outline has the focus, so they are not
// taken from a text field. The prefixes cover the selection-extending variants too:
// "moveUpAndModifySelection:" begins with "moveUp".
bool MacTunesOutlineViewController::respondsToAction(const QString& action) const {
    if (action.startsWith(QStringLiteral("moveUp")) || action.startsWith(QStringLiteral("moveDown"))) {
        QWidget* focus = m_table ? m_table->window()->focusWidget() : nullptr;
        const bool listFocused = focus && (focus == m_table.data() || focus == m_outline.data());
        return listFocused && MacAudioBaseViewController::respondsToAction(action);
    }
    return MacAudioBaseViewController::respondsToAction(action);
}

void MacTunesOutlineViewController::handleKeyboardEquivalent(int key, Qt::KeyboardModifiers modifiers) {
    QWidget* focus = view() ? view()->window()->focusWidget() : nullptr;
    if (!focus || (focus != m_table.data() && focus != m_outline.data()))
        return;
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack. The list then handles the key as if typed, with Shift extending the selection by
    // the list's own rules.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(focus, &press);
}

// ----- restoration of the music-library views

void MacTunesOutlineViewController::encodeTabsState(QVariantMap& coder) const {
    coder.insert(QStringLiteral("selectedTabIdentifier"),
                 m_selectedTabIdentifier.isEmpty() ? kTunesSelectedTabIdentifier : m_selectedTabIdentifier);
    // A view that was never created leaves its map empty. restoreTabsState skips empty maps, so
    // such a view is not built on restoring either.
    QVariantMap playlists, albums, artists;
    if (m_iTunesPlaylistsViewController)
        m_iTunesPlaylistsViewController->encodeRestorableStateWithCoder(playlists);
    if (m_iTunesAlbumsViewController)
        m_iTunesAlbumsViewController->encodeRestorableStateWithCoder(albums);
    if (m_iTunesArtistsViewController)
        m_iTunesArtistsViewController->encodeRestorableStateWithCoder(artists);
    coder.insert(QStringLiteral("ITunesPlaylistsViewController"), playlists);
    coder.insert(QStringLiteral("ITunesAlbumsViewController"), albums);
    coder.insert(QStringLiteral("ITunesArtistsViewController"), artists);
}

// Restores the views before the tab, so that a view already has its state when it is shown.
// Reading a non-empty map creates the controller concerned.
void MacTunesOutlineViewController::restoreTabsState(const QVariantMap& coder) {
    const auto state = [&coder](const char* key) { return coder.value(QString::fromLatin1(key)).toMap(); };
    if (const QVariantMap s = state("ITunesPlaylistsViewController"); !s.isEmpty())
        iTunesPlaylistsViewController()->restoreStateWithCoder(s);
    if (const QVariantMap s = state("ITunesAlbumsViewController"); !s.isEmpty())
        iTunesAlbumsViewController()->restoreStateWithCoder(s);
    if (const QVariantMap s = state("ITunesArtistsViewController"); !s.isEmpty())
        iTunesArtistsViewController()->restoreStateWithCoder(s);
    const QString identifier = coder.value(QStringLiteral("selectedTabIdentifier")).toString();
    // A missing or unknown identifier keeps the present tab; the states restored above stay in
    // force.
    if (tabIndexOf(identifier) < 0)
        return;
    // If the view is not loaded yet, this only records the identifier, and loadTabs makes the
    // selection later.
    doSelectTabViewItem(identifier);
}
