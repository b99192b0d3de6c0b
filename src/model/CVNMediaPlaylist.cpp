/*
 * Keeps a tree of playlist nodes consistent while it is built, edited, loaded and exported. Parent
 * links, child lists, child counts and depths are stored separately, so the tree methods update
 * them together and refuse or skip moves that would form a cycle. The leaf flag, the sort order
 * and the upper-case name depend on the type, which must therefore be stored before them.
 * Identifiers are reserved in a registry shared by the nodes at creation or load, and handed back
 * on deletion. Loading runs the same derivations again to repair stored values that disagree.
 */
#include "model/CVNMediaPlaylist.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNPersistentIDManager.h"
#include "utilities/CVNRecordDictionary.h"

#include <atomic>

using platform::isNilOrNull;

namespace {

const QString kName = QStringLiteral("name");
const QString kNameUpperCase = QStringLiteral("nameUpperCase");
const QString kType = QStringLiteral("playlistType");
const QString kIsLeaf = QStringLiteral("isLeaf");
const QString kSortOrder = QStringLiteral("mediaSortOrder");
const QString kDepth = QStringLiteral("depth");
const QString kChildren = QStringLiteral("children");
const QString kChildrenCount = QStringLiteral("childrenCount");
const QString kParent = QStringLiteral("parent");
const QString kMediaItems = QStringLiteral("mediaItems");
const QString kPersistentID = QStringLiteral("persistentID");

// Null selects the shared manager. The pointer is not owned here, so a manager that is set must
// outlive its use or be replaced with null first.
std::atomic<CVNPersistentIDManager*> g_registry{nullptr};

// These types are not leaves, cannot keep manual order, and export child nodes instead of songs.
bool holdsNodes(int type) {
    return type == CVNMediaPlaylistTypeFolder || type == CVNMediaPlaylistTypeGroup;
}

// The upper-case key holds capitals just for a Group: "Rock" gives "ROCK" there, but stays "Rock"
// for a Folder or a Playlist.
QString displayName(const QString& name, int type) {
    return type == CVNMediaPlaylistTypeGroup ? name.toUpper() : name;
}

// Signed decimal text, so -5 becomes "-5"; a null identifier converts to 0 and gives "0".
QString decimal(const QVariant& id) {
    return QString::asprintf("%lld", id.toLongLong());
}

} // namespace

const platform::ClassInfo& CVNMediaPlaylist::staticClassInfo() {
    using P = CVNMediaPlaylist;
    // Built once, on the first call. The table names the class's own setters, so a write by key
    // that goes through it has the same side effects as the typed call. The name getters return
    // the stored variant, not the string, which keeps a null name distinct from an empty one.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<P>(QStringLiteral("CVNMediaPlaylist"), CVNSongListRecord::staticClassInfo())
            .computed(
                kName, [](const P& p) { return p.stored(kName); }, [](P& p, const QVariant& v) { p.setName(v); })
            .computed(
                kNameUpperCase, [](const P& p) { return p.stored(kNameUpperCase); },
                [](P& p, const QVariant& v) { p.setNameUpperCase(v); })
            .property(kType, &P::playlistType, &P::setPlaylistType)
            .property(kSortOrder, &P::mediaSortOrder, &P::setMediaSortOrder)
            .computed(
                kParent, [](const P& p) { return recordValue(p.parent()); },
                [](P& p, const QVariant& v) {
                    // A value that is not a node casts to null, which setParent takes as a request
                    // to make this node a root.
                    p.setParent(std::dynamic_pointer_cast<P>(v.value<platform::ObjectPtr>()));
                })
            .computed(
                kChildren, [](const P& p) { return p.primitiveValueForKey(kChildren); },
                [](P& p, const QVariant& v) {
                    QList<std::shared_ptr<P>> nodes;
                    // Entries that are not nodes are dropped, and a value that is not a list
                    // converts to an empty one, which clears the children.
                    for (const QVariant& e : v.toList())
                        if (auto node = std::dynamic_pointer_cast<P>(e.value<platform::ObjectPtr>()))
                            nodes.append(node);
                    p.setChildren(nodes);
                })
            .build();
    return info;
}

