/*
 * Exercises cloud sync against real files in temporary folders: a key-value store kept in one
 * file, and a container that lists a folder and reports its changes. Two stores on the same path
 * play two machines, with synchronize() bringing one up to date with the other. The signal tests
 * set the folder and interval, call start(), change the disk and then run the main loop until a
 * signal arrives.
 */
#include "platform/cloud/CloudContainer.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::CloudContainer;
using platform::CloudKeyValueStore;

namespace {

// WriteOnly alone truncates, so a second call on the same path replaces its content. The file
// closes when f goes out of scope, before the caller reads it.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(CloudKeyValueStore, ValuesSurviveTheFileAndAnotherMachineSeesThem) {
    QTemporaryDir dir;
    const QString file = dir.filePath(CloudKeyValueStore::kFileName);
    CloudKeyValueStore here(file);
    here.setLongLong(7, QStringLiteral("kVelloraCloudSyncNumUserBackupsKey"));
    // The length is passed because the third byte is zero: without it QByteArray would stop there
    // and keep two bytes.
    here.setObject(QByteArray("\x1f\x8b\x00\xff", 4), QStringLiteral("ucb/old"));
    here.setObject(QStringLiteral("text"), QStringLiteral("acb/old"));

    CloudKeyValueStore there(file);
    ASSERT_TRUE(there.synchronize());
    EXPECT_EQ(there.longLongForKey(QStringLiteral("kVelloraCloudSyncNumUserBackupsKey")), 7);
    EXPECT_EQ(there.objectForKey(QStringLiteral("ucb/old")).toByteArray(), QByteArray("\x1f\x8b\x00\xff", 4));
    EXPECT_EQ(there.dictionaryRepresentation().size(), 3);
    // Removal has to travel too: the first store set this key itself and must drop it at its next
    // synchronize().
    there.removeObjectForKey(QStringLiteral("acb/old"));
    ASSERT_TRUE(here.synchronize());
    EXPECT_FALSE(here.dictionaryRepresentation().contains(QStringLiteral("acb/old")));
    EXPECT_EQ(here.longLongForKey(QStringLiteral("missing")), 0);
}

TEST(CloudKeyValueStore, ADamagedFileReadsAsNothingAndIsReplacedWhole) {
    QTemporaryDir dir;
    const QString file = dir.filePath(CloudKeyValueStore::kFileName);
    // A cut-off object, valid JSON whose root is an array, and no bytes at all: each fails to
    // load, yet the next set must still leave a readable file.
    for (const QByteArray& bad : {QByteArray("{\"half\": "), QByteArray("[1,2]"), QByteArray()}) {
        touch(file, bad);
        CloudKeyValueStore store(file);
        EXPECT_FALSE(store.synchronize());
        EXPECT_TRUE(store.dictionaryRepresentation().isEmpty());
        store.setLongLong(1, QStringLiteral("k"));
        CloudKeyValueStore again(file);
        ASSERT_TRUE(again.synchronize());
        EXPECT_EQ(again.longLongForKey(QStringLiteral("k")), 1);
    }
}

TEST(CloudContainer, EntriesAreTheFolderFilesWithTheSuffix) {
    QTemporaryDir dir;
    CloudContainer container;
    container.setFolder(dir.path());
    touch(dir.filePath(QStringLiteral("b.vlcfgdata")));
    // The suffix matches in either case, and a is listed before b though created after it. The
    // .tmp file is left out because the suffix is not at its end, d.vlcfgdata because it is a
    // directory.
    touch(dir.filePath(QStringLiteral("a.VLCFGDATA")));
    touch(dir.filePath(QStringLiteral("c.vlcfgdata.tmp")));
    QDir(dir.path()).mkdir(QStringLiteral("d.vlcfgdata"));
    EXPECT_EQ(container.entries(QStringLiteral(".vlcfgdata")),
              (QStringList{QStringLiteral("a.VLCFGDATA"), QStringLiteral("b.vlcfgdata")}));
    container.setFolder(dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(container.entries().isEmpty());
    EXPECT_FALSE(container.isAvailable());
}

TEST(CloudContainer, ChangesAreBatchedIntoOneUpdate) {
    QTemporaryDir dir;
    CloudContainer container;
    container.setFolder(dir.path());
    container.setBatchingInterval(200);
    container.start();
    int updates = 0;
    QObject::connect(&container, &CloudContainer::metadataDidUpdate, [&] { ++updates; });
    // All five files are made before the main loop runs again.
    for (int i = 0; i < 5; ++i)
        touch(dir.filePath(QStringLiteral("acb_%1.vlcfgdata").arg(i)));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return updates >= 1; }));
    // A burst inside one batching interval gives one update; nothing further is pending.
    EXPECT_EQ(updates, 1);
    container.stop();
}

TEST(CloudContainer, TheFolderAppearingAndDisappearingIsReported) {
    QTemporaryDir dir;
    // Neither level exists yet, and the removal below takes the parent away as well, so the
    // container has to notice changes above its own folder.
    const QString folder = dir.filePath(QStringLiteral("Sync/Config Export"));
    CloudContainer container;
    container.setFolder(folder);
    container.setBatchingInterval(50);
    container.start();
    EXPECT_FALSE(container.isAvailable());
    QList<bool> availability;
    QObject::connect(&container, &CloudContainer::availabilityChanged, [&](bool on) { availability.append(on); });

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return availability.size() >= 1; }));
    EXPECT_TRUE(availability.last());

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("Sync"))).removeRecursively());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return availability.size() >= 2; }));
    EXPECT_FALSE(availability.last());
    container.stop();
}

} // namespace
