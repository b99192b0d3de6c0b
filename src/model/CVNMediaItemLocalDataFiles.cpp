// Import state, file locations and the repair on load of the song record.
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>

namespace {
// Keeps a song's import status, progress and library link consistent, translates the place of its
// cached audio file, and repairs derived values when the record is loaded. The setters for status,
// progress and library all go through checkAndSetOldConfigData, which settles the three together
// and then notifies. File locations are kept in a form relative to a data folder and resolved on
// each read, so they follow the folders when these move. The waveform, display and file-moving
// methods build on the resolved location. On load, awakeFromFetch works the dependent attributes
// out again from the stored ones.
const QString kStatus = QStringLiteral("importStatusNumber");
const QString kProgress = QStringLiteral("importProgress");
const QString kConfig = QStringLiteral("configData");
const QString kAssetURL = QStringLiteral("assetURL");
const QString kCachedURL = QStringLiteral("cachedAudioDataURL");

bool presentText(const QVariant& v) {
    return !platform::isNilOrNull(v) && !v.toString().isEmpty();
}

// Each section key and the text it is worked out from, in the current locale, as a song fills.
const std::array<std::pair<QString, QString>, 3> kSongSectionKeys{
    {{QStringLiteral("sectionIdentifier"), QStringLiteral("title")},
     {QStringLiteral("albumTitleSectionId"), QStringLiteral("albumTitle")},
     {QStringLiteral("artistSectionId"), QStringLiteral("artist")}}};
} // namespace

// A song outside a library has no import state of its own: whatever status is passed, it becomes
// uninitialized.
int CVNMediaItemLocalData::importStatusFromConfigData(const std::shared_ptr<CVNConfigData>& configData, int status) {
    return configData ? status : CVNImportStatusUninitialized;
}

// Status 7 forces 100 and the other listed ones force -1; the remaining ones, 2 and 6 within 0 to
// 8, keep the progress given. The cases are bare numbers, so a change to the status values must be
// carried over here and in canPlay by hand.
float CVNMediaItemLocalData::importProgressForImportProgress(float progress, int status) {
    switch (status) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 8:
        return -1;
    case 7:
        return 100;
    default:
        return progress;
    }
}

// A null status counts as 0. Entering the copying or analysing state starts progress at 0, while
// setting the same state again keeps the progress reached so far.
void CVNMediaItemLocalData::setImportStatusNumber(const QVariant& status) {
    const int s = int(integerValue(kStatus));
    const int n = platform::isNilOrNull(status) ? 0 : status.toInt();
    const float p = importProgressAsFloat();
    const float progress = n != s && (n == CVNImportStatusCopyingFile || n == CVNImportStatusAnalyzing) ? 0 : p;
    const auto c = configData();
    checkAndSetOldConfigData(c, c, s, n, p, progress);
}

void CVNMediaItemLocalData::setImportProgress(const QVariant& progress) {
    float v = platform::isNilOrNull(progress) ? 0 : progress.toFloat();
    // Holds the reported progress between 0.001 and 99: null or -5 becomes 0.001 and 150 becomes
    // 99. The full 100 comes only from status 7, in importProgressForImportProgress.
    v = v <= 0.001f ? 0.001f : v >= 99 ? 99 : v;
    const int s = int(integerValue(kStatus));
    const auto c = configData();
    checkAndSetOldConfigData(c, c, s, s, importProgressAsFloat(), v);
}

void CVNMediaItemLocalData::setConfigData(const std::shared_ptr<CVNConfigData>& newConfig) {
    const auto old = configData();
    // Done while the song still belongs to the old library, since the playlist is reached through
    // it. The zero count and the false stand for a song that has no reason to be listed.
    if (!newConfig && old)
        checkMembershipInAllTunesWithMarks(old->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks), 0,
                                           false);
    const int s = int(integerValue(kStatus));
    const float p = importProgressAsFloat();
    // Status and progress go in unchanged; when newConfig is null, the status falls to
    // uninitialized inside the call and the progress follows it.
    checkAndSetOldConfigData(old, newConfig, s, s, p, p);
    if (newConfig)
        checkMembershipInAllTunesWithMarks(
            newConfig->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks));
}

