/*
 * Drives a playback parameter set through typed setters, key access, dictionaries and a save with
 * reload, mostly by writing one form of a value and reading another. Tempo and pitch pair a
 * rounded value with an unrounded one, gains pair a linear value with decibels, and a combined pan
 * mode stands for a mode plus a mono flag. The setters keep such pairs in step, while primitive
 * writes go past them, which is how tests produce absent or inconsistent values. Sets live in the
 * fixture's store context, and defaults come from the model or from the shared configuration
 * provider.
 */
#include "ModelFixture.h"

#include "model/CVNPlaybackParams.h"

#include <cmath>

using namespace platform;

namespace {

// Adds shortcuts to the store fixture. The set is built at the moment params() is called, so a
// test that changes the configured defaults first sees them in the next set.
struct PlaybackParams : ModelFixture {
    std::shared_ptr<CVNPlaybackParams> params() { return CVNPlaybackParams::createInContext(context); }
    static float f(const QVariant& v) { return v.toFloat(); }
};

} // namespace

TEST_F(PlaybackParams, RoundingSettersStoreTheRoundedValueBesideTheUnroundedOne) {
    struct Case {
        const char* setter;
        double value;
        float unrounded;
        float rounded;
    } cases[] = {
        {"tempo", 12.5, 13, 13},
        {"tempo", -12.5, -13, -13},
        {"tempoNoRounding", 12.4, 12.4f, 12},
        {"pitch", 0.125, 0.13f, 0.13f},
        {"pitchNoRounding", 0.3349, 0.3349f, 0.33f},
    };
    auto p = params();
    for (const Case& c : cases) {
        const QString setter = QString::fromLatin1(c.setter);
        // Both setters of a family share a prefix, so "tempoNoRounding" also leads to the base key
        // "tempo"; adding the suffix below then names the unrounded partner.
        const QString key =
            setter.startsWith(QLatin1String("tempo")) ? QStringLiteral("tempo") : QStringLiteral("pitch");
        ASSERT_TRUE(p->setValueForKey(c.value, setter));
        EXPECT_FLOAT_EQ(f(p->valueForKey(key + QStringLiteral("NoRounding"))), c.unrounded)
            << c.setter << " " << c.value;
        EXPECT_FLOAT_EQ(f(p->valueForKey(key)), c.rounded) << c.setter << " " << c.value;
    }
    EXPECT_FLOAT_EQ(CVNPlaybackParams::roundValue(12.5f, CVNPlaybackParamTypeTempo), 13.0f);
    EXPECT_FLOAT_EQ(CVNPlaybackParams::roundValue(0.125f, CVNPlaybackParamTypePitch), 0.13f);
    // File pan has no rounding step, so 0.125 comes back as it went in.
    EXPECT_FLOAT_EQ(CVNPlaybackParams::roundValue(0.125f, CVNPlaybackParamTypeFilePan), 0.125f);
}

// Decibels are 20 * log10(gain): 6 dB becomes 10^(6/20) = 1.9952624, and a gain of 2 becomes
// 6.0206 dB. Writing either side updates the other.
TEST_F(PlaybackParams, GainsKeepLinearAndDecibelsTogetherAndNeverReachMinusInfinity) {
    auto p = params();
    p->setFileGainDbAsFloat(6);
    EXPECT_FLOAT_EQ(p->fileGainAsFloat(), 1.9952624f);
    p->setLineGain(2.0);
    EXPECT_FLOAT_EQ(p->lineGainDbAsFloat(), 6.0205998f);
    // Zero and negative gains have no finite logarithm, and 1e-9 would be -180 dB; these inputs
    // settle on the floor of -96 dB.
    for (double silent : {0.0, -1.0, 1e-9}) {
        p->setFileGain(silent);
        EXPECT_EQ(p->fileGainDbAsFloat(), -96.0f) << silent;
    }
    // NaN compares false with any number, so a plain "below the floor" test would let it through;
    // it has to end on the floor too.
    EXPECT_EQ(CVNPlaybackParams::gainDbFromGain(std::nanf("")), -96.0f);
}

// Assigning the same tempo twice reports both tempo keys twice, while the second, equal file gain
// stays silent.
TEST_F(PlaybackParams, TempoAnnouncesEveryAssignmentGainsOnlyRealChanges) {
    auto p = params();
    auto recorder = std::make_shared<KeyRecorder>();
    recorder->watch(*p, {QStringLiteral("tempo"), QStringLiteral("tempoNoRounding"), QStringLiteral("fileGain"),
                         QStringLiteral("fileGainDb")});
    p->setTempoAsFloat(10);
    p->setTempoAsFloat(10);
    // The order of the reports is part of the check: tempo comes before its unrounded partner,
    // whereas decibels come before the linear gain.
    EXPECT_EQ(recorder->seen, (QStringList{"tempo", "tempoNoRounding", "tempo", "tempoNoRounding"}));
    recorder->seen.clear();
    p->setFileGainAsFloat(0.5f);
    p->setFileGainAsFloat(0.5f);
    EXPECT_EQ(recorder->seen, (QStringList{"fileGainDb", "fileGain"}));
    recorder->unwatch(*p, {"tempo", "tempoNoRounding", "fileGain", "fileGainDb"});
}

