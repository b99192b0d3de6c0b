/*
 * Builds a playback controller and keeps it in step with the parts around it. The creation step
 * makes the player, the engine and two equalizers, links them and registers observers, so that
 * changes in the player, the engine, the configuration and the device manager arrive as calls on
 * the controller's setters. A table of getters publishes the resulting members by key. The player
 * and the configuration have to be in place before the steps that pass them on. Tear-down cuts the
 * links again in a fixed order and takes effect once.
 */
#include "playback/AudioPlaybackController.h"

#include "audio/CVNAudioDeviceManager.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "audio/scheduling/CVNAudioPlaybackMark.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"
#include "media-library/CVNINowPlayingInfoCenter.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"

namespace {

// The player sits below the engine and the equalizer: a render export reaches them through these.
CVNTimeStretchAudioPlayer::ExportEngineHooks exportEngineHooks(const std::shared_ptr<CVNAudioPlaybackEngine>& engine,
                                                               const std::shared_ptr<EqualizerController>& music) {
    CVNTimeStretchAudioPlayer::ExportEngineHooks hooks;
    // The player stores these hooks and the engine is given the player, so a strong capture here
    // would let the engine keep itself alive through its own player. Each hook locks its pointer
    // when called and does nothing once the target has gone.
    const std::weak_ptr<CVNAudioPlaybackEngine> weakEngine = engine;
    const std::weak_ptr<EqualizerController> weakMusic = music;
    // Start and end are set one after the other on the engine's own marks, so a caller that needs
    // the engine to act on the new range still has to ask for an update through updateNow.
    hooks.setPlaybackRange = [weakEngine](double start, double end) {
        if (const auto e = weakEngine.lock()) {
            e->playbackStart()->setTime(start);
            e->playbackEnd()->setTime(end);
        }
    };
    hooks.resetControls = [weakEngine] {
        if (const auto e = weakEngine.lock())
            e->resetControls();
    };
    hooks.updateNow = [weakEngine] {
        if (const auto e = weakEngine.lock())
            e->updateNow();
    };
    hooks.musicEqualizerActive = [weakMusic] {
        const auto eq = weakMusic.lock();
        // An equalizer that has gone, is bypassed or has no filters counts as inactive, so the
        // caller gets a plain false in all three cases.
        return eq && !eq->equalizerBypassed() && !eq->equalizerFilters().isEmpty();
    };
    return hooks;
}

} // namespace
#include "utilities/CVNDevice.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

using platform::KeyValueChange;
using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using platform::ObjectPtr;
using namespace playback_support;

const QString kAPCWillChangeProperties = QStringLiteral("kAPCWillChangeProperties");
const QString kAPCCurrentItemLocalDataChangedNotification =
    QStringLiteral("kAPCCurrentItemLocalDataChangedNotification");
const QString kAPCShuffleDefaultsKey = QStringLiteral("com.corvanetech.AudioPlaybackController.shuffle");
const QString kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey =
    QStringLiteral("com.corvanetech.AudioPlaybackController.autoSelectOnSecondaryMarkNavigation");
// This string and the clip one below name stored user settings that are both read and written
// here. Changing the text of either leaves the user's saved choice behind under the old name.
const QString kAPCInputLatencyDefaultsKey = QStringLiteral("com.corvanetech.AudioPlayback.InputLatency");
const QString kAPCOutputClipEnabledDefaultsKey = QStringLiteral("com.corvanetech.Vellora.OutputClipEnabled");
const QString kAPCAutoSetupLoopsBetweenMarksDefaultsKey =
    QStringLiteral("com.corvanetech.Vellora.AutoSetupLoopsBetweenMarks");
const QString kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey =
    QStringLiteral("com.corvanetech.Vellora.offsetForMarkPlacementDuringPlayback");

namespace {

// A function-local static is built on first use, so a provider can be installed from another
// file's static initialiser without depending on the order in which files are initialised.
std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the stored function, so a caller must hold providerMutex for as long as
// it uses that reference. Both users below do.
std::function<AudioPlaybackController::Ptr()>& provider() {
    static std::function<AudioPlaybackController::Ptr()> shared;
    return shared;
}

// The keys whose setters announce by hand, and only where the controller's code says so.
const QStringList& manuallyAnnouncedKeys() {
    // The list is built once and walked by staticClassInfo. Keys are plain text that the compiler
    // does not compare with the getters, so renaming a key there means renaming it here as well.
    static const QStringList keys = {
        "mediaItemCurrentPosition", "currentItemLocalData", "currentItemIndex", "tempoPlaybackParams",
        "pitchPlaybackParams", "inputGainPlaybackParams", "inputPanPlaybackParams", "inputPanModePlaybackParams",
        "mediaGainPlaybackParams", "mediaPanPlaybackParams", "mediaPanModePlaybackParams", "defaultPlaybackParams",
        "audioMarkSelectedByUser", "audioMarkForCurrentTime", "audioMarkCurrent", "isPlaying", "playButtonState",
        "mediaItemPrevStartPosition", "morphcue", "morphcueAnnouncement", "loopTrainerEnabled", "sortedAudioMarkArray",
        "sortedAudioMarkProxyArray", "showingLoopControls", "playbackItemsPersistentIDArray", "playbackItemsProvider",
        "loopStatusLabelText", "playbackDelayTimeRemaining", "mode", "outputTempoChange", "outputPitchSemiTones",
        "outputFileGain", "outputFileGainDb", "outputFilePan", "loopDelaySeconds", "loopDelayType", "loopPositionA",
        "loopPositionB", "loopType", "loopEnabled", "audioPlayerQuality", "fadeInEnabled", "fadeInTime",
        "fadeOutEnabled", "fadeOutTime", "fadeInOutState", "delayedPlaybackCurrentDelayTime", "delayPlayButtonState",
        "playbackStartTime", "playbackEndTime", "audioMarkUpNext", "markSelectionMode", "audioMarkSecondarySelect",
        "audioMarkSecondarySelectHide", "shuffle", "autoSelectOnSecondaryMarkNavigation", "audioMarkForLoopA",
        "audioMarkForLoopB", "autoSetupLoopBetweenMarks", "delayedPlaybackEnabled", "repeatPlaybackStartPoint",
        "stopAtEndOfSong", "nextTrackAfterStopAtEndOfSong", "restartPlaylistWhenReachEnd", "playheadAction",
        "playbackItemSummaryArray"};
    return keys;
}

// A range reaches key readers as a map with the entries min and max. The pan range set at
// creation, for example, reads as min -1 and max 1.
QVariant rangeValue(CVNRange range) {
    return QVariantMap{{QStringLiteral("min"), range.min}, {QStringLiteral("max"), range.max}};
}

AudioPlaybackController& controllerOf(const ObjectPtr& observer) {
    // The cast is unchecked. It holds because the registrations in this code pass self() as the
    // observer; registering another object with a block that calls this would be undefined
    // behaviour.
    return static_cast<AudioPlaybackController&>(*observer);
}

} // namespace

