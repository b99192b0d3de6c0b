// The "Process Audio" thread: its request state machine, the source fill and the production of ring blocks.

#include "audio/CVNReadAheadReader.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/ThreadPriority.h"
#include "platform/dsp/TimeStretcher.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRequestTimeoutMs = 3000;
constexpr float kSourceClip = 0.999f;

// The libraries size their buffers to the factors they meet (the HQ resampler to the pitch ratio, the HQ and Pro
// buffers to what both factors make of a block). A handle that has met the ends of its ranges once, and is then
// reset, allocates at no later change of pitch or tempo. Each end is met for `blocks` blocks: the Pro engine's
// input buffer grows to what one of its steps takes at the fastest factor (about six blocks at +300 % and an
// octave down), the HQ engine's after two. Blocks are as long as the longest read the handle is given.
void prepareStretcher(platform::TimeStretcher& kit, CVNRange tempo, CVNRange pitch, float* const* in, float* const* out,
                      size_t outFrames, int blocks, size_t blockFrames = CVNTimeStretchAudioPlayer::kKitBlockFrames) {
    for (int c = 0; c < 2; ++c)
        std::fill(in[c], in[c] + blockFrames, 0.0f);
    for (const double percent : {tempo.min, tempo.max}) {
        for (const double semitones : {pitch.min, pitch.max}) {
            kit.setTimeFactor(1.0 / (percent * 0.01 + 1.0));
            kit.setPitchFactor(std::pow(2.0, semitones / 12.0));
            for (int k = 0; k < blocks; ++k) {
                kit.process(in, blockFrames, out, outFrames);
                while (kit.retrieve(out, outFrames) > 0) {
                }
            }
        }
    }
    kit.setTimeFactor(1.0);
    kit.setPitchFactor(1.0);
    kit.reset();
}

// The HQ library allocates when it resets, and preparing a handle takes longer than the processing thread may
// stop. A helper thread prepares two HQ handles and offers one; a reset for a seek or a quality switch takes the
// offered one in place of the thread's own, which the helper resets (prepares, the first time it sees it) and
// keeps for the next offer. The exchange is two atomic operations and a semaphore post: the processing thread
// never waits for the helper.
class SpareStretcher {
public:
    SpareStretcher(CVNRange tempo, CVNRange pitch, std::atomic<bool>& readyFlag, std::atomic<uint64_t>& readied,
                   const std::atomic<bool>& held)
        : m_tempo(tempo), m_pitch(pitch), m_readyFlag(readyFlag), m_readied(readied), m_held(held) {
        m_helper = std::thread([this] { run(); });
    }
    ~SpareStretcher() {
        m_quit = true;
        m_wake.post();
        m_helper.join();
        m_readyFlag = false;
        delete m_ready.load();
        delete m_used.load();
    }
    SpareStretcher(const SpareStretcher&) = delete;
    SpareStretcher& operator=(const SpareStretcher&) = delete;

    bool offered() const { return m_ready.load() != nullptr; }
    // Puts the offered handle in place of `kit` (which may be none), ready for the factors of its next block;
    // false when none is offered.
    bool swap(std::unique_ptr<platform::TimeStretcher>& kit) {
        platform::TimeStretcher* fresh = m_ready.exchange(nullptr);
        if (!fresh)
            return false;
        m_readyFlag = false;
        m_used = kit.release();
        kit.reset(fresh);
        m_wake.post();
        return true;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "Stretcher Reset");
        // Created by the processing thread, it would inherit its real-time priority: preparing a handle takes
        // a second or more of CPU, which must not compete with the device and the processing thread.
        platform::setCurrentThreadPriority(platform::ThreadPriority::Normal);
        platform::OwnedAudioBufferList in;
        platform::OwnedAudioBufferList out;
        if (!in.allocate(2, CVNTimeStretchAudioPlayer::kWorkFrames) ||
            !out.allocate(2, CVNTimeStretchAudioPlayer::kWorkFrames))
            return;
        float* inPtrs[2] = {in.channel(0), in.channel(1)};
        float* outPtrs[2] = {out.channel(0), out.channel(1)};
        std::vector<const platform::TimeStretcher*> prepared;
        std::vector<std::unique_ptr<platform::TimeStretcher>> kept;
        // Handles are freed only once this thread has ended, so an address names one handle.
        // A handle is offered only while none waits to be taken back: so an exchange, which takes the offered one,
        // never puts its handle over another given back, and a handle offered is one the next reset can take.
        auto offerKept = [&] {
            if (!kept.empty() && !m_ready.load() && !m_used.load()) {
                offer(std::move(kept.back()));
                kept.pop_back();
            }
        };
        auto ready = [&](std::unique_ptr<platform::TimeStretcher> kit) {
            if (std::find(prepared.begin(), prepared.end(), kit.get()) == prepared.end()) {
                prepareStretcher(*kit, m_tempo, m_pitch, inPtrs, outPtrs, CVNTimeStretchAudioPlayer::kWorkFrames, 2);
                prepared.push_back(kit.get());
            } else {
                kit->reset();
            }
            kept.push_back(std::move(kit));
            offerKept();
            m_readied.fetch_add(1);
        };
        while (m_held.load() && !m_quit.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int k = 0; k < 2 && !m_quit.load(); ++k)
            if (auto kit = platform::TimeStretcher::create(platform::TimeStretchQuality::HQ, 2,
                                                           CVNTimeStretchAudioPlayer::kFramesPerSecond))
                ready(std::move(kit));
        for (;;) {
            m_wake.wait();
            if (m_quit.load())
                return;
            std::unique_ptr<platform::TimeStretcher> used(m_used.exchange(nullptr));
            offerKept();
            if (used)
                ready(std::move(used));
        }
    }
    void offer(std::unique_ptr<platform::TimeStretcher> kit) {
        m_ready = kit.release();
        m_readyFlag = true;
    }

    const CVNRange m_tempo;
    const CVNRange m_pitch;
    std::atomic<platform::TimeStretcher*> m_ready{nullptr};
    std::atomic<platform::TimeStretcher*> m_used{nullptr};
    std::atomic<bool>& m_readyFlag;
    std::atomic<uint64_t>& m_readied;
    const std::atomic<bool>& m_held;
    std::atomic<bool> m_quit{false};
    CVNSemaphore m_wake;
    std::thread m_helper;
};

