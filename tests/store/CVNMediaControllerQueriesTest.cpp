/*
 * Tests the song queries of the store controller: text search, sort orders, the tables of file
 * extensions, and the list of cached files. Before each test the fixture opens a store, makes
 * eleven song records by path, overwrites their attributes from a table and saves. The helpers
 * turn a fetch into a plain list of titles, which the tests compare with expected lists, while a
 * map from title to record leads back to the objects themselves.
 */
#include "StoreFixture.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "utilities/CVNTypeIdentifiers.h"

namespace {

// Texts are UTF-8. A null album or notes leaves that attribute unset on the record instead of
// setting an empty text.
struct SongRow {
    const char* title;
    const char* artist;
    const char* album;
    const char* notes;
    double bpm;
};

} // namespace

struct StoreQueries : StoreFixture {
    // Titles must stay distinct in the table: a repeated one would replace its entry here, and the
    // size check at the end of the search test would no longer hold.
    QHash<QString, CVNMediaController::SongPtr> songs;

    void SetUp() override {
        StoreFixture::SetUp();
        open();
        // Several rows come in pairs that a careless query would confuse: read as a wildcard,
        // "100%" would also find "100 Pure" and "a_b" would also find "axb". "Quiet Song" holds
        // "Beat" only in its notes and "Other" only in its artist, so a search has to cover both
        // fields. "Song 10" is stored before "Song 9", so numeric title order cannot come from
        // insertion order.
        const SongRow rows[] = {
            {"Beat It", "Artist B", "Album 2", nullptr, 138},
            {"Quiet Song", "Zed", "Album 1", "a strong Beat here", 70},
            {"Other", "Le béat", "Album 3", nullptr, 100},
            {"100% Pure", "Percent", nullptr, nullptr, 90},
            {"100 Pure", "Nopercent", nullptr, nullptr, 91},
            {"a_b", "Under", nullptr, nullptr, 92},
            {"axb", "Under", nullptr, nullptr, 93},
            {"Rock'n'Roll \"Live\"", "Quotes", nullptr, nullptr, 94},
            {"x'); DROP TABLE e_CVNMediaItemLocalData; --", "Bobby", nullptr, nullptr, 95},
            {"Song 10", "Numbers", nullptr, nullptr, 96},
            {"Song 9", "Numbers", nullptr, nullptr, 97},
        };
        // Numbers the paths f0.m4a to f10.m4a, so that each row gets a record of its own. Nothing
        // is written there: the records are made from the path alone.
        int n = 0;
        for (const auto& s : rows) {
            auto song = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("f%1.m4a").arg(n++)), true,
                                                               true, context());
            // A fatal failure here leaves SetUp at once, and GoogleTest then does not run the test
            // body.
            ASSERT_NE(song, nullptr);
            song->setTitle(QString::fromUtf8(s.title));
            song->setArtist(QString::fromUtf8(s.artist));
            if (s.album)
                song->setAlbumTitle(QString::fromUtf8(s.album));
            if (s.notes)
                song->setValueForKey(QString::fromUtf8(s.notes), QStringLiteral("notes"));
            song->setValueForKey(s.bpm, QStringLiteral("bpm"));
            songs.insert(QString::fromUtf8(s.title), song);
        }
        saveSync();
    }

    // Fetches in title order through the filter predicate. A fetch that fails counts as an empty
    // list.
    QStringList search(const QString& text) {
        auto request = controller->fetchRequestForMediaItemLocalDataWithSortOrder(
            1, true, controller->predicateForMediaItemLocalDataFilter(text));
        QStringList out;
        for (const auto& r : context()->executeFetchRequest(request).value_or(QList<platform::ManagedObjectPtr>{}))
            out.append(r->valueForKey(QStringLiteral("title")).toString());
        return out;
    }
    // Reads the list of all songs in the order with this number: 0 is the list's own order, 1 goes
    // by title, 3 by tempo. As in search(), a failed fetch gives an empty list.
    QStringList titles(int order, bool ascending) {
        QStringList out;
        const auto list = controller->allMediaItemLocalDataInSortOrder(order, ascending);
        for (const auto& s : list.value_or(QList<CVNMediaController::SongPtr>{}))
            out.append(s->title().toString());
        return out;
    }
};