// Builds the key table on the first call and returns the same object afterwards. The getters read
// the members of the instance they are given, so the table holds no state of a particular
// controller and can serve them all.
const platform::ClassInfo& AudioPlaybackController::staticClassInfo() {
    using C = AudioPlaybackController;
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<C> b(QStringLiteral("AudioPlaybackController"), Object::staticClassInfo());
        // The function type fixes the result as QVariant, so a getter may return a member that
        // converts to one without wrapping it. The helper captures the builder by reference and
        // must not outlive this block.
        const auto value = [&b](const char* key, std::function<QVariant(const C&)> get) {
            b.computed(QString::fromLatin1(key), std::move(get));
        };
        value("audioPlayer", [](const C& c) { return objectValue(c.m_audioPlayer); });
        value("engine", [](const C& c) { return objectValue(c.m_engine); });
        value("audioDeviceManager", [](const C& c) { return objectValue(c.m_audioDeviceManager); });
        value("mediaEqController", [](const C& c) { return objectValue(c.m_mediaEqController); });
        value("inputEqController", [](const C& c) { return objectValue(c.m_inputEqController); });
        value("configData", [](const C& c) { return objectValue(c.m_configData); });
        value("tempoRange", [](const C& c) { return rangeValue(c.m_tempoRange); });
        value("pitchRange", [](const C& c) { return rangeValue(c.m_pitchRange); });
        value("panRange", [](const C& c) { return rangeValue(c.m_panRange); });
        value("gainRange", [](const C& c) { return rangeValue(c.m_gainRange); });
        value("gainRangeDb", [](const C& c) { return rangeValue(c.m_gainRangeDb); });
        value("panModes", [](const C& c) { return QVariant(c.m_panModes); });
        value("uiIsVisible", [](const C& c) { return QVariant(c.m_uiIsVisible); });
        value("oldDevice", [](const C& c) { return QVariant(c.m_oldDevice); });
        value("showingLoopControls", [](const C& c) { return QVariant(c.m_showingLoopControls); });
        value("currentItemIndex", [](const C& c) { return QVariant(c.m_currentItemIndex); });
        value("playbackPlaylistName", [](const C& c) { return QVariant(c.m_playbackPlaylistName); });
        value("currentItemLocalData", [](const C& c) { return objectValue(c.m_currentItemLocalData); });
        value("currentItemPid", [](const C& c) { return c.m_currentItemPid; });
        value("currentItemLocalDataChanging", [](const C& c) { return QVariant(c.m_currentItemLocalDataChanging); });
        value("mediaItemDuration", [](const C& c) { return QVariant(c.m_mediaItemDuration); });
        value("mediaItemLastSavedPosition", [](const C& c) { return QVariant(c.m_mediaItemLastSavedPosition); });
        value("mildTitleAndNotes", [](const C& c) { return textValue(c.m_mildTitleAndNotes); });
        // Registers one key for each bound parameter slot. The slot number is captured by value,
        // because the getters run long after the loop variable has gone.
        for (int which = 0; which < kBoundCount; ++which)
            b.computed(boundPropertyKey(which), [which](const C& c) { return objectValue(c.m_bound[which].params); });
        value("defaultPlaybackParams", [](const C& c) { return objectValue(c.m_defaultPlaybackParams); });
        value("morphcuePlaybackParams", [](const C& c) { return objectValue(c.m_morphcuePlaybackParams); });
        value("morphcue", [](const C& c) { return QVariant(c.m_morphcue); });
        // Changes with Morphcue only when the musician switches it (the menu item, its key, MIDI, the list's switch).
        value("morphcueAnnouncement", [](const C& c) { return QVariant(c.m_morphcue); });
        value("loopTrainerEnabled", [](const C& c) { return QVariant(c.m_loopTrainerEnabled); });
        value("mediaPanMode", [](const C& c) { return QVariant(c.m_mediaPanMode); });
        value("inputPanMode", [](const C& c) { return QVariant(c.m_inputPanMode); });
        value("tempoChange", [](const C& c) { return QVariant(c.m_tempoChange); });
        value("pitchSemiTones", [](const C& c) { return QVariant(c.m_pitchSemiTones); });
        value("mixerAudioFileInputGain", [](const C& c) { return QVariant(c.m_mixerAudioFileInputGain); });
        value("mixerAudioFileInputPan", [](const C& c) { return QVariant(c.m_mixerAudioFileInputPan); });
        value("mixerLineInputGain", [](const C& c) { return QVariant(c.m_mixerLineInputGain); });
        value("mixerLineInputPan", [](const C& c) { return QVariant(c.m_mixerLineInputPan); });
        value("mixerOutputGain", [](const C& c) { return QVariant(c.m_mixerOutputGain); });
        value("audioQualityDesired", [](const C& c) { return QVariant(c.m_audioQualityDesired); });
        value("currentItemNowPlayingInfo", [](const C& c) { return QVariant(c.m_currentItemNowPlayingInfo); });
        value("playButtonState", [](const C& c) { return QVariant(c.m_playButtonState); });
        value("playPauseLabel", [](const C& c) { return QVariant(c.m_playPauseLabel); });
        value("fadeInOutState", [](const C& c) { return QVariant(c.m_fadeInOutState); });
        value("fadeInOutLabel", [](const C& c) { return QVariant(c.m_fadeInOutLabel); });
        value("canFadeInOrOut", [](const C& c) { return QVariant(c.m_canFadeInOrOut); });
        value("delayPlayButtonState", [](const C& c) { return QVariant(c.m_delayPlayButtonState); });
        value("delayPlayLabel", [](const C& c) { return QVariant(c.m_delayPlayLabel); });
        value("isPlaying", [](const C& c) { return QVariant(c.m_isPlaying); });
        value("fadeInEnabled", [](const C& c) { return QVariant(c.m_fadeInEnabled); });
        value("fadeInTime", [](const C& c) { return QVariant(c.m_fadeInTime); });
        value("fadeOutEnabled", [](const C& c) { return QVariant(c.m_fadeOutEnabled); });
        value("fadeOutTime", [](const C& c) { return QVariant(c.m_fadeOutTime); });
        value("delayedPlaybackEnabled", [](const C& c) { return QVariant(c.m_delayedPlaybackEnabled); });
        value("delayedPlaybackTime", [](const C& c) { return QVariant(c.m_delayedPlaybackTime); });
        value("delayedPlaybackCurrentDelayTime",
              [](const C& c) { return QVariant(c.m_delayedPlaybackCurrentDelayTime); });
        value("repeatPlaybackStartPoint", [](const C& c) { return QVariant(c.m_repeatPlaybackStartPoint); });
        value("outputTempoChange", [](const C& c) { return QVariant(c.m_outputTempoChange); });
        value("outputPitchSemiTones", [](const C& c) { return QVariant(c.m_outputPitchSemiTones); });
        value("outputFileGain", [](const C& c) { return QVariant(c.m_outputFileGain); });
        value("outputFilePan", [](const C& c) { return QVariant(c.m_outputFilePan); });
        value("outputFileGainDb", [](const C& c) { return QVariant(c.m_outputFileGainDb); });
        // Goes through the method instead of a member, so the quality is worked out anew at each
        // read.
        value("audioPlayerQuality", [](const C& c) { return QVariant(c.audioPlayerQuality()); });
        value("currentItemWaveFormData", [](const C& c) { return c.m_currentItemWaveFormData; });
        value("mode", [](const C& c) { return QVariant(c.m_mode); });
        value("mediaItemCurrentPosition", [](const C& c) { return QVariant(c.m_mediaItemCurrentPosition); });
        // Naming qulonglong fixes the type kept in the variant. On platforms where a 64-bit
        // unsigned integer is unsigned long, QVariant has no exact constructor for it and a plain
        // conversion would be ambiguous.
        value("playheadAction", [](const C& c) { return QVariant::fromValue<qulonglong>(c.m_playheadAction); });
        value("playheadActionTime", [](const C& c) { return QVariant(c.m_playheadActionTime); });
        value("loopDelaySeconds", [](const C& c) { return QVariant(c.m_loopDelaySeconds); });
        value("restartPlaylistWhenReachEnd", [](const C& c) { return QVariant(c.m_restartPlaylistWhenReachEnd); });
        value("jumpForwardSeconds", [](const C& c) { return QVariant(c.m_jumpForwardSeconds); });
        value("jumpBackwardSeconds", [](const C& c) { return QVariant(c.m_jumpBackwardSeconds); });
        value("stopAtEndOfSong", [](const C& c) { return QVariant(c.m_stopAtEndOfSong); });
        value("nextTrackAfterStopAtEndOfSong",
              [](const C& c) { return QVariant(c.m_nextTrackAfterStopAtEndOfSong); });
        value("markSelectionMode", [](const C& c) { return QVariant::fromValue<qulonglong>(c.m_markSelectionMode); });
        value("displayAudioMarksDuringPlayback",
              [](const C& c) { return QVariant(c.m_displayAudioMarksDuringPlayback); });
        value("displayAudioMarkDisplayTime", [](const C& c) { return QVariant(c.m_displayAudioMarkDisplayTime); });
        value("displayAudioMarkLeadInTime", [](const C& c) { return QVariant(c.m_displayAudioMarkLeadInTime); });
        value("playbackStartTime", [](const C& c) { return QVariant(c.m_playbackStartTime); });
        value("playbackEndTime", [](const C& c) { return QVariant(c.m_playbackEndTime); });
        value("loopPositionA", [](const C& c) { return QVariant(c.m_loopPositionA); });
        value("loopPositionB", [](const C& c) { return QVariant(c.m_loopPositionB); });
        value("loopType", [](const C& c) { return QVariant(c.m_loopType); });
        value("loopEnabled", [](const C& c) { return QVariant(c.m_loopEnabled); });
        value("loopDelayType", [](const C& c) { return QVariant(c.m_loopDelayType); });
        value("audioMarkUpNext", [](const C& c) { return objectValue(c.m_audioMarkUpNext); });
        value("audioMarkForLoopA", [](const C& c) { return objectValue(c.m_audioMarkForLoopA); });
        value("audioMarkForLoopB", [](const C& c) { return objectValue(c.m_audioMarkForLoopB); });
        value("audioMarkSecondarySelect", [](const C& c) { return objectValue(c.m_audioMarkSecondarySelect); });
        value("audioMarkForCurrentTime", [](const C& c) { return objectValue(c.m_audioMarkForCurrentTime); });
        value("audioMarkCurrent", [](const C& c) { return objectValue(c.m_audioMarkCurrent); });
        value("audioMarkSelectedByUser", [](const C& c) { return objectValue(c.m_audioMarkSelectedByUser); });
        value("audioMarkForMorphcueControls", [](const C& c) { return objectValue(c.m_audioMarkForMorphcueControls); });
        value("audioMarkCurrentNonLoop", [](const C& c) { return objectValue(c.m_audioMarkCurrentNonLoop); });
        value("audioMarkCurrentLoop", [](const C& c) { return objectValue(c.m_audioMarkCurrentLoop); });
        value("audioMarkSelectedByUserSetByUser",
              [](const C& c) { return QVariant(c.m_audioMarkSelectedByUserSetByUser); });
        value("sortedAudioMarkArray", [](const C& c) { return QVariant(c.m_sortedAudioMarkArray); });
        value("sortedAudioMarkProxyArray", [](const C& c) { return QVariant(c.m_sortedAudioMarkProxyArray); });
        value("audioMarkSecondarySelectHide", [](const C& c) { return QVariant(c.m_audioMarkSecondarySelectHide); });
        // The controller refers to this mark weakly. Locking at the moment of reading gives null
        // once the mark has gone, and the key does not keep it alive. The loop mark below and the
        // items provider and playlist further down work the same way.
        value("canDeleteMark", [](const C& c) { return objectValue(c.m_canDeleteMark.lock()); });
        value("canDeleteLoopMark", [](const C& c) { return objectValue(c.m_canDeleteLoopMark.lock()); });
        value("skippingToMark", [](const C& c) { return QVariant(c.m_skippingToMark); });
        value("canSkipToNextMark", [](const C& c) { return QVariant(c.m_canSkipToNextMark); });
        value("canSkipToPrevMark", [](const C& c) { return QVariant(c.m_canSkipToPrevMark); });
        value("navigatingMarks", [](const C& c) { return QVariant(c.m_navigatingMarks); });
        value("loopPositionAMinimum", [](const C& c) { return QVariant(c.m_loopPositionAMinimum); });
        value("loopPositionBMaximum", [](const C& c) { return QVariant(c.m_loopPositionBMaximum); });
        value("canHalveLoopSize", [](const C& c) { return QVariant(c.m_canHalveLoopSize); });
        value("canDoubleLoopSize", [](const C& c) { return QVariant(c.m_canDoubleLoopSize); });
        value("canShiftLoopLeft", [](const C& c) { return QVariant(c.m_canShiftLoopLeft); });
        value("canShiftLoopRight", [](const C& c) { return QVariant(c.m_canShiftLoopRight); });
        value("canMoveLoopAToPreviousMark", [](const C& c) { return QVariant(c.m_canMoveLoopAToPreviousMark); });
        value("canMoveLoopBToNextMark", [](const C& c) { return QVariant(c.m_canMoveLoopBToNextMark); });
        value("canMoveLoopAToNextMark", [](const C& c) { return QVariant(c.m_canMoveLoopAToNextMark); });
        value("canMoveLoopBToPreviousMark", [](const C& c) { return QVariant(c.m_canMoveLoopBToPreviousMark); });
        value("canShiftLoopToPreviousMark", [](const C& c) { return QVariant(c.m_canShiftLoopToPreviousMark); });
        value("canShiftLoopToNextMark", [](const C& c) { return QVariant(c.m_canShiftLoopToNextMark); });
        value("loopAButtonEnabled", [](const C& c) { return QVariant(c.m_loopAButtonEnabled); });
        value("loopBButtonEnabled", [](const C& c) { return QVariant(c.m_loopBButtonEnabled); });
        value("loopTypeStrings", [](const C& c) { return QVariant(c.m_loopTypeStrings); });
        value("loopTypeToolTips", [](const C& c) { return QVariant(c.m_loopTypeToolTips); });
        value("autoLoopEnabledAndThereAreMarks",
              [](const C& c) { return QVariant(c.m_autoLoopEnabledAndThereAreMarks); });
        value("showingAutoLoopAlert", [](const C& c) { return QVariant(c.m_showingAutoLoopAlert); });
        value("loopStatusLabelText", [](const C& c) { return textValue(c.m_loopStatusLabelText); });
        value("loopTrainerUserTempo", [](const C& c) { return QVariant(c.m_loopTrainerUserTempo); });
        value("loopTrainerUserPitch", [](const C& c) { return QVariant(c.m_loopTrainerUserPitch); });
        value("playbackDelayTimeRemaining", [](const C& c) { return QVariant(c.m_playbackDelayTimeRemaining); });
        value("shuffle", [](const C& c) { return QVariant(c.m_shuffle); });
        value("autoSelectOnSecondaryMarkNavigation",
              [](const C& c) { return QVariant(c.m_autoSelectOnSecondaryMarkNavigation); });
        value("inputLatency", [](const C& c) { return QVariant(c.m_inputLatency); });
        value("inputLatencyChoices", [](const C& c) { return QVariant(c.m_inputLatencyChoices); });
        value("inputLatencyToolTip", [](const C& c) { return QVariant(c.m_inputLatencyToolTip); });
        value("outputClipEnabled", [](const C& c) { return QVariant(c.m_outputClipEnabled); });
        value("autoSetupLoopBetweenMarks", [](const C& c) { return QVariant(c.m_autoSetupLoopBetweenMarks); });
        value("offsetForMarkPlacementDuringPlayback",
              [](const C& c) { return QVariant(c.m_offsetForMarkPlacementDuringPlayback); });
        value("mediaItemPrevStartPosition", [](const C& c) { return QVariant(c.m_mediaItemPrevStartPosition); });
        value("silenceMode", [](const C& c) { return QVariant(c.m_silenceMode); });
        value("repeatStopStatusShowsStop", [](const C& c) { return QVariant(c.m_repeatStopStatusShowsStop); });
        value("mediaItemPositionUpdatedByPlayer",
              [](const C& c) { return QVariant(c.m_mediaItemPositionUpdatedByPlayer); });
        value("playbackItemsPersistentIDArray", [](const C& c) { return QVariant(c.m_playbackItemsPersistentIDArray); });
        value("playbackItemSummaryArray", [](const C& c) { return c.m_playbackItemSummaryArray; });
        value("playbackItemsProvider", [](const C& c) { return objectValue(c.m_playbackItemsProvider.lock()); });
        value("playbackPlaylist", [](const C& c) { return objectValue(c.m_playbackPlaylist.lock()); });
        value("playbackItemsTrackingPlaylist", [](const C& c) { return objectValue(c.m_playbackItemsTrackingPlaylist); });
        value("playbackItemsTrackingAllTunes", [](const C& c) { return QVariant(c.m_playbackItemsTrackingAllTunes); });
        value("numMediaItems", [](const C& c) { return QVariant(c.m_numMediaItems); });
        value("nextItemExists", [](const C& c) { return QVariant(c.m_nextItemExists); });
        value("previousItemExists", [](const C& c) { return QVariant(c.m_previousItemExists); });
        value("previousItemIsStartOfTrack", [](const C& c) { return QVariant(c.m_previousItemIsStartOfTrack); });
        value("didReachEndOfPlaylist", [](const C& c) { return QVariant(c.m_didReachEndOfPlaylist); });
        // Marks the keys whose changes the setters announce themselves. A setter for one of these
        // that changes its member without an announcement leaves observers with the old value.
        for (const QString& key : manuallyAnnouncedKeys())
            b.manual(key);
        return b.build();
    }();
    return info;
}

