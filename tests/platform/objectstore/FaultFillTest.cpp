#include "StoreFixture.h"
#include "support/AllocationCounter.h"

#include <QTimeZone>
#include <functional>
#include <sqlite3.h>

using namespace platform;

namespace {

using FaultFill = StoreFixture;

// Rows deleted behind the context's back, as another writer would.
void deleteRowsElsewhere(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

// A long list's records filled together hold what each would have read alone: more of them than one statement
// binds, a changed one and one whose row is gone among them.
TEST_F(FaultFill, RecordsFilledTogetherHoldWhatEachReadsAlone) {
    constexpr int kSongs = 1203; // two full chunks and a short one
    auto playlist = context->insertNewObject(QStringLiteral("Playlist"));
    playlist->setValueForKey(QStringLiteral("All"), QStringLiteral("name"));
    for (int i = 0; i < kSongs; ++i) {
        auto song = insertSong(QStringLiteral("Song %1").arg(i), {{QStringLiteral("tempo"), 60.0 + i}});
        for (int m = 0; m <= i % 3; ++m)
            insertMark(song, m * 2.5);
        playlist->addObject(QStringLiteral("songs"), song);
    }
    save();
    reopen();

    auto lists = fetch(QStringLiteral("Playlist"));
    ASSERT_EQ(lists.size(), 1);
    const QList<ManagedObjectPtr> songs = lists.first()->objectsForKey(QStringLiteral("songs"));
    ASSERT_EQ(songs.size(), kSongs);
    // One filled and changed before the others, and one row gone since the list was read.
    songs[7]->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
    const qint64 gone = songs[900]->objectID().primaryKey();
    deleteRowsElsewhere(path, QStringLiteral("DELETE FROM e_Song WHERE pk = %1").arg(gone).toUtf8().constData());

    QList<ManagedObjectPtr> asked = songs;
    asked.append(songs[3]); // listed twice
    asked.append(nullptr);
    context->fillFaults(asked);

    for (int i = 0; i < kSongs; ++i) {
        SCOPED_TRACE(i);
        const auto& song = songs[i];
        if (i == 900) {
            EXPECT_TRUE(song->isFault()) << "a row that is gone leaves its record a fault";
            continue;
        }
        ASSERT_FALSE(song->isFault());
        EXPECT_EQ(std::static_pointer_cast<TestSong>(song)->awakeFromFetchCount, 1);
        EXPECT_EQ(song->primitiveValueForKey(QStringLiteral("title")).toString(),
                  i == 7 ? QStringLiteral("Changed") : QStringLiteral("Song %1").arg(i));
        EXPECT_EQ(song->primitiveValueForKey(QStringLiteral("tempo")).toDouble(), 60.0 + i);
        EXPECT_EQ(song->hasChanges(), i == 7);
        const auto marks = song->objectsForKey(QStringLiteral("marks"));
        ASSERT_EQ(marks.size(), i % 3 + 1);
        EXPECT_EQ(marks.last()->valueForKey(QStringLiteral("time")).toDouble(), (i % 3) * 2.5);
    }
    // The filled records are the context's own: a fetch gives the same ones and a save writes only the change.
    EXPECT_EQ(fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("title == 'Song 5'"))).value(0), songs[5]);
    EXPECT_EQ(context->updatedObjects().size(), 1);
}

