/*
 * Holds a set of tempo, pitch, gain and pan values and keeps its linked keys in step: rounded with
 * unrounded, linear gain with decibels, combined pan mode with mode and mono. Access by type goes
 * through the key table and then through key-value coding, which leads to the setters registered
 * in staticClassInfo. New sets take their defaults from the configuration's default set, or from
 * built-in values when there is none. Values read from a dictionary are clamped before they reach
 * the setters, and awakeFromFetch repairs linked keys after loading.
 */
#include "model/CVNPlaybackParams.h"

#include "model/CVNConfigData.h"
#include "model/CVNConfigDataProvider.h"
#include "platform/objectstore/AttributeDescription.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNRecordDictionary.h"

#include <array>
#include <cmath>

using platform::isNilOrNull;

namespace {

// The order must match CVNPlaybackParamType, since the type is used as the index: 5 is linePan in
// both.
const std::array<QString, 13>& paramKeys() {
    static const std::array<QString, 13> keys = {QStringLiteral("tempo"),
                                                 QStringLiteral("pitch"),
                                                 QStringLiteral("fileGain"),
                                                 QStringLiteral("filePan"),
                                                 QStringLiteral("lineGain"),
                                                 QStringLiteral("linePan"),
                                                 QStringLiteral("filePanModeCombined"),
                                                 QStringLiteral("linePanModeCombined"),
                                                 QStringLiteral("fileGainDb"),
                                                 QStringLiteral("lineGainDb"),
                                                 QStringLiteral("fileCCCState"),
                                                 QStringLiteral("fileCCCFreq"),
                                                 QStringLiteral("fileCCCOctaves")};
    return keys;
}

// Leaves out negative numbers and CVNPlaybackParamTypeNone (13), which would index past the end of
// the key table.
bool isParamType(int type) {
    return type >= 0 && type <= CVNPlaybackParamTypeFileCCCOctaves;
}

// Builds the key for one of the two channels, so one implementation serves both: line with
// "GainDb" gives lineGainDb.
QString prefixed(bool line, const char* suffix) {
    return (line ? QStringLiteral("line") : QStringLiteral("file")) + QLatin1String(suffix);
}

// Numbers compared as numbers; both absent counts as equal.
bool sameNumber(const QVariant& a, const QVariant& b) {
    const bool aAbsent = isNilOrNull(a), bAbsent = isNilOrNull(b);
    if (aAbsent || bAbsent)
        return aAbsent == bAbsent;
    return a.toDouble() == b.toDouble();
}

} // namespace

// An absolute change is counted from normal speed, an incremental one is a plain share: a change
// of 10 gives 1.1 when absolute and 0.1 when incremental.
float CVNTempoFactorFromTempoChange(bool incremental, float change) {
    return incremental ? change / 100.0f : (change + 100.0f) / 100.0f;
}

// The reverse of CVNTempoFactorFromTempoChange with the same flag: 1.1 gives about 10 when
// absolute, and so does 0.1 when incremental.
float CVNTempoChangeFromTempoFactor(bool incremental, float factor) {
    return incremental ? factor * 100.0f : factor * 100.0f - 100.0f;
}

// Halves go away from zero: 0.125 gives a quotient of 12.5, which rounds to 13 and comes back as
// 0.13; -0.125 becomes -0.13.
float CVNRoundToHundredths(float value) {
    const float quotient = float(double(value) / 0.01);
    return float(double(std::round(quotient)) * 0.01);
}

