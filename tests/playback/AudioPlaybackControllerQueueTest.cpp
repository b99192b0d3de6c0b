// The play queue: replacement, shuffle with a seeded source, next and previous, the source playlist's removals
// and moves, identifier changes.

#include "PlaybackFixture.h"

#include "model/CVNMediaPlaylist.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>
#include <random>

using namespace vtest::playback;

namespace {

// Holds the running tallies a test compares before and after a step. The first test also passes
// separate instances as queue providers, where what matters is whether it is the same object as
// last time.
struct Counter : platform::Object {
    int items = 0, restorable = 0, reached = 0;
};

// Builds the queue's own form, one map per song with its identifier under "persistentID". Repeats
// are kept as given, which the first test needs to show that the controller drops them itself.
QVariantList entries(const QList<std::shared_ptr<CVNMediaItemLocalData>>& songs) {
    QVariantList items;
    for (const auto& s : songs)
        items.append(QVariantMap{{QStringLiteral("persistentID"), s->persistentID()}});
    return items;
}

} // namespace

// Gives each test numbered songs, a controller and tallies of its notices. Song k of the list is
// the one titled "Song k", so the numbers in the tests' tables can be read as positions in
// `songs`.
struct AudioPlaybackControllerQueue : PlaybackFixture {
    QList<SongPtr> songs;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    CVNKVOManager kvos;

    // Adds the songs, makes the controller and only then attaches the handlers, so nothing
    // announced while the controller is being made is counted. The queue is left for the test to
    // set.
    AudioPlaybackController& makeWith(int count, double seconds = 8.0) {
        for (int k = 0; k < count; ++k)
            songs.append(addSong(QStringLiteral("Song %1").arg(k), seconds, 300 + 50 * k));
        auto& c = make();
        c.setRestorableStateChangedHandler([this] { ++counter->restorable; });
        // The member pointer says which tally a key feeds, so one lambda serves both observed
        // keys.
        const auto count_ = [this](const char* key, int Counter::*field) {
            kvos.addKvoWithObject(apc, counter, QString::fromLatin1(key), 0,
                                  [this, field](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                                const platform::KeyValueChange& change) {
                                      // A notice that comes ahead of its change is passed over, so
                                      // one change adds one to the tally.
                                      if (!change.isPrior)
                                          ++((*counter).*field);
                                  });
        };
        count_("playbackItemsPersistentIDArray", &Counter::items);
        count_("didReachEndOfPlaylist", &Counter::reached);
        return c;
    }
    void TearDown() override {
        // The observations go before the base fixture is taken down, so that nothing happening
        // during its tear-down reaches these handlers.
        kvos.removeAllKvos();
        PlaybackFixture::TearDown();
    }
    QVariant pidAt(qint64 k) { return songs.at(k)->persistentID(); }
    // Moves the current song to t seconds and waits until the controller reports that place within
    // 0.01 s. The song must already be loaded. A failed ASSERT returns from this helper alone, and
    // the calling test carries on.
    void seek(double t) {
        apc->setMediaItemCurrentPositionAndStopScrubbing(t);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(apc->mediaItemCurrentPosition() - t) < 0.01; }));
    }
};

