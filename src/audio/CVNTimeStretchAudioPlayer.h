#pragma once

#include "audio/CVNAudioPlayerEngine.h"
#include "audio/CVNAudioPlayerEqualizer.h"
#include "audio/CVNAudioSegmentPipeline.h"
#include "audio/CVNHandOver.h"
#include "audio/CVNOfflinePullDriver.h"
#include "audio/CVNProcessLock.h"
#include "audio/CVNTimeStretchAudioPlayerDelegate.h"
#include "model/CVNModelTypes.h"
#include "model/CVNRange.h"
#include "platform/dsp/CircularAudioBuffer.h"
#include "platform/foundation/Object.h"

#include <QUrl>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Threading model: see THREADING.md beside this file.

class CVNReadAheadReader;
class CVNAudioDevice;
class CVNKVOManager;
namespace platform {
class AudioConverter;
class MultiChannelMixerUnit;
class OutputUnit;
class TimeStretcher;
} // namespace platform

enum CVNAudioPlayerStatus : int {
    CVNAudioPlayerStatusNone = 0,
    CVNAudioPlayerStatusLoading = 1,
    CVNAudioPlayerStatusOpenFailed = 2,
    CVNAudioPlayerStatusReady = 3,
    CVNAudioPlayerStatusPlaying = 4,
    CVNAudioPlayerStatusPaused = 5,
    CVNAudioPlayerStatusPlayingToStop = 6,
    CVNAudioPlayerStatusHolding = 7,
    CVNAudioPlayerStatusPlayingToEnd = 8,
    CVNAudioPlayerStatusAtEnd = 9,
    CVNAudioPlayerStatusStopped = 10,
};

enum CVNProcessAudioThreadState : int {
    CVNProcessAudioThreadStateNil = 0,
    CVNProcessAudioThreadStateStart = 1,
    CVNProcessAudioThreadStateStop = 2,
    CVNProcessAudioThreadStateGoSleep = 3,
    CVNProcessAudioThreadStateSleeping = 4,
    CVNProcessAudioThreadStateGoProcess = 5,
    CVNProcessAudioThreadStateProcessing = 6,
    CVNProcessAudioThreadStateGoReset = 7,
    CVNProcessAudioThreadStateGoSeek = 8,
    CVNProcessAudioThreadStateGoSeekPending = 9,
    CVNProcessAudioThreadStateSeekPending = 10,
};

// Flags of a circular-buffer block's time stamp (SMPTE flags word).
constexpr uint32_t kCVNBlockFlagDelayContinues = 1;
constexpr uint32_t kCVNBlockFlagLastBeforeStop = 2;

extern const QString CVNAudioPlayerStatusChangeNotification;
extern const QString CVNAudioPlayerCurrentTimeChangeNotification;
extern const QString kCVNTimeStretchAudioPlayerExportStatusNotification;

// The one audio player: opens a song, stretches and shifts it on its "Process Audio" thread and hands the
// result to the render callbacks through a lock-free ring. Methods named do… expect the processing mutex
// held; …AndUnlock forms release it themselves.
class CVNTimeStretchAudioPlayer : public platform::Object {
    VELLORA_OBJECT(CVNTimeStretchAudioPlayer)
    struct Private;

public:
    using Ptr = std::shared_ptr<CVNTimeStretchAudioPlayer>;

    static constexpr double kFramesPerSecond = 44100.0;
    static constexpr uint32_t kCircularBufferBytes = 131072;
    static constexpr uint32_t kWorkFrames = 20480;
    static constexpr uint32_t kKitBlockFrames = 2048;
    // The music ring is kept to this many device calls (at least kRingFillMinFrames): enough for the device's
    // period and one call of the stretcher, little enough that a change is heard soon after it is made.
    static constexpr int64_t kRingFillCalls = 4;
    static constexpr int64_t kRingFillMinFrames = 512;
    static constexpr int64_t kNoFrame = -1;

    // None when a circular buffer cannot be made.
    static Ptr init();
    static Ptr initWithURL(const QUrl& url);
    explicit CVNTimeStretchAudioPlayer(Private);
    ~CVNTimeStretchAudioPlayer() override;

    // Song.
    // 0 opened (or already open), 2 not readable, 22 the reader failed, 12 no processing thread, 96 emptied.
    int replaceCurrentItemWithURL(const QUrl& url, const QUrl& metaDataCacheFile = {});
    void closeAudioFileRef();
    QUrl playerURL() const;
    QUrl securityURL() const;
    QUrl metaDataCacheURL() const;
    double framesPerSecond() const { return kFramesPerSecond; }
    int64_t fileLengthInFrames() const { return m_fileLengthInFrames.load(); }
    double duration() const { return m_duration.load(); }
    void setFileLengthInFrames(int64_t frames);
    void setDuration(double seconds);
    void setupFileLengthInFrames();

    // Status and transport.
    int status() const { return m_status.load(); }
    bool isPlaying() const { return m_isPlaying.load(); }
    int playingMode() const { return m_playingMode.load(); }
    bool isReadyToPlay() const;
    void setStatus(int status);
    void setStatusIfCurrentStatusIs(int status, int current);
    int doSetStatus(int status);
    bool doSetStatusIfCurrentStatusIs(int status, int current);
    void play();
    void pause();
    void holding();
    void atEnd();
    void stop();
    void pauseStopToStatus(int status);
    int mode() const { return m_mode.load(); }
    double previousStartTime() const { return m_previousStartTime; }
    // The owner moves the point at which playback last started (main thread, as play() sets it).
    void setPreviousStartTime(double seconds) { m_previousStartTime = seconds; }
    int exportStatus() const { return m_exportStatus.load(); }

