/*
 * Changes the song a mark points at and checks that the mark, the `marks` lists of the songs
 * involved and the store all tell the same story. Marks are identified by their `time`, so a map
 * from time to song title stands for the whole state and can be compared in one step. The first
 * test makes that comparison after the change, after a rollback and after reopening, the last time
 * from both sides of the relationship. The second starts without a store and attaches one just
 * before the first save.
 */
#include "StoreFixture.h"

#include <functional>

using namespace platform;

namespace {

using ToOneMembers = StoreFixture;

// A null record becomes an invalid QVariant, the value that clears the relationship. The
// conversion to ObjectPtr matters because a QVariant remembers the exact type put in, and songOf()
// asks for ObjectPtr.
QVariant asValue(const ManagedObjectPtr& record) {
    return record ? QVariant::fromValue(ObjectPtr(record)) : QVariant();
}

// A mark without a song gives null here: value<ObjectPtr>() then yields an empty pointer, and
// casting an empty pointer yields another. The mark itself must not be null.
ManagedObjectPtr songOf(const ManagedObjectPtr& mark) {
    return std::dynamic_pointer_cast<ManagedObject>(mark->valueForKey(QStringLiteral("song")).value<ObjectPtr>());
}

// The placeholder keeps a mark without a song visible in the maps, so a lost song shows up as a
// difference.
QString titleOf(const ManagedObjectPtr& song) {
    return song ? song->valueForKey(QStringLiteral("title")).toString() : QStringLiteral("(none)");
}

// Titles of each fetched mark's song, by the mark's time.
QMap<double, QString> songTitlesByMark(const QList<ManagedObjectPtr>& marks) {
    // Inserting an equal key replaces the entry, so two marks with the same time would count as
    // one; the tests give each mark its own.
    QMap<double, QString> out;
    for (const auto& mark : marks)
        out.insert(mark->valueForKey(QStringLiteral("time")).toDouble(), titleOf(songOf(mark)));
    return out;
}

} // namespace

// A mark's song changed from either side, kept, undone, saved and read back: the mark, both songs' lists, the
// saved state the mark reports and every other mark of the fetch agree.
TEST_F(ToOneMembers, AChangedSongReadsBackFromEverySideAndLeavesTheOtherMarksAlone) {
    constexpr int kSongs = 40; // more records than a fetch reads alone
    struct Case {
        const char* name;
        // `from` is the mark's song before the change and `to` is the song of some other mark.
        std::function<void(const ManagedObjectPtr& mark, const ManagedObjectPtr& from, const ManagedObjectPtr& to)>
            change;
        bool movesToOther; // else the mark ends with no song, or keeps its own when `changes` is false
        bool changes;
    };
    const Case cases[] = {
        {"set to another song",
         [](auto& mark, auto&, auto& to) { mark->setValueForKey(asValue(to), QStringLiteral("song")); }, true, true},
        {"added to another song's marks", [](auto& mark, auto&, auto& to) { to->addObject(QStringLiteral("marks"), mark); },
         true, true},
        {"cleared", [](auto& mark, auto&, auto&) { mark->setValueForKey(QVariant(), QStringLiteral("song")); }, false,
         true},
        {"removed from its song's marks",
         [](auto& mark, auto& from, auto&) { from->removeObject(QStringLiteral("marks"), mark); }, false, true},
        {"set to its own song again",
         [](auto& mark, auto& from, auto&) { mark->setValueForKey(asValue(from), QStringLiteral("song")); }, false,
         false},
    };
    for (const Case& c : cases) {
        for (bool undo : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (undo ? ", then rolled back" : ", then saved"));
            reopen();
            // All passes share one store path, so what the pass before saved has to go first, or
            // the count of marks below would be wrong.
            for (const QString& entity : {QStringLiteral("Song"), QStringLiteral("Mark")})
                for (const auto& old : fetch(entity))
                    context->deleteObject(old);
            save();
            // Song i gets one mark at time i, which is why the mark at time 3 belongs to "Song 3".
            for (int i = 0; i < kSongs; ++i)
                insertMark(insertSong(QStringLiteral("Song %1").arg(i)), double(i));
            save();
            reopen();

            // These same objects are asked again after the change and after the rollback, so they
            // must follow both without a new fetch.
            const QList<ManagedObjectPtr> marks = fetch(QStringLiteral("Mark"));
            ASSERT_EQ(marks.size(), kSongs);
            QMap<double, QString> expected = songTitlesByMark(marks);
            ASSERT_EQ(expected.value(3), QStringLiteral("Song 3"));
            ManagedObjectPtr mark;
            for (const auto& m : marks)
                if (m->valueForKey(QStringLiteral("time")).toDouble() == 3)
                    mark = m;
            const ManagedObjectPtr from = songOf(mark);
            // The fetch names no order, so the mark under test may come first. If it does, the
            // second mark's song is taken, otherwise the first's; either way `to` differs from
            // `from`.
            const ManagedObjectPtr to = songOf(marks[marks.front() == mark ? 1 : 0]);
            const QString toTitle = titleOf(to);

            c.change(mark, from, to);
            // For "cleared", movesToOther is false and changes is true, giving "(none)"; for "set
            // to its own song again" both are false, giving "Song 3".
            const QString now = c.movesToOther ? toTitle : c.changes ? QStringLiteral("(none)") : QStringLiteral("Song 3");
            expected[3] = now;
            EXPECT_EQ(songTitlesByMark(marks), expected);
            EXPECT_EQ(mark->changedValues().contains(QStringLiteral("song")), c.changes);
            // Nothing has been saved since the change, so the committed value is still the old
            // song in every case.
            EXPECT_EQ(titleOf(std::dynamic_pointer_cast<ManagedObject>(
                          mark->committedValuesForKeys({QStringLiteral("song")})
                              .value(QStringLiteral("song"))
                              .value<ObjectPtr>())),
                      QStringLiteral("Song 3"));
            // The inverse lists must already agree before any save: the old song keeps the mark
            // only if nothing changed, and the other gains it only if it moved.
            EXPECT_EQ(from->objectsForKey(QStringLiteral("marks")).contains(mark), !c.changes);
            EXPECT_EQ(to->objectsForKey(QStringLiteral("marks")).contains(mark), c.movesToOther);
            if (undo) {
                context->rollback();
                // The checks after reopening use this too, so they also prove that the undone
                // change never reached the store.
                expected[3] = QStringLiteral("Song 3");
                EXPECT_EQ(songTitlesByMark(marks), expected);
                EXPECT_FALSE(context->hasChanges());
            }
            save();
            reopen();
            EXPECT_EQ(songTitlesByMark(fetch(QStringLiteral("Mark"))), expected);
            // From the songs' side, read in a fetch of every song: each lists only its own marks.
            QMap<double, QString> bySongs;
            for (const auto& song : fetch(QStringLiteral("Song")))
                for (const auto& m : song->objectsForKey(QStringLiteral("marks")))
                    bySongs.insert(m->valueForKey(QStringLiteral("time")).toDouble(), titleOf(song));
            // A mark without a song is in no song's list, so the loop above finds only 39 of the
            // 40. The missing entry is added by hand to make the maps comparable.
            if (!undo && c.changes && !c.movesToOther)
                bySongs.insert(3, QStringLiteral("(none)"));
            EXPECT_EQ(bySongs, expected);
        }
    }
}