// Ties the keys whose setters have rules to those setters, so that writing by key keeps linked
// values together. Pan and the fileCCC keys have no entry, as no setter in this class adds rules
// for them. The table is built once, on first use.
const platform::ClassInfo& CVNPlaybackParams::staticClassInfo() {
    using P = CVNPlaybackParams;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<P>(QStringLiteral("CVNPlaybackParams"), CVNManagedRecord::staticClassInfo())
            .property(QStringLiteral("tempo"), &P::tempo, &P::setTempo)
            .property(QStringLiteral("tempoNoRounding"), &P::tempoNoRounding, &P::setTempoNoRounding)
            .property(QStringLiteral("pitch"), &P::pitch, &P::setPitch)
            .property(QStringLiteral("pitchNoRounding"), &P::pitchNoRounding, &P::setPitchNoRounding)
            .property(QStringLiteral("fileGain"), &P::fileGain, &P::setFileGain)
            .property(QStringLiteral("fileGainDb"), &P::fileGainDb, &P::setFileGainDb)
            .property(QStringLiteral("lineGain"), &P::lineGain, &P::setLineGain)
            .property(QStringLiteral("lineGainDb"), &P::lineGainDb, &P::setLineGainDb)
            .property(QStringLiteral("filePanMode"), &P::filePanMode, &P::setFilePanMode)
            .property(QStringLiteral("fileMono"), &P::fileMono, &P::setFileMono)
            .property(QStringLiteral("filePanModeCombined"), &P::filePanModeCombined, &P::setFilePanModeCombined)
            .property(QStringLiteral("linePanMode"), &P::linePanMode, &P::setLinePanMode)
            .property(QStringLiteral("lineMono"), &P::lineMono, &P::setLineMono)
            .property(QStringLiteral("linePanModeCombined"), &P::linePanModeCombined, &P::setLinePanModeCombined)
            .build();
    return info;
}

// ----- class operations

std::shared_ptr<CVNPlaybackParams>
CVNPlaybackParams::createInContext(const platform::ManagedObjectContextPtr& context) {
    auto params = insertInContext<CVNPlaybackParams>(context, kEntityName);
    if (!params)
        return nullptr;
    // Types run in ascending order, so a linear gain is set before its decibel value. With the
    // built-in defaults, gain 1 already stores 0 dB, and the later write of 0 dB finds an equal
    // number and changes nothing.
    for (int type = 0; type <= CVNPlaybackParamTypeFileCCCOctaves; ++type)
        params->setValue(defaultValueForType(type, false), type);
    return params;
}

// The defaults of linked keys agree: gain 1 goes with 0 dB, which the default branch supplies.
// File panning starts in pan mode (2), line panning in balance (0). A number that is no type gives
// an invalid value.
QVariant CVNPlaybackParams::builtInDefaultValueForType(int type) {
    switch (type) {
    case CVNPlaybackParamTypeFileGain:
    case CVNPlaybackParamTypeLineGain:
        return 1.0f;
    case CVNPlaybackParamTypeFilePanModeCombined:
        return 2u;
    case CVNPlaybackParamTypeLinePanModeCombined:
    case CVNPlaybackParamTypeFileCCCState:
        return 0u;
    case CVNPlaybackParamTypeFileCCCFreq:
        return 3000.0f;
    case CVNPlaybackParamTypeFileCCCOctaves:
        return 2.0f;
    default:
        return isParamType(type) ? QVariant(0.0f) : QVariant();
    }
}

QVariant CVNPlaybackParams::defaultValueForType(int type, bool incremental) {
    // An incremental set describes changes, so its default is 0 and the configuration is not
    // asked.
    if (incremental)
        return 0.0;
    auto config = CVNConfigDataProvider::sharedConfigData();
    if (!config)
        return builtInDefaultValueForType(type);
    // Tells a missing default set from a set whose value is absent: the absent value is returned
    // as it is, and only a missing set leads to the built-in value.
    bool hasDefaultSet = false;
    QVariant value;
    // The block writes to local variables by reference, which works only because this call waits
    // for it to finish.
    cvnPerformBlockAndWait(config, [&] {
        if (auto defaults = config->defaultPlaybackParams()) {
            hasDefaultSet = true;
            const QString key = keyFromPlaybackParamType(type);
            if (!key.isNull())
                value = defaults->valueForKey(key);
        }
    });
    return hasDefaultSet ? value : builtInDefaultValueForType(type);
}