// ---- The shared controller

AudioPlaybackController::Ptr AudioPlaybackController::sharedAudioPlaybackController() {
    // The function is copied under the lock and called after the lock is released. The mutex is
    // not recursive, so a provider that asks for the shared controller or installs another
    // provider would block itself if it were called inside.
    std::function<Ptr()> make;
    {
        std::lock_guard lock(providerMutex());
        make = provider();
    }
    // Null when no provider has been installed, so callers have to test the result.
    return make ? make() : nullptr;
}

// Replaces the provider for later calls; a call already under way goes on with its own copy. An
// empty function removes the provider, after which the shared controller reads as null.
void AudioPlaybackController::setSharedControllerProvider(std::function<Ptr()> make) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(make);
}

// ---- Creation

AudioPlaybackController::AudioPlaybackController(Private) {}

// Creation takes two steps because the setup passes self() to the player, the engine and the
// observers, and a shared pointer to the object cannot be had until its constructor has finished.
// The constructor therefore does nothing, and an object without the second step has no player,
// engine or configuration.
AudioPlaybackController::Ptr AudioPlaybackController::init(Options options) {
    auto controller = std::make_shared<AudioPlaybackController>(Private{});
    controller->create(std::move(options));
    return controller;
}

platform::UserDefaults& AudioPlaybackController::defaults() const {
    // Uses the settings store given in the options, or the standard one. It reads m_options, so
    // the options must be stored before the first setting is looked up.
    return m_options.defaults ? *m_options.defaults : platform::UserDefaults::standard();
}

