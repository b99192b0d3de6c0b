#include "StoreFixture.h"
#include "support/AllocationCounter.h"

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
