/*
 * Implements a song's audio mark as a key-value record: it registers the properties, derives
 * labels and single-flag values from stored attributes, and keeps the mark in order among its
 * neighbours. Setters normalise the incoming value before storing it; those for labels, index,
 * type and flags also announce the derived keys that depend on it. Time changes go through
 * CVNTimeBounds and are then passed on to a linked song's loop positions. The time setters do not
 * call checkSortedIndex themselves, so reordering is a separate step. Restoring from a dictionary
 * depends on its sequence: type, time, loop end, then the rest.
 */
#include "model/CVNAudioMark.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "model/CVNTimeBounds.h"
#include "model/CVNTimeIntervalFormatting.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "utilities/CVNRecordDictionary.h"
#include "utilities/CVNStringEnhancements.h"
#include "utilities/CVNUUID.h"

#include <cmath>

using platform::isNilOrNull;

namespace {

const QString kLabel = QStringLiteral("label");
const QString kShortLabel = QStringLiteral("shortLabel");
const QString kSortedIndex = QStringLiteral("sortedIndex");
const QString kType = QStringLiteral("audioMarkType");
const QString kTime = QStringLiteral("time");
const QString kLoopTime = QStringLiteral("loopTime");
const QString kUuid = QStringLiteral("uuid");
const QString kChangeFlags = QStringLiteral("changeFlags");
const QString kChangeIncremental = QStringLiteral("changeIncremental");
const QString kDerivedLabel = QStringLiteral("audioMarkLabel");
const QString kDerivedShortLabel = QStringLiteral("audioMarkShortLabel");
const QString kDerivedLongLabel = QStringLiteral("audioMarkLongLabel");

// Ties one bit of a flags attribute to a boolean key of its own. The flagsKey member is a
// reference, so it must name a string that outlives the table, such as the constants above.
struct Mirror {
    const QString& flagsKey;
    uint32_t bit;
    QString name;
};

// Both the class registration and setBits walk this table, so a new entry gets its accessor and
// its change announcements together. Incremental flags have entries for tempo and pitch alone.
const QList<Mirror>& mirrors() {
    static const QList<Mirror> list = {
        {kChangeFlags, CVNPlaybackParamFlagTempo, QStringLiteral("changeFlagTempo")},
        {kChangeFlags, CVNPlaybackParamFlagPitch, QStringLiteral("changeFlagPitch")},
        {kChangeFlags, CVNPlaybackParamFlagFilePan, QStringLiteral("changeFlagFilePan")},
        {kChangeFlags, CVNPlaybackParamFlagFileGain, QStringLiteral("changeFlagFileGain")},
        {kChangeFlags, CVNPlaybackParamFlagLinePan, QStringLiteral("changeFlagLinePan")},
        {kChangeFlags, CVNPlaybackParamFlagLineGain, QStringLiteral("changeFlagLineGain")},
        {kChangeIncremental, CVNPlaybackParamFlagTempo, QStringLiteral("changeIncrementalTempo")},
        {kChangeIncremental, CVNPlaybackParamFlagPitch, QStringLiteral("changeIncrementalPitch")},
    };
    return list;
}

// With no text given, the key itself serves as the default text. The test is isNull, not isEmpty,
// so an explicitly empty text would be passed through.
QString tr(const QString& key, const QString& table = {}, const QString& text = {}) {
    return platform::localizedString(key, table, text.isNull() ? key : text);
}

// Announces `keys` around a change, innermost last, so derived keys nest inside the key that was set.
template <class F> void announcing(platform::Object& object, const QStringList& keys, F&& change) {
    // Each will-change call has to come before the store, while observers can still read the old
    // value.
    for (const QString& key : keys)
        object.willChangeValueForKey(key);
    change();
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        object.didChangeValueForKey(*it);
}

// Null counts as false, a bool is taken as it is, and other values are true when their number is
// not zero, so 0.5 is true and 0 is false.
bool truthOf(const QVariant& v) {
    if (isNilOrNull(v))
        return false;
    return v.metaType().id() == QMetaType::Bool ? v.toBool() : v.toDouble() != 0.0;
}

} // namespace

