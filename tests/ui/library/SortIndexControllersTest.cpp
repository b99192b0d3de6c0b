// The sort-index upkeep of the tree and array controllers, the caching controller's background sorts and the
// sort descriptors kept in the user defaults.
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/library/CVNSortIndexControllers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A node of a small tree: a name, a sort index whose writes are counted, and children.
class Item : public platform::Object {
    // The macro supplies the in-class declaration of staticClassInfo, which is defined below,
    // outside the unnamed namespace.
    VELLORA_OBJECT(Item)
public:
    explicit Item(QString name = {}, bool leaf = true) : m_name(std::move(name)), m_leaf(leaf) {}
    QVariant name() const { return m_name; }
    void setName(const QVariant& v) { m_name = v.toString(); }
    QVariant sortIndex() const { return m_sortIndex; }
    // Every call counts, even one that stores the value already held. The tests can therefore tell
    // "not written" from "written with the same number".
    void setSortIndex(const QVariant& v) {
        m_sortIndex = v;
        ++writes;
    }
    QList<std::shared_ptr<Item>> children;
    // Not owning: the children list holds the shared pointers downwards, so a shared pointer back
    // up would form a cycle. It is null for the root and for items not yet in a tree.
    Item* parent = nullptr;
    bool leaf() const { return m_leaf; }
    int writes = 0;

private:
    QString m_name;
    QVariant m_sortIndex;
    bool m_leaf;
};

} // namespace

// The table is built once, on the first call, and makes name and sortIndex reachable by key, as in
// valueForKey. Children and leaf are not registered here; Tree passes them to the controller as
// functions instead.
const platform::ClassInfo& Item::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<Item> b(QStringLiteral("Item"), platform::Object::staticClassInfo());
        b.property(QStringLiteral("name"), &Item::name, &Item::setName)
            .property(QStringLiteral("sortIndex"), &Item::sortIndex, &Item::setSortIndex);
        return b.build();
    }();
    return info;
}

namespace {

using ItemPtr = std::shared_ptr<Item>;

// Fixture that joins a model of Items to a tree controller through three functions: one lists the
// children, one tells leaves, and one changes the parent. A test adds its items first and then
// calls sortOnIndex, which hands the root to the controller.
struct Tree {
    ItemPtr root = std::make_shared<Item>(QStringLiteral("root"), false);
    std::shared_ptr<CVNTreeController> controller = std::make_shared<CVNTreeController>(
        [](const platform::ObjectPtr& o) {
            CVNTreeController::ObjectList list;
            for (const auto& c : std::static_pointer_cast<Item>(o)->children)
                list.append(c);
            return list;
        },
        [](const platform::ObjectPtr& o) { return std::static_pointer_cast<Item>(o)->leaf(); },
        [](const platform::ObjectPtr& o, const platform::ObjectPtr& p) {
            // The item leaves its old list before it joins the new one, so it is never listed
            // under two parents; the local shared pointer keeps it alive in between. It is
            // appended at the end whatever the target position, because the shown order comes from
            // the sort index. A null new parent leaves it in no list.
            auto item = std::static_pointer_cast<Item>(o);
            if (item->parent)
                item->parent->children.removeAll(item);
            auto to = std::static_pointer_cast<Item>(p);
            item->parent = to.get();
            if (to)
                to->children.append(item);
        });