// Runs once per controller: the pan modes are appended and the observers added without a check for
// an earlier run. The order below matters, since several steps use members that earlier ones fill
// in.
void AudioPlaybackController::create(Options options) {
    m_options = std::move(options);
    // The configuration is read through this pointer further down without a test, so the shared
    // controller stands in when the options bring none.
    if (!m_options.mediaController)
        m_options.mediaController = CVNMediaController::sharedCVNMediaController();
    m_cvnMediaController = m_options.mediaController;

    m_uiIsVisible = true;
    m_kvoManager = CVNKVOManager::kvoManager();
    m_showingLoopControls = true;
    m_gainRange = {CVNPlaybackParams::kMinimumGain, CVNPlaybackParams::kMaximumGain};
    // In decibels, while m_gainRange above holds plain factors. By the usual 20 log10 rule, 24 dB
    // is a factor of about 15.8 and -96 dB one of about 0.000016.
    m_gainRangeDb = {-96, 24};
    m_panRange = {-1, 1};
    // Device class 3 sets the flag and class 4 clears it.
    m_oldDevice = CVNDevice::sharedDevice().deviceClass() < 4;

    // A missing player is tolerated: observePlayer, setInputLatency and
    // registerForAudioObjectNotifications test for it and return, and the later wiring is skipped.
    // New code that uses the player needs the same test.
    m_audioPlayer = CVNTimeStretchAudioPlayer::init();
    if (m_audioPlayer)
        m_audioPlayer->setDelegate(std::weak_ptr<CVNTimeStretchAudioPlayerDelegate>(self()));
    observePlayer();
    setupOutputParamKvosFromAudioPlayer();
    setupLoopImagesAndStrings();
    updateLoopAdjustProperties();

    // Has to come before the engine and the equalizers are set up, because they are handed
    // m_configData below and would otherwise receive null.
    setConfigData(m_options.mediaController->configData());

    setupPlayButtonState();
    initShuffle();
    initAutoSelectOnSecondaryMarkNavigation();

    // Comes after the player has been made: without one the manager is stored but its device
    // selection is not observed.
    doSetAudioDeviceManager(CVNAudioDeviceManager::init());

    setupSilenceMode();
    setupInputLatencyChoices();
    registerForAudioObjectNotifications();

    // No item is current yet, and -1 cannot be a position in a list. The literal is written as
    // qint64 to match the member.
    changeValue(m_currentItemIndex, qint64(-1), QStringLiteral("currentItemIndex"));

    m_engine = CVNAudioPlaybackEngine::init();
    m_engine->setDelegate(std::weak_ptr<CVNPlaybackParamsRangeProcotol>(self()));
    // Unlike the delegate above, this link is strong, so the controller and the engine keep each
    // other alive. Dropping the last outside reference is not enough to reach the destructor;
    // tearDown has to be called to break the pair.
    m_engine->setPlaybackController(self());
    m_engine->setAudioPlayer(m_audioPlayer);
    m_engine->setConfigData(m_configData);
    // Must follow the creation of the engine, since observe quietly ignores a null object and the
    // marks would then not be followed.
    observeEngine();

    m_mediaEqController = EqualizerController::create();
    m_mediaEqController->setTitle(platform::localizedString(QStringLiteral("Music")));
    m_mediaEqController->setConfigData(m_configData);
    m_inputEqController = EqualizerController::create();
    m_inputEqController->setTitle(platform::localizedString(QStringLiteral("Input")));
    m_inputEqController->setConfigData(m_configData);

    // The preset thumbnails are built ahead, so the first look at the preset menus does not wait for them; the
    // stored ones are decoded on a background queue, where the start-up does not wait for them either.
    std::weak_ptr<EqualizerController> media = m_mediaEqController, input = m_inputEqController;
    // The block holds the equalizers weakly, so one that runs after the controller has let go of
    // them skips them instead of prolonging their life.
    cvnPerformBlock(m_configData, [media, input] {
        QList<std::shared_ptr<CVNEqualizerPreset>> stored;
        for (const auto& weak : {media, input}) {
            const auto eq = weak.lock();
            if (!eq)
                continue;
            for (const auto& preset : eq->equalizerPresets()) {
                // A preset without an image gets one built here; one with an image is collected
                // for decoding. The contains test compares pointers, so ten stored presets listed
                // by both equalizers give ten entries and not twenty.
                if (preset->image().isEmpty())
                    preset->updateImage();
                else if (!stored.contains(preset)) // both equalizers list the same presets
                    stored.append(preset);
            }
        }
        CVNEqualizerPresets::uiImagesInBackground(stored);
    });

    // The player was made first and learns of the engine and the equalizers only now that they
    // exist. Each link set here is cleared again in tearDown, so a new one needs its counterpart
    // there.
    if (m_audioPlayer) {
        m_audioPlayer->setEngine(m_engine);
        m_audioPlayer->setEqualizerControllerForMediaEQ(m_mediaEqController);
        m_audioPlayer->setEqualizerControllerForInputEQ(m_inputEqController);
        m_audioPlayer->setExportEngineHooks(exportEngineHooks(m_engine, m_mediaEqController));
    }

    // The modes are appended in the order 0, 1, 2, so a position in m_panModes is also the mode
    // number.
    for (int mode = 0; mode < 3; ++mode)
        m_panModes.append(QVariantMap{{QStringLiteral("name"), CVNPlaybackParams::stringForPanMode(mode)},
                                      {QStringLiteral("description"), CVNPlaybackParams::descriptionForPanMode(mode)}});

    // The setter writes the value it was just given back to the settings, which changes nothing
    // there, and passes it to the player. That is why it runs after the player has been made.
    setOutputClipEnabled(defaults().boolForKey(kAPCOutputClipEnabledDefaultsKey));
    setupAutoSetupLoopBetweenMarks();
    setupOffsetForMarkPlacementDuringPlayback();
    assignValue(m_playbackPlaylistName, QString(QLatin1String("")), QStringLiteral("playbackPlaylistName"));
}

