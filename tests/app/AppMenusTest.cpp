/*
 * Runs the main menu's commands against a built window, a media controller and a playback
 * controller, and checks the loops, marks, sheets, alerts, menus and files that result. The base
 * test struct wires these together; derived ones set a flag before its SetUp to add recording
 * panes or to start without a song. Most commands go through run(), which validates the item,
 * requires it to be enabled, triggers it and drains the main loop; menus are first filled and
 * validated by openMenu(). Sheets, panes, file panels and the opening of URLs are replaced by
 * recorders, so no test waits for a user. Makers registered with the factories are process-wide
 * and have to be taken back, by TearDown or by the test that set them.
 */
#include "playback/PlaybackFixture.h"

#include "FixtureServices.h"

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "app/AppShellPanes.h"
#include "app/AppWindowControllers.h"
#include "app/MainMenuInterface.h"
#include "app/MainWindowInterface.h"
#include "app/MusicLibraryFileCommand.h"
#include "app/SongSettingsFile.h"
#include "app/WindowReach.h"
#include "store/CVNFileImport.h"
#include "utilities/CVNProcessTermination.h"
#include "audio/CVNAudioDeviceManager.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNModelTypes.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraWindow.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QPushButton>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace vtest::playback;

namespace {

// A sheet that records how it was made and closes when the test says so.
struct SheetLog {
    // One entry for each sheet made, holding the configuration its maker was given.
    QList<QVariantMap> made;
    // Raised when a sheet's modal run has begun and not lowered when it closes, so it counts runs
    // and not sheets on screen.
    int open = 0;
};
// Holds the log by reference, so the log must outlive the sheet and the sheet's timer.
class RecordingSheet : public appkit::WindowController {
public:
    explicit RecordingSheet(SheetLog& log) : m_log(log) {}

protected:
    appkit::Window* loadWindow() override {
        auto* w = new appkit::Window;
        w->resize(200, 100);
        // The sheet closes itself once the modal run has begun: the command must still be inside it.
        QTimer::singleShot(0, w, [this] {
            // Reached from the modal run's event loop, since a zero timer fires only once events
            // are processed. The window is the timer's context object: if it is destroyed first,
            // this callback is dropped with it.
            ++m_log.open;
            CVNWidget::stopModalSheet();
        });
        return w;
    }

private:
    SheetLog& m_log;
};

// A bottom toolbar and a side bar that hold the panes the commands ask for.
struct LoopPanel : BasicLoopPanelCommands {
    // Runs parallel to the senders: each handler appends to both lists, so entry i of one belongs
    // to entry i of the other.
    QStringList pressed;
    QList<QObject*> senders;
    void loopAButtonPressed(QObject* s) override { pressed << "A", senders << s; }
    void loopBButtonPressed(QObject* s) override { pressed << "B", senders << s; }
    void loopXButtonPressed(QObject* s) override { pressed << "X", senders << s; }
};
// Acts as the pane and as the provider of its panels at once. The name given to the base is the
// one under which SetUp registers it with the pane factory.
struct Toolbar : AppPaneViewController, BottomToolbarPanels {
    std::shared_ptr<LoopPanel> panel = std::make_shared<LoopPanel>();
    Toolbar() : AppPaneViewController(QStringLiteral("MacBottomToolbarViewController")) {}
    std::shared_ptr<BasicLoopPanelCommands> basicLoopPanelViewController() const override { return panel; }
};
// Keeps the marks it is asked to edit, in order, and opens nothing.
struct Editor : MarksTableEditor {
    QList<std::shared_ptr<CVNAudioMark>> shown;
    void showMarksEditorForAudioMark(const std::shared_ptr<CVNAudioMark>& mark) override { shown << mark; }
};
struct SideBar : MacTunesAndMarksSideBarViewController, SideBarPanels {
    std::shared_ptr<Editor> editor = std::make_shared<Editor>();
    std::shared_ptr<MarksTableEditor> marksTableViewController() const override { return editor; }
};

// Counts the change reports of one key.
struct ChangeCounter : platform::Object {
    int reports = 0;
    // Looks at neither key nor value, so a report that sets the same value again counts too. The
    // number means something only while the counter observes a single key.
    void observeValueForKeyPath(const QString&, platform::Object*, const platform::KeyValueChange&, void*) override {
        ++reports;
    }
};

// Shared by the menu tests below. The two flags steer SetUp, so a derived fixture has to change
// them before it calls the base version; later changes have no effect.
struct AppMenusTest : PlaybackFixture {
    std::unique_ptr<MainWindowInterface> ui;
    AppDelegate::Ptr delegate;
    AppController::Ptr appController;
    SongPtr song;
    bool withPanes = false;
    bool withSong = true;
    // Stays empty unless the panes were asked for.
    std::shared_ptr<Toolbar> toolbar;
    std::shared_ptr<SideBar> sideBar;

    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
        installFixtureServices(controller, apc);
        // Registered before the app controller is created and woken, so the makers are in place
        // whenever a pane is asked for. They hand out the fixture's own objects and no new ones,
        // which lets a test read what was recorded; they also capture this fixture, so TearDown
        // has to withdraw them.
        if (withPanes) {
            toolbar = std::make_shared<Toolbar>();
            sideBar = std::make_shared<SideBar>();
            AppPaneFactory::registerPane(QStringLiteral("MacBottomToolbarViewController"), [this] { return toolbar; });
            AppPaneFactory::registerPane(QStringLiteral("MacTunesAndMarksSideBarViewController"),
                                         [this] { return sideBar; });
        }
        delegate = std::make_shared<AppDelegate>();
        delegate->setCvnMediaController(controller);
        delegate->setAudioPlaybackController(apc);
        delegate->installPlaybackController();
        ui.reset(MainWindowInterface::build());
        delegate->setWindow(ui->window);
        appController = std::make_shared<AppController>();
        appController->setCvnMediaController(controller);
        appController->setInterface(ui.get());
        // Records the URL and reports success, so a Help command neither starts a browser nor
        // raises the failure alert.
        appController->openURL = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        delegate->awakeFromNib(ui->menuItems);
        appController->awakeFromNib();
        // As the start does: the commands of the shell's own windows and of the side bar and Morphcue.
        installAppShellCommands(*appController);
        installMusicLibraryFileCommand(*appController);
        installWindowReachCommands(*appController, *ui);
        ui->window->show();
        appkit::Window::setMainWindow(ui->window);
        PRPAlertView::setDefaultFromWindow(ui->window);
        // Activation is only a request to the window system, so it is repeated on each pass until
        // Qt reports the window as active.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            ui->window->activateWindow();
            return QApplication::activeWindow() == ui->window;
        }));
        // Commands are looked up from the first responder onwards, so each test starts from the
        // mode view.
        ui->window->makeFirstResponder(appController->velloraModeViewController()->view());
        // Leaves the song empty and the player without an item; such a test loads a song itself if
        // it needs one.
        if (!withSong)
            return;
        song = addSong(QStringLiteral("Tone"), 20.0);
        apc->setCurrentItemLocalData(song);
        // Waits for this song's URL as well as for the ready state, as a ready state alone does
        // not say which file is loaded.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
    }
    void TearDown() override {
        if (apc && apc->isPlaying())
            apc->stop();
        // Open alerts end while the window and the controllers they may act on still exist.
        dismissAlerts();
        drainMain();
        appController.reset();
        ui.reset();
        delegate->setAudioPlaybackController(nullptr);
        delegate.reset();
        CVNPaneServices::install(nullptr);
        // An empty maker withdraws the pane. Without panes the two calls have nothing to remove,
        // so they need no condition.
        AppPaneFactory::registerPane(QStringLiteral("MacBottomToolbarViewController"), {});
        AppPaneFactory::registerPane(QStringLiteral("MacTunesAndMarksSideBarViewController"), {});
        AudioPlaybackController::setSharedControllerProvider({});
        PlaybackFixture::TearDown();
    }

    // The URLs in the order in which the commands opened them.
    QList<QUrl> opened;

    // Turns a missing outlet into a test failure that names it; the null pointer is still
    // returned.
    QAction* item(const char* outlet) {
        QAction* a = ui->item(QString::fromLatin1(outlet));
        EXPECT_TRUE(a) << outlet;
        return a;
    }
    QMenu* menu(const char* outlet) {
        QMenu* m = ui->menu(QString::fromLatin1(outlet));
        EXPECT_TRUE(m) << outlet;
        return m;
    }
    // What the menu bar does as a menu opens: its delegate fills it, then its items are validated.
    void openMenu(QMenu* m) {
        // Emitting the signal runs the handlers of a real opening without showing a popup that
        // would take the input.
        emit m->aboutToShow();
        drainMain();
    }
    // The item of the fixed menus that sends the action.
    QAction* itemWithAction(const QString& action) {
        // Searches the menu bar's whole object tree and returns the first match, or null, so an
        // action that several items share yields only one of them.
        for (QAction* a : ui->menuBar->findChildren<QAction*>())
            if (appkit::MenuValidation::actionOf(a) == action)
                return a;
        return nullptr;
    }
    // Validates first, because an action's enabled state is only as fresh as its last validation.
    bool enabledNow(QAction* a) {
        appkit::MenuValidation::validateItem(a);
        return a->isEnabled();
    }
    // Qt silently ignores trigger() on a disabled action, so the enabled state is asserted;
    // otherwise a command that never ran could look like one without effect. A failed assertion
    // ends this helper, not the calling test.
    void run(QAction* a) {
        ASSERT_TRUE(a);
        ASSERT_TRUE(enabledNow(a)) << a->text().toStdString();
        a->trigger();
        drainMain();
    }
    // An unknown action gives null here, which the overload above reports.
    void run(const char* action) { run(itemWithAction(QString::fromLatin1(action))); }
    appkit::Alert* alertShowing() {
        appkit::Alert* alert = PRPAlertView::lastAlert();
        // The last alert may still be remembered after it has closed, so only a visible one
        // counts.
        return alert && alert->isVisible() ? alert : nullptr;
    }
    // Finds the button by its caption and ends the alert with that button's return code, as a
    // click would. A caption the alert does not have fails the test and leaves the alert open.
    void answer(const QString& button) {
        appkit::Alert* alert = alertShowing();
        ASSERT_TRUE(alert);
        for (QPushButton* b : alert->buttons())
            if (b->text() == button) {
                alert->endWithReturnCode(alert->returnCodeOfButton(b));
                drainMain();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }
    void dismissAlerts() {
        // Loops because ending one alert may bring up the next. The cancel code is used so that
        // clearing up does not confirm a deletion.
        while (appkit::Alert* alert = alertShowing()) {
            alert->endWithReturnCode(alert->cancelReturnCode());
            drainMain();
        }
    }
    // Sets B on both sides of A, so that the result does not depend on the loop before it. Coming
    // from 1 to 3 s, A at 10 would lie past the old B unless B moved to 15 first. Coming from 20
    // to 25 s, that first B of 15 lies before the old A and may not hold, so it is set again once
    // A is 10.
    void setLoop(double a, double b) {
        apc->setLoopPositionB(b);
        apc->setLoopPositionA(a);
        apc->setLoopPositionB(b);
        drainMain();
    }
    // Reads the list in the block run for the song and returns a separate list, which later
    // changes to the song leave as it was.
    QList<std::shared_ptr<CVNAudioMark>> marks() {
        QList<std::shared_ptr<CVNAudioMark>> list;
        cvnPerformBlockAndWait(song, [&] { list = song->audioMarks(); });
        return list;
    }
    // Replaces the configuration's label presets with the given ones in the given order. The short
    // label is the first letter, so "Chorus" gets "C", which the test of the add menu relies on.
    void setMarkLabels(const QStringList& labels) {
        auto config = controller->configData();
        cvnPerformBlockAndWait(config, [&] {
            for (const auto& l : config->audioMarkLabels())
                config->removeAudioMarkLabelsObject(l);
            qsizetype at = 0;
            for (const QString& text : labels) {
                auto preset = CVNAudioMarkLabel::createInContext(controller->managedObjectContext(), text);
                preset->setShortLabel(text.left(1));
                config->insertObjectInAudioMarkLabelsAtIndex(preset, at++);
            }
        });
    }
};