    // Changes the model only and does not tell the controller, so it belongs before sortOnIndex.
    // The write counter is cleared after the initial index is set, so that later counts come from
    // the controller alone. The parent must not be null.
    ItemPtr add(const ItemPtr& parent, const QString& name, int sortIndex, bool leaf = true) {
        auto item = std::make_shared<Item>(name, leaf);
        item->setSortIndex(sortIndex);
        item->writes = 0;
        item->parent = parent.get();
        parent->children.append(item);
        return item;
    }
    // Upkeep is switched first so that it already applies when the content and the descriptors
    // arrive. The root is the only top-level object, which puts the items under test one level
    // below it.
    void sortOnIndex(bool ascending, bool upkeep = true) {
        controller->setShouldSetSortIndex(upkeep);
        controller->setContent({root});
        controller->setSortDescriptors({{QStringLiteral("sortIndex"), ascending, QStringLiteral("compare:")}});
    }
    // Reads the order from the controller's nodes, since the model's children list keeps the order
    // of appending. The parent must be known to the controller, as the node is used without a null
    // check.
    QStringList namesUnder(const ItemPtr& parent) const {
        QStringList names;
        for (const auto& n : controller->nodeForObject(parent.get())->childNodes())
            names.append(n->representedObject()->valueForKey(QStringLiteral("name")).toString());
        return names;
    }
    static QList<qint64> indexes(const QList<ItemPtr>& items) {
        QList<qint64> out;
        for (const auto& i : items)
            out.append(i->sortIndex().toLongLong());
        return out;
    }
};

} // namespace

TEST(SortIndexTree, RenumbersChildrenByPositionAscendingAndDescending) {
    for (bool ascending : {true, false}) {
        Tree t;
        QList<ItemPtr> kids;
        // The starting values 0, 10, 20, 30 and 40 are in order but have gaps, so the values 0 to
        // 4 expected below can come only from renumbering.
        for (int i = 0; i < 5; ++i)
            kids.append(t.add(t.root, QStringLiteral("k%1").arg(i), 10 * i));
        t.sortOnIndex(ascending);
        // Sorted on the index, the arranged order is k0..k4 ascending or k4..k0 descending; either way the top row
        // ends with the count - 1 when descending.
        QList<qint64> shownTopToBottom;
        for (const auto& n : t.controller->nodeForObject(t.root.get())->childNodes())
            shownTopToBottom.append(std::static_pointer_cast<Item>(n->representedObject())->sortIndex().toLongLong());
        // Ascending, row i gets i; descending, row i gets 4 - i. Either way k0 ends with 0 and k4
        // with 4, so renumbering never reverses the order it was derived from.
        EXPECT_EQ(shownTopToBottom, ascending ? QList<qint64>({0, 1, 2, 3, 4}) : QList<qint64>({4, 3, 2, 1, 0}));
    }
}

TEST(SortIndexTree, WithoutUpkeepInsertsAndRemovalsWriteNothingButAMoveStillResetsTheMovedObject) {
    Tree t;
    auto a = t.add(t.root, QStringLiteral("a"), 0);
    auto b = t.add(t.root, QStringLiteral("b"), 1);
    auto c = t.add(t.root, QStringLiteral("c"), 2);
    t.sortOnIndex(true, false);
    // Positions are given as full index paths: the root's own path followed by the place among its
    // children.
    const QList<int> rootPath = t.controller->nodeForObject(t.root.get())->indexPath();
    auto d = std::make_shared<Item>(QStringLiteral("d"));
    t.controller->insertObject(d, rootPath + QList<int>{0});
    EXPECT_EQ(a->writes + b->writes + c->writes + d->writes, 0);
    t.controller->removeObjectAtArrangedObjectIndexPath(rootPath + QList<int>{0});
    EXPECT_EQ(a->writes + b->writes + c->writes, 0);
    // With a, b and c left, position 3 is the slot after c. The moved object gets the reset value
    // instead of a position, and its siblings are not written.
    t.controller->moveNode(t.controller->nodeForObject(a.get()), rootPath + QList<int>{3});
    EXPECT_EQ(a->sortIndex().toLongLong(), kCVNSortIndexReset);
    EXPECT_EQ(b->writes + c->writes, 0);
}

