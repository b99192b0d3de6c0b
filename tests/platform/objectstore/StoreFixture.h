/*
 * Gives the object store tests a common ground: a small music library model, a record class for
 * its songs, a count of heap bytes, and a fixture that opens a store file in a folder of its own.
 * The fixture builds a coordinator on the model, adds the file to it and puts a context on top;
 * its helpers insert, save and fetch through that context. Reopening drops context and coordinator
 * but keeps folder and model, so a test can see what really reached the file. The model function
 * and the heap count also serve tests that don't use the fixture.
 */
#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature, GCC through the __SANITIZE_ macros tested
// next. If both set the name, the definitions are the same, which the preprocessor allows.
#define STORE_FIXTURE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STORE_FIXTURE_SANITIZED 1
#endif
#ifdef STORE_FIXTURE_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace vtest {
// Bytes the allocator has handed out and not had back, over every thread.
inline size_t heapBytesInUse() {
#ifdef STORE_FIXTURE_SANITIZED
    // A sanitizer puts its own allocator in place of malloc, so the C library's figures would not
    // show what the program holds.
    return __sanitizer_get_current_allocated_bytes();
#else
    // The figure covers the whole process, so a difference between two calls means something only
    // if nothing unrelated allocates in between.
    return mallinfo2().uordblks;
#endif
}
} // namespace vtest

// A song with typed accessors, made for the "Song" entity through its factory.
class TestSong : public platform::ManagedObject {
    VELLORA_OBJECT(TestSong)

public:
    QString title() const { return primitiveValueForKey(QStringLiteral("title")).toString(); }
    // Goes through setStoredValue, while awakeFromInsert below uses the primitive setter, which
    // sets without notice.
    void setTitle(const QString& title) { setStoredValue(title, QStringLiteral("title")); }
    QString shout() const { return title().toUpper(); }
    // The counters belong to the object, not to the stored record: after a reopen the same song is
    // a new TestSong that counts from zero.
    int awakeFromFetchCount = 0;
    int willSaveCount = 0;
    std::function<void()> onWillSave; // run by willSave after counting

    void awakeFromInsert() override { setPrimitiveValueForKey(QStringLiteral("Unknown"), QStringLiteral("artist")); }
    void awakeFromFetch() override { ++awakeFromFetchCount; }
    void willSave() override {
        ++willSaveCount;
        // Calling an empty std::function throws, and tests that set no hook leave it empty.
        if (onWillSave)
            onWillSave();
    }
};

inline const platform::ClassInfo& TestSong::staticClassInfo() {
    // Built on the first call and kept for the rest of the run; because the function is inline,
    // all test sources that include it share the one object. shout has no setter and is worked out
    // from title, so it is declared as affected by it.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<TestSong>(QStringLiteral("TestSong"), platform::ManagedObject::staticClassInfo())
            .property(QStringLiteral("title"), &TestSong::title, &TestSong::setTitle)
            .readonly(QStringLiteral("shout"), &TestSong::shout)
            .affectedBy(QStringLiteral("shout"), {QStringLiteral("title")})
            .build();
    return info;
}

