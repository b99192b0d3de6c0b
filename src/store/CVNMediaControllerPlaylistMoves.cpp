// Moving and copying playlist-tree nodes into folders and songs into lists: which destinations are valid and
// carrying the operation out.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "store/CVNPlaylistTreeSupport.h"
#include "utilities/CVNPerformBlock.h"

using namespace cvn_tree;

// Works out where playlist nodes and songs may go, then moves or copies them inside blocks run
// through cvnPerformBlock. One pair of methods deals with tree nodes and another with songs; in
// each pair one lists destinations and the other carries the operation out. The requested
// operations travel as a bit mask that is narrowed by node type, and the executing methods narrow
// or check it again, so they do not depend on the lists having been asked first. Node changes end
// with a save request, while song changes stay pending in the context.
uint32_t CVNMediaController::doMediaPlaylistOperationsAreValidWithPlaylist(const NodePtr& destination,
                                                                           uint32_t operations, const NodePtr& node) {
    if (!node)
        return CVNPlaylistOperationInvalid;
    switch (node->playlistTypeAsEnum()) {
    case CVNMediaPlaylistTypePlaylist:
        return operations;
    case CVNMediaPlaylistTypeAllTunes:
    case CVNMediaPlaylistTypeAllTunesWithMarks:
        // Clears only the move bit: move plus copy comes back as copy, and move alone comes back
        // as 0.
        return operations & ~uint32_t(CVNPlaylistOperationMove);
    case CVNMediaPlaylistTypeFolder: {
        uint32_t allowed = operations & ~uint32_t(CVNPlaylistOperationCopy);
        // Guards against cycles by looking for the destination inside the moved folder's own
        // subtree. With A holding B, moving A into B, or into A itself, loses the move bit, since
        // the new parent would cut both off from the root.
        if (mediaPlaylistIsDescendantOfPlaylist(destination, node))
            allowed &= ~uint32_t(CVNPlaylistOperationMove);
        return allowed;
    }
    default: // groups and the music-library lists go nowhere
        return CVNPlaylistOperationInvalid;
    }
}

// Searches downward from other, so the cost grows with the subtree below it. A node counts as its
// own descendant, and a null on either side gives false.
bool CVNMediaController::mediaPlaylistIsDescendantOfPlaylist(const NodePtr& node, const NodePtr& other) {
    if (!node || !other)
        return false;
    if (node == other)
        return true;
    // The child != other test keeps a node listed among its own children from recursing without
    // end.
    for (const auto& child : other->children())
        if (child != other && mediaPlaylistIsDescendantOfPlaylist(node, child))
            return true;
    return false;
}

// Keeps the folders for which at least one requested operation survives for every node. With move
// and copy asked for a playlist and a folder, the playlist answers both, the folder answers move,
// and the intersection is move.
CVNMediaController::NodeList CVNMediaController::mediaPlaylistValidDestinationsForOperations(uint32_t operations,
                                                                                            const NodeList& nodes,
                                                                                            const NodePtr& fromFolder) {
    if (nodes.isEmpty())
        return allMediaFolders();
    NodeList out;
    const auto first = nodes.first();
    cvnPerformBlockAndWait(first, [&] {
        const auto record = configDataForManagedObjectContext(first->managedObjectContext());
        const auto root = record ? record->playlists() : nullptr;
        if (!root)
            return;
        // The folder walk below returns only what lies under the root, so the root has to be added
        // by hand.
        if (root != fromFolder)
            out.append(root);
        for (const auto& folder : doAllMediaPlaylistsAndFoldersFromParent(root, false, true, true, true)) {
            if (folder == fromFolder)
                continue;
            uint32_t allowed = operations;
            for (const auto& node : nodes) {
                const uint32_t r = doMediaPlaylistOperationsAreValidWithPlaylist(folder, operations, node);
                if (r == CVNPlaylistOperationInvalid) {
                    out.clear();
                    return;
                }
                allowed &= r;
            }
            if (allowed != 0)
                out.append(folder);
        }
    });
    return out;
}

