#pragma once

#include "model/CVNManagedRecord.h"
#include "model/CVNModelTypes.h"

#include <QDateTime>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class CVNAudioMark;
class CVNConfigData;
class CVNMediaPlaylist;
class CVNPlaybackParams;
class CVNIMediaItem;

// Posted before (prior YES) and after a song's identifier changes from one to another, with the old and new
// identifiers under the platform's change-report keys (platform::kKeyValueChangeOldKey and its siblings).
inline const QString CVNMediaItemLocalDataPersistentIDChangeNotification =
    QStringLiteral("CVNMediaItemLocalDataPersistentIDChangeNotification");
inline const QString kCVNMediaItemLocalDataUpdatedNotification = QStringLiteral("mediaItemLocalDataUpdated");

// The record of one song in Vellora's library: titles, origin and files, import state, playback range, loop
// and loop-trainer settings, Morphcue switches, lyrics and notes; it owns its marks, its two parameter sets
// and its two equalizer settings. Every setter that derives other attributes announces each key it changes,
// nested inside the pair of the key that was set.
class CVNMediaItemLocalData : public CVNManagedRecord {
    VELLORA_OBJECT(CVNMediaItemLocalData)

public:
    static inline const QString kEntityName = QStringLiteral("CVNMediaItemLocalData");
    static inline const QString kPersistentIDDomain = QStringLiteral("CVNMediaItemLocalData");

    // A new record with its access dates, two equalizer settings and two parameter sets; no identifier,
    // titles, origin or files, and not yet in the library.
    static std::shared_ptr<CVNMediaItemLocalData> createInContext(const platform::ManagedObjectContextPtr& context);

    // ----- titles
    QVariant title() const { return stored(QStringLiteral("title")); }
    void setTitle(const QVariant& title);
    QVariant albumTitle() const { return stored(QStringLiteral("albumTitle")); }
    void setAlbumTitle(const QVariant& album);
    QVariant artist() const { return stored(QStringLiteral("artist")); }
    void setArtist(const QVariant& artist);
    void setupAlbumArtistTitleWithAlbumTitle(const QString& album, const QString& artist);
    // Null when absent or empty.
    QString itemTitle() const { return textOrNull(QStringLiteral("title")); }
    QString itemAlbumTitle() const { return textOrNull(QStringLiteral("albumTitle")); }
    QString itemArtist() const { return textOrNull(QStringLiteral("artist")); }
    static QString sectionIdentifierFromTitle(const QString& title, const QLocale& locale);
    static QString sectionIdentifierFromTitle(const QString& title);
    // "album - artist" from the trimmed texts, one of them, or null.
    static QString albumArtistTitleFrom(const QString& album, const QString& artist);
    // For sorting songs whose records are not filled yet: the stored attribute a filled song's `key` is worked
    // out from (sortValueFromStored gives it from that attribute's stored value), or null for a key that only a
    // filled song answers (its import status and mark count are worked out from its files and marks as it fills).
    static QString storedKeyForSortKey(const QString& key);
    static QVariant sortValueFromStored(const QString& key, const QVariant& stored);

