/*
 * Holds the rules of a song record: each setter with rules stores its own attribute and then
 * brings the values derived from it into line, such as section letters, loop trainer steps, flag
 * mirrors and list membership. The class table at the top routes reads and writes by key into
 * these same setters, so both ways in have the same effects. Derived values are mostly written
 * between the will-change and did-change of the attribute that drives them, so an observer of that
 * attribute finds them up to date. Times go through CVNTimeBounds, marks are renumbered and
 * relinked on insertion and removal, and persistent identifiers are drawn from and returned to a
 * shared registry.
 */
#include "model/CVNMediaItemLocalData.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNMediaStoreLookup.h"
#include "model/CVNPlaybackParams.h"
#include "model/CVNTimeBounds.h"
#include "model/ZOVStats.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

using CVNTimeBounds::Bound;
using CVNTimeBounds::Dependent;

namespace {
// These keys name the stored attributes as well as the entries of the class table and the
// announced changes, so a changed spelling here would detach a setter from its stored value.
const QString kStart = QStringLiteral("playbackStartTime");
const QString kEnd = QStringLiteral("playbackEndTime");
const QString kDuration = QStringLiteral("playbackDuration");
const QString kLoopA = QStringLiteral("loopPositionA");
const QString kLoopB = QStringLiteral("loopPositionB");
const QString kMarks = QStringLiteral("audioMark");
const QString kTitle = QStringLiteral("title");
const QString kAlbum = QStringLiteral("albumTitle");
const QString kArtist = QStringLiteral("artist");
const QString kAlbumArtist = QStringLiteral("albumArtistTitle");
const QString kDelayEnabled = QStringLiteral("loopDelayEnabled");
const QString kDelayType = QStringLiteral("loopDelayType");
const QString kStartTempo = QStringLiteral("loopTrainerStartTempo");
const QString kEndTempo = QStringLiteral("loopTrainerEndTempo");
const QString kStartPitch = QStringLiteral("loopTrainerStartPitch");
const QString kEndPitch = QStringLiteral("loopTrainerEndPitch");
const QString kNumLoops = QStringLiteral("loopTrainerNumLoops");
const QString kRepeatStep = QStringLiteral("loopTrainerRepeatStepAsNumber");
const QString kRepetitions = QStringLiteral("loopTrainerRepetitionsAsNumber");
const QString kTempoIncrement = QStringLiteral("loopTrainerTempoIncrementAsNumber");
const QString kPitchIncrement = QStringLiteral("loopTrainerPitchIncrement");
const QString kTrainerTempo = QStringLiteral("loopTrainerTempoEnabled");
const QString kTrainerPitch = QStringLiteral("loopTrainerPitchEnabled");
const QString kCurrent = QStringLiteral("isCurrentItemAsNumber");
const QString kMarkCount = QStringLiteral("audioMarkCount");
const QString kPid = QStringLiteral("persistentID");
const QString kStatus = QStringLiteral("importStatusNumber");
const QString kProgress = QStringLiteral("importProgress");
const QString kConfig = QStringLiteral("configData");
const QString kAssetURL = QStringLiteral("assetURL");
const QString kCachedURL = QStringLiteral("cachedAudioDataURL");
const QString kLastDate = QStringLiteral("lastAccessedDate");
const QString kLastDay = QStringLiteral("lastAccessedDay");
const QString kMorphcue = QStringLiteral("morphcueEnabled");

// Runs parallel to kMirrorSuffixes: the bit at one position belongs to the suffix at the same
// position, so bit 4, the third entry, goes with "FilePan". Extend or reorder both together.
constexpr uint32_t kFlagBits[] = {1, 2, 4, 8, 16, 32};
const char* const kMirrorSuffixes[] = {"Tempo", "Pitch", "FilePan", "FileGain", "LinePan", "LineGain"};

// An omitted text arrives as a null string, and the key then doubles as the default text.
QString tr(const QString& key, const QString& table = {}, const QString& text = {}) {
    return platform::localizedString(key, table, text.isNull() ? key : text);
}

// Texts whose default value is empty: the key itself serves when the table lacks them.
QString localizedOrKey(const QString& key) {
    const QString text = platform::localizedString(key, {}, QStringLiteral(""));
    return text.isEmpty() ? key : text;
}

// The zero point for lastAccessedDay. It is fixed in UTC so that the count does not shift with the
// device's time zone.
QDateTime referenceDate() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// Blank text becomes a null string, which lets albumArtistTitleFrom treat missing and
// whitespace-only names alike with one isNull test.
QString trimmedOrNull(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? QString() : t;
}

bool isAbsent(const QVariant& v) {
    return platform::isNilOrNull(v);
}

// An absent identifier and a stored 0 are the same thing to the identifier methods below: 0 means
// that the song has none.
qint64 pidOf(const QVariant& v) {
    return isAbsent(v) ? 0 : v.toLongLong();
}
} // namespace

