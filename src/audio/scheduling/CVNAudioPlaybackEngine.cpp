/*
 * Turns changes of the song, the controller, the player and the settings into engine state, asks
 * for the action schedule to be updated, and brings what has been heard back to the main thread.
 * Observed values go into engine fields or shared location objects, whose own observations then
 * start the update timer. In the other direction, output entries get rising numbers and a matching
 * marker in the player, and outputExecuteAction publishes an entry when its number comes back.
 * Separate locks guard published state, the processing side's working copy, the marks with their
 * slices, and the output store. Some calls take over a lock that is already held and release it
 * themselves, so locking and unlocking do not pair up within one function.
 */
#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/CVNTimeStretchAudioPlayerMainWake.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Timer.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>
#include <utility>

using platform::KeyValueChange;
using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using platform::KeyValueObservingOptionOld;
using platform::KeyValueObservingOptionPrior;
using platform::ObjectPtr;

namespace {

// The initial option runs a reaction once during registration, so the value an object already has
// is taken over without a separate read. Anything such a reaction touches must be ready, and
// unlocked, before the observation is added.
constexpr uint64_t kNewInitial = KeyValueObservingOptionNew | KeyValueObservingOptionInitial;

// These names serve both the class description below and the announcements made by the setters. A
// setter that announced a different spelling would leave observers of the registered key without
// news.
const QString kFrameKey = QStringLiteral("frame");
const QString kUpNextMarkKey = QStringLiteral("upNextMark");
const QString kLoopTrainerRepetitionsRemainingKey = QStringLiteral("loopTrainerRepetitionsRemaining");
const QString kLoopEnabledKey = QStringLiteral("loopEnabled");
const QString kLoopTypeKey = QStringLiteral("loopType");
const QString kLoopStartMarkKey = QStringLiteral("loopStartMark");
const QString kLoopEndMarkKey = QStringLiteral("loopEndMark");
const QString kPrevSongThresholdTimeKey = QStringLiteral("prevSongThresholdTime");
const QString kLoopTrainerEnabledKey = QStringLiteral("loopTrainerEnabled");
const QString kLoopTrainerNumLoopsRemainingKey = QStringLiteral("loopTrainerNumLoopsRemaining");
const QString kLoopTrainerStepRepetitionsRemainingKey = QStringLiteral("loopTrainerStepRepetitionsRemaining");
const QString kCurrentMarkKey = QStringLiteral("currentMark");
const QString kCurrentTimeMarkKey = QStringLiteral("currentTimeMark");
const QString kMorphcueMarkKey = QStringLiteral("morphcueMark");
const QString kCurrentNonLoopMarkKey = QStringLiteral("currentNonLoopMark");
const QString kCurrentLoopMarkKey = QStringLiteral("currentLoopMark");

// The parameter sets of the controller by parameter type, and the key each one is observed for.
const std::array<QString, 6>& controllerParamsKeys() {
    // The position in this list is the parameter type that setPlaybackController passes on to
    // bindParams, so the order must match that of parameterKeys below.
    static const std::array<QString, 6> keys{QStringLiteral("tempoPlaybackParams"),
                                             QStringLiteral("pitchPlaybackParams"),
                                             QStringLiteral("mediaGainPlaybackParams"),
                                             QStringLiteral("mediaPanPlaybackParams"),
                                             QStringLiteral("inputGainPlaybackParams"),
                                             QStringLiteral("inputPanPlaybackParams")};
    return keys;
}

const QStringList& parameterKeys() {
    // Same order as the controller's sets: type 2 takes its set from mediaGainPlaybackParams and
    // then observes fileGain on it. Reordering one list alone would store values under the wrong
    // parameter.
    static const QStringList keys{QStringLiteral("tempo"),    QStringLiteral("pitch"),   QStringLiteral("fileGain"),
                                  QStringLiteral("filePan"),  QStringLiteral("lineGain"), QStringLiteral("linePan")};
    return keys;
}

// The cast is unchecked. It holds because the observations added in this engine pass self() as the
// observer.
CVNAudioPlaybackEngine* engineOf(const ObjectPtr& observer) {
    return static_cast<CVNAudioPlaybackEngine*>(observer.get());
}

// Gives null for a missing value and also for an object of another class, so the reactions have
// one empty case to handle.
template <class T> std::shared_ptr<T> objectFrom(const QVariant& v) {
    return platform::isNilOrNull(v) ? nullptr : std::dynamic_pointer_cast<T>(v.value<ObjectPtr>());
}

// A missing number counts as 0, so a song without a stored loop position puts that loop location
// at time 0.
double doubleFrom(const QVariant& v) {
    return platform::isNilOrNull(v) ? 0.0 : v.toDouble();
}

// An absent object is handed out as the explicit null value, which isNilOrNull recognises on the
// reading side.
QVariant objectValue(const ObjectPtr& o) {
    return o ? QVariant::fromValue(o) : platform::nullValue();
}

} // namespace

const platform::ClassInfo& CVNAudioPlaybackEngine::staticClassInfo() {
    using E = CVNAudioPlaybackEngine;
    // Built on first use and kept for the life of the process. The initialisation of a local
    // static runs once, even when several threads ask at the same time.
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<E> b(QStringLiteral("CVNAudioPlaybackEngine"), Object::staticClassInfo());
        // Reads by key go through the same getters that C++ callers use, so both see the same
        // locking and the same value. The keys listed as manual at the end are announced by the
        // setters' own willChange and didChange pairs.
        b.computed(kUpNextMarkKey, [](const E& e) { return objectValue(e.upNextMark()); })
            .computed(kLoopStartMarkKey, [](const E& e) { return objectValue(e.loopStartMark()); })
            .computed(kLoopEndMarkKey, [](const E& e) { return objectValue(e.loopEndMark()); })
            .computed(kLoopEnabledKey, [](const E& e) { return QVariant(e.loopEnabled()); })
            .computed(kLoopTypeKey, [](const E& e) { return QVariant(e.loopType()); })
            .computed(kPrevSongThresholdTimeKey, [](const E& e) { return QVariant(e.prevSongThresholdTime()); })
            .computed(QStringLiteral("framesPerSecond"), [](const E& e) { return QVariant(e.framesPerSecond()); })
            .computed(kLoopTrainerRepetitionsRemainingKey,
                      [](const E& e) { return QVariant::fromValue<qlonglong>(e.loopTrainerRepetitionsRemaining()); })
            .computed(QStringLiteral("loopTrainerEndReached"),
                      [](const E& e) { return QVariant(e.loopTrainerEndReached()); })
            .computed(kLoopTrainerEnabledKey, [](const E& e) { return QVariant(e.loopTrainerEnabled()); })
            .computed(kLoopTrainerNumLoopsRemainingKey,
                      [](const E& e) { return QVariant::fromValue<qlonglong>(e.loopTrainerNumLoopsRemaining()); })
            .computed(
                kLoopTrainerStepRepetitionsRemainingKey,
                [](const E& e) { return QVariant::fromValue<qlonglong>(e.loopTrainerStepRepetitionsRemaining()); })
            .computed(kCurrentMarkKey, [](const E& e) { return objectValue(e.currentMark()); })
            .computed(kCurrentTimeMarkKey, [](const E& e) { return objectValue(e.currentTimeMark()); })
            .computed(kMorphcueMarkKey, [](const E& e) { return objectValue(e.morphcueMark()); })
            .computed(kCurrentNonLoopMarkKey, [](const E& e) { return objectValue(e.currentNonLoopMark()); })
            .computed(kCurrentLoopMarkKey, [](const E& e) { return objectValue(e.currentLoopMark()); })
            .manual(kCurrentMarkKey)
            .manual(kCurrentTimeMarkKey)
            .manual(kMorphcueMarkKey)
            .manual(kCurrentNonLoopMarkKey)
            .manual(kCurrentLoopMarkKey)
            .manual(kLoopTrainerEnabledKey)
            .manual(kUpNextMarkKey)
            .manual(kLoopStartMarkKey)
            .manual(kLoopEndMarkKey)
            .manual(kLoopEnabledKey)
            .manual(kLoopTypeKey)
            .manual(kPrevSongThresholdTimeKey)
            .manual(kLoopTrainerRepetitionsRemainingKey);
        return b.build();
    }();
    return info;
}

