/*
 * Connects a waveform pane to the playback controller in both directions. Key-value observers push
 * peaks, position, marks and loop points into the scroll view helper, while scrolls, playhead
 * drags and menu choices go back as scrub actions, position writes and mark edits. loadView builds
 * the helper first, then the control, then the observers, because their callbacks use the helper
 * without a check. Right clicks store a mark, index or time in members that the reused menus read
 * when an item is chosen. Observer and queued callbacks hold the pane weakly, so they do nothing
 * once it is gone.
 */
#include "ui/waveform/MacBaseWaveformViewController.h"

#include "app/AppShellPanes.h"
#include "app/AppWindowControllers.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "ui/waveform/MarksEditorWindow.h"
#include "utilities/CVNPerformBlock.h"

#include <QMenu>
#include <QMouseEvent>
#include <cmath>

namespace {

// Serves both as the key that is read and as the filter on change notifications, so the two must
// stay the same string.
const QString kWaveformDrawingType = QStringLiteral("waveformDrawingType");

// Carries no data: its instance is just the observer object handed to each key-value registration,
// in place of the pane itself.
class WaveformPaneObserver : public platform::Object {
    VELLORA_OBJECT(WaveformPaneObserver)
};

// Gives null for a null object or one of another class, so callers test the result. Code that uses
// valueForKey works on the plain object and needs no cast.
std::shared_ptr<AudioPlaybackController> realController(const platform::ObjectPtr& object) {
    return std::dynamic_pointer_cast<AudioPlaybackController>(object);
}

QString localized(const char* text) {
    return platform::localizedString(QString::fromUtf8(text));
}

} // namespace

const platform::ClassInfo& WaveformPaneObserver::staticClassInfo() {
    // A function-local static is built once, on the first call, and initialised safely even when
    // threads race to it.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<WaveformPaneObserver>("WaveformPaneObserver", platform::Object::staticClassInfo())
            .build();
    return info;
}

const platform::ClassInfo& MacBaseWaveformViewController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<MacBaseWaveformViewController>("MacBaseWaveformViewController",
                                                                  MacAudioBaseViewController::staticClassInfo())
            .build();
    return info;
}

MacBaseWaveformViewController::MacBaseWaveformViewController() : m_observer(std::make_shared<WaveformPaneObserver>()) {}

MacBaseWaveformViewController::~MacBaseWaveformViewController() {
    // The token exists only if loadView got as far as subscribing to the user defaults.
    if (m_drawingTypeToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_drawingTypeToken);
    // Observers go before the helper is detached, so no registration is left that would feed a
    // pane being torn down.
    m_kvos.clear();
    // The helper holds this pane as its delegate and outlives the destructor body as a member, so
    // the pointer is cleared first. It is null if loadView never ran.
    if (m_helper)
        m_helper->setDelegate(nullptr);
}

// ----- the player

void MacBaseWaveformViewController::setUserScrubAction(uint64_t action) {
    // A scrub left on makes the player ignore seeks from elsewhere: outside drivers can see when it starts and ends.
    CVNLog(QStringLiteral("%1 scrub action %2").arg(paneName()).arg(action));
    // A hook set in m_player takes the call completely and the real player is not touched. The
    // queries below follow the same rule.
    if (m_player.setUserScrubAction) {
        m_player.setUserScrubAction(action);
        return;
    }
    // With no controller of the real class, or no player in it, the action is dropped.
    if (const auto c = realController(audioPlaybackController()))
        if (const auto player = c->audioPlayer())
            player->setUserScrubAction(action);
}

bool MacBaseWaveformViewController::playerIsScrubbing() const {
    if (m_player.userIsScrubbing)
        return m_player.userIsScrubbing();
    // The const_cast is there because the controller accessor is not const; nothing is changed
    // through it here.
    const auto c = realController(const_cast<MacBaseWaveformViewController*>(this)->audioPlaybackController());
    return c && c->audioPlayer() && c->audioPlayer()->userIsScrubbing();
}

bool MacBaseWaveformViewController::exportIsRunning() const {
    // Any nonzero status counts as a running export.
    if (m_player.exportStatus)
        return m_player.exportStatus() != 0;
    const auto c = realController(const_cast<MacBaseWaveformViewController*>(this)->audioPlaybackController());
    return c && c->audioPlayer() && c->audioPlayer()->exportStatus() != 0;
}

double MacBaseWaveformViewController::playerCurrentTime() const {
    if (m_player.currentTime)
        return m_player.currentTime();
    const auto c = realController(const_cast<MacBaseWaveformViewController*>(this)->audioPlaybackController());
    // Without a real player the controller's published position stands in for the player's clock.
    return c && c->audioPlayer() ? c->audioPlayer()->currentTime() : mediaItemCurrentPosition();
}

