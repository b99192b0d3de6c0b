// 20,000 songs with 100,000 marks through the object store, each step beside the same work written as plain
// SQLite statements: write and save, reopen, fetch everything, change one attribute of every song and save.
#include "BenchSupport.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ctime>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

const int kSongs = vbench::size(20000, 500);
constexpr int kMarksPerSong = 5;

// Wall time, and the processor time the process spent (on a machine busy with other work the wall time also
// holds the waits for a core and for the disk; the processor time shows the work itself).
struct Step {
    // Both in milliseconds.
    double wall = 0, cpu = 0;
};

// Counts the processor time of all threads in the process, so work the store hands to another
// thread is included. Only the difference of two readings means anything; 2 s and 500,000,000 ns
// read as 2500.
double cpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the work once, on the calling thread, so the lambdas may capture locals by reference.
// Values in a braced list are evaluated left to right, so the wall clock is read before the
// processor clock at the end, as at the start.
Step millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMillis();
    work();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            cpuMillis() - cpuStart};
}

// Reads the high-water mark of resident memory that Linux keeps for the process. It never falls
// while the process runs, so the moment of the call decides whose memory is counted. Gives -1 when
// the file can't be opened or has no such line.
long peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   123456 kB" loses its six-character label and the padding, and the
    // first word left, 123456, is the result.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Two entities joined by a pair of inverse relationships: a song has an ordered list of marks, and
// a mark has one song. Each side must name the other as its inverse, so a renamed relationship has
// to be changed in both places.
ManagedObjectModelPtr benchModel() {
    auto model = ManagedObjectModel::create(QStringLiteral("bench 1"));
    auto& song = model->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    song.addAttribute(QStringLiteral("artist"), AttributeType::String);
    song.addAttribute(QStringLiteral("tempo"), AttributeType::Double);
    song.addAttribute(QStringLiteral("rating"), AttributeType::Integer32);
    song.addRelationship(QStringLiteral("marks"), QStringLiteral("Mark"), true)
        .setInverse(QStringLiteral("song"))
        .setOrdered(true)
        .setDeleteRule(DeleteRule::Cascade);
    auto& mark = model->addEntity(QStringLiteral("Mark"));
    mark.addAttribute(QStringLiteral("time"), AttributeType::Double);
    mark.addAttribute(QStringLiteral("label"), AttributeType::String);
    mark.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("marks"));
    return model;
}

