/*
 * Runs the main window's controller against a built window, panes without a store, and a virtual
 * clock, so that fades and delays of many seconds pass at once. Most tests set a state on the
 * controller or send it an import status, move the clock on, and read back both the controller's
 * values and the views they drive. Many go through a table of rows on one controller, where a row
 * may start from what the row before it left. The last test needs no window: it checks the rule
 * that sends an import's outcome to the status line.
 */
#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/MainWindowInterface.h"

#include "model/CVNModelTypes.h"
#include "platform/appkit/RestorationState.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/audio/FFmpegLoader.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"
#include "ui/toolkit/VelloraWindow.h"
#include "utilities/CVNKeyValueObserver.h"

#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Panes made here find no store and no playback controller.
class NoPaneServices : public CVNPaneServices {
public:
    // Each getter answers empty or false, so the panes have to come up and work with nothing
    // behind them.
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return {}; }
    std::shared_ptr<CVNConfigData> configData() override { return {}; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return {}; }
    platform::ObjectPtr currentItemLocalData() override { return {}; }
    bool equalizationEnabled() override { return false; }
};

// Counts the change reports of one key.
struct Counter : platform::Object {
    int reports = 0;
    // The key and the change are ignored: a counter is meant to be registered for one key only.
    void observeValueForKeyPath(const QString&, platform::Object*, const platform::KeyValueChange&, void*) override {
        ++reports;
    }
};

struct AppControllerTest : ::testing::Test {
    // Declared first, so it is in place before the window and the controller are made and is
    // destroyed after them.
    appkit::VirtualClockScope clock;
    std::unique_ptr<MainWindowInterface> ui;
    AppController::Ptr controller;
    // Raised by the hook set in make(), in place of showing the hint; it runs on over all
    // controllers made in one test.
    int toolTips = 0;

    // The services go in before the window and the controller are made, so that panes created on
    // the way already find them. The settle at the end lets work queued by waking and showing
    // finish before a test starts.
    void SetUp() override {
        CVNPaneServices::install(std::make_shared<NoPaneServices>());
        ui.reset(MainWindowInterface::build());
        controller = make();
        ui->window->show();
        clock.settle();
    }
    // The controller goes first because it was given a plain pointer to the interface that ui
    // owns.
    void TearDown() override {
        controller.reset();
        ui.reset();
        CVNPaneServices::install(nullptr);
    }
    // The interface and the hint's hook are set before awakeFromNib, which does the wiring. The
    // layout test calls this again to put a second controller on the same window.
    AppController::Ptr make() {
        auto c = std::make_shared<AppController>();
        c->setInterface(ui.get());
        c->showTunesToolTip = [this] { ++toolTips; };
        c->awakeFromNib();
        return c;
    }
    // The view that covers the controls, so true means that they are out of reach.
    bool noSongViewShows() const { return ui->bottomNoSongSelectedView->isVisible(); }
    CVNColoredBorderView& notice() const { return *ui->warningNoticeColoredBorderView; }
};