TEST(SortIndexTree, MoveEdgeCases) {
    // The target is a slot counted while the moved item is still in place. Moving a from 0 to 2
    // therefore puts it before c, giving b, a, c, d, and moving b from 1 to 2 names the slot right
    // behind b, where it already is.
    const struct {
        const char* what;
        int from;
        int to;
        QStringList expected;
        bool moved;
    } cases[] = {
        {"right after itself is no move", 1, 2, {"a", "b", "c", "d"}, false},
        {"onto its own path is no move", 1, 1, {"a", "b", "c", "d"}, false},
        {"beyond the end goes to the end", 0, 99, {"b", "c", "d", "a"}, true},
        {"to the front", 3, 0, {"d", "a", "b", "c"}, true},
        {"down past one", 0, 2, {"b", "a", "c", "d"}, true},
    };
    for (const auto& c : cases) {
        Tree t;
        QList<ItemPtr> items;
        // The index is the list size before the append, so the items start with 0 to 3, equal to
        // their positions. Upkeep then has nothing to write until something really moves, which
        // the check on writes relies on.
        for (const char* n : {"a", "b", "c", "d"})
            items.append(t.add(t.root, QString::fromLatin1(n), int(items.size())));
        t.sortOnIndex(true);
        const QList<int> rootPath = t.controller->nodeForObject(t.root.get())->indexPath();
        t.controller->moveNode(t.controller->nodeForObject(items[c.from].get()), rootPath + QList<int>{c.to});
        EXPECT_EQ(t.namesUnder(t.root), c.expected) << c.what;
        // Renumbered to the new positions, so a new arrangement keeps them.
        t.controller->rearrangeObjects();
        EXPECT_EQ(t.namesUnder(t.root), c.expected) << c.what;
        EXPECT_EQ(items[c.from]->writes > 0, c.moved) << c.what;
    }
}

TEST(SortIndexTree, MovingIntoAnotherParentRenumbersBothAndRefusesItsOwnSubtree) {
    Tree t;
    auto folder = t.add(t.root, QStringLiteral("folder"), 0, false);
    auto inner = t.add(folder, QStringLiteral("inner"), 0, false);
    auto x = t.add(t.root, QStringLiteral("x"), 1);
    auto y = t.add(t.root, QStringLiteral("y"), 2);
    t.sortOnIndex(true);
    // Slot 0 of the folder lies before inner, so y gets 0 and inner goes from 0 to 1. Under the
    // root, folder and x keep 0 and 1.
    t.controller->moveNode(t.controller->nodeForObject(y.get()),
                           t.controller->nodeForObject(folder.get())->indexPath() + QList<int>{0});
    EXPECT_EQ(t.namesUnder(folder), QStringList({"y", "inner"}));
    EXPECT_EQ(Tree::indexes({y, inner}), QList<qint64>({0, 1}));
    EXPECT_EQ(Tree::indexes({folder, x}), QList<qint64>({0, 1}));
    // The parent pointer is changed by the fixture's third function, so this shows that the model
    // was changed along with the nodes.
    EXPECT_EQ(y->parent, folder.get());
    // A folder never goes into itself or below itself.
    t.controller->moveNode(t.controller->nodeForObject(folder.get()),
                           t.controller->nodeForObject(inner.get())->indexPath() + QList<int>{0});
    // Had the move been carried out, folder and inner would hold each other through their children
    // lists, a cycle of shared pointers cut off from the root.
    EXPECT_EQ(folder->parent, t.root.get());
}

TEST(SortIndexTree, SettingTheSameSortDescriptorsAgainNeitherRearrangesNorRenumbers) {
    Tree t;
    auto a = t.add(t.root, QStringLiteral("a"), 5);
    t.sortOnIndex(true);
    int arrangements = 0;
    // Registered after the first sort, so that sort is not counted.
    t.controller->observeArrangedObjects([&] { ++arrangements; });
    // Position 0 calls for index 0, so a 7 set behind the controller's back is a trap: any
    // renumbering would write to the item and raise the counter cleared on the next line.
    a->setSortIndex(7);
    a->writes = 0;
    t.controller->setSortDescriptors({{QStringLiteral("sortIndex"), true, QStringLiteral("compare:")}});
    EXPECT_EQ(arrangements, 0);
    EXPECT_EQ(a->writes, 0);
}