// Replaces the queue again and again and checks which song ends up current: first by an index
// asked for, then by following the current song, its old index or the change of provider.
TEST_F(AudioPlaybackControllerQueue, ReplacingTheQueueSelectsBySongIndexAndProvider) {
    auto& c = makeWith(4);
    auto providerA = std::make_shared<Counter>(), providerB = std::make_shared<Counter>();
    // A repeated identifier keeps its first place only.
    c.setPlaybackItemsPersistentIDArray(entries({songs[0], songs[1], songs[0], songs[2]}), providerA, nullptr,
                                        QStringLiteral("Up Next"), 1);
    // Of the entries 0, 1, 0, 2 the second 0 is dropped, leaving 0, 1, 2, so index 1 is song 1.
    EXPECT_EQ(c.playbackItemsPersistentIDArray().size(), 3);
    EXPECT_EQ(c.numMediaItems(), 3);
    EXPECT_EQ(c.currentItemIndex(), 1);
    EXPECT_EQ(c.currentItemLocalData(), songs[1]);
    EXPECT_EQ(c.playbackPlaylistName(), QStringLiteral("Up Next"));
    EXPECT_TRUE(c.playbackItemsTrackingAllTunes());
    EXPECT_EQ(counter->items, 1);

    // The same queue, source and summaries again announce nothing but still select the index given.
    const QVariantList summaries{QStringLiteral("summary")};
    // Summaries are given here for the first time, so this call may still announce something. The
    // tallies for the comparison are therefore taken after it, and the next call differs from this
    // one in its index alone.
    c.setPlaybackItemsPersistentIDArray(entries({songs[0], songs[1], songs[2]}), providerA, nullptr,
                                        QStringLiteral("Up Next"), 1, summaries);
    const int items = counter->items, restorable = counter->restorable;
    c.setPlaybackItemsPersistentIDArray(entries({songs[0], songs[1], songs[2]}), providerA, nullptr,
                                        QStringLiteral("Up Next"), 2, summaries);
    EXPECT_EQ(counter->items, items);
    EXPECT_EQ(c.currentItemIndex(), 2);
    EXPECT_EQ(c.currentItemLocalData(), songs[2]);
    EXPECT_EQ(counter->restorable, restorable + 1) << "only the index change";
    EXPECT_EQ(c.playbackItemSummaryArray(), QVariant(summaries));

    // The third provider-and-place rule depends on what went before, so the rows must stay in this
    // order. Song 2 is current at the start; row one finds it at 0, row two lacks it and takes
    // index 0 (song 0), row three lacks song 0 and has a new provider, so the last place is taken
    // (song 3), and row four finds song 3 at index 1.
    struct Row {
        const char* name;
        QList<int> queue;
        bool newProvider;
        qint64 index;
        int current; // song number
    } const rows[] = {
        {"current song moved", {2, 3, 0}, false, 0, 2},
        {"same provider, current gone: the old index", {0, 1, 3}, false, 0, 0},
        {"new provider, current gone: the last song", {1, 2, 3}, true, 2, 3},
        {"index past the end: the current song's place", {1, 3, 0}, false, 1, 3},
    };
    // Each row starts from the song the row before left current at the index before.
    c.setPlaybackItemsPersistentIDArray(entries({songs[0], songs[2], songs[1]}), providerA, nullptr, {}, 1);
    ASSERT_EQ(c.currentItemLocalData(), songs[2]);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QList<SongPtr> list;
        for (int k : r.queue)
            list.append(songs[k]);
        // The row's name decides which index is passed, so renaming the last row would change what
        // it tests. It asks for 9 in a queue of three; the others pass -1 and leave the choice to
        // the controller.
        const bool pastEnd = QByteArray(r.name).startsWith("index past");
        c.setPlaybackItemsPersistentIDArray(entries(list), r.newProvider ? providerB : providerA, nullptr, {},
                                            pastEnd ? 9 : -1);
        EXPECT_EQ(c.currentItemIndex(), r.index);
        EXPECT_EQ(c.currentItemLocalData(), songs[r.current]);
    }
    // The name passed was a null QString, yet the controller gives back one that is empty and not
    // null.
    EXPECT_TRUE(c.playbackPlaylistName().isEmpty() && !c.playbackPlaylistName().isNull());
    c.setPlaybackItemsPersistentIDArray({}, providerB, nullptr, {});
    EXPECT_EQ(c.currentItemIndex(), -1);
    EXPECT_FALSE(c.currentItemLocalData());
}

