// The player's graphs, their render routines, and the modes, buffer sizes, latency and devices that decide
// which graph runs. Threading: THREADING.md.

#include "audio/CVNAudioDevice.h"
#include "audio/CVNAudioEffectState.h"
#include "audio/CVNAudioUtilities.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioUnits.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNKVOManager.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// The mixer, the IO unit and the input unit all get this limit. It equals the largest size
// framesForLatency hands out, so the longest latency choice still fits in one slice.
constexpr uint32_t kMaxFramesPerSlice = 4096;
constexpr double kRate = CVNTimeStretchAudioPlayer::kFramesPerSecond;

// A gain that is not a number (or infinite) would reach the device as such: it counts as unity, as a pan that
// is not a number counts as centre.
float neutralIfNotFinite(float gain) {
    return std::isfinite(gain) ? gain : 1.0f;
}

// Counts 4 bytes per frame in each buffer, one float sample: 512 frames clear 2048 bytes. The
// smaller of that and the buffer's own size is used, so a short buffer is not overrun.
void zeroList(AudioBufferList* io, uint32_t frames) {
    for (uint32_t b = 0; b < io->mNumberBuffers; ++b)
        std::memset(io->mBuffers[b].mData, 0, std::min<size_t>(io->mBuffers[b].mDataByteSize, size_t(frames) * 4));
}

// Zeroes each buffer from `written` frames to its end.
void cvnClearAudioBufferListSkipFramesForFrames(AudioBufferList* io, uint32_t written, uint32_t bytesPerFrame) {
    // With 100 frames written at 4 bytes each, clearing starts at byte 400; a buffer of 2048 bytes
    // then has its last 1648 zeroed.
    const size_t skip = size_t(written) * bytesPerFrame;
    for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
        AudioBuffer& buf = io->mBuffers[b];
        if (buf.mDataByteSize < skip)
            continue; // nothing to clear; a render thread does not print
        std::memset(static_cast<char*>(buf.mData) + skip, 0, buf.mDataByteSize - skip);
    }
}

} // namespace

// ---- Opening and closing

bool CVNTimeStretchAudioPlayer::openPlaybackAudioUnit() {
    // Functions called while this lock is held, such as closePlaybackAudioUnit from a failed open,
    // take it again, so it has to stay a recursive mutex.
    std::lock_guard graph(m_graphChangesLock);
    return doOpenPlaybackAudioUnit();
}