const platform::ClassInfo& CVNAudioMark::staticClassInfo() {
    // Built once, on the first call; the function-local static makes that initialisation
    // thread-safe.
    static const platform::ClassInfo info = [] {
        using M = CVNAudioMark;
        platform::ClassInfoBuilder<M> b(QStringLiteral("CVNAudioMark"), CVNManagedRecord::staticClassInfo());
        b.property(kLabel, &M::label, &M::setLabel)
            .property(kShortLabel, &M::shortLabel, &M::setShortLabel)
            .property(kSortedIndex, &M::sortedIndex, &M::setSortedIndex)
            .property(kType, &M::audioMarkType, &M::setAudioMarkType)
            .property(kChangeFlags, &M::changeFlags, &M::setChangeFlags)
            .property(kChangeIncremental, &M::changeIncremental, &M::setChangeIncremental)
            .property(QStringLiteral("delayTime"), &M::delayTime, &M::setDelayTime)
            .property(QStringLiteral("changePeriod"), &M::changePeriod, &M::setChangePeriod)
            .property(kTime, &M::time, &M::setTime)
            .property(kLoopTime, &M::loopTime, &M::setLoopTime)
            .readonly(kDerivedLabel, &M::audioMarkLabel)
            .readonly(kDerivedShortLabel, &M::audioMarkShortLabel)
            .readonly(kDerivedLongLabel, &M::audioMarkLongLabel);
        // The lambdas capture m by value because they are stored in the class info and run long
        // after this loop has ended.
        for (const Mirror& m : mirrors())
            b.computed(
                m.name, [m](const M& mark) { return QVariant(mark.flagMirror(m.flagsKey, m.bit)); },
                [m](M& mark, const QVariant& on) { mark.setFlagMirror(m.flagsKey, m.bit, on); });
        return b.build();
    }();
    return info;
}

// ----- class operations

std::shared_ptr<CVNAudioMark> CVNAudioMark::createInContext(const platform::ManagedObjectContextPtr& context) {
    auto mark = insertInContext<CVNAudioMark>(context, kEntityName);
    // A mark starts out with its own playback parameters, so code that edits the changes finds an
    // object to write to. Nothing is attached when the insert yields no mark.
    if (mark)
        mark->setValueForKey(recordValue(CVNPlaybackParams::createInContext(context)),
                             QStringLiteral("changePlaybackParams"));
    return mark;
}

// Types 0 and 4 share one fixed, untranslated word, and unknown types give a null string. Callers
// that pass type() have out-of-range values mapped to undefined first.
QString CVNAudioMark::stringForAudioMarkType(int type) {
    switch (type) {
    case 0:
    case 4:
        return QStringLiteral("Undefined");
    case CVNAudioMarkTypeLoop:
        return tr(QStringLiteral("Loop Mark"));
    case CVNAudioMarkTypePosition:
        return tr(QStringLiteral("Position Mark"));
    case CVNAudioMarkTypeSkip:
        return tr(QStringLiteral("Skip Mark"));
    default:
        return {};
    }
}

// Unlike stringForAudioMarkType, types 0 and 4 are described here as positions. The English
// sentence is the default text, and the short key is what gets looked up in the table.
QString CVNAudioMark::descriptionForAudioMarkType(int type) {
    const QString table = QStringLiteral("Localizable");
    switch (type) {
    case CVNAudioMarkTypeLoop:
        return tr(QStringLiteral("AudioMarkLoop"), table,
                  QStringLiteral("Describes a loop with start and end positions."));
    case CVNAudioMarkTypeSkip:
        return tr(QStringLiteral("AudioMarkSkip"), table,
                  QStringLiteral("Causes the audio playback to skip forward to the next audio mark."));
    case 0:
    case CVNAudioMarkTypePosition:
    case 4:
        return tr(QStringLiteral("AudioMarkPosition"), table,
                  QStringLiteral("Indicates a position within the audio file."));
    default:
        return {};
    }
}

