/*
 * Drives the main window's transport bar, top toolbar, menus and layout, and compares them with
 * the playback and app controllers behind them. TransportTest opens the window and loads songs
 * through queue; its tests then click or set controller state and read what the controls show.
 * TransportLayoutTest registers further panes first and measures the widgets. Changes can reach
 * the controls on a later turn of the main loop, so checks mostly come after drainMain or inside
 * runMainLoopUntil.
 */
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/AppShellPanes.h"
#include "app/AppWindowControllers.h"
#include "app/MacBottomToolbarViewController.h"
#include "app/MacTopToolbarViewController.h"
#include "app/MainWindowInterface.h"
#include "app/MarkNavigationPanelViewController.h"
#include "app/TunesNavigationViewController.h"
#include "artwork/CVNIconDrawings.h"
#include "platform/appkit/Responder.h"
#include "ui/library/MacUpNextQueueViewController.h"
#include "ui/marks/MarksPanels.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraKnobSlider.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// Turns songs into the form the playback controller is given in queue: one map per song, holding
// just its persistent ID, in the same order.
QVariantList entries(const QList<std::shared_ptr<CVNMediaItemLocalData>>& songs) {
    QVariantList items;
    for (const auto& s : songs)
        items.append(QVariantMap{{QStringLiteral("persistentID"), s->persistentID()}});
    return items;
}

// Keeps the window open for the length of one test. After a single call of queue, songs[k] is the
// song titled "Song k", which the tests use to name the expected current song.
struct TransportTest : MainWindowFixture {
    QList<SongPtr> songs;

    // Playback comes up first, then the panes are registered, and the window is shown last, so
    // that both are in place when it appears.
    void SetUp() override {
        PlaybackFixture::SetUp();
        registerAppShellPanes();
        showMainWindow(QSize(1100, 700));
    }
    // Undoes SetUp in reverse: the window goes before the playback objects that its controls show.
    void TearDown() override {
        closeMainWindow();
        PlaybackFixture::TearDown();
    }
    // Gives null when there is no bottom toolbar or it is of another class, so callers assert the
    // result before using it.
    std::shared_ptr<TunesNavigationViewController> transport() {
        auto bottom =
            std::dynamic_pointer_cast<MacBottomToolbarViewController>(appController->bottomToolbarViewController());
        return bottom ? bottom->tunesNavigationViewController() : nullptr;
    }
    std::shared_ptr<MacTopToolbarViewController> top() {
        return std::dynamic_pointer_cast<MacTopToolbarViewController>(appController->topToolbarViewController());
    }
    // Adds the songs, hands over the whole list starting at index 0 and waits until the first song
    // is current. The count has to be at least 1, because the wait reads songs[0].
    void queue(int count) {
        for (int k = 0; k < count; ++k)
            songs.append(addSong(QStringLiteral("Song %1").arg(k), 8.0, 300 + 50 * k));
        apc->setPlaybackItemsPersistentIDArray(entries(songs), nullptr, nullptr, QStringLiteral("Up Next"), 0);
        // Waiting for the current song alone is not enough: the play button stays disabled while
        // its state is 0, and a click would then do nothing.
        ASSERT_TRUE(vtest::runMainLoopUntil(
            [&] { return apc->currentItemLocalData() == songs[0] && apc->playButtonState() != 0; }));
        drainMain();
    }
    // Clicks as a user would and lets the main loop deliver the effects.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        // Qt ignores click() on a disabled button. Checking here makes the failure name the button
        // instead of showing up later as a wait that runs out.
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
        drainMain();
    }
};

