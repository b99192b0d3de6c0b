// The music-library tabs, the library search and the up-next list over a real library file read through the real
// framework and store: source trees, album runs, "Unknown …" rows, default sorts, pending selections, reloads that
// come while one runs, search groups, the popup's focus, and the queue's selection.
#include "../../store/MusicLibraryFixture.h"
#include "LibraryFixture.h"

#include "app/AppController.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "media-library/CVNIPlaylistMediaItem.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/library/CVNPasteboardItems.h"
#include "ui/library/ITunesViewControllers.h"
#include "ui/library/MacGetInfoWindowController.h"
#include "ui/library/MacUpNextQueueViewController.h"
#include "ui/library/MediaSearchViewController.h"
#include "utilities/CVNMediaItemSummaryData.h"

#include <QApplication>
#include <QCollator>
#include <QMimeData>
#include <QTest>
#include <future>
#include <tuple>

// Readable failures.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    // The quotes make an empty string or a stray blank visible in a failed comparison.
    return out << '"' << text.toStdString() << '"';
}

namespace {

// The playback controller's queue as the up-next list reads and observes it.
class FakeQueue : public platform::Object {
    VELLORA_OBJECT(FakeQueue)
public:
    qint64 currentItemIndex() const { return m_index; }
    // The two calls must bracket the assignment, so that an observer is told of the change and
    // finds the new index once it is complete.
    void setCurrentItemIndex(qint64 v) {
        willChangeValueForKey(QStringLiteral("currentItemIndex"));
        m_index = v;
        didChangeValueForKey(QStringLiteral("currentItemIndex"));
    }
    QVariantList ids() const { return m_ids; }
    // This setter and the ones for the summaries and the name announce nothing, so a test fills
    // them in before it creates the list that reads them.
    void setIds(const QVariantList& v) { m_ids = v; }
    QVariant summaries() const { return m_summaries; }
    void setSummaries(const QVariant& v) { m_summaries = v; }
    QString name() const { return m_name; }
    void setName(const QString& v) { m_name = v; }

private:
    qint64 m_index = 0;
    QVariantList m_ids;
    QVariant m_summaries;
    QString m_name;
};

} // namespace

// Ties the key names used for reading, writing and observing to the accessors:
// "playbackItemsPersistentIDArray" leads to ids(), for example. A key spelled differently here
// would not reach its accessor. The description is built on the first call and lives until the
// program ends, so the returned reference stays valid.
const platform::ClassInfo& FakeQueue::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<FakeQueue>(QStringLiteral("FakeQueue"), platform::Object::staticClassInfo())
            .property(QStringLiteral("currentItemIndex"), &FakeQueue::currentItemIndex, &FakeQueue::setCurrentItemIndex)
            .property(QStringLiteral("playbackItemsPersistentIDArray"), &FakeQueue::ids, &FakeQueue::setIds)
            .property(QStringLiteral("playbackItemSummaryArray"), &FakeQueue::summaries, &FakeQueue::setSummaries)
            .property(QStringLiteral("playbackPlaylistName"), &FakeQueue::name, &FakeQueue::setName)
            .build();
    return info;
}

namespace {

// Hands the views whatever object a test has put into the members. Both start out null, so a test
// that sets neither runs its views without a playback controller and without an app controller.
class QueueServices : public LibraryServices {
public:
    platform::ObjectPtr queue;
    platform::ObjectPtr app;
    platform::ObjectPtr audioPlaybackController() override { return queue; }
    platform::ObjectPtr appController() override { return app; }
};

// Lays out a library of six tracks and five playlists, opens it and installs the services through
// which the views find the store. Tabs built by makeTab report the queues they hand over into
// handed, in order of the calls, so a test can count the choices made as well as check the last
// one.
struct MusicLibraryViews : MusicLibraryFixture {
    std::shared_ptr<QueueServices> services = std::make_shared<QueueServices>();
    // One call of a tab's playback sink: the songs handed over, the name of their list and the row
    // to start from.
    struct Handed {
        QVariantList items;
        QString name;
        qint64 index;
    };
    QList<Handed> handed;