// The longest read given to the Pro handle: faster than the song one step of its engine takes more than a
// block (2,118 frames at 1.5x, 4,144 at 2x), and each read is a turn of the whole pipeline.
constexpr size_t kProReadFrames = platform::TimeStretcher::kMaxBlockFrames;

CVNRange unite(CVNRange a, CVNRange b) {
    return CVNRange{std::min(a.min, b.min), std::max(a.max, b.max)};
}

} // namespace

// The thread's private working state: only the processing thread touches it.
struct CVNTimeStretchAudioPlayer::Thread final {
    explicit Thread(CVNTimeStretchAudioPlayer& player) : p(player) {}

    CVNTimeStretchAudioPlayer& p;
    platform::OwnedAudioBufferList in;
    platform::OwnedAudioBufferList out;
    float* inPtrs[2] = {};
    float* outPtrs[2] = {};
    std::unique_ptr<platform::TimeStretcher> hq;
    std::unique_ptr<platform::TimeStretcher> pro;
    std::unique_ptr<SpareStretcher> hqSpare;

    platform::AudioBufferList* block = nullptr;
    platform::AudioTimeStamp blockStamp;
    uint32_t blockSize = 0;
    uint32_t filled = 0;
    int64_t produced = 0;
    // The latest output position a segment was stamped with: stamps never go back.
    int64_t lastStamp = 0;
    int64_t delayLeft = 0;
    // Output frames still owed to the current file segment.
    int64_t segmentLeft = 0;
    // The segment is output the kit made beyond every segment's share: written as it comes.
    bool segmentIsSurplus = false;
    // Stamps follow the kit's own schedule of output owed per source frame (each frame at the factor in
    // force when it went in), so they stay exact through tempo changes and carry no rounding from segment
    // to segment: `segmentSourceEnd` is the kit's source frame where the current segment ends.
    platform::TimeStretcher* drainKit = nullptr;
    double segmentSourceEnd = 0;
    size_t outCount = 0;
    size_t outUsed = 0;
    double ratio = 1.0;
    double loopDelayScale = 1.0;
    bool stopReached = false;
    bool bufferResetPending = false;
    bool kitResetPending = false;
    int knownQuality = 0;
    int64_t framesRead = 0;
    // Tempo changes wait here, out of the buffering queue, for the output frame where the stretcher's output at
    // the new factor begins (before output the handle made at the old factor from source read after it).
    struct HeldTempo {
        CVNQueueNode::Ptr node;
        int64_t at = 0;
        double source = 0;
    };
    std::array<HeldTempo, 16> held{};
    size_t heldFirst = 0;
    size_t heldCount = 0;
    // The file segment being written: its file frame and the handle's source frame where it starts.
    int64_t currentFileFrame = -1;
    double currentSourceStart = 0;
    int64_t currentLength = 0;
    int64_t lastCallbackSize = -1;
    int64_t lastCallbackOffset = -1;
    // The ring was found full: Pro waits until it is down to the wake-up's mark before it writes again.
    bool refilling = false;

    bool allocate() {
        if (!in.allocate(2, kWorkFrames) || !out.allocate(2, kWorkFrames))
            return false;
        for (uint32_t c = 0; c < 2; ++c) {
            inPtrs[c] = in.channel(c);
            outPtrs[c] = out.channel(c);
        }
        return true;
    }

    // Segments pushed since the last read are routed first, so a parameter change made now takes effect at
    // the first frame of the next read rather than after it.
    void prepareRead() {
        p.fillAudioBufferAndHandleActionsForFrames(0, inPtrs);
        p.executeProcessingAudioSegmentsToFrame(framesRead);
    }

    void resetLoopState() {
        framesRead = 0;
        segmentLeft = 0;
        segmentIsSurplus = false;
        delayLeft = 0;
        outCount = outUsed = 0;
        ratio = loopDelayScale = 1.0;
        lastCallbackOffset = -1;
        filled = 0;
        stopReached = false;
        bufferResetPending = true;
        kitResetPending = true;
        currentFileFrame = -1;
        // Under the processing mutex (the pool's).
        for (; heldCount > 0; --heldCount, heldFirst = (heldFirst + 1) % held.size())
            CVNPutPlaybackSegmentNode(p.m_pipeline, std::move(held[heldFirst].node));
        heldFirst = 0;
    }

    void run();
    void act(int state);
    void holdTempoSegments(const platform::TimeStretcher& kit);
    void releaseHeldTempoSegments();
    // Output frames that may still be written before a held tempo change is due.
    int64_t roomBeforeHeldTempo() const { return heldCount > 0 ? held[heldFirst].at - produced : INT64_MAX; }
    void productionStep();
    void prepareBlock(bool deriveSize);
    void commitBlock();
    void kitStep();
    void takeBufferingSegments();
    // The kit's output frame of the next frame to write, and the frames owed up to the segment's end.
    int64_t kitOutputFrame() const {
        return drainKit ? drainKit->outputFramesProduced() - int64_t(outCount) + int64_t(outUsed) : 0;
    }
    int64_t owedToSegmentEnd() const {
        return drainKit ? std::llround(drainKit->outputFrameForSourceFrame(segmentSourceEnd)) - kitOutputFrame() : 0;
    }
    float* blockChannel(uint32_t c) const { return static_cast<float*>(block->mBuffers[c].mData); }
};

uint32_t CVNTimeStretchAudioPlayer::blockSizeForCallbackBufferSize(int64_t n) {
    if (n == -1)
        return 512;
    for (const int64_t size : {512, 384, 256})
        if (n > 0 && size <= n && n % size == 0)
            return uint32_t(size);
    return 128;
}

QString CVNTimeStretchAudioPlayer::stringFromProcessAudioThreadState(int state) {
    static const char* const names[] = {"Nil",        "Start",   "Stop",   "GoSleep",       "Sleeping",   "GoProcess",
                                        "Processing", "GoReset", "GoSeek", "GoSeekPending", "SeekPending"};
    if (state < 0 || state > 10)
        return QStringLiteral("Nil");
    return QString::fromLatin1(names[state]);
}