// The combined mode folds two stored values into one number: 0 is mode 0 without mono, 1 is mode 0
// with mono, and 2 is mode 1. One set runs through the cases in turn, so the step from 1 to 2 also
// proves that the mono flag is cleared again.
TEST_F(PlaybackParams, CombinedPanModeAndItsPartsStayConsistent) {
    struct Case {
        int combined;
        int mode;
        bool mono;
        int settled; // a value above 2 selects pan without mono and settles on 2
    } cases[] = {{1, 0, true, 1}, {2, 1, false, 2}, {0, 0, false, 0}, {7, 1, false, 2}};
    auto p = params();
    for (const Case& c : cases) {
        p->setFilePanModeCombined(c.combined);
        EXPECT_EQ(p->filePanMode().toInt(), c.mode) << c.combined;
        EXPECT_EQ(p->fileMono().toBool(), c.mono) << c.combined;
        EXPECT_EQ(p->filePanModeAsEnum(), c.settled);
    }
    // The line side starts as balance, so switching mono on gives balance with mono. Choosing mode
    // 1 afterwards reads as pan, although mono was set just before.
    p->setLineMono(true);
    EXPECT_EQ(p->linePanModeAsEnum(), CVNPanModeBalanceMono);
    p->setLinePanMode(1);
    EXPECT_EQ(p->linePanModeAsEnum(), CVNPanModePan);
}

// These read fallbacks differ from the creation defaults: a new set has line gain 1 and frequency
// 3000, yet once the values are removed both read as 0. File gain falls back to 1 in either case.
TEST_F(PlaybackParams, AbsentValuesReadAsTheirFixedDefaults) {
    auto p = params();
    // Primitive writes skip the setters, which would otherwise bring the partner values into line.
    for (const char* key : {"tempo", "fileGain", "lineGain", "fileCCCFreq"})
        p->setPrimitiveValueForKey({}, QString::fromLatin1(key));
    EXPECT_EQ(p->tempoAsFloat(), 0.0f);
    EXPECT_EQ(p->fileGainAsFloat(), 1.0f);
    EXPECT_EQ(p->lineGainAsFloat(), 0.0f);
    EXPECT_EQ(p->fileCCCFreqAsFloat(), 0.0f);
    // State 5 is not handed back as stored; the getter answers 0.
    p->setFileCCCStateAsEnum(5);
    EXPECT_EQ(p->fileCCCStateAsEnum(), 0);
}

TEST_F(PlaybackParams, SwappingTheParkedValueTwiceRestoresIt) {
    auto p = params();
    p->setTempoNoRounding(12.345);
    p->swapTempoTemporary();
    EXPECT_EQ(p->tempoAsFloat(), 0.0f);
    EXPECT_FALSE(p->tempoNoRounding().isValid());
    EXPECT_FLOAT_EQ(f(p->valueForKey(QStringLiteral("tempoTemporary"))), 12.345f);
    p->swapTempoTemporary();
    EXPECT_FLOAT_EQ(f(p->tempoNoRounding()), 12.345f);
    EXPECT_FLOAT_EQ(p->tempoAsFloat(), 12.35f) << "a swap rounds tempo to hundredths";
    EXPECT_FALSE(p->valueForKey(QStringLiteral("tempoTemporary")).isValid());
}