// Ties each key to a reader and a writer. The writers call the setters with rules, so a write by
// key also updates derived values instead of storing the bare attribute.
const platform::ClassInfo& CVNMediaItemLocalData::staticClassInfo() {
    // Built once: every key-value read of a song comes through here.
    static const platform::ClassInfo info = [] {
        using S = CVNMediaItemLocalData;
        auto builder =
            platform::ClassInfoBuilder<S>(QStringLiteral("CVNMediaItemLocalData"), CVNManagedRecord::staticClassInfo());
        builder.property(kStart, &S::playbackStartTime, &S::setPlaybackStartTime)
            .property(kEnd, &S::playbackEndTime, &S::setPlaybackEndTime)
            .property(kDuration, &S::playbackDuration, &S::setPlaybackDuration)
            .property(kLoopA, &S::loopPositionA, &S::setLoopPositionA)
            .property(kLoopB, &S::loopPositionB, &S::setLoopPositionB)
            .property(kTitle, &S::title, &S::setTitle)
            .property(kAlbum, &S::albumTitle, &S::setAlbumTitle)
            .property(kArtist, &S::artist, &S::setArtist)
            .property(kPid, &S::persistentID, &S::setPersistentID);
        // The key is captured by value because the returned reader lives on in the static table,
        // long after the reference passed in here is gone.
        const auto plain = [](const QString& key) { return [key](const S& s) { return s.stored(key); }; };
        // Readers by key see the location resolved; the record keeps it relative to its data folder.
        builder.computed(
            kCachedURL,
            [](const S& s) {
                // An absent location is returned as it is; resolving it would turn "no cached
                // file" into some path.
                const QVariant v = s.stored(kCachedURL);
                if (platform::isNilOrNull(v))
                    return v;
                return QVariant(resolvedCachedAudioDataURL(v.toString()).toString());
            },
            [](S& s, const QVariant& v) {
                // Empty text is stored as absent, so readers have one form of "no cached file" to
                // test for. Other locations are converted to the stored form first, the
                // counterpart of the resolving done by the reader.
                s.setStoredValue(platform::isNilOrNull(v) || v.toString().isEmpty()
                                     ? QVariant()
                                     : QVariant(storedFormOfCachedAudioDataURL(v.toString())),
                                 kCachedURL);
            });
        // These entries read the raw stored value and not a typed getter, so a reader by key can
        // still tell an absent number or switch from 0 or false.
        builder.computed(kDelayEnabled, plain(kDelayEnabled), [](S& s, const QVariant& v) { s.setLoopDelayEnabled(v); })
            .computed(kDelayType, plain(kDelayType), [](S& s, const QVariant& v) { s.setLoopDelayType(v); })
            .computed(kStartTempo, plain(kStartTempo), [](S& s, const QVariant& v) { s.setLoopTrainerStartTempo(v); })
            .computed(kEndTempo, plain(kEndTempo), [](S& s, const QVariant& v) { s.setLoopTrainerEndTempo(v); })
            .computed(kStartPitch, plain(kStartPitch), [](S& s, const QVariant& v) { s.setLoopTrainerStartPitch(v); })
            .computed(kEndPitch, plain(kEndPitch), [](S& s, const QVariant& v) { s.setLoopTrainerEndPitch(v); })
            .computed(kNumLoops, plain(kNumLoops), [](S& s, const QVariant& v) { s.setLoopTrainerNumLoops(v); })
            .computed(kRepeatStep, plain(kRepeatStep),
                      [](S& s, const QVariant& v) { s.setLoopTrainerRepeatStepAsNumber(v); })
            .computed(kTrainerTempo, plain(kTrainerTempo),
                      [](S& s, const QVariant& v) { s.setLoopTrainerTempoEnabled(v); })
            .computed(kTrainerPitch, plain(kTrainerPitch),
                      [](S& s, const QVariant& v) { s.setLoopTrainerPitchEnabled(v); })
            .computed(kUserFlags, plain(kUserFlags), [](S& s, const QVariant& v) { s.setMorphcueUserParamFlags(v); })
            .computed(kChangedFlags, plain(kChangedFlags),
                      [](S& s, const QVariant& v) { s.setMorphcueChangedParamFlags(v); })
            .computed(kCurrent, plain(kCurrent), [](S& s, const QVariant& v) { s.setIsCurrentItemAsNumber(v); })
            .computed(kMarkCount, plain(kMarkCount), [](S& s, const QVariant& v) { s.setAudioMarkCount(v); })
            .computed(kStatus, plain(kStatus), [](S& s, const QVariant& v) { s.setImportStatusNumber(v); })
            .computed(kProgress, plain(kProgress), [](S& s, const QVariant& v) { s.setImportProgress(v); })
            .computed(kConfig, plain(kConfig),
                      [](S& s, const QVariant& v) {
                          // An absent value or a record of another class casts to null, so the
                          // setter is then called with null, not skipped.
                          s.setConfigData(std::dynamic_pointer_cast<CVNConfigData>(v.value<platform::ObjectPtr>()));
                      })
            .manual(kConfig);
        // Registers twelve mirror keys, six bits for each of the two flag sets.
        for (const QString& flags : {kUserFlags, kChangedFlags})
            for (uint32_t bit : kFlagBits) {
                const QString key = mirrorKey(flags, bit);
                // Writing a mirror changes its bit in the flag set; setParamFlags then stores the
                // mirror itself through doSetFlagBools. Storing the mirror directly here would
                // leave the flag set behind. An absent value clears the bit.
                builder.computed(key, plain(key), [flags, bit](S& s, const QVariant& v) {
                    s.doSetFlagBit(flags, bit, !isAbsent(v) && v.toBool());
                });
            }
        builder.affectedBy(QStringLiteral("uiKVOs"), keyPathsForValuesAffectingUiKVOs());
        return builder.build();
    }();
    return info;
}

std::shared_ptr<CVNMediaItemLocalData>
CVNMediaItemLocalData::createInContext(const platform::ManagedObjectContextPtr& context) {
    // Insertion yields null without a context, so getting past the check below also proves that
    // the context used by the later inserts exists.
    auto song = insertInContext<CVNMediaItemLocalData>(context, kEntityName);
    if (!song)
        return nullptr;
    // Sets the date and the lastAccessedDay derived from it in one go.
    song->setLastAccessedDateToNow();
    // Both equalizer relationships, and both parameter relationships after them, get a new record
    // of their own. Sharing one would make a change to playback settings show up in the line or
    // Morphcue settings too.
    song->setValueForKey(recordValue(context->insertNewObject(QStringLiteral("CVNEqualizerData"))),
                         QStringLiteral("playbackEQ"));
    song->setValueForKey(recordValue(context->insertNewObject(QStringLiteral("CVNEqualizerData"))),
                         QStringLiteral("lineEQ"));
    song->setValueForKey(recordValue(CVNPlaybackParams::createInContext(context)), QStringLiteral("playbackParams"));
    song->setValueForKey(recordValue(CVNPlaybackParams::createInContext(context)), QStringLiteral("morphcueParams"));
    song->setValueForKey(QDateTime::currentDateTimeUtc(), QStringLiteral("dateAdded"));
    song->setValueForKey(QVariant(), QStringLiteral("lyrics"));
    return song;
}

// ----- titles

void CVNMediaItemLocalData::storeNesting(const QString& key, const QVariant& value,
                                         const std::function<void()>& derive) {
    // Coercion comes before the announcement, so a value that the attribute refuses leaves the
    // record untouched and observers undisturbed.
    bool ok = false;
    const QVariant v = coerced(key, value, &ok);
    if (!ok)
        return;
    // `derive` runs after the store, so it can read the new, coerced value back, and before
    // did-change, so observers of `key` find the dependent values already written. Moving it after
    // did-change would show them a new value beside old derived ones.
    willChangeValueForKey(key);
    setPrimitiveValueForKey(v, key);
    derive();
    didChangeValueForKey(key);
}

// An absent text and an empty one both read as a null string, so a caller needs one test for "no
// text".
QString CVNMediaItemLocalData::textOrNull(const QString& key) const {
    const QString text = stored(key).toString();
    return text.isEmpty() ? QString() : text;
}

// Gives the heading a song is listed under: an empty title gives "?", "42nd Street" gives "#"
// because its first character is no letter, and "élan" is uppercased to "ÉLAN", decomposed to E
// plus an accent, and gives "E".
QString CVNMediaItemLocalData::sectionIdentifierFromTitle(const QString& title, const QLocale& locale) {
    if (title.isEmpty())
        return QStringLiteral("?");
    // Uppercasing follows the given locale and comes before the letter is taken, so upper and
    // lower case titles share a section. The empty test above has to come first, since at(0) needs
    // at least one character.
    const QString upper = locale.toUpper(title);
    if (!upper.at(0).isLetter())
        return QStringLiteral("#");
    // The first composed character, without its diacritics.
    const QString decomposed =
        upper.left(upper.at(0).isHighSurrogate() && upper.size() > 1 ? 2 : 1).normalized(QString::NormalizationForm_KD);
    // Compatibility decomposition can leave more than one base letter: the single character "Ǆ"
    // gives "DZ". The result is therefore not bound to be one character long.
    QString plain;
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining)
            plain.append(c);
    return plain.isEmpty() ? upper.left(1) : plain;
}

// QLocale() is the application's default locale, so a stored section reflects the locale in force
// when the text was set. Nothing here recomputes it when the locale changes.
QString CVNMediaItemLocalData::sectionIdentifierFromTitle(const QString& title) {
    return sectionIdentifierFromTitle(title, QLocale());
}