// ---- Requests

void CVNTimeStretchAudioPlayer::doSetProcessAudioThreadState(int state) {
    if (m_threadState.exchange(state) != state)
        m_audioProcessCond.broadcast();
}

bool CVNTimeStretchAudioPlayer::waitUntilStateDiffers(int value, bool equal) {
    const timespec deadline = CVNCondition::deadlineAfter(kRequestTimeoutMs);
    while (equal ? m_threadState.load() != value : m_threadState.load() == value) {
        if (!m_audioProcessCond.waitUntil(m_lock, deadline) &&
            (equal ? m_threadState.load() != value : m_threadState.load() == value)) {
            // A request nobody answers turns into a full reset.
            doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoReset);
            return false;
        }
    }
    return true;
}

void CVNTimeStretchAudioPlayer::doProcessAudioThreadWaitForStateChange() {
    waitUntilStateDiffers(m_threadState.load(), false);
}
void CVNTimeStretchAudioPlayer::doProcessAudioThreadWaitForState(int state) {
    waitUntilStateDiffers(state, true);
}

bool CVNTimeStretchAudioPlayer::processAudioThreadStart() {
    registerPublications();
    m_lock.lock();
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        const int state = m_threadState.load();
        if (state == CVNProcessAudioThreadStateNil) {
            if (m_thread.joinable()) {
                // The previous thread has ended (or is about to): collect it.
                m_lock.unlock();
                m_thread.join();
                m_lock.lock();
            }
            doSetProcessAudioThreadState(CVNProcessAudioThreadStateStart);
            m_thread = std::thread([this] { processAudioThread(); });
            doProcessAudioThreadWaitForStateChange();
            started = m_threadState.load() == CVNProcessAudioThreadStateGoReset ||
                      m_threadState.load() > CVNProcessAudioThreadStateGoSleep;
        } else if (state == CVNProcessAudioThreadStateStart || state == CVNProcessAudioThreadStateGoReset) {
            started = true;
        } else if (state == CVNProcessAudioThreadStateStop) {
            doProcessAudioThreadStop();
        } else {
            doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoReset);
            started = true;
        }
    }
    m_lock.unlock();
    return started;
}

void CVNTimeStretchAudioPlayer::doProcessAudioThreadStop() {
    const int state = m_threadState.load();
    if (state == CVNProcessAudioThreadStateNil)
        return;
    if (state != CVNProcessAudioThreadStateStop)
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateStop);
    while (m_threadState.load() != CVNProcessAudioThreadStateNil)
        if (!waitUntilStateDiffers(CVNProcessAudioThreadStateNil, true))
            doSetProcessAudioThreadState(CVNProcessAudioThreadStateStop);
}

void CVNTimeStretchAudioPlayer::processAudioThreadStop() {
    m_lock.lock();
    doProcessAudioThreadStop();
    m_lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
}

void CVNTimeStretchAudioPlayer::doProcessAudioThreadSleep() {
    const int s = m_threadState.load();
    if (s == CVNProcessAudioThreadStateStart || s >= CVNProcessAudioThreadStateGoProcess) {
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoSleep);
        doProcessAudioThreadWaitForStateChange();
    }
}

void CVNTimeStretchAudioPlayer::processAudioThreadSleep() {
    m_lock.lock();
    doProcessAudioThreadSleep();
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::doProcessAudioThreadProcess() {
    const int s = m_threadState.load();
    if (s == CVNProcessAudioThreadStateStart || s == CVNProcessAudioThreadStateGoSleep ||
        s == CVNProcessAudioThreadStateSleeping || s >= CVNProcessAudioThreadStateGoReset) {
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoProcess);
        doProcessAudioThreadWaitForStateChange();
    }
}

void CVNTimeStretchAudioPlayer::processAudioThreadProcess() {
    m_lock.lock();
    doProcessAudioThreadProcess();
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::processAudioThreadSeek() {
    m_lock.lock();
    const int s = m_threadState.load();
    if ((s >= CVNProcessAudioThreadStateGoSleep && s <= CVNProcessAudioThreadStateProcessing) ||
        s == CVNProcessAudioThreadStateGoSeekPending || s == CVNProcessAudioThreadStateSeekPending) {
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoSeek);
        doProcessAudioThreadWaitForStateChange();
    }
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::doProcessAudioThreadSeekPending() {
    const int s = m_threadState.load();
    if (s >= CVNProcessAudioThreadStateGoSleep && s <= CVNProcessAudioThreadStateProcessing) {
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoSeekPending);
        doProcessAudioThreadWaitForStateChange();
    }
}

// ---- Thread body

void CVNTimeStretchAudioPlayer::processAudioThread() {
    pthread_setname_np(pthread_self(), "Process Audio");
    // Below the device's callback thread, which must never wait behind a stretch call.
    platform::setCurrentThreadPriority(platform::ThreadPriority::Processing);
    // Status changes, seeks and playhead actions of this thread reach the main thread through its own ring.
    setPublicationProducer(true, true);
    struct Unregister {
        CVNTimeStretchAudioPlayer& p;
        ~Unregister() { p.setPublicationProducer(true, false); }
    } unregister{*this};
    Thread t(*this);
    bool ready = !m_threadFailsForTesting.load() && t.allocate();
    if (ready) {
        t.pro = platform::TimeStretcher::create(platform::TimeStretchQuality::Pro, 2, kFramesPerSecond);
        ready = t.pro != nullptr;
    }
    if (ready) {
        // The Pro handle is prepared here (a few milliseconds); the HQ handles by the spare's helper. Pro also
        // stands in for HQ, at HQ's factors, while no prepared HQ handle is offered: it meets both ranges.
        prepareStretcher(*t.pro, unite(m_tempoRangePro, m_tempoRangeHQ), unite(m_pitchRangePro, m_pitchRangeHQ),
                         t.inPtrs, t.outPtrs, kWorkFrames, 8, kProReadFrames);
        t.hqSpare = std::make_unique<SpareStretcher>(m_tempoRangeHQ, m_pitchRangeHQ, m_hqSpareReady, m_hqSparesReadied,
                                                     m_hqSpareHeldForTesting);
    }
    if (!ready) {
        countError();
        m_lock.lock();
        doSetProcessAudioThreadState(CVNProcessAudioThreadStateNil);
        m_lock.unlock();
        return;
    }
    t.knownQuality = audioQuality();
    m_circularBufferWasEmpty = 0;
    t.run();
}

