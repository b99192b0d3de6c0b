/*
 * Drives key-value observations on small test objects and checks what reaches the callback, on
 * which thread, and what ends an observation. A typical test builds an observed object, an owner
 * acting as the observer and a collector whose block receives the reports; changes made through
 * the setters then show up as recorded calls. Queued deliveries and queued removals take effect
 * only while the test runs the main loop, so a check before a loop run and the same check after it
 * test different things. Later groups repeat this with records that belong to a context, and with
 * a registry that holds several observations and must survive being used from its own callbacks.
 */
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNKeyValueObserver.h"
#include "utilities/CVNObserving.h"

#include "support/TestObjects.h"
#include "support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using vtest::FakeRecord;
using vtest::Person;

namespace {
const QString kName = QStringLiteral("name");
const QString kAge = QStringLiteral("age");

// The name is set before anybody observes the object, so this first value can only reach a
// callback through an initial report.
std::shared_ptr<Person> person(const QString& name) {
    auto p = std::make_shared<Person>();
    p->setName(name);
    return p;
}

// Collects callbacks with the thread they ran on.
struct Calls {
    // One recorded delivery. The thread is noted at delivery time, because a test reading the
    // record afterwards could no longer tell where the block ran.
    struct Call {
        QString keyPath;
        KeyValueChange change;
        bool onMain;
    };
    // Guards calls, because the block can run on another thread than the one that reads the
    // record.
    std::mutex mutex;
    std::vector<Call> calls;
    // The block captures this, so the collector must stay alive and in place as long as an
    // observation can still deliver. Both object arguments are ignored; the tests look only at the
    // key path, the change and the thread.
    CVNKeyValueObserver::Block block() {
        return [this](const ObjectPtr&, const QString& keyPath, const ObjectPtr&, const KeyValueChange& change) {
            std::lock_guard lock(mutex);
            calls.push_back({keyPath, change, isMainThread()});
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // Returns a copy made under the lock, since a reference into the vector could be invalidated
    // by the next push_back. An index past the end throws instead of reading stray memory.
    Call at(size_t i) {
        std::lock_guard lock(mutex);
        return calls.at(i);
    }
};

// Runs f on a fresh thread and returns after it has ended, so its effects are visible to the
// caller. From the main thread it does not suit a change whose delivery waits for the main thread:
// the caller sits in join and could not run the loop.
void onThread(const std::function<void()>& f) { std::thread(f).join(); }
} // namespace

// Each refused call spoils one argument of an otherwise valid call, so a result that is not null
// points at the argument whose check is missing.
TEST(CVNKeyValueObserver, CreationNeedsObjectObserverBlockAndKeyPaths) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    EXPECT_EQ(CVNKeyValueObserver::kvoWithObject(nullptr, owner, kName, 0, calls.block()), nullptr);
    EXPECT_EQ(CVNKeyValueObserver::kvoWithObject(p, nullptr, kName, 0, calls.block()), nullptr);
    EXPECT_EQ(CVNKeyValueObserver::kvoWithObject(p, owner, kName, 0, nullptr), nullptr);
    EXPECT_EQ(CVNKeyValueObserver::kvoWithObject(p, owner, QString(), 0, calls.block()), nullptr);
    // An empty list counts as no key path at all, tried here through the variant that would also
    // register.
    EXPECT_EQ(CVNKeyValueObserver::addKvoWithObject(p, owner, QStringList{}, 0, calls.block()), nullptr);
    auto kvo = CVNKeyValueObserver::kvoWithObject(p, owner, QStringList{kName, kName, kAge}, 0, calls.block());
    ASSERT_NE(kvo, nullptr);
    EXPECT_EQ(kvo->keyPaths().size(), 2); // duplicates collapse
    // kvoWithObject only creates. Until addObservation is called, neither the observation nor the
    // object knows of a registration, unlike with addKvoWithObject.
    EXPECT_FALSE(kvo->addedObserver());
    EXPECT_FALSE(p->hasObservers());
}

TEST(CVNKeyValueObserver, InitialReportThenOnePerChangeUntilRemoved) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    // With these options the registration itself reports the current value, before the call
    // returns. That is why one call with "p" is recorded although nothing has changed yet.
    auto kvo = CVNKeyValueObserver::addKvoWithObject(p, owner, kName, 5, calls.block());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.at(0).change.newValue.toString(), QStringLiteral("p"));
    p->setName(QStringLiteral("q"));
    p->setName(QStringLiteral("r"));
    // One initial report plus the changes to "q" and "r" make 3, so index 2 is the latest change.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.at(2).change.newValue.toString(), QStringLiteral("r"));
    kvo->removeObservation();
    EXPECT_FALSE(kvo->addedObserver());
    p->setName(QStringLiteral("s"));
    EXPECT_EQ(calls.size(), 3u);
    // Registered again after a completed stop.
    kvo->addObservation();
    // The options still apply when registering again, so the current value is reported once more
    // and 3 becomes 4. The change to "s" made in between was not counted.
    EXPECT_EQ(calls.size(), 4u);
}