    // ----- typed reads and writes
    qint64 track() const { return integerValue(QStringLiteral("trackNumber")); }
    void setTrack(qint64 track) { setValueForKey(track, QStringLiteral("trackNumber")); }
    int mildTypeAsEnum() const { return int(integerValue(QStringLiteral("mildType"))); }
    void setMildTypeAsEnum(int type) { setValueForKey(qint64(type), QStringLiteral("mildType")); }
    int importStatus() const;
    void setImportStatus(int status) { setImportStatusNumber(status); }
    float importProgressAsFloat() const { return floatValue(QStringLiteral("importProgress")); }
    void setImportProgressAsFloat(float progress) { setImportProgress(progress); }
    bool isCurrentItem() const { return boolValue(QStringLiteral("isCurrentItemAsNumber")); }
    void setIsCurrentItem(bool current) { setIsCurrentItemAsNumber(current); }
    float fileSizeInMegabytes() const {
        return float(double(integerValue(QStringLiteral("cachedAudioDataFileSize"))) / 1e6);
    }
    bool loopEnabledAsBool() const { return boolValue(QStringLiteral("loopEnabled")); }
    void setLoopEnabledAsBool(bool on) { setValueForKey(on, QStringLiteral("loopEnabled")); }
    int loopTypeAsEnum() const { return int(integerValue(QStringLiteral("loopType"))); }
    void setLoopTypeAsEnum(int type) { setValueForKey(qint64(type), QStringLiteral("loopType")); }
    int loopDelayTypeAsEnum() const { return int(integerValue(QStringLiteral("loopDelayType"))); }
    void setLoopDelayTypeAsEnum(int type) { setLoopDelayType(qint64(type)); }
    float loopTrainerStartTempoAsFloat() const { return floatValue(QStringLiteral("loopTrainerStartTempo"), -50); }
    void setLoopTrainerStartTempoAsFloat(float v) { setLoopTrainerStartTempo(v); }
    float loopTrainerEndTempoAsFloat() const { return floatValue(QStringLiteral("loopTrainerEndTempo")); }
    void setLoopTrainerEndTempoAsFloat(float v) { setLoopTrainerEndTempo(v); }
    int loopTrainerNumLoopsAsInt() const { return int(integerValue(QStringLiteral("loopTrainerNumLoops"), 10)); }
    void setLoopTrainerNumLoopsAsInt(int n) { setLoopTrainerNumLoops(qint64(n)); }
    int loopTrainerRepeatStep() const { return int(integerValue(QStringLiteral("loopTrainerRepeatStepAsNumber"))); }
    void setLoopTrainerRepeatStep(int n) { setLoopTrainerRepeatStepAsNumber(qint64(n)); }
    int loopTrainerRepetitions() const { return int(integerValue(QStringLiteral("loopTrainerRepetitionsAsNumber"))); }
    float loopTrainerTempoIncrement() const { return floatValue(QStringLiteral("loopTrainerTempoIncrementAsNumber")); }
    bool morphcue() const { return boolValue(QStringLiteral("morphcueEnabled")); }
    void setMorphcue(bool on);
    uint32_t morphcueUserParamFlagsAsBits() const { return bitsValue(QStringLiteral("morphcueUserParamFlags")); }
    void setMorphcueUserParamFlagsAsBits(uint32_t f) { setMorphcueUserParamFlags(quint64(f)); }
    uint32_t morphcueChangedParamFlagsAsBits() const { return bitsValue(QStringLiteral("morphcueChangedParamFlags")); }
    void setMorphcueChangedParamFlagsAsBits(uint32_t f) { setMorphcueChangedParamFlags(quint64(f)); }
    bool lyricsUserEditedAsBool() const { return boolValue(QStringLiteral("lyricsUserEdited")); }
    void setLyricsUserEditedAsBool(bool on) { setValueForKey(on, QStringLiteral("lyricsUserEdited")); }

    // The song's own parameter set; 0 and nothing written without one.
    float tempoAsFloat() const;
    void setTempoAsFloat(float v);
    float pitchAsFloat() const;
    void setPitchAsFloat(float v);
    float audioFilePanAsFloat() const;
    void setAudioFilePanAsFloat(float v);
    float audioFileGainAsFloat() const;
    void setAudioFileGainAsFloat(float v);
    float linePanAsFloat() const;
    void setLinePanAsFloat(float v);
    float lineGainAsFloat() const;
    void setLineGainAsFloat(float v);

    static QString stringForBPM(float bpm, float tempoChange);
    static QString stringFromImportStatus(int status);
    static QString userMessageForImportStatus(int status, float progress);
    QString userMessageForImportStatus() const {
        return userMessageForImportStatus(importStatus(), importProgressAsFloat());
    }
    static QString iconImageNameForMILDType(int type);
    static QStringList loopTrainerEndActionNames();
    static QStringList loopTrainerEndActionDescriptions();
    static QStringList loopTrainerEndActionImageNames();
    static QStringList keyPathsForValuesAffectingUiKVOs();

