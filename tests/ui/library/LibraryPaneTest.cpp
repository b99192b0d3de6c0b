// The library browser pane over a real store: the outline's default state, playlist placement, the song table's
// sort, filter and play-queue hand-over, removing songs with the backup first, synthetic drops and restoration.
#include "LibraryFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/AudioPlaybackController.h"
#include "ui/library/CVNPasteboardItems.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <mutex>
#include <thread>

using namespace CVNLibraryRules;

// What may change in a list and its songs, for the tests of what is kept until then.
struct MixChange {
    const char* what;
    std::function<void()> change;
};

struct LibraryPane : LibraryFixture {
    // Five songs whose titles sort differently by code point, by case and by accent.
    QList<SongPtr> mixSongs() {
        QList<SongPtr> all;
        const std::pair<const char*, const char*> names[] = {
            {"Track 10", "Bob"}, {"track 2", "Ann"}, {"Blue", "Carl"}, {"\u00e4lva", "Ann"}, {"Zebra", "Bob"}};
        for (const auto& [title, artist] : names)
            all.append(song(QString::fromUtf8(title), QString::fromUtf8(artist)));
        return all;
    }
    std::vector<MixChange> mixChanges(QList<SongPtr>& all, const PlaylistPtr& mix) {
        return {
            {"a title", [&all] { all[2]->setTitle(QStringLiteral("Track 1")); }},
            {"a tempo", [&all] { all[0]->setValueForKey(99.5, QStringLiteral("bpm")); }},
            {"an artist", [&all] { all[4]->setArtist(QStringLiteral("Aaron")); }},
            {"a song added",
             [this, mix] { mix->addMediaItemsObject(song(QStringLiteral("Alto"), QStringLiteral("Dee"))); }},
            {"a song taken out", [&all, mix] { mix->removeMediaItemsObject(all[1]); }},
            {"the songs moved", [mix] { mix->moveObjects(QStringLiteral("mediaItems"), {0}, 2); }},
            {"a song deleted",
             [this, &all] {
                 context()->deleteObject(all[3]);
                 all.removeAt(3);
             }},
        };
    }
    // The titles of the arranged list's songs the typed filter's predicate matches, in the arranged order.
    QStringList titlesTheFilterMatches(const QString& text) const {
        const auto predicate = controller->predicateForMediaItemLocalDataFilter(text);
        QStringList titles;
        for (const auto& s : pane->unfilteredMediaItemsArrangedObjects())
            if (!predicate || predicate->evaluate(*s))
                titles.append(s->title().toString());
        return titles;
    }
};

TEST_F(LibraryPane, StartsWithEveryTopLevelNodeExpandedAndAllTunesSelected) {
    song(QStringLiteral("One"));
    pane = makePane();
    ASSERT_NE(pane->selectedPlaylist(), nullptr);
    EXPECT_EQ(pane->selectedPlaylist()->playlistTypeAsEnum(), kAllTunes);
    EXPECT_TRUE(pane->playlistAllTunesSelected());
    EXPECT_TRUE(pane->selectedPlaylistAllowsFileImport());
    for (const auto& root : {controller->configData()->tunes(), controller->configData()->playlists()})
        EXPECT_TRUE(pane->isPlaylistExpanded(root));
    EXPECT_EQ(shownTitles(), QStringList{"One"});
    // A group row cannot be selected.
    pane->selectMediaPlaylist(controller->configData()->playlists());
    EXPECT_EQ(pane->selectedPlaylist()->playlistTypeAsEnum(), kGroup);
    const QModelIndex groupRow = pane->playlistOutlineView()->model()->index(1, 0);
    EXPECT_FALSE(pane->playlistOutlineView()->model()->flags(groupRow) & Qt::ItemIsSelectable);
}

TEST_F(LibraryPane, NewPlaylistFromAllTunesGoesIntoThePlaylistsRootAndBesideASelectedPlaylist) {
    auto inFolder = folder(QStringLiteral("Folder"));
    auto first = playlist(QStringLiteral("First"), {}, inFolder);
    auto second = playlist(QStringLiteral("Second"), {}, inFolder);
    pane = makePane();
    auto created = pane->doNewPlaylistAction();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name(), "Untitled Playlist");
    EXPECT_EQ(created->parent(), controller->configData()->playlists());
    select(first);
    auto beside = pane->doNewPlaylistAction();
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(namesUnder(inFolder), QStringList({"First", "Untitled Playlist", "Second"}));
    // Placed by sort index, so the next arrangement keeps it.
    pane->reloadPlaylistTree();
    EXPECT_EQ(namesUnder(inFolder), QStringList({"First", "Untitled Playlist", "Second"}));
    select(second);
    pane->newPlaylistFolderMenuPressed();
    EXPECT_EQ(namesUnder(inFolder), QStringList({"First", "Untitled Playlist", "Untitled Folder", "Second"}));
}

TEST_F(LibraryPane, DeletingAFolderAndAllTunesTogetherDeletesOnlyTheFolder) {
    auto doomed = folder(QStringLiteral("Doomed"));
    pane = makePane();
    const auto allTunesPath =
        pane->playlistTreeController()->nodeForObject(controller->mediaPlaylistAllTunes().get())->indexPath();
    const auto folderPath = pane->playlistTreeController()->nodeForObject(doomed.get())->indexPath();
    pane->playlistTreeController()->setSelectionIndexPaths({allTunesPath, folderPath});
    const auto state = pane->playlistsContextMenuState();
    EXPECT_FALSE(state.deleteEnabled); // a fixed list in the selection
    bool folderThereAtBackup = false;
    backups->onBackup = [&] { folderThereAtBackup = !doomed->isDeleted() && doomed->managedObjectContext(); };
    pane->playlistsDeleteButtonPressed();
    pressAlertButton(appkit::Alert::kFirstButtonReturn);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(backups->backups, 1) << "deleting a list writes an automatic backup first, as deleting songs does";
    EXPECT_TRUE(folderThereAtBackup);
    EXPECT_TRUE(doomed->isDeleted() || !doomed->managedObjectContext());
    EXPECT_NE(controller->mediaPlaylistAllTunes(), nullptr);
    EXPECT_EQ(namesUnder(controller->configData()->playlists()), QStringList());
}