void CVNPlaybackParams::setDefaultValue(const QVariant& value, int type) {
    auto config = CVNConfigDataProvider::sharedConfigData();
    const QString key = keyFromPlaybackParamType(type);
    if (!config || key.isNull())
        return;
    // This call does not wait, so the block keeps its own copies of value and key. It looks up the
    // configuration again when it runs and does nothing if that has gone.
    std::weak_ptr<CVNConfigData> weakConfig = config;
    cvnPerformBlock(config, [weakConfig, value, key] {
        auto config = weakConfig.lock();
        auto defaults = config ? config->defaultPlaybackParams() : nullptr;
        // An equal number is not written, so the default set is not marked as changed for nothing.
        if (defaults && !sameNumber(defaults->valueForKey(key), value))
            defaults->setValueForKey(value, key);
    });
}

// A gain has one flag for both its linear and its decibel type. Types without a flag, such as the
// pan modes, give 0, so they are never treated as incremental in updateFromDictionary.
CVNPlaybackParamFlags CVNPlaybackParams::flagForPlaybackParamType(int type) {
    switch (type) {
    case CVNPlaybackParamTypeTempo:
        return CVNPlaybackParamFlagTempo;
    case CVNPlaybackParamTypePitch:
        return CVNPlaybackParamFlagPitch;
    case CVNPlaybackParamTypeFileGain:
    case CVNPlaybackParamTypeFileGainDb:
        return CVNPlaybackParamFlagFileGain;
    case CVNPlaybackParamTypeFilePan:
        return CVNPlaybackParamFlagFilePan;
    case CVNPlaybackParamTypeLineGain:
    case CVNPlaybackParamTypeLineGainDb:
        return CVNPlaybackParamFlagLineGain;
    case CVNPlaybackParamTypeLinePan:
        return CVNPlaybackParamFlagLinePan;
    default:
        return 0;
    }
}

// Returns a null string for an unknown type; callers test for that before they use the key.
QString CVNPlaybackParams::keyFromPlaybackParamType(int type) {
    return isParamType(type) ? paramKeys()[size_t(type)] : QString();
}

// Only tempo and pitch have an unrounded twin; other types use their ordinary key.
QString CVNPlaybackParams::keyNoRoundingFromPlaybackParamType(int type) {
    if (type == CVNPlaybackParamTypeTempo)
        return QStringLiteral("tempoNoRounding");
    if (type == CVNPlaybackParamTypePitch)
        return QStringLiteral("pitchNoRounding");
    return keyFromPlaybackParamType(type);
}

// The reverse of both key functions above: an unrounded key gives the same type as its rounded
// one, so both get the same range and flag.
int CVNPlaybackParams::playbackParamTypeForKey(const QString& key) {
    if (key == QLatin1String("tempoNoRounding"))
        return CVNPlaybackParamTypeTempo;
    if (key == QLatin1String("pitchNoRounding"))
        return CVNPlaybackParamTypePitch;
    const auto& keys = paramKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return int(i);
    return CVNPlaybackParamTypeNone;
}

// ----- setters with rules

void CVNPlaybackParams::storeWithRounding(const QString& unroundedKey, const QString& key, const QVariant& unrounded,
                                          const QVariant& rounded) {
    // Both did-change calls come after both values are stored, so an observer told of either key
    // reads a matching pair. The calls are nested, with the key opened last closed first.
    willChangeValueForKey(unroundedKey);
    storeSilently(unroundedKey, unrounded);
    willChangeValueForKey(key);
    storeSilently(key, rounded);
    didChangeValueForKey(key);
    didChangeValueForKey(unroundedKey);
}

namespace {
// An absent value stays absent instead of turning into 0.
QVariant roundedOrAbsent(const QVariant& value, float (*round)(float)) {
    return isNilOrNull(value) ? QVariant() : QVariant(round(value.toFloat()));
}
float roundWhole(float v) {
    return std::round(v);
}
} // namespace

