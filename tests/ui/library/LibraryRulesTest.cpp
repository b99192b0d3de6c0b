// The library browser's rules: what each playlist type allows, which cells may be edited, the context-menu
// titles and the drag-and-drop validation matrix.
#include "ui/library/CVNLibraryRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace CVNLibraryRules;

// The braces fill PlaylistTypeRules by position and its members compared here are plain true or
// false, so a change to the member order would shift the expected flags without a compile error. A
// new playlist type needs its own row, because the loop checks just the types listed.
TEST(LibraryRules, PerTypeRuleTable) {
    const struct {
        int type;
        PlaylistTypeRules rules;
    } cases[] = {
        {kPlaylist, {false, true, true, true, true, true}},
        {kFolder, {false, true, true, true, true, false}},
        {kGroup, {true, false, false, false, false, false}},
        {kAllTunes, {false, true, false, false, false, false}},
        {kAllTunesWithMarks, {false, true, false, false, false, false}},
        {kITunesSongs, {false, true, false, false, false, false}},
        {kITunesAlbums, {false, true, false, false, false, false}},
    };
    // The flags are compared one at a time so that a failure names the flag, and the streamed type
    // tells which row it came from.
    for (const auto& c : cases) {
        const auto r = rulesForPlaylistType(c.type);
        EXPECT_EQ(r.groupRow, c.rules.groupRow) << c.type;
        EXPECT_EQ(r.selectable, c.rules.selectable) << c.type;
        EXPECT_EQ(r.renamable, c.rules.renamable) << c.type;
        EXPECT_EQ(r.draggable, c.rules.draggable) << c.type;
        EXPECT_EQ(r.deletable, c.rules.deletable) << c.type;
        EXPECT_EQ(r.duplicateEnabled, c.rules.duplicateEnabled) << c.type;
    }
    // File import does not follow from the flags above: All Tunes can be neither renamed nor
    // deleted yet takes files, while a folder can be both and takes none.
    EXPECT_TRUE(allowsFileImport(kPlaylist));
    EXPECT_TRUE(allowsFileImport(kAllTunes));
    EXPECT_FALSE(allowsFileImport(kFolder));
}

TEST(LibraryRules, EditingFollowsTheSongsOriginAndTheColumn) {
    // The range runs one past both ends of the editable origins, so 0, 2 and 8 pin the gaps around
    // 1 and 3 to 7.
    for (int origin = 0; origin <= 8; ++origin)
        EXPECT_EQ(isMildTypeEditable(origin), origin == 1 || (origin >= 3 && origin <= 7)) << origin;
    // A music-library song: title no, BPM and notes yes; an imported file's title yes.
    EXPECT_FALSE(isColumnEditable(1, 2));
    // The first argument is the column, the second the origin. Origin 2 fails isMildTypeEditable
    // above and still leaves columns 7 and 8 open, so the column has to be weighed together with
    // the origin.
    EXPECT_TRUE(isColumnEditable(7, 2));
    EXPECT_TRUE(isColumnEditable(8, 2));
    EXPECT_TRUE(isColumnEditable(1, 1));
    // Origin 1 opens the title in column 1, yet these columns stay locked: an editable origin
    // alone is not enough.
    for (int column : {0, 2, 5, 6, 9})
        EXPECT_FALSE(isColumnEditable(column, 1)) << column;
    // Numbers count from 1. With false the count runs down from the total, so row 0 of 10 shows 10
    // and row 9 shows 1; with true row 0 shows 1.
    EXPECT_EQ(rowNumber(0, 10, false), 10);
    EXPECT_EQ(rowNumber(9, 10, false), 1);
    EXPECT_EQ(rowNumber(0, 10, true), 1);
    // The two mappings must undo each other for every column. If two columns shared a sort order,
    // one of them would come back as the other and fail here.
    for (int column = 0; column < kColumnCount; ++column)
        EXPECT_EQ(columnForSortOrder(sortOrderForColumn(column)), column);
}

