/*
 * Checks record identifiers, which join an entity name, a number and a store identifier, for
 * equality, hashing, their URI form and creation on several threads. The plain tests build
 * identifiers directly from tables and literals. The fixture tests go through a context, where an
 * identifier must lead to one record object for as long as that object is held. One of them saves,
 * keeps only the URIs, reopens the store and finds the records again from those strings.
 */
#include "StoreFixture.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <atomic>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// The expected URIs in the case table spell out both identifiers again, so a change here has to be
// made there too.
const QString kStoreA = QStringLiteral("9A1C6F0E-2B7D-4E55-8C3A-1D2E3F405162");
const QString kStoreB = QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100");

struct IdentifierCase {
    const char* what;
    QString entity;
    qint64 pk;
    QString store;
    bool valid, temporary;
    const char* uri; // empty: none
};

// No two rows may share all three parts, because the test compares each row with each other one
// and expects them to differ. The second and third rows change just the entity or just the store
// of the first, so an equality that ignored either part would fail.
std::vector<IdentifierCase> identifierCases() {
    return {
        {"a song of one store", QStringLiteral("Song"), 1, kStoreA, true, false,
         "x-objectstore://9A1C6F0E-2B7D-4E55-8C3A-1D2E3F405162/Song/p1"},
        {"a mark with the song's number", QStringLiteral("Mark"), 1, kStoreA, true, false,
         "x-objectstore://9A1C6F0E-2B7D-4E55-8C3A-1D2E3F405162/Mark/p1"},
        {"the song's number in another store", QStringLiteral("Song"), 1, kStoreB, true, false,
         "x-objectstore://0F0E0D0C-0B0A-0908-0706-050403020100/Song/p1"},
        {"the largest number a URI holds", QStringLiteral("Song"), 999999999999999999, kStoreA, true, false,
         "x-objectstore://9A1C6F0E-2B7D-4E55-8C3A-1D2E3F405162/Song/p999999999999999999"},
        {"a record made without a store", QStringLiteral("Song"), -1, QString(), true, true, ""},
        {"another one of those", QStringLiteral("Song"), -2, QString(), true, true, ""},
        {"no entity", QString(), 7, kStoreA, false, false, ""},
        {"nothing at all", QString(), 0, QString(), false, false, ""},
    };
}

} // namespace

TEST(ObjectIdentifier, EachCaseReadsBackItsPartsItsURIAndEqualsOnlyItself) {
    const auto cases = identifierCases();
    std::vector<ManagedObjectID> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ManagedObjectID id(c.entity, c.pk, c.store);
        EXPECT_EQ(id.entityName(), c.entity);
        EXPECT_EQ(id.primaryKey(), c.pk);
        EXPECT_EQ(id.storeIdentifier(), c.store);
        EXPECT_EQ(id.isValid(), c.valid);
        EXPECT_EQ(id.isTemporaryID(), c.temporary);
        EXPECT_EQ(id.uriRepresentation(), QString::fromLatin1(c.uri));
        // Temporary and invalid identifiers have an empty URI, so there is nothing to read back
        // for them.
        if (*c.uri) {
            const ManagedObjectID back = ManagedObjectID::fromURIRepresentation(id.uriRepresentation());
            EXPECT_EQ(back, id) << "the URI names the same record";
            // Equal identifiers must hash alike under the same seed, or a QSet or QHash could hold
            // one record twice.
            EXPECT_EQ(qHash(back, 42), qHash(id, 42));
            EXPECT_EQ(back.entityName(), c.entity);
            EXPECT_EQ(back.storeIdentifier(), c.store);
        }
        // Made again from copies of the names that share nothing with the first ones.
        const ManagedObjectID again(QString(c.entity.constData(), c.entity.size()), c.pk,
                                    QString(c.store.constData(), c.store.size()));
        EXPECT_EQ(again, id);
        EXPECT_EQ(qHash(again, 7), qHash(id, 7));
        // Only the number may change. For the largest case the next number is 10^18, more than a
        // URI holds but well within qint64, so the identifier itself must still carry it.
        EXPECT_EQ(id.withPrimaryKey(c.pk + 1).primaryKey(), c.pk + 1);
        EXPECT_EQ(id.withPrimaryKey(c.pk + 1).entityName(), c.entity);
        EXPECT_EQ(id.withPrimaryKey(c.pk), id);
        ids.push_back(id);
    }
    // Runs over both orders of each pair and over each identifier with itself, so equality is also
    // checked to be symmetric.
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = 0; j < ids.size(); ++j)
            EXPECT_EQ(ids[i] == ids[j], i == j) << cases[i].what << " / " << cases[j].what;
    EXPECT_EQ(ManagedObjectID(), ManagedObjectID(QString(), 0, QString()));
    // The qint64 number takes 8 of the 16 bytes, which leaves 8 to stand for both names: too few
    // to hold two QStrings in the object.
    EXPECT_EQ(sizeof(ManagedObjectID), 16u) << "a library keeps hundreds of thousands of them";
}

