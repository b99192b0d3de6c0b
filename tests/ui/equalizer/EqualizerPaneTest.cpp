// The equalizer pane and its parts: the value panel's rows and fields, the add-filter offer, bypass, and the
// preset windows' alerts, names and deletion.
#include "EqualizerGraphTestSupport.h"

#include "app/AppServices.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "platform/appkit/Alert.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/equalizer/CVNEqualizerControlValues.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"
#include "ui/equalizer/MacEqualizerChoiceViewController.h"
#include "ui/equalizer/MacEqualizerControlViewController.h"
#include "ui/equalizer/MacEqualizerPresets.h"
#include "ui/equalizer/MacEqualizerViewController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using eqgraph::settle;

namespace {

// Builds one preset in the list form the preset loader takes, holding a single filter of type 0,
// one octave wide, with gain -3. Just the name, the frequency and the details vary, so a test can
// tell which preset was loaded from its filter's frequency, as with 200 for "Warm".
QVariantMap presetEntry(const QString& name, double hz, const QString& details = {}) {
    return {{"name", name},
            {"details", details},
            {"equalizerFilters", QVariantList{QVariantMap{{"type", 0},
                                                          {"frequency", hz},
                                                          {"bandwidthOctaves", 1.0},
                                                          {"gain", -3.0},
                                                          {"bypass", false},
                                                          {"indexAsNumber", 0}}}}};
}

// Presses the button of the alert shown last that has this title.
bool pressAlertButton(const QString& title) {
    // With no alert on record, or no button of exactly this title, the result is false. Callers
    // wrap the call in ASSERT_TRUE, so a missing alert fails the test at that point.
    appkit::Alert* alert = PRPAlertView::lastAlert();
    if (!alert)
        return false;
    for (QPushButton* b : alert->buttons())
        if (b->text() == title) {
            // The button is turned into its return code and the alert is ended with it, so no
            // click is simulated. The function leaves the loop straight after, and the button list
            // isn't walked further once the alert has ended.
            alert->endWithReturnCode(alert->returnCodeOfButton(b));
            settle();
            return true;
        }
    return false;
}

// Fixture with one equalizer controller, its model objects and a pane attached to it. Tests change
// the controller or press the pane's parts, then check the other side. The presets window is a
// shared object outside the fixture, so TearDown has to detach it from the controller.
struct EqualizerPane : ModelFixture {
    // Holds the user defaults file of one test. QTemporaryDir deletes the directory when the
    // fixture is destroyed.
    QTemporaryDir defaultsDir;
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<CVNEqualizerData> data;
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();
    std::shared_ptr<MacEqualizerViewController> pane;
    // Names of the usage events reported since SetUp or since the last clear(); the hook drops
    // their attributes.
    QList<QString> usageEvents;

    // The base class goes first because the model objects are created in its context. The
    // controller gets its title, config and data before the pane is attached, so the pane meets a
    // complete controller.
    void SetUp() override {
        ModelFixture::SetUp();
        // Redirected before the pane is made, so what the pane reads or stores through the
        // standard defaults goes to the temporary file.
        platform::UserDefaults::standard().setFilePath(defaultsDir.filePath("defaults.ini"));
        AppServices::OnlineHooks hooks;
        // The lambda captures the fixture, so it may not outlive it; TearDown replaces the hooks
        // for that reason.
        hooks.usageStatsAddEvent = [this](const QString& name, const QVariantMap&) { usageEvents.append(name); };
        AppServices::setOnlineHooks(hooks);
        config = insert<CVNConfigData>("CVNConfigData");
        data = CVNEqualizerData::createInContext(context);
        eq->setTitle(QStringLiteral("Music"));
        eq->setConfigData(config);
        eq->setEqualizerData(data);
        pane = MacAudioBaseViewController::make<MacEqualizerViewController>();
        pane->view()->resize(900, 420);
        pane->setEqualizerController(eq);
        pane->view()->show();
        settle();
    }
    // Undoes SetUp from the outside in: the shared window is hidden and its chooser let go of the
    // controller, then the pane is released, then the hooks are cleared, and the model context is
    // torn down last.
    void TearDown() override {
        if (auto* w = MacEqualizerPresetsWindowController::sharedEqPresetsWindowController().window())
            w->hide();
        // The chooser is shared between tests. Without this, it would still refer to this test's
        // controller when the next one starts.
        MacEqualizerPresetsWindowController::sharedEqPresetsWindowController()
            .presetsChooserVC()
            ->setEqualizerController(nullptr);
        pane.reset();
        // Empty hooks replace the lambda that writes into usageEvents, before that list is
        // destroyed.
        AppServices::setOnlineHooks({});
        settle();
        ModelFixture::TearDown();
    }

