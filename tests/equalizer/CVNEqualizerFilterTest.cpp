/*
 * Checks a single equalizer band, from its conversion arithmetic to the samples it produces. The
 * fixture makes filter records and wraps them in live filters, with an EqualizerController as the
 * data source that supplies limits unless a test leaves it out. An edit changes the live filter at
 * once, while its record and the change notice follow on a later turn, so checks on the record
 * come after eqtest::nextTurns. In the other direction updateWithChanges carries record edits into
 * the live filter. The last test sends real tones through the processing functions instead of
 * relying on the drawn response.
 */
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/EqualizerController.h"
#include "platform/audio/AudioBufferList.h"
#include "platform/foundation/NotificationCenter.h"

#include <cmath>

using namespace platform;

namespace {

struct EqualizerFilter : ModelFixture {
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();

    // The width goes into the record in octaves, whatever unit the live filter shows, so the Hz
    // widths expected from parametric filters are derived: one octave at 1000 Hz becomes 666.667
    // Hz.
    std::shared_ptr<CVNEqualizerFilterData> record(int type, double hz, double octaves, double gain = 0,
                                                   double resonance = 0) {
        auto r = CVNEqualizerFilterData::createInContext(context);
        r->setTypeAsEnum(type);
        r->setFrequencyAsDouble(hz);
        r->setBandwidthOctavesAsDouble(octaves);
        r->setGainAsDouble(gain);
        r->setResonanceAsDouble(resonance);
        return r;
    }
    std::shared_ptr<CVNEqualizerFilter> live(int type, double hz, double octaves, double gain = 0,
                                             bool withDataSource = true) {
        return CVNEqualizerFilter::filterWithFilterData(record(type, hz, octaves, gain), withDataSource ? eq : nullptr);
    }
};

// Records the change notifications of filter records.
struct ChangeLog {
    struct Entry {
        uint32_t changes;
        ObjectPtr notifier;
        bool hasNotifier;
    };
    QList<Entry> entries;
    // No sender is named, so notices from any filter record are logged, and a test makes its log
    // after the setup it does not want counted. The callback holds this, so the log must stay
    // where it was built.
    NotificationCenter::TokenPtr token = NotificationCenter::defaultCenter().addObserver(
        CVNEqualizerFilterDataChangeNotification, nullptr, [this](const Notification& n) {
            entries.append({n.userInfo.value("changes").toUInt(), n.userInfo.value("notifier").value<ObjectPtr>(),
                            n.userInfo.contains("notifier")});
        });
};

} // namespace

