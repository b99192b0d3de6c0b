// The store's playlist tree: lookups, placement of new nodes, duplicates, ID and name paths and the flattened
// listings of the user's playlists and folders.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "store/CVNPlaylistTreeSupport.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <algorithm>

using platform::FetchRequest;
using platform::Predicate;
using platform::SortDescriptor;
using namespace cvn_tree;

namespace {

using NodePtr = CVNMediaController::NodePtr;
using NodeList = CVNMediaController::NodeList;

// The signed decimal reading of one path component: leading digits only, no digits read as 0.
qint64 pathComponentValue(const QString& text) {
    return CVNPersistentIDManager::persisentIDFromString(text);
}

// A null node, or one whose stored value yields no signed ID, matches nothing, which lets
// mediaPlaylistFromIDPath test roots that may be absent.
bool sameIdentifier(const NodePtr& node, qint64 id) {
    if (!node)
        return false;
    const auto pid = CVNPersistentIDManager::signedPersistentID(node->persistentID());
    return pid && *pid == id;
}

} // namespace

// ----- lookup

CVNMediaController::NodePtr CVNMediaController::mediaPlaylistForPersistentID(const QVariant& persistentID) {
    auto context = managedObjectContext();
    NodePtr node;
    cvnPerformBlockAndWait(context, [&] { node = doMediaPlaylistForPersistentID(persistentID, context); });
    return node;
}

// Runs the fetch directly, so it belongs inside a block of the same context, which is how
// mediaPlaylistForPersistentID calls it. An unreadable ID, a missing context, a failed fetch and
// an empty result all give null, so a caller cannot tell them apart.
CVNMediaController::NodePtr CVNMediaController::doMediaPlaylistForPersistentID(const QVariant& persistentID,
                                                                               const ContextPtr& context) {
    const auto pid = CVNPersistentIDManager::signedPersistentID(persistentID);
    if (!pid || !context)
        return nullptr;
    FetchRequest request(CVNMediaPlaylist::kEntityName);
    // The cached predicate keeps $KEY open and the ID is bound for this call alone, so one parsed
    // format serves every lookup.
    request.setPredicate(
        cachedPredicate(QStringLiteral("kPersistentIDPredicate"), QStringLiteral("persistentID == $KEY"))
            .withSubstitutionVariables({{QStringLiteral("KEY"), *pid}}));
    const auto fetched = context->executeFetchRequest(request);
    if (!fetched || fetched->isEmpty())
        return nullptr;
    // No sort order is set, so if several records share the ID, whichever the fetch puts first is
    // taken.
    return std::dynamic_pointer_cast<CVNMediaPlaylist>(fetched->first());
}

// Looks at direct children only and compares names exactly, case included; among siblings with the
// same name the first one wins. playlistType is written only when a node is found, so callers
// preset it, as mediaPlaylistFindOrCreatePlaylistType does with -1. An empty name can match, a
// null one cannot.
CVNMediaController::NodePtr CVNMediaController::mediaPlaylistWithParent(const NodePtr& parent, const QString& name,
                                                                        int32_t* playlistType) {
    if (!parent || name.isNull())
        return nullptr;
    NodePtr found;
    cvnPerformBlockAndWait(parent, [&] {
        for (const auto& child : parent->children())
            if (child->name() == name) {
                found = child;
                break;
            }
        if (found && playlistType)
            *playlistType = found->playlistTypeAsEnum();
    });
    return found;
}

// The climb starts at the parent, so a node is not its own ancestor here, unlike in
// mediaPlaylistIsDescendantOfPlaylist. A null ancestor means no restriction and gives true, so a
// caller with a possibly null root has to test that root itself.
bool CVNMediaController::mediaPlaylistHasParent(const NodePtr& node, const NodePtr& ancestor) {
    if (!node)
        return false;
    if (!ancestor)
        return true;
    for (auto up = node->parent(); up; up = up->parent()) {
        if (up == ancestor)
            return true;
        if (up == node) // a cycle already in the store: the top is never reached
            return false;
    }
    return false;
}

CVNMediaController::NodePtr CVNMediaController::mediaPlaylistForMILD(const SongPtr& song, const NodePtr& parent) {
    NodePtr node;
    cvnPerformBlockAndWait(song, [&] { node = doMediaPlaylistForMILD(song, parent); });
    return node;
}

