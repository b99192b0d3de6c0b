// The MIDI pane: the learning sheet and its ends, the alert when MIDI is off, tool tips, resets, and the
// switch and channel choice bound to the service.

#include "MidiTestSupport.h"

#include "midi/MacMidiPreferencesViewController.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTableView>
#include <QVBoxLayout>

using namespace vtest::midi;

// Each test calls open() first to get a service, a pane and a shown window. The window is needed
// because the learning sheet and the clicks act on a live view.
struct MidiPane : ::testing::Test {
    MidiEnvironment env;
    VelloraMidiController::Ptr service;
    std::shared_ptr<MacMidiPreferencesViewController> pane;
    std::unique_ptr<appkit::Window> window;

    // With running false the service is set up but not enabled, which is the state for the alert
    // and for switching MIDI on.
    void open(bool running = true) {
        if (running) {
            service = env.makeRunning();
        } else {
            service = std::make_shared<VelloraMidiController>();
            service->init();
        }
        pane = MacAudioBaseViewController::make<MacMidiPreferencesViewController>();
        pane->setMidiController(service);
        window = std::make_unique<appkit::Window>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(pane->view());
        window->resize(640, 460);
        window->show();
        MidiEnvironment::settle();
    }
    // Ends a sheet that a failed test left open, and lets its callbacks run while window and pane
    // still exist. The pane is null if open() was never reached.
    void TearDown() override {
        if (pane && pane->learningAlert())
            pane->learningAlert()->endWithReturnCode(appkit::Alert::kFirstButtonReturn);
        MidiEnvironment::settle();
        window.reset();
        pane.reset();
    }
    // Looks a command up by its default controller, which stays the same when a test maps the
    // command to another one. Returns -1 if there is none, which selectRow takes as no selection.
    int rowOf(uint16_t defaultController) {
        const auto& commands = service->midiCommands();
        for (int k = 0; k < commands.size(); ++k)
            if (commands.at(k)->defaultController() == defaultController)
                return k;
        return -1;
    }
    QString cell(int row, int column) {
        return pane->midiCommandArrayController()->index(row, column).data().toString();
    }
};

// Clicking learn here must not start anything: the plain alert appears, no learning sheet exists
// and the service has no learning command. The loop at the end shows that each command still has
// its default controller.
TEST_F(MidiPane, LearningWithMidiOffShowsTheAlertAndChangesNothing) {
    open(false);
    pane->selectRow(rowOf(9));
    pane->learnControllerButtonClicked();
    MidiEnvironment::settle();
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Learn MIDI Controller"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Cannot learn MIDI commands because MIDI is not enabled. "
                                                       "Please select a MIDI channel to enable learning."));
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(pane->learningAlert(), nullptr);
    EXPECT_EQ(service->learningCommand(), nullptr);
    alert->endWithReturnCode(appkit::Alert::kFirstButtonReturn);
    for (const auto& c : service->midiCommands())
        EXPECT_EQ(c->controller(), c->defaultController());
}

// Command 9 is mapped by a note instead of a controller. Note 60 is shown as C3, both in the
// controller column and in its tool tip.
TEST_F(MidiPane, TheFirstMessageClosesTheSheetAndTheRowShowsTheNote) {
    open();
    const int row = rowOf(9);
    pane->selectRow(row);
    pane->learnControllerButtonClicked();
    ASSERT_NE(pane->learningAlert(), nullptr);
    EXPECT_EQ(pane->learningAlert()->messageText(), QStringLiteral("Skip"));
    EXPECT_EQ(pane->learningAlert()->informativeText(),
              QStringLiteral("Trigger the MIDI controller you want to map to 'Skip' or tap Cancel to abort."));
    env.noteOn(60, 90);
    EXPECT_EQ(pane->learningAlert(), nullptr);
    EXPECT_EQ(cell(row, 1), QStringLiteral("C3"));
    EXPECT_EQ(pane->midiCommandArrayController()->toolTipForCell(MidiCommandTableModel::kControllerColumn, row),
              QStringLiteral("C3"));
    EXPECT_EQ(pane->midiCommandArrayController()->toolTipForCell(MidiCommandTableModel::kCommandColumn, row),
              QStringLiteral("Skip\nValue is ignored."));
    // A column name that the table doesn't know gives an empty tip.
    EXPECT_EQ(pane->midiCommandArrayController()->toolTipForCell(QStringLiteral("other"), row), QString());
}

// Ending the sheet with its first button must also stop the learning in the service, not just
// close the sheet. Controller 44 is sent afterwards to prove it: the command stays at 9.
TEST_F(MidiPane, CancelClosesTheSheetAndTheNextMessageIsNotLearned) {
    open();
    pane->selectRow(rowOf(9));
    pane->learnControllerButtonClicked();
    ASSERT_NE(pane->learningAlert(), nullptr);
    pane->learningAlert()->endWithReturnCode(appkit::Alert::kFirstButtonReturn);
    MidiEnvironment::settle();
    EXPECT_EQ(pane->learningAlert(), nullptr);
    EXPECT_EQ(service->learningCommand(), nullptr);
    env.controlChange(44, 1);
    EXPECT_EQ(commandWithDefault(*service, 9)->controller(), 9);
}