// Builds and configures a graph without starting it; callers hold m_graphChangesLock. The units
// begin as locals and move into the members once their basic set-up has succeeded. On any failure
// nothing stays open and the state is 0; on success the state is the kind of graph built.
bool CVNTimeStretchAudioPlayer::doOpenPlaybackAudioUnit() {
    // A state that is already set is kept, so the same kind of graph is built again. From state 0
    // the mode decides: mode 2 gives 3 (with an input unit), mode 3 gives 2 (a generic unit, no
    // device), and every other mode gives 1 (output only).
    int s = m_auGraphState.load();
    if (s == 0) {
        const int m = m_mode.load();
        s = m == 2 ? 3 : m == 3 ? 2 : 1;
    }
    // Works at any point of the opening: units already moved into members are released by the
    // close, the ones still local when the function returns.
    auto fail = [this] {
        closePlaybackAudioUnit();
        return false;
    };
    auto mixer = std::make_unique<MultiChannelMixerUnit>();
    auto io = std::make_unique<OutputUnit>(s == 2 ? OutputUnit::Kind::Generic : OutputUnit::Kind::HAL);
    std::unique_ptr<OutputUnit> input;
    if (s == 3)
        input = std::make_unique<OutputUnit>(OutputUnit::Kind::HAL);
    // No render has set a volume on the new mixer yet. A remembered gain of -1 differs from any
    // ordinary gain, so the line-in callback sends its gain to the mixer on its first render.
    m_mixerUnitCurrentFileInputGain = -1;
    m_mixerUnitCurrentLineInputGain = -1;
    // Audio is pulled backwards: the IO unit calls cvnFinalOutputProcessingCallback, that renders
    // the mixer, and the mixer calls renderSong for bus 0 and, in state 3,
    // cvnMixerLineInRenderCallback for bus 1.
    if (!cvnCheckStatus(mixer->setMaximumFramesPerSlice(kMaxFramesPerSlice), "set mixer frames per slice") ||
        !cvnCheckStatus(io->setMaximumFramesPerSlice(kMaxFramesPerSlice), "set IO frames per slice") ||
        !cvnCheckStatus(io->setRenderCallback({&cvnFinalOutputProcessingCallback, this}),
                        "Setup final output processing callback."))
        return fail();
    if (input && !cvnCheckStatus(input->setMaximumFramesPerSlice(kMaxFramesPerSlice),
                                 "set inputUnit maximum frames per slice"))
        return fail();
    if (!cvnCheckStatus(mixer->setBusCount(2), "set mixer bus count") ||
        !cvnCheckStatus(mixer->setInputEnabled(0, true), "set file bus on") ||
        !cvnCheckStatus(mixer->setInputEnabled(1, s == 3), "set input bus on: %lu", (unsigned long)(s == 3)) ||
        !cvnCheckStatus(mixer->setRenderCallback(0, {&renderSong, this}), "set media render callback") ||
        !cvnCheckStatus(mixer->setStreamFormat(0, m_circularAudioBufferFormat), "set media input ASBD"))
        return fail();
    m_ioUnit = std::move(io);
    m_inputUnit = std::move(input);
    if (m_inputUnit) {
        if (!cvnCheckStatus(m_inputUnit->enableIO(true, false), "%s inputUnit input", "enable"))
            return fail();
        // The device is chosen before its hardware format is read, as the sample rate below must
        // be that of the device which will capture.
        setupInputDevice();
        AudioStreamBasicDescription hw;
        if (!cvnCheckStatus(m_inputUnit->inputHardwareFormat(&hw), "get input device ASBD"))
            return fail();
        // Captured audio has the ring format in everything but the sample rate, which stays the
        // device's own. Any rate conversion happens later, when the mixer pulls the line-in bus.
        m_inputAudioBufferFormat = m_circularAudioBufferFormat;
        m_inputAudioBufferFormat.mSampleRate = hw.mSampleRate;
        if (hw.mSampleRate != kRate) {
            m_inputConverter.reset();
            OSStatus status = 0;
            // A missing converter counts as a failure even if the status came back 0, hence the -1
            // in the check that follows.
            m_inputConverter = AudioConverter::create(m_inputAudioBufferFormat, m_circularAudioBufferFormat, &status);
            if (!cvnCheckStatus(m_inputConverter ? status : -1, "Create audio converter"))
                return fail();
            // Input frames needed for each output frame: a device running at twice kRate gives
            // 2.0. cvnInputBufferAvailableFrames uses it to decide how much queued input is too
            // much.
            m_inputConversionRatio = hw.mSampleRate / kRate;
            // The converter reads its input from this copy, never from ring memory the capture may reuse.
            if (!m_converterInputCopy.allocate(2, kWorkFrames))
                return fail();
        }
        if (!cvnCheckStatus(m_inputUnit->setInputClientFormat(m_inputAudioBufferFormat),
                            "set device ASBD on input unit's output") ||
            !cvnCheckStatus(m_inputUnit->setInputCallback({&cvnInputUnitCallback, this}), "set input unit callback") ||
            !cvnCheckStatus(mixer->setRenderCallback(1, {&cvnMixerLineInRenderCallback, this}),
                            "set mixer line-in render callback") ||
            !cvnCheckStatus(mixer->setStreamFormat(1, m_circularAudioBufferFormat), "set mixer line-in ASBD"))
            return fail();
        // Opens the line-in path for the callbacks. While this pointer is null the capture
        // callback returns without storing anything and the mixer's line-in callback delivers
        // silence.
        m_mixerLineInputCallbackUnit = m_inputUnit.get();
    }
    if (!cvnCheckStatus(mixer->initialize(), "initialize the _mixerUnit"))
        return fail();
    // Set before the mixer is published to the render routines, so the first block already has the
    // chosen gain. A gain changed while no graph was open is picked up here too.
    mixer->setOutputVolume(neutralIfNotFinite(mixerOutputGain()));
    m_mixerUnit = std::move(mixer);
    // The render routines read these plain pointers; the unique_ptr members keep the ownership.
    // Whoever destroys the objects must clear the pointers first.
    m_mixerForRender = m_mixerUnit.get();
    m_converterForRender = m_inputConverter.get();
    // State 2 has a generic unit, which has no device to select.
    if (s != 2)
        setupOutputDevice();
    if (m_inputUnit) {
        if (!cvnCheckStatus(m_inputUnit->initialize(), "initialize _inputGraph"))
            return fail();
        equalizerResetMediaEQ();
        equalizerResetInputEQ();
    } else {
        equalizerResetMediaEQ();
    }
    if (!cvnCheckStatus(m_ioUnit->initialize(), "initialize _auProcessingGraph"))
        return fail();
    // Set only after every step has succeeded, so a state other than 0 stands for a completely
    // opened graph.
    m_auGraphState = s;
    m_graphOpenCount.fetch_add(1);
    return true;
}

// Stops the graph, takes the pointers away from the render routines and only then destroys the
// units. It may be called on a graph that is half open or already closed, since each step copes
// with missing units.
void CVNTimeStretchAudioPlayer::closePlaybackAudioUnit() {
    std::lock_guard graph(m_graphChangesLock);
    // The locks nest in the order graph changes, export render, processing. Code that needs more
    // than one of them must keep this order, or two threads can wait for each other.
    std::lock_guard render(m_exportRenderLock);
    stopAuGraph();
    // With state 0 the next open chooses the kind of graph from the mode again, and startAuGraph
    // opens a new graph instead of re-initializing the old one.
    m_auGraphState = 0;
    // The song bus takes the processing mutex: with it held no render routine is between its steps.
    m_lock.lock();
    // After this a render routine finds null and answers with silence, so the units can be
    // destroyed below without the processing mutex.
    m_mixerLineInputCallbackUnit = nullptr;
    m_mixerForRender = nullptr;
    m_converterForRender = nullptr;
    m_mixerUnitCurrentFileInputGain = -1;
    m_mixerUnitCurrentLineInputGain = -1;
    m_lock.unlock();
    m_inputUnit.reset();
    m_ioUnit.reset();
    m_mixerUnit.reset();
    m_inputConverter.reset();
    m_inputConversionRatio = 1.0;
}

// ---- Starting, stopping, rebuilding

bool CVNTimeStretchAudioPlayer::isAuGraphRunning() const {
    // A graph with an input unit counts as running only if both units run. If just one does,
    // startAuGraph does not return early but stops both and starts them again.
    return m_ioUnit && m_ioUnit->isRunning() && (!m_inputUnit || m_inputUnit->isRunning());
}