TEST_F(LibraryPane, RightClickingAnUnselectedPlaylistTitlesTheMenuAfterIt) {
    auto rock = playlist(QStringLiteral("Rock"), {});
    pane = makePane();
    pane->setClickedPlaylistNode(pane->playlistTreeController()->nodeForObject(rock.get()));
    const auto state = pane->playlistsContextMenuState();
    EXPECT_TRUE(state.deleteEnabled);
    EXPECT_TRUE(state.duplicateEnabled);
    EXPECT_EQ(state.deleteTitle, "Delete 'Rock'");
    EXPECT_EQ(state.secondTitle, "Delete 'Rock' and Tunes");
}

TEST_F(LibraryPane, EachPlaylistKeepsItsOwnSortAndDescendingRowsCountDown) {
    auto b = song(QStringLiteral("Bravo"));
    auto a = song(QStringLiteral("Alpha"));
    auto c = song(QStringLiteral("Charlie"));
    auto one = playlist(QStringLiteral("One"), {b, a, c});
    auto two = playlist(QStringLiteral("Two"), {c, b, a});
    pane = makePane();
    select(one);
    EXPECT_EQ(shownTitles(), QStringList({"Bravo", "Alpha", "Charlie"})); // manual order
    pane->tableViewSortDescriptorsDidChange(1, false);                    // title, descending
    EXPECT_EQ(shownTitles(), QStringList({"Charlie", "Bravo", "Alpha"}));
    const auto* model = pane->songTableModel();
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DisplayRole).toString(), "3");
    EXPECT_EQ(model->data(model->index(2, 0), Qt::DisplayRole).toString(), "1");
    select(two);
    EXPECT_EQ(shownTitles(), QStringList({"Charlie", "Bravo", "Alpha"})); // its own manual order
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DisplayRole).toString(), "1");
    select(one);
    EXPECT_EQ(shownTitles(), QStringList({"Charlie", "Bravo", "Alpha"}));
    EXPECT_EQ(pane->mediaItemsSortMethod(), 1);
    EXPECT_FALSE(pane->mediaItemsSortAscending());
}

TEST_F(LibraryPane, AFilteredDoubleClickHandsOverTheWholePlaylistAtTheSongsPosition) {
    QList<SongPtr> songs;
    for (int i = 0; i < 10; ++i)
        songs.append(song(i % 3 == 1 ? QStringLiteral("Blue %1").arg(i) : QStringLiteral("Song %1").arg(i)));
    auto list = playlist(QStringLiteral("Ten"), songs);
    pane = makePane();
    select(list);
    pane->filterSearchField()->setText(QStringLiteral("blue"));
    ASSERT_EQ(shownTitles(), QStringList({"Blue 1", "Blue 4", "Blue 7"}));
    pane->selectRows({1});
    pane->mediaItemsTableViewDoubleClickAction();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].items.size(), 10);
    EXPECT_EQ(handed[0].index, 4);
    EXPECT_EQ(handed[0].playlist, list);
    EXPECT_EQ(handed[0].items[4].toMap().value(QStringLiteral("persistentID")), songs[4]->persistentID());
    EXPECT_EQ(handed[0].summaries.toList().size(), 10);
    // A song the filter hides leaves without a rebuild; a shown one's removal reaches the queue this table
    // provides: the whole list with index -1.
    list->removeMediaItemsObject(songs[0]);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(handed.size(), 1);
    list->removeMediaItemsObject(songs[1]);
    platform::DispatchQueue::drainMainQueue();
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[1].items.size(), 8);
    EXPECT_EQ(handed[1].index, -1);
}

