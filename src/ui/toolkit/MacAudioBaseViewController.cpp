/*
 * Keeps a pane in step with the playback controller, the current song's record and the equalizer
 * by turning their changes into calls of the blocks set on the pane. Setting one of these blocks
 * drops its old observation and starts a new one, and the callbacks look the block up again at
 * delivery instead of capturing it. Observers need a shared owner, so work asked for before one
 * exists is marked in m_setUpDeferred and done by finishSetUp. The song notification is registered
 * once the view has been both set and loaded; its handler moves m_mild to the new record through
 * setMild, which moves the record observations along.
 */
#include "ui/toolkit/MacAudioBaseViewController.h"

#include "equalizer/EqualizerController.h"
#include "model/CVNMediaItemLocalData.h"
#include "playback/AudioPlaybackController.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/CVNToolkitTransformers.h"
#include "utilities/CVNPerformBlock.h"

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;

namespace {
// A missing or null value reads as 0 or NO.
double doubleOf(const QVariant& v) { return platform::isNilOrNull(v) ? 0.0 : v.toDouble(); }
bool boolOf(const QVariant& v) { return platform::isNilOrNull(v) ? false : v.toBool(); }
// Read as 64 bits so each caller can narrow or reinterpret it: the mode and import status become
// int32_t, the playhead action uint64_t.
qint64 int64Of(const QVariant& v) { return platform::isNilOrNull(v) ? 0 : v.toLongLong(); }

// Null when the observer is gone or is no pane, which the callbacks test. The raw pointer holds
// nothing, so it may be used only while the caller's ObjectPtr lives.
MacAudioBaseViewController* paneOf(const platform::ObjectPtr& observer) {
    return dynamic_cast<MacAudioBaseViewController*>(observer.get());
}

// Compared with the record's importStatusNumber in importObservation, so both must stay equal to
// the numbers stored there.
constexpr int kImportStatusCopyingFile = 2;
constexpr int kImportStatusAnalyzing = 6;
} // namespace

// Built on the first call and kept for the life of the program; asking for the superclass's info
// here makes sure that one exists first.
const platform::ClassInfo& MacAudioBaseViewController::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<MacAudioBaseViewController>(
                                                QStringLiteral("MacAudioBaseViewController"),
                                                appkit::ViewController::staticClassInfo())
                                                .build();
    return info;
}

MacAudioBaseViewController::MacAudioBaseViewController() {
    // Before the pane's interface file makes any binding that names a transformer.
    ensureToolkitValueTransformers();
    setupMacAudioBaseViewController();
}

MacAudioBaseViewController::~MacAudioBaseViewController() {
    // The deregistration closure reads and clears m_currentItemToken through a raw pointer, so it
    // has to run while that member exists. Members are destroyed in reverse order, and the token,
    // declared after the manager, would go first.
    if (m_notificationManager)
        m_notificationManager->deregisterNotifications(this);
    // Dropping each block stops its observation; nothing may call back into a half-destroyed pane.
    m_positionBlock.reset();
    m_mildPositionKvo.reset();
    m_songBlock.reset();
    m_importBlock.reset();
    // Cleared before the two import observations are dropped, so a callback arriving on another
    // thread meanwhile stops at the first test of importObservation.
    m_importBlockSet = false;
    m_mildImportAnalysisKvo.reset();
    m_mildImportStatusKvo.reset();
    m_loopABlock.reset();
    m_loopPositionAKvo.reset();
    m_loopBBlock.reset();
    m_loopPositionBKvo.reset();
    m_loopEnabledBlock.reset();
    m_loopEnabledKvo.reset();
    m_modeBlock.reset();
    m_playbackControllerStateKvo.reset();
    m_morphcueBlock.reset();
    m_morphcueKvo.reset();
    m_eqBlock.reset();
    m_eqToken.reset();
    m_indexBlock.reset();
    m_currentItemIndexKvo.reset();
    m_playheadBlock.reset();
    m_playheadActionKvo.reset();
}

