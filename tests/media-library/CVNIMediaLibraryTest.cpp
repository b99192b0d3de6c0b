/*
 * Checks how a library finds its property list file, turns it into tracks, a track index and
 * playlists, and drops them again when the file changes. The tests write small library files into
 * a temporary folder and either open a library over them or let it locate the file through the
 * recent libraries and stored bookmarks. A FakeAccess object, where one is set, records each
 * request for a folder and gives a prepared answer. Bookmarks and the recent list outlive a
 * library object, so the fixture resets both before each test. Change notices and requests from
 * worker threads pass through the main queue, so those tests run the main loop before they check
 * the outcome.
 */
#include "LibraryFixtures.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <thread>

namespace {

using mltest::track;

// The tests do not create these songs. Tracks are accepted or dropped by what the library file
// says about them, so the paths need not exist.
QString music(const QString& name) {
    return mltest::fileURL(QStringLiteral("/music/") + name);
}

// A null array and an empty one both give an empty list, so a test that cares about the difference
// has to check the pointer itself.
QStringList titles(const CVNIMediaItemArray& items) {
    QStringList out;
    if (items) {
        for (const auto& i : *items)
            out.append(i->title());
    }
    return out;
}

// The name and the entries are inserted last and replace equal keys in extra. The numbers are not
// checked against the tracks, which lets a test list a track that was filtered out or never
// existed.
QVariantMap playlist(const QString& name, const QList<qint64>& ids, QVariantMap extra = {}) {
    QVariantList entries;
    for (qint64 id : ids)
        entries.append(QVariantMap{{QStringLiteral("Track ID"), id}});
    extra.insert(QStringLiteral("Name"), name);
    extra.insert(QStringLiteral("Playlist Items"), entries);
    return extra;
}

class CVNIMediaLibraryTest : public ::testing::Test {
protected:
    // Without this, a bookmark or recent library stored by an earlier test could let a library
    // reach its file where the test expects a request or a failure.
    void SetUp() override {
        mltest::clearBookmarks();
        mltest::setRecentLibraries({});
    }
    // GoogleTest makes a new fixture object for each test, so each has its own folder, which is
    // deleted with it.
    QTemporaryDir dir;
};

// Six of the ten tracks survive. Dropped are the pdf, the http location, the track of type "File"
// that has no location, and "::", which is no usable URL. Extensions and the "Remote" type match
// in any letter case, and a track with neither type nor location is kept, as an online one.
TEST_F(CVNIMediaLibraryTest, FiltersTracksByFileTypeAndKeepsOnlineTracks) {
    const QString path = mltest::writeLibrary(
        dir.path(),
        {track(1, {{QStringLiteral("Name"), QStringLiteral("mp3")}, {QStringLiteral("Location"), music("a.mp3")}}),
         track(2, {{QStringLiteral("Name"), QStringLiteral("caps")}, {QStringLiteral("Location"), music("B.M4A")}}),
         track(3, {{QStringLiteral("Name"), QStringLiteral("pdf")}, {QStringLiteral("Location"), music("c.pdf")}}),
         track(4, {{QStringLiteral("Name"), QStringLiteral("http")},
                   {QStringLiteral("Location"), QStringLiteral("http://example.com/a.mp3")}}),
         track(5, {{QStringLiteral("Name"), QStringLiteral("remote")},
                   {QStringLiteral("Track Type"), QStringLiteral("rEmOtE")}}),
         track(6, {{QStringLiteral("Name"), QStringLiteral("untyped")}}),
         track(7, {{QStringLiteral("Name"), QStringLiteral("file without location")},
                   {QStringLiteral("Track Type"), QStringLiteral("File")}}),
         track(8, {{QStringLiteral("Name"), QStringLiteral("Ünïcödé 日本")},
                   {QStringLiteral("Location"), mltest::fileURL(QStringLiteral("/music/Ünïcödé 日本.aiff"))}}),
         track(9, {{QStringLiteral("Name"), QStringLiteral("not a url")},
                   {QStringLiteral("Location"), QStringLiteral("::")}}),
         track(10, {{QStringLiteral("Name"), QStringLiteral("video")}, {QStringLiteral("Location"), music("v.m4v")}})},
        {});
    const auto library = mltest::libraryOver(path);
    const auto tracks = library->iTunesTracksDictionary();
    ASSERT_TRUE(tracks);
    // Sorted as text, the surviving keys run "1", "10", "2", "5", "6", "8", which is why the
    // video, track 10, comes second.
    EXPECT_EQ(titles(library->allMediaItemsArray()),
              (QStringList{"mp3", "video", "caps", "remote", "untyped", "Ünïcödé 日本"}))
        << "file order (the fixture's keys are sorted as text)";
    EXPECT_EQ(tracks->key(0), QStringLiteral("1"));
    EXPECT_EQ(library->allMediaItemsArray(), library->allMediaItemsArray()) << "kept";

    // Built from the same filtered items, so it has six entries, and the dropped pdf's number 3
    // finds nothing. Its keys are numbers, while the tracks dictionary above keeps the text keys
    // of the file.
    const auto index = library->trackIndexToMediaItemDictionary();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 6);
    EXPECT_EQ(index->value(8)->title(), QStringLiteral("Ünïcödé 日本"));
    EXPECT_FALSE(index->contains(3));
}