TEST_F(TransportTest, TheTransportButtonsDriveThePlaybackController) {
    auto pane = transport();
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->playButton()->isEnabled()) << "no song: play-button state 0";
    queue(3);
    EXPECT_TRUE(pane->playButton()->isEnabled());

    click(pane->playButton());
    // Two waits follow each press: first for the controller itself, then for the button that
    // mirrors it.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); }));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->playButton()->state() == 1; }))
        << "playing: the button shows pause";
    EXPECT_EQ(pane->playButton()->uiButtonCell().onImageDrawFunction(), CVNImageDrawFunction(DrawIconPause));
    EXPECT_EQ(pane->playButton()->accessibleName(), QStringLiteral("Pause"));

    click(pane->playButton());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !apc->isPlaying(); }));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->playButton()->state() == 0; }));

    // The current song goes from 0 to 1 to 2 and back to 1. Each click waits for its song, because
    // the next step counts from there.
    click(pane->forwardSongButton());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == songs[1]; }));
    click(pane->forwardSongButton());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == songs[2]; }));
    click(pane->rewindSongButton());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == songs[1]; }));
}

TEST_F(TransportTest, ThePlayButtonLookFollowsEveryPlayButtonState) {
    queue(1);
    auto pane = transport();
    // Among these rows state 0 alone disables the button. States 3 and 4 bring the transcribe icon
    // and a left inset of 1; 7, 8 and 9 switch the button on, and 9 also changes the on icon to
    // the fade-out one.
    struct Row {
        int32_t state;
        CVNImageDrawFunction defaultIcon, onIcon;
        int buttonState;
        double leftInset;
        bool enabled;
    } const rows[] = {
        {0, DrawIconPlay, DrawIconPause, 0, 0, false},          {1, DrawIconPlay, DrawIconPause, 0, 0, true},
        {3, DrawIconTranscribePlay, DrawIconPause, 0, 1, true}, {4, DrawIconTranscribePlay, DrawIconPause, 0, 1, true},
        {5, DrawIconPlay, DrawIconPause, 0, 0, true},           {7, DrawIconPlay, DrawIconPause, 1, 0, true},
        {8, DrawIconPlay, DrawIconPause, 1, 0, true},           {9, DrawIconPlay, DrawIconPauseFadeout, 1, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        // Sets the state directly, so the look can be checked without bringing playback into each
        // of these situations.
        apc->setPlayButtonState(r.state);
        drainMain();
        VelloraMacButton* b = pane->playButton();
        EXPECT_EQ(b->uiButtonCell().defaultImageDrawFunction(), r.defaultIcon);
        EXPECT_EQ(b->uiButtonCell().onImageDrawFunction(), r.onIcon);
        EXPECT_EQ(b->state(), r.buttonState);
        EXPECT_EQ(b->leftInset(), r.leftInset);
        // Of the four insets just the left one varies between the rows; the other three keep the
        // same value throughout.
        EXPECT_EQ(b->rightInset(), 9.0);
        EXPECT_EQ(b->topInset(), 1.0);
        EXPECT_EQ(b->bottomInset(), 13.0);
        EXPECT_EQ(b->isEnabled(), r.enabled);
    }
    // Transcribe mode swaps the jump icons without a click.
    apc->setRepeatPlaybackStartPoint(true);
    drainMain();
    EXPECT_EQ(pane->forwardButton()->uiButtonCell().defaultImageDrawFunction(),
              CVNImageDrawFunction(DrawIconTranscribeSkip));
    EXPECT_EQ(pane->replayButton()->uiButtonCell().defaultImageDrawFunction(),
              CVNImageDrawFunction(DrawIconTranscribeReplay));
    // Going back must restore the plain icons too, so the swap is checked in both directions.
    apc->setRepeatPlaybackStartPoint(false);
    drainMain();
    EXPECT_EQ(pane->forwardButton()->uiButtonCell().defaultImageDrawFunction(), CVNImageDrawFunction(DrawIconSkip));
    EXPECT_EQ(pane->replayButton()->uiButtonCell().defaultImageDrawFunction(), CVNImageDrawFunction(DrawIconReplay));
}

// The configuration record keeps the delay in whole seconds, so the whole-second cut of the button shows as the
// configured count; a delay of 0 plays at once.
TEST_F(TransportTest, OptionPlayPausesAndCountsDownTheConfiguredDelay) {
    queue(1);
    auto pane = transport();
    // A delay of 3 has to pause and show a countdown of 3; a delay of 0 has no countdown to check
    // and goes straight to the wait for playback.
    struct Row {
        double configured, countdown;
    } const rows[] = {{3.0, 3.0}, {0.0, 0.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.configured);
        auto config = controller->configData();
        // The new delay has to be in the configuration record before the press below, which starts
        // the countdown from it.
        cvnPerformBlockAndWait(config,
                               [&] { config->setValueForKey(r.configured, QStringLiteral("delayedPlaybackTime")); });
        // The press is tested on a playing song, since with a delay it has to pause first.
        apc->playOrStop();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); }));
        // Called directly because QAbstractButton::click() has no way to pass a modifier key.
        pane->playButtonPressed(Qt::AltModifier);
        // The countdown starts at the press, and its first tick is a second away on the main loop: read before
        // a turn of it, which a loaded machine can stretch past that second.
        if (r.countdown > 0)
            EXPECT_DOUBLE_EQ(apc->delayedPlaybackCurrentDelayTime(), r.countdown);
        drainMain();
        if (r.countdown > 0) {
            EXPECT_FALSE(apc->isPlaying()) << "paused first";
            apc->playWithDelay(0); // a second request during the countdown starts at once
        }
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying(); })) << "under a second plays at once";
        // Leaves the song paused, so that playOrStop at the top of the next row starts it again.
        apc->pauseNoFade();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !apc->isPlaying(); }));
    }
}