TEST(ObjectIdentifier, NamesLentByTheCallerAreCopied) {
    // Writable arrays rather than literals, because the test overwrites them after the identifier
    // is made.
    char16_t entity[] = u"Song";
    char16_t store[] = u"A1B2C3D4";
    // fromRawData makes strings that point into the arrays without copying. The lengths 4 and 8
    // leave out the terminating zero.
    const ManagedObjectID id(QString::fromRawData(reinterpret_cast<const QChar*>(entity), 4), 3,
                             QString::fromRawData(reinterpret_cast<const QChar*>(store), 8));
    // The replacements have the same lengths as the originals, so copying sizeof bytes, terminator
    // included, stays inside both arrays. An identifier that had kept the borrowed pointers would
    // now read "Mark" and "ZZZZZZZZ".
    std::memcpy(entity, u"Mark", sizeof(entity));
    std::memcpy(store, u"ZZZZZZZZ", sizeof(store));
    EXPECT_EQ(id.entityName(), QStringLiteral("Song"));
    EXPECT_EQ(id.storeIdentifier(), QStringLiteral("A1B2C3D4"));
    EXPECT_EQ(id, ManagedObjectID(QStringLiteral("Song"), 3, QStringLiteral("A1B2C3D4")));
    EXPECT_NE(id, ManagedObjectID(QStringLiteral("Mark"), 3, QStringLiteral("ZZZZZZZZ")));
}

TEST(ObjectIdentifier, URIsThatNameNoRecordGiveNone) {
    // Each text breaks one part of the form: number, prefix, store, entity, ending or scheme. The
    // last number has 19 digits and would still fit a qint64; it is refused because a URI holds at
    // most 18, as in the largest case of the table above.
    for (const char* text : {"", "x-objectstore://A/Song/p0", "x-objectstore://A/Song/p-1", "x-objectstore://A/Song/1",
                             "x-objectstore:///Song/p1", "x-objectstore://A//p1", "x-objectstore://A/9Song/p1",
                             "x-objectstore://A/Song/p1/", "other://A/Song/p1",
                             "x-objectstore://A/Song/p1234567890123456789"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ManagedObjectID::fromURIRepresentation(QString::fromLatin1(text)).isValid());
    }
}

// Threads keep the pairs they met last: each must still find the one pair of every entity and store.
TEST(ObjectIdentifierConcurrency, IdentifiersMadeOnManyThreadsAtOnceAreTheSame) {
    constexpr int kThreads = 4, kPairs = 12, kRounds = 300;
    // Twelve pairs come from six entities in two stores: pair 7 is "Entity1" in "STORE-1", and
    // pair 1 is the same entity in "STORE-0".
    const auto entity = [](int p) { return QStringLiteral("Entity%1").arg(p % 6); };
    const auto store = [](int p) { return QStringLiteral("STORE-%1").arg(p / 6); };
    // Sized before any thread starts, and each thread appends only to its own slot, so the vectors
    // need no lock.
    std::vector<std::vector<ManagedObjectID>> made(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // run. The rest is captured by reference and must outlive the threads, which the wait
        // below sees to.
        threads.emplace_back(QThread::create([&, t] {
            ++ready;
            // Holds each thread until all have started, so that they meet the same new pairs at
            // nearly the same time.
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < kRounds; ++round)
                for (int p = 0; p < kPairs; ++p) {
                    // Since 5 and 12 share no factor, each round visits each pair once: thread 0
                    // starts with 0, 5, 10, 3, 8, 1. Adding the thread and round numbers shifts
                    // the start, so threads meet the pairs in different orders.
                    const int pair = (p * 5 + t + round) % kPairs;
                    const ManagedObjectID id(entity(pair), round, store(pair));
                    // Only the last round is kept. Its number, 299, is the same on each thread, so
                    // identifiers for the same pair must compare equal across threads.
                    if (round == kRounds - 1)
                        made[size_t(t)].push_back(id);
                }
        }));
        threads.back()->start();
    }
    // The vectors are read only after their threads have ended.
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait());
    QSet<ManagedObjectID> distinct;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(made[size_t(t)].size(), size_t(kPairs));
        for (const ManagedObjectID& id : made[size_t(t)]) {
            const ManagedObjectID here(id.entityName(), id.primaryKey(), id.storeIdentifier());
            EXPECT_EQ(id, here);
            EXPECT_EQ(id.entityName().left(6), QStringLiteral("Entity"));
            distinct.insert(id);
        }
    }
    // The four threads made 48 identifiers, which must collapse to 12.
    EXPECT_EQ(distinct.size(), kPairs) << "one identifier per pair, whichever thread made it";
}

using ObjectIdentifierStore = StoreFixture;