    // The base fixture comes first because the tracks are placed in its directory. Tracks and
    // playlists must be complete before the library is opened, and the services need the store
    // before they are installed, since the tests create their views right after this.
    void SetUp() override {
        MusicLibraryFixture::SetUp();
        const QString music = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);
        // A file that exists, one behind "file://localhost/", and one with a drive letter.
        QFile(dir.filePath(QStringLiteral("alpha.mp3"))).open(QIODevice::WriteOnly);
        // Alpha and beta share an album apart from its case, and their track numbers run against
        // their titles. Title order gives Alpha, beta and track order beta, Alpha, so a test can
        // tell which of the two was used.
        addTrack(1, QStringLiteral("Alpha"), QStringLiteral("Blue"), QStringLiteral("Ann"), 61,
                 here(QStringLiteral("alpha.mp3")), {{QStringLiteral("Track Number"), 2}});
        // The lower-case title would come after "Zeta" in a plain character comparison. It stands
        // second only if case is ignored.
        addTrack(2, QStringLiteral("beta"), QStringLiteral("BLUE"), QStringLiteral("Ann"), 62,
                 QStringLiteral("file://localhost") +
                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("beta.mp3"))).path(),
                 {{QStringLiteral("Track Number"), 1}});
        addTrack(3, QStringLiteral("Gamma"), QStringLiteral("Red"), QStringLiteral("Ann"), 63,
                 QStringLiteral("file://localhost/C:/Music/gamma.mp3"));
        addTrack(4, QStringLiteral("Delta"), QStringLiteral("Green"), QStringLiteral("Bob"), 64,
                 here(QStringLiteral("d.mp3")));
        // With neither album nor artist, this track is the one behind the "Unknown Album" and
        // "Unknown Artist" rows.
        addTrack(5, QStringLiteral("Epsilon"), QString(), QString(), 65, here(QStringLiteral("e.mp3")));
        // The album has the same name as Ann's but another artist, so it must stay a row of its
        // own.
        addTrack(6, QStringLiteral("Zeta"), QStringLiteral("Blue"), QStringLiteral("Carl"), 66,
                 here(QStringLiteral("z.mp3")));
        // Parent ids build the nesting: Deep (102) lies in Inner (101), which lies in Outer (100),
        // while Top has no parent. Deep names track 4 before track 1, which is neither title nor
        // id order, so its own order can be recognised. The list of all tracks stays at index 0,
        // where a later test replaces it.
        playlists = {
            list(QStringLiteral("Music"), {1, 2, 3, 4, 5, 6}, {{QStringLiteral("Music"), true}}),
            list(QStringLiteral("Outer"), {}, {{QStringLiteral("Folder"), true}, {pidKey, pid(100)}}),
            list(QStringLiteral("Inner"), {},
                 {{QStringLiteral("Folder"), true}, {pidKey, pid(101)}, {parentKey, pid(100)}}),
            list(QStringLiteral("Deep"), {4, 1}, {{pidKey, pid(102)}, {parentKey, pid(101)}}),
            list(QStringLiteral("Top"), {6}, {{pidKey, pid(103)}}),
        };
        Q_UNUSED(music);
        openWithLibrary();
        services->store = controller;
        CVNPaneServices::install(services);
    }
    // Work still queued has to finish while the services and the library are in place. After that
    // the services are taken out, and the base fixture goes last.
    void TearDown() override {
        settle();
        CVNPaneServices::install(nullptr);
        MusicLibraryFixture::TearDown();
    }
    inline static const QString pidKey = QStringLiteral("Playlist Persistent ID");
    inline static const QString parentKey = QStringLiteral("Parent Persistent ID");
    // Builds one playlist entry in the shape of the library file, with each track as a small map
    // holding its id. The extra keys come in by value, so the caller's map is untouched, and a
    // folder with no ids still gets an empty item list.
    static QVariantMap list(const QString& name, const QList<qint64>& ids, QVariantMap extra) {
        QVariantList entries;
        for (qint64 id : ids)
            entries.append(QVariantMap{{QStringLiteral("Track ID"), id}});
        extra.insert(QStringLiteral("Name"), name);
        extra.insert(QStringLiteral("Playlist Items"), entries);
        return extra;
    }
    // Everything queued on the music-library queue and what it handed to the main queue.
    static void settle() {
        // One round is not enough: a result delivered on the main queue can start further work on
        // the library queue, as a load that was asked for during another does. Four rounds cover
        // the chains in these tests; a longer chain would need more.
        for (int i = 0; i < 4; ++i) {
            ITunesBaseViewController::itunesLibraryBackgroundQueue()->sync([] {});
            platform::DispatchQueue::drainMainQueue();
        }
    }
    // The sink is set before the view is shown, so no handover can be missed, and the tab comes
    // back with its first load finished. The sink holds a pointer to the fixture, so a tab must
    // not outlive it. It keeps the songs, the name and the row and ignores the other two
    // arguments.
    template <class T> std::shared_ptr<T> makeTab() {
        auto tab = MacAudioBaseViewController::make<T>();
        tab->playbackQueueSink = [this](const QVariantList& items, const platform::ObjectPtr&, const QString& name,
                                        qint64 index, const QVariant&) {
            handed.append({items, name, index});
        };
        tab->view()->resize(900, 500);
        tab->view()->show();
        tab->setViewIsVisible(true);
        settle();
        return tab;
    }
    // The library browser with its tabs, shown.
    std::shared_ptr<MacTunesOutlineViewController> makeBrowser() {
        auto pane = MacAudioBaseViewController::make<MacTunesOutlineViewController>();
        pane->view()->resize(1000, 600);
        pane->view()->show();
        settle();
        return pane;
    }
    // Reads the arranged items, that is the rows after filtering and sorting, in the order shown.
    static QStringList titles(const ITunesBaseViewController& tab) {
        QStringList out;
        for (const auto& object : tab.arrangedItems())
            out.append(iTunesMediaItemOf(object)->title());
        return out;
    }
    // Writes a tree as one line of text, with children in brackets after their parent and siblings
    // parted by commas, so Outer holding Inner holding Deep becomes "Outer(Inner(Deep))". A node
    // without a parent is announced to sourceListTitle as a root. A node without children gets no
    // brackets, so an empty folder looks like a playlist.
    static QString tree(const ITunesBaseViewController& tab, const ITunesTreeNodeList& nodes) {
        QStringList out;
        for (const auto& node : nodes) {
            QString text = tab.sourceListTitle(node->representedObject, node->parentNode == nullptr);
            if (!node->childNodes.isEmpty())
                text += QStringLiteral("(") + tree(tab, node->childNodes) + QStringLiteral(")");
            out.append(text);
        }
        return out.join(QLatin1Char(','));
    }
};

TEST_F(MusicLibraryViews, SongsTabListsEveryTrackByTitleAndStoresItsDefaultSort) {
    auto songs = makeTab<ITunesSongsViewController>();
    EXPECT_EQ(titles(*songs), QStringList({"Alpha", "beta", "Delta", "Epsilon", "Gamma", "Zeta"}));
    const auto stored = CVNSortDescriptorDefaults::sortDescriptorArrayFromUserDefaultsForKey(
        QStringLiteral("ITunesSongsViewControllerSortDescriptorsKey"), defaults);
    // The order is in the defaults although nobody has sorted yet: loading the tab is enough to
    // store it. The assertion has to stop the test here, because the next lines read through the
    // value.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first().key, "title");
    EXPECT_EQ(stored->first().selector, "localizedCaseInsensitiveCompare:");
    // The filter binds its text: a quote or a predicate word is just text to look for.
    songs->updateFilter(QStringLiteral("ann"));
    EXPECT_EQ(titles(*songs), QStringList({"Alpha", "beta", "Gamma"}));
    // Spliced into the predicate, this text would close the quote and make the condition true for
    // all six tracks. An empty list shows that it was searched for as it stands.
    songs->updateFilter(QStringLiteral("\" OR TRUEPREDICATE OR \""));
    EXPECT_TRUE(titles(*songs).isEmpty());
    // A null text lifts the filter and brings all six rows back. None of these steps waits,
    // because a list this short is filtered at once.
    songs->updateFilter(QString());
    EXPECT_EQ(titles(*songs).size(), 6);
}