double MacBaseWaveformViewController::mediaItemCurrentPosition() const {
    const auto c = const_cast<MacBaseWaveformViewController*>(this)->audioPlaybackController();
    // A missing controller, or a value that does not convert to a number, reads as 0.
    return c ? c->valueForKey(QStringLiteral("mediaItemCurrentPosition")).toDouble() : 0;
}

double MacBaseWaveformViewController::mediaItemDuration() const {
    const auto c = const_cast<MacBaseWaveformViewController*>(this)->audioPlaybackController();
    return c ? c->valueForKey(QStringLiteral("mediaItemDuration")).toDouble() : 0;
}

void MacBaseWaveformViewController::writeMediaItemCurrentPosition(double seconds) {
    const auto c = audioPlaybackController();
    // NaN has to be stopped here because clamp would let it through; infinities are refused as
    // well, not clamped.
    if (!c || !std::isfinite(seconds))
        return;
    const double duration = mediaItemDuration();
    // With a duration of 180, 200 is written as 180 and -3 as 0. While the duration is zero,
    // negative or not finite, the upper bound is 0, so any position is written as 0.
    seconds = std::clamp(seconds, 0.0, std::isfinite(duration) && duration > 0 ? duration : 0.0);
    c->setValueForKey(seconds, QStringLiteral("mediaItemCurrentPosition"));
}

// ----- loading

void MacBaseWaveformViewController::observePlayback(
    const QString& key, bool initial, int32_t method,
    std::function<void(MacBaseWaveformViewController&, const QVariant&)> apply) {
    // With no controller this registers nothing and does not try again later.
    const auto c = audioPlaybackController();
    if (!c)
        return;
    // shared_from_this needs the pane to be owned by a shared_ptr already, so this cannot run from
    // the constructor. Holding it weakly also avoids a cycle, as the pane owns the observers that
    // hold these blocks.
    const std::weak_ptr<MacBaseWaveformViewController> weak =
        std::static_pointer_cast<MacBaseWaveformViewController>(shared_from_this());
    // The registration lives in m_kvos until the destructor clears it. A queue is passed just for
    // the queue method; the other methods get null.
    m_kvos.push_back(CVNKeyValueObserver::addKvoWithObject(
        c, m_observer, key,
        platform::KeyValueObservingOptionNew |
            (initial ? uint64_t(platform::KeyValueObservingOptionInitial) : uint64_t(0)),
        method, method == CVNKeyValueObserverBlockMethodQueueAsync ? platform::DispatchQueue::main() : nullptr,
        [weak, key, apply](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                           const platform::KeyValueChange&) {
            // The value is read again from the object instead of taken from the change record, so
            // a block that runs late applies the current value.
            if (const auto pane = weak.lock(); pane && object)
                apply(*pane, object->valueForKey(key));
        }));
}

