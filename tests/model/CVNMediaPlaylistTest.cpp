/*
 * Exercises a tree of playlist nodes: what follows from a node's type, how depth and child counts
 * follow the parent, which moves are refused, how identifiers stay unique and what the dictionary
 * form holds. Nodes come from the fixture's node() helper, which creates them in the fixture's
 * context while a registry belonging to that one test is installed. The tests then change the tree
 * through typed setters as well as key-value calls, and check both the node that moved and the
 * parents it left or joined. Where the moment of an update matters, an observer records the tree's
 * state from inside the change report.
 */
#include "ModelFixture.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "utilities/CVNPersistentIDManager.h"

namespace {

struct Playlists : ModelFixture {
    CVNPersistentIDManager registry; // each test its own identifiers
    void SetUp() override {
        ModelFixture::SetUp();
        // The manager is state of the whole class, not of one node, so it has to be in place
        // before a test creates its first node.
        CVNMediaPlaylist::setPersistentIDManager(&registry);
    }
    void TearDown() override {
        // The registry is a member of the fixture and dies with it, so the class must let go of
        // the pointer here.
        CVNMediaPlaylist::setPersistentIDManager(nullptr);
        ModelFixture::TearDown();
    }
    // Without a parent the node is a root at depth 0. Without an id the caller leaves the
    // identifier open; a given id is only a request, as the identifier test shows.
    std::shared_ptr<CVNMediaPlaylist>
    node(int type, const QString& name, const std::shared_ptr<CVNMediaPlaylist>& parent = {}, const QVariant& id = {}) {
        return CVNMediaPlaylist::createPlaylistOfType(type, name, parent, id, context);
    }
};

} // namespace

TEST_F(Playlists, DisplayNameLeafFlagAndSortOrderFollowTheType) {
    auto group = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Library"));
    auto folder = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Library"));
    auto list = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Library"));
    EXPECT_EQ(group->nameUpperCase(), QStringLiteral("LIBRARY"));
    // Only the group's display name is put in capitals; the folder's comes back as it was given.
    EXPECT_EQ(folder->nameUpperCase(), QStringLiteral("Library"));
    group->setNameUpperCase(QStringLiteral("Songs"));
    EXPECT_EQ(group->name(), QStringLiteral("Songs")) << "editing the display name renames";
    EXPECT_FALSE(group->isLeaf());
    EXPECT_FALSE(folder->isLeaf());
    EXPECT_TRUE(list->isLeaf());
    EXPECT_EQ(list->valueForKey("sortIndex").toLongLong(), CVNMediaPlaylist::kNewSortIndex);
    EXPECT_EQ(group->mediaSortOrder(), QVariant(qlonglong(CVNMediaFetchSortTitle))) << "a new group sorts by title";
    EXPECT_EQ(folder->mediaSortOrder(), QVariant(qlonglong(CVNMediaFetchSortTitle)));
    EXPECT_EQ(list->mediaSortOrder().toInt(), CVNMediaFetchSortManual);

    // A folder does not take the manual order: the getter still answers title afterwards, while
    // the playlist below accepts the same call.
    folder->setMediaSortOrder(CVNMediaFetchSortManual);
    EXPECT_EQ(folder->mediaSortOrder().toInt(), CVNMediaFetchSortTitle);
    list->setMediaSortOrder(CVNMediaFetchSortManual);
    EXPECT_EQ(list->mediaSortOrder().toInt(), CVNMediaFetchSortManual);
    // Sort order and leaf flag follow the current type, so turning the list into a folder switches
    // its manual order to title and lets it have children.
    list->setPlaylistTypeAsEnum(CVNMediaPlaylistTypeFolder);
    EXPECT_EQ(list->mediaSortOrder().toInt(), CVNMediaFetchSortTitle);
    EXPECT_FALSE(list->isLeaf());
    EXPECT_EQ(CVNMediaPlaylist::sortOrderForSortOrder(0, CVNMediaPlaylistTypeGroup), 1);
    EXPECT_EQ(CVNMediaPlaylist::stringForPlaylistType(4), QStringLiteral("All Tunes with Marks"));
    // A type number with no entry gives the text "Undefined" and a null icon name instead of
    // failing.
    EXPECT_EQ(CVNMediaPlaylist::stringForPlaylistType(12), QStringLiteral("Undefined"));
    EXPECT_TRUE(CVNMediaPlaylist::iconImageNameForPlaylistType(12).isNull());
    EXPECT_EQ(CVNMediaPlaylist::iconImageNameForPlaylistType(2), QStringLiteral("icon_tunes_folder"));
}