TEST_F(LibraryPane, DoubleClickingWithoutASelectionStartsNothing) {
    song(QStringLiteral("One"));
    pane = makePane();
    pane->selectRows({});
    pane->mediaItemsTableViewDoubleClickAction();
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(LibraryPane, TheQueueOfTheLastRemovedSongIsEmptyWithoutSummaries) {
    auto only = song(QStringLiteral("Only"));
    auto list = playlist(QStringLiteral("List"), {only});
    pane = makePane();
    select(list);
    pane->selectRows({0});
    pane->mediaItemsTableViewDoubleClickAction();
    pane->selectRows({0});
    pane->mediaItemsDeleteButtonPressed(); // an ordinary playlist: no question
    platform::DispatchQueue::drainMainQueue();
    ASSERT_GE(handed.size(), 2);
    EXPECT_TRUE(handed.last().items.isEmpty());
    EXPECT_FALSE(handed.last().summaries.isValid());
    EXPECT_EQ(backups->backups, 1);
    EXPECT_TRUE(shownTitles().isEmpty());
}

TEST_F(LibraryPane, DeletingFromTheLibraryAsksFirstThenBacksUpBeforeTheSongGoes) {
    auto keep = song(QStringLiteral("Keep"));
    auto gone = song(QStringLiteral("Gone"));
    pane = makePane();
    ASSERT_EQ(shownTitles().size(), 2);
    bool songStillThereAtBackup = false;
    backups->onBackup = [&] { songStillThereAtBackup = !gone->isDeleted(); };
    pane->selectRows({int(pane->mediaItemsArrangedObjects().indexOf(gone))});
    pane->mediaItemsDeleteButtonPressed(); // in All Tunes removing deletes: the store asks
    EXPECT_EQ(backups->backups, 0);
    ASSERT_TRUE(pressAlertButton(appkit::Alert::kFirstButtonReturn + 1)); // Cancel
    EXPECT_EQ(backups->backups, 0);
    EXPECT_EQ(shownTitles().size(), 2);
    pane->mediaItemsDeleteButtonPressed();
    ASSERT_TRUE(pressAlertButton(appkit::Alert::kFirstButtonReturn)); // Delete
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(backups->backups, 1);
    EXPECT_TRUE(songStillThereAtBackup);
    EXPECT_EQ(shownTitles(), QStringList{"Keep"});
}

TEST_F(LibraryPane, SongCellEditingFollowsTheOriginAndPausesAfterASelectionChange) {
    auto own = song(QStringLiteral("Own"));
    auto fromLibrary = song(QStringLiteral("Library"));
    fromLibrary->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
    pane = makePane();
    auto* model = pane->songTableModel();
    const int ownRow = int(pane->mediaItemsArrangedObjects().indexOf(own));
    const int libRow = int(pane->mediaItemsArrangedObjects().indexOf(fromLibrary));
    pane->selectRows({ownRow});
    EXPECT_TRUE(pane->disableRowEditing());
    EXPECT_FALSE(model->flags(model->index(ownRow, 1)) & Qt::ItemIsEditable);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !pane->disableRowEditing(); }));
    EXPECT_TRUE(model->flags(model->index(ownRow, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(libRow, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(libRow, 7)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->setData(model->index(libRow, 7), QStringLiteral("120"), Qt::EditRole));
    EXPECT_DOUBLE_EQ(fromLibrary->valueForKey(QStringLiteral("bpm")).toDouble(), 120);
    EXPECT_FALSE(model->setData(model->index(libRow, 7), QStringLiteral("fast"), Qt::EditRole));
}

TEST_F(LibraryPane, DeleteInAnOpenTitleEditorEditsTheTextAndAnEmptyNameIsRefused) {
    auto keep = song(QStringLiteral("Keep"), QStringLiteral("Band"));
    auto other = song(QStringLiteral("Other"));
    auto list = playlist(QStringLiteral("Set"), {keep, other});
    pane = makePane();
    select(list);
    auto* table = pane->mediaItemsTableView();
    auto* model = pane->songTableModel();
    const int row = int(pane->mediaItemsArrangedObjects().indexOf(keep));
    pane->selectRows({row});
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !pane->disableRowEditing(); }));
    table->setFocus();
    table->edit(model->index(row, 1));
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->selectedText(), QStringLiteral("Keep"));
    QTest::keyClick(editor, Qt::Key_Delete); // clears the selected text, nothing else
    EXPECT_TRUE(editor->text().isEmpty());
    QTest::keyClick(editor, Qt::Key_Delete); // an empty editor still keeps the key
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(list->mediaItems().size(), 2);
    EXPECT_EQ(PRPAlertView::lastAlert() && PRPAlertView::lastAlert()->isVisible(), false);
    QTest::keyClick(editor, Qt::Key_Return); // commits the empty text: refused
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return editor.isNull(); }));
    EXPECT_EQ(keep->title().toString(), QStringLiteral("Keep"));
    EXPECT_EQ(other->title().toString(), QStringLiteral("Other"));
    // Title, artist and album refuse an empty or blank value; the notes may be emptied.
    for (int column : {1, 3, 4}) {
        EXPECT_FALSE(model->setData(model->index(row, column), QString(), Qt::EditRole)) << column;
        EXPECT_FALSE(model->setData(model->index(row, column), QStringLiteral("  "), Qt::EditRole)) << column;
    }
    EXPECT_EQ(keep->artist().toString(), QStringLiteral("Band"));
    EXPECT_TRUE(model->setData(model->index(row, 1), QStringLiteral(" New name "), Qt::EditRole));
    EXPECT_EQ(keep->title().toString(), QStringLiteral("New name"));
    EXPECT_TRUE(model->setData(model->index(row, 8), QString(), Qt::EditRole));
}

TEST_F(LibraryPane, TypingInTheFilterShowsWhatTheFilterPredicateMatchesInTheSortedOrder) {
    auto cafe = song(QStringLiteral("Café Blue"), QStringLiteral("Duo"));
    auto plain = song(QStringLiteral("cafe"), QStringLiteral("BLUE NOTE"));
    auto noted = song(QStringLiteral("Zither"), QStringLiteral("Trio"));
    noted->setValueForKey(QStringLiteral("play it blúe"), QStringLiteral("notes"));
    auto other = song(QStringLiteral("Another"), QStringLiteral("Band"));
    other->setAlbumTitle(QStringLiteral("Réd"));
    pane = makePane();
    pane->tableViewSortDescriptorsDidChange(1, false); // by title, descending
    const QList<SongPtr> all{cafe, plain, noted, other};
    for (const char* typed : {"blue", "BLU", "café", "CAFE", "red", "é", "zz", "e"}) {
        SCOPED_TRACE(typed);
        const QString text = QString::fromUtf8(typed);
        pane->filterSearchField()->setText(text);
        const auto predicate = controller->predicateForMediaItemLocalDataFilter(text);
        ASSERT_TRUE(predicate);
        QStringList expected;
        for (const auto& s : controller->mediaPlaylistMediaItemsArrangedBy(controller->mediaPlaylistAllTunes(), 1,
                                                                           false, std::nullopt)
                                 .value_or(QList<SongPtr>{}))
            if (all.contains(s) && predicate->evaluate(*s))
                expected.append(s->title().toString());
        EXPECT_EQ(shownTitles(), expected);
    }
    // A title changed since the last keystroke is matched by its new text.
    pane->filterSearchField()->setText(QStringLiteral("zi"));
    EXPECT_EQ(shownTitles(), QStringList{"Zither"});
    other->setTitle(QStringLiteral("Zip"));
    pane->filterSearchField()->setText(QStringLiteral("z"));
    pane->filterSearchField()->setText(QStringLiteral("zi"));
    EXPECT_EQ(shownTitles(), (QStringList{"Zither", "Zip"}));
    pane->filterSearchField()->clear();
    EXPECT_EQ(shownTitles().size(), 4);
}

