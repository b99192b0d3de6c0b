/*
 * Builds the object model behind the store: each add function declares one entity, or three for
 * the equalizer, with its attributes, links and delete rules, and createCurrentModel runs them all
 * before finalizing. Relationships name their destination and inverse as strings, so the two ends
 * of a link, often in different functions, must agree. Six entities have their record class fixed
 * here. The three equalizer entities instead ask a locked registry, filled by registerRecordClass,
 * each time a record is made, so a class may be registered before or after the model is built.
 */
#include "model/CVNTessalineModel.h"

#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNPlaybackParams.h"
#include "model/CVNSharedSlot.h"

#include <QHash>

using platform::AttributeType;
using platform::DeleteRule;
using platform::EntityDescription;

namespace CVNTessalineModel {

namespace {

using Factories = QHash<QString, EntityDescription::Factory>;

// The table is created on the first call, so registration also works while other source files are
// still running their static initializers.
CVNSharedSlot<Factories>& registry() {
    static CVNSharedSlot<Factories> factories;
    return factories;
}

// The registered class, or a plain record, decided when the record is made.
EntityDescription::Factory registeredOrPlain(const QString& entityName) {
    // Only the name is captured and the lookup runs on every call, so a model built earlier picks
    // up a class registered later. get() returns a copy of the table, which means the factory runs
    // without the registry's lock held and may itself use the registry.
    return [entityName]() -> std::shared_ptr<platform::ManagedObject> {
        const EntityDescription::Factory factory = registry().get().value(entityName);
        // An unregistered name yields an empty function, which has to be tested before it is
        // called. A registered factory that returns null also falls through to the plain record.
        if (factory)
            if (auto record = factory())
                return record;
        return std::make_shared<platform::ManagedObject>();
    };
}

// For classes known to this file: the type is fixed at compile time and the registry is not
// consulted.
template <class T> EntityDescription::Factory classFactory() {
    return [] { return std::make_shared<T>(); };
}

// Compact declarations: the attribute lists read like the record tables.
struct EntityBuilder {
    // A reference, so each call writes straight into the model's entity. The builder is used as a
    // temporary within one statement and must not outlive the entity.
    EntityDescription& e;

