/*
 * These tests run media queries over a small library of nine tracks and seven playlists and
 * compare the results by title. The fixture writes the library file and offers two ways to a
 * query: from predicates given directly, or from a ready-made query whose predicates and grouping
 * are moved onto the test library. Results are flattened to lists of strings, so order and
 * duplicates count in each comparison. Further tests cover how single values compare, when a query
 * keeps or drops its cached results, and which results are empty and which are null.
 */
#include "LibraryFixtures.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using mltest::track;

QString music(const QString& name) {
    return mltest::fileURL(QStringLiteral("/music/") + name);
}

// A null album or artist leaves its key out of the track altogether, while an empty one would be
// written. The name given here replaces one in extra, but a Location in extra wins over the
// default mp3, which is how the video tracks get their m4v files.
QVariantMap song(qint64 id, const QString& title, const QString& album, const QString& artist, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("Name"), title);
    if (!album.isNull())
        extra.insert(QStringLiteral("Album"), album);
    if (!artist.isNull())
        extra.insert(QStringLiteral("Artist"), artist);
    // Written as 16 hexadecimal digits padded with zeros: id 3 gives 0xA003, stored as
    // 000000000000a003. The lookups by persistent identifier below build the same number.
    extra.insert(QStringLiteral("Persistent ID"), QStringLiteral("%1").arg(0xA000 + id, 16, 16, QLatin1Char('0')));
    if (!extra.contains(QStringLiteral("Location")))
        extra.insert(QStringLiteral("Location"), music(QStringLiteral("%1.mp3").arg(id)));
    return track(id, extra);
}

// The flag is a key set to true that marks one of the special lists, such as Music or Movies.
// Without it the result is an ordinary playlist. Entries keep the order of ids, which may differ
// from the track order.
QVariantMap list(const QString& name, const QList<qint64>& ids, const QString& flag = {}) {
    QVariantList entries;
    for (qint64 id : ids)
        entries.append(QVariantMap{{QStringLiteral("Track ID"), id}});
    QVariantMap d{{QStringLiteral("Name"), name}, {QStringLiteral("Playlist Items"), entries}};
    if (!flag.isEmpty())
        d.insert(flag, true);
    return d;
}

// The array must not be null, so callers that are unsure check it first. Repeated items stay in
// the result.
QStringList titles(const CVNIMediaItemArray& items) {
    QStringList out;
    for (const auto& i : *items)
        out.append(i->title());
    return out;
}

// Each collection becomes one string of its titles joined by commas, so albums A and B come out as
// "Café,Two" and "Three". A title with a comma in it would blur the groups.
QStringList groups(const CVNIMediaCollectionArray& collections) {
    QStringList out;
    for (const auto& c : *collections)
        out.append(titles(c->items()).join(QLatin1Char(',')));
    return out;
}

