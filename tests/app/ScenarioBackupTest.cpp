// Backup and restore in the real application in a real window: a mark on the song and a playlist of the musician's
// own, a user backup saved from the backup sheet opened from the File menu, the playlist and the mark deleted, then
// the backup restored from the restore sheet, which brings both back; a damaged file dropped into the backup folder
// is told in a notice naming it.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kShift = 0xffe1, kM = 0x6d, kR = 0x72, kAlt = 0xffe9, kF = 0x66, kUp = 0xff52;
const QString kMainKey = QStringLiteral("The main window became key");
const QString kAlertKey = QStringLiteral("Alert \"cvnAlert\" became key");

// The rest of the last output line that starts with `prefix` after the log's own head.
std::optional<QString> textAfter(const QString& output, const QString& prefix) {
    const QRegularExpression re(QRegularExpression::escape(prefix) + QStringLiteral("([^\n]+)"));
    std::optional<QString> found;
    for (auto it = re.globalMatch(output); it.hasNext();)
        found = it.next().captured(1).trimmed();
    return found;
}
} // namespace

TEST(ScenarioBackup, AUserBackupRestoredFromTheRestoreSheetBringsTheDeletedMarkAndPlaylistBack) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Backup Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Backup Song"))) << app.output().toStdString();

    // A mark where the song stands.
    const QString oneMark = QStringLiteral("Marks list shows 1 rows");
    keyboard.press({kM});
    ASSERT_TRUE(app.waitFor(oneMark)) << app.output().toStdString();

    // A new playlist from the "+" button under the library's lists (its menu's first item).
    const QString libraryShown =
        QStringLiteral("The mode pane shows MacTunesOutlineViewController (mode 0, library shown)");
    const QString onePlaylist = QStringLiteral("Playlist outline lists 1 playlists: \"Untitled Playlist\"");
    const QString noPlaylist = QStringLiteral("Playlist outline lists 0 playlists: ");
    ASSERT_TRUE(app.pollUntil([&] { return app.lastPoint(QStringLiteral("tunesButton shown at")).has_value(); }))
        << app.output().toStdString();
    if (!app.output().contains(libraryShown) ||
        app.output().lastIndexOf(QStringLiteral("The mode pane shows MacZoomedWaveformViewController")) >
            app.output().lastIndexOf(libraryShown)) {
        const int shown = app.count(libraryShown);
        mouse.click(*app.lastPoint(QStringLiteral("tunesButton shown at")));
        ASSERT_TRUE(app.waitFor(libraryShown, shown + 1)) << app.output().toStdString();
    }
    ASSERT_TRUE(app.waitFor(QStringLiteral("playlistsAddButton shown at"))) << app.output().toStdString();
    mouse.click(*app.lastPoint(QStringLiteral("playlistsAddButton shown at")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Shown the menu \"playlistsAddButtonMenu\""))) << app.output().toStdString();
    keyboard.press({XKeyboard::kDown});
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(onePlaylist)) << app.output().toStdString();
    // The closed menu may still hold the keyboard at the X server for a moment.
    ASSERT_TRUE(app.pollUntil([&] { return keyboard.isFree(); })) << app.output().toStdString();

    // File ▸ Back Up Settings… opens the backup sheet with its numbered name; Return saves it. The menu opens on
    // its first item, Up wraps round to Quit at the bottom, and the item is the fourth above Quit (Preferences…,
    // Get Info and Restore from Backup… come between).
    int key = app.count(kMainKey);
    keyboard.press({kAlt, kF});
    for (int i = 0; i < 5; ++i)
        keyboard.press({kUp});
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudBackupWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Saved the user backup \"Linux User Backup #1\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"CloudBackupWindowController\" (Done)")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 1)) << app.output().toStdString();

    // The playlist goes, from the "−" button (the new list is the one selected).
    ASSERT_TRUE(app.waitFor(QStringLiteral("playlistsDelButton shown at"))) << app.output().toStdString();
    const int emptied = app.count(noPlaylist);
    mouse.click(*app.lastPoint(QStringLiteral("playlistsDelButton shown at")));
    if (!app.waitFor(noPlaylist, emptied + 1, 5000)) {
        // Asked first: Delete is the default button.
        ASSERT_TRUE(app.waitFor(kAlertKey, app.count(kAlertKey))) << app.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(noPlaylist, emptied + 1)) << app.output().toStdString();
    }

    // The mark key on the mark asks to delete it; Return deletes it.
    int alerts = app.count(kAlertKey);
    key = app.count(kMainKey);
    keyboard.press({kM});
    ASSERT_TRUE(app.waitFor(kAlertKey, alerts + 1)) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 0 rows"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 1)) << app.output().toStdString();

    // The restore sheet: the backup chosen with the keys opens with the song, and Restore All restores it.
    const int marksShown = app.count(oneMark);
    keyboard.press({XKeyboard::kControl, kShift, kR});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudRestoreWindowController\" became key")))
        << app.output().toStdString();
    const auto restoreAll = app.lastPoint(QStringLiteral("Restore sheet restoreAllButton at"));
    ASSERT_TRUE(restoreAll) << app.output().toStdString();
    // The keys start on the newest backup's row (the automatic one the playlist's deletion wrote); Space chooses
    // a row, Down goes to the next one, until the user backup is open.
    const QString opened = QStringLiteral("Restore sheet opened the backup \"");
    const QString userBackup = QStringLiteral("Restore sheet opened the backup \"Linux User Backup #1\" with 1 songs");
    for (int row = 0; row < 4 && !app.output().contains(userBackup); ++row) {
        const int openedBefore = app.count(opened);
        if (row > 0)
            keyboard.press({XKeyboard::kDown});
        keyboard.press({XKeyboard::kSpace});
        ASSERT_TRUE(app.waitFor(opened, openedBefore + 1)) << app.output().toStdString();
    }
    ASSERT_TRUE(app.output().contains(userBackup)) << app.output().toStdString();
    alerts = app.count(kAlertKey);
    mouse.click(*restoreAll);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the restore results \"Vellora Config Import Results\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(oneMark, marksShown + 1)) << "the mark is back\n" << app.output().toStdString();

    // Done closes the results and the sheet.
    ASSERT_TRUE(app.waitFor(kAlertKey, alerts + 1)) << app.output().toStdString();
    const QPoint done = app.lastPoint(QStringLiteral("Alert \"cvnAlert\" default button at")).value_or(QPoint());
    mouse.click(done);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closing the sheet \"CloudRestoreWindowController\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 2)) << app.output().toStdString();
    // The library's lists show the playlist again.
    ASSERT_TRUE(app.waitFor(onePlaylist, 2)) << "the playlist is back\n" << app.output().toStdString();

    // A damaged file dropped into the backup folder: the folder's watcher lists it, and the notice names it and
    // where it was kept.
    const auto folder = textAfter(app.output(), QStringLiteral("Backups are kept in "));
    ASSERT_TRUE(folder) << app.output().toStdString();
    const QString damagedName = QStringLiteral("ucb_000000000001.00_elsewhere.vlcfgdata");
    {
        QFile damaged(QDir(*folder).filePath(damagedName));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("\x1f\x8b\x08\x00 torn in a copy");
    }
    ASSERT_TRUE(
        app.waitFor(QStringLiteral("Showing the backup notice \"The backup “%1” could not be read. It was set "
                                   "aside in “%2”.\"")
                        .arg(damagedName, QDir::cleanPath(*folder + QStringLiteral("/../Config Export Quarantine")))))
        << app.output().toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}
