/*
 * Checks reading and writing properties by key or dotted path, and the reports observers get when
 * those properties change. Most tests build Person objects, attach a RecordingObserver, make a
 * change and compare what taken() hands over; the tests rely on taken() also emptying the record,
 * so each call covers only the changes since the last one. The later tests cover lifetime, the
 * cost of announcing a change nobody observes, and registration from several threads at once, with
 * small counting observers in place of the recording one.
 */
#include "support/AllocationCounter.h"
#include "support/TestObjects.h"

#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace platform;
using vtest::Person;
using vtest::RecordingObserver;

namespace {
const QString kName = QStringLiteral("name");

// The name is set before a test can attach an observer, so building a person adds nothing to its
// reports.
std::shared_ptr<Person> person(const QString& name) {
    auto p = std::make_shared<Person>();
    p->setName(name);
    return p;
}
} // namespace

TEST(ObjectKeyValueCoding, KeysAndKeyPaths) {
    auto a = person(QStringLiteral("Ann"));
    auto b = person(QStringLiteral("Bob"));
    a->setFriendPerson(b);
    EXPECT_EQ(a->valueForKey(kName).toString(), QStringLiteral("Ann"));
    EXPECT_EQ(a->valueForKeyPath(QStringLiteral("friend.name")).toString(), QStringLiteral("Bob"));
    // Bob has no friend, so the path stops at a null in the middle. That gives an invalid
    // QVariant, the same answer as for an unknown key, and not a crash.
    EXPECT_FALSE(a->valueForKeyPath(QStringLiteral("friend.friend.name")).isValid());
    EXPECT_FALSE(a->valueForKey(QStringLiteral("noSuchKey")).isValid());

    // Writing through a path changes the object at its end: a is asked, but b gets the new name.
    EXPECT_TRUE(a->setValueForKeyPath(QStringLiteral("Bea"), QStringLiteral("friend.name")));
    EXPECT_EQ(b->name(), QStringLiteral("Bea"));
    EXPECT_TRUE(a->setValueForKey(41, QStringLiteral("age")));
    EXPECT_EQ(a->age(), 41);
    EXPECT_FALSE(a->setValueForKey(QStringLiteral("x"), QStringLiteral("fullName"))); // read-only
    EXPECT_FALSE(a->setValueForKey(1, QStringLiteral("noSuchKey")));

    a->insertItem(QVariant::fromValue(ObjectPtr(b)), 0);
    a->insertItem(QVariant::fromValue(ObjectPtr(person(QStringLiteral("Cy")))), 1);
    // A path that goes on past a list is applied to the elements and gives their values in list
    // order. The first name is Bea because b was renamed through the path above.
    EXPECT_EQ(a->valueForKeyPath(QStringLiteral("items.name")).toList(),
              (QVariantList{QStringLiteral("Bea"), QStringLiteral("Cy")}));
    EXPECT_EQ(a->valueForKeyPath(QStringLiteral("items.@count")).toLongLong(), 2);
}

// One row of the options test: the option bits to register with and what the reports must then
// hold. As the rows show, bit 1 asks for the new value, 2 for the old one, 4 for a report at
// registration and 8 for an extra report before the change.
struct OptionsCase {
    uint64_t options;
    bool initial;
    bool prior;
    bool hasNew;
    bool hasOld;
};

class ObjectObservationOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ObjectObservationOptions, ReportsWhatTheOptionsAskFor) {
    const OptionsCase c = GetParam();
    auto p = person(QStringLiteral("old"));
    auto observer = std::make_shared<RecordingObserver>();
    // Only the address matters: it comes back in the reports and is passed again on removal, to
    // name this registration.
    int context = 0;
    p->addObserver(observer, kName, c.options, &context);
    auto reports = observer->taken();
    // With the initial bit the report is made inside addObserver, so it is there before anything
    // has changed.
    ASSERT_EQ(reports.size(), c.initial ? 1u : 0u);
    if (c.initial) {
        EXPECT_EQ(reports[0].change.hasNew(), c.hasNew);
        // Nothing has changed at registration, so there is no old value to give, even with options
        // 15, which ask for one.
        EXPECT_FALSE(reports[0].change.hasOld());
    }