// Draws an order for each of twenty fixed seeds, so a failure can be repeated, and then walks off
// the end of an order with the restart on and with it off.
TEST_F(AudioPlaybackControllerQueue, ASeededShuffleIsAPermutationLedByTheCurrentSong) {
    auto& c = makeWith(6);
    c.setPlaybackItemsPersistentIDArray(entries(songs), nullptr, nullptr, {}, 3);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // The generator is shared by pointer, so copies of the function below go on with one
        // sequence of numbers and the generator lives as long as any of them.
        auto engine = std::make_shared<std::mt19937>(seed);
        // The remainder keeps the number within 0 to bound - 1, so the bound asked for must not be
        // 0.
        c.setShuffleRandomSource([engine](uint32_t bound) { return uint32_t((*engine)() % bound); });
        // Shuffle is on from the seed before, so it is switched off first; switching it on again
        // then draws an order from the new source.
        c.setShuffle(false);
        c.setShuffle(true);
        const QList<qint64> order = c.shuffleOrder();
        QList<qint64> sorted = order;
        // Sorting a copy makes a missing or repeated index show up as a difference from 0 to 5,
        // while `order` keeps the drawn sequence for the checks below.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (QList<qint64>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(order.first(), c.currentItemIndex()) << "the current song leads";
        EXPECT_EQ(c.shuffleIndex(), 0u);
        // The step also changes which song leads the next seed's order: whatever stood second here
        // is current when shuffle is switched on again.
        c.nextItem();
        EXPECT_EQ(c.currentItemIndex(), order.at(1));
        EXPECT_EQ(c.shuffleIndex(), 1u);
    }
    EXPECT_TRUE(defaults.boolForKey(kAPCShuffleDefaultsKey));

    // With the restart on, running off the order draws a new one that does not start with the song just played.
    c.setRestartPlaylistWhenReachEnd(true);
    drainMain();
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        auto engine = std::make_shared<std::mt19937>(seed);
        // The source is set before the order runs out, so the redraw at the wrap takes its numbers
        // from this seed.
        c.setShuffleRandomSource([engine](uint32_t bound) { return uint32_t((*engine)() % bound); });
        // With six songs the places run from 0 to 5, so this stops on the last one and the next
        // step is the one that wraps.
        while (c.shuffleIndex() < 5)
            c.nextItem();
        const qint64 last = c.currentItemIndex();
        // False means the step did not run into the end of the queue: with the restart on it lands
        // at place 0 of a new order.
        EXPECT_FALSE(c.nextItem());
        EXPECT_EQ(c.shuffleIndex(), 0u);
        EXPECT_NE(c.currentItemIndex(), last) << seed;
        EXPECT_EQ(c.shuffleOrder().size(), 6);
    }
    // With it off, playback stops at the end and the end-of-playlist flag pulses.
    c.setRestartPlaylistWhenReachEnd(false);
    drainMain();
    while (c.shuffleIndex() < 5)
        c.nextItem();
    // The flag goes up and comes down again within one call. Each change is counted, hence two
    // more, and the flag reads false afterwards.
    const int pulses = counter->reached;
    EXPECT_TRUE(c.nextItem());
    EXPECT_EQ(counter->reached, pulses + 2);
    EXPECT_FALSE(c.didReachEndOfPlaylist());
}

// The edge cases of the order: a single song gives the order {0}, and a queue emptied while
// shuffle is on has no place in the order at all.
TEST_F(AudioPlaybackControllerQueue, ShuffleOfOneSongAndOfNone) {
    auto& c = makeWith(1);
    c.setPlaybackItemsPersistentIDArray(entries(songs), nullptr, nullptr, {}, 0);
    c.setShuffle(true);
    EXPECT_EQ(c.shuffleOrder(), (QList<qint64>{0}));
    EXPECT_EQ(c.shuffleIndex(), 0u);
    c.setPlaybackItemsPersistentIDArray({}, nullptr, nullptr, {});
    EXPECT_EQ(c.shuffleIndex(), AudioPlaybackController::kNotFound);
    EXPECT_FALSE(c.nextItemExists());
    EXPECT_FALSE(c.previousItemExists());
    // Switching shuffle on over an empty queue sets the place to 0 instead of kNotFound, so a
    // place of 0 does not by itself mean that a song is current.
    c.setShuffle(false);
    c.setShuffle(true);
    EXPECT_EQ(c.shuffleIndex(), 0u) << "selects nothing";
    EXPECT_EQ(c.currentItemIndex(), -1);
}

// Previous and next return true when there is nowhere further to go. A restart of the song returns
// false, as an ordinary step does, so the index and the position are checked to tell the two
// apart.
TEST_F(AudioPlaybackControllerQueue, PreviousRestartsTheSongPastItsThresholdAndElseGoesBack) {
    auto& c = makeWith(3);
    c.setPlaybackItemsPersistentIDArray(entries(songs), nullptr, nullptr, {}, 1);
    // Seeking needs the song's audio in the player, which arrives later than the change of index,
    // so the test waits for the player's URL before each first seek in a song.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->playerURL() == songs[1]->cachedAudioDataURLAsURL(); }));
    // The 8 s song is placed at 5 s, which restarts it, and later at 1 s, which goes back a song;
    // the threshold lies somewhere between.
    seek(5.0);
    // The flags are brought up to date by hand after a seek, before they are read.
    c.updateNextPreviousItemExists();
    EXPECT_TRUE(c.previousItemIsStartOfTrack());
    EXPECT_FALSE(c.previousItem());
    EXPECT_EQ(c.currentItemIndex(), 1);
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 0.0, 0.01);
    seek(1.0);
    EXPECT_FALSE(c.previousItem());
    EXPECT_EQ(c.currentItemIndex(), 0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->playerURL() == songs[0]->cachedAudioDataURLAsURL(); }));
    seek(1.0);
    EXPECT_TRUE(c.previousItem()) << "the start of the queue";
    EXPECT_EQ(c.currentItemIndex(), 0);

    // Next runs to the end; availability follows.
    c.updateNextPreviousItemExists();
    EXPECT_TRUE(c.nextItemExists());
    EXPECT_FALSE(c.nextItem());
    EXPECT_FALSE(c.nextItem());
    EXPECT_EQ(c.currentItemIndex(), 2);
    c.updateNextPreviousItemExists();
    EXPECT_FALSE(c.nextItemExists());
    EXPECT_TRUE(c.previousItemExists());
    EXPECT_TRUE(c.nextItem());
    EXPECT_EQ(c.currentItemIndex(), 2);
}