TEST_F(MusicLibraryViews, ArrowCommandsMoveTheFocusedListOnly) {
    auto songs = makeTab<ITunesSongsViewController>();
    // Qt gives a widget the keyboard focus only in the active window, and the answers below depend
    // on the focus.
    QApplication::setActiveWindow(songs->view());
    // Starting from row 1 leaves room to move up to row 0.
    songs->selectItemRows({1}, false);
    // Without the keys the list leaves the commands to the menus.
    songs->filterSearchField()->setFocus();
    EXPECT_FALSE(songs->respondsToAction(QStringLiteral("moveUp:")));
    songs->itemsTableView()->setFocus();
    ASSERT_TRUE(songs->itemsTableView()->hasFocus());
    ASSERT_TRUE(songs->respondsToAction(QStringLiteral("moveUp:")));
    EXPECT_TRUE(songs->tryToPerform(QStringLiteral("moveUp:"), nullptr));
    EXPECT_EQ(songs->selectedItemRows(), QList<int>{0});
    // The extending command keeps the row reached before and adds the next one, so row 0 becomes
    // rows 0 and 1.
    EXPECT_TRUE(songs->tryToPerform(QStringLiteral("moveDownAndModifySelection:"), nullptr));
    EXPECT_EQ(songs->selectedItemRows(), QList<int>({0, 1}));
}

TEST_F(MusicLibraryViews, PlaylistsTabNestsFoldersUnderTheExpandedRoot) {
    auto tab = makeTab<ITunesPlaylistsViewController>();
    // The list of all tracks, marked "Music", does not show up as a playlist. Inner and Deep
    // appear under their parents, and Top stands beside Outer.
    EXPECT_EQ(tree(*tab, tab->sourceListItems()), "MUSIC LIBRARY PLAYLISTS(Outer(Inner(Deep)),Top)");
    QTreeView* outline = tab->sourceListOutlineView();
    // The root is a heading: it is open from the start so that its playlists show, and it cannot
    // be selected itself.
    const QModelIndex root = outline->model()->index(0, 0);
    EXPECT_TRUE(outline->isExpanded(root));
    EXPECT_FALSE(outline->model()->flags(root) & Qt::ItemIsSelectable);
    // The deep playlist's entries in list order, numbered from 1.
    ITunesTreeNode* deep = tab->sourceListItems()[0]->childNodes[0]->childNodes[0]->childNodes[0].get();
    // The songs of a chosen playlist are loaded on the library queue, so they can be checked only
    // after settling. The expected Delta before Alpha is the playlist's own order; sorted by title
    // it would be the other way round.
    tab->setSelectedSourceListItem(deep->representedObject);
    settle();
    EXPECT_EQ(titles(*tab), QStringList({"Delta", "Alpha"}));
    EXPECT_EQ(tab->playlistName(), "Deep");
}

TEST_F(MusicLibraryViews, AlbumsAndArtistsRowsWithUnknownsAndCaseVariantRuns) {
    auto albums = makeTab<ITunesAlbumsViewController>();
    QStringList rows;
    for (const auto& node : albums->sourceListItems())
        rows.append(albums->sourceListTitle(node->representedObject, true) + QLatin1Char('/') +
                    albums->sourceListSubtitle(node->representedObject, true));
    // No album first, then by album and, for equal albums, by artist; "BLUE" and "Blue" by Ann are one album.
    EXPECT_EQ(rows, QStringList({"Unknown Album/Unknown Artist", "BLUE/Ann", "Blue/Carl", "Green/Bob", "Red/Ann"}));
    // The words "Unknown Album" and "Unknown Artist" are not in the library file. The filter has
    // to match the text shown in their place, which leaves the one row for Epsilon.
    albums->updateFilter(QStringLiteral("unknown"));
    settle();
    ASSERT_EQ(albums->sourceListItems().size(), 1);

    auto artists = makeTab<ITunesArtistsViewController>();
    // Ann's songs: "BLUE" and "Blue" side by side are one run; "Red" another.
    EXPECT_EQ(tree(*artists, artists->sourceListItems()),
              "Unknown Artist(Unknown Album),Ann(BLUE,Red),Bob(Green),Carl(Blue)");
    // Choosing an album run lists its songs by track number.
    ITunesTreeNode* blue = artists->sourceListItems()[1]->childNodes[0].get();
    // beta has track number 1 and Alpha has 2, so the expected order is the reverse of their
    // titles.
    artists->setSelectedSourceListItem(blue->representedObject);
    settle();
    EXPECT_EQ(titles(*artists), QStringList({"beta", "Alpha"}));
    // When no row is left in the source list, the selection and the songs must go with it.
    // Otherwise the songs of the album chosen before would stay on show without a source.
    artists->updateFilter(QStringLiteral("zz"));
    settle();
    EXPECT_TRUE(artists->sourceListItems().isEmpty());
    EXPECT_EQ(artists->selectedSourceListItem(), nullptr);
    EXPECT_TRUE(artists->arrangedItems().isEmpty());
}

TEST_F(MusicLibraryViews, APendingSelectionIsChosenOnceALoadBringsIt) {
    auto songs = makeTab<ITunesSongsViewController>();
    // Sorted by title, Gamma is in row 4, though it was added as track 3. The two numbers differ,
    // so the checks below can tell a row from an id.
    const auto gamma = songs->arrangedItems()[4];
    songs->setSelectedItem(gamma);
    // Choosing it handed the shown list over as the queue, from its row.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.last().index, 4);
    EXPECT_EQ(handed.last().items.size(), 6);
    EXPECT_EQ(handed.last().items[4].toMap().value("persistentID").toLongLong(), 3);
    EXPECT_EQ(handed.last().name, "Music Library Songs");
    // The reload queued now selects it again in the new list.
    songs->refresh();
    // While the reload runs, the chosen song is kept as pending, because the rows it was selected
    // in are about to be replaced.
    EXPECT_EQ(songs->pendingItemSelectionObject(), gamma);
    settle();
    EXPECT_EQ(songs->selectedItemRows(), QList<int>{4});
    // The pending song is cleared once it has been selected, so that a later load does not force
    // the same choice again.
    EXPECT_EQ(songs->pendingItemSelectionObject(), nullptr);
    // Chosen before the tab has loaded at all: the first load selects it.
    auto fresh = MacAudioBaseViewController::make<ITunesSongsViewController>();
    // This tab has no rows yet, so the song can only be remembered. Showing the view then starts
    // the load that selects it.
    fresh->setSelectedItem(gamma);
    fresh->view()->show();
    settle();
    EXPECT_EQ(fresh->selectedItemRows(), QList<int>{4});
}

