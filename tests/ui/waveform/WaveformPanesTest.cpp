#include "ui/waveform/MacScrubberWaveformViewController.h"
#include "ui/waveform/MacZoomedWaveformViewController.h"

#include "WaveformTestObjects.h"
#include "app/AppWindowControllers.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainThreadFrames.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/waveform/MarksEditorWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using Fake = WaveformFakeObject;

struct FakeServices : CVNPaneServices {
    std::shared_ptr<Fake> playback = std::make_shared<Fake>();
    platform::ObjectPtr appController() override { return nullptr; }
    platform::ObjectPtr audioPlaybackController() override { return playback; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return nullptr; }
    std::shared_ptr<CVNConfigData> configData() override { return nullptr; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return nullptr; }
    platform::ObjectPtr currentItemLocalData() override { return nullptr; }
    bool equalizationEnabled() override { return false; }
};

// Peaks for a song of the given length, one value per 396 frames at 44.1 kHz.
QByteArray songPeaks(double seconds) {
    const auto n = size_t(seconds * 44100.0 / 396.0);
    std::vector<uint16_t> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = uint16_t(2000 + (i * 7919) % 30000);
    QByteArray data(qsizetype(n * 2), Qt::Uninitialized);
    std::memcpy(data.data(), values.data(), n * 2);
    return data;
}

// The moments the frames of the main thread collect what other threads left for it.
std::vector<platform::MainThreadFrames::Moment> g_collectedAt;
void noteCollection(platform::MainThreadFrames::Moment moment) {
    g_collectedAt.push_back(moment);
}

struct PaneTest : ::testing::Test {
    appkit::VirtualClockScope clock;
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::vector<uint64_t> scrubActions;
    double playerTime = 0;
    int exportStatus = 0;

    void SetUp() override {
        CVNPaneServices::install(services);
        auto& p = *services->playback;
        p.set("mediaItemDuration", 600.0);
        p.set("playbackStartTime", 0.0);
        p.set("playbackEndTime", 600.0);
        p.set("mediaItemCurrentPosition", 0.0);
        p.set("loopPositionBMaximum", 600.0);
        p.set("loopPositionA", 10.0);
        p.set("loopPositionB", 20.0);
        p.set("loopEnabled", false);
        p.set("sortedAudioMarkArray", QVariantList());
        p.set("outputTempoChange", 0.0);
        p.set("playheadAction", 0);
        p.set("playheadActionTime", 0.0);
    }
    void TearDown() override {
        platform::DispatchQueue::drainMainQueue();
        CVNPaneServices::install(nullptr);
    }
    void access(MacBaseWaveformViewController& pane) {
        MacBaseWaveformViewController::PlayerAccess a;
        a.setUserScrubAction = [this](uint64_t action) { scrubActions.push_back(action); };
        a.userIsScrubbing = [this] { return !scrubActions.empty() && scrubActions.back() != 1; };
        a.exportStatus = [this] { return exportStatus; };
        a.currentTime = [this] { return playerTime; };
        pane.setPlayerAccess(a);
    }
    static void turn() { platform::DispatchQueue::drainMainQueue(); }
    // A close view shown at 800 x 200, with its overlays in place.
    std::shared_ptr<MacZoomedWaveformViewController> shownCloseView() {
        auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
        access(*pane);
        pane->view()->resize(800, 200);
        pane->view()->show();
        turn();
        return pane;
    }
};

