// Opening a library of 20,000 songs with 100,000 marks through the media store controller until it is ready
// (status 4), beside opening the same SQLite file and reading the same rows with plain statements. Then how the
// song record's mark and marked-list operations grow with the number of marks and songs: each size doubles, so a
// step ratio near 2 is linear and near 4 quadratic.
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNCoreDataManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

// Arguments for a profiler run: the number of songs, and a folder that keeps the built library between runs
// (built there when it holds none). Either one skips the growth figures.
int kSongs = 20000;
// Must be assigned before a Setup is constructed, because the Setup reads it once, in its member
// initialisers. Empty means that the Setup works in its own temporary folder.
QString gKeptFolder;
constexpr int kMarksPerSong = 5;
// Odd, so the median is a real middle value: 5 / 2 picks index 2, the third of five sorted times.
constexpr int kRuns = 5;

// The member order matters: dir reads temporary, and library and defaults read dir. Destruction
// goes the other way, so the temporary folder is removed after the defaults that write into it.
struct Setup {
    QTemporaryDir temporary;
    QDir dir{gKeptFolder.isEmpty() ? temporary.path() : gKeptFolder};
    QString library = dir.filePath(QStringLiteral("Library"));
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));

    // Each call hands out the same defaults and the same queue, so a controller opened later sees
    // what buildLibrary stored. The defaults go in as a plain pointer, so the Setup has to outlive
    // the controllers made from it.
    CVNMediaController::Options options() {
        CVNMediaController::Options o;
        o.libraryDirectory = library;
        o.criticalDataDirectory = dir.filePath(QStringLiteral("Documents"));
        o.offlineDataDirectory = dir.filePath(QStringLiteral("Private Documents"));
        o.cachedDataDirectory = dir.filePath(QStringLiteral("Caches"));
        o.homePath = dir.path();
        o.defaults = &defaults;
        o.previousRunEndedCleanly = [] { return true; };
        o.exitHandler = [](int) {};
        o.maintenanceQueue = queue;
        return o;
    }
};

// Polls rather than sleeps: processEvents returns as soon as nothing is pending, or after about 5
// ms of work, and the status is then looked at again. This keeps the waiting from adding much to
// the time openStore measures.
void runUntilReady(const CVNMediaController& controller) {
    while (controller.status() != CVNMediaControllerStatusReady)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more pass delivers what was posted while the status turned ready. It falls inside the
    // timed part of openStore.
    QCoreApplication::processEvents();
}

// Takes the caller's pointer by reference, so that the caller's own hold on the controller is the
// one dropped. The order counts: pending events first, then queued maintenance work, then the
// controller, and last the shared manager, so that the next open starts with a new one.
void closeController(std::shared_ptr<CVNMediaController>& controller, Setup& setup) {
    QCoreApplication::processEvents();
    // The queue is serial, so an empty block run synchronously returns only after the blocks
    // queued before it have finished.
    setup.queue->sync([] {});
    controller.reset();
    CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
}

// Fills the library through the controller's own context, saves once at the end and closes it
// again, so that each timed open starts from the file on disk.
void buildLibrary(Setup& setup) {
    auto controller = CVNMediaController::create(setup.options());
    runUntilReady(*controller);
    auto context = controller->managedObjectContext();
    auto config = controller->configData();
    // Each song goes into both lists, since each one gets marks.
    auto allTunes = config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes);
    auto marked = config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
    QVariantList songs;
    songs.reserve(kSongs);
    for (int i = 0; i < kSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context);
        song->setPersistentID(qint64(1000000 + i));
        song->setTitle(QStringLiteral("Song %1").arg(i));
        // With 20,000 songs this gives 500 artists of 40 songs and 2,000 albums of 10. An album
        // has a single artist because 2,000 is a multiple of 500: song 2501 is Artist 1, Album
        // 501.
        song->setArtist(QStringLiteral("Artist %1").arg(i % 500));
        song->setAlbumTitle(QStringLiteral("Album %1").arg(i % 2000));
        song->setMildTypeAsEnum(CVNMildTypeImportedFile);
        song->setAssetURLasURL(QUrl::fromLocalFile(QStringLiteral("/music/song%1.m4a").arg(i)));
        song->setPlaybackDurationAsInterval(180.0 + i % 120);
        songs.append(QVariant::fromValue(platform::ObjectPtr(song)));
        for (int m = 0; m < kMarksPerSong; ++m) {
            auto mark = CVNAudioMark::createInContext(context);
            // Marks fall at 10, 40, 70, 100 and 130 seconds, inside even the shortest song of 180
            // seconds.
            mark->setTime(10.0 + 30.0 * m);
            mark->setType(CVNAudioMarkTypePosition);
            mark->setLabel(QStringLiteral("Verse"));
            // Through the plain relationship: the song's own setter re-checks the marked list on every mark,
            // which makes building a large library quadratic.
            song->addObject(QStringLiteral("audioMark"), mark);
        }
        // Written as a primitive value to go with the marks added above; it has to equal the
        // number of marks the loop really added.
        song->setPrimitiveValueForKey(qint64(kMarksPerSong), QStringLiteral("audioMarkCount"));
    }
    // Each list set once: appending songs one by one announces each append to the list's observers.
    for (const auto& list : {std::static_pointer_cast<platform::ManagedObject>(config),
                             std::static_pointer_cast<platform::ManagedObject>(allTunes),
                             std::static_pointer_cast<platform::ManagedObject>(marked)})
        list->setValueForKey(songs, QStringLiteral("mediaItems"));
    platform::StoreError error;
    if (!context->save(&error))
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error.description()));
    // Set before closing and kept in the shared defaults, so the timed opens find it there.
    setup.defaults.setInteger(1, kCVNMediaControllerRedoAnalysisKey);
    closeController(controller, setup);
}

