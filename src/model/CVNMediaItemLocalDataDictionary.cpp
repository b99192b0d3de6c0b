// The song record's dictionary form (settings files, backups) and its export file names.
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNEqualizerDataForms.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/AttributeDescription.h"
#include "utilities/CVNFileNameFormatter.h"
#include "utilities/CVNRecordDictionary.h"

#include <QTimeZone>
#include <cmath>

namespace {
// Turns a song record into a plain map for saving, reads such a map back into the record, and
// builds the name of an exported file from the song's title and processing. Writing gathers the
// attributes named in the two key lists, then adds playback parameters, marks, equalizers and the
// morphcue set in forms of their own. Reading runs in a fixed order: duration, playback range, one
// pass over the map's keys, the practice settings, and last a notification. The key names are
// spelled out separately on the writing and the reading side, so a key renamed on one side alone
// is no longer restored.
const QStringList kAttributeKeys = {QStringLiteral("albumTitle"),
                                    QStringLiteral("artist"),
                                    QStringLiteral("title"),
                                    QStringLiteral("lyrics"),
                                    QStringLiteral("notes"),
                                    QStringLiteral("bpm"),
                                    QStringLiteral("loopPositionA"),
                                    QStringLiteral("loopPositionB"),
                                    QStringLiteral("playbackDuration"),
                                    QStringLiteral("playbackStartTime"),
                                    QStringLiteral("playbackEndTime"),
                                    QStringLiteral("trackNumber"),
                                    QStringLiteral("morphcueEnabled"),
                                    QStringLiteral("persistentID"),
                                    QStringLiteral("dateAdded"),
                                    QStringLiteral("lastAccessedDate"),
                                    QStringLiteral("cachedAudioDataURL")};

// The practice settings beyond the first form of the dictionary: written as further keys that older readers pass
// over, and read only when present, so a dictionary without them changes none of them. The increments and the
// repetitions follow the trainer's values, so they come last and keep what the musician had.
const QStringList kPracticeKeys = {QStringLiteral("loopEnabled"),
                                   QStringLiteral("loopType"),
                                   QStringLiteral("loopDelayEnabled"),
                                   QStringLiteral("loopDelayType"),
                                   QStringLiteral("loopTrainerTempoEnabled"),
                                   QStringLiteral("loopTrainerPitchEnabled"),
                                   QStringLiteral("loopTrainerStartTempo"),
                                   QStringLiteral("loopTrainerEndTempo"),
                                   QStringLiteral("loopTrainerStartPitch"),
                                   QStringLiteral("loopTrainerEndPitch"),
                                   QStringLiteral("loopTrainerNumLoops"),
                                   QStringLiteral("loopTrainerRepeatStepAsNumber"),
                                   QStringLiteral("loopTrainerEndAction"),
                                   QStringLiteral("morphcueUserParamFlags"),
                                   QStringLiteral("morphcueChangedParamFlags"),
                                   QStringLiteral("lyricsUserEdited"),
                                   QStringLiteral("loopTrainerTempoIncrementAsNumber"),
                                   QStringLiteral("loopTrainerPitchIncrement"),
                                   QStringLiteral("loopTrainerRepetitionsAsNumber")};
// The whole playback parameter set of the song (gains, pans, pan modes, channel cancellation).
const QString kPlaybackParamsKey = QStringLiteral("playbackParams");

bool isNumber(const QVariant& v) {
    // A damaged backup may carry NaN or infinities.
    return platform::AttributeDescription::isNumericValue(v) && std::isfinite(v.toDouble());
}

// Compares the exact type, since a QVariant holding a number also converts to a string: a title
// given as the number 120 is refused, not stored as text.
bool isText(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString;
}

// Zero point for dateAdded, which is read as seconds from here: 86400.5 gives 2 January 2001,
// 00:00:00.5 UTC.
QDateTime referenceDate() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}
} // namespace