TEST(LibraryRules, ContextMenuTitles) {
    const auto clicked = songContextMenu(true, QStringLiteral("Rock"), false);
    EXPECT_TRUE(clicked.deleteEnabled);
    EXPECT_EQ(clicked.deleteTitle, "Delete 'Rock'");
    EXPECT_EQ(clicked.secondTitle, "Remove 'Rock' from Playlist");
    EXPECT_EQ(clicked.thirdTitle, "New Playlist with 'Rock'");
    // With nothing clicked the title has no name to quote and deletion is off.
    const auto none = songContextMenu(false, {}, false);
    EXPECT_FALSE(none.deleteEnabled);
    EXPECT_EQ(none.deleteTitle, "Delete Selection");

    // A clicked row is judged by its own type and name, and the list of selected types stays
    // empty.
    const auto rock = playlistContextMenu(true, kPlaylist, QStringLiteral("Rock"), {});
    EXPECT_TRUE(rock.deleteEnabled);
    EXPECT_TRUE(rock.duplicateEnabled);
    EXPECT_EQ(rock.deleteTitle, "Delete 'Rock'");
    EXPECT_EQ(rock.secondTitle, "Delete 'Rock' and Tunes");
    EXPECT_EQ(rock.thirdTitle, "New Folder with 'Rock'");
    // All Tunes is clicked and named, but its type forbids deletion, so the title falls back to
    // the one without a name.
    const auto allTunes = playlistContextMenu(true, kAllTunes, QStringLiteral("All Tunes"), {});
    EXPECT_FALSE(allTunes.deleteEnabled);
    EXPECT_FALSE(allTunes.duplicateEnabled);
    EXPECT_EQ(allTunes.deleteTitle, "Delete Selection");
    // Without a clicked row the type is -1 and the name empty, and the selected types decide. A
    // folder and a playlist can both be deleted, so deletion is on, while duplicating is off for
    // this pair.
    const auto mixed = playlistContextMenu(false, -1, {}, {kFolder, kPlaylist});
    EXPECT_TRUE(mixed.deleteEnabled);
    EXPECT_FALSE(mixed.duplicateEnabled);
    // One type that cannot be deleted turns deletion off for the whole selection, even beside a
    // playlist that could go.
    const auto withGroup = playlistContextMenu(false, -1, {}, {kPlaylist, kGroup});
    EXPECT_FALSE(withGroup.deleteEnabled);
}

