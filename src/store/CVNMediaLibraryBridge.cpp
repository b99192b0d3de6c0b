/*
 * Answers the store's questions about music-library items by querying m_library, and falls back to
 * the song's own audio file where the library has no answer. Song-based calls go through
 * mpMediaItemForMild, which finds the item by identifier or by matching its details and may
 * rewrite the record's identifier; tempo and lyrics are then read from that item or from the file.
 * Record fields are copied out inside the record's context, the library is read under the
 * media-library lock, and results are written back in the context again. The import checks need no
 * song record: they turn an item's cloud type and URLs into a warning or none.
 */
#include "store/CVNMediaLibraryBridge.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaStoreLookup.h"
#include "model/CVNModelTypes.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/StoreError.h"
#include "utilities/CVNIMediaItemEnhancements.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

// Lower case lets the re-link search compare types without regard to case: "Song.M4A" gives "m4a".
// An empty result stands for an unknown type.
QString extensionOf(const QUrl& url) {
    return url.isEmpty() ? QString() : QFileInfo(url.path()).suffix().toLower();
}

// Writes straight into the record, so the caller must already be in the record's context.
void storeBPM(CVNMediaItemLocalData& song, float bpm) {
    song.setValueForKey(double(bpm), QStringLiteral("bpm"));
}

// The tempo of the first iTunes-style tag, else of the first ID3 one; 0 without either.
float bpmOfAsset(const CVNMediaAsset& asset) {
    // The ID3 tags are looked at only when no iTunes-style tag gave a usable tempo.
    for (const QString& format : {kCVNMetadataFormatiTunes, kCVNMetadataFormatID3})
        for (const CVNMetadataItem& item : asset.metadataForFormat(format))
            if (const QVariant v = CVNMediaLibraryBridge::bpmFromAVMetadataItem(item, format); v.isValid()) {
                // "inf", "nan", "1e39" (beyond a float) or 0 are no tempo: the next tag may have one.
                const float bpm = v.toFloat();
                if (std::isfinite(bpm) && bpm > 0)
                    return bpm;
            }
    // Zero can serve as "none" because a tag of 0 is passed over above; callers test for a value
    // greater than 0.
    return 0;
}

} // namespace

// m_library is initialized from m_options, not from the parameter, which has been moved from by
// then. This relies on m_options being declared first in the class.
CVNMediaLibraryBridge::CVNMediaLibraryBridge(Options options)
    : m_options(std::move(options)),
      m_library(m_options.library ? m_options.library : CVNIMediaLibrary::defaultMediaLibrary()) {}

CVNMediaLibraryBridge::~CVNMediaLibraryBridge() {
    // Ends the observation together with the bridge, so onChange does not stay registered after
    // it.
    if (m_changeToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_changeToken);
}

// Chosen anew on each call: the lock from the options, then that of the shared lookup, then the
// bridge's own. The mutex is recursive, so a thread that already holds it may call methods that
// take it again.
std::recursive_mutex& CVNMediaLibraryBridge::mpMediaLibraryLock() {
    if (m_options.lock)
        return *m_options.lock;
    if (const auto lookup = CVNMediaStoreLookup::shared())
        return lookup->mpMediaLibraryLock();
    return m_ownLock;
}

// ----- importability

const CVNImportWarning& CVNMediaLibraryBridge::warningForCase(int row) {
    // The texts stay in English here and are localized where they are shown. The table is static,
    // so the returned references remain valid after the call.
    static const CVNImportWarning rows[] = {
        {QStringLiteral("Streamed Song"),
         QStringLiteral("This song has been streamed but not downloaded. Please download it in the music application to "
                        "enable import."),
         QStringLiteral("/discussion/23/ios6-itunes-match-changes")},
        {QStringLiteral("Song Not Downloaded"),
         QStringLiteral("This song has not been downloaded yet. Please download it in the music application."),
         QStringLiteral("/discussion/5/does-vellora-work-with-itunes-match")},
        {QStringLiteral("Song Unsupported"),
         QStringLiteral("This song cannot be played. It appears to be a DRM protected file."),
         QStringLiteral("/discussion/7/what-file-types-are-supported")},
        {QStringLiteral("Song Unavailable"),
         QStringLiteral("Songs with grey text cannot be played. They may need to be downloaded in the music application or "
                        "they may be DRM protected files."),
         QStringLiteral("/discussion/4/what-does-unsupported-file-type-mean")},
    };
    // Out-of-range rows go to the nearest end: -1 gives row 0 and 7 gives row 3.
    return rows[std::clamp(row, 0, 3)];
}

