// The "Audio Notifications" thread: follows what the listener hears (the final output frame less the
// device latency) through the output queue and publishes it on the main queue in the order of the audio.

#include "audio/CVNAudioSegment.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/CVNTimeStretchAudioPlayerMainWake.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>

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

// The real-time threads' publications: for each of the two producers (the notifications thread, ring 0, and the
// processing thread, ring 1) a ring of fixed records that only it writes and only the main thread reads. Each
// record and each of the player's main-queue blocks takes a number from one counter, and the main thread applies
// records in the order of their numbers, a record only once every block numbered before it has run, so the
// main thread sees them in the order they were made. Writing a record neither allocates nor locks; the main
// thread is woken through the process's one main-thread wake.
struct CVNTimeStretchAudioPlayer::Publications {
    static constexpr size_t kRing = 256;
    // Distinct subjects that coalesce (time, playhead, fade, delay, four output values) and the records that
    // never do (engine actions, statuses).
    static constexpr size_t kBacklog = 16;

    struct Ring {
        std::array<Publication, kRing> records;
        std::atomic<size_t> head{0}; // main thread
        std::atomic<size_t> tail{0}; // producer
        std::atomic<std::thread::id> producer{};
        // Set while a record is being numbered and written, so that the main thread never applies a later
        // number of the other ring before it.
        std::atomic<bool> writing{false};
        // Producer only: what found the ring full, one record per subject, oldest first.
        std::array<Publication, kBacklog> backlog;
        size_t backlogCount = 0;

        bool holdsEngineAction() const {
            for (size_t k = 0; k < backlogCount; ++k)
                if (backlog[k].kind == Publication::EngineAction)
                    return true;
            return false;
        }
        void remove(size_t k) {
            for (; k + 1 < backlogCount; ++k)
                backlog[k] = std::move(backlog[k + 1]);
            --backlogCount;
        }
    };
    static constexpr size_t kNotificationsRing = 0;
    static constexpr size_t kProcessingRing = 1;

    std::array<Ring, 2> rings;
    std::atomic<uint64_t> order{0};
    std::atomic<bool> wakePending{false};
    std::atomic<bool> registered{false};
    // Main-queue blocks posted and not yet run (never touched by the real-time threads).
    std::mutex blocksMutex;
    std::deque<uint64_t> pendingBlocks;

    Ring* producerRing() {
        const std::thread::id self = std::this_thread::get_id();
        for (Ring& r : rings)
            if (r.producer.load(std::memory_order_relaxed) == self)
                return &r;
        return nullptr;
    }
    bool write(Ring& r, Publication& e) {
        const size_t t = r.tail.load(std::memory_order_relaxed);
        if (t - r.head.load(std::memory_order_acquire) == kRing)
            return false;
        r.writing.store(true);
        e.order = order.fetch_add(1);
        r.records[t % kRing] = std::move(e); // the slot's engine was released on the main thread
        r.tail.store(t + 1, std::memory_order_release);
        r.writing.store(false);
        return true;
    }
    void flush(Ring& r) {
        bool wrote = false;
        while (r.backlogCount > 0 && write(r, r.backlog[0])) {
            r.remove(0);
            wrote = true;
        }
        if (wrote)
            wake();
    }
    // A full ring keeps only the latest record of each subject, behind what is already waiting. Engine actions
    // never coalesce (the notifications thread hears no further segment while one waits, see follow()), nor do
    // statuses (every change is announced).
    void post(Ring& r, Publication&& e) {
        if (r.backlogCount == 0 && write(r, e)) {
            wake();
            return;
        }
        const bool coalesces = e.kind != Publication::EngineAction && e.kind != Publication::Status;
        for (size_t k = 0; coalesces && k < r.backlogCount; ++k)
            if (r.backlog[k].kind == e.kind && (e.kind != Publication::OutputValue || r.backlog[k].param == e.param)) {
                r.remove(k);
                break;
            }
        if (r.backlogCount < kBacklog)
            r.backlog[r.backlogCount++] = std::move(e);
        flush(r);
    }
    void wake();
    static void registerPlayer(const std::weak_ptr<CVNTimeStretchAudioPlayer>& player);
};

void CVNTimeStretchAudioPlayer::Publications::wake() { CVNTimeStretchAudioPlayerMainWake::wake(wakePending); }

void CVNTimeStretchAudioPlayer::Publications::registerPlayer(const std::weak_ptr<CVNTimeStretchAudioPlayer>& player) {
    CVNTimeStretchAudioPlayerMainWake::subscribe(player, [](const std::shared_ptr<void>& owner) {
        auto* self = static_cast<CVNTimeStretchAudioPlayer*>(owner.get());
        self->m_publications->wakePending.exchange(false, std::memory_order_acq_rel);
        self->drainPublications(self->nextPendingBlock());
    });
}