    std::shared_ptr<CVNEqualizerFilter> add(int type, double hz, double gain) {
        return eqgraph::addFilter(*eq, type, hz, gain);
    }
    MacEqualizerControlViewController& panel() const { return *pane->eqControlViewController(); }
    // Looks the control up by its filter on each call, so tests hold on to filters and not to
    // control pointers.
    CVNMacEqualizerControl* control(const std::shared_ptr<CVNEqualizerFilter>& f) const {
        return pane->controlManager()->equalizerControlForFilter(f.get());
    }
    // Selects through the control manager, as the pane's own parts see it, and settles so that the
    // value panel can be checked right after.
    void select(const std::shared_ptr<CVNEqualizerFilter>& f) {
        pane->controlManager()->setSelectedControl(control(f));
        settle();
    }
    // Loads two predefined presets (last argument false) and three user-defined ones (true) into
    // the config that the controller also uses, which lets the controller find them by name. Tests
    // rely on these counts and names, so a preset added here changes the expected list sizes and
    // row numbers.
    void loadPresets() {
        CVNEqualizerPresets::equalizerLoadPresetsFromPList(
            *config, QVariantList{presetEntry("Flat", 1000, "No change."), presetEntry("Warm", 200)}, false);
        CVNEqualizerPresets::equalizerLoadPresetsFromPList(
            *config, QVariantList{presetEntry("Mine", 500), presetEntry("Yours", 700), presetEntry("Theirs", 900)},
            true);
        settle();
    }
    // Reaches the chooser through the shared window controller and not through the pane, since
    // there is one presets window for whichever equalizer opened it.
    MacEqualizerPresetsChooserViewController& chooser() const {
        return *MacEqualizerPresetsWindowController::sharedEqPresetsWindowController().presetsChooserVC();
    }
};

} // namespace

// Nine filters are the limit: with eight, a double tap still opens the offer, and choosing from it
// makes the ninth, after which the same tap opens nothing.
TEST_F(EqualizerPane, NineFiltersOpenNoAddPopoverAndEightOpenItAtThePoint) {
    // The frequencies run from 100 to 800 with gain 0, well away from the tapped 3000 and 6, so
    // the search further down can match none of these eight.
    for (int i = 0; i < 8; ++i)
        add(CVNEqualizerFilterTypeParametric, 100.0 * (i + 1), 0);
    auto* helper = pane->equalizerGraph()->helper();
    // The point is worked out by the graph's own helper, so the test doesn't depend on the view's
    // size. The way back from point to values isn't exact, hence the tolerances of 30 and 0.2.
    const QPointF point(helper->pointForFrequency(3000), helper->pointForGain(6));
    pane->equalizerGraphDoubleTapAtPoint(point);
    ASSERT_TRUE(pane->addFilterPopoverShown());
    EXPECT_NEAR(pane->addFilterFrequency(), 3000, 30);
    EXPECT_NEAR(pane->addFilterGain(), 6, 0.2);
    pane->popoverViewController()->tableViewDoubleClickAction(0); // Parametric
    settle();
    EXPECT_FALSE(pane->addFilterPopoverShown());
    ASSERT_EQ(eq->equalizerFilters().size(), 9);
    // Searches the whole list, because the place of the new filter among the nine is not part of
    // what is tested.
    bool found = false;
    for (const auto& f : eq->equalizerFilters())
        found = found || (std::abs(f->frequency() - 3000) < 30 && std::abs(f->gain() - 6) < 0.2);
    EXPECT_TRUE(found);
    pane->equalizerGraphDoubleTapAtPoint(point);
    EXPECT_FALSE(pane->addFilterPopoverShown());
}

TEST_F(EqualizerPane, TheAddButtonOpensAndThenClosesThePopover) {
    panel().filterAddButtonPressed();
    EXPECT_TRUE(pane->addFilterPopoverShown());
    // A press on the button names no point in the graph, and -1 stands for "no frequency given".
    EXPECT_EQ(pane->addFilterFrequency(), -1);
    pane->addFilterPopover()->hide(); // a popup closes on the press outside it, before the button sees it
    // The button has to go by whether the popover is showing now, not by how often it was pressed.
    // After the outside close this second press must open it again, and the third one closes it.
    panel().filterAddButtonPressed();
    EXPECT_TRUE(pane->addFilterPopoverShown());
    panel().filterAddButtonPressed();
    EXPECT_FALSE(pane->addFilterPopoverShown());
}