TEST_F(PaneTest, TheCloseViewGlidesUnderTheFixedPlayheadWhilePlaying) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    QWidget* view = pane->view();
    view->resize(800, 200);
    view->show();
    services->playback->set("currentItemWaveFormData", songPeaks(600));
    turn();
    ASSERT_GT(pane->helper()->numSamplesForDisplay(), 60000u);
    EXPECT_TRUE(pane->canUpdateDisplay());
    // The document is the song plus one visible width; time 0 sits under the playhead.
    const int visible = pane->scrollView()->viewport()->width();
    EXPECT_EQ(pane->waveFormView()->width(), int(pane->helper()->numSamplesForDisplay()) + visible);
    EXPECT_EQ(pane->helper()->fitDataDrawingOffset(), std::ceil(0.5f * visible));

    // Stopped at 90 s: the view jumps there at once.
    services->playback->set("mediaItemCurrentPosition", 90.0);
    turn();
    EXPECT_NEAR(pane->clipOriginX(), 10000, 1);
    EXPECT_FALSE(pane->displayTimerRunning());

    // Playing: the timer runs and a linear glide heads 5 × 1.5 s ahead of the player.
    playerTime = 90.0;
    pane->setPlayheadAction(1, 90.0);
    turn();
    EXPECT_TRUE(pane->displayTimerRunning());
    ASSERT_TRUE(pane->glideRunning());
    EXPECT_NEAR(pane->glideTargetX() - 10000, 833.33, 0.5);
    // While it glides, what the player tells the main thread waits for its frames: one collection a frame of the
    // display (the offscreen screen's 60 a second).
    EXPECT_TRUE(platform::MainThreadFrames::stepping());
    platform::MainThreadFrames::addCollector(noteCollection);
    g_collectedAt.clear();
    const double before = pane->clipOriginX();
    clock.advance(1.0);
    const double after = pane->clipOriginX();
    EXPECT_NEAR(double(g_collectedAt.size()), 60, 1);
    EXPECT_EQ(std::count(g_collectedAt.begin(), g_collectedAt.end(), platform::MainThreadFrames::Moment::FrameBegins),
              ptrdiff_t(g_collectedAt.size()));
    // A 7.5 s glide over 833 points: about 111 points per second, the playback speed.
    EXPECT_NEAR(after - before, 111.1, 2);
    // The same action and time again change nothing.
    const double target = pane->glideTargetX();
    pane->setPlayheadAction(1, 90.0);
    EXPECT_EQ(pane->glideTargetX(), target);

    // At +50 % the look-ahead is 1250 points; the next tick re-aims from the live time.
    services->playback->set("outputTempoChange", 50.0);
    playerTime = 96.0;
    clock.advance(4.0);
    EXPECT_NEAR(pane->glideTargetX() - 96.0 / 0.009, 1250, 0.5);

    // Stopping jumps to the stopped position and ends the timer; what waits wakes the main thread at once again.
    g_collectedAt.clear();
    pane->setPlayheadAction(0, 97.2);
    EXPECT_FALSE(pane->displayTimerRunning());
    EXPECT_FALSE(pane->glideRunning());
    EXPECT_NEAR(pane->clipOriginX(), 10800, 1);
    EXPECT_FALSE(platform::MainThreadFrames::stepping());
    EXPECT_EQ(g_collectedAt, std::vector{platform::MainThreadFrames::Moment::SteppingEnds});
}

TEST_F(PaneTest, WithoutPeaksTheCloseViewHoldsStill) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    services->playback->set("currentItemWaveFormData", songPeaks(60));
    turn();
    services->playback->set("currentItemWaveFormData", QVariant());
    turn();
    EXPECT_FALSE(pane->canUpdateDisplay());
    const double origin = pane->clipOriginX();
    pane->setPlayheadAction(1, 30.0);
    clock.advance(2.0);
    EXPECT_EQ(pane->clipOriginX(), origin);
    EXPECT_FALSE(pane->displayTimerRunning());
}

TEST_F(PaneTest, AnExportFreezesThePositionViews) {
    auto pane = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 72);
    services->playback->set("mediaItemDuration", 180.0);
    services->playback->set("mediaItemCurrentPosition", 65.5);
    turn();
    EXPECT_EQ(pane->currentTimeTextField()->text(), QStringLiteral("1:05.500"));
    EXPECT_EQ(pane->remainingTimeTextField()->text(), QStringLiteral("-1:54.500"));
    exportStatus = 1;
    services->playback->set("mediaItemCurrentPosition", 100.0);
    turn();
    EXPECT_EQ(pane->currentTimeTextField()->text(), QStringLiteral("1:05.500"));
}