    p->setName(QStringLiteral("new"));
    reports = observer->taken();
    ASSERT_EQ(reports.size(), c.prior ? 2u : 1u);
    if (c.prior) {
        EXPECT_TRUE(reports[0].change.isPrior);
        // The prior report comes before the change, so it can hold the old value if asked for but
        // not the new one.
        EXPECT_FALSE(reports[0].change.hasNew());
        EXPECT_EQ(reports[0].change.hasOld(), c.hasOld);
    }
    // The last report is the one made after the change, whether or not a prior one precedes it.
    const auto& after = reports.back();
    EXPECT_FALSE(after.change.isPrior);
    EXPECT_EQ(after.keyPath, kName);
    EXPECT_EQ(after.object, p.get());
    EXPECT_EQ(after.context, &context);
    EXPECT_EQ(after.change.kind, KeyValueChangeKind::Setting);
    EXPECT_EQ(after.change.hasNew(), c.hasNew);
    EXPECT_EQ(after.change.hasOld(), c.hasOld);
    if (c.hasNew) {
        EXPECT_EQ(after.change.newValue.toString(), QStringLiteral("new"));
    }
    if (c.hasOld) {
        EXPECT_EQ(after.change.oldValue.toString(), QStringLiteral("old"));
    }

    p->removeObserver(observer.get(), kName, &context);
    p->setName(QStringLiteral("again"));
    EXPECT_TRUE(observer->taken().empty());
}

// Covers the four bits alone, 1 with 2, 4 with 1, and all together. Options 15 give one report at
// registration and two for setName: a prior one with the old value, then one with both values.
INSTANTIATE_TEST_SUITE_P(Options, ObjectObservationOptions,
                         ::testing::Values(OptionsCase{0, false, false, false, false},
                                           OptionsCase{1, false, false, true, false},
                                           OptionsCase{2, false, false, false, true},
                                           OptionsCase{3, false, false, true, true},
                                           OptionsCase{4, true, false, false, false},
                                           OptionsCase{5, true, false, true, false},
                                           OptionsCase{8, false, true, false, false},
                                           OptionsCase{15, true, true, true, true}));

TEST(ObjectObservation, NestedWillDidPairsReportInnerThenOuter) {
    auto p = person(QStringLiteral("a"));
    auto observer = std::make_shared<RecordingObserver>();
    p->addObserver(observer, kName, KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);
    // The outer will notes "a" as the old value, then the setter runs its own pair from "a" to
    // "b". Each will needs its own record: with a shared one, the inner did would use it up and
    // the outer did would have no old value left.
    p->willChangeValueForKey(kName);
    p->setName(QStringLiteral("b")); // a full inner pair
    p->didChangeValueForKey(kName);
    const auto reports = observer->taken();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].change.oldValue.toString(), QStringLiteral("a"));
    EXPECT_EQ(reports[0].change.newValue.toString(), QStringLiteral("b"));
    EXPECT_EQ(reports[1].change.oldValue.toString(), QStringLiteral("a"));
    EXPECT_EQ(reports[1].change.newValue.toString(), QStringLiteral("b"));
    // A did without its will reports nothing.
    p->didChangeValueForKey(kName);
    EXPECT_TRUE(observer->taken().empty());
}