QString CVNAudioMark::imageNameForAudioMarkType(int type) {
    if (type == CVNAudioMarkTypeLoop)
        return QStringLiteral("icon_marks_loop");
    if (type == CVNAudioMarkTypeSkip)
        return QStringLiteral("icon_marks_skip");
    // Undefined and unknown types also get the position icon, so the result is never empty.
    return QStringLiteral("icon_marks_position");
}

// Zero means no repeat and a negative count means endless: 3 gives "3 times", 0 gives "None" and
// -1 gives "Forever", before translation.
QString CVNAudioMark::stringForLoopRepeatCount(int count) {
    if (count > 0)
        return QStringLiteral("%1 %2").arg(count).arg(tr(QStringLiteral("times")));
    return count == 0 ? tr(QStringLiteral("None")) : tr(QStringLiteral("Forever"));
}

// These words are not translated, so log lines read the same in every language.
QString CVNAudioMark::logStringForAudioMarkType(int type) {
    switch (type) {
    case CVNAudioMarkTypeLoop:
        return QStringLiteral("loop");
    case CVNAudioMarkTypePosition:
        return QStringLiteral("pos");
    case CVNAudioMarkTypeSkip:
        return QStringLiteral("skip");
    case 0:
    case 4:
        return QStringLiteral("undef");
    default:
        return {};
    }
}

// Formats index, type, time and loop end, separated by colons, as in "2:loop:1.500000:4.000000".
// Without a mark, the caller's fallback time and index are used with "undef" and a loop end of 0.
QString CVNAudioMark::logStringForAudioMark(const std::shared_ptr<CVNAudioMark>& mark, double timeIfNil,
                                            qint64 indexIfNil) {
    // The index is narrowed to match %u. A fallback of kNotFound therefore prints as 4294967295
    // where unsigned has 32 bits.
    if (!mark)
        return QString::asprintf("%u:undef:%f:%f", unsigned(indexIfNil), timeIfNil, 0.0);
    return QString::asprintf("%u:%s:%f:%f", unsigned(mark->index()),
                             qPrintable(logStringForAudioMarkType(int(mark->integerValue(kType)))),
                             mark->timeAsInterval(), mark->loopTimeAsInterval());
}

// ----- labels

QString CVNAudioMark::automaticShortLabel() const {
    // Reads the raw stored number instead of type(), which would turn types above the known range
    // into undefined and so lose their number.
    const qint64 type = integerValue(kType);
    if (type == CVNAudioMarkTypeLoop || type == CVNAudioMarkTypePosition || type > 4)
        return QString::number(index());
    return {};
}

// Takes the label as an argument, so a caller can see the resulting text for a label that has not
// been stored. An empty label falls back to the name of the type.
QString CVNAudioMark::audioMarkLabelForLabel(const QString& label) const {
    return label.isEmpty() ? stringForAudioMarkType(type()) : label;
}

QString CVNAudioMark::audioMarkShortLabelForLabel(const QString& shortLabel) const {
    const qint64 type = integerValue(kType);
    // These types show no short label even when one is stored. The stored text is left alone, so
    // it appears again if the type changes back.
    if (type == CVNAudioMarkTypeUndefined || type == CVNAudioMarkTypeSkip || type == 4)
        return {};
    return shortLabel.isEmpty() ? automaticShortLabel() : shortLabel;
}

QString CVNAudioMark::audioMarkLongLabel() const {
    QString shortPart = audioMarkShortLabel();
    if (shortPart.isEmpty()) // skip and undefined marks show their place
        shortPart = QString::number(index());
    // The two-argument form of arg fills both places in one pass, so a "%2" inside a user's short
    // label is not taken for a placeholder. An unlabelled loop at index 2 reads "2 - Loop Mark"
    // before translation.
    return QStringLiteral("%1 - %2").arg(shortPart, audioMarkLabel());
}

