/*
 * Reads and writes the configuration record's settings, finds its playlists and mark labels, and
 * moves its data into and out of a settings export. Values sit under string keys and in related
 * records. The export collects track, configuration and playlist dictionaries in one map; the two
 * update methods read back what asDictionary writes. Song identifiers go into a shared registry,
 * which is emptied before it is filled again. The class operations at the end turn numeric
 * settings into keys, image names and text without a record.
 */
#include "model/CVNConfigData.h"

#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNEqualizerPresetLists.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "utilities/CVNPersistentIDManager.h"

#include <optional>

using platform::isNilOrNull;

namespace {

// This string is both the relationship's key in the store and the entry's key in the export, so
// changing it would also make existing backups unreadable here.
const QString kAudioMarkLabels = QStringLiteral("audioMarkLabels");
const QString kEqualizerPresets = QStringLiteral("equalizerPresets");

QString tr(const QString& key, const QString& text = {}, const QString& table = {}) {
    return platform::localizedString(key, table, text.isNull() ? key : text);
}

// A name's position is the number of its sort order: 0 is Manual, 3 is Beats Per Minute, 10 is
// Status. Reordering the list would mislabel orders that are already stored.
const QStringList& mediaFetchSortNames() {
    static const QStringList names = {
        QStringLiteral("Manual"),           QStringLiteral("Title"),       QStringLiteral("Date Added"),
        QStringLiteral("Beats Per Minute"), QStringLiteral("Date Played"), QStringLiteral("Number of Audiomarks"),
        QStringLiteral("Artist"),           QStringLiteral("Album"),       QStringLiteral("Note Text"),
        QStringLiteral("Duration"),         QStringLiteral("Status")};
    return names;
}

} // namespace

// Built once, on the first call. Each time setting in the table gets a getter for the stored value
// and a setter that rounds, so a write through the class info is rounded like one through the
// typed setters.
const platform::ClassInfo& CVNConfigData::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        using C = CVNConfigData;
        platform::ClassInfoBuilder<C> b(QStringLiteral("CVNConfigData"), CVNSongListRecord::staticClassInfo());
        const std::pair<const char*, double> rounded[] = {
            {"jumpForwardSeconds", 1},          {"jumpBackwardSeconds", 1},        {"delayedPlaybackTime", 1},
            {"displayAudioMarkDisplayTime", 1}, {"displayAudioMarkLeadInTime", 1}, {"loopDelaySeconds", 0.1}};
        for (const auto& [name, step] : rounded) {
            // The lambdas outlive the loop, so they capture their own copies of key and step;
            // references would dangle after this pass.
            const QString key = QString::fromLatin1(name);
            const double s = step;
            b.computed(
                key, [key](const C& c) { return c.stored(key); },
                [key, s](C& c, const QVariant& v) { c.setRoundedTimeValue(v, key, s); });
        }
        return b.build();
    }();
    return info;
}

// A missing or null value counts as 0.0, so clearing a time stores zero, not an absent value. The
// result goes to storeNotifying because this method is itself the setter registered for these
// keys.
void CVNConfigData::setRoundedTimeValue(const QVariant& value, const QString& key, double step) {
    storeNotifying(key, roundToStep(isNilOrNull(value) ? 0.0 : value.toDouble(), step));
}

// An order out of range reads as sorting by title. The check is made on the 64-bit value, since a
// large number narrowed to int first could land inside the range.
int CVNConfigData::tunesSortOrderAsEnum() const {
    const qint64 order = integerValue(QStringLiteral("tunesSortOrder"));
    return order > CVNMediaFetchSortStatus || order < 0 ? CVNMediaFetchSortTitle : int(order);
}

void CVNConfigData::setTunesSortOrderAsEnum(int order) {
    if (order >= 0 && order <= CVNMediaFetchSortStatus)
        setValueForKey(order, QStringLiteral("tunesSortOrder"));
}

// Derives one mode from two stored switches. Stopping at the end of the song wins if both are on;
// with both off the mode is continue.
int CVNConfigData::playbackMode() const {
    if (stopAtEndOfSongAsBool())
        return CVNPlaybackModeStopAtEndOfSong;
    return restartPlaylistWhenReachEndAsBool() ? CVNPlaybackModeRestartPlaylist : CVNPlaybackModeContinue;
}