// Settles all three values first, announces every change, writes, and only then reports the
// changes as done. An observer told about one of them therefore reads the other two in their new
// state as well.
void CVNMediaItemLocalData::checkAndSetOldConfigData(const std::shared_ptr<CVNConfigData>& oldConfig,
                                                     const std::shared_ptr<CVNConfigData>& newConfig, int oldStatus,
                                                     int newStatus, float oldProgress, float newProgress) {
    // The order matters: the library decides the status, and the progress is worked out from that
    // status, not from the one passed in.
    const int s = importStatusFromConfigData(newConfig, newStatus);
    const float p = importProgressForImportProgress(newProgress, s);
    // The has() test writes a value that was never stored even when it equals what the unset
    // attribute reads as.
    const bool progressChanges = p != oldProgress || !has(kProgress);
    const bool configChanges = oldConfig != newConfig;
    const bool statusChanges = s != oldStatus || !has(kStatus);
    if (progressChanges)
        willChangeValueForKey(kProgress);
    if (configChanges)
        willChangeValueForKey(kConfig);
    if (statusChanges)
        willChangeValueForKey(kStatus);
    if (progressChanges)
        setPrimitiveValueForKey(p, kProgress);
    // Goes through setStoredValue, not the primitive setter used for the two numbers, because the
    // library's list has to follow.
    if (configChanges)
        setStoredValue(recordValue(newConfig), kConfig); // keeps the library's list in step
    if (statusChanges)
        setPrimitiveValueForKey(s, kStatus);
    if (progressChanges)
        didChangeValueForKey(kProgress);
    if (configChanges)
        didChangeValueForKey(kConfig);
    if (statusChanges)
        didChangeValueForKey(kStatus);
    // A song that falls back to "not imported" (or is detached) forgets its file.
    if (s != oldStatus && (s == CVNImportStatusUninitialized || s == CVNImportStatusNotImported) &&
        presentText(stored(kAssetURL)))
        setCachedAudioDataURLAsURL({});
}

bool CVNMediaItemLocalData::canPlay() const {
    const int s = importStatus();
    return s == 5 || s == 6 || s == 7 || s == 8;
}

bool CVNMediaItemLocalData::couldPlay() const {
    // The range test shuts out numbers that are no known status, such as -1 or 9 in a damaged
    // record.
    const qint64 s = integerValue(kStatus);
    return s >= 0 && s <= 8 && s != CVNImportStatusInvalidFile && s != CVNImportStatusFailed;
}

QUrl CVNMediaItemLocalData::assetURLasURL() const {
    const QString text = stored(kAssetURL).toString();
    return text.isEmpty() ? QUrl() : QUrl(text);
}

void CVNMediaItemLocalData::setAssetURLasURL(const QUrl& url) {
    // An empty URL is stored as no value rather than as empty text; on load, awakeFromFetch asks
    // has() on this key to tell a song not yet imported from an invalid one.
    setValueForKey(url.isEmpty() ? QVariant() : QVariant(url.toString()), kAssetURL);
}

namespace {
// The data folders a cached copy may lie in, each with the name its stored form starts with. The longer name
// comes first: "Private Documents/" also ends in "Documents/".
struct DataFolder {
    // Written into saved records, so changing it would leave the locations already stored
    // unresolved.
    QString token;
    QString path;
};

// Asked for afresh on each call, so a stored location resolves against the folders in use now.
std::array<DataFolder, 2> dataFolders() {
    auto& files = CVNFileManager::sharedCVNFileManager();
    return {DataFolder{QStringLiteral("Private Documents"), QDir::cleanPath(files.offlineDataDirectory())},
            DataFolder{QStringLiteral("Documents"), QDir::cleanPath(files.criticalDataDirectory())}};
}

// The part of `path` below `folder`, or a null string when it lies elsewhere.
QString below(const QString& path, const QString& folder) {
    // The added slash keeps a neighbour with a longer name out: "/h/Documents2/a.mp3" is not below
    // "/h/Documents". The folder itself does not count either.
    if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return {};
    // Skips the slash too: "/h/Documents/Live/a.mp3" below "/h/Documents" gives "Live/a.mp3".
    return path.mid(folder.size() + 1);
}

// A stored relative part must stay inside its folder: a damaged record is not followed out of it.
bool isInsideRelative(const QString& relative) {
    // Dots are folded before the tests, so a way out in the middle of the path is seen:
    // "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes.
    const QString clean = QDir::cleanPath(relative);
    return !clean.isEmpty() && clean != QLatin1String(".") && !QDir::isAbsolutePath(clean) &&
           clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}
} // namespace