// Empty again once destruction has begun, and for a pane that no shared_ptr owns. Callers must
// test the result before they register or queue anything.
std::shared_ptr<MacAudioBaseViewController> MacAudioBaseViewController::self() {
    // Empty while the pane is still being constructed: no owner holds it yet.
    return std::static_pointer_cast<MacAudioBaseViewController>(weak_from_this().lock());
}

void MacAudioBaseViewController::setupMacAudioBaseViewController() {
    auto& services = CVNPaneServices::shared();
    m_cd = services.configData();
    // No block is set yet, so the song needs no observation now; blocks set later start their own.
    m_mild = services.currentItemLocalData();
}

// Does nothing unless a setter or setupNotifications ran without an owner and raised the flag, so
// the repeated calls from make, setView and loadView cost one test.
void MacAudioBaseViewController::finishSetUp() {
    if (!m_setUpDeferred || !self())
        return;
    m_setUpDeferred = false;
    // Blocks assigned before an owner held the pane start their observations now.
    auto restart = [](auto& slot, auto setter) {
        // The slot is emptied before the setter runs because each setter returns at once when
        // given the block it already holds; passing the stored block straight back would start
        // nothing. A slot that was empty compares equal to the null block and stays idle.
        auto block = slot;
        slot.reset();
        setter(block);
    };
    restart(m_positionBlock, [this](const auto& b) { setMediaItemCurrentPositionChangeBlock(b); });
    restart(m_playheadBlock, [this](const auto& b) { setPlayheadActionChangedBlock(b); });
    restart(m_loopABlock, [this](const auto& b) { setLoopPositionAChangedBlock(b); });
    restart(m_loopBBlock, [this](const auto& b) { setLoopPositionBChangedBlock(b); });
    restart(m_loopEnabledBlock, [this](const auto& b) { setLoopEnabledChangedBlock(b); });
    restart(m_modeBlock, [this](const auto& b) { setAudioPlaybackControllerModeChangedBlock(b); });
    restart(m_indexBlock, [this](const auto& b) { setCurrentItemIndexChangedBlock(b); });
    restart(m_eqBlock, [this](const auto& b) { setEqEnabledChangeBlock(b); });
    // The import and morphcue blocks are still in their slots and share one add and remove pair,
    // so their observations are rebuilt directly. Removing first leaves a single set on the
    // record.
    removeRecordObservations();
    addRecordObservations();
    // A manager without a token means setupNotifications ran before an owner existed and
    // registered only the pane's hook. Running it again replaces that manager and adds the song
    // observer this time.
    if (m_notificationManager && !m_currentItemToken)
        setupNotificationsIfReady();
}

// This getter and the three after it fetch from the shared services on first use and keep the
// result. A value given through the setter wins, and a null result is not remembered, so the next
// call asks again.
platform::ObjectPtr MacAudioBaseViewController::appController() {
    if (!m_appController)
        m_appController = CVNPaneServices::shared().appController();
    return m_appController;
}

// setPlaybackBlock asks for the controller when a block is set, and setting another controller
// later does not move observations already running. Set a pane's own controller before its
// playback blocks.
platform::ObjectPtr MacAudioBaseViewController::audioPlaybackController() {
    if (!m_audioPlaybackController)
        m_audioPlaybackController = CVNPaneServices::shared().audioPlaybackController();
    return m_audioPlaybackController;
}

std::shared_ptr<CVNMediaController> MacAudioBaseViewController::cvnMediaController() {
    if (!m_cvnMediaController)
        m_cvnMediaController = CVNPaneServices::shared().cvnMediaController();
    return m_cvnMediaController;
}

platform::ManagedObjectContextPtr MacAudioBaseViewController::managedObjectContext() {
    if (!m_managedObjectContext)
        m_managedObjectContext = CVNPaneServices::shared().managedObjectContext();
    return m_managedObjectContext;
}