// Stops the units but keeps them and the graph state, so a later startAuGraph re-initializes this
// graph. closePlaybackAudioUnit uses it as its first step and then releases everything.
void CVNTimeStretchAudioPlayer::stopAuGraph() {
    std::lock_guard graph(m_graphChangesLock);
    if (m_ioUnit)
        cvnCheckStatus(m_ioUnit->stop(), "AUGraphUpdate _auProcessingGraph");
    if (m_mixerUnit)
        m_mixerUnit->uninitialize();
    if (m_inputUnit) {
        cvnCheckStatus(m_inputUnit->stop(), "AUGraphUpdate _inputGraph");
        // The pointer read by the render routine is cleared before the converter behind it is
        // destroyed.
        m_converterForRender = nullptr;
        m_inputConverter.reset();
        m_inputConversionRatio = 1.0;
    }
    // Frames captured before the stop would otherwise be heard, late, at the next start.
    m_lineInputBuffer.clear();
    // Zero makes the next availability check count the whole queue at once instead of waiting for
    // its countdown.
    m_inputAudioCheckBuffers = 0;
}

// Starts the output first and the input only if that worked, and returns the first error. If the
// input fails, the output is left running; startAuGraph then closes the whole graph.
OSStatus CVNTimeStretchAudioPlayer::doStartGraphs() {
    OSStatus r = m_ioUnit ? m_ioUnit->start() : kAudioUnitErr_Uninitialized;
    cvnCheckStatus(r, "Initial media AUGraphStart.");
    if (r == 0 && m_inputUnit) {
        r = m_inputUnit->start();
        cvnCheckStatus(r, "Initial input AUGraphStart.");
    }
    return r;
}

// Returns true at once if the graph runs. Otherwise it opens or re-initializes the graph, sizes
// the device buffers and starts the units. A failed open or a failed start is tried once more
// after the audio session has been switched off and on. When it returns false the graph is closed,
// so the next call begins with a new one.
bool CVNTimeStretchAudioPlayer::startAuGraph() {
    std::lock_guard graph(m_graphChangesLock);
    if (isAuGraphRunning())
        return true;
    // Without a delegate this does nothing, and the second attempt simply follows the first.
    auto session = [this](bool active) {
        if (auto d = delegate())
            d->cvnTimeStretchAudioPlayerSetAudioSessionActive(active);
    };
    if (m_auGraphState == 0) {
        if (!doOpenPlaybackAudioUnit()) {
            closePlaybackAudioUnit();
            session(false);
            session(true);
            if (!doOpenPlaybackAudioUnit()) {
                closePlaybackAudioUnit();
                return false;
            }
        }
    } else {
        // Re-initialized, so that units pick up what changed while stopped.
        if (m_ioUnit) {
            m_ioUnit->stop();
            m_ioUnit->uninitialize();
            m_ioUnit->initialize();
        }
        if (m_mixerUnit) {
            m_mixerUnit->uninitialize();
            m_mixerUnit->initialize();
        }
        if (m_inputUnit) {
            m_inputUnit->stop();
            m_inputUnit->uninitialize();
            m_inputUnit->initialize();
            // Input captured before the restart is dropped, and the next availability check is a
            // full one.
            m_lineInputBuffer.clear();
            m_inputAudioCheckBuffers = 0;
        }
    }
    // Done before the start, while none of the units is running: the streams then open at the
    // right size and reopenStreamsForBufferSize has nothing to restart.
    setupDeviceBufferFramesForCurrentMode();
    // Set before the first render because cvnFinalOutputProcessingCallback subtracts this size
    // when it works out the frame being heard.
    m_callbackBufferSize = m_auGraphState == 2 ? 512 : -1;
    const OSStatus first = doStartGraphs();
    bool ok = first == 0;
    // The units are built anew for the second attempt, not just started again, and the buffer
    // sizes are applied again before it.
    if (!ok) {
        closePlaybackAudioUnit();
        session(false);
        session(true);
        const bool reopened = doOpenPlaybackAudioUnit();
        OSStatus second = -1;
        if (reopened) {
            setupDeviceBufferFramesForCurrentMode();
            second = doStartGraphs();
        }
        ok = second == 0;
        if (!ok)
            CVNLogWarning(QStringLiteral("%1 %2: %3: %4:")
                       .arg(QStringLiteral("-[CVNTimeStretchAudioPlayer startAuGraph]"),
                            QStringLiteral("auGraphRestartFailed"),
                            QStringLiteral("AUGraphStart failed with:%1 re-Open:%2 newResult:%3")
                                .arg(first)
                                .arg(reopened ? 1 : 0)
                                .arg(second),
                            QStringLiteral("nil")));
    }
    if (!ok) {
        closePlaybackAudioUnit();
        return false;
    }
    return true;
}

// Rebuilds an open graph for a changed mode, device or format. With no graph open it does nothing,
// as the next open reads the mode and the devices itself. The block runs between closing and
// opening, when no unit exists.
void CVNTimeStretchAudioPlayer::resetAudioUnitGraphWithBlock(const std::function<void()>& block) {
    std::lock_guard graph(m_graphChangesLock);
    if (m_auGraphState.load() == 0)
        return;
    // An export renders on a graph of its own, without a device: it is not taken down under the render. The
    // mode change that ends the export builds the graph again, with the devices chosen meanwhile.
    if (m_auGraphState.load() == 2 && m_exportRendering.load()) {
        CVNLog(QStringLiteral("Graph rebuild left until the export ends"));
        return;
    }
    // Read before the graph is taken down; it decides below whether a graph in mode 0 starts
    // again.
    const bool wasPlaying = isPlaying();
    closePlaybackAudioUnit();
    changeAudioSessionForMode();
    if (block)
        block();
    // The result is not checked here: if the open failed the state is 0, and startAuGraph, when it
    // is called below, opens the graph again with its own second attempt.
    doOpenPlaybackAudioUnit();
    const int m = m_mode.load();
    // Mode 2 starts whether or not a song plays. Mode 0 starts only if it was playing or silence
    // mode is on, and only with an output device. In the other modes the graph is left open but
    // stopped.
    if (m == 2 || (m == 0 && (wasPlaying || silenceMode()) && startsGraphOnPlay()))
        startAuGraph();
}