TEST_F(LibraryPane, FilesDroppedOnThePlaylistTableImportAndLandAtTheDropRow) {
    auto a = song(QStringLiteral("A"));
    auto b = song(QStringLiteral("B"));
    auto list = playlist(QStringLiteral("List"), {a, b});
    pane = makePane();
    select(list);
    const QUrl audio = emptyFile(QStringLiteral("new.mp3"));
    ASSERT_FALSE(audio.isEmpty());
    QMimeData mime;
    mime.setUrls({audio});
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, nullptr, kDragMaskInsideApplication, 1, false), kDragCopy);
    ASSERT_TRUE(pane->tableViewAcceptDrop(&mime, nullptr, kDragMaskInsideApplication, 1, false));
    platform::DispatchQueue::drainMainQueue();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].playlist, list);
    EXPECT_EQ(imports[0].mildType, 6u);
    EXPECT_EQ(imports[0].flags, 8u);
    auto imported = song(QStringLiteral("Imported"));
    imports[0].completion({imported});
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(shownTitles(), QStringList({"A", "Imported", "B"}));
    // A Cancel to the question imports nothing.
    pane->dragAndDropQuestion = [] { return false; };
    pane->tableViewAcceptDrop(&mime, nullptr, kDragMaskInsideApplication, 0, false);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(imports.size(), 1);
    // Into All Tunes: no target, the song only joins the library.
    pane->dragAndDropQuestion = [] { return true; };
    select(controller->mediaPlaylistAllTunes());
    ASSERT_TRUE(pane->tableViewAcceptDrop(&mime, nullptr, kDragMaskInsideApplication, 0, false));
    platform::DispatchQueue::drainMainQueue();
    ASSERT_EQ(imports.size(), 2);
    EXPECT_EQ(imports.last().playlist, nullptr);
    // A folder's songs take no drop.
    auto box = folder(QStringLiteral("Box"));
    pane->reloadPlaylistTree();
    select(box);
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, nullptr, kDragMaskInsideApplication, 0, false), kDragNone);
}

// A file manager's drag (or one from a source too busy to answer) can list the file list's format at a later
// position or at the drop but hand over no data: the files it handed over before stand in, at both.
TEST_F(LibraryPane, ADragThatLaterHandsOverNoFilesKeepsTheFilesItCarried) {
    auto list = playlist(QStringLiteral("List"), {song(QStringLiteral("A"))});
    pane = makePane();
    select(list);
    const QUrl audio = emptyFile(QStringLiteral("carried.mp3"));
    ASSERT_FALSE(audio.isEmpty());
    QMimeData withFiles;
    withFiles.setUrls({audio});
    QMimeData listedOnly;
    listedOnly.setData(QStringLiteral("text/uri-list"), QByteArray());
    QMimeData other;
    other.setText(QStringLiteral("words"));
    auto* table = pane->mediaItemsTableView();
    // Before any files came, a drag without them is refused.
    EXPECT_EQ(pane->validateDropOnView(table, &listedOnly, nullptr, kDragMaskInsideApplication, {}), kDragNone);
    EXPECT_EQ(pane->validateDropOnView(table, &withFiles, nullptr, kDragMaskInsideApplication, {}), kDragCopy);
    EXPECT_EQ(pane->validateDropOnView(table, &listedOnly, nullptr, kDragMaskInsideApplication, {}), kDragCopy);
    EXPECT_EQ(pane->validateDropOnView(table, &other, nullptr, kDragMaskInsideApplication, {}), kDragNone);
    ASSERT_TRUE(pane->acceptDropOnView(table, &listedOnly, nullptr, kDragMaskInsideApplication, {}));
    platform::DispatchQueue::drainMainQueue();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].playlist, list);
    ASSERT_EQ(imports[0].urls.size(), 1);
    EXPECT_EQ(imports[0].urls[0].fileName(), QStringLiteral("carried.mp3"));
    // The drop ends the drag: the next one without files has none to stand in.
    EXPECT_EQ(pane->validateDropOnView(table, &listedOnly, nullptr, kDragMaskInsideApplication, {}), kDragNone);
}

TEST_F(LibraryPane, RowsReorderOnlyInManualOrderWithoutFilterOrCopyKey) {
    auto a = song(QStringLiteral("A"));
    auto b = song(QStringLiteral("B"));
    auto c = song(QStringLiteral("C"));
    auto list = playlist(QStringLiteral("List"), {a, b, c});
    pane = makePane();
    select(list);
    QMimeData mime;
    DraggableMediaItemLocalData::writeItems({DraggableMediaItemLocalData::draggableItemFromMediaItemLocalData(c)},
                                            mime);
    const QObject* table = pane->mediaItemsTableView();
    // Without a drag started here, the same data counts as from outside: no file list, refused.
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, table, kDragMaskInsideApplication, 0, false), kDragNone);
    pane->setDraggedMediaItemIndexes(QList<qsizetype>{2});
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, table, kDragCopy, 0, false), kDragNone);
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, table, kDragMaskInsideApplication, 0, false), kDragMove);
    ASSERT_TRUE(pane->tableViewAcceptDrop(&mime, table, kDragMaskInsideApplication, 0, false));
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(shownTitles(), QStringList({"C", "A", "B"}));
    pane->tableViewSortDescriptorsDidChange(1, true);
    EXPECT_EQ(pane->tableViewValidateDrop(&mime, table, kDragMaskInsideApplication, 0, false), kDragNone);
}

