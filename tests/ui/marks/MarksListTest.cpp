/*
 * Drives the panes that show and edit a song's marks: the mark editor, the switcher that slides
 * editor pages, the label preset list and the marks table with its Morphcue panel. The fixture
 * installs a services object through which panes reach the store and the playback controller, and
 * current() must supply that controller before a pane is made. Changes to the song or its marks
 * reach the controller's rows, and the panes follow those rows, so most checks wait on the main
 * loop. Tests of delays and slides use a virtual clock and move it by hand.
 */
#include "playback/PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/KeyedArchiver.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/MacAudioMarkPresetListEditorViewController.h"
#include "ui/marks/MacMarksEditorViewController.h"
#include "ui/marks/MacMarksSwitcherViewController.h"
#include "ui/marks/MacMarksTableCellView.h"
#include "ui/marks/MacMarksTableViewController.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace vtest::playback;
using MarkPtr = std::shared_ptr<CVNAudioMark>;
using RowPtr = CVNAudioMarkProxy::Ptr;

namespace {

// The panes' shared objects: the fixture's playback controller and store.
struct FixtureServices : CVNPaneServices {
    // Weak pointers keep the installed services from prolonging the life of the fixture's objects.
    // Once those are gone, the getters below return null.
    std::weak_ptr<AudioPlaybackController> apc;
    std::weak_ptr<CVNMediaController> store;
    platform::ObjectPtr appController() override { return nullptr; }
    platform::ObjectPtr audioPlaybackController() override { return apc.lock(); }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store.lock(); }
    std::shared_ptr<CVNConfigData> configData() override {
        const auto s = store.lock();
        return s ? s->configData() : nullptr;
    }
    platform::ManagedObjectContextPtr managedObjectContext() override { return nullptr; }
    platform::ObjectPtr currentItemLocalData() override { return nullptr; }
    bool equalizationEnabled() override { return false; }
};

// Every test gets its own services object. The marks stay in creation order, while the row order
// may differ from it.
struct MarksList : PlaybackFixture {
    std::shared_ptr<FixtureServices> services = std::make_shared<FixtureServices>();
    SongPtr song;
    QList<MarkPtr> marks;

    // The store exists already and can be set here. The playback controller does not, so its
    // pointer stays empty until current() makes it.
    void SetUp() override {
        PlaybackFixture::SetUp();
        CVNTimeIntervalFormatter::installAsRecordFormatter();
        CVNAudioMarkProxy::installAsRowBuilder();
        services->store = controller;
        CVNPaneServices::install(services);
    }
    // Work still queued on the main loop runs first, while the services and hooks it may use are
    // still installed. The static hooks are cleared before the base fixture takes its objects
    // down.
    void TearDown() override {
        drainMain();
        CVNPaneServices::install(nullptr);
        AudioPlaybackController::setAudioMarkProxyArrayBuilder({});
        AudioPlaybackController::setSharedControllerProvider({});
        PlaybackFixture::TearDown();
    }
    // The default length of 100 seconds is the upper bound that the editor's range checks expect.
    // The services get the controller before the song becomes current, so a pane made afterwards
    // finds both.
    AudioPlaybackController& current(const QList<double>& times, double seconds = 100.0) {
        song = addSong(QStringLiteral("Tone"), seconds);
        for (double t : times)
            marks.append(controller->addAudioMarkToMediaItemLocalData(song, t, QVariant()));
        auto& c = make();
        services->apc = apc;
        const std::weak_ptr<AudioPlaybackController> weak = apc;
        AudioPlaybackController::setSharedControllerProvider([weak] { return weak.lock(); });
        c.setCurrentItemLocalData(song);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == times.size(); }));
        return c;
    }
    // With Morphcue on, the initial-values row comes first and each mark moves down by one:
    // rows()[1] is then the first mark.
    QList<RowPtr> rows() const {
        QList<RowPtr> list;
        if (apc)
            for (const QVariant& v : apc->sortedAudioMarkProxyArray())
                list.append(std::dynamic_pointer_cast<CVNAudioMarkProxy>(v.value<platform::ObjectPtr>()));
        return list;
    }
    void inSong(const std::function<void()>& block) {
        cvnPerformBlockAndWait(song, block);
        drainMain();
    }
    // Asking for view() is what makes the view. It gets the narrow width of the side bar, and the
    // drain lets layout and first updates finish.
    template <class P> static std::shared_ptr<P> loaded(std::shared_ptr<P> pane) {
        pane->view()->resize(260, 480);
        drainMain();
        return pane;
    }
};

} // namespace

// ----- mark editor