TEST(ObjectObservation, DottedKeyPathFollowsTheObjectsAlongThePath) {
    auto a = person(QStringLiteral("Ann"));
    auto b = person(QStringLiteral("Bob"));
    auto c = person(QStringLiteral("Cy"));
    a->setFriendPerson(b);
    auto observer = std::make_shared<RecordingObserver>();
    const QString path = QStringLiteral("friend.name");
    // Registered on a alone, yet the value lives in its friend, so the registration also has to
    // follow b and later whoever replaces it.
    a->addObserver(observer, path, KeyValueObservingOptionNew | KeyValueObservingOptionOld |
                                       KeyValueObservingOptionInitial, nullptr);
    auto reports = observer->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].change.newValue.toString(), QStringLiteral("Bob"));

    b->setName(QStringLiteral("Bea"));
    reports = observer->taken();
    ASSERT_EQ(reports.size(), 1u);
    // The change was made on b, but the observer hears of it in the terms it registered with: the
    // full path and the object a.
    EXPECT_EQ(reports[0].keyPath, path);
    EXPECT_EQ(reports[0].object, a.get());
    EXPECT_EQ(reports[0].change.oldValue.toString(), QStringLiteral("Bob"));
    EXPECT_EQ(reports[0].change.newValue.toString(), QStringLiteral("Bea"));

    // Replacing an object in the middle of the path counts as a change of the value at its end,
    // from Bea to Cy, though neither name was set.
    a->setFriendPerson(c);
    reports = observer->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].change.oldValue.toString(), QStringLiteral("Bea"));
    EXPECT_EQ(reports[0].change.newValue.toString(), QStringLiteral("Cy"));

    b->setName(QStringLiteral("gone")); // no longer on the path
    EXPECT_TRUE(observer->taken().empty());
    // The part of the registration that sat on b must be taken off when c replaces it, or b would
    // go on reporting through a path it has left.
    EXPECT_FALSE(b->hasObservers());
    c->setName(QStringLiteral("Cyd"));
    EXPECT_EQ(observer->taken().size(), 1u);

    // With no friend the path has no end value. The change is still reported, with a null as the
    // new value.
    a->setFriendPerson(nullptr);
    reports = observer->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(isNullValue(reports[0].change.newValue));

    a->removeObserver(observer.get(), path, nullptr);
    EXPECT_FALSE(a->hasObservers());
}

TEST(ObjectObservation, ToManyChangesCarryKindIndexesAndElements) {
    auto p = person(QStringLiteral("p"));
    p->insertItem(QStringLiteral("x"), 0);
    auto observer = std::make_shared<RecordingObserver>();
    p->addObserver(observer, QStringLiteral("items"), KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);
    // The list goes from [x, y] to [z, y] and then to [z]. The element x was there before the
    // observer, so its insertion is not among the three reports.
    p->insertItem(QStringLiteral("y"), 1);
    p->replaceItem(0, QStringLiteral("z"));
    p->removeItem(1);
    const auto reports = observer->taken();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].change.kind, KeyValueChangeKind::Insertion);
    EXPECT_EQ(reports[0].change.indexes, QList<qsizetype>{1});
    // Values of a to-many change are lists of the elements touched, even when there is only one,
    // and not the whole list.
    EXPECT_EQ(reports[0].change.newValue.toList(), QVariantList{QStringLiteral("y")});
    EXPECT_FALSE(reports[0].change.hasOld());
    EXPECT_EQ(reports[1].change.kind, KeyValueChangeKind::Replacement);
    EXPECT_EQ(reports[1].change.oldValue.toList(), QVariantList{QStringLiteral("x")});
    EXPECT_EQ(reports[1].change.newValue.toList(), QVariantList{QStringLiteral("z")});
    EXPECT_EQ(reports[2].change.kind, KeyValueChangeKind::Removal);
    EXPECT_EQ(reports[2].change.oldValue.toList(), QVariantList{QStringLiteral("y")});
    // An insertion has no old elements and a removal no new ones, though the observer asked for
    // both.
    EXPECT_FALSE(reports[2].change.hasNew());
}

TEST(ObjectObservation, DependentAndManualKeys) {
    auto p = person(QStringLiteral("p"));
    p->setFirst(QStringLiteral("Ada"));
    p->setLast(QStringLiteral("Byron"));
    auto observer = std::make_shared<RecordingObserver>();
    p->addObserver(observer, QStringLiteral("fullName"), KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);
    // Nobody sets fullName itself. Changing last has to report it, with the old text taken before
    // the change: "Ada Byron", then "Ada King".
    p->setLast(QStringLiteral("King"));
    auto reports = observer->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].keyPath, QStringLiteral("fullName"));
    EXPECT_EQ(reports[0].change.oldValue.toString(), QStringLiteral("Ada Byron"));
    EXPECT_EQ(reports[0].change.newValue.toString(), QStringLiteral("Ada King"));
    p->removeObserver(observer.get(), QStringLiteral("fullName"), nullptr);
    p->setFirst(QStringLiteral("Augusta"));
    EXPECT_TRUE(observer->taken().empty());
    // Whatever the registration for fullName attached to the keys it depends on must go with it,
    // so nothing may be left on the object.
    EXPECT_FALSE(p->hasObservers());

    p->addObserver(observer, QStringLiteral("score"), KeyValueObservingOptionNew, nullptr);
    p->setScore(1.5);
    p->setScore(1.5); // unchanged: the manual setter stays quiet
    EXPECT_EQ(observer->taken().size(), 1u);
}

