/*
 * These tests put a media library over a real file in a temporary folder, change the file in
 * different ways and check which changes the library announces. The fixture writes the file before
 * it builds the library, then counts the announcements in a counter that the main thread both
 * writes and reads. Since they arrive through the main loop, a test makes its change and then runs
 * the loop before it looks at the counter. Each version of the file holds one track, whose title
 * tells which version a later read came from. The last test adds reader threads that use the
 * catalogues while the main thread replaces the file.
 */
#include "LibraryFixtures.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using mltest::track;

// A library file with one track of the given title.
QByteArray libraryBytes(const QString& title) {
    // The folder is removed when this function returns, so the finished file is read into memory
    // first and only its bytes leave the function.
    QTemporaryDir scratch;
    const QString path = mltest::writeLibrary(
        scratch.path(),
        {track(1, {{QStringLiteral("Name"), title},
                   {QStringLiteral("Location"), mltest::fileURL(QStringLiteral("/music/a.mp3"))}})},
        {});
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// rename(2) itself, which moves the file (never a copy).
bool renameFile(const QString& from, const QString& to) {
    // An existing target is replaced in one step. Across file systems rename(2) fails and this
    // returns false, so the two temporary folders used below have to lie on the same one.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// An existing file keeps its identity and is emptied and refilled, and a missing one is created.
// Emptying and writing are separate steps, yet the tests expect one announcement for both. The
// bytes are flushed when the QFile closes at the end. A failed open leaves only this function, not
// the calling test.
void writeInPlace(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The observer captures this fixture and uses library and notified. The token is declared after
// them, so it is destroyed before them.
class CVNIMediaLibraryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + QStringLiteral("/Library.xml");
        // The file has to exist before the library is pointed at it, because a library set to a
        // missing file does not start watching.
        writeInPlace(path, libraryBytes(QStringLiteral("first")));
        library = mltest::libraryOver(path);
        token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNIMediaLibraryDidChangeNotification, library, [this](const platform::Notification& n) {
                EXPECT_TRUE(platform::isMainThread());
                EXPECT_EQ(n.object, library);
                ++notified;
            });
        vtest::runMainLoopFor(50ms); // the watcher starts on the main queue when the URL was set elsewhere
        // A fatal failure here keeps the test body from running, so the bodies can take a working
        // watcher for granted.
        ASSERT_TRUE(library->isWatchingLibraryFile());
    }
    // Runs the change and expects exactly one notification for it.
    void expectOneChange(const char* what, const std::function<void()>& change) {
        const int before = notified;
        change();
        // The wait ends as soon as the counter moves; the five seconds are only the limit for a
        // slow machine.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return notified > before; }, 5000ms)) << what;
        // The loop goes on after the first announcement so that a second one for the same change
        // has time to arrive and break the exact count below.
        vtest::runMainLoopFor(600ms);
        EXPECT_EQ(notified, before + 1) << what;
    }
    // There is no event to wait for, so the whole 600 ms always pass. An announcement that came
    // later still would be counted against the next step of the test.
    void expectNoChange(const char* what, const std::function<void()>& change) {
        const int before = notified;
        change();
        vtest::runMainLoopFor(600ms);
        EXPECT_EQ(notified, before) << what;
    }
    // Gives a null string when there is no catalogue or it is empty, so a failed read shows up as
    // a wrong title instead of a crash.
    QString title() {
        const auto items = library->allMediaItemsArray();
        return items && !items->empty() ? items->front()->title() : QString();
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<CVNIMediaLibrary> library;
    int notified = 0;
    platform::NotificationCenter::TokenPtr token;
};

TEST_F(CVNIMediaLibraryWatcherTest, EachChangeOfTheFileIsAnnouncedOnce) {
    // The library is read once before any change, so a catalogue kept too long would show its old
    // title in the checks below.
    EXPECT_EQ(title(), QStringLiteral("first"));

    expectOneChange("write in place", [&] { writeInPlace(path, libraryBytes(QStringLiteral("written"))); });
    EXPECT_EQ(title(), QStringLiteral("written"));

    // The main loop does not run between the removal and the new file, so the two steps have to
    // come out as a single announcement.
    expectOneChange("deleted and written anew at once", [&] {
        QFile::remove(path);
        writeInPlace(path, libraryBytes(QStringLiteral("replaced")));
    });
    EXPECT_EQ(title(), QStringLiteral("replaced"));

    expectOneChange("another file renamed over it", [&] {
        const QString temporary = dir.path() + QStringLiteral("/Library.xml.tmp");
        // The new content is complete before the rename, and writing this neighbour in the same
        // folder must not add an announcement of its own.
        writeInPlace(temporary, libraryBytes(QStringLiteral("renamed over")));
        ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
    });
    EXPECT_EQ(title(), QStringLiteral("renamed over"));

    // The file first watched no longer has a name here; a watcher still holding on to it would
    // miss this write.
    expectOneChange("a write to the file renamed over it is seen too",
                    [&] { writeInPlace(path, libraryBytes(QStringLiteral("after rename"))); });
    EXPECT_EQ(title(), QStringLiteral("after rename"));

    // Deletion only sets the flag checked next. The announcement comes when a file stands at the
    // path again, which also clears the flag.
    expectNoChange("deleted: nothing until a file is back", [&] { QFile::remove(path); });
    EXPECT_TRUE(library->iTunesLibraryFileWasDeleted());
    expectOneChange("created again", [&] { writeInPlace(path, libraryBytes(QStringLiteral("recreated"))); });
    EXPECT_FALSE(library->iTunesLibraryFileWasDeleted());
    EXPECT_EQ(title(), QStringLiteral("recreated"));

    // A rename is a change of the file, which is watched where it went.
    const QString away = dir.path() + QStringLiteral("/Moved.xml");
    // The old path is empty after this, but the file still exists, so it does not count as
    // deleted. Until it is back at its path only the announcements are checked, not the title.
    expectOneChange("renamed away", [&] { ASSERT_TRUE(renameFile(path, away)); });
    EXPECT_FALSE(library->iTunesLibraryFileWasDeleted());
    expectOneChange("the moved file is still watched",
                    [&] { writeInPlace(away, libraryBytes(QStringLiteral("moved"))); });
    QTemporaryDir elsewhere;
    const QString farAway = elsewhere.path() + QStringLiteral("/Library.xml");
    expectOneChange("renamed into another folder", [&] { ASSERT_TRUE(renameFile(away, farAway)); });
    expectOneChange("and watched there", [&] { writeInPlace(farAway, libraryBytes(QStringLiteral("far"))); });
    expectOneChange("renamed back", [&] { ASSERT_TRUE(renameFile(farAway, path)); });
    expectOneChange("and still watched", [&] { writeInPlace(path, libraryBytes(QStringLiteral("last"))); });
    EXPECT_EQ(title(), QStringLiteral("last"));
}

// Attribute changes alone are not changes of the library; a name added or removed is (the link count).
TEST_F(CVNIMediaLibraryWatcherTest, AttributeChangesAloneAreNotAnnounced) {
    const QByteArray native = QFile::encodeName(path);
    expectNoChange("mode changed", [&] { ASSERT_EQ(::chmod(native.constData(), 0600), 0); });
    // A null time argument sets both times to now and leaves the content alone.
    expectNoChange("times changed", [&] { ASSERT_EQ(::utimes(native.constData(), nullptr), 0); });
    const QByteArray second = QFile::encodeName(dir.path() + QStringLiteral("/Second name.xml"));
    expectOneChange("a second name", [&] { ASSERT_EQ(::link(native.constData(), second.constData()), 0); });
    // The file goes from one name to two and back to one. The library's own path stays throughout,
    // so this unlink must not be taken for a deletion.
    expectOneChange("the second name removed", [&] { ASSERT_EQ(::unlink(second.constData()), 0); });
    EXPECT_FALSE(library->iTunesLibraryFileWasDeleted());
    expectOneChange("a write after them", [&] { writeInPlace(path, libraryBytes(QStringLiteral("after"))); });
    EXPECT_EQ(title(), QStringLiteral("after"));
}

TEST_F(CVNIMediaLibraryWatcherTest, AnotherLibraryFileStopsTheOldWatcherSilently) {
    const QString other = dir.path() + QStringLiteral("/Other.xml");
    writeInPlace(other, libraryBytes(QStringLiteral("other")));
    // Setting another URL posts nothing by itself; only later changes of the new file do.
    expectNoChange("switching files", [&] { library->setITunesLibraryFileURL(QUrl::fromLocalFile(other)); });
    EXPECT_TRUE(library->isWatchingLibraryFile());
    expectNoChange("the old file is no longer watched",
                   [&] { writeInPlace(path, libraryBytes(QStringLiteral("old"))); });
    expectOneChange("the new one is", [&] { writeInPlace(other, libraryBytes(QStringLiteral("other 2"))); });
}

TEST_F(CVNIMediaLibraryWatcherTest, AFileThatCannotBeOpenedIsNeverWatched) {
    const QString missing = dir.path() + QStringLiteral("/Missing.xml");
    // Unlike a watched file that is deleted and comes back, a file missing when the URL is set is
    // not waited for.
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(missing));
    EXPECT_FALSE(library->isWatchingLibraryFile());
    expectNoChange("the file appears later", [&] { writeInPlace(missing, libraryBytes(QStringLiteral("late"))); });
    EXPECT_FALSE(library->isWatchingLibraryFile());
}

