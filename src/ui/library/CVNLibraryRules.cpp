/*
 * Decides what the library browser allows: what can be done with each playlist type, how columns
 * map to titles, keys and sort orders, what the context menus say and where a drop may land. The
 * functions work on plain values and touch no widget; fileKindForURL also asks the file system.
 * Its file kinds are what the two drop validators weigh against the target. Playlist types are
 * compared as number ranges, so the order of PlaylistType is part of the logic.
 */
#include "ui/library/CVNLibraryRules.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace CVNLibraryRules {

// Looks the text up under one fixed context; with no matching translation Qt returns the text
// itself. Changing the context or a text loses its existing translations.
QString tr(const char* text) {
    return QCoreApplication::translate("MacTunesOutlineViewController", text);
}

// The braces fill PlaylistTypeRules by position, so reordering its fields would change the meaning
// without a compile error. An unknown type keeps the defaults, with everything off.
PlaylistTypeRules rulesForPlaylistType(int type) {
    PlaylistTypeRules r;
    switch (type) {
    case kPlaylist:
        r = {false, true, true, true, true, true};
        break;
    case kFolder:
        // Same as a playlist except for the last value: a folder cannot be duplicated.
        r = {false, true, true, true, true, false};
        break;
    case kGroup:
        r = {true, false, false, false, false, false};
        break;
    case kAllTunes:
    case kAllTunesWithMarks:
    case kITunesSongs:
    case kITunesPlaylists:
    case kITunesArtists:
    case kITunesAlbums:
        r = {false, true, false, false, false, false};
        break;
    default:
        break;
    }
    return r;
}

// Accepts 1 and the range 3 to 7, so 0, 2 and 8 give false.
bool isMildTypeEditable(int mildType) {
    return mildType == 1 || (mildType >= 3 && mildType <= 7);
}

QString columnTitle(int column) {
    // The position is the column number, shared with the tables in columnKey and
    // sortOrderForColumn. A new column needs an entry in all three as well as a higher
    // kColumnCount; a forgotten text would be a null pointer.
    static const char* const titles[kColumnCount] = {"#",           "Title", "Time", "Artist", "Album",
                                                     "Last Played", "Marks", "BPM",  "Notes"};
    return column >= 0 && column < kColumnCount ? tr(titles[column]) : QString();
}

QString columnKey(int column) {
    static const char* const keys[kColumnCount] = {
        "", "title", "playbackDuration", "artist", "albumTitle", "lastAccessedDate", "audioMarkCount", "bpm", "notes"};
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(keys[column]) : QString();
}

// The values all differ, which lets columnForSortOrder find the way back: column 4 has order 7,
// and order 7 leads to column 4. A column out of range gives 0, the same as the number column.
int sortOrderForColumn(int column) {
    static const int orders[kColumnCount] = {0, 1, 9, 6, 7, 4, 5, 3, 8};
    return column >= 0 && column < kColumnCount ? orders[column] : 0;
}

// Searches the other table instead of keeping a second one, so the two directions cannot disagree.
// Order 2 matches no column and gives -1, which must be tested before use as a column.
int columnForSortOrder(int order) {
    for (int c = 0; c < kColumnCount; ++c)
        if (sortOrderForColumn(c) == order)
            return c;
    return -1; // date added and import status have no column
}

// Title, artist and album depend on where the song came from, while BPM and notes are open for any
// song.
bool isColumnEditable(int column, int mildType) {
    switch (column) {
    case 1:
    case 3:
    case 4:
        return isMildTypeEditable(mildType);
    case 7:
    case 8:
        return true;
    default:
        return false;
    }
}

ContextMenuState songContextMenu(bool clickedAlone, const QString& clickedTitle, bool anySelected) {
    ContextMenuState s;
    // Without a lone clicked row the texts speak of the selection, and deleting needs one to
    // exist. Otherwise the clicked row is the subject and anySelected is not consulted.
    if (!clickedAlone) {
        s.deleteEnabled = anySelected;
        s.deleteTitle = tr("Delete Selection");
        s.secondTitle = tr("Remove Selection from Playlist");
        s.thirdTitle = tr("New Playlist with Selection");
        return s;
    }
    s.deleteEnabled = true;
    s.deleteTitle = tr("Delete '%1'").arg(clickedTitle);
    s.secondTitle = tr("Remove '%1' from Playlist").arg(clickedTitle);
    s.thirdTitle = tr("New Playlist with '%1'").arg(clickedTitle);
    return s;
}

ContextMenuState playlistContextMenu(bool clickedAlone, int clickedType, const QString& clickedName,
                                     const QList<int>& selectedTypes) {
    ContextMenuState s;
    s.duplicateEnabled = true;
    s.deleteTitle = tr("Delete Selection");
    s.secondTitle = tr("Delete Selection and Tunes");
    s.thirdTitle = tr("New Folder with Selection");
    if (!clickedAlone) {
        s.deleteEnabled = !selectedTypes.isEmpty();
        // One type from 2 to 8 blocks delete and duplicate for the whole selection and ends the
        // loop; a folder blocks duplicate alone. Types 0 and 1 together can be deleted but not
        // duplicated, 0 and 5 neither.
        for (int type : selectedTypes) {
            if (!s.deleteEnabled)
                break;
            if (type >= kGroup && type <= kITunesAlbums) {
                s.deleteEnabled = false;
                s.duplicateEnabled = false;
            } else if (type == kFolder) {
                s.duplicateEnabled = false;
            }
        }
        return s;
    }
    if (clickedType == kPlaylist) {
        s.deleteEnabled = true;
    } else if (clickedType == kFolder) {
        s.deleteEnabled = true;
        s.duplicateEnabled = false;
    } else {
        s.duplicateEnabled = false;
    }
    // A row that cannot be deleted, such as a group, keeps the general texts set above.
    if (s.deleteEnabled) {
        s.deleteTitle = tr("Delete '%1'").arg(clickedName);
        s.secondTitle = tr("Delete '%1' and Tunes").arg(clickedName);
        s.thirdTitle = tr("New Folder with '%1'").arg(clickedName);
    }
    return s;
}

