/*
 * Checks how a song described in a backup is matched to songs of the store and tracks of the music
 * library, and how backup entries are then applied to those songs. The tests add library tracks,
 * call openAll and put songs with chosen identifiers and statuses into the store. A search returns
 * candidates as a list of maps, best first, which describe turns into one line of text so that
 * both choice and order can be compared. An identifier the store still knows settles the search;
 * otherwise names select the candidates and the distance in duration ranks them.
 */
#include "MusicLibraryFixture.h"

#include "model/CVNModelTypes.h"
#include "store/CVNBackupSongMatching.h"

#include <cfloat>

namespace {

// Gives each candidate as its type and identifier, joined by spaces, for example "mild:11
// iTunes:501". No candidates give an empty string, which is what the rows without a match expect.
QString describe(const QVariantList& candidates) {
    QStringList out;
    for (const QVariant& c : candidates) {
        const QVariantMap m = c.toMap();
        out.append(QStringLiteral("%1:%2").arg(m.value(QStringLiteral("matchType")).toString(),
                                               m.value(QStringLiteral("persistentID")).toString()));
    }
    return out.join(QLatin1Char(' '));
}

struct CVNBackupSongMatchingTest : MusicLibraryFixture {
    std::unique_ptr<CVNBackupSongMatching> matching;
    // Must run before matching is used, since the pointer stays null until then.
    void openAll() {
        openWithLibrary();
        matching = std::make_unique<CVNBackupSongMatching>(controller);
    }
    // Puts a song with a chosen identifier into the store, so that expected results can name it. A
    // duration of 0 stands for one that is not known yet.
    std::shared_ptr<CVNMediaItemLocalData> stored(qint64 id, const QString& title, const QString& artist,
                                                  const QString& album, double seconds, int status,
                                                  const QString& cachedURL = {}) {
        auto s = song(CVNMildTypeImportedFile, id, title, album, artist, seconds, {}, cachedURL);
        controller->addMediaItemLocalDataToMediaItems(s);
        s->setImportStatus(status); // a song outside the store has no status but 0
        return s;
    }
};

// The distance is normally the absolute difference from the wanted 180 seconds, so 182 gives 2 and
// 179 gives 1. A duration of 0 costs the full 180 for a song ready to play, but nothing while it
// is being copied or awaits analysis. Uninitialized, invalid and failed songs get DBL_MAX even
// when the length fits exactly, and a status outside the known ones gives 0 whatever the length.
TEST_F(CVNBackupSongMatchingTest, DistanceByImportStatus) {
    struct Case {
        int status;
        double duration;
        double distance;
    } cases[] = {
        {CVNImportStatusReadyToPlay, 182, 2},      {CVNImportStatusReadyToPlay, 0, 180},
        {CVNImportStatusCopyingFile, 0, 0},        {CVNImportStatusCopyingFile, 185, 5},
        {CVNImportStatusNotImported, 179, 1},      {CVNImportStatusNeedsAnalysis, 0, 0},
        {CVNImportStatusAnalyzing, 181, 1},        {CVNImportStatusRedoAnalysis, 181, 1},
        {CVNImportStatusUninitialized, 180, DBL_MAX}, {CVNImportStatusInvalidFile, 180, DBL_MAX},
        {CVNImportStatusFailed, 180, DBL_MAX},     {9, 500, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVNBackupSongMatching::durationDistance(c.status, c.duration, 180), c.distance) << c.status;
    // Placeholder names, translated ones included, come back as null strings, so that they do not
    // narrow a search to songs carrying the same placeholder.
    EXPECT_TRUE(CVNBackupSongMatching::artistToSearchForFromString(QStringLiteral("Unbekannter Künstler")).isNull());
    EXPECT_TRUE(CVNBackupSongMatching::artistToSearchForFromString(QStringLiteral("(null)")).isNull());
    EXPECT_TRUE(CVNBackupSongMatching::artistToSearchForFromString(QString("")).isNull());
    // Each function knows only its own placeholders: as an artist, this is a name like any other.
    EXPECT_EQ(CVNBackupSongMatching::artistToSearchForFromString(QStringLiteral("Unknown Album")),
              QStringLiteral("Unknown Album"));
    EXPECT_TRUE(CVNBackupSongMatching::albumToSearchForFromString(QStringLiteral("不明のアルバム")).isNull());
}

// All rows search for 180 seconds. Distances are rounded before ranking: songs 11 and 13 (0.2 and
// 0.3 off), song 15 (no duration yet) and track 501 (0.4 off) all count as 0. Song 12 follows with
// 5, track 502 with 60 and the failed song 14 at the very end. On equal distance the store's songs
// come before the library's.
TEST_F(CVNBackupSongMatchingTest, RankingTable) {
    addTrack(501, QStringLiteral("Ballad"), QStringLiteral("Record"), QStringLiteral("Band"), 180.4,
             here(QStringLiteral("ballad.m4a")));
    addTrack(502, QStringLiteral("Ballad"), QStringLiteral("Record"), QStringLiteral("Band"), 240,
             here(QStringLiteral("ballad-long.m4a")));
    addTrack(503, QStringLiteral("Tune"), QStringLiteral("Other"), QStringLiteral("Band"), 100,
             here(QStringLiteral("tune.m4a")));
    // Has no file location, and its title merely contains the word searched for in the "TUNE" row,
    // which must find track 503 alone.
    addTrack(504, QStringLiteral("Cloud tune"), {}, QStringLiteral("Band"), 100, QString());
    openAll();
    // Artist and album differ from the backup's only in case, and the song must still be found.
    stored(11, QStringLiteral("Ballad"), QStringLiteral("band"), QStringLiteral("RECORD"), 180.2,
           CVNImportStatusReadyToPlay);
    stored(12, QStringLiteral("Ballad"), QStringLiteral("Band"), QStringLiteral("Record"), 185.0,
           CVNImportStatusReadyToPlay);
    stored(13, QStringLiteral("Ballad"), QStringLiteral("Band"), QStringLiteral("Record"), 180.3,
           CVNImportStatusReadyToPlay);
    // Has exactly the wanted length, so only its failed status can put it last.
    stored(14, QStringLiteral("Ballad"), QStringLiteral("Band"), QStringLiteral("Record"), 180.0,
           CVNImportStatusFailed);
    stored(15, QStringLiteral("Ballad"), QStringLiteral("Band"), QStringLiteral("Record"), 0,
           CVNImportStatusCopyingFile);
    // Shares no title with any row. It is found through its file name Song-3.m4a, although the
    // backup gives a different folder.
    stored(21, QStringLiteral("Rare"), QStringLiteral("Someone"), {}, 200, CVNImportStatusReadyToPlay,
           here(QStringLiteral("Folder/Song-3.m4a")));
    // Has no artist, so a search that took "Unknown Artist" literally would miss it.
    stored(31, QStringLiteral("Nameless artist"), {}, QStringLiteral("Disc"), 60, CVNImportStatusReadyToPlay);

    struct Row {
        const char* name;
        // An empty variant means that the backup gives no identifier. In the row with 501, the
        // identifier and the matching names settle the library side, so track 502 drops out while
        // the store's songs stay.
        QVariant id;
        QString artist, album, title, cached;
        bool library;
        QString expected;
    } rows[] = {
        {"the identifier the store still has: that song alone", qint64(12), QStringLiteral("x"), {},
         QStringLiteral("nothing alike"), {}, true, QStringLiteral("mild:12")},
        {"store only: by rounded distance, copying without duration first, failed last", {}, QStringLiteral("Band"),
         QStringLiteral("Record"), QStringLiteral("ballad"), {}, false,
         QStringLiteral("mild:11 mild:13 mild:15 mild:12 mild:14")},
        {"with the library: equal rounded distance, the store song first", {}, QStringLiteral("Band"),
         QStringLiteral("Record"), QStringLiteral("Ballad"), {}, true,
         QStringLiteral("mild:11 mild:13 mild:15 iTunes:501 mild:12 iTunes:502 mild:14")},
        {"the library item of the identifier, same names: the only library candidate", qint64(501),
         QStringLiteral("Band"), QStringLiteral("Record"), QStringLiteral("Ballad"), {}, true,
         QStringLiteral("mild:11 mild:13 mild:15 iTunes:501 mild:12 mild:14")},
        {"placeholder artist is left out of both searches", {}, QStringLiteral("Unknown Artist"), {},
         QStringLiteral("Nameless artist"), {}, true, QStringLiteral("mild:31")},
        {"by file name when no title matches", {}, {}, {}, QStringLiteral("Renamed"),
         QStringLiteral("file:///elsewhere/Song-3.m4a"), true, QStringLiteral("mild:21")},
        {"library only, by title and artist", {}, QStringLiteral("band"), {}, QStringLiteral("TUNE"), {}, true,
         QStringLiteral("iTunes:503")},
        {"library search off: nothing from it", {}, QStringLiteral("Band"), {}, QStringLiteral("Tune"), {}, false,
         QString()},
        {"no title: nothing", {}, QStringLiteral("Band"), {}, QString(), {}, false, QString()},
    };
    for (const auto& row : rows) {
        const QVariantList candidates =
            matching->persistentIdsForPersistentID(row.id, row.artist, row.album, row.title, 180.0, row.cached,
                                                   row.library);
        EXPECT_EQ(describe(candidates).toStdString(), row.expected.toStdString()) << row.name;
    }
    // An identifier found in the store needs neither names nor a duration, and as no distance is
    // measured the candidate carries none.
    const QVariantList shortcut = matching->persistentIdsForPersistentID(qint64(12), {}, {}, {}, 0, {}, false);
    ASSERT_EQ(shortcut.size(), 1);
    EXPECT_FALSE(shortcut[0].toMap().contains(QStringLiteral("deltaDuration")));
    const QVariantList ranked =
        matching->persistentIdsForPersistentID({}, QStringLiteral("Band"), {}, QStringLiteral("Ballad"), 180, {}, false);
    ASSERT_FALSE(ranked.isEmpty());
    // The last candidate is the failed song 14. Its map keeps the full distance, so a caller can
    // tell it from a real match.
    EXPECT_EQ(ranked.last().toMap().value(QStringLiteral("deltaDuration")).toDouble(), DBL_MAX);
}

TEST_F(CVNBackupSongMatchingTest, TrackDictionariesUpdateTheirSongs) {
    addTrack(601, QStringLiteral("From library"), QStringLiteral("LP"), QStringLiteral("Group"), 120,
             here(QStringLiteral("lib.m4a")));
    openAll();
    const auto existing = stored(41, QStringLiteral("Kept"), QStringLiteral("Me"), {}, 90, CVNImportStatusReadyToPlay);
    const auto other = stored(42, QStringLiteral("Other"), QStringLiteral("Me"), {}, 90, CVNImportStatusReadyToPlay);

    // The text form of the identifier wins over the number.
    const QVariantMap byText{{QStringLiteral("persistentIDAsString"), QStringLiteral("41")},
                             {QStringLiteral("persistentID"), qint64(42)},
                             {QStringLiteral("title"), QStringLiteral("Kept")},
                             {QStringLiteral("notes"), QStringLiteral("from the backup")}};
    EXPECT_EQ(matching->mediaItemLocalDataFromTrackDictionary(byText, false), existing);

    // Describes a track that is in the library but has no record in the store yet. The checks
    // without the import flag must come before the one that creates the record, because afterwards
    // the song would be found.
    const QVariantMap librarySong{{QStringLiteral("persistentID"), qint64(601)},
                                  {QStringLiteral("title"), QStringLiteral("From library")},
                                  {QStringLiteral("artist"), QStringLiteral("Group")},
                                  {QStringLiteral("albumTitle"), QStringLiteral("LP")},
                                  {QStringLiteral("playbackDuration"), 120.0}};
    EXPECT_FALSE(matching->mediaItemLocalDataFromTrackDictionary(librarySong, false))
        << "a library song without a record needs the import flag";
    // The library song comes first and fails, and the entry after it is still applied: one failure
    // does not stop the rest of the backup.
    const QVariantMap failedSummary = matching->updateMediaItemLocalDataWithDictionary(
        {{QStringLiteral("trackData"), QVariantList{librarySong, byText}}}, false);
    EXPECT_EQ(failedSummary.value(QStringLiteral("tracksFailed")).toInt(), 1);
    EXPECT_EQ(failedSummary.value(QStringLiteral("tracksUpdated")).toInt(), 1);

    const auto created = matching->mediaItemLocalDataFromTrackDictionary(librarySong, true);
    ASSERT_TRUE(created);
    // The new record takes over the library's identifier, so a later search by that identifier can
    // find it.
    EXPECT_EQ(created->persistentID().toLongLong(), 601);
    EXPECT_EQ(created->mildTypeAsEnum(), int(CVNMildTypeMusicLibrary));

    // Both counters are present even when there was nothing to do, so a caller can read them
    // without checking for the keys.
    const QVariantMap empty = matching->updateMediaItemLocalDataWithDictionary({{QStringLiteral("trackData"), QVariantList{}}}, true);
    EXPECT_EQ(empty, (QVariantMap{{QStringLiteral("tracksFailed"), 0}, {QStringLiteral("tracksUpdated"), 0}}));
    // Confirms that 41 and 42 are separate songs, without which the check that the text identifier
    // wins would mean nothing.
    EXPECT_NE(other, existing);
    matching->updateEqualizerPresetsFromDictionary({}); // nothing to apply
}

} // namespace