// Writing the rounded key drops the fraction from both: 10.4 is stored as 10 under tempo and
// tempoNoRounding. A value that cannot be coerced leaves both as they were.
void CVNPlaybackParams::setTempo(const QVariant& value) {
    bool ok = false;
    const QVariant v = roundedOrAbsent(coerced(QStringLiteral("tempo"), value, &ok), roundWhole);
    if (ok)
        storeWithRounding(QStringLiteral("tempoNoRounding"), QStringLiteral("tempo"), v, v);
}

// Keeps the exact value beside the rounded one: 10.4 stays 10.4 under tempoNoRounding, and tempo
// becomes 10.
void CVNPlaybackParams::setTempoNoRounding(const QVariant& value) {
    bool ok = false;
    const QVariant v = coerced(QStringLiteral("tempoNoRounding"), value, &ok);
    if (ok)
        storeWithRounding(QStringLiteral("tempoNoRounding"), QStringLiteral("tempo"), v,
                          roundedOrAbsent(v, roundWhole));
}

// Works like setTempo but with steps of a hundredth: 1.236 becomes 1.24 under both keys.
void CVNPlaybackParams::setPitch(const QVariant& value) {
    bool ok = false;
    const QVariant v = roundedOrAbsent(coerced(QStringLiteral("pitch"), value, &ok), CVNRoundToHundredths);
    if (ok)
        storeWithRounding(QStringLiteral("pitchNoRounding"), QStringLiteral("pitch"), v, v);
}

// Keeps 1.236 under pitchNoRounding while pitch gets 1.24.
void CVNPlaybackParams::setPitchNoRounding(const QVariant& value) {
    bool ok = false;
    const QVariant v = coerced(QStringLiteral("pitchNoRounding"), value, &ok);
    if (ok)
        storeWithRounding(QStringLiteral("pitchNoRounding"), QStringLiteral("pitch"), v,
                          roundedOrAbsent(v, CVNRoundToHundredths));
}

float CVNPlaybackParams::gainDbFromGain(float gain) {
    // Written as a negated test so that NaN lands here too, along with zero and negative gains,
    // none of which has a usable logarithm.
    if (!(gain > 0.0f))
        return kMinimumGainDb;
    // A gain of 0.5 gives about -6.02 dB and a gain of 1 gives 0; very small gains stop at the
    // floor.
    const float db = 20.0f * std::log10(gain);
    return db < kMinimumGainDb ? kMinimumGainDb : db;
}

float CVNPlaybackParams::gainFromGainDb(float gainDb) {
    return std::pow(10.0f, gainDb / 20.0f);
}

// Shared by the four gain setters. Whichever key is written, the other one is calculated from it,
// and both are stored together.
void CVNPlaybackParams::setGain(bool line, bool decibels, const QVariant& value) {
    const QString gainKey = prefixed(line, "Gain");
    const QString dbKey = prefixed(line, "GainDb");
    bool ok = false;
    const QVariant v = coerced(decibels ? dbKey : gainKey, value, &ok);
    // Writing the number already held stops here. Besides sparing observers, this keeps the other
    // key from drifting through a needless conversion.
    if (!ok || sameNumber(v, stored(decibels ? dbKey : gainKey)))
        return;
    QVariant gain = v, db = v;
    // Clearing one form clears the other as well, so that no stale twin remains.
    if (isNilOrNull(v))
        gain = db = QVariant();
    else if (decibels)
        gain = gainFromGainDb(v.toFloat());
    else
        db = gainDbFromGain(v.toFloat());
    // Both keys are announced and stored before the did-change calls, so observers do not see a
    // new gain beside an old decibel value.
    willChangeValueForKey(gainKey);
    willChangeValueForKey(dbKey);
    storeSilently(gainKey, gain);
    storeSilently(dbKey, db);
    didChangeValueForKey(dbKey);
    didChangeValueForKey(gainKey);
}

// Pan mode wins over mono: mode 1 gives 2 whether mono is set or not. With mode 0, mono decides
// between 1 and 0.
uint CVNPlaybackParams::combinedFromModeAndMono(bool line) const {
    if (integerValue(prefixed(line, "PanMode")) != 0)
        return CVNPanModePan;
    return boolValue(prefixed(line, "Mono")) ? CVNPanModeBalanceMono : CVNPanModeBalance;
}