TEST_F(LibraryPane, PlaylistDropsOnTheOutlineMoveIntoFoldersCopyWithTheKeyAndRefuseCycles) {
    auto outer = folder(QStringLiteral("Outer"));
    auto inner = folder(QStringLiteral("Inner"), outer);
    auto rock = playlist(QStringLiteral("Rock"), {song(QStringLiteral("S"))});
    auto jazz = playlist(QStringLiteral("Jazz"), {});
    pane = makePane();
    auto* tree = pane->playlistTreeController().get();
    const QObject* outline = pane->playlistOutlineView();
    QMimeData mime;
    DraggableMediaPlaylist::writeItems({DraggableMediaPlaylist::draggableItemFromMediaPlaylist(rock, *controller)},
                                       mime);
    pane->setDraggedPlaylists(QList<PlaylistPtr>{rock});
    EXPECT_EQ(
        pane->outlineViewValidateDrop(&mime, outline, kDragMaskInsideApplication, tree->nodeForObject(jazz.get()), -1),
        kDragNone);
    EXPECT_EQ(
        pane->outlineViewValidateDrop(&mime, outline, kDragMaskInsideApplication, tree->nodeForObject(outer.get()), 0),
        kDragMove);
    ASSERT_TRUE(
        pane->outlineViewAcceptDrop(&mime, outline, kDragMaskInsideApplication, tree->nodeForObject(outer.get()), 0));
    EXPECT_EQ(namesUnder(outer), QStringList({"Rock", "Inner"}));
    EXPECT_EQ(rock->parent(), outer);
    // With the copy key a copy goes there; a folder may not go into itself or below it.
    ASSERT_TRUE(pane->outlineViewAcceptDrop(&mime, outline, kDragCopy, tree->nodeForObject(inner.get()), -1));
    EXPECT_EQ(namesUnder(inner), QStringList({"Copy of Rock"}));
    pane->setDraggedPlaylists(QList<PlaylistPtr>{outer});
    EXPECT_EQ(
        pane->outlineViewValidateDrop(&mime, outline, kDragMaskInsideApplication, tree->nodeForObject(inner.get()), -1),
        kDragNone);
    EXPECT_EQ(pane->outlineViewValidateDrop(&mime, outline, kDragCopy,
                                            tree->nodeForObject(controller->configData()->playlists().get()), -1),
              kDragNone);
    pane->setDraggedPlaylists(std::nullopt);
    // Songs dragged from the table onto another playlist are appended to it.
    QMimeData songs;
    DraggableMediaItemLocalData::writeItems({}, songs);
    pane->setDraggedMediaItemIndexes(QList<qsizetype>{0});
    const QObject* table = pane->mediaItemsTableView();
    EXPECT_EQ(
        pane->outlineViewValidateDrop(&songs, table, kDragMaskInsideApplication, tree->nodeForObject(jazz.get()), -1),
        kDragCopy);
    ASSERT_TRUE(
        pane->outlineViewAcceptDrop(&songs, table, kDragMaskInsideApplication, tree->nodeForObject(jazz.get()), -1));
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(jazz->mediaItems().size(), 1);
    EXPECT_EQ(pane->outlineViewValidateDrop(&songs, table, kDragMaskInsideApplication,
                                            tree->nodeForObject(controller->mediaPlaylistAllTunesWithMarks().get()),
                                            -1),
              kDragNone);
}

TEST_F(LibraryPane, RestoresTheSelectedPlaylistAndTheExpandedFolders) {
    auto outer = folder(QStringLiteral("Outer"));
    auto inner = folder(QStringLiteral("Inner"), outer);
    auto deep = playlist(QStringLiteral("Deep"), {}, inner);
    pane = makePane();
    pane->setPlaylistExpanded(outer, true);
    pane->setPlaylistExpanded(inner, true);
    pane->setPlaylistExpanded(controller->configData()->tunes(), false);
    select(deep);
    QVariantMap coder;
    pane->encodeRestorableStateWithCoder(coder);
    EXPECT_EQ(coder.value(QStringLiteral("selectedTabIdentifier")).toString(), "kTunesSelectedTabIdentifier");
    closePane();
    pane = MacAudioBaseViewController::make<MacTunesOutlineViewController>();
    pane->restoreStateWithCoder(coder);
    pane->view()->show();
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(pane->selectedPlaylist(), deep);
    EXPECT_TRUE(pane->isPlaylistExpanded(outer));
    EXPECT_TRUE(pane->isPlaylistExpanded(inner));
    EXPECT_FALSE(pane->isPlaylistExpanded(controller->configData()->tunes()));
}

TEST_F(LibraryPane, AListIsSortedOncePerOrderUntilItOrOneOfItsSongsChanges) {
    QList<SongPtr> all = mixSongs();
    const auto mix = playlist(QStringLiteral("Mix"), all);
    const auto allTunes = controller->mediaPlaylistAllTunes();
    // The same arrangement worked out the long way, through a filter that keeps every song.
    const auto everything = platform::Predicate::fromFormat(QStringLiteral("TRUEPREDICATE"));
    const auto arranged = [&](const PlaylistPtr& list, int order, bool ascending,
                              const std::optional<platform::Predicate>& filter) {
        return controller->mediaPlaylistMediaItemsArrangedBy(list, order, ascending, filter).value_or(QList<SongPtr>{});
    };
    const auto check = [&] {
        for (const auto& list : {allTunes, mix})
            for (const int order : {0, 1, 3, 6})
                for (const bool ascending : {true, false}) {
                    SCOPED_TRACE(order * 2 + ascending);
                    const int before = controller->arrangedSongOrdersWorkedOut();
                    const QList<SongPtr> first = arranged(list, order, ascending, std::nullopt);
                    EXPECT_EQ(arranged(list, order, ascending, std::nullopt), first);
                    EXPECT_LE(controller->arrangedSongOrdersWorkedOut() - before, 1) << "the second was kept";
                    EXPECT_EQ(first, arranged(list, order, ascending, everything));
                }
    };
    check();
    const int worked = controller->arrangedSongOrdersWorkedOut();
    check();
    EXPECT_EQ(controller->arrangedSongOrdersWorkedOut(), worked) << "nothing changed: every order was kept";
    const std::vector<MixChange> changes = mixChanges(all, mix);
    for (const MixChange& c : changes) {
        SCOPED_TRACE(c.what);
        const int before = controller->arrangedSongOrdersWorkedOut();
        c.change();
        check();
        EXPECT_GT(controller->arrangedSongOrdersWorkedOut(), before) << "worked out again after the change";
    }
}