TEST_F(EqualizerFilter, ConversionsFollowTheJustification) {
    struct Case {
        int type;
        double f, octaves;
        // For a centred band of n octaves this is 2f(2^n - 1) / (2^n + 1): two octaves at 1000 Hz
        // give 2000 * 3/5 = 1200. When f is an edge it is f(2^n - 1) upwards or f(1 - 2^-n)
        // downwards, so three octaves down from 800 Hz give 700.
        double widthHz;         // bandwidthForFrequencyOctaves
        // Around a centre the octaves are split evenly, so one octave at 1000 Hz divides and
        // multiplies it by the square root of 2.
        CVNRange edgesOctaves;  // frequencyRangeForFrequencyOctaves
        // Around a centre the Hz are split evenly instead, which moves both edges down but keeps
        // their ratio: 1333.3333 / 666.6667 is still 2, one octave.
        CVNRange edgesHz;       // frequencyRangeForFrequencyBandwidth with widthHz
        double centreFromEdges; // frequencyForFrequencyRange of edgesOctaves
    };
    const Case cases[] = {
        // centre: the band f ± w/2 spans the octaves; frequency from the edges depends on the bandwidth base
        {0, 1000, 1, 666.6667, {707.1068, 1414.2136}, {666.6667, 1333.3333}, 1060.6602},
        {6, 1000, 2, 1200, {500, 2000}, {400, 1600}, 1250},
        // lower edge: the band lies above f
        {1, 1000, 1, 1000, {1000, 2000}, {1000, 2000}, 1000},
        {8, 500, 2, 1500, {500, 2000}, {500, 2000}, 500},
        // upper edge: the band lies below f
        {2, 1000, 1, 500, {500, 1000}, {500, 1000}, 1000},
        {9, 800, 3, 700, {100, 800}, {100, 800}, 800},
    };
    for (const auto& c : cases) {
        auto filter = CVNEqualizerFilter::create();
        filter->setType(c.type);
        EXPECT_NEAR(filter->bandwidthForFrequencyOctaves(c.f, c.octaves), c.widthHz, 1e-3) << c.type;
        EXPECT_NEAR(filter->octavesForFrequencyBandwidth(c.f, filter->bandwidthForFrequencyOctaves(c.f, c.octaves)),
                    c.octaves, 1e-9)
            << c.type;
        const CVNRange e = filter->frequencyRangeForFrequencyOctaves(c.f, c.octaves);
        EXPECT_NEAR(e.min, c.edgesOctaves.min, 1e-3) << c.type;
        EXPECT_NEAR(e.max, c.edgesOctaves.max, 1e-3) << c.type;
        const CVNRange h = filter->frequencyRangeForFrequencyBandwidth(c.f, c.widthHz);
        EXPECT_NEAR(h.min, c.edgesHz.min, 1e-3) << c.type;
        EXPECT_NEAR(h.max, c.edgesHz.max, 1e-3) << c.type;
        EXPECT_NEAR(filter->frequencyForFrequencyRange(c.edgesHz), c.type == 0 || c.type == 6 ? c.f : c.centreFromEdges,
                    1e-3)
            << c.type;
        // The octave edges are symmetric in log2, so the logs of 707.1 and 1414.2 average to
        // log2(1000). The Hz edges would not do here, because their logs average to about 942.8
        // Hz.
        const CVNRange logs{std::log2(e.min), std::log2(e.max)};
        EXPECT_NEAR(filter->frequencyOctavesForOctavesRange(logs),
                    c.type == 0 || c.type == 6   ? std::log2(c.f)
                    : c.type == 1 || c.type == 8 ? logs.min
                                                 : logs.max,
                    1e-9)
            << c.type;
    }
    // A centre band wider than twice its frequency measures its octaves from the centre up.
    auto band = CVNEqualizerFilter::create();
    // The lower edge would be 100 - 150 = -50 Hz, which has no logarithm, so the upper half from
    // 100 to 250 Hz is doubled and gives about 2.64 octaves.
    EXPECT_NEAR(band->octavesForFrequencyBandwidth(100, 300), 2 * (std::log2(250) - std::log2(100)), 1e-9);
    EXPECT_DOUBLE_EQ(CVNEqualizerFilter::qForFrequencyBandwidth(1000, 500), 2);
    EXPECT_DOUBLE_EQ(CVNEqualizerFilter::bandwidthForFrequencyQ(1000, 4), 250);
}

TEST_F(EqualizerFilter, ParametricWidthInEveryUnit) {
    auto f = live(CVNEqualizerFilterTypeParametric, 1000, 1, -6);
    EXPECT_NEAR(f->bandwidthHz(), 666.667, 1e-3);
    EXPECT_NEAR(f->q(), 1.5, 1e-9);
    EXPECT_NEAR(f->frequenciesUsed().min, 666.667, 1e-3);
    EXPECT_NEAR(f->frequenciesUsed().max, 1333.333, 1e-3);
    // These limits are 0.05 and 5 octaves converted at the present frequency: five octaves give
    // 2000 * 31/33 = 1878.79 Hz. Q runs the other way, so its smallest value, 1000 / 1878.79 =
    // 0.532, belongs to the widest band.
    EXPECT_NEAR(f->bandwidthHzRange().min, 34.65, 0.01);
    EXPECT_NEAR(f->bandwidthHzRange().max, 1878.79, 0.01);
    EXPECT_NEAR(f->qRange().min, 0.532, 0.001);
    EXPECT_NEAR(f->qRange().max, 28.86, 0.01);

    // In Hz the width stays in Hz; in Q the ratio stays.
    f->setFrequency(2000);
    EXPECT_NEAR(f->bandwidthHz(), 666.667, 1e-3);
    f->setFrequency(1000);
    ASSERT_TRUE(f->changeBandwidthUnits(CVNEqualizerBandwidthUnitsQ));
    EXPECT_NEAR(f->bandwidth(), 1.5, 1e-9);
    f->setFrequency(2000);
    EXPECT_NEAR(f->bandwidthHz(), 1333.333, 1e-3);
    EXPECT_NEAR(f->q(), 1.5, 1e-9);
}