// The track index by number, whatever order the file lists the tracks in: each number finds its item, of two items
// with one number the later in the file, and a number no track has finds nothing.
TEST_F(CVNIMediaLibraryTest, TheTrackIndexFindsEveryNumberAndTheLaterOfTwoTracksWithOne) {
    struct Case {
        const char* what;
        QList<qint64> ids;           // "Track ID"s in file order; each track is named after its place
        QList<qint64> absent;        // numbers no track has
        QMap<qint64, QString> found; // number: the name of the item it finds
    };
    // In the "a number twice" row, t0 and t2 both have number 7: the index ends with three entries
    // for four tracks, and 7 finds t2. The last row uses 2 to the power 40 and -2, which would be
    // lost or confused if numbers were cut to 32 unsigned bits.
    const std::vector<Case> cases{
        {"ascending", {1, 2, 3}, {0, 4}, {{1, "t0"}, {2, "t1"}, {3, "t2"}}},
        {"descending", {30, 20, 10}, {15, 31}, {{10, "t2"}, {20, "t1"}, {30, "t0"}}},
        {"a number twice", {7, 3, 7, 1}, {2, 8}, {{1, "t3"}, {3, "t1"}, {7, "t2"}}},
        {"one number only", {5, 5, 5}, {4, 6}, {{5, "t2"}}},
        {"beyond 32 bits", {qint64(1) << 40, -2, 9}, {0}, {{qint64(1) << 40, "t0"}, {-2, "t1"}, {9, "t2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two tracks with one number need separate dictionary keys, so the "Tracks" map is built
        // here, under keys unrelated to the numbers, and handed over as a root value. The index
        // must therefore go by each track's "Track ID" and not by its key.
        QVariantMap tracks;
        // The place is padded to three digits, k000, k001 and so on, because the map sorts its
        // keys as text; unpadded, k10 would come before k2 and the file order would no longer be
        // the listed one.
        for (qsizetype i = 0; i < c.ids.size(); ++i)
            tracks.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), // file order as listed
                          track(c.ids[i], {{QStringLiteral("Name"), QStringLiteral("t%1").arg(i)},
                                           {QStringLiteral("Location"), music(QStringLiteral("%1.mp3").arg(i))}}));
        const QString path = mltest::writeLibrary(dir.path(), {}, {}, {{QStringLiteral("Tracks"), tracks}});
        const auto library = mltest::libraryOver(path);
        const auto index = library->trackIndexToMediaItemDictionary();
        ASSERT_TRUE(index);
        // Tracks that share a number count once: {5, 5, 5} gives a size of 1.
        EXPECT_EQ(index->size(), c.found.size());
        for (auto it = c.found.constBegin(); it != c.found.constEnd(); ++it) {
            // Stops the test here if the number is missing, since the next line uses the item that
            // was found.
            ASSERT_TRUE(index->contains(it.key())) << it.key();
            EXPECT_EQ(index->value(it.key())->title(), it.value()) << it.key();
        }
        for (qint64 id : c.absent) {
            EXPECT_FALSE(index->contains(id)) << id;
            EXPECT_EQ(index->value(id), nullptr) << id;
        }
    }
}

// The first library names its music folder and may read it, so nobody is asked. The second names
// none, falls back to the root of the disk, and is refused access to it.
TEST_F(CVNIMediaLibraryTest, ReadsRootValuesAndAsksForTheMusicFolder) {
    const QString path =
        mltest::writeLibrary(dir.path(), {}, {},
                             {{QStringLiteral("Date"), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc())},
                              {QStringLiteral("Music Folder"), QStringLiteral("file:///music/My%20Media/")}});
    auto access = std::make_shared<mltest::FakeAccess>();
    // Listed without the slash at the end, while the library file writes the folder with one. The
    // two have to count as the same folder, or a request would show up below.
    access->readable = {QStringLiteral("/music/My Media")};
    const auto library = mltest::libraryOver(path, access);
    EXPECT_EQ(library->lastModifiedDate(), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc()));
    EXPECT_EQ(library->iTunesCommonRootMusicDirectory(), QStringLiteral("/music/My Media/"));
    EXPECT_EQ(library->iTunesMusicDirectoryFileURL().toLocalFile(), QStringLiteral("/music/My Media/"));
    EXPECT_TRUE(access->requests.isEmpty());
    // A library that reads well but has no tracks gives an empty array. A null one is kept for a
    // file that could not be read.
    ASSERT_TRUE(library->allMediaItemsArray());
    EXPECT_TRUE(library->allMediaItemsArray()->empty());

    // Without "Music Folder" the whole disk is asked for, with the long explanation first.
    const QString bare = mltest::writeLibrary(dir.path(), {}, {});
    // Nothing is readable and no chooser answer is set, which stands for a user who cancels.
    auto denied = std::make_shared<mltest::FakeAccess>();
    const auto other = mltest::libraryOver(bare, denied);
    ASSERT_TRUE(other->iTunesLibraryPlistDictionary());
    EXPECT_EQ(other->iTunesCommonRootMusicDirectory(), QStringLiteral("/"));
    // By the time the root folder has been worked out, exactly one request has been made. The
    // checks below rely on that entry, hence the ASSERT.
    ASSERT_EQ(denied->requests.size(), 1);
    EXPECT_EQ(denied->requests[0].folderURL.toLocalFile(), QStringLiteral("/"));
    EXPECT_EQ(denied->requests[0].title, QStringLiteral("Allow Access to the Music Folder"));
    EXPECT_EQ(denied->requests[0].prompt, QStringLiteral("Allow"));
    // The message is checked in three pieces: the opening reason, the system explanation after a
    // blank line, and the closing instruction to press the button.
    EXPECT_TRUE(denied->requests[0].message.startsWith(
        QStringLiteral("Vellora has found that some of the music library's files are outside of its music folder.\n")));
    EXPECT_TRUE(denied->requests[0].message.contains(QStringLiteral("\n\nDue to system security features")));
    EXPECT_TRUE(denied->requests[0].message.endsWith(QStringLiteral("click the \"Allow\" button.")));
    // The user said no: not asked again this session.
    EXPECT_TRUE(other->iTunesMusicDirectoryFileURL().isEmpty());
    EXPECT_EQ(denied->requests.size(), 1);
}

