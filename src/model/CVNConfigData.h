/*
 * Gives typed access to a record whose values are held under string keys, so that callers need
 * neither the keys nor the conversions. Getters supply a fallback for an absent value, and the
 * typed setters write by key, while the rounded time setters pass through setRoundedTimeValue.
 * Playlists, parameter sets and equalizer data are separate records reached through relationships.
 * The larger operations, such as rebuilding the identifier registry and the settings export and
 * import, build on these accessors and relationships.
 */
#pragma once

#include "model/CVNModelTypes.h"
#include "model/CVNSongListRecord.h"

#include <QStringList>
#include <QVariantMap>

// Forward declarations are enough because these types appear here only inside shared pointers;
// code that uses the records must include their own headers.
class CVNAudioMarkLabel;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
class CVNPlaybackParams;

// The store's single configuration record: practice settings, global switches, the default and global
// parameter sets, the global equalizer data, the ordered mark-label and equalizer presets, the root
// playlists and the ordered list of all songs.
class CVNConfigData : public CVNSongListRecord {
    VELLORA_OBJECT(CVNConfigData)

public:
    static inline const QString kEntityName = QStringLiteral("CVNConfigData");

    // Typed accessors.
    bool displayAudioMarksDuringPlaybackAsBool() const {
        return boolValue(QStringLiteral("displayAudioMarksDuringPlayback"));
    }
    void setDisplayAudioMarksDuringPlaybackAsBool(bool on) {
        setValueForKey(on, QStringLiteral("displayAudioMarksDuringPlayback"));
    }
    double displayAudioMarkLeadInTimeAsInterval() const {
        return doubleValue(QStringLiteral("displayAudioMarkLeadInTime"));
    }
    // Takes seconds and writes by key; the class info registers a setter under the same key that
    // rounds to a step of one second.
    void setDisplayAudioMarkLeadInTimeAsInterval(double s) {
        setValueForKey(s, QStringLiteral("displayAudioMarkLeadInTime"));
    }
    double displayAudioMarkDisplayTimeAsInterval() const {
        return doubleValue(QStringLiteral("displayAudioMarkDisplayTime"));
    }
    void setDisplayAudioMarkDisplayTimeAsInterval(double s) {
        setValueForKey(s, QStringLiteral("displayAudioMarkDisplayTime"));
    }
    // This switch and restartPlaylistWhenReachEnd together encode playbackMode. Setting one here
    // leaves the other as it is, so use setPlaybackMode to change the mode as a whole.
    bool stopAtEndOfSongAsBool() const { return boolValue(QStringLiteral("stopAtEndOfSong")); }
    void setStopAtEndOfSongAsBool(bool on) { setValueForKey(on, QStringLiteral("stopAtEndOfSong")); }
    bool restartPlaylistWhenReachEndAsBool() const { return boolValue(QStringLiteral("restartPlaylistWhenReachEnd")); }
    void setRestartPlaylistWhenReachEndAsBool(bool on) {
        setValueForKey(on, QStringLiteral("restartPlaylistWhenReachEnd"));
    }
    // Read as a set of bits, not as a plain number; localizedStringForMarkSelectionMode tests one
    // of them.
    CVNMarkSelectionMode markSelectionModeAsEnum() const { return bitsValue(QStringLiteral("markSelectionMode")); }
    void setMarkSelectionModeAsEnum(CVNMarkSelectionMode mode) {
        setValueForKey(mode, QStringLiteral("markSelectionMode"));
    }
    // Saving the position counts as on until a value is stored, so only a stored false turns it
    // off.
    bool saveLastPlayedPositionAsBool() const { return boolValue(QStringLiteral("saveLastPlayedPosition"), true); }
    void setSaveLastPlayedPositionAsBool(bool on) { setValueForKey(on, QStringLiteral("saveLastPlayedPosition")); }
    bool delayedPlaybackEnabledAsBool() const { return boolValue(QStringLiteral("delayedPlaybackEnabled")); }
    void setDelayedPlaybackEnabledAsBool(bool on) { setValueForKey(on, QStringLiteral("delayedPlaybackEnabled")); }
    // Five seconds apply while no delay is stored. A stored 0 stays 0, since only a missing or
    // null value takes the fallback.
    double delayedPlaybackTimeAsInterval() const { return doubleValue(QStringLiteral("delayedPlaybackTime"), 5); }
    void setDelayedPlaybackTimeAsInterval(double s) { setValueForKey(s, QStringLiteral("delayedPlaybackTime")); }
    bool repeatPlaybackStartPoint() const { return boolValue(QStringLiteral("repeatPlaybackStartPointAsNumber")); }
    void setRepeatPlaybackStartPoint(bool on) {
        setValueForKey(on, QStringLiteral("repeatPlaybackStartPointAsNumber"));
    }
    // The global switches are independent: each has its own key, and setting one here writes no
    // other.
    bool globalTempoPitchAsBool() const { return boolValue(QStringLiteral("globalTempoPitch")); }
    void setGlobalTempoPitchAsBool(bool on) { setValueForKey(on, QStringLiteral("globalTempoPitch")); }
    bool globalPlaybackGainPanAsBool() const { return boolValue(QStringLiteral("globalPlaybackGainPan")); }
    void setGlobalPlaybackGainPanAsBool(bool on) { setValueForKey(on, QStringLiteral("globalPlaybackGainPan")); }
    // The line variant is stored under globalGainPan, without the word Line, unlike the line keys
    // for pan mode and equalizer below.
    bool globalLineGainPanAsBool() const { return boolValue(QStringLiteral("globalGainPan")); }
    void setGlobalLineGainPanAsBool(bool on) { setValueForKey(on, QStringLiteral("globalGainPan")); }
    bool globalPlaybackPanModeAsBool() const { return boolValue(QStringLiteral("globalPlaybackPanMode")); }
    void setGlobalPlaybackPanModeAsBool(bool on) { setValueForKey(on, QStringLiteral("globalPlaybackPanMode")); }
    bool globalLinePanModeAsBool() const { return boolValue(QStringLiteral("globalLinePanMode")); }
    void setGlobalLinePanModeAsBool(bool on) { setValueForKey(on, QStringLiteral("globalLinePanMode")); }
    bool globalPlaybackEQAsBool() const { return boolValue(QStringLiteral("globalPlaybackEQ")); }
    void setGlobalPlaybackEQAsBool(bool on) { setValueForKey(on, QStringLiteral("globalPlaybackEQ")); }
    bool globalLineEQAsBool() const { return boolValue(QStringLiteral("globalLineEQ")); }
    void setGlobalLineEQAsBool(bool on) { setValueForKey(on, QStringLiteral("globalLineEQ")); }
    // The stored integer is cut to eight bits, so a value above 255 wraps: 256 reads as 0.
    uint8_t playbackSelectedModalViewAsEnum() const {
        return uint8_t(integerValue(QStringLiteral("playbackSelectedModalView")));
    }
    void setPlaybackSelectedModalViewAsEnum(uint8_t v) {
        setValueForKey(uint(v), QStringLiteral("playbackSelectedModalView"));
    }
    // Reading replaces an order out of range with the title order, while writing ignores it and
    // keeps the stored one.
    int tunesSortOrderAsEnum() const;
    void setTunesSortOrderAsEnum(int order);
    bool tunesSortOrderAscendingAsBool() const { return boolValue(QStringLiteral("tunesSortOrderAscending")); }
    void setTunesSortOrderAscendingAsBool(bool on) { setValueForKey(on, QStringLiteral("tunesSortOrderAscending")); }
    // The quality is stored as a word, not a number; a missing or unknown word reads as
    // CVNAudioPlayerQualityPro.
    int audioQualityAsEnum() const {
        return audioPlayerQualityForKey(stored(QStringLiteral("audioQuality")).toString());
    }
    void setAudioQualityAsEnum(int quality) {
        setValueForKey(keyForAudioPlayerQuality(quality), QStringLiteral("audioQuality"));
    }
    // A missing gain reads as 1.0, not as 0.
    float mixerOutputGainAsFloat() const { return floatValue(QStringLiteral("mixerOutputGain"), 1.0f); }
    void setMixerOutputGainAsFloat(float gain) { setValueForKey(gain, QStringLiteral("mixerOutputGain")); }