CVNPersistentIDManager& CVNMediaPlaylist::persistentIDManager() {
    // Read on each call, so a manager set later takes effect at once; identifiers reserved in the
    // previous one are not carried over.
    CVNPersistentIDManager* registry = g_registry.load();
    return registry ? *registry : CVNPersistentIDManager::sharedPersistentIDManager();
}

void CVNMediaPlaylist::setPersistentIDManager(CVNPersistentIDManager* manager) {
    g_registry.store(manager);
}

// ----- creation and identity

std::shared_ptr<CVNMediaPlaylist>
CVNMediaPlaylist::createPlaylistOfType(int type, const QString& name, const std::shared_ptr<CVNMediaPlaylist>& parent,
                                       const QVariant& suggestedPersistentID,
                                       const platform::ManagedObjectContextPtr& context) {
    auto node = insertInContext<CVNMediaPlaylist>(context, kEntityName);
    if (!node)
        return nullptr;
    // The type comes before the name because setupName reads it to build the upper-case form, and
    // setPlaylistType does not rebuild that form afterwards.
    node->setPlaylistTypeAsEnum(type);
    node->updateChildrenCount(0); // stored from the start, so that loading the node again finds nothing to repair
    node->getUniquePersistentIDForSuggestedPersistentID(suggestedPersistentID);
    node->setValueForKey(kNewSortIndex, QStringLiteral("sortIndex"));
    node->setName(name);
    node->setParent(parent);
    return node;
}

QVariant CVNMediaPlaylist::getUniquePersistentID() {
    const auto id = persistentIDManager().getUniquePersitentIDInDomain(CVNPersistentIDManager::kMediaPlaylistDomain);
    return id ? QVariant(qlonglong(*id)) : QVariant();
}

void CVNMediaPlaylist::getUniquePersistentIDForSuggestedPersistentID(const QVariant& suggested) {
    const auto id = persistentIDManager().getUniquePersitentIDForSuggestedPersistentID(
        suggested, CVNPersistentIDManager::kMediaPlaylistDomain);
    // When the manager yields no identifier, null is stored, replacing what was there.
    setValueForKey(id ? QVariant(qlonglong(*id)) : QVariant(), kPersistentID);
}

void CVNMediaPlaylist::reserveNewPersistentID() {
    // The old identifier is not handed back: when a loaded node gives way to another holder, that
    // other node still uses it.
    setValueForKey(getUniquePersistentID(), kPersistentID);
}

void CVNMediaPlaylist::prepareForDeletion() {
    // The counterpart of the reservation made at creation or load; a node without an identifier
    // has nothing to hand back.
    if (!isNilOrNull(persistentID()))
        persistentIDManager().putPersistentID(persistentID(), CVNPersistentIDManager::kMediaPlaylistDomain);
}

// ----- name and type

void CVNMediaPlaylist::setupName(const QVariant& name) {
    // A null name clears both keys, whereas an empty but non-null string is stored as an empty
    // name.
    const QString text = isNilOrNull(name) ? QString() : name.toString();
    // Both keys are announced before either is stored, so an observer of one does not see the new
    // name beside the old upper-case form. The stores are silent because the announcements are
    // made here.
    willChangeValueForKey(kName);
    willChangeValueForKey(kNameUpperCase);
    storeSilently(kName, text.isNull() ? QVariant() : QVariant(text));
    storeSilently(kNameUpperCase, text.isNull() ? QVariant() : QVariant(displayName(text, playlistTypeAsEnum())));
    didChangeValueForKey(kNameUpperCase);
    didChangeValueForKey(kName);
}

void CVNMediaPlaylist::setPlaylistType(const QVariant& type) {
    bool ok = false;
    // A value that cannot be coerced leaves the type, leaf flag and sort order untouched.
    const QVariant v = coerced(kType, type, &ok);
    if (!ok)
        return;
    willChangeValueForKey(kType);
    storeSilently(kType, v);
    // Runs after the store, since setMediaSortOrder reads the type back, and inside the announced
    // change, so observers of the type find matching values. Turning a manually sorted Playlist
    // into a Folder clears isLeaf and changes the order to title.
    updateIsLeafWithPlaylistType(playlistTypeAsEnum());
    checkSortOrderForPlaylistType(playlistTypeAsEnum());
    didChangeValueForKey(kType);
}