// A check supplied in the options replaces opening the file. Without one, a file that cannot be
// opened counts as not exportable.
bool CVNMediaLibraryBridge::isExportable(const QUrl& url) const {
    if (m_options.isExportable)
        return m_options.isExportable(url);
    const auto asset = CVNMediaAsset::open(url);
    return asset && asset->isExportable();
}

// No value means there is nothing to warn about, which is also the answer for a null item. A
// caller that must refuse null has to test for it first, as isMPMediaItemImportable does.
std::optional<CVNImportWarning> CVNMediaLibraryBridge::importWarningForItem(const ItemPtr& item) {
    if (!item)
        return std::nullopt;
    // The three values are copied out under the lock, so that the export check below, which may
    // open a file, runs without holding it.
    qint64 cloud;
    QUrl asset, file;
    {
        std::lock_guard guard(mpMediaLibraryLock());
        cloud = cvnCloudItemType(*item);
        asset = cvnAssetURLAsURL(*item);
        file = cvnPathURLAsURL(*item);
    }
    // The asset URL names the library's copy; the file behind it is what an export reads.
    if (!asset.isEmpty()) {
        // Only cloud type 1 has its file checked. An item of type 0 with an asset URL passes
        // without its file being opened.
        if (cloud == 1 && !isExportable(file))
            return warningForCase(0);
        return std::nullopt;
    }
    // Without an asset URL the item always gets a warning: type 1 gives row 1, type 0 gives row 2,
    // and another type such as 2 gives row 3.
    return warningForCase(cloud == 1 ? 1 : cloud == 0 ? 2 : 3);
}

// Both output strings are optional and are set to null strings when there is no warning, so no old
// text survives. explainURLString receives only the path; supportForumURL turns a path into an
// address.
QString CVNMediaLibraryBridge::warningMessageForMPMediaItem(const ItemPtr& item, QString* warningTitle,
                                                            QString* explainURLString) {
    const auto warning = importWarningForItem(item);
    if (warningTitle)
        *warningTitle = warning ? localized(warning->title) : QString();
    if (explainURLString)
        *explainURLString = warning ? warning->explainPath : QString();
    return warning ? localized(warning->message) : QString();
}

QUrl CVNMediaLibraryBridge::supportForumURL(const QString& path) const {
    const auto& defaults = m_options.defaults ? *m_options.defaults : platform::UserDefaults::standard();
    QString base = defaults.stringForKey(kCVNSupportForumBaseURLKey);
    if (base.isEmpty())
        base = kCVNSupportForumDefaultBaseURL;
    // The paths bring their own leading slash, so a base ending in "//" loses both. A base of
    // slashes alone becomes empty and then fails the scheme test below.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict mode makes a malformed setting invalid instead of letting QUrl repair it.
    const QUrl url(base + path, QUrl::StrictMode);
    // Only a plain https page: no other scheme, no credentials, a host.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    return url;
}

// An object that is null or no media item is refused without an alert. With a warning the result
// is false whatever button is pressed.
bool CVNMediaLibraryBridge::isMPMediaItemImportable(const std::shared_ptr<platform::Object>& object, bool showAlert) {
    const auto item = std::dynamic_pointer_cast<CVNIMediaItem>(object);
    if (!item)
        return false;
    const auto warning = importWarningForItem(item);
    if (!warning)
        return true;
    if (showAlert && m_options.alertPresenter) {
        // The alert links to one general page for all warnings, not to the warning's own
        // explainPath.
        const QUrl explain = supportForumURL(kExplainPagePath);
        QStringList buttons{localized(QStringLiteral("Cancel"))};
        if (!explain.isEmpty())
            buttons.append(localized(QStringLiteral("Explain"))); // no button for a link we would not open
        // The callback holds copies of the function and the address rather than the bridge, so it
        // can run after the bridge is gone. Button 1 is "Explain", the second one appended.
        auto open = m_options.openURL;
        m_options.alertPresenter->showAlert(localized(warning->title), localized(warning->message), buttons,
                                            [explain, open](int button) {
                                                if (button == 1 && !explain.isEmpty() && open)
                                                    open(explain);
                                            });
    }
    return false;
}

// ----- items by persistent identifier

