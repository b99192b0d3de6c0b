/*
 * Runs the main window: it puts the panes into their containers, wires menu commands, and turns
 * changes in the playback controller into window state, status messages and notices. awakeFromNib
 * does the setup and needs an instance already owned by a shared_ptr, because the callbacks hold
 * weak references made from shared_from_this. A new current song goes to setMild, which watches
 * its import status; importStatusChanged turns that status into a control state and a notice, and
 * setControlState covers or uncovers the bottom controls.
 */
#include "app/AppController.h"

#include "app/AppPanes.h"
#include "app/AppServices.h"
#include "app/MainWindowInterface.h"
#include "app/TextFieldKeyGuard.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/audio/FFmpegLoader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"
#include "ui/toolkit/VelloraWindow.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;
using platform::KeyValueObservingOptionOld;

namespace {
// The defaults for these keys are registered in awakeFromNib. The add-songs panel spells the third
// key out again in its own file, so both spellings have to stay equal.
const QString kLinkToITunesSongs = QStringLiteral("linkToITunesSongs");
const QString kLinkToDragAndDropSongs = QStringLiteral("linkToDragAndDropSongs");
const QString kLinkToAddToVelloraSongs = QStringLiteral("linkToAddToVelloraSongs");

// The key is also passed as the default text, so keys are written as readable English.
QString tr(const QString& key) {
    return platform::localizedString(key, {}, key);
}
QString trTable(const QString& key, const QString& defaultText) {
    return platform::localizedString(key, QStringLiteral("Localizable"), defaultText);
}

// A function-local static, so the flag belongs to the process and not to one controller: a second
// AppController would find it already set.
bool& showMainWindowRan() {
    static bool ran = false;
    return ran;
}

// Pins a pane's view to all four edges of its container.
void pinInto(QWidget* container, QWidget* view) {
    if (!container || !view)
        return;
    auto* layout = qobject_cast<QVBoxLayout*>(container->layout());
    // A vertical layout already present is reused with its own margins; just a new one gets the
    // zero margins and spacing that let the view reach the edges. A second view pinned into the
    // same container lands below the first.
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(view);
}

bool isNil(const QVariant& v) {
    return platform::isNilOrNull(v);
}
} // namespace

const platform::ClassInfo& AppController::staticClassInfo() {
    using C = AppController;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Keys are matched as text: the names here must equal those given to
    // willChangeValueForKey and didChangeValueForKey.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("AppController"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("controlState"), &C::controlState)
            .readonly(QStringLiteral("appMode"), &C::appMode)
            .readonly(QStringLiteral("showTunesList"), &C::showTunesList)
            .readonly(QStringLiteral("forceShowTunesList"), &C::forceShowTunesList)
            .property(QStringLiteral("tunesModeState"), &C::tunesModeState, &C::setTunesModeState)
            .property(QStringLiteral("waveformModeState"), &C::waveformModeState, &C::setWaveformModeState)
            .property(QStringLiteral("lyricsModeState"), &C::lyricsModeState, &C::setLyricsModeState)
            .property(QStringLiteral("equalizerModeState"), &C::equalizerModeState, &C::setEqualizerModeState)
            .readonly(QStringLiteral("tunesButtonEnabled"), &C::tunesButtonEnabled)
            .readonly(QStringLiteral("waveformButtonEnabled"), &C::waveformButtonEnabled)
            .readonly(QStringLiteral("lyricsButtonEnabled"), &C::lyricsButtonEnabled)
            .readonly(QStringLiteral("equalizerButtonEnabled"), &C::equalizerButtonEnabled)
            .readonly(QStringLiteral("warningNoticeText"), &C::warningNoticeText)
            .manual(QStringLiteral("showMarksList"))
            .manual(QStringLiteral("warningNoticeText"))
            .manual(QStringLiteral("tunesModeState"))
            .manual(QStringLiteral("waveformModeState"))
            .manual(QStringLiteral("lyricsModeState"))
            .manual(QStringLiteral("equalizerModeState"))
            .manual(QStringLiteral("tunesButtonEnabled"))
            .manual(QStringLiteral("waveformButtonEnabled"))
            .manual(QStringLiteral("lyricsButtonEnabled"))
            .manual(QStringLiteral("equalizerButtonEnabled"))
            .manual(QStringLiteral("showTunesList"))
            .manual(QStringLiteral("forceShowTunesList"))
            .manual(QStringLiteral("appMode"))
            .build();
    return info;
}

AppController::AppController() = default;