QString CVNMediaItemLocalData::storedFormOfCachedAudioDataURL(const QString& url) {
    const QUrl parsed(url);
    if (url.isEmpty() || !parsed.isLocalFile())
        return url;
    const QString path = QDir::cleanPath(parsed.toLocalFile());
    for (const DataFolder& folder : dataFolders()) {
        const QString relative = below(path, folder.path);
        if (!relative.isEmpty())
            return folder.token + QLatin1Char('/') + relative;
    }
    return url;
}

// Reverses storedFormOfCachedAudioDataURL and also accepts whole URLs. A short form with an
// unknown token, or one that leads out of its folder, gives an empty URL; whether the file exists
// is not checked for short forms.
QUrl CVNMediaItemLocalData::resolvedCachedAudioDataURL(const QString& stored) {
    if (stored.isEmpty())
        return {};
    const QUrl parsed(stored);
    // A bare path with a leading slash also has no scheme and counts as relative for QUrl, so it
    // is kept out of the token lookup.
    if (parsed.isRelative() && !stored.startsWith(QLatin1Char('/'))) {
        for (const DataFolder& folder : dataFolders()) {
            if (!stored.startsWith(folder.token + QLatin1Char('/')))
                continue;
            // Cut from the stored text, not from the parsed URL, so a '#', '?' or '%' in a file
            // name is taken literally.
            const QString relative = stored.mid(folder.token.size() + 1);
            if (folder.path.isEmpty() || !isInsideRelative(relative))
                return {};
            return QUrl::fromLocalFile(folder.path + QLatin1Char('/') + QDir::cleanPath(relative));
        }
        return {};
    }
    if (!parsed.isLocalFile())
        return parsed;
    // An absolute location from an older record: when it lies outside the current data folders (the home was
    // restored or moved), the same file in the current folder is this song's file.
    const QString path = QDir::cleanPath(parsed.toLocalFile());
    const auto folders = dataFolders();
    // A path inside a current folder is returned even when its file is missing; the search below
    // is only for paths from elsewhere.
    for (const DataFolder& folder : folders)
        if (!below(path, folder.path).isEmpty())
            return parsed;
    for (const DataFolder& folder : folders) {
        if (folder.path.isEmpty())
            continue;
        // Looks for the current folder's own name within the old path. With "/new/Documents" as
        // the folder, "/old/Documents/Live/a.mp3" is cut after "/Documents/" and tried as
        // "/new/Documents/Live/a.mp3".
        const QString segment = QLatin1Char('/') + QFileInfo(folder.path).fileName() + QLatin1Char('/');
        // When the name occurs more than once, the last one counts and only what follows it is
        // kept.
        const qsizetype at = path.lastIndexOf(segment);
        if (at < 0)
            continue;
        const QString candidate = folder.path + QLatin1Char('/') + path.mid(at + segment.size());
        // Only an existing file replaces the old location; otherwise the stored URL is returned as
        // it was.
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(candidate);
    }
    return parsed;
}

QUrl CVNMediaItemLocalData::cachedAudioDataURLAsURL() const {
    return resolvedCachedAudioDataURL(stored(kCachedURL).toString());
}

void CVNMediaItemLocalData::setCachedAudioDataURLAsURL(const QUrl& url) {
    setValueForKey(url.isEmpty() ? QVariant() : QVariant(url.toString()), kCachedURL);
}