TEST_F(LibraryPane, TypingOnLooksAmongWhatTheShorterTextShowedUnlessASongChangedMeanwhile) {
    auto zither = song(QStringLiteral("Zither"), QStringLiteral("Trio"));
    auto other = song(QStringLiteral("Another"), QStringLiteral("Band"));
    auto lazy = song(QStringLiteral("Lazy"), QStringLiteral("Zed"));
    auto quiet = song(QStringLiteral("Quiet"), QStringLiteral("Duo"));
    pane = makePane();
    pane->tableViewSortDescriptorsDidChange(1, true); // by title
    // What the filter predicate matches, in the order the list was arranged in (typing does not sort again).
    const auto expected = [&](const QString& text) { return titlesTheFilterMatches(text); };
    struct Step {
        const char* typed;
        std::function<void()> meanwhile;
    };
    const std::vector<Step> steps{
        {"z", {}},
        {"zi", [&] { other->setTitle(QStringLiteral("Zip")); }}, // matched nothing typed so far
        {"zip", {}},
        {"zi", {}},
        {"zin", [&] { quiet->setValueForKey(QStringLiteral("zinc"), QStringLiteral("notes")); }},
        {"zinc", [&] { lazy->setArtist(QStringLiteral("Zinc Band")); }},
        {"", {}},
        {"a", {}},
        {"an", {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        if (s.meanwhile)
            s.meanwhile();
        pane->filterSearchField()->setText(QString::fromLatin1(s.typed));
        EXPECT_EQ(shownTitles(), expected(QString::fromLatin1(s.typed)));
    }
}

// The copy key leaves only copy of what a drag offers; without it, or for a drag that cannot copy, the mask stays.
TEST(LibraryDragMask, TheCopyKeyNarrowsADragToCopy) {
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct Case {
        Qt::DropActions actions;
        Qt::KeyboardModifiers modifiers;
        uint32_t mask;
    } cases[] = {
        {all, Qt::NoModifier, kDragMaskInsideApplication},         {all, Qt::ControlModifier, kDragCopy},
        {all, Qt::ControlModifier | Qt::ShiftModifier, kDragCopy}, {all, Qt::ShiftModifier, kDragMaskInsideApplication},
        {Qt::MoveAction, Qt::ControlModifier, kDragMove},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragOperationMaskFromActions(c.actions, c.modifiers), c.mask)
            << int(c.actions) << " with " << int(c.modifiers);
}

// The keys of the two lists act on what is selected: Space plays the selected song (not the one playing before),
// Delete deletes the selected playlist, Ctrl+C and Ctrl+V carry songs from one playlist into another (never into
// All Tunes); the table's menu offers Get Info on the right-clicked row.
TEST_F(LibraryPane, TheListsKeysAndMenuActOnTheSelection) {
    auto a = song(QStringLiteral("Alpha"));
    auto b = song(QStringLiteral("Bravo"));
    auto c = song(QStringLiteral("Charlie"));
    auto from = playlist(QStringLiteral("From"), {a, b, c});
    auto into = playlist(QStringLiteral("Into"), {c});
    auto doomed = playlist(QStringLiteral("Doomed"), {a});
    pane = makePane();
    int toggles = 0;
    pane->playPauseCommand = [&toggles] { ++toggles; };
    QApplication::setActiveWindow(pane->view());
    select(from);
    auto* table = pane->mediaItemsTableView();
    table->setFocus();
    ASSERT_TRUE(table->hasFocus());

    pane->selectRows({1});
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.last().index, 1);
    EXPECT_EQ(handed.last().playlist, from);
    EXPECT_EQ(toggles, 1);

    pane->selectRows({0, 1});
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    select(into);
    table->setFocus();
    pane->selectRows({0});
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(shownTitles(), QStringList({"Charlie", "Alpha", "Bravo"}));
    select(controller->mediaPlaylistAllTunes());
    EXPECT_FALSE(pane->pasteMediaItems());
    EXPECT_EQ(controller->mediaPlaylistAllTunes()->mediaItems().size(), 3);

    QList<std::pair<int, int>> infos;
    pane->getInfoHandler = [&infos](const QList<SongPtr>& songs, int index) {
        infos.append({int(songs.size()), index});
    };
    auto* getInfo = pane->view()->findChild<QAction*>(QStringLiteral("mediaItemsGetInfoMenuItem"));
    ASSERT_NE(getInfo, nullptr);
    select(from);
    pane->selectRows({2});
    getInfo->trigger();
    pane->setClickedRow(1);
    getInfo->trigger();
    pane->setClickedRow(-1);
    EXPECT_EQ(infos, (QList<std::pair<int, int>>{{3, 2}, {3, 1}}));

    select(doomed);
    auto* outline = pane->playlistOutlineView();
    outline->setFocus();
    ASSERT_TRUE(outline->hasFocus());
    QTest::keyClick(outline, Qt::Key_Delete);
    ASSERT_TRUE(pressAlertButton(appkit::Alert::kFirstButtonReturn)); // the store's question: Delete
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(namesUnder(controller->configData()->playlists()), QStringList({"From", "Into"}));
    EXPECT_TRUE(a->isDeleted() == false) << "deleting a playlist keeps its songs";
}

// A song counts as played once the player has taken it: before, its "Last Played" cell is empty, not the date it
// was imported.
TEST_F(LibraryPane, LastPlayedStaysEmptyUntilTheSongIsPlayed) {
    auto fresh = song(QStringLiteral("Fresh"));
    EXPECT_TRUE(fresh->valueForKey(QStringLiteral("lastAccessedDate")).toDateTime().isValid());
    EXPECT_EQ(CVNSongTableModel::displayText(*fresh, 5), QString());
    fresh->setValueForKey(0.0, QStringLiteral("lastPlayedPosition")); // as the player does when it loads the song
    EXPECT_FALSE(CVNSongTableModel::displayText(*fresh, 5).isEmpty());
}

// The field taking the keys folds the shown songs' texts a slice per turn of the main loop: the first keystroke
// then folds none, shows what the predicate matches, and a song changed or added while the slices run is found too.
TEST_F(LibraryPane, TheFilterFoldsTheSongsTextsWhileTheFieldHasTheKeysNotAtTheFirstKeystroke) {
    QList<SongPtr> songs;
    for (int i = 0; i < 90; ++i)
        songs.append(
            song(QStringLiteral("Song %1 %2").arg(i).arg(i % 3 ? QStringLiteral("blue") : QStringLiteral("red")),
                 QStringLiteral("Artist %1").arg(i % 7)));
    pane = makePane();
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    pane->tableViewSortDescriptorsDidChange(1, true);
    platform::DispatchQueue::drainMainQueue();
    QLineEdit* field = pane->filterSearchField();
    const auto matching = [&](const QString& text) { return titlesTheFilterMatches(text); };
    struct Case {
        const char* typed;
        std::function<void()> whileFolding; // after the field took the keys, before the slices are done
    };
    const std::vector<Case> cases{
        {"blue", {}},
        {"red", [&] { songs[4]->setTitle(QStringLiteral("Reddish")); }},
        {"zed", [&] { song(QStringLiteral("Zed"), QStringLiteral("New")); }}, // a song added to All Tunes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->clear();
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(field, &out);
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field, &in);
        if (c.whileFolding) {
            c.whileFolding();
            platform::DispatchQueue::drainMainQueue();
        }
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->filterTextsPending() == 0; }));
        const qint64 folded = pane->songTextsFolded();
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(pane->songTextsFolded(), folded);
        EXPECT_EQ(shownTitles(), matching(QString::fromLatin1(c.typed)));
        EXPECT_FALSE(shownTitles().isEmpty());
    }
}