TEST_F(EqualizerPane, TheOfferLeavesOutTheEndsAlreadyFilteredAndNeverBandPass) {
    // Refreshes the offer before reading it, because filters are added between the calls and the
    // list of types is brought up to date by update().
    const auto names = [&] {
        pane->popoverViewController()->update();
        QStringList out;
        for (const auto& t : pane->popoverViewController()->filterTypes())
            out.append(t.name());
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"Parametric", "Band Stop", "Low Shelf", "Resonant Low Shelf", "High Pass",
                                    "Resonant High Pass", "High Shelf", "Resonant High Shelf", "Low Pass",
                                    "Resonant Low Pass"}));
    // Ten rows give 618 here and two rows give 122 below. Both fit 62 for a row, less 2 in total:
    // 10 * 62 - 2 and 2 * 62 - 2.
    EXPECT_EQ(pane->popoverViewController()->height(), 618);
    add(CVNEqualizerFilterTypeParametric, 1000, 3);
    // The parametric filter takes nothing out of the offer. The high pass occupies the low end,
    // which removes both low shelves and both high passes, leaving six of the ten names.
    add(CVNEqualizerFilterTypeHighPass, 80, 0);
    EXPECT_EQ(names(), (QStringList{"Parametric", "Band Stop", "High Shelf", "Resonant High Shelf", "Low Pass",
                                    "Resonant Low Pass"}));
    // With the high end taken as well, both high shelves and both low passes go, and just the two
    // types that work anywhere in the range remain.
    add(CVNEqualizerFilterTypeLowPass, 12000, 0);
    EXPECT_EQ(names(), (QStringList{"Parametric", "Band Stop"}));
    EXPECT_EQ(pane->popoverViewController()->height(), 122);
    // Type numbers outside the known ones get a fallback text and a usable image, not an empty
    // string or a null image.
    EXPECT_EQ(CVNEqualizerFilterTypeObject::typeToString(42), QStringLiteral("Undefined Filter Type"));
    EXPECT_EQ(CVNEqualizerFilterTypeObject::typeToDetail(-1), QStringLiteral("Undefined Filter Type"));
    EXPECT_FALSE(CVNEqualizerFilterTypeObject::typeToImage(42).isNull());
}

