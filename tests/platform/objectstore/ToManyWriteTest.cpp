#include "StoreFixture.h"

#include <functional>
#include <sqlite3.h>

using namespace platform;

namespace {

// Plain SQL on the store file through a connection of its own, as another program would write it.
class PlainSql {
public:
    explicit PlainSql(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~PlainSql() { sqlite3_close(m_db); }
    PlainSql(const PlainSql&) = delete;
    PlainSql& operator=(const PlainSql&) = delete;

    bool exec(const char* sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        if (message)
            ADD_FAILURE() << sql << ": " << message;
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }
    QString text(const char* sql) {
        QString out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// Counts the rows every save deletes from and inserts into the playlist's song order.
constexpr const char* kProbe = R"(
    CREATE TABLE probe (deleted INTEGER, inserted INTEGER);
    INSERT INTO probe VALUES (0, 0);
    CREATE TRIGGER probe_deleted AFTER DELETE ON j_Playlist_songs BEGIN UPDATE probe SET deleted = deleted + 1; END;
    CREATE TRIGGER probe_inserted AFTER INSERT ON j_Playlist_songs BEGIN UPDATE probe SET inserted = inserted + 1; END;
)";

struct Library {
    ManagedObjectPtr list;
    QHash<QString, ManagedObjectPtr> songs;
    ManagedObjectPtr operator[](const char* title) const { return songs.value(QString::fromLatin1(title)); }
};

struct WriteCase {
    const char* name;
    // What changes the stored song order behind the context's back (plain SQL, or another writer); may be empty.
    std::function<void(StoreFixture&, PlainSql&)> before;
    std::function<void(const Library&)> change;
    std::string expected;    // titles, by spaces
    const char* rowsWritten; // "deleted inserted" by the save of the change
};

const QString kSongs = QStringLiteral("songs");

// Another writer with its own connection moves the last song of the list to the front and saves.
void anotherWriterMovesTheLastToTheFront(StoreFixture& f, PlainSql&) {
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(f.model);
    ASSERT_NE(coordinator->addPersistentStore(f.path, {}), nullptr);
    auto other = ManagedObjectContext::create();
    other->setPersistentStoreCoordinator(coordinator);
    auto theirs = other->executeFetchRequest(FetchRequest(QStringLiteral("Playlist")))->front();
    ASSERT_TRUE(theirs->moveObjects(kSongs, {theirs->objectsForKey(kSongs).size() - 1}, 0));
    StoreError error;
    ASSERT_TRUE(other->save(&error)) << error.description().toStdString();
}

} // namespace

using ObjectStoreToMany = StoreFixture;

// The context writes only the end of an ordered to-many that grew or shrank there, and only while the stored
// rows are what it read; every other change, and rows changed behind its back, write the whole order again, so
// the store always ends up holding the context's order.
TEST_F(ObjectStoreToMany, ChangesAtTheEndWriteOnlyTheEndAndEverythingElseRewritesTheOrder) {
    const auto append = [](const Library& l) {
        l.list->addObject(kSongs, l["D"]);
        l.list->addObject(kSongs, l["E"]);
    };
    const auto appendOne = [](const Library& l) { l.list->addObject(kSongs, l["D"]); };
    const auto plain = [](const char* sql) {
        return [sql](StoreFixture&, PlainSql& db) { ASSERT_TRUE(db.exec(sql)); };
    };
    const std::vector<WriteCase> cases = {
        {"append", {}, append, "A B C D E", "0 2"},
        {"trailing removal", {}, [](const Library& l) { l.list->removeObject(kSongs, l["C"]); }, "A B", "1 0"},
        {"trailing removal of all",
         {},
         [](const Library& l) {
             for (const char* t : {"C", "B", "A"})
                 l.list->removeObject(kSongs, l[t]);
         },
         "",
         "3 0"},
        {"insertion in the middle",
         {},
         [](const Library& l) { l.list->insertObject(kSongs, l["D"], 1); },
         "A D B C",
         "3 4"},
        {"reorder", {}, [](const Library& l) { l.list->moveObjects(kSongs, {2}, 0); }, "C A B", "3 3"},
        {"removal in the middle", {}, [](const Library& l) { l.list->removeObject(kSongs, l["B"]); }, "A C", "3 2"},
        {"replacement at the end",
         {},
         [](const Library& l) { l.list->replaceObjectAtIndex(kSongs, 2, l["D"]); },
         "A B D",
         "3 3"},
        {"a row deleted behind its back, then append", plain("DELETE FROM j_Playlist_songs WHERE ord = 1"), appendOne,
         "A B C D", "2 4"},
        {"a row added behind its back, then append",
         plain("INSERT INTO j_Playlist_songs (src, dst, ord) SELECT src, dst, 3 FROM j_Playlist_songs WHERE ord = 0"),
         appendOne, "A B C D", "4 4"},
        {"the last row moved behind its back, then append", plain("UPDATE j_Playlist_songs SET ord = 7 WHERE ord = 2"),
         appendOne, "A B C D", "3 4"},
        {"the first row moved behind its back, then trailing removal",
         plain("UPDATE j_Playlist_songs SET ord = 3 WHERE ord = 0"),
         [](const Library& l) { l.list->removeObject(kSongs, l["C"]); }, "A B", "3 2"},
        {"another writer reordered, then append", anotherWriterMovesTheLastToTheFront, appendOne, "A B C D", "3 4"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".sqlite"));
        reopen();
        context->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
        Library library;
        library.list = context->insertNewObject(QStringLiteral("Playlist"));
        library.list->setValueForKey(QStringLiteral("list"), QStringLiteral("name"));
        for (const char* title : {"A", "B", "C", "D", "E"})
            library.songs.insert(QString::fromLatin1(title), insertSong(QString::fromLatin1(title)));
        for (const char* title : {"A", "B", "C"})
            ASSERT_TRUE(library.list->addObject(kSongs, library[title]));
        save();

        PlainSql db(path);
        if (c.before)
            c.before(*this, db);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(db.exec(kProbe));
        c.change(library);
        save();
        EXPECT_EQ(db.text("SELECT deleted || ' ' || inserted FROM probe").toStdString(), c.rowsWritten);
        // Rows left numbered 0 to count - 1, so the next change at the end may again write only the end.
        EXPECT_EQ(db.text("SELECT count(*) = max(ord) + 1 AND min(ord) = 0 FROM j_Playlist_songs").toStdString(),
                  c.expected.empty() ? "" : "1");

        reopen();
        const auto lists = fetch(QStringLiteral("Playlist"));
        ASSERT_EQ(lists.size(), 1);
        EXPECT_EQ(titles(lists.front()->objectsForKey(kSongs)).join(QLatin1Char(' ')).toStdString(), c.expected);
    }
}

// Appends saved one after another each add to the rows the one before left, and read back in order.
TEST_F(ObjectStoreToMany, SuccessiveAppendsKeepTheOrderAcrossSavesAndReopening) {
    auto list = context->insertNewObject(QStringLiteral("Playlist"));
    list->setValueForKey(QStringLiteral("list"), QStringLiteral("name"));
    save();
    QStringList expected;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            expected.append(QStringLiteral("%1.%2").arg(round).arg(i));
            ASSERT_TRUE(list->addObject(kSongs, insertSong(expected.last())));
        }
        save();
        if (round == 1) { // a fresh context reads the rows the earlier saves wrote
            reopen();
            list = fetch(QStringLiteral("Playlist")).front();
        }
    }
    PlainSql db(path);
    EXPECT_EQ(db.text("SELECT group_concat(ord) FROM (SELECT ord FROM j_Playlist_songs ORDER BY ord)").toStdString(),
              "0,1,2,3,4,5,6,7,8,9,10,11");
    reopen();
    EXPECT_EQ(titles(fetch(QStringLiteral("Playlist")).front()->objectsForKey(kSongs)), expected)
        << titles(fetch(QStringLiteral("Playlist")).front()->objectsForKey(kSongs))
               .join(QLatin1Char(' '))
               .toStdString();
}