// The tracks and lists are shared by the tables below, and a track added here or moved between
// lists changes many expected rows at once.
class CVNIMediaQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each track covers a case: Café has a diacritic, Clip spells its artist ABBA where others
        // have Abba, and Film, Nameless and Episode have neither album nor artist. Outside is in
        // no special list, and Cast is a podcast that also stands in the music list.
        const QVariantList tracks = {
            song(1, QStringLiteral("Café"), QStringLiteral("A"), QStringLiteral("Abba")),
            song(2, QStringLiteral("Two"), QStringLiteral("A"), QStringLiteral("Abba")),
            song(3, QStringLiteral("Three"), QStringLiteral("B"), QStringLiteral("Abba")),
            song(4, QStringLiteral("Cast"), QStringLiteral("P"), QStringLiteral("Host"),
                 {{QStringLiteral("Podcast"), true}}),
            song(5, QStringLiteral("Clip"), QStringLiteral("V"), QStringLiteral("ABBA"),
                 {{QStringLiteral("Location"), music(QStringLiteral("clip.m4v"))},
                  {QStringLiteral("Music Video"), true}}),
            song(6, QStringLiteral("Film"), QString(), QString(),
                 {{QStringLiteral("Location"), music(QStringLiteral("film.m4v"))}}),
            song(7, QStringLiteral("Outside"), QStringLiteral("Z"), QStringLiteral("Zed")),
            song(8, QStringLiteral("Nameless"), QString(), QString()),
            song(9, QStringLiteral("Episode"), QString(), QString(),
                 {{QStringLiteral("Location"), music(QStringLiteral("ep.m4v"))}, {QStringLiteral("TV Show"), true}}),
        };
        // The order matters to the expected results. Clip is in both Music and Movies, Movies
        // names track 6 before 5, and Mix names 7 before 1, so list order can be told from track
        // order. Hidden is there to be left out.
        const QVariantList playlists = {
            list(QStringLiteral("Music"), {1, 2, 3, 4, 5, 8}, QStringLiteral("Music")),
            list(QStringLiteral("Movies"), {6, 5}, QStringLiteral("Movies")),
            list(QStringLiteral("Podcasts"), {4}, QStringLiteral("Podcasts")),
            list(QStringLiteral("TV Shows"), {9}, QStringLiteral("TV Shows")),
            list(QStringLiteral("Mix"), {7, 1}),
            QVariantMap{{QStringLiteral("Name"), QStringLiteral("Hidden")}, {QStringLiteral("Visible"), false}},
            list(QStringLiteral("Second"), {2}),
        };
        library = mltest::libraryOver(mltest::writeLibrary(dir.path(), tracks, playlists));
    }
    CVNIMediaQueryPtr query(std::vector<CVNIMediaPropertyPredicatePtr> predicates,
                            CVNIMediaGrouping grouping = CVNIMediaGroupingTitle) {
        auto q = std::make_shared<CVNIMediaQuery>(CVNIMediaQuery::predicateSet(std::move(predicates)), library);
        q->setGroupingType(grouping);
        return q;
    }
    // Only the predicates and the grouping are taken over, so a ready-made query can be tested
    // against the tracks above.
    CVNIMediaQueryPtr onLibrary(const CVNIMediaQueryPtr& factoryQuery) {
        auto q = std::make_shared<CVNIMediaQuery>(factoryQuery->filterPredicates(), library);
        q->setGroupingType(factoryQuery->groupingType());
        return q;
    }
    // No comparison is named, which means equal-to.
    static CVNIMediaPropertyPredicatePtr is(const QString& property, const QVariant& value) {
        return CVNIMediaPropertyPredicate::predicateWithValue(value, property);
    }
    // Tests bits instead of equality: an item matches when its type shares at least one bit with
    // the given mask.
    static CVNIMediaPropertyPredicatePtr mediaType(CVNIMediaType type) {
        return CVNIMediaPropertyPredicate::predicateWithValue(QVariant::fromValue(type), CVNIMediaItemPropertyMediaType,
                                                              CVNIMediaPredicateComparisonContains);
    }
    QTemporaryDir dir;
    std::shared_ptr<CVNIMediaLibrary> library;
};

