// The "Audio Notifications" thread: follows what the listener hears (the final output frame less the
// device latency) through the output queue and publishes it on the main queue in the order of the audio.

#include "audio/CVNAudioSegment.h"
#include "audio/CVNTimeStretchAudioPlayer.h"

#include <pthread.h>

#include <cmath>
#include <ctime>

namespace {

enum : int {
    kStateNotRunning = 0,
    kStateStartRequested = 1,
    kStateWaiting = 2,
    kStateFollowing = 3,
    kStateStopRequested = 4,
    kStateEnded = 5,
};

constexpr int kNoParameter = 13;
constexpr int64_t kTickNs = 100000000; // 100 ms

int64_t hostNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

// The thread's own working state.
struct CVNTimeStretchAudioPlayer::Notifications {
    CVNTimeStretchAudioPlayer& p;
    int pendingParam = kNoParameter;
    float pendingValue = 0;
    bool pendingPublished = true;
    bool pendingAction = false;
    uint64_t actionNumber = 0;
    int64_t delayLength = 0;
    int64_t delayStart = -1;
    bool delayIsLoop = false;
    bool delayRunning = false;
    bool delayPublished = false;
    bool hold = false;
    bool force = false;
    int64_t tick = -1;
    int64_t lastPublished = -1;

    void run();
    void follow();
    void publishOutputValue(float f);
};

void CVNTimeStretchAudioPlayer::audioNotificationThreadStart() {
    m_lock.lock();
    const int s = m_notificationThreadState.load();
    if (s == kStateNotRunning || s == kStateEnded) {
        if (m_notificationThread.joinable()) {
            m_lock.unlock();
            m_notificationThread.join();
            m_lock.lock();
        }
        m_notificationThreadState = kStateStartRequested;
        m_notificationThread = std::thread([this] { audioNotificationsThread(); });
        const timespec deadline = CVNCondition::deadlineAfter(2000);
        while (m_notificationThreadState.load() == kStateStartRequested)
            if (!m_audioNotificationsCond.waitUntil(m_lock, deadline))
                break;
    } else if (s == kStateStopRequested) {
        m_notificationThreadState = kStateWaiting;
    }
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::audioNotificationThreadStop() {
    m_lock.lock();
    const int s = m_notificationThreadState.load();
    if (s >= kStateStartRequested && s <= kStateStopRequested) {
        m_notificationThreadState = kStateStopRequested;
        m_audioNotificationsCond.broadcast();
        m_audioNotificationsWake.post();
        const timespec deadline = CVNCondition::deadlineAfter(3000);
        while (m_notificationThreadState.load() != kStateEnded)
            if (!m_audioNotificationsCond.waitUntil(m_lock, deadline))
                break;
    }
    const bool ended = m_notificationThreadState.load() == kStateEnded;
    m_lock.unlock();
    if (ended && m_notificationThread.joinable())
        m_notificationThread.join();
}

void CVNTimeStretchAudioPlayer::setNotificationPassHook(void (*hook)(void*, int64_t), void* context) {
    m_notificationPassHookContext = context;
    m_notificationPassHook = hook;
}

void CVNTimeStretchAudioPlayer::postDelayTime(double time, double remaining, bool isLoopDelay) {
    onMain([weak = weakSelf(), time, remaining, isLoopDelay] {
        auto self = weak.lock();
        if (!self)
            return;
        self->willChangeValueForKey(QStringLiteral("playbackDelayTime"));
        self->willChangeValueForKey(QStringLiteral("playbackDelayTimeRemaining"));
        self->willChangeValueForKey(QStringLiteral("playbackDelayIsLoopDelay"));
        self->m_playbackDelayTime = time;
        self->m_playbackDelayTimeRemaining = remaining;
        self->m_playbackDelayIsLoopDelay = isLoopDelay;
        self->didChangeValueForKey(QStringLiteral("playbackDelayIsLoopDelay"));
        self->didChangeValueForKey(QStringLiteral("playbackDelayTimeRemaining"));
        self->didChangeValueForKey(QStringLiteral("playbackDelayTime"));
    });
}

void CVNTimeStretchAudioPlayer::audioNotificationsThread() {
    pthread_setname_np(pthread_self(), "Audio Notifications");
    Notifications n{*this};
    n.run();
}

void CVNTimeStretchAudioPlayer::Notifications::run() {
    p.m_lock.lock();
    p.m_audioNotificationMonoFrame = p.m_outputSegmentFileFrame = p.m_outputSegmentMonoFrame = -1;
    p.m_audioNotificationMonoFrameOut = -1;
    p.m_outputFirstSeekReceived = false;
    if (p.m_notificationThreadState.load() == kStateStartRequested) {
        p.m_notificationThreadState = kStateWaiting;
        p.m_audioNotificationsCond.broadcast();
    }
    for (;;) {
        const int state = p.m_notificationThreadState.load();
        if (state == kStateNotRunning || state == kStateStopRequested || state == kStateEnded) {
            p.m_notificationThreadState = kStateEnded;
            p.m_audioNotificationsCond.broadcast();
            p.m_lock.unlock();
            return;
        }
        if (state == kStateStartRequested) {
            p.m_notificationThreadState = kStateWaiting;
            continue;
        }
        if (state == kStateWaiting) {
            if (!p.isPlaying()) {
                p.m_outputSegmentFileFrame = p.m_outputSegmentMonoFrame = -1;
                if (delayPublished || delayRunning) {
                    p.m_lock.unlock();
                    p.postDelayTime(0, 0, delayIsLoop);
                    p.m_lock.lock();
                }
                p.setPlayheadAction(0);
                delayRunning = false;
                delayStart = -1;
                p.m_audioNotificationsCond.wait(p.m_lock);
                tick = lastPublished = -1;
                delayPublished = hold = force = false;
            } else {
                p.m_lock.unlock();
                const bool woken = p.m_audioNotificationsWake.waitFor(500);
                p.m_lock.lock();
                // No render signal: the device stopped or the graph is being rebuilt.
                if (!woken)
                    p.setPlayheadAction(0);
                // A song bus pulled without the graph is heard by nobody: there is no output to follow.
                if (!p.m_finalOutputHeard.load(std::memory_order_relaxed))
                    continue;
            }
            if (p.m_notificationThreadState.load() == kStateWaiting)
                p.m_notificationThreadState = kStateFollowing;
            continue;
        }
        follow();
        if (auto hook = p.m_notificationPassHook.load()) {
            p.m_lock.unlock();
            hook(p.m_notificationPassHookContext.load(), p.m_audioNotificationMonoFrameOut.load());
            p.m_lock.lock();
        }
    }
}

void CVNTimeStretchAudioPlayer::Notifications::publishOutputValue(float f) {
    const float v = pendingValue;
    switch (pendingParam) {
    case CVNPlaybackParamTypeTempo:
        p.onMain([weak = p.weakSelf(), v, f] {
            if (auto self = weak.lock()) {
                self->willChangeValueForKey(QStringLiteral("outputTempoChange"));
                self->m_outputTempoChange = v;
                self->didChangeValueForKey(QStringLiteral("outputTempoChange"));
                self->willChangeValueForKey(QStringLiteral("outputTempoFactor"));
                self->m_outputTempoFactor = f;
                self->didChangeValueForKey(QStringLiteral("outputTempoFactor"));
            }
        });
        break;
    case CVNPlaybackParamTypePitch:
        p.onMain([weak = p.weakSelf(), v] {
            if (auto self = weak.lock()) {
                self->willChangeValueForKey(QStringLiteral("outputPitchSemiTones"));
                self->m_outputPitchSemiTones = v;
                self->didChangeValueForKey(QStringLiteral("outputPitchSemiTones"));
            }
        });
        break;
    case CVNPlaybackParamTypeFileGain:
        p.onMain([weak = p.weakSelf(), v] {
            if (auto self = weak.lock()) {
                self->willChangeValueForKey(QStringLiteral("outputFileGain"));
                self->m_outputFileGain = v;
                self->didChangeValueForKey(QStringLiteral("outputFileGain"));
            }
        });
        break;
    case CVNPlaybackParamTypeFilePan:
        p.onMain([weak = p.weakSelf(), v] {
            if (auto self = weak.lock()) {
                self->willChangeValueForKey(QStringLiteral("outputFilePan"));
                self->m_outputFilePan = v;
                self->didChangeValueForKey(QStringLiteral("outputFilePan"));
            }
        });
        break;
    default:
        break;
    }
}

void CVNTimeStretchAudioPlayer::Notifications::follow() {
    // 1. Output-time parameters that the song bus has applied go back to the pool.
    for (;;) {
        const CVNQueueNode::Ptr& head = p.m_pipeline.playbackCallbackSegments->headNode();
        if (!head || !static_cast<CVNAudioSegmentNode*>(head.get())->segment()->processed())
            break;
        CVNPutPlaybackSegmentNode(p.m_pipeline, p.m_pipeline.playbackCallbackSegments->popNode());
    }
    // 2. The tempo of what is heard.
    float f = p.m_finalOutputTempoFactor.load();
    if (pendingParam == CVNPlaybackParamTypeTempo) {
        f = 1.0f / (pendingValue * 0.01f + 1.0f);
        p.m_finalOutputTempoFactor = f;
    }
    // 3. What is audible now.
    bool firstSeek = p.m_outputFirstSeekReceived;
    const int64_t m = p.m_finalOutputMonoFrame.load() - p.m_outputDeviceLatencyFrames.load();
    p.m_audioNotificationMonoFrame = m;
    p.m_audioNotificationMonoFrameOut = m;
    // 4. The playhead action of this pass.
    uint64_t action;
    int64_t actionFrame = -1;
    const bool playing = p.isPlaying();
    if (!playing) {
        action = 0;
        force = p.m_outputFirstSeekReceived;
    } else if (p.userIsScrubbing()) {
        action = p.userScrubAction();
        actionFrame = p.currentFrame();
        firstSeek = false;
    } else if (m >= p.m_audioNotificationSeekFrame) {
        action = force ? 6 : 1;
    } else {
        action = p.playheadAction();
        actionFrame = p.currentFrame();
        firstSeek = false;
    }
    if (action == 0 || action == 5 || action == 6)
        force = p.m_outputFirstSeekReceived;
    const int64_t segmentFile = p.m_outputSegmentFileFrame;
    const int64_t segmentMono = p.m_outputSegmentMonoFrame;
    const bool actionPending = pendingAction;
    const uint64_t actionNo = actionNumber;
    pendingAction = false;
    std::shared_ptr<CVNAudioPlayerEngine> engine = actionPending ? p.m_engine : nullptr;
    // 5. Publication happens without the mutex.
    p.m_lock.unlock();

    // 6. Output values.
    if (pendingParam != kNoParameter) {
        if (action == 1 && pendingParam == CVNPlaybackParamTypeTempo)
            action = 7;
        if (!pendingPublished) {
            publishOutputValue(f);
            pendingPublished = true;
        }
    }
    // 7. Time.
    const int64_t now = hostNs();
    const bool due = lastPublished == -1 || now - lastPublished > kTickNs;
    if (tick == -1)
        tick = now;
    // 8. The engine's output action.
    if (engine)
        p.onMain([engine, actionNo] { engine->outputExecuteAction(actionNo); });
    // 9. Delay countdown.
    if (!delayRunning) {
        if (delayPublished)
            p.postDelayTime(0, 0, delayIsLoop);
        delayPublished = false;
    } else {
        const int64_t remaining = delayStart + delayLength - m;
        if (remaining < 1 || !playing || !firstSeek) {
            p.postDelayTime(0, 0, delayIsLoop);
            delayRunning = false;
            delayPublished = false;
        } else {
            if (!delayPublished || due) {
                p.postDelayTime(double(delayLength) / kFramesPerSecond, double(remaining) / kFramesPerSecond,
                                delayIsLoop);
                delayPublished = true;
                lastPublished = tick;
            }
            action = 0;
        }
        hold = true;
    }
    // 10. Fades.
    if (p.m_fadeFramesRemaining.load() <= 0) {
        const int fade = p.m_fadeStatus.load();
        if (fade == 1) {
            force = true;
            p.pauseStopToStatus(CVNAudioPlayerStatusHolding, true);
            action = 0;
        } else if (fade == 2) {
            p.setFadeStatus(0);
        }
    }
    // 11. Playhead.
    int64_t position = segmentFile;
    if (!hold && segmentMono >= 0)
        position += int64_t(std::trunc(float(m - segmentMono) / f));
    if (segmentFile >= 0 && firstSeek) {
        const bool notify = due || force;
        p.setCurrentFrame(position, notify, true);
        if (notify)
            lastPublished = tick;
    }
    // 12. Keep publications on a 100-ms grid.
    const int64_t e = now - tick;
    if (e > 0)
        tick = now + kTickNs - e % kTickNs;

    // 13.
    p.m_lock.lock();
    if (p.m_outputFirstSeekReceived) {
        if (actionFrame >= 0)
            p.setPlayheadAction(action, actionFrame);
        else
            p.setPlayheadAction(action, segmentFile >= 0 ? position : p.currentFrame());
    }
    // 14. The next output segment, if its audio is heard.
    const CVNQueueNode::Ptr& head = p.m_pipeline.playbackOutputSegments->headNode();
    CVNAudioSegment* seg = head ? static_cast<CVNAudioSegmentNode*>(head.get())->segment() : nullptr;
    if (delayRunning || m < p.m_audioNotificationSeekFrame || !seg || seg->outputPosition() > m) {
        if (p.m_notificationThreadState.load() == kStateFollowing)
            p.m_notificationThreadState = kStateWaiting;
        pendingParam = kNoParameter;
        hold = force = false;
        return;
    }
    // 15. Act on it.
    CVNQueueNode::Ptr node = p.m_pipeline.playbackOutputSegments->popNode();
    p.m_outputSegmentMonoFrame = seg->outputPosition();
    p.m_outputSegmentFileFrame = seg->filePosition();
    pendingParam = kNoParameter;
    delayRunning = hold = force = false;
    switch (seg->type()) {
    case CVNAudioSegmentTypePlayDelay:
    case CVNAudioSegmentTypeLoopDelay:
        delayLength = seg->length();
        delayStart = seg->outputPosition();
        delayIsLoop = seg->type() == CVNAudioSegmentTypeLoopDelay;
        delayRunning = true;
        force = true;
        break;
    case CVNAudioSegmentTypeSeek:
        hold = force = seg->value() == 1.0;
        p.m_outputFirstSeekReceived = true;
        break;
    case CVNAudioSegmentTypeProParam:
    case CVNAudioSegmentTypeAUParam:
        pendingParam = seg->param();
        pendingValue = float(seg->value());
        pendingPublished = seg->outputProcessed();
        break;
    case CVNAudioSegmentTypeStop:
    case CVNAudioSegmentTypeLoopOnce:
        p.m_lock.unlock();
        p.pauseStopToStatus(CVNAudioPlayerStatusHolding, true);
        p.m_lock.lock();
        force = true;
        break;
    case CVNAudioSegmentTypeEndOfFile:
        p.m_lock.unlock();
        p.pauseStopToStatus(CVNAudioPlayerStatusAtEnd, true);
        p.m_lock.lock();
        force = true;
        break;
    case CVNAudioSegmentTypeOutputAction:
        pendingAction = true;
        actionNumber = seg->action();
        break;
    default:
        break;
    }
    CVNPutPlaybackSegmentNode(p.m_pipeline, node);
}