TEST_F(AppControllerTest, TheStatusLabelHidesFourSecondsAfterItsLastText) {
    EXPECT_EQ(controller->statusAlpha(), 0.0) << "hidden after wake";
    controller->showStateLabelFieldWithText(QStringLiteral("Morphcue Enabled"));
    // Long enough for the text to have faded in fully.
    clock.advance(0.3);
    EXPECT_EQ(controller->statusText(), QStringLiteral("Morphcue Enabled"));
    EXPECT_DOUBLE_EQ(controller->statusAlpha(), 1.0);
    // A second text within the four seconds replaces the first and starts the count again.
    clock.advance(2.7);
    controller->showStateLabelFieldWithText(QStringLiteral("Music EQ Active"));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Music EQ Active"));
    // The clock now stands at 6.9 s. The first text, shown at 0 s, would have been hidden at 4.0
    // s; the second, shown at 3.0 s, is due at 7.0 s, so the label must still be there.
    clock.advance(3.9);
    EXPECT_DOUBLE_EQ(controller->statusAlpha(), 1.0) << "3.9 s after the second text";
    EXPECT_EQ(controller->statusText(), QStringLiteral("Music EQ Active"));
    clock.advance(0.35); // the hide at 4.0 s and its 0.2 s fade
    EXPECT_DOUBLE_EQ(controller->statusAlpha(), 0.0);
    EXPECT_EQ(controller->statusText(), QString()) << "the text goes once the fade has ended";

    // The empty text hides at once (after the fade), without waiting for the four seconds.
    controller->showStateLabelFieldWithText(QStringLiteral("Input EQ Bypassed"));
    // Only one second of the four has passed, so the hide checked next can come only from the
    // empty text.
    clock.advance(1.0);
    controller->showStateLabelFieldWithText(QString());
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(controller->statusAlpha(), 0.0);
    EXPECT_EQ(controller->statusText(), QString());
    // The earlier text's hide still comes and finds nothing to hide.
    clock.advance(4.0);
    EXPECT_DOUBLE_EQ(controller->statusAlpha(), 0.0);
    EXPECT_EQ(controller->statusText(), QString());
    // A timer left over would show here even when its effect on the label could not be seen.
    EXPECT_EQ(clock.clock().pendingTimers(), 0u) << "nothing left pending";
}

TEST_F(AppControllerTest, WakingRegistersTheSecondsRulerUnit) {
    const auto unit = VelloraSecondsRulerView::registeredUnit(QStringLiteral("Seconds"));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->abbreviation, QStringLiteral("s"));
    // The unit stores points per second, so the scale is checked as its inverse: 1 / 0.009 is
    // about 111.1 points for a second.
    EXPECT_NEAR(1.0 / unit->pointsPerUnit, 0.009, 1e-12) << "0.009 s per point";
    EXPECT_EQ(unit->stepUpCycle, QList<double>{10});
    EXPECT_EQ(unit->stepDownCycle, (QList<double>{0.1, 0.5}));
    // A name that was not registered gives a null unit, which shows that the lookup above did not
    // succeed for just any name.
    EXPECT_FALSE(VelloraSecondsRulerView::registeredUnit(QStringLiteral("Beats")));
}

TEST_F(AppControllerTest, ControlStatesCoverTheControlsAndForceTheLibraryUntilASongIsReady) {
    EXPECT_EQ(controller->controlState(), AppController::Starting);
    EXPECT_TRUE(noSongViewShows());
    // The rows are steps of one sequence and their order matters: toolTips is the total so far,
    // and the last row expects the cover that Starting put up. The state is a plain number so that
    // 7, which is none of the named states, can be passed too.
    struct Row {
        int32_t to;
        bool forced;
        bool covered;
        int toolTips;
    } const rows[] = {
        {AppController::NoSong, true, true, 0},
        {AppController::SongReady, false, false, 1}, // the first ready song after "no song" shows the hint
        {AppController::NoSong, true, true, 1},
        {AppController::SongReady, false, false, 1}, // once per run
        {AppController::Starting, false, true, 1},
        {7, false, true, 1}, // stored, nothing else
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.to);
        controller->setControlState(r.to, true);
        EXPECT_EQ(controller->controlState(), r.to);
        EXPECT_EQ(controller->forceShowTunesList(), r.forced);
        EXPECT_EQ(noSongViewShows(), r.covered);
        EXPECT_EQ(toolTips, r.toolTips);
    }
}

TEST_F(AppControllerTest, ARestoredWindowNeverShowsTheLibraryHint) {
    // Even an empty saved state counts as a restored window: the hint is marked as shown without
    // its hook being called.
    controller->restoreStateWithCoder({});
    // The same step from no song to a ready one shows the hint in a window that was not restored.
    controller->setControlState(AppController::NoSong);
    controller->setControlState(AppController::SongReady);
    EXPECT_EQ(toolTips, 0);
    EXPECT_TRUE(controller->didShowTunesToolTip());
}