void CVNTimeStretchAudioPlayer::Thread::run() {
    for (;;) {
        p.flushPublications();
        if (p.m_threadState.load() == CVNProcessAudioThreadStateProcessing) {
            productionStep();
            p.passDone(produced);
            continue;
        }
        p.m_lock.lock();
        const int state = p.m_threadState.load();
        if (state == CVNProcessAudioThreadStateNil || state == CVNProcessAudioThreadStateStop) {
            if (state == CVNProcessAudioThreadStateStop)
                if (auto reader = p.m_fileReader.borrow())
                    reader->seekToStart();
            hqSpare.reset();
            hq.reset();
            pro.reset();
            if (state == CVNProcessAudioThreadStateStop)
                p.doSetProcessAudioThreadState(CVNProcessAudioThreadStateNil);
            p.m_lock.unlock();
            return;
        }
        act(state);
        p.m_lock.unlock();
    }
}

void CVNTimeStretchAudioPlayer::Thread::act(int state) {
    switch (state) {
    case CVNProcessAudioThreadStateStart:
        p.doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoReset);
        return;
    case CVNProcessAudioThreadStateGoSleep:
        p.doSetProcessAudioThreadState(CVNProcessAudioThreadStateSleeping);
        return;
    case CVNProcessAudioThreadStateSleeping:
    case CVNProcessAudioThreadStateSeekPending:
        p.m_audioProcessCond.wait(p.m_lock);
        return;
    case CVNProcessAudioThreadStateGoSeekPending:
        p.setPlayheadAction(5);
        p.doSetProcessAudioThreadState(CVNProcessAudioThreadStateSeekPending);
        p.m_audioProcessCond.wait(p.m_lock);
        return;
    case CVNProcessAudioThreadStateGoProcess:
    case CVNProcessAudioThreadStateGoReset:
    case CVNProcessAudioThreadStateGoSeek:
        break;
    default:
        return;
    }
    if (state != CVNProcessAudioThreadStateGoSeek) {
        p.m_musicBuffer.clear();
        p.equalizerResetMediaEQ();
        p.m_callbackBufferOffset = -1;
        p.m_playbackProcessMonoFrame = 0;
        p.m_playbackProcessSeekForced = true;
        p.m_callbackMonoFrame = -1;
        p.m_finalOutputMonoFrame = -1;
        lastCallbackSize = -1;
        block = nullptr;
        produced = lastStamp = 0;
    }
    p.m_pipeline.returnPipelineToPool();
    p.m_bufferingProcessFrameOffset = p.m_playbackProcessMonoFrame;
    p.m_bufferingProcessMonoFrame = 0;
    p.m_scrubbDesiredFrame = -1;
    p.m_notifiedFrame = -1;
    p.m_audioNotificationSeekFrame = produced;
    p.m_audioNotificationMonoFrame = p.m_outputSegmentFileFrame = p.m_outputSegmentMonoFrame = -1;
    p.m_outputFirstSeekReceived = false;
    p.synchronizeOutputPlaybackParams();
    p.doAddSeekSegmentToFrame(p.m_playbackProcessFileFrame, p.m_playbackProcessFileFrame,
                              p.m_playbackProcessSeekForced);
    int next;
    if (state == CVNProcessAudioThreadStateGoProcess) {
        next = CVNProcessAudioThreadStateProcessing;
    } else {
        if (p.m_fadeStatus.load() != 0) {
            p.doSetFadeStatusAndUnlock(0);
            p.m_lock.lock();
        }
        if (p.m_threadState.load() == CVNProcessAudioThreadStateGoProcess || p.isPlaying())
            next = CVNProcessAudioThreadStateProcessing;
        else
            next = CVNProcessAudioThreadStateGoSleep;
    }
    p.doSetProcessAudioThreadState(next);
    p.doSetStatusIfCurrentStatusIs(CVNAudioPlayerStatusReady, CVNAudioPlayerStatusLoading);
    resetLoopState();
}

void CVNTimeStretchAudioPlayer::Thread::prepareBlock(bool deriveSize) {
    if (deriveSize) {
        const int64_t n = p.m_callbackBufferSize.load();
        if (blockSize == 0 || n != lastCallbackSize) {
            blockSize = blockSizeForCallbackBufferSize(n);
            lastCallbackSize = n;
        }
    } else if (blockSize == 0) {
        blockSize = blockSizeForCallbackBufferSize(p.m_callbackBufferSize.load());
    }
    const int64_t offset = p.m_callbackBufferOffset.load();
    if (offset != lastCallbackOffset) {
        if (offset != -1)
            blockSize += uint32_t(offset % blockSize);
        lastCallbackOffset = offset;
    }
    blockSize = std::min<uint32_t>(blockSize, kWorkFrames);
    // The ring holds a few device calls, not seconds: a change waits behind that much rendered audio.
    // Before the first call the device's size is not known: room for the largest call a pull may make.
    const int64_t device = p.m_callbackBufferSize.load();
    const uint32_t fill = uint32_t(
        std::max<int64_t>(kRingFillMinFrames, kRingFillCalls * (device > 0 ? device : int64_t(kKitBlockFrames))));
    // A Pro step is a small fraction of a device call, so once the ring is full Pro lets half of it play before it
    // is woken, and refills it in one go: the same bound on the fill, half the wake-ups. HQ's step may take more
    // than a call: it is woken as soon as a block fits, and so is a scrub, whose song bus takes one call per
    // position.
    const bool eachBlock =
        p.m_stretcherQualityInUse.load(std::memory_order_relaxed) == CVNAudioPlayerQualityHQ || p.userIsScrubbing();
    const uint32_t margin = eachBlock ? blockSize : std::max(blockSize, fill / 2);
    const uint32_t wakeAt = fill > margin ? fill - margin : 0;
    const uint32_t queued = p.m_musicBuffer.queuedFrames(p.m_circularAudioBufferFormat, fill);
    const bool room = queued < fill && (eachBlock || !refilling || queued <= wakeAt);
    block = room ? p.m_musicBuffer.prepareEmptyAudioBufferList(2, blockSize * 4) : nullptr;
    refilling = !block;
    if (!block) {
        if (bufferResetPending) {
            p.equalizerResetMediaEQ();
            p.m_musicBuffer.clear();
            bufferResetPending = false;
            return;
        }
        p.m_circularBufferWasEmpty = 0;
        // Bounded wait for the song bus to take audio down to `wakeAt` (it wakes this thread when it does); in Pro
        // the bound lets that much play first, so that a device of large calls wakes it, not the bound.
        p.m_roomWakeFrames.store(wakeAt, std::memory_order_relaxed);
        p.m_waitingForRoom.store(true, std::memory_order_relaxed);
        p.m_audioProcessCond.waitFor(
            p.m_lock, eachBlock ? 10 : 10 + int64_t(double(margin) * 1000.0 / kFramesPerSecond));
        p.m_waitingForRoom.store(false, std::memory_order_relaxed);
        p.m_audioProcessCond.broadcast();
        return;
    }
    blockStamp = platform::AudioTimeStamp{};
    blockStamp.mSampleTime = double(produced);
    blockStamp.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampSMPTETimeValid;
    filled = 0;
}

