#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>

// The library browser's rules, apart from the widgets that apply them.
namespace CVNLibraryRules {

// The browser's texts in the user's language.
QString tr(const char* text);

// ----- playlist types
enum PlaylistType : int {
    kPlaylist = 0,
    kFolder = 1,
    kGroup = 2,
    kAllTunes = 3,
    kAllTunesWithMarks = 4,
    kITunesSongs = 5,
    kITunesPlaylists = 6,
    kITunesArtists = 7,
    kITunesAlbums = 8,
};

struct PlaylistTypeRules {
    bool groupRow = false;
    bool selectable = false;
    bool renamable = false;
    bool draggable = false;
    bool deletable = false;
    bool duplicateEnabled = false;
};
PlaylistTypeRules rulesForPlaylistType(int type);
// Songs may be imported into what is selected: a playlist or All Tunes.
inline bool allowsFileImport(int type) {
    return type == kPlaylist || type == kAllTunes;
}

// ----- songs
// Origins whose titles the user may edit: imported file, recording, download, Dropbox, import, clipboard.
bool isMildTypeEditable(int mildType);

// Columns by position: 0 number, 1 title, 2 duration, 3 artist, 4 album, 5 last played, 6 marks, 7 BPM, 8 notes.
constexpr int kColumnCount = 9;
QString columnTitle(int column);
// The song's key a column shows, empty for the number column and any other.
QString columnKey(int column);
// The sort order (the store's mediaItemSortKeys index) of a column.
int sortOrderForColumn(int column);
int columnForSortOrder(int order);
bool isColumnEditable(int column, int mildType);
// Row numbers run up when ascending, down from the count when descending.
inline qsizetype rowNumber(qsizetype row, qsizetype count, bool ascending) {
    return ascending ? row + 1 : count - row;
}

// ----- context menus
struct ContextMenuState {
    bool deleteEnabled = false;
    bool duplicateEnabled = false; // outline only
    QString deleteTitle, secondTitle, thirdTitle;
};
// The song table's menu: "Delete…", "Remove… from Playlist", "New Playlist with…". `clickedTitle` is the title of
// a right-clicked row that is not part of a larger selection; empty otherwise.
ContextMenuState songContextMenu(bool clickedAlone, const QString& clickedTitle, bool anySelected);
// The outline's menu: "Delete…", "Delete… and Tunes", "New Folder with…" and Duplicate. With a clicked node
// alone its type and name decide; otherwise the selected types do.
ContextMenuState playlistContextMenu(bool clickedAlone, int clickedType, const QString& clickedName,
                                     const QList<int>& selectedTypes);

// ----- drag and drop
enum DragOperation : uint32_t { kDragNone = 0, kDragCopy = 1, kDragGeneric = 4, kDragMove = 16, kDragDelete = 32 };
constexpr uint32_t kDragMaskInsideApplication = kDragCopy | kDragGeneric | kDragMove; // 21
constexpr uint32_t kDragMaskOutsideApplication = kDragCopy | kDragDelete;             // 33
inline bool isCopyOnly(uint32_t mask) {
    return mask == kDragCopy;
}

enum class DropSource { Outline, SongTable, MusicLibrary, Files };
enum class FileKind { Media, TextOrSettings, Folder, Other };
// The kind of a dropped file from its location and extension (a supported media extension, text or a settings
// export, a folder).
FileKind fileKindForURL(const QUrl& url, const QStringList& mediaExtensions);

struct TableDrop {
    int selectedPlaylistType = kPlaylist;
    bool ontoRow = false;
    DropSource source = DropSource::Files;
    uint32_t mask = kDragMaskInsideApplication;
    int sortOrder = 0;
    bool filtered = false;
    bool draggedIncludesSelectedPlaylist = false; // outline drags
    bool hasFileList = false;
    QList<FileKind> files;
};
uint32_t validateTableDrop(const TableDrop& drop);

struct DraggedNode {
    bool isGroup = false;
    bool isLeaf = true;
    bool targetIsItOrBelow = false; // the target is this folder or lies below it
};
struct OutlineDrop {
    bool hasTarget = true; // a node (after falling back to the Playlists root)
    bool targetIsTunesRoot = false;
    bool targetIsMusicRoot = false;
    int targetType = kPlaylist; // 0 without a proposed item
    bool targetIsLeaf = true;
    bool targetIsSelectedPlaylist = false;
    DropSource source = DropSource::Files;
    uint32_t mask = kDragMaskInsideApplication;
    QList<DraggedNode> dragged;
    bool hasFileList = false;
    QList<FileKind> files;
};
uint32_t validateOutlineDrop(const OutlineDrop& drop);

} // namespace CVNLibraryRules