// ---- Creation and teardown

std::shared_ptr<platform::DispatchQueue> CVNAudioPlaybackEngine::workerQueue() {
    // One serial queue shared by all engines in the process: background work of two engines runs
    // one after the other, and a long job of one delays the other.
    static const std::shared_ptr<platform::DispatchQueue> queue =
        platform::DispatchQueue::createSerial(kWorkerQueueLabel);
    return queue;
}

CVNAudioPlaybackEngine::CVNAudioPlaybackEngine(Private)
    : m_kvoManager(std::make_shared<CVNKVOManager>()), m_workerQueue(workerQueue()) {
    // The room must exist before the first entry is filed, because fileOutputEntry refuses to
    // enlarge a full store on any thread but the main one.
    m_outputActions.reserve(kOutputRoom);
    // The location objects are made once. Later changes of frame rate or time are written into
    // these same objects, so observations and plans that hold them stay valid.
    for (LocationPtr& location : m_locations)
        location = CVNAudioFileLocation::initWithFramesPerSecond(CVNAudioFileLocation::kDefaultFramesPerSecond);
}

// Creation takes two steps because setup hands out weakSelf() and self(), which need a shared
// pointer that already owns the engine. Inside the constructor there is none yet.
CVNAudioPlaybackEngine::Ptr CVNAudioPlaybackEngine::init() {
    auto engine = std::make_shared<CVNAudioPlaybackEngine>(Private{});
    engine->setup();
    return engine;
}

void CVNAudioPlaybackEngine::setup() {
    // The wake-up is how the processing thread reaches the main thread without queueing a block.
    // The subscription holds the engine weakly, so it does not keep it alive.
    CVNTimeStretchAudioPlayerMainWake::subscribe(weakSelf(), [](const std::shared_ptr<void>& owner) {
        static_cast<CVNAudioPlaybackEngine*>(owner.get())->takeHandBack();
    });
    // Locations move on the main queue, on the worker (a change of frame rate) and on an export's thread: the
    // reactions run on the main queue, never inside the caller's update lock.
    const auto watch = [this](const LocationPtr& location, std::function<void(CVNAudioPlaybackEngine&)> reaction) {
        // No old or new value is requested, since the reactions read the location itself when they
        // run. Several quick moves therefore end in the latest position, not in a replay of the
        // steps.
        m_kvoManager->addKvoWithObject(
            location, self(), kFrameKey, 0, CVNKeyValueObserverBlockMethodMainAsync, {},
            [reaction](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange&) {
                reaction(*engineOf(observer));
            });
    };
    // A moved song start or end has its own action, which is remade under the update lock before
    // the timer is started. The lock's scope ends first, so the timer call runs without it.
    watch(playbackStart(), [](CVNAudioPlaybackEngine& e) {
        {
            std::lock_guard lock(e.m_updateLock);
            e.setupPlaybackStartAction();
        }
        e.startUpdateTimerForReset(false);
    });
    watch(playbackEnd(), [](CVNAudioPlaybackEngine& e) {
        {
            std::lock_guard lock(e.m_updateLock);
            e.setupPlaybackEndAction();
        }
        e.startUpdateTimerForReset(false);
    });
    watch(playbackDuration(), [](CVNAudioPlaybackEngine& e) { e.startUpdateTimerForReset(false); });
    // Moving a loop end asks for an update with a reset, unlike the playback range above. It can
    // also change which loop mark matches the loop, and updateCurrentLoopMark takes the update
    // lock itself, so that lock must not be held here.
    watch(loopStart(), [](CVNAudioPlaybackEngine& e) {
        e.startUpdateTimerForReset(true);
        e.updateCurrentLoopMark();
    });
    watch(loopEnd(), [](CVNAudioPlaybackEngine& e) {
        e.startUpdateTimerForReset(true);
        e.updateCurrentLoopMark();
    });
    m_updateIsReset = true;
}

// Observations end first so that no new reaction is started on an engine being torn down. The
// marks are shared and may outlive the engine, so their delegate is cleared as well.
CVNAudioPlaybackEngine::~CVNAudioPlaybackEngine() {
    m_kvoManager->removeAllKvos();
    if (m_updateTimer)
        m_updateTimer->invalidate();
    for (const MarkPtr& mark : m_marks)
        mark->setDelegate({});
}

// On the main thread the block has finished when this returns; from any other thread it is merely
// queued. A caller must not count on its effects, and anything it captures has to live until it
// runs.
void CVNAudioPlaybackEngine::onMain(std::function<void()> block) {
    if (platform::isMainThread())
        block();
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

// ---- Attachment

template <class T> bool CVNAudioPlaybackEngine::replaceAttached(std::shared_ptr<T>& field, const std::shared_ptr<T>& value) {
    // The old object is kept in a local variable until the lock is released. Ending its
    // observations, and possibly destroying it, then happens outside the state lock, which the
    // getters also need.
    std::shared_ptr<T> previous;
    {
        std::lock_guard lock(m_stateLock);
        if (value == field)
            return false;
        previous = std::exchange(field, value);
    }
    // Every observation of the object given up ends.
    if (previous)
        m_kvoManager->removeAllKvosForObject(previous.get());
    // True means the field changed, also when it changed to null. The setters stop on false, which
    // keeps a repeated call from adding the same observations twice.
    return true;
}

ObjectPtr CVNAudioPlaybackEngine::playbackController() const {
    std::lock_guard lock(m_stateLock);
    return m_playbackController;
}

void CVNAudioPlaybackEngine::setPlaybackController(const ObjectPtr& controller) {
    if (!replaceAttached(m_playbackController, controller))
        return;
    if (!controller)
        return;
    // Each type gets its own observation with the type captured, as the reaction would otherwise
    // have to work it out from the key. The initial call binds the current set at once, and a
    // replaced set is bound again through the same path.
    for (int type = 0; type < CVNAudioParametersStruct::kCount; ++type)
        m_kvoManager->addKvoWithObject(controller, self(), controllerParamsKeys()[size_t(type)], kNewInitial,
                                       [type](const ObjectPtr& observer, const QString&, const ObjectPtr&,
                                              const KeyValueChange& change) {
                                           engineOf(observer)->bindParams(
                                               type, objectFrom<CVNPlaybackParams>(change.newValue));
                                       });
    m_kvoManager->addKvoWithObject(
        controller, self(), QStringLiteral("autoSetupLoopBetweenMarks"), kNewInitial,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            CVNAudioPlaybackEngine& e = *engineOf(observer);
            e.m_autoSetupLoopBetweenMarks = !platform::isNilOrNull(change.newValue) && change.newValue.toBool();
            e.startUpdateTimerForReset(true);
        });
}

ObjectPtr CVNAudioPlaybackEngine::audioPlayer() const {
    std::lock_guard lock(m_stateLock);
    return m_audioPlayer;
}

void CVNAudioPlaybackEngine::setAudioPlayer(const ObjectPtr& player) {
    if (!replaceAttached(m_audioPlayer, player))
        return;
    {
        // A typed reference for the processing side, guarded by the slice lock and not the state
        // lock. It is set before the null test below so that detaching the player clears it too,
        // and it becomes null for a player of another class.
        std::lock_guard lock(m_sliceLock);
        m_inputPlayer = std::dynamic_pointer_cast<CVNTimeStretchAudioPlayer>(player);
    }
    if (!player)
        return;
    m_kvoManager->addKvoWithObject(
        player, self(), QStringLiteral("framesPerSecond"), 0,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr& object, const KeyValueChange&) {
            // The observation carries no value, so the rate is read from the player. Zero and
            // negative rates are ignored and the engine keeps the last usable one, as times are
            // multiplied by the rate to get frames.
            const double rate = object->valueForKey(QStringLiteral("framesPerSecond")).toDouble();
            if (rate > 0)
                engineOf(observer)->setFramesPerSecond(rate);
        });
    m_kvoManager->addKvoWithObject(
        player, self(),
        QStringList{QStringLiteral("exportLoop"), QStringLiteral("exportStartTime"), QStringLiteral("exportEndTime")}, 0,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange&) {
            engineOf(observer)->updateExportFileSkipParts();
        });
}