const QVariantMap kOptions{{SQLitePragmasOption, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};

// One Step for each part of a run. main picks the fields through member pointers, so a new part
// also needs a row in its table there.
struct Figures {
    Step write, reopen, fetch, update;
};

// Does the four steps on one file. The fetch works on the context made by the reopen, and the
// update on the songs the fetch returned, so the order is fixed.
Figures runStore(const QString& path) {
    Figures f;
    auto model = benchModel();
    // The coordinator and context are local to this lambda, so letting go of them is timed too,
    // just as runPlain closes its database inside its write step.
    f.write = millis([&] {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        coordinator->addPersistentStore(path, kOptions);
        auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        for (int i = 0; i < kSongs; ++i) {
            auto song = context->insertNewObject(QStringLiteral("Song"));
            song->setValueForKey(QStringLiteral("Song %1").arg(i), QStringLiteral("title"));
            song->setValueForKey(QStringLiteral("Artist %1").arg(i % 500), QStringLiteral("artist"));
            // Tempo runs from 90 to 149 and rating from 0 to 5. These formulas are repeated in
            // runPlain and must stay the same there, or the two sides no longer store the same
            // data.
            song->setValueForKey(90.0 + i % 60, QStringLiteral("tempo"));
            song->setValueForKey(i % 6, QStringLiteral("rating"));
            for (int m = 0; m < kMarksPerSong; ++m) {
                auto mark = context->insertNewObject(QStringLiteral("Mark"));
                mark->setValueForKey(m * 12.5, QStringLiteral("time"));
                mark->setValueForKey(QStringLiteral("Verse"), QStringLiteral("label"));
                // Added in time order, so a mark's place in the ordered relationship is m;
                // runPlain writes the same place to its ord column.
                song->addObject(QStringLiteral("marks"), mark);
            }
        }
        StoreError error;
        if (!context->save(&error))
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.description()));
    });
    // Declared outside the lambda because the fetch and the update still need them after the
    // reopen is timed.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    ManagedObjectContextPtr context;
    f.reopen = millis([&] {
        // A second coordinator and context over the same model: the fetch then can't be answered
        // with objects still held from the write step.
        coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        coordinator->addPersistentStore(path, kOptions);
        context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
    });
    // Kept until the function returns, so that releasing the objects is not counted in the fetch
    // or the update.
    QList<ManagedObjectPtr> songs, marks;
    f.fetch = millis([&] {
        songs = *context->executeFetchRequest(FetchRequest(QStringLiteral("Song")));
        marks = *context->executeFetchRequest(FetchRequest(QStringLiteral("Mark")));
    });
    // Guards the figures: a short fetch would look fast, so a wrong count is reported on stderr.
    if (songs.size() != kSongs || marks.size() != kSongs * kMarksPerSong)
        std::fprintf(stderr, "fetched %lld songs, %lld marks\n", qlonglong(songs.size()), qlonglong(marks.size()));
    // Reads and writes the attribute through the object's keys, then saves the whole change at
    // once, as the plain side does in one transaction.
    f.update = millis([&] {
        for (const auto& song : songs)
            song->setValueForKey(song->valueForKey(QStringLiteral("tempo")).toDouble() + 1.0, QStringLiteral("tempo"));
        context->save();
    });
    return f;
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The counterpart of runStore: the same values, the same four steps and the same points at which
// the clock starts and stops.
Figures runPlain(const std::string& path) {
    Figures f;
    // Shared by the steps: the write step opens and closes a connection, and the reopen puts a new
    // one here for the fetch and the update.
    sqlite3* db = nullptr;
    f.write = millis([&] {
        sqlite3_open(path.c_str(), &db);
        exec(db, "PRAGMA journal_mode = DELETE");
        // SQLite then syncs to disk as part of the commit, so the write time includes that wait.
        exec(db, "PRAGMA synchronous = FULL");
        // One transaction around tables and rows. Without it each insert would commit, and sync,
        // by itself.
        exec(db, "BEGIN IMMEDIATE");
        exec(db, "CREATE TABLE song (pk INTEGER PRIMARY KEY, title, artist, tempo, rating)");
        exec(db, "CREATE TABLE mark (pk INTEGER PRIMARY KEY, song INTEGER, time, label)");
        // Both indexes exist before the first row, so keeping them up to date is part of every
        // insert.
        exec(db, "CREATE INDEX mark_song ON mark (song)");
        // Holds the order of a song's marks: src is the song, dst the mark and ord its place from
        // 0.
        exec(db, "CREATE TABLE song_marks (src INTEGER, dst INTEGER, ord INTEGER)");
        exec(db, "CREATE INDEX song_marks_src ON song_marks (src, ord)");
        sqlite3_stmt *s = nullptr, *m = nullptr, *j = nullptr;
        // Prepared once and reused for each row, which leaves parsing the SQL out of the loop.
        sqlite3_prepare_v2(db, "INSERT INTO song VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO mark VALUES (?, ?, ?, ?)", -1, &m, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO song_marks VALUES (?, ?, ?)", -1, &j, nullptr);
        // Runs on across songs and is never set back: mark k of song i gets i * 5 + k + 1, so i =
        // 2, k = 3 gives 14, belonging to the song with key 3.
        qint64 markPk = 1;
        for (int i = 0; i < kSongs; ++i) {
            const QByteArray title = QStringLiteral("Song %1").arg(i).toUtf8();
            const QByteArray artist = QStringLiteral("Artist %1").arg(i % 500).toUtf8();
            sqlite3_bind_int64(s, 1, i + 1);
            // SQLITE_TRANSIENT makes SQLite copy the text. A binding outlives sqlite3_reset,
            // whereas title is gone at the end of the iteration.
            sqlite3_bind_text(s, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, artist.constData(), int(artist.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 4, 90.0 + i % 60);
            sqlite3_bind_int64(s, 5, i % 6);
            sqlite3_step(s);
            // A statement that has been stepped must be reset before values can be bound to it
            // again.
            sqlite3_reset(s);
            for (int k = 0; k < kMarksPerSong; ++k, ++markPk) {
                sqlite3_bind_int64(m, 1, markPk);
                sqlite3_bind_int64(m, 2, i + 1);
                sqlite3_bind_double(m, 3, k * 12.5);
                // The literal lives as long as the program, so SQLITE_STATIC can do without a
                // copy. The length 5 leaves out the closing zero.
                sqlite3_bind_text(m, 4, "Verse", 5, SQLITE_STATIC);
                sqlite3_step(m);
                sqlite3_reset(m);
                sqlite3_bind_int64(j, 1, i + 1);
                sqlite3_bind_int64(j, 2, markPk);
                sqlite3_bind_int64(j, 3, k);
                sqlite3_step(j);
                sqlite3_reset(j);
            }
        }
        // All three must be finalized before the close below, which otherwise fails and leaves the
        // connection open.
        sqlite3_finalize(s);
        sqlite3_finalize(m);
        sqlite3_finalize(j);
        exec(db, "COMMIT");
        sqlite3_close(db);
    });
    // SQLite puts off reading the schema until a statement needs it, so little happens here and
    // that cost falls into the fetch.
    f.reopen = millis([&] { sqlite3_open(path.c_str(), &db); });
    // Plain records with the text held as QString, so that the fetch includes turning UTF-8 into
    // strings and not just stepping over rows.
    struct Song {
        qint64 pk;
        QString title, artist;
        double tempo;
        qint64 rating;
    };
    struct Mark {
        qint64 pk, song;
        double time;
        QString label;
    };
    std::vector<Song> songs;
    std::vector<Mark> marks;
    f.fetch = millis([&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT pk, title, artist, tempo, rating FROM song", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            songs.push_back({sqlite3_column_int64(st, 0),
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))),
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))),
                             sqlite3_column_double(st, 3), sqlite3_column_int64(st, 4)});
        sqlite3_finalize(st);
        // The first statement was finalized above, so st can take the second query.
        sqlite3_prepare_v2(db, "SELECT pk, song, time, label FROM mark", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            marks.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_double(st, 2),
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)))});
        sqlite3_finalize(st);
    });
    // Finds each row by its primary key, so an update needs no scan, and commits them all
    // together.
    f.update = millis([&] {
        exec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "UPDATE song SET tempo = ? WHERE pk = ?", -1, &st, nullptr);
        for (Song& s : songs) {
            // The record in memory changes along with the row: song 0 goes from 90 to 91 in both.
            s.tempo += 1.0;
            sqlite3_bind_double(st, 1, s.tempo);
            sqlite3_bind_int64(st, 2, s.pk);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
    });
    // Outside the timed steps, like the release of the reopened coordinator and context at the end
    // of runStore.
    sqlite3_close(db);
    return f;
}