TEST_F(TransportTest, TheTopToolbarTellsWhatPlaysAndTheTempoAtTheOutputSpeed) {
    auto toolbar = top();
    ASSERT_TRUE(toolbar);
    // Before queue runs there is no current song, so the toolbar shows its fixed texts.
    EXPECT_EQ(toolbar->songTitleTextField()->text(), QStringLiteral("No Song Selected"));
    EXPECT_EQ(toolbar->artistAlbumTextField()->text(), QStringLiteral("Please select a song"));
    EXPECT_FALSE(toolbar->albumArtworkImageView()->pixmap().isNull()) << "the placeholder artwork";

    queue(1);
    cvnPerformBlockAndWait(songs[0], [&] {
        songs[0]->setValueForKey(QStringLiteral("Ada"), QStringLiteral("artist"));
        // An invalid QVariant clears the album title, which is why the line checked further down
        // ends in "Unknown Album".
        songs[0]->setValueForKey(QVariant(), QStringLiteral("albumTitle"));
        songs[0]->setValueForKey(120.0, QStringLiteral("bpm"));
    });
    // The label is the song's tempo changed by the percentage: 120 with +50 gives 180, with -50
    // gives 60 and with -25 gives 90. Neighbouring rows have different labels, so a wait cannot be
    // met by the text of the row before.
    struct Row {
        float change;
        const char* label;
    } const rows[] = {{50, "[ 180 BPM ]"}, {0, "[ 120 BPM ]"}, {-50, "[ 60 BPM ]"}, {-25, "[ 90 BPM ]"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.change);
        apc->setOutputTempoChange(r.change);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return toolbar->statusLabel()->text() == QLatin1String(r.label); }))
            << toolbar->statusLabel()->text().toStdString();
        EXPECT_FALSE(toolbar->statusLabel()->isHidden());
    }
    EXPECT_EQ(toolbar->songTitleTextField()->text(), QStringLiteral("Song 0"));
    EXPECT_EQ(toolbar->artistAlbumTextField()->text(), QStringLiteral("Ada - Unknown Album"));
    // Tempo detection found nothing: no "[ 0 BPM ]".
    cvnPerformBlockAndWait(songs[0], [&] { songs[0]->setValueForKey(0.0, QStringLiteral("bpm")); });
    // A new tempo change makes the toolbar work out its status line again; 10 percent more than 0
    // is still 0, so the line has to hide.
    apc->setOutputTempoChange(10);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return toolbar->statusLabel()->isHidden(); }))
        << toolbar->statusLabel()->text().toStdString();
    EXPECT_FALSE(toolbar->statusLabel()->text().contains(QStringLiteral("BPM")));

    // Taking the current song away must bring back the title from the start of the test.
    apc->setCurrentItemLocalData(nullptr);
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return toolbar->songTitleTextField()->text() == QStringLiteral("No Song Selected"); }));
    EXPECT_TRUE(toolbar->statusLabel()->isHidden());
}