// Entries for playbackParams, lineEQ and morphcueParams are left out when the song has no such
// record. The keys pitch, tempo and audioFilePan fall back to 0 and audioMarks to an empty list,
// so a reader finds these four in every dictionary.
QVariantMap CVNMediaItemLocalData::asDictionary() const {
    QVariantMap d = mutableDictionaryFromAttributes(*this, kAttributeKeys);
    // The identifier also goes out as text, because a reader that holds numbers as doubles keeps
    // whole numbers exact only up to 2^53, while this one is 64 bits wide.
    const qint64 pid = integerValue(QStringLiteral("persistentID"));
    d.insert(QStringLiteral("persistentIDAsString"), QString::number(pid));
    d.insert(QStringLiteral("version"), 0);
    const auto params = playbackParams();
    d.insert(QStringLiteral("pitch"), params ? params->pitchAsFloat() : 0.0f);
    d.insert(QStringLiteral("tempo"), params ? params->tempoAsFloat() : 0.0f);
    d.insert(QStringLiteral("audioFilePan"), params ? params->filePanAsFloat() : 0.0f);
    if (params)
        d.insert(kPlaybackParamsKey, params->asDictionary());
    // The two key lists share no name, so this merge replaces nothing written above. Keep it so
    // when adding a key.
    const QVariantMap practice = mutableDictionaryFromAttributes(*this, kPracticeKeys);
    for (auto it = practice.cbegin(); it != practice.cend(); ++it)
        d.insert(it.key(), it.value());
    QVariantList marks;
    for (const auto& mark : audioMarks())
        marks.append(mark->asDictionary());
    d.insert(QStringLiteral("audioMarks"), marks);
    const auto forms = CVNEqualizerDataForms::shared();
    if (const auto eq = playbackEQ()) {
        // A null attribute gets no key at all. Written as null it would clear the attribute on
        // reading, where a missing key leaves the equalizer's own value alone.
        const auto put = [&](const QString& key, const QString& attribute) {
            if (const QVariant v = eq->primitiveValueForKey(attribute); !platform::isNilOrNull(v))
                d.insert(key, v);
        };
        put(QStringLiteral("equalizerBypassed"), QStringLiteral("bypass"));
        put(QStringLiteral("equalizerPresetBasis"), QStringLiteral("presetBasis"));
        put(QStringLiteral("equalizerPresetMatches"), QStringLiteral("presetMatches"));
        QVariantList filters;
        if (forms)
            filters = forms->equalizerFiltersAsPList(*eq);
        else
            for (const auto& filter : eq->objectsForKey(QStringLiteral("equalizerFilters")))
                filters.append(attributesAsMutableDictionary(*filter));
        d.insert(QStringLiteral("equalizerFilters"), filters);
    }
    if (const auto line = lineEQ())
        d.insert(QStringLiteral("lineEQ"), forms ? forms->asDictionary(*line) : attributesAsMutableDictionary(*line));
    if (const auto morph = morphcueParams())
        d.insert(QStringLiteral("morphcueParams"), morph->asDictionary());
    return d;
}

