/*
 * Builds the row of transport controls, passes their clicks to the playback controller and redraws
 * them when its state changes. makeView creates the widgets, and loadView brings them up to date
 * and then observes two properties of the controller. A click does not change a button's look
 * directly: it calls the controller, and the look follows from the observed state. The controller
 * is fetched anew for each action, and without one a click does nothing.
 */
#include "app/TunesNavigationViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "app/PreferencesWindowController.h"
#include "artwork/CVNIconDrawings.h"
#include "model/CVNConfigData.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "utilities/CVNPerformBlock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <cmath>

namespace {
// The context string is part of the lookup key for translations, so changing it would detach the
// existing ones.
QString tr(const char* text) {
    return QCoreApplication::translate("TunesNavigationViewController", text);
}

VelloraMacButton* transportButton(QWidget* parent, const QString& name, const QString& accessible,
                                  const QString& labelType, const QString& buttonType) {
    // Only the play button asks for "roundLarge" and gets 52 by 44; the other four get 40 by 32.
    const QSize size = buttonType == QLatin1String("roundLarge") ? QSize(52, 44) : QSize(40, 32);
    return makePaneButton(parent, name, accessible, labelType, buttonType, size);
}

} // namespace

TunesNavigationViewController::TunesNavigationViewController() {
    setTitle(QStringLiteral("TunesNavigationViewController"));
}

// Ends both observations with the pane. Either pointer is null if loadView never ran or found no
// controller.
TunesNavigationViewController::~TunesNavigationViewController() {
    if (m_playButtonStateKvo)
        m_playButtonStateKvo->removeObservation();
    if (m_repeatPlaybackStartPointKvo)
        m_repeatPlaybackStartPointKvo->removeObservation();
}

// Null when there is no controller or when it is of another class, so callers have to test the
// result.
std::shared_ptr<AudioPlaybackController> TunesNavigationViewController::playback() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