// Tries three choices in turn: a list somewhere below parent, then a list without a parent, then
// the first list holding the song. The parent is thus a preference and not a filter: a song found
// only elsewhere still returns a list, and null means that no list holds it.
CVNMediaController::NodePtr CVNMediaController::doMediaPlaylistForMILD(const SongPtr& song, const NodePtr& parent) {
    if (!song)
        return nullptr;
    const auto lists = cvnRecordsForKey<CVNMediaPlaylist>(*song, QStringLiteral("playlists"));
    if (parent)
        for (const auto& list : lists)
            if (mediaPlaylistHasParent(list, parent))
                return list;
    for (const auto& list : lists)
        if (!list->parent())
            return list;
    return lists.isEmpty() ? nullptr : lists.first();
}

// ----- creation

CVNMediaController::NodePtr CVNMediaController::doMediaPlaylistCreate(int type, const QString& name,
                                                                      const NodePtr& parent,
                                                                      const QVariant& suggestedPersistentID,
                                                                      const std::shared_ptr<CVNConfigData>& record) {
    // The record supplies both the root and the context for the new node, so nothing can be placed
    // without it.
    if (type == CVNMediaPlaylistTypeGroup || !record)
        return nullptr;
    const auto root = record->playlists();
    // User nodes live only under the Playlists root and its folders: a parent anywhere else (the Tunes root and
    // its fixed lists, the music-library root and its lists) puts the node under the Playlists root.
    NodePtr container = root;
    if (parent) {
        const int parentType = parent->playlistTypeAsEnum();
        // When holdsNodes rejects the parent's type, the parent's own parent is tried, so the new
        // node lands beside the given one and not inside it.
        const NodePtr candidate = holdsNodes(parentType) ? parent : parent->parent();
        // The closing test of root matters because mediaPlaylistHasParent answers true for a null
        // ancestor: without it, a folder from anywhere would be accepted when the record has no
        // Playlists root.
        if (candidate && (candidate == root ||
                          (candidate->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder &&
                           mediaPlaylistHasParent(candidate, root) && root)))
            container = candidate;
    }
    return CVNMediaPlaylist::createPlaylistOfType(type, name, container, suggestedPersistentID,
                                                  record->managedObjectContext());
}

namespace {

// Runs create inside the record's block and requests a save only if a node came out of it. With a
// parent, the record is taken from the parent's context, so the new node and its parent share one
// context. The lambdas passed in capture by reference, which holds because the block has finished
// before this returns.
template <class Create>
NodePtr createAndSave(CVNMediaController& controller, const NodePtr& parent, Create create) {
    auto record = parent ? controller.configDataForManagedObjectContext(parent->managedObjectContext())
                         : controller.configData();
    NodePtr node;
    cvnPerformBlockAndWait(record, [&] { node = create(record); });
    if (node)
        cvnSaveContextAsync(node);
    return node;
}

} // namespace

// A null parent puts the playlist directly under the Playlists root, and an unsuitable one is
// redirected by doMediaPlaylistCreate. The returned node's parent can therefore differ from the
// one passed in.
CVNMediaController::NodePtr CVNMediaController::mediaPlaylistCreateWithName(const QString& name,
                                                                            const NodePtr& parent) {
    return createAndSave(*this, parent, [&](const std::shared_ptr<CVNConfigData>& record) {
        return doMediaPlaylistCreate(CVNMediaPlaylistTypePlaylist, name, parent, {}, record);
    });
}

CVNMediaController::NodePtr CVNMediaController::mediaPlaylistCreateFolderWithName(const QString& name,
                                                                                  const NodePtr& parent) {
    return createAndSave(*this, parent, [&](const std::shared_ptr<CVNConfigData>& record) {
        return doMediaPlaylistCreate(CVNMediaPlaylistTypeFolder, name, parent, {}, record);
    });
}

// Reuses a direct child only if the first one of that name also has the wanted type; otherwise a
// further node is created, even if it shares the name. A null parent finds nothing and so leads to
// a new node on each call. Types other than playlist and folder can be found here but not created.
CVNMediaController::NodePtr CVNMediaController::mediaPlaylistFindOrCreatePlaylistType(int type, const QString& name,
                                                                                      const NodePtr& parent) {
    int32_t foundType = -1;
    if (auto found = mediaPlaylistWithParent(parent, name, &foundType); found && foundType == type)
        return found;
    if (type == CVNMediaPlaylistTypePlaylist)
        return mediaPlaylistCreateWithName(name, parent);
    if (type == CVNMediaPlaylistTypeFolder)
        return mediaPlaylistCreateFolderWithName(name, parent);
    return nullptr;
}