void CVNTimeStretchAudioPlayer::changeAudioSessionForMode() {
    if (auto d = delegate())
        d->cvnTimeStretchAudioPlayerSetAudioSessionActive(true);
}

void CVNTimeStretchAudioPlayer::equalizerResetInputEQ() {
    if (const auto eq = m_inputEQ.hold())
        eq->resetFilters();
}

bool CVNTimeStretchAudioPlayer::startsGraphOnPlay() const {
    // Without a device the player is pulled offline (tests, tools): starting a device there would make a
    // second consumer of the ring. The owner attaches the selected device before it plays.
    return m_outputDevice != nullptr || m_mode.load() != 0;
}

// The gain is stored as given and made finite only on its way to the mixer: NaN is kept in the
// member but reaches the mixer as 1.0.
void CVNTimeStretchAudioPlayer::setMixerOutputGain(float gain) {
    m_mixerOutputGain = gain;
    // Heard from the next render on, whether the graph plays or not.
    if (MultiChannelMixerUnit* mixer = m_mixerForRender.load()) {
        const float volume = neutralIfNotFinite(gain);
        if (mixer->outputVolume() != volume)
            mixer->setOutputVolume(volume);
    }
}

// -1 means that no mixer is open, a value that cannot be mistaken for silence, which is 0.
float CVNTimeStretchAudioPlayer::mixerOutputVolume() const {
    const MultiChannelMixerUnit* mixer = m_mixerForRender.load();
    return mixer ? mixer->outputVolume() : -1.0f;
}

float CVNTimeStretchAudioPlayer::mixerInputVolume(uint32_t bus) const {
    const MultiChannelMixerUnit* mixer = m_mixerForRender.load();
    return mixer ? mixer->inputVolume(bus) : -1.0f;
}

CVNRenderCallback CVNTimeStretchAudioPlayer::genericOutputRenderCallback() {
    return {&genericOutputRender, this};
}

CVNRenderCallback CVNTimeStretchAudioPlayer::finalOutputRenderCallback() {
    return {&cvnFinalOutputProcessingCallback, this};
}

// Pulls one block out of the generic graph without a device. The unit's own callback then runs the
// same chain as a device would: final output, mixer, buses. With no unit, or with one that belongs
// to a device, it gives silence and an error.
OSStatus CVNTimeStretchAudioPlayer::genericOutputRender(void* refCon, uint32_t* flags, const AudioTimeStamp* ts,
                                                        uint32_t, uint32_t frames, AudioBufferList* io) {
    auto* self = static_cast<CVNTimeStretchAudioPlayer*>(refCon);
    OutputUnit* unit = self->m_ioUnit.get();
    if (!unit || unit->kind() != OutputUnit::Kind::Generic) {
        zeroList(io, frames);
        return kAudioUnitErr_Uninitialized;
    }
    return unit->render(flags, ts, 0, frames, io);
}

// ---- Render routines

OSStatus CVNTimeStretchAudioPlayer::cvnSetMixerInputVolume(uint32_t bus) {
    // Without a mixer the result is 2. Any result other than 0 keeps the line-in callback from
    // recording the gain as applied, so it tries again at the next render.
    MultiChannelMixerUnit* mixer = m_mixerForRender.load();
    if (!mixer)
        return 2;
    const float gain = neutralIfNotFinite(bus == 0 ? m_callbackGain.load() : m_mixerLineInputGain.load());
    // -96 dB and below is silence.
    return mixer->setInputVolume(bus, double(gain) <= 1.5849e-5 ? 0.0f : gain);
}

// The callback of the IO unit for device and generic output alike. It renders the mixer into the
// output, clips the mix if that is enabled and reports which song frame is being heard. If the
// mixer is missing or fails, the block is silent and the error is returned.
OSStatus CVNTimeStretchAudioPlayer::cvnFinalOutputProcessingCallback(void* refCon, uint32_t* flags,
                                                                     const AudioTimeStamp* ts, uint32_t, uint32_t n,
                                                                     AudioBufferList* io) {
    auto* self = static_cast<CVNTimeStretchAudioPlayer*>(refCon);
    MultiChannelMixerUnit* mixer = self->m_mixerForRender.load();
    // The flag covers just the mixer's render, during which the bus callbacks run. It is taken
    // back before the status is looked at, so an error cannot leave it set.
    self->m_renderingFinalOutput.store(true, std::memory_order_relaxed);
    const OSStatus status = mixer ? mixer->render(flags, ts, n, io) : kAudioUnitErr_Uninitialized;
    self->m_renderingFinalOutput.store(false, std::memory_order_relaxed);
    if (status != 0) {
        zeroList(io, n);
        return status;
    }
    // Clipping comes after the mixer because the sum of song and line-in can exceed full scale
    // even when neither does alone.
    if (self->m_outputClipEnabled.load())
        cvnAudioEffectClip(self->m_fileEffectState.get(), io, nullptr, n);
    // -1 stands for no position; then, or while not playing, nothing is reported.
    const int64_t mono = self->m_callbackMonoFrame.load();
    if (mono != -1 && self->isPlaying()) {
        // With a callback frame of 10000, a callback buffer of 1024 and n = 256, the result is
        // 10000 - 1024 + 512 = 9488. The frame and the flag are stored before the post, so the
        // woken thread finds them in place.
        self->m_finalOutputMonoFrame = mono - self->m_callbackBufferSize.load() + 2 * int64_t(n);
        self->m_finalOutputHeard.store(true, std::memory_order_relaxed);
        self->m_audioNotificationsWake.post();
    }
    return 0;
}