std::shared_ptr<CVNConfigData> CVNAudioPlaybackEngine::configData() const {
    std::lock_guard lock(m_stateLock);
    return m_configData;
}

void CVNAudioPlaybackEngine::setConfigData(const std::shared_ptr<CVNConfigData>& configData) {
    if (!replaceAttached(m_configData, configData))
        return;
    if (!configData)
        return;
    m_kvoManager->addKvoWithObject(
        configData, self(), QStringLiteral("loopDelaySeconds"), kNewInitial,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            engineOf(observer)->m_loopDelayTime = doubleFrom(change.newValue);
        });
}

// The delegate is held weakly. The caller gets a shared pointer that keeps it alive during use, or
// null once it is gone.
std::shared_ptr<CVNPlaybackParamsRangeProcotol> CVNAudioPlaybackEngine::delegate() const {
    std::lock_guard lock(m_stateLock);
    return m_delegate.lock();
}

void CVNAudioPlaybackEngine::setDelegate(const std::weak_ptr<CVNPlaybackParamsRangeProcotol>& delegate) {
    std::lock_guard lock(m_stateLock);
    m_delegate = delegate;
}

std::shared_ptr<CVNMediaItemLocalData> CVNAudioPlaybackEngine::mild() const {
    std::lock_guard lock(m_stateLock);
    return m_mild;
}

// Changes the song in a fixed order: read the new one, empty the schedule of the old one, publish
// and observe the new one, then add its marks. Setting the same song again does nothing.
void CVNAudioPlaybackEngine::setMild(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    const std::shared_ptr<CVNMediaItemLocalData> previous = mild();
    if (song == previous)
        return;
    std::shared_ptr<CVNPlaybackParams> morphcueSet;
    uint64_t userFlags = 0;
    QList<std::shared_ptr<CVNAudioMark>> storedMarks;
    // What is needed from the song is copied out in one visit, before any engine lock is taken.
    // The call waits for the song's block, so holding a lock here could block against a block that
    // wants the same lock.
    if (song)
        cvnPerformBlockAndWait(song, [&] {
            morphcueSet = song->morphcueParams();
            userFlags = song->morphcueUserParamFlagsAsBits();
            storedMarks = song->audioMarks();
        });

    doSetUpNextMark(nullptr);

    m_updateLock.lock();
    // The flag on a mark describes its place in this list, so both are cleared together before the
    // list is emptied.
    for (const MarkPtr& mark : m_updateMarks)
        mark->setRebuildQueued(false);
    m_updateMarks.clear();
    m_slices.clear();
    m_markSlices.clear();
    m_madeSchedule.reset();
    m_scheduleStale = true;
    // Other owners may still hold these marks. Without a delegate they no longer report to an
    // engine that has dropped them.
    for (const MarkPtr& mark : m_marks)
        mark->setDelegate({});
    m_marks.clear();
    // These actions outlive the song, but the slices they were filed in have just been dropped, so
    // they must be free to be filed again.
    for (const ActionPtr& action : m_independentActions)
        action->setSlice({});
    setupPlaybackStartAction();
    setupPlaybackEndAction();
    clearUpdateTimer();
    if (previous)
        m_kvoManager->removeAllKvosForObject(previous.get());
    m_updateLock.unlock();
    {
        std::lock_guard lock(m_stateLock);
        m_mild = song;
    }

    // Runs without the update lock because most of these observations call their reaction at once,
    // and several of those reactions set loop values and start the timer. The song is already
    // published by now.
    if (song)
        observeSong(song);

    // The marks read at the top are added here, as the observation of the song's marks has no
    // initial call.
    m_updateLock.lock();
    for (const auto& stored : storedMarks)
        addMarkForAudioMark(stored);
    m_morphcueUserParamFlags = userFlags;
    setMorphcuePlaybackParams(morphcueSet);
    clearUpdateTimer();
    m_updateIsReset = true;
    // The update lock taken above is still held at this call and is not released here afterwards;
    // the call takes it over. The timer was cleared just before because this update covers what
    // the reactions asked for.
    updateAudioParametersForActionListChange();
}

void CVNAudioPlaybackEngine::observeSong(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    using Reaction = void (*)(CVNAudioPlaybackEngine&, const QVariant&);
    // The reactions are plain function pointers, so they cannot capture anything and work on the
    // engine and the new value they are given.
    const auto observe = [&](const QString& key, Reaction reaction) {
        m_kvoManager->addKvoWithObject(
            song, self(), key, kNewInitial,
            [reaction](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
                reaction(*engineOf(observer), change.newValue);
            });
    };
    // With the prior option the reaction is called both before and after a change, with old and
    // new values available, so songMarksChanged has to tell the two calls apart.
    m_kvoManager->addKvoWithObject(
        song, self(), QStringLiteral("audioMark"),
        KeyValueObservingOptionNew | KeyValueObservingOptionOld | KeyValueObservingOptionPrior,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            engineOf(observer)->songMarksChanged(change);
        });
    // No initial call here: setMild has read the flags itself and stores them under the update
    // lock, while this reaction would take that lock and start an update of its own.
    m_kvoManager->addKvoWithObject(
        song, self(), QStringLiteral("morphcueUserParamFlags"), KeyValueObservingOptionNew,
        [](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            engineOf(observer)->setMorphcueUserParamFlags(
                platform::isNilOrNull(change.newValue) ? 0 : change.newValue.toULongLong());
        });
    // The new time is written into the shared location and nothing else is done here. If that
    // moves its frame, the observation made in setup starts the reset on the main queue. The
    // playback range below follows the same path.
    observe(QStringLiteral("loopPositionA"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.loopStart()->setTime(doubleFrom(v));
    });
    observe(QStringLiteral("loopPositionB"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.loopEnd()->setTime(doubleFrom(v));
    });
    // This is also the return path of setLoopStartMark, which writes to the song and leaves the
    // engine's own field to this reaction.
    observe(QStringLiteral("loopAAudioMark"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.doSetLoopStartMark(objectFrom<CVNAudioMark>(v));
    });
    observe(QStringLiteral("loopBAudioMark"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.doSetLoopEndMark(objectFrom<CVNAudioMark>(v));
    });
    observe(QStringLiteral("loopEnabled"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.setLoopEnabled(!platform::isNilOrNull(v) && v.toBool());
    });
    observe(QStringLiteral("loopType"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.setLoopType(platform::isNilOrNull(v) ? 0 : int32_t(v.toUInt()));
    });
    observe(QStringLiteral("loopDelayType"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.setLoopDelayType(platform::isNilOrNull(v) ? 0 : v.toUInt());
    });
    observe(QStringLiteral("playbackDuration"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.playbackDuration()->setTime(doubleFrom(v));
    });
    observe(QStringLiteral("playbackStartTime"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.playbackStart()->setTime(doubleFrom(v));
    });
    observe(QStringLiteral("playbackEndTime"), [](CVNAudioPlaybackEngine& e, const QVariant& v) {
        e.playbackEnd()->setTime(doubleFrom(v));
    });
}

void CVNAudioPlaybackEngine::setFramesPerSecond(double framesPerSecond) {
    // Comparing and storing are one atomic step, so two threads reporting the same new rate queue
    // the work once. The new rate is readable at once, while the locations follow later on the
    // worker queue.
    if (framesPerSecond == m_framesPerSecond.exchange(framesPerSecond))
        return;
    // A weak reference keeps a queued change from prolonging the engine's life; if the engine is
    // gone when its turn comes, the change is dropped.
    m_workerQueue->async([weak = weakSelf(), framesPerSecond] {
        const Ptr e = weak.lock();
        if (!e)
            return;
        e->m_updateLock.lock();
        for (const MarkPtr& mark : e->m_marks) {
            // The marks' own locations change rate too: their actions are rebuilt from them.
            mark->setFramesPerSecond(framesPerSecond);
            e->queueRebuildOfMark(mark);
        }
        for (const LocationPtr& location : e->m_locations)
            location->setFramesPerSecond(framesPerSecond);
        e->m_scheduleStale = true; // every place may have moved
        // Releases the update lock taken above, so no unlock follows.
        e->doUpdateEverythingAndUnlock();
    });
}