TEST_F(MarksList, EditorRangesFollowTheTypeTheSongAndTheIncrementalFlag) {
    auto& c = current({10.0, 40.0});
    inSong([&] {
        // The first mark loops from 10 to 20 and the second one stands at 40, in a song of 100
        // seconds. The ranges below follow from these numbers.
        marks[0]->setValueForKey(20.0, QStringLiteral("loopTime"));
        marks[0]->setType(CVNAudioMarkTypeLoop);
        marks[1]->setType(CVNAudioMarkTypeSkip);
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows()[0]->audioMarkType() == CVNAudioMarkTypeLoop; }));
    auto page = loaded(MacAudioBaseViewController::make<MacMarksEditorViewController>());
    page->setSelectedAudioMarkProxy(rows()[0]);
    drainMain();
    EXPECT_TRUE(page->audioMarkTypePopupHidden());
    EXPECT_EQ(page->audioMarkTypeStringValues(), QStringList{QStringLiteral("Loop Mark")});
    // Start and end of a loop bound each other: the start may go from 0 to the end at 20, the end
    // from the start at 10 to the song's end at 100.
    EXPECT_EQ(page->markTimeFormatter()->range(), (CVNRange{0, 20}));
    EXPECT_EQ(page->loopTimeFormatter()->range(), (CVNRange{10, 100}));
    // The limit of 30 equals the gap between the marks at 10 and 40. The change period is bounded
    // by the song's length instead.
    EXPECT_EQ(page->delayTimeFormatter()->range(), (CVNRange{0, 30}));
    EXPECT_EQ(page->changePeriodTimeFormatter()->range(), (CVNRange{0, 100}));
    EXPECT_TRUE(page->morphcueControlsEnabled());
    // Entries beyond the ranges are clamped, never refused.
    QVariant v;
    QString error;
    ASSERT_TRUE(page->delayTimeFormatter()->getObjectValue(&v, QStringLiteral("45"), &error));
    EXPECT_DOUBLE_EQ(v.toDouble(), 30);
    // 5:00 is read as 300 seconds and then cut to 100. The call still reports success, so typing
    // too much raises no error.
    ASSERT_TRUE(page->changePeriodTimeFormatter()->getObjectValue(&v, QStringLiteral("5:00"), &error));
    EXPECT_DOUBLE_EQ(v.toDouble(), 100);
    // The same row again registers nothing twice.
    page->setSelectedAudioMarkProxy(rows()[0]);

    const CVNRange tempo = c.tempoRange();
    EXPECT_EQ(page->tempoRange(), tempo);
    page->setTempoIncremental(true);
    const double d = tempo.max - tempo.min;
    // An incremental tempo is an amount to add, so its range is the full width both ways: limits
    // of -50 and 50 would give -100 to 100.
    EXPECT_EQ(page->tempoRange(), (CVNRange{-d, d}));

    // A skip mark: no Morphcue controls, no short-label placeholder; the type pop-up offers position and skip.
    page->setSelectedAudioMarkProxy(rows()[1]);
    drainMain();
    EXPECT_FALSE(page->morphcueControlsEnabled());
    EXPECT_EQ(page->shortLabelTextField()->placeholderText(), QString());
    EXPECT_EQ(page->audioMarkTypeStringValues(),
              (QStringList{QStringLiteral("Position Mark"), QStringLiteral("Skip Mark")}));
    EXPECT_EQ(page->markTimeFormatter()->range(), (CVNRange{0, 100}));
    page->setAudioMarkTypeString(QStringLiteral("Something Else"));
    // The drain gives a wrong write time to reach the row; without it the check could pass too
    // early.
    drainMain();
    EXPECT_EQ(rows()[1]->audioMarkType(), CVNAudioMarkTypeSkip) << "an unknown type name is ignored";
    page->setAudioMarkTypeString(QStringLiteral("Position Mark"));
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return rows()[1]->audioMarkType() == CVNAudioMarkTypePosition; }));
}

TEST_F(MarksList, OneFlagChangeSwapsTheKeptTempoOnceWhateverPagesShowTheMark) {
    // The parameters keep one tempo for each mode, and changing the flag swaps them. Two pages on
    // the same mark both hear of the change; if each did the swap, the second would undo the
    // first. The loop therefore runs with one page and then with two.
    current({10.0});
    const RowPtr row = rows()[0];
    const auto params = row->changePlaybackParams();
    ASSERT_TRUE(params);
    write(params, QStringLiteral("tempo"), 25.0);
    drainMain();
    for (int pages = 1; pages <= 2; ++pages) {
        SCOPED_TRACE(pages);
        std::vector<std::shared_ptr<MacMarksEditorViewController>> shown;
        for (int i = 0; i < pages; ++i) {
            shown.push_back(loaded(MacAudioBaseViewController::make<MacMarksEditorViewController>()));
            shown.back()->setEnabled(true);
            shown.back()->setSelectedAudioMarkProxy(row);
        }
        drainMain();
        const double before = params->valueForKey(QStringLiteral("tempo")).toDouble();
        // The check box of the first page turns the flag on: the other mode's kept value comes in.
        shown.front()->changeIncrementalTempoCheckBox()->click();
        // The last page is watched, not the clicked one: with two pages it learns of the flag only
        // through the mark.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return shown.back()->tempoIncremental(); }));
        drainMain();
        const double amount = params->valueForKey(QStringLiteral("tempo")).toDouble();
        // Changes the incoming mode's value while the flag is on. If the second click did not
        // swap, this altered amount would stay in place of the earlier tempo.
        write(params, QStringLiteral("tempo"), amount + 7.0);
        shown.front()->changeIncrementalTempoCheckBox()->click();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !shown.back()->tempoIncremental(); }));
        drainMain();
        EXPECT_DOUBLE_EQ(params->valueForKey(QStringLiteral("tempo")).toDouble(), before)
            << "toggling twice returns the value the field showed before";
        EXPECT_EQ(shown.front()->tempoTextField()->objectValue().toDouble(), before);
    }
}

