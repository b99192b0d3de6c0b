/*
 * Keeps one pane attached to the central view: the pane of the current mode, or the library
 * browser when that is shown. The setters store the wanted state and call
 * updateViewsForCurrentModeAnimated, which compares it with the m_prev pair, the state last put on
 * screen, and from the difference picks the incoming view, the outgoing view and the transition.
 * Panes are made on first need and kept, so a detached view returns later with its state.
 * viewDidLoad subscribes to the main window controller, seeds both states and runs the first
 * switch without animation; later changes arrive through the observers.
 */
#include "app/MacVelloraModeViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "app/MacLyricsViewController.h"
#include "platform/appkit/RestorationState.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNKeyValueObserver.h"

namespace {
// Content panes animate their switches on layers.
void makeLayerBacked(QWidget* view) {
    if (view)
        view->setProperty("wantsLayer", true);
}

QString paneName(QWidget* view) {
    return view ? view->objectName() : QStringLiteral("nothing");
}
} // namespace

MacVelloraModeViewController::MacVelloraModeViewController()
    : AppPaneViewController(QStringLiteral("MacVelloraModeViewController")) {}

// The manager exists only once viewDidLoad has run, so a controller whose view was never loaded
// has nothing to remove.
MacVelloraModeViewController::~MacVelloraModeViewController() {
    if (m_kvoManager)
        m_kvoManager->removeAllKvos();
}

std::shared_ptr<AppController> MacVelloraModeViewController::mainWindowController() {
    return mainWindowControllerOfPanes();
}

// Made on the first call and cached, so later calls return the same pane. The library and mode
// switches rely on this when they compare views by pointer.
std::shared_ptr<MacAudioBaseViewController> MacVelloraModeViewController::macTunesOutlineViewController() {
    if (!m_macTunesOutlineViewController)
        m_macTunesOutlineViewController = AppPaneFactory::make(QStringLiteral("MacTunesOutlineViewController"));
    return m_macTunesOutlineViewController;
}

std::shared_ptr<MacAudioBaseViewController> MacVelloraModeViewController::zoomedWaveformViewController() {
    if (!m_zoomedWaveformViewController)
        m_zoomedWaveformViewController = AppPaneFactory::make(QStringLiteral("MacZoomedWaveformViewController"));
    return m_zoomedWaveformViewController;
}

std::shared_ptr<MacLyricsViewController> MacVelloraModeViewController::lyricsViewController() {
    if (!m_lyricsViewController) {
        m_lyricsViewController =
            std::dynamic_pointer_cast<MacLyricsViewController>(AppPaneFactory::make(QStringLiteral("MacLyricsViewController")));
        // The factory's result is null here when it made nothing or made a pane of another class;
        // the lyrics pane is then built directly, since callers use the result without a null
        // check.
        if (!m_lyricsViewController)
            m_lyricsViewController = MacAudioBaseViewController::make<MacLyricsViewController>();
    }
    return m_lyricsViewController;
}

std::shared_ptr<MacAudioBaseViewController> MacVelloraModeViewController::equalizerChoiceViewController() {
    if (!m_equalizerChoiceViewController)
        m_equalizerChoiceViewController = AppPaneFactory::make(QStringLiteral("MacEqualizerChoiceViewController"));
    return m_equalizerChoiceViewController;
}

// Asking for the list makes both panes if they do not exist yet, so saving or restoring state
// creates them even when neither has been shown.
QList<std::shared_ptr<MacAudioBaseViewController>> MacVelloraModeViewController::viewControllersToRestore() {
    return {macTunesOutlineViewController(), equalizerChoiceViewController()};
}

void MacVelloraModeViewController::encodeRestorableStateWithCoder(QVariantMap& coder) const {
    // The const is cast away because collecting the panes may create and cache them. Both then
    // write into the same map, so their keys must not collide.
    auto* self = const_cast<MacVelloraModeViewController*>(this);
    for (const auto& pane : self->viewControllersToRestore())
        if (auto* restorable = dynamic_cast<appkit::RestorableState*>(pane.get()))
            restorable->encodeRestorableState(coder);
}

void MacVelloraModeViewController::restoreStateWithCoder(const QVariantMap& coder) {
    for (const auto& pane : viewControllersToRestore())
        if (auto* restorable = dynamic_cast<appkit::RestorableState*>(pane.get()))
            restorable->restoreState(coder);
}

// Creates the lyrics pane if needed, whatever mode is on screen.
void MacVelloraModeViewController::scrollLyricsOnePageUp(bool up) {
    lyricsViewController()->scrollLyricsOnePageUp(up);
}

