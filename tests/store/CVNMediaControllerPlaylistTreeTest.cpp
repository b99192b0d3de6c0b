/*
 * Checks how the controller builds, finds, names and lists the nodes of the playlist tree. Nodes
 * are created through the fixture and looked up again by identifier path, identifier, name or
 * song, and most lookups are compared by pointer, so they must return the very node in memory.
 * Tests about stored state save first and then either let go of their nodes or reopen the store,
 * since a lookup could otherwise be answered from memory. The remaining tests cover where new
 * nodes are placed, what can be duplicated and how All Tunes keeps each song once.
 */
#include "PlaylistTreeFixture.h"

#include "utilities/CVNPersistentIDManager.h"

using PlaylistTree = PlaylistTreeFixture;

namespace {

// The decimal form used for each component of an identifier path. The node must not be null.
QString id(const CVNMediaController::NodePtr& node) {
    return QString::number(node->persistentID().toLongLong());
}

} // namespace

// A path lists the identifiers from the root down to the node, joined by slashes: four of them for
// P in S in F. Resolving follows it step by step from the root, so a prefix that still exists
// gives a node even when the rest is gone.
TEST_F(PlaylistTree, IDPathsResolveBothWays) {
    auto f = folder(QStringLiteral("F"));
    auto s = folder(QStringLiteral("S"), f);
    auto p = playlist(QStringLiteral("P"), s);
    const QString path = controller->mediaPlaylistIDPath(p);
    EXPECT_EQ(path, QStringList({id(playlistsRoot()), id(f), id(s), id(p)}).join(QLatin1Char('/')));
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(path), p);
    for (const auto& root : {tunesRoot(), playlistsRoot(), libraryRoot()}) {
        const QString rootPath = controller->mediaPlaylistIDPath(root);
        EXPECT_FALSE(rootPath.contains(QLatin1Char('/')));
        EXPECT_EQ(controller->mediaPlaylistFromIDPath(rootPath), root);
    }
    const auto songsList = controller->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeSongs);
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(controller->mediaPlaylistIDPath(songsList)), songsList);

    // Paths that name no root; a missing component stops at the deepest node that exists.
    EXPECT_EQ(controller->mediaPlaylistFromIDPath({}), nullptr);
    // Both nodes exist, but the path starts at F, which is not a root.
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(id(f) + QLatin1Char('/') + id(s)), nullptr);
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(QStringLiteral("not a number")), nullptr);
    // The last identifier is real, yet the walk stops at the unknown 12345 and returns the root:
    // later components are not searched for elsewhere.
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(id(playlistsRoot()) + QStringLiteral("/12345/") + id(p)),
              playlistsRoot());
    // Deleting a folder takes its contents along, so the path now ends at its second component, F.
    // Once F is deleted too, only the root is left of it.
    controller->mediaPlaylistDelete({s}, false);
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(path), f);
    controller->mediaPlaylistDelete({f}, false);
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(path), playlistsRoot()) << "the folder's playlist went with it";
}

TEST_F(PlaylistTree, IdentifiersSurviveReloadingAndReopening) {
    auto f = folder(QStringLiteral("F"));
    auto p = playlist(QStringLiteral("P"), f);
    // The identifier and the path are kept as values, so they can still be used after the nodes
    // have been released.
    const QVariant pid = p->persistentID();
    const QString path = controller->mediaPlaylistIDPath(p);
    saveSync();
    // Nothing holds the node: the next lookup loads it again from the store.
    const std::weak_ptr<CVNMediaPlaylist> gone = p;
    p.reset();
    f.reset();
    // Proves that the object is gone; without this the lookup below might return the node already
    // in memory and say nothing about loading.
    ASSERT_TRUE(gone.expired());
    auto again = controller->mediaPlaylistForPersistentID(pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->persistentID(), pid);
    // Loading must not give the node a new identifier or mark it as edited. On failure the message
    // names the changed keys.
    EXPECT_FALSE(again->hasChanges()) << again->changedValues().keys().join(',').toStdString();
    again.reset();

    reopen();
    EXPECT_EQ(controller->mediaPlaylistIDPath(controller->mediaPlaylistFromIDPath(path)), path);
    EXPECT_EQ(controller->mediaPlaylistFromIDPath(path)->name(), QStringLiteral("P"));
}