// The numbered steps depend on their order. Blocks installed from step 3 on use m_helper directly,
// and initial observers may deliver as soon as they are registered.
void MacBaseWaveformViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // 1. The model.
    m_helper = std::make_unique<WaveFormScrollViewHelper>();
    m_helper->setDelegate(this);
    m_helper->setFitDataDrawingOffset(0);
    // Without a waveform view the pane keeps a working helper but gets no control, observers or
    // gesture handling.
    if (!m_waveFormView)
        return;
    // The view receives a raw pointer; ownership stays with the pane's unique_ptr.
    m_waveFormView->setWaveFormScrollViewHelper(m_helper.get());
    m_waveFormView->helper()->setDataSource(this);
    m_waveFormView->helper()->setDynamicDataSource(this);

    // 2. The handle control over the waveform view, resized with it.
    auto* control = new MacWaveformControl(audioPlaybackController(), m_waveFormView);
    control->setGeometry(m_waveFormView->rect());
    control->setContentOffset({});
    control->setContentSize(QSizeF(m_waveFormView->size()));
    control->setDelegate(this);
    m_waveFormControl = control;
    // As an event filter the control sees the view's events before the view does; the geometry
    // above is set just once.
    m_waveFormView->installEventFilter(control);

    // 3. The change blocks of the pane base.
    setMediaItemLocalDataChangedBlock(cvnBlock<Pane, platform::ObjectPtr>([](Pane pane, const platform::ObjectPtr&) {
        // The downcast holds because the block is installed on this same pane.
        auto& self = static_cast<MacBaseWaveformViewController&>(pane);
        // A null array drops the old peaks at once, so they do not stay visible under the new
        // item's duration while its own peaks are still to come.
        self.m_helper->setWaveFormData(QByteArray());
        self.updateForMildChange();
    }));
    setMediaItemCurrentPositionChangeBlock(cvnBlock<Pane, double>([](Pane pane, double seconds) {
        static_cast<MacBaseWaveformViewController&>(pane).mediaItemCurrentPositionChangedTo(seconds);
    }));
    setMediaItemLocalDataImportStatusChangedBlock(cvnBlock<Pane, platform::ObjectPtr, int32_t, float>(
        [](Pane pane, const platform::ObjectPtr& mild, int32_t s, float progress) {
            static_cast<MacBaseWaveformViewController&>(pane).updateDisplayForMild(mild, s, progress);
        }));

    // 4. The peaks, as the controller reads them off the main thread.
    observePlayback(QStringLiteral("currentItemWaveFormData"), true, CVNKeyValueObserverBlockMethodMainAsync,
                    [](MacBaseWaveformViewController& self, const QVariant&) { self.updateWaveformData(); });
    // 5. The drawing type, and again whenever the user default changes.
    m_waveformDrawingType = platform::UserDefaults::standard().integerForKey(kWaveformDrawingType);
    {
        // The notification closure is held by the notification center, so a strong pointer here
        // would keep the pane alive and its destructor, which removes the token, would never run.
        const std::weak_ptr<MacBaseWaveformViewController> weakSelf =
            std::static_pointer_cast<MacBaseWaveformViewController>(shared_from_this());
        m_drawingTypeToken = platform::NotificationCenter::defaultCenter().addObserver(
            platform::UserDefaults::kDidChangeNotification, nullptr, [weakSelf](const platform::Notification& n) {
                // This notification is shared by all user defaults, so changes to other keys are
                // filtered out.
                if (n.userInfo.value(QStringLiteral("key")).toString() != kWaveformDrawingType)
                    return;
                // The default is read when the block runs, not when it is posted, so several quick
                // changes all end on the latest value.
                const auto apply = [weakSelf] {
                    if (const auto self = weakSelf.lock())
                        self->setWaveformDrawingType(
                            platform::UserDefaults::standard().integerForKey(kWaveformDrawingType));
                };
                // On the main thread the change applies at once; from another thread it is queued,
                // since it leads to a view refresh.
                if (platform::isMainThread())
                    apply();
                else
                    platform::DispatchQueue::main()->async(apply);
            });
    }
    // 6. Marks, loop points and the loop switch.
    observePlayback(QStringLiteral("sortedAudioMarkArray"), true, CVNKeyValueObserverBlockMethodQueueAsync,
                    [](MacBaseWaveformViewController& self, const QVariant& v) {
                        // The whole mark list is replaced on each change, not patched entry by
                        // entry.
                        self.m_helper->setAudioMarkTimeArray(v.toList());
                        CVNTrace(QStringLiteral("%1 shows %2 marks").arg(self.paneName()).arg(v.toList().size()));
                    });
    // The initial option on this and the next two observers lets a pane opened in the middle of a
    // song show the loop as it already stands.
    observePlayback(
        QStringLiteral("loopPositionA"), true, CVNKeyValueObserverBlockMethodMainAsync,
        [](MacBaseWaveformViewController& self, const QVariant& v) { self.m_helper->setLoopStartTime(v.toDouble()); });
    observePlayback(
        QStringLiteral("loopPositionB"), true, CVNKeyValueObserverBlockMethodMainAsync,
        [](MacBaseWaveformViewController& self, const QVariant& v) { self.m_helper->setLoopEndTime(v.toDouble()); });
    observePlayback(
        QStringLiteral("loopEnabled"), true, CVNKeyValueObserverBlockMethodMainAsync,
        [](MacBaseWaveformViewController& self, const QVariant& v) { self.m_helper->setLoopEnabled(v.toBool()); });
    // 7. Scroll gestures over the waveform.
    const std::weak_ptr<MacBaseWaveformViewController> weak =
        std::static_pointer_cast<MacBaseWaveformViewController>(shared_from_this());
    // The view is also the connection's context object, so Qt drops the connection when the view
    // is destroyed.
    QObject::connect(m_waveFormView, &CVNMacScrollableView::scrollingEventChanged, m_waveFormView, [weak] {
        if (const auto self = weak.lock(); self && self->m_waveFormView)
            self->scrollingEventChanged(self->m_waveFormView->scrollingEvent());
    });
    // 8. A playhead drag scrubs the player.
    QObject::connect(control, &MacWaveformControl::userIsScrubbingChanged, control, [weak](bool scrubbing) {
        // Both ends of the drag go through here: true opens the scrub and false closes it, so a
        // drag must report its end or the scrub stays on.
        if (const auto self = weak.lock())
            self->setUserScrubAction(scrubbing ? kScrubActionDragPlayhead : kScrubActionEnd);
    });
    // A pane made while a song is current starts with its duration.
    refreshControls();
}

