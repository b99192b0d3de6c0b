/*
 * Checks the playlist restore end to end: each test fills a store, describes a backup as a tree of
 * entries, runs the restore and compares the resulting counters, node names and song order. The
 * fixture's restore() hands the work to a background queue while the main loop keeps turning, and
 * its statistics object reports progress back into the fixture. Backup items carry weight state
 * that the counters depend on, so whether two lists share an item object or hold separate ones
 * changes the expected numbers. The last test drives the statistics and the item weights directly,
 * without a store.
 */
#include "PlaylistTreeFixture.h"

#include "store/CVNPlaylistRestore.h"

#include <atomic>

namespace {

using Stats = VelloraCloudRestoreStats;
using Playlists = CVNPlaylistRestore::Playlists;
using Items = CVNPlaylistRestore::Items;

// The counters a restore ends with, in table order.
struct Counters {
    // Everything starts at zero, so a test sets just the counters it expects to move, and the
    // whole-struct comparison still catches an unexpected change in the others.
    uint64_t foldersToDo = 0, playlistsToDo = 0, tracksToDo = 0;
    uint64_t foldersCreated = 0, playlistsCreated = 0, playlistsUpdated = 0, playlistsFailed = 0;
    uint64_t tracksConsidered = 0, tracksAdded = 0, tracksUpdated = 0, tracksRemoved = 0, tracksFailed = 0;
    bool operator==(const Counters&) const = default;
};

// The values are matched to the fields of Counters by position. All are uint64_t, so a swapped
// pair would still compile and show up merely as odd test results; keep both orders in step.
Counters countersOf(const Stats& s) {
    return {s.foldersToDo(),      s.playlistsToDo(),    s.tracksToDo(),       s.foldersCreated(),
            s.playlistsCreated(), s.playlistsUpdated(), s.playlistsFailed(),  s.tracksConsidered(),
            s.tracksAdded(),      s.tracksUpdated(),    s.tracksRemoved(),    s.tracksFailed()};
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as Counters. Without it a failed comparison would print raw bytes instead of named
// counts.
void PrintTo(const Counters& c, std::ostream* os) {
    *os << "todo " << c.foldersToDo << "/" << c.playlistsToDo << "/" << c.tracksToDo << " folders+ "
        << c.foldersCreated << " lists+ " << c.playlistsCreated << " renamed " << c.playlistsUpdated << " failed "
        << c.playlistsFailed << " considered " << c.tracksConsidered << " added " << c.tracksAdded << " updated "
        << c.tracksUpdated << " removed " << c.tracksRemoved << " failed " << c.tracksFailed;
}

// Holds what a restore run shares between threads. The statistics callback writes to the progress
// list through the captured fixture pointer, so statistics handed out by restore() must not report
// after the fixture is gone.
struct PlaylistRestore : PlaylistTreeFixture {
    std::shared_ptr<platform::DispatchQueue> background = platform::DispatchQueue::createSerial(QStringLiteral("restore"));
    // Grows across all restores of one test and is never cleared, so a check that it is sorted is
    // meaningful only after a single run.
    QList<double> progress;
    std::mutex progressLock;

    // A backed-up song standing for the store song (found by its identifier), or for none.
    VelloraCloudBackupItemPtr item(const SongPtr& song, int restorationType = 0) {
        auto i = std::make_shared<VelloraCloudBackupItem>();
        i->setRestorationType(restorationType);
        if (song) {
            i->setPersistentID(song->persistentID());
            i->setTitle(song->title().toString());
            i->setItemDictionary({{QStringLiteral("persistentIDAsString"), song->persistentID().toString()}});
        } else {
            // No persistent ID is set on the item here; the dictionary alone carries an identifier
            // and a title, which the tests expect to match no song in the store.
            i->setTitle(QStringLiteral("Nowhere"));
            i->setItemDictionary({{QStringLiteral("persistentIDAsString"), QStringLiteral("987654321")},
                                  {QStringLiteral("title"), QStringLiteral("Nowhere")}});
        }
        return i;
    }
    // Makes a new item for each song, in the given order. Put the same result into several lists
    // when they should share weights; calling this again gives items that count as first-time
    // ones.
    Items items(const SongList& songs) {
        Items out;
        for (const auto& s : songs)
            out.append(item(s));
        return out;
    }
    // Links parent and child both ways. The children list is read, extended and set back as a
    // whole. Callers may drop the result for a nested entry, since the parent's list holds it, and
    // a tree names just its top-level entries.
    static VelloraCloudBackupPlaylistPtr entry(int type, const QVariant& pid, const QString& name, const Items& songs,
                                              const VelloraCloudBackupPlaylistPtr& parent = {}) {
        auto p = std::make_shared<VelloraCloudBackupPlaylist>();
        p->setPlaylistType(type);
        p->setPersistentID(pid);
        p->setName(name);
        p->setBackupItems(songs);
        if (parent) {
            p->setParent(parent);
            auto children = parent->children();
            children.append(p);
            parent->setChildren(children);
        }
        return p;
    }
    // The backup service's way in: a background queue, the main queue free for the store's context.
    Counters restore(const Playlists& playlists, const Items& selection, bool removeExtra,
                     std::unique_ptr<Stats>* keep = nullptr) {
        // The callback may run on the background queue, hence the lock around the append.
        auto stats = std::make_unique<Stats>([this](double done) {
            std::lock_guard guard(progressLock);
            progress.append(done);
        });
        std::atomic<bool> done{false};
        CVNPlaylistRestore restorer(controller);
        // The block captures locals by reference, so this function must not return before the
        // block has ended.
        background->async([&] {
            restorer.updateMediaPlaylistsFromCloud(playlists, selection, false, removeExtra, *stats);
            done = true;
        });
        // Turning the main loop instead of blocking on the queue lets work sent to the main queue
        // run while the restore is under way; a plain blocking wait could leave both sides waiting
        // for each other.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return done.load(); }));
        // The flag is set before the block has fully returned. The queue is serial, so an empty
        // synchronous block gets its turn only once the restore block is finished, and the
        // captured locals can then be destroyed.
        background->sync([] {});
        drain();
        // Copied before the move below, which leaves the local pointer empty.
        const Counters counters = countersOf(*stats);
        if (keep)
            *keep = std::move(stats);
        return counters;
    }
    QStringList titlesIn(const NodePtr& node) { return titlesOf(node->mediaItems()); }
    QStringList allNames() { return namesOf(controller->allMediaPlaylistsAndFolders()); }
};

// The restore runs on a background queue against the main-queue context: checked under ThreadSanitizer too.
using PlaylistRestoreConcurrency = PlaylistRestore;

} // namespace

// Restoring a backup into the store it was made from changes nothing but counts every song as updated; the
// progress stays below 1 until the caller marks the restore complete.
TEST_F(PlaylistRestore, IntoTheUnchangedStore) {
    const SongList s = songs({"s1", "s2", "s3"});
    const NodePtr f = folder(QStringLiteral("F"));
    const NodePtr p1 = playlist(QStringLiteral("P1"), f);
    const NodePtr p2 = playlist(QStringLiteral("P2"));
    controller->mediaPlaylistAddMediaItems(p1, s);
    controller->mediaPlaylistAddMediaItems(p2, {s[1]});
    saveSync();

    // One set of items serves All Tunes, P1 and P2, so each song has its first-time weight in one
    // list and weight 1 in the others.
    const Items all = items(s);
    auto backedFolder = entry(CVNMediaPlaylistTypeFolder, f->persistentID(), QStringLiteral("F"), {});
    entry(CVNMediaPlaylistTypePlaylist, p1->persistentID(), QStringLiteral("P1"), all, backedFolder);
    const Playlists tree{entry(CVNMediaPlaylistTypeAllTunes, qint64(0), QStringLiteral("All"), all),
                         entry(CVNMediaPlaylistTypePlaylist, p2->persistentID(), QStringLiteral("P2"), {all[1]}),
                         backedFolder};
    const QStringList before = allNames();
    // Counts the stored records by a fetch request of its own, so an extra record would be noticed
    // even if the controller's listing did not show it.
    const qsizetype nodesBefore =
        context()->countForFetchRequest(platform::FetchRequest(CVNMediaPlaylist::kEntityName)).value_or(-1);

    std::unique_ptr<Stats> stats;
    Counters expected;
    expected.foldersToDo = 1;
    // P1 and P2 are counted, P1 being reached through its folder. The All Tunes entry adds to the
    // track counts but not to this one.
    expected.playlistsToDo = 2;
    expected.tracksToDo = 3 * (2 + 1) + (1 + 1) + 3 * (1 + 1); // first-time weight 2, then 1, each + 1
    expected.tracksConsidered = 3 * 2 + 1 + 3 * 1;
    expected.tracksUpdated = 3 + 1 + 3;
    EXPECT_EQ(restore(tree, {}, true, &stats), expected);

    EXPECT_EQ(allNames(), before);
    EXPECT_EQ(context()->countForFetchRequest(platform::FetchRequest(CVNMediaPlaylist::kEntityName)).value_or(-1),
              nodesBefore);
    EXPECT_EQ(titlesIn(p1), (QStringList{"s1", "s2", "s3"}));
    EXPECT_EQ(titlesIn(p2), QStringList{"s2"});
    EXPECT_EQ(titlesIn(allTunes()), (QStringList{"s1", "s2", "s3"}));
    EXPECT_TRUE(stats->changesToSave());
    EXPECT_FALSE(context()->hasChanges()) << "saved";

    // Progress rose, never reached 1 by counting (the planned folder and lists are not "done"), only at the end.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress.last(), 1.0);
    // Done are 10 considered plus 7 updated, 17 in all. Planned are 1 folder, 2 playlists and 17
    // for tracks, 20 in all; the 3 nodes already existed, so nothing is counted as done for them.
    EXPECT_DOUBLE_EQ(stats->percentDone(), 17.0 / 20.0);
    // The kept statistics still call back into the fixture, which is how the final 1.0 reaches the
    // progress list.
    stats->setComplete(true);
    EXPECT_EQ(progress.last(), 1.0);
}

// The alias gives this test a suite name of its own on the same fixture. Nodes missing from the
// store must be made with the backed-up identifiers, nesting and song order, and a second run must
// then find them instead of making more.
TEST_F(PlaylistRestoreConcurrency, IntoAnEmptyStore) {
    const SongList s = songs({"s1", "s2", "s3"});
    saveSync();
    const qint64 folderID = 880001, listID = 880002, otherID = 880003;
    auto backedFolder = entry(CVNMediaPlaylistTypeFolder, folderID, QStringLiteral("Band"), {});
    // The songs are in reverse store order with an unknown one between them, so the result shows
    // both that backup order wins and that a gap does not stop the rest.
    entry(CVNMediaPlaylistTypePlaylist, listID, QStringLiteral("Set"), {item(s[2]), item({}), item(s[0])},
          backedFolder);
    const Playlists tree{backedFolder,
                         entry(CVNMediaPlaylistTypePlaylist, otherID, QStringLiteral("Warm-up"), {item(s[1])})};

    Counters expected;
    expected.foldersToDo = 1;
    expected.playlistsToDo = 2;
    // Four separate items, each with first-time weight 2 plus 1 for its placing. The unknown song
    // is planned and considered like the others and ends up as the one failure.
    expected.tracksToDo = 4 * 3;
    expected.foldersCreated = 1;
    expected.playlistsCreated = 2;
    expected.tracksConsidered = 4 * 2;
    expected.tracksAdded = 3;
    expected.tracksFailed = 1;
    std::unique_ptr<Stats> stats;
    EXPECT_EQ(restore(tree, {}, true, &stats), expected);

    const NodePtr f = controller->mediaPlaylistForPersistentID(folderID);
    const NodePtr set = controller->mediaPlaylistForPersistentID(listID);
    const NodePtr warmUp = controller->mediaPlaylistForPersistentID(otherID);
    ASSERT_NE(f, nullptr) << "made under the backed-up identifier";
    ASSERT_NE(set, nullptr);
    ASSERT_NE(warmUp, nullptr);
    EXPECT_EQ(f->playlistTypeAsEnum(), CVNMediaPlaylistTypeFolder);
    EXPECT_EQ(f->parent(), playlistsRoot());
    EXPECT_EQ(set->parent(), f);
    EXPECT_EQ(warmUp->parent(), playlistsRoot());
    EXPECT_EQ(set->name(), QStringLiteral("Set"));
    EXPECT_EQ(titlesIn(set), (QStringList{"s3", "s1"})) << "the missing song is left out, the others in order";
    EXPECT_EQ(titlesIn(warmUp), QStringList{"s2"});
    EXPECT_LT(stats->percentDone(), 1.0);
    EXPECT_FALSE(context()->hasChanges());

    // Again: everything is in place now.
    Counters again = expected;
    // The same tree and item objects are used again, and the planned and considered counts must
    // stay the same, so weights from the first run may not leak into the second. The unknown song
    // fails again.
    again.foldersCreated = again.playlistsCreated = again.tracksAdded = 0;
    again.tracksUpdated = 3;
    EXPECT_EQ(restore(tree, {}, true), again);
    EXPECT_EQ(titlesIn(set), (QStringList{"s3", "s1"}));
}

// Smaller cases, each on a store of its own making.
TEST_F(PlaylistRestore, RenamesSelectionsRemovalAllTunesAndWeights) {
    const SongList s = songs({"a", "b", "c", "d", "e", "f"});
    saveSync();

    {
        SCOPED_TRACE("a playlist renamed since the backup gets its name back");
        const NodePtr p = playlist(QStringLiteral("Renamed here"));
        controller->mediaPlaylistAddMediaItems(p, {s[0]});
        const Counters c = restore({entry(CVNMediaPlaylistTypePlaylist, p->persistentID(), QStringLiteral("Original"),
                                          {item(s[0])})},
                                   {}, false);
        EXPECT_EQ(c.playlistsUpdated, 1u);
        EXPECT_EQ(c.playlistsCreated, 0u);
        EXPECT_EQ(p->name(), QStringLiteral("Original"));
        // The following blocks work on the same store and songs, so the node is taken out again
        // here.
        controller->mediaPlaylistDelete({p}, false);
    }
    {
        SCOPED_TRACE("two playlists with 3 and 2 unlisted songs, removal asked");
        const NodePtr p = playlist(QStringLiteral("P"));
        const NodePtr q = playlist(QStringLiteral("Q"));
        controller->mediaPlaylistAddMediaItems(p, {s[0], s[1], s[2], s[3]});
        controller->mediaPlaylistAddMediaItems(q, {s[4], s[0], s[5]});
        const Playlists tree{entry(CVNMediaPlaylistTypePlaylist, p->persistentID(), QStringLiteral("P"), {item(s[2])}),
                             entry(CVNMediaPlaylistTypePlaylist, q->persistentID(), QStringLiteral("Q"), {item(s[0])})};
        // A selection places only its songs and removes nothing.
        const Items chosen{tree[0]->backupItems()[0]};
        const Counters selected = restore(tree, chosen, true);
        // Just the chosen song in P is planned, at weight 2 plus 1; Q's entry adds nothing.
        EXPECT_EQ(selected.tracksToDo, 3u);
        EXPECT_EQ(selected.tracksRemoved, 0u);
        // The chosen song moves to the front, and the three unlisted ones keep their order behind
        // it even though removal was asked for.
        EXPECT_EQ(titlesIn(p), (QStringList{"c", "a", "b", "d"}));
        EXPECT_EQ(titlesIn(q), (QStringList{"e", "a", "f"})) << "not in the selection";

        const Counters full = restore(tree, {}, true);
        // P loses a, b and d, and Q loses e and f, so 3 + 2 = 5.
        EXPECT_EQ(full.tracksRemoved, 5u);
        EXPECT_EQ(titlesIn(p), QStringList{"c"});
        EXPECT_EQ(titlesIn(q), QStringList{"a"});
        controller->mediaPlaylistDelete({p, q}, false);
    }
    {
        SCOPED_TRACE("All Tunes: listed songs first in the backed-up order, the others follow, none removed");
        // The order is read from the store beforehand, so the expected list is e and b followed by
        // whatever else was there, in its earlier order.
        const QStringList before = titlesIn(allTunes());
        const Counters c = restore(
            {entry(CVNMediaPlaylistTypeAllTunes, qint64(0), QStringLiteral("All"), {item(s[4]), item(s[1])})}, {},
            true);
        EXPECT_EQ(c.tracksRemoved, 0u);
        EXPECT_EQ(c.tracksUpdated, 2u);
        QStringList expected{"e", "b"};
        for (const QString& t : before)
            if (!expected.contains(t))
                expected.append(t);
        EXPECT_EQ(titlesIn(allTunes()), expected);
    }
    {
        SCOPED_TRACE("a song in three lists weighs its first-time weight once, then 1");
        // All three lists must hold this one object, because the weight state lives in the item.
        // Restoration type 1 has a first-time weight of 10; three separate items would each count
        // 10.
        const auto shared = item(s[3], 1);
        const Playlists tree{entry(CVNMediaPlaylistTypePlaylist, qint64(770001), QStringLiteral("X"), {shared}),
                             entry(CVNMediaPlaylistTypePlaylist, qint64(770002), QStringLiteral("Y"), {shared}),
                             entry(CVNMediaPlaylistTypePlaylist, qint64(770003), QStringLiteral("Z"), {shared})};
        const Counters c = restore(tree, {}, false);
        EXPECT_EQ(c.tracksToDo, (10u + 1) + (1 + 1) + (1 + 1));
        EXPECT_EQ(c.tracksConsidered, 10u + 1 + 1);
        EXPECT_EQ(c.playlistsCreated, 3u);
        EXPECT_EQ(c.tracksAdded, 3u);
    }
    {
        SCOPED_TRACE("a list under a group that cannot be made fails; a node of another type is left alone");
        // This folder lends its identifier to a backed-up playlist below. The restore must neither
        // turn it into a playlist nor rename it, and makes a new node instead.
        const NodePtr other = folder(QStringLiteral("Same id, other type"));
        auto group = entry(CVNMediaPlaylistTypeGroup, qint64(660001), QStringLiteral("G"), {});
        entry(CVNMediaPlaylistTypePlaylist, qint64(660002), QStringLiteral("Inside"), {item(s[0])}, group);
        const Playlists tree{
            group, entry(CVNMediaPlaylistTypePlaylist, other->persistentID(), QStringLiteral("Taken"), {item(s[1])})};
        std::unique_ptr<Stats> stats;
        const Counters c = restore(tree, {}, false, &stats);
        EXPECT_EQ(c.playlistsFailed, 1u);
        EXPECT_EQ(c.playlistsCreated, 1u);
        // The 2 is the first-time weight of song b in the list named Taken.
        EXPECT_EQ(c.tracksConsidered, 2u) << "the failed list's song is never considered";
        EXPECT_EQ(controller->mediaPlaylistForPersistentID(qint64(660002)), nullptr);
        EXPECT_EQ(other->name(), QStringLiteral("Same id, other type"));
        EXPECT_EQ(other->playlistTypeAsEnum(), CVNMediaPlaylistTypeFolder);
        // Looked up by name, because the new node's identifier is not known in advance.
        const NodeList taken = controller->allMediaPlaylistsAndFoldersMatchingName(QStringLiteral("Taken"));
        ASSERT_EQ(taken.size(), 1);
        EXPECT_NE(taken.first()->persistentID(), other->persistentID()) << "a fresh identifier";
        EXPECT_EQ(titlesIn(taken.first()), QStringList{"b"});
        EXPECT_LT(stats->percentDone(), 1.0);
    }
}

// Follows one statistics object through planning, counting, overshoot, a step back and completion,
// then checks the order in which an item's weight is decided.
TEST(VelloraCloudRestoreStats, PercentIsHeldBelowOneUntilComplete) {
    QList<double> heard;
    Stats stats([&](double p) { heard.append(p); });
    // With nothing planned the total is zero, and the result must be 0 rather than a division by
    // zero.
    EXPECT_EQ(stats.percentDone(), 0.0);
    stats.setTracksToDo(8);
    stats.setPlaylistsToDo(2);
    EXPECT_EQ(stats.totalItems(), 10u);
    EXPECT_FALSE(stats.changesToSave());
    stats.setTracksConsidered(4);
    EXPECT_DOUBLE_EQ(stats.percentDone(), 0.4);
    EXPECT_FALSE(stats.changesToSave()) << "considering is not changing";
    stats.setTracksUpdated(20); // more than planned
    // 4 considered plus 20 updated make 24 of 10, which is held at 0.99.
    EXPECT_DOUBLE_EQ(stats.percentDone(), 0.99);
    EXPECT_TRUE(stats.changesToSave());
    stats.setTracksUpdated(2); // a counter set lower moves the items done back
    EXPECT_EQ(stats.itemsDone(), 6u);
    stats.setComplete(true);
    EXPECT_EQ(stats.percentDone(), 1.0);
    // Setting the planned totals reported nothing; the four values come from the considered count,
    // the two updated counts and completion. The third is 6 of 10, so progress can fall when a
    // counter is lowered.
    EXPECT_EQ(heard, (QList<double>{0.4, 0.99, 0.6, 1.0}));

    VelloraCloudBackupItem item;
    item.setRestorationType(1);
    EXPECT_EQ(item.restorationValue(), 10u);
    item.setRestorationType(0);
    EXPECT_EQ(item.restorationValue(), 10u) << "kept until cleared";
    // A playlist count above zero means the item was already met in a list, so the weight drops to
    // 1 whatever was stored before.
    item.setRestorationPlaylistCount(1);
    EXPECT_EQ(item.restorationValue(), 1u);
    item.setRestorationPlaylistCount(0);
    // Both the count and the flag have to be reset before the weight is worked out afresh, here 2
    // for restoration type 0.
    item.setRestorationValueIsSet(false);
    EXPECT_EQ(item.restorationValue(), 2u);
}