void CVNMediaPlaylist::updateIsLeafWithPlaylistType(int type) {
    const bool leaf = !holdsNodes(type);
    // The has check writes the flag out even if an absent one would read as the right value.
    if (!has(kIsLeaf) || isLeaf() != leaf)
        setValueForKey(leaf, kIsLeaf);
}

int CVNMediaPlaylist::sortOrderForSortOrder(int order, int playlistType) {
    // Manual order on a Folder or Group becomes title order; other combinations pass through, so a
    // Playlist keeps manual.
    return order == CVNMediaFetchSortManual && holdsNodes(playlistType) ? CVNMediaFetchSortTitle : order;
}

void CVNMediaPlaylist::setMediaSortOrder(const QVariant& order) {
    bool ok = false;
    QVariant v = coerced(kSortOrder, order, &ok);
    if (!ok)
        return;
    // Null is stored as it is, which clears the order; the correction for a Folder or Group then
    // waits for checkSortOrderForPlaylistType.
    if (!isNilOrNull(v))
        v = qlonglong(sortOrderForSortOrder(int(v.toLongLong()), playlistTypeAsEnum()));
    storeNotifying(kSortOrder, v);
}

void CVNMediaPlaylist::checkSortOrderForPlaylistType(int type) {
    // No order reads as manual, which a Folder or Group never keeps.
    const int order = int(integerValue(kSortOrder));
    // The setter runs only for a real correction, so a node whose order already suits its type is
    // not written.
    const int corrected = sortOrderForSortOrder(order, type);
    if (corrected != order)
        setMediaSortOrder(corrected);
}

// ----- tree

bool CVNMediaPlaylist::isDescendantOf(const CVNMediaPlaylist& node) const {
    // Starts at the parent, so in an intact tree a node is not its own descendant. With A above B
    // above C, asking C about A visits B, then A, and returns true.
    for (auto up = parent(); up; up = up->parent()) {
        if (up.get() == &node)
            return true;
        if (up.get() == this) // a cycle already in the store: stop rather than loop
            return false;
    }
    return false;
}

bool CVNMediaPlaylist::setParent(const std::shared_ptr<CVNMediaPlaylist>& newParent) {
    // Null is accepted and detaches the node. The context check keeps a link from joining nodes of
    // two contexts.
    if (newParent && (newParent.get() == this || newParent->isDescendantOf(*this) ||
                      newParent->managedObjectContext() != managedObjectContext()))
        return false;
    const auto oldParent = parent();
    const auto self = std::static_pointer_cast<CVNMediaPlaylist>(shared_from_this());
    // The parents' lists change under their own announcements, the depth inside this node's "parent" pair.
    willChangeValueForKey(kParent);
    // With an unchanged parent the lists are left alone, but the depth and count below are still
    // brought up to date.
    if (oldParent != newParent) {
        // The last argument is false here because this method writes the parent itself;
        // addChildren and removeChildren pass true and leave that write out.
        if (oldParent)
            oldParent->changeMembersAnnounced(kChildren, {self}, false, false);
        setPrimitiveValueForKey(recordValue(newParent), kParent);
        if (newParent)
            newParent->changeMembersAnnounced(kChildren, {self}, true, false);
    }
    setupDepthWithParent(newParent);
    didChangeValueForKey(kParent);
    // Counts come from the final lists, so both moves must be done first. If old and new parent
    // are the same, the second pass finds the count right and writes nothing.
    for (const auto& node : {oldParent, newParent})
        if (node)
            node->updateChildrenCount(node->objectsForKey(kChildren).size());
    return true;
}

