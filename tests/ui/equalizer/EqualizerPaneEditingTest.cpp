// Editing in the equalizer pane as a musician does it: a band moved by pointer, keys or typing is stored as it is
// heard, the keys stay on the filter clicked, the name follows the bypass, the presets window loads what is
// double-clicked and readies a new preset's name, the add-filter offer fits the graph and stops at nine filters,
// the wheel steps like the keys, and the first filter of a bypassed equalizer is heard.
#include "EqualizerGraphTestSupport.h"

#include "app/AppServices.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/equalizer/CVNMacEqualizerHandle.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"
#include "ui/equalizer/MacEqualizerControlViewController.h"
#include "ui/equalizer/MacEqualizerPresets.h"
#include "ui/equalizer/MacEqualizerViewController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "utilities/CVNPerformBlock.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <functional>

using eqgraph::settle;

namespace paneediting {

using FilterPtr = std::shared_ptr<CVNEqualizerFilter>;

// One preset in the dictionary form that the preset loader takes. Type, width and gain are the
// same in all of them, so the band's frequency tells which preset was loaded.
QVariantMap presetWithOneBand(const QString& name, double hz, const QString& details) {
    return {{"name", name},
            {"details", details},
            {"equalizerFilters", QVariantList{QVariantMap{{"type", 0},
                                                          {"frequency", hz},
                                                          {"bandwidthOctaves", 1.0},
                                                          {"gain", -3.0},
                                                          {"bypass", false},
                                                          {"indexAsNumber", 0}}}}};
}

// Runs the whole pane in an active window, with its side panel, graph and presets window. Unlike
// the graph fixture it sends the pointer through the window, so focus changes and the choice of
// the widget under the pointer take part.
struct PaneEditing : ModelFixture {
    QTemporaryDir defaultsDir;
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<CVNEqualizerData> data;
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();
    std::shared_ptr<MacEqualizerViewController> pane;

    void SetUp() override {
        ModelFixture::SetUp();
        // Set before the pane is made, so defaults read or written from here on use a file in this
        // fixture's temporary directory.
        platform::UserDefaults::standard().setFilePath(defaultsDir.filePath("defaults.ini"));
        config = insert<CVNConfigData>("CVNConfigData");
        data = CVNEqualizerData::createInContext(context);
        eq->setTitle(QStringLiteral("Music"));
        eq->setConfigData(config);
        eq->setEqualizerData(data);
        pane = MacAudioBaseViewController::make<MacEqualizerViewController>();
        pane->view()->resize(900, 420);
        pane->setEqualizerController(eq);
        pane->view()->show();
        pane->view()->activateWindow();
        // Keyboard focus needs an active window. If it doesn't become active, this fatal failure
        // keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane->view()));
        settle();
    }
    // The presets window controller is shared and outlives the fixture. Its window is hidden and
    // its chooser lets go of this equalizer, so the next test doesn't begin with leftovers; the
    // pane goes before the model.
    void TearDown() override {
        auto& presets = MacEqualizerPresetsWindowController::sharedEqPresetsWindowController();
        if (auto* w = presets.window())
            w->hide();
        presets.presetsChooserVC()->setEqualizerController(nullptr);
        pane.reset();
        settle();
        ModelFixture::TearDown();
    }

