/*
 * Carries drags out of the song table and the playlist outline, and takes drops into both from
 * those views, the music-library tabs or files. Starting a drag records its rows or playlists in
 * members that stay set until the drag returns, and the drop side reads them to learn what is
 * moving. A drop position becomes a row, or a tree node with a child index, and a struct filled
 * from it goes to the library rules. Accepting validates again before changing anything. Internal
 * drops then go to the store or the tree controller, while file drops become imports that may ask
 * the user first.
 */
#include "ui/library/MacTunesOutlineViewController.h"

#include "app/AppController.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Alert.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "ui/library/CVNPasteboardItems.h"
#include "ui/library/CVNSortIndexControllers.h"
#include "ui/library/ITunesViewControllers.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QCheckBox>
#include <QDrag>
#include <QEventLoop>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>

using namespace CVNLibraryRules;
using platform::ObjectPtr;

namespace {

// Null comes back both for a missing node and for a node whose represented object is not a
// playlist, so callers need just one check.
std::shared_ptr<CVNMediaPlaylist> playlistOfNode(const CVNTreeNode* node) {
    return node ? std::dynamic_pointer_cast<CVNMediaPlaylist>(node->representedObject()) : nullptr;
}

// Gives -1 when there is no playlist, which callers test as "nothing here". The block writes a
// local by reference, so the value is right only because the call waits for the block to finish.
int typeOf(const std::shared_ptr<CVNMediaPlaylist>& playlist) {
    int type = -1;
    if (playlist)
        cvnPerformBlockAndWait(playlist, [&] { type = playlist->playlistTypeAsEnum(); });
    return type;
}

// Either format is enough. The source checks below combine this with the source object, so a
// widget match alone does not make a drag internal.
bool offersInternalType(const QMimeData* mime) {
    return mime && (mime->hasFormat(kCVNPasteboardTypePersistentID) || mime->hasFormat(kCVNPasteboardTypePlaylist));
}

constexpr quint32 kMildTypeImport = 6;
// The import flags are separate bits. A folder import passes 2 or 4 according to the user's
// answer, a plain outline import passes 0, and a song table drop passes 8.
constexpr quint64 kImportFlagRecursive = 2;
constexpr quint64 kImportFlagFolderOnly = 4;
// Used by song table drops, whose completion inserts the imported songs at the drop row itself.
constexpr quint64 kImportFlagDoNotAddToTarget = 8;

} // namespace

// ----- starting drags

void MacTunesOutlineViewController::startDragFromView(QAbstractItemView* view, Qt::DropActions) {
    // An empty value differs from both true and false, so the first position checked during this
    // drag is logged whatever its outcome.
    m_lastDropAccepted.reset();
    // The data belongs to this method until setMimeData hands it to the drag, so each early return
    // before that has to delete it.
    auto* mime = new QMimeData;
    QImage image;
    if (view == m_table) {
        QList<qsizetype> rows;
        QList<DraggableMediaItemLocalData> items;
        // The selection comes from the view and the songs from m_arranged, so a row beyond the end
        // of the list is left out instead of being indexed. Rows and items are appended together
        // and stay parallel.
        for (int row : selectedRows())
            if (row < m_arranged.size()) {
                rows.append(row);
                items.append(DraggableMediaItemLocalData::draggableItemFromMediaItemLocalData(m_arranged[row]));
            }
        if (rows.isEmpty()) {
            delete mime;
            return;
        }
        DraggableMediaItemLocalData::writeItems(items, *mime);
        QStringList texts;
        // Text is gathered only for the lines the image can show, which spares reading the titles
        // of a very large selection.
        for (qsizetype row : rows) {
            if (texts.size() >= CVNImageAndTextCell::kMaxDraggedLines)
                break;
            const SongPtr& song = m_arranged[row];
            cvnPerformBlockAndWait(song, [&] {
                texts.append(
                    QStringLiteral("%1 - %2 - %3")
                        .arg(song->title().toString(), song->artist().toString(), song->albumTitle().toString()));
            });
        }
        texts.resize(rows.size()); // the rows past the shown ones are only counted
        image = CVNImageAndTextCell::draggingImageForTexts(texts, m_table->font(), 22);
        m_draggedRows = rows;
    } else if (view == m_outline) {
        auto store = cvnMediaController();
        QList<PlaylistPtr> playlists;
        QList<DraggableMediaPlaylist> items;
        for (CVNTreeNode* node : m_treeController->selectedNodes()) {
            const PlaylistPtr playlist = playlistOfNode(node);
            if (!store || !rulesForPlaylistType(typeOf(playlist)).draggable)
                continue; // groups and fixed lists stay where they are
            playlists.append(playlist);
            items.append(DraggableMediaPlaylist::draggableItemFromMediaPlaylist(playlist, *store));
        }
        if (playlists.isEmpty()) {
            delete mime;
            return;
        }
        DraggableMediaPlaylist::writeItems(items, *mime);
        CVNImageAndTextCell cell;
        // The image stands for the first playlist alone, however many are dragged. Its title is
        // the part of the path after the last slash, so "Rock/Live" shows "Live" and a path
        // without a slash shows whole.
        cell.image = CVNImageForCVNMediaPlaylist::transformedValue(playlists.first());
        cell.title = items.first().path.section(QLatin1Char('/'), -1);
        image = cell.draggingImage(m_outline->font(), 22);
        m_draggedPlaylists = playlists;
    } else {
        delete mime;
        return;
    }
    // The drag object is not deleted here because Qt disposes of it once the drag is over.
    auto* drag = new QDrag(view);
    drag->setMimeData(mime);
    if (!image.isNull())
        drag->setPixmap(QPixmap::fromImage(image));
    CVNLog(QStringLiteral("Library drag from %1 begins").arg(view->objectName()));
    // Inside the application copy, generic and move; a drop on the desktop's trash deletes nothing here.
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
    CVNLog(QStringLiteral("Library drag from %1 ends (action %2)").arg(view->objectName()).arg(int(done)));
    // exec returns only after the drop has been delivered, so the drop methods find these members
    // still set. Clearing them earlier would make an internal drop look like a file drop; leaving
    // them set would let a later drag be matched against old rows.
    m_draggedRows.reset();
    m_draggedPlaylists.reset();
}