// Detaches what was hooked up outside this object: menu validation, key-value observers, the loop
// notification and the pending hide timer. Each step is guarded, so an instance that never went
// through awakeFromNib can be destroyed too.
AppController::~AppController() {
    if (m_ui && m_ui->menuBar)
        for (QMenu* menu : m_ui->menuBar->findChildren<QMenu*>())
            appkit::MenuValidation::uninstall(menu);
    if (m_kvoManager)
        m_kvoManager->removeAllKvos();
    if (m_infiniteLoopToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_infiniteLoopToken);
    if (m_statusHideTimer)
        m_statusHideTimer->invalidate();
}

// ----- shared objects

std::shared_ptr<AudioPlaybackController> AppController::audioPlaybackController() {
    // Held weakly, so this class does not prolong the shared controller's life. If it has expired,
    // the next call fetches the shared instance again, which is why callers go through this method
    // and do not keep the member.
    auto controller = m_audioPlaybackController.lock();
    if (!controller) {
        controller = AudioPlaybackController::sharedAudioPlaybackController();
        m_audioPlaybackController = controller;
    }
    return controller;
}

std::shared_ptr<CVNMediaController> AppController::cvnMediaController() {
    auto store = m_cvnMediaController.lock();
    if (!store) {
        store = CVNMediaController::sharedCVNMediaController();
        m_cvnMediaController = store;
    }
    return store;
}

// A window set explicitly wins over the interface's own. The result is null when there is neither,
// and showMainWindow checks for that.
appkit::Window* AppController::mainWindow() const {
    if (m_mainWindow)
        return m_mainWindow;
    return m_ui ? m_ui->window : nullptr;
}

void AppController::setMainWindow(appkit::Window* window) {
    m_mainWindow = window;
}

// ----- child controllers

namespace {
// Takes the slot by reference so the created pane is remembered. If the factory returns nothing,
// or an object of another type, the cast leaves the slot null and the next read asks the factory
// again.
template <class T> std::shared_ptr<T> paneOnFirstRead(std::shared_ptr<T>& slot, const QString& className) {
    if (!slot)
        slot = std::dynamic_pointer_cast<T>(AppPaneFactory::make(className));
    return slot;
}
} // namespace

// Reading one of these accessors creates its pane if the slot is still empty, so the order in
// which awakeFromNib reads them is also the order of creation, unless something asked for one
// earlier.
std::shared_ptr<MacAudioBaseViewController> AppController::bottomToolbarViewController() {
    return paneOnFirstRead(m_bottomToolbarViewController, QStringLiteral("MacBottomToolbarViewController"));
}
std::shared_ptr<MacAudioBaseViewController> AppController::topToolbarViewController() {
    return paneOnFirstRead(m_topToolbarViewController, QStringLiteral("MacTopToolbarViewController"));
}
std::shared_ptr<MacAudioBaseViewController> AppController::scrubberWaveformViewController() {
    return paneOnFirstRead(m_scrubberWaveformViewController, QStringLiteral("MacScrubberWaveformViewController"));
}
std::shared_ptr<MacVelloraModeViewController> AppController::velloraModeViewController() {
    return paneOnFirstRead(m_velloraModeViewController, QStringLiteral("MacVelloraModeViewController"));
}
std::shared_ptr<MacAudioBaseViewController> AppController::tempoPitchViewController() {
    return paneOnFirstRead(m_tempoPitchViewController, QStringLiteral("TempoPitchViewController"));
}
std::shared_ptr<MacTunesAndMarksSideBarViewController> AppController::tunesAndMarksSideBarViewController() {
    return paneOnFirstRead(m_tunesAndMarksSideBarViewController,
                           QStringLiteral("MacTunesAndMarksSideBarViewController"));
}

// ----- wake