// The count of a to-many's members is the number of records the members give, saved or not, before and after a
// change, without filling them.
TEST_F(FaultFill, MembersAreCountedAsTheListOfThemGivesThem) {
    auto song = insertSong(QStringLiteral("Counted"));
    for (int m = 0; m < 3; ++m)
        insertMark(song, m);
    auto bare = insertSong(QStringLiteral("No marks"));
    save();
    const ManagedObjectID songID = song->objectID(), bareID = bare->objectID();
    song.reset();
    bare.reset();
    reopen();
    auto stored = context->objectWithID(songID);
    const struct {
        const char* name;
        std::function<void()> change;
        qsizetype count;
    } cases[] = {
        {"as saved", [] {}, 3},
        {"one more, unsaved", [&] { insertMark(stored, 9.0); }, 4},
        {"one taken out", [&] { stored->removeObjectAtIndex(QStringLiteral("marks"), 0); }, 3},
        {"saved again", [&] { save(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(stored->countOfObjectsForKey(QStringLiteral("marks")), c.count);
        EXPECT_EQ(stored->objectsForKey(QStringLiteral("marks")).size(), c.count);
    }
    EXPECT_EQ(context->objectWithID(bareID)->countOfObjectsForKey(QStringLiteral("marks")), 0);
    EXPECT_EQ(stored->countOfObjectsForKey(QStringLiteral("no such key")), 0);
}

// Reading a record's values copies none of them: a read that took the values for writing would give every record
// read a copy of all its values beside the saved ones (40 MB over 20,000 songs).
TEST_F(FaultFill, ReadingARecordCopiesNothing) {
    insertSong(QStringLiteral("First"), {{QStringLiteral("tempo"), 90.0}, {QStringLiteral("rating"), 3}});
    insertSong(QStringLiteral("Second"), {{QStringLiteral("tempo"), 72.0}, {QStringLiteral("rating"), 4}});
    save();
    reopen();
    const auto songs = fetch(QStringLiteral("Song"), {}, {SortDescriptor(QStringLiteral("title"), true)});
    ASSERT_EQ(songs.size(), 2);
    const QStringList keys{QStringLiteral("title"), QStringLiteral("tempo"), QStringLiteral("rating")};
    // The first record pays for whatever is made once per process.
    for (const QString& key : keys)
        songs[0]->primitiveValueForKey(key);
    vtest::AllocationCounter counter;
    int valid = 0;
    for (int round = 0; round < 3; ++round)
        for (const QString& key : keys)
            valid += songs[1]->primitiveValueForKey(key).isValid();
    const size_t allocations = counter.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(valid, 9);
    EXPECT_EQ(songs[1]->changedValues().size(), 0);
}

// Reading a record's to-one copies nothing: a first read through a write access gave every song read a copy of
// its relationships beside the saved ones (12 MB over 20,000 songs). A first read costs what any later one does
// (the value handed out), and counting members already read costs nothing.
TEST_F(FaultFill, ReadingARecordsRelationshipsCopiesNothing) {
    auto song = insertSong(QStringLiteral("Marked"));
    for (int m = 0; m < 3; ++m)
        insertMark(song, m);
    save();
    song.reset();
    reopen();
    const auto songs = fetch(QStringLiteral("Song"));
    const auto marks = fetch(QStringLiteral("Mark"), {}, {SortDescriptor(QStringLiteral("time"), true)});
    ASSERT_EQ(songs.size(), 1);
    ASSERT_EQ(marks.size(), 3);
    // The first read pays for whatever is made once per process.
    marks[0]->primitiveValueForKey(QStringLiteral("song"));
    ASSERT_EQ(songs[0]->objectsForKey(QStringLiteral("marks")).size(), 3);
    const auto readSong = [&](const ManagedObjectPtr& mark, int* found) {
        vtest::AllocationCounter counter;
        *found += mark->primitiveValueForKey(QStringLiteral("song")).value<ObjectPtr>() == songs[0];
        return counter.count();
    };
    int found = 0;
    for (qsizetype m = 1; m < marks.size(); ++m) {
        SCOPED_TRACE(m);
        const size_t first = readSong(marks[m], &found);
        EXPECT_EQ(first, readSong(marks[m], &found));
    }
    size_t counting = 0;
    {
        vtest::AllocationCounter counter;
        found += songs[0]->countOfObjectsForKey(QStringLiteral("marks")) == 3;
        counting = counter.count();
    }
    EXPECT_EQ(counting, 0u);
    EXPECT_EQ(found, 5);
    EXPECT_FALSE(songs[0]->hasChanges());
}

// Counting the members of every record of a long list keeps none of them: the counts come from the store, a few
// statements for the whole list, and the members are read when they are asked for.
TEST_F(FaultFill, CountingEveryRecordsMembersKeepsNone) {
    constexpr int kSongs = 1500;
    constexpr int kMarks = 5;
    for (int i = 0; i < kSongs; ++i) {
        auto song = insertSong(QStringLiteral("Song %1").arg(i));
        for (int m = 0; m < (i == 0 ? 0 : kMarks); ++m)
            insertMark(song, m);
    }
    save();
    reopen();
    const auto songs = fetch(QStringLiteral("Song"), {}, {SortDescriptor(QStringLiteral("title"), true)});
    ASSERT_EQ(songs.size(), kSongs);
    songs[0]->countOfObjectsForKey(QStringLiteral("marks"));
    const size_t before = vtest::heapBytesInUse();
    qsizetype total = 0;
    for (const auto& song : songs)
        total += song->countOfObjectsForKey(QStringLiteral("marks"));
    const double perSong = (double(vtest::heapBytesInUse()) - double(before)) / kSongs;
    EXPECT_EQ(total, (kSongs - 1) * kMarks);
    // Five identifiers alone take more than this.
    EXPECT_LT(perSong, 64.0);
    // Members read afterwards are the store's, in order.
    const auto marks = songs[kSongs - 1]->objectsForKey(QStringLiteral("marks"));
    ASSERT_EQ(marks.size(), kMarks);
    EXPECT_EQ(marks.last()->valueForKey(QStringLiteral("time")).toDouble(), kMarks - 1);
    EXPECT_EQ(songs[kSongs - 1]->countOfObjectsForKey(QStringLiteral("marks")), kMarks);
}

// A few values of many records read without filling them hold what each record reads once filled: faults, a
// changed record, one listed twice, one whose row is gone, a transient and an unknown key; mark counts likewise,
// and the faults stay faults.
TEST_F(FaultFill, StoredValuesOfUnfilledRecordsAreWhatTheFilledRecordsRead) {
    constexpr int kSongs = 40;
    auto playlist = context->insertNewObject(QStringLiteral("Playlist"));
    playlist->setValueForKey(QStringLiteral("All"), QStringLiteral("name"));
    const QDateTime added(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());
    for (int i = 0; i < kSongs; ++i) {
        QVariantMap values{{QStringLiteral("tempo"), 60.0 + i}, {QStringLiteral("added"), added.addDays(i)}};
        if (i % 4 != 0)
            values.insert(QStringLiteral("artist"), QStringLiteral("Artist %1").arg(i % 5));
        auto song = insertSong(QStringLiteral("Song %1").arg(i), values);
        for (int m = 0; m < i % 3; ++m)
            insertMark(song, m * 1.5);
        playlist->addObject(QStringLiteral("songs"), song);
    }
    save();
    reopen();
    const QList<ManagedObjectPtr> songs =
        fetch(QStringLiteral("Playlist")).value(0)->objectsForKey(QStringLiteral("songs"));
    ASSERT_EQ(songs.size(), kSongs);
    songs[5]->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title")); // filled, unsaved
    insertMark(songs[5], 9.0);
    // Deleted with its marks by another writer.
    const qint64 gone = songs[11]->objectID().primaryKey();
    deleteRowsElsewhere(path,
                        QStringLiteral("DELETE FROM e_Song WHERE pk = %1; DELETE FROM j_Song_marks WHERE src = %1")
                            .arg(gone)
                            .toUtf8()
                            .constData());
    QList<ManagedObjectPtr> asked = songs;
    asked.append(songs[3]);
    asked.append(nullptr);

    const QStringList keys{QStringLiteral("title"), QStringLiteral("artist"),  QStringLiteral("tempo"),
                           QStringLiteral("added"), QStringLiteral("scratch"), QStringLiteral("no such key")};
    const auto values = context->storedValuesForKeys(asked, keys);
    const auto counts = context->countsOfObjectsForKey(asked, QStringLiteral("marks"));
    ASSERT_EQ(values.size(), size_t(keys.size()));
    ASSERT_EQ(counts.size(), size_t(asked.size()));
    for (qsizetype i = 0; i < asked.size(); ++i)
        EXPECT_EQ(asked[i] && asked[i]->isFault(), asked[i] && asked[i] != songs[5]) << i;

    for (qsizetype i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const ManagedObjectPtr& song = asked[i];
        if (!song || song->objectID().primaryKey() == gone) {
            for (const auto& column : values)
                EXPECT_FALSE(column[size_t(i)].isValid());
            EXPECT_EQ(counts[size_t(i)], 0);
            continue;
        }
        const auto countBefore = counts[size_t(i)];
        // What the record reads once filled.
        for (qsizetype k = 0; k + 1 < keys.size(); ++k)
            EXPECT_EQ(values[size_t(k)][size_t(i)], song->primitiveValueForKey(keys[k])) << keys[k].toStdString();
        EXPECT_FALSE(values.back()[size_t(i)].isValid());
        EXPECT_EQ(countBefore, song->countOfObjectsForKey(QStringLiteral("marks")));
    }
    EXPECT_EQ(counts[5], 5 % 3 + 1);
    EXPECT_EQ(values[0][5].toString(), QStringLiteral("Changed"));
}