TEST_F(EqualizerPane, ValueRowsFollowTheFilterType) {
    // The second and third rows have no fixed meaning: their labels come from the filter type.
    // Gain sits in the third row for Parametric but in the second for the shelves, where a
    // resonant shelf puts Resonance third.
    struct Case {
        int type;
        bool bandwidth, second, third;
        const char* secondLabel;
        const char* thirdLabel;
    };
    const Case cases[] = {
        {CVNEqualizerFilterTypeParametric, true, false, true, "", "Gain"},
        {CVNEqualizerFilterTypeBandStop, true, false, false, "", ""},
        {CVNEqualizerFilterTypeLowPass, false, false, false, "", ""},
        {CVNEqualizerFilterTypeResonantHighPass, false, true, false, "Resonance", ""},
        {CVNEqualizerFilterTypeLowShelf, false, true, false, "Gain", ""},
        {CVNEqualizerFilterTypeResonantHighShelf, false, true, true, "Gain", "Resonance"},
    };
    // isVisibleTo() asks whether the container would show if the panel did, so the result doesn't
    // hinge on the window's own state.
    EXPECT_FALSE(panel().valuesContainerView()->isVisibleTo(panel().view()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Removes the filter of the previous case so that one filter exists at a time. On the
        // first round the list is empty and value(0) yields a null pointer, which the removal has
        // to accept.
        eq->equalizerFilterRemove(eq->equalizerFilters().value(0));
        settle();
        const auto f = add(c.type, 1000, 2);
        ASSERT_TRUE(f);
        select(f);
        ASSERT_EQ(panel().control(), control(f));
        EXPECT_TRUE(panel().valuesContainerView()->isVisibleTo(panel().view()));
        EXPECT_EQ(panel().bandwidthContainerView()->isVisibleTo(panel().view()), c.bandwidth);
        EXPECT_EQ(panel().filter2ContainerView()->isVisibleTo(panel().view()), c.second);
        EXPECT_EQ(panel().filter3ContainerView()->isVisibleTo(panel().view()), c.third);
        const auto& values = *control(f)->values();
        // The labels are checked in the control's values, where hidden rows must have an empty
        // label.
        EXPECT_EQ(values.string("param2Label"), QString::fromLatin1(c.secondLabel));
        EXPECT_EQ(values.string("param3Label"), QString::fromLatin1(c.thirdLabel));
        EXPECT_DOUBLE_EQ(values.number("frequency"), f->frequency());
        EXPECT_EQ(pane->controlName(), f->nameBypassed());
    }
    // The centre handle of a Band Stop filter says nothing about gain.
    EXPECT_FALSE(CVNEqualizerControlValues::centerHandleToolTip(*add(CVNEqualizerFilterTypeBandStop, 300, 0))
                     .contains(QStringLiteral("gain")));
    // A null control clears the selection: the value rows disappear and the name line turns into a
    // prompt.
    pane->controlManager()->setSelectedControl(nullptr);
    settle();
    EXPECT_FALSE(panel().valuesContainerView()->isVisibleTo(panel().view()));
    EXPECT_EQ(pane->controlName(), QStringLiteral("Select or Add an equalizer filter."));
}

// Follows a typed frequency from the field's formatter through the control's values to the filter,
// then back into the field's text.
TEST_F(EqualizerPane, FrequencyEntriesWithKiloAndUnitsReachTheFilter) {
    const auto f = add(CVNEqualizerFilterTypeParametric, 440, 0);
    select(f);
    CVNFormattedTextField* field = panel().frequencyValueTextField();
    EXPECT_EQ(field->text(), QStringLiteral("440Hz"));
    // Three ways of writing 2000: a bare k for thousand, the full unit after a space, and plain
    // hertz with blanks around it.
    for (const char* entry : {"2k", "2 kHz", " 2000Hz "}) {
        SCOPED_TRACE(entry);
        // Going back to 440 makes each entry cause the change itself. Otherwise the second and
        // third would find 2000 already there and pass without doing anything.
        f->setFrequency(440);
        settle();
        field->setFocus();
        // The old text has to be selected so that typing replaces it; otherwise the keys would be
        // added to "440Hz".
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(entry));
        // Confirms that the keystrokes reached the field and began an edit, so that
        // commitEditing() has something to commit.
        ASSERT_TRUE(field->isEditing());
        ASSERT_TRUE(field->commitEditing());
        settle();
        EXPECT_DOUBLE_EQ(f->frequency(), 2000);
        EXPECT_DOUBLE_EQ(control(f)->values()->number("frequency"), 2000);
        EXPECT_DOUBLE_EQ(field->objectValue().toDouble(), 2000);
        // Giving up the focus ends the edit, so the next round starts from a field that shows the
        // filter's value again.
        field->clearFocus();
        settle();
    }
    EXPECT_EQ(field->text(), QStringLiteral("2.00kHz"));
    // An empty entry means the filter's default frequency.
    QVariant value;
    QString error;
    // Asks the formatter directly, with an empty string, so that neither the filter nor the field
    // is changed by this check.
    ASSERT_TRUE(field->formatter()->getObjectValue(&value, QString(), &error));
    EXPECT_DOUBLE_EQ(value.toDouble(), control(f)->values()->number("frequencyDefault"));
    // Octaves re-render the bandwidth without a unit.
    control(f)->values()->setBandwidthUnits(CVNEqualizerBandwidthUnitsOctaves);
    settle();
    EXPECT_EQ(control(f)->values()->integer("bandwidthParameter"), CVNEqualizerParameterOctaves);
    EXPECT_FALSE(panel().bandwidthValueTextField()->text().contains(QStringLiteral("Hz")));
}

// The title and the event follow the controller's state, not the button. Bypassing records
// nothing; coming back from bypass records one event, whoever caused it.
TEST_F(EqualizerPane, ReactivatingRecordsOneUsageEventAndTheTitleFollows) {
    eq->setEqualizerBypassed(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Bypass"); }));
    settle();
    // Drops whatever was recorded while the starting state was set up, so the later comparison
    // sees just the events of this test's own steps.
    usageEvents.clear();
    pane->eqBypassedButton()->click();
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Activate"); }));
    EXPECT_TRUE(eq->equalizerBypassed());
    EXPECT_TRUE(usageEvents.isEmpty());
    // Re-activated from elsewhere (a MIDI command, say): the same title and the event.
    eq->setEqualizerBypassed(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Bypass"); }));
    settle();
    EXPECT_EQ(usageEvents, (QList<QString>{QStringLiteral("CVNEqualizerRootVC.bypassButtonPressed")}));
    // Attaching the same controller again changes nothing; the pane still follows it.
    pane->setEqualizerController(eq);
    eq->setEqualizerBypassed(true);
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return pane->eqBypassedButton()->text() == QStringLiteral("Activate"); }));
}