void AppController::awakeFromNib() {
    // 1. Observations go through one registry; the status label starts hidden.
    m_kvoManager = std::make_shared<CVNKVOManager>();
    // Empty text selects the fade-out branch, which takes the label's alpha to 0.
    showStateLabelFieldWithText(QString());

    // 2. Whether songs are played where they lie instead of being copied (read by the import pipeline).
    platform::UserDefaults::standard().registerDefaults(
        QVariantMap{{kLinkToITunesSongs, true}, {kLinkToDragAndDropSongs, false}, {kLinkToAddToVelloraSongs, false}});

    // 3. Rulers measure in seconds: one second is 111.111 points (0.009 s per point).
    VelloraSecondsRulerView::registerUnit(
        {VelloraSecondsRulerView::kSecondsUnit, QStringLiteral("s"), 111.11111111111111, {10}, {0.1, 0.5}});

    // 4. The panes into their containers.
    if (m_ui) {
        pinInto(m_ui->modeContainerView, velloraModeViewController()->view());
        pinInto(m_ui->scrubberWaveformContainerView, scrubberWaveformViewController()->view());
        // Puts the waveform at the bottom of its siblings' stacking order, so other widgets in
        // that container are drawn over it.
        scrubberWaveformViewController()->view()->lower();
        pinInto(m_ui->tempoPitchControllerContainerView, tempoPitchViewController()->view());
        pinInto(m_ui->bottomToolbarContainerView, bottomToolbarViewController()->view());
        // 5. The side bar starts collapsed; its holder's width is its outer width.
        m_ui->upNextMarksContainerViewWidthConstraint.setConstant(0);
        tunesAndMarksSideBarViewController()->setOuterWidthHolder(m_ui->marksSplitContainerView);
        pinInto(m_ui->marksSplitContainerView, tunesAndMarksSideBarViewController()->view());
        pinInto(m_ui->topToolbarContainerView, topToolbarViewController()->view());
        // The title band grows to what its pane needs under this machine's fonts: a title's descenders are never
        // cut off.
        const auto fit = [](QWidget* band, std::initializer_list<QWidget*> panes) {
            // Starts from the band's maximum height, so the band can grow but not shrink: with a
            // maximum of 40, a pane hint of 46 gives 46 and a hint of 30 gives 40. This relies on
            // the band having a real maximum, because Qt's default of 16777215 would win over any
            // hint.
            int needed = band->maximumHeight();
            for (QWidget* pane : panes)
                needed = std::max(needed, pane->minimumSizeHint().height());
            band->setFixedHeight(needed);
        };
        fit(m_ui->topToolbarContainerView, {topToolbarViewController()->view()});
    }

    // 6. This controller follows the main window in the responder chain; text fields keep their keys.
    appkit::ApplicationResponders::setAppController(this);
    TextFieldKeyGuard::install();

    // 7. The warning notice: hidden, with shadows, a click fades it.
    if (m_ui) {
        auto* notice = m_ui->warningNoticeColoredBorderView;
        // Hidden without animation, so no fading notice is seen at launch.
        notice->fadeViewAnimated(false);
        notice->setEnableShadows(true);
        notice->setEnableTapToFade(true);
        notice->setBorderColor(XXAppColors::playheadStrokeColor());
    }

    // 8. The mode buttons start from the mode, before any change moves them.
    setControlState(Starting, false);
    updateModeButtonsStateAndEnabled();

    // 9. What the playback controller tells the window.
    observePlaybackController();

    // 10. The engine's endless-loop warning.
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // The token is kept because the destructor needs it to unregister. This callback and the
    // handlers below capture the weak pointer, so none of them keeps the controller alive, and
    // they do nothing once it is gone.
    m_infiniteLoopToken = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlaybackEngine::kInfiniteLoopNotification, nullptr, [weak](const platform::Notification& n) {
            if (auto me = weak.lock())
                me->playerInfiniteLoopNotification(n);
        });

    // 11. Play/pause and the mode commands of the menus.
    handleAction(QStringLiteral("playPauseMenuItemSelected:"), [weak](QObject*) {
        if (auto me = weak.lock())
            if (auto apc = me->audioPlaybackController())
                apc->playOrStop();
    });
    // The waveform, equalizer and lyrics commands set their state to 1 and do not toggle: choosing
    // a mode that is already on writes 1 again.
    handleAction(QStringLiteral("waveformModeMenuItemSelected:"), [weak](QObject*) {
        if (auto me = weak.lock())
            me->setWaveformModeState(1);
    });
    handleAction(QStringLiteral("equalizerModeMenuItemSelected:"), [weak](QObject*) {
        if (auto me = weak.lock())
            me->setEqualizerModeState(1);
    });
    handleAction(QStringLiteral("lyricsModeMenuItemSelected:"), [weak](QObject*) {
        if (auto me = weak.lock())
            me->setLyricsModeState(1);
    });
    // Unlike the other mode commands this one toggles: a state of 1 becomes 0 and anything else
    // becomes 1. The second callback enables the menu item from the same flag as the tunes button,
    // and answers false once the controller is gone.
    handleAction(
        QStringLiteral("tunesModeMenuItemSelected:"),
        [weak](QObject*) {
            if (auto me = weak.lock())
                me->setTunesModeState(me->tunesModeState().toInt() == 1 ? 0 : 1);
        },
        [weak](const appkit::ValidatedItem&) {
            auto me = weak.lock();
            return me && me->tunesButtonEnabled();
        });
    if (m_ui) {
        // Each pair ties a menu item's outlet name to an action. The action is found by its text,
        // so it must match the string given to handleAction above, including the final colon.
        const std::pair<const char*, const char*> items[] = {
            {"playPauseMenuItem", "playPauseMenuItemSelected:"},
            {"waveformModeMenuItem", "waveformModeMenuItemSelected:"},
            {"equalizerModeMenuItem", "equalizerModeMenuItemSelected:"},
            {"lyricsModeMenuItem", "lyricsModeMenuItemSelected:"},
            {"tunesModeMenuItem", "tunesModeMenuItemSelected:"}};
        for (const auto& [outlet, action] : items)
            appkit::MenuValidation::setAction(m_ui->item(QString::fromLatin1(outlet)), QString::fromLatin1(action));
        // A static setter: the scroller belongs to the window class and may outlive this
        // controller, in which case the weak pointer makes it do nothing.
        VelloraWindow::setLyricsPageScroller([weak](bool up) {
            if (auto me = weak.lock())
                me->scrollLyricsOnePageUp(up);
        });
    }

    // The fixed commands of the menus, their validation and the menus filled as they open.
    registerMenuCommands();
    installMenus();

    // 12. The no-song view covers the bottom controls while it shows.
    if (m_ui) {
        // The colour has to be opaque because of the attribute set below: Qt then skips clearing
        // the area first, and a translucent fill would leave old pixels showing through.
        m_ui->bottomNoSongSelectedView->setBackgroundColor(AppColors::velloraBackgroundColor());
        // It fills itself with that opaque colour: the controls it covers are not painted beneath it.
        m_ui->bottomNoSongSelectedView->setAttribute(Qt::WA_OpaquePaintEvent, true);
    }

    // 14. The lesson catalogue (its downloads come later).
    AppServices::shared().lessonsRefresh();
}