// The copy is an ordinary user playlist whatever the source was, so duplicating an all-tunes list
// fixes the songs it holds at this moment. Folders and groups give null. Saving is left to the
// caller, which lets mediaPlaylistsExecuteOperation cover a whole batch with one save.
CVNMediaController::NodePtr CVNMediaController::doMediaPlaylistCreateDuplicate(
    const NodePtr& node, const NodePtr& parent, const std::shared_ptr<CVNConfigData>& record) {
    if (!node)
        return nullptr;
    const int type = node->playlistTypeAsEnum();
    if (type != CVNMediaPlaylistTypePlaylist && type != CVNMediaPlaylistTypeAllTunes &&
        type != CVNMediaPlaylistTypeAllTunesWithMarks)
        return nullptr;
    // With the text untranslated, a playlist named Mix becomes "Copy of Mix".
    const QString name = fillFormat(localized(QStringLiteral("Copy of %@")), {node->name()});
    auto copy = doMediaPlaylistCreate(CVNMediaPlaylistTypePlaylist, name, parent, {}, record);
    if (!copy)
        return nullptr;
    for (const auto& song : node->mediaItems())
        copy->addMediaItemsObject(song);
    return copy;
}

CVNMediaController::NodePtr CVNMediaController::mediaPlaylistCreateDuplicate(const NodePtr& node,
                                                                             const NodePtr& parent) {
    if (!node)
        return nullptr;
    NodePtr copy;
    cvnPerformBlockAndWait(node, [&] {
        // Taking the record from the node's own context keeps the copy in the same context as the
        // songs it is going to refer to.
        copy = doMediaPlaylistCreateDuplicate(node, parent,
                                              configDataForManagedObjectContext(node->managedObjectContext()));
    });
    if (copy)
        cvnSaveContextAsync(copy);
    return copy;
}

// ----- paths

QString CVNMediaController::doMediaPlaylistIDPath(const NodePtr& node) {
    if (!node)
        return {};
    // IDs are written in decimal because mediaPlaylistFromIDPath reads each component back as a
    // decimal number.
    const QString id = QString::number(node->persistentID().toLongLong());
    const auto up = node->parent();
    // The recursion puts ancestors first: a list 40 in folder 12 under root 5 gives 5/12/40.
    return up ? fillFormat(QStringLiteral("%@/%@"), {doMediaPlaylistIDPath(up), id}) : id;
}

QString CVNMediaController::mediaPlaylistIDPath(const NodePtr& node) {
    QString path;
    cvnPerformBlockAndWait(node, [&] { path = doMediaPlaylistIDPath(node); });
    return path;
}

// Joins names from the top down. With skipGroup set, the climb stops below a parent of group type:
// group A holding folder B holding list C gives B/C instead of A/B/C. A slash inside a name is not
// escaped here, so lookups go by the ID path instead.
QString CVNMediaController::doMediaPlaylistPath(const NodePtr& node, bool skipGroup) {
    if (!node)
        return {};
    const auto up = node->parent();
    if (up && (!skipGroup || up->playlistTypeAsEnum() != CVNMediaPlaylistTypeGroup))
        return fillFormat(QStringLiteral("%@/%@"), {doMediaPlaylistPath(up, skipGroup), node->name()});
    return node->name();
}

QString CVNMediaController::mediaPlaylistPath(const NodePtr& node) {
    QString path;
    cvnPerformBlockAndWait(node, [&] { path = doMediaPlaylistPath(node, false); });
    return path;
}

// Resolves an ID path from the top: the first component has to name one of three roots, and each
// later one a child of the node reached so far. If a later step fails, the deepest node reached is
// returned: 5/12/40 with 40 gone gives node 12. A caller that needs an exact hit has to compare
// the result with the last component.
CVNMediaController::NodePtr CVNMediaController::mediaPlaylistFromIDPath(const QString& path) {
    const QStringList components = path.split(QLatin1Char('/'));
    if (path.isEmpty() || components.isEmpty())
        return nullptr;
    auto record = configData();
    NodePtr current;
    cvnPerformBlockAndWait(record, [&] {
        const qint64 first = pathComponentValue(components.first());
        for (const auto& root : {record->tunes(), record->playlists(), record->iTunesLists()})
            if (sameIdentifier(root, first)) {
                current = root;
                break;
            }
        // Component 0 has already picked the root, so the walk starts at 1; it does not start at
        // all if no root matched.
        for (qsizetype i = 1; current && i < components.size(); ++i) {
            const qint64 id = pathComponentValue(components[i]);
            NodePtr next;
            for (const auto& child : current->children())
                if (sameIdentifier(child, id)) {
                    next = child;
                    break;
                }
            if (!next)
                break; // the deepest node that still exists
            current = next;
        }
    });
    return current;
}