TEST_F(EqualizerFilter, ClampsWithAndWithoutADataSource) {
    // With the equalizer: frequency 20 to 22040, octaves 0.05 to 5, resonance 0.05 to 5, no gain where the
    // type has none.
    auto p = live(CVNEqualizerFilterTypeParametric, 1000, 1);
    p->setFrequency(10);
    EXPECT_EQ(p->frequency(), 20);
    p->setFrequency(30000);
    EXPECT_EQ(p->frequency(), 22040);
    p->setOctaves(0.01);
    EXPECT_EQ(p->octaves(), 0.05);
    p->setOctaves(6);
    EXPECT_EQ(p->octaves(), 5);
    p->setGain(-200);
    EXPECT_EQ(p->gain(), -96);
    for (int type : {0, 1, 3, 7, 9}) {
        auto f = live(type, 1000, 1);
        f->setResonance(7);
        EXPECT_EQ(f->resonance(), 5) << type;
        f->setResonance(0.01);
        EXPECT_EQ(f->resonance(), 0.05) << type;
    }
    auto lowPass = live(CVNEqualizerFilterTypeLowPass, 1000, 1);
    // changeGain returns the change bits, and 0 means that nothing changed. A low pass has no
    // gain, so 6 is brought back to 0, the value it already holds.
    EXPECT_EQ(lowPass->changeGain(6), 0u);
    EXPECT_EQ(lowPass->gain(), 0);
    EXPECT_EQ(lowPass->changeGain(lowPass->gain()), 0u);

    // One-sided types take their width from the frequency to the end of the equalizer's range.
    auto lowShelf = live(CVNEqualizerFilterTypeLowShelf, 1000, 1);
    // The record asked for one octave, but the low shelf reaches from 20 to 1000 Hz: 980 Hz,
    // log2(1000 / 20) = 5.644 octaves and a Q of 1000 / 980. The limit of five octaves does not
    // apply to a width found this way.
    EXPECT_NEAR(lowShelf->bandwidthHz(), 980, 1e-9);
    EXPECT_NEAR(lowShelf->octaves(), 5.644, 1e-3);
    EXPECT_NEAR(lowShelf->q(), 1.0204, 1e-4);
    auto highShelf = live(CVNEqualizerFilterTypeHighShelf, 1000, 1);
    EXPECT_NEAR(highShelf->bandwidthHz(), 21040, 1e-9);
    EXPECT_NEAR(highShelf->octaves(), 4.462, 1e-3);
    EXPECT_FALSE(lowShelf->changeBandwidthUnits(CVNEqualizerBandwidthUnitsQ));
    EXPECT_EQ(lowShelf->bandwidthUnits(), CVNEqualizerBandwidthUnitsHz);

    // Without one nothing is clamped and the gain range is ±24 dB.
    auto free = live(CVNEqualizerFilterTypeParametric, 1000, 1, 0, false);
    EXPECT_EQ(free->gainRange(), (CVNRange{-24, 24}));
    EXPECT_EQ(free->frequencyRange(), (CVNRange{20, 48000}));
    // 5 Hz lies below the range the filter itself reports and is still kept, in the record too.
    // Without a data source the range informs a reader but limits nothing.
    free->setFrequency(5);
    EXPECT_EQ(free->frequency(), 5);
    EXPECT_EQ(free->sampleRate(), 44100);
    eqtest::nextTurns();
    EXPECT_EQ(free->filterData()->frequencyAsDouble(), 5);
}