FileKind fileKindForURL(const QUrl& url, const QStringList& mediaExtensions) {
    if (!url.isLocalFile())
        return FileKind::Other;
    const QFileInfo info(url.toLocalFile());
    // Asked before the extension is read, so a directory named Live.mp3 counts as a Folder.
    if (info.isDir())
        return FileKind::Folder;
    // Only the part after the last dot counts. An extension found in both lists is Media, since
    // that list is tried first.
    const QString extension = info.suffix().toLower();
    if (mediaExtensions.contains(extension, Qt::CaseInsensitive))
        return FileKind::Media;
    static const QStringList textual = {QStringLiteral("txt"),  QStringLiteral("text"), QStringLiteral("vlcfg"),
                                        QStringLiteral("json"), QStringLiteral("lrc"),  QStringLiteral("md")};
    if (textual.contains(extension))
        return FileKind::TextOrSettings;
    return FileKind::Other;
}

uint32_t validateTableDrop(const TableDrop& d) {
    // Of the known types this lets 0 and 3 through, the same two that allowsFileImport names.
    if (d.selectedPlaylistType >= kFolder && d.selectedPlaylistType <= kITunesAlbums &&
        d.selectedPlaylistType != kAllTunes)
        return kDragNone;
    if (d.ontoRow)
        return kDragNone;
    switch (d.source) {
    case DropSource::SongTable:
        // Songs can be reordered only under sort order 0, that of the number column, and with no
        // filter; otherwise a gap between shown rows does not tell a place in the playlist. Moving
        // is the one operation offered, so a mask of 1 is refused.
        return !isCopyOnly(d.mask) && d.sortOrder == 0 && !d.filtered ? kDragMove : kDragNone;
    case DropSource::Outline:
        return d.draggedIncludesSelectedPlaylist ? kDragNone : kDragCopy;
    case DropSource::MusicLibrary:
        return kDragNone; // the music-library views lie in other tabs
    case DropSource::Files:
        if (!d.hasFileList)
            return kDragNone;
        // One unsuitable file refuses the whole drop: nine media files and a folder give
        // kDragNone.
        for (FileKind kind : d.files)
            if (kind != FileKind::Media && kind != FileKind::TextOrSettings)
                return kDragNone;
        return kDragCopy;
    }
    return kDragNone;
}

uint32_t validateOutlineDrop(const OutlineDrop& d) {
    // The range starts at 4, so All Tunes, type 3, can still receive songs and files below.
    if (d.targetType >= kAllTunesWithMarks && d.targetType <= kITunesAlbums)
        return kDragNone;
    // The type cannot show a missing target, since it is 0 then, the same as a playlist.
    if (!d.hasTarget)
        return kDragNone;
    const bool eitherRoot = d.targetIsTunesRoot || d.targetIsMusicRoot;
    switch (d.source) {
    case DropSource::MusicLibrary:
        return d.targetIsLeaf && !eitherRoot && (d.targetType == kPlaylist || d.targetType == kAllTunes) ? kDragCopy
                                                                                                         : kDragNone;
    case DropSource::SongTable:
        return d.targetIsLeaf && !d.targetIsSelectedPlaylist ? kDragCopy : kDragNone;
    case DropSource::Outline:
        // Outline rows go into containers, and neither of these two roots takes them.
        if (d.targetIsLeaf || eitherRoot)
            return kDragNone;
        for (const DraggedNode& node : d.dragged) {
            if (node.isGroup)
                return kDragNone;
            if (node.isLeaf)
                continue;
            // A folder is never copied, and it cannot go into itself or below itself, which would
            // close the tree into a loop. Leaves skip this test: with mask 1 they are copied, with
            // 21 moved.
            if (isCopyOnly(d.mask) || node.targetIsItOrBelow)
                return kDragNone;
        }
        return isCopyOnly(d.mask) ? kDragCopy : kDragMove;
    case DropSource::Files:
        if (!d.hasFileList)
            return kDragNone;
        // Every file has to suit the target: media needs a leaf, a folder needs a folder or group
        // that is neither root, and text or settings files accept whatever target got this far.
        for (FileKind kind : d.files) {
            switch (kind) {
            case FileKind::Media:
                if (!d.targetIsLeaf)
                    return kDragNone;
                break;
            case FileKind::TextOrSettings:
                break;
            case FileKind::Folder:
                if (eitherRoot || (d.targetType != kFolder && d.targetType != kGroup))
                    return kDragNone;
                break;
            case FileKind::Other:
                return kDragNone;
            }
        }
        return kDragCopy;
    }
    return kDragNone;
}

} // namespace CVNLibraryRules