// A get-information window that records what it was handed.
class RecordingInfoWindow : public appkit::WindowController, public AppGetInfoWindow {
public:
    QList<std::shared_ptr<CVNMediaItemLocalData>> items;
    // -1 means no index was handed over, which keeps that case apart from the valid index 0.
    int selected = -1;
    void setMediaItems(const QList<std::shared_ptr<CVNMediaItemLocalData>>& songs) override { items = songs; }
    void setSelectedItemIndex(int index) override { selected = index; }
    // Asks whether the window is loaded before touching it, so the check also works while nothing
    // has been opened.
    bool shown() { return isWindowLoaded() && window()->isVisible(); }
};

TEST_F(TransportTest, GetInfoOpensTheWindowOnTheCurrentSongAlone) {
    auto info = std::make_shared<RecordingInfoWindow>();
    // The maker returns this same object on each request, so the test can read what the app handed
    // to the window.
    AppWindowControllerFactory::registerWindowController(QStringLiteral("MacGetInfoWindowController"),
                                                         [info](const QVariantMap&) { return info; });
    auto toolbar = top();
    ASSERT_TRUE(toolbar);
    toolbar->getInfoButton()->click();
    EXPECT_FALSE(info->shown()) << "without a current song nothing opens";

    queue(3);
    toolbar->getInfoButton()->click();
    ASSERT_TRUE(info->shown());
    // Three songs are queued, yet the window gets one: the current song, selected at index 0.
    ASSERT_EQ(info->items.size(), 1);
    EXPECT_EQ(info->items[0], songs[0]);
    EXPECT_EQ(info->selected, 0);
    info->close();

    // File ▸ Get Info (Ctrl+I) opens it on the current song the same way, never empty.
    info->items.clear();
    // Reset together with the list, so the checks below cannot pass on values left by the first
    // opening.
    info->selected = -1;
    QAction* item = ui->item(QStringLiteral("getInfoMenuItem"));
    ASSERT_TRUE(item);
    EXPECT_EQ(appkit::MenuValidation::actionOf(item), QStringLiteral("getInfoMenuItemSelected:"));
    // Performs the menu item's action by name on the app controller, with the item as sender,
    // without opening the menu.
    ASSERT_TRUE(appController->tryToPerform(QStringLiteral("getInfoMenuItemSelected:"), item));
    drainMain();
    ASSERT_TRUE(info->shown());
    ASSERT_EQ(info->items.size(), 1);
    EXPECT_EQ(info->items[0], songs[0]);
    EXPECT_EQ(info->selected, 0);
    info->close();

    // While the keyboard is in a pane with selected songs (the library's list), Get Info shows them instead; with
    // none selected there it falls back to the current song.
    struct SelectionPane : appkit::Responder, AppSongSelection {
        // Each row below replaces this list; an empty one stands for a pane in which no song is
        // selected.
        QList<std::shared_ptr<CVNMediaItemLocalData>> selected;
        QList<std::shared_ptr<CVNMediaItemLocalData>> songsForGetInfo() const override { return selected; }
    };
    // The line edit serves as a widget that can take the keyboard focus; the pane attached to it
    // becomes the responder that Get Info asks for songs.
    auto* list = new QLineEdit(ui->window);
    list->show();
    SelectionPane pane;
    pane.attachToWidget(list);
    // Links the pane to the app controller, so the responder chain continues there for what the
    // pane does not handle.
    pane.setNextResponder(appController.get());
    ui->window->activateWindow();
    list->setFocus();
    // Activation and focus arrive through the event loop, so the rows must wait until the pane
    // really is the first responder.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return appkit::firstResponderOfKeyWindow() == &pane; }));
    // Two selected songs are shown as they are, in their order; with none selected the current
    // song, songs[0], is shown.
    const struct {
        QList<SongPtr> selected;
        QList<SongPtr> shown;
    } rows[] = {{{songs[1], songs[2]}, {songs[1], songs[2]}}, {{}, {songs[0]}}};
    for (const auto& row : rows) {
        pane.selected = row.selected;
        info->items.clear();
        ASSERT_TRUE(appController->tryToPerform(QStringLiteral("getInfoMenuItemSelected:"), item));
        drainMain();
        EXPECT_TRUE(info->shown());
        EXPECT_EQ(info->items, row.shown) << row.selected.size() << " selected";
        info->close();
    }
    // The pane lets go of the widget before the widget is deleted, and the registration goes last,
    // so later tests do not get this window.
    pane.attachToWidget(nullptr);
    delete list;
    AppWindowControllerFactory::unregisterWindowController(QStringLiteral("MacGetInfoWindowController"));
}

