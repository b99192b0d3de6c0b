/*
 * Runs the shared Core Data manager and the free functions around it, which save a context, fetch
 * by entity name and perform blocks on a record's context, against a real store. The manager is
 * one per process, so the fixture drops any earlier one before making its own and drops its own
 * afterwards. Source hands the manager its coordinator and counts the requests, while an observer
 * on the default notification center collects the save errors posted. Most work happens on the
 * main-queue context from the main thread, so tests that queue a block must run the main loop
 * before they look at the result.
 */
#include "utilities/CVNCoreDataManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNProcessTermination.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/objectstore/StoreFixture.h"
#include "support/TestSupport.h"

#include <thread>

using namespace platform;

namespace {

// Counts the requests so that a test can tell a cached context from one made anew. The coordinator
// may be null, which stands for a store that is not ready yet.
struct Source : CVNCoreDataManagerDataSource {
    PersistentStoreCoordinatorPtr coordinator;
    int asked = 0;
    PersistentStoreCoordinatorPtr coreDataManagerPersistentStoreCoordinator() override {
        ++asked;
        return coordinator;
    }
};

// The store fixture with the shared manager made over it.
struct CoreDataManager : StoreFixture {
    std::shared_ptr<Source> source = std::make_shared<Source>();
    // Filled by the observer made in SetUp, which is registered without a particular sender and so
    // also hears of contexts a test makes itself.
    std::vector<Notification> saveErrors;
    NotificationCenter::TokenPtr token;

    // The order matters: the base fixture provides the coordinator, and the reset must come before
    // the creation because a creation is ignored while a shared manager exists. The 2 is the
    // concurrency type that yields a main-queue context.
    void SetUp() override {
        StoreFixture::SetUp();
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
        source->coordinator = coordinator;
        CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(source, 2);
        token = NotificationCenter::defaultCenter().addObserver(
            CVNCoreDataManagerContextSaveError, nullptr, [this](const Notification& n) { saveErrors.push_back(n); });
    }
    void TearDown() override {
        // The observer's callback writes into this fixture, so its token goes before anything else
        // is taken down.
        token.reset();
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    }
};

} // namespace