void CVNMediaItemLocalData::setCachedAudioDataURLAsPath(const QString& path) {
    setCachedAudioDataURLAsURL(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

// Looks at the disk on each call, so the answer changes when the file is moved or deleted behind
// the record's back.
bool CVNMediaItemLocalData::cachedAudioDataURLisValid() const {
    const QUrl url = cachedAudioDataURLAsURL();
    return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
}

bool CVNMediaItemLocalData::isValidiPodLibraryImport() const {
    return cachedAudioDataURLisValid() && mildTypeAsEnum() == CVNMildTypeMusicLibrary;
}

QUrl CVNMediaItemLocalData::waveformDataURLForAudioDataURL(const QUrl& url) {
    return url.isEmpty() ? QUrl()
                         : CVNFileManager::sharedCVNFileManager().cachedDataURLFor(url, QStringLiteral("waveformdata"));
}

QUrl CVNMediaItemLocalData::waveformIsBeingWrittenURLForAudioDataURL(const QUrl& url) {
    return url.isEmpty()
               ? QUrl()
               : CVNFileManager::sharedCVNFileManager().cachedDataURLFor(url, QStringLiteral("waveformwriting"));
}

// No audio means nothing left to analyse, hence true. The "waveformwriting" file is tested before
// the data: as long as it exists, waveform data beside it does not count as complete.
bool CVNMediaItemLocalData::analysisDidCompleteForAudioDataURL(const QUrl& url) {
    if (url.isEmpty())
        return true;
    if (QFileInfo::exists(waveformIsBeingWrittenURLForAudioDataURL(url).toLocalFile()))
        return false;
    return CVNFileManager::sharedCVNFileManager().findCachedDataFor(url, QStringLiteral("waveformdata"));
}

// Call it before the cached location changes, since the legacy names are worked out from the one
// held now. Removing a file that does not exist just fails quietly, so none is tested for
// beforehand.
void CVNMediaItemLocalData::waveformDeleteFiles() {
    auto& files = CVNFileManager::sharedCVNFileManager();
    const QUrl audio = cachedAudioDataURLAsURL();
    for (const QUrl& url : {waveformDataURL(), waveformWritingURL(),
                            files.legacyCachedDataURLFor(audio, QStringLiteral("waveformdata")),
                            files.legacyCachedDataURLFor(audio, QStringLiteral("waveformwriting"))})
        if (!url.isEmpty() && !url.toLocalFile().isEmpty())
            QFile::remove(url.toLocalFile());
}

namespace {
bool liesDirectlyInOfflineFolder(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    const QString folder = QDir::cleanPath(CVNFileManager::sharedCVNFileManager().offlineDataURL().toLocalFile());
    // Compares the parent folder for equality, so a file in a subfolder of the offline folder does
    // not count.
    return QDir::cleanPath(QFileInfo(url.toLocalFile()).absolutePath()) == folder;
}
} // namespace

// For display, not for opening: a file directly in the offline folder is shown at a place in the
// application bundle, made up from its name alone without a look at the disk. allowShowInFinder
// turns the same files down, as their shown place is not the real one.
QUrl CVNMediaItemLocalData::customerVisibleURL() const {
    const QUrl url = cachedAudioDataURLAsURL();
    if (liesDirectlyInOfflineFolder(url))
        return QUrl::fromLocalFile(
            QStringLiteral("/Applications/Vellora.app/%1").arg(QFileInfo(url.toLocalFile()).fileName()));
    return url;
}

bool CVNMediaItemLocalData::allowShowInFinder() const {
    return !liesDirectlyInOfflineFolder(cachedAudioDataURLAsURL());
}

// Moves the cached file into the folder its mild type calls for. Returns true only when the file
// was moved and the record updated; a file already in place, a missing one and a failed move all
// give false and leave the record as it was.
bool CVNMediaItemLocalData::fixFileLocationForMildType() {
    const bool backup = shouldBackupAssetForMildType(mildTypeAsEnum());
    const QString cached = cachedAudioDataURLAsPath();
    if (cached.isEmpty())
        return false;
    QString target =
        CVNFileManager::sharedCVNFileManager().outputURLFromAssetURL(cachedAudioDataURLAsURL(), backup).toLocalFile();
    if (target.isEmpty() || QDir::cleanPath(target) == QDir::cleanPath(cached))
        return false;
    if (!QFileInfo::exists(cached))
        return false;
    // A different file may already hold the name, so a free one is taken instead; QFile::rename
    // would refuse to overwrite it.
    if (QFileInfo::exists(target))
        target = CVNFileManager::duplicateFilePathFromPath(target);
    QFile file(cached);
    if (!file.rename(target)) {
        CVNLogWarning(QStringLiteral("Could not move '%1' to '%2': %3").arg(cached, target, file.errorString()));
        return false;
    }
    // Set after the move has succeeded, so a failure leaves the record pointing at the file's old
    // place, where it still is.
    setCachedAudioDataURLAsURL(QUrl::fromLocalFile(target));
    return true;
}

// Names the stored attribute that a sort key can be read from without filling the song; a null
// string means the key has none. A section key leads to its source text: "artistSectionId" gives
// "artist", and sortValueFromStored then turns that text into the section.
QString CVNMediaItemLocalData::storedKeyForSortKey(const QString& key) {
    for (const auto& [section, titleKey] : kSongSectionKeys)
        if (key == section)
            return titleKey;
    // Read as stored: a filled song holds them as its row does (the access dates the start-up adds come later,
    // as they do for filled songs).
    static const QStringList asStored{QStringLiteral("title"),  QStringLiteral("dateAdded"),
                                      QStringLiteral("bpm"),    QStringLiteral("lastAccessedDate"),
                                      QStringLiteral("artist"), QStringLiteral("albumTitle"),
                                      QStringLiteral("notes"),  QStringLiteral("playbackDuration")};
    return asStored.contains(key) ? key : QString();
}

QVariant CVNMediaItemLocalData::sortValueFromStored(const QString& key, const QVariant& stored) {
    // Uses the same derivation as awakeFromFetch, so songs sorted from stored values fall into the
    // same sections as filled ones.
    for (const auto& [section, titleKey] : kSongSectionKeys)
        if (key == section)
            return sectionIdentifierFromTitle(stored.toString());
    return stored;
}

// Writes through storeSilently, mostly to bring values that depend on others back in line with
// them. Steps that build on earlier ones must stay behind them: the start is checked against the
// end that step 9 has just settled.
void CVNMediaItemLocalData::awakeFromFetch() {
    // 1. A song that was ready to play comes back as needing analysis.
    const qint64 status = integerValue(kStatus);
    // Only songs in a library are touched, and statuses above ready to play are kept. A cached
    // location leads to analysis, an asset URL alone to not imported, neither to invalid file.
    // Only the stored text is looked at, not the disk.
    if (configData() && status <= CVNImportStatusReadyToPlay && status != CVNImportStatusNeedsAnalysis) {
        const int derived = presentText(stored(kCachedURL)) ? CVNImportStatusNeedsAnalysis
                            : has(kAssetURL)                ? CVNImportStatusNotImported
                                                            : CVNImportStatusInvalidFile;
        storeSilently(kStatus, derived);
    }
    // 2. Loop trainer.
    const auto silentIncrement = [this](const QString& start, const QString& end, const QString& key) {
        // Worked out again on every load, so a stored increment that disagrees with its start, end
        // and number of loops does not last.
        storeSilently(key, trainerIncrement(floatValue(start), floatValue(end),
                                            integerValue(QStringLiteral("loopTrainerNumLoops"))));
    };
    silentIncrement(QStringLiteral("loopTrainerStartTempo"), QStringLiteral("loopTrainerEndTempo"),
                    QStringLiteral("loopTrainerTempoIncrementAsNumber"));
    silentIncrement(QStringLiteral("loopTrainerStartPitch"), QStringLiteral("loopTrainerEndPitch"),
                    QStringLiteral("loopTrainerPitchIncrement"));
    // Loops times repeats per step: 5 loops with a repeat step of 3 store 15.
    storeSilently(QStringLiteral("loopTrainerRepetitionsAsNumber"),
                  integerValue(QStringLiteral("loopTrainerNumLoops")) *
                      integerValue(QStringLiteral("loopTrainerRepeatStepAsNumber")));
    // 3. Morphcue mirrors, both sets from the user flags. The claim the engine made last run is restarted from
    // the same flags, so that it and its mirrors agree until the engine claims afresh: left at last run's value, an
    // equal claim would change nothing and the mirrors (which the controls' enabling follows) would stay off.
    const uint32_t f = morphcue() ? morphcueUserParamFlagsAsBits() : 0;
    if (bitsValue(kChangedFlags) != f)
        storeSilently(kChangedFlags, qint64(f));
    // Covers the six bits 1, 2, 4, 8, 16 and 32 in both sets. With flags of 5 the mirrors of bits
    // 1 and 4 become true and the other four false; with morphcue off all of them become false.
    for (const QString& flags : {kUserFlags, kChangedFlags})
        for (uint32_t bit = 1; bit <= 32; bit <<= 1)
            storeSilently(mirrorKey(flags, bit), bool(f & bit));
    // 4. Section identifiers in the current locale.
    for (const auto& [key, titleKey] : kSongSectionKeys) {
        // The result depends on the locale, so it may differ from the stored one after a language
        // change; an unchanged one is not written again.
        const QString id = sectionIdentifierFromTitle(stored(titleKey).toString());
        if (stored(key).toString() != id)
            storeSilently(key, id);
    }
    // 5. Album and artist for display.
    if (!has(QStringLiteral("albumArtistTitle"))) {
        // Filled only when missing. A null result means there is nothing to join, and the
        // attribute stays unset.
        const QString joined = albumArtistTitleFrom(stored(QStringLiteral("albumTitle")).toString(),
                                                    stored(QStringLiteral("artist")).toString());
        if (!joined.isNull())
            storeSilently(QStringLiteral("albumArtistTitle"), joined);
    }
    // 6. Mark count and membership in "All Tunes with Marks".
    // Counted without a record per mark: a start over 20,000 songs would make and drop every mark's.
    const qint64 count = countOfObjectsForKey(QStringLiteral("audioMark"));
    // An unset count is written even when there are no marks, so that later loads find it and skip
    // the step.
    const bool recounted =
        integerValue(QStringLiteral("audioMarkCount")) != count || !has(QStringLiteral("audioMarkCount"));
    if (recounted)
        storeSilently(QStringLiteral("audioMarkCount"), count);
    // The playlist is checked only when the count was off or the song is the current one; other
    // loads leave it alone.
    if (recounted || isCurrentItem())
        if (const auto c = configData())
            checkMembershipInAllTunesWithMarks(c->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunesWithMarks),
                                               count, isCurrentItem());
    // 7. Loop delay type.
    if (!has(QStringLiteral("loopDelayType")))
        storeSilently(QStringLiteral("loopDelayType"), boolValue(QStringLiteral("loopDelayEnabled")) ? 2 : 0);
    // 8. Loop type.
    const qint64 loopType = integerValue(QStringLiteral("loopType"));
    // Any other stored number falls back to looping forever, so the rest of the program meets only
    // these two types.
    if (loopType != CVNLoopTypeForever && loopType != CVNLoopTypeOnce)
        storeSilently(QStringLiteral("loopType"), qint64(CVNLoopTypeForever));
    // 9. End within the duration.
    const QString kEnd = QStringLiteral("playbackEndTime");
    double end = doubleValue(kEnd);
    // A missing, zero or negative end, or one past the duration, becomes the duration: with 180
    // seconds, 200 and 0 both turn into 180 while 90 stays.
    if (!has(kEnd) || end <= 0 || end > playbackDurationAsInterval()) {
        storeSilently(kEnd, playbackDuration());
        // Kept in step with the stored value, because the start is tested against it next.
        end = playbackDurationAsInterval();
    }
    // 10. Start within the end.
    const QString kStart = QStringLiteral("playbackStartTime");
    const double start = doubleValue(kStart);
    // A start beyond the end goes back to 0, not to the end: 100 with an end of 90 gives 0. A
    // start equal to the end is kept.
    if (!has(kStart) || start < 0 || start > end)
        storeSilently(kStart, 0.0);
}