void MacBaseWaveformViewController::registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                                                     platform::NotificationCenter& center) {
    MacAudioBaseViewController::registerNotificationsForWeakSelf(pane, center);
    // The weak pointer comes from the pane argument, while the token below is stored in this
    // object; the code therefore relies on both being the same pane.
    const std::weak_ptr<MacBaseWaveformViewController> weak =
        std::static_pointer_cast<MacBaseWaveformViewController>(pane.shared_from_this());
    m_statusToken =
        center.addObserver(CVNAudioPlayerStatusChangeNotification, nullptr, [weak](const platform::Notification& n) {
            // The status is copied out first because the notification is a reference that the
            // queued block must not use later.
            const int32_t status = n.userInfo.value(QStringLiteral("status")).toInt();
            platform::DispatchQueue::main()->async([weak, status] {
                if (const auto self = weak.lock())
                    self->updateForStatusChange(status);
            });
        });
}

void MacBaseWaveformViewController::deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                                                         platform::NotificationCenter& center) {
    MacAudioBaseViewController::deregisterNotificationsForParentSelf(pane, center);
    if (m_statusToken)
        center.removeObserver(m_statusToken);
    // Clearing the token makes a second call skip the removal.
    m_statusToken.reset();
}

// ----- following the controller

void MacBaseWaveformViewController::setWaveformDrawingType(int64_t type) {
    // Setting the same type again, as a repeated defaults notification can do, costs no refresh.
    if (type == m_waveformDrawingType)
        return;
    m_waveformDrawingType = type;
    refreshDataSourceForAllViews(true);
}

// Needs the helper, so it must not run before loadView has created it. The control is optional,
// because loadView can stop before making one.
void MacBaseWaveformViewController::refreshControls() {
    m_helper->setDuration(mediaItemDuration());
    if (m_waveFormControl) {
        m_waveFormControl->markAllCellsForUpdate();
        m_waveFormControl->update();
    }
}

void MacBaseWaveformViewController::updateForMildChange() {
    refreshControls();
}

void MacBaseWaveformViewController::updateWaveformData() {
    const auto c = audioPlaybackController();
    const QVariant value = c ? c->valueForKey(QStringLiteral("currentItemWaveFormData")) : QVariant();
    // Anything that is not a byte array is treated as no peaks, which hides the waveform below.
    const QByteArray data = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
    // This refers to the helper's own array, so it must not be used after setWaveFormData replaces
    // the contents.
    const QByteArray& held = m_helper->waveFormData();
    // Compares the buffer address and size, not the bytes. QByteArray copies share their buffer,
    // so a repeated notification for the same peaks is caught cheaply; equal bytes in a new buffer
    // still count as new. The null test tells missing data from an empty array.
    if (data.isNull() == held.isNull() && data.constData() == held.constData() && data.size() == held.size())
        return;
    m_helper->setWaveFormData(data);
    // The trace counts two bytes as one value, so 4000 bytes are logged as 2000 values.
    if (!data.isNull())
        CVNTrace(QStringLiteral("%1 shows waveform peaks: %2 values in %3 points")
                   .arg(paneName())
                   .arg(data.size() / 2)
                   .arg(m_helper->numSamplesForDisplay()));
    // The decision rests on what the helper now holds, not on the raw data, so peaks it does not
    // accept hide the view.
    if (m_helper->hasWaveFormData())
        showWaveFormViewAnimated(true);
    else
        hideWaveFormViewAnimated(true);
}

void MacBaseWaveformViewController::updateDisplayForMild(const platform::ObjectPtr&, int32_t status, float progress) {
    // Status 7 always refreshes. Status 6 does so just when the whole part of the progress is a
    // multiple of 5: 15.2 refreshes, 12.7 does not, and 0.5 does because it truncates to 0, while
    // 0.05 falls below the 0.1 floor.
    if (status == 7 || (status == 6 && progress >= 0.1f && int64_t(progress) % 5 == 0))
        refreshControls();
}

void MacBaseWaveformViewController::mediaItemCurrentPositionChangedTo(double seconds) {
    // Position changes are ignored during an export, so the waveform stays centred where it was.
    if (exportIsRunning())
        return;
    m_helper->setCenterTime(seconds);
}

