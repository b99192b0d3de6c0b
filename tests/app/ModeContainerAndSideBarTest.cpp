/*
 * Checks the pane container of the main window, which switches between the waveform, equalizer,
 * lyrics and library, and the side bar holding the up-next and marks lists. The fixture builds a
 * window and an AppController, and tests set modes and flags on the controller or side bar, then
 * look at the resulting views. Time is virtual, so an animation is finished by advancing the clock
 * instead of waiting. Panes reach the controller through the installed services, so those must be
 * in place before a window is built. Many checks concern lazy creation, so they use accessors that
 * do not load a view.
 */
#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/MacLyricsViewController.h"
#include "app/MainWindowInterface.h"

#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace {

using appkit::TransitionSubtype;
using appkit::TransitionType;

// Panes find the main window controller and nothing else.
class ControllerOnlyServices : public CVNPaneServices {
public:
    // Held weakly so the services do not keep a controller alive after a test resets it. Once it
    // is gone, panes asking for it get null.
    std::weak_ptr<AppController> app;
    platform::ObjectPtr appController() override { return app.lock(); }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return {}; }
    std::shared_ptr<CVNConfigData> configData() override { return {}; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return {}; }
    platform::ObjectPtr currentItemLocalData() override { return {}; }
    bool equalizationEnabled() override { return false; }
};

// Counts notifications and ignores their content, which is enough to tell a real change from a
// repeated value.
struct Counter : platform::Object {
    int reports = 0;
    void observeValueForKeyPath(const QString&, platform::Object*, const platform::KeyValueChange&, void*) override {
        ++reports;
    }
};

struct ModeContainerTest : ::testing::Test {
    // Declared first and so destroyed last, after the window and controller that may have
    // animations running on it.
    appkit::VirtualClockScope clock;
    std::shared_ptr<ControllerOnlyServices> services = std::make_shared<ControllerOnlyServices>();
    std::unique_ptr<MainWindowInterface> ui;
    AppController::Ptr controller;

    // The order matters: services first, because panes look up the controller through them, then
    // the window, then the controller that drives it. Settling the clock lets the start-up work
    // finish before a test begins.
    void SetUp() override {
        CVNPaneServices::install(services);
        ui.reset(MainWindowInterface::build());
        controller = make(ui.get());
        ui->window->show();
        clock.settle();
    }
    // The controller goes before the window because it was given a plain pointer to it. The
    // services are removed last, so they are still there while the panes are taken down.
    void TearDown() override {
        controller.reset();
        ui.reset();
        CVNPaneServices::install(nullptr);
    }
    // The controller is registered with the services before it awakens, so panes that ask for it
    // during that step find this one. Tests also call this to replace the controller after
    // rebuilding the window.
    AppController::Ptr make(MainWindowInterface* into) {
        auto c = std::make_shared<AppController>();
        services->app = c;
        c->setInterface(into);
        c->awakeFromNib();
        return c;
    }
    // Looked up through the current controller each time, so it stays right after a test replaces
    // that controller.
    std::shared_ptr<MacVelloraModeViewController> mode() { return controller->velloraModeViewController(); }
    QWidget* library() { return mode()->macTunesOutlineViewController()->view(); }
    // Tests about which panes exist ask loadedModalViewForAppMode instead, which answers null for
    // a pane not yet made.
    QWidget* paneOf(int m) { return mode()->modalViewForAppMode(m); }
    // The panes attached to the container and visible once every transition has ended.
    QList<QWidget*> shownPanes() {
        // Both conditions count: a pane taken away has another parent or none, and an attached one
        // may be hidden. The result keeps the fixed order of modes 0, 1, 2 and then the library,
        // so lists can be compared directly.
        QList<QWidget*> shown;
        for (QWidget* pane : {paneOf(0), paneOf(1), paneOf(2), library()})
            if (pane->parentWidget() == mode()->view() && pane->isVisible())
                shown.append(pane);
        return shown;
    }
};