// Registers through m_kvoManager, so the destructor can drop all of it in one call. Observers
// marked CurrentThread run where the change happens; the queued ones run later on the main queue,
// so what they read from the controller may be newer than the change that woke them.
void AppController::observePlaybackController() {
    auto apc = audioPlaybackController();
    if (!apc)
        return;
    auto self = shared_from_this();
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(self);
    auto main = platform::DispatchQueue::main();
    auto& kvo = *m_kvoManager;
    // The Initial option calls the observer during registration too, so a song that is already
    // current at wake reaches setMild without waiting for a change.
    kvo.addKvoWithObject(apc, self, QStringLiteral("currentItemLocalData"), KeyValueObservingOptionInitial,
                         CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                         [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                const platform::KeyValueChange&) {
                             auto me = weak.lock();
                             auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                             if (me && controller)
                                 me->setMild(controller->currentItemLocalData());
                         });
    // The usage log keeps when playback starts and stops, and where, and when the first audio of a start has
    // reached the device (the player moved the position).
    kvo.addKvoWithObject(apc, self, QStringLiteral("isPlaying"), KeyValueObservingOptionNew,
                         CVNKeyValueObserverBlockMethodQueueAsync, main,
                         [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                const platform::KeyValueChange& change) {
                             auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                             if (!controller)
                                 return;
                             // The playing flag is the one carried by the change, while the
                             // position is read from the controller when this block runs.
                             const bool playing = change.newValue.toBool();
                             const double position = controller->mediaItemCurrentPosition();
                             if (auto me = weak.lock()) {
                                 // Armed by a start and disarmed by a stop; the position observer
                                 // below clears it at the first update the player makes while
                                 // playing.
                                 me->m_awaitingFirstAudio = playing;
                                 // -1 means playing: the position observer logs a resting place
                                 // only when this is 0 or more, so that logging stays off until a
                                 // stop stores a real position here.
                                 me->m_lastLoggedRest = playing ? -1 : position;
                             }
                             CVNTrace(QStringLiteral("Playback %1 at %2 s")
                                        .arg(playing ? QStringLiteral("started") : QStringLiteral("stopped"))
                                        .arg(position, 0, 'f', 3));
                         });
    kvo.addKvoWithObject(
        apc, self, QStringLiteral("mediaItemCurrentPosition"), KeyValueObservingOptionNew,
        CVNKeyValueObserverBlockMethodQueueAsync, main,
        [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
               const platform::KeyValueChange&) {
            auto me = weak.lock();
            auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
            // Positions that did not come from the player are ignored, so the traces below tell of
            // audio progress and not of a position merely being set.
            if (!me || !controller || !controller->mediaItemPositionUpdatedByPlayer())
                return;
            if (!controller->isPlaying()) {
                // The stop is logged with the position shown at that moment; the player's last positions may come
                // through the main queue after it, so where the song came to rest is logged as it arrives.
                const double position = controller->mediaItemCurrentPosition();
                // The threshold is half of the last printed digit. After a stop logged at 12.340,
                // a late 12.3403 is ignored, while 12.352 is logged and becomes the new reference.
                if (me->m_lastLoggedRest >= 0 && std::abs(position - me->m_lastLoggedRest) >= 0.0005) {
                    me->m_lastLoggedRest = position;
                    CVNTrace(QStringLiteral("The playhead rests at %1 s").arg(position, 0, 'f', 3));
                }
                return;
            }
            // The position follows what is heard, so a seek shows here only once its audio plays: outside
            // drivers wait for the second they jumped to.
            const auto second = int64_t(std::floor(controller->mediaItemCurrentPosition()));
            // Gives at most one line per whole second, however often the position updates. The
            // test is for a difference and not for an increase, so a jump back from 75.2 to 12.9
            // is logged as 12.
            if (second != me->m_lastHeardSecond) {
                me->m_lastHeardSecond = second;
                CVNTrace(QStringLiteral("The playhead passes %1 s").arg(second));
            }
            if (!me->m_awaitingFirstAudio)
                return;
            // Cleared before the trace, so later updates of the same start return above and the
            // running line appears once.
            me->m_awaitingFirstAudio = false;
            CVNTrace(QStringLiteral("Playback running at %1 s").arg(controller->mediaItemCurrentPosition(), 0, 'f', 3));
        });
    // Turns a function that computes a text into an observer block that shows it. An empty text
    // means there is nothing to announce; it is filtered out here because passing it on would fade
    // out the message now on show.
    auto label = [weak](std::function<QString(AppController&, const platform::KeyValueChange&)> text) {
        return [weak, text](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                            const platform::KeyValueChange& change) {
            if (auto me = weak.lock()) {
                const QString t = text(*me, change);
                if (!t.isEmpty())
                    me->showStateLabelFieldWithText(t);
            }
        };
    };
    const auto queued = CVNKeyValueObserverBlockMethodQueueAsync;
    kvo.addKvoWithObject(apc, self, QStringLiteral("morphcueAnnouncement"), KeyValueObservingOptionNew, queued, main,
                         label([](AppController&, const platform::KeyValueChange& c) {
                             return tr(c.newValue.toBool() ? QStringLiteral("Morphcue Enabled")
                                                           : QStringLiteral("Morphcue Disabled"));
                         }));
    // The media and input equalizers are separate objects with the same key, so each gets its own
    // observation. Either may be null, and then it is not observed.
    if (auto eq = apc->mediaEqController())
        kvo.addKvoWithObject(eq, self, QStringLiteral("equalizerBypassAnnouncement"), KeyValueObservingOptionNew,
                             queued, main, label([](AppController&, const platform::KeyValueChange& c) {
                                 return tr(c.newValue.toBool() ? QStringLiteral("Music EQ Bypassed")
                                                               : QStringLiteral("Music EQ Active"));
                             }));
    if (auto eq = apc->inputEqController())
        kvo.addKvoWithObject(eq, self, QStringLiteral("equalizerBypassAnnouncement"), KeyValueObservingOptionNew,
                             queued, main, label([](AppController&, const platform::KeyValueChange& c) {
                                 return tr(c.newValue.toBool() ? QStringLiteral("Input EQ Bypassed")
                                                               : QStringLiteral("Input EQ Active"));
                             }));
    kvo.addKvoWithObject(apc, self, QStringLiteral("mode"), KeyValueObservingOptionNew, queued, main,
                         label([](AppController& me, const platform::KeyValueChange& c) {
                             constexpr int kLineInputMixing = 2;
                             const int mode = c.newValue.toInt();
                             QString text;
                             // The previous mode is kept in a member because this observation asks
                             // for new values only. Going from 0 to 2 announces Enabled, 2 to 1
                             // announces Disabled, and 0 to 1 leaves the text empty, so nothing is
                             // shown.
                             if (me.m_lastPlaybackControllerMode == kLineInputMixing)
                                 text = tr(QStringLiteral("Blendline Input Disabled"));
                             if (mode == kLineInputMixing)
                                 text = tr(QStringLiteral("Blendline Input Enabled"));
                             // Stored after both tests, since the first one needs the mode being
                             // left.
                             me.m_lastPlaybackControllerMode = mode;
                             return text;
                         }));
    kvo.addKvoWithObject(apc, self, QStringLiteral("markSelectionMode"),
                         KeyValueObservingOptionNew | KeyValueObservingOptionOld, queued, main,
                         label([](AppController&, const platform::KeyValueChange& c) {
                             const auto now = CVNMarkSelectionMode(c.newValue.toULongLong());
                             const auto before = CVNMarkSelectionMode(c.oldValue.toULongLong());
                             QString detail;
                             // The mode is a set of flags, and the old value is requested so a
                             // flip of the AutoPlay bit can be told from any other change. A flip
                             // reads "Audiomark Selection: Audiomark AutoPlay - Enabled";
                             // otherwise the mode is named. If both change at once, just the
                             // AutoPlay part is announced.
                             if ((now & CVNMarkSelectionModeAutoPlay) != (before & CVNMarkSelectionModeAutoPlay))
                                 detail = tr(QStringLiteral("Audiomark AutoPlay")) +
                                          QStringLiteral(" - %1").arg(tr((now & CVNMarkSelectionModeAutoPlay)
                                                                             ? QStringLiteral("Enabled")
                                                                             : QStringLiteral("Disabled")));
                             else
                                 detail = CVNConfigData::localizedStringForMarkSelectionMode(now);
                             return QStringLiteral("%1: %2").arg(tr(QStringLiteral("Audiomark Selection")), detail);
                         }));
    // Every song choice restates the switch: only a change is announced.
    kvo.addKvoWithObject(apc, self, QStringLiteral("autoSetupLoopBetweenMarks"),
                         KeyValueObservingOptionNew | KeyValueObservingOptionOld, queued, main,
                         label([](AppController&, const platform::KeyValueChange& c) {
                             // Without a valid old value there is nothing to compare with, so the
                             // switch is announced.
                             if (c.oldValue.isValid() && c.oldValue.toBool() == c.newValue.toBool())
                                 return QString();
                             return tr(c.newValue.toBool() ? QStringLiteral("Auto Loop Between Marks Enabled")
                                                           : QStringLiteral("Auto Loop Between Marks Disabled"));
                         }));
    kvo.addKvoWithObject(apc, self, QStringLiteral("audioMarkUpNext"), KeyValueObservingOptionNew,
                         CVNKeyValueObserverBlockMethodCurrentThread, nullptr,
                         [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                const platform::KeyValueChange&) {
                             auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(object);
                             auto mark = controller ? controller->audioMarkUpNext() : nullptr;
                             if (!mark)
                                 return;
                             // Held weakly, so the pending block does not keep the mark alive; a
                             // mark that is gone or deleted by the time the block runs is not
                             // announced.
                             std::weak_ptr<CVNAudioMark> weakMark = mark;
                             cvnPerformBlock(mark, [weak, weakMark] {
                                 auto m = weakMark.lock();
                                 if (!m || m->isRecordDeleted())
                                     return;
                                 // The label is read inside the mark's block and only the finished
                                 // string travels to the main queue, so the code that updates the
                                 // window never touches the mark.
                                 const QString text = m->audioMarkLongLabel();
                                 platform::DispatchQueue::main()->async([weak, text] {
                                     if (auto me = weak.lock())
                                         me->showStateLabelFieldWithText(
                                             QStringLiteral("%1: %2").arg(tr(QStringLiteral("Play Next")), text));
                                 });
                             });
                         });
}