TEST_F(AppControllerTest, ImportStatusMovesTheControlStateAndTheWarningNotice) {
    const QString invalid = QStringLiteral("This file cannot be played by Vellora.");
    const QString missing = QStringLiteral("This song is missing. Please re-import it.");
    const QString before = QStringLiteral("an earlier warning");
    struct Row {
        int status;
        int32_t state; // -1: left as it was
        QString warning;
    } const rows[] = {
        {CVNImportStatusUninitialized, AppController::NoSong, QString()},
        {CVNImportStatusNotImported, -1, QString()},
        {CVNImportStatusCopyingFile, AppController::SongReady, QString()},
        {CVNImportStatusInvalidFile, AppController::NoSong, invalid},
        {CVNImportStatusFailed, AppController::NoSong, missing},
        {CVNImportStatusNeedsAnalysis, AppController::SongReady, QString()},
        {CVNImportStatusAnalyzing, AppController::SongReady, QString()},
        {CVNImportStatusReadyToPlay, AppController::SongReady, QString()},
        {CVNImportStatusRedoAnalysis, AppController::SongReady, QString()},
        {9, -1, before},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        // Each row starts from a state and a warning that are set anew, so "cleared" can be told
        // from "left alone": status 1 empties the warning but keeps the state, while the unknown 9
        // keeps both.
        controller->setControlState(AppController::Starting);
        controller->setWarningNoticeText(before);
        controller->importStatusChanged(r.status);
        EXPECT_EQ(controller->controlState(), r.state < 0 ? AppController::Starting : r.state);
        EXPECT_EQ(controller->warningNoticeText(), r.warning);
    }
    // A failed song followed by a ready one: the warning goes and the controls are uncovered.
    controller->importStatusChanged(CVNImportStatusFailed);
    // The notice and the cover are read after half a second, when the change has had time to run
    // its course.
    clock.advance(0.5);
    EXPECT_TRUE(notice().showing());
    EXPECT_TRUE(noSongViewShows());
    controller->importStatusChanged(CVNImportStatusReadyToPlay);
    clock.advance(0.5);
    EXPECT_EQ(controller->warningNoticeText(), QString());
    EXPECT_FALSE(notice().showing());
    EXPECT_FALSE(noSongViewShows());
}

// A song that cannot be read because the audio libraries did not load: the notice says which and why, not that the
// file is at fault; once they load the usual notice is back.
TEST_F(AppControllerTest, WithoutTheAudioLibrariesTheNoticeNamesTheLibrary) {
    {
        auto names = platform::ffmpeg::testing::builtLibraryNames();
        names[platform::ffmpeg::testing::kAvformat] = "libvellora-absent-avformat.so.59";
        // The replaced name holds only inside this block; the load after it succeeds because the
        // built names are back by then.
        const platform::ffmpeg::testing::ScopedLibraryNames missing(names);
        ASSERT_FALSE(platform::ffmpeg::load());
        controller->importStatusChanged(CVNImportStatusInvalidFile);
        // Only the beginning is compared, since what follows the last colon is the system loader's
        // own reason and differs between machines.
        EXPECT_TRUE(controller->warningNoticeText().startsWith(
            QStringLiteral("This file cannot be played by Vellora: the audio library libvellora-absent-avformat.so.59 "
                           "could not be loaded: ")))
            << controller->warningNoticeText().toStdString();
    }
    ASSERT_TRUE(platform::ffmpeg::load());
    controller->importStatusChanged(CVNImportStatusInvalidFile);
    EXPECT_EQ(controller->warningNoticeText(), QStringLiteral("This file cannot be played by Vellora."));
}