TEST_F(PlaylistTree, TwoNodesWithOneIdentifierAreTornApartOnLoad) {
    auto a = playlist(QStringLiteral("A"));
    auto b = playlist(QStringLiteral("B"));
    // Forces the clash through the key, because creating a node with an identifier in use yields a
    // fresh one instead.
    b->setValueForKey(a->persistentID(), QStringLiteral("persistentID"));
    saveSync();
    // The identifiers are separated while nodes load, so the clash has to be saved and the store
    // opened again before anything can be checked.
    reopen();
    const auto all = controller->allMediaPlaylists();
    // Both playlists must survive the repair, and the count guards the indexing below. Which of
    // them keeps the old identifier is left open.
    ASSERT_EQ(all.size(), 2);
    EXPECT_NE(all[0]->persistentID(), all[1]->persistentID());
}

// The given node is a hint, not always the parent. A folder or the Playlists root is used as it
// is, a user playlist stands for the node that holds it, and everything else falls back to the
// Playlists root.
TEST_F(PlaylistTree, PlacementOfNewNodes) {
    auto f = folder(QStringLiteral("F"));
    auto inFolder = playlist(QStringLiteral("In F"), f);
    auto atRoot = playlist(QStringLiteral("At root"));
    const auto root = playlistsRoot();
    const struct {
        const char* given;
        CVNMediaController::NodePtr parent;
        CVNMediaController::NodePtr expected;
    } cases[] = {
        {"none", nullptr, root},
        {"Playlists root", root, root},
        {"folder", f, f},
        {"playlist in a folder", inFolder, f},
        {"playlist at the root", atRoot, root},
        {"All Tunes", allTunes(), root},
        {"marked list", marked(), root},
        {"Tunes root", tunesRoot(), root},
        {"music-library root", libraryRoot(), root},
        {"music-library list", controller->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeArtists), root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto p = playlist(QStringLiteral("new"), c.parent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->parent(), c.expected);
        EXPECT_EQ(p->playlistTypeAsEnum(), CVNMediaPlaylistTypePlaylist);
        EXPECT_EQ(p->valueForKey(QStringLiteral("sortIndex")).toLongLong(), CVNMediaPlaylist::kNewSortIndex);
        // Folders follow the same placement rule as playlists.
        auto d = folder(QStringLiteral("new folder"), c.parent);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->parent(), c.expected);
        EXPECT_EQ(d->playlistTypeAsEnum(), CVNMediaPlaylistTypeFolder);
    }
    // The ten cases made twenty nodes, some with a built-in root or list as the hint. These counts
    // show that none of them ended up under those roots.
    EXPECT_EQ(tunesRoot()->children().size(), 2);
    EXPECT_EQ(libraryRoot()->children().size(), 4);

    // Taken before the refused call, so that a group created and left behind would show as an
    // extra child.
    const auto before = root->children().size();
    EXPECT_EQ(controller->doMediaPlaylistCreate(CVNMediaPlaylistTypeGroup, QStringLiteral("G"), root, {}, record()),
              nullptr);
    EXPECT_EQ(root->children().size(), before);
    // A free suggested identifier is taken; one in use gives way to a fresh one.
    auto suggested = controller->doMediaPlaylistCreate(CVNMediaPlaylistTypePlaylist, QStringLiteral("S"), root,
                                                       qlonglong(777001), record());
    EXPECT_EQ(suggested->persistentID().toLongLong(), 777001);
    auto clash = controller->doMediaPlaylistCreate(CVNMediaPlaylistTypePlaylist, QStringLiteral("T"), root,
                                                   qlonglong(777001), record());
    EXPECT_NE(clash->persistentID().toLongLong(), 777001);
}