// ----- telling the source

CVNLibraryRules::DropSource MacTunesOutlineViewController::internalDraggingSource(const QObject* source,
                                                                                  const QMimeData* mime) const {
    // Three things must agree: the source widget, the record made when the drag started, and an
    // internal format in the data. Whatever matches neither view nor a music-library tab counts as
    // files, including a drag from another application, for which Qt reports no source.
    if (source && source == m_outline && m_draggedPlaylists && offersInternalType(mime))
        return DropSource::Outline;
    if (source && source == m_table && m_draggedRows && offersInternalType(mime))
        return DropSource::SongTable;
    return iTunesDraggingSource(source, mime) ? DropSource::MusicLibrary : DropSource::Files;
}

const QObject* MacTunesOutlineViewController::iTunesDraggingSource(const QObject* source, const QMimeData* mime) const {
    if (!source || !offersInternalType(mime))
        return nullptr;
    // Only tabs that have already been made are searched, as a tab not yet made cannot have
    // started a drag.
    for (const auto& tab : musicLibraryViewControllersMade())
        if (tab->itemsTableView() && source == tab->itemsTableView())
            return source;
    return nullptr; // another application's
}

QList<QUrl> MacTunesOutlineViewController::droppedURLs(const QMimeData* mime) const {
    QList<QUrl> urls;
    if (!mime || !mime->hasUrls())
        return urls;
    for (const QUrl& url : mime->urls()) {
        // Web addresses and other non-local URLs are dropped from the list, so a drag holding
        // nothing else counts as having no files.
        if (!url.isLocalFile())
            continue;
        // canonicalFilePath resolves symbolic links and gives an empty string for a file that does
        // not exist; in that case the URL is kept as it came.
        const QString resolved = QFileInfo(url.toLocalFile()).canonicalFilePath();
        urls.append(resolved.isEmpty() ? url : QUrl::fromLocalFile(resolved));
    }
    return urls;
}

QList<FileKind> MacTunesOutlineViewController::fileKinds(const QList<QUrl>& urls) const {
    const QStringList extensions = CVNMediaController::extensionsForSupportedMediaFileTypes();
    // The result has one entry per URL in the same order, including for files of unsupported
    // kinds.
    QList<FileKind> kinds;
    for (const QUrl& url : urls)
        kinds.append(fileKindForURL(url, extensions));
    return kinds;
}

// ----- drop positions