void CVNAudioMark::updateAudioMarkLabel() {
    // The change is empty on purpose: the label is computed on reading, so observers only need to
    // be told to read it again. The long label contains this one and must be announced as well.
    announcing(*this, {kDerivedLabel}, [] {});
    updateAudioMarkLongLabel();
}

void CVNAudioMark::updateAudioMarkShortLabel() {
    announcing(*this, {kDerivedShortLabel}, [] {});
    updateAudioMarkLongLabel();
}

void CVNAudioMark::updateAudioMarkLongLabel() {
    announcing(*this, {kDerivedLongLabel}, [] {});
}

void CVNAudioMark::setLabel(const QVariant& label) {
    const QString trimmed = isNilOrNull(label) ? QString() : CVNString::stringByTrimmingWhiteSpace(label.toString());
    // A label that is null or only white space is stored as null, which makes audioMarkLabel fall
    // back to the type name. The derived keys are announced around the same store, so their
    // observers see old and new text correctly.
    announcing(*this, {kLabel, kDerivedLabel, kDerivedLongLabel},
               [&] { storeSilently(kLabel, trimmed.isEmpty() ? QVariant() : QVariant(trimmed)); });
}

void CVNAudioMark::setShortLabel(const QVariant& shortLabel) {
    QString trimmed =
        isNilOrNull(shortLabel) ? QString() : CVNString::stringByTrimmingWhiteSpace(shortLabel.toString());
    // A short label equal to the automatic number is not stored, so it keeps following the index.
    // At index 3, entering "3" stores null, and after a move to index 5 the mark shows "5"; a
    // stored "3" would have stayed.
    if (trimmed == automaticShortLabel())
        trimmed.clear();
    announcing(*this, {kShortLabel, kDerivedShortLabel, kDerivedLongLabel},
               [&] { storeSilently(kShortLabel, trimmed.isEmpty() ? QVariant() : QVariant(trimmed)); });
}

// A value that cannot be coerced is dropped without any announcement. The derived labels are
// announced because the index appears in the automatic short label and in the long label.
void CVNAudioMark::setSortedIndex(const QVariant& index) {
    bool ok = false;
    const QVariant v = coerced(kSortedIndex, index, &ok);
    if (ok)
        announcing(*this, {kSortedIndex, kDerivedLabel, kDerivedShortLabel, kDerivedLongLabel},
                   [&] { storeSilently(kSortedIndex, v); });
}

void CVNAudioMark::setAudioMarkType(const QVariant& type) {
    bool ok = false;
    const QVariant v = coerced(kType, type, &ok);
    // The type decides the fallback label and whether a short label is shown at all, so every
    // derived label is announced with it.
    if (ok)
        announcing(*this, {kType, kDerivedLabel, kDerivedShortLabel, kDerivedLongLabel},
                   [&] { storeSilently(kType, v); });
}

// Maps a stored number below 0 or above CVNAudioMarkTypeSkip to undefined, so callers can switch
// on the result. Code that must tell such numbers apart reads integerValue(kType) instead.
int CVNAudioMark::type() const {
    const qint64 type = integerValue(kType);
    return type >= 0 && type <= CVNAudioMarkTypeSkip ? int(type) : CVNAudioMarkTypeUndefined;
}

// ----- flags

void CVNAudioMark::setBits(const QString& key, const QVariant& flags) {
    bool ok = false;
    const QVariant v = coerced(key, flags, &ok);
    const uint32_t before = bitsValue(key);
    const uint32_t after = isNilOrNull(v) ? 0 : uint32_t(v.toLongLong());
    // Comparing as bits makes null and 0 equal, so replacing one with the other stores nothing.
    if (!ok || before == after)
        return;
    // Going from 5 to 6 gives 5 ^ 6 = 3, so the mirrors for bits 1 and 2 are announced while the
    // one for bit 4 is not.
    QStringList keys{key};
    for (const Mirror& m : mirrors())
        if (m.flagsKey == key && ((before ^ after) & m.bit))
            keys.append(m.name);
    announcing(*this, keys, [&] { storeSilently(key, v); });
}