// Defaults are checked in three situations: without a provider, with a configuration record that
// has no default set, and with one that has. The last two need the shared provider, which the
// fixture removes again in TearDown.
TEST_F(PlaybackParams, NewSetsTakeBuiltInDefaultsOrTheConfigurationsDefaultSet) {
    auto p = params();
    EXPECT_EQ(p->tempoAsFloat(), 0.0f);
    EXPECT_EQ(p->pitchAsFloat(), 0.0f);
    EXPECT_EQ(p->fileGainAsFloat(), 1.0f);
    EXPECT_EQ(p->lineGainAsFloat(), 1.0f);
    EXPECT_EQ(p->fileGainDbAsFloat(), 0.0f);
    EXPECT_EQ(p->lineGainDbAsFloat(), 0.0f);
    EXPECT_EQ(p->filePanModeAsEnum(), CVNPanModePan);
    EXPECT_EQ(p->filePanMode().toInt(), 1);
    EXPECT_EQ(p->linePanModeAsEnum(), CVNPanModeBalance);
    EXPECT_EQ(p->fileCCCStateAsEnum(), 0);
    EXPECT_EQ(p->fileCCCFreqAsFloat(), 3000.0f);
    EXPECT_EQ(p->fileCCCOctavesAsFloat(), 2.0f);

    // Inserting the record directly goes round createInContext, so these values come from the
    // model's own attribute defaults.
    auto bare = insert<CVNPlaybackParams>(CVNPlaybackParams::kEntityName);
    EXPECT_EQ(bare->lineGainAsFloat(), 1.0f) << "store defaults are the built-in ones";
    EXPECT_EQ(bare->lineGainDbAsFloat(), 0.0f);

    auto provider = std::make_shared<FakeConfigDataProvider>();
    provider->record = insert<CVNConfigData>(CVNConfigData::kEntityName);
    CVNConfigDataProvider::setSharedProvider(provider);
    EXPECT_EQ(CVNPlaybackParams::defaultValueForType(CVNPlaybackParamTypeFileGain, false).toFloat(), 1.0f)
        << "no default set: built in";
    // The default set is linked first and edited afterwards. The next new set still picks up tempo
    // -20 and line gain -6 dB, so the defaults are read when a set is made, not when the link is
    // set.
    provider->record->setValueForKey(recordValue(bare), QStringLiteral("defaultPlaybackParams"));
    bare->setTempoAsFloat(-20);
    bare->setLineGainDbAsFloat(-6);
    auto made = params();
    EXPECT_EQ(made->tempoAsFloat(), -20.0f);
    EXPECT_FLOAT_EQ(made->lineGainDbAsFloat(), -6.0f);
    EXPECT_EQ(CVNPlaybackParams::defaultValueForType(CVNPlaybackParamTypeFilePanModeCombined, true).toDouble(), 0.0);
    // The none type has no default, and the answer is an invalid variant instead of a zero that
    // could pass for a value.
    EXPECT_FALSE(CVNPlaybackParams::defaultValueForType(CVNPlaybackParamTypeNone, false).isValid());
}

// Tempo and pitch alone have a separate unrounded key; the other types name the same key twice. A
// gain and its decibel form share one flag, 8 for the file and 32 for the line. Flags do not
// follow the order of the types: file gain is type 2 with flag 8, file pan type 3 with flag 4.
TEST_F(PlaybackParams, TypesKeysAndFlags) {
    const struct {
        int type;
        const char* key;
        const char* unrounded;
        CVNPlaybackParamFlags flag;
    } cases[] = {
        {0, "tempo", "tempoNoRounding", 1},
        {1, "pitch", "pitchNoRounding", 2},
        {2, "fileGain", "fileGain", 8},
        {3, "filePan", "filePan", 4},
        {4, "lineGain", "lineGain", 32},
        {5, "linePan", "linePan", 16},
        {6, "filePanModeCombined", "filePanModeCombined", 0},
        {7, "linePanModeCombined", "linePanModeCombined", 0},
        {8, "fileGainDb", "fileGainDb", 8},
        {9, "lineGainDb", "lineGainDb", 32},
        {10, "fileCCCState", "fileCCCState", 0},
        {11, "fileCCCFreq", "fileCCCFreq", 0},
        {12, "fileCCCOctaves", "fileCCCOctaves", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVNPlaybackParams::keyFromPlaybackParamType(c.type), QLatin1String(c.key));
        EXPECT_EQ(CVNPlaybackParams::keyNoRoundingFromPlaybackParamType(c.type), QLatin1String(c.unrounded));
        // The way back accepts both spellings, so "tempo" and "tempoNoRounding" each lead to type
        // 0.
        EXPECT_EQ(CVNPlaybackParams::playbackParamTypeForKey(QLatin1String(c.key)), c.type);
        EXPECT_EQ(CVNPlaybackParams::playbackParamTypeForKey(QLatin1String(c.unrounded)), c.type);
        EXPECT_EQ(CVNPlaybackParams::flagForPlaybackParamType(c.type), c.flag) << c.type;
    }
    // Number 13 stands for "no type": it gives a null key and no flag, and it is the answer for a
    // key without a type. A shared prefix is not enough, as "tempoTemporary" shows.
    EXPECT_TRUE(CVNPlaybackParams::keyFromPlaybackParamType(13).isNull());
    EXPECT_EQ(CVNPlaybackParams::flagForPlaybackParamType(13), 0u);
    EXPECT_EQ(CVNPlaybackParams::playbackParamTypeForKey(QStringLiteral("tempoTemporary")), 13);
}