// Applies the part of a running fade that falls in this block. Status 0 means no fade, 1 fades
// towards 0 and any other value towards 1. With `delay` set, the same ramp is computed but the
// fade does not move on, so such a call must come before the plain call if both are to get the
// same part.
void CVNTimeStretchAudioPlayer::renderFade(AudioBufferList* io, uint32_t frames, bool delay) {
    const int status = m_fadeStatus.load();
    if (status == 0)
        return;
    const int64_t d = m_fadeFrames.load();
    const int64_t e = m_fadeFramesRemaining.load();
    // The remaining length stops at 0. From then on both ends of the ramp are 1.0 and the fade
    // holds its target until the status changes.
    const int64_t e2 = e > 0 ? std::max<int64_t>(0, e - int64_t(frames)) : e;
    if (!delay)
        m_fadeFramesRemaining = e2;
    // The progress at the start and at the end of the block. With d = 1000, e = 600 and 100
    // frames, e2 is 500 and the ramp goes from 0.4 to 0.5. A fade shorter than one frame counts as
    // finished, which also avoids dividing by zero.
    const float a = d < 1 ? 1.0f : float(d - e) / float(d);
    const float b = d < 1 ? 1.0f : float(d - e2) / float(d);
    float reached = 0;
    cvnAudioEffectFade(m_fileEffectState.get(), io, nullptr, frames, &reached, m_fadeVolumeStart.load(),
                       status == 1 ? 0.0f : 1.0f, a, b);
    if (!delay) {
        // The volume is stored before the flag, and the flag with release order, so a thread that
        // reads the flag with acquire order also sees this volume.
        m_fadeVolume = reached;
        m_fadeRendered.store(true, std::memory_order_release);
    }
}

// The producing side of the line-in path: it renders the captured block straight into space
// reserved in m_lineInputBuffer. cvnMixerLineInRenderCallback, or the converter on its behalf,
// consumes it.
OSStatus CVNTimeStretchAudioPlayer::cvnInputUnitCallback(void* refCon, uint32_t* flags, const AudioTimeStamp* ts,
                                                         uint32_t, uint32_t n, AudioBufferList*) {
    auto* self = static_cast<CVNTimeStretchAudioPlayer*>(refCon);
    OutputUnit* unit = self->m_mixerLineInputCallbackUnit.load();
    if (!unit)
        return 0;
    AudioBufferList* list =
        self->m_lineInputBuffer.prepareEmptyAudioBufferList(2, n * self->m_inputAudioBufferFormat.mBytesPerFrame, ts);
    if (!list)
        return 0; // full: the block is dropped
    // Bus 1 is the capture side of the unit. The reserved list is committed only after a
    // successful render, so a failed block never reaches the consumer.
    const OSStatus status = unit->render(flags, ts, 1, n, list);
    if (status == 0)
        self->m_lineInputBuffer.produceAudioBufferList(ts);
    return status;
}

// Tells whether n frames are queued: a result below n means there are too few. After a full count,
// the next 40 calls only look up the queue, so one call in 41 goes on to the trimming below, which
// throws away old input that would otherwise be heard as growing delay.
uint32_t CVNTimeStretchAudioPlayer::cvnInputBufferAvailableFrames(CircularAudioBuffer& buffer,
                                                                  const AudioStreamBasicDescription& format, uint32_t n,
                                                                  uint32_t deviceBufferFrames, int* checkBuffers,
                                                                  double ratio) {
    if (*checkBuffers > 0) {
        --*checkBuffers;
        return buffer.queuedFrames(format, n);
    }
    *checkBuffers = 40;
    const uint32_t q = buffer.queuedFrames(format);
    if (q < n)
        return q;
    const uint32_t b = deviceBufferFrames;
    // The surplus over one device buffer that is needed before trimming. At ratio 1.0 with n = b =
    // 512, a queue of 1024 is cut to 512 and one of 1000 is left alone. With a converter the
    // margin is wider: at ratio 2.0 the same sizes give e = 512 + 2048 = 2560, so trimming begins
    // at 3072.
    const auto e = ratio == 1.0 ? n : uint32_t(double(n) + 2.0 * double(b) * ratio);
    if (q > b && q - b >= e) {
        uint32_t drop = q - b;
        // Drops the oldest frames first: whole lists while they fit in what is left to drop, then
        // a part of the last one.
        while (drop > 0) {
            AudioBufferList* head = buffer.nextBufferList();
            if (!head)
                break;
            const uint32_t inList = head->mBuffers[0].mDataByteSize / format.mBytesPerFrame;
            uint32_t taken;
            if (inList > drop) {
                taken = buffer.consumeNextBufferListPartial(drop, format);
            } else {
                buffer.consumeNextBufferList();
                taken = inList;
            }
            // A consume that takes nothing would keep this loop, and with it the render thread,
            // running forever.
            if (taken == 0)
                break;
            // Limited to what is left, so the unsigned count cannot wrap below zero.
            drop -= std::min(drop, taken);
        }
    }
    return n;
}

