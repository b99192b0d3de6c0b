/*
 * Checks a registry that reserves 64-bit identifiers, each unique within a named domain, and keeps
 * them until they are released. A suggested identifier is granted while it is free and replaced by
 * a random one when it is taken. Calls that name no domain use the default domain, which has to be
 * set first. Further tests cover identifiers given as unsigned numbers or as text, loading
 * identifiers from a list of objects, and several threads competing for the same few numbers.
 */
#include "utilities/CVNPersistentIDManager.h"

#include "platform/foundation/KeyValueChange.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace {
const QString kSongs = CVNPersistentIDManager::kMediaItemLocalDataDomain;
}

TEST(CVNPersistentIDManager, ReservesSuggestionsAndDrawsRandomOnCollision) {
    CVNPersistentIDManager registry;
    EXPECT_EQ(registry.getUniquePersitentIDForSuggestedPersistentID(qint64(42), kSongs), 42);
    // 42 is taken by now, so another number is drawn. It is reserved in the same call, as the
    // check for its use shows.
    const auto second = registry.getUniquePersitentIDForSuggestedPersistentID(qint64(42), kSongs);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, 42);
    EXPECT_TRUE(registry.persistentIDInUse(*second, kSongs));
    // Domains are separate.
    EXPECT_EQ(registry.getUniquePersitentIDForSuggestedPersistentID(qint64(42), CVNPersistentIDManager::kMediaPlaylistDomain), 42);

    registry.putPersistentID(*second, kSongs);
    EXPECT_FALSE(registry.persistentIDInUse(*second, kSongs));
    EXPECT_TRUE(registry.hasDomain(kSongs));
    // The domain held two entries, 42 and the drawn one. It outlives the first release and
    // disappears with this one.
    registry.putPersistentID(qint64(42), kSongs);
    EXPECT_FALSE(registry.hasDomain(kSongs)); // the last release removes the domain
    EXPECT_FALSE(registry.persistentIDInUse(qint64(42), kSongs));
    registry.putPersistentID(qint64(42), kSongs); // nothing to release: no effect

    // An empty domain name or a null identifier yields an empty or false result and reserves
    // nothing.
    EXPECT_FALSE(registry.getUniquePersitentIDInDomain(QString()));
    EXPECT_FALSE(registry.persistentIDInUse(QVariant(), kSongs));
    EXPECT_FALSE(registry.persistentIDInUse(qint64(1), QString()));
}

TEST(CVNPersistentIDManager, UnsignedIdentifiersAreTheSameBits) {
    CVNPersistentIDManager registry;
    // The top bit is set, so the value exceeds the positive range of qint64. Keeping the bits
    // gives -1152921504606846975, and converting back restores the original.
    const quint64 big = 0xF000000000000001ull;
    const auto reserved = registry.getUniquePersitentIDForSuggestedPersistentID(QVariant::fromValue(big), kSongs);
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, qint64(big));
    EXPECT_LT(*reserved, 0);
    EXPECT_TRUE(registry.persistentIDInUse(QVariant::fromValue(big), kSongs));
    EXPECT_TRUE(registry.persistentIDInUse(qint64(big), kSongs));
    EXPECT_EQ(*CVNPersistentIDManager::unsignedPersistentID(*reserved), big);
    EXPECT_FALSE(CVNPersistentIDManager::signedPersistentID(platform::nullValue()));
}

