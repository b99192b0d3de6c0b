/*
 * Checks the data model itself and then how its records behave in a store. The first test inspects
 * the finished model description: entities, attribute counts, inverses and ordering. The second
 * links a song, a parameter set and a mark, reloads them from the file and deletes the song. It
 * depends on the inverses from the first test, because the mark is linked from its own side and
 * then looked up from the song's.
 */
#include "ModelFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"

using namespace platform;

TEST(TessalineModel, EveryEntityWithItsRelationshipsAndInverses) {
    auto model = CVNTessalineModel::createCurrentModel();
    ASSERT_TRUE(model->isFinalized());
    EXPECT_EQ(model->versionIdentifier(), CVNTessalineModel::kCurrentVersionIdentifier);
    const QStringList entities{"CVNMediaItemLocalData", "CVNAudioMark",           "CVNAudioMarkLabel",
                               "CVNPlaybackParams",     "CVNConfigData",          "CVNMediaPlaylist",
                               "CVNEqualizerData",      "CVNEqualizerFilterData", "CVNEqualizerPreset"};
    for (const QString& name : entities)
        ASSERT_NE(model->entity(name), nullptr) << name.toStdString();
    // The walk covers whatever entities the model holds, so a new relationship without an inverse
    // fails here without being listed.
    for (const auto& entity : model->entities())
        for (const auto& r : entity->relationships())
            EXPECT_NE(r->inverseRelationship(), nullptr)
                << entity->name().toStdString() << "." << r->name().toStdString();
    const EntityDescription& song = *model->entity("CVNMediaItemLocalData");
    // The exact counts pin the stored layout: adding or removing an attribute has to be matched
    // here.
    EXPECT_EQ(song.attributes().size(), 63u);
    for (const char* key :
         {"uiKVOs", "loopTrainerRepetitionsAsNumber", "morphcueChangedParamLineGain", "lyricsAttributedString"})
        EXPECT_NE(song.attribute(QString::fromLatin1(key)), nullptr) << key;
    EXPECT_TRUE(song.attribute("uiKVOs")->isTransient());
    EXPECT_TRUE(song.relationship("audioMark")->isToMany());
    EXPECT_TRUE(model->entity("CVNConfigData")->relationship("mediaItems")->isOrdered());
    EXPECT_TRUE(model->entity("CVNMediaPlaylist")->relationship("mediaItems")->isOrdered());
    EXPECT_EQ(model->entity("CVNConfigData")->attributes().size(), 44u);
}

TEST_F(ModelFixture, RecordsComeBackWithTheirClassesAndLinks) {
    auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(context->insertNewObject("CVNMediaItemLocalData"));
    ASSERT_NE(song, nullptr);
    auto params = CVNPlaybackParams::createInContext(context);
    song->setValueForKey(recordValue(params), "playbackParams");
    auto mark = CVNAudioMark::createInContext(context);
    // Only the mark's side is set; the song's list of marks has to follow through the inverse.
    mark->setValueForKey(recordValue(song), "mediaItemLocalData");
    mark->setTimeAsInterval(0);
    params->setPitchAsFloat(1.25f);
    auto loaded = refetch(song);
    ASSERT_NE(loaded, nullptr);
    auto loadedParams =
        std::dynamic_pointer_cast<CVNPlaybackParams>(loaded->valueForKey("playbackParams").value<ObjectPtr>());
    ASSERT_NE(loadedParams, nullptr);
    EXPECT_EQ(loadedParams->pitchAsFloat(), 1.25f);
    EXPECT_EQ(loaded->audioMarks().size(), 1);
    // The test never gave the mark a parameter set, so this one came with the mark's creation. The
    // deletion below therefore has to remove at least two sets.
    EXPECT_NE(loaded->audioMarks().front()->changePlaybackParams(), nullptr);
    context->deleteObject(loaded);
    save();
    platform::FetchRequest request(CVNPlaybackParams::kEntityName);
    // A failed count becomes -1, so it cannot pass for an empty store.
    EXPECT_EQ(context->countForFetchRequest(request).value_or(-1), 0) << "a song's sets and marks go with it";
}