// ----- control state

void AppController::showNoSongView(bool show) {
    if (!m_ui)
        return;
    // Null if the area uses another kind of layout; visibility and raise() then do the switching
    // alone.
    auto* stack = qobject_cast<QStackedLayout*>(m_ui->bottomAreaContainerView->layout());
    m_ui->bottomNoSongSelectedView->setVisible(show);
    if (show) {
        m_ui->bottomNoSongSelectedView->raise();
        if (stack)
            stack->setCurrentWidget(m_ui->bottomNoSongSelectedView);
    } else if (stack) {
        stack->setCurrentWidget(m_ui->bottomControlContainerView);
    }
    // Has to come after the stack switch: a stacked layout in its default mode hides the page it
    // leaves, and this shows the controls again beneath the cover.
    m_ui->bottomControlContainerView->setVisible(true);
}

// Setting the current state again does nothing, so the side effects below run once per change. The
// second parameter is unnamed and has no effect.
void AppController::setControlState(int32_t state, bool) {
    if (state == m_controlState)
        return;
    // Remembered before the assignment because the SongReady case depends on where the change came
    // from.
    const int32_t previous = m_controlState;
    // Observers are notified around the assignment and before the switch below, so one that runs
    // at once sees the new state while the bottom area still has its former look.
    willChangeValueForKey(QStringLiteral("controlState"));
    m_controlState = state;
    didChangeValueForKey(QStringLiteral("controlState"));
    switch (state) {
    case SongReady:
        setForceShowTunesList(false);
        // The tip belongs to the first move from NoSong to SongReady in this controller's life.
        // Going from Starting straight to SongReady shows no tip and leaves the flag unset, so a
        // later NoSong followed by SongReady can still show it.
        if (previous == NoSong && !m_didShowTunesToolTip) {
            if (showTunesToolTip)
                showTunesToolTip();
            m_didShowTunesToolTip = true;
        }
        showNoSongView(false);
        break;
    case NoSong:
        setForceShowTunesList(true);
        showNoSongView(true);
        break;
    // These states cover the controls as NoSong does, but leave the forced tunes list as it was.
    case NotSetUp:
    case Starting:
        showNoSongView(true);
        break;
    default:
        break;
    }
}