// "Blue" with " Miles " gives "Blue - Miles"; when one side is blank the other stands alone
// without the dash, and two blank sides give a null string.
QString CVNMediaItemLocalData::albumArtistTitleFrom(const QString& album, const QString& artist) {
    const QString a = trimmedOrNull(album), b = trimmedOrNull(artist);
    // Both texts go into a single arg call, which fills the places in one pass. With two chained
    // calls, a "%2" inside an album title would be taken for a place to fill.
    if (!a.isNull() && !b.isNull())
        return QStringLiteral("%1 - %2").arg(a, b);
    return a.isNull() ? b : a;
}

// Most edits of a title keep its section, and storeIfChanged then announces nothing, so lists
// grouped by section need not react.
void CVNMediaItemLocalData::setSectionId(const QString& key, const QString& title) {
    storeIfChanged(key, sectionIdentifierFromTitle(title));
}

// An absent title is stored as empty text, while an absent album or artist stays absent. Its
// section is "?" as for any empty title.
void CVNMediaItemLocalData::setTitle(const QVariant& title) {
    const QString text = isAbsent(title) ? QStringLiteral("") : title.toString();
    storeNesting(kTitle, text.isNull() ? QStringLiteral("") : text,
                 [&] { setSectionId(QStringLiteral("sectionIdentifier"), text); });
}

// An absent album is stored as absent, yet its section still becomes "?", because the derived
// steps work on the empty `text`. The joined title combines the new album with the artist already
// stored.
void CVNMediaItemLocalData::setAlbumTitle(const QVariant& album) {
    const QString text = isAbsent(album) ? QString() : album.toString();
    willChangeValueForKey(kAlbum);
    setPrimitiveValueForKey(isAbsent(album) ? QVariant() : QVariant(text), kAlbum);
    setupAlbumArtistTitleWithAlbumTitle(text, stored(kArtist).toString());
    setSectionId(QStringLiteral("albumTitleSectionId"), text);
    didChangeValueForKey(kAlbum);
}

// The counterpart of setAlbumTitle, joining the new artist with the stored album. Setting album
// and artist in either order therefore ends with the same joined title.
void CVNMediaItemLocalData::setArtist(const QVariant& artist) {
    const QString text = isAbsent(artist) ? QString() : artist.toString();
    willChangeValueForKey(kArtist);
    setPrimitiveValueForKey(isAbsent(artist) ? QVariant() : QVariant(text), kArtist);
    setupAlbumArtistTitleWithAlbumTitle(stored(kAlbum).toString(), text);
    setSectionId(QStringLiteral("artistSectionId"), text);
    didChangeValueForKey(kArtist);
}

// When neither name has text the attribute is cleared rather than set to an empty string.
void CVNMediaItemLocalData::setupAlbumArtistTitleWithAlbumTitle(const QString& album, const QString& artist) {
    const QString joined = albumArtistTitleFrom(album, artist);
    setValueForKey(joined.isNull() ? QVariant() : QVariant(joined), kAlbumArtist);
}

// ----- typed reads

int CVNMediaItemLocalData::importStatus() const {
    // A stored number outside the known range reads as 0, the status that stringFromImportStatus
    // calls "uninitialized", so callers can switch on the result without a range check.
    const qint64 s = integerValue(kStatus);
    return s < 0 || s > CVNImportStatusRedoAnalysis ? 0 : int(s);
}

namespace {
// Runs `f` on the song's playback parameters, or gives `absent` when the relationship is empty.
// The getters below therefore read 0 for a song without parameters and need no null test of their
// own.
template <class F> auto withParams(const CVNMediaItemLocalData& song, F&& f, float absent = 0) {
    const auto params = song.playbackParams();
    return params ? f(*params) : absent;
}
} // namespace

float CVNMediaItemLocalData::tempoAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.tempoAsFloat(); });
}
// Without a parameters record the value is dropped; none is created to hold it. The same goes for
// the pitch, pan and gain setters below.
void CVNMediaItemLocalData::setTempoAsFloat(float v) {
    if (auto p = playbackParams())
        p->setTempoAsFloat(v);
}
float CVNMediaItemLocalData::pitchAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.pitchAsFloat(); });
}
void CVNMediaItemLocalData::setPitchAsFloat(float v) {
    if (auto p = playbackParams())
        p->setPitchAsFloat(v);
}
float CVNMediaItemLocalData::audioFilePanAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.filePanAsFloat(); });
}
void CVNMediaItemLocalData::setAudioFilePanAsFloat(float v) {
    if (auto p = playbackParams())
        p->setFilePanAsFloat(v);
}
float CVNMediaItemLocalData::audioFileGainAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.fileGainAsFloat(); });
}
void CVNMediaItemLocalData::setAudioFileGainAsFloat(float v) {
    if (auto p = playbackParams())
        p->setFileGainAsFloat(v);
}
float CVNMediaItemLocalData::linePanAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.linePanAsFloat(); });
}
void CVNMediaItemLocalData::setLinePanAsFloat(float v) {
    if (auto p = playbackParams())
        p->setLinePanAsFloat(v);
}
float CVNMediaItemLocalData::lineGainAsFloat() const {
    return withParams(*this, [](CVNPlaybackParams& p) { return p.lineGainAsFloat(); });
}
void CVNMediaItemLocalData::setLineGainAsFloat(float v) {
    if (auto p = playbackParams())
        p->setLineGainAsFloat(v);
}

// tempoChange is a percentage added to 100: 120 BPM at -25 gives 120 × 75 / 100, shown as "90
// BPM". A negative tempo counts as 0. The localized text is used as the printf format, so a
// translation has to keep exactly one floating-point conversion.
QString CVNMediaItemLocalData::stringForBPM(float bpm, float tempoChange) {
    const float b = bpm <= 0 ? 0 : bpm;
    return QString::asprintf(qPrintable(localizedOrKey(QStringLiteral("%.0f BPM"))),
                             double(b * (tempoChange + 100) / 100));
}

// The names are indexed by the status number, so their order must follow the status values, and
// the limit of 8 must move with the list of nine.
QString CVNMediaItemLocalData::stringFromImportStatus(int status) {
    static const char* const names[] = {"uninitialized",  "not imported", "copying file",  "invalid file", "failed",
                                        "needs analysis", "analyzing",    "ready to play", "redo analysis"};
    return status >= 0 && status <= 8 ? QString::fromLatin1(names[status]) : QStringLiteral("unknown");
}