// ----- switcher

TEST_F(MarksList, SwitcherUsesPagesByTurnsAndSlidesWithinTwoTenths) {
    // Time moves only when the test moves it, so a slide can be stopped halfway and measured.
    appkit::VirtualClockScope clock;
    current({10.0, 20.0, 30.0});
    auto switcher = MacAudioBaseViewController::make<MacMarksSwitcherViewController>();
    switcher->view()->resize(300, 200);
    clock.settle();
    ASSERT_EQ(switcher->sortedAudioMarkProxyArray().size(), 3);
    switcher->setSelectedAudioMarkProxy(rows()[0]);
    clock.settle();
    // The first page comes without sliding: the odd page.
    EXPECT_EQ(switcher->onScreenViewWithConstraints(), switcher->oddPage());
    EXPECT_EQ(switcher->pageOffset(*switcher->oddPage()), 0);
    EXPECT_EQ(switcher->selectionIndex(), 0);
    EXPECT_FALSE(switcher->previousButtonEnabled());
    EXPECT_TRUE(switcher->nextButtonEnabled());

    const double width = switcher->editorContainerView()->width();
    // The offsets are measured against this width; at zero the slide checks would mean nothing.
    ASSERT_GT(width, 0);
    switcher->nextButtonPressed();
    // The new page counts as the one on screen from the moment of the press, before it has moved
    // into place.
    EXPECT_EQ(switcher->onScreenViewWithConstraints(), switcher->evenPage());
    clock.advance(0.1);
    const double half = switcher->pageOffset(*switcher->evenPage());
    EXPECT_GT(half, 0) << "the new page comes in from the right";
    EXPECT_LT(half, width);
    EXPECT_LT(switcher->pageOffset(*switcher->oddPage()), 0) << "the old page leaves to the left";
    // A second change within the slide: the pages end where it puts them.
    switcher->nextButtonPressed();
    // Two pages serve all mark rows by turns: row 0 on the odd page, row 1 on the even one, row 2
    // on the odd one again, even though that page was still leaving.
    EXPECT_EQ(switcher->onScreenViewWithConstraints(), switcher->oddPage());
    clock.advance(0.5);
    EXPECT_EQ(switcher->pageOffset(*switcher->oddPage()), 0);
    // The even page was on its way in when the second press came. It must end parked one width to
    // the right, not where the first slide was taking it.
    EXPECT_EQ(switcher->pageOffset(*switcher->evenPage()), width);
    EXPECT_EQ(switcher->oddMarksEditor()->selectedAudioMarkProxy(), rows()[2]);
    EXPECT_EQ(switcher->evenMarksEditor()->selectedAudioMarkProxy(), nullptr) << "a parked page has no row";
    EXPECT_EQ(switcher->selectionIndex(), 2);
    switcher->nextButtonPressed();
    EXPECT_EQ(switcher->selectionIndex(), 2) << "next at the last row does nothing";

    // Morphcue on: the initial-values row heads the rows; choosing it slides the Morphcue page in from the left.
    inSong([&] { song->setValueForKey(true, QStringLiteral("morphcueEnabled")); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 4; }));
    clock.settle();
    ASSERT_EQ(switcher->sortedAudioMarkProxyArray().size(), 4);
    // The initial-values row stands before the selected mark, so its page comes from the left and
    // its offset is negative during the slide.
    switcher->setSelectedAudioMarkProxy(rows()[0], true);
    EXPECT_EQ(switcher->onScreenViewWithConstraints(), switcher->morphcuePage());
    clock.advance(0.1);
    EXPECT_LT(switcher->pageOffset(*switcher->morphcuePage()), 0);
    // 0.1 and 0.2 add up to 0.3 seconds, past the end of the slide.
    clock.advance(0.2);
    EXPECT_EQ(switcher->pageOffset(*switcher->morphcuePage()), 0);
    EXPECT_TRUE(switcher->morphcueEditor()->enabled());
}

TEST_F(MarksList, EditorWindowFocusesTheLabelAfterThreeTenthsAndClosesWithNoRows) {
    appkit::VirtualClockScope clock;
    auto& c = current({10.0, 20.0});
    MacMarksEditorWindowController window;
    window.setSelectedAudioMarkProxy(rows()[0]);
    window.showWindow();
    clock.settle();
    const auto switcher = window.marksSwitcherViewController();
    ASSERT_TRUE(switcher);
    // In its own window the switcher offers an OK button, and its editor shows the label and note
    // fields.
    EXPECT_FALSE(switcher->okButtonHidden());
    EXPECT_TRUE(switcher->oddMarksEditor()->showLabelAndNote());
    EXPECT_TRUE(window.window()->isVisible());
    c.deleteAudioMark(marks[0]);
    c.deleteAudioMark(marks[1]);
    // The model is awaited first and the clock settled afterwards, so the window has time to react
    // to the empty list.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().isEmpty(); }));
    clock.settle();
    EXPECT_FALSE(window.window()->isVisible()) << "an empty row array closes the editor window";
}