void CVNAudioMark::setFlagMirror(const QString& flagsKey, uint32_t bit, const QVariant& on) {
    const uint32_t flags = bitsValue(flagsKey);
    const bool wanted = truthOf(on);
    // Leaves early when the bit already has the wanted state, so no announcement is sent for
    // nothing.
    if (bool(flags & bit) == wanted)
        return;
    // Only the one bit changes. From flags 5, switching bit 2 on stores 7 and switching bit 4 off
    // stores 1. Going through setBits also announces the flags key itself.
    setBits(flagsKey, wanted ? (flags | bit) : (flags & ~bit));
}

void CVNAudioMark::setTenths(const QString& key, const QVariant& seconds) {
    bool ok = false;
    const QVariant v = coerced(key, seconds, &ok);
    // Null is stored as 0 and not left absent, and other values are rounded with a step of 0.1
    // seconds.
    if (ok)
        storeNotifying(key, roundToStep(isNilOrNull(v) ? 0.0 : v.toDouble(), 0.1));
}

void CVNAudioMark::setUserTouching(bool touching) {
    setValueForKey(touching, QStringLiteral("userTouchingAsNumber"));
    // Posted after the value is set, so an observer that reads userTouching sees the new state.
    // The post goes out on each call, even if the value did not change.
    platform::NotificationCenter::defaultCenter().post(kCVNAudioMarkUserTouchingChangeNotificationName,
                                                       shared_from_this());
}

// ----- times

std::shared_ptr<CVNMediaItemLocalData> CVNAudioMark::mediaItemLocalData() const {
    return related<CVNMediaItemLocalData>(QStringLiteral("mediaItemLocalData"));
}

std::shared_ptr<CVNPlaybackParams> CVNAudioMark::changePlaybackParams() const {
    return related<CVNPlaybackParams>(QStringLiteral("changePlaybackParams"));
}

// Stores the mark's start within the song's playback range and passes the result on to a song that
// uses this mark as one of its loop ends.
void CVNAudioMark::setTime(const QVariant& seconds) {
    bool ok = false;
    const QVariant v = coerced(kTime, seconds, &ok);
    if (!ok)
        return;
    // Without a song there are no limits to add, and both bound lists stay empty.
    const auto song = mediaItemLocalData();
    QList<CVNTimeBounds::Bound> lower, upper;
    if (song) {
        lower.append({QStringLiteral("playbackStartTime"), song});
        upper.append({QStringLiteral("playbackEndTime"), song});
    }
    QList<CVNTimeBounds::Dependent> above;
    // The loop end is listed as depending on the time for loop marks only; for other types it
    // takes no part in the update.
    if (integerValue(kType) == CVNAudioMarkTypeLoop)
        above.append({kLoopTime, false});
    // The returned value, not the one passed in, is what goes on to the loop position, so song and
    // mark agree after any adjustment. The A link is tested first, and B is updated only when
    // there is no A link.
    const QVariant time = CVNTimeBounds::updateTimeProperty(*this, kTime, v, lower, upper, above, {}, 0.0);
    if (auto loopA = related<CVNMediaItemLocalData>(QStringLiteral("mildLoopA")))
        loopA->setLoopPositionA(time);
    else if (auto loopB = related<CVNMediaItemLocalData>(QStringLiteral("mildLoopB")))
        loopB->setLoopPositionB(time);
}