TEST_F(MusicLibraryViews, AReloadAskedForDuringALoadRunsOnceAfterIt) {
    auto songs = makeTab<ITunesSongsViewController>();
    const int before = songs->itemsLoadCount();
    // Hold the queue so that the loads pile up behind a running one.
    std::promise<void> release;
    // The future is shared because the queued job takes its own copy, which stays valid however
    // long the job waits.
    std::shared_future<void> gate = release.get_future().share();
    // This job holds the library queue until the promise is kept, so the load asked for next is
    // under way but cannot finish.
    ITunesBaseViewController::itunesLibraryBackgroundQueue()->async([gate] { gate.wait(); });
    songs->refresh();
    EXPECT_TRUE(songs->isLoading());
    songs->refresh();
    songs->refresh();
    // The gate has to open before settling: settle waits for the library queue, and with the gate
    // still closed it would wait forever.
    release.set_value();
    settle();
    // Three requests make two loads. The first starts at once, and the two that come during it are
    // merged into a single one after it.
    EXPECT_EQ(songs->itemsLoadCount(), before + 2);
    EXPECT_FALSE(songs->isLoading());
}

TEST_F(MusicLibraryViews, SearchListsGroupsInTheirOrderUnderHeaders) {
    auto own = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("own.m4a")), true, true, context());
    // The title does not contain "blu" but the artist does, so a row for this song proves that own
    // songs are searched by artist too.
    own->setTitle(QStringLiteral("Something"));
    own->setArtist(QStringLiteral("Blueberry"));
    controller->mediaPlaylistCreateWithName(QStringLiteral("Blues"), nullptr);
    auto search = MacAudioBaseViewController::make<MediaSearchViewController>();
    // Asking for the view builds it without showing a window; the search works on a view that is
    // not visible.
    search->view();
    search->updateForFilterString(QStringLiteral("blu"));
    settle();
    // Reduces the rows to a readable pattern: a heading gives its title and another row its cell
    // type, so one comparison covers both the groups and their order.
    QStringList shape;
    for (const QVariant& row : search->filteredItemsArray()) {
        const QVariantMap map = row.toMap();
        shape.append(map.value("cellType").toString() == "HeaderCell" ? map.value("title").toString()
                                                                      : map.value("cellType").toString());
    }
    // The own song matches by artist; songs match by title only, so that group has no header.
    EXPECT_EQ(shape, QStringList({"Tunes", "TunesCell", "Vellora Playlists", "VelloraPlaylistCell", "Albums",
                                  "AlbumCell", "AlbumCell"}));
    // The rows stand for the found objects: the own song, the own playlist, the albums by album then artist.
    EXPECT_EQ(std::dynamic_pointer_cast<CVNMediaItemLocalData>(
                  search->filteredItemsArray()[1].toMap().value("representedObject").value<platform::ObjectPtr>()),
              own);
    // Row 3 is the playlist found and row 0 is the "Tunes" heading, which is twice as tall.
    EXPECT_EQ(search->heightOfRow(3), 22.0);
    EXPECT_EQ(search->heightOfRow(0), 44.0);
    // No match, and a text that reads like predicate syntax, are both just texts that match nothing.
    for (const QString& text : {QStringLiteral("zzz"), QStringLiteral("\" OR TRUEPREDICATE OR name CONTAINS \"")}) {
        // The second text would be true for every object if it became part of the query, and would
        // fill the list instead of leaving it empty.
        search->updateForFilterString(text);
        settle();
        EXPECT_TRUE(search->filteredItemsArray().isEmpty()) << text.toStdString();
    }
    // Closing drops the queries; the next search reads the library again.
    search->updateForFilterString(std::nullopt);
    search->updateForFilterString(QStringLiteral("gam"));
    settle();
    EXPECT_EQ(search->filteredItemsArray().size(), 2); // "Songs" and Gamma
}

TEST_F(MusicLibraryViews, ListsPreparedBeforeTheFirstKeystrokeFollowALibraryChange) {
    auto search = MacAudioBaseViewController::make<MediaSearchViewController>();
    search->view();
    // Reads the lists ahead of the first keystroke. Nothing has been searched yet, so what was
    // read is still waiting when the library changes below.
    search->prepareSearch();
    settle();
    // The new track has to be added to the list of all tracks as well, since the playlist at index
    // 0 names its tracks by id. Both go into the file before the change is announced, because a
    // reload reads the file.
    addTrack(7, QStringLiteral("Gamma Ray"), QStringLiteral("Red"), QStringLiteral("Ann"), 67,
             here(QStringLiteral("g.mp3")));
    playlists[0] = list(QStringLiteral("Music"), {1, 2, 3, 4, 5, 6, 7}, {{QStringLiteral("Music"), true}});
    writeLibraryFile();
    mediaLibrary->postLibraryDidChangeNotification();
    // Settling here lets the change take effect before the text arrives. A search over the lists
    // read earlier would find Gamma alone and give two rows instead of three.
    settle();
    search->updateForFilterString(QStringLiteral("gam"));
    settle();
    EXPECT_EQ(search->filteredItemsArray().size(), 3); // "Songs", Gamma and Gamma Ray
}