void CVNPlaybackParams::storeCombinedFromModeAndMono(bool line) {
    const QString combinedKey = prefixed(line, "PanModeCombined");
    const uint combined = combinedFromModeAndMono(line);
    // Stores the key directly instead of calling setPanModeCombined, which would call back into
    // setMono and setPanMode.
    if (!has(combinedKey) || integerValue(combinedKey) != qint64(combined))
        storeNotifying(combinedKey, combined);
}

void CVNPlaybackParams::setPanMode(bool line, const QVariant& value) {
    if (storeNotifying(prefixed(line, "PanMode"), value))
        storeCombinedFromModeAndMono(line);
}

void CVNPlaybackParams::setMono(bool line, const QVariant& value) {
    if (storeNotifying(prefixed(line, "Mono"), value))
        storeCombinedFromModeAndMono(line);
}

// Splits the combined number into its two parts: 0 is mode 0 without mono, 1 is mode 0 with mono,
// 2 is mode 1 without mono.
void CVNPlaybackParams::setPanModeCombined(bool line, const QVariant& value) {
    if (!storeNotifying(prefixed(line, "PanModeCombined"), value))
        return;
    // Read into a local before the parts are set, because each part's setter recalculates the
    // stored number. Going from 2 to 1, setMono(true) still finds mode 1 and puts 2 back;
    // setPanMode(0) then makes it 1. Reading the key again between the two steps would take the
    // wrong value.
    const qint64 combined = integerValue(prefixed(line, "PanModeCombined"));
    const QString monoKey = prefixed(line, "Mono"), modeKey = prefixed(line, "PanMode");
    const bool wantMono = combined == CVNPanModeBalanceMono;
    if (!has(monoKey) || boolValue(monoKey) != wantMono)
        setMono(line, wantMono);
    const qint64 wantMode = combined > CVNPanModeBalanceMono ? 1 : 0;
    // Comes last, so that the final recalculation sees both new parts.
    if (!has(modeKey) || integerValue(modeKey) != wantMode)
        setPanMode(line, wantMode);
}

// Exchanges the exact value with the one parked under the Temporary key, so a second call brings
// the first exact value back. The rounded key is not exchanged but derived from the value that
// comes in.
void CVNPlaybackParams::swapTemporary(const QString& key) {
    const QString unroundedKey = key + QStringLiteral("NoRounding");
    const QString temporaryKey = key + QStringLiteral("Temporary");
    const QVariant unrounded = stored(unroundedKey);
    const QVariant parked = stored(temporaryKey);
    const QStringList keys{unroundedKey, temporaryKey, key};
    // All three keys are announced before the first store and reported after the last, so
    // observers see the finished exchange.
    for (const QString& k : keys)
        willChangeValueForKey(k);
    storeSilently(unroundedKey, parked);
    storeSilently(temporaryKey, unrounded);
    // If nothing was parked, the unrounded key becomes absent while the rounded one becomes 0.
    storeSilently(key, CVNRoundToHundredths(isNilOrNull(parked) ? 0.0f : parked.toFloat()));
    for (const QString& k : keys)
        didChangeValueForKey(k);
}

// Only 0 and 1 are accepted as states; a stored 5 or -1 reads as 0.
int CVNPlaybackParams::fileCCCStateAsEnum() const {
    const qint64 state = integerValue(QStringLiteral("fileCCCState"));
    return state > 1 || state < 0 ? 0 : int(state);
}

// ----- values by type

QVariant CVNPlaybackParams::valueForParamType(int type) const {
    return isParamType(type) ? valueForKey(keyFromPlaybackParamType(type)) : QVariant();
}

// Writing by key runs the registered setter, so linked keys follow. A number that is no type is
// ignored.
void CVNPlaybackParams::setValue(const QVariant& value, int type) {
    if (isParamType(type))
        setValueForKey(value, keyFromPlaybackParamType(type));
}