TEST_F(AppControllerTest, TheWarningNoticeIsSizedToItsTextAndStaysUntilCleared) {
    // The notice is the text's box plus 70 across and 40 down, each rounded up to a whole number:
    // 123.2 + 70 = 193.2 gives 194, and 40.5 + 40 = 80.5 gives 81. Even 0.01 over adds a whole
    // point, so the text is not cut off.
    struct Row {
        QSizeF text;
        QSizeF notice;
    } const rows[] = {
        {{123.2, 40.5}, {194, 81}}, {{123.0, 40.0}, {193, 80}}, {{0, 0}, {70, 40}},
        {{500, 400}, {570, 440}},   {{0.01, 0.99}, {71, 41}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AppController::warningNoticeSizeForTextBox(r.text), r.notice)
            << r.text.width() << " x " << r.text.height();

    controller->setWarningNoticeText(QStringLiteral("This song is missing.\n\nVellora is looking here:\n/a/b.mp3"));
    clock.advance(0.5);
    EXPECT_TRUE(notice().showing());
    // The limits follow from the same margins: 70 is the width for an empty text, 570 that for a
    // text box 500 wide.
    EXPECT_GE(notice().width(), 70);
    EXPECT_LE(notice().width(), 570);
    // The text has four lines, the empty one included, so the notice needs four line heights and
    // the margin of 40; the 1 taken off allows for rounding.
    EXPECT_GE(notice().height(), 40 + ui->warningNoticeTextField->fontMetrics().height() * 4 - 1);
    clock.advance(60);
    EXPECT_TRUE(notice().showing()) << "no duration: it stays";
    controller->setWarningNoticeText(QString());
    clock.advance(0.5);
    EXPECT_FALSE(notice().showing());
}

TEST_F(AppControllerTest, TheEndlessLoopWarningComesFromAnyThreadAndFadesAfterTenSeconds) {
    std::thread engine([] {
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("CVNAudioPlaybackEngineInfiniteLoopNotification"), {},
            QVariantMap{{QStringLiteral("warningText"), QStringLiteral("The loop never ends.")}});
    });
    // Once the thread has ended the notification has surely been posted, so a text still empty
    // shows that the controller put the work off instead of touching views from that thread.
    engine.join();
    EXPECT_EQ(controller->warningNoticeText(), QString()) << "not shown off the main thread";
    // Runs what was queued for the main thread, and the ten seconds count from about here.
    clock.settle();
    EXPECT_EQ(controller->warningNoticeText(), QStringLiteral("The loop never ends."));
    clock.advance(9.5);
    EXPECT_TRUE(notice().showing());
    // This makes 10.5 s in all, enough for the ten seconds and the fade after them.
    clock.advance(1.0);
    EXPECT_FALSE(notice().showing());
}

TEST_F(AppControllerTest, ModeButtonsFollowTheModeAndTheLibrary) {
    // With the library hidden, the current mode's button is on and disabled, the other two off and
    // enabled. Showing the library turns all three off but leaves them enabled, so that any of
    // them leads back to a pane. Forcing it disables every button, the library's own too, and wins
    // over show, as the last two rows tell.
    struct Row {
        int32_t mode;
        bool show;
        bool force;
        int tunes, waveform, equalizer, lyrics;          // states
        bool tunesOn, waveformOn, equalizerOn, lyricsOn; // enabled
    } const rows[] = {
        {0, false, false, 0, 1, 0, 0, true, false, true, true},
        {1, false, false, 0, 0, 1, 0, true, true, false, true},
        {2, false, false, 0, 0, 0, 1, true, true, true, false},
        {2, true, false, 1, 0, 0, 0, true, true, true, true},
        {0, true, false, 1, 0, 0, 0, true, true, true, true},
        {1, false, true, 1, 0, 0, 0, false, false, false, false},
        {1, true, true, 1, 0, 0, 0, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.show << " " << r.force);
        controller->setAppMode(r.mode);
        controller->setShowTunesList(r.show);
        // Set last and for every row, because a value left over from the row before would override
        // both the mode and the show flag.
        controller->setForceShowTunesList(r.force);
        EXPECT_EQ(controller->tunesModeState().toInt(), r.tunes);
        EXPECT_EQ(controller->waveformModeState().toInt(), r.waveform);
        EXPECT_EQ(controller->equalizerModeState().toInt(), r.equalizer);
        EXPECT_EQ(controller->lyricsModeState().toInt(), r.lyrics);
        EXPECT_EQ(controller->tunesButtonEnabled(), r.tunesOn);
        EXPECT_EQ(controller->waveformButtonEnabled(), r.waveformOn);
        EXPECT_EQ(controller->equalizerButtonEnabled(), r.equalizerOn);
        EXPECT_EQ(controller->lyricsButtonEnabled(), r.lyricsOn);
    }
}