void CVNTimeStretchAudioPlayer::Thread::commitBlock() {
    if (bufferResetPending) {
        // Audio of the old position plays until the new one is ready, and is dropped now.
        p.equalizerResetMediaEQ();
        p.m_musicBuffer.clear(); // the reservation at the head survives
    }
    if (filled < blockSize)
        for (uint32_t c = 0; c < block->mNumberBuffers; ++c)
            block->mBuffers[c].mDataByteSize = filled * 4;
    blockStamp.mSMPTETime.mFlags =
        (delayLeft != 0 ? kCVNBlockFlagDelayContinues : 0u) | (stopReached ? kCVNBlockFlagLastBeforeStop : 0u);
    p.m_musicBuffer.produceAudioBufferList(&blockStamp);
    block = nullptr;
}

void CVNTimeStretchAudioPlayer::Thread::productionStep() {
    if (!block) {
        p.m_lock.lock();
        prepareBlock(true);
        p.m_lock.unlock();
        // While scrubbing the song bus takes one call's audio per position, so the ring can stay full with output
        // of the old position still held here: a position that waited for the next source read would never be
        // taken. It is taken now, and the reads that follow start there.
        if (!block && p.m_scrubbDesiredFrame.load() != -1)
            p.fillAudioBufferAndHandleActionsForFrames(0, inPtrs);
        return;
    }
    const int64_t space = int64_t(blockSize) - int64_t(filled);
    if (space <= 0 || stopReached) {
        p.m_lock.lock();
        commitBlock();
        if (!stopReached) {
            if (p.userIsScrubbing())
                p.m_audioProcessCond.waitFor(p.m_lock, 10);
            bufferResetPending = false;
            prepareBlock(false);
        } else {
            p.doSetProcessAudioThreadState(CVNProcessAudioThreadStateGoSleep);
            bufferResetPending = false;
        }
        p.m_lock.unlock();
        return;
    }
    if (delayLeft >= 1) {
        const int64_t n = std::min(delayLeft, space);
        for (uint32_t c = 0; c < 2; ++c)
            std::memset(blockChannel(c) + filled, 0, size_t(n) * 4);
        delayLeft -= n;
        produced += n;
        filled += uint32_t(n);
        return;
    }
    if (roomBeforeHeldTempo() <= 0) {
        p.m_lock.lock();
        releaseHeldTempoSegments();
        p.m_lock.unlock();
    }
    if (segmentLeft > 0 && outUsed < outCount) {
        const int64_t available = int64_t(outCount - outUsed);
        if (!segmentIsSurplus) {
            segmentLeft = owedToSegmentEnd();
            if (segmentLeft < 1) {
                segmentLeft = 0;
                return;
            }
        }
        const int64_t c = std::min({segmentLeft, available, space, roomBeforeHeldTempo()});
        for (uint32_t ch = 0; ch < 2; ++ch)
            std::memcpy(blockChannel(ch) + filled, outPtrs[ch] + outUsed, size_t(c) * 4);
        outUsed += size_t(c);
        segmentLeft -= c;
        produced += c;
        filled += uint32_t(c);
        return;
    }
    if (outUsed >= outCount)
        kitStep();
    takeBufferingSegments();
}