TEST_F(EqualizerPane, SavingAPredefinedBasisIsRefusedAtOnceAndNoBasisDoesNothing) {
    loadPresets();
    // A QPointer turns null if the alert is deleted meanwhile, so the comparisons below don't use
    // a dangling pointer.
    const QPointer<appkit::Alert> before = PRPAlertView::lastAlert();
    pane->presetSaveButtonPressed();
    // Without a basis preset there is nothing to save over, so the last alert is still the same
    // one.
    EXPECT_EQ(PRPAlertView::lastAlert(), before.data());
    eq->equalizerLoadPresetNamed(QStringLiteral("Flat"));
    settle();
    ASSERT_TRUE(eq->equalizerPresetBasis());
    pane->presetSaveButtonPressed();
    appkit::Alert* alert = PRPAlertView::lastAlert();
    // Being different from the earlier alert shows that this press raised a new one.
    ASSERT_TRUE(alert && alert != before.data());
    EXPECT_EQ(alert->messageText(), QStringLiteral("Cannot Update Preset"));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("cannot be modified")));
    ASSERT_TRUE(pressAlertButton(QStringLiteral("OK")));
}

TEST_F(EqualizerPane, LoadingOverUnsavedChangesAsksFirst) {
    loadPresets();
    pane->showPresets();
    settle();
    auto& list = *chooser().predefinedPresetsViewController();
    ASSERT_EQ(list.arrangedPresets().size(), 2);
    // The extra filter makes the equalizer differ from what is stored, which is the condition for
    // being asked.
    add(CVNEqualizerFilterTypeParametric, 3000, 4);
    ASSERT_TRUE(eq->equalizerPresetUnsaved());
    // The order of the list isn't assumed: with two presets, "Warm" is in row 1 if it isn't in row
    // 0.
    const int rowOfWarm = list.arrangedPresets()[0]->name() == QStringLiteral("Warm") ? 0 : 1;
    list.tableViewDoubleClickAction(rowOfWarm);
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Load Preset"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Unsaved changes to the equalizer filters will be lost. Load preset 'Warm'?"));
    ASSERT_TRUE(pressAlertButton(QStringLiteral("Cancel")));
    // Cancel leaves the filter at 3000 alone; after OK below, the filter from "Warm" at 200 has
    // taken its place.
    EXPECT_EQ(eq->equalizerFilters().size(), 1);
    EXPECT_NEAR(eq->equalizerFilters()[0]->frequency(), 3000, 1);
    list.tableViewDoubleClickAction(rowOfWarm);
    ASSERT_TRUE(pressAlertButton(QStringLiteral("OK")));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return eq->equalizerPresetBasisName() == QStringLiteral("Warm"); }));
    EXPECT_NEAR(eq->equalizerFilters().value(0)->frequency(), 200, 1);
    // Beside the rows nothing happens.
    const QPointer<appkit::Alert> last = PRPAlertView::lastAlert();
    // Row 5 lies past the two presets, so the double click must neither load anything nor raise an
    // alert.
    list.tableViewDoubleClickAction(5);
    EXPECT_EQ(PRPAlertView::lastAlert(), last.data());
}