TEST_F(AppControllerTest, ClickingModeButtonsChangesTheModeAndTheLibraryOnlyWhenItMeansSomething) {
    controller->setForceShowTunesList(false);
    controller->setAppMode(0);
    controller->setShowTunesList(false);
    // The marks are made visible so that the side bar has a width, 260, to lose when the library
    // covers the panes and to get back afterwards.
    auto sideBar = controller->tunesAndMarksSideBarViewController();
    sideBar->setMarksVisible(true, false);
    controller->updateModeButtonsStateAndEnabled();
    EXPECT_EQ(ui->marksSplitContainerView->width(), 260);

    auto counter = std::make_shared<Counter>();
    // Registered while the mode is already 0, so setting 0 again must leave the count at nothing.
    controller->addObserver(counter, QStringLiteral("appMode"), platform::KeyValueObservingOptionNew, nullptr);
    controller->setAppMode(0);
    EXPECT_EQ(counter->reports, 0) << "the same mode notifies nobody";
    // Turning off the button of the mode in use is refused, since one mode always has to be the
    // current one.
    controller->setWaveformModeState(0);
    EXPECT_EQ(controller->waveformModeState().toInt(), 1) << "the shown mode's button cannot be turned off";

    controller->setEqualizerModeState(1);
    EXPECT_EQ(controller->appMode(), 1);
    // One click gives one report, so observers do not do their work twice.
    EXPECT_EQ(counter->reports, 1);
    EXPECT_FALSE(controller->showTunesList());
    EXPECT_EQ(controller->waveformModeState().toInt(), 0);
    EXPECT_TRUE(controller->waveformButtonEnabled());
    EXPECT_EQ(controller->equalizerModeState().toInt(), 1);
    EXPECT_FALSE(controller->equalizerButtonEnabled());

    // The library over the panes: every mode button off and enabled, the side bar collapsed.
    controller->setTunesModeState(1);
    EXPECT_TRUE(controller->showTunesList());
    for (const QVariant& s :
         {controller->waveformModeState(), controller->equalizerModeState(), controller->lyricsModeState()})
        EXPECT_EQ(s.toInt(), 0);
    EXPECT_TRUE(controller->waveformButtonEnabled() && controller->equalizerButtonEnabled() &&
                controller->lyricsButtonEnabled());
    // The side bar collapses with the library shown, although its marks were never switched off.
    EXPECT_EQ(ui->marksSplitContainerView->width(), 0);
    // Lyrics from the library: the library hides, the side bar comes back.
    controller->setLyricsModeState(1);
    EXPECT_EQ(controller->appMode(), 2);
    EXPECT_FALSE(controller->showTunesList());
    EXPECT_EQ(ui->marksSplitContainerView->width(), 260);
    controller->removeObserver(counter.get(), QStringLiteral("appMode"));
}

