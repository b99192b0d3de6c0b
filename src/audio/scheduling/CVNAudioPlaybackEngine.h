#pragma once

#include "audio/CVNAudioPlayerEngine.h"
#include "audio/scheduling/CVNAudioFileLocation.h"
#include "audio/scheduling/CVNAudioPlaybackAction.h"
#include "audio/scheduling/CVNAudioPlaybackMark.h"
#include "audio/scheduling/CVNAudioPlaybackSlice.h"
#include "audio/scheduling/CVNEngineMutex.h"
#include "platform/foundation/Object.h"

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

class CVNAudioMark;
class CVNConfigData;
class CVNKVOManager;
class CVNMediaItemLocalData;
class CVNPlaybackParams;
class CVNPlaybackParamsRangeProcotol;
class CVNTimeStretchAudioPlayer;
namespace platform {
class DispatchQueue;
class Timer;
} // namespace platform

// What the engine asks of the playback controller it is attached to; the controller fills it.
class CVNAudioPlaybackEngineController {
public:
    virtual ~CVNAudioPlaybackEngineController() = default;
    // The next tempo (pitch) the controller passes to the player goes in step with the audio.
    virtual void setNextTempoChangeAsync(bool on) = 0;
    virtual void setNextPitchChangeAsync(bool on) = 0;
    // Switches the trainer off (or on) the way the user does, restoring what its end action asks for.
    virtual void setLoopTrainerEnabled(bool on) = 0;
};

// One parameter's working value. `value` is an atomic: the main queue writes the values in force while the
// processing thread copies them at a rescan under the slice lock.
struct CVNAudioParameterValueStruct {
    std::atomic<float> value{0};
    bool changed = false;
    int64_t frameOfLastChange = 0;
    int64_t frameOfFirstChangeForMark = 0;

    CVNAudioParameterValueStruct() = default;
    CVNAudioParameterValueStruct(const CVNAudioParameterValueStruct& other) { *this = other; }
    CVNAudioParameterValueStruct& operator=(const CVNAudioParameterValueStruct& other) {
        value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
        changed = other.changed;
        frameOfLastChange = other.frameOfLastChange;
        frameOfFirstChangeForMark = other.frameOfFirstChangeForMark;
        return *this;
    }
};

// The six parameters a mark can change, indexed by parameter type (tempo, pitch, file gain and pan, line
// gain and pan); copied as a whole.
struct CVNAudioParametersStruct {
    static constexpr int kCount = 6;
    std::array<CVNAudioParameterValueStruct, kCount> paramValue;
};