// Changes the name from a background thread once per delivery method, and checks where the block
// runs and whether it has run by the time that thread has ended.
TEST(CVNKeyValueObserver, DeliveryMethodsAcrossThreads) {
    struct Case {
        int32_t method;
        bool expectOnMain;
        // True when the report must have arrived as soon as the changing thread is joined, false
        // when it still waits on a queue at that point.
        bool deliveredBeforeLoopRuns;
    };
    for (const Case c : {Case{CVNKeyValueObserverBlockMethodCurrentThread, false, true},
                         Case{CVNKeyValueObserverBlockMethodMainAsync, true, false},
                         Case{CVNKeyValueObserverBlockMethodMainSync, true, true},
                         Case{CVNKeyValueObserverBlockMethodQueueAsync, true, false}}) {
        SCOPED_TRACE(c.method);
        auto p = person(QStringLiteral("p"));
        auto owner = std::make_shared<Object>();
        Calls calls;
        // The null argument is the queue. Without one, the queue method falls back to the main
        // queue, which is why that case expects the main thread as well.
        auto kvo = CVNKeyValueObserver::addKvoWithObject(p, owner, kName, KeyValueObservingOptionNew, c.method,
                                                         nullptr, calls.block());
        // Atomic, because the main thread polls it while the background thread writes it. It is
        // set after setName returns, so for the synchronous method it also tells that the callback
        // has finished.
        std::atomic<bool> changed{false};
        std::thread background([&] {
            p->setName(QStringLiteral("from background"));
            changed = true;
        });
        if (c.method == CVNKeyValueObserverBlockMethodMainSync) {
            // The reporting thread waits for the main thread; let the loop run the callback.
            ASSERT_TRUE(vtest::runMainLoopUntil([&] { return changed.load(); }));
        }
        // Joined only after the loop has served the synchronous case. The other way round, the
        // background thread would wait for the main thread while the main thread waited in join.
        background.join();
        // Taken before the loop runs for the queued methods: 1 call for the current-thread and
        // synchronous methods, 0 for the two asynchronous ones.
        EXPECT_EQ(calls.size(), c.deliveredBeforeLoopRuns ? 1u : 0u);
        // Already true for the two direct methods; for the queued ones this loop run is what
        // carries out the delivery.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return calls.size() == 1; }));
        EXPECT_EQ(calls.at(0).onMain, c.expectOnMain);
        EXPECT_EQ(calls.at(0).change.newValue.toString(), QStringLiteral("from background"));
    }
}

// A delivery waiting on the queue must look again, when its turn comes, whether the observation is
// still active and its observer still exists. Each half of the test ends one of these between the
// change and the loop run.
TEST(CVNKeyValueObserver, QueuedDeliveryIsDroppedOnceStoppedOrGone) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    auto kvo = CVNKeyValueObserver::addKvoWithObject(p, owner, kName, KeyValueObservingOptionNew,
                                                     CVNKeyValueObserverBlockMethodMainAsync, nullptr, calls.block());
    // The thread has ended when this returns, so the delivery is already queued at the moment of
    // the stop.
    onThread([&] { p->setName(QStringLiteral("queued")); });
    kvo->removeObservation(); // before the main queue runs the delivery
    // There is no condition to wait for when nothing should happen, so the loop gets 30 ms in
    // which a delivery kept by mistake would show up.
    vtest::runMainLoopFor(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.size(), 0u);

    // Method 3 without a queue: the main queue, asynchronously even from the main thread.
    auto kvo3 = CVNKeyValueObserver::addKvoWithObject(p, owner, kName, KeyValueObservingOptionNew,
                                                      CVNKeyValueObserverBlockMethodQueueAsync, nullptr, calls.block());
    p->setName(QStringLiteral("later"));
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(kvo3->blockQueue(), DispatchQueue::main());
    // This is the test's only strong reference. The drop can work only if neither the observation
    // nor the waiting delivery keeps the observer alive.
    owner.reset(); // the observer goes before the delivery runs
    vtest::runMainLoopFor(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.size(), 0u);
}

TEST(CVNKeyValueObserver, ObserverGoneLogsTheCancellationOnce) {
    auto p = person(QStringLiteral("p"));
    Calls calls;
    auto owner = std::make_shared<Object>();
    auto kvo = CVNKeyValueObserver::addKvoWithObject(p, owner, kName, 0, calls.block());
    owner.reset();
    // Capturing starts after the observer has gone, so the counted line must come from the change
    // that follows and not from the release itself.
    vtest::LogCapture log;
    p->setName(QStringLiteral("x"));
    EXPECT_EQ(calls.size(), 0u);
    // The match stops at "0x", because the address after it differs from run to run.
    EXPECT_EQ(log.count(QStringLiteral(").name cancelled: block: 0x")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("(Person).name cancelled")));
    EXPECT_TRUE(log.contains(QStringLiteral("disabled: NO")));
}