// Every catalogue depends on the root dictionary, so one failed read has to leave all of them
// null, with no crash and no half-filled result.
TEST_F(CVNIMediaLibraryTest, UnreadableFileLeavesEveryCatalogueEmpty) {
    // This is a valid property list, but its root is an array and not a dictionary. It has to fail
    // in the same way as the path in the loop that does not exist.
    const QString bad = mltest::writeText(dir.filePath(QStringLiteral("Library.xml")), "<plist><array/></plist>");
    for (const QString& path : {bad, dir.filePath(QStringLiteral("missing.xml"))}) {
        // Made anew for each path, so the message has to come from this library and cannot be left
        // over from the one before.
        vtest::LogCapture log;
        const auto library = mltest::libraryOver(path);
        EXPECT_FALSE(library->iTunesLibraryPlistDictionary());
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to read iTunes Library information from:")));
        EXPECT_FALSE(library->iTunesTracksDictionary());
        EXPECT_FALSE(library->allMediaItemsArray());
        EXPECT_FALSE(library->trackIndexToMediaItemDictionary());
        EXPECT_FALSE(library->allMediaPlaylistsArray());
        EXPECT_FALSE(library->allMusicItemsArray());
        EXPECT_FALSE(library->lastModifiedDate().isValid());
        // Null, and not "/" as for a library that reads well but names no music folder. With no
        // library there is no folder to ask for.
        EXPECT_TRUE(library->iTunesCommonRootMusicDirectory().isNull());
    }
}

