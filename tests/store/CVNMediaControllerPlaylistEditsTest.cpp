/*
 * Drives the controller's edits of playlists and folders and compares the outcome as lists of
 * titles or names. The tests share one playlist and a cache of songs by title, so a case can
 * refill the playlist and still speak of the same song objects. Moves and insertions by row are
 * checked straight after the call. The execute operations are queued instead, so their results can
 * be read only after drain(). Tests of validity ask which operations and destinations the
 * controller would accept, and the tests of execution then check that refused requests change
 * nothing.
 */
#include "PlaylistTreeFixture.h"

#include "platform/foundation/KeyValueChange.h"

#include <algorithm>

using platform::Predicate;

// Each test starts with an empty playlist "Set" below the Playlists root. It therefore turns up in
// listings of the whole tree, as in the names expected by CarryingOutNodeOperations.
struct PlaylistEdits : PlaylistTreeFixture {
    NodePtr list;
    QHash<QString, SongPtr> byTitle;

    void SetUp() override {
        PlaylistTreeFixture::SetUp();
        list = playlist(QStringLiteral("Set"));
    }
    // The node holding songs of these titles, in this order.
    void fill(const QStringList& titles) {
        // Emptying first lets a loop call this once per case: the stored order afterwards is the
        // order of the titles given, whatever the case before left behind.
        list->removeMediaItems(list->mediaItems());
        for (const QString& t : titles) {
            // The check must come before operator[], which would put a null song into the hash for
            // a title not yet known.
            if (!byTitle.contains(t))
                byTitle.insert(t, song(t));
            list->addMediaItemsObject(byTitle[t]);
        }
    }
    // Shares the cache with fill(), so "B" here is the very song the list already holds; the tests
    // of held songs depend on that. An unknown title creates a song, which also joins All Tunes.
    SongList named(const QStringList& titles) {
        SongList out;
        for (const QString& t : titles) {
            if (!byTitle.contains(t))
                byTitle.insert(t, song(t));
            out.append(byTitle[t]);
        }
        return out;
    }
    // The stored order, which is the manual one and does not depend on the direction of a view.
    QStringList model() { return titlesOf(list->mediaItems()); }
    // Sort order 0 is the manual order, and descending shows it reversed: stored A, B, C reads C,
    // B, A. The result is dereferenced without a check, so the arrangement must exist.
    QStringList shown(bool ascending) {
        return titlesOf(*controller->mediaPlaylistMediaItemsArrangedBy(list, 0, ascending, std::nullopt));
    }
};