    FilterPtr add(int type, double hz, double gain) { return eqgraph::addFilter(*eq, type, hz, gain); }
    void removeAll() {
        for (const auto& f : eq->equalizerFilters())
            eq->equalizerFilterRemove(f);
        settle();
    }
    MacEqualizerControlViewController& panel() const { return *pane->eqControlViewController(); }
    CVNMacEqualizerGraph* graph() const { return pane->equalizerGraph(); }
    CVNMacEqualizerControl* control(const FilterPtr& f) const {
        return pane->controlManager()->equalizerControlForFilter(f.get());
    }
    // Filters without gain are drawn on the 0 dB line, so 0 is used for them whatever their gain
    // says.
    QPoint centre(const FilterPtr& f) const {
        const auto* h = graph()->helper();
        return QPointF(h->pointForFrequency(f->frequency()), h->pointForGain(f->gainSupported() ? f->gain() : 0))
            .toPoint();
    }
    void select(const FilterPtr& f) {
        pane->controlManager()->setSelectedControl(control(f));
        settle();
    }
    // The pointer goes through the window, as the windowing system's does: the graph reads window positions.
    QWindow* window() const { return graph()->window()->windowHandle(); }
    QPoint inWindow(const QPoint& inGraph) const { return graph()->mapTo(graph()->window(), inGraph); }
    // Sent without settling, unlike moveTo and release; what follows a press in these tests does
    // that.
    void press(const QPoint& at) { QTest::mousePress(window(), Qt::LeftButton, {}, inWindow(at)); }
    void moveTo(const QPoint& at) {
        QTest::mouseMove(window(), inWindow(at));
        settle();
    }
    void release(const QPoint& at) {
        QTest::mouseRelease(window(), Qt::LeftButton, {}, inWindow(at));
        settle();
    }
    void click(const QPoint& at) {
        press(at);
        release(at);
    }
    // The window form of the double click includes its releases, so none is sent afterwards.
    void doubleClick(const QPoint& at) {
        QTest::mouseDClick(window(), Qt::LeftButton, {}, inWindow(at));
        settle();
    }
    MacEqualizerPresetsChooserViewController& chooser() const {
        return *MacEqualizerPresetsWindowController::sharedEqPresetsWindowController().presetsChooserVC();
    }
    // To the widget under the point, as the windowing system sends it: a filter's handle or control lies there,
    // and the wheel reaches the graph only past them.
    void sendWheel(QPoint angle, Qt::KeyboardModifiers modifiers, const QPoint& at) {
        // childAt gives null where no child covers the point; the graph then gets the event
        // itself.
        QWidget* target = graph()->childAt(at);
        if (!target)
            target = graph();
        const QPointF local = target->mapFrom(graph(), QPointF(at));
        // The pixel distance is left empty and there is no scroll phase, as with a wheel that has
        // notches. Qt counts the angle in eighths of a degree, so 120 is one usual notch.
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        settle();
    }
};

} // namespace paneediting

using namespace paneediting;

// The stored band is the one heard: after each kind of frequency move, with the width kept in Hz or in Q, an
// equalizer reading the stored setting afresh (a restart, a song switch) finds the same band.
TEST_F(PaneEditing, AMovedBandIsStoredWithTheWidthItIsHeardWith) {
    // A named way of moving the frequency. The fixture is passed in, so the functions need no
    // captures and can stand in a constant table.
    struct Move {
        const char* name;
        std::function<void(PaneEditing&, const FilterPtr&)> run;
    };
    const Move moves[] = {
        {"drag",
         [](PaneEditing& t, const FilterPtr& f) {
             const QPoint c = t.centre(f);
             t.press(c);
             // The first step of 3 points settles the drag on frequency; the next two carry it 40
             // points further.
             for (const QPoint& p : {c + QPoint(3, 0), c + QPoint(23, 0), c + QPoint(43, 0)})
                 t.moveTo(p);
             t.release(c + QPoint(43, 0));
         }},
        {"arrow keys",
         [](PaneEditing& t, const FilterPtr& f) {
             QTest::keyClick(t.control(f)->centerHandle(), Qt::Key_Right);
             QTest::keyClick(t.control(f)->centerHandle(), Qt::Key_Right);
             settle();
         }},
        {"typing",
         [](PaneEditing& t, const FilterPtr&) {
             CVNFormattedTextField* field = t.panel().frequencyValueTextField();
             field->setFocus();
             field->selectAll();
             // 3.1k means 3100 Hz, up from 2500 and well beyond the 5 % asked for below.
             QTest::keyClicks(field, QStringLiteral("3.1k"));
             // A failed assertion in here leaves this function, not the test; the check on the
             // moved frequency then stops the round.
             ASSERT_TRUE(field->commitEditing());
             field->clearFocus();
             settle();
         }},
    };
    // Two types, two units and three moves make twelve rounds, each beginning with an empty
    // equalizer.
    for (int type : {CVNEqualizerFilterTypeParametric, CVNEqualizerFilterTypeBandStop})
        for (int units : {CVNEqualizerBandwidthUnitsHz, CVNEqualizerBandwidthUnitsQ})
            for (const Move& move : moves) {
                SCOPED_TRACE(testing::Message() << CVNEqualizerFilter::typeToString(type).toStdString() << ", units "
                                                << units << ", " << move.name);
                removeAll();
                const FilterPtr f = add(type, 2500, type == CVNEqualizerFilterTypeParametric ? 6 : 0);
                ASSERT_TRUE(f);
                // The units decide what a move keeps, so they are set before the move and before
                // the old values are noted.
                f->setBandwidthUnits(units);
                select(f);
                const double hz = f->frequency(), widthHz = f->bandwidthHz(), q = f->q();
                move.run(*this, f);
                // Without a real move the checks below would pass with nothing tested: the
                // frequency must go above 2625 Hz.
                ASSERT_GT(f->frequency(), hz * 1.05);
                // The two rules differ as soon as the frequency moves. A Q of 5 is 500 Hz wide at
                // 2500 Hz but 620 Hz wide at 3100 Hz, so keeping one changes the other.
                if (units == CVNEqualizerBandwidthUnitsHz)
                    EXPECT_NEAR(f->bandwidthHz(), widthHz, 1e-9 * widthHz) << "the width in Hz is kept";
                else
                    EXPECT_NEAR(f->q(), q, 1e-9 * q) << "the Q is kept";
                settle();
                const auto record = f->filterData();
                ASSERT_TRUE(record);
                double storedOctaves = 0;
                // The record is read inside its own context. The call waits for the block, so the
                // value is there on the next line.
                cvnPerformBlockAndWait(record, [&] { storedOctaves = record->bandwidthOctavesAsDouble(); });
                // The width is stored in octaves. Keeping the Hz while the frequency rises makes
                // the octaves fewer, so a move that stored the new frequency alone would leave a
                // band that comes back wider.
                EXPECT_NEAR(storedOctaves, f->octaves(), 1e-12);
                // A second controller on the same records builds its filters from what is stored
                // and not from the live filter f.
                const auto again = EqualizerController::create();
                again->setConfigData(config);
                again->setEqualizerData(data);
                settle();
                // The new controller has filter objects of its own, so the match is made by the
                // record both belong to.
                const FilterPtr back = again->equalizerFilterForFilterData(record);
                ASSERT_TRUE(back);
                EXPECT_NEAR(back->frequency(), f->frequency(), 1e-9 * f->frequency());
                // The width is worked out again from the stored octaves, so the tolerance is
                // larger than for the frequency.
                EXPECT_NEAR(back->bandwidthHz(), f->bandwidthHz(), 1e-6 * f->bandwidthHz());
                // The second controller lets go of the data before the next round removes and adds
                // filters on it.
                again->setEqualizerData(nullptr);
                settle();
            }
}