// ----- listings

const SortDescriptor& CVNMediaController::mediaPlaylistSortDescriptorAscending() {
    // A function-local static is built once, even with concurrent first callers, and lives until
    // the program ends, so the returned reference stays valid.
    static const SortDescriptor descriptor(QStringLiteral("sortIndex"), true);
    return descriptor;
}

const SortDescriptor& CVNMediaController::mediaPlaylistSortDescriptorDescending() {
    static const SortDescriptor descriptor(QStringLiteral("sortIndex"), false);
    return descriptor;
}

// Walks depth first below parent, leaving parent itself out and putting each folder ahead of its
// contents. A folder is judged after its subtree has been gathered: if nothing below it was
// listed, it appears only with includeEmptyFolders. A folder F holding just an empty folder G thus
// disappears together with G when that flag is off. The flag also lists folders when
// includeFolders is false. Nodes that are neither folders nor playlists are skipped.
CVNMediaController::NodeList
CVNMediaController::doAllMediaPlaylistsAndFoldersFromParent(const NodePtr& parent, bool includePlaylists,
                                                            bool includeEmptyFolders, bool includeFolders,
                                                            bool sortAscending) {
    NodeList out;
    if (!parent)
        return out;
    NodeList children = parent->children();
    const SortDescriptor& order =
        sortAscending ? mediaPlaylistSortDescriptorAscending() : mediaPlaylistSortDescriptorDescending();
    // Sorting works on a local list and leaves the parent alone. The sort is stable because
    // siblings can share an index, for example nodes moved in one batch that all received
    // kNewSortIndex; those keep the order children() gave them.
    std::stable_sort(children.begin(), children.end(),
                     [&](const NodePtr& a, const NodePtr& b) { return order.compareObjects(*a, *b) < 0; });
    for (const auto& child : children) {
        const int type = child->playlistTypeAsEnum();
        if (type == CVNMediaPlaylistTypeFolder) {
            const NodeList below = doAllMediaPlaylistsAndFoldersFromParent(child, includePlaylists,
                                                                           includeEmptyFolders, includeFolders,
                                                                           sortAscending);
            if (!below.isEmpty() || includeEmptyFolders) {
                if (includeFolders || includeEmptyFolders)
                    appendUnique(out, child);
                appendUnique(out, below);
            }
        } else if (type == CVNMediaPlaylistTypePlaylist && includePlaylists) {
            appendUnique(out, child);
        }
    }
    return out;
}

namespace {

// The public listings differ only in these flags and are all in ascending order. The root is added
// here because the recursive walk leaves out its starting node; without a Playlists root the
// result is empty.
NodeList listing(CVNMediaController& controller, bool withRoot, bool playlists, bool emptyFolders, bool folders) {
    auto record = controller.configData();
    NodeList out;
    cvnPerformBlockAndWait(record, [&] {
        const auto root = record->playlists();
        if (!root)
            return;
        if (withRoot)
            out.append(root);
        appendUnique(out,
                     controller.doAllMediaPlaylistsAndFoldersFromParent(root, playlists, emptyFolders, folders, true));
    });
    return out;
}

} // namespace

CVNMediaController::NodeList CVNMediaController::allMediaPlaylistsAndFolders() {
    return listing(*this, true, true, true, true);
}

// The match is a substring test that ignores case and diacritics, so "cafe" finds "Café Mix". The
// Playlists root is part of the list being searched, so its name can match too.
CVNMediaController::NodeList CVNMediaController::allMediaPlaylistsAndFoldersMatchingName(const QString& text) {
    const NodeList all = allMediaPlaylistsAndFolders();
    NodeList out;
    auto record = configData();
    cvnPerformBlockAndWait(record, [&] {
        const Predicate predicate = Predicate::fromFormat(QStringLiteral("name contains[cd] $NAME"))
                                        .withSubstitutionVariables({{QStringLiteral("NAME"), text}});
        for (const auto& node : all)
            if (predicate.evaluate(*node))
                out.append(node);
    });
    return out;
}

CVNMediaController::NodeList CVNMediaController::allMediaFolders() {
    return listing(*this, true, false, true, true);
}

// Returns playlists together with the folders that lead to them, without the root or folders that
// hold no playlist at any depth. Callers that want playlists alone have to filter by type.
CVNMediaController::NodeList CVNMediaController::allMediaPlaylists() {
    return listing(*this, false, true, false, true);
}