TEST_F(ModeContainerTest, EachSwitchRunsTheTransitionThatTellsWhatHappened) {
    EXPECT_EQ(mode()->currentModalView(), paneOf(0)) << "the first update puts up the waveform";
    EXPECT_FALSE(mode()->lastTransition()) << "and does not animate";
    EXPECT_DOUBLE_EQ(mode()->animationDuration(), 0.2);

    // Each row starts from the state the previous one left. Going to a higher mode pushes from the
    // right (0 to 2), and to a lower one from the left (2 to 1). The library moves in from the top
    // and is revealed away towards the bottom. Mode 7 has no pane, so pane 2 stays up, and the
    // last row moves from there to 0.
    struct Row {
        const char* what;
        int mode;
        bool library;
        int shows; // -1 the library
        std::optional<std::pair<TransitionType, TransitionSubtype>> transition;
    } const rows[] = {
        {"waveform to lyrics", 2, false, 2, {{TransitionType::Push, TransitionSubtype::FromRight}}},
        {"lyrics to equalizer", 1, false, 1, {{TransitionType::Push, TransitionSubtype::FromLeft}}},
        {"the library comes", 1, true, -1, {{TransitionType::MoveIn, TransitionSubtype::FromTop}}},
        {"a mode under the library", 2, true, -1, std::nullopt},
        {"the library goes", 2, false, 2, {{TransitionType::Reveal, TransitionSubtype::FromBottom}}},
        {"a mode without a pane", 7, false, 2, std::nullopt},
        {"back to the waveform", 0, false, 0, {{TransitionType::Push, TransitionSubtype::FromLeft}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Saved before the switch, since a row without a transition must leave the previous one in
        // place rather than clear it.
        const auto before = mode()->lastTransition();
        // Both values are set in each row even if only one differs. Setting a value that is
        // already current must not start a transition of its own.
        controller->setAppMode(r.mode);
        controller->setShowTunesList(r.library);
        QWidget* expected = r.shows < 0 ? library() : paneOf(r.shows);
        EXPECT_EQ(mode()->currentModalView(), expected);
        if (r.transition) {
            ASSERT_TRUE(mode()->lastTransition());
            EXPECT_EQ(mode()->lastTransition()->type, r.transition->first);
            EXPECT_EQ(mode()->lastTransition()->direction, r.transition->second);
        } else if (before) {
            EXPECT_EQ(mode()->lastTransition()->type, before->type) << "no new transition";
        }
        // Longer than the 0.2 second transition, so the outgoing pane has been removed by the time
        // the panes are listed.
        clock.advance(0.3);
        EXPECT_EQ(shownPanes(), QList<QWidget*>{expected}) << "only the pane of the switch is left";
    }
    EXPECT_EQ(mode()->prevAppMode(), 0);
}

// The remembered mode depends on whether the library is up. With it hidden, mode 7 is not recorded
// and 0 stays. With it showing, mode 5 is recorded at once, though there is no pane to show for it
// later.
TEST_F(ModeContainerTest, AModeWithoutAPaneIsRememberedUnderTheLibraryAndChangesNothingWhenItGoes) {
    controller->setAppMode(7);
    EXPECT_EQ(mode()->prevAppMode(), 0) << "hidden library: the state stays";
    EXPECT_EQ(mode()->currentModalView(), paneOf(0));
    controller->setShowTunesList(true);
    clock.advance(0.3);
    controller->setAppMode(5);
    EXPECT_EQ(mode()->prevAppMode(), 5) << "under the library the mode is remembered";
    controller->setShowTunesList(false);
    clock.advance(0.3);
    EXPECT_EQ(mode()->currentModalView(), library()) << "no pane for mode 5: the screen stays";
    // With no pane to switch to, the container goes on regarding the library as shown, even though
    // the controller's flag is now false.
    EXPECT_TRUE(mode()->prevShowTunesList());
}

// The clock stands still between the switches, so the second begins while the first is still
// running. The end of the first must then not remove the pane that the second has put up.
TEST_F(ModeContainerTest, AnOvertakingSwitchLeavesItsOwnPaneAttachedAndVisible) {
    controller->setAppMode(2);
    controller->setAppMode(1); // before the first transition has ended
    EXPECT_EQ(mode()->currentModalView(), paneOf(1));
    clock.advance(0.3);
    EXPECT_EQ(shownPanes(), QList<QWidget*>{paneOf(1)});
    EXPECT_EQ(paneOf(2)->parentWidget(), nullptr) << "the overtaken pane is taken away";
    EXPECT_EQ(paneOf(0)->parentWidget(), nullptr);
    // And again with three switches inside one transition.
    controller->setAppMode(0);
    controller->setAppMode(2);
    controller->setAppMode(1);
    // The burst starts from pane 1 and runs 0, 2, 1, 0, so pane 0 is brought in, replaced and
    // brought in again. Ends of the earlier transitions must not detach it.
    controller->setAppMode(0);
    clock.advance(0.3);
    EXPECT_EQ(shownPanes(), QList<QWidget*>{paneOf(0)});
}

TEST_F(ModeContainerTest, WhileTheLibraryIsForcedEverySwitchIsImmediate) {
    controller->setControlState(AppController::NoSong);
    EXPECT_TRUE(controller->forceShowTunesList());
    EXPECT_EQ(mode()->currentModalView(), library());
    EXPECT_FALSE(mode()->lastTransition()) << "no animation while no song is ready";
    // The clock has not been advanced here, so a running transition would still show the outgoing
    // pane in this list.
    EXPECT_EQ(shownPanes(), QList<QWidget*>{library()}) << "at once, without waiting for a transition";
    // The library going away once a song is ready is a switch like any other.
    controller->setControlState(AppController::SongReady);
    // Leaving the forced state brings back the waveform, since the mode was 0 all along.
    ASSERT_TRUE(mode()->lastTransition());
    EXPECT_EQ(mode()->lastTransition()->type, TransitionType::Reveal);
    clock.advance(0.3);
    EXPECT_EQ(shownPanes(), QList<QWidget*>{paneOf(0)});
}

TEST_F(ModeContainerTest, AContainerLoadedWhileTheLibraryShowsPutsUpTheLibraryAtOnce) {
    controller->setShowTunesList(true);
    controller->setAppMode(2);
    // A second container, separate from the controller's own. It finds the controller through the
    // services, and the library flag and mode are already set when it loads.
    auto pane = MacAudioBaseViewController::make<MacVelloraModeViewController>();
    // Asking for the view loads it, which runs the first update.
    pane->view();
    EXPECT_EQ(pane->currentModalView(), pane->macTunesOutlineViewController()->view());
    EXPECT_FALSE(pane->lastTransition()) << "the first update never animates";
    EXPECT_EQ(pane->prevAppMode(), 2);
    controller->setShowTunesList(false);
    // Checked without advancing the clock: the current view changes as the switch begins, not when
    // its animation ends.
    EXPECT_EQ(pane->currentModalView(), pane->lyricsViewController()->view()) << "it follows the controller";
}

TEST_F(ModeContainerTest, AContentPaneIsMadeWhenItsModeFirstShowsAndNeverOnlyToBeTakenAway) {
    // What a start with the waveform up has made: the waveform, not the equalizer or the lyrics it switched from.
    EXPECT_EQ(mode()->loadedModalViewForAppMode(0), mode()->currentModalView());
    EXPECT_EQ(mode()->loadedModalViewForAppMode(1), nullptr);
    EXPECT_EQ(mode()->loadedModalViewForAppMode(2), nullptr);

    // `made` only grows, because a pane once made is kept. Choosing the lyrics under the library
    // leaves {0}; the library going away makes them and gives {0, 2}; the equalizer then completes
    // the set.
    struct Row {
        const char* what;
        int mode;
        bool library;
        QList<int> made; // the content panes made by then
    } const rows[] = {
        {"the library comes over the waveform", 0, true, {0}},
        {"the lyrics chosen under the library", 2, true, {0}},
        {"the library goes: the lyrics come", 2, false, {0, 2}},
        {"the equalizer", 1, false, {0, 1, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        controller->setAppMode(r.mode);
        controller->setShowTunesList(r.library);
        clock.advance(0.3);
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(mode()->loadedModalViewForAppMode(m) != nullptr, r.made.contains(m)) << "mode " << m;
        // The loaded view is used on purpose, as the check must not create the pane it is asking
        // about.
        QWidget* shown = r.library ? library() : mode()->loadedModalViewForAppMode(r.mode);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(mode()->currentModalView(), shown);
        EXPECT_TRUE(shown->isVisible());
    }

    // A container that comes up under the library (a start with no song) makes no content pane at all.
    controller->setShowTunesList(true);
    auto pane = MacAudioBaseViewController::make<MacVelloraModeViewController>();
    // The mode is still 1 from the last row, yet its equalizer is not made here, because the
    // library covers it.
    pane->view();
    EXPECT_EQ(pane->currentModalView(), pane->macTunesOutlineViewController()->view());
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(pane->loadedModalViewForAppMode(m), nullptr) << "mode " << m;
}

// Paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false lets the event go on to the widget, so counting does not alter the painting.
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison adds 1 for a paint event and 0 for any other kind.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The controls remain visible as far as Qt is concerned, so the saving can only be seen by
// counting paint events. The rows go from covered to shown and back, to show that the effect can
// be undone.
TEST_F(ModeContainerTest, TheNoSongViewSparesTheControlsItCoversTheirPainting) {
    PaintCounter counter;
    ui->bottomControlContainerView->installEventFilter(&counter);
    struct Row {
        const char* what;
        int32_t state;
        bool painted;
    } const rows[] = {
        {"no song: the view covers the controls", AppController::NoSong, false},
        {"a song ready: the controls show", AppController::SongReady, true},
        {"no song again", AppController::NoSong, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        controller->setControlState(r.state);
        clock.advance(0.3);
        // Paints already pending are delivered before the counter is cleared, so what is counted
        // comes from the repaint below.
        QCoreApplication::processEvents();
        counter.paints = 0;
        // repaint() paints before it returns, so the count can be read straight away.
        ui->window->repaint();
        EXPECT_TRUE(ui->bottomControlContainerView->isVisible()) << "covered, not hidden";
        EXPECT_EQ(counter.paints > 0, r.painted);
    }
    ui->bottomControlContainerView->removeEventFilter(&counter);
}

struct SideBarTest : ModeContainerTest {
    std::shared_ptr<MacTunesAndMarksSideBarViewController> bar() {
        return controller->tunesAndMarksSideBarViewController();
    }
};

TEST_F(SideBarTest, WidthsAndLeadingPositionsFollowTheVisibleLists) {
    using S = MacTunesAndMarksSideBarViewController;
    // Each visible list takes its width plus 1, so both take the two widths plus 2. A hidden
    // up-next list ends one unit left of the bar. Hidden marks end at the bar's right edge when
    // up-next is open: starting at kUpNextWidth + 1 - kMarksWidth, they end at kUpNextWidth + 1,
    // the whole width. With both open, marks start right after up-next and its extra unit.
    struct Row {
        bool upNext, marks;
        double width, upNextLeading, marksLeading;
    } const rows[] = {
        {false, false, 0, -1 - S::kUpNextWidth, -S::kMarksWidth},
        {false, true, S::kMarksWidth + 1, -1 - S::kUpNextWidth, 0},
        {true, false, S::kUpNextWidth + 1, 0, S::kUpNextWidth + 1 - S::kMarksWidth},
        {true, true, S::kUpNextWidth + S::kMarksWidth + 2, 0, S::kUpNextWidth + 1},
    };
    // The animated pass starts where the first one ended, with both lists open, so its first row
    // is a real slide to closed.
    for (const bool animated : {false, true})
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.upNext << r.marks << animated);
            bar()->setUpNextVisible(r.upNext, animated);
            bar()->setMarksVisible(r.marks, animated);
            clock.advance(0.2);
            EXPECT_DOUBLE_EQ(bar()->requiredWidth(), r.width);
            EXPECT_EQ(bar()->isSomethingVisible(), r.upNext || r.marks);
            // The widget's limit is a whole number, so the fractional part of the width is cut
            // off.
            EXPECT_EQ(ui->marksSplitContainerView->maximumWidth(), int(r.width)) << "the main window's holder";
            EXPECT_DOUBLE_EQ(bar()->upNextLeading(), r.upNextLeading);
            EXPECT_DOUBLE_EQ(bar()->marksLeading(), r.marksLeading);
            // Visibility is asked relative to the bar, so the answer depends on the list and its
            // holder, not on whether the bar itself is on screen.
            EXPECT_EQ(bar()->marksTablePane()->view()->isVisibleTo(bar()->view()), r.marks);
            EXPECT_EQ(bar()->upNextQueueViewController()->view()->isVisibleTo(bar()->view()), r.upNext);
        }
}

TEST_F(SideBarTest, EachListIsMadeAsItFirstSlidesInAndAStartWithTheSideBarClosedMakesNeither) {
    // The loaded test comes first and the parent is read through viewIfLoaded, so the question
    // does not create the list.
    const auto placed = [](const std::shared_ptr<MacAudioBaseViewController>& list, QWidget* holder) {
        return list->isViewLoaded() && list->viewIfLoaded()->parentWidget() == holder;
    };
    // These are calls rather than saved pointers, because the controller and its side bar are
    // replaced further down.
    const auto marks = [&] { return bar()->marksTablePane(); };
    const auto upNext = [&] { return bar()->upNextQueueViewController(); };
    EXPECT_FALSE(marks()->isViewLoaded());
    EXPECT_FALSE(upNext()->isViewLoaded());
    // The two "made" columns stay true once set: sliding a list out hides it but neither discards
    // it nor takes it from its holder.
    struct Row {
        const char* what;
        bool upNext, marks;
        bool upNextMade, marksMade;
    } const rows[] = {
        {"the marks list slides in", false, true, false, true},
        {"and out again", false, false, false, true},
        {"the up-next list slides in", true, false, true, true},
        {"both", true, true, true, true},
        {"neither", false, false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        bar()->setUpNextVisible(r.upNext, true);
        bar()->setMarksVisible(r.marks, true);
        clock.advance(0.2);
        EXPECT_EQ(placed(marks(), bar()->marksContainerView()), r.marksMade);
        EXPECT_EQ(placed(upNext(), bar()->upNextContainerView()), r.upNextMade);
        EXPECT_EQ(marks()->isViewLoaded() && marks()->viewIfLoaded()->isVisibleTo(bar()->view()), r.marks);
        EXPECT_EQ(upNext()->isViewLoaded() && upNext()->viewIfLoaded()->isVisibleTo(bar()->view()), r.upNext);
    }

    // A list whose view something else made first is moved into its holder as it slides in.
    controller.reset();
    ui.reset(MainWindowInterface::build());
    controller = make(ui.get());
    // Asking for the view here makes the list before it has ever slid in, so it has not been
    // placed in the holder.
    QWidget* early = marks()->view();
    EXPECT_NE(early->parentWidget(), bar()->marksContainerView());
    bar()->setMarksVisible(true, false);
    EXPECT_EQ(early->parentWidget(), bar()->marksContainerView());
    EXPECT_TRUE(early->isVisibleTo(bar()->view()));
    EXPECT_FALSE(upNext()->isViewLoaded());
}

TEST_F(SideBarTest, OnlyARealChangeNotifiesAndMovesTheFocus) {
    auto counter = std::make_shared<Counter>();
    bar()->addObserver(counter, QStringLiteral("marksVisible"), platform::KeyValueObservingOptionNew, nullptr);
    appkit::Window::setMainWindow(ui->window);
    // Focus is put on the window itself, so a wrong move of focus to the current pane can be
    // noticed.
    ui->window->makeFirstResponder(ui->window);
    // The list is already closed, so this call must neither report nor move the focus.
    bar()->setMarksVisible(false, true);
    EXPECT_EQ(counter->reports, 0);
    EXPECT_NE(QApplication::focusWidget(), mode()->currentModalView());
    // Setting through the key must give one report, not one from the key and another from the
    // setter.
    bar()->setValueForKey(true, QStringLiteral("marksVisible")); // a bound control slides the list in
    EXPECT_EQ(counter->reports, 1);
    EXPECT_TRUE(bar()->marksVisible());
    // Repeating true adds no report even though `animated` differs; only the visible state counts.
    bar()->setMarksVisible(true, false);
    EXPECT_EQ(counter->reports, 1);
    bar()->setMarksVisible(false, false);
    EXPECT_EQ(counter->reports, 2);
    bar()->removeObserver(counter.get(), QStringLiteral("marksVisible"), nullptr);
}

TEST_F(SideBarTest, TheWindowRestoresBothListsAndTheHolderWidth) {
    bar()->setUpNextVisible(true, false);
    bar()->setMarksVisible(true, false);
    QVariantMap coder;
    controller->encodeRestorableStateWithCoder(coder);
    EXPECT_EQ(coder.value(QStringLiteral("marksVisible")), QVariant(true));
    EXPECT_EQ(coder.value(QStringLiteral("upNextVisible")), QVariant(true));

    // The controller and window are made anew, so what is restored below can only come from
    // `coder`.
    controller.reset();
    ui.reset(MainWindowInterface::build());
    controller = make(ui.get());
    EXPECT_DOUBLE_EQ(bar()->requiredWidth(), 0) << "a new side bar starts collapsed";
    controller->restoreStateWithCoder(coder);
    EXPECT_TRUE(bar()->marksVisible());
    EXPECT_TRUE(bar()->upNextVisible());
    // The extra 2 is one unit for each open list, as in the width table above.
    const double both =
        MacTunesAndMarksSideBarViewController::kUpNextWidth + MacTunesAndMarksSideBarViewController::kMarksWidth + 2;
    EXPECT_DOUBLE_EQ(bar()->requiredWidth(), both);
    EXPECT_EQ(ui->marksSplitContainerView->maximumWidth(), int(both));
    // The restored lists are made, in their holders and shown.
    EXPECT_TRUE(bar()->marksTablePane()->view()->isVisibleTo(bar()->view()));
    EXPECT_EQ(bar()->marksTablePane()->view()->parentWidget(), bar()->marksContainerView());
    EXPECT_TRUE(bar()->upNextQueueViewController()->view()->isVisibleTo(bar()->view()));
    EXPECT_EQ(bar()->upNextQueueViewController()->view()->parentWidget(), bar()->upNextContainerView());
}

} // namespace