// None both when there is no current song and when the record is of another class.
std::shared_ptr<CVNMediaItemLocalData> MacAudioBaseViewController::mildRecord() const {
    return std::dynamic_pointer_cast<CVNMediaItemLocalData>(m_mild);
}

// setView and loadView each raise one flag, and the later of the two starts the notifications, in
// whichever order they come. The flags are never lowered, so setting another view later registers
// everything anew through a fresh manager.
void MacAudioBaseViewController::setView(QWidget* view) {
    appkit::ViewController::setView(view);
    m_didSetView = true;
    finishSetUp();
    setupNotificationsIfReady();
}

void MacAudioBaseViewController::loadView() {
    appkit::ViewController::loadView();
    m_didLoadView = true;
    finishSetUp();
    setupNotificationsIfReady();
}

void MacAudioBaseViewController::setupNotificationsIfReady() {
    if (m_didSetView && m_didLoadView)
        setupNotifications();
}

void MacAudioBaseViewController::setupNotifications() {
    // Both closures capture nothing and reach the pane through owner, so the manager the pane owns
    // holds no reference back to it.
    auto registration = [](platform::NotificationCenter& center, void* owner) {
        // The cast from void* is exact because the pointer was handed over as a
        // MacAudioBaseViewController*. Passing a pointer of another class type could give a wrong
        // address here.
        auto* pane = static_cast<MacAudioBaseViewController*>(owner);
        std::weak_ptr<MacAudioBaseViewController> weak = pane->self();
        if (weak.expired()) {
            pane->m_setUpDeferred = true; // observed once an owner holds the pane
            pane->registerNotificationsForWeakSelf(*pane, center);
            return;
        }
        // The notification center keeps this closure, so it holds the pane weakly; a strong
        // capture would keep the pane alive as long as it is registered.
        pane->m_currentItemToken =
            center.addObserver(kAPCCurrentItemLocalDataChangedNotification, nullptr, [weak](const platform::Notification& n) {
                if (auto p = weak.lock())
                    p->currentItemLocalDataChanged(n);
            });
        pane->registerNotificationsForWeakSelf(*pane, center);
    };
    auto deregistration = [](platform::NotificationCenter& center, void* owner) {
        auto* pane = static_cast<MacAudioBaseViewController*>(owner);
        // There is no token when the registration ran without an owner.
        if (pane->m_currentItemToken) {
            center.removeObserver(pane->m_currentItemToken);
            pane->m_currentItemToken.reset();
        }
        pane->deregisterNotificationsForParentSelf(*pane, center);
    };
    // The previous manager goes here and deregisters, so the pane is observed once.
    m_notificationManager = std::make_unique<CVNNotificationManager>(registration, deregistration);
    // Registers only after the assignment above: the outgoing manager's deregistration resets
    // m_currentItemToken and would take a freshly added token with it.
    m_notificationManager->registerNotifications(this);
}

// An override runs again for every new manager, so whatever it adds must be removed in the
// deregistration hook, or it would be observed twice.
void MacAudioBaseViewController::registerNotificationsForWeakSelf(MacAudioBaseViewController&,
                                                                  platform::NotificationCenter&) {}
void MacAudioBaseViewController::deregisterNotificationsForParentSelf(MacAudioBaseViewController&,
                                                                      platform::NotificationCenter&) {}

void MacAudioBaseViewController::currentItemLocalDataChanged(const platform::Notification&) {
    // Always a later turn of the main queue, with the pane held until the task has run.
    auto strong = self();
    if (!strong)
        return;
    platform::DispatchQueue::main()->async([strong] {
        // Reads the record as it is now, not as it was when the notification was posted, so bursts
        // collapse. If the song goes from A to B to C before the queue runs, the first task
        // reports C and the second finds C already in m_mild and returns.
        platform::ObjectPtr current = CVNPaneServices::shared().currentItemLocalData();
        if (current == strong->m_mild)
            return;
        // The local copy shares ownership of the block, so the function survives even if it
        // replaces or clears its own slot while running.
        if (auto block = strong->mediaItemLocalDataChangedBlock())
            (*block)(*strong, current); // mild is still the previous record here
        strong->setMild(current);
    });
}