TEST_F(PlaylistTree, DuplicatesAreNamedCopiesOfTheirSongs) {
    const auto list = songs({"one", "two", "three"});
    auto copy = controller->mediaPlaylistCreateDuplicate(allTunes(), nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), QStringLiteral("Copy of ") + allTunes()->name());
    EXPECT_EQ(copy->playlistTypeAsEnum(), CVNMediaPlaylistTypePlaylist);
    EXPECT_EQ(copy->parent(), playlistsRoot());
    EXPECT_EQ(titlesOf(copy->mediaItems()), (QStringList{"one", "two", "three"}));

    auto f = folder(QStringLiteral("F"));
    auto p = playlist(QStringLiteral("Mine"), f);
    // Added as three, one, against the order of creation, so the copy must follow the playlist's
    // own order and not that of All Tunes.
    p->addMediaItemsObject(list[2]);
    p->addMediaItemsObject(list[0]);
    // Passing the playlist itself as the hint puts the copy beside it, in F, by the placement rule
    // for new nodes.
    auto beside = controller->mediaPlaylistCreateDuplicate(p, p);
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(beside->name(), QStringLiteral("Copy of Mine"));
    EXPECT_EQ(beside->parent(), f);
    EXPECT_EQ(titlesOf(beside->mediaItems()), (QStringList{"three", "one"}));
    EXPECT_NE(beside->persistentID(), p->persistentID());

    // Folders, groups and music-library lists cannot be duplicated and give null.
    for (const auto& refused : {f, playlistsRoot(), controller->mediaPlaylistITunesOfType(CVNMediaPlaylistTypeSongs)})
        EXPECT_EQ(controller->mediaPlaylistCreateDuplicate(refused, nullptr), nullptr) << refused->name().toStdString();
}

TEST_F(PlaylistTree, FindOrCreateAndLookups) {
    auto p = controller->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypePlaylist, QStringLiteral("Gig"),
                                                                playlistsRoot());
    ASSERT_NE(p, nullptr);
    // The second call finds the first node: name, type and parent all match. A different type
    // under the same name is no match, which is why the folder below becomes a new node.
    EXPECT_EQ(controller->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypePlaylist, QStringLiteral("Gig"),
                                                                 playlistsRoot()),
              p);
    // A folder named like the playlist is a second node of that name.
    auto f = controller->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypeFolder, QStringLiteral("Gig"),
                                                                playlistsRoot());
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, p);
    EXPECT_EQ(f->playlistTypeAsEnum(), CVNMediaPlaylistTypeFolder);
    EXPECT_EQ(controller->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypeSongs, QStringLiteral("X"),
                                                                 playlistsRoot()),
              nullptr);

    // An arbitrary start value that shows whether a failed lookup writes to the output.
    int32_t type = 99;
    EXPECT_EQ(controller->mediaPlaylistWithParent(playlistsRoot(), QStringLiteral("nothing"), &type), nullptr);
    EXPECT_EQ(type, 99) << "left as it was";
    EXPECT_NE(controller->mediaPlaylistWithParent(playlistsRoot(), QStringLiteral("Gig"), &type), nullptr);
    // A playlist and a folder now share the name, and either may be found.
    EXPECT_TRUE(type == CVNMediaPlaylistTypeFolder || type == CVNMediaPlaylistTypePlaylist);
    EXPECT_EQ(controller->mediaPlaylistWithParent(nullptr, QStringLiteral("Gig"), &type), nullptr);

    EXPECT_EQ(controller->mediaPlaylistForPersistentID(p->persistentID()), p);
    EXPECT_EQ(controller->mediaPlaylistForPersistentID(QVariant()), nullptr);
    EXPECT_EQ(controller->mediaPlaylistForPersistentID(qlonglong(-5)), nullptr);

    auto inner = playlist(QStringLiteral("Inner"), f);
    // Looks up the whole chain of parents, so the root counts for a playlist inside a folder. A
    // null parent accepts any node, a node is not its own parent, and a null node has none.
    EXPECT_TRUE(CVNMediaController::mediaPlaylistHasParent(inner, f));
    EXPECT_TRUE(CVNMediaController::mediaPlaylistHasParent(inner, playlistsRoot()));
    EXPECT_TRUE(CVNMediaController::mediaPlaylistHasParent(inner, nullptr));
    EXPECT_FALSE(CVNMediaController::mediaPlaylistHasParent(inner, inner));
    EXPECT_FALSE(CVNMediaController::mediaPlaylistHasParent(inner, tunesRoot()));
    EXPECT_FALSE(CVNMediaController::mediaPlaylistHasParent(nullptr, nullptr));

    // A song's node below a given node, else one without a parent, else any.
    auto s = song(QStringLiteral("s"));
    // The song is now both in Inner and, from its creation, in All Tunes, so the answer depends on
    // the node given.
    inner->addMediaItemsObject(s);
    EXPECT_EQ(controller->mediaPlaylistForMILD(s, f), inner);
    EXPECT_EQ(controller->mediaPlaylistForMILD(s, tunesRoot()), allTunes());
    auto loose = song(QStringLiteral("loose"));
    EXPECT_EQ(controller->mediaPlaylistForMILD(loose, f), allTunes());
    // A song created directly in the context has joined no list, so there is nothing to find.
    EXPECT_EQ(controller->mediaPlaylistForMILD(CVNMediaItemLocalData::createInContext(context()), nullptr), nullptr);
}