// ---- Parameters

void CVNAudioPlaybackEngine::setAudioParameters(CVNAudioParametersStruct& parameters, int32_t type,
                                                const QVariant& value) {
    // The type is used as an array index below, so a value outside 0 to kCount - 1 is dropped
    // here.
    if (type < 0 || type >= CVNAudioParametersStruct::kCount)
        return;
    // A missing value sets the default for its type and does not leave the previous value
    // standing.
    const float v = platform::isNilOrNull(value) ? CVNPlaybackParams::defaultValueForType(type, false).toFloat()
                                                 : value.toFloat();
    // Relaxed order is enough because the number stands by itself: no other data is published
    // through this store.
    parameters.paramValue[size_t(type)].value.store(v, std::memory_order_relaxed);
}

// Hands out a copy made under the slice lock, so the caller can read it at leisure without holding
// up the processing side.
CVNAudioParametersStruct CVNAudioPlaybackEngine::audioParameters() {
    std::lock_guard lock(m_sliceLock);
    return m_audioParameters;
}

void CVNAudioPlaybackEngine::bindParams(int type, const std::shared_ptr<CVNPlaybackParams>& params) {
    // A reference to the slot of this type, so the assignment below replaces the held set in
    // place. Binding the same set again keeps the existing observation.
    std::shared_ptr<CVNPlaybackParams>& held = m_boundParams[size_t(type)];
    if (params == held)
        return;
    // One set may serve several parameters: end only this parameter's observation of the old one.
    const QString key = parameterKeys()[type];
    if (held)
        m_kvoManager->removeKvoForObject(held.get(), key);
    held = params;
    // With no set bound, the last values stay in m_currentParameters; nothing puts them back to
    // defaults.
    if (!params)
        return;
    m_kvoManager->addKvoWithObject(
        params, self(), key, kNewInitial,
        [type](const ObjectPtr& observer, const QString&, const ObjectPtr&, const KeyValueChange& change) {
            setAudioParameters(engineOf(observer)->m_currentParameters, type, change.newValue);
        });
}

void CVNAudioPlaybackEngine::setMorphcuePlaybackParams(const std::shared_ptr<CVNPlaybackParams>& params) {
    if (params == m_morphcuePlaybackParams)
        return;
    if (m_morphcuePlaybackParams)
        m_kvoManager->removeKvosForObject(m_morphcuePlaybackParams.get(), parameterKeys());
    m_morphcuePlaybackParams = params;
    if (!params)
        return;
    // One registration covers the six keys, and the reaction finds the type from the key it is
    // given. The initial calls ask for the timer right away; setMild clears it afterwards because
    // it runs the update itself.
    m_kvoManager->addKvoWithObject(
        params, self(), parameterKeys(), kNewInitial,
        [](const ObjectPtr& observer, const QString& key, const ObjectPtr&, const KeyValueChange& change) {
            CVNAudioPlaybackEngine& e = *engineOf(observer);
            setAudioParameters(e.m_morphcueParameters, CVNPlaybackParams::playbackParamTypeForKey(key),
                               change.newValue);
            e.startUpdateTimerForReset(true);
        });
}

void CVNAudioPlaybackEngine::setMildMorphcue(bool on) {
    if (on == m_mildMorphcue.load())
        return;
    m_updateLock.lock();
    m_mildMorphcue = on;
    updateAudioParametersForActionListChange();
}

void CVNAudioPlaybackEngine::setMorphcueUserParamFlags(uint64_t flags) {
    // Flags are not compared with the old ones, so setting equal flags still runs an update. The
    // lock taken here passes to that call, which is why there is no unlock.
    m_updateLock.lock();
    m_morphcueUserParamFlags = flags;
    updateAudioParametersForActionListChange();
}

// ---- Loop settings and marks

bool CVNAudioPlaybackEngine::doSetLoopEnabled(bool on) {
    // The result tells whether anything changed. setLoopEnabled starts a reset on true, while
    // notifyLoopChange ignores the result because it reports a change that playback has already
    // made.
    if (on == m_loopEnabled.load())
        return false;
    willChangeValueForKey(kLoopEnabledKey);
    m_loopEnabled = on;
    // The current mark depends on whether the loop is on, so it is worked out after the new value
    // is stored and before the announcement ends. Observers of loopEnabled then find both in step.
    updateCurrentMark();
    didChangeValueForKey(kLoopEnabledKey);
    return true;
}

void CVNAudioPlaybackEngine::setLoopEnabled(bool on) {
    if (doSetLoopEnabled(on))
        startUpdateTimerForReset(true);
}

bool CVNAudioPlaybackEngine::doSetLoopType(int32_t type) {
    if (type == m_loopType.load())
        return false;
    willChangeValueForKey(kLoopTypeKey);
    m_loopType = type;
    // A switch to any type but 2 is also passed to the player, whose pending work for type 2 no
    // longer applies.
    if (type != 2)
        if (const auto player = steeredPlayer())
            player->engineAbortLoopOnceEnd();
    didChangeValueForKey(kLoopTypeKey);
    return true;
}

void CVNAudioPlaybackEngine::setLoopType(int32_t type) {
    if (doSetLoopType(type))
        startUpdateTimerForReset(true);
}

std::shared_ptr<CVNAudioMark> CVNAudioPlaybackEngine::loopStartMark() const {
    std::lock_guard lock(m_stateLock);
    return m_loopStartMark;
}

std::shared_ptr<CVNAudioMark> CVNAudioPlaybackEngine::loopEndMark() const {
    std::lock_guard lock(m_stateLock);
    return m_loopEndMark;
}

std::shared_ptr<CVNAudioMark> CVNAudioPlaybackEngine::upNextMark() const {
    std::lock_guard lock(m_stateLock);
    return m_upNextMark;
}

namespace {

// Announces and stores a published mark when it differs (`then` runs before the announcement ends); the
// state lock is not held while observers run.
template <class M>
void setPublishedMark(CVNAudioPlaybackEngine& engine, std::mutex& lock, std::shared_ptr<M>& field,
                      const std::shared_ptr<M>& mark, const QString& key, const std::function<void()>& then = {}) {
    {
        // The comparison and the store use two separate short locks. Observers run between them
        // and may read the same property through its getter, which takes this lock; a std::mutex
        // held across the announcement would lock its own thread out.
        std::lock_guard guard(lock);
        if (field == mark)
            return;
    }
    engine.willChangeValueForKey(key);
    {
        std::lock_guard guard(lock);
        field = mark;
    }
    // The extra step sees the new mark, and its result is in place before observers hear that the
    // change is complete. Updating the current mark relies on this.
    if (then)
        then();
    engine.didChangeValueForKey(key);
}

} // namespace

void CVNAudioPlaybackEngine::doSetLoopStartMark(const std::shared_ptr<CVNAudioMark>& mark) {
    setPublishedMark(*this, m_stateLock, m_loopStartMark, mark, kLoopStartMarkKey);
}

void CVNAudioPlaybackEngine::doSetLoopEndMark(const std::shared_ptr<CVNAudioMark>& mark) {
    setPublishedMark(*this, m_stateLock, m_loopEndMark, mark, kLoopEndMarkKey);
}

void CVNAudioPlaybackEngine::doSetUpNextMark(const std::shared_ptr<CVNAudioMark>& mark) {
    // Announced even when unchanged.
    willChangeValueForKey(kUpNextMarkKey);
    {
        std::lock_guard guard(m_stateLock);
        m_upNextMark = mark;
    }
    // The bare address does not own the mark and has to change together with the pointer above, or
    // it would identify a mark that is no longer next.
    m_upNextMarkId = mark.get();
    didChangeValueForKey(kUpNextMarkKey);
}

