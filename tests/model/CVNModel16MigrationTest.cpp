/*
 * Checks the migration of a model 15 store by writing one, migrating it to a second file and
 * reading that file with the current model. The fixture's openContext() serves both halves,
 * replacing the coordinator and context each time. Old records are written as plain key and value
 * pairs, then read back as typed objects through all(). The old context and coordinator must be
 * released between the two halves.
 */
#include "ModelFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModel16Migration.h"
#include "model/CVNPlaybackParams.h"

using namespace platform;

namespace {

// A store of model 15 written record by record, migrated, then opened with the current model.
struct Model16Migration : ::testing::Test {
    // Members are built in the order they are declared, so the directory must come before the two
    // paths made from it. It is also destroyed last, after the context and coordinator.
    QTemporaryDir dir;
    QString oldPath = dir.filePath(QStringLiteral("old.sqlite"));
    QString newPath = dir.filePath(QStringLiteral("new.sqlite"));
    ManagedObjectModelPtr model15 = CVNModel16Migration::createModel15();
    PersistentStoreCoordinatorPtr coordinator;
    ManagedObjectContextPtr context;

    void openContext(const ManagedObjectModelPtr& model, const QString& path) {
        coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        StoreError error;
        ASSERT_NE(coordinator->addPersistentStore(path, {}, &error), nullptr) << error.description().toStdString();
        context = ManagedObjectContext::create();
        context->setPersistentStoreCoordinator(coordinator);
        context->setRetainsRegisteredObjects(true);
    }
    ManagedObjectPtr add(const QString& entity, const QVariantMap& values) {
        auto record = context->insertNewObject(entity);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            record->setValueForKey(it.value(), it.key());
        return record;
    }
    // Relationship values are wrapped as the base ObjectPtr type, the same type the test later
    // unwraps when it reads a mark back from its change set.
    static QVariant ref(const ManagedObjectPtr& r) { return QVariant::fromValue(ObjectPtr(r)); }
    // Results come in ascending order of sortKey, so tests can rely on positions. A failed fetch
    // gives an empty list, and a record of another class gives a null entry.
    template <class T> QList<std::shared_ptr<T>> all(const QString& entity, const QString& sortKey) {
        FetchRequest request(entity);
        request.setSortDescriptors({SortDescriptor(sortKey, true)});
        QList<std::shared_ptr<T>> out;
        if (auto result = context->executeFetchRequest(request))
            for (const auto& r : *result)
                out.append(std::dynamic_pointer_cast<T>(r));
        return out;
    }
};

TEST_F(Model16Migration, MarksGetTypesAndChangeSetsSongsGetEqualizersAndTheLibraryListsEverySong) {
    openContext(model15, oldPath);
    auto config = add(QStringLiteral("CVNConfigData"), {});
    // The titles begin with A and B so that sorting by title fixes which song is which after the
    // migration.
    auto withEq = add(QStringLiteral("CVNMediaItemLocalData"), {{"title", "A with equalizer"},
                                                                {"playbackDuration", 200.0},
                                                                {"playbackStartTime", 20.0},
                                                                {"playbackEndTime", 150.0},
                                                                {"loopPositionA", 30.0},
                                                                {"loopPositionB", 40.0},
                                                                {"equalizerBypassed", false},
                                                                {"equalizerPresetBasis", "Rock"}});
    auto plain = add(QStringLiteral("CVNMediaItemLocalData"), {{"title", "B plain"}});
    config->addObject(QStringLiteral("mediaItems"), withEq); // the other song was never listed
    // The three marks cover the ways a type is found: a loop time and no type becomes a loop,
    // neither becomes a position, and an explicit 3 is kept as a skip. Their times 1, 2 and 3 fix
    // the order in which they are read back.
    add(QStringLiteral("CVNAudioMark"), {{"time", 1.0}, {"loopTime", 12.5}, {"mediaItemLocalData", ref(withEq)}});
    add(QStringLiteral("CVNAudioMark"), {{"time", 2.0}, {"mediaItemLocalData", ref(withEq)}});
    add(QStringLiteral("CVNAudioMark"), {{"time", 3.0}, {"audioMarkType", 3}, {"mediaItemLocalData", ref(plain)}});
    StoreError error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    // The context goes before the coordinator it uses, and both go before the migration opens the
    // old file.
    context.reset();
    coordinator.reset();

    ASSERT_TRUE(CVNModel16Migration::migrateStore(oldPath, newPath, &error)) << error.description().toStdString();
    openContext(CVNTessalineModel::createCurrentModel(), newPath);

    const auto marks = all<CVNAudioMark>(CVNAudioMark::kEntityName, QStringLiteral("time"));
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0]->type(), CVNAudioMarkTypeLoop);
    EXPECT_EQ(marks[1]->type(), CVNAudioMarkTypePosition);
    EXPECT_EQ(marks[2]->type(), CVNAudioMarkTypeSkip);
    // Collecting addresses shows sharing: if two marks had the same change set, the size would be
    // 2 instead of 3.
    QSet<const CVNPlaybackParams*> changeSets;
    for (const auto& mark : marks) {
        const auto params = mark->changePlaybackParams();
        ASSERT_NE(params, nullptr);
        changeSets.insert(params.get());
        EXPECT_EQ(params->primitiveValueForKey(QStringLiteral("audioMark")).value<ObjectPtr>(), mark)
            << "the set belongs to its mark";
    }
    EXPECT_EQ(changeSets.size(), 3) << "every mark has a change set of its own";
    // A failed count turns into -1, which cannot match 5.
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(CVNPlaybackParams::kEntityName)).value_or(-1), 5)
        << "three change sets and two Morphcue sets, all stored";

    const auto songs = all<CVNMediaItemLocalData>(CVNMediaItemLocalData::kEntityName, QStringLiteral("title"));
    ASSERT_EQ(songs.size(), 2);
    const auto& a = songs[0];
    const auto& b = songs[1];
    EXPECT_DOUBLE_EQ(a->doubleValue(QStringLiteral("playbackStartTime")), 20) << "times are not clamped on the way";
    EXPECT_DOUBLE_EQ(a->loopPositionATimeInterval(), 30);
    EXPECT_DOUBLE_EQ(a->loopPositionBTimeInterval(), 40);
    // The bypass flag and the preset name were fields of the song in the old store; they must now
    // be found on its equalizer object.
    ASSERT_NE(a->playbackEQ(), nullptr);
    EXPECT_FALSE(a->playbackEQ()->primitiveValueForKey(QStringLiteral("bypass")).toBool()) << "moved off the song";
    EXPECT_EQ(a->playbackEQ()->primitiveValueForKey(QStringLiteral("presetBasis")).toString(), QStringLiteral("Rock"));
    for (const auto& song : songs) {
        EXPECT_NE(song->morphcueParams(), nullptr);
        ASSERT_NE(song->lineEQ(), nullptr);
        // The line equalizer starts bypassed for both songs, even the one whose old equalizer was
        // active.
        EXPECT_TRUE(song->lineEQ()->primitiveValueForKey(QStringLiteral("bypass")).toBool());
    }
    // This song had no equalizer values at all, yet it still gets an equalizer, and a bypassed
    // one.
    ASSERT_NE(b->playbackEQ(), nullptr);
    EXPECT_TRUE(b->playbackEQ()->primitiveValueForKey(QStringLiteral("bypass")).toBool());

    // With a single record the sort key has no effect; all() just needs one.
    const auto configs = all<CVNConfigData>(CVNConfigData::kEntityName, QStringLiteral("skinName"));
    ASSERT_EQ(configs.size(), 1);
    const auto listed = configs[0]->mediaItems();
    // Song A was listed before and B was not, so a size of 2 shows that B was added and A was not
    // listed twice.
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.contains(a) && listed.contains(b));
}

} // namespace
