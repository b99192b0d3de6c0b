/*
 * Starts the Vellora binary twice in one temporary home and reads its log to check the order of
 * store and window. VelloraRun launches the process, waitFor gathers output until a text appears,
 * and stop ends the process and yields its exit code. The first run has to create the store and
 * finish before the second can load the same file.
 */
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Gives the first match below root, or a null string. The name may hold wildcards, and the Hidden
// filter lets the search enter dot folders such as .local.
QString findFile(const QString& root, const QString& name) {
    QDirIterator it(root, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Runs Vellora in a home folder of its own until the output shows `line` (or the time runs out).
struct VelloraRun {
    QProcess process;
    QString output;
    explicit VelloraRun(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vellora*=true")); // the store's lines too
        env.insert(QStringLiteral("HOME"), home);
        // The XDG folders take precedence over HOME, so values inherited from the system
        // environment would lead the run out of its temporary home.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        process.setProcessEnvironment(env);
        // Qt's log lines go to standard error by default; merging the channels puts them in the
        // one text that waitFor searches.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VELLORA_BINARY), {});
    }
    // Reads in slices of up to 200 ms and ends early when the process is gone, so a crash at
    // startup does not cost the full time. Output is kept between calls, so a text that has
    // already arrived is found at once.
    bool waitFor(const QString& line, int ms = 30000) {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(line) && timer.elapsed() < ms && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            output += QString::fromUtf8(process.readAll());
        }
        return output.contains(line);
    }
    // Asks the process to end with SIGTERM and collects its last output. A crash gives -1, which a
    // test for exit code 0 cannot mistake for a normal end.
    int stop() {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(20000);
        output += QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

TEST(ApplicationStore, TheWindowIsShownOnlyOverAReadyStoreAndTheStoreOutlivesTheRun) {
    QTemporaryDir home;
    {
        // The inner block ends the first run before the store file is looked for and opened again.
        VelloraRun run(home.path());
        ASSERT_TRUE(run.process.waitForStarted(10000));
        ASSERT_TRUE(run.waitFor(QStringLiteral("Showing the main window at store status"))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("Showing the main window at store status 4")));
        EXPECT_EQ(run.output.count(QStringLiteral("Showing the main window")), 1);
        // The store was opened before the window: its creation is logged ahead of the window line.
        EXPECT_LT(run.output.indexOf(QStringLiteral("Created new Vellora database.")),
                  run.output.indexOf(QStringLiteral("Showing the main window")));
        EXPECT_EQ(run.stop(), 0) << run.output.toStdString();
    }
    const QString store = findFile(home.path(), QStringLiteral("Tessalin.sqlite"));
    ASSERT_FALSE(store.isEmpty());
    EXPECT_TRUE(store.startsWith(home.path()));
    {
        // The second run loads the same file instead of making a new one.
        VelloraRun run(home.path());
        ASSERT_TRUE(run.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("Loading database storage with compatible object model.")));
        EXPECT_FALSE(run.output.contains(QStringLiteral("Created new Vellora database.")));
        EXPECT_EQ(run.stop(), 0);
    }
    // Matches names that begin with "Tessalin-". The store itself does not match, since a dot
    // follows its stem.
    EXPECT_TRUE(findFile(home.path(), QStringLiteral("Tessalin-*")).isEmpty());
}