void MacTunesOutlineViewController::tableDropRow(const QPoint& position, int* row, bool* onto) const {
    *onto = false; // the table takes drops between rows only, at the nearer gap
    const QModelIndex index = m_table->indexAt(position);
    // Outside the rows, a position above the viewport means the first gap and any other means the
    // gap after the last song.
    if (!index.isValid()) {
        *row = position.y() < 0 ? 0 : int(m_arranged.size());
        return;
    }
    // The upper half of a row means the gap before it and the lower half the gap after. For row 2
    // at top 40 and 20 high the centre is 49, so y 48 gives row 2 and y 49 gives row 3.
    const QRect rect = m_table->visualRect(index);
    *row = position.y() < rect.center().y() ? index.row() : index.row() + 1;
}

void MacTunesOutlineViewController::outlineDropTarget(const QPoint& position, CVNTreeNode** item,
                                                      int* childIndex) const {
    *item = nullptr;
    *childIndex = -1;
    // Over empty space the outputs keep their defaults, no item and index -1, which the outline
    // methods take as a drop on the top-level playlists node.
    const QModelIndex index = m_outline->indexAt(position);
    if (!index.isValid())
        return;
    CVNTreeNode* node = m_outlineModel->nodeForIndex(index);
    const QRect rect = m_outline->visualRect(index);
    // The top and bottom quarters mean "between rows" and the middle means "on this row". A row 22
    // high at top 100 has a quarter of 5, so y up to 104 is before it and, for a leaf, y from 117
    // is after it. A node with children has no lower zone: a drop there goes into it. The minimum
    // of 2 keeps the edges reachable on very low rows.
    const int quarter = std::max(2, rect.height() / 4);
    // A parent that has no parent of its own is the hidden root and is reported as null, so
    // top-level gaps and empty space share the same null item.
    CVNTreeNode* parent = node->parentNode() && node->parentNode()->parentNode() ? node->parentNode() : nullptr;
    if (position.y() < rect.top() + quarter) {
        *item = parent;
        *childIndex = node->indexInParent();
    } else if (position.y() > rect.bottom() - quarter && node->isLeaf()) {
        *item = parent;
        *childIndex = node->indexInParent() + 1;
    } else {
        *item = node;
    }
}

// Some file managers' drags list the file list's format but hand over no data at a later position or at the drop
// itself (a source too busy to answer in time does the same): the files the drag handed over before stand in.
const QMimeData* MacTunesOutlineViewController::withDraggedFiles(const QMimeData* mime, QMimeData& carried) {
    if (!mime)
        return mime;
    if (const QList<QUrl> urls = droppedURLs(mime); !urls.isEmpty()) {
        m_draggedURLs = urls;
        return mime;
    }
    if (!mime->hasFormat(QStringLiteral("text/uri-list")) || m_draggedURLs.isEmpty())
        return mime;
    CVNLog(QStringLiteral("Library drop uses the %1 files the drag carried").arg(m_draggedURLs.size()));
    // The returned pointer may refer to the caller's object, so that object has to outlive every
    // use of the result. Both callers keep it as a local for the whole call.
    carried.setUrls(m_draggedURLs);
    return &carried;
}

uint32_t MacTunesOutlineViewController::validateDropOnView(QAbstractItemView* view, const QMimeData* mime,
                                                           const QObject* source, uint32_t mask,
                                                           const QPoint& position) {
    QMimeData carried;
    mime = withDraggedFiles(mime, carried);
    uint32_t operation = kDragNone;
    if (view == m_table) {
        int row = 0;
        bool onto = false;
        tableDropRow(position, &row, &onto);
        operation = tableViewValidateDrop(mime, source, mask, row, onto);
    } else {
        CVNTreeNode* item = nullptr;
        int childIndex = -1;
        outlineDropTarget(position, &item, &childIndex);
        operation = outlineViewValidateDrop(mime, source, mask, item, childIndex);
    }
    const bool accepted = operation != kDragNone;
    // Positions arrive many times during one drag, so a line is logged only when the outcome
    // changes between accepted and refused.
    if (m_lastDropAccepted != accepted) {
        m_lastDropAccepted = accepted;
        CVNLog(QStringLiteral("Library drop position %1 on %2 at %3,%4 (offered %5)")
                   .arg(accepted ? QStringLiteral("accepted") : QStringLiteral("refused"), view->objectName())
                   .arg(position.x())
                   .arg(position.y())
                   .arg(mask));
    }
    return operation;
}