TEST(TopToolbarText, TheArtistAndAlbumLineFillsInWhatIsMissing) {
    // One missing part is filled with its "Unknown" text, but when both are missing the line stays
    // empty instead of joining two placeholders.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"Ada", "Songs", "Ada - Songs"},
        {"", "Songs", "Unknown Artist - Songs"},
        {"Ada", "", "Ada - Unknown Album"},
        {"", "", ""},
    };
    for (const auto& [artist, album, line] : rows)
        EXPECT_EQ(MacTopToolbarViewController::artistAlbumLine(QString::fromUtf8(artist), QString::fromUtf8(album)),
                  QString::fromUtf8(line));
}

TEST_F(TransportTest, TheModeButtonsMirrorTheMainWindowsModeStates) {
    queue(1);
    // The enabled states compared below are read with the app in its song-ready state.
    appController->setControlState(AppController::SongReady);
    auto toolbar = top();
    for (const int mode : {2, 1, 0}) {
        SCOPED_TRACE(mode);
        appController->setAppMode(mode);
        drainMain();
        // Built anew for each mode, because the expected values are read from the app controller
        // after the change. The test checks that the buttons follow the controller, not which
        // states a mode should give.
        const std::tuple<VelloraMacButton*, QVariant, bool> rows[] = {
            {toolbar->waveformButton(), appController->waveformModeState(), appController->waveformButtonEnabled()},
            {toolbar->eqButton(), appController->equalizerModeState(), appController->equalizerButtonEnabled()},
            {toolbar->lyricsButton(), appController->lyricsModeState(), appController->lyricsButtonEnabled()},
            {toolbar->tunesButton(), appController->tunesModeState(), appController->tunesButtonEnabled()},
        };
        for (const auto& [button, state, enabled] : rows) {
            // The controller's state may be any number; each nonzero value counts as on, which the
            // button shows as 1.
            EXPECT_EQ(button->state(), state.toInt() ? 1 : 0) << button->objectName().toStdString();
            EXPECT_EQ(button->isEnabled(), enabled) << button->objectName().toStdString();
        }
    }
}

} // namespace