CVNTimeStretchAudioPlayer::Publications* CVNTimeStretchAudioPlayer::createPublications() {
    return new Publications;
}

void CVNTimeStretchAudioPlayer::destroyPublications(Publications* q) {
    // The threads have ended. Output actions still waiting go to their engine, as the queued calls would have.
    auto forward = [](Publication& e) {
        if (e.kind == Publication::EngineAction && e.engine)
            platform::DispatchQueue::main()->async(
                [engine = std::move(e.engine), n = uint64_t(e.number)] { engine->outputExecuteAction(n); });
    };
    for (Publications::Ring& r : q->rings) {
        for (size_t h = r.head.load(); h != r.tail.load(); ++h)
            forward(r.records[h % Publications::kRing]);
        for (size_t k = 0; k < r.backlogCount; ++k)
            forward(r.backlog[k]);
    }
    delete q;
}

void CVNTimeStretchAudioPlayer::registerPublications() {
    if (!m_publications->registered.exchange(true))
        Publications::registerPlayer(weakSelf());
}

void CVNTimeStretchAudioPlayer::setPublicationProducer(bool processingThread, bool producing) {
    m_publications->rings[processingThread ? Publications::kProcessingRing : Publications::kNotificationsRing]
        .producer = producing ? std::this_thread::get_id() : std::thread::id();
}

void CVNTimeStretchAudioPlayer::flushPublications() {
    if (Publications::Ring* r = m_publications->producerRing(); r && r->backlogCount > 0)
        m_publications->flush(*r);
}

bool CVNTimeStretchAudioPlayer::publicationsBackedUp() {
    Publications::Ring* r = m_publications->producerRing();
    return r && r->backlogCount > 0;
}

void CVNTimeStretchAudioPlayer::onMain(std::function<void()> block) {
    std::weak_ptr<CVNTimeStretchAudioPlayer> weak = weakSelf();
    if (weak.expired()) {
        platform::DispatchQueue::main()->async(std::move(block));
        return;
    }
    Publications& q = *m_publications;
    // Numbered and queued together, so the queue's order is the numbers' order.
    std::lock_guard guard(q.blocksMutex);
    const uint64_t n = q.order.fetch_add(1);
    q.pendingBlocks.push_back(n);
    platform::DispatchQueue::main()->async([weak = std::move(weak), n, block = std::move(block)] {
        auto self = weak.lock();
        if (self) {
            self->drainPublications(n);
            std::lock_guard guard(self->m_publications->blocksMutex);
            auto& pending = self->m_publications->pendingBlocks;
            pending.erase(std::find(pending.begin(), pending.end(), n));
        }
        block();
        if (self)
            self->drainPublications(self->nextPendingBlock());
    });
}

uint64_t CVNTimeStretchAudioPlayer::nextPendingBlock() {
    std::lock_guard guard(m_publications->blocksMutex);
    const auto& pending = m_publications->pendingBlocks;
    return pending.empty() ? std::numeric_limits<uint64_t>::max() : pending.front();
}

void CVNTimeStretchAudioPlayer::drainPublications(uint64_t before) {
    Publications& q = *m_publications;
    for (;;) {
        size_t tails[2];
        Publications::Ring* first = nullptr;
        for (size_t i = 0; i < q.rings.size(); ++i) {
            Publications::Ring& r = q.rings[i];
            tails[i] = r.tail.load(std::memory_order_acquire);
            const size_t h = r.head.load(std::memory_order_relaxed);
            if (h != tails[i] &&
                (!first || r.records[h % Publications::kRing].order <
                               first->records[first->head.load(std::memory_order_relaxed) % Publications::kRing].order))
                first = &r;
        }
        if (!first)
            return;
        const size_t h = first->head.load(std::memory_order_relaxed);
        Publication& slot = first->records[h % Publications::kRing];
        if (slot.order >= before)
            return;
        // A record of the other ring numbered before this one may be on its way in: its writer wakes the main
        // thread again once it is there.
        bool moved = false;
        for (size_t i = 0; i < q.rings.size(); ++i) {
            if (&q.rings[i] == first)
                continue;
            if (q.rings[i].writing.load())
                return;
            moved = moved || q.rings[i].tail.load(std::memory_order_acquire) != tails[i];
        }
        if (moved)
            continue;
        const Publication e = std::move(slot);
        slot.engine.reset();
        first->head.store(h + 1, std::memory_order_release);
        applyPublication(e);
    }
}

void CVNTimeStretchAudioPlayer::publish(Publication&& e) {
    if (Publications::Ring* r = m_publications->producerRing()) {
        m_publications->post(*r, std::move(e));
        return;
    }
    onMain([weak = weakSelf(), e = std::move(e)] {
        if (auto self = weak.lock())
            self->applyPublication(e);
    });
}