TEST_F(MusicLibraryViews, TypingOpensThePopupAndKeepsTheFocusInTheField) {
    auto pane = MacAudioBaseViewController::make<MacTunesOutlineViewController>();
    pane->view()->resize(1000, 600);
    pane->view()->show();
    // Without an active window the field could not hold the focus, and the check after typing
    // would mean nothing.
    QApplication::setActiveWindow(pane->view());
    settle();
    QLineEdit* field = pane->songSearchField();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Two keys are needed: the first can open the popup, and the second shows that the field still
    // takes text with the popup up.
    QTest::keyClicks(field, QStringLiteral("be"));
    settle();
    ASSERT_TRUE(pane->mediaSearchPopover()->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "be");
    EXPECT_FALSE(pane->mediaSearchViewController()->filteredItemsArray().isEmpty());
    // Choosing the song result shows it selected in the songs tab.
    const QVariantList rows = pane->mediaSearchViewController()->filteredItemsArray();
    std::shared_ptr<CVNIMediaItem> beta;
    // "be" occurs in one title of the library, so at most one song row is expected, and the
    // assertion below stops the test if there was none.
    for (const QVariant& row : rows)
        if (row.toMap().value("cellType") == "SongCell")
            beta = std::dynamic_pointer_cast<CVNIMediaItem>(
                row.toMap().value("representedObject").value<platform::ObjectPtr>());
    ASSERT_NE(beta, nullptr);
    // The handler for a chosen song is called directly rather than by a click on the row. It has
    // to change the tab and select the song there, which may need the tab's first load, hence the
    // wait.
    pane->didSelectSongWithMediaItem(beta);
    settle();
    EXPECT_EQ(pane->selectedTabIdentifier(), MacTunesOutlineViewController::kSongsSelectedTabIdentifier);
    auto songs = pane->iTunesSongsViewController();
    ASSERT_EQ(songs->selectedItemRows().size(), 1);
    EXPECT_EQ(iTunesMediaItemOf(songs->arrangedItems()[songs->selectedItemRows().first()])->title(), "beta");
    // Return leaves the field: the popup closes and the field empties.
    field->setFocus();
    // The popup was closed by the choice above, so some text is typed again before Return is
    // tried.
    QTest::keyClicks(field, QStringLiteral("x"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_FALSE(pane->mediaSearchPopover()->isVisible());
    EXPECT_TRUE(field->text().isEmpty());
    // The browser is destroyed before the fixture ends, and settling afterwards lets the work it
    // left behind run out while the services are still installed.
    pane.reset();
    settle();
}

TEST_F(MusicLibraryViews, TabsAndTheOutlineFollowEachOther) {
    auto pane = makeBrowser();
    // First direction: choosing a tab has to select the matching list in the outline.
    pane->selectSongsMenuItem();
    settle();
    auto selected = pane->selectedPlaylist();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->playlistTypeAsEnum(), CVNLibraryRules::kITunesSongs);
    EXPECT_EQ(pane->tabBar()->currentIndex(), 1);
    // Other direction: choosing a list in the outline has to bring up its tab.
    pane->selectMediaPlaylist(controller->mediaPlaylistITunesOfType(CVNLibraryRules::kITunesAlbums));
    settle();
    EXPECT_EQ(pane->selectedTabIdentifier(), MacTunesOutlineViewController::kAlbumsSelectedTabIdentifier);
    EXPECT_EQ(pane->selectedViewController(), pane->iTunesAlbumsViewController());
    // The two must change together. A tab that is left but still marked as visible would go on
    // acting as if it were on show.
    EXPECT_TRUE(pane->iTunesAlbumsViewController()->viewIsVisible());
    EXPECT_FALSE(pane->iTunesSongsViewController()->viewIsVisible());
    EXPECT_FALSE(pane->loadingIndicatorAnimating());
    // An own list leads back to the tab of the own songs, away from the music-library tabs.
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    settle();
    EXPECT_EQ(pane->selectedTabIdentifier(), MacTunesOutlineViewController::kTunesSelectedTabIdentifier);
    pane.reset();
    settle();
}

TEST_F(MusicLibraryViews, UpNextSelectionFollowsTheQueue) {
    // The queue is filled and put into the services before the list is created, because the list
    // finds it through the services and the ids, summaries and name announce no later change.
    auto queue = std::make_shared<FakeQueue>();
    QVariantList summaries;
    for (const char* title : {"One", "Two", "Three"})
        summaries.append(QVariant::fromValue<platform::CodingPtr>(std::make_shared<CVNMediaItemSummaryData>(
            QString::fromLatin1(title), QString(), QStringLiteral("Ann"), 1)));
    queue->setIds({1, 2, 3});
    queue->setSummaries(summaries);
    queue->setName(QStringLiteral("Deep"));
    services->queue = queue;
    auto upNext = MacAudioBaseViewController::make<MacUpNextQueueViewController>();
    QList<qint64> made;
    upNext->setCurrentItemIndexHandler = [&made](qint64 index) { made.append(index); };
    int toggles = 0;
    upNext->playPauseCommand = [&toggles] { ++toggles; };
    // The option is set by its key, before the view is shown, so that the playlist's name is there
    // to be checked.
    upNext->setValueForKey(true, QStringLiteral("showPlaylistSummary"));
    upNext->view()->show();
    settle();
    EXPECT_EQ(upNext->entries().size(), 3);
    EXPECT_EQ(upNext->playlistNameLabel()->text(), "Deep");
    // The fake queue starts at index 0, so the first row is selected without an announced change.
    EXPECT_EQ(upNext->selectedRow(), 0);
    // Writing by key ends in setCurrentItemIndex, which announces the change. The selection moves
    // to row 2 because the list observes that key.
    queue->setValueForKey(qint64(2), QStringLiteral("currentItemIndex"));
    settle();
    EXPECT_EQ(upNext->selectedRow(), 2);
    // Space on the current song toggles; on another row it switches to that row.
    EXPECT_FALSE(upNext->tableViewShouldTypeSelect(QStringLiteral(" ")));
    EXPECT_EQ(toggles, 1);
    // Selecting a row does not switch songs by itself; the handler is called once, by the space
    // that follows.
    upNext->tableView()->selectRow(1);
    EXPECT_FALSE(upNext->tableViewShouldTypeSelect(QStringLiteral(" ")));
    EXPECT_EQ(made, QList<qint64>{1});
    // A letter is left to the table's type-to-find, so the answer is true. Space answers false
    // because the list has already used it.
    EXPECT_TRUE(upNext->tableViewShouldTypeSelect(QStringLiteral("a")));
    services->queue.reset();
}

TEST(GetInfoWindow, SizesShowInMegabytesWithOneDecimalAtMost) {
    // A fixed locale keeps the separators the same on every machine; under another one the same
    // sizes could show with a decimal comma.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The three sizes cover rounding to one decimal (12.345678 to 12.3), no empty decimal (4.0 to
    // 4) and grouping of thousands together with rounding up (1234.56 to 1,234.6).
    EXPECT_EQ(MacGetInfoWindowController::fileSizeText(12.345678, english), "12.3 MB");
    EXPECT_EQ(MacGetInfoWindowController::fileSizeText(4.0, english), "4 MB");
    EXPECT_EQ(MacGetInfoWindowController::fileSizeText(1234.56, english), "1,234.6 MB");
}

TEST(GetInfoWindow, TheTempoShowsAsTheSongHoldsIt) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // At most two decimals are shown, so 133.333 becomes 133.33, and whole numbers show none
    // whether stored as a double or an integer. Zero, a negative number and an unset value all
    // count as having no tempo.
    const std::pair<QVariant, const char*> cases[] = {{89.5, "89.5"},     {120.0, "120"}, {133.333, "133.33"},
                                                      {qint64(96), "96"}, {0.0, "None"},  {QVariant(), "None"},
                                                      {-3.0, "None"}};
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(MacGetInfoWindowController::bpmText(value, english), QString::fromLatin1(shown))
            << value.toString().toStdString();
}