// ----- mark-label presets

TEST_F(MarksList, PresetRowsMoveToTheDropRowMinusTheMovedRowsAboveIt) {
    const auto config = this->config();
    QList<std::shared_ptr<CVNAudioMarkLabel>> presets;
    // Whatever presets the configuration starts with are removed, so the order can be read as a
    // string of single letters.
    cvnPerformBlockAndWait(config, [&] {
        for (const auto& old : config->audioMarkLabels())
            config->removeAudioMarkLabelsObject(old);
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            presets.append(
                CVNAudioMarkLabel::createInContext(config->managedObjectContext(), QString::fromLatin1(name)));
            config->addAudioMarkLabelsObject(presets.back());
        }
    });
    auto list = std::make_shared<MacAudioMarkPresetListEditorViewController>();
    list->view()->resize(400, 300);
    drainMain();
    // Reads the order from the pane, not from the configuration, so the checks see what the table
    // would show.
    auto order = [&] {
        QString s;
        for (const auto& p : list->presets())
            s += p->label();
        return s;
    };
    ASSERT_EQ(order(), QStringLiteral("ABCDE"));
    // The drop row counts in the list before the move and names the row in front of which the
    // moved ones go. Moving rows 0 and 3 of BECDA to row 2 takes out B and D and leaves ECA; one
    // of them stood above row 2, so they go in at 2 - 1 = 1, giving EBDCA.
    struct Case {
        QList<qsizetype> rows;
        qsizetype drop;
        const char* after;
    };
    // Each case starts from the order the previous one left, so they cannot be reordered or
    // removed singly.
    const Case cases[] = {
        {{0}, 4, "BCDAE"},    // row 0 below row 3
        {{4}, 1, "BECDA"},    // row 4 above row 1
        {{0, 3}, 2, "EBDCA"}, // non-contiguous rows, one of them above the drop row
        {{1, 4}, 5, "EDCBA"}, // to the end
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.after);
        // The function returns a raw pointer that the caller owns.
        std::unique_ptr<QMimeData> data(MacAudioMarkPresetListEditorViewController::pasteboardItemForRows(k.rows));
        EXPECT_TRUE(list->acceptDrop(data.get(), k.drop, list->tableView()));
        EXPECT_EQ(order(), QString::fromLatin1(k.after));
    }
    const QString kept = order();
    // Refused: from another table, indexes beyond the list, a foreign archive, an archive that is not one.
    std::unique_ptr<QMimeData> ours(MacAudioMarkPresetListEditorViewController::pasteboardItemForRows({0}));
    QTableView other;
    // The data is the list's own and its row is valid; the drag source alone makes the list refuse
    // it.
    EXPECT_FALSE(list->acceptDrop(ours.get(), 2, &other));
    // Row 2 exists and row 9 does not. One bad index refuses the whole drop, so no part of it is
    // moved.
    std::unique_ptr<QMimeData> beyond(MacAudioMarkPresetListEditorViewController::pasteboardItemForRows({2, 9}));
    EXPECT_FALSE(list->acceptDrop(beyond.get(), 0, list->tableView()));
    QMimeData foreign;
    // This carries the right type name and a readable archive, but the content is a plain list
    // with a number in it, so the type name alone must not be enough.
    foreign.setData(MacAudioMarkPresetListEditorViewController::entityName(),
                    *platform::KeyedArchiver::archivedDataWithRootObject(QVariantList{QVariant(qint64(1))}));
    EXPECT_FALSE(list->acceptDrop(&foreign, 0, list->tableView()));
    QMimeData garbage;
    // These bytes open like a binary property list but cannot be decoded, which tests the failing
    // path of the reader.
    garbage.setData(MacAudioMarkPresetListEditorViewController::entityName(), QByteArray("bplist00 not really"));
    EXPECT_FALSE(list->acceptDrop(&garbage, 0, list->tableView()));
    EXPECT_EQ(order(), kept);

    // Adding puts "New Label" at the top, twice gives two.
    list->addButtonPressed();
    list->addButtonPressed();
    // Each press inserts at row 0 and the name is not made unique, so both entries carry the same
    // text.
    EXPECT_EQ(list->presets()[0]->label(), QStringLiteral("New Label"));
    EXPECT_EQ(list->presets()[1]->label(), QStringLiteral("New Label"));
    EXPECT_TRUE(list->addedNewRow());
}

// ----- marks list