// The switch that must be off is cleared before the other is set, so an observer called between
// the two writes does not find both on. A mode other than the two named ones clears both.
void CVNConfigData::setPlaybackMode(int mode) {
    if (mode == CVNPlaybackModeStopAtEndOfSong) {
        setRestartPlaylistWhenReachEndAsBool(false);
        setStopAtEndOfSongAsBool(true);
    } else if (mode == CVNPlaybackModeRestartPlaylist) {
        setStopAtEndOfSongAsBool(false);
        setRestartPlaylistWhenReachEndAsBool(true);
    } else {
        setRestartPlaylistWhenReachEndAsBool(false);
        setStopAtEndOfSongAsBool(false);
    }
}

// ----- relationships

std::shared_ptr<CVNPlaybackParams> CVNConfigData::defaultPlaybackParams() const {
    return related<CVNPlaybackParams>(QStringLiteral("defaultPlaybackParams"));
}

std::shared_ptr<CVNPlaybackParams> CVNConfigData::globalPlaybackParams() const {
    return related<CVNPlaybackParams>(QStringLiteral("globalPlaybackParams"));
}

std::shared_ptr<CVNMediaPlaylist> CVNConfigData::tunes() const {
    return related<CVNMediaPlaylist>(QStringLiteral("tunes"));
}
std::shared_ptr<CVNMediaPlaylist> CVNConfigData::playlists() const {
    return related<CVNMediaPlaylist>(QStringLiteral("playlists"));
}
std::shared_ptr<CVNMediaPlaylist> CVNConfigData::iTunesLists() const {
    return related<CVNMediaPlaylist>(QStringLiteral("iTunesLists"));
}

QList<std::shared_ptr<CVNAudioMarkLabel>> CVNConfigData::audioMarkLabels() const {
    return cvnRecordsForKey<CVNAudioMarkLabel>(*this, kAudioMarkLabels);
}

QStringList CVNConfigData::sortedAudioMarkLabelStringsArray() const {
    QStringList labels;
    for (const auto& preset : audioMarkLabels())
        labels.append(preset->label());
    return labels;
}

void CVNConfigData::addAudioMarkLabelsObject(const std::shared_ptr<CVNAudioMarkLabel>& label) {
    addObject(kAudioMarkLabels, label);
}
void CVNConfigData::insertObjectInAudioMarkLabelsAtIndex(const std::shared_ptr<CVNAudioMarkLabel>& label,
                                                         qsizetype index) {
    insertObject(kAudioMarkLabels, label, index);
}
void CVNConfigData::removeAudioMarkLabelsObject(const std::shared_ptr<CVNAudioMarkLabel>& label) {
    removeObject(kAudioMarkLabels, label);
}
void CVNConfigData::moveAudioMarkLabelsObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex) {
    moveObjects(kAudioMarkLabels, indexes, toIndex);
}

// Looks only at the root's direct children and returns the first of this type. Null means either
// no root or no such child.
std::shared_ptr<CVNMediaPlaylist> CVNConfigData::childOfType(const QString& rootKey, int playlistType) const {
    const auto root = related<CVNMediaPlaylist>(rootKey);
    if (!root)
        return nullptr;
    for (const auto& child : root->children())
        if (child->playlistTypeAsEnum() == playlistType)
            return child;
    return nullptr;
}

std::shared_ptr<CVNMediaPlaylist> CVNConfigData::mediaPlaylistAllTunesOfType(int playlistType) const {
    return childOfType(QStringLiteral("tunes"), playlistType);
}

std::shared_ptr<CVNMediaPlaylist> CVNConfigData::mediaPlaylistITunesOfType(int playlistType) const {
    return childOfType(QStringLiteral("iTunesLists"), playlistType);
}

// ----- identifiers

void CVNConfigData::createPidCacheForMediaItemLocalData() {
    createPidCacheForMediaItemLocalData(mediaItems());
}

