/*
 * Checks how an audio pane passes playback, song and equalizer changes on to the blocks set on it.
 * Fake services supply the playback controller and the current song, and they have to be installed
 * before a pane is made. A test changes a fake value or posts a notification and then looks at
 * what the block received. Some values arrive inside the setter and others only when the main
 * queue is drained, so the place of each turn() call is part of what is tested.
 */
#include "ui/toolkit/MacAudioBaseViewController.h"

#include "equalizer/EqualizerController.h"
#include "playback/AudioPlaybackController.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <gtest/gtest.h>

namespace {

// Observable stand-ins for the playback controller and a song record, with the keys the panes observe.
class FakeObject : public platform::Object {
    VELLORA_OBJECT(FakeObject)
public:
    // A key that was not set reads as 0, so the pane can observe keys that a test does not care
    // about.
    QVariant valueForKey(const QString& key) const override { return m_values.value(key, 0); }
    bool setValueForKey(const QVariant& value, const QString& key) override {
        // The will and did calls around the insert are what tell observers of the change. Without
        // them the pane would not learn of new values.
        willChangeValueForKey(key);
        m_values.insert(key, value);
        didChangeValueForKey(key);
        return true;
    }
    // Takes the key first, the reverse of setValueForKey, to make the tests easier to read.
    void set(const QString& key, const QVariant& v) { setValueForKey(v, key); }

private:
    QVariantMap m_values;
};

const platform::ClassInfo& FakeObject::staticClassInfo() {
    // Built once, on the first call, and shared by every FakeObject.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<FakeObject>("FakeObject", platform::Object::staticClassInfo()).build();
    return info;
}

// Only the playback controller, the current song and the equalizer state are backed by fakes; the
// other services return null. A test changes current or eqEnabled directly, which notifies nobody,
// so it has to post the matching notification itself.
struct FakeServices : CVNPaneServices {
    std::shared_ptr<FakeObject> playback = std::make_shared<FakeObject>();
    platform::ObjectPtr current;
    bool eqEnabled = false;
    platform::ObjectPtr appController() override { return nullptr; }
    platform::ObjectPtr audioPlaybackController() override { return playback; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return nullptr; }
    std::shared_ptr<CVNConfigData> configData() override { return nullptr; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return nullptr; }
    platform::ObjectPtr currentItemLocalData() override { return current; }
    bool equalizationEnabled() override { return eqEnabled; }
};

struct BaseControllerTest : ::testing::Test {
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<MacAudioBaseViewController> pane;