void CVNMediaPlaylist::setupDepthWithParent(const std::shared_ptr<CVNMediaPlaylist>& newParent) {
    // A parent without a stored depth works out its own first, climbing as far as needed. That
    // call may already reach this node through the parent's children, in which case the comparison
    // below ends the work.
    if (newParent && !newParent->has(kDepth))
        newParent->setupDepth();
    const qint64 depth = newParent ? newParent->depth() + 1 : 0;
    // An unchanged depth stops the descent, so the cost of a move is limited to the subtree that
    // shifts.
    if (has(kDepth) && this->depth() == depth)
        return;
    // Stored before the recursion because the children read it. Moving a node from depth 1 to
    // below one at depth 2 gives it 3 and its children 4.
    setValueForKey(depth, kDepth);
    const auto self = std::static_pointer_cast<CVNMediaPlaylist>(shared_from_this());
    for (const auto& child : children())
        if (child.get() != this)
            child->setupDepthWithParent(self);
}

QList<std::shared_ptr<CVNMediaPlaylist>> CVNMediaPlaylist::children() const {
    return cvnRecordsForKey<CVNMediaPlaylist>(*this, kChildren);
}

bool CVNMediaPlaylist::addChildrenObject(const std::shared_ptr<CVNMediaPlaylist>& child) {
    // Reports a refusal to the caller; addChildren repeats the test but skips such nodes silently.
    if (!child || child.get() == this || isDescendantOf(*child))
        return false;
    addChildren({child});
    return true;
}

void CVNMediaPlaylist::removeChildrenObject(const std::shared_ptr<CVNMediaPlaylist>& child) {
    // Null and nodes that are not children here are ignored by removeChildren.
    removeChildren({child});
}

void CVNMediaPlaylist::addChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& nodes) {
    QList<std::shared_ptr<CVNMediaPlaylist>> adding;
    // Collected before the change, while the nodes still name their former parents, and listed
    // once each so that their counts can be corrected at the end.
    QList<std::shared_ptr<CVNMediaPlaylist>> oldParents;
    for (const auto& node : nodes) {
        if (!node || node.get() == this || isDescendantOf(*node))
            continue; // would cut the subtree off the tree
        adding.append(node);
        if (const auto up = node->parent(); up && up.get() != this && !oldParents.contains(up))
            oldParents.append(up);
    }
    const auto self = std::static_pointer_cast<CVNMediaPlaylist>(shared_from_this());
    changeMembersAnnounced(kChildren, asRecords(adding), true, true, [&] {
        for (const auto& node : adding)
            node->setupDepthWithParent(self);
    });
    // Read from the list itself, because the added nodes may include some that were already
    // children.
    updateChildrenCount(objectsForKey(kChildren).size());
    for (const auto& up : oldParents)
        up->updateChildrenCount(up->objectsForKey(kChildren).size());
}

void CVNMediaPlaylist::removeChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& nodes) {
    QList<std::shared_ptr<CVNMediaPlaylist>> removing;
    // Filtering by current children matters: a node belonging to another parent would otherwise
    // have its depth reset to 0 while still attached there.
    const auto current = children();
    for (const auto& node : nodes)
        if (node && current.contains(node))
            removing.append(node);
    changeMembersAnnounced(kChildren, asRecords(removing), false, true, [&] {
        for (const auto& node : removing)
            node->setupDepthWithParent(nullptr);
    });
    updateChildrenCount(objectsForKey(kChildren).size());
}