// Splits the songs into two groups by origin and registers the groups one after the other,
// renumbering a song whose identifier is already taken.
void CVNConfigData::createPidCacheForMediaItemLocalData(const QList<std::shared_ptr<CVNMediaItemLocalData>>& songs) {
    CVNPersistentIDManager& registry = CVNPersistentIDManager::sharedPersistentIDManager();
    const QString domain = CVNPersistentIDManager::kMediaItemLocalDataDomain;
    // Identifiers left from an earlier run would otherwise clash with the very songs that hold
    // them.
    registry.removeAllPersistentIDsInDomain(domain);
    // Each song's origin and identifier as stored: the songs need not be filled for them (a start over 20,000
    // songs would fill every one here).
    const QString kPid = QStringLiteral("persistentID");
    const auto context = managedObjectContext();
    const QList<platform::ManagedObjectPtr> records(songs.begin(), songs.end());
    // The result has one column per key, in the order asked for: stored[0] holds origins,
    // stored[1] identifiers, both indexed like songs. Without a context each song is asked
    // instead.
    const auto stored = context ? context->storedValuesForKeys(records, {QStringLiteral("mildType"), kPid})
                                : std::vector<std::vector<QVariant>>{};
    // The music library's songs first: on a clash they keep their identifiers.
    QVariantList pids[2];
    // Maps a place in a group back to the place in songs. If only the second of three songs is
    // from the music library, positions[0] is {1} and positions[1] is {0, 2}, so a clash at place
    // 1 of the second group concerns songs[2].
    QList<qsizetype> positions[2];
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const QVariant type =
            context ? stored[0][size_t(i)] : songs[i]->primitiveValueForKey(QStringLiteral("mildType"));
        // A song without a stored origin falls into the second group and so gives way on a clash.
        const bool fromLibrary = !platform::isNilOrNull(type) && type.toLongLong() == CVNMildTypeMusicLibrary;
        pids[fromLibrary ? 0 : 1].append(context ? stored[1][size_t(i)] : songs[i]->persistentID());
        positions[fromLibrary ? 0 : 1].append(i);
    }
    // If the registry has no identifier to give, the song keeps the one it has.
    const auto renumber = [&](const CVNSongListRecord::SongPtr& song) {
        if (song)
            if (const auto id = registry.getUniquePersitentIDInDomain(domain)) {
                // Stored past the song's setter: the clashing identifier belongs to the song that kept it and
                // must stay reserved.
                song->willChangeValueForKey(QStringLiteral("persistentID"));
                song->setPrimitiveValueForKey(qlonglong(*id), QStringLiteral("persistentID"));
                song->didChangeValueForKey(QStringLiteral("persistentID"));
            }
    };
    // Group 0 has to go first: its identifiers must be in the domain when those of group 1 are
    // added.
    for (int group = 0; group < 2; ++group)
        registry.addPersistentIDs(pids[group], domain, [&](qsizetype at) { renumber(songs[positions[group][at]]); });
}

// ----- settings export

QVariantMap CVNConfigData::asDictionary() const {
    QVariantMap dictionary;
    // The mark-label presets, in their order: a further key that older readers pass over.
    QVariantList labels;
    for (const auto& preset : audioMarkLabels()) {
        if (preset->label().isEmpty())
            continue;
        QVariantMap entry{{QStringLiteral("label"), preset->label()}};
        // Null means not set and leaves the key out, while an empty but set text is exported. On
        // import a missing key keeps the preset's current value.
        if (const QString shortLabel = preset->shortLabel(); !shortLabel.isNull())
            entry.insert(QStringLiteral("shortLabel"), shortLabel);
        if (const QString color = preset->colorName(); !color.isNull())
            entry.insert(QStringLiteral("colorName"), color);
        labels.append(entry);
    }
    if (!labels.isEmpty())
        dictionary.insert(kAudioMarkLabels, labels);
    if (auto lists = CVNEqualizerPresetLists::shared()) {
        const QVariant presets = lists->equalizerUserDefinedPresetsAsPList(const_cast<CVNConfigData&>(*this));
        if (presets.isValid() && !platform::isNullValue(presets))
            dictionary.insert(kEqualizerPresets, presets);
    }
    return dictionary;
}