void CVNAudioMark::setLoopTime(const QVariant& seconds) {
    bool ok = false;
    const QVariant v = coerced(kLoopTime, seconds, &ok);
    if (!ok)
        return;
    // The mark's own time is the lower bound, so time has to be current before the loop end is
    // set. This is why updateFromDictionary restores time first.
    QList<CVNTimeBounds::Bound> lower{{kTime, std::static_pointer_cast<platform::ManagedObject>(shared_from_this())}};
    QList<CVNTimeBounds::Bound> upper;
    if (const auto song = mediaItemLocalData())
        upper.append({QStringLiteral("playbackEndTime"), song});
    const QVariant loopTime = CVNTimeBounds::updateTimeProperty(*this, kLoopTime, v, lower, upper, {}, {}, -1.0);
    // A loop mark reached through mildLoopA supplies both ends: its time is position A and its
    // loop end is position B. Other types have no say over B here.
    if (integerValue(kType) == CVNAudioMarkTypeLoop)
        if (auto loopA = related<CVNMediaItemLocalData>(QStringLiteral("mildLoopA")))
            loopA->setLoopPositionB(loopTime);
}

// ----- order

void CVNAudioMark::setPreviousAudioMark(const std::shared_ptr<CVNAudioMark>& mark) {
    setValueForKey(recordValue(mark), QStringLiteral("previousAudioMark"));
}

void CVNAudioMark::setNextAudioMark(const std::shared_ptr<CVNAudioMark>& mark) {
    setValueForKey(recordValue(mark), QStringLiteral("nextAudioMark"));
}

bool CVNAudioMark::canMorphcue() const {
    return type() == CVNAudioMarkTypeLoop || type() == CVNAudioMarkTypePosition;
}

// Orders by time, then by type, then by loop end for two loops. Ascending means this mark comes
// first: a mark at 10 s compared with one at 12 s gives d = 2 and so ascending.
CVNComparisonResult CVNAudioMark::compare(const CVNAudioMark& other) const {
    auto byTime = [](double mine, double theirs) {
        const double d = theirs - mine;
        // Times within the tolerance count as equal, so tiny rounding differences do not decide
        // the order and the type does.
        if (std::fabs(d) <= CVNTimeBounds::kTolerance)
            return CVNOrderedSame;
        return d > 0 ? CVNOrderedAscending : CVNOrderedDescending;
    };
    if (const auto r = byTime(timeAsInterval(), other.timeAsInterval()); r != CVNOrderedSame)
        return r;
    // The comparison is unsigned, so a negative type sorts after all the non-negative ones.
    const auto mine = quint64(integerValue(kType)), theirs = quint64(other.integerValue(kType));
    if (mine != theirs)
        return mine < theirs ? CVNOrderedAscending : CVNOrderedDescending;
    if (mine == CVNAudioMarkTypeLoop)
        return byTime(loopTimeAsInterval(), other.loopTimeAsInterval());
    return CVNOrderedSame;
}

// Exchanges this mark with its direct predecessor, turning before, previous, self, after into
// before, self, previous, after.
void CVNAudioMark::swapWithPrevious(const std::shared_ptr<CVNAudioMark>& previous) {
    const auto self = std::static_pointer_cast<CVNAudioMark>(shared_from_this());
    // The old index and the outer neighbours are read first, because the assignments below
    // overwrite them.
    const qint64 myIndex = index();
    const auto before = previous->previousAudioMark();
    const auto after = nextAudioMark();
    setSortedIndex(previous->sortedIndex());
    // The links are one-to-one inverses: each assignment also clears the stale link on the other side.
    if (before)
        before->setNextAudioMark(self);
    else
        setPreviousAudioMark(nullptr);
    // By now the old link from previous to this mark is gone, so the pair can be joined the other
    // way round without a cycle. A null after simply ends the chain at previous.
    setNextAudioMark(previous);
    previous->setNextAudioMark(after);
    previous->setSortedIndex(myIndex);
}