void CVNAudioPlaybackEngine::setUpNextMark(const std::shared_ptr<CVNAudioMark>& mark) {
    if (mark == upNextMark())
        return;
    doSetUpNextMark(mark);
    // Choosing a mark leaves the plan to the reset. Clearing one takes effect at once, so that
    // playback does not still follow a jump that was called off.
    if (mark) {
        startUpdateTimerForReset(true); // the reset makes the plan
        return;
    }
    // With the internal mark gone, setupUpNextLocations takes its empty branch and wipes the plan.
    // The slice lock must be released before observeUpNextLocation, which takes it again to read
    // the location.
    m_sliceLock.lock();
    m_internalUpNextMark.reset();
    m_internalUpNextMarkId = nullptr;
    setupUpNextLocations();
    m_sliceLock.unlock();
    observeUpNextLocation();
}

namespace {

void writeLoopMark(const std::shared_ptr<CVNMediaItemLocalData>& song, const std::shared_ptr<CVNAudioMark>& mark,
                   const QString& key) {
    if (!song)
        return;
    const std::weak_ptr<CVNMediaItemLocalData> weak = song;
    // The block runs in the song's own context and holds it weakly. A null mark is written as an
    // empty value, which the observation turns back into null.
    cvnPerformBlockAndWait(song, [weak, mark, key] {
        if (const auto s = weak.lock())
            s->setValueForKey(mark ? QVariant::fromValue(ObjectPtr(mark)) : QVariant(), key);
    });
}

} // namespace

// Goes through the song and not through the engine's field: the song's observation brings the mark
// back to doSetLoopStartMark, so the two cannot disagree. Without a song nothing happens.
void CVNAudioPlaybackEngine::setLoopStartMark(const std::shared_ptr<CVNAudioMark>& mark) {
    writeLoopMark(mild(), mark, QStringLiteral("loopAAudioMark"));
}

void CVNAudioPlaybackEngine::setLoopEndMark(const std::shared_ptr<CVNAudioMark>& mark) {
    writeLoopMark(mild(), mark, QStringLiteral("loopBAudioMark"));
}

CVNAudioPlaybackEngine::LocationPtr CVNAudioPlaybackEngine::upNextLocation() {
    std::lock_guard lock(m_sliceLock);
    return m_upNextLocation;
}

CVNAudioPlaybackEngine::LocationPtr CVNAudioPlaybackEngine::upNextJumpToLocation() {
    std::lock_guard lock(m_sliceLock);
    return m_upNextJumpToLocation;
}

// The caller holds the slice lock, under which upNextLocation() reads this field.
void CVNAudioPlaybackEngine::setUpNextLocation(const LocationPtr& location) {
    // Stored here; the main queue moves its observation (observeUpNextLocation), as the processing thread
    // may be the caller.
    m_upNextLocation = location;
}

void CVNAudioPlaybackEngine::observeUpNextLocation() {
    // The observed location is handled on the main thread alone, so it needs no lock. A call from
    // elsewhere is passed on and takes effect later, using whatever location is planned by then.
    if (!platform::isMainThread()) {
        platform::DispatchQueue::main()->async([weak = weakSelf()] {
            if (const Ptr engine = weak.lock())
                engine->observeUpNextLocation();
        });
        return;
    }
    const LocationPtr location = upNextLocation();
    if (location == m_observedUpNextLocation)
        return;
    if (m_observedUpNextLocation)
        m_kvoManager->removeKvosForObject(m_observedUpNextLocation.get(), {QStringLiteral("time")});
    m_observedUpNextLocation = location;
    // If the place of the planned jump moves while it is waiting, a reset makes the plan again for
    // the new place.
    if (location)
        m_kvoManager->addKvoWithObject(location, self(), QStringLiteral("time"), 0,
                                       [](const ObjectPtr& observer, const QString&, const ObjectPtr&,
                                          const KeyValueChange&) { engineOf(observer)->startUpdateTimerForReset(true); });
}