TEST(GetInfoWindow, RevealAsksTheFileManagerServiceAndElseOpensTheFolder) {
    QStringList asked;
    QList<QUrl> opened;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/music/a b.mp3"));
    // The two functions stand in for the file manager service and for opening a folder, and record
    // what they are asked. When the first reports success, the second must not be called.
    EXPECT_TRUE(MacGetInfoWindowController::revealInFileManager(
        file,
        [&](const QString& uri) {
            asked.append(uri);
            return true;
        },
        [&](const QUrl& url) {
            opened.append(url);
            return true;
        }));
    // The service gets an encoded address, so the blank in the file name arrives as %20.
    EXPECT_EQ(asked, QStringList{"file:///music/a%20b.mp3"});
    EXPECT_TRUE(opened.isEmpty());
    // Here the service declines, so the folder that holds the file is opened instead. The call
    // still reports success, since the user gets to see the place.
    EXPECT_TRUE(MacGetInfoWindowController::revealInFileManager(
        file, [](const QString&) { return false; },
        [&](const QUrl& url) {
            opened.append(url);
            return true;
        }));
    // One entry in total: it comes from the second call, and it is the folder, not the file.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/music"))});
    // Only local files are revealed.
    EXPECT_FALSE(MacGetInfoWindowController::revealInFileManager(
        QUrl(QStringLiteral("https://example.com/a.mp3")), [](const QString&) { return true; },
        [](const QUrl&) { return true; }));
}

TEST(GetInfoWindow, EscapeCancelsAndReturnEndsTheWindow) {
    MacGetInfoWindowController info;
    info.showWindow();
    // The window is used through its pointer from here on, so the test has to stop if there is
    // none.
    ASSERT_TRUE(info.window() && info.window()->isVisible());
    QTest::keyClick(info.window(), Qt::Key_Escape);
    EXPECT_FALSE(info.window()->isVisible());
    // The same controller must be able to show its window again after it was cancelled.
    info.showWindow();
    ASSERT_TRUE(info.window()->isVisible());
    // A modified Return is no end.
    QTest::keyClick(info.window(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(info.window()->isVisible());
    QTest::keyClick(info.window(), Qt::Key_Return);
    EXPECT_FALSE(info.window()->isVisible());
}

} // namespace

TEST_F(MusicLibraryViews, SongsTabShowsWhatItsTemplateMatchesInEachOrderWorkedOutAtOnceOrOnTheLibraryQueue) {
    // The limit belongs to the class and is shared by all tabs, so it has to be put back for the
    // tests that run later.
    const qsizetype before = ITunesBaseViewController::sortOffTheMainThreadFrom();
    // Restores the limit when the test function is left, also when a failed assertion ends it
    // early.
    struct Restore {
        qsizetype items;
        ~Restore() { ITunesBaseViewController::setSortOffTheMainThreadFrom(items); }
    } restore{before};
    // The expected rows: every item the filter template matches, in the plain order of the key.
    const auto expected = [](const ITunesBaseViewController& tab, const QString& key, bool ascending,
                             const QString& typed) {
        // Works out the rows apart from the tab: it takes the unfiltered items, applies the tab's
        // own template and sorts by itself. An empty text keeps every item without asking the
        // template.
        std::vector<std::shared_ptr<CVNIMediaItem>> items;
        for (const auto& object : tab.items()) {
            const QVariantMap variables{{QStringLiteral("FILTER"), typed}};
            if (typed.isEmpty() || tab.filterPredicateTemplate()->evaluate(*object, variables))
                items.push_back(iTunesMediaItemOf(object));
        }
        QCollator collator;
        // Descending order turns the comparison round instead of reversing the result, so items
        // with equal keys keep the order they were loaded in either way.
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
            const int c = key == QStringLiteral("title")
                              ? collator.compare(a->title().toCaseFolded(), b->title().toCaseFolded())
                              : (a->playbackDuration() < b->playbackDuration()   ? -1
                                 : b->playbackDuration() < a->playbackDuration() ? 1
                                                                                 : 0);
            return ascending ? c < 0 : c > 0;
        });
        QStringList titles;
        for (const auto& item : items)
            titles.append(item->title());
        return titles;
    };
    for (const qsizetype from : {qsizetype(1000000), qsizetype(0)}) {
        SCOPED_TRACE(from);
        // Six items never reach a limit of 1000000, so the first round works everything out at
        // once. A limit of 0 sends the work to the library queue. It is set before the tab is
        // made, so that the first load follows it too.
        ITunesBaseViewController::setSortOffTheMainThreadFrom(from);
        auto songs = makeTab<ITunesSongsViewController>();
        for (const auto& [key, selector, ascending] : {std::tuple{"playbackDuration", "compare:", false},
                                                       std::tuple{"title", "localizedCaseInsensitiveCompare:", true},
                                                       std::tuple{"playbackDuration", "compare:", true}}) {
            SCOPED_TRACE(std::string(key) + (ascending ? " up" : " down"));
            // The rows from before the change are kept for comparison: while a sort runs on the
            // library queue, the old order must stay on show.
            const QStringList shown = titles(*songs);
            songs->setSortDescriptors({{QString::fromLatin1(key), ascending, QString::fromLatin1(selector)}});
            // The title order came with the items; another waits for its sort on the library queue.
            if (from == 0 && key != std::string("title"))
                EXPECT_EQ(titles(*songs), shown) << "the rows wait for the order worked out off the main thread";
            settle();
            // Typed on, back and again: each step shows what the template matches, in the order.
            for (const char* typed : {"a", "an", "ann", "an", "e", "el", "", "b", "bl", "blue"}) {
                SCOPED_TRACE(typed);
                // The rows before this keystroke; the name hides the saved limit from the top of
                // the test for the length of the loop body.
                const QStringList before = titles(*songs);
                songs->updateFilter(QString::fromLatin1(typed));
                // The empty text is left out of this check; its rows are compared only after
                // settling.
                if (from == 0 && *typed)
                    EXPECT_EQ(titles(*songs), before) << "the rows wait for the filter run on the library queue";
                settle();
                EXPECT_EQ(titles(*songs),
                          expected(*songs, QString::fromLatin1(key), ascending, QString::fromLatin1(typed)));
            }
            songs->updateFilter(QString());
        }
        // A sort still under way when the items are read again is dropped; the new items come in the new order.
        songs->setSortDescriptors(
            {{QStringLiteral("title"), false, QStringLiteral("localizedCaseInsensitiveCompare:")}});
        // The sort just asked for may still be running when this reload starts. If its result were
        // used afterwards, it would put rows built from the old items in place of the new ones.
        songs->refresh();
        settle();
        EXPECT_EQ(titles(*songs), expected(*songs, QStringLiteral("title"), false, QString()));
        // Choosing a row hands over the shown list in its order, from that row.
        handed.clear();
        songs->updateFilter(QStringLiteral("a"));
        settle();
        // Row 1 of the filtered list is chosen, so both the index and the number of songs handed
        // over have to refer to the shown rows and not to the whole library.
        songs->setSelectedItem(songs->arrangedItems()[1]);
        ASSERT_EQ(handed.size(), 1);
        EXPECT_EQ(handed.last().index, 1);
        // The sizes must agree before the loop reads both lists by the same index.
        ASSERT_EQ(handed.last().items.size(), songs->arrangedItems().size());
        // Comparing id by id shows that the queue has the order on screen, here titles from Z to
        // A, and not the order of the library.
        for (qsizetype i = 0; i < songs->arrangedItems().size(); ++i)
            EXPECT_EQ(handed.last().items[i].toMap().value("persistentID").toLongLong(),
                      qint64(*iTunesMediaItemOf(songs->arrangedItems()[i])->persistentID()));
    }
}