// Mirror image of swapWithPrevious: before, self, next, after becomes before, next, self, after.
// The same rule applies of reading the neighbours before relinking.
void CVNAudioMark::swapWithNext(const std::shared_ptr<CVNAudioMark>& next) {
    const auto self = std::static_pointer_cast<CVNAudioMark>(shared_from_this());
    const qint64 myIndex = index();
    const auto before = previousAudioMark();
    const auto after = next->nextAudioMark();
    setSortedIndex(next->sortedIndex());
    if (before)
        before->setNextAudioMark(next);
    else
        next->setPreviousAudioMark(nullptr);
    next->setNextAudioMark(self);
    setNextAudioMark(after);
    next->setSortedIndex(myIndex);
}

// Handles a move by one place with a cheap swap and leaves longer moves to the song's full sort.
// With marks at 10, 20 and 30 s, moving the last to 15 swaps it with the 20 s mark and returns 2,
// though its index is now 1; moving it to 5 needs the sort and returns kNotFound.
qint64 CVNAudioMark::checkSortedIndex() {
    const qint64 myIndex = index();
    auto resort = [this] {
        if (auto song = mediaItemLocalData())
            song->mutableSortedAudioMarkArrayAscending(true);
        return kNotFound;
    };
    if (const auto previous = previousAudioMark(); previous && compare(*previous) == CVNOrderedAscending) {
        const auto beyond = previous->previousAudioMark();
        // A swap is enough only if this mark belongs strictly after the one beyond. A tie with
        // that mark also goes to the full sort.
        if (beyond && compare(*beyond) != CVNOrderedDescending)
            return resort();
        swapWithPrevious(previous);
        return myIndex;
    }
    if (const auto next = nextAudioMark(); next && compare(*next) == CVNOrderedDescending) {
        const auto beyond = next->nextAudioMark();
        if (beyond && compare(*beyond) != CVNOrderedAscending)
            return resort();
        swapWithNext(next);
        return myIndex;
    }
    // Already in order on both sides, so no link and no index is touched.
    return myIndex;
}

// ----- dictionary form

QVariantMap CVNAudioMark::asDictionary() const {
    QVariantMap dictionary = attributesAsMutableDictionary(*this);
    // The parameters are a related object, not an attribute, so they are added as a nested
    // dictionary.
    if (const auto params = changePlaybackParams())
        dictionary.insert(QStringLiteral("changePlaybackParams"), params->asDictionary());
    return dictionary;
}

// Overwrites the mark from a dictionary such as asDictionary produces. Anything other than a map
// is ignored and leaves the mark as it was.
void CVNAudioMark::updateFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = dictionary.toMap();
    // The old type is cleared first, so a dictionary without a type cannot keep it and the last
    // step can derive one.
    setType(CVNAudioMarkTypeUndefined);
    // Kept aside because the dictionary may carry no identifier, and the mark must not lose its
    // own.
    const QVariant uuid = stored(kUuid);
    // The type first, then the time, then the loop end: a restored loop end is clamped against the restored
    // time, never against the old one.
    updateAttributes(*this, {kType, kTime}, map, true);
    const QVariant loopEnd = map.value(kLoopTime);
    if (isNilOrNull(loopEnd)) {
        if (has(kLoopTime)) // no loop end in the dictionary: none, not a zero-length loop at the time
            storeNotifying(kLoopTime, QVariant());
    } else {
        updateAttributes(*this, {kLoopTime}, map, true);
    }
    // The remaining names come from the entity, so a newly added attribute is restored without a
    // change here. The three handled above are taken out so they are not applied a second time out
    // of order.
    QStringList rest = entity().attributeNames();
    rest.removeOne(kType);
    rest.removeOne(kTime);
    rest.removeOne(kLoopTime);
    updateAttributes(*this, rest, map, true);
    auto params = changePlaybackParams();
    if (!params) {
        params = CVNPlaybackParams::createInContext(managedObjectContext());
        setValueForKey(recordValue(params), QStringLiteral("changePlaybackParams"));
    }
    // Runs after the attributes, so the parameters are read with the incremental flags just
    // restored. If the key is missing, the existing parameters stay as they are.
    if (params && map.contains(QStringLiteral("changePlaybackParams")))
        params->updateFromDictionary(map.value(QStringLiteral("changePlaybackParams")), changeIncrementalAsBits());
    // The old identifier is put back only if none is left; one supplied by the dictionary wins.
    if (!isNilOrNull(uuid) && isNilOrNull(stored(kUuid)))
        storeNotifying(kUuid, uuid);
    // With no usable type restored, the presence of a loop end decides: with one the mark becomes
    // a loop, without one a position.
    if (type() == CVNAudioMarkTypeUndefined)
        setType(has(kLoopTime) ? CVNAudioMarkTypeLoop : CVNAudioMarkTypePosition);
}