// Works out where playback leaves for the chosen mark, where it lands and what becomes of the
// loop. The caller holds the slice lock. Returns false when there is nothing to jump to.
bool CVNAudioPlaybackEngine::setupUpNextLocations() {
    // Both settings are read once, so a change made on another thread cannot give one plan two
    // different loop states.
    const bool le = m_loopEnabled.load();
    const int32_t lt = m_loopType.load();
    const auto store = [](auto& field, const auto& value) {
        if (field != value)
            field = value;
    };
    // The chosen mark has to be among the working marks. One that was deleted in the meantime is
    // treated as no choice at all.
    const MarkPtr U = m_internalUpNextMark && m_workingMarks
                          ? findMarkForAudioMark(m_internalUpNextMark, *m_workingMarks)
                          : nullptr;
    if (!U) {
        setUpNextLocation(nullptr);
        m_upNextJumpToLocation.reset();
        m_upNextLoopStartLocation.reset();
        m_upNextLoopEndLocation.reset();
        // Without a jump the planned loop settings equal the current ones, so a reader of these
        // fields finds no change to make.
        store(m_upNextLoopEnabled, le);
        store(m_upNextLoopType, lt);
        m_upNextLoopStartMark.reset();
        m_upNextLoopEndMark.reset();
        m_upNextLoopChanges = 0;
        return false;
    }
    const MarkPtr M = markAfterMark(U);
    // Where the jump happens: the loop end, the current loop mark's end, or the next mark (the song's end).
    LocationPtr at;
    const MarkPtr current = currentMark();
    // An active loop comes first because playback turns back at its end and would not reach the
    // marks behind it. Otherwise a current loop mark plays to its own end, and any other mark
    // plays up to the next one or the end of the song.
    if (le) {
        at = loopEnd();
    } else if (current && current->audioMarkType() == CVNAudioMarkTypeLoop && current->loopEndLocation()) {
        at = current->loopEndLocation();
    } else {
        const MarkPtr next = markAfterMark(current);
        at = next ? next->location() : playbackEnd();
    }
    LocationPtr start, end;
    std::shared_ptr<CVNAudioMark> startMark, endMark;
    uint64_t changes = 0;
    bool enabled = le;
    if (U->audioMarkType() == CVNAudioMarkTypeLoop && U->loopEndLocation()) {
        start = U->location();
        end = U->loopEndLocation();
        // 12 is 4 + 8, the bits that notifyLoopChange reads as a new loop start and a new loop
        // end. The on/off state and the type keep their bits clear.
        changes = 12;
        if (m_internalAutoLoop)
            startMark = endMark = U->audioMark();
    } else if (m_internalAutoLoop) {
        // When loops are set up between marks, a plain mark opens a loop that reaches to the mark
        // after it. The last mark has none after it and loops to the end of the song, with no end
        // mark.
        start = U->location();
        end = M ? M->location() : playbackEnd();
        changes = 12;
        startMark = U->audioMark();
        endMark = M ? M->audioMark() : nullptr;
    } else {
        // A plain mark keeps the loop if it lies inside it, with the end not included. For a loop
        // from frame 1000 to 5000, a mark at 1000 gives changes 0 and leaves the loop alone; one
        // at 5000 gives changes 1 with enabled false, which switches the loop off.
        const int64_t f = U->location()->frame();
        const bool inside = f >= loopStart()->frame() && f < loopEnd()->frame();
        changes = inside ? 0 : 1;
        enabled = inside && le;
    }
    setUpNextLocation(at);
    // The plan keeps the marks' own location objects and not copies of their frames, so it follows
    // a mark that is moved.
    store(m_upNextJumpToLocation, U->location());
    store(m_upNextLoopStartLocation, start);
    store(m_upNextLoopEndLocation, end);
    m_upNextLoopStartMark = startMark;
    m_upNextLoopEndMark = endMark;
    store(m_upNextLoopEnabled, enabled);
    store(m_upNextLoopType, lt);
    store(m_upNextLoopChanges, changes);
    return true;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::currentTimeMark() const {
    std::lock_guard lock(m_stateLock);
    return m_currentTimeMark;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::morphcueMark() const {
    std::lock_guard lock(m_stateLock);
    return m_morphcueMark;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::currentNonLoopMark() const {
    std::lock_guard lock(m_stateLock);
    return m_currentNonLoopMark;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::currentMark() const {
    std::lock_guard lock(m_stateLock);
    return m_currentMark;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::currentLoopMark() const {
    std::lock_guard lock(m_stateLock);
    return m_currentLoopMark;
}

void CVNAudioPlaybackEngine::setCurrentTimeMark(const MarkPtr& mark) {
    setPublishedMark(*this, m_stateLock, m_currentTimeMark, mark, kCurrentTimeMarkKey, [this] { updateCurrentMark(); });
}

void CVNAudioPlaybackEngine::setCurrentLoopMark(const MarkPtr& mark) {
    setPublishedMark(*this, m_stateLock, m_currentLoopMark, mark, kCurrentLoopMarkKey, [this] { updateCurrentMark(); });
}

void CVNAudioPlaybackEngine::setCurrentMark(const MarkPtr& mark) {
    setPublishedMark(*this, m_stateLock, m_currentMark, mark, kCurrentMarkKey);
}

// Lets the loop mark stand in for the time mark while the loop is on. With a loop mark from 10 s
// to 20 s, a time mark at 9.95 s gives the loop mark, as it is within 0.1 s of the start; one at
// 9.8 s or at 19.95 s stays current itself. Without a time mark the result is null, whatever the
// loop.
void CVNAudioPlaybackEngine::updateCurrentMark() {
    constexpr double kNear = 0.1;
    MarkPtr current = currentTimeMark();
    const MarkPtr loop = currentLoopMark();
    const LocationPtr loopEndOfMark = loop ? loop->loopEndLocation() : nullptr;
    if (current && loop && loopEnabled() && loopEndOfMark) {
        const double a = current->location()->time(), b = loop->location()->time(), e = loopEndOfMark->time();
        if ((a >= b || std::fabs(a - b) <= kNear) && a < e - kNear)
            current = loop;
    }
    setCurrentMark(current);
}

// Looks through one slice for a loop mark whose start and end both match the engine's loop, and
// takes the first in sorted order. A missing slice gives null. The caller holds the update lock,
// which guards the slices.
CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::currentLoopMarkForSliceNumber(int64_t sliceNumber) {
    const SlicePtr slice = findSliceForAudioSliceNumber(sliceNumber, m_slices);
    if (!slice)
        return nullptr;
    for (const ActionPtr& action : slice->actionsSorted()) {
        const MarkPtr& m = action->mark();
        if (m && m->audioMarkType() == CVNAudioMarkTypeLoop && m->loopEndLocation() &&
            m->location()->isSimilar(*loopStart()) && m->loopEndLocation()->isSimilar(*loopEnd()))
            return m;
    }
    return nullptr;
}

// A matching mark need not start on exactly the same frame, so it may be filed in a neighbouring
// slice. At 44100 frames per second, 0.1 s is 4410 frames: a loop start at frame 8000 gives 3590,
// 8000 and 12410, which lie in slices 0, 0 and 1. Slice 0 is searched once, then slice 1.
CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::getCurrentLoopMark() {
    const double t = loopStart()->time(), fps = framesPerSecond();
    const auto sliceOf = [fps](double time) {
        return CVNAudioPlaybackSlice::sliceNumberForFrame(int64_t(std::llround(time * fps)));
    };
    const int64_t before = sliceOf(t - 0.1);
    const int64_t at = CVNAudioPlaybackSlice::sliceNumberForFrame(loopStart()->frame());
    const int64_t after = sliceOf(t + 0.1);
    MarkPtr found;
    if (std::llround((t - 0.1) * fps) >= 0)
        found = currentLoopMarkForSliceNumber(before);
    if (!found && at != before)
        found = currentLoopMarkForSliceNumber(at);
    if (!found && after != at)
        found = currentLoopMarkForSliceNumber(after);
    return found;
}

void CVNAudioPlaybackEngine::updateCurrentLoopMark() {
    MarkPtr found;
    {
        std::lock_guard lock(m_updateLock);
        found = getCurrentLoopMark();
    }
    // Published after the update lock is released, since observers of the mark may call back into
    // the engine.
    setCurrentLoopMark(found);
}

void CVNAudioPlaybackEngine::setMorphcueMark(const MarkPtr& mark) {
    setPublishedMark(*this, m_stateLock, m_morphcueMark, mark, kMorphcueMarkKey);
}

void CVNAudioPlaybackEngine::setCurrentNonLoopMark(const MarkPtr& mark) {
    setPublishedMark(*this, m_stateLock, m_currentNonLoopMark, mark, kCurrentNonLoopMarkKey);
}

// ---- Output side

void CVNAudioPlaybackEngine::fileOutputEntry(OutputEntry entry) {
    // Read before the entry is moved into the store, because the flag is still needed for the
    // player afterwards.
    const bool withTempoChange = entry.withTempoChange;
    uint64_t number = 0;
    bool grow = false;
    bool refused = false;
    {
        std::lock_guard lock(m_outputLock);
        if (m_outputActions.size() == m_outputActions.capacity() && !platform::isMainThread()) {
            // Full, and the main thread has not grown the store: growing here would allocate on a real-time thread.
            m_outputRefused.fetch_add(1, std::memory_order_relaxed);
            grow = refused = true;
        } else {
            // The number is given out under the same lock that appends the entry, so the store
            // stays sorted by number, which outputExecuteAction depends on. A refused entry uses
            // up no number.
            number = m_outputActionNumber++;
            entry.number = number;
            if (entry.action)
                entry.action->setActionNumber(number);
            m_outputActions.push_back(std::move(entry));
            // Growth is asked for while there is still some room, so the main thread has time to
            // enlarge the store before it fills up.
            grow = m_outputActions.capacity() - m_outputActions.size() < kOutputRoom / 2;
        }
    }
    // The exchange lets one request through until takeHandBack has served it. The wake-up is made
    // outside the output lock, which the main thread needs for growing.
    if (grow && !m_outputGrowPending.exchange(true))
        CVNTimeStretchAudioPlayerMainWake::wake(m_handBackPosted);
    if (refused)
        return;
    // The marker goes in after the entry is stored and the lock released. In the other order the
    // output could reach the number before there was an entry to find, and the report would be
    // lost.
    if (const std::shared_ptr<CVNTimeStretchAudioPlayer> player = steeredPlayer())
        player->engineInsertOutputAction(number, withTempoChange);
}

void CVNAudioPlaybackEngine::outputAddAction(const ActionPtr& action) {
    OutputEntry e;
    e.type = action->type();
    e.mark = action->mark();
    e.action = action;
    // A trainer action has no fields of its own for the counts: the loops travel in its end frame
    // and the repetitions in its number of changes.
    if (e.type == CVNAudioPlaybackActionTypeLoopTrainer) {
        e.loops = action->endFrame();
        e.reps = int64_t(action->numberOfChanges());
    }
    fileOutputEntry(std::move(e));
}

// Carries the type and the mark directly in the entry, so no action object has to be created for a
// simple report.
void CVNAudioPlaybackEngine::outputAddReport(int32_t type, const MarkPtr& mark) {
    OutputEntry e;
    e.type = type;
    e.mark = mark;
    fileOutputEntry(std::move(e));
}

// The callback travels through the output store like any other report, so it runs on the main
// queue when the sound at this point is heard and not when it is requested. It is given the frame
// passed in here.
void CVNAudioPlaybackEngine::excuteBlock(std::function<void(int64_t)> callback, int64_t frame) {
    const LocationPtr at = CVNAudioFileLocation::locationWithFrame(frame, framesPerSecond());
    outputAddAction(CVNAudioPlaybackAction::atLocation(at, platform::DispatchQueue::main(),
                                                       [callback = std::move(callback), frame] { callback(frame); }));
}

// Null without a controller and also for one that does not offer this interface, so callers test
// the result.
std::shared_ptr<CVNAudioPlaybackEngineController> CVNAudioPlaybackEngine::controller() const {
    return std::dynamic_pointer_cast<CVNAudioPlaybackEngineController>(playbackController());
}

void CVNAudioPlaybackEngine::executeReport(int32_t type, const MarkPtr& mark) {
    switch (type) {
    case CVNAudioPlaybackActionTypeMark:
        setCurrentTimeMark(mark);
        break;
    case CVNAudioPlaybackActionTypeMorphcue:
        setMorphcueMark(mark);
        break;
    case CVNAudioPlaybackActionTypeNonLoopMark:
        setCurrentNonLoopMark(mark);
        break;
    default:
        break;
    }
}

void CVNAudioPlaybackEngine::outputExecuteAction(uint64_t number) {
    OutputEntry entry;
    bool found = false;
    {
        // Takes out the wanted entry together with any older ones. With 5, 6 and 7 stored, number
        // 6 drops 5, executes 6 and leaves 7. Number 4 stops at the first entry and finds nothing,
        // so a repeated call for a finished number has no effect.
        std::lock_guard lock(m_outputLock);
        size_t taken = 0;
        while (taken < m_outputActions.size()) {
            OutputEntry& front = m_outputActions[taken];
            if (front.number > number)
                break;
            ++taken;
            if (front.number == number) {
                // The entry is moved out and carried out after the lock is released, because the
                // setters below run observers, which may file new entries.
                entry = std::move(front);
                found = true;
                break;
            }
            // Left behind: its marker never reached the output.
        }
        m_outputActions.erase(m_outputActions.begin(), m_outputActions.begin() + ptrdiff_t(taken));
    }
    if (!found)
        return;
    if (entry.type == CVNAudioPlaybackActionTypeBlock && entry.action) {
        // The action holds its queue weakly. If the queue no longer exists, the callback is not
        // run.
        if (const std::shared_ptr<platform::DispatchQueue> queue = entry.action->blockQueue())
            if (entry.action->block())
                queue->async(entry.action->block());
        return;
    }
    switch (entry.type) {
    case CVNAudioPlaybackActionTypeLoopTrainer:
        // Bit i of the mask stands for parameter i, so a mask of 3 marks the parameters 0 and 1 as
        // changed and the rest are left alone.
        if (entry.valueMask) {
            // The step the player has played since the loop's return, now heard: the song takes it, and the
            // controller passes it on as a change the player already made.
            CVNAudioParametersStruct values;
            for (uint32_t i = 0; i < uint32_t(CVNAudioParametersStruct::kCount); ++i) {
                values.paramValue[i].changed = entry.valueMask & (1u << i);
                values.paramValue[i].value = entry.values[i];
            }
            // These flags are set before the values are handed on because
            // playbackEngineSetAudioParameterValues uses them up in the same call.
            if (entry.valueMask & (1u << CVNPlaybackParamTypeTempo))
                m_nextTempoChangeAsync = true;
            if (entry.valueMask & (1u << CVNPlaybackParamTypePitch))
                m_nextPitchChangeAsync = true;
            playbackEngineSetAudioParameterValues(values);
        }
        // An entry may bring new values without new counts; then the counters are neither changed
        // nor announced.
        if (!entry.counters)
            return;
        setTrainerCounters(entry.loops, entry.reps);
        // No loops left means the trainer is done. The end is reported first, and switching off
        // does not take it back, since doSetLoopTrainerEnabled clears that flag only when
        // switching on. A controller, if there is one, is asked to do the switching.
        if (entry.loops == 0) {
            setLoopTrainerEndReached(true);
            if (const auto c = controller())
                c->setLoopTrainerEnabled(false);
            else
                setLoopTrainerEnabled(false);
        }
        return;
    case CVNAudioPlaybackActionTypeLoop:
        // A loop action reuses general fields: a nonzero number of changes means the loop is on,
        // and the end frame holds the loop type. Entries from fileLoopChange have no action and
        // are already filled in.
        if (entry.action) { // an action filed by its own (a loop action carries its changes)
            const ActionPtr& a = entry.action;
            entry.loopChanges = a->loopChanges();
            entry.loopEnabled = a->numberOfChanges() != 0;
            entry.loopType = int32_t(a->endFrame());
            entry.loopStartTime = a->loopStartTime();
            entry.loopEndTime = a->loopEndTime();
            entry.loopStartMark = a->loopStartMark();
            entry.loopEndMark = a->loopEndMark();
        }
        notifyLoopChange(entry);
        return;
    case CVNAudioPlaybackActionTypeUpNext:
        // The jump has now been heard, so the mark is no longer the next one.
        doSetUpNextMark(nullptr);
        return;
    default:
        executeReport(entry.type, entry.mark);
    }
}

// Puts the values straight into the entry without an action object. The marks are held until the
// report is carried out, so they cannot vanish in between.
void CVNAudioPlaybackEngine::fileLoopChange(uint64_t changes, bool enabled, int32_t type, double startTime,
                                            const std::shared_ptr<CVNAudioMark>& startMark, double endTime,
                                            const std::shared_ptr<CVNAudioMark>& endMark) {
    OutputEntry e;
    e.type = CVNAudioPlaybackActionTypeLoop;
    e.loopChanges = changes;
    e.loopEnabled = enabled;
    e.loopType = type;
    e.loopStartTime = startTime;
    e.loopEndTime = endTime;
    e.loopStartMark = startMark;
    e.loopEndMark = endMark;
    fileOutputEntry(std::move(e));
}

// Takes over a loop change that playback has already made: bit 1 is on/off, 2 the type, 4 the
// start and 8 the end. The engine is set before the song, so when the song's observation reports
// the same on/off state or type, the setter sees no difference and starts no reset.
void CVNAudioPlaybackEngine::notifyLoopChange(const OutputEntry& change) {
    const uint64_t c = change.loopChanges;
    const bool autoLoop = autoSetupLoopBetweenMarks();
    if (c & 1)
        doSetLoopEnabled(change.loopEnabled);
    if (c & 2)
        doSetLoopType(change.loopType);
    // The mark is replaced before the location moves. Unless loops are set up between marks, null
    // is written, which unties the loop from the mark it began at.
    if (c & 4) {
        setLoopStartMark(autoLoop ? change.loopStartMark : nullptr);
        loopStart()->setTime(change.loopStartTime);
    }
    if (c & 8) {
        setLoopEndMark(autoLoop ? change.loopEndMark : nullptr);
        loopEnd()->setTime(change.loopEndTime);
    }
    const std::shared_ptr<CVNMediaItemLocalData> song = mild();
    if (!song || !(c & 15))
        return;
    const std::weak_ptr<CVNMediaItemLocalData> weak = song;
    cvnPerformBlockAndWait(song, [weak, c, change] {
        const auto s = weak.lock();
        if (!s)
            return;
        if (c & 1)
            s->setLoopEnabledAsBool(change.loopEnabled);
        if (c & 2)
            s->setLoopTypeAsEnum(change.loopType);
        // Both times are stored in one call when either bit is set, so an entry with just one of
        // the two bits still has to carry both times.
        if (c & 12)
            s->setLoopA(change.loopStartTime, change.loopEndTime);
    });
}

// ---- Loop trainer

void CVNAudioPlaybackEngine::setTrainerCounters(int64_t loops, int64_t reps) {
    // The two single counts are announced when they differ, so observers see no empty changes.
    if (loopTrainerNumLoopsRemaining() != loops)
        setLoopTrainerNumLoopsRemaining(loops);
    if (loopTrainerStepRepetitionsRemaining() != reps)
        setLoopTrainerStepRepetitionsRemaining(reps);
    // Announced on every pass, also when the count repeats (a restarted trainer): each pass shows its message.
    willChangeValueForKey(kLoopTrainerRepetitionsRemainingKey);
    // Full steps still to come plus what is left of the current one. With 4 repeats per step, 3
    // loops and 2 repetitions remaining, this gives 4 * 2 + 2 = 10.
    setLoopTrainerRepetitionsRemaining(loopTrainerStepRepeats() * (loops - 1) + reps);
    didChangeValueForKey(kLoopTrainerRepetitionsRemainingKey);
}

void CVNAudioPlaybackEngine::setLoopTrainerNumLoopsRemaining(int64_t n) {
    willChangeValueForKey(kLoopTrainerNumLoopsRemainingKey);
    m_trainer.loopsRemaining = n;
    didChangeValueForKey(kLoopTrainerNumLoopsRemainingKey);
}

void CVNAudioPlaybackEngine::setLoopTrainerStepRepetitionsRemaining(int64_t n) {
    willChangeValueForKey(kLoopTrainerStepRepetitionsRemainingKey);
    m_trainer.stepRepsRemaining = n;
    didChangeValueForKey(kLoopTrainerStepRepetitionsRemainingKey);
}

void CVNAudioPlaybackEngine::setLoopTrainerEndReached(bool on) {
    const QString key = QStringLiteral("loopTrainerEndReached");
    willChangeValueForKey(key);
    m_trainer.endReached = on;
    didChangeValueForKey(key);
}

void CVNAudioPlaybackEngine::setLoopTrainerEnabled(bool on) {
    // A request to switch on counts as off while the number of loops or repeats is zero. It is
    // compared in this form, so such a request on a stopped trainer changes nothing.
    const bool effective = on && loopTrainerNumLoops() > 0 && loopTrainerStepRepeats() > 0;
    if (effective == loopTrainerEnabled())
        return;
    doSetLoopTrainerEnabled(effective, true);
    CVNAudioParametersStruct values;
    // The first values are worked out under the slice lock into a local copy and applied after it
    // is released, as applying them waits for the song and runs observers.
    m_sliceLock.lock();
    const bool changed = loopTrainerSetParameters(values);
    m_sliceLock.unlock();
    if (changed)
        playbackEngineSetAudioParameterValues(values); // the first stage's values apply at once
}

void CVNAudioPlaybackEngine::doSetLoopTrainerEnabled(bool on, bool doReset) {
    const QString& key = kLoopTrainerEnabledKey;
    willChangeValueForKey(key);
    m_sliceLock.lock();
    m_loopTrainerEnabled = on;
    bool reset = doReset;
    // The internal fields are the processing side's own countdown and start from the full counts
    // each time the trainer is switched on. The published counts follow later, as the passes are
    // heard.
    if (on && loopTrainerNumLoops() > 0 && loopTrainerStepRepeats() > 0) {
        m_internalLoopTrainerEnabled = true;
        m_internalLoopTrainerAwaitingEntry = true;
        m_internalLoopTrainerNumLoopsRemaining = loopTrainerNumLoops();
        m_internalLoopTrainerStepRepetitionsRemaining = loopTrainerStepRepeats();
    } else {
        if (m_internalLoopTrainerEnabled)
            m_internalLoopTrainerEnabled = false;
        else
            reset = false; // nothing ran
        m_internalLoopTrainerNumLoopsRemaining = 0;
        m_internalLoopTrainerStepRepetitionsRemaining = 0;
    }
    // Copied while the lock is held, because the processing side may count down as soon as it is
    // released, and the announcement below should show the starting counts.
    const int64_t loops = m_internalLoopTrainerNumLoopsRemaining, reps = m_internalLoopTrainerStepRepetitionsRemaining;
    // resetNextActionFrame takes over the held slice lock and releases it, which is why the other
    // branch unlocks by hand. An unlock added after both branches would release it twice.
    if (reset)
        resetNextActionFrame();
    else
        m_sliceLock.unlock();
    if (on)
        setLoopTrainerEndReached(false);
    setTrainerCounters(loops, reps);
    didChangeValueForKey(key);
}

// ---- Handing values back

void CVNAudioPlaybackEngine::doSetAudioParameterValues(const CVNAudioParametersStruct& values, uint32_t paramType,
                                                       const std::shared_ptr<CVNPlaybackParams>& params) {
    // Only entries marked as changed are written, so one struct can carry a single parameter
    // without disturbing the others.
    const CVNAudioParameterValueStruct& entry = values.paramValue[paramType];
    if (!entry.changed || !params)
        return;
    const std::shared_ptr<CVNPlaybackParamsRangeProcotol> ranges = delegate();
    // The delegate, if still there, supplies the permitted ranges. The clamped value is stored
    // without rounding, so it stays as close as possible to what is being played.
    const float v = CVNPlaybackParams::clampValue(entry.value.load(), int(paramType), false, ranges.get());
    params->setValueNoRounding(v, int(paramType));
}

void CVNAudioPlaybackEngine::playbackEngineSetAudioParameterValues(const CVNAudioParametersStruct& values) {
    const std::shared_ptr<CVNMediaItemLocalData> song = mild();
    if (!song)
        return;
    // The trainer's values go in step with the audio: the controller is told before it sees them.
    const bool tempoAsync = m_nextTempoChangeAsync.exchange(false), pitchAsync = m_nextPitchChangeAsync.exchange(false);
    if (const auto c = controller()) {
        if (tempoAsync)
            c->setNextTempoChangeAsync(true);
        if (pitchAsync)
            c->setNextPitchChangeAsync(true);
    }
    // Weak references let a set that is released before the block runs be skipped. The block may
    // capture the local variables by reference because the call waits for it to finish.
    std::array<std::weak_ptr<CVNPlaybackParams>, 6> sets;
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i] = m_boundParams[i];
    cvnPerformBlockAndWait(song, [&] {
        for (uint32_t i = 0; i < sets.size(); ++i)
            if (const std::shared_ptr<CVNPlaybackParams> params = sets[i].lock())
                doSetAudioParameterValues(values, i, params);
    });
}

void CVNAudioPlaybackEngine::takeHandBack() {
    // Cleared first: values the processing thread leaves from here on post a new hand-back.
    m_handBackPosted = false;
    if (m_outputGrowPending.exchange(false)) {
        // Off the processing thread: the store grows by its room whenever less than half of the room is left.
        std::lock_guard lock(m_outputLock);
        // reserve takes a total capacity and not an increase, so the entries still waiting are
        // added in. Asking for kOutputRoom alone would do nothing, as the store has had that much
        // from the start.
        m_outputActions.reserve(m_outputActions.size() + kOutputRoom);
    }
    if (m_upNextRefreshPending.exchange(false)) {
        // The boundary is read afresh on every call, so the cursor stays.
        m_sliceLock.lock();
        // Needs the slice lock. The observation is moved after the unlock, because it reads the
        // planned location under the same lock.
        resetInternalVariables();
        m_sliceLock.unlock();
        observeUpNextLocation();
    }
    // Taking the whole mask and clearing it is one step, so a bit set a moment later is kept for
    // the next wake-up. If a newer value arrives before it is read below, it is used now and
    // handed over again next time, which does no harm.
    const uint32_t mask = m_handBackMask.exchange(0);
    if (!mask)
        return;
    CVNAudioParametersStruct values;
    for (uint32_t i = 0; i < uint32_t(CVNAudioParametersStruct::kCount); ++i) {
        values.paramValue[i].changed = mask & (1u << i);
        values.paramValue[i].value = m_handBackValue[i].load();
    }
    playbackEngineSetAudioParameterValues(values);
}

void CVNAudioPlaybackEngine::postHandBack(const CVNAudioParametersStruct& values) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < uint32_t(CVNAudioParametersStruct::kCount); ++i)
        if (values.paramValue[i].changed) {
            // The value is stored before its bit is published, and takeHandBack reads the bits
            // first. In the other order the main thread could see a bit and pick up an old value.
            m_handBackValue[i] = values.paramValue[i].value.load(std::memory_order_relaxed);
            mask |= 1u << i;
        }
    if (!mask)
        return;
    // Bits are added to those not yet collected, so a parameter changed earlier is not forgotten.
    // If the same parameter changes twice before the main thread looks, the later value replaces
    // the earlier one.
    m_handBackMask.fetch_or(mask);
    // No main-queue block from here (it would allocate on the processing thread): the main thread is woken and
    // takes the values left; one wake-up already due takes these too.
    if (CVNTimeStretchAudioPlayerMainWake::wake(m_handBackPosted))
        m_handBackCount.fetch_add(1);
}

void CVNAudioPlaybackEngine::setPrevSongThresholdTime(double seconds) {
    // An equal value is not announced, so observers that write the same value back do not set off
    // an endless round of changes.
    if (seconds == m_prevSongThresholdTime.load())
        return;
    willChangeValueForKey(kPrevSongThresholdTimeKey);
    m_prevSongThresholdTime = seconds;
    didChangeValueForKey(kPrevSongThresholdTimeKey);
}