struct AppMenusWithPanesTest : AppMenusTest {
    void SetUp() override {
        withPanes = true;
        AppMenusTest::SetUp();
    }
};

} // namespace

TEST_F(AppMenusTest, EveryFixedItemReachesAHandlerAlongTheChain) {
    const QStringList actions = mainMenuItemActions();
    // Guards the loop below, which would pass without checking anything if the list came back
    // empty.
    ASSERT_GT(actions.size(), 50);
    for (const QString& action : actions)
        EXPECT_TRUE(appkit::targetForAction(action)) << action.toStdString();
}

TEST_F(AppMenusTest, LoopCommandsActOnTheLoop) {
    // From 10 to 15 s, a nudge moves its end, or both, by about 5.8 ms. Halving and doubling keep
    // A and change the length of 5 s to 2.5 or 10, giving B 12.5 or 20. A shift moves the loop by
    // its own length, to 5-10 or 15-20. The song is 20 s long, just enough for the last of these.
    struct Row {
        const char* action;
        double a, b; // the loop after the command, from A 10 s and B 15 s
    } const rows[] = {
        {"nudgeALeftMenuItemSelected:", 9.9942, 15.0},
        {"nudgeARightMenuItemSelected:", 10.0058, 15.0},
        {"nudgeBLeftMenuItemSelected:", 10.0, 14.9942},
        {"nudgeBRightMenuItemSelected:", 10.0, 15.0058},
        {"nudgeLoopLeftMenuItemSelected:", 9.9942, 14.9942},
        {"nudgeLoopRightMenuItemSelected:", 10.0058, 15.0058},
        {"halveLoopMenuItemSelected:", 10.0, 12.5},
        {"doubleLoopMenuItemSelected:", 10.0, 20.0},
        {"shiftLoopLeftMenuItemSelected:", 5.0, 10.0},
        {"shiftLoopRightMenuItemSelected:", 15.0, 20.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.action);
        // Each row starts again from the same loop, and the two assertions make sure it was taken
        // before the command runs.
        setLoop(10.0, 15.0);
        ASSERT_NEAR(apc->loopPositionA(), 10.0, 1e-6);
        ASSERT_NEAR(apc->loopPositionB(), 15.0, 1e-6);
        run(r.action);
        // The tolerance of 1 ms is well below the nudge of 5.8 ms, so a nudge that did nothing
        // fails.
        EXPECT_NEAR(apc->loopPositionA(), r.a, 1e-3);
        EXPECT_NEAR(apc->loopPositionB(), r.b, 1e-3);
    }
}

TEST_F(AppMenusTest, GoToLoopAStartsPlaybackOnlyWithAutoPlay) {
    setLoop(6.0, 9.0);
    // No bit set, so going to A only moves the playhead.
    apc->setMarkSelectionMode(0);
    apc->setMediaItemCurrentPosition(2.0);
    run("goToLoopAMenuItemSelected:");
    EXPECT_NEAR(apc->mediaItemCurrentPosition(), 6.0, 0.05);
    EXPECT_FALSE(apc->isPlaying());

    apc->setMarkSelectionMode(CVNMarkSelectionModeAutoPlay);
    drainMain();
    // Reads the mode back, so that a mode that was not taken is not mistaken for a command that
    // failed to start playback.
    ASSERT_EQ(apc->markSelectionMode(), CVNMarkSelectionModeAutoPlay);
    apc->setMediaItemCurrentPosition(2.0);
    run("goToLoopAMenuItemSelected:");
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); }));
    // Wider than the check made while stopped, because the playhead has been running since the
    // jump.
    EXPECT_NEAR(apc->mediaItemCurrentPosition(), 6.0, 0.5);
}