// A playlist naming itself as its parent (a damaged or hostile library file) stays at the top, and no later
// linking can put a playlist above itself: a walk up from any playlist ends.
TEST_F(CVNIMediaLibraryTest, APlaylistIsNeverItsOwnParentOrAncestor) {
    const auto library = mltest::libraryOver(vtest::fixturesPath() +
                                             QStringLiteral("/hostile/music_library_playlist_own_parent_cycle.xml"));
    const auto playlists = library->allMediaPlaylistsArray();
    ASSERT_TRUE(playlists);
    ASSERT_EQ(playlists->size(), 1u);
    const auto practice = playlists->front();
    EXPECT_EQ(practice->name(), QStringLiteral("Practice"));
    // The reported number and the linked object are separate things: parentPersistentID() repeats
    // what the file says, while parent() holds a link that setParent() accepted.
    EXPECT_EQ(practice->parentPersistentID(), 0x1111222233334444u) << "the file's value is still reported";
    EXPECT_FALSE(practice->parent());
    EXPECT_EQ(titles(practice->items()), QStringList{QString::fromUtf8("Song \u00e9")});

    // Playlists made from empty dictionaries are enough here, because linking works on the objects
    // and not on identifiers. The two calls below build the chain c, b, a with a at the top.
    const auto a = std::make_shared<CVNIMediaPlaylist>(CVNILibraryDictionary{});
    const auto b = std::make_shared<CVNIMediaPlaylist>(CVNILibraryDictionary{});
    const auto c = std::make_shared<CVNIMediaPlaylist>(CVNILibraryDictionary{});
    ASSERT_TRUE(b->setParent(a));
    ASSERT_TRUE(c->setParent(b));
    struct Case {
        const char* what;
        std::shared_ptr<CVNIMediaPlaylist> node, parent;
    };
    // Steps from the node to the top, or -1 when the walk does not end within a few.
    const auto stepsToTop = [](std::shared_ptr<CVNIMediaPlaylist> p) {
        // The limit turns an endless walk into a result of -1 instead of a hanging test. The
        // longest chain here takes two steps, so eight leaves ample room.
        for (int steps = 0; steps < 8; ++steps, p = p->parent()) {
            if (!p->parent())
                return steps;
        }
        return -1;
    };
    // Each pair would close a loop. Putting a under c, for instance, would make the walk go a, c,
    // b, a and on forever. setParent() has to look through all ancestors of the new parent, not
    // just at the parent itself.
    for (const Case& refused : {Case{"itself", a, a}, Case{"its child", a, b}, Case{"its grandchild", a, c},
                                Case{"its own child", b, c}, Case{"itself, lower down", c, c}}) {
        EXPECT_FALSE(refused.node->setParent(refused.parent)) << refused.what;
        // Checked after every refusal: c still reaches the top through b and a in two steps, so a
        // refused call has changed nothing.
        EXPECT_EQ(stepsToTop(c), 2) << refused.what;
    }
    EXPECT_FALSE(a->parent());
    EXPECT_EQ(b->parent(), a) << "a refused parent leaves the one it had";
    // c leaves b and hangs directly below a, which closes no loop. A null parent is accepted too
    // and puts the playlist back at the top.
    EXPECT_TRUE(c->setParent(a)) << "moving up is fine";
    EXPECT_TRUE(c->setParent(nullptr));
}