    // The order matters: the services and the playback values come first, so that the new pane
    // finds them and reports 12.5 and 3.0 as its initial values.
    void SetUp() override {
        CVNPaneServices::install(services);
        services->playback->set("mediaItemCurrentPosition", 12.5);
        services->playback->set("loopPositionA", 3.0);
        pane = std::make_shared<MacAudioBaseViewController>();
        pane->view(); // loads: the notification manager registers
    }
    // The pane goes first, then whatever it left in the main queue is run while the services are
    // still installed, and only then are they removed.
    void TearDown() override {
        pane.reset();
        platform::DispatchQueue::drainMainQueue();
        CVNPaneServices::install(nullptr);
    }
    // Runs the work waiting in the main queue, standing in for one turn of the main loop.
    static void turn() { platform::DispatchQueue::drainMainQueue(); }
    // A song record with the observed keys filled in and its morphcue switch on.
    std::shared_ptr<FakeObject> song(int status, double progress) {
        auto s = std::make_shared<FakeObject>();
        s->set("importStatusNumber", status);
        s->set("importProgress", progress);
        s->set("morphcueEnabled", true);
        return s;
    }
    // Set services->current before calling this: the notification names no song, so the pane has
    // to fetch the current one itself.
    void postSongChange() {
        platform::NotificationCenter::defaultCenter().post(kAPCCurrentItemLocalDataChangedNotification);
        turn();
    }
};

// The position reaches its block before the call that set it returns, both at first and on later
// changes. Loop points are queued for the next turn.
TEST_F(BaseControllerTest, PositionArrivesInsideTheSetterAndLoopPointsOnTheNextTurn) {
    std::vector<double> positions, loopA;
    // Kept in a variable so that the very same block can be set twice. The second call must not
    // deliver 12.5 again.
    auto positionBlock = cvnBlock<MacAudioBaseViewController&, double>([&](auto&, double p) { positions.push_back(p); });
    pane->setMediaItemCurrentPositionChangeBlock(positionBlock);
    EXPECT_EQ(positions, std::vector<double>{12.5});
    pane->setMediaItemCurrentPositionChangeBlock(positionBlock); // the same block: no restart
    EXPECT_EQ(positions.size(), 1u);
    services->playback->set("mediaItemCurrentPosition", 13.0);
    EXPECT_EQ(positions.back(), 13.0);

    pane->setLoopPositionAChangedBlock(
        cvnBlock<MacAudioBaseViewController&, double>([&](auto&, double a) { loopA.push_back(a); }));
    EXPECT_TRUE(loopA.empty());
    turn();
    EXPECT_EQ(loopA, std::vector<double>{3.0});

    services->playback->set("loopPositionA", 4.0); // queued, then the block is cleared
    // The change to 4.0 is still waiting when the block goes away, and it must then be dropped
    // rather than delivered to the old block.
    pane->setLoopPositionAChangedBlock(nullptr);
    turn();
    EXPECT_EQ(loopA, std::vector<double>{3.0});
}

// Setting the block, changing the time and changing the action give two reports and not three. The
// last one pairs the new action, 2, with the time set just before it, 9.0, so the controller must
// have its time set first.
TEST_F(BaseControllerTest, PlayheadBlockReadsActionAndTimeFromTheController) {
    services->playback->set("playheadActionTime", 7.25);
    std::vector<std::pair<uint64_t, double>> seen;
    pane->setPlayheadActionChangedBlock(cvnBlock<MacAudioBaseViewController&, uint64_t, double>(
        [&](auto&, uint64_t a, double t) { seen.emplace_back(a, t); }));
    services->playback->set("playheadActionTime", 9.0);
    services->playback->set("playheadAction", 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::pair<uint64_t, double>{2, 9.0}));
}

// While the block runs, mild() still returns the old record and the argument is the new one, so a
// pane can finish with the old song before taking up the next. The pane switches its own record
// only afterwards.
TEST_F(BaseControllerTest, CurrentSongBlockSeesThePreviousRecordAndNoSongStopsRecordObservations) {
    auto first = song(7, 100), second = song(7, 100);
    services->current = first;
    int morphcueCalls = 0;
    pane->setMorphcueEnabledChangeBlock(cvnBlock<MacAudioBaseViewController&, bool>([&](auto&, bool) { ++morphcueCalls; }));
    std::vector<std::pair<platform::ObjectPtr, platform::ObjectPtr>> changes; // (mild during the call, new)
    pane->setMediaItemLocalDataChangedBlock(cvnBlock<MacAudioBaseViewController&, platform::ObjectPtr>(
        [&](MacAudioBaseViewController& p, platform::ObjectPtr r) { changes.emplace_back(p.mild(), r); }));
    postSongChange();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, nullptr);
    EXPECT_EQ(changes[0].second, first);
    turn();
    EXPECT_EQ(morphcueCalls, 1); // initial value of the new song
    postSongChange(); // the same record: nothing
    EXPECT_EQ(changes.size(), 1u);

    services->current = nullptr;
    postSongChange();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].first, first);
    EXPECT_EQ(changes[1].second, nullptr);
    // With no current song the old record must no longer be observed, so this change may not raise
    // the count from 1.
    first->set("morphcueEnabled", false);
    turn();
    EXPECT_EQ(morphcueCalls, 1);
    (void)second;
}