// Anything but a map is ignored without a change or a notification. A missing key leaves its
// attribute as it is; a null value clears some attributes and is passed over for others, as
// applyDictionaryValue decides. The dictionary's persistentID, lastAccessedDate and
// cachedAudioDataURL are not applied, so the record keeps its own identity and file.
void CVNMediaItemLocalData::updateWithDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = dictionary.toMap();
    const QVariant duration = map.value(QStringLiteral("playbackDuration"));
    // A song that is being analysed or is ready to play keeps the duration it has; in other states
    // a null clears it and a finite number replaces it.
    const int status = importStatus();
    if (map.contains(QStringLiteral("playbackDuration")) && status != CVNImportStatusAnalyzing &&
        status != CVNImportStatusReadyToPlay && (platform::isNilOrNull(duration) || isNumber(duration)))
        setPlaybackDuration(platform::isNilOrNull(duration) ? QVariant() : QVariant(duration.toDouble()));
    // The playback range before the loop and the marks, which it bounds; the end twice, so that neither end is
    // held by the other's old value.
    for (const QString& key :
         {QStringLiteral("playbackEndTime"), QStringLiteral("playbackStartTime"), QStringLiteral("playbackEndTime")}) {
        // A missing, non-numeric or negative time leaves that end of the range untouched.
        const QVariant v = map.value(key);
        if (!isNumber(v) || v.toDouble() < 0)
            continue;
        // Example of the three passes: with 50 to 60 stored and 10 to 20 arriving, the first end
        // may be held at the old start of 50, the start then moves to 10, and the second end lands
        // on 20.
        if (key == QLatin1String("playbackEndTime"))
            setPlaybackEndTime(v.toDouble());
        else
            setPlaybackStartTime(v.toDouble());
    }
    // Made before the pass over the keys, because the equalizer branches of applyDictionaryValue
    // skip their key when the song has no playback equalizer. Without a context none can be made
    // and those keys are passed over.
    if (!playbackEQ())
        if (auto context = managedObjectContext())
            setValueForKey(recordValue(context->insertNewObject(QStringLiteral("CVNEqualizerData"))),
                           QStringLiteral("playbackEQ"));
    // A QVariantMap is walked in key order, not in the order of writing: audioFilePan and pitch
    // are applied before playbackParams, tempo after it. Nulls are turned into an invalid QVariant
    // here, so applyDictionaryValue has one form of "no value" to test for.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        applyDictionaryValue(it.key(), platform::isNilOrNull(it.value()) ? QVariant() : it.value());
    QVariantMap practice;
    // Null counts as missing for these settings, so a null never clears one of them.
    for (const QString& key : kPracticeKeys) {
        const auto it = map.constFind(key);
        if (it == map.constEnd() || platform::isNilOrNull(it.value()))
            continue;
        // Only the trainer's start and end values match these endings. A key such as
        // loopTrainerTempoEnabled or loopTrainerPitchIncrement ends otherwise and is taken over as
        // it stands.
        const int type = key.endsWith(QLatin1String("Tempo"))   ? CVNPlaybackParamTypeTempo
                         : key.endsWith(QLatin1String("Pitch")) ? CVNPlaybackParamTypePitch
                                                                : CVNPlaybackParamTypeNone;
        practice.insert(key, type == CVNPlaybackParamTypeNone
                                 ? it.value()
                                 : CVNPlaybackParams::readValue(it.value(), type, false, stored(key)));
    }
    // The key list goes along with the map because the map sorts its keys by name and cannot carry
    // the order the list sets.
    updateAttributes(*this, kPracticeKeys, practice, false);
    // Set to the present time for each map that is read, so restoring a backup counts as an
    // access.
    setLastAccessedDateToNow();
    // Posted after the last change, so an observer that reads the record finds the whole
    // dictionary applied.
    platform::NotificationCenter::defaultCenter().post(
        kCVNMediaItemLocalDataUpdatedNotification, std::static_pointer_cast<platform::Object>(shared_from_this()),
        {{QStringLiteral("persistentID"), stored(QStringLiteral("persistentID"))}});
}