TEST_F(CVNIMediaQueryTest, PredicatesCompareTextsWithoutCaseAndDiacritics) {
    EXPECT_FALSE(CVNIMediaPropertyPredicate::predicateWithValue(QStringLiteral("x"), CVNIMediaItemPropertyTitle,
                                                                CVNIMediaPredicateComparisonContains))
        << "contains is for the media type only";
    const auto p = is(CVNIMediaItemPropertyTitle, QStringLiteral("CAFE"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->comparisonType(), CVNIMediaPredicateComparisonEqualTo);
    EXPECT_EQ(p->filterPredicate().predicateFormat(), QStringLiteral("title ==[cd] \"CAFE\""));
    // The mask is printed in decimal: 0x801 is 2048 + 1 = 2049.
    EXPECT_EQ(mediaType(0x801)->filterPredicate().predicateFormat(), QStringLiteral("(mediaType & 2049) > 0"));

    // Texts are compared whole, so Cafe is not equal to Cafes. Numbers may differ in type: all 64
    // bits set equals a signed -1, and 255 equals 255.0. A missing value is not an empty text, and
    // the text 1 is not the number 1.
    struct Case {
        QVariant a, b;
        bool equal;
    } cases[] = {
        {QStringLiteral("Café"), QStringLiteral("CAFE"), true},
        {QStringLiteral("naïve"), QStringLiteral("Naive"), true},
        {QStringLiteral("Cafe"), QStringLiteral("Cafes"), false},
        {QVariant::fromValue(quint64(0xFFFFFFFFFFFFFFFFull)), QVariant::fromValue(qint64(-1)), true},
        {QVariant::fromValue(quint64(255)), QVariant(255.0), true},
        {QVariant(), QStringLiteral(""), false},
        {QStringLiteral("1"), QVariant(1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVNIMediaPropertyPredicate::valuesEqual(c.a, c.b), c.equal) << c.a.toString().toStdString();
}

// A type mask also decides where the items come from. The songs come from the music list {1, 2, 3,
// 4, 5, 8}: Cast drops out as a podcast and Outside is not in the list. The videos go through the
// music, podcasts, movies and TV lists in turn, giving Clip, then nothing, then Film and Clip,
// then Episode. With a low byte of all ones the nine tracks are taken directly and the three
// videos dropped, which leaves six.
TEST_F(CVNIMediaQueryTest, ItemsTable) {
    // Has to build the number in the same way as song() does; 7 gives 0xA007, the track Outside.
    const auto pid = [](qint64 id) { return QVariant::fromValue(quint64(0xA000 + id)); };
    struct Case {
        const char* name;
        CVNIMediaQueryPtr q;
        QStringList expected;
    } cases[] = {
        {"no predicates: every item in item order",
         query({}),
         {"Café", "Two", "Three", "Cast", "Clip", "Film", "Outside", "Nameless", "Episode"}},
        {"songs: the music list's music and music videos, no podcast, nothing outside it",
         onLibrary(CVNIMediaQuery::songsQuery()),
         {"Café", "Two", "Three", "Clip", "Nameless"}},
        {"music type and a title, ignoring case and diacritics",
         query({mediaType(0x1), is(CVNIMediaItemPropertyTitle, QStringLiteral("cafe"))}),
         {"Café"}},
        {"videos: music, podcasts, movies and TV lists, video items only; a clip in two lists twice",
         onLibrary(CVNIMediaQuery::videosQuery()),
         {"Clip", "Film", "Clip", "Episode"}},
        {"podcast bit: the podcasts list", query({mediaType(0x2)}), {"Cast"}},
        {"a low byte of all ones: every item, filtered to audio",
         query({mediaType(0xff)}),
         {"Café", "Two", "Three", "Cast", "Outside", "Nameless"}},
        {"books bit without a books list: nothing", query({mediaType(0x4)}), {}},
        {"artist equal-to",
         query({is(CVNIMediaItemPropertyArtist, QStringLiteral("abba"))}),
         {"Café", "Two", "Three", "Clip"}},
        {"a property without a getter matches nothing",
         query({is(CVNIMediaItemPropertyGenre, QStringLiteral("x"))}),
         {}},
        {"persistent identifier", query({is(CVNIMediaItemPropertyPersistentID, pid(7))}), {"Outside"}},
        {"persistent identifier as a signed number",
         query({is(CVNIMediaItemPropertyPersistentID, QVariant::fromValue(qint64(0xA003)))}),
         {"Three"}},
        {"persistent identifier of no item", query({is(CVNIMediaItemPropertyPersistentID, pid(99))}), {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.q) << c.name;
        const auto items = c.q->items();
        // No match has to give an empty array, not null, and titles() would dereference a null
        // one.
        ASSERT_TRUE(items) << c.name;
        EXPECT_EQ(titles(items), c.expected) << c.name;
    }
}

// Groups are ordered by their key, with items lacking one first, and items keep their order within
// an equal key. For artists the plain sort puts ABBA before Abba, so Clip, though track 5, leads
// the group; the two spellings then compare equal and merge. Over every item the missing album
// collects tracks 6, 8 and 9, and albums P and Z appear, which the albums query leaves out along
// with Cast and Outside.
TEST_F(CVNIMediaQueryTest, CollectionsTable) {
    struct Case {
        const char* name;
        CVNIMediaQueryPtr q;
        QStringList expected;
    } cases[] = {
        {"albums: no album first, then A, B; clip's album V",
         onLibrary(CVNIMediaQuery::albumsQuery()),
         {"Nameless", "Café,Two", "Three", "Clip"}},
        {"artists: ABBA sorts before Abba, adjacent, so one group",
         onLibrary(CVNIMediaQuery::artistsQuery()),
         {"Nameless", "Clip,Café,Two,Three"}},
        {"albums over every item",
         query({}, CVNIMediaGroupingAlbum),
         {"Film,Nameless,Episode", "Café,Two", "Three", "Cast", "Clip", "Outside"}},
        {"playlists: visible, non-special, in file order",
         onLibrary(CVNIMediaQuery::playlistsQuery()),
         {"Outside,Café", "Two"}},
    };
    for (const auto& c : cases) {
        const auto collections = c.q->collections();
        ASSERT_TRUE(collections) << c.name;
        EXPECT_EQ(groups(collections), c.expected) << c.name;
    }
    EXPECT_FALSE(query({}, 3)->collections()) << "any other grouping";
    // The default title grouping has no collections either, so callers have to expect null.
    EXPECT_FALSE(query({})->collections());
}

TEST_F(CVNIMediaQueryTest, CachesFollowPredicatesAndGrouping) {
    auto q = query({mediaType(0x1)});
    // Holding the first array keeps its address from being reused, so the pointer comparisons
    // below really tell a kept result from a rebuilt one.
    const auto items = q->items();
    EXPECT_EQ(q->items(), items) << "kept";
    q->setFilterPredicates(q->filterPredicates());
    EXPECT_EQ(q->items(), items) << "the same set object changes nothing";
    // Adding a predicate has to drop the cached items, or the old, longer list would come back
    // here.
    q->addFilterPredicate(is(CVNIMediaItemPropertyTitle, QStringLiteral("two")));
    EXPECT_EQ(titles(q->items()), QStringList{"Two"});
    // Takes away the title predicate just added. The items are built again, so only their number
    // is compared, not the pointer.
    q->removeFilterPredicate(q->filterPredicates()->back());
    EXPECT_EQ(q->items()->size(), items->size());

    q->setGroupingType(CVNIMediaGroupingAlbum);
    const auto albums = q->collections();
    EXPECT_EQ(q->collections(), albums);
    q->setGroupingType(CVNIMediaGroupingAlbum);
    EXPECT_EQ(q->collections(), albums) << "the same grouping changes nothing";
    // A different grouping has to drop the cached collections; the old ones are still held above,
    // so a new array cannot share their address.
    q->setGroupingType(CVNIMediaGroupingArtist);
    EXPECT_NE(q->collections(), albums);

    const auto copy = q->copy();
    EXPECT_EQ(copy->groupingType(), CVNIMediaGroupingArtist);
    // The copy has a set object of its own with equal content, so adding to one query's set need
    // not touch the other's.
    EXPECT_NE(copy->filterPredicates(), q->filterPredicates());
    EXPECT_EQ(*copy->filterPredicates(), *q->filterPredicates());
    EXPECT_FALSE(q->itemSections());
    EXPECT_FALSE(CVNIMediaQuery::podcastsQuery());
    EXPECT_FALSE(CVNIMediaQuery::genresQuery());
    // A query made without arguments has an empty set of predicates, not a null one.
    EXPECT_EQ(CVNIMediaQuery().filterPredicates()->size(), 0u);
}

TEST_F(CVNIMediaQueryTest, UnreadableLibraryGivesEmptyItemsAndNoPlaylists) {
    auto empty = std::make_shared<CVNIMediaLibrary>();
    auto access = std::make_shared<mltest::FakeAccess>();
    empty->setMediaAccess(access);
    // The file is never written, so each query below meets a library it cannot read.
    empty->setITunesLibraryFileURL(QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing.xml")));
    CVNIMediaQuery byID(CVNIMediaQuery::predicateSet({is(CVNIMediaItemPropertyPersistentID, 1)}), empty);
    EXPECT_TRUE(byID.items()->empty());
    // A null predicate set is accepted and works as no filter.
    CVNIMediaQuery albums(nullptr, empty);
    albums.setGroupingType(CVNIMediaGroupingAlbum);
    ASSERT_TRUE(albums.collections());
    EXPECT_TRUE(albums.collections()->empty());
    albums.setGroupingType(CVNIMediaGroupingPlaylist);
    // Only the playlist grouping gives null here; items and albums come back empty, so a caller
    // has to handle both forms.
    EXPECT_FALSE(albums.collections());
}

TEST_F(CVNIMediaQueryTest, CollectionsCountAndRepresentTheirItems) {
    auto q = onLibrary(CVNIMediaQuery::albumsQuery());
    // Index 0 is the group without an album, which holds Nameless, so album A with Café and Two
    // comes second.
    const auto first = q->collections()->at(1); // album A
    EXPECT_EQ(first->count(), 2u);
    EXPECT_EQ(first->mediaTypes(), CVNIMediaTypeMusic);
    EXPECT_EQ(first->representativeItem()->title(), QStringLiteral("Café")) << "no artwork: the first item";
    // An empty collection is valid: it counts zero items and its representative item is null, so
    // that result has to be checked before use.
    const auto empty =
        CVNIMediaItemCollection::collectionWithItems(std::make_shared<const std::vector<CVNIMediaItemPtr>>());
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_FALSE(empty->representativeItem());
}

} // namespace