TEST_F(CoreDataManager, SharedCreationHappensOnceAndRefusesConfinement) {
    // SetUp has already made a manager. Without this reset the call with type 0 would be ignored
    // for that reason and the refusal would not show.
    CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    vtest::LogCapture log;
    CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(source, 0);
    EXPECT_EQ(CVNCoreDataManager::sharedCoreDataManager(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Confinement conccurency type not supported!")));
    CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(source, 2);
    auto first = CVNCoreDataManager::sharedCoreDataManager();
    ASSERT_NE(first, nullptr);
    // Both arguments differ from the first creation on purpose: the manager, its type 2 and its
    // data source must all survive a later call, even one with a null source.
    CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(nullptr, 1);
    EXPECT_EQ(CVNCoreDataManager::sharedCoreDataManager(), first);
    EXPECT_EQ(first->concurrencyType(), 2u);
    EXPECT_EQ(first->dataSource(), source);
}

TEST_F(CoreDataManager, TheContextIsMadeOnceACoordinatorIsThere) {
    auto manager = CVNCoreDataManager::sharedCoreDataManager();
    source->coordinator.reset();
    vtest::LogCapture log;
    // Asked twice to show that a failure is not remembered: each call logs its own line and goes
    // back to the source, so a coordinator that turns up later is still picked up.
    EXPECT_EQ(manager->managedObjectContext(), nullptr);
    EXPECT_EQ(manager->managedObjectContext(), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("$ No store coordinator!")), 2);
    source->coordinator = coordinator;
    auto moc = manager->managedObjectContext();
    ASSERT_NE(moc, nullptr);
    EXPECT_EQ(moc->concurrencyType(), ConcurrencyType::MainQueue);
    EXPECT_EQ(moc->mergePolicy(), MergePolicy::MergeByPropertyObjectTrump);
    EXPECT_EQ(moc->persistentStoreCoordinator(), coordinator);
    EXPECT_EQ(manager->managedObjectContext(), moc);
    // Two requests that found no coordinator and one that made the context give 3. The later call
    // for the same context did not reach the source, or this would be 4.
    EXPECT_EQ(source->asked, 3);
}

TEST_F(CoreDataManager, AFailedSaveLogsEachDetailedErrorThenTheMessageAndPostsOnce) {
    auto moc = CVNCoreDataManager::sharedCoreDataManager()->managedObjectContext();
    for (int i = 0; i < 3; ++i)
        moc->insertNewObject(QStringLiteral("Mark")); // each lacks its required time
    vtest::LogCapture log;
    CVNCoreDataManager::sharedCoreDataManager()->saveContextSync();

    // Other code may log during the save, so only lines with the failure marker are kept. Three
    // invalid records give three detail lines numbered 0 to 2 and one closing line, four in all.
    QStringList lines;
    for (const QString& l : log.lines())
        if (l.contains(QStringLiteral("saveContextFailed")))
            lines.append(l);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(lines[n].contains(QStringLiteral(" $ saveContextFailed-%1: {").arg(n))) << lines[n].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral(" line ")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral(" $ saveContextFailed:{")));
    ASSERT_EQ(saveErrors.size(), 1u);
    EXPECT_EQ(saveErrors[0].object, ObjectPtr(moc));
    const QString message = saveErrors[0].userInfo.value(kCVNCoreDataManagerErrorMessageKey).toString();
    // Each record's text ends in a closing brace and a newline, so splitting there leaves one part
    // per error. The empty piece after the last separator is skipped, otherwise the count would be
    // 4.
    const QStringList parts = message.split(QStringLiteral("}\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(parts.size(), 3);
    EXPECT_TRUE(message.endsWith(QStringLiteral("}\n")));
    EXPECT_EQ(message.count(QStringLiteral("ValidationKeyErrorKey = time;")), 3);
    const auto error = saveErrors[0].userInfo.value(kCVNCoreDataManagerErrorKey).value<StoreError>();
    // Several validation failures arrive wrapped in one error with the multiple-errors code. A
    // single failure would have no need of the wrapper, which is why the test inserts three
    // records.
    EXPECT_EQ(error.code(), StoreValidationMultipleErrorsError);
    EXPECT_TRUE(moc->hasChanges()) << "the unsaved changes stay";
    // Saving holds off process termination under this reason. The count must return to 0 on the
    // failing path too, since a count left behind would keep termination disabled.
    EXPECT_EQ(CVNProcessTermination::disabledCount(QStringLiteral("Saving Core Data Context")), 0);
}

TEST(CVNCoreDataManagerErrors, IdentifiersAreJoinedNotFormatted) {
    const QVariantList details{
        QVariant::fromValue(StoreError::make(StoreValidationMissingMandatoryPropertyError, QStringLiteral("a"))),
        QVariant::fromValue(StoreError::make(StoreValidationMissingMandatoryPropertyError, QStringLiteral("b")))};
    // The two errors sit in the user info under the detailed-errors key, the same shape a failed
    // save with several invalid records has.
    const StoreError error =
        StoreError::make(StoreValidationMultipleErrorsError, {}, {{StoreDetailedErrorsKey, details}});
    vtest::LogCapture log;
    // The identifier contains placeholders of QString::arg. If it were used as a format, the index
    // or the error text would land in "%1"; joined as plain text it appears unchanged, followed by
    // "-0" and "-1". Only the log is checked here, not the returned string.
    CVNCoreDataManager::errorStringFromCoreDataError(error, QStringLiteral("import %1 of %2"));
    EXPECT_EQ(log.count(QStringLiteral(" $ import %1 of %2-0: {")), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" $ import %1 of %2-1: {")), 1);
}

TEST_F(CoreDataManager, SavesWithoutChangesOrWithoutAStoreWriteNothing) {
    auto moc = CVNCoreDataManager::sharedCoreDataManager()->managedObjectContext();
    vtest::LogCapture log;
    // The count runs on across the whole process, so it is compared with its value before the save
    // and not with a fixed number.
    const quint64 calls = CVNProcessTermination::disableCallCount();
    cvnSaveContext(moc);
    EXPECT_EQ(CVNProcessTermination::disableCallCount(), calls + 1) << "termination is still guarded";
    EXPECT_FALSE(CVNProcessTermination::isTerminationDisabled());
    EXPECT_TRUE(log.lines().isEmpty());

    // Both contexts have unsaved changes and nowhere to put them. The two causes are told apart by
    // the logged line: no coordinator at all, or a coordinator without stores.
    const struct {
        bool withCoordinator;
        const char* line;
    } cases[] = {{false, "$ The persistent store coordinator is nil."},
                 {true, "$ The persistent store coordinator does not have any stores."}};
    for (const auto& c : cases) {
        auto bare = std::make_shared<PersistentStoreCoordinator>(model);
        auto scratch = ManagedObjectContext::create();
        scratch->setPersistentStoreCoordinator(bare);
        scratch->insertNewObject(QStringLiteral("Song"));
        // The record is inserted while the coordinator is attached, and only then is the
        // coordinator taken away. That leaves a context with pending changes and no coordinator.
        if (!c.withCoordinator)
            scratch->setPersistentStoreCoordinator(nullptr);
        cvnSaveContext(scratch);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.line))) << c.line;
        EXPECT_TRUE(scratch->hasChanges());
    }
    // A save that cannot begin is only logged. The notification is kept for saves that were tried
    // and failed.
    EXPECT_TRUE(saveErrors.empty());
}