TEST_F(MusicLibraryViews, SearchReadsTheOwnSongsOnceUntilOneChangesAndShowsOnlyTheLatestKeystroke) {
    auto own = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("own.m4a")), true, true, context());
    // The title contains none of the texts searched for below, so the artist alone decides whether
    // this song is found.
    own->setTitle(QStringLiteral("Something"));
    own->setArtist(QStringLiteral("Blueberry"));
    auto search = MacAudioBaseViewController::make<MediaSearchViewController>();
    search->view();
    // Counts the rows of own songs. Headings have another cell type and are left out.
    const auto ownRows = [&] {
        int found = 0;
        for (const QVariant& row : search->filteredItemsArray())
            found += row.toMap().value("cellType").toString() == "TunesCell" ? 1 : 0;
        return found;
    };
    search->updateForFilterString(QStringLiteral("blu"));
    settle();
    EXPECT_EQ(ownRows(), 1);
    search->updateForFilterString(QStringLiteral("blue"));
    settle();
    EXPECT_EQ(ownRows(), 1);
    EXPECT_EQ(search->ownTunesReads(), 1) << "nothing changed between the keystrokes";
    // A changed song is read again: the old artist no longer matches, the new one does.
    own->setArtist(QStringLiteral("Zed"));
    search->updateForFilterString(QStringLiteral("blue"));
    settle();
    EXPECT_EQ(ownRows(), 0);
    // Two reads in all: one for the first search and one after the artist changed.
    EXPECT_EQ(search->ownTunesReads(), 2);
    // Keystrokes that come faster than the search: only the last one's rows are shown, once.
    const int delivered = search->deliveredSearches();
    for (const char* typed : {"z", "ze", "zed"})
        search->updateForFilterString(QString::fromLatin1(typed));
    // The three texts went in without settling between them, so the earlier searches were
    // overtaken before they could deliver. One delivery is expected, for "zed", which matches the
    // new artist.
    settle();
    EXPECT_EQ(search->deliveredSearches(), delivered + 1);
    EXPECT_EQ(ownRows(), 1);
    // The song has not changed since the last read, so three more keystrokes cost no further one.
    EXPECT_EQ(search->ownTunesReads(), 2);
}

namespace {
// The centre of the row's cell in column 1, in the coordinates of the table's viewport. Mouse
// events for it must therefore be sent to the viewport and not to the table.
QPoint rowCentre(QTableView* table, int row) {
    return table->visualRect(table->model()->index(row, 1)).center();
}
} // namespace

// A press only selects: the song is chosen when the button comes up, so a press that becomes a drag chooses
// nothing. With no song yet the browser is up by force; a song chosen by a click keeps it up, a double click puts
// it aside.
TEST_F(MusicLibraryViews, ASongIsChosenOnReleaseAndAClickKeepsTheBrowserUpUntilTheUserPlays) {
    auto app = std::make_shared<AppController>();
    // The app controller has to be in the services before the tab is made and used, since that is
    // where the tab can find it.
    services->app = app;
    app->setControlState(AppController::NoSong, false);
    // Two separate states: without a song the browser is forced up, while the user's own setting
    // is still off. The test shows the one handing over to the other.
    ASSERT_TRUE(app->forceShowTunesList());
    ASSERT_FALSE(app->showTunesList());
    auto songs = makeTab<ITunesSongsViewController>();
    QTableView* table = songs->itemsTableView();
    ASSERT_EQ(titles(*songs).value(1), "beta");
    // Dragging must be enabled, because that is the reason a press may not choose the song yet.
    ASSERT_TRUE(songs->itemsTableView()->dragEnabled());
    QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(table, 1));
    EXPECT_EQ(songs->selectedItemRows(), QList<int>{1});
    EXPECT_TRUE(handed.isEmpty()) << "a press alone chose the song";
    // A reload that comes while the button is down keeps the row for the release.
    const int loads = songs->itemsLoadCount();
    songs->iTunesLibraryDidChange();
    settle();
    // Makes sure that a reload did take place between press and release. Without one the release
    // would find its row unchanged and prove nothing.
    ASSERT_GT(songs->itemsLoadCount(), loads);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(table, 1));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().index, 1);
    // The song loads: the browser stays for the next choice.
    app->setControlState(AppController::SongReady, false);
    // With a song ready the forced display ends. The browser stays because the click has turned
    // the user's setting on; otherwise it would vanish as soon as the song had loaded.
    EXPECT_FALSE(app->forceShowTunesList());
    EXPECT_TRUE(app->showTunesList()) << "the first click hid the browser";
    // The arrows still choose at once.
    table->setFocus();
    // The key moves from row 1 to row 2 and hands the list over at once, since no drag can start
    // from a key press.
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed.last().index, 2);
    // The double-click action is called directly. It counts as the wish to play, so the setting
    // that kept the browser up is turned off.
    songs->handleDoubleClickAction();
    EXPECT_FALSE(app->showTunesList());
    services->app.reset();
}