TEST_F(PaneEditing, TheKeysStayOnAFilterClickedAgain) {
    const FilterPtr f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    // A second filter that must still be there at the end, which shows that the delete key removed
    // the clicked one alone.
    const FilterPtr other = add(CVNEqualizerFilterTypeParametric, 5000, -3);
    click(centre(f));
    ASSERT_EQ(pane->controlManager()->selectedControl(), control(f));
    CVNMacEqualizerHandle* handle = control(f)->centerHandle();
    EXPECT_EQ(QApplication::focusWidget(), handle);
    // The filter already selected, clicked again: the press on the graph must not keep the keys.
    click(centre(f));
    ASSERT_EQ(pane->controlManager()->selectedControl(), control(f));
    ASSERT_EQ(QApplication::focusWidget(), handle);
    // The keys go to whichever widget has the focus, not to the handle by name, so a lost focus
    // would show up as a missing step.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(f->frequency(), 1100);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(f->gain(), 4);
    // Delete removes the filter here, just as Backspace does in the gesture tests.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(eq->equalizerFilters(), QList<FilterPtr>{other});
}

TEST_F(PaneEditing, TheSelectedFiltersNameFollowsItsBypass) {
    const FilterPtr f = add(CVNEqualizerFilterTypeParametric, 1000, 3);
    select(f);
    ASSERT_EQ(pane->controlName(), QStringLiteral("Filter 1"));
    // A double click on the centre handle bypasses; the label and the name the control announces agree.
    for (const char* expected : {"Filter 1 (Bypassed)", "Filter 1"}) {
        SCOPED_TRACE(expected);
        doubleClick(centre(f));
        EXPECT_EQ(f->nameBypassed(), QString::fromLatin1(expected));
        EXPECT_EQ(pane->controlName(), QString::fromLatin1(expected));
        EXPECT_EQ(control(f)->nameString(), QString::fromLatin1(expected));
    }
}