// A new list writes its songs without clearing rows first: rows left in the song order naming keys no list has
// yet (another program's, or an older one's leftovers) must never become a new list's songs, whichever key the
// leftovers name.
TEST_F(ObjectStoreToMany, ANewListHoldsOnlyItsOwnSongsWhateverRowsTheOrderHoldsBeyondTheLists) {
    for (const int beyond : {1, 2, 50}) {
        SCOPED_TRACE("left-over rows name the key " + std::to_string(beyond) + " beyond the last list");
        reopen();
        for (const QString& entity : {QStringLiteral("Playlist"), QStringLiteral("Song")})
            for (const auto& old : fetch(entity))
                context->deleteObject(old);
        save();
        auto first = context->insertNewObject(QStringLiteral("Playlist"));
        first->setValueForKey(QStringLiteral("First"), QStringLiteral("name"));
        auto kept = insertSong(QStringLiteral("Kept"));
        auto stray = insertSong(QStringLiteral("Stray"));
        first->addObject(kSongs, kept);
        save();
        const qint64 last = first->objectID().primaryKey();
        context.reset();
        coordinator.reset();
        {
            PlainSql sql(path);
            for (int k = 1; k <= beyond; ++k)
                sql.exec(QStringLiteral("INSERT INTO j_Playlist_songs (src, dst, ord) VALUES (%1, %2, 0)")
                             .arg(last + k)
                             .arg(stray->objectID().primaryKey())
                             .toUtf8()
                             .constData());
        }
        open();
        QStringList names;
        for (int i = 0; i < beyond + 1; ++i) {
            auto list = context->insertNewObject(QStringLiteral("Playlist"));
            list->setValueForKey(QStringLiteral("New %1").arg(i), QStringLiteral("name"));
            if (i % 2)
                list->addObject(kSongs, fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("title == 'Kept'"))).value(0));
        }
        save();
        reopen();
        for (const auto& list : fetch(QStringLiteral("Playlist"))) {
            const QString name = list->valueForKey(QStringLiteral("name")).toString();
            const int i = name.startsWith(QLatin1String("New ")) ? name.mid(4).toInt() : 1;
            EXPECT_EQ(titles(list->objectsForKey(kSongs)), i % 2 ? QStringList{QStringLiteral("Kept")} : QStringList{})
                << name.toStdString();
        }
    }
}