// A click on a column header keeps the order for the next start: written by the preferences' own thread, never
// the main one, and on disk once the quit has written what was pending.
TEST_F(LibraryPane, ASortClickIsOnDiskAfterTheQuitAndWrittenOffTheMainThread) {
    song(QStringLiteral("Alpha"), QStringLiteral("Zed"));
    song(QStringLiteral("Bravo"), QStringLiteral("Abe"));
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    platform::UserDefaults::setWriteObserver([&](const QString&) {
        std::lock_guard lock(mutex);
        writers.push_back(std::this_thread::get_id());
    });
    pane = makePane();
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    for (int section : {3, 3}) // artist, then artist descending
        emit pane->mediaItemsTableView()->horizontalHeader()->sectionClicked(section);
    EXPECT_EQ(shownTitles(), QStringList({"Alpha", "Bravo"}));
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    closePane();
    ASSERT_TRUE(defaults.synchronize()); // what the quit does
    platform::UserDefaults::setWriteObserver(nullptr);
    const QVariantList stored = QSettings(defaults.filePath(), QSettings::IniFormat)
                                    .value(kTunesMediaItemsSortDescriptorsUserDefaultsKey)
                                    .toList();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("artist"));
    EXPECT_EQ(stored.first().toMap().value(QStringLiteral("ascending")).toString(), QStringLiteral("false"));
    ASSERT_FALSE(writers.empty());
    for (const auto& id : writers)
        EXPECT_NE(id, std::this_thread::get_id());
}

// A click on a column of a long list sorts it on the library queue: the click returns with the rows as they were,
// which follow in the new order once it is worked out. A later click drops the order of one still running, and a
// song renamed or added meanwhile is shown where it belongs; so too when the songs' values are read a few at a
// time over several turns of the main loop, the changes coming between two of them.
TEST_F(LibraryPane, ANewColumnOfALongListIsSortedOnTheLibraryQueueAndItsRowsFollow) {
    QList<SongPtr> songs;
    for (int i = 0; i < 40; ++i)
        songs.append(song(QStringLiteral("Title %1").arg((i * 17) % 40, 2, 10, QLatin1Char('0')),
                          QStringLiteral("Artist %1").arg((i * 7) % 11, 2, 10, QLatin1Char('0'))));
    pane = makePane();
    pane->sortElsewhereFrom = 10;
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    platform::DispatchQueue::drainMainQueue();
    // What a sort of the shown songs by the column's keys gives.
    const auto sortedBy = [&](int column, bool ascending) {
        const auto sorts =
            controller->sortDescriptorsForMediaItemLocalDataWithSortOrder(sortOrderForColumn(column), ascending);
        QList<SongPtr> list = controller->mediaPlaylistAllTunes()->mediaItems();
        std::stable_sort(list.begin(), list.end(), [&](const SongPtr& a, const SongPtr& b) {
            for (const auto& sort : *sorts)
                if (const int c = sort.compareObjects(*a, *b))
                    return c < 0;
            return false;
        });
        QStringList titles;
        for (const auto& s : list)
            titles.append(s->title().toString());
        return titles;
    };
    struct Case {
        std::vector<std::pair<int, bool>> clicks; // column, ascending; each click right after the one before
        std::function<void()> meanwhile;          // before the order comes
    };
    const std::vector<Case> cases{
        {{{3, true}}, {}},
        {{{4, false}, {1, false}, {4, true}}, {}},
        {{{2, true}}, [&] { songs[3]->setPlaybackDurationAsInterval(1); }},
        {{{3, false}}, [&] { song(QStringLiteral("Title 99"), QStringLiteral("Artist 99")); }},
        {{{1, true}}, [&] { songs[5]->setTitle(QStringLiteral("Title 00 first")); }},
    };
    for (size_t c = 0; c < 2 * cases.size(); ++c) {
        SCOPED_TRACE(c);
        if (c == cases.size()) {
            controller->arrangedSongValuesReadPerTurn = 7;
            pane->tableViewSortDescriptorsDidChange(0, true); // the orders of the first half are kept
            platform::DispatchQueue::drainMainQueue();
            songs[0]->setTitle(QStringLiteral("Title 00 again")); // and let go
        }
        const Case& now = cases[c % cases.size()];
        const QStringList before = shownTitles();
        for (const auto& [column, ascending] : now.clicks)
            pane->tableViewSortDescriptorsDidChange(column, ascending);
        EXPECT_TRUE(pane->arrangementPending());
        EXPECT_EQ(shownTitles(), before); // the click did not sort
        if (now.meanwhile)
            now.meanwhile();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !pane->arrangementPending(); }));
        platform::DispatchQueue::drainMainQueue();
        const auto [column, ascending] = now.clicks.back();
        EXPECT_EQ(shownTitles(), sortedBy(column, ascending));
        EXPECT_EQ(pane->mediaItemsSortMethod(), sortOrderForColumn(column));
    }
}