TEST_F(PaneEditing, ADoubleClickOnAPresetsTextsLoadsIt) {
    // The last argument picks the list: false fills the predefined presets, true the user's own.
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(
        *config,
        QVariantList{presetWithOneBand("Flat", 1000, "No change."), presetWithOneBand("Warm", 200, "Low end up.")},
        false);
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(
        *config, QVariantList{presetWithOneBand("Mine", 500, "For the bass."), presetWithOneBand("Yours", 700, "")},
        true);
    settle();
    pane->showPresets();
    chooser().setUserDefined(false, false);
    settle();
    // The description flag chooses which of the row's two texts is double-clicked, and hz is the
    // frequency expected from the loaded preset.
    struct Case {
        bool userDefined;
        const char* preset;
        bool description;
        double hz;
    };
    // Each list is tried once by name and once by description. No two neighbouring cases name the
    // same preset, so a wait can't be satisfied by the load before it.
    const Case cases[] = {{false, "Warm", false, 200},
                          {false, "Flat", true, 1000},
                          {true, "Mine", false, 500},
                          {true, "Yours", true, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        chooser().setUserDefined(c.userDefined, false);
        settle();
        auto& list = c.userDefined ? *chooser().userDefinedPresetsViewController()
                                   : *chooser().predefinedPresetsViewController();
        // The row is looked up by name, so nothing depends on the order of the list; -1 remains if
        // the preset is missing and stops the test.
        int row = -1;
        for (int r = 0; r < list.arrangedPresets().size(); ++r)
            if (list.arrangedPresets()[r]->name() == QString::fromLatin1(c.preset))
                row = r;
        ASSERT_GE(row, 0);
        // Editable rows (the user's) are editable again once the selection rests.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list.shouldEditRow(row); }));
        QLineEdit* field =
            c.description ? list.cellAt(row)->presetDescriptionField() : list.cellAt(row)->presetNameField();
        // Near the left edge, where a text begins; the description of Yours is empty, and the
        // double click must work there too.
        QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
        ASSERT_TRUE(
            vtest::runMainLoopUntil([&] { return eq->equalizerPresetBasisName() == QString::fromLatin1(c.preset); }));
        // Loading replaces the filters: after each case there is one band, not one more than
        // before.
        ASSERT_EQ(eq->equalizerFilters().size(), 1);
        EXPECT_NEAR(eq->equalizerFilters()[0]->frequency(), c.hz, 1);
        EXPECT_FALSE(field->hasSelectedText()) << "no word selected";
    }
    // Inside a name being edited (reached by the keyboard), a double click selects a word and loads nothing.
    auto& user = *chooser().userDefinedPresetsViewController();
    chooser().setUserDefined(true, false);
    // A predefined preset is loaded first. If the double click below wrongly loaded the user's
    // row, the basis name would no longer be Warm.
    eq->equalizerLoadPresetNamed(QStringLiteral("Warm"));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return eq->equalizerPresetBasisName() == QStringLiteral("Warm"); }));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return user.shouldEditRow(0); }));
    QLineEdit* name = user.cellAt(0)->presetNameField();
    // Selecting a word is expected of a field that can be edited, so this has to hold before the
    // double click says anything.
    ASSERT_FALSE(name->isReadOnly());
    name->setFocus(Qt::TabFocusReason);
    QTest::mouseDClick(name, Qt::LeftButton, {}, QPoint(8, name->height() / 2));
    settle();
    EXPECT_TRUE(name->hasSelectedText());
    EXPECT_EQ(eq->equalizerPresetBasisName(), QStringLiteral("Warm"));
}