void MacBaseWaveformViewController::scrollingEventChanged(const CVNScrollWheelEvent& event) {
    // Qt reports a gesture's momentum as its own phase; a plain wheel has none.
    QPointF delta = event.pixelDelta.isNull() ? QPointF(event.angleDelta) / 8.0 : QPointF(event.pixelDelta);
    // angleDelta is in eighths of a degree, so a common wheel step of 120 becomes 15; a trackpad's
    // pixel delta is used as it is. Plain numbers are copied because the event is a reference and
    // the block below runs later.
    const double dx = delta.x(), dy = delta.y();
    const Qt::ScrollPhase phase = event.phase;
    const std::weak_ptr<MacBaseWaveformViewController> weak =
        std::static_pointer_cast<MacBaseWaveformViewController>(shared_from_this());
    platform::DispatchQueue::main()->async([weak, dx, dy, phase] {
        const auto self = weak.lock();
        if (!self)
            return;
        // A gesture that begins mostly vertically starts no scrub, and its later events then stop
        // at the scrubbing test below unless a scrub is already on.
        if (phase == Qt::ScrollBegin) {
            if (std::fabs(dy) > std::fabs(dx))
                return;
            self->setUserScrubAction(kScrubActionScroll);
            return;
        }
        if (phase == Qt::ScrollEnd) {
            // Sent even if this gesture never opened a scrub, so none can stay on after the
            // fingers lift.
            self->setUserScrubAction(kScrubActionEnd);
            return;
        }
        const bool wheel = phase == Qt::NoScrollPhase;
        // A plain wheel has no begin phase, so its first turn opens the scrub and later turns find
        // it open.
        if (wheel && !self->playerIsScrubbing())
            self->setUserScrubAction(kScrubActionScroll);
        if (!self->playerIsScrubbing())
            return;
        // The stronger axis drives the movement, so a vertical wheel also scrubs; on a tie the
        // horizontal one wins.
        double d = std::fabs(dy) > std::fabs(dx) ? dy : dx;
        // When the whole song fits the view, movement is slowed to a quarter; when zoomed in, the
        // sign flips so the waveform moves with the gesture. At 0.01 s per point, d = 20 gives
        // +0.05 s in the first case and -0.2 s in the second.
        d = self->m_helper->fitDataToBounds() ? d * 0.25 : -d;
        // This stays unclamped on purpose of the test below: the write limits its own copy, while
        // the raw value shows that an end was reached.
        const double position = self->mediaItemCurrentPosition() + self->m_helper->secondsPerPoint() * d;
        self->writeMediaItemCurrentPosition(position);
        const double duration = self->mediaItemDuration();
        // Momentum that runs into either end closes the scrub at once; the remaining momentum
        // events then find no scrub and are dropped.
        if (phase == Qt::ScrollMomentum && (position <= 0 || position >= duration))
            self->setUserScrubAction(kScrubActionEnd);
        // Each turn stores a new timer in m_wheelTimer, so the timeout is counted from the latest
        // turn.
        if (wheel) {
            // A wheel never says when it stops: the scrub ends when the turns do.
            self->m_wheelTimer = appkit::RunLoopClock::main().schedule(kWheelScrubTimeout, [weak] {
                if (const auto pane = weak.lock()) {
                    pane->m_wheelTimer.reset();
                    pane->setUserScrubAction(kScrubActionEnd);
                }
            });
        }
    });
}

void MacBaseWaveformViewController::refreshDisplayForAllViews(bool) {
    // The helper has its delegate before loadView checks for a view, so this and the next two
    // refreshes must cope with having none.
    if (m_waveFormView)
        m_waveFormView->invalidateRect(m_waveFormView->rect());
}

void MacBaseWaveformViewController::refreshLoopOffsetsForAllViews(bool) {
    if (m_waveFormView)
        m_waveFormView->refreshLoopOffsets();
}

void MacBaseWaveformViewController::refreshAllViewsRollingBackwards(bool backwards) {
    if (m_waveFormView)
        m_waveFormView->rollingRefreshBackwards(backwards);
}

// ----- data sources

QByteArray MacBaseWaveformViewController::dataForWaveFormDisplayAndNumSamples(uint64_t* numSamples, const QWidget*) {
    // The view argument is ignored, so any view that asks gets the same samples, and the count
    // comes back through numSamples.
    return m_helper->dataForWaveFormDisplayAndNumSamples(numSamples);
}

double MacBaseWaveformViewController::drawingOffsetForMarkSpaceInView(const QWidget*) {
    // Leaves room for the mark handle plus 6 points: a handle 14 high gives 20, and with no
    // control yet the result is 6.
    return (m_waveFormControl ? m_waveFormControl->markHandleSize().height() : 0) + 6;
}

// ----- menus