TEST_F(EqualizerFilter, EditsAreWrittenBackWithTheFilterAsNotifier) {
    auto f = live(CVNEqualizerFilterTypeParametric, 1000, 1);
    ChangeLog log;
    f->setFrequency(10);
    // The live value changes at once; the record and its notice follow on a later turn.
    EXPECT_EQ(f->frequency(), 20);
    EXPECT_EQ(f->filterData()->frequencyAsDouble(), 1000);
    EXPECT_TRUE(log.entries.isEmpty());
    eqtest::nextTurns();
    EXPECT_EQ(f->filterData()->frequencyAsDouble(), 20);
    ASSERT_EQ(log.entries.size(), 1);
    // The bandwidth bit comes along because a width of one octave and 666.667 Hz cannot keep both
    // measures at 20 Hz, where one octave is only about 13.3 Hz.
    EXPECT_EQ(log.entries[0].changes, CVNEqualizerFilterChangeFrequency | CVNEqualizerFilterChangeBandwidth);
    EXPECT_EQ(log.entries[0].notifier.get(), f.get());

    // Three edits in one turn are not merged: each gives its own notice, in the order they were
    // made.
    f->setGainLocked(true);
    f->setBypass(true);
    f->setBandwidthUnits(CVNEqualizerBandwidthUnitsOctaves);
    eqtest::nextTurns();
    ASSERT_EQ(log.entries.size(), 4);
    EXPECT_EQ(log.entries[1].changes, 0x140u);
    EXPECT_EQ(log.entries[2].changes, 0x1u);
    EXPECT_EQ(log.entries[3].changes, 0x208u);
    EXPECT_TRUE(f->filterData()->gainLockedAsBool());
    EXPECT_TRUE(f->filterData()->bypassAsBool());
    EXPECT_EQ(f->filterData()->bandwidthUnitsAsEnum(), 1);
    EXPECT_EQ(f->nameBypassed(), f->name() + " (Bypassed)");

    // A clamped-back edit changes nothing and writes nothing, but announces the key again.
    auto recorder = std::make_shared<KeyRecorder>();
    recorder->watch(*f, {"frequency"});
    // The frequency is already 20, so 5 is clamped to the present value. A control still showing 5
    // needs the announcement to go back to 20.
    f->setFrequency(5);
    EXPECT_EQ(recorder->seen, (QStringList{"frequency"}));
    recorder->unwatch(*f, {"frequency"});
    eqtest::nextTurns();
    EXPECT_EQ(log.entries.size(), 4);
}

TEST_F(EqualizerFilter, ReloadingAChangeFromElsewhereReachesTheProcessing) {
    auto f = live(CVNEqualizerFilterTypeParametric, 1000, 1, 0);
    EXPECT_NEAR(f->frequencyResponse(1000), 0, 1e-6);
    f->filterData()->setGainAsDouble(-12);
    // Reads the fields named by the bits back from the record. At the centre of a parametric band
    // the response equals the gain, so -12 there shows that the digital filter was updated and not
    // just the stored value.
    f->updateWithChanges(CVNEqualizerFilterChangeGain);
    EXPECT_EQ(f->gain(), -12);
    EXPECT_NEAR(f->frequencyResponse(1000), -12, 0.01);
    // A type change brings a new digital filter.
    const auto before = f->dspFilter();
    f->filterData()->setTypeAsEnum(CVNEqualizerFilterTypeBandPass);
    f->updateWithChanges(CVNEqualizerFilterChangeType);
    // Straight after the switch to band pass the filter holds no digital filter, and its response
    // then reads 0 dB. Code that uses dspFilter must expect null.
    EXPECT_EQ(f->dspFilter(), nullptr);
    EXPECT_EQ(f->frequencyResponse(1000), 0);
    EXPECT_NE(before, nullptr);
}