// Eight playlists are written and five are listed. The others are the hidden "Library" and the two
// marked "Music" and "Movies", whose tracks are reached through allMusicItemsArray() and
// allMoviesItemsArray() instead.
TEST_F(CVNIMediaLibraryTest, PlaylistsListVisibleOnesWithParentsAndTheirItems) {
    const QString path = mltest::writeLibrary(
        dir.path(),
        {track(1, {{QStringLiteral("Name"), QStringLiteral("one")},
                   {QStringLiteral("Location"), music("1.mp3")},
                   {QStringLiteral("Persistent ID"), QStringLiteral("0000000000000001")}}),
         track(2, {{QStringLiteral("Name"), QStringLiteral("two")}, {QStringLiteral("Location"), music("2.mp3")}}),
         track(3, {{QStringLiteral("Name"), QStringLiteral("doc")}, {QStringLiteral("Location"), music("3.txt")}}),
         track(4, {{QStringLiteral("Name"), QStringLiteral("film")}, {QStringLiteral("Location"), music("4.mov")}})},
        {playlist(QStringLiteral("Library"), {1, 2, 3, 4}, {{QStringLiteral("Visible"), false}}),
         playlist(QStringLiteral("Music"), {2, 1}, {{QStringLiteral("Music"), true}}),
         playlist(QStringLiteral("Movies"), {4}, {{QStringLiteral("Movies"), true}}),
         playlist(QStringLiteral("Folder"), {},
                  {{QStringLiteral("Folder"), true},
                   {QStringLiteral("Playlist Persistent ID"), QStringLiteral("00000000000000F0")}}),
         playlist(QStringLiteral("Child"), {3, 2, 9, 1},
                  {{QStringLiteral("Parent Persistent ID"), QStringLiteral("00000000000000F0")},
                   {QStringLiteral("Playlist Persistent ID"), QStringLiteral("00000000000000F1")},
                   {QStringLiteral("Smart Info"), QByteArray("\x01\x02")}}),
         playlist(QStringLiteral("Early child"), {},
                  {{QStringLiteral("Parent Persistent ID"), QStringLiteral("00000000000000F3")}}),
         playlist(QStringLiteral("Late folder"), {},
                  {{QStringLiteral("Folder"), true},
                   {QStringLiteral("Playlist Persistent ID"), QStringLiteral("00000000000000F3")}}),
         QVariantMap{{QStringLiteral("Visible"), true}}});
    const auto library = mltest::libraryOver(path);
    const auto playlists = library->allMediaPlaylistsArray();
    ASSERT_TRUE(playlists);
    QStringList names;
    for (const auto& p : *playlists)
        names.append(p->name());
    // The listed playlists keep the order of the file. The last entry has no name and gets the
    // fallback title, and it has no items or identifier either.
    EXPECT_EQ(names, (QStringList{"Folder", "Child", "Early child", "Late folder", "Unknown Title"}));
    const auto folder = (*playlists)[0];
    const auto child = (*playlists)[1];
    EXPECT_TRUE(folder->isFolder());
    EXPECT_FALSE(folder->parentPersistentID());
    EXPECT_FALSE(folder->parent());
    // The link is made by identifier: the child names F0 as its parent, and the folder with that
    // number has already been read. "Early child" names F3, which belongs to "Late folder" further
    // down, so it stays without a parent.
    EXPECT_EQ(child->parent(), folder);
    EXPECT_EQ(child->parentPersistentID(), 0xf0u);
    EXPECT_FALSE((*playlists)[2]->parent()) << "a parent later in the file is not linked";
    EXPECT_EQ(child->playlistAttributes(), 0) << "smart lists too";
    EXPECT_EQ(child->count(), 0u) << "stored, never set";

    // The child lists 3, 2, 9, 1. Track 3 is a text file and was filtered out, and no track has
    // number 9, which leaves 2 and 1 in the playlist's own order rather than that of the tracks.
    EXPECT_EQ(titles(child->items()), (QStringList{"two", "one"})) << "entries that are not items are left out";
    const auto numbered = child->playlistMediaItemsArray();
    ASSERT_EQ(numbered->size(), 2u);
    // Numbering starts at 1 and counts the items that remain: track 2 is the second entry in the
    // file but gets index 1, so the numbers have no gaps.
    EXPECT_EQ((*numbered)[0]->index(), 1u);
    EXPECT_EQ((*numbered)[1]->index(), 2u);
    EXPECT_EQ((*numbered)[1]->persistentID(), 1u);
    EXPECT_EQ(child->valueForProperty(CVNIMediaPlaylistPropertyName).toString(), QStringLiteral("Child"));
    EXPECT_EQ(child->valueForProperty(CVNIMediaPlaylistPropertyIsFolder).toBool(), false);
    EXPECT_EQ(child->valueForProperty(CVNIMediaPlaylistPropertyPersistentID).toULongLong(), 0xf1u);
    // A key the playlist has no value for gives an invalid variant, as it does for items.
    EXPECT_FALSE(child->valueForProperty(CVNIMediaPlaylistPropertySeedItems).isValid());
    // The first item that remains, so not track 3, which heads the list in the file but is no
    // item.
    EXPECT_EQ(child->representativeItem()->title(), QStringLiteral("two"));

    // The order is that of the "Music" playlist, 2 then 1, and not the order of the tracks.
    EXPECT_EQ(titles(library->allMusicItemsArray()), (QStringList{"two", "one"}));
    EXPECT_EQ(library->allMusicItemsArray(), library->allMusicItemsArray()) << "the same array object";
    EXPECT_EQ(titles(library->allMoviesItemsArray()), QStringList{"film"});
    // No playlist is marked as books, so the result is a null array rather than an empty one.
    EXPECT_FALSE(library->allBooksItemsArray());
    // The raw dictionaries are neither filtered nor hidden, so all eight are there.
    EXPECT_EQ(library->allPlaylistDictionaries()->size(), 8u);
}