// The clock runs from creating the controller until it is ready. Counting the songs and closing
// come after the reading is taken, so neither is part of the result.
double openStore(Setup& setup, qsizetype* songs) {
    QElapsedTimer timer;
    timer.start();
    auto controller = CVNMediaController::create(setup.options());
    runUntilReady(*controller);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *songs = controller->configData()->objectsForKey(QStringLiteral("mediaItems")).size();
    closeController(controller, setup);
    return ms;
}

// Every column of every row, as the store would hold them.
qint64 readTable(sqlite3* db, const char* sql, std::vector<std::vector<QVariant>>* rows) {
    sqlite3_stmt* st = nullptr;
    // A statement that can't be prepared, for example because the table does not exist, gives -1
    // and leaves rows untouched. SQLite sets st to null in that case, so there is nothing to
    // finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Starts with invalid variants; a NULL column takes the default branch below and stays
        // invalid.
        std::vector<QVariant> row(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            // Asked for each value and not once per column, because SQLite types the values and
            // two rows may differ in the same column.
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                row[size_t(c)] = qint64(sqlite3_column_int64(st, c));
                break;
            case SQLITE_FLOAT:
                row[size_t(c)] = sqlite3_column_double(st, c);
                break;
            case SQLITE_TEXT:
                // The text has to be copied here: SQLite's pointer is good only until the next
                // step or finalize.
                row[size_t(c)] = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                   sqlite3_column_bytes(st, c));
                break;
            case SQLITE_BLOB:
                row[size_t(c)] =
                    QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
                break;
            default:
                break;
            }
        }
        rows->push_back(std::move(row));
    }
    // Needed before openPlain closes the database, as sqlite3_close refuses while a statement is
    // still open.
    sqlite3_finalize(st);
    // This is the size of the whole vector, so it equals the rows read only when the caller passes
    // an empty one, as openPlain does.
    return qint64(rows->size());
}

// Times opening, four reads and closing together. Both tables of list members are read in list
// order, by owner and then position.
double openPlain(const QString& path, qint64* songs, qint64* marks) {
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    // Without the create flag, a wrong path does not leave a new empty database behind.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<std::vector<QVariant>> songRows, markRows, listRows, playlistRows, paramRows;
    *songs = readTable(db, "SELECT * FROM e_CVNMediaItemLocalData", &songRows);
    *marks = readTable(db, "SELECT * FROM e_CVNAudioMark", &markRows);
    readTable(db, "SELECT * FROM j_CVNConfigData_mediaItems ORDER BY src, ord", &listRows);
    readTable(db, "SELECT * FROM j_CVNMediaPlaylist_mediaItems ORDER BY src, ord", &playlistRows);
    sqlite3_close(db);
    // Worked out before the row vectors are destroyed, so freeing them is not counted.
    return double(timer.nsecsElapsed()) / 1e6;
}

double elapsedMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The two vectors run in parallel, and each size must be twice the one before for the printed
// label to hold. Times of 10 ms and then 21 ms print x2.10; the first size has no ratio.
void printGrowth(const char* what, const std::vector<int>& sizes, const std::vector<double>& ms) {
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Leaves the bracket open for the optional ratio; the last printf of the loop closes it.
        std::printf("%-44s %10.1f   (n = %d", what, ms[i], sizes[i]);
        if (i > 0)
            std::printf(", x%.2f for twice n", ms[i - 1] > 0 ? ms[i] / ms[i - 1] : 0.0);
        std::printf(")\n");
    }
}

// addAudioMark with n marks in one call on a new song.
double addMarksAtOnce(const platform::ManagedObjectContextPtr& context, int n) {
    auto song = CVNMediaItemLocalData::createInContext(context);
    QList<std::shared_ptr<CVNAudioMark>> marks;
    for (int i = 0; i < n; ++i) {
        auto mark = CVNAudioMark::createInContext(context);
        // 7919 is prime and divides none of the sizes used, so the times are 0 to n - 1, each
        // once, in scattered order: for n = 2000 they begin 0, 1919, 1838. The product fits an int
        // up to n of about 271,000.
        mark->setTime(double((i * 7919) % n)); // not in time order: the sort has work to do
        mark->setType(CVNAudioMarkTypePosition);
        marks.append(mark);
    }
    // Creating the marks is left out; only the single call is timed.
    const double ms = elapsedMs([&] { song->addAudioMark(marks); });
    if (song->audioMarks().size() != n)
        std::fprintf(stderr, "addAudioMark kept %lld of %d marks\n", qlonglong(song->audioMarks().size()), n);
    return ms;
}