// Adds nothing to the fixture; the separate name lets the threaded test be selected or left out by
// a filter.
class CVNIMediaLibraryWatcherConcurrency : public CVNIMediaLibraryWatcherTest {};

// Readers on other threads go on using the catalogues while the file changes and the main queue drops them: each
// reader keeps the snapshot it started with, so it sees whole catalogues of one file or the other.
TEST_F(CVNIMediaLibraryWatcherConcurrency, ReadersKeepWholeCataloguesWhileTheFileChanges) {
    std::mutex callersLock; // the callers' serialization, as the store's media-library lock
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // Held for a whole pass, so readers take turns. The main thread changes the file
                // and posts without it, which is the overlap under test.
                std::lock_guard guard(callersLock);
                const auto items = library->allMediaItemsArray();
                const auto index = library->trackIndexToMediaItemDictionary();
                const auto tracks = library->iTunesTracksDictionary();
                // Both catalogues come from separate calls within one pass. Every version has one
                // track, so the sizes should be 1 and 1; a pair such as 1 and 0 counts as torn.
                if (items && tracks && items->size() != tracks->size())
                    ++torn;
                // The local array keeps its items alive for this walk even if the main thread
                // drops the catalogue meanwhile.
                if (items)
                    for (const auto& item : *items)
                        (void)item->title();
                (void)library->allMediaPlaylistsArray();
                (void)library->lastModifiedDate();
                ++reads;
            }
        });
    for (int i = 0; i < 6; ++i) {
        const int before = notified;
        // Even rounds rename a new file over the old one and odd rounds write in place. The last
        // round is 5, an in-place write, which gives the title expected at the end.
        if (i % 2) {
            writeInPlace(path, libraryBytes(QStringLiteral("round %1").arg(i)));
        } else {
            const QString temporary = dir.path() + QStringLiteral("/next.tmp");
            writeInPlace(temporary, libraryBytes(QStringLiteral("round %1").arg(i)));
            ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
        }
        // More than before is enough here, as the extra posts below rule out an exact count. The
        // check must not be fatal: leaving the test with unjoined threads would terminate the
        // program.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return notified > before; }, 5000ms));
        library->postLibraryDidChangeNotification(); // and drops that do not wait for a file event
        vtest::runMainLoopFor(20ms);
    }
    stop = true;
    // The threads use local variables by reference, so they have to end before those go away and
    // before the totals are read.
    for (auto& t : readers)
        t.join();
    // Without at least one finished pass, a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    std::lock_guard guard(callersLock);
    EXPECT_EQ(title(), QStringLiteral("round 5"));
}

} // namespace