TEST_F(PaneTest, TheWholeSongFitsTheWidthLessTheMargins) {
    auto pane = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    access(*pane);
    services->playback->set("mediaItemDuration", 180.0);
    QWidget* view = pane->view();
    view->resize(900, 72);
    view->show();
    turn();
    const int width = pane->waveFormView()->width();
    services->playback->set("currentItemWaveFormData", songPeaks(180));
    turn();
    pane->helper()->recalculateSecondsPerPointIfNecessary();
    EXPECT_DOUBLE_EQ(pane->helper()->secondsPerPoint(), 180.0 / (width - 50));
    EXPECT_EQ(pane->waveFormControl()->size(), pane->waveFormView()->size());
    EXPECT_EQ(pane->waveFormControl()->drawingOffset(), QPointF(25, 0));
}

TEST_F(PaneTest, ScrollGesturesScrubAndAVerticalSwipeDoesNot) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    services->playback->set("mediaItemCurrentPosition", 50.0);
    turn();
    auto event = [](Qt::ScrollPhase phase, QPoint pixels) {
        CVNScrollWheelEvent e;
        e.phase = phase;
        e.pixelDelta = pixels;
        return e;
    };
    pane->scrollingEventChanged(event(Qt::ScrollBegin, {0, 10}));
    turn();
    EXPECT_TRUE(scrubActions.empty());
    pane->scrollingEventChanged(event(Qt::ScrollBegin, {10, 0}));
    pane->scrollingEventChanged(event(Qt::ScrollUpdate, {10, 0}));
    pane->scrollingEventChanged(event(Qt::ScrollEnd, {0, 0}));
    turn();
    EXPECT_EQ(scrubActions, (std::vector<uint64_t>{3, 1}));
    // Negated in the close view: 10 points at 0.009 s per point back.
    EXPECT_NEAR(services->playback->valueForKey("mediaItemCurrentPosition").toDouble(), 49.91, 1e-9);
    // A wheel without phases still scrubs, and its scrub ends after the turns stop.
    scrubActions.clear();
    CVNScrollWheelEvent wheel;
    wheel.angleDelta = QPoint(0, -120);
    pane->scrollingEventChanged(wheel);
    turn();
    EXPECT_EQ(scrubActions, std::vector<uint64_t>{3});
    clock.advance(MacBaseWaveformViewController::kWheelScrubTimeout + 0.01);
    EXPECT_EQ(scrubActions, (std::vector<uint64_t>{3, 1}));
    // A scrub past the start stops at the start.
    pane->scrollingEventChanged(event(Qt::ScrollBegin, {10, 0}));
    pane->scrollingEventChanged(event(Qt::ScrollUpdate, {100000, 0}));
    turn();
    EXPECT_EQ(services->playback->valueForKey("mediaItemCurrentPosition").toDouble(), 0.0);
}

TEST_F(PaneTest, ImportProgressRefreshesTheHandlesEveryFivePercent) {
    auto pane = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 72);
    turn();
    struct Case {
        int status;
        float progress;
        bool refresh;
    };
    for (const Case& c :
         {Case{6, 5.3f, true}, Case{6, 0.5f, true}, Case{6, 4.9f, false}, Case{6, 0.05f, false}, Case{7, 3.3f, true}}) {
        SCOPED_TRACE(c.progress);
        services->playback->set("mediaItemDuration", 0.0);
        pane->helper()->setDuration(0);
        services->playback->set("mediaItemDuration", 120.0);
        pane->updateDisplayForMild(nullptr, c.status, c.progress);
        EXPECT_EQ(pane->helper()->duration(), c.refresh ? 120.0 : 0.0);
    }
}

} // namespace

namespace {

// The whole-song view's loop times: dim while the loop is off. A window that comes up shows them as they are; a
// change while they show fades them, one fade at a time.
TEST_F(PaneTest, TheLoopTimesTakeTheirFirstStateAtOnceAndFadeOnlyOnAChangeInView) {
    auto pane = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    access(*pane);
    pane->view()->resize(1000, 72);
    pane->view()->show();
    turn();
    auto* loopA = pane->view()->findChild<QLabel*>(QStringLiteral("loopATextField"));
    auto* loopB = pane->view()->findChild<QLabel*>(QStringLiteral("loopBTextField"));
    ASSERT_TRUE(loopA && loopB);
    const auto opacity = [](QLabel* label) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    const auto fading = [](QLabel* label) {
        int running = 0;
        for (auto* fade : label->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly))
            running += fade->state() == QAbstractAnimation::Running;
        return running;
    };
    for (QLabel* label : {loopA, loopB}) {
        EXPECT_DOUBLE_EQ(opacity(label), 0.3) << "dim from the start";
        EXPECT_EQ(fading(label), 0) << "without a fade";
    }