void CVNMediaPlaylist::setChildren(const QList<std::shared_ptr<CVNMediaPlaylist>>& nodes) {
    // Keeps the given order and the first of any duplicates. Null, this node, its ancestors and
    // nodes of another context are left out.
    QList<std::shared_ptr<CVNMediaPlaylist>> wanted;
    for (const auto& node : nodes)
        if (node && node.get() != this && !isDescendantOf(*node) && !wanted.contains(node) &&
            node->managedObjectContext() == managedObjectContext())
            wanted.append(node);
    // Taken before the list is replaced, since comparing it with the wanted list decides which
    // nodes leave and which arrive.
    const auto before = children();
    const auto self = std::static_pointer_cast<CVNMediaPlaylist>(shared_from_this());
    // One announced change of the whole set, with the count updated before it ends; each node that comes or
    // goes announces its new parent (and depth) inside it.
    willChangeValueForKey(kChildren);
    QList<std::shared_ptr<CVNMediaPlaylist>> oldParents;
    // Nodes are taken out of their former parents' lists first, so that none stays listed under
    // two parents. Their parent links still point to the old place until moveNode runs.
    for (const auto& node : wanted)
        if (const auto up = node->parent(); up && up != self) {
            up->changeMembersAnnounced(kChildren, {node}, false, false);
            if (!oldParents.contains(up))
                oldParents.append(up);
        }
    QVariantList values;
    for (const auto& node : wanted)
        values.append(recordValue(node));
    setPrimitiveValueForKey(values, kChildren);
    // Writes just the parent link and depth, because the lists are already final; setParent would
    // change them a second time.
    const auto moveNode = [](const std::shared_ptr<CVNMediaPlaylist>& node,
                             const std::shared_ptr<CVNMediaPlaylist>& parent) {
        node->willChangeValueForKey(kParent);
        node->setPrimitiveValueForKey(recordValue(parent), kParent);
        node->setupDepthWithParent(parent);
        node->didChangeValueForKey(kParent);
    };
    // With A and B before and B and C wanted, A loses its parent and gets depth 0, C is attached
    // here, and B is not touched.
    for (const auto& node : before)
        if (!wanted.contains(node))
            moveNode(node, nullptr);
    for (const auto& node : wanted)
        if (!before.contains(node))
            moveNode(node, self);
    updateChildrenCount(wanted.size());
    didChangeValueForKey(kChildren);
    for (const auto& up : oldParents)
        up->updateChildrenCount(up->objectsForKey(kChildren).size());
}

void CVNMediaPlaylist::updateChildrenCount(qint64 count) {
    // An equal count is not written again, but an absent one is stored even when it is zero.
    if (!has(kChildrenCount) || childrenCount() != count)
        setValueForKey(count, kChildrenCount);
}

// ----- reads

bool CVNMediaPlaylist::isITunesList() const {
    // The range test relies on the enum numbering the types from Songs to Albums consecutively. A
    // node of another type still counts if it has the configuration relation.
    const int type = playlistTypeAsEnum();
    return (type >= CVNMediaPlaylistTypeSongs && type <= CVNMediaPlaylistTypeAlbums) ||
           related<platform::ManagedObject>(QStringLiteral("configDataITunesLists")) != nullptr;
}

QString CVNMediaPlaylist::stringForPlaylistType(int type) {
    // Indexed by the type's number, so a new type needs an entry at the same position here and in
    // the icon list. Numbers outside the list give the untranslated "Undefined".
    static const QStringList names = {QStringLiteral("Playlist"),
                                      QStringLiteral("Folder"),
                                      QStringLiteral("Group"),
                                      QStringLiteral("All Tunes"),
                                      QStringLiteral("All Tunes with Marks"),
                                      QStringLiteral("Songs"),
                                      QStringLiteral("Playlists"),
                                      QStringLiteral("Artists"),
                                      QStringLiteral("Albums")};
    if (type < 0 || type >= names.size())
        return QStringLiteral("Undefined");
    return platform::localizedString(names[type], {}, names[type]);
}

QString CVNMediaPlaylist::iconImageNameForPlaylistType(int type) {
    // Parallel to the display names; Folder and Group share an icon, and an unknown type gives a
    // null string.
    static const QStringList names = {QStringLiteral("icon_tunes_playlist"),   QStringLiteral("icon_tunes_folder"),
                                      QStringLiteral("icon_tunes_folder"),     QStringLiteral("icon_tunes_alltunes"),
                                      QStringLiteral("icon_tunes_withmarks"),  QStringLiteral("icon_itunes_songs"),
                                      QStringLiteral("icon_itunes_playlists"), QStringLiteral("icon_itunes_artists"),
                                      QStringLiteral("icon_itunes_albums")};
    return type >= 0 && type < names.size() ? names[type] : QString();
}

bool CVNMediaPlaylist::validPList(const QVariant& dictionary) {
    // Tests for the key that asDictionaryRecursive writes for each node; the identifier's value is
    // not checked, and another container type such as a hash is rejected.
    return dictionary.metaType().id() == QMetaType::QVariantMap &&
           dictionary.toMap().contains(QStringLiteral("persistentIDAsString"));
}