// Song (title, artist, tempo, rating, added, artwork, transient scratch) with ordered marks (cascade) and
// playlists (nullify); Mark (time, label) with its song; Playlist (name) with ordered songs (deny).
inline platform::ManagedObjectModelPtr makeLibraryModel() {
    using namespace platform;
    // Each call makes a new model, so two coordinators in one test can have one each.
    auto model = ManagedObjectModel::create(QStringLiteral("Library 1"));
    auto& song = model->addEntity(QStringLiteral("Song"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String).setOptional(false).setDefaultValue(QString());
    song.addAttribute(QStringLiteral("artist"), AttributeType::String);
    song.addAttribute(QStringLiteral("tempo"), AttributeType::Double).setDefaultValue(0.0);
    song.addAttribute(QStringLiteral("rating"), AttributeType::Integer32).setDefaultValue(0).setMaxValue(5);
    song.addAttribute(QStringLiteral("added"), AttributeType::Date);
    song.addAttribute(QStringLiteral("artwork"), AttributeType::Binary);
    song.addAttribute(QStringLiteral("scratch"), AttributeType::String).setTransient(true);
    // Names an entity that is added only further down; relationships and their inverses refer to
    // each other by name, so both sides must be spelled alike.
    song.addRelationship(QStringLiteral("marks"), QStringLiteral("Mark"), true)
        .setInverse(QStringLiteral("song"))
        .setOrdered(true)
        .setDeleteRule(DeleteRule::Cascade);
    // No delete rule is set, so this side keeps the default, the nullify named above.
    song.addRelationship(QStringLiteral("playlists"), QStringLiteral("Playlist"), true).setInverse(QStringLiteral("songs"));
    song.setFactory([] { return std::make_shared<TestSong>(); });
    auto& mark = model->addEntity(QStringLiteral("Mark"));
    mark.addAttribute(QStringLiteral("time"), AttributeType::Double).setOptional(false);
    mark.addAttribute(QStringLiteral("label"), AttributeType::String);
    mark.addRelationship(QStringLiteral("song"), QStringLiteral("Song"), false).setInverse(QStringLiteral("marks"));
    auto& playlist = model->addEntity(QStringLiteral("Playlist"));
    playlist.addAttribute(QStringLiteral("name"), AttributeType::String).setOptional(false);
    playlist.addRelationship(QStringLiteral("songs"), QStringLiteral("Song"), true)
        .setInverse(QStringLiteral("playlists"))
        .setOrdered(true)
        .setDeleteRule(DeleteRule::Deny);
    return model;
}

// A store file in a temporary folder with a main-queue context on it; reopen() starts over from the file.
struct StoreFixture : ::testing::Test {
    // Members are built in this order and destroyed in reverse: path needs dir, and context and
    // coordinator go before dir removes the folder with the file in it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Library.sqlite"));
    platform::ManagedObjectModelPtr model = makeLibraryModel();
    platform::PersistentStoreCoordinatorPtr coordinator;
    platform::ManagedObjectContextPtr context;

    void SetUp() override { open(); }

    void open() {
        coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        platform::StoreError error;
        // With a rollback journal, which SQLite deletes after each transaction, a saved store is a
        // single file with no write-ahead log beside it.
        QVariantMap pragmas{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}};
        // ASSERT leaves only this function. If the store can't be opened, context stays null, as
        // reopen() has reset it before calling here.
        ASSERT_NE(coordinator->addPersistentStore(path, {{platform::SQLitePragmasOption, pragmas}}, &error), nullptr)
            << error.description().toStdString();
        context = newContext();
    }
    // A further context on the same coordinator, for tests that need two views of one store. The
    // fixture keeps no hold on it.
    platform::ManagedObjectContextPtr newContext() const {
        auto c = platform::ManagedObjectContext::create();
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }
    void reopen() {
        // Unsaved changes are lost here, and records a test still holds belong to the old context,
        // so fetch them again afterwards.
        context.reset();
        coordinator.reset();
        open();
    }
    void save() {
        platform::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }

    platform::ManagedObjectPtr insertSong(const QString& title, const QVariantMap& values = {}) {
        auto song = context->insertNewObject(QStringLiteral("Song"));
        song->setValueForKey(title, QStringLiteral("title"));
        // Runs after the title is set, in key order, so a "title" among the values wins over the
        // argument. A value the record refuses fails the test but the song is still returned.
        for (auto it = values.begin(); it != values.end(); ++it)
            EXPECT_TRUE(song->setValueForKey(it.value(), it.key())) << it.key().toStdString();
        return song;
    }
    platform::ManagedObjectPtr insertMark(const platform::ManagedObjectPtr& song, double time) {
        auto mark = context->insertNewObject(QStringLiteral("Mark"));
        mark->setValueForKey(time, QStringLiteral("time"));
        // A QVariant gives back only the type it was made with, so the song is stored as the base
        // ObjectPtr, the type relationship values are read as. Only the mark's side is set; marks
        // is its declared inverse.
        mark->setValueForKey(QVariant::fromValue(platform::ObjectPtr(song)), QStringLiteral("song"));
        return mark;
    }
    QList<platform::ManagedObjectPtr> fetch(const QString& entity, const std::optional<platform::Predicate>& predicate = {},
                                            const QList<platform::SortDescriptor>& sorts = {}, int limit = 0) {
        platform::FetchRequest request(entity);
        request.setPredicate(predicate);
        request.setSortDescriptors(sorts);
        // The default of 0 sets no bound: plain fetches rely on it to return the records they
        // find.
        request.setFetchLimit(limit);
        platform::StoreError error;
        auto result = context->executeFetchRequest(request, &error);
        EXPECT_TRUE(result.has_value()) << error.description().toStdString();
        // A failed fetch has been reported by now and gives an empty list, so callers need no
        // check of their own before looping.
        return result.value_or(QList<platform::ManagedObjectPtr>{});
    }
    static QStringList titles(const QList<platform::ManagedObjectPtr>& records, const QString& key = QStringLiteral("title")) {
        QStringList out;
        for (const auto& r : records)
            out.append(r->valueForKey(key).toString());
        // A record without a value for the key adds an empty string, so positions here match those
        // in records.
        return out;
    }
};
