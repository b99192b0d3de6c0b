// The side bar's marks list, the library browser and the equalizer pane in the real main window: every command,
// binding and outlet they leave to their interface has a control a musician reaches, shown once the pane is shown
// from its own menu item, or an item of a menu that a shown control opens.
#include "playback/PlaybackFixture.h"

#include "MainWindowFixture.h"
#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/AppShellPanes.h"
#include "app/MainWindowInterface.h"
#include "app/WindowReach.h"
#include "ui/equalizer/EqualizerPanes.h"
#include "ui/library/LibraryPanes.h"
#include "ui/marks/MarksListPanes.h"
#include "ui/marks/MarksPanels.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace pane_reach_test {

struct PaneControlsReachTest : MainWindowFixture {
    static constexpr const char* kPanes[] = {"MacMarksTableViewController",      "MacMarksSettingsViewController",
                                             "MacTunesOutlineViewController",    "MacUpNextQueueViewController",
                                             "MacEqualizerChoiceViewController", "TempoPitchViewController",
                                             "BasicLoopPanelViewController"};
    void SetUp() override {
        PlaybackFixture::SetUp();
        registerAppShellPanes();
        registerMarksPanels();
        registerMarksListPanes();
        registerLibraryPanes();
        registerEqualizerPanes();
        showMainWindow(QSize(1280, 800), [this] { installWindowReachCommands(*appController, *ui); });
    }
    void TearDown() override {
        closeMainWindow();
        for (const char* name : kPanes)
            AppPaneFactory::registerPane(QString::fromLatin1(name), {});
        PlaybackFixture::TearDown();
    }
    // The menu item chosen, as the musician chooses it.
    void choose(const char* item) {
        QAction* action = ui->item(QString::fromLatin1(item));
        ASSERT_TRUE(action) << item;
        action->trigger();
        drainMain();
    }
    // The names of the controls of the table not shown in the window, and of the menu items not in a menu that a
    // shown control of the window holds.
    // Names are looked for under `root` (a pane's view, by its name; the whole window when empty).
    std::string unreached(const QString& root, std::initializer_list<const char*> controls,
                          std::initializer_list<const char*> menuItems) {
        QStringList missing;
        QWidget* under = root.isEmpty() ? ui->window : ui->window->findChild<QWidget*>(root);
        if (!under)
            return root.toStdString();
        for (const char* name : controls) {
            auto* control = under->findChild<QWidget*>(QString::fromLatin1(name));
            if (!control || !control->isVisibleTo(ui->window))
                missing << QString::fromLatin1(name);
        }
        for (const char* name : menuItems) {
            auto* item = under->findChild<QAction*>(QString::fromLatin1(name));
            bool reached = false;
            for (QObject* up = item ? item->parent() : nullptr; up && !reached; up = up->parent())
                if (auto* holder = qobject_cast<QWidget*>(up); holder && !qobject_cast<QMenu*>(holder))
                    reached = holder->isVisibleTo(ui->window);
            if (!reached)
                missing << QString::fromLatin1(name);
        }
        return missing.join(QStringLiteral(", ")).toStdString();
    }
};

TEST_F(PaneControlsReachTest, TheMarksListTheLibraryBrowserAndTheEqualizerPaneShowEveryControl) {
    const auto song = addSong(QStringLiteral("Reach Song"), 8.0, 330);
    apc->setPlaybackItemsPersistentIDArray({QVariantMap{{QStringLiteral("persistentID"), song->persistentID()}}},
                                           nullptr, nullptr, QStringLiteral("Up Next"), 0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == song; }));
    appController->setControlState(AppController::SongReady);
    apc->addAudioMarkAtTime(2.0);
    drainMain();

    struct Pane {
        const char* name;
        const char* view;
        std::vector<const char*> items; // the menu items that show it
        std::initializer_list<const char*> controls;
        std::initializer_list<const char*> menuItems;
    };
    const Pane panes[] = {
        {"marks list",
         "MacMarksTableViewController",
         {"waveformModeMenuItem", "marksListMenuItem"},
         {// the list, its buttons bound to autoPlayEnabled, playNextEnabled and showMorphcueEditor, the delete
          // command, and the switch of the song's Morphcue
          "marksTableView", "deleteMarkButton", "morphcueEditorButton", "autoPlayButton", "playNextButton"},
         {}},
        {"library browser",
         "MacTunesOutlineViewController",
         {"tunesModeMenuItem"},
         {// the playlist outline with its add and delete buttons, the song table with its own, the filter, the
          // search and the tabs
          "playlistOutlineView", "playlistsAddButton", "playlistsDelButton", "mediaItemsTableView",
          "mediaItemsAddButton", "mediaItemsDelButton", "filterSearchField", "songSearchField", "tabView"},
         {"newPlaylistMenuItem", "newPlaylistFolderMenuItem", "playlistsContextNewFolderWithSelMenuItem",
          "playlistsContextDuplicateMenuItem", "playlistsContextDeleteMenuItem", "mediaItemsImportFileMenuItem",
          "mediaItemsGetInfoMenuItem", "mediaItemsReloadBPMMenuItem", "mediaItemsNewPlaylistWithSelMenuItem",
          "mediaItemsRemoveSelMenuItem", "mediaItemsDeleteSelMenuItem", "mediaItemsCopyMenuItem",
          "mediaItemsPasteMenuItem"}},
        {"equalizer pane",
         "MacEqualizerChoiceViewController",
         {"equalizerModeMenuItem"},
         {// the music-or-input switch, the bypass button, the preset buttons, the graph and the filter values
          "musicButton", "inputButton", "eqBypassedButton", "presetsButton", "addPresetButton", "savePresetButton",
          "equalizerGraph", "controlNameLabel", "addFilterButton", "delFilterButton"},
         {}},
    };
    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.name);
        for (const char* item : pane.items)
            choose(item);
        EXPECT_EQ(unreached(QString::fromLatin1(pane.view), pane.controls, pane.menuItems), "");
    }

    // The marks list's Morphcue panel: the song's switch and the mark's changes, each with its control.
    choose("waveformModeMenuItem");
    auto* panel = ui->window->findChild<QAbstractButton*>(QStringLiteral("morphcueEditorButton"));
    ASSERT_TRUE(panel);
    panel->click();
    drainMain();
    EXPECT_EQ(unreached(QStringLiteral("MacMarksTableViewController"),
                        {"morphcueSwitch", "changeFlagTempoCheckBox", "tempoTextField",
                         "changeIncrementalTempoCheckBox", "changeFlagPitchCheckBox", "pitchTextField",
                         "changeFlagFileGainCheckBox", "changeFlagFilePanCheckBox", "musicGainKnobSlider",
                         "musicPanKnobSlider", "delayTimeTextField", "changePeriodTextField"},
                        {}),
              "");
}

} // namespace pane_reach_test