// A null record means no current song: the old observations go and the import and morphcue blocks
// are not called. A new record reports its status and morphcue value without a further change,
// because those observations ask for the initial value.
void MacAudioBaseViewController::setMild(const platform::ObjectPtr& record) {
    if (record == m_mild)
        return;
    if (m_mild)
        removeRecordObservations();
    m_mild = record;
    if (m_mild)
        addRecordObservations();
}

// Observes only what a set block needs, so with neither block set the record is left alone.
// Callers run removeRecordObservations first.
void MacAudioBaseViewController::addRecordObservations() {
    if (!m_mild || (!m_importBlock && !m_morphcueBlock))
        return;
    auto observer = self();
    if (!observer) {
        m_setUpDeferred = true;
        return;
    }
    if (m_importBlock) {
        auto progress = [](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr& object,
                           const platform::KeyValueChange&) {
            if (auto* pane = paneOf(obs))
                pane->importObservation(object, false);
        };
        auto status = [](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr& object,
                         const platform::KeyValueChange&) {
            if (auto* pane = paneOf(obs))
                pane->importObservation(object, true);
        };
        // Asks for no initial value and no change values: importObservation reads the record
        // itself, and the initial status callback below already brings the first progress with it.
        m_mildImportAnalysisKvo = CVNKeyValueObserver::addKvoWithObject(
            m_mild, observer, QStringLiteral("importProgress"), 0, CVNKeyValueObserverBlockMethodCurrentThread,
            nullptr, progress);
        m_mildImportStatusKvo = CVNKeyValueObserver::addKvoWithObject(
            m_mild, observer, QStringLiteral("importStatusNumber"), KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
            CVNKeyValueObserverBlockMethodCurrentThread, nullptr, status);
    }
    if (m_morphcueBlock) {
        m_morphcueKvo = CVNKeyValueObserver::addKvoWithObject(
            m_mild, observer, QStringLiteral("morphcueEnabled"), KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
            CVNKeyValueObserverBlockMethodQueueAsync, platform::DispatchQueue::main(),
            [](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
                auto* pane = paneOf(obs);
                if (!pane)
                    return;
                // Looked up at delivery, so a block cleared after the change was queued is not
                // called and a replaced one gets the value in its stead.
                if (auto block = pane->morphcueEnabledChangeBlock())
                    (*block)(*pane, boolOf(change.newValue));
            });
    }
}

// Goes by the blocks now in the slots, so a setter must call this before it stores the new block.
// Once a slot had been cleared, its observation would be left running.
void MacAudioBaseViewController::removeRecordObservations() {
    if (m_importBlock) {
        m_mildImportAnalysisKvo.reset();
        m_mildImportStatusKvo.reset();
    }
    if (m_morphcueBlock)
        m_morphcueKvo.reset();
}

// Any thread: the record's own context reads status and progress together, then the main queue delivers.
void MacAudioBaseViewController::importObservation(const platform::ObjectPtr& record, bool statusChange) {
    // Other threads test this atomic flag instead of m_importBlock, because a shared_ptr may not
    // be read while the main thread assigns it.
    if (!m_importBlockSet.load())
        return;
    std::weak_ptr<MacAudioBaseViewController> weak = self();
    if (weak.expired())
        return;
    // Record and pane are both held weakly while the work waits for the record's context; if
    // either is gone by then, the report is dropped.
    std::weak_ptr<platform::Object> weakRecord = record;
    cvnPerformBlock(record, [weak, weakRecord, statusChange] {
        auto r = weakRecord.lock();
        if (!r)
            return;
        const float progress = float(doubleOf(r->valueForKey(QStringLiteral("importProgress"))));
        const int32_t status = int32_t(int64Of(r->valueForKey(QStringLiteral("importStatusNumber"))));
        // The values are read before this hop, so the main queue receives plain numbers.
        platform::DispatchQueue::main()->async([weak, statusChange, status, progress] {
            auto pane = weak.lock();
            if (!pane)
                return;
            auto block = pane->mediaItemLocalDataImportStatusChangedBlock();
            if (!block)
                return;
            // A status change passes whatever its number, so the end of an analysis is reported
            // too. A progress change at status 6 goes through, while the same progress at status 3
            // stops here.
            if (!statusChange && status != kImportStatusCopyingFile && status != kImportStatusAnalyzing)
                return; // progress is reported only while copying or analyzing
            (*block)(*pane, pane->mild(), status, progress);
        });
    });
}