// The library keeps its catalogues until it is told of a change, and it then drops them on the
// main queue before the observers can see the new state. Arrays already handed out are separate
// and live on with whoever holds them.
TEST_F(CVNIMediaLibraryTest, ChangeDropsCachesAndNotifiesOnTheMainQueue) {
    const QString path = mltest::writeLibrary(
        dir.path(),
        {track(1, {{QStringLiteral("Name"), QStringLiteral("old")}, {QStringLiteral("Location"), music("a.mp3")}})},
        {});
    const auto library = mltest::libraryOver(path);
    // Holding this array matters twice: it shows below that the cache is still in use right after
    // the post, and that the old items outlive the change.
    const auto before = library->allMediaItemsArray();
    ASSERT_EQ(titles(before), QStringList{"old"});
    int notified = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNIMediaLibraryDidChangeNotification, library, [&](const platform::Notification& n) {
            EXPECT_TRUE(platform::isMainThread());
            EXPECT_EQ(n.object, library);
            ++notified;
        });
    // Replaces the file at the same path. The library does not react to this by itself; the next
    // call is what tells it.
    mltest::writeLibrary(
        dir.path(),
        {track(1, {{QStringLiteral("Name"), QStringLiteral("new")}, {QStringLiteral("Location"), music("a.mp3")}})},
        {});
    // This call puts the work on the main queue and returns. The test runs on the main thread, so
    // nothing can be dropped until the loop below runs, and the same array object must still come
    // back.
    library->postLibraryDidChangeNotification();
    EXPECT_EQ(library->allMediaItemsArray(), before) << "dropped on the main queue, not at once";
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return notified == 1; }));
    // The first access after the drop reads the file again, so the title is the new one.
    EXPECT_EQ(titles(library->allMediaItemsArray()), QStringList{"new"});
    EXPECT_EQ(titles(before), QStringList{"old"}) << "items handed out stay valid";
}