QVariantMap CVNMediaPlaylist::asDictionaryRecursive(bool recursive) const {
    QVariantMap dictionary = attributesAsMutableDictionary(*this);
    dictionary.insert(QStringLiteral("persistentIDAsString"), decimal(persistentID()));
    // A root, or a node whose parent has no identifier, gets no parent entry.
    if (const auto up = parent(); up && !isNilOrNull(up->persistentID()))
        dictionary.insert(QStringLiteral("parentPersistentIDAsString"), decimal(up->persistentID()));
    // Songs are written for a Playlist, and child nodes for a Folder or Group in a recursive
    // export. A non-recursive export of a Folder adds neither children nor the empty mark, so it
    // does not claim the folder is empty. The remaining types carry attributes and identifiers
    // alone.
    const int type = playlistTypeAsEnum();
    if (type == CVNMediaPlaylistTypePlaylist) {
        QVariantList songs;
        for (const auto& song : mediaItems())
            songs.append(decimal(song->stored(kPersistentID)));
        if (!songs.isEmpty())
            dictionary.insert(kMediaItems, songs);
        else
            dictionary.insert(kPlaylistIsEmptyKey, true);
    } else if (holdsNodes(type) && recursive) {
        QVariantList nodes;
        for (const auto& child : children())
            nodes.append(child->asDictionaryRecursive(true));
        if (!nodes.isEmpty())
            dictionary.insert(kChildren, nodes);
        else
            dictionary.insert(kPlaylistIsEmptyKey, true);
    }
    return dictionary;
}

void CVNMediaPlaylist::awakeFromFetch() {
    // Repairs write only what is off, so a loaded node does not turn up as changed.
    const qint64 count = objectsForKey(kChildren).size();
    if (!has(kChildrenCount) || childrenCount() != count)
        storeSilently(kChildrenCount, count);
    // The type is already loaded, so the values derived from it can be checked in the same way as
    // after a type change.
    updateIsLeafWithPlaylistType(playlistTypeAsEnum());
    checkSortOrderForPlaylistType(playlistTypeAsEnum());
    setupDepth();
    // Follows the same rule as setupName: no name means no upper-case name, and otherwise the type
    // decides. This also catches a form built under an earlier type.
    const QVariant upper = has(kName) ? QVariant(displayName(name(), playlistTypeAsEnum())) : QVariant();
    if (stored(kNameUpperCase) != upper)
        storeSilently(kNameUpperCase, upper);
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    // Reserves the loaded identifier. The callback deals with one that is already reserved, and
    // replaces it only if a different node holds it.
    persistentIDManager().addPersistentIDsFromObjects({QVariant::fromValue(platform::ObjectPtr(self))}, kPersistentID,
                                                      CVNPersistentIDManager::kMediaPlaylistDomain,
                                                      [this](const QVariant&) {
                                                          if (!persistentIDHeldByAnotherNode())
                                                              return; // reserved by this node's earlier load
                                                          reserveNewPersistentID();
                                                      });
}

bool CVNMediaPlaylist::persistentIDHeldByAnotherNode() const {
    // A node loaded again (after it left memory) finds its own identifier reserved: it keeps it, since paths and
    // restored state name it; only a second node with the same identifier gets a fresh one.
    const auto pid = CVNPersistentIDManager::signedPersistentID(persistentID());
    const auto context = managedObjectContext();
    // Doubt counts as held: an unreadable identifier, no context or a failed fetch returns true,
    // so the caller reserves a fresh identifier rather than risk a duplicate.
    if (!pid || !context)
        return true;
    platform::FetchRequest request(kEntityName);
    // Compares in signed form, the form in which this class stores identifiers.
    request.setPredicate(platform::Predicate::comparison(kPersistentID, platform::Predicate::Operator::Equal,
                                                         qlonglong(*pid)));
    const auto holders = context->executeFetchRequest(request);
    if (!holders)
        return true;
    // The query can return this node too, so a match counts only when it is a different object,
    // compared by address.
    for (const auto& holder : *holders)
        if (holder.get() != this)
            return true;
    return false;
}