void CVNMediaController::mediaPlaylistsExecuteOperation(const NodeList& nodes, uint32_t operations,
                                                        const NodePtr& destination) {
    if (nodes.isEmpty() || !destination) // a node without a parent would leave the tree
        return;
    const auto context = nodes.first()->managedObjectContext();
    // The block holds the context weakly, so a queued operation does not by itself keep the
    // context alive; if it is gone by then, nothing is changed.
    std::weak_ptr<platform::ManagedObjectContext> weakContext = context;
    const auto me = self();
    cvnPerformBlock(context, [weakContext, me, nodes, operations, destination] {
        const auto moc = weakContext.lock();
        if (!moc)
            return;
        const auto record = me->configDataForManagedObjectContext(moc);
        // Only a folder, or the Playlists root, holds nodes: a node put into a playlist would vanish from every
        // listing and go when that playlist goes.
        if (destination->playlistTypeAsEnum() != CVNMediaPlaylistTypeFolder &&
            (!record || destination != record->playlists()))
            return;
        // Any node the rule does not allow as asked refuses the whole batch.
        for (const auto& node : nodes)
            if (me->doMediaPlaylistOperationsAreValidWithPlaylist(destination, operations, node) != operations)
                return;
        // Each node has been checked before the first change, so a refused batch leaves the tree
        // untouched. Move plus copy on a folder, for instance, has already been turned away
        // because copy was stripped from the answer.
        for (const auto& node : nodes) {
            if (operations & CVNPlaylistOperationMove) {
                // The old index described a place among the former siblings, so it is replaced
                // before the node joins its new parent.
                node->setValueForKey(CVNMediaPlaylist::kNewSortIndex, QStringLiteral("sortIndex"));
                node->setParent(destination);
            } else if (operations & CVNPlaylistOperationCopy) {
                me->doMediaPlaylistCreateDuplicate(node, destination, record);
            }
        }
        cvnSaveContextAsync(moc);
    });
}

// Move is dropped unless the source is a user playlist; a null source leaves the mask as given.
// From an all-tunes list, move alone therefore yields no destinations, while move plus copy yields
// the playlists.
CVNMediaController::NodeList CVNMediaController::mediaPlaylistValidDestinationsForMediaItemOperation(
    const NodePtr& source, uint32_t operations) {
    if (source) {
        int type = -1;
        cvnPerformBlockAndWait(source, [&] { type = source->playlistTypeAsEnum(); });
        if (type != CVNMediaPlaylistTypePlaylist)
            operations &= ~uint32_t(CVNPlaylistOperationMove); // songs leave only user playlists
    }
    if (operations == 0)
        return {};
    // Songs go into playlists only: a folder shows nothing but its playlists' songs.
    NodeList out;
    for (const auto& node : allMediaPlaylists()) {
        // allMediaPlaylists() also returns the folders that lead to playlists, so the type has to
        // be tested for each node.
        int type = -1;
        cvnPerformBlockAndWait(node, [&] { type = node->playlistTypeAsEnum(); });
        if (node != source && type == CVNMediaPlaylistTypePlaylist)
            out.append(node);
    }
    return out;
}

// Both ends are held weakly and locked when the block runs; if either has been released by then,
// no song is touched.
void CVNMediaController::mediaPlaylistExecuteOperation(const NodePtr& source, uint32_t operations,
                                                       const SongList& songs, const NodePtr& destination) {
    if (!source)
        return;
    std::weak_ptr<CVNMediaPlaylist> weakSource = source;
    std::weak_ptr<CVNMediaPlaylist> weakDestination = destination;
    cvnPerformBlock(source, [weakSource, weakDestination, operations, songs] {
        const auto from = weakSource.lock();
        const auto to = weakDestination.lock();
        if (!from || !to)
            return;
        if (to->playlistTypeAsEnum() != CVNMediaPlaylistTypePlaylist)
            return; // a folder, a group or a list of all songs takes no songs of its own
        const bool fromPlaylist = from->playlistTypeAsEnum() == CVNMediaPlaylistTypePlaylist;
        const uint32_t allowed = fromPlaylist ? operations : operations & ~uint32_t(CVNPlaylistOperationMove);
        if (allowed == 0)
            return;
        for (const auto& song : songs) {
            if (fromPlaylist && (allowed & CVNPlaylistOperationMove)) {
                // Removing comes first because source and destination may be the same playlist:
                // the other order would take the song out again right after adding it.
                from->removeMediaItemsObject(song);
                to->addMediaItemsObject(song);
            } else if (allowed & CVNPlaylistOperationCopy) {
                to->addMediaItemsObject(song);
            }
        }
        // Saved with the context's next save.
    });
}
