// The configuration record brought up to date at every start: version defaults, the fixed part of the playlist
// tree, the library-view identifiers, parameter and equalizer records, and the bundled mark-label presets.
#include "store/CVNMediaController.h"

#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QFile>

namespace {

QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

// A null record becomes an invalid QVariant, not a valid one that holds a null pointer.
QVariant recordValue(const platform::ManagedObjectPtr& record) {
    return record ? QVariant::fromValue(platform::ObjectPtr(record)) : QVariant();
}

bool flagSet(const CVNConfigData& record, const QString& key) {
    return record.boolValue(key);
}

// One step of the defaults: `flag` is the key on the record that says the step was done, and
// `settings` are the values written along with it.
struct VersionDefaults {
    const char* flag;
    QList<std::pair<const char*, QVariant>> settings;
};

// A row is applied only while its flag is unset, so a value added to an old row would not reach
// records that already have the flag. New defaults need a row and a flag of their own. A row may
// have no settings, and then just its flag is set.
const QList<VersionDefaults>& versionDefaults() {
    static const QList<VersionDefaults> table{
        {"updatedDefaultsModelVersion5", {{"jumpForwardSeconds", 10.0f}, {"jumpBackwardSeconds", 5.0f}}},
        {"updatedDefaultsModelVersion6", {}},
        {"updatedDefaultsModelVersion8", {{"audioQuality", QStringLiteral("Best")}}},
        {"updatedDefaultsModelVersion10",
         {{"displayAudioMarkLeadInTime", 3.0},
          {"displayAudioMarkDisplayTime", 1.0},
          {"displayAudioMarksDuringPlayback", true}}},
        {"updatedDefaultsModelVersion11", {{"lyricFontSize", 17.0f}, {"megabytesOfDataToCache", 0.0f}}},
        {"updatedDefaultsModelVersion12",
         {{"lyricColorScheme", QStringLiteral("Black")},
          {"restartPlaylistWhenReachEnd", false},
          {"stopAtEndOfSong", false}}},
    };
    return table;
}

struct FixedList {
    int type;
    const char* name;
    // For the lists under a root this is written only when the node is created. The roots have
    // theirs checked at every start.
    qint64 sortIndex;
    int viewType; // entry of the library-view identifiers, 0 for none
};

} // namespace

