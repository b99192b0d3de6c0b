// The songs of a playlist-tree node as the song table shows them (sort order, direction, search filter), and
// the table's edits by displayed position.
#include "store/CVNMediaController.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/CVNArrangedSongsCache.h"
#include "store/CVNPlaylistTreeSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

using platform::FetchRequest;
using platform::Predicate;
using namespace cvn_tree;

namespace {

using SongPtr = CVNMediaController::SongPtr;
using SongList = CVNMediaController::SongList;

// The pointer is converted to its base type first, because a QVariant remembers the exact type it
// was built from.
QVariant recordArgument(const platform::ManagedObjectPtr& record) {
    return QVariant::fromValue(platform::ObjectPtr(record));
}

// Positions are displayed rows: only the manual order without a filter maps them one to one to the node's list.
bool positionsMapToList(int32_t sortOrder, const std::optional<Predicate>& filter) {
    // The direction doesn't matter here: a descending manual order is the same list mirrored, and
    // the move and insert methods below convert its rows themselves.
    return sortOrder == 0 && !filter;
}

// Picks songs in the order of the indexes and skips those out of range, so the result can be
// shorter than the request. With three songs, the indexes 2, 7 and 0 give the third song and then
// the first.
SongList songsAt(const SongList& arranged, const QList<qsizetype>& indexes) {
    SongList out;
    for (qsizetype i : indexes)
        if (i >= 0 && i < arranged.size())
            out.append(arranged[i]);
    return out;
}

// Each song's sort values read once, not at every comparison: a long list is sorted on its keys.
SongList sortedByDescriptors(const SongList& songs, const QList<platform::SortDescriptor>& sorts) {
    // One column per sort descriptor and one row per song: values[k][i] is the value of key k for
    // songs[i]. Both indexes have to follow the order of `sorts` and `songs`, since the result is
    // read back as positions.
    std::vector<std::vector<QVariant>> values(size_t(sorts.size()));
    for (qsizetype k = 0; k < sorts.size(); ++k) {
        auto& column = values[size_t(k)];
        column.reserve(size_t(songs.size()));
        for (const SongPtr& song : songs)
            column.push_back(song->valueForKeyPath(sorts[k].key()));
    }
    SongList sorted;
    sorted.reserve(songs.size());
    // The order comes back as positions in `songs`, so each song pointer is copied once, straight
    // to its final place.
    for (qsizetype i : platform::SortDescriptor::stableOrder(sorts, values))
        sorted.append(songs[i]);
    return sorted;
}

} // namespace

// Builds the request without running it, from conditions that must all hold: the song has a
// configuration record, it belongs to the node, and it passes the filter if one is given. It
// doesn't switch to the node's queue, so callers do that first, as the public variant below does.
FetchRequest CVNMediaController::doMediaPlaylistFetchRequestForMediaItemsInSortOrder(
    const NodePtr& node, int32_t sortOrder, bool ascending, const std::optional<Predicate>& filter) {
    FetchRequest request(CVNMediaItemLocalData::kEntityName);
    // A sort order without descriptors leaves the request unsorted instead of failing.
    if (auto sorts = sortDescriptorsForMediaItemLocalDataWithSortOrder(sortOrder, ascending))
        request.setSortDescriptors(*sorts);
    QList<Predicate> parts{Predicate::fromFormat(QStringLiteral("configData != nil"))};
    // "The song is held by the list", asked of the song's own lists so that the store can answer it.
    const auto heldBy = [](const NodePtr& list) {
        return Predicate::fromFormat(QStringLiteral("playlists CONTAINS %@"), {recordArgument(list)});
    };
    // -1 stands for no node, so that a null node can reach the branch that matches nothing instead
    // of the one for every song.
    const int type = node ? node->playlistTypeAsEnum() : -1;
    if (type == CVNMediaPlaylistTypePlaylist || type == CVNMediaPlaylistTypeAllTunes ||
        type == CVNMediaPlaylistTypeAllTunesWithMarks) {
        parts.append(heldBy(node));
    } else if (holdsNodes(type)) {
        // A folder is asked as one condition per playlist below it, joined by "or". Over lists A
        // and B it matches songs held by A or by B, and a song held by both is still one record in
        // the result.
        QList<Predicate> lists;
        for (const auto& list : doAllMediaPlaylistsAndFoldersFromParent(node, true, false, false, true))
            lists.append(heldBy(list));
        // No playlist below: the node itself holds no songs, so nothing matches.
        parts.append(lists.isEmpty() ? heldBy(node) : Predicate::orPredicate(lists));
    } else if (!node) {
        parts.append(Predicate::falsePredicate());
    } // the music-library lists: every song of the store
    if (filter)
        parts.append(*filter);
    request.setPredicate(Predicate::andPredicate(parts));
    return request;
}