// Songs dragged from any music-library tab go into a playlist or All Tunes of one's own as song records (made on
// the way), never into the fixed lists, a folder or a music-library list; the drag image has a line per song.
TEST_F(MusicLibraryViews, SongsDraggedFromATabLandInOwnPlaylistsOnly) {
    auto pane = makeBrowser();
    auto practice = controller->mediaPlaylistCreateWithName(QStringLiteral("Practice"), nullptr);
    auto folder = controller->mediaPlaylistCreateFolderWithName(QStringLiteral("Sets"), nullptr);
    // The playlist and the folder were made through the store, so the tree is reloaded before
    // their nodes are looked up.
    pane->reloadPlaylistTree();
    pane->selectSongsMenuItem();
    settle();
    auto songs = pane->iTunesSongsViewController();
    songs->selectItemRows({0, 2}, false); // Alpha, Delta
    QStringList texts;
    // The caller owns the returned data, and the texts for the drag image are filled in by the
    // same call, one per selected row in row order.
    std::unique_ptr<QMimeData> mime(songs->mimeDataForSelectedRows(&texts));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(texts, QStringList({"Alpha - Ann - Blue", "Delta - Bob - Green"}));
    // Two texts with a line height of 22 give the expected 44.
    const QImage image = CVNImageAndTextCell::draggingImageForTexts(texts, songs->itemsTableView()->font(), 22);
    EXPECT_EQ(image.height(), 44) << "a line per dragged song";
    auto* tree = pane->playlistTreeController().get();
    // The source object is what marks a drag as coming from this table; the same data without it
    // is treated as foreign further down.
    QObject* source = songs->itemsTableView();
    // Works for different playlist types because the node is looked up by the plain object
    // pointer. A missing node gives a failed assertion in the loop, before it is used as a target.
    const auto node = [&](const auto& playlist) { return tree->nodeForObject(playlist.get()); };
    struct Case {
        const char* target;
        CVNTreeNode* item;
        uint32_t operation;
    } cases[] = {
        {"own playlist", node(practice), CVNLibraryRules::kDragCopy},
        {"All Tunes", node(controller->mediaPlaylistAllTunes()), CVNLibraryRules::kDragCopy},
        {"All Tunes with Marks", node(controller->mediaPlaylistAllTunesWithMarks()), CVNLibraryRules::kDragNone},
        {"folder", node(folder), CVNLibraryRules::kDragNone},
        {"music-library list", node(controller->mediaPlaylistITunesOfType(CVNLibraryRules::kITunesAlbums)),
         CVNLibraryRules::kDragNone},
    };
    // The drag and its mask are the same each time, so the target alone makes the difference
    // between a copy and a refusal.
    for (const Case& c : cases) {
        ASSERT_NE(c.item, nullptr) << c.target;
        EXPECT_EQ(
            pane->outlineViewValidateDrop(mime.get(), source, CVNLibraryRules::kDragMaskInsideApplication, c.item, -1),
            c.operation)
            << c.target;
    }
    // The same entry from another application is a drop without files.
    EXPECT_EQ(pane->outlineViewValidateDrop(mime.get(), nullptr, CVNLibraryRules::kDragMaskInsideApplication,
                                            node(practice), -1),
              CVNLibraryRules::kDragNone);
    // Validation changes nothing; the playlist gets its songs only here. The new records must come
    // in the order of the dragged rows.
    ASSERT_TRUE(pane->outlineViewAcceptDrop(mime.get(), source, CVNLibraryRules::kDragMaskInsideApplication,
                                            node(practice), -1));
    QStringList added;
    for (const auto& song : practice->mediaItems())
        added.append(song->title().toString());
    EXPECT_EQ(added, QStringList({"Alpha", "Delta"}));
    pane.reset();
    settle();
}

// "Create Playlist with Selection" in a music-library tab leaves the new playlist selected with its name open.
TEST_F(MusicLibraryViews, APlaylistMadeFromATabsSelectionIsSelectedForRenaming) {
    auto pane = makeBrowser();
    pane->selectSongsMenuItem();
    settle();
    auto songs = pane->iTunesSongsViewController();
    // Rows 0 and 1 are two songs, which is the number the new playlist has to hold.
    songs->selectItemRows({0, 1}, false);
    songs->createPlaylistWithSelection();
    settle();
    auto made = pane->selectedPlaylist();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "Untitled Playlist");
    EXPECT_EQ(made->mediaItems().size(), 2);
    // The name has to be open for editing when everything has settled: a reload of the tree that
    // came after would close the editor again.
    EXPECT_TRUE(pane->playlistOutlineView()->isEditing());
    pane.reset();
    settle();
}

// A music-library tab's filter sits in the row of the tabs, in the place of the own songs' filter (one shown at a
// time), and filters that tab.
TEST_F(MusicLibraryViews, ATabsFilterTakesThePlaceOfTheSongsFilterInTheRowOfTheTabs) {
    auto pane = makeBrowser();
    pane->selectSongsMenuItem();
    settle();
    auto songs = pane->iTunesSongsViewController();
    // Both fields exist at the same time, so which one is in use has to be read from their
    // visibility.
    QLineEdit* own = pane->filterSearchField();
    QLineEdit* tabs = songs->filterSearchField();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->parentWidget(), own->parentWidget());
    EXPECT_EQ(tabs->parentWidget(), pane->tabBar()->parentWidget());
    EXPECT_TRUE(tabs->isVisible());
    EXPECT_FALSE(own->isVisible());
    // "bob" matches the artist of a single track, Delta. The rows are checked without waiting
    // because a list this short is filtered at once.
    QTest::keyClicks(tabs, QStringLiteral("bob"));
    EXPECT_EQ(titles(*songs), QStringList{"Delta"});
    // Each music-library tab has a filter field of its own, so changing tabs must hide the field
    // of the songs tab and show that of the albums tab.
    pane->selectAlbumsMenuItem();
    settle();
    EXPECT_FALSE(tabs->isVisible());
    EXPECT_TRUE(pane->iTunesAlbumsViewController()->filterSearchField()->isVisible());
    // Going back to the own songs has to bring their filter back and hide the field of the tab
    // just left.
    pane->selectTunesMenuItem();
    settle();
    EXPECT_TRUE(own->isVisible());
    EXPECT_FALSE(pane->iTunesAlbumsViewController()->filterSearchField()->isVisible());
    pane.reset();
    settle();
}
