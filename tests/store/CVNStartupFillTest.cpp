// A start over a long library fills only the songs it repairs: the song table's first sort reads the columns it
// sorts by, the start-up repairs read the songs' stored values, and what they give is what filled songs give.
#include "StoreFixture.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"

#include <QDateTime>
#include <QTimeZone>
#include <sqlite3.h>

namespace {

struct StartupFill : StoreFixture {
    // Songs left unfilled stay so (the filling after the start is the last test's).
    void openLeavingSongsUnfilled() {
        auto o = options();
        o.fillUnfilledSongsAfterStart = false;
        controller = CVNMediaController::create(o);
        waitReady();
    }
    void reopenLeavingSongsUnfilled() {
        saveSync();
        close();
        openLeavingSongsUnfilled();
    }
};

// More songs than a sort fills together rather than reading their columns.
constexpr int kStartupFillSongs = 260;

void runOnStoreFile(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
}

qsizetype unfilledCount(const QList<CVNMediaController::SongPtr>& songs) {
    return std::count_if(songs.cbegin(), songs.cend(), [](const auto& song) { return song->isFault(); });
}

QStringList titlesOf(const QList<CVNMediaController::SongPtr>& songs) {
    QStringList out;
    for (const auto& song : songs)
        out.append(song->title().toString());
    return out;
}

} // namespace

TEST_F(StartupFill, ALongListSortsUnfilledSongsAsItSortsFilledOnes) {
    open();
    // Texts whose sections differ from their first letters (case, accents, digits, nothing), ties on the first
    // key, and songs without an artist or album.
    const QStringList titles{QStringLiteral("beta"),     QStringLiteral("Alpha"),   QStringLiteral("\u00e9clair"),
                             QStringLiteral("10 Steps"), QStringLiteral("Zed"),     QStringLiteral("alpha"),
                             QStringLiteral(" space"),   QStringLiteral("\u00c5se")};
    const QDateTime added(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < kStartupFillSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context());
        song->setPersistentID(qint64(880000 + i));
        song->setTitle(QStringLiteral("%1 %2").arg(titles[i % titles.size()]).arg(i % 7));
        if (i % 5)
            song->setArtist(titles[(i / 3) % titles.size()]);
        if (i % 6)
            song->setAlbumTitle(QStringLiteral("Album %1").arg(i % 4));
        song->setValueForKey(double(80 + i % 9), QStringLiteral("bpm"));
        song->setValueForKey(added.addSecs(3600 * (i % 11)), QStringLiteral("dateAdded"));
        song->setValueForKey(i % 3 ? QVariant(QStringLiteral("note %1").arg(i % 4)) : QVariant(),
                             QStringLiteral("notes"));
        song->setPlaybackDuration(double(100 + i % 13));
    }
    ASSERT_TRUE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    reopenLeavingSongsUnfilled();

    const auto allTunes = controller->configData()->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes);
    ASSERT_NE(allTunes, nullptr);
    ASSERT_EQ(allTunes->mediaItems().size(), kStartupFillSongs);
    // The start-up repaired nothing here, and so filled nothing.
    EXPECT_EQ(unfilledCount(allTunes->mediaItems()), kStartupFillSongs);

    // Title, date added, tempo, artist, album, notes and length, each both ways.
    const int orders[] = {1, 2, 3, 6, 7, 8, 9};
    QHash<int, QStringList> unfilled;
    for (int order : orders)
        for (bool ascending : {true, false})
            unfilled.insert(ascending ? order : -order,
                            titlesOf(controller->mediaPlaylistMediaItemsArrangedBy(allTunes, order, ascending, {})
                                         .value_or(CVNMediaController::SongList{})));
    EXPECT_EQ(unfilledCount(allTunes->mediaItems()), kStartupFillSongs) << "sorting filled the songs";

    const auto songs = allTunes->mediaItems();
    context()->fillFaults(QList<platform::ManagedObjectPtr>(songs.begin(), songs.end()));
    ASSERT_EQ(unfilledCount(allTunes->mediaItems()), 0);
    for (int order : orders)
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(order * (ascending ? 1 : -1));
            const QStringList filled =
                titlesOf(controller->mediaPlaylistMediaItemsArrangedBy(allTunes, order, ascending, {})
                             .value_or(CVNMediaController::SongList{}));
            ASSERT_EQ(filled.size(), kStartupFillSongs);
            EXPECT_EQ(unfilled.value(ascending ? order : -order), filled);
        }
}