// The playback scheduling engine: turns the current song's marks, loop settings and Morphcue changes into
// actions filed in slices of 8192 source frames, and answers the player's processing thread from working
// copies of that schedule.
//
// Three layers of state: the public state (main queue), the schedule (`marks`, `slices`, under the update
// lock) and the working copies the processing thread reads (under the slice lock). Lock order: see
// THREADING.md beside the player. In short: the slice lock is never taken while the update lock is held;
// the output lock and the state lock are leaves; the processing thread takes only the slice lock and, for a
// moment, the output lock, and calls into the player (which takes its own mutex) only under the slice lock.
class CVNAudioPlaybackEngine : public platform::Object,
                               public CVNAudioPlayerEngine,
                               public CVNAudioPlaybackMarkProtocol {
    VELLORA_OBJECT(CVNAudioPlaybackEngine)
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioPlaybackEngine>;
    using MarkPtr = CVNAudioPlaybackMark::Ptr;
    using ActionPtr = CVNAudioPlaybackAction::Ptr;
    using SlicePtr = CVNAudioPlaybackSlice::Ptr;
    using Slices = std::vector<SlicePtr>;
    using Marks = std::vector<MarkPtr>;
    using LocationPtr = CVNAudioFileLocation::Ptr;

    static constexpr uint64_t kNotFoundIndex = uint64_t(std::numeric_limits<int64_t>::max());
    static constexpr auto kUpdateDelay = std::chrono::milliseconds(500);
    static inline const QString kWorkerQueueLabel = QStringLiteral("com.corvanetech.playbackEngine");
    static inline const QString kInfiniteLoopNotification =
        QStringLiteral("CVNAudioPlaybackEngineInfiniteLoopNotification");

    static Ptr init();
    explicit CVNAudioPlaybackEngine(Private);
    ~CVNAudioPlaybackEngine() override;

    // The serial queue of deferred rebuilds, made once and shared by every engine.
    static std::shared_ptr<platform::DispatchQueue> workerQueue();

    // ----- attachment (main queue)
    platform::ObjectPtr playbackController() const;
    void setPlaybackController(const platform::ObjectPtr& controller);
    // The player as an observable object (its "framesPerSecond", "exportLoop", "exportStartTime",
    // "exportEndTime", "exportFileSkipParts", "playingMode" and "playbackProcessFileFrame" keys); the engine
    // steers it when it is the time-stretching player.
    platform::ObjectPtr audioPlayer() const;
    void setAudioPlayer(const platform::ObjectPtr& player);
    std::shared_ptr<CVNConfigData> configData() const;
    void setConfigData(const std::shared_ptr<CVNConfigData>& configData);
    std::shared_ptr<CVNPlaybackParamsRangeProcotol> delegate() const;
    void setDelegate(const std::weak_ptr<CVNPlaybackParamsRangeProcotol>& delegate);
    std::shared_ptr<CVNMediaItemLocalData> mild() const;
    void setMild(const std::shared_ptr<CVNMediaItemLocalData>& mild);
    double framesPerSecond() const { return m_framesPerSecond.load(std::memory_order_relaxed); }
    void setFramesPerSecond(double framesPerSecond);

    // ----- parameters
    std::shared_ptr<CVNPlaybackParams> tempoPlaybackParams() const { return m_boundParams[0]; }
    std::shared_ptr<CVNPlaybackParams> pitchPlaybackParams() const { return m_boundParams[1]; }
    std::shared_ptr<CVNPlaybackParams> mediaGainPlaybackParams() const { return m_boundParams[2]; }
    std::shared_ptr<CVNPlaybackParams> mediaPanPlaybackParams() const { return m_boundParams[3]; }
    std::shared_ptr<CVNPlaybackParams> inputGainPlaybackParams() const { return m_boundParams[4]; }
    std::shared_ptr<CVNPlaybackParams> inputPanPlaybackParams() const { return m_boundParams[5]; }
    void setTempoPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(0, p); }
    void setPitchPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(1, p); }
    void setMediaGainPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(2, p); }
    void setMediaPanPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(3, p); }
    void setInputGainPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(4, p); }
    void setInputPanPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& p) { bindParams(5, p); }
    std::shared_ptr<CVNPlaybackParams> morphcuePlaybackParams() const { return m_morphcuePlaybackParams; }
    void setMorphcuePlaybackParams(const std::shared_ptr<CVNPlaybackParams>& params);
    // Writes one `value` (atomic: the processing thread reads these structures under the slice lock).
    static void setAudioParameters(CVNAudioParametersStruct& paramValue, int32_t paramType, const QVariant& value);
    CVNAudioParametersStruct currentParameters() const { return m_currentParameters; }
    CVNAudioParametersStruct morphcueParameters() const { return m_morphcueParameters; }
    CVNAudioParametersStruct audioParameters();
    bool mildMorphcue() const { return m_mildMorphcue.load(); }
    void setMildMorphcue(bool on);
    uint64_t morphcueUserParamFlags() const { return m_morphcueUserParamFlags.load(); }
    uint64_t morphcueChangeFlags() const { return m_morphcueChangeFlags.load(); }

    // ----- positions
    const LocationPtr& playbackDuration() const { return m_locations[0]; }
    const LocationPtr& playbackStart() const { return m_locations[1]; }
    const LocationPtr& playbackEnd() const { return m_locations[2]; }
    const LocationPtr& audioStart() const { return m_locations[3]; }
    const LocationPtr& audioEnd() const { return m_locations[4]; }
    const LocationPtr& loopStart() const { return m_locations[5]; }
    const LocationPtr& loopEnd() const { return m_locations[6]; }
    const LocationPtr& internalLoopStart() const { return m_locations[7]; }
    const LocationPtr& internalLoopEnd() const { return m_locations[8]; }
    const std::array<LocationPtr, 9>& locations() const { return m_locations; }
    double prevSongThresholdTime() const { return m_prevSongThresholdTime.load(); }
    double loopDelayTime() const { return m_loopDelayTime.load(); }

    // ----- loop settings (public, main queue)
    bool loopEnabled() const { return m_loopEnabled.load(); }
    void setLoopEnabled(bool on);
    bool doSetLoopEnabled(bool on);
    int32_t loopType() const { return m_loopType.load(); }
    void setLoopType(int32_t type);
    bool doSetLoopType(int32_t type);
    uint32_t loopDelayType() override { return m_loopDelayType.load(); }
    void setLoopDelayType(uint32_t type) { m_loopDelayType.store(type); }
    std::shared_ptr<CVNAudioMark> loopStartMark() const;
    std::shared_ptr<CVNAudioMark> loopEndMark() const;
    void doSetLoopStartMark(const std::shared_ptr<CVNAudioMark>& mark);
    void doSetLoopEndMark(const std::shared_ptr<CVNAudioMark>& mark);
    bool autoSetupLoopBetweenMarks() const { return m_autoSetupLoopBetweenMarks.load(); }
    std::shared_ptr<CVNAudioMark> upNextMark() const;
    void setUpNextMark(const std::shared_ptr<CVNAudioMark>& mark);
    void doSetUpNextMark(const std::shared_ptr<CVNAudioMark>& mark);
    // The song's loop marks (written to the song, whose observation then calls the do- forms).
    void setLoopStartMark(const std::shared_ptr<CVNAudioMark>& mark);
    void setLoopEndMark(const std::shared_ptr<CVNAudioMark>& mark);
    // Makes the up-next plan from the working copies (slice lock held); true when there is one.
    bool setupUpNextLocations();
    // Where the up-next jump happens (slice lock held); the main queue follows the place's time.
    void setUpNextLocation(const LocationPtr& location);
    LocationPtr upNextLocation();
    LocationPtr upNextJumpToLocation();

    // ----- schedule (update lock held unless said otherwise)
    // Copies for inspection, taken under the update lock.
    Marks marksSnapshot();
    Slices slicesSnapshot();
    // The processing thread's copies, made back into slices of actions at their plain values (for inspection).
    Slices workingSlicesSnapshot();
    bool updateIsReset() const { return m_updateIsReset.load(); }
    bool hasPendingUpdate() const;
    ActionPtr playbackStartAction() const { return m_playbackStartAction; }
    ActionPtr playbackEndAction() const { return m_playbackEndAction; }
    void addMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark);
    void removeMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark);
    MarkPtr findMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark, const Marks& list,
                                 uint64_t* index = nullptr) const;
    void sortMarks();
    void addActionsForMark(const MarkPtr& mark);
    void removeActionsForMark(const MarkPtr& mark);
    // Files the mark's actions again unless what it would file is what is filed (as the working copies hold it).
    void refileActionsForMark(const MarkPtr& mark);
    void dropEmptySlices();
    void addAction(const ActionPtr& action);
    void addAction(const ActionPtr& action, const SlicePtr& slice);
    void removeAction(const ActionPtr& action);
    SlicePtr createSliceForAudioSliceNumber(int64_t sliceNumber);
    static SlicePtr findSliceForAudioSliceNumber(int64_t sliceNumber, const Slices& slices);
    // What the processing thread reads of one action: its places and counts as plain values, and the action for
    // its mark and block (kept by the schedule that lists it; nothing the processing thread reads through it is
    // changed after filing: the main side moves its places, which the plain values carry).
    struct WorkingAction {
        int64_t frame = 0;
        double time = 0;
        int64_t actionFrame = CVNAudioFileLocation::kUnsetFrame; // the jump's target, the ramp's start
        int64_t endFrame = -1;
        uint64_t changes = 0;
        double actionTime = 0;
        int32_t type = CVNAudioPlaybackActionTypeUndefined;
        bool isolated = false;
        CVNAudioPlaybackAction* action = nullptr;
        const CVNAudioPlaybackMark* mark = nullptr; // the action's engine mark, and the song's mark it stands for
        const void* markKey = nullptr;
        // The action's place is one of its mark's own (its place or its loop end): it moves with the mark.
        bool onMarkPlace = false;
    };
    // A slice of the processing thread's: its actions are `count` from `first` on, in order.
    struct WorkingSlice {
        int64_t number = 0;
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // Keeps the actions of a schedule alive: those it read afresh, and through the schedule it was made from those
    // it carried over, so that a schedule carried over takes no reference per action. Every few schedules one
    // keeps all its actions itself: the chain stays short, and actions no schedule lists go.
    struct ActionKeep {
        static constexpr uint32_t kLongest = 16;
        std::vector<ActionPtr> actions;
        std::shared_ptr<const ActionKeep> previous;
        uint32_t depth = 0;
    };
    // The processing thread's schedule: flat arrays of plain values, made on the main side and handed over whole.
    struct WorkingSchedule {
        std::vector<WorkingSlice> slices;
        std::vector<WorkingAction> actions;
        std::shared_ptr<const ActionKeep> keep;
        int64_t firstActionFrame(size_t slice) const { return actions[slices[slice].first].frame; }
    };
    // The schedule for the processing thread: the last one made, carried over where nothing changed, with the
    // values of actions moved within their slices patched in, and the slices filed in or removed from since read
    // afresh (every slice when nothing was made yet).
    std::shared_ptr<const WorkingSchedule> makeWorkingSchedule();
    // Slices the last schedule read from their actions (the rest were carried over); for tests.
    uint64_t slicesReadAfresh() const { return m_slicesReadAfresh.load(); }
    void print() const;
    void setupPlaybackStartAction();
    void setupPlaybackEndAction();

    // ----- rebuilds
    void updateActionsForMark(const MarkPtr& mark) override;
    void startUpdateTimerForReset(bool reset);
    void clearUpdateTimer();
    void updateNow();
    void updateIfNotPlaying();
    void updateAudioStartEnd();
    void updateExportFileSkipParts();
    void resetControls();
    // Full rebuilds and resets done since creation (for tests and diagnostics).
    uint64_t fullRebuildCount() const { return m_fullRebuildCount.load(); }
    uint64_t resetCount() const { return m_resetCount.load(); }

    // ----- input side (processing thread, under the slice lock)
    int64_t inputActionFrame() override;
    int64_t inputExecuteActionsAtFrame(int64_t frame, int playingMode, bool userInitiated) override;
    int64_t inputSeekedToFrame(int64_t frame) override;
    void inputReadToFrame(int64_t frame) override;
    MarkPtr markAfterMark(const MarkPtr& mark) const;
    const WorkingSlice* workingSliceAtOrAfterSliceNumber(int64_t sliceNumber, uint64_t* index) const;
    int64_t inputSkippedBackwardsToFrame();
    int64_t inputMovedToFrame();
    bool loopTrainerMoveToLoopStart(bool trainerOn) const;

    // ----- loop trainer (settings written by the playback controller before it enables the trainer)
    bool loopTrainerEnabled() const { return m_loopTrainerEnabled.load(); }
    void setLoopTrainerEnabled(bool on);
    void doSetLoopTrainerEnabled(bool on, bool doReset);
    // Fills `out` with the values in force and the stage's tempo and pitch; true when either changed.
    // `async`: the values go to the player as changes in step with the audio (the controller is told so when it
    // takes them); a step the processing thread plays itself is marked when it is heard instead.
    bool loopTrainerSetParameters(CVNAudioParametersStruct& out, bool async = true);
    int32_t loopTrainerEndAction() const { return m_trainer.endAction.load(); }
    void setLoopTrainerEndAction(int32_t action) { m_trainer.endAction = action; }
    bool loopTrainerTempoEnabled() const { return m_trainer.tempoEnabled.load(); }
    void setLoopTrainerTempoEnabled(bool on) { m_trainer.tempoEnabled = on; }
    float loopTrainerStartTempo() const { return m_trainer.startTempo.load(); }
    void setLoopTrainerStartTempo(float v) { m_trainer.startTempo = v; }
    float loopTrainerEndTempo() const { return m_trainer.endTempo.load(); }
    void setLoopTrainerEndTempo(float v) { m_trainer.endTempo = v; }
    float loopTrainerTempoIncrementAmount() const { return m_trainer.tempoIncrement.load(); }
    void setLoopTrainerTempoIncrementAmount(float v) { m_trainer.tempoIncrement = v; }
    bool loopTrainerPitchEnabled() const { return m_trainer.pitchEnabled.load(); }
    void setLoopTrainerPitchEnabled(bool on) { m_trainer.pitchEnabled = on; }
    float loopTrainerStartPitch() const { return m_trainer.startPitch.load(); }
    void setLoopTrainerStartPitch(float v) { m_trainer.startPitch = v; }
    float loopTrainerEndPitch() const { return m_trainer.endPitch.load(); }
    void setLoopTrainerEndPitch(float v) { m_trainer.endPitch = v; }
    float loopTrainerPitchIncrementAmount() const { return m_trainer.pitchIncrement.load(); }
    void setLoopTrainerPitchIncrementAmount(float v) { m_trainer.pitchIncrement = v; }
    int64_t loopTrainerNumLoops() const { return m_trainer.numLoops.load(); }
    void setLoopTrainerNumLoops(int64_t n) { m_trainer.numLoops = n; }
    int64_t loopTrainerStepRepeats() const { return m_trainer.stepRepeats.load(); }
    void setLoopTrainerStepRepeats(int64_t n) { m_trainer.stepRepeats = n; }
    // Loops in all, as the song's settings give them (shown to the user; the counting uses steps and repeats).
    int64_t loopTrainerRepetitions() const { return m_trainer.repetitions.load(); }
    void setLoopTrainerRepetitions(int64_t n) { m_trainer.repetitions = n; }
    // The public counters, as the output side reports the passes heard.
    int64_t loopTrainerNumLoopsRemaining() const { return m_trainer.loopsRemaining.load(); }
    void setLoopTrainerNumLoopsRemaining(int64_t n);
    int64_t loopTrainerStepRepetitionsRemaining() const { return m_trainer.stepRepsRemaining.load(); }
    void setLoopTrainerStepRepetitionsRemaining(int64_t n);
    int64_t loopTrainerRepetitionsRemaining() const { return m_trainer.repetitionsRemaining.load(); }
    void setLoopTrainerRepetitionsRemaining(int64_t n) { m_trainer.repetitionsRemaining = n; }
    bool loopTrainerEndReached() const { return m_trainer.endReached.load(); }
    void setLoopTrainerEndReached(bool on);

    // ----- handing values back (main queue)
    // Clamps each changed value to its range and sets it on the parameter set in force, inside the song's
    // operation; nothing without a song.
    void playbackEngineSetAudioParameterValues(const CVNAudioParametersStruct& values);
    void doSetAudioParameterValues(const CVNAudioParametersStruct& values, uint32_t paramType,
                                   const std::shared_ptr<CVNPlaybackParams>& params);
    // Hand-backs posted by the processing thread so far (one per burst of changes; for tests).
    uint64_t handBackCount() const { return m_handBackCount.load(); }
    // Output entries refused because the store was full (the main thread had not run for that long).
    uint64_t outputEntriesRefused() const { return m_outputRefused.load(); }

    // ----- output side
    void outputAddAction(const ActionPtr& action);
    // Files a report of a mark (mark, Morphcue or non-loop type) without making an action.
    void outputAddReport(int32_t type, const MarkPtr& mark);
    void outputExecuteAction(uint64_t number) override;
    // The number the next output action gets.
    uint64_t nextOutputActionNumber() {
        std::lock_guard lock(m_outputLock);
        return m_outputActionNumber;
    }
    // Files a callback for the main queue, run with `frame` when the audio at the input position is heard.
    void excuteBlock(std::function<void(int64_t)> callback, int64_t frame);
    MarkPtr currentTimeMark() const;
    MarkPtr morphcueMark() const;
    MarkPtr currentNonLoopMark() const;
    MarkPtr currentMark() const;
    MarkPtr currentLoopMark() const;
    void setCurrentTimeMark(const MarkPtr& mark);
    void setMorphcueMark(const MarkPtr& mark);
    void setCurrentNonLoopMark(const MarkPtr& mark);
    void setCurrentMark(const MarkPtr& mark);
    void setCurrentLoopMark(const MarkPtr& mark);
    void updateCurrentMark();
    // The loop mark matching the loop points (update lock held), one of slice n's, and the published one.
    MarkPtr getCurrentLoopMark();
    MarkPtr currentLoopMarkForSliceNumber(int64_t sliceNumber);
    void updateCurrentLoopMark();
    // The slice lock, for the test build's lock counter.
    const void* sliceMutexHandle() { return m_sliceLock.native(); }
    const void* outputMutexHandle() { return m_outputLock.native_handle(); }

private:
    // A filed output action: a report of a mark by type alone, a loop change, the trainer's counters, the
    // up-next mark cleared, or an action of its own. Filed from the processing thread without allocating.
    struct OutputEntry {
        uint64_t number = 0;
        int32_t type = CVNAudioPlaybackActionTypeUndefined;
        MarkPtr mark;
        ActionPtr action;
        int64_t loops = 0; // trainer counters
        int64_t reps = 0;
        // The trainer's values of the pass that begins (bit i: parameter i), handed to the song when heard; an
        // entry of values only carries no counters, and is heard with the tempo change filed just before it.
        uint32_t valueMask = 0;
        std::array<float, CVNAudioParametersStruct::kCount> values{};
        bool counters = true;
        bool withTempoChange = false;
        // Loop change: bits 1 enabled, 2 type, 4 start, 8 end.
        uint64_t loopChanges = 0;
        bool loopEnabled = false;
        int32_t loopType = 0;
        double loopStartTime = 0;
        double loopEndTime = 0;
        std::shared_ptr<CVNAudioMark> loopStartMark;
        std::shared_ptr<CVNAudioMark> loopEndMark;
    };
    void notifyLoopChange(const OutputEntry& change);
    void fileLoopChange(uint64_t changes, bool enabled, int32_t type, double startTime,
                        const std::shared_ptr<CVNAudioMark>& startMark, double endTime,
                        const std::shared_ptr<CVNAudioMark>& endMark);
    void upNextStep();
    void observeUpNextLocation();
    std::shared_ptr<CVNAudioPlaybackEngineController> controller() const;
    void setup();
    // Keeps the new object under the state lock; false when it is the one held.
    template <class T> bool replaceAttached(std::shared_ptr<T>& field, const std::shared_ptr<T>& value);
    Ptr self() { return std::static_pointer_cast<CVNAudioPlaybackEngine>(shared_from_this()); }
    std::weak_ptr<CVNAudioPlaybackEngine> weakSelf() { return self(); }
    static void onMain(std::function<void()> block);
    // Calls the step at once on the main queue, else posts it there for as long as the engine lives.
    void onMainCall(void (CVNAudioPlaybackEngine::*step)());
    void bindParams(int type, const std::shared_ptr<CVNPlaybackParams>& params);
    void observeSong(const std::shared_ptr<CVNMediaItemLocalData>& song);
    void songMarksChanged(const platform::KeyValueChange& change);
    void setMorphcueUserParamFlags(uint64_t flags);
    void updateTimerExpired();
    // The deferred rebuild's timer (main queue): started unless one is pending; stopped.
    void armUpdateTimer();
    void disarmUpdateTimer();
    void doUpdateEverythingAndUnlock();
    void updateAudioParametersForActionListChange() { updateAudioParametersForActionListChangeMarkAdded(false); }
    void updateAudioParametersForActionListChangeMarkAdded(bool markAdded);
    // Entered with the slice lock held; release it.
    void resetNextActionFrame();
    void resetCursorAndUnlock();
    bool resetInternalVariables();
    // The loop copies of resetInternalVariables alone (no lock but the slice lock, no allocation); true when the
    // up-next copies are stale too.
    bool resetInternalLoopVariables(bool& changed);
    void resetAndUpdateIfNotPlaying();
    void setPrevSongThresholdTime(double seconds);
    void removeFromIndependentActions(const ActionPtr& action);
    // The playback start jump or the end of the song: on while its place is set and the song has a length.
    void setupRangeAction(ActionPtr& held, const LocationPtr& place, const std::function<ActionPtr()>& make);
    void rescanParameters();
    std::shared_ptr<CVNTimeStretchAudioPlayer> steeredPlayer() const { return m_inputPlayer.lock(); }
    // Input side, slice lock held.
    void rampStep(const WorkingAction& action, int64_t frame, bool& evaluate);
    // True when the trainer computed values of its own (in m_trainerValues).
    bool loopEndStep(CVNTimeStretchAudioPlayer* player, bool trainerOn);
    void setTrainerCounters(int64_t loops, int64_t reps);
    void endlessLoopStep(CVNTimeStretchAudioPlayer* player);
    void reportMark(int which, const MarkPtr& mark, bool waitForAudio, int playingMode, uint64_t evaluation);
    void fileOutputEntry(OutputEntry entry);
    void executeReport(int32_t type, const MarkPtr& mark);
    // Leaves the changed values for the main queue; at most one hand-back is in flight, later values join it.
    void postHandBack(const CVNAudioParametersStruct& values);
    void takeHandBack();

    // Collaborators (main queue; copied out under the state lock elsewhere).
    mutable std::mutex m_stateLock; // leaf: the references below that other threads read
    platform::ObjectPtr m_playbackController;
    platform::ObjectPtr m_audioPlayer;
    std::shared_ptr<CVNConfigData> m_configData;
    std::weak_ptr<CVNPlaybackParamsRangeProcotol> m_delegate;
    std::shared_ptr<CVNMediaItemLocalData> m_mild;
    std::shared_ptr<CVNAudioMark> m_loopStartMark;
    std::shared_ptr<CVNAudioMark> m_loopEndMark;
    std::shared_ptr<CVNAudioMark> m_upNextMark;
    std::atomic<const CVNAudioMark*> m_upNextMarkId{nullptr}; // identity of m_upNextMark, read without the lock
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::shared_ptr<platform::DispatchQueue> m_workerQueue;

    // Parameters.
    CVNAudioParametersStruct m_currentParameters;
    CVNAudioParametersStruct m_audioParameters;
    CVNAudioParametersStruct m_morphcueParameters;
    std::array<std::shared_ptr<CVNPlaybackParams>, 6> m_boundParams;
    std::shared_ptr<CVNPlaybackParams> m_morphcuePlaybackParams;
    std::atomic<bool> m_mildMorphcue{false};
    std::atomic<uint64_t> m_morphcueUserParamFlags{0};
    std::atomic<uint64_t> m_morphcueChangeFlags{0};

    // Schedule (update lock).
    std::mutex m_updateLock;
    Marks m_marks;
    Slices m_slices;
    // The slices each mark's actions are filed in (keyed by the song's mark, as the slices key them), so that a
    // rebuild goes to them straight instead of scanning or searching the slices.
    struct FiledSlice {
        int64_t number = 0;
        SlicePtr slice;
    };
    std::unordered_map<const void*, std::vector<FiledSlice>> m_markSlices;
    // One action of a mark as plain values: what to make and where to file it, and what tells it from one filed.
    struct PlannedAction {
        int64_t slice = 0;
        int32_t type = 0;
        int64_t frame = 0;
        double time = 0;
        int64_t endFrame = -1;
        uint64_t changes = 0;
        int64_t actionFrame = 0;
        double actionTime = 0;
        // Of a filed action: its place in the last schedule made (kNoMove: not there) and the filed slice it is in.
        uint32_t made = kNoMove;
        uint32_t filed = 0;
        auto key() const { return std::tie(slice, type, frame, time, endFrame, changes, actionFrame, actionTime); }
    };
    void planActionsForMark(const MarkPtr& mark, std::vector<PlannedAction>& out) const;
    void planParameterChangesActionsForMark(const MarkPtr& mark, std::vector<PlannedAction>& out) const;
    void fileActionsForMark(const MarkPtr& mark, const std::vector<PlannedAction>& planned);
    bool filedActionsAre(const MarkPtr& mark, std::vector<PlannedAction>& planned);
    // Moves the mark's filed actions to the planned places when it files the same actions in the same slices;
    // false (maybe with some moved) when it does not, and the mark is then filed afresh.
    bool moveFiledActions(const MarkPtr& mark, const std::vector<PlannedAction>& planned);
    // The same from the comparison's finds, when it found every filed action in the last schedule made: actions on
    // their mark's places are not looked at, and a slice of this mark alone whose actions share one place before
    // and after is not sorted again.
    bool moveFoundActions(const MarkPtr& mark, const std::vector<FiledSlice>& filed);
    // An action on places of its own takes the planned ones; false when it then differs from the plan anyway.
    static bool movePlacesOfAction(CVNAudioPlaybackAction& action, const PlannedAction& planned);
    // Scratch of the rebuilds, kept so that a rebuild of every mark allocates once.
    std::vector<PlannedAction> m_plannedActions;
    std::vector<PlannedAction> m_filedActions;
    std::vector<PlannedAction> m_plannedSorted;
    // Each moved action's plan, the action and its slice's place in the last schedule made.
    std::vector<std::tuple<const PlannedAction*, CVNAudioPlaybackAction*, uint32_t>> m_movedActions;
    // The place in the last schedule made of each slice the mark last compared files in (kNoMove: not there).
    std::vector<uint32_t> m_filedWorkingSlices;
    // The comparison found every filed action of the mark (m_filedActions) in the last schedule made.
    bool m_filedAllFound = false;
    // The processing thread's schedule as last made (update lock): what a rebuild compares a mark's plan with, and
    // what the next one carries over.
    std::shared_ptr<const WorkingSchedule> m_madeSchedule;
    // Since it was made: slices filed in or removed from or whose order changed (read afresh), and the new values of
    // actions moved within their slices, by the actions' places in the last schedule (`m_movedOf`; kNoMove: none).
    static constexpr uint32_t kNoMove = std::numeric_limits<uint32_t>::max();
    std::vector<int64_t> m_touchedSlices;
    std::vector<WorkingAction> m_movedActionValues;
    std::vector<uint32_t> m_movedOf;
    // The action at `madeAction` of slice `madeSlice` in the last schedule (kNoMove: found by `values.action`) takes
    // `values`.
    void noteMovedAction(uint32_t madeSlice, uint32_t madeAction, const WorkingAction& values);
    // The slice's actions moved: sorted again, and read afresh when that changed their order.
    void noteSliceMoved(CVNAudioPlaybackSlice& slice);
    uint32_t madeSliceIndex(int64_t number) const;
    bool m_scheduleStale = true; // read every slice afresh
    std::atomic<uint64_t> m_slicesReadAfresh{0};
    // A keep of the schedule's own actions alone, taken from the chain that keeps them.
    static std::shared_ptr<ActionKeep> keepOfListed(const WorkingSchedule& schedule, const ActionKeep& chain);
    // Appends the slice's actions to the schedule and to the actions kept for it.
    void appendSliceRun(WorkingSchedule& schedule, const CVNAudioPlaybackSlice& slice,
                        std::vector<ActionPtr>& keep) const;
    // The marks to rebuild, each once (its `rebuildQueued` says it waits here), in the order they were asked for.
    Marks m_updateMarks;
    void queueRebuildOfMark(const MarkPtr& mark);
    std::vector<ActionPtr> m_independentActions;
    ActionPtr m_playbackStartAction;
    ActionPtr m_playbackEndAction;
    std::shared_ptr<platform::Timer> m_updateTimer; // main queue only
    std::atomic<bool> m_updateIsReset{true};
    std::atomic<uint64_t> m_fullRebuildCount{0};
    // Counts the evaluations outside playback that report marks; a report posted to the main queue by one that a
    // later evaluation has superseded is not applied (it would put back the marks of an earlier place).
    std::atomic<uint64_t> m_markEvaluation{0};
    std::atomic<uint64_t> m_resetCount{0};

    // Positions.
    std::atomic<double> m_framesPerSecond{CVNAudioFileLocation::kDefaultFramesPerSecond};
    std::array<LocationPtr, 9> m_locations;
    std::atomic<double> m_prevSongThresholdTime{0};
    std::atomic<double> m_loopDelayTime{0};

    // Loop settings, public and working.
    std::atomic<bool> m_loopEnabled{false};
    std::atomic<int32_t> m_loopType{0};
    std::atomic<uint32_t> m_loopDelayType{0};
    std::atomic<bool> m_autoSetupLoopBetweenMarks{false};
    bool m_internalLoopEnabled = false;
    int32_t m_internalLoopType = 0;
    bool m_internalAutoLoop = false;
    std::shared_ptr<CVNAudioMark> m_internalUpNextMark;
    const CVNAudioMark* m_internalUpNextMarkId = nullptr;
    // The up-next plan (slice lock): where the jump happens and goes, and the loop that holds after it.
    LocationPtr m_upNextLocation;
    LocationPtr m_upNextJumpToLocation;
    LocationPtr m_upNextLoopStartLocation;
    LocationPtr m_upNextLoopEndLocation;
    std::weak_ptr<CVNAudioMark> m_upNextLoopStartMark;
    std::weak_ptr<CVNAudioMark> m_upNextLoopEndMark;
    bool m_upNextLoopEnabled = false;
    int32_t m_upNextLoopType = 0;
    uint64_t m_upNextLoopChanges = 0;
    LocationPtr m_observedUpNextLocation; // main queue

    // Working state (slice lock).
    CVNRecursiveMutex m_sliceLock;
    std::shared_ptr<const WorkingSchedule> m_working;
    std::shared_ptr<const Marks> m_workingMarks;
    std::weak_ptr<CVNTimeStretchAudioPlayer> m_inputPlayer;
    bool m_hasEndAction = false;
    int64_t m_inputActionFrame = -1;
    uint64_t m_inputActionSliceIndex = kNotFoundIndex;
    const WorkingSlice* m_inputActionSlice = nullptr;
    int64_t m_inputMovedToFrame = -1;
    int64_t m_inputSkippedBackwardsToFrame = -1;

    struct Trainer {
        std::atomic<int32_t> endAction{0};
        std::atomic<bool> tempoEnabled{false};
        std::atomic<float> startTempo{0}, endTempo{0}, tempoIncrement{0};
        std::atomic<bool> pitchEnabled{false};
        std::atomic<float> startPitch{0}, endPitch{0}, pitchIncrement{0};
        std::atomic<int64_t> numLoops{0}, stepRepeats{0}, repetitions{0};
        std::atomic<int64_t> loopsRemaining{0}, stepRepsRemaining{0}, repetitionsRemaining{0};
        std::atomic<bool> endReached{false};
    } m_trainer;
    std::atomic<bool> m_loopTrainerEnabled{false};
    // Working copies (slice lock).
    bool m_internalLoopTrainerEnabled = false;
    // Set when the trainer starts, cleared once reading is at or before the loop end: a jump back to the loop start
    // taken while reading was still past the end (looping switched on there) starts the first pass, it ends none.
    bool m_internalLoopTrainerAwaitingEntry = false;
    int64_t m_internalLoopTrainerNumLoopsRemaining = 0;
    int64_t m_internalLoopTrainerStepRepetitionsRemaining = 0;
    CVNAudioParametersStruct m_trainerValues;
    // Set with the trainer's values: the controller passes the next tempo or pitch in step with the audio.
    std::atomic<bool> m_nextTempoChangeAsync{false};
    std::atomic<bool> m_nextPitchChangeAsync{false};

    // Values waiting for the main queue: bit i of the mask says entry i is set.
    std::array<std::atomic<float>, CVNAudioParametersStruct::kCount> m_handBackValue{};
    std::atomic<uint32_t> m_handBackMask{0};
    std::atomic<bool> m_handBackPosted{false};
    // An unasked seek on the processing thread found the up-next copies stale: the main thread refreshes them.
    std::atomic<bool> m_upNextRefreshPending{false};
    std::atomic<uint64_t> m_handBackCount{0};

    // Marks the audio has passed (state lock).
    MarkPtr m_currentTimeMark;
    MarkPtr m_morphcueMark;
    MarkPtr m_currentNonLoopMark;
    MarkPtr m_currentMark;
    MarkPtr m_currentLoopMark;

    // Output side (output lock, a leaf).
    std::mutex m_outputLock;
    // Room kept so that filing a report does not allocate on the processing thread. When less than half of it is
    // left the main thread is woken to grow the store; a full store refuses the entry rather than grow there.
    static constexpr size_t kOutputRoom = 256;
    std::vector<OutputEntry> m_outputActions;
    std::atomic<bool> m_outputGrowPending{false};
    std::atomic<uint64_t> m_outputRefused{0};
    uint64_t m_outputActionNumber = 0;
};