TEST(LibraryRules, SongTableDropMatrix) {
    // The shown playlist's type stays at the default of TableDrop, and the cases below change it
    // where the target matters.
    const auto files = [](QList<FileKind> kinds) {
        TableDrop d;
        d.source = DropSource::Files;
        d.hasFileList = true;
        d.files = kinds;
        return d;
    };
    // Order 0 is the manual order. The reorder cases start from one accepted drop and change the
    // mask, the order or the filter singly, so a refusal can be laid to that one change.
    const auto rows = [](uint32_t mask, int order, bool filtered) {
        TableDrop d;
        d.source = DropSource::SongTable;
        d.mask = mask;
        d.sortOrder = order;
        d.filtered = filtered;
        return d;
    };
    struct Case {
        const char* what;
        TableDrop drop;
        uint32_t expected;
    };
    // The expected value is the single operation chosen from those the mask offers. A reorder is a
    // move or nothing: sorted or filtered rows do not show the playlist's own order, so there is
    // no place to move to. One unsuitable file refuses the whole drop, as with the audio file
    // beside a folder.
    std::vector<Case> cases = {
        {"reorder in manual order", rows(kDragMaskInsideApplication, 0, false), kDragMove},
        {"reorder with the copy key", rows(kDragCopy, 0, false), kDragNone},
        {"reorder while sorted by title", rows(kDragMaskInsideApplication, 1, false), kDragNone},
        {"reorder while filtered", rows(kDragMaskInsideApplication, 0, true), kDragNone},
        {"audio files", files({FileKind::Media}), kDragCopy},
        {"audio and settings files", files({FileKind::Media, FileKind::TextOrSettings}), kDragCopy},
        {"a folder among them", files({FileKind::Media, FileKind::Folder}), kDragNone},
        {"an unknown file", files({FileKind::Other}), kDragNone},
    };
    TableDrop noList;
    cases.push_back({"no file list", noList, kDragNone});
    // The case list stores a copy of the drop, so the same variable can be altered for the next
    // case without touching the one already added.
    TableDrop outline;
    outline.source = DropSource::Outline;
    cases.push_back({"a playlist from the outline", outline, kDragCopy});
    outline.draggedIncludesSelectedPlaylist = true;
    cases.push_back({"the shown playlist itself", outline, kDragNone});
    TableDrop onto = files({FileKind::Media});
    onto.ontoRow = true;
    cases.push_back({"onto a row", onto, kDragNone});
    for (int type : {kFolder, kGroup, kAllTunesWithMarks, kITunesSongs, kITunesAlbums}) {
        TableDrop wrong = files({FileKind::Media});
        wrong.selectedPlaylistType = type;
        cases.push_back({"into a list that takes no songs", wrong, kDragNone});
    }
    // All Tunes cannot be edited like a playlist but takes files, in line with allowsFileImport
    // above.
    TableDrop all = files({FileKind::Media});
    all.selectedPlaylistType = kAllTunes;
    cases.push_back({"into All Tunes", all, kDragCopy});
    for (const auto& c : cases)
        EXPECT_EQ(validateTableDrop(c.drop), c.expected) << c.what;
}