// Gives the text shown while a song is being imported or analyzed, or a null string for a status
// that has nothing to tell.
QString CVNMediaItemLocalData::userMessageForImportStatus(int status, float progress) {
    // Progress is already on a scale of 0 to 100, as it is printed without scaling: 41.6 with
    // "Importing" gives "Importing 42%".
    const auto percent = [progress](const QString& word) {
        return QStringLiteral("%1 %2%").arg(word).arg(std::round(double(progress)), 0, 'f', 0);
    };
    switch (status) {
    case CVNImportStatusNotImported:
        return tr(QStringLiteral("Queued for Import"));
    case CVNImportStatusCopyingFile:
        // Progress below 0.001 counts as not begun, so a copy that has not moved yet reads as
        // queued instead of showing 0%. Analysis below follows the same rule.
        return progress >= 0.001f ? percent(localizedOrKey(QStringLiteral("Importing")))
                                  : tr(QStringLiteral("Queued for Import"));
    case CVNImportStatusInvalidFile:
        return tr(QStringLiteral("Unsupported File Type"));
    case CVNImportStatusFailed:
        return tr(QStringLiteral("Import Failed"));
    case CVNImportStatusAnalyzing:
        // The lookup key ends in a space and the fallback text does not, since percent() puts in
        // its own space. Trimming the key would look up a different entry.
        return progress >= 0.001f ? percent(tr(QStringLiteral("Analyzing "), QStringLiteral("Localizable"),
                                               QStringLiteral("Analyzing")))
                                  : tr(QStringLiteral("Queued for Analysis"));
    default:
        return {};
    }
}

// An undefined origin shares the import icon; a type outside the list gives a null string, so
// callers must be ready for no icon name.
QString CVNMediaItemLocalData::iconImageNameForMILDType(int type) {
    switch (type) {
    case CVNMildTypeUndefined:
    case CVNMildTypeImportedFile:
    case CVNMildTypeImport:
        return QStringLiteral("icon_tunes_import");
    case CVNMildTypeMusicLibrary:
        return QStringLiteral("icon_tunes_ipod_mac");
    case CVNMildTypeRecording:
        return QStringLiteral("icon_tunes_recording");
    case CVNMildTypeDownload:
        return QStringLiteral("icon_tunes_download");
    case CVNMildTypeDropbox:
        return QStringLiteral("icon_tunes_dropbox");
    case CVNMildTypeClipboard:
        return QStringLiteral("icn-clipboard");
    default:
        return {};
    }
}

// The names, descriptions and image names in this and the next two methods share one order:
// continue, stop, disable, restart. An index into one list is an index into the others, so add or
// move entries in all three.
QStringList CVNMediaItemLocalData::loopTrainerEndActionNames() {
    const QString t = QStringLiteral("Localizable");
    return {tr(QStringLiteral("LoopTrainerEndActionNameContinue"), t, QStringLiteral("Continue Looping")),
            tr(QStringLiteral("LoopTrainerEndActionNameStop"), t, QStringLiteral("Stop Playback")),
            tr(QStringLiteral("LoopTrainerEndActionNameDisable"), t, QStringLiteral("Disable Looping")),
            tr(QStringLiteral("LoopTrainerEndActionNameRestart"), t, QStringLiteral("Restart"))};
}

QStringList CVNMediaItemLocalData::loopTrainerEndActionDescriptions() {
    const QString t = QStringLiteral("Localizable");
    return {tr(QStringLiteral("LoopTrainerEndActionDescContinue"), t,
               QStringLiteral("The loop trainer will continue looping after it is finished.")),
            tr(QStringLiteral("LoopTrainerEndActionDescStop"), t,
               QStringLiteral("The loop trainer will stop playback after it is finished.")),
            tr(QStringLiteral("LoopTrainerEndActionDescDisable"), t,
               QStringLiteral("The loop trainer will disable looping after it is finished.")),
            tr(QStringLiteral("LoopTrainerEndActionDescRestart"), t,
               QStringLiteral("The loop trainer will restart after it is finished."))};
}

QStringList CVNMediaItemLocalData::loopTrainerEndActionImageNames() {
    return {QStringLiteral("label_loop"), QStringLiteral("label_setting_stop_at_end"),
            QStringLiteral("label_looptrainer_disable"), QStringLiteral("label_looptrainer_restart")};
}

// staticClassInfo registers these as the keys that uiKVOs depends on, so an observer of that one
// key can follow them together. A new attribute that should refresh such an observer belongs in
// this list.
QStringList CVNMediaItemLocalData::keyPathsForValuesAffectingUiKVOs() {
    return {kDuration, kMarkCount, kPid, kTitle, kArtist, kAlbum, QStringLiteral("notes"), kStatus};
}

// ----- time attributes

void CVNMediaItemLocalData::setPlaybackStartTime(const QVariant& seconds) {
    // A Bound pairs a key with the record that holds it; here the start's upper bound is the
    // song's own end, and the list of lower bounds is empty. shared_from_this needs the song to be
    // owned by a shared_ptr already, so the time setters cannot run from a constructor.
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    CVNTimeBounds::updateTimeProperty(*this, kStart, seconds, {}, {{kEnd, self}}, {{kMarks, false}, {kLoopA, true}}, {},
                                      0.0);
}

void CVNMediaItemLocalData::setPlaybackEndTime(const QVariant& seconds) {
    // The end is bounded below by the start and above by the duration. The marks and both loop
    // points are handed over as the keys that depend on it.
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    CVNTimeBounds::updateTimeProperty(*this, kEnd, seconds, {{kStart, self}}, {{kDuration, self}}, {},
                                      {{kMarks, false}, {kLoopA, false}, {kLoopB, true}}, {});
}

// The duration has no bounds of its own; start and end are passed as the keys that depend on it.
void CVNMediaItemLocalData::setPlaybackDuration(const QVariant& seconds) {
    CVNTimeBounds::updateTimeProperty(*this, kDuration, seconds, {}, {}, {}, {{kStart, false}, {kEnd, true}}, {});
}

std::shared_ptr<CVNAudioMark> CVNMediaItemLocalData::loopAAudioMark() const {
    return related<CVNAudioMark>(QStringLiteral("loopAAudioMark"));
}

std::shared_ptr<CVNAudioMark> CVNMediaItemLocalData::loopBAudioMark() const {
    return related<CVNAudioMark>(QStringLiteral("loopBAudioMark"));
}

void CVNMediaItemLocalData::setLoopPositionA(const QVariant& seconds) {
    // Loop point A may be tied to a mark. The setter then has two jobs: to fit the position
    // between its neighbours and to keep the mark's time equal to it.
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    const auto markA = loopAAudioMark();
    QList<Bound> lower{{kStart, self}};
    // The mark before A's mark joins the start as a lower bound, because moving A also moves its
    // mark, and passing a neighbour would put the marks out of order.
    if (auto before = markA ? markA->previousAudioMark() : nullptr)
        lower.append({QStringLiteral("time"), before});
    const QVariant a = CVNTimeBounds::updateTimeProperty(*this, kLoopA, seconds, lower, {{kLoopB, self}}, {}, {}, {});
    // The mark receives the value that updateTimeProperty returned, not the one asked for, and is
    // written only when its time differs from the position now stored.
    if (markA && markA->timeAsInterval() != loopPositionATimeInterval())
        markA->setTime(a);
}