TEST_F(MarksList, RowHeightsFollowNotesMorphcueAndNoteEditing) {
    current({10.0, 20.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 2; }));
    EXPECT_EQ(list->tableViewHeightOfRow(0), 58);
    inSong([&] { marks[1]->setValueForKey(QStringLiteral("Breathe"), QStringLiteral("textNote")); });
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return rows()[1]->value(QStringLiteral("textNote")).toString() == QStringLiteral("Breathe"); }));
    const double oneLine = list->tableViewHeightOfRow(1);
    // The exact height depends on the font, so one line of note is checked only between limits,
    // and the value is kept for the comparison after editing.
    EXPECT_GT(oneLine, 48);
    EXPECT_LT(oneLine, 70);
    list->setNoteEditingMarkProxy(rows()[1]);
    // The height during editing is fixed and does not depend on the length of the note.
    EXPECT_EQ(list->tableViewHeightOfRow(1), 104);
    list->setNoteEditingMarkProxy(nullptr);
    EXPECT_EQ(list->tableViewHeightOfRow(1), oneLine);

    // Morphcue on with two summary lines: 58 + 28; the initial-values row is 50.
    inSong([&] {
        marks[0]->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagPitch |
                                       CVNPlaybackParamFlagFileGain | CVNPlaybackParamFlagFilePan);
        song->setValueForKey(true, QStringLiteral("morphcueEnabled"));
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 3; }));
    // The initial-values row has moved the first mark to index 1. Its line count comes from the
    // four flags set above.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows()[1]->morphcueRows() == 2; }));
    EXPECT_EQ(list->tableViewHeightOfRow(0), 50);
    EXPECT_EQ(list->tableViewHeightOfRow(1), 86);
    EXPECT_TRUE(list->showMorphcueEditor());
    // The pane remembers that Morphcue opened the panel and not the user, which is what lets it
    // close the panel again below.
    EXPECT_TRUE(list->didAutomaticallyShowMorphcueEditor());
    EXPECT_EQ(list->rowForAudioMarkProxy(rows()[1]), 1);
    inSong([&] { song->setValueForKey(false, QStringLiteral("morphcueEnabled")); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 2; }));
    // The mark still has its change flags. The row shrinks because summary lines add height only
    // while Morphcue is on.
    EXPECT_EQ(list->tableViewHeightOfRow(0), 58);
    EXPECT_FALSE(list->showMorphcueEditor()) << "the panel Morphcue opened closes with it";
}

// The panel over the list carries the song's Morphcue switch: it follows the song and turns Morphcue on and off.
TEST_F(MarksList, TheMorphcuePanelsSwitchFollowsTheSong) {
    auto& c = current({10.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    QCheckBox* box = list->morphcueSwitch();
    ASSERT_TRUE(box);
    // The switch is enabled once the pane knows of a current song; a click before that would do
    // nothing.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return box->isEnabled(); }));
    EXPECT_FALSE(box->isChecked());
    const auto songMorphcue = [&] {
        bool on = false;
        // The flag is read in the song's own block. The call waits for the block, so the local
        // variable is set when the lambda returns.
        cvnPerformBlockAndWait(song, [&] { on = song->morphcue(); });
        return on;
    };
    box->click();
    // No wait stands between the click and these two checks: the song and the controller must both
    // have changed by the time click() returns.
    EXPECT_TRUE(songMorphcue());
    EXPECT_TRUE(c.morphcue());
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return list->showMorphcueEditor(); }));
    // The other direction: the song is changed behind the switch, which has to clear itself.
    inSong([&] { song->setMorphcue(false); });
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !box->isChecked(); })) << "the switch does not follow the song";
    c.setCurrentItemLocalData(nullptr);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !box->isEnabled(); })) << "a switch without a song";
}

// A list that follows the song before its view is made (the side bar closed) holds the song's rows for the
// editor, and its view, once made, shows what changed meanwhile: rows, Morphcue panel and switch, selection mode.
TEST_F(MarksList, AListFollowingTheSongBeforeItsViewShowsWhatChangedMeanwhileOnceMade) {
    appkit::VirtualClockScope clock;
    auto& c = current({10.0, 20.0, 30.0});
    auto list = MacAudioBaseViewController::make<MacMarksTableViewController>();
    list->followTheSongsMarks();
    list->followTheSongsMarks(); // once is enough; again changes nothing
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 3; }));
    marks.append(controller->addAudioMarkToMediaItemLocalData(song, 40.0, QVariant()));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 4; }));
    // The pane has the same row objects in the same order as the controller although no table
    // exists yet.
    EXPECT_EQ(list->arrangedObjects(), rows());
    // The editor opens on the mark asked for, though no row view exists.
    list->showMarksEditorForAudioMark(marks[2]);
    EXPECT_EQ(list->marksEditorWindowController()->selectedAudioMarkProxy(), rows()[2]);
    list->marksEditorWindowController()->close();
    c.setMarkSelectionMode(CVNMarkSelectionModePlayNext);
    inSong([&] { song->setMorphcue(true); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->showMorphcueEditor() && list->playNextEnabled(); }));
    clock.settle();
    // Makes sure that nothing so far has created the view by the way; otherwise the checks below
    // would not test catching up.
    EXPECT_FALSE(list->isViewLoaded());

    loaded(list);
    clock.settle();
    // Morphcue heads the rows with the initial values.
    ASSERT_EQ(list->arrangedObjects(), rows());
    // Three marks, the one added later and the initial-values row make five.
    ASSERT_EQ(rows().size(), 5);
    for (qsizetype i = 0; i < rows().size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(list->cellViewAtRow(i));
        EXPECT_EQ(list->cellViewAtRow(i)->objectValue(), rows()[i]);
    }
    EXPECT_TRUE(list->playNextButton()->isChecked());
    EXPECT_FALSE(list->autoPlayButton()->isChecked());
    EXPECT_TRUE(list->morphcueEditorButton()->isChecked());
    EXPECT_GT(list->morphcueEditorView()->height(), 0) << "the Morphcue panel Morphcue opened";
    EXPECT_TRUE(list->morphcueSwitch()->isEnabled());
    EXPECT_TRUE(list->morphcueSwitch()->isChecked());
    // And it goes on following.
    c.deleteAudioMark(marks[0]);
    // Waits for the model and the table together. After the deletion the last valid row is 3, so
    // the absence of a view at row 4 shows that the table has followed.
    EXPECT_TRUE(
        vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 4 && !list->cellViewAtRow(4); }));
    EXPECT_EQ(list->arrangedObjects(), rows());
}