TEST_F(StartupFill, TheStartRepairsTheSongsThatNeedItFromTheirStoredValues) {
    open();
    const auto config = controller->configData();
    for (int i = 0; i < kStartupFillSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context());
        song->setPersistentID(qint64(890000 + i));
        song->setTitle(QStringLiteral("Song %1").arg(i));
        song->setMildTypeAsEnum(CVNMildTypeImportedFile);
    }
    ASSERT_TRUE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    const auto songs = config->mediaItems();
    // Marks the stored count does not know of, out of the marked list: the start finds them in the store.
    ASSERT_NE(controller->addAudioMarkToMediaItemLocalData(songs[3], 4.0, {}), nullptr);
    ASSERT_NE(controller->addAudioMarkToMediaItemLocalData(songs[3], 8.0, {}), nullptr);
    const auto marked = config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
    ASSERT_NE(marked, nullptr);
    ASSERT_TRUE(marked->mediaItems().contains(songs[3]));
    marked->removeMediaItemsObject(songs[3]);
    saveSync();
    close();
    runOnStoreFile(storePath, QStringLiteral("UPDATE e_CVNMediaItemLocalData SET a_audioMarkCount = 0 WHERE "
                                             "a_title = 'Song 3'; UPDATE e_CVNMediaItemLocalData SET "
                                             "a_lastAccessedDay = NULL WHERE a_title = 'Song 5'; UPDATE "
                                             "e_CVNMediaItemLocalData SET a_mildType = 0 WHERE a_title = 'Song 7'"));
    openLeavingSongsUnfilled();
    // Filled: the two repaired, and at most the one the marked list took in.
    EXPECT_GE(unfilledCount(controller->configData()->mediaItems()), kStartupFillSongs - 3);

    QHash<QString, CVNMediaController::SongPtr> byTitle;
    for (const auto& song : controller->configData()->mediaItems())
        byTitle.insert(song->primitiveValueForKey(QStringLiteral("title")).toString(), song);
    const auto marks = controller->configData()->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
    ASSERT_NE(marks, nullptr);
    const auto song3 = byTitle.value(QStringLiteral("Song 3"));
    ASSERT_NE(song3, nullptr);
    EXPECT_TRUE(marks->mediaItems().contains(song3));
    EXPECT_EQ(song3->integerValue(QStringLiteral("audioMarkCount")), 2);
    EXPECT_TRUE(byTitle.value(QStringLiteral("Song 5"))->has(QStringLiteral("lastAccessedDay")));
    EXPECT_EQ(byTitle.value(QStringLiteral("Song 7"))->mildTypeAsEnum(), CVNMildTypeImportedFile);
    // Every song keeps its identifier.
    for (int i = 0; i < kStartupFillSongs; ++i)
        EXPECT_NE(controller->mediaItemLocalDataForPersistentID(qint64(890000 + i)), nullptr) << i;
}

TEST_F(StartupFill, TheSongsTheStartLeftUnfilledFillAfterIt) {
    open();
    for (int i = 0; i < kStartupFillSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context());
        song->setPersistentID(qint64(895000 + i));
        song->setTitle(QStringLiteral("Later %1").arg(i));
        song->setMildTypeAsEnum(CVNMildTypeImportedFile);
    }
    ASSERT_TRUE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    saveSync();
    close();
    vtest::LogCapture log;
    open();
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return log.count(QStringLiteral("Filled the %1 songs").arg(kStartupFillSongs)) == 1; }));
    EXPECT_EQ(log.count(QStringLiteral("Filled the")), 1);
    EXPECT_EQ(controller->configData()->mediaItems().size(), kStartupFillSongs);
}
