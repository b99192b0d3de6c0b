/*
 * Drives an EqualizerController over setting records and checks that the filter records, the live
 * filters and the slot table used for rendering stay in step. Additions and removals reach the
 * live list at once, while edits of a live filter, the bypass switch and preset matching settle on
 * a later turn, which eqtest::nextTurns lets run. Small observers log list notices or read a value
 * back during the notice, so both the number of announcements and the state behind them are
 * tested. The rendering tests call the processing entry from the test thread and cover resets,
 * freeing of removed filters and bypass.
 */
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {

struct Controller : ModelFixture {
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<CVNEqualizerData> data;
    // SetUp gives the controller its config but no setting. Each test chooses when to call
    // setEqualizerData, so it can prepare the records or attach an observer first.
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();

    void SetUp() override {
        ModelFixture::SetUp();
        // Presets live in this config and are found there by name, so the controller must have it
        // before a setting that names one is shown.
        config = insert<CVNConfigData>("CVNConfigData");
        data = CVNEqualizerData::createInContext(context);
        eq->setTitle("Music");
        eq->setConfigData(config);
    }
    QList<double> liveFrequencies() const {
        QList<double> out;
        for (const auto& f : eq->equalizerFilters())
            out.append(f->frequency());
        return out;
    }
    // Compared with liveFrequencies, in stored order and unsorted, so a difference in order
    // between records and live filters shows up as well as a missing filter.
    QList<double> recordFrequencies() const {
        QList<double> out;
        for (const auto& f : data->equalizerFilters())
            out.append(f->frequencyAsDouble());
        return out;
    }
};

// The list notifications of one controller, as kind (0 for a whole-list change) and index.
struct ListLog {
    // Each entry holds the notice, the kind and the first index. An added filter gives kind 2, a
    // removed one 3 and a moved one 4, as in "did 4 1". Notices without indexes, such as a bypass
    // change, end in -1.
    QStringList entries;
    std::vector<NotificationCenter::TokenPtr> tokens;
    explicit ListLog(const ObjectPtr& controller) {
        for (const QString& name : {CVNEqualizerFilterListWillChangeNotification,
                                    CVNEqualizerFilterListDidChangeNotification, CVNEqualizerBypassChangedNotification})
            tokens.push_back(
                NotificationCenter::defaultCenter().addObserver(name, controller, [this, name](const Notification& n) {
                    const QString kind = n.userInfo.value(kKeyValueChangeKindKey).toString();
                    const QVariantList indexes = n.userInfo.value(kKeyValueChangeIndexesKey).toList();
                    entries.append(QStringLiteral("%1 %2 %3")
                                       .arg(name.contains("Will")     ? "will"
                                            : name.contains("Bypass") ? "bypass"
                                                                      : "did")
                                       .arg(kind.isEmpty() ? "0" : kind)
                                       .arg(indexes.isEmpty() ? -1 : indexes.front().toLongLong()));
                }));
    }
};

} // namespace

TEST_F(Controller, FiltersAreKeptInFrequencyOrder) {
    eq->setEqualizerData(data);
    ListLog log(eq);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -3);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 500, 2);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeLowShelf, 1000, 4);
    EXPECT_EQ(recordFrequencies(), (QList<double>{500, 1000, 1000}));
    EXPECT_EQ(liveFrequencies(), (QList<double>{500, 1000, 1000}));
    EXPECT_EQ(eq->equalizerFilters()[2]->type(), CVNEqualizerFilterTypeLowShelf) << "equal frequency goes after";
    // The index is where the filter landed: 1000 enters at 0, 500 goes before it at 0, and the
    // second 1000 goes after its equal at 2. An addition posts only the notice that follows the
    // change, while a removal also posts one ahead of it.
    EXPECT_EQ(log.entries, (QStringList{"did 2 0", "did 2 0", "did 2 2"}));
    EXPECT_EQ(eq->equalizerFilters()[1]->index(), 1);
    EXPECT_EQ(eq->equalizerFilters()[1]->name(), "Filter 2");

    // Removing goes through the record, and the live filter follows.
    eq->equalizerFilterRemove(eq->equalizerFilters()[0]);
    EXPECT_EQ(liveFrequencies(), (QList<double>{1000, 1000}));
    EXPECT_EQ(log.entries.mid(3), (QStringList{"will 3 0", "did 3 0"}));
}