TEST_F(AppMenusTest, MarkSelectionTogglesFlipOneBitAndKeepTheOther) {
    // The rows show the two bits: auto play is 1 and up next is 2. Toggling auto play takes 3 to 2
    // and 2 to 3; toggling up next takes 3 to 1 and 0 to 2.
    struct Row {
        uint64_t from;
        const char* action;
        uint64_t to;
    } const rows[] = {
        {3, "markAutoPlayMenuSelected:", 2}, {2, "markAutoPlayMenuSelected:", 3}, {3, "markUpNextMenuSelected:", 1},
        {0, "markUpNextMenuSelected:", 2},
    };
    for (const Row& r : rows) {
        apc->setMarkSelectionMode(r.from);
        drainMain();
        run(r.action);
        EXPECT_EQ(apc->markSelectionMode(), r.to) << r.action << " from " << r.from;
    }
}

TEST_F(AppMenusTest, DeletingAMarkDeletesTheMarkTheUserWasAskedAbout) {
    // With no current mark the delete command is the add toggle.
    apc->setMediaItemCurrentPosition(3.0);
    drainMain();
    run("deleteMarkMenuSelected:");
    ASSERT_EQ(marks().size(), 1);
    EXPECT_FALSE(alertShowing());
    // The mark a delete would act on at this moment; it is kept for comparing with what the
    // command removes after the playhead has moved.
    const auto asked = apc->canDeleteMark();
    ASSERT_TRUE(asked);

    // Cancel keeps it.
    run("deleteMarkMenuSelected:");
    ASSERT_TRUE(alertShowing());
    EXPECT_EQ(PRPAlertView::lastAlert()->messageText(), QStringLiteral("Confirm Delete"));
    // The alert has to end here, or the next alertShowing() would find this one.
    answer(QStringLiteral("Cancel"));
    EXPECT_EQ(marks().size(), 1);

    // A second mark, and the playhead moves onto it while the alert is open: the first one still goes.
    apc->setMediaItemCurrentPosition(12.0);
    drainMain();
    // There is no mark at 12 s, so the command adds one, as it did at 3 s.
    run("deleteMarkMenuSelected:");
    ASSERT_EQ(marks().size(), 2);
    apc->setMediaItemCurrentPosition(3.0);
    drainMain();
    // Back at 3 s the first mark is the current one again, so the alert that follows is about it.
    ASSERT_EQ(apc->canDeleteMark(), asked);
    run("deleteMarkMenuSelected:");
    ASSERT_TRUE(alertShowing());
    apc->setMediaItemCurrentPosition(12.0);
    drainMain();
    // While the alert is open the current mark has changed to the one at 12 s. A handler that
    // looked the mark up only after the answer would delete that one.
    ASSERT_NE(apc->canDeleteMark(), asked);
    answer(QStringLiteral("Delete"));
    const auto left = marks();
    ASSERT_EQ(left.size(), 1);
    EXPECT_NE(left.constFirst(), asked);
}

TEST_F(AppMenusTest, TheAddMarkMenuListsThePresetsAndLabelsTheNewMark) {
    setMarkLabels({QStringLiteral("Verse"), QStringLiteral("Chorus"), QStringLiteral("Bridge")});
    QMenu* add = menu("addMarkMenu");
    // Opened twice on purpose: the second opening has to replace the preset items. One fixed item
    // and three presets make 4; adding to the old ones would make 7.
    openMenu(add);
    openMenu(add);
    EXPECT_EQ(appController->menuRebuildCount(add), 2) << "rebuilt once per opening";
    const auto items = add->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], item("addPositionMarkMenuItem"));
    for (int i = 1; i <= 3; ++i) {
        // Tags count from 1 in the order of the presets, the fixed item being at index 0, so
        // "Chorus" has tag 2 and index 2.
        EXPECT_EQ(appkit::MenuValidation::tagOf(items[i]), i);
        EXPECT_EQ(items[i]->isEnabled(), items[0]->isEnabled());
    }
    EXPECT_EQ(items[2]->text(), QStringLiteral("Chorus"));

    apc->setMediaItemCurrentPosition(4.0);
    drainMain();
    run(items[2]);
    ASSERT_EQ(marks().size(), 1);
    const auto mark = marks().constFirst();
    cvnPerformBlockAndWait(mark, [&] {
        EXPECT_EQ(mark->label().toString(), QStringLiteral("Chorus"));
        // The short label comes from the preset, which setMarkLabels() gave the first letter of
        // its text.
        EXPECT_EQ(mark->shortLabel().toString(), QStringLiteral("C"));
    });
    // On a current mark a labelled item asks to delete instead, and labels nothing.
    openMenu(add);
    // The actions are read again because the opening just before may have replaced the items.
    // Index 3 is "Bridge".
    run(add->actions()[3]);
    ASSERT_TRUE(alertShowing());
    answer(QStringLiteral("Delete"));
    // An empty list shows both that the mark at 4 s has gone and that no mark named "Bridge" was
    // added.
    EXPECT_TRUE(marks().isEmpty());
}

TEST_F(AppMenusTest, SelectingMarkNumberOneAsksForTheFirstMark) {
    // The marks are added out of order, at 5, 2 and 9 s, so the first by time (2) differs from the
    // first added (5).
    for (double t : {5.0, 2.0, 9.0}) {
        apc->setMediaItemCurrentPosition(t);
        drainMain();
        apc->addAudioMarkAsLoopMark(false);
        drainMain();
    }
    apc->setMarkSelectionMode(0);
    // Away from all three marks, so that arriving at 2 s can only come from the command.
    apc->setMediaItemCurrentPosition(15.0);
    drainMain();
    run(item("selectMark1MenuItem"));
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(apc->mediaItemCurrentPosition() - 2.0) < 0.05; }))
        << apc->mediaItemCurrentPosition();
}

// This fixture registers no panes, sheets or export accessory. Each of these commands must still
// have its item in the menus, yet be disabled by validation, so that it cannot be chosen with
// nothing there to carry it out.
TEST_F(AppMenusTest, CommandsOfPanesNotYetBuiltAreDisabled) {
    for (const char* action :
         {"jumpToTimeMenuItemSelected:", "setAPositionMenuItemSelected:", "setBPositionMenuItemSelected:",
          "manualLoopSizeMenuItemSelected:", "setLoopPositionMenuItemSelected:",
          "rampwiseTrainerSettingsMenuItemSelected:", "setTempoMenuItemSelected:", "setPitchMenuItemSelected:",
          "moveAToPlayheadMenuItemSelected:", "moveBToPlayheadMenuItemSelected:", "resetLoopMenuItemSelected:",
          "addMarkAndEditMenuSelected:", "addLoopMarkAndEditMenuSelected:", "exportToiCloudMenuItemSelected:",
          "importFromiCloudMenuItemSelected:", "exportTunedSongMenuItemSelected:", "aboutVelloraMenuItemSelected:",
          "getInfoMenuItemSelected:"}) {
        QAction* a = itemWithAction(QString::fromLatin1(action));
        ASSERT_TRUE(a) << action;
        EXPECT_FALSE(enabledNow(a)) << action;
    }
}

