#pragma once

#include "audio/CVNTimeStretchAudioPlayerDelegate.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNPlaybackParamsRangeProcotol.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <QImage>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class AudioImportController;
class CVNAudioDeviceManager;
class CVNAudioMark;
class CVNAudioPlaybackEngine;
class CVNConfigData;
class CVNEqualizerData;
class CVNINowPlayingInfoCenter;
class CVNKVOManager;
class CVNMediaController;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
class CVNPlaybackParams;
class CVNStoreAlertPresenter;
class CVNTimeStretchAudioPlayer;
class EqualizerController;
namespace appkit {
class RunLoopTimer;
} // namespace appkit
namespace platform {
class Timer;
class UserDefaults;
} // namespace platform

// Posted before the controller moves loop A and B itself; the user info names the keys about to change.
extern const QString kAPCWillChangeProperties;
// Posted once a new current song's state is in place, before the change of currentItemLocalData is announced.
extern const QString kAPCCurrentItemLocalDataChangedNotification;

// Posted after the player's quality changed (user info "fromAudioQuality", "toAudioQuality").
extern const QString kAudioPlaybackControllerDidChangeAudioQuality;
// Posted after the desired quality changed (user info "audioQuality", the record's key).
extern const QString CVNAudioPlayerSettingsQualityChangeNotification;
// Posted after the music gain or pan in the player, or the mode, changed.
extern const QString kAudioPlaybackControllerBlendlineStatusChangedNotification;
extern const QString kAPCShuffleDefaultsKey;
extern const QString kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey;
extern const QString kAPCInputLatencyDefaultsKey;
extern const QString kAPCOutputClipEnabledDefaultsKey;
extern const QString kAPCAutoSetupLoopsBetweenMarksDefaultsKey;
extern const QString kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey;