// Common path for following one key of one object. The effect receives the controller and the new
// value; when the options include the initial one, the current value is delivered as well, so
// callers need no separate first read.
void AudioPlaybackController::observe(const ObjectPtr& object, const QString& key, uint64_t options,
                                      std::function<void(AudioPlaybackController&, const QVariant&)> effect) {
    if (!object)
        return;
    // Going through the manager lets the observers of one object be removed together when the
    // configuration or the device manager is replaced. The effect gets the controller as an
    // argument, so the stored block needs no reference of its own to it.
    m_kvoManager->addKvoWithObject(
        object, self(), key, options, CVNKeyValueObserverBlockMethodMainAsync, {},
        [effect = std::move(effect)](const ObjectPtr& observer, const QString&, const ObjectPtr&,
                                     const KeyValueChange& change) { effect(controllerOf(observer), change.newValue); });
}

void AudioPlaybackController::observePlayer() {
    if (!m_audioPlayer)
        return;
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    // The delivered value is ignored; the button state is worked out again as a whole, by the same
    // method that create calls.
    observe(m_audioPlayer, QStringLiteral("fadeStatus"), initial,
            [](AudioPlaybackController& c, const QVariant&) { c.setupPlayButtonState(); });
    // The ranges follow the player's quality.
    observe(m_audioPlayer, QStringLiteral("audioQuality"), initial, [](AudioPlaybackController& c, const QVariant&) {
        // Both ranges are replaced before the check, so tempo and pitch are tested against the
        // limits of the new quality and not those of the old one.
        c.setPitchRange(c.m_audioPlayer->pitchSemiTonesRange());
        c.setTempoRange(c.m_audioPlayer->tempoChangeRange());
        c.checkTempoPitchRanges();
    });
    // Reads the player again instead of using the delivered value. If several changes are waiting,
    // each effect then sets the latest time and not an outdated one.
    observe(m_audioPlayer, QStringLiteral("playbackDelayTimeRemaining"), initial, [](AudioPlaybackController& c, const QVariant&) {
        c.setPlaybackDelayTimeRemaining(c.m_audioPlayer->playbackDelayTimeRemaining());
    });
    observe(m_audioPlayer, QStringLiteral("mode"), initial,
            [](AudioPlaybackController& c, const QVariant&) { c.doSetMode(c.m_audioPlayer->mode()); });
    // The action is paired with the player's time at the moment the effect runs, which can be
    // slightly later than the change itself.
    observe(m_audioPlayer, QStringLiteral("outputPlayheadAction"), initial, [](AudioPlaybackController& c, const QVariant&) {
        c.setPlayheadAction(c.m_audioPlayer->outputPlayheadAction(), c.m_audioPlayer->currentTime());
    });
}