// Whatever the fonts and the window's size, the title lines show whole lines of their fonts (an underscore's
// descender too) inside the top band.
TEST_F(TransportTest, TheTitleLinesAreNeverCutOff) {
    queue(1);
    // With a tempo of 120 and the change of 10 percent below, the status line has 132 BPM to show,
    // so all three lines can be measured.
    cvnPerformBlockAndWait(songs[0], [&] { songs[0]->setValueForKey(120.0, QStringLiteral("bpm")); });
    apc->setOutputTempoChange(10); // the status line shows the tempo
    auto toolbar = top();
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !toolbar->statusLabel()->isHidden(); }));
    // Compares two widgets that need not be parent and child by mapping both to the coordinates of
    // their common window.
    const auto inside = [](QWidget* child, QWidget* outer) {
        const QRect rect(child->mapTo(outer->window(), QPoint(0, 0)), child->size());
        const QRect frame(outer->mapTo(outer->window(), QPoint(0, 0)), outer->size());
        return frame.contains(rect);
    };
    for (const QSize size : {QSize(1024, 640), QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        // The window takes the size, or its smallest when that is larger.
        ui->window->resize(size.expandedTo(ui->window->minimumSizeHint()));
        drainMain();
        for (QLabel* line : {toolbar->songTitleTextField(), toolbar->artistAlbumTextField(), toolbar->statusLabel()}) {
            SCOPED_TRACE(line->objectName().toStdString());
            // The font's height covers ascent and descent, so a label at least this high has room
            // for the parts below the baseline.
            EXPECT_GE(line->height(), QFontMetrics(line->font()).height());
            EXPECT_TRUE(inside(line, ui->topToolbarContainerView));
        }
    }
}

namespace {

// Every shown widget under `root` lies inside its parent's rectangle, and a button or knob is as large as it is
// drawn for (a smaller one cuts its bezel or dial off); the lists' contents scroll, so the walk stops at a scroll
// area. Returns the widgets that are cut.
QStringList transportOutsideTheirParents(QWidget* root) {
    QStringList out;
    // Takes one level at a time, because a child's geometry is relative to its direct parent; the
    // recursion below covers the deeper levels.
    for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden widgets may have stale geometry, and a window of its own is placed on the screen,
        // not inside the parent.
        if (!child->isVisible() || child->isWindow())
            continue;
        const bool drawnForItsSize = qobject_cast<VelloraMacButton*>(child) || qobject_cast<VelloraKnobSlider*>(child);
        // In a parent 100 wide, for example, a child at x 90 with a width of 20 ends at 110 and is
        // reported. The text carries both rectangles, so a failure can be understood from the log.
        if (!root->rect().contains(child->geometry()) ||
            (drawnForItsSize &&
             (child->width() < child->sizeHint().width() || child->height() < child->sizeHint().height())))
            out.append(QStringLiteral("%1 %2,%3 %4x%5 in %6 %7x%8")
                           .arg(child->objectName(), QString::number(child->x()), QString::number(child->y()),
                                QString::number(child->width()), QString::number(child->height()), root->objectName(),
                                QString::number(root->width()), QString::number(root->height())));
        // A widget that was reported is still searched, so problems further down are listed in the
        // same run.
        if (!qobject_cast<QAbstractScrollArea*>(child))
            out += transportOutsideTheirParents(child);
    }
    return out;
}

// The window with the real tempo-and-pitch and loop panes and the real up-next list.
struct TransportLayoutTest : TransportTest {
    // The pane names that TearDown resets. A pane registered for this fixture has to be listed
    // here too, or its registration lasts into later tests.
    static constexpr const char* kPanes[] = {"TempoPitchViewController", "BasicLoopPanelViewController",
                                             "MacUpNextQueueViewController"};
    void SetUp() override {
        // The panes are registered before the base SetUp, because that call already shows the
        // window.
        registerMarksPanels();
        AppPaneFactory::registerPane(QStringLiteral("MacUpNextQueueViewController"),
                                     [] { return MacAudioBaseViewController::make<MacUpNextQueueViewController>(); });
        TransportTest::SetUp();
    }
    void TearDown() override {
        TransportTest::TearDown();
        // Puts an empty maker under each name once the window is closed, so tests that follow in
        // the same process do not get these panes.
        for (const char* name : kPanes)
            AppPaneFactory::registerPane(QString::fromLatin1(name), {});
    }
};

} // namespace