TEST(CVNPersistentIDManager, BulkLoadReportsMissingAndTakenIdentifiers) {
    CVNPersistentIDManager registry;
    // Reserved before the load, so that song 4 finds its identifier taken.
    registry.getUniquePersitentIDForSuggestedPersistentID(qint64(7), kSongs);
    auto song = [](int n, const QVariant& pid) {
        return QVariantMap{{QStringLiteral("n"), n}, {QStringLiteral("persistentID"), pid}};
    };
    // Song 0 gets 1 and song 1 repeats it, songs 2 and 3 carry no identifier, song 4 asks for the
    // reserved 7, and song 5 gives 12 as text, which is accepted. That leaves 1, 2, 3 and 4 to be
    // reported, in list order.
    const QVariantList songs{song(0, qint64(1)), song(1, qint64(1)), song(2, QVariant()), song(3, platform::nullValue()),
                             song(4, qint64(7)), song(5, QStringLiteral("12"))};
    QList<int> reported;
    registry.addPersistentIDsFromObjects(songs, QStringLiteral("persistentID"), kSongs, [&](const QVariant& object) {
        reported.append(object.toMap().value(QStringLiteral("n")).toInt());
        // The lock is free here: the callback may reserve a fresh identifier.
        EXPECT_TRUE(registry.getUniquePersitentIDInDomain(kSongs));
    });
    EXPECT_EQ(reported, (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(registry.persistentIDInUse(qint64(1), kSongs));
    EXPECT_TRUE(registry.persistentIDInUse(qint64(12), kSongs));

    // A bulk load keeps its domain even when it reserved nothing.
    registry.addPersistentIDsFromObjects({}, QStringLiteral("persistentID"), QStringLiteral("empty"), {});
    EXPECT_TRUE(registry.hasDomain(QStringLiteral("empty")));
}

TEST(CVNPersistentIDManager, DefaultDomain) {
    CVNPersistentIDManager registry;
    // No default domain is set yet, so a call without a domain can neither reserve nor find
    // anything.
    EXPECT_FALSE(registry.getUniquePersitentID());
    EXPECT_FALSE(registry.persistentIDInUse(qint64(1)));
    // An empty name is not stored as such but selects the built-in name checked below.
    registry.setDefaultDomain(QString());
    EXPECT_EQ(registry.defaultDomain(), QStringLiteral("pids"));
    const auto pid = registry.getUniquePersitentIDForSuggestedPersistentID(qint64(5));
    EXPECT_EQ(pid, 5);
    EXPECT_TRUE(registry.persistentIDInUse(qint64(5), QStringLiteral("pids")));
    registry.removeAllPersistentIDs();
    EXPECT_FALSE(registry.persistentIDInUse(qint64(5)));
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit, so "12abc" gives 12. Text without digits gives 0, and a number out of range ends at the
// nearest limit instead of wrapping.
TEST(CVNPersistentIDManager, IdentifierFromText) {
    const std::pair<const char*, qint64> cases[] = {
        {"-42", -42}, {"12abc", 12}, {"  +8", 8}, {"abc", 0}, {"", 0},
        {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}, {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CVNPersistentIDManager::persisentIDFromString(QString::fromLatin1(text)), value);
    }
}

TEST(CVNPersistentIDManagerConcurrency, ThreadsNeverGetTheSameIdentifier) {
    CVNPersistentIDManager registry;
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    // Sized before the threads start, and each thread appends only to its own inner vector, so the
    // test needs no lock of its own.
    std::vector<std::vector<qint64>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing it while earlier threads
        // already run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Everyone suggests the same few identifiers, so most calls collide.
                const auto pid = registry.getUniquePersitentIDForSuggestedPersistentID(qint64(i % 10), kSongs);
                if (pid)
                    got[size_t(t)].push_back(*pid);
                // Releasing every third identifier at once puts numbers back into circulation
                // while other threads are asking for them.
                if (i % 3 == 0 && pid)
                    registry.putPersistentID(*pid, kSongs);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Gathers the identifiers that were never released. Positions in got match the loop counter as
    // long as each call returned an identifier, so i % 3 != 0 picks those that were kept: 333 of
    // 500 per thread, 2664 in all.
    QSet<qint64> held;
    size_t expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < got[size_t(t)].size(); ++i)
            if (i % 3 != 0) {
                EXPECT_FALSE(held.contains(got[size_t(t)][i]));
                held.insert(got[size_t(t)][i]);
                ++expected;
            }
    // Releases by other threads must not have freed an identifier that is still held.
    for (qint64 pid : held)
        EXPECT_TRUE(registry.persistentIDInUse(pid, kSongs));
    EXPECT_EQ(size_t(held.size()), expected);
}