void MacBaseWaveformViewController::popUp(QMenu* menu, const QPointF& location) {
    if (!menu)
        return;
    // Where the menu and its submenus come up, for whoever drives the window from outside.
    CVNTrace(QStringLiteral("%1 opened at %2,%3").arg(menu->objectName()).arg(location.x()).arg(location.y()));
    // Menus are kept and shown again, so this flag on the menu stops the submenus from being
    // hooked a second time.
    if (!menu->property("positionLogged").toBool()) {
        menu->setProperty("positionLogged", true);
        for (QMenu* submenu : menu->findChildren<QMenu*>())
            logPositionWhenShown(submenu);
    }
    // An installed presenter gets the menu in place of the on-screen popup. Otherwise popup()
    // returns at once, before a choice is made, which is why the click's details are kept in
    // members.
    if (m_menuPresenter)
        m_menuPresenter(menu, location);
    else
        menu->popup(location.toPoint());
}

QMenu* MacBaseWaveformViewController::waveformBackgroundContextMenu() {
    // Built on first use and parented to the waveform view, which deletes it.
    if (!m_backgroundMenu) {
        m_backgroundMenu = new QMenu(m_waveFormView);
        m_backgroundMenu->setObjectName(QStringLiteral("waveformBackgroundContextMenu"));
        m_addMarkSubMenu = m_backgroundMenu->addMenu(localized("Add Mark"));
        m_addMarkSubMenu->setObjectName(QStringLiteral("addMarkSubMenu"));
        // The label items are rebuilt each time the submenu is about to open, so changes to the
        // presets show without remaking the menu.
        QObject::connect(m_addMarkSubMenu, &QMenu::aboutToShow, m_addMarkSubMenu,
                         [this] { addPresetMarkLabelsToMenu(m_addMarkSubMenu); });
    }
    return m_backgroundMenu;
}

// Builds a new menu on each call; the two accessors below keep the result so it happens once per
// loop end.
QMenu* MacBaseWaveformViewController::contextMenuForLoopIsLoopB(bool loopB) {
    auto* menu = new QMenu(m_waveFormView);
    menu->setObjectName(loopB ? QStringLiteral("loopBContextMenu") : QStringLiteral("loopAContextMenu"));
    struct Item {
        const char* title;
        const char* action;
    };
    // The action strings are what responders are matched by, so changing one breaks its item
    // without a compile error. The two A moves use selectors that do not follow the naming of
    // their B counterparts.
    const QList<Item> items = loopB ? QList<Item>{{"Set B Position...", "setBPositionMenuItemSelected:"},
                                                  {"Move B to Previous Mark", "moveBToPreviousMarkMenuItemSelected:"},
                                                  {"Move B to Next Mark", "moveBToNextMarkMenuItemSelected:"}}
                                    : QList<Item>{{"Set A Position...", "setAPositionMenuItemSelected:"},
                                                  {"Move A to Previous Mark", "moveWordLeftAndModifySelection:"},
                                                  {"Move A to Next Mark", "moveWordRightAndModifySelection:"}};
    // Both loop ends get these items after their own three. The entry with null pointers is turned
    // into a separator by the lambda below.
    const QList<Item> shared = {{"1/2", "halveLoopMenuItemSelected:"},
                                {"x2", "doubleLoopMenuItemSelected:"},
                                {"Manual Resize...", "manualLoopSizeMenuItemSelected:"},
                                {nullptr, nullptr},
                                {"Set Loop Position...", "setLoopPositionMenuItemSelected:"},
                                {"Shift Loop to Previous Mark", "shiftLoopToPreviousMarkMenuItemSelected:"},
                                {"Shift Loop to Next Mark", "shiftLoopToNextMarkMenuItemSelected:"}};
    auto add = [menu](const Item& item) {
        if (!item.title) {
            menu->addSeparator();
            return;
        }
        QAction* action = menu->addAction(localized(item.title));
        const QString selector = QString::fromLatin1(item.action);
        // The selector is also stored on the action, so a receiver can tell which command it is
        // handling.
        action->setData(selector);
        // No target: the action travels the responder chain.
        QObject::connect(action, &QAction::triggered, action,
                         [action, selector] { appkit::sendAction(selector, nullptr, action); });
    };
    for (const Item& item : items)
        add(item);
    menu->addSeparator();
    for (const Item& item : shared)
        add(item);
    return menu;
}

QMenu* MacBaseWaveformViewController::loopAContextMenu() {
    if (!m_loopAMenu)
        m_loopAMenu = contextMenuForLoopIsLoopB(false);
    return m_loopAMenu;
}

QMenu* MacBaseWaveformViewController::loopBContextMenu() {
    if (!m_loopBMenu)
        m_loopBMenu = contextMenuForLoopIsLoopB(true);
    return m_loopBMenu;
}