// At the smallest size and the usual one, the transport bar's knobs, wheels and loop buttons show whole, the status
// text floats above them, and the up-next list opens inside the window.
TEST_F(TransportLayoutTest, TheBottomControlsShowWholeAndNothingFloatsOverThem) {
    queue(2);
    appController->setControlState(AppController::SongReady);
    auto toolbar = top();
    ASSERT_TRUE(toolbar);
    // As the status line shows a text: a new text, its own size, shown.
    ui->statusTextField->setText(QStringLiteral("Imported \u201cA Song With A Rather Long Title\u201d"));
    ui->statusTextField->adjustSize();
    ui->statusTextField->show();
    for (const QSize size : {QSize(1024, 640), QSize(1180, 760)}) {
        SCOPED_TRACE(size.width());
        ui->window->resize(size);
        drainMain();
        // A window does not shrink below its minimum. Without this check the measurements could be
        // taken at a larger size than the one named.
        ASSERT_EQ(ui->window->size(), size) << "the window takes the size";
        // Joining the list and comparing it with an empty text makes a failure print each cut
        // widget with its numbers.
        EXPECT_EQ(transportOutsideTheirParents(ui->bottomAreaContainerView).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(transportOutsideTheirParents(ui->topToolbarContainerView).join(QLatin1Char('\n')).toStdString(), "");
        // Both rectangles are mapped to the window, since they can be compared only in the same
        // coordinates.
        const QRect bottom(ui->bottomAreaContainerView->mapTo(ui->window, QPoint()),
                           ui->bottomAreaContainerView->size());
        const QRect status(ui->statusTextField->mapTo(ui->window, QPoint()), ui->statusTextField->size());
        EXPECT_FALSE(status.intersects(bottom)) << "the status text lies over the bottom controls";
        EXPECT_TRUE(QRect(QPoint(), ui->window->size()).contains(status));
        EXPECT_NE(ui->window->childAt(status.center()), ui->statusTextField)
            << "a click where the status text floats reaches what lies under it";

        // Called directly, so opening the list does not depend on the button that normally leads
        // here.
        toolbar->upNextQueueButtonClicked();
        drainMain();
        // The popover is a window of its own, so it is looked for among the top-level widgets. The
        // visibility test passes over one that was opened earlier and hidden.
        QWidget* popover = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("upNextQueuePopover") && w->isVisible())
                popover = w;
        ASSERT_TRUE(popover);
        // Frame geometry of top-level windows is in screen coordinates, so the window and the
        // popover can be compared without mapping.
        const QRect window = ui->window->frameGeometry();
        EXPECT_TRUE(window.contains(popover->frameGeometry()))
            << popover->frameGeometry().x() << "," << popover->frameGeometry().y() << " "
            << popover->frameGeometry().width() << "x" << popover->frameGeometry().height();
        // The popover can be expected to stay on the screen only when the window itself lies fully
        // within the usable area.
        if (QScreen* screen = ui->window->screen(); screen && screen->availableGeometry().contains(window))
            EXPECT_TRUE(screen->availableGeometry().contains(popover->frameGeometry()));
        // Closed before the next size, so that the list opens afresh and is placed for the new
        // window.
        popover->hide();
        drainMain();
    }
}

