#pragma once

#include "platform/foundation/Object.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class UserDefaults;
}

// One sort of a list: the key whose values are compared, the direction and the name of the comparison
// ("compare:", "caseInsensitiveCompare:", "localizedCaseInsensitiveCompare:").
struct CVNSortDescriptor {
    QString key;
    bool ascending = true;
    QString selector = QStringLiteral("compare:");
    bool operator==(const CVNSortDescriptor& other) const {
        return key == other.key && ascending == other.ascending && selector == other.selector;
    }
    // <0, 0 or >0 for two values of the key under this descriptor's comparison (direction not applied). Absent
    // values come first.
    static int compareValues(const QVariant& a, const QVariant& b, const QString& selector);
    int compare(const QVariant& a, const QVariant& b) const {
        const int c = compareValues(a, b, selector);
        return ascending ? c : -c;
    }
};
using CVNSortDescriptors = QList<CVNSortDescriptor>;

// Sort descriptors kept in the user defaults as an array of {"key", "ascending", "selector"} dictionaries.
namespace CVNSortDescriptorDefaults {
void storeSortDescriptors(const CVNSortDescriptors& descriptors, const QString& key, platform::UserDefaults& defaults);
// Nothing when no array is stored or no descriptor results. Entries that are not dictionaries are skipped; an
// entry without "selector" takes the default selector, or "compare:" without one.
std::optional<CVNSortDescriptors> sortDescriptorArrayFromUserDefaultsForKey(const QString& key,
                                                                            platform::UserDefaults& defaults,
                                                                            const QString& defaultSelector = {});
} // namespace CVNSortDescriptorDefaults

// The sort index a list writes when it renumbers: the position, or count − 1 − position when descending.
constexpr qint64 kCVNSortIndexReset = 2147483647;

// A node of an arranged tree: the object it shows and its arranged children. Owned by its parent (the root by
// the controller).
class CVNTreeNode {
public:
    explicit CVNTreeNode(platform::ObjectPtr object, CVNTreeNode* parent, bool leaf)
        : m_object(std::move(object)), m_parent(parent), m_leaf(leaf) {}
    const platform::ObjectPtr& representedObject() const { return m_object; }
    CVNTreeNode* parentNode() const { return m_parent; }
    const std::vector<std::shared_ptr<CVNTreeNode>>& childNodes() const { return m_children; }
    bool isLeaf() const { return m_leaf; }
    // The position below the root (the root itself has the empty path).
    QList<int> indexPath() const;
    int indexInParent() const;
    // All nodes below, depth first in child order, each followed by its own descendants.
    std::vector<CVNTreeNode*> descendants() const;
    bool isDescendantOfNode(const CVNTreeNode* node) const;

private:
    friend class CVNTreeController;
    platform::ObjectPtr m_object;
    CVNTreeNode* m_parent;
    bool m_leaf;
    std::vector<std::shared_ptr<CVNTreeNode>> m_children;
};

// The last index of a path (-1 for the empty path).
inline int lastIndex(const QList<int>& path) {
    return path.isEmpty() ? -1 : path.last();
}

// Arranges a tree of objects by its sort descriptors and, while sorted on the sort index with upkeep on, keeps
// each object's sort index equal to its arranged position among its siblings. Moves place nodes where they are
// dropped and renumber; a moved object first gets kCVNSortIndexReset so that a later arrangement without upkeep
// puts it last. Observers hear of a new arrangement, a new selection and new sort descriptors. Main thread.
class CVNTreeController {
public:
    using Observer = std::function<void()>;
    // Before the arranged nodes change (views let go of them) and after.
    void observeWillArrange(Observer o) { m_willArrangeObservers.push_back(std::move(o)); }
    void observeArrangedObjects(Observer o) { m_arrangedObservers.push_back(std::move(o)); }
    void observeSelectedObjects(Observer o) { m_selectionObservers.push_back(std::move(o)); }
    void observeSortDescriptors(Observer o) { m_sortObservers.push_back(std::move(o)); }

    using ObjectList = QList<platform::ObjectPtr>;
    using ChildrenOf = std::function<ObjectList(const platform::ObjectPtr&)>;
    using LeafOf = std::function<bool(const platform::ObjectPtr&)>;
    // Makes the object a child of the parent object (none: a top-level object).
    using Reparent = std::function<void(const platform::ObjectPtr& object, const platform::ObjectPtr& parent)>;

    CVNTreeController(ChildrenOf childrenOf, LeafOf leafOf, Reparent reparent = {});

    void setContent(const ObjectList& topLevel);
    const ObjectList& content() const { return m_content; }
    CVNTreeNode* arrangedRoot() const { return m_root.get(); }
    void rearrangeObjects();