QMenu* MacBaseWaveformViewController::audioMarkContextMenu() {
    if (!m_markMenu) {
        m_markMenu = new QMenu(m_waveFormView);
        m_markMenu->setObjectName(QStringLiteral("audioMarkContextMenu"));
        QAction* edit = m_markMenu->addAction(localized("Edit Mark"));
        edit->setObjectName(QStringLiteral("editMarkMenuItem"));
        // The index is read when the item is triggered, not when the menu is built, so one kept
        // menu serves whichever mark was clicked last.
        QObject::connect(edit, &QAction::triggered, edit,
                         [this] { editMarkMenuItemSelected(m_rightClickedMarkIndex); });
        QMenu* labels = m_markMenu->addMenu(localized("Label"));
        labels->setObjectName(QStringLiteral("labelMenu"));
        QObject::connect(labels, &QMenu::aboutToShow, labels, [this, labels] { addPresetMarkLabelsToMenu(labels); });
        m_markMenu->addSeparator();
        QAction* remove = m_markMenu->addAction(localized("Delete Mark"));
        remove->setObjectName(QStringLiteral("deleteMarkMenuItem"));
        QObject::connect(remove, &QAction::triggered, remove,
                         [this] { deleteMarkMenuItemSelected(m_rightClickedMarkIndex); });
    }
    return m_markMenu;
}

void MacBaseWaveformViewController::addPresetMarkLabelsToMenu(QMenu* menu) {
    // Clearing deletes the actions the menu owns, and their connections with them, so repeated
    // openings do not pile up items.
    menu->clear();
    const auto c = realController(audioPlaybackController());
    // Without a real controller the presets come from cd() instead; if that is null too, the
    // submenu stays empty.
    const auto config = c ? c->configData() : cd();
    if (!config)
        return;
    QString currentLabel;
    // Model objects are read inside their own perform block. The waiting form is needed because
    // the label is used right after and is captured by reference.
    if (const auto mark = m_rightClickedMark.lock())
        cvnPerformBlockAndWait(mark, [&] { currentLabel = mark->valueForKey(QStringLiteral("label")).toString(); });
    QList<std::shared_ptr<CVNAudioMarkLabel>> presets;
    cvnPerformBlockAndWait(config, [&] { presets = config->audioMarkLabels(); });
    for (const auto& preset : presets) {
        QString label, shortLabel;
        cvnPerformBlockAndWait(preset, [&] {
            label = preset->valueForKey(QStringLiteral("label")).toString();
            shortLabel = preset->valueForKey(QStringLiteral("shortLabel")).toString();
        });
        QAction* item = menu->addAction(label);
        item->setCheckable(true);
        // The test for an existing mark matters when none was clicked: currentLabel is then empty
        // and would otherwise tick a preset with an empty label.
        item->setChecked(!m_rightClickedMark.expired() && label == currentLabel);
        const std::weak_ptr<MacBaseWaveformViewController> weak =
            std::static_pointer_cast<MacBaseWaveformViewController>(shared_from_this());
        // The texts are captured by value, so the choice still works if the preset is changed or
        // removed while the menu is open.
        QObject::connect(item, &QAction::triggered, item, [weak, label, shortLabel] {
            const auto self = weak.lock();
            if (!self)
                return;
            // The mark is looked up at trigger time. After a background click there is none, so
            // one is created at the clicked time and then labelled like an existing mark.
            platform::ObjectPtr mark = self->m_rightClickedMark.lock();
            if (!mark) {
                if (const auto controller = realController(self->audioPlaybackController()))
                    mark = controller->addAudioMarkAtTime(self->m_rightClickedAtTime);
            }
            if (!mark)
                return;
            const std::weak_ptr<platform::Object> weakMark = mark;
            // The write does not wait, and it holds the mark weakly: if the mark is gone when the
            // block runs, nothing is written.
            cvnPerformBlock(mark, [weakMark, label, shortLabel] {
                if (const auto m = weakMark.lock()) {
                    m->setValueForKey(label, QStringLiteral("label"));
                    m->setValueForKey(shortLabel, QStringLiteral("shortLabel"));
                }
            });
        });
    }
}

platform::ObjectPtr MacBaseWaveformViewController::markAtIndex(qsizetype index) {
    const auto c = audioPlaybackController();
    const QVariantList marks = c ? c->valueForKey(QStringLiteral("sortedAudioMarkArray")).toList() : QVariantList();
    // Covers -1, an index left over from a longer list, and an empty list when there is no
    // controller.
    if (index < 0 || index >= marks.size())
        return nullptr;
    return marks[index].value<platform::ObjectPtr>();
}