// Like setValue, but tempo and pitch keep their exact value beside the rounded one.
void CVNPlaybackParams::setValueNoRounding(const QVariant& value, int type) {
    if (isParamType(type))
        setValueForKey(value, keyNoRoundingFromPlaybackParamType(type));
}

// ----- dictionary form

QVariantMap CVNPlaybackParams::asDictionary() const {
    return attributesAsMutableDictionary(*this);
}

namespace {
// The widest ranges any player quality offers: what a settings file or a backup may set.
class ReadingRanges final : public CVNPlaybackParamsRangeProcotol {
public:
    // As speed factors these limits are 0.05 and 4: (-95 + 100) / 100 and (300 + 100) / 100.
    CVNRange tempoRange() const override { return {-95, 300}; }
    CVNRange pitchRange() const override { return {-12.9, 12.9}; }
    CVNRange panRange() const override { return {-1, 1}; }
    CVNRange gainRange() const override { return CVNPlaybackParams::playbackParamsGainRange(); }
    CVNRange gainRangeDb() const override { return {CVNPlaybackParams::kMinimumGainDb, 24}; }
};
} // namespace

const CVNPlaybackParamsRangeProcotol& CVNPlaybackParams::readingRanges() {
    static const ReadingRanges ranges;
    return ranges;
}

QVariant CVNPlaybackParams::readValue(const QVariant& value, int type, bool incremental, const QVariant& current) {
    // Text and booleans are not clamped here; they go on as they came.
    if (!platform::AttributeDescription::isNumericValue(value) || value.metaType().id() == QMetaType::Bool)
        return value;
    const double v = value.toDouble();
    if (!std::isfinite(v))
        return current; // refused: a NaN tempo would play at normal speed while reporting NaN
    // A linear gain is a factor even as a change; the others change by at most their whole span.
    const bool linearGain = type == CVNPlaybackParamTypeFileGain || type == CVNPlaybackParamTypeLineGain;
    const float clamped = clampValue(float(v), type, incremental && !linearGain, &readingRanges());
    // The original variant is returned when clamping and the step through float changed nothing,
    // so an integer such as a pan mode of 2 keeps its type. A tempo of 500 comes back as 300.
    return double(clamped) == v ? value : QVariant(clamped);
}

void CVNPlaybackParams::updateFromDictionary(const QVariant& dictionary, uint32_t incrementalFlags) {
    // Anything but a map is ignored and leaves the set unchanged.
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    QVariantMap map = dictionary.toMap();
    // Works on a copy of the map, so the caller's stays as it was. Unknown keys and null values
    // are not adjusted here but are still passed on to updateAttributesFromDictionary.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const int type = playbackParamTypeForKey(it.key());
        if (type != CVNPlaybackParamTypeNone && !platform::isNilOrNull(it.value()))
            it.value() =
                readValue(it.value(), type, incrementalFlags & flagForPlaybackParamType(type), valueForKey(it.key()));
    }
    updateAttributesFromDictionary(*this, map, true);
}

void CVNPlaybackParams::copyAttributesFromPlaybackParams(const CVNPlaybackParams& other) {
    copyAttributesFromObject(*this, other);
}

// ----- ranges

float CVNPlaybackParams::clampValue(float value, int type, bool incremental,
                                    const CVNPlaybackParamsRangeProcotol* ranges) {
    // Without ranges there is no limit, and the value is returned as given.
    if (!ranges)
        return value;
    CVNRange range;
    switch (type) {
    case CVNPlaybackParamTypeTempo:
        range = ranges->tempoRange();
        break;
    case CVNPlaybackParamTypePitch:
        range = ranges->pitchRange();
        break;
    case CVNPlaybackParamTypeFileGain:
    case CVNPlaybackParamTypeLineGain:
        range = ranges->gainRange();
        break;
    case CVNPlaybackParamTypeFilePan:
    case CVNPlaybackParamTypeLinePan:
        range = ranges->panRange();
        break;
    case CVNPlaybackParamTypeFileGainDb:
    case CVNPlaybackParamTypeLineGainDb:
        range = ranges->gainRangeDb();
        break;
    // Pan modes and the fileCCC types have no range and pass unchanged.
    default:
        return value;
    }
    // A change may lead from one end of the range to the other, in either direction: a tempo range
    // of -95 to 300 allows changes from -395 to 395, a pan range of -1 to 1 allows -2 to 2.
    if (incremental) {
        const double span = std::fabs(range.max - range.min);
        range = {-span, span};
    }
    // Compared as double, because the limits are doubles. NaN fails both tests and would be
    // returned as it is, which is why readValue turns it away before calling this.
    const double v = value;
    if (v > range.max)
        return float(range.max);
    if (v < range.min)
        return float(range.min);
    return value;
}