    // ----- time attributes (clamped against each other)
    QVariant playbackStartTime() const { return stored(QStringLiteral("playbackStartTime")); }
    void setPlaybackStartTime(const QVariant& seconds);
    QVariant playbackEndTime() const { return stored(QStringLiteral("playbackEndTime")); }
    void setPlaybackEndTime(const QVariant& seconds);
    QVariant playbackDuration() const { return stored(QStringLiteral("playbackDuration")); }
    void setPlaybackDuration(const QVariant& seconds);
    QVariant loopPositionA() const { return stored(QStringLiteral("loopPositionA")); }
    void setLoopPositionA(const QVariant& seconds);
    QVariant loopPositionB() const { return stored(QStringLiteral("loopPositionB")); }
    void setLoopPositionB(const QVariant& seconds);
    // Moves the whole loop without either end being clamped by the other's old value.
    void setLoopA(double a, double b);

    double playbackDurationAsInterval() const { return doubleValue(QStringLiteral("playbackDuration")); }
    void setPlaybackDurationAsInterval(double seconds) { setPlaybackDuration(seconds); }
    double loopPositionATimeInterval() const { return doubleValue(QStringLiteral("loopPositionA")); }
    void setLoopPositionATimeInterval(double seconds) { setLoopPositionA(seconds); }
    double loopPositionBTimeInterval() const { return doubleValue(QStringLiteral("loopPositionB")); }
    void setLoopPositionBTimeInterval(double seconds) { setLoopPositionB(seconds); }

    // ----- loop delay and trainer
    void setLoopDelayEnabled(const QVariant& on);
    void setLoopDelayType(const QVariant& type);
    void setLoopTrainerStartTempo(const QVariant& v);
    void setLoopTrainerEndTempo(const QVariant& v);
    void setLoopTrainerStartPitch(const QVariant& v);
    void setLoopTrainerEndPitch(const QVariant& v);
    void setLoopTrainerNumLoops(const QVariant& v);
    void setLoopTrainerRepeatStepAsNumber(const QVariant& v);
    void setLoopTrainerTempoEnabled(const QVariant& on);
    void setLoopTrainerPitchEnabled(const QVariant& on);
    // (end − start) / (loops − 1), so start − end without a loop count; 0 for a single loop.
    static float trainerIncrement(float start, float end, qint64 numLoops);
    void calculateTrainerTempoIncrement(const QVariant& start, const QVariant& end, const QVariant& numLoops);
    void calculateTrainerPitchIncrement(const QVariant& start, const QVariant& end, const QVariant& numLoops);
    void calculateTrainerRepetitions(const QVariant& numLoops, const QVariant& repeatStep);

    // ----- Morphcue flags and their mirrors (1 tempo, 2 pitch, 4 music pan, 8 music gain, 16 input pan,
    // 32 input gain)
    void setMorphcueUserParamFlags(const QVariant& flags) { setParamFlags(kUserFlags, flags); }
    void setMorphcueChangedParamFlags(const QVariant& flags) { setParamFlags(kChangedFlags, flags); }
    void doSetMorphcueUserParamFlagBools(uint32_t mask, uint32_t flags) { doSetFlagBools(kUserFlags, mask, flags); }
    void doSetMorphcueChangedParamFlagBools(uint32_t mask, uint32_t flags) {
        doSetFlagBools(kChangedFlags, mask, flags);
    }
    void doSetMorphcueUserParamFlagBit(uint32_t bit, bool on) { doSetFlagBit(kUserFlags, bit, on); }
    void doSetMorphcueChangedParamFlagBit(uint32_t bit, bool on) { doSetFlagBit(kChangedFlags, bit, on); }
    static QString mirrorKey(const QString& flagsKey, uint32_t bit);