namespace {

// Whether the action is in the window's menu bar, through however many submenus.
bool transportInMenus(const QList<QAction*>& actions, const QString& name, int depth = 0) {
    for (QAction* action : actions) {
        // The name may belong to the action or to the submenu it opens; entries such as
        // "addMarkMenu" are found in the second way.
        if (action->objectName() == name || (action->menu() && action->menu()->objectName() == name))
            return true;
        // The menu bar is depth 0 and the search goes down while depth is below 4, so at most five
        // levels are read. The limit also ends the search if a menu leads back to itself.
        if (action->menu() && depth < 4 && transportInMenus(action->menu()->actions(), name, depth + 1))
            return true;
    }
    return false;
}

} // namespace

// Every binding, outlet and action the window's parts leave to the interface has a control a musician reaches: a
// menu item (in the menu bar, through its submenus) or a control shown in the window.
TEST_F(TransportLayoutTest, EveryCommandOfTheWindowHasAMenuItemOrAShownControl) {
    queue(1);
    // A queued song and the song-ready state come first, so the controls are checked as they are
    // with a song loaded.
    appController->setControlState(AppController::SongReady);
    drainMain();
    const char* const menuItems[] = {
        // the main window's menus and items
        "markEditMenuItem", "loopMarkEditMenuItem", "addLoopMarkMenu", "addMarkMenu", "addPositionMarkMenuItem",
        "addPositionLoopMarkMenuItem", "markUpNextMenuItem", "markAutoplayMenuItem", "playPauseMenuItem",
        "eqMusicPresetsMenu", "eqInputPresetsMenu", "inputGainMenu", "musicGainMenu", "musicMixMenu", "inputMixMenu",
        "inputBlendlineMenuItem", "outputDeviceMenu", "inputDeviceMenu", "inputLatencyMenu", "loopModeMenu",
        "lessonsMenu", "preferencesMenuItem", "getInfoMenuItem", "chooseMusicLibraryFileMenuItem",
        "importConfigMenuItem", "exportConfigMenuItem", "openFileMenuItem", "quitMenuItem",
        // the side bar's lists and the song's Morphcue
        "marksListMenuItem", "upNextListMenuItem", "morphcueMenuItem",
        // the sheets of the tempo and pitch panel and of the loop panel
        "setTempoMenuItem", "setPitchMenuItem", "jumpToTimeMenuItem", "setAPositionMenuItem", "setBPositionMenuItem",
        "manualLoopSizeMenuItem", "setLoopPositionMenuItem", "rampwiseTrainerSettingsMenuItem",
        // the pane modes
        "waveformModeMenuItem", "equalizerModeMenuItem", "lyricsModeMenuItem", "tunesModeMenuItem"};
    // Uses EXPECT, so one run lists each missing item instead of stopping at the first.
    for (const char* name : menuItems)
        EXPECT_TRUE(transportInMenus(ui->menuBar->actions(), QString::fromLatin1(name))) << "no menu item: " << name;

    const char* const shown[] = {
        // the top toolbar
        "waveformButton", "eqButton", "lyricsButton", "tunesButton", "getInfoButton", "marksListButton",
        "upNextListButton",
        // the tempo and pitch panel
        "tempoSlider", "pitchSlider", "musicGainKnobSlider", "musicPanKnobSlider", "inputGainKnobSlider",
        "inputPanKnobSlider", "blendlineButton", "showAndHideTunesAreaButton",
        // the transport, the marks' navigation and the loop panel
        "rewindButton", "replayButton", "playButton", "forwardButton", "forwardSongButton", "playbackOptionsButton",
        "prevMarkButton", "addMarkButton", "nextMarkButton", "loopAButton", "loopXButton", "loopBButton",
        "loopTypeButton", "loopDelayButton", "intervalTrainerButton", "loopAddMarkButton"};
    for (const char* name : shown) {
        auto* control = ui->window->findChild<QWidget*>(QString::fromLatin1(name));
        // isVisibleTo asks whether the control would show whenever the window does. A hidden
        // container between the two makes it false, so a control on a closed panel does not count;
        // a name that is not found fails as well.
        EXPECT_TRUE(control && control->isVisibleTo(ui->window)) << "not shown: " << name;
    }
}