FetchRequest CVNMediaController::mediaPlaylistFetchRequestForMediaItemsInSortOrder(
    const NodePtr& node, int32_t sortOrder, bool ascending, const std::optional<Predicate>& filter) {
    FetchRequest request;
    // The node's playlists and type are read in its own block. The finished request is handed out
    // by value and can be used after the block has ended.
    cvnPerformBlockAndWait(node, [&] {
        request = doMediaPlaylistFetchRequestForMediaItemsInSortOrder(node, sortOrder, ascending, filter);
    });
    return request;
}

CVNMediaController::SongList
CVNMediaController::doMediaPlaylistMediaItemsArrangedBy(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                        const std::optional<Predicate>& filter) {
    // Must already run in the node's block, as mediaPlaylistMediaItemsArrangedBy arranges it.
    // Folders don't come here from that method, because their songs are fetched from the store
    // instead.
    if (!node)
        return {};
    // The kept orders belong to the main queue, where the song table asks; elsewhere the songs are sorted anew.
    const bool onMain = platform::DispatchQueue::current() == platform::DispatchQueue::main();
    if (!m_arrangedSongs && onMain)
        m_arrangedSongs = std::make_shared<CVNArrangedSongsCache>();
    // Only unfiltered orders go through the cache. The songs are passed as a function instead of a
    // finished list, and the manual order passes no descriptors.
    if (!filter && onMain)
        return m_arrangedSongs->arranged(
            node, sortOrder, ascending, [&] { return node->mediaItems(); },
            sortOrder != 0 ? sortDescriptorsForMediaItemLocalDataWithSortOrder(sortOrder, ascending)
                                 .value_or(QList<platform::SortDescriptor>{})
                           : QList<platform::SortDescriptor>{});
    SongList songs = node->mediaItems();
    // Only the manual order is reversed by hand. For the other orders the direction is already
    // part of the descriptors, so reversing here as well would undo it.
    if (sortOrder == 0 && !ascending)
        std::reverse(songs.begin(), songs.end());
    // Filtering comes before sorting, so that sort values are read only for the songs that remain.
    if (filter)
        songs.erase(std::remove_if(songs.begin(), songs.end(), [&](const SongPtr& s) { return !filter->evaluate(*s); }),
                    songs.end());
    // When the order has no descriptors, the songs keep the order of the node's list.
    if (sortOrder != 0)
        if (const auto sorts = sortDescriptorsForMediaItemLocalDataWithSortOrder(sortOrder, ascending))
            songs = sortedByDescriptors(songs, *sorts);
    return songs;
}

namespace {

using Work = CVNArrangedSongsCache::Work;

// The rest of a work whose values are not all read: a slice more each turn of the main queue (the records'), then
// its ranks and order on `queue`, kept back on the main queue. A list that changed meanwhile keeps nothing.
void workOutElsewhere(std::shared_ptr<Work> work, std::weak_ptr<CVNArrangedSongsCache> cache,
                      std::shared_ptr<platform::DispatchQueue> queue, qsizetype valuesPerTurn, bool read,
                      std::function<void(bool kept)> done) {
    // Runs in three stages: slices of values on the main queue, the sort on `queue`, and the
    // handover to the cache back on the main queue. On each path `done` is called once, on the
    // main queue, and its argument says whether the cache took the order.
    const auto main = platform::DispatchQueue::main();
    if (!read) {
        main->async([work = std::move(work), cache = std::move(cache), queue = std::move(queue), valuesPerTurn,
                     done = std::move(done)]() mutable {
            // The work holds its node weakly, so a node that disappears between two turns ends the
            // work here instead of being kept alive by it.
            const auto node = work->node.lock();
            if (!node) {
                done(false);
                return;
            }
            bool all = false;
            cvnPerformBlockAndWait(node, [&] { all = work->readSome(valuesPerTurn); });
            // Whether the list moved is asked only once the last slice is in. An order made from
            // values of two different states would be wrong, so it is dropped before any sorting.
            if (all && work->moved) {
                done(false);
                return;
            }
            // Posting the next slice as a new task, instead of looping, lets other work of the
            // main queue run in between. When all values are read, the same call goes on to the
            // sorting stage.
            workOutElsewhere(std::move(work), std::move(cache), std::move(queue), valuesPerTurn, all, std::move(done));
        });
        return;
    }
    queue->async([work = std::move(work), cache = std::move(cache), main, done = std::move(done)]() mutable {
        // The values have all been collected by now, so the slow part can run away from the main
        // queue.
        work->run();
        main->async([work = std::move(work), cache, done = std::move(done)] {
            // The cache is held weakly as well: if it has gone by now, the result is thrown away
            // and reported as not kept. keep can also refuse the work, which is reported the same
            // way.
            const auto kept = cache.lock();
            done(kept && kept->keep(*work));
        });
    });
}

} // namespace

