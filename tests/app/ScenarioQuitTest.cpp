// Quitting the real application in a real window with something open over it: the quit ends the alert, sheet or
// panel and runs the whole shut-down, whichever way it is asked (a signal from the session, Ctrl+Q in a sheet); what
// it saved is back at the next start, and a quit with nothing changed since the automatic backup writes none.
#include "ScenarioSupport.h"

#include <QDirIterator>

using namespace scenario;

namespace {
// The quit's request, what it ended, then the whole shut-down.
QStringList shutDownEnding(const QString& ended) {
    return {QStringLiteral("Usage event AppDelegate.applicationShouldTerminate"), ended,
            QStringLiteral("Saved the window state"), QStringLiteral("Saved the store"),
            QStringLiteral("Posted the will-terminate notification"), QStringLiteral("Leaving with status 0")};
}

struct QuitRun {
    Xvfb x;
    Home home;
    QString song;
    bool start() {
        if (!x.start() || !home.isValid())
            return false;
        song = home.filePath(QStringLiteral("Quit Song.wav"));
        return home.makeSine(song, 10, 440);
    }
};

// The song opened by itself and told in the status line, the main window holding the keys.
void quitWaitForOpenedSong(VelloraProcess& app) {
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Quit Song"))) << app.output().toStdString();
}
} // namespace

TEST(ScenarioQuit, ASignalWithTheImportResultsOpenEndsTheAlertAndTheApplication) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    QuitRun run;
    ASSERT_TRUE(run.start());
    // A song opened by itself tells its import in the status line; a file Vellora does not take brings the alert.
    const QString refused = run.home.filePath(QStringLiteral("Quit Tune.wma"));
    {
        QFile file(refused);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x30'));
    }
    VelloraProcess app(run.home.environment(run.x.display()), {refused});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results \"Import Results\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForImportResultsKey()) << app.output().toStdString();
    // A logout or `kill`: the alert goes and the shut-down runs to its end.
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    expectInOrder(app.output(), shutDownEnding(QStringLiteral("The quit ends the sheet \"cvnAlert\"")));
    EXPECT_TRUE(app.output().contains(QStringLiteral("Closed the import results"))) << app.output().toStdString();
    // The next start finds the last run ended cleanly.
    VelloraProcess next(run.home.environment(run.x.display()), {});
    ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4"))) << next.output().toStdString();
    EXPECT_TRUE(next.output().contains(QStringLiteral("Application exited cleanly."))) << next.output().toStdString();
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
}

TEST(ScenarioQuit, CtrlQInAValueSheetEndsTheSheetAndTheApplication) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    QuitRun run;
    ASSERT_TRUE(run.start());
    XKeyboard keyboard(run.x.display());
    ASSERT_TRUE(keyboard.isOpen());
    VelloraProcess app(run.home.environment(run.x.display()), {run.song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Quit Song"))) << app.output().toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::key('t')});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"SetTempoWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    expectInOrder(app.output(), shutDownEnding(QStringLiteral("The quit ends \"SetTempoWindowController\"")));
    EXPECT_TRUE(app.output().contains(QStringLiteral("Closed the sheet \"SetTempoWindowController\" (Cancel)")))
        << app.output().toStdString();
}

namespace {
// The automatic backups a run left, by file name.
QStringList quitBackups(const Home& home) {
    QStringList names;
    QDirIterator it(home.path(), {QStringLiteral("acb_*.vlcfgdata")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!it.next().contains(QStringLiteral("/.cache/")))
            names.append(it.fileInfo().fileName());
    names.sort();
    return names;
}
} // namespace

TEST(ScenarioQuit, WhatTheQuitSavedIsBackAfterTheRestartAndAQuitWithNothingChangedWritesNoBackup) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    QuitRun run;
    ASSERT_TRUE(run.start());
    XKeyboard keyboard(run.x.display());
    ASSERT_TRUE(keyboard.isOpen());
    const QString oneMark = QStringLiteral("Marks list shows 1 rows");
    const QString skipped = QStringLiteral("holds the configuration as it is: no automatic backup");
    {
        VelloraProcess app(run.home.environment(run.x.display()), {run.song});
        ASSERT_NO_FATAL_FAILURE(quitWaitForOpenedSong(app));
        // A mark, then a logout's signal at once: the store is saved before the automatic backup is written.
        keyboard.press({XKeyboard::key('m')});
        ASSERT_TRUE(app.waitFor(oneMark)) << app.output().toStdString();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        expectInOrder(app.output(),
                      {QStringLiteral("Usage event AppDelegate.applicationShouldTerminate"),
                       QStringLiteral("Saved the store"), QStringLiteral("Cloud backup automatic configuration backup"),
                       QStringLiteral("Leaving with status 0")});
        EXPECT_FALSE(app.output().contains(skipped)) << app.output().toStdString();
    }
    ASSERT_EQ(quitBackups(run.home).size(), 1);
    // The song comes back with its mark at each start. The first start after the import settles what a song works
    // out as it is first played; from then on nothing changes, and a quit finds the newest backup holds the
    // configuration: it writes none, and exports nothing.
    QStringList settled;
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        VelloraProcess next(run.home.environment(run.x.display()), {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(oneMark)) << next.output().toStdString();
        next.signal(SIGTERM);
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        expectInOrder(next.output(), {QStringLiteral("Saved the store"), QStringLiteral("Leaving with status 0")});
        if (restart == 0) {
            settled = quitBackups(run.home);
            ASSERT_FALSE(settled.isEmpty());
            continue;
        }
        EXPECT_TRUE(next.output().contains(QStringLiteral("The backup ") + settled.last() + QLatin1Char(' ') + skipped))
            << next.output().toStdString();
        EXPECT_EQ(quitBackups(run.home), settled);
    }
}