TEST_F(EqualizerFilter, StepsLandOnMultiples) {
    struct Case {
        int kind;
        double from;
        bool up;
        double to;
    };
    // Kind 2 steps the frequency and kind 6 the gain. The results fit adding the step and rounding
    // to its nearest multiple: 1080 up gives 1180, hence 1200, while 1030 up gives 1130, hence
    // 1100. The step depends on value and direction: 1000 goes up by 100 but down by 50, and gain
    // moves by 1 dB above 0 and by 4 dB below it, so -3 up gives 1, hence 0.
    const Case cases[] = {
        {2, 1000, true, 1100},  {2, 1000, false, 950}, {2, 1030, true, 1100}, {2, 1080, true, 1200},
        {2, 1080, false, 1000}, {2, 1010, false, 900}, {6, 0, false, -4},     {6, 0, true, 1},
        {6, -3, true, 0},       {6, -1, true, 4},      {6, 2, false, 1},      {6, -3.9, false, -8},
    };
    for (const auto& c : cases) {
        auto f = live(CVNEqualizerFilterTypeParametric, c.kind == 2 ? c.from : 1000, 1, c.kind == 6 ? c.from : 0);
        f->parameterIncrease(c.kind, c.up);
        EXPECT_NEAR(c.kind == 2 ? f->frequency() : f->gain(), c.to, 1e-9) << c.kind << " " << c.from << " " << c.up;
    }
    auto lowPass = live(CVNEqualizerFilterTypeLowPass, 1000, 1);
    lowPass->parameterIncrease(CVNEqualizerParameterBandwidth, true);
    lowPass->parameterIncrease(CVNEqualizerParameterOctaves, true);
    EXPECT_NEAR(lowPass->bandwidthHz(), 21040, 1e-9);
    auto stop = live(CVNEqualizerFilterTypeBandStop, 1000, 1);
    stop->parameterIncrease(CVNEqualizerParameterGain, true);
    EXPECT_EQ(stop->gain(), 0);

    auto p = live(CVNEqualizerFilterTypeParametric, 1000, 1);
    p->setBandwidthUnits(CVNEqualizerBandwidthUnitsOctaves);
    EXPECT_EQ(p->bandwidthIncrement(), 0.1);
    EXPECT_EQ(p->bandwidthDefault(), 1);
    EXPECT_EQ(p->frequencyDefault(), 1000);
    p->setBandwidthUnits(CVNEqualizerBandwidthUnitsHz);
    EXPECT_EQ(p->bandwidthIncrement(), 50);
    EXPECT_EQ(p->bandwidthDecrement(), 50);
    // With no preset filter the default is the filter's own present value, so it moves along with
    // the frequency.
    p->setFrequency(1500);
    EXPECT_EQ(p->frequencyDefault(), 1500);
}

TEST_F(EqualizerFilter, DefaultsComeFromThePresetFilterOnALaterTurn) {
    auto f = live(CVNEqualizerFilterTypeParametric, 1000, 1);
    auto preset = record(CVNEqualizerFilterTypeParametric, 250, 2, -6, 0);
    f->setPresetFilterData(preset);
    EXPECT_EQ(f->frequencyDefault(), 1000);
    eqtest::nextTurns();
    EXPECT_EQ(f->frequencyDefault(), 250);
    EXPECT_EQ(f->gainDefault(), -6);
    // The factor 3/5 is (2^2 - 1) / (2^2 + 1), which makes 300 Hz. The conversion uses the
    // preset's 250 Hz and not the live filter's 1000 Hz, where two octaves would be 1200 Hz.
    EXPECT_NEAR(f->bandwidthDefault(), 2 * 250 * 3.0 / 5.0, 1e-9); // two octaves at 250 Hz, in Hz
}