// Values come from outside: each is checked against its attribute's type, and one that does not fit skips
// that key only.
void CVNMediaItemLocalData::applyDictionaryValue(const QString& key, const QVariant& v) {
    // The caller passes an invalid value for null. Branches that test this flag accept null; the
    // others treat it as a value that does not fit.
    const bool absent = !v.isValid();
    if (key == QLatin1String("title") || key == QLatin1String("albumTitle") || key == QLatin1String("artist")) {
        // Null or empty text cannot wipe a title, album or artist, and an equal text is not set
        // again, which spares a needless change of the record.
        if (isText(v) && !v.toString().isEmpty() && v.toString() != stored(key).toString())
            setValueForKey(v, key);
    } else if (key == QLatin1String("bpm") || key == QLatin1String("trackNumber") ||
               key == QLatin1String("morphcueEnabled") || key == QLatin1String("loopPositionA") ||
               key == QLatin1String("loopPositionB")) {
        // Null clears the attribute here, while text, NaN or an infinity leaves it as it was.
        if (absent || isNumber(v))
            setValueForKey(v, key);
    } else if (key == QLatin1String("pitch") || key == QLatin1String("tempo") || key == QLatin1String("audioFilePan")) {
        // These values live in the playback parameters, not in the song. Without such a record the
        // key is dropped, as none is created for it.
        const auto params = playbackParams();
        if (!params || !isNumber(v))
            return;
        const int type = key == QLatin1String("pitch")   ? CVNPlaybackParamTypePitch
                         : key == QLatin1String("tempo") ? CVNPlaybackParamTypeTempo
                                                         : CVNPlaybackParamTypeFilePan;
        // The value passes through readValue for its type before it reaches the setter, so the
        // dictionary's number is not handed on raw.
        const float value = CVNPlaybackParams::readValue(v, type, false, {}).toFloat();
        if (type == CVNPlaybackParamTypePitch)
            params->setPitchAsFloat(value);
        else if (type == CVNPlaybackParamTypeTempo)
            params->setTempoAsFloat(value);
        else
            params->setFilePanAsFloat(value);
    } else if (key == kPlaybackParamsKey) {
        if (const auto params = playbackParams(); params && v.metaType().id() == QMetaType::QVariantMap)
            params->updateFromDictionary(v);
    } else if (key == QLatin1String("audioMarks")) {
        if (v.metaType().id() != QMetaType::QVariantList)
            return;
        // Nothing here removes a mark: those the song already has stay, and the list adds to them
        // or updates them.
        for (const QVariant& element : v.toList()) {
            if (element.metaType().id() != QMetaType::QVariantMap)
                continue;
            const QVariantMap e = element.toMap();
            const QVariant time = e.value(QStringLiteral("time"));
            const QVariant loopTime = e.value(QStringLiteral("loopTime"));
            const QVariant uuid = e.value(QStringLiteral("uuid"));
            // A missing or null time passes and becomes 0, a mark at the start of the song. A time
            // that is present but not a finite number drops the element.
            if (!platform::isNilOrNull(time) && !isNumber(time))
                continue;
            // An unusable loop end does not cost the mark: time 12.5 with a loopTime of NaN is
            // looked up at 12.5 with no loop end.
            const QVariant loopEnd = isNumber(loopTime) ? loopTime : QVariant();
            if (const auto mark =
                    findOrAddAudioMark(time.toFloat(), loopEnd, isText(uuid) ? uuid.toString() : QString()))
                mark->updateFromDictionary(e);
        }
        // Runs once after the whole list rather than per mark, since any element may have added or
        // changed one.
        mutableSortedAudioMarkArrayAscending(true);
    } else if (key == QLatin1String("dateAdded")) {
        // Seconds beyond ±10,000 years cannot be a date added; they would overflow the conversion.
        if (absent || (isNumber(v) && std::abs(v.toDouble()) < 3.2e11))
            setValueForKey(referenceDate().addMSecs(qint64(v.toDouble() * 1000)), key);
    } else if (key == QLatin1String("equalizerBypassed") || key == QLatin1String("equalizerPresetMatches")) {
        // The dictionary's key differs from the attribute it sets, so both names must be kept in
        // step with asDictionary.
        if (const auto eq = playbackEQ(); eq && (absent || isNumber(v)))
            eq->setValueForKey(absent ? QVariant() : QVariant(v.toBool()), key == QLatin1String("equalizerBypassed")
                                                                               ? QStringLiteral("bypass")
                                                                               : QStringLiteral("presetMatches"));
    } else if (key == QLatin1String("equalizerPresetBasis")) {
        // Null clears the preset basis; an empty text is passed over and keeps it.
        if (const auto eq = playbackEQ(); eq && (absent || (isText(v) && !v.toString().isEmpty())))
            eq->setValueForKey(v, QStringLiteral("presetBasis"));
    } else if (key == QLatin1String("equalizerFilters")) {
        const auto forms = CVNEqualizerDataForms::shared();
        if (const auto eq = playbackEQ(); eq && forms && v.metaType().id() == QMetaType::QVariantList)
            forms->equalizerFiltersLoadFromPList(*eq, v);
    } else if (key == QLatin1String("lineEQ")) {
        // Checked before the line equalizer is looked up, so a value of the wrong type does not
        // leave a new, empty one attached to the song.
        if (v.metaType().id() != QMetaType::QVariantMap)
            return;
        auto line = lineEQ();
        if (!line)
            if (auto context = managedObjectContext()) {
                line = context->insertNewObject(QStringLiteral("CVNEqualizerData"));
                // Attached before it is filled, so the song owns the new equalizer whichever way
                // the values are read below.
                setValueForKey(recordValue(line), QStringLiteral("lineEQ"));
            }
        if (!line)
            return;
        if (const auto forms = CVNEqualizerDataForms::shared())
            forms->updateFromDictionary(*line, v);
        else
            updateAttributesFromDictionary(*line, v, false);
    } else if (key == QLatin1String("morphcueParams")) {
        // The type is checked before a missing parameter set is created, for the same reason as
        // with lineEQ.
        if (v.metaType().id() != QMetaType::QVariantMap)
            return;
        auto params = morphcueParams();
        if (!params) {
            params = CVNPlaybackParams::createInContext(managedObjectContext());
            setValueForKey(recordValue(params), QStringLiteral("morphcueParams"));
        }
        if (params)
            params->updateFromDictionary(v);
    } else if (key == QLatin1String("lyrics")) {
        if (isText(v) && !v.toString().isEmpty())
            setValueForKey(v, key);
    } else if (key == QLatin1String("notes")) {
        // Unlike lyrics, notes accept an empty text, so a dictionary can blank them. Null leaves
        // them alone.
        if (isText(v))
            setValueForKey(v, key);
    }
}