TEST_F(Playlists, DepthFollowsTheParentDownTheSubtreeAndCyclesAreRefused) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"));
    // Starting depths are Root 0, A and Moving 1, B and Child 2.
    auto a = node(CVNMediaPlaylistTypeFolder, QStringLiteral("A"), root);
    auto b = node(CVNMediaPlaylistTypeFolder, QStringLiteral("B"), a);
    auto moving = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Moving"), root);
    auto child = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Child"), moving);
    EXPECT_EQ(b->depth(), 2);
    EXPECT_EQ(root->childrenCount(), 2);
    // B is at depth 2, so Moving lands at 3 and Child, which was not touched itself, goes from 2
    // to 4.
    ASSERT_TRUE(moving->setParent(b));
    EXPECT_EQ(moving->depth(), 3);
    EXPECT_EQ(child->depth(), 4);
    EXPECT_EQ(root->childrenCount(), 1) << "the old parent's count follows";
    EXPECT_EQ(b->childrenCount(), 1);

    EXPECT_FALSE(a->setParent(a)) << "itself";
    // The chain is now Root, A, B, Moving, Child, so putting A under Child would close a loop.
    EXPECT_FALSE(a->setParent(child)) << "its own descendant";
    // The same loop attempted from the parent's side has to be refused too.
    EXPECT_FALSE(child->addChildrenObject(a));
    EXPECT_EQ(a->parent(), root);
    // The key-value route passes if it either returns false or leaves the parent alone; what must
    // not happen is that Child becomes A's parent.
    EXPECT_FALSE(a->setValueForKey(QVariant::fromValue(platform::ObjectPtr(child)), QStringLiteral("parent")) &&
                 a->parent() == child);
    EXPECT_EQ(a->depth(), 1);

    // Adding a child that already has a parent moves it: Moving drops to no children, and Root
    // counts A and Child.
    ASSERT_TRUE(root->addChildrenObject(child));
    EXPECT_EQ(child->depth(), 1);
    EXPECT_EQ(moving->childrenCount(), 0);
    EXPECT_EQ(root->childrenCount(), 2);
    ASSERT_TRUE(child->setParent(nullptr));
    EXPECT_EQ(child->depth(), 0);
    EXPECT_EQ(root->childrenCount(), 1);
}

// Inside each report of "parent", notes the node's depth and its children's depths as it finds them.
class DepthProbe : public platform::Object {
public:
    QStringList seen;
    void observeValueForKeyPath(const QString& key, platform::Object* object, const platform::KeyValueChange& change,
                                void*) override {
        // With the prior option a change is also reported before it happens. Those reports are
        // skipped, so seen holds only the state after each change.
        if (change.isPrior)
            return;
        // The cast is unchecked, so the probe may only be attached to playlist nodes.
        const auto* node = static_cast<CVNMediaPlaylist*>(object);
        QStringList depths{QString::number(node->depth())};
        for (const auto& child : node->children())
            depths.append(QString::number(child->depth()));
        // An entry such as "parent Moving 3/4 count 1" reads as key, node name, the node's depth,
        // its children's depths, and its stored child count.
        seen.append(key + QLatin1Char(' ') + node->name() + QLatin1Char(' ') + depths.join(QLatin1Char('/')) +
                    QStringLiteral(" count ") + QString::number(node->childrenCount()));
    }
};

