/*
 * Draws a row of seven loop buttons and ties them to the playback controller in both directions. A
 * click calls the playback controller directly or, for loop marks and the trainer settings, sends
 * a named action to the main window's controller. The state comes back through change blocks set
 * in loadView and through key-value observers, and the update methods read the controller's
 * current values instead of trusting the click. The view has to be loaded before the blocks and
 * the loop type menu are set up, and the observers live from registration until deregistration or
 * destruction.
 */
#include "ui/marks/BasicLoopPanelViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <cmath>

namespace {

QString tr(const QString& english) {
    return platform::localizedString(english, {}, english);
}

// The same name registers the handler in loadView and is set on the menu items, so the two must
// stay equal or a chosen loop type reaches nobody.
const QString kLoopTypeAction = QStringLiteral("loopTypeMenuItemSelected:");
// A return of the playhead counts as a repeat when it jumps back at least this far and lands this close to A.
constexpr double kLoopReturnMinimumJump = 0.05;
constexpr double kLoopReturnTolerance = 0.3;

VelloraMacButton* loopButton(QWidget* parent, const QString& name, const QString& accessible, const QString& label,
                             const QString& type) {
    // As wide as the bezel is drawn: a narrower button cuts off a group's rounded end.
    auto* button = makePaneButton(parent, name, accessible, label, type, QSize(36, 32));
    // The loop, delay and trainer buttons are switches: on draws the pressed-in bezel and the lit icon.
    button->setEnableDrawingOfBezelOnState(true);
    logPositionWhenShown(button);
    return button;
}

// A right click on the button opens its menu.
void attachMenu(QAbstractButton* button, QMenu* menu) {
    // Qt emits customContextMenuRequested only under this policy; with the default one the right
    // click would go to the widget's own context menu event instead.
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the context object, so the connection ends when the menu is deleted and the
    // lambda cannot pop up a dead one. The signal gives the point in the button's coordinates
    // while popup wants screen coordinates, hence mapToGlobal.
    QObject::connect(button, &QWidget::customContextMenuRequested, menu,
                     [button, menu](const QPoint& at) { menu->popup(button->mapToGlobal(at)); });
}

} // namespace

BasicLoopPanelViewController::BasicLoopPanelViewController() {
    setTitle(QStringLiteral("BasicLoopPanelViewController"));
}

BasicLoopPanelViewController::~BasicLoopPanelViewController() {
    // Covers a panel destroyed without having been deregistered; after a deregistration the list
    // is already empty and this does nothing.
    removeObservations();
}

// Null when there is no controller or it is of another class, so callers must test the result
// before they use it.
std::shared_ptr<AudioPlaybackController> BasicLoopPanelViewController::playback() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

platform::ObjectPtr BasicLoopPanelViewController::mainWindowController() {
    // The application's controller owns this panel, so it is looked up each time rather than kept.
    if (auto app = mainWindowControllerOfPanes())
        return app;
    // Reached only when the panes have no main window controller to give.
    return appController();
}

// The action travels by name, so this panel needs no knowledge of the method that carries it out.
// With no controller, or one that is not a responder, the action is dropped silently.
void BasicLoopPanelViewController::sendToMainWindowController(const QString& action, QObject* sender) {
    if (auto* app = dynamic_cast<appkit::Responder*>(mainWindowController().get()))
        app->tryToPerform(action, sender);
}

// ----- actions

void BasicLoopPanelViewController::loopAButtonPressed(QObject*) {
    if (auto c = playback())
        c->loopAButtonAction();
}

void BasicLoopPanelViewController::loopBButtonPressed(QObject*) {
    if (auto c = playback())
        c->loopBButtonAction();
}

void BasicLoopPanelViewController::loopXButtonPressed(QObject*) {
    if (auto c = playback())
        c->loopXButtonAction();
}

