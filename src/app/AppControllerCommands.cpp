// The main window controller's fixed menu commands and the validation of the items that reach it.
#include "app/AppController.h"

#include "app/AppPanes.h"
#include "app/AppWindowControllers.h"
#include "app/MacTopToolbarViewController.h"
#include "app/MainWindowInterface.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNModelTypes.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/MacAudioBaseWindowController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLayout>
#include <QMenu>

using namespace VelloraLocalizedStrings;

namespace {

using Apc = AudioPlaybackController;
using Run = void (*)(AppController& me, QObject* sender);
using Validate = bool (*)(AppController& me, const appkit::ValidatedItem& item);

QString tr(const QString& key) {
    return platform::localizedString(key, {}, QString());
}
QString trTable(const QString& key) {
    return platform::localizedString(key, QStringLiteral("Localizable"), key);
}

// Added to or taken from a loop point in the unit of loopPositionA and loopPositionB: a point at
// 12.5 moves to 12.4942 or 12.5058.
constexpr double kLoopPointNudge = 0.0058;

// The value sheets and windows, by class name.
const QString kJumpToPosition = QStringLiteral("JumpToPositionWindowController");
// canMake takes the address of such a string as a template argument, so these have to stay objects
// with static storage; an ordinary local would not compile there.
const QString kLoopTrainerSettings = QStringLiteral("MacLoopTrainerSettingsWindowController");
const QString kSetTempo = QStringLiteral("SetTempoWindowController");
const QString kSetPitch = QStringLiteral("SetPitchWindowController");
const QString kCloudBackup = QStringLiteral("CloudBackupWindowController");
const QString kCloudRestore = QStringLiteral("CloudRestoreWindowController");
const QString kAbout = QStringLiteral("VelloraAboutWindowController");
const QString kGetInfo = QStringLiteral("MacGetInfoWindowController");

// Runs `f` with the playback controller, when there is one.
template <class F> void withApc(AppController& me, F&& f) {
    // The pointer declared in the condition keeps the playback controller alive until f returns.
    // Without a controller the command silently does nothing.
    if (auto apc = me.audioPlaybackController())
        f(*apc);
}

// One sheet class serves five commands, and the number picks its role: 0 jump to a time, 1 point
// A, 2 point B, 3 loop size, 4 loop position.
void positionSheet(AppController& me, int type) {
    me.runSheet(kJumpToPosition, {{QStringLiteral("windowControllerType"), type}});
}

// The exclusive or changes the given bit and keeps the others, so the two mark options switch
// independently. With a bit worth 2, a mode of 1 becomes 3, and the next call brings back 1.
void flipMarkSelectionBit(AppController& me, uint64_t bit) {
    withApc(me, [bit](Apc& a) { a.setMarkSelectionMode(a.markSelectionMode() ^ bit); });
}

// Labels a mark only if one was added now. When a mark is already there, the add call asks about
// deleting it and returns null, so the preset label never overwrites an existing mark's label.
void addLabelledMark(AppController& me, QObject* sender, bool loop) {
    const AppController::MarkPtr mark = loop ? me.addOrDeleteLoopMark() : me.addOrDeleteMark();
    if (!mark)
        return;
    auto* item = qobject_cast<QAction*>(sender);
    // The preset label travels in the menu item's data. A sender without one leaves the new mark
    // as it was created.
    const auto preset = item ? item->data().value<platform::ObjectPtr>() : nullptr;
    if (auto label = std::dynamic_pointer_cast<CVNAudioMarkLabel>(preset))
        cvnPerformBlockAndWait(mark, [&] {
            mark->setLabel(label->label());
            mark->setShortLabel(label->shortLabel());
        });
}

// Opens the editor on the mark that is already here, or on a new one if there is none.
// validateMenuItem titles the item from the same queries, so the title says which of the two will
// happen.
void addMarkAndEdit(AppController& me, bool loop) {
    auto apc = me.audioPlaybackController();
    auto editor = me.marksTableViewController();
    if (!apc || !editor)
        return;
    // Asking first matters: calling addOrDeleteMark while a mark is here would bring up the delete
    // confirmation and return null.
    AppController::MarkPtr mark = loop ? apc->canDeleteLoopMark() : apc->canDeleteMark();
    if (!mark)
        mark = loop ? me.addOrDeleteLoopMark() : me.addOrDeleteMark();
    if (!mark)
        return;
    // The editor opens on a later turn, once the new mark has been stored; a mark gone by then opens it on none.
    std::weak_ptr<CVNAudioMark> weakMark = mark;
    std::weak_ptr<MarksTableEditor> weakEditor = editor;
    // The mark's own block runs first and only then queues the editor on the main queue.
    cvnPerformBlock(mark, [weakMark, weakEditor] {
        platform::DispatchQueue::main()->async([weakMark, weakEditor] {
            if (auto e = weakEditor.lock())
                e->showMarksEditorForAudioMark(weakMark.lock());
        });
    });
}

void goToLoopA(AppController& me) {
    withApc(me, [](Apc& a) {
        // The position is set before play, so playback starts at A. If the song is already playing
        // it simply goes on from A; if it is stopped, it starts only with the auto play bit set.
        a.setMediaItemCurrentPosition(a.loopPositionA());
        if ((a.markSelectionMode() & CVNMarkSelectionModeAutoPlay) && !a.isPlaying())
            a.play();
    });
}

// The three commands that press the loop panel's buttons are enabled only while the panel can be
// reached. They look the panel up again when they run, since it may have changed after validation.
bool loopPanelReady(AppController& me, const appkit::ValidatedItem&) {
    return bool(me.basicLoopPanel());
}
// validateMenuItem has to come first because it also rewrites the item's title. With the operands
// swapped, a missing editor would leave the old title standing.
bool marksEditorReady(AppController& me, const appkit::ValidatedItem& item) {
    return me.validateMenuItem(item) && bool(me.marksTableViewController());
}
bool validated(AppController& me, const appkit::ValidatedItem& item) {
    return me.validateMenuItem(item);
}
// The class name is a template argument so that each use is a plain function that fits the
// Validate pointer. A lambda capturing the name could not be converted to one.
template <const QString* kClass> bool canMake(AppController&, const appkit::ValidatedItem&) {
    return AppWindowControllerFactory::canMake(*kClass);
}

// Plain function pointers keep the table simple, at the price that its lambdas cannot capture
// anything; whatever they need has to come from `me` or the sender.
struct Command {
    const char* action;
    Run run;
    Validate validate = nullptr; // none: enabled
};

// Every fixed command of the main window controller and what enables it.
const std::vector<Command>& commands() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<Command> table = {
        // transport
        {"playPauseMenuItemSelected:", [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.playOrStop(); }); },
         validated},
        {"fadeInOutMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.fadeInOrOut(); }); }},
        {"delayedPlayMenuItemSelected:",
         [](AppController& me, QObject*) {
             auto store = me.cvnMediaController();
             auto config = store ? store->configData() : nullptr;
             double delay = 0;
             // Without a store or configuration the delay stays 0. It is read in a block on the
             // configuration and copied out before the playback controller is used.
             cvnPerformBlockAndWait(config, [&] { delay = config ? config->delayedPlaybackTimeAsInterval() : 0; });
             withApc(me, [delay](Apc& a) { a.playWithDelay(delay); });
         },
         validated},
        {"movePointAndPlayMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.transcribeMoveAndPlay(); }); }},
        {"playAtPointMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.transcribePlayAtPoint(); }); }},
        {"jumpToTimeMenuItemSelected:", [](AppController& me, QObject*) { positionSheet(me, 0); },
         canMake<&kJumpToPosition>},
        // loop
        {"goToLoopAMenuItemSelected:", [](AppController& me, QObject*) { goToLoopA(me); }},
        {"moveAToPlayheadMenuItemSelected:",
         [](AppController& me, QObject* s) {
             // Goes through the panel's own button handler, so the menu item and the button behave
             // alike.
             if (auto p = me.basicLoopPanel())
                 p->loopAButtonPressed(s);
         },
         loopPanelReady},
        {"moveBToPlayheadMenuItemSelected:",
         [](AppController& me, QObject* s) {
             if (auto p = me.basicLoopPanel())
                 p->loopBButtonPressed(s);
         },
         loopPanelReady},
        {"resetLoopMenuItemSelected:",
         [](AppController& me, QObject* s) {
             if (auto p = me.basicLoopPanel())
                 p->loopXButtonPressed(s);
         },
         loopPanelReady},
        {"setAPositionMenuItemSelected:", [](AppController& me, QObject*) { positionSheet(me, 1); },
         canMake<&kJumpToPosition>},
        {"setBPositionMenuItemSelected:", [](AppController& me, QObject*) { positionSheet(me, 2); },
         canMake<&kJumpToPosition>},
        {"manualLoopSizeMenuItemSelected:", [](AppController& me, QObject*) { positionSheet(me, 3); },
         canMake<&kJumpToPosition>},
        {"setLoopPositionMenuItemSelected:", [](AppController& me, QObject*) { positionSheet(me, 4); },
         canMake<&kJumpToPosition>},
        {"loopTypeToggle:", [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.selectNextLoopType(); }); }},
        {"rampwiseTrainerSettingsMenuItemSelected:",
         [](AppController& me, QObject*) { me.runSheet(kLoopTrainerSettings); }, canMake<&kLoopTrainerSettings>},
        {"halveLoopMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.loopHalfLength(); }); }},
        {"doubleLoopMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.loopDoubleLength(); }); }},
        {"moveBToNextMarkMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.moveLoopBToNextMark(); }); }},
        {"moveBToPreviousMarkMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.moveLoopBToPreviousMark(); }); }},
        {"shiftLoopLeftMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.shiftLoopLeft(); }); }},
        {"shiftLoopRightMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.shiftLoopRight(); }); }},
        {"shiftLoopToPreviousMarkMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.shiftLoopToPreviousMark(); }); }},
        {"shiftLoopToNextMarkMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.shiftLoopToNextMark(); }); }},
        // The point nudges pass the raw sum: the controller keeps A and B inside the song and in order.
        {"nudgeALeftMenuItemSelected:",
         [](AppController& me, QObject*) {
             withApc(me, [](Apc& a) { a.setLoopPositionA(a.loopPositionA() - kLoopPointNudge); });
         }},
        {"nudgeARightMenuItemSelected:",
         [](AppController& me, QObject*) {
             withApc(me, [](Apc& a) { a.setLoopPositionA(a.loopPositionA() + kLoopPointNudge); });
         }},
        {"nudgeBLeftMenuItemSelected:",
         [](AppController& me, QObject*) {
             withApc(me, [](Apc& a) { a.setLoopPositionB(a.loopPositionB() - kLoopPointNudge); });
         }},
        {"nudgeBRightMenuItemSelected:",
         [](AppController& me, QObject*) {
             withApc(me, [](Apc& a) { a.setLoopPositionB(a.loopPositionB() + kLoopPointNudge); });
         }},
        {"nudgeLoopLeftMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.loopNudgeLeft(); }); }},
        {"nudgeLoopRightMenuItemSelected:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.loopNudgeRight(); }); }},
        // marks
        {"addMarkMenuSelected:", [](AppController& me, QObject* s) { addLabelledMark(me, s, false); }},
        {"addLoopMarkMenuSelected:", [](AppController& me, QObject* s) { addLabelledMark(me, s, true); }},
        {"deleteMarkMenuSelected:", [](AppController& me, QObject*) { me.addOrDeleteMark(); }},
        {"deleteLoopMarkMenuSelected:", [](AppController& me, QObject*) { me.addOrDeleteLoopMark(); }},
        {"addMarkAndEditMenuSelected:", [](AppController& me, QObject*) { addMarkAndEdit(me, false); },
         marksEditorReady},
        {"addLoopMarkAndEditMenuSelected:", [](AppController& me, QObject*) { addMarkAndEdit(me, true); },
         marksEditorReady},
        {"markAutoPlayMenuSelected:",
         [](AppController& me, QObject*) { flipMarkSelectionBit(me, CVNMarkSelectionModeAutoPlay); }, validated},
        {"markUpNextMenuSelected:",
         [](AppController& me, QObject*) { flipMarkSelectionBit(me, CVNMarkSelectionModePlayNext); }, validated},
        {"selectMarkNumber:",
         [](AppController& me, QObject* s) {
             // Tags count marks from 1 and the playback controller from 0, so the item with tag 1
             // goes to mark 0.
             const int tag = appkit::MenuValidation::tagOf(qobject_cast<QAction*>(s));
             withApc(me, [tag](Apc& a) { a.skipToAudioMarkNumber(tag - 1, true, true); });
         }},
        {"goToSelectedMark:",
         [](AppController& me, QObject*) { withApc(me, [](Apc& a) { a.audioMarkSecondarySelectMoveTo(); }); }},
        // tempo and pitch
        {"setTempoMenuItemSelected:", [](AppController& me, QObject*) { me.runSheet(kSetTempo); }, canMake<&kSetTempo>},
        {"setPitchMenuItemSelected:", [](AppController& me, QObject*) { me.runSheet(kSetPitch); }, canMake<&kSetPitch>},
        // windows
        {"aboutVelloraMenuItemSelected:",
         [](AppController& me, QObject*) {
             if (auto about = me.aboutWindowController())
                 about->showWindow();
         },
         canMake<&kAbout>},
        {"getInfoMenuItemSelected:",
         [](AppController& me, QObject*) {
             // On the library's selection while the keyboard is in it; else on the current song, as the toolbar's
             // button opens it: never an empty window.
             QList<std::shared_ptr<CVNMediaItemLocalData>> songs;
             // The limit of 64 steps ends the walk even if the responder chain loops back on
             // itself.
             int depth = 0;
             for (appkit::Responder* r = appkit::firstResponderOfKeyWindow(); r && depth < 64;
                  r = r->nextResponder(), ++depth)
                 if (auto* selection = dynamic_cast<AppSongSelection*>(r)) {
                     // The nearest responder that offers a song selection decides, even if its
                     // selection is empty; in that case the current song is used through the
                     // toolbar.
                     songs = selection->songsForGetInfo();
                     break;
                 }
             // The window is created only when there are songs to show. With none, or if the
             // window cannot take media items, the cast below gives null and the toolbar branch
             // takes over.
             auto info = songs.isEmpty() ? nullptr : me.getInfoWindowController();
             if (auto* window = dynamic_cast<AppGetInfoWindow*>(info.get())) {
                 // The items are set before the index, since index 0 refers to the new list, and
                 // the window is shown only once it has its content.
                 window->setMediaItems(songs);
                 window->setSelectedItemIndex(0);
                 info->showWindow();
                 CVNLog(QStringLiteral("Get Info on the library's %1 selected songs").arg(songs.size()));
             } else if (auto top =
                            std::dynamic_pointer_cast<MacTopToolbarViewController>(me.topToolbarViewController())) {
                 top->getInfoMenuSelected();
             }
         },
         canMake<&kGetInfo>},
        {"exportToiCloudMenuItemSelected:", [](AppController& me, QObject*) { me.runSheet(kCloudBackup); },
         canMake<&kCloudBackup>},
        {"importFromiCloudMenuItemSelected:",
         [](AppController& me, QObject*) {
             // runSheet returns false when the factory cannot make the restore sheet; only then is
             // the openRestoreWindow callback tried, if one is set. The validator accepts the item
             // under the same two conditions.
             if (!me.runSheet(kCloudRestore) && me.openRestoreWindow)
                 me.openRestoreWindow();
         },
         [](AppController& me, const appkit::ValidatedItem&) {
             return AppWindowControllerFactory::canMake(kCloudRestore) || bool(me.openRestoreWindow);
         }},
        {"exportTunedSongMenuItemSelected:",
         [](AppController& me, QObject*) {
             auto accessory = AudioExportAccessoryFactory::make();
             if (!accessory)
                 return;
             QFileDialog panel(me.mainWindow());
             panel.setAcceptMode(QFileDialog::AcceptSave);
             // The accessory's view goes into the dialog's layout, which is what the user sees
             // only with Qt's own dialog; the platform's dialog would not show it.
             panel.setOption(QFileDialog::DontUseNativeDialog);
             accessory->setSavePanel(&panel);
             if (QWidget* view = accessory->view(); view && panel.layout())
                 panel.layout()->addWidget(view);
             // Export starts only after the dialog was accepted. The list of URLs is checked first
             // because constFirst must not be called on an empty list.
             if (CVNWidget::showWindowAsModalSheetFromWindow(&panel, me.mainWindow()) == QDialog::Accepted &&
                 !panel.selectedUrls().isEmpty())
                 accessory->exportToURL(panel.selectedUrls().constFirst());
         },
         [](AppController& me, const appkit::ValidatedItem&) {
             // Export renders the current song: there is nothing to export without one.
             const auto apc = me.audioPlaybackController();
             return AudioExportAccessoryFactory::canMake() && apc && apc->currentItemLocalData();
         }},
        // settings files
        {"exportConfigMenuItemSelected:", [](AppController& me, QObject*) { me.exportConfigAll(true); }},
        {"exportSongSettings:", [](AppController& me, QObject*) { me.exportConfigAll(false); }},
        {"importConfigMenuItemSelected:", [](AppController& me, QObject*) { me.importConfigMenuItemSelected(); }},
    };
    return table;
}

} // namespace

// Walks the command table and registers each entry with handleAction, so a new fixed command needs
// only a new row. The closures copy the function pointers and hold the controller weakly, which
// avoids a cycle with the handlers it keeps.
void AppController::registerMenuCommands() {
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    for (const Command& command : commands()) {
        const Run run = command.run;
        const Validate validate = command.validate;
        handleAction(
            QString::fromLatin1(command.action),
            [weak, run](QObject* sender) {
                if (auto me = weak.lock())
                    run(*me, sender);
            },
            [weak, validate](const appkit::ValidatedItem& item) {
                // An entry without a validator is enabled for as long as the controller exists.
                auto me = weak.lock();
                return me && (!validate || validate(*me, item));
            });
    }
}

// The cast gives null both when there is no bottom toolbar and when the toolbar does not offer
// panels, so callers have a single case to check.
std::shared_ptr<BasicLoopPanelCommands> AppController::basicLoopPanel() {
    auto* panels = dynamic_cast<BottomToolbarPanels*>(bottomToolbarViewController().get());
    return panels ? panels->basicLoopPanelViewController() : nullptr;
}

// Null without a side bar or with one that has no panels. marksEditorReady disables the edit
// commands in that case, and addMarkAndEdit checks again before it adds a mark.
std::shared_ptr<MarksTableEditor> AppController::marksTableViewController() {
    auto* panels = dynamic_cast<SideBarPanels*>(tunesAndMarksSideBarViewController().get());
    return panels ? panels->marksTableViewController() : nullptr;
}

// Made on first use and then kept, so opening it again shows the same window. A failed attempt
// leaves the member null and is repeated on the next call.
std::shared_ptr<appkit::WindowController> AppController::aboutWindowController() {
    if (!m_aboutWindowController)
        m_aboutWindowController = AppWindowControllerFactory::make(kAbout);
    return m_aboutWindowController;
}

// Kept like the About window, so the Get Info command fills the same window with new songs each
// time.
std::shared_ptr<appkit::WindowController> AppController::getInfoWindowController() {
    if (!m_getInfoWindowController)
        m_getInfoWindowController = AppWindowControllerFactory::make(kGetInfo);
    return m_getInfoWindowController;
}

// Returns whether a controller could be made, not whether the user accepted the sheet. The restore
// command depends on this: cancelling its sheet must not open the other window as well.
bool AppController::runSheet(const QString& className, const QVariantMap& configuration) {
    // A new controller per command, released when its sheet has closed.
    const auto controller = AppWindowControllerFactory::make(className, configuration);
    if (!controller)
        return false;
    // The value sheets run through their own modal run, which logs and tracks Done and Cancel.
    if (auto sheet = std::dynamic_pointer_cast<MacAudioBaseWindowController>(controller))
        sheet->showWindowAsModalSheetFromWindow(mainWindow());
    else
        CVNWidget::showWindowAsModalSheetFromWindow(controller->window(), mainWindow());
    return true;
}

namespace {
// Adds a mark when none can be deleted here, and otherwise asks before deleting. Only a newly
// added mark is returned; null can mean that there is no playback controller, that the alert was
// shown, or that nothing was added. Callers that label or edit the result rely on this.
AppController::MarkPtr addOrDelete(AppController& me, bool loop) {
    auto apc = me.audioPlaybackController();
    if (!apc)
        return nullptr;
    AppController::MarkPtr current = loop ? apc->canDeleteLoopMark() : apc->canDeleteMark();
    if (!current)
        return apc->addAudioMarkAsLoopMark(loop);
    // The mark asked about is the one deleted, whatever the playhead or the selection does while the alert is
    // open; a mark deleted meanwhile by other means is not deleted again.
    std::weak_ptr<CVNAudioMark> asked = current;
    // Held weakly so that an open alert does not keep the playback controller alive; if it has
    // gone by the time Delete is pressed, nothing happens.
    std::weak_ptr<AudioPlaybackController> weakApc = apc;
    auto self = std::static_pointer_cast<AppController>(me.shared_from_this());
    QString label;
    // The label is copied in the mark's own block before the alert is built, so the message does
    // not touch the mark afterwards.
    cvnPerformBlockAndWait(current, [&] { label = current->audioMarkLongLabel(); });
    // Cancel has no block, so it leaves the mark as it is. Deletion happens only in the block
    // given for Delete.
    PRPAlertView::showWithTitle(
        tr(QStringLiteral("Confirm Delete")), VelloraLocalizedStrings::deleteMarksConfirmationMessage({label}),
        tr(QStringLiteral("Cancel")), nullptr, tr(QStringLiteral("Delete")),
        [self, asked, weakApc](PRPAlertView&) {
            auto mark = asked.lock();
            auto controller = weakApc.lock();
            if (!mark || !controller)
                return;
            // A live pointer is not enough: someone may still hold the object after its record was
            // deleted. The mark is deleted only if it is not flagged as deleted and still belongs
            // to a context.
            bool stillThere = false;
            cvnPerformBlockAndWait(mark, [&] { stillThere = !mark->isDeleted() && mark->managedObjectContext(); });
            if (stillThere)
                controller->deleteAudioMark(mark);
        },
        me.mainWindow());
    // Nothing was added on this path, so callers get no mark to label or edit, whatever the user
    // answers.
    return nullptr;
}
} // namespace

AppController::MarkPtr AppController::addOrDeleteMark() {
    return addOrDelete(*this, false);
}
AppController::MarkPtr AppController::addOrDeleteLoopMark() {
    return addOrDelete(*this, true);
}

// Does two jobs: it returns whether the item is enabled, and it brings the item's title or check
// mark up to date. A caller that skips it also leaves the title stale. Items it does not know, and
// all items while there is no playback controller, are enabled and unchanged.
bool AppController::validateMenuItem(const appkit::ValidatedItem& validated) {
    auto* item = qobject_cast<QAction*>(validated.item);
    auto apc = audioPlaybackController();
    if (!item || !apc)
        return true;
    // Compares the item itself with the one the main window's interface holds under that name.
    // Without an interface nothing matches, and the item falls through to the tests by action or
    // to the final default.
    const auto outlet = [&](const char* name) { return m_ui && item == m_ui->item(QString::fromLatin1(name)); };
    // The configuration record's bits, as the playback controller mirrors them.
    const auto markSelectionMode = [&] { return CVNMarkSelectionMode(apc->markSelectionMode()); };
    // A check mark appears only on a checkable action, so that property is set together with the
    // state.
    const auto check = [item](bool on) {
        item->setCheckable(true);
        item->setChecked(on);
    };
    // Without a mark the title offers to add one; with a mark it offers to edit that one by its
    // label. The label is read in the mark's own block.
    const auto editTitle = [item](const MarkPtr& mark, bool loop) {
        if (!mark) {
            item->setText(
                trTable(loop ? QStringLiteral("Add Loop Mark and Edit") : QStringLiteral("Add Mark and Edit")));
            return;
        }
        QString label;
        cvnPerformBlockAndWait(mark, [&] { label = mark->audioMarkLabel(); });
        item->setText(loop ? editLoopMarkLocalizedString(label) : editMarkLocalizedString(label));
    };

    if (outlet("playPauseMenuItem")) {
        // A null label means there is no text to show, so the present title stays.
        if (!apc->playPauseLabel().isNull())
            item->setText(apc->playPauseLabel());
        // Play state 0 means the button cannot be used, and the menu item follows it.
        return apc->playButtonState() != 0;
    }
    // Recognised by its action and not by its outlet, so any item that sends this action gets the
    // title and the rule. The title follows the setting for repeating from the start point, and
    // the item is off during playback.
    if (validated.action == QStringLiteral("delayedPlayMenuItemSelected:")) {
        item->setText(apc->repeatPlaybackStartPoint() ? tr(QStringLiteral("Delayed Play from Point"))
                                                      : tr(QStringLiteral("Delayed Play")));
        return !apc->isPlaying();
    }
    if (outlet("markUpNextMenuItem")) {
        // Reads the same bit that the item's command flips, so the check mark shows the result the
        // next time the item is validated.
        check(markSelectionMode() & CVNMarkSelectionModePlayNext);
        return true;
    }
    if (outlet("markAutoplayMenuItem")) {
        check(markSelectionMode() & CVNMarkSelectionModeAutoPlay);
        return true;
    }
    if (outlet("markEditMenuItem")) {
        // Only the title changes here and the item stays enabled; marksEditorReady adds the
        // condition that the editor exists.
        editTitle(apc->canDeleteMark(), false);
        return true;
    }
    if (outlet("loopMarkEditMenuItem")) {
        editTitle(apc->canDeleteLoopMark(), true);
        return true;
    }
    if (outlet("inputBlendlineMenuItem")) {
        // This 2 is the mode that the blendline command switches to and from, so the item is
        // checked exactly while that mode is on.
        check(apc->mode() == 2);
        return true;
    }
    return true;
}