TEST_F(Controller, ADragPastANeighbourMovesItOnce) {
    eq->setEqualizerData(data);
    for (double hz : {200.0, 300.0, 5000.0})
        eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, hz, -3);
    // Lets the work queued by the additions finish, so that the log sees the drag alone.
    eqtest::nextTurns();
    ListLog log(eq);
    auto dragged = eq->equalizerFilters()[0];
    dragged->setFrequency(250);
    eqtest::nextTurns();
    EXPECT_EQ(liveFrequencies(), (QList<double>{250, 300, 5000}));
    EXPECT_TRUE(log.entries.isEmpty()) << log.entries.join(", ").toStdString();

    dragged->setFrequency(400);
    eqtest::nextTurns();
    EXPECT_EQ(log.entries, (QStringList{"did 4 1"}));
    EXPECT_EQ(liveFrequencies(), (QList<double>{300, 400, 5000}));
    EXPECT_EQ(recordFrequencies(), (QList<double>{300, 400, 5000}));
    // The live object itself must survive the move, because whatever is dragging it still holds
    // it.
    EXPECT_EQ(eq->equalizerFilters()[1], dragged);
    EXPECT_EQ(dragged->index(), 1);
    EXPECT_EQ(eq->equalizerFilters().size(), 3) << "the move neither adds nor removes";
}

TEST_F(Controller, ResponseBins) {
    eq->setEqualizerData(data);
    std::vector<AudioUnitFrequencyResponseBin> bins(2000);
    // 99 marks a bin that the call has not written, since 0 is a real answer.
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = {20.0 + double(i), 99};
    eq->equalizerFrequencyResponse(bins.data(), nullptr);
    EXPECT_EQ(bins[0].mMagnitude, 0) << "no filter: 0 dB";
    EXPECT_EQ(bins[1023].mMagnitude, 0);
    EXPECT_EQ(bins[1024].mMagnitude, 99) << "at most 1024 bins";

    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -6);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -3);
    // The negative frequency takes the place of a length. Without it the call would run on towards
    // 1024 bins, past the end of these three.
    AudioUnitFrequencyResponseBin two[] = {{1000, 99}, {-1, 99}, {500, 99}};
    eq->equalizerFrequencyResponse(two, nullptr);
    // Filters in series add up in dB, so two at the same centre give -6 - 3 = -9.
    EXPECT_NEAR(two[0].mMagnitude, -9, 0.05);
    EXPECT_EQ(two[1].mMagnitude, 99);
    EXPECT_EQ(two[2].mMagnitude, 99) << "a negative frequency ends the array";
}

TEST_F(Controller, BypassIsAppliedOnALaterTurn) {
    eq->setEqualizerData(data); // a new setting starts bypassed
    eqtest::nextTurns();
    EXPECT_TRUE(eq->equalizerBypassed());
    EXPECT_EQ(eq->equalizerBypassedAsString(), "Equalizer Bypassed");
    ListLog log(eq);
    eq->setEqualizerBypassed(true);
    eqtest::nextTurns();
    EXPECT_TRUE(log.entries.isEmpty()) << "no change, nothing posted";

    // The order is the reverse of a filter edit, where the live value changes first and the record
    // follows.
    eq->setEqualizerBypassed(false);
    EXPECT_FALSE(data->bypassAsBool()) << "the record at once";
    EXPECT_TRUE(eq->equalizerBypassed()) << "the controller follows later";
    EXPECT_TRUE(log.entries.isEmpty());
    eqtest::nextTurns();
    EXPECT_FALSE(eq->equalizerBypassed());
    EXPECT_EQ(eq->equalizerBypassedAsString(), "Equalizer Active");
    EXPECT_EQ(log.entries, (QStringList{"bypass 0 -1"}));
}