    // Rounded time setters: whole seconds, the loop delay in tenths.
    void setJumpForwardSeconds(const QVariant& s) { setRoundedTimeValue(s, QStringLiteral("jumpForwardSeconds"), 1); }
    void setJumpBackwardSeconds(const QVariant& s) { setRoundedTimeValue(s, QStringLiteral("jumpBackwardSeconds"), 1); }
    void setDelayedPlaybackTime(const QVariant& s) { setRoundedTimeValue(s, QStringLiteral("delayedPlaybackTime"), 1); }
    void setDisplayAudioMarkDisplayTime(const QVariant& s) {
        setRoundedTimeValue(s, QStringLiteral("displayAudioMarkDisplayTime"), 1);
    }
    void setDisplayAudioMarkLeadInTime(const QVariant& s) {
        setRoundedTimeValue(s, QStringLiteral("displayAudioMarkLeadInTime"), 1);
    }
    // The steps in these setters repeat the table in staticClassInfo. Change both together, or a
    // write by key and a typed write would round differently.
    void setLoopDelaySeconds(const QVariant& s) { setRoundedTimeValue(s, QStringLiteral("loopDelaySeconds"), 0.1); }
    // A null value stores 0. The key must name an attribute of the record, since storeNotifying
    // refuses others and its result is not passed on.
    void setRoundedTimeValue(const QVariant& value, const QString& key, double step);