// The one object behind every playback control: owns the player, the scheduling engine, the device manager and
// the "Music" and "Input" equalizers, binds them to each other, to the configuration record and to the current
// song, and mirrors their state into observable properties.
//
// Lives on the main thread. Observations of the player, the engine, the records and the bound parameter sets
// deliver on the main queue (at once when the change happens there), so every property changes on the main
// thread. Areas of behaviour are in files of their own: AudioPlaybackController.cpp (creation, wiring,
// configuration binding, tear-down), …CurrentItem.cpp (current song), …Params.cpp (parameter binding),
// …NowPlaying.cpp, …Buttons.cpp (button states), …Transport.cpp, …Position.cpp.
class AudioPlaybackController : public platform::Object,
                                public CVNTimeStretchAudioPlayerDelegate,
                                public CVNAudioPlaybackEngineController,
                                public CVNPlaybackParamsRangeProcotol {
    VELLORA_OBJECT(AudioPlaybackController)
    struct Private {};

public:
    using Ptr = std::shared_ptr<AudioPlaybackController>;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using ParamsPtr = std::shared_ptr<CVNPlaybackParams>;
    using MarkPtr = std::shared_ptr<CVNAudioMark>;

    // What the controller is built with; empty fields take the application's shared objects.
    struct Options {
        std::shared_ptr<CVNMediaController> mediaController; // the shared media-store controller
        platform::UserDefaults* defaults = nullptr;          // the standard user defaults
        std::shared_ptr<AudioImportController> importController; // the shared import controller
    };

    // The application's one controller, as its owner (the application delegate) hands it out; none before
    // an owner is installed.
    static Ptr sharedAudioPlaybackController();
    static void setSharedControllerProvider(std::function<Ptr()> provider);

    static Ptr init() { return init(Options()); }
    static Ptr init(Options options);
    explicit AudioPlaybackController(Private);
    ~AudioPlaybackController() override;
    // Ends every observation and lets go of the player, engine and device manager (their threads end with them).
    // The engine and player hold each other and the controller, so the owner calls this when the application
    // ends; the destructor calls it too. Idempotent.
    void tearDown();
    bool isTornDown() const { return m_tornDown; }

    // ----- collaborators and ranges
    std::shared_ptr<CVNKVOManager> kvoManager() const { return m_kvoManager; }
    std::shared_ptr<CVNTimeStretchAudioPlayer> audioPlayer() const { return m_audioPlayer; }
    std::shared_ptr<CVNAudioPlaybackEngine> engine() const { return m_engine; }
    std::shared_ptr<CVNAudioDeviceManager> audioDeviceManager() const { return m_audioDeviceManager; }
    void doSetAudioDeviceManager(const std::shared_ptr<CVNAudioDeviceManager>& manager);
    std::shared_ptr<EqualizerController> mediaEqController() const { return m_mediaEqController; }
    std::shared_ptr<EqualizerController> inputEqController() const { return m_inputEqController; }
    std::shared_ptr<CVNConfigData> configData() const { return m_configData; }
    void setConfigData(const std::shared_ptr<CVNConfigData>& configData);
    std::shared_ptr<CVNMediaController> cvnMediaController() const { return m_cvnMediaController.lock(); }
    CVNRange tempoRange() const override { return m_tempoRange; }
    CVNRange pitchRange() const override { return m_pitchRange; }
    CVNRange panRange() const override { return m_panRange; }
    CVNRange gainRange() const override { return m_gainRange; }
    CVNRange gainRangeDb() const override { return m_gainRangeDb; }
    void setTempoRange(CVNRange range);
    void setPitchRange(CVNRange range);
    void setPanRange(CVNRange range);
    void setGainRange(CVNRange range);
    void setGainRangeDb(CVNRange range);
    QVariantList panModes() const { return m_panModes; }
    bool uiIsVisible() const { return m_uiIsVisible; }
    bool oldDevice() const { return m_oldDevice; }

    void registerForAudioObjectNotifications();
    void deregisterForAudioObjectNotifications();
    void notifyControllerWillChangeProperties(const QVariantMap& properties);

    // ----- player delegate
    void cvnTimeStretchAudioPlayerSetAudioSessionActive(bool) override {}
    void playOrStop() override;
    void jumpBackward() override;

    // ----- current song
    SongPtr currentItemLocalData() const { return m_currentItemLocalData; }
    void setCurrentItemLocalData(const SongPtr& song) { setCurrentItemLocalData(song, false); }
    void setCurrentItemLocalData(const SongPtr& song, bool resetPosition);
    void doSetCurrentItemLocalData(const SongPtr& song, bool resetPosition);
    void updateStateForNewCurrentItemLocalData(bool resetPosition);
    QVariant currentItemPid() const { return m_currentItemPid; }
    bool currentItemLocalDataChanging() const { return m_currentItemLocalDataChanging; }
    double mediaItemDuration() const { return m_mediaItemDuration; }
    int32_t mediaItemLastSavedPosition() const { return m_mediaItemLastSavedPosition; }
    QString mildTitleAndNotes() const { return m_mildTitleAndNotes; }
    bool didCheckAllMildIsCurrentItem() const { return m_didCheckAllMildIsCurrentItem; }
    // The song of a queue entry (the lock is released before the store is asked); none outside the queue.
    SongPtr mediaItemLocalDataFromIndex(qint64 index);
    // Entered with playbackItemsLock held; clamps the index to the queue and tells whether it would switch songs.
    bool willChangeCurrentItemLocalDataForItemIndex(qint64* index);

    // ----- play queue (the parts the current song uses)
    std::mutex& playbackItemsLock() { return m_playbackItemsLock; }
    QVariantList playbackItemsPersistentIDs() const;
    // Replaces the queue's identifiers (the play queue proper comes with its own operations).
    void setPlaybackItemsPersistentIDs(const QVariantList& persistentIDs);
    qint64 currentItemIndex() const { return m_currentItemIndex; }
    QString playbackPlaylistName() const { return m_playbackPlaylistName; }

    // ----- play queue (…Queue.cpp)
    using PlaylistPtr = std::shared_ptr<CVNMediaPlaylist>;
    using QueueLock = std::unique_lock<std::mutex>;
    // The not-found index of the shuffle order, distinct from -1.
    static constexpr uint64_t kNotFound = uint64_t(INT64_MAX);
    void setPlaybackItemsPersistentIDArray(const QVariantList& items, const platform::ObjectPtr& provider,
                                           const PlaylistPtr& playlist, const QString& name, qint64 index = -1,
                                           const QVariant& summaries = {});
    QVariantList playbackItemsPersistentIDArray() const { return m_playbackItemsPersistentIDArray; }
    QVariant playbackItemSummaryArray() const { return m_playbackItemSummaryArray; }
    platform::ObjectPtr playbackItemsProvider() const { return m_playbackItemsProvider.lock(); }
    PlaylistPtr playbackPlaylist() const { return m_playbackPlaylist.lock(); }
    PlaylistPtr playbackItemsTrackingPlaylist() const { return m_playbackItemsTrackingPlaylist; }
    bool playbackItemsTrackingAllTunes() const { return m_playbackItemsTrackingAllTunes; }
    void setPlaybackItemsTrackingPlaylist(const PlaylistPtr& playlist);
    void updatePlaybackItemsForChange(const platform::KeyValueChange& change);
    void playbackItemsRemoved(const QVariantList& persistentIDs);
    void mildPersistentIDChanged(const platform::Notification& notification);
    // Entered with the queue lock held (it comes in the argument) and release it.
    void playbackItemsPersistentIDsUpdatedWithCurrentItemIndexAndUnlock(QueueLock lock, qint64 index,
                                                                       bool providerChanged);
    void safeSetCurrentItemIndexAndUnlock(QueueLock lock, qint64 index, bool resetLastPlayedPosition);
    void shuffleSetCurrentItemIndexAndUnlockResetLastPlayedPosition(QueueLock lock, bool reset);
    void setCurrentItemIndex(qint64 index, bool resetLastPlayedPosition = false);
    qint64 numMediaItems() const { return m_numMediaItems; }
    bool nextItem();
    // True when the end (or start) of the queue was reached and playback stopped instead.
    bool nextItemResetLastPlayedPosition(bool reset);
    bool previousItem();
    void updateNextPreviousItemExists();
    bool nextItemExists() const { return m_nextItemExists; }
    bool previousItemExists() const { return m_previousItemExists; }
    bool previousItemIsStartOfTrack() const { return m_previousItemIsStartOfTrack; }
    bool didReachEndOfPlaylist() const { return m_didReachEndOfPlaylist; }
    void setShuffle(bool on);
    void initShuffle();
    QList<qint64> shuffleOrder() const;
    uint64_t shuffleIndex() const;
    bool shuffleNextResetLastPlayedPosition(bool reset);
    bool shufflePrevious();
    // Draws an index below the bound; tests give a seeded source.
    void setShuffleRandomSource(std::function<uint32_t(uint32_t bound)> source);
    // Called when what the window restoration stores has changed; the application installs it.
    void setRestorableStateChangedHandler(std::function<void()> handler) { m_restorableStateChanged = std::move(handler); }
    // Seconds added to the previous-song threshold while playing, by tempo.
    double extraTimeForJumpDuringPlayback(bool duringPlayback) const;

    // ----- parameter binding
    void checkSetPlaybackParams();
    ParamsPtr tempoPlaybackParams() const { return m_bound[kTempo].params; }
    ParamsPtr pitchPlaybackParams() const { return m_bound[kPitch].params; }
    ParamsPtr mediaGainPlaybackParams() const { return m_bound[kMediaGain].params; }
    ParamsPtr mediaPanPlaybackParams() const { return m_bound[kMediaPan].params; }
    ParamsPtr mediaPanModePlaybackParams() const { return m_bound[kMediaPanMode].params; }
    ParamsPtr inputGainPlaybackParams() const { return m_bound[kInputGain].params; }
    ParamsPtr inputPanPlaybackParams() const { return m_bound[kInputPan].params; }
    ParamsPtr inputPanModePlaybackParams() const { return m_bound[kInputPanMode].params; }
    void setTempoPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kTempo, p); }
    void setPitchPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kPitch, p); }
    void setMediaGainPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kMediaGain, p); }
    void setMediaPanPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kMediaPan, p); }
    void setMediaPanModePlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kMediaPanMode, p); }
    void setInputGainPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kInputGain, p); }
    void setInputPanPlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kInputPan, p); }
    void setInputPanModePlaybackParams(const ParamsPtr& p) { bindPlaybackParams(kInputPanMode, p); }
    ParamsPtr defaultPlaybackParams() const { return m_defaultPlaybackParams; }
    void setDefaultPlaybackParams(const ParamsPtr& params);
    ParamsPtr morphcuePlaybackParams() const { return m_morphcuePlaybackParams; }
    bool morphcue() const { return m_morphcue; }
    void doUpdateMorphcue(bool songMorphcue);
    bool loopTrainerEnabled() const { return m_loopTrainerEnabled; }
    void setLoopTrainerEnabled(bool on) override;
    int mediaPanMode() const { return m_mediaPanMode; }
    int inputPanMode() const { return m_inputPanMode; }
    // The values in force, passed on to the player.
    float tempoChange() const { return m_tempoChange; }
    void setTempoChange(float percent);
    float pitchSemiTones() const { return m_pitchSemiTones; }
    void setPitchSemiTones(float semitones);
    bool nextTempoChangeAsync() const { return m_nextTempoChangeAsync; }
    void setNextTempoChangeAsync(bool on) override { m_nextTempoChangeAsync = on; }
    bool nextPitchChangeAsync() const { return m_nextPitchChangeAsync; }
    void setNextPitchChangeAsync(bool on) override { m_nextPitchChangeAsync = on; }
    float mixerAudioFileInputGain() const { return m_mixerAudioFileInputGain; }
    void setMixerAudioFileInputGain(float gain);
    float mixerAudioFileInputPan() const { return m_mixerAudioFileInputPan; }
    void setMixerAudioFileInputPan(float pan);
    float mixerLineInputGain() const { return m_mixerLineInputGain; }
    void setMixerLineInputGain(float gain);
    float mixerLineInputPan() const { return m_mixerLineInputPan; }
    void setMixerLineInputPan(float pan);
    float mixerOutputGain() const { return m_mixerOutputGain; }
    void setMixerOutputGain(float gain);
    int audioQualityDesired() const { return m_audioQualityDesired; }
    void setAudioQualityDesired(int quality);

    // ----- adjustments, ranges and audio quality (…Adjustments.cpp)
    void incrementTempo(bool fine);
    void decrementTempo(bool fine);
    void incrementPitch(bool fine);
    void decrementPitch(bool fine);
    void setTempoFromMIDIValue(uint8_t value);
    void setPitchFromMIDIValue(uint8_t value);
    void adjustMusicGainDb(float step, bool up);
    void adjustInputGainDb(float step, bool up);
    void increaseMusicGain();
    void decreaseMusicGain();
    void increaseInputGain();
    void decreaseInputGain();
    // Rounded to hundredths of a semitone and kept in the pitch range.
    float pitchInRange(float semitones) const;
    void checkPitchValue();
    void checkTempoPitchRanges();
    int audioPlayerQuality() const;
    void setAudioPlayerQuality(int quality);
    QString localizedStringForCurrentAudioQuality() const;
    QString localizedStringForDesiredAudioQuality() const;
    bool inputGainAvailable() const { return false; }
    float inputGain() const { return 0; }
    void setInputGain(float) {}
    void setupOutputParamKvosFromAudioPlayer();
    bool doSetOutputTempoChange(float percent);
    bool doSetOutputPitchSemiTones(float semitones);
    bool doSetOutputFileGain(float gain);
    bool doSetOutputFileGainDb(float gainDb);
    bool doSetOutputFilePan(float pan);

    // ----- now playing
    QVariantMap currentItemNowPlayingInfo() const { return m_currentItemNowPlayingInfo; }
    void setupCurrentItemNowPlayingInfo();
    void updateCurrentItemNowPlayingInfoIsPlaying(bool playing);
    void updateCurrentItemNowPlayingInfoForTempoChange();
    void nowPlayingInfoTimerStartUserUpdated(bool userUpdated, bool isPlaying);
    void nowPlayingInfoTimerClear();
    bool nowPlayingInfoTimerPending() const { return m_nowPlayingInfoTimer != nullptr; }
    // The centre publications go to: the framework's default centre (none here) unless one is attached.
    std::shared_ptr<CVNINowPlayingInfoCenter> nowPlayingInfoCenter() const;
    void setNowPlayingInfoCenter(const std::shared_ptr<CVNINowPlayingInfoCenter>& center);

    // ----- interface state and button states
    void setupPlayButtonState();
    int32_t playButtonState() const { return m_playButtonState; }
    void setPlayButtonState(int32_t state);
    QString playPauseLabel() const { return m_playPauseLabel; }
    int32_t fadeInOutState() const { return m_fadeInOutState; }
    void setFadeInOutState(int32_t state);
    QString fadeInOutLabel() const { return m_fadeInOutLabel; }
    bool canFadeInOrOut() const { return m_canFadeInOrOut; }
    int32_t delayPlayButtonState() const { return m_delayPlayButtonState; }
    void setDelayPlayButtonState(int32_t state);
    QString delayPlayLabel() const { return m_delayPlayLabel; }
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool playing);
    bool fadeInEnabled() const { return m_fadeInEnabled; }
    void setFadeInEnabled(bool on);
    void doSetFadeInEnabled(bool on);
    double fadeInTime() const { return m_fadeInTime; }
    void setFadeInTime(double seconds);
    void doSetFadeInTime(double seconds);
    bool fadeOutEnabled() const { return m_fadeOutEnabled; }
    void setFadeOutEnabled(bool on);
    void doSetFadeOutEnabled(bool on);
    double fadeOutTime() const { return m_fadeOutTime; }
    void setFadeOutTime(double seconds);
    void doSetFadeOutTime(double seconds);
    bool delayedPlaybackEnabled() const { return m_delayedPlaybackEnabled; }
    void setDelayedPlaybackEnabled(bool on);
    void doSetDelayedPlaybackEnabled(bool on);
    double delayedPlaybackTime() const { return m_delayedPlaybackTime; }
    double delayedPlaybackCurrentDelayTime() const { return m_delayedPlaybackCurrentDelayTime; }
    void setDelayedPlaybackCurrentDelayTime(double seconds);
    bool repeatPlaybackStartPoint() const { return m_repeatPlaybackStartPoint; }
    void doSetRepeatPlaybackStartPoint(bool on);
    // A bound control's empty entry in an output value resets it; false for other keys.
    bool setNilValueForKey(const QString& key);
    bool setValueForKey(const QVariant& value, const QString& key) override;
    float outputTempoChange() const { return m_outputTempoChange; }
    void setOutputTempoChange(float percent);
    float outputPitchSemiTones() const { return m_outputPitchSemiTones; }
    void setOutputPitchSemiTones(float semitones);
    float outputFileGain() const { return m_outputFileGain; }
    void setOutputFileGain(float gain);
    float outputFileGainDb() const { return m_outputFileGainDb; }
    void setOutputFileGainDb(float gainDb);
    float outputFilePan() const { return m_outputFilePan; }
    void setOutputFilePan(float pan);

    // ----- transport (…Transport.cpp)
    void play();
    void playNoFade();
    void playWithDelay(double seconds);
    void playWithFadeIn();
    void pauseWithFadeOut();
    void fadeInOrOut();
    void delayPlayButtonAction();
    void pause();
    void pauseNoFade();
    void stop();
    // True when a countdown was running and is now cancelled.
    bool cancelDelayedPlaybackTimer();
    void doActualPlayIncludeFade(bool includeFade);
    void doPlayWithFadeIn(bool fade, bool atEnd);
    void delayedPlaybackTimerFired();
    bool delayedPlaybackSilence() const { return m_delayedPlaybackSilence; }
    void setDelayedPlaybackSilence(bool on);
    bool silenceMode() const { return m_silenceMode; }
    void setSilenceMode(bool on);
    void setupSilenceMode();
    void setStopAtEndOfSong(bool on);
    void setNextTrackAfterStopAtEndOfSong(bool on);
    void setRestartPlaylistWhenReachEnd(bool on);
    void doSetStopAtEndOfSong(bool on);
    void doSetNextTrackAfterStopAtEndOfSong(bool on);
    void doSetRestartPlaylistWhenReachEnd(bool on);
    void updateRepeatStopStatus();
    bool repeatStopStatusShowsStop() const { return m_repeatStopStatusShowsStop; }
    bool mediaItemPositionUpdatedByPlayer() const { return m_mediaItemPositionUpdatedByPlayer; }
    void setUiIsVisible(bool visible);
    void setMode(int mode);
    void returnToPreviousMode();
    int mode() const { return m_mode; }
    void doSetMode(int mode);

    // ----- song position, jumps and the repeat start point (…Position.cpp)
    // The player's playhead.
    double mediaItemCurrentPosition() const;
    void setMediaItemCurrentPosition(double seconds);
    void setMediaItemCurrentPositionAndStopScrubbing(double seconds);
    double mediaItemPrevStartPosition() const { return m_mediaItemPrevStartPosition; }
    void setMediaItemPrevStartPosition(double seconds);
    void changeMediaItemPrevStartPosition(double seconds);
    void saveCurrentItemStateSaveLastPosition(bool save, bool resetPosition, bool saveContext = true);
    void currentItemGetOrResetCurrentPosition(bool reset);
    void jumpForward();
    void jumpForwardOrMoveAndPlay();
    void jumpBackwardOrPlayAtPoint();
    void transcribeMoveAndPlay();
    void transcribePlayAtPoint();
    void doJumpForwardEnableTranscribe(bool transcribe);
    void doJumpBackwardEnableTranscribe(bool transcribe);
    void setRepeatPlaybackStartPoint(bool on);
    uint64_t playheadAction() const { return m_playheadAction; }
    double playheadActionTime() const { return m_playheadActionTime; }
    void setPlayheadAction(uint64_t action, double time);
    void handleAudioPlayerStatusChanged(const platform::Notification& notification);
    void handleAudioPlayerCurrentTimeChanged(const platform::Notification& notification);

    // ----- import status and moved files (…ImportStatus.cpp)
    // Brings the player, the import and the analysis in line with the current song's import status.
    void mediaItemImportStatusChanged(bool becameCurrent, bool resetLastPlayedPosition);
    std::shared_ptr<AudioImportController> importController() const;
    // The file with links resolved when it can be read, directly or through a stored bookmark; empty otherwise.
    static QUrl readableURLFromAssetURL(const QUrl& url);
    void promptUserToFindFileForMild(const SongPtr& song);
    // What the user is asked when a song's file has gone; the answer is the file chosen, empty for a cancel.
    struct MovedFilePrompt {
        QString title, message, directory;
    };
    void setMovedFilePromptHandler(std::function<QUrl(const MovedFilePrompt&)> handler) {
        m_movedFilePromptHandler = std::move(handler);
    }
    int movedFilePromptCount() const { return m_movedFilePromptCount; }
    QString lastPromptedFailedImportPath() const { return m_lastPromptedFailedImportPath; }

    // ----- waveform peaks (…Waveform.cpp)
    // The content of the current song's waveform file, invalid while nothing is loaded.
    QVariant currentItemWaveFormData() const { return m_currentItemWaveFormData; }
    void loadWaveformDataForMild(const SongPtr& song);
    void dispatchLoadWaveformDataForMild(const SongPtr& song);
    void doLoadWaveformDataForMild(const SongPtr& song);
    void waveformUpdateTimerStartWithMild(const SongPtr& song, double timeout);
    void waveformUpdateTimerStop();
    void clearWaveformData();
    bool waveformUpdatePending() const { return m_waveFormDataTimer != nullptr; }
    int waveformReadings() const { return m_waveformReadings; }

    // ----- settings mirrored from the configuration record, the song record and the engine
    double loopDelaySeconds() const { return m_loopDelaySeconds; }
    bool restartPlaylistWhenReachEnd() const { return m_restartPlaylistWhenReachEnd; }
    double jumpForwardSeconds() const { return m_jumpForwardSeconds; }
    double jumpBackwardSeconds() const { return m_jumpBackwardSeconds; }
    bool stopAtEndOfSong() const { return m_stopAtEndOfSong; }
    bool nextTrackAfterStopAtEndOfSong() const { return m_nextTrackAfterStopAtEndOfSong; }
    uint64_t markSelectionMode() const { return m_markSelectionMode; }
    bool displayAudioMarksDuringPlayback() const { return m_displayAudioMarksDuringPlayback; }
    double displayAudioMarkDisplayTime() const { return m_displayAudioMarkDisplayTime; }
    double displayAudioMarkLeadInTime() const { return m_displayAudioMarkLeadInTime; }
    double playbackStartTime() const { return m_playbackStartTime; }
    double playbackEndTime() const { return m_playbackEndTime; }
    double loopPositionA() const { return m_loopPositionA; }
    double loopPositionB() const { return m_loopPositionB; }
    int loopType() const { return m_loopType; }
    bool loopEnabled() const { return m_loopEnabled; }
    int loopDelayType() const { return m_loopDelayType; }
    MarkPtr audioMarkUpNext() const { return m_audioMarkUpNext; }
    MarkPtr audioMarkForLoopA() const { return m_audioMarkForLoopA; }
    void doSetAudioMarkForLoopA(const MarkPtr& mark);
    MarkPtr audioMarkForLoopB() const { return m_audioMarkForLoopB; }
    void doSetAudioMarkForLoopB(const MarkPtr& mark);
    MarkPtr audioMarkCurrent() const { return m_audioMarkCurrent; }
    MarkPtr audioMarkForCurrentTime() const { return m_audioMarkForCurrentTime; }
    MarkPtr audioMarkForMorphcueControls() const { return m_audioMarkForMorphcueControls; }
    MarkPtr audioMarkCurrentNonLoop() const { return m_audioMarkCurrentNonLoop; }
    MarkPtr audioMarkCurrentLoop() const { return m_audioMarkCurrentLoop; }
    MarkPtr audioMarkSecondarySelect() const { return m_audioMarkSecondarySelect; }
    MarkPtr audioMarkSelectedByUser() const { return m_audioMarkSelectedByUser; }
    bool audioMarkSelectedByUserSetByUser() const { return m_audioMarkSelectedByUserSetByUser; }
    QVariantList sortedAudioMarkArray() const { return m_sortedAudioMarkArray; }
    void resetCurrentItemSortedAudioMarkArray();

    // ----- user settings
    bool shuffle() const { return m_shuffle; }
    bool autoSelectOnSecondaryMarkNavigation() const { return m_autoSelectOnSecondaryMarkNavigation; }
    int inputLatency() const { return m_inputLatency; }
    void setInputLatency(int choice);
    QStringList inputLatencyChoices() const { return m_inputLatencyChoices; }
    QString inputLatencyToolTip() const { return m_inputLatencyToolTip; }
    bool outputClipEnabled() const { return m_outputClipEnabled; }
    void setOutputClipEnabled(bool on);
    bool autoSetupLoopBetweenMarks() const { return m_autoSetupLoopBetweenMarks; }
    void doSetAutoSetupLoopBetweenMarks(bool on);
    double offsetForMarkPlacementDuringPlayback() const { return m_offsetForMarkPlacementDuringPlayback; }

    // ----- loop A/B (…Loop.cpp)
    // Writes go to the song record (or the configuration record for the delay seconds); the properties follow
    // through the record's observation.
    void setLoopPositionA(double seconds);
    void setLoopPositionB(double seconds);
    void setLoopEnabled(bool on);
    void setLoopType(int type);
    void setLoopDelayType(int type);
    void setLoopDelaySeconds(double seconds);
    void setPlaybackStartTime(double seconds);
    void setPlaybackEndTime(double seconds);
    void setAudioMarkForLoopA(const MarkPtr& mark);
    void setAudioMarkForLoopB(const MarkPtr& mark);
    void doSetLoopPositionA(double seconds);
    void doSetLoopPositionB(double seconds);
    void doSetLoopEnabled(bool on);
    void doSetLoopType(int type);
    void doSetLoopDelayType(int type);
    void doSetLoopDelaySeconds(double seconds);
    void doSetPlaybackStartTime(double seconds);
    void doSetPlaybackEndTime(double seconds);
    double loopPositionAMinimum() const { return m_loopPositionAMinimum; }
    double loopPositionBMaximum() const { return m_loopPositionBMaximum; }
    bool canHalveLoopSize() const { return m_canHalveLoopSize; }
    bool canDoubleLoopSize() const { return m_canDoubleLoopSize; }
    bool canShiftLoopLeft() const { return m_canShiftLoopLeft; }
    bool canShiftLoopRight() const { return m_canShiftLoopRight; }
    bool canMoveLoopAToPreviousMark() const { return m_canMoveLoopAToPreviousMark; }
    bool canMoveLoopBToNextMark() const { return m_canMoveLoopBToNextMark; }
    bool canMoveLoopAToNextMark() const { return m_canMoveLoopAToNextMark; }
    bool canMoveLoopBToPreviousMark() const { return m_canMoveLoopBToPreviousMark; }
    bool canShiftLoopToPreviousMark() const { return m_canShiftLoopToPreviousMark; }
    bool canShiftLoopToNextMark() const { return m_canShiftLoopToNextMark; }
    bool loopAButtonEnabled() const { return m_loopAButtonEnabled; }
    bool loopBButtonEnabled() const { return m_loopBButtonEnabled; }
    QStringList loopTypeStrings() const { return m_loopTypeStrings; }
    QStringList loopTypeToolTips() const { return m_loopTypeToolTips; }
    QList<QImage> loopTypeImages() const { return m_loopTypeImages; }
    QList<QImage> loopTypePressedImages() const { return m_loopTypePressedImages; }
    void setupLoopImagesAndStrings();
    void loopHalfLength();
    void loopDoubleLength();
    void loopSetLength(double length);
    // The block runs when the loop cannot move any further.
    void loopSetPosition(double position, const std::function<void()>& reachedLimit);
    void loopSetPosition(double position) { loopSetPosition(position, {}); }
    void loopNudgeLeft();
    void loopNudgeRight();
    void shiftLoopLeft();
    void shiftLoopRight();
    void shiftLoop(double seconds, const std::function<void()>& reachedLimit);
    void moveLoopAToPreviousMark();
    void moveLoopAToNextMark();
    void moveLoopBToPreviousMark();
    void moveLoopBToNextMark();
    void shiftLoopToPreviousMark();
    void shiftLoopToNextMark();
    void loopAButtonAction();
    void loopBButtonAction();
    void loopXButtonAction();
    void loopAResetAction();
    void loopBResetAction();
    void loopDelayButtonAction();
    void selectNextLoopType();
    QString stringForLoopType(int type) const;
    QString toolTipForLoopType(int type) const;
    QImage imageForLoopType(int type, bool autoLoop) const;
    QImage pressedImageForLoopType(int type, bool autoLoop) const;
    double nextMarkTimeFromPosition(double position) const;
    double previousMarkTimeFromPosition(double position) const;
    void updateLoopAdjustProperties();
    void updateLoopControlStates();

    // ----- auto loop between marks (…Loop.cpp)
    void setupAutoSetupLoopBetweenMarks();
    void setAutoSetupLoopBetweenMarks(bool on);
    bool autoLoopEnabledAndThereAreMarks() const { return m_autoLoopEnabledAndThereAreMarks; }
    void updateAutoLoopEnabled();
    void updateLoopControlPositionsForce(bool force);
    void autoLoopEnabledAlert();
    bool showingAutoLoopAlert() const { return m_showingAutoLoopAlert; }
    // Where the auto-loop alert goes: the media controller's presenter unless one is set.
    void setAlertPresenter(const std::shared_ptr<CVNStoreAlertPresenter>& presenter) { m_alertPresenter = presenter; }

    // ----- loop status text and loop trainer (…LoopStatus.cpp)
    QString loopStatusLabelText() const { return m_loopStatusLabelText; }
    void doSetLoopTrainerEnabled(bool on, const SongPtr& song);
    float loopTrainerUserTempo() const { return m_loopTrainerUserTempo; }
    float loopTrainerUserPitch() const { return m_loopTrainerUserPitch; }
    bool loopTrainerMessageShowing() const { return m_loopTrainerMessageTimer != nullptr; }
    void setMorphcue(bool on);
    void doSetMorphcue(bool on);
    // Tells the window the musician's command switched Morphcue ("morphcueAnnouncement").
    void announceMorphcueSwitch();
    double playbackDelayTimeRemaining() const { return m_playbackDelayTimeRemaining; }
    void setPlaybackDelayTimeRemaining(double seconds);
    void loopTrainerMessageTimerStart();
    void loopTrainerMessageTimerExpired();
    void setupLoopStatusText();

    // ----- sorted marks and mark selection (…Marks.cpp)
    // Builds the marks list's rows from the Morphcue parameter set (or none), the sorted marks and the current rows.
    using AudioMarkProxyArrayBuilder =
        std::function<QVariantList(const ParamsPtr& morphcueParams, const QVariantList& sortedMarks,
                                   const QVariantList& currentRows)>;
    // The interface installs its row model at start-up; until then a row is the mark (or parameter set) itself.
    static void setAudioMarkProxyArrayBuilder(AudioMarkProxyArrayBuilder builder);
    QList<MarkPtr> currentItemSortedAudioMarkArray() const { return m_currentItemSortedAudioMarkArray; }
    void doResetCurrentItemSortedAudioMarkArray();
    void setSortedAudioMarkArray(const QVariantList& marks);
    QVariantList sortedAudioMarkProxyArray() const { return m_sortedAudioMarkProxyArray; }
    void updateSortedAudioMarkProxyArray();
    void audioMarkIndexChangedNotification(const platform::Notification& notification);
    void audioMarkTimeChangeNotification(const platform::Notification& notification);
    void audioMarkTouchChanged(const platform::Notification& notification);
    void setAudioMarkCurrent(const MarkPtr& mark);
    void setAudioMarkForCurrentTime(const MarkPtr& mark);
    void setAudioMarkCurrentNonLoop(const MarkPtr& mark);
    void setAudioMarkCurrentLoop(const MarkPtr& mark);
    void setAudioMarkSelectedByUser(const MarkPtr& mark, bool byUser);
    void setAudioMarkSelectedByUser(const MarkPtr& mark) { setAudioMarkSelectedByUser(mark, true); }
    void updateAudioMarkSelectedByUser();
    void setAudioMarkSecondarySelect(const MarkPtr& mark, bool moveTo);
    void setAudioMarkSecondarySelect(const MarkPtr& mark) { setAudioMarkSecondarySelect(mark, true); }
    bool audioMarkSecondarySelectHide() const { return m_audioMarkSecondarySelectHide; }
    void setAudioMarkSecondarySelectHide(bool hide);
    void doSetAudioMarkSecondarySelectHide(bool hide);
    bool audioMarkSecondarySelectHideTimerRunning() const { return m_audioMarkSecondarySelectHideTimer != nullptr; }
    void audioMarkSecondarySelectNext();
    void audioMarkSecondarySelectPrev();
    void audioMarkSecondarySelectMark(const MarkPtr& mark);
    void audioMarkSecondarySelectMoveTo();
    void initAutoSelectOnSecondaryMarkNavigation();
    void setAutoSelectOnSecondaryMarkNavigation(bool on);
    bool audioMarkIsInTimeWindow(const MarkPtr& mark, bool nonLoopMark) const;
    // The mark to treat as current now; the time and type of it (0 without one) when asked for.
    MarkPtr currentMarkMustBeNonLoopMark(bool nonLoopMark, double* markTime, int* markType) const;
    MarkPtr currentMarkMustBeNonLoopMark(bool nonLoopMark) const {
        return currentMarkMustBeNonLoopMark(nonLoopMark, nullptr, nullptr);
    }
    void updateCanDeleteAudioMark();
    MarkPtr canDeleteMark() const { return m_canDeleteMark.lock(); }
    MarkPtr canDeleteLoopMark() const { return m_canDeleteLoopMark.lock(); }
    void setCanDeleteLoopMark(const MarkPtr& mark);

    // ----- mark navigation and skipping (…MarkNavigation.cpp)
    void setMarkSelectionMode(uint64_t bits);
    void doSetMarkSelectionMode(uint64_t bits);
    void setAudioMarkUpNext(const MarkPtr& mark);
    void doSetAudioMarkUpNext(const MarkPtr& mark);
    bool showingLoopControls() const { return m_showingLoopControls; }
    void setShowingLoopControls(bool showing);
    bool skippingToMark() const { return m_skippingToMark; }
    bool canSkipToNextMark() const { return m_canSkipToNextMark; }
    bool canSkipToPrevMark() const { return m_canSkipToPrevMark; }
    // The next (previous) navigation target's time, invalid without one; the target mark (none for a loop end or
    // the song's end) and its type (0 without a mark) when asked for.
    QVariant nextAudioMarkTime(MarkPtr* mark, int* type, bool includeLoopStartEnd);
    QVariant previousAudioMarkTime(MarkPtr* mark, int* type, bool includeLoopStartEnd);
    QVariant nextAudioMarkTimeIncludeLoopStartEnd(bool include);
    QVariant previousAudioMarkTimeIncludeLoopStartEnd(bool include);
    void skipToAudioMark(const MarkPtr& mark, bool enableDisableLoopMode, bool setCurrentPosition, bool doAutoPlay,
                         bool doUpNext);
    void skipToAudioMarkFromMarksList(const MarkPtr& mark);
    void skipToAudioMark(const MarkPtr& mark);
    void userSelectAudioMark(const MarkPtr& mark);
    void skipToNextAudioMarkAndAutoPlay(bool autoPlay);
    void skipToPreviousAudioMarkAndAutoPlay(bool autoPlay);
    void skipToNextAudioMark(bool secondary);
    void skipToPreviousAudioMark(bool secondary);
    void skipToAudioMarkNumber(qint64 index, bool doAutoPlay, bool doUpNext);
    void updateCanSkipToMarksBooleans();

    // ----- mark display during playback and mark placement (…MarkDisplay.cpp)
    bool navigatingMarks() const { return m_navigatingMarks; }
    void setNavigatingMarks(bool on);
    // The mark to show now, or none; the time until it (lead-in) and since it (lead-out).
    MarkPtr audioMarkToDisplayLeadInTime(double* leadInTime, double* leadOutTime);
    QString audioMarkLabelTextFromAudioMark(const MarkPtr& mark, double leadInTime, double* duration);
    MarkPtr addAudioMarkAtTime(double seconds);
    MarkPtr addAudioMarkAsLoopMark(bool asLoop);
    void deleteAudioMark(const MarkPtr& mark);
    double offsetTimeForMarkPlacement(double seconds) const;
    void setupOffsetForMarkPlacementDuringPlayback();
    void setOffsetForMarkPlacementDuringPlayback(double seconds);
    bool canAnimate() const;
    bool mediaItemPositionIsWithinSecondsAfterStart(double seconds) const;