// Both the map and the list in it are checked by exact type. A missing key yields an invalid
// variant, which fails the check as a wrong type does, and the presets stay untouched.
void CVNConfigData::updateEqualizerPresetsFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariant presets = dictionary.toMap().value(kEqualizerPresets);
    if (presets.metaType().id() != QMetaType::QVariantList)
        return;
    if (auto lists = CVNEqualizerPresetLists::shared())
        lists->equalizerLoadPresetsFromPList(*this, presets.toList(), true);
}

// Labels are compared exactly, so two that differ in case or in surrounding spaces are separate
// presets.
int CVNConfigData::updateAudioMarkLabelsFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return 0;
    const QVariant labels = dictionary.toMap().value(kAudioMarkLabels);
    if (labels.metaType().id() != QMetaType::QVariantList)
        return 0; // a backup of an older release: the presets stay as they are
    const auto context = managedObjectContext();
    if (!context)
        return 0;
    int changed = 0;
    // A missing key and a value that is not a string both give no text, so neither overwrites a
    // field.
    auto text = [](const QVariantMap& entry, const QString& key) {
        const QVariant v = entry.value(key);
        return v.metaType().id() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    for (const QVariant& value : labels.toList()) {
        if (value.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = value.toMap();
        const auto label = text(entry, QStringLiteral("label"));
        if (!label || label->trimmed().isEmpty())
            continue;
        // The presets are merged by their label: one the musician has is updated, a missing one is added at the
        // end, and none is removed.
        std::shared_ptr<CVNAudioMarkLabel> preset;
        // The presets are read again for each entry, so a label that occurs twice in the backup
        // updates the preset its first occurrence added. If several presets carry the label, the
        // last one is taken.
        for (const auto& existing : audioMarkLabels())
            if (existing->label() == *label)
                preset = existing;
        // An entry counts once however many fields it alters: a new preset with a short label and
        // a color adds 1, not 3.
        bool touched = false;
        if (!preset) {
            preset = CVNAudioMarkLabel::createInContext(context, *label);
            addAudioMarkLabelsObject(preset);
            touched = true;
        }
        if (const auto shortLabel = text(entry, QStringLiteral("shortLabel"));
            shortLabel && *shortLabel != preset->shortLabel()) {
            preset->setShortLabel(*shortLabel);
            touched = true;
        }
        if (const auto color = text(entry, QStringLiteral("colorName")); color && *color != preset->colorName()) {
            preset->setColorName(*color);
            touched = true;
        }
        changed += touched ? 1 : 0;
    }
    return changed;
}

// Songs come from the all-tunes playlist when there is one, along with its sort settings.
// Otherwise the record's own song list serves and the two sort entries are left out.
void CVNConfigData::addConfigExportToDictionary(QVariantMap& dictionary) const {
    QList<std::shared_ptr<CVNMediaItemLocalData>> songs;
    if (const auto allTunes = mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes)) {
        if (const QVariant order = allTunes->mediaSortOrder(); order.isValid())
            dictionary.insert(QStringLiteral("allTunesMediaSortOrder"), order);
        if (const QVariant ascending = allTunes->stored(QStringLiteral("mediaSortAscending")); ascending.isValid())
            dictionary.insert(QStringLiteral("allTunesMediaSortAscending"), ascending);
        songs = allTunes->mediaItems();
    } else {
        songs = mediaItems();
    }
    // The export reads every song's marks, settings and equalizers: filled here in one statement per kind instead
    // of one statement per record (a library of 20,000 songs spent most of a quit's 20 s in those).
    QList<platform::ManagedObjectPtr> filled;
    // The records stay in filled until the method returns, which keeps them alive while the songs
    // are read below. For one song or none, reading whole entities is skipped.
    if (const auto context = managedObjectContext(); context && songs.size() > 1)
        for (const QString& entity :
             {CVNMediaItemLocalData::kEntityName, CVNAudioMark::kEntityName, CVNPlaybackParams::kEntityName,
              QStringLiteral("CVNEqualizerData"), QStringLiteral("CVNEqualizerFilterData")})
            if (auto records = context->executeFetchRequest(platform::FetchRequest(entity)))
                filled.append(std::move(*records));
    QVariantList trackData;
    trackData.reserve(songs.size());
    for (const auto& song : songs) {
        // The map may then hold the sort entries but lacks the track, configuration and playlist
        // parts, so the caller must not take it for a finished export.
        if (platform::CancellationScope::cancelled())
            return; // an export read off the main thread, no longer wanted
        const QVariantMap d = song->asDictionary();
        if (!d.isEmpty())
            trackData.append(d);
    }
    if (!trackData.isEmpty())
        dictionary.insert(QStringLiteral("trackData"), trackData);
    dictionary.insert(QStringLiteral("configData"), asDictionary());
    QVariantList playlistDictionaries;
    if (const auto root = playlists())
        for (const auto& child : root->children())
            playlistDictionaries.append(child->asDictionary());
    dictionary.insert(QStringLiteral("playlists"), playlistDictionaries);
}