TEST_F(Controller, ShowingAMatchingSettingTakesThePresetsCurrentFilters) {
    auto preset = CVNEqualizerPreset::createWithName("Mine", true, context);
    CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(*config, preset, 0);
    for (double hz : {100.0, 800.0}) {
        auto f = CVNEqualizerFilterData::createInContext(context);
        f->setFrequencyAsDouble(hz);
        f->setBandwidthOctavesAsDouble(1);
        f->setGainAsDouble(-2);
        preset->insertObjectInEqualizerFiltersAtIndex(f, preset->equalizerFilters().size());
    }
    // This record disagrees with the preset, although the setting is about to claim that it
    // matches. The claim wins: when the setting is shown, the preset's filters replace the record.
    auto old = CVNEqualizerFilterData::createInContext(context);
    old->setFrequencyAsDouble(3000);
    data->insertObjectInEqualizerFiltersAtIndex(old, 0);
    data->setPresetBasis("Mine");
    data->setPresetMatchesAsBool(true);

    eq->setEqualizerData(data);
    EXPECT_EQ(recordFrequencies(), (QList<double>{100, 800}));
    EXPECT_EQ(liveFrequencies(), (QList<double>{100, 800}));
    EXPECT_TRUE(old->isDeleted());
    eqtest::nextTurns();
    EXPECT_EQ(eq->equalizerPresetAsString(), "Mine");
    EXPECT_FALSE(eq->equalizerPresetUnsaved());
    // Filters are paired with the preset's by position, which gives each live filter the
    // counterpart that its defaults come from.
    EXPECT_EQ(eq->equalizerFilters()[1]->presetFilterData(), preset->equalizerFilters()[1]);

    // Shown again after another song, it still holds the preset's filters: its records stay as they are.
    const auto records = data->equalizerFilters();
    eq->setEqualizerData(CVNEqualizerData::createInContext(context));
    eq->setEqualizerData(data);
    EXPECT_EQ(data->equalizerFilters(), records);
    for (const auto& r : records)
        EXPECT_FALSE(r->isDeleted());
    EXPECT_EQ(liveFrequencies(), (QList<double>{100, 800}));
    eqtest::nextTurns();

    // A gain change unmatches and rematches; a drag past a neighbour drops the basis.
    eq->equalizerFilters()[0]->setGain(3);
    eqtest::nextTurns();
    EXPECT_EQ(eq->equalizerPresetAsString(), "Mine*");
    EXPECT_TRUE(eq->equalizerPresetSaveEnabled());
    eq->equalizerFilters()[0]->setGain(-2);
    eqtest::nextTurns();
    EXPECT_EQ(eq->equalizerPresetAsString(), "Mine");
    // Going from 100 to 1000 crosses the neighbour at 800 and changes the order, on which the
    // pairing with the preset rests. The basis is then dropped instead of marked with a star.
    eq->equalizerFilters()[0]->setFrequency(1000);
    eqtest::nextTurns();
    EXPECT_EQ(eq->equalizerPresetAsString(), "None");
    EXPECT_TRUE(data->presetBasis().isNull());
}

TEST_F(Controller, ASettingNamingAMissingPresetLosesItsBasis) {
    // No preset of this name is in the config. The match flag has to go along with the name, or
    // the setting would claim to match nothing.
    data->setPresetBasis("Gone");
    data->setPresetMatchesAsBool(true);
    eq->setEqualizerData(data);
    eqtest::nextTurns();
    EXPECT_TRUE(data->presetBasis().isNull());
    EXPECT_FALSE(data->presetMatchesAsBool());
    EXPECT_EQ(eq->equalizerPresetAsString(), "None");
}

// The render table, driven from the test thread as the render thread.
TEST_F(Controller, RenderTableSlotsAndResets) {
    eq->setEqualizerData(data);
    for (int i = 0; i < 10; ++i)
        eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 100.0 * (i + 1), -3);
    EXPECT_EQ(data->equalizerFilters().size(), 9) << "a tenth filter is refused";
    EXPECT_FALSE(eq->equalizerCanAddMoreFilters());
    // One that reaches the record another way is listed but finds no slot.
    auto tenth = CVNEqualizerFilterData::createInContext(context);
    tenth->setFrequencyAsDouble(2000);
    // Inserting into the record goes round the controller's limit. The live list follows the
    // record and grows to ten, while the render table stays full at nine. 2000 Hz at index 9 keeps
    // the frequency order.
    data->insertObjectInEqualizerFiltersAtIndex(tenth, 9);
    ASSERT_EQ(eq->equalizerFilters().size(), 10);
    {
        // The table is read under its lock, and the block gives the lock back before the next
        // controller call.
        std::lock_guard lock(eq->equalizerFiltersLock());
        EXPECT_EQ(eq->filterEntryForEqFilter(eq->equalizerFilters()[9].get()), -1) << "a tenth is not entered";
        // Looking up null finds a free slot, so -1 means that the table is full.
        EXPECT_EQ(eq->filterEntryForEqFilter(nullptr), -1);
    }

    eq->setEqualizerActive(true);
    OwnedAudioBufferList buffer(2, 64);
    {
        std::lock_guard lock(eq->equalizerFiltersLock());
        for (int slot = 0; slot < EqualizerController::kMaximumNumberOfFilters; ++slot)
            EXPECT_EQ(eq->filterEntryAt(slot).needsReset, 1) << "activation asks for resets";
    }
    EqualizerControllerProcessBuffers(eq.get(), buffer.get(), 64);
    {
        std::lock_guard lock(eq->equalizerFiltersLock());
        for (int slot = 0; slot < EqualizerController::kMaximumNumberOfFilters; ++slot)
            EXPECT_EQ(eq->filterEntryAt(slot).needsReset, 0) << "reset once, before processing";
    }

    // With no render call under way the removed filter's slot is free at once, and nothing keeps the filter.
    std::weak_ptr<CVNEqualizerFilter> removed = eq->equalizerFilters()[0];
    eq->equalizerFilterRemove(removed.lock());
    {
        std::lock_guard lock(eq->equalizerFiltersLock());
        // The filter is still alive here, held by its queued writes. Were it gone, lock() would
        // give null and the lookup would return the free slot instead of -1.
        EXPECT_EQ(eq->filterEntryForEqFilter(removed.lock().get()), -1);
        // The slot stays free: the tenth filter, listed but never entered, does not move into it
        // on the removal.
        EXPECT_GE(eq->filterEntryForEqFilter(nullptr), 0);
    }
    EXPECT_EQ(eq->deletedFilterCount(), 0u);
    eqtest::nextTurns(); // its queued record writes
    EXPECT_TRUE(removed.expired());
    eq->setEqualizerActive(false);
}