private:
    enum Bound { kTempo, kPitch, kMediaGain, kMediaPan, kMediaPanMode, kInputGain, kInputPan, kInputPanMode, kBoundCount };
    struct BoundParams {
        ParamsPtr params;
    };
    static const QString& boundPropertyKey(int which);
    static const QString& boundAttributeKey(int which);

    Ptr self() { return std::static_pointer_cast<AudioPlaybackController>(shared_from_this()); }
    std::weak_ptr<AudioPlaybackController> weakSelf() { return self(); }
    platform::UserDefaults& defaults() const;
    void create(Options options);
    // Main-queue delivery for every observation of this controller.
    void observe(const platform::ObjectPtr& object, const QString& key, uint64_t options,
                 std::function<void(AudioPlaybackController&, const QVariant& newValue)> effect);
    void observePlayer();
    void observeEngine();
    void observeCurrentItem(const SongPtr& song);
    void currentItemMarksChanged(const platform::KeyValueChange& change);
    void setupFadeKvos();
    void setupInputLatencyChoices();
    void bindPlaybackParams(int which, const ParamsPtr& params);
    void applyBoundValue(int which, const QVariant& value);
    void currentItemBookkeeping(const std::weak_ptr<CVNMediaItemLocalData>& outgoing);
    float playerTempoChange() const;
    float playerPitchSemiTones() const;
    void stepTempo(float step);
    void stepPitch(float step);
    void handleImportStatus(const SongPtr& song, bool becameCurrent, bool reset);
    void waveformUpdateTimerExpired(const std::weak_ptr<CVNMediaItemLocalData>& song);
    void setCurrentItemWaveFormData(const QVariant& data);
    void scheduleDelayedPlaybackTick();
    void endDelayedPlayback();
    void reachedEndOfSong();
    void changeEndOfSongSetting(bool& member, bool on, const QString& key);
    // Lock held.
    void setupShuffleWithFirstIndex(qint64 first, qint64 current);
    void setShuffleIndexFromCurrentItemIndex();
    void updatePlaybackItemsPersistentIDArray();
    void pulseDidReachEndOfPlaylist();
    void restorableStateChanged();
    void publishNowPlayingInfo(const std::weak_ptr<CVNMediaItemLocalData>& song, float rate);

    // Stores and announces when the value really changed (keys announced by hand).
    template <class V> bool changeValue(V& member, const V& value, const QString& key) {
        if (member == value)
            return false;
        willChangeValueForKey(key);
        member = value;
        didChangeValueForKey(key);
        return true;
    }
    // Stores and announces every assignment.
    template <class V> void assignValue(V& member, const V& value, const QString& key) {
        willChangeValueForKey(key);
        member = value;
        didChangeValueForKey(key);
    }

    Options m_options;
    bool m_tornDown = false;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::shared_ptr<CVNTimeStretchAudioPlayer> m_audioPlayer;
    std::shared_ptr<CVNAudioPlaybackEngine> m_engine;
    std::shared_ptr<CVNAudioDeviceManager> m_audioDeviceManager;
    std::shared_ptr<EqualizerController> m_mediaEqController;
    std::shared_ptr<EqualizerController> m_inputEqController;
    std::shared_ptr<CVNConfigData> m_configData;
    std::weak_ptr<CVNMediaController> m_cvnMediaController;
    std::vector<platform::NotificationCenter::TokenPtr> m_notificationTokens;
    std::shared_ptr<CVNINowPlayingInfoCenter> m_nowPlayingInfoCenter;

    CVNRange m_tempoRange, m_pitchRange, m_panRange, m_gainRange, m_gainRangeDb;
    QVariantList m_panModes;
    bool m_uiIsVisible = false;
    bool m_oldDevice = false;
    bool m_showingLoopControls = false;

    mutable std::mutex m_playbackItemsLock;
    QVariantList m_playbackItemsPersistentIDs; // ordered, without repeats (playbackItemsLock)
    QSet<qint64> m_persistentIDsRemoved;
    QVariantList m_playbackItemsPersistentIDArray;
    QVariant m_playbackItemSummaryArray;
    std::weak_ptr<platform::Object> m_playbackItemsProvider;
    std::weak_ptr<CVNMediaPlaylist> m_playbackPlaylist;
    PlaylistPtr m_playbackItemsTrackingPlaylist;
    bool m_playbackItemsTrackingAllTunes = false;
    qint64 m_numMediaItems = 0;
    QList<qint64> m_shuffleOrder;     // playbackItemsLock
    uint64_t m_shuffleIndex = kNotFound; // playbackItemsLock
    bool m_nextItemExists = false, m_previousItemExists = false, m_previousItemIsStartOfTrack = false;
    bool m_didReachEndOfPlaylist = false;
    std::function<uint32_t(uint32_t)> m_shuffleRandom;
    std::function<void()> m_restorableStateChanged;
    qint64 m_currentItemIndex = 0;
    QString m_playbackPlaylistName;

    SongPtr m_currentItemLocalData;
    // The song last asked to become current, compared on the caller's thread.
    std::mutex m_currentItemRequestLock;
    const CVNMediaItemLocalData* m_currentItemRequested = nullptr;
    QVariant m_currentItemPid;
    bool m_currentItemLocalDataChanging = false;
    // The switch asked to reset the position and the song's audio has not loaded since: the load resets it.
    bool m_resetPositionWhenLoaded = false;
    double m_mediaItemDuration = 0;
    int32_t m_mediaItemLastSavedPosition = 0;
    QString m_mildTitleAndNotes;
    bool m_didCheckAllMildIsCurrentItem = false;

    BoundParams m_bound[kBoundCount];
    ParamsPtr m_defaultPlaybackParams;
    ParamsPtr m_morphcuePlaybackParams;
    bool m_morphcue = false;
    bool m_loopTrainerEnabled = false;
    int m_mediaPanMode = 0;
    int m_inputPanMode = 0;
    float m_tempoChange = 0, m_pitchSemiTones = 0;
    bool m_nextTempoChangeAsync = false, m_nextPitchChangeAsync = false;
    float m_mixerAudioFileInputGain = 0, m_mixerAudioFileInputPan = 0;
    float m_mixerLineInputGain = 0, m_mixerLineInputPan = 0, m_mixerOutputGain = 0;
    int m_audioQualityDesired = 0;

    QVariantMap m_currentItemNowPlayingInfo;
    std::shared_ptr<platform::Timer> m_nowPlayingInfoTimer;

    int32_t m_playButtonState = 0, m_fadeInOutState = 0, m_delayPlayButtonState = 0;
    QString m_playPauseLabel, m_fadeInOutLabel, m_delayPlayLabel;
    bool m_canFadeInOrOut = false;
    bool m_isPlaying = false;
    bool m_fadeInEnabled = false, m_fadeOutEnabled = false;
    double m_fadeInTime = 0, m_fadeOutTime = 0;
    bool m_delayedPlaybackEnabled = false;
    double m_delayedPlaybackTime = 0;
    double m_delayedPlaybackCurrentDelayTime = 0;
    bool m_repeatPlaybackStartPoint = false;
    std::shared_ptr<appkit::RunLoopTimer> m_delayedPlaybackTimer;
    bool m_delayedPlaybackSilence = false;
    bool m_silenceMode = false;
    bool m_repeatStopStatusShowsStop = false;
    bool m_mediaItemPositionUpdatedByPlayer = false;
    double m_mediaItemPrevStartPosition = 0;
    QString m_lastPromptedFailedImportPath;
    std::function<QUrl(const MovedFilePrompt&)> m_movedFilePromptHandler;
    int m_movedFilePromptCount = 0;
    QVariant m_currentItemWaveFormData;
    std::weak_ptr<CVNMediaItemLocalData> m_waveFormDataLoadingForMild, m_waveFormDataLoadedForMild;
    std::shared_ptr<appkit::RunLoopTimer> m_waveFormDataTimer;
    int m_waveformReadings = 0;
    float m_outputTempoChange = 0, m_outputPitchSemiTones = 0, m_outputFileGain = 0, m_outputFilePan = 0;
    float m_outputFileGainDb = 0;

    int m_mode = 0;
    double m_mediaItemCurrentPosition = 0; // the last position announced
    // Set when a song is chosen: the next time notice is announced even when it repeats the position shown.
    bool m_mediaItemCurrentPositionStale = false;
    uint64_t m_playheadAction = 0;
    double m_playheadActionTime = 0;

    double m_loopDelaySeconds = 0;
    bool m_restartPlaylistWhenReachEnd = false;
    double m_jumpForwardSeconds = 0, m_jumpBackwardSeconds = 0;
    bool m_stopAtEndOfSong = false, m_nextTrackAfterStopAtEndOfSong = false;
    uint64_t m_markSelectionMode = 0;
    bool m_displayAudioMarksDuringPlayback = false;
    double m_displayAudioMarkDisplayTime = 0, m_displayAudioMarkLeadInTime = 0;
    double m_playbackStartTime = 0, m_playbackEndTime = 0, m_loopPositionA = 0, m_loopPositionB = 0;
    int m_loopType = 0, m_loopDelayType = 0;
    bool m_loopEnabled = false;
    MarkPtr m_audioMarkUpNext, m_audioMarkForLoopA, m_audioMarkForLoopB, m_audioMarkSecondarySelect;
    MarkPtr m_audioMarkForCurrentTime, m_audioMarkCurrent, m_audioMarkSelectedByUser;
    MarkPtr m_audioMarkForMorphcueControls, m_audioMarkCurrentNonLoop, m_audioMarkCurrentLoop;
    bool m_audioMarkSelectedByUserSetByUser = false;
    QVariantList m_sortedAudioMarkArray;

    bool m_shuffle = false;
    bool m_autoSelectOnSecondaryMarkNavigation = false;
    int m_inputLatency = 0;
    QStringList m_inputLatencyChoices;
    QString m_inputLatencyToolTip;
    bool m_outputClipEnabled = false;
    bool m_autoSetupLoopBetweenMarks = false;
    double m_offsetForMarkPlacementDuringPlayback = 0;
    // ----- loop A/B and auto loop (…Loop.cpp)
    double m_loopPositionAMinimum = 0, m_loopPositionBMaximum = 0;
    bool m_canHalveLoopSize = false, m_canDoubleLoopSize = false, m_canShiftLoopLeft = false,
         m_canShiftLoopRight = false, m_canMoveLoopAToPreviousMark = false, m_canMoveLoopBToNextMark = false,
         m_canMoveLoopAToNextMark = false, m_canMoveLoopBToPreviousMark = false,
         m_canShiftLoopToPreviousMark = false, m_canShiftLoopToNextMark = false;
    bool m_loopAButtonEnabled = false, m_loopBButtonEnabled = false;
    QStringList m_loopTypeStrings, m_loopTypeToolTips;
    QList<QImage> m_loopTypeImages, m_loopTypePressedImages;
    bool m_autoLoopEnabledAndThereAreMarks = false;
    bool m_showingAutoLoopAlert = false;
    std::shared_ptr<CVNStoreAlertPresenter> m_alertPresenter;
    // (Loop.cpp: further private state goes here.)

    // ----- loop status and trainer (…LoopStatus.cpp)
    QString m_loopStatusLabelText;
    float m_loopTrainerUserTempo = 0, m_loopTrainerUserPitch = 0;
    std::shared_ptr<appkit::RunLoopTimer> m_loopTrainerMessageTimer;
    double m_playbackDelayTimeRemaining = 0;
    // (LoopStatus.cpp: further private state goes here.)

    // ----- sorted marks and selection (…Marks.cpp)
    QList<MarkPtr> m_currentItemSortedAudioMarkArray;
    QVariantList m_sortedAudioMarkProxyArray;
    bool m_audioMarkSecondarySelectHide = true;
    std::shared_ptr<appkit::RunLoopTimer> m_audioMarkSecondarySelectHideTimer;
    std::weak_ptr<CVNAudioMark> m_canDeleteMark, m_canDeleteLoopMark;
    // (Marks.cpp: further private state goes here.)
    void audioMarkSecondarySelectHideTimerExpired(const appkit::RunLoopTimer* timer);
    void audioMarkSecondarySelectStep(bool forward);

    // ----- mark navigation and display (…MarkNavigation.cpp, …MarkDisplay.cpp)
    bool m_skippingToMark = false;
    bool m_canSkipToNextMark = false, m_canSkipToPrevMark = false;
    bool m_navigatingMarks = false;
    // (MarkNavigation.cpp / MarkDisplay.cpp: further private state goes here.)
};