// Feeds the converter from the capture ring. It gives nothing unless all the requested frames are
// queued, and then at most what the first list holds, which can be less than was asked for.
OSStatus CVNTimeStretchAudioPlayer::cvnInputConverterInputProc(AudioConverter*, uint32_t* packets, AudioBufferList* io,
                                                               void* refCon) {
    auto* self = static_cast<CVNTimeStretchAudioPlayer*>(refCon);
    const uint32_t q = *packets;
    const uint32_t available =
        cvnInputBufferAvailableFrames(self->m_lineInputBuffer, self->m_inputAudioBufferFormat, q,
                                      self->m_deviceBufferFrames.load(), &self->m_inputAudioCheckBuffers,
                                      self->m_inputConversionRatio);
    AudioBufferList* head = available >= q ? self->m_lineInputBuffer.nextBufferList() : nullptr;
    if (!head) {
        *packets = 0;
        // Zero packets with empty buffers and -2 tell the converter that input has run out.
        // cvnMixerLineInRenderCallback checks for that same -2 and plays silence for the block.
        for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
            io->mBuffers[b].mData = nullptr;
            io->mBuffers[b].mDataByteSize = 0;
        }
        return -2;
    }
    const uint32_t bpf = self->m_inputAudioBufferFormat.mBytesPerFrame;
    // Limited by the request, the first queued list and the room in the copy: a request for 600
    // frames with 512 in the first list yields 512, if the copy can hold them.
    const uint32_t frames =
        std::min({q, head->mBuffers[0].mDataByteSize / bpf, self->m_converterInputCopy.capacityFrames()});
    // Copied out before the frames are consumed, so that the capture may reuse their memory at once.
    for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
        // The last captured channel serves any output buffer beyond it, so a list with one channel
        // fills both sides of a stereo request.
        const uint32_t src = std::min(b, head->mNumberBuffers - 1);
        float* dst = self->m_converterInputCopy.channel(std::min(b, self->m_converterInputCopy.channels() - 1));
        std::memcpy(dst, head->mBuffers[src].mData, size_t(frames) * bpf);
        io->mBuffers[b].mData = dst;
        io->mBuffers[b].mDataByteSize = frames * bpf;
    }
    self->m_lineInputBuffer.consumeNextBufferListPartial(frames, self->m_inputAudioBufferFormat);
    *packets = frames;
    return 0;
}

// Fills the mixer's line-in bus from the capture ring, through the converter when the device has
// another sample rate. With too little captured input it gives a whole block of silence, not a
// fragment.
OSStatus CVNTimeStretchAudioPlayer::cvnMixerLineInRenderCallback(void* refCon, uint32_t*, const AudioTimeStamp*,
                                                                 uint32_t, uint32_t n, AudioBufferList* io) {
    auto* self = static_cast<CVNTimeStretchAudioPlayer*>(refCon);
    if (!self->m_mixerLineInputCallbackUnit.load()) {
        zeroList(io, n);
        return 0;
    }
    // The mixer's volume is touched only when the gain has changed, and the new gain is remembered
    // only once the mixer has accepted it.
    if (self->m_mixerLineInputGain.load() != self->m_mixerUnitCurrentLineInputGain.load() &&
        self->cvnSetMixerInputVolume(1) == 0)
        self->m_mixerUnitCurrentLineInputGain = self->m_mixerLineInputGain.load();
    OSStatus status = 0;
    uint32_t got = 0;
    if (AudioConverter* converter = self->m_converterForRender.load()) {
        // Passed in as the number of frames wanted and returned as the number delivered; the code
        // below relies on the returned count.
        got = n;
        status = converter->fillComplexBuffer(&cvnInputConverterInputProc, self, &got, io);
        if (status == -2) {
            zeroList(io, n);
            return -2;
        }
    } else {
        // All n frames must be queued before any is taken, so on a shortfall the queued input
        // stays for a later block.
        if (cvnInputBufferAvailableFrames(self->m_lineInputBuffer, self->m_inputAudioBufferFormat, n,
                                          self->m_deviceBufferFrames.load(), &self->m_inputAudioCheckBuffers,
                                          1.0) < n) {
            zeroList(io, n);
            return -2;
        }
        got = n;
        AudioTimeStamp stamp;
        self->m_lineInputBuffer.dequeueBufferListFrames(&got, io, &stamp, self->m_inputAudioBufferFormat);
    }
    if (status != 0) {
        zeroList(io, n);
        return status;
    }
    if (got != 0) {
        cvnAudioEffectPan(self->m_lineEffectState.get(), io, n, self->m_lineInputPanMode.load(),
                          self->m_mixerLineInputPan.load());
        if (const auto eq = self->m_inputEQ.hold())
            eq->processBuffers(io, n);
    }
    // Comes last, as the equalizer runs over all n frames and may leave sound in the unfilled
    // tail. The input format's frame size also fits converted audio, because the two formats
    // differ only in sample rate.
    if (got < n)
        cvnClearAudioBufferListSkipFramesForFrames(io, got, self->m_inputAudioBufferFormat.mBytesPerFrame);
    return status;
}

// ---- Modes

void CVNTimeStretchAudioPlayer::setMode(int m) {
    if (m == m_mode.load())
        return;
    // Leaving export mode by any change ends the export first: its worker pulls the graph this change takes
    // down, and its file must not stay behind. The clean-up returns to the previous mode itself.
    if (m_mode.load() == 3 && exportStatus() != 0) {
        exportCleanup();
        // The clean-up may already have brought the player to the requested mode; then there is
        // nothing left to change.
        if (m == m_mode.load())
            return;
    }
    willChangeValueForKey(QStringLiteral("mode"));
    // Read again, because ending an export may have changed the mode since the function began.
    const int o = m_mode.load();
    // Stored before the graph is rebuilt, since the kind of graph and the decision to start it are
    // both taken from this value.
    m_mode = m;
    {
        std::lock_guard graph(m_graphChangesLock);
        m_previousMode = o;
        resetAudioUnitGraph();
    }
    // Sent after the graph lock of this function is released and the rebuild is done, so observers
    // meet the new mode with its graph.
    didChangeValueForKey(QStringLiteral("mode"));
}

// In mode 0 silence mode keeps the graph running while nothing plays. Switching it off stops the
// graph unless a song is playing. In the other modes only the flag changes.
void CVNTimeStretchAudioPlayer::setSilenceMode(bool on) {
    if (on == silenceMode())
        return;
    willChangeValueForKey(QStringLiteral("silenceMode"));
    m_silenceMode = on;
    if (m_mode.load() == 0) {
        if (isPlaying() || on)
            startAuGraph();
        else
            stopAuGraph();
    }
    didChangeValueForKey(QStringLiteral("silenceMode"));
}