// Leaving the inner scope drops the last reference the test holds, and that alone must unregister
// both key paths. An entry left behind would leave the object with observers and could report to
// an observation that is gone.
TEST(CVNKeyValueObserver, ReleasingARegisteredObservationUnregistersIt) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    {
        auto kvo = CVNKeyValueObserver::addKvoWithObject(p, owner, QStringList{kName, kAge}, 0, calls.block());
        EXPECT_TRUE(p->hasObservers());
    }
    EXPECT_FALSE(p->hasObservers());
}

TEST(CVNKeyValueObserver, DescriptionNamesTheKeyPaths) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    auto one = CVNKeyValueObserver::kvoWithObject(p, owner, kName, 0, calls.block());
    EXPECT_TRUE(one->description().endsWith(QStringLiteral("keyPaths: name")));
    EXPECT_TRUE(one->description().contains(QStringLiteral(": object: 0x")));
}

// ----- records

TEST(CVNKeyValueObserverRecords, RecordsRegisterInsideTheirContext) {
    auto owner = std::make_shared<Object>();
    Calls calls;

    auto deleted = std::make_shared<FakeRecord>();
    // The flag holds back only the initial report. Registration still takes place, so the change
    // below is delivered and the count goes from 0 to 1.
    deleted->deleted = true;
    auto kvo = CVNKeyValueObserver::addKvoWithObject(deleted, owner, kName, 5, calls.block());
    EXPECT_EQ(calls.size(), 0u) << "a deleted record gets no initial report";
    deleted->setName(QStringLiteral("still reported"));
    EXPECT_EQ(calls.size(), 1u);

    auto orphan = std::make_shared<FakeRecord>();
    orphan->dropContext();
    // calls is shared with the first half, so an unchanged count of 1 means that this registration
    // reported nothing.
    auto kvo2 = CVNKeyValueObserver::addKvoWithObject(orphan, owner, kName, 5, calls.block());
    EXPECT_EQ(calls.size(), 1u) << "a record without a context registers without the initial report";
}

TEST(CVNKeyValueObserverRecords, DottedPathThroughARecordIsRemovedThroughItsContext) {
    auto controller = person(QStringLiteral("controller"));
    auto record = std::make_shared<FakeRecord>();
    record->setName(QStringLiteral("song"));
    controller->setFriendPerson(record);
    // The lookup yields the record whose context the registration has to go through: the friend
    // met on the way for a dotted path, the object itself when it is a record, and null when no
    // record is involved.
    EXPECT_EQ(cvnKeyPathNSMangedObject(*controller, QStringLiteral("friend.name")), record);
    EXPECT_EQ(cvnKeyPathNSMangedObject(*controller, kName), nullptr);
    EXPECT_EQ(cvnKeyPathNSMangedObject(*record, kName), record);

    auto owner = std::make_shared<Object>();
    Calls calls;
    auto kvo = CVNKeyValueObserver::addKvoWithObject(controller, owner, QStringLiteral("friend.name"), 5,
                                                     calls.block());
    EXPECT_EQ(calls.size(), 1u);
    kvo->removeObservation();
    // Removal is queued on the record's context: still registered, reports dropped, re-adding does nothing.
    EXPECT_TRUE(kvo->addedObserver());
    EXPECT_TRUE(kvo->disabled());
    kvo->addObservation();
    EXPECT_TRUE(kvo->disabled());
    record->setName(QStringLiteral("changed"));
    EXPECT_EQ(calls.size(), 1u);
    // The queued removal runs inside this loop. Waiting for the flag takes just as long as needed,
    // where a fixed pause would have to be guessed.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !kvo->addedObserver(); }));
    // The path leads through both objects, so a complete removal leaves neither of them with an
    // observer.
    EXPECT_FALSE(controller->hasObservers());
    EXPECT_FALSE(record->hasObservers());
}

TEST(CVNKeyValueObserverRecords, AllAttributesOfARecord) {
    auto record = std::make_shared<FakeRecord>();
    auto observer = std::make_shared<vtest::RecordingObserver>();
    cvnAddObserverForAllAttributes(*record, observer, KeyValueObservingOptionNew, nullptr);
    record->setName(QStringLiteral("n"));
    record->setAge(3);
    record->setFirst(QStringLiteral("not an attribute"));
    // Three changes but two reports, since the last key is not among the record's attributes.
    EXPECT_EQ(observer->taken().size(), 2u);
    // The observer was added with a null context and is removed with a different one, so the pair
    // would not match if the context counted.
    cvnRemoveObserverForAllAttributes(*record, observer.get(), &observer); // a record ignores the context
    EXPECT_FALSE(record->hasObservers());
}