// ----- class operations

QString CVNConfigData::keyForAudioPlayerQuality(int quality) {
    if (quality == CVNAudioPlayerQualityPro)
        return QStringLiteral("Better");
    return quality == CVNAudioPlayerQualityHQ ? QStringLiteral("Best") : QStringLiteral("Unknown");
}

// Any key but Best gives Pro, including an empty one, so a record without a stored quality still
// reads as a usable one.
int CVNConfigData::audioPlayerQualityForKey(const QString& key) {
    return key == QLatin1String("Best") ? CVNAudioPlayerQualityHQ : CVNAudioPlayerQualityPro;
}

QString CVNConfigData::localizedStringForAudioPlayerQuality(int quality) {
    if (quality == CVNAudioPlayerQualityPro)
        return tr(QStringLiteral("Pro"));
    return quality == CVNAudioPlayerQualityHQ ? tr(QStringLiteral("HQ")) : QStringLiteral("Unknown");
}

QStringList CVNConfigData::audioQualityStatusImageNames() {
    return {QStringLiteral("label_status_pro_lrg.png"), QStringLiteral("label_status_hq_lrg.png")};
}

// An empty list is replaced by the default, so names has at least one entry. With the two default
// images, 0 and 1 pick their own, 2 gives none, and -1 or 3 takes the first.
QString CVNConfigData::imageNameForAudioQuality(int quality, const QStringList& imageNames) {
    const QStringList names = imageNames.isEmpty() ? audioQualityStatusImageNames() : imageNames;
    if (quality == names.size())
        return {};
    return names.value(quality < 0 || quality > names.size() ? 0 : quality);
}

// Tests a single bit of the mode, so other bits may be set as well.
QString CVNConfigData::localizedStringForMarkSelectionMode(CVNMarkSelectionMode mode) {
    const QString table = QStringLiteral("Localizable");
    if (mode & CVNMarkSelectionModePlayNext)
        return tr(QStringLiteral("Mark selection: Play Next"), QStringLiteral("Play Next"), table);
    return tr(QStringLiteral("Mark selection: Go To"), QStringLiteral("Go To"), table);
}

QString CVNConfigData::localizedStringFromMediaFetchSort(int sort) {
    if (sort < 0 || sort >= mediaFetchSortNames().size())
        return QStringLiteral("Unknown Sort Order");
    return tr(mediaFetchSortNames()[sort]);
}

// A position in the result equals the sort order's number, so a chosen row can serve directly as
// the order.
QStringList CVNConfigData::localizedMediaFetchSortStrings() {
    QStringList out;
    for (int sort = 0; sort < mediaFetchSortNames().size(); ++sort)
        out.append(localizedStringFromMediaFetchSort(sort));
    return out;
}

// View types count from 1, so 1 and 2 both give Tunes, 3 gives Marks and 8 gives Videos. Outside 1
// to 8 the result is a null string.
QString CVNConfigData::tabBarNameForMediaItemViewType(int viewType) {
    static const QStringList names = {QStringLiteral("Tunes"),  QStringLiteral("Tunes"),     QStringLiteral("Marks"),
                                      QStringLiteral("Songs"),  QStringLiteral("Playlists"), QStringLiteral("Artists"),
                                      QStringLiteral("Albums"), QStringLiteral("Videos")};
    return viewType >= 1 && viewType <= names.size() ? names[viewType - 1] : QString();
}