// Used for the incoming side of a switch, where the pane has to exist. An unknown mode gives null,
// which makes the update leave the screen as it is.
QWidget* MacVelloraModeViewController::modalViewForAppMode(int32_t mode) {
    QWidget* view = nullptr;
    switch (mode) {
    case 0:
        view = zoomedWaveformViewController()->view();
        break;
    case 1:
        view = equalizerChoiceViewController()->view();
        break;
    case 2:
        view = lyricsViewController()->view();
        break;
    default:
        return nullptr;
    }
    makeLayerBacked(view);
    return view;
}

// Used for the outgoing side: it reads the members directly instead of the accessors, so looking
// for something to remove never builds a pane.
QWidget* MacVelloraModeViewController::loadedModalViewForAppMode(int32_t mode) const {
    const MacAudioBaseViewController* pane = nullptr;
    switch (mode) {
    case 0:
        pane = m_zoomedWaveformViewController.get();
        break;
    case 1:
        pane = m_equalizerChoiceViewController.get();
        break;
    case 2:
        pane = m_lyricsViewController.get();
        break;
    default:
        break;
    }
    return pane ? pane->viewIfLoaded() : nullptr;
}

// The mode is stored even while the library is up; the update then only records it, and the pane
// appears when the library leaves.
void MacVelloraModeViewController::setAppMode(int32_t mode) {
    m_appMode = mode;
    updateViewsForCurrentModeAnimated(true);
}

void MacVelloraModeViewController::setShowTunesList(bool show) {
    auto app = mainWindowController();
    setShowTunesList(show, !(app && app->forceShowTunesList()));
}

void MacVelloraModeViewController::setShowTunesList(bool show, bool animated) {
    m_showTunesList = show;
    updateViewsForCurrentModeAnimated(animated);
}

void MacVelloraModeViewController::addCurrentModalView(QWidget* view) {
    CVNViewEnhancements::addAutoLayoutSubview(this->view(), view);
}

void MacVelloraModeViewController::updateViewsForCurrentModeAnimated(bool animated) {
    // The mutex is not recursive, so nothing called from here on may come back into this method
    // synchronously.
    std::unique_lock lock(m_changingModeLock);
    auto app = mainWindowController();
    // A zero duration marks the first layout in viewDidLoad. Forcing the library also turns off
    // animation for a caller that asked for it.
    if (m_animationDuration == 0 || (app && app->forceShowTunesList()))
        animated = false;

    if (m_prevShowTunesList == m_showTunesList) {
        if (m_showTunesList) {
            // The mode changed under the library: its pane comes up when the library goes.
            m_prevAppMode = m_appMode;
            return;
        }
        // Same mode and no library on either side: the pane is already up. Repeated notifications
        // end here.
        if (m_prevAppMode == m_appMode)
            return;
    }

    QWidget* toShow = nullptr;
    QWidget* toTakeAway = nullptr;
    Transition transition{};
    // The library's arrival takes away the pane of the previous mode, not of m_appMode, because
    // both may have changed since the last update and the previous one is what is on screen.
    if (m_prevShowTunesList != m_showTunesList && m_showTunesList) {
        toShow = macTunesOutlineViewController()->view();
        makeLayerBacked(toShow);
        toTakeAway = loadedModalViewForAppMode(m_prevAppMode);
        transition = {appkit::TransitionType::MoveIn, appkit::TransitionSubtype::FromTop};
    } else if (m_prevShowTunesList != m_showTunesList) {
        toShow = modalViewForAppMode(m_appMode);
        toTakeAway = macTunesOutlineViewController()->view();
        makeLayerBacked(toTakeAway);
        transition = {appkit::TransitionType::Reveal, appkit::TransitionSubtype::FromBottom};
    } else {
        toShow = modalViewForAppMode(m_appMode);
        toTakeAway = loadedModalViewForAppMode(m_prevAppMode);
        // Higher modes lie to the right: going from 0 to 2 pushes in from the right, going from 2
        // to 1 pushes in from the left.
        transition = {appkit::TransitionType::Push, m_prevAppMode < m_appMode ? appkit::TransitionSubtype::FromRight
                                                                             : appkit::TransitionSubtype::FromLeft};
    }
    // A pane never shown has no view yet and is not made only to be taken away.
    if (toTakeAway && !toTakeAway->parentWidget())
        toTakeAway = nullptr;
    // The previous state is deliberately left alone on this path. If mode 0 is on screen and a
    // mode without a pane is set, m_prevAppMode stays 0, so a following switch to 2 still finds
    // and removes pane 0.
    if (!toShow || toShow == toTakeAway)
        return;

    m_prevShowTunesList = m_showTunesList;
    m_prevAppMode = m_appMode;
    if (!toTakeAway)
        animated = false;

    // Focus moves to the mode pane itself before the outgoing view is detached, so it does not
    // stay inside a view that is leaving.
    if (auto* window = appkit::Window::mainWindow())
        window->makeFirstResponder(view());

    // Hidden before it is attached, so it does not flash up at its final place before the
    // transition or the show below.
    toShow->hide();
    addCurrentModalView(toShow);
    m_currentModalView = toShow;
    CVNTrace(QStringLiteral("The mode pane shows %1 (mode %2%3)")
               .arg(paneName(toShow))
               .arg(m_appMode)
               .arg(m_showTunesList ? QStringLiteral(", library shown") : QString()));

    if (animated) {
        m_lastTransition = transition;
        std::weak_ptr<platform::Object> weak = weak_from_this();
        QPointer<QWidget> shown(toShow);
        QPointer<QWidget> old(toTakeAway);
        CVNViewEnhancements::transitionWithType(
            transition.type, toTakeAway, toShow, transition.direction, m_animationDuration, [weak, shown, old] {
                // The outgoing view is detached when the transition ends, even if this controller
                // has gone by then. The guarded pointers become null if a widget is deleted
                // meanwhile.
                if (old)
                    old->setParent(nullptr);
                auto self = std::static_pointer_cast<MacVelloraModeViewController>(weak.lock());
                if (!self)
                    return;
                // A later switch overtook this one: its pane is the one that must end up attached and visible.
                if (QWidget* current = self->m_currentModalView; current && current != shown) {
                    // For example, switching from mode 0 to 1 and quickly back to 0: the end of
                    // the first switch has just detached pane 0, which is current again, so it is
                    // attached and shown once more.
                    self->addCurrentModalView(current);
                    current->show();
                }
            });
    } else {
        m_lastTransition.reset();
        toShow->show();
        if (toTakeAway) {
            toTakeAway->hide();
            toTakeAway->setParent(nullptr);
        }
    }

    // The waveform is told last, with the animation flag as finally decided. If its pane was never
    // made the cast gives null; if it was not attached, toTakeAway is already null and no hide is
    // sent.
    if (auto* waveform = dynamic_cast<AppWaveformVisibility*>(m_zoomedWaveformViewController.get())) {
        QWidget* waveformView = m_zoomedWaveformViewController->viewIfLoaded();
        if (waveformView && toTakeAway == waveformView)
            waveform->hideWaveFormViewAnimated(animated);
        if (waveformView && toShow == waveformView)
            waveform->showWaveFormViewAnimated(animated);
    }
}