bool MacTunesOutlineViewController::acceptDropOnView(QAbstractItemView* view, const QMimeData* mime,
                                                     const QObject* source, uint32_t mask, const QPoint& position) {
    QMimeData carried;
    mime = withDraggedFiles(mime, carried);
    // Cleared only after withDraggedFiles has copied the list into the local data; clearing first
    // would leave a drop without data of its own with no files.
    m_draggedURLs.clear();
    m_lastDropAccepted.reset(); // the next drag reports its first position afresh
    if (view == m_table) {
        int row = 0;
        bool onto = false;
        tableDropRow(position, &row, &onto);
        return tableViewAcceptDrop(mime, source, mask, row, onto);
    }
    CVNTreeNode* item = nullptr;
    int childIndex = -1;
    outlineDropTarget(position, &item, &childIndex);
    return outlineViewAcceptDrop(mime, source, mask, item, childIndex);
}

// ----- the song table

uint32_t MacTunesOutlineViewController::tableViewValidateDrop(const QMimeData* mime, const QObject* source,
                                                              uint32_t mask, int row, bool ontoRow) {
    TableDrop drop;
    drop.selectedPlaylistType = typeOf(m_selectedPlaylist);
    if (drop.selectedPlaylistType < 0)
        return kDragNone; // nothing is shown to drop into
    drop.ontoRow = ontoRow;
    drop.source = internalDraggingSource(source, mime);
    drop.mask = mask;
    drop.sortOrder = m_sortMethod;
    drop.filtered = m_filter.has_value();
    // Lets the rules know when the playlist on show is itself among those dragged from the
    // outline. Without an outline drag this is false.
    drop.draggedIncludesSelectedPlaylist = m_draggedPlaylists && m_draggedPlaylists->contains(m_selectedPlaylist);
    const QList<QUrl> urls = droppedURLs(mime);
    drop.hasFileList = !urls.isEmpty();
    drop.files = fileKinds(urls);
    return validateTableDrop(drop);
}

bool MacTunesOutlineViewController::tableViewAcceptDrop(const QMimeData* mime, const QObject* source, uint32_t mask,
                                                        int row, bool ontoRow) {
    CVNLog(QStringLiteral("tableView:acceptDrop:(operationMask: %1) proposedRow:%2 proposedOperation:%3")
               .arg(mask)
               .arg(row)
               .arg(ontoRow ? 0 : 1));
    auto store = cvnMediaController();
    // The drop is validated anew because the selection, sorting or filter may have changed since
    // the last position was checked.
    if (ontoRow || !store || tableViewValidateDrop(mime, source, mask, row, ontoRow) == kDragNone) {
        CVNLog(QStringLiteral("Library drop on the song table refused (%1 files, formats %2)")
                   .arg(droppedURLs(mime).size())
                   .arg(mime ? mime->formats().join(QLatin1Char(',')) : QString()));
        return false;
    }
    switch (internalDraggingSource(source, mime)) {
    case DropSource::SongTable:
        // Dragging within the table rearranges the playlist, which needs sort method 0; under
        // another order a row index says nothing about the stored position. A copy-only drag is
        // refused too.
        if (isCopyOnly(mask) || m_sortMethod != 0 || !m_draggedRows)
            return false;
        store->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(
            m_selectedPlaylist, m_arranged, *m_draggedRows, row, m_sortMethod, m_sortAscending, m_filter);
        return true;
    case DropSource::Outline: {
        const QList<PlaylistPtr> dragged = m_draggedPlaylists.value_or(QList<PlaylistPtr>{});
        // The lists are walked from last to first because each is inserted at the same row. With A
        // and B dropped at row 3, B goes in first and A then goes in ahead of it, which keeps the
        // dragged order.
        for (auto it = dragged.rbegin(); it != dragged.rend(); ++it) {
            if (*it == m_selectedPlaylist)
                continue;
            // The songs are read with sort method 0 and no filter, so the whole playlist is
            // inserted whatever the table currently shows.
            const SongList songs =
                store->mediaPlaylistMediaItemsArrangedBy(*it, 0, m_sortAscending, std::nullopt).value_or(SongList{});
            store->mediaPlaylistWithArrangedMediaItemsInsertMediaItems(m_selectedPlaylist, m_arranged, songs, row,
                                                                       m_sortMethod, m_sortAscending, m_filter);
        }
        return true;
    }
    case DropSource::MusicLibrary:
        return false;
    case DropSource::Files:
        break;
    }
    const QList<QUrl> urls = droppedURLs(mime);
    CVNLog(QStringLiteral("Library drop on the song table carries %1 files").arg(urls.size()));
    if (urls.isEmpty())
        return false;
    const QList<FileKind> kinds = fileKinds(urls);
    // For a child of the tunes root the target is null: the files are imported, but the completion
    // then has no playlist to insert them into.
    const PlaylistPtr target = isChildOfTunesRoot(m_selectedPlaylist) ? nullptr : m_selectedPlaylist;
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    // The question and the import outlast this call, so the closures hold the controller weakly
    // and do nothing if it has gone. The true returned below means the drop was taken, not that
    // anything has been imported.
    askThenImport(kinds.contains(FileKind::Media), [weak, urls, target, row] {
        if (auto me = weak.lock())
            me->importURLs(urls, target, kImportFlagDoNotAddToTarget, [weak, target, row](const SongList& songs) {
                auto me = weak.lock();
                auto store = me ? me->cvnMediaController() : nullptr;
                if (!store || !target || songs.isEmpty())
                    return;
                // At the drop row, in the order and filter the table has now.
                store->mediaPlaylistWithArrangedMediaItemsInsertMediaItems(
                    target, me->m_arranged, songs, row, me->m_sortMethod, me->m_sortAscending, me->m_filter);
            });
    });
    return true;
}