TEST_F(AppMenusTest, EachSheetCommandRunsAFreshSheetUntilItCloses) {
    SheetLog log;
    // Called once for each sheet: it notes the configuration and makes a new controller, so the
    // length of the list shows whether a sheet was used again.
    const auto maker = [&log](const QVariantMap& configuration) {
        log.made << configuration;
        return std::make_shared<RecordingSheet>(log);
    };
    AppWindowControllerFactory::registerWindowController(QStringLiteral("JumpToPositionWindowController"), maker);
    AppWindowControllerFactory::registerWindowController(QStringLiteral("SetTempoWindowController"), maker);
    // Five kinds of command share one window controller and differ only in the type number from 0
    // to 4, while the tempo sheet gets an empty configuration. The first row appears twice to show
    // that a second use makes a second sheet.
    struct Row {
        const char* action;
        QVariantMap configuration;
    } const rows[] = {
        {"jumpToTimeMenuItemSelected:", {{QStringLiteral("windowControllerType"), 0}}},
        {"jumpToTimeMenuItemSelected:", {{QStringLiteral("windowControllerType"), 0}}},
        {"setAPositionMenuItemSelected:", {{QStringLiteral("windowControllerType"), 1}}},
        {"setBPositionMenuItemSelected:", {{QStringLiteral("windowControllerType"), 2}}},
        {"manualLoopSizeMenuItemSelected:", {{QStringLiteral("windowControllerType"), 3}}},
        {"setLoopPositionMenuItemSelected:", {{QStringLiteral("windowControllerType"), 4}}},
        {"setTempoMenuItemSelected:", {}},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.action);
        run(r.action);
        // The command returned: its sheet ran and closed inside it.
        EXPECT_EQ(log.open, ++n);
        ASSERT_EQ(log.made.size(), n);
        EXPECT_EQ(log.made.last(), r.configuration);
    }
    // The makers hold a reference to the log on this test's stack, so they have to be gone before
    // the function returns.
    AppWindowControllerFactory::unregisterWindowController(QStringLiteral("JumpToPositionWindowController"));
    AppWindowControllerFactory::unregisterWindowController(QStringLiteral("SetTempoWindowController"));
}

TEST_F(AppMenusWithPanesTest, LoopPanelAndMarksEditorCommandsReachTheirPanes) {
    for (const char* action :
         {"moveAToPlayheadMenuItemSelected:", "moveBToPlayheadMenuItemSelected:", "resetLoopMenuItemSelected:"})
        run(action);
    // One letter for each command in the order run, so a command wired to the wrong button shows
    // as a wrong letter.
    EXPECT_EQ(toolbar->panel->pressed, (QStringList{"A", "B", "X"}));
    // The panel receives the menu item itself as the sender.
    EXPECT_EQ(toolbar->panel->senders.constFirst(), itemWithAction(QStringLiteral("moveAToPlayheadMenuItemSelected:")));

    // Add and edit: a new mark, then the editor on a later turn; again with that mark current: no other mark.
    apc->setMediaItemCurrentPosition(7.0);
    drainMain();
    // Triggered directly and not through run(), which would drain the loop and let the editor open
    // before the next line can look.
    itemWithAction(QStringLiteral("addMarkAndEditMenuSelected:"))->trigger();
    EXPECT_TRUE(sideBar->editor->shown.isEmpty()) << "the editor never opens inside the command";
    drainMain();
    ASSERT_EQ(marks().size(), 1);
    ASSERT_EQ(sideBar->editor->shown.size(), 1);
    EXPECT_EQ(sideBar->editor->shown[0], marks().constFirst());
    // The playhead is still on the mark from the first call, so the editor is shown that mark and
    // the count stays at 1.
    run("addMarkAndEditMenuSelected:");
    EXPECT_EQ(marks().size(), 1);
    ASSERT_EQ(sideBar->editor->shown.size(), 2);
    EXPECT_EQ(sideBar->editor->shown[1], marks().constFirst());
}

// The Marks menu's Morphcue item is the song's switch: checked while the song has it on, and it turns it on and off.
TEST_F(AppMenusTest, TheMorphcueItemSwitchesTheSongAndIsCheckedWhileOn) {
    QAction* morphcue = item("morphcueMenuItem");
    ASSERT_TRUE(morphcue);
    QMenu* marksMenu = menu("marksMenu");
    // Opening the menu validates its items, which is what sets the check from the song's state.
    openMenu(marksMenu);
    EXPECT_TRUE(morphcue->isEnabled());
    EXPECT_TRUE(morphcue->isCheckable());
    EXPECT_FALSE(morphcue->isChecked());
    morphcue->trigger();
    drainMain();
    EXPECT_TRUE(apc->morphcue());
    bool stored = false;
    // Read from the song as well as from the playback controller, since the switch has to be kept
    // with the song.
    cvnPerformBlockAndWait(song, [&] { stored = song->morphcue(); });
    EXPECT_TRUE(stored) << "the song keeps its switch";
    openMenu(marksMenu);
    EXPECT_TRUE(morphcue->isChecked());
    // Switched off elsewhere (a MIDI command), the item follows when the menu shows.
    apc->setMorphcue(false);
    openMenu(marksMenu);
    EXPECT_FALSE(morphcue->isChecked());
    // The switch was put off outside the menu, so one more trigger has to turn it on and not act
    // on an older state of the item.
    morphcue->trigger();
    drainMain();
    EXPECT_TRUE(apc->morphcue());
}

TEST_F(AppMenusTest, ValidationSetsTitlesChecksAndEnabledStates) {
    QAction* delayed = item("delayedPlayMenuItem");
    QAction* playPause = item("playPauseMenuItem");
    QAction* upNext = item("markUpNextMenuItem");
    QAction* autoPlay = item("markAutoplayMenuItem");
    QAction* blend = item("inputBlendlineMenuItem");
    QAction* skip = item("skipMenuItem");
    QMenu* playback = ui->playbackMenu;
    QMenu* marksMenu = menu("marksMenu");

    // A foreign title is set before each opening, so that the expected title can only come from
    // validation.
    skip->setText(QStringLiteral("something else"));
    openMenu(playback);
    EXPECT_EQ(skip->text(), QStringLiteral("Skip")) << "every time the menu shows";
    EXPECT_TRUE(playPause->isEnabled());
    // Compared with the controller's own label, which depends on whether it is playing; the same
    // check is repeated during playback.
    EXPECT_EQ(playPause->text(), apc->playPauseLabel());
    EXPECT_EQ(delayed->text(), QStringLiteral("Delayed Play"));
    EXPECT_TRUE(delayed->isEnabled());

    // With this option set, the delayed item's title changes to name the point.
    apc->setRepeatPlaybackStartPoint(true);
    apc->play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); }));
    skip->setText(QStringLiteral("something else"));
    openMenu(playback);
    EXPECT_EQ(skip->text(), QStringLiteral("Skip"));
    EXPECT_EQ(delayed->text(), QStringLiteral("Delayed Play from Point"));
    EXPECT_FALSE(delayed->isEnabled()) << "while playing";
    EXPECT_EQ(playPause->text(), apc->playPauseLabel());
    apc->stop();
    drainMain();

    // The mode is a pair of bits, 1 for auto play and 2 for up next: mode 3 checks both items and
    // mode 0 neither.
    struct Row {
        uint64_t mode;
        bool upNext, autoPlay;
    } const rows[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
    for (const Row& r : rows) {
        apc->setMarkSelectionMode(r.mode);
        drainMain();
        openMenu(marksMenu);
        EXPECT_EQ(upNext->isChecked(), r.upNext) << r.mode;
        EXPECT_EQ(autoPlay->isChecked(), r.autoPlay) << r.mode;
        EXPECT_TRUE(upNext->isEnabled() && autoPlay->isEnabled());
    }

    // The edit items name the current mark, else offer to add one; without the marks list they stay disabled.
    QAction* edit = item("markEditMenuItem");
    QAction* loopEdit = item("loopMarkEditMenuItem");
    openMenu(marksMenu);
    EXPECT_EQ(edit->text(), QStringLiteral("Add Mark and Edit"));
    EXPECT_EQ(loopEdit->text(), QStringLiteral("Add Loop Mark and Edit"));
    // The title is kept up to date even while the item is off: this fixture has no marks list to
    // edit in.
    EXPECT_FALSE(edit->isEnabled());
    apc->setMediaItemCurrentPosition(5.0);
    drainMain();
    // The mark is added at the playhead, which makes it the current one, so the edit item's title
    // turns from adding to editing.
    apc->addAudioMarkAsLoopMark(false);
    drainMain();
    ASSERT_TRUE(apc->canDeleteMark());
    openMenu(marksMenu);
    EXPECT_TRUE(edit->text().startsWith(QStringLiteral("Edit"))) << edit->text().toStdString();

    // The Blendline switch is checked exactly in mode 2.
    for (int mode : {0, 2}) {
        apc->setMode(mode);
        drainMain();
        openMenu(menu("audioMenu"));
        // The expectation uses the mode read back from the controller, so it compares the check
        // with the mode really in force and not with the one asked for.
        EXPECT_EQ(blend->isChecked(), apc->mode() == 2) << mode;
        EXPECT_TRUE(blend->isEnabled());
    }
}