// Checks the rules first in the formatter alone, then through a row of the user-defined list,
// where a refusal also has to restore the field's text.
TEST_F(EqualizerPane, RenamesAreJudgedByTheController) {
    loadPresets();
    const auto mine = eq->equalizerFindPresetNamed(QStringLiteral("Mine"));
    const auto flat = eq->equalizerFindPresetNamed(QStringLiteral("Flat"));
    CVNMacEqualizerPresetNameFormatter formatter;
    formatter.setEqualizerController(eq);
    struct Case {
        std::shared_ptr<CVNEqualizerPreset> preset;
        QString name;
        bool accepted;
        QString reason;
    };
    // A preset may keep its own name: "Mine" for mine isn't a duplicate, while "Yours" is, since
    // another preset has it. A predefined preset refuses even a name that is free.
    const Case cases[] = {
        {mine, QString(), false, QStringLiteral("Preset name string cannot be blank.")},
        {mine, QStringLiteral("Yours"), false, QStringLiteral("A preset named 'Yours' already exists.")},
        {flat, QStringLiteral("Level"), false,
         QStringLiteral("The pre-defined preset named 'Flat' cannot be modified. Please choose a different name for "
                        "your equalizer preset.")},
        {mine, QStringLiteral("Mine"), true, QString()},
        {mine, QStringLiteral("Ours"), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        formatter.setPreset(c.preset);
        QVariant value;
        // Starts with a text in it so that an accepted name is seen to clear the error, not merely
        // to leave it alone.
        QString error = QStringLiteral("unset");
        EXPECT_EQ(formatter.getObjectValue(&value, c.name, &error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value.toString(), c.name);
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(error, c.reason);
        }
    }
    // A refused name in the row keeps the old one.
    pane->showPresets();
    chooser().setUserDefined(true, false);
    settle();
    auto& list = *chooser().userDefinedPresetsViewController();
    // indexOf() gives -1 if the preset isn't listed, which the next check catches before the row
    // is used.
    const int row = int(list.arrangedPresets().indexOf(mine));
    ASSERT_GE(row, 0);
    CVNMacEqualizerPresetTableCellView* cell = list.cellAt(row);
    ASSERT_TRUE(cell);
    cell->presetNameField()->setText(QStringLiteral("Yours"));
    QString error;
    // setText() changes the field alone; commitName() passes the text to be judged and, on
    // refusal, puts "Mine" back.
    EXPECT_FALSE(cell->commitName(&error));
    EXPECT_EQ(error, QStringLiteral("A preset named 'Yours' already exists."));
    EXPECT_EQ(cell->presetNameField()->text(), QStringLiteral("Mine"));
    cell->presetNameField()->setText(QStringLiteral("Ours"));
    EXPECT_TRUE(cell->commitName());
    // The formatter accepted "Ours" earlier without renaming anything; the preset takes the name
    // with this commit.
    EXPECT_EQ(mine->name(), QStringLiteral("Ours"));
}

TEST_F(EqualizerPane, TwoSelectedPresetsAreDeletedAfterOneQuestion) {
    loadPresets();
    pane->showPresets();
    chooser().setUserDefined(true, false);
    settle();
    auto& list = *chooser().userDefinedPresetsViewController();
    ASSERT_EQ(list.arrangedPresets().size(), 3);
    // Remembered by name, because the row numbers shift once the other two presets are gone.
    const QString kept = list.arrangedPresets()[1]->name();
    auto* selection = list.tableView()->selectionModel();
    // Rows 0 and 2 are selected with the one to keep between them. The selection model is used
    // because a second selectRow() could replace the first selection, while the Select flag adds
    // to it.
    selection->select(list.tableView()->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(list.tableView()->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.delButtonPressed();
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Delete Preset"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Permanently delete the selected presets?"));
    ASSERT_TRUE(pressAlertButton(QStringLiteral("OK")));
    // The list shrinks some time after the answer, so the test runs the main loop until it has.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list.arrangedPresets().size() == 1; }));
    EXPECT_EQ(list.arrangedPresets()[0]->name(), kept);
    // One selected preset is asked for by name.
    list.tableView()->selectRow(0);
    list.delButtonPressed();
    EXPECT_EQ(PRPAlertView::lastAlert()->informativeText(),
              QStringLiteral("Permanently delete the preset named '%1'?").arg(kept));
    ASSERT_TRUE(pressAlertButton(QStringLiteral("Cancel")));
    EXPECT_EQ(list.arrangedPresets().size(), 1);
    // A predefined preset is never deleted: nothing is asked.
    auto& predefined = *chooser().predefinedPresetsViewController();
    predefined.tableView()->selectRow(0);
    const QPointer<appkit::Alert> last = PRPAlertView::lastAlert();
    predefined.delButtonPressed();
    EXPECT_EQ(PRPAlertView::lastAlert(), last.data());
    EXPECT_EQ(predefined.arrangedPresets().size(), 2);
}

TEST_F(EqualizerPane, RowsMayBeEditedOnlyAfterTheSelectionRests) {
    loadPresets();
    pane->showPresets();
    chooser().setUserDefined(true, false);
    settle();
    auto& list = *chooser().userDefinedPresetsViewController();
    // Showing the list is itself followed by the waiting time, so the test first lets row 0 become
    // editable. The refusal after the next selection is then known to come from that selection.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list.shouldEditRow(0); }));
    list.tableView()->selectRow(1);
    // A change of selection holds back editing for the other rows too, not just for the row newly
    // selected.
    EXPECT_FALSE(list.shouldEditRow(0));
    EXPECT_TRUE(list.cellAt(1)->presetNameField()->isReadOnly());
    // Another change within the delay starts it again; editing comes back only after the last one.
    list.tableView()->selectRow(2);
    EXPECT_FALSE(list.shouldEditRow(2));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list.shouldEditRow(2); }));
    EXPECT_FALSE(list.cellAt(2)->presetNameField()->isReadOnly());
    // The predefined list never edits its rows.
    auto& predefined = *chooser().predefinedPresetsViewController();
    ASSERT_TRUE(predefined.cellAt(0));
    EXPECT_TRUE(predefined.cellAt(0)->presetNameField()->isReadOnly());
}

