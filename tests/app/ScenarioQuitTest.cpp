// Quitting the real application in a real window with something open over it: the quit ends the alert, sheet or
// panel and runs the whole shut-down, whichever way it is asked (a signal from the session, Ctrl+Q in a sheet).
#include "ScenarioSupport.h"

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