TEST_F(AppMenusTest, TheLoopTypeMenuGetsItsTypesOnceAndChecksTheCurrentOne) {
    QMenu* loopTypes = menu("loopModeMenu");
    openMenu(loopTypes);
    openMenu(loopTypes);
    // These pointers are used again after another opening further down, so an opening has to keep
    // the items and not replace them. Of the four, the last two are the loop types 1 and 2.
    const auto items = loopTypes->actions();
    ASSERT_EQ(items.size(), 4);
    // The menu was gone through at both openings, yet the size stays at 4, so the types were not
    // added a second time.
    EXPECT_EQ(appController->menuRebuildCount(loopTypes), 2);
    EXPECT_EQ(items[2]->text(), apc->stringForLoopType(1));
    EXPECT_EQ(items[3]->text(), apc->stringForLoopType(2));
    run(items[3]);
    EXPECT_EQ(apc->loopType(), 2);
    openMenu(loopTypes);
    EXPECT_FALSE(items[2]->isChecked());
    EXPECT_TRUE(items[3]->isChecked());
}

TEST_F(AppMenusTest, TheEqualizerPresetMenuPutsTheUsersPresetsFirstAndASeparatorOnlyAfterThem) {
    QMenu* presets = menu("eqMusicPresetsMenu");
    auto config = controller->configData();
    // Reads the presets afresh at each call, so the later checks follow the insertion and the
    // removal below.
    const auto all = [&] {
        QList<std::shared_ptr<CVNEqualizerPreset>> list;
        cvnPerformBlockAndWait(config, [&] { list = CVNEqualizerPresets::equalizerPresets(*config); });
        return list;
    };
    // A preset counts as the user's own when it can be modified.
    const auto userPresets = [&] {
        int n = 0;
        for (const auto& p : all())
            n += p->modifiable() ? 1 : 0;
        return n;
    };
    // The bundled presets, as every start merges them, and one of the user's own.
    cvnPerformBlockAndWait(config, [&] {
        CVNEqualizerPresets::equalizerLoadPredefinedPresets(*config);
        auto mine = CVNEqualizerPreset::createWithName(QStringLiteral("Mine"), true, controller->managedObjectContext());
        // Put at the front of the stored list; the checks below then look at how the menu groups
        // it.
        CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(*config, mine, 0);
    });
    ASSERT_FALSE(all().isEmpty());
    ASSERT_EQ(userPresets(), 1);
    // As the library has them: the user's presets, a separator when there are any, then the built-in ones.
    openMenu(presets);
    const int users = userPresets();
    auto items = presets->actions();
    // One item for each preset, plus the separator when the user has presets. The separator
    // follows the user's group, so its index equals their number: with one preset it is item 1.
    ASSERT_EQ(items.size(), all().size() + (users ? 1 : 0));
    if (users) {
        EXPECT_TRUE(items[users]->isSeparator());
    }
    // Every item apart from the separator carries a map with a controller in its data.
    for (QAction* a : items)
        EXPECT_TRUE(a->isSeparator() || a->data().toMap().contains(QStringLiteral("controller")));

    // Without user presets: only the built-in ones, no separator, and rebuilt (not added to) at each opening.
    cvnPerformBlockAndWait(config, [&] {
        for (const auto& p : CVNEqualizerPresets::equalizerPresets(*config))
            if (p->modifiable())
                CVNEqualizerPresets::removeEqualizerPresetsObject(*config, p);
    });
    ASSERT_EQ(userPresets(), 0);
    openMenu(presets);
    openMenu(presets);
    // One opening with the user's preset and two without make three rebuilds, while the size below
    // stays that of a single filling.
    EXPECT_EQ(appController->menuRebuildCount(presets), 3);
    items = presets->actions();
    EXPECT_EQ(items.size(), all().size());
    for (QAction* a : items)
        EXPECT_FALSE(a->isSeparator());
}

