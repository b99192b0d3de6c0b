/*
 * Sorts trees and lists of objects by key descriptors and, where index upkeep is on, writes each
 * object's place back into its sort index value. The controllers keep the content as given and
 * arrange a sorted copy of it. Tree changes run between a will-arrange and an arranged notice,
 * with the selection remembered as objects and turned back into index paths afterwards. A full
 * rearrangement builds new nodes, so node pointers and paths from before it must not be kept. The
 * caching list sorts in the background, shows an empty list meanwhile, and rearranges again once
 * the result is stored.
 */
#include "ui/library/CVNSortIndexControllers.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/UserDefaults.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>

using platform::ObjectPtr;

namespace {

// Decides whether compareValues treats a pair as numbers or as text. Booleans count as numbers, so
// false sorts before true as 0 before 1.
bool isNumeric(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

template <class T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Records that are gone keep whatever they held.
bool writable(const ObjectPtr& object) {
    if (!object)
        return false;
    // A plain object can be written at any time; a record must also be undeleted and still have a
    // context.
    return !object->isRecord() || (!object->isRecordDeleted() && object->recordContext());
}

// An object without a stored index reads as 0, so the callers, which write just on a difference,
// leave it untouched when its place is 0.
quint64 sortIndexOf(const ObjectPtr& object, const QString& key) {
    const QVariant v = object->valueForKey(key);
    return platform::isNilOrNull(v) ? 0 : v.toULongLong();
}

void notifyAll(const std::vector<std::function<void()>>& observers) {
    // A copy: an observer may add another.
    const auto copy = observers;
    // An observer added during this pass is first called at the next notice.
    for (const auto& o : copy)
        o();
}

} // namespace

// Missing values sort before present ones and tie with each other. Numbers compare as numbers and
// dates as dates, but a mixed pair falls through to text: the number 10 against the string "9"
// gives "10" before "9".
int CVNSortDescriptor::compareValues(const QVariant& a, const QVariant& b, const QString& selector) {
    const bool noA = platform::isNilOrNull(a), noB = platform::isNilOrNull(b);
    if (noA || noB)
        return noA == noB ? 0 : (noA ? -1 : 1);
    if (isNumeric(a) && isNumeric(b)) {
        // One floating-point side is enough to compare both as doubles. As integers, 2.4 and 2
        // would tie.
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double || a.typeId() == QMetaType::Float ||
            b.typeId() == QMetaType::Float)
            return threeWay(a.toDouble(), b.toDouble());
        return threeWay(a.toLongLong(), b.toLongLong());
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return threeWay(a.toDateTime(), b.toDateTime());
    const QString sa = a.toString(), sb = b.toString();
    // Selectors are matched by prefix, so the variants of a name share one rule. Folding the case
    // first makes "Rock" and "rock" tie under the locale's order; with no matching prefix the
    // comparison is case-sensitive.
    if (selector.startsWith(QStringLiteral("localized")))
        return QString::localeAwareCompare(sa.toCaseFolded(), sb.toCaseFolded());
    if (selector.startsWith(QStringLiteral("caseInsensitive")))
        return QString::compare(sa, sb, Qt::CaseInsensitive);
    return QString::compare(sa, sb);
}

namespace CVNSortDescriptorDefaults {

void storeSortDescriptors(const CVNSortDescriptors& descriptors, const QString& key, platform::UserDefaults& defaults) {
    QVariantList stored;
    for (const CVNSortDescriptor& d : descriptors) {
        // A descriptor without a key names no value to sort by, so it is not stored.
        if (d.key.isEmpty())
            continue;
        stored.append(QVariantMap{{QStringLiteral("key"), d.key},
                                  {QStringLiteral("ascending"), d.ascending},
                                  {QStringLiteral("selector"), d.selector}});
    }
    defaults.setObject(stored, key);
}

// Entries that are not maps are skipped, and a map without "ascending" reads as descending. If
// nothing usable remains the result is nullopt, so a stored empty list and an absent one look the
// same to the caller.
std::optional<CVNSortDescriptors> sortDescriptorArrayFromUserDefaultsForKey(const QString& key,
                                                                            platform::UserDefaults& defaults,
                                                                            const QString& defaultSelector) {
    CVNSortDescriptors result;
    for (const QVariant& entry : defaults.arrayForKey(key)) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        CVNSortDescriptor d;
        d.key = map.value(QStringLiteral("key")).toString();
        d.ascending = map.value(QStringLiteral("ascending")).toBool();
        // A stored selector wins even when it is empty; the default is for entries that have no
        // selector at all.
        if (map.contains(QStringLiteral("selector")))
            d.selector = map.value(QStringLiteral("selector")).toString();
        else if (!defaultSelector.isEmpty())
            d.selector = defaultSelector;
        result.append(d);
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

} // namespace CVNSortDescriptorDefaults

// ----- nodes

QList<int> CVNTreeNode::indexPath() const {
    // Climbs to the root, putting each index in front. The second child of the first top-level
    // node gives {0, 1}, and the root gives an empty path.
    QList<int> path;
    for (const CVNTreeNode* n = this; n->m_parent; n = n->m_parent)
        path.prepend(n->indexInParent());
    return path;
}

// Searches the siblings for this very node, so the cost grows with their number. The root has no
// parent and gives -1.
int CVNTreeNode::indexInParent() const {
    if (!m_parent)
        return -1;
    const auto& siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return -1;
}

// Lists each child directly before its own descendants and leaves out the node itself.
std::vector<CVNTreeNode*> CVNTreeNode::descendants() const {
    std::vector<CVNTreeNode*> all;
    for (const auto& child : m_children) {
        all.push_back(child.get());
        const auto below = child->descendants();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

bool CVNTreeNode::isDescendantOfNode(const CVNTreeNode* node) const {
    if (!node)
        return false;
    // The walk starts at the parent, so a node is not its own descendant; moves therefore test for
    // the node itself separately.
    for (const CVNTreeNode* n = m_parent; n; n = n->m_parent)
        if (n == node)
            return true;
    return false;
}

// ----- tree controller

CVNTreeController::CVNTreeController(ChildrenOf childrenOf, LeafOf leafOf, Reparent reparent)
    : m_childrenOf(std::move(childrenOf)), m_leafOf(std::move(leafOf)), m_reparent(std::move(reparent)),
      m_root(std::make_shared<CVNTreeNode>(nullptr, nullptr, false)) {}

QString CVNTreeController::sortIndexKey() {
    if (m_sortIndexKey.isEmpty())
        m_sortIndexKey = QStringLiteral("sortIndex");
    return m_sortIndexKey;
}

void CVNTreeController::setContent(const ObjectList& topLevel) {
    m_content = topLevel;
    rearrangeObjects();
}

// Later descriptors decide only when the earlier ones tie, and the stable sort keeps the incoming
// order when all of them tie. With no descriptors the order stays as given.
void CVNTreeController::sortObjects(ObjectList& objects) const {
    if (m_sortDescriptors.isEmpty())
        return;
    std::stable_sort(objects.begin(), objects.end(), [this](const ObjectPtr& a, const ObjectPtr& b) {
        for (const CVNSortDescriptor& d : m_sortDescriptors) {
            const int c = d.compare(a->valueForKey(d.key), b->valueForKey(d.key));
            if (c != 0)
                return c < 0;
        }
        return false;
    });
}

std::shared_ptr<CVNTreeNode> CVNTreeController::buildNode(const ObjectPtr& object, CVNTreeNode* parent, int depth) {
    const bool leaf = object && m_leafOf && m_leafOf(object);
    auto node = std::make_shared<CVNTreeNode>(object, parent, leaf);
    // The root has depth 0, so a node at depth 65 is still created but gets no children.
    if (leaf || depth > 64) // a cycle in the objects' relations must not hang the window
        return node;
    // A null object stands for the root, whose children are the content itself. The list is a
    // copy, so sorting it leaves m_content in its given order.
    ObjectList children = object ? (m_childrenOf ? m_childrenOf(object) : ObjectList{}) : m_content;
    sortObjects(children);
    for (const ObjectPtr& child : children)
        if (child)
            node->m_children.push_back(buildNode(child, node.get(), depth + 1));
    return node;
}

// Objects no longer in the tree yield no path, which is how removed objects leave the selection.
QList<QList<int>> CVNTreeController::selectionPathsForObjects(const ObjectList& objects) const {
    QList<QList<int>> paths;
    for (const ObjectPtr& o : objects)
        if (CVNTreeNode* n = nodeForObject(o.get()))
            paths.append(n->indexPath());
    return paths;
}

void CVNTreeController::rearrangeObjects() {
    // The selection has to be read as objects while the old tree stands, because its paths may
    // lead to other nodes in the new one.
    const ObjectList selected = selectedObjects();
    notifyAll(m_willArrangeObservers);
    const auto old = m_root; // alive until the views have let go
    m_root = buildNode(nullptr, nullptr, 0);
    const auto before = m_selection;
    // The paths are renewed before the arranged notice, so its observers already see a selection
    // that fits the new tree. If the selected object moves from {2} to {0}, the selection
    // observers are told as well.
    m_selection = selectionPathsForObjects(selected);
    notifyAll(m_arrangedObservers);
    if (before != m_selection || m_selection.isEmpty() != selected.isEmpty())
        notifyAll(m_selectionObservers);
}

// Wraps an edit of the existing tree, with the same saving and restoring of the selection as a
// full rearrangement. The change runs between the two notices, and selection observers are told
// even if the paths stay equal.
void CVNTreeController::arrangedChanged(const std::function<void()>& change) {
    const ObjectList selected = selectedObjects();
    notifyAll(m_willArrangeObservers);
    change();
    m_selection = selectionPathsForObjects(selected);
    notifyAll(m_arrangedObservers);
    notifyAll(m_selectionObservers);
}

void CVNTreeController::setSortDescriptors(const CVNSortDescriptors& descriptors) {
    if (descriptors == m_sortDescriptors)
        return;
    m_sortDescriptors = descriptors;
    // Both flags must be set before the renumbering below, which takes its direction from
    // m_sortIsAscending. Only the first descriptor counts for them, and an empty list counts as
    // ascending.
    m_containsSortIndex = !descriptors.isEmpty() && descriptors.first().key == sortIndexKey();
    m_sortIsAscending = descriptors.isEmpty() || descriptors.first().ascending;
    // Rearranging comes first because the numbers are taken from the nodes' places in the new
    // order.
    rearrangeObjects();
    updateSortOrderOfAllNodes();
    notifyAll(m_sortObservers);
}

// An empty path gives the root, and an index outside a node's children gives null.
CVNTreeNode* CVNTreeController::nodeAtIndexPath(const QList<int>& path) const {
    CVNTreeNode* node = m_root.get();
    for (int index : path) {
        if (index < 0 || size_t(index) >= node->m_children.size())
            return nullptr;
        node = node->m_children[size_t(index)].get();
    }
    return node;
}

CVNTreeNode* CVNTreeController::nodeForObject(const platform::Object* object) const {
    return nodeForObject(object, m_root.get());
}

// Looks through all direct children before going deeper, so an object that appears at both levels
// is found at the nearer one.
CVNTreeNode* CVNTreeController::nodeForObject(const platform::Object* object, const CVNTreeNode* in) const {
    if (!object || !in)
        return nullptr;
    for (const auto& child : in->m_children)
        if (child->m_object.get() == object)
            return child.get();
    for (const auto& child : in->m_children)
        if (!child->m_leaf)
            if (CVNTreeNode* found = nodeForObject(object, child.get()))
                return found;
    return nullptr;
}

// The node at the path itself need not exist, so a path one past the last child works as a place
// to insert. An empty path has no parent and gives null.
CVNTreeNode* CVNTreeController::parentOfNodeAtIndexPath(const QList<int>& path) const {
    if (path.isEmpty())
        return nullptr;
    return nodeAtIndexPath(path.mid(0, path.size() - 1));
}

void CVNTreeController::renumberObjectOfNode(CVNTreeNode* node, int siblingCount) {
    const ObjectPtr& object = node->m_object;
    if (!writable(object))
        return;
    const QString key = sortIndexKey();
    const int index = node->indexInParent();
    // In descending order the numbers run backwards so that sorting by them gives the shown order
    // again: of 4 siblings, the first gets 4 - 1 - 0 = 3.
    const quint64 target = quint64(m_sortIsAscending ? index : siblingCount - 1 - index);
    // Equal values are not written, which spares the object a change that alters nothing.
    if (sortIndexOf(object, key) != target)
        object->setValueForKey(QVariant::fromValue(target), key);
}

void CVNTreeController::updateSortOrderOfNodesWithParentNode(CVNTreeNode* parent, bool recursive) {
    // With upkeep off nothing is numbered, at this level or below.
    if (!parent || !upkeep())
        return;
    const int count = int(parent->m_children.size());
    for (const auto& child : parent->m_children) {
        if (recursive)
            updateSortOrderOfNodesWithParentNode(child.get(), true);
        renumberObjectOfNode(child.get(), count);
    }
}

void CVNTreeController::updateSortOrderOfNodesWithParentNodes(const QSet<CVNTreeNode*>& parents, bool recursive) {
    for (CVNTreeNode* parent : parents)
        updateSortOrderOfNodesWithParentNode(parent, recursive);
}

void CVNTreeController::resetObjectSortIndex(const ObjectPtr& object) {
    if (writable(object))
        object->setValueForKey(QVariant::fromValue(qint64(kCVNSortIndexReset)), sortIndexKey());
}

// The node must have a parent. The copied pointer is what keeps the branch alive once its place
// among the siblings is erased.
std::shared_ptr<CVNTreeNode> CVNTreeController::detach(CVNTreeNode* node) {
    CVNTreeNode* parent = node->m_parent;
    auto& siblings = parent->m_children;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& n) { return n.get() == node; });
    auto held = *it;
    siblings.erase(it);
    held->m_parent = nullptr;
    return held;
}

void CVNTreeController::attach(std::shared_ptr<CVNTreeNode> node, CVNTreeNode* parent, int index) {
    // An index past the end appends and a negative one inserts at the front: 7 among 3 children
    // becomes 3.
    index = std::clamp(index, 0, int(parent->m_children.size()));
    node->m_parent = parent;
    parent->m_children.insert(parent->m_children.begin() + index, std::move(node));
}

void CVNTreeController::insertObject(const ObjectPtr& object, const QList<int>& path) {
    insertObjects({object}, {path});
}

void CVNTreeController::insertObjects(const ObjectList& objects, const QList<QList<int>>& paths) {
    arrangedChanged([&] {
        QSet<CVNTreeNode*> parents;
        // Paths are resolved one after another, so each must allow for the objects inserted before
        // it. For the path {1, 2} the object goes under the node at {1}, in place 2.
        for (qsizetype i = 0; i < objects.size() && i < paths.size(); ++i) {
            CVNTreeNode* parent = parentOfNodeAtIndexPath(paths[i]);
            if (!parent || parent->m_leaf || !objects[i])
                continue;
            // The relation is changed before the branch is built, because buildNode asks the
            // objects for their children.
            if (m_reparent)
                m_reparent(objects[i], parent->m_object);
            attach(buildNode(objects[i], parent, 1), parent, lastIndex(paths[i]));
            parents.insert(parent);
        }
        updateSortOrderOfNodesWithParentNodes(parents, false);
    });
}

void CVNTreeController::removeObjectAtArrangedObjectIndexPath(const QList<int>& path) {
    removeObjectsAtArrangedObjectIndexPaths({path});
}

void CVNTreeController::removeObjectsAtArrangedObjectIndexPaths(const QList<QList<int>>& paths) {
    arrangedChanged([&] {
        QSet<CVNTreeNode*> parents;
        std::vector<CVNTreeNode*> nodes;
        // All paths are turned into nodes before the first removal. With A, B and C, taking out A
        // at {0} would otherwise make {1} mean C instead of B.
        for (const auto& path : paths)
            if (CVNTreeNode* n = nodeAtIndexPath(path); n && n != m_root.get()) {
                nodes.push_back(n);
                parents.insert(n->m_parent);
            }
        for (CVNTreeNode* n : nodes) {
            // Removed nodes and everything below them need no new numbers, so they are dropped
            // from the parents to renumber.
            parents.remove(n);
            for (CVNTreeNode* below : n->descendants())
                parents.remove(below);
        }
        std::vector<std::shared_ptr<CVNTreeNode>> removed;
        for (CVNTreeNode* n : nodes) {
            // detach clears the parent of the node it takes out, so a path given twice is skipped
            // the second time. A node inside a detached branch still has its parent and is taken
            // out of that branch in turn.
            if (!n->m_parent)
                continue; // below another removed node
            // Holding the detached branches keeps the raw pointers in nodes and their descendants
            // valid until the loop is done.
            removed.push_back(detach(n));
            if (m_reparent)
                m_reparent(removed.back()->m_object, nullptr);
        }
        updateSortOrderOfNodesWithParentNodes(parents, false);
    });
}

void CVNTreeController::moveNode(CVNTreeNode* node, const QList<int>& path) {
    if (!node || node == m_root.get() || path.isEmpty() || path == node->indexPath())
        return;
    CVNTreeNode* oldParent = node->m_parent;
    CVNTreeNode* newParent = parentOfNodeAtIndexPath(path);
    // A node cannot go under a leaf, itself or its own descendant; the last two would cut the
    // branch off from the root.
    if (!newParent || newParent->m_leaf || newParent == node || newParent->isDescendantOfNode(node))
        return;
    int index = lastIndex(path);
    const int own = node->indexInParent();
    if (newParent == oldParent) {
        // The index counts places before the node is taken out, so the gap right after the node is
        // where it already lies.
        if (index == own + 1)
            return;
        index = std::min(index, int(oldParent->m_children.size()));
    }
    arrangedChanged([&] {
        // With A, B and C, moving A to index 2 becomes index 1 once A is out, giving B, A, C.
        if (newParent == oldParent && index > own)
            --index; // the node's own place closes first
        auto held = detach(node);
        attach(held, newParent, index);
        if (m_reparent && newParent != oldParent)
            m_reparent(held->m_object, newParent->m_object);
        // The reset comes before renumbering, so the final place overwrites it; with upkeep off
        // the reset value stays.
        resetObjectSortIndex(held->m_object);
        updateSortOrderOfNodesWithParentNode(oldParent, false);
        if (newParent != oldParent)
            updateSortOrderOfNodesWithParentNode(newParent, false);
    });
}

void CVNTreeController::moveNodes(const std::vector<CVNTreeNode*>& nodes, const QList<int>& path) {
    CVNTreeNode* newParent = parentOfNodeAtIndexPath(path);
    if (!newParent || newParent->m_leaf || nodes.empty())
        return;
    // One unsuitable node stops the whole move before any notice goes out or any node changes
    // place.
    for (CVNTreeNode* n : nodes)
        if (!n || n == m_root.get() || n == newParent || newParent->isDescendantOfNode(n))
            return;
    arrangedChanged([&] {
        QSet<CVNTreeNode*> parents;
        int index = lastIndex(path);
        for (CVNTreeNode* n : nodes) {
            CVNTreeNode* oldParent = n->m_parent;
            parents.insert(oldParent);
            // Taking a node from in front of the target shifts the target back by one. Moving A
            // and C to index 4 in A, B, C, D first gives B, C, D, A, then B, D, A, C, so the moved
            // nodes stay together in the given order.
            if (oldParent == newParent && n->indexInParent() < index)
                --index;
            auto held = detach(n);
            attach(held, newParent, index);
            index = held->indexInParent() + 1;
            if (m_reparent && oldParent != newParent)
                m_reparent(held->m_object, newParent->m_object);
        }
        for (CVNTreeNode* n : nodes) {
            parents.insert(n->m_parent);
            resetObjectSortIndex(n->m_object);
        }
        updateSortOrderOfNodesWithParentNodes(parents, false);
    });
}

void CVNTreeController::setSelectionIndexPaths(const QList<QList<int>>& paths) {
    // Paths that lead nowhere, duplicates and the empty path of the root are dropped, and the rest
    // keep their order.
    QList<QList<int>> valid;
    for (const auto& p : paths)
        if (!p.isEmpty() && nodeAtIndexPath(p) && !valid.contains(p))
            valid.append(p);
    if (valid == m_selection)
        return;
    m_selection = valid;
    notifyAll(m_selectionObservers);
}

std::vector<CVNTreeNode*> CVNTreeController::selectedNodes() const {
    std::vector<CVNTreeNode*> nodes;
    for (const auto& p : m_selection)
        if (CVNTreeNode* n = nodeAtIndexPath(p))
            nodes.push_back(n);
    return nodes;
}

CVNTreeController::ObjectList CVNTreeController::selectedObjects() const {
    ObjectList objects;
    for (CVNTreeNode* n : selectedNodes())
        objects.append(n->m_object);
    return objects;
}

// ----- array controller

QString CVNArrayController::sortIndexKey() {
    if (m_sortIndexKey.isEmpty())
        m_sortIndexKey = QStringLiteral("sortIndex");
    return m_sortIndexKey;
}

void CVNArrayController::setContent(const ObjectList& objects) {
    m_content = objects;
    rearrangeObjects();
}

// The callback runs after each arrangement, even if the order came out the same.
void CVNArrayController::rearrangeObjects() {
    m_arranged = arrangeObjects(m_content);
    if (arrangedObjectsChanged)
        arrangedObjectsChanged();
}

CVNArrayController::ObjectList CVNArrayController::arrangeObjects(const ObjectList& objects) {
    ObjectList sorted = objects;
    if (m_sortDescriptors.isEmpty())
        return sorted;
    std::stable_sort(sorted.begin(), sorted.end(), [this](const ObjectPtr& a, const ObjectPtr& b) {
        for (const CVNSortDescriptor& d : m_sortDescriptors) {
            const int c = d.compare(a->valueForKey(d.key), b->valueForKey(d.key));
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    return sorted;
}

void CVNArrayController::setSortDescriptors(const CVNSortDescriptors& given) {
    const bool same = given == m_sortDescriptors;
    CVNSortDescriptors descriptors = given;
    if (m_clearForSortIndex && !m_sortDescriptors.isEmpty() && m_sortDescriptors.first().key == sortIndexKey())
        descriptors.clear(); // a list on its sort index leaves it for the unsorted state, not another sort
    m_sortDescriptors = descriptors;
    if (same)
        return;
    m_containsSortIndex = !descriptors.isEmpty() && descriptors.first().key == sortIndexKey();
    m_sortIsAscending = descriptors.isEmpty() || descriptors.first().ascending;
    // The new order must be in place first, since updateSortOrder numbers m_arranged from front to
    // back.
    rearrangeObjects();
    updateSortOrder();
}

void CVNArrayController::setSortIndexForObject(const ObjectPtr& object, qint64 index) {
    if (!writable(object))
        return;
    const QString key = sortIndexKey();
    // The index is compared and stored as unsigned, the form sortIndexOf reads.
    if (sortIndexOf(object, key) != quint64(index))
        object->setValueForKey(QVariant::fromValue(quint64(index)), key);
}

void CVNArrayController::updateSortOrder() {
    if (!isSorting())
        return;
    const qint64 count = m_arranged.size();
    // Three objects get 0, 1, 2 when ascending and 2, 1, 0 when descending, so a sort by index in
    // the same direction restores this order.
    qint64 counter = m_sortIsAscending ? 0 : count - 1;
    for (const ObjectPtr& object : m_arranged) {
        setSortIndexForObject(object, counter);
        counter += m_sortIsAscending ? 1 : -1;
    }
}

// ----- caching array controller

QString CVNCachingArrayController::cacheKeyForDescriptor(const CVNSortDescriptor& d) {
    // The key holds all that decides the order: an ascending "title" with the selector "compare:"
    // gives "title-compare:-1".
    return QStringLiteral("%1-%2-%3").arg(d.key, d.selector).arg(d.ascending ? 1 : 0);
}

// An entry whose sort is still running does not count as cached.
bool CVNCachingArrayController::hasCachedArrangementForKey(const QString& key) const {
    const auto it = m_cachedSortDictionary.constFind(key);
    return it != m_cachedSortDictionary.cend() && !it->running;
}

void CVNCachingArrayController::setContent(const ObjectList& objects) {
    // Cached lists hold the old objects, so they go before the base class rearranges. The raised
    // generation makes sorts already under way drop their results.
    m_cachedSortDictionary.clear();
    ++m_contentGeneration;
    CVNArrayController::setContent(objects);
}

CVNCachingArrayController::ObjectList CVNCachingArrayController::arrangeObjects(const ObjectList& objects) {
    if (sortDescriptors().isEmpty())
        return objects;
    // The cached order rests on the first descriptor alone; further ones do not break ties, and
    // tied objects keep their content order.
    const CVNSortDescriptor descriptor = sortDescriptors().first();
    const QString key = cacheKeyForDescriptor(descriptor);
    if (const auto it = m_cachedSortDictionary.constFind(key); it != m_cachedSortDictionary.cend())
        return it->running ? ObjectList{} : it->sorted;
    // The running entry is stored before the sort is queued, so another call for the same order
    // returns an empty list instead of starting a second sort.
    m_cachedSortDictionary.insert(key, Entry{true, {}});
    // The values are read here, on the main thread; the background sort sees only this snapshot.
    auto values = std::make_shared<std::vector<QVariant>>();
    values->reserve(size_t(objects.size()));
    // A null object still adds an empty value, keeping positions in values and objects equal; the
    // sorted indices are later used on objects.
    for (const ObjectPtr& o : objects)
        values->push_back(o ? o->valueForKey(descriptor.key) : QVariant());
    const quint64 generation = m_contentGeneration;
    // A weak pointer lets the controller be destroyed while a sort is running; the result is then
    // dropped.
    std::weak_ptr<CVNArrayController> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, values, descriptor, generation, key, objects] {
        std::vector<int> order(values->size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return descriptor.compare((*values)[size_t(a)], (*values)[size_t(b)]) < 0;
        });
        platform::DispatchQueue::main()->async([weak, order = std::move(order), generation, key, objects] {
            auto self = std::static_pointer_cast<CVNCachingArrayController>(weak.lock());
            if (!self || generation != self->m_contentGeneration)
                return; // gone, or sorted objects that were replaced since
            ObjectList sorted;
            sorted.reserve(qsizetype(order.size()));
            for (int i : order)
                sorted.append(objects[i]);
            self->m_cachedSortDictionary.insert(key, Entry{false, std::move(sorted)});
            // This calls arrangeObjects again, which now finds the finished entry. If the
            // descriptors changed meanwhile, the result stays cached under its own key and the
            // current order is arranged instead.
            self->rearrangeObjects();
        });
    });
    return {};
}