// A change of status is reported whatever the status is. A change of progress is reported only
// while the status is 2 or 6; with 5 and 7 it is ignored.
TEST_F(BaseControllerTest, ImportProgressIsReportedOnlyWhileCopyingOrAnalyzing) {
    auto record = song(5, 0);
    services->current = record;
    postSongChange();
    std::vector<std::pair<int, float>> reports;
    pane->setMediaItemLocalDataImportStatusChangedBlock(cvnBlock<MacAudioBaseViewController&, platform::ObjectPtr, int32_t, float>(
        [&](auto&, platform::ObjectPtr, int32_t s, float p) { reports.emplace_back(s, p); }));
    turn();
    // The second turn picks up work that the first may have queued, so that no late report is
    // counted in a later step.
    turn();
    ASSERT_EQ(reports.size(), 1u); // the initial status
    const struct {
        int status;
        double progress;
        bool reported;
    } rows[] = {{5, 10, false}, {7, 20, false}, {2, 30, true}, {6, 40, true}};
    for (const auto& row : rows) {
        record->set("importStatusNumber", row.status); // every status change is reported
        turn();
        turn();
        // Counted after the status change has been delivered, so the difference below comes from
        // the progress alone.
        const size_t before = reports.size();
        record->set("importProgress", row.progress);
        turn();
        turn();
        EXPECT_EQ(reports.size() - before, row.reported ? 1u : 0u) << row.status;
        if (row.reported) {
            EXPECT_EQ(reports.back(), (std::pair<int, float>{row.status, float(row.progress)}));
        }
    }
}

// Setting the import block also makes the pane report the current switch state again, though the
// record has not changed. A morphcue block must therefore cope with receiving the same value
// twice.
TEST_F(BaseControllerTest, ChangingTheImportBlockDeliversTheMorphcueStateAgain) {
    services->current = song(7, 100);
    postSongChange();
    int morphcueCalls = 0;
    pane->setMorphcueEnabledChangeBlock(cvnBlock<MacAudioBaseViewController&, bool>([&](auto&, bool) { ++morphcueCalls; }));
    turn();
    EXPECT_EQ(morphcueCalls, 1);
    pane->setMediaItemLocalDataImportStatusChangedBlock(
        cvnBlock<MacAudioBaseViewController&, platform::ObjectPtr, int32_t, float>([](auto&, auto, auto, auto) {}));
    turn();
    EXPECT_EQ(morphcueCalls, 2);
}