// n songs of the marked list each get one more mark: every one re-checks its membership of the marked list.
double recheckMarkedList(CVNMediaController& controller, int n) {
    auto context = controller.managedObjectContext();
    auto config = controller.configData();
    auto marked = config->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks);
    QList<std::shared_ptr<CVNMediaItemLocalData>> songs;
    for (int i = 0; i < n; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context);
        config->addObject(QStringLiteral("mediaItems"), song);
        marked->addObject(QStringLiteral("mediaItems"), song);
        // Starts at 1 and is raised to 2 in the timed loop, so the count is above zero before and
        // after, and the work measured is the check and not a change of the list.
        song->setPrimitiveValueForKey(qint64(1), QStringLiteral("audioMarkCount"));
        songs.append(song);
    }
    const double ms = elapsedMs([&] {
        for (const auto& song : songs)
            song->setAudioMarkCount(qint64(2));
    });
    // Drops the unsaved songs, so that the next size does not start with this one's entries still
    // in the lists.
    context->rollback();
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which keeps the default. A first argument of 0
    // therefore allows a folder to be named without changing the song count.
    if (argc > 1 && std::atoi(argv[1]) > 0)
        kSongs = std::atoi(argv[1]);
    if (argc > 2) {
        gKeptFolder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(gKeptFolder);
    }
    platform::log::setEchoToStderr(false);
    Setup setup;
    QElapsedTimer build;
    build.start();
    // A kept library is used as it is. The heading below prints kSongs, so pass the number the
    // folder was built with.
    if (!QFile::exists(QDir(setup.library).filePath(QStringLiteral("Tessalin.sqlite"))))
        buildLibrary(setup);
    std::printf("%d songs, %d marks; library built in %.0f ms\n", kSongs, kSongs * kMarksPerSong,
                double(build.elapsed()));
    std::vector<double> store, plain;
    qsizetype storeSongs = 0;
    qint64 plainSongs = 0, plainMarks = 0;
    for (int run = 0; run < kRuns; ++run) {
        store.push_back(openStore(setup, &storeSongs));
        plain.push_back(
            openPlain(QDir(setup.library).filePath(QStringLiteral("Tessalin.sqlite")), &plainSongs, &plainMarks));
    }
    // Takes a copy it can sort, and needs at least one value. Times of 9, 7, 30, 8 and 8 give a
    // mean of 12.4, a median of 8 and a worst of 30.
    const auto spread = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        double mean = 0;
        for (double v : ms)
            mean += v / double(ms.size());
        return std::array<double, 3>{mean, ms[ms.size() / 2], ms.back()};
    };
    const auto a = spread(store), b = spread(plain);
    std::printf("%-44s %8s %8s %8s   (%d runs, alternating)\n", "step", "mean ms", "median", "worst", kRuns);
    std::printf("%-44s %8.1f %8.1f %8.1f   (%lld songs ready)\n", "store controller: open to status 4", a[0], a[1],
                a[2], qlonglong(storeSongs));
    std::printf("%-44s %8.1f %8.1f %8.1f   (%lld songs, %lld marks)\n", "plain SQLite: open and read the rows", b[0],
                b[1], b[2], qlonglong(plainSongs), qlonglong(plainMarks));
    // The worst ratio sets the slowest open of each side against the other, and these may come
    // from different runs.
    std::printf("ratio store / plain: mean %.2f, median %.2f, worst %.2f (goal at most 2)\n", a[0] / b[0], a[1] / b[1],
                a[2] / b[2]);

    if (argc > 1)
        return 0;
    // Reached only without arguments, so gKeptFolder is empty and this Setup gets a temporary
    // folder of its own with a new library, apart from the one measured above.
    Setup growth;
    auto controller = CVNMediaController::create(growth.options());
    runUntilReady(*controller);
    const std::vector<int> markSizes{2000, 4000, 8000, 16000};
    std::vector<double> markMs;
    for (int n : markSizes)
        markMs.push_back(addMarksAtOnce(controller->managedObjectContext(), n));
    printGrowth("addAudioMark, n marks in one call", markSizes, markMs);
    const std::vector<int> songSizes{5000, 10000, 20000};
    std::vector<double> songMs;
    for (int n : songSizes)
        songMs.push_back(recheckMarkedList(*controller, n));
    printGrowth("mark count of n marked songs (membership)", songSizes, songMs);
    // Has to come before growth goes out of scope, since the controller uses its defaults and
    // queue.
    closeController(controller, growth);
    return 0;
}