struct Spread {
    double mean = 0, median = 0, worst = 0;
};

// Takes its own copy to sort. No values give zeros; a single one gives the same number three
// times. With an even count the median is the upper of the two middle values.
Spread spread(std::vector<double> values) {
    Spread out;
    if (values.empty())
        return out;
    std::sort(values.begin(), values.end());
    for (double v : values)
        out.mean += v / double(values.size());
    out.median = values[values.size() / 2];
    out.worst = values.back();
    return out;
}

} // namespace

int main() {
    // Rounds alternate the two so that a busy machine slows both alike; each round writes files of its own.
    const int rounds = vbench::size(5, 1);
    std::vector<Figures> store, plain;
    long storeRss = 0;
    for (int round = 0; round < rounds; ++round) {
        // Made anew in each round and removed with its files at the round's end, so that the write
        // step starts from an empty folder.
        QTemporaryDir dir;
        // The store runs first so the plain run's freed memory does not shape its allocations.
        store.push_back(runStore(dir.filePath(QStringLiteral("store.sqlite"))));
        // Read in the first round, before any plain run: the peak never falls, so a later reading
        // could hold the plain side's memory as well.
        if (round == 0)
            storeRss = peakRssKb();
        plain.push_back(runPlain(dir.filePath(QStringLiteral("plain.sqlite")).toStdString()));
    }
    std::printf("%d songs, %d marks, %d rounds; ms as mean / median / worst\n", kSongs, kSongs * kMarksPerSong, rounds);
    // Pairs each label with the Figures member it prints. Together with the Step member chosen in
    // the loop below, f.*r.field.*time first picks the step and then its wall or processor time.
    const struct {
        const char* name;
        Step Figures::*field;
    } rows[] = {{"write and save", &Figures::write},
                {"reopen", &Figures::reopen},
                {"fetch all songs and marks", &Figures::fetch},
                {"change one attribute, save", &Figures::update}};
    // Goes through the same table twice, once for each clock.
    for (const auto& [heading, time] : {std::pair{"wall time", &Step::wall}, std::pair{"processor time", &Step::cpu}}) {
        std::printf("%-28s %-26s %-26s %s\n", heading, "  store mean/median/worst", "  sqlite mean/median/worst",
                    "ratio of means (of worsts)");
        for (const auto& r : rows) {
            // Gathers one step's times over the rounds, one column for each side, ready for
            // spread.
            std::vector<double> ours, theirs;
            for (const Figures& f : store)
                ours.push_back(f.*r.field.*time);
            for (const Figures& f : plain)
                theirs.push_back(f.*r.field.*time);
            const Spread a = spread(ours), b = spread(theirs);
            // A ratio prints as 0.00 when the plain time is zero, which avoids dividing by it; a
            // very short step such as the reopen can come near that.
            std::printf("  %-26s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f (%5.2f)\n", r.name, a.mean, a.median,
                        a.worst, b.mean, b.median, b.worst, b.mean > 0 ? a.mean / b.mean : 0.0,
                        b.worst > 0 ? a.worst / b.worst : 0.0);
        }
    }
    std::printf("peak resident memory: %ld kB after the store's first round (the plain run adds nothing above it)\n",
                storeRss);
    return 0;
}
