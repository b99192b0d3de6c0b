/*
 * Starts the built program as a child process and judges it from outside, by its output, log file
 * and exit status. Each test prepares the child's environment before starting it, because later
 * changes would not reach it. The tests that need a running program poll until the log reports the
 * main window, send a signal, and read the remaining output after the exit. Every wait has a time
 * limit, so a program that hangs fails the test instead of blocking it.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Returns at once, perhaps before the child runs, so callers use waitForStarted first. The caller
// owns the process object.
QProcess* startVellora() {
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vellora*=true")); // every line, as scenarios read
    // HOME is replaced only when a test home is given. Otherwise the child uses the HOME of
    // whoever runs the tests.
    const QString home = env.value(QStringLiteral("VELLORA_TEST_HOME"));
    if (!home.isEmpty())
        env.insert(QStringLiteral("HOME"), home);
    process->setProcessEnvironment(env);
    // With both channels merged, one readAll gives log lines and ordinary output alike.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(VELLORA_BINARY), {});
    return process;
}

} // namespace

// Help and version answer and exit as other command-line programs do, with no display and no window.
TEST(ApplicationLaunch, HelpAndVersionAnswerAndExit) {
    const struct {
        QString option;
        QByteArray expected;
    } cases[] = {{QStringLiteral("--help"), "Usage: vellora"},
                 {QStringLiteral("-h"), "Usage: vellora"},
                 {QStringLiteral("--version"), "vellora " VELLORA_VERSION_TEXT},
                 {QStringLiteral("-V"), "vellora " VELLORA_VERSION_TEXT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // a window would fail here
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELLORA_BINARY), {c.option});
        // If the time runs out the test ends here, and the QProcess destructor kills the child.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        // The answer must be the very first bytes on standard output. Standard error is a separate
        // channel here, so text written there does not count.
        EXPECT_TRUE(out.startsWith(c.expected)) << out.toStdString();
        if (c.expected.startsWith("Usage"))
            EXPECT_TRUE(out.contains("-v, --verbose")) << out.toStdString();
    }
}

// The terminal shows warnings and errors only; --verbose shows every log line there as well. Either way the log
// file holds them all.
TEST(ApplicationLaunch, VerboseShowsTheLogOnTheTerminal) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "no option");
        // A new state directory for each pass, so the log file cannot hold a line from an earlier
        // run that would end the wait too soon.
        QTemporaryDir state;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Rules inherited from the caller could switch log lines on or off by themselves and hide
        // what --verbose does.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        if (const QString home = env.value(QStringLiteral("VELLORA_TEST_HOME")); !home.isEmpty())
            env.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELLORA_BINARY), verbose ? QStringList{QStringLiteral("--verbose")} : QStringList{});
        ASSERT_TRUE(process.waitForStarted(10000));
        // The window is up once the log file says so.
        QFile log(state.filePath(QStringLiteral("Vellora/vellora.log")));
        // Collects everything read so far. Each readAll goes on from where the last one ended, so
        // a line caught half written is completed by the next read.
        QByteArray logged;
        QElapsedTimer waited;
        waited.start();
        while (!logged.contains("Showing the main window at") && process.state() == QProcess::Running &&
               waited.elapsed() < 60000) {
            // Serves as a pause of at most 200 ms and lets QProcess notice an exit, since no event
            // loop runs here.
            process.waitForReadyRead(200);
            // The file may not exist yet, so opening is tried again on each round. Once open, the
            // same handle is kept along with its position.
            if (log.isOpen() || log.open(QIODevice::ReadOnly))
                logged += log.readAll();
        }
        ASSERT_TRUE(logged.contains("Showing the main window at")) << logged.toStdString();
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // Comparing with verbose checks both directions: the line must be on the terminal with the
        // option and must be absent without it.
        EXPECT_EQ(errors.contains(QStringLiteral("Showing the main window at store status")), verbose)
            << errors.toStdString();
        if (!verbose)
            for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                EXPECT_TRUE(line.startsWith(QLatin1String("warning: ")) || line.startsWith(QLatin1String("critical: ")))
                    << line.toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()); // the trace stays off
    }
}

TEST(ApplicationLaunch, RunsUntilSignalledAndExitsCleanly) {
    for (int signo : {SIGTERM, SIGINT}) {
        // The unique_ptr deletes the process when an assertion leaves the test early, which also
        // ends a child still running.
        std::unique_ptr<QProcess> process(startVellora());
        ASSERT_TRUE(process->waitForStarted(10000));
        // Through start-up once the main window shows; a loaded machine may take a while to get there.
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        // readAll empties the buffer, so the pieces are joined before searching. The awaited text
        // may be split between two reads.
        while (!output.contains("Showing the main window") && process->state() == QProcess::Running &&
               waited.elapsed() < 60000) {
            process->waitForReadyRead(1000);
            output += process->readAll();
        }
        ASSERT_TRUE(output.contains("Showing the main window")) << output.toStdString();
        // Still running a moment later: it sits in its event loop.
        EXPECT_FALSE(process->waitForFinished(1000));
        // waitForFinished also returns false for a process that had already ended, so the state is
        // checked too. For an ended process processId() is 0, and kill would then signal the
        // test's own process group.
        ASSERT_EQ(process->state(), QProcess::Running) << output.toStdString();
        ::kill(pid_t(process->processId()), signo);
        ASSERT_TRUE(process->waitForFinished(20000));
        output += process->readAll();
        // A process killed by the signal's default action counts as CrashExit, so NormalExit shows
        // that the program handled the signal and left by itself.
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(process->exitCode(), 0) << "signal " << signo;
    }
}