TEST(SortIndexTree, NodeForObjectLooksAtDirectChildrenBeforeDescending) {
    Tree t;
    auto folder = t.add(t.root, QStringLiteral("folder"), 0, false);
    auto deep = t.add(folder, QStringLiteral("deep"), 0);
    t.sortOnIndex(true);
    ASSERT_NE(t.controller->nodeForObject(deep.get()), nullptr);
    EXPECT_EQ(t.controller->nodeForObject(deep.get())->parentNode()->representedObject(), folder);
    // The list leaves out the node itself and puts a parent before its children: first folder,
    // then deep. The two checks below depend on that order.
    const auto descendants = t.controller->nodeForObject(t.root.get())->descendants();
    ASSERT_EQ(descendants.size(), 2u);
    EXPECT_TRUE(descendants[1]->isDescendantOfNode(descendants[0]));
    EXPECT_FALSE(descendants[0]->isDescendantOfNode(descendants[1]));
    // An object that is in no tree gives a null node, so callers have to check before using the
    // result.
    Item stranger;
    EXPECT_EQ(t.controller->nodeForObject(&stranger), nullptr);
}

TEST(SortIndexArray, UpkeepRenumbersAndASortIndexSortLeavesForUnsorted) {
    CVNArrayController controller;
    QList<ItemPtr> items;
    CVNArrayController::ObjectList objects;
    for (int i = 0; i < 3; ++i) {
        items.append(std::make_shared<Item>(QStringLiteral("n%1").arg(i)));
        // The indexes run 2, 1, 0, so the descending sort shows n0, n1, n2 with n0 on top.
        items.last()->setSortIndex(2 - i);
        objects.append(items.last());
    }
    controller.setShouldSetSortIndex(true);
    controller.setClearSortDescriptorsForSortIndexSort(true);
    controller.setContent(objects);
    controller.setSortDescriptors({{QStringLiteral("sortIndex"), false, QStringLiteral("compare:")}});
    ASSERT_TRUE(controller.isSorting());
    // Descending: the top row holds count - 1.
    EXPECT_EQ(controller.arrangedObjects().first()->valueForKey(QStringLiteral("sortIndex")).toLongLong(), 2);
    EXPECT_EQ(controller.arrangedObjects().last()->valueForKey(QStringLiteral("sortIndex")).toLongLong(), 0);
    // While the sort on the index is in force, a request for another key is not applied: it clears
    // the descriptors and leaves the controller unsorted. The same request made again starts from
    // the unsorted state and takes effect. This depends on the clear option set above.
    controller.setSortDescriptors({{QStringLiteral("name"), true, QStringLiteral("compare:")}});
    EXPECT_TRUE(controller.sortDescriptors().isEmpty());
    EXPECT_FALSE(controller.isSorting());
    controller.setSortDescriptors({{QStringLiteral("name"), true, QStringLiteral("compare:")}});
    EXPECT_EQ(controller.sortDescriptors().size(), 1);
    EXPECT_EQ(controller.arrangedObjects().first()->valueForKey(QStringLiteral("name")).toString(), "n0");
}