// Returns true when the work has been started, and `done` will then be called later. On false
// nothing was started and `done` is not called, so the caller has to get the order in another way.
// It has to be called on the main queue, with a node, a queue and an order other than the manual
// one, which needs no sorting.
bool CVNMediaController::mediaPlaylistWorkOutArrangementElsewhere(const NodePtr& node, int32_t sortOrder,
                                                                  bool ascending,
                                                                  const std::shared_ptr<platform::DispatchQueue>& queue,
                                                                  std::function<void(bool kept)> done) {
    const auto main = platform::DispatchQueue::main();
    if (!node || !queue || platform::DispatchQueue::current() != main || sortOrder == 0)
        return false;
    std::shared_ptr<CVNArrangedSongsCache::Work> work;
    bool read = false;
    cvnPerformBlockAndWait(node, [&] {
        if (node->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder)
            return; // fetched, not kept
        if (!m_arrangedSongs)
            m_arrangedSongs = std::make_shared<CVNArrangedSongsCache>();
        const auto sorts = sortDescriptorsForMediaItemLocalDataWithSortOrder(sortOrder, ascending);
        if (sorts)
            work = m_arrangedSongs->workFor(
                node, sortOrder, ascending, [&] { return node->mediaItems(); }, *sorts);
        // The first slice now, the others in later turns: each turn reads a few thousand values.
        if (work)
            read = work->readSome(arrangedSongValuesReadPerTurn);
    });
    // A record filled as its values were read moved the stamp: the list is sorted here instead.
    if (!work || (read && work->moved))
        return false;
    // `read` tells the helper whether the first slice was enough. A short list whose values are
    // all read goes straight to `queue`, while a longer one first takes more turns on the main
    // queue. The shared pointer to the cache becomes a weak one in this call.
    workOutElsewhere(std::move(work), m_arrangedSongs, queue, arrangedSongValuesReadPerTurn, read, std::move(done));
    return true;
}

// Zero also covers the time before the cache was first needed.
int CVNMediaController::arrangedSongOrdersWorkedOut() const {
    return m_arrangedSongs ? m_arrangedSongs->ordersWorkedOut() : 0;
}

std::optional<CVNMediaController::SongList>
CVNMediaController::mediaPlaylistMediaItemsArrangedBy(const NodePtr& node, int32_t sortOrder, bool ascending,
                                                      const std::optional<Predicate>& filter) {
    // Stays empty when the fetch for a folder fails, which callers can tell apart from a list
    // without songs. Other nodes always put a list here, even an empty one.
    std::optional<SongList> out;
    cvnPerformBlockAndWait(node, [&] {
        if (node->playlistTypeAsEnum() != CVNMediaPlaylistTypeFolder) {
            out = doMediaPlaylistMediaItemsArrangedBy(node, sortOrder, ascending, filter);
            return;
        }
        FetchRequest request = doMediaPlaylistFetchRequestForMediaItemsInSortOrder(node, sortOrder, ascending, filter);
        // The edits in these files are saved asynchronously, so the fetch has to include changes
        // that are still pending or a folder would show its old songs.
        request.setIncludesPendingChanges(true);
        const auto fetched = node->managedObjectContext()->executeFetchRequest(request);
        if (!fetched)
            return;
        out.emplace();
        for (const auto& r : *fetched)
            if (auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(r))
                out->append(song);
    });
    return out;
}