void CVNTimeStretchAudioPlayer::Thread::kitStep() {
    p.m_lock.lock();
    const int asked = p.m_audioQuality.load();
    const std::shared_ptr<CVNAudioPlayerEngine> engine = p.m_engine;
    p.m_lock.unlock();
    // An HQ handle that starts (a reset, a switch to HQ) must be one the helper prepared: the library allocates
    // when it resets or meets a new factor. Until one is offered (the first moments after the thread started, or
    // two resets closer together than one reset takes) the Pro handle plays, at HQ's factors, and hands over to
    // HQ at its first call once one is: a moment in the other quality rather than allocations here.
    // An export is no real-time pull: it waits for nothing and is HQ from its first frame.
    const bool exporting = p.m_exportRendering.load(std::memory_order_relaxed);
    const bool hqStarts = knownQuality != CVNAudioPlayerQualityHQ || kitResetPending;
    const bool hqWaits = asked == CVNAudioPlayerQualityHQ && hqStarts && !exporting && !(hqSpare && hqSpare->offered());
    const int quality = hqWaits ? CVNAudioPlayerQualityPro : asked;
    // Whose factors the handle in use plays at.
    const bool hqFactors = asked == CVNAudioPlayerQualityHQ;
    if (quality != knownQuality) {
        // The old handle first plays out what it owes for the source it was given, so the new one starts
        // exactly where the heard audio is (skipping that source instead would jump ahead by its latency).
        if (!kitResetPending) {
            platform::TimeStretcher& old = knownQuality == CVNAudioPlayerQualityHQ ? *hq : *pro;
            drainKit = &old;
            outCount = old.finish(outPtrs, kWorkFrames);
            if (outCount > 0) {
                ratio = old.timeFactor();
                outUsed = 0;
                return;
            }
        }
        knownQuality = quality;
        kitResetPending = true;
    }
    if (kitResetPending) {
        if (quality != CVNAudioPlayerQualityHQ) {
            if (hqWaits)
                p.m_hqResetsOnPro.fetch_add(1, std::memory_order_relaxed);
            pro->reset();
        } else if (!hqSpare || !hqSpare->swap(hq)) {
            // An export with none offered yet: reset (or create) in place, which allocates.
            if (hq)
                hq->reset();
            else
                hq = platform::TimeStretcher::create(platform::TimeStretchQuality::HQ, 2, kFramesPerSecond);
        }
        // The new handle's schedule starts at the next source read; what the old one was owed went out
        // through its finish.
        drainKit = quality == CVNAudioPlayerQualityHQ ? hq.get() : pro.get();
        segmentSourceEnd = 0;
        segmentLeft = 0;
        segmentIsSurplus = false;
        p.m_stretcherQualityInUse.store(quality, std::memory_order_relaxed);
    }
    const bool delayFollowsTempo = engine && engine->loopDelayType() == 2;
    outCount = 0;
    if (quality == CVNAudioPlayerQualityHQ || quality == CVNAudioPlayerQualityPro) {
        const bool isHQ = hqFactors;
        platform::TimeStretcher& kit = quality == CVNAudioPlayerQualityHQ ? *hq : *pro;
        outCount = kit.retrieve(outPtrs, kWorkFrames);
        // Each handle is fed what its engine asks for, so that output comes in small steps and a new factor
        // reaches the engine at its next call; they hold back their start, so feed until one answers or the
        // source ends. Factors due at the next source frame are set before each read.
        while (outCount == 0) {
            prepareRead();
            kit.setPitchFactor(isHQ ? p.m_kitPitchFactorHQ.load() : p.m_kitPitchFactorPro.load());
            const double before = kit.timeFactor();
            kit.setTimeFactor(isHQ ? p.m_kitTimeFactorHQ.load() : p.m_kitTimeFactorPro.load());
            if (kit.timeFactor() != before)
                holdTempoSegments(kit);
            loopDelayScale = delayFollowsTempo ? kit.timeFactor() : 1.0;
            const size_t most = quality == CVNAudioPlayerQualityHQ ? size_t(kKitBlockFrames) : kProReadFrames;
            const int64_t want = int64_t(std::min(kit.inputWanted(), most));
            const int64_t read = p.fillAudioBufferAndHandleActionsForFrames(want, inPtrs);
            framesRead += read;
            if (read > 0)
                outCount = kit.process(inPtrs, size_t(read), outPtrs, kWorkFrames);
            if (read < want) {
                float* rest[2] = {outPtrs[0] + outCount, outPtrs[1] + outCount};
                outCount += kit.finish(rest, kWorkFrames - outCount);
                break;
            }
        }
        ratio = kit.timeFactor();
    }
    kitResetPending = false;
    outUsed = 0;
}