// ----- texts

QString CVNAudioMark::optionsAsStringWithFilePanMode(int filePanMode, int inputPanMode) const {
    auto formatter = CVNTimeIntervalFormatting::create();
    formatter->setPrecision(1);
    QString text;
    text.reserve(200);
    // Each part starts with "; ", and the final return cuts off the first two characters: "; Loop
    // Repeat: 3 times" becomes "Loop Repeat: 3 times".
    auto append = [&](const QString& name, const QString& value) {
        text += QStringLiteral("; %1: %2").arg(tr(name), value);
    };
    if (delayTimeAsInterval() > 0)
        append(QStringLiteral("Delay Time"), formatter->stringForObjectValue(delayTimeAsInterval()));
    if (loopRepeatCountAsInt() != 0)
        append(QStringLiteral("Loop Repeat"), stringForLoopRepeatCount(loopRepeatCountAsInt()));
    if (const auto params = changePlaybackParams()) {
        const QString summary =
            params->paramsAsStringWithParams(changeFlagsAsBits(), changeIncrementalAsBits(), filePanMode, inputPanMode);
        if (!summary.isEmpty())
            text += QStringLiteral("; ") + summary;
    }
    // The change period is left out when no flag is set, since there is then no change for it to
    // describe.
    if (changeFlagsAsBits() != 0 && changePeriodAsInterval() > 0)
        append(QStringLiteral("Change Period"), formatter->stringForObjectValue(changePeriodAsInterval()));
    return text.size() < 3 ? QString() : text.mid(2);
}

QString CVNAudioMark::prependTextForMarkTime() const {
    return type() == CVNAudioMarkTypeLoop ? QStringLiteral("A | ") : QString();
}

QString CVNAudioMark::prependTextForLoopTime() const {
    return type() == CVNAudioMarkTypeLoop ? QStringLiteral("B | ") : QString();
}

QString CVNAudioMark::stringForTypeAndIndex() const {
    // Uses the stored label, not audioMarkLabel, whose fallback would repeat the type name. An
    // unlabelled loop gives "3 - Loop Mark", one labelled Chorus gives "3 - Loop Mark - Chorus".
    const QString labelText = label().toString();
    return QStringLiteral("%1 - %2%3")
        .arg(index())
        .arg(stringForAudioMarkType(type()), labelText.isEmpty() ? QString() : QStringLiteral(" - ") + labelText);
}

// A null identifier and an empty one both count as missing.
void CVNAudioMark::awakeFromFetch() {
    // Labels and mirrors are derived on reading; only a missing identifier needs a repair, and only where it can be
    // saved: a read-only copy of the store (a backup read in the background) must show the mark as the store holds
    // it, not with an identifier made up for this reading.
    if (stored(kUuid).toString().isEmpty() && !readOnlyStore())
        storeSilently(kUuid, CVNUUID().asString());
}

// Any missing link, be it context, coordinator or store, gives false, so a mark outside a context
// counts as writable.
bool CVNAudioMark::readOnlyStore() const {
    const auto context = managedObjectContext();
    const auto* coordinator = context ? context->persistentStoreCoordinator().get() : nullptr;
    const auto* store = coordinator ? coordinator->persistentStore() : nullptr;
    return store && store->isReadOnly();
}