// The record observations are removed and added as a pair, so a new import block also restarts the
// morphcue observation, and the morphcue block is given its present value again. The same holds
// the other way round in setMorphcueEnabledChangeBlock.
void MacAudioBaseViewController::setMediaItemLocalDataImportStatusChangedBlock(const ImportStatusBlock& block) {
    if (block == m_importBlock)
        return;
    removeRecordObservations();
    m_importBlock = block;
    // Raised before the observations are added: the initial status callback may run inside
    // addRecordObservations, and importObservation would discard it if the flag were still false.
    m_importBlockSet = bool(block);
    addRecordObservations();
}

void MacAudioBaseViewController::setMorphcueEnabledChangeBlock(const BoolBlock& block) {
    if (block == m_morphcueBlock)
        return;
    removeRecordObservations();
    m_morphcueBlock = block;
    addRecordObservations();
}

// Shared by the setters for playback state. The new block is stored before the controller and
// owner are checked, so that finishSetUp finds it in its slot when no owner exists yet. A null
// block only ends the observation.
template <class B>
void MacAudioBaseViewController::setPlaybackBlock(B& slot, const B& block, CVNKeyValueObserver::Ptr& kvo,
                                                  const QString& keyPath, bool atOnceOnMain,
                                                  std::function<void(MacAudioBaseViewController&, const QVariant&)> deliver) {
    if (block == slot)
        return;
    if (slot)
        kvo.reset();
    slot = block;
    if (!block)
        return;
    auto controller = audioPlaybackController();
    if (!controller)
        return;
    auto observer = self();
    if (!observer) {
        m_setUpDeferred = true;
        return;
    }
    // The position and playhead setters pass true for atOnceOnMain, the other five false. The
    // closure takes the pane from the callback's observer argument, so an observation stored in
    // the pane does not keep the pane alive.
    kvo = CVNKeyValueObserver::addKvoWithObject(
        controller, observer, keyPath, KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
        atOnceOnMain ? CVNKeyValueObserverBlockMethodMainAsync : CVNKeyValueObserverBlockMethodQueueAsync,
        platform::DispatchQueue::main(),
        [deliver](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr&,
                  const platform::KeyValueChange& change) {
            if (auto* pane = paneOf(obs))
                deliver(*pane, change.newValue);
        });
}

void MacAudioBaseViewController::setMediaItemCurrentPositionChangeBlock(const PositionBlock& block) {
    setPlaybackBlock(m_positionBlock, block, m_mildPositionKvo, QStringLiteral("mediaItemCurrentPosition"), true,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.mediaItemCurrentPositionChangeBlock())
                             (*b)(pane, doubleOf(v));
                     });
}

// Only playheadAction is observed, so a change of playheadActionTime alone does not call the
// block.
void MacAudioBaseViewController::setPlayheadActionChangedBlock(const PlayheadActionBlock& block) {
    setPlaybackBlock(m_playheadBlock, block, m_playheadActionKvo, QStringLiteral("playheadAction"), true,
                     [](MacAudioBaseViewController& pane, const QVariant&) {
                         auto b = pane.playheadActionChangedBlock();
                         auto controller = pane.audioPlaybackController();
                         if (!b || !controller)
                             return;
                         // Both read from the controller, not from the change.
                         const auto action = uint64_t(int64Of(controller->valueForKey(QStringLiteral("playheadAction"))));
                         const double time = doubleOf(controller->valueForKey(QStringLiteral("playheadActionTime")));
                         (*b)(pane, action, time);
                     });
}

