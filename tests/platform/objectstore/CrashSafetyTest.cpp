/*
 * Runs a separate writer process against a store in a temporary directory, kills it during a save,
 * then reopens the same file and counts what survived. The writer's "committed N" lines on
 * standard output are the only record of its progress, and they set the bounds for the generations
 * found afterwards. The order matters: kill, wait for exit, drain the output, and only then open
 * the store.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/helper/CrashModel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace platform;

// The writer is killed while a large save is in its transaction (its rollback journal exists); the store
// must reopen with whole generations only, up to the last one the writer saw committed.
TEST(ObjectStoreCrash, AKilledSaveLeavesTheLastCommittedState) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Crash.sqlite"));
    const int batch = 20000;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start(QStringLiteral(CRASH_WRITER), {path, QString::number(batch)});
    ASSERT_TRUE(writer.waitForStarted());

    qint64 lastReported = 0;
    bool killedMidSave = false;
    QByteArray out;
    QElapsedTimer guard; // only bounds a broken run; nothing is asserted on time
    guard.start();
    while (guard.elapsed() < 120000 && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(1);
        out += writer.readAllStandardOutput();
        // The whole buffer is split again on each pass, so a line cut between two reads is
        // completed later. A cut number such as 1 from 12 does no harm, since the maximum only
        // grows.
        const QList<QByteArray> lines = out.split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("committed "))
                lastReported = std::max(lastReported, line.mid(10).toLongLong());
        // Waiting for two commits means the small first generation and one full batch must both
        // survive.
        if (lastReported >= 2 && QFileInfo::exists(path + QStringLiteral("-journal"))) {
            ::kill(pid_t(writer.processId()), SIGKILL);
            killedMidSave = true;
            break;
        }
    }
    ASSERT_TRUE(killedMidSave) << "the writer never got into a save: " << writer.readAllStandardError().toStdString();
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // Commits reported just before the kill may still be unread; missing them would make the upper
    // bound below too low.
    out += writer.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("committed "))
            lastReported = std::max(lastReported, line.mid(10).toLongLong());

    auto coordinator = std::make_shared<PersistentStoreCoordinator>(crashModel());
    StoreError error;
    ASSERT_NE(coordinator->addPersistentStore(path, {}, &error), nullptr) << error.description().toStdString();
    auto context = ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    qint64 newest = 0;
    for (qint64 generation = 1;; ++generation) {
        FetchRequest request(QStringLiteral("Item"));
        request.setPredicate(Predicate::fromFormat(QStringLiteral("generation == %@"), {generation}));
        const qint64 count = context->countForFetchRequest(request).value_or(-1);
        if (count == 0)
            break;
        EXPECT_EQ(count, generation == 1 ? 10 : batch) << "generation " << generation << " is whole";
        newest = generation;
    }
    EXPECT_GE(newest, lastReported);
    // A save can commit before its line is printed: with 3 reported, newest may be 3 or 4.
    EXPECT_LE(newest, lastReported + 1) << "only the save in flight may be missing or complete";
    // The total also catches rows outside the counted generations; for newest 3 it is 10 + 2 *
    // 20000 = 40010.
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Item"))).value_or(-1),
              10 + (newest - 1) * batch);
    // And the reopened store takes new saves.
    auto item = context->insertNewObject(QStringLiteral("Item"));
    item->setValueForKey(newest + 1, QStringLiteral("generation"));
    EXPECT_TRUE(context->save(&error)) << error.description().toStdString();
}