TEST_F(AppMenusTest, TheMusicGainMenuOffersTenValuesAndFollowsMorphcue) {
    QMenu* gain = menu("musicGainMenu");
    // Its keys work before the menu is first opened: the bare "+" steps the music gain by 3 dB.
    ASSERT_EQ(gain->actions().size(), 14);
    const double start = song->playbackParams()->fileGainDb().toDouble();
    // A step is relative: the expected gain is whatever the song had, plus 3.
    run(gain->actions()[12]);
    EXPECT_NEAR(song->playbackParams()->fileGainDb().toDouble(), start + 3.0, 1e-3);
    openMenu(gain);
    const auto items = gain->actions();
    ASSERT_EQ(items.size(), 14);
    const QList<double> values = {12, 6, 3, 0, -3, -6, -12, -24, -48, -96};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(items[i]->data().toDouble(), values[i]);
    EXPECT_TRUE(items[10]->isSeparator());
    // Compares each item with index 11, so that one alone is expected to be off, and the separator
    // counts as enabled.
    for (QAction* a : items)
        EXPECT_EQ(a->isEnabled(), a != items[11]) << a->text().toStdString();
    EXPECT_EQ(appkit::MenuValidation::actionOf(items[11]), QStringLiteral("musicSetGainMenuItemSelected:"))
        << "disabled until the gain sheet exists";
    // Index 1 is the value 6. Unlike the step, it sets the gain outright, whatever the gain was
    // before.
    run(items[1]);
    EXPECT_NEAR(song->playbackParams()->fileGainDb().toDouble(), 6.0, 1e-3);

    // Flags the file gain as one of the parameters that Morphcue changes for this song; the menu
    // then has to leave it alone, so every item is off.
    cvnPerformBlockAndWait(song, [&] { song->setMorphcueChangedParamFlagsAsBits(CVNPlaybackParamFlagFileGain); });
    drainMain();
    openMenu(gain);
    for (QAction* a : gain->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // The bare "+" key does nothing then.
    QAction* up = gain->actions()[12];
    EXPECT_EQ(up->shortcut(), QKeySequence(Qt::Key_Plus));
    // Validated on its own, apart from the menu's opening, because the key can be pressed while
    // the menu is closed.
    EXPECT_FALSE(enabledNow(up));
}

TEST_F(AppMenusTest, InputGainAndMixFollowBlendline) {
    QMenu* inputGain = menu("inputGainMenu");
    QMenu* inputMix = menu("inputMixMenu");
    QMenu* musicMix = menu("musicMixMenu");
    for (int mode : {0, 2}) {
        apc->setMode(mode);
        drainMain();
        openMenu(inputGain);
        openMenu(inputMix);
        for (QAction* a : inputGain->actions()) {
            // The gain sheet comes with the parameter panes; until then its item stays disabled.
            const bool sheet = appkit::MenuValidation::actionOf(a) == QStringLiteral("inputSetGainMenuItemSelected:");
            // Expected to be on exactly in mode 2, with the sheet's item as the one exception. In
            // mode 0 both sides are false for every item.
            EXPECT_EQ(a->isEnabled(), apc->mode() == 2 && !sheet) << mode << " " << a->text().toStdString();
        }
        EXPECT_EQ(inputMix->actions()[0]->isEnabled(), apc->mode() == 2) << mode;
    }
    apc->setMode(0);
    drainMain();
    openMenu(musicMix);
    // Kept to show that panning the music leaves the input line's pan as it was.
    const float linePan = song->playbackParams()->linePanAsFloat();
    run(musicMix->actions()[1]); // Left
    // -1 is the full left end of the pan.
    EXPECT_FLOAT_EQ(song->playbackParams()->filePanAsFloat(), -1.0f);
    EXPECT_FLOAT_EQ(song->playbackParams()->linePanAsFloat(), linePan);

    // Pan modes: the item with the mode's tag carries the check; a tag beyond the modes sets mode 0.
    QAction* mono = nullptr;
    // Found by action and tag together, as the menu also holds pan items that send another action.
    for (QAction* a : musicMix->actions())
        if (appkit::MenuValidation::actionOf(a) == QStringLiteral("panModeMenuItemSelected:") &&
            appkit::MenuValidation::tagOf(a) == 1)
            mono = a;
    ASSERT_TRUE(mono);
    run(mono);
    openMenu(musicMix);
    EXPECT_TRUE(mono->isChecked());
    // The mode is 1 at this point, so falling back to 0 is a visible change; a tag that was merely
    // ignored would leave it at 1.
    appkit::MenuValidation::setTag(mono, 7);
    run(mono);
    EXPECT_EQ(apc->mediaPanModePlaybackParams()->filePanModeAsEnum(), 0);
}

TEST_F(AppMenusTest, DeviceMenusCheckTheCurrentDeviceAndIgnoreOneThatHasGone) {
    auto manager = appController->audioDeviceManager();
    ASSERT_TRUE(manager);
    QMenu* outputs = menu("outputDeviceMenu");
    openMenu(outputs);
    // A second opening has to refill the menu: the check below wants one item for each device and
    // no more.
    openMenu(outputs);
    EXPECT_EQ(appController->menuRebuildCount(outputs), 2);
    const auto devices = manager->outputDevices();
    ASSERT_EQ(outputs->actions().size(), devices.size());
    ASSERT_FALSE(devices.isEmpty());
    for (QAction* a : outputs->actions()) {
        // Each item carries its device object, and the current one is found by identity. It is
        // checked and also disabled, so it cannot be chosen again.
        const bool current = a->data().value<platform::ObjectPtr>() == manager->selectedOutputDevice();
        EXPECT_EQ(a->isChecked(), current) << a->text().toStdString();
        EXPECT_EQ(a->isEnabled(), !current) << a->text().toStdString();
    }
    // The list changes after the menu was built: an item whose device is no longer listed chooses nothing, and
    // in particular not the first device of the list in place of the one the user has.
    ASSERT_GE(devices.size(), 2);
    manager->setSelectedOutputDeviceIndex(1);
    drainMain();
    const auto selectedBefore = manager->selectedOutputDevice();
    openMenu(outputs);
    // Was built for the first device, which is not the selected one now.
    QAction* stale = outputs->actions().constFirst();
    const auto inputs = manager->inputDevices();
    ASSERT_FALSE(inputs.isEmpty());
    // A device of no output list stands for one that has left the system.
    stale->setData(QVariant::fromValue<platform::ObjectPtr>(inputs.last()));
    // Counts reports and not differences, so choosing the same device once more would show as
    // well.
    auto changes = std::make_shared<ChangeCounter>();
    manager->addObserver(changes, QStringLiteral("selectedOutputDevice"), platform::KeyValueObservingOptionNew, nullptr);
    // Enabled by hand, so that a disabled state cannot be what stops the command; the handler
    // itself has to find that the device is not listed.
    stale->setEnabled(true);
    stale->trigger();
    drainMain();
    // Taken off before the counter goes out of scope at the end of the test.
    manager->removeObserver(changes.get(), QStringLiteral("selectedOutputDevice"));
    EXPECT_EQ(manager->selectedOutputDevice(), selectedBefore);
    EXPECT_EQ(manager->selectedOutputDeviceIndex(), 1u);
    EXPECT_EQ(changes->reports, 0);
}

namespace {
// Turns the song off before the base set-up reads the flag. The library starts empty and the song
// pointer stays null until a test adds one.
struct AppMenusEmptyLibraryTest : AppMenusTest {
    void SetUp() override {
        withSong = false;
        AppMenusTest::SetUp();
    }
};

// The save and open panels answer with a chosen file; the termination guard is read while a panel is open.
struct Panels {
    QList<AppController::FilePanel> shown;
    // The path every panel returns. If it is empty the panel hands back an empty URL, that is, no
    // file chosen.
    QString answer;
    bool terminationOffWhileOpen = false;
    void install(AppController& controller) {
        // Calls the completion at once, so the export or import has already been started when
        // trigger() returns. The hook keeps a pointer to this object, so no file command may run
        // after the object has gone.
        controller.runFilePanel = [this](const AppController::FilePanel& panel, std::function<void(const QUrl&)> done) {
            shown << panel;
            // Read before the completion, while the command still counts the panel as open.
            terminationOffWhileOpen = CVNProcessTermination::isTerminationDisabled();
            done(answer.isEmpty() ? QUrl() : QUrl::fromLocalFile(answer));
        };
    }
};

// A file that is missing or holds no JSON object gives an empty object, so the checks on its keys
// fail and nothing crashes.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

TEST_F(AppMenusEmptyLibraryTest, ExportingAllSongsOfAnEmptyLibraryWritesTheConfigurationAndNoSongs) {
    Panels panels;
    panels.answer = dir.filePath(QStringLiteral("out.vlcfg"));
    panels.install(*appController);
    run("exportConfigMenuItemSelected:");
    ASSERT_EQ(panels.shown.size(), 1);
    EXPECT_EQ(panels.shown[0].title, QStringLiteral("Vellora Config Export"));
    EXPECT_EQ(panels.shown[0].message, QStringLiteral("Export marks and song settings for all imported songs."));
    EXPECT_EQ(panels.shown[0].allowedFileTypes, QStringList{QStringLiteral("vlcfg")});
    EXPECT_EQ(panels.shown[0].nameFieldValue, SongSettingsFile::exportAllFileName(QDate::currentDate()));
    EXPECT_TRUE(panels.terminationOffWhileOpen);
    // The guard has to be released together with the panel, or the process could not be ended
    // normally afterwards.
    EXPECT_FALSE(CVNProcessTermination::isTerminationDisabled()) << "on again once the panel has ended";
    const QJsonObject top = readJson(panels.answer);
    EXPECT_EQ(top.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_TRUE(top.value(QStringLiteral("configData")).isObject());
    EXPECT_TRUE(top.value(QStringLiteral("playlists")).isArray());
    // With no songs the key is left out altogether; an empty array would fail here.
    EXPECT_FALSE(top.contains(QStringLiteral("trackData")));

    // The one-song export without a current song shows nothing and leaves termination as it was.
    run("exportSongSettings:");
    // Still the single panel of the first export.
    EXPECT_EQ(panels.shown.size(), 1);
    EXPECT_FALSE(CVNProcessTermination::isTerminationDisabled());
}

TEST(SongSettingsFile, NamesAndChecksTheFile) {
    EXPECT_EQ(SongSettingsFile::exportAllFileName(QDate(2031, 3, 5)), QStringLiteral("vellora-export-2031-03-05.vlcfg"));
    QTemporaryDir dir;
    // A file is accepted when its top level is an object whose version is the number 1; the track
    // data may be absent, but if present it must be an array of objects. The rejected rows break
    // one rule each: another version, a version given as a string, an array at the top, track data
    // that is an object or holds a number, text cut off, and an empty file.
    struct Row {
        const char* text;
        bool accepted;
    } const rows[] = {
        {"{\"version\": 1}", true},
        {"{\"version\": 1, \"trackData\": [{\"title\": \"a\"}]}", true},
        {"{\"version\": 2}", false},
        {"{\"version\": \"1\"}", false},
        {"[1, 2]", false},
        {"{\"version\": 1, \"trackData\": {\"title\": 1}}", false},
        {"{\"version\": 1, \"trackData\": [1]}", false},
        {"{\"version\": 1, \"trackData\": [", false},
        {"", false},
    };
    for (const Row& r : rows) {
        const QString path = dir.filePath(QStringLiteral("f.json"));
        QFile file(path);
        // All rows share one path, so the file is truncated; otherwise the tail of a longer row
        // would remain behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(r.text);
        file.close();
        platform::Error error;
        EXPECT_EQ(SongSettingsFile::read(path, &error).has_value(), r.accepted) << r.text;
        // A refusal has to come with a text that can be shown to the user.
        if (!r.accepted) {
            EXPECT_FALSE(error.localizedDescription().isEmpty()) << r.text;
        }
    }
}

TEST_F(AppMenusTest, ExportingThreeSongsAndImportingTheFileRestoresTheirMarks) {
    // Three songs with marks, and a playlist.
    QList<SongPtr> songs = {song, addSong(QStringLiteral("Second"), 6.0), addSong(QStringLiteral("Third"), 5.0)};
    // Parallel to the list of songs, with two, one and three marks, each ascending so that it can
    // be compared with a sorted list later.
    const QList<QList<double>> times = {{1.0, 4.5}, {2.0}, {0.5, 1.5, 3.0}};
    for (int i = 0; i < songs.size(); ++i)
        cvnPerformBlockAndWait(songs[i], [&] {
            for (double t : times[i]) {
                auto mark = controller->addAudioMarkToMediaItemLocalData(songs[i], t, QVariant());
                ASSERT_TRUE(mark);
                mark->setLabel(QStringLiteral("Mark at %1").arg(t));
            }
        });
    auto config = controller->configData();
    cvnPerformBlockAndWait(config, [&] {
        controller->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypePlaylist, QStringLiteral("Practice"),
                                                         config->playlists());
    });
    saveSync();

    Panels panels;
    panels.answer = dir.filePath(QStringLiteral("all.vlcfg"));
    panels.install(*appController);
    run("exportConfigMenuItemSelected:");
    const QJsonObject top = readJson(panels.answer);
    EXPECT_EQ(top.value(QStringLiteral("version")).toInt(), 1);
    // One entry for each song in the library, not just for the current one.
    EXPECT_EQ(top.value(QStringLiteral("trackData")).toArray().size(), 3);
    const QJsonArray playlists = top.value(QStringLiteral("playlists")).toArray();
    // Searched by name, because the library may hold other playlists beside the one made here.
    EXPECT_TRUE(std::any_of(playlists.begin(), playlists.end(), [](const QJsonValue& p) {
        return p.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("Practice");
    })) << QJsonDocument(playlists).toJson().toStdString();

    // The marks go (as in a store that never had them); the import brings them back.
    for (const auto& s : songs)
        cvnPerformBlockAndWait(s, [&] {
            for (const auto& m : s->audioMarks())
                controller->deleteAudioMark(m);
        });
    saveSync();
    drainMain();
    for (const auto& s : songs)
        ASSERT_TRUE(s->audioMarks().isEmpty());

    CVNFileImport::Options options;
    // The import command works through the shared importer, so one that can read song settings is
    // put there first. The panel still answers with the path of the export, so the same file is
    // read back.
    options.configImporter = std::make_shared<SongSettingsImporter>(controller);
    CVNFileImport::setSharedFileImport(CVNFileImport::create(controller, options));
    // Cleared so that the count below covers the import's panel alone.
    panels.shown.clear();
    run("importConfigMenuItemSelected:");
    ASSERT_EQ(panels.shown.size(), 1);
    EXPECT_EQ(panels.shown[0].title, QStringLiteral("Vellora Config Import"));
    EXPECT_EQ(panels.shown[0].allowedFileTypes, (QStringList{QStringLiteral("vlcfg"), QStringLiteral("json")}));
    // The import goes on after the command has returned. The third song, with its three marks,
    // serves as the sign that it is done; the loop below then checks every song.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] {
        drainMain();
        return songs[2]->audioMarks().size() == 3;
    }));
    for (int i = 0; i < songs.size(); ++i) {
        QList<double> restored;
        cvnPerformBlockAndWait(songs[i], [&] {
            for (const auto& m : songs[i]->audioMarks())
                restored << m->time().toDouble();
        });
        // Sorted because the order in which the marks come back is not part of what is tested.
        std::sort(restored.begin(), restored.end());
        ASSERT_EQ(restored.size(), times[i].size()) << i;
        for (int k = 0; k < restored.size(); ++k)
            EXPECT_NEAR(restored[k], times[i][k], 1e-3);
    }
    dismissAlerts();
    // The shared importer is process-wide and was made with this test's controller, so it must not
    // stay for the next test.
    CVNFileImport::setSharedFileImport(nullptr);
}