    int playbackMode() const;
    void setPlaybackMode(int mode);

    std::shared_ptr<CVNPlaybackParams> defaultPlaybackParams() const;
    std::shared_ptr<CVNPlaybackParams> globalPlaybackParams() const;
    std::shared_ptr<CVNMediaPlaylist> tunes() const;
    std::shared_ptr<CVNMediaPlaylist> playlists() const;
    std::shared_ptr<CVNMediaPlaylist> iTunesLists() const;
    platform::ManagedObjectPtr globalPlaybackEQData() const {
        return related<platform::ManagedObject>(QStringLiteral("globalPlaybackEQData"));
    }
    platform::ManagedObjectPtr globalLineEQData() const {
        return related<platform::ManagedObject>(QStringLiteral("globalLineEQData"));
    }

    // The list is returned by value, so changing it does not change the record; use the operations
    // below for that.
    QList<std::shared_ptr<CVNAudioMarkLabel>> audioMarkLabels() const;
    QStringList sortedAudioMarkLabelStringsArray() const;

    // Ordered to-many operations.
    void addAudioMarkLabelsObject(const std::shared_ptr<CVNAudioMarkLabel>& label);
    void insertObjectInAudioMarkLabelsAtIndex(const std::shared_ptr<CVNAudioMarkLabel>& label, qsizetype index);
    void removeAudioMarkLabelsObject(const std::shared_ptr<CVNAudioMarkLabel>& label);
    void moveAudioMarkLabelsObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);

    // Both look only at the direct children of their root playlist and return the first match, or
    // null.
    std::shared_ptr<CVNMediaPlaylist> mediaPlaylistAllTunesOfType(int playlistType) const;
    std::shared_ptr<CVNMediaPlaylist> mediaPlaylistITunesOfType(int playlistType) const;

    // Rebuilds the song domain of the persistent-identifier registry: music-library songs first, so on a
    // clash they keep their identifier.
    void createPidCacheForMediaItemLocalData();
    // The same with the record's songs as the caller already holds them.
    void createPidCacheForMediaItemLocalData(const QList<std::shared_ptr<CVNMediaItemLocalData>>& songs);

    // The record's own part of the settings export: the user-defined equalizer presets, when there are any.
    QVariantMap asDictionary() const;
    // Expects the map that asDictionary produces, not the whole export, where that map sits under
    // configData.
    void updateEqualizerPresetsFromDictionary(const QVariant& dictionary);
    // Entries are added to what the map already holds and replace those with the same key. A
    // cancelled call returns early with a partial map.
    void addConfigExportToDictionary(QVariantMap& dictionary) const;
    // Merges the mark-label presets of a backup's configuration dictionary by label (added or updated, never
    // removed); how many changed. A dictionary without them changes nothing.
    int updateAudioMarkLabelsFromDictionary(const QVariant& dictionary);

    static QString keyForAudioPlayerQuality(int quality);
    static int audioPlayerQualityForKey(const QString& key);
    static QString localizedStringForAudioPlayerQuality(int quality);
    static QStringList audioQualityStatusImageNames();
    // The image name at the quality's position; a quality beyond the list takes position 0, one equal to its
    // length gives none.
    static QString imageNameForAudioQuality(int quality, const QStringList& imageNames = {});
    static QString localizedStringForMarkSelectionMode(CVNMarkSelectionMode mode);
    static QString localizedStringFromMediaFetchSort(int sort);
    static QStringList localizedMediaFetchSortStrings();
    // View types count from 1; one outside the list gives a null string.
    static QString tabBarNameForMediaItemViewType(int viewType);

private:
    // The root key names a relationship of this record, such as tunes or iTunesLists.
    std::shared_ptr<CVNMediaPlaylist> childOfType(const QString& rootKey, int playlistType) const;
};