// Gives an empty list when the file can't be opened or parsed, or when its root or the presets
// entry has another type. The caller then simply has nothing to merge.
QVariantList CVNMediaController::markLabelPresets() const {
    QFile file(m_options.markLabelPresetsPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto root = platform::plist::read(file.readAll());
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return {};
    const QVariant list = root->toMap().value(QStringLiteral("AudioMarkLabelPresets"));
    return list.metaType().id() == QMetaType::QVariantList ? list.toList() : QVariantList();
}

// Can run at every start: each step looks for what exists and creates only what is missing.
// `changed` gathers whether a save is needed. `viewIDs` is filled by index and is not resized
// here, so it has to arrive with an entry for each view type used below.
void CVNMediaController::setupConfigData(const std::shared_ptr<CVNConfigData>& record, QVariantList& viewIDs) {
    const auto context = record->managedObjectContext();
    bool changed = false;

    // 1. Settings later versions introduced, once each.
    for (const VersionDefaults& version : versionDefaults()) {
        const QString flag = QLatin1String(version.flag);
        // A set flag protects the user's own values: once written, a default never replaces a
        // setting changed later.
        if (flagSet(*record, flag))
            continue;
        for (const auto& [key, value] : version.settings)
            record->setValueForKey(value, QLatin1String(key));
        record->setValueForKey(true, flag);
        changed = true;
    }

    // 2. The three roots and their fixed lists.
    auto root = [&](const QString& key, const QString& englishName, qint64 sortIndex) {
        // The name follows the current language. A root that exists but has another name is
        // renamed, so a change of language reaches the tree at the next start.
        const QString name = localized(englishName);
        // A missing value or a record of another class gives null here, and both lead to a new
        // node.
        auto node = std::dynamic_pointer_cast<CVNMediaPlaylist>(record->valueForKey(key).value<platform::ObjectPtr>());
        if (!node) {
            node = CVNMediaPlaylist::createPlaylistOfType(CVNMediaPlaylistTypeGroup, name, nullptr, {}, context);
            if (!node)
                return node;
            record->setValueForKey(recordValue(node), key);
            changed = true;
        } else if (node->name() != name) {
            node->setName(name);
            changed = true;
        }
        m_fixedNodes.append(node);
        // A missing sortIndex reads as 0, which is the very index of the iTunes root. Without the
        // second test that root would never get its value written.
        if (node->valueForKey(QStringLiteral("sortIndex")).toLongLong() != sortIndex ||
            !node->valueForKey(QStringLiteral("sortIndex")).isValid())
            node->setValueForKey(sortIndex, QStringLiteral("sortIndex"));
        return node;
    };
    auto fixedList = [&](const std::shared_ptr<CVNMediaPlaylist>& parent, bool underTunes, const FixedList& entry) {
        // No parent means that creating the root failed, and its lists are then skipped.
        if (!parent)
            return;
        const QString name = localized(QLatin1String(entry.name));
        // The list is found by its type and not by its name, so a renamed or translated list is
        // still recognized and not created twice.
        auto node = underTunes ? record->mediaPlaylistAllTunesOfType(entry.type)
                               : record->mediaPlaylistITunesOfType(entry.type);
        if (!node) {
            node = CVNMediaPlaylist::createPlaylistOfType(entry.type, name, parent, {}, context);
            if (!node)
                return;
            // The index and the sort order are set on creation only, so an order chosen later
            // survives the next start.
            node->setValueForKey(entry.sortIndex, QStringLiteral("sortIndex"));
            node->setMediaSortOrder(1);
            changed = true;
        } else if (node->name() != name) {
            node->setName(name);
            changed = true;
        }
        m_fixedNodes.append(node);
        // As 0 means no entry, a list can't fill entry 0 of the identifiers in this way.
        if (entry.viewType)
            viewIDs[entry.viewType] = node->persistentID();
    };

    auto tunes = root(QStringLiteral("tunes"), QStringLiteral("Vellora Tunes"), 1);
    if (tunes) {
        // Both views open the Tunes root itself. The All Tunes list is therefore passed with view
        // type 0 below, which keeps it from replacing this identifier.
        viewIDs[CVNMediaItemViewTypeTunes] = tunes->persistentID();
        viewIDs[CVNMediaItemViewTypeAllTunes] = tunes->persistentID();
    }
    fixedList(tunes, true, {CVNMediaPlaylistTypeAllTunes, "All Tunes", 0, 0});
    fixedList(tunes, true, {CVNMediaPlaylistTypeAllTunesWithMarks, "Marked Tunes", 1, 0});
    root(QStringLiteral("playlists"), QStringLiteral("Vellora Playlists"), 2);
    // The indexes and not the order of creation place the roots: iTunes has 0, Tunes 1 and
    // Playlists 2.
    auto iTunes = root(QStringLiteral("iTunesLists"), QStringLiteral("iTunes"), 0);
    for (const FixedList& entry :
         {FixedList{CVNMediaPlaylistTypeSongs, "Songs", 5, CVNMediaItemViewTypeSongs},
          FixedList{CVNMediaPlaylistTypePlaylists, "Playlists", 6, CVNMediaItemViewTypePlaylists},
          FixedList{CVNMediaPlaylistTypeArtists, "Artists", 7, CVNMediaItemViewTypeArtists},
          FixedList{CVNMediaPlaylistTypeAlbums, "Albums", 8, CVNMediaItemViewTypeAlbums}})
        fixedList(iTunes, false, entry);

    // 3. The identifier of the marks view: reserved among the playlists', fresh when another node holds it.
    const QString marksKey = QStringLiteral("marksMediaViewPersistentID");
    // A stored identifier is registered in the same domain as those of the playlists. The callback
    // runs when it is already in use, and the view then gets a new one.
    if (record->valueForKey(marksKey).isValid()) {
        bool taken = false;
        CVNMediaPlaylist::persistentIDManager().addPersistentIDsFromObjects(
            {QVariant::fromValue(platform::ObjectPtr(record))}, marksKey, CVNPersistentIDManager::kMediaPlaylistDomain,
            [&](const QVariant&) { taken = true; });
        if (taken)
            record->setValueForKey(CVNMediaPlaylist::getUniquePersistentID(), marksKey);
    } else {
        record->setValueForKey(CVNMediaPlaylist::getUniquePersistentID(), marksKey);
        changed = true;
    }
    // Read back from the record only now, so that a replaced identifier is the one published.
    viewIDs[CVNMediaItemViewTypeMarks] = record->valueForKey(marksKey);
    m_mediaItemViewPersistentIDs = viewIDs;

    // 4. Parameter records.
    for (const QString& key : {QStringLiteral("defaultPlaybackParams"), QStringLiteral("globalPlaybackParams")}) {
        if (record->valueForKey(key).value<platform::ObjectPtr>())
            continue;
        record->setValueForKey(recordValue(CVNPlaybackParams::createInContext(context)), key);
        changed = true;
    }
    // Has to follow the loop, which creates the record on the first start.
    m_defaultPlaybackParams = record->defaultPlaybackParams();

    // 5. Mark-label presets, until they were merged once.
    const auto labels = record->audioMarkLabels();
    // An empty label list also leads here, even with the flag set, so the presets come back at the
    // next start after every label was deleted.
    if (labels.isEmpty() || !record->boolValue(QStringLiteral("didAddNewMarkLabelPresets"))) {
        const QString table = QStringLiteral("AudioMarkLabelPresets");
        for (const QVariant& entry : markLabelPresets()) {
            const QVariantMap preset = entry.toMap();
            const QString english = preset.value(QStringLiteral("label")).toString();
            if (english.isEmpty())
                continue;
            // The English text serves as lookup key and as fallback.
            const QString label = platform::localizedString(english, table, english);
            // Without a table entry the English short label is shown, not the lookup key.
            const QString shortLabel = platform::localizedString(QStringLiteral("short-") + english, table,
                                                                 preset.value(QStringLiteral("shortLabel")).toString());
            std::shared_ptr<CVNAudioMarkLabel> existing;
            // Labels are matched by their text in the current language. The record's list is read
            // again for each preset, so a label added in an earlier round is found too.
            for (const auto& candidate : record->audioMarkLabels())
                if (candidate->label() == label) {
                    existing = candidate;
                    break;
                }
            if (existing) {
                // Marks that use this label are updated before the label itself gets its new short
                // text below.
                updateExistingMarksToShortLabel(shortLabel, label, context, false);
            } else {
                // If the label can't be created, this preset is skipped and the others still go
                // in.
                existing = CVNAudioMarkLabel::createInContext(context, label);
                if (!existing)
                    continue;
                record->addAudioMarkLabelsObject(existing);
            }
            existing->setShortLabel(shortLabel);
        }
        record->setValueForKey(true, QStringLiteral("didAddNewMarkLabelPresets"));
        changed = true;
    }

    // 6. Predefined equalizer presets.
    if (m_options.loadPredefinedEqualizerPresets && m_options.loadPredefinedEqualizerPresets(*record))
        changed = true;

    // 7. Global equalizer settings (records of the equalizer model's class).
    for (const QString& key : {QStringLiteral("globalPlaybackEQData"), QStringLiteral("globalLineEQData")}) {
        // Existing settings are left alone; only a missing record is created.
        if (record->valueForKey(key).value<platform::ObjectPtr>())
            continue;
        record->setValueForKey(recordValue(CVNManagedRecord::insertRecord(context, QStringLiteral("CVNEqualizerData"))),
                               key);
        changed = true;
    }

    // One save covers all the steps above, and a start that changed nothing doesn't ask for one.
    if (changed)
        cvnSaveContextAsync(record);
    mediaPlaylistPrint(record->iTunesLists());
    mediaPlaylistPrint(record->tunes());
    mediaPlaylistPrint(record->playlists());
}