void CVNMediaItemLocalData::setLoopPositionB(const QVariant& seconds) {
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    const auto markA = loopAAudioMark();
    const auto markB = loopBAudioMark();
    // A loop mark holds both ends of a loop in one record: A is its time and B its loopTime. That
    // is the case when both loop points refer to the same mark and its type is loop; otherwise B
    // has a mark of its own.
    const bool loopMarkEnd =
        markB && markB == markA && markB->integerValue(QStringLiteral("audioMarkType")) == CVNAudioMarkTypeLoop;
    QList<Bound> upper{{kEnd, self}};
    // The next mark limits B only where B is the time of its own mark. The end of a loop mark does
    // not take part in the order of the marks, so it may reach past later ones.
    if (auto after = markB && !loopMarkEnd ? markB->nextAudioMark() : nullptr)
        upper.append({QStringLiteral("time"), after});
    const QVariant b = CVNTimeBounds::updateTimeProperty(*this, kLoopB, seconds, {{kLoopA, self}}, upper, {}, {}, {});
    if (!markB)
        return;
    // For a loop mark, setTime would move point A instead of B, hence the separate branch for its
    // loopTime.
    if (loopMarkEnd) {
        if (markB->loopTimeAsInterval() != loopPositionBTimeInterval())
            markB->setLoopTime(b);
    } else if (markB->timeAsInterval() != loopPositionBTimeInterval()) {
        markB->setTime(b);
    }
}

// Moves both ends in an order that keeps A from running into B. Going from 10–20 to 30–40, B moves
// to 40 first; with A first, 30 would meet the old B at 20 as its upper bound. Going back from
// 30–40 to 10–20, A moves first, since B has A as its lower bound.
void CVNMediaItemLocalData::setLoopA(double a, double b) {
    if (a > loopPositionATimeInterval()) {
        if (b != loopPositionBTimeInterval())
            setLoopPositionB(b);
        setLoopPositionA(a);
    } else {
        if (a != loopPositionATimeInterval())
            setLoopPositionA(a);
        if (b != loopPositionBTimeInterval())
            setLoopPositionB(b);
    }
}

// ----- loop delay and trainer

void CVNMediaItemLocalData::setLoopDelayEnabled(const QVariant& on) {
    willChangeValueForKey(kDelayEnabled);
    setPrimitiveValueForKey(isAbsent(on) ? QVariant() : QVariant(on.toBool()), kDelayEnabled);
    // Switching on turns type 0 into 1 and keeps another type. Switching off, or an absent switch,
    // resets types 0 to 2 to 0 but leaves a type outside that range stored, so type 3 survives
    // being switched off.
    const qint64 type = integerValue(kDelayType);
    qint64 derived = type;
    if (!isAbsent(on) && on.toBool())
        derived = type == 0 ? 1 : type;
    else if (type >= 0 && type <= 2)
        derived = 0;
    // An absent type reads as 0, so it is also written when the derived number is the same,
    // leaving a real number in the store. Going through setLoopDelayType instead would make it
    // derive the switch again.
    if (derived != type || !has(kDelayType))
        storeNotifying(kDelayType, derived);
    didChangeValueForKey(kDelayEnabled);
}

void CVNMediaItemLocalData::setLoopDelayType(const QVariant& type) {
    willChangeValueForKey(kDelayType);
    bool ok = false;
    // A refused type leaves the old one in place, and the switch is then checked against that
    // stored type, inside the change already announced.
    const QVariant v = coerced(kDelayType, type, &ok);
    if (ok)
        setPrimitiveValueForKey(v, kDelayType);
    const qint64 t = integerValue(kDelayType);
    const bool enabled = boolValue(kDelayEnabled);
    // A non-zero type implies that the delay is on, and 0 that it is off: choosing type 2 while
    // the switch is off turns it on. The switch is stored directly, because its own setter would
    // derive the type once more.
    if (t != 0 && !enabled)
        storeNotifying(kDelayEnabled, true);
    else if (t == 0 && enabled)
        storeNotifying(kDelayEnabled, false);
    didChangeValueForKey(kDelayType);
}

float CVNMediaItemLocalData::trainerIncrement(float start, float end, qint64 numLoops) {
    // A single loop has no step to divide by: the trainer stays at its start value. Every other count,
    // none (0) included, takes the formula.
    if (numLoops == 1)
        return 0;
    const float difference = end - start;
    // A run of n loops has n − 1 steps between them: from 70 to 100 in 4 loops gives 30 / 3 = 10.
    // An end below the start gives a negative step.
    return float(double(difference) / double(numLoops - 1));
}

// Absent inputs convert to 0, so the step can be computed while the trainer is only partly filled
// in. An unchanged result is not announced.
void CVNMediaItemLocalData::calculateTrainerTempoIncrement(const QVariant& start, const QVariant& end,
                                                           const QVariant& numLoops) {
    storeIfChanged(kTempoIncrement, trainerIncrement(start.toFloat(), end.toFloat(), numLoops.toLongLong()));
}

void CVNMediaItemLocalData::calculateTrainerPitchIncrement(const QVariant& start, const QVariant& end,
                                                           const QVariant& numLoops) {
    storeIfChanged(kPitchIncrement, trainerIncrement(start.toFloat(), end.toFloat(), numLoops.toLongLong()));
}

// The total of passes is loops times repeats: 5 loops with a repeat step of 3 give 15, and an
// absent factor gives 0.
void CVNMediaItemLocalData::calculateTrainerRepetitions(const QVariant& numLoops, const QVariant& repeatStep) {
    storeIfChanged(kRepetitions, numLoops.toLongLong() * repeatStep.toLongLong());
}

void CVNMediaItemLocalData::setLoopTrainerStartTempo(const QVariant& v) {
    // The lambda reads the start back from the store, so the increment is computed from the
    // coerced value and not from the raw argument. The other trainer setters below do the same.
    storeNesting(kStartTempo, v,
                 [this] { calculateTrainerTempoIncrement(stored(kStartTempo), stored(kEndTempo), stored(kNumLoops)); });
}

void CVNMediaItemLocalData::setLoopTrainerEndTempo(const QVariant& v) {
    storeNesting(kEndTempo, v,
                 [this] { calculateTrainerTempoIncrement(stored(kStartTempo), stored(kEndTempo), stored(kNumLoops)); });
}

void CVNMediaItemLocalData::setLoopTrainerStartPitch(const QVariant& v) {
    storeNesting(kStartPitch, v,
                 [this] { calculateTrainerPitchIncrement(stored(kStartPitch), stored(kEndPitch), stored(kNumLoops)); });
}

void CVNMediaItemLocalData::setLoopTrainerEndPitch(const QVariant& v) {
    storeNesting(kEndPitch, v,
                 [this] { calculateTrainerPitchIncrement(stored(kStartPitch), stored(kEndPitch), stored(kNumLoops)); });
}

// The number of loops enters both increments and the repetitions, so a change of it has to refresh
// all three; the other trainer setters refresh just the one they affect.
void CVNMediaItemLocalData::recomputeTrainerValues() {
    calculateTrainerTempoIncrement(stored(kStartTempo), stored(kEndTempo), stored(kNumLoops));
    calculateTrainerPitchIncrement(stored(kStartPitch), stored(kEndPitch), stored(kNumLoops));
    calculateTrainerRepetitions(stored(kNumLoops), stored(kRepeatStep));
}

void CVNMediaItemLocalData::setLoopTrainerNumLoops(const QVariant& v) {
    storeNesting(kNumLoops, v, [this] { recomputeTrainerValues(); });
}

void CVNMediaItemLocalData::setLoopTrainerRepeatStepAsNumber(const QVariant& v) {
    storeNesting(kRepeatStep, v, [this] { calculateTrainerRepetitions(stored(kNumLoops), stored(kRepeatStep)); });
}

