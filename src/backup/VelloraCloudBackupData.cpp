/*
 * Turns one backup's dictionary into songs and a playlist tree, and works out which of the songs
 * can be restored. Data flows one way: the raw song list, read from the file on first need, makes
 * the items, and items and dictionary together make the playlists. Each stage is cached under
 * m_lock, which the methods ending in Locked expect their caller to hold. The restorable status
 * comes from passes on a queue, which need setStatusSource and a positive need count first; the
 * generation number m_statusLoop lets a newer request end an older pass.
 */
#include "backup/VelloraCloudBackupData.h"

#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

// A missing key and a stored null both come out as an invalid variant, so callers need only one
// test for "no value".
QVariant present(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.isNull() ? QVariant() : value;
}

// A value of another type is not converted: a number stored under a text key reads as an empty
// string.
QString text(const QVariantMap& map, const QString& key) {
    const QVariant value = present(map, key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A sort order as a whole number, a direction as a flag; anything else is no value (the store keeps its own).
QVariant sortOrderIn(const QVariantMap& map, const QString& key) {
    const QVariant value = present(map, key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || value.typeId() == QMetaType::QString || !ok || !std::isfinite(number) || number < 0 ||
        number > 64 || number != std::floor(number))
        return {};
    return qlonglong(number);
}
QVariant sortAscendingIn(const QVariantMap& map, const QString& key) {
    const QVariant value = present(map, key);
    // Only a real flag counts; a number 1 gives no value, not true.
    return value.typeId() == QMetaType::Bool ? value : QVariant();
}

// No value means that the song has to be recognised by its names instead, as itemsLocked and
// sameSong do.
std::optional<qint64> persistentIDOf(const VelloraCloudBackupItem& item) {
    const QVariant id = item.persistentID();
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return id.isValid() && ok ? std::optional<qint64>(value) : std::nullopt;
}

// Nodes sorted by sort index, ascending; equal indexes keep their order.
void sortBySortIndex(QList<std::pair<quint64, VelloraCloudBackupData::PlaylistPtr>>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

} // namespace

VelloraCloudBackupData::VelloraCloudBackupData(QString key, const QVariantMap& dictionary,
                                               VelloraCloudBackupDocument::Places places)
    : m_key(std::move(key)), m_dictionary(dictionary), m_places(std::move(places)) {
    // The preference is read once, here; when it was never stored, automatic import counts as on.
    // Later changes reach this object through setAutoImportIfNecessary only.
    const QVariant autoImport = platform::UserDefaults::standard().objectForKey(kAutoImportDefaultsKey);
    m_autoImportIfNecessary = autoImport.isValid() ? autoImport.toBool() : true;
    // A backup read from a file leaves its song list on disk until it is needed.
    if (isReadFromFile())
        m_dictionary.remove(kTrackDataKey);
}

QString VelloraCloudBackupData::backupName() const {
    return text(m_dictionary, QStringLiteral("backupName"));
}

// Seconds since the property list reference date, not since 1970; a missing date gives 0.
double VelloraCloudBackupData::dateCreated() const {
    return present(m_dictionary, QStringLiteral("dateCreated")).toDouble();
}

QString VelloraCloudBackupData::hostName() const {
    return text(m_dictionary, QStringLiteral("hostName"));
}

QString VelloraCloudBackupData::shortUUID() const {
    return text(m_dictionary, QStringLiteral("shortUUID"));
}

QString VelloraCloudBackupData::formattedDate(double secondsSinceReferenceDate) {
    // The offset moves the reference date to the Unix epoch, and the factor turns seconds into the
    // milliseconds Qt takes. The result is shown in local time and in the user's locale.
    const auto when = QDateTime::fromMSecsSinceEpoch(
        qint64((secondsSinceReferenceDate + platform::kPlistReferenceDateOffset) * 1000.0));
    return QLocale().toString(when, QLocale::ShortFormat);
}

QString VelloraCloudBackupData::dateCreatedFormatted() const {
    return formattedDate(dateCreated());
}

// No predicate means no filtering, so an empty search field has to be handled by the caller as
// "show everything".
std::optional<platform::Predicate> VelloraCloudBackupData::backupItemFilterPredicateForString(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // The format is parsed once and the search text is put in as a variable, so quotes or
    // operators typed by the user stay plain text. The three key names must match those in
    // backupItemFilterValues.
    static const platform::Predicate kTemplate = platform::Predicate::fromFormat(
        QStringLiteral("(title contains[cd] $FILTER) || (artist contains[cd] $FILTER) || "
                       "(albumTitle contains[cd] $FILTER)"));
    return kTemplate.withSubstitutionVariables({{QStringLiteral("FILTER"), text}});
}

QVariantMap VelloraCloudBackupData::backupItemFilterValues(const VelloraCloudBackupItem& item) {
    return {{QStringLiteral("title"), item.title()},
            {QStringLiteral("artist"), item.artist()},
            {QStringLiteral("albumTitle"), item.albumTitle()}};
}

// The numbers are those restorableStatusPass gives to the items; 0, for no match, ends in the
// default case.
QString VelloraCloudBackupData::restorationTypeToolTip(int restorationType) {
    switch (restorationType) {
    case 1:
        return platform::localizedString(QStringLiteral("Song is not in Vellora but can be automatically imported "
                                                        "from the music library."));
    case 2:
        return platform::localizedString(QStringLiteral("Song has already been imported into Vellora."));
    default:
        return platform::localizedString(
            QStringLiteral("Song has not been imported and cannot be found in the music library."));
    }
}

QVariantMap VelloraCloudBackupData::configDataDictionary() const {
    return present(m_dictionary, kConfigDataKey).toMap();
}

quint64 VelloraCloudBackupData::numberOfEqualizerPresets() const {
    const QVariant presets = present(configDataDictionary(), QStringLiteral("equalizerPresets"));
    return presets.typeId() == QMetaType::QVariantList ? quint64(presets.toList().size()) : 0;
}

// Keeps the list in memory afterwards, until flushBackupItems; trackDataArrayWithoutKeeping is for
// a single look at a large backup.
QVariantList VelloraCloudBackupData::trackDataArray() {
    std::lock_guard guard(m_lock);
    return trackDataLocked();
}

QVariantList VelloraCloudBackupData::trackDataArrayWithoutKeeping() {
    std::lock_guard guard(m_lock);
    // Has to be asked before trackDataLocked, which fills the cache itself. A list that was
    // already loaded stays, since someone else wanted it kept; one loaded just for this call is
    // dropped again, while the returned copy goes on holding its data.
    const bool kept = m_trackData.has_value();
    QVariantList tracks = trackDataLocked();
    if (!kept && isReadFromFile())
        m_trackData.reset();
    return tracks;
}

// Needs m_lock held. Takes the list from the cache, then from the dictionary, then from the file;
// the constructor removed it from the dictionary of a backup read from a file, so that one gets to
// the disk. m_badDocument is called with the lock still held.
QVariantList VelloraCloudBackupData::trackDataLocked() {
    if (m_trackData)
        return *m_trackData;
    QVariant tracks = present(m_dictionary, kTrackDataKey);
    if (!tracks.isValid() && isReadFromFile()) {
        const QString path =
            m_dictionary.value(VelloraCloudBackupDocument::kCompressedFileURLKey).toUrl().toLocalFile();
        VelloraCloudBackupDocument document(path, m_places);
        platform::Error error;
        if (document.read(&error))
            tracks = present(document.backupDictionary(), kTrackDataKey);
        else if (error.domain == VelloraCloudBackupDocument::kErrorDomain && m_badDocument &&
                 !platform::CancellationScope::cancelled()) // a read stopped on purpose says nothing of the file
            m_badDocument(path, error);
    }
    // Anything other than a list counts as a backup without songs, so callers need no check of
    // their own.
    m_trackData = tracks.typeId() == QMetaType::QVariantList ? tracks.toList() : QVariantList();
    return *m_trackData;
}

QList<VelloraCloudBackupData::ItemPtr> VelloraCloudBackupData::backupItems() {
    std::lock_guard guard(m_lock);
    return itemsLocked();
}

// Needs m_lock held. Builds each song once, in the order of the song list; of duplicates the first
// one wins. Songs with an ID are compared by ID alone, the others by names, and the two groups are
// not compared with each other.
QList<VelloraCloudBackupData::ItemPtr> VelloraCloudBackupData::itemsLocked() {
    if (m_items)
        return *m_items;
    QList<ItemPtr> items;
    QHash<qint64, ItemPtr> byID;
    QHash<QString, ItemPtr> byNames;
    for (const QVariant& entry : trackDataLocked()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue; // only song dictionaries make songs
        ItemPtr item = itemFromDictionary(entry.toMap());
        if (const auto id = persistentIDOf(*item)) {
            if (byID.contains(*id))
                continue;
            byID.insert(*id, item);
        } else {
            // The separator keeps the fields apart: title "AB" with album "C" must not make the
            // same key as title "A" with album "BC".
            const QString names = item->title() + QChar(1) + item->albumTitle() + QChar(1) + item->artist();
            if (byNames.contains(names))
                continue;
            byNames.insert(names, item);
        }
        items.append(item);
    }
    m_items = items;
    return items;
}

QList<VelloraCloudBackupData::PlaylistPtr> VelloraCloudBackupData::backupPlaylists() {
    std::lock_guard guard(m_lock);
    return playlistsLocked();
}

// Needs m_lock held, and so calls itemsLocked, not backupItems, which would take the lock again.
// The playlists point to the same item objects as backupItems, so a status set on an item shows in
// both.
QList<VelloraCloudBackupData::PlaylistPtr> VelloraCloudBackupData::playlistsLocked() {
    if (!m_playlists)
        m_playlists = playlistsFromDictionary(m_dictionary, itemsLocked());
    return *m_playlists;
}

VelloraCloudBackupData::PlaylistPtr VelloraCloudBackupData::allTunesPlaylist() {
    for (const PlaylistPtr& p : backupPlaylists())
        if (p->playlistType() == 3)
            return p;
    return nullptr;
}

// The root is removed by pointer from a copy of the list; the cached tree keeps it.
QList<VelloraCloudBackupData::PlaylistPtr> VelloraCloudBackupData::backupPlaylistsNoAllTunes() {
    QList<PlaylistPtr> out = backupPlaylists();
    const PlaylistPtr root = allTunesPlaylist();
    out.removeOne(root);
    return out;
}

// Only a backup that can be read again from its file lets go of its lists. The next request builds
// new item objects, without the restoration types an earlier pass had set; lists already handed
// out keep the old objects alive.
void VelloraCloudBackupData::flushBackupItems() {
    std::lock_guard guard(m_lock);
    if (!isReadFromFile())
        return;
    m_trackData.reset();
    m_items.reset();
    m_playlists.reset();
}

VelloraCloudBackupData::ItemPtr VelloraCloudBackupData::itemFromDictionary(const QVariantMap& song) {
    auto item = std::make_shared<VelloraCloudBackupItem>();
    item->setItemDictionary(song);
    item->setTitle(text(song, QStringLiteral("title")));
    item->setArtist(text(song, QStringLiteral("artist")));
    item->setAlbumTitle(text(song, QStringLiteral("albumTitle")));
    // The ID written as text takes precedence, and the number is used only when there is no text.
    // With neither, the item gets no ID here and is told apart by its names.
    if (const QVariant asText = present(song, QStringLiteral("persistentIDAsString"));
        asText.typeId() == QMetaType::QString)
        item->setPersistentID(CVNPersistentIDManager::persisentIDFromString(asText.toString()));
    else if (const QVariant number = present(song, QStringLiteral("persistentID")); number.canConvert<qint64>())
        item->setPersistentID(number.toLongLong());
    const QVariant duration = present(song, QStringLiteral("playbackDuration"));
    item->setPlaybackDuration(duration.isValid() ? QVariant(duration.toDouble()) : QVariant(0.0));
    item->setCachedAudioDataURL(text(song, QStringLiteral("cachedAudioDataURL")));
    return item;
}

// Names decide only when at least one song has no ID: two songs with equal names but different IDs
// are different songs.
bool VelloraCloudBackupData::sameSong(const VelloraCloudBackupItem& a, const VelloraCloudBackupItem& b) {
    const auto idA = persistentIDOf(a), idB = persistentIDOf(b);
    if (idA && idB)
        return *idA == *idB;
    return a.title() == b.title() && a.albumTitle() == b.albumTitle() && a.artist() == b.artist();
}

QList<VelloraCloudBackupData::PlaylistPtr>
VelloraCloudBackupData::playlistsFromDictionary(const QVariantMap& dictionary, const QList<ItemPtr>& items) {
    // The root holding all songs is made here and does not come from the backup's playlists, so it
    // exists even when the backup lists none.
    auto root = std::make_shared<VelloraCloudBackupPlaylist>();
    root->setName(platform::localizedString(QStringLiteral("All Tunes")));
    root->setPlaylistType(3);
    root->setPersistentID(qint64(0));
    root->setBackupItems(items);
    root->setMediaSort(sortOrderIn(dictionary, QStringLiteral("allTunesMediaSortOrder")),
                       sortAscendingIn(dictionary, QStringLiteral("allTunesMediaSortAscending")));

    QList<std::pair<quint64, PlaylistPtr>> top{{0, root}};
    const QVariant list = present(dictionary, kPlaylistsKey);
    // All or nothing: if one of three entries is no dictionary or has no persistentIDAsString,
    // none of the three is used and only the root is returned. An empty list is valid.
    bool valid = list.typeId() == QMetaType::QVariantList;
    if (valid)
        for (const QVariant& entry : list.toList())
            if (entry.typeId() != QMetaType::QVariantMap ||
                !present(entry.toMap(), QStringLiteral("persistentIDAsString")).isValid())
                valid = false;
    if (valid) {
        // One table for the whole tree, so that each playlist finds its songs by ID without going
        // through the item list.
        QHash<qint64, ItemPtr> byID;
        for (const ItemPtr& item : items)
            if (const auto id = persistentIDOf(*item))
                byID.insert(*id, item);
        for (const QVariant& entry : list.toList()) {
            quint64 sortIndex = 0;
            if (PlaylistPtr node = playlistFromDictionary(entry.toMap(), nullptr, byID, &sortIndex))
                top.append({sortIndex + 1, node}); // after the all-songs root
        }
    }
    // The root has index 0 and was added first, so it stays in front: a playlist with sort index 0
    // got 1, and on a tie the stable sort keeps the root ahead.
    sortBySortIndex(top);
    QList<PlaylistPtr> out;
    for (const auto& [index, node] : top)
        out.append(node);
    return out;
}

// Lists need at least one of their songs in the backup's song list, folders and groups at least one such
// child, unless the backup says they were empty in the store; music-library lists are not restored; unknown larger
// types are kept without content.
VelloraCloudBackupData::PlaylistPtr
VelloraCloudBackupData::playlistFromDictionary(const QVariantMap& playlist, const PlaylistPtr& parent,
                                               const QHash<qint64, ItemPtr>& itemsByID, quint64* sortIndex) {
    // Returns null for a playlist to be left out, and calls itself for the children of a folder.
    // The caller sorts by the index handed back through sortIndex, which means something only when
    // a node is returned.
    const QVariant type = present(playlist, QStringLiteral("playlistType"));
    const QString idText = text(playlist, QStringLiteral("persistentIDAsString"));
    if (!type.isValid() || idText.isEmpty())
        return nullptr;
    // Made before its children because they take it as their parent. If the folder turns out to be
    // left out, the children made for it go with it.
    auto node = std::make_shared<VelloraCloudBackupPlaylist>();
    node->setPlaylistType(int32_t(type.toUInt()));
    node->setPersistentID(CVNPersistentIDManager::persisentIDFromString(idText));
    node->setName(text(playlist, QStringLiteral("name")));
    node->setParent(parent);
    *sortIndex = present(playlist, QStringLiteral("sortIndex")).toULongLong();
    node->setMediaSort(sortOrderIn(playlist, QStringLiteral("mediaSortOrder")),
                       sortAscendingIn(playlist, QStringLiteral("mediaSortAscending")));
    // A list or folder the musician left empty; one whose songs were all left out of the backup still goes.
    const bool keptEmpty = present(playlist, CVNMediaPlaylist::kPlaylistIsEmptyKey).toBool();
    const quint32 kind = type.toUInt();
    if (kind == 0 || kind == 3 || kind == 4) {
        QList<ItemPtr> songs;
        for (const QVariant& id : present(playlist, QStringLiteral("mediaItems")).toList()) {
            if (id.typeId() != QMetaType::QString)
                continue;
            // An ID without a song in the backup gives a null pointer and is skipped; the
            // remaining songs keep the playlist's order.
            if (const ItemPtr item = itemsByID.value(CVNPersistentIDManager::persisentIDFromString(id.toString())))
                songs.append(item);
        }
        // With three IDs of which two are known, the list keeps two songs. With none known it is
        // dropped even if marked as empty, because the mark counts only when mediaItems itself has
        // no entries.
        if (songs.isEmpty() && !(keptEmpty && present(playlist, QStringLiteral("mediaItems")).toList().isEmpty()))
            return nullptr;
        node->setBackupItems(songs);
    } else if (kind == 1 || kind == 2) {
        QList<std::pair<quint64, PlaylistPtr>> children;
        for (const QVariant& child : present(playlist, QStringLiteral("children")).toList()) {
            if (child.typeId() != QMetaType::QVariantMap)
                continue;
            quint64 childIndex = 0;
            if (PlaylistPtr made = playlistFromDictionary(child.toMap(), node, itemsByID, &childIndex))
                children.append({childIndex, made});
        }
        // The same rule as for songs: a folder marked as empty stays only if it lists no children,
        // not if all of its children were left out.
        if (children.isEmpty() && !(keptEmpty && present(playlist, QStringLiteral("children")).toList().isEmpty()))
            return nullptr;
        sortBySortIndex(children);
        QList<PlaylistPtr> sorted;
        for (const auto& [index, made] : children)
            sorted.append(made);
        node->setChildren(sorted);
    } else if (kind >= 5 && kind <= 8) {
        return nullptr;
    }
    return node;
}

// Sets two plain members without a lock, so it belongs before the first pass. The matcher is
// called on this queue, not on the caller's thread.
void VelloraCloudBackupData::setStatusSource(std::shared_ptr<platform::DispatchQueue> queue, Matcher matcher) {
    m_statusQueue = std::move(queue);
    m_matcher = std::move(matcher);
}

void VelloraCloudBackupData::setProgressObserver(std::function<void(float)> observer) {
    std::lock_guard guard(m_observerLock);
    m_progressObserver = std::move(observer);
}

void VelloraCloudBackupData::setNeedRestorableStatus(qint64 count) {
    const qint64 stored = std::max<qint64>(count, 0);
    // Acts on changes only, and negative counts are stored as 0. Going from 0 to 1 starts a pass,
    // from 1 to 2 does nothing more, from 2 back to 1 starts a fresh one, and 0 ends whatever is
    // running.
    if (m_needRestorableStatus.exchange(stored) == stored)
        return;
    if (count <= 0)
        ++m_statusLoop; // a running pass stops at its next song
    else if (count == 1)
        updateIsRestorableStatusOnBackupItems();
}

void VelloraCloudBackupData::setAutoImportIfNecessary(bool on) {
    if (m_autoImportIfNecessary.exchange(on) == on)
        return;
    bool itemsMade = false;
    {
        // The lock is held just for this look. Without items there is no status to renew, and
        // starting a pass would load the song list for nothing.
        std::lock_guard guard(m_lock);
        itemsMade = m_items.has_value();
    }
    if (itemsMade)
        updateIsRestorableStatusOnBackupItems();
}

void VelloraCloudBackupData::updateIsRestorableStatusOnBackupItems() {
    if (m_needRestorableStatus == 0 || !m_statusQueue || !m_matcher)
        return;
    // Raising the number outdates every earlier pass: if pass 4 is running, this one becomes 5,
    // and 4 gives up at its next check. The object must be owned by a shared_ptr for the call
    // below.
    const quint64 generation = ++m_statusLoop;
    // The pass keeps the backup alive while it runs.
    m_statusQueue->async([self = shared_from_this(), generation] { self->restorableStatusPass(generation); });
}

void VelloraCloudBackupData::setProgress(float progress) {
    // An unchanged value is not reported again.
    if (m_progress.exchange(progress) == progress)
        return;
    // The window may set or clear its observer while a pass runs.
    std::function<void(float)> observer;
    {
        std::lock_guard guard(m_observerLock);
        // Copied out so that it is called without the lock; an observer that sets or clears itself
        // from within the call would otherwise wait for a lock its own thread holds.
        observer = m_progressObserver;
    }
    if (observer)
        observer(progress);
}

// Runs on the status queue in two stages: a restoration type for each song, then the playlist
// counts that rest on those types. It checks its generation between steps and returns without
// publishing counts once it is outdated.
void VelloraCloudBackupData::restorableStatusPass(quint64 generation) {
    const auto current = [&] { return m_statusLoop == generation; };
    setProgress(0.0f);
    const QList<ItemPtr> items = backupItems();
    // Read once, so that all songs of a pass are matched by the same rule; a change of the setting
    // asks for a new pass.
    const bool searchLibrary = m_autoImportIfNecessary;
    for (qsizetype k = 0; k < items.size(); ++k) {
        const std::optional<QVariantList> matches = m_matcher(*items[k], searchLibrary);
        // No value, unlike an empty list of matches, means there is no answer, so the pass ends
        // here and the song keeps its type.
        if (!matches)
            return;
        int type = 0;
        if (!matches->isEmpty()) {
            // Only the first match decides: "mild" gives 2, any other kind 1, and no match leaves
            // 0.
            const QString matchType = matches->first().toMap().value(QStringLiteral("matchType")).toString();
            type = matchType == QStringLiteral("mild") ? 2 : 1;
        }
        // Checked after the matcher, which may take a while, and before the item is changed, so
        // that an outdated pass does not write over a newer one's result.
        if (!current())
            return;
        items[k]->setRestorationType(type);
        // Counts finished songs: after the first of four the progress is 0.25.
        setProgress(float(k + 1) / float(items.size()));
    }
    if (!current())
        return;
    const QList<PlaylistPtr> top = backupPlaylists();
    for (const PlaylistPtr& playlist : top)
        playlist->setItemsCounted(false);
    quint64 count = 0, incomplete = 0;
    for (const PlaylistPtr& playlist : top) {
        if (!current())
            return;
        // A song list counts as one playlist, incomplete if any of its songs is; a folder adds its
        // own totals. One incomplete list beside a folder reporting 5 playlists, 2 of them
        // incomplete, makes 6 and 3.
        if (VelloraCloudBackupPlaylist::isSongList(playlist->playlistType())) {
            ++count;
            if (playlist->incompleteItemsCount() != 0)
                ++incomplete;
        } else if (VelloraCloudBackupPlaylist::isContainer(playlist->playlistType())) {
            count += playlist->itemsCount();
            incomplete += playlist->incompleteItemsCount();
        }
    }
    if (!current())
        return;
    // Stored only at the end, from local sums, so an interrupted pass leaves the previous figures
    // in place.
    m_playlistCount = count;
    m_incompletePlaylistsCount = incomplete;
    // A backup without songs skips the loop above and goes from 0 to 1 here.
    setProgress(1.0f);
}