// At the side bar's width every label and field of a mark's Morphcue changes shows whole and on its own.
TEST_F(MarksList, TheMorphcuePanelFitsTheSideBar) {
    current({10.0, 20.0});
    inSong([&] {
        // With Morphcue on this mark is at row 2, behind the initial-values row and the first
        // mark.
        marks[1]->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo | CVNPlaybackParamFlagFileGain);
        song->setValueForKey(true, QStringLiteral("morphcueEnabled"));
    });
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    // Without this the panel's widgets would not count as visible, and the filter below would find
    // none.
    list->view()->show();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 3; }));
    list->setShowMorphcueEditor(true, false);
    const auto switcher = list->morphcueSwitcherViewController();
    switcher->setSelectedAudioMarkProxy(rows()[2]);
    CVNMacUIView* panel = list->morphcueEditorView();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return panel->height() > 0; }));
    drainMain();
    const auto* page = switcher->onScreenViewWithConstraints();
    ASSERT_TRUE(page && page->editor);
    const auto editor = std::dynamic_pointer_cast<MacMarksEditorViewController>(page->editor);
    ASSERT_TRUE(editor);
    QWidget* section = editor->morphcueSection();
    ASSERT_TRUE(section && section->isVisible());
    QList<QWidget*> parts;
    // Only direct children of the section are taken. The inner parts of a composite field lie
    // within it and would otherwise be reported as overlapping it.
    for (QWidget* w : section->findChildren<QWidget*>())
        if (w->isVisible() && w->parentWidget() == section)
            parts.append(w);
    // Guards against an empty pass: a hidden or unfinished section would have nothing to measure.
    ASSERT_GE(parts.size(), 12);
    const QRect shown = QRect(QPoint(0, 0), panel->size());
    for (QWidget* w : parts) {
        const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
        SCOPED_TRACE(name.toStdString());
        // The panel's rectangle starts at its own origin, so each widget is mapped into the
        // panel's coordinates first. The overlap check can use plain geometry because the widgets
        // share one parent.
        const QRect inPanel(w->mapTo(panel, QPoint(0, 0)), w->size());
        EXPECT_TRUE(shown.contains(inPanel)) << "cut by the panel: " << inPanel.x() << "," << inPanel.y() << " "
                                             << inPanel.width() << "x" << inPanel.height();
        if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) {
            // A label that wraps may rightly be narrower than its hint; all other labels and check
            // boxes must have their full text width.
            if (!(qobject_cast<QLabel*>(w) && qobject_cast<QLabel*>(w)->wordWrap()))
                EXPECT_GE(w->width(), w->sizeHint().width()) << "its text is cut";
        }
        // Every pair is met from both sides, so one overlap is reported twice, each time under the
        // trace of a different widget.
        for (QWidget* other : parts)
            if (other != w && other->geometry().intersects(w->geometry()))
                ADD_FAILURE() << name.toStdString() << " overlaps " << other->objectName().toStdString()
                              << other->accessibleName().toStdString();
    }
}