// Each block uses a new library and a new FakeAccess, so nothing cached carries over. The recent
// list and the bookmarks do carry over from block to block, which is why the blocks set, restore
// or clear them and why their order matters.
TEST_F(CVNIMediaLibraryTest, LocatesTheFileThroughRecentLibrariesAndBookmarks) {
    const QString path = mltest::writeLibrary(dir.path(), {}, {});
    const QString folder = dir.path();

    { // No recent libraries: no file, no chooser.
        // The log tells the two stages apart: first there is no recent list at all, then no URL
        // results from it. With no folder to ask for, the user must not be bothered.
        vtest::LogCapture log;
        auto access = std::make_shared<mltest::FakeAccess>();
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        EXPECT_FALSE(library->iTunesLibraryPlistDictionary());
        EXPECT_TRUE(log.contains(QStringLiteral("Found the following recent iTunes libraries: (null)")));
        EXPECT_TRUE(log.contains(QStringLiteral("Could not find iTunes Library file URL")));
        EXPECT_TRUE(access->requests.isEmpty());
    }
    // The first entry is the one expected in the blocks below; the second names a file in an old
    // place and must not be picked.
    mltest::setRecentLibraries({mltest::fileURL(path), QStringLiteral("file:///old/Library.xml")});
    { // A readable folder: used directly.
        auto access = std::make_shared<mltest::FakeAccess>();
        // The root is listed as well because this library names no music folder and so falls back
        // to "/", which would otherwise lead to a request of its own.
        access->readable = {folder, QStringLiteral("/")};
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), path);
        // No bookmark was opened, because a folder that can be read already needs none.
        EXPECT_TRUE(access->started.isEmpty());
        EXPECT_TRUE(library->iTunesLibraryPlistDictionary());
    }
    { // Written by another machine's music application: "localhost" is this machine.
        QString onThisHost = mltest::fileURL(path);
        onThisHost.replace(0, int(strlen("file://")), QStringLiteral("file://localhost"));
        mltest::setRecentLibraries({onThisHost});
        auto access = std::make_shared<mltest::FakeAccess>();
        access->readable = {folder, QStringLiteral("/")};
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), path) << onThisHost.toStdString();
        EXPECT_TRUE(library->iTunesLibraryPlistDictionary());
        EXPECT_TRUE(access->requests.isEmpty());
        // Puts the plain form back, since the blocks that follow go on using this list.
        mltest::setRecentLibraries({mltest::fileURL(path), QStringLiteral("file:///old/Library.xml")});
    }
    { // Not readable, but an ancestor's bookmark grants it; a stale one is renewed in the user defaults.
        auto access = std::make_shared<mltest::FakeAccess>();
        // The bookmark is stored for the folder above the library's own. Neither is listed as
        // readable, so the file can be reached only by walking up to an ancestor that has a stored
        // grant.
        const QString ancestor = QFileInfo(folder).path();
        const QString data = QStringLiteral("bm:") + ancestor;
        access->stale = {data};
        platform::UserDefaults::standard().setObject(QVariantMap{{ancestor, data.toUtf8()}},
                                                     CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), path);
        // Access is opened on the bookmarked folder itself, not on the one that was wanted,
        // because the grant belongs to the ancestor and covers what lies below it.
        EXPECT_EQ(access->started, QStringList{ancestor});
        EXPECT_TRUE(access->requests.isEmpty());
        // The renewed bookmark is stored under the same path and has the same bytes as before, so
        // what this shows is that a stale entry is kept and not thrown away.
        EXPECT_EQ(platform::UserDefaults::standard()
                      .dictionaryForKey(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey)
                      .value(ancestor)
                      .toByteArray(),
                  data.toUtf8());
    }
    { // A bookmark that no longer resolves is removed and the user is asked; the choice is remembered.
        // The block above left a usable bookmark for the ancestor. It would grant access here and
        // the chooser would never be reached.
        mltest::clearBookmarks();
        auto access = std::make_shared<mltest::FakeAccess>();
        access->unresolvable = {QStringLiteral("bm:gone")};
        platform::UserDefaults::standard().setObject(QVariantMap{{folder, QByteArray("bm:gone")}},
                                                     CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
        // The user picks a different folder from the one asked for. The library still answers with
        // the file it was looking for and logs the mismatch.
        access->chooserAnswer = QUrl::fromLocalFile(QStringLiteral("/elsewhere"));
        vtest::LogCapture log;
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), path) << "whatever folder was chosen";
        EXPECT_TRUE(log.contains(QStringLiteral("Could not obtain security bookmark for path:") + folder));
        ASSERT_EQ(access->requests.size(), 1);
        EXPECT_EQ(access->requests[0].title, QStringLiteral("Allow Access to the Music Library File"));
        EXPECT_TRUE(log.contains(QStringLiteral("requested access to ") + mltest::fileURL(folder) +
                                 QStringLiteral(" but received access to file:///elsewhere")));
        const QVariantMap stored =
            platform::UserDefaults::standard().dictionaryForKey(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
        // The dead entry must go, or it would be tried and logged again on later runs. The new one
        // is filed under the folder the user chose, not under the one requested.
        EXPECT_FALSE(stored.contains(folder));
        EXPECT_EQ(stored.value(QStringLiteral("/elsewhere")).toByteArray(), QByteArray("bm:/elsewhere"));
    }
}