// ----- the outline

uint32_t MacTunesOutlineViewController::outlineViewValidateDrop(const QMimeData* mime, const QObject* source,
                                                                uint32_t mask, CVNTreeNode* item, int) {
    OutlineDrop drop;
    const PlaylistPtr proposed = playlistOfNode(item);
    drop.targetIsTunesRoot = isRoot(proposed, QStringLiteral("configDataTunes"));
    drop.targetIsMusicRoot = isRoot(proposed, QStringLiteral("configDataITunesLists"));
    // With no proposed playlist the type is 0, not the -1 that typeOf gives for null.
    drop.targetType = proposed ? typeOf(proposed) : 0;
    CVNTreeNode* target = item;
    // A null item stands for the top level, so the node of the configuration's playlists object
    // serves as the target. The accept method resolves it the same way, and the two must stay in
    // step.
    if (!target)
        if (auto config = cd())
            target = m_treeController->nodeForObject(config->playlists().get());
    drop.hasTarget = target != nullptr;
    drop.targetIsLeaf = target && target->isLeaf();
    drop.targetIsSelectedPlaylist = target && playlistOfNode(target) == m_selectedPlaylist;
    drop.source = internalDraggingSource(source, mime);
    drop.mask = mask;
    // Each dragged node is described by whether it is a group, whether it is a leaf, and whether
    // the target is that node or lies inside it. The last lets the rules see a folder being
    // dropped into itself.
    if (drop.source == DropSource::Outline && target)
        for (const PlaylistPtr& playlist : m_draggedPlaylists.value_or(QList<PlaylistPtr>{})) {
            CVNTreeNode* node = m_treeController->nodeForObject(playlist.get());
            if (!node)
                continue;
            drop.dragged.append(DraggedNode{typeOf(playlist) == kGroup, node->isLeaf(),
                                            target == node || target->isDescendantOfNode(node)});
        }
    const QList<QUrl> urls = droppedURLs(mime);
    drop.hasFileList = !urls.isEmpty();
    drop.files = fileKinds(urls);
    return validateOutlineDrop(drop);
}