TEST_F(AppControllerTest, RestorationTakesValidValuesAndIgnoresWrongOnes) {
    // Three cases are told apart. A value that is missing gives the default, mode 0 and the
    // library hidden. A number out of range, such as 5 or -1, gives mode 0 as well. A mode that is
    // no whole number, such as 1.5, a text or a list, is ignored and the mode stays as it was.
    struct Row {
        const char* name;
        QVariantMap coder;
        int32_t mode;
        bool show;
    } const rows[] = {
        {"nothing saved", {}, 0, false},
        {"lyrics", {{"appMode", 2}, {"showTunesList", false}}, 2, false},
        {"equalizer as a state file gives it back", {{"appMode", 1.0}, {"showTunesList", true}}, 1, true},
        {"mode above the range", {{"appMode", 5}, {"showTunesList", false}}, 0, false},
        {"negative mode", {{"appMode", -1}}, 0, false},
        {"mode as text", {{"appMode", QStringLiteral("1")}, {"showTunesList", false}}, 2, false},
        {"fractional mode", {{"appMode", 1.5}}, 2, false},
        {"mode as a list", {{"appMode", QVariantList{1}}}, 2, false},
        {"flag as a number", {{"appMode", 1}, {"showTunesList", 1}}, 1, true},
        {"flag as text", {{"appMode", 0}, {"showTunesList", QStringLiteral("yes")}}, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts from mode 2 with the library shown, the opposite of the defaults, so a value that
        // was ignored can be told from one that was reset. A flag given as a number or a text ends
        // as true, which is also where it started.
        controller->setAppMode(2);
        controller->setShowTunesList(true);
        controller->restoreStateWithCoder(r.coder);
        EXPECT_EQ(controller->appMode(), r.mode);
        EXPECT_EQ(controller->showTunesList(), r.show);
    }
    // Lyrics restored with the library hidden: the lyrics button is on and disabled.
    controller->setForceShowTunesList(false);
    controller->restoreStateWithCoder({{QStringLiteral("appMode"), 2}, {QStringLiteral("showTunesList"), false}});
    EXPECT_EQ(controller->lyricsModeState().toInt(), 1);
    EXPECT_FALSE(controller->lyricsButtonEnabled());
}

TEST_F(AppControllerTest, TheLayoutSurvivesTheStateFile) {
    QTemporaryDir dir;
    controller->setAppMode(1);
    controller->setShowTunesList(true);
    // Up Next is shown in the side bar in place of the marks, which is why marksVisible is
    // expected to be false below.
    controller->tunesAndMarksSideBarViewController()->setUpNextVisible(true, false);
    QVariantMap coder;
    controller->encodeRestorableStateWithCoder(coder);
    EXPECT_EQ(coder.value(QStringLiteral("appMode")), QVariant(1));
    EXPECT_EQ(coder.value(QStringLiteral("marksVisible")), QVariant(false));

    // Carries a ready-made map through the store unchanged: saved hands it over when the store
    // writes, loaded takes in what the store read. It names no key paths, so nothing but the map
    // travels.
    struct Saved : appkit::RestorableState {
        QVariantMap coder;
        QStringList restorableStateKeyPaths() const override { return {}; }
        QVariant restorableValue(const QString&) const override { return {}; }
        void restoreValue(const QString&, const QVariant&) override {}
        void encodeRestorableState(QVariantMap& c) const override { c = coder; }
        void restoreState(const QVariantMap& c) override { coder = c; }
    } saved, loaded;
    saved.coder = coder;
    appkit::RestorationStore store(dir.filePath(QStringLiteral("state.json")));
    store.registerObject(QStringLiteral("main"), &saved);
    ASSERT_TRUE(store.save());
    // A second store on the same file has only what was written to disk, so the values really pass
    // through the file, where the mode may come back as 1.0 instead of 1.
    appkit::RestorationStore again(dir.filePath(QStringLiteral("state.json")));
    again.load();
    ASSERT_TRUE(again.restore(QStringLiteral("main"), &loaded));

    // The old controller goes before the new one is made on the same window, so that the two never
    // drive it together and nothing but the loaded map can bring the layout back.
    controller.reset();
    controller = make();
    controller->restoreStateWithCoder(loaded.coder);
    EXPECT_EQ(controller->appMode(), 1);
    EXPECT_TRUE(controller->showTunesList());
    EXPECT_TRUE(controller->tunesAndMarksSideBarViewController()->upNextVisible());
    EXPECT_FALSE(controller->tunesAndMarksSideBarViewController()->marksVisible());
}

TEST_F(AppControllerTest, PanesAreNamedContainersInTheirPlaces) {
    const std::pair<QWidget*, const char*> places[] = {
        {ui->modeContainerView, "MacVelloraModeViewController"},
        {ui->scrubberWaveformContainerView, "MacScrubberWaveformViewController"},
        {ui->tempoPitchControllerContainerView, "TempoPitchViewController"},
        {ui->bottomToolbarContainerView, "MacBottomToolbarViewController"},
        {ui->marksSplitContainerView, "MacTunesAndMarksSideBarViewController"},
        {ui->topToolbarContainerView, "MacTopToolbarViewController"},
    };
    for (const auto& [container, name] : places) {
        auto* pane = container->findChild<CVNResponderVCView*>(QString::fromLatin1(name));
        ASSERT_TRUE(pane) << name;
        // findChild also looks in deeper levels, so the parent is checked to be sure that the pane
        // sits directly in its container.
        EXPECT_EQ(pane->parentWidget(), container) << name;
        // The view's controller stands behind it in the responder chain.
        EXPECT_TRUE(pane->viewController()) << name;
        EXPECT_EQ(pane->nextResponder(), pane->viewController().get()) << name;
    }
    // Two calls must give the same object; a second pane made on demand would not be the one in
    // the window.
    EXPECT_EQ(controller->velloraModeViewController(), controller->velloraModeViewController()) << "made once";
}

} // namespace