// Keeps at least one of the two trainer switches on: turning tempo off while pitch is off turns
// pitch on. The test reads the stored values, so an absent switch counts as off. The other switch
// is stored directly, which keeps the two setters from calling each other.
void CVNMediaItemLocalData::doSetTrainerSwitch(const QString& key, const QString& otherKey, const QVariant& on) {
    storeNotifying(key, isAbsent(on) ? QVariant() : QVariant(on.toBool()));
    if (!boolValue(key) && !boolValue(otherKey))
        storeNotifying(otherKey, true);
}

void CVNMediaItemLocalData::setLoopTrainerTempoEnabled(const QVariant& on) {
    doSetTrainerSwitch(kTrainerTempo, kTrainerPitch, on);
}

void CVNMediaItemLocalData::setLoopTrainerPitchEnabled(const QVariant& on) {
    doSetTrainerSwitch(kTrainerPitch, kTrainerTempo, on);
}

// ----- Morphcue

void CVNMediaItemLocalData::setMorphcue(bool on) {
    // The event is reported on each call with true, even if the switch was on already; turning it
    // off reports nothing.
    setValueForKey(on, kMorphcue);
    if (on)
        if (auto stats = ZOVStats::shared())
            stats->addEventNamed(QStringLiteral("morphcue.enabled"), QVariantMap());
}

// Replaces the five letters "Flags" at the end of the flag set's key with the suffix that belongs
// to the bit, so "...ParamFlags" with bit 4 gives "...ParamFilePan". A bit without a suffix gives
// a null string.
QString CVNMediaItemLocalData::mirrorKey(const QString& flagsKey, uint32_t bit) {
    const auto make = [](const QString& flags, uint32_t b) {
        const QString stem = flags.left(flags.size() - 5); // "...ParamFlags" → "...Param"
        for (size_t i = 0; i < std::size(kFlagBits); ++i)
            if (kFlagBits[i] == b)
                return stem + QLatin1String(kMirrorSuffixes[i]);
        return QString();
    };
    // The two flag sets' keys made once: every song fetched sets all of its mirrors.
    static const auto made = [&make] {
        // One row per flag set, indexed by bit position and not by bit value, so bit 4 sits at
        // position 2. Positions without a suffix hold null strings, as make() would return for
        // them.
        std::array<std::array<QString, 32>, 2> keys;
        for (uint32_t i = 0; i < 32; ++i) {
            keys[0][i] = make(kUserFlags, 1u << i);
            keys[1][i] = make(kChangedFlags, 1u << i);
        }
        return keys;
    }();
    // True for exactly one set bit. The test for 0 matters, since countr_zero(0) is 32 and would
    // index past the row. Other values, and an unknown flag set, fall through to make().
    if (bit && !(bit & (bit - 1))) {
        const int set = flagsKey == kUserFlags ? 0 : flagsKey == kChangedFlags ? 1 : -1;
        if (set >= 0)
            return made[size_t(set)][size_t(std::countr_zero(bit))];
    }
    return make(flagsKey, bit);
}

void CVNMediaItemLocalData::setParamFlags(const QString& flagsKey, const QVariant& flags) {
    const uint32_t old = bitsValue(flagsKey);
    const uint32_t now = isAbsent(flags) ? 0 : uint32_t(flags.toULongLong());
    // Absent flags and stored flags of 0 have equal bits, so presence is compared as well;
    // otherwise clearing a stored 0 would be ignored.
    if (old == now && has(flagsKey) == !isAbsent(flags))
        return;
    willChangeValueForKey(flagsKey);
    setPrimitiveValueForKey(isAbsent(flags) ? QVariant() : QVariant(qint64(flags.toULongLong())), flagsKey);
    // The XOR picks out the changed bits. From 5 to 6 it is 3, so the mirror of bit 1 goes off,
    // that of bit 2 goes on, and that of bit 4 is neither stored nor announced. This happens
    // before did-change, so observers of the flags see matching mirrors.
    doSetFlagBools(flagsKey, old ^ now, now);
    didChangeValueForKey(flagsKey);
}

void CVNMediaItemLocalData::doSetFlagBools(const QString& flagsKey, uint32_t mask, uint32_t flags) {
    // Mirrors are stored directly. Writing them by key would lead back through doSetFlagBit into
    // the setter that is calling this.
    for (uint32_t bit : kFlagBits)
        if (mask & bit)
            storeNotifying(mirrorKey(flagsKey, bit), bool(flags & bit));
}

void CVNMediaItemLocalData::doSetFlagBit(const QString& flagsKey, uint32_t bit, bool on) {
    // Clearing bit 4 in flags 5 passes 1 on to setParamFlags, which stores the set and then the
    // mirror. A bit that already has the wanted state ends here without an announcement.
    const uint32_t flags = bitsValue(flagsKey);
    if (bool(flags & bit) != on)
        setParamFlags(flagsKey, quint64(on ? flags | bit : flags & ~bit));
}

// ----- current song, mark count, "All Tunes with Marks"

std::shared_ptr<CVNConfigData> CVNMediaItemLocalData::configData() const {
    return related<CVNConfigData>(kConfig);
}

std::shared_ptr<CVNMediaPlaylist>
CVNMediaItemLocalData::allTunesWithMarks(const std::shared_ptr<CVNConfigData>& configData) const {
    // Without a config record there is no list, and the membership check below accepts that null
    // and changes nothing.
    return configData ? configData->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks) : nullptr;
}

bool CVNMediaItemLocalData::checkMembershipInAllTunesWithMarks(const std::shared_ptr<CVNMediaPlaylist>& playlist,
                                                               qint64 count, bool isCurrentItem) {
    // Applies one rule: the list holds songs that have marks, plus the current one even without
    // marks. The result tells whether the list was changed, so a song already in the right place
    // gives false.
    if (!playlist)
        return false;
    const auto self = std::static_pointer_cast<CVNMediaItemLocalData>(shared_from_this());
    // The song's own few lists, not the marked list's whole song order: every song of the library passes here.
    bool member = false;
    for (const auto& owner : objectsForKey(QStringLiteral("playlists")))
        if (owner == playlist) {
            member = true;
            break;
        }
    // A song with no marks joins when it becomes current, and leaves by the branch below once it
    // is no longer current and still has none.
    if (!member && (isCurrentItem || count > 0)) {
        playlist->addMediaItemsObject(self);
        return true;
    }
    if (member && !isCurrentItem && count == 0) {
        playlist->removeMediaItemsObject(self);
        return true;
    }
    return false;
}

bool CVNMediaItemLocalData::checkMembershipInAllTunesWithMarks(const std::shared_ptr<CVNMediaPlaylist>& playlist) {
    return checkMembershipInAllTunesWithMarks(playlist, integerValue(kMarkCount), isCurrentItem());
}