    auto& p = *services->playback;
    struct Row {
        const char* what;
        QList<bool> enabled; // set one after the other within one turn
        double ends;
    } const rows[] = {
        {"the loop switched on", {true}, 1.0},
        {"off and on again at once", {false, true}, 1.0},
        {"switched off", {false}, 0.3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const bool on : r.enabled) {
            p.set("loopEnabled", on);
            turn();
        }
        EXPECT_LE(fading(loopA), 1) << "one fade at a time";
        QDeadlineTimer deadline(30000);
        while ((fading(loopA) || fading(loopB)) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_DOUBLE_EQ(opacity(loopA), r.ends);
        EXPECT_DOUBLE_EQ(opacity(loopB), r.ends);
    }
}

TEST_F(PaneTest, TheLoopAndTitleNoticesFollowTheController) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    auto& p = *services->playback;
    p.set("isPlaying", false);
    p.set("loopStatusLabelText", QStringLiteral("Loop 2 of 4"));
    turn();
    EXPECT_EQ(pane->loopInfoDisplayTextField()->text(), QStringLiteral("Loop 2 of 4"));
    EXPECT_GT(pane->loopInfoDisplayView()->alpha(), 0);
    p.set("loopStatusLabelText", platform::nullValue());
    turn();
    EXPECT_EQ(pane->loopInfoDisplayView()->alpha(), 0);
    // Stopped, the title stays a minute; starting playback fades it.
    p.set("mildTitleAndNotes", QStringLiteral("Practice Song"));
    turn();
    EXPECT_TRUE(pane->songTitleAndNoteView()->showing());
    EXPECT_NEAR(pane->songTitleAndNoteView()->durationRemaining(), 60.0, 0.5);
    p.set("isPlaying", true);
    turn();
    clock.advance(1.0);
    EXPECT_FALSE(pane->songTitleAndNoteView()->showing());
}

// The mark overlay: a new label shows for its time, the same one is kept longer, a label without an end stays until
// the label goes, and another mark's label replaces it through a fade.
TEST_F(PaneTest, TheMarkOverlayShowsKeepsReplacesAndFadesTheLabel) {
    auto pane = shownCloseView();
    auto* overlay = pane->audioMarkDisplayView();
    ASSERT_TRUE(overlay);
    const auto song = std::make_shared<Fake>(), other = std::make_shared<Fake>();
    const auto verse = std::make_shared<Fake>(), chorus = std::make_shared<Fake>();

    pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 2.0);
    EXPECT_TRUE(overlay->showing());
    EXPECT_EQ(pane->audioMarkDisplayTextField()->text(), QStringLiteral("Verse"));
    EXPECT_FALSE(pane->audioMarkDisplayInfinite());
    const QSizeF text = CVNStringDrawing::cvnSizeWithFont(QStringLiteral("Verse"),
                                                          &pane->audioMarkDisplayTextField()->font(), QSizeF(500, 300));
    EXPECT_EQ(overlay->width(), int(std::ceil(text.width())) + 70);
    EXPECT_EQ(overlay->height(), int(std::ceil(text.height())) + 40);
    EXPECT_FALSE(pane->changeAudioMarkDisplayText(QStringLiteral("Verse"))) << "the same text changes nothing";

    clock.advance(1.5);
    pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 2.0); // the same mark again: kept longer
    clock.advance(1.5);
    EXPECT_TRUE(overlay->showing()) << "extended past its first two seconds";
    clock.advance(3.0);
    EXPECT_FALSE(overlay->showing());

    pane->displayAudioMark(chorus, song, QStringLiteral("Chorus"), 0);
    EXPECT_TRUE(overlay->showing());
    EXPECT_TRUE(pane->audioMarkDisplayInfinite());
    clock.advance(120);
    EXPECT_TRUE(overlay->showing()) << "a label without an end stays";

    // Another mark's label while one shows: out, then in with the new text.
    pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 2.0);
    clock.advance(1.0);
    turn();
    EXPECT_EQ(pane->audioMarkDisplayTextField()->text(), QStringLiteral("Verse"));
    EXPECT_TRUE(overlay->showing()) << "shown again after the fade";
    EXPECT_FALSE(pane->audioMarkDisplayInfinite());

    // The label goes with the song: at once.
    pane->displayAudioMark(nullptr, other, QString(), 2.0);
    clock.advance(1.0);
    turn();
    EXPECT_FALSE(overlay->showing());
    EXPECT_FALSE(pane->audioMarkDisplayInfinite());
}