// The state is read from the services when the notification arrives, so eqEnabled has to be set
// before posting. Unlike the position block, this one hears nothing until the first change.
TEST_F(BaseControllerTest, EqualizerBlockGetsWhetherAnyEqualizerIsActive) {
    std::vector<bool> seen;
    pane->setEqEnabledChangeBlock(cvnBlock<MacAudioBaseViewController&, bool>([&](auto&, bool on) { seen.push_back(on); }));
    turn();
    EXPECT_TRUE(seen.empty()); // no initial delivery
    for (bool enabled : {true, false}) {
        services->eqEnabled = enabled;
        platform::NotificationCenter::defaultCenter().post(CVNEqualizerBypassChangedNotification);
        turn();
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The manager takes one callback to register and one to deregister. A second registerNotifications
// call does nothing, and leaving the inner scope destroys the manager, which deregisters with the
// same owner pointer it was given.
TEST_F(BaseControllerTest, NotificationManagerRegistersOnceAndItsDestructionDeregisters) {
    int registrations = 0, deregistrations = 0;
    int owner = 0;
    {
        CVNNotificationManager manager([&](auto&, void*) { ++registrations; }, [&](auto&, void* o) {
            EXPECT_EQ(o, &owner);
            ++deregistrations;
        });
        manager.registerNotifications(&owner);
        manager.registerNotifications(&owner);
        EXPECT_EQ(registrations, 1);
        EXPECT_TRUE(manager.registered());
    }
    EXPECT_EQ(deregistrations, 1);

    // Assigning the view again re-registers through a new manager: the pane is observed once.
    services->current = song(7, 100);
    int songChanges = 0;
    pane->setMediaItemLocalDataChangedBlock(
        cvnBlock<MacAudioBaseViewController&, platform::ObjectPtr>([&](auto&, auto) { ++songChanges; }));
    // SetUp has already loaded a view, so this replaces it and brings in the new manager.
    pane->setView(new QWidget);
    postSongChange();
    EXPECT_EQ(songChanges, 1);
}

// A pane that sets its blocks and loads its view while it is being constructed, before anyone owns it.
struct EagerPane : MacAudioBaseViewController {
    int morphcue = 0;
    std::vector<double> positions;
    // No shared_ptr owns the object while its constructor runs, so shared_from_this cannot work
    // yet. The calls below must not throw because of that, and the observations they ask for still
    // have to be in place once the pane is owned.
    EagerPane() {
        setMorphcueEnabledChangeBlock(cvnBlock<MacAudioBaseViewController&, bool>([this](auto&, bool) { ++morphcue; }));
        setMediaItemCurrentPositionChangeBlock(
            cvnBlock<MacAudioBaseViewController&, double>([this](auto&, double p) { positions.push_back(p); }));
        view();
    }
};

// Covers four ways to make a pane: plain make_shared, the factory, the factory with a subclass,
// and make_shared followed by finishSetUp. Each must not throw, must know the current song at
// once, and must then report changes like the others. The last way needs the explicit finishSetUp
// call, since make_shared does not go through the factory.
TEST_F(BaseControllerTest, EveryKindOfPaneCanBeMadeWhileASongIsCurrent) {
    auto record = song(7, 100);
    services->current = record;
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<MacAudioBaseViewController>()>>> kinds = {
        {"plain", [] { return std::make_shared<MacAudioBaseViewController>(); }},
        {"factory", [] { return MacAudioBaseViewController::make(); }},
        {"eager", [] { return MacAudioBaseViewController::make<EagerPane>(); }},
        {"eager, shared later", [] {
             std::shared_ptr<MacAudioBaseViewController> p = std::make_shared<EagerPane>();
             p->finishSetUp();
             return p;
         }},
    };
    for (const auto& [name, makePane] : kinds) {
        std::shared_ptr<MacAudioBaseViewController> made;
        ASSERT_NO_THROW(made = makePane()) << name;
        EXPECT_EQ(made->mild(), record) << name;
        turn(); // what the pane's own blocks were told first
        if (auto* eager = dynamic_cast<EagerPane*>(made.get())) {
            // Exactly one delivery: the block set in the constructor is neither forgotten nor told
            // twice.
            EXPECT_EQ(eager->morphcue, 1) << name;
        }
        int morphcue = 0;
        made->setMorphcueEnabledChangeBlock(
            cvnBlock<MacAudioBaseViewController&, bool>([&](auto&, bool) { ++morphcue; }));
        made->view();
        turn();
        EXPECT_EQ(morphcue, 1) << name; // the current song's switch, observed from now on
        // The count rises from 1 to 2, which shows that the record is really being observed and
        // that the first value was not just a single read.
        record->set("morphcueEnabled", false);
        turn();
        EXPECT_EQ(morphcue, 2) << name;
        if (auto* eager = dynamic_cast<EagerPane*>(made.get())) {
            // Checked before the position changes, so the list holds only the one initial value.
            EXPECT_EQ(eager->positions, std::vector<double>{12.5}) << name;
            services->playback->set("mediaItemCurrentPosition", 14.0);
            EXPECT_EQ(eager->positions.back(), 14.0) << name;
            // Back to the starting position, because the next kind of pane expects 12.5 as its
            // first value.
            services->playback->set("mediaItemCurrentPosition", 12.5);
        }
        // The current-song observer is registered too.
        int songChanges = 0;
        made->setMediaItemLocalDataChangedBlock(
            cvnBlock<MacAudioBaseViewController&, platform::ObjectPtr>([&](auto&, auto) { ++songChanges; }));
        services->current = song(7, 100);
        postSongChange();
        EXPECT_EQ(songChanges, 1) << name;
        // Puts the shared record back, with its switch on again, so that the next kind of pane
        // starts from the same state.
        services->current = record;
        postSongChange();
        record->set("morphcueEnabled", true);
    }
}

} // namespace