// ----- status label

QString AppController::statusText() const {
    return m_ui ? m_ui->statusTextField->text() : QString();
}

void AppController::setStatusAlpha(double alpha) {
    // Recorded even without an interface, because showStateLabelFieldWithText starts its next fade
    // from this value.
    m_statusAlpha = alpha;
    if (!m_ui)
        return;
    // The opacity effect is created on first use and then reused. The label owns it once it is
    // set, so it is not deleted here.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_ui->statusTextField->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_ui->statusTextField);
        m_ui->statusTextField->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
    // At alpha 0 the label is really hidden and not just transparent; any value above 0 shows it
    // again.
    m_ui->statusTextField->setVisible(alpha > 0);
}

void AppController::showStateLabelFieldWithText(const QString& text) {
    std::weak_ptr<AppController> weak;
    try {
        weak = std::static_pointer_cast<AppController>(shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return; // not shared-owned yet: nothing can show
    }
    QObject* target = m_ui ? static_cast<QObject*>(m_ui->statusTextField) : nullptr;
    // Fading starts from the present alpha and not from a fixed end: a message that arrives while
    // the last one is at 0.4 rises from 0.4 to 1, without a jump.
    const double from = m_statusAlpha;
    if (!text.isEmpty()) {
        CVNTrace(QStringLiteral("The status shows \"%1\"").arg(text));
        if (m_ui) {
            m_ui->statusTextField->setText(text);
            m_ui->statusTextField->adjustSize();
        }
        appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationContext& context) {
            context.setDuration(kStatusLabelFadeDuration);
            context.setAllowsImplicitAnimation(true);
            // With no label there is nothing to animate, so the alpha takes its final value at
            // once and the next call still starts from the right place.
            if (target)
                appkit::AnimationContext::animate(target, "alpha", from, 1.0, [weak](double a) {
                    if (auto me = weak.lock())
                        me->setStatusAlpha(a);
                });
            else
                m_statusAlpha = 1.0;
            // The earlier timer is cancelled so each message gets the full delay; otherwise the
            // timer of a previous message could hide a new one early.
            if (m_statusHideTimer)
                m_statusHideTimer->invalidate();
            // The timer calls this same method with empty text, which leads to the fade-out branch
            // below.
            m_statusHideTimer = appkit::RunLoopClock::main().schedule(kStatusLabelHideDelay, [weak] {
                if (auto me = weak.lock())
                    me->showStateLabelFieldWithText(QString());
            });
        });
        return;
    }
    appkit::AnimationContext::runAnimationGroup(
        [&](appkit::AnimationContext& context) {
            context.setDuration(kStatusLabelFadeDuration);
            context.setAllowsImplicitAnimation(true);
            if (target)
                appkit::AnimationContext::animate(target, "alpha", from, 0.0, [weak](double a) {
                    if (auto me = weak.lock())
                        me->setStatusAlpha(a);
                });
            else
                m_statusAlpha = 0.0;
        },
        [weak] {
            // The text is cleared in the completion block because emptying it sooner would make
            // the words vanish before the fade. A message shown in the meantime has raised the
            // alpha above 0, and the test then leaves its text alone.
            auto me = weak.lock();
            // A text shown while the fade ran stays.
            if (me && me->m_ui && me->m_statusAlpha == 0.0)
                me->m_ui->statusTextField->setText(QString());
        });
}