    // Sets no default, which differs from a default of 0 or false: the model then supplies no
    // value for the attribute.
    EntityBuilder& add(const char* name, AttributeType type) {
        e.addAttribute(QString::fromLatin1(name), type);
        return *this;
    }
    EntityBuilder& add(const char* name, AttributeType type, const QVariant& defaultValue) {
        e.addAttribute(QString::fromLatin1(name), type).setDefaultValue(defaultValue);
        return *this;
    }
    // For attributes that belong to the entity but are not meant to be persisted. Turning one into
    // a plain add changes what the store holds.
    EntityBuilder& transient(const char* name, AttributeType type) {
        e.addAttribute(QString::fromLatin1(name), type).setTransient(true);
        return *this;
    }
    // Goes through the two-argument add, so the listed names share one type and get neither a
    // default nor the transient flag. An attribute that needs either must have its own line.
    EntityBuilder& all(std::initializer_list<const char*> names, AttributeType type) {
        for (const char* name : names)
            add(name, type);
        return *this;
    }
    // The inverse is the relationship on the destination that points back. For example,
    // loopAAudioMark on a song names mildLoopA, so CVNAudioMark must declare mildLoopA with the
    // song entity as destination and loopAAudioMark as inverse. The rule applies when the record
    // declaring the relationship is deleted: Nullify only clears the link at the other end,
    // Cascade deletes the destination too.
    EntityBuilder& toOne(const char* name, const char* destination, const char* inverse,
                         DeleteRule rule = DeleteRule::Nullify) {
        e.addRelationship(QString::fromLatin1(name), QString::fromLatin1(destination), false)
            .setInverse(QString::fromLatin1(inverse))
            .setDeleteRule(rule);
        return *this;
    }
    // Order is a property of one end only: a playlist's mediaItems is ordered while the inverse, a
    // song's playlists, is not. The flag has no default, so each declaration has to state it.
    EntityBuilder& toMany(const char* name, const char* destination, const char* inverse, bool ordered,
                          DeleteRule rule = DeleteRule::Nullify) {
        e.addRelationship(QString::fromLatin1(name), QString::fromLatin1(destination), true)
            .setInverse(QString::fromLatin1(inverse))
            .setOrdered(ordered)
            .setDeleteRule(rule);
        return *this;
    }
};

constexpr auto Int = AttributeType::Integer64;
// Used for times and positions. A single-precision float near 3600 has steps of about 0.00024,
// coarser than the 0.0001 tolerance in CVNTimeBounds, so such attributes should not become Flt.
constexpr auto Dbl = AttributeType::Double;
constexpr auto Flt = AttributeType::Float;
constexpr auto Bool = AttributeType::Boolean;
constexpr auto Str = AttributeType::String;

// Deleting a song takes its marks, both parameter sets and both equalizer settings with it. The
// two loop links stay Nullify because they only point at marks, which the song owns through
// audioMark. The configuration and the playlists merely lose the song from their lists.
void addMediaItemLocalData(platform::ManagedObjectModel& model) {
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNMediaItemLocalData"));
    entity.setFactory(classFactory<CVNMediaItemLocalData>());
    // audioMark is to-many despite its singular name, and it is unordered, so code that needs the
    // marks in time order has to sort them.
    EntityBuilder{entity}
        .add("persistentID", Int)
        .all({"title", "sectionIdentifier", "albumTitle", "albumTitleSectionId", "artist", "artistSectionId",
              "albumArtistTitle"},
             Str)
        .add("trackNumber", Int)
        .add("bpm", Dbl)
        .add("mildType", Int)
        .all({"assetURL", "cachedAudioDataURL"}, Str)
        .add("cachedAudioDataFileSize", Int)
        .add("importStatusNumber", Int)
        .add("importProgress", Flt)
        .all({"dateAdded", "lastAccessedDate"}, AttributeType::Date)
        .add("lastAccessedDay", Int)
        .add("lastPlayedPosition", Dbl)
        .add("isCurrentItemAsNumber", Bool)
        .add("audioMarkCount", Int)
        .transient("uiKVOs", Int)
        .all({"playbackDuration", "playbackStartTime", "playbackEndTime"}, Dbl)
        .add("loopEnabled", Bool)
        .add("loopType", Int)
        .add("loopDelayEnabled", Bool)
        .add("loopDelayType", Int)
        .all({"loopPositionA", "loopPositionB"}, Dbl)
        .all({"loopTrainerTempoEnabled", "loopTrainerPitchEnabled"}, Bool)
        .all({"loopTrainerStartTempo", "loopTrainerEndTempo", "loopTrainerStartPitch", "loopTrainerEndPitch"}, Flt)
        .all({"loopTrainerNumLoops", "loopTrainerRepeatStepAsNumber", "loopTrainerRepetitionsAsNumber"}, Int)
        .all({"loopTrainerTempoIncrementAsNumber", "loopTrainerPitchIncrement"}, Flt)
        .add("loopTrainerEndAction", Int)
        .add("morphcueEnabled", Bool)
        .add("morphcueUserParamFlags", Int)
        .all({"morphcueUserParamTempo", "morphcueUserParamPitch", "morphcueUserParamFilePan",
              "morphcueUserParamFileGain", "morphcueUserParamLinePan", "morphcueUserParamLineGain"},
             Bool)
        .add("morphcueChangedParamFlags", Int)
        .all({"morphcueChangedParamTempo", "morphcueChangedParamPitch", "morphcueChangedParamFilePan",
              "morphcueChangedParamFileGain", "morphcueChangedParamLinePan", "morphcueChangedParamLineGain"},
             Bool)
        .add("lyrics", Str)
        .add("lyricsAttributedString", AttributeType::Binary)
        .add("lyricsUserEdited", Bool)
        .add("notes", Str)
        .toOne("configData", "CVNConfigData", "mediaItems")
        .toMany("audioMark", "CVNAudioMark", "mediaItemLocalData", false, DeleteRule::Cascade)
        .toOne("loopAAudioMark", "CVNAudioMark", "mildLoopA")
        .toOne("loopBAudioMark", "CVNAudioMark", "mildLoopB")
        .toOne("playbackParams", "CVNPlaybackParams", "mediaItemLocalData", DeleteRule::Cascade)
        .toOne("morphcueParams", "CVNPlaybackParams", "morphcueMILD", DeleteRule::Cascade)
        .toOne("playbackEQ", "CVNEqualizerData", "mildForPlaybackEQ", DeleteRule::Cascade)
        .toOne("lineEQ", "CVNEqualizerData", "mildForLineEQ", DeleteRule::Cascade)
        .toMany("playlists", "CVNMediaPlaylist", "mediaItems", false);
}

// A mark owns only its changePlaybackParams. The previous and next links are each other's inverse
// within the same entity: with marks A, B, C in a chain, deleting B clears A's next and C's
// previous, but the delete rule does not join A to C.
void addAudioMark(platform::ManagedObjectModel& model) {
    // CVNTimeBounds::rangeCheckTimeObject looks for this entity name and then changes "time".
    // Renaming either one here alone would stop marks from following a changed bound, or break the
    // update.
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNAudioMark"));
    entity.setFactory(classFactory<CVNAudioMark>());
    // No store defaults: an absent type or loop end is what the dictionary update derives the type from.
    EntityBuilder{entity}
        .all({"time", "loopTime"}, Dbl)
        .add("audioMarkType", Int)
        .all({"label", "shortLabel", "colorName"}, Str)
        .add("sortedIndex", Int)
        .all({"uuid", "textNote", "audioNoteURL"}, Str)
        .all({"delayTime", "changePeriod"}, Dbl)
        .all({"loopRepeatCount", "changeFlags"}, Int)
        .transient("changeFlagTempo", Bool)
        .transient("changeFlagPitch", Bool)
        .transient("changeFlagFilePan", Bool)
        .transient("changeFlagFileGain", Bool)
        .transient("changeFlagLinePan", Bool)
        .transient("changeFlagLineGain", Bool)
        .add("changeIncremental", Int)
        .transient("changeIncrementalTempo", Bool)
        .transient("changeIncrementalPitch", Bool)
        .transient("userTouchingAsNumber", Bool)
        .transient("audioMarkLabel", Str)
        .transient("audioMarkShortLabel", Str)
        .transient("audioMarkLongLabel", Str)
        .toOne("mediaItemLocalData", "CVNMediaItemLocalData", "audioMark")
        .toOne("changePlaybackParams", "CVNPlaybackParams", "audioMark", DeleteRule::Cascade)
        .toOne("previousAudioMark", "CVNAudioMark", "nextAudioMark")
        .toOne("nextAudioMark", "CVNAudioMark", "previousAudioMark")
        .toOne("mildLoopA", "CVNMediaItemLocalData", "loopAAudioMark")
        .toOne("mildLoopB", "CVNMediaItemLocalData", "loopBAudioMark");
}

// The configuration owns the labels and keeps their order. Marks hold their own label texts and
// have no link to this entity, so deleting a label leaves existing marks unchanged.
void addAudioMarkLabel(platform::ManagedObjectModel& model) {
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNAudioMarkLabel"));
    entity.setFactory(classFactory<CVNAudioMarkLabel>());
    EntityBuilder{entity}
        .all({"label", "shortLabel", "colorName"}, Str)
        .toOne("configData", "CVNConfigData", "audioMarkLabels");
}

// A set can belong to a song in two roles, to a mark, or to the configuration in two roles. Each
// owner's end cascades, while the links here use Nullify, so deleting a set only empties the
// owner's reference. The gain defaults come in pairs that must agree: a factor of 1.0 is 0.0 dB,
// since 20 * log10(1) = 0, so change both together.
void addPlaybackParams(platform::ManagedObjectModel& model) {
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNPlaybackParams"));
    entity.setFactory(classFactory<CVNPlaybackParams>());
    // Store defaults are the built-in defaults, so a bare set plays at unity gain. The parked values have none:
    // a first swap moves "nothing parked" into the unrounded value.
    EntityBuilder{entity}
        .add("tempo", Flt, 0.0)
        .add("tempoNoRounding", Flt, 0.0)
        .add("tempoTemporary", Flt)
        .add("pitch", Flt, 0.0)
        .add("pitchNoRounding", Flt, 0.0)
        .add("pitchTemporary", Flt)
        .add("fileGain", Flt, 1.0)
        .add("fileGainDb", Flt, 0.0)
        .add("filePan", Flt, 0.0)
        .add("filePanMode", Int, 1)
        .add("fileMono", Bool, false)
        .add("filePanModeCombined", Int, 2)
        .add("lineGain", Flt, 1.0)
        .add("lineGainDb", Flt, 0.0)
        .add("linePan", Flt, 0.0)
        .add("linePanMode", Int, 0)
        .add("lineMono", Bool, false)
        .add("linePanModeCombined", Int, 0)
        .add("fileCCCState", Int, 0)
        .add("fileCCCFreq", Flt, 3000.0)
        .add("fileCCCOctaves", Flt, 2.0)
        .toOne("mediaItemLocalData", "CVNMediaItemLocalData", "playbackParams")
        .toOne("morphcueMILD", "CVNMediaItemLocalData", "morphcueParams")
        .toOne("audioMark", "CVNAudioMark", "changePlaybackParams")
        .toOne("configData", "CVNConfigData", "defaultPlaybackParams")
        .toOne("globalConfigData", "CVNConfigData", "globalPlaybackParams");
}

// Deleting the configuration removes its parameter sets, equalizer settings, labels, presets and
// the three top playlists. mediaItems is the exception: it keeps Nullify, so the songs survive and
// lose only their configData link.
void addConfigData(platform::ManagedObjectModel& model) {
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNConfigData"));
    entity.setFactory(classFactory<CVNConfigData>());
    // No attribute here has a default, so the model itself cannot tell a reader what an unset
    // option means; code has to supply that value.
    EntityBuilder{entity}
        .all({"jumpForwardSeconds", "jumpBackwardSeconds"}, Dbl)
        .add("delayedPlaybackEnabled", Bool)
        .all({"delayedPlaybackTime", "loopDelaySeconds"}, Dbl)
        .add("displayAudioMarksDuringPlayback", Bool)
        .all({"displayAudioMarkLeadInTime", "displayAudioMarkDisplayTime"}, Dbl)
        .all({"fadeInEnabled", "fadeOutEnabled"}, Bool)
        .all({"fadeInTime", "fadeOutTime"}, Dbl)
        .all({"stopAtEndOfSong", "restartPlaylistWhenReachEnd", "nextTrackAfterStopAtEndOfSong",
              "saveLastPlayedPosition", "repeatPlaybackStartPointAsNumber"},
             Bool)
        .add("markSelectionMode", Int)
        .add("audioQuality", Str)
        .add("lyricFontSize", Flt)
        .add("lyricColorScheme", Str)
        .add("megabytesOfDataToCache", Dbl)
        .add("mixerOutputGain", Flt)
        .add("tunesSortOrder", Int)
        .add("tunesSortOrderAscending", Bool)
        .all({"playbackSelectedModalView", "marksMediaViewPersistentID"}, Int)
        .add("skinName", Str)
        .all({"allowSleepDuringPlayback", "globalTempoPitch", "globalPlaybackGainPan", "globalGainPan",
              "globalPlaybackPanMode", "globalLinePanMode", "globalPlaybackEQ", "globalLineEQ",
              "updatedDefaultsModelVersion5", "updatedDefaultsModelVersion6", "updatedDefaultsModelVersion8",
              "updatedDefaultsModelVersion9", "updatedDefaultsModelVersion10", "updatedDefaultsModelVersion11",
              "updatedDefaultsModelVersion12", "didAddNewMarkLabelPresets"},
             Bool)
        .toOne("defaultPlaybackParams", "CVNPlaybackParams", "configData", DeleteRule::Cascade)
        .toOne("globalPlaybackParams", "CVNPlaybackParams", "globalConfigData", DeleteRule::Cascade)
        .toOne("globalPlaybackEQData", "CVNEqualizerData", "configDataForPlaybackEQ", DeleteRule::Cascade)
        .toOne("globalLineEQData", "CVNEqualizerData", "configDataForLineEQ", DeleteRule::Cascade)
        .toMany("audioMarkLabels", "CVNAudioMarkLabel", "configData", true, DeleteRule::Cascade)
        .toMany("equalizerPresets", "CVNEqualizerPreset", "configData", true, DeleteRule::Cascade)
        .toOne("tunes", "CVNMediaPlaylist", "configDataTunes", DeleteRule::Cascade)
        .toOne("playlists", "CVNMediaPlaylist", "configDataPlaylists", DeleteRule::Cascade)
        .toOne("iTunesLists", "CVNMediaPlaylist", "configDataITunesLists", DeleteRule::Cascade)
        .toMany("mediaItems", "CVNMediaItemLocalData", "configData", true);
}

// Playlists form a tree. Cascade on children carries a deletion down through every level, while
// Nullify on parent means that deleting a child only removes it from its parent. Songs are linked
// with Nullify, so deleting a playlist never deletes its songs.
void addMediaPlaylist(platform::ManagedObjectModel& model) {
    EntityDescription& entity = model.addEntity(QStringLiteral("CVNMediaPlaylist"));
    entity.setFactory(classFactory<CVNMediaPlaylist>());
    // Each of the three configuration links is the inverse of a different to-one relationship on
    // CVNConfigData, so they cannot be merged into one.
    EntityBuilder{entity}
        .all({"name", "nameUpperCase"}, Str)
        .all({"persistentID", "playlistType"}, Int)
        .add("isLeaf", Bool)
        .all({"childrenCount", "depth", "sortIndex", "mediaSortOrder"}, Int)
        .add("mediaSortAscending", Bool)
        .toOne("parent", "CVNMediaPlaylist", "children")
        .toMany("children", "CVNMediaPlaylist", "parent", false, DeleteRule::Cascade)
        .toMany("mediaItems", "CVNMediaItemLocalData", "playlists", true)
        .toOne("configDataPlaylists", "CVNConfigData", "playlists")
        .toOne("configDataTunes", "CVNConfigData", "tunes")
        .toOne("configDataITunesLists", "CVNConfigData", "iTunesLists");
}

// Declares the setting, the filter and the preset together because they share the filter entity.
// Each entity reference is finished with before the next addEntity call, so none has to stay valid
// across an addition.
void addEqualizerEntities(platform::ManagedObjectModel& model) {
    EntityDescription& data = model.addEntity(QStringLiteral("CVNEqualizerData"));
    // The entity's own name is the lookup key, so registerRecordClass must be given exactly this
    // spelling; otherwise plain records are made.
    data.setFactory(registeredOrPlain(data.name()));
    // A restored setting without a bypass value stays bypassed, as a new one starts.
    EntityBuilder{data}
        .add("bypass", Bool, true)
        .add("presetBasis", Str)
        .add("presetMatches", Bool)
        .toMany("equalizerFilters", "CVNEqualizerFilterData", "equalizer", true, DeleteRule::Cascade)
        .toOne("mildForPlaybackEQ", "CVNMediaItemLocalData", "playbackEQ")
        .toOne("mildForLineEQ", "CVNMediaItemLocalData", "lineEQ")
        .toOne("configDataForPlaybackEQ", "CVNConfigData", "globalPlaybackEQData")
        .toOne("configDataForLineEQ", "CVNConfigData", "globalLineEQData");

    // A filter has a link for each kind of owner, a setting or a preset. Both owners keep their
    // filters in order and delete them with themselves; deleting a filter leaves the owner in
    // place.
    EntityDescription& filter = model.addEntity(QStringLiteral("CVNEqualizerFilterData"));
    filter.setFactory(registeredOrPlain(filter.name()));
    EntityBuilder{filter}
        .add("type", Int)
        .add("bypass", Bool)
        .add("frequency", Dbl)
        .add("frequencyLocked", Bool)
        .add("bandwidthOctaves", Dbl)
        .add("bandwidthLocked", Bool)
        .add("bandwidthUnits", Int)
        .add("gain", Dbl)
        .add("gainLocked", Bool)
        .add("resonance", Dbl)
        .add("resonanceLocked", Bool)
        .add("indexAsNumber", Int)
        .toOne("equalizer", "CVNEqualizerData", "equalizerFilters")
        .toOne("preset", "CVNEqualizerPreset", "equalizerFilters");

    // The localized texts are transient, while name and details are ordinary attributes. A preset
    // owns its filters, and no relationship leads from it to the settings, so deleting a preset
    // leaves them alone.
    EntityDescription& preset = model.addEntity(QStringLiteral("CVNEqualizerPreset"));
    preset.setFactory(registeredOrPlain(preset.name()));
    EntityBuilder{preset}
        .add("name", Str)
        .transient("nameLocalized", Str)
        .add("details", Str)
        .transient("detailsLocalized", Str)
        .add("modifiable", Bool)
        .add("image", AttributeType::Binary)
        .add("advanced", Int)
        .toOne("configData", "CVNConfigData", "equalizerPresets")
        .toMany("equalizerFilters", "CVNEqualizerFilterData", "preset", true, DeleteRule::Cascade);
}

} // namespace

// Builds the model anew on each call; only the class registry is shared between calls.
platform::ManagedObjectModelPtr createCurrentModel() {
    auto model = platform::ManagedObjectModel::create(kCurrentVersionIdentifier);
    // The order of these calls is free, because destinations are only names: the song entity
    // already refers to CVNConfigData, which is added later. All of them must come before
    // finalize, though.
    addMediaItemLocalData(*model);
    addAudioMark(*model);
    addAudioMarkLabel(*model);
    addPlaybackParams(*model);
    addConfigData(*model);
    addMediaPlaylist(*model);
    addEqualizerEntities(*model);
    QString error;
    // qFatal ends the process, so callers never receive a model that failed to finalize. The error
    // text is the first place to look after editing a declaration.
    if (!model->finalize(&error))
        qFatal("Tessaline model does not finalize: %s", qPrintable(error));
    return model;
}

// Only the three equalizer entities look in this table; an entry for another entity is not
// consulted. Registering the same name again replaces the earlier factory.
void registerRecordClass(const QString& entityName, EntityDescription::Factory factory) {
    // The insertion happens inside the slot's lock, so simultaneous registrations cannot overwrite
    // each other, as a separate get and set could. The mutex is not recursive, so the callback
    // must not call registry() operations itself.
    registry().update([&](Factories& factories) { factories.insert(entityName, std::move(factory)); });
}

} // namespace CVNTessalineModel