TEST_F(EqualizerFilter, Texts) {
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(1500, 2), "1.50kHz");
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(12000, 2), "12.0kHz");
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(250, 2), "250Hz");
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(-6, 6), "-6.00dB");
    // The number of decimals is picked before rounding: 99.99 is below 100 and gets one decimal,
    // and rounding then turns it into 100.0.
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(99.99, 2), "100.0Hz");
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(100000, 2), "100kHz");
    EXPECT_EQ(CVNEqualizerFilter::formattedValue(-1500, 3, "W "), "W -1.50kHz");
    for (int kind : {4, 5, 7})
        EXPECT_EQ(CVNEqualizerFilter::parameterToUnits(kind), "");
    EXPECT_EQ(CVNEqualizerFilter::parameterToShortString(6), "Gain");
    EXPECT_EQ(CVNEqualizerFilter::parameterToString(1), "Unknown");
    EXPECT_EQ(CVNEqualizerFilter::typeToString(10), "Resonant High Shelf");
    EXPECT_EQ(CVNEqualizerFilter::typeToDetail(12), "Undefined Filter Type");
    auto f = CVNEqualizerFilter::create();
    // The name shows the zero-based index plus one, so a filter that has not been given an index
    // reads as 0.
    EXPECT_EQ(f->name(), "Filter 0");
    f->setIndex(2);
    EXPECT_EQ(f->name(), "Filter 3");
}

TEST_F(EqualizerFilter, FilterFromADictionaryDrawsButDoesNotProcess) {
    auto f = CVNEqualizerFilter::filterFromPList(
        {{"type", 0}, {"frequency", 1000.0}, {"bandwidthOctaves", 1.0}, {"gain", -6.0}}, eq);
    // The dictionary supplies values but no record to write back to. The gain reads -6, yet the
    // response stays at 0 because there is no digital filter to ask.
    EXPECT_EQ(f->filterData(), nullptr);
    EXPECT_EQ(f->dspFilter(), nullptr);
    EXPECT_EQ(f->gain(), -6);
    EXPECT_EQ(f->frequencyResponse(1000), 0);
}

namespace {

// Reads the filter's values when it is told of a change, as a bound control does.
class ValueReader : public Object {
public:
    QStringList keys;
    std::vector<std::shared_ptr<CVNEqualizerFilterData>> presetFilters;
    std::vector<CVNRange> gainRanges;
    // The cast holds only while the reader is attached to CVNEqualizerFilter objects. The values
    // are read inside the callback, so a notice sent before the new value was stored would be
    // caught with the old one.
    void observeValueForKeyPath(const QString& keyPath, Object* object, const KeyValueChange&, void*) override {
        auto* filter = static_cast<CVNEqualizerFilter*>(object);
        keys.append(keyPath);
        presetFilters.push_back(filter->presetFilterData());
        gainRanges.push_back(filter->gainRange());
    }
};

} // namespace

TEST_F(EqualizerFilter, ObserversAreToldOfThePresetFilterAndTheGainRangeAfterTheyAreStored) {
    auto f = live(CVNEqualizerFilterTypeParametric, 1000, 1, 0, false);
    auto reader = std::make_shared<ValueReader>();
    for (const char* key : {"presetFilterData", "gainRange", "resonanceRange"})
        f->addObserver(reader, QString::fromLatin1(key), 0, nullptr);

    auto preset = record(CVNEqualizerFilterTypeParametric, 250, 2, -6, 0);
    f->setPresetFilterData(preset);
    f->setPresetFilterData(preset); // the same record again tells nothing
    f->setPresetFilterData(nullptr);
    ASSERT_EQ(reader->keys, (QStringList{"presetFilterData", "presetFilterData"}));
    EXPECT_EQ(reader->presetFilters[0], preset);
    EXPECT_EQ(reader->presetFilters[1], nullptr);

    // Attaching to the equalizer widens the gain range from ±24 dB; the resonance range stays as it is.
    reader->keys.clear();
    f->setDataSource(eq);
    // The other two keys are still watched, so the exact match also proves that they stayed
    // silent.
    ASSERT_EQ(reader->keys, (QStringList{"gainRange"}));
    EXPECT_EQ(reader->gainRanges.back().min, -96);
    EXPECT_EQ(reader->gainRanges.back().max, 24);
    f->removeObserver(reader.get(), "presetFilterData");
    f->removeObserver(reader.get(), "gainRange");
    f->removeObserver(reader.get(), "resonanceRange");
}

