/*
 * Fills the main window's menus from tables of rows. addRow turns a row into a separator, a
 * submenu or an action, and registers named ones in the MainWindowInterface maps, so other code
 * can reach them by outlet name. addMainMenuItems first inserts into the file and playback menus,
 * which must already exist, around known items, and then appends whole new menus to the menu bar.
 * Submenus are registered while their parent menu is built, so fillMenu can add to them only
 * afterwards. The action names given to items through addRow are also collected in a shared list.
 */
#include "app/MainMenuInterface.h"

#include "app/MainWindowInterface.h"
#include "platform/appkit/MenuValidation.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// One row of a menu: an item (with an outlet when code reaches it), a separator (no title), or a submenu
// (`submenu` names its outlet; its items are built when it opens, or follow as `fixedItems`).
struct Row {
    // Null makes the row a separator, and the other fields are then not read. Titles are read as
    // UTF-8, which the ellipsis in many of them needs.
    const char* title = nullptr;
    const char* action = nullptr;
    QKeySequence keys = {};
    const char* outlet = nullptr;
    // 0 means no tag, so an item that needs one must use another number.
    int tag = 0;
    // When set, the row becomes a submenu and its action, keys and tag are ignored.
    const char* submenu = nullptr;
};

Row separator() { return Row{}; }
Row item(const char* title, const char* action, QKeySequence keys = {}, const char* outlet = nullptr, int tag = 0) {
    return Row{title, action, keys, outlet, tag, nullptr};
}
Row submenu(const char* title, const char* outlet) { return Row{title, nullptr, {}, nullptr, 0, outlet}; }

// One list for the whole process, created on first use and filled by addRow. It is not locked, so
// the menus have to be built on one thread.
QStringList& fixedActions() {
    static QStringList actions;
    return actions;
}

// Inserts the row ahead of `before`, or at the end of the menu when that is null. Returns the new
// action; for a submenu this is the action that opens it.
QAction* addRow(MainWindowInterface& ui, QMenu* menu, const Row& row, QAction* before = nullptr) {
    if (!row.title) {
        QAction* s = new QAction(menu);
        s->setSeparator(true);
        menu->insertAction(before, s);
        return s;
    }
    // Tested before the item path because a submenu row has a null action name.
    if (row.submenu) {
        auto* sub = new QMenu(QString::fromUtf8(row.title), menu);
        sub->setObjectName(QString::fromLatin1(row.submenu));
        sub->setAccessibleName(sub->objectName());
        // Registered at once, so a later fillMenu can find the submenu by this name. A second menu
        // with the same outlet would replace the first in the map.
        ui.menus.insert(sub->objectName(), sub);
        menu->insertMenu(before, sub);
        return sub->menuAction();
    }
    auto* action = new QAction(QString::fromUtf8(row.title), menu);
    // Without an outlet the item still works in the menu but cannot be looked up by name.
    if (row.outlet) {
        action->setObjectName(QString::fromLatin1(row.outlet));
        ui.menuItems.insert(action->objectName(), action);
    }
    if (!row.keys.isEmpty()) {
        action->setShortcut(row.keys);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    const QString name = QString::fromLatin1(row.action);
    // No slot is connected here; the item carries its action by name.
    appkit::MenuValidation::setAction(action, name);
    if (row.tag)
        appkit::MenuValidation::setTag(action, row.tag);
    // Several items may share an action: "loopTypeToggle:" stands in both the Loop menu and the
    // Loop Type submenu but is listed once.
    if (!fixedActions().contains(name))
        fixedActions().append(name);
    menu->insertAction(before, action);
    return action;
}

// Menus appear in the bar in the order of these calls. The outlet serves as object name,
// accessible name and map key; the ampersand in a title marks its keyboard mnemonic.
QMenu* addMenu(MainWindowInterface& ui, const QString& title, const QString& outlet, std::initializer_list<Row> rows) {
    QMenu* menu = ui.menuBar->addMenu(title);
    menu->setObjectName(outlet);
    menu->setAccessibleName(outlet);
    ui.menus.insert(outlet, menu);
    for (const Row& row : rows)
        addRow(ui, menu, row);
    return menu;
}

// Appends to a menu that is already registered and does nothing if the name is unknown, so a
// misspelt outlet shows up only as missing items.
void fillMenu(MainWindowInterface& ui, const QString& outlet, std::initializer_list<Row> rows) {
    if (QMenu* menu = ui.menu(outlet))
        for (const Row& row : rows)
            addRow(ui, menu, row);
}

} // namespace

