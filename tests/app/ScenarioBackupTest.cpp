// Backup and restore in the real application in a real window: a mark on the song, a user backup saved from the
// backup sheet, the mark deleted, then the backup restored from the restore sheet, which brings the mark back.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kShift = 0xffe1, kM = 0x6d, kB = 0x62, kR = 0x72;
const QString kMainKey = QStringLiteral("The main window became key");
const QString kAlertKey = QStringLiteral("Alert \"cvnAlert\" became key");
} // namespace

TEST(ScenarioBackup, AUserBackupRestoredFromTheRestoreSheetBringsTheDeletedMarkBack) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();
    XMouse mouse(x.display());
    ASSERT_TRUE(mouse.isOpen());
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Backup Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song import status 7"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results \"Import Results\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForImportResultsKey()) << app.output().toStdString();
    int key = app.count(kMainKey);
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the import results"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 1)) << app.output().toStdString();

    // A mark where the song stands.
    const QString oneMark = QStringLiteral("Marks list shows 1 rows");
    keyboard.press({kM});
    ASSERT_TRUE(app.waitFor(oneMark)) << app.output().toStdString();

    // The backup sheet opens with its numbered name; Return saves it.
    key = app.count(kMainKey);
    keyboard.press({XKeyboard::kControl, kShift, kB});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudBackupWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Saved the user backup \"Mac User Backup #1\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"CloudBackupWindowController\" (Done)")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 1)) << app.output().toStdString();

    // The mark key on the mark asks to delete it; Return deletes it.
    int alerts = app.count(kAlertKey);
    keyboard.press({kM});
    ASSERT_TRUE(app.waitFor(kAlertKey, alerts + 1)) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 0 rows"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(kMainKey, key + 2)) << app.output().toStdString();

    // The restore sheet: the backup chosen with the keys opens with the song, and Restore All restores it.
    const int marksShown = app.count(oneMark);
    keyboard.press({XKeyboard::kControl, kShift, kR});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudRestoreWindowController\" became key")))
        << app.output().toStdString();
    const auto restoreAll = app.lastPoint(QStringLiteral("Restore sheet restoreAllButton at"));
    ASSERT_TRUE(restoreAll) << app.output().toStdString();
    // The keys start on the newest backup's row; Space chooses it.
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Restore sheet opened the backup \"Mac User Backup #1\" with 1 songs")))
        << app.output().toStdString();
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
    ASSERT_TRUE(app.waitFor(kMainKey, key + 3)) << app.output().toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}