// As at the first addition after a start: the user list is hidden (the window not shown) when its new row comes.
TEST_F(PaneEditing, AnAddedPresetsNameIsReadyForTypingEvenWhenItsListWasHidden) {
    // The preset is made from the current filters, so there is one to save.
    add(CVNEqualizerFilterTypeParametric, 2500, -6);
    if (auto* w = MacEqualizerPresetsWindowController::sharedEqPresetsWindowController().window())
        w->hide();
    // showPresets() hasn't run yet in this test, so the chooser is given its equalizer by hand.
    chooser().setEqualizerController(eq);
    // The predefined list is the one chosen when the new row arrives, so the user's list takes it
    // while hidden.
    chooser().setUserDefined(false, false);
    chooser().setAddedPreset(true);
    platform::Error error;
    ASSERT_TRUE(eq->equalizerCreateUserDefinedPresetFromCurrentFiltersError(&error));
    settle(); // the list takes the new row while hidden
    pane->showPresets();
    auto& list = *chooser().userDefinedPresetsViewController();
    // The order of the conditions matters: the index is -1 until the row is known, and the cell
    // may not exist yet when it is. Only then is the focus compared with the cell's name field.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        const qsizetype row = list.arrangedPresets().indexOf(eq->equalizerPresetBasis());
        return row >= 0 && list.cellAt(int(row)) &&
               QApplication::focusWidget() == list.cellAt(int(row))->presetNameField();
    }));
    // Taken before typing: this is the preset just created, and its stored name is read from it
    // afterwards.
    const auto basis = eq->equalizerPresetBasis();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Bright Mids"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QString stored;
    cvnPerformBlockAndWait(basis, [&] { stored = basis->name(); });
    // The name is exactly what was typed, so the typing replaced the name the row came with and
    // wasn't added to it.
    EXPECT_EQ(stored, QStringLiteral("Bright Mids"));
    EXPECT_TRUE(chooser().userDefined()) << "no key reached the list buttons";
}

TEST_F(PaneEditing, NineFiltersDisableTheAddButtonAndItsOffer) {
    EXPECT_TRUE(panel().addFilterButton()->isEnabled());
    // Nine bands from 100 to 900 Hz, all at different places.
    for (int i = 0; i < 9; ++i)
        add(CVNEqualizerFilterTypeParametric, 100.0 * (i + 1), 0);
    ASSERT_EQ(eq->equalizerFilters().size(), 9);
    EXPECT_FALSE(panel().addFilterButton()->isEnabled());
    // The handler is called directly, since a disabled button wouldn't pass on a click. It has to
    // refuse the offer by itself.
    panel().filterAddButtonPressed();
    EXPECT_FALSE(pane->addFilterPopoverShown());
    // Back to eight filters, which must enable both the button and the offer again.
    eq->equalizerFilterRemove(eq->equalizerFilters().back());
    settle();
    EXPECT_TRUE(panel().addFilterButton()->isEnabled());
    panel().filterAddButtonPressed();
    EXPECT_TRUE(pane->addFilterPopoverShown());
    pane->addFilterPopover()->hide();
}

TEST_F(PaneEditing, TheTypeListFitsTheGraph) {
    // With no filter every type is offered: ten rows want more than the graph's height.
    pane->equalizerGraphDoubleTapAtPoint(QPointF(200, 100));
    ASSERT_TRUE(pane->addFilterPopoverShown());
    ASSERT_EQ(pane->popoverViewController()->filterTypes().size(), 10);
    // The list has to be taller than the graph to begin with, or the checks of its height would
    // prove nothing.
    ASSERT_GT(pane->popoverViewController()->height(), graph()->height());
    // The popover's geometry is in screen coordinates, so the graph's rectangle is converted to
    // them before the two are compared.
    const QRect list = pane->addFilterPopover()->geometry();
    const QRect shown(graph()->mapToGlobal(QPoint(0, 0)), graph()->size());
    EXPECT_LE(list.height(), shown.height());
    EXPECT_GE(list.top(), shown.top());
    EXPECT_LE(list.bottom(), shown.bottom());
    // Every type can still be reached: the rows scroll.
    QTableWidget* table = pane->popoverViewController()->tableView();
    table->scrollToBottom();
    // Row 9 is the last of the ten; after scrolling down, at least part of it must lie in the
    // visible area.
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(table->model()->index(9, 1))));
    pane->addFilterPopover()->hide();
}