TEST_F(Playlists, DepthIsSetInsideTheParentChange) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"));
    // Root is 0 and A is 1, which puts Deep at 2.
    auto deep = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Deep"), node(CVNMediaPlaylistTypeFolder, "A", root));
    auto moving = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Moving"), root);
    node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Child"), moving);
    auto probe = std::make_shared<DepthProbe>();
    moving->addObserver(probe, QStringLiteral("parent"), platform::KeyValueObservingOptionPrior, nullptr);
    ASSERT_TRUE(moving->setParent(deep));
    // Setting an invalid variant through the key clears the parent, and must update depths just as
    // the typed setter does.
    ASSERT_TRUE(moving->setValueForKey(QVariant(), QStringLiteral("parent")));
    moving->removeObserver(probe.get(), QStringLiteral("parent"));
    // Under Deep the depths are 3 and 4, and as a root 0 and 1. If the subtree were updated only
    // after the report, the probe would have noted old numbers.
    EXPECT_EQ(probe->seen,
              (QStringList{QStringLiteral("parent Moving 3/4 count 1"), QStringLiteral("parent Moving 0/1 count 1")}));
    EXPECT_EQ(deep->childrenCount(), 0);
    EXPECT_FALSE(deep->children().contains(moving));
}

TEST_F(Playlists, SettingTheChildrenReplacesThemInOneChange) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"));
    auto folder = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Folder"), root);
    auto a = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("A"), root);
    auto b = node(CVNMediaPlaylistTypeFolder, QStringLiteral("B"));
    auto grandchild = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Grandchild"), b);
    auto probe = std::make_shared<DepthProbe>();
    folder->addObserver(probe, QStringLiteral("children"), platform::KeyValueObservingOptionPrior, nullptr);
    folder->setChildren({a, b, root, folder}); // the node itself and its ancestor are refused
    // Folder is at depth 1, so A and B both show 2. The two refused nodes leave no trace in the
    // count.
    EXPECT_EQ(probe->seen, (QStringList{QStringLiteral("children Folder 1/2/2 count 2")}))
        << "one report, with the count and depths already set";
    EXPECT_EQ(a->parent(), folder);
    EXPECT_EQ(b->parent(), folder);
    // Grandchild was at depth 1 under the parentless B; the update has to reach below the direct
    // children.
    EXPECT_EQ(grandchild->depth(), 3);
    EXPECT_EQ(root->childrenCount(), 1) << "the old parent's count follows";
    EXPECT_FALSE(root->children().contains(a));

    // The key-value form replaces the whole set as well: B stays, and A, missing from the new
    // list, is left without a parent at depth 0.
    folder->setValueForKey(QVariantList{QVariant::fromValue(platform::ObjectPtr(b))}, QStringLiteral("children"));
    folder->removeObserver(probe.get(), QStringLiteral("children"));
    EXPECT_EQ(probe->seen.size(), 2);
    EXPECT_EQ(probe->seen.last(), QStringLiteral("children Folder 1/2 count 1"));
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(a->depth(), 0);

    // Checks that the relationship and the count are also right on the node as fetched again, not
    // only on the one just edited.
    auto loaded = refetch(folder);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->children().size(), 1);
    EXPECT_EQ(loaded->children()[0]->name(), QStringLiteral("B"));
    EXPECT_EQ(loaded->childrenCount(), 1);
}