// Rows and target count in the displayed list as it stood before the move. Descending, A to E
// shows as E, D, C, B, A; rows 0 and 1 are E and D, and gap 3 lies before B. The view becomes C,
// E, D, B, A, which is stored reversed as A, B, D, E, C.
TEST_F(PlaylistEdits, MovingRowsByDisplayedPosition) {
    const struct {
        const char* what;
        bool ascending;
        QList<qsizetype> rows;
        // A gap between rows, counted with the moving rows still in place: 0 is before the first
        // row and 5 is after the last of five. Ascending, A and B moved to gap 4 land between D
        // and E.
        qsizetype to;
        QStringList model;
    } cases[] = {
        {"ascending, rows 0 and 1 to 4", true, {0, 1}, 4, {"C", "D", "A", "B", "E"}},
        {"descending, rows 0 and 1 to 3", false, {0, 1}, 3, {"A", "B", "D", "E", "C"}},
        {"ascending, last row to the top", true, {4}, 0, {"E", "A", "B", "C", "D"}},
        {"descending, row 4 (A) to the top", false, {4}, 0, {"B", "C", "D", "E", "A"}},
        {"descending, row 4 (A) past the end", false, {4}, 5, {"A", "B", "C", "D", "E"}},
        {"ascending, to its own place", true, {2}, 2, {"A", "B", "C", "D", "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same order, so the cases do not depend on each other or on
        // their sequence.
        fill({"A", "B", "C", "D", "E"});
        controller->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(list, {}, c.rows, c.to, 0, c.ascending,
                                                                              std::nullopt);
        EXPECT_EQ(model(), c.model);
    }

    // Sorted or filtered views have no positions to move to.
    fill({"A", "B", "C", "D", "E"});
    // Carried out, row 0 to gap 3 would give B, C, A, D, E, so the unchanged list at the end shows
    // the refusal. Here sort order 1 alone rules the move out.
    controller->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(list, {}, {0}, 3, 1, true, std::nullopt);
    // The presence of a filter decides, not its effect: this one accepts every song and the move
    // is still refused.
    controller->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(list, {}, {0}, 3, 0, true,
                                                                          Predicate::truePredicate());
    // An empty set of rows is accepted and leaves the order alone.
    controller->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(list, {}, {}, 3, 0, true, std::nullopt);
    EXPECT_EQ(model(), (QStringList{"A", "B", "C", "D", "E"}));
}

// The inserted songs keep their given order as displayed, so a descending view stores them
// reversed. X, Y at 0 in the view C, B, A shows X, Y, C, B, A and is stored as A, B, C, Y, X.
TEST_F(PlaylistEdits, InsertingAtDisplayedPositions) {
    const struct {
        const char* what;
        bool ascending;
        QStringList inserted;
        // A position beyond the rows counts as the end of the view. With three rows, 9 means after
        // the last one, which in a descending view is the front of the stored order: Y, X, A, B,
        // C.
        qsizetype at;
        QStringList model;
        QStringList shown;
    } cases[] = {
        {"descending at 0", false, {"X", "Y"}, 0, {"A", "B", "C", "Y", "X"}, {"X", "Y", "C", "B", "A"}},
        {"ascending at 1", true, {"X", "Y"}, 1, {"A", "X", "Y", "B", "C"}, {"A", "X", "Y", "B", "C"}},
        {"ascending past the end", true, {"X"}, 9, {"A", "B", "C", "X"}, {"A", "B", "C", "X"}},
        {"descending past the end", false, {"X", "Y"}, 9, {"Y", "X", "A", "B", "C"}, {"C", "B", "A", "X", "Y"}},
        {"a held song stays where it is", true, {"X", "B"}, 0, {"X", "A", "B", "C"}, {"X", "A", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill({"A", "B", "C"});
        controller->mediaPlaylistWithArrangedMediaItemsInsertMediaItems(list, {}, named(c.inserted), c.at, 0,
                                                                        c.ascending, std::nullopt);
        EXPECT_EQ(model(), c.model);
        // The stored order alone would not show that the songs appear where they were dropped, so
        // the same direction is used to read the view back.
        EXPECT_EQ(shown(c.ascending), c.shown);
    }
    // A sorted view appends to the manual order.
    fill({"B", "A"});
    // Position 0 has no meaning in this view. A is already held and is skipped, so B, A becomes B,
    // A, C.
    controller->mediaPlaylistWithArrangedMediaItemsInsertMediaItems(list, {}, named({"C", "A"}), 0, 1, true,
                                                                    std::nullopt);
    EXPECT_EQ(model(), (QStringList{"B", "A", "C"}));
    // Neither a held song nor a repeat within the argument is added twice: of D, B, D only one D
    // goes in.
    controller->mediaPlaylistAddMediaItems(list, named({"D", "B", "D"}));
    EXPECT_EQ(model(), (QStringList{"B", "A", "C", "D"}));
}

namespace {

// What the play queue's tracking would see: the moving songs of the list at each change of its songs.
class MoveWatcher : public platform::Object {
public:
    // Not owned. It must be set before the watcher is attached, because each notification calls
    // through it.
    CVNObjectMoveDelegate* delegate = nullptr;
    // One entry per notification. An empty optional, meaning that no move is registered for the
    // list, stays distinct from a registered move of no songs.
    QList<std::optional<CVNObjectMoveDelegate::SongList>> seen;
    void observeValueForKeyPath(const QString&, platform::Object* object, const platform::KeyValueChange&,
                                void*) override {
        // Asked during the notification, because the registration is gone again once the move has
        // returned.
        seen.append(delegate->objectsMovingInContainer(object));
    }
};

} // namespace

TEST_F(PlaylistEdits, ReorderingRegistersTheMovingSongs) {
    fill({"A", "B", "C"});
    auto watcher = std::make_shared<MoveWatcher>();
    watcher->delegate = controller.get();
    // Attached after fill(), whose own removals and additions would otherwise be recorded along
    // with the two changes of the move.
    list->addObserver(watcher, QStringLiteral("mediaItems"), platform::KeyValueObservingOptionNew, nullptr);
    controller->mediaPlaylistWithArrangedMediaItemsMoveMediaItemsAtIndexes(list, {}, {2}, 0, 0, true, std::nullopt);
    // Detached before the first ASSERT, since a failing one leaves the test at once and would skip
    // this call.
    list->removeObserver(watcher.get(), QStringLiteral("mediaItems"));
    ASSERT_EQ(watcher->seen.size(), 2) << "a removal and an insertion";
    for (const auto& moving : watcher->seen) {
        ASSERT_TRUE(moving.has_value());
        EXPECT_EQ(titlesOf(*moving), (QStringList{"C"}));
    }
    EXPECT_FALSE(controller->objectsMovingInContainer(list.get()).has_value()) << "cleared after the move";
    EXPECT_EQ(model(), (QStringList{"C", "A", "B"}));
}

// F reaches alpha twice, through P1 and through P2 inside Inner, yet must show it once. The mixed
// capitals matter too: sorting ignores case, so alpha comes before Charlie, whereas a plain
// comparison of character codes would put it last. The song bravo is in neither playlist and must
// not appear.
TEST_F(PlaylistEdits, ArrangedSongsOfEveryKindOfNode) {
    auto f = folder(QStringLiteral("F"));
    auto inner = folder(QStringLiteral("Inner"), f);
    auto p1 = playlist(QStringLiteral("P1"), f);
    auto p2 = playlist(QStringLiteral("P2"), inner);
    const SongList s = named({"Delta", "alpha", "Charlie", "bravo"});
    for (const auto& x : {s[0], s[1]})
        p1->addMediaItemsObject(x);
    for (const auto& x : {s[1], s[2]})
        p2->addMediaItemsObject(x);
    // value() throws when there is no arrangement, so a missing result fails the test instead of
    // reading an empty optional.
    const auto arranged = [&](const NodePtr& node, int order, bool ascending,
                              const std::optional<Predicate>& filter = std::nullopt) {
        return titlesOf(controller->mediaPlaylistMediaItemsArrangedBy(node, order, ascending, filter).value());
    };
    // A folder shows each song of the playlists below it once, sorted.
    EXPECT_EQ(arranged(f, 1, true), (QStringList{"alpha", "Charlie", "Delta"}));
    EXPECT_EQ(arranged(f, 1, false), (QStringList{"Delta", "Charlie", "alpha"}));
    EXPECT_EQ(arranged(folder(QStringLiteral("Empty")), 1, true), QStringList{});
    EXPECT_EQ(arranged(p1, 0, true), (QStringList{"Delta", "alpha"}));
    EXPECT_EQ(arranged(p1, 0, false), (QStringList{"alpha", "Delta"}));
    EXPECT_EQ(arranged(p1, 1, true), (QStringList{"alpha", "Delta"}));
    // The filter ignores case: "ALPH" finds alpha, both in the manual order of a playlist and in
    // the gathered songs of a folder.
    const auto filter = controller->predicateForMediaItemLocalDataFilter(QStringLiteral("ALPH"));
    EXPECT_EQ(arranged(p1, 0, true, filter), (QStringList{"alpha"}));
    EXPECT_EQ(arranged(f, 1, true, filter), (QStringList{"alpha"}));

    // A music-library list holds no songs itself; its request selects every song of the store.
    const auto artists = controller->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeArtists);
    EXPECT_EQ(arranged(artists, 0, true), QStringList{});
    const auto request = controller->mediaPlaylistFetchRequestForMediaItemsInSortOrder(artists, 1, true, std::nullopt);
    EXPECT_EQ(context()->executeFetchRequest(request)->size(), record()->mediaItems().size());
    const auto tunes = controller->mediaPlaylistFetchRequestForMediaItemsInSortOrder(allTunes(), 1, true, std::nullopt);
    EXPECT_EQ(context()->executeFetchRequest(tunes)->size(), allTunes()->mediaItems().size());
    // The same requests answered by the store after a save.
    saveSync();
    // The store has to sort without regard to case and drop the second alpha by itself, giving the
    // same list as the arrangement made before the save.
    EXPECT_EQ(titlesOf(typedSongs(*context()->executeFetchRequest(
                  controller->mediaPlaylistFetchRequestForMediaItemsInSortOrder(f, 1, true, std::nullopt)))),
              (QStringList{"alpha", "Charlie", "Delta"}));
}

// The answer is the part of the asked operations that is allowed: asking for both with All Tunes
// leaves copy, and asking for move alone leaves 0. CVNPlaylistOperationInvalid is a separate
// answer, given for groups and music-library lists.
TEST_F(PlaylistEdits, ValidityOfMovesAndCopies) {
    auto f = folder(QStringLiteral("F"));
    auto sub = folder(QStringLiteral("Sub"), f);
    auto other = folder(QStringLiteral("Other"));
    auto p = playlist(QStringLiteral("P"), f);
    // Fixes the order of siblings, F before Other, because the destination lists below are
    // compared in order.
    f->setValueForKey(0, QStringLiteral("sortIndex"));
    other->setValueForKey(1, QStringLiteral("sortIndex"));
    constexpr uint32_t move = CVNPlaylistOperationMove, copy = CVNPlaylistOperationCopy, both = move | copy;
    const struct {
        const char* what;
        NodePtr destination;
        uint32_t asked;
        NodePtr node;
        uint32_t valid;
    } cases[] = {
        {"playlist, both", other, both, p, both},
        {"All Tunes: no move", other, both, allTunes(), copy},
        {"marked list: no move", other, move, marked(), 0},
        {"folder: no copy", other, both, f, move},
        {"folder into itself", f, move, f, 0},
        {"folder into its subfolder", sub, both, f, 0},
        {"group", other, copy, playlistsRoot(), CVNPlaylistOperationInvalid},
        {"music-library list", other, copy, controller->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeAlbums),
         CVNPlaylistOperationInvalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller->doMediaPlaylistOperationsAreValidWithPlaylist(c.destination, c.asked, c.node), c.valid)
            << c.what;
    EXPECT_TRUE(CVNMediaController::mediaPlaylistIsDescendantOfPlaylist(sub, f));
    // A node counts as its own descendant here, unlike in mediaPlaylistHasParent.
    EXPECT_TRUE(CVNMediaController::mediaPlaylistIsDescendantOfPlaylist(f, f));
    EXPECT_FALSE(CVNMediaController::mediaPlaylistIsDescendantOfPlaylist(f, sub));

    const QString root = playlistsRoot()->name();
    // F and Sub are missing because F cannot go into itself or below itself. The root stays in the
    // list although F is already there.
    EXPECT_EQ(namesOf(controller->mediaPlaylistValidDestinationsForOperations(move, {f}, nullptr)),
              (QStringList{root, "Other"}));
    // The last argument is a node to leave out of the answer: F here, the root in the next check.
    EXPECT_EQ(namesOf(controller->mediaPlaylistValidDestinationsForOperations(move, {p}, f)),
              (QStringList{root, "Sub", "Other"}));
    EXPECT_EQ(namesOf(controller->mediaPlaylistValidDestinationsForOperations(move, {p}, playlistsRoot())),
              (QStringList{"F", "Sub", "Other"}));
    EXPECT_EQ(namesOf(controller->mediaPlaylistValidDestinationsForOperations(copy, {f}, nullptr)), QStringList{root})
        << "copy alone takes a folder nowhere but the root, which goes without the rule";
    // With no nodes given nothing can object, so the root and all folders qualify.
    EXPECT_EQ(namesOf(controller->mediaPlaylistValidDestinationsForOperations(move, {}, nullptr)),
              (QStringList{root, "F", "Sub", "Other"}));
    // A destination must suit every node. P alone could be copied, but the music-library root
    // cannot, and that empties the whole list.
    EXPECT_EQ(controller->mediaPlaylistValidDestinationsForOperations(copy, {p, libraryRoot()}, nullptr),
              NodeList{});
}

TEST_F(PlaylistEdits, CarryingOutNodeOperations) {
    constexpr uint32_t move = CVNPlaylistOperationMove, copy = CVNPlaylistOperationCopy;
    auto f = folder(QStringLiteral("F"));
    auto sub = folder(QStringLiteral("Sub"), f);
    auto p = playlist(QStringLiteral("P"));
    // Any value other than kNewSortIndex would do; it makes visible that the move resets the
    // index.
    p->setValueForKey(3, QStringLiteral("sortIndex"));

    // When both operations are asked and allowed, the move wins: P itself changes parent, and the
    // list of names further down shows no copy.
    controller->mediaPlaylistsExecuteOperation({p}, move | copy, f);
    EXPECT_EQ(p->parent(), playlistsRoot()) << "nothing happens before the context queue runs it";
    drain();
    EXPECT_EQ(p->parent(), f);
    EXPECT_EQ(p->valueForKey(QStringLiteral("sortIndex")).toLongLong(), CVNMediaPlaylist::kNewSortIndex);

    // Refused whole: All Tunes cannot move, a folder cannot be copied or go below itself, and nothing goes into
    // a playlist (it would vanish from every listing).
    auto q = playlist(QStringLiteral("Q"));
    controller->mediaPlaylistsExecuteOperation({q}, move, p);
    controller->mediaPlaylistsExecuteOperation({q}, copy, p);
    controller->mediaPlaylistsExecuteOperation({sub}, move, allTunes());
    controller->mediaPlaylistsExecuteOperation({p, allTunes()}, move, sub);
    controller->mediaPlaylistsExecuteOperation({f}, copy, playlistsRoot());
    controller->mediaPlaylistsExecuteOperation({f}, move, sub);
    drain();
    EXPECT_EQ(p->parent(), f);
    EXPECT_EQ(f->parent(), playlistsRoot());
    EXPECT_EQ(q->parent(), playlistsRoot());
    EXPECT_EQ(sub->parent(), f);
    EXPECT_TRUE(p->children().isEmpty());
    QStringList names = namesOf(controller->allMediaPlaylistsAndFolders());
    // Sorting makes the comparison independent of sort indexes. The expected names are written in
    // sorted order, so the root's name has to sort after "Sub".
    names.sort();
    EXPECT_EQ(names, (QStringList{"F", "P", "Q", "Set", "Sub", playlistsRoot()->name()}))
        << "the root, the fixture's list, F, Sub, P and Q: nothing added";

    // New songs join All Tunes, so the copy made next has contents to compare.
    const auto s = named({"x", "y"});
    controller->mediaPlaylistsExecuteOperation({allTunes()}, copy, sub);
    drain();
    ASSERT_EQ(sub->children().size(), 1);
    EXPECT_EQ(sub->children().first()->name(), QStringLiteral("Copy of ") + allTunes()->name());
    EXPECT_EQ(sub->children().first()->mediaItems(), allTunes()->mediaItems());
}

// Songs can be moved only out of user playlists. From All Tunes a lone move has no destination and
// does nothing, while move and copy together fall back to copying.
TEST_F(PlaylistEdits, CarryingOutSongOperations) {
    constexpr uint32_t move = CVNPlaylistOperationMove, copy = CVNPlaylistOperationCopy;
    auto other = playlist(QStringLiteral("Other"));
    auto f = folder(QStringLiteral("F"));
    auto deep = playlist(QStringLiteral("Deep"), folder(QStringLiteral("Inner"), f));
    fill({"A", "B", "C"});
    other->addMediaItemsObject(byTitle[QStringLiteral("B")]);

    EXPECT_EQ(controller->mediaPlaylistValidDestinationsForMediaItemOperation(allTunes(), move), NodeList{});
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(sorted(namesOf(controller->mediaPlaylistValidDestinationsForMediaItemOperation(allTunes(), move | copy))),
              (QStringList{"Deep", "Other", "Set"}))
        << "playlists only: a folder shows no songs of its own";
    // The source itself is no destination, so "Set" drops out of the list seen above.
    EXPECT_EQ(sorted(namesOf(controller->mediaPlaylistValidDestinationsForMediaItemOperation(list, move))),
              (QStringList{"Deep", "Other"}));
    EXPECT_EQ(controller->mediaPlaylistValidDestinationsForMediaItemOperation(list, 0), NodeList{});

    controller->mediaPlaylistExecuteOperation(allTunes(), move, named({"A"}), deep);
    drain();
    EXPECT_TRUE(deep->mediaItems().isEmpty()) << "songs leave only user playlists";
    controller->mediaPlaylistExecuteOperation(allTunes(), move | copy, named({"A"}), deep);
    drain();
    EXPECT_EQ(titlesOf(deep->mediaItems()), QStringList{"A"});
    // The copy neither took the song out of All Tunes nor entered it a second time.
    EXPECT_EQ(allTunes()->mediaItems().count(byTitle[QStringLiteral("A")]), 1);

    // Onto a folder: refused, the songs stay where they were.
    controller->mediaPlaylistExecuteOperation(list, move, named({"A", "B"}), f);
    controller->mediaPlaylistExecuteOperation(list, copy, named({"A"}), playlistsRoot());
    drain();
    EXPECT_EQ(model(), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(f->mediaItems().isEmpty());
    EXPECT_TRUE(playlistsRoot()->mediaItems().isEmpty());

    // B is already in the target, yet it still leaves the source: A, B, C becomes A, and B, C
    // results in the target with C appended.
    controller->mediaPlaylistExecuteOperation(list, move, named({"C", "B"}), other);
    drain();
    EXPECT_EQ(model(), QStringList{"A"});
    EXPECT_EQ(titlesOf(other->mediaItems()), (QStringList{"B", "C"})) << "a held song keeps its place";

    fill({"A", "B", "C", "D"});
    // Moving within one list takes the songs out and appends them in the order given: A, B, C, D
    // without C and A is B, D, then C, A follow.
    controller->mediaPlaylistExecuteOperation(list, move, named({"C", "A"}), list);
    drain();
    EXPECT_EQ(model(), (QStringList{"B", "D", "C", "A"}));
}