TEST_F(MarksList, NoteEditingFromTheRowViewGrowsTheRowAfterATenth) {
    appkit::VirtualClockScope clock;
    current({10.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    clock.settle();
    auto* cell = list->cellViewAtRow(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->notesFieldHeight(), MacMarksTableCellView::kEmptyNoteFieldHeight);
    // The answer is true, so the field takes the keyboard at once; the growing of the row is a
    // separate, delayed step.
    EXPECT_TRUE(cell->cvnResponderShouldBecomeFirstResponder(cell->notesTextField()));
    clock.advance(0.05);
    EXPECT_EQ(list->noteEditingMarkProxy(), nullptr);
    // 0.05 and 0.06 make 0.11 seconds, just past the delay of a tenth, while the check before it
    // fell within the delay.
    clock.advance(0.06);
    EXPECT_EQ(list->noteEditingMarkProxy(), rows()[0]);
    EXPECT_EQ(cell->notesFieldHeight(), MacMarksTableCellView::kNoteEditingFieldHeight);
    EXPECT_EQ(list->tableViewHeightOfRow(0), 104);
    // Giving up the keyboard undoes it all: the row is no longer the one being edited and the
    // field returns to its empty height.
    cell->cvnResponderShouldResignFirstResponder(cell->notesTextField());
    clock.settle();
    EXPECT_EQ(list->noteEditingMarkProxy(), nullptr);
    EXPECT_EQ(cell->notesFieldHeight(), MacMarksTableCellView::kEmptyNoteFieldHeight);
    // Clicking the label never edits the field: the combo box shows up instead.
    EXPECT_FALSE(cell->cvnResponderShouldBecomeFirstResponder(cell->labelTextField()));
    clock.settle();
    EXPECT_FALSE(cell->hideLabelComboBox());
}

TEST_F(MarksList, ClicksSkipToTheMarkOrQueueItDuringPlayNextPlayback) {
    appkit::VirtualClockScope clock;
    auto& c = current({10.0, 20.0, 30.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    clock.settle();
    // Outside play-next playback a click does two things: it selects the row and makes its mark
    // the one chosen by the user.
    list->clickRow(1);
    clock.settle();
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
    EXPECT_EQ(list->selectionIndexes(), QList<qsizetype>{1});

    c.setMarkSelectionMode(CVNMarkSelectionModePlayNext);
    clock.settle();
    EXPECT_TRUE(list->playNextEnabled());
    c.play();
    // The mode alone does not change what a click does here; playback must really be running
    // before the next click.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    list->clickRow(2);
    clock.settle();
    // Selection and chosen mark both stay at the second mark from the earlier click, and only the
    // mark up next changes.
    EXPECT_EQ(list->selectionIndexes(), QList<qsizetype>{1}) << "nothing is selected in play-next playback";
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
    EXPECT_EQ(c.audioMarkUpNext(), marks[2]) << "the clicked mark plays next";
    c.stop();
}

TEST_F(MarksList, TwoSelectedRowsAreDeletedAfterOneConfirmation) {
    auto& c = current({10.0, 20.0, 30.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 3; }));
    // Two rows with one between them, so deleting a whole span instead of the selection would
    // show.
    list->setSelectionIndexes({0, 2});
    list->deleteMarkButtonPressed(true);
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Confirm Delete"));
    // The question names the two marks it is about.
    QString first, third;
    // The labels are read before the deletion, inside a mark's block, and give the exact text
    // expected in the question.
    cvnPerformBlockAndWait(marks[0], [&] {
        first = marks[0]->audioMarkLongLabel();
        third = marks[2]->audioMarkLongLabel();
    });
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Do you wish to delete these marks?\n\n'%1'\n'%2'").arg(first, third));
    QStringList titles;
    QPushButton* remove = nullptr;
    for (QPushButton* b : alert->buttons()) {
        titles.append(b->text());
        // The button is found by its title, and the titles are sorted before comparing, so the
        // order of the buttons does not matter.
        if (b->text() == QStringLiteral("Delete"))
            remove = b;
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete")}));
    ASSERT_TRUE(remove);
    // Ends the alert with the code of the Delete button, so the answer takes the same way as a
    // press on it.
    alert->endWithReturnCode(alert->returnCodeOfButton(remove));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rows().size() == 1; }));
    EXPECT_EQ(rows()[0]->audioMark(), marks[1]);
    EXPECT_EQ(c.sortedAudioMarkArray().size(), 1);
    // Nothing selected: a button does nothing and asks nothing.
    list->setSelectionIndexes({});
    // The guarded pointer turns null if the alert is destroyed in the meantime. An unchanged last
    // alert shows that no new question was opened.
    const QPointer<appkit::Alert> before = PRPAlertView::lastAlert();
    list->deleteMarkButtonPressed(true);
    EXPECT_EQ(PRPAlertView::lastAlert(), before.data());
}

TEST_F(MarksList, PresetLabelsFollowTheRecordsPresetsInOrder) {
    current({10.0});
    const auto config = this->config();
    std::shared_ptr<CVNAudioMarkLabel> verse;
    cvnPerformBlockAndWait(config, [&] {
        for (const auto& old : config->audioMarkLabels())
            config->removeAudioMarkLabelsObject(old);
    });
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    drainMain();
    EXPECT_TRUE(list->presetLabels().isEmpty());
    cvnPerformBlockAndWait(config, [&] {
        verse = CVNAudioMarkLabel::createInContext(config->managedObjectContext(), QStringLiteral("Verse"));
        config->addAudioMarkLabelsObject(verse);
        // Verse is added first and Intro put in front of it, so the expected order differs from
        // the order of creation.
        config->insertObjectInAudioMarkLabelsAtIndex(
            CVNAudioMarkLabel::createInContext(config->managedObjectContext(), QStringLiteral("Intro")), 0);
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->presetLabels().size() == 2; }));
    EXPECT_EQ(list->presetLabels(), (QStringList{QStringLiteral("Intro"), QStringLiteral("Verse")}));
    cvnPerformBlockAndWait(verse, [&] { verse->setLabel(QStringLiteral("Chorus")); });
    // Renaming leaves the list's members as they are, so the pane has to follow each preset's
    // label as well. value(1) gives an empty string for a list that is too short, which keeps the
    // condition usable while updates arrive.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->presetLabels().value(1) == QStringLiteral("Chorus"); }));
    cvnPerformBlockAndWait(config, [&] { config->removeAudioMarkLabelsObject(verse); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->presetLabels().size() == 1; }));
}