bool MacTunesOutlineViewController::outlineViewAcceptDrop(const QMimeData* mime, const QObject* source, uint32_t mask,
                                                          CVNTreeNode* item, int childIndex) {
    auto store = cvnMediaController();
    if (!store || outlineViewValidateDrop(mime, source, mask, item, childIndex) == kDragNone)
        return false;
    CVNTreeNode* targetNode = item;
    if (!targetNode)
        if (auto config = cd())
            targetNode = m_treeController->nodeForObject(config->playlists().get());
    const PlaylistPtr target = playlistOfNode(targetNode);
    const bool targetInTunes = isChildOfTunesRoot(target);
    switch (internalDraggingSource(source, mime)) {
    case DropSource::MusicLibrary: {
        // Reading the data through the pointer is in order here, since this source is reported
        // only when the data exists and offers an internal format.
        const SongList songs = songsFromPasteboard(*mime);
        if (songs.isEmpty())
            return false;
        store->mediaPlaylistAddMediaItems(target, songs);
        CVNLog(QStringLiteral("Library drop adds %1 music-library songs to \"%2\"")
                   .arg(songs.size())
                   .arg(target ? target->name() : QString()));
        return true;
    }
    case DropSource::Outline: {
        if (!(mask & (kDragCopy | kDragMove)))
            return false;
        // Move wins when the mask allows both, so playlists are duplicated only when copy is
        // offered without move.
        const bool copy = !(mask & kDragMove);
        const QList<PlaylistPtr> dragged = m_draggedPlaylists.value_or(QList<PlaylistPtr>{});
        // A negative index means the drop was on the item itself, so the playlists go after its
        // existing children, or to the front when there is no item.
        if (childIndex < 0)
            childIndex = item ? int(item->childNodes().size()) : 0;
        QList<int> path;
        if (item) {
            // The path lists the child index at each level. Dropping on a folder at path 1 that
            // has three children gives 1, 3, and the next playlist then goes to 1, 4.
            path = item->indexPath() + QList<int>{childIndex};
        } else if (!dragged.isEmpty()) {
            CVNTreeNode* first = m_treeController->nodeForObject(dragged.first().get());
            path = (first && first->parentNode() ? first->parentNode()->indexPath() : QList<int>{}) +
                   QList<int>{childIndex};
        }
        for (const PlaylistPtr& playlist : dragged) {
            const int type = typeOf(playlist);
            // Groups are skipped for copies and moves alike, folders only for copies.
            if (type == kGroup)
                continue;
            if (copy) {
                if (type == kFolder)
                    continue;
                PlaylistPtr duplicate = store->mediaPlaylistCreateDuplicate(playlist, target);
                // The path advances only when a duplicate was made and placed, so a failed one
                // leaves no gap and the next takes its position.
                if (CVNTreeNode* placed = duplicate ? movePlaylist(duplicate, path) : nullptr) {
                    path = placed->indexPath();
                    path.last() += 1;
                }
                continue;
            }
            CVNTreeNode* node = m_treeController->nodeForObject(playlist.get());
            m_treeController->moveNode(node, path);
            // The path is read back from the node, not simply counted up, because moving a node
            // within one parent shifts its siblings. It advances only if the node really ended up
            // under the target.
            if (node && node->parentNode() == targetNode) {
                path = node->indexPath();
                path.last() += 1;
            }
        }
        // The folder opens on what went into it.
        if (target && targetNode && !targetNode->isLeaf())
            setPlaylistExpanded(target, true);
        // Saving once after the loop covers all the playlists moved or copied by this drop.
        store->saveContextAsync();
        CVNLog(QStringLiteral("Library drop %1 %2 playlists")
                   .arg(copy ? QStringLiteral("copies") : QStringLiteral("moves"))
                   .arg(dragged.size()));
        return true;
    }
    case DropSource::SongTable: {
        // Songs can be added only to a leaf, and not to the playlist they are being dragged from.
        if (!targetNode || !targetNode->isLeaf() || target == m_selectedPlaylist)
            return false;
        SongList songs;
        // The recorded rows index the table's current list, so they are checked against its size
        // again in case it shrank during the drag.
        for (qsizetype row : m_draggedRows.value_or(QList<qsizetype>{}))
            if (row < m_arranged.size())
                songs.append(m_arranged[row]);
        store->mediaPlaylistAddMediaItems(target, songs);
        return true;
    }
    case DropSource::Files:
        break;
    }
    const QList<QUrl> urls = droppedURLs(mime);
    if (urls.isEmpty())
        return false;
    const QList<FileKind> kinds = fileKinds(urls);
    const bool folders = kinds.contains(FileKind::Folder);
    // Groups and children of the tunes root hold no songs from this import, so it runs with no
    // target playlist.
    const PlaylistPtr importTarget = (typeOf(target) == kGroup || targetInTunes) ? nullptr : target;
    // The subfolder question appears only when a folder was dropped and the importer allows
    // recursion for this target; otherwise the import starts with flags 0.
    const bool askForFolders = folders && CVNFileImport::importMayRecurseForImportIntoPlaylist(importTarget);
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    // Folders raise the general question as well, since they may contain songs. A drop with
    // neither media nor folders is imported without asking.
    askThenImport(kinds.contains(FileKind::Media) || folders, [weak, urls, importTarget, askForFolders] {
        auto me = weak.lock();
        if (!me)
            return;
        if (!askForFolders) {
            me->importURLs(urls, importTarget, 0, {});
            return;
        }
        // Builds one handler per button, differing only in the flag. Each holds its own copies of
        // the URLs and the target because the alert is answered after this closure may have ended.
        auto importWith = [weak, urls, importTarget](quint64 flags) {
            return [weak, urls, importTarget, flags](PRPAlertView&) {
                if (auto me = weak.lock())
                    me->importURLs(urls, importTarget, flags, {});
            };
        };
        PRPAlertView::showWithTitle(
            tr("Folder Import"),
            tr("Should Vellora import all songs found in subfolders or just the songs in the folder itself?"),
            tr("Songs in Folder and Subfolders"), importWith(kImportFlagRecursive), tr("Songs in Folder Only"),
            importWith(kImportFlagFolderOnly));
    });
    return true;
}