void BasicLoopPanelViewController::loopDelayButtonPressed() {
    if (auto c = playback())
        c->loopDelayButtonAction();
    // Reads the new delay type back at once, so the button does not depend on the observer to
    // follow the click.
    updateLoopDelayButton();
}

void BasicLoopPanelViewController::loopTypeButtonPressed() {
    if (auto c = playback())
        c->setLoopEnabled(!c->loopEnabled());
    // Shows what the controller now reports rather than the click itself: if the controller kept
    // the loop as it was, the button goes back to that state.
    updateLoopEnabledState();
}

// The tag of the menu item is the loop type number. The button's icon is not touched here; it
// follows through the loopType observer.
void BasicLoopPanelViewController::loopTypeMenuItemSelected(QAction* item) {
    if (auto c = playback(); c && item)
        c->setLoopType(appkit::MenuValidation::tagOf(item));
}

void BasicLoopPanelViewController::intervalTrainerButtonPressed() {
    if (auto c = playback())
        c->setLoopTrainerEnabled(!c->loopTrainerEnabled());
    updateLoopTrainerButton();
}

void BasicLoopPanelViewController::intervalTrainerMenuItemSelected(QObject* sender) {
    sendToMainWindowController(QStringLiteral("rampwiseTrainerSettingsMenuItemSelected:"), sender);
}

// The modifiers are passed in instead of being read here, so the choice between adding and adding
// with editing depends only on the argument. Without a playback controller nothing is sent.
void BasicLoopPanelViewController::loopAddMarkButtonPressed(Qt::KeyboardModifiers modifiers) {
    auto c = playback();
    if (!c)
        return;
    // A loop mark on the loop is deleted (after confirmation) whatever the modifiers say.
    if (c->canDeleteLoopMark())
        sendToMainWindowController(QStringLiteral("deleteLoopMarkMenuSelected:"), m_loopAddMarkButton);
    else if (modifiers & Qt::AltModifier)
        sendToMainWindowController(QStringLiteral("addLoopMarkAndEditMenuSelected:"), m_loopAddMarkButton);
    else
        sendToMainWindowController(QStringLiteral("addLoopMarkMenuSelected:"), m_loopAddMarkButton);
    updateLoopMarkButton();
}

void BasicLoopPanelViewController::menuNeedsUpdate(QMenu* menu) {
    // Only the loop type menu has items that depend on the controller's state; the trainer menu
    // has one fixed item.
    if (menu != m_loopButtonMenu)
        return;
    if (auto app = std::dynamic_pointer_cast<AppController>(mainWindowController()))
        app->updateLoopTypeMenuItemsInMenu(menu);
}

// ----- states

void BasicLoopPanelViewController::updateLoopEnabledState() {
    // No observer in registerNotificationsForWeakSelf watches the enabled flag: changes arrive
    // through the block set in loadView, through a click, or through updateLoopType.
    if (auto c = playback(); c && m_loopTypeButton)
        m_loopTypeButton->setState(c->loopEnabled() ? 1 : 0);
}

// Types 0 and 1 share one icon and type 2 has its own; with another value the icon stays as it
// was. The on or off state is set again in every one of these cases.
void BasicLoopPanelViewController::updateLoopType() {
    auto c = playback();
    if (!c || !m_loopTypeButton)
        return;
    const int type = c->loopType();
    if (type == 0 || type == 1)
        m_loopTypeButton->setVelloraButtonLabelType(QStringLiteral("labelLoop"));
    else if (type == 2)
        m_loopTypeButton->setVelloraButtonLabelType(QStringLiteral("labelLoopOnce"));
    updateLoopEnabledState();
}

// The button has three states: delay type 0 gives 0 (off), 1 gives 1 (on) and 2 gives -1. An
// unknown type leaves the last state showing.
void BasicLoopPanelViewController::updateLoopDelayButton() {
    auto c = playback();
    if (!c || !m_loopDelayButton)
        return;
    switch (c->loopDelayType()) {
    case 0:
        m_loopDelayButton->setState(0);
        break;
    case 1:
        m_loopDelayButton->setState(1);
        break;
    case 2:
        m_loopDelayButton->setState(-1);
        break;
    default:
        break;
    }
}