// ----- the registry

TEST(CVNKVOManager, RemoveKeyPathsSplitsAnObservationAndReportsTheRestAfresh) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    auto manager = CVNKVOManager::kvoManager();
    Calls calls;
    manager->addKvoWithObject(p, owner, QStringList{kName, kAge}, 5, calls.block());
    EXPECT_EQ(calls.size(), 2u); // one initial report per key path
    // Taking one of two key paths away replaces the observation with one for the remainder. The
    // calls run 2 after adding, 3 with the initial report of the replacement, still 3 after the
    // name change and 4 after the age change.
    manager->removeKvoForObject(p.get(), kName);
    ASSERT_EQ(calls.size(), 3u); // the replacement for "age" registers and reports its initial value again
    EXPECT_EQ(calls.at(2).keyPath, kAge);
    EXPECT_EQ(manager->count(), 1u);
    p->setName(QStringLiteral("ignored"));
    p->setAge(9);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.at(3).keyPath, kAge);
    // No key path remains this time, so no replacement is made and the registry ends up empty.
    manager->removeKvoForObject(p.get(), kAge);
    EXPECT_EQ(manager->count(), 0u);
    EXPECT_FALSE(p->hasObservers());
}

TEST(CVNKVOManager, RemovalByObjectAndAllAtOnce) {
    auto a = person(QStringLiteral("a"));
    auto b = person(QStringLiteral("b"));
    auto owner = std::make_shared<Object>();
    Calls calls;
    auto manager = CVNKVOManager::kvoManager();
    manager->removeAllKvos(); // empty: nothing
    manager->addKvoWithObject(a, owner, kName, 0, calls.block());
    manager->addKvoWithObject(a, owner, kAge, 0, calls.block());
    manager->addKvoWithObject(b, owner, kName, 0, calls.block());
    // Both observations of a go and the one of b stays, so 3 entries become 1.
    manager->removeAllKvosForObject(a.get());
    EXPECT_FALSE(a->hasObservers());
    EXPECT_TRUE(b->hasObservers());
    EXPECT_EQ(manager->count(), 1u);
    EXPECT_TRUE(manager->description().startsWith(QStringLiteral("kvoManager 0x")));
    EXPECT_TRUE(manager->description().contains(QStringLiteral("  kvos: ")));

    // An observation whose object has gone is still stopped and dropped.
    auto gone = person(QStringLiteral("gone"));
    auto kvo = CVNKeyValueObserver::kvoWithObject(gone, owner, kName, 0, calls.block());
    manager->addKvo(kvo);
    // From here on the registry cannot find the entry through the object and has to work from the
    // observation it is given.
    gone.reset();
    manager->removeKvo(kvo);
    EXPECT_EQ(manager->count(), 1u);
    // The test still holds kvo, so its state can be read after the registry has let go of it.
    EXPECT_TRUE(kvo->disabled());

    manager.reset(); // a registry that goes away stops all it holds
    EXPECT_FALSE(b->hasObservers());
}

// One thread sets the name 100 times while two others add 100 age observations each, and each name
// report enters the registry again from inside its callback.
TEST(CVNKVOManagerConcurrency, CallbacksMayUseTheirOwnRegistry) {
    auto p = person(QStringLiteral("p"));
    auto owner = std::make_shared<Object>();
    auto manager = CVNKVOManager::kvoManager();
    std::atomic<int> reports{0};
    manager->addKvoWithObject(p, owner, kName, KeyValueObservingOptionNew,
                              [&](const ObjectPtr&, const QString&, const ObjectPtr& object, const KeyValueChange&) {
                                  // The observation added below watches another key path and has
                                  // its own empty block, so this callback cannot set itself off
                                  // again.
                                  ++reports;
                                  // Adding and removing from inside a callback must not deadlock.
                                  manager->addKvoWithObject(object, owner, kAge, 0,
                                                            [](auto&&...) {});
                                  manager->removeKvoForObject(object.get(), kAge);
                              });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (t == 0)
                    p->setName(QString::number(i));
                else
                    manager->addKvoWithObject(p, owner, kAge, 0, [](auto&&...) {});
            }
        });
    for (auto& t : threads)
        t.join();
    // Read right after the joins without a loop run, so each change must have been reported by the
    // time its setName returned.
    EXPECT_EQ(reports.load(), 100);
    // How many age observations are left depends on how the threads interleaved, so only the state
    // after clearing everything is checked.
    manager->removeAllKvos();
    EXPECT_FALSE(p->hasObservers());
}