TEST_F(Playlists, IdentifiersAreUniqueAmongNodes) {
    auto first = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("First"), nullptr, 500);
    // 500 is already taken by the first node, so the request is not honoured and another
    // identifier is registered.
    auto second = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Second"), nullptr, 500);
    EXPECT_EQ(first->persistentID().toLongLong(), 500);
    EXPECT_NE(second->persistentID().toLongLong(), 500);
    EXPECT_TRUE(registry.persistentIDInUse(500, CVNPersistentIDManager::kMediaPlaylistDomain));
    EXPECT_TRUE(registry.persistentIDInUse(second->persistentID(), CVNPersistentIDManager::kMediaPlaylistDomain));
    // Writing through the key forces the duplicate that creation avoided, so that two nodes with
    // 500 get loaded below.
    second->setValueForKey(500, QStringLiteral("persistentID"));
    // The registry must be emptied before loading; with 500 still marked as used, neither loaded
    // node could keep it.
    registry.removeAllPersistentIDsInDomain(CVNPersistentIDManager::kMediaPlaylistDomain);
    reopen();
    platform::FetchRequest request(CVNMediaPlaylist::kEntityName);
    const auto loaded = context->executeFetchRequest(request).value_or(QList<platform::ManagedObjectPtr>{});
    ASSERT_EQ(loaded.size(), 2);
    QSet<qlonglong> ids;
    for (const auto& n : loaded)
        ids.insert(n->valueForKey("persistentID").toLongLong());
    EXPECT_EQ(ids.size(), 2) << "the second node loaded with a taken identifier gets a fresh one";
    EXPECT_TRUE(ids.contains(500));
    // The fetch has no sort order, so this may be either node; deleting it must release whichever
    // identifier it holds.
    context->deleteObject(loaded[0]);
    EXPECT_FALSE(registry.persistentIDInUse(loaded[0]->valueForKey("persistentID"),
                                            CVNPersistentIDManager::kMediaPlaylistDomain));
}

TEST_F(Playlists, DictionaryForms) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"), nullptr, 1);
    auto folder = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Folder"), root, 2);
    auto list = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Set"), folder, 3);
    auto empty = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Empty"), folder, 4);
    // Each song is added twice in the order 30, 10, 20; the second add must not produce a second
    // entry.
    for (qint64 id : {30, 10, 20}) {
        auto song = insert<CVNMediaItemLocalData>(CVNMediaItemLocalData::kEntityName);
        song->setValueForKey(id, QStringLiteral("persistentID"));
        list->addMediaItemsObject(song);
        list->addMediaItemsObject(song);
    }
    // Moves the entry at index 2 to the front, turning 30, 10, 20 into 20, 30, 10.
    list->moveMediaItemsObjectsAtIndexes({2}, 0);
    const QVariantMap rootForm = jsonRoundTrip(root->asDictionary());
    EXPECT_FALSE(rootForm.contains("parentPersistentIDAsString"));
    const QVariantList children = rootForm.value("children").toList();
    ASSERT_EQ(children.size(), 1);
    const QVariantMap folderForm = children[0].toMap();
    EXPECT_EQ(folderForm.value("parentPersistentIDAsString"), QStringLiteral("1"));
    EXPECT_EQ(folderForm.value("name"), QStringLiteral("Folder"));
    // Looking children up by name keeps the test independent of their order in the dictionary.
    QMap<QString, QVariantMap> byName;
    for (const QVariant& c : folderForm.value("children").toList())
        byName.insert(c.toMap().value("name").toString(), c.toMap());
    EXPECT_EQ(byName.value("Set").value("mediaItems").toList(), (QVariantList{"20", "30", "10"}));
    // An empty playlist leaves the key out rather than writing an empty list.
    EXPECT_FALSE(byName.value("Empty").contains("mediaItems"));
    EXPECT_FALSE(folder->asDictionaryRecursive(false).contains("children"));
    EXPECT_TRUE(CVNMediaPlaylist::validPList(folderForm));
    // A name alone is not enough for a valid dictionary, while the exported folder form passes.
    EXPECT_FALSE(CVNMediaPlaylist::validPList(QVariantMap{{"name", "x"}}));
    EXPECT_FALSE(list->isITunesList());
    EXPECT_TRUE(node(CVNMediaPlaylistTypeAlbums, QStringLiteral("Albums"))->isITunesList());
}