// A click puts the mark's label away; play, stop and another song each make the next label a new one, so that a
// mark of the next song with the same label shows for its own time instead of being taken for the old one.
TEST_F(PaneTest, TheMarkOverlayFadesWhenClickedAndItsTextGoesWithPlayStopAndTheSong) {
    auto pane = shownCloseView();
    auto* overlay = pane->audioMarkDisplayView();
    ASSERT_TRUE(overlay);
    const auto song = std::make_shared<Fake>(), next = std::make_shared<Fake>();
    const auto verse = std::make_shared<Fake>(), nextVerse = std::make_shared<Fake>();
    auto& p = *services->playback;

    pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 0);
    ASSERT_TRUE(overlay->showing());
    const QPointF inside = QRectF(overlay->rect()).center();
    QMouseEvent down(QEvent::MouseButtonPress, inside, overlay->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, inside, overlay->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &down);
    QCoreApplication::sendEvent(overlay, &up);
    clock.advance(1.0);
    turn();
    EXPECT_FALSE(overlay->showing()) << "a click fades the label";

    for (const bool playing : {true, false}) {
        pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 0);
        EXPECT_EQ(pane->audioMarkDisplayText(), QStringLiteral("Verse"));
        p.set("isPlaying", playing);
        turn();
        EXPECT_TRUE(pane->audioMarkDisplayText().isNull()) << (playing ? "play" : "stop") << " keeps the text";
    }

    // Shown without an end in one song, then the next song's mark of the same label: shown anew for its time.
    pane->displayAudioMark(verse, song, QStringLiteral("Verse"), 0);
    ASSERT_TRUE(pane->audioMarkDisplayInfinite());
    pane->updateForMildChange();
    EXPECT_TRUE(pane->audioMarkDisplayText().isNull()) << "a song change keeps the text";
    pane->displayAudioMark(nextVerse, next, QStringLiteral("Verse"), 3.0);
    clock.advance(1.0);
    turn();
    EXPECT_TRUE(overlay->showing());
    EXPECT_FALSE(pane->audioMarkDisplayInfinite()) << "the next song's label was taken for the old one";
    clock.advance(3.0);
    EXPECT_FALSE(overlay->showing()) << "the next song's label keeps the old one's endless time";
}

// A mark the user picks reruns the position update, so the close view and its label catch up at once.
TEST_F(PaneTest, AMarkSelectedByTheUserRerunsThePositionUpdate) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    auto& p = *services->playback;
    p.set("mediaItemCurrentPosition", 12.0);
    turn();
    pane->helper()->setCenterTime(40.0);
    p.set("audioMarkSelectedByUser", QVariant::fromValue(platform::ObjectPtr(std::make_shared<Fake>())));
    turn();
    EXPECT_DOUBLE_EQ(pane->helper()->centerTime(), 12.0);
}

namespace {
// Stands in for the marks editor window: records the rows it is asked to edit.
class RecordingMarksEditor : public appkit::WindowController, public MarksEditorWindow {
public:
    static inline int made = 0;
    QList<platform::ObjectPtr> edited;
    RecordingMarksEditor() { ++made; }
    void editAudioMarkProxy(const platform::ObjectPtr& proxy) override { edited.append(proxy); }
};
} // namespace