TEST_F(StoreQueries, SearchTextsMatchAsPlainTextIgnoringCaseAndDiacritics) {
    // "_" is expected twice because the underscore also occurs in the table name inside the DROP
    // TABLE title; as a wildcard it would match every title.
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"beat", {"Beat It", "Other", "Quiet Song"}}, // title, artist "béat", notes "Beat"
        {"BÉAT", {"Beat It", "Other", "Quiet Song"}},
        {"100%", {"100% Pure"}}, // % is a character, not "anything"
        {"%", {"100% Pure"}},
        {"a_b", {"a_b"}}, // _ is a character, not "any one"
        {"_", {"a_b", "x'); DROP TABLE e_CVNMediaItemLocalData; --"}},
        {"'n'", {"Rock'n'Roll \"Live\""}},
        {"\"Live\"", {"Rock'n'Roll \"Live\""}},
        {"'); DROP TABLE", {"x'); DROP TABLE e_CVNMediaItemLocalData; --"}},
        {"*", {}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QStringList got = search(QString::fromUtf8(c.text));
        // Both sides are sorted because this table is about which songs match, not about their
        // order.
        got.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(got, expected);
    }
    // Had one of the texts run as SQL and dropped the table, this fetch would have no eleven rows
    // to return.
    EXPECT_EQ(titles(0, true).size(), songs.size()) << "the table survived every search text";
    // A null text gives no predicate at all, which means unfiltered, not a predicate that matches
    // nothing.
    EXPECT_FALSE(controller->predicateForMediaItemLocalDataFilter({}).has_value());
}

TEST_F(StoreQueries, SortOrdersAndTheirDescriptors) {
    EXPECT_EQ(CVNMediaController::mediaItemSortForKey(QStringLiteral("notes")), 8);
    EXPECT_EQ(CVNMediaController::mediaItemSortForKey(QStringLiteral("nonsense")), 0);
    // Order 0 has no descriptors because it follows the list itself. Order 11 has none either,
    // though it still has a default direction below.
    for (int order : {0, -1, 11})
        EXPECT_FALSE(CVNMediaController::sortDescriptorsForMediaItemLocalDataWithSortOrder(order, true)) << order;
    const auto byDate = *CVNMediaController::sortDescriptorsForMediaItemLocalDataWithSortOrder(2, false);
    QStringList keys;
    for (const auto& d : byDate) {
        keys.append(d.key());
        EXPECT_FALSE(d.ascending());
    }
    // The date decides first and the other keys only break ties. The requested direction applies
    // to all four, not just to the date.
    EXPECT_EQ(keys, (QStringList{"dateAdded", "artist", "albumTitle", "title"}));
    // Indexed by order number: only 2 and 5 start out descending. Numbers outside 0 to 11 answer
    // false.
    const bool defaults[] = {true, true, false, true, true, false, true, true, true, true, true, true};
    for (int order = 0; order < 12; ++order)
        EXPECT_EQ(CVNMediaController::ascendingFromMediaFetchSortOrder(order), defaults[order]) << order;
    EXPECT_FALSE(CVNMediaController::ascendingFromMediaFetchSortOrder(12));
    EXPECT_FALSE(CVNMediaController::ascendingFromMediaFetchSortOrder(-1));
    EXPECT_EQ(CVNMediaController::sectionNameKeyPathForSortOrder(6), QStringLiteral("artistSectionId"));
    EXPECT_TRUE(CVNMediaController::sectionNameKeyPathForSortOrder(2).isNull());

    // Tempo descending; manual order is the list's own order.
    const QStringList byTempo = titles(3, false);
    // 138 is the highest tempo of the rows and 70 the lowest.
    EXPECT_EQ(byTempo.first(), QStringLiteral("Beat It"));
    EXPECT_EQ(byTempo.last(), QStringLiteral("Quiet Song"));
    EXPECT_EQ(titles(0, true).first(), QStringLiteral("Beat It"));
    // Title order groups by section letter first.
    const QStringList byTitle = titles(1, true);
    EXPECT_LT(byTitle.indexOf(QStringLiteral("Beat It")), byTitle.indexOf(QStringLiteral("Other")));
    EXPECT_LT(byTitle.indexOf(QStringLiteral("Other")), byTitle.indexOf(QStringLiteral("Quiet Song")));
    // Compared character by character, "Song 10" would come first, since '1' sorts before '9'.
    EXPECT_LT(byTitle.indexOf(QStringLiteral("Song 9")), byTitle.indexOf(QStringLiteral("Song 10")))
        << "numbers inside titles by value";
    using C = platform::SortDescriptor::Comparison;
    const auto titleOrder = *CVNMediaController::sortDescriptorsForMediaItemLocalDataWithSortOrder(1, true);
    // Fatal, because the next checks index into the list.
    ASSERT_EQ(titleOrder.size(), 4);
    EXPECT_EQ(titleOrder[1].comparison(), C::LocalizedStandardCompare);
    EXPECT_EQ(titleOrder[3].comparison(), C::Compare) << "album titles compare plainly";
    // Only songs of the list of all songs.
    auto stray = CVNMediaItemLocalData::createInContext(context());
    // Created straight in the context, the record is in no list, unlike those made by path.
    stray->setTitle(QStringLiteral("Stray"));
    EXPECT_FALSE(titles(1, true).contains(QStringLiteral("Stray")));
}