// Which outcomes of an import the status line tells instead of the results alert: only one file handed over by
// itself that became the one song, with nothing failed, passed over or brought in beside it.
TEST(AppControllerImportOutcome, OnlyOneSongHandedOverByItselfWithNothingElseGoesToTheStatus) {
    using Results = CVNMediaController::ImportResults;
    const QUrl song = QUrl::fromLocalFile(QStringLiteral("/music/Reel.ogg"));
    const QUrl other = QUrl::fromLocalFile(QStringLiteral("/music/Jig.wma"));
    // Builds the map of results that an import ends with, so that a case below states only the
    // values and not their keys.
    const auto results = [&](Results media, quint64 mediaErrors, Results lyrics, Results configs, quint64 passedOver,
                             bool cancelled) {
        return QVariantMap{{kCVNImportResultsKeyMediaItems, QVariant::fromValue(media)},
                           {kCVNImportResultsKeyMediaErrorCount, mediaErrors},
                           {kCVNImportResultsKeyLyricsResults, QVariant::fromValue(lyrics)},
                           {kCVNImportResultsKeyConfigResults, QVariant::fromValue(configs)},
                           {kCVNImportResultsKeyPassedOverCount, passedOver},
                           {kCVNImportResultsKeyCancelled, cancelled}};
    };
    const Results one{{song, 1}};
    const Results two{{song, 1}, {other, 2}};
    // The first case is the only one that may go to the status line, and each later one departs
    // from it. The second has the very same results and fails on oneFile alone. In the third, two
    // files and one error leave one song, so the count of songs by itself is not enough to decide.
    const struct {
        const char* what;
        QVariantMap results;
        qsizetype songs;
        bool oneFile;
        bool toStatus;
    } cases[] = {
        {"one song handed over", results(one, 0, {}, {}, 0, false), 1, true, true},
        {"one file chosen among several", results(one, 0, {}, {}, 0, false), 1, false, false},
        {"a refused file beside it", results(two, 1, {}, {}, 0, false), 1, true, false},
        {"two songs", results(two, 0, {}, {}, 0, false), 2, true, false},
        {"no song came in", results(one, 1, {}, {}, 0, false), 0, true, false},
        {"lyrics beside it", results(one, 0, {{other, 1}}, {}, 0, false), 1, true, false},
        {"settings beside it", results(one, 0, {}, {{other, 1}}, 0, false), 1, true, false},
        {"other files passed over", results(one, 0, {}, {}, 3, false), 1, true, false},
        {"cancelled", results(one, 0, {}, {}, 0, true), 1, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppController::importOutcomeFitsTheStatus(c.results, c.songs, c.oneFile), c.toStatus) << c.what;
}