namespace {

// The gain in dB a live filter gives a steady tone, measured over whole periods once the start has died away.
double toneGainDb(CVNEqualizerFilter& filter, double hz) {
    constexpr double kRate = 44100;
    // About 186 ms at this rate, left out of both sums so that only the steady state counts.
    const int settle = 8192;
    // Takes enough whole periods to fill at least about 4096 samples: 1000 Hz needs 93 periods, or
    // 4101 samples. A cut-off period would skew the energy, most of all for low tones.
    const int periods = int(std::ceil(4096 * hz / kRate));
    const int measured = int(std::lround(periods * kRate / hz));
    const int total = settle + measured;
    OwnedAudioBufferList buffer(2, uint32_t(total));
    for (int i = 0; i < total; ++i)
        buffer.channel(0)[i] = buffer.channel(1)[i] = float(0.25 * std::sin(2 * M_PI * hz * i / kRate));
    // The input is summed before processing, because the filter writes its output over the same
    // buffer.
    double in = 0;
    for (int i = settle; i < total; ++i)
        in += double(buffer.channel(0)[i]) * buffer.channel(0)[i];
    // The same filter is measured with several tones, so what the last one left behind must be
    // cleared.
    EqualizerFilterResetState(&filter);
    EqualizerFilterProcessBuffers(&filter, buffer.get(), uint32_t(total));
    double out = 0;
    for (int i = settle; i < total; ++i)
        out += double(buffer.channel(0)[i]) * buffer.channel(0)[i];
    // Sums of squares are energies, hence the factor 10 and not 20: half the amplitude gives a
    // ratio of 0.25 and -6.02 dB.
    return 10 * std::log10(out / in);
}

} // namespace

// Heard, not drawn: what each band type does to tones an octave outside its band, up to the top of the range.
TEST_F(EqualizerFilter, BandsLeaveTonesAnOctaveOutsideThemAlone) {
    // The band pass is held to the same rule as the other two: a tone outside its band must come
    // through within 0.5 dB and not be cut.
    for (int type : {CVNEqualizerFilterTypeParametric, CVNEqualizerFilterTypeBandPass, CVNEqualizerFilterTypeBandStop})
        for (double hz : {1000.0, 5000.0, 12000.0, 16000.0, 18000.0, 20000.0})
            for (double octaves : {0.05, 1.0, 3.0, 5.0}) {
                auto f = live(type, hz, octaves, 6);
                const auto [lo, hi] = f->frequenciesUsed();
                const std::string where = CVNEqualizerFilter::typeToString(type).toStdString() + " at " +
                                          std::to_string(hz) + " Hz, " + std::to_string(octaves) + " octaves";
                EXPECT_NEAR(toneGainDb(*f, lo / 2), 0, 0.5) << where << ", below";
                // The upper tone is tried only where it stays below half the sample rate with room
                // to spare. One octave at 5000 Hz ends at 6666.7 Hz, so 13333 Hz is tested; at
                // 12000 Hz it ends at 16000 Hz and the doubled tone is left out.
                if (2 * hi < 21000) {
                    EXPECT_NEAR(toneGainDb(*f, 2 * hi), 0, 0.5) << where << ", above";
                }
            }

    // The cases that were heard: +12 dB at 18 kHz lifted 1 kHz by 12 dB, a 17 kHz stop cut it by 60 dB.
    auto peak = live(CVNEqualizerFilterTypeParametric, 18000, 1, 12);
    EXPECT_NEAR(toneGainDb(*peak, 1000), 0, 0.1);
    EXPECT_NEAR(toneGainDb(*peak, 18000), 12, 0.2);
    auto stop = live(CVNEqualizerFilterTypeBandStop, 17000, 1);
    EXPECT_NEAR(toneGainDb(*stop, 1000), 0, 0.1);
    // The stop must still cut deeply at its own frequency, otherwise a filter that did nothing
    // would pass.
    EXPECT_LT(toneGainDb(*stop, 17000), -30);
}