// The controller follows the playlist the queue came from. A removal there shrinks the queue,
// unless the store has been told that the song is being moved.
TEST_F(AudioPlaybackControllerQueue, RemovalFromTheSourcePlaylistShrinksTheQueueButAMoveDoesNot) {
    auto& c = makeWith(4);
    const auto list = controller->mediaPlaylistCreateWithName(QStringLiteral("Practice"), {});
    ASSERT_TRUE(list);
    cvnPerformBlockAndWait(list, [&] { list->addMediaItems(songs); });
    c.setPlaybackItemsPersistentIDArray(entries(songs), nullptr, list, {}, 1);
    EXPECT_EQ(c.playbackPlaylistName(), QStringLiteral("Practice"));
    EXPECT_EQ(c.playbackItemsTrackingPlaylist(), list);
    EXPECT_FALSE(c.playbackItemsTrackingAllTunes());

    // A move is a removal and an insertion, registered with the store.
    cvnPerformBlockAndWait(list, [&] {
        // The list of songs opens the move and std::nullopt closes it. Both changes must lie
        // between the two calls, since a removal outside them counts as a real one, as the next
        // step shows.
        controller->objectsAreMovingInContainer(CVNObjectMoveDelegate::SongList{songs[0]}, list.get());
        list->removeMediaItemsObject(songs[0]);
        // Three songs remain after the removal, so index 3 is the end of the list.
        list->insertObjectInMediaItemsAtIndex(songs[0], 3);
        controller->objectsAreMovingInContainer(std::nullopt, list.get());
    });
    drainMain();
    EXPECT_EQ(c.playbackItemsPersistentIDArray().size(), 4);

    // Removing the current song makes the following song current.
    cvnPerformBlockAndWait(list, [&] { list->removeMediaItemsObject(songs[1]); });
    drainMain();
    EXPECT_EQ(c.playbackItemsPersistentIDArray().size(), 3);
    // The queue kept its own order 0, 1, 2, 3 through the move, so taking out song 1 leaves 0, 2,
    // 3 with song 2 at index 1.
    EXPECT_EQ(c.currentItemIndex(), 1);
    EXPECT_EQ(c.currentItemLocalData(), songs[2]);
    // Removing the last song while current makes the new last song current.
    c.setCurrentItemIndex(2);
    ASSERT_EQ(c.currentItemLocalData(), songs[3]);
    // The queue is 0, 2, 3 with index 2 current; without song 3 that index is past the end, so it
    // falls back to 1, song 2.
    cvnPerformBlockAndWait(list, [&] { list->removeMediaItemsObject(songs[3]); });
    drainMain();
    EXPECT_EQ(c.currentItemIndex(), 1);
    EXPECT_EQ(c.currentItemLocalData(), songs[2]);
}

TEST_F(AudioPlaybackControllerQueue, AnIdentifierChangeReplacesTheEntryInPlace) {
    auto& c = makeWith(3);
    c.setPlaybackItemsPersistentIDArray(entries(songs), nullptr, nullptr, {}, 0);
    // Announces a change of identifier as the store would, with the old and new values under the
    // key-value change keys, and lets the main queue run before the queue is read. The songs
    // themselves keep their identifiers.
    const auto post = [](const QVariant& from, const QVariant& to) {
        platform::NotificationCenter::defaultCenter().post(
            CVNMediaItemLocalDataPersistentIDChangeNotification, nullptr,
            {{platform::kKeyValueChangeOldKey, from}, {platform::kKeyValueChangeNewKey, to}});
        drainMain();
    };
    post(pidAt(1), 987654321);
    QVariantList array = c.playbackItemsPersistentIDArray();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array.at(1).toMap().value(QStringLiteral("persistentID")).toLongLong(), 987654321);
    // Onto an identifier already queued: the old entry goes.
    post(pidAt(2), pidAt(0));
    // Song 2's entry took song 0's identifier, which would have stood in the queue twice. Two
    // entries are left, and finding that identifier at index 0 shows that its earlier place is the
    // one kept.
    array = c.playbackItemsPersistentIDArray();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array.at(0).toMap().value(QStringLiteral("persistentID")), pidAt(0));
}