QWidget* TunesNavigationViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("TunesNavigationViewController"));
    view->setAccessibleName(tr("Transport"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    m_rewindSongButton = transportButton(view, QStringLiteral("rewindButton"), tr("Previous Song"),
                                         QStringLiteral("labelRewind"), QStringLiteral("roundedLeft"));
    m_replayButton = transportButton(view, QStringLiteral("replayButton"), tr("Jump Back"),
                                     QStringLiteral("labelReplay"), QStringLiteral("square"));
    m_playButton = transportButton(view, QStringLiteral("playButton"), tr("Play"), QStringLiteral("labelPlay"),
                                   QStringLiteral("roundLarge"));
    m_forwardButton = transportButton(view, QStringLiteral("forwardButton"), tr("Jump Ahead"),
                                      QStringLiteral("labelSkip"), QStringLiteral("square"));
    m_forwardSongButton = transportButton(view, QStringLiteral("forwardSongButton"), tr("Next Song"),
                                          QStringLiteral("labelForward"), QStringLiteral("roundedRight"));
    m_menuButton = new QToolButton(view);
    m_menuButton->setObjectName(QStringLiteral("playbackOptionsButton"));
    m_menuButton->setAccessibleName(tr("Playback Options"));
    m_menuButton->setToolTip(tr("Playback Options"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setArrowType(Qt::DownArrow);
    auto* menu = new QMenu(m_menuButton);
    menu->setObjectName(QStringLiteral("playbackOptionsMenu"));
    m_menuButton->setMenu(menu);
    // The order of this list is the order on screen. The casts give the two widget classes the
    // common type that the list needs.
    for (QWidget* w : {static_cast<QWidget*>(m_rewindSongButton.data()), static_cast<QWidget*>(m_replayButton.data()),
                       static_cast<QWidget*>(m_playButton.data()), static_cast<QWidget*>(m_forwardButton.data()),
                       static_cast<QWidget*>(m_forwardSongButton.data()), static_cast<QWidget*>(m_menuButton.data())})
        row->addWidget(w, 0, Qt::AlignVCenter);
    row->addStretch(1);
    logPositionWhenShown(m_playButton);

    // The view is the context object of these connections, so they end with it and no click
    // reaches the pane through a deleted view.
    QObject::connect(m_playButton, &QAbstractButton::clicked, view,
                     [this] { playButtonPressed(QGuiApplication::keyboardModifiers()); });
    // The method names do not follow the button names: the replay button calls
    // previousButtonPressed, which jumps back, while the rewind button calls rewindButtonPressed,
    // which goes to the previous song.
    QObject::connect(m_replayButton, &QAbstractButton::clicked, view, [this] { previousButtonPressed(); });
    QObject::connect(m_forwardButton, &QAbstractButton::clicked, view, [this] { nextButtonPressed(); });
    QObject::connect(m_rewindSongButton, &QAbstractButton::clicked, view, [this] { rewindButtonPressed(); });
    QObject::connect(m_forwardSongButton, &QAbstractButton::clicked, view, [this] { forwardButtonPressed(); });
    QObject::connect(menu->addAction(tr("Delayed Play")), &QAction::triggered, view,
                     [this] { delayedPlayMenuItemSelected(); });
    QObject::connect(menu->addAction(tr("Fade In or Out")), &QAction::triggered, view,
                     [this] { fadeInOrOutMenuItemSelected(); });
    menu->addSeparator();
    QObject::connect(menu->addAction(tr("Playback Preferences…")), &QAction::triggered, view,
                     [this] { playbackPreferencesMenuItemSelected(); });
    return view;
}

void TunesNavigationViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // Both updates run once by hand, because the observers below are there for later changes. They
    // also run without a controller, which leaves the play button disabled.
    updatePlaybackButtons();
    updateButtonsForTranscribeMode();
    auto controller = playback();
    if (!controller)
        return;
    // The pane must already be owned by a shared_ptr here, so loadView cannot be called from the
    // constructor.
    auto observer = shared_from_this();
    // Ties one controller property to one update method, with the call made on the main queue,
    // where widgets may be changed. The block captures only the method pointer and takes the pane
    // from its argument, so it does not keep the pane alive itself.
    auto follow = [controller, observer](const QString& key, void (TunesNavigationViewController::*update)()) {
        return CVNKeyValueObserver::addKvoWithObject(
            controller, observer, key, 0, CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
            [update](const platform::ObjectPtr& obs, const QString&, const platform::ObjectPtr&,
                     const platform::KeyValueChange&) {
                if (auto pane = std::dynamic_pointer_cast<TunesNavigationViewController>(obs))
                    ((*pane).*update)();
            });
    };
    m_repeatPlaybackStartPointKvo = follow(QStringLiteral("repeatPlaybackStartPoint"),
                                           &TunesNavigationViewController::updateButtonsForTranscribeMode);
    m_playButtonStateKvo =
        follow(QStringLiteral("playButtonState"), &TunesNavigationViewController::updatePlaybackButtons);
}

// A plain click toggles playback; with Alt held, it starts playback after the configured delay.
void TunesNavigationViewController::playButtonPressed(Qt::KeyboardModifiers modifiers) {
    auto controller = playback();
    if (!controller)
        return;
    if (!(modifiers & Qt::AltModifier)) {
        CVNLog(QStringLiteral("Play button pressed in play-button state %1").arg(controller->playButtonState()));
        controller->playOrStop();
        return;
    }
    // Delayed start from the button: pause first, then count down the whole seconds of the configured delay.
    if (controller->isPlaying())
        controller->pause();
    // Stays 0 when there is no store or no configuration, and playWithDelay is then called with 0.
    double delay = 0;
    if (auto store = cvnMediaController())
        if (auto config = store->configData())
            cvnPerformBlockAndWait(config, [&] { delay = config->delayedPlaybackTimeAsInterval(); });
    // Negative delays become 0 and fractions are cut, not rounded: 3.7 gives 3, 0.8 gives 0 and -2
    // gives 0.
    const double seconds = std::floor(std::max(0.0, delay));
    CVNLog(QStringLiteral("Delayed play from the play button in %1 s (configured %2 s)").arg(seconds).arg(delay));
    controller->playWithDelay(seconds);
}

void TunesNavigationViewController::previousButtonPressed() {
    if (auto controller = playback())
        controller->jumpBackwardOrPlayAtPoint();
}

void TunesNavigationViewController::nextButtonPressed() {
    if (auto controller = playback())
        controller->jumpForwardOrMoveAndPlay();
}

void TunesNavigationViewController::rewindButtonPressed() {
    if (auto controller = playback())
        controller->previousItem();
}

void TunesNavigationViewController::forwardButtonPressed() {
    if (auto controller = playback())
        controller->nextItem();
}

// Leaves pausing and the delay to the controller; the rounding down in playButtonPressed does not
// apply on this path.
void TunesNavigationViewController::delayedPlayMenuItemSelected() {
    if (auto controller = playback())
        controller->delayPlayButtonAction();
}

void TunesNavigationViewController::fadeInOrOutMenuItemSelected() {
    if (auto controller = playback())
        controller->fadeInOrOut();
}

void TunesNavigationViewController::playbackPreferencesMenuItemSelected() {
    auto app = mainWindowControllerOfPanes();
    if (!app)
        return;
    // The preferences command opens the window; the Playback tab is then chosen in it.
    app->tryToPerform(QStringLiteral("preferencesMenuSelected:"), nullptr);
    if (auto prefs = app->prefsWindowController())
        prefs->showPlayback();
}

// Maps the controller's state to icons, inset, on or off, enabled and label, and then sets only
// what differs. It can therefore run at any time and as often as wanted. Going from state 3 to 7,
// for example, the default icon changes from transcribe play to play, the left inset from 1 to 0,
// the button turns on and its label becomes "Pause".
void TunesNavigationViewController::updatePlaybackButtons() {
    // The pointer clears itself when the view is deleted, and an update queued earlier may still
    // arrive after that.
    if (!m_playButton)
        return;
    auto controller = playback();
    // No controller counts as state 0, the one state that disables the button.
    const int32_t state = controller ? controller->playButtonState() : 0;
    CVNImageDrawFunction defaultIcon = DrawIconPlay;
    // Both icons are set whatever the state; buttonState decides which of the two is meant to
    // show.
    CVNImageDrawFunction onIcon = DrawIconPause;
    int buttonState = 0;
    double leftInset = 0;
    switch (state) {
    case 3:
    case 4:
        defaultIcon = DrawIconTranscribePlay;
        leftInset = 1;
        break;
    case 7:
    case 8:
        buttonState = 1;
        break;
    case 9:
        onIcon = DrawIconPauseFadeout;
        buttonState = 1;
        break;
    // Other states, 0 included, keep the plain play icon with the button off.
    default:
        break;
    }
    VelloraMacButton& b = *m_playButton;
    CVNNSButtonCell& cell = b.uiButtonCell();
    bool changed = false;
    if (cell.defaultImageDrawFunction() != defaultIcon) {
        b.setDefaultImageDrawFunction(defaultIcon);
        changed = true;
    }
    if (cell.onImageDrawFunction() != onIcon) {
        b.setOnImageDrawFunction(onIcon);
        changed = true;
    }
    if (b.state() != buttonState)
        b.setState(buttonState);
    // An inset that was never set is an empty optional and differs from every number, so the first
    // run sets all four. Exact comparison works because the wanted values are constants, not
    // results of arithmetic.
    const auto inset = [&changed](std::optional<double> now, double wanted, auto set) {
        if (now != wanted) {
            set(wanted);
            changed = true;
        }
    };
    inset(b.leftInset(), leftInset, [&b](double v) { b.setLeftInset(v); });
    inset(b.rightInset(), kPlayRightInset, [&b](double v) { b.setRightInset(v); });
    inset(b.topInset(), kPlayTopInset, [&b](double v) { b.setTopInset(v); });
    inset(b.bottomInset(), kPlayBottomInset, [&b](double v) { b.setBottomInset(v); });
    if (changed)
        b.update();
    if (b.isEnabled() != (state != 0)) {
        b.setEnabled(state != 0);
        CVNTrace(QStringLiteral("The play button is %1").arg(state != 0 ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    }
    // Follows buttonState, so states 7, 8 and 9 read "Pause" and the transcribe states 3 and 4
    // read "Play".
    const QString label = buttonState ? tr("Pause") : tr("Play");
    if (b.accessibleName() != label) {
        b.setAccessibleName(label);
        b.setToolTip(label);
    }
}

// A repeat start point in the controller switches both jump buttons to their transcribe icons, and
// without a controller they show the plain ones. The play button is left out, as its transcribe
// icon depends on playButtonState.
void TunesNavigationViewController::updateButtonsForTranscribeMode() {
    auto controller = playback();
    const bool transcribe = controller && controller->repeatPlaybackStartPoint();
    if (m_forwardButton) {
        m_forwardButton->setDefaultImageDrawFunction(transcribe ? DrawIconTranscribeSkip : DrawIconSkip);
        m_forwardButton->update();
    }
    if (m_replayButton) {
        m_replayButton->setDefaultImageDrawFunction(transcribe ? DrawIconTranscribeReplay : DrawIconReplay);
        m_replayButton->update();
    }
}