CVNIMediaPropertyPredicatePtr
CVNMediaLibraryBridge::mpMediaPropertyPredicateForPersistendID(const QVariant& persistentID) {
    // An identifier that yields no number gives a null predicate. Callers stop on it, so a bad
    // identifier never turns into a query without a filter.
    const auto number = CVNPersistentIDManager::unsignedPersistentID(persistentID);
    if (!number)
        return nullptr;
    return CVNIMediaPropertyPredicate::predicateWithValue(QVariant::fromValue(*number),
                                                          CVNIMediaItemPropertyPersistentID);
}

// Takes no lock itself; the callers in this class hold it already.
CVNIMediaQueryPtr CVNMediaLibraryBridge::mpMediaQuerySearchingForPersistentID(const QVariant& persistentID) {
    const auto predicate = mpMediaPropertyPredicateForPersistendID(persistentID);
    if (!predicate || !m_library)
        return nullptr;
    return std::make_shared<CVNIMediaQuery>(CVNIMediaQuery::predicateSet({predicate}), m_library);
}

CVNMediaLibraryBridge::ItemPtr CVNMediaLibraryBridge::mpMediaItemFromPersistentID(const QVariant& persistentID) {
    return mpMediaItemFromPersistentID(persistentID, nullptr);
}

CVNMediaLibraryBridge::ItemPtr CVNMediaLibraryBridge::mpMediaItemFromPersistentID(const QVariant& persistentID,
                                                                                   CVNIMediaQueryPtr* query) {
    // query works in three ways: null uses a temporary query, a pointer to an empty one receives
    // the new query, and a pointer to an existing one has that query re-filtered. An invalid
    // identifier returns here and leaves the caller's query as it was.
    if (!persistentID.isValid() || persistentID.isNull())
        return nullptr;
    std::lock_guard guard(mpMediaLibraryLock());
    CVNIMediaQueryPtr q;
    if (query && *query) {
        // A caller that looks up many identifiers reuses its query; new predicates drop its items.
        q = *query;
        // Built before the query is touched, so an unusable identifier leaves the old predicates
        // in place.
        const auto predicate = mpMediaPropertyPredicateForPersistendID(persistentID);
        if (!predicate)
            return nullptr;
        q->setFilterPredicates(CVNIMediaQuery::predicateSet({predicate}));
    } else {
        q = mpMediaQuerySearchingForPersistentID(persistentID);
        if (query)
            *query = q;
    }
    if (!q)
        return nullptr;
    const auto items = q->items();
    return items->empty() ? nullptr : items->front();
}

// ----- the item behind a song record