// ----- imports and the question before them

void MacTunesOutlineViewController::importURLs(const QList<QUrl>& urls, const PlaylistPtr& playlist, quint64 flags,
                                               std::function<void(const SongList&)> completion) {
    CVNLog(QStringLiteral("Library drop imports %1 files with flags %2").arg(urls.size()).arg(flags));
    // A handler that has been set replaces the application's import entirely. With neither a
    // handler nor an application controller nothing is imported and the completion is not called.
    if (importHandler) {
        importHandler(urls, playlist, kMildTypeImport, flags, std::move(completion));
        return;
    }
    if (auto app = std::dynamic_pointer_cast<AppController>(appController()))
        app->handleImportFromURLs(urls, playlist, kMildTypeImport, flags, std::move(completion));
}

void MacTunesOutlineViewController::askThenImport(bool ask, std::function<void()> import) {
    // Without a question the import runs before this method returns; with one it runs later from
    // the main queue, so callers must not rely on either order.
    if (!ask) {
        import();
        return;
    }
    // The question waits for the window system's drop to finish: no modal loop runs inside its delivery.
    std::weak_ptr<MacTunesOutlineViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, import = std::move(import)] {
        if (auto me = weak.lock(); me && me->presentModalDragAndDropAlert())
            import();
    });
}

bool MacTunesOutlineViewController::presentModalDragAndDropAlert() {
    // A stored wish to skip the question counts as consent and comes before the replaceable
    // question, which in turn comes before the real alert.
    if (defaults().boolForKey(kSuppressDragAndDropAlertKey))
        return true;
    if (dragAndDropQuestion)
        return dragAndDropQuestion();
    const QString how = defaults().boolForKey(kLinkToDragAndDropSongsKey)
                            ? tr("Vellora is configured to play drag and dropped songs from their current folder. If "
                                 "the file is moved or deleted, Vellora will not be able to play it back.")
                            : tr("Vellora is configured to make a copy of dragged and dropped songs on import.");
    appkit::Alert alert;
    alert.setObjectName(QStringLiteral("dragAndDropAlert"));
    alert.setMessageText(tr("Drag and Drop"));
    alert.setInformativeText(how + QStringLiteral("\n\n") +
                             tr("Drag and drop import settings can be changed in Preferences -> Advanced."));
    alert.addButtonWithTitle(tr("Import"));
    alert.addButtonWithTitle(tr("Cancel"));
    alert.setShowsSuppressionButton(true);
    // A modal question: the drop waits for the answer in a local event loop.
    CVNLog(QStringLiteral("Showing the drag and drop question"));
    QEventLoop loop;
    int answer = 0;
    auto app = std::dynamic_pointer_cast<AppController>(appController());
    bool ended = false;
    // The handler captures locals by reference, which holds because this method does not return
    // until the alert has been answered.
    alert.beginSheetModalForWindow(app ? app->mainWindow() : nullptr, [&](int code) {
        answer = code;
        ended = true;
        loop.quit();
    });
    // If the alert was answered before this point, quit had no running loop to stop, and entering
    // the loop now would wait forever.
    if (!ended)
        loop.exec();
    if (alert.suppressionButton() && alert.suppressionButton()->isChecked())
        defaults().setBool(true, kSuppressDragAndDropAlertKey);
    return answer == appkit::Alert::kFirstButtonReturn;
}