// What the table relies on to free what the render thread may still be reading.
TEST(EqualizerRenderEpoch, ATicketPassesOnceEveryRenderCallThatCouldSeeTheOldStateHasLeft) {
    CVNEqualizerRenderEpoch epoch;
    EXPECT_TRUE(epoch.passed(epoch.ticket())) << "no render call under way";

    CVNEqualizerRetiredObjects retired;
    auto object = std::make_shared<int>(1);
    std::weak_ptr<int> watch = object;
    epoch.enter(); // a call that may have read the old state
    // The ticket is taken while the first call is inside, so it has to wait for that call. The
    // move leaves retired as the only owner, which lets watch show when the object is freed.
    retired.retire(std::move(object), epoch.ticket());
    epoch.enter(); // a second thread's call overlapping it
    // Leaving does not say which call has ended, so the object must be kept as long as one that
    // may have seen it could still be inside.
    epoch.leave();
    // collect returns true while something is still held back and false once nothing is left.
    EXPECT_TRUE(retired.collect(epoch)) << "one call is still inside";
    EXPECT_FALSE(watch.expired());
    epoch.leave();
    EXPECT_FALSE(retired.collect(epoch));
    EXPECT_TRUE(watch.expired());
}

// Each song brings its own setting and the switch is read again: only a setting whose switch differs is announced
// (the window flashes every announcement as "Music EQ Bypassed" or "… Active").
TEST_F(Controller, ASongWhoseSettingHasTheSameSwitchAnnouncesNothing) {
    eq->setEqualizerData(data); // a new setting starts bypassed
    eqtest::nextTurns();
    ASSERT_TRUE(eq->equalizerBypassed());
    ListLog log(eq);
    const auto same = CVNEqualizerData::createInContext(context);
    eq->setEqualizerData(same);
    eqtest::nextTurns();
    // Other list notices may appear, since another setting's filters are now shown; only the
    // bypass entry is ruled out.
    EXPECT_FALSE(log.entries.contains(QStringLiteral("bypass 0 -1"))) << log.entries.join(", ").toStdString();
    EXPECT_TRUE(eq->equalizerBypassed());

    const auto active = CVNEqualizerData::createInContext(context);
    active->setBypassAsBool(false);
    eq->setEqualizerData(active);
    eqtest::nextTurns();
    EXPECT_EQ(log.entries.count(QStringLiteral("bypass 0 -1")), 1) << log.entries.join(", ").toStdString();
    EXPECT_FALSE(eq->equalizerBypassed());
    EXPECT_EQ(eq->equalizerBypassedAsString(), "Equalizer Active");
}

TEST_F(Controller, RenderEntryRunsTheFiltersUnlessBypassed) {
    eq->setEqualizerData(data);
    OwnedAudioBufferList buffer(2, 256);
    // 0.142 radians a sample is about 997 Hz at 44100 samples a second, close to the centre of the
    // filter added below, so its cut shows clearly.
    auto fill = [&] {
        for (uint32_t c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.channel(c)[i] = float(std::sin(0.142 * i));
    };
    auto energy = [&] {
        double e = 0;
        for (int i = 0; i < 256; ++i)
            e += buffer.channel(0)[i] * buffer.channel(0)[i];
        return e;
    };
    fill();
    const double original = energy();
    EqualizerControllerProcessBuffers(eq.get(), buffer.get(), 256);
    // Compared exactly, because with nothing to run the samples must not change even by rounding.
    EXPECT_EQ(energy(), original) << "empty table";

    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -24);
    eqtest::nextTurns();
    EXPECT_FALSE(eq->equalizerBypassed()) << "the first filter added to a new, bypassed setting activates it";
    eq->setEqualizerBypassed(true);
    eqtest::nextTurns();
    // The earlier call left the buffer alone, so it still holds the original tone and needs no new
    // fill.
    EqualizerControllerProcessBuffers(eq.get(), buffer.get(), 256);
    EXPECT_EQ(energy(), original) << "bypassed equalizer";
    eq->setEqualizerBypassed(false);
    eqtest::nextTurns();
    // The player's render callbacks reach the table through their equalizer interface.
    CVNAudioPlayerEqualizer* player = eq.get();
    player->resetFilters();
    player->processBuffers(buffer.get(), 256);
    // The full cut of 24 dB would leave about 0.4 percent of the energy. Half is a loose bound,
    // because 256 samples also contain the filter's start.
    EXPECT_LT(energy(), original * 0.5);
}