// ----- current song

void AppController::setMild(const SongPtr& song) {
    // Repeating the current song returns here, so its observation is not registered twice. That
    // covers null as well: no song following no song leaves the control state as it is.
    if (song == m_mild)
        return;
    // The outgoing song's observers go before m_mild is replaced, since the old pointer is what
    // identifies them.
    if (m_mild && m_kvoManager)
        m_kvoManager->removeAllKvosForObject(m_mild.get());
    m_mild = song;
    QString title;
    // The waiting variant is needed: the block fills a local captured by reference, and the next
    // statement reads it.
    if (song)
        cvnPerformBlockAndWait(song, [&] { title = song->title().toString(); });
    CVNTrace(song ? QStringLiteral("Current song \"%1\"").arg(title) : QStringLiteral("No current song"));
    if (!song) {
        setControlState(NoSong, false);
        return;
    }
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // The Initial option delivers the song's present status as well as later changes, so the
    // control state and the notice are set even for a song whose import ended long ago.
    m_kvoManager->addKvoWithObject(song, shared_from_this(), QStringLiteral("importStatusNumber"),
                                   KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
                                   CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                                   [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                          const platform::KeyValueChange& change) {
                                       auto me = weak.lock();
                                       // Delivery is asynchronous, so a status of the previous
                                       // song can arrive after a switch; comparing with m_mild
                                       // drops it.
                                       if (!me || object != me->m_mild)
                                           return;
                                       // A missing status counts as 0.
                                       me->importStatusChanged(isNil(change.newValue) ? 0 : change.newValue.toInt());
                                   });
}