// ---- Buffer sizes and latency

uint32_t CVNTimeStretchAudioPlayer::framesForLatency(int choice) {
    switch (choice) {
    case 0:
        return 128;
    case 1:
        return 256;
    case 2:
        return 512;
    case 3:
        return 1024;
    case 4:
        return 4096;
    // An unknown choice gets the same size as choice 1.
    default:
        return 256;
    }
}

// The reverse of framesForLatency, rounding up to the next listed size: 300 frames give choice 2
// (512), and anything above 1024 gives choice 4.
int CVNTimeStretchAudioPlayer::latencyForFrames(uint32_t frames) {
    return frames <= 128 ? 0 : frames <= 256 ? 1 : frames <= 512 ? 2 : frames <= 1024 ? 3 : 4;
}

// A stored 0 means that the mode has no size of its own and uses the current one. Mode 1 and
// numbers outside 0 to 4 do so in every case; the range check also keeps the index inside the
// array.
uint32_t CVNTimeStretchAudioPlayer::deviceBufferFramesForMode(int m) const {
    if (m >= 0 && m <= 4 && m != 1 && m_deviceBufferFramesPerMode[size_t(m)] != 0)
        return m_deviceBufferFramesPerMode[size_t(m)];
    return deviceBufferFrames();
}

// Sets the size for one mode. It is compared after clamping, so a request that the devices would
// limit to the present size changes nothing. For a mode that is not current the value is only
// stored, and is applied when a graph starts in that mode.
void CVNTimeStretchAudioPlayer::setDeviceBufferFrames(uint32_t frames, int m) {
    if (m == 1 || m < 0 || m > 4)
        return;
    const uint32_t c = deviceBufferFramesClamp(frames);
    if (c == deviceBufferFramesForMode(m))
        return;
    m_deviceBufferFramesPerMode[size_t(m)] = c;
    if (m == m_mode.load())
        setupDeviceBufferFramesForCurrentMode();
}

void CVNTimeStretchAudioPlayer::setupDeviceBufferFramesForCurrentMode() {
    setDeviceBufferFrames(deviceBufferFramesForMode(m_mode.load()));
}

// Applies a size to the player and to the devices in use. The devices are compared separately from
// the player's own value, so one that has drifted is brought back even when the player's size
// stays the same.
void CVNTimeStretchAudioPlayer::setDeviceBufferFrames(uint32_t frames) {
    const uint32_t c = deviceBufferFramesClamp(frames);
    const bool changed = c != deviceBufferFrames();
    if (changed) {
        willChangeValueForKey(QStringLiteral("deviceBufferFrames"));
        // Stored before the devices are resized: their change notifications lead to
        // deviceBufferSizeChanged, which compares the devices with this value and stops once they
        // agree.
        m_deviceBufferFrames = c;
    }
    bool resized = false;
    // The input device is resized only in mode 2, the mode whose graph captures from it.
    if (m_mode.load() == 2 && m_inputDevice && m_inputDevice->bufferSizeFrames() != c) {
        m_inputDevice->setBufferSizeFrames(c);
        resized = true;
    }
    if (m_outputDevice && m_outputDevice->bufferSizeFrames() != c) {
        m_outputDevice->setBufferSizeFrames(c);
        resized = true;
    }
    if (resized)
        reopenStreamsForBufferSize();
    if (changed)
        didChangeValueForKey(QStringLiteral("deviceBufferFrames"));
}

void CVNTimeStretchAudioPlayer::reopenStreamsForBufferSize() {
    // A stream's buffer size is fixed when it opens: a running one is opened again at the new size.
    std::lock_guard graph(m_graphChangesLock);
    // Stopped units are passed over, as they open at the new size when they start. A generic unit
    // has no device stream.
    for (OutputUnit* unit : {m_ioUnit.get(), m_inputUnit.get()})
        if (unit && unit->kind() == OutputUnit::Kind::HAL && unit->isRunning()) {
            unit->stop();
            cvnCheckStatus(unit->start(), "restart for buffer size");
        }
}

// Tests the lower limits first, then the upper ones, and returns the first limit that x breaks.
// With one device that allows 64 to 2048 frames, 32 becomes 64 and 4096 becomes 2048. Without
// devices x is returned as it is.
uint32_t CVNTimeStretchAudioPlayer::deviceBufferFramesClamp(uint32_t x) const {
    const double v = x;
    if (m_inputDevice && m_inputDevice->bufferSizeRange().first > v)
        return uint32_t(m_inputDevice->bufferSizeRange().first);
    if (m_outputDevice && v < m_outputDevice->bufferSizeRange().first)
        return uint32_t(m_outputDevice->bufferSizeRange().first);
    if (m_inputDevice && v > m_inputDevice->bufferSizeRange().second)
        return uint32_t(m_inputDevice->bufferSizeRange().second);
    if (m_outputDevice && v > m_outputDevice->bufferSizeRange().second)
        return uint32_t(m_outputDevice->bufferSizeRange().second);
    return x;
}

// Runs when a device reports a new buffer size. The latency is refreshed in any case, because the
// buffer is part of it. If a device in use no longer matches the player, the player takes over the
// size of the device that changed and passes it on to the other.
void CVNTimeStretchAudioPlayer::deviceBufferSizeChanged(const std::shared_ptr<CVNAudioDevice>& d) {
    updateOutputDeviceLatency();
    const bool inputInUse = m_mode.load() == 2 && m_inputDevice;
    const uint32_t frames = deviceBufferFrames();
    // This is also where a change made by the player itself ends, once the devices in use have its
    // size.
    if ((!m_outputDevice || frames == m_outputDevice->bufferSizeFrames()) &&
        (!inputInUse || frames == m_inputDevice->bufferSizeFrames()))
        return;
    if (d == m_inputDevice && inputInUse)
        setDeviceBufferFrames(m_inputDevice->bufferSizeFrames());
    else if (d == m_outputDevice)
        setDeviceBufferFrames(m_outputDevice->bufferSizeFrames());
}