void AudioPlaybackController::observeEngine() {
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    // The marks the audio has passed arrive as the engine's wrappers of the song's marks.
    using C = AudioPlaybackController;
    // Registers an observer that unwraps the engine's wrapper and passes on the song's own mark. A
    // null or foreign value becomes a null mark, so the setters must accept null as no mark. The
    // effects are plain function pointers, which is why the lambdas below capture nothing.
    const auto passed = [this](const char* key, void (*effect)(C&, const MarkPtr&)) {
        // Asks for new values only, without the initial one: these marks stay as they are until
        // the engine reports its first change.
        observe(m_engine, QString::fromLatin1(key), KeyValueObservingOptionNew, [effect](C& c, const QVariant& v) {
            const auto wrapper = objectFrom<CVNAudioPlaybackMark>(v);
            effect(c, wrapper ? wrapper->audioMark() : nullptr);
        });
    };
    passed("currentMark", [](C& c, const MarkPtr& m) { c.setAudioMarkCurrent(m); });
    passed("currentTimeMark", [](C& c, const MarkPtr& m) { c.setAudioMarkForCurrentTime(m); });
    // This mark has no setter of its own here, so the effect assigns the member under its key
    // directly.
    passed("morphcueMark", [](C& c, const MarkPtr& m) {
        c.assignValue(c.m_audioMarkForMorphcueControls, m, QStringLiteral("audioMarkForMorphcueControls"));
    });
    passed("currentNonLoopMark", [](C& c, const MarkPtr& m) { c.setAudioMarkCurrentNonLoop(m); });
    passed("currentLoopMark", [](C& c, const MarkPtr& m) { c.setAudioMarkCurrentLoop(m); });
    // This mark and the two loop marks below arrive as CVNAudioMark itself, so they do not pass
    // through the unwrapping helper. They are also delivered once at registration, which takes
    // over what the engine already holds.
    observe(m_engine, QStringLiteral("upNextMark"), initial, [](AudioPlaybackController& c, const QVariant& v) {
        c.doSetAudioMarkUpNext(objectFrom<CVNAudioMark>(v));
    });
    observe(m_engine, QStringLiteral("loopStartMark"), initial, [](AudioPlaybackController& c, const QVariant& v) {
        c.doSetAudioMarkForLoopA(objectFrom<CVNAudioMark>(v));
    });
    observe(m_engine, QStringLiteral("loopEndMark"), initial, [](AudioPlaybackController& c, const QVariant& v) {
        c.doSetAudioMarkForLoopB(objectFrom<CVNAudioMark>(v));
    });
    // The number of repetitions left is not used; a change of it is the signal that starts the
    // message timer.
    observe(m_engine, QStringLiteral("loopTrainerRepetitionsRemaining"), KeyValueObservingOptionNew,
            [](AudioPlaybackController& c, const QVariant&) { c.loopTrainerMessageTimerStart(); });
    // Whether there is a previous item is worked out again when this time changes, as well as the
    // next one, because both come from the same method.
    observe(m_engine, QStringLiteral("prevSongThresholdTime"), KeyValueObservingOptionNew,
            [](AudioPlaybackController& c, const QVariant&) { c.updateNextPreviousItemExists(); });
}

// ---- Configuration binding

void AudioPlaybackController::setConfigData(const std::shared_ptr<CVNConfigData>& config) {
    // Setting the same configuration again must do nothing: the observers would otherwise be
    // removed, added again and have their initial values replayed.
    if (config == m_configData)
        return;
    // Without this the old configuration would go on overwriting the controller's values after the
    // switch.
    if (m_configData)
        m_kvoManager->removeAllKvosForObject(m_configData.get());
    // Stored before the observers are added, because setupFadeKvos and the output gain effect read
    // the member and not the parameter.
    m_configData = config;
    // With a null configuration the old observers are gone, but the values copied from it stay as
    // they were.
    if (!config)
        return;
    using C = AudioPlaybackController;
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    // One registration for five flags that share a reaction. There is no initial delivery, so
    // registering does not run the parameter check by itself.
    m_kvoManager->addKvoWithObject(
        config, self(),
        QStringList{QStringLiteral("globalTempoPitch"), QStringLiteral("globalGainPan"),
                    QStringLiteral("globalPlaybackGainPan"), QStringLiteral("globalPlaybackEQ"),
                    QStringLiteral("globalLineEQ")},
        KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodMainAsync, {},
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange&) {
            controllerOf(observer).checkSetPlaybackParams();
        });
    // A null value is looked up as an empty key, so the lookup decides which quality applies when
    // the configuration has none.
    observe(config, QStringLiteral("audioQuality"), initial, [](C& c, const QVariant& v) {
        c.setAudioQualityDesired(CVNConfigData::audioPlayerQualityForKey(isNilOrNull(v) ? QString() : v.toString()));
    });
    // From here on the effects follow a pattern: values whose keys are in the manual list go
    // through a doSet method, and simple ones such as the jump seconds are assigned under their
    // key. A value added here should follow the list in the same way.
    observe(config, QStringLiteral("loopDelaySeconds"), initial, [](C& c, const QVariant& v) {
        c.doSetLoopDelaySeconds(doubleFrom(v));
    });
    observe(config, QStringLiteral("restartPlaylistWhenReachEnd"), initial, [](C& c, const QVariant& v) {
        c.doSetRestartPlaylistWhenReachEnd(boolFrom(v));
    });
    observe(config, QStringLiteral("jumpForwardSeconds"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_jumpForwardSeconds, doubleFrom(v), QStringLiteral("jumpForwardSeconds"));
    });
    observe(config, QStringLiteral("jumpBackwardSeconds"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_jumpBackwardSeconds, doubleFrom(v), QStringLiteral("jumpBackwardSeconds"));
    });
    observe(config, QStringLiteral("stopAtEndOfSong"), initial, [](C& c, const QVariant& v) {
        c.doSetStopAtEndOfSong(boolFrom(v));
    });
    observe(config, QStringLiteral("nextTrackAfterStopAtEndOfSong"), initial, [](C& c, const QVariant& v) {
        c.doSetNextTrackAfterStopAtEndOfSong(boolFrom(v));
    });
    observe(config, QStringLiteral("delayedPlaybackEnabled"), initial,
            [](C& c, const QVariant& v) { c.doSetDelayedPlaybackEnabled(boolFrom(v)); });
    observe(config, QStringLiteral("delayedPlaybackTime"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_delayedPlaybackTime, doubleFrom(v), QStringLiteral("delayedPlaybackTime"));
    });
    // A record without the value plays at unit gain, not in silence.
    observe(config, QStringLiteral("mixerOutputGain"), initial, [](C& c, const QVariant&) {
        // The gain is read from the member and not from the delivered value, and the configuration
        // may have been set to null by the time the effect runs.
        if (c.m_configData)
            c.setMixerOutputGain(c.m_configData->mixerOutputGainAsFloat());
    });
    observe(config, QStringLiteral("repeatPlaybackStartPointAsNumber"), initial,
            [](C& c, const QVariant& v) { c.doSetRepeatPlaybackStartPoint(boolFrom(v)); });
    // The mode arrives as a number that is read as a double and cut to an integer, so 2.0 becomes
    // 2. Doubles are exact up to 2 to the power of 53, so higher bits of a mode could be lost.
    observe(config, QStringLiteral("markSelectionMode"), initial, [](C& c, const QVariant& v) {
        c.doSetMarkSelectionMode(uint64_t(doubleFrom(v)));
    });
    setupFadeKvos();
    observe(config, QStringLiteral("displayAudioMarksDuringPlayback"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_displayAudioMarksDuringPlayback, boolFrom(v), QStringLiteral("displayAudioMarksDuringPlayback"));
    });
    observe(config, QStringLiteral("displayAudioMarkDisplayTime"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_displayAudioMarkDisplayTime, doubleFrom(v), QStringLiteral("displayAudioMarkDisplayTime"));
    });
    observe(config, QStringLiteral("displayAudioMarkLeadInTime"), initial, [](C& c, const QVariant& v) {
        c.assignValue(c.m_displayAudioMarkLeadInTime, doubleFrom(v), QStringLiteral("displayAudioMarkLeadInTime"));
    });
    ParamsPtr defaults;
    // The next line uses the result and the block writes to a local variable by reference, so this
    // has to be the waiting call. With the other one the variable could be read too early, or
    // written after this method had returned.
    cvnPerformBlockAndWait(config, [&] { defaults = config->defaultPlaybackParams(); });
    setDefaultPlaybackParams(defaults);
}