// Access by type follows the same rules as the named setters: 12.6 is stored as 13 or kept at
// 12.6, and -6 dB also moves the linear gain to 10^(-6/20) = 0.5011872. Writing an unknown type is
// ignored, and reading one gives an invalid variant.
TEST_F(PlaybackParams, ValuesByTypeRoundOrNotAndIgnoreUnknownTypes) {
    auto p = params();
    p->setValue(12.6, CVNPlaybackParamTypeTempo);
    EXPECT_EQ(p->valueForParamType(CVNPlaybackParamTypeTempo).toFloat(), 13.0f);
    p->setValueNoRounding(12.6, CVNPlaybackParamTypeTempo);
    EXPECT_FLOAT_EQ(p->tempoNoRounding().toFloat(), 12.6f);
    p->setValueNoRounding(-6.0, CVNPlaybackParamTypeFileGainDb);
    EXPECT_FLOAT_EQ(p->fileGainAsFloat(), 0.5011872f);
    p->setValue(99, 13);
    EXPECT_FALSE(p->valueForParamType(13).isValid());
}

// Raw writes save a set whose parts disagree: a fractional tempo, a zero gain without decibels,
// and a mono flag beside mode 0. After the reload tempo is 12 with 12.4 beside it, and the
// combined mode is derived from mode and flag.
TEST_F(PlaybackParams, LoadingRepairsDerivedValuesWithoutTurningTheSetIntoAChange) {
    auto p = params();
    p->setPrimitiveValueForKey(12.4, QStringLiteral("tempo"));
    p->setPrimitiveValueForKey(0.0, QStringLiteral("lineGain"));
    p->setPrimitiveValueForKey(QVariant(), QStringLiteral("lineGainDb"));
    p->setPrimitiveValueForKey(true, QStringLiteral("fileMono"));
    p->setPrimitiveValueForKey(0, QStringLiteral("filePanMode"));
    auto clean = params();
    clean->setTempoAsFloat(5);
    // The identifier is taken as text now because refetch() replaces the context, and this record
    // belongs to the old one.
    const QString cleanUri = clean->objectID().uriRepresentation();
    auto loaded = refetch(p);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->tempoAsFloat(), 12.0f);
    EXPECT_FLOAT_EQ(loaded->tempoNoRounding().toFloat(), 12.4f);
    EXPECT_EQ(loaded->lineGainDbAsFloat(), -96.0f) << "the floor, not -inf";
    EXPECT_EQ(loaded->filePanModeAsEnum(), CVNPanModeBalanceMono);
    auto cleanLoaded = context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(cleanUri));
    ASSERT_NE(cleanLoaded, nullptr);
    // If repairs wrote to a consistent record as well, merely loading it would leave something to
    // save.
    EXPECT_FALSE(cleanLoaded->hasChanges()) << "a consistent set needs no repair";
}

// The set goes through real JSON text, so the values return as JSON numbers and must still produce
// equal attributes.
TEST_F(PlaybackParams, DictionaryFormRoundTripsThroughJson) {
    auto p = params();
    p->setTempoAsFloatNoRounding(12.4f);
    p->setPitchAsFloat(-1.5f);
    p->setFileGainDbAsFloat(-3);
    p->setLinePanAsFloat(0.25f);
    p->setLinePanModeAsEnum(CVNPanModeBalanceMono);
    p->setValueForKey(7.5, QStringLiteral("pitchTemporary"));
    const QVariantMap json = jsonRoundTrip(p->asDictionary());
    auto copy = insert<CVNPlaybackParams>(CVNPlaybackParams::kEntityName);
    copy->updateFromDictionary(json);
    // The keys come from the model, so an attribute added to the entity is compared without
    // touching this test. An absent value and a zero both convert to 0.0 here; the comparison of
    // dictionary keys below adds a check on which entries are written.
    for (const QString& key : model->entity(CVNPlaybackParams::kEntityName)->attributeNames())
        EXPECT_EQ(copy->valueForKey(key).toDouble(), p->valueForKey(key).toDouble()) << key.toStdString();
    EXPECT_EQ(copy->asDictionary().keys(), p->asDictionary().keys());

    // An update replaces the whole set instead of merging into it: file gain is missing from this
    // dictionary and goes from -3 dB back to 1.
    copy->updateFromDictionary(QVariantMap{{QStringLiteral("tempo"), QStringLiteral("fast")}});
    EXPECT_EQ(copy->tempoAsFloat(), 0.0f) << "an unusable value is skipped; the missing unrounded value resets both";
    EXPECT_EQ(copy->fileGainAsFloat(), 1.0f);
    // Input of another type is accepted without a crash and leaves the gain at 1.
    copy->updateFromDictionary(QStringLiteral("not a dictionary"));
    EXPECT_EQ(copy->fileGainAsFloat(), 1.0f);

    auto other = params();
    other->copyAttributesFromPlaybackParams(*p);
    EXPECT_FLOAT_EQ(other->fileGainDbAsFloat(), -3.0f);
    EXPECT_FLOAT_EQ(other->tempoNoRounding().toFloat(), 12.4f);
}