void CVNTimeStretchAudioPlayer::updateOutputDeviceLatency() {
    if (!m_outputDevice) {
        setOutputDeviceLatencyFrames(0);
        return;
    }
    // Device latency, safety offset and one buffer added up in frames: 100 + 50 + 512 gives 662. A
    // fraction is cut off.
    const float sum = float(m_outputDevice->latency()) + m_outputDevice->safetyOffset() +
                      float(m_outputDevice->bufferSizeFrames());
    setOutputDeviceLatencyFrames(int64_t(sum));
}

// Negative values become 0, and observers are told only of a real change.
void CVNTimeStretchAudioPlayer::setOutputDeviceLatencyFrames(int64_t frames) {
    frames = std::max<int64_t>(0, frames);
    if (frames == outputDeviceLatencyFrames())
        return;
    willChangeValueForKey(QStringLiteral("outputDeviceLatencyFrames"));
    m_outputDeviceLatencyFrames = frames;
    didChangeValueForKey(QStringLiteral("outputDeviceLatencyFrames"));
}

// ---- Devices

void CVNTimeStretchAudioPlayer::setupInputDevice() {
    // Does nothing until both the device and the unit exist. The result is not passed on, so
    // opening the graph continues even if the device could not be selected.
    if (m_inputDevice && m_inputUnit)
        cvnCheckStatus(m_inputUnit->setCurrentDevice(m_inputDevice->devID()), "set input audio device to: %lu",
                       (unsigned long)m_inputDevice->devID());
}

void CVNTimeStretchAudioPlayer::setupOutputDevice() {
    // The check of the kind keeps a device from being set on the generic unit used for export.
    if (m_outputDevice && m_ioUnit && m_ioUnit->kind() == OutputUnit::Kind::HAL)
        cvnCheckStatus(m_ioUnit->setCurrentDevice(m_outputDevice->devID()), "set output audio device to: %lu",
                       (unsigned long)m_outputDevice->devID());
}

// Registers the player for changes of a device. The blocks hold the player weakly, so an
// observation does not keep it alive and a late notification finds nothing to do.
void CVNTimeStretchAudioPlayer::observeDevice(const std::shared_ptr<CVNAudioDevice>& d, bool output) {
    const std::weak_ptr<CVNTimeStretchAudioPlayer> weak = weakSelf();
    auto self = shared_from_this();
    // Only the output device counts towards the latency. The Initial option calls the block at
    // once, which gives the first latency without a separate update.
    if (output)
        m_kvoManager->addKvoWithObject(d, self, QStringLiteral("latency"),
                                       KeyValueObservingOptionInitial | KeyValueObservingOptionNew,
                                       [weak](const ObjectPtr&, const QString&, const ObjectPtr&, const KeyValueChange&) {
                                           if (auto p = weak.lock())
                                               p->updateOutputDeviceLatency();
                                       });
    m_kvoManager->addKvoWithObject(d, self, QStringLiteral("bufferSizeFrames"), KeyValueObservingOptionNew,
                                   [weak](const ObjectPtr&, const QString&, const ObjectPtr& object,
                                          const KeyValueChange&) {
                                       if (auto p = weak.lock())
                                           p->deviceBufferSizeChanged(std::dynamic_pointer_cast<CVNAudioDevice>(object));
                                   });
    // A new format calls for a new graph. The input device matters only in mode 2, and the mode is
    // read when the change arrives, not when the observer is added.
    m_kvoManager->addKvoWithObject(d, self, QStringList{QStringLiteral("format"), QStringLiteral("hasChanged")},
                                   KeyValueObservingOptionNew,
                                   [weak, output](const ObjectPtr&, const QString&, const ObjectPtr&,
                                                  const KeyValueChange&) {
                                       auto p = weak.lock();
                                       if (p && (output || p->mode() == 2))
                                           p->resetAudioUnitGraph();
                                   });
}

void CVNTimeStretchAudioPlayer::setOutputDevice(const std::shared_ptr<CVNAudioDevice>& d) {
    if (d == m_outputDevice)
        return;
    // The old device's observers are removed while the member still points to it; otherwise its
    // later changes would still rebuild the graph.
    if (m_outputDevice)
        m_kvoManager->removeAllKvosForObject(m_outputDevice.get());
    // Assigned before observing, because the initial latency notification reads this member.
    // Without a device no such notification comes, so the latency is set to 0 directly.
    m_outputDevice = d;
    if (d)
        observeDevice(d, true);
    else
        updateOutputDeviceLatency();
    const std::weak_ptr<CVNTimeStretchAudioPlayer> weak = weakSelf();
    // If no graph is open this does nothing, and the device is selected when one is opened.
    resetAudioUnitGraphWithBlock([weak] {
        if (auto p = weak.lock())
            p->setupOutputDevice();
    });
}

void CVNTimeStretchAudioPlayer::setInputDevice(const std::shared_ptr<CVNAudioDevice>& d) {
    if (d == m_inputDevice)
        return;
    if (m_inputDevice)
        m_kvoManager->removeAllKvosForObject(m_inputDevice.get());
    // Assigned before the rebuild, as opening the graph selects the device from this member and
    // takes the capture sample rate from it.
    m_inputDevice = d;
    if (d)
        observeDevice(d, false);
    const std::weak_ptr<CVNTimeStretchAudioPlayer> weak = weakSelf();
    resetAudioUnitGraphWithBlock([weak] {
        if (auto p = weak.lock())
            p->setupInputDevice();
    });
}