void BasicLoopPanelViewController::updateLoopTrainerButton() {
    if (auto c = playback(); c && m_intervalTrainerButton)
        m_intervalTrainerButton->setState(c->loopTrainerEnabled() ? 1 : 0);
}

// Unlike the other updates, this one goes on without a controller and then shows the add state.
// State, accessible name and tooltip change together, so that what is read out matches what a
// click will do.
void BasicLoopPanelViewController::updateLoopMarkButton() {
    auto c = playback();
    if (!m_loopAddMarkButton)
        return;
    const bool canDelete = c && c->canDeleteLoopMark();
    m_loopAddMarkButton->setState(canDelete ? 1 : 0);
    const QString label = canDelete ? tr("Delete Loop Mark") : tr("Add Loop Mark");
    m_loopAddMarkButton->setAccessibleName(label);
    m_loopAddMarkButton->setToolTip(label);
}

// ----- view

QWidget* BasicLoopPanelViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("BasicLoopPanelViewController"));
    view->setAccessibleName(tr("Loop"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(2, 4, 2, 4);
    // No spacing, so that the buttons of a group touch and their bezels read as one control; the
    // gap between the two groups is added separately below.
    row->setSpacing(0);
    m_loopAButton = loopButton(view, QStringLiteral("loopAButton"), tr("Set A to the Playhead"),
                               QStringLiteral("labelA"), QStringLiteral("roundedLeft"));
    m_loopXButton = loopButton(view, QStringLiteral("loopXButton"), tr("Reset the Loop"), QStringLiteral("labelX"),
                               QStringLiteral("square"));
    m_loopBButton = loopButton(view, QStringLiteral("loopBButton"), tr("Set B to the Playhead"),
                               QStringLiteral("labelB"), QStringLiteral("roundedRight"));
    m_loopTypeButton = loopButton(view, QStringLiteral("loopTypeButton"), tr("Loop"), QStringLiteral("labelLoop"),
                                  QStringLiteral("roundedLeft"));
    m_loopDelayButton = loopButton(view, QStringLiteral("loopDelayButton"), tr("Delay Before Each Repeat"),
                                   QStringLiteral("labelDelay"), QStringLiteral("square"));
    m_intervalTrainerButton = loopButton(view, QStringLiteral("intervalTrainerButton"), tr("Loop Trainer"),
                                         QStringLiteral("labelStepper"), QStringLiteral("square"));
    m_loopAddMarkButton = loopButton(view, QStringLiteral("loopAddMarkButton"), tr("Add Loop Mark"),
                                     QStringLiteral("labelToggleAddDeleteLoopMark"), QStringLiteral("roundedRight"));
    // This stretch and the equal one at the end keep the buttons centred when the panel is wider
    // than they are.
    row->addStretch(1);
    // The order must fit the bezels given above: the rounded left end first, square ones between,
    // the rounded right end last. A new button inside a group needs a square bezel.
    for (auto* b : {m_loopAButton.data(), m_loopXButton.data(), m_loopBButton.data()})
        row->addWidget(b);
    row->addSpacing(6);
    for (auto* b : {m_loopTypeButton.data(), m_loopDelayButton.data(), m_intervalTrainerButton.data(),
                    m_loopAddMarkButton.data()})
        row->addWidget(b);
    row->addStretch(1);

    m_intervalTrainerMenu = new QMenu(view);
    m_intervalTrainerMenu->setObjectName(QStringLiteral("intervalTrainerMenu"));
    m_intervalTrainerMenuItem = m_intervalTrainerMenu->addAction(tr("Loop Trainer Settings…"));
    m_intervalTrainerMenuItem->setObjectName(QStringLiteral("intervalTrainerMenuItem"));
    attachMenu(m_intervalTrainerButton, m_intervalTrainerMenu);
    logPositionWhenShown(m_intervalTrainerMenu);

    // The view is the context object of these connections, so they end with the view, and the
    // lambdas' use of this panel ends with them.
    QObject::connect(m_loopAButton, &QAbstractButton::clicked, view, [this] { loopAButtonPressed(m_loopAButton); });
    QObject::connect(m_loopBButton, &QAbstractButton::clicked, view, [this] { loopBButtonPressed(m_loopBButton); });
    QObject::connect(m_loopXButton, &QAbstractButton::clicked, view, [this] { loopXButtonPressed(m_loopXButton); });
    QObject::connect(m_loopTypeButton, &QAbstractButton::clicked, view, [this] { loopTypeButtonPressed(); });
    QObject::connect(m_loopDelayButton, &QAbstractButton::clicked, view, [this] { loopDelayButtonPressed(); });
    QObject::connect(m_intervalTrainerButton, &QAbstractButton::clicked, view,
                     [this] { intervalTrainerButtonPressed(); });
    QObject::connect(m_intervalTrainerMenuItem, &QAction::triggered, view,
                     [this] { intervalTrainerMenuItemSelected(m_intervalTrainerMenuItem); });
    // The clicked signal carries no modifiers, so they are read from the application at the moment
    // of the click.
    QObject::connect(m_loopAddMarkButton, &QAbstractButton::clicked, view,
                     [this] { loopAddMarkButtonPressed(QGuiApplication::keyboardModifiers()); });
    return view;
}

void BasicLoopPanelViewController::loadView() {
    // Has to come first: the code below parents a menu to view() and attaches it to a button that
    // makeView creates.
    MacAudioBaseViewController::loadView();
    // The block captures nothing and gets the pane as an argument, so it keeps no pointer to this
    // panel. The static_cast holds only while these blocks are handed a panel of this class.
    setLoopEnabledChangedBlock(cvnBlock<Pane, bool>([](Pane pane, bool on) {
        CVNLog(QStringLiteral("Looping %1").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
        static_cast<BasicLoopPanelViewController&>(pane).updateLoopEnabledState();
    }));
    // The usage log keeps the loop points and each return of the playhead to A, with the output frame it was heard
    // at, so a report of a loop that did not repeat (or repeated at the wrong pace) can be checked.
    const auto logLoop = cvnBlock<Pane, double>([](Pane pane, double) {
        if (auto c = static_cast<BasicLoopPanelViewController&>(pane).playback())
            CVNLog(QStringLiteral("Loop from %1 s to %2 s")
                       .arg(c->loopPositionA(), 0, 'f', 3)
                       .arg(c->loopPositionB(), 0, 'f', 3));
    });
    // Both ends share one block, which ignores the value passed in and reads A and B from the
    // controller, so that a change of either logs the whole loop.
    setLoopPositionAChangedBlock(logLoop);
    setLoopPositionBChangedBlock(logLoop);
    setMediaItemCurrentPositionChangeBlock(cvnBlock<Pane, double>([](Pane pane, double position) {
        auto& me = static_cast<BasicLoopPanelViewController&>(pane);
        const double previous = me.m_lastPosition;
        // Stored before the checks that may return, so the next call compares with the position
        // just before it even if the loop was off or playback paused meanwhile.
        me.m_lastPosition = position;
        auto c = me.playback();
        // With A at 10 s, a step from 14.98 to 10.02 is logged: it is below 14.93 and 0.02 s from
        // A. A step from 10.02 to 10.05 goes forward and is skipped, and a jump back to 12 lands 2
        // s from A, too far to count.
        if (!c || !c->loopEnabled() || !c->isPlaying() || position >= previous - kLoopReturnMinimumJump ||
            std::abs(position - c->loopPositionA()) > kLoopReturnTolerance)
            return;
        // Without a player the line is still written, with frame -1 and the reported position in
        // place of the player's time.
        const auto player = c->audioPlayer();
        // With the place heard at the same moment: a busy main thread logs late, and how far the song has moved on
        // since A tells by how much.
        CVNLog(QStringLiteral("The loop went back to A at %1 s, output frame %2, now at %3 s")
                   .arg(position, 0, 'f', 3)
                   .arg(player ? player->playbackCallbackMonoFrame() : -1)
                   .arg(player ? player->currentTime() : position, 0, 'f', 3));
    }));
    // Gives the mark button its tooltip and state even when no observer is ever registered for
    // lack of a controller.
    updateLoopMarkButton();
    m_loopButtonMenu = new QMenu(tr("Loop Mode"), view());
    m_loopButtonMenu->setObjectName(QStringLiteral("loopButtonMenu"));
    // A sender that is not a QAction becomes null in the cast, and loopTypeMenuItemSelected
    // ignores null.
    handleAction(kLoopTypeAction,
                 [this](QObject* sender) { loopTypeMenuItemSelected(qobject_cast<QAction*>(sender)); });
    if (auto app = std::dynamic_pointer_cast<AppController>(mainWindowController())) {
        app->addLoopTypeMenuItemsToMenu(m_loopButtonMenu, kLoopTypeAction);
        // The items come to this panel, whichever window has the keyboard.
        for (QAction* item : m_loopButtonMenu->actions())
            appkit::MenuValidation::setAction(item, kLoopTypeAction, this);
    }
    appkit::MenuValidation::install(m_loopButtonMenu, this);
    attachMenu(m_loopTypeButton, m_loopButtonMenu);
}

void BasicLoopPanelViewController::registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                                                    platform::NotificationCenter& center) {
    MacAudioBaseViewController::registerNotificationsForWeakSelf(pane, center);
    auto c = playback();
    // The observers attach to the controller that exists at this moment; without one none are
    // made, and the buttons then change only through clicks and the blocks from loadView.
    if (!c)
        return;
    using Update = void (BasicLoopPanelViewController::*)();
    // Each key must be the exact name of the property the controller announces, paired with the
    // method that redraws for it. The methods take no value because they read the controller
    // themselves.
    const std::pair<const char*, Update> observed[] = {
        {"loopDelayType", &BasicLoopPanelViewController::updateLoopDelayButton},
        {"loopTrainerEnabled", &BasicLoopPanelViewController::updateLoopTrainerButton},
        {"canDeleteLoopMark", &BasicLoopPanelViewController::updateLoopMarkButton},
        {"loopType", &BasicLoopPanelViewController::updateLoopType},
    };
    for (const auto& [key, update] : observed) {
        // A plain copy, because C++17 does not let a lambda capture a structured binding.
        const Update method = update;
        // The initial option also reports the present value, so the buttons are right before
        // anything changes. shared_from_this needs the panel to be held by a shared_ptr already,
        // which rules out calling this from the constructor. Observers are appended, so
        // registering twice without deregistering would run each update twice.
        m_kvos.append(CVNKeyValueObserver::addKvoWithObject(
            c, shared_from_this(), QString::fromLatin1(key),
            platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
            CVNKeyValueObserverBlockMethodMainAsync, nullptr,
            [method](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
                     const platform::KeyValueChange&) {
                // The panel comes in as the observer argument and is not captured, so the stored
                // block does not own the panel that stores it.
                if (auto me = std::dynamic_pointer_cast<BasicLoopPanelViewController>(observer))
                    ((*me).*method)();
            }));
    }
}

void BasicLoopPanelViewController::deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                                                        platform::NotificationCenter& center) {
    MacAudioBaseViewController::deregisterNotificationsForParentSelf(pane, center);
    removeObservations();
}

// Called from both deregistration and the destructor; clearing the list makes a second call
// harmless and lets a later registration start afresh.
void BasicLoopPanelViewController::removeObservations() {
    for (const auto& kvo : m_kvos)
        kvo->removeObservation();
    m_kvos.clear();
}