void CVNMediaItemLocalData::setIsCurrentItemAsNumber(const QVariant& current) {
    const bool on = !isAbsent(current) && current.toBool();
    // An absent value counts as false, so clearing a song that is not current stores and announces
    // nothing.
    if (on == isCurrentItem())
        return;
    willChangeValueForKey(kCurrent);
    setPrimitiveValueForKey(on, kCurrent);
    // Runs before did-change, so observers of the current-item flag already find the song in, or
    // gone from, the marked list.
    checkMembershipInAllTunesWithMarks(allTunesWithMarks(configData()), integerValue(kMarkCount), on);
    didChangeValueForKey(kCurrent);
}

void CVNMediaItemLocalData::setAudioMarkCount(const QVariant& count) {
    const qint64 n = isAbsent(count) ? 0 : count.toLongLong();
    // The has() test lets a first count of 0 through: an absent count also reads as 0, and without
    // the test it would stay absent.
    if (n == integerValue(kMarkCount) && has(kMarkCount))
        return;
    willChangeValueForKey(kMarkCount);
    setPrimitiveValueForKey(n, kMarkCount);
    checkMembershipInAllTunesWithMarks(allTunesWithMarks(configData()), n, isCurrentItem());
    didChangeValueForKey(kMarkCount);
}

// ----- marks

QList<std::shared_ptr<CVNAudioMark>> CVNMediaItemLocalData::audioMarks() const {
    return cvnRecordsForKey<CVNAudioMark>(*this, kMarks);
}

// One announced change of the marks, re-sorted before it ends: an observer of "audioMark" finds the marks
// numbered and linked.
void CVNMediaItemLocalData::addAudioMark(const QList<std::shared_ptr<CVNAudioMark>>& marks) {
    changeMembersAnnounced(kMarks, asRecords(marks), true, true,
                           [this] { mutableSortedAudioMarkArrayAscending(true); });
    // Counts the members actually present instead of adding marks.size(), since marks that were
    // already in the song, or that belong to another context, are left out of the change.
    updateAudioMarkCount(objectsForKey(kMarks).size());
}

void CVNMediaItemLocalData::removeAudioMark(const QList<std::shared_ptr<CVNAudioMark>>& marks) {
    // Re-sorting closes the gap left behind: when the second of three marks goes, the third is
    // renumbered from 3 to 2 and linked to the first.
    changeMembersAnnounced(kMarks, asRecords(marks), false, true,
                           [this] { mutableSortedAudioMarkArrayAscending(true); });
    updateAudioMarkCount(objectsForKey(kMarks).size());
}

// Returns the marks in the requested order and, on the way, repairs their numbers and links to
// match. It therefore writes to the marks, and is more than a sorted read.
QList<std::shared_ptr<CVNAudioMark>> CVNMediaItemLocalData::mutableSortedAudioMarkArrayAscending(bool ascending) {
    QList<std::shared_ptr<CVNAudioMark>> marks = audioMarks();
    // The comparison is true only for a strict "before"; equal marks must give false, as the sort
    // requires, and the stable sort then keeps them in their existing order.
    std::stable_sort(marks.begin(), marks.end(), [ascending](const auto& a, const auto& b) {
        return (ascending ? a->compare(*b) : a->compareBackwards(*b)) == CVNOrderedAscending;
    });
    const qint64 count = marks.size();
    for (qint64 i = 0; i < count; ++i) {
        const auto& mark = marks[i];
        // Numbers start at 1 and follow ascending order in both directions: with three marks, a
        // descending sort hands out 3, 2 and 1.
        const qint64 index = ascending ? i + 1 : count - i;
        // Writing only on a difference keeps a repeated sort quiet. A mark without a valid
        // sortedIndex is written even if its index happens to read as the right number.
        if (mark->index() != index || !mark->sortedIndex().isValid())
            mark->setIndex(index);
        const auto before = i > 0 ? marks[i - 1] : nullptr;
        // `before` is the neighbour earlier in this array, so it is the previous mark when
        // ascending and the next one when descending. The first mark gets null, which ends the
        // chain on that side.
        if (ascending ? mark->previousAudioMark() != before : mark->nextAudioMark() != before) {
            if (ascending)
                mark->setPreviousAudioMark(before);
            else
                mark->setNextAudioMark(before);
        }
    }
    // The loop above does not check the outer link of the last mark, which could still lead to a
    // mark that used to follow it, for instance after a removal. It is cleared here.
    if (!marks.isEmpty()) {
        const auto& last = marks.back();
        if (ascending && last->nextAudioMark())
            last->setNextAudioMark(nullptr);
        else if (!ascending && last->previousAudioMark())
            last->setPreviousAudioMark(nullptr);
    }
    return marks;
}

std::shared_ptr<CVNAudioMark> CVNMediaItemLocalData::findOrAddAudioMark(float time, const QVariant& loopTime,
                                                                        const QString& uuid) {
    const auto marks = audioMarks();
    // A matching uuid decides at once, whatever the mark's time. If none matches, the search goes
    // on by time, and a mark found that way is returned without taking over the given uuid.
    if (!uuid.isEmpty())
        for (const auto& mark : marks)
            if (mark->stored(QStringLiteral("uuid")).toString() == uuid)
                return mark;
    const bool loop = !isAbsent(loopTime);
    for (const auto& mark : marks) {
        // Times within 0.1 count as the same mark: a request for 12.05 finds a mark at 12.0, one
        // for 12.2 does not.
        if (std::abs(mark->timeAsInterval() - double(time)) > 0.1)
            continue;
        // A plain mark and a loop mark at the same time are different marks, so both must have a
        // loop time or both lack one before the loop times are compared.
        if (loop != mark->has(QStringLiteral("loopTime")))
            continue;
        if (loop && std::abs(mark->loopTimeAsInterval() - loopTime.toDouble()) > 0.1)
            continue;
        return mark;
    }
    // If no record can be created, null is returned and the song's marks stay as they were, so
    // callers need to test the result.
    auto mark = CVNAudioMark::createInContext(managedObjectContext());
    if (!mark)
        return nullptr;
    if (!uuid.isEmpty())
        mark->setValueForKey(uuid, QStringLiteral("uuid"));
    addAudioMarkObject(mark);
    mark->setTime(double(time));
    if (loop)
        mark->setLoopTime(loopTime);
    return mark;
}

// ----- related records

std::shared_ptr<CVNPlaybackParams> CVNMediaItemLocalData::playbackParams() const {
    return related<CVNPlaybackParams>(QStringLiteral("playbackParams"));
}

std::shared_ptr<CVNPlaybackParams> CVNMediaItemLocalData::morphcueParams() const {
    return related<CVNPlaybackParams>(QStringLiteral("morphcueParams"));
}

QList<std::shared_ptr<CVNMediaPlaylist>> CVNMediaItemLocalData::velloraPlaylistsForItem() const {
    QList<std::shared_ptr<CVNMediaPlaylist>> out;
    // Keeps just the lists of the ordinary playlist type; lists of other types that hold the song,
    // such as the marked-tunes list, are left out.
    for (const auto& list : cvnRecordsForKey<CVNMediaPlaylist>(*this, QStringLiteral("playlists")))
        if (list->playlistTypeAsEnum() == CVNMediaPlaylistTypePlaylist)
            out.append(list);
    return out;
}

// ----- persistent identifier