CVNMediaLibraryBridge::ItemPtr CVNMediaLibraryBridge::mpMediaItemForMild(const SongPtr& song,
                                                                         bool* didUpdatePersistentID) {
    // Set first, so that every early return below reports no update.
    if (didUpdatePersistentID)
        *didUpdatePersistentID = false;
    if (!song)
        return nullptr;
    // A snapshot of the record, so the library search can run outside its context. read stays
    // false unless the block has run, and the method then gives up.
    struct {
        bool read = false;
        int type = 0;
        QVariant pid;
        QString title, album, artist, extension;
        double duration = 0;
    } r;
    cvnPerformBlockAndWait(song, [&] {
        r.read = true;
        r.type = song->mildTypeAsEnum();
        r.pid = song->persistentID();
        r.title = song->stored(QStringLiteral("title")).toString();
        r.album = song->stored(QStringLiteral("albumTitle")).toString();
        r.artist = song->stored(QStringLiteral("artist")).toString();
        r.duration = song->playbackDurationAsInterval();
        r.extension = extensionOf(song->assetURLasURL());
        // The cached audio file supplies the type when the asset URL has none. If neither does,
        // the type rules out no candidate.
        if (r.extension.isEmpty())
            r.extension = extensionOf(song->cachedAudioDataURLAsURL());
    });
    if (!r.read || r.type != CVNMildTypeMusicLibrary || !r.pid.isValid() || r.pid.isNull())
        return nullptr;

    ItemPtr best;
    {
        std::lock_guard guard(mpMediaLibraryLock());
        const auto query = mpMediaQuerySearchingForPersistentID(r.pid);
        if (!query)
            return nullptr;
        // A direct hit returns without writing to the record, so didUpdatePersistentID stays
        // false.
        if (const auto items = query->items(); !items->empty())
            return items->front();
        // The identifier is gone (the song was removed from the library and added again): the same title, album
        // and artist at the nearest duration, of the same file type.
        std::vector<CVNIMediaPropertyPredicatePtr> predicates;
        const std::pair<const QString&, const QString&> fields[] = {{CVNIMediaItemPropertyTitle, r.title},
                                                                      {CVNIMediaItemPropertyAlbumTitle, r.album},
                                                                      {CVNIMediaItemPropertyArtist, r.artist}};
        // An empty field adds no predicate: a record without an album is matched by title and
        // artist alone.
        for (const auto& [key, value] : fields)
            if (!value.isEmpty())
                predicates.push_back(CVNIMediaPropertyPredicate::predicateWithValue(value, key));
        // Replaces the identifier predicate, which would otherwise still rule out every item.
        query->setFilterPredicates(CVNIMediaQuery::predicateSet(std::move(predicates)));
        // Starting at the threshold makes it exclusive. For a record of 200.0 s, a candidate of
        // 201.5 s is refused, 201.0 s is taken at distance 1.0, and 199.5 s then beats it at 0.5.
        // On a tie the earlier item stays.
        double bestDistance = kRelinkThreshold;
        for (const ItemPtr& item : *query->items()) {
            const QString extension = extensionOf(cvnAssetURLAsURL(*item));
            const double duration = item->valueForProperty(CVNIMediaItemPropertyPlaybackDuration).toDouble();
            const double distance = std::fabs(duration - r.duration);
            // Types must differ and both be known for a candidate to be dropped: "mp3" against
            // "m4a" is skipped, an unknown type against "m4a" is not.
            if (!extension.isEmpty() && !r.extension.isEmpty() && extension != r.extension)
                continue;
            if (bestDistance > distance) {
                best = item;
                bestDistance = distance;
            }
        }
    }
    if (!best)
        return nullptr;
    bool changed = false;
    // The search's lock has been released by now, so the context is entered first and the lock
    // taken inside it. Holding the lock while waiting for the context could deadlock with a thread
    // doing it in this order.
    cvnPerformBlockAndWait(song, [&] {
        std::lock_guard guard(mpMediaLibraryLock());
        changed = song->updatePersistentIDFromMpMediaItem(*best);
    });
    if (didUpdatePersistentID)
        *didUpdatePersistentID = changed;
    // The match is returned even when the record reported no change.
    return best;
}

// Runs the lookup for its effect on the record. False covers both an identifier that still works
// and a song with no match.
bool CVNMediaLibraryBridge::checkMildPersistentID(const SongPtr& song) {
    bool changed = false;
    mpMediaItemForMild(song, &changed);
    return changed;
}

CVNMediaLibraryBridge::SongPtr CVNMediaLibraryBridge::mediaItemLocalDataFromIpod(bool, ItemPtr* outItem) {
    if (outItem)
        outItem->reset();
    return nullptr;
}

// ----- tempo

QVariant CVNMediaLibraryBridge::bpmFromAVMetadataItem(const CVNMetadataItem& item, const QString& format) {
    // Each format has its own key for the tempo. An invalid QVariant means the item is not a tempo
    // tag or the format is neither of the two, and bpmOfAsset then moves on.
    QString wanted;
    if (format == kCVNMetadataFormatiTunes)
        wanted = kCVNMetadataiTunesKeyBeatsPerMin;
    else if (format == kCVNMetadataFormatID3)
        wanted = kCVNMetadataID3KeyBeatsPerMinute;
    else
        return {};
    return item.cvnKeyAsString() == wanted ? item.numberValue() : QVariant();
}

bool CVNMediaLibraryBridge::loadBPMFromAVAsset(const std::optional<CVNMediaAsset>& asset, const SongPtr& song) {
    if (!asset)
        return false;
    // The tags are read before the record's context is entered, so the context is not held up by
    // that work.
    const float bpm = bpmOfAsset(*asset);
    if (!(bpm > 0) || !song)
        return false;
    cvnPerformBlockAndWait(song, [&] { storeBPM(*song, bpm); });
    return true;
}

bool CVNMediaLibraryBridge::loadBPMFromMPMediaItem(const ItemPtr& item, const SongPtr& song) {
    if (!item)
        return false;
    float bpm;
    {
        // The inner scope releases the lock before the wait for the song's context below.
        std::lock_guard guard(mpMediaLibraryLock());
        bpm = float(cvnBpmValueAsInt(*item));
    }
    if (!(bpm > 0) || !song)
        return false;
    cvnPerformBlockAndWait(song, [&] { storeBPM(*song, bpm); });
    return true;
}