void MacBaseWaveformViewController::editMarkMenuItemSelected(qsizetype index) {
    const auto c = audioPlaybackController();
    const auto mark = markAtIndex(index);
    if (!c || !mark)
        return;
    platform::ObjectPtr row;
    // The editor works on proxy rows, so the one whose audioMark is this very object is searched
    // for. Matching is by identity, so two marks at the same time are not confused.
    for (const QVariant& entry : c->valueForKey(QStringLiteral("sortedAudioMarkProxyArray")).toList()) {
        const platform::ObjectPtr proxy = entry.value<platform::ObjectPtr>();
        if (proxy && proxy->valueForKey(QStringLiteral("audioMark")).value<platform::ObjectPtr>() == mark) {
            row = proxy;
            break;
        }
    }
    if (!row)
        return;
    // The editor window is made on the first edit and reused afterwards.
    if (!m_marksEditor)
        m_marksEditor = AppWindowControllerFactory::make(MarksEditorWindow::kClassName);
    if (auto* editor = dynamic_cast<MarksEditorWindow*>(m_marksEditor.get()))
        editor->editAudioMarkProxy(row);
}

void MacBaseWaveformViewController::deleteMarkMenuItemSelected(qsizetype index) {
    const auto c = audioPlaybackController();
    // The cast is needed for the typed label and delete calls below; an object of another class
    // ends the request here.
    const auto mark = std::dynamic_pointer_cast<CVNAudioMark>(markAtIndex(index));
    if (!c || !mark)
        return;
    QString label;
    cvnPerformBlockAndWait(mark, [&] { label = mark->audioMarkLongLabel(); });
    // The alert's block holds the controller weakly but the mark strongly. Confirming therefore
    // deletes the mark that was named in the message, even if the list order has changed
    // meanwhile.
    const std::weak_ptr<platform::Object> weak = c;
    PRPAlertView::showWithTitle(localized("Confirm Delete"),
                                VelloraLocalizedStrings::deleteMarksConfirmationMessage({label}), localized("Cancel"),
                                {}, localized("Delete"), [weak, mark](PRPAlertView&) {
                                    if (const auto controller = realController(weak.lock()))
                                        controller->deleteAudioMark(mark);
                                });
}

// ----- control delegate

void MacBaseWaveformViewController::macWaveformControlUserDidRightClickOnBackgroundAtLocation(const QPointF& location,
                                                                                              double time) {
    m_rightClickLocationInWindow = location;
    // With the mark cleared, a preset chosen from this menu adds a new mark at the stored time
    // instead of relabelling the one clicked earlier.
    m_rightClickedMark.reset();
    m_rightClickedAtTime = time;
    popUp(waveformBackgroundContextMenu(), location);
}

void MacBaseWaveformViewController::macWaveformControlUserDidRightClickOnLoopPositionAatLocation(
    const QPointF& location) {
    m_rightClickLocationInWindow = location;
    m_rightClickedMark.reset();
    // A loop handle click has neither mark nor background time, so -1.0 replaces any time left
    // from an earlier click.
    m_rightClickedAtTime = -1.0;
    popUp(loopAContextMenu(), location);
}

void MacBaseWaveformViewController::macWaveformControlUserDidRightClickOnLoopPositionBatLocation(
    const QPointF& location) {
    m_rightClickLocationInWindow = location;
    m_rightClickedMark.reset();
    m_rightClickedAtTime = -1.0;
    popUp(loopBContextMenu(), location);
}

void MacBaseWaveformViewController::macWaveformControlUserDidRightClickOnMark(const platform::ObjectPtr& mark,
                                                                              double time, const QPointF& location) {
    m_rightClickLocationInWindow = location;
    // Cleared before the search, so a mark that is no longer in the list leaves no older one
    // behind for the label menu.
    m_rightClickedMark.reset();
    m_rightClickedAtTime = time;
    const auto c = audioPlaybackController();
    const QVariantList marks = c ? c->valueForKey(QStringLiteral("sortedAudioMarkArray")).toList() : QVariantList();
    qsizetype index = -1;
    // Compares object identity and does not stop at a match, so if a mark were listed twice the
    // last index would win.
    for (qsizetype i = 0; i < marks.size(); ++i)
        if (marks[i].value<platform::ObjectPtr>() == mark)
            index = i;
    if (index < 0)
        return;
    // Edit and delete use the index, while the label submenu uses the mark itself, so the two must
    // be set together.
    m_rightClickedMarkIndex = index;
    m_rightClickedMark = mark;
    popUp(audioMarkContextMenu(), location);
}

void MacBaseWaveformViewController::macWaveformControlUserDidStartLeftDragWithEvent(QMouseEvent* event) {
    // For a widget event scenePosition is relative to the window, so the stored point does not
    // depend on which child view got the press.
    m_lastLeftClickDragPoint = event->scenePosition();
}