    QString sortIndexKey();
    void setSortIndexKey(const QString& key) { m_sortIndexKey = key; }
    bool shouldSetSortIndex() const { return m_shouldSetSortIndex; }
    void setShouldSetSortIndex(bool on) { m_shouldSetSortIndex = on; }
    bool sortDescriptorsContainsSortIndex() const { return m_containsSortIndex; }
    bool sortIsAscending() const { return m_sortIsAscending; }
    const CVNSortDescriptors& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const CVNSortDescriptors& descriptors);

    CVNTreeNode* nodeAtIndexPath(const QList<int>& path) const;
    CVNTreeNode* nodeForObject(const platform::Object* object) const;
    CVNTreeNode* nodeForObject(const platform::Object* object, const CVNTreeNode* inChildrenOfNode) const;
    CVNTreeNode* parentOfNodeAtIndexPath(const QList<int>& path) const;

    void insertObject(const platform::ObjectPtr& object, const QList<int>& atArrangedObjectIndexPath);
    void insertObjects(const ObjectList& objects, const QList<QList<int>>& atArrangedObjectIndexPaths);
    void removeObjectAtArrangedObjectIndexPath(const QList<int>& path);
    void removeObjectsAtArrangedObjectIndexPaths(const QList<QList<int>>& paths);
    void moveNode(CVNTreeNode* node, const QList<int>& toIndexPath);
    void moveNodes(const std::vector<CVNTreeNode*>& nodes, const QList<int>& toIndexPath);

    void updateSortOrderOfNodesWithParentNode(CVNTreeNode* parent, bool recursive);
    void updateSortOrderOfNodesWithParentNodes(const QSet<CVNTreeNode*>& parents, bool recursive);
    void updateSortOrderOfAllNodes() { updateSortOrderOfNodesWithParentNode(m_root.get(), true); }
    void resetObjectSortIndex(const platform::ObjectPtr& object);

    // Selection, as index paths of the arranged tree.
    const QList<QList<int>>& selectionIndexPaths() const { return m_selection; }
    void setSelectionIndexPaths(const QList<QList<int>>& paths);
    void setSelectionIndexPath(const QList<int>& path) {
        setSelectionIndexPaths(path.isEmpty() ? QList<QList<int>>{} : QList<QList<int>>{path});
    }
    std::vector<CVNTreeNode*> selectedNodes() const;
    ObjectList selectedObjects() const;

private:
    bool upkeep() const { return m_shouldSetSortIndex && m_containsSortIndex; }
    std::shared_ptr<CVNTreeNode> buildNode(const platform::ObjectPtr& object, CVNTreeNode* parent, int depth);
    void sortObjects(ObjectList& objects) const;
    void renumberObjectOfNode(CVNTreeNode* node, int siblingCount);
    std::shared_ptr<CVNTreeNode> detach(CVNTreeNode* node);
    void attach(std::shared_ptr<CVNTreeNode> node, CVNTreeNode* parent, int index);
    void arrangedChanged(const std::function<void()>& change);
    QList<QList<int>> selectionPathsForObjects(const ObjectList& objects) const;

    ChildrenOf m_childrenOf;
    LeafOf m_leafOf;
    Reparent m_reparent;
    ObjectList m_content;
    std::shared_ptr<CVNTreeNode> m_root;
    QString m_sortIndexKey;
    bool m_shouldSetSortIndex = false;
    bool m_containsSortIndex = false;
    bool m_sortIsAscending = true;
    CVNSortDescriptors m_sortDescriptors;
    QList<QList<int>> m_selection;
    std::vector<Observer> m_willArrangeObservers, m_arrangedObservers, m_selectionObservers, m_sortObservers;
};

// A flat list with the same sort-index upkeep.
class CVNArrayController : public std::enable_shared_from_this<CVNArrayController> {
public:
    using ObjectList = QList<platform::ObjectPtr>;
    CVNArrayController() = default;
    virtual ~CVNArrayController() = default;

    virtual void setContent(const ObjectList& objects);
    const ObjectList& content() const { return m_content; }
    const ObjectList& arrangedObjects() const { return m_arranged; }
    void rearrangeObjects();

    QString sortIndexKey();
    void setSortIndexKey(const QString& key) { m_sortIndexKey = key; }
    bool shouldSetSortIndex() const { return m_shouldSetSortIndex; }
    void setShouldSetSortIndex(bool on) { m_shouldSetSortIndex = on; }
    bool clearSortDescriptorsForSortIndexSort() const { return m_clearForSortIndex; }
    void setClearSortDescriptorsForSortIndexSort(bool on) { m_clearForSortIndex = on; }
    bool sortDescriptorsContainsSortIndex() const { return m_containsSortIndex; }
    bool sortIsAscending() const { return m_sortIsAscending; }
    bool isSorting() const { return m_shouldSetSortIndex && m_containsSortIndex; }
    const CVNSortDescriptors& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const CVNSortDescriptors& descriptors);

    void setSortIndexForObject(const platform::ObjectPtr& object, qint64 index);
    void updateSortOrder();
    // Called after every new arrangement (a finished background sort among them).
    std::function<void()> arrangedObjectsChanged;

protected:
    // The arrangement of the content; the base sorts by all descriptors.
    virtual ObjectList arrangeObjects(const ObjectList& objects);

private:
    ObjectList m_content;
    ObjectList m_arranged;
    QString m_sortIndexKey;
    bool m_shouldSetSortIndex = false;
    bool m_clearForSortIndex = false;
    bool m_containsSortIndex = false;
    bool m_sortIsAscending = true;
    CVNSortDescriptors m_sortDescriptors;
};

// Arranges by the first sort descriptor on a background queue and caches each result by key, selector and
// direction. The sort works on a snapshot of the values taken on the main thread; a result that arrives after
// the content was replaced is dropped. Until a key's first sort has finished the arrangement is empty; without
// a descriptor the content shows unsorted.
class CVNCachingArrayController : public CVNArrayController {
public:
    CVNCachingArrayController() = default;
    void setContent(const ObjectList& objects) override;
    static QString cacheKeyForDescriptor(const CVNSortDescriptor& descriptor);
    bool hasCachedArrangementForKey(const QString& key) const;

protected:
    ObjectList arrangeObjects(const ObjectList& objects) override;

private:
    struct Entry {
        bool running = false;
        ObjectList sorted;
    };
    QHash<QString, Entry> m_cachedSortDictionary;
    quint64 m_contentGeneration = 0;
};