TEST_F(StoreQueries, FileTypes) {
    // Media extensions match in any case, but the metadata ones below only in lower case, so a
    // caller has to lower "PNG" itself.
    EXPECT_TRUE(CVNMediaController::extensionIsForSupportedMediaFileType(QStringLiteral("MP3")));
    EXPECT_TRUE(CVNMediaController::extensionIsForSupportedMediaFileType(QStringLiteral("flac")));
    EXPECT_TRUE(CVNMediaController::extensionIsForSupportedMediaFileType(QStringLiteral("Opus")));
    EXPECT_FALSE(CVNMediaController::extensionIsForSupportedMediaFileType(QStringLiteral("wma")));
    EXPECT_TRUE(CVNMediaController::extensionIsForKnownMetadataFileType(QStringLiteral("png")));
    EXPECT_FALSE(CVNMediaController::extensionIsForKnownMetadataFileType(QStringLiteral("PNG")));
    EXPECT_EQ(CVNMediaController::avFileTypeForExtension(QStringLiteral("aif")), CVNTypeIdentifiers::kAIFF);
    EXPECT_EQ(CVNMediaController::avFileTypeForExtension(QStringLiteral("cdda")), CVNTypeIdentifiers::kAIFC);
    EXPECT_EQ(CVNMediaController::avFileTypeForExtension(QStringLiteral("ogg")), CVNTypeIdentifiers::kOggAudio);
    EXPECT_EQ(CVNMediaController::avFileTypeForExtension(QStringLiteral("opus")), CVNTypeIdentifiers::kOpus);
    EXPECT_TRUE(CVNMediaController::avFileTypeForExtension(QStringLiteral("wma")).isEmpty());
    // Adding or removing a supported type means changing this count too.
    EXPECT_EQ(CVNMediaController::extensionsForSupportedMediaFileTypes().size(), 15);
}

TEST_F(StoreQueries, CachedFilesListByLastAccess) {
    auto a = songs.value(QStringLiteral("Beat It"));
    a->setCachedAudioDataURLAsPath(dir.filePath(QStringLiteral("cache/a.m4a")));
    // The query goes by the stored path; no file exists at it. With a single match this checks
    // which records are listed, not their order.
    const auto cached = controller->mediaItemLocalDataCacheFilesFetchSortByName(true, context());
    ASSERT_TRUE(cached.has_value());
    ASSERT_EQ(cached->size(), 1);
    EXPECT_EQ(cached->first(), a);
}