QWidget* MacVelloraModeViewController::makeView() {
    QWidget* view = AppPaneViewController::makeView();
    // Switches draw on layers clipped to the pane.
    view->setProperty("wantsLayer", true);
    return view;
}

void MacVelloraModeViewController::viewDidLoad() {
    AppPaneViewController::viewDidLoad();
    // Zero for the first layout, so the window opens with its pane in place; the real duration is
    // set at the end.
    m_animationDuration = 0;
    m_kvoManager = std::make_shared<CVNKVOManager>();
    auto app = mainWindowController();
    if (app) {
        auto self = shared_from_this();
        m_kvoManager->addKvoWithObject(
            app, self, QStringLiteral("appMode"), platform::KeyValueObservingOptionNew,
            CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
            [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
                if (auto pane = std::dynamic_pointer_cast<MacVelloraModeViewController>(observer))
                    pane->setAppMode(int32_t(change.newValue.toUInt()));
            });
        // Two keys feed one flag, so the handler ignores the delivered value and reads both from
        // the controller. When the force ends while showTunesList is still on, the library stays.
        m_kvoManager->addKvoWithObject(
            app, self, QStringList{QStringLiteral("forceShowTunesList"), QStringLiteral("showTunesList")}, 0,
            CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
            [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr& object,
               const platform::KeyValueChange&) {
                auto pane = std::dynamic_pointer_cast<MacVelloraModeViewController>(observer);
                auto controller = std::dynamic_pointer_cast<AppController>(object);
                if (pane && controller)
                    pane->setShowTunesList(controller->forceShowTunesList() || controller->showTunesList());
            });
        // The observers report later changes; the starting state is read here.
        m_showTunesList = app->forceShowTunesList() || app->showTunesList();
        m_appMode = app->appMode();
    }
    // The previous state is made to differ from the wanted one, or the first update would return
    // early. With mode 0 the previous mode becomes 1, with any other mode 0; that pane has no view
    // yet, so nothing is taken away.
    m_prevShowTunesList = false;
    m_prevAppMode = m_appMode == 0 ? 1 : 0;
    updateViewsForCurrentModeAnimated(false);
    m_animationDuration = kAnimationDuration;
}