// Two cases where learning cannot begin: no row is selected, or the selected command is the
// volume, default controller 7. The sheet must not stay open waiting for a message, and controller
// 20 must not be taken over by the volume.
TEST_F(MidiPane, NoSelectionAndVolumeCloseTheSheetAtOnce) {
    open();
    pane->selectRow(-1);
    pane->learnControllerButtonClicked();
    MidiEnvironment::settle();
    EXPECT_EQ(pane->learningAlert(), nullptr);
    EXPECT_EQ(service->learningCommand(), nullptr);
    pane->selectRow(rowOf(7));
    pane->learnControllerButtonClicked();
    MidiEnvironment::settle();
    EXPECT_EQ(pane->learningAlert(), nullptr);
    env.controlChange(20, 1);
    EXPECT_EQ(commandWithDefault(*service, 7)->controller(), 7);
}

TEST_F(MidiPane, ResetsRestoreDefaultsAndClearRedTitles) {
    open();
    const int play = rowOf(3), skip = rowOf(9);
    // Skip now shares controller 3 with play, so both titles turn red, not only the one that was
    // changed.
    commandWithDefault(*service, 9)->setController(3);
    MidiEnvironment::settle();
    auto* model = pane->midiCommandArrayController();
    EXPECT_EQ(model->index(play, 0).data(Qt::ForegroundRole).value<QColor>(), VelloraMIDICommand::conflictColor());
    EXPECT_EQ(model->index(skip, 0).data(Qt::ForegroundRole).value<QColor>(), VelloraMIDICommand::conflictColor());
    pane->selectRow(skip);
    pane->resetControllerToDefaultButtonClicked();
    MidiEnvironment::settle();
    EXPECT_EQ(cell(skip, 1), QStringLiteral("9"));
    // Only skip was reset, but the conflict needs two commands, so play loses its red title as
    // well.
    EXPECT_NE(model->index(play, 0).data(Qt::ForegroundRole).value<QColor>(), VelloraMIDICommand::conflictColor());
    // Puts all commands on controller 50, so the full reset starts with every row changed from a
    // conflict-free default.
    for (const auto& c : service->midiCommands())
        c->setController(50);
    pane->resetToDefaults();
    MidiEnvironment::settle();
    for (int row = 0; row < model->rowCount(); ++row) {
        EXPECT_NE(model->index(row, 0).data(Qt::ForegroundRole).value<QColor>(), VelloraMIDICommand::conflictColor());
        // The cell has to show a plain number: a note name such as C3 would convert to 0.
        EXPECT_EQ(cell(row, 1).toInt(), int(service->midiCommands().at(row)->defaultController()));
    }
}

TEST_F(MidiPane, SwitchAndChannelFollowTheService) {
    open();
    auto* enabled = pane->view()->findChild<QCheckBox*>(QStringLiteral("enabledSwitch"));
    auto* channel = pane->view()->findChild<QComboBox*>(QStringLiteral("midiChannelPopUpButton"));
    ASSERT_TRUE(enabled && channel);
    EXPECT_TRUE(enabled->isChecked());
    // Sixteen channels and the entry for all channels. The index is the channel minus 1, so
    // channel 1 is at 0 and channel 17, meaning all, is last.
    EXPECT_EQ(channel->count(), 17);
    EXPECT_EQ(channel->currentIndex(), 0);
    service->setMidiChannel(17);
    MidiEnvironment::settle();
    EXPECT_EQ(channel->currentText(), QStringLiteral("OMNI (All Channels)"));
    // Nothing settles between the click and the checks, so switching off has to take effect at
    // once. The channel mask drops to 0, which stops channel messages.
    enabled->click();
    EXPECT_FALSE(service->enabled());
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0);
    QUrl opened;
    // Catches the URL in the test, so no browser is opened. Returning true reports it as opened.
    pane->openURL = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    pane->helpButtonClicked();
    EXPECT_EQ(opened.scheme(), QStringLiteral("https"));
}

// Switching MIDI on in the pane: the first set-up picks channel 1 after the switch has turned, and the chooser
// shows it (it stayed blank, though MIDI listened on channel 1).
TEST_F(MidiPane, SwitchingMidiOnShowsTheChannelItListensOn) {
    open(false);
    auto* enabled = pane->view()->findChild<QCheckBox*>(QStringLiteral("enabledSwitch"));
    auto* channel = pane->view()->findChild<QComboBox*>(QStringLiteral("midiChannelPopUpButton"));
    ASSERT_TRUE(enabled && channel);
    EXPECT_FALSE(enabled->isChecked());
    // No channel has been chosen yet, so the chooser has no current entry.
    EXPECT_EQ(channel->currentIndex(), -1);
    enabled->click();
    // The channel is set some time after the click, so the loop runs until the service reports
    // channel 1.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        MidiEnvironment::settle();
        return service->midiChannel() == 1;
    }));
    // The service can have its channel before the pane has heard of it. Settling once more lets
    // the chooser catch up before it is read.
    MidiEnvironment::settle();
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_EQ(channel->currentIndex(), 0);
    EXPECT_EQ(channel->currentText(), QStringLiteral("Channel 1"));
}