    // Fades.
    void fadeIn(double seconds);
    void fadeOut(double seconds);
    void setFadeStatus(int status);
    int fadeStatus() const { return m_fadeStatus.load(); }
    int64_t fadeFrames() const { return m_fadeFrames.load(); }
    int64_t fadeFramesRemaining() const { return m_fadeFramesRemaining.load(); }
    float fadeVolume() const { return m_fadeVolume.load(); }
    float fadeVolumeStart() const { return m_fadeVolumeStart.load(); }

    // Quality and ranges.
    int audioQuality() const { return m_audioQuality.load(); }
    void setAudioQuality(int quality);
    CVNRange tempoChangeRange() const;
    CVNRange pitchSemiTonesRange() const;
    void setTempoChangeRange(CVNRange range);
    void setPitchSemiTonesRange(CVNRange range);
    CVNRange tempoRangePro() const { return m_tempoRangePro; }
    CVNRange tempoRangeHQ() const { return m_tempoRangeHQ; }
    CVNRange tempoRangeBasic() const { return {}; }
    CVNRange pitchRangePro() const { return m_pitchRangePro; }
    CVNRange pitchRangeHQ() const { return m_pitchRangeHQ; }
    CVNRange pitchRangeBasic() const { return m_pitchRangePro; }
    // The HQ pitch range by machine class (wider above class 3).
    static CVNRange pitchRangeHQForDeviceClass(uint64_t deviceClass);

    // Parameters.
    float tempoChange() const { return m_tempoChange.load(); }
    float tempoFactor() const { return m_tempoFactor.load(); }
    void setTempoChange(float percent);
    void setTempoChangeAsync(float percent);
    void setTempoChange(float percent, bool forceNoLocks, bool async);
    float pitchSemiTones() const { return m_pitchSemiTones.load(); }
    void setPitchSemiTones(float semitones);
    void setPitchSemiTonesAsync(float semitones);
    void setPitchSemiTones(float semitones, bool forceNoLocks, bool async);
    float mixerAudioFileInputGain() const { return m_mixerAudioFileInputGain.load(); }
    void setMixerAudioFileInputGain(float gain);
    void setMixerAudioFileInputGainAsync(float gain);
    void setMixerAudioFileInputGain(float gain, bool forceNoLocks, bool async);
    float mixerAudioFileInputPan() const { return m_mixerAudioFileInputPan.load(); }
    void setMixerAudioFileInputPan(float pan);
    void setMixerAudioFileInputPanAsync(float pan);
    void setMixerAudioFileInputPan(float pan, bool forceNoLocks, bool async);
    float mixerOutputGain() const { return m_mixerOutputGain.load(); }
    void setMixerOutputGain(float gain);
    // The volume of the mixer's output as its render applies it; -1 while no mixer exists.
    float mixerOutputVolume() const;
    int audioFilePanMode() const { return m_audioFilePanMode.load(); }
    void setAudioFilePanMode(int mode);
    uint64_t morphcueChangedParamFlags() const { return m_morphcueChangedParamFlags.load(); }
    void setMorphcueChangedParamFlags(uint64_t flags) { m_morphcueChangedParamFlags = flags; }
    void synchronizeOutputPlaybackParams();
    void doSetTempoChange(float percent, bool setIPodTime);
    void doSetPitchSemiTones(float semitones);
    float outputTempoChange() const { return m_outputTempoChange.load(); }
    float outputTempoFactor() const { return m_outputTempoFactor.load(); }
    float outputPitchSemiTones() const { return m_outputPitchSemiTones.load(); }
    float outputFileGain() const { return m_outputFileGain.load(); }
    float outputFilePan() const { return m_outputFilePan.load(); }
    float finalOutputTempoFactor() const { return m_finalOutputTempoFactor.load(); }
    // The render callback's song gain and pan (set at once, or by an output-time segment).
    float playbackCallbackMixerFileInputGain() const { return m_callbackGain.load(); }
    float playbackCallbackMixerFileInputPan() const { return m_callbackPan.load(); }
    // The factors the stretchers are asked for (HQ and Pro ranges).
    float diracTimeFactorRequired() const { return m_kitTimeFactorHQ.load(); }
    float diracPitchFactorRequired() const { return m_kitPitchFactorHQ.load(); }
    float diracFxTimeFactorForPro() const { return m_kitTimeFactorPro.load(); }
    float diracFxPitchFactorForPro() const { return m_kitPitchFactorPro.load(); }

    // Playhead, seeking and scrubbing.
    int64_t currentFrame() const { return m_currentFrame.load(); }
    double currentTime() const { return m_currentTime.load(); }
    int64_t notifiedFrame() const { return m_notifiedFrame.load(); }
    void setCurrentFrame(int64_t frame);
    void setCurrentTime(double seconds);
    void setCurrentTimeAndStopScrubbing(double seconds);
    void doSetCurrentFrame(int64_t frame);
    void setCurrentFrame(int64_t frame, bool notify, bool fromPlayer);
    int64_t doSeekToFrameAndUnlock(int64_t frame, bool userInitiated, bool forcePosition, bool processorSeek);
    void doAddSeekSegmentToFrame(int64_t to, int64_t from, bool force);
    uint64_t userScrubAction() const { return m_userScrubAction.load(); }
    bool userIsScrubbing() const { return m_userIsScrubbing.load(); }
    void setUserScrubAction(uint64_t action, bool seek = true);
    int64_t scrubbDesiredFrame() const { return m_scrubbDesiredFrame.load(); }
    int64_t userDesiredScrubFrame() const { return m_userDesiredScrubFrame.load(); }
    uint64_t playheadAction() const { return m_playheadAction.load(); }
    uint64_t outputPlayheadAction() const { return m_outputPlayheadAction.load(); }
    void setPlayheadAction(uint64_t action);
    void setPlayheadAction(uint64_t action, int64_t frame);