// The parts follow a fixed order: title, processing, date. With bypassProcessing the middle part
// is dropped whatever else is set, and a song without a title gives a null string.
QString CVNMediaItemLocalData::fileNameForExport(bool bypassProcessing, bool loopEnabled, bool forAudioFile,
                                                 int audioQuality, bool includeDate, const QDate& today) const {
    QString name = itemTitle();
    if (name.isNull())
        return {};
    const auto eq = playbackEQ();
    const QVariant bypass = eq ? eq->primitiveValueForKey(QStringLiteral("bypass")) : QVariant();
    // The null test also guards the pointer: without an equalizer, bypass stays invalid and eq is
    // not reached. A bypass that was never set counts as inactive, as does an equalizer without
    // filters.
    const bool eqActive = !platform::isNilOrNull(bypass) && !bypass.toBool() &&
                          !eq->objectsForKey(QStringLiteral("equalizerFilters")).isEmpty();
    const float pitch = pitchAsFloat(), tempo = tempoAsFloat();
    const bool stretching = morphcue() || pitch != 0 || tempo != 0;
    if (!bypassProcessing && (stretching || eqActive || loopEnabled)) {
        name += QStringLiteral(" - Velloraed");
        // Morphcue stands in for the pitch and tempo texts, which are left out even when they are
        // not 0.
        if (morphcue()) {
            name += QStringLiteral(" Morphcue");
        } else {
            if (pitch != 0)
                name += QLatin1Char(' ') + CVNPlaybackParams::stringFromPitch(pitch, false, 0, 1);
            if (tempo != 0)
                name += QLatin1Char(' ') + CVNPlaybackParams::stringFromTempo(tempo, false, 0, 1);
        }
        if (eqActive)
            name += QStringLiteral(" EQ");
        // The quality is named only when the sound is stretched: an export with just the equalizer
        // and a loop gets "EQ" and the loop word but no quality.
        if (forAudioFile && stretching)
            name += QLatin1Char(' ') + CVNConfigData::localizedStringForAudioPlayerQuality(audioQuality);
        if (loopEnabled)
            name += QLatin1Char(' ') + platform::localizedString(QStringLiteral("Loop no article"),
                                                                 QStringLiteral("Localizable"), QStringLiteral("Loop"));
    }
    if (includeDate)
        name += QLatin1Char(' ') + today.toString(QStringLiteral("yyyy-MM-dd"));
    // The formatter gets the finished name, so the title and the localized words pass through it
    // as well as the fixed parts.
    return CVNFileNameFormatter::validFileNameFromString(name);
}