// A null position arrives as 0.0, so the block cannot tell a missing loop point from one at 0.0.
// The same goes for position B.
void MacAudioBaseViewController::setLoopPositionAChangedBlock(const DoubleBlock& block) {
    setPlaybackBlock(m_loopABlock, block, m_loopPositionAKvo, QStringLiteral("loopPositionA"), false,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.loopPositionAChangedBlock())
                             (*b)(pane, doubleOf(v));
                     });
}

void MacAudioBaseViewController::setLoopPositionBChangedBlock(const DoubleBlock& block) {
    setPlaybackBlock(m_loopBBlock, block, m_loopPositionBKvo, QStringLiteral("loopPositionB"), false,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.loopPositionBChangedBlock())
                             (*b)(pane, doubleOf(v));
                     });
}

void MacAudioBaseViewController::setLoopEnabledChangedBlock(const BoolBlock& block) {
    setPlaybackBlock(m_loopEnabledBlock, block, m_loopEnabledKvo, QStringLiteral("loopEnabled"), false,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.loopEnabledChangedBlock())
                             (*b)(pane, boolOf(v));
                     });
}

void MacAudioBaseViewController::setAudioPlaybackControllerModeChangedBlock(const ModeBlock& block) {
    setPlaybackBlock(m_modeBlock, block, m_playbackControllerStateKvo, QStringLiteral("mode"), false,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.audioPlaybackControllerModeChangedBlock())
                             (*b)(pane, int32_t(int64Of(v)));
                     });
}

// The index stays signed and 64 bits wide, so a negative one reaches the block unchanged, while a
// null one arrives as 0.
void MacAudioBaseViewController::setCurrentItemIndexChangedBlock(const IndexBlock& block) {
    setPlaybackBlock(m_indexBlock, block, m_currentItemIndexKvo, QStringLiteral("currentItemIndex"), false,
                     [](MacAudioBaseViewController& pane, const QVariant& v) {
                         if (auto b = pane.currentItemIndexChangedBlock())
                             (*b)(pane, int64Of(v));
                     });
}

// Rests on a notification rather than on key-value observing, so there is no initial call: the
// block first runs after the next bypass change, and a pane that needs the present state must read
// it itself.
void MacAudioBaseViewController::setEqEnabledChangeBlock(const BoolBlock& block) {
    if (block == m_eqBlock)
        return;
    if (m_eqBlock)
        m_eqToken.reset();
    m_eqBlock = block;
    if (!block)
        return;
    std::weak_ptr<MacAudioBaseViewController> weak = self();
    // The block is already stored, so finishSetUp can pass it through this setter again once an
    // owner exists.
    if (weak.expired()) {
        m_setUpDeferred = true;
        return;
    }
    m_eqToken = platform::NotificationCenter::defaultCenter().addObserver(
        CVNEqualizerBypassChangedNotification, nullptr, [weak](const platform::Notification& n) {
            if (auto p = weak.lock())
                p->eqEnabledNotification(n);
        });
}

void MacAudioBaseViewController::eqEnabledNotification(const platform::Notification&) {
    auto strong = self();
    if (!strong)
        return;
    platform::DispatchQueue::main()->async([strong] {
        // Takes the state at the time the task runs and does not compare it with the last one
        // reported. Two quick switches can therefore call the block twice with the same final
        // value.
        const bool enabled = CVNPaneServices::shared().equalizationEnabled();
        if (auto block = strong->eqEnabledChangeBlock())
            (*block)(*strong, enabled);
    });
}