    // ----- current song, mark count and the "All Tunes with Marks" list
    std::shared_ptr<CVNConfigData> configData() const;
    void setConfigData(const std::shared_ptr<CVNConfigData>& configData);
    bool checkMembershipInAllTunesWithMarks(const std::shared_ptr<CVNMediaPlaylist>& playlist, qint64 count,
                                            bool isCurrentItem);
    bool checkMembershipInAllTunesWithMarks(const std::shared_ptr<CVNMediaPlaylist>& playlist);
    void setIsCurrentItemAsNumber(const QVariant& current);
    void setAudioMarkCount(const QVariant& count);
    void updateAudioMarkCount(qint64 count) { setAudioMarkCount(count); }

    // ----- marks
    QList<std::shared_ptr<CVNAudioMark>> audioMarks() const;
    std::shared_ptr<CVNAudioMark> loopAAudioMark() const;
    std::shared_ptr<CVNAudioMark> loopBAudioMark() const;
    void addAudioMarkObject(const std::shared_ptr<CVNAudioMark>& mark) { addAudioMark({mark}); }
    void removeAudioMarkObject(const std::shared_ptr<CVNAudioMark>& mark) { removeAudioMark({mark}); }
    void addAudioMark(const QList<std::shared_ptr<CVNAudioMark>>& marks);
    void removeAudioMark(const QList<std::shared_ptr<CVNAudioMark>>& marks);
    // The song's marks in time order (or the reverse); renumbers them from 1 and relinks their neighbours.
    QList<std::shared_ptr<CVNAudioMark>> mutableSortedAudioMarkArrayAscending(bool ascending);
    QList<std::shared_ptr<CVNAudioMark>> sortedAudioMarkArrayAscending(bool ascending) {
        return mutableSortedAudioMarkArrayAscending(ascending);
    }
    // The song's mark with the identifier, else one within 0.1 s of the time (and loop end), else a new one.
    std::shared_ptr<CVNAudioMark> findOrAddAudioMark(float time, const QVariant& loopTime, const QString& uuid);

    // ----- related records
    std::shared_ptr<CVNPlaybackParams> playbackParams() const;
    std::shared_ptr<CVNPlaybackParams> morphcueParams() const;
    platform::ManagedObjectPtr playbackEQ() const {
        return related<platform::ManagedObject>(QStringLiteral("playbackEQ"));
    }
    platform::ManagedObjectPtr lineEQ() const { return related<platform::ManagedObject>(QStringLiteral("lineEQ")); }
    QList<std::shared_ptr<CVNMediaPlaylist>> velloraPlaylistsForItem() const;

    // ----- persistent identifier
    static QVariant getUniquePersitentIDForSuggestedPersistentID(const QVariant& suggested);
    static void putPersistentID(const QVariant& persistentID);
    void getUniquePersistentID();
    QVariant persistentID() const { return stored(QStringLiteral("persistentID")); }
    void setPersistentID(const QVariant& persistentID);
    // Adopts a music-library item's identifier and asset URL; true when the identifier changed.
    bool updatePersistentIDFromMpMediaItem(const CVNIMediaItem& item);
    bool updatePersistentIDFromLibraryIdentifier(const QVariant& libraryID, const QUrl& libraryAssetURL);
    void prepareForDeletion() override;

    // ----- origin and dates
    void setupMildTypeFromUndefined();
    void setLastAccessedDateToNow();
    void setLastAccessedDayFromLastAccessedDate();
    void addMissingLastAccessedDates();