TEST(CachingArrayController, SortsInTheBackgroundCachesPerKeyAndDropsResultsForReplacedContent) {
    auto controller = std::make_shared<CVNCachingArrayController>();
    QList<ItemPtr> items;
    CVNArrayController::ObjectList objects;
    for (const char* n : {"c", "a", "b"}) {
        items.append(std::make_shared<Item>(QString::fromLatin1(n)));
        objects.append(items.last());
    }
    controller->setContent(objects);
    EXPECT_EQ(controller->arrangedObjects().size(), 3); // no descriptor: unsorted
    const CVNSortDescriptor byName{QStringLiteral("name"), true, QStringLiteral("compare:")};
    controller->setSortDescriptors({byName});
    EXPECT_TRUE(controller->arrangedObjects().isEmpty()); // the first sort for a key shows nothing yet
    // The result of a background sort arrives through the main loop, so the test has to run the
    // loop instead of just waiting.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return controller->arrangedObjects().size() == 3; }));
    EXPECT_EQ(controller->arrangedObjects().first(), items[1]);
    // A key sorted before shows its cached order at once, even after the values changed.
    controller->setSortDescriptors({{QStringLiteral("name"), false, QStringLiteral("compare:")}});
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return controller->arrangedObjects().size() == 3; }));
    // After the rename a fresh ascending sort would put "b" first. Finding items[1] still on top,
    // with no loop run in between, shows that the cached order was used.
    items[1]->setName(QStringLiteral("z"));
    controller->setSortDescriptors({byName});
    ASSERT_EQ(controller->arrangedObjects().size(), 3);
    EXPECT_EQ(controller->arrangedObjects().first(), items[1]);
    // New content empties the cache; a sort of the old content that finishes later is dropped.
    controller->setSortDescriptors({{QStringLiteral("sortIndex"), true, QStringLiteral("compare:")}});
    // The content is replaced before the main loop runs again, so the sort started on the three
    // old objects can deliver only after the change.
    controller->setContent({items[0]});
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        return controller->hasCachedArrangementForKey(CVNCachingArrayController::cacheKeyForDescriptor(
            {QStringLiteral("sortIndex"), true, QStringLiteral("compare:")}));
    }));
    // The extra time lets a late result of the old sort arrive. If it were accepted, three objects
    // would show instead of the single new one.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(controller->arrangedObjects(), CVNArrayController::ObjectList({items[0]}));
}

TEST(StoredSortDescriptors, RoundTripWithDefaultSelectorAndEmptyReadsAsNothing) {
    // Declared before the defaults so that the directory outlives the object whose file lies in
    // it.
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    using namespace CVNSortDescriptorDefaults;
    EXPECT_FALSE(sortDescriptorArrayFromUserDefaultsForKey(QStringLiteral("k"), defaults));
    // Storing an empty list reads back the same as a key that was never stored, so a caller cannot
    // tell the two apart.
    storeSortDescriptors({}, QStringLiteral("k"), defaults);
    EXPECT_FALSE(sortDescriptorArrayFromUserDefaultsForKey(QStringLiteral("k"), defaults));
    storeSortDescriptors({{QStringLiteral("title"), false, QStringLiteral("localizedCaseInsensitiveCompare:")},
                          {QString(), true, QStringLiteral("compare:")}},
                         QStringLiteral("k"), defaults);
    const auto back = sortDescriptorArrayFromUserDefaultsForKey(QStringLiteral("k"), defaults);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1); // the one without a key is left out
    EXPECT_EQ(back->first().selector, "localizedCaseInsensitiveCompare:");
    EXPECT_FALSE(back->first().ascending);
    // Written directly, past storeSortDescriptors, to feed the reader entries of odd shape: a
    // plain string, which is skipped, and a map that holds nothing but a key.
    defaults.setObject(
        QVariantList{QStringLiteral("junk"), QVariantMap{{QStringLiteral("key"), QStringLiteral("bpm")}}},
        QStringLiteral("k"));
    // The last argument fills in for a selector missing from the stored entry. The earlier round
    // trip got its own stored selector back.
    const auto defaulted = sortDescriptorArrayFromUserDefaultsForKey(QStringLiteral("k"), defaults,
                                                                     QStringLiteral("caseInsensitiveCompare:"));
    ASSERT_TRUE(defaulted);
    ASSERT_EQ(defaulted->size(), 1);
    EXPECT_EQ(defaulted->first().selector, "caseInsensitiveCompare:");
    EXPECT_FALSE(defaulted->first().ascending); // absent reads as descending
}