TEST(ObjectObservation, ObserverOrObjectGoneEndsReports) {
    auto p = person(QStringLiteral("p"));
    {
        // The test holds the only owning pointer and drops it at the end of the block without
        // removing the observer. The registration therefore must not own the observer, nor call it
        // afterwards.
        auto observer = std::make_shared<RecordingObserver>();
        p->addObserver(observer, kName, KeyValueObservingOptionNew, nullptr);
    }
    p->setName(QStringLiteral("no one listens")); // the observer is gone: nothing to call, no crash

    auto observer = std::make_shared<RecordingObserver>();
    {
        auto q = person(QStringLiteral("q"));
        auto r = person(QStringLiteral("r"));
        q->setFriendPerson(r);
        q->addObserver(observer, QStringLiteral("friend.name"), KeyValueObservingOptionNew, nullptr);
        q.reset(); // the observed object goes first; its relay leaves r
        // Destroying q must also remove what its path registration placed on r, which lives on and
        // is changed next.
        EXPECT_FALSE(r->hasObservers());
        r->setName(QStringLiteral("x"));
    }
    EXPECT_TRUE(observer->taken().empty());
}

// Real-time threads change objects that nobody observes: those announcements must not lock or allocate.
TEST(ObjectObservation, AnUnobservedObjectAnnouncesWithoutLockingOrAllocating) {
    auto p = person(QStringLiteral("p"));
    // The keys are built outside the counted scope, so their own allocations do not show up in the
    // counts.
    const QString score = QStringLiteral("score");
    const QString items = QStringLiteral("items");
    // Counts locks, allocations and frees over three ways to announce a change: a setter, a
    // will/did pair by hand and a to-many pair with empty indexes.
    auto announce = [&] {
        vtest::RealTimeScope scope;
        p->setAge(p->age() + 1);
        p->willChangeValueForKey(score);
        p->didChangeValueForKey(score);
        p->willChange(KeyValueChangeKind::Insertion, {}, items);
        p->didChange(KeyValueChangeKind::Insertion, {}, items);
        return scope.counts();
    };
    auto expectQuiet = [&](const char* when) {
        const vtest::RealTimeCounts counts = announce();
        EXPECT_EQ(counts.mutexLocks, 0u) << when;
        EXPECT_EQ(counts.allocations, 0u) << when;
        EXPECT_EQ(counts.frees, 0u) << when;
    };
    expectQuiet("never observed");

    // Observed, the same changes report as before, and stop costing anything once the observer leaves.
    auto observer = std::make_shared<RecordingObserver>();
    p->addObserver(observer, QStringLiteral("age"), KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);
    const vtest::RealTimeCounts observed = announce();
    // Proves that the counter does see locks; without this the zeros expected elsewhere would mean
    // little.
    EXPECT_GT(observed.mutexLocks, 0u);
    auto reports = observer->taken();
    // Only age is observed, so the score and items pairs in announce() add no reports.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].change.oldValue.toInt() + 1, reports[0].change.newValue.toInt());
    p->removeObserver(observer.get(), QStringLiteral("age"));
    expectQuiet("after removeObserver");

    // An observer that went away without unregistering is dropped at the next change of its key.
    {
        auto gone = std::make_shared<RecordingObserver>();
        p->addObserver(gone, score, KeyValueObservingOptionNew, nullptr);
    }
    // Dropping the dead registration may itself lock and free memory, so this pair runs outside
    // the counted scope. The announcement after it is the one that must cost nothing.
    p->willChangeValueForKey(score);
    p->didChangeValueForKey(score);
    expectQuiet("after a vanished observer was dropped");
    EXPECT_FALSE(p->hasObservers());
}