TEST_F(CoreDataManager, PerformOnARecordIsSkippedOnceItIsDeletedOrHasNoContext) {
    auto moc = CVNCoreDataManager::sharedCoreDataManager()->managedObjectContext();
    auto song = moc->insertNewObject(QStringLiteral("Song"));
    auto other = moc->insertNewObject(QStringLiteral("Song"));
    ASSERT_TRUE(moc->save());
    // Every block adds a different amount, so the total names the blocks that ran: 10 means only
    // the one for the living record, while a stray one would show up as an extra 1, 100 or 1000.
    int ran = 0;
    cvnPerformBlock(song, [&] { ++ran; });
    moc->deleteObject(song); // deleted before its turn
    cvnPerformBlock(other, [&] { ran += 10; });
    vtest::runMainLoopUntil([&] { return ran >= 10; });
    // The wait above ends as soon as the second block has run. Running the loop a little longer
    // gives a wrongly kept block for the deleted record time to show itself.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, 10);

    cvnPerformBlockAndWait(song, [&] { ran += 100; });
    EXPECT_EQ(ran, 10) << "a deleted record runs nothing";
    // Until this save the record is deleted but still attached to its context. Saving detaches it,
    // which gives the second reason to skip a block: there is no context left to run it on.
    ASSERT_TRUE(moc->save());
    ASSERT_EQ(song->managedObjectContext(), nullptr);
    cvnPerformBlock(song, [&] { ran += 1000; });
    cvnPerformBlock(nullptr, [&] { ran += 1000; });
    cvnPerformBlockAndWait(other, [&] { ran += 1; });
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    // 10 from before plus 1 from the waiting call on the record that still exists.
    EXPECT_EQ(ran, 11);
}

TEST_F(CoreDataManager, FetchesTakeAPredicateTextWithArgumentsOrNone) {
    auto moc = CVNCoreDataManager::sharedCoreDataManager()->managedObjectContext();
    for (const char* t : {"a", "b", "c"})
        moc->insertNewObject(QStringLiteral("Song"))->setValueForKey(QString::fromLatin1(t), QStringLiteral("title"));
    cvnSaveContextAsync(moc);
    // The asynchronous save is finished by the main loop, so the test has to run it. The assertion
    // after it covers a wait that ended without the save.
    vtest::runMainLoopUntil([&] { return !moc->hasChanges(); });
    ASSERT_FALSE(moc->hasChanges());
    EXPECT_EQ(fetchObjectsForEntityName(moc, QStringLiteral("Song"))->size(), 3);
    // The placeholder takes one argument that is itself a list. Of the titles a, b and c, the list
    // of a and c matches two.
    auto some = fetchObjectsForEntityName(moc, QStringLiteral("Song"), QStringLiteral("title IN %@"),
                                          {QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("c")})});
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(some->size(), 2);
    // An unknown entity and a predicate that cannot be parsed give no value at all, which callers
    // can tell from a fetch that matched nothing.
    EXPECT_FALSE(fetchObjectsForEntityName(moc, QStringLiteral("Nothing")).has_value());
    EXPECT_FALSE(fetchObjectsForEntityName(moc, QStringLiteral("Song"), QStringLiteral("title ==")).has_value());
}

TEST(CVNPerformConcurrency, PlainObjectsRunInPlaceOrOnTheMainQueueAndRecordsOnTheirContext) {
    auto plain = std::make_shared<Object>();
    std::thread::id ranOn;
    std::atomic<bool> queued{false};
    std::thread background([&] {
        // A plain object has no context, so the waiting form runs the block at once on the calling
        // thread. The form that does not wait sends it to the main queue instead.
        cvnPerformBlockAndWait(plain, [&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        cvnPerformBlock(plain, [&] {
            EXPECT_TRUE(isMainThread());
            queued = true;
        });
    });
    // Joining before the main loop runs is fine here, because nothing on this thread waits for the
    // main thread. The queued block is still pending afterwards and is run by the wait below.
    background.join();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return queued.load(); }));

    QTemporaryDir dir;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeLibraryModel());
    ASSERT_NE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("c.sqlite")), {}), nullptr);
    auto moc = ManagedObjectContext::create();
    moc->setPersistentStoreCoordinator(coordinator);
    auto song = moc->insertNewObject(QStringLiteral("Song"));
    std::atomic<bool> done{false};
    bool onMain = false;
    std::thread worker([&] {
        // A record's block goes to the queue of its context, here the main one, so the worker
        // stays blocked until the main thread has run it.
        cvnPerformBlockAndWait(song, [&] {
            onMain = isMainThread();
            song->setValueForKey(QStringLiteral("from a worker"), QStringLiteral("title"));
        });
        cvnSaveContextSync(song);
        done = true;
    });
    // Here the loop must run before the join. The worker waits for the main thread twice, for the
    // block and for the save, so joining first would leave both threads waiting for each other.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(moc->hasChanges());
}