namespace {

// What a bound "add filter" control reads each time it is told.
class CanAddReader : public Object {
public:
    QList<bool> values;
    // Asks the controller during the notice, so a notice sent ahead of the change would record the
    // old answer.
    void observeValueForKeyPath(const QString&, Object* object, const KeyValueChange&, void*) override {
        values.append(static_cast<EqualizerController*>(object)->equalizerCanAddMoreFilters());
    }
};

} // namespace

TEST_F(Controller, ObserversAreToldWhetherMoreFiltersFit) {
    eq->setEqualizerData(data);
    auto reader = std::make_shared<CanAddReader>();
    eq->addObserver(reader, "equalizerCanAddMoreFilters", 0, nullptr);
    for (int i = 0; i < 9; ++i)
        eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 100.0 * (i + 1), -3);
    ASSERT_EQ(reader->values.size(), 9);
    // Each addition announces the key, even while the answer stays true: entry 7 follows the
    // eighth filter and entry 8 the ninth, which fills the equalizer.
    EXPECT_TRUE(reader->values[7]);
    EXPECT_FALSE(reader->values[8]);
    eq->equalizerFilterRemove(eq->equalizerFilters()[0]);
    ASSERT_EQ(reader->values.size(), 10);
    EXPECT_TRUE(reader->values.back());
    eq->removeObserver(reader.get(), "equalizerCanAddMoreFilters");
}

namespace {

// What the window's status line would announce: the switch each time the controller says it is news.
class BypassAnnouncementReader : public Object {
public:
    QList<bool> announced;
    // Keeps the value and not just a count, so the expected lists show how often something was
    // announced and what it was; true means bypassed.
    void observeValueForKeyPath(const QString&, Object* object, const KeyValueChange&, void*) override {
        announced.append(static_cast<EqualizerController*>(object)->equalizerBypassAnnouncement());
    }
};

} // namespace

// With no song the switch reads as active; the first song shown after none (every start, the first import) brings
// its own switch without anything to change from, so nothing is announced. A press of the switch, and a song whose
// switch differs from the one shown, are.
TEST_F(Controller, OnlyAChangeFromAShownSettingIsAnnounced) {
    auto reader = std::make_shared<BypassAnnouncementReader>();
    eq->addObserver(reader, "equalizerBypassAnnouncement", 0, nullptr);
    ASSERT_FALSE(eq->equalizerBypassed());
    eq->setEqualizerData(data); // a new setting starts bypassed
    eqtest::nextTurns();
    EXPECT_TRUE(eq->equalizerBypassed()) << "the button still follows the song";
    EXPECT_TRUE(reader->announced.isEmpty()) << "the first song after none is not a change";

    eq->setEqualizerBypassed(false);
    eqtest::nextTurns();
    EXPECT_EQ(reader->announced, QList<bool>{false});

    // A new setting starts bypassed and the one on show is active, so showing it announces true
    // without a press of the switch.
    const auto bypassed = CVNEqualizerData::createInContext(context);
    eq->setEqualizerData(bypassed);
    eqtest::nextTurns();
    EXPECT_EQ(reader->announced, (QList<bool>{false, true})) << "a song whose switch differs";

    // Showing no setting puts the switch back to active, and the next setting counts as the first
    // one again. Neither step is announced, so the list keeps its two entries.
    eq->setEqualizerData(nullptr);
    eqtest::nextTurns();
    EXPECT_FALSE(eq->equalizerBypassed());
    const auto fresh = CVNEqualizerData::createInContext(context);
    eq->setEqualizerData(fresh);
    eqtest::nextTurns();
    EXPECT_TRUE(eq->equalizerBypassed());
    EXPECT_EQ(reader->announced, (QList<bool>{false, true})) << "no song, then a bypassed song";
    eq->removeObserver(reader.get(), "equalizerBypassAnnouncement");
}