// A song made while no store was attached gets its permanent identifier at the first save: every mark that
// points at it, saved or not yet, points at the permanent one after it, and reads it back after reopening.
TEST_F(ToOneMembers, MarksOfASongMadeWithoutAStoreFollowItsPermanentIdentifier) {
    auto bare = std::make_shared<PersistentStoreCoordinator>(model);
    auto scratch = ManagedObjectContext::create();
    scratch->setPersistentStoreCoordinator(bare);
    auto song = scratch->insertNewObject(QStringLiteral("Song"));
    song->setValueForKey(QStringLiteral("early"), QStringLiteral("title"));
    QList<ManagedObjectPtr> marks;
    for (int i = 0; i < 3; ++i) {
        marks.append(scratch->insertNewObject(QStringLiteral("Mark")));
        marks.back()->setValueForKey(double(i), QStringLiteral("time"));
        marks.back()->setValueForKey(asValue(song), QStringLiteral("song"));
    }
    StoreError error;
    // The fixture's own path is redirected, so that reopen() below opens the file this coordinator
    // wrote.
    path = dir.filePath(QStringLiteral("Other.sqlite"));
    ASSERT_NE(bare->addPersistentStore(path, {}, &error), nullptr);
    ASSERT_TRUE(scratch->save(&error)) << error.description().toStdString();
    ASSERT_FALSE(song->objectID().isTemporaryID());
    // Swapping the identifier must keep the link to the same song object and must not leave the
    // marks looking edited.
    for (const auto& mark : marks) {
        EXPECT_EQ(songOf(mark), song);
        EXPECT_FALSE(mark->hasChanges());
        EXPECT_FALSE(mark->changedValues().contains(QStringLiteral("song")));
    }
    // The context and its coordinator are let go before the fixture opens the same file, so what
    // is read next comes from the store.
    scratch.reset();
    bare.reset();
    reopen();
    EXPECT_EQ(songTitlesByMark(fetch(QStringLiteral("Mark"))),
              (QMap<double, QString>{{0, QStringLiteral("early")}, {1, QStringLiteral("early")}, {2, QStringLiteral("early")}}));
}