// Expects tempo as a speed factor and turns it into a change before clamping, since the range is
// given in changes: an absolute factor of 5 becomes 400, which readingRanges limits to 300. Other
// types are clamped directly.
float CVNPlaybackParams::convertAndClampValue(float value, int type, bool incremental,
                                              const CVNPlaybackParamsRangeProcotol* ranges) {
    if (type == CVNPlaybackParamTypeTempo)
        value = CVNTempoChangeFromTempoFactor(incremental, value);
    return clampValue(value, type, incremental, ranges);
}

// Uses the same steps as the setters, whole numbers for tempo and hundredths for pitch, so the
// result matches what they would store.
float CVNPlaybackParams::roundValue(float value, int type) {
    if (type == CVNPlaybackParamTypePitch)
        return CVNRoundToHundredths(value);
    if (type == CVNPlaybackParamTypeTempo)
        return std::round(value);
    return value;
}

// The entries are decibels, loudest first; 0 leaves the level unchanged.
QList<double> CVNPlaybackParams::playbackParamsGainMenuValues() {
    return {12, 6, 3, 0, -3, -6, -12, -24, -48, -96};
}

// ----- loading

void CVNPlaybackParams::awakeFromFetch() {
    // Repairs are written only where the stored state is off, so a loaded set does not turn up as changed.
    const QVariant storedTempo = tempo();
    // The repair starts from the rounded key. A tempo stored as 10.4 without an unrounded value
    // becomes 10.4 under tempoNoRounding and 10 under tempo; a whole tempo with an equal twin is
    // left alone.
    if (!sameNumber(tempoNoRounding(), storedTempo) ||
        !sameNumber(storedTempo, roundedOrAbsent(storedTempo, roundWhole)))
        setTempoNoRounding(storedTempo);
    const QVariant storedPitch = pitch();
    // The same repair for pitch, where the stored value must already be a multiple of a hundredth.
    if (!sameNumber(pitchNoRounding(), storedPitch) ||
        !sameNumber(storedPitch, roundedOrAbsent(storedPitch, CVNRoundToHundredths)))
        setPitchNoRounding(storedPitch);
    // The linear gain decides on loading, and the decibel value is recalculated from it. It is
    // stored silently, without telling observers.
    const float fileDb = gainDbFromGain(fileGainAsFloat());
    // The fresh value is widened from float to double, the form in which sameNumber compares both
    // sides.
    if (!sameNumber(fileGainDb(), double(fileDb)))
        storeSilently(QStringLiteral("fileGainDb"), fileDb);
    const float lineDb = gainDbFromGain(lineGainAsFloat());
    if (!sameNumber(lineGainDb(), double(lineDb)))
        storeSilently(QStringLiteral("lineGainDb"), lineDb);
    // Mode and mono decide on loading: mode 1 with a stored combined value of 0 gives 2. Storing
    // silently also avoids setPanModeCombined, which would overwrite the two parts from the
    // outdated number.
    for (bool line : {true, false}) {
        const QString combinedKey = prefixed(line, "PanModeCombined");
        const uint combined = combinedFromModeAndMono(line);
        if (!has(combinedKey) || integerValue(combinedKey) != qint64(combined))
            storeSilently(combinedKey, combined);
    }
}