TEST_F(MarksList, ARowsLabelPresetIsPickedFromTheOpenedListOfTheComboBox) {
    current({10.0});
    const auto config = this->config();
    cvnPerformBlockAndWait(config, [&] {
        for (const auto& old : config->audioMarkLabels())
            config->removeAudioMarkLabelsObject(old);
        for (const char* name : {"Intro", "Verse"})
            config->addAudioMarkLabelsObject(
                CVNAudioMarkLabel::createInContext(config->managedObjectContext(), QString::fromLatin1(name)));
    });
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->presetLabels().size() == 2; }));
    // The view is shown and its window activated because keyboard focus and an open list need a
    // visible window.
    list->view()->show();
    list->view()->activateWindow();
    auto* cell = list->cellViewAtRow(0);
    ASSERT_TRUE(cell);
    // Clicking the label brings the combo box with the keyboard.
    cell->cvnResponderShouldBecomeFirstResponder(cell->labelTextField());
    auto* box = cell->labelComboBox();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return box->isVisible() && box->count() == 2; }));
    box->setFocus(Qt::OtherFocusReason);
    drainMain();
    // Opening the list is not the end of editing: the box stays, and the preset picked from it is the label.
    box->showPopup();
    drainMain();
    // Opening the list moves the focus away from the box. These events must be delivered before
    // the checks, since losing the focus is what could make the box hide.
    QApplication::processEvents();
    EXPECT_TRUE(box->isVisible()) << "the box hid itself when its list opened";
    ASSERT_TRUE(box->view()->isVisible()) << box->isVisible() << cell->hideLabelComboBox();
    EXPECT_FALSE(cell->hideLabelComboBox());
    // Presets were added as Intro, then Verse, so index 1 is Verse.
    const QModelIndex verse = box->model()->index(1, 0);
    box->view()->setCurrentIndex(verse);
    QTest::keyClick(box->view(), Qt::Key_Return);
    // The label is read from the mark and not from the cell, which proves that the choice was
    // stored and not merely displayed.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        QString label;
        cvnPerformBlockAndWait(marks[0], [&] { label = marks[0]->label().toString(); });
        return label == QStringLiteral("Verse");
    }));
}

TEST_F(MarksList, ARowFollowsItsMarksChangesAndTypeInItsSummaryAndPlaceholders) {
    current({10.0});
    auto list = loaded(MacAudioBaseViewController::make<MacMarksTableViewController>());
    inSong([&] {
        marks[0]->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo);
        marks[0]->changePlaybackParams()->setTempoAsFloat(-15);
        song->setValueForKey(true, QStringLiteral("morphcueEnabled"));
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list->arrangedObjects().size() == 2; }));
    // Gives an empty string while the row has no view yet, so the waits below can poll it from the
    // start.
    const auto cellText = [&](int row) {
        auto* cell = list->cellViewAtRow(row);
        return cell ? cell->morphcueCell(0)->text() : QString();
    };
    // The text begins with the cell's name, so just its end is compared: -15 gives 1 - 0.15 =
    // 0.85x.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return cellText(1).endsWith(QStringLiteral("0.85x")); }))
        << cellText(1).toStdString();
    // The mark's tempo change moves on; the row reads it without being rebuilt.
    auto* markRow = list->cellViewAtRow(1);
    inSong([&] { marks[0]->changePlaybackParams()->setTempoAsFloat(-10); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return cellText(1).endsWith(QStringLiteral("0.90x")); }))
        << cellText(1).toStdString();
    // The same view object must still serve the row: the summary was updated in place.
    EXPECT_EQ(list->cellViewAtRow(1), markRow);
    // A new type: new placeholders.
    QString before, expected;
    before = markRow->labelTextField()->placeholderText();
    inSong([&] { marks[0]->setType(3); });
    // The expected placeholder is what the mark itself gives for an empty label under its new
    // type.
    cvnPerformBlockAndWait(marks[0], [&] { expected = marks[0]->audioMarkLabelForLabel(QString()); });
    // If both types had the same placeholder, the wait below would succeed without any update.
    ASSERT_NE(before, expected);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return markRow->labelTextField()->placeholderText() == expected; }))
        << markRow->labelTextField()->placeholderText().toStdString();
}