TEST_F(PlaylistTree, NamePathsAndListings) {
    // The empty result shows that the Playlists root is not listed here, even though it exists.
    EXPECT_EQ(controller->allMediaPlaylists(), CVNMediaController::NodeList{});
    auto f = folder(QStringLiteral("Folder"));
    auto p = playlist(QStringLiteral("Song List"), f);
    auto onlyEmpty = folder(QStringLiteral("Holds empties"));
    auto empty = folder(QStringLiteral("Empty"), onlyEmpty);
    auto top = playlist(QStringLiteral("Top Café"));
    // The browser's order: siblings by sort index.
    const int order[] = {2, 0, 1};
    const CVNMediaController::NodePtr topLevel[] = {f, onlyEmpty, top};
    // Gives Folder 2, "Holds empties" 0 and "Top Café" 1, so the expected order differs from the
    // order of creation.
    for (int i = 0; i < 3; ++i)
        topLevel[i]->setValueForKey(order[i], QStringLiteral("sortIndex"));

    EXPECT_EQ(controller->mediaPlaylistPath(p), playlistsRoot()->name() + QStringLiteral("/Folder/Song List"));
    // The flag drops the root's name from the front of the path.
    EXPECT_EQ(controller->doMediaPlaylistPath(p, true), QStringLiteral("Folder/Song List"));
    EXPECT_EQ(controller->doMediaPlaylistPath(top, true), QStringLiteral("Top Café"));
    EXPECT_EQ(controller->mediaPlaylistPath(playlistsRoot()), playlistsRoot()->name());

    // Each folder is followed directly by its contents before the next sibling: "Song List" comes
    // right after Folder.
    EXPECT_EQ(namesOf(controller->allMediaPlaylistsAndFolders()),
              (QStringList{playlistsRoot()->name(), "Holds empties", "Empty", "Top Café", "Folder", "Song List"}));
    EXPECT_EQ(namesOf(controller->allMediaFolders()),
              (QStringList{playlistsRoot()->name(), "Holds empties", "Empty", "Folder"}));
    // Folder is listed because a playlist lies below it. "Holds empties" contains just an empty
    // folder, so both of those are left out.
    EXPECT_EQ(namesOf(controller->allMediaPlaylists()), (QStringList{"Top Café", "Folder", "Song List"}));
    // These flags leave out folders, and the result does not follow the sort indexes: "Top Café"
    // has 1 and Folder 2, yet "Song List" comes first.
    EXPECT_EQ(namesOf(controller->doAllMediaPlaylistsAndFoldersFromParent(playlistsRoot(), true, false, false, false)),
              (QStringList{"Song List", "Top Café"}));
    // Matching ignores case and accents and accepts part of a name.
    EXPECT_EQ(namesOf(controller->allMediaPlaylistsAndFoldersMatchingName(QStringLiteral("CAFE"))),
              (QStringList{"Top Café"}));
    EXPECT_EQ(namesOf(controller->allMediaPlaylistsAndFoldersMatchingName(playlistsRoot()->name().toLower())),
              (QStringList{playlistsRoot()->name()}));
}

TEST_F(PlaylistTree, SongsJoinTheListOfAllSongsOnce) {
    // Creation already enters the song in the record's list and in All Tunes, so both calls below
    // repeat an addition and must change nothing.
    auto s = song(QStringLiteral("s"));
    const auto count = record()->mediaItems().size();
    controller->addMediaItemLocalData(s, record());
    EXPECT_EQ(record()->mediaItems().size(), count);
    controller->mediaItemCheckMemberShipInAllTunes(s);
    EXPECT_EQ(allTunes()->mediaItems().count(s), 1);
}