void CVNTimeStretchAudioPlayer::Thread::holdTempoSegments(const platform::TimeStretcher& kit) {
    // The handle's new factor is heard from the output frame where its schedule changes; the tempo segments
    // already executed wait for that frame instead of the end of the source read before them.
    p.m_lock.lock();
    int64_t at = produced + std::llround(kit.factorStartOutputFrame()) - kit.outputFramesProduced();
    at = std::max(at, heldCount > 0 ? held[(heldFirst + heldCount - 1) % held.size()].at : produced);
    const int64_t executed = p.m_bufferingProcessMonoFrame;
    CVNQueue& buffering = *p.m_pipeline.playbackBufferingSegments;
    for (CVNQueueNode::Ptr node = buffering.headNode(); node && heldCount < held.size();) {
        CVNQueueNode::Ptr next = node->next();
        const CVNAudioSegment* seg = static_cast<CVNAudioSegmentNode*>(node.get())->segment();
        // An output action marked with the tempo (the trainer's step) is heard with the change before it.
        const bool tempo =
            seg->param() == CVNPlaybackParamTypeTempo &&
            (seg->type() == CVNAudioSegmentTypeProParam || seg->type() == CVNAudioSegmentTypeOutputAction);
        if (tempo && seg->processPosition() <= executed) {
            HeldTempo& h = held[(heldFirst + heldCount++) % held.size()];
            h.node = buffering.doPopNode(node);
            h.at = at;
            h.source = kit.factorStartSourceFrame();
        }
        node = std::move(next);
    }
    p.m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::Thread::releaseHeldTempoSegments() {
    while (heldCount > 0 && held[heldFirst].at <= produced) {
        HeldTempo& h = held[heldFirst];
        CVNAudioSegment* seg = static_cast<CVNAudioSegmentNode*>(h.node.get())->segment();
        seg->setOutputPosition(h.at);
        lastStamp = std::max(lastStamp, h.at);
        // The file frame heard there: within the file segment being written.
        if (currentFileFrame >= 0)
            seg->setFilePosition(currentFileFrame +
                                 std::clamp<int64_t>(std::llround(h.source - currentSourceStart), 0, currentLength));
        if (p.m_stampHook.load(std::memory_order_relaxed))
            p.segmentStamped({seg->type(), seg->param(), seg->value(), seg->outputPosition(), seg->processPosition(),
                              seg->filePosition()});
        seg->setPositionSerial(p.m_positionSerial);
        p.m_pipeline.playbackOutputSegments->pushNode(h.node);
        h.node.reset();
        heldFirst = (heldFirst + 1) % held.size();
        --heldCount;
    }
}

void CVNTimeStretchAudioPlayer::Thread::takeBufferingSegments() {
    p.m_lock.lock();
    p.doRecycleHeardSegments();
    releaseHeldTempoSegments();
    stopReached = false;
    while (p.m_threadState.load() == CVNProcessAudioThreadStateProcessing) {
        if (delayLeft != 0 || stopReached)
            break;
        if (segmentLeft >= 1 && (outUsed != 0 || outCount != 0))
            break;
        CVNQueueNode::Ptr node = p.m_pipeline.playbackBufferingSegments->headNode();
        if (!node) {
            if (outCount > outUsed) {
                // Output beyond the segments' share is written as it comes.
                segmentLeft = int64_t(outCount - outUsed);
                segmentIsSurplus = true;
            } else {
                p.m_audioProcessCond.waitFor(p.m_lock, 100);
            }
            break;
        }
        node = p.m_pipeline.playbackBufferingSegments->popNode();
        CVNAudioSegment* seg = static_cast<CVNAudioSegmentNode*>(node.get())->segment();
        seg->setOutputPosition(std::max(lastStamp, produced));
        // The next source frame's output begins here, but slower than the song the stretcher first sounds it
        // earlier, before the frames owed to the segments before it end: a file segment and an output action at
        // that frame are stamped there (delays, stops and gains act on the output). Faster than the song a frame
        // may fall between the stretcher's windows and sound later, or never: its stamp stays here, so that no
        // stamp lies ahead of the output written.
        const int64_t heard =
            drainKit
                ? produced - std::max<int64_t>(0, std::llround(drainKit->outputLeadAtSourceFrame(segmentSourceEnd)))
                : produced;
        switch (seg->type()) {
        case CVNAudioSegmentTypePlayDelay:
            seg->setLength(int64_t(roundf(float(seg->value() * kFramesPerSecond))));
            delayLeft = seg->length();
            break;
        case CVNAudioSegmentTypeLoopDelay:
            seg->setLength(int64_t(roundf(float(seg->value() * kFramesPerSecond * loopDelayScale))));
            delayLeft = seg->length();
            break;
        case CVNAudioSegmentTypeFile:
            currentFileFrame = seg->filePosition();
            currentSourceStart = segmentSourceEnd;
            currentLength = seg->length();
            segmentSourceEnd += double(seg->length());
            segmentIsSurplus = false;
            segmentLeft = std::max<int64_t>(0, owedToSegmentEnd());
            seg->setOutputPosition(std::max(lastStamp, heard));
            break;
        case CVNAudioSegmentTypeOutputAction:
            seg->setOutputPosition(std::max(lastStamp, heard));
            break;
        case CVNAudioSegmentTypeStop:
        case CVNAudioSegmentTypeLoopOnce:
            stopReached = true;
            seg->setPlaySerial(p.m_playSerial);
            p.doSetStatus(CVNAudioPlayerStatusPlayingToStop);
            break;
        case CVNAudioSegmentTypeEndOfFile:
            stopReached = true;
            seg->setPlaySerial(p.m_playSerial);
            p.doSetStatus(CVNAudioPlayerStatusPlayingToEnd);
            break;
        default:
            break;
        }
        lastStamp = seg->outputPosition();
        if (p.m_stampHook.load(std::memory_order_relaxed))
            p.segmentStamped({seg->type(), seg->param(), seg->value(), seg->outputPosition(), seg->processPosition(),
                              seg->filePosition()});
        seg->setPositionSerial(p.m_positionSerial);
        if (seg->type() == CVNAudioSegmentTypeAUParam)
            p.m_pipeline.playbackCallbackSegments->pushNode(node);
        else
            p.m_pipeline.playbackOutputSegments->pushNode(node);
    }
    p.m_lock.unlock();
}

// ---- Processing-time segments

void CVNTimeStretchAudioPlayer::doRecycleHeardSegments() {
    // Heard output segments are the notifications thread's to return. A song bus pulled without the graph is
    // heard by nobody, so there the segments whose audio has been rendered go back to the pool here, or it runs dry.
    const int64_t rendered = m_finalOutputMonoFrame.load();
    if (!m_finalOutputHeard.load(std::memory_order_relaxed) && rendered >= 0) {
        for (;;) {
            const CVNQueueNode::Ptr& head = m_pipeline.playbackOutputSegments->headNode();
            if (!head)
                break;
            const int64_t at = static_cast<CVNAudioSegmentNode*>(head.get())->segment()->outputPosition();
            if (at < 0 || at >= rendered)
                break;
            CVNPutPlaybackSegmentNode(m_pipeline, m_pipeline.playbackOutputSegments->popNode());
        }
    }
    // Output-time parameters the song bus has applied go back to the pool.
    for (;;) {
        const CVNQueueNode::Ptr& head = m_pipeline.playbackCallbackSegments->headNode();
        if (!head || !static_cast<CVNAudioSegmentNode*>(head.get())->segment()->processed())
            break;
        CVNPutPlaybackSegmentNode(m_pipeline, m_pipeline.playbackCallbackSegments->popNode());
    }
}

void CVNTimeStretchAudioPlayer::executeProcessingAudioSegmentsToFrame(int64_t f) {
    m_lock.lock();
    m_bufferingProcessMonoFrame = f + m_bufferingProcessFrameOffset;
    for (;;) {
        const CVNQueueNode::Ptr& head = m_pipeline.playbackProcessingSegments->headNode();
        if (!head)
            break;
        CVNAudioSegment* seg = static_cast<CVNAudioSegmentNode*>(head.get())->segment();
        if (seg->processPosition() > m_bufferingProcessMonoFrame)
            break;
        CVNQueueNode::Ptr node = m_pipeline.playbackProcessingSegments->popNode();
        if (seg->type() == CVNAudioSegmentTypeProParam) {
            if (seg->param() == CVNPlaybackParamTypeTempo)
                doSetTempoChange(float(seg->value()), false);
            else if (seg->param() == CVNPlaybackParamTypePitch)
                doSetPitchSemiTones(float(seg->value()));
        }
        CVNPutPlaybackSegmentNode(m_pipeline, node);
    }
    m_lock.unlock();
}

// ---- Source fill

void CVNTimeStretchAudioPlayer::seekFileToFrame(int64_t frame) {
    if (const auto reader = m_fileReader.borrow())
        reader->seekToFrame(std::min(frame, fileLengthInFrames()));
}

int64_t CVNTimeStretchAudioPlayer::fillAudioBufferAndHandleActionsForFrames(int64_t n, float* const* buffers) {
    m_lock.lock();
    std::shared_ptr<CVNAudioPlayerEngine> engine = m_engine;
    m_lock.unlock();
    int64_t next = engine ? engine->inputActionFrame() : CVNAudioPlayerEngine::kNoAction;
    m_lock.lock();
    int64_t running = m_playbackProcessFileFrame;
    int64_t remaining = n;
    int64_t pushed = 0;
    // A pending scrub position is taken even when nothing is to be read.
    while (remaining > 0 || m_scrubbDesiredFrame.load() != -1) {
        if (m_status.load() != CVNAudioPlayerStatusPlaying || m_pipeline.playbackProcessContainsStop())
            break;
        if (next == CVNAudioPlayerEngine::kAskAgain) {
            m_lock.unlock();
            next = engine ? engine->inputExecuteActionsAtFrame(m_playbackProcessFileFrame, playingMode(),
                                                               userIsScrubbing())
                          : CVNAudioPlayerEngine::kNoAction;
            m_lock.lock();
            continue;
        }
        if (const int64_t scrub = m_scrubbDesiredFrame.load(); scrub != -1) {
            m_scrubbDesiredFrame = -1;
            next = doSeekToFrameAndUnlock(scrub, true, false, false);
            m_lock.lock();
            continue;
        }
        const bool none = next == CVNAudioPlayerEngine::kNoAction;
        const int64_t limit = none ? fileLengthInFrames() : next;
        const int64_t available = limit - m_playbackProcessFileFrame;
        if (available > 0) {
            const int64_t take = std::min(remaining, available);
            auto node = CVNGetPlaybackSegmentNode(m_pipeline);
            node->segment()->setupFileSegmentWithLength(take, m_playbackProcessFileFrame);
            doPushNode(node);
            m_playbackProcessFileFrame += take;
            remaining -= take;
            pushed += take;
            const int64_t readTo = m_playbackProcessFileFrame;
            m_lock.unlock();
            if (engine)
                engine->inputReadToFrame(readTo);
            m_lock.lock();
            continue;
        }
        // The end of the song with no action ahead: the engine has its say once, then reading ends here.
        m_lock.unlock();
        const int64_t before = none ? m_playbackProcessFileFrame.load() : -2;
        next = engine ? engine->inputExecuteActionsAtFrame(none ? m_playbackProcessFileFrame.load() : next,
                                                           playingMode(), userIsScrubbing())
                      : CVNAudioPlayerEngine::kNoAction;
        m_lock.lock();
        if (none && next == CVNAudioPlayerEngine::kNoAction && before == m_playbackProcessFileFrame)
            break;
    }

    CVNQueue& fileRead = *m_pipeline.playbackFileReadSegments;
    while (CVNQueueNode::Ptr node = fileRead.popNode())
        CVNPutPlaybackSegmentNode(m_pipeline, node);

    while (CVNQueueNode::Ptr node = m_pipeline.playbackSegmentsToProcess->popNode()) {
        CVNAudioSegment* seg = static_cast<CVNAudioSegmentNode*>(node.get())->segment();
        if (seg->filePosition() == -1)
            seg->setFilePosition(running);
        else
            running = seg->filePosition();
        seg->setProcessPosition(m_playbackProcessMonoFrame);
        auto copyToBuffering = [&] {
            auto copy = CVNGetPlaybackSegmentNode(m_pipeline);
            copy->segment()->setupAsCopyOfSegment(*seg);
            m_pipeline.playbackBufferingSegments->pushNode(copy);
        };
        switch (seg->type()) {
        case CVNAudioSegmentTypeFile:
            m_playbackProcessMonoFrame += seg->length();
            running += seg->length();
            copyToBuffering();
            fileRead.pushNode(node);
            break;
        case CVNAudioSegmentTypeSeek:
            copyToBuffering();
            fileRead.pushNode(node);
            break;
        case CVNAudioSegmentTypeProParam:
            copyToBuffering();
            m_pipeline.playbackProcessingSegments->pushNode(node);
            break;
        case CVNAudioSegmentTypePlayDelay:
        case CVNAudioSegmentTypeLoopDelay:
        case CVNAudioSegmentTypeAUParam:
        case CVNAudioSegmentTypeStop:
        case CVNAudioSegmentTypeLoopOnce:
        case CVNAudioSegmentTypeEndOfFile:
        case CVNAudioSegmentTypeOutputAction:
            m_pipeline.playbackBufferingSegments->pushNode(node);
            break;
        default:
            CVNPutPlaybackSegmentNode(m_pipeline, node);
            break;
        }
    }
    // Borrowed, never owned: the reader is freed where it is owned, never on this thread.
    const auto reader = m_fileReader.borrow();
    m_lock.unlock();

    // Only this thread walks the file-read queue.
    int64_t read = 0;
    float* scratch[2] = {m_audioFloatClipBuffer.channel(0), m_audioFloatClipBuffer.channel(1)};
    for (CVNQueueNode* node = cvnQueueHeadNode(&fileRead); node; node = node->nextForWalk()) {
        auto* seg = static_cast<CVNAudioSegment*>(node->obj().get());
        if (seg->type() == CVNAudioSegmentTypeFile) {
            if (read >= n || !reader)
                continue;
            const int64_t want = std::min(seg->length(), int64_t(kWorkFrames) - read);
            int64_t got = 0;
            if (want > 0) {
                sourceAccess(true);
                got = reader->read(want, scratch, read);
                sourceAccess(false);
            }
            if (got < 0) {
                countError();
                got = 0;
            }
            read += got;
        } else if (seg->type() == CVNAudioSegmentTypeSeek && reader) {
            sourceAccess(true);
            reader->seekToFrame(std::min(seg->filePosition(), fileLengthInFrames()));
            sourceAccess(false);
        }
    }
    read = std::min(read, n);
    for (uint32_t c = 0; c < 2; ++c) {
        for (int64_t k = 0; k < read; ++k)
            buffers[c][k] = std::clamp(scratch[c][k], -kSourceClip, kSourceClip);
        std::fill(buffers[c] + read, buffers[c] + n, 0.0f);
    }
    // Frames the file segments cover but the source could not give (a file cut while playing, a read error)
    // are silence: the stretcher is fed what the segments say, so its schedule keeps to theirs and the song
    // goes on to its end at its pace, rather than one short read at a time.
    return std::max(read, std::min(pushed, n));
}