// A song switch changes songs' values (the current-song flags, the last-played date), which lets every folded text
// go: while the filter field has the keys they are folded again ahead of the next keystroke.
TEST_F(LibraryPane, ASongSwitchWhileTheFilterFieldHasTheKeysFoldsTheTextsAgainAheadOfTheKeys) {
    QList<SongPtr> songs;
    for (int i = 0; i < 60; ++i)
        songs.append(song(QStringLiteral("Song %1 %2").arg(i).arg(i % 2 ? QStringLiteral("blue") : QStringLiteral("red"))));
    pane = makePane();
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    platform::DispatchQueue::drainMainQueue();
    QLineEdit* field = pane->filterSearchField();
    QApplication::setActiveWindow(field->window());
    field->setFocus(Qt::MouseFocusReason);
    if (!field->hasFocus())
        GTEST_SKIP() << "the platform gives no window the keys";
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->filterTextsPending() == 0; }));
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const auto next = songs[s];
        next->setIsCurrentItem(true);
        next->setLastAccessedDateToNow();
        services->current = next;
        platform::NotificationCenter::defaultCenter().post(
            kAPCCurrentItemLocalDataChangedNotification, {},
            {{platform::kKeyValueChangeNewKey, QVariant::fromValue(platform::ObjectPtr(next))}});
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->filterTextsPending() == 0; }));
        const qint64 folded = pane->songTextsFolded();
        field->setText(s % 2 ? QStringLiteral("red") : QStringLiteral("blue"));
        EXPECT_EQ(pane->songTextsFolded(), folded);
        EXPECT_EQ(shownTitles(), titlesTheFilterMatches(field->text()));
        field->clear();
    }
}

// A click on a column header reorders the same songs: the selected songs stay selected, the current row stays on
// its song, and the song the musician was looking at stays where it stood on screen.
TEST_F(LibraryPane, AReSortKeepsTheSelectionTheCurrentSongAndItsPlaceOnScreen) {
    QList<SongPtr> songs;
    for (int i = 0; i < 150; ++i)
        songs.append(song(QStringLiteral("Title %1").arg((i * 53) % 150, 3, 10, QLatin1Char('0')),
                          QStringLiteral("Artist %1").arg((i * 7) % 13, 2, 10, QLatin1Char('0'))));
    pane = makePane();
    pane->selectMediaPlaylist(controller->mediaPlaylistAllTunes());
    pane->tableViewSortDescriptorsDidChange(1, true);
    platform::DispatchQueue::drainMainQueue();
    auto* table = pane->mediaItemsTableView();
    auto* selection = table->selectionModel();
    const auto* model = pane->songTableModel();
    const auto rowOf = [&](const SongPtr& s) { return int(pane->mediaItemsArrangedObjects().indexOf(s)); };
    const auto selectedSongs = [&] {
        QSet<CVNMediaItemLocalData*> out;
        for (const QModelIndex& index : selection->selectedRows())
            out.insert(pane->mediaItemsArrangedObjects().at(index.row()).get());
        return out;
    };
    struct Case {
        const char* what;
        QList<int> selected; // songs by their number; the last one is the current row, or only current if alone
        bool currentOnly;
        int column;
        bool ascending;
    };
    const std::vector<Case> cases{
        {"two selected, the second current, far down", {70, 140}, false, 1, false},
        {"one selected near the top", {3}, false, 3, true},
        {"current without a selection", {90}, true, 1, true},
        {"selected rows spread over the list", {10, 40, 80, 110}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        selection->clear();
        const SongPtr current = songs[c.selected.last()];
        for (int n : c.selected) {
            const_cast<CVNSongTableModel*>(model)->fetchThrough(rowOf(songs[n]));
            const QModelIndex index = model->index(rowOf(songs[n]), 1);
            if (!c.currentOnly)
                selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        selection->setCurrentIndex(model->index(rowOf(current), 1), QItemSelectionModel::NoUpdate);
        table->scrollTo(table->currentIndex(), QAbstractItemView::PositionAtCenter);
        const int top = table->visualRect(table->currentIndex()).top();
        const auto before = selectedSongs();
        ASSERT_GT(table->verticalScrollBar()->maximum(), 0);

        pane->tableViewSortDescriptorsDidChange(c.column, c.ascending);
        platform::DispatchQueue::drainMainQueue();

        ASSERT_EQ(pane->mediaItemsSortMethod(), sortOrderForColumn(c.column));
        EXPECT_EQ(selectedSongs(), before);
        ASSERT_TRUE(table->currentIndex().isValid());
        EXPECT_EQ(pane->mediaItemsArrangedObjects().at(table->currentIndex().row()), current);
        EXPECT_EQ(table->visualRect(table->currentIndex()).top(), top);
        EXPECT_EQ(model->data(table->currentIndex(), Qt::DisplayRole).toString(), current->title().toString());
    }
}

// Clicking back on columns already used shows their orders from what the pane kept, until the list or one of its
// songs changes: then each click shows the order the changed songs take.
TEST_F(LibraryPane, ClicksBackOnAColumnShowTheOrderOfTheSongsAsTheyAreNow) {
    QList<SongPtr> all = mixSongs();
    const auto mix = playlist(QStringLiteral("Mix"), all);
    pane = makePane();
    select(mix);
    const auto everything = platform::Predicate::fromFormat(QStringLiteral("TRUEPREDICATE"));
    const auto clickEach = [&] {
        for (const auto& [column, ascending] :
             std::vector<std::pair<int, bool>>{{1, true}, {3, false}, {1, false}, {0, true}, {3, false}, {1, true}}) {
            SCOPED_TRACE(column * 2 + ascending);
            pane->tableViewSortDescriptorsDidChange(column, ascending);
            platform::DispatchQueue::drainMainQueue();
            // The order worked out anew, through a filter that keeps every song (which nothing keeps).
            EXPECT_EQ(
                pane->mediaItemsArrangedObjects(),
                controller->mediaPlaylistMediaItemsArrangedBy(mix, sortOrderForColumn(column), ascending, everything)
                    .value_or(QList<SongPtr>{}));
        }
    };
    clickEach();
    clickEach();
    const std::vector<MixChange> changes = mixChanges(all, mix);
    for (const MixChange& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        platform::DispatchQueue::drainMainQueue();
        clickEach();
    }
}