// Numbers are given per entity: the first song and the first mark share one, and must stay two records.
TEST_F(ObjectIdentifierStore, RecordsFoundByTheirURIAfterReopeningAreTheSavedOnesAndTheirMembers) {
    auto song = insertSong(QStringLiteral("So What"));
    auto other = insertSong(QStringLiteral("Freddie Freeloader"));
    auto mark = insertMark(song, 4.5);
    save();
    // A precondition of the test: without equal numbers, telling the song from the mark would
    // prove nothing about the entity.
    ASSERT_EQ(song->objectID().primaryKey(), mark->objectID().primaryKey());
    ASSERT_NE(song->objectID(), mark->objectID());
    const QString songURI = song->objectID().uriRepresentation();
    const QString markURI = mark->objectID().uriRepresentation();
    const QString otherURI = other->objectID().uriRepresentation();
    // Drops the test's own references before reopening, so that only the URI strings carry over.
    song.reset();
    other.reset();
    mark.reset();

    reopen();
    // Fetched and held before the lookups by URI, so that finding the mark by its identifier must
    // give this same object rather than a second one.
    const auto fetched = fetch(QStringLiteral("Mark"));
    ASSERT_EQ(fetched.size(), 1);
    const struct {
        const QString& uri;
        const char* entity;
        const char* key;
        QVariant value;
    } cases[] = {
        {songURI, "Song", "title", QStringLiteral("So What")},
        {otherURI, "Song", "title", QStringLiteral("Freddie Freeloader")},
        {markURI, "Mark", "time", 4.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        const ManagedObjectID id = ManagedObjectID::fromURIRepresentation(c.uri);
        auto record = context->existingObjectWithID(id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->entityName(), QString::fromLatin1(c.entity));
        EXPECT_EQ(record->objectID(), id);
        EXPECT_EQ(record->objectID().uriRepresentation(), c.uri);
        EXPECT_EQ(record->valueForKey(QString::fromLatin1(c.key)), c.value);
        EXPECT_EQ(context->objectRegisteredForID(id), record) << "one record per identifier";
    }
    // The mark's song came from its row; the song's marks from the other side: both name the same records.
    auto theSong = context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(songURI));
    EXPECT_EQ(fetched[0], context->objectRegisteredForID(ManagedObjectID::fromURIRepresentation(markURI)));
    EXPECT_EQ(fetched[0]->valueForKey(QStringLiteral("song")).value<ObjectPtr>(), ObjectPtr(theSong));
    EXPECT_EQ(theSong->objectIDsForKey(QStringLiteral("marks")), QList<ManagedObjectID>{fetched[0]->objectID()});
}

// Records are kept by number: one found by a number far ahead of the others first, and then reached by its
// neighbours, must stay the one record for its identifier, and a record that goes away must be forgotten.
TEST_F(ObjectIdentifierStore, ARecordFoundByAFarNumberFirstStaysTheOneRecordForItsIdentifier) {
    // Taken from the open store, since the identifiers built here must name the store that the
    // context works on.
    const QString store = coordinator->persistentStore()->identifier();
    const auto id = [&](const char* entity, qint64 pk) { return ManagedObjectID(QString::fromLatin1(entity), pk, store); };
    const struct {
        const char* what;
        qint64 first;   // found first
        qint64 through; // then every number from 1 to this one
    } cases[] = {
        {"a number just past where the table starts", 4097, 4097},
        {"far ahead, reached when the numbers before it are", 9000, 9000},
        {"far ahead, numbers before it reached only partly", 20000, 6000},
        {"a number within the table", 17, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with nothing registered; records left from the case before would upset
        // the count below.
        context->reset();
        const ManagedObjectPtr far = context->objectWithID(id("Song", c.first));
        ASSERT_NE(far, nullptr);
        // Keeps the records alive. The context forgets a record that nobody holds, as the end of
        // this loop checks.
        std::vector<ManagedObjectPtr> held;
        for (qint64 pk = 1; pk <= c.through; ++pk)
            held.push_back(context->objectWithID(id("Song", pk)));
        EXPECT_EQ(context->objectWithID(id("Song", c.first)), far);
        EXPECT_EQ(context->objectRegisteredForID(id("Song", c.first)), far);
        EXPECT_EQ(context->objectRegisteredForID(id("Mark", c.first)), nullptr) << "another entity's number";
        // The far record is counted separately only if the run did not reach it: 20000 with a run
        // to 6000 gives 6001, while 9000 with a run to 9000 gives 9000.
        EXPECT_EQ(context->registeredObjects().size(), qsizetype(held.size()) + (c.first > c.through ? 1 : 0));
        for (qint64 pk : {qint64(1), c.through})
            EXPECT_EQ(context->objectRegisteredForID(id("Song", pk)), held[size_t(pk - 1)]);
        held.clear();
        EXPECT_EQ(context->objectRegisteredForID(id("Song", 1)), nullptr) << "a record gone is forgotten";
        // The far record is still held by its own variable, so it must remain even in the cases
        // where it was also among those just released.
        EXPECT_EQ(context->registeredObjects(), QList<ManagedObjectPtr>{far});
    }
}