void CVNTimeStretchAudioPlayer::applyPublication(const Publication& e) {
    if (e.kind == Publication::EngineAction) {
        if (e.engine)
            e.engine->outputExecuteAction(uint64_t(e.number));
        return;
    }
    auto self = weakSelf().lock();
    if (!self)
        return;
    switch (e.kind) {
    case Publication::Status:
        logProcessingErrors();
        willChangeValueForKey(QStringLiteral("status"));
        if (e.flag) {
            willChangeValueForKey(QStringLiteral("isPlaying"));
            didChangeValueForKey(QStringLiteral("isPlaying"));
        }
        if (e.param != 0) {
            willChangeValueForKey(QStringLiteral("playingMode"));
            didChangeValueForKey(QStringLiteral("playingMode"));
        }
        didChangeValueForKey(QStringLiteral("status"));
        platform::NotificationCenter::defaultCenter().post(CVNAudioPlayerStatusChangeNotification, self,
                                                           {{QStringLiteral("status"), int(e.number)}});
        break;
    case Publication::CurrentFrame:
        platform::NotificationCenter::defaultCenter().post(
            CVNAudioPlayerCurrentTimeChangeNotification, self,
            {{QStringLiteral("currentTime"), float(e.a)},
             {QStringLiteral("currentFrame"), QVariant::fromValue<qlonglong>(e.number)},
             {QStringLiteral("fromPlayer"), e.flag}});
        break;
    case Publication::PlayheadAction:
        willChangeValueForKey(QStringLiteral("outputPlayheadAction"));
        m_outputPlayheadAction = uint64_t(e.number);
        didChangeValueForKey(QStringLiteral("outputPlayheadAction"));
        break;
    case Publication::FadeStatus:
        willChangeValueForKey(QStringLiteral("fadeStatus"));
        didChangeValueForKey(QStringLiteral("fadeStatus"));
        break;
    case Publication::DelayTime:
        willChangeValueForKey(QStringLiteral("playbackDelayTime"));
        willChangeValueForKey(QStringLiteral("playbackDelayTimeRemaining"));
        willChangeValueForKey(QStringLiteral("playbackDelayIsLoopDelay"));
        m_playbackDelayTime = e.a;
        m_playbackDelayTimeRemaining = e.b;
        m_playbackDelayIsLoopDelay = e.flag;
        didChangeValueForKey(QStringLiteral("playbackDelayIsLoopDelay"));
        didChangeValueForKey(QStringLiteral("playbackDelayTimeRemaining"));
        didChangeValueForKey(QStringLiteral("playbackDelayTime"));
        break;
    case Publication::OutputValue: {
        const float v = float(e.a);
        switch (e.param) {
        case CVNPlaybackParamTypeTempo:
            willChangeValueForKey(QStringLiteral("outputTempoChange"));
            m_outputTempoChange = v;
            didChangeValueForKey(QStringLiteral("outputTempoChange"));
            willChangeValueForKey(QStringLiteral("outputTempoFactor"));
            m_outputTempoFactor = float(e.b);
            didChangeValueForKey(QStringLiteral("outputTempoFactor"));
            break;
        case CVNPlaybackParamTypePitch:
            willChangeValueForKey(QStringLiteral("outputPitchSemiTones"));
            m_outputPitchSemiTones = v;
            didChangeValueForKey(QStringLiteral("outputPitchSemiTones"));
            break;
        case CVNPlaybackParamTypeFileGain:
            willChangeValueForKey(QStringLiteral("outputFileGain"));
            m_outputFileGain = v;
            didChangeValueForKey(QStringLiteral("outputFileGain"));
            break;
        case CVNPlaybackParamTypeFilePan:
            willChangeValueForKey(QStringLiteral("outputFilePan"));
            m_outputFilePan = v;
            didChangeValueForKey(QStringLiteral("outputFilePan"));
            break;
        default:
            break;
        }
        break;
    }
    case Publication::GraphStop:
        stopGraphForHeardStop(uint64_t(e.number));
        break;
    case Publication::EngineAction:
        break;
    }
}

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
        registerPublications();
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
    // Cleared hook first, set context first: a pass that sees a hook finds its context, or none once cleared.
    if (!hook)
        m_notificationPassHook = nullptr;
    m_notificationPassHookContext = context;
    m_notificationPassHook = hook;
}

void CVNTimeStretchAudioPlayer::postDelayTime(double time, double remaining, bool isLoopDelay) {
    // An export renders faster than time passes: its delays are no countdown anyone watches.
    if (m_exportStatus.load() != 0)
        return;
    Publication e;
    e.kind = Publication::DelayTime;
    e.a = time;
    e.b = remaining;
    e.flag = isLoopDelay;
    publish(std::move(e));
}