// The wheel on the graph gives the selected filter the step its handle's key gives.
TEST_F(PaneEditing, TheWheelStepsTheSelectedFilterAsTheKeysDo) {
    // Pairs a wheel movement with the key on the centre handle that should have the same effect.
    struct Case {
        int type;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        Qt::KeyboardModifiers keyModifiers;
    };
    // Turning the wheel up or down changes the gain. With Shift, or turned sideways, it changes
    // the width. A band stop has no gain, so there even the plain vertical turn goes to the width.
    const Case cases[] = {
        {CVNEqualizerFilterTypeParametric, {0, 120}, Qt::NoModifier, Qt::Key_Up, Qt::NoModifier},
        {CVNEqualizerFilterTypeParametric, {0, -120}, Qt::NoModifier, Qt::Key_Down, Qt::NoModifier},
        {CVNEqualizerFilterTypeParametric, {0, 120}, Qt::ShiftModifier, Qt::Key_Right, Qt::ShiftModifier},
        {CVNEqualizerFilterTypeParametric, {-120, 0}, Qt::NoModifier, Qt::Key_Left, Qt::ShiftModifier},
        {CVNEqualizerFilterTypeBandStop, {0, 120}, Qt::NoModifier, Qt::Key_Right, Qt::ShiftModifier},
        {CVNEqualizerFilterTypeLowShelf, {0, -120}, Qt::NoModifier, Qt::Key_Down, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.angle.x() << "," << c.angle.y());
        removeAll();
        // Two filters with the same settings: one is stepped by the key, the other by the wheel,
        // and the results are compared. No step size has to be written down here.
        const FilterPtr byKey = add(c.type, 1000, c.type == CVNEqualizerFilterTypeBandStop ? 0 : 2);
        const FilterPtr byWheel = add(c.type, 1000, c.type == CVNEqualizerFilterTypeBandStop ? 0 : 2);
        ASSERT_TRUE(byKey && byWheel);
        select(byKey);
        QTest::keyClick(control(byKey)->centerHandle(), c.key, c.keyModifiers);
        // Both filters start in the same place, so the selection and not the pointer decides which
        // one the wheel changes.
        select(byWheel);
        const double gain = byWheel->gain(), width = byWheel->bandwidthHz();
        // Half a step does nothing yet; the second half completes it.
        sendWheel(c.angle / 2, c.modifiers, centre(byWheel));
        EXPECT_EQ(byWheel->gain(), gain);
        EXPECT_EQ(byWheel->bandwidthHz(), width);
        // 60 and 60 make the full 120, so the first half must have been remembered.
        sendWheel(c.angle / 2, c.modifiers, centre(byWheel));
        // The gain has to match exactly; the width may differ by the last few bits of its
        // calculation.
        EXPECT_EQ(byWheel->gain(), byKey->gain());
        EXPECT_DOUBLE_EQ(byWheel->bandwidthHz(), byKey->bandwidthHz());
        EXPECT_EQ(byWheel->frequency(), 1000);
        // Equal results would also come from a key and a wheel that both did nothing, so a change
        // is required as well.
        EXPECT_TRUE(byWheel->gain() != gain || byWheel->bandwidthHz() != width) << "the wheel changed something";
    }
    // Nothing selected: the wheel changes nothing.
    pane->controlManager()->setSelectedControl(nullptr);
    settle();
    const FilterPtr f = eq->equalizerFilters().front();
    const double gain = f->gain();
    // Two full steps with the pointer right on the filter: being under the pointer isn't enough
    // without a selection.
    sendWheel({0, 240}, Qt::NoModifier, centre(f));
    EXPECT_EQ(f->gain(), gain);
}

TEST_F(PaneEditing, TheFirstFilterAddedToABypassedEqualizerIsHeard) {
    // The button names what a click would do, so Activate means that the equalizer is bypassed
    // now.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Activate"); }))
        << "a new setting starts bypassed";
    pane->equalizerGraphDoubleTapAtPoint(QPointF(300, 80));
    ASSERT_TRUE(pane->addFilterPopoverShown());
    pane->popoverViewController()->tableViewDoubleClickAction(0); // Parametric
    settle();
    ASSERT_EQ(eq->equalizerFilters().size(), 1);
    // Adding the first filter through the offer has switched the bypass off, and the button's text
    // follows after a while, hence the wait.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Bypass"); }));
    EXPECT_FALSE(eq->equalizerBypassed());
    // Bypassed on purpose, an equalizer with filters stays so when another is added.
    pane->eqBypassedButton()->click();
    // The click has to take effect before the next filter is added, or the addition would meet an
    // equalizer that is still active.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return eq->equalizerBypassed(); }));
    add(CVNEqualizerFilterTypeHighShelf, 8000, 3);
    settle();
    // The rule is about the first filter: with one already there, an addition leaves the bypass as
    // the user set it.
    EXPECT_TRUE(eq->equalizerBypassed());
    EXPECT_EQ(pane->eqBypassedButton()->text(), QStringLiteral("Activate"));
}
