#include "platform/foundation/UserDefaults.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <vector>

using platform::UserDefaults;

namespace {

// What a later start reads from the file.
QVariant onDisk(const QString& path, const QString& key) {
    return QSettings(path, QSettings::IniFormat).value(key);
}

} // namespace

TEST(UserDefaults, TheLastValueSetIsOnDiskAfterTheProgramEnds) {
    // Each way a program ends after its last change without writing it itself.
    for (const char* how : {"standard", "exit", "local"}) {
        SCOPED_TRACE(how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs/defaults.ini"));
        const int status = vtest::runProgram(QStringLiteral(DEFAULTS_AT_EXIT), {path, QString::fromLatin1(how)}, true);
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        const QVariantList sort = onDisk(path, QStringLiteral("sortKey")).toList();
        ASSERT_EQ(sort.size(), 1);
        EXPECT_EQ(sort.first().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("title"));
        if (QByteArray(how) != "local")
            EXPECT_EQ(onDisk(path, QStringLiteral("counter")).toInt(), 49);
    }
}

TEST(UserDefaults, ObjectsOnOneFileShareItsKeysAsTheIniFileGroupsThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    {
        UserDefaults one(path), other(path);
        one.setObject(QStringLiteral("x"), QStringLiteral("group/inner/key"));
        one.setBool(true, QStringLiteral("group/flag"));
        one.setInteger(7, QStringLiteral("plain"));
        struct Case {
            const char* key;
            QVariant expected;
        };
        for (const Case& c :
             {Case{"group/inner/key", QStringLiteral("x")}, Case{"/group//inner/key/", QStringLiteral("x")},
              Case{"group/flag", true}, Case{"plain", 7}, Case{"group", QVariant()}}) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(other.objectForKey(QString::fromLatin1(c.key)), c.expected);
        }
        other.removeObject(QStringLiteral("group/inner")); // with what is grouped under it
        EXPECT_FALSE(one.containsStoredKey(QStringLiteral("group/inner/key")));
        EXPECT_TRUE(one.containsStoredKey(QStringLiteral("group/flag")));
    }
    // Written when the last object on the file went; the ini format brings booleans back as text.
    UserDefaults reopened(path);
    EXPECT_TRUE(reopened.boolForKey(QStringLiteral("group/flag")));
    EXPECT_EQ(reopened.integerForKey(QStringLiteral("plain")), 7);
    EXPECT_FALSE(reopened.containsStoredKey(QStringLiteral("group/inner/key")));
}

TEST(UserDefaultsConcurrency, ChangesAreWrittenOffTheCallersThreadWhichNeverWaitsForTheDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::thread::id> writers;
    std::atomic<int> writes{0};
    // The first write holds its thread until the test lets it go, as a disk under load would.
    UserDefaults::setWriteObserver([&](const QString& file) {
        if (file != path)
            return;
        std::unique_lock lock(mutex);
        writers.push_back(std::this_thread::get_id());
        ++writes;
        released.wait(lock, [&] { return open; });
    });
    {
        UserDefaults defaults(path);
        defaults.setInteger(1, QStringLiteral("a"));
        // The main loop turns meanwhile: nothing of the write may come through it.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return writes.load() == 1; }));
        EXPECT_EQ(onDisk(path, QStringLiteral("a")).toInt(), 1);
        // While the writer is held, changes and reads go on at once and nothing else reaches the file.
        for (int i = 2; i <= 20; ++i)
            defaults.setInteger(i, QStringLiteral("a"));
        defaults.setObject(QVariantList{QStringLiteral("artist")}, QStringLiteral("sort"));
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("a")), 20);
        EXPECT_EQ(defaults.arrayForKey(QStringLiteral("sort")), QVariantList{QStringLiteral("artist")});
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        EXPECT_EQ(onDisk(path, QStringLiteral("a")).toInt(), 1);
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
        // The quit's write: what was set last, in one write after the held one.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(onDisk(path, QStringLiteral("a")).toInt(), 20);
        EXPECT_EQ(onDisk(path, QStringLiteral("sort")).toList(), QVariantList{QStringLiteral("artist")});
        EXPECT_TRUE(defaults.synchronize()); // nothing pending: nothing written
    }
    UserDefaults::setWriteObserver(nullptr);
    EXPECT_EQ(writes.load(), 2);
    for (const auto& id : writers)
        EXPECT_NE(id, std::this_thread::get_id());
}