void CVNTimeStretchAudioPlayer::audioNotificationsThread() {
    pthread_setname_np(pthread_self(), "Audio Notificat"); // the system keeps 15 characters of "Audio Notifications"
    setPublicationProducer(false, true);
    Notifications n{*this};
    n.run();
    setPublicationProducer(false, false);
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
                // What found the ring full is retried every 20 ms until the main thread has made room.
                if (p.publicationsBackedUp())
                    p.m_audioNotificationsCond.waitFor(p.m_lock, 20);
                else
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
        p.m_notificationPasses.fetch_add(1, std::memory_order_release);
        if (auto hook = p.m_notificationPassHook.load()) {
            p.m_lock.unlock();
            // A hook cleared since it was read has no context left.
            if (void* context = p.m_notificationPassHookContext.load())
                hook(context, p.m_audioNotificationMonoFrameOut.load());
            p.m_lock.lock();
        }
    }
}

void CVNTimeStretchAudioPlayer::Notifications::publishOutputValue(float f) {
    if (pendingParam < CVNPlaybackParamTypeTempo || pendingParam > CVNPlaybackParamTypeFilePan)
        return;
    Publication e;
    e.kind = Publication::OutputValue;
    e.param = pendingParam;
    e.a = pendingValue;
    e.b = f;
    p.publish(std::move(e));
}

void CVNTimeStretchAudioPlayer::Notifications::follow() {
    p.flushPublications();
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
    const uint64_t segmentSerial = p.m_outputSegmentPositionSerial;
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
    if (engine) {
        Publication e;
        e.kind = Publication::EngineAction;
        e.number = int64_t(actionNo);
        e.engine = std::move(engine); // released on the main thread
        p.publish(std::move(e));
    }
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
    // The status first: a fade is started by setting its frames and then its status, so a fade out just begun
    // is never taken for one that has ended.
    const int fade = p.m_fadeStatus.load();
    const auto faded = [&] {
        return p.m_fadeFramesRemaining.load() <= 0 && p.m_fadeRendered.load(std::memory_order_acquire);
    };
    if (fade != 0 && faded()) {
        if (fade == 1) {
            force = true;
            p.m_lock.lock();
            // A fade in begun since gives the fade out up.
            if (p.m_fadeStatus.load() == 1 && faded())
                p.doStopHeardToStatusAndUnlock(CVNAudioPlayerStatusHolding);
            else
                p.m_lock.unlock();
            action = 0;
        } else if (fade == 2) {
            p.setFadeStatus(0);
        }
    }
    // 11. Playhead.
    int64_t position = segmentFile;
    if (!hold && segmentMono >= 0)
        position += int64_t(std::trunc(float(m - segmentMono) / f));
    const bool notify = segmentFile >= 0 && firstSeek && (due || force);
    if (notify)
        lastPublished = tick;
    // 12. Keep publications on a 100-ms grid.
    const int64_t e = now - tick;
    if (e > 0)
        tick = now + kTickNs - e % kTickNs;

    // 13.
    p.m_lock.lock();
    // The position is set under the mutex, and only if nobody set the playhead since the segment it follows was
    // queued (a stop's rewind, or a seek made while the last audio before a pause is still being heard out, stays).
    if (segmentFile >= 0 && firstSeek && segmentSerial == p.m_positionSerial)
        p.setCurrentFrame(position, notify, true);
    if (p.m_outputFirstSeekReceived) {
        if (actionFrame >= 0)
            p.setPlayheadAction(action, actionFrame);
        else
            p.setPlayheadAction(action, segmentFile >= 0 ? position : p.currentFrame());
    }
    // 14. The next output segment, if its audio is heard.
    const CVNQueueNode::Ptr& head = p.m_pipeline.playbackOutputSegments->headNode();
    CVNAudioSegment* seg = head ? static_cast<CVNAudioSegmentNode*>(head.get())->segment() : nullptr;
    // An output action that found the ring full holds back the segments after it, so none is lost.
    if (delayRunning || m < p.m_audioNotificationSeekFrame || !seg || seg->outputPosition() > m ||
        p.m_publications->rings[Publications::kNotificationsRing].holdsEngineAction()) {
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
    p.m_outputSegmentPositionSerial = seg->positionSerial();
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
    case CVNAudioSegmentTypeEndOfFile:
        // A play or seek since the stop was buffered has cancelled it.
        if (seg->playSerial() == p.m_playSerial) {
            p.doStopHeardToStatusAndUnlock(seg->type() == CVNAudioSegmentTypeEndOfFile ? CVNAudioPlayerStatusAtEnd
                                                                                       : CVNAudioPlayerStatusHolding);
            p.m_lock.lock();
        }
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