void CVNMediaController::mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(
    const NodePtr& node, const SongList&, const QList<qsizetype>& indexes, qsizetype toIndex, int32_t sortOrder,
    bool ascending, const std::optional<Predicate>& filter) {
    // Under a sort or a filter a displayed row says nothing about a place in the list, so a move
    // is ignored there.
    if (indexes.isEmpty() || !positionsMapToList(sortOrder, filter))
        return;
    cvnPerformBlockAndWait(node, [&] {
        const SongList songs = node->mediaItems();
        const qsizetype n = songs.size();
        QList<qsizetype> model;
        // A descending row counts from the other end: of five songs, row 0 is list position 4.
        for (qsizetype i : indexes)
            model.append(ascending ? i : n - 1 - i);
        // The target is a gap between rows, not a row, hence n - toIndex without the extra 1. List
        // A B C D E is shown as E D C B A. Dragging row 0 (E) to gap 3 gives target 2 and the list
        // A B E C D, shown as D C E B A.
        const qsizetype target = ascending ? toIndex : n - toIndex;
        // The moved songs leave the list before they are put back, so the target drops by the
        // number of them that lay before it. Moving positions 0 and 1 of A B C D E to gap 4
        // inserts at 2, which gives C D A B E.
        const qsizetype below = std::count_if(model.cbegin(), model.cend(), [&](qsizetype i) { return i < target; });
        SongList moving;
        for (qsizetype i : model)
            if (i >= 0 && i < n)
                moving.append(songs[i]);
        // The songs are registered as moving before the list changes and cleared right after. In
        // between, objectsMovingInContainer can tell that they are being reordered and not
        // removed. The entry has to be cleared, or the node would go on being reported as
        // reordering.
        objectsAreMovingInContainer(moving, node.get());
        node->moveMediaItemsObjectsAtIndexes(model, target - below);
        objectsAreMovingInContainer(std::nullopt, node.get());
        cvnSaveContextAsync(node);
    });
}

void CVNMediaController::mediaPlaylistWithArrangedMediaItemsInsertMediaItems(
    const NodePtr& node, const SongList&, const SongList& songs, qsizetype atIndex, int32_t sortOrder, bool ascending,
    const std::optional<Predicate>& filter) {
    if (songs.isEmpty())
        return;
    cvnPerformBlockAndWait(node, [&] {
        if (!positionsMapToList(sortOrder, filter)) {
            node->addMediaItems(songs); // saved with the context's next save
            return;
        }
        const SongList held = node->mediaItems();
        SongList adding;
        // Null songs, songs the list already holds and repeats within the given ones are dropped.
        // The positions below are counted from what is left, so that both lists have the same
        // length.
        for (const auto& song : songs)
            if (song && !held.contains(song))
                appendUnique(adding, song);
        const qsizetype n = held.size();
        // A position outside the list goes to the nearer end: 9 in a list of five becomes 5.
        const qsizetype p = std::clamp<qsizetype>(atIndex, 0, n);
        // In a descending display the new songs are inserted back to front, so that they are shown
        // in the order given. List A B C is shown as C B A. Inserting X Y at row 1 gives first = 2
        // and the list A B Y X C, shown as C X Y B A.
        if (!ascending)
            std::reverse(adding.begin(), adding.end());
        const qsizetype first = ascending ? p : n - p;
        QList<qsizetype> at;
        for (qsizetype k = 0; k < adding.size(); ++k)
            at.append(first + k);
        node->insertMediaItems(adding, at);
        cvnSaveContextAsync(node);
    });
}

// Repeats within the given songs are dropped here. Songs that the list already holds are passed on
// to the node like the others.
void CVNMediaController::mediaPlaylistAddMediaItems(const NodePtr& node, const SongList& songs) {
    if (!node || songs.isEmpty())
        return;
    cvnPerformBlockAndWait(node, [&] {
        SongList unique;
        appendUnique(unique, songs);
        node->addMediaItems(unique);
        cvnSaveContextAsync(node);
    });
}

// The indexes are resolved against the arrangement the caller passes in, not a fresh one, so that
// the text names the songs the table was showing. With nothing to delete it returns false and
// leaves both texts untouched.
bool CVNMediaController::mediaPlaylistWithArrangedMediaItemsWarningForDeleteMediaItemsAtIndexes(
    const NodePtr& node, const SongList& arranged, const QList<qsizetype>& indexes, bool deleteMild,
    QString* warningMessage, QString* warningTitle) {
    if (arranged.isEmpty() || indexes.isEmpty())
        return false;
    return mediaPlaylistWarningForDeleteMediaItems(node, songsAt(arranged, indexes), deleteMild, warningMessage,
                                                   warningTitle);
}

// Takes the same arrangement and indexes as the warning above, so that the confirmed songs are the
// ones removed. The final true also lets music-library songs go entirely when nothing but All
// Tunes holds them afterwards and they carry no user data.
void CVNMediaController::mediaPlaylistWithArrangedMediaItemsDeleteMediaItemsAtIndexes(const NodePtr& node,
                                                                                      const SongList& arranged,
                                                                                      const QList<qsizetype>& indexes,
                                                                                      bool deleteMild) {
    if (arranged.isEmpty() || indexes.isEmpty())
        return;
    mediaPlaylistDeleteMediaItems(node, songsAt(arranged, indexes), deleteMild, true);
}