// No access object is set, so this runs the library's own default one together with the real user
// defaults.
TEST_F(CVNIMediaLibraryTest, DefaultAccessKeepsGrantsInTheUserDefaults) {
    // Links in the temporary path are resolved first, because the stored key is compared with this
    // text letter for letter.
    const QString folder = QDir(dir.path()).canonicalPath();
    QDir(folder).mkpath(QStringLiteral("a/b"));
    auto library = std::make_shared<CVNIMediaLibrary>();
    library->createBookmarkFromFileURL(QUrl::fromLocalFile(folder));
    const QVariantMap stored =
        platform::UserDefaults::standard().dictionaryForKey(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
    ASSERT_TRUE(stored.contains(folder));
    // A later run finds the grant through the nearest folder above the one it wants.
    auto later = std::make_shared<CVNIMediaLibrary>();
    // The second library shares nothing with the first but the user defaults. From "a/b" the
    // search moves up through "a" to the folder that has an entry, and returns that folder rather
    // than the one asked about.
    EXPECT_EQ(later->bookmarkURLFromFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/a/b"))).toLocalFile(),
              folder);
    // A path with no bookmarked folder above it gives an empty URL.
    EXPECT_TRUE(later->bookmarkURLFromFileURL(QUrl::fromLocalFile(QStringLiteral("/nowhere/else"))).isEmpty());
}

// Takes over the setup unchanged but forms a suite with its own name, so that it can be chosen or
// left out with a test filter.
class CVNIMediaLibraryConcurrency : public CVNIMediaLibraryTest {};

// A worker cannot show a chooser, so its call returns an empty URL at once and leaves the request
// to the main thread. Once access is granted, the library announces a change so that callers know
// to ask again.
TEST_F(CVNIMediaLibraryConcurrency, AccessFromAWorkerThreadIsAskedForOnTheMainThread) {
    const QString path = mltest::writeLibrary(dir.path(), {}, {});
    mltest::setRecentLibraries({mltest::fileURL(path)});
    // The refusal has to come first. A granted folder is remembered as a bookmark, and that would
    // answer the second round without any request.
    for (bool grant : {false, true}) {
        auto access = std::make_shared<mltest::FakeAccess>();
        // Covers the music folder fallback of "/". It does not make the temporary folder readable,
        // so the library file itself still has to be asked for.
        access->readable = {QStringLiteral("/")};
        if (grant)
            access->chooserAnswer = QUrl::fromLocalFile(dir.path());
        auto library = std::make_shared<CVNIMediaLibrary>();
        library->setMediaAccess(access);
        int serialized = 0;
        // The main-thread work is passed to this function, which must run it, or the request would
        // never be made. The count shows that the library really goes through it.
        library->setCallerSerializer([&](const std::function<void()>& work) {
            ++serialized;
            work();
        });
        int notified = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNIMediaLibraryDidChangeNotification, library, [&](const platform::Notification&) { ++notified; });

        // The worker writes these and the main thread reads them after join(), which orders the
        // two, so no lock is needed.
        QUrl fromWorker[2];
        std::thread worker([&] {
            fromWorker[0] = library->iTunesLibraryFileURL();
            fromWorker[1] = library->iTunesLibraryFileURL(); // still pending: asked once
        });
        // The main loop is not running at this point. If the worker's calls waited for an answer
        // from the main thread, this join would never return, so passing it proves that they do
        // not block.
        worker.join();
        EXPECT_TRUE(fromWorker[0].isEmpty());
        EXPECT_TRUE(fromWorker[1].isEmpty());
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return access->requests.size() == 1 && serialized > 0; }));
        // Runs the loop a little longer so that a second request or an extra notification, if one
        // were queued, has time to arrive before the counts are checked.
        vtest::runMainLoopFor(std::chrono::milliseconds(50));
        EXPECT_EQ(access->chooserCallsOffMain, 0);
        EXPECT_EQ(access->requests.size(), 1);
        if (grant) {
            // Now called on the main thread with access granted: the path is there at once.
            EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), path);
            EXPECT_EQ(notified, 1) << "the grant is announced";
        } else {
            // Asks from a new thread after the refusal. It gets the same empty answer, and running
            // the loop again shows that no second request was queued behind it.
            std::thread again([&] { EXPECT_TRUE(library->iTunesLibraryFileURL().isEmpty()); });
            again.join();
            vtest::runMainLoopFor(std::chrono::milliseconds(50));
            EXPECT_EQ(access->requests.size(), 1) << "a cancelled request is not repeated";
            // A refusal changes nothing for callers, so nothing is announced.
            EXPECT_EQ(notified, 0);
        }
    }
}

} // namespace