TEST(LibraryRules, OutlineDropMatrix) {
    // The mask and the dragged nodes stay at their defaults here; cases that depend on them set
    // them afterwards.
    const auto onto = [](int type, bool leaf, DropSource source) {
        OutlineDrop d;
        d.targetType = type;
        d.targetIsLeaf = leaf;
        d.source = source;
        return d;
    };
    struct Case {
        const char* what;
        OutlineDrop drop;
        uint32_t expected;
    };
    // The source decides the operation: songs are copied into a playlist, while a playlist is
    // moved into a folder. A folder takes playlists but no songs, and a playlist takes songs but
    // no playlists.
    std::vector<Case> cases = {
        {"songs onto a playlist", onto(kPlaylist, true, DropSource::SongTable), kDragCopy},
        {"songs onto All Tunes with Marks", onto(kAllTunesWithMarks, true, DropSource::SongTable), kDragNone},
        {"songs onto a group", onto(kGroup, false, DropSource::SongTable), kDragNone},
        {"music-library songs onto a playlist", onto(kPlaylist, true, DropSource::MusicLibrary), kDragCopy},
        {"music-library songs onto a folder", onto(kFolder, false, DropSource::MusicLibrary), kDragNone},
        {"a playlist onto a playlist", onto(kPlaylist, true, DropSource::Outline), kDragNone},
        {"a playlist into a folder", onto(kFolder, false, DropSource::Outline), kDragMove},
        {"audio onto a folder", onto(kFolder, false, DropSource::Files), kDragNone},
        {"a music-library list", onto(kITunesPlaylists, true, DropSource::Files), kDragNone},
    };
    // Songs dragged out of the shown list would land in the very list they came from, so this
    // otherwise accepted drop is refused.
    OutlineDrop self = onto(kPlaylist, true, DropSource::SongTable);
    self.targetIsSelectedPlaylist = true;
    cases.push_back({"songs onto the shown playlist", self, kDragNone});
    // The copy mask turns the move into a copy, but just for a playlist. Going by the cases here,
    // the three DraggedNode flags mark a group, a playlist and a target inside the dragged node.
    OutlineDrop copy = onto(kFolder, false, DropSource::Outline);
    copy.mask = kDragCopy;
    copy.dragged = {DraggedNode{false, true, false}};
    cases.push_back({"a playlist copied into a folder", copy, kDragCopy});
    copy.dragged = {DraggedNode{false, false, false}};
    cases.push_back({"a folder with the copy key", copy, kDragNone});
    // A folder moved into itself or below would hang from its own branch and be cut off from the
    // tree.
    OutlineDrop intoItself = onto(kFolder, false, DropSource::Outline);
    intoItself.dragged = {DraggedNode{false, false, true}};
    cases.push_back({"a folder into itself or below", intoItself, kDragNone});
    OutlineDrop group = onto(kFolder, false, DropSource::Outline);
    group.dragged = {DraggedNode{true, false, false}};
    cases.push_back({"a group", group, kDragNone});
    // The Tunes root and the Playlists root are both of type kGroup, so a separate flag has to
    // tell them apart.
    OutlineDrop tunesRoot = onto(kGroup, false, DropSource::Outline);
    tunesRoot.targetIsTunesRoot = true;
    cases.push_back({"a playlist into the Tunes root", tunesRoot, kDragNone});
    const auto dropped = [&](int type, bool leaf, QList<FileKind> kinds, bool tunes = false) {
        OutlineDrop d = onto(type, leaf, DropSource::Files);
        d.hasFileList = true;
        d.files = kinds;
        d.targetIsTunesRoot = tunes;
        return d;
    };
    // The target matters as much as the kind of file: the same folder is taken by the Playlists
    // root and refused by a playlist and by the Tunes root.
    cases.push_back({"audio onto a playlist", dropped(kPlaylist, true, {FileKind::Media}), kDragCopy});
    cases.push_back({"a Finder folder onto the Playlists root", dropped(kGroup, false, {FileKind::Folder}), kDragCopy});
    cases.push_back({"a Finder folder onto a playlist", dropped(kPlaylist, true, {FileKind::Folder}), kDragNone});
    cases.push_back(
        {"a Finder folder onto the Tunes root", dropped(kGroup, false, {FileKind::Folder}, true), kDragNone});
    cases.push_back({"a settings file onto a folder", dropped(kFolder, false, {FileKind::TextOrSettings}), kDragCopy});
    // An empty list still counts as a list, and it holds no file that could be refused, so the
    // drop is accepted.
    cases.push_back({"an empty file list", dropped(kFolder, false, {}), kDragCopy});
    // The settings file that a folder takes is refused once there is no target to put it in.
    OutlineDrop nowhere = dropped(0, false, {FileKind::TextOrSettings});
    nowhere.hasTarget = false;
    cases.push_back({"no Playlists root to fall back on", nowhere, kDragNone});
    for (const auto& c : cases)
        EXPECT_EQ(validateOutlineDrop(c.drop), c.expected) << c.what;
}

TEST(LibraryRules, DroppedFilesAreSortedIntoKinds) {
    QTemporaryDir dir;
    // Opening for writing creates an empty file. The QFile closes when the lambda returns, so the
    // path is looked at with the file in place and no longer open.
    const auto make = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(f.fileName());
    };
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QStringList media = {QStringLiteral("mp3"), QStringLiteral("m4a")};
    // The list holds "mp3" in lower case, so the extension has to be compared without regard to
    // case.
    EXPECT_EQ(fileKindForURL(make(QStringLiteral("a.MP3")), media), FileKind::Media);
    EXPECT_EQ(fileKindForURL(make(QStringLiteral("a.vlcfg")), media), FileKind::TextOrSettings);
    EXPECT_EQ(fileKindForURL(make(QStringLiteral("a.txt")), media), FileKind::TextOrSettings);
    EXPECT_EQ(fileKindForURL(make(QStringLiteral("a.exe")), media), FileKind::Other);
    EXPECT_EQ(fileKindForURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder"))), media), FileKind::Folder);
    // A media extension is not enough: an address that is not a local file counts as Other.
    EXPECT_EQ(fileKindForURL(QUrl(QStringLiteral("https://example.org/a.mp3")), media), FileKind::Other);
}
