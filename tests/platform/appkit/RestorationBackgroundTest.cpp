// The state saved soon after each change is written on a thread of its own: what the caller gathered is what the
// file ends up holding, in the order saved, the quit's own save comes last, and a failed write is told and tried
// again.
#include "platform/appkit/RestorationState.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {

struct QueueLikeState : appkit::RestorableState {
    QVariantList queue;
    qint64 index = 0;
    QStringList restorableStateKeyPaths() const override { return {}; }
    QVariant restorableValue(const QString&) const override { return {}; }
    void restoreValue(const QString&, const QVariant&) override {}
    void encodeRestorableState(QVariantMap& coder) const override {
        coder.insert(QStringLiteral("index"), index);
        coder.insert(QStringLiteral("queue"), queue);
    }
};

QVariantMap backgroundFileState(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return platform::plist::read(in.readAll()).value_or(QVariant()).toMap();
}

qint64 backgroundSavedIndex(const QString& path) {
    return backgroundFileState(path)
        .value(QStringLiteral("application"))
        .toMap()
        .value(QStringLiteral("__state"))
        .toMap()
        .value(QStringLiteral("index"), -1)
        .toLongLong();
}

} // namespace

TEST(RestorationBackgroundTest, WritesInTheOrderSavedAndTheLastSaveWins) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/SavedState.plist"));
    QueueLikeState state;
    for (int i = 0; i < 2000; ++i)
        state.queue.append(QVariantMap{{QStringLiteral("persistentID"), qint64(1000 + i)}});
    appkit::RestorationStore store(path);
    store.registerObject(QStringLiteral("application"), &state);

    std::mutex lock;
    std::vector<bool> outcomes;
    const auto told = [&](bool ok) {
        std::lock_guard guard(lock);
        outcomes.push_back(ok);
    };
    EXPECT_EQ(store.saveIfChangedInBackground(told), appkit::RestorationStore::SaveResult::Written);
    EXPECT_EQ(store.saveIfChangedInBackground(told), appkit::RestorationStore::SaveResult::Unchanged)
        << "nothing changed: nothing is written";
    for (qint64 i = 1; i <= 20; ++i) {
        state.index = i;
        EXPECT_EQ(store.saveIfChangedInBackground(told), appkit::RestorationStore::SaveResult::Written);
    }
    store.waitForBackgroundWrites();
    EXPECT_EQ(backgroundSavedIndex(path), 20) << "the file holds the last state saved";
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(outcomes, std::vector<bool>(21, true));
    }
    const QVariantList written = backgroundFileState(path)
                                     .value(QStringLiteral("application"))
                                     .toMap()
                                     .value(QStringLiteral("__state"))
                                     .toMap()
                                     .value(QStringLiteral("queue"))
                                     .toList();
    ASSERT_EQ(written.size(), 2000);
    EXPECT_EQ(written.last().toMap().value(QStringLiteral("persistentID")).toLongLong(), 2999);

    // Saves queued behind one another, then the quit's own: its state is what stays.
    for (qint64 i = 21; i <= 40; ++i) {
        state.index = i;
        store.saveIfChangedInBackground();
    }
    state.index = 99;
    ASSERT_TRUE(store.save());
    store.waitForBackgroundWrites();
    EXPECT_EQ(backgroundSavedIndex(path), 99);
    store.unregisterObject(QStringLiteral("application"), false);
}

TEST(RestorationBackgroundTest, AFailedWriteIsToldAndTriedAgain) {
    QTemporaryDir dir;
    // A file where the state's folder should be: nothing can be written under it.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QueueLikeState state;
    appkit::RestorationStore store(blocked + QStringLiteral("/SavedState.plist"));
    store.registerObject(QStringLiteral("application"), &state);
    std::atomic<int> failures{0};
    const auto told = [&](bool ok) {
        if (!ok)
            ++failures;
    };
    EXPECT_EQ(store.saveIfChangedInBackground(told), appkit::RestorationStore::SaveResult::Written);
    store.waitForBackgroundWrites();
    EXPECT_EQ(failures.load(), 1);
    // Unchanged, yet the last write failed: it is tried again and the failure is told.
    EXPECT_EQ(store.saveIfChangedInBackground(told), appkit::RestorationStore::SaveResult::Failed);
    store.waitForBackgroundWrites();
    EXPECT_EQ(failures.load(), 2);
    // Once the folder can be made, the same unchanged state is written.
    ASSERT_TRUE(QFile::remove(blocked));
    store.saveIfChangedInBackground(told);
    store.waitForBackgroundWrites();
    EXPECT_EQ(failures.load(), 2);
    EXPECT_EQ(backgroundSavedIndex(blocked + QStringLiteral("/SavedState.plist")), 0);
    store.unregisterObject(QStringLiteral("application"), false);
}