TEST_F(AppMenusTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    const QString path = dir.filePath(QStringLiteral("Tone.vlcfg"));
    {
        // The inner scope closes the file, so its content is on disk before the export runs.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous export");
    }
    Panels panels;
    panels.answer = path;
    panels.install(*appController);
    // The disk fills up during the write: no file of the process may grow past a few bytes (a limit that holds
    // for every user, unlike permissions).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, and that is the case under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered; the hard one stays, which is what allows the old limit to be
    // put back.
    tiny.rlim_cur = 64;
    QAction* exportSong = itemWithAction(QStringLiteral("exportSongSettings:"));
    // Validated and drained ahead of time and not through run(): the limit holds for every file
    // the process writes, so only the export itself may happen while it is in force.
    ASSERT_TRUE(exportSong && enabledNow(exportSong));
    drainMain();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    exportSong->trigger(); // the panel answers at once, so the write happens here
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lifted first and the handler restored second; the other way round, a write in
    // between could still end the process.
    std::signal(SIGXFSZ, previousHandler);
    drainMain();

    ASSERT_EQ(panels.shown.size(), 1);
    EXPECT_EQ(panels.shown[0].nameFieldValue, QStringLiteral("Tone")) << "the song's own export name";
    ASSERT_TRUE(alertShowing());
    EXPECT_EQ(PRPAlertView::lastAlert()->messageText(), QStringLiteral("File Save Failed"));
    EXPECT_FALSE(PRPAlertView::lastAlert()->informativeText().isEmpty());
    answer(QStringLiteral("OK"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The earlier export is unchanged to the byte, so the failed write never touched the file
    // itself.
    EXPECT_EQ(old.readAll(), QByteArray("the previous export"));
    // The trailing wildcard also matches a temporary file whose name extends the target's, so a
    // count of 1 means that only the old file is there.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("Tone.vlcfg*")}, QDir::Files).size(), 1)
        << "no half-written file left beside it";
    EXPECT_FALSE(CVNProcessTermination::isTerminationDisabled());

    // With room again the same export replaces the file whole.
    run("exportSongSettings:");
    EXPECT_FALSE(alertShowing());
    const QJsonObject top = readJson(path);
    EXPECT_EQ(top.value(QStringLiteral("version")).toInt(), 1);
    // A one-song export, so there is a single entry.
    EXPECT_EQ(top.value(QStringLiteral("trackData")).toArray().size(), 1);
}

TEST(AppHelp, TheSupportMailNamesTheSystemAndEncodesTheBody) {
    const QString url = AppController::supportMailURL(QStringLiteral("help@example.org"), QStringLiteral("Vellora Feedback"),
                                                      QStringLiteral("Vellora"), QStringLiteral("2.1"),
                                                      QStringLiteral("A1B2"), QStringLiteral("ThinkPad X1"),
                                                      QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    // The address and the subject are percent-encoded too: "@" becomes %40 and a space %20.
    EXPECT_TRUE(url.startsWith(QStringLiteral("mailto:help%40example.org?SUBJECT=Vellora%20Feedback&BODY=")))
        << url.toStdString();
    // Takes everything after the body's key and decodes it, so the text can be compared in plain
    // form.
    const QString body = QUrl::fromPercentEncoding(url.section(QStringLiteral("&BODY="), 1).toUtf8());
    EXPECT_EQ(body, QStringLiteral("Hello,\n\nI was just using Vellora version 2.1 (ID: A1B2) on my ThinkPad X1 running "
                                   "Debian GNU/Linux 12 (bookworm) and wanted to let you know that..."));
    // Checked in the encoded URL as well, since the decoded text would look the same if the line
    // breaks had been left raw.
    EXPECT_TRUE(url.contains(QStringLiteral("%0A%0A")));
    EXPECT_FALSE(url.contains(QStringLiteral("iOS")));
}

TEST(AppHelp, TheIntroductoryVideoHasAGermanPageForExactlyDe) {
    const QUrl site(QStringLiteral("https://vellora.app/"));
    EXPECT_EQ(AppController::introductoryVideoURL(site, {QStringLiteral("de")}).toString(),
              QStringLiteral("https://vellora.app/de/vellora-mac-intro-video/"));
    // Only the first language counts, and it has to be exactly "de": with "de-DE" in front, the
    // "de" behind it is not considered. An empty list gets the general page too.
    EXPECT_EQ(AppController::introductoryVideoURL(site, {QStringLiteral("de-DE"), QStringLiteral("de")}).toString(),
              QStringLiteral("https://vellora.app/vellora-mac-intro-video/"));
    EXPECT_EQ(AppController::introductoryVideoURL(site, {}).toString(),
              QStringLiteral("https://vellora.app/vellora-mac-intro-video/"));
}

TEST_F(AppMenusTest, HelpItemsOpenThePagesAndTheInstalledDocuments) {
    for (const char* action : {"userGuideMenuItemSelected:", "forumsMenuItemSelected:", "faqMenuItemSelected:",
                               "videoMenuItemSelected:", "velloraMacHelpMenuItemSelected:", "introductoryVideoClicked:",
                               "emailSupportMenuItemSelected:", "keyboardShortcutMenuItemSelected:",
                               "whatsNewMenuSelected:"})
        run(action);
    // Nine commands and nine URLs in the order of the list above, so the indexes below follow it:
    // 0 is the user guide, 2 the FAQ, 6 the mail, 7 the shortcuts and 8 the news.
    ASSERT_EQ(opened.size(), 9);
    EXPECT_TRUE(opened[0].toString().endsWith(QStringLiteral("help/vellora-user-guide/")));
    EXPECT_TRUE(opened[2].toString().endsWith(QStringLiteral("categories/faq")));
    EXPECT_EQ(opened[6].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(opened[7].isLocalFile() && opened[7].toLocalFile().endsWith(QStringLiteral("Vellora Keyboard Shortcuts.pdf")));
    EXPECT_TRUE(opened[8].isLocalFile() && opened[8].toLocalFile().endsWith(QStringLiteral("WhatsNewMac.html")));
    // The path alone would not show that the document is installed, so the file is opened and its
    // PDF signature read.
    QFile pdf(opened[7].toLocalFile());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

// A Help item the desktop cannot open says so in an alert that names it.
TEST_F(AppMenusTest, AHelpItemTheDesktopCannotOpenIsNamedInAnAlert) {
    // Takes the place of the recorder from SetUp and reports failure for every URL.
    appController->openURL = [](const QUrl&) { return false; };
    const struct {
        const char* action;
        const char* title;
    } rows[] = {
        {"userGuideMenuItemSelected:", "Could Not Open the User Guide"},
        {"emailSupportMenuItemSelected:", "Could Not Open the Support Mail"},
        {"keyboardShortcutMenuItemSelected:", "Could Not Open the Keyboard Shortcuts"},
        {"whatsNewMenuSelected:", "Could Not Open What's New"},
    };
    for (const auto& row : rows) {
        run(row.action);
        appkit::Alert* alert = alertShowing();
        ASSERT_TRUE(alert) << row.action;
        EXPECT_EQ(alert->messageText(), QString::fromUtf8(row.title));
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("could not open")))
            << alert->informativeText().toStdString();
        // Ended before the next row, or a command that raised no alert could be credited with this
        // one.
        dismissAlerts();
    }
}

TEST_F(AppMenusTest, ALessonsMenuRebuildAskedForDuringOneRunsAfterItWithoutDeadlock) {
    QMenu* lessons = menu("lessonsMenu");
    int made = 0;
    bool reentered = false;
    appController->lessonPartnerMenuItemMaker = [&](const QVariant& partner, bool first, QMenu* m) {
        // Counts the calls over both rebuilds, which is how the deferred one is noticed.
        ++made;
        // A partner's item whose making announces a change of the catalogue: the rebuild it asks for waits.
        if (!std::exchange(reentered, true))
            appController->updateLessonsMenu(m);
        auto* item = new QAction(partner.toString(), m);
        // Keeps the flag on the item so that the test can read it after the rebuild.
        item->setProperty("first", first);
        return item;
    };
    appController->setPartnerDataArray({QStringLiteral("First"), QStringLiteral("Second")});
    // Two partners in each of two rebuilds make four calls: First, which asks for another rebuild,
    // then Second, then both again.
    EXPECT_EQ(made, 4) << "the deferred rebuild ran once, after the first";
    EXPECT_EQ(appController->menuRebuildCount(lessons), 2);
    const auto items = lessons->actions();
    // Two items and not four: the second rebuild replaced those of the first.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("First"));
    EXPECT_TRUE(items[0]->property("first").toBool());
    EXPECT_FALSE(items[1]->property("first").toBool());
}

// Export renders the current song: without one its command is off, so no panel opens to wait for ever.
TEST_F(AppMenusEmptyLibraryTest, TheExportCommandWaitsForASong) {
    // A maker is registered even though it returns nothing, so a missing accessory cannot be the
    // reason why the command is off; only the missing song is left.
    AudioExportAccessoryFactory::registerMaker([] { return std::shared_ptr<AudioExportSavePanelAccessory>(); });
    QAction* exportItem = itemWithAction(QStringLiteral("exportTunedSongMenuItemSelected:"));
    ASSERT_TRUE(exportItem);
    EXPECT_FALSE(enabledNow(exportItem));
    song = addSong(QStringLiteral("Tone"), 5.0);
    apc->setCurrentItemLocalData(song);
    // The player held no item before, so the ready state alone is enough here.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    drainMain();
    EXPECT_TRUE(enabledNow(exportItem));
    // The registration is process-wide, and the test of the panes not yet built expects the export
    // command to be off.
    AudioExportAccessoryFactory::registerMaker({});
}