// "Edit Mark" in a mark's menu opens the marks editor on that mark's row; one editor serves every mark.
TEST_F(PaneTest, EditMarkInAMarksMenuOpensTheMarksEditorOnItsRow) {
    RecordingMarksEditor::made = 0;
    AppWindowControllerFactory::registerWindowController(
        MarksEditorWindow::kClassName, [](const QVariantMap&) { return std::make_shared<RecordingMarksEditor>(); });
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    QMenu* shown = nullptr;
    pane->setMenuPresenter([&](QMenu* menu, const QPointF&) { shown = menu; });
    const auto verse = std::make_shared<Fake>(), chorus = std::make_shared<Fake>(), stray = std::make_shared<Fake>();
    const auto verseRow = std::make_shared<Fake>(), chorusRow = std::make_shared<Fake>();
    verseRow->set("audioMark", QVariant::fromValue(platform::ObjectPtr(verse)));
    chorusRow->set("audioMark", QVariant::fromValue(platform::ObjectPtr(chorus)));
    auto& p = *services->playback;
    const auto list = [](std::initializer_list<platform::ObjectPtr> objects) {
        QVariantList out;
        for (const auto& o : objects)
            out.append(QVariant::fromValue(o));
        return out;
    };
    p.set("sortedAudioMarkArray", list({verse, chorus, stray}));
    p.set("sortedAudioMarkProxyArray", list({verseRow, chorusRow}));
    turn();
    const auto editFor = [&](const platform::ObjectPtr& mark) {
        shown = nullptr;
        pane->macWaveformControlUserDidRightClickOnMark(mark, 5.0, QPointF(10, 10));
        ASSERT_EQ(shown, pane->audioMarkContextMenu());
        auto* edit = shown->findChild<QAction*>(QStringLiteral("editMarkMenuItem"));
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), QStringLiteral("Edit Mark"));
        edit->trigger();
    };
    editFor(chorus);
    editFor(verse);
    editFor(stray); // no row: nothing opens
    const auto editor = std::dynamic_pointer_cast<RecordingMarksEditor>(pane->marksEditor());
    ASSERT_TRUE(editor);
    EXPECT_EQ(RecordingMarksEditor::made, 1);
    EXPECT_EQ(editor->edited, (QList<platform::ObjectPtr>{chorusRow, verseRow}));
    AppWindowControllerFactory::unregisterWindowController(MarksEditorWindow::kClassName);
}

// The drawing type follows its user default while the panes show, without reopening them.
TEST_F(PaneTest, TheDrawingTypeFollowsItsUserDefaultLive) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.removeObject(QStringLiteral("waveformDrawingType"));
    auto close = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    auto whole = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    close->view();
    whole->view();
    EXPECT_EQ(close->waveformDrawingType(), 0);
    defaults.setInteger(1, QStringLiteral("waveformDrawingType"));
    EXPECT_EQ(close->waveformDrawingType(), 1);
    EXPECT_EQ(whole->waveformDrawingType(), 1);
    std::thread([&] { defaults.setInteger(0, QStringLiteral("waveformDrawingType")); }).join();
    turn();
    EXPECT_EQ(close->waveformDrawingType(), 0) << "a change from another thread arrives on the main queue";
    defaults.removeObject(QStringLiteral("waveformDrawingType"));
}

} // namespace

TEST_F(PaneTest, TheCloseViewShowsThePlaybackGradientUnderItsWaveform) {
    auto pane = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    access(*pane);
    pane->view()->resize(800, 200);
    turn();
    // Without peaks the waveform draws nothing: what shows at the foot of the scroll area is its background.
    const QImage picture = pane->view()->grab().toImage();
    QWidget* viewport = pane->scrollView()->viewport();
    // A quarter in, clear of the fixed playhead at the middle.
    const QPoint foot = viewport->mapTo(pane->view(), QPoint(viewport->width() / 4, viewport->height() - 4));
    const QColor seen = picture.pixelColor(foot * picture.devicePixelRatio());
    EXPECT_NE(seen.rgb(), QApplication::palette().color(QPalette::Window).rgb())
        << "the document view filled the close view with the window's grey";
    // The gradient shows through: lighter in the middle than at the foot, as in the whole-song view.
    const QColor middle =
        picture.pixelColor(viewport->mapTo(pane->view(), QPoint(viewport->width() / 4, viewport->height() / 2)) *
                           picture.devicePixelRatio());
    EXPECT_GT(middle.lightness(), seen.lightness());
}