    // Scheduling engine.
    std::shared_ptr<CVNAudioPlayerEngine> engine() const;
    void setEngine(std::shared_ptr<CVNAudioPlayerEngine> engine);
    void engineSeekToFrame(int64_t frame);
    void engineInsertDelay(double seconds, bool forLoop);
    void engineInsertStop();
    void engineInsertLoopOnceEnd();
    void engineInsertEndOfFile();
    // `withTempoChange`: heard with the tempo change inserted just before it, where the new tempo is heard.
    void engineInsertOutputAction(uint64_t action, bool withTempoChange = false);
    // A tempo or pitch the engine sets itself at the frame being processed (the loop trainer's step at the loop's
    // return): executed there, without a round trip through the main thread, and announced where it is heard.
    void engineInsertParameterChange(int param, float value);
    void engineAbortLoopOnceEnd();

    // Owner and equalizers.
    std::shared_ptr<CVNTimeStretchAudioPlayerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<CVNTimeStretchAudioPlayerDelegate> delegate) { m_delegate = std::move(delegate); }
    void setEqualizerControllerForMediaEQ(std::shared_ptr<CVNAudioPlayerEqualizer> eq);
    void setEqualizerControllerForInputEQ(std::shared_ptr<CVNAudioPlayerEqualizer> eq);
    void equalizerResetMediaEQ();

    // The processing thread.
    int processAudioThreadState() const { return m_threadState.load(); }
    static QString stringFromProcessAudioThreadState(int state);
    // Blocks of the ring divide the render buffer so each render call takes whole blocks.
    static uint32_t blockSizeForCallbackBufferSize(int64_t frames);
    bool processAudioThreadStart();
    void processAudioThreadStop();
    void processAudioThreadSleep();
    void processAudioThreadProcess();
    void processAudioThreadSeek();

    // The song bus as an output device pulls it (the graph and the offline driver call it).
    CVNRenderCallback musicRenderCallback();
    // Offline pulls wait until the ring holds a render's worth or the stream has ended.
    CVNRenderReadiness musicRenderReadiness();
    // Output frame just past the last block marked "last before a stop" that the song bus played; -1 before.
    int64_t renderedStopEndFrame() const { return m_renderedStopEndFrame.load(); }
    int64_t playbackCallbackBufferSize() const { return m_callbackBufferSize.load(); }
    int64_t playbackCallbackMonoFrame() const { return m_callbackMonoFrame.load(); }
    int64_t finalOutputMonoFrame() const { return m_finalOutputMonoFrame.load(); }
    // The source frame processing reads next (the playhead's place while stopped).
    int64_t playbackProcessFileFrame() const { return m_playbackProcessFileFrame.load(); }
    bool finalOutputHeard() const { return m_finalOutputHeard.load(std::memory_order_relaxed); }
    uint32_t circularBufferWasEmpty() const { return m_circularBufferWasEmpty.load(); }
    // Song-bus calls that found the music ring short while playing, since the player was made: only ever
    // counted up, so a reader sees every underrun as it happens.
    uint64_t underruns() const { return m_underruns.load(std::memory_order_relaxed); }
    // Blocks marked "last before a stop" that the song bus has played out.
    uint64_t renderedStopBlocks() const { return m_renderedStopBlocks.load(); }
    // Frames queued in the music ring.
    uint32_t queuedFrames() const;

    // Graphs (CVNTimeStretchAudioPlayerGraph.cpp). Graph changes hold graphChangesLock, never taken on a render
    // thread. 0 no graph, 1 playback, 2 export, 3 playback with line input.
    int auGraphState() const { return m_auGraphState.load(); }
    void setAuGraphState(int state) { m_auGraphState = state; }
    bool openPlaybackAudioUnit();
    void closePlaybackAudioUnit();
    bool startAuGraph();
    void stopAuGraph();
    bool isAuGraphRunning() const;
    void resetAudioUnitGraph() { resetAudioUnitGraphWithBlock({}); }
    void resetAudioUnitGraphWithBlock(const std::function<void()>& block);
    void changeAudioSessionForMode();
    void equalizerResetInputEQ();
    // Counts of graph openings (each rebuild opens once).
    uint64_t graphOpenCount() const { return m_graphOpenCount.load(); }
    bool outputClipEnabled() const { return m_outputClipEnabled.load(); }
    void setOutputClipEnabled(bool on) { m_outputClipEnabled = on; }
    float mixerLineInputGain() const { return m_mixerLineInputGain.load(); }
    void setMixerLineInputGain(float gain) { m_mixerLineInputGain = gain; }
    float mixerLineInputPan() const { return m_mixerLineInputPan.load(); }
    void setMixerLineInputPan(float pan) { m_mixerLineInputPan = pan; }
    int lineInputPanMode() const { return m_lineInputPanMode.load(); }
    void setLineInputPanMode(int mode) { m_lineInputPanMode = mode; }
    double inputConversionRatio() const { return m_inputConversionRatio; }
    bool hasInputAudioConverter() const { return m_inputConverter != nullptr; }
    // The volume handed to a mixer input (0 song, 1 line input); -1 without a mixer.
    float mixerInputVolume(uint32_t bus) const;
    // Renders the export graph's generic output unit, as the offline driver pulls it.
    CVNRenderCallback genericOutputRenderCallback();
    // The output unit's render callback, for a driver of its own (the final output routine).
    CVNRenderCallback finalOutputRenderCallback();
    // The line-input latency trim: frames available to a request of n frames.
    static uint32_t cvnInputBufferAvailableFrames(platform::CircularAudioBuffer& buffer,
                                                  const platform::AudioStreamBasicDescription& format, uint32_t n,
                                                  uint32_t deviceBufferFrames, int* checkBuffers, double ratio);

    // Modes, buffer sizes, latency and devices (all on the main thread).
    void setMode(int mode);
    int previousMode() const { return m_previousMode; }
    bool silenceMode() const { return m_silenceMode.load(); }
    void setSilenceMode(bool on);
    static uint32_t framesForLatency(int choice);
    static int latencyForFrames(uint32_t frames);
    uint32_t deviceBufferFramesForMode(int mode) const;
    void setDeviceBufferFrames(uint32_t frames, int mode);
    void setupDeviceBufferFramesForCurrentMode();
    uint32_t deviceBufferFrames() const { return m_deviceBufferFrames.load(); }
    void setDeviceBufferFrames(uint32_t frames);
    uint32_t deviceBufferFramesClamp(uint32_t frames) const;
    void deviceBufferSizeChanged(const std::shared_ptr<CVNAudioDevice>& device);
    void updateOutputDeviceLatency();
    int64_t outputDeviceLatencyFrames() const { return m_outputDeviceLatencyFrames.load(); }
    void setOutputDeviceLatencyFrames(int64_t frames);
    std::shared_ptr<CVNAudioDevice> inputDevice() const { return m_inputDevice; }
    std::shared_ptr<CVNAudioDevice> outputDevice() const { return m_outputDevice; }
    void setInputDevice(const std::shared_ptr<CVNAudioDevice>& device);
    void setOutputDevice(const std::shared_ptr<CVNAudioDevice>& device);
    void setupInputDevice();
    void setupOutputDevice();

    // The notifications thread (CVNTimeStretchAudioPlayerNotifications.cpp).
    int audioNotificationThreadState() const { return m_notificationThreadState.load(); }
    void audioNotificationThreadStart();
    void audioNotificationThreadStop();
    int64_t audioNotificationMonoFrame() const { return m_audioNotificationMonoFrameOut.load(); }
    // Passes that followed the output so far (a driver faster than real time waits for the next one).
    uint64_t audioNotificationPasses() const { return m_notificationPasses.load(std::memory_order_acquire); }
    void postDelayTime(double time, double remainingTime, bool isLoopDelay);
    double playbackDelayTime() const { return m_playbackDelayTime.load(); }
    double playbackDelayTimeRemaining() const { return m_playbackDelayTimeRemaining.load(); }
    bool playbackDelayIsLoopDelay() const { return m_playbackDelayIsLoopDelay.load(); }
    // Called on the notifications thread after every following pass (tests mark the thread from it).
    void setNotificationPassHook(void (*hook)(void* context, int64_t monoFrame), void* context);

    // Diagnostics. The processing mutex, for the test build's lock counter.
    const void* processMutexHandle() { return m_lock.native(); }
    // Problems met on the processing thread; counted there, logged from the main queue.
    uint64_t processingErrorCount() const { return m_errorCount.load(); }
    // Reads and seeks the processing thread made through the reader (each holds the reader's own lock).
    uint64_t sourceReaderCalls() const { return m_sourceReaderCalls.load(); }
    // The HQ handle's resets: a spare, reset off the processing thread, is swapped in; when none is ready yet (the
    // first moments after the thread started, two resets closer than one reset takes) the Pro handle plays at the
    // same factors until one is, rather than have the library allocate on the thread. `hqResetsOnPro` counts those.
    bool hqSpareReady() const { return m_hqSpareReady.load(); }
    // Spare HQ handles the helper has prepared or reset (two at each start of the processing thread, one per
    // exchange), counted once each is done.
    uint64_t hqSparesReadied() const { return m_hqSparesReadied.load(); }
    uint64_t hqResetsOnPro() const { return m_hqResetsOnPro.load(); }
    // The quality of the handle the processing thread feeds (-1 before its first call).
    int stretcherQualityInUse() const { return m_stretcherQualityInUse.load(); }
    // The spare's helper prepares nothing while held (set before the processing thread starts).
    void holdHqSpareForTesting(bool hold) { m_hqSpareHeldForTesting = hold; }
    void logProcessingErrors();
    // Called on the processing thread after every production pass (tests mark the thread from it).
    using PassHook = void (*)(void* context, int64_t producedFrames);
    void setProcessingPassHook(PassHook hook, void* context);
    // Called on the processing thread around every read or seek of the source (entering true, then false),
    // so a test can tell the reader's own work from the player's.
    using SourceAccessHook = void (*)(void* context, bool entering);
    void setSourceAccessHook(SourceAccessHook hook, void* context);
    // The processing thread then ends at once, as when its handles cannot be made.
    void setProcessingThreadFailsForTesting(bool fail) { m_threadFailsForTesting = fail; }
    struct SegmentInfo {
        int type;
        int param;
        double value;
        int64_t outputPosition;
        int64_t processPosition;
        int64_t filePosition;
    };
    // The segments waiting to be heard, in order.
    std::vector<SegmentInfo> outputSegmentsSnapshot();
    // Called on the processing thread, under the processing mutex, as each segment is stamped with its output
    // frame (tests follow every stamp from it).
    using StampHook = void (*)(void* context, const SegmentInfo& segment);
    void setSegmentStampHook(StampHook hook, void* context);

    // Export (CVNTimeStretchAudioPlayerExport.cpp): copy, convert or render the song into a file of its own,
    // made in a private folder for each run; status and percentage are announced on the main queue.
    uint64_t exportFileFormat() const;
    void setExportFileFormat(uint64_t format);
    uint64_t exportBitRate() const;
    void setExportBitRate(uint64_t choice);
    static uint32_t exportBitsPerSecond(uint64_t choice);
    double exportStartTime() const;
    void setExportStartTime(double seconds);
    double exportEndTime() const;
    void setExportEndTime(double seconds);
    bool exportLoop() const;
    void setExportLoop(bool loop);
    bool exportFileSkipParts() const;
    void setExportFileSkipParts(bool skip);
    bool exportBypassProcessing() const;
    void setExportBypassProcessing(bool bypass);
    QUrl exportFileURL() const;
    int exportPercentageDone() const;
    int64_t exportPreinitFrame() const;
    uint32_t exportProcesses() const;
    static bool fileNeedsConversionForExportWithSrcExtension(const QString& extension);
    static int exportPercentageDoneForStatusAndValue(int status, int value);
    // What the render does before its first block, seeing the player's status, whether a song is open and how
    // long it has waited for the player to play: go on, wait (at most kExportStartWaitMs), or fail.
    enum class ExportRenderStart { Go, Wait, Fail };
    static constexpr int64_t kExportStartWaitMs = 10000;
    static ExportRenderStart exportRenderStartStep(int playerStatus, bool songOpen, int64_t waitedMs);
    void exportInit();
    void exportStart();
    void exportCancel();
    void exportFileSent();
    void exportCleanup();
    void exportCompleted();
    void exportFailed();
    void setExportStatus(int status);
    void setExportPercentageDone(int percent);
    // What the export asks of the scheduling engine, which lives above the player: the export range as its
    // playback range, the song's own range back, an immediate rebuild. The owner of both installs them.
    struct ExportEngineHooks {
        std::function<void(double start, double end)> setPlaybackRange;
        std::function<void()> resetControls;
        std::function<void()> updateNow;
        // The music equalizer exists, is not bypassed and has a filter.
        std::function<bool()> musicEqualizerActive;
    };
    void setExportEngineHooks(ExportEngineHooks hooks);
    QVariant valueForUndefinedKey(const QString& key) const override;
    bool setValueForUndefinedKey(const QVariant& value, const QString& key) override;