TEST(ObjectObservationConcurrency, ChangesAndRegistrationsFromManyThreads) {
    auto p = person(QStringLiteral("p"));
    auto friendPerson = person(QStringLiteral("f"));
    p->setFriendPerson(friendPerson);
    // Declared before the observers that keep a reference to it, and atomic because reports arrive
    // on whichever thread makes the change.
    std::atomic<int> seen{0};
    class Counter : public Object {
    public:
        explicit Counter(std::atomic<int>& n) : m_n(n) {}
        void observeValueForKeyPath(const QString&, Object*, const KeyValueChange&, void*) override { ++m_n; }
        std::atomic<int>& m_n;
    };
    auto stable = std::make_shared<Counter>(seen);
    p->addObserver(stable, kName, KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);
    std::vector<std::thread> threads;
    // Thread 0 writes the name, thread 2 the friend's name, and threads 1 and 3 register and
    // remove path observers. Registrations on "friend.name" thus come and go while both objects on
    // that path are changing.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // One writer per property: setters themselves are not synchronised.
                if (t == 0) {
                    p->setName(QString::number(i));
                } else if (t == 2) {
                    friendPerson->setName(QString::number(i));
                } else {
                    auto transient = std::make_shared<Counter>(seen);
                    p->addObserver(transient, QStringLiteral("friend.name"), KeyValueObservingOptionNew, nullptr);
                    p->removeObserver(transient.get(), QStringLiteral("friend.name"), nullptr);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    // Only a lower bound: the stable observer hears the 200 names thread 0 sets, while the
    // transient ones add a number that depends on timing.
    EXPECT_GE(seen.load(), 200);
    p->removeObserver(stable.get(), kName, nullptr);
    EXPECT_FALSE(p->hasObservers());
    // The 400 short registrations also reached the friend through the path, so it is checked as
    // well as p.
    EXPECT_FALSE(friendPerson->hasObservers());
}

// An object's observation state is made by its first registration: threads registering on an object nobody observed
// yet, all at once, each keep theirs, and each one's observer hears every change made after all of them registered.
TEST(ObjectObservationConcurrency, FirstRegistrationsFromManyThreadsAtOnceAreAllKept) {
    constexpr int kThreads = 4;
    // An object has just one first registration, so the race can happen once per object; a fresh
    // one is made each round to give it many chances.
    constexpr int kRounds = 200;
    const QString score = QStringLiteral("score");
    class Counter : public Object {
    public:
        void observeValueForKeyPath(const QString&, Object*, const KeyValueChange& change, void*) override {
            if (!change.isPrior)
                ++m_reports;
        }
        std::atomic<int> m_reports{0};
    };
    for (int round = 0; round < kRounds; ++round) {
        auto fresh = person(QStringLiteral("p"));
        std::vector<std::shared_ptr<Counter>> observers;
        for (int t = 0; t < kThreads; ++t)
            observers.push_back(std::make_shared<Counter>());
        // The first latch releases the threads together so that their registrations collide. The
        // second holds back the changes until the four observers are in place; without it an early
        // change could rightly miss a late observer.
        std::latch start(kThreads), registered(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                fresh->addObserver(observers[size_t(t)], score, KeyValueObservingOptionNew, nullptr);
                registered.arrive_and_wait();
                // Announces a change without setting the value, since setters must not run on
                // several threads at once.
                fresh->willChangeValueForKey(score);
                fresh->didChangeValueForKey(score);
            });
        for (auto& t : threads)
            t.join();
        // Four threads announce once each, so each observer must count 4. A lower number means
        // that a registration or a report was lost.
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(observers[size_t(t)]->m_reports.load(), kThreads) << "round " << round << ", thread " << t;
        for (int t = 0; t < kThreads; ++t)
            fresh->removeObserver(observers[size_t(t)].get(), score);
        EXPECT_FALSE(fresh->hasObservers());
    }
}