void AudioPlaybackController::setupFadeKvos() {
    using C = AudioPlaybackController;
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    // Takes the configuration from the member, so setConfigData must have stored it already.
    // Switch and duration are followed separately, so a changed fade time is recorded even while
    // the fade is off.
    observe(m_configData, QStringLiteral("fadeInEnabled"), initial,
            [](C& c, const QVariant& v) { c.doSetFadeInEnabled(boolFrom(v)); });
    observe(m_configData, QStringLiteral("fadeInTime"), initial,
            [](C& c, const QVariant& v) { c.doSetFadeInTime(doubleFrom(v)); });
    observe(m_configData, QStringLiteral("fadeOutEnabled"), initial,
            [](C& c, const QVariant& v) { c.doSetFadeOutEnabled(boolFrom(v)); });
    observe(m_configData, QStringLiteral("fadeOutTime"), initial,
            [](C& c, const QVariant& v) { c.doSetFadeOutTime(doubleFrom(v)); });
}

// ---- Device manager

void AudioPlaybackController::doSetAudioDeviceManager(const std::shared_ptr<CVNAudioDeviceManager>& manager) {
    // The previous manager's observers go first, or a selection made in it would still reach the
    // player after the switch.
    if (m_audioDeviceManager)
        m_kvoManager->removeAllKvosForObject(m_audioDeviceManager.get());
    assignValue(m_audioDeviceManager, manager, QStringLiteral("audioDeviceManager"));
    // Null is a valid argument, used by tearDown to drop the manager. Without a player the manager
    // is still stored and published, but there is nothing to pass its devices to.
    if (!manager || !m_audioPlayer)
        return;
    constexpr uint64_t initial = KeyValueObservingOptionInitial | KeyValueObservingOptionNew;
    // The initial delivery hands the current selection to the player straight away. The device is
    // read again from the member, which may have been cleared or replaced since the change.
    observe(manager, QStringLiteral("selectedInputDevice"), initial, [](AudioPlaybackController& c, const QVariant&) {
        if (c.m_audioDeviceManager)
            c.m_audioPlayer->setInputDevice(c.m_audioDeviceManager->selectedInputDevice());
    });
    observe(manager, QStringLiteral("selectedOutputDevice"), initial, [](AudioPlaybackController& c, const QVariant&) {
        if (c.m_audioDeviceManager)
            c.m_audioPlayer->setOutputDevice(c.m_audioDeviceManager->selectedOutputDevice());
    });
}

// ---- Notifications

void AudioPlaybackController::registerForAudioObjectNotifications() {
    // Token storage doubles as the sign of being registered: a second call returns, where it would
    // otherwise make each handler run twice per notification.
    if (!m_audioPlayer || !m_notificationTokens.empty())
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    // Turns a handler method into a callback for the centre. The callback holds the controller
    // weakly, so being registered does not keep it alive, and the locked pointer keeps it from
    // being destroyed while the handler runs.
    const auto on = [weak](void (AudioPlaybackController::*handler)(const platform::Notification&)) {
        return [weak, handler](const platform::Notification& n) {
            if (auto c = weak.lock())
                ((*c).*handler)(n);
        };
    };
    // The player posts on the main queue; any other poster is moved there.
    m_notificationTokens.push_back(center.addObserver(CVNAudioPlayerStatusChangeNotification, m_audioPlayer,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::handleAudioPlayerStatusChanged)));
    // Names the player as the sender, so the time of another player, if there is one, does not
    // move this controller's position.
    m_notificationTokens.push_back(center.addObserver(CVNAudioPlayerCurrentTimeChangeNotification, m_audioPlayer,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::handleAudioPlayerCurrentTimeChanged)));
    // The engine's mark wrappers post these from the thread that changed the mark.
    m_notificationTokens.push_back(center.addObserver(kCVNAudioMarkIndexChangeNotificationName, nullptr,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::audioMarkIndexChangedNotification)));
    // No sender is named for the mark notifications, as they come from many marks. The handlers
    // must therefore expect marks that do not belong to the current song.
    m_notificationTokens.push_back(center.addObserver(kCVNAudioMarkValueChangedNotificationName, nullptr,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::audioMarkTimeChangeNotification)));
    m_notificationTokens.push_back(center.addObserver(kCVNAudioMarkUserTouchingChangeNotificationName, nullptr,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::audioMarkTouchChanged)));
    m_notificationTokens.push_back(center.addObserver(CVNMediaItemLocalDataPersistentIDChangeNotification, nullptr,
                                                      platform::DispatchQueue::main(),
                                                      on(&AudioPlaybackController::mildPersistentIDChanged)));
}

void AudioPlaybackController::deregisterForAudioObjectNotifications() {
    // Removes exactly the observers whose tokens were kept, so other observers in the shared
    // centre are untouched.
    for (const auto& token : m_notificationTokens)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Leaves the list empty, which is what allows registerForAudioObjectNotifications to run
    // again.
    m_notificationTokens.clear();
}

void AudioPlaybackController::notifyControllerWillChangeProperties(const QVariantMap& properties) {
    // Posts the given map with this controller as the sender and assigns none of the properties;
    // the change itself is left to the caller.
    platform::NotificationCenter::defaultCenter().post(kAPCWillChangeProperties, self(), properties);
}

// ---- Ranges