// Adding stores the current filters as a preset, makes it the basis and turns the chooser to the
// user-defined list. The two waits follow that order: first the list, then the selection in it.
TEST_F(EqualizerPane, AnAddedPresetIsSelectedInTheUserListReadyForItsName) {
    loadPresets();
    add(CVNEqualizerFilterTypeParametric, 2500, -6);
    pane->addPreset();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return chooser().userDefined(); }));
    auto& list = *chooser().userDefinedPresetsViewController();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return list.selectedPresets().size() == 1; }));
    EXPECT_EQ(list.selectedPresets()[0], eq->equalizerPresetBasis());
    // Once the new row is selected, the chooser no longer holds an added preset waiting to be
    // shown.
    EXPECT_FALSE(chooser().addedPreset());
    // Storing the same filters again is refused with the controller's reason.
    pane->addPreset();
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Cannot Add Preset"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    // A refused preset must not leave one waiting either, or the chooser would try to select
    // something that was not added.
    EXPECT_FALSE(chooser().addedPreset());
    ASSERT_TRUE(pressAlertButton(QStringLiteral("OK")));
}

TEST_F(EqualizerPane, LongDescriptionsGetTallerRows) {
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(
        *config,
        QVariantList{presetEntry("Short", 100, "Brief."),
                     presetEntry("Long", 200, QString(40, QChar('w')).append(' ').repeated(12))},
        true);
    settle();
    pane->showPresets();
    chooser().setUserDefined(true, false);
    settle();
    auto& list = *chooser().userDefinedPresetsViewController();
    ASSERT_EQ(list.arrangedPresets().size(), 2);
    const int longRow = list.arrangedPresets()[0]->name() == QStringLiteral("Long") ? 0 : 1;
    // 80 is the least height. A short description keeps it, a long one exceeds it, and row 7,
    // which has no preset, gets it too.
    EXPECT_EQ(list.heightOfRow(1 - longRow), 80);
    EXPECT_GT(list.heightOfRow(longRow), 80);
    EXPECT_EQ(list.heightOfRow(7), 80);
}

TEST(EqualizerChoice, TheRestoredChoiceIsPutInPlaceWithoutASlide) {
    auto choice = MacAudioBaseViewController::make<MacEqualizerChoiceViewController>();
    QVariantMap coder;
    // A missing key means that no choice was made, which differs from a stored false, the choice
    // of the input equalizer.
    choice->encodeRestorableStateWithCoder(coder);
    EXPECT_FALSE(coder.contains(QStringLiteral("showMusicEQ"))) << "nothing chosen yet";
    // Restored before the view is shown, so the input equalizer can be in place from the start and
    // the slide count stays 0.
    choice->restoreStateWithCoder({{QStringLiteral("showMusicEQ"), false}});
    choice->view()->resize(800, 400);
    choice->view()->show();
    settle();
    EXPECT_FALSE(choice->showMusicEQ());
    EXPECT_EQ(choice->currentEqVC(), choice->inputEqVC().get());
    EXPECT_EQ(choice->slidesStarted(), 0);
    EXPECT_TRUE(choice->inputButton()->isChecked());
    EXPECT_FALSE(choice->musicButton()->isChecked());
    choice->musicButton()->click();
    EXPECT_EQ(choice->slidesStarted(), 1);
    // The current equalizer changes with the click itself, without waiting for the slide to end.
    EXPECT_EQ(choice->currentEqVC(), choice->mediaEqVC().get());
    choice->musicButton()->click(); // already shown: no slide, the states set again
    EXPECT_EQ(choice->slidesStarted(), 1);
    EXPECT_TRUE(choice->musicButton()->isChecked());
    coder.clear();
    choice->encodeRestorableStateWithCoder(coder);
    EXPECT_EQ(coder.value(QStringLiteral("showMusicEQ")), QVariant(true));
    settle();
}

