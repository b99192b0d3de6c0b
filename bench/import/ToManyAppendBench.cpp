// What an import's batched save costs the library's song order: rounds of 100 new songs appended to an ordered
// to-many and saved, into lists of 0 and of 20,000 songs, through the object store; beside the same rows
// (100 songs, 100 order rows) written as plain SQLite statements in the same run. Prints each size's cost per
// round of the appending in memory and of the save, the save's ratio to plain SQLite and the ratio of the long
// list to the empty one. Neither
// side waits for the disk (synchronous off), so that the work itself shows.
//   bench_import_append [songs in the long list] [rounds]
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sqlite3.h>

using namespace platform;

namespace {

constexpr int kPerSave = 100;

ManagedObjectModelPtr libraryModel() {
    auto model = ManagedObjectModel::create(QStringLiteral("Append 1"));
    auto& song = model->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    song.addRelationship(QStringLiteral("library"), QStringLiteral("Library"), false)
        .setInverse(QStringLiteral("songs"));
    auto& library = model->addEntity(QStringLiteral("Library"));
    library.addRelationship(QStringLiteral("songs"), QStringLiteral("Song"), true)
        .setInverse(QStringLiteral("library"))
        .setOrdered(true);
    return model;
}

double millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double appendMs = 0; // all rounds, best of the passes
    double saveMs = 0;
    double sqliteMs = 0;
};

struct StoreTimes {
    double appendMs = 0; // the songs made and added to the list in memory
    double saveMs = 0;
};

// A library of `songs` saved first; then the timed rounds, each appending kPerSave new songs and saving.
StoreTimes throughTheStore(const QString& path, int songs, int rounds) {
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(libraryModel());
    const QVariantMap pragmas{{QStringLiteral("synchronous"), QStringLiteral("OFF")}};
    if (!coordinator->addPersistentStore(path, {{SQLitePragmasOption, pragmas}}))
        std::exit(1);
    auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    auto library = context->insertNewObject(QStringLiteral("Library"));
    StoreTimes times;
    const auto append = [&](int count, int from) {
        times.appendMs += millis([&] {
            for (int i = 0; i < count; ++i) {
                auto song = context->insertNewObject(QStringLiteral("Song"));
                song->setValueForKey(QStringLiteral("Song %1").arg(from + i), QStringLiteral("title"));
                library->addObject(QStringLiteral("songs"), song);
            }
        });
        times.saveMs += millis([&] {
            if (!context->save())
                std::exit(1);
        });
    };
    append(songs, 0);
    times = {};
    for (int r = 0; r < rounds; ++r)
        append(kPerSave, songs + r * kPerSave);
    return times;
}

// The same rows as plain statements: the songs, and their order rows after the ones there are.
double plainSqlite(const QString& path, int songs, int rounds) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        std::exit(1);
    sqlite3_exec(db,
                 "PRAGMA synchronous=OFF; CREATE TABLE song (pk INTEGER PRIMARY KEY, z_opt INTEGER, title, library);"
                 "CREATE TABLE song_order (src INTEGER NOT NULL, dst INTEGER NOT NULL, ord INTEGER NOT NULL);"
                 "CREATE INDEX song_order_src ON song_order (src, ord);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* song = nullptr;
    sqlite3_stmt* order = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO song VALUES (?, 1, ?, 1)", -1, &song, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO song_order VALUES (1, ?, ?)", -1, &order, nullptr);
    const auto append = [&](int count, int from) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = from; i < from + count; ++i) {
            const QByteArray title = QStringLiteral("Song %1").arg(i).toUtf8();
            sqlite3_bind_int64(song, 1, i + 1);
            sqlite3_bind_text(song, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_step(song);
            sqlite3_reset(song);
            sqlite3_bind_int64(order, 1, i + 1);
            sqlite3_bind_int64(order, 2, i);
            sqlite3_step(order);
            sqlite3_reset(order);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    };
    append(songs, 0);
    const double ms = millis([&] {
        for (int r = 0; r < rounds; ++r)
            append(kPerSave, songs + r * kPerSave);
    });
    sqlite3_finalize(song);
    sqlite3_finalize(order);
    sqlite3_close(db);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int longList = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    QTemporaryDir dir;
    const int sizes[] = {0, longList};
    Figures figures[2];
    for (int pass = 0; pass < 3; ++pass) // best of three, each size beside its anchor
        for (int s = 0; s < 2; ++s) {
            const QString stem = dir.filePath(QStringLiteral("%1-%2").arg(pass).arg(s));
            const StoreTimes store = throughTheStore(stem + QStringLiteral(".sqlite"), sizes[s], rounds);
            const double plain = plainSqlite(stem + QStringLiteral(".plain"), sizes[s], rounds);
            Figures& f = figures[s];
            f.appendMs = pass == 0 ? store.appendMs : std::min(f.appendMs, store.appendMs);
            f.saveMs = pass == 0 ? store.saveMs : std::min(f.saveMs, store.saveMs);
            f.sqliteMs = pass == 0 ? plain : std::min(f.sqliteMs, plain);
        }
    std::printf("%d rounds of %d songs appended to the library's ordered song list and saved\n\n", rounds, kPerSave);
    std::printf("%-18s %14s %12s %12s %14s %10s\n", "songs in the list", "append ms", "save ms", "SQLite ms",
                "save x SQLite", "save/song");
    for (int s = 0; s < 2; ++s) {
        const Figures& f = figures[s];
        std::printf("%-18d %14.3f %12.3f %12.3f %14.1f %10.4f\n", sizes[s], f.appendMs / rounds, f.saveMs / rounds,
                    f.sqliteMs / rounds, f.saveMs / f.sqliteMs, f.saveMs / rounds / kPerSave);
    }
    std::printf("\nper round, %d-song list / empty list: save %.2fx, append in memory %.2fx, plain SQLite %.2fx\n",
                longList, figures[1].saveMs / figures[0].saveMs, figures[1].appendMs / figures[0].appendMs,
                figures[1].sqliteMs / figures[0].sqliteMs);
    return 0;
}
