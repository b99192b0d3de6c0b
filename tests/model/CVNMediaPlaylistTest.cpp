#include "ModelFixture.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "utilities/CVNPersistentIDManager.h"

namespace {

struct Playlists : ModelFixture {
    CVNPersistentIDManager registry; // each test its own identifiers
    void SetUp() override {
        ModelFixture::SetUp();
        CVNMediaPlaylist::setPersistentIDManager(&registry);
    }
    void TearDown() override {
        CVNMediaPlaylist::setPersistentIDManager(nullptr);
        ModelFixture::TearDown();
    }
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
    EXPECT_EQ(folder->nameUpperCase(), QStringLiteral("Library"));
    group->setNameUpperCase(QStringLiteral("Songs"));
    EXPECT_EQ(group->name(), QStringLiteral("Songs")) << "editing the display name renames";
    EXPECT_FALSE(group->isLeaf());
    EXPECT_FALSE(folder->isLeaf());
    EXPECT_TRUE(list->isLeaf());
    EXPECT_EQ(list->valueForKey("sortIndex").toLongLong(), CVNMediaPlaylist::kNewSortIndex);

    folder->setMediaSortOrder(CVNMediaFetchSortManual);
    EXPECT_EQ(folder->mediaSortOrder().toInt(), CVNMediaFetchSortTitle);
    list->setMediaSortOrder(CVNMediaFetchSortManual);
    EXPECT_EQ(list->mediaSortOrder().toInt(), CVNMediaFetchSortManual);
    list->setPlaylistTypeAsEnum(CVNMediaPlaylistTypeFolder);
    EXPECT_EQ(list->mediaSortOrder().toInt(), CVNMediaFetchSortTitle);
    EXPECT_FALSE(list->isLeaf());
    EXPECT_EQ(CVNMediaPlaylist::sortOrderForSortOrder(0, CVNMediaPlaylistTypeGroup), 1);
    EXPECT_EQ(CVNMediaPlaylist::stringForPlaylistType(4), QStringLiteral("All Tunes with Marks"));
    EXPECT_EQ(CVNMediaPlaylist::stringForPlaylistType(12), QStringLiteral("Undefined"));
    EXPECT_TRUE(CVNMediaPlaylist::iconImageNameForPlaylistType(12).isNull());
    EXPECT_EQ(CVNMediaPlaylist::iconImageNameForPlaylistType(2), QStringLiteral("icon_tunes_folder"));
}

TEST_F(Playlists, DepthFollowsTheParentDownTheSubtreeAndCyclesAreRefused) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"));
    auto a = node(CVNMediaPlaylistTypeFolder, QStringLiteral("A"), root);
    auto b = node(CVNMediaPlaylistTypeFolder, QStringLiteral("B"), a);
    auto moving = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Moving"), root);
    auto child = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Child"), moving);
    EXPECT_EQ(b->depth(), 2);
    EXPECT_EQ(root->childrenCount(), 2);
    ASSERT_TRUE(moving->setParent(b));
    EXPECT_EQ(moving->depth(), 3);
    EXPECT_EQ(child->depth(), 4);
    EXPECT_EQ(root->childrenCount(), 1) << "the old parent's count follows";
    EXPECT_EQ(b->childrenCount(), 1);

    EXPECT_FALSE(a->setParent(a)) << "itself";
    EXPECT_FALSE(a->setParent(child)) << "its own descendant";
    EXPECT_FALSE(child->addChildrenObject(a));
    EXPECT_EQ(a->parent(), root);
    EXPECT_FALSE(a->setValueForKey(QVariant::fromValue(platform::ObjectPtr(child)), QStringLiteral("parent")) &&
                 a->parent() == child);
    EXPECT_EQ(a->depth(), 1);

    ASSERT_TRUE(root->addChildrenObject(child));
    EXPECT_EQ(child->depth(), 1);
    EXPECT_EQ(moving->childrenCount(), 0);
    EXPECT_EQ(root->childrenCount(), 2);
    ASSERT_TRUE(child->setParent(nullptr));
    EXPECT_EQ(child->depth(), 0);
    EXPECT_EQ(root->childrenCount(), 1);
}

TEST_F(Playlists, IdentifiersAreUniqueAmongNodes) {
    auto first = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("First"), nullptr, 500);
    auto second = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Second"), nullptr, 500);
    EXPECT_EQ(first->persistentID().toLongLong(), 500);
    EXPECT_NE(second->persistentID().toLongLong(), 500);
    EXPECT_TRUE(registry.persistentIDInUse(500, CVNPersistentIDManager::kMediaPlaylistDomain));
    EXPECT_TRUE(registry.persistentIDInUse(second->persistentID(), CVNPersistentIDManager::kMediaPlaylistDomain));
    second->setValueForKey(500, QStringLiteral("persistentID"));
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
    context->deleteObject(loaded[0]);
    EXPECT_FALSE(registry.persistentIDInUse(loaded[0]->valueForKey("persistentID"),
                                            CVNPersistentIDManager::kMediaPlaylistDomain));
}

TEST_F(Playlists, DictionaryForms) {
    auto root = node(CVNMediaPlaylistTypeGroup, QStringLiteral("Root"), nullptr, 1);
    auto folder = node(CVNMediaPlaylistTypeFolder, QStringLiteral("Folder"), root, 2);
    auto list = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Set"), folder, 3);
    auto empty = node(CVNMediaPlaylistTypePlaylist, QStringLiteral("Empty"), folder, 4);
    for (qint64 id : {30, 10, 20}) {
        auto song = insert<CVNMediaItemLocalData>(CVNMediaItemLocalData::kEntityName);
        song->setValueForKey(id, QStringLiteral("persistentID"));
        list->addMediaItemsObject(song);
        list->addMediaItemsObject(song);
    }
    list->moveMediaItemsObjectsAtIndexes({2}, 0);
    const QVariantMap rootForm = jsonRoundTrip(root->asDictionary());
    EXPECT_FALSE(rootForm.contains("parentPersistentIDAsString"));
    const QVariantList children = rootForm.value("children").toList();
    ASSERT_EQ(children.size(), 1);
    const QVariantMap folderForm = children[0].toMap();
    EXPECT_EQ(folderForm.value("parentPersistentIDAsString"), QStringLiteral("1"));
    EXPECT_EQ(folderForm.value("name"), QStringLiteral("Folder"));
    QMap<QString, QVariantMap> byName;
    for (const QVariant& c : folderForm.value("children").toList())
        byName.insert(c.toMap().value("name").toString(), c.toMap());
    EXPECT_EQ(byName.value("Set").value("mediaItems").toList(), (QVariantList{"20", "30", "10"}));
    EXPECT_FALSE(byName.value("Empty").contains("mediaItems"));
    EXPECT_FALSE(folder->asDictionaryRecursive(false).contains("children"));
    EXPECT_TRUE(CVNMediaPlaylist::validPList(folderForm));
    EXPECT_FALSE(CVNMediaPlaylist::validPList(QVariantMap{{"name", "x"}}));
    EXPECT_FALSE(list->isITunesList());
    EXPECT_TRUE(node(CVNMediaPlaylistTypeAlbums, QStringLiteral("Albums"))->isITunesList());
}