// The chooser tracks the controller's basis: it picks the list the preset belongs to and selects
// its row. Losing the basis clears the selection without switching lists.
TEST_F(EqualizerPane, ThePresetsWindowFollowsTheBasisPreset) {
    loadPresets();
    eq->equalizerLoadPresetNamed(QStringLiteral("Warm"));
    settle();
    pane->showPresets();
    auto& predefined = *chooser().predefinedPresetsViewController();
    // The list, the number of selected rows and the name are awaited together, since they need not
    // all change in the same turn of the main loop.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        return !chooser().userDefined() && predefined.selectedPresets().size() == 1 &&
               predefined.selectedPresets()[0]->name() == QStringLiteral("Warm");
    }));
    // A user-defined basis brings its own list up with the preset selected.
    eq->equalizerLoadPresetNamed(QStringLiteral("Yours"));
    auto& user = *chooser().userDefinedPresetsViewController();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        return chooser().userDefined() && user.selectedPresets().size() == 1 &&
               user.selectedPresets()[0]->name() == QStringLiteral("Yours");
    }));
    // Adding a filter clears the basis: both selections go, the list shown stays.
    add(CVNEqualizerFilterTypeParametric, 5000, 3);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return user.selectedPresets().isEmpty(); }));
    EXPECT_TRUE(chooser().userDefined());
    EXPECT_TRUE(predefined.selectedPresets().isEmpty());
}

TEST_F(EqualizerPane, TheDeleteButtonRemovesTheSelectedFilterOnly) {
    const auto kept = add(CVNEqualizerFilterTypeParametric, 300, 3);
    add(CVNEqualizerFilterTypeHighShelf, 6000, -3);
    panel().filterDelButtonPressed(); // the new filter is selected
    settle();
    ASSERT_EQ(eq->equalizerFilters().size(), 1);
    EXPECT_EQ(eq->equalizerFilters()[0], kept);
    pane->controlManager()->setSelectedControl(nullptr);
    settle();
    // With no filter selected, the button has nothing to act on and the remaining filter stays.
    panel().filterDelButtonPressed();
    settle();
    EXPECT_EQ(eq->equalizerFilters().size(), 1);
}

TEST(EqualizerNumberFormatter, ValuesReadAsThePanelShowsThem) {
    // Hertz below 100 keep a decimal, while 100 shows none. 999.9 is rounded to 1000 but keeps the
    // Hz form, unlike 2000, which reads "2.00kHz". Q has two decimals and no unit.
    const struct {
        int parameter;
        double value;
        const char* text;
    } cases[] = {{CVNEqualizerParameterFrequency, 100, "100Hz"},
                 {CVNEqualizerParameterFrequency, 99.5, "99.5Hz"},
                 {CVNEqualizerParameterFrequency, 999.9, "1000Hz"},
                 {CVNEqualizerParameterQ, 0.71, "0.71"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CVNMacEqualizerNumberFormatter formatter(c.parameter);
        EXPECT_EQ(formatter.stringForObjectValue(c.value), QString::fromLatin1(c.text));
    }
}

// Two equalizers share one presets window. Switching between them must hand the chooser the
// controller of the one now shown, or presets would be loaded into the hidden one.
TEST_F(EqualizerPane, ThePresetsWindowServesTheEqualizerOnScreen) {
    const auto input = EqualizerController::create();
    input->setTitle(QStringLiteral("Input"));
    auto choice = MacAudioBaseViewController::make<MacEqualizerChoiceViewController>();
    choice->mediaEqVC()->setEqualizerController(eq);
    choice->inputEqVC()->setEqualizerController(input);
    choice->view()->resize(800, 400);
    choice->view()->show();
    settle();
    pane->showPresets();
    EXPECT_EQ(chooser().equalizerController(), eq);
    choice->inputButton()->click();
    // Checked right after the click, before any settling: the handover doesn't wait for the slide.
    EXPECT_EQ(chooser().equalizerController(), input);
    choice->musicButton()->click();
    EXPECT_EQ(chooser().equalizerController(), eq);
    settle();
}