bool CVNMediaLibraryBridge::loadBPMFromFileForMild(const SongPtr& song) {
    // The library's tempo comes first; its file's tags are not read then, even without one.
    if (const auto item = mpMediaItemFromMild(song))
        return loadBPMFromMPMediaItem(item, song);
    if (!song)
        return false;
    QUrl url;
    cvnPerformBlockAndWait(song, [&] {
        url = song->assetURLasURL();
        // An asset URL that is not a local file cannot be used here, so the cached audio file is
        // tried. If that is not local either, the result is false and nothing is opened.
        if (!url.isLocalFile())
            url = song->cachedAudioDataURLAsURL();
    });
    return url.isLocalFile() && loadBPMFromAVAsset(CVNMediaAsset::open(url), song);
}

// Writes to the song directly, unlike the overload taking pointers, so the caller must already be
// in the song's context. An item without a tempo leaves the stored one alone.
void CVNMediaLibraryBridge::loadBPMFromMPMediaItem(const CVNIMediaItem& item, CVNMediaItemLocalData& song) {
    std::lock_guard guard(mpMediaLibraryLock());
    if (const float bpm = float(cvnBpmValueAsInt(item)); bpm > 0)
        storeBPM(song, bpm);
}

void CVNMediaLibraryBridge::loadBPMFromAVAsset(const QString& path, CVNMediaItemLocalData& song) {
    if (const auto asset = CVNMediaAsset::open(path))
        loadBPMFromOpenedAsset(*asset, song);
}

// Takes an asset the caller has already opened, which spares opening the file a second time. The
// stored tempo is kept when no usable tag is found.
void CVNMediaLibraryBridge::loadBPMFromOpenedAsset(const CVNMediaAsset& asset, CVNMediaItemLocalData& song) {
    if (const float bpm = bpmOfAsset(asset); bpm > 0)
        storeBPM(song, bpm);
}

// ----- lyrics

QString CVNMediaLibraryBridge::lyricsFromFileForMild(const SongPtr& song) {
    if (!song)
        return {};
    QString lyrics;
    if (const auto item = mpMediaItemFromMild(song)) {
        std::lock_guard guard(mpMediaLibraryLock());
        lyrics = item->valueForProperty(CVNIMediaItemPropertyLyrics).toString();
    }
    // Lyrics of white space alone count as missing. Once the cached file opens, its lyrics replace
    // the item's, even if it has none; if it does not open, the item's text stays.
    if (lyrics.trimmed().isEmpty()) {
        QUrl url;
        cvnPerformBlockAndWait(song, [&] { url = song->cachedAudioDataURLAsURL(); });
        if (!url.isEmpty())
            if (const auto asset = CVNMediaAsset::open(url))
                lyrics = asset->lyrics();
    }
    // A null string means no lyrics and skips validation. Otherwise the text is read back from
    // value, so a change made by the validation reaches the caller, while a refused text becomes
    // null.
    if (!lyrics.isNull()) {
        cvnPerformBlockAndWait(song, [&] {
            QVariant value = lyrics;
            platform::StoreError error;
            lyrics = song->validateValue(value, QStringLiteral("lyrics"), &error) ? value.toString() : QString();
        });
    }
    return lyrics;
}

void CVNMediaLibraryBridge::reloadLyricsFromFileForMild(const SongPtr& song) {
    const QString lyrics = lyricsFromFileForMild(song);
    if (!song)
        return;
    // Overwrites the stored lyrics even when none were found: a null string is stored as an
    // invalid QVariant, which is distinct from an empty text. The user-edited flag is cleared in
    // the same block, so text and flag change together.
    cvnPerformBlockAndWait(song, [&] {
        song->setValueForKey(lyrics.isNull() ? QVariant() : QVariant(lyrics), QStringLiteral("lyrics"));
        song->setLyricsUserEditedAsBool(false);
    });
}

// ----- changes

void CVNMediaLibraryBridge::connectLibraryChanges(std::function<void()> onChange) {
    // Connecting again replaces the earlier observer, so one change does not call both the old and
    // the new callback.
    if (m_changeToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_changeToken);
    m_changeToken = platform::NotificationCenter::defaultCenter().addObserver(
        CVNIMediaLibraryDidChangeNotification, m_library,
        [onChange = std::move(onChange)](const platform::Notification&) {
            if (onChange)
                onChange();
        });
}