    // ----- import status and files
    void setImportStatusNumber(const QVariant& status);
    void setImportProgress(const QVariant& progress);
    void checkAndSetOldConfigData(const std::shared_ptr<CVNConfigData>& oldConfig,
                                  const std::shared_ptr<CVNConfigData>& newConfig, int oldStatus, int newStatus,
                                  float oldProgress, float newProgress);
    static int importStatusFromConfigData(const std::shared_ptr<CVNConfigData>& configData, int status);
    static float importProgressForImportProgress(float progress, int status);
    bool canPlay() const;
    bool couldPlay() const;
    QUrl assetURLasURL() const;
    void setAssetURLasURL(const QUrl& url);
    QUrl cachedAudioDataURLAsURL() const;
    QString cachedAudioDataURLAsPath() const { return cachedAudioDataURLAsURL().toLocalFile(); }
    void setCachedAudioDataURLAsURL(const QUrl& url);
    void setCachedAudioDataURLAsPath(const QString& path);
    bool cachedAudioDataURLisValid() const;
    // The cached copy's location is kept relative to the data folder it lies in ("Documents/…", "Private
    // Documents/…"), so a home copied or moved elsewhere keeps finding its files. Older records hold an absolute
    // URL: it is read against the current data folders too (when the file is there).
    static QString storedFormOfCachedAudioDataURL(const QString& url);
    static QUrl resolvedCachedAudioDataURL(const QString& stored);
    bool isValidiPodLibraryImport() const;
    static QString noMediaItemOrFilePredicate() { return QStringLiteral("(cachedAudioDataURL == nil)"); }
    static QUrl waveformDataURLForAudioDataURL(const QUrl& url);
    static QUrl waveformIsBeingWrittenURLForAudioDataURL(const QUrl& url);
    QUrl waveformDataURL() const { return waveformDataURLForAudioDataURL(cachedAudioDataURLAsURL()); }
    QUrl waveformWritingURL() const { return waveformIsBeingWrittenURLForAudioDataURL(cachedAudioDataURLAsURL()); }
    static bool analysisDidCompleteForAudioDataURL(const QUrl& url);
    bool analysisDidComplete() const { return analysisDidCompleteForAudioDataURL(cachedAudioDataURLAsURL()); }
    void waveformDeleteFiles();
    QUrl customerVisibleURL() const;
    bool allowShowInFinder() const;
    static bool shouldBackupAssetForMildType(int) { return false; }
    bool fixFileLocationForMildType();
    // Repairs derived values, missing defaults and out-of-range times before anyone sees the record.
    void awakeFromFetch() override;

    // ----- dictionary form and export names
    QVariantMap asDictionary() const;
    void updateWithDictionary(const QVariant& dictionary);
    QString fileNameForExport(bool bypassProcessing, bool loopEnabled, bool forAudioFile, int audioQuality,
                              bool includeDate, const QDate& today = QDate::currentDate()) const;
    QString fileNameForExportBypassProcessingIncludeDate(bool includeDate) const {
        return fileNameForExport(true, false, false, 0, includeDate);
    }
    QString fileNameForExportLoopEnabled(bool loopEnabled, bool forAudioFile, int audioQuality,
                                         bool includeDate) const {
        return fileNameForExport(false, loopEnabled, forAudioFile, audioQuality, includeDate);
    }

    static inline const QString kUserFlags = QStringLiteral("morphcueUserParamFlags");
    static inline const QString kChangedFlags = QStringLiteral("morphcueChangedParamFlags");

private:
    QString textOrNull(const QString& key) const;
    // Will-change, store, the derived stores (announced inside the pair), did-change.
    void storeNesting(const QString& key, const QVariant& value, const std::function<void()>& derive);
    void setSectionId(const QString& key, const QString& title);
    void setParamFlags(const QString& flagsKey, const QVariant& flags);
    void doSetFlagBools(const QString& flagsKey, uint32_t mask, uint32_t flags);
    void doSetFlagBit(const QString& flagsKey, uint32_t bit, bool on);
    void doSetTrainerSwitch(const QString& key, const QString& otherKey, const QVariant& on);
    void recomputeTrainerValues();
    std::shared_ptr<CVNMediaPlaylist> allTunesWithMarks(const std::shared_ptr<CVNConfigData>& configData) const;
    void applyDictionaryValue(const QString& key, const QVariant& value);
};