private:
    struct ExportState;
    ExportState& exportState() const;
    void doExport();
    void exportCopyOriginalFile();
    void exportConvert();
    mutable std::once_flag m_exportOnce;
    mutable std::shared_ptr<ExportState> m_exportState;

private:
    struct Thread;
    friend struct Thread;

    bool setup(const QUrl& url);
    std::weak_ptr<CVNTimeStretchAudioPlayer> weakSelf();
    // Every main-queue announcement of the player goes through here, so that it keeps its place among what
    // the notifications thread publishes through its ring.
    void onMain(std::function<void()> block);
    void doSetFileLengthInFrames(int64_t frames, double seconds);
    void postCurrentFrameNotificationFromPlayer(bool fromPlayer);
    void doSetFadeStatusAndUnlock(int status);
    // The notifications thread heard a stop, the end or the end of a fade out. Only while the player still plays
    // (a pause, stop or seek the owner made after the audio was rendered stays): the status changes at once and
    // the main thread stops the graph, unless the player has played again by then.
    void doStopHeardToStatusAndUnlock(int status);
    void stopGraphForHeardStop(uint64_t playSerial);
    void doSetProcessAudioThreadState(int state);
    void doProcessAudioThreadStop();
    void doProcessAudioThreadSeekPending();
    void doProcessAudioThreadProcess();
    void doProcessAudioThreadSleep();
    void doProcessAudioThreadWaitForStateChange();
    void doProcessAudioThreadWaitForState(int state);
    bool waitUntilStateDiffers(int from, bool equal);
    void pushParamSegment(int type, int param, double value, bool outputProcessed);
    void insertSegment(void (*setup)(CVNAudioSegment&, double, uint64_t), double value, uint64_t action);
    void computeFactors(float tempo, float pitch);
    void recomputeDerived(int status);
    static platform::OSStatus renderSong(void* refCon, uint32_t* flags, const platform::AudioTimeStamp* timestamp,
                                         uint32_t bus, uint32_t frames, platform::AudioBufferList* io);
    platform::OSStatus doRenderSong(uint32_t frames, platform::AudioBufferList* io);
    void countError() { m_errorCount.fetch_add(1, std::memory_order_relaxed); }

    // Processing thread (CVNTimeStretchAudioPlayerThread.cpp).
    void processAudioThread();
    int64_t fillAudioBufferAndHandleActionsForFrames(int64_t frames, float* const* buffers);
    void seekFileToFrame(int64_t frame);
    void executeProcessingAudioSegmentsToFrame(int64_t frame);
    void doPushNode(const CVNQueueNode::Ptr& node) { m_pipeline.playbackSegmentsPushNode(node); }
    void doRecycleHeardSegments();

    // The processing mutex and its two conditions: guards status, fades, scrub state, queues and thread state.
    CVNPriorityInheritanceMutex m_lock;
    CVNCondition m_audioProcessCond;
    CVNCondition m_audioNotificationsCond;
    // Render cycles and status changes wake the notifications thread through it while it follows playback.
    CVNSemaphore m_audioNotificationsWake;
    // The last frames rendered came through the graph's final output (a device or the export), not a bare pull.
    std::atomic<bool> m_finalOutputHeard{false};
    // Set by the final output routine (the device's I/O thread) while the song bus renders inside it.
    std::atomic<bool> m_renderingFinalOutput{false};

    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::weak_ptr<CVNTimeStretchAudioPlayerDelegate> m_delegate;
    std::shared_ptr<CVNAudioPlayerEngine> m_engine;
    // Read by the render callbacks without the lock.
    CVNAudioPlayerEqualizerSlot m_mediaEQ;
    CVNAudioPlayerEqualizerSlot m_inputEQ;
    // Owned by the main thread, borrowed by the processing thread (freed only where it is owned). Decodes
    // ahead, so the processing thread neither allocates nor locks for it.
    CVNHandOver<CVNReadAheadReader> m_fileReader;
    QUrl m_playerURL;
    QUrl m_securityURL;
    QString m_securityPath;
    QUrl m_metaDataCacheURL;
    mutable std::mutex m_songMutex; // guards the URLs, the engine and equalizer pointers for readers elsewhere

    std::atomic<int64_t> m_fileLengthInFrames{-1};
    std::atomic<double> m_duration{0};
    std::atomic<int> m_status{CVNAudioPlayerStatusNone};
    std::atomic<bool> m_isPlaying{false};
    std::atomic<int> m_playingMode{0};
    std::atomic<int> m_mode{0};
    std::atomic<int> m_exportStatus{0};
    double m_previousStartTime = 0;

    std::atomic<int> m_fadeStatus{0};
    std::atomic<int64_t> m_fadeFrames{0};
    std::atomic<int64_t> m_fadeFramesRemaining{0};
    // Set by the render once it has played the current fade: a fade of no frames has none left from its start,
    // and only ends once its target reached the output.
    std::atomic<bool> m_fadeRendered{false};
    std::atomic<float> m_fadeVolumeStart{0};
    std::atomic<float> m_fadeVolume{0};

    std::atomic<int> m_audioQuality{CVNAudioPlayerQualityPro};
    CVNRange m_tempoRangePro{-70, 100};
    CVNRange m_tempoRangeHQ{-95, 300};
    CVNRange m_pitchRangePro{-12, 12};
    CVNRange m_pitchRangeHQ{-12.9, 12.9};
    std::atomic<double> m_tempoRangeMin{-70}, m_tempoRangeMax{100};
    std::atomic<double> m_pitchRangeMin{-12}, m_pitchRangeMax{12};

    std::atomic<float> m_tempoChange{0};
    std::atomic<float> m_tempoFactor{1};
    std::atomic<float> m_pitchSemiTones{0};
    std::atomic<float> m_mixerAudioFileInputGain{1};
    std::atomic<float> m_mixerAudioFileInputPan{0};
    std::atomic<float> m_mixerOutputGain{1};
    std::atomic<int> m_audioFilePanMode{0};
    std::atomic<uint64_t> m_morphcueChangedParamFlags{0};
    std::atomic<float> m_outputTempoChange{0};
    std::atomic<float> m_outputTempoFactor{1};
    std::atomic<float> m_outputPitchSemiTones{0};
    std::atomic<float> m_outputFileGain{1};
    std::atomic<float> m_outputFilePan{0};
    std::atomic<float> m_finalOutputTempoFactor{1};
    std::atomic<float> m_callbackGain{1};
    std::atomic<float> m_callbackPan{0};
    std::atomic<float> m_kitTimeFactorHQ{1}, m_kitPitchFactorHQ{1};
    std::atomic<float> m_kitTimeFactorPro{1}, m_kitPitchFactorPro{1};

    std::atomic<int64_t> m_currentFrame{-1};
    std::atomic<double> m_currentTime{0};
    std::atomic<int64_t> m_notifiedFrame{-1};
    std::atomic<uint64_t> m_userScrubAction{1};
    std::atomic<bool> m_userIsScrubbing{false};
    bool m_firstTimeChangeAfterScrubbing = false;
    std::atomic<int64_t> m_scrubbDesiredFrame{-1};
    std::atomic<int64_t> m_userDesiredScrubFrame{-1};
    std::atomic<uint64_t> m_playheadAction{0};
    std::atomic<int64_t> m_playheadActionFrame{-1};
    std::atomic<uint64_t> m_outputPlayheadAction{0};

    // Pipeline (processing mutex).
    CVNAudioSegmentPipeline m_pipeline;
    std::atomic<int> m_threadState{CVNProcessAudioThreadStateNil};
    std::atomic<int64_t> m_playbackProcessFileFrame{0}; // written under the player lock, read by the processing thread
    std::atomic<bool> m_playbackProcessSeekForced{false};
    // Counts the plays and seeks that cancel a stop or end already buffered (m_lock): the notifications thread
    // acts on a buffered stop only when no play came after it.
    uint64_t m_playSerial = 0;
    // Raised (under the processing mutex) whenever the playhead is set by hand. Output segments carry the value
    // they were queued with, and a position the notifications thread works out from one queued before it (audio
    // rendered before a pause and heard out after it, or a pass begun before the seek) never puts the older
    // position back.
    uint64_t m_positionSerial = 0;
    int64_t m_playbackProcessMonoFrame = 0;
    int64_t m_bufferingProcessMonoFrame = 0;
    int64_t m_bufferingProcessFrameOffset = 0;
    std::atomic<int64_t> m_callbackBufferSize{-1};
    std::atomic<int64_t> m_callbackBufferOffset{-1};
    std::atomic<int64_t> m_callbackMonoFrame{-1};
    std::atomic<int64_t> m_finalOutputMonoFrame{-1};
    std::atomic<uint32_t> m_circularBufferWasEmpty{0};
    // The processing thread waits for room in the music ring: the song bus wakes it when it takes audio and the
    // ring holds no more than `m_roomWakeFrames` (set before each wait).
    std::atomic<bool> m_waitingForRoom{false};
    std::atomic<uint32_t> m_roomWakeFrames{0};
    std::atomic<uint64_t> m_underruns{0};
    std::atomic<uint64_t> m_renderedStopBlocks{0};
    std::atomic<int64_t> m_renderedStopEndFrame{-1};
    // Frames of the song bus's latest call up to the end of a block marked "last before a stop", when it had one:
    // an export's worker, which makes that call, ends its file there.
    std::atomic<uint32_t> m_renderedStopCallFrames{0};
    std::atomic<int64_t> m_lastScrubFrameRendered{-1};
    int64_t m_audioNotificationSeekFrame = 0;
    int64_t m_audioNotificationMonoFrame = -1;
    int64_t m_outputSegmentFileFrame = -1;
    int64_t m_outputSegmentMonoFrame = -1;
    uint64_t m_outputSegmentPositionSerial = 0;
    bool m_outputFirstSeekReceived = false;

    // Buffers (freed by their owners' destructors).
    platform::CircularAudioBuffer m_musicBuffer;
    platform::CircularAudioBuffer m_lineInputBuffer;
    platform::AudioStreamBasicDescription m_circularAudioBufferFormat;
    platform::OwnedAudioBufferList m_audioFloatClipBuffer;
    std::unique_ptr<struct CVNAudioEffectStateStruct, void (*)(CVNAudioEffectStateStruct*)> m_fileEffectState;
    std::unique_ptr<struct CVNAudioEffectStateStruct, void (*)(CVNAudioEffectStateStruct*)> m_lineEffectState;

    std::thread m_thread;
    std::atomic<uint64_t> m_errorCount{0};
    std::atomic<uint64_t> m_sourceReaderCalls{0};
    std::atomic<bool> m_hqSpareReady{false};
    std::atomic<uint64_t> m_hqSparesReadied{0};
    std::atomic<uint64_t> m_hqResetsOnPro{0};
    std::atomic<int> m_stretcherQualityInUse{-1};
    std::atomic<bool> m_hqSpareHeldForTesting{false};
    uint64_t m_errorsLogged = 0;
    std::atomic<bool> m_threadFailsForTesting{false};
    std::atomic<PassHook> m_passHook{nullptr};
    std::atomic<SourceAccessHook> m_sourceHook{nullptr};
    std::atomic<void*> m_sourceHookContext{nullptr};
    void sourceAccess(bool entering) {
        m_sourceReaderCalls.fetch_add(entering ? 1 : 0, std::memory_order_relaxed);
        m_hooksRunning.fetch_add(1);
        if (const SourceAccessHook hook = m_sourceHook.load())
            hook(m_sourceHookContext.load(), entering);
        m_hooksRunning.fetch_sub(1);
    }
    void segmentStamped(const SegmentInfo& segment) {
        m_hooksRunning.fetch_add(1);
        if (const StampHook hook = m_stampHook.load())
            hook(m_stampHookContext.load(), segment);
        m_hooksRunning.fetch_sub(1);
    }
    void passDone(int64_t produced) {
        m_hooksRunning.fetch_add(1);
        if (const PassHook hook = m_passHook.load())
            hook(m_passHookContext.load(), produced);
        m_hooksRunning.fetch_sub(1);
    }
    // Hook calls in progress: a hook is replaced only once none runs, so its context may go right after.
    void waitForHooks() const;
    std::atomic<void*> m_passHookContext{nullptr};
    std::atomic<StampHook> m_stampHook{nullptr};
    std::atomic<void*> m_stampHookContext{nullptr};
    std::atomic<int> m_hooksRunning{0};

    // Graphs (CVNTimeStretchAudioPlayerGraph.cpp).
    static platform::OSStatus cvnFinalOutputProcessingCallback(void* refCon, uint32_t* flags,
                                                               const platform::AudioTimeStamp* ts, uint32_t bus,
                                                               uint32_t frames, platform::AudioBufferList* io);
    static platform::OSStatus cvnMixerLineInRenderCallback(void* refCon, uint32_t* flags,
                                                           const platform::AudioTimeStamp* ts, uint32_t bus,
                                                           uint32_t frames, platform::AudioBufferList* io);
    static platform::OSStatus cvnInputUnitCallback(void* refCon, uint32_t* flags, const platform::AudioTimeStamp* ts,
                                                   uint32_t bus, uint32_t frames, platform::AudioBufferList* io);
    static platform::OSStatus cvnInputConverterInputProc(platform::AudioConverter* converter, uint32_t* packets,
                                                         platform::AudioBufferList* io, void* refCon);
    static platform::OSStatus genericOutputRender(void* refCon, uint32_t* flags, const platform::AudioTimeStamp* ts,
                                                  uint32_t bus, uint32_t frames, platform::AudioBufferList* io);
    platform::OSStatus cvnSetMixerInputVolume(uint32_t bus);
    // The song bus's fade over its frames (render thread).
    void renderFade(platform::AudioBufferList* io, uint32_t frames, bool delay);
    bool doOpenPlaybackAudioUnit();
    platform::OSStatus doStartGraphs();
    void reopenStreamsForBufferSize();
    bool startsGraphOnPlay() const;
    void observeDevice(const std::shared_ptr<CVNAudioDevice>& device, bool output);

    std::recursive_mutex m_graphChangesLock; // "com.corvanetech.CVNTimeStretchAudioPlayer.graphChanges"
    // Held by the export worker around each render of the graph, and by whatever takes the graph down, so that
    // no unit is freed under a render; the worker holds nothing else while it waits for it.
    std::mutex m_exportRenderLock;
    // A render export pulls the graph, from its start (before its worker runs) until the worker ends.
    std::atomic<bool> m_exportRendering{false};
    std::atomic<int> m_auGraphState{0};
    std::atomic<uint64_t> m_graphOpenCount{0};
    std::unique_ptr<platform::MultiChannelMixerUnit> m_mixerUnit;
    std::unique_ptr<platform::OutputUnit> m_ioUnit;
    std::unique_ptr<platform::OutputUnit> m_inputUnit;
    std::unique_ptr<platform::AudioConverter> m_inputConverter;
    std::atomic<platform::MultiChannelMixerUnit*> m_mixerForRender{nullptr};
    std::atomic<platform::OutputUnit*> m_mixerLineInputCallbackUnit{nullptr};
    std::atomic<platform::AudioConverter*> m_converterForRender{nullptr};
    double m_inputConversionRatio = 1.0;
    platform::AudioStreamBasicDescription m_inputAudioBufferFormat;
    int m_inputAudioCheckBuffers = 0; // line-input bus only
    platform::OwnedAudioBufferList m_converterInputCopy;
    std::atomic<float> m_mixerUnitCurrentFileInputGain{-1};
    std::atomic<float> m_mixerUnitCurrentLineInputGain{-1};
    std::atomic<float> m_mixerLineInputGain{1};
    std::atomic<float> m_mixerLineInputPan{0};
    std::atomic<int> m_lineInputPanMode{0};
    std::atomic<bool> m_outputClipEnabled{false};
    int m_previousMode = 0;
    std::atomic<bool> m_silenceMode{false};
    std::array<uint32_t, 5> m_deviceBufferFramesPerMode{1024, 0, 256, 4096, 256};
    std::atomic<uint32_t> m_deviceBufferFrames{0};
    std::atomic<int64_t> m_outputDeviceLatencyFrames{0};
    std::shared_ptr<CVNAudioDevice> m_inputDevice;
    std::shared_ptr<CVNAudioDevice> m_outputDevice;

    // Notifications thread (CVNTimeStretchAudioPlayerNotifications.cpp).
    struct Notifications;
    friend struct Notifications;
    void audioNotificationsThread();
    std::atomic<int> m_notificationThreadState{0};
    std::thread m_notificationThread;
    std::atomic<int64_t> m_audioNotificationMonoFrameOut{-1};
    std::atomic<double> m_playbackDelayTime{0};
    std::atomic<double> m_playbackDelayTimeRemaining{0};
    std::atomic<bool> m_playbackDelayIsLoopDelay{false};
    std::atomic<PassHook> m_notificationPassHook{nullptr};
    std::atomic<uint64_t> m_notificationPasses{0};
    std::atomic<void*> m_notificationPassHookContext{nullptr};
    // What the player announces on the main queue. The notifications thread writes it into a pre-allocated ring
    // (no allocation, no lock); other threads post it as a block.
    struct Publication {
        enum Kind : uint8_t {
            CurrentFrame,
            PlayheadAction,
            FadeStatus,
            DelayTime,
            OutputValue,
            EngineAction,
            Status,
            GraphStop
        };
        Kind kind = CurrentFrame;
        bool flag = false;  // current frame: from the player; delay: a loop delay; status: "isPlaying" changed
        int param = 0;      // output value: the parameter; status: "playingMode" changed
        int64_t number = 0; // current frame: the frame; playhead action; engine: the output action; status;
                            // graph stop: the play it ends
        double a = 0;       // current frame: the time; delay: its length; output value: the value
        double b = 0;       // delay: the time remaining; output value: the tempo factor
        uint64_t order = 0; // place among the player's main-queue announcements
        std::shared_ptr<CVNAudioPlayerEngine> engine;
    };
    struct Publications;
    friend struct Publications;
    static Publications* createPublications();
    static void destroyPublications(Publications* publications);
    std::unique_ptr<Publications, void (*)(Publications*)> m_publications;
    void publish(Publication&& publication);
    void registerPublications();
    // Makes the calling thread the producer of its ring (or no longer).
    void setPublicationProducer(bool processingThread, bool producing);
    // On a producer: retries what found its ring full.
    void flushPublications();
    bool publicationsBackedUp();
    void applyPublication(const Publication& publication);
    // Applies the ring's publications made before the main-queue block numbered `before`.
    void drainPublications(uint64_t before);
    uint64_t nextPendingBlock();
};

struct CVNTimeStretchAudioPlayer::Private {
    explicit Private() = default;
};