QVariant CVNMediaItemLocalData::getUniquePersitentIDForSuggestedPersistentID(const QVariant& suggested) {
    // The registry may hand out no identifier, which becomes an absent value here; setPersistentID
    // reads that as 0.
    const auto pid = CVNPersistentIDManager::sharedPersistentIDManager().getUniquePersitentIDForSuggestedPersistentID(
        suggested, kPersistentIDDomain);
    return pid ? QVariant(*pid) : QVariant();
}

void CVNMediaItemLocalData::putPersistentID(const QVariant& persistentID) {
    CVNPersistentIDManager::sharedPersistentIDManager().putPersistentID(persistentID, kPersistentIDDomain);
}

// The empty suggestion leaves the choice to the registry, and setPersistentID gives the song's
// former identifier back.
void CVNMediaItemLocalData::getUniquePersistentID() {
    setPersistentID(getUniquePersitentIDForSuggestedPersistentID({}));
}

// Replacing 7 by 9 posts a prior notification, returns 7 to the registry, stores 9 and posts
// again. A first identifier, from 0 to 9, is announced through the key alone, as there is no old
// one for listeners to translate.
void CVNMediaItemLocalData::setPersistentID(const QVariant& persistentID) {
    const qint64 o = pidOf(stored(kPid));
    const qint64 n = pidOf(persistentID);
    if (o == n)
        return;
    const bool both = o != 0 && n != 0;
    const auto self = std::static_pointer_cast<platform::Object>(shared_from_this());
    const auto post = [&](bool prior) {
        platform::NotificationCenter::defaultCenter().post(CVNMediaItemLocalDataPersistentIDChangeNotification, self,
                                                           {{platform::kKeyValueChangeOldKey, o},
                                                            {platform::kKeyValueChangeNewKey, n},
                                                            {platform::kKeyValueChangeNotificationIsPriorKey, prior}});
    };
    if (both)
        post(true);
    willChangeValueForKey(kPid);
    // Both the release and the store need a new identifier other than 0, so an absent one does not
    // overwrite the identifier the song has.
    if (n != 0) {
        if (o != 0)
            putPersistentID(o);
        setPrimitiveValueForKey(n, kPid);
    }
    didChangeValueForKey(kPid);
    if (both)
        post(false);
}

bool CVNMediaItemLocalData::updatePersistentIDFromMpMediaItem(const CVNIMediaItem& item) {
    QVariant libraryID;
    QUrl assetURL;
    {
        const auto lookup = CVNMediaStoreLookup::shared();
        // Starts out holding nothing, so without a lookup the item is read without a lock. The
        // enclosing block ends this method's hold on the library before the record is changed and
        // observers are notified.
        std::unique_lock<std::recursive_mutex> lock;
        if (lookup)
            lock = std::unique_lock(lookup->mpMediaLibraryLock());
        const auto signedID = CVNPersistentIDManager::signedPersistentID(cvnPersistentIDAsNumber(item));
        libraryID = signedID ? QVariant(*signedID) : QVariant();
        assetURL = cvnAssetURLAsURL(item);
    }
    return updatePersistentIDFromLibraryIdentifier(libraryID, assetURL);
}

bool CVNMediaItemLocalData::updatePersistentIDFromLibraryIdentifier(const QVariant& libraryID,
                                                                    const QUrl& libraryAssetURL) {
    // Returns true when the identifier was requested anew, not when just the asset URL was
    // updated.
    const qint64 mine = pidOf(stored(kPid));
    const qint64 theirs = pidOf(libraryID);
    bool changed = false;
    // The identifier stays if the song has one and the library offers none or the same. Otherwise,
    // with 3 here and 5 in the library, 5 is requested; with none on either side, the registry
    // picks one.
    if (!(mine != 0 && (theirs == 0 || theirs == mine))) {
        auto& registry = CVNPersistentIDManager::sharedPersistentIDManager();
        // The present holder must give up the identifier before the request below, or the registry
        // would still count it as taken. A holder that is itself a music library song keeps it.
        if (theirs != 0 && registry.persistentIDInUse(theirs, kPersistentIDDomain))
            if (const auto lookup = CVNMediaStoreLookup::shared())
                if (const auto holder = lookup->mediaItemLocalDataCachedForPersistentID(theirs))
                    if (holder.get() != this && holder->mildTypeAsEnum() != CVNMildTypeMusicLibrary) {
                        // The library's identifier wins: the imported file's record moves aside (and releases it).
                        holder->getUniquePersistentID();
                    }
        const auto pid = registry.getUniquePersitentIDForSuggestedPersistentID(
            theirs != 0 ? QVariant(theirs) : QVariant(), kPersistentIDDomain);
        setPersistentID(pid ? QVariant(*pid) : QVariant());
        changed = true;
    }
    // The asset URL is brought into line even when the identifier stays, since the two can change
    // independently.
    if (libraryAssetURL != assetURLasURL())
        setAssetURLasURL(libraryAssetURL);
    return changed;
}

void CVNMediaItemLocalData::prepareForDeletion() {
    // Returns the identifier to the registry while the stored value can still be read; a song
    // without one has nothing to return.
    if (const QVariant pid = stored(kPid); pidOf(pid) != 0)
        putPersistentID(pid);
}

// ----- origin and dates

void CVNMediaItemLocalData::setupMildTypeFromUndefined() {
    // An origin that has been determined is kept, so calling this again does not reclassify a
    // song.
    if (mildTypeAsEnum() != CVNMildTypeUndefined)
        return;
    int type = CVNMildTypeImportedFile;
    // The URL scheme is tested first, so a library song counts as such even if its album and
    // artist look like those of a recording. Those two texts are compared in the language now in
    // use.
    if (assetURLasURL().scheme() == QLatin1String("ipod-library"))
        type = CVNMildTypeMusicLibrary;
    else if (stored(kAlbum).toString() ==
                 platform::localizedString(QStringLiteral("Recordings"), {}, QStringLiteral("")) &&
             stored(kArtist).toString() == platform::localizedString(QStringLiteral("Vellora"), {}, QStringLiteral("")))
        type = CVNMildTypeRecording;
    setMildTypeAsEnum(type);
}

void CVNMediaItemLocalData::setLastAccessedDateToNow() {
    // The date has to be stored first, because the second step derives its number from the stored
    // date.
    setValueForKey(QDateTime::currentDateTimeUtc(), kLastDate);
    setLastAccessedDayFromLastAccessedDate();
}

void CVNMediaItemLocalData::setLastAccessedDayFromLastAccessedDate() {
    const QDateTime date = stored(kLastDate).toDateTime();
    if (!date.isValid())
        return;
    // Despite the key's name the number counts whole hours, not days: 01:30 UTC on 2 January 2001
    // is 91800 seconds after the reference and gives 25. Dates before the reference are held at 0
    // so that the unsigned division cannot wrap.
    const qint64 seconds = referenceDate().secsTo(date);
    setValueForKey(qint64(quint64(seconds < 0 ? 0 : seconds) / 3600), kLastDay);
}

void CVNMediaItemLocalData::addMissingLastAccessedDates() {
    // Without a date both values are set from the current time, replacing a day that may be
    // stored. With a date, the date is kept and just a missing day is derived from it.
    if (!has(kLastDate))
        setLastAccessedDateToNow();
    else if (!has(kLastDay))
        setLastAccessedDayFromLastAccessedDate();
}