void AppController::importStatusChanged(int status) {
    CVNLog(QStringLiteral("Current song import status %1").arg(status));
    switch (status) {
    // A song still being copied or analysed already counts as ready here, so the controls are
    // uncovered before its analysis is finished.
    case CVNImportStatusCopyingFile:
    case CVNImportStatusNeedsAnalysis:
    case CVNImportStatusAnalyzing:
    case CVNImportStatusReadyToPlay:
    case CVNImportStatusRedoAnalysis:
        setControlState(SongReady, false);
        break;
    case CVNImportStatusUninitialized:
    case CVNImportStatusInvalidFile:
    case CVNImportStatusFailed:
        setControlState(NoSong, false);
        break;
    // An unlisted status leaves the control state unchanged.
    default:
        break;
    }
    // Where the song is looked for.
    QString path;
    // The local pointer keeps the song alive while its block runs, even if m_mild is replaced
    // meanwhile.
    if (const SongPtr song = m_mild) {
        cvnPerformBlockAndWait(song, [&] {
            const int origin = song->mildTypeAsEnum();
            constexpr int kMusicLibrary = 2;
            // Origin 2 uses the cached path, the other values from 0 to 7 use the asset URL, and
            // anything else leaves the path empty. toLocalFile() also gives an empty string for a
            // URL that is not a local file, and the notices below then use their wording without a
            // path.
            if (origin == kMusicLibrary)
                path = song->cachedAudioDataURLAsPath();
            else if (origin >= 0 && origin <= 7)
                path = song->assetURLasURL().toLocalFile();
        });
    }
    // Asked for on every status, but it changes the outcome only for an invalid file, where a
    // non-empty reason replaces the general message.
    const QString noLibrary = platform::ffmpeg::loadError();
    if (status == CVNImportStatusInvalidFile && !noLibrary.isEmpty()) {
        // No song can be read without the audio libraries: the notice says why rather than blame the file.
        setWarningNoticeText(path.isEmpty()
                                 ? tr(QStringLiteral("This file cannot be played by Vellora: %1.")).arg(noLibrary)
                                 : tr(QStringLiteral("“%1” cannot be played by Vellora: %2."))
                                       .arg(QFileInfo(path).fileName(), noLibrary));
    } else if (status == CVNImportStatusInvalidFile) {
        setWarningNoticeText(
            trTable(QStringLiteral("InvalidFileType"), QStringLiteral("This file cannot be played by Vellora.")));
    } else if (status == CVNImportStatusFailed) {
        // The text carries %@ as its placeholder, which QString::arg does not know, so the path is
        // put in with replace(). A path that itself contains %1 also comes through unchanged.
        if (!path.isEmpty())
            setWarningNoticeText(tr(QStringLiteral("This song is missing.\n\nVellora is looking here:\n%@"))
                                     .replace(QStringLiteral("%@"), path));
        else
            setWarningNoticeText(tr(QStringLiteral("This song is missing. Please re-import it.")));
    } else if (status >= 0 && status <= 8) {
        // Every other status from 0 to 8 clears the notice, so a warning about an earlier song or
        // an earlier failure does not linger. Values outside that range leave it alone.
        setWarningNoticeText(QString());
    }
    // The song imported by itself is ready: the status line tells of its import (a failure has its notice above).
    if (const SongPtr announced = m_importedSongToAnnounce.lock(); announced && announced == m_mild) {
        // std::exchange hands over the text and empties the member in one step, so the
        // announcement is shown at most once.
        if (status == CVNImportStatusReadyToPlay)
            showStateLabelFieldWithText(std::exchange(m_importAnnouncement, QString()));
        // The reference is dropped when the import has come to an end, well or badly. During a
        // status such as analysing it stays, so that a later ReadyToPlay can still make the
        // announcement.
        if (status == CVNImportStatusReadyToPlay || status == CVNImportStatusInvalidFile ||
            status == CVNImportStatusFailed)
            m_importedSongToAnnounce.reset();
    }
}

// ----- showing the main window

bool AppController::didShowMainWindow() const {
    return showMainWindowRan();
}

void AppController::showMainWindow() {
    if (showMainWindowRan())
        return;
    // Set before the window is shown, so a call that comes back here while show() is running
    // returns at once.
    showMainWindowRan() = true;
    appkit::Window* window = mainWindow();
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
    appkit::Window::setMainWindow(window);
    // Focus is given last, when the window is already visible and active, so the mode pane is the
    // first to receive keys. If the factory gave no such pane, the focus is left where it is.
    if (auto mode = velloraModeViewController())
        window->makeFirstResponder(mode->view());
}