void AudioPlaybackController::setTempoRange(CVNRange range) {
    // Stores and announces the range without adjusting the current tempo. The audio quality
    // observer therefore calls checkTempoPitchRanges once both new ranges are in place, and
    // another caller has to do the same.
    assignValue(m_tempoRange, range, QStringLiteral("tempoRange"));
}
void AudioPlaybackController::setPitchRange(CVNRange range) {
    assignValue(m_pitchRange, range, QStringLiteral("pitchRange"));
}
void AudioPlaybackController::setPanRange(CVNRange range) {
    // The starting pan and gain ranges are written straight to the members at creation; changes
    // made later through these setters are assigned under their keys.
    assignValue(m_panRange, range, QStringLiteral("panRange"));
}
void AudioPlaybackController::setGainRange(CVNRange range) {
    assignValue(m_gainRange, range, QStringLiteral("gainRange"));
}
void AudioPlaybackController::setGainRangeDb(CVNRange range) {
    assignValue(m_gainRangeDb, range, QStringLiteral("gainRangeDb"));
}

// ---- User settings read at creation

void AudioPlaybackController::setupInputLatencyChoices() {
    // The placeholder is part of both the lookup key and the text, and is filled in after
    // translation. The key LatencyLow%lu with 128 frames, untranslated, gives Low (128 frames). A
    // translation has to keep %lu, or the number disappears from the title.
    const auto choice = [](const char* key, const char* text, uint32_t frames) {
        QString title = platform::localizedString(QString::fromLatin1(key), {}, QString::fromLatin1(text));
        return title.replace(QStringLiteral("%lu"), QString::number(frames));
    };
    assignValue(m_inputLatencyChoices,
                QStringList{choice("LatencyLow%lu", "Low (%lu frames)", 128),
                            choice("LatencyNormal%lu", "Normal (%lu frames)", 256),
                            choice("LatencyHigh%lu", "High (%lu frames)", 512)},
                QStringLiteral("inputLatencyChoices"));
    assignValue(m_inputLatencyToolTip,
                platform::localizedString(QStringLiteral("LatencyToolTip"), {},
                                          QStringLiteral("Set lower to reduce the delay between the input (instrument) "
                                                         "and output (speakers). Lower latency requires more CPU power.")),
                QStringLiteral("inputLatencyToolTip"));
    // A setting that was not saved yet reads as 0 and is passed on like a choice; setInputLatency
    // then decides through the player's table whether 0 is one.
    setInputLatency(int(defaults().objectForKey(kAPCInputLatencyDefaultsKey).toUInt()));
}

void AudioPlaybackController::setInputLatency(int choice) {
    if (!m_audioPlayer)
        return;
    const uint32_t frames = CVNTimeStretchAudioPlayer::framesForLatency(choice);
    // Zero frames means that the choice is unknown. Returning before anything is saved keeps a bad
    // number from replacing the stored choice.
    if (frames == 0)
        return;
    // Saves what was asked for, even if the player ends up with another buffer size, so the user's
    // wish is tried again at the next start.
    defaults().setInteger(choice, kAPCInputLatencyDefaultsKey);
    // Both modes get the same buffer size, so switching between them does not change the latency
    // that was chosen.
    m_audioPlayer->setDeviceBufferFrames(frames, 2);
    m_audioPlayer->setDeviceBufferFrames(frames, 4);
    // The published value is worked back from the size the player reports for mode 2, so it shows
    // what took effect. It can differ from the argument.
    assignValue(m_inputLatency, CVNTimeStretchAudioPlayer::latencyForFrames(m_audioPlayer->deviceBufferFramesForMode(2)),
                QStringLiteral("inputLatency"));
}

void AudioPlaybackController::setOutputClipEnabled(bool on) {
    // The choice is saved and published even without a player; only the last step needs one.
    defaults().setBool(on, kAPCOutputClipEnabledDefaultsKey);
    assignValue(m_outputClipEnabled, on, QStringLiteral("outputClipEnabled"));
    if (m_audioPlayer)
        m_audioPlayer->setOutputClipEnabled(on);
}

// ---- Tear-down

AudioPlaybackController::~AudioPlaybackController() {
    // Harmless after an explicit call, since tearDown returns at once the second time.
    tearDown();
}

// Releases what create set up: first the sources of callbacks, then the links between the parts,
// and the parts themselves last. The controller cannot be used for playback afterwards, as nothing
// here or in create resets the flag.
void AudioPlaybackController::tearDown() {
    if (m_tornDown)
        return;
    // Set before the work starts, so a call that comes back here from one of the steps below
    // returns at once.
    m_tornDown = true;
    // Goes first so that stopping the player further down does not reach the notification handlers
    // of a half-dismantled controller.
    deregisterForAudioObjectNotifications();
    // Each timer member is emptied before its timer is invalidated, so code that looks at the
    // member during the call finds null and not a timer on its way out. A timer added to the
    // controller has to be added to this list.
    for (auto* timer : {&m_waveFormDataTimer, &m_delayedPlaybackTimer, &m_loopTrainerMessageTimer,
                        &m_audioMarkSecondarySelectHideTimer})
        if (const auto t = std::exchange(*timer, nullptr))
            t->invalidate();
    nowPlayingInfoTimerClear();
    // Done before the parts are cleared, so the changes made below do not start the observers'
    // effects. The manager is null if the creation step did not get as far as making it.
    if (m_kvoManager)
        m_kvoManager->removeAllKvos();
    if (m_engine) {
        m_engine->setDelegate({});
        // The engine keeps its song, player, configuration and controller strongly: let go of all of them.
        m_engine->setMild(nullptr);
        // The link that closes the loop between the controller and the engine. While it stands,
        // neither of them can be freed.
        m_engine->setPlaybackController(nullptr);
        m_engine->setAudioPlayer(nullptr);
        m_engine->setConfigData(nullptr);
    }
    if (m_audioPlayer) {
        // Cleared before the stop, so the player does not report its stopping to this controller.
        m_audioPlayer->setDelegate({});
        // Stops while the engine and the equalizers are still attached. The links are removed only
        // afterwards, so they are not pulled away from a running player.
        m_audioPlayer->stop();
        m_audioPlayer->setEngine(nullptr);
        m_audioPlayer->setEqualizerControllerForMediaEQ(nullptr);
        m_audioPlayer->setEqualizerControllerForInputEQ(nullptr);
        m_audioPlayer->setExportEngineHooks({});
        // The devices are released after the stop, and directly on the player, because their
        // observers have already been removed above.
        m_audioPlayer->setOutputDevice(nullptr);
        m_audioPlayer->setInputDevice(nullptr);
    }
    // The method uses the observer manager without testing it whenever a device manager is set,
    // hence the check here.
    if (m_kvoManager)
        doSetAudioDeviceManager(nullptr);
    m_currentItemLocalData.reset();
    // The slots themselves stay in place with empty parameters, so the bound keys can still be
    // read and give null.
    for (auto& bound : m_bound)
        bound.params.reset();
    // Others may still hold the engine or the player. The links were cut above, so an engine or
    // player that lives on no longer leads back to this controller.
    m_engine.reset();
    m_audioPlayer.reset();
    m_mediaEqController.reset();
    m_inputEqController.reset();
}