// Empty until addMainMenuItems has run. Returns a copy, in the order in which the names were first
// met.
QStringList mainMenuItemActions() { return fixedActions(); }

// Meant to run once per interface: a second run would insert the rows again and point the maps at
// the newer items. The interface's menu bar and its file, playback and view menus must exist by
// then.
void addMainMenuItems(MainWindowInterface& ui) {
    using K = QKeySequence;
    // ----- file: the settings files and the exports go above the quit item
    QAction* quit = ui.item(QStringLiteral("quitMenuItem"));
    // Stays null when there is no quit item; the rows below are then appended to the end of the
    // file menu.
    QAction* beforeQuit = nullptr;
    if (quit) {
        const auto actions = ui.fileMenu->actions();
        const qsizetype at = actions.indexOf(quit);
        // If a separator stands right above the quit item, the rows go above that separator, so it
        // stays with quit. With Open, separator, Quit, the index of quit is 2 and the anchor is
        // the separator at 1. The test for at > 0 also covers quit being first or not in this
        // menu.
        beforeQuit = at > 0 && actions[at - 1]->isSeparator() ? actions[at - 1] : quit;
    }
    // The leading separator sets these rows off from whatever the file menu already holds.
    const Row fileRows[] = {
        separator(),
        item("Export Song…", "exportTunedSongMenuItemSelected:", K(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
             "exportTunedSongMenuItem"),
        separator(),
        item("Export Song Settings…", "exportSongSettings:", {}, "exportSongSettingsMenuItem"),
        item("Export All Settings…", "exportConfigMenuItemSelected:", {}, "exportConfigMenuItem"),
        item("Import Settings…", "importConfigMenuItemSelected:", {}, "importConfigMenuItem"),
        separator(),
        item("Back Up Settings…", "exportToiCloudMenuItemSelected:", K(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
             "exportToiCloudMenuItem"),
        item("Restore from Backup…", "importFromiCloudMenuItemSelected:", K(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
             "importFromiCloudMenuItem"),
    };
    // Each row goes directly before the same anchor and so after the row inserted just before it,
    // which keeps the table's order.
    for (const Row& row : fileRows)
        addRow(ui, ui.fileMenu, row, beforeQuit);
    // Closes the backup group, so that Get Info and Preferences form a group of their own above
    // the anchor.
    ui.fileMenu->insertAction(beforeQuit, [&] {
        auto* s = new QAction(ui.fileMenu);
        s->setSeparator(true);
        return s;
    }());
    addRow(ui, ui.fileMenu, item("Get Info", "getInfoMenuItemSelected:", K(Qt::CTRL | Qt::Key_I), "getInfoMenuItem"),
           beforeQuit);
    addRow(ui, ui.fileMenu,
           item("Preferences…", "preferencesMenuSelected:", K(Qt::CTRL | Qt::Key_Comma), "preferencesMenuItem"),
           beforeQuit);

    // ----- file: the music library's file goes with the adding of songs, at the top
    if (QAction* add = ui.item(QStringLiteral("openFileMenuItem"))) {
        // The list is fetched again because the one read for the quit item is a copy from before
        // the insertions above.
        const auto actions = ui.fileMenu->actions();
        const qsizetype at = actions.indexOf(add);
        // Qt can only insert before an action, so placing the item after the open item means using
        // its next neighbour as the anchor. With the open item at 0, the new one goes before the
        // action at 1. If the open item has no neighbour or is not in this menu, the anchor above
        // quit is used.
        addRow(ui, ui.fileMenu,
               item("Choose Music Library File…", "chooseMusicLibraryFileMenuItemSelected:",
                    K(Qt::CTRL | Qt::SHIFT | Qt::Key_L), "chooseMusicLibraryFileMenuItem"),
               at >= 0 && at + 1 < actions.size() ? actions[at + 1] : beforeQuit);
    }

    // ----- playback: the transport commands and the value sheets go with play/pause, above the responder-chain
    // items
    QAction* afterPlayPause = nullptr;
    // Without a play/pause item the anchor stays null and the playback rows are appended.
    if (QAction* playPause = ui.item(QStringLiteral("playPauseMenuItem"))) {
        const auto actions = ui.playbackMenu->actions();
        const qsizetype at = actions.indexOf(playPause);
        // The neighbour is looked up once, before anything is inserted. Looking it up again for
        // each row would put every new row directly under play/pause and reverse the table.
        afterPlayPause = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
    }
    const Row playbackRows[] = {
        item("Fade In / Out", "fadeInOutMenuItemSelected:", K(Qt::CTRL | Qt::Key_F), "fadeInOutMenuItem"),
        item("Delayed Play", "delayedPlayMenuItemSelected:", K(Qt::CTRL | Qt::Key_D), "delayedPlayMenuItem"),
        item("Move Point and Play", "movePointAndPlayMenuItemSelected:", K(Qt::ALT | Qt::Key_Space),
             "movePointAndPlayMenuItem"),
        item("Play at Point", "playAtPointMenuItemSelected:", K(Qt::SHIFT | Qt::Key_Space), "playAtPointMenuItem"),
        item("Jump to Time…", "jumpToTimeMenuItemSelected:", K(Qt::CTRL | Qt::Key_J), "jumpToTimeMenuItem"),
        separator(),
        item("Set Tempo…", "setTempoMenuItemSelected:", K(Qt::CTRL | Qt::Key_T), "setTempoMenuItem"),
        item("Set Pitch…", "setPitchMenuItemSelected:", K(Qt::CTRL | Qt::ALT | Qt::Key_T), "setPitchMenuItem"),
    };
    // The fixed anchor keeps the table's order here too: Fade In / Out lands right under
    // play/pause and Set Pitch just above the old neighbour.
    for (const Row& row : playbackRows)
        addRow(ui, ui.playbackMenu, row, afterPlayPause);

    // ----- loop
    addMenu(ui, QStringLiteral("&Loop"), QStringLiteral("loopMenu"),
            {
                item("Go to Loop Start", "goToLoopAMenuItemSelected:", K(Qt::Key_Home), "goToLoopAMenuItem"),
                item("Set Loop Start at Playhead", "moveAToPlayheadMenuItemSelected:", K(Qt::Key_BracketLeft),
                     "moveAToPlayheadMenuItem"),
                item("Set Loop End at Playhead", "moveBToPlayheadMenuItemSelected:", K(Qt::Key_BracketRight),
                     "moveBToPlayheadMenuItem"),
                item("Reset Loop", "resetLoopMenuItemSelected:", K(Qt::Key_Backslash), "resetLoopMenuItem"),
                separator(),
                item("Set Loop Start…", "setAPositionMenuItemSelected:", {}, "setAPositionMenuItem"),
                item("Set Loop End…", "setBPositionMenuItemSelected:", {}, "setBPositionMenuItem"),
                item("Set Loop Length…", "manualLoopSizeMenuItemSelected:", {}, "manualLoopSizeMenuItem"),
                item("Move Loop To…", "setLoopPositionMenuItemSelected:", {}, "setLoopPositionMenuItem"),
                separator(),
                item("Next Loop Type", "loopTypeToggle:", K(Qt::CTRL | Qt::Key_R), "loopTypeToggleMenuItem"),
                submenu("Loop Type", "loopModeMenu"),
                item("Loop Trainer Settings…", "rampwiseTrainerSettingsMenuItemSelected:", {},
                     "rampwiseTrainerSettingsMenuItem"),
                separator(),
                item("Halve Loop", "halveLoopMenuItemSelected:", K(Qt::CTRL | Qt::Key_BracketLeft),
                     "halveLoopMenuItem"),
                item("Double Loop", "doubleLoopMenuItemSelected:", K(Qt::CTRL | Qt::Key_BracketRight),
                     "doubleLoopMenuItem"),
                item("Move Loop End to Previous Mark", "moveBToPreviousMarkMenuItemSelected:", {},
                     "moveBToPreviousMarkMenuItem"),
                item("Move Loop End to Next Mark", "moveBToNextMarkMenuItemSelected:", {}, "moveBToNextMarkMenuItem"),
                item("Shift Loop Left", "shiftLoopLeftMenuItemSelected:", K(Qt::ALT | Qt::Key_BracketLeft),
                     "shiftLoopLeftMenuItem"),
                item("Shift Loop Right", "shiftLoopRightMenuItemSelected:", K(Qt::ALT | Qt::Key_BracketRight),
                     "shiftLoopRightMenuItem"),
                item("Shift Loop to Previous Mark", "shiftLoopToPreviousMarkMenuItemSelected:", {},
                     "shiftLoopToPreviousMarkMenuItem"),
                item("Shift Loop to Next Mark", "shiftLoopToNextMarkMenuItemSelected:", {},
                     "shiftLoopToNextMarkMenuItem"),
                separator(),
                item("Nudge Loop Start Left", "nudgeALeftMenuItemSelected:", {}, "nudgeALeftMenuItem"),
                item("Nudge Loop Start Right", "nudgeARightMenuItemSelected:", {}, "nudgeARightMenuItem"),
                item("Nudge Loop End Left", "nudgeBLeftMenuItemSelected:", {}, "nudgeBLeftMenuItem"),
                item("Nudge Loop End Right", "nudgeBRightMenuItemSelected:", {}, "nudgeBRightMenuItem"),
                item("Nudge Loop Left", "nudgeLoopLeftMenuItemSelected:", {}, "nudgeLoopLeftMenuItem"),
                item("Nudge Loop Right", "nudgeLoopRightMenuItemSelected:", {}, "nudgeLoopRightMenuItem"),
            });
    // The loop-type menu's two fixed items; the loop types follow them on its first opening.
    fillMenu(ui, QStringLiteral("loopModeMenu"),
             {item("Next Loop Type", "loopTypeToggle:", {}, "loopModeNextTypeMenuItem"), separator()});

    // ----- marks
    addMenu(ui, QStringLiteral("&Marks"), QStringLiteral("marksMenu"),
            {
                submenu("Add Mark", "addMarkMenu"),
                submenu("Add Loop Mark", "addLoopMarkMenu"),
                item("Delete Mark", "deleteMarkMenuSelected:", {}, "deleteMarkMenuItem"),
                item("Delete Loop Mark", "deleteLoopMarkMenuSelected:", {}, "deleteLoopMarkMenuItem"),
                separator(),
                item("Add Mark and Edit", "addMarkAndEditMenuSelected:", K(Qt::CTRL | Qt::Key_E), "markEditMenuItem"),
                item("Add Loop Mark and Edit", "addLoopMarkAndEditMenuSelected:", K(Qt::CTRL | Qt::ALT | Qt::Key_E),
                     "loopMarkEditMenuItem"),
                separator(),
                item("Auto-Play Selected Mark", "markAutoPlayMenuSelected:", {}, "markAutoplayMenuItem"),
                item("Play Selected Mark Next", "markUpNextMenuSelected:", {}, "markUpNextMenuItem"),
                item("Go to Selected Mark", "goToSelectedMark:", K(Qt::ALT | Qt::Key_Return), "goToSelectedMarkMenuItem"),
                submenu("Select Mark", "selectMarkMenu"),
                separator(),
                // The song's switch for the marks' scheduled changes, checked while on.
                item("Morphcue", "morphcueMenuItemSelected:", {}, "morphcueMenuItem"),
            });
    // The add-mark menus' heading items stay first when the presets are added below them.
    fillMenu(ui, QStringLiteral("addMarkMenu"),
             {item("Add Mark", "addMarkMenuSelected:", K(Qt::Key_M), "addPositionMarkMenuItem")});
    // Has to follow the building of the marks menu, which registers this submenu. The plain M key
    // adds a mark and Shift with M a loop mark.
    fillMenu(ui, QStringLiteral("addLoopMarkMenu"),
             {item("Add Loop Mark", "addLoopMarkMenuSelected:", K(Qt::SHIFT | Qt::Key_M),
                   "addPositionLoopMarkMenuItem")});
    // The nine items differ only in their number, so they are built in a loop and registered by
    // hand as addRow would do. The loop stops at 9 because the shortcuts use single digit keys.
    if (QMenu* select = ui.menu(QStringLiteral("selectMarkMenu")))
        for (int n = 1; n <= 9; ++n) {
            QAction* a = select->addAction(QStringLiteral("Mark %1").arg(n));
            a->setObjectName(QStringLiteral("selectMark%1MenuItem").arg(n));
            // Qt's digit keys have consecutive codes, so for n = 3 this is Key_3 and the shortcut
            // is Alt+3.
            a->setShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + n)));
            a->setShortcutContext(Qt::WindowShortcut);
            // The nine items share one action name, and the tag set next tells them apart. Tags
            // start at 1, which keeps them clear of the 0 that addRow treats as no tag.
            appkit::MenuValidation::setAction(a, QStringLiteral("selectMarkNumber:"));
            appkit::MenuValidation::setTag(a, n);
            ui.menuItems.insert(a->objectName(), a);
        }

    // ----- audio: the music's and the line input's level, placement and equalizer, and the devices
    addMenu(ui, QStringLiteral("&Audio"), QStringLiteral("audioMenu"),
            {
                submenu("Music Gain", "musicGainMenu"),
                submenu("Music Mix", "musicMixMenu"),
                submenu("Music EQ Presets", "eqMusicPresetsMenu"),
                separator(),
                item("Blendline", "blendlineMenuItemSelected:", K(Qt::CTRL | Qt::Key_B), "inputBlendlineMenuItem"),
                submenu("Input Gain", "inputGainMenu"),
                submenu("Input Mix", "inputMixMenu"),
                submenu("Input EQ Presets", "eqInputPresetsMenu"),
                submenu("Input Latency", "inputLatencyMenu"),
                separator(),
                submenu("Output Device", "outputDeviceMenu"),
                submenu("Input Device", "inputDeviceMenu"),
            });

    // ----- view: the download queue's window, the one place that shows a song or lesson coming in
    addRow(ui, ui.viewMenu, separator());
    // With no anchor given, this lands at the end of the view menu, below the separator just
    // added.
    addRow(ui, ui.viewMenu, item("Downloads", "showDownloadsWindow:", {}, "downloadsMenuItem"));

    // ----- lessons: filled from the lesson catalogue
    addMenu(ui, QStringLiteral("L&essons"), QStringLiteral("lessonsMenu"), {});

    // ----- help
    addMenu(ui, QStringLiteral("&Help"), QStringLiteral("helpMenu"),
            {
                item("Vellora Help", "velloraMacHelpMenuItemSelected:", K(QKeySequence::HelpContents),
                     "velloraMacHelpMenuItem"),
                item("User Guide", "userGuideMenuItemSelected:", {}, "userGuideMenuItem"),
                item("Keyboard Shortcuts", "keyboardShortcutMenuItemSelected:", {}, "keyboardShortcutMenuItem"),
                item("What's New", "whatsNewMenuSelected:", {}, "whatsNewMenuItem"),
                separator(),
                item("Introductory Video", "introductoryVideoClicked:", {}, "introductoryVideoMenuItem"),
                item("Video Tutorials", "videoMenuItemSelected:", {}, "videoMenuItem"),
                item("Forums", "forumsMenuItemSelected:", {}, "forumsMenuItem"),
                item("Frequently Asked Questions", "faqMenuItemSelected:", {}, "faqMenuItem"),
                item("Email Support…", "emailSupportMenuItemSelected:", {}, "emailSupportMenuItem"),
                separator(),
                item("About Vellora", "aboutVelloraMenuItemSelected:", {}, "aboutVelloraMenuItem"),
            });
}
